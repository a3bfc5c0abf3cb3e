// Release by BYE in either direction, the Released and Terminated states,
// the call timers, transaction time-outs and the REFER bookkeeping that can
// keep a released call waiting for its last NOTIFY.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"
#include "SipCallHdlr.h"

using namespace sipcallhdlr;

namespace {

const char kSrc[] = "SipCallReleaseHdlr.cpp";

#define REL_LOG(level, ...) ULOG(level, MOD_LIBPS, kSrc, __VA_ARGS__)

// Both parties hanging up at once, or a request crossing the other party's
// BYE: a genuine peer's, at any rate.
ULogTally sEndedCallReqs(LOG_INFO, MOD_LIBPS, kSrc,
                         "requests that met a call already ended, answered 481 (an ACK not answered)");

// Slack after a REFER subscription's announced end.
constexpr xui32 kReferSlackSecs = 3;

time_t nowSecs()
{
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    return tv.tv_sec;
}

bool isTrsEvt(const SipCallBsmEvt* evt) { return evt->evtId >= sipEvt_TrsTimeOut && evt->evtId < sipEvt_Max; }

// Clears the flag when the message names the terminating NOTIFY's CSeq.
void clearOnTermNotifyCSeq(SipCallCtx* c, SipMsgId msgId, xui32 flag)
{
    if (sipCallFlagIsSet(c->flags, flag) && cseqIs(msgId, c->cseqOfTermNOTIFY))
        sipCallFlagClr(&c->flags, flag);
}

// A BYE either way: every call timer stops and the complete timer bounds
// the release exchange.
void enterReleased(SipCallCtx* c, xui32 waitFlag, SipCallRelLoc loc)
{
    sipCallCancelTimer(c, sipCallTimerId_Max);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    sipCallFlagSet(&c->flags, waitFlag);
    sipCallSetRelCause(c, loc, sipCallRelCause_Bye);
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
    sipCallSetState(c, sipCallState_Released);
}

void releasedCmd(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (evt->evtId != sipCallCmdEvt_SubReq && evt->evtId != sipCallCmdEvt_SubRsp) {
        REL_LOG(LOG_MIN, "callId:0x%lx) unexpected command event(%s)", cid(c), STR_SipCallBsmEvt(evt->evtId));
        evt->rslt = sipRtn_BadState;
        return;
    }
    if ((evt->rslt = cmdCheck(evt, c, kSrc)) != sipRtn_OK)
        return;
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls rspCls = sipRspCls_none;
    xui16     rspCode = 0;
    sipMsgGetType(evt->msgId, &method, &rspCls, &rspCode);
    const bool isReq = evt->evtId == sipCallCmdEvt_SubReq;
    // Any answer: a request the other party sent before the call ended
    // still has its server transaction, and its sender waits for the answer.
    // An ACK is the other party's of a 2xx relayed before the end.
    if (isReq && method != sipMethod_NOTIFY && method != sipMethod_ACK) {
        REL_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Released state", cid(c),
                STR_SipMethod(method, uTrue));
        evt->rslt = sipRtn_BadState;
        return;
    }
    // Cleared before the send so a failed answer cannot keep the call.
    if (!isReq && method == sipMethod_BYE)
        sipCallFlagClr(&c->flags, sipCallFlag_waitSndRsp2BYE);
    // The message belongs to the dialog layer once sent: read it before, and
    // keep the bookkeeping only when the send went through.
    const SipCallFlags flags = c->flags;
    const xui32        termCSeq = c->cseqOfTermNOTIFY;
    const time_t       referExpiry = c->expireTimeOfReferEvt;
    if (isReq && sipCallFlagIsSet(c->flags, sipCallFlag_waitSndTermNOTIFY))
        procNOTIFY2REFER(c, evt->msgId);
    else if (!isReq && method == sipMethod_NOTIFY)
        clearOnTermNotifyCSeq(c, evt->msgId, sipCallFlag_waitSndRsp2TermNOTIFY);
    if (!sendCmdMsg(evt, c, kSrc)) {
        c->flags = flags;
        c->cseqOfTermNOTIFY = termCSeq;
        c->expireTimeOfReferEvt = referExpiry;
    }
}

