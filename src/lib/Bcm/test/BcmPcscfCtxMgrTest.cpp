// The P-CSCF context manager in one process: segment sizes and offsets,
// refused parameters, the default capacity's 64-bit size, the indexes'
// buckets and keys, the transaction pool, the start-up of masters and
// attachers, the lifetime of the locks when an attacher goes, and the call
// model's lookup of P-CSCF calls, on a node of the test's own.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BcmCtxMgrTestUtil.h"
#include "BcmPcscfTestNode.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPcscfCtxMgr.h"
#include "UAllocFail.h"
#include "UAllocFailHooks.h"
#include "UTestSupport.h"

namespace {

// Builds P-CSCF context managers on a shared segment of the tests' own and compares sizes, log
// lines and results with written numbers. A typical test fills a parameter record with param(),
// constructs a BcmPcscfCtxMgr as creator or attacher, uses its five shared tables or its
// process-local transaction pool, and destroys it to see whether the segment stays. Managers in
// one test meet through the segment under kSegKey and the process-wide sInstance pointer, so the
// order in which they are made and destroyed decides what the next step finds. The fixture resets
// both after each test.
constexpr key_t kSegKey = 0x5E7E0001;
constexpr key_t kStoreKey = 0x5E7E0C01;
constexpr key_t kHaKey = 0x5E7E0C02;

using bcmtest::segKeys;
using bcmtest::gAdded;
using bcmtest::gChanges;
// Lets a test watch replication: gAdded receives what a manager registers and gChanges what its
// tables report. The object has to be made before the manager and outlive it.
typedef bcmtest::ReplicationSeamsOf<BcmPcscfCtxMgr> ReplicationSeams;

// The arguments run clusters, bindings, calls, subscriptions, which is not the order of the
// assignments below. So param(1, 10, 4, 10) asks for one cluster with 10 bindings, 4 calls and 10
// subscriptions, and leaves the transaction pool at its default.
BcmPcscfParam param(xui32 clust, xui32 bind, xui32 call, xui32 subs, xui32 trs = 0)
{
    BcmPcscfParam p;
    // Fields not set below stay zero, among them mGssEntity, so a manager made from this record
    // has no replication client.
    memset(&p, 0, sizeof(p));
    p.mMaxBindNum = bind;
    p.mMaxSubsNum = subs;
    p.mMaxCallNum = call;
    p.mInitTrsNum = trs;
    p.mShmKey = kSegKey;
    // An id of -1 marks a table that is not replicated; zero from the memset would not say that.
    for (xi32& id : p.mTblId)
        id = -1;
    // The count is taken as given while two ids are filled in, so a test can ask for three
    // clusters and see them refused.
    p.mClustNum = clust;
    p.mClustIDs[0] = 10;
    p.mClustIDs[1] = 11;
    p.mIsMaster = uTrue;
    return p;
}

// Both name lists follow the slot order call, binding, public identity, subscription, association.
// The size and offset arrays and the BCM_PCSCF_TBL_ indexes use the same order, so a reordering
// has to be made in all of them.
const char* const kFns[BCM_PCSCF_TBL_NUM] = {"mInitCallCtxMgr", "mInitBindCtxMgr", "mInitPuidHashMgr",
                                              "mInitSubsCtxMgr", "mInitIPAssocHashMgr"};
const char* const kMembers[BCM_PCSCF_TBL_NUM] = {"mCallCtxMgr", "mBindCtxMgr", "mPuidHashMgr", "mSubsCtxMgr",
                                                  "mIPAssocHashMgr"};

// Gives each test a process without a manager and takes away what it leaves behind. Clearing
// sInstance matters because the open function makes nothing when it finds an instance already set.
class PcscfCtxMgr : public ::testing::Test {
protected:
    bcmtest::EachLineWhole mWhole; // the per-table lines of one open are all read
    void SetUp() override { BcmPcscfCtxMgr::sInstance = nullptr; }
    void TearDown() override
    {
        // False means that no planned allocation failure is still waiting; one left armed would
        // hit an unrelated test.
        EXPECT_FALSE(uTestDisarmNothrowNew());
        BcmPcscfCtxMgr::sInstance = nullptr;
        // A test that stops at a failed ASSERT may leave its segment, and the next manager under
        // the same key would then attach old tables instead of making new ones.
        utShmRemove(kSegKey);
    }
};

} // namespace

