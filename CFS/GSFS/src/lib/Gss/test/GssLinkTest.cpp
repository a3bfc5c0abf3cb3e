// The replication client against the daemon stand-in in its own process
// over loopback TCP: descriptions, batches, link loss and retry, overflow.
#include "GssTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace gsst;

namespace {

// Drives a replication client in the test process against a daemon child on loopback and compares
// the lines the daemon prints with the client's own counters and timer ids. The usual order is a
// store with a key and port of the test's own, then the daemon, then init, then pumping until the
// client can send. The client's clock moves only when a test advances the loop, so retry times can
// be checked to the step, while waits for the daemon have a limit in real time. The last test
// leaves the client out and writes hand-made messages to a raw socket.
class GssLink : public ClientTest {
protected:
    std::vector<MsgLine> msgs(Ridu& d, const std::string& kind)
    {
        std::vector<MsgLine> r;
        for (auto& l : d.with("MSG " + kind))
            r.push_back(parseMsg(l));
        return r;
    }
    bool lost(GssEntity* e)
    {
        // pumpUntil keeps the clock still, so the retry timer set by the loss cannot fire before
        // the caller has looked at it.
        return loop->pumpUntil([&] { return e->mCanSend() == uFalse; });
    }
};

TEST_F(GssLink, TablesRegisteredWhileUpAreDescribedAgainEachTime)
{
    makeStore(0x6551C101, portParam(47111));
    Ridu d;
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(connected(e));
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(gssAppAddTbl(e, 0x300 + i, 4096, 0));
    // All three messages must be there before the indexing below, or t[2] would lie past the end.
    ASSERT_TRUE(d.waitFor("MSG TBL_INFO", 3, loop)) << d.all();
    auto t = msgs(d, "TBL_INFO");
    // Each registration on a live link describes the whole list so far and not just the new table,
    // so the counts grow 1, 2, 3.
    EXPECT_EQ(t[0].cnt, 1u);
    EXPECT_EQ(t[1].cnt, 2u);
    EXPECT_EQ(t[2].cnt, 3u);
    EXPECT_LT(t[0].seq, t[1].seq);
    EXPECT_LT(t[1].seq, t[2].seq);
    EXPECT_FALSE(d.has("VIOLATION")) << d.all();
}

TEST_F(GssLink, TablesRegisteredWhileDownGoOutAtConnected)
{
    struct Case {
        int                 tables;
        std::vector<xui32>  counts;
        int                 port;
        // A table record takes 24 bytes behind a 24-byte head, so 2687 of them make 24 + 2687 * 24
        // = 64512 bytes, the largest message. Table 2688 therefore needs a second message with a
        // count of 1.
        key_t               key;
    } cases[] = {{3, {3}, 47112, 0x6551C102}, {2688, {2687, 1}, 47113, 0x6551C103}};
    for (const Case& c : cases) {
        makeStore(c.key, portParam(c.port));
        // The client starts before any daemon listens, so the tables below are registered without
        // a link.
        GssEntity* e = init();
        for (int i = 0; i < c.tables; i++)
            ASSERT_TRUE(gssAppAddTbl(e, 0x1000 + i, 4096, 0));
        // This change is already waiting when the link comes up, which gives the order check at
        // the end something to catch.
        sync(e, chg(1, 1, genShmOp_Set, 3));
        Ridu d;
        ASSERT_TRUE(d.waitFor("LISTEN"));
        ASSERT_TRUE(connected(e));
        ASSERT_TRUE(d.waitFor("MSG TBL_INFO", (int)c.counts.size(), loop)) << d.all();
        ASSERT_TRUE(gssAppCommit(e));
        ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 1, loop));
        auto t = msgs(d, "TBL_INFO");
        ASSERT_EQ(t.size(), c.counts.size());
        for (size_t i = 0; i < t.size(); i++)
            EXPECT_EQ(t[i].cnt, c.counts[i]) << c.tables;
        // Every description arrived before the first change record.
        for (auto& l : d.with("MSG ")) {
            if (l.rfind("MSG CHG_INFO", 0) == 0)
                break;
            EXPECT_EQ(l.rfind("MSG TBL_INFO", 0), 0u);
        }
        EXPECT_FALSE(d.has("VIOLATION")) << d.all();
        // The client ends before its store, and both must go within the round: makeStore
        // overwrites the store pointer, and TearDown would delete only the last one. The loop
        // stays and serves the next round.
        gssAppTerm(e);
        delete store;
        store = nullptr;
    }
}

