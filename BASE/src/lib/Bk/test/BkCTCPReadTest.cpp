// Framed reading: TPKT and caller-defined headers against a peer process,
// length checks, messages per readiness, release from inside the read
// callback, end of stream, and reading without framing.
#include "BkCTCPTestUtil.h"

using namespace ctcpt;

namespace {

// Each test here builds an entity, connects to it, writes raw bytes at the peer end and then runs
// passes by hand. The results are read from rec, which gathers delivered messages and state
// events. Nothing is delivered between passes, so a count checked after a pass tells exactly what
// that pass did.
class ReadTest : public CtcpTest {
protected:
    // A pushed-in connection whose peer end lives in a child process.
    BkCTCPConn* connectForked(BkCTCPEntity* e, ForkPeer& fp)
    {
        int peer = -1;
        BkCTCPConn* c = connect(e, &peer);
        if (c == nullptr)
            return nullptr;
        // The peer end goes over to the ForkPeer, so the fixture gives up its claim on the
        // descriptor before the child is started.
        forget(peer);
        EXPECT_TRUE(fp.start(peer, c->mFd));
        return c;
    }

    // Passes until a read or an event arrived, or nothing more comes.
    void serve()
    {
        size_t r = rec.reads.size(), ev = rec.events.size();
        passUntil([&] { return rec.reads.size() != r || rec.events.size() != ev; });
    }
};

// The length field and the body size are separate so that a row can announce a length no real
// message has. total counts the 4 header bytes too, so a consistent row has total = 4 + bodyBytes.
struct TpktCase {
    xui32 total;        // length field
    size_t bodyBytes;   // body bytes actually sent
    bool delivered;
};

TEST_F(ReadTest, TpktLengthsFromPeerProcess)
{
    // The rows sit on both sides of each limit: 4 is a header with an empty body, 65004 is 4 plus
    // the largest body of 65000, and 65005 is one byte over. A total of 3, 2 or 0 cannot even
    // cover the header it stands in.
    const TpktCase cases[] = {
        {4, 0, true}, {65004, 65000, true}, {65005, 65001, false},
        {3, 0, false}, {2, 0, false},       {0, 0, false},
    };
    BkCTCPEntity* e = entity(bkCTCPEntityTPKT);
    for (const TpktCase& tc : cases) {
        SCOPED_TRACE(tc.total);
        rec.reads.clear();
        rec.events.clear();
        ForkPeer fp;
        BkCTCPConn* c = connectForked(e, fp);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(rec.count(bkCTCPStateCONNECTED), 1);
        // The CONNECTED event must go, or the wait below would end at once on a non-empty event
        // list and the later counts would be off by one.
        rec.events.clear();
        ASSERT_TRUE(fp.write(tpkt(tc.total, tc.bodyBytes)));
        // Either outcome ends the wait, so a refused length does not sit out the whole time limit.
        passUntil([&] { return rec.reads.size() == 1 || !rec.events.empty(); }, 2000);
        if (tc.delivered) {
            ASSERT_EQ(rec.reads.size(), 1u);
            const std::string& m = rec.reads[0];
            ASSERT_EQ(m.size(), tc.total);
            // The length is the two bytes at offset 2. They arrive in network order, 65004 as FD
            // EC, and are swapped in place before delivery, so a plain copy into an xui16 gives
            // the number.
            xui16 len;
            memcpy(&len, m.data() + 2, 2);
            EXPECT_EQ(len, tc.total);  // host order once delivered
            // Only the part from byte 4 on is compared with what was sent, since the swapped
            // length differs from the wire bytes on a little-endian host.
            EXPECT_EQ(m.substr(4), tpkt(tc.total, tc.bodyBytes).substr(4));
            EXPECT_TRUE(rec.events.empty());
            // The entity serves all rows, so a delivered row has to let its connection go before
            // the next begins. A refused row needs no such step: the abort has already released
            // it.
            EXPECT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
            fp.closeEnd();
            passUntil([&] { return held(e) == 0; });
        } else {
            EXPECT_TRUE(rec.reads.empty());
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].state, bkCTCPStateABORT);
            EXPECT_EQ(rec.events[0].conn, c);
        }
        EXPECT_EQ(held(e), 0u);
    }
}

