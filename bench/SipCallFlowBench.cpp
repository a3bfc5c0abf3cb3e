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
#include "SipBenchUtil.h"
#include "SipDlgBenchUtil.h"

#include <cstdio>

#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {

constexpr key_t  kDlgKey = 0x5D16B005;
constexpr key_t  kCallKey = 0x5D16B006;
constexpr xui8   kClust = 1;
constexpr long   kCalls = 100000;
// Ten times the node's default of calls a second per instance.
constexpr double kFloorCps = 10 * 350;

double gCallMgrNs = 0;
double gUsageNs = 0;

SipEntity*      gEnt = nullptr;
SipTpInfo       gTp;
unsigned long   gN = 0;    // the call's counter, in its Call-ID and tags
long            gFail = 0; // steps that went wrong
long            gTerminated = 0;
SipTrsId        gTrs[4];
int             gTrsNum = 0;
SipTrsRecvMsgFn gLayerRecv = nullptr;
// The top Via of the latest request sent, as its line.
char   gVia[512];
size_t gViaLen = 0;
// The peer's latest response.
char   gRsp[1024];
size_t gRspLen = 0;

// The latest request's Via line, which the peer's answers copy.
void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8* text, xui32 len)
{
    static const char kVia[] = "\r\nVia: ";
    if (len > 7 && memcmp(text, "SIP/2.0", 7) == 0)
        return;
    const char* p = static_cast<const char*>(memmem(text, len, kVia, sizeof(kVia) - 1));
    const char* e = p != nullptr ? static_cast<const char*>(memmem(p + 2, len - (p + 2 - text), "\r\n", 2)) : nullptr;
    if (e == nullptr || (size_t)(e - p - 2) >= sizeof(gVia)) {
        gFail++;
        return;
    }
    gViaLen = (size_t)(e - p - 2);
    memcpy(gVia, p + 2, gViaLen);
}

// The layer's receive handler with the transactions noted for the clean-up.
void layerRecv(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo tp, xc8* t, xui32 n, void* p)
{
    if (trsId != 0 && gTrsNum < 4 && (gTrsNum == 0 || gTrs[gTrsNum - 1] != trsId))
        gTrs[gTrsNum++] = trsId;
    gLayerRecv(e, trsId, msgId, tp, t, n, p);
}

