// Handlers of the call state machine and the steps they share; the state
// tables name them.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallBsm.h"

// A call this process places, and the INVITE that starts a received one.
void procInitiateCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallTrying(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallRinging(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallAnswered(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallRejected(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCancelCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallCancelRejected(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCanceledTimeout(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtNull_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtTrying_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtProceeding_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtEarly_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtRejected_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtCanceled_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtChallenging_O(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallInitiated(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);

// A received call: the user's answers to its INVITE, CANCEL, PRACK and the
// challenge of its credentials.
void procAcceptCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procAnswerCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procRejectCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procChallengeCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procAuthenCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallCanceled(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procRejectCancelCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procNoPrack(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procNo2xxACK(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtNull_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtTrying_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtProceeding_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtEarly_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtRejected_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtCanceled_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtChallenging_T(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);

// The dialog a message the user built belongs to, by its tags: the primary
// tag is From's with useFromTag, else To's. A terminating call copies its
// first dialog for a new local tag (a further early dialog to the caller).
Boolean determineSipDlg(SipCallCtx* pCallCtx, SipMsgId msgId, SipDlgId* pDlgId, Boolean useFromTag);

// Both sides, once answered or being released.
void procReleaseCall(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallReleased(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtConfirmed(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtReleased(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procEvtTerminated(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procCallTimerEvt(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procTrsTimeout(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
void procServerTrsTimeout(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);

// REFER bookkeeping of a NOTIFY received or about to be sent.
void procNOTIFY2REFER(SipCallCtx* pCallCtx, SipMsgId msgId);
// A released call about to end: the ACK of a 2xx its dialog still owes,
// which nothing can pass on to it any more, is its own (RFC 3261 13.2.2.4).
void procAckOwedAtEnd(const SipCallCtx* pCallCtx);

// Shared steps of the handlers.
namespace sipcallhdlr {
// The bound of a release exchange.
constexpr xui32 kCompleteSecs = 10;
inline unsigned long cid(const SipCallCtx* c) { return (unsigned long)c->callId; }
// Logs and gives false for a null argument or a removed call.
bool valid(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
bool isCmd(const SipCallBsmEvt* evt);
bool isTimer(const SipCallBsmEvt* evt);
void raise(SipCallBsmEvt* evt, SipCallEvtId id);
SipDlgId detDlgId(const SipCallCtx* pCallCtx);
// The message of a command and the determined dialog: sipRtn_OK, or the
// verdict with its log line.
SipRtn cmdCheck(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
// Sends a command's message on the determined dialog (or dlgId); the verdict
// goes to rslt.
bool sendCmdMsg(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
bool sendCmdMsg(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, SipDlgId dlgId, const char* src);
// The prologue of the handlers of a received message.
bool validMsg(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
// A command without its message: logged, InvalidMsg.
bool noMsg(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
void unexpectedCmd(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
// A request the state does not take: the peer's outcome, told at INFO and
// answered 400 unless an ACK.
// Only a received request is answered; a transaction event has none.
void refuseReq(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* state, const char* src);
// Null, Trying and Proceeding take nothing beyond their rows.
void beforeEarly(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, const char* src);
// The slot of a dialog, logged when the dialog is not the call's.
bool dlgIdxOf(SipCallCtx* pCallCtx, SipDlgId dlgId, xui8* pIdx, const char* src);
// The option-tag bits of every instance of a header.
xui32 tagBits(SipMsgId msgId, const char* header);
enum class RSeqRead { None, Ok, Bad };
// The RSeq header as a 32-bit decimal number: digits only, at most 2^32-1.
RSeqRead readRSeq(SipMsgId msgId, xui32* pRSeq);
// Best-effort answer to a received request, on its own dialog and CSeq.
void answer(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, xui16 rspCode, const char* src);
// The same with a reason phrase of its own (null: the default one).
void answerWhy(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, xui16 rspCode, const xc8* reason,
               const char* src);
// An ACK to a failed INVITE, best effort.
void ackFailure(const SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
// The ACK (or CANCEL) of the INVITE the event's answer is to: that
// INVITE's own transaction, named by the answer's CSeq (a re-INVITE's retry
// may follow one still held for a late answer).
bool sendReqOf(const SipCallBsmEvt* evt, SipMethod method);
// The user's event for a response to a request the call sent (a failure to
// an INVITE acknowledged as set); false, logged, for a class outside 1xx-6xx.
bool raiseRsp(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
bool cseqIs(SipMsgId msgId, xui32 cseq);
// After the INVITE's final answer or CANCEL: the peer's answer to a
// request in flight (not an INVITE's or CANCEL's) goes to the user, which
// relays it to that request's sender. False when the answer is not such.
bool raiseInFlightRsp(SipCallBsmEvt* evt, const SipCallCtx* pCallCtx, const char* src);
// The user's answer to a request of the peer's in flight, sent on the
// dialog of its tags (the peer's: From's with useFromTag, else To's).
// False, nothing done, when the command is not such an answer.
bool sendInFlightRsp(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, Boolean useFromTag, const char* src);
} // namespace sipcallhdlr
