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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define ZOVE_BENCH_COUNT_MALLOC
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTp.h"

namespace {

constexpr long kMessages = 1000000;

double gDecodeDelete = 0;
double gValidate = 0;

std::vector<xc8>& registerText()
{
    static std::vector<xc8> text = [] {
        std::ifstream f(std::string(ZOVE_BENCH_DATA_DIR) + "/register-aka.sip", std::ios::binary);
        std::string   s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return std::vector<xc8>(s.begin(), s.end());
    }();
    return text;
}

long cpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (long)t.tv_sec * 1000000000L + t.tv_nsec;
}

double perOp(benchmark::State& st, long ns, long ops)
{
    double v = ops != 0 ? (double)ns / (double)ops : 0;
    st.counters["cpu_ns_per_op"] = v;
    return v;
}

void trsRecvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void trsEventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}
void relayNone(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) {}

// A relay-mode stack with the call model's two checks on; made once.
SipEntity* entity()
{
    static SipEntity* ent = [] {
        g_logLev = 0;
        g_World = nullptr;
        BkWorld*   w = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/zove";
        char* argv[] = {a0, nullptr};
        if (bkWorldInit(bkWorld_Select, 1, argv, opt, &w) != bkRtn_SUCCESS)
            return (SipEntity*)nullptr;
        SipCapaInfo capa;
        memset(&capa, 0, sizeof(capa));
        capa.mInitTpNum = 4;
        capa.mInitTrsNum = 8;
        capa.mInitMsgNum = 16;
        SipEntity* e = nullptr;
        SipTpId    relayId = 0;
        if (sipInit(w, trsRecvNone, trsEventNone, &capa, nullptr, &e) != sipRtn_OK ||
            sipSetRelay(e, relayNone, 1) != sipRtn_OK || sipMakeRelayTp(e, &relayId) != sipRtn_OK ||
            sipCheckMaxForwards(e, uTrue) != sipRtn_OK || sipCheckURIScheme(e, uTrue) != sipRtn_OK)
            return (SipEntity*)nullptr;
        return e;
    }();
    return ent;
}

SipTpInfo fromPcscf()
{
    SipTpInfo i;
    memset(&i, 0, sizeof(i));
    i.mProtocol = sipProtocol_tcp;
    strcpy(i.mRemoteAddr.mHost.mValue, "10.20.30.40");
    i.mRemoteAddr.mHost.mType = sipHostType_IPv4;
    i.mRemoteAddr.mPort = 5060;
    return i;
}

void BM_DecodeDelete(benchmark::State& st)
{
    std::vector<xc8>& t = registerText();
    SipMsgId          id = 0;
    g_logLev = 0;
    if (sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK) {
        st.SkipWithError("REGISTER does not decode");
        return;
    }
    sipMsgDelete(id);
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = cpuNs();
    for (auto _ : st) {
        id = 0;
        if (sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK)
            st.SkipWithError("REGISTER does not decode");
        sipMsgDelete(id);
    }
    long spent = cpuNs() - c0;
    ac.total += ac.now() - a0;
    gDecodeDelete = perOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_DecodeDelete)->Iterations(kMessages);

void BM_ValidateRegister(benchmark::State& st)
{
    SipEntity*        ent = entity();
    std::vector<xc8>& t = registerText();
    SipTpInfo         info = fromPcscf();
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
    long       c0 = cpuNs();
    for (auto _ : st) {
        if (val->mMsgValCheck(id, info, &sendResp, t.data(), (xui32)t.size()) == sipRtn_OK &&
            !sendResp)
            passed++;
    }
    long spent = cpuNs() - c0;
    ac.total += ac.now() - a0;
    if (passed != (long)st.iterations())
        st.SkipWithError("a validation did not pass");
    sipMsgDelete(id);
    gValidate = perOp(st, spent, (long)st.iterations());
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
