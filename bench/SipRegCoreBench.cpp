// The registrar's work per REGISTER. The digest check of an answer (MD5,
// qop auth) beside its three MD5 computations (HA1, HA2, response) done
// directly on the same inputs: the check adds the read of the Authorization
// header and its comparisons, and stays within 1.5x of the three. No heap
// allocation in the timed loops.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <cstring>
#include <memory>
#include <string>

#include "BASE/Sec/SecDigest.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "SipRegHdlr.h"

namespace {

const char kUser[] = "alice@ims.mnc001.mcc001.org";
const char kRealm[] = "ims.mnc001.mcc001.org";
const char kPasswd[] = "bench-password";
const char kNonce[] = "ZBvXj2kAEAAAAAAAAAAAAAIAAAAAAAAAAA==";
const char kUri[] = "sip:ims.mnc001.mcc001.org";
const char kCnonce[] = "0a4f113b";
const char kNc[] = "00000001";
xc8        gMethod[] = "REGISTER";

// The three computations with the answer's inputs; the response into out.
bool direct(SecDigestHashHex out)
{
    SecDigestCalHA1_IN h1{secDigestAlgo_MD5,
                          const_cast<xc8*>(kUser),
                          sizeof(kUser) - 1,
                          const_cast<xc8*>(kRealm),
                          sizeof(kRealm) - 1,
                          const_cast<xc8*>(kPasswd),
                          sizeof(kPasswd) - 1,
                          const_cast<xc8*>(kNonce),
                          sizeof(kNonce) - 1,
                          const_cast<xc8*>(kCnonce),
                          sizeof(kCnonce) - 1};
    SecDigestCalHA2_IN h2{secDigestAlgo_MD5, secDigestQoP_auth, gMethod, 8, const_cast<xc8*>(kUri),
                          sizeof(kUri) - 1, nullptr, 0};
    SecDigestCal_IN    r{};
    r.algo = secDigestAlgo_MD5;
    r.qop = secDigestQoP_auth;
    r.nonce = const_cast<xc8*>(kNonce);
    r.nonceLen = sizeof(kNonce) - 1;
    memcpy(r.nonceCnt, kNc, 8);
    r.cnonce = const_cast<xc8*>(kCnonce);
    r.cnonceLen = sizeof(kCnonce) - 1;
    return secDigestCalHA1(&h1, r.ha1) && secDigestCalHA2(&h2, r.ha2) && secDigestCal(&r, out);
}

struct DigestWorld {
    SipRegEntity                   ent;
    std::unique_ptr<SipRegBindCtx> b = std::make_unique<SipRegBindCtx>();
    std::string                    text;
    SipMsgId                       msgId = 0;

    DigestWorld()
    {
        g_logLev = 0;
        sipRegGetDefaultParm(&ent.mRcParm);
        memset(b.get(), 0, sizeof(*b));
        b->bindId = 0x0001000100000001ull;
        snprintf(b->nonce, sizeof(b->nonce), "%s", kNonce);
        b->multiAuthInfo.mAuthItemNum = 1;
        SipAuthInfo& a = b->multiAuthInfo.mAuthInfo[0];
        snprintf(a.mPrid, sizeof(a.mPrid), "%s", kUser);
        snprintf(a.mRealm, sizeof(a.mRealm), "%s", kRealm);
        a.mAlg = sipDigestAlg_MD5;
        snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "%s", kPasswd);
        SecDigestHashHex rsp;
        if (!direct(rsp))
            return;
        text = std::string("REGISTER sip:ims.mnc001.mcc001.org SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bK-bench\r\n"
                           "From: <sip:alice@ims.mnc001.mcc001.org>;tag=1\r\n"
                           "To: <sip:alice@ims.mnc001.mcc001.org>\r\nCall-ID: bench-1\r\nCSeq: 2 REGISTER\r\n"
                           "Authorization: Digest username=\"") +
               kUser + "\", realm=\"" + kRealm + "\", nonce=\"" + kNonce + "\", uri=\"" + kUri + "\", response=\"" +
               rsp + "\", algorithm=MD5, cnonce=\"" + kCnonce + "\", qop=auth, nc=" + kNc +
               "\r\nContent-Length: 0\r\n\r\n";
        msgId = sipBenchDecoded(text.data(), text.size());
    }
};

DigestWorld& digestWorld()
{
    static DigestWorld* w = new DigestWorld;
    return *w;
}

bool check()
{
    DigestWorld& w = digestWorld();
    w.b->nonceCnt = 1;
    return checkDigestRsp(w.b.get(), w.msgId) == uTrue;
}

void BM_DigestByHand(benchmark::State& st)
{
    SecDigestHashHex out;
    sipBenchTimed(st, [&] {
        bool ok = direct(out);
        benchmark::DoNotOptimize(out);
        return ok;
    });
}
BENCHMARK(BM_DigestByHand);

void BM_CheckDigestRsp(benchmark::State& st)
{
    if (digestWorld().msgId == 0) {
        st.SkipWithError("no REGISTER with an answer");
        return;
    }
    sipBenchTimed(st, check);
}
BENCHMARK(BM_CheckDigestRsp);

// The two in alternating turns of 1000, so that a busy neighbour weighs on
// both alike.
void BM_DigestCheckVsByHand(benchmark::State& st)
{
    constexpr int    kTurn = 1000;
    SecDigestHashHex out;
    long             byHand = 0, checks = 0, ok = 0, calls = 0;
    if (digestWorld().msgId == 0 || !check()) {
        st.SkipWithError("no REGISTER with an answer");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    for (auto _ : st) {
        long c0 = sipBenchCpuNs();
        for (int i = 0; i < kTurn; i++) {
            ok += direct(out) ? 1 : 0;
            benchmark::DoNotOptimize(out);
        }
        long c1 = sipBenchCpuNs();
        for (int i = 0; i < kTurn; i++)
            ok += check() ? 1 : 0;
        long c2 = sipBenchCpuNs();
        byHand += c1 - c0;
        checks += c2 - c1;
        calls += 2 * kTurn;
    }
    ac.total += ac.now() - a0;
    if (ok != calls)
        st.SkipWithError("a call failed");
    double ratio = byHand > 0 ? (double)checks / (double)byHand : 99;
    st.counters["check_vs_by_hand"] = ratio;
    if (ratio > 1.5)
        st.SkipWithError("the digest check costs more than 1.5x its three MD5 computations");
}
BENCHMARK(BM_DigestCheckVsByHand)->Iterations(200);

} // namespace
