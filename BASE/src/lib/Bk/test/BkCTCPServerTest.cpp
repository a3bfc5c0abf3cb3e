// Listening connections: immediate and retried set-up, wildcard modes,
// accept with the listener's settings, descriptor exhaustion, unexpected
// accept errors and Unix-domain paths with their clean-up at interrupt.
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "BkCTCPTestUtil.h"
#include "BkTestNetNs.h"

using namespace ctcpt;

namespace {

// Asks the kernel for an unused port by binding to port 0 on the loopback address and reading the
// choice back. The probe socket is closed before returning, so the port is only likely to be free:
// callers should bind it soon and not keep it for later.
xui16 freePort(int family = AF_INET)
{
    int     s = socket(family, SOCK_STREAM, 0);
    BkAddr  a;
    memset(&a, 0, sizeof(a));
    xc8 host[16];
    strcpy(host, family == AF_INET ? "127.0.0.1" : "::1");
    // Port 0 lets the kernel choose. The lengths 16 and 28 passed to bind below are the sizes of
    // sockaddr_in and sockaddr_in6, the forms in which the BkAddr is handed over.
    a.mSetAddr(family == AF_INET ? bkIPvModeV4 : bkIPvModeV6, host, 0);
    socklen_t len = sizeof(a);
    bind(s, (sockaddr*)&a, family == AF_INET ? 16 : 28);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return a.mGetPort();
}

// A blocking client connected to a loopback port, or -1.
int dial(int family, xui16 port)
{
    // Zeroed first because the whole structure is passed to the kernel as a raw socket address.
    BkAddr a;
    memset(&a, 0, sizeof(a));
    xc8 host[16];
    strcpy(host, family == AF_INET ? "127.0.0.1" : "::1");
    a.mSetAddr(family == AF_INET ? bkIPvModeV4 : bkIPvModeV6, host, port);
    int c = socket(family, SOCK_STREAM, 0);
    // The kernel completes a connect as soon as the listener's queue has room, without waiting for
    // accept. That is why these single-threaded tests can dial first and run pass() afterwards.
    if (c >= 0 && ::connect(c, (sockaddr*)&a, family == AF_INET ? 16 : 28) != 0) {
        close(c);
        return -1;
    }
    return c;
}

// The Unix-domain counterpart of dial: a blocking client on the given path, or -1. The path is
// copied unchecked, so it must fit sun_path with its terminator.
int dialUn(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    int c = socket(AF_UNIX, SOCK_STREAM, 0);
    if (c >= 0 && ::connect(c, (sockaddr*)&a, sizeof(a)) != 0) {
        close(c);
        return -1;
    }
    return c;
}

int intOpt(int fd, int level, int name)
{
    // Stays -1 when getsockopt fails, so a failed query cannot be taken for an option that reads 0
    // or 1.
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, level, name, &v, &len);
    return v;
}

