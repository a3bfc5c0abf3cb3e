// The BCSM engine on a three-PIC table of recording handlers, context ids
// and charging ids on a fixed clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmMain.h"

#include "UTestSupport.h"

namespace {

// Drives a BcmBcsm engine with handlers that write down what they were given, then checks the
// order of runs, the context's PIC and the log lines. event() loads an event with mSetEvent and
// runs it with mProcPic; the engine calls the table's handler, which appends to gSeen and then
// runs the action in gAct for its PIC. An action asks for a transition or starts another dispatch,
// so a test shapes a whole chain through gAct. Later tests check event names, the bits of context
// ids and the text of charging ids, the ids under a clock the test sets.
struct TestCtx {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
};

// What a handler saw when it ran.
struct Seen {
    B_bcsmPic   pic;
    bool        entry;   // mIsBasicTransition
    B_bcsmPic   prev;
    xui64       evtId;
    BcmEvtInfo* info;
    void*       ctx;
    // info and ctx are compared by address: a handler must have been given the very objects passed
    // to mSetEvent, not equal copies.
    bool operator==(const Seen& o) const
    {
        return pic == o.pic && entry == o.entry && prev == o.prev && evtId == o.evtId && info == o.info && ctx == o.ctx;
    }
};

// Shared by all handler instances, in the order they ran, so an index is the step within a
// dispatch.
std::vector<Seen>                     gSeen;
std::function<void(BcsmEvent*, bool)> gAct[3]; // per PIC, after recording; null: nothing

// P is fixed per instance, so the record tells which table entry the engine called whatever the
// event says. Recording comes before the action because the action may change the event through
// mProcNext or run a nested dispatch, which would add its own records first. P indexes gAct, so
// only the first three PICs can be used here.
template <B_bcsmPic P>
void handler(BcsmEvent* e)
{
    bool entry = BcmBcsm::mIsBasicTransition(e) == uTrue;
    gSeen.push_back({P, entry, e->mPicPrev, e->mEvtId, e->mEvtInfo, e->mCTXp});
    if (gAct[P])
        gAct[P](e, entry);
}

// Handlers for the first three PICs; every other entry empty.
const BcsmPicFunc kTbl[BCSM_PIC_max] = {handler<BCSM_PIC_O_Null>, handler<BCSM_PIC_O_AuthAttempt>,
                                        handler<BCSM_PIC_O_EvaliFC>};

// Each test starts with an engine on kTbl and a context 0x1234 standing in O_Null. The records and
// actions are globals that outlive a fixture, so SetUp clears them; an action left behind would
// run in the next test.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSeen.clear();
        for (auto& a : gAct)
            a = nullptr;
        ASSERT_EQ(bcsm.mInit(BCSM_TYPE_call, kTbl), uTrue);
        ctx = newCtx(0x1234, BCSM_PIC_O_Null);
    }
    // Returns by value, while events carry the address of a context: pass the address of the
    // variable that keeps the result.
    static TestCtx newCtx(BcmBcsmId id, B_bcsmPic pic)
    {
        TestCtx c{};
        c.mBcsm.mCtxId = id;
        bcmBcsmInitCtx(&c, BCSM_DIR_originate, pic);
        return c;
    }
    // A failed ASSERT leaves only this helper, not the test that called it; mProcPic is then
    // skipped and the test goes on to its own checks.
    void event(TestCtx* c, xui64 id, BcmEvtInfo* info = nullptr)
    {
        ASSERT_EQ(bcsm.mSetEvent(c, id, info), uTrue);
        bcsm.mProcPic();
    }

    BcmBcsm bcsm;
    TestCtx ctx;
};

} // namespace

TEST_F(Engine, ChainOfTransitionsRunsInOneDispatchOnOneEvent)
{
    BcmEvtInfo info{};
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    // PIC 0 asks for PIC 1 and PIC 1 for PIC 2, which has no action, so the chain ends there. In
    // each step prev is the PIC just left, while the event id, info and context stay those of the
    // one event.
    gAct[0] = [](BcsmEvent* e, bool) { BcmBcsm::mProcNext(e, BCSM_PIC_O_AuthAttempt); };
    gAct[1] = [](BcsmEvent* e, bool) { BcmBcsm::mProcNext(e, BCSM_PIC_O_EvaliFC); };
    event(&ctx, bcmCallEvtId_Initiated, &info);
    std::vector<Seen> want = {
        {BCSM_PIC_O_Null, false, BCSM_PIC_O_Null, bcmCallEvtId_Initiated, &info, &ctx},
        {BCSM_PIC_O_AuthAttempt, true, BCSM_PIC_O_Null, bcmCallEvtId_Initiated, &info, &ctx},
        {BCSM_PIC_O_EvaliFC, true, BCSM_PIC_O_AuthAttempt, bcmCallEvtId_Initiated, &info, &ctx},
    };
    EXPECT_EQ(gSeen, want);
    EXPECT_EQ(ctx.mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
    EXPECT_EQ(bcsm.mEvent.mPicResult, RES_sigWait);

    // A handler doing nothing ended it: the next event starts at PIC 2.
    gSeen.clear();
    event(&ctx, bcmCallEvtId_Answered);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].pic, BCSM_PIC_O_EvaliFC);
    EXPECT_FALSE(gSeen[0].entry);
    // event() passes a null info by default, so the pointer of the first event must not linger in
    // the engine.
    EXPECT_EQ(gSeen[0].info, nullptr);
}

