// The entry of every request outside a dialog (REGISTER, MESSAGE,
// SUBSCRIBE, PUBLISH, PING, extension methods), of the responses and events
// of their transactions and of their traces; and the helpers of the
// stand-alone context those requests run in. Event-loop thread only.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "FS/SIP/SipCom/SipType.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

// --- Callbacks of the transaction layer ----------------------------------------------

// A request opens a context and reaches the registration BCSM (REGISTER)
// or the transaction BCSM; a response reaches its context's BCSM. A
// response whose context is gone ends its transaction by force.
void zoveTrsRecvHandler(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                        xui32 encMsgLen, void* pUserPtr);
// Event id 0x100000000 + trsEvent to the transaction's context.
void zoveTrsEventFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                    SipTrsState trsState, void* pUserPtr);
// Every message of a context's transactions: logged, and reported when the
// context's call matches a trace job.
void zoveTrsTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);
// A message of no transaction: only logged.
void zoveUnusualTrsTraceFn(SipEntity* pEntity, SipTraceInfo trcInfo);

// Requests in progress at most, 0 for no bound: a request that finds the
// bound reached is answered 503 with Retry-After at once, without a
// context or a query.
void  zoveTrSetWaitMax(xui32 max);
xui32 zoveTrGetWaitMax();

// --- Contexts ------------------------------------------------------------------------

// A cleared context of the stand-alone table with its id, direction (a
// REGISTER always terminating), first point in call, transport and the
// Request-URI, To and From URIs as written. Null when the table has no free
// slot (and cannot grow) or the BCSM set-up fails.
BcmITrCTX* zoveTrAssignNew(B_bcsmType type, SipTrsId trsId, SipMsgId msgId, SipTpInfo* pTpInfo);
// The context whose id is the whole of id: a stale id of a reused slot
// finds nothing.
BcmITrCTX* zoveTrFindCTX(BcmBcsmId id);
// Keeps a private copy of the message, deleting the one kept so far.
void       zoveTrSaveMsg(BcmITrCTX* pCTX, SipMsgId msgId);
// mPUID: the first P-Asserted-Identity (originating) or the Request-URI
// (terminating), canonical, without port.
Boolean    zoveTrSavePUID(BcmITrCTX* pCTX, SipMsgId msgId);
// Ends the context whose id is the whole of id: cancels the timer, deletes
// the saved message and frees the slot; the legs' transactions are left to
// the stack. A context ended before is not ended again, even when its slot
// or record serves another context now.
void       zoveTrTermCTX(BcmBcsmId id);

// The wait for the answer to the forwarded request: it ends an eighth of
// the stack's server time-out before the received request's server
// transaction would, counted from the request's arrival (mTrTime[0]), so
// that the sender has its final answer before its own time-out. Its expiry
// is zoveTrAnswerTimerEvt; uFalse when it cannot be started.
constexpr xui64 zoveTrAnswerTimerEvt = bcmEvtId(bcmEvtClass_timer, BCSM_TIMER_Unspecfied);
Boolean zoveTrSetAnswerTimer(BcmITrCTX* pCTX);

// --- Legs ----------------------------------------------------------------------------

// Stores the transaction as the leg and gives it the context's id as its
// user pointer.
void      zoveTrSaveLeg(BcmITrCTX* pCTX, B_legType legType, SipTrsId trsId);
// Ends the leg's transaction (by force when the normal end fails) and
// clears the leg.
void      zoveTrTermLeg(BcmITrCTX* pCTX, B_legType legType);
// The same for a leg whose peer a transport error showed unreachable: its
// transaction ends without the stack's own answer.
void      zoveTrTermLegQuietly(BcmITrCTX* pCTX, B_legType legType);
// 0 for a null context or an invalid leg type.
SipTrsId  zoveTrGetTrsId(BcmITrCTX* pCTX, B_legType legType);
// The leg holding trsId, LEG_TYPE_max when none does (0 is held by none).
B_legType zoveTrGetLegType(BcmITrCTX* pCTX, SipTrsId trsId);
// LEG_TYPE_orig for the term leg's transaction, LEG_TYPE_term for any
// other id; LEG_TYPE_max for a null context.
B_legType zoveTrGetOppLegType(BcmITrCTX* pCTX, SipTrsId trsId);
