// The HA configuration sources: choice, environment parsing, store source.
#include <memory>

#include "CFS/SCDM/Scfg/Scfg.h"
#include "HaTestUtil.h"
#include "ScfgTestUtil.h"

using namespace hatest;

namespace {

// Tests here put variables in place with Env and then build a source, because the source reads the
// environment while it is constructed; its counts, arrays and lookups are checked afterwards. The
// later HaStore fixture instead fills a configuration store and lets haUtilConfig() or
// HaConfigFromScfg::create() read that.
class HaConfig : public HaClean {};

// Builds the environment source directly, past the choice made by haUtilConfig(). An Env must
// already be in place when this is called.
std::unique_ptr<HaConfigFromEnv> envSource()
{
    return std::unique_ptr<HaConfigFromEnv>(new HaConfigFromEnv());
}

} // namespace

TEST_F(HaConfig, ClustersAndServersFromVariables)
{
    // A list variable holds names, and prefix plus name gives the item's variable. "1 ACT 2 1 2"
    // reads as id 1, type ACT, a count of 2, then servers 1 and 2.
    Env  env({{"X_CLUST_L", "c1 c2"},
              {"C_c1", "1 ACT 2 1 2"},
              {"C_c2", "2 ACT 2 3 4"},
              {"X_SERVER_L", "s1 s2 s3 s4 s5"},
              {"S_s1", "1 1 0"},
              {"S_s2", "2 1 0"},
              {"S_s3", "3 1 0"},
              {"S_s4", "4 1 0"},
              {"S_s5", "5 1 0"}});
    auto e = envSource();
    ASSERT_EQ(e->mVClustNum, 2u);
    ASSERT_EQ(e->mVServerNum, 5u);
    // Servers take their cluster from the clusters' server lists: 1 and 2 belong to cluster 1, 3
    // and 4 to cluster 2. Server 5 is in no list and keeps 0.
    const xVClustID want[] = {1, 1, 2, 2, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(e->mVServer[i].mVSID, i + 1);
        EXPECT_EQ(e->mVServer[i].mVCID, want[i]) << "server " << i + 1;
        EXPECT_STREQ(e->mVServer[i].mName, ("s" + std::to_string(i + 1)).c_str());
    }
    xVClustID vc = 0;
    // Server 5 exists but has no cluster, so the lookup must report failure rather than hand out
    // cluster 0.
    EXPECT_FALSE(e->GetVClustIDByVServerID(5, &vc));
    EXPECT_TRUE(e->GetVClustIDByVServerID(4, &vc));
    EXPECT_EQ(vc, 2);
    xc8 v[HA_NAME_LEN];
    EXPECT_FALSE(e->GetParamValue("HA_PORT", v));
}

TEST_F(HaConfig, LinkSetTypesAndList)
{
    struct Case {
        const char* value;
        xui32       type;
    } cases[] = {{"7 I 1 10.0.0.1 255.255.255.0 2 eth0 eth1", 4},
                 {"7 GI 1 10.0.0.1 255.255.255.0 2 eth0 eth1", 5},
                 {"7 MI 1 10.0.0.1 255.255.255.0 2 eth0 eth1", 6}};
    for (auto& c : cases) {
        Env  env({{"X_LINKSET_L", "ls7"}, {"LS_ls7", c.value}});
        auto e = envSource();
        ASSERT_EQ(e->mLinkSetNum, 1u) << c.value;
        // The argument is the link set's id, not its place in the array; the one entry read here
        // has id 7.
        HaCfgLinkSet* ls = e->GetLinkSet(7);
        ASSERT_NE(ls, nullptr);
        EXPECT_EQ(ls->mType, c.type) << c.value;
        EXPECT_EQ(ls->mHostID, 1);
        EXPECT_STREQ(ls->mHostIP, "10.0.0.1");
        EXPECT_STREQ(ls->mNetmask, "255.255.255.0");
        ASSERT_EQ(ls->mLinkNum, 2u);
        EXPECT_STREQ(ls->mLinkList[0], "eth0");
        EXPECT_STREQ(ls->mLinkList[1], "eth1");
    }
}

