// The HA shared memory: layout, the writer's loading, openers that come
// early or compute other capacities, and the lookups.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <memory>

#include "CFS/SCDM/Scfg/Scfg.h"
#include "HaTestUtil.h"
#include "ScfgTestUtil.h"
#include "UTestSupport.h"

using namespace hatest;

namespace {

// Separate keys keep the tests' segments apart. kKeyLookup serves two tests, which works because
// the writer removes its segment when it is destroyed, so the next test starts with a new one.
constexpr key_t kKeyLayout = 0x48A50201;
constexpr key_t kKeyEarly  = 0x48A50202;
constexpr key_t kKeySmall  = 0x48A50203;
constexpr key_t kKeyLookup = 0x48A50204;
constexpr key_t kKeyStoreS = 0x48A50205;

class HaShmT : public HaClean {};

// Returns what the command printed. Its exit status is dropped, so a failing command shows up as a
// text that does not match.
std::string run(const std::string& cmd)
{
    std::string out;
    utRunCmd(cmd, &out);
    return out;
}

// With size 0 and no create flag, shmget() just looks the key up. A result of 0 therefore means
// that no segment exists.
xsize_t segSize(key_t key)
{
    int      id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return 0;
    return ds.shm_segsz;
}

} // namespace

TEST_F(HaShmT, LayoutOfTheLargestCapacities)
{
    // HaShm takes its capacities from the configuration source, so the variables must be set
    // before it is constructed.
    Env env(nodeVars());
    // The size is a 16-byte head plus three regions: 16 + 90280 + 360616 + 204968 = 655880. A
    // region without slots still has its 168-byte header, so zero capacities give 16 + 3 * 168 =
    // 520.
    EXPECT_EQ(haShmSize(512, 1024, 1024), 655880u);
    EXPECT_EQ(haShmSize(0, 0, 0), 520u);
    auto w = std::make_unique<HaShm>(uTrue, kKeyLayout);
    ASSERT_TRUE(w->mIsValid);
    EXPECT_EQ(segSize(kKeyLayout), 655880u);
    // Each region starts where the one before it ends: 16 + 90280 = 90296, and 90296 + 360616 =
    // 450912.
    EXPECT_EQ(w->mVServerArrayOffset, 90296);
    EXPECT_EQ(w->mVIPArrayOffset, 450912);
#ifdef HA_PYTHON
    // The script reads the segment from another process by key and capacities, so the byte layout
    // is checked without the C++ structures. Changing a structure's size or order breaks this
    // text.
    std::string got = run(std::string(HA_PYTHON) + " " ZOVE_TEST_DATA_DIR "/HaLayoutReader.py " +
                          std::to_string(kKeyLayout) + " 512 1024 1024");
    // In a region the index follows the header at 168 with 8 bytes per slot, and the records
    // follow the index: 168 + 512 * 8 = 4264 for clusters, 168 + 1024 * 8 = 8360 for the other
    // two.
    EXPECT_EQ(got,
              "size 655880 mode 0 ifidx 0\n"
              "vclust at 16 region 90280 mat 90280,56,90224,0,90280,0 mutex 1 sem 0 size 160 max 512 minEmpty 0 "
              "maxId 1 hold 0 valid 1 arr 168 obj 4264 rewind 0 userArg 0 index ok used \n"
              "vserver at 90296 region 360616 mat 360616,56,360560,0,360616,0 mutex 1 sem 0 size 336 max 1024 "
              "minEmpty 0 maxId 1 hold 0 valid 1 arr 168 obj 8360 rewind 0 userArg 0 index ok used \n"
              "vip at 450912 region 204968 mat 204968,56,204912,0,204968,0 mutex 1 sem 0 size 184 max 1024 "
              "minEmpty 0 maxId 1 hold 0 valid 1 arr 168 obj 8360 rewind 0 userArg 0 index ok used \n");
    ASSERT_TRUE(w->mInitLoading());
    got = run(std::string(HA_PYTHON) + " " ZOVE_TEST_DATA_DIR "/HaLayoutReader.py " + std::to_string(kKeyLayout) +
              " 512 1024 1024");
    // The used slots carry the ids themselves: clusters 1 and 2, servers 1 to 3, VIPs 5 and 6.
    EXPECT_NE(got.find("hold 2 valid 1 arr 168 obj 4264 rewind 0 userArg 0 index ok used 1,2\n"), std::string::npos)
        << got;
    EXPECT_NE(got.find("index ok used 1,2,3\n"), std::string::npos) << got;
    EXPECT_NE(got.find("index ok used 5,6\n"), std::string::npos) << got;
#endif
    w.reset();
    EXPECT_EQ(segSize(kKeyLayout), 0u); // the creator removed it
}