TEST_F(ReadTest, HeaderOneBytePerReadinessDeliversOnce)
{
    BkCTCPEntity* e = entity(bkCTCPEntityTPKT);
    ForkPeer fp;
    BkCTCPConn* c = connectForked(e, fp);
    ASSERT_NE(c, nullptr);
    // Total 9 is 4 header bytes and the body "abcde". The loop makes nine writes, and reads must
    // stay at 0 through i = 7 and become 1 at i = 8.
    std::string m = tpkt(4 + 5, 5);
    for (size_t i = 0; i < m.size(); i++) {
        ASSERT_TRUE(fp.write(m.substr(i, 1)));
        // Waiting for the byte to arrive before the pass makes sure that each pass really meets
        // one more byte, and not an empty socket.
        ASSERT_TRUE(waitReadable(c->mFd, 2000));
        pass();
        EXPECT_EQ(rec.reads.size(), i + 1 == m.size() ? 1u : 0u) << "byte " << i;
    }
    ASSERT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(rec.reads[0].substr(4), "abcde");
    EXPECT_EQ(rec.count(bkCTCPStateABORT), 0);
}

TEST_F(ReadTest, CallerHeaderLengthLimits)
{
    // Here the length counts the body alone, so 65000 itself is the limit. The two huge values
    // catch careless arithmetic: 0x80000000 is negative as a signed 32-bit number, and 0xFFFFFFFF
    // plus the 24 header bytes wraps round to 23.
    struct {
        xui32 bodyLen;
        bool delivered;
    } cases[] = {{0, true}, {65000, true}, {65001, false}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
    BkCTCPEntity* e = entity(bkCTCPEntityHead);
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.bodyLen);
        rec.reads.clear();
        rec.events.clear();
        int peer = -1;
        BkCTCPConn* c = connect(e, &peer);
        ASSERT_NE(c, nullptr);
        rec.events.clear();
        std::string m = head24(tc.bodyLen);
        // A refused row sends its header only: the length must be rejected before any body comes,
        // and no body of gigabytes has to be built.
        if (tc.delivered)
            m += std::string(tc.bodyLen, 'x');
        ASSERT_EQ(write(peer, m.data(), m.size()), (ssize_t)m.size());
        passUntil([&] { return rec.reads.size() == 1 || !rec.events.empty(); }, 2000);
        if (tc.delivered) {
            ASSERT_EQ(rec.reads.size(), 1u);
            EXPECT_EQ(rec.reads[0], m);
            bkCTCPRequestDisConn(e, c);
            // Closed by hand, the descriptor must also be forgotten, or teardown would close the
            // same number again.
            close(peer);
            forget(peer);
            passUntil([&] { return held(e) == 0; });
        } else {
            EXPECT_TRUE(rec.reads.empty());
            ASSERT_EQ(rec.events.size(), 1u);
            EXPECT_EQ(rec.events[0].state, bkCTCPStateABORT);
            // The peer of a refused connection sees a reset, not an orderly end of stream.
            EXPECT_EQ(peerSees(peer), -ECONNRESET);
        }
        EXPECT_EQ(held(e), 0u);
    }
}

TEST_F(ReadTest, MessagesPerReadiness)
{
    // Entity value per row; 0 is taken as 1.
    struct {
        // perPoll goes into mOnePollRcvNum, and firstPass is how many of the two messages the
        // first pass must hand up.
        xui32 perPoll;
        size_t firstPass;
    } cases[] = {{1, 1}, {0, 1}, {16, 2}};
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.perPoll);
        rec.reads.clear();
        BkCTCPInitOpt o = opt();
        o.mOnePollRcvNum = tc.perPoll;
        BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
        int peer = -1;
        BkCTCPConn* c = connect(e, &peer);
        ASSERT_NE(c, nullptr);
        std::string two = head24(3) + "one" + head24(3) + "two";
        ASSERT_EQ(write(peer, two.data(), two.size()), (ssize_t)two.size());
        ASSERT_TRUE(waitReadable(c->mFd, 2000));
        pass();
        EXPECT_EQ(rec.reads.size(), tc.firstPass);
        // No new input is written before this pass. With a limit of 1 it brings the second
        // message; with 16 both have come already and the total stays at 2.
        pass();
        ASSERT_EQ(rec.reads.size(), 2u);
        EXPECT_EQ(rec.reads[0].substr(kHeadLen), "one");
        EXPECT_EQ(rec.reads[1].substr(kHeadLen), "two");
    }
}

