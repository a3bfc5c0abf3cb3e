// The subscription segment: sizes and part heads, attachers of the
// creator's, any or another table id, a creator that never completes, the
// refused cluster count, what reaches the replication client, the set
// indexes' sizes and growth, the data manager and the served clusters.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "BASE/Util/ULogTally.h"
#include "UTestSupport.h"

namespace {

// Opens, attaches to and closes the subscription segment through its managers, checking sizes,
// part limits, set indexes and what is left behind after success or failure. A capacity record
// goes to mInit and mOpen then creates or joins the segment, so the order of these two matters.
// The tests use one key, so the fixture removes the segment before and after each test. Sleeping
// and replication go through static function pointers that are swapped for recording ones and put
// back. Two managers in one process play creator and attacher.
constexpr key_t kKey = 0x5E6B0001;
constexpr xi32  kTblId = 0x21FF0041;

SipCapaInfo capa(xui32 n, std::vector<xui32> clusts, void* gss = nullptr, xi32 tblId = kTblId)
{
    SipCapaInfo c{};
    c.mMaxSubsNum = n;
    c.mSubsShmKey = kKey;
    c.mSubsTableId[0] = tblId;
    // The count is the full size of the list, while the record has room for two ids only. The loop
    // below stops at two to stay inside the array.
    c.mClustNum = (xui32)clusts.size();
    for (size_t i = 0; i < clusts.size() && i < 2; i++)
        c.mClustIDs[i] = clusts[i];
    c.mGssHandler = gss;
    // mCreateShm stays zero here, so a data manager given this record attaches unless the test
    // sets the flag.
    return c;
}

int  gSleeps = 0;
// Replaces the real sleep, so that polling costs no time and the number of waits can be checked.
void countSleep() { gSleeps++; }

// The replication seams, recording; restored on destruction.
struct Repl {
    // Static, because the seams are plain function pointers and carry no object with them.
    static inline std::vector<GenShmChgInfo> sSeen;
    static inline int                        sAddCalls = 0;
    static inline key_t                      sAddKey = 0;
    static inline xsize_t                    sAddSize = 0;
    static inline xptrdiff_t                 sAddOff = -1;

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
        // Stored by value, so the change can still be read after the reporting call has returned.
        sSeen.push_back(*static_cast<const GenShmChgInfo*>(info));
        return uTrue;
    }
    Repl()
    {
        sSeen.clear();
        sAddCalls = 0;
        // -1 cannot be confused with the offset 0 that a registration is expected to pass.
        sAddOff = -1;
        SipSubsCtxMgr::sAddTbl = addTbl;
        SipSubsCtxMgr::sSync = sync;
    }
    ~Repl()
    {
        SipSubsCtxMgr::sAddTbl = mSavedAdd;
        SipSubsCtxMgr::sSync = mSavedSync;
    }
    // These initialisers run before the constructor body, so they catch the previous functions and
    // not the recording ones.
    SipSubsCtxMgr::AddTblFn mSavedAdd = SipSubsCtxMgr::sAddTbl;
    GenShmChgdNotifyFn      mSavedSync = SipSubsCtxMgr::sSync;
};

GssEntity* fakeGss() { return reinterpret_cast<GssEntity*>(0x1000); } // never dereferenced

class SipSubsShm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears a segment that an aborted earlier run may have left under the same key; otherwise
        // size and creator checks could meet old contents.
        utShmRemove(kKey);
        gSleeps = 0;
        UShmHandler::sSleep = countSleep;
    }
    void TearDown() override
    {
        UShmHandler::sSleep = mSavedSleep;
        utShmRemove(kKey);
    }
    static bool open(SipSubsCtxMgr& m, const SipCapaInfo& c, Boolean master, Boolean multi = uTrue)
    {
        // mInit must succeed first; if it refuses the record, mOpen is not tried and the result is
        // false.
        return m.mInit(&c) && m.mOpen(master, multi);
    }
    // Taken when the fixture is constructed, which is before SetUp installs the counter.
    UShmHandler::SleepFn mSavedSleep = UShmHandler::sSleep;
};

