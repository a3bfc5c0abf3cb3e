// The ha* API on a loaded view: opening, status rules, lists, printers.
#include <memory>

#include "HaTestUtil.h"

using namespace hatest;

namespace {

// The node of nodeVars() loaded by a writer on the default key, and a
// select world for the full haOpen.
class HaApi : public HaClean {
protected:
    // The order matters: the variables must be set before the writer is built, since its
    // constructor reads the capacities from the configuration, and the segment must be loaded
    // before a test calls haOpen.
    void SetUp() override
    {
        HaClean::SetUp();
        env = std::make_unique<Env>(nodeVars());
        w = std::make_unique<HaShm>(uTrue, HA_SHM_KEY_DEFAULT);
        ASSERT_TRUE(w->mIsValid);
        ASSERT_TRUE(w->mInitLoading());
        world = makeWorld();
        ASSERT_NE(world, nullptr);
    }
    // Undoes SetUp backwards. haClose comes before the world is deleted, because the open entity
    // holds a pointer to it, and the writer goes after haClose, because its destructor deletes the
    // segment.
    void TearDown() override
    {
        haClose();
        delete world;
        g_World = nullptr;
        w.reset();
        HaClean::TearDown();
        env.reset();
    }
    // Returns null on failure, which SetUp turns into a failed assertion. The argument vector is
    // static, so it stays valid after this function returns.
    static BkWorld* makeWorld()
    {
        g_World = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        static char  a0[] = "hatest";
        static char* argv[] = {a0, nullptr};
        BkWorld*     wd = nullptr;
        return bkWorldInit(bkWorld_Select, 1, argv, opt, &wd) == bkRtn_SUCCESS ? wd : nullptr;
    }
    std::unique_ptr<Env>   env;
    std::unique_ptr<HaShm> w;
    // Owned by the fixture and deleted in TearDown; deleting null is harmless if SetUp stopped
    // early.
    BkWorld*               world = nullptr;
};

} // namespace

// Pins one result for calls on a closed API. haGetStatus is the exception in the list: it returns
// a Boolean, so a closed API shows there as false.
TEST_F(HaApi, EveryCallBeforeOpenIsBadArg)
{
    haClose();
    xVServerID vs;
    xVClustID  vc;
    xHostID    h;
    xui32      n;
    xVClustID  vcs[256];
    xVServerID vss[256];
    xui32      vips[1024];
    HaVClust   c;
    HaVServer  s;
    HaVServer* sp;
    HaVClust*  cp;
    HaMode     m;
    Boolean    up;
    EXPECT_EQ(haGetVClust(1, &c), haRtn_BADARG);
    EXPECT_EQ(haGetVServer(1, &s), haRtn_BADARG);
    EXPECT_EQ(haGetActVServer(1, &vs), haRtn_BADARG);
    EXPECT_EQ(haGetSByVServer(1, &vs), haRtn_BADARG);
    EXPECT_EQ(haGetPairVServer(1, &s), haRtn_BADARG);
    EXPECT_EQ(haGetHostID(1, &h), haRtn_BADARG);
    EXPECT_EQ(haGetActHostID(1, &h), haRtn_BADARG);
    EXPECT_EQ(haIsActVirServer(1), haRtn_BADARG);
    EXPECT_EQ(haGetAllVClustList(vcs, &n), haRtn_BADARG);
    EXPECT_EQ(haGetAllVServerList(vss, &n), haRtn_BADARG);
    EXPECT_EQ(haGetAllVClustIpList(vips, &n), haRtn_BADARG);
    EXPECT_EQ(haGetVServerList(7, vss, &n), haRtn_BADARG);
    EXPECT_EQ(haGetVClustList(7, vcs, &n), haRtn_BADARG);
    EXPECT_EQ(haGetMyVServer(&sp, &n), haRtn_BADARG);
    EXPECT_EQ(haGetMyVClust(&cp, &n), haRtn_BADARG);
    EXPECT_EQ(haGetVClustName2ID("c1", &vc), haRtn_BADARG);
    EXPECT_EQ(haGetMyMode(&m), haRtn_BADARG);
    EXPECT_EQ(haGetServiceState(&up), haRtn_BADARG);
    EXPECT_EQ(haReqSwitchoverAll(uFalse), haRtn_BADARG);
    EXPECT_EQ(haRegEvent(haEventType_SERVICE, [](HaEvent*) {}, nullptr), haRtn_BADARG);
    HaStatus st;
    EXPECT_FALSE(haGetStatus(1, &st));
}

