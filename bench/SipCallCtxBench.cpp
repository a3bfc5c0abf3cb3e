// Call contexts on the per-call path, on 10,000 slots: taking, initialising
// and removing a context at 10 % and at 95 % occupancy. Fails its run on a
// heap allocation in a timed loop or when the round at 95 % costs more than
// ten times the round at 10 %.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <sys/shm.h>

#include <vector>

#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

namespace {

constexpr key_t kKey = 0x5CA1B001;
constexpr xui8  kClust = 1;
constexpr xui32 kCalls = 10000;

double gRound10 = 0;
double gRound95 = 0;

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

void BM_TakeChecks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gRound10);
    double ratio = gRound10 > 0 ? gRound95 / gRound10 : 99;
    st.counters["take95_vs_take10"] = ratio;
    // The segment goes with the run: nothing left behind.
    pool().mgr.mTerm();
    g_sipCallCtxEnv.mCtxMgr = nullptr;
    if (ratio > 10)
        st.SkipWithError("a call round at 95 % occupancy costs more than ten times one at 10 %");
}
BENCHMARK(BM_TakeChecks)->Iterations(1);

} // namespace
