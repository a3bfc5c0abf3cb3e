// The system-parameter segment: layout across processes, the CSCF instances
// of the shared-table families, waits and failures of the opening.
#include <pthread.h>

#include <vector>

#include "BASE/Util/ULogTally.h"
#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

// Exercises the shared-memory system-parameter segment on two levels. Some tests open the whole
// segment through ccInitSysParaShm, or through ccAttachSysParaShm followed by ccOpenSysParaShm,
// mostly against a SegCreator that builds it in another process. The others build one table or one
// part over heap memory and check its byte layout, id allocation, hashing, notices and rebuild
// directly. A Node supplies the key and cluster configuration and has to exist before the creator
// starts or the segment is opened. The opened segment is reached through the global gSysParaShm,
// so the fixture's TearDown stops the creator, drops the segment and puts back the cluster lookup
// after each test.
class SysPara : public ::testing::Test {
protected:
    void TearDown() override
    {
        creator.stop();
        dropSysParaShm();
        // The lookup is a static pointer that AttacherWithoutClusterFailsOnSize replaces; left in
        // place, it would give every later test in the process zero local clusters.
        T_GenShm::sVClustByHostBlk = haGetVClustByHostBlk;
    }
    Sleeps     sleeps;
    SegCreator creator;
};

// Runs a shell command and returns its standard output. A failed popen gives an empty string and
// the exit status is dropped, so a failing command shows only as text that differs from the
// expected one.
std::string capture(const std::string& cmd)
{
    std::string out;
    FILE*       p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[1024];
    // fgets hands out at most 1023 characters at a time; a longer line arrives in pieces that the
    // append joins again.
    while (fgets(b, sizeof(b), p))
        out += b;
    pclose(p);
    return out;
}

// A table object over heap memory, built for the given clusters.
template <class Tbl>
struct HeapTbl {
    // Words of 64 bits keep the table head and its offsets aligned, and the vector starts zeroed.
    // The division rounds down, so one word is added: 7232 bytes take 905 words. Declared before
    // tbl, the memory outlives the table object that points into it.
    std::vector<xui64> mem;
    std::unique_ptr<Tbl> tbl;
    xsize_t size;
    explicit HeapTbl(xsize_t sz) : mem(sz / 8 + 1), size(sz) { tbl = std::make_unique<Tbl>(mem.data(), 0, sz); }
};

// Builds a system-info table of 50 rows for each given cluster id. The caller owns the result and
// wraps it in a unique_ptr. The check is an EXPECT because the fatal gtest macros cannot be used
// in a function that returns a value.
HeapTbl<R_CSCF_SYSTEM_INFOShmUId>* sysInfoTbl(std::vector<xui32> vcs)
{
    xsize_t sz = R_CSCF_SYSTEM_INFOShmUId::mGetRequiredSize((xui32)vcs.size(), 50);
    auto*   h = new HeapTbl<R_CSCF_SYSTEM_INFOShmUId>(sz);
    EXPECT_EQ(h->tbl->mInit(sz, 0, 50, nullptr, nullptr, nullptr, 0x31E01, (xui32)vcs.size(), vcs.data(), nullptr,
                            uFalse),
              uTrue)
        << errorData.string;
    return h;
}

// Builds a home-domain hash for cluster 1 with 66-byte keys, asking for 10 buckets and 5 entries
// per bucket. The part ends up with 11 buckets and 55 entries, as HomeDomainPartLayout shows. The
// caller owns the result.
HeapTbl<R_CSCF_HOME_DOMAINShmHash>* homeTbl()
{
    xui32   vc = 1;
    xsize_t sz = R_CSCF_HOME_DOMAINShmHash::mGetRequiredSize(1, 66, 10, 5);
    auto*   h = new HeapTbl<R_CSCF_HOME_DOMAINShmHash>(sz);
    EXPECT_EQ(h->tbl->mInit(sz, 66, genKeyMethodChoiceUnDetermined, 10, 5, nullptr, nullptr, nullptr, 0x31E04, 1, &vc,
                            nullptr, uFalse),
              uTrue)
        << errorData.string;
    return h;
}

// Table ids in segment order, not in numeric order: the six uid tables come first, then the two
// hash tables 0x31E04 and 0x31E06.
const xui32 kIds[] = {0x31E01, 0x31E02, 0x31E03, 0x31E05, 0x31E07, 0x31E08, 0x31E04, 0x31E06};
// Each offset is the previous one plus that table's size, without gaps: 7232 + 6032 = 13264, then
// + 2352 = 15616. A changed row size in one table therefore moves all tables behind it.
const xptrdiff_t kOffsets[] = {0, 7232, 13264, 15616, 17648, 24480, 25712, 39976};

} // namespace