// Runs body in a child, 10 s at most; its text ("" when all held) and
// exit status come back.
std::string inChild(const std::function<std::string()>& body, int* status = nullptr)
{
    int p[2];
    if (pipe(p) != 0)
        return "no pipe";
    // Empties the stdio buffers before the fork; otherwise text still buffered would be printed by
    // both processes.
    fflush(nullptr);
    pid_t c = fork();
    if (c == 0) {
        close(p[0]);
        // Ends a child that hangs; a loaded machine may take seconds.
        alarm(60);
        // The body runs on the child's copy of memory. Whatever it changes through captured
        // references is lost to the parent, so a failure has to come back as text.
        std::string r = body();
        (void)!write(p[1], r.data(), r.size());
        // Leaves without exit handlers or destructors, which belong to the parent's test run.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file
    // after the child has gone.
    close(p[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;)
        out.append(buf, (size_t)n);
    close(p[0]);
    // Reaped only after the pipe is drained, so a child with a long message cannot block on a full
    // pipe while the parent waits for it.
    int st = 0;
    waitpid(c, &st, 0);
    if (status != nullptr)
        *status = st;
    return out;
}

// Fixture for the listener tests: one entity with head framing, helpers that start TCP or Unix
// listeners on it, and a temporary directory made only when a test asks for a path. The listen
// helpers pass the fixture as user pointer, which accepted connections are later checked to carry.
class ServerTest : public CtcpTest {
protected:
    BkCTCPEntity* ent = nullptr;
    // Empty until path() makes the directory; TearDown uses the first character to tell whether
    // there is one to remove.
    char          mDir[32] = "";
    std::vector<std::string> mPaths;

    void SetUp() override
    {
        CtcpTest::SetUp();
        ent = entity(bkCTCPEntityHead);
    }
    // The files go before the directory because rmdir only removes an empty one. Errors from
    // unlink are ignored, since a test may have removed its file already or never created it.
    void TearDown() override
    {
        CtcpTest::TearDown();
        for (auto& p : mPaths)
            unlink(p.c_str());
        if (mDir[0] != 0)
            rmdir(mDir);
    }

    // Default listener options with retry off unless asked for. Tests change single fields of the
    // returned copy, so one test's settings do not reach another.
    BkCTCPInitServerOpt sopt(Boolean retry = uFalse)
    {
        BkCTCPInitServerOpt o;
        EXPECT_EQ(bkCTCPInitServerOptSetDefault(&o), bkRtn_SUCCESS);
        o.mIsRetry = retry;
        return o;
    }

    BkRtn listenTcp(BkIPvMode mode, const char* host, xui16 port, BkCTCPInitServerOpt o,
                    BkCTCPConn** out)
    {
        // Gives the call a writable string that lives only until it returns. An empty host is
        // valid here too: &h[0] then points at the terminator, which is how the wildcard test
        // passes "".
        std::string h = host;
        return bkCTCPInitializeServer(ent, mode, &h[0], port, this, &o, out);
    }

    BkRtn listenUn(const std::string& p, BkCTCPInitServerOpt o, BkCTCPConn** out)
    {
        std::string h = p;
        return bkCTCPInitializeServer(ent, &h[0], this, &o, out);
    }

    // Returns a name inside this test's own directory, made on first use, and notes it for removal
    // in TearDown. It does not create the file itself.
    std::string path(const std::string& name)
    {
        if (mDir[0] == 0) {
            // mkdtemp replaces the six X in place, so the template must sit in a writable array.
            strcpy(mDir, "/tmp/bksrvXXXXXX");
            EXPECT_NE(mkdtemp(mDir), nullptr);
        }
        mPaths.push_back(std::string(mDir) + "/" + name);
        return mPaths.back();
    }

    // A socket file nobody listens on.
    void staleSocketFile(const std::string& p)
    {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, p.c_str());
        ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof(a)), 0);
        // Closing a Unix socket does not remove its file. What stays behind makes a later bind to
        // the same path fail although nobody is listening.
        close(s);
    }

    // Lists connections in the order their CONNECTED events were recorded, so clearing rec.events
    // also restarts this list. A connection stays listed after its release.
    std::vector<BkCTCPConn*> connected() const
    {
        std::vector<BkCTCPConn*> v;
        for (auto& e : rec.events)
            if (e.state == bkCTCPStateCONNECTED)
                v.push_back(e.conn);
        return v;
    }
};

// --- Set-up ---------------------------------------------------------------------

