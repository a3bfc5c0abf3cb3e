// The registration segment: sizes and layout, creator and attachers across
// processes, the attacher's waits, the refused cluster count, the pool and
// index behaviour the registrar relies on, what reaches the replication
// client, the lock after an attacher left, and the data manager.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "UTestSupport.h"

namespace {

// SetUp and TearDown remove whatever segment has this key, so nothing else on the host may use it,
// and two runs of these tests at the same time would disturb each other.
constexpr key_t kKey = 0x5E6A0001;
// Must not be -1: with that value an attacher skips the id comparison and the pool reports nothing
// to the replication client.
constexpr xi32  kTblId = 0x21FF0031;

// Leaves the fields it does not set at zero, so mCreateShm is off unless a test turns it on. At
// most two cluster ids are copied, though mClustNum takes the full size.
SipCapaInfo capa(xui32 n, std::vector<xui32> clusts, void* gss = nullptr, xi32 tblId = kTblId)
{
    SipCapaInfo c{};
    c.mMaxBindNum = n;
    c.mRegShmKey = kKey;
    c.mRegTableId[0] = tblId;
    c.mClustNum = (xui32)clusts.size();
    for (size_t i = 0; i < clusts.size() && i < 2; i++)
        c.mClustIDs[i] = clusts[i];
    c.mGssHandler = gss;
    return c;
}

// Works out the expected bucket count independently of the code under test. For 1000 bindings,
// 1000 / 2 + 1 = 501 leads to 503, and 1000 / 4 + 1 = 251 is prime already. For 0 bindings the
// input is 1 and the result 2.
xui32 primeNotBelow(xui32 v)
{
    if (v < 2)
        return 2;
    for (;; v++) {
        bool prime = true;
        for (xui32 d = 2; d * d <= v && prime; d++)
            prime = v % d != 0;
        if (prime)
            return v;
    }
}

int  gSleeps = 0;
// Stands in for the sleep between two polls of an attacher, so the tests can count the waits
// without spending the time.
void countSleep() { gSleeps++; }

// One byte each way between the test and a child it forked; a wait is
// bounded only so that a failure does not hang.
struct Pipe {
    // If pipe() fails, the -1 stays; poll ignores a negative descriptor, so get() then ends with
    // false at its time limit.
    int fd[2] = {-1, -1};
    Pipe() { (void)!pipe(fd); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void put(char c) { (void)!write(fd[1], &c, 1); }
    // After a fork both processes hold both ends, so the death of the other one does not show up
    // as end of file. The time limit is what ends the wait in that case.
    bool get(char* c, int ms = 60000)
    {
        pollfd p{fd[0], POLLIN, 0};
        return poll(&p, 1, ms) == 1 && read(fd[0], c, 1) == 1;
    }
};

// A child killed by a signal gives 100 plus the signal number, for example 111 for signal 11,
// which cannot be mistaken for the small exit codes the children use.
int exitStatus(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// The replication seams, recording; restored on destruction.
struct Repl {
    struct Change {
        xui32    tbl, clust;
        GenShmOp op;
        xui32    idx;
    };
    // Static, because the seams are plain functions that are not handed a Repl object.
    static inline std::vector<Change> sSeen;
    static inline int                 sAddCalls = 0;
    static inline key_t               sAddKey = 0;
    static inline xsize_t             sAddSize = 0;
    // No real offset is negative, so the 0 a test expects must have come from a call.
    static inline xptrdiff_t          sAddOff = -1;

    static Boolean addTbl(GssEntity*, key_t key, xsize_t size, xptrdiff_t off)
    {
        sAddCalls++;
        sAddKey = key;
        sAddSize = size;
        sAddOff = off;
        return uTrue;
    }
    static Boolean sync(void*, void* info)
    {
        const GenShmChgInfo* c = static_cast<const GenShmChgInfo*>(info);
        // Copies the fields out, as the change record belongs to the caller and is not kept.
        sSeen.push_back({c->mTblId, c->mClustId, c->mOp, c->mIndex});
        return uTrue;
    }
    Repl()
    {
        // Starting from empty counters lets a second Repl in the same test count just what happens
        // after it.
        sSeen.clear();
        sAddCalls = 0;
        sAddKey = 0;
        sAddSize = 0;
        sAddOff = -1;
        SipRegCtxMgr::sAddTbl = addTbl;
        SipRegCtxMgr::sSync = sync;
    }
    ~Repl()
    {
        SipRegCtxMgr::sAddTbl = mSavedAdd;
        SipRegCtxMgr::sSync = mSavedSync;
    }
    // Member initialisers run before the constructor body, so these hold what was installed
    // before. Repl objects can therefore be nested: the inner one puts back the outer one's
    // functions, the outer one the originals.
    SipRegCtxMgr::AddTblFn mSavedAdd = SipRegCtxMgr::sAddTbl;
    GenShmChgdNotifyFn     mSavedSync = SipRegCtxMgr::sSync;
};

// A non-null pointer that must not be dereferenced. It serves only while a Repl is installed,
// whose two functions ignore the pointers they are given.
GssEntity* fakeGss() { return reinterpret_cast<GssEntity*>(0x1000); }

// Gives each test a host without the segment and a sleep that merely counts. Most tests open a
// creator first and then attachers on the same key, either in this process or with the creator in
// a forked child, since creating and closing behave differently for the two roles.
class SipRegShm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A segment left by a run that was cut short would have its old size and contents, and the
        // creator tests would not start from nothing.
        utShmRemove(kKey);
        gSleeps = 0;
        UShmHandler::sSleep = countSleep;
    }
    void TearDown() override
    {
        UShmHandler::sSleep = mSavedSleep;
        utShmRemove(kKey);
    }
    // mOpen relies on what mInit stored, so it is not tried after a refused mInit.
    bool open(SipRegCtxMgr& m, const SipCapaInfo& c, Boolean master) { return m.mInit(&c) && m.mOpen(master); }

