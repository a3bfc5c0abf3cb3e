// The replication client without a working link: start-up, settings, the
// duplicate rule, the commit limit, the queue cap and the retry arming.
#include "GssTestUtil.h"

#include "CFS/SCDM/Scfg/Scfg.h"

using namespace gsst;

namespace {

class GssClient : public ClientTest {};

TEST_F(GssClient, StartUpAndItsRefusals)
{
    LogCapture log;
    GenShmChgInfo c = chg(1, 1, genShmOp_Set, 0);
    EXPECT_FALSE(gssAppSync(&c, &c));
    EXPECT_TRUE(log.has("<gssAppSync> : First gssAppInit()"));

    makeStore(0x6551C001, portParam(47101));
    GssEntity* e = init();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(log.has("new GssEntit() OK"));
    EXPECT_EQ(e->mMaxSyncJob, 1000u);
    EXPECT_EQ(e->mMaxQueuedChg, 1000000u);
    GssEntity* again = nullptr;
    EXPECT_TRUE(gssAppInit(loop->w, &again));
    EXPECT_EQ(again, e);
    EXPECT_FALSE(gssAppInit(nullptr, &again));
    EXPECT_TRUE(log.has("<gssAppInit> : pWorld is null"));

    EXPECT_FALSE(gssAppAddTbl(e, 0, 100, 0));
    // Both refusals come from one site: a new interval.
    uLogSiteRestart();
    EXPECT_FALSE(gssAppAddTbl(e, 0x100, 0, 0));
    EXPECT_TRUE(log.has("<gssAppAddTbl> : shmSize is zero"));
    EXPECT_EQ(e->mInfoUId->mGetHoldEntryNum(), 0u);
    EXPECT_TRUE(gssAppAddTblVoid(e, 0x100, 100, -8));
    EXPECT_EQ(e->mInfoUId->mGetHoldEntryNum(), 1u);

    EXPECT_FALSE(gssAppChgMaxSyncJob(e, 0));
    EXPECT_TRUE(log.has("mSetMaxSyncJob fail"));
    EXPECT_EQ(e->mMaxSyncJob, 1000u);
    EXPECT_FALSE(gssAppChgCommitTimerIntv(e, 0));
    EXPECT_FALSE(gssAppChgCommitTimerIntv(e, -5));
    EXPECT_FALSE(gssAppCommit(e));
    EXPECT_TRUE(log.has("<gssAppCommit> : Commit fail"));

    EXPECT_TRUE(gssAppTerm(e));
    EXPECT_EQ(g_GssEntity, nullptr);
    EXPECT_FALSE(gssAppSync(&c, &c));
}

TEST_F(GssClient, PortSetting)
{
    struct Case {
        const char* value; // null: parameter absent
        xui16       port;
    } cases[] = {{"30010", 30010}, {nullptr, 30002}, {"95538", 30002}, {"47102", 47102}};
    key_t key = 0x6551C010;
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> params;
        if (c.value)
            params.push_back({GSS_RIDU_PORT_PARAM, c.value});
        Store s(key++, params);
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
        xui16 port = 0;
        EXPECT_TRUE(gssUtilGetPort(&port));
        EXPECT_EQ(port, c.port) << (c.value ? c.value : "absent");
        scfgClose();
    }
}

TEST_F(GssClient, HostNameFollowsTheIpcModeAndOtherModesFail)
{
    makeStore(0x6551C020, portParam(47103), bkIPvModeV6);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    BkIPvMode mode = bkIPvModeAll;
    xc8       name[64];
    ASSERT_TRUE(gssUtilGetIP(&mode, name, sizeof(name)));
    EXPECT_STREQ(name, "localhost6");
    EXPECT_EQ(mode, bkIPvModeV6);
    EXPECT_FALSE(gssUtilGetIP(&mode, name, 11));
    store->setMode(bkIPvModeV4);
    ASSERT_TRUE(gssUtilGetIP(&mode, name, 11));
    EXPECT_STREQ(name, "localhost");
    scfgClose();

    LogCapture log;
    store->setMode(bkIPvModeAll);
    GssEntity* e = nullptr;
    EXPECT_FALSE(gssAppInit(loop->w, &e));
    EXPECT_EQ(g_GssEntity, nullptr);
    EXPECT_TRUE(log.has("<gssUtilGetIP> : invalid IP mode (0) fail"));
    EXPECT_TRUE(log.has("<gssAppInit> : connectin with RIDU fail"));
}