TEST_F(SipSubsShm, SegmentHoldsOnePoolPartPerCluster)
{
    // The sizes follow 264 + clusters * (168 + 1352 * n) + 32. For n = 16 and one cluster that is
    // 264 + 168 + 21632 + 32 = 22096; for n = 0 and two clusters it is 264 + 336 + 32 = 632.
    struct Case {
        xui32              n;
        std::vector<xui32> clusts;
        xsize_t            seg;
    } cases[] = {
        {1000, {1, 2}, 2704632}, {0, {1, 2}, 632}, {16, {1}, 22096}, {1, {7}, 264 + 168 + 1352 + 32},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << k.n << " clusters=" << k.clusts.size());
        SipSubsCtxMgr m;
        ASSERT_TRUE(open(m, capa(k.n, k.clusts), uTrue));
        EXPECT_TRUE(m.mShm.mIsCreated);
        // mTableSize leaves out 32 bytes of the segment, so they are added before comparing with
        // the size the system reports.
        EXPECT_EQ(m.mTableSize + 32, k.seg);
        EXPECT_EQ(utShmSize(kKey), k.seg);
        for (xui32 id : k.clusts) {
            auto* p = m.mSubsShmUId->sPart(id, "test");
            ASSERT_NE(p, nullptr);
            // Elements count from 1 to n. With n = 0 the maximum is 0, below the minimum, which
            // makes an empty range while the part itself still exists.
            EXPECT_EQ(p->mHead->mMinEleIndex, 1);
            EXPECT_EQ(p->mHead->mMaxEleIndex, (xi32)k.n);
            EXPECT_EQ(p->mHead->mTblId, (xui32)kTblId);
        }
        m.mTerm();
        EXPECT_EQ(utShmSize(kKey), 0u) << "the creator's close removes the segment";
        EXPECT_EQ(m.mShmKey, kKey) << "the key stays";
        EXPECT_EQ(m.mSubsShmUId, nullptr);
    }
}

// An attacher whose table id is the creator's, or -1, joins at its first
// look; another id looks after each of ten sleeps and gives up with its
// handle closed.
TEST_F(SipSubsShm, AttacherJoinsOnlyTheCreatorsTableId)
{
    // Stays open through the whole loop, so each attacher meets a finished segment and its table
    // id.
    SipSubsCtxMgr creator;
    ASSERT_TRUE(open(creator, capa(16, {1, 2}), uTrue));
    struct Case {
        xi32 tblId;
        bool joins;
    } cases[] = {{kTblId, true}, {-1, true}, {kTblId + 1, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tblId);
        gSleeps = 0;
        ULogCapture   log("subsshm", LOG_MAJ);
        SipSubsCtxMgr m;
        ASSERT_EQ((bool)open(m, capa(16, {1, 2}, nullptr, k.tblId), uFalse), k.joins) << log.text();
        EXPECT_FALSE(m.mShm.mIsCreated);
        if (k.joins) {
            // No sleep means the very first check succeeded.
            EXPECT_EQ(gSleeps, 0);
            EXPECT_NE(m.mSubsShmUId->sPart(1, "t"), nullptr);
            EXPECT_NE(m.mSubsShmUId->sPart(2, "t"), nullptr);
            // A line per cluster, each whole: a start-up listing.
            EXPECT_TRUE(log.has("<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId->mGetHoldEleNum(clustId:1)(0) OK"))
                << log.text();
            EXPECT_TRUE(log.has("<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId->mGetHoldEleNum(clustId:2)(0) OK"))
                << log.text();
            // Flushing first forces out a pending summary of repeated lines, so its absence proves
            // that both cluster lines were written in full.
            uLogTallyFlush();
            EXPECT_FALSE(log.has("more like this")) << log.text();
            m.mTerm();
            continue;
        }
        // The wrong id is treated like an unfinished segment: the attacher keeps polling and gives
        // up only after the tenth sleep. The logged reason is that of the check, with the id asked
        // for first and the creator's second.
        EXPECT_EQ(gSleeps, 10);
        char want[200];
        snprintf(want, sizeof(want),
                 "<SipSubsCtxMgr::mOpenSubsShmUId> polling timeout. err(<mChkInitCompleted> Inputed tblId(%d) is "
                 "invalid.(MyID:%d))",
                 kTblId + 1, kTblId);
        EXPECT_TRUE(log.has(want)) << log.text();
        EXPECT_EQ(m.mShm.mShmHead, nullptr) << "the handle is closed";
        EXPECT_EQ(m.mSubsShmUId, nullptr);
        EXPECT_EQ(m.mMultiSubsCtxUId[0], nullptr);
    }
    EXPECT_EQ(utShmSize(kKey), creator.mTableSize + 32) << "an attacher never removes the segment";
}