    // A creator in a process of its own: it opens the segment, says 'r' (or
    // 'f' when the open failed) and keeps it until told, then leaves without
    // closing, as a process that ends does.
    pid_t creator(const SipCapaInfo& c, Pipe& up, Pipe& down)
    {
        // The parent returns at once and must read 'r' from the pipe before it attaches. A failed
        // fork comes back as -1, so callers check the pid first.
        pid_t pid = fork();
        if (pid != 0)
            return pid;
        // Allocated and not deleted, so no destructor closes the handle and the segment outlives
        // this process.
        SipRegCtxMgr* m = new SipRegCtxMgr();
        up.put(open(*m, c, uTrue) ? 'r' : 'f');
        char x;
        down.get(&x);
        // _exit also keeps the child from returning into the test and running it a second time.
        _exit(0);
    }
    UShmHandler::SleepFn mSavedSleep = UShmHandler::sSleep;
};

// For 1000 bindings in one cluster the formulas give 5888432, 700624 and 349840 bytes, 6938896
// together, and 32 more make the 6938928 of the table. Checking literal sizes beside the formulas
// catches a change that would shift both in the same way.
TEST_F(SipRegShm, SegmentHoldsThePoolAndBothIndexesOfEveryCluster)
{
    struct Case {
        xui32              n;
        std::vector<xui32> clusts;
        xui32              pA, pP;
        xsize_t            seg; // 0: from the formula only
    } cases[] = {
        {1000, {1}, 503, 251, 6938928}, {0, {1}, 2, 2, 6928}, {16, {1, 2}, 11, 5, 234856},
        {10, {4}, 7, 3, 0},             {1, {4}, 2, 2, 0},     {0, {}, 2, 2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << k.n << " clusters=" << k.clusts.size());
        xui64 c = k.clusts.size();
        EXPECT_EQ(primeNotBelow(k.n / 2 + 1), k.pA);
        EXPECT_EQ(primeNotBelow(k.n / 4 + 1), k.pP);
        // A table has a fixed head of 264 bytes, then for each cluster a part head of 168 or 184
        // bytes and its rows: 5888 bytes for each binding in the pool, 1392 for each bucket in an
        // index. With no clusters, 264 bytes per table remain.
        xui64 s0 = 264 + c * (168 + 5888ull * k.n), s1 = 264 + c * (184 + 1392ull * k.pA),
              s2 = 264 + c * (184 + 1392ull * k.pP);
        SipRegCtxMgr m;
        ASSERT_TRUE(open(m, capa(k.n, k.clusts), uTrue));
        EXPECT_TRUE(m.mShm.mIsCreated);
        EXPECT_EQ(m.mShmSize[0], s0);
        EXPECT_EQ(m.mShmSize[1], s1);
        EXPECT_EQ(m.mShmSize[2], s2);
        EXPECT_EQ(m.mShmOffset[0], 0);
        // The tables lie back to back in the order pool, AOR index, PRID index, so each offset is
        // the sum of the sizes before it.
        EXPECT_EQ(m.mShmOffset[1], (xi64)s0);
        EXPECT_EQ(m.mShmOffset[2], (xi64)(s0 + s1));
        EXPECT_EQ(m.mTableSize, s0 + s1 + s2);
        // The segment is 32 bytes longer than the three tables, and those bytes are not part of
        // mTableSize.
        EXPECT_EQ(utShmSize(kKey), s0 + s1 + s2 + 32);
        if (k.seg != 0) {
            EXPECT_EQ(utShmSize(kKey), k.seg);
        }
        for (xui32 id : k.clusts) {
            auto* a = m.mAorShmHash->sPart(id, "test");
            auto* p = m.mPridShmHash->sPart(id, "test");
            ASSERT_TRUE(a && p);
            EXPECT_EQ(a->mHead->mMaxBucketNum, k.pA);
            // Four entries per bucket: 503 buckets hold 2012 entries.
            EXPECT_EQ(a->mHead->mMaxEleNum, 4 * k.pA);
            EXPECT_EQ(p->mHead->mMaxBucketNum, k.pP);
            EXPECT_EQ(p->mHead->mKeyLen, 128u);
            EXPECT_EQ(p->mHead->mMethodChoice, (xui32)genKeyMethodChoiceDefOver16Byte);
            auto* u = m.mBindShmUId->sPart(id, "test");
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->mHead->mMinEleIndex, 1);
            // For n = 0 the range is 1 to 0, a pool without slots that still opens.
            EXPECT_EQ(u->mHead->mMaxEleIndex, (xi32)k.n);
            EXPECT_EQ(u->mHead->mTblId, (xui32)kTblId);
        }
        // Closed explicitly, because the size is checked while m still exists.
        m.mTerm();
        EXPECT_EQ(utShmSize(kKey), 0u) << "the creator's close removes the segment";
    }
}

