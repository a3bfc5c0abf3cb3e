// Direct links and relayed sends across processes over loopback TCP: the
// test process is application A (block ZOVE); forked children run
// application B (block YBLK) and the manager with two relays whose handler
// fans messages out.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcRoute.h"
#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// 0x30 is 48, the number nodeWithY writes into the environment strings; the two must stay equal.
constexpr xBlockID kBlkY = 0x30;
constexpr xui32    kDirectId = 0x300;
constexpr xui32    kRelayedId = 0x400;
constexpr xui16    kBody = 1000;

// A child builds up to three entities before it reports; each takes seconds
// on a loaded machine under the sanitizers. Only a failure waits this long.
constexpr int kStartWaitMs = 90000;

// Write end of the report pipe. It is set only in a forked child and stays -1 in the test process.
int gRep = -1;

// Each report must end in a newline, because Child::line reads up to one. The odd cast discards
// the result of write without a compiler warning.
void report(const char* s) { (void)!write(gRep, s, strlen(s)); }

// Byte i is i * 7 + 3 cut to 8 bits: 3, 10, 17 and so on, and at i = 37 the sum 262 wraps to 6.
// The receiver can rebuild the pattern, so nothing but the message has to cross between the
// processes.
void fillBody(xc8* b)
{
    for (int i = 0; i < kBody; i++)
        b[i] = (xc8)(i * 7 + 3);
}
// The length is compared first, so a short message fails even if the buffer happens to hold the
// right bytes.
bool bodyOK(const IpcMsg* m)
{
    xc8 want[kBody];
    fillBody(want);
    return m->mHead.mBodyLen == kBody && memcmp(m->mBody, want, kBody) == 0;
}

// --- B ---------------------------------------------------------------------------

void bOnMsg(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    // "M1 15" means an intact body whose source ID carries relay channel 15; a message that came
    // through relay 1 gives "M1 1".
    char b[32];
    snprintf(b, sizeof(b), "M%d %u\n", bodyOK(m) ? 1 : 0, (unsigned)m->mHead.mSrcID.mGetRdmID());
    report(b);
}
void bOnEvent(IpcEntity*, IpcConn* c, IpcConnState s)
{
    // Only links with application A are reported. Events of other links would put extra lines in
    // the pipe and upset the tests, which compare the next line exactly.
    if (c->mGetClass() != IpcConnClass_GClient || c->mGetWith() != IpcConnWith_App ||
        c->mPhID.mGetBlkID() != kBlkApp)
        return;
    if (s == IpcConnState_CONNECTED)
        report("C\n");
    else if (s == IpcConnState_CLOSE || s == IpcConnState_ABORT)
        report("X\n");
}
// Neither test expects an "I", so such a line would take the place of the report being waited for.
void bOnComplete(IpcEntity*) { report("I\n"); }
// Both message ids share one handler; the channel number in its report tells the two paths apart.
// The entry with a null name ends the table.
IpcMsgHandler gBTable[] = {{"Direct", kDirectId, bOnMsg, nullptr},
                           {"Relayed", kRelayedId, bOnMsg, nullptr},
                           {nullptr, 0, nullptr, nullptr}};

// --- Relays ----------------------------------------------------------------------

