// The handlers of a call this process receives: the user's provisional,
// final and challenge responses to the INVITE, its reliable provisional
// responses and their PRACKs, CANCEL, the credentials of a challenged
// INVITE, and what each state before the answer refuses.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCallMgr/SipCallMsg.h"
#include "FS/SIP/SipCallMgr/SipCallSessTimer.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "SipCallHdlr.h"

using namespace sipcallhdlr;

namespace {

const char kSrc[] = "SipCallTermHdlr.cpp";

#define TERM_LOG(level, ...) ULOG(level, MOD_LIBPS, kSrc, __VA_ARGS__)

// How long a challenged caller has to come back with credentials.
constexpr xui32 kAuthSecs = 5;

// The prologue of a command handler.
bool cmdStart(SipCallBsmEvt* evt, const SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return false;
    evt->rslt = sipRtn_OK;
    return !noMsg(evt, c, kSrc);
}

// The dialog of a response the user built, by its To tag (a new local tag
// makes a further early dialog).
bool determine(SipCallBsmEvt* evt, SipCallCtx* c, SipDlgId* pDlgId)
{
    *pDlgId = 0;
    if (!determineSipDlg(c, evt->msgId, pDlgId, uFalse)) {
        TERM_LOG(LOG_MIN, "calId:0x%lx) FAIL determineSipDlg(msgId:0x%lx)", cid(c), (unsigned long)evt->msgId);
        evt->rslt = sipRtn_InternalErr;
        return false;
    }
    if (*pDlgId == 0) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId(0x%lx)", cid(c), (unsigned long)*pDlgId);
        evt->rslt = sipRtn_InternalErr;
        return false;
    }
    return true;
}

// The dialog and its slot.
bool determineIdx(SipCallBsmEvt* evt, SipCallCtx* c, SipDlgId* pDlgId, xui8* pIdx)
{
    if (!determine(evt, c, pDlgId))
        return false;
    if (dlgIdxOf(c, *pDlgId, pIdx, kSrc))
        return true;
    evt->rslt = sipRtn_InternalErr;
    return false;
}

// The user's final failure: sent on its dialog, which becomes the call's.
bool sendFailure(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!cmdStart(evt, c))
        return false;
    SipDlgId dlgId = 0;
    xui8     idx = 0;
    if (!determineIdx(evt, c, &dlgId, &idx) || !sendCmdMsg(evt, c, dlgId, kSrc))
        return false;
    sipCallDetermineDlg(c, idx);
    return true;
}

// A command answered OK without a send: the message was handed over, so
// it is not left to the user.
void dropUnsent(const SipCallBsmEvt* evt) { sipMsgDelete(evt->msgId); }

// Holds the call until the peer's ACK to a final failure, at most the
// complete wait.
void awaitAck(SipCallCtx* c)
{
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    sipCallFlagSet(&c->flags, sipCallFlag_waitACK4Rel);
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
}

// A reliable provisional response on a dialog that already sends them:
// false when it must not go out (rslt says whether that is an error).
bool reliableAgain(SipCallBsmEvt* evt, SipCallCtx* c, SipCallDlgEntry& e, RSeqRead rs, xui32 rseq)
{
    if ((tagBits(evt->msgId, "Require") & SIP_CALL_TAG_100rel) == 0) {
        e.mRequiredPRACK = uFalse;
        return true;
    }
    if (rs != RSeqRead::Ok) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "sipMsgGetHdrValue(RSeq) Fail");
        dropUnsent(evt);
        return false;
    }
    if (sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR)) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) a provisional response(rseq:%d) is not acked yet", cid(c), (int)rseq);
        evt->rslt = sipRtn_ProtocolErr;
        return false;
    }
    if (e.mRSeq == 0 || rseq > e.mRSeq)
        return true;
    if (rseq == e.mRSeq) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) a provisional response retransmition not allowed", cid(c));
        dropUnsent(evt);
        return false;
    }
    TERM_LOG(LOG_MIN, "callId:0x%lx) invalid RSeq(%d). It must be more than %d", cid(c), (int)rseq, (int)e.mRSeq);
    evt->rslt = sipRtn_ProtocolErr;
    return false;
}

void logRsp(const SipCallBsmEvt* evt, const SipCallCtx* c, const char* state)
{
    TERM_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s) in %s state", cid(c),
             STR_SipMethod(evt->method, uTrue), state);
}

// A SIP event: request (code 0) or response.
bool isSip(const SipCallBsmEvt* evt) { return (evt->evtId & SIP_CALL_EVT_KIND_MASK) == 0; }

