// Public records of the registration core: the binding id, states, events
// and reasons, the parameter record, the records filled for the user, the
// callback types and their printers.
//
// SipRegTime, SipRegFlags and SipRegAssocUriList are also parts of the
// shared binding row (SipRegBindCtx.h): plain data, layout pinned.
#pragma once

#include <cstddef>
#include <sys/time.h>

#include "FS/SIP/SipCom/SipType.h"

// The SIP context id layout: cluster 63-56, instance 55-48, low 16 bits of
// the creation second 47-32, slot of the binding pool (from 1) 31-0; 0 is no
// binding.
typedef xui64 SipRegBindId;

// No check of the id.
inline xui8  sipRegGetClustId(SipRegBindId bindId) { return (xui8)(bindId >> 56); }
inline xui32 sipRegGetUId(SipRegBindId bindId) { return (xui32)(bindId & 0xFFFFFFFFull); }

enum SipRegBindState : xi32 {
    sipRegBindState_Null          = 0,
    sipRegBindState_Registering   = 1,
    sipRegBindState_Challenging   = 2,
    sipRegBindState_Authenticated = 3,
    sipRegBindState_Registered    = 4,
    sipRegBindState_Deregistered  = 5,
    sipRegBindState_Max           = 6,
};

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

enum SipRegDeRegRsn : xi32 {
    sipRegDeRegRsn_Unknown                  = 0,
    sipRegDeRegRsn_UE_deregistration        = 1,
    sipRegDeRegRsn_Refresh_timer_expired    = 2,
    sipRegDeRegRsn_New_registration_same_ue = 3,
    sipRegDeRegRsn_Max                      = 4,
};

constexpr xui32 SIP_REG_SERVICE_RTE_LEN  = 256;
constexpr xui32 SIP_REG_GRUU_KEY_LEN     = 32;
constexpr xui32 SIP_REG_MIN_REGI_EXPIRES = 90; // no expiry parameter below it
constexpr xui32 SIP_REG_URI_LEN          = 128;
constexpr xui32 SIP_REG_CONTACT_LEN      = 1024;
constexpr xui32 SIP_REG_UA_INFO_LEN      = 64;
constexpr xui32 SIP_REG_PATH_LIST_LEN    = 256;
constexpr xui32 SIP_REG_NONCE_LEN        = 128;
constexpr xui32 SIP_REG_MAX_ASSOC_URI    = 10;
constexpr xui32 SIP_REG_MAX_BIND_PER_KEY = 5; // bindings of one AOR or one private identity

// The built-in GRUU key; the setting CSCF_REG_TGRUU_KEY replaces it.
constexpr xc8 SIP_REG_DEFAULT_GRUU_KEY[] = "zoveGruuKey";
static_assert(sizeof(SIP_REG_DEFAULT_GRUU_KEY) - 1 == 11);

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
    // Default uTrue: when the challenge offered qop, an answer needs qop
    // and an nc above the last one taken on the nonce. uFalse: the count
    // is only logged.
    Boolean mCheckNonceCount;
    Boolean mUseOpaque;
    Boolean mUseGruu;
    Boolean mUseTempGruu;
    xc8     mGruuEncryptKey[SIP_REG_GRUU_KEY_LEN]; // the first 16 bytes are the AES-128 key
};

// --- Records of the binding row ----------------------------------------------------

static_assert(sizeof(timeval) == 16 && sizeof(timeval::tv_sec) == 8 && sizeof(timeval::tv_usec) == 8,
              "a time value is two signed 64-bit words in the shared row");

// A time whose seconds are 0 is not set.
struct SipRegTime {
    timeval initRegiTime;
    timeval lastRegiTime;
    timeval expireTime;
};
static_assert(sizeof(SipRegTime) == 48, "SipRegTime is a shared format");
static_assert(offsetof(SipRegTime, lastRegiTime) == 16 && offsetof(SipRegTime, expireTime) == 32);

// One 32-bit word, bit 0 lowest.
struct SipRegFlags {
    xui32 isAuthed : 1;
    xui32 isDeregistering : 1;
    xui32 usePrid : 1;
    xui32 isSameUERegistering : 1;
    xui32 isChallengingInRegistered : 1;
    xui32 isGruuSupport : 1;
    xui32 reserved : 26;
};
static_assert(sizeof(SipRegFlags) == 4, "SipRegFlags is one 32-bit word");

// Copied in and out byte for byte; mAssocUriCnt as stored may exceed the
// array and is bounded before use.
struct SipRegAssocUriList {
    xui8 mAssocUriCnt;
    xui8 mDefaultAorIdx;
    xc8  mAssocUriList[SIP_REG_MAX_ASSOC_URI][SIP_REG_URI_LEN];
};
static_assert(sizeof(SipRegAssocUriList) == 1282 && alignof(SipRegAssocUriList) == 1,
              "SipRegAssocUriList is a shared format");

// --- Records filled for the user -----------------------------------------------------

// SipRegBindInfo::bit_mask
constexpr xui32 SipRegBindInfo_mPrid_present          = 0x01;
constexpr xui32 SipRegBindInfo_mPathList_present      = 0x02;
constexpr xui32 SipRegBindInfo_mUaInfo_present        = 0x04;
constexpr xui32 SipRegBindInfo_mReplaceBindId_present = 0x08;
constexpr xui32 SipRegBindInfo_mQval_present          = 0x10;