void relayFan(IpcEntity* e, IpcConn*, IpcMsg* m, void*)
{
    // mCtrlGetConn4Msg fills the list with the application links that the header's destination
    // resolves to, and n with their number. One message is then sent on each, and the report "R1
    // 1" says that relay 1 sent to one link.
    IpcConn* list[IPC_CONN_LIST_MAX];
    xui16    n = 0;
    if (!e->mCtrlGetConn4Msg(&m->mHead, list, &n, IpcConnWith_App)) {
        report("F\n");
        return;
    }
    for (xui16 i = 0; i < n; i++) {
        xi32 rdm = 0;
        ipcSend(m, &rdm, list[i], e);
    }
    char b[32];
    snprintf(b, sizeof(b), "R%u %u\n", (unsigned)e->mMyPhID.mGetInstID(), (unsigned)n);
    report(b);
}
// A relay reports each link of B that is up.
void relayOnEvent(IpcEntity* e, IpcConn* c, IpcConnState s)
{
    // The check on the block leaves out A's own links to the relays. Without it their reports
    // would come ahead of the "R" line that the test reads next.
    if (s == IpcConnState_CONNECTED && c->mGetWith() == IpcConnWith_App && c->mPhID.mGetBlkID() == kBlkY) {
        char b[16];
        snprintf(b, sizeof(b), "B%u\n", (unsigned)e->mMyPhID.mGetInstID());
        report(b);
    }
}
IpcMsgHandler gRelayTable[] = {{"Fan", kRelayedId, relayFan, nullptr}, {nullptr, 0, nullptr, nullptr}};