// The creator lays the segment out and fills it in another process; this
// process attaches with the call model's arguments and reads the rows.
TEST_F(SysPara, LayoutAcrossProcesses)
{
    Log  log;
    Node node(0x3000);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(creator.start([](T_SysParaShm* s) {
        // First row, a row inside and the last row of the 50, so both ends of the id range get
        // written across the process border.
        for (xi32 k : {0, 3, 49}) {
            R_CSCF_SYSTEM_INFO r = sysInfo(k, "v");
            s->mR_SYSTEM_INFOUId->mSet(1, k, &r);
        }
        R_CSCF_HOME_DOMAIN d = homeDomain("example.net", 7);
        HomeKey            key = homeKey("example.net", 7);
        s->mR_HOME_DOMAINHash->mInsert(1, &key, sizeof(key), &d);
    }));
    ASSERT_TRUE(creator.up());
    // Drops the lines written so far, so that the two absence checks below speak of the attach
    // alone.
    log.clear();
    ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
    T_SysParaShm* s = gSysParaShm;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->shmKey, 0x3000);
    ASSERT_EQ(s->countall, 8);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s->tblShm[i].TbId, kIds[i]) << i;
        EXPECT_EQ(s->tblShm[i].OffSet, kOffsets[i]) << i;
        EXPECT_EQ(s->tblShm[i].NeedSync, uTrue);
        EXPECT_NE(s->tblShm[i].objPtr, nullptr);
    }
    // The last table starts at 39976 and takes 98816 bytes, which gives 138792. The segment itself
    // is 32 bytes larger for the head in front of the data.
    EXPECT_EQ(s->sizeall, 138792u);
    EXPECT_EQ(segSize(0x3000), 138824u);
    EXPECT_FALSE(log.has("open fail"));
    EXPECT_FALSE(log.has("shmPtr(")); // a non-creator builds nothing

    R_CSCF_SYSTEM_INFO* row = nullptr;
    ASSERT_EQ(s->mR_SYSTEM_INFOUId->mFind(1, 0, &row), uTrue) << errorData.string;
    EXPECT_EQ(row->C_SYSTEMINFO_TYPE, 0);
    // Row k of the part at 568 + 128 k (the record 4 bytes into the row).
    xc8* part = s->mR_SYSTEM_INFOUId->mShmStart + s->mR_SYSTEM_INFOUId->mHead->mVClusterInfo[0].mOffset;
    ASSERT_EQ(s->mR_SYSTEM_INFOUId->mFind(1, 49, &row), uTrue);
    // The last row starts at 568 + 6272 = 6840 and ends at 6968, exactly the part size the reader
    // output below shows for this table.
    EXPECT_EQ(reinterpret_cast<xc8*>(row) - 4 - part, 568 + 128 * 49);
    HomeKey             key = homeKey("example.net", 7);
    R_CSCF_HOME_DOMAIN* d = nullptr;
    ASSERT_EQ(s->mR_HOME_DOMAINHash->mLookup(1, &key, sizeof(key), &d), uTrue);
    EXPECT_EQ(d->C_DOMAIN_SHM_IDX, 7);

#ifdef CC_PYTHON
    char path[64];
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's dump.
    snprintf(path, sizeof(path), "/tmp/cctest-seg-%d.bin", (int)getpid());
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    // The dump starts at the segment head, hence the extra 32 bytes on top of sizeall; the script
    // gets the same bytes that lie in shared memory.
    fwrite(s->mHandler.mShmHead, 1, s->sizeall + 32, f);
    fclose(f);
    std::string got = capture(std::string(CC_PYTHON) + " " ZOVE_TEST_DATA_DIR "/CscfSegmentReader.py " + path);
    unlink(path);
    // Within each line the table size is 264 bytes of table head plus the part: 264 + 6968 = 7232
    // for the first table. The offsets repeat kOffsets, this time as worked out by the Python
    // reader from the raw bytes.
    EXPECT_EQ(got,
              "data 138792 mark 0\n"
              "tbl 0x31e01 at 0 size 7232 uid complete 1; vc 1 at 264 size 6968 rows 50 ids 0..49\n"
              "tbl 0x31e02 at 7232 size 6032 uid complete 1; vc 1 at 264 size 5768 rows 50 ids 0..49\n"
              "tbl 0x31e03 at 13264 size 2352 uid complete 1; vc 1 at 264 size 2088 rows 20 ids 0..19\n"
              "tbl 0x31e05 at 15616 size 2032 uid complete 1; vc 1 at 264 size 1768 rows 5 ids 0..4\n"
              "tbl 0x31e07 at 17648 size 6832 uid complete 1; vc 1 at 264 size 6568 rows 50 ids 0..49\n"
              "tbl 0x31e08 at 24480 size 1232 uid complete 1; vc 1 at 264 size 968 rows 10 ids 0..9\n"
              "tbl 0x31e04 at 25712 size 14264 hash complete 1; vc 1 at 264 size 14000 buckets 11 entries 55 key 66 "
              "method 3\n"
              "tbl 0x31e06 at 39976 size 98816 hash complete 1; vc 1 at 264 size 98552 buckets 53 entries 265 key 68 "
              "method 3\n");
#endif
}

// Sizes follow the local clusters: two clusters give every table two parts.
TEST_F(SysPara, TwoLocalClustersDoubleTheParts)
{
    Node node(0x5C0D0100, {{"X_CLUST_L", "c1 c2"},
                           {"C_c1", "1 ACT 1 1"},
                           {"C_c2", "2 ACT 1 2"},
                           {"X_SERVER_L", "s1 s2"},
                           {"S_s1", "1 1 1 20"},
                           {"S_s2", "2 1 1 20"}});
    ASSERT_TRUE(node.ok());
    ASSERT_EQ(ccAttachSysParaShm(nullptr, uTrue), uTrue);
    EXPECT_EQ(gSysParaShm->mClustCnt, 2u);
    // Only the parts double, the 264-byte table heads do not: 2 * 138792 - 8 * 264 = 275472. The
    // segment adds its 32-byte head once.
    EXPECT_EQ(gSysParaShm->sizeall, 275472u);
    EXPECT_EQ(segSize(node.segKey), 275504u);
}

