// The binding record, one row of the binding pool in the registration
// segment, and the key records of the two indexes.
//
// Other instances of the block read the row in place and the replication
// copies it byte for byte to the mate: plain data, explicit padding, layout
// pinned below. userPtr is the user's and never followed here.
// multiAuthInfo holds credentials: printers show only whether they are set.
#pragma once

#include <cstddef>

#include "FS/SIP/SipRegCore/SipRegType.h"

struct SipRegBindCtx {
    xui8               clustId; // bits 63-56 of bindId
    xui8               instId;  // bits 55-48 of bindId
    xui16              idSeq;   // bits 47-32 of the last id of the row, kept once freed
    xui8               pad1[4];
    SipRegBindId       bindId; // 0 once removed
    xc8                canContact[SIP_REG_URI_LEN];
    xc8                aor[SIP_REG_URI_LEN];
    xc8                contact[SIP_REG_CONTACT_LEN]; // without its expires parameter
    xui32              contactInfoFlag;
    xc8                fromUri[SIP_REG_URI_LEN];
    xc8                sipCallId[SIP_REG_URI_LEN];
    xui32              cseq;
    xc8                uaInfo[SIP_REG_UA_INFO_LEN];
    xc8                prid[SIP_REG_URI_LEN];
    xui32              defaultRegiExpires; // parameters in force at creation
    xui32              minRegiExpires;
    xui32              maxRegiExpires;
    xui8               pad2[4];
    SipRegTime         timeInfo;
    float              qval;
    xui32              expires;
    xui32              reg_await_timer; // 0: none
    xui32              refresh_await_timer;
    SipRegBindState    bindState;
    xui8               pad3[4];
    SipTrsId           reqTrsId;
    void*              userPtr;
    SipRegDeRegRsn     deRegRsn;
    xui8               authCnt;
    xui8               authFailCnt; // wrong answers on the current nonce
    xui8               pad4[2];
    SipRegFlags        flags;
    SipRegAssocUriList assocUriList;
    xc8                pathList[SIP_REG_PATH_LIST_LEN];
    xui8               pad5[2];
    SipMultiAuthInfo   multiAuthInfo;
    xc8                nonce[SIP_REG_NONCE_LEN];
    xui32              nonceCnt;
    xc8                opaque[SIP_REG_NONCE_LEN];
    xui8               pad6[4];
    SipRegBindId       replaceBindId;
};
static_assert(sizeof(SipRegBindCtx) == 5864, "SipRegBindCtx is a shared format");
static_assert(offsetof(SipRegBindCtx, instId) == 1);
static_assert(offsetof(SipRegBindCtx, idSeq) == 2);
static_assert(offsetof(SipRegBindCtx, bindId) == 8);
static_assert(offsetof(SipRegBindCtx, canContact) == 16);
static_assert(offsetof(SipRegBindCtx, aor) == 144);
static_assert(offsetof(SipRegBindCtx, contact) == 272);
static_assert(offsetof(SipRegBindCtx, contactInfoFlag) == 1296);
static_assert(offsetof(SipRegBindCtx, fromUri) == 1300);
static_assert(offsetof(SipRegBindCtx, sipCallId) == 1428);
static_assert(offsetof(SipRegBindCtx, cseq) == 1556);
static_assert(offsetof(SipRegBindCtx, uaInfo) == 1560);
static_assert(offsetof(SipRegBindCtx, prid) == 1624);
static_assert(offsetof(SipRegBindCtx, defaultRegiExpires) == 1752);
static_assert(offsetof(SipRegBindCtx, minRegiExpires) == 1756);
static_assert(offsetof(SipRegBindCtx, maxRegiExpires) == 1760);
static_assert(offsetof(SipRegBindCtx, timeInfo) == 1768);
static_assert(offsetof(SipRegBindCtx, qval) == 1816);
static_assert(offsetof(SipRegBindCtx, expires) == 1820);
static_assert(offsetof(SipRegBindCtx, reg_await_timer) == 1824);
static_assert(offsetof(SipRegBindCtx, refresh_await_timer) == 1828);
static_assert(offsetof(SipRegBindCtx, bindState) == 1832);
static_assert(offsetof(SipRegBindCtx, reqTrsId) == 1840);
static_assert(offsetof(SipRegBindCtx, userPtr) == 1848);
static_assert(offsetof(SipRegBindCtx, deRegRsn) == 1856);
static_assert(offsetof(SipRegBindCtx, authCnt) == 1860);
static_assert(offsetof(SipRegBindCtx, authFailCnt) == 1861);
static_assert(offsetof(SipRegBindCtx, flags) == 1864);
static_assert(offsetof(SipRegBindCtx, assocUriList) == 1868);
static_assert(offsetof(SipRegBindCtx, pathList) == 3150);
static_assert(offsetof(SipRegBindCtx, multiAuthInfo) == 3408);
static_assert(offsetof(SipRegBindCtx, nonce) == 5592);
static_assert(offsetof(SipRegBindCtx, nonceCnt) == 5720);
static_assert(offsetof(SipRegBindCtx, opaque) == 5724);
static_assert(offsetof(SipRegBindCtx, replaceBindId) == 5856);

// The binding id's fields; bit 0 lowest.
union SipRegBindIdType {
    SipRegBindId val;
    struct {
        xui64 idx : 32;     // pool slot, from 1
        xui64 seq : 16;     // the creation second's low 16 bits, after the row's last
        xui64 instId : 8;
        xui64 clustId : 8;
    } s;
};
static_assert(sizeof(SipRegBindIdType) == 8);

// Index keys: the text cut at 127 characters; the key length handed to the
// index is the text's, without the NUL.
struct SipRegAorHashKey {
    xc8 aor[SIP_REG_URI_LEN];
};
struct SipRegPridHashKey {
    xc8 prid[SIP_REG_URI_LEN];
};
static_assert(sizeof(SipRegAorHashKey) == 128 && sizeof(SipRegPridHashKey) == 128);

// Writes text into a key record, cut at 127 characters, and gives the key
// length.
xui32 sipRegMakeAorHashKey(SipRegAorHashKey* pKey, const xc8* aor);
xui32 sipRegMakePridHashKey(SipRegPridHashKey* pKey, const xc8* prid);

// Empty for null or a bindId of 0. Fills the buffers of STR_SipRegTime,
// STR_SipRegFlags and STR_SipRegAssocUriList. The authentication item is
// printed only for an index 0 to 4; both counts print as stored.
xc8* STR_SipRegBindCtx(SipRegBindCtx* pBindCtx);
