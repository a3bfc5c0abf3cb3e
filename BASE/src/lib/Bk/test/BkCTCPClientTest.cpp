// Client requests against loopback peers: option times, connect outcomes,
// the in-progress back-off, refusals, Unix-domain paths and output queued
// before the connect completes. Time is driven on the world's clock.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "BkCTCPTestUtil.h"
#include "BkTestNetNs.h"

using namespace ctcpt;

namespace {

// The timer periods in milliseconds that a connect in progress goes through after its first check.
// There are 19 of them and they add up to 16664, which the back-off test checks against the driven
// clock.
const xui32 kBackOff[] = {2,   3,   4,   5,   10,   20,   30,   40,   50,  100,
                          200, 300, 400, 500, 1000, 2000, 3000, 4000, 5000};

// A loopback listener on a free port; backlog 0 with one queued peer makes
// a listener that never answers again.
int listenLoop(int family, xui16* port, int backlog = 16)
{
    int     l = socket(family, SOCK_STREAM, 0);
    BkAddr  a;
    memset(&a, 0, sizeof(a));
    xc8 host[16];
    strcpy(host, family == AF_INET ? "127.0.0.1" : "::1");
    a.mSetAddr(family == AF_INET ? bkIPvModeV4 : bkIPvModeV6, host, 0);
    // Port 0 leaves the choice to the kernel, and getsockname then overwrites the address with the
    // real port. The lengths 16 and 28 are those of the IPv4 and IPv6 socket addresses, so bind
    // gets the size that fits the family.
    socklen_t len = sizeof(a);
    if (l < 0 || bind(l, (sockaddr*)&a, family == AF_INET ? 16 : 28) != 0 || listen(l, backlog) != 0 ||
        getsockname(l, (sockaddr*)&a, &len) != 0) {
        // The message is built before the close, which could change errno. The -1 lets the caller
        // stop with its own assertion.
        ADD_FAILURE() << "no loopback listener: " << strerror(errno);
        if (l >= 0)
            close(l);
        return -1;
    }
    *port = a.mGetPort();
    return l;
}

// Takes a port the kernel had free and gives it up again. With no listener on it, a loopback
// connect is refused at once instead of timing out.
xui16 closedPort()
{
    xui16 p = 0;
    int   l = listenLoop(AF_INET, &p);
    close(l);
    return p;
}

// Waits for a bounded time first, so a connection that never arrives gives -1 instead of blocking
// the test in accept. The descriptor belongs to the caller.
int acceptWithin(int l, int ms)
{
    if (!waitReadable(l, ms))
        return -1;
    return accept(l, nullptr, nullptr);
}

// Adds a client entity, option and request helpers, and a lazily made private directory to
// CtcpTest. A typical test calls request() or requestUn(), then drives the connection with pass()
// and step() and looks at the events in rec.
class ClientTest : public CtcpTest {
protected:
    BkCTCPEntity* ent = nullptr;
    // An empty string means no directory has been made yet. path() fills it on first use and
    // TearDown removes the directory only then.
    char          mDir[32] = "";

    void SetUp() override
    {
        CtcpTest::SetUp();
        ent = entity(bkCTCPEntityHead);
    }
    void TearDown() override
    {
        CtcpTest::TearDown();
        if (mDir[0] != 0) {
            // The files go first, because rmdir only removes an empty directory. The result of
            // unlink is ignored, since a test may name a path that never comes to exist or name
            // one twice.
            for (auto& p : mPaths)
                unlink(p.c_str());
            rmdir(mDir);
        }
    }

    // Times are in units of 10 ms, so the defaults are a retry time of 1 s and an in-progress time
    // of 200 ms. A retry number of 0 means no limit on refused attempts.
    BkCTCPReqConnOpt ropt(xui32 retryNum = 0, xui32 retryTout = 100, xui32 inprog = 20)
    {
        BkCTCPReqConnOpt o;
        // Starting from the library's defaults gives the fields not set here, such as mForced, a
        // defined value.
        EXPECT_EQ(bkCTCPReqConnOptSetDefault(&o), bkRtn_SUCCESS);
        o.mRetryNum = retryNum;
        o.mRetryTout = retryTout;
        o.mInprogressRetryTout = inprog;
        return o;
    }

