// Call matching against the trace jobs (up to twice per SIP message) and the
// report of a traced message into the trace-report library.
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "platform/ntrace/ntraceRec.h"

namespace {

const std::string kParty = "sip:+4930123456789012345@ims.example.net"; // 40 characters

// A fresh agent state holding n jobs that miss kParty, then, for a hit, one
// that matches; firstId steers the table id the first job takes.
void setup(int n, bool hit, xi32 firstId = 1)
{
    g_logLev = 0;
    delete g_aTrcEntity;
    g_aTrcEntity = new ATrcEntity();
    g_aTrcEntity->mInit(80000);
    g_trcIsSetup = uTrue;
    // The free-id search takes the position after the last one taken.
    ((ATrcDataUId*)g_aTrcEntity->mJobList)->mLastBucket = (xui32)(firstId - 2 + 80000) % 80000;
    for (int i = 0; i < n; i++) {
        ATrcData d;
        memset(&d, 0, sizeof(d));
        d.mIdx = 1000000 + (xui32)i + 1;
        d.mData.jobIdx = i + 1;
        d.mData.protocol = PROTO_SIP;
        bool last = i == n - 1;
        snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", hit && last ? "sip:+49301234" : "sip:+4940");
        g_aTrcEntity->mSet(&d);
    }
}

void runCond(benchmark::State& st)
{
    AS_TRC_COND c;
    memset(&c, 0, sizeof(c));
    snprintf(c.pttId, sizeof(c.pttId), "%s", kParty.c_str());
    c.protocol = PROTO_SIP;
    AS_TRC_CALL_ID id{};
    AllocCount     ac(st);
    long           a0 = ac.now();
    xui64          cid = 1;
    for (auto _ : st) {
        benchmark::DoNotOptimize(trcCond(&c, cid++, &id));
    }
    ac.total += ac.now() - a0;
}

void BM_TrcCondMiss(benchmark::State& st)
{
    setup((int)st.range(0), false);
    runCond(st);
}
BENCHMARK(BM_TrcCondMiss)->Arg(0)->Arg(1)->Arg(10)->Arg(100);

void BM_TrcCondHit(benchmark::State& st)
{
    setup((int)st.range(0), true);
    runCond(st);
}
BENCHMARK(BM_TrcCondHit)->Arg(1)->Arg(10)->Arg(100);

// One job at table id 1 against one at id 79999: the cost follows the jobs
// held, not the table's size.
void BM_TrcCondOneJobAtId(benchmark::State& st)
{
    setup(1, true, (xi32)st.range(0));
    st.counters["tableId"] = g_aTrcEntity->mUsedIds[0];
    runCond(st);
}
BENCHMARK(BM_TrcCondOneJobAtId)->Arg(1)->Arg(79999);

std::string gDetail(2048, 'x');
AS_TRC_CALL_ID gId{1000001, 0x1A010001, 0};

void BM_SipTrcReport2K(benchmark::State& st)
{
    ntraceRecSetNullSink(true);
    AllocCount ac(st);
    long       a0 = ac.now();
    for (auto _ : st) {
        benchmark::DoNotOptimize(sipTrcReport(1, &gId, 1, 1, "192.168.10.20", 5060, "192.168.10.30", 5070,
                                              "INVITE sip:bob@ims.example.net SIP/2.0", gDetail.c_str()));
    }
    ac.total += ac.now() - a0;
    ntraceRecSetNullSink(false);
}
BENCHMARK(BM_SipTrcReport2K);

// The floor of a report: the two address texts and the time.
void BM_ReportBaseline(benchmark::State& st)
{
    char local[128], remote[128];
    for (auto _ : st) {
        snprintf(local, sizeof(local), "%s:%d", "192.168.10.20", 5060);
        snprintf(remote, sizeof(remote), "%s:%d", "192.168.10.30", 5070);
        timeval now;
        gettimeofday(&now, nullptr);
        benchmark::DoNotOptimize(local);
        benchmark::DoNotOptimize(remote);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ReportBaseline);

} // namespace

BENCHMARK_MAIN();
