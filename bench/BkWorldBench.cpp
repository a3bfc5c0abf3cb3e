// Cost of one select pass with idle read sensors, and its heap use.
//
// BM_SelectPass replaces the wait by a seam that reports the one active
// descriptor at once, so its numbers are the pass's own user-space cost;
// BM_PassWithIdleSockets waits in the kernel, idle sockets beside it, with
// the world's own wait (epoll) or, for comparison, plain select through the
// seam (the wait before the world kept an epoll instance).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sys/socket.h>
#include <vector>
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

namespace {

void readOne(BkWorld*, BkSensorRdFd* s)
{
    char c;
    benchmark::DoNotOptimize(read(s->mFd, &c, 1));
}

int plainSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* timeout)
{
    return select(nfds, rd, wr, ex, timeout);
}

// A pass with the kernel's own wait: idle UDP sockets registered beside one
// socket that a byte makes readable before each pass.
void BM_PassWithIdleSockets(benchmark::State& state)
{
    const int idle = (int)state.range(0);
    const bool withSelect = state.range(1) != 0;
    state.SetLabel(withSelect ? "select" : "epoll");
    BkWorld* w = benchSelectWorld();
    if (w == nullptr) {
        state.SkipWithError("bkWorldInit failed");
        return;
    }
    std::vector<int> fds;
    BkSensorRdFdOpt o;
    bkSensorRdFdOptSetDefault(&o);
    o.mHandleRdFd = readOne;
    for (int i = 0; i < idle; i++) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        fds.push_back(fd);
        o.mFd = fd;
        BkSensorRdFd* r = nullptr;
        bkWorldRegister(w, &o, &r);
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    o.mFd = sv[0];
    BkSensorRdFd* active = nullptr;
    bkWorldRegister(w, &o, &active);

    if (withSelect)
        bkWorldSetSelectFn(plainSelect);
    // Warm up: the first pass has the request to make.
    benchmark::DoNotOptimize(write(sv[1], "x", 1));
    w->sOnePass();

    long passes = 0;
    long allocsBefore = uTestAllocs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(sv[1], "x", 1));
        w->sOnePass();
        passes++;
    }
    long allocs = uTestAllocs() - allocsBefore;
    state.counters["allocs_per_pass"] = passes ? (double)allocs / (double)passes : 0.0;

    bkWorldSetSelectFn(nullptr);
    delete w;
    g_World = nullptr;
    for (int fd : fds)
        close(fd);
    close(sv[0]);
    close(sv[1]);
}

} // namespace

BENCHMARK(BM_PassWithIdleSockets)->Args({40, 1})->Args({40, 0})->Args({400, 1})->Args({400, 0});
