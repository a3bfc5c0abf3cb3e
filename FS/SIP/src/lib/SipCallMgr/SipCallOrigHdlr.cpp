// The handlers of a call this process places: the INVITE sent, its
// provisional and final responses, forked early dialogs, PRACK and UPDATE in
// them, CANCEL and a 2xx crossing it. The terminating INVITE in Null is
// recorded here too, as the INVITE sent is.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallSessTimer.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"
#include "SipCallHdlr.h"

using namespace sipcallhdlr;

namespace {

const char kSrc[] = "SipCallOrigHdlr.cpp";

#define ORIG_LOG(level, ...) ULOG(level, MOD_LIBPS, kSrc, __VA_ARGS__)

// Guards the handlers that act on the INVITE alone; a message to another method is logged and
// dropped.
bool toInvite(const SipCallBsmEvt* evt, const SipCallCtx* c)
{
    if (evt->method == sipMethod_INVITE)
        return true;
    ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid message(msgId:0x%lx method:%s rspCode:%d)", cid(c),
             (unsigned long)evt->msgId, STR_SipMethod(evt->method, uTrue), (int)evt->rspCode);
    return false;
}

// A received message for the INVITE; one to another method goes to the
// state's default handler as it is.
bool toInviteElse(SipCallBsmEvt* evt, SipCallCtx* c, SipCallBsmEvtHandler other)
{
    // Checked ahead of the method, so an event without message or dialog is not passed on to the
    // other handler.
    if (!validMsg(evt, c, kSrc))
        return false;
    if (evt->method == sipMethod_INVITE)
        return true;
    other(evt, c);
    return false;
}

void setState(SipCallCtx* c, SipCallState s) { sipCallSetState(c, s); }

// Respond_await runs from the INVITE to the first response, Answer_await from then on. A 180 or
// 200 may arrive with no 100 before it, so either can be the one running and both are cancelled.
void stopAwaitTimers(SipCallCtx* c)
{
    sipCallCancelTimer(c, sipCallTimerId_Respond_await);
    sipCallCancelTimer(c, sipCallTimerId_Answer_await);
}

void startTimer(SipCallCtx* c, SipCallTimerId id, xui32 secs)
{
    // A configured time of 0 switches the timer off.
    if (secs != 0)
        sipCallSetTimer(c, id, secs);
}

// Cuts to cap - 1 characters and terminates the result: 300 characters into a 256-byte field leave
// 255. cap must be at least 1, since cap - 1 would wrap at 0.
void copyText(xc8* dst, size_t cap, const xc8* src, size_t len)
{
    if (len >= cap)
        len = cap - 1;
    memcpy(dst, src, len);
    dst[len] = '\0';
}

// The canonical URI of From or To into a field; an empty one is not written.
void recordCanUri(SipCallCtx* c, SipMsgId msgId, SipMsgPDU pdu, xc8* field)
{
    SipFromTo v;
    memset(static_cast<void*>(&v), 0, sizeof(v));
    SipRtn rtn = sipMsgGetValue(msgId, pdu, &v, sizeof(v), 0);
    if (rtn != sipRtn_OK) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx)", cid(c), STR_SipRtn(rtn),
                 (unsigned long)msgId);
        return;
    }
    xc8   can[SIP_CALL_URI_LEN];
    xui32 len = 0;
    // Encoded into a local buffer first, so a failure leaves the call's field as it was.
    rtn = sipMsgEncodeSipUri2Canonical(&v.mUri, can, sizeof(can), &len, uFalse);
    if (rtn != sipRtn_OK) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipMsgEncodeSipUri2Canonical(rtn:%s)", cid(c), STR_SipRtn(rtn));
        return;
    }
    if (len != 0)
        copyText(field, SIP_CALL_URI_LEN, can, len);
}

// The initial INVITE, sent or received: request URI, option tags of dialog
// entry 0, canonical From and To, CSeq and the session timer's first step.
// A failed step is logged and the others still run.
void recordInvite(SipCallCtx* c, SipMsgId msgId, bool isSend)
{
    xc8       uri[SIP_CALL_URI_LEN + 1];
    xui32     used = 0;
    SipMethod m = sipMethod_EXTENSION;
    SipRtn    rtn = sipMsgGetReqLine(msgId, &m, uri, sizeof(uri), &used);
    // The length is bounded by the local buffer, and copyText cuts the text to the size of
    // origReqUri.
    if (rtn == sipRtn_OK)
        copyText(c->origReqUri, sizeof(c->origReqUri), uri, strnlen(uri, sizeof(uri)));
    else
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipMsgGetReqLine(rtn:%s msgId:0x%lx)", cid(c), STR_SipRtn(rtn),
                 (unsigned long)msgId);

    SipCallDlgEntry& e = c->dlgInfo.dlgList[0];
    // An INVITE sent states this side's options, one received states the peer's. procCallRinging
    // later needs both sets to decide whether a response is reliable.
    sipCallUtilGetTagBit(msgId, "Supported", isSend ? &e.mLocSupportedTagBit : &e.mRmtSupportedTagBit);
    sipCallUtilGetTagBit(msgId, "Require", isSend ? &e.mLocRequireTagBit : &e.mRmtRequireTagBit);

    recordCanUri(c, msgId, sipMsgPDU_From, c->fromCanUri);
    recordCanUri(c, msgId, sipMsgPDU_To, c->toCanUri);

    xui32 cseq = 0;
    if (sipDlgMsgGetCSeq(msgId, &cseq) != sipRtn_OK) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL getCSeqHdr(msgId:0x%lx)", cid(c), (unsigned long)msgId);
        // Whatever a failed read may have left is dropped, so invCSeq is either the INVITE's
        // number or 0.
        cseq = 0;
    }
    // Later goes into the RAck of each PRACK and into the responses to a received INVITE.
    c->invCSeq = cseq;

    // Comes after the tag bits of entry 0, because the session timer reads them.
    if (c->ccParm.mSupportSessTimer)
        procSessTimer4InitReq(c, msgId, isSend ? uTrue : uFalse);
}

