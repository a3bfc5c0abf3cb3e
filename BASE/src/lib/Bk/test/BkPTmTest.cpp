// Tick-unit periodic timers on a select world driven by the fake clock:
// every pass waits exactly until the next sensor expiry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BASE/Bk/BkPTm.h"
#include "BkTestUtil.h"

namespace {

using bkt::gNow;
using bkt::tvMs;

// What one timer saw; its handler is onRun with the probe as user pointer.
struct Probe {
    // Pushed into the shared order vector on each run, so several probes can be told apart there.
    int                          tag = 0;
    int                          stopAt = 0;   // returns uFalse on this run; 0 never
    // Fake-clock time of each run in milliseconds; its length doubles as the run count.
    std::vector<long>            atMs;
    // Repeats still to come as the handler sees them: a timer set for three runs records 2, 1, 0,
    // an endless one records -1 each time.
    std::vector<xi32>            remain;
    // Pass counter at each run, which lets a test prove that two timers fired in the same pass and
    // not merely at the same time.
    std::vector<int>             passes;
    std::vector<std::string>     args;
    // Optional and not owned; several probes point at one vector to record their relative order.
    std::vector<int>*            order = nullptr;
    // Runs inside the handler, so it can cancel, set, destroy or close while the service is in the
    // middle of serving a tick.
    std::function<void(BkPTm*)> action;

    int runs() const { return (int)atMs.size(); }
};

// Records the run first, then lets the probe's action act on the service, and decides last whether
// the timer goes on. With stopAt 3 the first two runs return uTrue and the third uFalse, which
// ends even an endless timer.
Boolean onRun(BkPTm* tm)
{
    Probe* p = static_cast<Probe*>(tm->mUserPtr);
    p->atMs.push_back(tvMs(gNow));
    p->remain.push_back(tm->mRemainRpt);
    p->passes.push_back(bkt::gPasses);
    // The copy is bounded by the size and needs no terminator, so a timer set with 5 bytes of a
    // longer text yields just those 5.
    p->args.emplace_back(static_cast<const char*>(tm->mArg), tm->mArgSize);
    if (p->order)
        p->order->push_back(p->tag);
    // The run is already recorded here, so an action that looks at the probe sees itself counted.
    if (p->action)
        p->action(tm);
    return p->stopAt != 0 && p->runs() == p->stopAt ? uFalse : uTrue;
}

// Holds the one service under test and short forms of its calls. A test that closes the service
// itself must set e back to null, because TearDown closes whatever e still names.
class PTmTest : public bkt::WorldTest {
protected:
    // Owned by the fixture while not null.
    BkPTmEntity* e = nullptr;

    // The service goes before the world, since its sensor timer is registered in that world.
    void TearDown() override
    {
        if (e != nullptr)
            bkPTmClose(e);
        bkt::WorldTest::TearDown();
    }