// The five tables back to back in slot order, each sized by its family; the
// parameters that leave the manager without a segment.
TEST_F(PcscfCtxMgr, SegmentSizesOffsetsAndRefusals)
{
    // Each table costs 264 bytes plus a share for each cluster. For calls, 157296 - 264 = 157032 a
    // cluster, and 264 + 2 x 157032 = 314328 is the size for two. With no clusters just the five
    // fixed parts remain: 5 x 264 = 1320, the size in the null record's line. Three clusters are
    // refused before anything is sized, hence the zeros.
    struct Case {
        const char* name;
        bool        nullParam;
        xui32       clust;
        xsize_t     size[BCM_PCSCF_TBL_NUM];
        bool        valid;
        const char* line;
    } cases[] = {
        {"one cluster", false, 1, {157296, 43472, 6608, 22512, 67312}, true,
         "<mOpenShm> : Required Shared memory size(297200)"},
        {"two clusters", false, 2, {314328, 86680, 12952, 44760, 134360}, true,
         "<mOpenShm> : Required Shared memory size(593080)"},
        {"null record: key 0", true, 0, {264, 264, 264, 264, 264}, false,
         "<mOpenShm> : Open shared memory fail. key(0x00000000) size(1320) isMaster(0)"},
        {"three clusters", false, 3, {0, 0, 0, 0, 0}, false, "<BcmPcscfCtxMgr> : ClustNum(3) over max(2)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cctest::Log   log;
        // Taken before the construction, so that a refused manager can be shown to have added no
        // segment under any key.
        auto          before = segKeys();
        BcmPcscfParam p = param(k.clust, 10, 4, 10);
        auto          m = std::make_unique<BcmPcscfCtxMgr>(k.nullParam ? nullptr : &p);
        EXPECT_EQ(m->mIsValid, k.valid ? uTrue : uFalse);
        // A manager becomes the process's instance only if it is valid; a refused one leaves the
        // pointer null.
        EXPECT_EQ(BcmPcscfCtxMgr::sInstance, k.valid ? m.get() : nullptr);
        xsize_t sum = 0;
        for (xui32 i = 0; i < BCM_PCSCF_TBL_NUM; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m->mShmSize[i], k.size[i]);
            // The running sum is the expected offset: each table must begin where the one before
            // it ends, with no gap between them.
            EXPECT_EQ(m->mShmOffset[i], sum);
            sum += k.size[i];
        }
        EXPECT_TRUE(log.has(k.line)) << log.text();
        if (k.valid) {
            EXPECT_TRUE(log.has("<mOpenShm> : Shared memory Open OK~~~ (master)"));
            // Offsets count from behind the segment's own head, so the segment is larger than the
            // tables by sizeof(UShmHead).
            EXPECT_EQ(utShmSize(kSegKey), sum + sizeof(UShmHead));
            char idx[200];
            // The line shows the requested numbers, 20 identities for 10 bindings and 6 buckets.
            // The table itself rounds up, as the checks below show.
            snprintf(idx, sizeof(idx),
                     "<mOpenShm> : BcmPPuidHashMgr required size(%lu) in clustNum(%u) maxEleNum(20) objSize(48) "
                     "numBucket(6) numEnteryPerBucket(4)",
                     (unsigned long)k.size[2], k.clust);
            EXPECT_TRUE(log.has(idx)) << log.text();
            // B 6 made prime: 7 buckets of 4 in both indexes, a part for
            // each cluster.
            for (xui32 c = 0; c < k.clust; c++) {
                auto* puid = m->mPuidHashMgr->sPart(10 + c, "test");
                auto* assoc = m->mIPAssocHashMgr->sPart(10 + c, "test");
                ASSERT_NE(puid, nullptr);
                ASSERT_NE(assoc, nullptr);
                EXPECT_EQ(puid->mHead->mMaxBucketNum, 7u);
                EXPECT_EQ(assoc->mHead->mMaxBucketNum, 7u);
                // Rows follow from the rounded bucket count: 7 buckets x 4 entries = 28, more than
                // the 20 asked for.
                EXPECT_EQ(assoc->mHead->mMaxEleNum, 28u);
                for (const char* fn : kFns) {
                    const std::string l = std::string("<") + fn + "> : " + std::to_string(c) + "th ClustID[" +
                                          std::to_string(10 + c) + "]";
                    EXPECT_TRUE(log.has(l)) << l;
                }
            }
        } else {
            EXPECT_EQ(segKeys(), before) << "no segment made";
            // Both refusals end in exactly one line from the constructor, and the table and pool
            // pointers must still be null.
            EXPECT_EQ(log.count("<BcmPcscfCtxMgr> :"), 1) << log.text();
            EXPECT_EQ(m->mCallCtxMgr, nullptr);
            EXPECT_EQ(m->mTrCtxMgr, nullptr);
        }
        m.reset();
        EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
        EXPECT_EQ(utShmSize(kSegKey), 0u) << "the creator removes its segment";
    }
}

// Both indexes take (2 x bindings) / 4 + 1 buckets made prime, four entries
// each: the rows a cluster, and the ninth insertion into the smallest fails.
TEST_F(PcscfCtxMgr, IndexBucketsFollowTheBindings)
{
    // Worked through: 0 bindings give 0 / 4 + 1 = 1, raised to the prime 2, so 8 rows. 4 bindings
    // give 8 / 4 + 1 = 3, already prime, so 12 rows. 100 bindings give 200 / 4 + 1 = 51, raised to
    // 53, so 212 rows.
    struct Case {
        xui32 bind, buckets, rows;
    } cases[] = {{0, 2, 8}, {4, 3, 12}, {100, 53, 212}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bind);
        BcmPcscfParam p = param(1, k.bind, 1, 1);
        auto          m = std::make_unique<BcmPcscfCtxMgr>(&p);
        ASSERT_TRUE(m->mIsValid);
        for (auto* part : {m->mPuidHashMgr->sPart(10, "test"), m->mPuidHashMgr->sPart(10, "test")}) {
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->mHead->mMaxBucketNum, k.buckets);
            EXPECT_EQ(part->mHead->mMaxEntPerBucket, 4u);
            EXPECT_EQ(part->mHead->mMaxEleNum, k.rows);
        }
        auto* assoc = m->mIPAssocHashMgr->sPart(10, "test");
        ASSERT_NE(assoc, nullptr);
        EXPECT_EQ(assoc->mHead->mMaxBucketNum, k.buckets);
        EXPECT_EQ(assoc->mHead->mMaxEleNum, k.rows);
        // Filling a part to its end is done for the smallest case alone, where eight rows are
        // enough.
        if (k.bind != 0)
            continue;
        BcmPPuid2Bind rec{};
        for (xui32 i = 0; i < k.rows; i++) {
            const std::string key = "sip:user" + std::to_string(i) + "@example.org";
            ASSERT_NE(m->mPuidHashMgr->mInsert(10, key.data(), (xui32)key.size(), &rec), nullptr)
                << i << " " << errorData.string;
        }
        // The key is new, so the refusal comes from the missing room and not from a duplicate. The
        // message gives the rows held and the rows there are, 8 of 8.
        const std::string key = "sip:one-more@example.org";
        EXPECT_EQ(m->mPuidHashMgr->mInsert(10, key.data(), (xui32)key.size(), &rec), nullptr);
        EXPECT_NE(std::string(errorData.string).find("No emptry room (8)/(8)"), std::string::npos) << errorData.string;
    }
}

