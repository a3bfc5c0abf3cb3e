// Transmit entities: packs, sequence numbers, the three queues and both
// kinds of bundling, with the timer wheel driven tick by tick.
#include <gtest/gtest.h>

#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "UAllocCountHooks.h"

namespace {

using Tags = std::vector<xuc8>;

class AlTrs : public altest::TrsTest {
protected:
    // Ticks until a pack arrives or max ticks passed; the ticks taken.
    int tickUntilPack(int max)
    {
        // Stops at the first tick that brings a pack; others sent in that same tick are then
        // already there. -1 means that none came.
        size_t before = link.packs.size();
        for (int i = 1; i <= max; i++) {
            tick();
            if (link.packs.size() != before)
                return i;
        }
        return -1;
    }
};

TEST_F(AlTrs, NoBundlingSendsEachMessageAtOnce)
{
    AlMgTrsEntity* e = make({dm(0x0A0B0C0D, alMsgBdlTypeNone)});
    ASSERT_NE(e, nullptr);
    for (xuc8 t = 1; t <= 3; t++)
        ASSERT_EQ(e->mSendMsg(m(t, 5), oalPriLvlLow), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 3u);
    for (xui32 i = 0; i < 3; i++) {
        EXPECT_EQ(link.packs[i].head.mMsgNum, 1u);
        // 24 bytes of message header and 5 of body; the pack header is not counted.
        EXPECT_EQ(link.packs[i].head.mMsgSize, 29u);
        EXPECT_EQ(link.packs[i].head.mSeqId.mFsn, i + 1);
        EXPECT_EQ(link.packs[i].head.mSeqId.mBsn, 0u);
        EXPECT_EQ(link.packs[i].dmId, 0x0A0B0C0Du);
        EXPECT_EQ(tagsOf(i), Tags{(xuc8)(i + 1)});
    }
    // The pack carries the message byte for byte.
    EXPECT_EQ(memcmp(link.packs[2].bytes.data(), msg.get(), 29), 0);

    // The link refuses: its code goes back, nothing waits, the number is reused.
    link.failNext = 1;
    link.failCode = oaRtnInvalidState;
    EXPECT_EQ(e->mSendMsg(m(4), oalPriLvlHigh), oaRtnInvalidState);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 0u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uFalse);
    ASSERT_EQ(e->mSendMsg(m(5), oalPriLvlHigh), oaRtnSuccess);
    EXPECT_EQ(link.packs.back().head.mSeqId.mFsn, 4u);

    // After 65535 comes 0.
    e->mMakeSeqId = 65534;
    // mMakeSeqId holds the last number used, so 65534 makes the next one 65535; the 16-bit count
    // then goes on with 0 and 1.
    ASSERT_EQ(e->mSendMsg(m(6), oalPriLvlHigh), oaRtnSuccess);
    ASSERT_EQ(e->mSendMsg(m(7), oalPriLvlHigh), oaRtnSuccess);
    ASSERT_EQ(e->mSendMsg(m(8), oalPriLvlHigh), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 7u);
    EXPECT_EQ(link.packs[4].head.mSeqId.mFsn, 65535u);
    EXPECT_EQ(link.packs[5].head.mSeqId.mFsn, 0u);
    EXPECT_EQ(link.packs[6].head.mSeqId.mFsn, 1u);
}

