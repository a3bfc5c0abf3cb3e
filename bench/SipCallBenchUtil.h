// Common ground of the call flow benchmarks: a relay-mode entity with the
// dialog layer and the call pool on keys of the benchmark's own (removed at
// exit), the peer written from the Via of each request this side sends,
// the transactions a call leaves to the timers ended by force after it, a
// scripted user of the call manager on both sides of a call, and the timed
// loop with its checks. Each call has a Call-ID and tags of its own.
// Include after BenchUtil.h.
#pragma once

#include "SipBenchUtil.h"
#include "SipDlgBenchUtil.h"

#include <cstdio>

#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace callbench {

constexpr xui8 kClust = 1;
constexpr long kCalls = 100000;

inline SipEntity*      gEnt = nullptr;
inline SipTpInfo       gTp;
inline unsigned long   gN = 0;    // the call's counter, in its Call-ID and tags
inline long            gFail = 0; // steps that went wrong
inline long            gTerminated = 0;
inline SipTrsId        gTrs[4];
inline int             gTrsNum = 0;
inline SipTrsRecvMsgFn gLayerRecv = nullptr;
// The top Via of the latest request sent, as its line.
inline char   gVia[512];
inline size_t gViaLen = 0;
// The peer's latest text.
inline char   gPeer[1024];
inline size_t gPeerLen = 0;

// The latest request's Via line, which the peer's answers copy.
inline void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8* text, xui32 len)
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
inline void layerRecv(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo tp, xc8* t, xui32 n, void* p)
{
    if (trsId != 0 && gTrsNum < 4 && (gTrsNum == 0 || gTrs[gTrsNum - 1] != trsId))
        gTrs[gTrsNum++] = trsId;
    gLayerRecv(e, trsId, msgId, tp, t, n, p);
}

