// The two calls of a session: the outgoing call to the next hop, the relay
// of every event of one call to the other (always a copy or a message made
// in that call: the received message stays with its own call), the own
// responses to in-dialog requests and the announcement decision.
#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmSipMsg.h"
#include "CscfCom/CcAuPkg.h"
#include "CscfCom/CcFailCodeShm.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ZoveUtilInt.h"

namespace {

const char kSrc[] = "ZoveCall";

constexpr xui16 kStatusRequestTimeout = 408;

using SendFn = SipRtn (*)(SipCallId, SipMsgId);

// Sends msg on the call; a refused message is deleted.
Boolean send(const char* fn, const char* op, SendFn sendFn, SipCallId from, SipCallId to, SipMsgId msg)
{
    SipRtn r = sendFn(to, msg);
    if (r == sipRtn_OK)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>%s(%lx->%lx) fail. err(%u:%s)", fn, op, (unsigned long)from, (unsigned long)to,
         (unsigned)r, STR_SipRtn(r));
    sipMsgDelete(msg);
    return uFalse;
}

// A copy of the received message sent on the other call.
Boolean relayCopy(const char* fn, const char* op, SendFn sendFn, SipCallId from, SipCallId to, SipMsgId msgId)
{
    SipMsgId copy = zoveUtil::copyMsg(fn, msgId);
    return copy != 0 ? send(fn, op, sendFn, from, to, copy) : uFalse;
}

void logRelCause(const char* fn, SipCallId callId)
{
    SipCallRelCause cause{};
    SipCallRelLoc   loc{};
    if (sipCallGetRelCause(callId, &cause, &loc) == sipRtn_OK)
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>callId(%lx) release cause(%u) loc(%u)", fn, (unsigned long)callId,
             (unsigned)cause, (unsigned)loc);
}

Boolean relSignal(const char* fn, SipCallId callId)
{
    SipRtn r = sipCallSendRelSignal(callId);
    if (r == sipRtn_OK)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallSendRelSignal(%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
         (unsigned)r, STR_SipRtn(r));
    return uFalse;
}

// A request of the other call's own, not the received one; an ACK or
// CANCEL is of that call's INVITE of CSeq number cseq (0: its first).
Boolean sendOwn(const char* fn, SipMethod method, const char* op, SendFn sendFn, SipCallId from, SipCallId to,
                xui32 cseq = 0)
{
    SipMsgId m = 0;
    SipRtn   r = sipCallMakeReqOf(to, method, cseq, &m);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %s request fail. err(%u:%s)", fn, STR_SipMethod(method, uTrue),
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    return send(fn, op, sendFn, from, to, m);
}

// The transport the copy of msgId leaves call to on: an answer's is its
// request's server transaction's (a peer's request may come over another
// transport than the dialog's next hop), a request's the next hop's.
bool sentTp(SipMsgId msgId, bool answer, SipCallId to, SipTpInfo* pTp)
{
    SipMethod    method = sipMethod_EXTENSION;
    SipCSeqValue cseq{};
    if (answer && sipMsgGetType(msgId, &method, nullptr, nullptr) == sipRtn_OK &&
        sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) == sipRtn_OK &&
        sipCallGetRspTp(to, method, cseq.mCount, pTp) == sipRtn_OK)
        return true;
    return sipCallGetNxHop(to, pTp) == sipRtn_OK;
}

// Whether the copy of msgId, a request or (answer) an answer, fits what the
// send on call to writes: measured exactly only near the bound.
bool fitsOn(SipMsgId msgId, bool answer, SipCallId to)
{
    return zoveUtil::relayFits(msgId, answer, [&](SipTpInfo* tp) { return sentTp(msgId, answer, to, tp); });
}

// Whether a provisional answer asks to be acknowledged (Require: 100rel).
bool reliable(SipMsgId msgId)
{
    xui32 tags = 0;
    sipCallUtilGetTagBit(msgId, "Require", &tags);
    return (tags & SIP_CALL_TAG_100rel) != 0;
}

bool hasBody(SipMsgId msgId)
{
    SipMsgBody body{nullptr, 0};
    return sipMsgGetBody(msgId, &body) == sipRtn_OK && body.mLength != 0;
}