// A final response decides among forked dialogs: the one it came on stays.
bool determineByEvt(SipCallCtx* c, SipDlgId dlgId)
{
    // With one dialog there is nothing to choose, and dlgId is not looked at.
    if (c->dlgInfo.mDlgCnt <= 1)
        return true;
    xui8 idx = 0;
    // False means the dialog is not the call's. procCallAnswered and procCallRejected stop on it;
    // procCallCancelRejected goes on, as its call is ending anyway.
    if (!dlgIdxOf(c, dlgId, &idx, kSrc))
        return false;
    sipCallDetermineDlg(c, idx);
    return true;
}

// The dialog's tags when the entry has none yet (the first dialog of an
// outgoing call learns its peer's tag from the first response).
void recordTags(SipCallCtx* c, xui8 idx, SipMsgId msgId)
{
    SipCallDlgEntry& e = c->dlgInfo.dlgList[idx];
    // Tags once recorded stay; a later response on this dialog does not replace them.
    if (e.mTag[0] != '\0')
        return;
    SipFromTo to, from;
    memset(static_cast<void*>(&to), 0, sizeof(to));
    memset(static_cast<void*>(&from), 0, sizeof(from));
    // Without a to-tag the response identifies no dialog, so the entry waits for one that does.
    if (sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK ||
        (to.bit_mask & SipFromTo_tag_present) == 0 || to.mTag[0] == '\0')
        return;
    // A missing From tag is tolerated: the peer's tag is still recorded, with an empty local one.
    if (sipMsgGetValue(msgId, sipMsgPDU_From, &from, sizeof(from), 0) != sipRtn_OK ||
        (from.bit_mask & SipFromTo_tag_present) == 0)
        from.mTag[0] = '\0';
    // Both are handed on as plain strings, so a tag that fills its array must end inside it.
    to.mTag[sizeof(to.mTag) - 1] = '\0';
    from.mTag[sizeof(from.mTag) - 1] = '\0';
    sipCallSetDlgInfo(c, idx, e.mDlgId, to.mTag, from.mTag);
}

// The ACK to a failed INVITE: sent here when so set, else the user's.
void ackOrWait(const SipCallBsmEvt* evt, SipCallCtx* c)
{
    // Without the setting the flag is what opens the way for the user's ACK: ackAwaited refuses an
    // Ack command while it is clear.
    if (c->ccParm.mSendACK2Non2xx)
        ackFailure(evt, c, kSrc);
    else
        sipCallFlagSet(&c->flags, sipCallFlag_waitSndACK4Rel);
}

// Method and code of a message (code 0: a request).
SipMethod typeOf(SipMsgId msgId, xui16* pCode)
{
    // Preset for a message whose type cannot be read: it then counts as an EXTENSION request,
    // which earlyCmd refuses.
    SipMethod m = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    *pCode = 0;
    sipMsgGetType(msgId, &m, &cls, pCode);
    return m;
}

// The user's ACK to a failed INVITE, taken only while it is awaited.
void ackAwaited(SipCallBsmEvt* evt, SipCallCtx* c)
{
    // The flag admits one ACK. A second one, or one after the stack sent its own, gets BadState.
    if (evt->evtId != sipCallCmdEvt_Ack || !sipCallFlagIsSet(c->flags, sipCallFlag_waitSndACK4Rel)) {
        unexpectedCmd(evt, c, kSrc);
        return;
    }
    if ((evt->rslt = cmdCheck(evt, c, kSrc)) != sipRtn_OK || !sendCmdMsg(evt, c, kSrc))
        return;
    // Cleared only after a successful send, so the user can repeat an ACK that failed to go out.
    sipCallFlagClr(&c->flags, sipCallFlag_waitSndACK4Rel);
}

