// The application's relay choice and header completion, and the lookup of
// the connection of one process, on a table-driven configuration.
#include <gtest/gtest.h>

#include "IpcRouteTestUtil.h"

using namespace iprt;

namespace {

constexpr xui8 P = IpcAddrChoice_Physical;

class RouteTest : public ::testing::Test {
protected:
    ipctest::LogCapture log;
};

// App4 gives the relay in slot i the instance number i, so the peer's instance tells which channel
// was chosen. A null connection becomes -1, which lets one integer comparison cover both outcomes.
xi32 chOf(IpcConn* c) { return c == nullptr ? -1 : (xi32)c->mPhID.mGetInstID(); }

// An application on host 1 with four relay channels.
struct App4 : Bare {
    IpcConn* ch[4];
    App4() : Bare(IpcEntityChoice_App, 1, 4)
    {
        // All four relays are on the own host, one per channel. The instance count of 3 set below
        // is what makes the instance rotation wrap after instance 2.
        for (xui32 i = 0; i < 4; i++)
            ch[i] = relay(i, 1, (xui8)i);
        cfg.instMax[kApp] = 3;
    }
};

// One search on a new fixture, whose channel cursor stands at 0. Channel 15 leaves the choice open
// and begins at the cursor plus one, hence 1. A given channel at or above the number of relays
// begins at 0: channel 14 with four relays gives 0, not 14 modulo 4 = 2.
struct ChanCase {
    const char* name;
    xui8        rdm;            // channel in the address
    int         notConnected;   // channel whose relay link is down, or -1
    int         downCh;         // channel through which nothing is reachable, or -1
    xi32        want;           // channel expected, -1 none
    // Expected value of mRdmCurrentIdx after the search. It equals the chosen channel in every
    // row, also where the search had to go on to the next one, as from 3 round to 0.
    xui32       cursorAfter;
};

TEST_F(RouteTest, RelayChannelChoice)
{
    const ChanCase cases[] = {
        {"channel 15 from the cursor", 15, -1, -1, 1, 1},
        {"given channel first", 2, -1, -1, 2, 2},
        {"given channel beyond the relays folds back", 14, -1, -1, 0, 0},
        {"first filled slot not connected: next channel", 1, 1, -1, 2, 2},
        // The cursor follows every slot found, reachable or not.
        {"unreachable through a channel: next channel", 3, -1, 3, 0, 0},
    };
    for (const ChanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, because a search moves the cursor and the rows also change
        // link states and reachability.
        App4 a;
        if (c.notConnected >= 0)
            a.ch[c.notConnected]->mSetState(IpcConnState_INIT);
        if (c.downCh >= 0)
            a.reach.downCh.insert((xui32)c.downCh);
        IpcMsgHead h = head(ipcAddrValue(P, c.rdm, 1, kApp, 0));
        EXPECT_EQ(chOf(IpcConn::sGetConnByMsgHead(a.e, &h)), c.want);
        EXPECT_EQ(a.e->mRdmCurrentIdx, c.cursorAfter);
    }
}

TEST_F(RouteTest, ChannelRotationAndExhaustion)
{
    App4 a;
    // Two copies are taken before the first search, since a search may write into the header it is
    // given.
    IpcMsgHead h1 = head(ipcAddrValue(P, 15, 1, kApp, 0)), h2 = h1;
    EXPECT_EQ(chOf(IpcConn::sGetConnByMsgHead(a.e, &h1)), 1);
    EXPECT_EQ(chOf(IpcConn::sGetConnByMsgHead(a.e, &h2)), 2);

    // Nothing reachable: every channel is asked once, then the search ends.
    for (xui32 i = 0; i < 4; i++)
        a.reach.downCh.insert(i);
    // The two searches above have already been counted, so the counter starts again here. Four
    // questions for four channels show that the search goes round exactly once from the cursor and
    // does not ask any channel twice.
    a.reach.asked = 0;
    IpcMsgHead h3 = head(ipcAddrValue(P, 15, 1, kApp, 0));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(a.e, &h3), nullptr);
    EXPECT_EQ(a.reach.asked, 4);
    EXPECT_TRUE(log.has("CANNOT GO NEXT NODE"));

