// Steps the call handlers share: checks, user events, sends and answers.
#include "SipCallHdlr.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace sipcallhdlr {

// Must run before any field of either argument is read. It touches no rslt, since evt itself may
// be null: a caller that needs a verdict sets one after this passes. A callId of 0 marks a context
// that holds no call any more, so a late event ends here with a log line.
bool valid(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    if (evt == nullptr || pCallCtx == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "invalid argument(evt:%p ctx:%p)", (const void*)evt, (const void*)pCallCtx);
        return false;
    }
    if (pCallCtx->callId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "invalid callId");
        return false;
    }
    return true;
}

// The kind sits in the masked bits of evtId. A message event has them all zero, which is why
// handlers compare the mask with 0 for what is neither command nor timer.
bool isCmd(const SipCallBsmEvt* evt) { return (evt->evtId & SIP_CALL_EVT_KIND_MASK) == SIP_CALL_EVT_KIND_CMD; }

bool isTimer(const SipCallBsmEvt* evt) { return (evt->evtId & SIP_CALL_EVT_KIND_MASK) == SIP_CALL_EVT_KIND_TMR; }

void raise(SipCallBsmEvt* evt, SipCallEvtId id)
{
    // Wiped whole first, so no field of an earlier raise survives; a second raise in one handler
    // replaces the first.
    memset(&evt->callEvt, 0, sizeof(evt->callEvt));
    evt->callEvt.evtId = id;
}

SipDlgId detDlgId(const SipCallCtx* pCallCtx)
{
    xui8 idx = pCallCtx->dlgInfo.mDetDlgIdx;
    // An index outside the table gives 0, which cmdCheck and glareCmd take as "no dialog", so the
    // table is not read past its end.
    return idx < SIP_CALL_MAX_DLG ? pCallCtx->dlgInfo.dlgList[idx].mDlgId : 0;
}

// Only returns the verdict; the caller stores it in evt->rslt. The message is checked first, so a
// command lacking both message and dialog gets InvalidMsg.
SipRtn cmdCheck(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    if (evt->msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid msgId", (unsigned long)pCallCtx->callId);
        return sipRtn_InvalidMsg;
    }
    if (detDlgId(pCallCtx) == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid dlgId", (unsigned long)pCallCtx->callId);
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

bool sendCmdMsg(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    return sendCmdMsg(evt, pCallCtx, detDlgId(pCallCtx), src);
}

// Writes rslt only when the send fails. On success rslt keeps what the caller put there, so
// callers set sipRtn_OK beforehand.
bool sendCmdMsg(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, SipDlgId dlgId, const char* src)
{
    if (!sipCallSendMsg(dlgId, evt->msgId)) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)",
             (unsigned long)pCallCtx->callId, (unsigned long)dlgId, (unsigned long)evt->msgId);
        evt->rslt = sipRtn_TransportFail;
        return false;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, src, "callId:0x%lx) OK sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)",
         (unsigned long)pCallCtx->callId, (unsigned long)dlgId, (unsigned long)evt->msgId);
    return true;
}

void answer(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, xui16 rspCode, const char* src)
{
    answerWhy(evt, pCallCtx, rspCode, nullptr, src);
}

void answerWhy(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, xui16 rspCode, const xc8* reason,
               const char* src)
{
    // Uses the event's own ids and not the determined dialog, so the answer matches its request
    // even while several dialogs exist. A failed send is logged and changes neither state nor
    // rslt.
    if (!sipCallSendRsp(evt->dlgId, evt->method, rspCode, evt->cseq, reason))
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
             (unsigned long)pCallCtx->callId, (unsigned long)evt->dlgId, STR_SipMethod(evt->method, uTrue),
             (int)rspCode);
}

void ackFailure(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    // raiseRsp comes here for a failure to any method, but only an INVITE is followed by an ACK.
    // Without mSendACK2Non2xx the ACK is the user's, which ackOrWait notes in the call's flags.
    if (evt->method != sipMethod_INVITE || !pCallCtx->ccParm.mSendACK2Non2xx)
        return;
    if (!sendReqOf(evt, sipMethod_ACK))
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) FAIL sipCallSendReq(dlgId:0x%lx method:%s)",
             (unsigned long)pCallCtx->callId, (unsigned long)evt->dlgId, STR_SipMethod(sipMethod_ACK, uTrue));
}

bool sendReqOf(const SipCallBsmEvt* evt, SipMethod method)
{
    xui32 cseq = 0;
    // The CSeq is read first: when that fails nothing is sent, rather than a request numbered 0.
    return sipDlgMsgGetCSeq(evt->msgId, &cseq) == sipRtn_OK && sipCallSendReq(evt->dlgId, method, cseq);
}

bool raiseRsp(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    switch (evt->rspCls) {
    case sipRspCls_1xx:
        raise(evt, sipCallEvtId_SubProvRsp);
        return true;
    case sipRspCls_2xx:
        raise(evt, sipCallEvtId_SubSuccRsp);
        return true;
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx:
        raise(evt, sipCallEvtId_SubFailRsp);
        ackFailure(evt, pCallCtx, src);
        return true;
    default:
        // Nothing is raised for such a class, so callEvt keeps what it held.
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid SIP response class(method:%s rspCls:%s)",
             (unsigned long)pCallCtx->callId, STR_SipMethod(evt->method, uTrue), STR_SipRspCls(evt->rspCls));
        return false;
    }
}

namespace {
// An answer to a request in the dialog, not the INVITE's or CANCEL's.
bool inFlightAnswer(const SipCallBsmEvt* evt)
{
    // Code 0 means a request. A 200 to PRACK or UPDATE passes; one to INVITE or CANCEL does not,
    // as those end waits that the state's own handlers keep track of.
    return evt->rspCode != 0 && evt->method != sipMethod_INVITE && evt->method != sipMethod_CANCEL;
}
} // namespace