SipUserType select(SipEntity*, SipTrsId, SipTpInfo, SipMsgId) { return sipUserType_Dialog; }
void noRecv(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void noEvent(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

// The peer's answer to the latest request, pushed in.
bool peer(int code, const char* reason, xui32 cseq, const char* method)
{
    char toTag[32] = "";
    if (code != 100)
        snprintf(toTag, sizeof(toTag), ";tag=u%016lx", gN);
    const char* contact = strcmp(method, "INVITE") == 0 && code != 100 ? "Contact: <sip:bob@10.20.30.40:5060>\r\n" : "";
    int n = snprintf(gRsp, sizeof(gRsp),
                     "SIP/2.0 %d %s\r\n%.*s\r\nFrom: <sip:alice@ims.test>;tag=f%016lx\r\nTo: <sip:bob@ims.test>%s\r\n"
                     "Call-ID: %016lx@ue.ims.test\r\nCSeq: %u %s\r\n%sContent-Length: 0\r\n\r\n",
                     code, reason, (int)gViaLen, gVia, gN, toTag, gN, cseq, method, contact);
    if (n <= 0 || (size_t)n >= sizeof(gRsp))
        return false;
    gRspLen = (size_t)n;
    return sipTpPushMsg(gEnt, gTp, gRsp, (xui32)gRspLen) == sipRtn_OK;
}

bool ringAndAnswer(xui32 cseq)
{
    return peer(100, "Trying", cseq, "INVITE") && peer(180, "Ringing", cseq, "INVITE") &&
           peer(200, "OK", cseq, "INVITE");
}

// What the caller's side gives its dialog: the counter in the Call-ID and tag.
void createInfo(SipDlgCreateInfo* ci)
{
    memset(ci, 0, sizeof(*ci));
    snprintf(ci->mCallID, sizeof(ci->mCallID), "%016lx@ue.ims.test", gN);
    snprintf(ci->mLocalTag, sizeof(ci->mLocalTag), "f%016lx", gN);
    strcpy(ci->mLocalURI, "<sip:alice@ims.test>");
    strcpy(ci->mRemoteURI, "<sip:bob@ims.test>");
    strcpy(ci->mLocalTargetURI, "<sip:alice@10.0.0.1:5060>");
    strcpy(ci->mReqURI, "sip:bob@ims.test");
    ci->mLocalCSeq = 1;
}

// The dialog starts at CSeq 1: the INVITE is 2, the BYE 3.
constexpr xui32 kInvCSeq = 2;
constexpr xui32 kByeCSeq = 3;

void endTransactions()
{
    for (int i = 0; i < gTrsNum; i++)
        sipTermTrs(gEnt, gTrs[i], uTrue);
    gTrsNum = 0;
}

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

// --- The call manager with a scripted user -------------------------------------------------------

// Acknowledges the answer; the rest needs nothing of the user.
void userEvt(SipCallId id, SipCallEvt evt, SipMsgId, SipTpInfo*, xc8*, xui16)
{
    if (evt.evtId == sipCallEvtId_Answered) {
        SipMsgId ack = 0;
        SipRtn   r = sipCallMakeReq(id, sipMethod_ACK, &ack);
        if (r == sipRtn_OK && (r = sipCallAck(id, ack)) != sipRtn_OK)
            sipMsgDelete(ack);
        gFail += r == sipRtn_OK ? 0 : 1;
    } else if (evt.evtId == sipCallEvtId_Terminated) {
        gTerminated++;
    }
}

SipRtn userSend(SipCallId id, SipMethod m, SipRtn (*cmd)(SipCallId, SipMsgId))
{
    SipMsgId msg = 0;
    SipRtn   r = sipCallMakeReq(id, m, &msg);
    if (r == sipRtn_OK && (r = cmd(id, msg)) != sipRtn_OK)
        sipMsgDelete(msg);
    return r;
}

bool callMgrCall()
{
    ++gN;
    SipDlgCreateInfo  d;
    SipCallCreateInfo ci;
    createInfo(&d);
    memset(&ci, 0, sizeof(ci));
    memcpy(ci.mCallId, d.mCallID, sizeof(ci.mCallId) - 1);
    memcpy(ci.mFromUri, d.mLocalURI, sizeof(ci.mFromUri) - 1);
    memcpy(ci.mFromTag, d.mLocalTag, sizeof(ci.mFromTag) - 1);
    memcpy(ci.mToUri, d.mRemoteURI, sizeof(ci.mToUri) - 1);
    memcpy(ci.mContactUri, d.mLocalTargetURI, sizeof(ci.mContactUri) - 1);
    memcpy(ci.mReqUri, d.mReqURI, sizeof(ci.mReqUri) - 1);
    ci.mCSeq = 1;
    SipCallId id = 0;
    bool      ok = sipCallCreate(&id, gTp, &ci) == sipRtn_OK &&
              userSend(id, sipMethod_INVITE, sipCallInitiate) == sipRtn_OK && ringAndAnswer(kInvCSeq) &&
              userSend(id, sipMethod_BYE, sipCallRelease) == sipRtn_OK && peer(200, "OK", kByeCSeq, "BYE");
    endTransactions();
    return ok;
}

// --- Set-up --------------------------------------------------------------------------------------------

SipEntity* entity()
{
    static SipEntity* ent = [] {
        SipEntity* e = sipBenchRelayEntity(noRecv, noEvent, onRelay, 256);
        if (e == nullptr || sipAdpSetPlugIn(e, select) != sipRtn_OK)
            return (SipEntity*)nullptr;
        sipBenchDlgCapa(e, kDlgKey, kClust);
        sipBenchRemoveShm(kCallKey);
        e->mCapaInfo.mCallShmKey = kCallKey;
        e->mCapaInfo.mCallTableId[0] = -1;
        if (sipDlgMgrInit(e, sipDlgUsage_Call, usageMsg, usageEvent, usageTrsEvent, nullptr) != sipRtn_OK)
            return (SipEntity*)nullptr;
        sipBenchDlgEndAtExit();
        // Runs first: the call pool's creator removes it.
        atexit([] {
            if (SipCallEntity::sInstance != nullptr)
                sipCallMgrTerm();
            sipBenchRemoveShm(kCallKey);
        });
        gLayerRecv = e->mTrsEntity->mTrsRecvFn4D;
        e->mTrsEntity->mTrsRecvFn4D = layerRecv;
        gTp = sipBenchFromPcscf();
        gTp.mClusterId = kClust;
        return e;
    }();
    return ent;
}

// The call usage goes to the call manager or to the usage by hand.
bool useCallMgr(bool on)
{
    bool running = SipCallEntity::sInstance != nullptr;
    if (on == running)
        return true;
    if (!on)
        return sipCallMgrTerm() == sipRtn_OK &&
               sipDlgMgrInit(gEnt, sipDlgUsage_Call, usageMsg, usageEvent, usageTrsEvent, nullptr) == sipRtn_OK;
    SipCallParm parm;
    sipCallGetDefaultParm(&parm);
    return sipDlgMgrTerm(sipDlgUsage_Call) == sipRtn_OK &&
           sipCallMgrInit(gEnt, userEvt, sipCallMgrType_Message, parm) == sipRtn_OK;
}

void runCalls(benchmark::State& st, bool callMgr, double* out)
{
    if ((gEnt = entity()) == nullptr || !useCallMgr(callMgr)) {
        st.SkipWithError("set-up failed");
        return;
    }
    bool (*call)() = callMgr ? callMgrCall : usageCall;
    for (int i = 0; i < 1000; i++)
        call();
    gFail = gTerminated = 0;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    long       bad = 0;
    for (auto _ : st)
        bad += call() ? 0 : 1;
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    const long iters = (long)st.iterations();
    if (bad != 0 || gFail != 0 || gTerminated != iters)
        st.SkipWithError("a call did not go INVITE, 100, 180, 200, ACK, BYE, 200 to its end");
    SipCallCtxMgr* pool = g_sipCallCtxEnv.mCtxMgr;
    xui32          calls = callMgr && pool != nullptr ? pool->mShmUId->mGetHoldEleNum(kClust) : 0;
    if (sipBenchDlgLeftBehind(gEnt, kClust) || calls != 0)
        st.SkipWithError("transactions, messages, dialogs or calls left behind");
    *out = sipBenchPerOp(st, spent, iters);
    st.counters["cpu_ns_per_call"] = *out;
    st.counters["calls_per_s"] = *out > 0 ? 1e9 / *out : 0;
}

void BM_CallThroughDialogUsage(benchmark::State& st) { runCalls(st, false, &gUsageNs); }
BENCHMARK(BM_CallThroughDialogUsage)->Iterations(kCalls);

void BM_CallThroughCallManager(benchmark::State& st) { runCalls(st, true, &gCallMgrNs); }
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
