// The call manager's callbacks of usage Call and its send helpers.
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace {

// Turns what the dialog layer reports for usage Call into events for SipCallDlgCb::sBsm, and
// builds and sends requests and responses on a dialog. The usage value bound to a dialog steers
// the path: 0 means no call yet, two reserved values mark a fork being ended, and other values are
// the call id. A new dialog is first bound to a call or marked as such a fork; its later messages
// and transaction events then go to sBsm or to the fork handling. No context pointer is kept
// between callbacks: the id is looked up again.
const char kSrc[] = "SipCallDlgCb.cpp";

#define CB_MIN(...) ULOG(LOG_MIN, MOD_LIBPS, kSrc, __VA_ARGS__)

SipCallTraceFn traceFn()
{
    SipCallEntity* ent = SipCallEntity::sInstance;
    return ent != nullptr ? ent->mCallTrcHandler : nullptr;
}

SipTraceInfo receivedTrace(xc8* pEncMsg, xui32 encMsgLen, const SipTpInfo& tpInfo, void* userPtr)
{
    return sipTraceOfReceived(pEncMsg, encMsgLen, tpInfo, userPtr);
}

// Hands a message no call can take to the stack's unusual-message trace.
void unusualTrace(SipTraceInfo trc) { sipUnusualTrace(sipCallSipEntity(), trc); }

// A zero rspCode alone marks a request, which is mapped by its method. Code 100 must be tested
// before the class switch, which would otherwise report it as Ringing like the other 1xx. So 180
// and 183 give Ringing, 200 gives Ok, and 302 and 486 both give Release; the exact code still
// travels in the event.
xui32 msgEvt(SipMethod method, SipRspCls rspCls, xui16 rspCode)
{
    if (rspCode == 0)
        return sipCallMethod2SipEvt(method);
    if (rspCode == 100)
        return sipEvt_Trying;
    switch (rspCls) {
    case sipRspCls_1xx:
        return sipEvt_Ringing;
    case sipRspCls_2xx:
        return sipEvt_Ok;
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx:
        return sipEvt_Release;
    default:
        return sipEvt_Unknown;
    }
}

// The transaction's CSeq is kept only for the two time-outs.
xui32 trsEvt(SipTrsEvent event, bool* pKeepCSeq)
{
    *pKeepCSeq = false;
    switch (event) {
    case sipTrsEventTimeOut:
        *pKeepCSeq = true;
        return sipEvt_TrsTimeOut;
    case sipTrsEventNoACK:
        return sipEvt_TrsNoAck;
    case sipTrsEventTransportErr:
        return sipEvt_TrsTrptErr;
    case sipTrsEventProvRetransTimeOut:
        return sipEvt_TrsProvRetransTimeOut;
    case sipTrsEventServerTimeOut:
        *pKeepCSeq = true;
        return sipEvt_TrsServerTimeOut;
    default:
        return sipEvt_Unknown;
    }
}

// True means there is no dialog and the caller must stop, the opposite sense of validIds.
bool noDlg(SipDlgId dlgId)
{
    if (dlgId != 0)
        return false;
    CB_MIN("SipDlgId is invalid");
    return true;
}

bool validIds(SipDlgId dlgId, SipDlgUsageVal usageInfo)
{
    if (noDlg(dlgId))
        return false;
    if (usageInfo == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "usageInfo");
        return false;
    }
    return true;
}

// A failure is only logged and not returned, so callers carry on as if the dialog had been given
// up.
void unbind(SipDlgId dlgId)
{
    SipRtn rtn = sipDlgUnbindUsage(dlgId, sipDlgUsage_Call);
    if (rtn != sipRtn_OK)
        CB_MIN("FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)", STR_SipRtn(rtn), (unsigned long)dlgId);
    else
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "OK sipDlgUnbindUsage(dlgId:0x%lx)", (unsigned long)dlgId);
}