TEST_F(SipSubsShm, AttacherGivesUpOnACreatorThatNeverCompletes)
{
    UShmHandler h;
    // Only the handler opens the segment, at the right size for one cluster of 8. Nobody runs the
    // pool's own initialisation, so the completion check keeps failing and the attacher has to
    // time out.
    ASSERT_TRUE(h.mOpen(kKey, SubsShmUId::mGetRequiredSize(1, 8), uTrue)); // stamped, never laid out
    ULogCapture   log("subsshm", LOG_MAJ);
    SipSubsCtxMgr m;
    EXPECT_FALSE(open(m, capa(8, {1}), uFalse));
    EXPECT_EQ(gSleeps, 10);
    EXPECT_TRUE(log.has("<SipSubsCtxMgr::mOpenSubsShmUId> polling timeout. err(<mChkInitCompleted> mInit is NOT "
                        "Completed)"))
        << log.text();
    EXPECT_EQ(m.mShm.mShmHead, nullptr);
    EXPECT_EQ(m.mSubsShmUId, nullptr);
}

TEST_F(SipSubsShm, MoreClustersThanTheCapacitiesHoldAreRefused)
{
    ULogCapture   log("subsshm", ULogCapture::kAllLevels);
    SipSubsCtxMgr m;
    SipCapaInfo   c = capa(16, {1, 2});
    // Set by hand, since the helper record carries two ids at most. The refusal must leave the
    // manager without a cluster list and with a count of 0.
    c.mClustNum = 3;
    EXPECT_FALSE(m.mInit(&c));
    EXPECT_EQ(log.count("clustNum(3)"), 1) << log.text();
    EXPECT_EQ(m.mClustIds, nullptr);
    EXPECT_EQ(m.mClustCnt, 0u);
    EXPECT_FALSE(m.mInit(nullptr));
    EXPECT_TRUE(log.has("pCapaInfo is NULL"));
    EXPECT_EQ(utShmSize(kKey), 0u) << "nothing opened";
}

// With a client every take, store and free is reported, on the creator's and
// the attacher's side, and the pool is registered as the whole user area at
// offset 0; without one nothing is reported or registered.
TEST_F(SipSubsShm, PoolChangesReachTheReplicationClient)
{
    // Declared outside the loop, so the recording functions are still in place when the managers
    // of each pass are destroyed.
    Repl repl;
    for (bool withGss : {true, false}) {
        SCOPED_TRACE(withGss);
        Repl::sSeen.clear();
        Repl::sAddCalls = 0;
        void*         gss = withGss ? fakeGss() : nullptr;
        SipSubsCtxMgr creator, att;
        ASSERT_TRUE(open(creator, capa(4, {3}, gss), uTrue));
        ASSERT_TRUE(open(att, capa(4, {3}, gss), uFalse));
        // Both managers register the pool when they open, the attacher as well as the creator,
        // which makes two calls.
        EXPECT_EQ(Repl::sAddCalls, withGss ? 2 : 0);
        if (withGss) {
            EXPECT_EQ(Repl::sAddKey, kKey);
            EXPECT_EQ(Repl::sAddSize, creator.mTableSize);
            EXPECT_EQ(Repl::sAddOff, 0);
        }
        // Each manager takes one record and frees it again, two changes apiece, so four in total
        // with a client and none without.
        for (SipSubsCtxMgr* m : {&creator, &att}) {
            xi32        uid = 0;
            SipSubsCtx* rec = nullptr;
            ASSERT_TRUE(m->mSubsShmUId->mPreSet(3, &uid, &rec));
            ASSERT_TRUE(m->mSubsShmUId->mReset(3, uid));
        }
        EXPECT_EQ(Repl::sSeen.size(), withGss ? 4u : 0u);
        for (const GenShmChgInfo& c : Repl::sSeen) {
            EXPECT_EQ(c.mTblId, (xui32)kTblId);
            EXPECT_EQ(c.mClustId, 3u);
        }
    }
}

