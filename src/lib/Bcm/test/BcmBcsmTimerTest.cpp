// The context's one guard timer on the 100 ms wheel, driven slot by slot
// on fake clocks; expiries reach the engine of the context's type.
#include <vector>

#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmMain.h"
#include "SipTpTestUtil.h"

namespace {

// Starts a context's guard timer, moves the wheel with tick() and checks what reaches the engine.
// An expiry comes to bcmBcsmTimerHandler, which compares the timer id with the one the context
// holds, clears it and hands a timer event to the engine registered for the context's type;
// record() then notes the event in gFired. Only BCSM_TYPE_reg has an engine here. The expiry finds
// its context by address, so a context has to stay in place while its timer runs.
struct Ctx {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
};

struct Fired {
    void*       ctx;
    xui64       evtId;
    BcmEvtInfo* info;
    // The context's timer id as the handler finds it; 0 shows that it was cleared before the
    // dispatch, not after.
    xui32       timerIdThen;
};
std::vector<Fired> gFired;

// The cast from the bare context pointer works only while mBcsm is the first member of Ctx.
void record(BcsmEvent* e)
{
    gFired.push_back({e->mCTXp, e->mEvtId, e->mEvtInfo, ((BcsmCtx*)e->mCTXp)->mTimerId});
}

// Every PIC records.
struct RecordingTable {
    // Filled for each PIC, so an expiry is recorded wherever the context stands.
    BcsmPicFunc tbl[BCSM_PIC_max];
    RecordingTable()
    {
        for (auto& f : tbl)
            f = record;
    }
};
const RecordingTable kRecording;

class Timer : public siptest::StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        // The wheel has to be set up before it can be looked for. The macro stops SetUp when the
        // helper fails; a plain call would let it run on.
        ASSERT_NO_FATAL_FAILURE(findWheel());
        gFired.clear();
        BcmMain* m = bcmMainMakeBlank();
        ASSERT_EQ(engine.mInit(BCSM_TYPE_reg, kRecording.tbl), uTrue);
        m->mBcsm[BCSM_TYPE_reg] = &engine;
        // In seconds: this is where the 2000 ms expected for BCSM_TIMER_SeqFork come from.
        m->mSeqForkIntv = 2;
    }
    void TearDown() override
    {
        bcmMainDropBlank();
        StackTest::TearDown();
    }
    // Puts the type at bit 60 and the uid in the low 32 bits. The cast to xui32 keeps a negative
    // uid from spreading its sign over the type. Type reg with uid 4 gives 0x1000000000000004.
    static Ctx ctxOf(B_bcsmType type, xi32 uid)
    {
        Ctx c{};
        c.mBcsm.mCtxId = (BcmBcsmId)type << 60 | (xui32)uid;
        bcmBcsmInitCtx(&c, BCSM_DIR_terminate, BCSM_PIC_T_SendCall);
        return c;
    }
    // Slots run until the first expiry; -1 when none within max.
    int slotsToFire(int max)
    {
        size_t before = gFired.size();
        for (int n = 1; n <= max; n++) {
            tick();
            if (gFired.size() > before)
                return n;
        }
        return -1;
    }

    BcmBcsm engine;
};

} // namespace

