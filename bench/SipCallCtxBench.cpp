// Call contexts on the per-call path, on 10,000 slots: taking, initialising
// and removing a context at 10 % and at 95 % occupancy (the replication
// client a 16-byte ring append), and one event of a Confirmed call through
// the state machine with a handler that does nothing (one replication
// record), beside calling that handler and the replication client by hand
// (dispatch_vs_by_hand), both on the real client connected to a drained
// loopback listener. Fails its run on a heap allocation in a timed loop or
// when the round at 95 % costs more than ten times the round at 10 %.
#include "BenchUtil.h"
#include "GssBenchClient.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include <vector>

#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

namespace {

constexpr key_t kKey = 0x5CA1B001;
constexpr key_t kCfgKey = 0x5CA1B002;
constexpr xui8  kClust = 1;
constexpr xui32 kCalls = 10000;

double gRound10 = 0;
double gRound95 = 0;
double gDispatch = 0;
double gByHand = 0;

// The take rounds' replication client: 16-byte records into a ring.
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

GssBenchClient& client()
{
    static GssBenchClient g(kCfgKey);
    return g;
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

// The constant originating table with every handler a no-op: the index of a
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

GenShmChgInfo gSeen;
Boolean       seeSync(void*, void* info)
{
    gSeen = *static_cast<const GenShmChgInfo*>(info);
    return uTrue;
}

// Dispatches per batch, the client's queue written out between batches
// (outside the timing) as GssBench does.
constexpr int kBatch = 1000;
// Calls served in turn: the client drops a record equal to the last one, so
// one call alone would mostly measure that test.
constexpr xui32 kRound = 16;

// An INFO of a Confirmed call: the row's default entry, one record through
// the real replication client on both sides.
void dispatch(benchmark::State& st, bool byHand, double* out)
{
    CallPool&       p = pool();
    GssBenchClient& g = client();
    if (!p.ok || !g.ok || !p.fill(kCalls / 2)) {
        st.SkipWithError("set-up failed");
        return;
    }
    static const NoopTbl       tbl;
    static const SipCallBsmIdx idx(tbl.t, tbl.t);
    SipCallBsmEvt              e;
    memset(&e, 0, sizeof(e));
    e.evtId = sipEvt_INFO;
    // Each call's record, as the engine reports it.
    SipCallCtx*   calls[kRound];
    GenShmChgInfo recs[kRound];
    p.mgr.mShmUId->mChgNtfyUser(kClust, seeSync, p.mgr.mGssEntity, nullptr);
    for (xui32 k = 0; k < kRound; k++) {
        calls[k] = p.held[p.held.size() - 1 - k];
        calls[k]->callType = sipCallType_Orig;
        calls[k]->callState = sipCallState_Confirmed;
        memset(&gSeen, 0, sizeof(gSeen));
        sipCallBsmRun(&e, calls[k], idx);
        recs[k] = gSeen;
    }
    p.mgr.mShmUId->mChgNtfyUser(kClust, gssAppSync, g.gss, nullptr);
    SipCallBsmEvtHandler hdlr = tbl.t[sipCallState_Confirmed][0].hdlr;
    benchmark::DoNotOptimize(hdlr);
    auto batch = [&] {
        for (int i = 0; i < kBatch; i++) {
            xui32 k = (xui32)i & (kRound - 1);
            if (byHand) {
                hdlr(&e, calls[k]);
                gssAppSync(g.gss, &recs[k]);
            } else {
                sipCallBsmRun(&e, calls[k], idx);
            }
        }
    };
    for (int w = 0; w < 3; w++) {
        batch();
        g.commit();
    }
    AllocCount ac(st);
    long       spent = 0;
    for (auto _ : st) {
        xui32 queued = g.gss->mSyncJobCnt;
        long  a0 = ac.now();
        long  c0 = sipBenchCpuNs();
        batch();
        spent += sipBenchCpuNs() - c0;
        ac.total += ac.now() - a0;
        if (g.gss->mSyncJobCnt - queued != (xui32)kBatch) {
            st.SkipWithError("not one replication record per event");
            break;
        }
        st.PauseTiming();
        g.commit();
        st.ResumeTiming();
    }
    p.mgr.mShmUId->mChgNtfyUser(kClust, ringSync, p.mgr.mGssEntity, nullptr);
    *out = sipBenchPerOp(st, spent, (long)st.iterations() * kBatch);
}

void BM_DispatchConfirmed(benchmark::State& st) { dispatch(st, false, &gDispatch); }
BENCHMARK(BM_DispatchConfirmed);
void BM_HandlerAndSyncByHand(benchmark::State& st) { dispatch(st, true, &gByHand); }
BENCHMARK(BM_HandlerAndSyncByHand);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gRound10);
    // A filter may leave a pair out: its ratio is then not shown.
    double ratio = gRound10 > 0 && gRound95 > 0 ? gRound95 / gRound10 : 0;
    double bsm = gByHand > 0 && gDispatch > 0 ? gDispatch / gByHand : 0;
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
