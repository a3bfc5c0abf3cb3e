// Garbage collection, driven tick by tick on the 100 ms wheel of a world
// whose timer clock and message clock are the test's.
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "SipMsgOpsTestUtil.h"
#include "ULogTallyClock.h"

namespace {

using opst::OpsTest;

BkTTmClkHR gTTmNs = 1000000LL * 1000000000LL;
int        fakeTTmClock(clockid_t, timespec* tp)
{
    tp->tv_sec = gTTmNs / 1000000000LL;
    tp->tv_nsec = gTTmNs % 1000000000LL;
    return 0;
}

timeval gWall{1700000000, 0};
bool    gWallFails = false;
int     fakeWall(timeval* tv)
{
    if (gWallFails)
        return -1;
    *tv = gWall;
    return 0;
}

class SipMsgGc : public OpsTest {
protected:
    BkWorld*     w = nullptr;
    BkMTmEntity* ent = nullptr;
    SipMsgClockFn mSavedClock = sipMsgGetTimeOfDayFn;

    void SetUp() override
    {
        OpsTest::SetUp();
        gWall = timeval{1700000000, 0};
        gWallFails = false;
        sipMsgGetTimeOfDayFn = fakeWall;
        bkTTmSetClockFn(fakeTTmClock);
        g_World = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/proc";
        char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &w), bkRtn_SUCCESS);
        ASSERT_EQ(bkMTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        ASSERT_EQ(bkWorldGetMTmEntity(w, &ent), bkRtn_SUCCESS);
    }
    void TearDown() override
    {
        delete w;
        g_World = nullptr;
        bkTTmSetClockFn(nullptr);
        sipMsgGetTimeOfDayFn = mSavedClock;
        OpsTest::TearDown();
    }

    // A timer set now first runs at the second tick, then at every tick.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++)
            bkTTmUnitTickHandle(w, ent->mTTmEnt100Msec->mSensorTimer);
    }
    bool pending(xui32 tmId)
    {
        BkTTmTmID t;
        t.mID = tmId;
        return ent->mMemPool->mIdList.mGetBkTTmData(t) != nullptr;
    }
    std::vector<SipMsgId> createN(int n)
    {
        std::vector<SipMsgId> v;
        for (int i = 0; i < n; i++) {
            SipMsgId id = 0;
            EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
            v.push_back(keep(id));
        }
        return v;
    }
};

TEST_F(SipMsgGc, SwitchingOnAndOff)
{
    EXPECT_EQ(sipMsgSetGarbageCollection(nullptr, uTrue, 1000, 1000), sipRtn_BadArg);
    EXPECT_EQ(f->mSetGarbageCollect(nullptr, uTrue, 1000, 1000), sipRtn_InvalParam);
    // Below one tick the timer service refuses the period.
    EXPECT_EQ(sipMsgSetGarbageCollection(w, uTrue, 1000, 50), sipRtn_InternalErr);
    EXPECT_EQ(f->mGCTmrId, 0u);

    ASSERT_EQ(sipMsgSetGarbageCollection(w, uTrue, 5000, 1000), sipRtn_OK);
    xui32 first = f->mGCTmrId;
    EXPECT_TRUE(pending(first));
    EXPECT_EQ(f->mDoGC, uTrue);
    EXPECT_EQ(f->mTTL4GC, 5000u);
    EXPECT_EQ(f->mCheckTmr, 1000u);
    EXPECT_EQ(f->mSearchCnt, 1u);   // a table of 10, 10 ticks per period
    EXPECT_EQ(f->mRestCnt, 1u);

    // On again: one timer runs, the newer.
    ASSERT_EQ(sipMsgSetGarbageCollection(w, uTrue, 5000, 500), sipRtn_OK);
    EXPECT_FALSE(pending(first));
    EXPECT_TRUE(pending(f->mGCTmrId));
    EXPECT_EQ(f->mSearchCnt, 2u);
    xui32 rest = f->mRestCnt;
    tick(2);
    EXPECT_EQ(f->mRestCnt, rest + 2);   // one run, not two

    xui32 second = f->mGCTmrId;
    ASSERT_EQ(sipMsgSetGarbageCollection(w, uFalse, 0, 0), sipRtn_OK);
    EXPECT_FALSE(pending(second));
    EXPECT_EQ(f->mDoGC, uFalse);
    EXPECT_EQ(f->mTTL4GC, 5000u);
    EXPECT_EQ(f->mCheckTmr, 500u);
    EXPECT_EQ(f->mSearchCnt, 2u);
    rest = f->mRestCnt;
    tick(3);
    EXPECT_EQ(f->mRestCnt, rest);
    // Off twice is fine.
    EXPECT_EQ(sipMsgSetGarbageCollection(w, uFalse, 0, 0), sipRtn_OK);
}

