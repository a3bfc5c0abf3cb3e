// A REGISTER answered end to end in relay mode: pushed in, matched (a miss,
// so a new server transaction with its key and owner), handed to the
// application, which builds the 200 from the transaction and sends it; the
// relay function drops the text and the transaction is then deleted by
// force. 10^6 REGISTERs, each with a branch of its own (a fixed-width
// counter written into the text in place). The second benchmark pushes
// every text twice before the deletion: the copy is absorbed and the 200
// re-sent. No heap allocation in the timed loops.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {

constexpr long kMessages = 1000000;
const char     kBranchTail[] = "a8b2c1d0e9f8a7b6";   // rewritten with the counter

long     gAnswered = 0;
long     gRelayed = 0;
long     gSendFail = 0;
SipTrsId gLastTrs = 0;
bool     gDeleteInHandler = true;

std::vector<xc8>& registerText()
{
    static std::vector<xc8> text = sipBenchText("register-aka.sip");
    return text;
}

size_t branchAt()
{
    std::vector<xc8>& t = registerText();
    std::string       s(t.begin(), t.end());
    return s.find(kBranchTail);
}

// The branch's last 16 characters become the counter in hexadecimal.
void setBranch(size_t at, unsigned long n)
{
    static const char hex[] = "0123456789abcdef";
    xc8*              p = registerText().data() + at;
    for (int i = 15; i >= 0; i--, n >>= 4)
        p[i] = hex[n & 0xF];
}

void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) { gRelayed++; }

void onRecv(SipEntity* pEntity, SipTrsId trsId, SipMsgId, SipTpInfo, xc8*, xui32, void*)
{
    SipMsgId rsp = 0;
    if (trsId == 0 || sipTrsMakeResponse(pEntity, 200, trsId, &rsp, nullptr) != sipRtn_OK ||
        sipTrsSend(pEntity, trsId, rsp, nullptr, nullptr, nullptr) != sipRtn_OK) {
        gSendFail++;
        return;
    }
    gAnswered++;
    gLastTrs = trsId;
    if (gDeleteInHandler)
        sipTermTrs(pEntity, trsId, uTrue);
}

void onEvent(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

SipEntity* entity()
{
    static SipEntity* ent = sipBenchRelayEntity(onRecv, onEvent, onRelay, 64);
    return ent;
}

void runRegisters(benchmark::State& st, int pushes)
{
    SipEntity*        ent = entity();
    std::vector<xc8>& t = registerText();
    static size_t     at = branchAt();
    SipTpInfo         info = sipBenchFromPcscf();
    if (ent == nullptr || at == std::string::npos) {
        st.SkipWithError("set-up failed");
        return;
    }
    gDeleteInHandler = pushes == 1;
    static unsigned long n = 0;
    // Warm-up: store, key table and wheel reach their working size.
    for (int i = 0; i < 1000; i++) {
        setBranch(at, ++n);
        for (int k = 0; k < pushes; k++)
            sipTpPushMsg(ent, info, t.data(), (xui32)t.size());
        if (pushes > 1)
            sipTermTrs(ent, gLastTrs, uTrue);
    }
    gAnswered = gRelayed = gSendFail = 0;
    xui32 retransR = ent->mStatValue.mGeneral.mRetransR;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        setBranch(at, ++n);
        for (int k = 0; k < pushes; k++)
            if (sipTpPushMsg(ent, info, t.data(), (xui32)t.size()) != sipRtn_OK)
                st.SkipWithError("push failed");
        if (pushes > 1)
            sipTermTrs(ent, gLastTrs, uTrue);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    long iters = (long)st.iterations();
    if (gAnswered != iters || gSendFail != 0 || gRelayed != iters * pushes)
        st.SkipWithError("a REGISTER was not answered exactly once (and re-sent once per copy)");
    if (pushes > 1 && ent->mStatValue.mGeneral.mRetransR - retransR != (xui32)iters)
        st.SkipWithError("a copy was not absorbed");
    xui32 maxN = 0, hold = 0, msgs = 0;
    sipTrsGetTrsNum(ent, &maxN, &hold, nullptr);
    sipMsgGetHoldNum(&msgs, nullptr);
    if (hold != 0 || msgs != 0)
        st.SkipWithError("transactions or messages left behind");
    double s = (double)spent / 1e9;
    st.counters["cpu_ns_per_register"] = iters ? (double)spent / (double)iters : 0;
    st.counters["registers_per_s"] = s > 0 ? (double)iters / s : 0;
}

void BM_RegisterAnswered(benchmark::State& st) { runRegisters(st, 1); }
BENCHMARK(BM_RegisterAnswered)->Iterations(kMessages);

void BM_RegisterAnsweredRetransmissionAbsorbed(benchmark::State& st) { runRegisters(st, 2); }
BENCHMARK(BM_RegisterAnsweredRetransmissionAbsorbed)->Iterations(kMessages);

} // namespace
