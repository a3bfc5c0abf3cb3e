// Hand-over between entities (take-out, push-in, copy-in) and putting a
// socket into service with output already queued.
#include "BkCTCPTestUtil.h"

using namespace ctcpt;

namespace {

// Fixture for moving live sockets between entities. Take-out frees the slot and describes the
// socket in a spec without closing it; push-in takes a new slot for the same descriptor, in this
// or another entity, and raises CONNECTED there. In between, the caller owns the descriptor.
class HandOverTest : public CtcpTest {};

TEST_F(HandOverTest, TakeOutAndPushInKeepTheSocketOpen)
{
    BkCTCPInitOpt o = opt();
    // Differs from the default of 1, so the setting can be traced to the second entity later on.
    o.mOnePollRcvNum = 7;
    BkCTCPEntity* first = entity(bkCTCPEntityHead);
    BkCTCPEntity* second = entity(bkCTCPEntityHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(first, &peer);
    ASSERT_NE(c, nullptr);
    // Noted before the take-out, as the slot behind c is given up by it.
    int fd = c->mFd;
    rec.events.clear();

    BkCTCPConnSpec sp;
    ASSERT_EQ(bkCTCPEntityTakeOut(first, c, &sp), bkRtn_SUCCESS);
    EXPECT_EQ(sp.mFd, fd);
    EXPECT_EQ(held(first), 0u);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(peerSees(peer, 50), -EAGAIN);  // neither end of stream nor reset

    std::string spec = bkCTCPConnSpec2Str(&sp);
    EXPECT_NE(spec.find("ty(TCP)"), std::string::npos) << spec;
    EXPECT_NE(spec.find("ch(Client)"), std::string::npos) << spec;
    EXPECT_NE(spec.find("st(bkCTCPStateCONNECTED)"), std::string::npos) << spec;
    EXPECT_EQ(spec.rfind("fd(", 0), 0u);
    EXPECT_STREQ(bkCTCPConnSpec2Str(nullptr), "");

    // The out-pointer is written before CONNECTED is raised.
    BkCTCPConn* out = nullptr;
    // The value 1 serves as a marker: seen stays 1 if the handler never ran, becomes null if it
    // ran before the pointer was written, and equals out if the order is right.
    BkCTCPConn* seen = reinterpret_cast<BkCTCPConn*>(1);
    rec.onEvent = [&](BkCTCPEntity*, BkCTCPConn*, BkCTCPState s) {
        if (s == bkCTCPStateCONNECTED)
            seen = out;
    };
    ASSERT_EQ(bkCTCPEntityPushIn(second, &sp, &out), bkRtn_SUCCESS);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(seen, out);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].ent, second);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateCONNECTED);
    // The connection works under the settings of the entity it moved to: 7 messages a poll come
    // from the second entity's options, not from the first one's.
    EXPECT_EQ(out->mIsSoftClose, uTrue);
    EXPECT_EQ(out->mOnePollRcvNum, 7u);
    EXPECT_EQ(out->mFd, fd);
    EXPECT_EQ(out->mState, bkCTCPStateCONNECTED);
    EXPECT_EQ(out->mInprogressRetryCount, 19u);
    EXPECT_EQ(peerSees(peer, 50), -EAGAIN);

    // Traffic flows through the new entity both ways.
    std::string m = head24(4) + "ping";
    ASSERT_EQ(write(peer, m.data(), m.size()), (ssize_t)m.size());
    passUntil([&] { return !rec.reads.empty(); });
    ASSERT_EQ(rec.reads.size(), 1u);
    // The read has to be reported for the new connection, not for the old slot.
    EXPECT_EQ(rec.readConns[0], out);
    ASSERT_EQ(bkCTCPConnSend(out, &m[0], m.size(), uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(readN(peer, m.size()), m);
}

// Input the first entity read but had not handed on when its socket was
// taken out reaches the entity that takes the socket in, in order and
// ahead of what the socket still holds.
TEST_F(HandOverTest, InputReadAheadGoesWithTheSocket)
{
    // Builds one frame in the given framing. A TPKT header is version 3, a zero byte and the total
    // length with the header in network order: a body of 300 gives 304, or the bytes 01 30. The
    // other framing puts the 24-byte test header in front.
    auto frame = [](BkCTCPEntityType t, xui32 body, char fill) {
        std::string b(body, fill);
        if (t == bkCTCPEntityTPKT) {
            xui32 total = body + 4;
            return std::string{'\x03', '\x00', (char)(total >> 8), (char)(total & 0xff)} + b;
        }
        return head24(body) + b;
    };
    struct {
        BkCTCPEntityType from, to;
        xui32            perPoll;  // of the first entity
    } cases[] = {
        {bkCTCPEntityHead, bkCTCPEntityHead, 1},
        {bkCTCPEntityHead, bkCTCPEntityNoHead, 1},
        // Every whole frame in one pass: the fourth frame's header has been
        // taken by then.
        {bkCTCPEntityTPKT, bkCTCPEntityTPKT, 16},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.from << " to " << tc.to);
        // The recorder lives across the rows, and the counts below start from zero in each.
        rec.reads.clear();
        rec.readConns.clear();
        std::vector<std::string> frames;
        std::string              all;
        // The empty second body covers a frame that is nothing but its header, and the long fourth
        // one leaves room to cut it in the middle.
        const xui32              bodies[] = {5, 0, 17, 300};
        for (int i = 0; i < 4; i++) {
            frames.push_back(frame(tc.from, bodies[i], (char)('a' + i)));
            all += frames.back();
        }
        BkCTCPInitOpt o = opt();
        o.mOnePollRcvNum = tc.perPoll;
        BkCTCPEntity* first = entity(tc.from, o);
        BkCTCPEntity* second = entity(tc.to);
        int           peer = -1;
        BkCTCPConn*   c = connect(first, &peer);
        ASSERT_NE(c, nullptr);
        // Three whole frames and part of the fourth, read in one go.
        size_t cut = all.size() - 200;
        // With 24-byte headers the frames add up to 29 + 24 + 41 + 324 = 418 bytes, so 218 are
        // sent: 94 for three frames and 124 of the fourth. With TPKT they add up to 338, so 138
        // are sent, 34 of them for the first three.
        ASSERT_EQ(write(peer, all.data(), cut), (ssize_t)cut);
        // Waiting first makes sure that the single pass below finds input to read.
        ASSERT_TRUE(waitReadable(c->mFd, 2000));
        pass();
        size_t firstGot = rec.reads.size();
        ASSERT_GE(firstGot, 1u);
        // The fourth frame is incomplete, so the first entity cannot have handed up more than
        // three.
        ASSERT_LT(firstGot, 4u);

        BkCTCPConnSpec sp;
        ASSERT_EQ(bkCTCPEntityTakeOut(first, c, &sp), bkRtn_SUCCESS);
        BkCTCPConn* out = nullptr;
        ASSERT_EQ(bkCTCPEntityPushIn(second, &sp, &out), bkRtn_SUCCESS);
        // Counts the bytes the first entity has already handed up; the remainder up to cut is what
        // must come out of the second. The name hides the fixture's held function within this
        // loop.
        size_t held = 0;
        for (size_t i = 0; i < firstGot; i++)
            held += frames[i].size();
        if (tc.to == bkCTCPEntityNoHead) {
            // Handed up without new input, as one read.
            passUntil([&] { return rec.reads.size() > firstGot; });
            ASSERT_EQ(rec.reads.size(), firstGot + 1);
            // If the first entity handed up one frame of 29 bytes, this is the stretch from 29 to
            // 218, 189 bytes that span frame borders because this framing has none.
            EXPECT_EQ(rec.reads.back(), all.substr(held, cut - held));
            ASSERT_EQ(write(peer, all.data() + cut, all.size() - cut), (ssize_t)(all.size() - cut));
            passUntil([&] { return rec.reads.size() > firstGot + 1; });
            EXPECT_EQ(rec.reads.back(), all.substr(cut));
            continue;
        }
        // The three whole frames must arrive before the rest is sent. If the first entity has
        // handed up all three already, this ends at once.
        passUntil([&] { return rec.reads.size() == 3; });
        ASSERT_EQ(write(peer, all.data() + cut, all.size() - cut), (ssize_t)(all.size() - cut));
        passUntil([&] { return rec.reads.size() == 4; });
        ASSERT_EQ(rec.reads.size(), 4u);
        // Starts behind the frames that the first entity delivered, since those were reported for
        // the old connection.
        for (size_t i = firstGot; i < 4; i++) {
            EXPECT_EQ(rec.readConns[i], out) << i;
            // The TPKT length is handed up in host order.
            EXPECT_EQ(rec.reads[i].size(), frames[i].size()) << i;
            // The first 4 bytes are skipped because the TPKT length in them has changed byte
            // order; the rest must match exactly, also across the cut.
            EXPECT_EQ(rec.reads[i].substr(4), frames[i].substr(4)) << i;
        }
    }

    // A socket closed instead of taken in leaves nothing for the next one
    // that gets its descriptor number.
    BkCTCPInitOpt o = opt();
    // One message a poll leaves the second frame read from the socket but not handed up, which is
    // the state this part needs.
    o.mOnePollRcvNum = 1;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int           peer = -1;
    BkCTCPConn*   c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::string two = frame(bkCTCPEntityHead, 3, 'x') + frame(bkCTCPEntityHead, 3, 'y');
    ASSERT_EQ(write(peer, two.data(), two.size()), (ssize_t)two.size());
    ASSERT_TRUE(waitReadable(c->mFd, 2000));
    pass();
    BkCTCPConnSpec sp;
    ASSERT_EQ(bkCTCPEntityTakeOut(e, c, &sp), bkRtn_SUCCESS);
    int oldFd = sp.mFd;
    // The caller owns the descriptor after a take-out, so closing it in place of a push-in is a
    // legal end.
    close(oldFd);
    int ours = -1, other = -1;
    ASSERT_TRUE(tcpPair(&ours, &other));
    mOwnFds.push_back(other);
    // The system hands out the lowest free number, so the new socket gets the one just closed.
    // Without that match the check below would prove nothing.
    ASSERT_EQ(ours, oldFd);
    rec.reads.clear();
    sp = tcpSpec(ours);
    BkCTCPConn* out = nullptr;
    ASSERT_EQ(bkCTCPEntityPushIn(e, &sp, &out), bkRtn_SUCCESS);
    pass(3);
    // The new socket has received no data, so a read here could only be the old connection's
    // second frame.
    EXPECT_TRUE(rec.reads.empty());
}

