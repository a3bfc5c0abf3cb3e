// The payload pool carries every message queued on a busy socket and every
// tick timer; the byte trie holds the SIP header-name registry and is asked
// once per received header. The counters show the cost and that the timed
// loops never reach the heap once the pool has grown to its working size.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BASE/Gen/GenPool.h"
#include "BASE/Gen/GenTrie.h"

#include "BenchUtil.h"

namespace {

int gGrowths = 0;
void countGrowth(void*, xi32)
{
    gGrowths++;
}

// Set and take off payloads of state.range(0) bytes with state.range(1)
// others waiting, as a socket's outgoing queue does (no uid table, no
// ticks), or with a uid table as a timer queue (state.range(2)).
void BM_PoolSetGet(benchmark::State& state)
{
    const xui16 size = (xui16)state.range(0);
    const int depth = (int)state.range(1);
    const xui32 uids = state.range(2) ? 1024 : 0;
    GenPool pool(32768, 0, 10240, uids, -1, 0, nullptr, 0, countGrowth, 0);
    std::vector<char> msg(size, 'm');
    void* out = nullptr;
    xui16 len = 0;
    // Warm-up: the queue grows to its working size, the uid table to its.
    for (int i = 0; i < depth; i++)
        pool.mSetPayload(msg.data(), size, nullptr, nullptr, 0);
    for (int i = 0; i < 1000; i++) {
        pool.mSetPayload(msg.data(), size, nullptr, nullptr, 0);
        pool.mGetPayload(&out, &len, nullptr, nullptr);
    }
    gGrowths = 0;
    long allocs = uTestAllocs();
    for (auto _ : state) {
        if (!pool.mSetPayload(msg.data(), size, nullptr, nullptr, 0) ||
            !pool.mGetPayload(&out, &len, nullptr, nullptr)) {
            state.SkipWithError(errorData.string);
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["growths"] = gGrowths;
    state.SetBytesProcessed((int64_t)state.iterations() * size);
}
BENCHMARK(BM_PoolSetGet)
    ->ArgNames({"bytes", "waiting", "uids"})
    ->Args({200, 0, 0})
    ->Args({200, 64, 0})
    ->Args({1500, 64, 0})
    ->Args({4000, 0, 0})
    ->Args({4000, 64, 0})
    ->Args({200, 64, 1})
    ->Args({4000, 64, 1});

// One tick with nothing due: the delta list makes it one count-down
// whatever the number of payloads waiting.
void BM_PoolTickNothingDue(benchmark::State& state)
{
    const int held = (int)state.range(0);
    GenPool pool(1 << 20, 0xFFFFFFF0u, 1 << 20, (xui32)held, -1, -1, nullptr, 0, nullptr, 1024);
    char rec[44] = {};
    for (int i = 0; i < held; i++)
        pool.mSetPayload(rec, sizeof rec, nullptr, nullptr, 0xFFFFFFF0u);
    long allocs = uTestAllocs();
    for (auto _ : state) {
        if (!pool.mHandleTtl()) {
            state.SkipWithError(errorData.string);
            break;
        }
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["held"] = (double)pool.mCurPCount;
}
BENCHMARK(BM_PoolTickNothingDue)->Arg(1)->Arg(10000);

// Periodic timers: every tick one payload falls due and its callback queues
// it again, as the tick timer service does.
void requeue(void* payload, xui16 len, GenPool* pool)
{
    pool->mSetPayload(payload, len, nullptr, requeue, 0);
}
void BM_PoolTickTimers(benchmark::State& state)
{
    const int timers = (int)state.range(0);
    GenPool pool(1 << 16, (xui32)timers, 1 << 16, (xui32)timers, -1, -1, nullptr, 0, nullptr,
                 1024);
    char rec[44] = {};
    // One timer set per tick: after a full period one expires every tick.
    for (int i = 0; i < timers; i++) {
        pool.mSetPayload(rec, sizeof rec, nullptr, requeue, 0);
        pool.mHandleTtl();
    }
    long allocs = uTestAllocs();
    for (auto _ : state) {
        if (!pool.mHandleTtl()) {
            state.SkipWithError(errorData.string);
            break;
        }
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["held"] = (double)pool.mCurPCount;
}
BENCHMARK(BM_PoolTickTimers)->Arg(100)->Arg(10000);

// The header-name registry: full and compact names, 24-byte values.
const char* const kHeaders[] = {
    "Accept", "Accept-Contact", "a", "Accept-Encoding", "Accept-Language", "Alert-Info",
    "Allow", "Allow-Events", "u", "Authentication-Info", "Authorization", "Call-ID", "i",
    "Call-Info", "Contact", "m", "Content-Disposition", "Content-Encoding", "e",
    "Content-Language", "Content-Length", "l", "Content-Type", "c", "CSeq", "Date",
    "Error-Info", "Event", "o", "Expires", "From", "f", "In-Reply-To", "Max-Forwards",
    "MIME-Version", "Min-Expires", "Min-SE", "Organization", "P-Asserted-Identity",
    "P-Access-Network-Info", "P-Charging-Vector", "P-Charging-Function-Addresses",
    "P-Called-Party-ID", "P-Visited-Network-ID", "Path", "Priority", "Privacy",
    "Proxy-Authenticate", "Proxy-Authorization", "Proxy-Require", "RAck", "Reason",
    "Record-Route", "Refer-To", "r", "Referred-By", "b", "Reply-To", "Require", "Retry-After",
    "Route", "RSeq", "Security-Client", "Security-Server", "Security-Verify", "Server",
    "Service-Route", "Session-Expires", "x", "Subject", "s", "Subscription-State",
    "Supported", "k", "Timestamp", "To", "t", "Unsupported", "User-Agent", "Via", "v",
    "Warning", "WWW-Authenticate",
};

void BM_TrieHeaderLookup(benchmark::State& state)
{
    long setup = uTestAllocs();
    GenTrie trie(64, 24, 128, 128);
    std::vector<std::string> names;
    for (const char* h : kHeaders) {
        char value[24] = {};
        xui32 idx = 0;
        trie.mSet(h, (xui32)strlen(h), value, sizeof value, &idx);
        names.emplace_back(h);
    }
    // A miss costs a walk too: names the registry does not hold.
    if (state.range(0))
        names = {"X-Custom-Header", "Contact-Info", "Vias", "P-Charging", "Acceptable"};
    // Shows the hook at work: the registry's own tables and buffers.
    state.counters["setup_allocs"] = (double)(uTestAllocs() - setup);
    size_t i = 0;
    void* val = nullptr;
    xui32 len = 0;
    long allocs = uTestAllocs();
    for (auto _ : state) {
        const std::string& n = names[i];
        Boolean found = trie.mFind(n.data(), (xui32)n.size(), &val, &len);
        if (found != (state.range(0) ? uFalse : uTrue)) {
            state.SkipWithError(errorData.string);
            break;
        }
        benchmark::DoNotOptimize(val);
        if (++i == names.size())
            i = 0;
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
}
BENCHMARK(BM_TrieHeaderLookup)->ArgName("miss")->Arg(0)->Arg(1);

}  // namespace
