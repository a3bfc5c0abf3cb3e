// The Max-Forwards check and decrement every incoming request goes through,
// on copies of the benchmark INVITE (bench/data/invite-sdp.sip), beside one
// direct read of the header and one change of its value on the same
// messages. Each message takes a few dozen passes, as a request met again
// in a dialog would, then the set is made anew outside the timed part. No
// heap allocation in the timed passes; the check within 2x of the direct
// pair, both from one run.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <vector>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmUtil.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipMsg.h"

namespace {

constexpr int kMsgs = 256;
constexpr int kPasses = 60;   // below the INVITE's 70: every pass decrements
constexpr int kRounds = 60;

double gDirect = 0, gCheck = 0;

SipMsgId invite()
{
    static std::vector<xc8> text = sipBenchText("invite-sdp.sip");
    static SipMsgId         id = sipBenchDecoded(text.data(), text.size());
    return id;
}

xc8 gMaxForwards[] = "Max-Forwards";

bool direct(SipMsgId id)
{
    static xc8     v69[] = "69";
    SipMsgHdrValue v;
    return sipMsgGetHdrValue(id, gMaxForwards, &v, 0) == sipRtn_OK && v.mLength != 0 &&
           sipMsgChgHdrValue(id, gMaxForwards, SipMsgHdrValue{v69, 2}, 0) == sipRtn_OK;
}

bool check(SipMsgId id)
{
    Boolean isZero = uTrue;
    return bcmUtilChkNDecMaxForwards(id, &isZero) == uTrue && isZero == uFalse;
}

// kRounds sets of kMsgs fresh copies, kPasses calls on each; only the calls
// are timed and counted.
template <class Op>
double rounds(benchmark::State& st, Op op)
{
    std::vector<SipMsgId> set(kMsgs, 0);
    AllocCount            ac(st);
    long                  spent = 0, ok = 0, calls = 0;
    for (auto _ : st) {
        for (SipMsgId& id : set) {
            if (id != 0)
                sipMsgDelete(id);
            if (sipMsgCopy(invite(), &id) != sipRtn_OK) {
                st.SkipWithError("no copy of the INVITE");
                return 0;
            }
        }
        long a0 = ac.now();
        long c0 = sipBenchCpuNs();
        for (int p = 0; p < kPasses; ++p)
            for (SipMsgId id : set)
                ok += op(id) ? 1 : 0;
        spent += sipBenchCpuNs() - c0;
        ac.total += ac.now() - a0;
        calls += (long)kPasses * kMsgs;
    }
    for (SipMsgId id : set)
        sipMsgDelete(id);
    if (ok != calls)
        st.SkipWithError("a call failed");
    return sipBenchPerOp(st, spent, calls);
}

void BM_DirectReadAndChange(benchmark::State& st)
{
    gDirect = rounds(st, direct);
}
BENCHMARK(BM_DirectReadAndChange)->Iterations(kRounds);

void BM_ChkNDecMaxForwards(benchmark::State& st)
{
    gCheck = rounds(st, check);
}
BENCHMARK(BM_ChkNDecMaxForwards)->Iterations(kRounds);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gDirect);
    double ratio = gDirect > 0 ? gCheck / gDirect : 99;
    st.counters["check_vs_direct"] = ratio;
    if (ratio > 2)
        st.SkipWithError("the check costs more than twice the direct read and change");
}
BENCHMARK(BM_Checks)->Iterations(1);

}  // namespace