TEST_F(Timer, IntervalsByKind)
{
    struct Case {
        B_bcsmTimer kind;
        int         ms;
    } cases[] = {
        {BCSM_TIMER_Terminated, 1000}, {BCSM_TIMER_RxQuery, 3000}, {BCSM_TIMER_CxQeury, 5000},
        {BCSM_TIMER_NrcQeury, 5000},   {BCSM_TIMER_SeqFork, 2000}, {BCSM_TIMER_Unspecfied, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(STR_B_bcsmTimer(c.kind));
        EXPECT_EQ(BcmBcsm::sGetInterval(c.kind), c.ms);
        Ctx ctx = ctxOf(BCSM_TYPE_reg, 1);
        ASSERT_EQ(bcmBcsmSetTimer(&ctx, c.kind, nullptr), uTrue);
        EXPECT_NE(ctx.mBcsm.mTimerId, 0u);
        // Not a slot early; on time within the wheel's one slot of rounding.
        int slots = slotsToFire(c.ms / 100 + 2);
        // For 3000 ms up to 32 slots are run, and an expiry in slot 30 or 31 is accepted.
        EXPECT_GE(slots * 100, c.ms);
        EXPECT_LE(slots * 100, c.ms + 100);
        ASSERT_EQ(gFired.size(), 1u);
        EXPECT_EQ(gFired[0].evtId, bcmEvtId(bcmEvtClass_timer, c.kind));
        gFired.clear();
    }
}

TEST_F(Timer, ExpiryEvents)
{
    struct Case {
        B_bcsmTimer kind;
        xui64       evtId;
    } cases[] = {
        {BCSM_TIMER_CxQeury, 0x2000000001ull},
        {BCSM_TIMER_NrcQeury, 0x2000000002ull},
        {BCSM_TIMER_RxQuery, 0x2000000003ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.evtId);
        gFired.clear();
        Ctx ctx = ctxOf(BCSM_TYPE_reg, 3);
        ASSERT_EQ(bcmBcsmSetTimer(&ctx, c.kind, nullptr), uTrue);
        // 51 slots cover the longest interval here, 5000 ms, and one slot of rounding. The 3000 ms
        // timer also has to show up just once, so it must not repeat.
        tick(51);
        ASSERT_EQ(gFired.size(), 1u);
        EXPECT_EQ(gFired[0].ctx, &ctx);
        EXPECT_EQ(gFired[0].evtId, c.evtId);
        EXPECT_EQ(gFired[0].info, nullptr);
        EXPECT_EQ(gFired[0].timerIdThen, 0u);
        EXPECT_EQ(ctx.mBcsm.mTimerId, 0u);
        EXPECT_EQ(ctx.mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
    }
}

TEST_F(Timer, RestartCancelsAndTheOldExpiryIsStale)
{
    siptest::LogCapture log;
    Ctx ctx = ctxOf(BCSM_TYPE_reg, 4);
    ASSERT_EQ(bcmBcsmSetTimer(&ctx, BCSM_TIMER_Terminated, nullptr), uTrue);
    xui32 first = ctx.mBcsm.mTimerId;
    // Half of the first timer's 1000 ms pass before it is replaced.
    tick(5);
    ASSERT_EQ(bcmBcsmSetTimer(&ctx, BCSM_TIMER_CxQeury, nullptr), uTrue);
    EXPECT_NE(ctx.mBcsm.mTimerId, first);
    EXPECT_TRUE(log.has("<bcmBcsmSetTimerFor> : ctxId(0x1000000000000004:1152921504606846980) have timer(" +
                        std::to_string(first) + ") BCSM_TIMER_CxQeury. try cancel"))
        << log.text();
    // The first one's time passes: nothing.
    tick(10);
    EXPECT_TRUE(gFired.empty());
    // With the ten slots above this makes 51 since the restart, so the full 5000 ms count from the
    // restart and not from the first start.
    tick(41);
    ASSERT_EQ(gFired.size(), 1u);
    EXPECT_EQ(gFired[0].evtId, 0x2000000001ull);

    // An expiry already on its way when the context moved on is ignored,
    // the context untouched.
    gFired.clear();
    Ctx other = ctxOf(BCSM_TYPE_reg, 5);
    other.mBcsm.mTimerId = 77;
    xui32 kind = BCSM_TIMER_NrcQeury;
    BkTTm tm{};
    // Builds an expiry by hand with an id one below the 77 the context holds, as if that timer had
    // been replaced while its expiry was under way.
    tm.mTmID = 76;
    tm.mUserPtr = &other;
    tm.mArg = &kind;
    tm.mArgSize = 4;
    EXPECT_EQ(bcmBcsmTimerHandler(&tm), uFalse);
    EXPECT_EQ(other.mBcsm.mTimerId, 77u);
    EXPECT_TRUE(gFired.empty());
    EXPECT_TRUE(log.has("<bcmBcsmTimerHandler> : ctxId(0x1000000000000005:1152921504606846981) have timer(77). but "
                        "expired timer(76)"))
        << log.text();
}

TEST_F(Timer, CancelAndTakenOverIds)
{
    Ctx ctx = ctxOf(BCSM_TYPE_reg, 6);
    ASSERT_EQ(bcmBcsmSetTimer(&ctx, BCSM_TIMER_Terminated, nullptr), uTrue);
    EXPECT_EQ(bcmBcsmCancelTimer(&ctx, BCSM_TIMER_Terminated), uTrue);
    EXPECT_EQ(ctx.mBcsm.mTimerId, 0u);
    // Cancelling when no timer runs still succeeds, so a caller need not check first.
    EXPECT_EQ(bcmBcsmCancelTimer(&ctx, BCSM_TIMER_Terminated), uTrue);
    tick(20);
    EXPECT_TRUE(gFired.empty());

    // An id of the other process is forgotten, not cancelled: this one's
    // timer of that id keeps running.
    ASSERT_EQ(bcmBcsmSetTimer(&ctx, BCSM_TIMER_Terminated, nullptr), uTrue);
    // The copy holds the same timer id at another address. Forgetting it there must leave the
    // wheel alone, so the timer still fires for ctx.
    Ctx taken = ctx;
    EXPECT_EQ(bcmBcsmInitTimer(&taken), uTrue);
    EXPECT_EQ(taken.mBcsm.mTimerId, 0u);
    tick(11);
    EXPECT_EQ(gFired.size(), 1u);
}

TEST_F(Timer, Refusals)
{
    siptest::LogCapture log;
    EXPECT_EQ(bcmBcsmSetTimer(nullptr, BCSM_TIMER_CxQeury, nullptr), uFalse);
    EXPECT_EQ(bcmBcsmCancelTimer(nullptr, BCSM_TIMER_CxQeury), uFalse);
    EXPECT_EQ(bcmBcsmInitTimer(nullptr), uFalse);
    EXPECT_EQ(log.count("pCTX is NULL"), 2) << log.text();

    Ctx   ctx = ctxOf(BCSM_TYPE_reg, 7);
    xui32 kind = BCSM_TIMER_CxQeury;
    // Eight bytes wide where the handler accepts an argument of four, so the size alone has to get
    // it refused.
    xui64 wide = BCSM_TIMER_CxQeury;
    struct Case {
        void*       user;
        void*       arg;
        xui16       size;
        const char* line;
    } cases[] = {
        {&ctx, &wide, 8, "<bcmBcsmTimerHandler> : Invalid ArgSize(8)...timer(9)"},
        {&ctx, nullptr, 0, "<bcmBcsmTimerHandler> : Invalid ArgSize(0)...timer(9)"},
        {nullptr, &kind, 4, "<bcmBcsmTimerHandler> : Invalid UserPtr..  timer(9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Matches the expiry's id, so a refusal can't come from the check for stale timers.
        ctx.mBcsm.mTimerId = 9;
        BkTTm tm{};
        tm.mTmID = 9;
        tm.mUserPtr = c.user;
        tm.mArg = c.arg;
        tm.mArgSize = c.size;
        uLogSiteRestart();
        EXPECT_EQ(bcmBcsmTimerHandler(&tm), uFalse);
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(ctx.mBcsm.mTimerId, 9u);
    }
    EXPECT_EQ(bcmBcsmTimerHandler(nullptr), uFalse);
    EXPECT_TRUE(gFired.empty());

    // A sequential-forking interval of 0 cannot be started.
    BcmMain::sInstance->mSeqForkIntv = 0;
    EXPECT_EQ(bcmBcsmSetTimer(&ctx, BCSM_TIMER_SeqFork, nullptr), uFalse);
    // The id was 9 after the cases above: the old one is gone even though the new timer did not
    // start.
    EXPECT_EQ(ctx.mBcsm.mTimerId, 0u);
    EXPECT_TRUE(log.has("bkTTmSet(0) fail. BCSM_TIMER_SeqFork")) << log.text();
}

TEST_F(Timer, TypeWithoutEngine)
{
    // No engine is registered for BCSM_TYPE_subs. The expiry still clears the timer id, and its
    // event goes nowhere.
    Ctx ctx = ctxOf(BCSM_TYPE_subs, 8);
    ASSERT_EQ(bcmBcsmSetTimer(&ctx, BCSM_TIMER_Terminated, nullptr), uTrue);
    tick(11);
    EXPECT_EQ(ctx.mBcsm.mTimerId, 0u);
    EXPECT_TRUE(gFired.empty());
}