// A plain open followed by a full one must keep the same entity and fill it in, so pointers taken
// after the first open stay usable. The entity starts with IPC id 0 and gains the block id and the
// world on the second open.
TEST_F(HaApi, OneEntityForBothOpens)
{
    Log log;
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    HaEntity* first = g_HaEntity;
    EXPECT_EQ(first->mMyIpcID.ipcid_i, 0u);
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    EXPECT_EQ(g_HaEntity, first);
    EXPECT_TRUE(log.has("haOpen : already opened. reOpen(ZOVE:0) OK"));
    EXPECT_EQ(first->mMyIpcID.ipcid_s.mBlkID, 7);
    EXPECT_EQ(first->mWorld, world);
    EXPECT_EQ(haOpen(), haRtn_SUCCESS);
    EXPECT_EQ(haOpen(), haRtn_SUCCESS);
    // Each open told whole, the second no count behind the first.
    EXPECT_EQ(log.count("haOpen : already open\n"), 2) << log.text();
    // A block name that is not configured is refused, and the entity already open must survive the
    // refusal.
    EXPECT_EQ(haOpen(world, "NONE", 0), haRtn_BADARG);
    EXPECT_EQ(g_HaEntity, first);
    // Look-ups only: no link can be started.
    haClose();
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    // NOTCONN and not BADARG: the API is open, but a plain open gave it no world to run a link on.
    EXPECT_EQ(haRegEvent(haEventType_SERVICE, [](HaEvent*) {}, nullptr), haRtn_NOTCONN);
    haClose();
    HaVClust c;
    EXPECT_EQ(haGetVClust(1, &c), haRtn_BADARG);
}

// Takes away the variables that SetUp provided and resets the configuration, so the full open has
// no real source. It must fail with BADVAL and leave no half-built entity behind.
TEST_F(HaApi, DummySourceLeavesTheApiClosed)
{
    env.reset();
    Env::clearAll();
    haUtilConfigReset();
    EXPECT_EQ(haOpen(world, "ZOVE", 0), haRtn_BADVAL);
    EXPECT_EQ(g_HaEntity, nullptr);
}

TEST_F(HaApi, StatusRules)
{
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    // One row gives the statuses of servers 1 and 2 of cluster 1, then the expected result and id
    // for the active and the standby search. An id of -1 means that no server is expected and the
    // id is not compared.
    struct Case {
        HaStatus s1, s2;
        HaRtn    act;
        int      actId;
        HaRtn    sby;
        int      sbyId;
    } cases[] = {
        {haStatus_UNKNOWN, haStatus_STANDBY, haRtn_BADCFG, -1, haRtn_SUCCESS, 2},
        {haStatus_ACTIVE, haStatus_STANDBY, haRtn_SUCCESS, 1, haRtn_SUCCESS, 2},
        {haStatus_ACT_ALONE, haStatus_UNKNOWN, haRtn_SUCCESS, 1, haRtn_BADCFG, -1},
        {haStatus_STANDBY, haStatus_SBY_ALONE, haRtn_BADCFG, -1, haRtn_SUCCESS, 1},
        {haStatus_UNKNOWN, haStatus_UNKNOWN, haRtn_BADCFG, -1, haRtn_BADCFG, -1},
    };
    // The writer sets the statuses in the segment and the API reads them back, so the rows also
    // exercise the shared view. With STANDBY and SBY_ALONE both servers count as standby, and the
    // first of them, 1, is returned.
    for (auto& c : cases) {
        w->mSetHaStatus(1, c.s1);
        w->mSetHaStatus(2, c.s2);
        xVServerID id = 0;
        EXPECT_EQ(haGetActVServer(1, &id), c.act) << c.s1 << "/" << c.s2;
        if (c.actId >= 0) {
            EXPECT_EQ(id, c.actId);
        }
        EXPECT_EQ(haGetSByVServer(1, &id), c.sby) << c.s1 << "/" << c.s2;
        if (c.sbyId >= 0) {
            EXPECT_EQ(id, c.sbyId);
        }
        EXPECT_EQ(haIsActVirServer(1), haStatusIsAct(c.s1) ? haRtn_SUCCESS : haRtn_OTHER_STATUS);
        EXPECT_EQ(haIsSByVirServer(2), haStatusIsSBy(c.s2) ? haRtn_SUCCESS : haRtn_OTHER_STATUS);
    }
    xVServerID id;
    // Cluster 9 is not configured, which gives BADVAL. That differs from BADCFG in the table,
    // where the cluster exists but has no server in the wanted state.
    EXPECT_EQ(haGetActVServer(9, &id), haRtn_BADVAL);
    EXPECT_EQ(haIsActVirServer(9), haRtn_BADVAL);

    // A switch-over needs exactly ACTIVE; the request then finds no link.
    w->mSetHaStatus(1, haStatus_ACT_ALONE);
    EXPECT_EQ(haReqSwitchover(1, uFalse), haRtn_OTHER_STATUS);
    w->mSetHaStatus(1, haStatus_ACTIVE);
    w->mSetHaStatus(2, haStatus_STANDBY);
    EXPECT_EQ(haReqSwitchover(1, uFalse), haRtn_NOTCONN);
    EXPECT_EQ(haReqSwitchover(9, uFalse), haRtn_BADARG);

    xHostID h = 0;
    ASSERT_EQ(haGetActHostID(1, &h), haRtn_SUCCESS);
    EXPECT_EQ(h, 1);
    ASSERT_EQ(haGetSByHostID(1, &h), haRtn_SUCCESS);
    EXPECT_EQ(h, 2);
    HaStatus st;
    // An unregistered server still succeeds and reads as UNKNOWN, so on an open API the return
    // value alone does not show whether the server exists.
    EXPECT_TRUE(haGetStatus(9, &st));
    EXPECT_EQ(st, haStatus_UNKNOWN);

    HaVServer pair;
    ASSERT_EQ(haGetPairVServer(1, &pair), haRtn_SUCCESS);
    EXPECT_EQ(pair.mID, 2);
    // Server 3 exists but has no partner, hence NOTEXIST, while 9 is not registered at all and
    // gives BADVAL.
    EXPECT_EQ(haGetPairVServer(3, &pair), haRtn_NOTEXIST);
    EXPECT_EQ(haGetPairVServer(9, &pair), haRtn_BADVAL);
}

