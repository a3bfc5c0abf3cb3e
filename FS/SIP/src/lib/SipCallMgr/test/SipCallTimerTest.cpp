// The six call timers on a 100 ms wheel driven tick by tick: one timer per
// slot, ids that now belong to another timer, expiries of removed calls,
// and long durations.
#include <gtest/gtest.h>

#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "SipCallTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;

// Nanoseconds: 1,000,000 * 1,000,000,000 stands for 1,000,000 s. No test here advances it; time
// passes for the timers through tick() alone.
BkTTmClkHR gTTmNs = 1000000LL * 1000000000LL;
int        fakeTTmClock(clockid_t, timespec* tp)
{
    tp->tv_sec = gTTmNs / 1000000000LL;
    tp->tv_nsec = gTTmNs % 1000000000LL;
    return 0;
}

// Wall time for the call code, fixed so that runs repeat exactly. A test moves it by hand when two
// calls must not be created at the same instant.
timeval gWall{1700000000, 0};
int     fakeWall(timeval* tv)
{
    *tv = gWall;
    return 0;
}

// Another component's timer: an argument of its own.
int     gForeignRuns = 0;
Boolean foreign(BkTTm*)
{
    gForeignRuns++;
    return uFalse;
}

// Runs each test on a fresh world with a 100 ms wheel and a pool of one call. Both clocks are
// faked before the world and wheel start, so nothing is set up on real time. The pool is a member
// and is destroyed after TearDown, hence after the world is deleted.
class SipCallTimers : public ::testing::Test {
protected:
    BkWorld*     w = nullptr;
    BkMTmEntity* ent = nullptr;
    Pool         pool;

    void SetUp() override
    {
        // A run that crashed leaves its segment behind, and the pool would then open old contents
        // instead of a new layout.
        removeSeg(kKey);
        gWall = timeval{1700000000, 0};
        sipUtilSetTimeOfDayFn(fakeWall);
        bkTTmSetClockFn(fakeTTmClock);
        g_World = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &w), bkRtn_SUCCESS);
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        ASSERT_EQ(bkWorldGetMTmEntity(w, &ent), bkRtn_SUCCESS);
        // Room for one call in cluster 1. With a single slot, a new call must land where the
        // removed one was, which the reuse test depends on.
        ASSERT_TRUE(pool.open(capa(1, {1}), uTrue));
        gForeignRuns = 0;
    }
    void TearDown() override
    {
        delete w;
        g_World = nullptr;
        bkTTmSetClockFn(nullptr);
        sipUtilSetTimeOfDayFn(nullptr);
    }
    // Each handler call is one 100 ms step of the wheel, so ten make a second. No real time
    // passes.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(w, ent->mTTmEnt100Msec->mSensorTimer);
    }
    // Id 0 marks an empty slot and counts as not pending; any other id is pending as long as the
    // timer library can still find it.
    bool pending(xui32 tmId)
    {
        BkTTm t{};
        return tmId != 0 && bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS;
    }
    // One run after 60,000 ms, far beyond the ticks any test drives, so it stays pending until it
    // is cancelled. The argument and its size are the caller's, which lets a test imitate any
    // owner.
    xui32 foreignTimer(const void* arg, xui16 argSize)
    {
        xui32 id = 0;
        EXPECT_EQ(bkTTmSet(60000, 1, foreign, nullptr, &id, const_cast<void*>(arg), argSize, TTM_100Msec, 0),
                  bkRtn_SUCCESS);
        return id;
    }
    SipCallCtx* newCall()
    {
        SipCallCtx* c = nullptr;
        EXPECT_TRUE(sipCallGetCtx(1, 0, &c));
        if (c != nullptr) {
            EXPECT_TRUE(sipCallInitCtx(c, sipCallType_Orig, 0x10, sipCallState_Trying, nullptr, nullptr));
        }
        return c;
    }
};

// Covers the start rules: a second start replaces the first, and a refused start leaves what is
// running untouched.
TEST_F(SipCallTimers, OneTimerPerSlotAndZeroStartsNothing)
{
    SipCallCtx* c = newCall();
    ASSERT_TRUE(sipCallSetTimer(c, sipCallTimerId_Answer_await, 180));
    xui32 first = c->timer.tmVal[sipCallTimerId_Answer_await];
    ASSERT_TRUE(sipCallSetTimer(c, sipCallTimerId_Answer_await, 180));
    xui32 second = c->timer.tmVal[sipCallTimerId_Answer_await];
    EXPECT_NE(first, second);
    // A fresh id alone would not prove replacement; the old timer must be gone too, or it would
    // still fire for this call.
    EXPECT_FALSE(pending(first));
    EXPECT_TRUE(pending(second));

    // Zero seconds is refused and does not act as a cancel: the slot keeps its id and the timer
    // runs on.
    EXPECT_FALSE(sipCallSetTimer(c, sipCallTimerId_Answer_await, 0));
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Answer_await], second);
    EXPECT_TRUE(pending(second));
    // sipCallTimerId_Max is the bound of the slots, not a slot, so a start with it must fail
    // instead of writing past the array.
    EXPECT_FALSE(sipCallSetTimer(c, sipCallTimerId_Max, 5));
    EXPECT_FALSE(sipCallSetTimer(nullptr, sipCallTimerId_Answer_await, 5));

    // Seconds in 64-bit milliseconds: 4,294,968 s must not wrap to 704 ms.
    ASSERT_TRUE(sipCallSetTimer(c, sipCallTimerId_Sess_expiration_await, 4294968));
    BkTTm t{};
    ASSERT_EQ(bkTTmGetUserTTm(c->timer.tmVal[sipCallTimerId_Sess_expiration_await], &t), bkRtn_SUCCESS);
    EXPECT_EQ(t.mGivenTimeMsec, 4294968000LL);
    // One run left, so a call timer fires once and does not repeat.
    EXPECT_EQ(t.mRemainRpt, 1);
}