// A dialog made by a new INVITE: a terminating call in Null bound to it.
// The call's tags are the To tag (this side's) and the From tag.
void newTermCall(SipDlgId dlgId, const SipTpInfo& tpInfo, xc8* toTag, xc8* fromTag)
{
    SipCallEntity* ent = SipCallEntity::sInstance;
    SipCallCtx*    ctx = nullptr;
    // The context is asked for with the cluster the message came in on and this manager's instance
    // id, so without a manager no call can be made.
    if (ent == nullptr || !sipCallGetCtx(tpInfo.mClusterId, ent->mInstId, &ctx)) {
        CB_MIN("FAIL sipCallGetCtx");
        return;
    }
    // From here on the context is taken, and both failure paths below must give it back. The
    // dialog is not bound yet, so they use the removal that leaves it alone.
    const SipCallId callId = ctx->callId;
    if (!sipCallInitCtx(ctx, sipCallType_Term, dlgId, sipCallState_Null, toTag, fromTag)) {
        CB_MIN("FAIL sipCallInitCtx(callId:0x%lx)", (unsigned long)callId);
        sipCallRemoveCtxNoDlgUnbind(ctx, uTrue);
        return;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "a new call context created(callId:0x%lx dlgId:0x%lx)", (unsigned long)callId,
         (unsigned long)dlgId);
    // Binding comes after the context is filled in. The call id then returns as the usage value of
    // later callbacks, which is how they find this context.
    SipRtn rtn = sipDlgBindUsage(dlgId, sipDlgUsage_Call, callId);
    if (rtn != sipRtn_OK) {
        CB_MIN("FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", (unsigned long)dlgId, STR_SipRtn(rtn));
        // The dialog never took the call: nothing to unbind.
        sipCallRemoveCtxNoDlgUnbind(ctx, uTrue);
    }
}

// A dialog another fork made once the outgoing call was past Early (its
// 2xx after the call's own): it is no part of the call. Its usage value
// says how far its end has come: a 2xx of it is acknowledged, the first
// one also answered with BYE; the BYE's final response, or anything else,
// ends it. The stack bounds what that costs as for the forks it ends
// itself: a few sends of its BYE and one re-ACK at most, spaced, kept in
// the fork's own dialog; the INVITE's bound of forks bounds how many.
constexpr SipDlgUsageVal kForkToEnd = ~(SipDlgUsageVal)0;
// The reserved values sit at the top of the range: with 64 bits, kForkToEnd is 0xFFFFFFFFFFFFFFFF
// and kForkEnding is 0xFFFFFFFFFFFFFFFE. Neither may ever be a call id, because otherFork is asked
// before a usage value is used as one.
constexpr SipDlgUsageVal kForkEnding = ~(SipDlgUsageVal)1;

bool otherFork(SipDlgUsageVal usage) { return usage == kForkToEnd || usage == kForkEnding; }