TEST_F(AlTrs, QueueBundlingWaitsForTheTimerAndHighLeavesFirst)
{
    // 100000 bytes are far more than these messages bring, so it is the timer, set by the first
    // one, that sends them.
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeQueue, 100000)});
    ASSERT_NE(e, nullptr);
    for (xuc8 t = 1; t <= 3; t++)
        ASSERT_EQ(e->mSendMsg(m(t), oalPriLvlMiddle), oaRtnSuccess);
    xui32 timer = e->mSndTimer.mId;
    EXPECT_EQ(e->mSndTimer.mEnabled, uTrue);
    tick(50);
    ASSERT_EQ(e->mSendMsg(m(9), oalPriLvlHigh), oaRtnSuccess);
    EXPECT_EQ(e->mSndTimer.mId, timer); // later messages do not restart it
    EXPECT_TRUE(link.packs.empty());
    int ticks = tickUntilPack(60);
    // 10 s from the first message, within the wheel's tick.
    EXPECT_GE(ticks + 50, 99);
    EXPECT_LE(ticks + 50, 102);
    ASSERT_EQ(link.packs.size(), 2u);
    EXPECT_EQ(tagsOf(0), Tags{9});
    EXPECT_EQ(tagsOf(1), (Tags{1, 2, 3}));
    EXPECT_EQ(link.packs[0].head.mSeqId.mFsn, 1u);
    EXPECT_EQ(link.packs[1].head.mSeqId.mFsn, 2u);
    EXPECT_EQ(link.packs[1].head.mMsgSize, 3u * 32u);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 0u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uFalse);
    tick(200);
    EXPECT_EQ(link.packs.size(), 2u);
}

TEST_F(AlTrs, QueueThresholdBelowOneMessageSendsAtOnce)
{
    // One message is 24 bytes of header and 8 of body, above a threshold of 1, so no timer is
    // needed unless the link refuses.
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeQueue, 1)});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->mSendMsg(m(1), oalPriLvlLow), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 1u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uFalse);

    // A refused pack waits with a timer; the next message sends both queues
    // and stops the timer.
    link.failNext = 1;
    // Unlike without bundling, a refusal is not handed to the caller: the message is still queued
    // and will be tried again, so the call counts as a success.
    ASSERT_EQ(e->mSendMsg(m(2), oalPriLvlLow), oaRtnSuccess);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 1u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uTrue);
    ASSERT_EQ(e->mSendMsg(m(3), oalPriLvlHigh), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 3u);
    EXPECT_EQ(tagsOf(1), Tags{3});
    EXPECT_EQ(tagsOf(2), Tags{2});
    // Numbers go to packs the link took: the first had 1, the refused one none.
    EXPECT_EQ(link.packs[1].head.mSeqId.mFsn, 2u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uFalse);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 0u);
}

TEST_F(AlTrs, AMessageThatDoesNotFitLeadsTheNextPack)
{
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeQueue, 1000000)});
    ASSERT_NE(e, nullptr);
    // Two messages of 30024 bytes make 60048; a third would make 90072, beyond the 64960 a pack
    // holds. The fourth, 4024 bytes, would still fit behind the first two (64072), but it has to
    // stay behind the third.
    for (xuc8 t = 1; t <= 3; t++)
        ASSERT_EQ(e->mSendMsg(m(t, 30000), oalPriLvlMiddle), oaRtnSuccess);
    ASSERT_EQ(e->mSendMsg(m(4, 4000), oalPriLvlMiddle), oaRtnSuccess);
    ASSERT_GT(tickUntilPack(110), 0);
    ASSERT_EQ(link.packs.size(), 2u);
    EXPECT_EQ(tagsOf(0), (Tags{1, 2}));
    EXPECT_EQ(link.packs[0].head.mMsgSize, 2u * 30024u);
    // Order is kept: the small one does not overtake the third.
    EXPECT_EQ(tagsOf(1), (Tags{3, 4}));
}

