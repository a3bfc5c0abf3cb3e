// Loopback connection: one send and one delivery of a 1 KiB message per
// cycle on a queue sized ahead, against a bare payload-queue set and get of
// the same size; heap use after warm-up.
//
// Delivery runs the world's timer stage directly, on a clock fixed through
// its seam, so the numbers are the connection's own cost per message.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkLoopConn.h"
#include "BASE/Bk/BkWorld.h"
#include "UAllocCountHooks.h"

namespace {

constexpr xui32 kMsgLen = 1024;
constexpr xui32 kQueueLen = 64 * 1024;
constexpr long  kCycles = 100000;

timeval gNow{1700000000, 0};

void fixedClock(timeval* t)
{
    *t = gNow;
}

long gDelivered = 0;

void onRead(BkLoopConn*, void* msg, xui32 len)
{
    benchmark::DoNotOptimize(static_cast<char*>(msg)[len - 1]);
    gDelivered++;
}

struct Setup {
    BkWorld*    world = nullptr;
    BkLoopConn* conn = nullptr;

    bool make()
    {
        g_World = nullptr;
        bkWorldSetClockFn(fixedClock);
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        opt.mIsUseSignalHandler = uFalse;
        char  a0[] = "/usr/local/bin/bench";
        char* argv[] = {a0, nullptr};
        if (bkWorldInit(bkWorld_Select, 1, argv, opt, &world) != bkRtn_SUCCESS)
            return false;
        BkLoopOpt lo;
        bkLoopSetDefault(&lo);
        lo.mQueueLen = kQueueLen;
        lo.mGrow = 0;
        lo.mName = "bench";
        if (bkLoopConnRequestConnection(world, onRead, nullptr, &conn, &lo) != bkRtn_SUCCESS)
            return false;
        gNow.tv_usec += 20000;
        bkWorldDispatchSensorTimers(world);
        return conn->mState == bkLoopConnState_CONNECTED;
    }
    ~Setup()
    {
        if (conn != nullptr)
            bkLoopConnTerm(conn);
        delete world;
        g_World = nullptr;
        bkWorldSetClockFn(nullptr);
    }
};

inline void loopCycle(Setup& s, const char* msg)
{
    bkLoopConnSend(s.conn, msg, kMsgLen);
    bkWorldDispatchSensorTimers(s.world);
}

inline void poolCycle(GenPool& pool, const char* msg)
{
    pool.mSetPayload(msg, (xui16)kMsgLen, nullptr, nullptr, 0);
    void* p = nullptr;
    xui16 len = 0;
    pool.mGetPayload(&p, &len, nullptr, nullptr);
    benchmark::DoNotOptimize(static_cast<char*>(p)[len - 1]);
}

// One send and its delivery on the next timer stage.
void BM_LoopSendDeliver(benchmark::State& state)
{
    Setup s;
    if (!s.make()) {
        state.SkipWithError("setup");
        return;
    }
    static char msg[kMsgLen];
    memset(msg, 'm', sizeof(msg));
    for (int i = 0; i < 100; i++)
        loopCycle(s, msg);
    gDelivered = 0;
    long before = uTestAllocs();
    for (auto _ : state)
        loopCycle(s, msg);
    long allocs = uTestAllocs() - before;
    state.counters["delivered"] = (double)gDelivered;
    state.counters["allocs_per_msg"] = (double)allocs / (double)state.iterations();
}
BENCHMARK(BM_LoopSendDeliver)->Iterations(kCycles);

// The bare queue: one set and one get of the same message.
void BM_GenPoolSetGet(benchmark::State& state)
{
    GenPool pool(kQueueLen, 0, 0, 0, -1, 0, "bench", 0, nullptr, 0);
    static char msg[kMsgLen];
    memset(msg, 'p', sizeof(msg));
    for (int i = 0; i < 100; i++)
        poolCycle(pool, msg);
    long before = uTestAllocs();
    for (auto _ : state)
        poolCycle(pool, msg);
    state.counters["allocs_per_msg"] =
        (double)(uTestAllocs() - before) / (double)state.iterations();
}
BENCHMARK(BM_GenPoolSetGet)->Iterations(kCycles);

// Both in the same run, 10^5 cycles each per iteration: the cost ratio.
void BM_LoopOverPool(benchmark::State& state)
{
    Setup s;
    if (!s.make()) {
        state.SkipWithError("setup");
        return;
    }
    GenPool pool(kQueueLen, 0, 0, 0, -1, 0, "bench", 0, nullptr, 0);
    static char msg[kMsgLen];
    memset(msg, 'r', sizeof(msg));
    double loopNs = 0, poolNs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < kCycles; i++)
            poolCycle(pool, msg);
        auto t1 = std::chrono::steady_clock::now();
        for (long i = 0; i < kCycles; i++)
            loopCycle(s, msg);
        auto t2 = std::chrono::steady_clock::now();
        poolNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        loopNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double n = (double)state.iterations() * kCycles;
    state.counters["loop_ns_per_msg"] = loopNs / n;
    state.counters["pool_ns_per_msg"] = poolNs / n;
    state.counters["ratio"] = poolNs > 0 ? loopNs / poolNs : 0;
}
BENCHMARK(BM_LoopOverPool)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