// PRACK and UPDATE of the user, or its answer to an UPDATE, in an early
// dialog: on the dialog whose tags the message carries.
void earlyCmd(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (noMsg(evt, c, kSrc))
        return;
    const bool isReq = evt->evtId == sipCallCmdEvt_SubReq;
    if (!isReq && evt->evtId != sipCallCmdEvt_SubRsp) {
        unexpectedCmd(evt, c, kSrc);
        return;
    }
    xui16           code = 0;
    const SipMethod m = typeOf(evt->msgId, &code);
    // This side sends the PRACKs of a placed call and receives none, so UPDATE is the only request
    // it can have to answer here.
    const bool      allowed = isReq ? m == sipMethod_PRACK || m == sipMethod_UPDATE : m == sipMethod_UPDATE;
    // The second test refuses a command whose kind and message disagree: a SubReq holding a 200
    // has code == 0 false and isReq true, which differ.
    if (!allowed || (code == 0) != isReq) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP method(%s) in Early state", cid(c), STR_SipMethod(m, uTrue));
        evt->rslt = sipRtn_InvalidMsg;
        return;
    }
    // The peer's tag: To of a request this side sends, From of its answer.
    SipDlgId dlgId = 0;
    if (!determineSipDlg(c, evt->msgId, &dlgId, isReq ? uFalse : uTrue)) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId", cid(c));
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    const bool prack = isReq && m == sipMethod_PRACK;
    if (prack) {
        // The RAck must be there and readable before anything is sent, because the peer matches a
        // PRACK to its response by it.
        SipRAckValue rack{};
        if (sipMsgGetValue(evt->msgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0) != sipRtn_OK) {
            ORIG_LOG(LOG_MIN, "callId:0x%lx) no RAck", cid(c));
            evt->rslt = sipRtn_InvalidMsg;
            return;
        }
        xui8 idx = 0;
        if (!dlgIdxOf(c, dlgId, &idx, kSrc)) {
            evt->rslt = sipRtn_InternalErr;
            return;
        }
        // The PRACK has to name the last reliable response of this very dialog. With mRSeq 5 a
        // RAck of 4 is refused as InvalidMsg, and the call goes on waiting for the right one.
        const xui32 want = c->dlgInfo.dlgList[idx].mRSeq;
        if (rack.mRSeq != want) {
            ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid rseq(%d vs %d) ", cid(c), (int)rack.mRSeq, (int)want);
            evt->rslt = sipRtn_InvalidMsg;
            return;
        }
    }
    if (!sipCallSendMsg(dlgId, evt->msgId)) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", cid(c), (unsigned long)dlgId,
                 (unsigned long)evt->msgId);
        evt->rslt = sipRtn_TransportFail;
        return;
    }
    // Cleared once the PRACK is out: a refused one leaves the wait.
    if (prack)
        sipCallFlagClr(&c->flags, sipCallFlag_isNotAckPR);
}

void earlyRsp(SipCallBsmEvt* evt, const SipCallCtx* c)
{
    // The two methods earlyCmd lets the user send, so only their answers are expected. They go to
    // the user and the state stays Early.
    if (evt->method == sipMethod_PRACK || evt->method == sipMethod_UPDATE) {
        raiseRsp(evt, c, kSrc);
        return;
    }
    ORIG_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Early state", cid(c),
             STR_SipMethod(evt->method, uTrue));
}

// Commands while a 2xx crossed the CANCEL: the user's ACK, then its BYE.
void glareCmd(SipCallBsmEvt* evt, SipCallCtx* c)
{
    const SipDlgId dlgId = detDlgId(c);
    if (dlgId == 0) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId", cid(c));
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    if (noMsg(evt, c, kSrc))
        return;
    // Marks the step reached: while clear only the ACK is taken, once set only the release. A
    // command out of turn gets BadState and nothing is sent.
    const bool acked = sipCallFlagIsSet(c->flags, sipCallFlag_isAck2InitialINVITE);
    if (evt->evtId == sipCallCmdEvt_Ack) {
        if (acked) {
            ORIG_LOG(LOG_MIN, "callId:0x%lx) INVITE transaction is already acked(dlgId:0x%lx msgId:0x%lx)", cid(c),
                     (unsigned long)dlgId, (unsigned long)evt->msgId);
            evt->rslt = sipRtn_BadState;
            return;
        }
        sipCallFlagSet(&c->flags, sipCallFlag_isAck2InitialINVITE);
        sendCmdMsg(evt, c, kSrc);
        return;
    }
    if (evt->evtId != sipCallCmdEvt_Release) {
        unexpectedCmd(evt, c, kSrc);
        return;
    }
    // A BYE may not overtake the ACK: the 2xx set up the dialog, and the ACK completes its INVITE
    // first.
    if (!acked) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) INVITE transaction is not acked yet(dlgId:0x%lx msgId:0x%lx)", cid(c),
                 (unsigned long)dlgId, (unsigned long)evt->msgId);
        evt->rslt = sipRtn_BadState;
        return;
    }
    // The wait below starts only once the BYE is out, so after a failed send the user may issue
    // the release again.
    if (!sendCmdMsg(evt, c, kSrc))
        return;
    // canceledRsp clears this on the BYE's final response; the timer bounds the wait to 10 seconds
    // if none comes.
    sipCallFlagSet(&c->flags, sipCallFlag_waitRsp2BYE);
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
}

