// The default handler of an answered call: every in-dialog request and
// response either way, relayed to or from the user; only what the state
// does not take is answered here.
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCallMgr/SipCallSessTimer.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"
#include "SipCallHdlr.h"

using namespace sipcallhdlr;

namespace {

const char kSrc[] = "SipCallConfirmed.cpp";

#define CNF_LOG(level, ...) ULOG(level, MOD_LIBPS, kSrc, __VA_ARGS__)

// The methods an answered call carries besides BYE.
bool inDialogMethod(SipMethod m)
{
    switch (m) {
    case sipMethod_INVITE:
    case sipMethod_NOTIFY:
    case sipMethod_PRACK:
    case sipMethod_REFER:
    case sipMethod_INFO:
    case sipMethod_UPDATE:
        return true;
    default:
        return false;
    }
}

bool refreshes(SipMethod m) { return m == sipMethod_INVITE || m == sipMethod_UPDATE; }

// The user's CANCEL of a re-INVITE that had no provisional answer yet goes
// with the first one to that re-INVITE (RFC 3261 9.1), whatever other
// INVITE the dialog still holds; a final answer leaves none to send.
void pendingCancel(const SipCallBsmEvt* evt, SipCallCtx* c)
{
    Boolean waited = uFalse;
    xui32   cseq = 0;
    if (evt->method != sipMethod_INVITE || sipDlgMsgGetCSeq(evt->msgId, &cseq) != sipRtn_OK ||
        sipDlgTakeCancel(evt->dlgId, cseq, &waited) != sipRtn_OK || !waited || evt->rspCls != sipRspCls_1xx)
        return;
    if (!sendReqOf(evt, sipMethod_CANCEL))
        CNF_LOG(LOG_MIN, "callId:0x%lx) FAIL sipCallSendReq(dlgId:0x%lx method:CANCEL)", cid(c),
                (unsigned long)evt->dlgId);
    else
        CNF_LOG(LOG_DEB0, "callId:0x%lx) CANCEL(%u) sent after response(%d)", cid(c), (unsigned)cseq,
                (int)evt->rspCode);
}

// Whether the user's CANCEL (msgId) is of a re-INVITE with no provisional
// answer yet: it waits for one, marked on that re-INVITE's record, its
// message deleted.
bool cancelWaits(SipCallBsmEvt* evt, SipCallCtx* c)
{
    xui32   cseq = 0;
    Boolean held = uFalse;
    if (sipDlgMsgGetCSeq(evt->msgId, &cseq) != sipRtn_OK || sipDlgHoldCancel(detDlgId(c), cseq, &held) != sipRtn_OK ||
        !held)
        return false;
    CNF_LOG(LOG_DEB0, "callId:0x%lx) CANCEL(%u) waits for a provisional response", cid(c), (unsigned)cseq);
    sipMsgDelete(evt->msgId);
    return true;
}

void confirmedRsp(SipCallBsmEvt* evt, SipCallCtx* c)
{
    const SipMethod m = evt->method;
    pendingCancel(evt, c);
    // The answer to the user's CANCEL of a re-INVITE: the re-INVITE's own
    // final answer tells the rest.
    if (m == sipMethod_CANCEL) {
        CNF_LOG(LOG_DEB0, "callId:0x%lx) CANCEL response(%d) in Confirmed state", cid(c), (int)evt->rspCode);
        return;
    }
    if (!inDialogMethod(m)) {
        CNF_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s rspCode:%d) in Confirmed state", cid(c),
                STR_SipMethod(m, uTrue), (int)evt->rspCode);
        return;
    }
    if (evt->rspCode == 100) {
        CNF_LOG(LOG_DEB3, "This response is 100 trying. So no relay");
        return;
    }
    if (!raiseRsp(evt, c, kSrc))
        return;
    if (evt->rspCls == sipRspCls_2xx && m == sipMethod_REFER) {
        sipCallFlagSet(&c->flags, sipCallFlag_waitTermNOTIFY);
        CNF_LOG(LOG_DEB3, "callId:0x%lx) SET waitTermNOTIFY flag", cid(c));
    }
    if (m == sipMethod_NOTIFY && sipCallFlagIsSet(c->flags, sipCallFlag_waitRsp2TermNOTIFY) &&
        cseqIs(evt->msgId, c->cseqOfTermNOTIFY))
        sipCallFlagClr(&c->flags, sipCallFlag_waitRsp2TermNOTIFY);
    if (refreshes(m)) {
        Boolean isRefresh = uFalse;
        procSessTimer4SubRsp(c, evt->msgId, uFalse, evt->rspCode, &isRefresh);
        if (isRefresh && (evt->rspCode == 408 || evt->rspCode == 481)) {
            raise(evt, sipCallEvtId_SessExpired);
            evt->callEvt.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_Error_response;
            evt->callEvt.evtInfo.sessExpired.method = m;
        }
    }
}

// A party's CANCEL of its own re-INVITE (RFC 3261 9.2): answered here,
// and the user cancels the re-INVITE where it relayed it; the re-INVITE's
// own final answer tells the rest. One of nothing still unanswered is the
// peer's outcome.
void cancelOfReInvite(SipCallBsmEvt* evt, SipCallCtx* c)
{
    SipRspCls cls = sipRspCls_none;
    if (sipDlgInviteAnswer(evt->dlgId, evt->cseq, uFalse, &cls) != sipRtn_OK || cls > sipRspCls_1xx) {
        CNF_LOG(LOG_DEB0, "callId:0x%lx) CANCEL(%u) of no unanswered INVITE: 481", cid(c), (unsigned)evt->cseq);
        answer(evt, c, 481, kSrc);
        return;
    }
    answer(evt, c, 200, kSrc);
    raise(evt, sipCallEvtId_SubReq);
}

