// Links of an application across processes: a forked child runs the
// manager and two relays of this library, the test process the
// application. Relay loss, reconnection and init-complete.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// --- The forked manager and relays -------------------------------------------

int gRepFd = -1;

void peerEvent(IpcEntity*, IpcConn* c, IpcConnState s)
{
    // What each accepted application link carried before it was up: its
    // ReqAuth.
    if (s == IpcConnState_CONNECTED && c->mGetClass() == IpcConnClass_GClient && c->mGetWith() == IpcConnWith_App) {
        char b[32];
        int  n = snprintf(b, sizeof(b), "A%u\n", c->mStatCur.mRxByte);
        (void)!write(gRepFd, b, (size_t)n);
    }
}

IpcEntity* peerEntity(BkWorld* w, const char* blk, xInstID inst, IpcEntityChoice role)
{
    IpcEntity* e = new IpcEntity(w, blk, inst, nullptr, nullptr, role, uFalse, 0, 4, 80, 1, 65536, 0);
    e->mEventHandlerFn = peerEvent;
    return e;
}

// napMs: real time the peer stays away after it is ready and after a relay
// is back, as a peer the scheduler leaves waiting on a busy machine.
[[noreturn]] void runPeer(int ctl, int rep, int napMs)
{
    gRepFd = rep;
    g_World = nullptr;
    bkWorldSetClockFn(nullptr);
    bkTTmSetClockFn(nullptr);
    bkWorldSetSelectFn(peerSelect);
    BkWorld*   w = makeWorld();
    IpcEntity* sm = peerEntity(w, "ICSM", 0, IpcEntityChoice_IPCSM);
    IpcEntity* r0 = peerEntity(w, "ICRD", 0, IpcEntityChoice_IPCRDM);
    IpcEntity* r1 = peerEntity(w, "ICRD", 1, IpcEntityChoice_IPCRDM);
    bool ok = sm->mIsValid && r0->mIsValid && r1->mIsValid;
    (void)!write(rep, ok ? "R\n" : "F\n", 2);
    if (napMs > 0)
        usleep((useconds_t)napMs * 1000);
    for (bool run = ok; run;) {
        pollfd p{ctl, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
            char c = 'Q';
            if (read(ctl, &c, 1) != 1)
                c = 'Q';
            if (c == 'K') {
                delete r1;
                r1 = nullptr;
            } else if (c == 'S') {
                r1 = peerEntity(w, "ICRD", 1, IpcEntityChoice_IPCRDM);
                (void)!write(rep, r1->mIsValid ? "S\n" : "F\n", 2);
                if (napMs > 0)
                    usleep((useconds_t)napMs * 1000);
            } else {
                run = false;
            }
        }
        gRunWorld = w;
        bkWorldRun(w);
    }
    _exit(0);
}

class Peer {
public:
    bool start(int napMs = 0)
    {
        int c[2], r[2];
        if (pipe(c) != 0 || pipe(r) != 0)
            return false;
        fflush(nullptr);
        mPid = fork();
        if (mPid == 0) {
            close(c[1]);
            close(r[0]);
            runPeer(c[0], r[1], napMs);
        }
        close(c[0]);
        close(r[1]);
        mCtl = c[1];
        mRep = r[0];
        return line(60000) == "R";
    }
    void cmd(char c) { (void)!write(mCtl, &c, 1); }
    // The next report line, waiting up to ms of real time.
    std::string line(int ms = 60000)
    {
        std::string s;
        for (;;) {
            pollfd p{mRep, POLLIN, 0};
            if (poll(&p, 1, ms) != 1)
                return s;
            char ch;
            if (read(mRep, &ch, 1) != 1 || ch == '\n')
                return s;
            s += ch;
        }
    }
    ~Peer()
    {
        if (mPid > 0) {
            cmd('Q');
            int st;
            waitpid(mPid, &st, 0);
            close(mCtl);
            close(mRep);
        }
    }

private:
    pid_t mPid = -1;
    int   mCtl = -1;
    int   mRep = -1;
};

class LinkTest : public ::testing::Test {
protected:
    void TearDown() override { dumpLogOnFailure(log); }
    ipctest::LogCapture log;
};

IpcConn* relayConn(IpcEntity* e, int ch)
{
    IpcConn** c = nullptr;
    return e->mRdmConnArray->mFind((xui32)ch, &c) ? *c : nullptr;
}