// Keys are the identity's bytes, at most 128 of them: case is kept; a
// pre-inserted entry still holds the ids of its last use.
TEST_F(PcscfCtxMgr, IndexKeysAndReusedEntries)
{
    // No bindings: eight rows a cluster.
    BcmPcscfParam p = param(1, 0, 1, 1);
    auto          m = std::make_unique<BcmPcscfCtxMgr>(&p);
    ASSERT_TRUE(m->mIsValid);
    BcmPPuidHashMgr*    puid = m->mPuidHashMgr;
    BcmPIPAssocHashMgr* assoc = m->mIPAssocHashMgr;
    auto                rec = std::make_unique<BcmPIPAssocInfo>();
    BcmPPuid2Bind       ids{};

    // One key at the limit and one a byte above it. The longer one has to be refused as a whole:
    // cutting it to 128 bytes would let different identities share a row.
    const std::string longest(128, 'a'), tooLong(129, 'b');
    ASSERT_NE(puid->mInsert(10, longest.data(), 128, &ids), nullptr) << errorData.string;
    ASSERT_NE(assoc->mInsert(10, longest.data(), 128, rec.get()), nullptr) << errorData.string;
    for (bool isAssoc : {false, true}) {
        SCOPED_TRACE(isAssoc ? "associations" : "public identities");
        // The number of rows held is compared before and after, which shows that a refused key has
        // not used up an entry.
        const xui32 held = isAssoc ? assoc->sPart(10, "t")->mGetHoldEleNum() : puid->sPart(10, "t")->mGetHoldEleNum();
        void*       stored = isAssoc ? (void*)assoc->mInsert(10, tooLong.data(), 129, rec.get())
                                     : (void*)puid->mInsert(10, tooLong.data(), 129, &ids);
        EXPECT_EQ(stored, nullptr);
        EXPECT_NE(std::string(errorData.string).find("too long key len(129)/(128)"), std::string::npos)
            << errorData.string;
        EXPECT_EQ(isAssoc ? assoc->sPart(10, "t")->mGetHoldEleNum() : puid->sPart(10, "t")->mGetHoldEleNum(), held);
    }
    BcmPPuid2Bind* found = nullptr;
    ASSERT_TRUE(puid->mLookup(10, longest.data(), 128, &found));
    // The same bytes one shorter must not be found: the length belongs to the key, and a prefix is
    // no match.
    EXPECT_FALSE(puid->mLookup(10, longest.data(), 127, &found, nullptr, nullptr, uFalse));

    // Two spellings, two rows.
    const char upper[] = "sip:Alice@example.org", lower[] = "sip:alice@example.org";
    // Two ids are stored under the upper-case spelling. The second one, 0x2b, is what the dump at
    // the end looks for after the row has been given to another key.
    ids.mBindCnt = 2;
    ids.mBindIdList[0] = 0x1a;
    ids.mBindIdList[1] = 0x2b;
    xui32 rUpper = 0, rLower = 0;
    ASSERT_NE(puid->mInsert(10, upper, sizeof(upper) - 1, &ids, nullptr, &rUpper), nullptr);
    ids.mBindCnt = 1;
    ASSERT_NE(puid->mInsert(10, lower, sizeof(lower) - 1, &ids, nullptr, &rLower), nullptr);
    EXPECT_NE(rUpper, rLower);
    EXPECT_EQ(puid->sPart(10, "t")->mGetHoldEleNum(), 3u);
    ASSERT_TRUE(puid->mLookup(10, upper, sizeof(upper) - 1, &found));
    EXPECT_EQ(found->mBindCnt, 2);

    // In a full part the freed entry is the one taken next: its record
    // keeps the old ids until the caller writes them.
    for (int i = 3; i < 8; i++) {
        const std::string more = "sip:user" + std::to_string(i) + "@example.org";
        ASSERT_NE(puid->mInsert(10, more.data(), (xui32)more.size(), &ids), nullptr) << i;
    }
    ASSERT_TRUE(puid->mDelete(10, upper, sizeof(upper) - 1));
    const char     bob[] = "sip:bob@example.org";
    BcmPPuid2Bind* fresh = nullptr;
    xui32          rBob = 0;
    ASSERT_NE(puid->mPreInsert(10, bob, sizeof(bob) - 1, &fresh, nullptr, &rBob), nullptr) << errorData.string;
    ASSERT_EQ(rBob, rUpper) << "the entry of the last deletion";
    // Just the count and the first id are written. The second id keeps its old value, so a reader
    // must go by mBindCnt and not by what stands in the list.
    fresh->mBindCnt = 1;
    fresh->mBindIdList[0] = 0x3c;
    std::vector<char> text(4096);
    ASSERT_GT(puid->sPart(10, "t")->mGetEntry(rBob)->mPrint(text.data(), (xui32)text.size(), 0), 0u)
        << errorData.string;
    const std::string dump(text.data());
    // The dump shows the record in memory order with the low byte first: count 1, the new id 0x3c
    // at byte 8, and at byte 16 the 0x2b left by the deleted key.
    EXPECT_NE(dump.find("01000000 00000000 3c000000 00000000 2b000000"), std::string::npos) << dump;
}

