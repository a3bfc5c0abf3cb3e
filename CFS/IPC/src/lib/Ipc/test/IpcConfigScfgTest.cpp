// The factory and the store source, each case in a child process: the
// source, the store and the HA view are process-wide.
#include <gtest/gtest.h>

#include <string>

#include "CFS/HA/Ha/Ha.h"
#include "CFS/HA/Ha/HaShm.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "IpcEnvUtil.h"
#include "IpcTestUtil.h"

using namespace ipctest;

namespace {

// Checks that the process-wide configuration source is chosen once, falls back to a dummy when the
// store or the HA view cannot be opened, and answers lookups from both when they can. A builder
// writes a small, fixed configuration segment, and each case then runs in a child, which reports
// through its exit code, 0 meaning success. The parent afterwards checks the captured log for the
// expected messages. The segments outlive the child that made them, so the fixture removes them
// around every case. The numbers expected in the tests come straight from the builder, so the two
// must change together.
constexpr key_t kStoreKey = 0x1C0F0301;
constexpr key_t kHaKey = 0x1C0F0302;

// Cuts a name that is too long and always terminates it. The destination is taken to hold
// SCFG_NAME_LEN bytes, so only pass fields of that size.
void setName(xc8* dst, const std::string& s) { snprintf(dst, SCFG_NAME_LEN, "%s", s.c_str()); }

// A configuration segment of two hosts (1 is this machine), block ZOVE (5,
// three instances) and three clusters of two servers each (1 to 6).
bool buildStore(CfgSHMMng& m)
{
    // The key goes through the environment because neither mOpenSHM nor scfgOpen takes one as an
    // argument; it must be set before either runs.
    char b[32];
    snprintf(b, sizeof(b), "0x%x", (unsigned)kStoreKey);
    setenv(SCFG_SHMKEY_ENV, b, 1);
    if (!m.mOpenSHM(CFGDA_ZURE_MODE))
        return false;
    HostInfo h{};
    h.mID = 1;
    setName(h.mName, hostName());
    bool ok = m.mSetHostInfo(h, uFalse);
    h.mID = 2;
    setName(h.mName, "other");
    ok = ok && m.mSetHostInfo(h, uFalse);
    BlkInfo bi{};
    bi.mID = 5;
    setName(bi.mName, "ZOVE");
    // This is the highest instance number, not the count: instances 0, 1 and 2 get ports 7000,
    // 7010 and 7020, and instance 3 is refused later.
    bi.mMaxInst = 2;
    for (int i = 0; i < 3; i++)
        bi.mPort[i] = (xui16)(7000 + 10 * i);
    ok = ok && m.mSetBlkInfo(bi, uFalse);
    // Host 1 has a set of type 2 and one of type 5 (4 | 1); host 2 has only type 2. The lookups
    // below expect "::1" for host 1 and no IPC address for host 2, so the type decides, not the
    // presence of an address.
    struct Ls {
        xLinkSetID id;
        xHostID    host;
        xui32      type;
        BkIPvMode  mode;
        const char* ip;
    } lss[] = {{1, 1, 2, bkIPvModeV4, "239.1.1.1"}, {2, 1, 4 | 1, bkIPvModeV6, "::1"}, {3, 2, 2, bkIPvModeV4, "10.0.0.2"}};
    for (const Ls& l : lss) {
        LinkSet ls{};
        ls.mID = l.id;
        ls.mHostID = l.host;
        ls.mType = l.type;
        ls.mIPvMode = l.mode;
        snprintf(ls.mHostIP, sizeof(ls.mHostIP), "%s", l.ip);
        setName(ls.mName, "LS" + std::to_string(l.id));
        ok = ok && m.mSetLinkSet(ls, uFalse);
    }
    for (int c = 1; c <= 3; c++) {
        VClusInfo vc{};
        vc.mID = (xVClustID)c;
        setName(vc.mName, "CL" + std::to_string(c));
        setName(vc.mType, "pair");
        vc.mVServIDList.mCnt = 2;
        for (int s = 0; s < 2; s++) {
            // Ids run on without gaps: cluster 2 gives 2 * 2 - 1 + 0 = 3 and then 4. The first
            // server of each cluster sits on host 1, the second on host 2.
            VServInfo vs{};
            vs.mID = (xVServerID)(2 * c - 1 + s); // the HA view sizes by the count
            vs.mHostID = (xHostID)(1 + s);
            setName(vs.mName, "VS" + std::to_string(vs.mID));
            ok = ok && m.mSetVServInfo(vs, uFalse);
            vc.mVServIDList.mList[s] = vs.mID;
        }
        ok = ok && m.mSetVClusInfo(vc, uFalse);
    }
    // The store names the key of the HA segment. The cases create that segment under the same
    // kHaKey, so the two must stay equal.
    ShmKeyInfo ki{};
    ki.mKey = kHaKey;
    setName(ki.mName, "HA_SHMKEY");
    return ok && m.mSetShmKeyInfo(ki, uFalse);
}

// System V segments stay until they are removed, even when the process that made them has exited.
// Before a case there may be none, so a missing segment must be no error here.
void removeAll()
{
    removeSeg(kStoreKey);
    removeSeg(kHaKey);
    unsetenv(SCFG_SHMKEY_ENV);
}

class CfgChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearCfgEnv();
        removeAll();
    }
    void TearDown() override
    {
        removeAll();
        clearCfgEnv();
    }
    LogCapture log;
};

