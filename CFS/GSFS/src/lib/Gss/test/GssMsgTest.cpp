// Replication messages: capacities, slots, the walk, the framing callback,
// the sequence counter and the printers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/GSFS/Gss/GssMsg.h"

namespace {

// Checks the message buffer and the change queue in memory, with no link involved. A message
// begins with mSetHead, which sets the kind and takes the next sequence number; mAddInfo then
// appends records and raises size and count, and mGetNextInfo walks over them. The small builders
// fill records with fixed values that the text tests expect to find again. The last test runs the
// queue's ring through wrapping, growth and its fixed-size form.
GssMsgTblInfo tbl(key_t key)
{
    GssMsgTblInfo t{};
    t.mShmKey = key;
    t.mShmSize = 4096;
    t.mTblOffset = 64;
    return t;
}

// Only the index varies, which lets the queue test recognise each record by its place in the
// order.
GssMsgChgInfo chgRec(xui32 idx)
{
    GssMsgChgInfo c{};
    c.mTblId = 7;
    c.mClustId = 1;
    c.mOp = genShmOp_Update;
    c.mIndex = idx;
    return c;
}

// Passes a bare head to the framing callback, which returns how many bytes follow it, or a value
// with the top bit set if the size is impossible.
xui32 headWithSize(xui32 size)
{
    GssMsgHead h{};
    h.mSize = size;
    xc8 b[24];
    memcpy(b, &h, sizeof(h));
    return gssMsgHeadHandle(b);
}

TEST(GssMsg, CapacitiesOfTheTwoClientKinds)
{
    auto m = std::make_unique<GssMsg>();
    struct Case {
        xui32       kind;
        xui32       fits;
        xui32       bytes;
    } cases[] = {{GSS_MSG_TBL_INFO, 2687, 64512}, {GSS_MSG_CHG_INFO, 4030, 64504}};
    // Table records fill the limit exactly, 24 + 2687 * 24 = 64512. Change records stop at 24 +
    // 4030 * 16 = 64504, because the 8 bytes left cannot hold another 16.
    for (const Case& c : cases) {
        m->mSetHead(c.kind);
        xui32 n = 0;
        while (m->mCanAddInfo(0)) {
            GssMsgTblInfo t = tbl((key_t)n + 1);
            GssMsgChgInfo g = chgRec(n);
            ASSERT_TRUE(c.kind == GSS_MSG_TBL_INFO ? m->mAddInfo(&t) : m->mAddInfo(&g));
            n++;
        }
        EXPECT_EQ(n, c.fits) << gssMsgID2Str(c.kind);
        EXPECT_EQ(m->u.mHead.mSize, c.bytes);
        EXPECT_EQ(m->u.mHead.mInfoCnt, c.fits);
    }
}

TEST(GssMsg, SlotsOfTheOtherKinds)
{
    auto m = std::make_unique<GssMsg>();
    GssMsgHeartbeat hb{3};
    m->mSetHead(GSS_MSG_HEARTBEAT);
    ASSERT_TRUE(m->mAddInfo(&hb));
    EXPECT_EQ(m->u.mHead.mSize, 24u + 8);

    GssMsgPieceInfo pi{};
    pi.mSize = 5;
    const xc8 data[5] = {1, 2, 3, 4, 5};
    m->mSetHead(GSS_MSG_COPY);
    ASSERT_TRUE(m->mCanAddInfo(5));
    ASSERT_TRUE(m->mAddInfo(&pi, data));
    // The 32-byte piece record and its 5 data bytes make 37, rounded up to a slot of 40. The data
    // begins right behind the record, at 24 + 32.
    EXPECT_EQ(m->u.mHead.mSize, 24u + 40);
    EXPECT_EQ(memcmp(m->u.value + 24 + 32, data, 5), 0);
    // A piece without data takes just its 32 bytes, and no data pointer is needed.
    pi.mSize = 0;
    ASSERT_TRUE(m->mAddInfo(&pi, nullptr));
    EXPECT_EQ(m->u.mHead.mSize, 24u + 40 + 32);

    GssMsgReqCopy rq{1, 2};
    // Starting a new head drops the earlier records, so the size is 24 + 8 and not a continuation
    // of the piece message.
    m->mSetHead(GSS_MSG_REQ_COPY);
    ASSERT_TRUE(m->mAddInfo(&rq));
    EXPECT_EQ(m->u.mHead.mSize, 32u);

    // A record of another kind leaves the message alone.
    GssMsgChgInfo c = chgRec(0);
    EXPECT_FALSE(m->mAddInfo(&c));
    EXPECT_EQ(m->u.mHead.mSize, 32u);
    EXPECT_EQ(m->u.mHead.mInfoCnt, 1u);

    // A cleaned message has no kind: nothing fits.
    m->mClean();
    EXPECT_FALSE(m->mCanAddInfo(0));
}

TEST(GssMsg, WalkOfThreeChangeRecordsThenItsEnd)
{
    auto m = std::make_unique<GssMsg>();
    m->mSetHead(GSS_MSG_CHG_INFO);
    for (xui32 i = 0; i < 3; i++) {
        GssMsgChgInfo c = chgRec(i);
        m->mAddInfo(&c);
    }
    // A null pointer starts the walk at the first record. Each call moves on by 16 bytes, and the
    // walk ends at 72, the size of the message.
    void* p = nullptr;
    for (long off : {24, 40, 56}) {
        ASSERT_TRUE(m->mGetNextInfo(&p));
        EXPECT_EQ(static_cast<xc8*>(p) - m->u.value, off);
    }
    EXPECT_FALSE(m->mGetNextInfo(&p));
    // A pointer outside the message is refused.
    void* out = m->u.value + 60000;
    EXPECT_FALSE(m->mGetNextInfo(&out));
}

TEST(GssMsg, LyingHeaderIsNotWalkedPastItsSize)
{
    auto m = std::make_unique<GssMsg>();
    m->mSetHead(GSS_MSG_TBL_INFO);
    GssMsgTblInfo t = tbl(1);
    m->mAddInfo(&t);
    // The count still says one record, but only 20 of its 24 bytes lie within the size, so the
    // walk must refuse it.
    m->u.mHead.mSize = 24 + 20; // a record cut short
    void* p = nullptr;
    EXPECT_FALSE(m->mGetNextInfo(&p));
}

TEST(GssMsg, SequenceRunsOnForEveryStartAndSurvivesClean)
{
    auto m = std::make_unique<GssMsg>();
    m->mSetHead(GSS_MSG_CHG_INFO);
    xui32 first = m->u.mHead.mSeq;
    // A number is used up by starting a message, even if the one before was never sent.
    m->mSetHead(GSS_MSG_TBL_INFO);
    EXPECT_EQ(m->u.mHead.mSeq, first + 1);
    m->mClean();
    EXPECT_EQ(m->u.mHead.mSeq, first + 1);
    EXPECT_EQ(m->u.mHead.mSize, 0u);
    m->mSetHead(GSS_MSG_CHG_INFO);
    EXPECT_EQ(m->u.mHead.mSeq, first + 2);
    // Another buffer shares the process's counter.
    auto other = std::make_unique<GssMsg>();
    other->mSetHead(GSS_MSG_CHG_INFO);
    EXPECT_EQ(other->u.mHead.mSeq, first + 3);
}

TEST(GssMsg, FramingLengthAndImpossibleSizes)
{
    struct Case {
        xui32 size;
        // The result is the size less the 24-byte head, so a message of a head alone has 0 bytes
        // to follow.
        xui32 want;
    } cases[] = {{24, 0}, {64512, 64488}, {1000, 976}};
    for (const Case& c : cases)
        EXPECT_EQ(headWithSize(c.size), c.want) << c.size;
    // 23 and 64513 lie just outside the valid range of 24 to 64512. The largest valid result is
    // 64488, so the top bit cannot be mistaken for a length.
    for (xui32 bad : {0u, 23u, 64513u, 0xFFFFFFFFu})
        EXPECT_NE(headWithSize(bad) & 0x80000000u, 0u) << bad;
}

TEST(GssMsg, Texts)
{
    EXPECT_STREQ(gssMsgID2Str(GSS_MSG_TBL_INFO), "TBL_INFO");
    EXPECT_STREQ(gssMsgID2Str(GSS_MSG_HEARTBEAT), "HEARTBEAT");
    EXPECT_STREQ(gssMsgID2Str(77), "uknown(77)");
    GssMsgTblInfo t = tbl(0x1234);
    EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_TBL_INFO, &t), "shmKey(0x00001234) size(4096) tblOffset(64)");
    GssMsgChgInfo c = chgRec(9);
    EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_CHG_INFO, &c), "tblId(7) clustId(1) genShmOp_Update index(9)");
    GssMsgReqCopy r{4, 5};
    // END_COPY is printed from the same record type that REQ_COPY uses.
    EXPECT_STREQ(gssMsgInfo2Str(GSS_MSG_END_COPY, &r), "clustId(4) tblId(5)");
    EXPECT_STREQ(gssMsgInfo2Str(5, &r), "unknown msgId(0x00000005)");
    // Despite its name, id receives the size of a record of the given kind.
    xui32 id = 0;
    Boolean opt = uTrue;
    EXPECT_FALSE(gssMsgGetSize(5, &id, &opt));
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(gssMsgGetSize(GSS_MSG_SYNC, &id, &opt));
    EXPECT_EQ(id, 32u);
    EXPECT_TRUE(opt);
}