// The usage value is the only state kept here. A first 2xx to the INVITE arrives with kForkToEnd
// and gets ACK and BYE, after which the value becomes kForkEnding. A repeated 2xx then gets at
// most another ACK, and the 200 to the BYE falls through to the final unbind.
void endFork(SipDlgId dlgId, SipMsgId msgId, SipDlgUsageVal usage)
{
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls rspCls = sipRspCls_none;
    xui16     rspCode = 0;
    if (sipMsgGetType(msgId, &method, &rspCls, &rspCode) != sipRtn_OK) {
        unbind(dlgId);
        return;
    }
    if (method == sipMethod_INVITE && rspCls == sipRspCls_2xx) {
        // The stack counts a refusal.
        if (usage == kForkEnding && sipDlgReAckDue(dlgId, msgId, uTrue) != sipRtn_OK)
            return;
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "2xx of another fork(dlgId:0x%lx): ACK%s", (unsigned long)dlgId,
             usage == kForkToEnd ? " and BYE" : "");
        // Without an ACK there is no point in going on to the BYE, so the dialog is given up at
        // once.
        if (!sipCallSendReq(dlgId, sipMethod_ACK)) {
            unbind(dlgId);
            return;
        }
        if (usage != kForkToEnd)
            return;
        // Only the first 2xx gets this far; a repeated one has returned above, so a second BYE is
        // not sent from here.
        sipDlgForkAcked(dlgId, msgId);
        SipMsgId bye = 0;
        SipRtn   rtn = sipDlgMakeReq(dlgId, sipMethod_BYE, &bye);
        // A BYE that was built but refused by the send still belongs to this function and is
        // deleted. When building failed, the short circuit skips both the send and the delete.
        if (rtn == sipRtn_OK && (rtn = sipDlgSendForkBye(dlgId, bye)) != sipRtn_OK)
            sipMsgDelete(bye);
        // The rebind is tried only after the BYE went out. If it fails, the dialog would still say
        // kForkToEnd and the next 2xx would trigger another BYE, so it is unbound instead.
        if (rtn != sipRtn_OK || sipDlgRebindUsage(dlgId, sipDlgUsage_Call, kForkEnding) != sipRtn_OK) {
            if (rtn != sipRtn_OK)
                CB_MIN("FAIL BYE of another fork(dlgId:0x%lx rtn:%s)", (unsigned long)dlgId, STR_SipRtn(rtn));
            unbind(dlgId);
        }
        return;
    }
    // A provisional response while ending, such as a 100 to the BYE, does not finish anything; the
    // final response is still awaited.
    if (usage == kForkEnding && rspCls == sipRspCls_1xx)
        return;
    // A request from the peer is answered before the dialog goes: BYE with 200, others such as
    // INFO with 481. ACK never takes a response.
    if (rspCode == 0 && method != sipMethod_ACK) {
        xui32 cseq = 0;
        sipDlgMsgGetCSeq(msgId, &cseq);
        sipCallSendRsp(dlgId, method, method == sipMethod_BYE ? 200 : 481, cseq);
    }
    unbind(dlgId);
}

// A further dialog of an outgoing call, made by a forked response; its To
// tag is the peer's.
void forkedDlg(SipDlgId dlgId, SipCallId callId, xc8* toTag, xc8* fromTag)
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "a new dialog(0x%lx) created in the call(0x%lx)", (unsigned long)dlgId,
         (unsigned long)callId);
    SipCallCtx* ctx = nullptr;
    // Copied from a dialog of another fork that is being ended: a third fork.
    bool ofCall = !otherFork((SipDlgUsageVal)callId);
    if (ofCall && !sipCallFindCtx(callId, &ctx)) {
        CB_MIN("FAIL sipCallFindCtx(callId:0x%lx)", (unsigned long)callId);
        return;
    }
    // The order of the tests matters: ctx is still null when ofCall is false, and the short
    // circuit keeps it from being read. For example, an outgoing call that is already past Early
    // sends a further fork down this path, while one in Early takes the fork in below.
    if (!ofCall || (ctx->callType == sipCallType_Orig && ctx->callState > sipCallState_Early)) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "callId:0x%lx) dialog(0x%lx) of another fork in %s: ended on its own",
             (unsigned long)callId, (unsigned long)dlgId,
             ctx != nullptr ? STR_SipCallState(ctx->callState) : "its end");
        // Replaces the copied usage value, so that later messages on this dialog go to endFork and
        // not to the call.
        if (sipDlgBindUsage(dlgId, sipDlgUsage_Call, kForkToEnd) != sipRtn_OK)
            CB_MIN("FAIL sipDlgBindUsage(dlgId:0x%lx)", (unsigned long)dlgId);
        return;
    }
    SipRtn rtn = sipDlgBindUsage(dlgId, sipDlgUsage_Call, callId);
    if (rtn != sipRtn_OK) {
        CB_MIN("FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", (unsigned long)dlgId, STR_SipRtn(rtn));
        return;
    }
    // Outgoing calls past Early have left above, so an outgoing call stopped here has not reached
    // Early yet. The dialog was bound just before, so this exit and the next one must unbind it.
    if (ctx->callState != sipCallState_Early) {
        CB_MIN("callId:0x%lx) invalid call state(%s). 'sipDlgEvent_Created' is allowded in 'sipCallState_Early'",
               (unsigned long)callId, STR_SipCallState(ctx->callState));
        unbind(dlgId);
        return;
    }
    xui8 idx = 0;
    // Looks for the entry whose dialog id is 0, that is, a free place in the call's dialog list;
    // when there is none the new dialog is dropped and the call goes on with those it has.
    if (!sipCallGetDlgIdx(ctx, &idx, 0)) {
        CB_MIN("callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", (unsigned long)callId, (unsigned long)dlgId);
        unbind(dlgId);
        return;
    }
    sipCallSetDlgInfo(ctx, idx, dlgId, toTag, fromTag);
    SipCallDlgEntry&       entry = ctx->dlgInfo.dlgList[idx];
    const SipCallDlgEntry& first = ctx->dlgInfo.dlgList[0];
    // The forks all answer the same INVITE, so what this side declared as supported and required
    // is taken over from the first entry.
    entry.mLocSupportedTagBit = first.mLocSupportedTagBit;
    entry.mLocRequireTagBit = first.mLocRequireTagBit;
}