inline SipUserType select(SipEntity*, SipTrsId, SipTpInfo, SipMsgId) { return sipUserType_Dialog; }
inline void        noRecv(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
inline void        noEvent(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

inline bool pushPeer(int n)
{
    if (n <= 0 || (size_t)n >= sizeof(gPeer))
        return false;
    gPeerLen = (size_t)n;
    return sipTpPushMsg(gEnt, gTp, gPeer, (xui32)gPeerLen) == sipRtn_OK;
}

// The peer's answer to the latest request, pushed in.
inline bool peer(int code, const char* reason, xui32 cseq, const char* method)
{
    char toTag[32] = "";
    if (code != 100)
        snprintf(toTag, sizeof(toTag), ";tag=u%016lx", gN);
    const char* contact = strcmp(method, "INVITE") == 0 && code != 100 ? "Contact: <sip:bob@10.20.30.40:5060>\r\n" : "";
    return pushPeer(snprintf(gPeer, sizeof(gPeer),
                             "SIP/2.0 %d %s\r\n%.*s\r\nFrom: <sip:alice@ims.test>;tag=f%016lx\r\nTo: "
                             "<sip:bob@ims.test>%s\r\nCall-ID: %016lx@ue.ims.test\r\nCSeq: %u %s\r\n%sContent-Length: "
                             "0\r\n\r\n",
                             code, reason, (int)gViaLen, gVia, gN, toTag, gN, cseq, method, contact));
}

// A request of the peer calling this side, pushed in; after the INVITE it
// names the local tag the user gave the call.
inline bool peerReq(const char* method, xui32 cseq)
{
    char toTag[32] = "";
    if (strcmp(method, "INVITE") != 0)
        snprintf(toTag, sizeof(toTag), ";tag=t%016lx", gN);
    return pushPeer(snprintf(gPeer, sizeof(gPeer),
                             "%s sip:bob@10.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP "
                             "10.20.30.40:5060;branch=z9hG4bK%016lx%c\r\nMax-Forwards: 70\r\nFrom: "
                             "<sip:alice@ims.test>;tag=f%016lx\r\nTo: <sip:bob@ims.test>%s\r\nCall-ID: "
                             "%016lx@ue.ims.test\r\nCSeq: %u %s\r\nContact: <sip:alice@10.20.30.40:5060>\r\n"
                             "Content-Length: 0\r\n\r\n",
                             method, gN, method[0], gN, toTag, gN, cseq, method));
}

inline bool ringAndAnswer(xui32 cseq)
{
    return peer(100, "Trying", cseq, "INVITE") && peer(180, "Ringing", cseq, "INVITE") &&
           peer(200, "OK", cseq, "INVITE");
}

// What the caller's side gives its dialog: the counter in the Call-ID and tag.
inline void createInfo(SipDlgCreateInfo* ci)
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

inline void endTransactions()
{
    for (int i = 0; i < gTrsNum; i++)
        sipTermTrs(gEnt, gTrs[i], uTrue);
    gTrsNum = 0;
}

// --- The call manager with a scripted user -------------------------------------------------------

inline void countFail(SipRtn r) { gFail += r == sipRtn_OK ? 0 : 1; }

// A message the user built handed over by a command; kept by the user when refused.
inline SipRtn hand(SipCallId id, SipRtn made, SipMsgId msg, SipRtn (*cmd)(SipCallId, SipMsgId))
{
    SipRtn r = made;
    if (r == sipRtn_OK && (r = cmd(id, msg)) != sipRtn_OK)
        sipMsgDelete(msg);
    return r;
}

inline SipRtn userSend(SipCallId id, SipMethod m, SipRtn (*cmd)(SipCallId, SipMsgId))
{
    SipMsgId     msg = 0;
    const SipRtn made = sipCallMakeReq(id, m, &msg);
    return hand(id, made, msg, cmd);
}

inline SipRtn userAnswer(SipCallId id, SipMethod m, xui16 code, SipRtn (*cmd)(SipCallId, SipMsgId))
{
    SipMsgId     msg = 0;
    const SipRtn made = sipCallMakeRsp(id, m, code, &msg);
    return hand(id, made, msg, cmd);
}

// A received call: the user names its tag and target, rings and answers.
inline void answerCall(SipCallId id)
{
    SipCallLocalInfo li;
    li.bit_mask = SipCallLocalInfo_mLocalTag_present | SipCallLocalInfo_mLocalTarget_present;
    snprintf(li.mLocalTag, sizeof(li.mLocalTag), "t%016lx", gN);
    strcpy(li.mLocalTarget, "<sip:bob@10.0.0.1:5060>");
    SipRtn r = sipCallSetLocalInfo(id, &li);
    if (r == sipRtn_OK)
        r = userAnswer(id, sipMethod_INVITE, 180, sipCallAccept);
    if (r == sipRtn_OK)
        r = userAnswer(id, sipMethod_INVITE, 200, sipCallAnswer);
    countFail(r);
}

// Acknowledges an answer, answers a received call and its BYE.
inline void userEvt(SipCallId id, SipCallEvt evt, SipMsgId, SipTpInfo*, xc8*, xui16)
{
    switch (evt.evtId) {
    case sipCallEvtId_Answered:
        countFail(userSend(id, sipMethod_ACK, sipCallAck));
        break;
    case sipCallEvtId_Initiated:
        answerCall(id);
        break;
    case sipCallEvtId_Released:
        countFail(userAnswer(id, sipMethod_BYE, 200, sipCallSubRsp));
        break;
    case sipCallEvtId_Terminated:
        gTerminated++;
        break;
    default:
        break;
    }
}

// A call placed from here: INVITE out, 100, 180 and 200 in, ACK out, BYE
// out, its 200 in.
inline bool origCall()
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

// --- Set-up and the timed loop ---------------------------------------------------------------------

inline SipRtn callMgrInit(SipEntity* e)
{
    SipCallParm parm;
    sipCallGetDefaultParm(&parm);
    return sipCallMgrInit(e, userEvt, sipCallMgrType_Message, parm);
}

// The entity, made once: the dialog layer on dlgKey, the call pool on
// callKey, the usage Call registered by registerCall (the layer comes up
// with it).
inline SipEntity* entity(key_t dlgKey, key_t callKey, SipRtn (*registerCall)(SipEntity*))
{
    static key_t      sCallKey = callKey;
    static SipEntity* ent = [&] {
        SipEntity* e = sipBenchRelayEntity(noRecv, noEvent, onRelay, 256);
        if (e == nullptr || sipAdpSetPlugIn(e, select) != sipRtn_OK)
            return (SipEntity*)nullptr;
        sipBenchDlgCapa(e, dlgKey, kClust);
        sipBenchRemoveShm(callKey);
        e->mCapaInfo.mCallShmKey = callKey;
        e->mCapaInfo.mCallTableId[0] = -1;
        if (registerCall(e) != sipRtn_OK)
            return (SipEntity*)nullptr;
        sipBenchDlgEndAtExit();
        // Runs first: the call pool's creator removes it.
        atexit([] {
            if (SipCallEntity::sInstance != nullptr)
                sipCallMgrTerm();
            sipBenchRemoveShm(sCallKey);
        });
        gLayerRecv = e->mTrsEntity->mTrsRecvFn4D;
        e->mTrsEntity->mTrsRecvFn4D = layerRecv;
        gTp = sipBenchFromPcscf();
        gTp.mClusterId = kClust;
        return e;
    }();
    return ent;
}

// Warm-up, then the timed calls: each must run to its end and leave nothing
// held; no heap allocation. CPU nanoseconds per call into *out.
inline void runCalls(benchmark::State& st, bool (*call)(), double* out)
{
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
    xui32          calls = SipCallEntity::sInstance != nullptr && pool != nullptr ? pool->mShmUId->mGetHoldEleNum(kClust)
                                                                                  : 0;
    if (sipBenchDlgLeftBehind(gEnt, kClust) || calls != 0)
        st.SkipWithError("transactions, messages, dialogs or calls left behind");
    *out = sipBenchPerOp(st, spent, iters);
    st.counters["cpu_ns_per_call"] = *out;
    st.counters["calls_per_s"] = *out > 0 ? 1e9 / *out : 0;
}

} // namespace callbench
