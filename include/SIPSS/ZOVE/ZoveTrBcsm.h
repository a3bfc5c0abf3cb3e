// What the registration and transaction BCSMs share: their log of events a
// point in call does not take, their own final response and their
// Disconnect; the call BCSMs share the log and the own response's status.
// Event-loop thread only.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

// "<fn>Not implemented event(id)"; nothing changes.
void zoveTrNotImplEvent(const xc8* fn, BcsmEvent* event);

// The S-CSCF's provisional answer msgId, received on trsId, relayed on the
// opposite leg; one too large for that leg's send is dropped, counted.
void zoveTrRelayProv(const xc8* fn, BcmITrCTX* pCTX, SipTrsId trsId, SipMsgId msgId);

// The status of a context's own final response: the cause's SIP status,
// or 500 when the cause holds none or one outside 300-699.
xui16 zoveTrOwnRspCode(const BcmRelCauseInd* pCause);

// The context's own final response on its term leg: zoveTrOwnRspCode's
// status; with withPCV a P-Charging-Vector of mICID, mOrigIOI, mTermIOI (the
// default type-2 IOI when empty, kept in the context) and mCha; with
// withReason a Reason of the cause's Q.850 value. Recorded as the
// context's EVENT record, then sent. uFalse, nothing sent nor recorded,
// when the term leg holds no transaction or the response cannot be built.
Boolean zoveTrSendOwnRsp(BcmITrCTX* pCTX, Boolean withReason, Boolean withPCV);

// What the forwarding encoder holds: a request larger cannot leave.
constexpr xui32 ZOVE_TR_FORWARD_MAX = SIP_TRS_ENC_BUFF_LEN;
// The cause of a request too large to forward (a context of a stand-alone
// request or of a call): 513 with Q.850 cause 127.
template <class CTX>
void zoveTrTooLarge(CTX* pCTX)
{
    // The status holds whatever the cause tables say.
    bcmSetSipNQ850Cause(pCTX, SC_513_Message_Too_Large, CS_INTERWORKING_UNSPECIFIED, causeLoc1_localSys, uFalse);
}
// After the send refused the forwarded request msgId (not deleted): when it
// is too large to encode, the cause becomes 513; then msgId is deleted.
void zoveTrForwardFailed(BcmITrCTX* pCTX, SipMsgId msgId);

// How one BCSM's Disconnect differs from another's.
struct ZoveTrDiscOpt {
    const xc8* mFn;        // the handler's name in its log lines
    B_bcsmPic  mSendPic;   // a failure decided at this point in call or later (of the same half) is one of forwarding
    Boolean    mChaOf2xx;  // a relayed 2xx's charging parameter replaces mCha first
    Boolean    mOwnPCV;    // own responses carry a P-Charging-Vector
};

// The Disconnect point in call. Entered by a transition: the default cause
// (408, fail code 80) when none is held and the end time; then the S-CSCF's
// final response relayed with its EVENT record (one too large for the term
// leg's send: the own 502, a protocol error, with Reason in its place), or,
// for a failure decided while forwarding, the own response without Reason
// on a term leg that still holds its transaction (else nothing), or, for an
// earlier failure, the own response with Reason; then the target leg and
// the context end.
// Any other event only ends the context.
void zoveTrDisconnect(BcsmEvent* event, const ZoveTrDiscOpt* opt);