    BkCTCPConn* request(const char* host, xui16 port, BkCTCPReqConnOpt o,
                        BkIPvMode mode = bkIPvModeV4, const char* local = nullptr, xui16 lport = 0)
    {
        // The call takes writable character pointers, hence the copies. A null local host is
        // passed on as null and not as an empty string, because the tests need to tell the two
        // apart.
        std::string h = host, l = local != nullptr ? local : "";
        BkCTCPConn* c = nullptr;
        EXPECT_EQ(bkCTCPRequestConnection(ent, mode, &h[0], port, local != nullptr ? &l[0] : nullptr,
                                          lport, this, &o, &c),
                  bkRtn_SUCCESS);
        return c;
    }

    // The Unix-domain form, with a path for each end; an empty local path asks for no binding. A
    // test of a refusal passes the code it expects in want.
    BkCTCPConn* requestUn(const std::string& peer, const std::string& local, BkCTCPReqConnOpt o,
                          BkRtn want = bkRtn_SUCCESS)
    {
        std::string p = peer, l = local;
        BkCTCPConn* c = nullptr;
        EXPECT_EQ(bkCTCPRequestConnection(ent, &p[0], &l[0], this, &o, &c), want);
        return c;
    }

    // Reads the reload time of the connection's sensor timer. Valid only while that timer exists,
    // as mSensorTimer is null once the connection is up.
    static xui32 period(BkCTCPConn* c)
    {
        xui32 r = 0;
        EXPECT_EQ(bkSensorTimerGetReload(c->mSensorTimer, &r), bkRtn_SUCCESS);
        return r;
    }

    // One run of the retry sensor: its period on the clock, then a pass.
    void step(BkCTCPConn* c)
    {
        // The period is read before the pass, because the pass may set a new one for the following
        // run.
        bkt::advanceMs(period(c));
        pass();
    }

    // A path in a private directory, removed at teardown.
    std::string path(const std::string& name)
    {
        // mkdtemp replaces the X characters in place. The short prefix matters: a path may have at
        // most 47 characters, and the directory with its slash already takes 17.
        if (mDir[0] == 0) {
            strcpy(mDir, "/tmp/bkcliXXXXXX");
            EXPECT_NE(mkdtemp(mDir), nullptr);
        }
        mPaths.push_back(std::string(mDir) + "/" + name);
        return mPaths.back();
    }

