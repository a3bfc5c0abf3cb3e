// Sending: length limits, TPKT framing, the outgoing queue behind a peer
// that does not read, overflow, queue growth and write errors.
#include <chrono>
#include <memory>

#include "BkCTCPTestUtil.h"

using namespace ctcpt;

namespace {

class SendTest : public CtcpTest {
protected:
    // Reads what the peer end has, passing the world in between, until n
    // bytes arrived, or while more than enough is queued (more), within 20 s:
    // on a loaded host the kernel's acknowledgements may take their time.
    std::string drain(int peer, size_t n, const std::function<bool()>& more = nullptr)
    {
        std::string out;
        char buf[65536];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((more ? more() : out.size() < n) && std::chrono::steady_clock::now() < end) {
            pass();
            ssize_t r = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
            if (r > 0)
                out.append(buf, (size_t)r);
            else
                usleep(200);
        }
        return out;
    }

    static int bufSize(int fd, int opt)
    {
        int v = 0;
        socklen_t l = sizeof(v);
        getsockopt(fd, SOL_SOCKET, opt, &v, &l);
        return v;
    }

    static void smallBuffers(int ours, int peer)
    {
        int v = 4096;
        setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &v, sizeof(v));
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
    }

    static std::string numbered(int i, size_t len)
    {
        std::string m(len, (char)('A' + i % 26));
        memcpy(&m[0], &i, sizeof(i));
        return m;
    }

    Boolean writing(BkCTCPConn* c)
    {
        Boolean b = uFalse;
        EXPECT_EQ(bkCTCPConnIsWriting(c, &b), bkRtn_SUCCESS);
        return b;
    }

    xui32 queued(BkCTCPConn* c)
    {
        xui32 n = 0;
        EXPECT_EQ(bkCTCPConnGetMsgCount(c, &n), bkRtn_SUCCESS);
        return n;
    }
};

TEST_F(SendTest, LengthLimits)
{
    struct {
        xui32 len;
        BkRtn rtn;
    } cases[] = {{1, bkRtn_SUCCESS}, {65000, bkRtn_SUCCESS}, {65001, bkRtn_BADSTATE},
                 {70000, bkRtn_BADSTATE}, {65536 + 10, bkRtn_BADSTATE}};
    BkCTCPEntity* e = entity(bkCTCPEntityNoHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::vector<xc8> buf(70000, 'm');
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.len);
        EXPECT_EQ(bkCTCPConnSend(c, buf.data(), tc.len, uTrue), tc.rtn);
        if (tc.rtn == bkRtn_SUCCESS) {
            EXPECT_EQ(drain(peer, tc.len).size(), tc.len);
        } else {
            EXPECT_EQ(writing(c), uFalse);
            EXPECT_EQ(queued(c), 0u);
            EXPECT_EQ(peerSees(peer, 50), -EAGAIN);
        }
    }
    EXPECT_EQ(bkCTCPConnSend(c, buf.data(), 0, uTrue), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnSend(c, nullptr, 10, uTrue), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnSend(nullptr, buf.data(), 10, uTrue), bkRtn_BADARG);
    EXPECT_EQ(rec.count(bkCTCPStateABORT), 0);
}

TEST_F(SendTest, TpktFraming)
{
    BkCTCPEntity* e = entity(bkCTCPEntityTPKT);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::unique_ptr<BkCTCPParamsTPKT> pkt(new BkCTCPParamsTPKT);
    memset(pkt->mBody, 'p', sizeof(pkt->mBody));

    ASSERT_EQ(bkCTCPConnSendTPKT(c, pkt.get(), 64996, uFalse), bkRtn_SUCCESS);
    std::string got = drain(peer, 65000);
    ASSERT_EQ(got.size(), 65000u);
    EXPECT_EQ((xuc8)got[0], 3);
    EXPECT_EQ((xuc8)got[1], 0);
    EXPECT_EQ((xuc8)got[2], 0xFD);
    EXPECT_EQ((xuc8)got[3], 0xE8);

    EXPECT_EQ(bkCTCPConnSendTPKT(c, pkt.get(), 64997, uFalse), bkRtn_BADSTATE);
    EXPECT_EQ(bkCTCPConnSendTPKT(c, pkt.get(), 65536, uFalse), bkRtn_BADSTATE);
    EXPECT_EQ(bkCTCPConnSendTPKT(c, pkt.get(), 0x10004, uFalse), bkRtn_BADSTATE);
    EXPECT_EQ(peerSees(peer, 50), -EAGAIN);

    ASSERT_EQ(bkCTCPConnSendTPKT(c, pkt.get(), 0, uFalse), bkRtn_SUCCESS);
    EXPECT_EQ(drain(peer, 4), std::string("\x03\x00\x00\x04", 4));
    EXPECT_EQ(bkCTCPConnSendTPKT(nullptr, pkt.get(), 1, uFalse), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnSendTPKT(c, nullptr, 1, uFalse), bkRtn_BADARG);
}

