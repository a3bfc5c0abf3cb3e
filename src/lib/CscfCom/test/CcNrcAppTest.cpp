// Sends by destination parts and the routing requests to NRCM, through
// seams over messaging, the store and HA.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "CscfTestUtil.h"

namespace {

struct Sent {
    char  kind; // 'P', 'S' or 'C'
    xui32 dest, src, msgId;
    xui16 len;
};
std::vector<Sent> gSent;
int               gRefuse = 0; // refuse the next n sends
// The starting value matches no instance: the comparison is with the low byte of the address, at
// most 0xFF, so nothing is refused by instance until a test sets a smaller number.
xui32             gRefuseInst = 0x100; // refuse every send to this instance

// A pending gRefuse is used up first, whatever the destination; only when it is 0 does the
// instance decide. phy, vs and vc record a message before they ask here, so a refused send is in
// gSent too, and a refusal with its retry makes two entries.
IpcRtn result(xui32 dest)
{
    if (gRefuse > 0) {
        gRefuse--;
        return ipcRtn_BADVAL;
    }
    return (dest & 0xFF) == gRefuseInst ? ipcRtn_BADVAL : ipcRtn_SUCCESS;
}
IpcRtn phy(IpcMsgID id, xui16 len, IpcPhysicalID to, xi32*, IpcMsg*, xui32, IpcEntity*)
{
    gSent.push_back({'P', to.value, 0, id, len});
    return result(to.value);
}
IpcRtn vs(IpcMsgID id, xui16 len, IpcVirServerID to, IpcVirServerID from, xi32*, IpcMsg*, xui32, IpcEntity*)
{
    gSent.push_back({'S', to.value, from.value, id, len});
    return result(to.value);
}
IpcRtn vc(IpcMsgID id, xui16 len, IpcVirClustID to, IpcVirClustID from, xi32*, IpcMsg*, xui32, IpcEntity*)
{
    gSent.push_back({'C', to.value, from.value, id, len});
    return result(to.value);
}

// The store and HA as nrcAppSend asks them, counted.
struct World {
    // Raised by each store and HA double, so an unchanged value across a send proves that it made
    // no lookup.
    int         calls = 0;
    bool        haFails = false;
    xi32        maxInst = 4;
    xBlockID    blk = 9;
    std::vector<HaVClust> clusters; // of NRCM on this host
    std::vector<std::pair<xVServerID, xHostID>> servers;
};
World gW;

ScfgRtn wOpen()
{
    gW.calls++;
    return scfgRtnSucc;
}
ScfgRtn wMyHost(xHostID* h)
{
    gW.calls++;
    *h = 1;
    return scfgRtnSucc;
}
ScfgRtn wBlkID(const xc8*, xBlockID* b)
{
    gW.calls++;
    *b = gW.blk;
    return gW.blk != 0 ? scfgRtnSucc : scfgRtnFail;
}
ScfgRtn wBlkInfo(xBlockID, ScfgBlkInfo* i)
{
    gW.calls++;
    memset(i, 0, sizeof(*i));
    // Going through xi8 lets a test give a negative count: -3 is stored as the byte 0xFD, and 127
    // is the highest count that stays positive.
    i->mMaxInst = (xuc8)(xi8)gW.maxInst;
    return scfgRtnSucc;
}
HaRtn wByHostBlk(xHostID, const xc8*, HaVClust** list, xui32* n)
{
    gW.calls++;
    if (gW.haFails)
        return haRtn_BADVAL;
    *list = gW.clusters.data();
    *n = (xui32)gW.clusters.size();
    return haRtn_SUCCESS;
}
HaRtn wVClust(xVClustID id, HaVClust* out)
{
    gW.calls++;
    for (auto& c : gW.clusters)
        if (c.mID == id) {
            *out = c;
            return haRtn_SUCCESS;
        }
    return haRtn_BADVAL;
}
HaRtn wHostID(xVServerID vs, xHostID* h)
{
    gW.calls++;
    for (auto& s : gW.servers)
        if (s.first == vs) {
            *h = s.second;
            return haRtn_SUCCESS;
        }
    return haRtn_BADVAL;
}

HaVClust cluster(xVClustID id, std::vector<xVServerID> servers)
{
    HaVClust c;
    memset(&c, 0, sizeof(c));
    c.mID = id;
    c.mVServerNum = (xui32)servers.size();
    for (size_t i = 0; i < servers.size() && i < 2; i++)
        c.mVServerID[i] = servers[i];
    return c;
}

// Starts each test from one world: this host is 1, and cluster 2 has server 5 on host 3 and server
// 6 on host 1, so it counts as present here. The code under test keeps what it has looked up
// between calls, so ccNrcAppReset runs on both sides of a test and no kept answer passes from one
// to the next.
class Nrc : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSent.clear();
        gRefuse = 0;
        gRefuseInst = 0x100;
        gW = World{};
        gW.clusters = {cluster(2, {5, 6})};
        gW.servers = {{5, 3}, {6, 1}};
        CcIpcSend::sPhy = phy;
        CcIpcSend::sVS = vs;
        CcIpcSend::sVC = vc;
        CcNrcCalls::sOpen = wOpen;
        CcNrcCalls::sMyHostID = wMyHost;
        CcNrcCalls::sBlkID = wBlkID;
        CcNrcCalls::sBlkInfo = wBlkInfo;
        CcNrcCalls::sVClustByHostBlk = wByHostBlk;
        CcNrcCalls::sVClust = wVClust;
        CcNrcCalls::sHostID = wHostID;
        ccNrcAppReset();
        memset(&msg, 0, sizeof(msg));
    }
    void TearDown() override
    {
        CcIpcSend::sPhy = ipcSend2Phy;
        CcIpcSend::sVS = ipcSend2VS;
        CcIpcSend::sVC = ipcSend2VC;
        CcNrcCalls::sOpen = scfgOpen;
        CcNrcCalls::sMyHostID = scfgGetMyHostID;
        CcNrcCalls::sBlkID = scfgGetBlkID;
        CcNrcCalls::sBlkInfo = scfgGetBlkInfo;
        CcNrcCalls::sVClustByHostBlk = haGetVClustByHostBlk;
        CcNrcCalls::sVClust = haGetVClust;
        CcNrcCalls::sHostID = haGetHostID;
        ccNrcAppReset();
    }
    // A routing request whose call id has the given low word.
    Boolean route(xui32 callLow)
    {
        memcpy(msg.mBody, &callLow, 4);
        return nrcAppSend(CSCF_rqTran, 3320, &msg);
    }
    IpcMsg msg;
};

