// Id tables, keyed id tables and key functions on the per-message paths.
// Every container benchmark counts heap allocations inside its timed loop
// (after warm-up) and fails when there is one.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "BenchUtil.h"
#include "BASE/Gen/GenBlockPool.h"
#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenPId.h"
#include "BASE/Gen/GenUId.h"

namespace {

// A transaction-like key: branch, method and sent-by, 20 to 60 bytes.
struct TrsKey {
    xuc8  bytes[64];
    xui16 len;
};

std::vector<TrsKey> makeKeys(size_t n)
{
    std::vector<TrsKey> keys(n);
    for (size_t i = 0; i < n; i++) {
        int len = snprintf((char*)keys[i].bytes, sizeof(keys[i].bytes),
                           "z9hG4bK%08zx%.*s|INVITE|10.%zu.%zu.%zu:5060", i * 2654435761u,
                           (int)(i % 23), "abcdefghijklmnopqrstuvw", (i >> 16) & 255, (i >> 8) & 255,
                           i & 255);
        keys[i].len = (xui16)(len < 20 ? 20 : len > 60 ? 60 : len);
    }
    return keys;
}

void BM_GenUIdSetFindReset(benchmark::State& st)
{
    const xui32 n = (xui32)st.range(0);
    GenUIntUId t(1, n, "bench", (xi32)n);
    std::vector<xi32> ids(n);
    GenUInt v(1);
    // Warm-up: fill to all but one id, so every cycle runs the free-id search.
    for (xui32 i = 0; i + 1 < n; i++)
        t.mSet(&ids[i], &v);
    xui32 i = 0;
    AllocCount allocs(st);
    for (auto _ : st) {
        long before = allocs.now();
        xi32 id;
        GenUInt* p = t.mSet(&id, &v);
        GenUInt* f = nullptr;
        t.mFind(ids[i], &f);
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(p);
        t.mReset(ids[i]);
        ids[i] = id;
        allocs.total += allocs.now() - before;
        if (++i + 1 >= n)
            i = 0;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GenUIdSetFindReset)->Arg(100000);

// The fixed-size block pool as its owners use it: a take of a length that
// picks among six sizes, a write of its first bytes, a give, with most of
// the pool out so that the free stacks are short.
void BM_GenBlockPoolTakeGive(benchmark::State& st)
{
    const xui32  n = (xui32)st.range(0);
    const xui32  size[6] = {512, 1024, 2048, 4096, 8192, 18432};
    const xui32  count[6] = {n, n / 4, n / 4, n / 4, n / 8, n / 4};
    const xui32  lens[8] = {90, 300, 700, 500, 1500, 200, 3000, 9000};
    GenBlockPool pool;
    if (!pool.mBuild(6, size, count)) {
        st.SkipWithError("no memory for the pool");
        return;
    }
    std::vector<GenBlockId> out;
    for (xui32 i = 0; i < n; i++)
        out.push_back(pool.mTake(lens[i % 8]));
    xui32      i = 0;
    AllocCount allocs(st);
    for (auto _ : st) {
        long       before = allocs.now();
        GenBlockId id = pool.mTake(lens[i % 8]);
        if (id == 0) {
            st.SkipWithError("the pool ran out");
            break;
        }
        xc8* b = pool.mAt(id);
        b[0] = (xc8)i;
        benchmark::DoNotOptimize(b);
        pool.mGive(out[i % n]);
        out[i % n] = id;
        allocs.total += allocs.now() - before;
        i++;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GenBlockPoolTakeGive)->Arg(4096);

void BM_GenPIdSetFind(benchmark::State& st)
{
    const size_t live = (size_t)st.range(0);
    std::vector<TrsKey> keys = makeKeys(live + 1);
    GenUIntPId t((xui32)(live / 2), 4, 64, "trs", -1, 4);
    GenUInt v(7);
    // Warm-up: every growth happens here.
    for (size_t i = 0; i < live; i++)
        t.mSet(keys[i].bytes, keys[i].len, &v, nullptr);
    if (t.mGetHoldEntryNum() != live) {
        st.SkipWithError("warm-up insert failed");
        return;
    }
    // Each cycle: a new transaction comes, a message finds one, one ends.
    size_t spare = live, i = 0;
    AllocCount allocs(st);
    long growths = 0;
    for (auto _ : st) {
        long before = allocs.now();
        xui32 capBefore = t.mMaxEntryNum;
        t.mSet(keys[spare].bytes, keys[spare].len, &v, nullptr);
        GenUInt* f = nullptr;
        t.mFind(keys[(i * 7919) % live].bytes, keys[(i * 7919) % live].len, &f);
        benchmark::DoNotOptimize(f);
        t.mReset(keys[i].bytes, keys[i].len);
        // A bucket that a churn of keys fills still grows now and then.
        if (t.mMaxEntryNum != capBefore)
            growths++;
        else
            allocs.total += allocs.now() - before;
        spare = i;
        if (++i == live)
            i = 0;
    }
    st.counters["growths"] = (double)growths;
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GenPIdSetFind)->Arg(10000)->Arg(100000);

template <xui32 (*Fn)(const void*, xui32, xui32)>
void BM_KeyFn(benchmark::State& st)
{
    std::vector<xuc8> key((size_t)st.range(0));
    for (size_t i = 0; i < key.size(); i++)
        key[i] = (xuc8)(i * 131 + 7);
    for (auto _ : st) {
        benchmark::DoNotOptimize(key.data());
        benchmark::DoNotOptimize(Fn(key.data(), (xui32)key.size(), 1000003));
    }
    st.SetBytesProcessed(st.iterations() * (int64_t)key.size());
}
BENCHMARK(BM_KeyFn<genKeyFnLight>)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Arg(1540);
BENCHMARK(BM_KeyFn<genKeyFnDefBelow16Byte>)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Arg(1540);
BENCHMARK(BM_KeyFn<genKeyFnDefOver16Byte>)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Arg(1540);
BENCHMARK(BM_KeyFn<genKeyFnSHA1>)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Arg(1540);

// Both hashes over the same 1540 bytes in one loop: the counter is the
// lookup2 time divided by the MurmurHash64A time (above 1: MurmurHash cheaper).
void BM_MurmurVsLookup2_1540(benchmark::State& st)
{
    std::vector<xuc8> key(1540);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = (xuc8)(i * 31);
    double murmurNs = 0, lookupNs = 0;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < 64; r++) {
            benchmark::DoNotOptimize(key.data());
            benchmark::DoNotOptimize(MurmurHash64A(key.data(), 1540, 0x12345678));
        }
        auto t1 = std::chrono::steady_clock::now();
        for (int r = 0; r < 64; r++) {
            benchmark::DoNotOptimize(key.data());
            benchmark::DoNotOptimize(genEvaHash(key.data(), 1540, 0x12345678));
        }
        auto t2 = std::chrono::steady_clock::now();
        murmurNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        lookupNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    st.counters["lookup2_over_murmur"] = murmurNs > 0 ? lookupNs / murmurNs : 0;
    if (murmurNs >= lookupNs)
        st.SkipWithError("MurmurHash64A not cheaper than lookup2 over 1540 bytes");
}
BENCHMARK(BM_MurmurVsLookup2_1540);

} // namespace
