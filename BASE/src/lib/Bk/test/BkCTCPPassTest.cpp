// Writes held over a pass of the loop: what a pass sends to one connection
// leaves in one write at its end, in order; a send outside the loop is
// written at once. The links here are sequenced-packet socket pairs, so that
// the peer receives each write as one record and the writes can be counted.
#include <algorithm>
#include <sys/socket.h>

#include "BkCTCPTestUtil.h"
#include "UAllocCountHooks.h"

using namespace ctcpt;

namespace {

class PassWriteTest : public CtcpTest {
protected:
    // A pushed-in connection over a sequenced-packet pair; *peer is the
    // other end (blocking, closed at teardown).
    BkCTCPConn* link(BkCTCPEntity* e, int* peer)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
            ADD_FAILURE() << "no socket pair";
            return nullptr;
        }
        setNonBlock(sv[0]);
        // Room for the largest batch as one record.
        int room = 2 * (int)BK_CTCP_BATCH_LEN;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
        *peer = sv[1];
        mOwnFds.push_back(sv[1]);
        BkCTCPConnSpec sp = tcpSpec(sv[0]);
        sp.mType = bkCTCPConnTypeUnTCP;
        BkCTCPConn* c = nullptr;
        EXPECT_EQ(bkCTCPEntityPushIn(e, &sp, &c), bkRtn_SUCCESS);
        return c;
    }

    // The writes that reached peer so far, one record each.
    static std::vector<std::string> records(int peer)
    {
        std::vector<std::string> out;
        static char buf[1 << 20];
        for (;;) {
            ssize_t r = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
            if (r <= 0)
                break;
            out.emplace_back(buf, (size_t)r);
        }
        return out;
    }

    static void send(BkCTCPConn* c, const std::string& m)
    {
        EXPECT_EQ(bkCTCPConnSend(c, const_cast<xc8*>(m.data()), (xui32)m.size(), uTrue), bkRtn_SUCCESS);
    }

    // One pass in which the timer fires and the reader's input is served.
    void passWithTimerAndRead(int readerPeer, BkCTCPConn* reader)
    {
        std::string in = head24(2) + "go";
        ASSERT_EQ(write(readerPeer, in.data(), in.size()), (ssize_t)in.size());
        ASSERT_TRUE(waitReadable(reader->mFd, 2000));
        bkt::advanceMs(10);
        pass();
    }

    static std::function<void()> sOnTimer;
    static void onTimer(BkWorld*, BkSensorTimer*) { sOnTimer(); }

    void TearDown() override
    {
        sOnTimer = nullptr;
        CtcpTest::TearDown();
    }
};

std::function<void()> PassWriteTest::sOnTimer;

// Sends of one pass from a timer and from another connection's read: one
// write per link at the pass's end, each link in its own order, nothing on
// the wire before.
TEST_F(PassWriteTest, SendsOfOnePassLeaveInOneWritePerLink)
{
    BkCTCPEntity* out = entity(bkCTCPEntityHead);
    BkCTCPEntity* in = entity(bkCTCPEntityHead);
    int pa = -1, pb = -1, pr = -1;
    BkCTCPConn* a = link(out, &pa);
    BkCTCPConn* b = link(out, &pb);
    BkCTCPConn* r = connect(in, &pr);
    ASSERT_TRUE(a && b && r);
    int early = 0;
    sOnTimer = [&] {
        send(a, "a1");
        send(b, "b1");
    };
    rec.onRead = [&](BkCTCPEntity*, BkCTCPConn*, xc8*, xui32) {
        early += (int)records(pa).size() + (int)records(pb).size();
        send(a, "a2");
        send(b, "b2-long");
        send(a, "a3");
    };
    addTimer(onTimer, 10, 10, 1);
    passWithTimerAndRead(pr, r);
    ASSERT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(early, 0);
    EXPECT_EQ(records(pa), std::vector<std::string>{"a1a2a3"});
    EXPECT_EQ(records(pb), std::vector<std::string>{"b1b2-long"});
    Boolean writing = uTrue;
    EXPECT_EQ(bkCTCPConnIsWriting(a, &writing), bkRtn_SUCCESS);
    EXPECT_EQ(writing, uFalse);

    // Outside the loop nothing is held.
    send(a, "x1");
    send(a, "x2");
    EXPECT_EQ(records(pa), (std::vector<std::string>{"x1", "x2"}));
}