xui32 inst(const Sent& s)
{
    return s.dest & 0xFF;
}

} // namespace

// An address is four bytes: kind of address, node or cluster, block, instance. Cluster 3, block 7,
// instance 255 pack to 0x2F0307FF. The fourth case gives the same address from oversized parts,
// since each is cut to its field: 0x103 to 03, 0x207 to 07, 0x1FF to FF and the choice 0x12 to 2.
// A response takes its address as it is.
TEST_F(Nrc, PackingOfTheDestination)
{
    cctest::Log log;
    xi32        r = 0;
    struct {
        Boolean (*send)(xi32*);
        char  kind;
        xui32 dest;
    } cases[] = {
        {[](xi32* r) { return ipcAppSend2VC(1, 10, 3, 7, 255, IpcAddrChoice_VirClustAct, r, nullptr, 0); }, 'C',
         0x2F0307FF},
        {[](xi32* r) { return ipcAppSend2Phy(1, 10, 1, 2, 3, r, nullptr, 0); }, 'P', 0x0F010203},
        {[](xi32* r) { return ipcAppSend2VS(1, 10, 9, 2, 3, r, nullptr, 0); }, 'S', 0x1F090203},
        {[](xi32* r) { return ipcAppSend2VC(1, 10, 0x103, 0x207, 0x1FF, (IpcAddrChoice)0x12, r, nullptr, 0); }, 'C',
         0x2F0307FF},
        {[](xi32* r) { return ipcAppResp(ipcAddrOf<IpcPhysicalID>(0x0A0B0C0D), 1, 10, r, nullptr, 0); }, 'P',
         0x0A0B0C0D},
    };
    for (auto& c : cases) {
        gSent.clear();
        EXPECT_EQ(c.send(&r), uTrue);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].kind, c.kind);
        EXPECT_EQ(gSent[0].dest, c.dest) << std::hex << gSent[0].dest;
    }
    log.clear();
    gRefuse = 1;
    EXPECT_EQ(ipcAppSend2Phy(1, 10, 1, 2, 3, &r, nullptr, 0), uFalse);
    EXPECT_EQ(log.text(), "");
}