// A dialog restored by a take-over: the call keeps it only as its own.
void needSync(SipDlgId dlgId, SipCallId callId)
{
    SipCallCtx* ctx = nullptr;
    // The dialog came back but its call did not, so nothing could handle its messages and it is
    // released.
    if (!sipCallFindCtx(callId, &ctx)) {
        unbind(dlgId);
        return;
    }
    sipCallFlagClr(&ctx->flags, sipCallFlag_needSyncWithDlg);
    // Only the entry picked by sipCallDetIdx counts; a restored dialog found elsewhere in the list
    // is still a mismatch.
    SipDlgId detId = ctx->dlgInfo.dlgList[sipCallDetIdx(ctx)].mDlgId;
    if (detId == dlgId)
        return;
    CB_MIN("dlgId mismatched(0x%lx/0x%lx). So, call/dialog silently discarded", (unsigned long)detId,
           (unsigned long)dlgId);
    // The removal does not unbind, so the dialog at hand is unbound separately. The peer is sent
    // nothing from here.
    sipCallRemoveCtxNoDlgUnbind(ctx, uTrue);
    unbind(dlgId);
}

} // namespace

// Takes a received message through fixed stages: check the ids, divert forks being ended, read the
// type, find the call, trace, then hand an event to sBsm. A message that cannot be read or matched
// to a call goes to the unusual-message trace instead.
void sipCallHandleDlgMsg(SipEntity*, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo, SipDlgUsageVal usageInfo,
                         xc8* pEncMsg, xui32 encMsgLen)
{
    if (noDlg(dlgId))
        return;
    if (msgId == 0) {
        CB_MIN("SipMsgId is invalid");
        return;
    }
    if (usageInfo == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "usageInfo");
        return;
    }
    // Must come before the call lookup, since the reserved values are not call ids.
    if (otherFork(usageInfo)) {
        endFork(dlgId, msgId, usageInfo);
        return;
    }
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls rspCls = sipRspCls_none;
    xui16     rspCode = 0;
    if (sipMsgGetType(msgId, &method, &rspCls, &rspCode) != sipRtn_OK) {
        CB_MIN("FAIL sipMsgGetType(msgId:0x%lx)", (unsigned long)msgId);
        unusualTrace(receivedTrace(pEncMsg, encMsgLen, tpInfo, nullptr));
        return;
    }
    sipTrsLogReceived(kSrc, __LINE__, method, rspCls, rspCode, tpInfo, pEncMsg, encMsgLen);
    // A request's own CSeq names its transaction when the call answers it.
    xui32 cseq = 0;
    if (rspCode == 0)
        sipDlgMsgGetCSeq(msgId, &cseq);

    const SipCallId callId = (SipCallId)usageInfo;
    SipCallCtx*     ctx = nullptr;
    // The call is gone while its dialog still lives. A request is answered with 500 so that the
    // peer's transaction does not wait for a time-out; responses and ACK are only traced.
    if (!sipCallFindCtx(callId, &ctx)) {
        CB_MIN("FAIL sipCallFindCtx(callId:0x%lx)", (unsigned long)callId);
        unusualTrace(receivedTrace(pEncMsg, encMsgLen, tpInfo, nullptr));
        if (rspCode == 0 && method != sipMethod_ACK)
            sipCallSendRsp(dlgId, method, 500, cseq);
        return;
    }
    if (SipCallTraceFn fn = traceFn(); fn != nullptr)
        fn(callId, receivedTrace(pEncMsg, encMsgLen, tpInfo, ctx->userPtr), msgId);
    // The trace callback may have removed the call.
    if (ctx->callId != callId)
        return;

    SipCallBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = msgEvt(method, rspCls, rspCode);
    evt.msgId = msgId;
    evt.dlgId = dlgId;
    // Points at this function's own parameter, so the event and what it refers to are valid only
    // during the sBsm call; whatever has to outlive it must be copied.
    evt.pTpInfo = &tpInfo;
    evt.method = method;
    evt.rspCls = rspCls;
    evt.rspCode = rspCode;
    evt.cseq = cseq;
    evt.pEncMsg = pEncMsg;
    evt.encMsgLen = encMsgLen;
    SipCallDlgCb::sBsm(&evt, ctx);
}