    std::vector<std::string> mPaths;
};

// --- Times ------------------------------------------------------------------

TEST_F(ClientTest, OptionTimesAreInUnitsOfTenMilliseconds)
{
    // The retry time shows after a refused attempt.
    struct { xui32 opt, ms; } retry[] = {{0, 1000}, {99, 1000}, {100, 1000}, {150, 1500}};
    // A TCP retry time below 100 units is raised to 100: 0 and 99 both give 1000 ms, while 150 is
    // used as it is and gives 1500 ms. The Unix requests further down have no such floor.
    for (auto& t : retry) {
        SCOPED_TRACE(t.opt);
        BkCTCPConn* c = request("127.0.0.1", closedPort(), ropt(0, t.opt));
        ASSERT_NE(c, nullptr);
        pass();
        // The first pass may find the attempt still in progress, so the timer is run a few more
        // times until the refusal closes the socket. Only then does the timer carry the retry
        // time.
        for (int i = 0; i < 5 && c->mFd >= 0; i++)
            step(c);
        ASSERT_LT(c->mFd, 0);
        EXPECT_EQ(period(c), t.ms);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
    }
    // The in-progress time is the first period of a connect in progress.
    xui16 port = 0;
    int   l = listenLoop(AF_INET, &port);
    ASSERT_GE(l, 0);
    // From 1 to 49 the option is multiplied by 10 ms. The ends differ: 0 gives 1 ms, and 50 drops
    // back to 10 ms instead of giving 500.
    struct { xui32 opt, ms; } inprog[] = {{0, 1}, {1, 10}, {20, 200}, {49, 490}, {50, 10}};
    for (auto& t : inprog) {
        SCOPED_TRACE(t.opt);
        BkCTCPConn* c = request("127.0.0.1", port, ropt(0, 100, t.opt));
        ASSERT_NE(c, nullptr);
        // Shows that connect did not finish on the spot. The period read next is the in-progress
        // time only in that case.
        ASSERT_EQ(c->mRtnConnect, -1);
        EXPECT_EQ(period(c), t.ms);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
    }
    close(l);
    EXPECT_TRUE(rec.events.empty());

    // Unix: option × 10 ms, with 0 taken as 10 ms for both times.
    BkCTCPConn* c = requestUn(path("nobody"), "", ropt(0, 0, 0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(period(c), 10u);
    // A connect to a path with no socket fails at once, so a single pass closes the descriptor and
    // switches the timer from the in-progress to the retry time.
    pass();
    ASSERT_LT(c->mFd, 0);
    EXPECT_EQ(period(c), 10u);
    EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
    // Different values for the two times show which one is in force: 3 units give 30 ms at first,
    // and 7 units give 70 ms after the refusal.
    c = requestUn(path("nobody"), "", ropt(0, 7, 3));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(period(c), 30u);
    pass();
    EXPECT_EQ(period(c), 70u);
    EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
    EXPECT_EQ(held(ent), 0u);
}

// --- Outcomes ------------------------------------------------------------------

TEST_F(ClientTest, ListeningPeerConnectsAtTheFirstRunOfTheRetryTimer)
{
    // The third row leaves the family open with bkIPvModeAll. The connection must then end up with
    // the mode of the address actually used, which is V4.
    struct { int family; const char* host; BkIPvMode mode; } cases[] = {
        {AF_INET, "127.0.0.1", bkIPvModeV4},
        {AF_INET6, "::1", bkIPvModeV6},
        {AF_INET, "127.0.0.1", bkIPvModeAll},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.host);
        rec.events.clear();
        xui16 port = 0;
        int   l = listenLoop(t.family, &port);
        ASSERT_GE(l, 0);
        BkCTCPConn* c = request(t.host, port, ropt(), t.mode);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mState, bkCTCPStateINIT);
        EXPECT_EQ(c->mChoice, bkCTCPChoiceClient);
        EXPECT_EQ(c->mConnType, bkCTCPConnTypeTCP);
        // The count starts at 19, the number of periods in kBackOff.
        EXPECT_EQ(c->mInprogressRetryCount, 19u);
        EXPECT_STREQ(c->mPortStr, std::to_string(port).c_str());
        EXPECT_TRUE(rec.events.empty());

        // Nobody has accepted yet. The kernel completes the handshake from the listener's backlog,
        // so the connect can already be seen as done here.
        pass();
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].conn, c);
        EXPECT_EQ(rec.events[0].state, bkCTCPStateCONNECTED);
        EXPECT_EQ(c->mState, bkCTCPStateCONNECTED);
        // The sensor timer only serves the connect phase and is gone afterwards, so period() and
        // step() must not be called from here on.
        EXPECT_EQ(c->mSensorTimer, nullptr);
        EXPECT_EQ(c->mUserPtr, this);
        EXPECT_EQ(c->mIPvMode, t.family == AF_INET ? bkIPvModeV4 : bkIPvModeV6);

        // In service both ways.
        int peer = acceptWithin(l, 1000);
        ASSERT_GE(peer, 0);
        mOwnFds.push_back(peer);
        BkAddr pa;
        socklen_t len = sizeof(pa);
        getpeername(peer, (sockaddr*)&pa, &len);
        // The source port seen by the server has to equal the recorded local port, which shows
        // that mLocAddr holds the port the kernel picked.
        EXPECT_EQ(pa.mGetPort(), c->mLocAddr.mBkAddr.mGetPort());
        std::string m = head24(2) + "hi";
        ASSERT_EQ(write(peer, m.data(), m.size()), (ssize_t)m.size());
        rec.reads.clear();
        passUntil([&] { return !rec.reads.empty(); });
        ASSERT_EQ(rec.reads.size(), 1u);
        // The reader is handed the whole message, header included, in one piece.
        EXPECT_EQ(rec.reads[0], m);
        ASSERT_EQ(bkCTCPConnSend(c, &m[0], m.size(), uTrue), bkRtn_SUCCESS);
        EXPECT_EQ(readN(peer, m.size()), m);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
        close(l);
    }
}