TEST_F(HandOverTest, TakeOutRefusals)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    BkCTCPConnSpec sp;
    EXPECT_EQ(bkCTCPEntityTakeOut(nullptr, c, &sp), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPEntityTakeOut(e, c, nullptr), bkRtn_BADARG);
    close(peer);
    forget(peer);
    passUntil([&] { return held(e) == 0; });
    // The record can still be read after the release, and its state shows how the connection
    // ended.
    ASSERT_EQ(c->mState, bkCTCPStateCLOSE);
    // A connection that has ended has no socket left to hand over; the caller gets BADVAL, while
    // null pointers give BADARG.
    EXPECT_EQ(bkCTCPEntityTakeOut(e, c, &sp), bkRtn_BADVAL);

    // Pushing in refuses a missing descriptor.
    sp = tcpSpec(-1);
    sp.mFd = -1;
    BkCTCPConn* out = nullptr;
    // The same split holds for push-in: a spec with an unusable descriptor is a bad value, a
    // missing pointer a bad argument.
    EXPECT_EQ(bkCTCPEntityPushIn(e, &sp, &out), bkRtn_BADVAL);
    EXPECT_EQ(bkCTCPEntityPushIn(e, nullptr, &out), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPEntityPushIn(e, &sp, nullptr), bkRtn_BADARG);
    EXPECT_EQ(held(e), 0u);
}