// The answer to a request still in flight when the call ended goes to the
// user, which relays it to that request's sender. A 2xx to an INVITE is
// acknowledged here: the session is over, whoever's ACK would have come.
void releasedRsp(SipCallBsmEvt* evt, SipCallCtx* c)
{
    const SipMethod m = evt->method;
    if (m == sipMethod_CANCEL) {
        REL_LOG(LOG_DEB0, "callId:0x%lx) CANCEL answer(%d) in Released state", cid(c), (int)evt->rspCode);
        return;
    }
    if (m == sipMethod_INVITE && evt->rspCls == sipRspCls_2xx && !sendReqOf(evt, sipMethod_ACK))
        REL_LOG(LOG_DEB0, "callId:0x%lx) 2xx(%d) in Released state not acknowledged", cid(c), (int)evt->rspCode);
    if (!raiseRsp(evt, c, kSrc))
        return;
    if (m == sipMethod_BYE && evt->rspCls != sipRspCls_1xx)
        sipCallFlagClr(&c->flags, sipCallFlag_waitRsp2BYE);
    else if (m == sipMethod_NOTIFY)
        clearOnTermNotifyCSeq(c, evt->msgId, sipCallFlag_waitRsp2TermNOTIFY);
}

// A request of a call that has ended: 481, counted; no ACK is answered.
void endedCallReq(const SipCallBsmEvt* evt, const SipCallCtx* c, const char* state)
{
    sEndedCallReqs.mAdd();
    REL_LOG(LOG_DEB0, "callId:0x%lx) SIP request(method:%s) in %s state: %s", cid(c), STR_SipMethod(evt->method, uTrue),
            state, evt->method == sipMethod_ACK ? "dropped" : "481");
    if (evt->method != sipMethod_ACK)
        answer(evt, c, 481, kSrc);
}

// Everything but NOTIFY is refused once the call is released. An ACK of a
// 2xx the user relayed goes on to it all the same: its sender hung up at
// once, or the datagrams crossed, and that ACK is still the one the other
// party waits for (RFC 3261 13.2.2.4).
void releasedReq(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (evt->method == sipMethod_NOTIFY) {
        raise(evt, sipCallEvtId_SubReq);
        if (sipCallFlagIsSet(c->flags, sipCallFlag_waitTermNOTIFY))
            procNOTIFY2REFER(c, evt->msgId);
        return;
    }
    if (evt->method == sipMethod_ACK) {
        REL_LOG(LOG_DEB0, "callId:0x%lx) ACK(%u) in Released state: passed on", cid(c), (unsigned)evt->cseq);
        raise(evt, sipCallEvtId_SubReq);
        return;
    }
    endedCallReq(evt, c, "Released");
}

void logWaitFlags(const SipCallCtx* c)
{
    auto f = [c](xui32 m) { return sipCallFlagIsSet(c->flags, m) ? "T" : "F"; };
    REL_LOG(LOG_DEB0,
            "callId:0x%lx) rel-flag(waitRsp2BYE:%s waitRsp2CANCEL:%s waitFinalRsp4Rel:%s waitACK4Rel:%s "
            "waitSndFinalRsp4Rel:%s waitSndRsp2BYE:%s waitSndACK4Rel:%s waitSndRsp2CANCEL:%s waitTermNOTIFY:%s "
            "waitSndTermNOTIFY:%s waitRsp2TermNOTIFY:%s waitSndRsp2TermNOTIFY:%s)",
            cid(c), f(sipCallFlag_waitRsp2BYE), f(sipCallFlag_waitRsp2CANCEL), f(sipCallFlag_waitFinalRsp4Rel),
            f(sipCallFlag_waitACK4Rel), f(sipCallFlag_waitSndFinalRsp4Rel), f(sipCallFlag_waitSndRsp2BYE),
            f(sipCallFlag_waitSndACK4Rel), f(sipCallFlag_waitSndRsp2CANCEL), f(sipCallFlag_waitTermNOTIFY),
            f(sipCallFlag_waitSndTermNOTIFY), f(sipCallFlag_waitRsp2TermNOTIFY), f(sipCallFlag_waitSndRsp2TermNOTIFY));
}