// The final answer ended the INVITE before its CANCEL could go: none will.
void dropPendingCancel(SipCallCtx* c)
{
    // When the CANCEL has already gone out its answer may still arrive, so waitRsp2CANCEL must
    // then stay set.
    if (!sipCallFlagIsSet(c->flags, sipCallFlag_isCancelPending))
        return;
    // Both go together: a CANCEL that was never sent gets no answer, and the wait for one would
    // have nothing to end it.
    sipCallFlagClr(&c->flags, sipCallFlag_isCancelPending | sipCallFlag_waitRsp2CANCEL);
}

// A provisional response: the next hop now has a transaction to cancel. The
// CANCEL is the stack's of the INVITE, as the user's would have been.
void sendPendingCancel(const SipCallBsmEvt* evt, SipCallCtx* c)
{
    // Cleared before the send, so the next provisional response does not trigger a second CANCEL.
    sipCallFlagClr(&c->flags, sipCallFlag_isCancelPending);
    const SipDlgId dlgId = detDlgId(c);
    if (!sipCallSendReq(dlgId, sipMethod_CANCEL))
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallSendReq(dlgId:0x%lx method:%s)", cid(c), (unsigned long)dlgId,
                 STR_SipMethod(sipMethod_CANCEL, uTrue));
    else
        ORIG_LOG(LOG_DEB0, "callId:0x%lx) CANCEL sent after response(%d)", cid(c), (int)evt->rspCode);
    // procCancelCall started no such timer for a pending CANCEL, so the bound begins here. It runs
    // after a failed send too, as the call has to end either way.
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
}

void canceledRsp(SipCallBsmEvt* evt, SipCallCtx* c)
{
    // Set once a 2xx has crossed the CANCEL; from then on an answer to a BYE is expected in this
    // state.
    const bool glare = sipCallFlagIsSet(c->flags, sipCallFlag_isGlareAnswered);
    switch (evt->method) {
    case sipMethod_CANCEL:
        // The next hop knew no INVITE to cancel yet: a CANCEL goes again with
        // its next provisional response.
        if (evt->rspCode == 481 && sipCallFlagIsSet(c->flags, sipCallFlag_waitFinalRsp4Rel))
            sipCallFlagSet(&c->flags, sipCallFlag_isCancelPending);
        else
            sipCallFlagClr(&c->flags, sipCallFlag_waitRsp2CANCEL);
        raiseRsp(evt, c, kSrc);
        return;
    case sipMethod_INVITE:
        // Has to precede the test for late provisional answers below, which would log this
        // response and lose the trigger for the CANCEL.
        if (evt->rspCls == sipRspCls_1xx && sipCallFlagIsSet(c->flags, sipCallFlag_isCancelPending)) {
            sendPendingCancel(evt, c);
            return;
        }
        // A provisional answer sent before the CANCEL arrived, or sent
        // again until acknowledged: the peer's ordinary race.
        if (evt->rspCls == sipRspCls_1xx) {
            ORIG_LOG(LOG_DEB0, "callId:0x%lx) a glare SIP response(method:%s rspCode:%d) in Canceled state", cid(c),
                     STR_SipMethod(evt->method, uTrue), (int)evt->rspCode);
            return;
        }
        // A failure to the INVITE is the work of procCallCancelRejected; here it gets only the log
        // line.
        if (evt->rspCls != sipRspCls_2xx)
            break;
        // The 2xx crossed the CANCEL: the user acks it and sends BYE.
        if (c->dlgInfo.mDlgCnt > 1) {
            xui8 idx = 0;
            // An unknown dialog falls back to entry 0, so the ACK and BYE that follow still have a
            // dialog to go out on.
            if (!dlgIdxOf(c, evt->dlgId, &idx, kSrc))
                idx = 0;
            sipCallDetermineDlg(c, idx);
        }
        dropPendingCancel(c);
        sipCallFlagClr(&c->flags, sipCallFlag_waitFinalRsp4Rel);
        // From now on procEvtCanceled_O hands commands to glareCmd. The state itself stays
        // Canceled.
        sipCallFlagSet(&c->flags, sipCallFlag_isGlareAnswered);
        raise(evt, sipCallEvtId_GlareAnswered);
        return;
    case sipMethod_BYE:
        // In this state a BYE is sent only by glareCmd, so without the glare its answer is
        // unexpected.
        if (!glare)
            break;
        // A provisional answer leaves the BYE open; only a final one ends the wait.
        if (evt->rspCls != sipRspCls_1xx)
            sipCallFlagClr(&c->flags, sipCallFlag_waitRsp2BYE);
        raiseRsp(evt, c, kSrc);
        return;
    default:
        // A late answer to a PRACK or UPDATE sent before the CANCEL still reaches the user.
        if (raiseInFlightRsp(evt, c, kSrc))
            return;
        break;
    }
    ORIG_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Canceled state", cid(c),
             STR_SipMethod(evt->method, uTrue));
}

} // namespace