// A forked process running body(world) until told to stop.
class Child {
public:
    template <class F>
    bool start(F body)
    {
        // c is the control pipe, written by the parent; r is the report pipe, written by the
        // child.
        int c[2], r[2];
        if (pipe(c) != 0 || pipe(r) != 0)
            return false;
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(nullptr);
        mPid = fork();
        if (mPid == 0) {
            close(c[1]);
            close(r[0]);
            gRep = r[1];
            // Fork copies the parent's globals, so any world and clock hooks are cleared before
            // the child makes a world of its own.
            g_World = nullptr;
            bkWorldSetClockFn(nullptr);
            bkTTmSetClockFn(nullptr);
            bkWorldSetSelectFn(peerSelect);
            BkWorld* w = makeWorld();
            bool     ok = body(w);
            report(ok ? "U\n" : "F\n");
            // A body that failed skips the loop and goes straight to the exit, after its "F" has
            // been sent.
            for (bool run = ok; run;) {
                pollfd p{c[0], POLLIN, 0};
                // The byte itself is not read: poll returning 1 is enough, be it for data or for a
                // hangup. The timeout of 0 keeps the check from holding up the world.
                if (poll(&p, 1, 0) == 1)
                    run = false;
                gRunWorld = w;
                bkWorldRun(w);
            }
            // Leaves without running destructors or exit handlers, which belong to the test
            // process and were only copied by the fork.
            _exit(0);
        }
        close(c[0]);
        // With the parent's copy of the write end closed, a child that dies ends the stream, and
        // line() returns at once instead of waiting out its time.
        close(r[1]);
        mCtl = c[1];
        mRep = r[0];
        // "F", an early end of the child and a timeout all give something other than "U", and so
        // false.
        return line(kStartWaitMs) == "U";
    }
    // The next report line, up to ms of real time. A's loop, when given,
    // runs meanwhile on a still clock: the child's bytes are on their way,
    // and no deadline of A may run out while a loaded host delays them.
    std::string line(int ms = kStillWaitMs, Loop* L = nullptr)
    {
        std::string s;
        auto        end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                            .count();
            pollfd p{mRep, POLLIN, 0};
            // Without a loop, poll sleeps for all the time left; the max with 0 matters because a
            // negative timeout would wait forever. With a loop, poll only looks, and the loop gets
            // a pass between looks.
            if (poll(&p, 1, L != nullptr ? 0 : (int)std::max(left, 0L)) != 1) {
                // On timeout the text gathered so far is returned, empty if nothing came. Tests
                // use the empty result to show that no report was made.
                if (L == nullptr || left <= 0)
                    return s;
                L->pass(0);
                usleep(500);
                continue;
            }
            char ch;
            // Read byte by byte so that nothing after the newline is consumed; the next report
            // stays in the pipe for the next call.
            if (read(mRep, &ch, 1) != 1 || ch == '\n')
                return s;
            s += ch;
        }
    }
    ~Child()
    {
        // Skipped if no child was started. waitpid blocks until the child has seen the byte and
        // left, so no process outlives the test.
        if (mPid > 0) {
            (void)!write(mCtl, "Q", 1);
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

// Describes a node with block YBLK added and the given number of relays. The environment must be
// set before any child is forked, since children inherit it. With base 20000 B gets "48 20005 1",
// and the returned cfg lets a test work out that port.
NodeCfg nodeWithY(int rdmNum)
{
    NodeCfg cfg;
    cfg.base = pickPorts(30);
    cfg.rdmNum = rdmNum;
    setNodeEnv(cfg);
    std::string h = ipctest::hostName();
    setenv("X_BLOCK_L", "ZOVE ICSM ICRD YBLK", 1);
    setenv(("H_" + h).c_str(), "1 4 26 6 7 48", 1);
    setenv("B_YBLK", ("48 " + std::to_string(cfg.base + 5) + " 1").c_str(), 1);
    return cfg;
}

bool startB(Child& b)
{
    return b.start([](BkWorld* w) {
        IpcEntity* e = nullptr;
        if (ipcInit(w, "YBLK", 0, gBTable, nullptr, IpcEntityChoice_App, &e) != ipcRtn_SUCCESS)
            return false;
        // The monitors are in place before the loop in start() first runs the world. The entity is
        // not kept anywhere; it lives until the child exits.
        ipcSetEventMon(bOnEvent);
        ipcSetInitCompleteMon(bOnComplete);
        return true;
    });
}

// The log belongs to the fixture, so TearDown can still print it when a failed ASSERT has left the
// test body early.
class DirectTest : public ::testing::Test {
protected:
    void TearDown() override { dumpLogOnFailure(log); }
    ipctest::LogCapture log;
};

// Takes one direct link through refusal, connection, sending and two ways of dropping it, with no
// manager or relay started. Most steps are checked from both ends: A's own state, and the lines B
// reports.
TEST_F(DirectTest, DirectLinkLifecycle)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg = nodeWithY(1);
        Child   b;
        // B is forked before A has a loop or an entity, so it inherits neither.
        ASSERT_TRUE(startB(b));
        Loop L;
        ASSERT_TRUE(L.start());
        Rec rec;
        gRec = &rec;
        IpcEntity* a = nullptr;
        IpcMsgHandler none[] = {{nullptr, 0, nullptr, nullptr}};
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, none, nullptr, IpcEntityChoice_App, &a), ipcRtn_SUCCESS);
        ipcSetEventMon(recEvent);

        IpcConn* c = nullptr;
        IpcAddrID vs = ipcAddrOf<IpcAddrID>(ipcAddrValue(IpcAddrChoice_VirServer, 15, 3, kBlkY, 0));
        EXPECT_EQ(ipcReqConnection(vs, nullptr, &c), ipcRtn_BADVAL);
        EXPECT_TRUE(log.has("mRequestDirectConn : not supported address["));

        // The own host: B's configured port on "localhost", not 5000.
        IpcConnOpt opt;
        ipcSetDefault(&opt);
        opt.mRemotePort = 5000;
        int userTag = 0;
        ASSERT_EQ(ipcReqConnection(1, "YBLK", 0, &userTag, &c, &opt), ipcRtn_SUCCESS);
        EXPECT_EQ(c->mPort, (xui16)(cfg.base + 5));
        EXPECT_STREQ(c->mReqRemoteHost, "localhost");
        void* up = nullptr;
        EXPECT_EQ(ipcGetUserPtr(c, &up), ipcRtn_SUCCESS);
        EXPECT_EQ(up, &userTag);
        ASSERT_TRUE(L.until([&] { return c->mGetState() == IpcConnState_CONNECTED; }, 3000, 0));
        EXPECT_EQ(b.line(kStillWaitMs, &L), "C");
        // The address names channel 3, yet the direct link is found: the channel plays no part in
        // this lookup.
        EXPECT_EQ(a->mFindDirectConn(ipcAddrOf<IpcAddrID>(ipcAddrValue(IpcAddrChoice_Physical, 3, 1, kBlkY, 0))), c);

        IpcMsg* m = new IpcMsg;
        fillBody(m->mBody);
        m->mHead.mSrcID.value = a->mMyPhID.value;
        m->mHead.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, 15, 1, kBlkY, 0);
        ASSERT_EQ(ipcDirectSend(kDirectId, kBody, c, m), ipcRtn_SUCCESS);
        EXPECT_EQ(b.line(kStillWaitMs, &L), "M1 15");

        // A relay channel already filed: refused, nothing left behind.
        xui32 held = a->mConnArray->mHoldNum;
        EXPECT_EQ(a->mRequestConnection(1, kBlkRdm, 0, "", nullptr, uTrue, 500, 0, IpcConnWith_IPCRDM, bkIPvModeV4, ""),
                  nullptr);
        EXPECT_EQ(a->mConnArray->mHoldNum, held);
        // The instance meaning All is refused, and the link to instance 0 of the same block stays
        // up for the steps below.
        EXPECT_FALSE(a->mRequestDisConn(1, kBlkY, 254));
        EXPECT_TRUE(log.has("<IpcEntity::mRequestDisConn> not permitted instID(254)"));

        // Dropped on request: no event here, no reconnection. A's link to
        // itself comes up on its timer first, so that none but the direct
        // link's events could follow.
        ASSERT_TRUE(L.until([&] {
            return std::any_of(rec.evs.begin(), rec.evs.end(), [&](const Ev& e) {
                return e.conn == a->mLoopConn && e.state == IpcConnState_CONNECTED;
            });
        }));
        // Any event after this point would raise the count. The 12000 ms advance gives a
        // reconnection timer time to fire, and the 300 ms wait on B shows that no new link reached
        // it.
        size_t evs = rec.evs.size();
        ASSERT_EQ(ipcReqDisConn(c), ipcRtn_SUCCESS);
        EXPECT_EQ(b.line(kStillWaitMs, &L), "X");
        L.advance(12000);
        EXPECT_EQ(rec.evs.size(), evs);
        EXPECT_EQ(a->mAppConnArray->mHoldNum, 0u);
        EXPECT_EQ(b.line(300, &L), "");

        // Everything of the applications at once: the further server and
        // a new direct link; also fine when there is nothing.
        IpcConn* sv = nullptr;
        // Port base + 7 keeps clear of base + 5, where B listens.
        ASSERT_EQ(ipcInitServer(bkIPvModeV4, "127.0.0.1", &sv, (xui16)(cfg.base + 7)), ipcRtn_SUCCESS);
        ASSERT_EQ(ipcReqConnection(1, "YBLK", 0, nullptr, &c, &opt), ipcRtn_SUCCESS);
        ASSERT_TRUE(L.until([&] { return c->mGetState() == IpcConnState_CONNECTED; }, 3000, 0));
        EXPECT_EQ(b.line(kStillWaitMs, &L), "C");
        EXPECT_EQ(ipcReqDisAllAppConn(nullptr, 0), ipcRtn_SUCCESS);
        EXPECT_EQ(a->mEtcSvConn, nullptr);
        EXPECT_EQ(a->mAppConnArray->mHoldNum, 0u);
        EXPECT_EQ(b.line(kStillWaitMs, &L), "X");
        EXPECT_EQ(ipcReqDisAllAppConn(nullptr, 0), ipcRtn_SUCCESS);
        // A refused connect shows that the listening socket is really closed, not merely that
        // mEtcSvConn is null.
        EXPECT_LT(connectTo(cfg.base + 7), 0);

        delete m;
        ipcTerm(a);
        // Cleared only after ipcTerm, as closing may still raise events, and before rec goes out
        // of scope.
        gRec = nullptr;
        L.stop();
    });
}

