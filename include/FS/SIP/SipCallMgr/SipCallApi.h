// The call API the call model drives: creating an originating call, building
// messages in a call, the commands that hand them to the call, release and
// removal, transport, and the getters and checks. Every command is checked
// here (ids, message kind, state) and then run through the state machine;
// its result is the handler's verdict.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

// A new originating call and its dialog; ports of 0 become the protocol's
// default. pInfo may be null for the Message manager type.
SipRtn sipCallCreate(SipCallId* pCallId, SipTpInfo tpInfo, SipCallCreateInfo* pInfo);
// A request in the current dialog; nothing is sent.
SipRtn sipCallMakeReq(SipCallId callId, SipMethod method, SipMsgId* pMsgId);
// The same; an ACK or CANCEL is of the INVITE of CSeq number cseq, the one
// it acknowledges or cancels.
SipRtn sipCallMakeReqOf(SipCallId callId, SipMethod method, xui32 cseq, SipMsgId* pMsgId);
// A response to the pending request of the method; nothing is sent.
SipRtn sipCallMakeRsp(SipCallId callId, SipMethod method, xui16 rspCode, SipMsgId* pMsgId);
// The same to the pending request of the method whose CSeq number is cseq.
SipRtn sipCallMakeRspOf(SipCallId callId, SipMethod method, xui32 cseq, xui16 rspCode, SipMsgId* pMsgId);

SipRtn sipCallInitiate(SipCallId callId, SipMsgId msgId);
SipRtn sipCallAccept(SipCallId callId, SipMsgId msgId);
SipRtn sipCallAnswer(SipCallId callId, SipMsgId msgId);
SipRtn sipCallAck(SipCallId callId, SipMsgId msgId);
SipRtn sipCallReject(SipCallId callId, SipMsgId msgId);
SipRtn sipCallCancel(SipCallId callId, SipMsgId msgId);
SipRtn sipCallRelease(SipCallId callId, SipMsgId msgId);
SipRtn sipCallSubReq(SipCallId callId, SipMsgId msgId);
SipRtn sipCallSubRsp(SipCallId callId, SipMsgId msgId);

// Challenges a received call's INVITE: 407 with isProxyAuth, else 401, built
// here when msgId is 0; the user's own 401 or 407 keeps its code.
SipRtn sipCallReqAuth(SipCallId callId, Boolean isProxyAuth, SipMsgId msgId);
// The digest data the next INVITE's credentials are checked against; handed
// to the call's first dialog, never logged.
SipRtn sipCallSetAuth(SipCallId callId, SipAuthInfo* pAuthInfo);
// Local target, tag and CSeq of a received call's current dialog, before it
// is answered.
SipRtn sipCallSetLocalInfo(SipCallId callId, SipCallLocalInfo* pLocalInfo);

// Ends the call by what its state calls for; InternalErr when nothing ran.
SipRtn sipCallSendRelSignal(SipCallId callId);
// Removes the call at once, without message or event.
SipRtn sipCallTerm(SipCallId callId);

// Next hop of every dialog of the call; ports of 0 become the default.
SipRtn sipCallSetNxHop(SipCallId callId, SipTpInfo nxHop);
// Transport of every dialog of the call; ports must be given.
SipRtn sipCallSetTpInfo(SipCallId callId, SipTpInfo tpInfo);

SipRtn sipCallGetInfo(SipCallId callId, SipCallInfo* pInfo);
SipRtn sipCallGetState(SipCallId callId, SipCallState* pState);
SipRtn sipCallGetRelCause(SipCallId callId, SipCallRelCause* pCause, SipCallRelLoc* pLoc);
SipRtn sipCallGetNxHop(SipCallId callId, SipTpInfo* pNxHop);
// The transport the call's answer to its received request of method with
// CSeq number cseq leaves on (sipDlgRspTpInfo); NotExist when no dialog of
// the call holds that request.
SipRtn sipCallGetRspTp(SipCallId callId, SipMethod method, xui32 cseq, SipTpInfo* pTpInfo);
SipRtn sipCallSetUserPtr(SipCallId callId, void* userPtr);
SipRtn sipCallGetUserPtr(SipCallId callId, void** pUserPtr);
SipRtn sipCallIsAcked(SipCallId callId, Boolean* pIsAcked);
// Whether the last response received to make the call's route set had a
// Record-Route its dialog cannot hold (sipDlgIsRouteSetUnheld).
SipRtn sipCallIsRouteSetUnheld(SipCallId callId, Boolean* pUnheld);
// Whether the call's current dialog holds the INVITE it sent with CSeq
// number cseq (sipDlgHasInvite).
SipRtn sipCallHasInvite(SipCallId callId, xui32 cseq, Boolean* pHas);
// Whether the session's expiration timer runs.
SipRtn sipCallCheckSessTimer(SipCallId callId, Boolean* pIsRunning);
// Whether a request's non-zero Session-Expires is below the call's mMinSE
// (the user then answers 422).
SipRtn sipCallCheckSessExpires(SipCallId callId, SipMsgId msgId, Boolean* sessIntervalTooBrief);