void confirmedReq(SipCallBsmEvt* evt, SipCallCtx* c)
{
    const SipMethod m = evt->method;
    if (m == sipMethod_ACK) {
        // Only the first ACK of a call this side answered closes its set-up.
        if (c->callType == sipCallType_Term && !sipCallFlagIsSet(c->flags, sipCallFlag_isAck2InitialINVITE)) {
            sipCallFlagSet(&c->flags, sipCallFlag_isAck2InitialINVITE);
            raise(evt, sipCallEvtId_Ack);
        } else {
            raise(evt, sipCallEvtId_SubReq);
        }
        return;
    }
    if (m == sipMethod_CANCEL) {
        cancelOfReInvite(evt, c);
        return;
    }
    if (!inDialogMethod(m)) {
        CNF_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Confirmed state", cid(c),
                STR_SipMethod(m, uTrue));
        answer(evt, c, 400, kSrc);
        return;
    }
    raise(evt, sipCallEvtId_SubReq);
    if (m == sipMethod_NOTIFY && sipCallFlagIsSet(c->flags, sipCallFlag_waitTermNOTIFY))
        procNOTIFY2REFER(c, evt->msgId);
    else if (refreshes(m))
        procSessTimer4SubReq(c, evt->msgId, uFalse);
}

void confirmedCmd(SipCallBsmEvt* evt, SipCallCtx* c)
{
    const xui32 e = evt->evtId;
    if (e != sipCallCmdEvt_Ack && e != sipCallCmdEvt_SubReq && e != sipCallCmdEvt_SubRsp) {
        CNF_LOG(LOG_MIN, "callId:0x%lx) unexpected command event(%s)", cid(c), STR_SipCallBsmEvt(e));
        evt->rslt = sipRtn_BadState;
        return;
    }
    if ((evt->rslt = cmdCheck(evt, c, kSrc)) != sipRtn_OK)
        return;
    if (e == sipCallCmdEvt_Ack) {
        if (c->callType != sipCallType_Orig || sipCallFlagIsSet(c->flags, sipCallFlag_isAck2InitialINVITE)) {
            CNF_LOG(LOG_MIN, "callId:0x%lx) INVITE transaction is alreday acked(dlgId:0x%lx msgId:0x%lx)", cid(c),
                    (unsigned long)detDlgId(c), (unsigned long)evt->msgId);
            evt->rslt = sipRtn_BadState;
            return;
        }
        // Set first: a failed send is not retried as the set-up's ACK.
        sipCallFlagSet(&c->flags, sipCallFlag_isAck2InitialINVITE);
        sendCmdMsg(evt, c, kSrc);
        return;
    }
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls rspCls = sipRspCls_none;
    xui16     rspCode = 0;
    sipMsgGetType(evt->msgId, &method, &rspCls, &rspCode);
    if (e == sipCallCmdEvt_SubReq) {
        // A CANCEL only of a re-INVITE still unanswered: the dialog layer
        // makes it of that INVITE's transaction.
        if (method != sipMethod_ACK && method != sipMethod_CANCEL && !inDialogMethod(method)) {
            CNF_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Confirmed state", cid(c),
                    STR_SipMethod(method, uTrue));
            evt->rslt = sipRtn_InvalidMsg;
            return;
        }
        if (method == sipMethod_CANCEL && cancelWaits(evt, c))
            return;
        if (refreshes(method))
            procSessTimer4SubReq(c, evt->msgId, uTrue);
        else if (method == sipMethod_NOTIFY && sipCallFlagIsSet(c->flags, sipCallFlag_waitSndTermNOTIFY))
            procNOTIFY2REFER(c, evt->msgId);
    } else {
        if (!inDialogMethod(method)) {
            CNF_LOG(LOG_MIN, "callId:0x%lx) not allowed SIP response(method:%s rspCode:%d) in Confirmed state",
                    cid(c), STR_SipMethod(method, uTrue), (int)rspCode);
            evt->rslt = sipRtn_InvalidMsg;
            return;
        }
        if (refreshes(method)) {
            Boolean unused = uFalse;
            procSessTimer4SubRsp(c, evt->msgId, uTrue, rspCode, &unused);
        }
        if (method == sipMethod_REFER && rspCls == sipRspCls_2xx) {
            sipCallFlagSet(&c->flags, sipCallFlag_waitSndTermNOTIFY);
            CNF_LOG(LOG_DEB3, "callId:0x%lx) SET waitSndTermNOTIFY flag", cid(c));
        } else if (method == sipMethod_NOTIFY && sipCallFlagIsSet(c->flags, sipCallFlag_waitSndRsp2TermNOTIFY) &&
                   cseqIs(evt->msgId, c->cseqOfTermNOTIFY)) {
            sipCallFlagClr(&c->flags, sipCallFlag_waitSndRsp2TermNOTIFY);
        }
    }
    sendCmdMsg(evt, c, kSrc);
}

} // namespace

void procEvtConfirmed(SipCallBsmEvt* evt, SipCallCtx* c)
{
    if (!valid(evt, c, kSrc))
        return;
    evt->rslt = sipRtn_OK;
    if (isTimer(evt))
        CNF_LOG(LOG_MIN, "callId:0x%lx) unexpected timer event(%s)", cid(c), STR_SipCallBsmEvt(evt->evtId));
    else if (isCmd(evt))
        confirmedCmd(evt, c);
    else if (evt->msgId == 0)
        CNF_LOG(LOG_DEB2, "callId:0x%lx) event(%s) ignored in Confirmed state", cid(c), STR_SipCallBsmEvt(evt->evtId));
    else if (evt->rspCode != 0)
        confirmedRsp(evt, c);
    else
        confirmedReq(evt, c);
}