    // Second unit at 100 ms: one tick value lasts ten passes.
    BkPTmEntity* openSec(xui32 total = 0, xi32 totalGrow = -1, xui32 per = 0)
    {
        // Resolution 0 gives a 100 ms sensor and ten expiries a unit. So N passes cover N/10
        // seconds while the sensor is the sole timer running, which is how the pass counts below
        // are chosen.
        e = bkPTmOpen(w, BkPTmUnitSEC, total, per, 0, totalGrow, -1, 0);
        return e;
    }
    // Returns the timer's id, or 0 when the set is refused. A repeat of 0 means endless.
    xui32 set(xui32 tick, xui32 repeat, Probe* p, void* arg = nullptr, xui16 argSize = 0)
    {
        return bkPTmSet(e, tick, repeat, p, arg, argSize, onRun, nullptr);
    }
    // Ids in use, which drops when a timer ends, is cancelled or goes with its tick; a leaked id
    // shows up here.
    xui32 held() const { return e->mTmUID->mGetHoldEntryNum(); }
    // The queue behind one tick value, or null when the tick has no entry or its entry was
    // destroyed. The find yields the address of the slot, so the slot itself still has to be
    // checked.
    GenPool* poolOf(xui32 tick)
    {
        BkPTmEle** ep = nullptr;
        if (e->mElePtrArray->mFind(tick, &ep) != uTrue || *ep == nullptr)
            return nullptr;
        return (*ep)->mPool;
    }
    // Builds the command record for one control call. Commands other than create and destroy go
    // out with a zeroed parameter, which is enough to test an undefined command.
    Boolean control(BkPTmCmd cmd, xui32 tick = 0, xui32 per = 0, xi32 grow = -1, xui32 arg = 0)
    {
        BkPTmCtrl c;
        memset(&c, 0, sizeof(c));
        c.mCmd = cmd;
        // The record's field order differs from this helper's: the argument size comes before the
        // growth value.
        if (cmd == BkPTmCmdCreateTick)
            c.mPara.mCrtTickPara = {tick, per, arg, grow};
        else if (cmd == BkPTmCmdDestroyTick)
            c.mPara.mDstTickPara = tick;
        return bkPTmControl(e, &c);
    }
    long nowMs() const { return tvMs(gNow); }
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(PTmTest, OpenPicksTheSensorPeriodFromUnitAndResolution)
{
    // Period times multiple is the length of one unit: 250 ms x 4 for a second, 100 ms x 600 for a
    // minute. A resolution may be adjusted (255 becomes 250), and the product may fall short of
    // the unit, as 3 ms x 3 = 9 ms does for 10 ms.
    struct Case {
        BkPTmUnit unit;
        xi32      res;
        xui32     period;     // 0: refused
        xui32     multiple;
    } cases[] = {
        {BkPTmUnitSEC, 0, 100, 10},
        {BkPTmUnitSEC, 255, 250, 4},
        {BkPTmUnitMIN, 150, 100, 600},
        {BkPTmUnit50MSEC, 9, 0, 0},
        {BkPTmUnit50MSEC, 0, 10, 5},
        {BkPTmUnit1MSEC, 77, 1, 1},
        {BkPTmUnit10MSEC, 3, 3, 3},
        {BkPTmUnit10MSEC, 1, 2, 5},
        {BkPTmUnit10MSEC, 11, 0, 0},
        {BkPTmUnit100MSEC, 0, 10, 10},
        {BkPTmUnitSEC, -1, 0, 0},
        {(BkPTmUnit)9, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " res " << c.res);
        bkt::LogCapture log;
        // Compared again after a refusal and after a close, to show that neither leaves a sensor
        // timer registered in the world.
        xui32 before = w->sTimerArray->mHoldNum;
        BkPTmEntity* p = bkPTmOpen(w, c.unit, 4, 4, 0, -1, -1, c.res);
        if (c.period == 0) {
            EXPECT_EQ(p, nullptr);
            EXPECT_TRUE(log.has("Invalid Resolution for this Unit. u(" + std::to_string(c.unit) +
                                ")/r(" + std::to_string(c.res) + ")"));
            EXPECT_TRUE(log.has("new BkPTmEntity() Fail"));
            EXPECT_EQ(w->sTimerArray->mHoldNum, before);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->mSensorTimer->mReload, c.period);
        EXPECT_EQ(p->mUnitMultiple, c.multiple);
        // Opening registers the sensor timer but leaves it at rest; the first set enables it.
        EXPECT_EQ(p->mSensorTimer->mEnabled, 0);
        bkPTmClose(p);
        EXPECT_EQ(w->sTimerArray->mHoldNum, before);
    }
    // A fresh capture, so the message is shown to come from this call and not from the same unit
    // in the table above.
    bkt::LogCapture log;
    EXPECT_EQ(bkPTmOpen(w, (BkPTmUnit)9, 0, 0, 0, -1, -1, 0), nullptr);
    EXPECT_TRUE(log.has("Undefined BkPTmUnit(9)"));
    EXPECT_EQ(bkPTmOpen(nullptr, BkPTmUnitSEC, 0, 0, 0, -1, -1, 0), nullptr);
}

TEST_F(PTmTest, IdTableSizesAndGrowth)
{
    Probe p;
    {
        bkt::LogCapture log;
        // A total of 0 gives the default table of 1024 ids, and growth -1 lets it grow by the same
        // amount.
        ASSERT_NE(openSec(0, -1), nullptr);
        EXPECT_EQ(e->mTmUID->mMaxBucketNum, 1024u);
        EXPECT_EQ(e->mTmUID->mGrowNum, 1024u);
        // One set more than the table holds: the 1025th has to succeed by growing it to 2048.
        for (int i = 0; i < 1025; i++)
            ASSERT_NE(set(3, 1, &p), 0u) << i;
        EXPECT_EQ(e->mTmUID->mMaxBucketNum, 2048u);
        EXPECT_TRUE(log.has("BkPTmUID_SEC Grow (1024)->(2048)"));
        EXPECT_TRUE(log.has("grow ("));
        // Closed by hand because e is about to be overwritten by a second service.
        bkPTmClose(e);
        e = nullptr;
    }
    bkt::LogCapture log;
    // Growth 0 fixes the table at its first size, so here the 1025th set is refused and the 1024
    // held ids stay untouched.
    ASSERT_NE(openSec(0, 0), nullptr);
    for (int i = 0; i < 1024; i++)
        ASSERT_NE(set(3, 1, &p), 0u) << i;
    EXPECT_EQ(set(3, 1, &p), 0u);
    EXPECT_TRUE(log.has("Max Hold Num Over (1024)/(1024)"));
    EXPECT_EQ(held(), 1024u);
    EXPECT_EQ(p.runs(), 0);
}

// ---------------------------------------------------------------------------
// Setting and running

TEST_F(PTmTest, TickAndArgumentLimits)
{
    ASSERT_NE(openSec(), nullptr);
    Probe p;
    {
        bkt::LogCapture log;
        EXPECT_EQ(set(0, 1, &p), 0u);
        EXPECT_TRUE(log.has("Invalid tick(0) or repeatNum(1) for bkPTmSet()"));
        // The refusal's line comes from the same site: a new interval.
        uLogSiteRestart();
        // Ticks index a table of 7200 entries, so 7200 is the first value out of range and 7199,
        // set below, the last one accepted.
        EXPECT_EQ(set(7200, 1, &p), 0u);
        EXPECT_TRUE(log.has("entity->mPTmElePtrArray->mISet(7200) Fail. err(Out of Range"));
        EXPECT_TRUE(log.has("bkPTmInternalSet(7200) Fail"));
        // This timer stays pending for the rest of the test and is one of the two ids counted at
        // the end.
        EXPECT_NE(set(7199, 1, &p), 0u);
        EXPECT_EQ(bkPTmSet(e, 5, 1, &p, nullptr, 0, nullptr, nullptr), 0u);
        EXPECT_TRUE(log.has("Invalid NULL handler for bkPTmSet()"));
        EXPECT_EQ(bkPTmSet(nullptr, 5, 1, &p, nullptr, 0, onRun, nullptr), 0u);
        EXPECT_TRUE(log.has("Invalid NULL Input for bkPTmSet()"));
    }
    // Longer than the largest size tried, 1089, so each set is given a buffer that really has that
    // many bytes.
    static char arg[1100];
    memset(arg, 'a', sizeof(arg));
    // A payload is the argument plus 44 bytes: 940 gives 984 and fits, 941 gives 985 and does not.
    // With 40 more bytes per entry, 984 fills a 1024-byte queue exactly. Past 1088 the size itself
    // is refused, before any queue is asked.
    struct Case {
        xui16       size;
        bool        queued;
        const char* text;
    } cases[] = {
        {940, true, nullptr},
        {941, false, "ele->mPool->mSetPayload(985) Fail"},
        {1088, false, "ele->mPool->mSetPayload(1132) Fail"},
        {1089, false, "Too Big argSize (1089)/(1088)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        bkt::LogCapture log;
        xui32 id = set(4, 1, &p, arg, c.size);
        EXPECT_EQ(id != 0, c.queued);
        if (c.text) {
            EXPECT_TRUE(log.has(c.text));
            // Sizes up to 1088 fail in the queue and leave its error text in errorData; 1089 is
            // turned down earlier, so there is no such text to look for.
            if (c.size <= 1088) {
                EXPECT_NE(std::string(errorData.string).find("Invalid payload length"),
                          std::string::npos);
            }
        }
    }
    // The timers of tick 7199 and of 940 bytes. The refused sets must have given their ids back.
    EXPECT_EQ(held(), 2u);
    // Forty passes of 100 ms are the 4 seconds of tick 4.
    runPasses(40);
    ASSERT_EQ(p.runs(), 1);
    EXPECT_EQ(p.args[0], std::string(940, 'a'));
}

TEST_F(PTmTest, ArgumentTravelsAndNullArgumentCarriesNothing)
{
    ASSERT_NE(openSec(), nullptr);
    Probe a, b;
    char text[] = "trace-registration";
    // Five bytes of the longer text, so the handler must see "trace" and not the whole string.
    ASSERT_NE(set(1, 1, &a, text, 5), 0u);
    // Without bytes the size is dropped, so nothing left from the timer
    // above reaches this one.
    ASSERT_NE(set(1, 1, &b, nullptr, 8), 0u);
    runPasses(10);
    ASSERT_EQ(a.runs(), 1);
    ASSERT_EQ(b.runs(), 1);
    EXPECT_EQ(a.args[0], "trace");
    EXPECT_EQ(b.args[0], "");
}

TEST_F(PTmTest, RepeatCountsAndHandlerResult)
{
    ASSERT_NE(openSec(), nullptr);
    Probe once, three, endless, early;
    // Endless by its repeat of 0, so the handler's result is what ends it, on the fourth run.
    endless.stopAt = 4;
    // Ends on its first run although four repeats are left: the handler's result outweighs the
    // count.
    early.stopAt = 1;
    long t0 = nowMs();
    xui32 idOnce = set(1, 1, &once);
    ASSERT_NE(set(1, 3, &three), 0u);
    ASSERT_NE(set(1, 0, &endless), 0u);
    ASSERT_NE(set(1, 5, &early), 0u);
    EXPECT_EQ(held(), 4u);
    // Six seconds, two more than the longest-lived timer needs, so a run too many would be
    // recorded.
    runPasses(60);

    EXPECT_EQ(once.remain, (std::vector<xi32>{0}));
    EXPECT_EQ(once.atMs, (std::vector<long>{t0 + 1000}));
    // The id is freed when the last run is over, without a cancel.
    EXPECT_FALSE(e->mTmUID->mIsUsed((xi32)idOnce));
    EXPECT_EQ(three.remain, (std::vector<xi32>{2, 1, 0}));
    EXPECT_EQ(three.atMs, (std::vector<long>{t0 + 1000, t0 + 2000, t0 + 3000}));
    EXPECT_EQ(endless.remain, (std::vector<xi32>{-1, -1, -1, -1}));
    EXPECT_EQ(early.runs(), 1);
    EXPECT_EQ(held(), 0u);
}

TEST_F(PTmTest, SameTickRunsInSetOrderInOnePassThenSensorRests)
{
    bkt::LogCapture log;
    ASSERT_NE(openSec(), nullptr);
    std::vector<int> order;
    Probe p[3];
    for (int i = 0; i < 3; i++) {
        p[i].tag = i;
        p[i].order = &order;
    }
    long t0 = nowMs();
    ASSERT_NE(set(1, 1, &p[0]), 0u);
    // One pending timer is enough to start the sensor; the two sets that follow find it running.
    EXPECT_EQ(e->mSensorTimer->mEnabled, 1);
    ASSERT_NE(set(1, 1, &p[1]), 0u);
    ASSERT_NE(set(1, 1, &p[2]), 0u);
    // Ten passes bring the timers due; the others give the service room to notice that nothing is
    // left.
    runPasses(20);
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2}));
    // Equal pass numbers show that the whole step is served at once, not one timer per pass.
    EXPECT_EQ(p[0].passes[0], p[2].passes[0]);
    EXPECT_EQ(p[0].atMs[0], t0 + 1000);
    // With no payload left in any queue the sensor is switched off, so an idle service does not
    // wake the world.
    EXPECT_EQ(e->mSensorTimer->mEnabled, 0);
    EXPECT_TRUE(log.has("bkPTmUnitTickHandle : entity->mSensorTimer->mDisable()"));

