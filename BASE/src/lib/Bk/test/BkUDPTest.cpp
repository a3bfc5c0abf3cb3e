// UDP endpoint: bind with and without retry, datagrams per readiness,
// truncation, sending, wildcard and dual-stack binds, the multicast
// interface and release.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>

#include "BASE/Bk/BkUDP.h"
#include "BASE/Gen/GenUtil.h"
#include "BkTestUtil.h"
#include "BkTestNetNs.h"

namespace {

// What the two callbacks below saw. onRead() adds one entry to reads, terminated and from per
// datagram, so the same index in all three means the same datagram; onEvent() adds state changes.
// Tests compare these lists after each pass.
struct UdpRec {
    std::vector<std::string> reads;
    std::vector<bool>        terminated;
    std::vector<BkAddr>      from;
    std::vector<BkUDPState>  events;
    // Set by establish() to its result variable for the length of the call, so that onEvent() can
    // look at it from inside; null otherwise.
    BkUDP**                  out = nullptr;
    BkUDP*                   outAtEvent = nullptr;
};
// The callbacks reach the current test's record through this, so it must be set before an endpoint
// can call back and stay set until the endpoints are closed.
UdpRec* gU = nullptr;

void onRead(BkUDP*, BkUDPRecvInfo* i)
{
    // Built from pointer and length, so zero bytes inside a datagram are kept.
    gU->reads.emplace_back(i->mReadBuff, (size_t)i->mReadLen);
    // Looks one byte past the data: the buffer has to have room for a closing zero even when a
    // datagram fills it.
    gU->terminated.push_back(i->mReadBuff[i->mReadLen] == 0);
    gU->from.push_back(i->mReadRemAddr);
}

void onEvent(BkUDP*, BkUDPState s)
{
    gU->events.push_back(s);
    // Captures whether the caller's pointer was already filled in when the event came, which
    // matters to a handler that uses it during bkUDPEstablish().
    gU->outAtEvent = gU->out != nullptr ? *gU->out : nullptr;
}

BkAddr loopAddr(int family, xui16 port)
{
    BkAddr a;
    // Zeroed first so that bytes mSetAddr() may not touch have a known value.
    memset(&a, 0, sizeof(a));
    xc8 h[16];
    strcpy(h, family == AF_INET ? "127.0.0.1" : "::1");
    a.mSetAddr(family == AF_INET ? bkIPvModeV4 : bkIPvModeV6, h, port);
    return a;
}

// A plain datagram socket bound to a loopback port (0: any); its address
// in *addr.
int udpSock(int family, BkAddr* addr, xui16 port = 0)
{
    int s = socket(family, SOCK_DGRAM, 0);
    BkAddr a = loopAddr(family, port);
    socklen_t len = sizeof(a);
    // bind() gets the exact size of the family's address, 16 bytes for IPv4 and 28 for IPv6.
    // getsockname() then writes back the real port, which is how port 0 turns into the one the
    // kernel picked.
    if (s < 0 || bind(s, (sockaddr*)&a, family == AF_INET ? 16 : 28) != 0 ||
        getsockname(s, (sockaddr*)&a, &len) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    if (addr != nullptr)
        *addr = a;
    return s;
}

bool readable(int fd)
{
    // Waits up to a second of real time; the fake clock has no part in it.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 1000) == 1;
}

// Binds to port 0, notes the kernel's choice and closes the socket again. The port is not held
// after that, so use it straight away.
xui16 freeUdpPort(int family = AF_INET)
{
    BkAddr a;
    int s = udpSock(family, &a);
    close(s);
    return a.mGetPort();
}

class UdpTest : public bkt::WorldTest {
protected:
    UdpRec rec;
    // Endpoints still to be closed at teardown. close() sets an entry to null instead of removing
    // it.
    std::vector<BkUDP*> mUdps;

    void SetUp() override
    {
        bkt::WorldTest::SetUp();
        // Must follow the base SetUp(), which switches real mode off. Datagrams then really arrive
        // over loopback while timers still run on the fake clock.
        bkt::gRealSelect = true;
        gU = &rec;
    }
    void TearDown() override
    {
        // Endpoints go before the base class deletes their world, and while gU is still set in
        // case closing one calls back. Null entries are fine, as bkUDPClose() accepts null.
        for (BkUDP* u : mUdps)
            bkUDPClose(u);
        gU = nullptr;
        bkt::WorldTest::TearDown();
    }

    BkUDPOpt opt(BkIPvMode mode, const char* host, Boolean retry = uTrue)
    {
        BkUDPOpt o;
        EXPECT_EQ(bkUDPOptSetDefault(&o), bkRtn_SUCCESS);
        o.mIpMode = mode;
        // The option record points into mHost and each call rewrites it, so a record's host name
        // is that of the latest call. A null host leaves mHostName null, which asks for the
        // wildcard address.
        mHost = host != nullptr ? host : "";
        o.mHostName = host != nullptr ? &mHost[0] : nullptr;
        o.mIsRetry = retry;
        o.mHandleEvent = onEvent;
        o.mUserPtr = this;
        return o;
    }

    BkUDP* establish(xui16 port, BkUDPOpt o, BkRtn want = bkRtn_SUCCESS)
    {
        // Starts as a non-null marker, so a null result shows that bkUDPEstablish() itself cleared
        // it.
        BkUDP* u = reinterpret_cast<BkUDP*>(0x1);
        rec.out = &u;
        EXPECT_EQ(bkUDPEstablish(w, port, onRead, &o, &u), want);
        // u is a local, so the record must not keep its address after the return.
        rec.out = nullptr;
        if (want == bkRtn_SUCCESS && u != nullptr)
            mUdps.push_back(u);
        return u;
    }

    // Hides the system call inside the fixture, which is why tests write ::close() for plain
    // descriptors. The entry is nulled first so that TearDown() does not close the endpoint a
    // second time.
    void close(BkUDP* u)
    {
        for (auto& x : mUdps)
            if (x == u)
                x = nullptr;
        EXPECT_EQ(bkUDPClose(u), bkRtn_SUCCESS);
    }

    void pass() { runPasses(1); }

    std::string mHost;
};

// --- Establish ---------------------------------------------------------------

TEST_F(UdpTest, FreePortReportsListenBeforeEstablishReturns)
{
    struct { int family; BkIPvMode mode; const char* host; } cases[] = {
        {AF_INET, bkIPvModeV4, "127.0.0.1"}, {AF_INET6, bkIPvModeV6, "::1"}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.host);
        rec = UdpRec();
        xui16 port = freeUdpPort(t.family);
        // Compared again after establishing: a bind that works at once must leave no retry timer
        // behind.
        xui32 timers = w->sTimerArray->mHoldNum;
        BkUDP* u = establish(port, opt(t.mode, t.host));
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0], bkUDPStateLISTEN);
        // The caller's pointer is filled in before the LISTEN event is delivered.
        EXPECT_EQ(rec.outAtEvent, u);
        EXPECT_EQ(u->mSensorTimer, nullptr);
        EXPECT_EQ(w->sTimerArray->mHoldNum, timers);
        BkUDPInfo info;
        ASSERT_EQ(bkUDPGetInfo(u, &info), bkRtn_SUCCESS);
        EXPECT_GE(info.mFd, 0);
        EXPECT_EQ(info.mState, bkUDPStateLISTEN);
        EXPECT_STREQ(info.mLocHostName, t.host);
        EXPECT_EQ(info.mLocPort, port);
        EXPECT_EQ(info.mIpMode, t.mode);
        EXPECT_EQ(info.mUserPtr, this);
        EXPECT_EQ(info.mLocAddr.mGetFamily(), (xui32)t.family);
        // Asks the kernel as well, so the port is not checked only against the endpoint's own
        // record.
        BkAddr got;
        socklen_t len = sizeof(got);
        getsockname(info.mFd, (sockaddr*)&got, &len);
        EXPECT_EQ(got.mGetPort(), port);
        EXPECT_EQ(fcntl(info.mFd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
        close(u);
    }
    EXPECT_EQ(bkUDPGetInfo(nullptr, nullptr), bkRtn_BADARG);
}

TEST_F(UdpTest, BusyPortIsRetriedEveryTwoSecondsUntilFree)
{
    bkt::LogCapture log;
    BkAddr ba;
    // Holds the port so that each bind by an endpoint fails until this socket is closed.
    int blocker = udpSock(AF_INET, &ba);
    ASSERT_GE(blocker, 0);
    xui16 port = ba.mGetPort();

    // Without retry: nothing is left.
    EXPECT_EQ(establish(port, opt(bkIPvModeV4, "127.0.0.1", uFalse), bkRtn_BADVAL), nullptr);
    EXPECT_TRUE(rec.events.empty());

    // Taken after the attempt without retry, so the one extra timer below can only be the second
    // endpoint's.
    xui32 timers = w->sTimerArray->mHoldNum;
    BkUDP* u = establish(port, opt(bkIPvModeV4, "127.0.0.1"));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mState, bkUDPStateINIT);
    EXPECT_EQ(u->mFd, -1);
    EXPECT_TRUE(rec.events.empty());
    ASSERT_NE(u->mSensorTimer, nullptr);
    EXPECT_EQ(w->sTimerArray->mHoldNum, timers + 1);