// An unknown use letter ends the reading: no blocks, no own host after it.
TEST_F(HaConfig, UnknownLinkSetLetterStopsReading)
{
    auto vars = nodeVars();
    vars["X_LINKSET_L"] = "ls7 ls8";
    vars["LS_ls8"] = "8 GX 1 10.0.0.2 255.255.255.0 1 eth2";
    // The log must be listening before envSource(), since the messages are written during
    // construction.
    Log  log;
    Env  env(vars);
    auto e = envSource();
    // The message shows the whole word and then the letter left after the leading G, here GX and
    // X.
    EXPECT_TRUE(log.has("<HaConfigFromEnv> : invalid linkset type[GX:X]"));
    // What was read before the bad item stays: link set 7 and both hosts. Blocks and the own host
    // come later in the reading, so they keep 0.
    EXPECT_EQ(e->mLinkSetNum, 1u);
    EXPECT_EQ(e->mBlockNum, 0u);
    EXPECT_EQ(e->mMyHostID, 0);
    EXPECT_EQ(e->mHostNum, 2u);
    IpcID id{};
    // The same block name is found in EnvironmentLookups with the unchanged nodeVars(); here
    // neither the block nor the own host was read.
    EXPECT_FALSE(e->GetMyIpcID("ZOVE", 0, &id));
}

// Each malformed item is skipped with one line naming its variable; the
// next item is read all the same.
TEST_F(HaConfig, MalformedItemsAreSkipped)
{
    const std::string longName(80, 'n');
    // The cases cover an unset variable, counts that disagree with the ids given ("1 ACT 2 1"
    // promises two servers and names one), counts above the limit even when all ids are there ("1
    // ACT 3 1 2 3"), a double blank, a word where a number belongs, texts too long for their
    // field, and a missing field.
    struct Case {
        const char* list;
        std::string var;   // the item variable ("" for none)
        std::string value;
        const char* line;  // expected in the log
    } cases[] = {
        {"X_CLUST_L", "", "", "C_bad is not set"},
        {"X_CLUST_L", "C_bad", "1 ACT 2 1", "C_bad[1 ACT 2 1] is malformed"},
        {"X_CLUST_L", "C_bad", "1 ACT 3 1 2 3", "is malformed"},
        {"X_CLUST_L", "C_bad", "1  ACT 1 1", "is malformed"},
        {"X_CLUST_L", "C_bad", "x ACT 1 1", "is malformed"},
        {"X_CLUST_L", "C_bad", "1 " + std::string(80, 't') + " 1 1", "is malformed"},
        {"X_SERVER_L", "S_bad", "1 1 300 7", "is malformed"},
        {"X_SERVER_L", "S_bad", "1 1 3 7 8", "is malformed"},
        {"X_HOST_L", "H_bad", "1 2 7", "is malformed"},
        {"X_VIP_L", "V_bad", "5 " + std::string(47, '1') + " 255.0.0.0 1 0", "is malformed"},
        {"X_VIP_L", "V_bad", "5 10.0.0.5 255.0.0.0 1 3 1 2 3", "is malformed"},
        {"X_LINKSET_L", "LS_bad", "7 I 1 10.0.0.1 255.0.0.0 13 e", "is malformed"},
        {"X_LINKSET_L", "LS_bad", "7 I 1 10.0.0.1 255.0.0.0 2 eth0", "is malformed"},
        {"X_BLOCK_L", "B_bad", "7", "is malformed"},
    };
    // For each list, a well-formed item that should survive. Its counts are 0 where the format has
    // one, so it needs no further ids.
    const std::map<std::string, std::pair<std::string, std::string>> good = {
        {"X_CLUST_L", {"C_good", "9 ACT 0"}},      {"X_SERVER_L", {"S_good", "9 1 0"}},
        {"X_HOST_L", {"H_good", "9 0"}},           {"X_VIP_L", {"V_good", "9 1.1.1.1 255.0.0.0 9 0"}},
        {"X_LINKSET_L", {"LS_good", "9 G 9 1.1.1.1 255.0.0.0 0"}}, {"X_BLOCK_L", {"B_good", "9 9"}},
    };
    for (auto& c : cases) {
        auto                               g = good.at(c.list);
        // The bad name stands first, so finding the good item proves that reading went on after
        // the bad one.
        std::map<std::string, std::string> vars = {{c.list, "bad good"}, {g.first, g.second}};
        if (!c.var.empty())
            vars[c.var] = c.value;
        Log  log;
        Env  env(vars);
        auto e = envSource();
        EXPECT_TRUE(log.has(c.line)) << c.list << " " << c.value;
        // Summing all six counts also catches a bad item that was half stored: that would give 2,
        // and a reading that stopped early would give 0.
        xui32 total = e->mVClustNum + e->mVServerNum + e->mHostNum + e->mVIPNum + e->mLinkSetNum + e->mBlockNum;
        EXPECT_EQ(total, 1u) << c.list << " " << c.value;
    }
    // A name of more than 63 characters.
    Log  log;
    // The name has 80 characters. It is refused for its length, and the short name after it is
    // still read.
    Env  env({{"X_CLUST_L", longName + " good"}, {"C_good", "9 ACT 0"}});
    auto e = envSource();
    EXPECT_TRUE(log.has("name is longer than 63 characters. skip"));
    EXPECT_EQ(e->mVClustNum, 1u);
}