// One entry per thousand subscriptions, ten below a thousand, growing by the
// same step; only the first two clusters get an index, and a reader of the
// rows gets none.
TEST_F(SipSubsShm, SetIndexesSizedFromThePool)
{
    // The entry count is n / 1000 in whole numbers, and 10 when that gives 0. So 999 yields 10
    // while 1000 yields just 1, and 25000 yields 25.
    struct Case {
        xui32 n, entries;
    } cases[] = {{0, 10}, {999, 10}, {1000, 1}, {25000, 25}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        ULogCapture   log("subsshm", LOG_MAJ);
        SipSubsCtxMgr m;
        ASSERT_TRUE(open(m, capa(k.n, {4, 9}), uTrue));
        for (xui32 pos = 0; pos < 2; pos++) {
            MultiSubsUId* t = m.mMultiSubsCtxUId[pos];
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->mMaxBucketNum, k.entries);
            EXPECT_EQ(t->mGrowNum, k.entries);
            EXPECT_EQ(t->mMinBucketIndex, 1);
            EXPECT_STREQ(t->mLable, "MULTI-SUBS-LIST");
            // The index points back to its manager, so it must not be used after that manager is
            // gone.
            EXPECT_EQ(t->mUserPtr, &m);
        }
        char want[64];
        snprintf(want, sizeof(want), "OK new MultiSubsUId(1,%u) OK objSize(40)", k.entries);
        // Each of the two is written whole.
        EXPECT_EQ(log.count(want), 2) << log.text();
        uLogTallyFlush();
        EXPECT_FALSE(log.has("more like this")) << log.text();
        // A cluster's position in the configured list selects its index: 4 is at 0 and 9 at 1. An
        // unknown cluster gives -1 from the position lookup and null from the index lookup, so
        // callers have to check.
        EXPECT_EQ(m.mGetMultiSubsIdx(4), 0);
        EXPECT_EQ(m.mGetMultiSubsIdx(9), 1);
        EXPECT_EQ(m.mGetMultiSubsIdx(5), -1);
        EXPECT_EQ(m.mGetMultiSubsUId(9), m.mMultiSubsCtxUId[1]);
        EXPECT_EQ(m.mGetMultiSubsUId(5), nullptr);
        m.mTerm();
    }
    SipSubsCtxMgr reader;
    ASSERT_TRUE(open(reader, capa(16, {4}), uTrue, uFalse));
    EXPECT_EQ(reader.mMultiSubsCtxUId[0], nullptr);
    EXPECT_EQ(reader.mGetMultiSubsUId(4), nullptr);
    reader.mTerm();

    // A third cluster's part exists in the pool but gets no index (the
    // capacity record cannot carry it: laid out by hand).
    SipSubsCtxMgr three;
    SipCapaInfo   two = capa(16, {4, 9});
    ASSERT_TRUE(three.mInit(&two));
    // The swap has to fall between the two calls: mInit fills the list from the record, and mOpen
    // lays out the parts from it. The new list is allocated with new[] to match the delete[] used
    // for the old one.
    delete[] three.mClustIds;
    three.mClustIds = new xui32[3]{4, 9, 11};
    three.mClustCnt = 3;
    ASSERT_TRUE(three.mOpen(uTrue, uTrue));
    EXPECT_NE(three.mSubsShmUId->sPart(11, "t"), nullptr);
    EXPECT_EQ(three.mGetMultiSubsIdx(11), -1);
    EXPECT_NE(three.mMultiSubsCtxUId[1], nullptr);
}

