// The environment configuration source over a sample node and over
// malformed variables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CFS/IPC/Ipc/IpcConfig.h"
#include "IpcEnvUtil.h"
#include "IpcTestUtil.h"

using namespace ipctest;

namespace {

// Every test starts from the sample node's variables. A test that needs others calls setenv after
// SetUp and before make(), because the configuration is read when the object is created.
class EnvCfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearCfgEnv();
        // A fatal failure here makes googletest skip the test body, so no test runs on a
        // half-loaded environment.
        ASSERT_TRUE(loadCfgEnv("env_sample.env"));
    }
    // The environment belongs to the whole process, so it is cleared again for whichever test runs
    // next.
    void TearDown() override { clearCfgEnv(); }
    // The fixture keeps ownership. The returned pointer is good until the next make() or the end
    // of the test, and the new object is built before the old one is destroyed.
    IpcConfigFromEnv* make()
    {
        cfg.reset(static_cast<IpcConfigFromEnv*>(IpcConfigFromEnv::create()));
        return cfg.get();
    }
    // Declared before cfg and therefore destroyed after it, so the capture outlives the
    // configuration object.
    LogCapture                        log;
    std::unique_ptr<IpcConfigFromEnv> cfg;
};

TEST_F(EnvCfg, SampleNode)
{
    IpcConfigFromEnv* c = make();
    EXPECT_TRUE(c->mIsValid);
    EXPECT_EQ(c->mMyHostID, 1);
    EXPECT_EQ(c->mVClustNum, 3u);
    EXPECT_EQ(c->mVServerNum, 3u);
    EXPECT_EQ(c->mHostNum, 2u);
    EXPECT_EQ(c->mVIPNum, 1u);
    EXPECT_EQ(c->mLinkSetNum, 1u);
    EXPECT_EQ(c->mBlockNum, 3u);
    EXPECT_EQ(c->mParamNum, 1u);
    EXPECT_EQ(c->mVServer[2].mVCID, 2);
    EXPECT_TRUE(log.has("X_INKSETt_L = LS1"));
    EXPECT_TRUE(log.has("VCLUST : ID[1] Name[CL1] Type[act-sby] VSNum[2][10:11]"));
    EXPECT_TRUE(log.has("LinkSet : ID[1] Name[LS1] IP[127.0.0.1] Netmask[255.0.0.0] HostID[1] LinkNum[2][eth0:eth1]"));
    EXPECT_TRUE(log.has("MyHost[" + hostName() + "] HostID[1]"));

    xui16 port = 0;
    EXPECT_TRUE(c->GetBlkID2Port(5, &port, 3));
    EXPECT_EQ(port, 7003);
    // The sample's three blocks are 5, 6 and 7, so block 9 has no port to give.
    EXPECT_FALSE(c->GetBlkID2Port(9, &port, 0));

    IpcID id{};
    EXPECT_TRUE(c->GetMyIpcID("ICRD", 2, &id));
    EXPECT_EQ(id.ipcid_s.mHostID, 1);
    EXPECT_EQ(id.ipcid_s.mBlkID, 7);
    EXPECT_EQ(id.ipcid_s.mInstID, 2);
    // Starts at a value no lookup here returns, so the 2 below must have been written by the call.
    int inst = -5;
    EXPECT_TRUE(c->GetInstMaxOfBlk("ICRD", &inst));
    EXPECT_EQ(inst, 2);
    // The address choice is refused and the output stays untouched: inst still holds the 2 from
    // the lookup by name.
    EXPECT_FALSE(c->GetInstMaxOfBlk(ipcAddrOf<IpcPhysicalID>(ipcAddrValue(IpcAddrChoice_VirServer, 15, 1, 7, 0)), &inst));
    EXPECT_EQ(inst, 2);
    EXPECT_TRUE(log.has("GetInstMaxOfBlk : invalid address choice[vir_server]"));
    EXPECT_TRUE(c->GetInstMaxOfBlk(phId(1, 6, 0), &inst));
    EXPECT_EQ(inst, 1);

    xc8 name[IPC_CFG_NAME_LEN];
    EXPECT_TRUE(c->BlkID2Name(6, name));
    EXPECT_STREQ(name, "ICSM");
    EXPECT_TRUE(c->GetParamValue("P1", name));
    EXPECT_STREQ(name, "value1");
    xVClustID vc = 0;
    EXPECT_TRUE(c->VirClustName2ID("CL2", &vc));
    EXPECT_EQ(vc, 2);

    // One cluster for two of its servers.
    xVClustID vcl[IPC_CFG_MAX_VCLUST];
    xui32     n = 0;
    EXPECT_TRUE(c->GetVClustList4BlockID(5, vcl, &n));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(vcl[0], 1);
    xHostID hl[IPC_CFG_MAX_HOST];
    EXPECT_TRUE(c->GetHostList4BlockID(5, hl, &n));
    EXPECT_EQ(n, 2u);
}

