// Cost of one select pass with idle read sensors, and its heap use.
//
// The wait is replaced by a seam that reports the one active descriptor at
// once, so the numbers are the pass's own user-space cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchUtil.h"
#include "BASE/Bk/BkWorld.h"

namespace {

int gActiveFd = -1;
BkWorld* gWorld = nullptr;
long gPassesLeft = 0;

int readyAtOnce(int, fd_set* rd, fd_set* wr, fd_set*, timeval*)
{
    FD_ZERO(rd);
    FD_ZERO(wr);
    FD_SET(gActiveFd, rd);
    if (--gPassesLeft <= 0)
        gWorld->running = uFalse;
    return 1;
}

void onActive(BkWorld*, BkSensorRdFd* s)
{
    benchmark::DoNotOptimize(s->mUserPtr);
}

void BM_SelectPass(benchmark::State& state)
{
    const int idle = (int)state.range(0);
    BkWorld* w = benchSelectWorld();
    if (w == nullptr) {
        state.SkipWithError("bkWorldInit failed");
        return;
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    gActiveFd = sv[0];
    gWorld = w;

    BkSensorRdFdOpt o;
    bkSensorRdFdOptSetDefault(&o);
    o.mHandleRdFd = onActive;
    // Idle sensors sit on descriptors the seam never reports; nothing opens them.
    for (int i = 0; i < idle; i++) {
        o.mFd = 100 + i;
        BkSensorRdFd* r = nullptr;
        bkWorldRegister(w, &o, &r);
    }
    o.mFd = gActiveFd;
    BkSensorRdFd* active = nullptr;
    bkWorldRegister(w, &o, &active);
    bkWorldSetSelectFn(readyAtOnce);

    // Warm up: the first pass may still have a rebuild to do.
    gPassesLeft = 2;
    bkWorldRun(w);

    long passes = 0;
    long allocsBefore = uTestAllocs();
    for (auto _ : state) {
        gPassesLeft = 1;
        w->sOnePass();
        passes++;
    }
    long allocs = uTestAllocs() - allocsBefore;
    state.counters["allocs_per_pass"] = passes ? (double)allocs / (double)passes : 0.0;

    bkWorldSetSelectFn(nullptr);
    delete w;
    g_World = nullptr;
    close(sv[0]);
    close(sv[1]);
}

} // namespace

BENCHMARK(BM_SelectPass)->Arg(10)->Arg(900);
