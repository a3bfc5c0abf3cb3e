// The I-CSCF's context store: segment sizes, creator and attacher across
// processes, replication notices, the two tables and the call model's
// context lookup through the store's find hook. Segments use the test's own
// keys in a private IPC namespace; waits go through the sleep seams.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmMain.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "BcmCfgTestUtil.h"
#include "UTestSupport.h"

namespace {

// Tests use kKey for the segment, and kKey2 when two segments must exist at once. SetUp and
// TearDown remove both.
constexpr key_t kKey = 0x1C5C0A01;
constexpr key_t kKey2 = 0x1C5C0A02;
constexpr xui32 kClust = 3, kClust2 = 7;
// The shift and the low part give 0x12ff0004, a positive xi32. It therefore cannot collide with
// -1, which the tests below use as the table id that matches any table and turns replication off.
constexpr xi32  kTblId = (0x12 << 24) | 0xff0004;
// Limits the waits on a Pipe in real milliseconds. The replaced sleep functions have no effect on
// it, since poll does the waiting.
constexpr int   kRealWaitMs = 30000;

// Stands for a replication client where only a non-null pointer counts. The seams addTbl and sync
// ignore their first argument, so nothing here reads the address; a test that restored the real
// functions could not use it.
GssEntity* fakeGss()
{
    return reinterpret_cast<GssEntity*>(0x1000);
}

// Builds the sizing for one manager; fields not set here stay zero through the value
// initialisation. Pass one or two clusters: the loop copies at most two ids, while mClustNum takes
// the size of the vector.
BcmIcscfParam param(xui32 n, std::vector<xui32> clusts, Boolean master, xi32 tblId = kTblId,
                    GssEntity* gss = nullptr, key_t key = kKey)
{
    BcmIcscfParam p{};
    p.mMaxCallNum = n;
    p.mShmKey = (xui32)key;
    p.mCallTblId = tblId;
    p.mClustNum = (xui32)clusts.size();
    for (size_t i = 0; i < clusts.size() && i < 2; i++)
        p.mClustIDs[i] = clusts[i];
    p.mIsMaster = master;
    p.mGssEntity = gss;
    return p;
}

// One replication notice, copied field by field inside sync, so a test can check it after the call
// that raised it has returned.
struct Change {
    xui32    tbl;
    xui32    clust;
    GenShmOp op;
    xui32    idx;
};

// Seams of the store: the sleeps counted (and, when set, waited on), the
// replication calls recorded. Restored and keys removed at the end.
class CtxStore : public ::testing::Test {
protected:
    // The recorders are static because the seams are plain function pointers and get no fixture
    // object. SetUp must therefore clear them, or the counts of one test would run into the next.
    static inline int                    sSleeps = 0;
    static inline std::function<void()>  sOnSleep;
    static inline std::vector<Change>    sSeen;
    static inline int                    sAdds = 0;
    static inline key_t                  sAddKey = 0;
    static inline xsize_t                sAddSize = 0;
    // Starts at -1 because the tests expect offset 0; a zero start would pass even if addTbl had
    // not been called.
    static inline xptrdiff_t             sAddOff = -1;

    // Returns at once unless a hook is set, so sixty polls cost no real time. The count goes up
    // before the hook runs, so the hook sees 1 at the first sleep.
    static void sleepFn()
    {
        sSleeps++;
        if (sOnSleep)
            sOnSleep();
    }
    static Boolean addTbl(GssEntity*, key_t key, xsize_t size, xptrdiff_t off)
    {
        sAdds++;
        sAddKey = key;
        sAddSize = size;
        sAddOff = off;
        return uTrue;
    }
    // Takes the untyped pointer as a GenShmChgInfo and keeps the order of arrival, which the
    // replication tests check by position in sSeen.
    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        sSeen.push_back({c->mTblId, c->mClustId, c->mOp, c->mIndex});
        return uTrue;
    }

    // Also called by hand between the rows of table-driven tests, always after TearDown. Without
    // that TearDown, the sleep pointers saved here would be sleepFn itself and the real ones would
    // be lost.
    void SetUp() override
    {
        sSleeps = 0;
        sOnSleep = nullptr;
        sSeen.clear();
        sAdds = 0;
        sAddOff = -1;
        mSleep = UShmHandler::sSleep;
        mGenSleep = GenShmWait::sSleep;
        UShmHandler::sSleep = sleepFn;
        GenShmWait::sSleep = sleepFn;
        BcmIcscfCtxMgr::sAddTbl = addTbl;
        BcmIcscfCtxMgr::sSync = sync;
        // A segment left by a run that ended early would be attached with its old rows or size
        // instead of being created afresh.
        utShmRemove(kKey);
        utShmRemove(kKey2);
    }
    // The managers go first, while the seams are still replaced, so whatever their destructors
    // call still lands in the fakes. The list is cleared because gtest calls TearDown again after
    // a test that called it by hand, and the second pass must find nothing to delete.
    void TearDown() override
    {
        for (BcmIcscfCtxMgr* m : mMgrs)
            delete m;
        mMgrs.clear();
        UShmHandler::sSleep = mSleep;
        GenShmWait::sSleep = mGenSleep;
        BcmIcscfCtxMgr::sAddTbl = mAdd;
        BcmIcscfCtxMgr::sSync = mSync;
        sOnSleep = nullptr;
        utShmRemove(kKey);
        utShmRemove(kKey2);
    }

