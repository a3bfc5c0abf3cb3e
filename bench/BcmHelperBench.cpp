// The call model's helpers on a decoded INVITE with SDP (bench/data/
// invite-sdp.sip), 10^6 calls each, without heap allocation after warm-up:
// the canonical Request-URI within 1.2x of reading the start line and
// encoding its URI directly, reading the Route user part within 3x of
// writing it, and classifying a 1 KiB two-stream SDP within 3x of a plain
// memchr walk over its lines. Ratios come from one run.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmSipMsg.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"

namespace {

constexpr long kCalls = 1000000;

double gDirect = 0, gReqUri = 0, gMake = 0, gAnalyze = 0, gWalk = 0, gMedia = 0;

SipMsgId invite()
{
    static std::vector<xc8> text = sipBenchText("invite-sdp.sip");
    static SipMsgId id = sipBenchDecoded(text.data(), text.size());
    return id;
}

// About 1 KiB: an audio and a video stream with dynamic payload types.
const std::string& sdp()
{
    static std::string s = [] {
        std::string t = "v=0\r\no=- 1702000000 1702000000 IN IP4 10.20.30.40\r\ns=-\r\nc=IN IP4 10.20.30.40\r\n"
                        "t=0 0\r\nm=audio 49152 RTP/AVP 116 107 97 105 100\r\nb=AS:41\r\n";
        for (int i = 0; i < 8; ++i)
            t += "a=fmtp:116 mode-change-capability=2;max-red=0\r\n";
        t += "a=rtpmap:116 AMR-WB/16000/1\r\na=ptime:20\r\nm=video 49154 RTP/AVP 98 99\r\nb=AS:960\r\n";
        while (t.size() < 960)
            t += "a=fmtp:98 profile-level-id=42e01f;packetization-mode=1\r\n";
        t += "a=rtpmap:98 H264/90000\r\na=sendrecv\r\n";
        return t;
    }();
    return s;
}

xc8 gBuf[256];

void BM_ReqUriDirect(benchmark::State& st)
{
    gDirect = sipBenchTimed(st, [] {
        static SipStartLineValue sl;
        xui32 n = 0;
        return sipMsgGetValue(invite(), sipMsgPDU_StartLine, &sl, sizeof(sl), 0) == sipRtn_OK &&
               sipMsgEncodeSipUri2Canonical(&sl.u.mRequest.mUri, gBuf, sizeof(gBuf), &n, uFalse) == sipRtn_OK;
    });
}
BENCHMARK(BM_ReqUriDirect)->Iterations(kCalls);

void BM_GetReqURI(benchmark::State& st)
{
    gReqUri = sipBenchTimed(st, [] { return bcmSipMsgGetReqURI(invite(), gBuf, sizeof(gBuf), uTrue) == uTrue; });
}
BENCHMARK(BM_GetReqURI)->Iterations(kCalls);

BcmUserInfo gInfo{(1ull << 49) + 5, BCSM_DIR_terminate, 3, uTrue, 0};

void BM_MakeUserInfo(benchmark::State& st)
{
    gMake = sipBenchTimed(st, [] { return bcmSipMsgMakeUserInfo(&gInfo, gBuf, sizeof(gBuf)) == uTrue; });
}
BENCHMARK(BM_MakeUserInfo)->Iterations(kCalls);

void BM_AnalyzeUserInfo(benchmark::State& st)
{
    static xc8 text[] = "v01i03svct000200000000000500";
    static BcmUserInfo out;
    gAnalyze = sipBenchTimed(st, [] { return bcmSipMsgAnalyzeUserInfo(text, &out) == uTrue; });
}
BENCHMARK(BM_AnalyzeUserInfo)->Iterations(kCalls);

void BM_MemchrLines(benchmark::State& st)
{
    static std::vector<xc8> t(sdp().begin(), sdp().end());
    gWalk = sipBenchTimed(st, [] {
        const xc8* p = t.data();
        const xc8* end = p + t.size();
        int lines = 0;
        while (p < end) {
            const void* nl = memchr(p, '\n', (size_t)(end - p));
            p = nl != nullptr ? static_cast<const xc8*>(nl) + 1 : end;
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
        return lines > 0;
    });
}
BENCHMARK(BM_MemchrLines)->Iterations(kCalls);

void BM_GetMediaType(benchmark::State& st)
{
    static std::vector<xc8> t = [] {
        std::vector<xc8> v(sdp().begin(), sdp().end());
        v.push_back('\0');
        return v;
    }();
    gMedia = sipBenchTimed(st, [] { return bcmSipMsgGetMediaType(t.data(), (xui32)t.size() - 1) == MediaType_Video; });
}
BENCHMARK(BM_GetMediaType)->Iterations(kCalls);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gDirect);
    double reqUri = gDirect > 0 ? gReqUri / gDirect : 99;
    double user = gMake > 0 ? gAnalyze / gMake : 99;
    double media = gWalk > 0 ? gMedia / gWalk : 99;
    st.counters["requri_vs_direct"] = reqUri;
    st.counters["analyze_vs_make"] = user;
    st.counters["media_vs_memchr"] = media;
    if (reqUri > 1.2 || user > 3 || media > 3)
        st.SkipWithError("a helper costs more than its bound");
}
BENCHMARK(BM_Checks)->Iterations(1);

}  // namespace