TEST_F(AlTrs, EachPackIsRemovedOnlyAfterItsOwnSuccess)
{
    altest::LogCapture log(LOG_MIN);
    AlMgTrsEntity*     e = make({dm(7, alMsgBdlTypeQueue, 1000000)});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->mSendMsg(m(1), oalPriLvlLow), oaRtnSuccess);
    ASSERT_EQ(e->mSendMsg(m(2), oalPriLvlLow), oaRtnSuccess);
    ASSERT_EQ(e->mSendMsg(m(3), oalPriLvlHigh), oaRtnSuccess);

    // The link takes the high pack, then refuses the low one.
    e->mSetTimer(uFalse);
    // With the timer stopped, mPrcMsgSend is called by hand and handles one pack per call: here
    // the high one, which takes the count from 3 to 2.
    link.failNext = 0;
    ASSERT_EQ(e->mMsgMnt->mGetUsedCount(), 3u);
    EXPECT_EQ(e->mPrcMsgSend(), oaRtnSuccess);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 2u);
    link.failNext = 1;
    EXPECT_EQ(e->mPrcMsgSend(), oaRtnFail);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 2u);
    // The refused pack changes neither the queue nor the number, so the retry is the same pack
    // with number 2.
    EXPECT_EQ(e->mMakeSeqId, 1u);
    EXPECT_TRUE(log.has("send msg fail"));

    // The expiry retries: same number, same messages in order.
    ASSERT_EQ(e->mPrcMsgTimer(), oaRtnSuccess);
    link.failNext = 1;
    // The expiry comes within these 110 ticks but meets the refusal, so no pack is seen. The
    // entity must arm the timer again by itself, or the two messages would wait until another one
    // came.
    ASSERT_EQ(tickUntilPack(110), -1);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 2u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uTrue); // re-armed after the failure
    ASSERT_GT(tickUntilPack(110), 0);
    ASSERT_EQ(link.packs.size(), 2u);
    EXPECT_EQ(tagsOf(0), Tags{3});
    EXPECT_EQ(tagsOf(1), (Tags{1, 2}));
    EXPECT_EQ(link.packs[1].head.mSeqId.mFsn, 2u);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 0u);
}

TEST_F(AlTrs, MiddleQueueOnlyCleansExactlyThePack)
{
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeTime, 500)});
    ASSERT_NE(e, nullptr);
    // 25024 bytes each: two fit into a pack with 50048, three would need 75072.
    for (xuc8 t = 1; t <= 4; t++)
        ASSERT_EQ(e->mSendMsg(m(t, 25000), oalPriLvlMiddle), oaRtnSuccess);
    e->mSetTimer(uFalse);
    ASSERT_EQ(e->mPrcMsgSend(), oaRtnSuccess);
    EXPECT_EQ(tagsOf(0), (Tags{1, 2}));
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 2u);
    xuc8  buf[32];
    xui32 len = sizeof(buf);
    EXPECT_EQ(e->mMsgMnt->mGetMsg(buf, &len), oaRtnNotEnoughtMemory); // next is tag 3, too long for 32
    static xuc8 big[65536];
    len = sizeof(big);
    ASSERT_EQ(e->mMsgMnt->mGetMsg(big, &len), oaRtnSuccess);
    EXPECT_EQ(big[24], 3);
    EXPECT_EQ(e->mMsgMnt->mCleanMsg(0), 0u);
    // The result is what was really removed: asked for 5 with two left it gives 2, and on an empty
    // queue 0. It also shows that mGetMsg copied tag 3 without removing it.
    EXPECT_EQ(e->mMsgMnt->mCleanMsg(5), 2u);
    EXPECT_EQ(e->mMsgMnt->mCleanMsg(1), 0u);
}

TEST_F(AlTrs, TimeBundlingSendsThePeriodTogether)
{
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeTime, 500)});
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->mSendMsg(m(1), oalPriLvlMiddle), oaRtnSuccess);
    xui32 timer = e->mSndTimer.mId;
    tick(2);
    ASSERT_EQ(e->mSendMsg(m(2), oalPriLvlMiddle), oaRtnSuccess);
    EXPECT_EQ(e->mSndTimer.mId, timer);
    // The 2 ticks already spent are added, since the 500 ms, 5 ticks, count from the first
    // message; the second does not extend them.
    int ticks = tickUntilPack(20) + 2;
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, 6);
    ASSERT_EQ(link.packs.size(), 1u);
    EXPECT_EQ(tagsOf(0), (Tags{1, 2}));
    // The next period starts with the next message.
    ASSERT_EQ(e->mSendMsg(m(3), oalPriLvlLow), oaRtnSuccess);
    EXPECT_GT(tickUntilPack(20), 0);
    EXPECT_EQ(tagsOf(1), Tags{3});
}

