// Transport events in the transaction layer: held messages go out when the
// transport connects, and the transactions of a closed transport end.
#include "SipTrsTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace siptest;

namespace {

// Checks what happens to transactions when their transport connects or closes, over loopback TCP
// in the first two tests and in relay mode in the third. For the socket tests startSocket() brings
// up the entity, a listener plays the peer, clientOn() puts transactions on one transport and
// pumpUntil() runs the stack until the wanted state shows. Closing the accepted socket sets off
// the close, which is then judged by transaction states and the transport's list. Descriptors in
// fds are closed at teardown, so a test that closes one itself must also take it out.
int listener(xui16* port)
{
    int         s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port in the address is still 0, so the system picks a free one; getsockname reads it
    // back for the caller, in host byte order.
    bind(s, (sockaddr*)&a, sizeof(a));
    listen(s, 4);
    getsockname(s, (sockaddr*)&a, &len);
    *port = ntohs(a.sin_port);
    return s;
}

// Ends at end of stream, on an error, or after 200 ms with nothing to read. On an open connection
// it therefore collects all that has been sent so far, including an unwanted second copy.
std::string readAll(int fd)
{
    std::string out;
    char        buf[4096];
    pollfd      p{fd, POLLIN, 0};
    while (poll(&p, 1, 200) == 1) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// A request with its own Via: the tests switch Via control off, so the
// key is known before the connection has a local address.
std::string withVia(const std::string& method, const std::string& branch)
{
    return request(method, "SIP/2.0/TCP 127.0.0.1:5070;branch=" + branch);
}

class TpEventTest : public TrsTest {
protected:
    std::vector<int> fds;

    void TearDown() override
    {
        TrsTest::TearDown();
        for (int fd : fds)
            close(fd);
    }

    // Takes the place of start() for tests on real sockets: no relay is set, and the trace handler
    // installed here supplies the 't' calls.
    void startSocket()
    {
        ASSERT_EQ(sipInit(w, recvOf<sipUserType_App>, eventOf<sipUserType_App>, &capa, &appPtr,
                          &ent),
                  sipRtn_OK);
        ASSERT_EQ(sipTpRegCb(ent, onAppEvent), sipRtn_OK);
        ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, sipUserType_App), sipRtn_OK);
        ASSERT_EQ(sipTrsSetViaControl(ent, uFalse), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(findWheel());
        te = ent->mTrsEntity;
        gEnt = ent;
    }

    // Gives -1 when nobody connects within 2 seconds. An accepted descriptor belongs to fds and is
    // its last entry until something else is pushed.
    int accepted(int ls)
    {
        pollfd p{ls, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            return -1;
        int fd = accept(ls, nullptr, nullptr);
        fds.push_back(fd);
        return fd;
    }

    SipTrsId clientOn(SipTpInfo to)
    {
        SipTrsId id = 0;
        EXPECT_EQ(sipCreateTrs(ent, to, nullptr, &id, sipUserType_App), sipRtn_OK);
        return id;
    }

    // Each poll counts the application's close events from the start of gEvents, so n covers
    // everything since that list was last cleared.
    bool closed(xui32 n)
    {
        return pumpUntil([n] {
            xui32 c = 0;
            for (const Event& e : gEvents)
                c += e.app && e.state == sipTpStateClose;
            return c >= n;
        }, true);
    }
};

TEST_F(TpEventTest, HeldRequestGoesOutOnceOnConnectAndCloseEndsTheList)
{
    startSocket();
    xui16 port = 0;
    int   ls = listener(&port);
    fds.push_back(ls);
    SipTpInfo to = tpInfo(sipProtocol_tcp, nullptr, 0, "127.0.0.1", port);

    SipTrsId held = clientOn(to);
    SipTrs*  t = te->mFindTrs(held);
    ASSERT_NE(t, nullptr);
    SipTpId tpId = t->mTpId;
    ASSERT_EQ(te->mFindTpData(tpId)->mTpState, sipTpStateInit);
    const std::string text = withVia("MESSAGE", "z9hG4bKheld");
    SipMsgId          m = 0;
    // Decoded directly and not through msg(): the send takes the message out of the store, and
    // TearDown would delete its id again.
    ASSERT_EQ(sipMsgDecode(&m, const_cast<xc8*>(text.data()), (xui32)text.size()), sipRtn_OK);
    xui32 before = 0;
    sipMsgGetHoldNum(&before, nullptr);
    ASSERT_EQ(sipTrsSend(ent, held, m, nullptr, nullptr, nullptr), sipRtn_OK);
    EXPECT_TRUE(t->mIsHold);
    xui32 holdTmr = t->mTmrId[sipTrsTimerHoldMsg];
    EXPECT_NE(holdTmr, 0u);
    xui32 after = 0;
    sipMsgGetHoldNum(&after, nullptr);
    EXPECT_EQ(after + 1, before);   // the held message is not left in the store
    // Its answers already find it.
    SipTrsId found = 0;
    EXPECT_EQ(sipFindTrs(ent, msg(response(200, "MESSAGE", "SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bKheld")),
                         &found, uTrue),
              sipRtn_OK);
    EXPECT_EQ(found, held);
    // A re-send while holding starts no second timer.
    ASSERT_EQ(t->mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue), sipRtn_OK);
    // There is one id slot per kind of timer, so a second start would overwrite the first id and
    // leave that timer beyond reach.
    EXPECT_EQ(t->mTmrId[sipTrsTimerHoldMsg], holdTmr);

    // These two send nothing, so the connect must put out one message only, while the close must
    // still reach all three transactions.
    SipTrsId second = clientOn(to);
    SipTrsId third = clientOn(to);
    gCalls.clear();
    ASSERT_TRUE(pumpUntil([&] { return te->mFindTpData(tpId)->mTpState == sipTpStateConnect; }, true));
    EXPECT_FALSE(t->mIsHold);
    EXPECT_EQ(t->mTmrId[sipTrsTimerHoldMsg], 0u);
    int peer = accepted(ls);
    ASSERT_GE(peer, 0);
    std::string got = readAll(peer);
    // The whole stream is compared, not searched, so a second copy caused by the re-send above
    // would fail here.
    EXPECT_EQ(got, std::string(t->mEncText(), t->mEncMsgLen));
    EXPECT_NE(got.find("branch=z9hG4bKheld"), std::string::npos);
    auto traces = calls('t');
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(traces[0].trace.mIsSend);
    EXPECT_TRUE(traces[0].trace.mIsRetrans);
    // The transport was asked for with a null local address; the real one is filled in once the
    // socket is connected.
    EXPECT_STREQ(t->mTpInfo.mLocalAddr.mHost.mValue, "127.0.0.1");

    // The peer goes: the three end without a word to their user.
    gCalls.clear();
    gEvents.clear();
    close(peer);
    // The peer was pushed last. Left in the list, its number would be closed again at teardown,
    // when it may belong to another socket.
    fds.pop_back();
    ASSERT_TRUE(closed(1));
    for (SipTrsId id : {held, second, third}) {
        SipTrsState st{};
        ASSERT_EQ(sipTrsGetState(ent, id, &st), sipRtn_OK);
        EXPECT_EQ(st, sipTrsStateTerminated);
    }
    EXPECT_TRUE(calls('e').empty());
    EXPECT_EQ(te->mFindTpData(tpId), nullptr);

    // A new connection on the same id starts an empty list.
    SipTpId again = 0;
    ASSERT_EQ(sipMakeTp(ent, to, &again, uFalse), sipRtn_OK);
    ASSERT_TRUE(pumpUntil([&] {
        SipTrsTpData* d = te->mFindTpData(again);
        return d != nullptr && d->mTpState == sipTpStateConnect;
    }, true));
    // Id 0 stands for no transaction, so a zero start id together with a zero count is an empty
    // list.
    EXPECT_EQ(te->mFindTpData(again)->mListNum, 0u);
    EXPECT_EQ(te->mFindTpData(again)->mStartTrsId, 0u);
    // The old transactions go without touching the new list.
    for (SipTrsId id : {held, second, third})
        EXPECT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
    // The three were made on the earlier connection with this id. Deleting them must not unlink
    // anything from the list of the new one.
    EXPECT_EQ(te->mFindTpData(again)->mListNum, 0u);
}

// The close walks a list of four in which the server transaction has neighbours on both sides. It
// is moved to a new transport during that walk, which rewrites its link, so the walk must not
// depend on that link afterwards or the transactions behind it would be missed.
TEST_F(TpEventTest, ReMadeServerTransportLeavesTheRestOfTheWalkIntact)
{
    startSocket();
    xui16 port = 0, port2 = 0;
    int   ls = listener(&port);
    int   ls2 = listener(&port2);
    fds.push_back(ls);
    fds.push_back(ls2);
    SipTpInfo to = tpInfo(sipProtocol_tcp, nullptr, 0, "127.0.0.1", port);

    SipTrsId a = clientOn(to);
    SipTpId  tpId = te->mFindTrs(a)->mTpId;
    ASSERT_TRUE(pumpUntil([&] { return te->mFindTpData(tpId)->mTpState == sipTpStateConnect; }, true));
    int peer = accepted(ls);
    ASSERT_GE(peer, 0);

    // A server transaction still answering, its request from port2.
    SipTrs* s = nullptr;
    ASSERT_EQ(te->mCreateTrs(to, &s, uFalse, nullptr), sipRtn_OK);
    ASSERT_EQ(s->mTpId, tpId);
    SipMsgId req = msg(request("OPTIONS", "SIP/2.0/TCP 127.0.0.1:" + std::to_string(port2) +
                                              ";branch=z9hG4bKsrv"));
    // The Via saved here is the one place that names port2, so the re-made transport can only have
    // learned its target from it.
    ASSERT_EQ(s->mSaveMsgInfo(req, uTrue), sipRtn_OK);
    s->mTrsState = sipTrsStateTrying;
    s->mUserType = sipUserType_App;
    SipTrsId sid = s->mTrsIdx;
    SipTrsId b = clientOn(to);
    SipTrsId c = clientOn(to);
    ASSERT_EQ(te->mFindTpData(tpId)->mListNum, 4u);

    close(peer);
    fds.pop_back();
    ASSERT_TRUE(closed(1));
    for (SipTrsId id : {a, sid, b, c}) {
        SipTrsState st{};
        ASSERT_EQ(sipTrsGetState(ent, id, &st), sipRtn_OK);
        EXPECT_EQ(st, sipTrsStateTerminated) << id;
    }
    EXPECT_EQ(te->mFindTpData(tpId), nullptr);
    // The server transaction now sits alone on a transport toward its sender.
    SipTrs* moved = te->mFindTrs(sid);
    EXPECT_NE(moved->mTpId, tpId);
    EXPECT_EQ(moved->mTpInfo.mRemoteAddr.mPort, port2);
    SipTrsTpData* d = te->mFindTpData(moved->mTpId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mListNum, 1u);
    EXPECT_EQ(d->mStartTrsId, sid);
    // A link left over from the old list would tie the new one to transactions of the closed
    // transport.
    EXPECT_EQ(moved->mNextTrsId, 0u);
    // It connects toward its sender.
    EXPECT_GE(accepted(ls2), 0);
}

// There is no socket to close in relay mode, so the test reports the close itself through
// sipTpSetTpState.
TEST_F(TpEventTest, RelayCloseOfATcpRecordMakesAndDropsItsRecord)
{
    start();
    ASSERT_EQ(sipTpRegCb(ent, onAppEvent), sipRtn_OK);
    SipTpId id = 0;
    ASSERT_EQ(sipMakeTp(ent, info(sipProtocol_tcp), &id, uFalse), sipRtn_OK);
    gEvents.clear();
    ASSERT_EQ(sipTpSetTpState(ent, info(sipProtocol_tcp), sipTpStateClose), sipRtn_OK);
    // Nothing is pumped in between, so the event must have been delivered within the call.
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].state, sipTpStateClose);
    EXPECT_EQ(te->mFindTpData(id), nullptr);

    // Relay transactions live on the relay transport and stay.
    SipTrsId trs = 0;
    ASSERT_EQ(sipCreateTrs(ent, info(sipProtocol_tcp), nullptr, &trs, sipUserType_App), sipRtn_OK);
    EXPECT_EQ(te->mFindTrs(trs)->mTpId, ent->mTpEntity->mRelayTpId);
    SipTpId id2 = 0;
    // This record has the same addresses as the transaction but another transport id, and the
    // close must go by the id.
    ASSERT_EQ(sipMakeTp(ent, info(sipProtocol_tcp), &id2, uFalse), sipRtn_OK);
    ASSERT_EQ(sipTpSetTpState(ent, info(sipProtocol_tcp), sipTpStateClose), sipRtn_OK);
    SipTrsState st{};
    ASSERT_EQ(sipTrsGetState(ent, trs, &st), sipRtn_OK);
    EXPECT_EQ(st, sipTrsStateIdle);
}

} // namespace
