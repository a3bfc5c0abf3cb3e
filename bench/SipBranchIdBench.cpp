// The ids the stack makes per request: BM_BranchId the id that ends a
// branch of a request sent (64 random bits, the counter, and the keyed hash
// of the branch's text and its Via's sent-by), BM_TagId the id of a tag (the
// same without the hash), beside BM_ClockAndCounter, an id of the clock and
// a counter alone, which ids once were. BM_IsOwnBranch checks a branch's
// hash, as a stray final answer's top Via is checked. The random bytes come
// from the operating system in batches: source_reads_per_1k counts its
// reads per thousand ids (the first fill of the pool aside), which must
// stay below one per hundred ids. A heap allocation in a timed loop, or a
// read per id, fails the run.
#include <benchmark/benchmark.h>
#include <sys/random.h>
#include <sys/time.h>

#include <cstring>

#include "BenchUtil.h"
#include "BASE/Util/URandom.h"
#include "FS/SIP/SipCom/SipTrs.h"

namespace {

long gReads = 0;

ssize_t countedGetrandom(void* buf, size_t n, unsigned int flags)
{
    gReads++;
    return getrandom(buf, n, flags);
}

const xuc8 kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const xc8  kPrefix[] = "z9hG4bKv01i00";

// The Via a branch goes in: its sent-by is hashed with it.
SipViaValue ownVia()
{
    SipViaValue via;
    memset(&via, 0, sizeof(via));
    via.mSentProtocol = sipProtocol_udp;
    via.mSentBy.mHost.mType = sipHostType_IPv4;
    strcpy(via.mSentBy.mHost.mValue, "10.0.0.1");
    via.mSentBy.mPort = 5070;
    via.bit_mask = SipViaValue_branch_present;
    return via;
}

// Reads of the source per thousand ids, and the run failed past ten.
struct SourceReads {
    benchmark::State& st;
    explicit SourceReads(benchmark::State& s) : st(s)
    {
        uRandSetSource(countedGetrandom, nullptr);
        gReads = 0;
    }
    ~SourceReads()
    {
        // The pool starts empty: its first read is the start's, not an id's.
        const long reads = gReads > 0 ? gReads - 1 : 0;
        double     perK = st.iterations() != 0 ? 1000.0 * (double)reads / (double)st.iterations() : 0;
        st.counters["source_reads_per_1k"] = perK;
        uRandSetSource(nullptr, nullptr);
        if (perK > 10)
            st.SkipWithError("a read of the random source per id");
    }
};

void BM_BranchId(benchmark::State& st)
{
    const SipViaValue via = ownVia();
    xui16      seq = 0;
    timeval    saved{};
    xc8        out[40];
    xui32      used = 0;
    SourceReads reads(st);
    AllocCount a(st);
    long       before = a.now();
    for (auto _ : st) {
        sipTrsUtilBranchId(kKey, &seq, &saved, via, kPrefix, sizeof(kPrefix) - 1, out, sizeof(out), &used);
        benchmark::DoNotOptimize(out);
    }
    a.total += a.now() - before;
}
BENCHMARK(BM_BranchId);

void BM_TagId(benchmark::State& st)
{
    xui16      seq = 0;
    timeval    saved{};
    xc8        out[32];
    xui32      used = 0;
    SourceReads reads(st);
    AllocCount a(st);
    long       before = a.now();
    for (auto _ : st) {
        sipTrsUtilGenerateGID(&seq, &saved, out, sizeof(out), &used);
        benchmark::DoNotOptimize(out);
    }
    a.total += a.now() - before;
}
BENCHMARK(BM_TagId);

void BM_ClockAndCounter(benchmark::State& st)
{
    xui32      counter = 0;
    xuc8       rec[16] = {};
    xuc8       out[32];
    AllocCount a(st);
    long       before = a.now();
    for (auto _ : st) {
        timeval now{};
        gettimeofday(&now, nullptr);
        memcpy(rec, &now.tv_usec, 4);
        memcpy(rec + 4, &now.tv_sec, 4);
        counter++;
        memcpy(rec + 8, &counter, 4);
        sipTrsUtilBase64Encode(rec, sizeof(rec), out, sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    a.total += a.now() - before;
}
BENCHMARK(BM_ClockAndCounter);

void BM_IsOwnBranch(benchmark::State& st)
{
    SipViaValue via = ownVia();
    xui16       seq = 0;
    timeval     saved{};
    xui32       used = 0;
    memcpy(via.mBranch, kPrefix, sizeof(kPrefix) - 1);
    sipTrsUtilBranchId(kKey, &seq, &saved, via, kPrefix, sizeof(kPrefix) - 1, via.mBranch + sizeof(kPrefix) - 1,
                       sizeof(via.mBranch) - sizeof(kPrefix) + 1, &used);
    AllocCount a(st);
    long       before = a.now();
    for (auto _ : st) {
        Boolean own = sipTrsUtilIsOwnBranch(kKey, via, saved.tv_sec);
        benchmark::DoNotOptimize(own);
    }
    a.total += a.now() - before;
    if (sipTrsUtilIsOwnBranch(kKey, via, saved.tv_sec) != uTrue)
        st.SkipWithError("a branch issued here is not known as its own");
}
BENCHMARK(BM_IsOwnBranch);

} // namespace