// Contact information bits of a binding.
constexpr xui32 SIP_REG_CONTACT_HAS_Q       = 0x01;
constexpr xui32 SIP_REG_CONTACT_SIGCOMP     = 0x02;
constexpr xui32 SIP_REG_CONTACT_REG_ID      = 0x04;
constexpr xui32 SIP_REG_CONTACT_SIP_INST    = 0x08;
constexpr xui32 SIP_REG_CONTACT_DEVICE_ID   = 0x10;

struct SipRegBindInfo {
    xui8            mClustId;
    xc8             mContact[SIP_REG_CONTACT_LEN];
    xui32           mContactInfoFlag;
    xc8             mCanContact[SIP_REG_URI_LEN];
    xc8             mAor[SIP_REG_URI_LEN];
    xc8             mSipCallId[SIP_REG_URI_LEN];
    SipRegBindState mBindState;
    timeval         mInitRegiTime;
    timeval         mLastRegiTime;
    timeval         mExpireTime;
    xui32           mExpires;
    void*           mUserPtr;
    xui32           bit_mask;
    xc8             mPrid[SIP_REG_URI_LEN];
    xc8             mPathList[SIP_REG_PATH_LIST_LEN];
    xc8             mUaInfo[SIP_REG_UA_INFO_LEN];
    SipRegBindId    mReplaceBindId;
    float           mQval;
};

// Index values (AOR and private identity). In the index a list place of 0 is
// free and the count is the number of non-zero places; in a lookup result the
// list is packed from place 0. Two types of one layout.
struct SipRegAor2Bind {
    xc8          mAor[SIP_REG_URI_LEN];
    xui8         mBindCnt;
    xui8         mPad[7];
    SipRegBindId mBindList[SIP_REG_MAX_BIND_PER_KEY];
};
static_assert(sizeof(SipRegAor2Bind) == 176, "SipRegAor2Bind is a shared format");
static_assert(offsetof(SipRegAor2Bind, mBindCnt) == 128 && offsetof(SipRegAor2Bind, mBindList) == 136);

struct SipRegPrid2Bind {
    xc8          mPrid[SIP_REG_URI_LEN];
    xui8         mBindCnt;
    xui8         mPad[7];
    SipRegBindId mBindList[SIP_REG_MAX_BIND_PER_KEY];
};
static_assert(sizeof(SipRegPrid2Bind) == 176, "SipRegPrid2Bind is a shared format");
static_assert(offsetof(SipRegPrid2Bind, mBindCnt) == 128 && offsetof(SipRegPrid2Bind, mBindList) == 136);

// A binding as the user saves it and pushes it back. Cluster and instance,
// timers, pending transaction, challenge count and replaced id are not
// carried over.
struct SipRegBkpBinding {
    SipRegBindId       mBindId;
    xc8                mCanContact[SIP_REG_URI_LEN];
    xc8                mAor[SIP_REG_URI_LEN];
    xc8                mContact[SIP_REG_CONTACT_LEN];
    xui32              mContactInfoFlag;
    xc8                mFromUri[SIP_REG_URI_LEN];
    xc8                mSipCallId[SIP_REG_URI_LEN];
    xui32              mCseq;
    xc8                mUaInfo[SIP_REG_UA_INFO_LEN];
    xc8                mPrid[SIP_REG_URI_LEN];
    xui32              mDefaultRegiExpires;
    xui32              mMinRegiExpires;
    xui32              mMaxRegiExpires;
    SipRegTime         mTimeInfo;
    float              mQval;
    xui32              mExpires;
    SipRegBindState    mBindState;
    void*              mUserPtr;
    SipRegDeRegRsn     mDeRegRsn;
    SipRegFlags        mFlags;
    SipRegAssocUriList mAssocUriList;
    xc8                mPathList[SIP_REG_PATH_LIST_LEN];
    SipMultiAuthInfo   mMultiAuthInfo;
    xc8                mNonce[SIP_REG_NONCE_LEN];
    xui32              mNonceCnt;
    xc8                mOpaque[SIP_REG_NONCE_LEN];
};

// --- Callbacks -------------------------------------------------------------------------

// For an event of a received REGISTER the last four arguments describe it;
// otherwise 0, null, null, 0. They are valid during the call only.
typedef void (*SipRegEvtRecvFn)(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo,
                                xc8* pEncMsg, xui32 encMsgLen);
typedef void (*SipRegTraceFn)(SipRegBindId bindId, SipTraceInfo trcInfo);
// A stale, not yet registered binding about to be removed.
typedef void (*SipRegCtxRemoveFn)(SipRegBindId bindId);

// --- Printers (static buffers, not reentrant) ---------------------------------------------

const xc8* STR_SipRegBindState(SipRegBindState state);
const xc8* STR_SipRegBindEvt(SipRegBindEvt evt);
const xc8* STR_SipRegDeRegRsn(SipRegDeRegRsn rsn);
// Multi-line dumps; null gives the empty buffer.
xc8* STR_SipRegBindInfo(SipRegBindInfo* pInfo);
xc8* STR_SipRegBkpBinding(SipRegBkpBinding* pBkp);
xc8* STR_SipRegTime(SipRegTime* pTime);
xc8* STR_SipRegFlags(SipRegFlags* pFlags);
xc8* STR_SipRegAssocUriList(SipRegAssocUriList* pList);
xc8* STR_SipRegAor2Bind(SipRegAor2Bind* pAor2Bind);
xc8* STR_SipRegPrid2Bind(SipRegPrid2Bind* pPrid2Bind);
