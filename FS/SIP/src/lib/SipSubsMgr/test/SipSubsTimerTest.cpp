// The five subscription timers on wheels driven tick by tick: one timer a
// slot, the implicit subscription's refresh timers, ids that now belong to
// another timer, expiries of removed contexts, durations and resolutions.
#include <gtest/gtest.h>

#include <cstring>

#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipSubsOpTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace substest;

// Another component's timer with an argument of its own.
Boolean foreign(BkTTm*) { return uFalse; }

// What reached the engine: the event and the slot of its timer then.
struct Run {
    SipSubsId subsId;
    xui32     evtId;
    // The slot's value at the moment of the call; 0 means it was cleared before the engine ran.
    xui32     slot;
};
// Shared by the tests of this fixture: SetUp() empties it, and a test that wants a fresh count
// clears it again itself.
std::vector<Run> gRuns;
void recordBsm(SipSubsBsmEvt* evt, SipSubsCtx* c)
{
    // Timer events and timer ids run in the same order, so the difference is the slot. An event
    // below the first wraps to a large unsigned number, fails the range test and is recorded with
    // ~0u.
    xui32 i = evt->evtId - sipSubsTimerEvt_Subs_refresh;
    gRuns.push_back({c->subsId, evt->evtId, i < sipSubsTimerId_Max ? c->timer.tmVal[i] : ~0u});
}

// Puts recordBsm() in the engine's place, so an expiry is only written to gRuns and no state
// machine acts on it. Time passes only through tick10() and tick100(), one for each wheel, which
// lets a test see on which wheel a timer runs.
class SubsTimers : public ::testing::Test {
protected:
    Wheels wheels;
    Tables t{4, {1}};

    void SetUp() override
    {
        ASSERT_TRUE(wheels.ok());
        ASSERT_TRUE(t.open());
        gRuns.clear();
        g_sipSubsTimerBsm = recordBsm;
    }
    // The hook is global, so the real engine must be put back for tests outside this fixture.
    void TearDown() override { g_sipSubsTimerBsm = sipSubsBSM; }
    void tick100(int n = 1) { wheels.tick100(n); }
    void tick10(int n = 1) { wheels.tick10(n); }
    static bool pending(xui32 tmId) { return Wheels::pending(tmId); }
    static BkTTmMsec64 period(xui32 tmId)
    {
        BkTTm tm{};
        // A timer the wheel does not know gives -1, which no real period equals.
        return bkTTmGetUserTTm(tmId, &tm) == bkRtn_SUCCESS ? tm.mGivenTimeMsec : -1;
    }
    xui32 foreignTimer(const void* arg, xui16 argSize)
    {
        xui32 id = 0;
        // The 60 seconds outlast the test that uses it, so such a timer goes only when it is
        // cancelled.
        EXPECT_EQ(bkTTmSet(60000, 1, foreign, nullptr, &id, const_cast<void*>(arg), argSize, TTM_100Msec, 0),
                  bkRtn_SUCCESS);
        return id;
    }
};

TEST_F(SubsTimers, ArmingASlotTwiceLeavesOneTimerAndBadRequestsArmNothing)
{
    SipSubsCtx* c = newCtx(1);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 10));
    xui32 first = c->timer.tmVal[sipSubsTimerId_Term_await];
    // Arming again has to cancel the first timer. Its id would otherwise be overwritten and the
    // timer could no longer be cancelled.
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 10));
    xui32 second = c->timer.tmVal[sipSubsTimerId_Term_await];
    EXPECT_NE(first, second);
    EXPECT_FALSE(pending(first));
    EXPECT_TRUE(pending(second));

    SipSubsTimer before = c->timer;
    EXPECT_FALSE(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 0));
    EXPECT_FALSE(sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, 0));
    EXPECT_FALSE(sipSubsSetTimer(c, sipSubsTimerId_Max, 5));
    EXPECT_FALSE(sipSubsSetTimer(nullptr, sipSubsTimerId_Term_await, 5));
    // sipSubsTimerId_Max is no slot for arming, but it means all slots for cancelling. The bad id
    // tried here therefore has to lie beyond it.
    EXPECT_FALSE(sipSubsCancelTimer(c, (SipSubsTimerId)6));
    EXPECT_EQ(memcmp(&before, &c->timer, sizeof(before)), 0);
    EXPECT_TRUE(pending(second));
}