bool raiseInFlightRsp(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    if (!inFlightAnswer(evt))
        return false;
    // The result is dropped on purpose of the contract: an answer with an invalid class still
    // counts as taken, and raiseRsp has logged it, so the caller need not log it again.
    raiseRsp(evt, pCallCtx, src);
    return true;
}

// True means the command was taken, even if its dialog or its send failed; the verdict is then in
// rslt. False leaves the event untouched, so the caller can try the next meaning, such as the
// awaited ACK.
bool sendInFlightRsp(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, Boolean useFromTag, const char* src)
{
    if (evt->evtId != sipCallCmdEvt_SubRsp || evt->msgId == 0 || !inFlightAnswer(evt))
        return false;
    SipDlgId dlgId = 0;
    if (!determineSipDlg(pCallCtx, evt->msgId, &dlgId, useFromTag) || dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid dlgId", (unsigned long)pCallCtx->callId);
        evt->rslt = sipRtn_InternalErr;
        return true;
    }
    evt->rslt = sipRtn_OK;
    sendCmdMsg(evt, pCallCtx, dlgId, src);
    return true;
}

bool cseqIs(SipMsgId msgId, xui32 cseq)
{
    xui32 n = 0;
    // An unreadable CSeq matches nothing, not even a cseq of 0, because the return code is tested
    // before n.
    return sipDlgMsgGetCSeq(msgId, &n) == sipRtn_OK && n == cseq;
}

// Both ids are needed: the handlers read the message and look up or answer on the dialog. As with
// valid, a refusal leaves rslt alone.
bool validMsg(const SipCallBsmEvt* evt, const SipCallCtx* c, const char* src)
{
    if (!valid(evt, c, src))
        return false;
    if (evt->msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipMsgId is invalid");
        return false;
    }
    if (evt->dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipDlgId is invalid");
        return false;
    }
    return true;
}

// The sense is the reverse of valid: true means stop, with the verdict already set.
bool noMsg(SipCallBsmEvt* evt, const SipCallCtx* c, const char* src)
{
    if (evt->msgId != 0)
        return false;
    ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid msgId", cid(c));
    evt->rslt = sipRtn_InvalidMsg;
    return true;
}

void unexpectedCmd(SipCallBsmEvt* evt, const SipCallCtx* c, const char* src)
{
    ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) unexpected command event(%s)", cid(c),
         STR_SipCallBsmEvt(evt->evtId));
    // The state and timers stay as they were; only the command is refused.
    evt->rslt = sipRtn_BadState;
}

void refuseReq(const SipCallBsmEvt* evt, const SipCallCtx* c, const char* state, const char* src)
{
    ULOG(LOG_INFO, MOD_LIBPS, src, "callId:0x%lx) not allowed SIP request(method:%s) in %s state", cid(c),
         STR_SipMethod(evt->method, uTrue), state);
    // SIP has no response to an ACK, so one is only logged.
    if (evt->msgId != 0 && evt->method != sipMethod_ACK)
        answer(evt, c, 400, src);
}

void beforeEarly(SipCallBsmEvt* evt, SipCallCtx* c, const char* src)
{
    if (!valid(evt, c, src))
        return;
    ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid Call BSM event(%s-0x%lx)", cid(c),
         STR_SipCallBsmEvt(evt->evtId), (unsigned long)evt->evtId);
    // No kind bits, no response code and a message present together mean a received request.
    // Commands, timers and responses end with the log line.
    if ((evt->evtId & SIP_CALL_EVT_KIND_MASK) == 0 && evt->rspCode == 0 && evt->msgId != 0 &&
        evt->method != sipMethod_ACK)
        answer(evt, c, 400, src);
}

bool dlgIdxOf(SipCallCtx* c, SipDlgId dlgId, xui8* pIdx, const char* src)
{
    if (sipCallGetDlgIdx(c, pIdx, dlgId))
        return true;
    ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", cid(c), (unsigned long)dlgId);
    return false;
}

xui32 tagBits(SipMsgId msgId, const char* header)
{
    // Starts at 0, so a header that is absent reads as no option tags.
    xui32 bits = 0;
    sipCallUtilGetTagBit(msgId, header, &bits);
    return bits;
}

RSeqRead readRSeq(SipMsgId msgId, xui32* pRSeq)
{
    xc8            name[] = "RSeq";
    SipMsgHdrValue v{};
    // None is kept apart from Bad so that procCallRinging can treat an unnumbered response as an
    // ordinary one. *pRSeq is written only with Ok.
    if (sipMsgGetHdrValue(msgId, name, &v, 0) != sipRtn_OK || v.mValue == nullptr)
        return RSeqRead::None;
    const xc8* p = v.mValue;
    const xc8* end = p + v.mLength;
    // Blanks are trimmed at both ends, so " 12 " reads as 12. The end comes from mLength, not from
    // a terminator.
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    // A header of blanks only is present but malformed, hence Bad and not None.
    if (p == end)
        return RSeqRead::Bad;
    xui64 n = 0;
    for (; p < end; ++p) {
        // Signs and inner blanks fail here: "+1" and "1 2" are both Bad.
        if (*p < '0' || *p > '9')
            return RSeqRead::Bad;
        n = n * 10 + (xui64)(*p - '0');
        // Tested after each digit in 64 bits: 4294967295 passes, 4294967296 is Bad. As n is at
        // most 4294967295 before a step, it cannot exceed 42949672959 after it, so a long digit
        // string never wraps.
        if (n > 0xFFFFFFFFull)
            return RSeqRead::Bad;
    }
    *pRSeq = (xui32)n;
    return RSeqRead::Ok;
}

} // namespace sipcallhdlr
