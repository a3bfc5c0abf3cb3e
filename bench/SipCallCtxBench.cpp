// Call contexts on the per-call path, on 10,000 slots: taking, initialising
// and removing a context at 10 % and at 95 % occupancy, and one event of a
// Confirmed call through the state machine with a handler that does nothing
// (one replication record), beside calling that handler and the replication
// function by hand (dispatch_vs_by_hand). The replication client is a 16-byte
// append to a ring in both, cheaper than the client's own queue, so the ratio
// is an upper bound. Fails its run on a heap allocation in a timed loop or
// when the round at 95 % costs more than ten times the round at 10 %.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include <vector>

#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

namespace {

constexpr key_t kKey = 0x5CA1B001;
constexpr xui8  kClust = 1;
constexpr xui32 kCalls = 10000;

double gRound10 = 0;
double gRound95 = 0;
double gDispatch = 0;
double gByHand = 0;

// The replication client's queue: 16-byte records into a ring.
struct Ring {
    GenShmChgInfo rec[4096];
    xui32         cnt = 0;
};
Ring gRing;

Boolean ringSync(void*, void* info)
{
    gRing.rec[gRing.cnt++ & 4095] = *static_cast<const GenShmChgInfo*>(info);
    return uTrue;
}
Boolean addTblNone(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }

struct CallPool {
    SipCallCtxMgr            mgr;
    std::vector<SipCallCtx*> held;
    bool                     ok = false;

    CallPool()
    {
        g_logLev = 0;
        int old = shmget(kKey, 0, 0);
        if (old >= 0)
            shmctl(old, IPC_RMID, nullptr);
        SipCapaInfo c{};
        c.mMaxCallNum = kCalls;
        c.mCallShmKey = kKey;
        c.mCallTableId[0] = -1;
        c.mClustNum = 1;
        c.mClustIDs[0] = kClust;
        c.mGssHandler = reinterpret_cast<void*>(0x1000);
        SipCallCtxMgr::sSync = ringSync;
        SipCallCtxMgr::sAddTbl = addTblNone;
        ok = mgr.mInit(&c) && mgr.mOpen(uTrue);
        g_sipCallCtxEnv.mCtxMgr = &mgr;
        held.reserve(kCalls);
        // Warm-up: the dialog layer makes its objects on first use.
        ok = ok && fill(1) && fill(0);
    }

    // Holds exactly n calls.
    bool fill(xui32 n)
    {
        while (held.size() > n) {
            sipCallRemoveCtx(held.back(), uTrue);
            held.pop_back();
        }
        while (held.size() < n) {
            SipCallCtx* c = nullptr;
            if (!sipCallGetCtx(kClust, 0, &c) ||
                !sipCallInitCtx(c, sipCallType_Term, 0x100 + held.size(), sipCallState_Null, "tt", "ft"))
                return false;
            held.push_back(c);
        }
        return true;
    }
};

CallPool& pool()
{
    static CallPool* p = new CallPool;
    return *p;
}

void takeInitRemove(benchmark::State& st, xui32 percent, double* out)
{
    CallPool& p = pool();
    if (!p.ok || !p.fill(kCalls * percent / 100)) {
        st.SkipWithError("set-up failed");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        SipCallCtx* c = nullptr;
        if (!sipCallGetCtx(kClust, 0, &c) ||
            !sipCallInitCtx(c, sipCallType_Term, 0x77, sipCallState_Null, "to-tag", "from-tag")) {
            st.SkipWithError("take failed");
            break;
        }
        sipCallRemoveCtx(c, uTrue);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    *out = sipBenchPerOp(st, spent, (long)st.iterations());
}

void BM_TakeInitRemove10(benchmark::State& st) { takeInitRemove(st, 10, &gRound10); }
BENCHMARK(BM_TakeInitRemove10);
void BM_TakeInitRemove95(benchmark::State& st) { takeInitRemove(st, 95, &gRound95); }
BENCHMARK(BM_TakeInitRemove95);

void noop(SipCallBsmEvt* evt, SipCallCtx*) { benchmark::DoNotOptimize(evt); }

// The constant originating table with every handler a no-op: the walk of a
// real row.
struct NoopTbl {
    SipCallBsmTbl t;
    NoopTbl()
    {
        memcpy(&t, &g_OrigCallBsmStateTbl, sizeof(t));
        for (auto& row : t)
            for (CallStateTblType& e : row)
                if (e.evtId != 0)
                    e.hdlr = noop;
    }
};

// An INFO of a Confirmed call: the row's default entry, one record.
void dispatch(benchmark::State& st, bool byHand, double* out)
{
    CallPool& p = pool();
    if (!p.ok || !p.fill(kCalls / 2)) {
        st.SkipWithError("set-up failed");
        return;
    }
    static const NoopTbl tbl;
    SipCallCtx*          c = p.held.back();
    c->callType = sipCallType_Orig;
    c->callState = sipCallState_Confirmed;
    SipCallBsmEvt e;
    memset(&e, 0, sizeof(e));
    e.evtId = sipEvt_INFO;
    GenShmChgInfo rec{(xui32)p.mgr.mTableId, kClust, genShmOp_Update, (xui32)sipCallIdUid(c->callId)};
    SipCallBsmEvtHandler hdlr = tbl.t[sipCallState_Confirmed][0].hdlr;
    benchmark::DoNotOptimize(hdlr);
    xui32         before = gRing.cnt;
    AllocCount    ac(st);
    long          a0 = ac.now();
    long          c0 = sipBenchCpuNs();
    for (auto _ : st) {
        if (byHand) {
            hdlr(&e, c);
            SipCallCtxMgr::sSync(p.mgr.mGssEntity, &rec);
        } else {
            sipCallBsmRun(&e, c, tbl.t, tbl.t);
        }
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    if (gRing.cnt - before != (xui32)st.iterations())
        st.SkipWithError("not one replication record per event");
    *out = sipBenchPerOp(st, spent, (long)st.iterations());
}

void BM_DispatchConfirmed(benchmark::State& st) { dispatch(st, false, &gDispatch); }
BENCHMARK(BM_DispatchConfirmed);
void BM_HandlerAndSyncByHand(benchmark::State& st) { dispatch(st, true, &gByHand); }
BENCHMARK(BM_HandlerAndSyncByHand);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gRound10);
    double ratio = gRound10 > 0 ? gRound95 / gRound10 : 99;
    double bsm = gByHand > 0 ? gDispatch / gByHand : 99;
    st.counters["take95_vs_take10"] = ratio;
    st.counters["dispatch_vs_by_hand"] = bsm;
    // The segment goes with the run: nothing left behind.
    pool().mgr.mTerm();
    g_sipCallCtxEnv.mCtxMgr = nullptr;
    if (ratio > 10)
        st.SkipWithError("a call round at 95 % occupancy costs more than ten times one at 10 %");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