// Loading: a cluster met on two hosts is stored once, its VIPs in the
// source's order; servers start UNKNOWN.
TEST_F(HaShmT, WriterLoadsTheConfiguration)
{
    Env  env(nodeVars());
    Log  log;
    auto w = std::make_unique<HaShm>(uTrue, kKeyLookup);
    ASSERT_TRUE(w->mIsValid);
    ASSERT_TRUE(w->mInitLoading());
    // The second registration of cluster 1 is refused and logged, but loading goes on and still
    // reports success.
    EXPECT_TRUE(log.has("mInitConfig : registration virtual cluter[1] fail. err(Already Used idx(1))"));
    HaVClust vc;
    ASSERT_NE(w->mGetVClust(1, &vc), nullptr);
    EXPECT_STREQ(vc.mName, "c1");
    ASSERT_EQ(vc.mVIPNum, 2u);
    EXPECT_EQ(vc.mVIPID[0], 5u);
    EXPECT_EQ(vc.mVIPID[1], 6u);
    xc8 b[512];
    EXPECT_STREQ(haVClust2Str(&vc, b), "VClust[1:c1] type[ACT] vsnum[2] [1,2] vipnum[2] [5,6]");
    HaVServer vs;
    ASSERT_NE(w->mGetVServer(3, &vs), nullptr);
    EXPECT_EQ(vs.mStatus, haStatus_UNKNOWN);
    EXPECT_EQ(vs.mBlockNum, 2u);
    HaVIP vip;
    ASSERT_NE(w->mGetVIP(6, &vip), nullptr);
    xc8 vb[1024];
    EXPECT_STREQ(haVIP2Str(&vip, vb), "ID[6] Name[v6] IP[10.0.0.6] Netmask[255.255.255.0] LinkSetNum[2][7,8]");
    EXPECT_EQ(w->mMyHostID, 1);

    // Lookups on the loaded view.
    xui32      n = 0;
    // The lookups get no array size and report the count through n, so the arrays must have room
    // for the largest answer.
    xVClustID  ids[256];
    xVServerID sids[256];
    EXPECT_TRUE(w->mGetVClustIDByHostID(1, ids, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(w->mGetVServerIDByBlockID(7, sids, &n));
    EXPECT_EQ(n, 3u);
    HaVServer list[256];
    IpcID     me{};
    // Host 1 together with block 8 picks out server 3 alone.
    me.ipcid_s.mHostID = 1;
    me.ipcid_s.mBlkID = 8;
    me.ipcid_s.mInstID = 9;
    EXPECT_TRUE(w->mGetVServerByIpcID(&me, list, &n));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].mID, 3);
    xVServerID mine = 0;
    // Cluster 1 has servers 1 and 2, and server 2 is on host 2, so the own one is server 1.
    EXPECT_TRUE(w->mGetMyVServerIDByVClust(1, &mine));
    EXPECT_EQ(mine, 1);
    xVClustID byVip = 0;
    EXPECT_TRUE(w->mGetVClustIDByVIP("10.0.0.6", &byVip));
    EXPECT_EQ(byVip, 1);
    // The address must match as a whole; a leading part of it finds nothing.
    EXPECT_FALSE(w->mGetVClustIDByVIP("10.0.0", &byVip));
    EXPECT_TRUE(w->mGetVClustIDByType("OAMS", ids, &n));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ids[0], 2);
    // Id 200 is within the capacity of 1024 but was never registered, which gives another error
    // than an id beyond the capacity.
    EXPECT_EQ(w->mGetVServer(200, nullptr), nullptr);
    EXPECT_STREQ(errorData.string, "mArray[200] is not used");
    EXPECT_EQ(w->mGetVServer(0, nullptr), nullptr);
    // An unknown server is refused. For a known one the change is logged with its cluster and both
    // states.
    EXPECT_FALSE(w->mSetHaStatus(9, haStatus_ACTIVE));
    EXPECT_TRUE(w->mSetHaStatus(1, haStatus_ACTIVE));
    EXPECT_TRUE(log.has("HA STATUS CHANGED : vcluster(1) vserver(1) UNKNOWN => ACTIVE"));
}

