// Every SIP message of the node passes the relay transport twice: once in
// (decode, top-Via check, received parameter, hand-over) and once out (the
// encoded text to the relay function). An IMS REGISTER is pushed 10^6 times
// to a receive function that only deletes the message, and 10^6 texts are
// sent by description to a relay function that drops them; decoding and
// deleting the same REGISTER is timed beside them. No heap allocation in
// the timed loops. The last benchmark checks, in the same run, that a push
// costs at most twice a decode and delete.
//
// The comparison uses the thread's CPU time: the machine is shared and a
// wall-clock ratio would mostly measure the neighbours.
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
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTpEntity.h"

namespace {

constexpr long kMessages = 1000000;

// CPU nanoseconds per operation of the benchmarks the last one compares.
double gDecodeDelete = 0;
double gPush = 0;

long gReceived = 0;   // messages the receive function got with received= set
long gRelayed = 0;
long gRelayedBytes = 0;

std::vector<xc8>& registerText()
{
    static std::vector<xc8> text = sipBenchText("register-aka.sip");
    return text;
}

// What the transaction layer would get; only the first one is looked at.
void onRecv(SipEntity*, SipMsgId msgId, SipTpInfo, xc8*, xui32)
{
    if (gReceived == 0) {
        SipViaValue via;
        if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) == sipRtn_OK &&
            (via.bit_mask & SipViaValue_received_present) != 0 && strcmp(via.mReceived, "10.20.30.40") == 0)
            gReceived++;
    } else {
        gReceived++;
    }
    sipMsgDelete(msgId);
}

void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32 len)
{
    gRelayed++;
    gRelayedBytes += len;
}

void trsRecvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void trsEventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

// A relay-mode stack whose decoded messages reach onRecv; made once.
SipEntity* entity()
{
    static SipEntity* ent = sipBenchRelayEntity(trsRecvNone, trsEventNone, onRelay, 8, onRecv);
    return ent;
}

void BM_DecodeDelete(benchmark::State& st)
{
    std::vector<xc8>& t = registerText();
    gDecodeDelete = sipBenchDecodeDelete(st, t);
    st.counters["bytes"] = (double)t.size();
}
BENCHMARK(BM_DecodeDelete)->Iterations(kMessages);

void BM_PushRegister(benchmark::State& st)
{
    SipEntity*        ent = entity();
    std::vector<xc8>& t = registerText();
    SipTpInfo         info = sipBenchFromPcscf();
    if (ent == nullptr) {
        st.SkipWithError("stack set-up failed");
        return;
    }
    gReceived = 0;
    if (sipTpPushMsg(ent, info, t.data(), (xui32)t.size()) != sipRtn_OK || gReceived != 1) {
        st.SkipWithError("push did not reach the receive function with received=");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st)
        if (sipTpPushMsg(ent, info, t.data(), (xui32)t.size()) != sipRtn_OK)
            st.SkipWithError("push failed");
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    if (gReceived != (long)st.iterations() + 1)
        st.SkipWithError("a push did not reach the receive function");
    xui32 hold = 0, cap = 0;
    if (sipMsgGetHoldNum(&hold, &cap) == sipRtn_OK && hold != 0)
        st.SkipWithError("messages left in the store");
    gPush = sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_PushRegister)->Iterations(kMessages);

void BM_SendByDescription(benchmark::State& st)
{
    SipEntity*        ent = entity();
    std::vector<xc8>& t = registerText();
    SipTpInfo         info = sipBenchFromPcscf();
    if (ent == nullptr) {
        st.SkipWithError("stack set-up failed");
        return;
    }
    gRelayed = 0;
    gRelayedBytes = 0;
    if (sipTpSend(ent, info, t.data(), (xui32)t.size(), nullptr) != sipRtn_OK || gRelayed != 1) {
        st.SkipWithError("send did not reach the relay function");
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st)
        if (sipTpSend(ent, info, t.data(), (xui32)t.size(), nullptr) != sipRtn_OK)
            st.SkipWithError("send failed");
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    if (gRelayed != (long)st.iterations() + 1 || gRelayedBytes != gRelayed * (long)t.size())
        st.SkipWithError("a send did not reach the relay function whole");
    sipBenchPerOp(st, spent, (long)st.iterations());
}
BENCHMARK(BM_SendByDescription)->Iterations(kMessages);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gPush);
    double share = gDecodeDelete > 0 ? gPush / gDecodeDelete : 99;
    st.counters["push_vs_decode_delete"] = share;
    if (share > 2)
        st.SkipWithError("a push costs more than twice a decode and delete of the same text");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