// A request received in the dialog, relayed when its copy fits what the
// other call's next hop is sent; else answered 513 at once. An ACK (no
// answer to it) too large is replaced by the node's own, so the 2xx is
// acknowledged all the same; one that carried the session's answer leaves
// the legs disagreeing (*pEnd). An ACK of an INVITE the other call never
// sent (refused here) is dropped; a CANCEL of a re-INVITE becomes the
// node's own of the copy. A BYE's sender has ended its session whatever
// the answer: the other call then gets the node's own BYE.
Boolean relayRequest(const char* fn, const char* op, SendFn sendFn, SipCallId from, SipCallId to, SipMsgId msgId,
                     SipMethod method, Boolean* pEnd)
{
    SipCSeqValue cseq{};
    if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) != sipRtn_OK)
        return relayCopy(fn, op, sendFn, from, to, msgId);
    Boolean sent = uTrue;
    // A party's CANCEL of its re-INVITE, answered on its own call: the
    // other party gets the node's CANCEL of the re-INVITE relayed to it,
    // while that still waits there.
    if (method == sipMethod_CANCEL) {
        if (sipCallHasInvite(to, cseq.mCount, &sent) != sipRtn_OK || sent != uTrue) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>CANCEL(%u) of no INVITE of callId(%lx): not relayed", fn,
                 (unsigned)cseq.mCount, (unsigned long)to);
            return uTrue;
        }
        return sendOwn(fn, sipMethod_CANCEL, op, sendFn, from, to, cseq.mCount);
    }
    if (method == sipMethod_ACK && sipCallHasInvite(to, cseq.mCount, &sent) == sipRtn_OK && sent != uTrue) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>ACK(%u) of no INVITE of callId(%lx): not relayed", fn,
             (unsigned)cseq.mCount, (unsigned long)to);
        return uTrue;
    }
    if (fitsOn(msgId, false, to))
        return relayCopy(fn, op, sendFn, from, to, msgId);
    if (method == sipMethod_ACK) {
        if (pEnd != nullptr && hasBody(msgId))
            *pEnd = uTrue;
        return sendOwn(fn, sipMethod_ACK, op, sendFn, from, to, cseq.mCount);
    }
    if (zoveCallSndSubRsp(from, method, SC_513_Message_Too_Large, cseq.mCount) != uTrue)
        return uFalse;
    return method == sipMethod_BYE ? sendOwn(fn, sipMethod_BYE, op, sendFn, from, to) : uTrue;
}

// The node's 502 to the in-dialog request of call to, with the Q.850 cause
// its other 502s carry (a protocol error of the answerer's).
Boolean badGateway(const char* fn, SipCallId to, SipMethod method, xui32 cseq)
{
    SipMsgId m = 0;
    SipRtn   r = sipCallMakeRspOf(to, method, cseq, SC_502_Bad_Gateway, &m);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %u response fail. err(%u:%s)", fn, (unsigned)SC_502_Bad_Gateway,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    const B_q850Cause q850 = ccFailCode2Q850Cause(FC_protocol_error_unspecified);
    if (q850 != CS_UNDEFINED_CAUSE && bcmSipMsgSetReason(m, q850, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetReason(%lu) fail", fn, (unsigned long)m);
    return send(fn, "sipCallSubRsp", sipCallSubRsp, to, to, m);
}

// Whether the re-INVITE of cseq still waits for its answer on call to: its
// sender may have had the node's own final answer (502, 408) already.
bool inviteOpen(SipCallId to, xui32 cseq)
{
    SipTpInfo tp;
    return sipCallGetRspTp(to, sipMethod_INVITE, cseq, &tp) != sipRtn_NotExist;
}

// An in-dialog answer from call from, relayed to call to when its copy
// fits. Else a provisional one is dropped; a final one is replaced by the
// node's 502 to the request's sender, the answerer of an INVITE gets the
// node's ACK of its 2xx, and a 2xx that changed the session on one leg only
// (*pEnd) ends the call. A reliable provisional answer to a re-INVITE, which
// its sender could never acknowledge, is a final failure: the sender gets
// the node's 502 and the answerer a CANCEL. What answers a re-INVITE whose
// sender has its final answer goes no further: a 2xx is acknowledged and
// ends the call, the legs no longer agreeing on the session.
Boolean relaySubRsp(const char* fn, SipCallId from, SipCallId to, SipMsgId msgId, Boolean* pEnd)
{
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, &cls, &code);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipMsgGetType(%lu) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (method == sipMethod_CANCEL) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>don't replay CANCEL response(%u)", fn, (unsigned)code);
        return uTrue;
    }
    SipCSeqValue cseq{};
    const bool   hasCSeq = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) == sipRtn_OK;
    if (method == sipMethod_INVITE && hasCSeq && !inviteOpen(to, cseq.mCount)) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>%u to INVITE(%u) already answered on callId(%lx): not relayed", fn,
             (unsigned)code, (unsigned)cseq.mCount, (unsigned long)to);
        // A released call acknowledged its 2xx itself and is ending already.
        SipCallState st = sipCallState_Null;
        if (cls != sipRspCls_2xx || sipCallGetState(from, &st) != sipRtn_OK || st != sipCallState_Confirmed)
            return uTrue;
        if (pEnd != nullptr)
            *pEnd = uTrue;
        return sendOwn(fn, sipMethod_ACK, "sipCallSubReq", sipCallSubReq, to, from, cseq.mCount);
    }
    if (fitsOn(msgId, true, to))
        return relayCopy(fn, "sipCallSubRsp", sipCallSubRsp, from, to, msgId);
    if (!hasCSeq)
        return uTrue;
    if (cls == sipRspCls_1xx) {
        if (method != sipMethod_INVITE || !reliable(msgId))
            return uTrue;
        Boolean ok = badGateway(fn, to, method, cseq.mCount);
        const Boolean cancelled =
            sendOwn(fn, sipMethod_CANCEL, "sipCallSubReq", sipCallSubReq, to, from, cseq.mCount);
        return cancelled == uTrue ? ok : uFalse;
    }
    Boolean ok = badGateway(fn, to, method, cseq.mCount);
    if (cls != sipRspCls_2xx)
        return ok;
    if (method == sipMethod_INVITE &&
        sendOwn(fn, sipMethod_ACK, "sipCallSubReq", sipCallSubReq, to, from, cseq.mCount) != uTrue)
        ok = uFalse;
    if (pEnd != nullptr &&
        (method == sipMethod_INVITE || method == sipMethod_UPDATE || (method == sipMethod_PRACK && hasBody(msgId))))
        *pEnd = uTrue;
    return ok;
}

