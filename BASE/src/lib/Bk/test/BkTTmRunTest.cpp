// Timing-wheel timers on a real loop: the world's sensor drives the wheel.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BkTestUtil.h"

namespace {

struct LoopRun {
    BkWorld*          world = nullptr;
    std::vector<long> firedUs;
    std::vector<long> dueUs;    // when the wheel's tick was due
};

long usOf(const timeval& t)
{
    return t.tv_sec * 1000000L + t.tv_usec;
}

// The world's own clock.
long nowUs()
{
    timeval t;
    gettimeofday(&t, nullptr);
    return usOf(t);
}

Boolean onFire(BkTTm* t)
{
    LoopRun* r = static_cast<LoopRun*>(t->mUserPtr);
    r->firedUs.push_back(nowUs());
    // The sensor has moved on by one period before calling the wheel.
    BkSensorTimer* s = r->world->mMTmEntity->mTTmEnt100Msec->mSensorTimer;
    r->dueUs.push_back(usOf(s->mNextTo) - 100000);
    if (r->firedUs.size() == 3)
        r->world->running = uFalse;
    return uTrue;
}

void onGuard(BkWorld* w, BkSensorTimer*)
{
    w->running = uFalse;
}

TEST(TTmRun, RepeatingTimerOnARunningWorld)
{
    g_World = nullptr;
    BkWorld* w = bkt::WorldTest::makeWorld();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);

    // Stops a loop that would otherwise never end.
    BkSensorTimerOpt g;
    bkSensorTimerOptSetDefault(&g);
    g.mHandleTimer = onGuard;
    g.mInitial = 1000;
    g.mRepeatNum = 1;
    BkSensorTimer* guard = nullptr;
    ASSERT_EQ(bkWorldRegister(w, &g, &guard), bkRtn_SUCCESS);

    LoopRun r;
    r.world = w;
    xui32 id = 0;
    long  setUs = nowUs();
    ASSERT_EQ(bkTTmSet(100, 3, onFire, &r, &id, nullptr, 0, TTM_100Msec, 0), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldRun(w), bkRtn_SUCCESS);

    ASSERT_EQ(r.firedUs.size(), 3u);
    // Expiries count from the world's last event time, which may be a little
    // older than the set: the due times are what the wheel promises.
    for (int i = 0; i < 3; i++) {
        EXPECT_GE(r.firedUs[i], r.dueUs[i]) << i;
        if (i > 0) {
            EXPECT_GE(r.dueUs[i] - r.dueUs[i - 1], 100000) << i;
        }
    }
    // The wheel counts from its last tick, not from the moment of the set,
    // and one late wake-up can bring two callbacks closer than a period: only
    // the whole span is bounded by the clock.
    EXPECT_GE(r.firedUs[2] - setUs, 200000);
    BkTTm v;
    EXPECT_EQ(bkTTmGetUserTTm(id, &v), bkRtn_BADARG);

    delete w;
    g_World = nullptr;
    EXPECT_EQ(g_BkTTmWorld, nullptr);
}

} // namespace
