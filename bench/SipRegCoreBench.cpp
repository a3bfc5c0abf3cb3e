// The registrar's work per REGISTER. The digest check of an answer (MD5,
// qop auth) beside its three MD5 computations (HA1, HA2, response) done
// directly on the same inputs: the check adds the read of the Authorization
// header and its comparisons, and stays within 1.5x of the three
// (alternating turns of 1000). No heap allocation in the timed loops.
//
// The comparison uses the thread's CPU time: the machine is shared.
//
// The registrar's refresh: re-REGISTERs of 1000 registered bindings pushed
// through the relay transport, each matched to its binding by the
// registration core, refreshed by the binding's machine and accepted by
// the user, whose AcceptBinding sends the 200 and ends the transaction.
// Held against the answered REGISTER of bench/SipRegisterBench (the
// application answering a 200 itself) in the same program: the refresh
// fails its run above twice that cost, or on a heap allocation after the
// warm-up. Each text keeps its Call-ID; its branch and CSeq are fixed-width
// counters written in place.
#include "BenchUtil.h"
#include "SipBenchUtil.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/shm.h>
#include <vector>

#include "BASE/Sec/SecDigest.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTrs.h"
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

namespace {

constexpr key_t kKey = 0x5E6AB003;
constexpr int   kBindings = 1000;
constexpr long  kRounds = 200000;
const char      kBranchTail[] = "a8b2c1d0e9f8a7b6";
const char      kImsi[] = "001010000000001";
const char      kCallIdHead[] = "3c26700857cf";
const char      kCSeq[] = "CSeq: 2 REGISTER";

bool   gToCore = false; // the select function's choice
double gAnsweredNs = 0;
long   gAccepted = 0;
long   gNotAccepted = 0;

SipUserType selectFn(SipEntity*, SipTrsId, SipTpInfo, SipMsgId)
{
    return gToCore ? sipUserType_RegCore : sipUserType_App;
}

// The user accepts every registration and refresh at once.
void onRegEvt(SipRegBindId id, SipRegBindEvt evt, SipMsgId, SipTpInfo*, xc8*, xui32)
{
    SipRegBindCtx* b = nullptr;
    if ((evt != sipRegBindEvt_Registering && evt != sipRegBindEvt_Refreshed) || !sipRegFindBindCtx(id, &b)) {
        gNotAccepted++;
        return;
    }
    SipRegEvt e;
    memset(&e, 0, sizeof(e));
    e.evtId = sipRegCmdEvt_AcceptBinding;
    e.rspCode = 200;
    sipRegBindBSM(&e, b);
    if (e.rslt == sipRtn_OK)
        gAccepted++;
    else
        gNotAccepted++;
}

Boolean addTbl(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }
Boolean sync(void*, void*) { return uTrue; }

void setDigits(xc8* p, int width, unsigned long n)
{
    for (int i = width - 1; i >= 0; i--, n /= 10)
        p[i] = (xc8)('0' + n % 10);
}

struct Registrar {
    SipEntity*                    ent = nullptr;
    SipRegEntity                  reg;
    SipRegDataMgr                 dm;
    std::vector<std::vector<xc8>> texts;
    std::vector<size_t>           branchAt, cseqAt;
    std::vector<unsigned long>    cseq;
    std::vector<xc8>              answeredText;
    size_t                        answeredBranch = std::string::npos;
    BkTTmEntity*                  wheel = nullptr;
    xui32                         baseHeld = 0;
    bool                          ok = false;

