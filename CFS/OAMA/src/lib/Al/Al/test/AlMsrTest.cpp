// The measurement library: its statistics segment (layout, restarts,
// lookups), its lock across processes, and its place in the manager.
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "BASE/Util/USysV.h"
#include "CFS/HA/Ha/HaShm.h"
#include "CFS/OAMA/ACom/OaMsgMgr.h"
#include "CFS/OAMA/Al/Al/AlMsg.h"
#include "CFS/OAMA/Al/Al/AlMsr.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "HaTestUtil.h"

namespace {

// The keys the manager derives for ZOVE/0 (block 12) from the store's prefixes.
constexpr key_t kShmKey = 0x4D530C00;
constexpr key_t kSemKey = 0x4D540C00;

// Looks both ids up without creating anything and skips what is missing, so it can run at any
// time. Removing a segment that is still attached frees its key at once, while the memory lasts
// until the last detach; a test can so start afresh with earlier libraries still in the list.
void removeKeys()
{
    int id = shmget(kShmKey, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    id = semget(kSemKey, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// Gives -1 if the key has no segment. The kernel reports the bytes that were asked for, not a
// page-rounded figure, so exact sizes can be compared.
int segSize()
{
    int      id = shmget(kShmKey, 0, 0);
    shmid_ds ds{};
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? (int)ds.shm_segsz : -1;
}

// A description the tests change field by field.
struct Desc {
    std::string            version = "v1";
    std::vector<std::string> names = {"CALLS", "EVENTS"};
    // One row takes 4 bytes for the single 32-bit value and 3 * 8 for the array, 28 in all. The
    // SDT_DATA_TYPE_NOUSE entry ends the list.
    std::vector<StatField> f1 = {{SDT_XUI32, uFalse, 0}, {SDT_XUI64, uTrue, 3}, {SDT_DATA_TYPE_NOUSE, uFalse, 0}};
    std::vector<StatField> f2 = {{SDT_XUI32, uFalse, 0}, {SDT_DATA_TYPE_NOUSE, uFalse, 0}};
    std::vector<StatTable> tables;
    StatTableInfo          info{};

    // Rebuilds the tables from the current strings and vectors, so it is called again after a
    // name, the version or a list has changed. The result points into this object, which must
    // outlive its use.
    StatTableInfo* get(xi32 rows = 10)
    {
        tables = {{1, names[0].c_str(), SPT_SHM, rows, uTrue, f1.data()},
                  {2, names[1].c_str(), SPT_MSG, 5, uFalse, f2.data()},
                  {0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
        info = {version.c_str(), tables.data()};
        return &info;
    }
};

class AlMsrShm : public altest::TrsTest {
protected:
    std::unique_ptr<hatest::Env> env;
    std::unique_ptr<HaShm>       ha;
    std::vector<AlMsr*>          libs;

    void SetUp() override
    {
        altest::TrsTest::SetUp();
        haClose();
        haUtilConfigReset();
        // Keys left by an aborted run would turn the first start into a restart that keeps old
        // counters.
        removeKeys();
        // ZOVE is in two virtual clusters, 1 and 2.
        env = std::make_unique<hatest::Env>(hatest::nodeVars());
        ha = std::make_unique<HaShm>(uTrue, HA_SHM_KEY_DEFAULT);
        ASSERT_TRUE(ha->mIsValid);
        ASSERT_TRUE(ha->mInitLoading());
        ASSERT_EQ(haOpen(w, "ZOVE", 0), haRtn_SUCCESS);
    }
    void TearDown() override
    {
        // Libraries go first, while the HA data and the base fixture they were started with still
        // exist. The keys go last, because terminating a library leaves both in place.
        for (AlMsr* l : libs)
            alMsrTerm(l);
        haClose();
        haUtilConfigReset();
        ha.reset();
        env.reset();
        hatest::Env::clearAll();
        removeKeys();
        altest::TrsTest::TearDown();
    }
    OaRtn init(StatTableInfo* info, AlMsr** out)
    {
        OaRtn r = alMsrInit(w, altest::Link::sCb, &link, msg.get(), kShmKey, kSemKey, info, out);
        if (r == oaRtnSuccess)
            libs.push_back(*out);
        return r;
    }
    AlMsr* start(StatTableInfo* info)
    {
        AlMsr* l = nullptr;
        EXPECT_EQ(init(info, &l), oaRtnSuccess);
        return l;
    }
    // The segment as an independent reader sees it.
    std::string readSeg(AlMsr* l)
    {
        std::string path = "/tmp/almsr-" + std::to_string(getpid()) + ".bin";
        {
            // The inner block closes the stream, and so flushes it, before the reader opens the
            // file.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(l->mShmPtr, l->mShmSize);
        }
        std::string out;
        int         rc = acomtest::runCmd("python3 " ZOVE_TEST_DATA_DIR "/AlMsrShm.py " + path, &out);
        unlink(path.c_str());
        return rc == 0 ? out : "failed: " + out;
    }
};

// Each table is laid out once per virtual cluster, so two tables in two clusters give four blocks.
// The next and data figures are offsets from the start of the segment.
TEST_F(AlMsrShm, WorkedExampleLayout)
{
    if (acomtest::runCmd("command -v python3") != 0)
        GTEST_SKIP() << "python3 missing: the independent reader did not run";
    altest::LogCapture log;
    Desc               d;
    AlMsr*             l = start(d.get());
    ASSERT_NE(l, nullptr);
    // 36 bytes of header, two CALLS blocks of 372 (36 to 408 to 780) and two EVENTS blocks of 76
    // (780 to 856 to 932): 36 + 744 + 152 = 932.
    EXPECT_EQ(segSize(), 932);
    EXPECT_EQ(readSeg(l), "size 932 version v1 count 4\n"
                       "block 36 item 1 name CALLS vclust 1 proc 1 max 10 del 1 next 408 row 28 fields 2\n"
                       "  field 8 array 0 num 0\n  field 10 array 1 num 3\n  data 124\n"
                       "block 408 item 1 name CALLS vclust 2 proc 1 max 10 del 1 next 780 row 28 fields 2\n"
                       "  field 8 array 0 num 0\n  field 10 array 1 num 3\n  data 496\n"
                       "block 780 item 2 name EVENTS vclust 1 proc 0 max 5 del 0 next 856 row 0 fields 1\n"
                       "  field 8 array 0 num 0\n"
                       "block 856 item 2 name EVENTS vclust 2 proc 0 max 5 del 0 next 932 row 0 fields 1\n"
                       "  field 8 array 0 num 0\n");
    EXPECT_TRUE(log.has("shered memory size(932)"));

    // Lookups: only SPT_SHM tables, exact names, own clusters.
    const struct {
        xui32       item;
        const char* name;
        xVClustID   vc;
        int         off; // -1: not found
    } cases[] = {
        {1, "CALLS", 1, 124}, {1, "CALLS", 2, 496}, {1, "calls", 1, -1},
        {2, "EVENTS", 1, -1}, {1, "CALLS", 3, -1},  {2, "CALLS", 1, -1},
    };
    // Offsets 124 and 496 are the data areas of CALLS in clusters 1 and 2, as dumped above. Item
    // and name must match together: item 2 with the name CALLS fails although each exists.
    for (const auto& c : cases) {
        log.clear();
        xc8*  p = nullptr;
        OaRtn r = alMsrGetShmStatTable(l, c.item, c.name, c.vc, &p);
        if (c.off < 0) {
            EXPECT_EQ(r, oaRtnFail) << c.name << (int)c.vc;
            EXPECT_TRUE(log.has("not found shm ptr"));
        } else {
            EXPECT_EQ(r, oaRtnSuccess);
            EXPECT_EQ(p, l->mShmPtr + c.off);
        }
    }
    log.clear();
    EXPECT_EQ(alMsrPrintShmTable(l), oaRtnSuccess);
    EXPECT_EQ(log.count("- print AlMsrTableInfo"), 4);
    EXPECT_EQ(log.count("- printf StatField"), 6);
    EXPECT_TRUE(log.has("- mIsArray(uTrue)"));
}

// What survives a restart of the same block and instance.
TEST_F(AlMsrShm, RestartsKeepOrRenew)
{
    // Size and version decide whether a segment is kept; names are not compared. Eleven rows
    // instead of ten add 28 bytes in each of two clusters, 988 instead of 932, so that case is
    // renewed under the same version.
    const struct {
        const char* what;
        const char* version;
        const char* name;
        xi32        rows;
        bool        kept;
    } cases[] = {
        {"same description", "v1", "CALLS", 10, true},
        {"other version", "v2", "CALLS", 10, false},
        {"other size", "v1", "CALLS", 11, false},
        {"renamed table, same size and version", "v1", "RENAMED", 10, true},
    };
    for (const auto& c : cases) {
        removeKeys();
        Desc   d;
        AlMsr* first = start(d.get());
        ASSERT_NE(first, nullptr);
        // Byte 124 is the first data byte of CALLS in cluster 1. The marker is below 0x80, so the
        // comparison holds whether xc8 is signed or not.
        first->mShmPtr[124] = 0x5A;
        Desc again;
        again.version = c.version;
        again.names[0] = c.name;
        AlMsr* second = start(again.get(c.rows));
        ASSERT_NE(second, nullptr) << c.what;
        EXPECT_EQ(second->mShmPtr[124] == 0x5A, c.kept) << c.what;
        xc8* p = nullptr;
        // A kept directory keeps its old names.
        EXPECT_EQ(alMsrGetShmStatTable(second, 1, "CALLS", 1, &p), c.kept || !strcmp(c.name, "CALLS") ? oaRtnSuccess
                                                                                                    : oaRtnFail)
            << c.what;
    }

    // Versions of 32 characters and more keep their first 31 (and the counters).
    removeKeys();
    Desc longer;
    longer.version = std::string(40, 'V');
    AlMsr* a = start(longer.get());
    ASSERT_NE(a, nullptr);
    // The version field has 32 bytes, the last for the terminating zero. The second start passes
    // all 40 characters and must still match the 31 stored, or the counters would be lost.
    EXPECT_EQ(std::string(a->mShmPtr, strnlen(a->mShmPtr, 32)), std::string(31, 'V'));
    a->mShmPtr[124] = 0x77;
    AlMsr* b = start(longer.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mShmPtr[124], 0x77);

    // The segment and the set outlive the library.
    alMsrTerm(b);
    libs.pop_back();
    EXPECT_EQ(segSize(), 932);
    EXPECT_GE(semget(kSemKey, 0, 0), 0);
}

TEST_F(AlMsrShm, SizesThatCannotBeLaidOut)
{
    altest::LogCapture log;
    Desc               d;
    AlMsr*             l = nullptr;
    // INT32_MAX rows of 28 bytes are about 60 * 10^9 bytes. The size must be judged before it is
    // cut to 32 bits, and before a segment is created.
    EXPECT_EQ(init(d.get(INT32_MAX), &l), oaRtnFail);
    EXPECT_TRUE(log.has("Invalid shm size("));
    EXPECT_EQ(segSize(), -1);
    // Now one row is about 2^34 bytes, and 2^31 of them make about 2^65, which would wrap even in
    // 64 bits. The tables point at f1, so the changed element is seen.
    d.f1[1].mArrayElementNum = INT32_MAX;
    EXPECT_EQ(init(d.get(INT32_MAX), &l), oaRtnFail);
    d.f1[1].mArrayElementNum = 3;
    EXPECT_EQ(init(d.get(-1), &l), oaRtnFail);
    // A bad type in an SPT_SHM table; unchecked in other kinds.
    d.f1[0].mType = SDT_DATA_TYPE_MAX;
    log.clear();
    EXPECT_EQ(init(d.get(), &l), oaRtnFail);
    EXPECT_TRUE(log.has("alUtilSizeOfDataType() is fail"));
    d.f1[0].mType = SDT_XUI32;
    d.f2[0].mType = SDT_DATA_TYPE_MAX;
    EXPECT_EQ(init(d.get(), &l), oaRtnSuccess);
}

TEST_F(AlMsrShm, EdgeDescriptions)
{
    altest::LogCapture log;
    // Nothing described: a bare header.
    StatTable     none[] = {{0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
    StatTableInfo empty{"v0", none};
    AlMsr*        l = start(&empty);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(segSize(), 36);
    log.clear();
    xc8* p = nullptr;
    EXPECT_EQ(alMsrGetShmStatTable(l, 1, "CALLS", 1, &p), oaRtnFail);
    EXPECT_FALSE(log.has("not found shm ptr"));
    EXPECT_TRUE(log.has("mGetShmStatTable() is fail(oaRtnFail)"));

    // A table without fields has a 4-byte area; names are cut at 31.
    removeKeys();
    StatField   end[] = {{SDT_DATA_TYPE_NOUSE, uFalse, 0}};
    std::string n31(31, 'a'), n40 = std::string(31, 'b') + "XXXXXXXXX";
    StatTable   t[] = {{7, n31.c_str(), SPT_SHM, 100, uFalse, end},
                       {8, n40.c_str(), SPT_SHM, 1, uFalse, end},
                       {0, nullptr, SPT_MSG, 0, uFalse, nullptr}};
    StatTableInfo info{"v0", t};
    l = start(&info);
    ASSERT_NE(l, nullptr);
    // Two tables in two clusters, each block 64 bytes plus the 4-byte area: 36 + 4 * 68 = 308. The
    // 100 rows of table 7 add nothing, as a row without fields is 0 bytes long.
    EXPECT_EQ(segSize(), 36 + 2 * 2 * (64 + 4));
    const xc8* b = l->mShmPtr + 36;
    xui32      row, next;
    memcpy(&row, b + AL_MSR_TI_ROW_SIZE, 4);
    memcpy(&next, b + AL_MSR_TI_NEXT, 4);
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(next, 36u + 64 + 4);
    EXPECT_EQ(std::string(b + AL_MSR_TI_NAME), n31);
    ASSERT_EQ(alMsrGetShmStatTable(l, 7, n31.c_str(), 2, &p), oaRtnSuccess);
    // Blocks are grouped by table, then by cluster, so table 8 begins behind both blocks of table
    // 7, at 36 + 136 = 172.
    const xc8* b8 = l->mShmPtr + 36 + 2 * 68;
    EXPECT_EQ(std::string(b8 + AL_MSR_TI_NAME), std::string(31, 'b'));
    // The stored name has lost its nine X characters, yet the full 40 still find it, and so do the
    // 31 that were kept.
    EXPECT_EQ(alMsrGetShmStatTable(l, 8, n40.c_str(), 1, &p), oaRtnSuccess);
    EXPECT_EQ(alMsrGetShmStatTable(l, 8, std::string(31, 'b').c_str(), 1, &p), oaRtnSuccess);
}

TEST_F(AlMsrShm, StartRefusalsTouchNothing)
{
    altest::LogCapture log;
    AlMsr*             l = nullptr;
    EXPECT_EQ(alMsrInit(w, altest::Link::sCb, &link, msg.get(), kShmKey, kSemKey, nullptr, &l), oaRtnInvalidParm);
    EXPECT_TRUE(log.has("invalid parameter(pTableInfo=null)"));
    Desc d;
    // A missing callback is noticed while the object is being built, so the caller sees
    // oaRtnAllocErr and the inner reason appears in the log. A missing table description is
    // refused earlier, with its own code.
    EXPECT_EQ(alMsrInit(w, nullptr, &link, msg.get(), kShmKey, kSemKey, d.get(), &l), oaRtnAllocErr);
    EXPECT_TRUE(log.has("invalid parameter(ntfyCb=null)"));
    EXPECT_TRUE(log.has("create AlMsr fail(oaRtnInvalidParm)"));
    EXPECT_EQ(l, nullptr);
    EXPECT_LT(shmget(kShmKey, 0, 0), 0);
    EXPECT_LT(semget(kSemKey, 0, 0), 0);
    EXPECT_EQ(alMsrPrintShmTable(nullptr), oaRtnInvalidParm);
    EXPECT_EQ(alMsrSemLock(nullptr), oaRtnInvalidParm);
    EXPECT_EQ(alMsrTerm(nullptr), oaRtnInvalidParm);
}

// The system gives the lock back when its holder dies.
TEST_F(AlMsrShm, LockSurvivesADeadHolder)
{
    Desc   d;
    AlMsr* l = start(d.get());
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(alMsrSemLock(l), oaRtnSuccess);
    EXPECT_EQ(semctl(l->mSemId, 0, GETVAL), 0);
    ASSERT_EQ(alMsrSemUnlock(l), oaRtnSuccess);
    EXPECT_EQ(semctl(l->mSemId, 0, GETVAL), 1);
    int   gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t kid = fork();
    // The child's undo record is its own and is not shared across fork. The byte in the pipe tells
    // the parent that the lock is taken; _exit keeps the child out of the parent's test cleanup
    // should pause return.
    if (kid == 0) {
        uSemLock(l->mSemId);
        char c = 1;
        (void)!write(gate[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(gate[0], &c, 1), 1);
    EXPECT_EQ(semctl(l->mSemId, 0, GETVAL), 0);
    // SIGKILL gives the child no chance to unlock, so the kernel has to restore the value. After
    // waitpid the exit is complete; without it the next lock could still find the old holder.
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
    close(gate[0]);
    close(gate[1]);
    EXPECT_EQ(alMsrSemLock(l), oaRtnSuccess);
    EXPECT_EQ(alMsrSemUnlock(l), oaRtnSuccess);
}

// Started by the manager for bit 0x10: keys from the own block and
// instance, requests of module 261 in, answers to 518 out.
TEST_F(AlMsrShm, ManagerStartsAndRoutesIt)
{
    constexpr xui32 kDm = 0x29000101, kMe = 0x07000C01;
    char            b[32];
    // The low 16 bits of the process id go into the key, so test processes running side by side
    // use different ones.
    snprintf(b, sizeof(b), "0x%x", 0x5AD10000u + ((unsigned)getpid() & 0xFFFF));
    setenv(SCFG_SHMKEY_ENV, b, 1);
    while (scfgIsOpen())
        scfgClose();
    oaUtilClearIdCache();
    std::string out;
    ASSERT_EQ(acomtest::runCmd(std::string(ZURE_SIM_PATH) + " up " ZOVE_TEST_DATA_DIR "/msr_store.cfg", &out), 0) << out;
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);

    altest::LogCapture log;
    Desc               d;
    AlDmInfo           dm0 = dm(kDm, alMsgBdlTypeNone);
    AlInitOpt          opt{};
    opt.mBk = w;
    strcpy(opt.mBlkInfo.mName, "ZOVE");
    opt.mLibMask = 0x10;
    opt.mNtfyCb = {altest::Link::sCb, &link};
    opt.mAppTx = txInfo;
    opt.mDmList = {1, &dm0};
    opt.mLibInfo[oalLib_Msrmt].mDmId.mValue = kDm;
    opt.mStatTableInfo = d.get();
    AlMg* agent = nullptr;
    ASSERT_EQ(alMgInit(&opt, &agent), oaRtnSuccess);
    EXPECT_TRUE(log.has("size AlMsrTalbeInfo(64)"));
    EXPECT_TRUE(log.has("- tableName(EVENTS)"));
    std::string ipcs;
    acomtest::runCmd("ipcs -m", &ipcs);
    // The test never hands the manager a key: finding kShmKey in the system's own list shows that
    // the manager derived it. ipcs prints it in lower case.
    EXPECT_NE(ipcs.find("0x4d530c00"), std::string::npos) << ipcs;
    EXPECT_EQ(segSize(), 932);

    // A measurement request reaches the application decoded.
    OalMsrmtReqInfo q{};
    q.mVclust = 2;
    q.mKeyList.mNum = 2;
    q.mKeyList.mKey[0] = 11;
    q.mKeyList.mKey[1] = 12;
    strcpy(q.mStime, "20261212220000");
    std::vector<xuc8> field(4 * 64 + 256);
    OaMsgMgr          enc;
    enc.mInit(oaMsgMgrModeSet, field.data(), (xui32)field.size());
    enc.mSetData((xuc8*)&q.mVclust, sizeof(q.mVclust), uFalse);
    enc.mSetData((xuc8*)&q.mKeyList.mNum, 4, uFalse);
    for (xui32 i = 0; i < q.mKeyList.mNum; i++)
        enc.mSetData((xuc8*)&q.mKeyList.mKey[i], 4, uFalse);
    enc.mSetData((xuc8*)q.mStime, (xui32)strlen(q.mStime), uTrue);
    field.resize(enc.mGetCurSize());
    OalMsrmtReqInfo back{};
    ASSERT_EQ(alMsgDecode(field.data(), (xui32)field.size(), &back), oaRtnSuccess) << "field order of the test";

    // The body starts with 24 bytes of its own: the request id at 0, the length of the encoded
    // field at 8, the rest zero. The field follows.
    std::vector<xuc8> body(24 + field.size());
    xui32             reqId = 0xBEEF, len = (xui32)field.size();
    memcpy(body.data(), &reqId, 4);
    memcpy(body.data() + 8, &len, 4);
    memcpy(body.data() + 24, field.data(), field.size());
    OaMsgHeader h{};
    h.mType = oaMsgTypeRequest;
    h.mDstId.mBlk.mValue = kMe;
    h.mDstId.mMod = oaModIdAlMsrmt;
    h.mSrcId.mBlk.mValue = kDm;
    h.mSrcId.mMod = oaModIdAmMsrmt;
    h.mBodySize = (xui32)body.size();
    OaMsgPackHeader ph{1, (xui32)(24 + body.size()), {1, 0}};
    // 16 bytes of pack header, 24 of message header, then the body at 40. The size in ph is 24
    // plus the body and leaves its own 16 out.
    std::vector<xuc8> pack(16 + 24 + body.size());
    memcpy(pack.data(), &ph, 16);
    memcpy(pack.data() + 16, &h, 24);
    memcpy(pack.data() + 40, body.data(), body.size());
    AlDmId from{};
    from.mValue = kDm;
    ASSERT_EQ(alMgRecvMsg(agent, &from, pack.data(), (xui32)pack.size()), oaRtnSuccess);
    ASSERT_EQ(link.reqs.size(), 1u);
    EXPECT_EQ(link.notes.back().lib, oalLib_Msrmt);
    const OalMsrmtReqInfo& got = link.reqs[0].u.mMsrmtReqInfo;
    EXPECT_EQ(got.mVclust, 2);
    EXPECT_EQ(got.mKeyList.mNum, 2u);
    EXPECT_EQ(got.mKeyList.mKey[1], 12u);
    EXPECT_STREQ(got.mStime, "20261212220000");

    OalRes res{};
    // The id taken from the delivered request leads the report back to it, and so to the peer and
    // request id the answer must carry.
    res.mId = link.reqs[0].mId;
    res.mIsLast = uTrue;
    res.u.mMsrmtResInfo.mResult = uTrue;
    ASSERT_EQ(alMgReport(agent, oalLib_Msrmt, &res, oalPriLvlMiddle), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 1u);
    OaMsgHeader rh;
    oaMsgGetHeader(link.packs[0].bytes.data(), &rh);
    EXPECT_EQ(rh.mType, oaMsgTypeResponse);
    EXPECT_EQ(rh.mSrcId.mMod, oaModIdAlMsrmt);
    EXPECT_EQ(rh.mDstId.mMod, oaModIdAmMsrmt);
    // Captured packs begin at the message header, without the pack header, so the request id
    // stands at 24 here and not at 40 as in the pack that was received.
    EXPECT_EQ(oaMsgGetU32(link.packs[0].bytes.data(), 24), reqId);

    alMgTerm(agent);
    // The agent is gone before the store is closed, and the variable stays set until the simulator
    // is down, since that command inherits it.
    while (scfgIsOpen())
        scfgClose();
    acomtest::runCmd(std::string(ZURE_SIM_PATH) + " down");
    unsetenv(SCFG_SHMKEY_ENV);
    oaUtilClearIdCache();
}

} // namespace
