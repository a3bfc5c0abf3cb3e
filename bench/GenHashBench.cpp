// Keyed look-ups against std::unordered_map, each table sized for its load
// (a bucket per entry, so no growth while it is filled): the heap hash
// tables, the shared-memory hash table (one part over heap memory) and the
// keyed id table, with unsigned 32-bit keys and 30-byte text keys, 10^5 and
// 10^6 entries, look-ups in shuffled order. Hit_ benchmarks look up stored
// keys, Miss_ benchmarks keys that were never stored.
//
// Hit_ looks the keys up in the order they were stored in; the entries of a
// node-based table were allocated in that order too, so its look-ups walk
// memory forwards. HitReordered_ looks the same keys up in another shuffled
// order: every entry is then as far as its bucket. Compare ratios from one
// run with --benchmark_enable_random_interleaving=true.
//
// MissText_ against MissQuiet_: the same shared-table misses with and
// without the miss text ("No Data for key(%s)"); the keyed id table and the
// id tables always write theirs, so their miss is set beside their hit.
// No timed loop may allocate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchUtil.h"
#include "BASE/Gen/GenHash.h"
#include "BASE/Gen/GenPId.h"
#include "BASE/Gen/GenShmHash.h"
#include "BASE/Gen/GenUId.h"

namespace {

constexpr xui32 kStrKey = 30;

Boolean noopChg(void*, void*)
{
    return uTrue;
}

// A shared row is plain data.
struct Row {
    xui32 v;
};

// n stored keys and n others, each list in its own shuffled order.
struct Keys {
    std::vector<xui32>       u, uMiss, uReordered;
    std::vector<std::string> s, sMiss, sReordered;
};

const Keys& keys(size_t n)
{
    static std::map<size_t, std::unique_ptr<Keys>> cache;
    auto& k = cache[n];
    if (k)
        return *k;
    k.reset(new Keys);
    std::mt19937 rng(7);
    std::vector<xui32> all;
    all.reserve(2 * n);
    // Distinct values spread over the 32 bits.
    for (size_t i = 0; i < 2 * n; i++)
        all.push_back((xui32)(i * 2654435761u) ^ 0x5bd1e995u);
    std::shuffle(all.begin(), all.end(), rng);
    k->u.assign(all.begin(), all.begin() + (long)n);
    k->uMiss.assign(all.begin() + (long)n, all.end());
    for (size_t i = 0; i < 2 * n; i++) {
        char b[64];
        snprintf(b, sizeof(b), "sip:u%08x@ims.example.net", all[i]);
        std::string t(b);
        t.resize(kStrKey, 'x');
        (i < n ? k->s : k->sMiss).push_back(t);
    }
    k->uReordered = k->u;
    k->sReordered = k->s;
    std::mt19937 rng2(11);
    std::shuffle(k->uReordered.begin(), k->uReordered.end(), rng2);
    rng2.seed(11);
    std::shuffle(k->sReordered.begin(), k->sReordered.end(), rng2);
    return *k;
}

// Runs look-ups of list in a loop; fn returns whether the key was found.
template <class T, class F>
void lookups(benchmark::State& st, const std::vector<T>& list, bool wantFound, F fn)
{
    size_t     i = 0;
    long       wrong = 0;
    AllocCount allocs(st);
    long       a0 = allocs.now();
    for (auto _ : st) {
        if (fn(list[i]) != wantFound)
            wrong++;
        if (++i == list.size())
            i = 0;
    }
    allocs.total += allocs.now() - a0;
    st.SetItemsProcessed(st.iterations());
    if (wrong != 0)
        st.SkipWithError("a look-up gave the wrong answer");
}

// --- std::unordered_map --------------------------------------------------------

template <class K>
std::unordered_map<K, GenUInt>& stdMap(size_t n)
{
    static std::map<size_t, std::unique_ptr<std::unordered_map<K, GenUInt>>> cache;
    auto& m = cache[n];
    if (!m) {
        m.reset(new std::unordered_map<K, GenUInt>);
        m->reserve(n);
        if constexpr (std::is_same_v<K, xui32>) {
            for (xui32 k : keys(n).u)
                m->emplace(k, GenUInt(k));
        } else {
            for (const std::string& k : keys(n).s)
                m->emplace(k, GenUInt(1));
        }
    }
    return *m;
}

// Which list a run looks up.
enum Look { kHit, kMiss, kHitReordered };

const std::vector<xui32>& uList(size_t n, Look l)
{
    return l == kHit ? keys(n).u : l == kMiss ? keys(n).uMiss : keys(n).uReordered;
}
const std::vector<std::string>& sList(size_t n, Look l)
{
    return l == kHit ? keys(n).s : l == kMiss ? keys(n).sMiss : keys(n).sReordered;
}

template <class K>
void BM_StdMap(benchmark::State& st, Look look)
{
    size_t n = (size_t)st.range(0);
    bool   hit = look != kMiss;
    auto&  m = stdMap<K>(n);
    if constexpr (std::is_same_v<K, xui32>)
        lookups(st, uList(n, look), hit, [&](xui32 k) {
            auto it = m.find(k);
            benchmark::DoNotOptimize(it);
            return it != m.end();
        });
    else
        lookups(st, sList(n, look), hit, [&](const std::string& k) {
            auto it = m.find(k);
            benchmark::DoNotOptimize(it);
            return it != m.end();
        });
}
void BM_Hit_StdMapUInt(benchmark::State& st) { BM_StdMap<xui32>(st, kHit); }
void BM_Miss_StdMapUInt(benchmark::State& st) { BM_StdMap<xui32>(st, kMiss); }
void BM_HitReordered_StdMapUInt(benchmark::State& st) { BM_StdMap<xui32>(st, kHitReordered); }
void BM_Hit_StdMapStr30(benchmark::State& st) { BM_StdMap<std::string>(st, kHit); }
void BM_Miss_StdMapStr30(benchmark::State& st) { BM_StdMap<std::string>(st, kMiss); }
void BM_HitReordered_StdMapStr30(benchmark::State& st) { BM_StdMap<std::string>(st, kHitReordered); }

// --- heap hash tables ------------------------------------------------------------

GenUIntUOHash& heapUInt(size_t n)
{
    static std::map<size_t, std::unique_ptr<GenUIntUOHash>> cache;
    auto& t = cache[n];
    if (!t) {
        t.reset(new GenUIntUOHash((xui32)n, 2, (xui32)n, nullptr));
        for (xui32 k : keys(n).u) {
            GenUInt v(k);
            t->insert(k, &v, uFalse);
        }
    }
    return *t;
}

GenUIntSOHash& heapStr(size_t n)
{
    static std::map<size_t, std::unique_ptr<GenUIntSOHash>> cache;
    auto& t = cache[n];
    if (!t) {
        t.reset(new GenUIntSOHash((xui32)n, 2, (xui32)n, nullptr));
        GenUInt v(1);
        for (const std::string& k : keys(n).s)
            t->insert(const_cast<char*>(k.c_str()), &v, uFalse);
    }
    return *t;
}

void heapUIntRun(benchmark::State& st, Look look)
{
    size_t n = (size_t)st.range(0);
    auto&  t = heapUInt(n);
    lookups(st, uList(n, look), look != kMiss, [&](xui32 k) {
        GenUInt* v = nullptr;
        Boolean  f = t.lookup(k, &v);
        benchmark::DoNotOptimize(v);
        return f == uTrue;
    });
}
void heapStrRun(benchmark::State& st, Look look)
{
    size_t n = (size_t)st.range(0);
    auto&  t = heapStr(n);
    lookups(st, sList(n, look), look != kMiss, [&](const std::string& k) {
        GenUInt* v = nullptr;
        Boolean  f = t.lookup(const_cast<char*>(k.c_str()), &v);
        benchmark::DoNotOptimize(v);
        return f == uTrue;
    });
}
void BM_Hit_HeapUInt(benchmark::State& st) { heapUIntRun(st, kHit); }
void BM_Miss_HeapUInt(benchmark::State& st) { heapUIntRun(st, kMiss); }
void BM_HitReordered_HeapUInt(benchmark::State& st) { heapUIntRun(st, kHitReordered); }
void BM_Hit_HeapStr30(benchmark::State& st) { heapStrRun(st, kHit); }
void BM_Miss_HeapStr30(benchmark::State& st) { heapStrRun(st, kMiss); }
void BM_HitReordered_HeapStr30(benchmark::State& st) { heapStrRun(st, kHitReordered); }

// --- shared-memory hash table ------------------------------------------------------

struct ShmHash {
    xsize_t               size;
    std::vector<xui64>    mem;
    GenShmHashTbl<Row> tbl;
    ShmHash(xui32 keyLen, xui32 n)
        : size(GenShmHashTbl<Row>::mGetRequiredSize(1, keyLen, n, 1)), mem(size / 8 + 1),
          tbl(mem.data(), 0, size)
    {
        xui32 clust = 1;
        tbl.mInit(size, keyLen, genKeyMethodChoiceUnDetermined, n, 1, nullptr, nullptr, noopChg, 3, 1, &clust,
                  nullptr, uFalse);
    }
};

ShmHash& shmHash(bool str, size_t n)
{
    static std::map<std::pair<bool, size_t>, std::unique_ptr<ShmHash>> cache;
    auto& t = cache[{str, n}];
    if (!t) {
        t.reset(new ShmHash(str ? kStrKey : 4, (xui32)n));
        Row v{1};
        if (str) {
            for (const std::string& k : keys(n).s)
                t->tbl.mInsert(1, k.data(), kStrKey, &v);
        } else {
            for (xui32 k : keys(n).u)
                t->tbl.mInsert(1, &k, 4, &v);
        }
    }
    return *t;
}

void shmRun(benchmark::State& st, bool str, Look look, Boolean errNotify)
{
    size_t n = (size_t)st.range(0);
    bool   hit = look != kMiss;
    auto&  t = shmHash(str, n).tbl;
    if (str)
        lookups(st, sList(n, look), hit, [&](const std::string& k) {
            Row*    v = nullptr;
            Boolean f = t.mLookup(1, k.data(), kStrKey, &v, nullptr, nullptr, errNotify);
            benchmark::DoNotOptimize(v);
            return f == uTrue;
        });
    else
        lookups(st, uList(n, look), hit, [&](xui32 k) {
            Row*    v = nullptr;
            Boolean f = t.mLookup(1, &k, 4, &v, nullptr, nullptr, errNotify);
            benchmark::DoNotOptimize(v);
            return f == uTrue;
        });
}
void BM_Hit_ShmUInt(benchmark::State& st) { shmRun(st, false, kHit, uFalse); }
void BM_HitReordered_ShmUInt(benchmark::State& st) { shmRun(st, false, kHitReordered, uFalse); }
void BM_MissQuiet_ShmUInt(benchmark::State& st) { shmRun(st, false, kMiss, uFalse); }
void BM_MissText_ShmUInt(benchmark::State& st) { shmRun(st, false, kMiss, uTrue); }
void BM_Hit_ShmStr30(benchmark::State& st) { shmRun(st, true, kHit, uFalse); }
void BM_HitReordered_ShmStr30(benchmark::State& st) { shmRun(st, true, kHitReordered, uFalse); }
void BM_MissQuiet_ShmStr30(benchmark::State& st) { shmRun(st, true, kMiss, uFalse); }
void BM_MissText_ShmStr30(benchmark::State& st) { shmRun(st, true, kMiss, uTrue); }

// --- keyed id table -----------------------------------------------------------------

GenUIntPId& pid(size_t n)
{
    static std::map<size_t, std::unique_ptr<GenUIntPId>> cache;
    auto& t = cache[n];
    if (!t) {
        t.reset(new GenUIntPId((xui32)n, 2, kStrKey, "bench", -1, 2));
        GenUInt v(1);
        for (const std::string& k : keys(n).s)
            t->mSet(k.data(), kStrKey, &v, nullptr);
    }
    return *t;
}

void pidRun(benchmark::State& st, bool hit)
{
    size_t n = (size_t)st.range(0);
    auto&  t = pid(n);
    lookups(st, hit ? keys(n).s : keys(n).sMiss, hit, [&](const std::string& k) {
        GenUInt* v = nullptr;
        Boolean  f = t.mFind(k.data(), kStrKey, &v);
        benchmark::DoNotOptimize(v);
        return f == uTrue;
    });
}
void BM_Hit_PIdStr30(benchmark::State& st) { pidRun(st, true); }
void BM_MissText_PIdStr30(benchmark::State& st) { pidRun(st, false); }

// --- id tables: a used id against an unused one ---------------------------------------

void uidRun(benchmark::State& st, bool hit)
{
    constexpr xui32 kIds = 4096;
    static GenUIntUId t(1, kIds, "bench", (xi32)kIds);
    static std::vector<xi32> used, unused;
    if (used.empty()) {
        GenUInt v(1);
        for (xui32 i = 0; i < kIds; i++) {
            xi32 id = 0;
            t.mSet(&id, &v);
            (i % 2 ? unused : used).push_back(id);
        }
        for (xi32 id : unused)
            t.mReset(id);
    }
    lookups(st, hit ? used : unused, hit, [&](xi32 id) {
        GenUInt* v = nullptr;
        Boolean  f = t.mFind(id, &v);
        benchmark::DoNotOptimize(v);
        return f == uTrue;
    });
}
void BM_Hit_UId(benchmark::State& st) { uidRun(st, true); }
void BM_MissText_UId(benchmark::State& st) { uidRun(st, false); }

#define SIZES ->Arg(100000)->Arg(1000000)
BENCHMARK(BM_Hit_StdMapUInt) SIZES;
BENCHMARK(BM_Hit_HeapUInt) SIZES;
BENCHMARK(BM_Hit_ShmUInt) SIZES;
BENCHMARK(BM_HitReordered_StdMapUInt) SIZES;
BENCHMARK(BM_HitReordered_HeapUInt) SIZES;
BENCHMARK(BM_HitReordered_ShmUInt) SIZES;
BENCHMARK(BM_Miss_StdMapUInt) SIZES;
BENCHMARK(BM_Miss_HeapUInt) SIZES;
BENCHMARK(BM_MissQuiet_ShmUInt) SIZES;
BENCHMARK(BM_MissText_ShmUInt) SIZES;
BENCHMARK(BM_Hit_StdMapStr30) SIZES;
BENCHMARK(BM_Hit_HeapStr30) SIZES;
BENCHMARK(BM_Hit_ShmStr30) SIZES;
BENCHMARK(BM_Hit_PIdStr30) SIZES;
BENCHMARK(BM_HitReordered_StdMapStr30) SIZES;
BENCHMARK(BM_HitReordered_HeapStr30) SIZES;
BENCHMARK(BM_HitReordered_ShmStr30) SIZES;
BENCHMARK(BM_Miss_StdMapStr30) SIZES;
BENCHMARK(BM_Miss_HeapStr30) SIZES;
BENCHMARK(BM_MissQuiet_ShmStr30) SIZES;
BENCHMARK(BM_MissText_ShmStr30) SIZES;
BENCHMARK(BM_MissText_PIdStr30) SIZES;
BENCHMARK(BM_Hit_UId);
BENCHMARK(BM_MissText_UId);

} // namespace