// The transaction pool: 128 entries by default, doubled by the 129th id;
// a new entry's peer address is relay channel 15 and its outgoing address
// zeros; a pool that cannot make its entries fails the manager.
TEST_F(PcscfCtxMgr, TransactionPoolGrowsByItsCapacity)
{
    cctest::Log   log;
    // No clusters and no counts are given: the pool does not depend on the shared tables'
    // capacity, and an initial number of 0 selects 128.
    BcmPcscfParam p = param(0, 0, 0, 0);
    auto          m = std::make_unique<BcmPcscfCtxMgr>(&p);
    ASSERT_TRUE(m->mIsValid) << log.text();
    BcmPTrCtxMgr* pool = m->mTrCtxMgr;
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->mMaxBucketNum, 128u);
    EXPECT_EQ(pool->mGrowNum, 128u);
    EXPECT_EQ(pool->mMinBucketIndex, 1);
    EXPECT_STREQ(pool->mLable, "STANDALONE-TRANSACTION");
    EXPECT_EQ(pool->mUserPtr, m.get());

    BcmPTrCTX* first = nullptr;
    auto       rec = std::make_unique<BcmPTrCTX>();
    EXPECT_EQ(rec->mQmimAddr.value, 0x0F000000u);
    EXPECT_EQ(rec->mQmimAddr.mGetRdmID(), 15);
    const std::vector<char> zeros(sizeof(rec->mOgtAddr), 0);
    EXPECT_EQ(memcmp(&rec->mOgtAddr, zeros.data(), zeros.size()), 0);
    for (int i = 0; i < 128; i++) {
        xi32       id = 0;
        BcmPTrCTX* r = nullptr;
        // Ids are handed out in order from 1, in line with mMinBucketIndex, so 128 requests use up
        // the first capacity without any growth.
        ASSERT_TRUE(pool->mPreSet(&id, &r)) << i << " " << errorData.string;
        ASSERT_EQ(id, i + 1);
        // Each entry's record as the pool made it.
        ASSERT_EQ(r->mQmimAddr.value, 0x0F000000u) << i;
        ASSERT_EQ(memcmp(&r->mOgtAddr, zeros.data(), zeros.size()), 0) << i;
        if (i == 0)
            first = r;
    }
    EXPECT_FALSE(log.has("[GROW]"));
    xi32       id = 0;
    BcmPTrCTX* r = nullptr;
    ASSERT_TRUE(pool->mPreSet(&id, &r)) << errorData.string;
    EXPECT_EQ(id, 129);
    EXPECT_EQ(pool->mMaxBucketNum, 256u);
    EXPECT_TRUE(log.has("[GROW] BcmPTrCtxMgr (128) -> (256)")) << log.text();
    // The first record is looked up again after the growth. Code that holds a pointer to a
    // transaction record relies on the address staying the same when the pool doubles.
    BcmPTrCTX* again = nullptr;
    ASSERT_TRUE(pool->mFind(1, &again));
    EXPECT_EQ(again, first) << "records do not move";
}

// A pool without its entry array or an entry is not valid: the manager
// says so and fails, as does its construction.
TEST_F(PcscfCtxMgr, PoolThatCannotAllocateFailsTheManager)
{
    BcmPcscfParam p = param(1, 1, 1, 1);
    {
        // This manager is built without any failure, so the loop below can exercise the pool's
        // set-up alone.
        auto m = std::make_unique<BcmPcscfCtxMgr>(&p);
        ASSERT_TRUE(m->mIsValid);
        // failAfter is the number of allocations that still succeed. With 0 the first one inside
        // mInitTrCtxMgr fails, with 1 the array of 128 entries, with 2 the allocation after it.
        struct Case {
            int         failAfter;
            const char* err;
        } cases[] = {
            {0, "no memory"},
            {1, "new name2(GenUId,Entry) * [128] Fail"},
            {2, "Fail"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.failAfter);
            cctest::Log log;
            uTestFailNothrowNewAfter(k.failAfter);
            EXPECT_FALSE(m->mInitTrCtxMgr());
            EXPECT_FALSE(uTestDisarmNothrowNew());
            EXPECT_TRUE(log.has("<mInitTrCtxMgr> : new BcmPTrCtxMgr(128,128) fail. err(")) << log.text();
            EXPECT_TRUE(log.has(k.err)) << log.text();
        }
        // The same manager can set up its pool once memory is there again, so the failed attempts
        // have left it usable.
        ASSERT_TRUE(m->mInitTrCtxMgr());
    }
    EXPECT_EQ(utShmSize(kSegKey), 0u);

    // The last allocation of a construction is the pool's.
    const long before = uTestNothrowNews();
    auto       ok = std::make_unique<BcmPcscfCtxMgr>(&p);
    ASSERT_TRUE(ok->mIsValid);
    const long news = uTestNothrowNews() - before;
    // The first manager has to go before the second is made. With the segment still there, the
    // second would attach instead of create, and the count would no longer fit.
    ok.reset();
    cctest::Log log;
    uTestFailNothrowNewAfter((int)news - 1);
    auto m = std::make_unique<BcmPcscfCtxMgr>(&p);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_FALSE(m->mIsValid);
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
    EXPECT_TRUE(log.has("<mInitTrCtxMgr> : new BcmPTrCtxMgr(128,128) fail. err(")) << log.text();
    EXPECT_TRUE(log.has("<BcmPcscfCtxMgr> : mInit() fail"));
    // The pool is made after the segment and its tables, so even an invalid manager has a segment
    // to remove when it is destroyed.
    m.reset();
    EXPECT_EQ(utShmSize(kSegKey), 0u);
}

