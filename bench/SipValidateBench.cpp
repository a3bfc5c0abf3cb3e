// Every request the node receives passes the checks the call model turns on
// (Max-Forwards and the Request-URI scheme) before any transaction is
// looked for. A decoded IMS REGISTER is validated 10^6 times with both on;
// decoding and deleting the same text is timed beside it. No heap
// allocation in the timed loops. The last benchmark checks, in the same run,
// that the two checks cost less than the decode.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"

namespace {

constexpr long kMessages = 1000000;

double gDecodeDelete = 0;
double gValidate = 0;

std::vector<xc8>& registerText()
{
    static std::vector<xc8> text = sipBenchText("register-aka.sip");
    return text;
}

void trsRecvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void trsEventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}
void relayNone(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) {}

// A relay-mode stack with the call model's two checks on; made once.
SipEntity* entity()
{
    static SipEntity* ent = [] {
        SipEntity* e = sipBenchRelayEntity(trsRecvNone, trsEventNone, relayNone, 8);
        if (e == nullptr || sipCheckMaxForwards(e, uTrue) != sipRtn_OK ||
            sipCheckURIScheme(e, uTrue) != sipRtn_OK)
            return (SipEntity*)nullptr;
        return e;
    }();
    return ent;
}

void BM_DecodeDelete(benchmark::State& st)
{
    gDecodeDelete = sipBenchDecodeDelete(st, registerText());
}
BENCHMARK(BM_DecodeDelete)->Iterations(kMessages);

void BM_ValidateRegister(benchmark::State& st)
{
    SipEntity*        ent = entity();
    std::vector<xc8>& t = registerText();
    SipTpInfo         info = sipBenchFromPcscf();
    SipMsgId          id = 0;
    if (ent == nullptr || sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK) {
        st.SkipWithError("set-up failed");
        return;
    }
    SipMsgValEntity* val = ent->mMsgValEntity;
    Boolean          sendResp = uTrue;
    if (val->mMsgValCheck(id, info, &sendResp, t.data(), (xui32)t.size()) != sipRtn_OK ||
        sendResp) {
        st.SkipWithError("the REGISTER does not pass");
        sipMsgDelete(id);
        return;
    }
    long passed = 0;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        if (val->mMsgValCheck(id, info, &sendResp, t.data(), (xui32)t.size()) == sipRtn_OK &&
            !sendResp)
            passed++;
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    if (passed != (long)st.iterations())
        st.SkipWithError("a validation did not pass");
    sipMsgDelete(id);
    gValidate = sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_ValidateRegister)->Iterations(kMessages);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gValidate);
    double share = gDecodeDelete > 0 ? gValidate / gDecodeDelete : 99;
    st.counters["validate_vs_decode_delete"] = share;
    if (share >= 1)
        st.SkipWithError("the two checks cost as much as decoding the request");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
