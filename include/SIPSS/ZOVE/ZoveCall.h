// The I-CSCF's INVITE sessions: the call manager's callbacks of the
// application, the call context each session runs in (two calls joined:
// the incoming one as leg LEG_TYPE_term, the outgoing one as
// LEG_TYPE_orig), the relay between the two calls and the inter-process
// notifications addressed to calls. Event-loop thread only; a context
// pointer is valid during one event dispatch.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "Bcm/BcmSipMsg.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipType.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

// --- Callbacks -----------------------------------------------------------------------

// Every call event of a call that is not an announcement leg's. A new
// INVITE opens a context (its direction by the top Route); any other event
// finds its context by the call's user pointer. The event reaches the call
// BCSM, but NeedSync, which is settled here.
void zoveCallEvtRecvFn(SipCallId legId, SipCallEvt callEvt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* encMsg,
                       xui16 encMsgLen);
// The event, without information, on the call BCSM, then the Disconnect
// point of the context's side, whatever point it is at.
void zoveCallForceDisconnect(BcmICallCTX* pCTX, BcmEvtId evtId);
// Release order and the announcement player's two notifications.
void zoveCallIpcMsgHandler(IpcEntity* pEntity, IpcConn* pConn, IpcMsg* pMsg, void* userPtr);
// Every message of a call: logged, and reported when the call is traced.
void zoveCallTraceFn(SipCallId callId, SipTraceInfo trcInfo, SipMsgId msgId);

// --- Contexts ------------------------------------------------------------------------

// A cleared row of the call table part of the transport's cluster, with its
// id, direction and first point in call, the incoming call as leg 0, the
// transport and the Request-URI, To and From URIs as written. Null when no
// row is free or the BCSM set-up fails.
BcmICallCTX* zoveCallAssignNew(SipCallId legId, SipMsgId msgId, SipTpInfo* pTp, B_bcsmDir dir);
// The call context of a BCSM id: the row of its cluster and slot whose id is
// the whole id, made by this instance; null otherwise.
BcmICallCTX* zoveCallFindCTX(BcmBcsmId callId);
// Cancel the timer, delete the saved message, give the row back (mCtxId
// 0). The calls are left to the handlers.
void         zoveCallTermCTX(BcmICallCTX* pCTX);
// zoveCallTermCTX with entry and exit lines.
void         zoveCallReleaseCTX(BcmICallCTX* pCTX);
// Reports the row as changed; the call model commits after the event.
void         zoveCallSync(BcmICallCTX* pCTX);
// Direction of a new INVITE from its top Route into pInfo->mDir: "orig"
// makes it originating, the system's own user part decides over that;
// without a Route it stays terminating. uFalse for a zero message id or a
// top Route that cannot be read.
Boolean      zoveCallAnaylzeTopRoute(SipMsgId msgId, BcmUserInfo* pInfo);

// --- Message data into the context -------------------------------------------------

// mPUID: the Request-URI (terminating) or the first P-Asserted-Identity
// (originating), canonical, without port.
Boolean zoveCallSavePUID(BcmICallCTX* pCTX, SipMsgId msgId);
Boolean zoveCallSaveUEIP(BcmICallCTX* pCTX, SipMsgId msgId);
// orig-ioi of the P-Charging-Vector; a missing one is no failure.
Boolean zoveCallSaveIOI(BcmICallCTX* pCTX, SipMsgId msgId);
// icid-value and orig-ioi; without an icid-value one is made and written
// into the message.
Boolean zoveCallSaveICID(BcmICallCTX* pCTX, SipMsgId msgId);
// Keeps a private copy of the message, deleting the one kept so far.
void    zoveCallSaveMsg(BcmICallCTX* pCTX, SipMsgId msgId);

// --- Legs ----------------------------------------------------------------------------

// The call's user pointer becomes the context's id, then the call is the leg.
void      zoveCallSaveLeg(BcmICallCTX* pCTX, B_legType legType, SipCallId callId);
// Forgets the leg; the call is not touched.
void      zoveCallTermLeg(BcmICallCTX* pCTX, B_legType legType);
// 0 for a null context, an invalid leg type or no call.
SipCallId zoveCallGetCallId(BcmICallCTX* pCTX, B_legType legType);
// LEG_TYPE_max when the call is neither leg.
B_legType zoveCallGetLegType(BcmICallCTX* pCTX, SipCallId callId);
// Both legs are 0.
Boolean   zoveCallIsTermAll(BcmICallCTX* pCTX);

// --- Calls ---------------------------------------------------------------------------

// A new outgoing call to the routing answer's next hop carrying msgId with
// the own Record-Route; its id, 0 on failure. The message is the call's
// or, on any failure, deleted here. *pTooLarge, when given, is set when the
// copy is refused as too large to send (a context marked near the bound).
SipCallId zoveCallSendMsg_INVITE(BcmICallCTX* pCTX, SipMsgId msgId, CSCF_Tran_RS* pRS,
                                 Boolean* pTooLarge = nullptr);
// Relays one call event of callId to the other leg, always as a copy or a
// message built in that call. uTrue when the other leg is 0. cseq: the
// request of a server transaction's time-out. A message whose copy would
// not fit what the other leg's send writes is not relayed: a request is
// answered 513, a final answer to an in-dialog request replaced by the
// node's 502 (a 2xx to an INVITE acknowledged by the node), a provisional
// answer dropped, an ACK replaced by the node's own; *pEndCall, when given,
// is set when the legs can no longer agree on the session (a 2xx of an
// INVITE, UPDATE or PRACK with a body, or an ACK with one, not relayed) or
// the attempt cannot go on (a reliable provisional answer not relayed).
// The answers to the initial INVITE but its provisional ones are measured
// by the caller (zoveCallRelayFits).
Boolean   zoveCallProxy(BcmICallCTX* pCTX, xui64 evtId, SipCallId callId, SipMsgId msgId, SipMethod method,
                        xui32 cseq = 0, Boolean* pEndCall = nullptr);
// Whether msgId, a final answer to the INVITE received on callId, is one
// the other leg can be sent as it came: its copy fits what that leg's send
// writes (counted in the relay's tally when not) and it names its dialog
// with a To tag.
Boolean   zoveCallRelayFits(BcmICallCTX* pCTX, SipCallId callId, SipMsgId msgId);
// The system's own response to the in-dialog request of method, the one of
// CSeq number cseq when it is not 0.
Boolean   zoveCallSndSubRsp(SipCallId callId, SipMethod method, B_sipStatusCode statusCode, xui32 cseq = 0);
// Whether the failed call is to hear an announcement: its fail code names
// one and the final response msgId (when given) or the context does not
// say normal release.
Boolean   zoveCallIsNeedPlayAnnm(BcmICallCTX* pCTX, SipMsgId msgId);