TEST_F(HaApi, ModeCommands)
{
    // One row is a current mode, a command, the expected result and the mode it leads to. A
    // refused command has next mode 0, which checks that the output was not touched.
    struct Case {
        HaMode    cur;
        HaModeCmd cmd;
        HaRtn     rtn;
        HaMode    next;
    } cases[] = {
        {haMode_Running, haModeCmd_Lock, haRtn_SUCCESS, haMode_LockedRunning},
        {haMode_LockedRunning, haModeCmd_Lock, haRtn_OTHER_STATUS, (HaMode)0},
        {haMode_Dormant, haModeCmd_Lock, haRtn_OTHER_STATUS, (HaMode)0},
        {haMode_LockedRunning, haModeCmd_UnLock, haRtn_SUCCESS, haMode_Running},
        {haMode_Running, haModeCmd_UnLock, haRtn_OTHER_STATUS, (HaMode)0},
        {haMode_Running, haModeCmd_Shutdown, haRtn_SUCCESS, haMode_Dormant},
        {haMode_LockedRunning, haModeCmd_Shutdown, haRtn_SUCCESS, haMode_Dormant},
        {haMode_Dormant, haModeCmd_Shutdown, haRtn_OTHER_STATUS, (HaMode)0},
        {haMode_Dormant, haModeCmd_NoShutdown, haRtn_SUCCESS, haMode_Running},
        {haMode_Running, haModeCmd_NoShutdown, haRtn_OTHER_STATUS, (HaMode)0},
        {haMode_Running, (HaModeCmd)5, haRtn_BADVAL, (HaMode)0},
    };
    for (auto& c : cases) {
        // Reset for every row, otherwise the mode left by an earlier accepted command would hide a
        // wrong write in a refused one.
        HaMode next = (HaMode)0;
        EXPECT_EQ(haIsUsefulCmd(c.cur, c.cmd, &next), c.rtn) << c.cur << " " << c.cmd;
        EXPECT_EQ(next, c.next) << c.cur << " " << c.cmd;
    }
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    w->mSetHaMode(haMode_Dormant);
    HaMode m;
    ASSERT_EQ(haGetMyMode(&m), haRtn_SUCCESS);
    EXPECT_EQ(m, haMode_Dormant);
    // Lock is refused on the mode alone, before a link matters. NoShutdown is allowed from
    // Dormant, so that request gets as far as the missing link and returns NOTCONN.
    EXPECT_EQ(haReqChgMode(haModeCmd_Lock), haRtn_OTHER_STATUS);
    EXPECT_EQ(haReqChgMode(haModeCmd_NoShutdown), haRtn_NOTCONN);
    EXPECT_EQ(haSetMcIfIdx(4), haRtn_SUCCESS);
    xui32 ifidx = 0;
    EXPECT_EQ(haGetMcIfIdx(&ifidx), haRtn_SUCCESS);
    EXPECT_EQ(ifidx, 4u);
}