    // Deleted at the end of the test, the creator's last (it removes the
    // segment and gives its locks back).
    BcmIcscfCtxMgr* make(BcmIcscfParam p)
    {
        BcmIcscfCtxMgr* m = new BcmIcscfCtxMgr(&p);
        // Masters are appended and attachers put in front, and TearDown deletes from front to
        // back. With a creator made first and an attacher second, the list is attacher, creator.
        mMgrs.insert(p.mIsMaster ? mMgrs.end() : mMgrs.begin(), m);
        return m;
    }

    std::vector<BcmIcscfCtxMgr*> mMgrs;
    UShmHandler::SleepFn         mSleep = nullptr;
    GenShmWait::SleepFn          mGenSleep = nullptr;
    // These two are saved when the fixture is constructed, before SetUp puts in the fakes, so a
    // repeated SetUp within a test cannot overwrite them.
    BcmIcscfCtxMgr::AddTblFn     mAdd = BcmIcscfCtxMgr::sAddTbl;
    GenShmChgdNotifyFn           mSync = BcmIcscfCtxMgr::sSync;
};

// A pipe a child and the test talk over; reads bounded in real time.
struct Pipe {
    // The negation inside the void cast uses the result, which keeps compilers quiet about an
    // ignored return value; put does the same.
    Pipe() { (void)!pipe(fd); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void put(char c) { (void)!write(fd[1], &c, 1); }
    // False on a timeout and also at end of file, where poll reports the descriptor but read
    // returns 0. After a fork both processes hold both ends, so a child that dies gives no end of
    // file and the wait runs to its limit.
    bool get(char* c, int ms = kRealWaitMs)
    {
        pollfd p{fd[0], POLLIN, 0};
        return poll(&p, 1, ms) == 1 && read(fd[0], c, 1) == 1;
    }
    // Leaves the byte in the pipe. One put therefore releases this wait and each later one, which
    // the attacher started first relies on when it sleeps more than once.
    bool readable(int ms = kRealWaitMs)
    {
        pollfd p{fd[0], POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    int fd[2];
};

// Folds both ways of ending into one number: a normal exit gives its code, a signal gives 128 plus
// its number, so SIGKILL (9) gives 137. It blocks until the child has ended, and gives -1 when
// waitpid fails.
int exitOf(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// --- Records ---------------------------------------------------------------------------

TEST(BcmIcscfRecords, FlagBitsAreTheMasksOtherProcessesRead)
{
    struct Case {
        const char*                    name;
        std::function<void(BcmICallFlags&)> set;
        xui32                          mask;
    };
    const Case cases[] = {
        {"mIsTransit", [](BcmICallFlags& f) { f.mIsTransit = 1; }, BCM_ICALL_FLAG_IsTransit},
        {"mIsHavePCFA", [](BcmICallFlags& f) { f.mIsHavePCFA = 1; }, BCM_ICALL_FLAG_IsHavePCFA},
        {"mNeedSyncWithCall_orig", [](BcmICallFlags& f) { f.mNeedSyncWithCall_orig = 1; }, 0x4},
        {"mNeedSyncWithCall_term", [](BcmICallFlags& f) { f.mNeedSyncWithCall_term = 1; }, 0x8},
        {"mWIMPU", [](BcmICallFlags& f) { f.mWIMPU = 1; }, 0x10},
        {"mUnavailHSS", [](BcmICallFlags& f) { f.mUnavailHSS = 1; }, 0x20},
        {"mIsTrc", [](BcmICallFlags& f) { f.mIsTrc = 1; }, 0x40},
        {"mPlayAnnm", [](BcmICallFlags& f) { f.mPlayAnnm = 1; }, 0x80},
        {"mIsSessTimer", [](BcmICallFlags& f) { f.mIsSessTimer = 1; }, 0x100},
        {"mInitRelCall", [](BcmICallFlags& f) { f.mInitRelCall = 1; }, 0x200},
        {"mCapaSelect", [](BcmICallFlags& f) { f.mCapaSelect = 1; }, 0x400},
        {"mAttemptSent", [](BcmICallFlags& f) { f.mAttemptSent = 1; }, 0x800},
        {"mNearSizeBound", [](BcmICallFlags& f) { f.mNearSizeBound = 1; }, 0x1000},
    };
    for (const Case& c : cases) {
        // A fresh zeroed record for each flag, so the comparison proves that the setter touches
        // exactly one bit and not merely that its bit is among those set.
        BcmICallFlags f{};
        c.set(f);
        EXPECT_EQ(f.value, c.mask) << c.name;
    }
    BcmITrFlags t{};
    // Four one-bit flags together give 0xf. This proves that they fill the lowest four bits,
    // though not which flag has which bit.
    t.mIsTrc = 1;
    t.mCapaSelect = 1;
    t.mLocalFlag = 1;
    t.mNearSizeBound = 1;
    EXPECT_EQ(t.value, 0xfu);
    t.mReserved = 1;
    EXPECT_EQ(t.value, 0xfu) << "the reserved bits start the second word";
}

// --- Sizes -------------------------------------------------------------------------------

TEST_F(CtxStore, SegmentSizesFollowClustersAndRows)
{
    struct Case {
        xui32              n;
        std::vector<xui32> clusts;
        xsize_t            table;
    };
    // The segment is 32 bytes longer than the table: the second row's 8888 bytes of table need a
    // segment of 8920. A changed record layout shows up here first, and processes built with
    // different layouts could not share a segment.
    const Case cases[] = {
        {1000, {kClust, kClust2}, 16912600},
        {1, {kClust}, 8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        BcmIcscfCtxMgr* m = make(param(c.n, c.clusts, uTrue));
        ASSERT_TRUE(m->mIsValid);
        EXPECT_EQ(m->mCallMgrSize, c.table);
        EXPECT_EQ(BcmIcscfCtxMgr::sCallTblSize((xui32)c.clusts.size(), c.n), c.table);
        std::string out;
        ASSERT_EQ(utRunCmd("ipcs -m", &out), 0);
        char line[64];
        // ipcs prints keys as eight hex digits with leading zeros, so the key is formatted the
        // same way before it is searched for.
        snprintf(line, sizeof(line), "0x%08x", (unsigned)kKey);
        size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << out;
        // Only the text from the key to the end of its line is searched. The spaces around the
        // number keep 8920 from matching inside a longer one such as 18920.
        EXPECT_NE(out.substr(at, out.find('\n', at) - at).find(" " + std::to_string(c.table + 32) + " "),
                  std::string::npos)
            << out;
        EXPECT_EQ(utShmSize(kKey), c.table + 32);
        // Starts the next row with no segment under the key; otherwise its creator would meet a
        // segment of the previous row's size.
        TearDown();
        SetUp();
    }
}

TEST_F(CtxStore, ASegmentOfAnotherSizeIsRefused)
{
    BcmIcscfCtxMgr* creator = make(param(2, {kClust}, uTrue));
    ASSERT_TRUE(creator->mIsValid);
    // Opened after the creator is made, so the captured lines come from the attacher alone.
    ULogCapture     log("icscf-ctx", LOG_MIN | LOG_CRIT);
    BcmIcscfCtxMgr* other = make(param(1, {kClust}, uFalse));
    EXPECT_FALSE(other->mIsValid);
    // A manager that failed to initialise does not displace the working one as the process's
    // instance.
    EXPECT_EQ(BcmIcscfCtxMgr::sInstance, creator);
    EXPECT_TRUE(log.has("shared memory size(" + std::to_string(creator->mCallMgrSize) + ") != requested size(8888)"))
        << log.text();
    EXPECT_TRUE(log.has("<BcmIcscfCtxMgr> : OpenShm() fail"));
    EXPECT_TRUE(log.has("<BcmIcscfCtxMgr> : mInit() fail"));
    EXPECT_EQ(utShmSize(kKey), creator->mCallMgrSize + 32) << "the attacher leaves the segment";
}

// --- Creator and attachers ------------------------------------------------------------------

TEST_F(CtxStore, AnAttacherStartedFirstCompletesOnceTheCreatorHasLaidOut)
{
    Pipe  waiting, go;
    // The child is forked before any segment exists, so its attach has to wait. It changes its own
    // copies of sSleeps and sOnSleep; those of the test process stay as SetUp left them.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Instance 1: at its first wait it tells the test, then waits for
        // the creator.
        sOnSleep = [&] {
            // Reports only the first sleep, the proof that the attacher really came too early.
            // Each sleep then blocks until the go byte is there, and since that byte is not
            // consumed, later sleeps pass straight through.
            if (sSleeps == 1)
                waiting.put('w');
            (void)go.readable();
        };
        BcmIcscfParam p = param(4, {kClust}, uFalse);
        BcmIcscfCtxMgr m(&p);
        BcmICallCTX*   ctx = nullptr;
        // The exit code names the failed step: 1 for an invalid manager, 2 for no wait at all or
        // sixty and more, 3 when row 2 is not found. _exit ends the child without running the
        // manager's destructor or the test framework's own exit work.
        _exit(!m.mIsValid ? 1 : sSleeps < 1 || sSleeps >= 60 ? 2 : !m.mCallMgr->mFind(kClust, 2, &ctx) ? 3 : 0);
    }
    char c = 0;
    ASSERT_TRUE(waiting.get(&c));
    BcmIcscfCtxMgr* creator = make(param(4, {kClust}, uTrue));
    ASSERT_TRUE(creator->mIsValid);
    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    ASSERT_TRUE(creator->mCallMgr->mPreSet(kClust, &id, &ctx));
    // The second take gives row 2, the one the child looks up. Both takes must come before the go
    // byte, or the child could search too early.
    ASSERT_TRUE(creator->mCallMgr->mPreSet(kClust, &id, &ctx));
    go.put('g');
    EXPECT_EQ(exitOf(pid), 0);
}

// The attacher's wait for the table: 60 polls, logged or not.
TEST_F(CtxStore, AnAttacherGivesUpAfterSixtyPolls)
{
    struct Case {
        const char* name;
        bool        logOn;
        bool        layout;      // a creator laid the table out
        xi32        expectId;    // what the attacher waits for
        bool        ok;
        int         sleeps;
    };
    const Case cases[] = {
        {"no creator, logging on", true, false, kTblId, false, 60},
        {"no creator, logging off", false, false, kTblId, false, 60},
        {"another table id", true, true, kTblId + 1, false, 60},
        {"another table id, logging off", false, true, kTblId + 1, false, 60},
        {"any table id", true, true, -1, true, 0},
        {"the table id", false, true, kTblId, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A segment stamped by its creator, with or without the table.
        UShmHandler seg;
        // Opening with the creator flag makes and stamps the segment but lays out no table, so an
        // attacher gets past the open and then waits for the table.
        ASSERT_TRUE(seg.mOpen(kKey, BcmIcscfCtxMgr::sCallTblSize(1, 4), uTrue));
        if (c.layout) {
            // The table object ends with this block, but what it laid out stays in the shared
            // segment for the attacher to find.
            BcmICallCtxMgr tbl(seg.mShmPtr, 0, seg.mSize);
            xui32          ids[1] = {kClust};
            ASSERT_TRUE(tbl.mInit(seg.mSize, 1, 4, nullptr, nullptr, nullptr, kTblId, 1, ids, nullptr, uFalse));
        }
        ULogCapture log("icscf-ctx", c.logOn ? (unsigned)LOG_MIN : 0u);
        // Setting up the segment may have slept as well; from here the count belongs to the
        // attacher alone.
        sSleeps = 0;
        BcmIcscfCtxMgr* m = make(param(4, {kClust}, uFalse, c.expectId));
        EXPECT_EQ((bool)m->mIsValid, c.ok);
        EXPECT_EQ(sSleeps, c.sleeps);
        if (c.logOn) {
            // A line per look from one site: the first written, the rest
            // counted.
            EXPECT_EQ(log.count("Wait for Initialize. count("), c.sleeps > 0 ? 1 : 0) << log.text();
            EXPECT_EQ(log.has("count(1/60)"), !c.ok);
            EXPECT_FALSE(log.has("count(60/60)"));
            // The repeats are written only on a flush. Sixty looks give one line written and 59
            // counted, hence the sleeps minus one in the next check. Cases that did not wait must
            // show no such line.
            uLogTallyFlush();
            EXPECT_EQ(log.has("and " + std::to_string(c.sleeps - 1) + " more like this"), c.sleeps > 1) << log.text();
            EXPECT_EQ(log.has("<BcmIcscfCtxMgr> mCallMgr Initialize fail. (polling timeout)"), !c.ok);
        } else {
            EXPECT_EQ(log.text(), "");
        }
        TearDown();
        SetUp();
    }
}

TEST_F(CtxStore, ARestartedCreatorKeepsTheRows)
{
    Pipe  done;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The first life of instance 0: a row taken and filled, then an end
        // without clean-up.
        BcmIcscfParam p = param(8, {kClust, kClust2}, uTrue);
        // Allocated and not deleted: together with _exit this leaves the segment and its row
        // behind, as a crash would.
        BcmIcscfCtxMgr* m = new BcmIcscfCtxMgr(&p);
        xi32            id = 0;
        BcmICallCTX*    ctx = nullptr;
        if (!m->mIsValid || !m->mCallMgr->mPreSet(kClust2, &id, &ctx))
            _exit(1);
        snprintf(ctx->mCallingURI, sizeof(ctx->mCallingURI), "sip:first@life.example");
        // The row id travels as a single byte, which is enough because the table has only 8 rows
        // per cluster.
        done.put((char)id);
        _exit(0);
    }
    char id = 0;
    ASSERT_TRUE(done.get(&id));
    ASSERT_EQ(exitOf(pid), 0);
    BcmIcscfCtxMgr* m = make(param(8, {kClust, kClust2}, uTrue));
    ASSERT_TRUE(m->mIsValid);
    // Started as master, yet it found the segment already there. This flag, not the master role,
    // decides whether the segment goes with the manager, as the end of the test shows.
    EXPECT_FALSE(m->mShmHandler->mIsCreated);
    BcmICallCTX* ctx = nullptr;
    ASSERT_TRUE(m->mCallMgr->mFind(kClust2, id, &ctx)) << errorData.string;
    EXPECT_STREQ(ctx->mCallingURI, "sip:first@life.example");
    EXPECT_EQ(m->mCallMgr->mGetHoldEleNum(kClust2), 1u);
    xi32 next = 0;
    ASSERT_TRUE(m->mCallMgr->mPreSet(kClust2, &next, &ctx));
    EXPECT_NE(next, (xi32)id);

    // Not its creator, it leaves the segment when it goes.
    mMgrs.clear();
    delete m;
    EXPECT_EQ(utShmSize(kKey), BcmIcscfCtxMgr::sCallTblSize(2, 8) + 32);
}

TEST_F(CtxStore, AHolderKilledUnderThePartLockBlocksNobody)
{
    BcmIcscfCtxMgr* m = make(param(4, {kClust}, uTrue));
    ASSERT_TRUE(m->mIsValid);
    Pipe  locked;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child uses the manager inherited through fork, so it takes the lock in the same
        // shared segment as the test process.
        if (!m->mCallMgr->mMutexLock(kClust))
            _exit(1);
        locked.put('l');
        // Keeps the lock held until the signal comes. Returning from here would end the child
        // normally, and the exit status check would fail.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_TRUE(locked.get(&c));
    kill(pid, SIGKILL);
    // Waiting for the child first makes sure that the lock's holder is dead before the calls below
    // need the part.
    EXPECT_EQ(exitOf(pid), 128 + SIGKILL);
    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    EXPECT_TRUE(m->mCallMgr->mPreSet(kClust, &id, &ctx)) << errorData.string;
    EXPECT_TRUE(m->mCallMgr->mReset(kClust, id)) << errorData.string;
}

// --- Replication -----------------------------------------------------------------------------

TEST_F(CtxStore, ChangesReachTheReplicationClientWithIndexAndTableId)
{
    // Table id and client are both given, which registration and notices need; the next test
    // leaves out one at a time.
    BcmIcscfCtxMgr* m = make(param(4, {kClust, kClust2}, uTrue, kTblId, fakeGss()));
    ASSERT_TRUE(m->mIsValid);
    EXPECT_EQ(sAdds, 1);
    EXPECT_EQ(sAddKey, kKey);
    EXPECT_EQ(sAddSize, m->mCallMgrSize);
    EXPECT_EQ(sAddOff, 0);

    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    ASSERT_TRUE(m->mCallMgr->mPreSet(kClust2, &id, &ctx));
    ASSERT_TRUE(m->mCallMgr->mSync(kClust2, id));
    ASSERT_TRUE(m->mCallMgr->mReset(kClust2, id));
    ASSERT_EQ(sSeen.size(), 3u);
    const GenShmOp ops[] = {genShmOp_Set, genShmOp_Update, genShmOp_Reset};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(sSeen[i].tbl, (xui32)kTblId);
        EXPECT_EQ(sSeen[i].clust, kClust2);
        EXPECT_EQ(sSeen[i].op, ops[i]);
        // Row ids count from 1, while the notice carries the index from 0: row 1 is reported as
        // index 0.
        EXPECT_EQ(sSeen[i].idx, (xui32)id - 1);
    }

    // An attacher registers too and reports its own changes.
    BcmIcscfCtxMgr* att = make(param(4, {kClust, kClust2}, uFalse, kTblId, fakeGss()));
    ASSERT_TRUE(att->mIsValid);
    EXPECT_EQ(sAdds, 2);
    EXPECT_EQ(sAddSize, m->mCallMgrSize);
    EXPECT_EQ(sAddOff, 0);
    // Taken in the other cluster, so the fourth notice cannot be mistaken for one of the creator's
    // three.
    ASSERT_TRUE(att->mCallMgr->mPreSet(kClust, &id, &ctx));
    ASSERT_EQ(sSeen.size(), 4u);
    EXPECT_EQ(sSeen[3].op, genShmOp_Set);
    EXPECT_EQ(sSeen[3].clust, kClust);
}

TEST_F(CtxStore, ATableWithoutIdOrClientReportsNothing)
{
    struct Case {
        const char* name;
        xi32        tblId;
        GssEntity*  gss;
    };
    // Each row lacks just one of the two, which shows that either alone is enough to stop
    // registration and notices, while taking, syncing and resetting rows still succeed.
    const Case cases[] = {{"table id -1", -1, fakeGss()}, {"no client", kTblId, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BcmIcscfCtxMgr* m = make(param(4, {kClust}, uTrue, c.tblId, c.gss));
        ASSERT_TRUE(m->mIsValid);
        xi32         id = 0;
        BcmICallCTX* ctx = nullptr;
        ASSERT_TRUE(m->mCallMgr->mPreSet(kClust, &id, &ctx));
        ASSERT_TRUE(m->mCallMgr->mSync(kClust, id));
        ASSERT_TRUE(m->mCallMgr->mReset(kClust, id));
        EXPECT_EQ(sAdds, 0);
        EXPECT_TRUE(sSeen.empty());
        TearDown();
        SetUp();
    }
}

// --- Tables ----------------------------------------------------------------------------------

TEST_F(CtxStore, TableLimitsAndErrors)
{
    BcmIcscfParam p = param(3, {kClust}, uTrue);
    // Zero selects the default size of the transaction table, which the first case expects to be
    // 128.
    p.mInitTrsNum = 0;
    ULogCapture     log("icscf-ctx", LOG_MIN);
    BcmIcscfCtxMgr* m = make(p);
    ASSERT_TRUE(m->mIsValid);
    BcmICallCtxMgr* call = m->mCallMgr;
    BcmITrCtxMgr*   tr = m->mTrMgr;
    ASSERT_NE(tr, nullptr);

    struct Case {
        const char*           name;
        std::function<bool()> op;
        const char*           err;
    };
    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    // The cases share one manager and run in order. The size of 128 has to be read before the
    // second case grows the table, and the last case leaves the call part full.
    const Case   cases[] = {
        {"128 transaction entries", [&] { return tr->mMaxBucketNum == 128; }, nullptr},
        {"129th reservation grows by 100",
         [&] {
             BcmITrSlot* t = nullptr;
             xi32        tid = 0;
             for (int i = 0; i < 129; i++) {
                 if (!tr->mPreSet(&tid, &t))
                     return false;
             }
             // No reservation is given back, so the 129th exceeds 128 and the table grows to 128 +
             // 100 = 228. The record pool grows along with it and still has all 228 free, so
             // reserving a slot takes no record.
             return tr->mMaxBucketNum == 228 && tid == 129 && log.has("<bcmITrCtxGrowNotifyFn> 128 --> 228") &&
                    m->mTrPool->mGetSize() == 228 && m->mTrPool->mGetFreeNum() == 228;
         },
         nullptr},
        {"mPreSet, unknown cluster", [&] { return call->mPreSet(kClust2, &id, &ctx); }, "mPreSet> mGetVClusterIdx(7) fail."},
        {"mFind, unknown cluster", [&] { return call->mFind(kClust2, 1, &ctx); }, "mFind> mGetVClusterIdx(7) fail."},
        {"mSync, unknown cluster", [&] { return call->mSync(kClust2, 1); }, "mSync> mGetVClusterIdx(7) fail."},
        {"mReset, unknown cluster", [&] { return call->mReset(kClust2, 1); }, "mReset> mGetVClusterIdx(7) fail."},
        {"mRebuild, unknown cluster", [&] { return call->mRebuild(kClust2); }, "mRebuild> mGetVClusterIdx(7) fail."},
        {"full part",
         [&] {
             // The result is inverted here: this row expects failure, so an early refusal among
             // the three allowed takes returns true and fails the test. Only the fourth take may
             // be refused.
             for (int i = 0; i < 3; i++) {
                 if (!call->mPreSet(kClust, &id, &ctx))
                     return true;
             }
             return (bool)call->mPreSet(kClust, &id, &ctx);
         },
         "Max Hold Num Over (3)/(3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the last error, so a message left by an earlier case cannot satisfy the
        // comparison below.
        genErrSet("%s", "");
        bool ok = c.op();
        if (c.err == nullptr) {
            EXPECT_TRUE(ok) << log.text();
        } else {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(errorData.string, c.err);
        }
    }
}

// A fixed pool hands out each record once, refuses (and counts) a take
// when none is free, takes back only ids of its own taken records, once
// (an old id of a record taken again is refused), never grows, and is
// whole again once every record came back.
TEST_F(CtxStore, FixedTransactionRecordPool)
{
    BcmITrCtxPool pool(3, uTrue);
    ASSERT_TRUE(pool.mIsValid);
    std::vector<BcmITrCTX*>  got;
    std::vector<GenBlockId>  ids;
    for (int i = 0; i < 3; i++) {
        GenBlockId id = 0;
        BcmITrCTX* c = pool.mTake(&id);
        ASSERT_NE(c, nullptr) << i;
        ASSERT_NE(id, 0u) << i;
        // Each new record is compared with those already taken, as nothing has been given back yet
        // and no address may repeat.
        for (BcmITrCTX* o : got)
            EXPECT_NE(o, c);
        got.push_back(c);
        ids.push_back(id);
    }
    genErrSet("%s", "");
    GenBlockId none = 0;
    EXPECT_EQ(pool.mTake(&none), nullptr);
    EXPECT_STREQ(errorData.string, "TrCtxPool empty (3)/(3)");
    EXPECT_EQ(pool.mEmptyNum, 1u);
    EXPECT_EQ(pool.mGrow(10), uFalse);
    EXPECT_EQ(pool.mGetSize(), 3u);

    EXPECT_EQ(pool.mGive(0), uFalse);
    EXPECT_EQ(pool.mGive(ids[1] + 8), uFalse) << "no record of this pool";
    EXPECT_EQ(pool.mGive(ids[1]), uTrue);
    EXPECT_EQ(pool.mGive(ids[1]), uFalse) << "given twice";
    EXPECT_EQ(pool.mGetFreeNum(), 1u);
    GenBlockId again = 0;
    // Record 1 is the only free one, so the same address must come back, but under a new id. That
    // difference lets the pool tell a late return by the old holder from one by the new.
    EXPECT_EQ(pool.mTake(&again), got[1]);
    EXPECT_NE(again, ids[1]);
    EXPECT_EQ(pool.mGive(ids[1]), uFalse) << "an old id of a record taken again";
    // The old id is now refused, so the list takes the new one before the last loop gives
    // everything back.
    ids[1] = again;
    for (GenBlockId id : ids)
        EXPECT_EQ(pool.mGive(id), uTrue);
    EXPECT_EQ(pool.mGetFreeNum(), 3u);
}

// Rows written into a part from outside, as the replication daemon writes a
// standby's segment: mRebuild acts only on the mark, then the part counts
// them and hands out the row after the highest.
TEST_F(CtxStore, RebuildRecountsRowsWrittenFromOutside)
{
    BcmIcscfCtxMgr* act = make(param(6, {kClust}, uTrue, kTblId, nullptr, kKey));
    // A second master on its own key, so active and standby live in one process with separate
    // segments.
    BcmIcscfCtxMgr* sby = make(param(6, {kClust}, uTrue, kTblId, nullptr, kKey2));
    ASSERT_TRUE(act->mIsValid && sby->mIsValid);
    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(act->mCallMgr->mPreSet(kClust, &id, &ctx));
    // Rows 1 to 4 were taken and row 2 is freed, leaving 1, 3 and 4. The gap separates the count
    // (3) from the highest row (4), which the checks below expect to be handled apart.
    ASSERT_TRUE(act->mCallMgr->mReset(kClust, 2));

    // The rows and the mark, copied as the daemon's sync does.
    BcmICallCtxMgr_2_* a = act->mCallMgr->sPart(kClust, "test");
    BcmICallCtxMgr_2_* s = sby->mCallMgr->sPart(kClust, "test");
    // The rows begin after the part's head and 8 bytes for each of its 6 rows, so 48 bytes past
    // the head. Copying from there leaves the standby's own head, with its count and mark,
    // untouched.
    xsize_t            rows = sizeof(GenShmUId2Head) + 8 * 6;
    memcpy(s->mShmStart + rows, a->mShmStart + rows, 6 * sizeof(BcmICallCtxMgr_2_Ele));
    EXPECT_TRUE(sby->mCallMgr->mRebuild(kClust));
    EXPECT_EQ(sby->mCallMgr->mGetHoldEleNum(kClust), 0u) << "no mark: nothing recounted";

    s->mHead->mNeedRebuild = uTrue;
    EXPECT_TRUE(sby->mCallMgr->mRebuild(kClust));
    EXPECT_EQ(sby->mCallMgr->mGetHoldEleNum(kClust), 3u);
    // The mark is taken down by the rebuild, so a further call has nothing to do until rows are
    // written from outside again.
    EXPECT_NE(s->mHead->mNeedRebuild, uTrue);
    ASSERT_TRUE(sby->mCallMgr->mPreSet(kClust, &id, &ctx));
    // The highest row in use is 4, so 5 is next, although the freed row 2 lies below it.
    EXPECT_EQ(id, 5);
}

// --- Attach-only form ----------------------------------------------------------------------

TEST_F(CtxStore, OpenMakesAnAttachOnlyManagerOnce)
{
    BcmIcscfCtxMgr* m = make(param(4, {kClust}, uTrue));
    ASSERT_TRUE(m->mIsValid);
    ULogCapture log("icscf-ctx", LOG_MIN);
    EXPECT_TRUE(bcmIcscfCTXOpen());
    EXPECT_EQ(BcmIcscfCtxMgr::sInstance, m);
    EXPECT_TRUE(log.has("<bcmIcscfCTXOpen> :Already BCM_ICSCF_CTX_MGR is Opened"));

    // Without a store: the I-CSCF's sizing finds no clusters in this test's
    // store, and the attacher's waits run out.
    BcmIcscfCtxMgr::sInstance = nullptr;
    EXPECT_FALSE(bcmIcscfCTXOpen());
    EXPECT_EQ(BcmIcscfCtxMgr::sInstance, nullptr);
    EXPECT_TRUE(log.has("<bcmIcscfCTXOpen> : new BcmIcscfCtxMgr() fail")) << log.text();
    // Put back so that the instance pointer names the living creator again when TearDown deletes
    // it.
    BcmIcscfCtxMgr::sInstance = m;
}

// A node whose I-CSCF sizing gives 2 calls in cluster 10 and whose store
// names the segment's key: the attach-only form reads the creator's rows,
// replicates nothing and has no transaction table.
TEST_F(CtxStore, TheAttachOnlyFormFollowsTheNodesSizing)
{
    bcmtest::CfgSpec spec;
    spec.params = {{"CSCF_CALL_CPS", "1"}, {"CSCF_CALL_AHT", "1"}, {"CSCF_BINDING_NUM", "10"}};
    spec.keys = {{"CSCF_ZOVE_CONTEXT_SHMKEY", (unsigned)kKey}};
    bcmtest::CfgNode node(spec, false);
    ASSERT_TRUE(node.ok());
    UShmHandler::sSleep = sleepFn; // the node replaced it
    // Rows and cluster must match what the node's sizing yields, 2 calls in cluster 10. Otherwise
    // the sizes would differ and the attach would be refused, as in
    // ASegmentOfAnotherSizeIsRefused.
    BcmIcscfCtxMgr* creator = make(param(2, {10}, uTrue, kTblId, fakeGss()));
    ASSERT_TRUE(creator->mIsValid);
    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    ASSERT_TRUE(creator->mCallMgr->mPreSet(10, &id, &ctx));
    snprintf(ctx->mCalledURI, sizeof(ctx->mCalledURI), "sip:bob@b.example");
    // The creator registered and reported its own row above. Clearing the records here makes the
    // zero checks at the end speak for the attacher alone.
    sAdds = 0;
    sSeen.clear();

    BcmIcscfCtxMgr::sInstance = nullptr;
    ASSERT_TRUE(bcmIcscfCTXOpen());
    BcmIcscfCtxMgr* att = BcmIcscfCtxMgr::sInstance;
    ASSERT_NE(att, nullptr);
    // bcmIcscfCTXOpen made this manager, not make, so the test takes it over by hand, in front of
    // the creator so that it is deleted first.
    mMgrs.insert(mMgrs.begin(), att);
    EXPECT_NE(att, creator);
    EXPECT_TRUE(att->mIsOnlyShm);
    EXPECT_EQ(att->mTrMgr, nullptr);
    EXPECT_EQ(att->mParam.mShmKey, (xui32)kKey);
    EXPECT_EQ(att->mParam.mMaxCallNum, 2u);
    // With -1 the attacher accepts a table of any id, here one laid out under kTblId, and reports
    // no changes.
    EXPECT_EQ(att->mParam.mCallTblId, -1);
    ASSERT_EQ(att->mParam.mClustNum, 1u);
    EXPECT_EQ(att->mParam.mClustIDs[0], 10u);
    EXPECT_EQ(sSleeps, 0);
    BcmICallCTX* seen = nullptr;
    ASSERT_TRUE(att->mCallMgr->mFind(10, id, &seen));
    EXPECT_STREQ(seen->mCalledURI, "sip:bob@b.example");
    // Succeeds without a notice, so callers need not know which form of manager they hold.
    ASSERT_TRUE(att->mCallMgr->mSync(10, id));
    EXPECT_EQ(sAdds, 0);
    EXPECT_TRUE(sSeen.empty());
}

// --- Context lookup of the call model ----------------------------------------------------------

class CtxLookup : public CtxStore {
protected:
    void SetUp() override
    {
        CtxStore::SetUp();
        BcmMain* bm = bcmMainMakeBlank();
        // bcmCtxGetInfo picks the store to ask by this system type; the last part of the test
        // changes it to show the other branches.
        bm->mSysType = SysType_icscf;
    }
    void TearDown() override
    {
        // In reverse order of SetUp: the managers are deleted while the blank BcmMain still
        // exists.
        CtxStore::TearDown();
        bcmMainDropBlank();
    }
};

TEST_F(CtxLookup, CallContextsThroughTheStoresFind)
{
    ULogCapture log("icscf-ctx", LOG_MIN);
    BcmCtxInfo  info{};
    // Packs type, cluster 7 and row 2 into one id. It is built before there is a store, so the
    // same id can be tried without a store, without the row and at last with it.
    BcmBcsmId   callId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClust2, 0, 2);
    EXPECT_FALSE(bcmCtxGetInfo(callId, &info));
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_ICSCF_CTX_MGR is not initialized"));

    BcmIcscfCtxMgr* m = make(param(4, {kClust, kClust2}, uTrue));
    ASSERT_TRUE(m->mIsValid);
    struct Case {
        B_bcsmType  type;
        const char* line;
    };
    const Case others[] = {
        {BCSM_TYPE_reg, "<bcmCtxGetInfo> : not supported BCSM_TYPE_reg"},
        {BCSM_TYPE_tr, "<bcmCtxGetInfo> : not supported BCSM_TYPE_tr"},
        {BCSM_TYPE_opt, "<bcmCtxGetInfo> : not supported BCSM_TYPE_opt"},
    };
    for (const Case& c : others) {
        // A log site writes its first line and only counts the repeats. Restarting the sites makes
        // each type's line appear in the capture.
        uLogSiteRestart();
        EXPECT_FALSE(bcmCtxGetInfo(bcmUtilMakeBcmBcsmId(c.type, kClust2, 0, 1), &info));
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
    EXPECT_FALSE(bcmCtxGetInfo(callId, &info));
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_ICSCF_CALL_CTX->mFind(7,2) fail. err(")) << log.text();
    EXPECT_EQ(info.mLocalSDP, nullptr) << "a failure leaves the record";

    xi32         id = 0;
    BcmICallCTX* ctx = nullptr;
    ASSERT_TRUE(m->mCallMgr->mPreSet(kClust2, &id, &ctx));
    // Taken twice because callId names row 2; ctx is left pointing at that second row, which is
    // filled below.
    ASSERT_TRUE(m->mCallMgr->mPreSet(kClust2, &id, &ctx));
    ASSERT_EQ(id, 2);
    snprintf(ctx->mCallingURI, sizeof(ctx->mCallingURI), "sip:alice@a.example");
    snprintf(ctx->mCalledURI, sizeof(ctx->mCalledURI), "sip:bob@b.example");
    snprintf(ctx->mLocalSDP, sizeof(ctx->mLocalSDP), "v=0\r\n");
    ASSERT_TRUE(bcmCtxGetInfo(callId, &info));
    EXPECT_STREQ(info.mCallingURI, "sip:alice@a.example");
    EXPECT_STREQ(info.mCalledURI, "sip:bob@b.example");
    // The SDP is handed out as a pointer into the shared row, not as a copy. The text written next
    // therefore shows through info without another lookup, and info must not be used once the
    // store is gone.
    EXPECT_EQ(info.mLocalSDP, ctx->mLocalSDP);
    snprintf(ctx->mLocalSDP, sizeof(ctx->mLocalSDP), "v=0\r\no=- 2 2 IN IP4 192.0.2.1\r\n");
    EXPECT_STREQ(info.mLocalSDP, "v=0\r\no=- 2 2 IN IP4 192.0.2.1\r\n");

    // Another system type never reaches this store.
    BcmMain::sInstance->mSysType = SysType_scscf;
    uLogSiteRestart();
    EXPECT_FALSE(bcmCtxGetInfo(callId, &info));
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_SCSCF_CTX_MGR is not initialized"));
    BcmMain::sInstance->mSysType = SysType_bgcf;
    EXPECT_FALSE(bcmCtxGetInfo(callId, &info));
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : not supported SysType_bgcf"));
}

// --- Printers -------------------------------------------------------------------------------

TEST(BcmIcscfPrinters, FieldsAreReadWithinThemAndEscaped)
{
    static BcmICallCTX c;
    memset(&c, 0, sizeof(c));
    c.mLegID[LEG_TYPE_term] = 0x11;
    c.mLegID[LEG_TYPE_orig] = 0x22;
    // Fills all 128 bytes, so the printer has to stop at the field's size. The search then expects
    // 128 letters followed directly by the closing bracket and the next field.
    memset(c.mPUID, 'p', sizeof(c.mPUID)); // no terminator in the field
    // A raw line break from a peer's URI would start what looks like a new log line, so the
    // printed text must not contain it.
    snprintf(c.mCallingURI, sizeof(c.mCallingURI), "sip:a@x\r\nforged");
    c.mSaveMsg = 0xabc;
    std::string s = STR_BcmICallCTX(&c, nullptr, 0);
    EXPECT_NE(s.find("TermLeg(0x11) OrigLeg(0x22))"), std::string::npos) << s;
    EXPECT_NE(s.find("PUID(" + std::string(128, 'p') + ") OrgReqURI()"), std::string::npos) << s;
    EXPECT_EQ(s.find("\r\nforged"), std::string::npos) << s;
    EXPECT_NE(s.find("SaveMsg(0xabc)"), std::string::npos) << s;

    static BcmITrCTX t;
    memset(&t, 0, sizeof(t));
    snprintf(t.mPVistNetID, sizeof(t.mPVistNetID), "\"net\"");
    snprintf(t.mSCSCF, sizeof(t.mSCSCF), "sip:scscf.example");
    xc8 small[64];
    STR_BcmITrCTX(&t, small, sizeof(small));
    // The full text is longer than the 64 byte buffer, so 63 characters and the terminator must
    // remain.
    EXPECT_EQ(strlen(small), sizeof(small) - 1) << "cut at the caller's buffer";
    s = STR_BcmITrCTX(&t, nullptr, 0);
    EXPECT_NE(s.find("VNID(\"net\") SCSCF(sip:scscf.example)"), std::string::npos) << s;
}

} // namespace
