// Steps the call handlers share: checks, user events, sends and answers.
#include "SipCallHdlr.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace sipcallhdlr {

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

bool isCmd(const SipCallBsmEvt* evt) { return (evt->evtId & SIP_CALL_EVT_KIND_MASK) == SIP_CALL_EVT_KIND_CMD; }

bool isTimer(const SipCallBsmEvt* evt) { return (evt->evtId & SIP_CALL_EVT_KIND_MASK) == SIP_CALL_EVT_KIND_TMR; }

void raise(SipCallBsmEvt* evt, SipCallEvtId id)
{
    memset(&evt->callEvt, 0, sizeof(evt->callEvt));
    evt->callEvt.evtId = id;
}

SipDlgId detDlgId(const SipCallCtx* pCallCtx)
{
    xui8 idx = pCallCtx->dlgInfo.mDetDlgIdx;
    return idx < SIP_CALL_MAX_DLG ? pCallCtx->dlgInfo.dlgList[idx].mDlgId : 0;
}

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
    SipDlgId dlgId = detDlgId(pCallCtx);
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
    if (!sipCallSendRsp(evt->dlgId, evt->method, rspCode, evt->cseq))
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
             (unsigned long)pCallCtx->callId, (unsigned long)evt->dlgId, STR_SipMethod(evt->method, uTrue),
             (int)rspCode);
}

void ackFailure(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src)
{
    if (evt->method != sipMethod_INVITE || !pCallCtx->ccParm.mSendACK2Non2xx)
        return;
    if (!sipCallSendReq(evt->dlgId, sipMethod_ACK))
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) FAIL sipCallSendReq(dlgId:0x%lx method:%s)",
             (unsigned long)pCallCtx->callId, (unsigned long)evt->dlgId, STR_SipMethod(sipMethod_ACK, uTrue));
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
        ULOG(LOG_MIN, MOD_LIBPS, src, "callId:0x%lx) invalid SIP response class(method:%s rspCls:%s)",
             (unsigned long)pCallCtx->callId, STR_SipMethod(evt->method, uTrue), STR_SipRspCls(evt->rspCls));
        return false;
    }
}

bool cseqIs(SipMsgId msgId, xui32 cseq)
{
    xui32 n = 0;
    return sipDlgMsgGetCSeq(msgId, &n) == sipRtn_OK && n == cseq;
}

} // namespace sipcallhdlr
