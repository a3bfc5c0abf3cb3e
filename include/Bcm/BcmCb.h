// The call model's callbacks of the SIP stack, the SIP managers and the
// load-distributor client. Start-up registers them; each keeps the traffic
// of the call model's own services (OPTIONS, announcement legs), applies
// the Max-Forwards rule, commits the replicated changes after a call event
// and hands everything else to the application's callback of BcmCBList.
//
// All run on the event loop's thread.
#pragma once

#include "BASE/Bk/BkType.h"
#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipTpType.h"
#include "FS/SIP/SipCom/SipTrsType.h"
#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIP/SipRegCore/SipRegType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"

class GssEntity;

// --- SIP stack -------------------------------------------------------------------------

void bcmSipTrsRecvMsgFn(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pMsg,
                        xui32 msgLen, void* pUserPtr);
void bcmSipTrsEventFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent event, SipTrsState state,
                      void* pUserPtr);
void bcmSipTrsTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);
void bcmUnusalTraceFn(SipEntity* pEntity, SipTraceInfo trcInfo);
void bcmSipTpDecodeFailEvent(SipEntity* pEntity, SipTpId tpId, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen);
// Every text the stack sends: one load-distributor message, never queued.
void bcmSipTpRelayFn(SipEntity* pEntity, SipTpId tpId, SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen);

// --- SIP managers ----------------------------------------------------------------------

void bcmRegEventHandler(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                        xui32 encMsgLen);
void bcmRegCtxRemoveFn(SipRegBindId bindId);
void bcmRegTraceFn(SipRegBindId bindId, SipTraceInfo trcInfo);
void bcmCallEventHandler(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                         xui16 encMsgLen);
void bcmCallTraceFn(SipCallId callId, SipTraceInfo trcInfo, SipMsgId msgId);
// The event information of a call event: method, class and code of its
// message, or the method the event names (time-outs, ends). uFalse, logged
// under fn, when the message cannot be read.
Boolean bcmCallEvtInfo(const xc8* fn, SipCallId callId, const SipCallEvt& evt, SipMsgId msgId, SipTpInfo* pTp,
                       BcmSipCallEvtInfo* pOut);
void bcmSubsEventHandler(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                         xui16 encMsgLen);
void bcmSubsTraceFn(SipSubsId subsId, SipTraceInfo trcInfo);

// --- Load-distributor client -------------------------------------------------------------

// Received SIP of an own active cluster goes into the stack; the frame is
// only read.
void bcmSldcMsgHandler(SldcEntity* pSldc, SldMsg* pMsg, void* pUserPtr);
void bcmSldcEventHandler(SldcEntity* pSldc, SldcEventType event, void* pUserPtr);

// What the callbacks call outside the call model: sldcSend and
// gssAppCommit; tests and benchmarks replace them.
struct BcmCbCalls {
    using SldcSend = BkRtn (*)(SldcEntity* pSldc, SldMsg* pMsg);
    using GssCommit = Boolean (*)(GssEntity* pEntity);
    static SldcSend  sSldcSend;
    static GssCommit sGssCommit;
};
