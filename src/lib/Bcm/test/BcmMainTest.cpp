// The process object's own lookups: shared-table ids, own clusters through
// the one-entry cache, service state and transports.
#include <cstring>
#include <string>

#include "BcmCfgTestUtil.h"
#include "Bcm/BcmMain.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"

using namespace bcmtest;

namespace {

// Each test starts from a fresh blank object and drops it at the end, so the counters, the cluster
// cache and the engine slots that one test changes cannot reach the next.
class BcmMainBlank : public ::testing::Test {
protected:
    void SetUp() override { m = bcmMainMakeBlank(); }
    void TearDown() override { bcmMainDropBlank(); }

    // Writes entry i and raises the cluster count only when it is too low to cover that entry.
    // Setting entry 1 gives a count of 2, and rewriting entry 0 afterwards leaves it at 2.
    void clust(xui32 i, xVClustID id, HaStatus st)
    {
        m->mClustInfo[i].mVClustID = id;
        m->mClustInfo[i].mHaStatus = st;
        if (m->mClustNum < i + 1)
            m->mClustNum = i + 1;
    }

    BcmMain* m = nullptr;
};

// Copies at most the size of the address field and adds no terminator of its own. A shorter text
// ends in the zeros of the memset, while a text as long as the field leaves no NUL in it.
SldTpAddr tpAddr(const char* ip, xui16 port)
{
    SldTpAddr a;
    memset(&a, 0, sizeof(a));
    a.mPort = port;
    memcpy(a.mIPAddr, ip, strnlen(ip, sizeof(a.mIPAddr)));
    return a;
}

}  // namespace

TEST_F(BcmMainBlank, MadeZeroAndTheProcessOne)
{
    EXPECT_EQ(BcmMain::sInstance, m);
    EXPECT_EQ(m->mIsValid, uFalse);
    EXPECT_EQ(m->mWorld, nullptr);
    EXPECT_EQ(m->mClustNum, 0u);
    EXPECT_EQ(m->mIpcMsg.mHead.mBodyLen, 0u);
    EXPECT_EQ(m->mBcsm[BCSM_TYPE_max - 1], nullptr);
    EXPECT_EQ(m->mGruuEncryptKey[31], 0);
}

// An id is the block id in the top byte, 0xff below it, and a 16-bit running number. For block
// 0x9a with 0x10001 ids already taken, the number has wrapped once and stands at 1, which gives
// 0x9aff0001.
TEST_F(BcmMainBlank, TableIdsRunOnAndWrap)
{
    struct Case {
        xBlockID blk;
        xui32    skip;   // ids taken before the one looked at
        xui32    id;
    } cases[] = {
        {0x1e, 0, 0x1eff0000}, {0x1e, 4, 0x1eff0004}, {0x1e, 0xffff, 0x1effffff},
        {0x1e, 0x10000, 0x1eff0000}, {0x9a, 0x10001, 0x9aff0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        // The running number lives in the object, so every case needs a new one to count from
        // zero. The new pointer goes back into m for the calls that follow.
        bcmMainDropBlank();
        m = bcmMainMakeBlank();
        m->mBlkID = c.blk;
        for (xui32 i = 0; i < c.skip; i++)
            m->mAssignTblID();
        EXPECT_EQ(m->mAssignTblID(), (xi32)c.id);
    }
}

// The two active statuses count as in service, while standby, standby alone and unknown do not. An
// id without an entry is also answered with uFalse, but leaves a log line.
TEST_F(BcmMainBlank, InServiceByStatusBitZero)
{
    clust(0, 5, haStatus_ACTIVE);
    struct Case {
        HaStatus st;
        Boolean  in;
    } cases[] = {{haStatus_ACTIVE, uTrue},     {haStatus_ACT_ALONE, uTrue},  {haStatus_STANDBY, uFalse},
                 {haStatus_SBY_ALONE, uFalse}, {haStatus_UNKNOWN, uFalse}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.st);
        m->mClustInfo[0].mHaStatus = c.st;
        EXPECT_EQ(m->mIsInService(5), c.in);
    }
    ULogCapture log("bcm-main-svc", ULogCapture::kAllLevels, MOD_APP);
    EXPECT_EQ(m->mIsInService(9), uFalse);
    EXPECT_TRUE(log.has("<mIsInService> : I have no clustID(9)")) << log.text();
}

