// Typed counts of headers a request lacks (Route, Record-Route and the four
// authentication headers) against counts of headers it carries (Via, To,
// From, CSeq, Call-ID, Contact), six of each per message, over a ring of
// kRing copies of the benchmark INVITE (bench/data/icscf-invite.sip): far
// more than the caches hold, as the node's message store is. No heap
// allocation in the timed loop; an absent header answered in at most 0.6x
// the time of a present one, both from one run (the message's slot table
// was read for both before). A message keeps, beside its id, a bitmap of
// the registry indexes below SIP_MSG_USED_BITS whose slot is in use, so
// that such a read never touches its slot table.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipMsgApi.h"

namespace {

constexpr int kRing = 4096;
constexpr int kRounds = 40;

const SipMsgPDU kAbsent[] = {sipMsgPDU_Route,         sipMsgPDU_RecRoute,      sipMsgPDU_WwwAuthenticate,
                             sipMsgPDU_ProxyAuthenticate, sipMsgPDU_Authorization, sipMsgPDU_ProxyAuthorization};
const SipMsgPDU kPresent[] = {sipMsgPDU_Via,    sipMsgPDU_To,     sipMsgPDU_From,
                              sipMsgPDU_CSeq,   sipMsgPDU_CallId, sipMsgPDU_Contact};

double gAbsent = 0, gPresent = 0;

std::vector<SipMsgId>& ring()
{
    static std::vector<xc8>      text = sipBenchText("icscf-invite.sip");
    static std::vector<SipMsgId> ids;
    if (ids.empty()) {
        SipMsgId first = sipBenchDecoded(text.data(), text.size());
        if (first == 0 || sipMsgGrow(kRing) != sipRtn_OK)
            return ids;
        ids.push_back(first);
        for (int i = 1; i < kRing; ++i) {
            SipMsgId id = 0;
            if (sipMsgCopy(first, &id) != sipRtn_OK) {
                ids.clear();
                return ids;
            }
            ids.push_back(id);
        }
    }
    return ids;
}

template <size_t N>
double counts(benchmark::State& st, const SipMsgPDU (&pdus)[N], xui32 expect)
{
    std::vector<SipMsgId>& ids = ring();
    if (ids.size() != (size_t)kRing) {
        st.SkipWithError("no ring of messages");
        return 0;
    }
    AllocCount ac(st);
    long       spent = 0, bad = 0, reads = 0;
    for (auto _ : st) {
        long a0 = ac.now();
        long c0 = sipBenchCpuNs();
        for (SipMsgId id : ids)
            for (SipMsgPDU p : pdus) {
                xui32 c = 0;
                bad += sipMsgGetValueCount(id, p, &c) != sipRtn_OK || (c != 0) != (expect != 0);
            }
        spent += sipBenchCpuNs() - c0;
        ac.total += ac.now() - a0;
        reads += (long)ids.size() * (long)N;
    }
    if (bad != 0)
        st.SkipWithError("a count was wrong");
    return sipBenchPerOp(st, spent, reads);
}

void BM_AbsentCounts(benchmark::State& st)
{
    gAbsent = counts(st, kAbsent, 0);
}
BENCHMARK(BM_AbsentCounts)->Iterations(kRounds);

void BM_PresentCounts(benchmark::State& st)
{
    gPresent = counts(st, kPresent, 1);
}
BENCHMARK(BM_PresentCounts)->Iterations(kRounds);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(st.iterations());
    double ratio = gPresent > 0 ? gAbsent / gPresent : 99;
    st.counters["absent_vs_present"] = ratio;
    if (ratio > 0.6)
        st.SkipWithError("a header the message lacks costs more than 0.6x one it carries");
}
BENCHMARK(BM_Checks)->Iterations(1);

}  // namespace