TEST_F(ServerTest, ImmediateListenRaisesListenInsideTheCall)
{
    struct { bool un; BkIPvMode mode; const char* host; } cases[] = {
        {false, bkIPvModeV4, "127.0.0.1"}, {false, bkIPvModeV6, "::1"}, {true, bkIPvModeAll, ""}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.host);
        rec.events.clear();
        BkCTCPConn* out = nullptr;
        BkCTCPConn* seen = nullptr;
        // The handler copies out at the moment LISTEN is raised. Comparing seen with out
        // afterwards shows that the caller's pointer was already set when the event arrived, so a
        // handler may rely on it.
        rec.onEvent = [&](BkCTCPEntity*, BkCTCPConn*, BkCTCPState s) {
            if (s == bkCTCPStateLISTEN)
                seen = out;
        };
        std::string p = t.un ? path("imm") : "";
        xui16 port = freePort(t.mode == bkIPvModeV4 ? AF_INET : AF_INET6);
        ASSERT_EQ(t.un ? listenUn(p, sopt(), &out) : listenTcp(t.mode, t.host, port, sopt(), &out),
                  bkRtn_SUCCESS);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(seen, out);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].conn, out);
        EXPECT_EQ(out->mState, bkCTCPStateLISTEN);
        EXPECT_EQ(out->mChoice, bkCTCPChoiceServer);
        // Without retry no timer is needed: the listener goes straight to LISTEN with only its
        // read sensor.
        EXPECT_EQ(out->mSensorTimer, nullptr);
        EXPECT_NE(out->mSensorRdFd, nullptr);
        if (t.un) {
            EXPECT_EQ(out->mConnType, bkCTCPConnTypeUnTCP);
            EXPECT_EQ(std::string(out->mLocalHostName), p);
        } else {
            // The accept queue that ss -ltn shows as Send-Q.
            tcp_info ti{};
            socklen_t len = sizeof(ti);
            ASSERT_EQ(getsockopt(out->mFd, IPPROTO_TCP, TCP_INFO, &ti, &len), 0);
            // On a listening socket Linux reports the backlog limit in this field. The kernel caps
            // it at net.core.somaxconn, so a host with a lower setting fails this check.
            EXPECT_EQ(ti.tcpi_sacked, 1024u);
            EXPECT_EQ(out->mLocAddr.mBkAddr.mGetPort(), port);
            EXPECT_EQ(out->mIPvMode, t.mode);
        }
        // The handler refers to locals of this loop round and must be dropped before they go out
        // of scope.
        rec.onEvent = nullptr;
        EXPECT_EQ(bkCTCPRequestDisConn(ent, out), bkRtn_SUCCESS);
        // Still only the LISTEN event: a release asked for by the user raises none.
        EXPECT_TRUE(rec.events.size() == 1u);
    }
    EXPECT_EQ(held(ent), 0u);
}