TEST_F(BcmMainBlank, ClusterCacheHoldsTheLastHit)
{
    clust(0, 5, haStatus_ACTIVE);
    clust(1, 0, haStatus_ACTIVE);
    // An entry of id 0 is never found: 0 is the empty cache.
    EXPECT_EQ(m->mGetClustInfo(0), nullptr);
    // This search fills the cache, which the next steps depend on.
    EXPECT_EQ(m->mGetClustInfo(5), &m->mClustInfo[0]);
    // A hit on the cached id does not search again ...
    m->mClustInfo[0].mVClustID = 6;
    // The cache compares the id it remembered, not the one now in the entry, so 5 still leads to
    // entry 0 although that entry has become 6.
    EXPECT_EQ(m->mGetClustInfo(5), &m->mClustInfo[0]);
    // ... a miss empties the cache, and the next look searches.
    EXPECT_EQ(m->mGetClustInfo(9), nullptr);
    // The miss on 9 dropped the remembered 5, so this look reads the table, where entry 0 is now 6
    // and nothing matches.
    EXPECT_EQ(m->mGetClustInfo(5), nullptr);
    EXPECT_EQ(m->mGetClustInfo(6), &m->mClustInfo[0]);
    EXPECT_EQ(m->mIsInService(6), uTrue);
    // The count bounds the search.
    m->mClustNum = 1;
    // Entry 1 does hold 7, but with a count of 1 the search ends after entry 0.
    m->mClustInfo[1].mVClustID = 7;
    EXPECT_EQ(m->mGetClustInfo(7), nullptr);
}

TEST_F(BcmMainBlank, TransportByExactHostTextAndPort)
{
    clust(0, 5, haStatus_ACTIVE);
    BcmClustInfo& ci = m->mClustInfo[0];
    snprintf(ci.mTpInfo[0].mLocalAddr.mHost.mValue, sizeof(ci.mTpInfo[0].mLocalAddr.mHost.mValue), "10.0.0.1");
    ci.mTpInfo[0].mLocalAddr.mPort = 5060;
    snprintf(ci.mTpInfo[1].mLocalAddr.mHost.mValue, sizeof(ci.mTpInfo[1].mLocalAddr.mHost.mValue), "10.0.0.1");
    ci.mTpInfo[1].mLocalAddr.mPort = 5070;
    // A transport id of 0 is a valid answer here, so a caller must go by the return value and not
    // by the id.
    ci.mTpID[0] = 0;   // as start-up leaves it
    ci.mTpID[1] = 12;
    const std::string full(SLD_IP_ADDR_LEN, '1');   // fills the field, no NUL
    struct Case {
        std::string ip;
        xui16       port;
        Boolean     found;
        SipTpId     tp;
    } cases[] = {
        {"10.0.0.1", 5060, uTrue, 0},    {"10.0.0.1", 5070, uTrue, 12},  {"10.0.0.1", 5061, uFalse, 0},
        {"10.0.0.10", 5060, uFalse, 0},  {"10.0.0.", 5060, uFalse, 0},   {"", 5060, uFalse, 0},
        {full, 5060, uFalse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip + ":" + std::to_string(c.port));
        // 99 marks an output that was not written: a failed lookup has to leave the caller's value
        // as it was.
        SipTpId tp = 99;
        EXPECT_EQ(m->mFindTp(5, tpAddr(c.ip.c_str(), c.port), &tp), c.found);
        EXPECT_EQ(tp, c.found ? c.tp : 99u);
    }
    ULogCapture log("bcm-main-tp", ULogCapture::kAllLevels, MOD_APP);
    SipTpId tp = 99;
    EXPECT_EQ(m->mFindTp(9, tpAddr("10.0.0.1", 5060), &tp), uFalse);
    EXPECT_TRUE(log.has("<mFindTp> : I have no clustID(9)")) << log.text();
    // The line break in the address must show up in the log as backslashes and an n, so that the
    // entry stays on one line.
    EXPECT_EQ(m->mFindTp(5, tpAddr("10.0.0.9\n<x>", 5060), &tp), uFalse);
    EXPECT_TRUE(log.has("<mFindTp> : Cannot find tpInfo.. vcID(5) IP(10.0.0.9\\\\n<x>) port(5060)")) << log.text();
}