TEST_F(HandOverTest, LongUnixPathsAreCutToTheField)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    mOwnFds.push_back(sv[1]);
    BkCTCPConnSpec sp;
    memset(&sp, 0, sizeof(sp));
    sp.mFd = sv[0];
    sp.mType = bkCTCPConnTypeUnTCP;
    sp.mChoice = bkCTCPChoiceGClient;
    sp.mLocAddr.mUnAddr.sun_family = AF_UNIX;
    sp.mPeerAddr.mUnAddr.sun_family = AF_UNIX;
    // Full 108-byte path fields without a terminator.
    memset(sp.mLocAddr.mUnAddr.sun_path, 'l', sizeof(sp.mLocAddr.mUnAddr.sun_path));
    // With no zero byte in the field, code that treats the path as a plain string would read on
    // into whatever follows it.
    memset(sp.mPeerAddr.mUnAddr.sun_path, 'p', sizeof(sp.mPeerAddr.mUnAddr.sun_path));
    BkCTCPConn* c = nullptr;
    ASSERT_EQ(bkCTCPEntityPushIn(e, &sp, &c), bkRtn_SUCCESS);
    // The name fields take 47 characters and a terminator, so the 108-byte path is cut and still
    // ends properly.
    EXPECT_EQ(std::string(c->mLocalHostName), std::string(47, 'l'));
    EXPECT_EQ(std::string(c->mHostName), std::string(47, 'p'));
    // Unix sockets have no port, so the field stays 0.
    EXPECT_EQ(c->mPortNum, 0);
    EXPECT_EQ(c->mChoice, bkCTCPChoiceGClient);
    // Printing must cope with the unterminated paths too; the text itself is not compared.
    EXPECT_NE(bkCTCPConnSpec2Str(&sp), nullptr);
    std::string info = bkCTCPConnPrintInfo(c, nullptr, 0);
    EXPECT_EQ(info.rfind("TY(UnTCP)", 0), 0u) << info;
}