TEST_F(SipRegShm, AnotherBindingCountFailsAtTheSegmentSizeCheck)
{
    SipRegCtxMgr creator;
    ASSERT_TRUE(open(creator, capa(16, {1}), uTrue));
    ULogCapture  log("regshm", ULogCapture::kAllLevels);
    SipRegCtxMgr other;
    // 17 bindings give the same 11 and 5 buckets as 16, so the two layouts differ by a single pool
    // row of 5888 bytes, and that is enough to be refused.
    EXPECT_FALSE(open(other, capa(17, {1}), uFalse));
    EXPECT_TRUE(log.has("<SipRegCtxMgr::mOpen> shm open fail.")) << log.text();
    EXPECT_EQ(other.mBindShmUId, nullptr);
    EXPECT_EQ(other.mShm.mShmHead, nullptr);
    EXPECT_EQ(utShmSize(kKey), creator.mTableSize + 32) << "the creator's segment stays";
}

// Another process created the segment: an attacher whose table id is the
// creator's, or -1, joins all three tables; another id waits ten sleeps and
// gives up with the handle closed.
TEST_F(SipRegShm, AttacherJoinsOnlyTheCreatorsTableId)
{
    Pipe  up, down;
    pid_t pid = creator(capa(16, {1, 2}), up, down);
    ASSERT_GT(pid, 0);
    char r = 0;
    ASSERT_TRUE(up.get(&r));
    // The creator answers after its open has returned, so all three tables are complete from here
    // on and a matching attacher has no reason to wait.
    ASSERT_EQ(r, 'r');
    struct Case {
        xi32 tblId;
        bool joins;
    } cases[] = {{kTblId, true}, {-1, true}, {kTblId + 1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tblId);
        gSleeps = 0;
        ULogCapture  log("regshm", LOG_MAJ);
        SipRegCtxMgr m;
        ASSERT_EQ((bool)open(m, capa(16, {1, 2}, nullptr, k.tblId), uFalse), k.joins) << log.text();
        EXPECT_FALSE(m.mShm.mIsCreated);
        if (k.joins) {
            EXPECT_EQ(gSleeps, 0);
            ASSERT_TRUE(m.mBindShmUId && m.mAorShmHash && m.mPridShmHash);
            for (xui32 id : {1u, 2u}) {
                EXPECT_NE(m.mBindShmUId->sPart(id, "t"), nullptr);
                EXPECT_NE(m.mAorShmHash->sPart(id, "t"), nullptr);
                EXPECT_NE(m.mPridShmHash->sPart(id, "t"), nullptr);
            }
            EXPECT_TRUE(log.has("<SipRegCtxMgr::mOpenPridShmHash> OK!"));
            // Detaches and leaves the segment for the next case.
            m.mTerm();
            continue;
        }
        // Ten polls are the limit. A wrong table id is polled for like an unfinished table,
        // although the message then names both ids.
        EXPECT_EQ(gSleeps, 10);
        char want[160];
        snprintf(want, sizeof(want),
                 "<SipRegCtxMgr::mOpenBindShmUId> polling timeout. err(<mChkInitCompleted> Inputed tblId(%d) is "
                 "invalid.(MyID:%d))",
                 kTblId + 1, kTblId);
        EXPECT_TRUE(log.has(want)) << log.text();
        EXPECT_EQ(m.mShm.mShmHead, nullptr) << "the handle is closed";
        EXPECT_EQ(m.mBindShmUId, nullptr);
    }
    down.put('q');
    EXPECT_EQ(exitStatus(pid), 0);
    // The creator has ended without closing, so the segment is still there although no process of
    // the test uses it; TearDown removes it.
    EXPECT_GT(utShmSize(kKey), 0u) << "an attacher never removes the segment";
}