// With four instances call id 7 goes to 7 % 4 = 3. A message of another kind takes the instance
// after the last one used, here (3 + 1) % 4 = 0, while after a reset the turn begins at 1.
TEST_F(Nrc, InstanceByCallIdThenRoundRobin)
{
    EXPECT_EQ(route(7), uTrue);
    EXPECT_EQ(nrcAppSend(0x1234, 8, &msg), uTrue);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(inst(gSent[0]), 3u);
    EXPECT_EQ(inst(gSent[1]), 0u);
    EXPECT_EQ(gSent[0].dest, 0x2F020903u) << "cluster 2, block 9, active side";
    EXPECT_EQ(gSent[0].len, 3320);

    // Three instances, only other messages: 1, 2, 0, 1.
    ccNrcAppReset();
    gW.maxInst = 3;
    gSent.clear();
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(nrcAppSend(0x1234, 8, &msg), uTrue);
    std::vector<xui32> got;
    for (auto& s : gSent)
        got.push_back(inst(s));
    EXPECT_EQ(got, (std::vector<xui32>{1, 2, 0, 1}));
}

// The instance is the call id's low word modulo the count, for every count
// a block record can hold and call ids up to the top of the word.
// The debug lines are written on a path of their own: with them on, the
// same message still goes out, once, to the same place.
TEST_F(Nrc, DebugLinesAndTheSameSend)
{
    std::vector<Sent> quiet;
    // The quiet pass must come first, as its sends are the reference for the debug pass. The reset
    // gives both passes the same starting state.
    for (bool debug : {false, true}) {
        ccNrcAppReset();
        gSent.clear();
        ULogCapture log("ccnrc", debug ? ULogCapture::kAllLevels : LOG_MAJ, MOD_APP);
        xi32 r = 0;
        EXPECT_EQ(ipcAppSend2VC(1, 10, 3, 7, 5, IpcAddrChoice_VirClustAct, &r, nullptr, 0), uTrue);
        EXPECT_EQ(route(7), uTrue);
        // Refuses the first try for call id 6, which adds a retry to instance 255: four sends in
        // all, the last of them behind the instId = 255 line.
        gRefuse = 1;
        EXPECT_EQ(route(6), uTrue);
        ASSERT_EQ(gSent.size(), 4u);
        std::string text = log.text();
        if (!debug) {
            quiet = gSent;
            EXPECT_EQ(text, "");
            continue;
        }
        for (size_t i = 0; i < gSent.size(); i++) {
            EXPECT_EQ(gSent[i].dest, quiet[i].dest) << i;
            EXPECT_EQ(gSent[i].msgId, quiet[i].msgId) << i;
            EXPECT_EQ(gSent[i].len, quiet[i].len) << i;
        }
        EXPECT_NE(text.find("ipcSend2VC: VC(0x   3) blk(0x   7) inst(0x5) msg(0x00000001)"), std::string::npos) << text;
        EXPECT_NE(text.find("ipcSend2VC: vc = 2 blk = 9 instId = 3"), std::string::npos) << text;
        EXPECT_NE(text.find("ipcSend2VC: vc = 2 blk = 9 instId = 255"), std::string::npos) << text;
    }
}