TEST_F(HandOverTest, CopyInOfAConnectionRecord)
{
    BkCTCPEntity* first = entity(bkCTCPEntityHead);
    BkCTCPEntity* second = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(first, &peer);
    ASSERT_NE(c, nullptr);
    int tag;
    // The tag and the choice set below are values that a plain push-in would not produce, so
    // finding them later shows that they came from the copied record.
    bkCTCPConnSetUserPtr(c, &tag);
    c->mChoice = bkCTCPChoiceGClient;
    rec.events.clear();

    BkCTCPConnSpec sp;
    std::vector<char> copy(bkCTCPConnGetSize());
    // The copy is made before the take-out, while the slot still holds the live connection. Its
    // size comes from the library, not from sizeof.
    memcpy(copy.data(), (void*)c, copy.size());
    ASSERT_EQ(bkCTCPEntityTakeOut(first, c, &sp), bkRtn_SUCCESS);
    BkCTCPConn* out = nullptr;
    // The record supplies the settings, and the descriptor is passed separately because the
    // take-out has returned it in the spec.
    ASSERT_EQ(bkCTCPEntitySetConn(second, reinterpret_cast<BkCTCPConn*>(copy.data()), sp.mFd, &out),
              bkRtn_SUCCESS);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->mEntity, second);
    EXPECT_EQ(out->mUserPtr, &tag);
    EXPECT_EQ(out->mChoice, bkCTCPChoiceGClient);
    // The user pointer and choice are carried over, but the entity and the key belong to the new
    // slot; a copied key would not lead back to it.
    EXPECT_NE(out->mMagicKey, c->mMagicKey);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateCONNECTED);
    std::string m = head24(1) + "k";
    ASSERT_EQ(bkCTCPConnSend(out, &m[0], m.size(), uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(readN(peer, m.size()), m);

    // Descriptor 0 is a real one in most processes, so these calls must be refused before it is
    // touched.
    EXPECT_EQ(bkCTCPEntitySetConn(nullptr, out, 0, &out), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPEntitySetConn(second, nullptr, 0, &out), bkRtn_BADARG);
}

// A connection put into service the way a completed client request is:
// a slot in INIT with a queue installed before the socket is ready.
class MakeConnectedTest : public CtcpTest {
protected:
    // Takes a free slot, fills in by hand what a client request would have set, and swaps in a
    // queue that already holds msgs. The result is not in service until bkCTCPMakeConnected is
    // called; null means that no slot was to be had.
    BkCTCPConn* pending(BkCTCPEntity* e, int fd, const std::vector<std::string>& msgs)
    {
        BkCTCPConn* c = e->mTakeSlot();
        if (c == nullptr)
            return nullptr;
        BkCTCPConnSpec sp = tcpSpec(fd);
        c->mFd = fd;
        c->mConnType = bkCTCPConnTypeTCP;
        c->mChoice = bkCTCPChoiceClient;
        c->mPri = 1;
        c->mPeerAddr = sp.mPeerAddr;
        GenPool* q = new GenPool(65536, 0, 0, 0, 0, 0, "test", 0, nullptr, 0);
        // Filled before the queue is installed, so the connection sees the messages as output that
        // was waiting all along.
        for (auto& m : msgs)
            q->mSetPayload(m.data(), (xui16)m.size(), nullptr, nullptr, 0);
        GenPool* old = nullptr;
        // The old queue is fetched first and deleted only after the swap, so the connection never
        // holds a dead pointer. The swap does not free it; the new queue stays with the
        // connection.
        bkCTCPConnGetOutgoingQ(c, &old);
        EXPECT_EQ(bkCTCPConnSetOutgoingQ(c, q), bkRtn_SUCCESS);
        delete old;
        return c;
    }
};

TEST_F(MakeConnectedTest, QueuedOutputReachesThePeerBeforeConnected)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int ours = -1, peer = -1;
    ASSERT_TRUE(tcpPair(&ours, &peer));
    mOwnFds.push_back(peer);
    std::vector<std::string> msgs = {head24(3) + "one", head24(3) + "two"};
    BkCTCPConn* c = pending(e, ours, msgs);
    ASSERT_NE(c, nullptr);
    std::string atConnected;
    rec.onEvent = [&](BkCTCPEntity*, BkCTCPConn*, BkCTCPState s) {
        // Reading at the peer inside the handler proves the order: the 54 bytes of both messages
        // must have been sent by the time CONNECTED is raised.
        if (s == bkCTCPStateCONNECTED)
            atConnected = readN(peer, msgs[0].size() + msgs[1].size());
    };
    bkCTCPMakeConnected(e, c);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateCONNECTED);
    EXPECT_EQ(atConnected, msgs[0] + msgs[1]);
    // Starts as true so that the false below must come from the call.
    Boolean b = uTrue;
    bkCTCPConnIsWriting(c, &b);
    EXPECT_EQ(b, uFalse);
    // A socket with room in its buffer counts as writable, so a write sensor left on with an empty
    // queue would wake the loop again and again.
    EXPECT_EQ(c->mSensorWrFd->mEnabled, 0);
}