    // No send before LISTEN.
    BkAddr dst = loopAddr(AF_INET, port);
    xc8 m[] = "x";
    EXPECT_EQ(bkUDPSend(u, m, 1, &dst, nullptr), bkRtn_BADARG);

    // Drops the error of the first bind. At 1999 ms nothing may be tried yet; one more millisecond
    // completes the 2000 and gives exactly one new error.
    log.clear();
    bkt::advanceMs(1999);
    pass();
    EXPECT_EQ(log.count("ERROR bind : ["), 0);
    bkt::advanceMs(1);
    pass();
    EXPECT_EQ(log.count("ERROR bind : ["), 1);
    EXPECT_EQ(u->mState, bkUDPStateINIT);
    EXPECT_EQ(u->mFd, -1);

    ::close(blocker);
    // The next try is due 2000 ms after the last one. It finds the port free, reports LISTEN and
    // removes the timer.
    bkt::advanceMs(2000);
    pass();
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0], bkUDPStateLISTEN);
    EXPECT_EQ(u->mState, bkUDPStateLISTEN);
    EXPECT_EQ(u->mSensorTimer, nullptr);
    EXPECT_EQ(w->sTimerArray->mHoldNum, timers);

    // The endpoint receives.
    BkAddr pa;
    // LISTEN alone does not show that the new socket is being watched, so a datagram is sent
    // through it.
    int peer = udpSock(AF_INET, &pa);
    ASSERT_EQ(sendto(peer, "ping", 4, 0, (sockaddr*)&dst, 16), 4);
    pass();
    ASSERT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(rec.reads[0], "ping");
    ::close(peer);
}

