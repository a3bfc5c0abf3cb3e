// HA lookups on the messaging send path (haIsActVirServer, haGetActHostID,
// haGetHostID) on a loaded 512/1024/1024 segment, against a plain copy of
// one 336-byte server record out of the segment. Each timed loop counts
// heap allocations and fails when there is one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "BenchUtil.h"
#include "CFS/HA/Ha/Ha.h"

namespace {

// The writer of a loaded segment and the API opened for look-ups on it:
// cluster 1 with servers 1 (ACTIVE) and 2 (STANDBY).
struct Node {
    HaShm* w = nullptr;
    Node()
    {
        char h[HA_NAME_LEN + 1] = {};
        gethostname(h, HA_NAME_LEN);
        setenv("X_CLUST_L", "c1", 1);
        setenv("C_c1", "1 ACT 2 1 2", 1);
        setenv("X_SERVER_L", "s1 s2", 1);
        setenv("S_s1", "1 1 1 7", 1);
        setenv("S_s2", "2 2 1 7", 1);
        setenv("X_HOST_L", (std::string(h) + " peer").c_str(), 1);
        setenv((std::string("H_") + h).c_str(), "1 1 7", 1);
        setenv("H_peer", "2 1 7", 1);
        // The API's own key (no configuration store here); removed at exit.
        w = new HaShm(uTrue, HA_SHM_KEY_DEFAULT);
        if (!w->mIsValid || !w->mInitLoading())
            std::abort();
        w->mSetHaStatus(1, haStatus_ACTIVE);
        w->mSetHaStatus(2, haStatus_STANDBY);
        if (haOpen() != haRtn_SUCCESS)
            std::abort();
    }
    ~Node()
    {
        haClose();
        delete w;
    }
};

Node& node()
{
    static Node n;
    return n;
}

void checkAllocs(benchmark::State& state, long before)
{
    long allocs = uTestAllocs() - before;
    state.counters["allocs"] = (double)allocs;
    if (allocs != 0)
        state.SkipWithError("heap allocation in the timed loop");
}

void BM_CopyServerRecord(benchmark::State& state)
{
    HaVServer* rec = node().w->mGetVServer(1, nullptr);
    HaVServer  out;
    long       before = uTestAllocs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rec);
        memcpy(&out, rec, sizeof(out));
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    checkAllocs(state, before);
}
BENCHMARK(BM_CopyServerRecord);

void BM_haIsActVirServer(benchmark::State& state)
{
    node();
    long before = uTestAllocs();
    for (auto _ : state)
        benchmark::DoNotOptimize(haIsActVirServer(1));
    checkAllocs(state, before);
}
BENCHMARK(BM_haIsActVirServer);

void BM_haGetHostID(benchmark::State& state)
{
    node();
    xHostID h = 0;
    long    before = uTestAllocs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(haGetHostID(2, &h));
        benchmark::DoNotOptimize(h);
    }
    checkAllocs(state, before);
}
BENCHMARK(BM_haGetHostID);

void BM_haGetActHostID(benchmark::State& state)
{
    node();
    xHostID h = 0;
    long    before = uTestAllocs();
    for (auto _ : state) {
        benchmark::DoNotOptimize(haGetActHostID(1, &h));
        benchmark::DoNotOptimize(h);
    }
    checkAllocs(state, before);
}
BENCHMARK(BM_haGetActHostID);

} // namespace
