// The replication client's change path: gssAppSync runs for every row
// change of a replicated table and a commit after every call event. Each is
// measured beside its floor in the same run: a 16-byte append to a
// preallocated ring, and one raw send of the same 16,024 bytes on the same
// kind of socket (loopback TCP, drained by a thread). The heap_allocs
// counters show that neither path reaches the heap once warmed up: between
// batches the link's queue is written out (outside the timing), so a commit
// never finds it full and makes it grow; queue_growth_bytes would show it.
#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchUtil.h"
#include "GssBenchClient.h"

namespace {

constexpr int   kBatch = 1000;
constexpr key_t kCfgKey = 0x6551BE00;

GssBenchClient& setup()
{
    static GssBenchClient s(kCfgKey);
    return s;
}

// The floor of a change: a plain ring of 16-byte records, preallocated,
// with its full test and wrap, appended to through a call.
struct Ring {
    GenShmChgInfo rec[1 << 16];
    xui32         tail = 0;
    xui32         cnt = 0;
};

__attribute__((noinline)) bool ringAppend(Ring* r, const GenShmChgInfo* c)
{
    if (r->cnt == (1u << 16))
        return false;
    r->rec[r->tail] = *c;
    r->tail = (r->tail + 1) & 0xFFFF;
    r->cnt++;
    return true;
}

void BM_RingAppend16(benchmark::State& state)
{
    static Ring   ring;
    GenShmChgInfo c{1, 1, genShmOp_Update, 0};
    long          allocs = uTestAllocs();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            benchmark::DoNotOptimize(ringAppend(&ring, &c));
        }
        ring.cnt = 0;
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["ns_per_call"] =
        benchmark::Counter((double)state.iterations() * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingAppend16);

// gssAppSync of distinct rows (no duplicate is dropped); the queue is
// committed between batches, outside the timing.
void BM_GssAppSync(benchmark::State& state)
{
    GssBenchClient& s = setup();
    if (!s.ok) {
        state.SkipWithError("no connected client");
        return;
    }
    GenShmChgInfo c{1, 1, genShmOp_Update, 0};
    for (int w = 0; w < 3; w++) {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            gssAppSync(s.gss, &c);
        }
        gssAppCommit(s.gss);
        s.flush();
    }
    long allocs = uTestAllocs();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            gssAppSync(s.gss, &c);
        }
        state.PauseTiming();
        gssAppCommit(s.gss);
        s.flush();
        state.ResumeTiming();
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["ns_per_call"] =
        benchmark::Counter((double)state.iterations() * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GssAppSync);

// One commit of 1000 queued records: one CHG_INFO message of 16,024 bytes.
void BM_GssCommit1000(benchmark::State& state)
{
    GssBenchClient& s = setup();
    if (!s.ok) {
        state.SkipWithError("no connected client");
        return;
    }
    GenShmChgInfo c{1, 1, genShmOp_Update, 0};
    auto          fill = [&] {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            gssAppSync(s.gss, &c);
        }
    };
    for (int w = 0; w < 3; w++) {
        fill();
        gssAppCommit(s.gss);
        s.flush();
    }
    long  allocs = uTestAllocs();
    xui32 queue = s.queueSize();
    for (auto _ : state) {
        state.PauseTiming();
        s.flush();
        fill();
        state.ResumeTiming();
        if (!gssAppCommit(s.gss)) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    s.flush();
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    // Non-zero only if a commit still found the link's queue full.
    state.counters["queue_growth_bytes"] = (double)(s.queueSize() - queue);
    state.SetBytesProcessed((int64_t)state.iterations() * (24 + 16 * kBatch));
}
BENCHMARK(BM_GssCommit1000);

// The floor of a commit: the same bytes in one send on a drained loopback
// TCP socket, with the same pause around it.
void BM_RawSend16024(benchmark::State& state)
{
    GssBenchClient& s = setup();
    int    fd = s.drain.connectOne();
    std::vector<char> buf(24 + 16 * kBatch, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        state.ResumeTiming();
        if (send(fd, buf.data(), buf.size(), 0) != (ssize_t)buf.size()) {
            state.SkipWithError("send failed");
            break;
        }
    }
    close(fd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_RawSend16024);

} // namespace