TEST_F(SendTest, QueueBehindAPeerThatDoesNotRead)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    smallBuffers(c->mFd, peer);

    const size_t len = 1000;
    int sent = 0;
    while (writing(c) == uFalse && sent < 100000) {
        std::string m = numbered(sent++, len);
        ASSERT_EQ(bkCTCPConnSend(c, &m[0], len, uTrue), bkRtn_SUCCESS);
    }
    ASSERT_EQ(writing(c), uTrue);
    // Acknowledgements still on their way may free room in the kernel for
    // part of the queue: queue well more than both socket buffers hold, so
    // the rest stays queued whenever they come.
    size_t room = (size_t)bufSize(c->mFd, SO_SNDBUF) + (size_t)bufSize(peer, SO_RCVBUF);
    for (size_t q = 0; q < 4 * room + 65536; q += len) {
        std::string m = numbered(sent++, len);
        ASSERT_EQ(bkCTCPConnSend(c, &m[0], len, uTrue), bkRtn_SUCCESS);
    }
    xui32 before = queued(c);
    ASSERT_GT(before * len, 2 * room);
    for (int i = 0; i < 20; i++) {
        std::string m = numbered(sent++, len);
        ASSERT_EQ(bkCTCPConnSend(c, &m[0], len, uTrue), bkRtn_SUCCESS);
    }
    EXPECT_EQ(queued(c), before + 20u);
    // While the peer reads nothing, the queue cannot empty.
    pass(3);
    EXPECT_EQ(writing(c), uTrue);
    EXPECT_GT(queued(c) * len, room);

    // Until it reports nothing waiting, passes keep the bytes moving; after
    // that every byte has been handed to the socket and arrives by itself.
    std::string all = drain(peer, 0, [&] { return writing(c) == uTrue; });
    EXPECT_EQ(writing(c), uFalse);
    all += readN(peer, sent * len - all.size());
    ASSERT_EQ(all.size(), sent * len);
    for (int i = 0; i < sent; i++) {
        int seq;
        memcpy(&seq, &all[i * len], sizeof(seq));
        ASSERT_EQ(seq, i);
    }
    EXPECT_EQ(c->mSensorWrFd->mEnabled, 0);
}

TEST_F(SendTest, FullQueueWithoutGrowthOverflowsInsideTheSend)
{
    BkCTCPInitOpt o = opt();
    o.mQueueLen = 4096;
    o.mPoolGrowNum = 0;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    smallBuffers(c->mFd, peer);
    rec.events.clear();

    const size_t len = 1000;
    std::string m(len, 'o');
    BkRtn r = bkRtn_SUCCESS;
    int sent = 0;
    while (sent < 100000) {
        r = bkCTCPConnSend(c, &m[0], len, uTrue);
        if (r != bkRtn_SUCCESS)
            break;
        sent++;
        ASSERT_TRUE(rec.events.empty());
    }
    EXPECT_EQ(r, bkRtn_BADSTATE);
    // Raised before the send returned: no pass has run since.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateOVERFLOW);
    EXPECT_EQ(rec.events[0].conn, c);
    EXPECT_EQ(c->mState, bkCTCPStateCONNECTED);
    EXPECT_EQ(held(e), 1u);

    std::string got = drain(peer, sent * len);
    EXPECT_EQ(got.size(), sent * len);
    EXPECT_EQ(writing(c), uFalse);
    EXPECT_EQ(bkCTCPConnSend(c, &m[0], len, uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(drain(peer, len).size(), len);
    EXPECT_EQ(rec.events.size(), 1u);
}

std::vector<std::pair<BkCTCPConn*, xi32>> gGrows;
void onGrow(BkCTCPEntity*, BkCTCPConn* c, xi32 old)
{
    gGrows.emplace_back(c, old);
}

TEST_F(SendTest, QueueGrowthIsReported)
{
    gGrows.clear();
    BkCTCPInitOpt o = opt();
    o.mQueueLen = 2048;
    o.mPoolGrowNum = 2048;
    o.mOutBuffGorwNotifyFn = onGrow;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    smallBuffers(c->mFd, peer);
    std::string m(1000, 'g');
    for (int i = 0; i < 100000 && gGrows.empty(); i++)
        ASSERT_EQ(bkCTCPConnSend(c, &m[0], m.size(), uTrue), bkRtn_SUCCESS);
    ASSERT_EQ(gGrows.size(), 1u);
    EXPECT_EQ(gGrows[0].first, c);
    EXPECT_EQ(gGrows[0].second, 2048);
    xui32 space = 0;
    EXPECT_EQ(bkCTCPConnGetRemSpace(c, &space), bkRtn_SUCCESS);
    EXPECT_LT(space, 4096u);
}

TEST_F(SendTest, WriteErrorAbortsInsideTheSend)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    rec.events.clear();
    bkCTCPMakeClose(peer);  // the peer resets
    forget(peer);
    ASSERT_TRUE(waitReadable(c->mFd, 2000));
    std::string m(100, 'e');
    EXPECT_EQ(bkCTCPConnSend(c, &m[0], m.size(), uTrue), bkRtn_BADSTATE);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].state, bkCTCPStateABORT);
    EXPECT_EQ(held(e), 0u);
    // A released connection refuses further sends.
    EXPECT_EQ(bkCTCPConnSend(c, &m[0], m.size(), uTrue), bkRtn_BADSTATE);
    EXPECT_EQ(rec.events.size(), 1u);
}