// The default form sized from the default capacity of one cluster: the
// store's defaults, a data area above 4 GiB in its lines, 150001 buckets;
// not master and nothing there to attach, so nothing is made.
TEST_F(PcscfCtxMgr, DefaultCapacityAboveFourGiB)
{
    // An empty map sets no value, so the store answers with its own defaults for each capacity.
    const std::map<std::string, std::string> defaults;
    pcscftest::Node                          node(kStoreKey, kHaKey, 0, {10}, 0, &defaults);
    ASSERT_TRUE(node.ok());
    cctest::Sleeps sleeps;
    cctest::Log    log;
    auto           before = segKeys();
    auto           m = std::make_unique<BcmPcscfCtxMgr>();
    EXPECT_FALSE(m->mIsValid);
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
    EXPECT_EQ(m->mParam.mMaxBindNum, 300000u);
    EXPECT_EQ(m->mParam.mMaxSubsNum, 300000u);
    EXPECT_EQ(m->mParam.mMaxCallNum, 100800u);
    EXPECT_EQ(m->mParam.mInitTrsNum, 0u);
    EXPECT_EQ(m->mParam.mShmKey, 0x77883305u);
    for (xi32 id : m->mParam.mTblId)
        EXPECT_EQ(id, -1);
    EXPECT_EQ(m->mParam.mClustNum, 1u);
    EXPECT_EQ(m->mParam.mClustIDs[0], 10u);
    EXPECT_EQ(m->mParam.mIsMaster, uFalse);
    EXPECT_EQ(m->mParam.mGssEntity, nullptr);
    EXPECT_EQ(BcmPcscfCtxMgr::sIdxBuckets(m->mParam.mMaxBindNum), 150001u);
    // The end of the last table is the whole data area. It needs 64 bits: cut to 32, 7471385424
    // would become 3176418128, which still looks like a plausible size.
    EXPECT_EQ(m->mShmOffset[4] + m->mShmSize[4], 7471385424ul);
    for (const char* l : {"<mOpenShm> : BcmPCallCtxMgr required size(3952973232) in clustNum(1) maxEleNum(100800) "
                          "objSize(39192)",
                          "<mOpenShm> : BcmPPuidHashMgr required size(132001328) in clustNum(1) maxEleNum(600000) "
                          "objSize(48) numBucket(150001) numEnteryPerBucket(4)",
                          "<mOpenShm> : BcmPIPAssocHashMgr required size(1432810000) in clustNum(1) "
                          "maxEleNum(600000) objSize(2216) numBucket(150001) numEnteryPerBucket(4)",
                          "<mOpenShm> : Required Shared memory size(7471385424)",
                          "<mOpenShm> : Open shared memory fail. key(0x77883305) size(7471385424) isMaster(0)",
                          "<BcmPcscfCtxMgr> : mInit() fail"})
        EXPECT_TRUE(log.has(l)) << l << "\n" << log.text();
    EXPECT_EQ(cctest::Sleeps::handler(), 60) << "the handler's waits for a segment that never comes";
    EXPECT_EQ(segKeys(), before);
}

