// The flat-buffer arena is the per-message allocator of SIP messages, and the
// process-shared mutex guards every shared-table write: both sit on the hot
// path. The counters show that the timed loops never touch the heap.
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include <benchmark/benchmark.h>

#include "BASE/Gen/GenShm.h"
#include "BASE/Gen/GenSlist.h"

#include "BenchUtil.h"

namespace {

// Heap activity inside a timed region, as two counters.
struct HeapProbe {
    long   newCalls = uTestAllocs();
    size_t inUse = mallinfo2().uordblks;
    void   report(benchmark::State& state) const
    {
        state.counters["heap_allocs"] = static_cast<double>(uTestAllocs() - newCalls);
        state.counters["malloc_bytes_delta"] =
            static_cast<double>(mallinfo2().uordblks) - static_cast<double>(inUse);
    }
};

constexpr xui32 kAllocs = 1000000;

// 10^6 small blocks, then one clean: the cost of a whole arena's life.
void BM_SlistSmallAllocsThenClean(benchmark::State& state)
{
    const xui32 size = 40 + kAllocs * 16;
    std::unique_ptr<uint64_t[]> mem(new uint64_t[size / 8]);
    xc8* buff = reinterpret_cast<xc8*>(mem.get());
    genSlistInit(buff, size, 0);

    HeapProbe probe;
    for (auto _ : state) {
        for (xui32 i = 0; i < kAllocs; ++i)
            benchmark::DoNotOptimize(genSlistNextPtr(buff, 13));
        genSlistClean(buff);
    }
    probe.report(state);
    state.SetItemsProcessed(state.iterations() * kAllocs);
}
BENCHMARK(BM_SlistSmallAllocsThenClean)->Unit(benchmark::kMillisecond);

// One decoded message as the codec builds it: 100 records, each with one
// recorded pointer field and its string, in a 128-entry arena.
void BM_SlistDecodeLikeMessage(benchmark::State& state)
{
    const xui32 size = 32768;
    std::unique_ptr<uint64_t[]> mem(new uint64_t[size / 8]);
    xc8* buff = reinterpret_cast<xc8*>(mem.get());
    genSlistInit(buff, size, 128);

    HeapProbe probe;
    for (auto _ : state) {
        for (int r = 0; r < 100; ++r) {
            xui32 off = genSlistGetOffset(buff);
            benchmark::DoNotOptimize(genSlistNextPtr(buff, 48));
            benchmark::DoNotOptimize(genSlistNextPtr(buff, 21, off + 8, uFalse));
        }
        genSlistClean(buff);
    }
    probe.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlistDecodeLikeMessage);

// Uncontended pairs: the robust process-shared mutex against a plain
// process-private one, in the same run.
void BM_GenMutexLockUnlock(benchmark::State& state)
{
    GenMutex m{};
    m.mInit();
    for (auto _ : state) {
        m.mLock();
        m.mUnlock();
    }
    m.mDestroy();
}
BENCHMARK(BM_GenMutexLockUnlock);

void BM_PthreadMutexLockUnlock(benchmark::State& state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_destroy(&m);
}
BENCHMARK(BM_PthreadMutexLockUnlock);

// The same attributes as GenMutex straight through the C library: the floor
// that robustness and sharing between processes cost, without the wrapper.
void BM_PthreadRobustSharedLockUnlock(benchmark::State& state)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
    for (auto _ : state) {
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
    pthread_mutex_destroy(&m);
}
BENCHMARK(BM_PthreadRobustSharedLockUnlock);

} // namespace
