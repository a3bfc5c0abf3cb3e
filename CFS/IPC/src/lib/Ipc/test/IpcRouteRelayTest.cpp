// The relay's fan-out (physical, virtual server, virtual cluster) and the
// destination counts, on a table-driven configuration.
#include <gtest/gtest.h>

#include "IpcRouteTestUtil.h"

using namespace iprt;

namespace {

constexpr xui8 P = IpcAddrChoice_Physical;
constexpr xui8 VS = IpcAddrChoice_VirServer;

class RelayTest : public ::testing::Test {
protected:
    // The capture lives as long as one test, so a log check at the end of a test also sees the
    // lines written by earlier calls in it, such as those made inside a table loop.
    ipctest::LogCapture log;
};

// A relay on host 1 with relay links to hosts 2 and 3 and four instances
// of the application block.
struct Relay : Bare {
    IpcConn* r2;
    IpcConn* r3;
    IpcConn* inst[4];
    IpcConn* list[IPC_CONN_LIST_MAX];
    xui16    num = 0;

    // For a relay entity the slot of a relay link is the peer's host number, so r2 goes to slot 2
    // and r3 to slot 3. Leaving r2 in INIT lets the tables below show that a remote relay is
    // listed without being CONNECTED, while an application instance that is not connected is left
    // out.
    Relay() : Bare(IpcEntityChoice_IPCRDM, 1, 2)
    {
        r2 = relay(2, 2, 0, IpcConnState_INIT); // appended whatever its state
        r3 = relay(3, 3, 0);
        // The helper files each instance at block × 256 + instance, so the four links take slots
        // 26 × 256 = 6656 to 6659 of the application table, and inst[i] is the link of instance i.
        for (xui8 i = 0; i < 4; i++)
            inst[i] = app(kApp, i);
        cfg.instMax[kApp] = 4;
        cfg.hostsOfBlk[kApp] = {1, 2, 3};
        cfg.blksOfHost[1] = {kApp};
    }
    // Runs one fan-out and returns the links in the order the relay listed them; the order is part
    // of what the tests compare. The result of the call goes to ok only when the caller asks for
    // it. The cap must not exceed IPC_CONN_LIST_MAX, the size of the member array.
    std::vector<IpcConn*> route(xui32 dest, IpcConnWith from, Boolean* ok = nullptr, xui16 cap = IPC_CONN_LIST_MAX)
    {
        IpcMsgHead h = head(dest);
        // The relay appends after the entries counted by num, so without this reset a second call
        // on the same fixture would return the links of the first one as well.
        num = 0;
        Boolean r = e->mCtrlGetConn4Msg(&h, list, &num, from, cap);
        if (ok != nullptr)
            *ok = r;
        EXPECT_EQ(h.mDestID.value, dest); // the relay never rewrites the header
        return std::vector<IpcConn*>(list, list + num);
    }
};

TEST_F(RelayTest, PhysicalFanOut)
{
    Relay r;
    using V = std::vector<IpcConn*>;
    // Each row gives a destination, the kind of peer the message came from and the exact list
    // expected. The same destination appears with different senders because the sender decides:
    // host 254 from an application gives inst[0], r2 and r3, from a relay only inst[0].
    struct Case {
        const char* name;
        xui32       dest;
        IpcConnWith from;
        V           want;
    } cases[] = {
        {"own host from a relay: local", ipcAddrValue(P, 15, 1, kApp, 2), IpcConnWith_IPCRDM, {r.inst[2]}},
        {"253 is the own host", ipcAddrValue(P, 15, 253, kApp, 1), IpcConnWith_App, {r.inst[1]}},
        {"other host from a relay: refused", ipcAddrValue(P, 15, 2, kApp, 0), IpcConnWith_IPCRDM, {}},
        {"other host from an application", ipcAddrValue(P, 15, 2, kApp, 0), IpcConnWith_App, {r.r2}},
        {"all hosts: local first, then each remote relay", ipcAddrValue(P, 15, 254, kApp, 0), IpcConnWith_App,
         {r.inst[0], r.r2, r.r3}},
        {"all hosts from a relay: local only", ipcAddrValue(P, 15, 254, kApp, 0), IpcConnWith_IPCRDM, {r.inst[0]}},
        {"host 255 from an application", ipcAddrValue(P, 15, 255, kApp, 0), IpcConnWith_App, {}},
        {"host 255 from a relay", ipcAddrValue(P, 15, 255, kApp, 0), IpcConnWith_IPCRDM, {}},
        {"host 255 with block 254", ipcAddrValue(P, 15, 255, 254, 0), IpcConnWith_App, {}},
        {"every instance in order", ipcAddrValue(P, 15, 1, kApp, 254), IpcConnWith_App,
         {r.inst[0], r.inst[1], r.inst[2], r.inst[3]}},
        {"every local block, every instance", ipcAddrValue(P, 15, 1, 254, 254), IpcConnWith_App,
         {r.inst[0], r.inst[1], r.inst[2], r.inst[3]}},
        {"every local block, instance 255", ipcAddrValue(P, 15, 1, 254, 255), IpcConnWith_App, {}},
        {"choice 5", ipcAddrValue(5, 15, 1, kApp, 0), IpcConnWith_App, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boolean ok = uFalse;
        EXPECT_EQ(r.route(c.dest, c.from, &ok), c.want);
        // In this table success and a non-empty list go together: a destination that yields no
        // link must also return uFalse, so no row needs a result column of its own.
        EXPECT_EQ(ok, c.want.empty() ? uFalse : uTrue);
    }
    // These texts come from different rows of the table, so removing a row such as the one with
    // choice 5 also removes the log line that a check here waits for.
    EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetPConn4Msg> invalid routed msg [") && log.has("] from(IPCRDM)"));
    EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetPConn4Msg> : not supported address["));
    EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetLBallConn4Msg> : not supported address["));
    EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice (Invalid addr_choice(5))"));

    // A named instance that is not connected is not delivered to.
    r.inst[3]->mSetState(IpcConnState_AUTH_ING);
    EXPECT_TRUE(r.route(ipcAddrValue(P, 15, 1, kApp, 3), IpcConnWith_App).empty());
    EXPECT_TRUE(log.has("<IpcEntity::mFindAppConnInstSpec4Rdm> conn with app state is not CONNECTED ["));
}

// The other relay of the own host is filed with the applications: a message
// to every local block, or one that came in from a relay, never goes back
// to a relay, so two local relays cannot pass it between them for ever.
TEST_F(RelayTest, OwnHostFanOutNeverReachesARelay)
{
    Relay r;
    // Built with rec() and filed by hand because app() would mark the link as IpcConnWith_App.
    // This test needs a link of kind IpcConnWith_IPCRDM inside the application table, at 7 × 256 +
    // 1 = 1793, the slot where a lookup by block and instance expects it.
    IpcConn* peer = r.rec(phId(1, kRdm, 1), IpcConnWith_IPCRDM, IpcConnState_CONNECTED);
    ASSERT_NE(r.e->mAppConnArray->mISet(&peer, (xui32)kRdm * 256 + 1), nullptr);
    // The relay block is listed among the blocks of the own host, so expanding block 254 really
    // does come across the peer and has to pass it over. The block kSm has neither a link nor an
    // instance count and adds nothing to any result.
    r.cfg.blksOfHost[1] = {kSm, kRdm, kApp};
    r.cfg.instMax[kRdm] = 2;
    using V = std::vector<IpcConn*>;
    // All rows ask for instance 1, which both the peer and inst[1] have. A fan-out that let relays
    // through would therefore return the peer beside inst[1] and fail the comparison. Only an
    // application that names the relay block gets the peer.
    struct Case {
        const char* name;
        xui32       dest;
        IpcConnWith from;
        V           want;
    } cases[] = {
        {"every local block from an application", ipcAddrValue(P, 15, 1, 254, 1), IpcConnWith_App, {r.inst[1]}},
        {"every local block from the other relay", ipcAddrValue(P, 15, 1, 254, 1), IpcConnWith_IPCRDM, {r.inst[1]}},
        {"every host and block from the other relay", ipcAddrValue(P, 15, 254, 254, 1), IpcConnWith_IPCRDM,
         {r.inst[1]}},
        {"the other relay by name from a relay", ipcAddrValue(P, 15, 1, kRdm, 1), IpcConnWith_IPCRDM, {}},
        {"the other relay by name from the manager", ipcAddrValue(P, 15, 1, kRdm, 1), IpcConnWith_IPCSM, {}},
        {"the other relay by name from an application", ipcAddrValue(P, 15, 1, kRdm, 1), IpcConnWith_App, {peer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.route(c.dest, c.from), c.want);
    }
}

TEST_F(RelayTest, InstanceSpreadSkipsUnconnected)
{
    Relay r;
    std::map<IpcConn*, int> hits;
    // Instance 255 leaves the choice to the relay. With 10000 messages over four connected
    // instances each should get about 2500. For an even random choice the standard deviation is
    // the root of 10000 × 0.25 × 0.75, about 43, so the tolerance of 300 is close to seven of them
    // and chance failures are very unlikely.
    for (int i = 0; i < 10000; i++) {
        auto v = r.route(ipcAddrValue(P, 15, 1, kApp, 255), IpcConnWith_App);
        // This must stop the test on failure, because the next line reads v[0] without a further
        // check.
        ASSERT_EQ(v.size(), 1u);
        hits[v[0]]++;
    }
    for (IpcConn* c : r.inst)
        EXPECT_NEAR(hits[c], 2500, 300);

    // With instance 2 closed, a choice that falls on it moves on to instance 3. Of 3000 messages,
    // instances 0 and 1 should get about 750 each and instance 3 about 1500, which is why the last
    // check compares 3 with 0.
    r.inst[2]->mSetState(IpcConnState_CLOSE);
    hits.clear();
    for (int i = 0; i < 3000; i++)
        hits[r.route(ipcAddrValue(P, 15, 1, kApp, 255), IpcConnWith_App).at(0)]++;
    // Uses count() and not the index operator, which would insert a zero entry for the link and so
    // hide the difference between never chosen and looked up.
    EXPECT_EQ(hits.count(r.inst[2]), 0u);
    // The instance after the passed-over one takes its share.
    EXPECT_GT(hits[r.inst[3]], hits[r.inst[0]]);
}

TEST_F(RelayTest, ListCapacityAndExistingEntries)
{
    // The capacity argument is the size of the whole list, not the room left in it: with one entry
    // present and a capacity of 3, instances 0 and 1 are added and 2 and 3 are dropped. The call
    // still succeeds, and the full list is logged once although two links were left out.
    Relay r;
    IpcMsgHead h = head(ipcAddrValue(P, 15, 1, kApp, 254));
    IpcConn*   list[3] = {r.r3, nullptr, nullptr};
    xui16      num = 1;
    // Two of four instances fit after the entry already there.
    EXPECT_TRUE(r.e->mCtrlGetConn4Msg(&h, list, &num, IpcConnWith_App, 3));
    EXPECT_EQ(num, 3);
    EXPECT_EQ(list[0], r.r3);
    EXPECT_EQ(list[1], r.inst[0]);
    EXPECT_EQ(list[2], r.inst[1]);
    EXPECT_EQ(log.count("connection list full(3)"), 1);
}

TEST_F(RelayTest, VirtualServers)
{
    Relay r;
    // Servers 21 and 22 live on the own host, 20 and 23 on host 2 and 24 on host 3. For server 254
    // this gives inst[0] twice, once per local server, but r2 only once although two servers lie
    // behind it, since the relay of host 2 does its own fan-out.
    r.cfg.vsHost = {{20, 2}, {21, 1}, {22, 1}, {23, 2}, {24, 3}};
    r.cfg.vsOfBlk[kApp] = {20, 21, 22, 23, 24};
    using V = std::vector<IpcConn*>;
    struct Case {
        const char* name;
        xui32       dest;
        IpcConnWith from;
        V           want;
        // The expected result is written out per row here, next to the list it belongs to.
        bool        ok;
    } cases[] = {
        {"server 255", ipcAddrValue(VS, 15, 255, kApp, 0), IpcConnWith_App, {}, false},
        {"remote server from an application", ipcAddrValue(VS, 15, 20, kApp, 0), IpcConnWith_App, {r.r2}, true},
        {"remote server from a relay", ipcAddrValue(VS, 15, 20, kApp, 0), IpcConnWith_IPCRDM, {}, false},
        {"local server", ipcAddrValue(VS, 15, 21, kApp, 1), IpcConnWith_IPCRDM, {r.inst[1]}, true},
        // Two local servers give the local link twice; each remote host once.
        {"server 254", ipcAddrValue(VS, 15, 254, kApp, 0), IpcConnWith_App, {r.inst[0], r.inst[0], r.r2, r.r3}, true},
        {"server 254 from a relay", ipcAddrValue(VS, 15, 254, kApp, 0), IpcConnWith_IPCRDM, {r.inst[0], r.inst[0]},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boolean ok = uFalse;
        EXPECT_EQ(r.route(c.dest, c.from, &ok), c.want);
        EXPECT_EQ(ok, c.ok ? uTrue : uFalse);
    }
    EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetVSConn4Msg> : not supported address["));
}

TEST_F(RelayTest, VirtualClusters)
{
    Relay r;
    // Servers of the block: 30 active and 31 standby here, 32 on host 2 and
    // 33 on host 3 in any state.
    r.cfg.vsHost = {{30, 1}, {31, 1}, {32, 2}, {33, 3}, {34, 2}};
    r.cfg.vsOfBlk[kApp] = {30, 31, 32, 33};
    // Only the two local servers have a known side. Servers 32 and 33 are in neither set, yet the
    // active side of cluster 254 still includes r2 and r3: the side is applied to local servers,
    // while remote hosts are listed regardless of it.
    r.cfg.isAct = {30};
    r.cfg.isSBy = {31};
    // Cluster 50 lies wholly on host 2: server 32 is its active side and 34 its standby side.
    // Server 34 is missing from the block's server list, so it can be reached only through the
    // cluster's own table. A named cluster is resolved server by server, and so r2 appears twice.
    r.cfg.actVs[50] = {32};
    r.cfg.sbyVs[50] = {34};
    // Cluster 51 has both its servers on the own host, so asking for both sides with instance 1
    // gives inst[1] once for each.
    r.cfg.actVs[51] = {30};
    r.cfg.sbyVs[51] = {31};
    using V = std::vector<IpcConn*>;
    struct Case {
        const char* name;
        xui32       dest;
        IpcConnWith from;
        V           want;
    } cases[] = {
        {"cluster 255", ipcAddrValue(IpcAddrChoice_VirClustAll, 15, 255, kApp, 0), IpcConnWith_App, {}},
        {"active side of cluster 254", ipcAddrValue(IpcAddrChoice_VirClustAct, 15, 254, kApp, 0), IpcConnWith_App,
         {r.inst[0], r.r2, r.r3}},
        {"both sides of cluster 254", ipcAddrValue(IpcAddrChoice_VirClustAll, 15, 254, kApp, 0), IpcConnWith_App,
         {r.inst[0], r.inst[0], r.r2, r.r3}},
        {"standby side from a relay", ipcAddrValue(IpcAddrChoice_VirClustSBy, 15, 254, kApp, 2), IpcConnWith_IPCRDM,
         {r.inst[2]}},
        // Both servers on host 2: that relay twice.
        {"both sides of a remote cluster", ipcAddrValue(IpcAddrChoice_VirClustAll, 15, 50, kApp, 0), IpcConnWith_App,
         {r.r2, r.r2}},
        {"both sides of a local cluster", ipcAddrValue(IpcAddrChoice_VirClustAll, 15, 51, kApp, 1), IpcConnWith_App,
         {r.inst[1], r.inst[1]}},
        {"remote cluster from a relay", ipcAddrValue(IpcAddrChoice_VirClustAct, 15, 50, kApp, 0), IpcConnWith_IPCRDM, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.route(c.dest, c.from), c.want);
    }
    EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetVCConn4Msg> : not supported address["));
}

// --- Destination counts ----------------------------------------------------------

TEST_F(RelayTest, DestinationCounts)
{
    Bare a(IpcEntityChoice_App, 1, 2);
    a.cfg.hosts = {1, 2};
    a.cfg.blksOfHost[1] = {kApp, kRdm};
    a.cfg.blksOfHost[2] = {kApp};
    // Three instances of kApp and two of kRdm. The row "everything" then counts 3 + 2 on host 1
    // and 3 on host 2, which makes 8. Instance numbers run from 0, so instance 3 of kApp is
    // already past the end and counts as 0 without being an error.
    a.cfg.instMax = {{kApp, 3}, {kRdm, 2}};
    // Server 254 counts all three servers, 3 × 3 = 9. Both sides of cluster 254 count only servers
    // 50 and 51, 2 × 3 = 6, because 52 is neither active nor standby.
    a.cfg.allVs = {50, 51, 52};
    a.cfg.blksOfVs = {{50, {kApp}}, {51, {kApp}}, {52, {kApp}}};
    a.cfg.isAct = {50};
    a.cfg.isSBy = {51};
    a.cfg.actVs[60] = {50};
    struct Case {
        const char* name;
        xui32       dest;
        bool        ok;
        xui32       n;
    } cases[] = {
        {"everything", ipcAddrValue(P, 15, 254, 254, 254), true, 3 + 2 + 3},
        {"own host, all instances", ipcAddrValue(P, 15, 1, kApp, 254), true, 3},
        {"253, instance 0", ipcAddrValue(P, 15, 253, kApp, 0), true, 1},
        {"instance 255", ipcAddrValue(P, 15, 1, kApp, 255), true, 0},
        {"instance past the count", ipcAddrValue(P, 15, 1, kApp, 3), true, 0},
        {"block not on the host", ipcAddrValue(P, 15, 2, kRdm, 0), true, 0},
        {"block on two hosts", ipcAddrValue(P, 15, 254, kApp, 0), true, 2},
        {"host 255", ipcAddrValue(P, 15, 255, kApp, 0), false, 0},
        {"server 254", ipcAddrValue(VS, 15, 254, kApp, 254), true, 9},
        {"server 255", ipcAddrValue(VS, 15, 255, kApp, 254), false, 0},
        {"both sides of cluster 254", ipcAddrValue(IpcAddrChoice_VirClustAll, 15, 254, kApp, 254), true, 6},
        {"active side of a cluster", ipcAddrValue(IpcAddrChoice_VirClustAct, 15, 60, kApp, 0), true, 1},
        {"cluster 255", ipcAddrValue(IpcAddrChoice_VirClustSBy, 15, 255, kApp, 0), false, 0},
        {"choice 6", ipcAddrValue(6, 15, 1, kApp, 0), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 77, so a call that reports success without writing the count is caught.
        // For rows that expect a failure the count is not looked at.
        xui32 n = 77;
        EXPECT_EQ(ipcUtilGetDestBlkNum(a.e, ipcAddrOf<IpcAddrID>(c.dest), &n), c.ok ? uTrue : uFalse);
        if (c.ok) {
            EXPECT_EQ(n, c.n);
        }
    }

    // An unreadable instance count of any block of the host fails the count.
    a.cfg.blksOfHost[1] = {kApp, 0x40};
    xui32 n = 0;
    // Block 0x40 has no entry in instMax, so the configuration answers uFalse for it. The count
    // fails even though the address names only kApp, whose own count of 3 is readable.
    EXPECT_FALSE(ipcUtilGetDestBlkNum(a.e, ipcAddrOf<IpcAddrID>(ipcAddrValue(P, 15, 1, kApp, 0)), &n));
    EXPECT_TRUE(log.has("mGetDestBlkNumByHostID : GetInstMaxOfBlk fail"));
    EXPECT_TRUE(log.has("mGetDestBlkNumByPhy : IPC_HOST_NOT_SPECIFIED not supported"));
}

} // namespace