    // The next set starts the sensor afresh: first pass one period on.
    bkt::advanceMs(250);
    runPasses(1);
    Probe q;
    long t1 = nowMs();
    ASSERT_NE(set(1, 1, &q), 0u);
    EXPECT_EQ(e->mSensorTimer->mEnabled, 1);
    // Counted from the set, not from the old rhythm: the 250 ms added above put t1 out of phase
    // with the earlier expiries.
    EXPECT_EQ(tvMs(e->mSensorTimer->mNextTo), t1 + 100);
    runPasses(1);
    EXPECT_EQ(nowMs(), t1 + 100);
    runPasses(20);
    // A full ten periods after the set, so the restart costs the new timer nothing.
    EXPECT_EQ(q.atMs, (std::vector<long>{t1 + 1000}));
}

// A component that sets more often than once a period must not hold the
// pending timers back.
void setEvery50(BkWorld*, BkSensorTimer* s)
{
    // The context is a pair on the test's stack, so this sensor has to be unregistered before the
    // test returns.
    auto* p = static_cast<std::pair<BkPTmEntity*, Probe*>*>(s->mUserPtr);
    // Tick 30 is far beyond the passes run, so these timers never fire and merely exercise the set
    // path.
    bkPTmSet(p->first, 30, 1, p->second, nullptr, 0, onRun, nullptr);
}