// Clusters 10 and 11 of "ZOVE": 10 active on the peer host, 11 here.
TEST(BcmMainHa, ClusterActiveOnThisHost)
{
    // The host list places cluster 10 on host 2 and cluster 11 on host 1. Both are set active, so
    // only the host tells them apart, and 11 is expected in either list order. With no listed
    // cluster active on host 1 the cases expect the last one listed, as {10, 12} gives 12, and an
    // empty list gives 0.
    CfgSpec s;
    s.clusterHosts = {2, 1};
    CfgNode node(s, false);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(node.ha.writer()->mSetHaStatus(10, haStatus_ACTIVE));
    ASSERT_TRUE(node.ha.writer()->mSetHaStatus(11, haStatus_ACTIVE));
    BcmMain* m = bcmMainMakeBlank();
    m->mMyIpcID.ipcid_s.mHostID = 1;
    struct Case {
        std::vector<xVClustID> list;
        xui8                   id;
    } cases[] = {{{10, 11}, 11}, {{11, 10}, 11}, {{10}, 10}, {{}, 0}, {{10, 12}, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        m->mClustNum = (xui32)c.list.size();
        for (size_t i = 0; i < c.list.size(); i++)
            m->mClustInfo[i].mVClustID = c.list[i];
        EXPECT_EQ(m->mGetClustId(), c.id);
    }
    bcmMainDropBlank();
    EXPECT_EQ(BcmMain::sInstance, nullptr);
}

namespace {

// One counter for each handler table, so the test can tell which of the two tables the engine
// really ran.
int g_hits[2];
void firstHandler(BcsmEvent*)
{
    g_hits[0]++;
}
void secondHandler(BcsmEvent*)
{
    g_hits[1]++;
}

}  // namespace

TEST_F(BcmMainBlank, OneEnginePerTypeFirstTableKept)
{
    static const BcsmPicFunc first[BCSM_PIC_max] = {firstHandler};
    static const BcsmPicFunc second[BCSM_PIC_max] = {secondHandler};
    ULogCapture log("bcm-main-bcsm", ULogCapture::kAllLevels, MOD_APP);
    EXPECT_EQ(m->mInitBcsm(BCSM_TYPE_tr, nullptr), uFalse);
    EXPECT_EQ(m->mBcsm[BCSM_TYPE_tr], nullptr);
    EXPECT_EQ(m->mInitBcsm((B_bcsmType)BCSM_TYPE_max, first), uFalse);
    EXPECT_TRUE(log.has("<mInitBcsm> : unknown bcsm type(7)")) << log.text();

    ASSERT_EQ(m->mInitBcsm(BCSM_TYPE_tr, first), uTrue);
    BcmBcsm* e = m->mBcsm[BCSM_TYPE_tr];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mBcsmType, BCSM_TYPE_tr);
    // A second call for the same type reports success but keeps both the engine and its first
    // table, so the caller cannot tell from the result that its own table was not taken.
    EXPECT_EQ(m->mInitBcsm(BCSM_TYPE_tr, second), uTrue);
    EXPECT_EQ(m->mBcsm[BCSM_TYPE_tr], e);
    EXPECT_EQ(e->mBcsmPicFuncTbl, first);
    EXPECT_EQ(m->mBcsm[BCSM_TYPE_call], nullptr);

    // The kept table is the one that runs.
    g_hits[0] = g_hits[1] = 0;
    BcsmCtx ctx{};
    ctx.mBcsmDir = BCSM_DIR_originate;
    ctx.mBcsmPic = BCSM_PIC_O_Null;
    // The event has to be set first, because mProcPic takes the state to run from it.
    ASSERT_EQ(e->mSetEvent(&ctx, 1, nullptr), uTrue);
    e->mProcPic();
    EXPECT_EQ(g_hits[0], 1);
    EXPECT_EQ(g_hits[1], 0);
    // The test frees the engine itself and clears the slot, so that no pointer to the freed engine
    // stays in the object.
    delete e;
    m->mBcsm[BCSM_TYPE_tr] = nullptr;
}