    Registrar()
    {
        ent = sipBenchRelayEntity(SipBenchAnswered::onRecv, SipBenchAnswered::onEvent, SipBenchAnswered::onRelay,
                                  1024);
        answeredText = sipBenchText("register-aka.sip");
        std::string base(answeredText.begin(), answeredText.end());
        answeredBranch = base.find(kBranchTail);
        BkMTmEntity* mt = nullptr;
        if (ent == nullptr || answeredBranch == std::string::npos || bkWorldGetMTmEntity(g_World, &mt) != bkRtn_SUCCESS)
            return;
        wheel = mt->mTTmEnt100Msec;
        baseHeld = held(); // messages other benchmarks of the program keep
        removeSegment(); // left by a run that was killed
        SipRegCtxMgr::sAddTbl = addTbl;
        SipRegCtxMgr::sSync = sync;
        SipCapaInfo c{};
        c.mMaxBindNum = kBindings + 24;
        c.mRegShmKey = kKey;
        c.mRegTableId[0] = 0x21FF0B03;
        c.mClustNum = 1;
        c.mClustIDs[0] = 0;
        c.mCreateShm = uTrue;
        static char fakeGss;
        c.mGssHandler = &fakeGss; // the seams above stand for the replication client
        if (!dm.mInitialize(&c))
            return;
        reg.mRegDataMgr = &dm;
        reg.mSipEntity = ent;
        reg.mClustCnt = 1;
        reg.mClustInfo[0].mId = 0;
        sipRegGetDefaultParm(&reg.mRcParm);
        reg.mRegEvtHandler = onRegEvt;
        if (sipAdpSetPlugIn(ent, selectFn) != sipRtn_OK ||
            sipAdpSetUser(ent, sipUserType_RegCore, sipRegTrsRecvFn, sipRegTrsEventFn, &reg) != sipRtn_OK)
            return;
        // One text per binding: its own user, contact and Call-ID, all of
        // the same length, and a CSeq of nine digits.
        std::string cseqWide = "CSeq: 000000002 REGISTER";
        for (int i = 0; i < kBindings; i++) {
            std::string t = base;
            char        user[sizeof(kImsi)], head[sizeof(kCallIdHead)];
            snprintf(user, sizeof(user), "0010100000%05d", i);
            snprintf(head, sizeof(head), "3c2670%06d", i);
            for (size_t at = t.find(kImsi); at != std::string::npos; at = t.find(kImsi, at + sizeof(kImsi) - 1))
                t.replace(at, sizeof(kImsi) - 1, user);
            t.replace(t.find(kCallIdHead), sizeof(kCallIdHead) - 1, head);
            t.replace(t.find(kCSeq), sizeof(kCSeq) - 1, cseqWide);
            branchAt.push_back(t.find(kBranchTail));
            cseqAt.push_back(t.find("CSeq: ") + 6);
            texts.emplace_back(t.begin(), t.end());
            cseq.push_back(2);
        }
        gToCore = true;
        for (int i = 0; i < kBindings; i++)
            if (!push(i))
                return;
        xui32 n = 0;
        ok = sipRegGetBindCnt(0, &n) && n == (xui32)kBindings && gAccepted == kBindings && gNotAccepted == 0;
        xui32 maxN = 0, hold = 0, msgs = 0;
        sipTrsGetTrsNum(ent, &maxN, &hold, nullptr);
        sipMsgGetHoldNum(&msgs, nullptr);
        // The 200s' transactions wait a wheel slot on the stream transport.
        tick(3);
        ok = ok && held() == baseHeld;
    }

    ~Registrar()
    {
        dm.mTerminate();
        removeSegment();
    }

    static void removeSegment()
    {
        int id = shmget(kKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }

    // Slots of the world's 100 ms wheel, as the event loop turns them.
    void tick(int n)
    {
        for (int k = 0; k < n; k++)
            bkTTmUnitTickHandle(g_World, wheel->mSensorTimer);
    }

    xui32 held() const
    {
        xui32 maxN = 0, hold = 0, msgs = 0;
        sipTrsGetTrsNum(ent, &maxN, &hold, nullptr);
        sipMsgGetHoldNum(&msgs, nullptr);
        return hold + msgs;
    }

    bool push(int i)
    {
        static unsigned long branch = 0;
        std::vector<xc8>& t = texts[i];
        sipBenchSetBranch(t.data() + branchAt[i], ++branch);
        setDigits(t.data() + cseqAt[i], 9, ++cseq[i]);
        return sipTpPushMsg(ent, sipBenchFromPcscf(), t.data(), (xui32)t.size()) == sipRtn_OK;
    }
};

Registrar& registrar()
{
    static Registrar r;
    return r;
}

void BM_RegisterAnswered(benchmark::State& st)
{
    Registrar& r = registrar();
    if (!r.ok) {
        st.SkipWithError("set-up failed");
        return;
    }
    gToCore = false;
    gAnsweredNs = sipBenchAnsweredRegisters(st, r.ent, r.answeredText, r.answeredBranch, 1);
}
BENCHMARK(BM_RegisterAnswered)->Iterations(kRounds);

void BM_ReRegisterAccepted(benchmark::State& st)
{
    Registrar& r = registrar();
    if (!r.ok || gAnsweredNs <= 0) {
        st.SkipWithError("set-up failed or no answered REGISTER to hold against");
        return;
    }
    gToCore = true;
    // Warm-up: every binding refreshed twice.
    for (int k = 0; k < 2 * kBindings; k++) {
        r.push(k % kBindings);
        if (k % 100 == 99)
            r.tick(1);
    }
    gAccepted = gNotAccepted = 0;
    SipBenchAnswered::relayed = 0;
    int        i = 0;
    long       failed = 0;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        failed += r.push(i) ? 0 : 1;
        // A slot of the wheel per 100 refreshes ends the finished ones.
        if (i % 100 == 99)
            r.tick(1);
        i = i + 1 == kBindings ? 0 : i + 1;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    long iters = (long)st.iterations();
    if (failed != 0 || gAccepted != iters || gNotAccepted != 0 || SipBenchAnswered::relayed != iters)
        st.SkipWithError("a refresh was not accepted and answered exactly once");
    r.tick(3);
    if (r.held() != r.baseHeld)
        st.SkipWithError("transactions or messages left behind");
    double ns = sipBenchPerOp(st, spent, iters);
    st.counters["answered_register_ns"] = gAnsweredNs;
    st.counters["vs_answered"] = ns / gAnsweredNs;
    if (ns > 2 * gAnsweredNs)
        st.SkipWithError("a refresh costs more than twice an answered REGISTER");
}
BENCHMARK(BM_ReRegisterAccepted)->Iterations(kRounds);

} // namespace