TEST_F(PTmTest, FrequentSetsDoNotStarveTheSensor)
{
    ASSERT_NE(openSec(), nullptr);
    Probe first, busy;
    long t0 = nowMs();
    ASSERT_NE(set(1, 1, &first), 0u);
    std::pair<BkPTmEntity*, Probe*> ctx{e, &busy};
    // Fires twice per sensor period. If each set restarted the 100 ms sensor, its expiry would be
    // pushed back every 50 ms and never come.
    BkSensorTimer* s = addTimer(setEvery50, 50, 50, 0, &ctx);
    // Passes now end at 50 ms steps, so sixty of them cover about three seconds, well past the one
    // second that is checked.
    runPasses(60);
    bkWorldUnregister(w, s);
    ASSERT_EQ(first.runs(), 1);
    EXPECT_EQ(first.atMs[0], t0 + 1000);
}

TEST_F(PTmTest, HandlerSetsRunOnTimeWhetherTheirQueueWasSteppedYetOrNot)
{
    ASSERT_NE(openSec(), nullptr);
    Probe child, parent, early, keeper;
    // Tick 1's queue is stepped before tick 2's in every pass; tick 3's is
    // made during the pass and stepped in it.
    ASSERT_NE(set(1, 1, &keeper), 0u);
    // The two sets fall on either side of the stepping: tick 1's queue has had its step in this
    // pass, tick 3's is yet to get it. Both timers must still last their full time from the
    // parent's run.
    parent.action = [&](BkPTm*) {
        bkPTmSet(e, 3, 1, &child, nullptr, 0, onRun, nullptr);
        bkPTmSet(e, 1, 1, &early, nullptr, 0, onRun, nullptr);
    };
    long t0 = nowMs();
    ASSERT_NE(set(2, 1, &parent), 0u);
    runPasses(60);
    ASSERT_EQ(parent.atMs, (std::vector<long>{t0 + 2000}));
    // Not a period early, although the new queue is stepped in the very pass that made it.
    EXPECT_EQ(child.atMs, (std::vector<long>{t0 + 2000 + 3000}));
    EXPECT_EQ(early.atMs, (std::vector<long>{t0 + 2000 + 1000}));
}