TEST(GssMsg, PrintoutIsCutAtTheFirstLineThatDoesNotFit)
{
    auto m = std::make_unique<GssMsg>();
    m->mSetHead(GSS_MSG_TBL_INFO);
    GssMsgTblInfo a = tbl(1), b = tbl(2);
    m->mAddInfo(&a);
    m->mAddInfo(&b);
    std::string whole = m->mPrintInfo(uFalse, nullptr, 0);
    char        head[128];
    snprintf(head, sizeof(head), "Head : MsgId(0x01000001:TBL_INFO) Size(72) InfoCnt(2) Seq(%u)\n",
             m->u.mHead.mSeq);
    // The number in brackets is the record's offset in the message, 24 for the first and 48 for
    // the second.
    std::string line0 = "0th-Info(24) : shmKey(0x00000001) size(4096) tblOffset(64)\n";
    std::string line1 = "1th-Info(48) : shmKey(0x00000002) size(4096) tblOffset(64)\n";
    EXPECT_EQ(whole, std::string(head) + line0 + line1);

    char small[200];
    // Ten bytes beyond the first record line leave room for 9 characters of the second and the
    // terminator.
    size_t room = strlen(head) + line0.size() + 10;
    ASSERT_LT(room, sizeof(small));
    std::string cut = m->mPrintInfo(uFalse, small, (xui32)room);
    EXPECT_EQ(cut, std::string(head) + line0 + line1.substr(0, 9));

    // With uTrue the printer stops after the head line.
    EXPECT_EQ(std::string(m->mPrintInfo(uTrue, nullptr, 0)), std::string(head));
}

} // namespace

