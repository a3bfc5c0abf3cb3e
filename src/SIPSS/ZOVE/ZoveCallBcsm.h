// Inside the call BCSMs: what the originating and terminating handlers
// share. A context's side is its direction: the handlers below move it to
// the PIC of its own half (the originating number plus 10 when
// terminating). Not installed.
#pragma once

#include "Bcm/BcmBcsm.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "ZoveUtilInt.h"

namespace zoveCallBcsm {

// mCallTime entries.
enum : xui32 { kTimeArrival = 0, kTimeForward = 1, kTimeAlert = 2, kTimeAnswer = 3, kTimeRelease = 4 };

// The context of the event; a null one logged under fn.
BcmICallCTX*                 ctxOf(const char* fn, BcsmEvent* e);
const BcmSipCallEvtInfo*     callInfo(BcsmEvent* e);
using zoveUtil::locAnswer;
using zoveUtil::nrcAnswer;

bool      isTerm(const BcmICallCTX* c);
// The PIC of the context's half named by its originating number.
B_bcsmPic picOf(const BcmICallCTX* c, B_bcsmPic origPic);
// To the context's Disconnect with a local cause (first cause wins).
void      failTo(BcsmEvent* e, BcmICallCTX* c, B_sipStatusCode status, B_failCode fc);
// The Q.850 cause of a CANCEL or BYE: its Reason's, else normal release.
B_q850Cause q850Of(SipMsgId msgId);
void        setCancelCause(BcmICallCTX* c, const BcmSipCallEvtInfo* i);

// The event relayed to the other call; a failure only logged. true when
// what could not be relayed leaves the legs disagreeing on the session:
// the call is to end.
bool relay(const char* fn, BcmICallCTX* c, BcsmEvent* e);
// The leg's call ended at once, without message or event, and its leg cleared.
void endLeg(BcmICallCTX* c, B_legType leg);
// The leg cleared and its call released by its state's message (a CANCEL
// waits for the first provisional response); the call keeps the context's
// id, so its later events reach formerLeg. Ended at once when it cannot be.
void letGoLeg(BcmICallCTX* c, B_legType leg);
// An event of a call the context let go: a 2xx is acknowledged and released
// with BYE, a timed-out request ends the call; the call manager ends the
// rest by itself.
void formerLeg(BcmICallCTX* c, SipCallId callId, SipCallEvtId evt);

// --- Shared handlers, fn naming the side's handler in the logs ---------------------

void null(const char* fn, BcsmEvent* e);
// AuthAttempt's entry: overload control, then the trust-domain query.
void authEntry(const char* fn, BcsmEvent* e, BcmICallCTX* c);
// A positive trust answer: for an untrusted sender its trust-domain headers
// gone from the saved INVITE and what the context took from them, the
// charging id the node's own; then the ATTEMPT record with the id that goes on.
void trustSettled(const char* fn, BcmICallCTX* c, const CSCF_Tran_RS* rs);
// A waiting query's PIC: the routing timer's expiry and the caller's CANCEL.
// false for any other event.
bool routingWaitEvent(const char* fn, BcsmEvent* e, BcmICallCTX* c);
void analyzeNumber(const char* fn, BcsmEvent* e);
// SelectRoute's routing answer, the routing timer cancelled.
void routeAnswer(const char* fn, BcsmEvent* e, BcmICallCTX* c, const CSCF_Tran_RS* rs);
// SendCall's entry: the saved INVITE forwarded on a new outgoing call.
void sendEntry(const char* fn, BcsmEvent* e, BcmICallCTX* c);
// SendCall's events but NoRespond.
void sendCallEvent(const char* fn, BcsmEvent* e, BcmICallCTX* c);
void alerting(const char* fn, BcsmEvent* e);
void active(const char* fn, BcsmEvent* e);
void abandon(const char* fn, BcsmEvent* e);
void disconnect(const char* fn, BcsmEvent* e);

} // namespace zoveCallBcsm