// The user's UPDATE, or its answer to a PRACK or UPDATE, in an early dialog.
void earlyCmd(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (noMsg(evt, c, kSrc))
        return;
    const bool isReq = evt->evtId == sipCallCmdEvt_SubReq;
    if (!isReq && evt->evtId != sipCallCmdEvt_SubRsp) {
        unexpectedCmd(evt, c, kSrc);
        return;
    }
    SipMethod m = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    sipMsgGetType(evt->msgId, &m, &cls, &code);
    if (isReq ? m != sipMethod_UPDATE || code != 0
              : (m != sipMethod_PRACK && m != sipMethod_UPDATE) || code == 0) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP %s(method:%s) in Early state", cid(c),
                 isReq ? "request" : "response", STR_SipMethod(m, uTrue));
        evt->rslt = sipRtn_InvalidMsg;
        return;
    }
    // The local tag: From of a request this side sends, To of its answer.
    SipDlgId dlgId = 0;
    if (!determineSipDlg(c, evt->msgId, &dlgId, isReq ? uTrue : uFalse) || dlgId == 0) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId", cid(c));
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    sendCmdMsg(evt, c, dlgId, kSrc);
}

// The caller's PRACK: acknowledges the reliable response of its dialog.
// Answered at once when it cannot (RFC 3262): 400 without a RAck that
// reads, 481 when its RAck names no reliable response of the dialog.
void earlyPrack(SipCallBsmEvt* evt, SipCallCtx* c)
{
    SipRAckValue rack{};
    if (sipMsgGetValue(evt->msgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0) != sipRtn_OK) {
        TERM_LOG(LOG_INFO, "callId:0x%lx) no RAck", cid(c));
        answerWhy(evt, c, 400, "Missing RAck Header", kSrc);
        return;
    }
    xui8 idx = 0;
    if (!dlgIdxOf(c, evt->dlgId, &idx, kSrc)) {
        answer(evt, c, 500, kSrc);
        return;
    }
    const SipCallDlgEntry& e = c->dlgInfo.dlgList[idx];
    if (!e.mRequiredPRACK || rack.mRSeq != e.mRSeq || rack.mCSeq != c->invCSeq ||
        rack.mMethod != sipMethod_INVITE) {
        TERM_LOG(LOG_INFO, "callId:0x%lx) RAck(%u %u %s) names no reliable response (rseq %u, INVITE %u)", cid(c),
                 (unsigned)rack.mRSeq, (unsigned)rack.mCSeq, STR_SipMethod(rack.mMethod, uTrue),
                 e.mRequiredPRACK ? (unsigned)e.mRSeq : 0u, (unsigned)c->invCSeq);
        answer(evt, c, 481, kSrc);
        return;
    }
    sipCallFlagClr(&c->flags, sipCallFlag_isNotAckPR);
    raise(evt, sipCallEvtId_SubReq);
}

// A message received: not a timer or a transaction's event.
bool isMsg(const SipCallBsmEvt* evt) { return isSip(evt) && evt->msgId != 0; }

// Rejected and Canceled wait for the ACK to their final response.
void afterFinal(SipCallBsmEvt* evt, SipCallCtx* c, const char* state)
{
    if (!isMsg(evt))
        return;
    if (evt->rspCode != 0) {
        if (!raiseInFlightRsp(evt, c, kSrc))
            logRsp(evt, c, state);
    } else if (evt->method == sipMethod_ACK)
        sipCallFlagClr(&c->flags, sipCallFlag_waitACK4Rel);
    else
        refuseReq(evt, c, state, kSrc);
}

} // namespace

void procAcceptCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!cmdStart(evt, c))
        return;
    SipDlgId dlgId = 0;
    if (!determine(evt, c, &dlgId))
        return;
    if (evt->rspCode == 100) {
        if (c->ccParm.mSendTrying2INVITE || c->callState != sipCallState_Trying) {
            TERM_LOG(LOG_MIN, "callId:0x%lx) Sending 100 Trying NOT allowed", cid(c));
            evt->rslt = sipRtn_InvalidMsg;
            return;
        }
        if (sendCmdMsg(evt, c, dlgId, kSrc))
            sipCallSetState(c, sipCallState_Proceeding);
        return;
    }
    xui8 idx = 0;
    if (!dlgIdxOf(c, dlgId, &idx, kSrc)) {
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    if (c->dlgInfo.mDlgCnt > 1)
        TERM_LOG(LOG_INFO, "callId:0x%lx) multi dialog case", cid(c));
    SipCallDlgEntry& e = c->dlgInfo.dlgList[idx];
    xui32            rseq = 0;
    const RSeqRead   rs = readRSeq(evt->msgId, &rseq);
    if (e.mRequiredPRACK && !reliableAgain(evt, c, e, rs, rseq))
        return;
    sipCallUtilGetTagBit(evt->msgId, "Supported", &e.mLocSupportedTagBit);
    sipCallUtilGetTagBit(evt->msgId, "Require", &e.mLocRequireTagBit);
    // Reliable when both sides name 100rel and the response is numbered.
    if (((e.mLocSupportedTagBit | e.mLocRequireTagBit) & SIP_CALL_TAG_100rel) != 0 &&
        ((e.mRmtSupportedTagBit | e.mRmtRequireTagBit) & SIP_CALL_TAG_100rel) != 0 && rs == RSeqRead::Ok) {
        e.mRSeq = rseq;
        e.mRequiredPRACK = uTrue;
        TERM_LOG(LOG_DEB2, "callId:0x%lx) Reliable Provisional Response required(rseq:%d dlgId:0x%lx dlgIdx:%d)",
                 cid(c), (int)rseq, (unsigned long)dlgId, (int)idx);
    }
    if (e.mRequiredPRACK)
        sipCallFlagSet(&c->flags, sipCallFlag_isNotAckPR);
    if (!sendCmdMsg(evt, c, dlgId, kSrc))
        return;
    sipCallSetTime(c, sipCallTimeId_Alert, uFalse);
    sipCallSetState(c, sipCallState_Early);
}

void procAnswerCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!cmdStart(evt, c))
        return;
    SipDlgId dlgId = 0;
    xui8     idx = 0;
    if (!determineIdx(evt, c, &dlgId, &idx))
        return;
    TERM_LOG(LOG_INFO, "callId:0x%lx) dlgId(0x%lx) is determined in the %s dialog case", cid(c),
             (unsigned long)dlgId, c->dlgInfo.mDlgCnt > 1 ? "multi" : "single");
    SipCallDlgEntry& e = c->dlgInfo.dlgList[idx];
    sipCallUtilGetTagBit(evt->msgId, "Supported", &e.mLocSupportedTagBit);
    sipCallUtilGetTagBit(evt->msgId, "Require", &e.mLocRequireTagBit);
    if (c->ccParm.mSupportSessTimer) {
        // The session timer reads the current dialog's words: this one's,
        // while the others stay bound until the answer is out.
        const xui8 cur = c->dlgInfo.mDetDlgIdx;
        c->dlgInfo.mDetDlgIdx = idx;
        procSessTimer4InitRsp(c, evt->msgId, uTrue);
        c->dlgInfo.mDetDlgIdx = cur;
    }
    if (!sendCmdMsg(evt, c, dlgId, kSrc))
        return;
    sipCallSetTime(c, sipCallTimeId_Answer, uFalse);
    sipCallDetermineDlg(c, idx);
    sipCallSetState(c, sipCallState_Confirmed);
}

void procRejectCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!sendFailure(evt, c))
        return;
    awaitAck(c);
    sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Error_response);
    sipCallSetState(c, sipCallState_Rejected);
}

void procChallengeCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!cmdStart(evt, c))
        return;
    const SipDlgId dlgId = c->dlgInfo.dlgList[0].mDlgId;
    if (dlgId == 0) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId(0x%lx)", cid(c), (unsigned long)dlgId);
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    if (!sendCmdMsg(evt, c, dlgId, kSrc))
        return;
    sipCallSetTimer(c, sipCallTimerId_Call_auth_await, kAuthSecs);
    c->authCnt++;
    sipCallSetState(c, sipCallState_Challenging);
}

void procAuthenCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!validMsg(evt, c, kSrc))
        return;
    // The user's answers are this INVITE's now, whether or not the ACK of
    // the challenge came yet.
    c->invCSeq = evt->cseq;
    sipCallCancelTimer(c, sipCallTimerId_Call_auth_await);
    if (sipDlgCheckAuth(evt->dlgId, evt->msgId) == sipRtn_OK) {
        if (c->ccParm.mSendTrying2INVITE)
            answer(evt, c, 100, kSrc);
        sipCallFlagSet(&c->flags, sipCallFlag_isAuthed);
        raise(evt, sipCallEvtId_Authenticated);
        return;
    }
    if (c->ccParm.mMaxAuthCnt != 0 && c->authCnt > c->ccParm.mMaxAuthCnt) {
        answer(evt, c, 403, kSrc);
        awaitAck(c);
        sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_MaxAuthCntReached);
        sipCallSetState(c, sipCallState_Rejected);
        return;
    }
    raise(evt, sipCallEvtId_AuthFailed);
}

void procCallCanceled(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!validMsg(evt, c, kSrc))
        return;
    if (c->ccParm.mSend2xx2CANCEL)
        answer(evt, c, 200, kSrc);
    else
        sipCallFlagSet(&c->flags, sipCallFlag_waitSndRsp2CANCEL);
    sipCallFlagSet(&c->flags, sipCallFlag_waitSndFinalRsp4Rel);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
    sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Cancel);
    raise(evt, sipCallEvtId_Canceled);
    sipCallSetState(c, sipCallState_Canceled);
}

void procRejectCancelCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!sendFailure(evt, c))
        return;
    sipCallFlagClr(&c->flags, sipCallFlag_waitSndFinalRsp4Rel);
    awaitAck(c);
}

void procNoPrack(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_prack);
    // The user answers first when it will (a relay ends its other leg with
    // its own answer); the dialog layer keeps the INVITE's transaction until
    // this handler returns. The call manager's 500 otherwise.
    const SipCallId callId = c->callId;
    sipCallTell(c, sipCallEvtId_NoPrack);
    if (c->callId != callId || c->callState != sipCallState_Early)
        return;
    SipMsgId rsp = 0;
    if (sipCallMsgMakeResponse(c, sipMethod_INVITE, 500, &rsp)) {
        // The 500 goes out as the user's Reject would.
        memset(evt, 0, sizeof(*evt));
        evt->evtId = sipCallCmdEvt_Reject;
        evt->msgId = rsp;
        evt->method = sipMethod_INVITE;
        evt->rspCls = sipRspCls_5xx;
        evt->rspCode = 500;
        evt->rslt = sipRtn_OK;
        sipCallBSM(evt, c);
        if (evt->rslt == sipRtn_OK || c->callId != callId)
            return;
        // Unsent: nothing would end the call.
        sipMsgDelete(rsp);
    } else {
        TERM_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallMsgMakeResponse(sipMethod_INVITE)", cid(c));
    }
    sipCallFlagSet(&c->flags, sipCallFlag_isTerminating);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
}

void procNo2xxACK(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (valid(evt, c, kSrc))
        raise(evt, sipCallEvtId_No2xxAck);
}

void procEvtNull_T(SipCallBsmEvt* evt, SipCallCtx* c) { beforeEarly(evt, c, kSrc); }
void procEvtTrying_T(SipCallBsmEvt* evt, SipCallCtx* c) { beforeEarly(evt, c, kSrc); }
void procEvtProceeding_T(SipCallBsmEvt* evt, SipCallCtx* c) { beforeEarly(evt, c, kSrc); }

void procEvtEarly_T(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (isCmd(evt)) {
        evt->rslt = sipRtn_OK;
        earlyCmd(evt, c);
    } else if (!isMsg(evt)) {
        return;
    } else if (evt->rspCode != 0) {
        if (evt->method == sipMethod_UPDATE)
            raiseRsp(evt, c, kSrc);
        else
            logRsp(evt, c, "Early");
    } else if (evt->method == sipMethod_PRACK) {
        earlyPrack(evt, c);
    } else if (evt->method == sipMethod_UPDATE) {
        raise(evt, sipCallEvtId_SubReq);
    } else {
        refuseReq(evt, c, "Early", kSrc);
    }
}

void procEvtRejected_T(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (isCmd(evt) && !sendInFlightRsp(evt, c, uFalse, kSrc))
        unexpectedCmd(evt, c, kSrc);
    else if (!isCmd(evt))
        afterFinal(evt, c, "Rejected");
}

void procEvtCanceled_T(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (!isCmd(evt)) {
        afterFinal(evt, c, "Canceled");
        return;
    }
    evt->rslt = sipRtn_OK;
    if (noMsg(evt, c, kSrc))
        return;
    if (evt->evtId != sipCallCmdEvt_SubRsp) {
        unexpectedCmd(evt, c, kSrc);
        return;
    }
    if (sendInFlightRsp(evt, c, uFalse, kSrc))
        return;
    if (evt->method != sipMethod_CANCEL) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s)", cid(c),
                 STR_SipMethod(evt->method, uTrue));
        evt->rslt = sipRtn_InvalidMsg;
        return;
    }
    SipDlgId dlgId = 0;
    if (!determineSipDlg(c, evt->msgId, &dlgId, uFalse) || dlgId == 0) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId", cid(c));
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    if (sendCmdMsg(evt, c, dlgId, kSrc))
        sipCallFlagClr(&c->flags, sipCallFlag_waitSndRsp2CANCEL);
}

void procEvtChallenging_T(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (isCmd(evt)) {
        unexpectedCmd(evt, c, kSrc);
    } else if (isTimer(evt)) {
        TERM_LOG(LOG_MIN, "callId:0x%lx) unexpected timer event(%s)", cid(c), STR_SipCallBsmEvt(evt->evtId));
    } else if (!isMsg(evt)) {
        return;
    } else if (evt->rspCode != 0) {
        logRsp(evt, c, "Challenging");
    } else if (evt->method == sipMethod_ACK) {
        TERM_LOG(LOG_DEB3, "callId:0x%lx) ACK received", cid(c));
    } else {
        refuseReq(evt, c, "Challenging", kSrc);
    }
}
