// Socket mode over loopback: UDP endpoints, TCP client, listening and
// accepted connections, and the terminate timers of a socket transport.
#include "SipTpTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace siptest;

namespace {

// A loopback port nobody holds right now.
xui16 freePort(int type)
{
    // Binding to port 0 lets the system choose, and getsockname then tells the choice. The socket
    // is closed again, so the port is not reserved and should be used soon. UDP and TCP ports are
    // separate, so the type has to be that of the later use.
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(s, (sockaddr*)&a, sizeof(a));
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

sockaddr_in loop(xui16 port)
{
    // The port is given in host order and converted here. A port of 0 leaves the choice to bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int udpFrom(xui16* port)
{
    // Unlike freePort, the socket stays open and belongs to the caller, who puts it into fds. The
    // port returned is the one the stack must report as the sender of its datagrams.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loop(0);
    socklen_t len = sizeof(a);
    bind(s, (sockaddr*)&a, sizeof(a));
    getsockname(s, (sockaddr*)&a, &len);
    *port = ntohs(a.sin_port);
    return s;
}

class SocketTest : public StackTest {
protected:
    // Test-side sockets that TearDown closes. A test that closes one itself must take it out
    // first, or the number would be closed twice and might by then belong to something else.
    std::vector<int> fds;

    void SetUp() override
    {
        StackTest::SetUp();
        makeEntity(false);
        ASSERT_EQ(sipTpRegCb(ent, onAppEvent), sipRtn_OK);
    }
    void TearDown() override
    {
        // The stack goes down while the peers are still open, so closing them afterwards cannot
        // cause events in it.
        StackTest::TearDown();
        for (int fd : fds)
            close(fd);
    }

    // The function returns void because ASSERT needs that. A failure in it leaves this helper but
    // not the calling test.
    void sendTo(int s, xui16 port, const std::string& text)
    {
        sockaddr_in to = loop(port);
        ASSERT_EQ(sendto(s, text.data(), text.size(), 0, (sockaddr*)&to, sizeof(to)),
                  (ssize_t)text.size());
    }

    SipServerInfo server(SipProtocol p, xui16 port)
    {
        SipServerInfo si;
        memset(&si, 0, sizeof(si));
        si.mProtocol = p;
        si.mAddr.mHost.mType = sipHostType_IPv4;
        strcpy(si.mAddr.mHost.mValue, "127.0.0.1");
        si.mAddr.mPort = port;
        return si;
    }
};

TEST_F(SocketTest, UdpServerConnectsAtOnceAndDeliversDatagramsWithTheSender)
{
    xui16 port = freePort(SOCK_DGRAM);
    SipTpId id = 0;
    // Two events are there as soon as the call returns, without pumping: the application's first,
    // then the one with app false. UDP has nothing to wait for and so goes to Connect directly.
    ASSERT_EQ(sipOpenServer(ent, server(sipProtocol_udp, port), nullptr, &id), sipRtn_OK);
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_TRUE(gEvents[0].app);
    EXPECT_FALSE(gEvents[1].app);
    EXPECT_EQ(gEvents[1].state, sipTpStateConnect);
    EXPECT_EQ(gEvents[1].id, id);
    SipTpId again = 0;
    // Opening the same address again is refused with Already and does not hand out the existing
    // transport. sipMakeTp further down does return it.
    EXPECT_EQ(sipOpenServer(ent, server(sipProtocol_udp, port), nullptr, &again), sipRtn_Already);
    EXPECT_EQ(sipOpenServer(ent, server(sipProtocol_tls, port), nullptr, &again),
              sipRtn_NotSupport);

    xui16 from = 0;
    int s = udpFrom(&from);
    fds.push_back(s);
    std::string req = request("OPTIONS", "SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKu");
    sendTo(s, port, req);
    ASSERT_TRUE(pumpUntil([] { return !gRecv.empty(); }));
    EXPECT_STREQ(gRecv[0].info.mRemoteAddr.mHost.mValue, "127.0.0.1");
    EXPECT_EQ(gRecv[0].info.mRemoteAddr.mHost.mType, sipHostType_IPv4);
    EXPECT_EQ(gRecv[0].info.mRemoteAddr.mPort, from);
    EXPECT_EQ(gRecv[0].info.mLocalAddr.mPort, port);
    // The request was sent without a received parameter. It is added from the sender's address
    // before the message is handed up.
    EXPECT_EQ(gRecv[0].via, "SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKu;received=127.0.0.1");
    EXPECT_EQ(ent->mTpEntity->mFindTp(id)->mIsUsedTp, uTrue);

    // A send by id goes out of the endpoint to the address given.
    SipAddress to;
    memset(&to, 0, sizeof(to));
    to.mHost.mType = sipHostType_IPv4;
    strcpy(to.mHost.mValue, "127.0.0.1");
    to.mPort = from;
    std::string rsp = response(200, "OPTIONS", "SIP/2.0/UDP 127.0.0.1");
    ASSERT_EQ(sipTpSend(ent, id, to, rsp.data(), (xui32)rsp.size()), sipRtn_OK);
    pollfd p{s, POLLIN, 0};
    // The wait is limited to two seconds, so a datagram that fails to arrive ends the test and
    // does not block it in recv.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char buf[2048];
    ssize_t n = recv(s, buf, sizeof(buf), 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), rsp);
    // The host text is still numeric and only the type has changed, so the type alone decides.
    // Sending by id does not look names up.
    to.mHost.mType = sipHostType_Domain;
    EXPECT_EQ(sipTpSend(ent, id, to, rsp.data(), (xui32)rsp.size()), sipRtn_BadArg);

    // Made for another remote, the UDP transport of this local address is this one.
    SipTpId made = 0;
    gEvents.clear();
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_udp, "127.0.0.1", port, "127.0.0.9", 1), &made, uFalse),
              sipRtn_OK);
    // UDP needs no transport per peer, so the local address is enough for a match. As nothing is
    // created, no event is raised.
    EXPECT_EQ(made, id);
    EXPECT_TRUE(gEvents.empty());

    ASSERT_EQ(sipTermTp(ent, id), sipRtn_OK);
    EXPECT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[1].state, sipTpStateClose);
}