void sipCallHandleDlgEvt(SipEntity*, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo, SipDlgUsageVal usageInfo,
                         xc8* localTag, xc8* remoteTag)
{
    if (noDlg(dlgId))
        return;
    switch (event) {
    case sipDlgEvent_Created:
        // The helpers take the To tag first, hence the swapped arguments. For an incoming INVITE
        // the To tag is this side's, so the local tag leads; for an outgoing one it is the peer's,
        // so the remote tag leads.
        if (usageInfo == 0)
            newTermCall(dlgId, tpInfo, localTag, remoteTag);
        else
            forkedDlg(dlgId, (SipCallId)usageInfo, remoteTag, localTag);
        return;
    case sipDlgEvent_NeedSync:
        if (usageInfo != 0)
            needSync(dlgId, (SipCallId)usageInfo);
        return;
    default:
        CB_MIN("invalid dialog event(%d)", (int)event);
        return;
    }
}

void sipCallHandleTrsEvt(SipEntity*, SipDlgId dlgId, SipDlgTrsEvent trsEvent, SipDlgUsageVal usageInfo)
{
    if (!validIds(dlgId, usageInfo))
        return;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, ">>> SIP transaction event(%s-%s) received", STR_SipTrsEvent(trsEvent.mEvent),
         STR_SipMethod(trsEvent.mMethod, uTrue));
    // Any transaction event, a BYE that timed out for example, ends the work on such a fork; there
    // is no call to tell.
    if (otherFork(usageInfo)) {
        unbind(dlgId);
        return;
    }
    const SipCallId callId = (SipCallId)usageInfo;
    SipCallCtx*     ctx = nullptr;
    if (!sipCallFindCtx(callId, &ctx)) {
        CB_MIN("callId:0x%lx) FAIL sipCallCtx", (unsigned long)callId);
        return;
    }
    SipCallBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    bool keepCSeq = false;
    // An event without a mapping is logged, yet it still reaches sBsm as sipEvt_Unknown.
    evt.evtId = trsEvt(trsEvent.mEvent, &keepCSeq);
    if (evt.evtId == sipEvt_Unknown)
        CB_MIN("callId:0x%lx) invalid sipEvt(%s-%d)", (unsigned long)callId, STR_SipTrsEvent(trsEvent.mEvent),
               (int)trsEvent.mEvent);
    evt.cseq = keepCSeq ? trsEvent.mCSeq : 0;
    evt.dlgId = dlgId;
    evt.method = trsEvent.mMethod;
    SipCallDlgCb::sBsm(&evt, ctx);
}

