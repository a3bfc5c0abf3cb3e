// The call manager on the dialog layer: the four callbacks of usage Call,
// which turn the layer's reports into call events, and the send helpers
// the handlers put messages on a dialog with.
//
// The usage value the layer passes is the call id, never dereferenced.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallBsm.h"
#include "FS/SIP/SipDlg/SipDlgType.h"

void sipCallHandleDlgMsg(SipEntity* pEntity, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                         SipDlgUsageVal usageInfo, xc8* pEncMsg, xui32 encMsgLen);
// The call records a dialog's To tag as mTag and its From tag as mServeTag.
void sipCallHandleDlgEvt(SipEntity* pEntity, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                         SipDlgUsageVal usageInfo, xc8* localTag, xc8* remoteTag);
void sipCallHandleTrsEvt(SipEntity* pEntity, SipDlgId dlgId, SipDlgTrsEvent trsEvent, SipDlgUsageVal usageInfo);
void sipCallHandleTrc(SipEntity* pEntity, SipDlgId dlgId, SipTraceInfo trcInfo, SipDlgUsageVal usageInfo,
                      SipMsgId msgId);

// Answers the pending request of that method and CSeq (0: the oldest one
// of the method); an answer to a received request passes its CSeq.
// reason: the answer's phrase, null for the default one.
Boolean sipCallSendRsp(SipDlgId dlgId, SipMethod method, xui16 rspCode, xui32 cseq, const xc8* reason = nullptr);
// A request of the dialog sent; an ACK or CANCEL is of the INVITE of CSeq
// number cseq (0: the first the dialog holds).
Boolean sipCallSendReq(SipDlgId dlgId, SipMethod method, xui32 cseq = 0);
// On failure the message stays the caller's.
Boolean sipCallSendMsg(SipDlgId dlgId, SipMsgId msgId);
// The stack entity the call manager runs on (null before it starts).
SipEntity* sipCallSipEntity();

struct SipCallDlgCb {
    // The dispatch the callbacks hand their events to; tests replace it.
    static inline void (*sBsm)(SipCallBsmEvt* evt, SipCallCtx* pCallCtx) = sipCallBSM;
};