// An opener that comes first makes a zero-filled segment and sees nothing;
// it sees the writer's records later without reopening.
TEST_F(HaShmT, EarlyOpenerSeesTheWriterLater)
{
    Env  env(nodeVars());
    auto r = std::make_unique<HaShm>(uFalse, kKeyEarly);
    ASSERT_TRUE(r->mIsValid);
    xui32     n = 99;
    xVClustID ids[256];
    // The two lookups differ when nothing is found: by host succeeds with a count of 0, by type
    // fails. Both set n.
    EXPECT_TRUE(r->mGetVClustIDByHostID(1, ids, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(r->mGetVClustIDByType("ACT", ids, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r->mGetVClust(1, nullptr), nullptr);
    // The bound comes from the header in the segment, which is still zero, so even id 1 is
    // outside.
    EXPECT_STREQ(errorData.string, "out of boundary (1)/(0)");

    Log  log;
    auto w = std::make_unique<HaShm>(uTrue, kKeyEarly);
    ASSERT_TRUE(w->mIsValid);
    // An existing segment is no error for the writer: it logs errno 17 and goes on with the same
    // memory, which the opener already has attached.
    EXPECT_TRUE(log.has("has already created. info(17:File exists)"));
    ASSERT_TRUE(w->mInitLoading());
    EXPECT_TRUE(r->mGetVClustIDByType("ACT", ids, &n));
    EXPECT_EQ(n, 1u);
    HaVServer vs;
    ASSERT_NE(r->mGetVServer(2, &vs), nullptr);
    EXPECT_EQ(vs.mHostID, 2);
    // Set through the writer and read through the opener: both work on the same record, not on
    // copies.
    w->mSetHaStatus(2, haStatus_STANDBY);
    HaStatus st = haStatus_UNKNOWN;
    EXPECT_TRUE(r->mGetHaStatus(2, &st));
    EXPECT_EQ(st, haStatus_STANDBY);
    // The opener goes first, while the writer still exists, so a segment that remains shows that
    // closing an opener does not remove it.
    r.reset();
    EXPECT_GT(segSize(kKeyEarly), 0u); // an opener leaves it
    w.reset();
}

// Counts and offsets written by another program are bounded: a damaged
// index entry and oversized counts never lead outside the records.
TEST_F(HaShmT, DamagedSegmentIsBounded)
{
    Env  env(nodeVars());
    auto w = std::make_unique<HaShm>(uTrue, kKeyLookup);
    ASSERT_TRUE(w->mIsValid && w->mInitLoading());
    // The returned pointer leads into the segment itself, so the writes below damage the shared
    // record. Passing a second argument fills a separate copy, and that copy is what gets bounded.
    HaVClust* c = w->mGetVClust(1, nullptr);
    ASSERT_NE(c, nullptr);
    c->mVServerNum = 1000;
    c->mVIPNum = 1000;
    memset(c->mName, 'x', sizeof(c->mName));
    HaVClust copy;
    ASSERT_NE(w->mGetVClust(1, &copy), nullptr);
    // The counts are cut to the room in the record, not to what was loaded: cluster 1 has two
    // VIPs, but the copy says 4.
    EXPECT_EQ(copy.mVServerNum, 2u);
    EXPECT_EQ(copy.mVIPNum, 4u);
    EXPECT_EQ(strlen(copy.mName), 63u);
    xVClustID id;
    // The stored name now has no ending zero. The comparison must stop at the end of the field and
    // not match.
    EXPECT_FALSE(w->mGetVClustIDByName(std::string(64, 'x').c_str(), &id));
    w->mGetVServer(1, nullptr)->mBlockNum = 100000;
    xVServerID sids[256];
    xui32      n = 0;
    // The scan must not follow the count of 100000 beyond the server's block list.
    EXPECT_TRUE(w->mGetVServerIDByBlockID(7, sids, &n));
    // Index entry of server slot 3 pointed at another place.
    xptrdiff_t bad = 12345;
    // The index starts 168 bytes into the region, so the entry of slot 3 lies at 168 + 3 * 8 =
    // 192. The lookup checks the offset before using it and returns null.
    memcpy(reinterpret_cast<xc8*>(w->mVServerArray) + 168 + 3 * 8, &bad, sizeof(bad));
    EXPECT_EQ(w->mGetVServer(3, nullptr), nullptr);
    // A header with another capacity reads as empty, once logged.
    Log log;
    w->mVIPArray->mMaxEleNum = 2048;
    EXPECT_EQ(w->mGetVIP(5, nullptr), nullptr);
    EXPECT_EQ(w->mGetVIP(6, nullptr), nullptr);
    EXPECT_EQ(log.count("VirtualIP region holds capacity(2048)"), 1u);
    // The capacity is compared again at each lookup, so the region can be read as soon as the
    // header fits.
    w->mVIPArray->mMaxEleNum = 1024;
    EXPECT_NE(w->mGetVIP(5, nullptr), nullptr);
}

namespace {

// A store source with 3 clusters, 6 servers and 4 VIPs: capacities 4/7/5.
class HaShmStore : public HaClean {
protected:
    void SetUp() override
    {
        HaClean::SetUp();
        z = std::make_unique<scfgtest::Zure>(kKeyStoreS);
        ASSERT_TRUE(z->ok);
        ASSERT_TRUE(z->mng.mSetHostInfo(scfgtest::host(3, myHost().c_str()), uTrue));
        for (xui8 i = 0; i < 3; i++) {
            VClusInfo c{};
            c.mID = i;
            ASSERT_TRUE(z->mng.mSetVClusInfo(c, uTrue));
        }
        for (xui8 i = 0; i < 6; i++) {
            VServInfo s{};
            s.mID = i;
            ASSERT_TRUE(z->mng.mSetVServInfo(s, uTrue));
        }
        for (xui16 i = 0; i < 4; i++) {
            VClusIP v{};
            v.mID = i;
            ASSERT_TRUE(z->mng.mSetVClusIP(v, uTrue));
        }
    }
    void TearDown() override
    {
        HaClean::TearDown();
        // Opens left by the test are given back before the store object goes away.
        while (scfgIsOpen())
            scfgClose();
        z.reset();
    }
    std::unique_ptr<scfgtest::Zure> z;
};

} // namespace

// A reader whose source gives smaller capacities than the writer's reads
// nothing, and nothing outside the segment.
TEST_F(HaShmStore, SmallerCapacitiesReadEmpty)
{
    // Declared outside the block so that the writer outlives the environment it took its large
    // capacities from.
    std::unique_ptr<HaShm> w;
    {
        Env env(nodeVars());
        w = std::make_unique<HaShm>(uTrue, kKeySmall);
        ASSERT_TRUE(w->mIsValid && w->mInitLoading());
    }
    // Without this the reader would get the kept environment source and the same capacities as the
    // writer.
    haUtilConfigReset();
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    auto r = std::make_unique<HaShm>(uFalse, kKeySmall);
    ASSERT_TRUE(r->mIsValid);
    EXPECT_EQ(r->mMaxVClustNum, 4u);
    // 4, 7 and 5 slots give 16 + 872 + 2632 + 1168 = 4688 bytes. The reader would look for servers
    // at 16 + 872 = 888, which lies inside the writer's cluster index, so it has to treat the
    // regions as empty.
    EXPECT_EQ(r->mShmSize, haShmSize(4, 7, 5));
    xui32      n = 9;
    xVClustID  ids[256];
    xVServerID sids[256];
    xui32      vips[1024];
    EXPECT_TRUE(r->mGetAllVClustID(ids, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(r->mGetAllVServerID(sids, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(r->mGetAllVIPID(vips, &n));
    EXPECT_EQ(n, 0u);
    // Ids 0 to 7 include the writer's own records as well as ids beyond each of the reader's
    // capacities.
    for (xui32 i = 0; i < 8; i++) {
        EXPECT_EQ(r->mGetVClust((xVClustID)i, nullptr), nullptr);
        EXPECT_EQ(r->mGetVServer((xVServerID)i, nullptr), nullptr);
        EXPECT_EQ(r->mGetVIP(i, nullptr), nullptr);
    }
    r.reset();
    w.reset();
}

// The API opened before the daemon made the segment: empty lists, then the
// records once the writer has loaded, without reopening.
TEST_F(HaShmT, ApiOpenedBeforeTheWriter)
{
    Env env(nodeVars());
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    xVClustID vcs[256];
    xui32     n = 9;
    HaVClust* list = nullptr;
    EXPECT_EQ(haGetAllVClustList(vcs, &n), haRtn_SUCCESS);
    EXPECT_EQ(n, 0u);
    // As with the class itself, a lookup by type fails on an empty segment, while listing all
    // clusters succeeds with a count of 0.
    EXPECT_EQ(haGetVClustByType("ACT", &list, &n), haRtn_BADVAL);
    // The API opens the default key, so the writer has to use the same one to reach its segment.
    auto w = std::make_unique<HaShm>(uTrue, HA_SHM_KEY_DEFAULT);
    ASSERT_TRUE(w->mIsValid && w->mInitLoading());
    ASSERT_EQ(haGetVClustByType("ACT", &list, &n), haRtn_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].mID, 1);
    // The API lets go of the segment before the writer removes it.
    haClose();
    w.reset();
}