TEST_F(SubsTimers, DontRefreshHoldsBackOnlyTheTwoRefreshTimers)
{
    SipSubsCtx* c = newCtx(1);
    ASSERT_NE(c, nullptr);
    c->flags.dontRefresh = 1;
    const struct {
        SipSubsTimerId id;
        bool           armed;
    } cases[] = {
        {sipSubsTimerId_Subs_refresh, false}, {sipSubsTimerId_Refresh_await, false}, {sipSubsTimerId_Term_await, true},
        {sipSubsTimerId_Auth_await, true},    {sipSubsTimerId_Notify_await, true},
    };
    for (const auto& k : cases) {
        // A refresh timer held back still returns true: the result says the request was valid, not
        // that a timer runs.
        EXPECT_TRUE(sipSubsSetTimer(c, k.id, 30)) << STR_SipSubsTimerId(k.id);
        EXPECT_EQ(pending(c->timer.tmVal[k.id]), k.armed) << STR_SipSubsTimerId(k.id);
    }
}

TEST_F(SubsTimers, CancellingAllLeavesSlotsWhoseIdsAreNoLongerTheSubscriptions)
{
    SipSubsCtx* c = newCtx(1);
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 3600));
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Auth_await, 5));
    xui32 refresh = c->timer.tmVal[sipSubsTimerId_Refresh_await];
    xui32 auth = c->timer.tmVal[sipSubsTimerId_Auth_await];
    // Stored ids the wheel gave meanwhile to others: a short argument of
    // another component, and another subscription's timer of the same slot.
    xui32           small = 7;
    // Right in size and in slot, but with another subscription's id, so only a comparison of
    // subsId can tell it apart.
    SipSubsTimerArg other{c->subsId + 1, sipSubsTimerId_Subs_refresh};
    // The argument is a single number, smaller than a SipSubsTimerArg, so its size has to be
    // checked before it is read as one.
    xui32           f1 = foreignTimer(&small, sizeof(small));
    xui32           f2 = foreignTimer(&other, sizeof(other));
    c->timer.tmVal[sipSubsTimerId_Subs_refresh] = f2;
    c->timer.tmVal[sipSubsTimerId_Term_await] = f1;
    SipSubsTimer before = c->timer;

    // Succeeds although nothing is cancelled: the timer behind the id is not this subscription's,
    // and the slot keeps its value.
    EXPECT_TRUE(sipSubsCancelTimer(c, sipSubsTimerId_Subs_refresh));
    EXPECT_TRUE(pending(f2));
    EXPECT_EQ(memcmp(&before, &c->timer, sizeof(before)), 0);

    EXPECT_TRUE(sipSubsCancelTimer(c, sipSubsTimerId_Max));
    EXPECT_FALSE(pending(refresh));
    EXPECT_FALSE(pending(auth));
    EXPECT_TRUE(pending(f1));
    EXPECT_TRUE(pending(f2));
    // Only the two slots whose timers were really cancelled go to 0; the two foreign ids stay in
    // theirs.
    before.tmVal[sipSubsTimerId_Refresh_await] = 0;
    before.tmVal[sipSubsTimerId_Auth_await] = 0;
    EXPECT_EQ(memcmp(&before, &c->timer, sizeof(before)), 0) << "only the subscription's own slots changed";
    // The subscription left these running, so the test has to cancel them itself.
    bkTTmCancel(f1);
    bkTTmCancel(f2);
}

