// Cost of one log line: file on tmpfs with and without ONCEOPEN, with
// ONCEOPEN and batching (one write per ten lines), the collector link over
// loopback, and a site whose level is off; and a call site at MIN whose
// line is written (an interval over each time) or only counted (a flood). The
// "allocs/line" counter counts heap allocations after warm-up; it must stay 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogNet.h"
#include "BASE/Util/ULogTally.h"

#include "BenchUtil.h"

namespace {

struct LogSetup {
    std::string dir;

    explicit LogSetup(unsigned int lev)
    {
        dir = "/dev/shm/ulogbench-" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        snprintf(g_destFile, sizeof(g_destFile), "%s/bench.log", dir.c_str());
        snprintf(g_blkName, sizeof(g_blkName), "ZOVE");
        g_logSize = 4000000;
        g_logLev = lev;
    }
    ~LogSetup()
    {
        uLogFlush();
        g_logLev = 0;
        if (m_destFd >= 0)
            close(m_destFd);
        m_destFd = -1;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void runLines(benchmark::State& state, int drainFd)
{
    char drain[2048];
    for (int i = 0; i < 100; ++i) {  // warm-up: time zone, first open, rotation names
        uLogGen(LOG_INFO, "ULogBench", __LINE__, "warm-up line %d", i);
        while (drainFd >= 0 && recv(drainFd, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
        }
    }
    long before = uTestAllocs();
    long n = 0;
    for (auto _ : state) {
        uLogGen(LOG_INFO, "ULogBench", __LINE__, "call %ld from %s state=%d", n, "peer", 7);
        ++n;
        while (drainFd >= 0 && recv(drainFd, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
        }
    }
    state.counters["allocs/line"] =
        benchmark::Counter(static_cast<double>(uTestAllocs() - before) / static_cast<double>(n ? n : 1));
}

void BM_ULogFile(benchmark::State& state)
{
    LogSetup s(LOG_FILE | LOG_DATE | LOG_INFO);
    runLines(state, -1);
}
BENCHMARK(BM_ULogFile);

void BM_ULogFileOnceOpen(benchmark::State& state)
{
    LogSetup s(LOG_FILE | LOG_DATE | LOG_ONCEOPEN | LOG_INFO);
    runLines(state, -1);
}
BENCHMARK(BM_ULogFileOnceOpen);

// ONCEOPEN with batching, flushed every tenth line as the loop does once a
// pass: one write() for ten lines.
void BM_ULogFileBatched(benchmark::State& state)
{
    LogSetup s(LOG_FILE | LOG_DATE | LOG_ONCEOPEN | LOG_INFO);
    uLogBatch(uTrue);
    for (int i = 0; i < 100; ++i)  // warm-up: time zone, first open
        uLogGen(LOG_INFO, "ULogBench", __LINE__, "warm-up line %d", i);
    uLogFlush();
    AllocCount ac(state);
    long       a0 = ac.now();
    long       n = 0;
    for (auto _ : state) {
        uLogGen(LOG_INFO, "ULogBench", __LINE__, "call %ld from %s state=%d", n, "peer", 7);
        if (++n % 10 == 0)
            uLogFlush();
    }
    ac.total += ac.now() - a0;
    uLogBatch(uFalse);
}
BENCHMARK(BM_ULogFileBatched);

void BM_ULogNet(benchmark::State& state)
{
    LogSetup s(LOG_FILE | LOG_NET | LOG_DATE | LOG_INFO);
    int         coll = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(coll, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(coll, reinterpret_cast<sockaddr*>(&a), &len);
    unsigned int lev = g_logLev;
    g_logLev = 0;  // keep the client's own line out of the measurement
    m_netFd = uLogNetEstablishClient("127.0.0.1", ntohs(a.sin_port), "ZOVE", 0);
    g_logLev = lev;
    runLines(state, coll);
    g_logLev = 0;
    uLogGen(LOG_INFO, "ULogBench", __LINE__, "closes the link");
    close(m_netFd);
    m_netFd = -1;
    close(coll);
}
BENCHMARK(BM_ULogNet);

void BM_ULogFiltered(benchmark::State& state)
{
    LogSetup s(LOG_FILE | LOG_INFO);
    long     n = 0;
    for (auto _ : state) {
        ULOG(LOG_DEB3, MOD_APP, "ULogBench", "never built %ld", ++n);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ULogFiltered);

// The tallies' clock for the limited sites: still, or an interval on at
// every read so that each line is written.
xi64 gSiteNow = 1000;
xi64 gSiteStep = 0;
xi64 siteClock()
{
    gSiteNow += gSiteStep;
    return gSiteNow;
}

void runSite(benchmark::State& state, xi64 step)
{
    LogSetup s(LOG_FILE | LOG_DATE | LOG_ONCEOPEN | LOG_MIN);
    g_logTallyClockFn = siteClock;
    gSiteStep = ULOG_SITE_SECS;
    for (int i = 0; i < 100; ++i)  // warm-up: time zone, first open
        ULOG(LOG_MIN, MOD_APP, "ULogBench", "call %d from %s state=%d", i, "peer", 7);
    gSiteStep = step;
    AllocCount ac(state);
    long       a0 = ac.now();
    long       n = 0;
    for (auto _ : state) {
        ULOG(LOG_MIN, MOD_APP, "ULogBench", "call %ld from %s state=%d", ++n, "peer", 7);
        benchmark::DoNotOptimize(n);
    }
    ac.total += ac.now() - a0;
    uLogTallyFlush();
    g_logTallyClockFn = nullptr;
}

void BM_ULogSiteWritten(benchmark::State& state)
{
    runSite(state, ULOG_SITE_SECS);
}
BENCHMARK(BM_ULogSiteWritten);

// A flood through one site: a clock read and an add, nothing formatted.
void BM_ULogSiteSuppressed(benchmark::State& state)
{
    runSite(state, 0);
}
BENCHMARK(BM_ULogSiteSuppressed);

// The same on the real coarse clock (no seam), as a live node counts.
void BM_ULogSiteSuppressedCoarseClock(benchmark::State& state)
{
    LogSetup s(LOG_FILE | LOG_DATE | LOG_ONCEOPEN | LOG_MIN);
    long     n = 0;
    ULOG(LOG_MIN, MOD_APP, "ULogBench", "first %ld", n);
    for (auto _ : state) {
        ULOG(LOG_MIN, MOD_APP, "ULogBench", "call %ld from %s state=%d", ++n, "peer", 7);
        benchmark::DoNotOptimize(n);
    }
    uLogTallyFlush();
}
BENCHMARK(BM_ULogSiteSuppressedCoarseClock);

} // namespace