TEST_F(UdpTest, ClosingAnEndpointInInitStopsItsRetries)
{
    bkt::LogCapture log;
    BkAddr ba;
    int blocker = udpSock(AF_INET, &ba);
    xui32 timers = w->sTimerArray->mHoldNum;
    BkUDP* u = establish(ba.mGetPort(), opt(bkIPvModeV4, "127.0.0.1"));
    ASSERT_NE(u, nullptr);
    close(u);
    EXPECT_EQ(w->sTimerArray->mHoldNum, timers);
    // The blocker still holds the port, so a retry that survived the close would log a bind error
    // within these 4000 ms, two full periods.
    log.clear();
    bkt::advanceMs(4000);
    pass();
    EXPECT_EQ(log.count("ERROR bind"), 0);
    EXPECT_EQ(bkUDPClose(nullptr), bkRtn_SUCCESS);
    ::close(blocker);
}

TEST_F(UdpTest, RefusedOptions)
{
    BkUDPOpt d;
    ASSERT_EQ(bkUDPOptSetDefault(&d), bkRtn_SUCCESS);
    EXPECT_EQ(d.mPri, 1);
    EXPECT_EQ(d.mUserPtr, nullptr);
    EXPECT_EQ(d.mReadBuffLen, 1500u);
    EXPECT_EQ(d.mIpMode, bkIPvModeV6);
    EXPECT_EQ(d.mHostName, nullptr);
    EXPECT_EQ(d.mIsRetry, uTrue);
    EXPECT_EQ(d.mHandleEvent, nullptr);
    EXPECT_EQ(d.mReceiveNum, 1u);
    EXPECT_EQ(bkUDPOptSetDefault(nullptr), bkRtn_BADARG);

    std::string h256(256, 'h');
    BkUDPOpt bad[6];
    for (auto& b : bad)
        b = opt(bkIPvModeV4, "127.0.0.1");
    // Each record breaks one field and keeps the others valid, so a refusal can be put down to
    // that field.
    bad[0].mPri = 2;
    bad[1].mReadBuffLen = 0;
    bad[2].mIsRetry = (Boolean)2;
    bad[3].mReceiveNum = 0;
    bad[4].mHostName = &h256[0];
    bad[5].mIpMode = (BkIPvMode)7;
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        BkUDP* u = reinterpret_cast<BkUDP*>(0x1);
        EXPECT_EQ(bkUDPEstablish(w, 5000, onRead, &bad[i], &u), bkRtn_BADARG);
        // Refused arguments leave the caller's pointer untouched, unlike a failed bind without
        // retry, which sets it to null.
        EXPECT_EQ(u, reinterpret_cast<BkUDP*>(0x1));
    }
    BkUDP* u = nullptr;
    BkUDPOpt o = opt(bkIPvModeV4, "127.0.0.1");
    EXPECT_EQ(bkUDPEstablish(nullptr, 5000, onRead, &o, &u), bkRtn_BADARG);
    EXPECT_EQ(bkUDPEstablish(w, 5000, onRead, &o, nullptr), bkRtn_BADARG);
    EXPECT_TRUE(rec.events.empty());
}

