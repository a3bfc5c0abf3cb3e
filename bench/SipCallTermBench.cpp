// A call this side receives, whole, in relay mode, through the call manager
// with a scripted user: INVITE in, the manager's 100, the user's 180 and
// 200 out, ACK in, BYE in, the user's 200 out, the call removed. Beside it
// in the same run the call placed from here of bench/SipCallFlowBench
// (INVITE out, 100, 180 and 200 in, ACK out, BYE out, its 200 in). Each call
// has a Call-ID and tags of its own; transactions the timers would end
// later are ended by force after each call. Fails its run on a heap
// allocation in a timed loop or when the received call costs more than 1.3
// times the placed one, the two run in turns of 1000 calls. Both benchmarks
// share bench/SipCallBenchUtil.h (entity, peer texts, scripted user, loop).
#include "BenchUtil.h"
#include "SipCallBenchUtil.h"

namespace {

using namespace callbench;

constexpr key_t kDlgKey = 0x5D16B007;
constexpr key_t kCallKey = 0x5D16B008;

double gOrigNs = 0;
double gTermNs = 0;

// The user answers inside the INVITE's push; the BYE's 200 inside the BYE's.
bool termCall()
{
    ++gN;
    bool ok = peerReq("INVITE", 1) && peerReq("ACK", 1) && peerReq("BYE", 2);
    endTransactions();
    return ok;
}

void runFlow(benchmark::State& st, bool (*call)(), double* out)
{
    if ((gEnt = entity(kDlgKey, kCallKey, callMgrInit)) == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    runCalls(st, call, out);
}

void BM_CallPlacedHere(benchmark::State& st) { runFlow(st, origCall, &gOrigNs); }
BENCHMARK(BM_CallPlacedHere)->Iterations(kCalls);

void BM_CallReceived(benchmark::State& st) { runFlow(st, termCall, &gTermNs); }
BENCHMARK(BM_CallReceived)->Iterations(kCalls);

// The two flows in turns of 1000 calls, so both see the same load of a
// shared machine; the check reads this ratio.
void BM_Checks(benchmark::State& st)
{
    long orig = 0, term = 0, bad = 0, c0 = 0;
    {
        AllocCount ac(st);
        long       a0 = ac.now();
        for (auto _ : st) {
            for (int i = 0; i < 1000; i++) {
                c0 = sipBenchCpuNs();
                bad += origCall() ? 0 : 1;
                orig += sipBenchCpuNs() - c0;
                c0 = sipBenchCpuNs();
                bad += termCall() ? 0 : 1;
                term += sipBenchCpuNs() - c0;
            }
        }
        ac.total += ac.now() - a0;
    }
    double ratio = orig > 0 ? (double)term / (double)orig : 99;
    st.counters["received_vs_placed"] = ratio;
    st.counters["placed_ns_per_call"] = gOrigNs;
    st.counters["received_ns_per_call"] = gTermNs;
    if (bad != 0 || gFail != 0)
        st.SkipWithError("a call did not run to its end");
    else if (ratio > 1.3)
        st.SkipWithError("a received call costs more than 1.3 times a call placed from here");
}
BENCHMARK(BM_Checks)->Iterations(20);

} // namespace
