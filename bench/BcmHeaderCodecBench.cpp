// The call model reads the charging headers of every initial request and
// the visited network of every REGISTER; Security-Verify (nine items) and
// Feature-Caps have no caller yet. Each getter runs on a stored message
// 10^6 times without heap allocation after its first call, and must cost
// at most twice decoding a SIP URI of 150 bytes (sipMsgDecode2SipUri, the
// SIP grammar on the same runtime), measured in the same run.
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

// 150 bytes each.
const char kVector[] =
    "icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";icid-generated-at=192.0.2.10;"
    "orig-ioi=home1.operator.net;term-ioi=\"visited2.op.net\";cha=4b6f0011223";
const char kUri[] =
    "sip:+14085551234;npdi;rn=+14085550000@ims.mnc001.mcc310.3gppnetwork.org:5060;user=phone;"
    "transport=tcp;lr;maddr=scscf1.home1.operator.net;method=INVITE";
static_assert(sizeof(kVector) - 1 == 150 && sizeof(kUri) - 1 == 150);

// Each timed benchmark leaves its cost here and BM_Checks compares them at the end. A value still
// at 0 means that its benchmark stored nothing, for instance because a filter left it out.
double gUri = 0, gVector = 0, gVisited = 0, gFnAddr = 0, gVerify = 0, gCaps = 0;

SipMsgId stored()
{
    // Text and id are static, so the message is built and decoded on the first call only, and
    // later calls cost no more than the check that this is done. The text also stays alive as long
    // as the id is in use.
    static std::string text = std::string("INVITE sip:bob@example.com SIP/2.0\r\n"
                                          "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK776asdhds\r\n"
                                          "Max-Forwards: 70\r\n"
                                          "To: <sip:bob@example.com>\r\n"
                                          "From: <sip:alice@example.com>;tag=1928301774\r\n"
                                          "Call-ID: a84b4c76e66710@10.0.0.1\r\n"
                                          "CSeq: 314159 INVITE\r\n"
                                          "P-Visited-Network-ID: \"Visited network number 1\"\r\n"
                                          "P-Charging-Function-Addresses: ccf=192.0.2.20;ccf=192.0.2.21;"
                                          "ecf=ecf1.home1.net\r\n"
                                          "Security-Verify: ipsec-3gpp;q=0.1;alg=hmac-sha-1-96;prot=esp;"
                                          "mod=trans;ealg=aes-cbc;spi-c=98765432;spi-s=87654321;port-c=8642;"
                                          "port-s=7531\r\n"
                                          "Feature-Caps: *;+g.3gpp.trf=\"<sip:192.0.2.10;lr;"
                                          "iotl=homeA-visitedA>\";+g.3gpp.home-visited=\"<192.0.2.20>\"\r\n"
                                          "P-Charging-Vector: ") +
                              kVector + "\r\nContent-Length: 0\r\n\r\n";
    static SipMsgId id = sipBenchDecoded(text.data(), text.size());
    return id;
}

void BM_DecodeSipUri(benchmark::State& st)
{
    // The vector leaves out the terminating NUL, so the decoder gets exactly the 150 bytes
    // asserted above. Being static, uri and u can be used in the lambda without a capture.
    static std::vector<xc8> uri(kUri, kUri + sizeof(kUri) - 1);
    static SipUri u;
    gUri = sipBenchTimed(st, [] { return sipMsgDecode2SipUri(uri.data(), (xui32)uri.size(), &u) == sipRtn_OK; });
}
BENCHMARK(BM_DecodeSipUri)->Iterations(kCalls);

void BM_GetPChrgVector(benchmark::State& st)
{
    static CscfICID icid;
    static CscfName addr;
    static CscfIOI orig, term;
    static CscfChaParm cha;
    // The lambda includes the call to stored(), so its small lookup cost counts against each
    // getter but not against the URI baseline.
    gVector = sipBenchTimed(st, [] { return bcmSipMsgGetPChrgVector(stored(), &icid, &addr, &orig, &term, &cha) == uTrue; });
}
BENCHMARK(BM_GetPChrgVector)->Iterations(kCalls);

void BM_GetPVisitNetID(benchmark::State& st)
{
    static CscfVNID v;
    // Success takes more than the return code here: the network id must also be non-empty.
    gVisited = sipBenchTimed(st, [] { return bcmSipMsgGetPVisitNetID(stored(), &v) == uTrue && v[0] != '\0'; });
}
BENCHMARK(BM_GetPVisitNetID)->Iterations(kCalls);

void BM_GetPChrgFnAddr(benchmark::State& st)
{
    static CscfChrgAddr a;
    gFnAddr = sipBenchTimed(st, [] { return bcmSipMsgGetPChrgFnAddr(stored(), &a) == uTrue; });
}
BENCHMARK(BM_GetPChrgFnAddr)->Iterations(kCalls);

void BM_GetSecurityVerify(benchmark::State& st)
{
    static BCM_SecMechanismName name;
    static BCM_SecMechParm parm;
    gVerify = sipBenchTimed(st, [] {
        // 0x80FF has nine bits set, as many as the stored header has parameters after the
        // mechanism name (q, alg, prot, mod, ealg, spi-c, spi-s, port-c, port-s). The comparison
        // is exact, so a change to that header may need a new mask here.
        return bcmSipMsgGetSecurityVerify(stored(), &name, &parm) == uTrue && parm.bit_mask == 0x80FF;
    });
}
BENCHMARK(BM_GetSecurityVerify)->Iterations(kCalls);

void BM_GetFeatureCaps(benchmark::State& st)
{
    static CscfURI trf, loopback, visited, icsi;
    gCaps = sipBenchTimed(st, [] {
        // Only visited is tested for content; the other three outputs are passed but not looked
        // at.
        return bcmSipMsgGetFeatureCaps(stored(), trf, loopback, visited, icsi) == uTrue && visited[0] != '\0';
    });
}
BENCHMARK(BM_GetFeatureCaps)->Iterations(kCalls);

// Has to stay registered after the benchmarks above, since it reads the costs they stored and the
// library runs them in order of registration by default.
void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gUri);
    bool over = false;
    for (auto [name, v] : {std::pair{"vector_vs_uri", gVector}, std::pair{"visited_vs_uri", gVisited},
                           std::pair{"fnaddr_vs_uri", gFnAddr}, std::pair{"verify_vs_uri", gVerify},
                           std::pair{"caps_vs_uri", gCaps}}) {
        // Without a baseline the ratio becomes 99, so the check fails instead of passing
        // unmeasured. A getter that was left out gives 0 and passes.
        double r = gUri > 0 ? v / gUri : 99;
        st.counters[name] = r;
        // The loop goes on after a getter is over the bound, so every ratio gets its counter. With
        // a URI cost of 400 ns, 700 ns gives 1.75 and passes, 900 ns gives 2.25 and fails; exactly
        // 2 still passes.
        over = over || r > 2;
    }
    if (over)
        st.SkipWithError("a getter costs more than twice decoding a SIP URI of its size");
}
// One iteration is enough, because the loop measures nothing and the ratios are worked out after
// it.
BENCHMARK(BM_Checks)->Iterations(1);

}  // namespace