TEST_F(Engine, TransitionToTheSamePicRunsItAgainAsAnEntry)
{
    ctx = newCtx(0x1234, BCSM_PIC_O_AuthAttempt);
    // Only the first run asks for the transition. Without the check on entry each rerun would ask
    // again and the dispatch would not end.
    gAct[1] = [](BcsmEvent* e, bool entry) {
        if (!entry)
            BcmBcsm::mProcNext(e, BCSM_PIC_O_AuthAttempt);
    };
    event(&ctx, bcmCallEvtId_Answered);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_FALSE(gSeen[0].entry);
    EXPECT_TRUE(gSeen[1].entry);
    EXPECT_EQ(gSeen[1].prev, BCSM_PIC_O_AuthAttempt);
    EXPECT_EQ(ctx.mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
}

TEST_F(Engine, ForcedPic)
{
    struct Case {
        const char* name;
        B_bcsmPic   at;       // the context's PIC before
        B_bcsmPic   forced;
        B_bcsmDir   dir;
        bool        entry;
        B_bcsmPic   prev;     // what the handler sees; the engine's was O_EvaliFC
    } cases[] = {
        {"current PIC: a new event there", BCSM_PIC_O_AuthAttempt, BCSM_PIC_O_AuthAttempt, BCSM_DIR_originate, false,
         BCSM_PIC_O_EvaliFC},
        {"another PIC: entered", BCSM_PIC_O_AuthAttempt, BCSM_PIC_O_Null, BCSM_DIR_terminate, true,
         BCSM_PIC_O_AuthAttempt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSeen.clear();
        ctx = newCtx(0x77, c.at);
        // Plants a previous PIC that neither case starts from or goes to, so the handler's record
        // shows who set it. Forcing the current PIC leaves O_EvaliFC in place and counts as a
        // plain event; forcing another PIC replaces it with the one left, O_AuthAttempt.
        bcsm.mEvent.mPicPrev = BCSM_PIC_O_EvaliFC;
        ASSERT_EQ(bcsm.mSetEvent(&ctx, bcmCallEvtId_ReleaseCall, nullptr), uTrue);
        bcsm.mProcPic(c.dir, c.forced);
        ASSERT_EQ(gSeen.size(), 1u);
        EXPECT_EQ(gSeen[0].pic, c.forced);
        EXPECT_EQ(gSeen[0].entry, c.entry);
        EXPECT_EQ(gSeen[0].prev, c.prev);
        EXPECT_EQ(ctx.mBcsm.mBcsmPic, c.forced);
        // newCtx() sets originate, so the second case, which forces terminate, proves that the
        // given direction is stored in the context as well as in the event.
        EXPECT_EQ(ctx.mBcsm.mBcsmDir, c.dir);
        EXPECT_EQ(bcsm.mEvent.mDir, c.dir);
    }
}

TEST_F(Engine, PicWithoutHandlerDropsTheEvent)
{
    ULogCapture log("bcm-bcsm", LOG_DEB0, MOD_APP);
    // Straight to a PIC of no handler, and into one by a transition.
    TestCtx at3 = newCtx(0x5, BCSM_PIC_O_AnalyzeNumber);
    event(&at3, bcmCallEvtId_Answered);
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(at3.mBcsm.mBcsmPic, BCSM_PIC_O_AnalyzeNumber);
    EXPECT_TRUE(log.has("Not Exist Pic Function: ctxId(0x5:5),pic(BCSM_PIC_O_AnalyzeNumber)")) << log.text();

    gAct[0] = [](BcsmEvent* e, bool) { BcmBcsm::mProcNext(e, BCSM_PIC_B_PlayAnn); };
    event(&ctx, bcmCallEvtId_Answered);
    EXPECT_EQ(gSeen.size(), 1u);
    // The context has already moved when the missing handler is noticed: it stays in the new PIC
    // although nothing ran there, and the dispatch ends with RES_sigWait.
    EXPECT_EQ(ctx.mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);
    EXPECT_EQ(bcsm.mEvent.mPicResult, RES_sigWait);
    EXPECT_TRUE(log.has("pic(BCSM_PIC_B_PlayAnn)")) << log.text();

    // A table of fewer entries: PICs past it have none, nothing read past it.
    const BcsmPicFunc shortTbl[2] = {handler<BCSM_PIC_O_Null>, handler<BCSM_PIC_O_AuthAttempt>};
    BcmBcsm           small;
    ASSERT_EQ(small.mInit(BCSM_TYPE_opt, shortTbl, 2), uTrue);
    // O_EvaliFC is index 2 and the table holds indexes 0 and 1, so this is the first PIC past its
    // end. The third argument of mInit gives that length.
    TestCtx at2 = newCtx(0x6, BCSM_PIC_O_EvaliFC);
    gSeen.clear();
    ASSERT_EQ(small.mSetEvent(&at2, bcmOptEvtId_rsDomSts, nullptr), uTrue);
    small.mProcPic();
    EXPECT_TRUE(gSeen.empty());
    EXPECT_TRUE(log.has("Not Exist Pic Function: ctxId(0x6:6),pic(BCSM_PIC_O_EvaliFC)")) << log.text();
}

TEST_F(Engine, ResultOtherThanTransitionEndsTheDispatch)
{
    // Sets the result by hand instead of through mProcNext; the engine goes on only for a
    // transition, so no second handler runs.
    gAct[0] = [](BcsmEvent* e, bool) { e->mPicResult = RES_exception; };
    event(&ctx, bcmCallEvtId_Answered);
    EXPECT_EQ(gSeen.size(), 1u);
}

TEST_F(Engine, RefusalsAndBanner)
{
    BcmBcsm fresh;
    // A refused mInit takes nothing over: the type stays BCSM_TYPE_call although BCSM_TYPE_reg was
    // asked for, and the table and context stay null.
    EXPECT_EQ(fresh.mInit(BCSM_TYPE_reg, nullptr), uFalse);
    EXPECT_EQ(fresh.mBcsmType, BCSM_TYPE_call);
    EXPECT_EQ(fresh.mBcsmPicFuncTbl, nullptr);
    EXPECT_EQ(fresh.mEvent.mCTXp, nullptr);
    fresh.mProcPic(); // no context loaded: nothing
    fresh.mProcPic(BCSM_DIR_originate, BCSM_PIC_O_Null);
    EXPECT_EQ(bcsm.mSetEvent(nullptr, 1, nullptr), uFalse);
    EXPECT_EQ(bcmBcsmInitCtx(nullptr, BCSM_DIR_originate, BCSM_PIC_O_Null), uFalse);
    BcmBcsm::mProcNext(nullptr, BCSM_PIC_O_Null);
    EXPECT_EQ(BcmBcsm::mIsBasicTransition(nullptr), uFalse);

    ULogCapture log("bcm-bcsm", LOG_DEB0, MOD_APP);
    gAct[0] = [](BcsmEvent* e, bool) { BcmBcsm::mProcNext(e, BCSM_PIC_O_AuthAttempt); };
    event(&ctx, bcmNrcEvtId_rsTran);
    // The banner is one text of three lines with a bar of 64 signs above and below. The context id
    // is shown in hex and then decimal: 0x1234 is 4660.
    std::string bar(64, '=');
    EXPECT_TRUE(log.has(bar + "\nctxId(0x1234:4660) BCSM_PIC_O_Null BCSM_DIR_originate Event(bcmNrcEvtId_rsTran)\n" +
                        bar))
        << log.text();
    EXPECT_TRUE(log.has("ctxId(0x1234:4660) Transition BCSM_PIC_O_Null -> BCSM_PIC_O_AuthAttempt "
                        "BCSM_DIR_originate Event(bcmNrcEvtId_rsTran)"))
        << log.text();
    // The context now stands in O_AuthAttempt, so forcing O_Null is an entry and the line adds the
    // PIC it came from. The event id has no name and is printed as sixteen hex digits.
    ASSERT_EQ(bcsm.mSetEvent(&ctx, 0x2000000004ull, nullptr), uTrue);
    bcsm.mProcPic(BCSM_DIR_originate, BCSM_PIC_O_Null);
    EXPECT_TRUE(log.has("ctxId(0x1234:4660) BCSM_PIC_O_Null(prev:BCSM_PIC_O_AuthAttempt) BCSM_DIR_originate "
                        "Event(0x0000002000000004)"))
        << log.text();
}

// A dispatch started from a handler on its own engine runs on a copy: the
// outer chain goes on with its own event.
TEST_F(Engine, NestedDispatchKeepsTheOuterEvent)
{
    ULogCapture log("bcm-bcsm", LOG_DEB0, MOD_APP);
    // Static, as is eng below, so that the lambda can reach them without captures.
    static TestCtx other;
    other = newCtx(0x99, BCSM_PIC_O_EvaliFC);
    static BcmBcsm* eng;
    eng = &bcsm;
    // The inner dispatch goes to O_EvaliFC, which has no action, and ends at once. The outer event
    // e must still be intact after it, because mProcNext then asks for the outer chain's next step
    // on it.
    gAct[0] = [](BcsmEvent* e, bool) {
        eng->mSetEvent(&other, bcmCallEvtId_Released, nullptr);
        eng->mProcPic();
        BcmBcsm::mProcNext(e, BCSM_PIC_O_AuthAttempt);
    };
    BcmEvtInfo info{};
    event(&ctx, bcmCallEvtId_Initiated, &info);
    ASSERT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(gSeen[1], (Seen{BCSM_PIC_O_EvaliFC, false, BCSM_PIC_O_Null, bcmCallEvtId_Released, nullptr, &other}));
    EXPECT_EQ(gSeen[2], (Seen{BCSM_PIC_O_AuthAttempt, true, BCSM_PIC_O_Null, bcmCallEvtId_Initiated, &info, &ctx}));
    EXPECT_EQ(ctx.mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
    EXPECT_EQ(other.mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
    EXPECT_EQ(bcsm.mEvent.mEvtId, (xui64)bcmCallEvtId_Initiated);
    EXPECT_EQ(log.count("already dispatching"), 1) << log.text();

    // The engine is back to normal: a later event logs nothing.
    event(&ctx, bcmCallEvtId_Answered);
    // The capture keeps its earlier lines, so a count still at 1 means that this event added none.
    EXPECT_EQ(log.count("already dispatching"), 1) << log.text();
}

TEST(BcmEvtId, NamesAndClasses)
{
    // An id without a name comes back as 0x and sixteen hex digits. That happens to 0x2000000004,
    // though other ids with the same upper bits have names, and to 0x80000019, which has nothing
    // above bit 31.
    struct Case {
        xui64       id;
        const char* name;
    } cases[] = {
        {0x100000000ull, "bcmTrEvtId_TimeOut"},
        {0x100000008ull, "bcmTrEvtId_RecvFailRsp"},
        {0x40000001cull, "bcmSubsEvtId_Max"},
        {0x80000001bull, "bcmCallEvtId_ReleaseCallByOper"},
        {0x1002950e2eull, "bcmNrcEvtId_rsTran"},
        {0x2000000002ull, "bcmTimerEvtId_NrcQuery"},
        {0x2000000004ull, "0x0000002000000004"},
        {0x4002950bcdull, "bcmCxEvtId_rsCxUserLocation"},
        {0x10002950e32ull, "bcmOptEvtId_rsDomSts"},
        {0x20003950e29ull, "bcmPaEvtId_nfOperComplete"},
        {0x50002950fbaull, "bcmAlgEvtId_rsNotify"},
        {0x8003950f5full, "bcmQmEvtId_rqSbiAbortSession"},
        {0x80000019ull, "0x0000000080000019"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(STR_BcmEvtId(c.id), c.name);
    EXPECT_TRUE(bcmEvtIsSip(bcmSubsEvtId_Notified));
    EXPECT_FALSE(bcmEvtIsSip(bcmNrcEvtId_rsTran));
    // The class gives the upper bits and the timer kind the low ones, so a timer's expiry event
    // can be worked out from its kind.
    EXPECT_EQ(bcmEvtId(bcmEvtClass_timer, BCSM_TIMER_CxQeury), 0x2000000001ull);
    EXPECT_STREQ(STR_B_bcsmTimer((B_bcsmTimer)8), "unknown B_bcsmTimer");
    EXPECT_STREQ(STR_B_bcsmTimer(BCSM_TIMER_Unspecfied), "BCSM_TIMER_Unspecfied");
}

// --- Ids on a fixed clock ---------------------------------------------------------------

namespace {
// The time the id functions see; it moves only when a test sets it.
timeval gNow;
void fixedClock(timeval* tv)
{
    *tv = gNow;
}

class Ids : public ::testing::Test {
protected:
    void SetUp() override
    {
        bcmUtilSetClockFn(fixedClock);
        gNow = timeval{0, 0};
    }
    // Takes the fixed clock out again so that it can't reach later tests. The blank main is
    // dropped even after a test that made none.
    void TearDown() override
    {
        bcmUtilSetClockFn(nullptr);
        bcmMainDropBlank();
    }
};
} // namespace

TEST_F(Ids, BitsOfTheContextId)
{
    // From the top: bit 63 clear, type in bits 60-62, instance in 57-59, cluster in 49-56, seconds
    // in 32-48, user id in the low 32. In the first case instance 9 keeps its low three bits, 1,
    // giving 0x02 in the top byte; cluster 3 shifted by 49 gives 0x0006; then come 5 seconds and
    // user 7. The seconds wrap at 131072, so 131073 is stored as 1.
    struct Case {
        B_bcsmType type;
        xui8       clust, inst;
        xi32       uid;
        time_t     sec;
        BcmBcsmId  id;
    } cases[] = {
        {BCSM_TYPE_call, 3, 9, 7, 5, 0x0206000500000007ull},
        {BCSM_TYPE_restored, 0xff, 7, -1, 131071, 0x6fffffffffffffffull},
        {BCSM_TYPE_reg, 1, 0, (xi32)0x80000001, 131072, 0x1002000080000001ull},
        {BCSM_TYPE_tr, 0, 0, 0, 131073, 0x3000000100000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sec);
        gNow.tv_sec = c.sec;
        BcmBcsmId id = bcmUtilMakeBcmBcsmId(c.type, c.clust, c.inst, c.uid);
        EXPECT_EQ(id, c.id) << std::hex << id;
        EXPECT_EQ(id >> 63, 0u);
        EXPECT_EQ(bcmUtilGetBcsmType(id), c.type);
        EXPECT_EQ(bcmUtilGetClustId(id), c.clust);
        EXPECT_EQ(bcmUtilGetInstId(id), c.inst % 8);
        EXPECT_EQ(bcmUtilGetUId(id), c.uid);
        EXPECT_EQ((id >> 32) & 0x1ffff, (xui64)(c.sec % 131072));
    }
    // Only bits 57-59 change.
    BcmBcsmId id = 0x7fffffffffffffffull & ~(0x7ull << 57);
    // 10 is binary 1010 and only the low three bits fit, so the instance becomes 2. The other bits
    // stay as they were.
    EXPECT_EQ(bcmUtilChgInstId(id, 10), id | 0x2ull << 57);
    EXPECT_EQ(bcmUtilChgInstId(0x7fffffffffffffffull, 0), id);
}

TEST_F(Ids, ChargingId)
{
    BcmMain* m = bcmMainMakeBlank();
    m->mSysType = (B_sysType)2;
    m->mMyIpcID.ipcid_i = 0x00010c00;
    gNow = timeval{1700000000, 500};
    CscfICID icid;
    // Where the process's sequence stands: run it to the wrap.
    std::string text;
    // The sequence belongs to the process and may stand anywhere, but 65,536 calls pass through
    // each four-digit value once, so "ffff" must turn up.
    for (int i = 0; i < 65536; i++) {
        ASSERT_EQ(bcmUtilGenerateICID(&icid, 0x1234), uTrue);
        text = icid;
        if (text.substr(36) == "ffff")
            break;
    }
    ASSERT_EQ(text.substr(36), "ffff");
    ASSERT_EQ(bcmUtilGenerateICID(&icid, 0x1234), uTrue);
    // Made of the system type 02, the IPC id 00010c00, the context id in sixteen digits, the
    // microseconds (500 is 1f4) in eight, and the sequence in four. The seconds don't appear. The
    // sequence starts at offset 36: 10 + 1 + 24 + 1.
    EXPECT_STREQ(icid, "0200010c00_0000000000001234000001f4_0000");
    EXPECT_EQ(strlen(icid), 40u);
    for (int i = 0; i < 65535; i++)
        ASSERT_EQ(bcmUtilGenerateICID(&icid, 0x1234), uTrue);
    // The 65,537th id from that one carries "0000" again.
    EXPECT_STREQ(icid + 36, "ffff");
    ASSERT_EQ(bcmUtilGenerateICID(&icid, 0x1234), uTrue);
    EXPECT_STREQ(icid + 36, "0000");
    EXPECT_EQ(bcmUtilGenerateICID(nullptr, 0x1234), uFalse);
}