TEST_F(MakeConnectedTest, PeerAlreadyResetGivesOneAbortAndNoConnected)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int ours = -1, peer = -1;
    ASSERT_TRUE(tcpPair(&ours, &peer));
    std::vector<std::string> msgs = {head24(3) + "one"};
    BkCTCPConn* c = pending(e, ours, msgs);
    ASSERT_NE(c, nullptr);
    bkCTCPMakeClose(peer);
    // The wait makes sure that the reset has arrived before the connection is put into service;
    // otherwise the send could still succeed and CONNECTED would be raised.
    ASSERT_TRUE(waitReadable(ours, 2000));
    bkCTCPMakeConnected(e, c);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateABORT);
    EXPECT_EQ(held(e), 0u);
    // Further passes would bring out a second report for the same failure.
    pass(2);
    EXPECT_EQ(rec.events.size(), 1u);
}

TEST_F(MakeConnectedTest, SensorsThatCannotRegisterAbort)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int ours = -1, peer = -1;
    ASSERT_TRUE(tcpPair(&ours, &peer));
    mOwnFds.push_back(peer);
    // The queue is empty, so the failure below can come from the sensors and not from a send.
    BkCTCPConn* c = pending(e, ours, {});
    ASSERT_NE(c, nullptr);
    c->mPri = 5;  // the world serves priorities 0 and 1 only
    bkCTCPMakeConnected(e, c);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateABORT);
    EXPECT_EQ(held(e), 0u);
    // The entity had already taken over the socket, so it closes it on failure, and the caller
    // must not close it again.
    EXPECT_EQ(peerSees(peer), -ECONNRESET);
}

TEST_F(MakeConnectedTest, SocketBufferSize)
{
    struct {
        xui32 opt;
        bool  applied;
    } cases[] = {{0, false}, {256000, false}, {300000, false}, {65536, true}};
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.opt);
        BkCTCPInitOpt o = opt();
        o.mSockBuffLen = tc.opt;
        BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // Gives both buffers a known size first, so an untouched socket reads back 200000 and a
        // changed one 131072.
        int v = 100000, got = 0;
        socklen_t len = sizeof(got);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof(v));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
        // Success is also the answer when the size is left alone, so the result does not tell
        // whether it was applied.
        EXPECT_EQ(bkCTCPSetSockBuffLen(e, fd), uTrue);
        getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &len);
        // The system reports twice the size asked for.
        EXPECT_EQ(got, tc.applied ? 2 * 65536 : 2 * 100000);
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len);
        EXPECT_EQ(got, tc.applied ? 2 * 65536 : 2 * 100000);
        close(fd);
    }
    // No option is set for this entity's size, so the bad descriptor goes unnoticed. The size of
    // 1000 below is applied, and there the failure shows.
    EXPECT_EQ(bkCTCPSetSockBuffLen(entity(bkCTCPEntityHead), -1), uTrue);
    BkCTCPInitOpt o = opt();
    o.mSockBuffLen = 1000;
    EXPECT_EQ(bkCTCPSetSockBuffLen(entity(bkCTCPEntityHead, o), -1), uFalse);
}

} // namespace
