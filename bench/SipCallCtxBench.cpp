// Call contexts on the per-call path, on 10,000 slots: taking, initialising
// and removing a context at 10 % and at 95 % occupancy (the replication
// client a 16-byte ring append), and one event of a Confirmed call through
// the state machine with a handler that does nothing (one replication
// record), beside calling that handler and the replication client by hand,
// both on the real client connected to a drained loopback listener
// (GssBenchClient.h, over a configuration store on the benchmark's own
// key); the two also run in turns of 1000 events for dispatch_vs_by_hand.
// Fails its run on a heap allocation in a timed loop, when the round at
// 95 % costs more than ten times the round at 10 % or when the dispatch
// costs more than twice the calls by hand.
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
// the real replication client on both sides. Made once; the pool's change
// function is the client while it lives.
struct DispatchBed {
    CallPool&            p;
    GssBenchClient&      g;
    NoopTbl              tbl;
    SipCallBsmIdx        idx;
    SipCallBsmEvt        e;
    SipCallCtx*          calls[kRound];
    GenShmChgInfo        recs[kRound]; // each call's record, as the engine reports it
    SipCallBsmEvtHandler hdlr = nullptr;
    bool                 ok = false;

    DispatchBed() : p(pool()), g(client()), idx(tbl.t, tbl.t)
    {
        if (!p.ok || !g.ok || !p.fill(kCalls / 2))
            return;
        memset(&e, 0, sizeof(e));
        e.evtId = sipEvt_INFO;
        p.mgr.mShmUId->mChgNtfyUser(kClust, seeSync, p.mgr.mGssEntity, nullptr);
        for (xui32 k = 0; k < kRound; k++) {
            calls[k] = p.held[p.held.size() - 1 - k];
            calls[k]->callType = sipCallType_Orig;
            calls[k]->callState = sipCallState_Confirmed;
            memset(&gSeen, 0, sizeof(gSeen));
            sipCallBsmRun(&e, calls[k], idx);
            recs[k] = gSeen;
        }
        hdlr = tbl.t[sipCallState_Confirmed][0].hdlr;
        useClient(true);
        for (int w = 0; w < 3; w++) {
            batch(false);
            batch(true);
            g.commit();
        }
        useClient(false);
        ok = true;
    }
    // The pool reports to the client, or back to the take rounds' ring.
    void useClient(bool on)
    {
        if (on)
            p.mgr.mShmUId->mChgNtfyUser(kClust, gssAppSync, g.gss, nullptr);
        else
            p.mgr.mShmUId->mChgNtfyUser(kClust, ringSync, p.mgr.mGssEntity, nullptr);
    }
    void batch(bool byHand)
    {
        for (int i = 0; i < kBatch; i++) {
            xui32 k = (xui32)i & (kRound - 1);
            if (byHand) {
                hdlr(&e, calls[k]);
                gssAppSync(g.gss, &recs[k]);
            } else {
                sipCallBsmRun(&e, calls[k], idx);
            }
        }
    }
    // One batch's CPU time, -1 when it did not queue one record per event;
    // the caller writes the queue out.
    long timed(bool byHand, AllocCount& ac)
    {
        xui32 queued = g.gss->mSyncJobCnt;
        long  a0 = ac.now();
        long  c0 = sipBenchCpuNs();
        batch(byHand);
        long spent = sipBenchCpuNs() - c0;
        ac.total += ac.now() - a0;
        return g.gss->mSyncJobCnt - queued == (xui32)kBatch ? spent : -1;
    }
    // The bed, reporting to the client; null, the benchmark skipped, when it
    // could not be made.
    static DispatchBed* sOpen(benchmark::State& st)
    {
        static DispatchBed* b = new DispatchBed;
        if (!b->ok) {
            st.SkipWithError("set-up failed");
            return nullptr;
        }
        b->useClient(true);
        return b;
    }
};

void dispatch(benchmark::State& st, bool byHand)
{
    DispatchBed* b = DispatchBed::sOpen(st);
    if (b == nullptr)
        return;
    AllocCount ac(st);
    long       spent = 0;
    for (auto _ : st) {
        long ns = b->timed(byHand, ac);
        if (ns < 0) {
            st.SkipWithError("not one replication record per event");
            break;
        }
        spent += ns;
        st.PauseTiming();
        b->g.commit();
        st.ResumeTiming();
    }
    b->useClient(false);
    sipBenchPerOp(st, spent, (long)st.iterations() * kBatch);
}

void BM_DispatchConfirmed(benchmark::State& st) { dispatch(st, false); }
BENCHMARK(BM_DispatchConfirmed);
void BM_HandlerAndSyncByHand(benchmark::State& st) { dispatch(st, true); }
BENCHMARK(BM_HandlerAndSyncByHand);

// The two sides in turns of one batch, so both see the same load of a
// shared machine; the check reads this ratio.
double gInTurns = 0;
void   BM_DispatchAndByHandInTurns(benchmark::State& st)
{
    DispatchBed* b = DispatchBed::sOpen(st);
    if (b == nullptr)
        return;
    AllocCount ac(st);
    long       bsm = 0, hand = 0;
    for (auto _ : st) {
        long d = b->timed(false, ac);
        b->g.commit();
        long h = b->timed(true, ac);
        b->g.commit();
        if (d < 0 || h < 0) {
            st.SkipWithError("not one replication record per event");
            break;
        }
        bsm += d;
        hand += h;
    }
    b->useClient(false);
    gInTurns = hand > 0 ? (double)bsm / (double)hand : 0;
}
BENCHMARK(BM_DispatchAndByHandInTurns)->Iterations(2000);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gRound10);
    // A filter may leave a pair out: its ratio is then not shown.
    double ratio = gRound10 > 0 && gRound95 > 0 ? gRound95 / gRound10 : 0;
    st.counters["take95_vs_take10"] = ratio;
    st.counters["dispatch_vs_by_hand"] = gInTurns;
    // The segment goes with the run: nothing left behind.
    pool().mgr.mTerm();
    g_sipCallCtxEnv.mCtxMgr = nullptr;
    if (ratio > 10)
        st.SkipWithError("a call round at 95 % occupancy costs more than ten times one at 10 %");
    else if (gInTurns > 2)
        st.SkipWithError("a dispatch costs more than twice its handler and the replication call by hand");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