// Frames that arrive together are read at once and handed up in order, at
// most the connection's count per pass; what is left over comes in later
// passes without new input.
TEST_F(ReadTest, SeveralFramesInOneReadAreHandedUpInOrder)
{
    // With 24 header bytes each, the frames are 24, 25, 124, 47, 24, 524 and 26 bytes long, 794 in
    // all. The third starts at stream offset 49, so frames do not fall on 8-byte boundaries by
    // themselves.
    const xui32 bodies[] = {0, 1, 100, 23, 0, 500, 2};
    std::string all;
    for (xui32 b : bodies)
        all += head24(b) + std::string(b, (char)('a' + b % 26));
    struct {
        xui32 perPoll;
        // These are running totals after each pass, not counts per pass: a limit of 3 gives 3, 6
        // and then 7, the last pass finding only one frame left.
        std::vector<size_t> perPass;
    } cases[] = {{16, {7}}, {3, {3, 6, 7}}, {1, {1, 2, 3, 4, 5, 6, 7}}};
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.perPoll);
        rec.reads.clear();
        // Owners read frames through their own records: every frame comes
        // on an 8-byte boundary, whatever the length of the one before.
        int misaligned = 0;
        rec.onRead = [&](BkCTCPEntity*, BkCTCPConn*, xc8* b, xui32) { misaligned += (uintptr_t)b % 8 != 0; };
        BkCTCPInitOpt o = opt();
        o.mOnePollRcvNum = tc.perPoll;
        BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
        int peer = -1;
        BkCTCPConn* c = connect(e, &peer);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(write(peer, all.data(), all.size()), (ssize_t)all.size());
        ASSERT_TRUE(waitReadable(c->mFd, 2000));
        for (size_t want : tc.perPass) {
            pass();
            EXPECT_EQ(rec.reads.size(), want);
        }
        // Nothing more was held back.
        pass(2);
        ASSERT_EQ(rec.reads.size(), 7u);
        EXPECT_EQ(w->sRdHeldNum, 0u);
        EXPECT_EQ(misaligned, 0);
        // The expected frames are cut from the sent stream by walking the known lengths, so a
        // lost, repeated or shifted byte shows at the frame where it happens.
        size_t off = 0;
        for (size_t i = 0; i < 7; i++) {
            size_t len = kHeadLen + bodies[i];
            EXPECT_EQ(rec.reads[i], all.substr(off, len)) << "frame " << i;
            off += len;
        }
    }
}