// The receive callback has a fixed signature without room for test data, so these globals carry
// the entity and the id in and the result out. They must be set before the datagram is pumped.
SipEntity* gTermEnt = nullptr;
SipTpId    gTermId = 0;
SipRtn     gTermRtn = sipRtn_OK;

void recvAndTerminate(SipEntity* e, SipMsgId msgId, SipTpInfo info, xc8* pMsg, xui32 len)
{
    // Terminates first and records the message second. Once gRecv is filled, and pumpUntil
    // returns, gTermRtn is known to hold the result.
    gTermRtn = sipTermTp(gTermEnt, gTermId);
    onRecv(e, msgId, info, pMsg, len);
}

TEST_F(SocketTest, EndpointIsNotClosedFromInsideItsOwnRead)
{
    xui16 port = freePort(SOCK_DGRAM);
    ASSERT_EQ(sipOpenServer(ent, server(sipProtocol_udp, port), nullptr, &gTermId), sipRtn_OK);
    gTermEnt = ent;
    ent->mTpEntity->mTpRecvFn = recvAndTerminate;
    xui16 from = 0;
    int s = udpFrom(&from);
    fds.push_back(s);
    sendTo(s, port, request("OPTIONS", "SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKr"));
    ASSERT_TRUE(pumpUntil([] { return !gRecv.empty(); }));
    // The read that called back is still using the endpoint, so the termination is refused and the
    // transport stays connected. The caller has to try again after the callback has returned.
    EXPECT_EQ(gTermRtn, sipRtn_BadState);
    EXPECT_EQ(ent->mTpEntity->mFindTp(gTermId)->mTpState, sipTpStateConnect);
    // Outside the read it closes.
    EXPECT_EQ(sipTermTp(ent, gTermId), sipRtn_OK);
}

TEST_F(SocketTest, UdpMakeTpHearsConnectTwiceInTheTransactionLayer)
{
    xui16 port = freePort(SOCK_DGRAM);
    SipTpId id = 0;
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_udp, "127.0.0.1", port, nullptr, 0), &id, uFalse),
              sipRtn_OK);
    // sipOpenServer raises two events for such an endpoint and sipMakeTp raises three, since the
    // receiver marked app false is told twice. Its handling of Connect must bear the repetition.
    ASSERT_EQ(gEvents.size(), 3u);
    EXPECT_TRUE(gEvents[0].app);
    EXPECT_FALSE(gEvents[1].app);
    EXPECT_FALSE(gEvents[2].app);
    for (const Event& e : gEvents)
        EXPECT_EQ(e.state, sipTpStateConnect);
}