// Starts a placed call: the INVITE is checked, recorded and sent, and only then do the set-up
// time, the first timer and the Trying state follow. Any failure returns before those, with the
// verdict in rslt and the state unchanged.
void procInitiateCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if (evt->msgId == 0) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid msgId", cid(c));
        evt->rslt = sipRtn_InvalidMsg;
        return;
    }
    const SipDlgId dlgId = c->dlgInfo.dlgList[0].mDlgId;
    if (dlgId == 0) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid dlgId", cid(c));
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    // Read before the send: the message is the dialog layer's afterwards.
    recordInvite(c, evt->msgId, true);
    if (!sipCallSendMsg(dlgId, evt->msgId)) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", cid(c), (unsigned long)dlgId,
                 (unsigned long)evt->msgId);
        evt->rslt = sipRtn_TransportFail;
        return;
    }
    sipCallSetTime(c, sipCallTimeId_Setup, uFalse);
    // Bounds the wait for any response at all. procCallTrying and procCallRinging replace it with
    // the wait for the answer.
    startTimer(c, sipCallTimerId_Respond_await, c->ccParm.mNoRespondTimer);
    setState(c, sipCallState_Trying);
}

// The 100 shows only that the next hop has the INVITE: the wait for a response turns into the wait
// for the answer, and no user event is raised.
void procCallTrying(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!validMsg(evt, c, kSrc) || !toInvite(evt, c))
        return;
    sipCallCancelTimer(c, sipCallTimerId_Respond_await);
    startTimer(c, sipCallTimerId_Answer_await, c->ccParm.mNoAnswerTimer);
    setState(c, sipCallState_Proceeding);
}

void procCallRinging(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!validMsg(evt, c, kSrc) || !toInvite(evt, c))
        return;
    // Each fork has its own entry, so the RSeq and option tags below belong to the dialog this
    // response came on.
    xui8 idx = 0;
    if (!dlgIdxOf(c, evt->dlgId, &idx, kSrc))
        return;
    // Every provisional response restarts the wait for the answer.
    stopAwaitTimers(c);
    startTimer(c, sipCallTimerId_Answer_await, c->ccParm.mNoAnswerTimer);

    SipCallDlgEntry& e = c->dlgInfo.dlgList[idx];
    const SipMsgId   msgId = evt->msgId;
    const bool       notAcked = sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR);
    xui32            rseq = 0;
    const RSeqRead   rs = readRSeq(msgId, &rseq);
    // An earlier response on this dialog was reliable. With mRSeq 7, another 7 is a retransmission
    // and is dropped, and an 8 is dropped while the PRACK for 7 is owed. After that PRACK the 8
    // passes and becomes the new mRSeq. Dropped responses raise nothing.
    if (e.mRequiredPRACK) {
        if ((tagBits(msgId, "Require") & SIP_CALL_TAG_100rel) != 0) {
            if (rs != RSeqRead::Ok) {
                ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "sipMsgGetHdrValue(RSeq) Fail");
                return;
            }
            if (e.mRSeq != 0 && rseq == e.mRSeq) {
                ORIG_LOG(LOG_INFO, "callId:0x%lx) 18x retransmition because of no PRACK", cid(c));
                return;
            }
            if (e.mRSeq != 0 && rseq > e.mRSeq && notAcked) {
                ORIG_LOG(LOG_MIN, "callId:0x%lx) PROTOCOL ERROR (provisonal response(RSeq:%d) is NOT acked yet)",
                         cid(c), (int)rseq);
                return;
            }
        } else {
            // An unnumbered response is not taken while a PRACK is owed. Once none is, the dialog
            // goes back to ordinary provisional responses.
            if (notAcked) {
                ORIG_LOG(LOG_INFO, "callId:0x%lx) 18x fail because of don't receive PRACK", cid(c));
                return;
            }
            e.mRequiredPRACK = uFalse;
            sipCallUtilClrTagBit(msgId, "Supported", &e.mRmtSupportedTagBit);
        }
    }
    // Reached only by responses that passed the checks above, so a dropped one changes no time,
    // tag or option bits.
    sipCallSetTime(c, sipCallTimeId_Alert, uFalse);
    recordTags(c, idx, msgId);
    // Must be read before the 100rel test below, which combines the peer's bits with those of the
    // INVITE sent.
    sipCallUtilGetTagBit(msgId, "Supported", &e.mRmtSupportedTagBit);
    sipCallUtilGetTagBit(msgId, "Require", &e.mRmtRequireTagBit);
    // Reliable when both sides name 100rel and the response is numbered.
    if (((e.mLocSupportedTagBit | e.mLocRequireTagBit) & SIP_CALL_TAG_100rel) != 0 &&
        ((e.mRmtSupportedTagBit | e.mRmtRequireTagBit) & SIP_CALL_TAG_100rel) != 0) {
        // With "Supported: 100rel" in the INVITE, a 180 carrying "Require: 100rel" and "RSeq: 1"
        // sets mRSeq to 1 and makes a PRACK due. Without an RSeq it stays an ordinary provisional
        // response.
        if (rs == RSeqRead::Ok) {
            e.mRSeq = rseq;
            e.mRequiredPRACK = uTrue;
        } else if (rs == RSeqRead::Bad) {
            ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "sipMsgGetHdrValue(RSeq) Fail");
        }
    }
    // earlyCmd clears the flag when the matching PRACK has been sent.
    if (e.mRequiredPRACK)
        sipCallFlagSet(&c->flags, sipCallFlag_isNotAckPR);
    // Also raised for a later 18x or another fork while already Early, so the user can see several
    // for one call.
    raise(evt, sipCallEvtId_Accepted);
    setState(c, sipCallState_Early);
}