// A stored id may outlive its timer and be given out again, so stopping must check that the
// timer's argument names this call before cancelling it.
TEST_F(SipCallTimers, StoppingLeavesTimersThatAreNoLongerTheCalls)
{
    SipCallCtx* c = newCall();
    ASSERT_TRUE(sipCallSetTimer(c, sipCallTimerId_Answer_await, 180));
    xui32 answer = c->timer.tmVal[sipCallTimerId_Answer_await];
    // Slots whose stored ids were reused: by a timer with a short argument of
    // its own, and by another call's timer of the same kind.
    xui32           small = 7;
    // Same size and same timer kind as the call's own, with the call id one higher. The id is the
    // one thing that tells them apart.
    SipCallTimerArg other{c->callId + 1, sipCallTimerId_Respond_await};
    xui32           f1 = foreignTimer(&small, sizeof(small));
    xui32           f2 = foreignTimer(&other, sizeof(other));
    // Written straight into the slots to stage the reuse, without waiting for the library to hand
    // out an old id again.
    c->timer.tmVal[sipCallTimerId_Respond_await] = f2;
    c->timer.tmVal[sipCallTimerId_Call_complete_await] = f1;
    SipCallTimer before = c->timer;

    sipCallCancelTimer(c, sipCallTimerId_Respond_await);
    EXPECT_TRUE(pending(f2));
    // Comparing the whole timer record shows that the slot keeps the foreign id as well, not just
    // that the foreign timer survived.
    EXPECT_EQ(memcmp(&before, &c->timer, sizeof(before)), 0);

    // For cancelling, sipCallTimerId_Max means every slot. The answer timer goes and its slot
    // becomes 0, while the two foreign timers and their slots stay.
    sipCallCancelTimer(c, sipCallTimerId_Max);
    EXPECT_FALSE(pending(answer));
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Answer_await], 0u);
    EXPECT_TRUE(pending(f1));
    EXPECT_TRUE(pending(f2));
    // The snapshot takes the one expected change, so the comparison below catches any other write.
    before.tmVal[sipCallTimerId_Answer_await] = 0;
    EXPECT_EQ(memcmp(&before, &c->timer, sizeof(before)), 0) << "only the call's own slot changed";
    bkTTmCancel(f1);
    bkTTmCancel(f2);
}

TEST_F(SipCallTimers, ExpiryClearsTheSlotAndRunsTheTimerEvent)
{
    SipCallCtx* c = newCall();
    ASSERT_TRUE(sipCallSetTimer(c, sipCallTimerId_Respond_await, 1));
    // Starts after the timer is set, so the captured text comes from the expiry and not from the
    // setup.
    ULogCapture log("calltimer", ULogCapture::kAllLevels, ~0u);
    tick(9);
    EXPECT_NE(c->timer.tmVal[sipCallTimerId_Respond_await], 0u) << "not before its second";
    tick(3);
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Respond_await], 0u);
    EXPECT_TRUE(log.has("timerArg.timerId:sipCallTimerId_Respond_await")) << log.text();
    EXPECT_TRUE(log.has("sipCallTimerEvt_Respond_await_expired")) << log.text();
    // Told below WARN: every call that ends waits out a timer.
    EXPECT_TRUE(log.has("DB0 timerArg.callId:")) << log.text();
}

// The expiry carries the id of the removed call while the slot already holds another. The handler
// must match the id and not the slot, or it would act on the wrong call.
TEST_F(SipCallTimers, ExpiryOfARemovedCallIsDroppedWhenItsSlotHoldsANewCall)
{
    SipCallCtx* c = newCall();
    ASSERT_TRUE(sipCallSetTimer(c, sipCallTimerId_Respond_await, 1));
    xui32 tm = c->timer.tmVal[sipCallTimerId_Respond_await];
    ASSERT_TRUE(sipCallRemoveCtxNoDlgUnbind(c, uFalse)); // timers left running
    // Moves wall time on, so the two calls do not share a creation time.
    gWall.tv_sec++;
    SipCallCtx* n = newCall();
    ASSERT_EQ(n, c) << "the one slot again";
    ASSERT_TRUE(sipCallSetTimer(n, sipCallTimerId_Answer_await, 180));
    // Copied after the new call's own timer is set. The 12 ticks (1.2 s) fall far short of its 180
    // s, so any difference afterwards comes from the stale expiry.
    SipCallCtx before = *n;
    ULogCapture log("calltimer", LOG_MIN, ~0u);
    tick(12);
    EXPECT_FALSE(pending(tm));
    EXPECT_TRUE(log.has("no call context")) << log.text();
    EXPECT_EQ(memcmp(&before, n, sizeof(before)), 0);
}

} // namespace
