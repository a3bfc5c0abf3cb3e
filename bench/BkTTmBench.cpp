// Timing-wheel timers: set+cancel cost with empty and loaded wheels, heap
// use after warm-up, and a full turn of the 100 ms wheel with 10^5 timers.
//
// The wheels are driven by calling the root wheel's tick directly and the
// service clock is fixed through its seam, so the numbers are the wheel's
// own cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "BenchUtil.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"

namespace {

// A multiple of the 409.6 s turn: the 100 ms wheel starts at slot 0.
BkTTmClkHR gClkNs = 409600LL * 2500 * 1000000LL;

int fixedClock(clockid_t, timespec* tp)
{
    tp->tv_sec = gClkNs / 1000000000LL;
    tp->tv_nsec = gClkNs % 1000000000LL;
    return 0;
}

Boolean onTimer(BkTTm* t)
{
    benchmark::DoNotOptimize(t->mArg);
    (*static_cast<long*>(t->mUserPtr))++;
    return uFalse;
}

BkWorld* makeWorld()
{
    BkWorld* w = benchSelectWorld();
    if (w == nullptr)
        return nullptr;
    bkTTmSetClockFn(fixedClock);
    if (bkTTmInit(w, TTM_100Msec) != bkRtn_SUCCESS) {
        delete w;
        return nullptr;
    }
    return w;
}

void dropWorld(BkWorld* w)
{
    bkTTmSetClockFn(nullptr);
    delete w;
    g_World = nullptr;
}

// (a) One set and one cancel of a 4-byte-argument timer at 100 ms, with
// range(0) other timers pending across the three wheels.
void BM_SetCancelPair(benchmark::State& state)
{
    BkWorld* w = makeWorld();
    if (w == nullptr) {
        state.SkipWithError("world");
        return;
    }
    long  fired = 0;
    xui32 arg = 0x01020304;
    xui32 id = 0;
    const long pending = state.range(0);
    for (long i = 0; i < pending; i++) {
        // Spread over root slots and both coarser wheels.
        BkTTmMsec64 ms = 100 + (i * 7919) % 400000;
        if (i % 10 == 0)
            ms += 409600LL * (1 + i % 300);
        if (i % 100 == 0)
            ms += 209715200LL * (1 + i % 7);
        bkTTmSet(ms, 1, onTimer, &fired, &id, &arg, sizeof(arg), TTM_100Msec, 0);
    }
    // Warm-up: the class of a 4-byte argument has its spare node.
    bkTTmSet(5000, 1, onTimer, &fired, &id, &arg, sizeof(arg), TTM_100Msec, 0);
    bkTTmCancel(id);

    long pairs = 0;
    long before = uTestAllocs();
    for (auto _ : state) {
        bkTTmSet(5000, 1, onTimer, &fired, &id, &arg, sizeof(arg), TTM_100Msec, 0);
        bkTTmCancel(id);
        pairs++;
    }
    long allocs = uTestAllocs() - before;
    state.counters["allocs_per_pair"] = pairs ? (double)allocs / (double)pairs : 0.0;
    state.counters["pending"] = (double)pending;
    dropWorld(w);
}

// A tick whose slot is empty, with range(0) timers pending elsewhere: the
// cost does not depend on how many wait.
void BM_EmptyTick(benchmark::State& state)
{
    BkWorld* w = makeWorld();
    if (w == nullptr) {
        state.SkipWithError("world");
        return;
    }
    BkMTmEntity* ent = w->mMTmEntity;
    long  fired = 0;
    xui32 id = 0;
    // Far beyond any tick the loop reaches.
    for (long i = 0; i < state.range(0); i++)
        bkTTmSet(100000000000LL - i * 100, 1, onTimer, &fired, &id, nullptr, 0, TTM_100Msec, 0);
    BkSensorTimer* s = ent->mTTmEnt100Msec->mSensorTimer;
    // Skip slot 0, where the coarser wheels take their own tick.
    bkTTmUnitTickHandle(w, s);
    long ticks = 0;
    for (auto _ : state) {
        bkTTmUnitTickHandle(w, s);
        if (++ticks % 4094 == 0) {
            state.PauseTiming();
            // Around slot 0 once per turn.
            bkTTmUnitTickHandle(w, s);
            bkTTmUnitTickHandle(w, s);
            state.ResumeTiming();
        }
    }
    state.counters["fired"] = (double)fired;
    dropWorld(w);
}

// (b) 10^5 timers due in the second turn of the 100 ms wheel wait in the
// 409.6 s wheel; one turn later each has moved down exactly once, and the
// next turn fires them all. Reports the cost per tick of both turns.
void BM_FullTurn(benchmark::State& state)
{
    const long n = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        BkWorld*     w = makeWorld();
        BkMTmEntity* ent = w->mMTmEntity;
        BkTTmEntity* root = ent->mTTmEnt100Msec;
        BkTTmEntity* c1 = ent->mTTmEnt100Msec1;
        long  fired = 0;
        xui32 id = 0;
        for (long i = 0; i < n; i++) {
            bkTTmSet(409600 + 100 + (i * 409400) / n, 1, onTimer, &fired, &id, nullptr, 0,
                     TTM_100Msec, 0);
        }
        auto countIn = [&](BkTTmEntity* e) {
            long c = 0;
            for (xui32 k = 0; k < e->mTickArrayCnt; k++)
                c += e->mTickArray[k].mNodeCnt;
            return c;
        };
        long inCoarse = countIn(c1);
        state.ResumeTiming();

        // One turn: the coarser wheel's slot empties into the root at slot 0.
        for (int t = 0; t < 4097; t++)
            bkTTmUnitTickHandle(w, root->mSensorTimer);

        state.PauseTiming();
        long movedDown = inCoarse - countIn(c1);
        long inRoot = countIn(root);
        state.ResumeTiming();

        for (int t = 0; t < 4096; t++)
            bkTTmUnitTickHandle(w, root->mSensorTimer);

        state.PauseTiming();
        state.counters["in_coarse_before"] = (double)inCoarse;
        state.counters["moved_down"] = (double)movedDown;
        state.counters["in_root_after_turn"] = (double)inRoot;
        state.counters["fired"] = (double)fired;
        state.counters["left"] = (double)(countIn(root) + countIn(c1));
        dropWorld(w);
        state.ResumeTiming();
    }
    state.counters["time_per_tick"] = benchmark::Counter(
        (double)state.iterations() * 8193, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_SetCancelPair)->Arg(0)->Arg(100000);
BENCHMARK(BM_EmptyTick)->Arg(0)->Arg(100000);
BENCHMARK(BM_FullTurn)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