// True when a known REFER subscription end lies ahead and the timer was re-armed.
bool extendForRefer(SipCallCtx* c)
{
    const time_t expiry = c->expireTimeOfReferEvt;
    const time_t now = nowSecs();
    if (expiry == 0 || expiry < now)
        return false;
    // 64-bit difference, clamped to what the timer takes.
    const xui64 wait = (xui64)(expiry - now) + kReferSlackSecs;
    const xui32 secs = wait > 0xFFFFFFFFull ? 0xFFFFFFFFu : (xui32)wait;
    REL_LOG(LOG_DEB2, "callId:0x%lx) remaining time(%u)", cid(c), secs);
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, secs);
    c->expireTimeOfReferEvt = 0;
    return true;
}

} // namespace

void procNOTIFY2REFER(SipCallCtx* c, SipMsgId msgId)
{
    if (c == nullptr)
        return;
    SipEventValue ev{};
    if (sipMsgGetValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) != sipRtn_OK)
        return;
    REL_LOG(LOG_DEB3, "msgId:0x%lx event:%s", (unsigned long)msgId, ev.mType);
    if (strcmp(ev.mType, "refer") != 0)
        return;
    SipSubStateValue st{};
    if (sipMsgGetValue(msgId, sipMsgPDU_SubState, &st, sizeof(st), 0) != sipRtn_OK)
        return;
    if (st.mSubStateVal != sipSubStateVal_terminated) {
        if ((st.bit_mask & SipSubStateValue_expires_present) != 0)
            c->expireTimeOfReferEvt = nowSecs() + (time_t)st.mExpires;
        return;
    }
    xui32 cseq = 0;
    if (sipDlgMsgGetCSeq(msgId, &cseq) != sipRtn_OK) {
        REL_LOG(LOG_MIN, "callId:0x%lx) FAIL getCSeqHdr", cid(c));
        return;
    }
    c->cseqOfTermNOTIFY = cseq;
    if (sipCallFlagIsSet(c->flags, sipCallFlag_waitTermNOTIFY)) {
        sipCallFlagClr(&c->flags, sipCallFlag_waitTermNOTIFY);
        sipCallFlagSet(&c->flags, sipCallFlag_waitSndRsp2TermNOTIFY);
    } else if (sipCallFlagIsSet(c->flags, sipCallFlag_waitSndTermNOTIFY)) {
        sipCallFlagClr(&c->flags, sipCallFlag_waitSndTermNOTIFY);
        sipCallFlagSet(&c->flags, sipCallFlag_waitRsp2TermNOTIFY);
    }
    c->expireTimeOfReferEvt = 0;
}

void procAckOwedAtEnd(const SipCallCtx* c)
{
    const SipDlgId dlgId = detDlgId(c);
    xui32          cseq = 0;
    if (dlgId == 0 || sipDlgAckOwed(dlgId, &cseq) != sipRtn_OK)
        return;
    if (!sipCallSendReq(dlgId, sipMethod_ACK, cseq))
        REL_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallSendReq(dlgId:0x%lx method:ACK)", cid(c), (unsigned long)dlgId);
    else
        REL_LOG(LOG_DEB0, "callId:0x%lx) ACK(%u) of a 2xx sent at the call's end", cid(c), (unsigned)cseq);
}

void procReleaseCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if ((evt->rslt = cmdCheck(evt, c, kSrc)) != sipRtn_OK || !sendCmdMsg(evt, c, kSrc))
        return;
    enterReleased(c, sipCallFlag_waitRsp2BYE, sipCallRelLoc_Local);
}

void procCallReleased(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (evt->msgId == 0) {
        REL_LOG(LOG_MIN, "SipMsgId is invalid");
        return;
    }
    if (evt->dlgId == 0) {
        REL_LOG(LOG_MIN, "SipDlgId is invalid");
        return;
    }
    enterReleased(c, sipCallFlag_waitSndRsp2BYE, sipCallRelLoc_Remote);
    raise(evt, sipCallEvtId_Released);
}

