// Closing: soft close and its three ends on the 10 ms wheel, hard close,
// disconnect from inside an event callback, destroying an entity, and the
// Unix socket file clean-up.
#include "BkCTCPTestUtil.h"

using namespace ctcpt;

namespace {

// Fixture for the closing tests. A test connects one or more socket pairs, asks for a disconnect
// and then judges the outcome from three sides: the entity's held count, the TCP state or error
// the peer sees, and the events the recorder collected.
class CloseTest : public CtcpTest {
protected:
    // Uses the return code of the lookup as the answer; what the lookup writes to t is dropped.
    bool timerPending(xui32 id)
    {
        BkTTm t;
        return bkMTmGetUserTTm(w, id, &t) == bkRtn_SUCCESS;
    }
};

TEST_F(CloseTest, SoftCloseEndsWhenThePeerCloses)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    // Whatever connect recorded is dropped here, so the empty check at the end covers the close
    // alone.
    rec.events.clear();
    ASSERT_EQ(c->mIsSoftClose, uTrue);
    EXPECT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(peerSees(peer), 0);  // end of stream, not a reset
    // CLOSE_WAIT means the peer has our end of stream but has not closed its own side, so the slot
    // and its timer stay in use.
    EXPECT_EQ(tcpState(peer, TCP_CLOSE_WAIT), TCP_CLOSE_WAIT);
    EXPECT_EQ(held(e), 1u);
    EXPECT_NE(c->mSoftTmID, 0u);
    // Saved now, because the wheel must be asked about this very id after the close has ended,
    // when the connection's field may hold 0.
    xui32 id = c->mSoftTmID;
    EXPECT_TRUE(timerPending(id));

    // Messages that still arrive are delivered.
    std::string m = head24(2) + "hi";
    ASSERT_EQ(write(peer, m.data(), m.size()), (ssize_t)m.size());
    close(peer);
    forget(peer);
    passUntil([&] { return held(e) == 0; });
    EXPECT_EQ(held(e), 0u);
    ASSERT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(rec.reads[0], m);
    // The local side asked for this close, so its completion is not reported as a CLOSE event.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_FALSE(timerPending(id));
}

TEST_F(CloseTest, SoftCloseEndsAfterTwoSecondsOfWheelTime)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    rec.events.clear();
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(peerSees(peer), 0);
    // The soft interval is 2000 ms: at 1900 the slot must still be held, and the further 200 bring
    // the wheel to 2100, past the limit.
    advanceWheel(1900);
    EXPECT_EQ(held(e), 1u);
    advanceWheel(200);
    EXPECT_EQ(held(e), 0u);
    // Reading c after its release works because the record stays in the entity's slot table for
    // the next connection.
    EXPECT_EQ(c->mSoftTmID, 0u);
    EXPECT_TRUE(rec.events.empty());
    // The peer never closed its side, so leaving CLOSE_WAIT for CLOSE shows that the timeout ends
    // in a reset.
    EXPECT_EQ(tcpState(peer, TCP_CLOSE), TCP_CLOSE);
}