// Nobody listens: the link stays down, the queue only grows.
TEST_F(GssClient, DuplicateRuleWithoutCommits)
{
    makeStore(0x6551C030, portParam(47104));
    GssEntity* e = init();
    ASSERT_NE(e, nullptr);
    struct Case {
        const char*                name;
        std::vector<GenShmChgInfo> in;
        xui32                      queued;
    } cases[] = {
        {"Set then Update", {chg(1, 1, genShmOp_Set, 4), chg(1, 1, genShmOp_Update, 4)}, 1},
        {"Set then Clean", {chg(1, 1, genShmOp_Set, 4), chg(1, 1, genShmOp_Clean, 4)}, 2},
        {"Clean then Clean", {chg(1, 1, genShmOp_Clean, 4), chg(1, 1, genShmOp_Clean, 4)}, 1},
        {"Update then Update", {chg(1, 1, genShmOp_Update, 4), chg(1, 1, genShmOp_Update, 4)}, 1},
        // A change of the row's use always goes out: a copy that follows
        // the operations frees what was freed.
        {"Clean then Set", {chg(1, 1, genShmOp_Clean, 4), chg(1, 1, genShmOp_Set, 4)}, 2},
        {"Set then Reset", {chg(1, 1, genShmOp_Set, 4), chg(1, 1, genShmOp_Reset, 4)}, 2},
        {"Update then Reset", {chg(1, 1, genShmOp_Update, 4), chg(1, 1, genShmOp_Reset, 4)}, 2},
        {"Reset then Set", {chg(1, 1, genShmOp_Reset, 4), chg(1, 1, genShmOp_Set, 4)}, 2},
        {"Update then Set", {chg(1, 1, genShmOp_Update, 4), chg(1, 1, genShmOp_Set, 4)}, 2},
        {"A, B, A", {chg(1, 1, genShmOp_Set, 4), chg(1, 1, genShmOp_Set, 5), chg(1, 1, genShmOp_Set, 4)}, 3},
        {"other cluster", {chg(1, 1, genShmOp_Set, 4), chg(1, 2, genShmOp_Set, 4)}, 2},
        {"other table", {chg(1, 1, genShmOp_Set, 4), chg(2, 1, genShmOp_Set, 4)}, 2},
        {"row 0 at the start", {chg(0, 0, genShmOp_Set, 0)}, 1},
    };
    for (const Case& c : cases) {
        e->mCleanSyncJob();
        for (const GenShmChgInfo& x : c.in)
            sync(e, x);
        EXPECT_EQ(e->mSyncJobCnt, c.queued) << c.name;
        EXPECT_EQ(e->mSyncJob->mCount(), c.queued) << c.name;
    }
}

TEST_F(GssClient, LimitCommitsAtTheNextChangeAndKeepsItWhileDown)
{
    makeStore(0x6551C040, portParam(47105));
    GssEntity* e = init();
    ASSERT_NE(e, nullptr);
    LogCapture log;
    for (xui32 i = 0; i < 1000; i++)
        sync(e, chg(1, 1, genShmOp_Set, i));
    EXPECT_FALSE(log.has("Cannot send.."));
    sync(e, chg(1, 1, genShmOp_Set, 1000));
    EXPECT_EQ(log.count("<mCommit> : Cannot send.."), 1);
    EXPECT_EQ(e->mSyncJobCnt, 1001u);
}

TEST_F(GssClient, QueueCapWhileDownEmptiesOncePerOutageAndStaysFlat)
{
    makeStore(0x6551C050, {{GSS_RIDU_PORT_PARAM, "47106"}, {GSS_MAX_QUEUED_CHG_PARAM, "1000"}});
    GssEntity* e = init();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mMaxQueuedChg, 1000u);
    // The commit limit above the cap leaves only the cap at work.
    ASSERT_TRUE(gssAppChgMaxSyncJob(e, 5000));
    LogCapture log;
    for (xui32 i = 0; i < 1000; i++)
        sync(e, chg(1, 1, genShmOp_Set, i));
    EXPECT_EQ(e->mSyncJobCnt, 1000u);
    sync(e, chg(1, 1, genShmOp_Set, 1000));
    EXPECT_EQ(e->mSyncJobCnt, 1u);
    EXPECT_EQ(log.count("changes queued while RIDU is not connected"), 1);
    xui64 size = e->mSyncJob->mSizeBytes();
    for (xui32 i = 0; i < 1000000; i++) {
        GenShmChgInfo c = chg(1, 1, genShmOp_Update, i);
        gssAppSync(e, &c);
    }
    EXPECT_EQ(e->mSyncJob->mSizeBytes(), size);
    EXPECT_LE(e->mSyncJobCnt, 1000u);
    EXPECT_EQ(log.count("changes queued while RIDU is not connected"), 1);
}

TEST_F(GssClient, FailedDescriptionsOnConnectedWithARefusedRequestArmTheRetry)
{
    makeStore(0x6551C060, portParam(47107));
    GssEntity* e = init();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(gssAppAddTbl(e, 0x200, 4096, 0));
    ASSERT_NE(e->mConn2RIDU, nullptr);
    EXPECT_EQ(e->mReTryTmId, 0u);
    LogCapture log;
    // A CONNECTED the transport has not reached: the descriptions cannot go
    // out, and with the IPC mode broken the new request is refused too.
    store->setMode(bkIPvModeAll);
    GssEntity::handleEvent(e->mCTCPEntity, e->mConn2RIDU, bkCTCPStateCONNECTED);
    EXPECT_TRUE(log.has("<mSendShmInfo> : Send Message fail"));
    EXPECT_TRUE(log.has("<mConnWithRIDU> : GetIP fail"));
    EXPECT_NE(e->mReTryTmId, 0u);
    EXPECT_TRUE(log.has("ReTry timer("));
}

} // namespace