// A frame cut after each byte of its header, behind a whole frame of the
// same read: nothing of it before the rest comes, then exactly it. The
// larger body does not fit the buffer the first frame left it in.
TEST_F(ReadTest, FrameSplitAtEveryByteOfItsHeader)
{
    // With a 64-byte buffer, the bodies of 5 fit behind the first frame: 14 + 9 = 23 bytes for
    // TPKT and 34 + 29 = 63 for the other header. The bodies of 300 make frames of 304 and 324
    // bytes, which cannot fit.
    struct {
        BkCTCPEntityType type;
        size_t body;
    } kinds[] = {{bkCTCPEntityTPKT, 5}, {bkCTCPEntityTPKT, 300}, {bkCTCPEntityHead, 5}, {bkCTCPEntityHead, 300}};
    for (auto& k : kinds) {
        bool tp = k.type == bkCTCPEntityTPKT;
        size_t headLen = tp ? 4 : kHeadLen;
        std::string first = tp ? tpkt(4 + 10, 10) : head24(10) + std::string(10, 'f');
        std::string second = tp ? tpkt((xui32)(4 + k.body), k.body) : head24((xui32)k.body) + std::string(k.body, 's');
        // The body of the caller-defined kind is one repeated letter; a distinct last byte shows
        // whether the true end arrived.
        second.back() = '!';
        BkCTCPInitOpt o = opt();
        o.mOnePollRcvNum = 16;
        o.mBuffLen = 64;
        // With soft close off, the disconnect at the end of each round frees the connection
        // although the peer end stays open.
        o.mSoftClose = uFalse;
        BkCTCPEntity* e = entity(k.type, o);
        // Cut 0 sends nothing of the second frame, and cut headLen sends its whole header without
        // any body.
        for (size_t cut = 0; cut <= headLen; cut++) {
            SCOPED_TRACE(testing::Message() << (tp ? "tpkt" : "head") << " body " << k.body << " cut " << cut);
            rec.reads.clear();
            int peer = -1;
            BkCTCPConn* c = connect(e, &peer);
            ASSERT_NE(c, nullptr);
            std::string part = first + second.substr(0, cut);
            ASSERT_EQ(write(peer, part.data(), part.size()), (ssize_t)part.size());
            ASSERT_TRUE(waitReadable(c->mFd, 2000));
            pass();
            ASSERT_EQ(rec.reads.size(), 1u);
            std::string rest = second.substr(cut);
            ASSERT_EQ(write(peer, rest.data(), rest.size()), (ssize_t)rest.size());
            passUntil([&] { return rec.reads.size() == 2; }, 200);
            ASSERT_EQ(rec.reads.size(), 2u);
            std::string want = second;
            if (tp) {
                // Only the two length bytes of the expected copy change: 304 goes out as 01 30 and
                // is compared in the host's own order.
                xui16 total = (xui16)second.size();
                memcpy(&want[2], &total, 2);  // host order once delivered
            }
            EXPECT_EQ(rec.reads[1], want);
            EXPECT_EQ(rec.count(bkCTCPStateABORT), 0);
            EXPECT_EQ(bkCTCPRequestDisConn(e, c), bkRtn_SUCCESS);
            passUntil([&] { return held(e) == 0; });
        }
    }
}

TEST_F(ReadTest, ReadCallbackThatReleasesItsConnectionHearsNoMore)
{
    BkCTCPInitOpt o = opt();
    // The limit of 16 would let all three frames out in one pass, so it is the release in the
    // callback, and not the limit, that holds the count at 1.
    o.mOnePollRcvNum = 16;
    o.mSoftClose = uFalse;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    rec.events.clear();
    rec.onRead = [](BkCTCPEntity* ent, BkCTCPConn* conn, xc8*, xui32) {
        EXPECT_EQ(bkCTCPRequestDisConn(ent, conn), bkRtn_SUCCESS);
    };
    std::string three = head24(1) + "a" + head24(1) + "b" + head24(1) + "c";
    ASSERT_EQ(write(peer, three.data(), three.size()), (ssize_t)three.size());
    ASSERT_TRUE(waitReadable(c->mFd, 2000));
    pass(3);
    EXPECT_EQ(rec.reads.size(), 1u);
    // A disconnect the owner asked for itself is not reported back to it as an event.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(held(e), 0u);
    EXPECT_EQ(peerSees(peer), -ECONNRESET);
}