TEST_F(CloseTest, SecondDisconnectResetsAtOnce)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    rec.events.clear();
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    xui32 id = c->mSoftTmID;
    ASSERT_TRUE(timerPending(id));
    // A repeated request during the wait is accepted and cuts the wait short: slot and timer are
    // gone when it returns.
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(held(e), 0u);
    EXPECT_FALSE(timerPending(id));
    EXPECT_EQ(tcpState(peer, TCP_CLOSE), TCP_CLOSE);
    // Turning the wheel beyond the 2000 ms shows that the cancelled timer does not fire later on
    // the freed slot.
    advanceWheel(2100);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(CloseTest, WhenSoftCloseIsNotAllowedThePeerSeesAResetAtOnce)
{
    // Connection flag off (a request's default), entity flag off, a listener.
    struct {
        Boolean entitySoft;
        Boolean connSoft;
        BkCTCPChoice choice;
    } cases[] = {{uTrue, uFalse, bkCTCPChoiceClient},
                 {uFalse, uTrue, bkCTCPChoiceClient},
                 {uTrue, uTrue, bkCTCPChoiceServer}};
    // Each row breaks one condition and keeps the other two, so a soft close needs both flags set
    // and a choice other than server.
    for (auto& tc : cases) {
        BkCTCPInitOpt o = opt();
        o.mSoftClose = tc.entitySoft;
        BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
        int peer = -1;
        BkCTCPConn* c = connect(e, &peer);
        ASSERT_NE(c, nullptr);
        // Set on the live connection, since the disconnect request goes by the values it finds
        // when it is called.
        c->mIsSoftClose = tc.connSoft;
        c->mChoice = tc.choice;
        ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
        EXPECT_EQ(held(e), 0u);
        EXPECT_EQ(peerSees(peer), -ECONNRESET);
    }
    // The recorder is not cleared between rows, so this covers the three closes together; other
    // states are left out of the count because connecting records its own.
    EXPECT_EQ(rec.count(bkCTCPStateCLOSE) + rec.count(bkCTCPStateABORT), 0);
}

TEST_F(CloseTest, DisconnectFromInsideTheCloseHandler)
{
    bkt::LogCapture log;
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    rec.events.clear();
    int inside = 0;
    rec.onEvent = [&](BkCTCPEntity* ent, BkCTCPConn* conn, BkCTCPState s) {
        if (s != bkCTCPStateCLOSE)
            return;
        inside++;
        // The slot must outlive the handler: the count is 1 before the nested request, still 1
        // after it, and falls to 0 only once the handler has returned. Releasing it inside would
        // leave the code that raised CLOSE working on a freed slot.
        EXPECT_EQ(held(ent), 1u);
        EXPECT_EQ(bkCTCPRequestDisConn(ent, conn), bkRtn_SUCCESS);
        EXPECT_EQ(held(ent), 1u);
    };
    close(peer);
    forget(peer);
    passUntil([&] { return !rec.events.empty(); });
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(held(e), 0u);
    // One message shows that the nested request was recognised as a repeat, and the absence of the
    // other that the clean-up did not run twice.
    EXPECT_EQ(log.count("Already disconnected"), 1);
    EXPECT_EQ(log.count("Already cleaned conn"), 0);
}

TEST_F(CloseTest, SendDuringSoftCloseEndsSilently)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    rec.events.clear();
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    std::string m = head24(1) + "z";
    // A send in this state fails and also ends the wait: the slot is released within the call, so
    // the caller must not go on using c.
    EXPECT_EQ(bkCTCPConnSend(c, &m[0], m.size(), uTrue), bkRtn_BADSTATE);
    EXPECT_EQ(held(e), 0u);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(CloseTest, DestroyClosesEverythingWithoutEvents)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int p1 = -1, p2 = -1, p3 = -1;
    BkCTCPConn* a = connect(e, &p1);
    BkCTCPConn* b = connect(e, &p2);
    BkCTCPConn* s = connect(e, &p3);
    // The three connections cover different states at destruction: a is idle, b has output waiting
    // and s is in its soft close.
    ASSERT_TRUE(a && b && s);
    rec.events.clear();
    ASSERT_EQ(bkCTCPRequestDisConn(e, s), bkRtn_SUCCESS);  // soft-closing
    xui32 id = s->mSoftTmID;
    ASSERT_TRUE(timerPending(id));
    // Something queued must go with it.
    std::string big(60000, 'q');
    // Offers 6,000,000 bytes to a peer that reads nothing. The results are ignored, since the test
    // needs leftover output and not a success for each send.
    for (int i = 0; i < 100; i++)
        bkCTCPConnSend(b, &big[0], big.size(), uTrue);

    // The entity leaves the fixture's list before it is destroyed by hand, so that a clean-up over
    // that list does not destroy it again.
    mEnts.clear();
    ASSERT_EQ(bkCTCPDestroy(e), bkRtn_SUCCESS);
    EXPECT_TRUE(rec.events.empty());
    // Only the saved id may be used here, as the connection records belonged to the entity just
    // destroyed.
    EXPECT_FALSE(timerPending(id));
    for (int p : {p1, p2, p3})
        EXPECT_EQ(tcpState(p, TCP_CLOSE), TCP_CLOSE);
    EXPECT_EQ(peerSees(p1), -ECONNRESET);
    advanceWheel(2100);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(bkCTCPDestroy(nullptr), bkRtn_BADARG);
}