TEST_F(GssLink, ChangesQueuedAfterALossGoOutInFullBatchesAfterReconnect)
{
    makeStore(0x6551C104, portParam(47114));
    Ridu d;
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(gssAppAddTbl(e, 0x600, 4096, 0));
    ASSERT_TRUE(connected(e));

    // A closing event drops what is queued, and the row queued last before
    // the loss is queued again afterwards.
    for (xui32 i = 0; i < 500; i++)
        sync(e, chg(1, 1, genShmOp_Set, i));
    EXPECT_EQ(e->mSyncJobCnt, 500u);
    // The client's connect completes in the kernel before the daemon has
    // accepted; a drop before that finds nothing to close.
    ASSERT_TRUE(d.waitFor("ACCEPT"));
    d.cmd("drop");
    ASSERT_TRUE(lost(e));
    EXPECT_EQ(e->mSyncJobCnt, 0u);
    EXPECT_EQ(e->mSyncJob->mCount(), 0u);
    EXPECT_NE(e->mReTryTmId, 0u);
    // Index 499 is the last one queued above. If the client still remembered it as the newest
    // queued change, this call would be taken for a repeat and the count would stay at 0.
    sync(e, chg(1, 1, genShmOp_Update, 499));
    EXPECT_EQ(e->mSyncJobCnt, 1u);
    // Empties the queue again so that the count of 5000 below starts from zero.
    e->mCleanSyncJob();

    for (xui32 i = 0; i < 5000; i++)
        sync(e, chg(1, 1, genShmOp_Set, i));
    EXPECT_EQ(e->mSyncJobCnt, 5000u);
    // The clock has not moved since the loss, so 1000 ms is just enough for the retry timer to
    // fire.
    loop->advance(1000);
    ASSERT_TRUE(connected(e));
    // The test calls no commit here; the client sends the backlog by itself once the link is back.
    ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 2, loop)) << d.all();
    auto c = msgs(d, "CHG_INFO");
    ASSERT_EQ(c.size(), 2u);
    // A change record takes 16 bytes, and 24 + 4030 * 16 = 64504 leaves 8 bytes below the limit of
    // 64512, too few for one more. The other 970 of the 5000 go into the second message.
    EXPECT_EQ(c[0].cnt, 4030u);
    EXPECT_EQ(c[1].cnt, 970u);
    EXPECT_EQ(c[0].size, 24u + 4030 * 16);
    EXPECT_LT(c[0].seq, c[1].seq);
    EXPECT_EQ(e->mSyncJobCnt, 0u);
    EXPECT_FALSE(d.has("VIOLATION")) << d.all();

    // After a completed commit the same change is queued again.
    sync(e, chg(1, 1, genShmOp_Update, 7));
    // An exact repeat of the newest queued change is merged into it, so the count stays at 1.
    sync(e, chg(1, 1, genShmOp_Update, 7));
    EXPECT_EQ(e->mSyncJobCnt, 1u);
    ASSERT_TRUE(gssAppCommit(e));
    sync(e, chg(1, 1, genShmOp_Update, 7));
    EXPECT_EQ(e->mSyncJobCnt, 1u);
    ASSERT_TRUE(gssAppCommit(e));
    ASSERT_TRUE(gssAppCommit(e)); // empty queue, link up: nothing sent
    // Two batches from the backlog and one from each of the two commits with a queued change make
    // 4.
    ASSERT_TRUE(d.waitFor("MSG CHG_INFO", 4, loop));
    loop->pump(20);
    EXPECT_EQ(d.count("MSG CHG_INFO"), 4);
}