// A creator that stopped after laying out some of the tables: the attacher
// waits on the first table that is not complete, and closes its handle.
TEST_F(SipRegShm, AttacherGivesUpOnTheFirstTableNeverCompleted)
{
    // Indexed by the number of finished tables: with none the pool is waited for, with one the AOR
    // index, with two the PRID index.
    const char* lines[] = {
        "<SipRegCtxMgr::mOpenBindShmUId> polling timeout. err(<mChkInitCompleted> mInit is NOT Completed)",
        "<SipRegCtxMgr::mOpenAorShmHash> polling timeout. err(<mChkInitCompleted> mInit is NOT Completed)",
        "<SipRegCtxMgr::mOpenPridShmHash> polling timeout. err(<mChkInitCompleted> mInit is NOT Completed)",
    };
    for (int laid = 0; laid < 3; laid++) {
        SCOPED_TRACE(laid);
        xsize_t sizes[3];
        // One cluster with 8 bindings, the same as capa(8, {1}) below; with other numbers the
        // attacher would stop at the size check before it polls.
        SipRegCtxMgr::sTableSizes(1, 8, sizes);
        UShmHandler h;
        ASSERT_TRUE(h.mOpen(kKey, sizes[0] + sizes[1] + sizes[2], uTrue));
        xui32       ids[] = {1};
        // Constructing the handles lays out nothing; a table counts as complete after its mInit,
        // which is why the loop can stop at any of them.
        BindShmUId  pool(h.mShmPtr, 0, sizes[0]);
        AorShmHash  aor(h.mShmPtr + sizes[0], 0, sizes[1]);
        if (laid > 0) {
            ASSERT_TRUE(pool.mInit(sizes[0], 1, 8, nullptr, nullptr, nullptr, kTblId, 1, ids, nullptr, uTrue));
        }
        if (laid > 1) {
            // 5 buckets with 4 entries are what 8 bindings lead to: 8 / 2 + 1 = 5, which is prime.
            ASSERT_TRUE(aor.mInit(sizes[1], 128, genKeyMethodChoiceDefOver16Byte, 5, 4, nullptr, nullptr, nullptr,
                                  -1, 1, ids, nullptr, uTrue));
        }
        SipCapaInfo c = capa(8, {1});
        gSleeps = 0;
        ULogCapture  log("regshm", LOG_MAJ);
        SipRegCtxMgr m;
        EXPECT_FALSE(open(m, c, uFalse));
        // Finished tables are passed without a sleep, so the total is ten whichever table is
        // missing.
        EXPECT_EQ(gSleeps, 10);
        EXPECT_TRUE(log.has(lines[laid])) << log.text();
        EXPECT_EQ(m.mShm.mShmHead, nullptr);
        EXPECT_TRUE(m.mBindShmUId == nullptr && m.mAorShmHash == nullptr && m.mPridShmHash == nullptr);
    }
}

TEST_F(SipRegShm, MoreClustersThanTheCapacitiesHoldAreRefused)
{
    ULogCapture  log("regshm", ULogCapture::kAllLevels);
    SipRegCtxMgr m;
    SipCapaInfo  c = capa(16, {1, 2});
    // Set by hand, because the capacities have room for two ids; the count alone must lead to the
    // refusal.
    c.mClustNum = 3;
    EXPECT_FALSE(m.mInit(&c));
    EXPECT_EQ(log.count("clustNum(3)"), 1) << log.text();
    // The check comes before anything is stored, so the manager is left as it was constructed.
    EXPECT_EQ(m.mClustIds, nullptr);
    EXPECT_EQ(m.mClustCnt, 0u);
    EXPECT_FALSE(m.mInit(nullptr));
    EXPECT_TRUE(log.has("pCapaInfo is NULL"));
    EXPECT_EQ(utShmSize(kKey), 0u) << "nothing opened";
}

