// The S-CSCF context manager in one process: segment sizes and offsets,
// refused parameters, the default capacity's 64-bit size, the pools'
// sizes and growth, an attacher's wait and the lifetime of the locks when
// an attach-only manager goes, on a node of the test's own.
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "BcmCfgTestUtil.h"
#include "BcmCtxMgrTestUtil.h"
#include "Bcm/BcmScscfCTX.h"

using namespace bcmtest;

namespace {

// One key serves all the tests, which is why TearDown() removes the segment: a leftover would be
// met by the next test.
constexpr key_t kSegKey = 0x5E7C0001;

typedef bcmtest::ReplicationSeamsOf<BcmScscfCtxMgr> ReplicationSeams;

// Parameters of a creating manager. The record is zeroed first, which also leaves mGssEntity null,
// and the table ids of -1 keep the tables out of replication. Two cluster ids are filled in
// whatever clust says; mClustNum decides how many count, so a clust of 3 can be passed without
// writing past the ids.
BcmScscfParam param(xui32 clust, xui32 reg, xui32 call, xui32 subs, xui32 trs = 0)
{
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = reg;
    p.mMaxCallNum = call;
    p.mMaxSubsNum = subs;
    p.mInitTrsNum = trs;
    p.mShmKey = kSegKey;
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = clust;
    p.mClustIDs[0] = 10;
    p.mClustIDs[1] = 11;
    p.mIsMaster = uTrue;
    return p;
}

// A valid manager enters itself in the static sInstance, so the pointer is cleared before and
// after each test to keep one test from seeing another's manager.
class ScscfCtxMgr : public ::testing::Test {
protected:
    bcmtest::EachLineWhole mWhole; // the per-table lines of one open are all read
    void SetUp() override { BcmScscfCtxMgr::sInstance = nullptr; }
    void TearDown() override
    {
        BcmScscfCtxMgr::sInstance = nullptr;
        utShmRemove(kSegKey);
    }
};

} // namespace