void procCallAnswered(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!toInviteElse(evt, c, procEvtEarly_O))
        return;
    stopAwaitTimers(c);
    // The session timer reads the determined dialog's option tags.
    if (!determineByEvt(c, evt->dlgId))
        return;
    sipCallSetTime(c, sipCallTimeId_Answer, uFalse);
    // Taken after determineByEvt, so the option tags go to the dialog that was answered and not to
    // another fork.
    SipCallDlgEntry& e = c->dlgInfo.dlgList[sipCallDetIdx(c)];
    sipCallUtilGetTagBit(evt->msgId, "Supported", &e.mRmtSupportedTagBit);
    sipCallUtilGetTagBit(evt->msgId, "Require", &e.mRmtRequireTagBit);
    if (c->ccParm.mSupportSessTimer)
        procSessTimer4InitRsp(c, evt->msgId, uFalse);
    // No ACK is sent by this handler.
    raise(evt, sipCallEvtId_Answered);
    setState(c, sipCallState_Confirmed);
}

void procCallRejected(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!validMsg(evt, c, kSrc))
        return;
    // The peer may also answer a PRACK or UPDATE with a failure, which must not end the call: in
    // Early it goes to that state's handler, elsewhere toInvite logs it.
    if (evt->method != sipMethod_INVITE) {
        if (c->callState == sipCallState_Early)
            procEvtEarly_O(evt, c);
        else
            toInvite(evt, c);
        return;
    }
    if (!determineByEvt(c, evt->dlgId))
        return;
    // Follows the choice of dialog, because a user's ACK goes out on the determined one.
    ackOrWait(evt, c);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Error_response);
    // Bounds the stay in Rejected to 10 seconds, so a user's ACK that never comes does not hold
    // the call.
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
    raise(evt, sipCallEvtId_Rejected);
    setState(c, sipCallState_Rejected);
}

void procCancelCall(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if ((evt->rslt = cmdCheck(evt, c, kSrc)) != sipRtn_OK)
        return;
    // Nothing answered yet: the next hop may hold no transaction the CANCEL
    // could find (RFC 3261 9.1). It waits for the first provisional
    // response; the INVITE's own time-out ends the wait.
    const bool pending = c->callState == sipCallState_Trying;
    if (pending) {
        // The CANCEL sent later is the stack's, from sendPendingCancel, so the user's message has
        // no further use and is released here. The command still ends with sipRtn_OK.
        sipMsgDelete(evt->msgId);
        ORIG_LOG(LOG_DEB0, "callId:0x%lx) CANCEL waits for a provisional response", cid(c));
    } else if (!sendCmdMsg(evt, c, kSrc)) {
        return;
    }
    sipCallCancelTimer(c, sipCallTimerId_Max);
    // Two answers are outstanding now: the CANCEL's own and the INVITE's final one, normally a
    // 487. They may come in either order, so each has its flag.
    sipCallFlagSet(&c->flags, sipCallFlag_waitRsp2CANCEL | sipCallFlag_waitFinalRsp4Rel);
    sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Cancel);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    // Tells canceledRsp to send the CANCEL on the next 1xx. The completion timer is left to
    // sendPendingCancel, so it does not run out before a CANCEL could go.
    if (pending)
        sipCallFlagSet(&c->flags, sipCallFlag_isCancelPending);
    else
        sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
    setState(c, sipCallState_Canceled);
}

// The usual end of a cancelled call, such as the 487 to its INVITE. The state stays Canceled, and
// waitRsp2CANCEL stays set if a CANCEL is out whose own answer is still to come.
void procCallCancelRejected(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!toInviteElse(evt, c, procEvtCanceled_O))
        return;
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    // A failure can arrive with no provisional response before it; the CANCEL held back is then
    // never sent.
    dropPendingCancel(c);
    sipCallFlagClr(&c->flags, sipCallFlag_waitFinalRsp4Rel);
    ackOrWait(evt, c);
    // The result is ignored: a response on an unknown dialog must not keep the call from ending.
    determineByEvt(c, evt->dlgId);
    // Set anew, so a user who owes the ACK has 10 seconds from this answer and not from the
    // CANCEL.
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kCompleteSecs);
    raise(evt, sipCallEvtId_Rejected);
}

// A transaction of a cancelled call timed out: the INVITE's (no answer at
// all, its CANCEL still waiting) or the CANCEL's. Neither answer comes now.
void procCanceledTimeout(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    if (evt->method == sipMethod_INVITE) {
        // If the CANCEL was still held back this ends the wait for its answer as well. If it was
        // sent, that wait ends with its answer or its own time-out.
        dropPendingCancel(c);
        sipCallFlagClr(&c->flags, sipCallFlag_waitFinalRsp4Rel);
    } else if (evt->method == sipMethod_CANCEL) {
        sipCallFlagClr(&c->flags, sipCallFlag_waitRsp2CANCEL);
    }
    ORIG_LOG(LOG_MIN, "callId:0x%lx) %s timed out in Canceled state", cid(c), STR_SipMethod(evt->method, uTrue));
}