// Ids above 0x7FFFFFFF show that the word is taken as unsigned: 0xFFFFFFFF % 10 is 5, where a
// signed reading would give -1. The counts stop at 127 because a larger byte would be read as
// negative.
TEST_F(Nrc, InstanceIsTheCallIdModuloTheCount)
{
    const xui32 ids[] = {0, 1, 7, 126, 127, 128, 255, 256, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x9E3779B9};
    for (xi32 count : {1, 2, 3, 4, 7, 10, 64, 100, 127}) {
        ccNrcAppReset();
        gW.maxInst = count;
        gSent.clear();
        for (xui32 id : ids)
            EXPECT_EQ(route(id), uTrue);
        ASSERT_EQ(gSent.size(), std::size(ids));
        for (size_t i = 0; i < std::size(ids); i++)
            EXPECT_EQ(inst(gSent[i]), ids[i] % (xui32)count) << "count " << count << " id " << ids[i];
    }
}

TEST_F(Nrc, RetryAndFailure)
{
    cctest::Log log;
    // Call id 7 picks instance 3, which is refused, and the second try goes to 255 and is
    // accepted, so the caller sees success. With gRefuse at 2 further down the retry fails too,
    // and that gives uFalse and the log line.
    gRefuseInst = 3;
    EXPECT_EQ(route(7), uTrue);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(inst(gSent[1]), 255u);
    gSent.clear();
    gRefuse = 2;
    EXPECT_EQ(route(7), uFalse);
    EXPECT_TRUE(log.has("<nrcAppSend> Fail vc(2) blk(9) msgID(1950e2e)")) << log.text();
}

TEST_F(Nrc, LookupsAreMadeOnce)
{
    EXPECT_EQ(route(1), uTrue);
    int after = gW.calls;
    EXPECT_GT(after, 0);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(route(i), uTrue);
    EXPECT_EQ(gW.calls, after);

    // The last cluster that has this host wins.
    ccNrcAppReset();
    // Server 5 is on host 3 and server 6 on host 1, so cluster 2 is not here while 4 and 7 are;
    // the later one, 7, is taken.
    gW.clusters = {cluster(2, {5}), cluster(4, {6}), cluster(7, {6, 5})};
    gSent.clear();
    EXPECT_EQ(route(0), uTrue);
    EXPECT_EQ((gSent[0].dest >> 16) & 0xFF, 7u);
}

TEST_F(Nrc, ClusterNotFoundOrHaFailed)
{
    cctest::Log log;
    // No cluster here: every call asks again and sends to cluster 0.
    gW.servers = {{5, 3}, {6, 3}};
    EXPECT_EQ(route(1), uTrue);
    int first = gW.calls;
    EXPECT_EQ(route(1), uTrue);
    EXPECT_GT(gW.calls, first);
    EXPECT_EQ((gSent[1].dest >> 16) & 0xFF, 0u);

    // HA failure: 254, never asked again.
    ccNrcAppReset();
    gW.haFails = true;
    gSent.clear();
    EXPECT_EQ(route(1), uTrue);
    EXPECT_TRUE(log.has("<nrcAppSend> haGetVClustByBlkName fail blk(NRCM)")) << log.text();
    int after = gW.calls;
    // HA answers again from here on, yet the number of calls and the cluster byte 254 stay: a
    // failure is kept like a result until a reset.
    gW.haFails = false;
    EXPECT_EQ(route(1), uTrue);
    EXPECT_EQ(gW.calls, after);
    EXPECT_EQ((gSent[1].dest >> 16) & 0xFF, 254u);
}

// No instances, or a count read as negative: never divided by, instance 0,
// then the retry with 255.
TEST_F(Nrc, NoInstanceCount)
{
    for (xi32 count : {0, -3}) {
        ccNrcAppReset();
        gW.maxInst = count;
        gSent.clear();
        gRefuse = 1;
        EXPECT_EQ(route(7), uTrue) << count;
        ASSERT_EQ(gSent.size(), 2u);
        EXPECT_EQ(inst(gSent[0]), 0u);
        EXPECT_EQ(inst(gSent[1]), 255u);
        gSent.clear();
        // A message that would take its turn also falls back to 0, so the round robin does not
        // divide by such a count either.
        EXPECT_EQ(nrcAppSend(0x1234, 8, &msg), uTrue);
        EXPECT_EQ(inst(gSent[0]), 0u);
    }
}