// --- Receiving and sending --------------------------------------------------------

TEST_F(UdpTest, DatagramsPerReadinessAndTruncation)
{
    bkt::LogCapture log;
    xui16 port = freeUdpPort();
    BkUDPOpt o = opt(bkIPvModeV4, "127.0.0.1");
    // Five datagrams with at most three per pass arrive as 3 and then 2. With 8 bytes of buffer,
    // the last one, 16 bytes long, is cut in half.
    o.mReceiveNum = 3;
    o.mReadBuffLen = 8;
    BkUDP* u = establish(port, o);
    ASSERT_NE(u, nullptr);
    BkAddr pa;
    int peer = udpSock(AF_INET, &pa);
    ASSERT_GE(peer, 0);
    BkAddr dst = loopAddr(AF_INET, port);
    const char* msgs[] = {"d0", "d1", "d2", "d3", "0123456789abcdef"};
    for (const char* m : msgs)
        ASSERT_EQ(sendto(peer, m, strlen(m), 0, (sockaddr*)&dst, 16), (ssize_t)strlen(m));

    log.clear();
    pass();
    ASSERT_EQ(rec.reads.size(), 3u);
    EXPECT_EQ(rec.reads[2], "d2");
    // The first pass stops at its limit of three and never meets an empty socket. The second takes
    // two and its third read finds nothing, hence the mReadLen<0 line and the count of 2 below.
    EXPECT_FALSE(log.has("mReadLen<0"));
    EXPECT_TRUE(log.has("receiveNum[3]"));
    log.clear();
    pass();
    ASSERT_EQ(rec.reads.size(), 5u);
    EXPECT_EQ(rec.reads[3], "d3");
    // Cut to the buffer, a zero byte after it.
    EXPECT_EQ(rec.reads[4], "01234567");
    for (bool t : rec.terminated)
        EXPECT_TRUE(t);
    EXPECT_TRUE(log.has("mReadLen<0 ("));
    EXPECT_TRUE(log.has("receiveNum[2]"));
    for (BkAddr& f : rec.from)
        EXPECT_EQ(f.mGetPort(), pa.mGetPort());
    BkUDPInfo info;
    ASSERT_EQ(bkUDPGetInfo(u, &info), bkRtn_SUCCESS);
    // The info record keeps the address of the last sender.
    EXPECT_EQ(info.mReadRemAddr.mGetPort(), pa.mGetPort());
    ::close(peer);
}

TEST_F(UdpTest, SendReachesThePeerAndRefusesBadInput)
{
    bkt::LogCapture log;
    struct { int family; BkIPvMode mode; const char* host; } cases[] = {
        {AF_INET, bkIPvModeV4, "127.0.0.1"}, {AF_INET6, bkIPvModeV6, "::1"}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.host);
        BkUDP* u = establish(freeUdpPort(t.family), opt(t.mode, t.host));
        ASSERT_NE(u, nullptr);
        BkAddr pa;
        int peer = udpSock(t.family, &pa);
        ASSERT_GE(peer, 0);
        xc8 m[] = "hello";
        // Set to 0 so that the 5 checked below must come from the call. The count is optional: a
        // null pointer for it is accepted further down.
        xi32 n = 0;
        ASSERT_EQ(bkUDPSend(u, m, 5, &pa, &n), bkRtn_SUCCESS);
        EXPECT_EQ(n, 5);
        char buf[16];
        ASSERT_TRUE(readable(peer));
        EXPECT_EQ(recv(peer, buf, sizeof(buf), 0), 5);
        EXPECT_EQ(bkUDPSend(u, m, 5, &pa, nullptr), bkRtn_SUCCESS);
        ::close(peer);

        // One argument is wrong at a time: endpoint, data, length, then address. The count pointer
        // stays valid throughout.
        EXPECT_EQ(bkUDPSend(nullptr, m, 5, &pa, &n), bkRtn_BADARG);
        EXPECT_EQ(bkUDPSend(u, nullptr, 5, &pa, &n), bkRtn_BADARG);
        EXPECT_EQ(bkUDPSend(u, m, 0, &pa, &n), bkRtn_BADARG);
        EXPECT_EQ(bkUDPSend(u, m, 5, nullptr, &n), bkRtn_BADARG);
        EXPECT_TRUE(log.has("bkUDPSend :  null input("));
        // An all-zero address has family 0. It passes the null checks and is refused only on the
        // way to the socket, so both the inner and the outer error are logged.
        BkAddr none;
        memset(&none, 0, sizeof(none));
        log.clear();
        EXPECT_EQ(bkUDPSend(u, m, 5, &none, &n), bkRtn_BADARG);
        EXPECT_TRUE(log.has("bkSendTo: unknown family: 0"));
        EXPECT_TRUE(log.has("bkUDPSend : send fail"));
        close(u);
    }
}

