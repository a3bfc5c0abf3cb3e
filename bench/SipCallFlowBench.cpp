// A call placed from here, whole, in relay mode: INVITE out, 100, 180 and
// 200 in, ACK out, BYE out, its 200 in; each call with a Call-ID and tags
// of its own. Once through the call manager with a scripted user (create,
// messages built by the call API, Initiate, Ack and Release, the call
// removed at the BYE's answer), once through a usage of the dialog layer
// doing the same by hand (create, make and send, the dialog ended at the
// BYE's answer). The peer's responses are written from the Via the stack
// put on each request. Transactions the timers would end later are ended
// by force after each call, in both. Fails its run on a heap allocation in
// a timed loop or when the call manager's call costs more than 1.3 times
// the usage's; reports calls a second on one core beside the node's floor.
#include "BenchUtil.h"
#include "SipCallBenchUtil.h"

namespace {

using namespace callbench;

constexpr key_t  kDlgKey = 0x5D16B005;
constexpr key_t  kCallKey = 0x5D16B006;
// Ten times the node's default of calls a second per instance.
constexpr double kFloorCps = 10 * 350;

double gCallMgrNs = 0;
double gUsageNs = 0;

// --- The dialog layer's usage, by hand ------------------------------------------------------------

SipRtn dlgSend(SipDlgId id, SipMethod m)
{
    SipMsgId req = 0;
    SipRtn   r = sipDlgMakeReq(id, m, &req);
    if (r == sipRtn_OK && (r = sipDlgSend(id, req)) != sipRtn_OK)
        sipMsgDelete(req);
    return r;
}

void usageMsg(SipEntity*, SipDlgId id, SipMsgId msgId, SipTpInfo, SipDlgUsageVal, xc8*, xui32)
{
    SipMethod m = (SipMethod)0;
    xui16     code = 0;
    sipMsgGetType(msgId, &m, nullptr, &code);
    if (m == sipMethod_INVITE && code == 200)
        gFail += dlgSend(id, sipMethod_ACK) == sipRtn_OK ? 0 : 1;
    else if (m == sipMethod_BYE && code == 200)
        gTerminated += sipDlgTerm(id) == sipRtn_OK ? 1 : 0;
}

void usageEvent(SipEntity*, SipDlgId, SipDlgEvent, SipTpInfo, SipDlgUsageVal, xc8*, xc8*) {}
void usageTrsEvent(SipEntity*, SipDlgId, SipDlgTrsEvent, SipDlgUsageVal) {}

bool usageCall()
{
    ++gN;
    SipDlgCreateInfo ci;
    createInfo(&ci);
    SipDlgId id = 0;
    bool     ok = sipDlgCreate(&id, sipDlgUsage_Call, gN, gTp, &ci) == sipRtn_OK &&
              dlgSend(id, sipMethod_INVITE) == sipRtn_OK && ringAndAnswer(kInvCSeq) &&
              dlgSend(id, sipMethod_BYE) == sipRtn_OK && peer(200, "OK", kByeCSeq, "BYE");
    endTransactions();
    return ok;
}

// --- Set-up --------------------------------------------------------------------------------------------

SipRtn registerUsage(SipEntity* e)
{
    return sipDlgMgrInit(e, sipDlgUsage_Call, usageMsg, usageEvent, usageTrsEvent, nullptr);
}

// The call usage goes to the call manager or to the usage by hand.
bool useCallMgr(bool on)
{
    bool running = SipCallEntity::sInstance != nullptr;
    if (on == running)
        return true;
    if (!on)
        return sipCallMgrTerm() == sipRtn_OK && registerUsage(gEnt) == sipRtn_OK;
    return sipDlgMgrTerm(sipDlgUsage_Call) == sipRtn_OK && callMgrInit(gEnt) == sipRtn_OK;
}

void runFlow(benchmark::State& st, bool callMgr, double* out)
{
    if ((gEnt = entity(kDlgKey, kCallKey, registerUsage)) == nullptr || !useCallMgr(callMgr)) {
        st.SkipWithError("set-up failed");
        return;
    }
    runCalls(st, callMgr ? origCall : usageCall, out);
}

void BM_CallThroughDialogUsage(benchmark::State& st) { runFlow(st, false, &gUsageNs); }
BENCHMARK(BM_CallThroughDialogUsage)->Iterations(kCalls);

void BM_CallThroughCallManager(benchmark::State& st) { runFlow(st, true, &gCallMgrNs); }
BENCHMARK(BM_CallThroughCallManager)->Iterations(kCalls);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st) {
    }
    double ratio = gUsageNs > 0 ? gCallMgrNs / gUsageNs : 99;
    st.counters["call_manager_vs_usage"] = ratio;
    st.counters["calls_per_s"] = gCallMgrNs > 0 ? 1e9 / gCallMgrNs : 0;
    st.counters["floor_calls_per_s"] = kFloorCps;
    if (ratio > 1.3)
        st.SkipWithError("a call through the call manager costs more than 1.3 times the dialog usage's");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