// The application's links to the manager and both relays come up, each
// handshake at the first try: no event before them, the relays making the
// block PARTIAL, then ACTIVE. The answers come from another process, which a
// busy machine may leave waiting for long: the clock stands still meanwhile,
// or the handshake deadline would pass in fake time.
void expectLinksUp(Peer& peer, EntityBed& bed)
{
    Rec&       rec = bed.rec;
    IpcEntity* app = bed.ent;
    ASSERT_TRUE(bed.L.until([&] {
        return rec.count(IpcConnState_CONNECTED, IpcConnWith_IPCSM) == 1 &&
               rec.count(IpcConnState_CONNECTED, IpcConnWith_IPCRDM) == 2;
    }, 3000, 0));
    // Every peer saw a 40-byte ReqAuth, the application 36-byte ResAuths.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(peer.line(), "A40");
    std::vector<IpcBlkState> states;
    for (const Ev& e : rec.evs) {
        if (e.state == IpcConnState_CONNECTED && e.with != IpcConnWith_App) {
            EXPECT_EQ(e.rxByte, 36u);
        }
        if (e.with == IpcConnWith_IPCRDM)
            states.push_back(e.blk);
    }
    EXPECT_EQ(states, (std::vector<IpcBlkState>{IpcBlkState_PARTIAL, IpcBlkState_ACTIVE}));
    EXPECT_EQ(app->mMyBState, IpcBlkState_ACTIVE);
    EXPECT_EQ(app->mRdmConnOkNum, 2);
    ASSERT_NE(app->mSmConn, nullptr);
    EXPECT_EQ(app->mSmConn->mGetState(), IpcConnState_CONNECTED);
    // No relay channel is registered yet: not complete.
    EXPECT_EQ(rec.complete, 0);
}

// The lost relay's next timer reconnects it, and its handshake passes at
// the first try. The clock runs to the timer, then stands still while the
// peer answers.
void expectRelayBack(Peer& peer, EntityBed& bed, IpcConn* r1)
{
    Rec& rec = bed.rec;
    ASSERT_TRUE(bed.L.until([&] { return r1->mGetState() == IpcConnState_AUTH_ING; }, 3000, 100));
    size_t before = rec.evs.size();
    ASSERT_TRUE(bed.L.until([&] { return rec.count(IpcConnState_CONNECTED, IpcConnWith_IPCRDM, 1) == 2; }, 3000, 0));
    ASSERT_EQ(rec.evs.size(), before + 1);
    EXPECT_EQ(rec.evs.back().blk, IpcBlkState_ACTIVE);
    EXPECT_EQ(peer.line(), "A40");
}

TEST_F(LinkTest, ApplicationAgainstManagerAndRelays)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        Peer peer;
        ASSERT_TRUE(peer.start());
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        Rec& rec = bed.rec;
        IpcEntity* app = bed.ent;
        EXPECT_EQ(app->mMyBState, IpcBlkState_INIT);
        expectLinksUp(peer, bed);
        ASSERT_FALSE(HasFatalFailure());

        // Relay 1 goes away.
        IpcConn* r1 = relayConn(app, 1);
        ASSERT_NE(r1, nullptr);
        peer.cmd('K');
        ASSERT_TRUE(L.until([&] { return rec.count(IpcConnState_CLOSE, IpcConnWith_IPCRDM, 1) +
                                             rec.count(IpcConnState_ABORT, IpcConnWith_IPCRDM, 1) == 1; }, 3000, 0));
        EXPECT_EQ(rec.evs.back().blk, IpcBlkState_SUSP);
        EXPECT_EQ(app->mMyBState, IpcBlkState_SUSP);
        EXPECT_EQ(app->mRdmConnOkNum, 1);
        // Kept, filed, waiting for its timer.
        EXPECT_EQ(relayConn(app, 1), r1);
        EXPECT_NE(r1->mRetryTmID, 0u);

        // Something on the relay's port that never completes a handshake:
        // 50 reconnection cycles, each 5000 ms after the last close.
        int lfd = listenOn(cfg.rdmPort(1));
        ASSERT_GE(lfd, 0);
        for (int cycle = 0; cycle < 50; cycle++) {
            SCOPED_TRACE(cycle);
            xi64 closedAt = gNowNs;
            int  c = acceptOn(L, lfd, 80, 100);
            ASSERT_GE(c, 0);
            EXPECT_GE(gNowNs - closedAt, 5000LL * 1000000LL);
            EXPECT_LE(gNowNs - closedAt, 5300LL * 1000000LL);
            size_t before = rec.evs.size();
            close(c);
            ASSERT_TRUE(L.until([&] { return rec.evs.size() > before; }, 500));
            EXPECT_EQ(rec.evs.back().with, IpcConnWith_IPCRDM);
            EXPECT_LE(app->mRdmConnOkNum, 1);
            EXPECT_NE(app->mMyBState, IpcBlkState_ACTIVE);
        }
        close(lfd);
        EXPECT_EQ(app->mRdmConnOkNum, 1);

        // The relay is back: the next timer reconnects to the same loopback
        // name and port.
        peer.cmd('S');
        ASSERT_EQ(peer.line(), "S");
        expectRelayBack(peer, bed, r1);
        EXPECT_EQ(relayConn(app, 1), r1);
        ASSERT_NE(r1->uc.mTCP, nullptr);
        EXPECT_STREQ(r1->uc.mTCP->mHostName, "localhost");
        EXPECT_EQ(r1->uc.mTCP->mPortNum, (xui16)cfg.rdmPort(1));
        EXPECT_EQ(app->mMyBState, IpcBlkState_ACTIVE);
        EXPECT_EQ(app->mRdmConnOkNum, 2);
        EXPECT_EQ(rec.complete, 0);
    });
}