TEST_F(CfgChild, FactoryChoosesOncePerProcess)
{
    // An empty X_CLUST_L still means the environment.
    EXPECT_EQ(inChild([] {
                  // Set in the child only, so the parent and the next child do not see it.
                  // Unsetting it between the two calls shows that the second returns the stored
                  // choice.
                  setenv("X_CLUST_L", "", 1);
                  IpcConfigBase* a = ipcUtilConfig();
                  unsetenv("X_CLUST_L");
                  IpcConfigBase* b = ipcUtilConfig();
                  return a == b && a->Open() ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(log.has("IpcConfigFactory::makeIpcConfigBase from env"));
    EXPECT_EQ(log.count("makeIpcConfigBase from"), 1);

    // No store: the dummy, which refuses even Open.
    log.clear();
    EXPECT_EQ(inChild([] {
                  IpcConfigBase* c = ipcUtilConfig();
                  setenv("X_CLUST_L", "", 1);
                  // The 7 is a marker: a refused lookup must leave the caller's variable alone.
                  xBlockID b = 7;
                  return c == ipcUtilConfig() && !c->Open() && !c->BlkName2ID("ZOVE", &b) && b == 7 ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(log.has("IpcConfigFactory : makeIpcConfigBase from Scfg"));
    EXPECT_TRUE(log.has("IpcConfigFromScfg::create  config->Open() Fail"));
    EXPECT_TRUE(log.has("IpcCOnfigFromScfg::Open ScfgOpen Fail"));
}

TEST_F(CfgChild, HaViewMissingGivesTheDummyAndLeavesTheStoreOpen)
{
    EXPECT_EQ(inChild([] {
                  CfgSHMMng m;
                  if (!buildStore(m))
                      return 2;
                  // A 16-byte segment that nothing has loaded stands under the HA key, so the
                  // store opens and the HA step is the one that fails.
                  if (shmget(kHaKey, 16, IPC_CREAT | 0600) < 0)
                      return 3;
                  if (scfgOpen() != scfgRtnSucc)
                      return 4;
                  IpcConfigBase* c = ipcUtilConfig();
                  xHostID        h = 0;
                  // Looking up "other" after the failure shows that giving up on the HA view did
                  // not close the store under its other user.
                  if (c->Open() || scfgGetHostID("other", &h) != scfgRtnSucc || h != 2)
                      return 5;
                  return scfgClose() == scfgRtnSucc ? 0 : 6;
              }),
              0);
    EXPECT_TRUE(log.has("IpcConfigFromScfg::Open  HaOpen Fail"));
    EXPECT_TRUE(log.has("IpcConfigFromScfg::create  config->Open() Fail"));
}

// Store and HA view as the node has them.
TEST_F(CfgChild, StoreSource)
{
    // Codes 2 to 6 name the setup step that failed; past the setup the result is the number of
    // failed checks.
    int rc = inChild([]() -> int {
        CfgSHMMng m;
        if (!buildStore(m))
            return 2;
        if (scfgOpen() != scfgRtnSucc)
            return 3;
        HaShm ha(uTrue, kHaKey);
        if (!ha.mIsValid || !ha.mInitLoading())
            return 4;
        // Cluster 1 has an active and a standby server, cluster 2 only server 4, standing alone,
        // and cluster 3 none in a known state. The expected counts 2, 1 and failure follow from
        // this.
        struct St {
            xVServerID vs;
            HaStatus   st;
        } sts[] = {{1, haStatus_ACTIVE}, {2, haStatus_STANDBY}, {3, haStatus_UNKNOWN},
                   {4, haStatus_SBY_ALONE}, {5, haStatus_UNKNOWN}, {6, haStatus_UNKNOWN}};
        for (const St& s : sts) {
            HaVServer* v = ha.mGetVServer(s.vs, nullptr);
            if (v == nullptr)
                return 5;
            v->mStatus = s.st;
        }
        // Called directly, since the factory would turn a failure into the dummy and hide the
        // null.
        IpcConfigBase* c = IpcConfigFromScfg::create();
        if (c == nullptr)
            return 6;
        int fails = 0;
        // A gtest failure recorded in the child would not reach the parent's results, so failures
        // are counted and their lines printed to stderr.
        auto check = [&fails](bool ok, int line) {
            if (!ok) {
                fprintf(stderr, "check at line %d failed\n", line);
                fails++;
            }
        };
        xVServerID vs[4] = {};
        xui32      n = 0;
        check(c->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 1, vs, &n) && n == 2 && vs[0] == 1 && vs[1] == 2,
              __LINE__);
        check(c->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 2, vs, &n) && n == 1 && vs[0] == 4, __LINE__);
        check(!c->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 3, vs, &n), __LINE__);
        check(!c->VirClustID2VirServerID(IpcAddrChoice_Physical, 1, vs, &n), __LINE__);
        // SBY_ALONE counts as standby, and an id that is not configured answers false.
        check(c->IsActVirServer(1) && !c->IsActVirServer(2) && c->IsSByVirServer(4) && !c->IsSByVirServer(99),
              __LINE__);
        xHostID h = 0;
        check(c->VirClustID2SByHostID(1, &h) && h == 2, __LINE__);
        check(!c->VirClustID2ActHostID(3, &h), __LINE__);

        xc8       addr[64];
        BkIPvMode mode = bkIPvModeMax;
        check(c->HostID2IpcAddr(IPC_HOST_LOCAL, &mode, addr, sizeof(addr)) && std::string(addr) == "::1" &&
                  mode == bkIPvModeV6,
              __LINE__);
        check(!c->HostID2IpcAddr(2, &mode, addr, sizeof(addr)), __LINE__);
        mode = bkIPvModeMax;
        check(c->GetIpcIpMode(1, &mode) && mode == bkIPvModeV6, __LINE__);
        check(!c->GetIpcIpMode(2, &mode), __LINE__);
        check(!c->GetIpcIpMode(1, nullptr), __LINE__);

        int inst = -7;
        check(!c->GetInstMaxOfBlk("NOPE", &inst) && inst == -7, __LINE__);
        // Block 5 exists, but the address has the virtual-server choice, so it is refused and the
        // marker stays.
        check(!c->GetInstMaxOfBlk(ipcAddrOf<IpcPhysicalID>(ipcAddrValue(IpcAddrChoice_VirServer, 15, 10, 5, 0)),
                                  &inst) &&
                  inst == -7,
              __LINE__);
        check(c->GetInstMaxOfBlk(phId(1, 5, 0), &inst) && inst == 2, __LINE__);
        xui16 port = 0;
        check(c->GetBlkID2Port(5, &port, 2) && port == 7020, __LINE__);
        check(!c->GetBlkID2Port(5, &port, 3), __LINE__);
        xc8 name[IPC_CFG_NAME_LEN];
        check(c->HostID2Name(2, name) && std::string(name) == "other", __LINE__);
        check(c->Open(), __LINE__);
        check(c->Close() && scfgIsOpen(), __LINE__); // the test's own open stays
        scfgClose();
        return fails;
    });
    EXPECT_EQ(rc, 0) << log.text();
    // These texts are matched as the library spells them, double spaces and uneven capitals
    // included.
    EXPECT_TRUE(log.has("VirClustIDVirServerID : choice[vir_clust_all] clustID[3] have  no virtual server"));
    EXPECT_TRUE(log.has("VirClustID2VirServerID : not supported choice[physical]"));
    EXPECT_TRUE(log.has("GetIpcIpMode >> can't find hostID(2)'s IPC address"));
    EXPECT_TRUE(log.has("GetIpcIpMode >> input parameter is NULL."));
    EXPECT_TRUE(log.has("BlkName2ID : blkName[NOPE] Fail. err[1:"));
    EXPECT_TRUE(log.has("GetInstMaxOfBlk : get blockID[NOPE] Fail"));
    EXPECT_TRUE(log.has("GetInstMaxofBlk : invalid address[choice(vir_server) rdm(NotSpec) host(10) blk(5) inst(0)]"));
    EXPECT_TRUE(log.has("GetBlkID2Port : blkID[5] instID[3] Fail["));
}

} // namespace