TEST_F(AlTrs, MessageSizeLimit)
{
    altest::LogCapture log(LOG_MIN);
    AlMgTrsEntity*     e = make({dm(7, alMsgBdlTypeQueue, 1000000)});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mMsgPack.mBodySize, AL_TRS_PACK_BODY_MAX);
    // 64937 bytes of body and 24 of header make 64961, one more than a pack holds. No pack could
    // ever take such a message, so it is refused on entry, neither queued nor timed.
    EXPECT_EQ(e->mSendMsg(m(1, 64937), oalPriLvlHigh), oaRtnFail);
    // Each refusal writes its own line: a new interval.
    uLogSiteRestart();
    EXPECT_EQ(e->mSendMsg(m(1, 70000), oalPriLvlHigh), oaRtnFail);
    EXPECT_EQ(log.count("msg too long"), 2);
    EXPECT_EQ(e->mMsgMnt->mGetUsedCount(), 0u);
    EXPECT_EQ(e->mSndTimer.mEnabled, uFalse);

    ASSERT_EQ(e->mSendMsg(m(2, 10), oalPriLvlHigh), oaRtnSuccess);
    // The largest allowed message fills a pack alone, 64936 + 24 = 64960, so the 34 bytes queued
    // before it go out first in their own pack.
    ASSERT_EQ(e->mSendMsg(m(3, 64936), oalPriLvlHigh), oaRtnSuccess);
    ASSERT_GT(tickUntilPack(110), 0);
    ASSERT_EQ(link.packs.size(), 2u);
    EXPECT_EQ(tagsOf(0), Tags{2});
    EXPECT_EQ(tagsOf(1), Tags{3});
    EXPECT_EQ(link.packs[1].head.mMsgSize, 64960u);
}

TEST_F(AlTrs, RefusedTimerIsAskedForAgain)
{
    altest::LogCapture log(LOG_MIN);
    AlMgTrsEntity*     e = make({dm(7, alMsgBdlTypeTime, 0)}); // the wheel refuses 0 ms
    ASSERT_NE(e, nullptr);
    // The message is queued and the call succeeds even though no timer could be set.
    ASSERT_EQ(e->mSendMsg(m(1), oalPriLvlHigh), oaRtnSuccess);
    EXPECT_EQ(e->mSndTimer.mEnabled, uFalse);
    EXPECT_EQ(e->mSndTimer.mId, 0u);
    EXPECT_EQ(log.count("timer set fail"), 1);
    e->mBdlInfo.uOpt.mMsec = 300;
    // A further message asks for a timer when none is running, so the usable period now arms it
    // and both messages leave together.
    ASSERT_EQ(e->mSendMsg(m(2), oalPriLvlHigh), oaRtnSuccess);
    EXPECT_EQ(e->mSndTimer.mEnabled, uTrue);
    EXPECT_GT(tickUntilPack(10), 0);
    EXPECT_EQ(tagsOf(0), (Tags{1, 2}));
}

TEST_F(AlTrs, DestroyingDropsQueuedMessagesAndTheTimer)
{
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeQueue, 1000000), dm(8, alMsgBdlTypeTime, 500)});
    ASSERT_NE(e, nullptr);
    AlDmId         d8{};
    d8.mValue = 8;
    AlMgTrsEntity* e8 = trs->mGetTrsEntity(&d8);
    ASSERT_NE(e8, nullptr);
    ASSERT_EQ(e->mSendMsg(m(1, 40000), oalPriLvlLow), oaRtnSuccess);
    ASSERT_EQ(e8->mSendMsg(m(2), oalPriLvlLow), oaRtnSuccess);
    trs.reset();
    // 20 s cover both waits, 10 s and 500 ms. A timer left on the wheel would fire on a destroyed
    // entity.
    tick(200);
    EXPECT_TRUE(link.packs.empty());
}