TEST_F(SipSubsShm, EleventhSetGrowsTheIndexByItsStep)
{
    SipSubsCtxMgr m;
    ASSERT_TRUE(open(m, capa(16, {1}), uTrue));
    MultiSubsUId* t = m.mGetMultiSubsUId(1);
    ASSERT_NE(t, nullptr);
    ULogCapture log("subsshm", LOG_CRIT);
    // A pool of 16 is below a thousand, so the index starts with 10 entries and these ten sets
    // fill it exactly, without growing.
    for (int i = 0; i < 10; i++) {
        xi32             id = 0;
        SipMultiSubsCtx* set = nullptr;
        ASSERT_TRUE(t->mPreSet(&id, &set));
    }
    EXPECT_FALSE(log.has("[GROW]"));
    xi32             id = 0;
    SipMultiSubsCtx* set = nullptr;
    ASSERT_TRUE(t->mPreSet(&id, &set));
    // The set that did not fit gets the next id, and the limit rises by one step from 10 to 20.
    EXPECT_EQ(id, 11);
    EXPECT_EQ(t->mMaxBucketNum, 20u);
    EXPECT_EQ(log.count("[GROW] MultiSubsUId (10) -> (20)"), 1) << log.text();
}

TEST_F(SipSubsShm, DataManagerOpensAsCreatorOrAttacher)
{
    SipCapaInfo c = capa(16, {1, 2});
    // This flag alone makes the data manager the creator; the second record below leaves it unset
    // and joins the existing segment.
    c.mCreateShm = uTrue;
    SipSubsDataMgr dm;
    ASSERT_TRUE(dm.mInitialize(&c));
    ASSERT_NE(dm.mSubsCtxMgr, nullptr);
    EXPECT_TRUE(dm.mSubsCtxMgr->mShm.mIsCreated);
    EXPECT_NE(dm.mSubsCtxMgr->mGetMultiSubsUId(2), nullptr) << "the manager's own use builds the set indexes";
    {
        SipSubsDataMgr other;
        SipCapaInfo    a = capa(16, {1, 2});
        ASSERT_TRUE(other.mInitialize(&a));
        EXPECT_FALSE(other.mSubsCtxMgr->mShm.mIsCreated);
        other.mTerminate();
        EXPECT_EQ(other.mSubsCtxMgr, nullptr);
    }
    // Two clusters of 16 come to 264 + 2 * (168 + 21632) + 32 = 43896 bytes, still there after the
    // attacher has closed.
    EXPECT_EQ(utShmSize(kKey), 43896u) << "an attacher leaves the segment";
    dm.mTerminate();
    EXPECT_EQ(dm.mSubsCtxMgr, nullptr);
    EXPECT_EQ(utShmSize(kKey), 0u);

    ULogCapture log("subsdm", ULogCapture::kAllLevels);
    EXPECT_FALSE(dm.mInitialize(nullptr));
    // The same data manager is used again after mTerminate. A bad count fails in mInit, while the
    // valid record further down passes it and fails in mOpen.
    c.mClustNum = 3;
    EXPECT_FALSE(dm.mInitialize(&c));
    EXPECT_TRUE(log.has("FAIL mSubsCtxMgr->mInit")) << log.text();
    c = capa(16, {1});
    EXPECT_FALSE(dm.mInitialize(&c)) << "no creator and no segment";
    EXPECT_TRUE(log.has("FAIL mSubsCtxMgr->mOpen(isShmMaster:false)")) << log.text();
}

TEST(SipSubsEntityClust, OnlyConfiguredClustersAreServed)
{
    SipSubsEntity  e;
    SipSubsDataMgr dm;
    e.mClustInfo[0].mId = 3;
    e.mClustInfo[1].mId = 7;
    ULogCapture log("subsent", LOG_MIN);
    e.mClustCnt = 2;
    // Cluster 3 is configured, yet without a data manager the answer is no.
    EXPECT_FALSE(e.mCheckClustId(3)) << "no data manager";
    e.mSubsDataMgr = &dm;
    // mClustCnt limits the search: with a count of 1, cluster 7 in the second slot is not found. A
    // count of 200 is larger than the table, and the lookup must still find 7 and return false for
    // 200.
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
    EXPECT_TRUE(log.has("unknwon cluster ID (clustId:9)")) << log.text();
    // dm is declared after e and so is destroyed first; clearing the pointer keeps e from holding
    // the address of a dead object.
    e.mSubsDataMgr = nullptr;
}

} // namespace