TEST_F(SocketTest, TcpClientConnectsAndItsBytesOnlyMarkItUsed)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    fds.push_back(ls);
    sockaddr_in a = loop(0);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(ls, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    getsockname(ls, (sockaddr*)&a, &len);
    xui16 port = ntohs(a.sin_port);

    SipTpId id = 0;
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tcp, nullptr, 0, "127.0.0.1", port, 4), &id, uFalse),
              sipRtn_OK);
    // The connection is still being set up when sipMakeTp returns, so the caller must wait for the
    // Connect event, which comes while pumping.
    EXPECT_TRUE(gEvents.empty());
    ASSERT_TRUE(pumpUntil([] { return gEvents.size() >= 2; }, true));
    EXPECT_TRUE(gEvents[0].app);
    EXPECT_EQ(gEvents[0].state, sipTpStateConnect);
    EXPECT_FALSE(gEvents[1].app);
    // The connection's own addresses, the transport's cluster.
    SipTpInfo got;
    ASSERT_EQ(sipGetTpInfo(ent, id, &got), sipRtn_OK);
    EXPECT_EQ(got.mClusterId, 4);
    EXPECT_STREQ(got.mLocalAddr.mHost.mValue, "127.0.0.1");
    // The transport was made without a local address. The port must now be the one the system gave
    // to the connection.
    EXPECT_NE(got.mLocalAddr.mPort, 0);

    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    fds.push_back(peer);
    std::string req = request("OPTIONS", "SIP/2.0/TCP 127.0.0.1;branch=z9hG4bKt");
    ASSERT_EQ(write(peer, req.data(), req.size()), (ssize_t)req.size());
    SipTp* tp = ent->mTpEntity->mFindTp(id);
    ASSERT_TRUE(pumpUntil([tp] { return tp->mIsUsedTp == uTrue; }));
    // A complete request has arrived, yet nothing is delivered. On a connection of this kind the
    // bytes do no more than set mIsUsedTp.
    EXPECT_TRUE(gRecv.empty());

    // A send over the connection reaches the peer.
    std::string rsp = "SIP/2.0 200 OK\r\n\r\n";
    ASSERT_EQ(sipTpSend(ent, got, rsp.data(), (xui32)rsp.size(), nullptr), sipRtn_OK);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char buf[256];
    ssize_t n = read(peer, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), rsp);

    // The peer goes: Close, and the record goes with it.
    gEvents.clear();
    close(peer);
    // The peer was the last descriptor added, so this removes exactly the one just closed and
    // TearDown does not close it again.
    fds.pop_back();
    ASSERT_TRUE(pumpUntil([] { return gEvents.size() >= 2; }));
    EXPECT_EQ(gEvents[1].state, sipTpStateClose);
    EXPECT_EQ(ent->mTpEntity->mFindTp(id), nullptr);
}

TEST_F(SocketTest, AcceptedConnectionsGetTransportsUnlessOneExists)
{
    xui16 port = freePort(SOCK_STREAM);
    SipTpId lid = 0;
    ASSERT_EQ(sipOpenServer(ent, server(sipProtocol_tcp, port), nullptr, &lid), sipRtn_OK);
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[1].state, sipTpStateListen);
    gEvents.clear();

    int c1 = socket(AF_INET, SOCK_STREAM, 0);
    fds.push_back(c1);
    sockaddr_in to = loop(port);
    // The system completes a connection to a listening socket before it is accepted, so this
    // blocking call returns without the stack having been pumped.
    ASSERT_EQ(connect(c1, (sockaddr*)&to, sizeof(to)), 0);
    ASSERT_TRUE(pumpUntil([] { return gEvents.size() >= 2; }));
    EXPECT_EQ(gEvents[0].state, sipTpStateConnect);
    SipTpId aid = gEvents[0].id;
    EXPECT_NE(aid, lid);
    void* user = nullptr;
    ASSERT_EQ(sipTpGetUserPtr(ent, aid, &user), sipRtn_OK);
    // For an accepted connection the user pointer is the transport record itself, since no
    // application call supplied one.
    EXPECT_EQ(user, ent->mTpEntity->mFindTp(aid));

    // A record for the addresses the next peer comes from already exists.
    xui16 cport = freePort(SOCK_STREAM);
    // Its remote port is the one c2 is bound to below, so the accepted connection has exactly the
    // addresses of this record.
    SipTpInfo dup = tpInfo(sipProtocol_tcp, "127.0.0.1", port, "127.0.0.1", cport);
    SipTp* pre = nullptr;
    ASSERT_EQ(ent->mTpEntity->mCreateTp(&dup, &pre, uFalse), sipRtn_OK);
    ASSERT_EQ(pre->mInitTp(ent->mTpEntity, &dup, nullptr), sipRtn_OK);
    gEvents.clear();
    int c2 = socket(AF_INET, SOCK_STREAM, 0);
    fds.push_back(c2);
    sockaddr_in from = loop(cport);
    int one = 1;
    // Must come before bind to have an effect. The port was in use a moment ago in freePort, and
    // this keeps bind from being refused for that.
    setsockopt(c2, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ASSERT_EQ(bind(c2, (sockaddr*)&from, sizeof(from)), 0);
    ASSERT_EQ(connect(c2, (sockaddr*)&to, sizeof(to)), 0);
    char b;
    int fd2 = c2;
    // The stack drops the duplicate connection, which the client sees as end of data or as a
    // reset, so recv gives 0 or less. The poll does not wait, so the stack keeps being pumped in
    // between.
    ASSERT_TRUE(pumpUntil([fd2, &b] {
        pollfd p{fd2, POLLIN, 0};
        return poll(&p, 1, 0) == 1 && recv(fd2, &b, 1, MSG_DONTWAIT) <= 0;
    }));
    EXPECT_TRUE(gEvents.empty());
    xui32 maxN = 0, hold = 0;
    ASSERT_EQ(sipTpGetTpNum(ent, &maxN, &hold), sipRtn_OK);
    // The listener, the first accepted connection and the record made by hand. The second
    // connection has added none.
    EXPECT_EQ(hold, 3u);
}