TEST_F(SubsTimers, SecondsRunOnTheTenthSecondWheelAndMillisecondsOnTheHundredthWheel)
{
    SipSubsCtx* c = newCtx(1);
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 3600));
    EXPECT_EQ(period(c->timer.tmVal[sipSubsTimerId_Refresh_await]), 3600000);
    // Seconds in 64-bit milliseconds: 4,294,968 s must not wrap to 704 ms.
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh, 4294968));
    EXPECT_EQ(period(c->timer.tmVal[sipSubsTimerId_Subs_refresh]), 4294968000LL);
    ASSERT_TRUE(sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, 10));
    EXPECT_EQ(period(c->timer.tmVal[sipSubsTimerId_Notify_await]), 10);
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Auth_await, 1));
    // 1234 ms is rounded up to the 10 ms wheel's tick, not the 100 ms one's.
    ASSERT_TRUE(sipSubsSetTimer_MSec(c, sipSubsTimerId_Term_await, 1234));
    // The 100 ms wheel would have made it 1300.
    EXPECT_EQ(period(c->timer.tmVal[sipSubsTimerId_Term_await]), 1240);
    // Due after 1240 ms, it would otherwise expire within the 2020 ms of short ticks below and
    // spoil the count.
    ASSERT_TRUE(sipSubsCancelTimer(c, sipSubsTimerId_Term_await));

    tick10(2);
    ASSERT_EQ(gRuns.size(), 1u) << "the 10 ms timer on the 10 ms wheel";
    EXPECT_EQ(gRuns[0].evtId, (xui32)sipSubsTimerEvt_Notify_await);
    // These 2000 ms are twice the one second of Auth_await, so it would have shown up here if it
    // ran on this wheel.
    tick10(200);
    EXPECT_EQ(gRuns.size(), 1u) << "a second's timer does not run on the 10 ms wheel";
    // Twelve ticks are 1.2 seconds: enough for Auth_await, far too few for the two refresh timers.
    tick100(12);
    ASSERT_EQ(gRuns.size(), 2u);
    EXPECT_EQ(gRuns[1].evtId, (xui32)sipSubsTimerEvt_Auth_await_expired);
    ASSERT_TRUE(sipSubsCancelTimer(c, sipSubsTimerId_Max));
}

TEST_F(SubsTimers, AnExpiryReachesTheEngineWithItsSlotClearedAndOneOfARemovedContextIsDropped)
{
    SipSubsCtx* c = newCtx(1);
    const SipSubsTimerId ids[] = {sipSubsTimerId_Subs_refresh, sipSubsTimerId_Refresh_await,
                                  sipSubsTimerId_Term_await, sipSubsTimerId_Auth_await};
    for (SipSubsTimerId id : ids)
        ASSERT_TRUE(sipSubsSetTimer(c, id, 1));
    // Nine ticks are 900 ms, short of the second; the three after them bring the total to 1.2
    // seconds.
    tick100(9);
    EXPECT_TRUE(gRuns.empty()) << "not before its second";
    tick100(3);
    ASSERT_EQ(gRuns.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(gRuns[i].subsId, c->subsId);
        EXPECT_EQ(gRuns[i].evtId, sipSubsTimerEvt_Subs_refresh + (xui32)ids[i]);
        // The slot is cleared before the engine is called, so the engine can arm the same timer
        // again without cancelling an id that is already spent.
        EXPECT_EQ(gRuns[i].slot, 0u) << STR_SipSubsTimerId(ids[i]);
    }

    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 1));
    xui32 tm = c->timer.tmVal[sipSubsTimerId_Term_await];
    ASSERT_TRUE(sipSubsRemoveCtxNoDlgUnbind(c, uFalse)); // timers left running
    Wheels::sWall.tv_sec++;
    // A context made with the same argument as the removed one; the old timer's expiry must not be
    // delivered to it.
    SipSubsCtx* n = newCtx(1);
    ASSERT_NE(n, nullptr);
    gRuns.clear();
    ULogCapture log("substimer", LOG_MIN, ~0u);
    tick100(12);
    EXPECT_FALSE(pending(tm));
    EXPECT_TRUE(gRuns.empty());
    EXPECT_TRUE(log.has("no subs context")) << log.text();
}

} // namespace