// What is sent shows in the log as bytes only while payload dumps are on:
// no log level, message bodies included, copies payloads (credentials) into
// the log.
TEST_F(UdpTest, PayloadDumpedOnlyWithItsOwnSwitch)
{
    bkt::LogCapture log;
    // Turns on the debug and message levels together, to show that none of them brings out the
    // payload by itself.
    g_logLev |= LOG_DEB0 | LOG_DEB3 | LOG_MSGHD | LOG_MSGBD;
    BkUDP* u = establish(freeUdpPort(AF_INET), opt(bkIPvModeV4, "127.0.0.1"));
    ASSERT_NE(u, nullptr);
    BkAddr pa;
    int    peer = udpSock(AF_INET, &pa);
    ASSERT_GE(peer, 0);
    xc8  m[] = "pw=s3cr3t";
    xi32 n = 0;
    ASSERT_EQ(bkUDPSend(u, m, 9, &pa, &n), bkRtn_SUCCESS);
    EXPECT_TRUE(log.has("UDPWRITE writeLen(9) sendLen(9)")) << log.text();
    EXPECT_TRUE(log.has("data(<9 bytes>)")) << log.text();
    // The hex form of the first four characters, "pw=s": 70, 77, 3d, 73. It must be absent here
    // and appear once the dump switch is on.
    EXPECT_FALSE(log.has("70773d73")) << log.text();
    log.clear();
    // On for a single send and off again before the log is checked, so the switch does not carry
    // over to later tests.
    genUtilPayloadDumpSet(uTrue);
    ASSERT_EQ(bkUDPSend(u, m, 9, &pa, &n), bkRtn_SUCCESS);
    genUtilPayloadDumpSet(uFalse);
    EXPECT_TRUE(log.has("70773d73")) << log.text();
    ::close(peer);
    close(u);
}

// --- Addresses ------------------------------------------------------------------------