    // Constructing this second fixture points the routing configuration and the reachability hook
    // at its own tables, so the ones of the first fixture no longer answer from here on. It has no
    // relay channel at all, which must end in the same refusal.
    Bare none(IpcEntityChoice_App, 1, 0);
    log.clear();
    IpcMsgHead h4 = head(ipcAddrValue(P, 15, 1, kApp, 0));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(none.e, &h4), nullptr);
    EXPECT_TRUE(log.has("<IpcConn::sGetPConnByPhAddr> CANNOT GO NEXT NODE. phid("));
}

TEST_F(RouteTest, PassedCheckWithoutAcceptableConnectionStops)
{
    // A relay whose channel slots lead only to relays of its own host.
    Bare r(IpcEntityChoice_IPCRDM, 1, 2);
    // Both channel slots lead to relays on host 1, the relay's own host, while the message is for
    // host 2.
    r.relay(0, 1, 0);
    r.relay(1, 1, 1);
    IpcMsgHead h = head(ipcAddrValue(P, 0, 2, kApp, 0));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(r.e, &h), nullptr);
    // The reachability question is answered with yes for channel 0, and the link is then refused
    // because it leads to a local relay. One question only: once the check has passed, a refused
    // link ends the search and channel 1 is not tried.
    EXPECT_EQ(r.reach.asked, 1);
    EXPECT_TRUE(log.has("<ipcGetConn4RDMByChID> for IPCRDM, invalid chosen conn for local RDM"));
}

TEST_F(RouteTest, RefusedAddresses)
{
    struct Bad {
        xui32       dest;
        const char* line;
    } cases[] = {
        {ipcAddrValue(5, 15, 1, kApp, 0), "<IpcConn::sGetConnByMsgHead> Invalid addr choice(Invalid addr_choice(5)) for head["},
        {ipcAddrValue(9, 15, 1, kApp, 0), "<IpcConn::sGetConnByMsgHead> Invalid addr choice("},
        {ipcAddrValue(P, 15, 255, 254, 0), "<IpcConn::sGetPConnByMsgHead> : invalid address["},
        {ipcAddrValue(IpcAddrChoice_VirServer, 15, 255, 254, 0), "<IpcConn::sGetVSConnByMsgHead> : invalid address["},
        {ipcAddrValue(IpcAddrChoice_VirClustAll, 15, 255, 254, 0), "<IpcConn::sGetVCConnByMsgHead> : invalid address["},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.line);
        App4       a;
        IpcMsgHead h = head(b.dest);
        // Cleared after the fixture is built and just before the search, so that the line found
        // must come from this row. For choice 9 only the start of the line is compared.
        log.clear();
        EXPECT_EQ(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
        EXPECT_TRUE(log.has(b.line));
        EXPECT_EQ(h.mDestID.value, b.dest);
    }
    // The null entity and null header are refused together, before either is read.
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(nullptr, nullptr), nullptr);
}

TEST_F(RouteTest, HostCompletionAndCursor)
{
    App4 a;
    // Host positions count from the cursor plus one: 0 + 1 = 1 is host 2, which is down, then the
    // search wraps to position 0, host 1. The cursor ends at 0, the position that was taken.
    a.cfg.hostsOfBlk[kApp] = {1, 2};
    a.reach.downHost.insert(2);
    // The cursor starts at position 1 (host 2), which cannot be reached.
    IpcMsgHead h = head(ipcAddrValue(P, 15, 255, kApp, 255));
    ASSERT_NE(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
    EXPECT_EQ(h.mDestID.mGetHostID(), 1);
    EXPECT_EQ(h.mDestID.mGetInstID(), 1); // instance from mInstCurrentIdx + 1
    EXPECT_EQ(a.e->mHostCurrentIdx, 0u);

    // A failing search still moves the host cursor.
    a.reach.downHost.insert(1);
    // Both hosts are down now. The cursor still goes from 0 to 1, so a later search begins
    // elsewhere, but the header keeps host 255 because nothing was chosen. The instance cursor
    // behaves differently and stays put on failure.
    IpcMsgHead f = head(ipcAddrValue(P, 15, 255, kApp, 0));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(a.e, &f), nullptr);
    EXPECT_EQ(a.e->mHostCurrentIdx, 1u);
    EXPECT_EQ(f.mDestID.mGetHostID(), 255);
    EXPECT_TRUE(log.has("<IpcConn::sGetPConnByMsgHead> : get RDM conn fail. addr["));
}