TEST_F(SocketTest, TlsIsNeitherServedNorSent)
{
    SipTpId id = 0;
    // Making the record succeeds, so the lack of TLS shows up when something is sent.
    ASSERT_EQ(sipMakeTp(ent, tpInfo(sipProtocol_tls, "127.0.0.1", 5061, "127.0.0.1", 5062), &id, uFalse),
              sipRtn_OK);
    SipAddress to = tpInfo(sipProtocol_tls, nullptr, 0, "127.0.0.1", 5062).mRemoteAddr;
    std::string t = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    EXPECT_EQ(sipTpSend(ent, id, to, t.data(), (xui32)t.size()), sipRtn_NotSupport);
}

// --- Terminate timers ------------------------------------------------------------------

TEST_F(SocketTest, IdleUdpTransportIsTerminatedAt37SecondsOneInUseNever)
{
    ASSERT_EQ(sipTpSetTermTmrValue(ent, 5000), sipRtn_OK);
    xui16 idlePort = freePort(SOCK_DGRAM);
    xui16 busyPort = freePort(SOCK_DGRAM);
    SipTpId idle = 0, busy = 0;
    ASSERT_EQ(sipOpenServer(ent, server(sipProtocol_udp, idlePort), nullptr, &idle), sipRtn_OK);
    ASSERT_EQ(sipOpenServer(ent, server(sipProtocol_udp, busyPort), nullptr, &busy), sipRtn_OK);
    gEvents.clear();
    xui16 from = 0;
    int s = udpFrom(&from);
    fds.push_back(s);
    std::string req = request("OPTIONS", "SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKi");
    // Four periods, a datagram to the busy one in each.
    for (int period = 0; period < 4; period++) {
        // The number of messages so far is kept so that the wait ends with a new datagram and not
        // with one from an earlier period. It arrives before the ticks, so the busy transport is
        // marked as used in every period.
        size_t before = gRecv.size();
        sendTo(s, busyPort, req);
        ASSERT_TRUE(pumpUntil([before] { return gRecv.size() > before; }));
        // After 370 ticks the idle transport is still open, and two more close it. The three later
        // rounds of 320 ticks give the busy one further chances to be closed by mistake.
        tick(period == 0 ? 370 : 320);
        if (period == 0) {
            EXPECT_TRUE(gEvents.empty());
            tick(2);
            ASSERT_EQ(gEvents.size(), 2u);
            EXPECT_EQ(gEvents[1].id, idle);
            EXPECT_EQ(gEvents[1].state, sipTpStateClose);
        }
    }
    // The count is still that of the idle transport's Close, so the busy one has raised no event
    // in four periods.
    EXPECT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(ent->mTpEntity->mFindTp(busy)->mTpState, sipTpStateConnect);
    // The closed one stays, without a socket.
    SipTp* tp = ent->mTpEntity->mFindTp(idle);
    // The record of a closed UDP endpoint can still be found by its id. This differs from the TCP
    // client above, whose record is gone after Close.
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->mTpState, sipTpStateClose);
    EXPECT_EQ(tp->u.mUDPConn, nullptr);
}

} // namespace