// Slot ids run from 1 to n; a take searches from the row after the last one
// taken and wraps only past n.
TEST_F(SipRegShm, PoolSlotsAndTheirSearch)
{
    constexpr xui32 n = 5, vc = 3;
    SipRegCtxMgr    m;
    ASSERT_TRUE(open(m, capa(n, {vc}), uTrue));
    BindShmUId*   pool = m.mBindShmUId;
    SipRegBindCtx rec{};
    SipRegBindCtx* got = nullptr;
    // Takes the first value on either side of 1 to n. mISet reports the row index, one less than
    // the id, so 0 shows as -1 and 6 as 5; mReset and mFind report the id as passed.
    struct Bad {
        xi32        uid;
        const char* iset;
        const char* reset;
        const char* find;
    } bad[] = {{0, "Out of Range uid(-1)", "Out of Range uid(0)", "Out of Range uid(0)/(1,5)"},
               {(xi32)n + 1, "Out of Range uid(5)", "Out of Range uid(6)", "Out of Range uid(6)/(1,5)"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.uid);
        EXPECT_FALSE(pool->mISet(vc, b.uid, &rec));
        // errorData keeps the text of the latest error, so it is read right after the call it
        // belongs to.
        EXPECT_STREQ(errorData.string, b.iset);
        EXPECT_FALSE(pool->mReset(vc, b.uid));
        EXPECT_STREQ(errorData.string, b.reset);
        EXPECT_FALSE(pool->mFind(vc, b.uid, &got));
        EXPECT_STREQ(errorData.string, b.find);
    }
    // The first and the last id are both usable, and every set is undone, so the takes below start
    // from an empty pool.
    for (xi32 uid : {1, (xi32)n}) {
        EXPECT_TRUE(pool->mISet(vc, uid, &rec));
        EXPECT_TRUE(pool->mFind(vc, uid, &got));
        EXPECT_TRUE(pool->mReset(vc, uid));
    }
    EXPECT_EQ(pool->mGetHoldEleNum(vc), 0u);

    std::vector<xi32> taken;
    auto              take = [&] {
        xi32 uid = 0;
        // -1 stands for a full pool and cannot clash with a slot, as ids start at 1.
        return pool->mPreSet(vc, &uid, &got) ? uid : -1;
    };
    for (int i = 0; i < 3; i++)
        taken.push_back(take());
    EXPECT_EQ(taken, (std::vector<xi32>{1, 2, 3}));
    // Slot 2 is now free while the last take was 3. The search goes on with 4 and 5 and comes back
    // to 2 after passing the end, so a freed slot is not handed out at once.
    ASSERT_TRUE(pool->mReset(vc, 2));
    EXPECT_FALSE(pool->mFind(vc, 2, &got));
    EXPECT_STREQ(errorData.string, "ele(2) is Not Used");
    EXPECT_EQ(take(), 4) << "the search goes on after the last take";
    EXPECT_EQ(take(), 5);
    EXPECT_EQ(take(), 2) << "and wraps to the lowest free slot past n";
    EXPECT_EQ(pool->mGetHoldEleNum(vc), n);
    // A refused take must leave the count of used slots unchanged, which the second count below
    // confirms.
    EXPECT_EQ(take(), -1);
    EXPECT_STREQ(errorData.string, "Max Hold Num Over (5)/(5)");
    EXPECT_EQ(pool->mGetHoldEleNum(vc), n);
    EXPECT_FALSE(pool->mISet(vc, 3, &rec));
    EXPECT_STREQ(errorData.string, "Already Used uid(3)");
    // Only cluster 3 is configured, so the call fails at finding the cluster's part, before a slot
    // is looked for.
    EXPECT_FALSE(pool->mPreSet(vc + 1, nullptr, &got));
    EXPECT_STREQ(errorData.string, "mPreSet> mGetVClusterIdx(4) fail.");
}