TEST_F(RouteTest, AllHostsAndAllBlocksStayInTheHeader)
{
    struct Keep {
        xui32 dest;
    } cases[] = {
        {ipcAddrValue(P, 15, 254, kApp, 255)}, // host 254: instance stays open
        {ipcAddrValue(P, 15, 1, 254, 0)},      // block 254: the relays of host 1
        {ipcAddrValue(P, 15, 253, kApp, 0)},   // own host keeps 253
    };
    for (const Keep& k : cases) {
        App4 a;
        a.cfg.hostsOfBlk[kApp] = {1};
        IpcMsgHead h = head(k.dest);
        EXPECT_NE(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
        // The whole address word is compared, so this also shows that the open channel 15 is not
        // replaced by the channel actually used.
        EXPECT_EQ(h.mDestID.value, k.dest);
    }
}

TEST_F(RouteTest, InstanceRotation)
{
    App4 a;
    xui8 got[4];
    for (int i = 0; i < 4; i++) {
        // A new header for each round: a successful search replaces instance 255 by the chosen
        // one, and a reused header would then name a fixed instance and stop the rotation. From
        // cursor 0 with three instances the sequence is 1, 2, 0, 1.
        IpcMsgHead h = head(ipcAddrValue(P, 15, 1, kApp, 255));
        ASSERT_NE(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
        got[i] = h.mDestID.mGetInstID();
    }
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], 2);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got[3], 1);

    // No instance reachable: nothing, the cursor stays.
    a.reach.downHost.insert(1);
    xui32      before = a.e->mInstCurrentIdx;
    IpcMsgHead h = head(ipcAddrValue(P, 15, 1, kApp, 255));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
    EXPECT_EQ(a.e->mInstCurrentIdx, before);
    EXPECT_EQ(h.mDestID.mGetInstID(), 255);
}

TEST_F(RouteTest, VirtualServerSearchSkipsUnknownHost)
{
    App4 a;
    // The cursor starts at 0, so position 1 comes first: server 11 has no host and is logged and
    // skipped. Position 2 is server 12 on host 1, which is reachable and ends the search before
    // server 10 on the unreachable host 2 comes up.
    a.cfg.vsOfBlk[kApp] = {10, 11, 12};
    a.cfg.vsHost = {{10, 2}, {12, 1}};
    a.reach.downHost.insert(2);
    IpcMsgHead h = head(ipcAddrValue(IpcAddrChoice_VirServer, 15, 255, kApp, 0));
    ASSERT_NE(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
    EXPECT_EQ(h.mDestID.mGetVirServerID(), 12);
    // The header now names the chosen server but keeps its address choice; it is not turned into a
    // physical address.
    EXPECT_EQ(h.mDestID.mGetChoice(), IpcAddrChoice_VirServer);
    EXPECT_EQ(a.e->mVServerCurrentIdx, 2u);
    EXPECT_TRUE(log.has("<IpcConn::sGetVSConnByMsgHead> get hostID by vserverID[11] fail"));

    // A server id goes to its host; an unknown one is refused.
    IpcMsgHead s = head(ipcAddrValue(IpcAddrChoice_VirServer, 15, 12, kApp, 255));
    ASSERT_NE(IpcConn::sGetConnByMsgHead(a.e, &s), nullptr);
    EXPECT_NE(s.mDestID.mGetInstID(), 255);
    IpcMsgHead u = head(ipcAddrValue(IpcAddrChoice_VirServer, 15, 11, kApp, 0));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(a.e, &u), nullptr);
}

TEST_F(RouteTest, ServerListAtTheSourceMaximum)
{
    App4 a;
    // The configuration writes this many ids into the caller's array without any bound, so the
    // search needs room for IPC_CFG_MAX_VSERVER of them. As vsHost is empty, each server is passed
    // over and the search has to end with nothing.
    a.cfg.bigServerList = IPC_CFG_MAX_VSERVER;
    IpcMsgHead h = head(ipcAddrValue(IpcAddrChoice_VirServer, 15, 255, kApp, 0));
    EXPECT_EQ(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr); // no server has a host
}