// A master that finds the segment attaches all five tables and leaves the
// segment to its creator; the open makes the default form once, which
// registers nothing and installs no change function; destroying an
// attacher leaves the creator's locks working in all five tables.
TEST_F(PcscfCtxMgr, MastersAttachersAndTheOpen)
{
    // The node has to be up before the managers, since sCapaParam() and the default form take
    // their capacities from it. It is given the same segment key, so the later open finds the
    // creator's segment.
    pcscftest::Node node(kStoreKey, kHaKey, (unsigned)kSegKey);
    ASSERT_TRUE(node.ok());
    cctest::Sleeps   sleeps;
    ReplicationSeams seams;
    int              client = 0;
    cctest::Log      log;
    BcmPcscfParam    cp;
    BcmPcscfCtxMgr::sCapaParam(&cp);
    EXPECT_EQ(cp.mMaxBindNum, 12u);
    EXPECT_EQ(cp.mMaxCallNum, 4u);
    EXPECT_EQ(cp.mMaxSubsNum, 12u);
    // sCapaParam() supplies the capacities; the role, the replication client and the table id are
    // the caller's to set.
    cp.mIsMaster = uTrue;
    cp.mGssEntity = reinterpret_cast<GssEntity*>(&client);
    cp.mTblId[BCM_PCSCF_TBL_SUBS] = 7; // the only table replicated
    auto creator = std::make_unique<BcmPcscfCtxMgr>(&cp);
    ASSERT_TRUE(creator->mIsValid) << log.text();
    ASSERT_EQ(gAdded.size(), 1u);
    // Registration names the subscription table's offset together with the size of the whole data
    // area, not with the table's own size.
    EXPECT_EQ(gAdded[0].offset, (xptrdiff_t)creator->mShmOffset[BCM_PCSCF_TBL_SUBS]);
    EXPECT_EQ(gAdded[0].size, creator->mShmOffset[4] + creator->mShmSize[4]);
    // Four of the five tables have no table id, so they are set up without a change function.
    EXPECT_EQ(log.count("notifyFn((nil))"), 4);
    EXPECT_TRUE(log.has("<mInitSubsCtxMgr> : mSubsCtxMgr->mInit() OK. SubsNum(12)  TableId(7) ClustNum(1) "
                        "userNtfyFn(1)"))
        << log.text();

    // A second master attaches what it found and leaves it.
    log.clear();
    BcmPcscfParam mp = cp;
    // Without a client this manager installs no user function, which the lines below show as
    // userNtfyFn(0). The table ids stay as the creator gave them.
    mp.mGssEntity = nullptr;
    auto master = std::make_unique<BcmPcscfCtxMgr>(&mp);
    ASSERT_TRUE(master->mIsValid) << log.text();
    EXPECT_FALSE(master->mShmHandler->mIsCreated);
    EXPECT_TRUE(log.has("<mOpenShm> : Shared memory Open OK~~~ (slave)")) << log.text();
    for (xui32 s = 0; s < BCM_PCSCF_TBL_NUM; s++) {
        SCOPED_TRACE(kFns[s]);
        char want[160];
        snprintf(want, sizeof(want), "<%s> : %s Initialize Completed. tableId(%d)", kFns[s], kMembers[s],
                 s == BCM_PCSCF_TBL_SUBS ? 7 : -1);
        EXPECT_TRUE(log.has(want)) << log.text();
    }
    EXPECT_TRUE(log.has("<mInitCallCtxMgr> : mCallCtxMgr->mChgNtfyUser() OK. CallNum(4) TableId(-1) ClustNum(1) "
                        "userNtfyFn(0)"));
    EXPECT_TRUE(log.has("<mInitPuidHashMgr> : mPuidHashMgr->mChgNtfyUser() OK. maxPuidNum(24)  TableId(-1) "
                        "ClustNum(1) userNtfyFn(0)"));
    // An attacher goes through mChgNtfyUser() and must not run mInit(), which would set up tables
    // that the creator is already using.
    EXPECT_EQ(log.count("->mInit("), 0) << "nothing built twice";
    master.reset();
    EXPECT_NE(utShmSize(kSegKey), 0u);

    // The open: the default form once.
    log.clear();
    gAdded.clear();
    // The creator is still alive, but the open returns early when an instance is set. Clearing the
    // pointer makes it construct a manager of its own.
    BcmPcscfCtxMgr::sInstance = nullptr;
    ASSERT_TRUE(bcmPcscfCTXOpen()) << log.text();
    BcmPcscfCtxMgr* opened = BcmPcscfCtxMgr::sInstance;
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(log.has("<bcmPcscfCTXOpen> : new BcmPcscfCtxMgr() OK"));
    EXPECT_EQ(log.count("notifyFn((nil))"), 5) << "no change function";
    EXPECT_TRUE(gAdded.empty()) << "nothing registered";
    EXPECT_EQ(opened->mTrCtxMgr->mMaxBucketNum, 128u);
    EXPECT_EQ(opened->mTrCtxMgr->mGrowNum, 128u);
    // The second open must report success and keep the same instance, so callers may open more
    // than once.
    log.clear();
    EXPECT_TRUE(bcmPcscfCTXOpen());
    EXPECT_TRUE(log.has("<bcmPcscfCTXOpen> :Already BCM_PCSCF_CTX_MGR is Opened"));
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, opened);

    // Rows the attacher writes, the creator finds; then the attacher goes.
    auto call = std::make_unique<BcmPCallCTX>();
    auto bind = std::make_unique<BcmPBindCTX>();
    auto subs = std::make_unique<BcmPSubsCTX>();
    auto assoc = std::make_unique<BcmPIPAssocInfo>();
    snprintf(call->mCallingURI, sizeof(call->mCallingURI), "sip:alice@example.org");
    BcmPPuid2Bind ids{};
    const char    key[] = "sip:alice@example.org";
    // One row goes into each of the five tables, so the attacher has used all of their locks
    // before it is destroyed.
    ASSERT_NE(opened->mCallCtxMgr->mSet(10, 1, call.get()), nullptr);
    ASSERT_NE(opened->mBindCtxMgr->mSet(10, 1, bind.get()), nullptr);
    ASSERT_NE(opened->mSubsCtxMgr->mSet(10, 1, subs.get()), nullptr);
    ASSERT_NE(opened->mPuidHashMgr->mInsert(10, key, sizeof(key) - 1, &ids), nullptr);
    ASSERT_NE(opened->mIPAssocHashMgr->mInsert(10, key, sizeof(key) - 1, assoc.get()), nullptr);
    BcmPCallCTX* c = nullptr;
    ASSERT_TRUE(creator->mCallCtxMgr->mFind(10, 1, &c));
    EXPECT_STREQ(c->mCallingURI, "sip:alice@example.org");
    // The open made this manager with new, and the test destroys it here. Its destructor also
    // clears sInstance, because it is the current instance.
    delete opened;
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
    EXPECT_NE(utShmSize(kSegKey), 0u) << "an attacher leaves the segment";
    gChanges.clear();
    // Slot 1 was used by the attacher, so the creator works on 2 to 4, which also stays within the
    // capacity of four calls.
    for (xi32 uid = 2; uid <= 4; uid++) {
        SCOPED_TRACE(uid);
        EXPECT_NE(creator->mCallCtxMgr->mSet(10, uid, call.get()), nullptr) << errorData.string;
        EXPECT_TRUE(creator->mCallCtxMgr->mReset(10, uid)) << errorData.string;
        EXPECT_NE(creator->mBindCtxMgr->mSet(10, uid, bind.get()), nullptr) << errorData.string;
        EXPECT_NE(creator->mSubsCtxMgr->mSet(10, uid, subs.get()), nullptr) << errorData.string;
    }
    const char key2[] = "sip:bob@example.org";
    EXPECT_NE(creator->mPuidHashMgr->mInsert(10, key2, sizeof(key2) - 1, &ids), nullptr) << errorData.string;
    EXPECT_TRUE(creator->mPuidHashMgr->mDelete(10, key, sizeof(key) - 1)) << errorData.string;
    EXPECT_NE(creator->mIPAssocHashMgr->mInsert(10, key2, sizeof(key2) - 1, assoc.get()), nullptr) << errorData.string;
    EXPECT_TRUE(creator->mIPAssocHashMgr->mDelete(10, key, sizeof(key) - 1)) << errorData.string;
    // Calls, bindings and both indexes were changed as well, yet three reports arrive, one for
    // each subscription set in the loop.
    ASSERT_EQ(gChanges.size(), 3u) << "the subscription table alone reports";
    for (size_t i = 0; i < gChanges.size(); i++) {
        EXPECT_EQ(gChanges[i].mTblId, 7u);
        EXPECT_EQ(gChanges[i].mClustId, 10u);
        EXPECT_EQ(gChanges[i].mOp, genShmOp_Set);
        // The reported index counts from 0 while slots count from 1: setting slot 2 is reported as
        // index 1, and slot 4 as index 3.
        EXPECT_EQ(gChanges[i].mIndex, (xui32)i + 1);
    }
    creator.reset();
    EXPECT_EQ(utShmSize(kSegKey), 0u);
}