TEST_F(SipMsgGc, ShortTtlFreesEveryExaminedMessage)
{
    std::vector<SipMsgId> ids = createN(10);
    ASSERT_EQ(sipMsgSetGarbageCollection(w, uTrue, 999, 500), sipRtn_OK);
    ULogCapture    log("gc", LOG_CRIT | LOG_DEB3, opst::kAllMod);
    ULogTallyClock clock;
    tick(2);
    // Ids 1 to 3 examined in the first run: the first one's line, the other
    // two counted.
    EXPECT_EQ(opst::held(), 7u);
    EXPECT_TRUE(log.has("mDoGarbageCollect] Msg[1] is deleted"));
    EXPECT_FALSE(log.has("mDoGarbageCollect] Msg[4] is deleted"));
    uLogTallyFlush();
    EXPECT_EQ(log.count("is deleted"), 1);
    EXPECT_TRUE(log.has("and 2 more like this in 1 s")) << log.text();
    tick(4);
    EXPECT_EQ(opst::held(), 0u);
}

TEST_F(SipMsgGc, SweepsTheTableInSlices)
{
    std::vector<SipMsgId> ids = createN(10);
    ASSERT_EQ(sipMsgSetGarbageCollection(w, uTrue, 2000, 500), sipRtn_OK);
    ASSERT_EQ(f->mSearchCnt, 2u);
    // Young messages stay; each run starts at the last id of the one before.
    std::vector<xui32> starts;
    tick();
    for (int run = 0; run < 6; run++) {
        starts.push_back(f->mRestCnt);
        tick();
    }
    EXPECT_EQ(starts, (std::vector<xui32>{1, 3, 5, 7, 9, 1}));
    EXPECT_EQ(opst::held(), 10u);

    // Ages are whole seconds on the message clock: 1 s is not 2 s.
    gWall.tv_sec += 1;
    tick(5);
    EXPECT_EQ(opst::held(), 10u);
    gWall.tv_sec += 1;
    // Each id is freed once, though slice ends are examined twice.
    ULogCapture    log("gcslice", LOG_CRIT, opst::kAllMod);
    ULogTallyClock clock;
    tick();
    EXPECT_EQ(opst::held(), 7u);
    tick(4);
    EXPECT_EQ(opst::held(), 0u);
    // One line, the other nine counted.
    uLogTallyFlush();
    EXPECT_EQ(log.count("is deleted"), 1);
    EXPECT_TRUE(log.has("and 9 more like this in 1 s")) << log.text();
}

TEST_F(SipMsgGc, RunsThatCannotGoOn)
{
    createN(2);
    EXPECT_EQ(sipMsgGarbageHandle(nullptr), uFalse);

    // Switched off, a run does nothing and the timer goes on.
    f->mDoGC = uFalse;
    BkTTm t{};
    t.mUserPtr = f;
    EXPECT_EQ(sipMsgGarbageHandle(&t), uTrue);
    EXPECT_EQ(opst::held(), 2u);

    // Without a clock the run fails and the timer ends.
    ASSERT_EQ(sipMsgSetGarbageCollection(w, uTrue, 0, 1000), sipRtn_OK);
    xui32 id = f->mGCTmrId;
    gWallFails = true;
    tick(2);
    EXPECT_FALSE(pending(id));
    EXPECT_EQ(f->mGCTmrId, 0u);
    EXPECT_EQ(opst::held(), 2u);
    gWallFails = false;
}

} // namespace