// Cluster 1 holds servers 10 and 11, with its standby on host 2. Cluster 2 holds only server 12,
// active on host 1, so it has no standby to report.
TEST_F(EnvCfg, ClustersAndServers)
{
    IpcConfigFromEnv* c = make();
    xVServerID vs[IPC_CFG_MAX_VSERVER];
    xui32      n = 0;
    EXPECT_TRUE(c->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 1, vs, &n));
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(vs[0], 10);
    EXPECT_EQ(vs[1], 11);

    // A one-server cluster.
    xHostID h = 99;
    // Drops the lines written while loading, so the message checked next comes from the query
    // itself.
    log.clear();
    EXPECT_FALSE(c->VirClustID2SByHostID(2, &h));
    EXPECT_TRUE(log.has("VirClustID2SByHostID : virtual clust[2] have no standby"));
    EXPECT_FALSE(c->IsSByVirServer(12));
    EXPECT_TRUE(c->IsActVirServer(12));
    EXPECT_TRUE(c->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 2, vs, &n));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(vs[0], 12);
    EXPECT_TRUE(c->VirClustID2ActHostID(2, &h));
    EXPECT_EQ(h, 1);
    EXPECT_TRUE(c->VirClustID2SByHostID(1, &h));
    EXPECT_EQ(h, 2);

    // Unknown cluster: an empty answer; a cluster id listed twice: the first row.
    EXPECT_TRUE(c->VirClustID2VirServerID(IpcAddrChoice_VirClustAct, 77, vs, &n));
    // n held 1 from the query on cluster 2, so the zero shows that the call resets the count. The
    // call still returns true, so a caller has to look at the count to notice an unknown cluster.
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(c->IsActVirServer(13));
    // An unsupported address choice returns false, unlike the unknown cluster above.
    EXPECT_FALSE(c->VirClustID2VirServerID(IpcAddrChoice_VirServer, 1, vs, &n));
    EXPECT_TRUE(log.has("VirClustID2VirServerID : not supported choice[vir_server]"));
    EXPECT_FALSE(c->IsActVirServer(99));
    EXPECT_TRUE(log.has("IsActVirServer : get virtual clusterID for virtual server[99]"));
}

TEST_F(EnvCfg, HostAddressAndMode)
{
    IpcConfigFromEnv* c = make();
    xc8       addr[64];
    // The out-of-range start value shows which calls write the mode: HostID2IpcAddr leaves it as
    // it is, GetIpcIpMode sets it.
    BkIPvMode mode = bkIPvModeMax;
    log.clear();
    EXPECT_TRUE(c->HostID2IpcAddr(2, &mode, addr, sizeof(addr)));
    EXPECT_STREQ(addr, "other");
    EXPECT_EQ(mode, bkIPvModeMax);
    EXPECT_TRUE(log.has("IpcConfigFromEnv::HostName2IpcAddr IpcConfigFromEnv can't support multi-linkset"));
    // "other" needs six bytes with its terminator, so five are too few and the call fails instead
    // of cutting the name.
    xc8 small[5];
    EXPECT_FALSE(c->HostID2IpcAddr(2, &mode, small, sizeof(small)));
    EXPECT_FALSE(c->HostID2IpcAddr(9, &mode, addr, sizeof(addr)));
    EXPECT_TRUE(c->GetIpcIpMode(1, &mode));
    EXPECT_EQ(mode, bkIPvModeV4);
    EXPECT_FALSE(c->GetIpcIpMode(9, &mode));
}

// With only "other" listed, this node finds no row for itself. The object is still created and
// GetMyIpcID still succeeds with host 0, so mIsValid is what tells the two cases apart.
TEST_F(EnvCfg, OwnHostMissingGivesHostZero)
{
    setenv("X_HOST_L", "other", 1);
    IpcConfigFromEnv* c = make();
    EXPECT_FALSE(c->mIsValid);
    IpcID id{};
    EXPECT_TRUE(c->GetMyIpcID("ZOVE", 0, &id));
    EXPECT_EQ(id.ipcid_s.mHostID, 0);
    EXPECT_FALSE(log.has("MyHost["));
}

TEST_F(EnvCfg, EmptyClusterList)
{
    setenv("X_CLUST_L", "", 1);
    IpcConfigFromEnv* c = make();
    EXPECT_EQ(c->mVClustNum, 0u);
    EXPECT_EQ(c->mVServerNum, 3u);
    xVServerID vs[4];
    xui32      n = 9;
    // Servers 10 and 11 are still loaded, but without a cluster row the query finds none of them
    // and sets n from 9 to 0.
    EXPECT_TRUE(c->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 1, vs, &n));
    EXPECT_EQ(n, 0u);
}