TEST_F(HaConfig, EnvironmentLookups)
{
    Env  env(nodeVars());
    auto e = envSource();
    EXPECT_EQ(e->mMyHostID, 1);
    IpcID id{};
    // The id is put together from the own host (1), the id of the block with this name (7) and the
    // instance passed in (3).
    ASSERT_TRUE(e->GetMyIpcID("ZOVE", 3, &id));
    EXPECT_EQ(id.ipcid_s.mHostID, 1);
    EXPECT_EQ(id.ipcid_s.mBlkID, 7);
    EXPECT_EQ(id.ipcid_s.mInstID, 3);
    EXPECT_FALSE(e->GetMyIpcID("NONE", 0, &id));

    // The list calls receive no array size, so the caller has to bring the full room.
    std::unique_ptr<HaCfgVClust[]> vc(new HaCfgVClust[HA_CFG_ROOM_VCLUST]);
    // One entry per own server, so cluster 1 and cluster 2 once each here.
    ASSERT_EQ(e->GetMyVClustList(vc.get()), 2u);
    EXPECT_EQ(vc[0].mVCID, 1);
    EXPECT_EQ(vc[1].mVCID, 2);
    std::unique_ptr<HaCfgVIP[]> vip(new HaCfgVIP[HA_CFG_ROOM_VIP]);
    EXPECT_EQ(e->GetMyVIPList(vip.get()), 2u);
    xui32 c = 0, s = 0, v = 0;
    // These are fixed capacities, not counts: nodeVars() describes just a few items, yet the
    // answer is 512, 1024 and 1024.
    e->GetMaxCapa(&c, &s, &v);
    EXPECT_EQ(c, 512u);
    EXPECT_EQ(s, 1024u);
    EXPECT_EQ(v, 1024u);
    xc8 name[HA_NAME_LEN];
    EXPECT_TRUE(e->GetHostID2Name(2, name));
    EXPECT_STREQ(name, "peer");
}