void sipCallHandleTrc(SipEntity*, SipDlgId dlgId, SipTraceInfo trcInfo, SipDlgUsageVal usageInfo, SipMsgId msgId)
{
    // Forks being ended are left out because the handler is given a call id, and they have none.
    if (!validIds(dlgId, usageInfo) || otherFork(usageInfo) || trcInfo.mEncMsg == nullptr ||
        trcInfo.mEncMsgLen == 0)
        return;
    // A received message is traced by the message callback.
    if (!trcInfo.mIsSend && !trcInfo.mIsRetrans)
        return;
    const SipCallId callId = (SipCallId)usageInfo;
    SipCallCtx*     ctx = nullptr;
    if (!sipCallFindCtx(callId, &ctx)) {
        CB_MIN("callId:0x%lx) FAIL sipCallFindCtx", (unsigned long)callId);
        unusualTrace(trcInfo);
        return;
    }
    if (SipCallTraceFn fn = traceFn(); fn != nullptr) {
        // trcInfo is this function's own copy, so the call's user pointer can be filled in without
        // touching the caller's record.
        trcInfo.mUserPtr = ctx->userPtr;
        fn(callId, trcInfo, msgId);
    }
}

// --- Send helpers -------------------------------------------------------------------------------

Boolean sipCallSendMsg(SipDlgId dlgId, SipMsgId msgId)
{
    if (noDlg(dlgId))
        return uFalse;
    if (msgId == 0) {
        CB_MIN("SipMsgId is invalid");
        return uFalse;
    }
    // On failure the message is left to the caller, which must delete it or try again; sendBuilt
    // does the former for the helpers below.
    SipRtn rtn = sipDlgSend(dlgId, msgId);
    if (rtn != sipRtn_OK) {
        CB_MIN("FAIL sipDlgSend(rtn:%s dlgId:0x%lx msgId:0x%lx)", STR_SipRtn(rtn), (unsigned long)dlgId,
               (unsigned long)msgId);
        return uFalse;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "OK sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", (unsigned long)dlgId,
         (unsigned long)msgId);
    return uTrue;
}

namespace {

// Sends a message the helper built itself; deleted when the dialog refuses it.
Boolean sendBuilt(SipDlgId dlgId, SipMsgId msgId, const char* okFn)
{
    if (!sipCallSendMsg(dlgId, msgId)) {
        sipMsgDelete(msgId);
        CB_MIN("FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", (unsigned long)dlgId, (unsigned long)msgId);
        return uFalse;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "OK %s(dlgId:0x%lx msgId:0x%lx)", okFn, (unsigned long)dlgId,
         (unsigned long)msgId);
    return uTrue;
}

} // namespace

Boolean sipCallSendRsp(SipDlgId dlgId, SipMethod method, xui16 rspCode, xui32 cseq, const xc8* reason)
{
    if (noDlg(dlgId))
        return uFalse;
    // Zero stands for "request" throughout this code, so it can never be a response code.
    if (rspCode == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "rspCode");
        return uFalse;
    }
    SipMsgId msgId = 0;
    // The cseq names the request being answered, as read when it was received; several may be open
    // on one dialog. The cast only fits the callee's parameter type.
    SipRtn   rtn = sipDlgMakeResp(dlgId, method, rspCode, &msgId, cseq, const_cast<xc8*>(reason));
    if (rtn != sipRtn_OK) {
        CB_MIN("FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)", STR_SipRtn(rtn), (unsigned long)dlgId,
               STR_SipMethod(method, uTrue), (int)rspCode);
        return uFalse;
    }
    return sendBuilt(dlgId, msgId, "sipCallSendRsp");
}

SipEntity* sipCallSipEntity()
{
    // Null before set-up and after termination, so callers must be ready for that.
    SipCallEntity* ent = SipCallEntity::sInstance;
    return ent != nullptr ? ent->mSipEntity : nullptr;
}

Boolean sipCallSendReq(SipDlgId dlgId, SipMethod method, xui32 cseq)
{
    if (noDlg(dlgId))
        return uFalse;
    SipMsgId msgId = 0;
    // Nothing needs deleting when building fails; once built, the message is owned by sendBuilt
    // until the dialog accepts it.
    SipRtn   rtn = sipDlgMakeReq(dlgId, method, &msgId, cseq);
    if (rtn != sipRtn_OK) {
        CB_MIN("FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)", STR_SipRtn(rtn), (unsigned long)dlgId,
               STR_SipMethod(method, uTrue));
        return uFalse;
    }
    return sendBuilt(dlgId, msgId, "sipCallSendReq");
}