// An attacher whose table id the creator did not give waits out the
// handler's retry count on that table: 61 looks, 60 sleeps.
TEST_F(PcscfCtxMgr, AttacherOfAnotherTableIdTimesOut)
{
    // The creator's table ids are all -1, so the 9 given to one table in each round is a mismatch.
    BcmPcscfParam cp = param(1, 10, 4, 10);
    auto          creator = std::make_unique<BcmPcscfCtxMgr>(&cp);
    ASSERT_TRUE(creator->mIsValid);
    cctest::Sleeps sleeps;
    // The mismatch moves through the slots. Tables before it attach at once and those behind it
    // are not reached, so all waits counted in a round belong to one table.
    for (xui32 s = 0; s < BCM_PCSCF_TBL_NUM; s++) {
        SCOPED_TRACE(kFns[s]);
        cctest::Log   log;
        BcmPcscfParam ap = cp;
        ap.mIsMaster = uFalse;
        ap.mTblId[s] = 9;
        // The counter runs on across managers, so it is set back to get the number for this round
        // alone.
        cctest::Sleeps::handler() = 0;
        auto a = std::make_unique<BcmPcscfCtxMgr>(&ap);
        EXPECT_FALSE(a->mIsValid);
        // A failed attacher must leave the pointer of the manager that is already working.
        EXPECT_EQ(BcmPcscfCtxMgr::sInstance, creator.get());
        EXPECT_EQ(cctest::Sleeps::handler(), 60);
        EXPECT_EQ(log.count("Wait for Initialize. count("), 61) << log.text();
        // The call and subscription tables' wait lines carry the check's text.
        const bool        err = s == BCM_PCSCF_TBL_CALL || s == BCM_PCSCF_TBL_SUBS;
        const std::string last = std::string("<") + kFns[s] + "> : Wait for Initialize. count(61/60) " +
                                 (err ? "err(<mChkInitCompleted> Inputed tblId(9) is invalid.(MyID:-1))" : "");
        EXPECT_TRUE(log.has(last)) << last << "\n" << log.text();
        EXPECT_TRUE(log.has(std::string("<") + kFns[s] + "> " + kMembers[s] + " Initialize fail. (polling timeout)"));
        EXPECT_TRUE(log.has(std::string("<mInitShm> : ") + kFns[s] + "(0) fail"));
        EXPECT_TRUE(log.has("<mInit> : InitShm() fail"));
        EXPECT_TRUE(log.has("<BcmPcscfCtxMgr> : mInit() fail"));
        a.reset();
        EXPECT_NE(utShmSize(kSegKey), 0u);
    }
}

// An attacher started before its creator: it waits for the segment, takes
// the call table as soon as it is complete and waits for the binding table.
TEST_F(PcscfCtxMgr, EarlyAttacherWaitsTableByTable)
{
    cctest::Sleeps sleeps;
    cctest::Log    log;
    BcmPcscfParam  cp = param(1, 10, 4, 10);
    // The sizes are those of the one-cluster case in the first test, with the same capacities.
    // Offsets are added up from them because the hand-made creator has no manager to work them
    // out.
    const xsize_t  size[BCM_PCSCF_TBL_NUM] = {157296, 43472, 6608, 22512, 67312};
    xsize_t        off[BCM_PCSCF_TBL_NUM] = {};
    for (xui32 s = 1; s < BCM_PCSCF_TBL_NUM; s++)
        off[s] = off[s - 1] + size[s - 1];
    const xui32 buckets = BcmPcscfCtxMgr::sIdxBuckets(10);
    // A creator by hand: the segment and the call table at the attacher's
    // first sleep, the other four at its second.
    UShmHandler                         seg;
    // The tables point into the memory of seg, which is declared before them and so is destroyed
    // after them.
    std::unique_ptr<BcmPCallCtxMgr>     call;
    std::unique_ptr<BcmPBindCtxMgr>     bind;
    std::unique_ptr<BcmPPuidHashMgr>    puid;
    std::unique_ptr<BcmPSubsCtxMgr>     subs;
    std::unique_ptr<BcmPIPAssocHashMgr> assoc;
    bool                                built = true;
    // The hook runs inside the attacher's own wait, so the other process is played in the same
    // thread and in a fixed order. Results are collected in built, because an ASSERT in here would
    // leave just the lambda and not the test.
    cctest::Sleeps::onHandler() = [&](int n) {
        xc8* d = seg.mShmPtr;
        if (n == 1) {
            built = built && seg.mOpen(kSegKey, 297200, uTrue);
            // The pointer is read again because the segment did not exist when d was first set.
            d = seg.mShmPtr;
            call = std::make_unique<BcmPCallCtxMgr>(d + off[0], 0, size[0]);
            built = built && call->mInit(size[0], 1, 4, nullptr, nullptr, nullptr, -1, 1, cp.mClustIDs, nullptr, uFalse);
        } else if (n == 2) {
            bind = std::make_unique<BcmPBindCtxMgr>(d + off[1], 0, size[1]);
            // Both indexes must be built with what the manager would use: keys up to 128 bytes,
            // the bucket count from sIdxBuckets() and four entries a bucket.
            puid = std::make_unique<BcmPPuidHashMgr>(d + off[2], 0, size[2]);
            subs = std::make_unique<BcmPSubsCtxMgr>(d + off[3], 0, size[3]);
            assoc = std::make_unique<BcmPIPAssocHashMgr>(d + off[4], 0, size[4]);
            built = built &&
                    bind->mInit(size[1], 1, 10, nullptr, nullptr, nullptr, -1, 1, cp.mClustIDs, nullptr, uFalse) &&
                    puid->mInit(size[2], 128, genKeyMethodChoiceDefOver16Byte, buckets, 4, nullptr, nullptr, nullptr,
                                -1, 1, cp.mClustIDs, nullptr, uFalse) &&
                    subs->mInit(size[3], 1, 10, nullptr, nullptr, nullptr, -1, 1, cp.mClustIDs, nullptr, uFalse) &&
                    assoc->mInit(size[4], 128, genKeyMethodChoiceDefOver16Byte, buckets, 4, nullptr, nullptr,
                                 nullptr, -1, 1, cp.mClustIDs, nullptr, uFalse);
        }
    };
    BcmPcscfParam ap = cp;
    ap.mIsMaster = uFalse;
    auto a = std::make_unique<BcmPcscfCtxMgr>(&ap);
    // The hook refers to local variables of this test, so it is taken out as soon as the
    // construction is over.
    cctest::Sleeps::onHandler() = nullptr;
    ASSERT_TRUE(built) << errorData.string;
    EXPECT_TRUE(a->mIsValid) << log.text();
    // One sleep was spent on the missing segment and one on the binding table. The other tables
    // were ready when they were looked at.
    EXPECT_EQ(cctest::Sleeps::handler(), 2);
    const std::string t = log.text();
    const size_t      callDone = t.find("<mInitCallCtxMgr> : mCallCtxMgr Initialize Completed. tableId(-1)");
    const size_t      bindWait = t.find("<mInitBindCtxMgr> : Wait for Initialize. count(1/60) ");
    const size_t      bindDone = t.find("<mInitBindCtxMgr> : mBindCtxMgr Initialize Completed. tableId(-1)");
    EXPECT_NE(callDone, std::string::npos) << t;
    // The positions in the log give the order: the call table is finished before the first wait
    // for bindings begins.
    EXPECT_LT(callDone, bindWait) << t;
    EXPECT_LT(bindWait, bindDone) << t;
    EXPECT_EQ(log.count("Wait for Initialize."), 1) << t;
    EXPECT_TRUE(log.has("<mOpenShm> : Shared memory Open OK~~~ (slave)"));

    // The attacher's rows are the hand-made creator's.
    auto         rec = std::make_unique<BcmPBindCTX>();
    BcmPBindCTX* found = nullptr;
    ASSERT_NE(a->mBindCtxMgr->mSet(10, 3, rec.get()), nullptr) << errorData.string;
    EXPECT_TRUE(bind->mFind(10, 3, &found)) << errorData.string;
    // The attacher goes while the hand-made tables and the segment still exist.
    a.reset();
}