TEST_F(ClientTest, RefusedAttemptsFollowTheRetryCount)
{
    // Retries before the attempt that cancels; 0 retries for ever (bounded
    // here at four).
    struct { xui32 retryNum; int retried; bool cancels; } cases[] = {
        {1, 0, true}, {3, 2, true}, {0, 4, false}};
    // The retry number counts attempts, the first one included. With 3, two refusals are each
    // followed by a wait and the third cancels; with 1 the first refusal cancels.
    for (auto& t : cases) {
        SCOPED_TRACE(t.retryNum);
        rec.events.clear();
        BkCTCPConn* c = request("127.0.0.1", closedPort(), ropt(t.retryNum, 150));
        ASSERT_NE(c, nullptr);
        // Saved now, so that the lookup after the cancel can go by key and show that the entity no
        // longer knows the connection.
        BkCTCPMagicKey key = c->mMagicKey;
        pass();
        int retried = 0;
        for (int guard = 0; guard < 40 && rec.events.empty() && retried < t.retried; guard++) {
            // An open descriptor means the attempt is still undecided, so the timer is run on
            // without counting a retry.
            if (c->mFd >= 0) {
                step(c);
                continue;
            }
            // Refused: the next attempt comes the retry time later, not before.
            retried++;
            EXPECT_EQ(period(c), 1500u);
            // 150 units are 1500 ms. Stopping 1 ms short and then adding the last one pins the
            // retry to exactly that moment.
            bkt::advanceMs(1499);
            pass();
            EXPECT_LT(c->mFd, 0);
            bkt::advanceMs(1);
            pass();
            EXPECT_GE(c->mFd, 0);
        }
        // The last attempt has been started but its refusal not yet noticed, so the timer is run
        // until the cancel arrives, ten times at most.
        for (int guard = 0; guard < 10 && rec.events.empty() && t.cancels; guard++)
            step(c);
        EXPECT_EQ(retried, t.retried);
        if (t.cancels) {
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].conn, c);
            EXPECT_EQ(rec.events[0].state, bkCTCPStateCANCEL);
            BkCTCPConn* f = nullptr;
            EXPECT_EQ(bkCTCPFindConn(ent, key, &f), bkRtn_BADVAL);
        } else {
            EXPECT_TRUE(rec.events.empty());
            EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
        }
        EXPECT_EQ(held(ent), 0u);
    }
}

TEST_F(ClientTest, PeerThatNeverAnswersIsCancelledAfterTheWholeBackOff)
{
    // A full accept queue drops every further handshake.
    xui16 port = 0;
    int   l = listenLoop(AF_INET, &port, 0);
    ASSERT_GE(l, 0);
    mOwnFds.push_back(l);
    // This connection is never accepted and fills the listener's queue. The clients that follow
    // get neither an answer nor a refusal and stay in progress.
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    mOwnFds.push_back(filler);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(filler, (sockaddr*)&a, sizeof(a)), 0);

    const std::vector<xui32> want(std::begin(kBackOff), std::end(kBackOff));
    // The retry number plays no part here. With no limit or with 5, a silent peer is given up
    // after one run through the back-off.
    for (xui32 retryNum : {0u, 5u}) {
        SCOPED_TRACE(retryNum);
        rec.events.clear();
        BkCTCPConn* c = request("127.0.0.1", port, ropt(retryNum));
        ASSERT_NE(c, nullptr);
        // The option's 200 ms only covers the time to the first check. After that check the timer
        // moves to the 2 ms that opens kBackOff.
        EXPECT_EQ(period(c), 200u);
        pass();  // the first check
        std::vector<xui32> periods;
        long driven = 0;
        while (rec.events.empty() && periods.size() < 30) {
            // Noted before the step, because the last step ends in the cancel. The limit of 30 in
            // the loop lies well above the 19 periods expected.
            periods.push_back(period(c));
            driven += periods.back();
            step(c);
        }
        EXPECT_EQ(periods, want);
        // The four groups of kBackOff add up to 14 + 150 + 1500 + 15000 ms.
        EXPECT_EQ(driven, 16664);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].state, bkCTCPStateCANCEL);
        EXPECT_EQ(held(ent), 0u);
    }
}

TEST_F(ClientTest, BackOffStepsAreOneBudgetForAllAttempts)
{
    // Each new attempt to a refusing port is in progress once: 19 attempts
    // use up the steps and the 20th cancels, though retries are endless.
    BkCTCPConn* c = request("127.0.0.1", closedPort(), ropt(0, 100));
    ASSERT_NE(c, nullptr);
    pass();
    int attempts = 0;
    for (int guard = 0; guard < 200 && rec.events.empty(); guard++) {
        // A new attempt shows as a closed descriptor before the step and an open one after it, or
        // as the cancel event. The attempt made by request() itself is therefore not in the count.
        bool closed = c->mFd < 0;
        step(c);
        if (closed && (c->mFd >= 0 || !rec.events.empty()))
            attempts++;
    }
    EXPECT_EQ(attempts, 20);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateCANCEL);
}