TEST_F(HaConfig, Printers)
{
    HaCfgVClust vc{};
    vc.mVCID = 1;
    snprintf(vc.mName, sizeof(vc.mName), "c1");
    snprintf(vc.mType, sizeof(vc.mType), "ACT");
    vc.mVServerNum = 2;
    vc.mVServer[0] = 3;
    vc.mVServer[1] = 4;
    EXPECT_STREQ(haCfgVClust2Str(&vc), "vclustID[1] name[c1] type[ACT] vsnum[2] vsList[3,4]");
    // The entries 3 and 4 are still in the array; the count alone decides what is printed.
    vc.mVServerNum = 0;
    EXPECT_STREQ(haCfgVClust2Str(&vc), "vclustID[1] name[c1] type[ACT] vsnum[0] vsList[]");
    // A long link list is cut at the buffer.
    HaCfgLinkSet ls{};
    ls.mLinkNum = HA_MAX_LINK;
    // One byte less than HA_IP_LEN is filled, so the zero from the initialisation still ends each
    // name.
    for (auto& l : ls.mLinkList)
        memset(l, 'x', HA_IP_LEN - 1);
    // 511 characters and the ending zero make 512 bytes, so the cut text is still terminated.
    EXPECT_EQ(strlen(haCfgLinkSet2Str(&ls)), 511u);
}

// --- Choice of the source ----------------------------------------------------------

TEST_F(HaConfig, EmptyClusterListChoosesEnvironment)
{
    Env           env(std::map<std::string, std::string>{{"X_CLUST_L", ""}});
    HaConfigBase* c = haUtilConfig();
    // A second call returns the same object; the source is kept until haUtilConfigReset().
    EXPECT_EQ(haUtilConfig(), c);
    xui32 n = 0;
    // Null is allowed for capacities the caller does not want. The 512 also shows that the
    // environment source was chosen, although its list is empty.
    c->GetMaxCapa(&n, nullptr, nullptr);
    EXPECT_EQ(n, 512u);
}

namespace {

constexpr key_t kKeyStore = 0x48A50101;

// A configuration store on the test's key with clusters, servers and VIPs.
class HaStore : public HaClean {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so tests can rely on z.
    void SetUp() override
    {
        HaClean::SetUp();
        z = std::make_unique<scfgtest::Zure>(kKeyStore);
        ASSERT_TRUE(z->ok);
    }
    void TearDown() override
    {
        HaClean::TearDown();
        // Opens are counted, and a test that stopped early may leave some behind. The limit of 8
        // keeps a close that has no effect from looping forever.
        for (int i = 0; i < 8 && scfgIsOpen(); i++)
            scfgClose();
        z->unmapRaw();
        z.reset();
    }
    // Writes host 3 under this machine's name or under a foreign one, which decides whether the
    // source can find its own host. An ASSERT that fails in here leaves this helper, not the
    // calling test.
    void node(bool withMe)
    {
        HostInfo h = scfgtest::host(3, withMe ? myHost().c_str() : "elsewhere");
        ASSERT_TRUE(z->mng.mSetHostInfo(h, uTrue));
        SysParam p{};
        snprintf(p.mName, sizeof(p.mName), "HA_PORT");
        snprintf(p.mValue, sizeof(p.mValue), "4711");
        ASSERT_TRUE(z->mng.mSetSysParam(p, uTrue));
        for (xui8 i = 0; i < 3; i++) {
            VClusInfo c{};
            c.mID = i;
            snprintf(c.mName, sizeof(c.mName), "vc%u", i);
            c.mVServIDList.mCnt = 2;
            // Cluster i gets servers 2i and 2i+1, so cluster 2 holds 4 and 5.
            c.mVServIDList.mList[0] = (xVServerID)(2 * i);
            c.mVServIDList.mList[1] = (xVServerID)(2 * i + 1);
            ASSERT_TRUE(z->mng.mSetVClusInfo(c, uTrue));
        }
        for (xui8 i = 0; i < 6; i++) {
            VServInfo s{};
            s.mID = i;
            snprintf(s.mName, sizeof(s.mName), "vs%u", i);
            s.mHostID = 3;
            ASSERT_TRUE(z->mng.mSetVServInfo(s, uTrue));
        }
        for (xui16 i = 0; i < 4; i++) {
            VClusIP v{};
            v.mID = i;
            v.mVClusID = 0;
            snprintf(v.mVCIPAddr, sizeof(v.mVCIPAddr), "10.1.0.%u", i);
            ASSERT_TRUE(z->mng.mSetVClusIP(v, uTrue));
        }
    }
    std::unique_ptr<scfgtest::Zure> z;
};

} // namespace