// The three tables back to back, each sized by its family; the parameters
// that leave the manager without a segment.
TEST_F(ScscfCtxMgr, SegmentSizesOffsetsAndRefusals)
{
    // The sizes add up to the segment: 83472 + 55120 + 104272 = 242864. With no cluster each table
    // is down to 264 bytes, 3 * 264 = 792, and the manager is still valid. Three clusters are
    // refused before any size is worked out, hence the zeros.
    struct Case {
        const char* name;
        // Passes a null pointer in place of the record. The manager then works with key 0 and as a
        // non-master, so it gets as far as the three bare table sizes and fails at opening.
        bool        nullParam;
        xui32       clust, reg, call, subs;
        xsize_t     regSize, callSize, subsSize;
        bool        valid;
        const char* line;
    } cases[] = {
        {"one cluster", false, 1, 10, 4, 31, 83472, 55120, 104272, true,
         "<mOpenShm> : Required Shared memory size(242864)"},
        {"no cluster", false, 0, 10, 4, 31, 264, 264, 264, true, "<mOpenShm> : Required Shared memory size(792)"},
        {"null record", true, 0, 0, 0, 0, 264, 264, 264, false,
         "<mOpenShm> : Open shared memory fail. key(0x00000000) size(792) isMaster(0)"},
        {"three clusters", false, 3, 10, 4, 31, 0, 0, 0, false, "<BcmScscfCtxMgr> : ClustNum(3) over max(2)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cctest::Log   log;
        // The keys present beforehand are compared afterwards, which shows that a refused manager
        // made no segment under any key, not just none under kSegKey.
        auto          before = segKeys();
        BcmScscfParam p = param(k.clust, k.reg, k.call, k.subs);
        auto          m = std::make_unique<BcmScscfCtxMgr>(k.nullParam ? nullptr : &p);
        EXPECT_EQ(m->mIsValid, k.valid ? uTrue : uFalse);
        // A refused manager must not enter itself as the instance, or callers would reach a
        // manager without tables.
        EXPECT_EQ(BcmScscfCtxMgr::sInstance, k.valid ? m.get() : nullptr);
        EXPECT_EQ(m->mRegMgrOffset, 0u);
        EXPECT_EQ(m->mRegMgrSize, k.regSize);
        // Each table starts where the one before it ends; the registration table is at 0 and the
        // subscription table comes last.
        EXPECT_EQ(m->mCallMgrOffset, k.regSize);
        EXPECT_EQ(m->mCallMgrSize, k.callSize);
        EXPECT_EQ(m->mSubsMgrOffset, k.regSize + k.callSize);
        EXPECT_EQ(m->mSubsMgrSize, k.subsSize);
        EXPECT_TRUE(log.has(k.line)) << log.text();
        if (k.valid) {
            // The system's segment is larger than the sum of the tables by one UShmHead, which the
            // offsets above do not include.
            EXPECT_EQ(utShmSize(kSegKey), k.regSize + k.callSize + k.subsSize + sizeof(UShmHead));
            EXPECT_EQ(m->mParam.mClustNum, k.clust);
        } else {
            EXPECT_EQ(segKeys(), before) << "no segment made";
            // A refusal is reported by the constructor once, whether it comes from the cluster
            // check or from a failed mInit().
            EXPECT_EQ(log.count("<BcmScscfCtxMgr> :"), 1) << log.text();
            EXPECT_EQ(m->mRegMgr, nullptr);
        }
        // Destroyed inside the loop so the next case can create its segment under the same key.
        m.reset();
        EXPECT_EQ(BcmScscfCtxMgr::sInstance, nullptr);
        EXPECT_EQ(utShmSize(kSegKey), 0u) << "the creator removes its segment";
    }
}

// The attach-only form sized from the default capacity of one cluster: the
// store's defaults, the segment's default key, a data area above 4 GiB in
// its lines; nothing to attach, so nothing is made.
TEST_F(ScscfCtxMgr, DefaultCapacityAboveFourGiB)
{
    // The two cases differ in the key alone. An empty store leads to the built-in key, a store
    // entry replaces it, and the capacity is the same either way.
    struct Case {
        const char* name;
        bool        storeKey;
        xui32       key;
    } cases[] = {
        {"default key", false, 0x77883307},
        {"store key", true, (xui32)kSegKey},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CfgSpec spec;
        if (k.storeKey)
            spec.keys["CSCF_SBCM_CONTEXT_SHMKEY"] = (unsigned)kSegKey;
        CfgNode node(spec);
        ASSERT_TRUE(node.ok());
        cctest::Log log;
        auto        before = segKeys();
        // The constructor without parameters takes the capacity from the node's store, so the node
        // has to exist first. It only attaches, as mIsMaster and mIsOnlyShm below confirm.
        auto        m = std::make_unique<BcmScscfCtxMgr>();
        EXPECT_FALSE(m->mIsValid);
        EXPECT_EQ(BcmScscfCtxMgr::sInstance, nullptr);
        EXPECT_EQ(m->mParam.mMaxRegNum, 300000u);
        EXPECT_EQ(m->mParam.mMaxCallNum, 100800u);
        EXPECT_EQ(m->mParam.mMaxSubsNum, 300000u);
        EXPECT_EQ(m->mParam.mInitTrsNum, 0u);
        EXPECT_EQ(m->mParam.mShmKey, k.key);
        EXPECT_EQ(m->mParam.mRegTblId, -1);
        EXPECT_EQ(m->mParam.mCallTblId, -1);
        EXPECT_EQ(m->mParam.mSubsTblId, -1);
        EXPECT_EQ(m->mParam.mClustNum, 1u);
        EXPECT_EQ(m->mParam.mClustIDs[0], 10u);
        EXPECT_EQ(m->mParam.mIsMaster, uFalse);
        EXPECT_EQ(m->mIsOnlyShm, uTrue);
        // The total is above 4294967296; held in 32 bits it would come out as 686934768. That is
        // why sizes and offsets have to stay 64 bits wide through the whole sum and in the log
        // formats.
        EXPECT_EQ(m->mSubsMgrOffset + m->mSubsMgrSize, 4981902064ul);
        // The registration size follows a line: 432 bytes for one cluster plus 8304 for each row,
        // 24 more than objSize(8280). So 300000 * 8304 + 432 = 2491200432, and the ten rows of the
        // first test give 83472.
        EXPECT_TRUE(log.has("<mOpenShm> : BcmSRegCtxMgr required size(2491200432) in clustNum(1) "
                            "maxEleNum(300000) objSize(8280)"))
            << log.text();
        EXPECT_TRUE(log.has("<mOpenShm> : Required Shared memory size(4981902064)"));
        char want[128];
        snprintf(want, sizeof(want), "<mOpenShm> : Open shared memory fail. key(0x%08x) size(4981902064) isMaster(0)",
                 k.key);
        EXPECT_TRUE(log.has(want)) << log.text();
        EXPECT_TRUE(log.has("<BcmScscfCtxMgr> : mInit() fail"));
        // The count is 60 in both passes, so it has to start from 0 in each of them.
        EXPECT_EQ(cctest::Sleeps::handler(), 60) << "the handler's waits for a segment that never comes";
        EXPECT_EQ(segKeys(), before);
    }
}

// Pool sizes and grow numbers from the parameters, in double precision cut
// towards zero; no transaction pool without transactions.
TEST_F(ScscfCtxMgr, PoolSizesAndGrowNumbers)
{
    // The transaction pool has the given size and grows by a tenth, but by at least 100: 5000
    // gives 500, 1009 gives 100. The third-party registration pool fits one bucket per 1800
    // registrations with a floor of 1000. 1801799 and 3601799 lie one below the next whole step,
    // so rounding instead of cutting would show 1001 and 2001. The rest pool has a floor of 100,
    // and its growth is a tenth, cut: 123 gives 12.
    struct Case {
        xui32 trs, reg, call;
        xui32 trNum, trGrow, regNum, regGrow, restNum, restGrow;
    } cases[] = {
        {0, 900, 500, 0, 0, 1000, 100, 100, 10},
        {200, 0, 0, 200, 100, 1000, 100, 100, 10},
        {5000, 3600000, 20000, 5000, 500, 2000, 200, 250, 25},
        {0, 1801799, 12345, 0, 0, 1000, 100, 123, 12},
        {1009, 3601799, 0, 1009, 100, 2000, 200, 100, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.trs << "/" << k.reg << "/" << k.call);
        cctest::Log log;
        // No cluster: the segment stays small whatever the counts.
        BcmScscfParam p = param(0, k.reg, k.call, 0, k.trs);
        auto          m = std::make_unique<BcmScscfCtxMgr>(&p);
        ASSERT_TRUE(m->mIsValid) << log.text();
        // Without transactions the pool is not created at all, so mTrMgr may be null in a valid
        // manager and users have to allow for it.
        if (k.trNum == 0) {
            EXPECT_EQ(m->mTrMgr, nullptr);
            EXPECT_TRUE(log.has("<mInitLocalMgr> : no new BcmSTrCtxMgr()"));
        } else {
            ASSERT_NE(m->mTrMgr, nullptr);
            EXPECT_EQ(m->mTrMgr->mMaxBucketNum, k.trNum);
            EXPECT_EQ(m->mTrMgr->mGrowNum, k.trGrow);
            // Ids start at 1, which leaves 0 free to mean "no id"; the next test passes 0 and gets
            // 1 back.
            EXPECT_EQ(m->mTrMgr->mMinBucketIndex, 1);
            EXPECT_EQ(m->mTrMgr->mUserPtr, m.get());
            EXPECT_EQ(m->mTrMgr->mGrowNotify, bcmSTrCtxGrowNotifyFn);
            EXPECT_TRUE(log.has("<mInitLocalMgr> : TrNum(" + std::to_string(k.trNum) + ") Init OK"));
        }
        // These two pools exist in every case, even with counts of 0, because of their floors.
        ASSERT_NE(m->m3rdRegMgr, nullptr);
        EXPECT_EQ(m->m3rdRegMgr->mMaxBucketNum, k.regNum);
        EXPECT_EQ(m->m3rdRegMgr->mGrowNum, k.regGrow);
        EXPECT_EQ(m->m3rdRegMgr->mMinBucketIndex, 1);
        EXPECT_EQ(m->m3rdRegMgr->mUserPtr, m.get());
        EXPECT_EQ(m->m3rdRegMgr->mGrowNotify, bcmS3rdRegCtxGrowNotifyFn);
        EXPECT_TRUE(log.has("<mInitLocalMgr> : 3rdRegNum(" + std::to_string(k.regNum) + ") Init OK"));
        ASSERT_NE(m->mRestMgr, nullptr);
        EXPECT_EQ(m->mRestMgr->mMaxBucketNum, k.restNum);
        EXPECT_EQ(m->mRestMgr->mGrowNum, k.restGrow);
        EXPECT_EQ(m->mRestMgr->mMinBucketIndex, 1);
        EXPECT_EQ(m->mRestMgr->mUserPtr, m.get());
        EXPECT_EQ(m->mRestMgr->mGrowNotify, bcmSRestCtxGrowNotifyFn);
        EXPECT_TRUE(log.has("<mInitLocalMgr> : RestNum(" + std::to_string(k.restNum) + ") GrowNum(" +
                            std::to_string(k.restGrow) + ") Init OK"));
    }
}

// A full transaction pool grows by its grow number and says so; the records
// it held stay where they were.
TEST_F(ScscfCtxMgr, FullTransactionPoolGrowsAndKeepsItsRecords)
{
    cctest::Log   log;
    // 1000 transactions give a pool of 1000 that grows by 100, so the record after the thousandth
    // is the first to need growth.
    BcmScscfParam p = param(0, 0, 0, 0, 1000);
    auto          m = std::make_unique<BcmScscfCtxMgr>(&p);
    ASSERT_TRUE(m->mIsValid);
    auto       rec = std::make_unique<BcmSTrCTX>();
    BcmSTrCTX* first = nullptr;
    for (int i = 0; i < 1000; i++) {
        // The id goes in as 0 and comes back as the one the pool assigned.
        xi32       id = 0;
        BcmSTrCTX* r = m->mTrMgr->mSet(&id, rec.get());
        ASSERT_NE(r, nullptr) << i;
        if (i == 0) {
            EXPECT_EQ(id, 1);
            first = r;
            // The text is written through the returned pointer into the pool's own record, not
            // into rec. Finding it again after the growth therefore proves that the stored record
            // itself was kept.
            snprintf(first->mPUID, sizeof(first->mPUID), "sip:kept@example.org");
        }
    }
    // No growth line yet: filling the last free bucket must not make the pool grow early.
    EXPECT_FALSE(log.has("-->"));
    xi32 id = 0;
    ASSERT_NE(m->mTrMgr->mSet(&id, rec.get()), nullptr);
    EXPECT_EQ(id, 1001);
    EXPECT_EQ(m->mTrMgr->mMaxBucketNum, 1100u);
    EXPECT_TRUE(log.has("<bcmSTrCtxGrowNotifyFn> 1000 --> 1100")) << log.text();
    BcmSTrCTX* again = nullptr;
    ASSERT_TRUE(m->mTrMgr->mFind(1, &again));
    // The same address, not just the same content. Callers may go on using a record pointer across
    // a growth.
    EXPECT_EQ(again, first);
    EXPECT_STREQ(again->mPUID, "sip:kept@example.org");

    // A growth callback handed no pool says so and reads nothing.
    struct Fn {
        void (*fn)(void*, int);
        const char* line;
    } fns[] = {{bcmSTrCtxGrowNotifyFn, "<bcmSTrCtxGrowNotifyFn> pGen is NULL"},
               {bcmS3rdRegCtxGrowNotifyFn, "<bcmS3rdRegCtxGrowNotifyFn> pGen is NULL"},
               {bcmSRestCtxGrowNotifyFn, "<bcmSRestCtxGrowNotifyFn> pGen is NULL"}};
    for (const Fn& f : fns) {
        // The second argument is arbitrary; the null check has to come before any use of it.
        f.fn(nullptr, 5);
        EXPECT_TRUE(log.has(f.line)) << f.line;
    }
}

namespace {

// A node with the S-CSCF's cluster 10 here and a small capacity: 12
// registrations and subscriptions, 4 calls a cluster.
CfgSpec smallNode()
{
    CfgSpec s;
    s.params = {{"CSCF_BINDING_NUM", "10"}, {"CSCF_CALL_CPS", "1"}, {"CSCF_CALL_AHT", "2"}};
    s.keys["CSCF_SBCM_CONTEXT_SHMKEY"] = (unsigned)kSegKey;
    return s;
}

// Takes the capacity from the node, so a CfgNode must be alive when it is called. Both sides then
// compute the same sizes and offsets; only mIsMaster is changed, to make this one create the
// segment. EXPECT is used because ASSERT does not compile in a function that returns a value.
BcmScscfParam creatorParam()
{
    BcmScscfParam p;
    EXPECT_TRUE(BcmScscfCtxMgr::sCapaParam(&p));
    p.mIsMaster = uTrue;
    return p;
}

} // namespace

// An attach-only manager joins the creator's tables; destroying it leaves
// the creator's locks working in all three tables.
TEST_F(ScscfCtxMgr, AttacherGoesAndTheCreatorsLocksStay)
{
    CfgNode node(smallNode());
    ASSERT_TRUE(node.ok());
    cctest::Log   log;
    BcmScscfParam cp = creatorParam();
    EXPECT_EQ(cp.mMaxRegNum, 12u);
    EXPECT_EQ(cp.mMaxCallNum, 4u);
    EXPECT_EQ(cp.mMaxSubsNum, 12u);
    // The creator comes first. An attacher started before it would find no segment and run into
    // the wait shown above.
    auto creator = std::make_unique<BcmScscfCtxMgr>(&cp);
    ASSERT_TRUE(creator->mIsValid) << log.text();
    ASSERT_TRUE(creator->mShmHandler->mIsCreated);
    auto attacher = std::make_unique<BcmScscfCtxMgr>();
    ASSERT_TRUE(attacher->mIsValid) << log.text();
    // The latest valid manager becomes the instance, here the attacher in place of the creator.
    EXPECT_EQ(BcmScscfCtxMgr::sInstance, attacher.get());
    // The three pools belong to one process and are not in the segment, so a manager that only
    // attaches has none of them.
    EXPECT_EQ(attacher->mTrMgr, nullptr);
    EXPECT_EQ(attacher->m3rdRegMgr, nullptr);
    EXPECT_EQ(attacher->mRestMgr, nullptr);
    EXPECT_EQ(cctest::Sleeps::handler(), 0) << "the tables were complete at the first look";
    // The table id in these lines is -1 printed as an unsigned number, the value for a table that
    // is not replicated.
    for (const char* l : {"<mInitRegMgr> : mRegMgr Initialize Completed. tableId(4294967295)",
                          "<mInitCallMgr> : mCallMgr Initialize Completed. tableId(4294967295)",
                          "<mInitSubsMgr> : mSubsMgr Initialize Completed. tableId(4294967295)",
                          "<mInitSubsMgr> : 0th ClustID[10]"})
        EXPECT_TRUE(log.has(l)) << l;

    // Rows the attacher writes, the creator finds.
    auto reg = std::make_unique<BcmSRegCTX>();
    auto call = std::make_unique<BcmSCallCTX>();
    auto subs = std::make_unique<BcmSSubsCTX>();
    snprintf(reg->mPUID, sizeof(reg->mPUID), "sip:alice@example.org");
    snprintf(subs->mPUID, sizeof(subs->mPUID), "sip:alice@example.org");
    const char key[] = "sip:alice@example.org";
    // Registrations and calls are addressed by cluster and row id, subscriptions by cluster and
    // key. The key length leaves out the terminating null, and lookups have to use the same
    // length.
    ASSERT_NE(attacher->mRegMgr->mSet(10, 1, reg.get()), nullptr);
    ASSERT_NE(attacher->mCallMgr->mSet(10, 1, call.get()), nullptr);
    ASSERT_NE(attacher->mSubsMgr->mInsert(10, key, sizeof(key) - 1, subs.get()), nullptr);
    BcmSRegCTX*  r = nullptr;
    BcmSSubsCTX* s = nullptr;
    ASSERT_TRUE(creator->mRegMgr->mFind(10, 1, &r));
    EXPECT_STREQ(r->mPUID, "sip:alice@example.org");
    ASSERT_TRUE(creator->mSubsMgr->mLookup(10, key, sizeof(key) - 1, &s));

    attacher.reset();
    // The instance becomes null and does not fall back to the creator, although that one is still
    // valid.
    EXPECT_EQ(BcmScscfCtxMgr::sInstance, nullptr);
    EXPECT_NE(utShmSize(kSegKey), 0u) << "an attacher leaves the segment";
    // Each write needs its table's lock, so these calls would fail if the attacher had destroyed
    // the locks on its way out. Ids 2 to 4 are the rows left beside the attacher's row 1 in a
    // cluster of four calls.
    for (xi32 uid = 2; uid <= 4; uid++) {
        EXPECT_NE(creator->mRegMgr->mSet(10, uid, reg.get()), nullptr) << errorData.string;
        EXPECT_NE(creator->mCallMgr->mSet(10, uid, call.get()), nullptr) << errorData.string;
        EXPECT_TRUE(creator->mCallMgr->mReset(10, uid)) << errorData.string;
    }
    const char key2[] = "sip:bob@example.org";
    EXPECT_NE(creator->mSubsMgr->mInsert(10, key2, sizeof(key2) - 1, subs.get()), nullptr) << errorData.string;
    // This entry was inserted by the attacher; it outlives that manager and can be removed by the
    // creator.
    EXPECT_TRUE(creator->mSubsMgr->mDelete(10, key, sizeof(key) - 1)) << errorData.string;
    creator.reset();
    EXPECT_EQ(utShmSize(kSegKey), 0u);
}

// An attacher whose table id the creator did not give waits out the
// handler's retry count on that table: 61 looks, 60 sleeps.
TEST_F(ScscfCtxMgr, AttacherOfAnotherTableIdTimesOut)
{
    CfgNode node(smallNode());
    ASSERT_TRUE(node.ok());
    BcmScscfParam cp = creatorParam();
    auto          creator = std::make_unique<BcmScscfCtxMgr>(&cp);
    ASSERT_TRUE(creator->mIsValid);
    struct Case {
        const char* name;
        // One table at a time asks for id 9 while the creator gave -1. The tables before it match
        // and are passed without a wait, so the whole count belongs to the one named in the case.
        xi32        reg, call, subs;
        const char* member;
        const char* fn;
    } cases[] = {
        {"registration", 9, -1, -1, "mRegMgr", "mInitRegMgr"},
        {"call", -1, 9, -1, "mCallMgr", "mInitCallMgr"},
        {"subscription", -1, -1, 9, "mSubsMgr", "mInitSubsMgr"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cctest::Log   log;
        // Copied from the creator's parameters so key, capacity and offsets agree; the table id is
        // then the only reason to wait.
        BcmScscfParam ap = cp;
        ap.mIsMaster = uFalse;
        ap.mRegTblId = k.reg;
        ap.mCallTblId = k.call;
        ap.mSubsTblId = k.subs;
        // Set back by hand because the node, and with it the count, lives across all three cases.
        cctest::Sleeps::handler() = 0;
        auto a = std::make_unique<BcmScscfCtxMgr>(&ap);
        EXPECT_FALSE(a->mIsValid);
        // A failed attacher neither replaces nor clears the instance, so the creator stays
        // reachable.
        EXPECT_EQ(BcmScscfCtxMgr::sInstance, creator.get());
        EXPECT_EQ(cctest::Sleeps::handler(), 60);
        // One more look than sleeps: the 61st look finds the limit of 60 passed and gives up
        // without sleeping again.
        EXPECT_EQ(log.count("Wait for Initialize. count("), 61) << log.text();
        EXPECT_TRUE(log.has(std::string("<") + k.fn + "> : Wait for Initialize. count(61/60) "));
        EXPECT_TRUE(log.has(std::string("<") + k.fn + "> " + k.member + " Initialize fail. (polling timeout)"));
        EXPECT_TRUE(log.has(std::string("<mInitShm> : ") + k.fn + "(0) fail"));
        EXPECT_TRUE(log.has("<mInit> : InitShm() fail"));
        EXPECT_TRUE(log.has("<BcmScscfCtxMgr> : mInit() fail"));
        a.reset();
        // The failed attacher must leave the segment, which the creator still uses and the next
        // case attaches to.
        EXPECT_NE(utShmSize(kSegKey), 0u);
    }
}

// Creator and attacher register each table with a table id under the
// segment's key and data size at its offset; their writes report the row
// (id - 1) and a cleaned part as 0xFFFFFFFF.
TEST_F(ScscfCtxMgr, ReplicationOfTablesWithAnIdAndAClient)
{
    // Set up before the first manager, since the managers register their tables while being
    // constructed and the list checked below has to include that.
    ReplicationSeams seams;
    cctest::Log      log;
    int              client = 0;
    // Only the address matters, for comparison with what was registered. It points to an int, so
    // nothing may read it as a GssEntity.
    GssEntity*       gss = reinterpret_cast<GssEntity*>(&client);
    BcmScscfParam    cp = param(2, 10, 4, 31);
    cp.mRegTblId = 5;
    cp.mCallTblId = 6;
    cp.mSubsTblId = -1; // not replicated: no registration, no reports
    cp.mGssEntity = gss;
    auto creator = std::make_unique<BcmScscfCtxMgr>(&cp);
    ASSERT_TRUE(creator->mIsValid) << log.text();
    // The end of the last table is the size of the whole data area.
    const xsize_t total = creator->mSubsMgrOffset + creator->mSubsMgrSize;
    // Two registrations for three tables, because the subscription table has id -1.
    ASSERT_EQ(gAdded.size(), 2u);
    EXPECT_EQ(gAdded[0].gss, gss);
    EXPECT_EQ(gAdded[0].key, kSegKey);
    // Each registration names the size of the whole area, not of its own table; the offset is what
    // tells the tables apart.
    EXPECT_EQ(gAdded[0].size, total);
    EXPECT_EQ(gAdded[0].offset, 0);
    EXPECT_EQ(gAdded[1].offset, (xptrdiff_t)creator->mRegMgrSize);
    EXPECT_EQ(gAdded[1].size, total);
    char line[160];
    snprintf(line, sizeof(line), "<mInitCallMgr> : Call Table for CallCtxMgr OK. key(0x%08x) shmSize(%lu) offset(%lu)",
             (unsigned)kSegKey, (unsigned long)total, (unsigned long)creator->mRegMgrSize);
    EXPECT_TRUE(log.has(line)) << log.text();
    EXPECT_TRUE(log.has("<mInitSubsMgr> : notifyFn((nil))")) << log.text();
    // Just the subscription table goes without a notify function; a second such line would mean
    // that a table with an id is not reporting.
    EXPECT_EQ(log.count("notifyFn((nil))"), 1);

    // The attacher waits for nothing and registers the same way.
    BcmScscfParam ap = cp;
    ap.mIsMaster = uFalse;
    ap.mSubsTblId = -1;
    auto attacher = std::make_unique<BcmScscfCtxMgr>(&ap);
    ASSERT_TRUE(attacher->mIsValid) << log.text();
    ASSERT_EQ(gAdded.size(), 4u);
    EXPECT_EQ(gAdded[2].offset, 0);
    EXPECT_EQ(gAdded[3].offset, (xptrdiff_t)creator->mRegMgrSize);

    auto reg = std::make_unique<BcmSRegCTX>();
    auto call = std::make_unique<BcmSCallCTX>();
    auto subs = std::make_unique<BcmSSubsCTX>();
    // The writes are split between the two managers on purpose: a change has to be reported by
    // whichever one makes it.
    ASSERT_NE(attacher->mRegMgr->mSet(10, 3, reg.get()), nullptr);
    ASSERT_NE(creator->mCallMgr->mSet(11, 4, call.get()), nullptr);
    ASSERT_TRUE(creator->mRegMgr->mReset(10, 3));
    ASSERT_TRUE(attacher->mCallMgr->mClean(11));
    // The fifth write reports nothing, so four changes are expected below.
    ASSERT_NE(creator->mSubsMgr->mInsert(10, "k", 1, subs.get()), nullptr);
    struct Want {
        xui32    tbl, clust;
        GenShmOp op;
        xui32    idx;
    } want[] = {
        {5, 10, genShmOp_Set, 2},
        {6, 11, genShmOp_Set, 3},
        {5, 10, genShmOp_Reset, 2},
        {6, 11, genShmOp_Clean, 0xFFFFFFFF},
    };
    // Fatal on a mismatch because the loop runs over gChanges and would otherwise index past the
    // end of want.
    ASSERT_EQ(gChanges.size(), sizeof(want) / sizeof(want[0]));
    for (size_t i = 0; i < gChanges.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gChanges[i].mTblId, want[i].tbl);
        EXPECT_EQ(gChanges[i].mClustId, want[i].clust);
        EXPECT_EQ(gChanges[i].mOp, want[i].op);
        EXPECT_EQ(gChanges[i].mIndex, want[i].idx);
    }
}

// A quarter of the subscription count, made prime, gives the buckets, four
// entries each; the table holds that many and refuses the next.
TEST_F(ScscfCtxMgr, SubscriptionTableHoldsFourABucket)
{
    // Worked through: 31 / 4 = 7, already prime, gives 7 * 4 = 28 entries. 11 / 4 = 2 gives 8. 4 /
    // 4 = 1 is not prime and becomes 2, again 8. The capacity can thus be below or above the count
    // asked for.
    struct Case {
        xui32 subs, buckets, entries;
    } cases[] = {{11, 2, 8}, {31, 7, 28}, {4, 2, 8}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.subs);
        BcmScscfParam p = param(1, 1, 1, k.subs);
        auto          m = std::make_unique<BcmScscfCtxMgr>(&p);
        ASSERT_TRUE(m->mIsValid);
        auto* part = m->mSubsMgr->sPart(10, "test");
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->mHead->mMaxBucketNum, k.buckets);
        EXPECT_EQ(part->mHead->mMaxEntPerBucket, 4u);
        auto rec = std::make_unique<BcmSSubsCTX>();
        // Every insert up to the total has to succeed, whichever buckets the keys fall into, so
        // one crowded bucket must not refuse a key while there is room elsewhere.
        for (xui32 i = 0; i < k.entries; i++) {
            std::string key = "sip:user" + std::to_string(i) + "@example.org";
            ASSERT_NE(m->mSubsMgr->mInsert(10, key.data(), (xui32)key.size(), rec.get()), nullptr)
                << i << " " << errorData.string;
        }
        const std::string key = "sip:one-more@example.org";
        EXPECT_EQ(m->mSubsMgr->mInsert(10, key.data(), (xui32)key.size(), rec.get()), nullptr);
        // The message gives used and available entries, equal when the table is full. The text is
        // matched exactly as the table spells it, so a change of wording there has to be made here
        // too.
        const std::string err = "No emptry room (" + std::to_string(k.entries) + ")/(" + std::to_string(k.entries) + ")";
        EXPECT_NE(std::string(errorData.string).find(err), std::string::npos) << errorData.string;
    }
}