// Before any early dialog exists nothing beyond the table's own rows is taken, so three states
// share one step.
void procEvtNull_O(SipCallBsmEvt* evt, SipCallCtx* c) { beforeEarly(evt, c, kSrc); }
void procEvtTrying_O(SipCallBsmEvt* evt, SipCallCtx* c) { beforeEarly(evt, c, kSrc); }
void procEvtProceeding_O(SipCallBsmEvt* evt, SipCallCtx* c) { beforeEarly(evt, c, kSrc); }

// Sorts what the table has no row for: commands go to earlyCmd, other kinds such as timers are
// ignored, responses go to earlyRsp. An UPDATE from the peer is raised for the user to answer, and
// any other request is refused. The state never changes here.
void procEvtEarly_O(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    // Set up front, because the steps below write rslt only when they refuse or fail.
    evt->rslt = sipRtn_OK;
    if (isCmd(evt))
        earlyCmd(evt, c);
    else if ((evt->evtId & SIP_CALL_EVT_KIND_MASK) != 0)
        return;
    else if (evt->rspCode != 0)
        earlyRsp(evt, c);
    else if (evt->method == sipMethod_UPDATE && evt->msgId != 0)
        raise(evt, sipCallEvtId_SubReq);
    else
        refuseReq(evt, c, "Early", kSrc);
}

void procEvtRejected_O(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if (isCmd(evt)) {
        // The order matters: an answer to a request of the peer's is tried first, and only what is
        // not one is judged as the awaited ACK. The user's answer carries the peer's tag in From,
        // hence uTrue.
        if (!noMsg(evt, c, kSrc) && !sendInFlightRsp(evt, c, uTrue, kSrc))
            ackAwaited(evt, c);
    } else if ((evt->evtId & SIP_CALL_EVT_KIND_MASK) != 0) {
        return;
    } else if (evt->rspCode != 0) {
        // A PRACK or UPDATE may still be open when the INVITE fails; its answer goes to the user.
        if (!raiseInFlightRsp(evt, c, kSrc))
            ORIG_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Rejected state", cid(c),
                     STR_SipMethod(evt->method, uTrue));
    } else {
        refuseReq(evt, c, "Rejected", kSrc);
    }
}

void procEvtCanceled_O(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if (isCmd(evt)) {
        // After a crossed 2xx only the ACK and the release make sense, and glareCmd keeps their
        // order. Before that, commands are judged as in Rejected.
        if (sipCallFlagIsSet(c->flags, sipCallFlag_isGlareAnswered))
            glareCmd(evt, c);
        else if (!noMsg(evt, c, kSrc) && !sendInFlightRsp(evt, c, uTrue, kSrc))
            ackAwaited(evt, c);
    } else if ((evt->evtId & SIP_CALL_EVT_KIND_MASK) != 0) {
        return;
    } else if (evt->rspCode != 0) {
        canceledRsp(evt, c);
    } else {
        refuseReq(evt, c, "Canceled", kSrc);
    }
}

// An outgoing call never waits for credentials.
void procEvtChallenging_O(SipCallBsmEvt* evt, SipCallCtx* c) { valid(evt, c, kSrc); }

void procCallInitiated(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!validMsg(evt, c, kSrc))
        return;
    sipCallSetTime(c, sipCallTimeId_Setup, uFalse);
    // Set before the 100 is tried, so a call whose 100 is switched off or fails stays in Trying,
    // and one whose 100 went out moves on to Proceeding.
    setState(c, sipCallState_Trying);
    if (c->ccParm.mSendTrying2INVITE) {
        // The 100 stops the caller from sending its INVITE again while the user decides.
        if (sipCallSendRsp(evt->dlgId, sipMethod_INVITE, 100, evt->cseq))
            setState(c, sipCallState_Proceeding);
        else
            ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)", cid(c),
                     (unsigned long)evt->dlgId, STR_SipMethod(sipMethod_INVITE, uTrue), 100);
    }
    // Passes false, so the option tags are stored as the peer's.
    recordInvite(c, evt->msgId, false);
    raise(evt, sipCallEvtId_Initiated);
}

