// Registration utilities: the Contact's requested expiry, the granted
// expiry, header value search, the instance identifier, and the public and
// temporary GRUUs.
#pragma once

#include "BASE/Sec/SecAES.h"
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

constexpr xui32 SIP_REG_GRUU_LEN     = 128; // GRUU parameter texts with the NUL
constexpr xui32 SIP_REG_INSTANCE_LEN = 64;  // instance identifier with the NUL

Boolean sipRegUtilMakeCanonicalUri(xc8* uri, xc8* canUri, xui16 canUriSize);
// The first Contact value is "*".
Boolean sipRegIsStarContact(SipMsgId msgId);
// The expiry a REGISTER asks for: a Contact "expires" parameter wins over
// the Expires header, a star Contact takes the header; a value past
// 2^32-1 reads as 2^32-1. uFalse when the Contact cannot be read, or when a
// value is not a delta-seconds number: then *pBadHdr (may be null) names
// the header, "Expires" or "Contact".
struct SipRegAsked {
    Boolean given; // uFalse: the request gives none
    xui32   value;
};
Boolean sipRegRequestedExpires(SipMsgId msgId, SipRegAsked* pAsked, const xc8** pBadHdr);
// The same as a signed value, -1 when the request gives none (as does a
// value of 2^32-1).
Boolean sipRegDetermineExpires(SipMsgId msgId, xi32* pExpires);
// The first Contact's text without its expires parameter into contact
// (SIP_REG_CONTACT_LEN) and its value into *pCv; the message keeps the text
// it came with.
Boolean sipRegContactWithoutExpires(SipMsgId msgId, SipContactValue* pCv, xc8* contact);

enum SipRegGrant : xi32 {
    sipRegGrant_OK         = 0, // *pGranted is the expiry
    sipRegGrant_Zero       = 1, // 0 asked: refused (initial) or deregistration
    sipRegGrant_BelowMin   = 2, // 423
};
// The expiry granted for requested (-1: none) by the binding's limits;
// isInitial for a binding in Null. Comparisons are unsigned.
SipRegGrant sipRegGrantExpires(const SipRegBindCtx* pBinding, xi32 requested, Boolean isInitial,
                               Boolean applyExpiresOfUE, xui32* pGranted);
SipRegGrant sipRegGrantAsked(const SipRegBindCtx* pBinding, SipRegAsked asked, Boolean isInitial,
                             Boolean applyExpiresOfUE, xui32* pGranted);

// Some value of header equals param byte for byte.
Boolean sipRegCheckPrmFromHeader(SipMsgId msgId, const xc8* header, const xc8* param);
// The +sip.instance identifier of a Contact text into buf (SIP_REG_INSTANCE_LEN).
Boolean sipRegUtilGetSipInsValue(const xc8* contact, xc8* buf);
// GRUU parameters into buffers of SIP_REG_GRUU_LEN; a text that does not fit
// is refused.
Boolean sipRegUtilSetPGruuValue(const xc8* aor, const xc8* uuid, xc8* pGruu);
Boolean sipRegUtilSetTGruuValue(const xc8* aor, const xc8* uuid, xc8* tGruu);
// The AOR of a temporary GRUU into aor (SIP_REG_URI_LEN).
Boolean sipRegUtilGetTGruuValue(const xc8* tGruu, xc8* aor);

// The GRUU key: the store's CSCF_REG_TGRUU_KEY (1 to 31 characters) or
// the built-in one, the rest of key zero. uTrue when the store's was taken.
// The text never reaches a line.
Boolean sipRegUtilReadGruuKey(xc8 (&key)[SIP_REG_GRUU_KEY_LEN]);
// The temporary GRUU's initialisation vector: the store's
// CSCF_REG_TGRUU_IVKEY (32 hexadecimal digits) or the built-in one. uTrue
// when the store's was taken.
Boolean sipRegUtilReadGruuIv(AesBlock* pIv);
extern const AesBlock SIP_REG_DEFAULT_GRUU_IV;