void procEvtReleased(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if (isCmd(evt))
        releasedCmd(evt, c);
    else if (isTimer(evt))
        REL_LOG(LOG_MIN, "callId:0x%lx) unexpected timer event(%s)", cid(c), STR_SipCallBsmEvt(evt->evtId));
    else if (isTrsEvt(evt) || evt->msgId == 0)
        REL_LOG(LOG_DEB2, "callId:0x%lx) event(%s) ignored in Released state", cid(c), STR_SipCallBsmEvt(evt->evtId));
    else if (evt->rspCode != 0)
        releasedRsp(evt, c);
    else
        releasedReq(evt, c);
}

void procEvtTerminated(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if (isCmd(evt)) {
        REL_LOG(LOG_MIN, "callId:0x%lx) unexpected command event(%s)", cid(c), STR_SipCallBsmEvt(evt->evtId));
        evt->rslt = sipRtn_BadState;
    } else if (isTimer(evt)) {
        REL_LOG(LOG_MIN, "callId:0x%lx) unexpected timer event(%s)", cid(c), STR_SipCallBsmEvt(evt->evtId));
    } else if (isTrsEvt(evt) || evt->msgId == 0) {
        REL_LOG(LOG_DEB2, "callId:0x%lx) event(%s) ignored in Terminated state", cid(c),
                STR_SipCallBsmEvt(evt->evtId));
    } else if (evt->rspCode != 0) {
        REL_LOG(LOG_MIN, "callId:0x%lx) unexpected SIP response(method:%s) in Terminated state", cid(c),
                STR_SipMethod(evt->method, uTrue));
    } else {
        endedCallReq(evt, c, "Terminated");
    }
}

void procCallTimerEvt(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    switch (evt->evtId) {
    case sipCallTimerEvt_Respond_await_expired:
        sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_respond);
        raise(evt, sipCallEvtId_NoRespond);
        break;
    case sipCallTimerEvt_Answer_await_expired:
        sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_answer);
        raise(evt, sipCallEvtId_NoAnswer);
        break;
    case sipCallTimerEvt_Call_auth_await_expired:
        sipCallFlagSet(&c->flags, sipCallFlag_isTerminating);
        sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Auth_await_timer_expired);
        break;
    case sipCallTimerEvt_Call_complete_await_expired:
        logWaitFlags(c);
        if (extendForRefer(c))
            return;
        sipCallFlagClr(&c->flags, sipCallFlag_waitMask);
        sipCallFlagSet(&c->flags, sipCallFlag_isTerminating);
        break;
    case sipCallTimerEvt_Sess_refresh_await_expired:
        raise(evt, sipCallEvtId_UpdateSess);
        break;
    case sipCallTimerEvt_Sess_expiration_await_expired:
        raise(evt, sipCallEvtId_SessExpired);
        evt->callEvt.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_No_refresh;
        break;
    default:
        REL_LOG(LOG_MIN, "callId:0x%lx) unexpected timer event(%s-0x%lx)", cid(c), STR_SipCallBsmEvt(evt->evtId),
                (unsigned long)evt->evtId);
        return;
    }
    if (sipCallFlagIsSet(c->flags, sipCallFlag_isTerminating))
        sipCallSetTime(c, sipCallTimeId_Release, uFalse);
}

void procTrsTimeout(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (evt->cseq == c->cseqOfSessRefreshReq && c->cseqOfSessRefreshReq != 0) {
        raise(evt, sipCallEvtId_SessExpired);
        evt->callEvt.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_Trs_timeout;
        evt->callEvt.evtInfo.sessExpired.method = evt->method;
        return;
    }
    raise(evt, sipCallEvtId_ReqTimeout);
    evt->callEvt.evtInfo.reqTimeout.method = evt->method;
    evt->callEvt.evtInfo.reqTimeout.cseq = evt->cseq;
}

void procServerTrsTimeout(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    // A peer's request its next hop never answered: the user answers it.
    REL_LOG(LOG_INFO, "callId:0x%lx) sipEvt_TrsServerTimeOut occurred! (state:%s method:%s)", cid(c),
            STR_SipCallState(c->callState), STR_SipMethod(evt->method, uTrue));
    raise(evt, sipCallEvtId_ServerTrsTimeout);
    evt->callEvt.evtInfo.srvTrsTimeout.method = evt->method;
    evt->callEvt.evtInfo.srvTrsTimeout.cseq = evt->cseq;
}