TEST_F(AlTrs, ManagerConstructionAndLookup)
{
    altest::LogCapture log(LOG_MIN);
    AlDmInfo           one = dm(1, alMsgBdlTypeNone);
    AlDmList           list{1, &one};
    AlDmList           empty{0, &one};
    struct {
        AlMg*        mg;
        AlAppTxInfo* tx;
        AlDmList*    dms;
        const char*  line;
    } bad[] = {
        {nullptr, &txInfo, &list, "invalid parameter(pMg=null)"},
        {&mg, nullptr, &list, "invalid parameter(pAppTx=null)"},
        {&mg, &txInfo, nullptr, "invalid parameter(pDmList=null)"},
        {&mg, &txInfo, &empty, "invalid parameter(pDmList->mDmInfoNum:0)"},
    };
    // Each row breaks one argument and keeps the others valid, so the logged line belongs to that
    // check. r starts as success to prove that the constructor sets it.
    for (auto& c : bad) {
        OaRtn   r = oaRtnSuccess;
        AlMgTrs t(c.mg, c.tx, c.dms, &r);
        EXPECT_EQ(r, oaRtnInvalidParm) << c.line;
        EXPECT_EQ(t.mIsValid, uFalse);
        EXPECT_TRUE(log.has(c.line)) << c.line;
    }
    OaRtn         r = oaRtnSuccess;
    AlMgTrsEntity lone(&mg, nullptr, &txInfo, &r);
    EXPECT_EQ(r, oaRtnInvalidParm);
    EXPECT_EQ(lone.mIsValid, uFalse);

    // Entities are pushed at the head: the list runs backwards.
    make({dm(1, alMsgBdlTypeNone), dm(2, alMsgBdlTypeQueue, 10), dm(3, alMsgBdlTypeTime, 100)});
    ASSERT_EQ(trs->mTrsList->length, 3);
    EXPECT_EQ(trs->mTrsList->head->car->mDmId.mValue, 3u);
    AlDmId d{};
    d.mValue = 2;
    ASSERT_NE(trs->mGetTrsEntity(&d), nullptr);
    EXPECT_EQ(trs->mGetTrsEntity(&d)->mBdlInfo.uOpt.mQSize, 10u);
    d.mValue = 4;
    EXPECT_EQ(trs->mGetTrsEntity(&d), nullptr);
    EXPECT_EQ(trs->mComMsg.mHeader.mBodySize, 0u);
}

TEST_F(AlTrs, NothingAllocatedPerMessage)
{
    AlMgTrsEntity* e = make({dm(7, alMsgBdlTypeQueue, 20000), dm(8, alMsgBdlTypeTime, 300)});
    AlDmId         d8{};
    d8.mValue = 8;
    AlMgTrsEntity* e8 = trs->mGetTrsEntity(&d8);
    ASSERT_NE(e8, nullptr);
    // Recorded packs would add allocations of the test's own; the check at the end goes by
    // link.sent instead.
    link.quiet = true;
    auto round = [&]() {
        for (int i = 0; i < 600; i++) {
            // Bodies of 100 to 149 bytes and three priorities in turn, about 89000 bytes a round
            // with headers, pass the 20000 threshold several times. The 110 ticks at the end let
            // the timers empty both entities.
            ASSERT_EQ(e->mSendMsg(m((xuc8)i, 100 + i % 50), (OalPriLvl)(i % 3)), oaRtnSuccess);
            ASSERT_EQ(e8->mSendMsg(m((xuc8)i, 200), (OalPriLvl)(i % 3)), oaRtnSuccess);
            if (i % 40 == 0)
                tick(4);
        }
        tick(110);
    };
    round(); // the pools and the timer nodes grow here
    ASSERT_EQ(e->mMsgMnt->mGetUsedCount() + e8->mMsgMnt->mGetUsedCount(), 0u);
    int  sent = link.sent;
    long before = uTestAllocs();
    round();
    EXPECT_EQ(uTestAllocs() - before, 0);
    // Without this, a second round that sent nothing would also pass the allocation check.
    EXPECT_GT(link.sent, sent + 30);
}

} // namespace