// Runs the same story for TCP and Unix: without retry the call fails and leaves nothing behind;
// with retry the connection waits in INIT and tries once per period until the address is free. For
// TCP, 1999 ms give no try, 2000 ms the first and 4000 ms the second.
TEST_F(ServerTest, BusyAddressFailsAtOnceOrIsRetriedUntilFree)
{
    bkt::LogCapture log;
    struct { bool un; xui32 period; } cases[] = {{false, 2000}, {true, 200}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.un);
        rec.events.clear();
        // The blocker: a live TCP listener, or a stale Unix socket file.
        std::string p = t.un ? path("busy") : "";
        xui16 port = 0;
        int blocker = -1;
        if (t.un) {
            staleSocketFile(p);
        } else {
            port = freePort();
            blocker = socket(AF_INET, SOCK_STREAM, 0);
            BkAddr a;
            memset(&a, 0, sizeof(a));
            xc8 h[] = "127.0.0.1";
            a.mSetAddr(bkIPvModeV4, h, port);
            ASSERT_EQ(bind(blocker, (sockaddr*)&a, 16), 0);
            // The blocker has to listen, not just be bound: on Linux two sockets that both set
            // SO_REUSEADDR may share a port as long as neither listens.
            ASSERT_EQ(listen(blocker, 1), 0);
        }
        auto start = [&](Boolean retry, BkCTCPConn** out) {
            return t.un ? listenUn(p, sopt(retry), out)
                        : listenTcp(bkIPvModeV4, "127.0.0.1", port, sopt(retry), out);
        };
        // Starts as a non-null marker, so the null found below must have been written by the
        // failing call.
        BkCTCPConn* out = reinterpret_cast<BkCTCPConn*>(0x1);
        EXPECT_EQ(start(uFalse, &out), bkRtn_BADVAL);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(held(ent), 0u);
        EXPECT_TRUE(rec.events.empty());

        ASSERT_EQ(start(uTrue, &out), bkRtn_SUCCESS);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->mState, bkCTCPStateINIT);
        ASSERT_NE(out->mSensorTimer, nullptr);
        xui32 reload = 0;
        bkSensorTimerGetReload(out->mSensorTimer, &reload);
        EXPECT_EQ(reload, t.period);
        const char* bindErr = t.un ? "UnTCP server socket(" : "Bind fail err(";
        // Drops the line of the refused immediate start, so that only timer-driven tries are
        // counted.
        log.clear();
        // No try before the first period; one per period after it.
        bkt::advanceMs(t.period - 1);
        pass();
        EXPECT_EQ(log.count(bindErr), 0);
        bkt::advanceMs(1);
        pass();
        EXPECT_EQ(log.count(bindErr), 1);
        // Each try's line is its own: a new interval.
        uLogSiteRestart();
        bkt::advanceMs(t.period);
        pass();
        EXPECT_EQ(log.count(bindErr), 2);
        EXPECT_EQ(out->mState, bkCTCPStateINIT);
        // A failed try keeps no descriptor; the connection waits in INIT with only its timer.
        EXPECT_LT(out->mFd, 0);
        EXPECT_TRUE(rec.events.empty());

        if (t.un)
            unlink(p.c_str());
        else
            close(blocker);
        // The address is free now, but the listener finds out only at its next period. The timer
        // must be gone after that success, or it would go on firing on a working listener.
        bkt::advanceMs(t.period);
        pass();
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].state, bkCTCPStateLISTEN);
        EXPECT_EQ(out->mState, bkCTCPStateLISTEN);
        EXPECT_EQ(out->mSensorTimer, nullptr);
        int c = t.un ? dialUn(p) : dial(AF_INET, port);
        EXPECT_GE(c, 0);
        if (c >= 0)
            close(c);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, out), bkRtn_SUCCESS);
    }
}

TEST_F(ServerTest, ReleasingAListenerInInitStopsItsRetries)
{
    BkCTCPConn* out = nullptr;
    xui16 port = freePort();
    ASSERT_EQ(listenTcp(bkIPvModeV4, "127.0.0.1", port, sopt(uTrue), &out), bkRtn_SUCCESS);
    // Counted while the retry timer exists, so a drop of exactly one shows that the release freed
    // that timer and no other.
    xui32 timers = w->sTimerArray->mHoldNum;
    EXPECT_EQ(bkCTCPRequestDisConn(ent, out), bkRtn_SUCCESS);
    EXPECT_EQ(w->sTimerArray->mHoldNum, timers - 1);
    // A full TCP retry period. A timer that had survived the release would bind here, and the dial
    // below would then succeed.
    bkt::advanceMs(2000);
    pass();
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(dial(AF_INET, port), -1);
}