// Index capacity is four entries per bucket; keys are bytes of a length.
TEST_F(SipRegShm, IndexesHoldTheirEntryCountAndKeysUpTo128Bytes)
{
    SipRegCtxMgr m;
    ASSERT_TRUE(open(m, capa(1000, {1}), uTrue));
    // Inserts different keys until the index refuses one, so n ends as the number stored. The
    // error text is compared before another call can replace it.
    auto fill = [](auto* tbl, xui32 want, auto value) {
        xui32 n = 0;
        for (;; n++) {
            char key[32];
            int  len = snprintf(key, sizeof(key), "sip:user%u@example.com", n);
            if (tbl->mInsert(1, key, (xui32)len, &value) == nullptr)
                break;
        }
        EXPECT_EQ(n, want);
        char text[64];
        snprintf(text, sizeof(text), "No emptry room (%u)/(%u)", want, want);
        EXPECT_STREQ(errorData.string, text);
        EXPECT_EQ(tbl->mGetHoldEleNum(1), want);
    };
    // 503 buckets with four entries make 2012, and 251 make 1004.
    fill(m.mAorShmHash, 2012, SipRegAor2Bind{});
    fill(m.mPridShmHash, 1004, SipRegPrid2Bind{});

    // The creator's close removes the segment; the next manager has another size and could not
    // open the old one under the same key.
    m.mTerm();
    SipRegCtxMgr s;
    ASSERT_TRUE(open(s, capa(16, {1}), uTrue));
    std::string    k128(128, 'a');
    SipRegAor2Bind v{};
    v.mBindCnt = 1;
    EXPECT_NE(s.mAorShmHash->mInsert(1, k128.data(), 128, &v), nullptr);
    // 128 bytes is the longest key that fits; one more is refused and not cut, since a cut key
    // would equal the one just stored.
    EXPECT_EQ(s.mAorShmHash->mInsert(1, (k128 + "a").data(), 129, &v), nullptr);
    EXPECT_STREQ(errorData.string, "too long key len(129)/(128)");
    // The same bytes with another length are another key.
    v.mBindCnt = 2;
    // The counts 1 and 2 mark the two entries, so the lookups below show which one each length
    // finds.
    EXPECT_NE(s.mAorShmHash->mInsert(1, k128.data(), 127, &v), nullptr);
    SipRegAor2Bind* got = nullptr;
    ASSERT_TRUE(s.mAorShmHash->mLookup(1, k128.data(), 128, &got));
    EXPECT_EQ(got->mBindCnt, 1);
    ASSERT_TRUE(s.mAorShmHash->mLookup(1, k128.data(), 127, &got));
    EXPECT_EQ(got->mBindCnt, 2);
}

// The index walk may delete the entry it was just given; deleting every
// entry makes the next insert take entry 0 again.
TEST_F(SipRegShm, IndexWalkThatDeletesVisitsEveryEntryOnce)
{
    SipRegCtxMgr m;
    // 40 bindings give 40 / 4 + 1 = 11 buckets with 44 entries. The 30 keys fit, but some must
    // share a bucket, so the walk also deletes inside chains.
    ASSERT_TRUE(open(m, capa(40, {1}), uTrue));
    PridShmHash*          idx = m.mPridShmHash;
    std::set<std::string> stored;
    for (int i = 0; i < 30; i++) {
        char key[40];
        int  len = snprintf(key, sizeof(key), "user%d@ims.example.net", i * 7);
        SipRegPrid2Bind v{};
        // The value repeats its key, so the walk can check that key and value belong together.
        snprintf(v.mPrid, sizeof(v.mPrid), "%s", key);
        ASSERT_NE(idx->mInsert(1, key, (xui32)len, &v), nullptr) << errorData.string;
        stored.insert(std::string(key, (size_t)len));
    }
    // A multiset keeps repeats: comparing it as a set shows that no entry was missed, comparing
    // the sizes that none came twice.
    std::multiset<std::string> seen;
    ASSERT_TRUE(idx->mRewind(1, nullptr, 0));
    void*            key = nullptr;
    xui32            len = 0;
    SipRegPrid2Bind* v = nullptr;
    while (idx->mNext(1, &key, &len, &v)) {
        // mNext hands out a pointer and not a copy, so the key is saved before the entry is
        // deleted.
        seen.insert(std::string(static_cast<char*>(key), len));
        EXPECT_STREQ(v->mPrid, std::string(static_cast<char*>(key), len).c_str());
        ASSERT_TRUE(idx->mDelete(1, key, len)) << errorData.string;
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), stored);
    EXPECT_EQ(seen.size(), stored.size()) << "each entry once";
    EXPECT_EQ(idx->mGetHoldEleNum(1), 0u);
    // 99 lies outside the 44 entries, so the 0 below must have been written by the insert.
    xui32           entry = 99;
    SipRegPrid2Bind w{};
    ASSERT_NE(idx->mInsert(1, "again", 5, &w, nullptr, &entry), nullptr);
    EXPECT_EQ(entry, 0u);
}

