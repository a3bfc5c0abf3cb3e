// Public records of the registration core: the binding id, the events given
// to the user, the parameter record and the callback types.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

// The SIP context id layout: cluster 63-56, instance 55-48, low 16 bits of
// the creation second 47-32, slot of the binding pool (from 1) 31-0; 0 is no
// binding.
typedef xui64 SipRegBindId;

// 0 is never reported; _Max closes the enumeration.
enum SipRegBindEvt : xi32 {
    sipRegBindEvt_Unknown             = 0,
    sipRegBindEvt_Registering         = 1,
    sipRegBindEvt_Deregistered        = 2,
    sipRegBindEvt_Refreshed           = 3,
    sipRegBindEvt_Authenticated       = 4,
    sipRegBindEvt_AuthFailed          = 5,
    sipRegBindEvt_InvalidReg          = 6,
    sipRegBindEvt_RegisteringCanceled = 7,
    sipRegBindEvt_MaxAuthCntReached   = 8,
    sipRegBindEvt_NeedSync            = 9,
    sipRegBindEvt_ServerTrTimeOut     = 10,
    sipRegBindEvt_Max                 = 11,
};

constexpr xui32 SIP_REG_SERVICE_RTE_LEN  = 256;
constexpr xui32 SIP_REG_GRUU_KEY_LEN     = 32;
constexpr xui32 SIP_REG_MIN_REGI_EXPIRES = 90; // no expiry parameter below it

// Handed by value to sipRegCoreInit; texts are NUL-terminated.
struct SipRegParm {
    xui32   mDefaultRegiExpires; // seconds
    xui32   mMinRegiExpires;     // seconds, also the Min-Expires of a 423
    xui32   mMaxRegiExpires;     // seconds
    Boolean mApplyExpiresOfUE;
    Boolean mSupportPath;
    Boolean mSupportServiceRoute;
    xc8     mServiceRte[SIP_REG_SERVICE_RTE_LEN];
    Boolean mSupportAssocUri;
    Boolean mAuthReRegi;
    Boolean mSend100Trying;
    xui8    mMaxAuthCnt;
    Boolean mCheckNonceCount;
    Boolean mUseOpaque;
    Boolean mUseGruu;
    Boolean mUseTempGruu;
    xc8     mGruuEncryptKey[SIP_REG_GRUU_KEY_LEN]; // the first 16 bytes are the AES-128 key
};

// For an event of a received REGISTER the last four arguments describe it;
// otherwise 0, null, null, 0. They are valid during the call only.
typedef void (*SipRegEvtRecvFn)(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo,
                                xc8* pEncMsg, xui32 encMsgLen);
typedef void (*SipRegTraceFn)(SipRegBindId bindId, SipTraceInfo trcInfo);
// A stale, not yet registered binding about to be removed.
typedef void (*SipRegCtxRemoveFn)(SipRegBindId bindId);