namespace {

// The tag of From or To; null when absent or empty.
const xc8* tagOf(SipFromTo& v)
{
    // Terminates the tag inside the caller's struct. The pointer returned points into that struct
    // and is valid only as long as it lives.
    v.mTag[sizeof(v.mTag) - 1] = '\0';
    return (v.bit_mask & SipFromTo_tag_present) != 0 && v.mTag[0] != '\0' ? v.mTag : nullptr;
}

// A further early dialog towards the caller under a new local tag.
Boolean copyFirstDlg(SipCallCtx* c, const xc8* tag, const xc8* other, SipDlgId* pDlgId)
{
    const xui8 cnt = sipCallDlgCnt(c);
    // Checked before the dialog layer makes a copy, so there is nothing to undo.
    if (cnt >= SIP_CALL_MAX_DLG) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) SipDlg count reached at maximum(%d)", cid(c), (int)cnt);
        return uFalse;
    }
    const SipCallDlgEntry& first = c->dlgInfo.dlgList[0];
    xc8                    tagText[SIP_CALL_TAG_LEN];
    // A tag too long for an entry is cut to SIP_CALL_TAG_LEN - 1 characters, and the copy and the
    // entry both get this same text.
    copyText(tagText, sizeof(tagText), tag, strnlen(tag, sizeof(tagText)));
    SipDlgId copy = 0;
    SipRtn   rtn = sipDlgCopy(first.mDlgId, &copy, tagText);
    if (rtn != sipRtn_OK) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipDlgCopy(dlgId:0x%lx to-tag:%s)", cid(c), (unsigned long)first.mDlgId,
                 tagText);
        return uFalse;
    }
    xui8 idx = 0;
    // Looks up dialog id 0, which finds an unused entry.
    if (!sipCallGetDlgIdx(c, &idx, 0)) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", cid(c), (unsigned long)copy);
        // No entry holds the copy yet, so it has to be ended here or nothing would ever end it.
        sipDlgTerm(copy);
        return uFalse;
    }
    sipCallSetDlgInfo(c, idx, copy, tagText, other);
    SipCallDlgEntry& e = c->dlgInfo.dlgList[idx];
    // The copy answers the same INVITE, so the caller's options hold for it as well.
    e.mRmtSupportedTagBit = first.mRmtSupportedTagBit;
    e.mRmtRequireTagBit = first.mRmtRequireTagBit;
    ORIG_LOG(LOG_DEB0, "callId:0x%lx) SipDlg copied(dlgId:0x%lx to-tag:%s)", cid(c), (unsigned long)copy, tagText);
    *pDlgId = copy;
    return uTrue;
}

} // namespace

// Tries in turn: no primary tag, the CallInfo manager, a sole dialog without tags, a lookup by
// both tags, and last a copy. It can change the call: it may record tags in entry 0 or add a
// dialog. *pDlgId holds a usable dialog only with uTrue.
Boolean determineSipDlg(SipCallCtx* c, SipMsgId msgId, SipDlgId* pDlgId, Boolean useFromTag)
{
    if (c == nullptr || pDlgId == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", c == nullptr ? "pCallCtx" : "pDlgId");
        return uFalse;
    }
    SipFromTo from, to;
    memset(static_cast<void*>(&from), 0, sizeof(from));
    memset(static_cast<void*>(&to), 0, sizeof(to));
    SipRtn rtn = sipMsgGetValue(msgId, sipMsgPDU_From, &from, sizeof(from), 0);
    if (rtn == sipRtn_OK)
        rtn = sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0);
    if (rtn != sipRtn_OK) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx)", cid(c), STR_SipRtn(rtn),
                 (unsigned long)msgId);
        return uFalse;
    }
    const xc8* pri = useFromTag ? tagOf(from) : tagOf(to);
    const xc8* sec = useFromTag ? tagOf(to) : tagOf(from);
    SipCallDlgEntry& first = c->dlgInfo.dlgList[0];
    // Without the deciding tag, as in a request built before the peer's tag is known, the first
    // dialog is the only sensible one.
    if (pri == nullptr) {
        *pDlgId = first.mDlgId;
        return *pDlgId != 0 ? uTrue : uFalse;
    }
    SipCallEntity* ent = SipCallEntity::sInstance;
    // With this manager type a call keeps to its first dialog: the first tag is recorded, a
    // different one is only logged, and nothing is looked up or copied.
    if (ent != nullptr && ent->mMgrType == sipCallMgrType_CallInfo) {
        if (first.mTag[0] == '\0')
            sipCallSetDlgInfo(c, 0, first.mDlgId, pri, nullptr);
        else if (strncmp(first.mTag, pri, SIP_CALL_TAG_LEN) != 0)
            ORIG_LOG(LOG_MIN, "callId:0x%lx) another to-tag received(dlgId:0x%lx orig:%s new:%s)", cid(c),
                     (unsigned long)first.mDlgId, first.mTag, pri);
        *pDlgId = first.mDlgId;
        return *pDlgId != 0 ? uTrue : uFalse;
    }
    const xui8 cnt = sipCallDlgCnt(c);
    if (cnt == 0) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) invalid SipCallDlgInfo(dialog count:%d)", cid(c), (int)cnt);
        return uFalse;
    }
    // The first tagged message names the sole dialog. A received call whose user sends a 180 with
    // to-tag "a" puts "a" in entry 0; a later 180 with "b" is not found below and gets a copied
    // dialog.
    if (cnt == 1 && first.mTag[0] == '\0') {
        sipCallSetDlgInfo(c, 0, first.mDlgId, pri, sec);
        *pDlgId = first.mDlgId;
        return *pDlgId != 0 ? uTrue : uFalse;
    }
    if (sipCallGetDlgId(c, pri, sec, pDlgId))
        return uTrue;
    // Further dialogs of a placed call come from the peer's forks and not from what the user
    // sends, so an unknown tag is an error here and not a reason to copy.
    if (c->callType == sipCallType_Orig) {
        ORIG_LOG(LOG_MIN, "callId:0x%lx) can't find any SipDlgId(tag:%s)", cid(c), pri);
        return uFalse;
    }
    return copyFirstDlg(c, pri, sec, pDlgId);
}