// Only the pool reports, only with a client and a table id; it registers
// once with the whole user area, from the creator and from an attacher.
TEST_F(SipRegShm, PoolChangesReachTheReplicationClientIndexesNever)
{
    struct Case {
        GssEntity* gss;
        xi32       tblId;
        bool       repl;
    } cases[] = {{fakeGss(), kTblId, true}, {nullptr, kTblId, false}, {fakeGss(), -1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "gss=" << (k.gss != nullptr) << " tblId=" << k.tblId);
        // Declared before the manager and so destroyed after it: the recording functions stay
        // installed for the manager's whole life.
        Repl         r;
        SipRegCtxMgr m;
        ASSERT_TRUE(open(m, capa(4, {2}, k.gss, k.tblId), uTrue));
        EXPECT_EQ(Repl::sAddCalls, k.repl ? 1 : 0);
        if (k.repl) {
            EXPECT_EQ(Repl::sAddKey, kKey);
            // The registered area covers all three tables, although just the pool reports its
            // changes.
            EXPECT_EQ(Repl::sAddSize, m.mTableSize);
            EXPECT_EQ(Repl::sAddOff, 0);
        }
        xi32           uid = 0;
        SipRegBindCtx* rec = nullptr;
        SipRegBindCtx  copy{};
        ASSERT_TRUE(m.mBindShmUId->mPreSet(2, &uid, &rec));
        ASSERT_TRUE(m.mBindShmUId->mISet(2, 3, &copy));
        ASSERT_TRUE(m.mBindShmUId->mReset(2, uid));
        // Index changes are made too, so their absence from the record means something: of the six
        // changes in this block, three are expected.
        SipRegAor2Bind  a{};
        SipRegPrid2Bind p{};
        ASSERT_NE(m.mAorShmHash->mInsert(2, "sip:a@x", 7, &a), nullptr);
        ASSERT_NE(m.mPridShmHash->mInsert(2, "a@x", 3, &p), nullptr);
        ASSERT_TRUE(m.mAorShmHash->mDelete(2, "sip:a@x", 7));
        if (!k.repl) {
            EXPECT_TRUE(Repl::sSeen.empty());
            continue;
        }
        ASSERT_EQ(Repl::sSeen.size(), 3u);
        const GenShmOp ops[] = {genShmOp_Set, genShmOp_Set, genShmOp_Reset};
        // Reports carry the row index, one below the slot id: slot 3 is reported as 2.
        const xui32    idx[] = {(xui32)uid - 1, 2, (xui32)uid - 1};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(Repl::sSeen[i].tbl, (xui32)kTblId);
            EXPECT_EQ(Repl::sSeen[i].clust, 2u);
            EXPECT_EQ(Repl::sSeen[i].op, ops[i]);
            EXPECT_EQ(Repl::sSeen[i].idx, idx[i]);
        }
        // An attacher of the same table registers and reports alike.
        Repl         again;
        // The new Repl has cleared the record, so the counts below belong to the attacher alone.
        SipRegCtxMgr att;
        ASSERT_TRUE(open(att, capa(4, {2}, k.gss, k.tblId), uFalse));
        EXPECT_EQ(Repl::sAddCalls, 1);
        ASSERT_TRUE(att.mBindShmUId->mPreSet(2, &uid, &rec));
        ASSERT_EQ(Repl::sSeen.size(), 1u);
        EXPECT_EQ(Repl::sSeen[0].op, genShmOp_Set);
        att.mTerm();
    }
}

// The creator keeps writing under the part locks while an attacher comes
// and goes; the attacher's end leaves the locks to the creator.
TEST_F(SipRegShm, AttacherLeavingKeepsTheCreatorsLocks)
{
    constexpr xui32 n = 64, vc = 1;
    Pipe            up, down;
    pid_t           pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SipRegCtxMgr m;
        // Exit codes tell the parent where the child failed: 1 at the open, 2 while attachers came
        // and went, 3 after the last one had left.
        if (!open(m, capa(n, {vc}), uTrue))
            _exit(1);
        up.put('r');
        // One write round: a row taken and freed, a key inserted and deleted.
        xui32 rounds = 0;
        auto  round = [&]() -> bool {
            xi32           uid = 0;
            SipRegBindCtx* rec = nullptr;
            char           key[32];
            int            len = snprintf(key, sizeof(key), "sip:u%u@x", rounds++ % 50);
            SipRegAor2Bind v{};
            // Cleared so that the search for "Fail" sees this round alone. It also catches an
            // error that was noted while the calls themselves returned success.
            errorData.string[0] = '\0';
            // The counts must be exactly 1 and then 0, which holds because the attachers write to
            // the PRID index and leave the pool and the AOR index to this process.
            bool ok = m.mBindShmUId->mPreSet(vc, &uid, &rec) && m.mAorShmHash->mInsert(vc, key, (xui32)len, &v) &&
                      m.mBindShmUId->mGetHoldEleNum(vc) == 1 && m.mAorShmHash->mGetHoldEleNum(vc) == 1 &&
                      m.mBindShmUId->mReset(vc, uid) && m.mAorShmHash->mDelete(vc, key, (xui32)len) &&
                      m.mBindShmUId->mGetHoldEleNum(vc) == 0 && m.mAorShmHash->mGetHoldEleNum(vc) == 0;
            return ok && strstr(errorData.string, "Fail") == nullptr;
        };
        pollfd p{down.fd[0], POLLIN, 0};
        // A poll without waiting just looks for the parent's byte, so the child keeps writing the
        // whole time attachers are opening and closing.
        while (poll(&p, 1, 0) == 0)
            if (!round())
                _exit(2);
        // These rounds start after the parent has deleted its last attacher, so they show that the
        // locks still work then.
        for (int i = 0; i < 1000; i++)
            if (!round())
                _exit(3);
        _exit(0);
    }
    char r = 0;
    ASSERT_TRUE(up.get(&r));
    ASSERT_EQ(r, 'r');
    for (int i = 0; i < 3; i++) {
        // Each pass is a whole attacher life, from the open to the destructor after mTerm.
        SipRegCtxMgr* att = new SipRegCtxMgr();
        ASSERT_TRUE(open(*att, capa(n, {vc}), uFalse));
        // Its own write under the same lock as the creator's.
        SipRegPrid2Bind v{};
        char            key[16];
        int             len = snprintf(key, sizeof(key), "att%d", i);
        ASSERT_NE(att->mPridShmHash->mInsert(vc, key, (xui32)len, &v), nullptr) << errorData.string;
        att->mTerm();
        delete att;
    }
    down.put('g');
    EXPECT_EQ(exitStatus(pid), 0);
}