TEST_F(ClientTest, LocalHostBindsOnlyWhenNamed)
{
    xui16 port = 0;
    int   l = listenLoop(AF_INET, &port);
    ASSERT_GE(l, 0);
    mOwnFds.push_back(l);
    // Held, so a bind to it would fail the request.
    xui16 busy = 0;
    int   b = listenLoop(AF_INET, &busy);
    mOwnFds.push_back(b);
    xui16 freeP = closedPort();
    struct { const char* local; xui16 lport; bool bound; } cases[] = {
        {nullptr, busy, false}, {"", busy, false}, {"127.0.0.1", freeP, true}};
    // The first two rows name a port that another listener holds. They connect all the same, so
    // without a local host the local port must have been ignored; the third row names a host and
    // gets the very port it asked for.
    for (auto& t : cases) {
        SCOPED_TRACE(t.lport);
        rec.events.clear();
        BkCTCPConn* c = request("127.0.0.1", port, ropt(), bkIPvModeV4, t.local, t.lport);
        ASSERT_NE(c, nullptr);
        pass();
        ASSERT_EQ(c->mState, bkCTCPStateCONNECTED);
        if (t.bound)
            EXPECT_EQ(c->mLocAddr.mBkAddr.mGetPort(), t.lport);
        else
            EXPECT_NE(c->mLocAddr.mBkAddr.mGetPort(), t.lport);
        int peer = acceptWithin(l, 1000);
        if (peer >= 0)
            close(peer);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, c), bkRtn_SUCCESS);
    }
}

TEST_F(ClientTest, QueuedOutputReachesThePeerBeforeConnected)
{
    xui16 port = 0;
    int   l = listenLoop(AF_INET, &port);
    ASSERT_GE(l, 0);
    mOwnFds.push_back(l);
    BkCTCPConn* c = request("127.0.0.1", port, ropt());
    ASSERT_NE(c, nullptr);

    GenPool* q = new GenPool(4096, 0, 4096, 0, 0, 0, "ClientTestQ", 0, nullptr, 0);
    std::string m1 = head24(3) + "one", m2 = head24(3) + "two";
    ASSERT_EQ(q->mSetPayload(m1.data(), (xui16)m1.size(), nullptr, nullptr, 0), uTrue);
    ASSERT_EQ(q->mSetPayload(m2.data(), (xui16)m2.size(), nullptr, nullptr, 0), uTrue);
    // The queue that the connection came with is fetched before it is replaced, because the test
    // has to delete it. The new queue is left with the connection and not deleted here.
    GenPool* old = nullptr;
    ASSERT_EQ(bkCTCPConnGetOutgoingQ(c, &old), bkRtn_SUCCESS);
    ASSERT_EQ(bkCTCPConnSetOutgoingQ(c, q), bkRtn_SUCCESS);
    delete old;

    // The peer is accepted before the client's first pass, so that the event handler below has a
    // socket to read from.
    int peer = acceptWithin(l, 1000);
    ASSERT_GE(peer, 0);
    mOwnFds.push_back(peer);
    std::string atConnected;
    // Reads from the peer at the very moment CONNECTED is reported, so whatever is found there was
    // sent before the event. MSG_DONTWAIT keeps the handler from blocking when nothing has
    // arrived.
    rec.onEvent = [&](BkCTCPEntity*, BkCTCPConn*, BkCTCPState s) {
        if (s != bkCTCPStateCONNECTED)
            return;
        char buf[128];
        ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            atConnected.assign(buf, (size_t)n);
    };
    pass();
    ASSERT_EQ(rec.count(bkCTCPStateCONNECTED), 1);
    // Both messages must be there in the order they were queued, and the queue must be empty
    // afterwards.
    EXPECT_EQ(atConnected, m1 + m2);
    EXPECT_EQ(q->mCurPCount, 0u);
}

// --- Refusals --------------------------------------------------------------------