// The call model's lookup in a P-CSCF process: pointers into the call row
// of the id's cluster and slot while the manager is the process's.
TEST_F(PcscfCtxMgr, CallLookupOfThePcscf)
{
    // The lookup goes by the process's system type, so it has to be P-CSCF before the first call.
    bcmMainMakeBlank()->mSysType = SysType_pcscf;
    cctest::Log     log;
    // The ids name cluster 10 with slots 2 and 3. They can be made before there is a manager,
    // which lets the first lookup fail for want of one.
    const BcmBcsmId used = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 10, 0, 2);
    const BcmBcsmId freed = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 10, 0, 3);
    BcmCtxInfo      info{};
    EXPECT_FALSE(bcmCtxGetInfo(used, &info));
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_PCSCF_CTX_MGR is not initialized")) << log.text();

    BcmPcscfParam p = param(1, 1, 4, 1);
    auto          m = std::make_unique<BcmPcscfCtxMgr>(&p);
    ASSERT_TRUE(m->mIsValid);
    auto rec = std::make_unique<BcmPCallCTX>();
    snprintf(rec->mCallingURI, sizeof(rec->mCallingURI), "sip:alice@example.org");
    snprintf(rec->mCalledURI, sizeof(rec->mCalledURI), "sip:bob@example.org");
    snprintf(rec->mLocalSdp, sizeof(rec->mLocalSdp), "v=0");
    BcmPCallCTX* row = m->mCallCtxMgr->mSet(10, 2, rec.get());
    ASSERT_NE(row, nullptr);
    // Slot 3 is filled and then reset, so the later lookup meets a row that was in use, not one
    // that was never touched.
    ASSERT_NE(m->mCallCtxMgr->mSet(10, 3, rec.get()), nullptr);
    ASSERT_TRUE(m->mCallCtxMgr->mReset(10, 3));

    ASSERT_TRUE(bcmCtxGetInfo(used, &info)) << log.text();
    // Addresses are compared, not text: the caller gets the row's own fields, and later changes to
    // the row show through them.
    EXPECT_EQ(info.mCallingURI, row->mCallingURI);
    EXPECT_EQ(info.mCalledURI, row->mCalledURI);
    EXPECT_EQ(info.mLocalSDP, row->mLocalSdp);
    EXPECT_STREQ(info.mCalledURI, "sip:bob@example.org");
    snprintf(row->mLocalSdp, sizeof(row->mLocalSdp), "v=0\r\no=-");
    EXPECT_STREQ(info.mLocalSDP, "v=0\r\no=-") << "the row itself, not a copy";

    // A failed lookup must leave the caller's record as it was, so a caller has to check the
    // result and not the pointers.
    const BcmCtxInfo kept = info;
    log.clear();
    EXPECT_FALSE(bcmCtxGetInfo(freed, &info));
    EXPECT_EQ(memcmp(&kept, &info, sizeof(info)), 0);
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_PCSCF_CALL_CTX->mFind(10,3) fail. err(")) << log.text();

    // With the manager gone the lookup fails as it did at the start. The pointers still held in
    // info lead into the removed segment and must not be followed any more.
    m.reset();
    log.clear();
    EXPECT_FALSE(bcmCtxGetInfo(used, &info));
    EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_PCSCF_CTX_MGR is not initialized")) << log.text();
    bcmMainDropBlank();
}