// The peer answers the handshakes only after a second of real time, as on
// a machine too busy to run it: the application's handshake deadline runs on
// the test's clock and is not met for that.
TEST_F(LinkTest, ApplicationAgainstAPeerSlowToAnswer)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        Peer peer;
        ASSERT_TRUE(peer.start(1000));
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        expectLinksUp(peer, bed);
        ASSERT_FALSE(HasFatalFailure());

        // Relay 1 goes and comes back.
        IpcConn* r1 = relayConn(bed.ent, 1);
        ASSERT_NE(r1, nullptr);
        peer.cmd('K');
        ASSERT_TRUE(bed.L.until([&] { return r1->mRetryTmID != 0; }, 3000, 0));
        peer.cmd('S');
        ASSERT_EQ(peer.line(), "S");
        expectRelayBack(peer, bed, r1);
    });
}

// --- Init-complete against raw peers ------------------------------------------

TEST_F(LinkTest, InitCompleteNeedsEveryChannelRegistered)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        int lsm = listenOn(cfg.smPort()), lr0 = listenOn(cfg.rdmPort(0)), lr1 = listenOn(cfg.rdmPort(1));
        ASSERT_TRUE(lsm >= 0 && lr0 >= 0 && lr1 >= 0);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        Rec& rec = bed.rec;
        IpcEntity* app = bed.ent;
        std::string req;
        int sm = rawHandshake(L, lsm, &req);
        int r0 = rawHandshake(L, lr0);
        int r1 = rawHandshake(L, lr1);
        ASSERT_TRUE(sm >= 0 && r0 >= 0 && r1 >= 0);
        ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 2 && app->mSmConn != nullptr; }));
        EXPECT_EQ(app->mMyBState, IpcBlkState_ACTIVE);
        EXPECT_EQ(rec.complete, 0);

        xui32 me = get32(req, 4), smId = get32(req, 8);
        // One channel answered: still not complete; a refusal counts nothing.
        writeAll(sm, resRdmChn(smId, me, 1, 0));
        writeAll(sm, resRdmChn(smId, me, 0, 1));
        writeAll(sm, resRdmChn(smId, me, 1, 9));
        L.until([] { return false; }, 30);
        EXPECT_EQ(rec.complete, 0);
        EXPECT_TRUE(app->mRegRdmInfoOK[0]);
        EXPECT_FALSE(app->mRegRdmInfoOK[1]);
        writeAll(sm, resRdmChn(smId, me, 1, 1));
        // Already on the socket: taken within a few passes.
        ASSERT_TRUE(L.until([&] { return rec.complete == 1; }, 20));
        // Once per ready period, and the answers moved no count.
        writeAll(sm, resRdmChn(smId, me, 1, 1));
        L.until([] { return false; }, 30);
        EXPECT_EQ(rec.complete, 1);
        EXPECT_EQ(app->mRdmConnOkNum, 2);

        // A relay down: silent, no longer complete.
        close(r1);
        ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 1; }));
        EXPECT_FALSE(app->mIsComplete);
        EXPECT_EQ(rec.complete, 1);
        // Back after the reconnection timer: complete again, once.
        r1 = rawHandshake(L, lr1, nullptr);
        ASSERT_GE(r1, 0);
        ASSERT_TRUE(L.until([&] { return rec.complete == 2; }, 200));
        L.until([] { return false; }, 30);
        EXPECT_EQ(rec.complete, 2);
        for (int fd : {sm, r0, r1, lsm, lr0, lr1})
            close(fd);
    });
}

} // namespace