// A bad item costs only its own row: the good entries beside it, such as CL1, VS10 and P1, still
// load.
TEST_F(EnvCfg, MalformedItemsAreRefused)
{
    std::string many = "1 300";
    for (int i = 0; i < 300; i++)
        many += " " + std::to_string(i % 256);
    std::string rows;
    // Names run from h0 to h128, one more than the 128 rows that are kept, so h128 is the one
    // refused.
    for (int i = 0; i < 129; i++) {
        std::string n = "h" + std::to_string(i);
        rows += (i ? " " : "") + n;
        setenv(("H_" + n).c_str(), (std::to_string(i % 250) + " 0").c_str(), 1);
    }
    std::string longName(64, 'n');
    setenv("X_CLUST_L", "CL1 CL3", 1);
    setenv("C_CL3", "3 x 3 1 2 3", 1);                 // three servers
    // NOVAR is listed but S_NOVAR is never set, which is refused like a malformed row.
    setenv("X_SERVER_L", ("VS10 BIG " + longName + " NOVAR DBL").c_str(), 1);
    setenv("S_BIG", many.c_str(), 1);                  // 300 blocks
    setenv(("S_" + longName).c_str(), "20 1 0", 1);    // name longer than 63
    // Inside a row a double blank is an error, whereas between the names of a list it is accepted.
    setenv("S_DBL", "21  1 0", 1);                     // double blank
    setenv("X_HOST_L", rows.c_str(), 1);               // 129 rows
    setenv("X_BLOCK_L", "ZOVE  ICSM BADNUM", 1);       // double blank in the list is one step
    // The port is not a plain number, so the row is dropped instead of being read as 70.
    setenv("B_BADNUM", "8 70x0 1", 1);
    setenv("X_PARAM_L", "P1 PL", 1);
    setenv("P_PL", std::string(64, 'v').c_str(), 1);   // value too long
    setenv("X_LINKSET_L", "LSL", 1);
    setenv("LS_LSL", ("1 1 " + std::string(47, '1') + " 255.0.0.0 0").c_str(), 1); // address too long
    IpcConfigFromEnv* c = make();

    EXPECT_EQ(c->mVClustNum, 1u);
    EXPECT_EQ(c->mVServerNum, 1u);
    EXPECT_EQ(c->mHostNum, 128u);
    EXPECT_EQ(c->mBlockNum, 2u);
    EXPECT_EQ(c->mParamNum, 1u);
    EXPECT_EQ(c->mLinkSetNum, 0u);
    // The long name appears in the log with only its first 16 characters, so the expected text is
    // shorter than the variable's name.
    const char* refused[] = {"C_CL3 refused",  "S_BIG refused",    "S_nnnnnnnnnnnnnnnn refused", "S_NOVAR refused",
                             "S_DBL refused",  "H_h128 refused",   "B_BADNUM refused",           "P_PL refused",
                             "LS_LSL refused"};
    // Exactly one line per refused item; the streamed text names the item when a count is off.
    for (const char* r : refused)
        EXPECT_EQ(log.count(r), 1) << r;
    // A long list is cut in its log line.
    setenv("X_SERVER_L", "BIGOK", 1);
    std::string okList = "30 1 200";
    for (int i = 0; i < 200; i++)
        okList += " " + std::to_string(i);
    setenv("S_BIGOK", okList.c_str(), 1);
    // Another load: its rows' lines start afresh.
    uLogSiteRestart();
    // This destroys the first object, so c has to be reassigned before it is used again.
    c = make();
    EXPECT_EQ(c->mVServerNum, 1u);
    EXPECT_EQ(c->mVServer[0].mBlockNum, 200u);
    // Only the start of the list is matched, since the 200 ids, 0 to 199, do not all fit in the
    // line.
    EXPECT_TRUE(log.has("BlockNum[200][0:1:2:3:"));
}

// Credentials among the parameters are kept, but never written to the log.
TEST_F(EnvCfg, SecretParametersAreNotLogged)
{
    setenv("X_PARAM_L", "DB_PASSWD api_token IPC_AUTH_TIMEOUT", 1);
    setenv("P_DB_PASSWD", "s3cr3tPw", 1);
    setenv("P_api_token", "t0kenValue", 1);
    setenv("P_IPC_AUTH_TIMEOUT", "7000", 1);
    IpcConfigFromEnv* c = make();
    EXPECT_EQ(c->mParamNum, 3u);
    xc8 v[IPC_CFG_NAME_LEN] = "";
    EXPECT_TRUE(c->GetParamValue("DB_PASSWD", v));
    EXPECT_STREQ(v, "s3cr3tPw");
    EXPECT_FALSE(log.has("s3cr3tPw"));
    EXPECT_FALSE(log.has("t0kenValue"));
    EXPECT_TRUE(log.has("Param : Name[DB_PASSWD] Value[****]"));
    EXPECT_TRUE(log.has("Param : Name[IPC_AUTH_TIMEOUT] Value[7000]"));
}

} // namespace