// Checks what an empty host binds to in each mode. Mode All is one IPv6 socket with V6ONLY off,
// which also takes IPv4 peers; mode V6 sets V6ONLY and so refuses them; mode V4 is a plain IPv4
// socket. The -1 in that row is a filler, as the option is read for IPv6 sockets only.
TEST_F(ServerTest, WildcardListenerPerMode)
{
    int ns = bkTestNetNsEnter();
    if (ns < 0)
        GTEST_SKIP() << "no private network namespace";
    struct { BkIPvMode mode; int family; int v6only; bool v4peer; } cases[] = {
        {bkIPvModeAll, AF_INET6, 0, true},
        {bkIPvModeV6, AF_INET6, 1, false},
        {bkIPvModeV4, AF_INET, -1, true},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.mode);
        rec.events.clear();
        xui16 port = freePort(t.family);
        BkCTCPConn* out = nullptr;
        ASSERT_EQ(listenTcp(t.mode, "", port, sopt(), &out), bkRtn_SUCCESS);
        BkAddr a;
        memset(&a, 0, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(out->mFd, (sockaddr*)&a, &len);
        EXPECT_EQ(a.mFamily, t.family);
        EXPECT_TRUE(a.mIsNullAddr() == uTrue);
        EXPECT_EQ(a.mGetPort(), port);
        if (t.family == AF_INET6) {
            EXPECT_EQ(intOpt(out->mFd, IPPROTO_IPV6, IPV6_V6ONLY), t.v6only);
        }
        // Dials over IPv4 in each mode, so for the IPv6 sockets the outcome depends on V6ONLY
        // alone.
        int c = dial(AF_INET, port);
        EXPECT_EQ(c >= 0, t.v4peer);
        if (c >= 0) {
            passUntil([&] { return !connected().empty(); });
            ASSERT_EQ(connected().size(), 1u);
            close(c);
        }
        EXPECT_EQ(bkCTCPRequestDisConn(ent, out), bkRtn_SUCCESS);
    }
    bkTestNetNsLeave(ns);
}