TEST_F(ClientTest, RequestsThatCannotBeMade)
{
    BkCTCPReqConnOpt o = ropt();
    xc8 host[] = "127.0.0.1";
    std::string n48(48, 'h'), n47(47, 'h');
    // A marker, not a usable pointer. It must still be there after the refusals, which shows that
    // a refused request leaves the caller's output alone.
    BkCTCPConn* c = reinterpret_cast<BkCTCPConn*>(0x1);
    // Each row spoils one argument and keeps the others valid, so a row that is not refused points
    // to the check at fault. The last two rows use names of 48 characters, one more than is
    // allowed.
    struct { BkCTCPEntity* e; BkIPvMode mode; xc8* host; xui16 port; xc8* local;
             BkCTCPReqConnOpt* opt; BkCTCPConn** out; } bad[] = {
        {ent, bkIPvModeV4, host, 0, nullptr, &o, &c},
        {ent, (BkIPvMode)3, host, 80, nullptr, &o, &c},
        {ent, bkIPvModeV4, nullptr, 80, nullptr, &o, &c},
        {nullptr, bkIPvModeV4, host, 80, nullptr, &o, &c},
        {ent, bkIPvModeV4, host, 80, nullptr, nullptr, &c},
        {ent, bkIPvModeV4, host, 80, nullptr, &o, nullptr},
        {ent, bkIPvModeV4, &n48[0], 80, nullptr, &o, &c},
        {ent, bkIPvModeV4, host, 80, &n48[0], &o, &c},
    };
    for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
        SCOPED_TRACE(i);
        auto& t = bad[i];
        EXPECT_EQ(bkCTCPRequestConnection(t.e, t.mode, t.host, t.port, t.local, 0, this, t.opt, t.out),
                  bkRtn_BADARG);
    }
    EXPECT_EQ(c, reinterpret_cast<BkCTCPConn*>(0x1));
    EXPECT_EQ(bkCTCPReqConnOptSetDefault(nullptr), bkRtn_BADARG);

    // Unix: null or over-long paths.
    std::string p = path("p"), e;
    // A null local path is refused, although an empty one is valid and means no binding.
    EXPECT_EQ(bkCTCPRequestConnection(ent, &p[0], nullptr, this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPRequestConnection(ent, nullptr, &e[0], this, &o, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPRequestConnection(ent, &p[0], &e[0], this, nullptr, &c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPRequestConnection(ent, &p[0], &e[0], this, &o, nullptr), bkRtn_BADARG);
    // Pads to exactly 48 and 47 characters whatever the length of the directory name, so the two
    // strings sit on either side of the limit.
    std::string long48 = p + std::string(48 - p.size(), 'x');
    std::string long47 = p + std::string(47 - p.size(), 'x');
    ASSERT_EQ(long48.size(), 48u);
    requestUn(long48, "", o, bkRtn_BADARG);
    requestUn(p, long48, o, bkRtn_BADARG);
    EXPECT_EQ(held(ent), 0u);
    // The request succeeds although nothing listens at the path, because the outcome of the
    // connect is only dealt with in a later pass. The connection therefore has to be given back by
    // hand.
    BkCTCPConn* u = requestUn(long47, "", o);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u->mHostName), long47);
    EXPECT_EQ(bkCTCPRequestDisConn(ent, u), bkRtn_SUCCESS);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(ClientTest, UnresolvableHostLeavesNothing)
{
    // A 47-character name passes the length check and fails resolution.
    std::string n47 = std::string(39, 'n') + ".invalid";
    ASSERT_EQ(n47.size(), 47u);
    // In a network namespace of its own the lookup cannot reach a name server, so the failure does
    // not depend on the machine's network. Where none can be made the test is skipped.
    int ns = bkTestNetNsEnter();
    if (ns < 0)
        GTEST_SKIP() << "no private network namespace";
    bkt::LogCapture log;
    BkCTCPReqConnOpt o = ropt();
    BkCTCPConn* c = nullptr;
    EXPECT_EQ(bkCTCPRequestConnection(ent, bkIPvModeV4, &n47[0], 80, nullptr, 0, this, &o, &c),
              bkRtn_BADVAL);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(held(ent), 0u);
    EXPECT_TRUE(log.has("ERROR : getaddrinfo() Error"));
    // A local host that cannot be resolved either.
    xc8 host[] = "127.0.0.1";
    std::string badLocal = "no-such-local.invalid";
    // Here the remote host is good and only the local one fails. Nothing may stay held in the
    // entity, so whatever was set up for the request has to be undone.
    EXPECT_EQ(bkCTCPRequestConnection(ent, bkIPvModeV4, host, 80, &badLocal[0], 0, this, &o, &c),
              bkRtn_BADVAL);
    EXPECT_EQ(held(ent), 0u);
    pass();
    EXPECT_TRUE(rec.events.empty());
    // The checks since entering the namespace are EXPECTs, which do not return, so a failed one
    // still gets here and the old namespace is restored.
    bkTestNetNsLeave(ns);
}

// --- Unix domain ---------------------------------------------------------------------

TEST_F(ClientTest, UnixPeerNotListeningIsRetriedWithinTheRetryCount)
{
    std::string peer = path("srv");
    // Two attempts, 300 ms between them, and 10 ms to the first check.
    BkCTCPConn* c = requestUn(peer, "", ropt(2, 30, 1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mConnType, bkCTCPConnTypeUnTCP);
    // The TCP request starts this count at 19; a Unix-domain connection has no back-off steps.
    EXPECT_EQ(c->mInprogressRetryCount, 0u);
    pass();
    ASSERT_LT(c->mFd, 0);
    // The number counts down from 2 to 1 with the first refusal. The second refusal leaves none,
    // so the pass at 300 ms cancels.
    EXPECT_EQ(c->mRetryNum, 1u);
    EXPECT_EQ(period(c), 300u);
    bkt::advanceMs(299);
    pass();
    EXPECT_LT(c->mFd, 0);
    bkt::advanceMs(1);
    pass();
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateCANCEL);
    EXPECT_EQ(held(ent), 0u);

    // Endless: the peer starts listening between attempts.
    rec.events.clear();
    c = requestUn(peer, "", ropt(0, 30, 1));
    ASSERT_NE(c, nullptr);
    pass();
    ASSERT_LT(c->mFd, 0);
    // The listener is set up only after the first attempt has failed. A single retry period later
    // the same connection must find it and connect.
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    mOwnFds.push_back(l);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, peer.c_str());
    ASSERT_EQ(bind(l, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(l, 4), 0);
    step(c);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateCONNECTED);
    EXPECT_EQ(c->mSensorTimer, nullptr);
    int s = acceptWithin(l, 1000);
    ASSERT_GE(s, 0);
    mOwnFds.push_back(s);
    std::string m = head24(1) + "u";
    ASSERT_EQ(bkCTCPConnSend(c, &m[0], m.size(), uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(readN(s, m.size()), m);
}

TEST_F(ClientTest, UnixLocalPathIsBoundAndForcedRemovesAStaleFile)
{
    std::string peer = path("srv"), local = path("cli");
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    mOwnFds.push_back(l);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, peer.c_str());
    ASSERT_EQ(bind(l, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(l, 4), 0);
    // A stale file where the client binds.
    int f = open(local.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(f, 0);
    close(f);

    BkCTCPReqConnOpt o = ropt();
    // The bind fails because the path already exists, and the request fails with it. The stale
    // file is left in place, so the forced request below meets the same situation.
    EXPECT_EQ(requestUn(peer, local, o, bkRtn_BADVAL), nullptr);
    EXPECT_EQ(held(ent), 0u);
    o.mForced = uTrue;
    // With the mask at 0 the process takes no permission bits away, so the 0660 checked below can
    // only have been set by the library. The old mask is put back right after the call.
    mode_t old = umask(0);
    BkCTCPConn* c = requestUn(peer, local, o);
    umask(old);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mForced, uTrue);
    EXPECT_EQ(c->mIsSoftClose, uFalse);
    pass();
    ASSERT_EQ(c->mState, bkCTCPStateCONNECTED);
    struct stat st;
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u); // closed to others
    int s = acceptWithin(l, 1000);
    ASSERT_GE(s, 0);
    mOwnFds.push_back(s);
    // The server sees the client's bound path as the peer name. Zeroing the structure first
    // ensures that the path is terminated when it is read as a string.
    sockaddr_un pa{};
    socklen_t len = sizeof(pa);
    getpeername(s, (sockaddr*)&pa, &len);
    EXPECT_EQ(std::string(pa.sun_path), local);
}

} // namespace