TEST_F(GssLink, LostLinkIsRetriedEverySecondUntilTheDaemonListens)
{
    makeStore(0x6551C105, portParam(47115));
    // Held by pointer so that the test can replace the daemon with a new process on the same port.
    auto d = std::make_unique<Ridu>();
    ASSERT_TRUE(d->waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(gssAppAddTbl(e, 0x400, 4096, 0));
    ASSERT_TRUE(connected(e));
    ASSERT_TRUE(d->waitFor("MSG TBL_INFO", 1, loop));
    // The capture starts after the first connection, so the counts below see retries only.
    LogCapture log;
    d->stop();
    ASSERT_TRUE(lost(e));
    EXPECT_NE(e->mReTryTmId, 0u);
    EXPECT_EQ(e->mCommitTmId, 0u);
    // The retry timer fires after 1000 ms of the timer service, not before.
    loop->advance(900);
    EXPECT_EQ(log.count("RequestConnection(localhost:47115)"), 0);
    // The clock now stands 1100 ms after the loss, past the 1000 ms period but short of a second
    // one.
    loop->advance(200);
    EXPECT_EQ(log.count("RequestConnection(localhost:47115)"), 1);
    EXPECT_EQ(e->mReTryTmId, 0u);
    // Refused attempts repeat while nobody listens; the link is never given up.
    loop->advance(3000);
    EXPECT_FALSE(e->mCanSend());
    d = std::make_unique<Ridu>();
    ASSERT_TRUE(d->waitFor("LISTEN"));
    ASSERT_TRUE(connected(e));
    // The new daemon object starts with no lines, so a count of 1 can only come from the new link.
    ASSERT_TRUE(d->waitFor("MSG TBL_INFO", 1, loop));
    EXPECT_NE(e->mCommitTmId, 0u);
    EXPECT_FALSE(d->has("VIOLATION"));
}

TEST_F(GssLink, OverflowClosesAndRetriesInsteadOfStalling)
{
    makeStore(0x6551C106, portParam(47116));
    // Tight transport limits here and a small receive buffer at the daemon make the queue overflow
    // after few batches. The setting outlives the client, so TearDown puts the zeros back.
    gssSetTransportQueue(70000, 0, 8192);
    Ridu d({"--rcvbuf", "4096"});
    ASSERT_TRUE(d.waitFor("LISTEN"));
    GssEntity* e = init();
    ASSERT_TRUE(gssAppAddTbl(e, 0x500, 4096, 0));
    ASSERT_TRUE(connected(e));
    ASSERT_TRUE(d.waitFor("MSG TBL_INFO", 1, loop));
    // The daemon keeps the connection open but takes nothing from it, so the client sees no close
    // and its output piles up.
    d.cmd("stop-reading");
    ASSERT_TRUE(d.waitFor("OK stop-reading"));
    LogCapture log;
    xui32 row = 0;
    // Both loops stop as soon as the link is down, which makes row - 1 the last change before the
    // overflow. The limit of 200 rounds ends the test if no overflow comes.
    for (int round = 0; round < 200 && e->mCanSend(); round++) {
        for (int i = 0; i < 4030 && e->mCanSend(); i++)
            sync(e, chg(1, 1, genShmOp_Set, row++));
        gssAppCommit(e);
        loop->pump(2);
    }
    ASSERT_TRUE(log.has("outgoing queue to RIDU overflowed")) << log.text().substr(0, 2000);
    EXPECT_EQ(e->mConn2RIDU, nullptr);
    EXPECT_FALSE(e->mCanSend());
    EXPECT_NE(e->mReTryTmId, 0u);
    EXPECT_EQ(e->mCommitTmId, 0u);
    EXPECT_EQ(e->mSyncJobCnt, 0u);
    // The row changed last before the overflow is queued again.
    sync(e, chg(1, 1, genShmOp_Update, row - 1));
    EXPECT_EQ(e->mSyncJobCnt, 1u);

    d.cmd("resume");
    // Counted before the clock moves, so that before + 1 can only be reached by a description sent
    // on the new link.
    int before = d.count("MSG TBL_INFO");
    loop->advance(1000);
    ASSERT_TRUE(connected(e));
    ASSERT_TRUE(d.waitFor("MSG TBL_INFO", before + 1, loop)) << d.all().substr(0, 3000);
    ASSERT_TRUE(gssAppCommit(e));
    // The new link's first change batch carries the row queued again.
    ASSERT_TRUE(loop->pumpUntil([&] {
        d.poll();
        return !d.lines.empty() && d.lines.back().rfind("CHG FAIL", 0) == 0;
    })) << d.all().substr(0, 3000);
    // The newest line is the CHG FAIL answer, and the line before it holds the batch, head and
    // record together. A count of 1 shows that nothing queued before the overflow was sent again.
    std::string batch = d.lines[d.lines.size() - 2];
    char want[64];
    snprintf(want, sizeof(want), "cnt(1) seq(");
    EXPECT_NE(batch.find(want), std::string::npos) << batch;
    snprintf(want, sizeof(want), "genShmOp_Update index(%u)", row - 1);
    EXPECT_NE(batch.find(want), std::string::npos) << batch;
}

TEST_F(GssLink, DaemonChecksWhatItReceives)
{
    makeStore(0x6551C107, portParam(47117));
    Ridu d;
    ASSERT_TRUE(d.waitFor("LISTEN"));
    auto head = [](xui32 kind, xui32 size, xui32 cnt, xui32 seq) {
        GssMsgHead h{};
        h.mMsgId = kind;
        h.mSize = size;
        h.mInfoCnt = cnt;
        h.mSeq = seq;
        std::string s(reinterpret_cast<char*>(&h), sizeof(h));
        // Pads the message with zeros to the size its head claims. For sizes below 24 or above
        // 4096 only the 24-byte head is sent, as the daemon is to refuse those by the head alone.
        s.resize(size < 24 || size > 4096 ? 24 : size, '\0');
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* violation;
        // A message that is malformed or of a wrong kind makes the daemon close the link itself.
        // After a mere fault of order it keeps the link, which then ends with the close below.
        const char* closed; // how the daemon ends the link
    } cases[] = {
        {"size below the header", head(GSS_MSG_TBL_INFO, 23, 0, 1), "VIOLATION size outside",
         "CLOSED after a violation"},
        {"size above the limit", head(GSS_MSG_TBL_INFO, 64513, 0, 1), "VIOLATION size outside",
         "CLOSED after a violation"},
        {"kind a client never sends", head(GSS_MSG_HEARTBEAT, 32, 1, 1), "VIOLATION kind",
         "CLOSED after a violation"},
        {"count against size", head(GSS_MSG_CHG_INFO, 40, 2, 1), "VIOLATION count", "CLOSED after a violation"},
        {"change before description", head(GSS_MSG_CHG_INFO, 40, 1, 1), "VIOLATION CHG_INFO before",
         "CLOSED by the client"},
        {"sequence going back", head(GSS_MSG_TBL_INFO, 24, 0, 5) + head(GSS_MSG_TBL_INFO, 24, 0, 5),
         "VIOLATION sequence 5 after 5", "CLOSED by the client"},
    };
    for (const Case& c : cases) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(47117);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        // The cases share one daemon and repeat the closing texts, so each waits for one more than
        // before. The count is taken before the write because the daemon may close at once.
        int closedBefore = d.count(c.closed);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        EXPECT_TRUE(d.waitFor(c.violation)) << c.name << "\n" << d.all();
        // Must come before the wait, since the cases closed by the client end only through this
        // call.
        close(fd);
        ASSERT_TRUE(d.waitFor(c.closed, closedBefore + 1)) << c.name << "\n" << d.all();
    }
}

} // namespace