TEST_F(SipRegShm, DataManagerOpensAsCreatorOrAttacher)
{
    SipCapaInfo c = capa(16, {1, 2});
    // This flag makes the data manager open as creator; the child below leaves it off and joins.
    c.mCreateShm = uTrue;
    SipRegDataMgr dm;
    ASSERT_TRUE(dm.mInitialize(&c));
    ASSERT_NE(dm.mRegCtxMgr, nullptr);
    EXPECT_TRUE(dm.mRegCtxMgr->mShm.mIsCreated);
    EXPECT_EQ(utShmSize(kKey), 234856u);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SipCapaInfo a = capa(16, {1, 2});
        a.mInstID = 1;
        SipRegDataMgr other;
        if (!other.mInitialize(&a) || other.mRegCtxMgr->mShm.mIsCreated ||
            other.mRegCtxMgr->mBindShmUId->sPart(2, "t") == nullptr)
            _exit(1);
        other.mTerminate();
        // The child inherited a copy of dm, whose close would remove the creator's segment.
        // Leaving by _exit runs no destructor, and the exit code carries the result, since a
        // failed EXPECT in the child would not reach the parent.
        _exit(other.mRegCtxMgr == nullptr && utShmSize(kKey) == 234856u ? 0 : 2);
    }
    EXPECT_EQ(exitStatus(pid), 0);
    dm.mTerminate();
    EXPECT_EQ(dm.mRegCtxMgr, nullptr);
    EXPECT_EQ(utShmSize(kKey), 0u);

    ULogCapture log("regdm", ULogCapture::kAllLevels);
    EXPECT_FALSE(dm.mInitialize(nullptr));
    c.mClustNum = 3;
    EXPECT_FALSE(dm.mInitialize(&c));
    EXPECT_TRUE(log.has("FAIL mRegCtxMgr->mInit")) << log.text();
    // Building c anew also clears mCreateShm, so this is an attacher, and the segment went away
    // with mTerminate above.
    c = capa(16, {1});
    EXPECT_FALSE(dm.mInitialize(&c)) << "no creator and no segment";
    EXPECT_TRUE(log.has("FAIL mRegCtxMgr->mOpen(isShmMaster:false)")) << log.text();
}

TEST(SipRegEntityClust, OnlyConfiguredClustersAreServed)
{
    SipRegEntity e;
    e.mClustCnt = 2;
    e.mClustInfo[0].mId = 3;
    e.mClustInfo[1].mId = 7;
    ULogCapture log("regent", LOG_MIN);
    // The count decides which rows are read: with a count of 1, id 7 in the second row is unknown,
    // and with 0 nothing is known. A count of 200 is past the array, so the search has to stop at
    // the array's end while still finding 7.
    struct Case {
        xui8 cnt, id;
        bool known;
    } cases[] = {{2, 3, true}, {2, 7, true}, {2, 0, false}, {2, 9, false}, {1, 7, false}, {0, 3, false},
                 {200, 7, true}, {200, 200, false}};
    for (const Case& k : cases) {
        e.mClustCnt = k.cnt;
        uLogSiteRestart();
        EXPECT_EQ((bool)e.mCheckClustId(k.id), k.known) << (int)k.cnt << "/" << (int)k.id;
    }
    EXPECT_TRUE(log.has("unknown cluster ID(clustId:9)")) << log.text();
}

} // namespace