TEST_F(RouteTest, ClusterSides)
{
    struct VcCase {
        const char* name;
        xui8        choice;
        bool        actUp, sbyUp;
        // Used as a flag: -1 means that a link must be found, 0 that none may be.
        xi32        wantHostDown; // -1: expect a route
    } cases[] = {
        {"active side", IpcAddrChoice_VirClustAct, true, false, -1},
        {"standby side", IpcAddrChoice_VirClustSBy, false, true, -1},
        {"both, standby decides", IpcAddrChoice_VirClustAll, true, true, -1},
        {"both, standby unreachable: active stands", IpcAddrChoice_VirClustAll, true, false, -1},
        {"both unreachable", IpcAddrChoice_VirClustAll, false, false, 0},
    };
    for (const VcCase& c : cases) {
        SCOPED_TRACE(c.name);
        App4 a;
        // The active side is on host 2 and the standby side on host 3, so taking down one host
        // takes down exactly one side. With both sides addressed, one reachable side is enough for
        // a route.
        a.cfg.actHost[40] = 2;
        a.cfg.sbyHost[40] = 3;
        if (!c.actUp)
            a.reach.downHost.insert(2);
        if (!c.sbyUp)
            a.reach.downHost.insert(3);
        IpcMsgHead h = head(ipcAddrValue(c.choice, 15, 40, kApp, 0));
        IpcConn*   conn = IpcConn::sGetConnByMsgHead(a.e, &h);
        EXPECT_EQ(conn == nullptr, c.wantHostDown == 0);
    }

    // Cluster 255: the clusters of the block from the shared cursor.
    App4 a;
    a.cfg.vcOfBlk[kApp] = {40, 41};
    // The start position is 1 + 1 wrapped over two clusters, that is 0. Cluster 40 has its active
    // side on host 2, which is down, so the search goes on to position 1, cluster 41 on host 1,
    // and leaves the cursor at 1.
    a.cfg.actHost = {{40, 2}, {41, 1}};
    a.reach.downHost.insert(2);
    a.e->mVServerCurrentIdx = 1; // the next search starts at position 0
    IpcMsgHead h = head(ipcAddrValue(IpcAddrChoice_VirClustAct, 15, 255, kApp, 0));
    ASSERT_NE(IpcConn::sGetConnByMsgHead(a.e, &h), nullptr);
    EXPECT_EQ(h.mDestID.mGetVirClustID(), 41);
    EXPECT_EQ(a.e->mVServerCurrentIdx, 1u);
}

TEST_F(RouteTest, FindConnOfOneProcess)
{
    App4 a;
    // The record carries the entity's own address and is in neither table; it can be found only
    // through mLoopConn. The manager link below is likewise found only through mSmConn.
    IpcConn* loop = a.rec(a.e->mMyPhID, IpcConnWith_App, IpcConnState_CONNECTED);
    a.e->mLoopConn = loop;
    EXPECT_EQ(a.e->mFindConn(1, kApp, 0), loop);
    EXPECT_EQ(a.e->mFindConn(1, kRdm, 3), a.ch[3]);
    EXPECT_EQ(a.e->mFindConn(1, kRdm, 9), nullptr);
    IpcConn* sm = a.rec(phId(1, kSm, 0), IpcConnWith_IPCSM, IpcConnState_CONNECTED);
    a.e->mSmConn = sm;
    EXPECT_EQ(a.e->mFindConn(1, kSm, 0), sm);
    // A direct link by its peer address; the state is not looked at.
    IpcConn* d = a.app(0x30, 2, IpcConnState_INIT, 2);
    EXPECT_EQ(a.e->mFindConn(2, 0x30, 2), d);
    EXPECT_EQ(a.e->mFindConn(2, 0x30, 3), nullptr);
    EXPECT_TRUE(log.has("<IpcEntity::mFindConn> mFindAppConn("));

    // For a manager entity the lookup of the manager block has no link to offer, so it returns
    // nothing and logs the refused name.
    Bare m(IpcEntityChoice_IPCSM, 1, 2);
    EXPECT_EQ(m.e->mFindConn(1, kSm, 0), nullptr);
    EXPECT_TRUE(log.has("<IpcEntity::mFindConn> Invalid conn find Name (IPCSM) for entity_IPCSM"));
}

} // namespace