// What a busy pass sends to one link, hundreds of kilobytes, leaves in one
// write; a batch that would pass the most one write gathers goes out at
// once, and the message that did not fit starts the next one.
TEST_F(PassWriteTest, FullBatchGoesOutAtOnce)
{
    BkCTCPEntity* out = entity(bkCTCPEntityHead);
    int pa = -1;
    BkCTCPConn* a = link(out, &pa);
    ASSERT_NE(a, nullptr);
    const int fit = (int)(BK_CTCP_BATCH_LEN / 60000);
    std::vector<std::string> ms;
    for (int i = 0; i <= fit; i++)
        ms.emplace_back(60000, (char)('a' + i));
    std::string last(10, 'z');
    std::vector<size_t> seen;
    sOnTimer = [&] {
        for (int i = 0; i < fit; i++)
            send(a, ms[(size_t)i]);
        seen.push_back(records(pa).size());
        send(a, ms[(size_t)fit]);
        for (auto& s : records(pa))
            seen.push_back(s.size());
        send(a, last);
    };
    addTimer(onTimer, 10, 10, 1);
    bkt::advanceMs(10);
    pass();
    EXPECT_EQ(seen, (std::vector<size_t>{0, (size_t)fit * 60000}));
    EXPECT_EQ(records(pa), std::vector<std::string>{ms[(size_t)fit] + last});

    // The batch's room stays: the next busy pass makes no allocation.
    sOnTimer = [&] {
        for (int i = 0; i < fit; i++)
            send(a, ms[(size_t)i]);
    };
    addTimer(onTimer, 10, 10, 1);
    bkt::advanceMs(10);
    // The fixture's own record of the wait is no part of the count.
    bkt::gWaits.reserve(bkt::gWaits.size() + 4);
    long before = uTestAllocs();
    pass();
    EXPECT_EQ(uTestAllocs() - before, 0);
    auto got = records(pa);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), (size_t)fit * 60000);
}

// A connection aborted in the pass loses its own batch only; its slot taken
// again in the same pass starts empty; an entity ended in the pass takes
// its batches with it without harm to the others.
TEST_F(PassWriteTest, AbortedConnectionOrEndedEntityLosesOnlyItsOwnBatch)
{
    BkCTCPEntity* out = entity(bkCTCPEntityHead);
    BkCTCPEntity* gone = entity(bkCTCPEntityHead);
    int pa = -1, pb = -1, pc = -1, pg = -1;
    BkCTCPConn* a = link(out, &pa);
    BkCTCPConn* b = link(out, &pb);
    BkCTCPConn* g = link(gone, &pg);
    ASSERT_TRUE(a && b && g);
    BkCTCPConn* c = nullptr;
    rec.onEvent = [&](BkCTCPEntity*, BkCTCPConn* conn, BkCTCPState s) {
        // The owner answers an abort by ending the other entity.
        if (conn == a && s == bkCTCPStateABORT && gone != nullptr) {
            EXPECT_EQ(bkCTCPDestroy(gone), bkRtn_SUCCESS);
            mEnts.erase(std::find(mEnts.begin(), mEnts.end(), gone));
            gone = nullptr;
        }
    };
    sOnTimer = [&] {
        send(g, "g1");
        send(a, "a1");
        send(b, "b1");
        bkCTCPMakeAbort(a, bkCTCPStateABORT);
        send(b, "b2");
        c = link(out, &pc);
        ASSERT_NE(c, nullptr);
        send(c, "c1");
    };
    addTimer(onTimer, 10, 10, 1);
    bkt::advanceMs(10);
    pass();
    EXPECT_EQ(rec.count(bkCTCPStateABORT), 1);
    EXPECT_EQ(gone, nullptr);
    EXPECT_TRUE(records(pa).empty());
    EXPECT_EQ(records(pb), std::vector<std::string>{"b1b2"});
    EXPECT_EQ(records(pc), std::vector<std::string>{"c1"});
    // What the ended entity held was written as it went.
    EXPECT_EQ(records(pg), std::vector<std::string>{"g1"});
    // The next pass holds and writes as before.
    sOnTimer = [&] { send(b, "b3"); send(b, "b4"); };
    addTimer(onTimer, 10, 10, 1);
    bkt::advanceMs(10);
    pass();
    EXPECT_EQ(records(pb), std::vector<std::string>{"b3b4"});
}

// An entity's own hold outlives the pass; the world's does not end it.
TEST_F(PassWriteTest, OwnHoldIsKeptOverThePassEnd)
{
    BkCTCPEntity* out = entity(bkCTCPEntityHead);
    int pa = -1;
    BkCTCPConn* a = link(out, &pa);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(bkCTCPEntityHoldWrites(out, uTrue), bkRtn_SUCCESS);
    sOnTimer = [&] { send(a, "a1"); };
    addTimer(onTimer, 10, 10, 1);
    bkt::advanceMs(10);
    pass();
    EXPECT_TRUE(records(pa).empty());
    send(a, "a2");
    ASSERT_EQ(bkCTCPEntityHoldWrites(out, uFalse), bkRtn_SUCCESS);
    EXPECT_EQ(records(pa), std::vector<std::string>{"a1a2"});
}

// Frames that arrive together but do not fit the room the buffer has left
// are read again in the same readiness: no second wait for the rest.
TEST_F(PassWriteTest, FramesBeyondTheBufferAreReadInTheSamePass)
{
    BkCTCPInitOpt o = opt();
    o.mOnePollRcvNum = 16;
    o.mBuffLen = 64;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::string f1 = head24(16) + std::string(16, 'a');
    std::string f2 = head24(36) + std::string(36, 'b');
    std::string f3 = head24(5) + "ccccc";
    std::string all = f1 + f2 + f3;
    ASSERT_EQ(write(peer, all.data(), all.size()), (ssize_t)all.size());
    ASSERT_TRUE(waitReadable(c->mFd, 2000));
    pass();
    EXPECT_EQ(rec.reads, (std::vector<std::string>{f1, f2, f3}));
    EXPECT_EQ(w->sRdHeldNum, 0u);
}

} // namespace