// A 408 to the request whose server transaction of callId timed out, or
// whose copy's transaction did (its next hop never answered), sent by the
// call's state.
Boolean serverTimeout(const char* fn, SipCallId callId, SipMethod method, xui32 cseq)
{
    SipCallState st = sipCallState_Null;
    SipRtn       r = sipCallGetState(callId, &st);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallGetState(%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (st > sipCallState_Confirmed) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>callId(%lx) %s: 408 not sent", fn, (unsigned long)callId,
             STR_SipCallState(st));
        return uTrue;
    }
    SipMsgId m = 0;
    r = sipCallMakeRspOf(callId, method, cseq, kStatusRequestTimeout, &m);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %u response fail. err(%u:%s)", fn, (unsigned)kStatusRequestTimeout,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (st < sipCallState_Confirmed && method == sipMethod_INVITE)
        return send(fn, "sipCallReject", sipCallReject, callId, callId, m);
    return send(fn, "sipCallSubRsp", sipCallSubRsp, callId, callId, m);
}

// A call of neither leg is answered toward the incoming call.
SipCallId otherLeg(BcmICallCTX* pCTX, SipCallId callId)
{
    return zoveCallGetLegType(pCTX, callId) == LEG_TYPE_term ? pCTX->mLegID[LEG_TYPE_orig]
                                                             : pCTX->mLegID[LEG_TYPE_term];
}

} // namespace

SipCallId zoveCallSendMsg_INVITE(BcmICallCTX* pCTX, SipMsgId msgId, CSCF_Tran_RS* pRS, Boolean* pTooLarge)
{
    static const char fn[] = "zoveCallSendMsg_INVITE";
    if (zoveUtil::isNull(fn, pCTX, "pCTX")) {
        sipMsgDelete(msgId);
        return 0;
    }
    SipTpInfo tp;
    if (zoveUtilMakeTp_Send_Orig(&tp, pRS, pCTX->mBcsm.mBcsmDir) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid NRC result", fn);
        sipMsgDelete(msgId);
        return 0;
    }
    zoveMsgAddRecRoute_V6(msgId, &pCTX->mBcsm, tp);
    // Near the encoder's bound the finished copy is measured before any
    // call is made for it.
    if (pCTX->mFlags.mNearSizeBound &&
        zoveUtil::forwardFit(msgId, sipMethod_INVITE, &tp) == zoveUtil::ForwardFit::tooLarge) {
        if (pTooLarge != nullptr)
            *pTooLarge = uTrue;
        sipMsgDelete(msgId);
        return 0;
    }
    SipCallId call = 0;
    SipRtn    r = sipCallCreate(&call, tp, nullptr);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallCreate(%s) fail. err(%u:%s)", fn, STR_SipTpInfo(&tp), (unsigned)r,
             STR_SipRtn(r));
        sipMsgDelete(msgId);
        return 0;
    }
    sipCallSetUserPtr(call, reinterpret_cast<void*>(static_cast<uintptr_t>(pCTX->mBcsm.mCtxId)));
    r = sipCallInitiate(call, msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallInitiate(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)call,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(msgId);
        sipCallTerm(call);
        return 0;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>send INVITE OK. callId(%lx:%lu)", fn, (unsigned long)call,
         (unsigned long)call);
    return call;
}