TEST_F(HaApi, ListsAndCopyAreas)
{
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    // These calls set the caller's pointer to a list the library provides, so the test neither
    // allocates nor frees it. The host of this process holds servers 1 and 3, in clusters 1 and 2.
    HaVServer* vs = nullptr;
    xui32      n = 0;
    ASSERT_EQ(haGetMyVServer(&vs, &n), haRtn_SUCCESS);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(vs[0].mID, 1);
    EXPECT_EQ(vs[1].mID, 3);
    HaVClust* vc = nullptr;
    ASSERT_EQ(haGetMyVClust(&vc, &n), haRtn_SUCCESS);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(vc[0].mID, 1);
    EXPECT_EQ(vc[1].mID, 2);
    ASSERT_EQ(haGetVClustByBlkName("OTHR", &vc, &n), haRtn_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(vc[0].mID, 2);
    // A block name that is not configured is an error, not an empty list.
    EXPECT_EQ(haGetVClustByBlkName("NONE", &vc, &n), haRtn_BADVAL);
    ASSERT_EQ(haGetVClustByType("ACT", &vc, &n), haRtn_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(haGetVClustByType("NONE", &vc, &n), haRtn_BADVAL);
    xVClustID oam = 0;
    ASSERT_EQ(haGetOAMClusterID(&oam), haRtn_SUCCESS);
    EXPECT_EQ(oam, 2);

    // Here the caller provides the room: 256 entries cover all values of an 8-bit id, and address
    // ids get a larger array of their own.
    xVClustID  vcs[256];
    xVServerID vss[256];
    xui32      vips[1024];
    ASSERT_EQ(haGetAllVClustList(vcs, &n), haRtn_SUCCESS);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(haGetAllVServerList(vss, &n), haRtn_SUCCESS);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(haGetVServerList4HostID(2, vss, &n), haRtn_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(vss[0], 2);
    ASSERT_EQ(haGetAllVClustIpList(vips, &n), haRtn_SUCCESS);
    ASSERT_EQ(n, 2u);
    // The second address has id 6 and the next checks use 5 and 7, so ids are looked up as such
    // and are not positions in the list.
    EXPECT_EQ(vips[1], 6u);
    HaVClustIp* ip = nullptr;
    ASSERT_EQ(haGetVClustIp(5, &ip), haRtn_SUCCESS);
    EXPECT_STREQ(ip->mIP, "10.0.0.5");
    EXPECT_EQ(haGetVClustIp(7, &ip), haRtn_BADVAL);
    xc8 name[HA_NAME_LEN];
    ASSERT_EQ(haGetVClustID2Name(2, name), haRtn_SUCCESS);
    EXPECT_STREQ(name, "c2");
    xBlockID blks[256];
    ASSERT_EQ(haGetBlockList4VServerID(3, blks, &n), haRtn_SUCCESS);
    EXPECT_EQ(n, 2u);
    xVServerID sid;
    ASSERT_EQ(haGetVServerName2ID("s2", &sid), haRtn_SUCCESS);
    EXPECT_EQ(sid, 2);
}

// The texts are compared character by character, brackets and spaces included, so a change to a
// printer's format shows up here.
TEST(HaPrint, Texts)
{
    EXPECT_STREQ(haRtn2Str(haRtn_NOTEXIST), "NOTEXIST");
    // A value outside the enumeration must print its number instead of failing.
    EXPECT_STREQ(haRtn2Str((HaRtn)9), "unknown[9]");
    EXPECT_STREQ(haEventType2Str(haEventType_MODE_CHANGED), "MODE_CHANGED");
    EXPECT_STREQ(haEventType2Str(haEventType_MANAGEMENT), "VSERVER_CHANGED");
    EXPECT_STREQ(haStatus2Str(haStatus_SBY_ALONE, nullptr), "SBY_ALONE");
    EXPECT_STREQ(haMode2Str((HaMode)0), "unknown(0)");
    HaVClust vc{};
    vc.mID = 4;
    EXPECT_STREQ(haVClust2Str(&vc, nullptr), "VClust[4:] type[] vsnum[0] ] vipnum[0] ]");
    HaEvent ev{};
    ev.mType = haEventType_HA_STATUS_CHANGED;
    // The count is set to 9 on purpose, above the number of addresses the event has room for. The
    // printer must stop at the four entries it holds.
    ev.u.mStatus.mVClustIpNum = 9;
    for (auto& v : ev.u.mStatus.mVClustIp)
        snprintf(v.mIP, sizeof(v.mIP), "1.1.1.1");
    std::string t = haEvent2Str(&ev);
    EXPECT_NE(t.find("VCIP[1.1.1.1:1.1.1.1:1.1.1.1:1.1.1.1]"), std::string::npos) << t;
    // The same event is reused: the type is changed together with the member of u that goes with
    // it, because the printer picks the member by type.
    ev.mType = haEventType_SERVICE;
    ev.u.mConn.mState = haConnState_CLOSED;
    EXPECT_STREQ(haEvent2Str(&ev), "type[SERVICE] UNAVAILABLE [DISCONNECTED]");
    HaMsg m{};
    m.mMsgID = haMsgID_SWITCHOVER_FORCE;
    m.u.mSwitch.mIsAll = uTrue;
    EXPECT_STREQ(haMsg2Str(&m), "ID[SWITCHOVER FORCE] All");
}