// Byte places of the home-domain part and the bucket of a key.
TEST_F(SysPara, HomeDomainPartLayout)
{
    std::unique_ptr<HeapTbl<R_CSCF_HOME_DOMAINShmHash>> h(homeTbl());
    R_CSCF_HOME_DOMAINShmHash_2_* p = h->tbl->mShmVC[0];
    ASSERT_NE(p, nullptr);
    GenShmHash2Head* hd = p->mHead;
    xc8*             part = p->mShmStart;
    // The 10 buckets asked for become 11, and the entry count follows the real bucket number: 11 *
    // 5 = 55. The peer part below goes from 50 to 53 buckets and so to 265 entries.
    EXPECT_EQ(hd->mMaxBucketNum, 11u);
    EXPECT_EQ(hd->mMaxEleNum, 55u);
    // The table was opened with the method undetermined; the part picks one itself and stores the
    // choice in its head.
    EXPECT_EQ(hd->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
    EXPECT_EQ(hd->mBucketOffset, 184);
    // Eleven offsets of 8 bytes follow at 184, so the first bucket lies at 184 + 88 = 272. The
    // buckets take another 88 bytes, which puts the entry offsets at 360.
    EXPECT_EQ(reinterpret_cast<xptrdiff_t*>(part + 184)[0], 272);
    EXPECT_EQ(hd->mEntryOffset, 360);
    xptrdiff_t* entries = reinterpret_cast<xptrdiff_t*>(part + 360);
    // The 55 entry offsets take 440 bytes, and 360 + 440 = 800 is the first entry. The last one
    // starts at 13760 and ends at 14000, the end of the part.
    EXPECT_EQ(entries[0], 800);
    EXPECT_EQ(entries[1], 1040);
    EXPECT_EQ(entries[54], 800 + 240 * 54);
    // The key sits behind the object at 168; its 66 bytes end at 234, within the entry size of
    // 240.
    EXPECT_EQ(p->mGetEntry(0)->mKeyOffset, 168);
    EXPECT_EQ(hd->mEntrySize, 240u);

    // The part is initialised on its own here, so the table head is taken off the size that the
    // whole table would need.
    xsize_t peer = R_CSCF_DIA_PEERShmHash::mGetRequiredSize(1, 68, 50, 5) - sizeof(GenTableInfo);
    std::vector<xui64>        mem(peer / 8 + 1);
    R_CSCF_DIA_PEERShmHash_2_ pp(mem.data(), 0);
    ASSERT_EQ(pp.mInit(peer, nullptr, nullptr, 68, genKeyMethodChoiceUnDetermined, 50, 5, nullptr, 0x31E06, 1, nullptr,
                       uFalse),
              uTrue);
    EXPECT_EQ(pp.mHead->mMaxBucketNum, 53u);
    EXPECT_EQ(pp.mHead->mMaxEleNum, 265u);
    EXPECT_EQ(pp.mHead->mMethodChoice, genKeyMethodChoiceDefOver16Byte);

    // Each key lands in the bucket an independent MurmurHash64A gives.
    for (const char* dom : {"example.net", "ims.example.org", "a", "x.y.z.example.com"}) {
        HomeKey            k = homeKey(dom, 3);
        R_CSCF_HOME_DOMAIN r = homeDomain(dom, 3);
        xui32              idx = 0;
        ASSERT_NE(p->mInsert(&k, sizeof(k), &r, nullptr, &idx), nullptr) << errorData.string;
        // The bucket is the hash modulo the real bucket number 11, not the 10 asked for.
        xui32 b = (xui32)murmur64A(&k, sizeof(k), 0x12345678) % 11;
        // A new entry becomes the head of its chain. Looking right after each insert keeps the
        // check valid even when two of the domains share a bucket.
        EXPECT_EQ(p->mGetBucket(b)->mNextID, idx) << dom;
    }
}

// Ids run from 0: the row of an enumeration value is that value.
TEST_F(SysPara, IdsFromZero)
{
    std::unique_ptr<HeapTbl<R_CSCF_SYSTEM_INFOShmUId>> h(sysInfoTbl({1}));
    auto&              t = *h->tbl;
    R_CSCF_SYSTEM_INFO r = sysInfo(0, "zero");
    ASSERT_NE(t.mSet(1, 0, &r), nullptr);
    R_CSCF_SYSTEM_INFO* got = nullptr;
    ASSERT_EQ(t.mFind(1, 0, &got), uTrue);
    EXPECT_STREQ(got->C_VALUE, "zero");
    // Frees row 0 again, so that the allocation loop further down can start with id 0.
    ASSERT_EQ(t.mReset(1, 0), uTrue);

    // With 50 rows the ids end at 49, so 50 is the first one refused. The write and the find word
    // their errors differently, and the find also rejects a negative id.
    EXPECT_EQ(t.mSet(1, 50, &r), nullptr);
    EXPECT_STREQ(errorData.string, "Out of Range uid(50)");
    EXPECT_EQ(t.mFind(1, 50, &got), uFalse);
    EXPECT_STREQ(errorData.string, "Out of Range uid(50)/(0,49)");
    EXPECT_EQ(t.mFind(1, -1, &got), uFalse);
    EXPECT_STREQ(errorData.string, "Out of Range uid(-1)/(0,49)");

    // Allocation goes round after the id handed out last.
    xi32 uid = -1;
    for (xi32 want = 0; want < 5; want++) {
        ASSERT_NE(t.mSet(1, &uid, &r), nullptr);
        EXPECT_EQ(uid, want);
    }
    // Row 0 is free again, yet the next id is 5: a freed row is not reused until the search has
    // gone round.
    ASSERT_EQ(t.mReset(1, 0), uTrue);
    ASSERT_NE(t.mSet(1, &uid, &r), nullptr);
    EXPECT_EQ(uid, 5);
    // Five rows, 1 to 5, are held at this point. The loop takes 6 to 49 and then has to wrap to
    // the freed row 0 to reach 50.
    while (t.mGetHoldEleNum(1) < 50)
        ASSERT_NE(t.mSet(1, &uid, &r), nullptr) << errorData.string;
    EXPECT_EQ(t.mSet(1, &uid, &r), nullptr);
    EXPECT_STREQ(errorData.string, "Max Hold Num Over (50)/(50)");
}

namespace {

// The walk after mClean and a full part behind a low hold count, for one
// part of a policy.
struct PolicyRun {
    // Walk position that mClean leaves behind when rows 2, 5 and 9 were in use.
    xui32   rewindAfterClean;
    Boolean nextFound;
    // Stays -1 when the walk after the clean finds nothing.
    xi32    nextUid;
    // True when allocation failed because the row search came up empty, not because the hold count
    // was at its limit.
    bool    noEle;
    bool    lastEleKept;
};

// Runs the same steps on a heap part of 50 rows under the given policy and returns what it saw, so
// that two policies can be compared side by side. If mInit fails, the zeroed result makes the
// caller's noEle check fail.
template <class Policy>
PolicyRun runPolicy()
{
    {
        using Part = GenShmUId_2_<R_CSCF_SYSTEM_INFO, Policy>;
        xsize_t            sz = Part::mGetRequiredSize(50);
        std::vector<xui64> mem(sz / 8 + 1);
        Part               p(mem.data(), 0);
        PolicyRun          out{};
        if (!p.mInit(sz, 0, 50, nullptr, nullptr, nullptr, 0x31E01, 1, nullptr, uFalse))
            return out;
        R_CSCF_SYSTEM_INFO r = sysInfo(1, "x");
        for (xi32 k : {2, 5, 9})
            p.mSet(k, &r);
        p.mClean();
        out.rewindAfterClean = p.mRewindIdx;
        // Row 7 lies below 10, the position the CSCF policy leaves after the clean. A walk
        // continuing from there misses it, while a walk starting from 0 finds it.
        p.mSet(7, &r);
        R_CSCF_SYSTEM_INFO* b = nullptr;
        out.nextUid = -1;
        out.nextFound = p.mNext(&b, &out.nextUid);
        p.mClean();
        // Every row marked used by the row alone: the count stays low.
        for (xui32 i = 0; i < 50; i++) {
            typename Part::Ele* e = nullptr;
            p.mFindEle(i, &e);
            // Writing through the row object bypasses the part, so the hold count does not move.
            // The allocation below passes the limit check and has to search all 50 rows before it
            // gives up.
            e->mSet(&r);
        }
        // Remembered to show that a failed search leaves the allocation position where it was.
        xui32 last = p.mHead->mLastEle;
        xi32  uid = -1;
        out.noEle = p.mSet(&uid, &r) == nullptr && strcmp(errorData.string, "No Ele is available") == 0;
        out.lastEleKept = p.mHead->mLastEle == last;
        return out;
    }
}

} // namespace

TEST_F(SysPara, CleanPolicyOfTheCscfTables)
{
    PolicyRun cscf = runPolicy<CscfShmPolicy>();
    PolicyRun def = runPolicy<GenShmDefPolicy>();
    // Row 9 was the highest one in use, so the CSCF policy leaves the walk one behind it, at 10;
    // the default policy goes back to 0.
    EXPECT_EQ(cscf.rewindAfterClean, 10u);
    EXPECT_EQ(def.rewindAfterClean, 0u);
    EXPECT_EQ(cscf.nextFound, uFalse);
    EXPECT_EQ(def.nextFound, uTrue);
    EXPECT_EQ(def.nextUid, 7);
    for (PolicyRun* r : {&cscf, &def}) {
        EXPECT_TRUE(r->noEle);
        EXPECT_TRUE(r->lastEleKept);
    }
    // A clean of an empty part leaves the walk at the start.
    using Part = R_CSCF_SYSTEM_INFOShmUId_2_;
    xsize_t            sz = Part::mGetRequiredSize(50);
    std::vector<xui64> mem(sz / 8 + 1);
    Part               p(mem.data(), 0);
    ASSERT_EQ(p.mInit(sz, 0, 50, nullptr, nullptr, nullptr, 0x31E01, 1, nullptr, uFalse), uTrue);
    // Any value other than 0 will do: it shows that the clean itself wrote the 0 checked below.
    p.mRewindIdx = 33;
    p.mClean();
    EXPECT_EQ(p.mRewindIdx, 0u);
}

// The hash instance: room, reuse of a freed entry, rebuild of raw rows and
// the walk order.
TEST_F(SysPara, HomeDomainHashInstance)
{
    std::unique_ptr<HeapTbl<R_CSCF_HOME_DOMAINShmHash>> h(homeTbl());
    R_CSCF_HOME_DOMAINShmHash_2_* p = h->tbl->mShmVC[0];
    char                          dom[32];
    xui32                         lastIdx = 0;
    // Entries form one pool for all buckets, so 55 keys fit however unevenly they hash. The 5 per
    // bucket only sizes the pool and does not limit a chain.
    for (int i = 0; i < 55; i++) {
        snprintf(dom, sizeof(dom), "d%02d.example.net", i);
        HomeKey            k = homeKey(dom, 1);
        R_CSCF_HOME_DOMAIN r = homeDomain(dom, 1);
        ASSERT_NE(p->mInsert(&k, sizeof(k), &r, nullptr, &lastIdx), nullptr) << errorData.string;
    }
    HomeKey            extra = homeKey("extra.example.net", 1);
    R_CSCF_HOME_DOMAIN er = homeDomain("extra.example.net", 1);
    EXPECT_EQ(p->mInsert(&extra, sizeof(extra), &er), nullptr);
    EXPECT_STREQ(errorData.string, "No emptry room (55)/(55)");
    HomeKey last = homeKey("d54.example.net", 1);
    // The entry inserted last is the one freed. The new key takes over its index, so index order
    // still equals age, which the walk check below depends on.
    ASSERT_EQ(p->mDelete(&last, sizeof(last)), uTrue);
    // Outside the valid indexes 0 to 54, so a match with lastIdx cannot come from an index that
    // was never written.
    xui32 idx = 99;
    ASSERT_NE(p->mInsert(&extra, sizeof(extra), &er, nullptr, &idx), nullptr);
    EXPECT_EQ(idx, lastIdx);

    // Walks go by ascending bucket, the newest entry of a chain first.
    p->mRewind(nullptr, 0);
    void*               key = nullptr;
    xui32               ksz = 0;
    R_CSCF_HOME_DOMAIN* obj = nullptr;
    xui32               rIdx = 0, prevBucket = 0, prevIdx = 0, n = 0;
    while (p->mNext(&key, &ksz, &obj, nullptr, &rIdx)) {
        xui32 b = (xui32)murmur64A(key, ksz, 0x12345678) % 11;
        EXPECT_GE(b, prevBucket);
        // Entries were taken in index order: newer entries have higher ones.
        if (n > 0 && b == prevBucket) {
            EXPECT_LT(rIdx, prevIdx);
        }
        prevBucket = b;
        prevIdx = rIdx;
        n++;
    }
    // The 54 remaining keys and the extra one: the walk visits each entry once, the reused one
    // included.
    EXPECT_EQ(n, 55u);

    // Rows copied in raw (as from the mate): flagged for rebuild, the free
    // search starting over.
    auto fresh = std::unique_ptr<HeapTbl<R_CSCF_HOME_DOMAINShmHash>>(homeTbl());
    R_CSCF_HOME_DOMAINShmHash_2_* q = fresh->tbl->mShmVC[0];
    HomeKey                       k0 = homeKey("zero.example.net", 2);
    R_CSCF_HOME_DOMAIN            r0 = homeDomain("zero.example.net", 2);
    R_CSCF_HOME_DOMAINShmHash_2_Entry* e0 = q->mGetEntry(0);
    // Fills the entry directly, past the insert, so neither the hold count nor a bucket chain
    // knows of it until the rebuild.
    e0->mInit(&k0, sizeof(k0), &r0, -1);
    q->mHead->mNeedRebuild = uTrue;
    // Makes the search for a free entry begin again at entry 0, the very one that is in use.
    q->mHead->mLastUsedKey = -1;
    ASSERT_EQ(q->mRebuild(), uTrue);
    EXPECT_EQ(q->mHead->mHoldNum, 1u);
    R_CSCF_HOME_DOMAIN* found = nullptr;
    ASSERT_EQ(q->mLookup(&k0, sizeof(k0), &found), uTrue);
    HomeKey            k1 = homeKey("one.example.net", 2);
    R_CSCF_HOME_DOMAIN r1 = homeDomain("one.example.net", 2);
    xui32              i1 = 0;
    ASSERT_NE(q->mInsert(&k1, sizeof(k1), &r1, nullptr, &i1), nullptr);
    // The search restarts at 0 but must pass over the copied row; taking index 0 would overwrite
    // it, which the next two checks also rule out.
    EXPECT_NE(i1, 0u);
    EXPECT_STREQ(q->mGetEntry(0)->mObj.C_DOMAIN, "zero.example.net");
    ASSERT_EQ(q->mLookup(&k0, sizeof(k0), &found), uTrue);
}

namespace {

// One change report, copied by value, and whether the part lock could be taken while the callback
// ran.
struct Notice {
    GenShmChgInfo info;
    bool          unlocked;
};
std::vector<Notice> gNotices;
// Mutex that recordNotice probes; while it is null the probe is skipped.
pthread_mutex_t*    gPartMutex = nullptr;

// Change callback that stores each report. The trylock returns at once instead of blocking, so a
// lock that cannot be had is recorded as unlocked false and does not hang the test. A lock
// obtained is given back before returning.
Boolean recordNotice(void*, void* p)
{
    Notice n{*static_cast<GenShmChgInfo*>(p), false};
    if (gPartMutex && pthread_mutex_trylock(gPartMutex) == 0) {
        n.unlocked = true;
        pthread_mutex_unlock(gPartMutex);
    }
    gNotices.push_back(n);
    return uTrue;
}

} // namespace

// Every write is reported after the part lock was given back.
TEST_F(SysPara, NoticesAfterTheUnlock)
{
    std::unique_ptr<HeapTbl<R_CSCF_SYSTEM_INFOShmUId>> h(sysInfoTbl({4}));
    auto& t = *h->tbl;
    ASSERT_EQ(t.mChgNtfyUser(4u, recordNotice, nullptr, nullptr), uTrue);
    // Cluster id 4 is the only cluster of this table and so sits at part index 0; the calls take
    // the id, mShmVC takes the index.
    gPartMutex = &t.mShmVC[0]->mHead->mMutex.mMutex;
    gNotices.clear();
    R_CSCF_SYSTEM_INFO r = sysInfo(29, "yes");
    ASSERT_NE(t.mSet(4, 29, &r), nullptr);
    ASSERT_EQ(t.mModify(4, 29, &r), uTrue);
    ASSERT_EQ(t.mReset(4, 29), uTrue);
    // Puts a row back, so that the clean that follows has something to remove.
    ASSERT_NE(t.mSet(4, 3, &r), nullptr);
    ASSERT_EQ(t.mClean(4), uTrue);
    ASSERT_NE(t.mSet(4, 8, &r), nullptr);
    ASSERT_EQ(t.mSync(4, 8), uTrue);
    // Expected reports in call order. A clean covers the whole part and carries 0xFFFFFFFF in
    // place of a row, and a sync of one row is reported as an update.
    struct Want {
        GenShmOp op;
        xui32    idx;
    } want[] = {{genShmOp_Set, 29},   {genShmOp_Update, 29}, {genShmOp_Reset, 29},
                {genShmOp_Set, 3},    {genShmOp_Clean, 0xFFFFFFFF}, {genShmOp_Set, 8},
                {genShmOp_Update, 8}};
    // Fatal on a mismatch, because the loop below indexes seven elements.
    ASSERT_EQ(gNotices.size(), 7u);
    for (size_t i = 0; i < 7; i++) {
        EXPECT_EQ(gNotices[i].info.mTblId, 0x31E01u) << i;
        EXPECT_EQ(gNotices[i].info.mClustId, 4u) << i;
        EXPECT_EQ(gNotices[i].info.mOp, want[i].op) << i;
        EXPECT_EQ(gNotices[i].info.mIndex, want[i].idx) << i;
        EXPECT_TRUE(gNotices[i].unlocked) << i;
    }
    // The mutex lies in the table's heap memory, which is freed at the end of the test, so the
    // global must not keep pointing to it.
    gPartMutex = nullptr;
}

// As the call model opens the segment, a write succeeds and the replication
// client refuses the notice for want of an entity.
TEST_F(SysPara, WritesAsOpenedReachTheReplicationClient)
{
    Log  log;
    Node node(0x5C0D0200);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(creator.start(nullptr));
    ASSERT_TRUE(creator.up());
    ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
    R_CSCF_SYSTEM_INFO r = sysInfo(2, "ioi");
    ASSERT_NE(gSysParaShm->mR_SYSTEM_INFOUId->mSet(1, 2, &r), nullptr);
    EXPECT_TRUE(log.has("<gssAppSync> : pEntity is null")) << log.text();
    R_CSCF_SYSTEM_INFO* got = nullptr;
    // The refused notice does not undo the write: the row is still found.
    EXPECT_EQ(gSysParaShm->mR_SYSTEM_INFOUId->mFind(1, 2, &got), uTrue);
}

// The attacher waits on the mark, then opens every table.
TEST_F(SysPara, AttacherWaitsForTheCreator)
{
    Log  log;
    Node node(0x5C0D0300);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(creator.start(nullptr));
    // The creator has reported in but has not yet been asked to set the completion mark, so the
    // attach below is sure to find the segment unfinished.
    ASSERT_EQ(creator.get(), 'r');
    // The hook is a lambda without captures and can reach the creator only through a static.
    static SegCreator* c;
    c = &creator;
    // Lets the creator go on during the attacher's second wait, which fixes the number of waits at
    // two whatever the timing of the processes.
    Sleeps::onHandler() = [](int n) {
        if (n == 2)
            c->ask('c');
    };
    ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
    // Two waits through one site: the first is written, the second counted.
    EXPECT_TRUE(log.has("<T_GenShm::AttachShm> wait init Complete(0)")) << log.text();
    EXPECT_FALSE(log.has("wait init Complete(1)"));
    EXPECT_FALSE(log.has("wait init Complete(2)"));
    uLogTallyFlush();
    EXPECT_TRUE(log.has("and 1 more like this in")) << log.text();
    T_SysParaShm* s = gSysParaShm;
    for (void* t : {(void*)s->mR_SYSTEM_INFOUId, (void*)s->mR_TIMER_INFOUId, (void*)s->mR_AUTH_DATAUId,
                    (void*)s->mR_LD_INFOUId, (void*)s->mR_OVLD_CONFUId, (void*)s->mR_NUM_PLANUId,
                    (void*)s->mR_HOME_DOMAINHash, (void*)s->mR_DIA_PEERHash})
        EXPECT_NE(t, nullptr);
    EXPECT_NE(s->mR_DIA_PEERHash->mShmVC[0], nullptr);
    // The tables were complete by the time the mark appeared, so none of them needed a wait of its
    // own.
    EXPECT_EQ(Sleeps::table(), 0);
}

// A table the creator never completed: the call still succeeds, names the
// table once, and the table answers as one without parts.
TEST_F(SysPara, IncompleteTableIsNamedAndKeptApart)
{
    Log  log;
    Node node(0x5C0D0400);
    ASSERT_TRUE(node.ok());
    // Takes the flag back in the creator's process after the table was built, so the attacher sees
    // a finished segment with one unfinished table, 0x31E03.
    ASSERT_TRUE(creator.start([](T_SysParaShm* s) { s->mR_AUTH_DATAUId->mHead->mIsComplete = uFalse; }));
    ASSERT_TRUE(creator.up());
    log.clear();
    ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
    EXPECT_EQ(log.count("open fail"), 1u);
    EXPECT_TRUE(log.has("<ccInitSysParaShm> tbl(0x31e03) open fail. err(<mChkInitCompleted> mInit is NOT Completed)"))
        << log.text();
    // Only the unfinished table uses up its retries; the other seven add no wait.
    EXPECT_EQ(Sleeps::table(), (int)CC_GEN_SHM_MAX_RETRY);
    T_SysParaShm* s = gSysParaShm;
    ASSERT_NE(s->mR_AUTH_DATAUId, nullptr);
    R_CSCF_AUTH_DATA a;
    memset(&a, 0, sizeof(a));
    R_CSCF_AUTH_DATA* ap = nullptr;
    // The table object exists but has no part, so the write, the find and the clean all fail at
    // the cluster lookup and never reach a row.
    EXPECT_EQ(s->mR_AUTH_DATAUId->mSet(1, 1, &a), nullptr);
    EXPECT_STREQ(errorData.string, "mSet> mGetVClusterIdx(1) fail.");
    EXPECT_EQ(s->mR_AUTH_DATAUId->mFind(1, 1, &ap), uFalse);
    EXPECT_STREQ(errorData.string, "mFind> mGetVClusterIdx(1) fail.");
    EXPECT_EQ(s->mR_AUTH_DATAUId->mClean(1), uFalse);
    R_CSCF_SYSTEM_INFO r = sysInfo(1, "example.net");
    EXPECT_NE(s->mR_SYSTEM_INFOUId->mSet(1, 1, &r), nullptr);
}

TEST_F(SysPara, WaitWithRetryLimitZeroLooksOnce)
{
    // The memory is zeroed and mInit never runs on it, so the completion flag stays unset for both
    // waits.
    std::vector<xui64>       mem(R_CSCF_SYSTEM_INFOShmUId::mGetRequiredSize(1, 50) / 8 + 1);
    R_CSCF_SYSTEM_INFOShmUId t(mem.data(), 0, R_CSCF_SYSTEM_INFOShmUId::mGetRequiredSize(1, 50));
    t.sWaitComplete(0x31E01, 0);
    EXPECT_EQ(Sleeps::table(), 0);
    // The limit is the number of sleeps: 0 added none, 3 adds three.
    t.sWaitComplete(0x31E01, 3);
    EXPECT_EQ(Sleeps::table(), 3);
    EXPECT_STREQ(errorData.string, "<mChkInitCompleted> mInit is NOT Completed");
}

TEST_F(SysPara, NoSegmentNoTable)
{
    Node node(0x5C0D0500);
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_EQ(Sleeps::handler(), (int)CC_GEN_SHM_MAX_RETRY);
    // The global object is created even though the attach failed, so callers have to check the
    // table pointers too, not just gSysParaShm.
    ASSERT_NE(gSysParaShm, nullptr);
    EXPECT_EQ(gSysParaShm->mR_SYSTEM_INFOUId, nullptr);
    EXPECT_EQ(gSysParaShm->mR_DIA_PEERHash, nullptr);
    EXPECT_EQ(gSysParaShm->tblShm[0].objPtr, nullptr);
}

// A creator with more local clusters than a table holds.
TEST_F(SysPara, CreatorWithElevenClusters)
{
    std::map<std::string, std::string> v;
    std::string                        cl, sv;
    // Builds eleven clusters with one server each. For i = 2 the lists grow by " c2" and " s2",
    // with C_c2 = "2 ACT 1 2" and S_s2 = "2 1 1 20".
    for (int i = 1; i <= 11; i++) {
        std::string c = "c" + std::to_string(i), s = "s" + std::to_string(i);
        cl += (i > 1 ? " " : "") + c;
        sv += (i > 1 ? " " : "") + s;
        v["C_" + c] = std::to_string(i) + " ACT 1 " + std::to_string(i);
        v["S_" + s] = std::to_string(i) + " 1 1 20";
    }
    v["X_CLUST_L"] = cl;
    v["X_SERVER_L"] = sv;
    Log  log;
    Node node(0x5C0D0600, v);
    ASSERT_TRUE(node.ok());
    // Creating the segment only adds up sizes and accepts eleven clusters; the limit shows when
    // the tables are initialised in ccOpenSysParaShm.
    ASSERT_EQ(ccAttachSysParaShm(nullptr, uTrue), uTrue);
    EXPECT_EQ(gSysParaShm->mClustCnt, 11u);
    ccOpenSysParaShm();
    // Indexes run from 0 to 9, so the eleventh cluster, with index 10, is the one refused.
    EXPECT_TRUE(log.has("<ccInitSysParaShm> tbl(0x31e01) open fail. err(<GenTableInfo::mSetVClusterInfo> idx(10) is "
                        "exceed(MAX_VCLUSTER_PER_TBL(10)).)"))
        << log.text();
    EXPECT_EQ(gSysParaShm->mR_SYSTEM_INFOUId->mHead->mIsComplete, uFalse);
    // One failing table does not end the loop: the creator still goes on to all eight.
    EXPECT_EQ(log.count("shmPtr("), 8u); // the creator's line before each table
}

// Without a "GCDH" block both sides use block id 0.
TEST_F(SysPara, UnknownGcdhGivesBlockZero)
{
    Log  log;
    Node node(0x5C0D0700, {}, false);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(creator.start(nullptr));
    ASSERT_TRUE(creator.up());
    ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
    // The block id sits above the lower 16 bits of the table id: 0x31E01 in the other tests
    // becomes 0x1E01 with block 0.
    EXPECT_EQ(gSysParaShm->tblShm[0].TbId, 0x1E01u);
    EXPECT_EQ(gSysParaShm->tblShm[7].TbId, 0x1E06u);
    EXPECT_FALSE(log.has("open fail"));
    EXPECT_NE(gSysParaShm->mR_DIA_PEERHash->mShmVC[0], nullptr);
}

namespace {
// Reports success with a count of zero. The array is static, so the pointer handed out stays valid
// after the return.
HaRtn noClusters(xHostID, const xc8*, HaVClust** vcList, xui32* vcNum)
{
    static HaVClust none[1];
    *vcList = none;
    *vcNum = 0;
    return haRtn_SUCCESS;
}
} // namespace

// An attacher that sees no local cluster sizes the segment differently.
TEST_F(SysPara, AttacherWithoutClusterFailsOnSize)
{
    Log  log;
    Node node(0x5C0D0800);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(creator.start(nullptr));
    ASSERT_TRUE(creator.up());
    // Swapped only once the creator is up, so the creator sized its segment with the real cluster
    // and just this process sees none.
    T_GenShm::sVClustByHostBlk = noClusters;
    EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_EQ(gSysParaShm->mClustCnt, 0u);
    // Without clusters only the eight table heads of 264 bytes remain, 2112 bytes against the
    // 138792 the creator laid out.
    EXPECT_EQ(gSysParaShm->sizeall, 8u * 264u);
    EXPECT_TRUE(log.has("<AttachShm> : Shm.Open fail."));
    EXPECT_EQ(gSysParaShm->mR_SYSTEM_INFOUId, nullptr);
}

// An attach refuses a head another process left with too many parts.
TEST_F(SysPara, AttachRefusesTooManyParts)
{
    std::unique_ptr<HeapTbl<R_CSCF_SYSTEM_INFOShmUId>> h(sysInfoTbl({1}));
    // A second table object over the same memory plays the attaching process; it relies on what
    // the shared head says.
    R_CSCF_SYSTEM_INFOShmUId other(h->mem.data(), 0, h->size);
    // One above the ten parts a table can hold. Following this count would read part entries
    // beyond the array in the head.
    h->tbl->mHead->mVClusterCnt = 11;
    EXPECT_EQ(other.mChgNtfyUser(0x31E01, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr), uFalse);
    h->tbl->mHead->mVClusterCnt = 1;
    // A shifted offset no longer leads to a valid part, so the attach fails for that cluster and
    // names it.
    h->tbl->mHead->mVClusterInfo[0].mOffset += 8;
    EXPECT_EQ(other.mChgNtfyUser(0x31E01, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr), uFalse);
    EXPECT_STREQ(errorData.string, "<mChgNtfyUser> UId[vc=1] fail.\n");
    h->tbl->mHead->mVClusterInfo[0].mOffset -= 8;
    // With the head restored the same object attaches, so the two refusals left nothing behind
    // that blocks a later try.
    EXPECT_EQ(other.mChgNtfyUser(0x31E01, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr), uTrue);
}

TEST_F(SysPara, RebuildRecountsMarkedParts)
{
    Node node(0x5C0D0900);
    ASSERT_TRUE(node.ok());
    ASSERT_EQ(ccAttachSysParaShm(nullptr, uTrue), uTrue);
    ccOpenSysParaShm();
    T_SysParaShm* s = gSysParaShm;
    R_CSCF_SYSTEM_INFO r = sysInfo(4, "x");
    ASSERT_NE(s->mR_SYSTEM_INFOUId->mSet(1, 4, &r), nullptr);
    // Cleared first, so that the message checked next can only come from the rebuild.
    errorData.string[0] = '\0';
    // Cluster 7 is not configured on this node: the lookup fails, and the count of cluster 1 stays
    // as it was.
    s->mRebuild(7);
    EXPECT_STREQ(errorData.string, "mRebuild> mGetVClusterIdx(7) fail.");
    EXPECT_EQ(s->mR_SYSTEM_INFOUId->mGetHoldEleNum(1), 1u);

    // Rows written raw, as from the mate.
    R_CSCF_SYSTEM_INFOShmUId_2_* p = s->mR_SYSTEM_INFOUId->mShmVC[0];
    for (xui32 i : {11u, 30u}) {
        R_CSCF_SYSTEM_INFOShmUId_2_Ele* e = nullptr;
        ASSERT_EQ(p->mFindEle(i, &e), uTrue);
        // Sets only the row's own flag; the hold count in the part head still knows just row 4.
        e->mIsUsed = uTrue;
    }
    s->mRebuild(1);
    EXPECT_EQ(p->mHead->mHoldNum, 1u); // not marked: untouched
    p->mHead->mNeedRebuild = uTrue;
    s->mRebuild(1);
    // Rows 4, 11 and 30 are counted. The allocation position moves to the highest used row, and
    // the mark is cleared so that the next call leaves the part alone again.
    EXPECT_EQ(p->mHead->mHoldNum, 3u);
    EXPECT_EQ(p->mHead->mLastEle, 30u);
    EXPECT_EQ(p->mHead->mNeedRebuild, uFalse);
}