Boolean zoveCallProxy(BcmICallCTX* pCTX, xui64 evtId, SipCallId callId, SipMsgId msgId, SipMethod method,
                      xui32 cseq, Boolean* pEndCall)
{
    static const char fn[] = "zoveCallProxy";
    if (zoveUtil::isNull(fn, pCTX, "pCTX"))
        return uFalse;
    const SipCallId other = otherLeg(pCTX, callId);
    if (other == 0)
        return uTrue;
    switch (evtId) {
    case bcmCallEvtId_Accepted:
        if (fitsOn(msgId, true, other))
            return relayCopy(fn, "sipCallAccept", sipCallAccept, callId, other, msgId);
        // A provisional answer is no final word: one too large is dropped.
        // A reliable one is sent again until acknowledged, which the caller
        // cannot do for what never reached it: the attempt cannot go on.
        if (pEndCall != nullptr && reliable(msgId))
            *pEndCall = uTrue;
        return uTrue;
    case bcmCallEvtId_Rejected: return relayCopy(fn, "sipCallReject", sipCallReject, callId, other, msgId);
    case bcmCallEvtId_Answered: return relayCopy(fn, "sipCallAnswer", sipCallAnswer, callId, other, msgId);
    case bcmCallEvtId_Ack:
        return relayRequest(fn, "sipCallAck", sipCallAck, callId, other, msgId, sipMethod_ACK, pEndCall);
    case bcmCallEvtId_Canceled: return sendOwn(fn, sipMethod_CANCEL, "sipCallCancel", sipCallCancel, callId, other);
    case bcmCallEvtId_Released:
        return relayRequest(fn, "sipCallRelease", sipCallRelease, callId, other, msgId, method, pEndCall);
    case bcmCallEvtId_SubReq:
        return relayRequest(fn, "sipCallSubReq", sipCallSubReq, callId, other, msgId, method, pEndCall);
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp: return relaySubRsp(fn, callId, other, msgId, pEndCall);
    case bcmCallEvtId_ReqTimeout: {
        // A re-INVITE's sender would wait out its own server transaction's
        // minutes: it hears the time-out at once.
        SipCallState st = sipCallState_Null;
        if (method == sipMethod_INVITE && sipCallGetState(other, &st) == sipRtn_OK && st == sipCallState_Confirmed)
            return serverTimeout(fn, other, method, cseq);
        return uTrue;
    }
    case bcmCallEvtId_NoRespond:
        logRelCause(fn, callId);
        sipCallTerm(callId);
        return relSignal(fn, other);
    case bcmCallEvtId_NoAnswer:
        logRelCause(fn, callId);
        relSignal(fn, callId);
        relSignal(fn, other);
        return uTrue;
    case bcmCallEvtId_ServerTrsTimeout: return serverTimeout(fn, callId, method, cseq);
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Not implemented event(%lx)", fn, (unsigned long)evtId);
        return uFalse;
    }
}

Boolean zoveCallRelayFits(BcmICallCTX* pCTX, SipCallId callId, SipMsgId msgId)
{
    if (pCTX == nullptr || msgId == 0)
        return uFalse;
    const SipCallId other = otherLeg(pCTX, callId);
    if (other != 0 && !fitsOn(msgId, true, other))
        return uFalse;
    const xc8* tag = nullptr;
    xui32      tagLen = 0;
    return sipMsgGetTag(msgId, sipMsgPDU_To, &tag, &tagLen) == sipRtn_OK && tagLen != 0 ? uTrue : uFalse;
}

Boolean zoveCallSndSubRsp(SipCallId callId, SipMethod method, B_sipStatusCode statusCode, xui32 cseq)
{
    if (callId == 0)
        return uFalse;
    SipMsgId m = 0;
    SipRtn   r = sipCallMakeRspOf(callId, method, cseq, (xui16)statusCode, &m);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipCallMakeRsp(callId:0x%lx statusCode:%u) rtn(%s)", (unsigned long)callId,
             (unsigned)statusCode, STR_SipRtn(r));
        return uFalse;
    }
    return send("zoveCallSndSubRsp", "sipCallSubRsp", sipCallSubRsp, callId, callId, m);
}

Boolean zoveCallIsNeedPlayAnnm(BcmICallCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveCallIsNeedPlayAnnm";
    if (zoveUtil::isNull(fn, pCTX, "pCTX"))
        return uFalse;
    const B_failCode fc = pCTX->mRelCauseInd.mFailCode;
    if (ccChkMRFAnnmID_byFC(fc) != uTrue) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>%s have no AnnmID", fn, STR_B_failCode(fc));
        return uFalse;
    }
    if (msgId != 0) {
        B_q850Cause q850 = pCTX->mRelCauseInd.mQ850;
        B_q850Cause inMsg{};
        if (bcmSipMsgGetQ850Cause(msgId, &inMsg) == uTrue)
            q850 = inMsg;
        if (q850 == CS_NORMAL_RELEASE) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>response is %s", fn, STR_B_q850Cause(q850));
            return uFalse;
        }
    }
    return uTrue;
}