namespace {

// The change queue keeps arrival order across its wrap and across growth
// from the middle of a wrapped ring.
TEST(GssChgQueue, OrderSurvivesWrapAndGrowth)
{
    // Room for 4 records, growing by 3 at a time.
    GssChgQueue q(4 * sizeof(GenShmChgInfo), 3 * sizeof(GenShmChgInfo));
    ASSERT_TRUE(q.mIsValid);
    // Both counters run on through the whole test, so a record lost, doubled or moved by a wrap or
    // a growth shows up at the next pop.
    xui32 next = 0, expect = 0;
    auto push = [&](int n) {
        for (int i = 0; i < n; i++) {
            GssMsgChgInfo c = chgRec(next++);
            ASSERT_TRUE(q.mPush(&c));
        }
    };
    auto pop = [&](int n) {
        for (int i = 0; i < n; i++) {
            ASSERT_NE(q.mPeek(), nullptr);
            EXPECT_EQ(q.mPeek()->mIndex, expect++);
            q.mPop();
        }
    };
    push(4);
    pop(3);
    push(3); // wraps: oldest at the end of the ring
    EXPECT_EQ(q.mSizeBytes(), 4 * sizeof(GenShmChgInfo));
    push(5); // grows twice while wrapped
    // Four records wait in a full ring of 4, so the first of five pushes grows it to 7 and the
    // fourth to 10.
    EXPECT_EQ(q.mSizeBytes(), 10 * sizeof(GenShmChgInfo));
    EXPECT_EQ(q.mCount(), 9u);
    pop(9);
    EXPECT_EQ(q.mPeek(), nullptr);
    push(2);
    q.mClean();
    EXPECT_EQ(q.mCount(), 0u);
    // Cleaning drops the records but keeps the room gained by growth.
    EXPECT_EQ(q.mSizeBytes(), 10 * sizeof(GenShmChgInfo));

    // A growth step of 0 fixes the queue at 2 records, so the third push fails and leaves an error
    // text.
    GssChgQueue fixed(2 * sizeof(GenShmChgInfo), 0);
    GssMsgChgInfo c = chgRec(0);
    EXPECT_TRUE(fixed.mPush(&c));
    EXPECT_TRUE(fixed.mPush(&c));
    EXPECT_FALSE(fixed.mPush(&c));
    EXPECT_NE(std::string(errorData.string).find("queue full"), std::string::npos);
}

} // namespace
