// Creating a transaction in a reused record, as a node at its planned load
// does: a ring of live transactions (those waiting out timer J) in a table
// built for them, each new one taking the record the oldest has just left.
// No heap allocation, and no page fault once the table is built. For scale,
// BM_WholeRecordClear clears the same records as a creation used to: the
// whole record but its encode buffer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <vector>

#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {

void onRecv(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void onEvent(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}
void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) {}

long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// A stack built for live transactions, with that many of them alive.
struct Ring {
    SipEntity*           ent = nullptr;
    std::vector<SipTrs*> live;
    size_t               head = 0;
};

Ring* ringOf(xui32 live)
{
    static std::map<xui32, Ring> rings;
    Ring& r = rings[live];
    if (r.ent != nullptr)
        return &r;
    r.ent = sipBenchRelayEntity(onRecv, onEvent, onRelay, live);
    if (r.ent == nullptr)
        return nullptr;
    SipTpInfo info = sipBenchFromPcscf();
    r.live.assign(live, nullptr);
    for (SipTrs*& t : r.live)
        if (r.ent->mTrsEntity->mCreateTrs(info, &t, uFalse, nullptr) != sipRtn_OK)
            return nullptr;
    return &r;
}

void BM_TrsCreateInReusedRecord(benchmark::State& st)
{
    Ring* r = ringOf((xui32)st.range(0));
    if (r == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipTrsEntity* te = r->ent->mTrsEntity;
    SipTpInfo     info = sipBenchFromPcscf();
    xui32         maxBefore = te->mTrsUID->mMaxBucketNum;
    AllocCount    ac(st);
    long          a0 = ac.now();
    long          f0 = minorFaults();
    long          c0 = sipBenchCpuNs();
    for (auto _ : st) {
        SipTrs*& slot = r->live[r->head];
        if (te->mDeleteTrs(slot, uTrue) != sipRtn_OK || te->mCreateTrs(info, &slot, uFalse, nullptr) != sipRtn_OK)
            st.SkipWithError("create or delete failed");
        r->head = r->head + 1 == r->live.size() ? 0 : r->head + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    long faults = minorFaults() - f0;
    ac.total += ac.now() - a0;
    long iters = (long)st.iterations();
    sipBenchPerOp(st, spent, iters);
    st.counters["faults_per_op"] = iters ? (double)faults / (double)iters : 0;
    if (te->mTrsUID->mMaxBucketNum != maxBefore)
        st.SkipWithError("the table grew");
}
BENCHMARK(BM_TrsCreateInReusedRecord)->ArgName("live")->Arg(1024)->Arg(8192);

void BM_WholeRecordClear(benchmark::State& st)
{
    Ring* r = ringOf((xui32)st.range(0));
    if (r == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    size_t head = 0;
    long   c0 = sipBenchCpuNs();
    for (auto _ : st) {
        xc8* p = reinterpret_cast<xc8*>(r->live[head]);
        memset(p, 0, offsetof(SipTrs, mEncBuffer));
        memset(p + offsetof(SipTrs, mEncMsgLen), 0, sizeof(SipTrs) - offsetof(SipTrs, mEncMsgLen));
        benchmark::DoNotOptimize(p);
        head = head + 1 == r->live.size() ? 0 : head + 1;
    }
    sipBenchPerOp(st, sipBenchCpuNs() - c0, (long)st.iterations());
}
BENCHMARK(BM_WholeRecordClear)->ArgName("live")->Arg(1024)->Arg(8192);

} // namespace