// Held writes: messages that would be written at once gather and leave
// together when the hold ends, in order; a full batch leaves first; behind
// a write in progress they queue as without a hold; a close sends them
// before it.
TEST_F(SendTest, HeldMessagesLeaveTogetherInOrder)
{
    BkCTCPEntity* e = entity(bkCTCPEntityNoHead);
    int           peer = -1;
    BkCTCPConn*   c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    auto sendAll = [&](const std::vector<std::string>& ms) {
        for (const std::string& m : ms)
            ASSERT_EQ(bkCTCPConnSend(c, const_cast<xc8*>(m.data()), (xui32)m.size(), uTrue), bkRtn_SUCCESS);
    };
    auto joined = [](const std::vector<std::string>& ms, size_t from = 0) {
        std::string all;
        for (size_t i = from; i < ms.size(); i++)
            all += ms[i];
        return all;
    };

    // Small ones: nothing on the wire until the hold ends; nested holds
    // end with the outer one.
    std::vector<std::string> small = {numbered(0, 100), numbered(1, 3000), numbered(2, 1)};
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uTrue), bkRtn_SUCCESS);
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uTrue), bkRtn_SUCCESS);
    sendAll(small);
    EXPECT_EQ(writing(c), uTrue);
    EXPECT_EQ(queued(c), 0u);
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uFalse), bkRtn_SUCCESS);
    EXPECT_EQ(peerSees(peer, 50), -EAGAIN);
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uFalse), bkRtn_SUCCESS);
    EXPECT_EQ(readN(peer, joined(small).size()), joined(small));
    EXPECT_EQ(writing(c), uFalse);
    EXPECT_EQ(bkCTCPEntityHoldWrites(e, uFalse), bkRtn_BADSTATE);

    // Three of 30000 bytes wait together; a flush sends them and holds on.
    std::vector<std::string> big = {numbered(3, 30000), numbered(4, 30000), numbered(5, 30000)};
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uTrue), bkRtn_SUCCESS);
    sendAll(big);
    EXPECT_EQ(peerSees(peer, 50), -EAGAIN);
    ASSERT_EQ(bkCTCPEntityFlushWrites(e), bkRtn_SUCCESS);
    EXPECT_TRUE(readN(peer, 90000) == joined(big));
    sendAll(small);
    EXPECT_EQ(peerSees(peer, 50), -EAGAIN);
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uFalse), bkRtn_SUCCESS);
    EXPECT_EQ(readN(peer, joined(small).size()), joined(small));

    // A close asked for while messages are held sends them first.
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uTrue), bkRtn_SUCCESS);
    sendAll(small);
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
    EXPECT_EQ(readN(peer, joined(small).size()), joined(small));
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uFalse), bkRtn_SUCCESS);
}

TEST_F(SendTest, HeldMessagesQueueBehindAWriteInProgress)
{
    BkCTCPEntity* e = entity(bkCTCPEntityNoHead);
    int           peer = -1;
    BkCTCPConn*   c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    smallBuffers(c->mFd, peer);
    // Written at once until the socket takes no more.
    std::vector<std::string> sent;
    for (int i = 0; i < 200 && !writing(c); i++) {
        sent.push_back(numbered(i, 8000));
        ASSERT_EQ(bkCTCPConnSend(c, sent.back().data(), 8000, uTrue), bkRtn_SUCCESS);
    }
    ASSERT_EQ(writing(c), uTrue);
    xui32 before = queued(c);
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uTrue), bkRtn_SUCCESS);
    for (int i = 0; i < 3; i++) {
        sent.push_back(numbered(200 + i, 500));
        ASSERT_EQ(bkCTCPConnSend(c, sent.back().data(), 500, uTrue), bkRtn_SUCCESS);
    }
    EXPECT_EQ(queued(c), before + 3);
    ASSERT_EQ(bkCTCPEntityHoldWrites(e, uFalse), bkRtn_SUCCESS);
    std::string all;
    for (const std::string& m : sent)
        all += m;
    EXPECT_EQ(drain(peer, all.size()), all);
}