namespace {

// Sets one timer of `tick` units on every expiry of a world timer whose
// period is out of phase with the service's sensor.
struct Setter {
    // Borrowed from the test, which closes the service after each case.
    BkPTmEntity*      e;
    xui32             tick;
    Probe*            probe;
    // The n-th entry is matched with the probe's n-th run, which works because timers of one tick
    // run in the order they were set.
    std::vector<long> setAt;
};

void setFromWorldTimer(BkWorld*, BkSensorTimer* s)
{
    auto* st = static_cast<Setter*>(s->mUserPtr);
    // Stamped before the set; the fake clock does not move in between, so this is the moment the
    // timer's life starts.
    st->setAt.push_back(tvMs(gNow));
    bkPTmSet(st->e, st->tick, 1, st->probe, nullptr, 0, onRun, nullptr);
}

} // namespace

TEST_F(PTmTest, TimersNeverRunEarlyAndAtMostOnePeriodLate)
{
    struct Case {
        BkPTmUnit unit;
        xi32      res;
        xui32     tick;
        xui32     setEvery;   // ms between sets, out of phase with the sensor
    } cases[] = {
        {BkPTmUnitSEC, 1000, 1, 370},  {BkPTmUnitSEC, 1000, 3, 1730}, {BkPTmUnitSEC, 0, 1, 37},
        {BkPTmUnitSEC, 250, 2, 110},   {BkPTmUnit1MSEC, 1, 20, 3},    {BkPTmUnit10MSEC, 1, 4, 3},
        {BkPTmUnit10MSEC, 3, 5, 7},    {BkPTmUnit100MSEC, 0, 2, 13},  {BkPTmUnitMIN, 0, 1, 7100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " res " << c.res << " tick "
                                        << c.tick);
        e = bkPTmOpen(w, c.unit, 64, 64, 0, -1, -1, c.res);
        ASSERT_NE(e, nullptr);
        // Read back from the sensor, since the resolution asked for is not always the one used.
        long period = (long)e->mSensorTimer->mReload;
        // Expected life in ms as the service counts it: tick 2 at 250 ms resolution is 2 x 4 x 250
        // = 2000. Tick 5 of 10 ms units at 3 ms is 5 x 3 x 3 = 45, not 50.
        long lasts = (long)c.tick * e->mUnitMultiple * period;
        Probe probe;
        Setter st{e, c.tick, &probe, {}};
        // The first set starts the sensor; the rest come at every phase of it.
        BkSensorTimer* t = addTimer(setFromWorldTimer, 0, c.setEvery, 12, &st);
        ASSERT_NE(t, nullptr);
        // Stops at the twelfth run; the bound of 400 rounds keeps a timer that is never served
        // from hanging the test.
        for (int k = 0; k < 400 && probe.runs() < 12; k++)
            runPasses(50);
        ASSERT_EQ(st.setAt.size(), 12u);
        ASSERT_EQ(probe.runs(), 12);
        for (size_t i = 0; i < st.setAt.size(); i++) {
            SCOPED_TRACE(i);
            // Take the first case, with the sensor started at T and a period of 1000. The second
            // set comes at T+370 and is due at T+1370; the expiry at T+1000 would be too early, so
            // it runs at T+2000, within the allowed T+1370 to T+2370.
            EXPECT_GE(probe.atMs[i], st.setAt[i] + lasts);
            EXPECT_LE(probe.atMs[i], st.setAt[i] + lasts + period);
        }
        // The next case opens its own service into e.
        bkPTmClose(e);
        e = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Cancelling

TEST_F(PTmTest, CancelFromTheTimersOwnHandler)
{
    ASSERT_NE(openSec(), nullptr);
    bkt::LogCapture log;
    Probe withRec, withoutRec;
    std::vector<Boolean> results;
    // Cancels with the record the handler was given, which ends an endless timer after this run
    // although the handler returns uTrue.
    withRec.action = [&](BkPTm* tm) { results.push_back(bkPTmCancel(e, tm->mTmID, tm)); };
    withoutRec.stopAt = 3;
    // Cancels by id alone. That does not stop the timer being served, so it goes on until the
    // handler returns uFalse on the third run.
    withoutRec.action = [&](BkPTm* tm) { results.push_back(bkPTmCancel(e, tm->mTmID, nullptr)); };
    xui32 a = set(1, 0, &withRec);
    xui32 b = set(1, 0, &withoutRec);
    runPasses(50);
    EXPECT_EQ(withRec.runs(), 1);
    EXPECT_EQ(withoutRec.runs(), 3);
    // One result from the first probe and three from the second: cancelling the timer being served
    // reports uFalse in both forms.
    EXPECT_EQ(results, (std::vector<Boolean>{uFalse, uFalse, uFalse, uFalse}));
    EXPECT_FALSE(e->mTmUID->mIsUsed((xi32)a));
    EXPECT_FALSE(e->mTmUID->mIsUsed((xi32)b));

    log.clear();
    // The id is within the table but free again, a different refusal from the out-of-range one
    // below.
    EXPECT_EQ(bkPTmCancel(e, a, nullptr), uFalse);
    EXPECT_TRUE(log.has("entry(" + std::to_string(a) + ") is Not Used"));
    uLogSiteRestart();
    EXPECT_EQ(bkPTmCancel(e, 99999, nullptr), uFalse);
    EXPECT_TRUE(log.has("Out of Range uid(99999)"));
}

TEST_F(PTmTest, CancelledTimerNeverRunsAndItsPayloadRunsOut)
{
    ASSERT_NE(openSec(), nullptr);
    Probe a, b, c;
    // b is due in the same step as a, whose handler cancels it.
    xui32 idB = 0;
    std::vector<Boolean> results;
    // a was set first, so it runs first and reaches b while b is due but not yet served.
    a.action = [&](BkPTm*) { results.push_back(bkPTmCancel(e, idB, nullptr)); };
    ASSERT_NE(set(1, 1, &a), 0u);
    idB = set(1, 1, &b);
    xui32 idC = set(2, 1, &c);
    // Cancelling frees the id at once, leaving those of a and b, while the payload stays queued on
    // tick 2 until its time.
    EXPECT_EQ(bkPTmCancel(e, idC, nullptr), uTrue);
    EXPECT_EQ(held(), 2u);
    // 1.5 seconds: past tick 1, short of tick 2.
    runPasses(15);
    EXPECT_EQ(a.runs(), 1);
    EXPECT_EQ(b.runs(), 0);
    EXPECT_EQ(results, (std::vector<Boolean>{uTrue}));
    EXPECT_EQ(held(), 0u);
    // The disarmed payload of tick 2 still keeps the sensor going.
    EXPECT_EQ(e->mSensorTimer->mEnabled, 1);
    // Reaches 3 seconds. The disarmed payload expires at 2 without calling the handler, and with
    // the queue empty the sensor can rest.
    runPasses(15);
    EXPECT_EQ(c.runs(), 0);
    EXPECT_EQ(poolOf(2)->mCurPCount, 0u);
    EXPECT_EQ(e->mSensorTimer->mEnabled, 0);
}

// ---------------------------------------------------------------------------
// The call-trace shape, destroying ticks and closing

TEST_F(PTmTest, EndlessFiveSecondTimerOnAPreparedTick)
{
    e = bkPTmOpen(w, BkPTmUnitSEC, 5, 5, 0, -1, -1, 0);
    ASSERT_NE(e, nullptr);
    // Prepares tick 5 with room for five timers that carry no argument, before any timer is set on
    // it.
    ASSERT_EQ(control(BkPTmCmdCreateTick, 5, 5, -1, 0), uTrue);
    xui32 qsize = poolOf(5)->mQueueSize;
    // Each entry takes 44 bytes of timer record and 40 of queue overhead, so five take 420.
    EXPECT_EQ(qsize, 5u * (44 + 40));
    Probe reg;
    reg.stopAt = 3;   // the trace manager accepted on the third try
    long t0 = nowMs();
    ASSERT_NE(set(5, 0, &reg), 0u);
    // Twenty seconds, leaving time for a fourth run at 20000 that must not come.
    runPasses(200);
    EXPECT_EQ(reg.atMs, (std::vector<long>{t0 + 5000, t0 + 10000, t0 + 15000}));
    EXPECT_EQ(reg.remain, (std::vector<xi32>{-1, -1, -1}));
    EXPECT_EQ(held(), 0u);
    EXPECT_EQ(e->mSensorTimer->mEnabled, 0);
    // An endless timer is queued again after each run; the unchanged size shows that this reuses
    // the room and does not grow the queue.
    EXPECT_EQ(poolOf(5)->mQueueSize, qsize);
}

TEST_F(PTmTest, DestroyTickDropsTimersAndFreesTheirIds)
{
    // A fixed table of eight ids, so that growth plays no part in which id comes next.
    e = bkPTmOpen(w, BkPTmUnitSEC, 8, 4, 0, 0, -1, 0);
    ASSERT_NE(e, nullptr);
    Probe b, x, d;
    xui32 idB = set(2, 1, &b);
    ASSERT_NE(set(2, 0, &x), 0u);
    EXPECT_EQ(held(), 2u);
    // 300 ms, so both timers of tick 2 are still pending when it is destroyed.
    runPasses(3);
    ASSERT_EQ(control(BkPTmCmdDestroyTick, 2), uTrue);
    EXPECT_EQ(poolOf(2), nullptr);
    EXPECT_EQ(held(), 0u);

    // A re-created tick 2 hands out the same payload ids as the old one:
    // the dropped timer's id must reach nothing there.
    xui32 idD = set(2, 1, &d);
    ASSERT_NE(idD, 0u);
    // A precondition of the cancel below: if the ids were equal, that call would rightly hit d.
    EXPECT_NE(idD, idB);
    bkt::LogCapture log;
    EXPECT_EQ(bkPTmCancel(e, idB, nullptr), uFalse);
    EXPECT_TRUE(log.has("entry(" + std::to_string(idB) + ") is Not Used"));
    // Four seconds, so d proves by running at 2 that the stale cancel did not disarm it.
    runPasses(40);
    EXPECT_EQ(b.runs() + x.runs(), 0);
    EXPECT_EQ(d.runs(), 1);
    EXPECT_EQ(held(), 0u);

    EXPECT_EQ(control(BkPTmCmdDestroyTick, 0), uFalse);
    // A tick that was never set has no entry, which is reported as a failure.
    EXPECT_EQ(control(BkPTmCmdDestroyTick, 77), uFalse);
    EXPECT_TRUE(log.has("mElePtrArray->mFind(77) Fail"));
    EXPECT_TRUE(log.has("entity->mDestroyTick() Fail"));
}

TEST_F(PTmTest, DestroyTickLeavesAnIdThatNamesAnotherTimer)
{
    // Two ids without growth, so that a freed id comes back at once.
    e = bkPTmOpen(w, BkPTmUnitSEC, 2, 4, 0, 0, -1, 0);
    ASSERT_NE(e, nullptr);
    Probe a, c1, c2;
    xui32 idA = set(2, 1, &a);
    ASSERT_EQ(bkPTmCancel(e, idA, nullptr), uTrue);   // disarmed, still queued on tick 2
    // Takes the one id never used so far, so the next set has to reuse the id that a gave back.
    ASSERT_NE(set(3, 1, &c1), 0u);
    xui32 idC2 = set(3, 1, &c2);
    // The whole test rests on this reuse, so it is asserted and not assumed.
    ASSERT_EQ(idC2, idA);
    // a's payload, still queued here, carries an id that now names c2 on tick 3. Freeing ids
    // blindly would drop c2's and leave c2 unable to run.
    ASSERT_EQ(control(BkPTmCmdDestroyTick, 2), uTrue);
    EXPECT_TRUE(e->mTmUID->mIsUsed((xi32)idC2));
    EXPECT_EQ(held(), 2u);
    runPasses(40);
    EXPECT_EQ(a.runs(), 0);
    EXPECT_EQ(c1.runs(), 1);
    EXPECT_EQ(c2.runs(), 1);
    EXPECT_EQ(held(), 0u);
}

TEST_F(PTmTest, DestroyTickFromAHandler)
{
    ASSERT_NE(openSec(), nullptr);
    bkt::LogCapture log;
    Probe a, other;
    std::vector<Boolean> results;
    // Tries both cases from within tick 1's service: its own queue is in use and must be refused,
    // tick 4's is idle and can go.
    a.action = [&](BkPTm*) {
        results.push_back(control(BkPTmCmdDestroyTick, 1));   // its own, being served
        results.push_back(control(BkPTmCmdDestroyTick, 4));
    };
    ASSERT_NE(set(1, 1, &a), 0u);
    ASSERT_NE(set(4, 1, &other), 0u);
    // Five seconds, past the moment the timer of tick 4 would have fired.
    runPasses(50);
    EXPECT_EQ(results, (std::vector<Boolean>{uFalse, uTrue}));
    EXPECT_TRUE(log.has("tick(1) is being served: not destroyed"));
    EXPECT_EQ(other.runs(), 0);
    EXPECT_NE(poolOf(1), nullptr);
    // a ended by its count and the other timer's id was freed with its tick.
    EXPECT_EQ(held(), 0u);
}

TEST_F(PTmTest, CloseWithPendingTimersCallsNoHandler)
{
    xui32 before = w->sTimerArray->mHoldNum;
    ASSERT_NE(openSec(), nullptr);
    EXPECT_EQ(w->sTimerArray->mHoldNum, before + 1);
    Probe a, b;
    ASSERT_NE(set(1, 0, &a), 0u);
    ASSERT_NE(set(2, 3, &b), 0u);
    // 400 ms, so both timers are pending when the service closes.
    runPasses(4);
    bkPTmClose(e);
    e = nullptr;
    EXPECT_EQ(w->sTimerArray->mHoldNum, before);
    // Three seconds, past the first due time of both timers, had the sensor stayed in the world.
    runPasses(30);
    EXPECT_EQ(a.runs() + b.runs(), 0);
    bkt::LogCapture log;
    bkPTmClose(nullptr);
    EXPECT_TRUE(log.has("Invalid NULL Input for bkPTmClose()"));
}

TEST_F(PTmTest, CloseFromAHandlerTakesEffectAfterThePass)
{
    xui32 before = w->sTimerArray->mHoldNum;
    ASSERT_NE(openSec(), nullptr);
    Probe closer, sameStep, laterTick;
    // Closes the service from inside its own pass, then checks what the service still accepts
    // before it is taken down.
    closer.action = [&](BkPTm* tm) {
        bkPTmClose(e);
        // The service is still whole until the pass ends.
        EXPECT_EQ(bkPTmCancel(e, tm->mTmID, tm), uFalse);
        // After the close no new timer is taken, since it could not live to run.
        EXPECT_EQ(bkPTmSet(e, 1, 1, &sameStep, nullptr, 0, onRun, nullptr), 0u);
    };
    ASSERT_NE(set(1, 0, &closer), 0u);
    ASSERT_NE(set(1, 0, &sameStep), 0u);
    ASSERT_NE(set(2, 0, &laterTick), 0u);
    // The tenth pass is the one in which the closer fires. sameStep is due in that same step but
    // comes after it, and must not be called any more.
    runPasses(10);
    // Cleared after the passes and not in the handler, which still uses e after closing it;
    // TearDown must not close it again.
    e = nullptr;
    EXPECT_EQ(closer.runs(), 1);
    EXPECT_EQ(sameStep.runs(), 0);
    EXPECT_EQ(w->sTimerArray->mHoldNum, before);
    runPasses(30);
    EXPECT_EQ(laterTick.runs(), 0);
}

// ---------------------------------------------------------------------------
// Control

TEST_F(PTmTest, ChangeUnitCountsInTheSensorsPeriod)
{
    // Unit and sensor period are both 100 ms, hence a multiple of 1.
    e = bkPTmOpen(w, BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mUnitMultiple, 1u);
    Probe old, fresh;
    ASSERT_NE(set(3, 1, &old), 0u);   // created at 100 ms a unit

    BkPTmCtrl c;
    c.mCmd = BkPTmCmdChangeUnit;
    c.mPara.mUnit = BkPTmUnitSEC;
    ASSERT_EQ(bkPTmControl(e, &c), uTrue);
    EXPECT_EQ(e->mUnitMultiple, 10u);
    // One millisecond is shorter than the 100 ms sensor period and cannot be counted in it; the
    // refusal must leave the old multiple in force.
    c.mPara.mUnit = BkPTmUnit1MSEC;
    EXPECT_EQ(bkPTmControl(e, &c), uFalse);
    EXPECT_EQ(e->mUnitMultiple, 10u);
    c.mPara.mUnit = (BkPTmUnit)8;
    EXPECT_EQ(bkPTmControl(e, &c), uFalse);
    c.mCmd = BkPTmCmdGetUnit;
    // Set to a wrong unit beforehand, so that reading SEC back proves the command wrote it.
    c.mPara.mUnit = BkPTmUnitMIN;
    ASSERT_EQ(bkPTmControl(e, &c), uTrue);
    EXPECT_EQ(c.mPara.mUnit, BkPTmUnitSEC);

    long t0 = nowMs();
    ASSERT_NE(set(2, 1, &fresh), 0u);
    runPasses(30);
    // Three units of 100 ms: a pending timer keeps the length it was set with.
    EXPECT_EQ(old.atMs, (std::vector<long>{t0 + 300}));
    // Set after the change, so it lasts 2 x 10 x 100 ms.
    EXPECT_EQ(fresh.atMs, (std::vector<long>{t0 + 2000}));
}

TEST_F(PTmTest, CreateTickKeepsAnExistingTickAndGivesIdsWithoutACount)
{
    e = bkPTmOpen(w, BkPTmUnitSEC, 0, 6, 0, -1, -1, 0);
    ASSERT_NE(e, nullptr);
    // Two timers with up to 100 argument bytes each: 2 x (144 + 40) = 368 bytes.
    ASSERT_EQ(control(BkPTmCmdCreateTick, 7, 2, 0, 100), uTrue);
    xui32 size = poolOf(7)->mQueueSize;
    EXPECT_EQ(size, 2u * (144 + 40));
    // Asking again with other sizes succeeds but changes nothing, so timers already queued there
    // are not disturbed.
    EXPECT_EQ(control(BkPTmCmdCreateTick, 7, 50, 0, 0), uTrue);
    EXPECT_EQ(poolOf(7)->mQueueSize, size);

    // No per-tick count: the queue still gets ids, so a timer can be disarmed.
    ASSERT_EQ(control(BkPTmCmdCreateTick, 8, 0, 0, 0), uTrue);
    EXPECT_EQ(poolOf(8)->mQueueSize, 1024u);
    ASSERT_NE(poolOf(8)->mMyID, nullptr);
    // The number of ids falls back to the per-tick count given when the service was opened.
    EXPECT_EQ(poolOf(8)->mMyID->mMaxBucketNum, 6u);
    Probe p;
    xui32 id = set(8, 1, &p);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(bkPTmCancel(e, id, nullptr), uTrue);
    // Ten seconds, past the 8 of the cancelled timer.
    runPasses(100);
    EXPECT_EQ(p.runs(), 0);

    bkt::LogCapture log;
    EXPECT_EQ(control(BkPTmCmdCreateTick, 0, 1), uFalse);
    EXPECT_TRUE(log.has("Invalid (0) tick for BkPTmEntity::mCreateTicks()"));
    EXPECT_EQ(control(BkPTmCmdCreateTick, 7200, 1), uFalse);
    EXPECT_TRUE(log.has("entity->mPTmElePtrArray->mISet(7200) Fail"));
    EXPECT_EQ(control((BkPTmCmd)9), uFalse);
    EXPECT_TRUE(log.has("Undefine cmd(9) for bkPTmControl()"));
    EXPECT_EQ(bkPTmControl(e, nullptr), uFalse);
    EXPECT_EQ(bkPTmControl(nullptr, nullptr), uFalse);
    EXPECT_TRUE(log.has("Invalid NULL Input for bkPTmControl()"));
}

} // namespace