// A peer's close gives CLOSE. Between messages it is the normal end of a
// link: one low line, no error number (read sets none); inside a message
// the bytes lost are told.
TEST_F(ReadTest, PeerCloseGivesCloseAndOneLineByWhereItFalls)
{
    // Each line is a format whose %d is filled with the connection's descriptor. In the middle row
    // the header announces 100 body bytes and none follow, so the 24 bytes held are the header
    // alone.
    const struct {
        const char*      name;
        BkCTCPEntityType type;
        std::string      sent;
        const char*      line;
    } cases[] = {
        {"framed, between messages", bkCTCPEntityHead, "", ") INF <bkCTCPHandleRdFdFn> fd(%d) closed by the peer\n"},
        {"framed, after a header", bkCTCPEntityHead, head24(100),
         ") MIN <bkCTCPHandleRdFdFn> fd(%d) closed by the peer inside a message, 24 bytes held\n"},
        {"no framing", bkCTCPEntityNoHead, "", ") INF <bkCTCPHandleRdFdFn> fd(%d) closed by the peer\n"},
    };
    // The log mask is global to the process, so its value is kept here and put back after the last
    // row.
    unsigned int mask = g_procMask;
    g_procMask = MOD_APP | MOD_LIBBK;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bkt::LogCapture log;
        rec = {};
        BkCTCPEntity* e = entity(c.type);
        int peer = -1;
        BkCTCPConn* c1 = connect(e, &peer);
        ASSERT_NE(c1, nullptr);
        // The descriptor number is taken while the connection is open, because the expected log
        // line names it.
        int fd = c1->mFd;
        rec.events.clear();
        ASSERT_EQ(write(peer, c.sent.data(), c.sent.size()), (ssize_t)c.sent.size());
        close(peer);
        forget(peer);
        passUntil([&] { return !rec.events.empty(); });
        ASSERT_EQ(rec.events.size(), 1u);
        EXPECT_EQ(rec.events[0].state, bkCTCPStateCLOSE);
        EXPECT_EQ(rec.events[0].conn, c1);
        EXPECT_TRUE(rec.reads.empty());
        EXPECT_EQ(held(e), 0u);
        // The record keeps its final state, so a late disconnect only logs.
        EXPECT_EQ(c1->mState, bkCTCPStateCLOSE);
        EXPECT_EQ(bkCTCPRequestDisConn(e, c1), bkRtn_SUCCESS);
        char want[160];
        snprintf(want, sizeof(want), c.line, fd);
        // The count is taken after the late disconnect, so that call must not add a second such
        // line.
        EXPECT_EQ(log.count("closed by the peer"), 1) << log.text();
        EXPECT_TRUE(log.has(want)) << log.text();
        EXPECT_FALSE(log.has("errno")) << log.text();
    }
    g_procMask = mask;
}

TEST_F(ReadTest, BodyArrivingInPiecesAndLargerThanTheBuffer)
{
    BkCTCPInitOpt o = opt();
    o.mBuffLen = 64;
    BkCTCPEntity* e = entity(bkCTCPEntityHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);
    std::string body(5000, 'z');
    body[4999] = '!';
    std::string m = head24(5000) + body;
    // The first 1000 bytes hold the header and 976 body bytes, so the length is known but the
    // message is incomplete and nothing may be delivered yet.
    ASSERT_EQ(write(peer, m.data(), 1000), 1000);
    ASSERT_TRUE(waitReadable(c->mFd, 2000));
    pass();
    EXPECT_TRUE(rec.reads.empty());
    ASSERT_EQ(write(peer, m.data() + 1000, m.size() - 1000), (ssize_t)(m.size() - 1000));
    passUntil([&] { return !rec.reads.empty(); });
    ASSERT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(rec.reads[0], m);
    // The buffer has grown from 64 to exactly the message's size, 5024 bytes.
    EXPECT_EQ(c->mMsg->mReadBuffLen, kHeadLen + 5000);
}