// With batch reads the answers a read callback sends to the frames of one
// read leave together once they are all handled.
TEST_F(SendTest, AnswersToOneReadLeaveTogether)
{
    BkCTCPInitOpt o = opt();
    o.mOnePollRcvNum = 8;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    ASSERT_EQ(bkCTCPEntitySetBatchRead(e, uTrue), bkRtn_SUCCESS);
    int         peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::string answers;
    long        onWire = 0;
    rec.onRead = [&](BkCTCPEntity*, BkCTCPConn* conn, xc8* b, xui32 n) {
        // Nothing answered so far has left yet.
        onWire += peerSees(peer, 0) != -EAGAIN;
        std::string a = head24(n) + std::string(b, n);
        answers += a;
        EXPECT_EQ(bkCTCPConnSend(conn, a.data(), (xui32)a.size(), uTrue), bkRtn_SUCCESS);
    };
    std::string in;
    for (xui32 i = 0; i < 3; i++)
        in += head24(10 + i) + std::string(10 + i, (char)('a' + i));
    ASSERT_EQ(write(peer, in.data(), in.size()), (ssize_t)in.size());
    passUntil([&] { return rec.reads.size() == 3; });
    ASSERT_EQ(rec.reads.size(), 3u);
    EXPECT_EQ(onWire, 0);
    EXPECT_EQ(readN(peer, answers.size()), answers);
}

TEST_F(SendTest, QueueAccessors)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    GenPool* q = nullptr;
    ASSERT_EQ(bkCTCPConnGetOutgoingQ(c, &q), bkRtn_SUCCESS);
    EXPECT_EQ(q, c->mMsg->mOutgoingMsg);
    xui32 v = 0;
    EXPECT_EQ(bkCTCPConnGetRemSpace(c, &v), bkRtn_SUCCESS);
    EXPECT_EQ(v, 65536u);

    // A replacing queue belongs to the slot; the caller frees the old one.
    GenPool* bigger = new GenPool(131072, 0, 0, 0, 0, 0, "test", 0, nullptr, 0);
    ASSERT_EQ(bkCTCPConnSetOutgoingQ(c, bigger), bkRtn_SUCCESS);
    delete q;
    EXPECT_EQ(bkCTCPConnGetRemSpace(c, &v), bkRtn_SUCCESS);
    EXPECT_EQ(v, 131072u);
    EXPECT_EQ(bigger->mUserPtr, c);

    EXPECT_EQ(bkCTCPConnGetOutgoingQ(nullptr, &q), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnSetOutgoingQ(c, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnGetRemSpace(c, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkCTCPConnGetMsgCount(nullptr, &v), bkRtn_BADARG);
    Boolean b;
    EXPECT_EQ(bkCTCPConnIsWriting(nullptr, &b), bkRtn_BADARG);

    // Released: no message record.
    bkCTCPRequestDisConn(e, c);
    ASSERT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);  // second: hard
    EXPECT_EQ(bkCTCPConnGetRemSpace(c, &v), bkRtn_BADVAL);
    EXPECT_EQ(bkCTCPConnGetMsgCount(c, &v), bkRtn_BADVAL);
    EXPECT_EQ(bkCTCPConnIsWriting(c, &b), bkRtn_SUCCESS);
    EXPECT_EQ(b, uFalse);
}

TEST_F(SendTest, BlockingModeSwitch)
{
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(bkCTCPConnSetBlock(c, uTrue), bkRtn_SUCCESS);
    EXPECT_EQ(fcntl(c->mFd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(bkCTCPConnSetBlock(c, uFalse), bkRtn_SUCCESS);
    EXPECT_NE(fcntl(c->mFd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(bkCTCPConnSetBlock(nullptr, uFalse), bkRtn_BADARG);
    c->mChoice = bkCTCPChoiceServer;
    EXPECT_EQ(bkCTCPConnSetBlock(c, uTrue), bkRtn_BADVAL);
    c->mChoice = bkCTCPChoiceClient;
}

} // namespace