TEST_F(CloseTest, ReleaseWhoseSensorsTheWorldAlreadyDropped)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    // As the select error recovery does: drop the sensors behind our back,
    // then let another owner take the freed read-sensor slot.
    BkSensorRdFd* rd = c->mSensorRdFd;
    bkWorldUnregister(w, c->mSensorRdFd);
    bkWorldUnregister(w, c->mSensorWrFd);
    int other = -1;
    int mine = pairFd(&other);
    BkSensorRdFd* theirs = addReader(mine, 1, [](BkWorld*, BkSensorRdFd*) {});
    // The test proves nothing unless the new reader really got the freed slot, hence an assertion.
    ASSERT_EQ(theirs, rd);
    // The first request starts the soft close and the second ends it, so both steps run with a
    // sensor pointer that now belongs to someone else.
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(held(e), 0u);
    BkSensorRdFdArrayEle* ele = w->sRdFdArray[1]->mArray[theirs->mId];
    // The slot is still in use and still carries the other descriptor, so releasing c did not
    // unregister the new owner's sensor.
    EXPECT_EQ(ele->mIsUsed, uTrue);
    EXPECT_EQ(theirs->mFd, mine);
}

TEST_F(CloseTest, UnixSocketFileRemovedAtCleanUp)
{
    char path[] = "/tmp/bkctcpunXXXXXX";
    // mkdtemp replaces the X characters in place, which is why path is a writable array.
    ASSERT_NE(mkdtemp(path), nullptr);
    std::string file = std::string(path) + "/local.sock";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    mOwnFds.push_back(sv[1]);
    // A bound socket stands in for the file of a listening path.
    int bound = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    snprintf(un.sun_path, sizeof(un.sun_path), "%s", file.c_str());
    ASSERT_EQ(bind(bound, (sockaddr*)&un, sizeof(un)), 0);
    // Closing a bound Unix socket leaves its file on disk, so the file has to be removed by a
    // separate step.
    close(bound);
    ASSERT_EQ(access(file.c_str(), F_OK), 0);

    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    BkCTCPConnSpec sp;
    memset(&sp, 0, sizeof(sp));
    sp.mFd = sv[0];
    sp.mType = bkCTCPConnTypeUnTCP;
    sp.mChoice = bkCTCPChoiceClient;
    sp.mLocAddr.mUnAddr = un;
    sp.mPeerAddr.mUnAddr.sun_family = AF_UNIX;
    BkCTCPConn* c = nullptr;
    ASSERT_EQ(bkCTCPEntityPushIn(e, &sp, &c), bkRtn_SUCCESS);
    // An unnamed socketpair end reads back an empty local path: restore it.
    c->mLocAddr.mUnAddr = un;
    ASSERT_NE(c->mSensorRdFd->mHandleCleanRdFd, nullptr);
    // The clean-up hook of the read sensor is called directly; it finds the file through the
    // connection's local address restored above.
    c->mSensorRdFd->mHandleCleanRdFd(w, c->mSensorRdFd);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    rmdir(path);

    // Unix connections always close hard, whatever the flags.
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(held(e), 0u);
    EXPECT_EQ(bkCTCPRequestDisConn(nullptr, c), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPRequestDisConn(e, nullptr), bkRtn_BADARG);
}

} // namespace
