// The BCSM engine on its per-event path, logging off: one event through a
// chain of three PICs (two transitions) beside calling the same three
// handlers through the same table by hand (dispatch_vs_by_hand), and the
// guard timer's start and cancel pair. Fails its run on a heap allocation
// in a timed loop or when a dispatch costs more than four times the
// handlers by hand.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include "BASE/Bk/BkTTm.h"
#include "Bcm/BcmBcsm.h"

namespace {

double gDispatch = 0;
double gByHand = 0;
xui64  gSink = 0;

struct Ctx {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
};

void picNull(BcsmEvent* e)
{
    if (!BcmBcsm::mIsBasicTransition(e)) {
        gSink += e->mEvtId;
        BcmBcsm::mProcNext(e, BCSM_PIC_O_AuthAttempt);
    }
}
void picAuth(BcsmEvent* e)
{
    if (BcmBcsm::mIsBasicTransition(e)) {
        gSink++;
        BcmBcsm::mProcNext(e, BCSM_PIC_O_EvaliFC);
    }
}
void picEval(BcsmEvent* e)
{
    if (BcmBcsm::mIsBasicTransition(e))
        gSink++;
}
const BcsmPicFunc kTbl[BCSM_PIC_max] = {picNull, picAuth, picEval};

constexpr long kEvents = 1000000;

void run(benchmark::State& st, bool byHand, double* out)
{
    g_logLev = 0;
    BcmBcsm engine;
    Ctx     ctx{};
    ctx.mBcsm.mCtxId = 0x1234;
    if (engine.mInit(BCSM_TYPE_call, kTbl) != uTrue) {
        st.SkipWithError("set-up failed");
        return;
    }
    BcsmEvent e{};
    auto one = [&](xui64 id) {
        bcmBcsmInitCtx(&ctx, BCSM_DIR_originate, BCSM_PIC_O_Null);
        if (byHand) {
            e.mCTXp = &ctx;
            e.mEvtId = id;
            e.mDir = ctx.mBcsm.mBcsmDir;
            e.mPic = ctx.mBcsm.mBcsmPic;
            e.mPicResult = RES_sigWait;
            kTbl[BCSM_PIC_O_Null](&e);
            kTbl[BCSM_PIC_O_AuthAttempt](&e);
            kTbl[BCSM_PIC_O_EvaliFC](&e);
        } else {
            engine.mSetEvent(&ctx, id, nullptr);
            engine.mProcPic();
        }
    };
    for (int i = 0; i < 1000; i++)
        one(bcmCallEvtId_Initiated);
    if (ctx.mBcsm.mBcsmPic != BCSM_PIC_O_EvaliFC) {
        st.SkipWithError("the chain did not reach its third PIC");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    xui64      id = bcmCallEvtId_Initiated;
    for (auto _ : st)
        one(id++);
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    benchmark::DoNotOptimize(gSink);
    *out = sipBenchPerOp(st, spent, (long)st.iterations());
}

void BM_DispatchThreePics(benchmark::State& st) { run(st, false, &gDispatch); }
BENCHMARK(BM_DispatchThreePics)->Iterations(kEvents);
void BM_ThreeHandlersByHand(benchmark::State& st) { run(st, true, &gByHand); }
BENCHMARK(BM_ThreeHandlersByHand)->Iterations(kEvents);

// A context's guard timer started and cancelled, on the 100 ms wheel of a
// world of its own.
void BM_TimerStartCancel(benchmark::State& st)
{
    BkWorld* w = sipBenchWorld();
    if (w == nullptr || bkTTmInit(w, TTM_100Msec) != bkRtn_SUCCESS) {
        st.SkipWithError("set-up failed");
        delete w;
        return;
    }
    Ctx ctx{};
    ctx.mBcsm.mCtxId = 0x1234;
    auto pair = [&] {
        bool ok = bcmBcsmSetTimer(&ctx, BCSM_TIMER_CxQeury, nullptr) == uTrue;
        return bcmBcsmCancelTimer(&ctx, BCSM_TIMER_CxQeury) == uTrue && ok;
    };
    for (int i = 0; i < 1000; i++)
        pair();
    sipBenchTimed(st, pair);
    delete w;
    g_World = nullptr;
}
BENCHMARK(BM_TimerStartCancel);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gDispatch);
    // A filter may leave a pair out: its ratio is then not shown.
    double ratio = gDispatch > 0 && gByHand > 0 ? gDispatch / gByHand : 0;
    st.counters["dispatch_vs_by_hand"] = ratio;
    if (ratio > 4)
        st.SkipWithError("a dispatch costs more than four times its handlers called by hand");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
