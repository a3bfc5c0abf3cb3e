// Operations on binding rows and the two indexes: the only way the core
// takes, finds, changes and frees a binding.
//
// The AOR index maps a canonical AOR to at most five binding ids, the
// private-identity index a private identity to at most five. Index values
// change under the index part's lock in one step; look-ups take none. Every
// operation answers uFalse while no core (entity or data manager) exists.
// Not reentrant: canonical forms and the restored record use static buffers.
#pragma once

#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

// Key kinds of a find by key.
constexpr xui8 SIP_REG_KEY_CONTACT = 1; // canContact
constexpr xui8 SIP_REG_KEY_PRID    = 2; // prid
constexpr xui8 SIP_REG_KEY_CALL_ID = 3; // sipCallId

// Takes a free row of the cluster, zeroed, with clustId, instId and a new id.
Boolean sipRegGetBindCtx(xui8 clustId, xui8 instId, SipRegBindCtx** ppBindCtx);
// Copies a whole record into the free row uid of the cluster.
Boolean sipRegSetBindCtx(xui8 clustId, xi32 uid, SipRegBindCtx* pBindCtx);
// A live binding; a row freed and taken again by another id is not found.
Boolean sipRegFindBindCtx(SipRegBindId bindId, SipRegBindCtx** ppBindCtx);
// The first binding of the AOR whose field of keyType equals key; ids of
// bindings that are gone are taken out of the AOR's entry on the way.
// ppBindCtx may be null.
Boolean sipRegFindBindCtx(xui8 clustId, const xc8* aor, const xc8* key, xui8 keyType,
                          SipRegBindCtx** ppBindCtx);
// Timers (with stopTimer), the pending transaction when it is this
// binding's, index entries, the replaced binding's flag, then the row,
// credentials cleared before it is freed.
Boolean sipRegRemoveBindCtx(SipRegBindId bindId, Boolean stopTimer);
Boolean sipRegRemoveBindCtx(SipRegBindCtx* pBindCtx, Boolean stopTimer);

// The index entry in the segment; an entry with count 0 is found.
Boolean sipRegGetAor2Bind(const xc8* aor, xui8 clustId, SipRegAor2Bind** ppAor2Bind);
Boolean sipRegGetPrid2Bind(const xc8* prid, xui8 clustId, SipRegPrid2Bind** ppPrid2Bind);
// A sixth id under one key is refused; an id held already changes nothing.
Boolean sipRegInsertAorHash(SipRegBindId bindId, const xc8* aor, xui8 clustId);
Boolean sipRegInsertPridHash(SipRegBindId bindId, const xc8* prid, xui8 clustId);
// The last id out deletes the entry; an id not held changes nothing (uTrue).
Boolean sipRegDeleteAorHash(SipRegBindId bindId, const xc8* aor, xui8 clustId);
Boolean sipRegDeletePridHash(SipRegBindId bindId, const xc8* prid, xui8 clustId);
// Under (out from under) the canonical form of each associated URI that
// differs from aor, then aor itself when asked; only aor's failure counts.
Boolean sipRegInsertAorsInHash(SipRegBindCtx* pBindCtx, Boolean doInsBindAor);
Boolean sipRegDeleteAorsInHash(SipRegBindCtx* pBindCtx, Boolean doDelBindAor);

// Removes the AOR's unfinished bindings of another Call-ID left by the same
// contact (the remove callback told) or the same private identity.
Boolean sipClearAuthRegBindCtx(xui8 clustId, const xc8* aor, const xc8* callId, const xc8* contact,
                               const xc8* prid);
// Stores item nNumItem (0 to 4) of nNumberAuthItem (1 to 5).
Boolean sipRegSetAuthBindCtx(SipRegBindCtx* pBindCtx, SipAuthInfo* pAuthInfo, xi32 nNumItem,
                             xi32 nNumberAuthItem);
// Bindings held in a cluster the core serves.
Boolean sipRegGetBindCnt(xui8 clustId, xui32* pBindCnt);

// The user's copy of a binding and back; the restored binding is in no
// index and has no timer.
Boolean sipRegGetBkpCtx(SipRegBindCtx* pBindCtx, SipRegBkpBinding* pBkpBinding);
Boolean sipRegSetBkpCtx(xui8 clustId, xi32 uid, SipRegBkpBinding* pBkpBinding);

// Fills a row just taken from the initial REGISTER and enters it under its
// AOR; on uFalse the caller removes it without stopping timers. The
// message is left as it came.
Boolean sipRegInitBindCtx(SipRegBindCtx* pBindCtx, const xc8* aor, SipContactValue* pContactVal,
                          const xc8* canContact, const xc8* prid, SipMsgId msgId, SipTrsId trsId, Boolean usePrid);