TEST_F(UdpTest, WildcardAndDualStackBinds)
{
    // Wildcard binds would be reachable from outside, so they happen in a private namespace. Where
    // the process may not create one, the test is skipped, not failed.
    int ns = bkTestNetNsEnter();
    if (ns < 0)
        GTEST_SKIP() << "no private network namespace";
    // family is what the socket should turn out to be: bkIPvModeAll is expected to use an IPv6
    // socket that also takes IPv4.
    struct { BkIPvMode mode; int family; bool v4peer; } cases[] = {
        {bkIPvModeV4, AF_INET, true}, {bkIPvModeV6, AF_INET6, true}, {bkIPvModeAll, AF_INET6, true}};
    for (auto& t : cases) {
        SCOPED_TRACE(t.mode);
        rec = UdpRec();
        xui16 port = freeUdpPort();
        BkUDPOpt o = opt(t.mode, nullptr);
        BkUDP* u = establish(port, o);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(u->mState, bkUDPStateLISTEN);
        EXPECT_STREQ(u->mLocHostName, "ANY");
        BkAddr got;
        socklen_t len = sizeof(got);
        getsockname(u->mFd, (sockaddr*)&got, &len);
        EXPECT_EQ(got.mGetFamily(), (xui32)t.family);
        EXPECT_TRUE(got.mIsNullAddr() == uTrue);
        if (t.mode == bkIPvModeAll) {
            // Starts at -1 so that a failed getsockopt() cannot pass for the expected 0, the value
            // that lets an IPv6 socket take IPv4 traffic.
            int v = -1;
            len = sizeof(v);
            getsockopt(u->mFd, IPPROTO_IPV6, IPV6_V6ONLY, &v, &len);
            EXPECT_EQ(v, 0);
        }
        // For bkIPvModeAll this sends an IPv4 datagram to an IPv6 socket, the real proof of
        // dual-stack use. bkIPvModeV6 is left out, as nothing is claimed about IPv4 there.
        if (t.mode != bkIPvModeV6) {
            BkAddr pa;
            int peer = udpSock(AF_INET, &pa);
            BkAddr dst = loopAddr(AF_INET, port);
            ASSERT_EQ(sendto(peer, "v4", 2, 0, (sockaddr*)&dst, 16), 2);
            pass();
            EXPECT_EQ(rec.reads.size(), 1u);
            ::close(peer);
        }
        close(u);
    }
    // Without an option record: the defaults (IPv6 wildcard, retry).
    BkUDP* u = nullptr;
    ASSERT_EQ(bkUDPEstablish(w, freeUdpPort(AF_INET6), onRead, nullptr, &u), bkRtn_SUCCESS);
    // Added by hand because this call bypasses establish(), which always passes options. If a
    // check ends the test early, TearDown() still closes it.
    mUdps.push_back(u);
    EXPECT_EQ(u->mState, bkUDPStateLISTEN);
    EXPECT_EQ(u->mIpMode, bkIPvModeV6);
    EXPECT_STREQ(u->mLocHostName, "ANY");
    close(u);
    bkTestNetNsLeave(ns);
}

// The two families name the interface differently: IPv4 by its address, in network byte order, and
// IPv6 by its index. The checks read the options back from the kernel accordingly.
TEST_F(UdpTest, MulticastInterfaceIsTheLocalAddress)
{
    BkUDP* u4 = establish(freeUdpPort(AF_INET), opt(bkIPvModeV4, "127.0.0.1"));
    ASSERT_NE(u4, nullptr);
    EXPECT_EQ(u4->mSetMCIf(), uTrue);
    in_addr ia{};
    socklen_t len = sizeof(ia);
    ASSERT_EQ(getsockopt(u4->mFd, IPPROTO_IP, IP_MULTICAST_IF, &ia, &len), 0);
    EXPECT_EQ(ia.s_addr, htonl(INADDR_LOOPBACK));

    BkUDP* u6 = establish(freeUdpPort(AF_INET6), opt(bkIPvModeV6, "::1"));
    ASSERT_NE(u6, nullptr);
    EXPECT_EQ(u6->mSetMCIf(), uTrue);
    int idx = -1;
    len = sizeof(idx);
    ASSERT_EQ(getsockopt(u6->mFd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, &len), 0);
    EXPECT_EQ(idx, (int)if_nametoindex("lo"));

    // No socket yet.
    BkAddr ba;
    int blocker = udpSock(AF_INET, &ba);
    // The port is taken, so this endpoint waits in INIT without a socket and mSetMCIf() has
    // nothing to set.
    BkUDP* idle = establish(ba.mGetPort(), opt(bkIPvModeV4, "127.0.0.1"));
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->mSetMCIf(), uFalse);
    ::close(blocker);
}

// Zero is a valid descriptor, so code that takes only positive numbers as open would leak this
// socket.
TEST_F(UdpTest, CloseReleasesAnEndpointOnDescriptorZero)
{
    // Keeps a copy of standard input to put back at the end, or -1 if it was not open to begin
    // with.
    int saved = fcntl(0, F_GETFD) != -1 ? dup(0) : -1;
    ::close(0);
    // Uses descriptor 0 for a moment and frees it again. A new socket gets the lowest free number,
    // so the endpoint ends up on 0.
    xui16 port = freeUdpPort();
    BkUDP* u = establish(port, opt(bkIPvModeV4, "127.0.0.1"));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mFd, 0);
    close(u);
    EXPECT_EQ(fcntl(0, F_GETFD), -1);
    // The port is free again.
    BkAddr a;
    // Binding the same port again works only if the endpoint's socket is really gone.
    int s = udpSock(AF_INET, &a, port);
    EXPECT_GE(s, 0);
    if (s >= 0)
        ::close(s);
    if (saved >= 0) {
        dup2(saved, 0);
        ::close(saved);
    }
}

} // namespace