TEST_F(ReadTest, NoFramingAndAskingForMore)
{
    BkCTCPInitOpt o = opt();
    o.mBuffLen = 32;
    BkCTCPEntity* e = entity(bkCTCPEntityNoHead, o);
    int peer = -1;
    BkCTCPConn* c = connect(e, &peer);
    ASSERT_NE(c, nullptr);

    // First delivery asks for 10 more; the next carries all 14 bytes.
    int calls = 0;
    // Only the first call asks for more. The second takes the 14 bytes as they are, so the input
    // after it starts a fresh delivery.
    rec.onRead = [&](BkCTCPEntity*, BkCTCPConn* conn, xc8*, xui32) {
        if (++calls == 1) {
            EXPECT_EQ(bkCTCPConnGetMorePkt(conn, 0, 10), bkRtn_SUCCESS);
        }
    };
    ASSERT_EQ(write(peer, "abcd", 4), 4);
    passUntil([&] { return rec.reads.size() == 1; });
    ASSERT_EQ(rec.reads.size(), 1u);
    EXPECT_EQ(rec.reads[0], "abcd");
    ASSERT_EQ(write(peer, "0123456789", 10), 10);
    passUntil([&] { return rec.reads.size() == 2; });
    ASSERT_EQ(rec.reads.size(), 2u);
    EXPECT_EQ(rec.reads[1], "abcd0123456789");

    // An offset drops the leading bytes; more than the buffer grows it.
    rec.onRead = [&](BkCTCPEntity*, BkCTCPConn* conn, xc8*, xui32 n) {
        // The length picks out the "xxHEAD" delivery; the one that follows is 44 bytes long and
        // asks for nothing.
        if (n == 6) {
            EXPECT_EQ(bkCTCPConnGetMorePkt(conn, 2, 40), bkRtn_SUCCESS);
        }
    };
    ASSERT_EQ(write(peer, "xxHEAD", 6), 6);
    passUntil([&] { return rec.reads.size() == 3; });
    std::string forty(40, 'q');
    ASSERT_EQ(write(peer, forty.data(), 40), 40);
    passUntil([&] { return rec.reads.size() == 4; });
    ASSERT_EQ(rec.reads.size(), 4u);
    EXPECT_EQ(rec.reads[3], "HEAD" + forty);
    // Dropping 2 of the 6 bytes leaves 4, and 4 + 40 = 44 exceeds the 32-byte buffer, which grows
    // to just that size.
    EXPECT_EQ(c->mMsg->mReadBuffLen, 44u);
}

TEST_F(ReadTest, AskingForMoreIsRefusedWhereItCannotHold)
{
    BkCTCPInitOpt o = opt();
    o.mBuffLen = 8;
    BkCTCPEntity* raw = entity(bkCTCPEntityNoHead, o);
    BkCTCPEntity* framed = entity(bkCTCPEntityHead);
    int p1 = -1, p2 = -1;
    BkCTCPConn* c = connect(raw, &p1);
    BkCTCPConn* f = connect(framed, &p2);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(f, nullptr);
    std::vector<BkRtn> got;
    // The results are collected in the callback and checked after the passes. The 8 bytes written
    // below fill the 8-byte buffer exactly, which is what makes offset 9 too far and a request for
    // 0 more impossible.
    rec.onRead = [&](BkCTCPEntity*, BkCTCPConn* conn, xc8*, xui32) {
        got.push_back(bkCTCPConnGetMorePkt(conn, 9, 1));      // offset past the held bytes
        got.push_back(bkCTCPConnGetMorePkt(conn, 0, 65000));  // beyond the maximum
        got.push_back(bkCTCPConnGetMorePkt(conn, 0, 0));      // a full buffer has no room
    };
    ASSERT_EQ(write(p1, "12345678", 8), 8);
    passUntil([&] { return !got.empty(); });
    ASSERT_EQ(got.size(), 3u);
    for (BkRtn r : got)
        EXPECT_EQ(r, bkRtn_BADVAL);
    // A framed connection refuses the call whatever the numbers, as its header sets the length. A
    // null connection gets a different code, BADARG.
    EXPECT_EQ(bkCTCPConnGetMorePkt(f, 0, 10), bkRtn_BADVAL);
    EXPECT_EQ(bkCTCPConnGetMorePkt(nullptr, 0, 10), bkRtn_BADARG);
    // The connection reads on normally.
    rec.onRead = nullptr;
    ASSERT_EQ(write(p1, "next", 4), 4);
    passUntil([&] { return rec.reads.size() == 2; });
    ASSERT_EQ(rec.reads.size(), 2u);
    // Had a refused request left anything behind, the earlier 8 bytes would come again in front of
    // "next".
    EXPECT_EQ(rec.reads[1], "next");
}

} // namespace