// Replaces the reachability check in the routing, so that the choice of channel does not depend on
// which states the shared segment holds at that moment.
Boolean alwaysReachable(IpcEntity*, IpcPhysicalID, xui32) { return uTrue; }

// Follows one message from A through relay 1 to B. The start order matters: the relays must hold
// their links to B before A sends, or the fan-out finds no one to send to.
TEST_F(DirectTest, RelayedSendAcrossThreeProcesses)
{
    IPC_IN_NODE([&] {
        nodeWithY(2);
        // Declared before b and therefore destroyed after it, so B stops while the manager and
        // relays still run.
        Child infra;
        ASSERT_TRUE(infra.start([](BkWorld* w) {
            // The manager is built ahead of the relays in the same process, as it lays out the
            // segment they share.
            IpcEntity* sm = new IpcEntity(w, "ICSM", 0, nullptr, nullptr, IpcEntityChoice_IPCSM, uFalse, 0, 4, 80, 1,
                                          65536, 0);
            IpcEntity* r0 = new IpcEntity(w, "ICRD", 0, gRelayTable, nullptr, IpcEntityChoice_IPCRDM, uFalse, 0, 4,
                                          80, 1, 65536, 0);
            IpcEntity* r1 = new IpcEntity(w, "ICRD", 1, gRelayTable, nullptr, IpcEntityChoice_IPCRDM, uFalse, 0, 4,
                                          80, 1, 65536, 0);
            r0->mEventHandlerFn = relayOnEvent;
            r1->mEventHandlerFn = relayOnEvent;
            return sm->mIsValid && r0->mIsValid && r1->mIsValid;
        }));
        Child b;
        ASSERT_TRUE(startB(b));
        // A set, because the two relays may report their links to B in either order.
        std::set<std::string> up;
        for (int i = 0; i < 2; i++)
            up.insert(infra.line(kStartWaitMs));
        ASSERT_EQ(up, (std::set<std::string>{"B0", "B1"}));

        Loop L;
        ASSERT_TRUE(L.start());
        // Installed after both forks, so it affects A alone; the children keep their own check. It
        // is taken out again before A ends.
        ipcRouteSetDestOK(alwaysReachable, nullptr);
        IpcEntity*    a = nullptr;
        IpcMsgHandler none[] = {{nullptr, 0, nullptr, nullptr}};
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, none, nullptr, IpcEntityChoice_App, &a), ipcRtn_SUCCESS);
        // The message is going to leave on channel 1, so that slot has to be connected first.
        ASSERT_TRUE(L.until([&] {
            IpcConn* r1 = ipcRouteSlot(a->mRdmConnArray, 1);
            return r1 != nullptr && r1->mGetState() == IpcConnState_CONNECTED;
        }, 3000, 0));

        IpcMsg* m = new IpcMsg;
        fillBody(m->mBody);
        // A value the send cannot plausibly give, so the 1 checked below must have been written by
        // it.
        xi32 rdm = -9;
        // Instance 255 and channel 15: the cursor gives channel 1 first.
        ASSERT_EQ(ipcSend2Phy(kRelayedId, kBody, phId(1, kBlkY, 255), &rdm, m), ipcRtn_SUCCESS);
        EXPECT_EQ(rdm, 1);
        EXPECT_EQ(m->mHead.mDestID.mGetInstID(), 0); // completed by the routing
        // Each child has its own pipe, so the order of these two reads does not depend on which
        // process reports first. "R1 1" is relay 1 with one link, and "M1 1" an intact body marked
        // with channel 1.
        EXPECT_EQ(infra.line(kStillWaitMs, &L), "R1 1");
        EXPECT_EQ(b.line(kStillWaitMs, &L), "M1 1");

        delete m;
        ipcRouteSetDestOK(nullptr, nullptr);
        ipcTerm(a);
        L.stop();
    });
}

} // namespace