// One bad argument per call, the others valid, so each refusal has a single cause. Names are
// refused from 48 characters on: n48 has 48, and p48 has the 5 of "/tmp/" plus 43.
TEST_F(ServerTest, RefusedSetUps)
{
    BkCTCPInitServerOpt o = sopt();
    xc8 host[] = "127.0.0.1";
    std::string n48(48, 'h'), p48 = "/tmp/" + std::string(43, 'p');
    BkCTCPConn* c = reinterpret_cast<BkCTCPConn*>(0x1);
    EXPECT_EQ(bkCTCPInitializeServer(ent, bkIPvModeV4, host, 0, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, (BkIPvMode)3, host, 80, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, bkIPvModeV4, nullptr, 80, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(nullptr, bkIPvModeV4, host, 80, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, bkIPvModeV4, host, 80, this, nullptr, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, bkIPvModeV4, host, 80, this, &o, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, bkIPvModeV4, &n48[0], 80, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, nullptr, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, &p48[0], this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPInitializeServer(ent, &p48[0], this, nullptr, &c), bkRtn_BADARG);
    // Refused arguments leave the out pointer untouched, unlike a failed bind, which sets it to
    // null.
    EXPECT_EQ(c, reinterpret_cast<BkCTCPConn*>(0x1));
    EXPECT_EQ(bkCTCPInitServerOptSetDefault(nullptr), bkRtn_BADARG);
    // A 47-character path passes the check.
    std::string dir = path("");
    // The directory name with its slash has 17 characters, so 30 are added to reach 47. This path
    // is built by hand and must be noted for removal separately.
    std::string p47 = dir + std::string(47 - dir.size(), 'q');
    mPaths.push_back(p47);
    EXPECT_EQ(listenUn(p47, o, &c), bkRtn_SUCCESS);
    EXPECT_EQ(held(ent), 1u);
}

// --- Accept -------------------------------------------------------------------------

TEST_F(ServerTest, EachPeerBecomesAConnectionWithTheListenersSettings)
{
    struct {
        bool un;
        bool v6;
    } cases[] = {{false, false}, {false, true}, {true, false}};
    // The same checks for IPv4, IPv6 and Unix listeners. The options differ from the defaults used
    // elsewhere so that values copied to the accepted connections can be recognised.
    for (auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "un " << t.un << " v6 " << t.v6);
        bkt::LogCapture log;
        rec.events.clear();
        BkCTCPInitServerOpt o = sopt();
        o.mPri = 1;
        o.mIsSoftClose = uTrue;
        o.mOnePollRcvNum = 5;
        std::string p = t.un ? path("acc") : "";
        xui16 port = freePort();
        BkCTCPConn* srv = nullptr;
        ASSERT_EQ(t.un   ? listenUn(p, o, &srv)
                  : t.v6 ? listenTcp(bkIPvModeV6, "::1", port, o, &srv)
                         : listenTcp(bkIPvModeV4, "127.0.0.1", port, o, &srv),
                  bkRtn_SUCCESS);
        int peers[2];
        for (int& pf : peers) {
            pf = t.un ? dialUn(p) : dial(t.v6 ? AF_INET6 : AF_INET, port);
            ASSERT_GE(pf, 0);
            mOwnFds.push_back(pf);
        }
        // One accept per readiness.
        pass();
        // Both peers are already waiting, yet one pass accepts just one of them; the other is
        // taken in a later pass.
        EXPECT_EQ(connected().size(), 1u);
        passUntil([&] { return connected().size() == 2; });
        // Connections are accepted in the order the peers dialled, so cs[i] belongs to peers[i].
        // The port comparison below and the exchange of data rely on this.
        std::vector<BkCTCPConn*> cs = connected();
        ASSERT_EQ(cs.size(), 2u);
        for (int i = 0; i < 2; i++) {
            BkCTCPConn* c = cs[i];
            EXPECT_NE(c, srv);
            EXPECT_EQ(c->mChoice, bkCTCPChoiceGClient);
            EXPECT_EQ(c->mState, bkCTCPStateCONNECTED);
            EXPECT_EQ(c->mUserPtr, this);
            EXPECT_EQ(c->mPri, 1);
            // Soft close is taken over for TCP only; connections from a Unix listener have it off
            // even though the listener asked for it.
            EXPECT_EQ(c->mIsSoftClose, t.un ? uFalse : uTrue);
            EXPECT_EQ(c->mOnePollRcvNum, 5u);
            EXPECT_EQ(c->mConnType, srv->mConnType);
            EXPECT_EQ(c->mHostName[0], 0);
            EXPECT_EQ(c->mSensorRdFd->mPri, 1);
            if (!t.un) {
                BkAddr pa;
                socklen_t len = sizeof(pa);
                getsockname(peers[i], (sockaddr*)&pa, &len);
                EXPECT_EQ(c->mPeerAddr.mBkAddr.mGetPort(), pa.mGetPort());
                EXPECT_EQ(c->mLocAddr.mBkAddr.mGetPort(), port);
            }
        }
        EXPECT_EQ(srv->mState, bkCTCPStateLISTEN);
        // The listener and its two accepted connections.
        EXPECT_EQ(held(ent), 3u);
        // Served, and independent of the listener.
        EXPECT_EQ(bkCTCPRequestDisConn(ent, srv), bkRtn_SUCCESS);
        // The listener is gone by now. One message goes in on the second connection and one out on
        // the first, so both directions are shown to work without it.
        std::string m = head24(2) + "ok";
        ASSERT_EQ(write(peers[1], m.data(), m.size()), (ssize_t)m.size());
        rec.reads.clear();
        passUntil([&] { return !rec.reads.empty(); });
        ASSERT_EQ(rec.reads.size(), 1u);
        EXPECT_EQ(rec.reads[0], m);
        EXPECT_EQ(rec.readConns[0], cs[1]);
        ASSERT_EQ(bkCTCPConnSend(cs[0], &m[0], m.size(), uTrue), bkRtn_SUCCESS);
        EXPECT_EQ(readN(peers[0], m.size()), m);
        for (BkCTCPConn* c : cs) {
            // Soft close came from the listener's options; it is turned off first so that the
            // release does not take that way.
            c->mIsSoftClose = uFalse;
            bkCTCPRequestDisConn(ent, c);
        }
        // Options of listeners only are not tried on an accepted socket.
        EXPECT_FALSE(log.has("IPV6_V6ONLY) Fail")) << log.text();
    }
}

// The parent sets up the listener and the child inherits it along with the world. Lowering the
// limit and using up descriptors happens in the child alone, so the test process keeps its own.
// The sequence is: fill the table, let a peer connect, see one FDMAX, free descriptors, then see
// accepting resume only after the pause.
TEST_F(ServerTest, DescriptorExhaustionRaisesFdMaxAndAcceptingResumes)
{
    xui16 port = freePort();
    BkCTCPConn* srv = nullptr;
    ASSERT_EQ(listenTcp(bkIPvModeV4, "127.0.0.1", port, sopt(), &srv), bkRtn_SUCCESS);
    int st = 0;
    std::string r = inChild(
        [&]() -> std::string {
            rlimit lim;
            getrlimit(RLIMIT_NOFILE, &lim);
            // Only the soft limit is lowered, which needs no privilege and keeps the filling
            // short.
            lim.rlim_cur = 256;
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
                return "setrlimit";
            std::vector<int> fill;
            for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
                fill.push_back(fd);
            // EMFILE confirms that the loop stopped at the descriptor limit and not for some other
            // reason.
            if (errno != EMFILE || fill.empty())
                return "fill";
            close(fill.back());
            fill.pop_back();
            // The last free descriptor goes to the peer: none is left.
            if (dial(AF_INET, port) < 0)
                return "dial";
            rec.events.clear();
            pass();
            pass();
            // Accepting rests instead of failing again at every pass.
            if (rec.count(bkCTCPStateFDMAX) != 1 || rec.events[0].conn != srv)
                return "FDMAX not once: " + std::to_string(rec.events.size());
            if (srv->mState != bkCTCPStateLISTEN || held(ent) != 1)
                return "listener gone";
            // Room beyond the reserve, and the pause over.
            for (int i = 0; i <= BK_CTCP_FD_RESERVE; i++) {
                close(fill.back());
                fill.pop_back();
            }
            // There is room again, but the clock has not moved, so the waiting peer must still not
            // be accepted.
            pass();
            if (!connected().empty())
                return "accepted while resting";
            // Now the pause has run out too. The peer has been waiting in the kernel's queue all
            // along and is accepted without dialling again, which makes two held connections.
            bkt::advanceMs(BK_CTCP_ACCEPT_PAUSE_MS);
            pass();
            pass();
            if (connected().size() != 1 || held(ent) != 2)
                return "not resumed";
            return "";
        },
        &st);
    EXPECT_EQ(r, "");
    // An empty text alone proves nothing, as a child killed by a signal or its alarm also sends
    // none. The exit status tells that apart from success.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(ServerTest, UnexpectedAcceptErrorReleasesTheListener)
{
    xui16 port = freePort();
    BkCTCPConn* srv = nullptr;
    ASSERT_EQ(listenTcp(bkIPvModeV4, "127.0.0.1", port, sopt(), &srv), bkRtn_SUCCESS);
    // Copied before the error because the listener is released by it. From then on srv is only
    // compared as a pointer, and the key shows that the connection can no longer be found.
    BkCTCPMagicKey key = srv->mMagicKey;
    // A listener shut down under the transport: readable, and accept says
    // EINVAL.
    ASSERT_EQ(shutdown(srv->mFd, SHUT_RDWR), 0);
    passUntil([&] { return !rec.events.empty() && rec.events.back().state != bkCTCPStateLISTEN; }, 20);
    // The first event is LISTEN from the set-up, the second the error. BADDATA comes once, with no
    // further event for the release.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].conn, srv);
    EXPECT_EQ(rec.events[1].state, bkCTCPStateBADDATA);
    BkCTCPConn* f = nullptr;
    EXPECT_EQ(bkCTCPFindConn(ent, key, &f), bkRtn_BADVAL);
    EXPECT_EQ(held(ent), 0u);
}

// --- Unix domain ----------------------------------------------------------------------

TEST_F(ServerTest, ForcedRemovesAStaleFileWithoutItTheBindFails)
{
    std::string p = path("stale");
    staleSocketFile(p);
    BkCTCPInitServerOpt o = sopt();
    BkCTCPConn* srv = nullptr;
    // Without mForced the existing file is left alone and the bind fails, even though nobody
    // listens on it.
    EXPECT_EQ(listenUn(p, o, &srv), bkRtn_BADVAL);
    EXPECT_EQ(held(ent), 0u);
    o.mForced = uTrue;
    ASSERT_EQ(listenUn(p, o, &srv), bkRtn_SUCCESS);
    EXPECT_EQ(srv->mState, bkCTCPStateLISTEN);
    EXPECT_EQ(srv->mForced, uTrue);
    int c = dialUn(p);
    ASSERT_GE(c, 0);
    mOwnFds.push_back(c);
    passUntil([&] { return !connected().empty(); });
    EXPECT_EQ(connected().size(), 1u);
    // Release leaves the file; a forced listener takes the path again.
    EXPECT_EQ(bkCTCPRequestDisConn(ent, srv), bkRtn_SUCCESS);
    struct stat sb;
    EXPECT_EQ(stat(p.c_str(), &sb), 0);
    // The file left by the release would block a plain bind, so this success depends on mForced
    // still being set in o.
    ASSERT_EQ(listenUn(p, o, &srv), bkRtn_SUCCESS);
}

// Nobody else may connect to a Unix listener, whatever the umask; a
// narrower umask still narrows, and the process's own comes back.
TEST_F(ServerTest, UnixListenerFileIsClosedToOthers)
{
    // The file mode is 0660 with the umask's bits taken away: 022 gives 0640 and 077 gives 0600.
    // With umask 0, the 0660 shows that others are shut out by the listener itself.
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{0, 0660}, {022, 0640}, {077, 0600}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        std::string p = path("private" + std::to_string(n++));
        mode_t old = umask(c.umask);
        BkCTCPConn* srv = nullptr;
        BkRtn r = listenUn(p, sopt(), &srv);
        // umask returns the mask it replaces, so one call both restores the test's own and shows
        // that listening left the case's mask in place. It stands before the assertions, which
        // could otherwise return with the wrong mask set.
        EXPECT_EQ(umask(old), c.umask);
        ASSERT_EQ(r, bkRtn_SUCCESS);
        struct stat sb;
        ASSERT_EQ(stat(p.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISSOCK(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 0777, c.mode);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, srv), bkRtn_SUCCESS);
    }
}

// Runs a listening child, interrupts it and checks that its socket file is gone. The child leaves
// with 3 if listening fails and 4 if the world loop returns, so status 0 means that the interrupt
// itself ended the process in an orderly way.
TEST_F(ServerTest, InterruptRemovesTheSocketFileOfAUnixListener)
{
    std::string p = path("sigint");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        alarm(60);
        // The real clock and wait: only the interrupt ends this loop.
        bkWorldSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
        BkCTCPConn* srv = nullptr;
        if (listenUn(p, sopt(), &srv) != bkRtn_SUCCESS)
            _exit(3);
        (void)!write(ready[1], "r", 1);
        bkWorldRun(w);
        _exit(4);
    }
    // With the parent's write end closed, a child that dies early makes the read below return 0,
    // and the test fails instead of hanging.
    close(ready[1]);
    char c = 0;
    // Waits until the child is listening. An interrupt sent earlier could arrive before there is a
    // file to remove.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    struct stat sb;
    // The file must exist before the signal, or its absence at the end would prove nothing.
    EXPECT_EQ(stat(p.c_str(), &sb), 0);
    kill(child, SIGINT);
    int st = 0;
    waitpid(child, &st, 0);
    // A child ended by the signal's default action, or by its alarm, counts as signalled and not
    // as exited, and fails here.
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_NE(stat(p.c_str(), &sb), 0);
}

} // namespace
