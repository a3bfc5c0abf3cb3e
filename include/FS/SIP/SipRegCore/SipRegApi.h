// The registration core's public functions: start and end, parameters and
// callbacks, the commands a user answers a binding event with, the other
// binding operations and the queries.
//
// Without a core (before sipRegCoreInit, after sipRegCoreTerm) every
// function answers sipRtn_NotInit, but sipRegCoreTerm and the HA hooks
// (SipRegEntity.h), which answer sipRtn_NotExist. Binding functions check
// their arguments in order (an id of 0: sipRtn_BadArg), then that the
// binding exists (sipRtn_NotExist), then that this instance made it
// (sipRtn_Unexpected). A command the binding's state does not take answers
// sipRtn_Unexpected and changes nothing. An in-place change of a binding is
// reported to the mate. Not reentrant: the lookups keep their results and
// canonical forms in static buffers.
#pragma once

#include "FS/SIP/SipRegCore/SipRegType.h"

// --- Start and end -------------------------------------------------------------------

// Zeroes the record, then sets the defaults; null gives sipRtn_BadArg.
SipRtn sipRegGetDefaultParm(SipRegParm* rcParm);
// Checks the arguments and parameters, ends a core already started, then
// starts one: opens the registration segment and registers the REGISTER
// transaction user. sipRtn_InternalErr when the stack has no bindings or a
// step fails (the new core then stays, as far as it got).
SipRtn sipRegCoreInit(SipEntity* pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm);
// Ends the core: closes the segment; a REGISTER reaching the transaction
// user afterwards only ends its transaction. sipRtn_NotExist without one.
SipRtn sipRegCoreTerm();

// --- Parameters and callbacks ------------------------------------------------------------

SipRtn sipRegGetRegParm(SipRegParm* pRcParm);
// Applied again when the configuration changes; an expiry below 90 is
// refused with sipRtn_InvalParam, nothing changed.
SipRtn sipRegSetRegParm(SipRegParm* pRcParm);
// A key of more than 31 characters is refused (sipRtn_InvalParam). The
// temporary GRUUs' key schedule stays the one made at start-up.
SipRtn sipRegSetGruuParm(Boolean useGruu, Boolean useTempGruu, const xc8* encryptKey);
SipRtn sipRegSetTraceFn(SipRegTraceFn regTraceFn);
SipRtn sipRegSetCtxRemoveFn(SipRegCtxRemoveFn regCtxRemoveFn);

// --- Commands (run through the binding state machine) -----------------------------------

// msgId is a response the user built for the binding's REGISTER, or 0. A
// msgId that is not a 2xx to REGISTER: sipRtn_InvalidMsg.
SipRtn sipRegAcceptBinding(SipRegBindId bindId, xui16 rspCode, SipMsgId msgId);
// A msgId that is not a REGISTER answer of 300 or more: sipRtn_InvalidMsg.
SipRtn sipRegRejectBinding(SipRegBindId bindId, xui16 rspCode, SipMsgId msgId);
SipRtn sipRegRespond(SipRegBindId bindId, xui16 rspCode, SipMsgId msgId);
// Challenges the REGISTER (401).
SipRtn sipRegReqAuth(SipRegBindId bindId, SipMsgId msgId);

// --- Other binding operations --------------------------------------------------------------

// Builds, without sending, a response to the binding's REGISTER.
SipRtn sipRegMakeRsp(SipRegBindId bindId, xui16 rspCode, SipMsgId* pMsgId);
// Removes the binding and stops its timers (sipRtn_DbErr when it fails).
SipRtn sipRegRemoveBinding(SipRegBindId bindId);
// Deregistered, both timers cancelled; no event, the binding stays.
SipRtn sipRegSetDeregBinding(SipRegBindId bindId);
// Registered bindings only (else sipRtn_BadState): the refresh timer and
// the expire time move to remainSec from now; the granted expiry stays.
SipRtn sipRegAdjustExpiresTime(SipRegBindId bindId, xui32 remainSec);
// Item nNumItem (from 0) of nNumberAuthItem; an empty private identity or a
// refused item gives sipRtn_InvalParam.
SipRtn sipRegSetAuth(SipRegBindId bindId, SipAuthInfo* pAuthInfo, xi32 nNumItem, xi32 nNumberAuthItem);
// The next authentication vector; sipRtn_InternalErr when there is none.
SipRtn sipRegCheckMultiAuth(SipRegBindId bindId);
// Every binding listed for the private identity in the cluster (no
// instance check); sipRtn_NotExist without an index entry.
SipRtn sipRegRemoveBindingByPrid(const xc8* prid, xui8 clustId);
SipRtn sipRegSetUserPtr(SipRegBindId bindId, void* pUserPtr);
// Registering or Authenticated: the list is stored. Registered: the AOR
// index follows the change of canonical forms, then the list is stored.
// Other states: sipRtn_BadState.
SipRtn sipRegSetAssocUriList(SipRegBindId bindId, SipRegAssocUriList* pAssocUriList);

// --- Queries -----------------------------------------------------------------------------------

SipRtn sipRegGetUserPtr(SipRegBindId bindId, void** ppUserPtr);
SipRtn sipRegGetDeRegRsn(SipRegBindId bindId, SipRegDeRegRsn* pReason);
SipRtn sipRegGetBindingState(SipRegBindId bindId, SipRegBindState* pBindState);
SipRtn sipRegGetBindingInfo(SipRegBindId bindId, SipRegBindInfo* pBindInfo);
SipRtn sipRegGetAssocUriList(SipRegBindId bindId, SipRegAssocUriList* pAssocUriList);
// The live bindings of an AOR (canonical form without port) packed from
// place 0; mAor is the caller's text. sipRtn_NotExist when none is left.
SipRtn sipRegFindBindingByAor(const xc8* aor, xui8 clustId, SipRegAor2Bind* pAor2Bind);
SipRtn sipRegFindBindingByPrid(const xc8* prid, xui8 clustId, SipRegPrid2Bind* pPrid2Bind);
SipRtn sipRegGetBindingCnt(xui8 clustId, xui32* pBindCnt);
SipRtn sipRegGetBkpBinding(SipRegBindId bindId, SipRegBkpBinding* pBkpBinding);
// Writes the copy back into the slot of its mBindId's low 32 bits.
SipRtn sipRegPushBinding(xui8 clustId, SipRegBkpBinding* pBkpBinding);