TEST_F(HaStore, StoreSourceWithThisHost)
{
    node(true);
    // This open belongs to the test. The source adds its own, which lets the end of the test tell
    // the two apart.
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    HaConfigBase* c = haUtilConfig();
    EXPECT_EQ(c->mMyHostID, 3);
    xui32 vc = 0, vs = 0, vip = 0;
    c->GetMaxCapa(&vc, &vs, &vip);
    // The store source answers with the number of records plus one: 3 clusters give 4, 6 servers
    // give 7, 4 VIPs give 5.
    EXPECT_EQ(vc, 4u);
    EXPECT_EQ(vs, 7u);
    EXPECT_EQ(vip, 5u);
    // The value 99 shows that the next call really writes its outputs, with the null one skipped.
    vc = vs = vip = 99;
    c->GetMaxCapa(&vc, nullptr, &vip);
    EXPECT_EQ(vc, 4u);
    EXPECT_EQ(vip, 5u);
    xc8 v[HA_NAME_LEN];
    ASSERT_TRUE(c->GetParamValue("HA_PORT", v));
    EXPECT_STREQ(v, "4711");
    // Both servers of cluster 0 run here: the cluster is listed once.
    std::unique_ptr<HaCfgVClust[]> list(new HaCfgVClust[HA_CFG_ROOM_VCLUST]);
    EXPECT_EQ(c->GetVClustList(3, list.get()), 3u);
    xVClustID id = 9;
    ASSERT_TRUE(c->GetVClustIDByVServerID(5, &id));
    EXPECT_EQ(id, 2);
    // This destroys the source, so c must not be used from here on.
    haUtilConfigReset();
    // Its destructor gave back only its own open.
    EXPECT_TRUE(scfgIsOpen());
}

TEST_F(HaStore, ClosingTheSourceGivesBackOnlyItsOwnOpen)
{
    node(true);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    HaConfigBase* c = HaConfigFromScfg::create();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->Close());
    // The store's own open still reads.
    EXPECT_TRUE(scfgIsOpen());
    xc8 v[SCFG_NAME_LEN];
    EXPECT_EQ(scfgGetSysParamValue("HA_PORT", v), scfgRtnSucc);
    EXPECT_STREQ(v, "4711");
    // The source was already closed above. Its destructor must not close again, or it would take
    // away the test's open and the next read would fail.
    delete c;
    EXPECT_EQ(scfgGetSysParamValue("HA_PORT", v), scfgRtnSucc);
    // And its close detaches.
    EXPECT_EQ(scfgClose(), scfgRtnSucc);
    EXPECT_FALSE(scfgIsOpen());
}

TEST_F(HaStore, MissingHostGivesDummyAndStoreStaysOpen)
{
    node(false);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    Log           log;
    // Even when the store source cannot be opened, the caller gets a usable object and needs no
    // null check.
    HaConfigBase* c = haUtilConfig();
    EXPECT_TRUE(log.has("Open() : ScfgSHMMng->mGetMyHostID() Fail"));
    EXPECT_TRUE(log.has("HaConfigFromScfg::create  config->Open() Fail"));
    xc8 v[SCFG_NAME_LEN];
    EXPECT_EQ(scfgGetSysParamValue("HA_PORT", v), scfgRtnSucc);
    // The dummy leaves its outputs untouched, so callers must not expect capacities from it; 77
    // stays 77.
    xui32 n = 77;
    c->GetMaxCapa(&n, &n, &n);
    EXPECT_EQ(n, 77u);
    IpcID id{};
    EXPECT_FALSE(c->GetMyIpcID("ZOVE", 0, &id));
}
