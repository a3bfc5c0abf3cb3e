// Creating a transaction in a reused record, as a node at its planned load
// does: a ring of live transactions (those waiting out timer J) in a table
// built for them, each new one taking the record the oldest has just left.
// No heap allocation, and no page fault once the table is built. For scale,
// BM_WholeRecordClear clears as many records of the same size the way a
// creation used to: the whole record but its encode buffer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <memory>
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

// Transactions alive at once: 256 requests a second for 32 s; their
// records are well beyond the caches.
constexpr xui32 kLive = 8192;

// A stack built for kLive transactions, with that many of them alive. One
// stack per process.
struct Ring {
    SipEntity*           ent = nullptr;
    std::vector<SipTrs*> live;
    size_t               head = 0;
};

Ring* ring()
{
    static Ring r;
    static bool tried = false;
    if (tried)
        return r.ent != nullptr ? &r : nullptr;
    tried = true;
    SipEntity* ent = sipBenchRelayEntity(onRecv, onEvent, onRelay, kLive);
    if (ent == nullptr)
        return nullptr;
    SipTpInfo info = sipBenchFromPcscf();
    r.live.assign(kLive, nullptr);
    for (SipTrs*& t : r.live)
        if (ent->mTrsEntity->mCreateTrs(info, &t, uFalse, nullptr) != sipRtn_OK)
            return nullptr;
    r.ent = ent;
    return &r;
}

void BM_TrsCreateInReusedRecord(benchmark::State& st)
{
    Ring* r = ring();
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
BENCHMARK(BM_TrsCreateInReusedRecord);

void BM_WholeRecordClear(benchmark::State& st)
{
    // Zero-filled, so written once before the loop as the table's are.
    static std::unique_ptr<xc8[]> recs(new xc8[(size_t)kLive * sizeof(SipTrs)]());
    size_t                        head = 0;
    long                          c0 = sipBenchCpuNs();
    for (auto _ : st) {
        xc8* p = recs.get() + head * sizeof(SipTrs);
        memset(p, 0, offsetof(SipTrs, mEncBuffer));
        memset(p + offsetof(SipTrs, mEncMsgLen), 0, sizeof(SipTrs) - offsetof(SipTrs, mEncMsgLen));
        benchmark::DoNotOptimize(p);
        head = head + 1 == kLive ? 0 : head + 1;
    }
    sipBenchPerOp(st, sipBenchCpuNs() - c0, (long)st.iterations());
}
BENCHMARK(BM_WholeRecordClear);

} // namespace
