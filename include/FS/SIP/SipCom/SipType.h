// Shared types of the SIP stack: ids, the transport description, the
// capacity record, HA status, callbacks handed to sipInit and the message
// statistics record.
#pragma once

#include <cstddef>
#include <sys/time.h>
#include <sys/types.h>

#include "BASE/Bk/BkType.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipTrsType.h"

class BkWorld;
class SipEntity;
class SipTpEntity;
class SipTrsEntity;
class SipMsgValEntity;

typedef xui64 SipTpId;    // slot of the transport table, from 1
typedef xui64 SipTrsId;   // slot of the transaction table, from 1

enum SipHaStatus : xi32 {
    sipHaStatus_Init    = 1,
    sipHaStatus_Active  = 2,
    sipHaStatus_Standby = 3,
};

enum SipUserType : xi32 {
    sipUserType_None    = 0,
    sipUserType_App     = 1,
    sipUserType_RegCore = 2,
    sipUserType_Dialog  = 3,
};

// Transport description of one message, passed by value.
struct SipTpInfo {
    SipProtocol mProtocol;
    SipAddress  mLocalAddr;
    SipAddress  mRemoteAddr;
    xui8        mClusterId;
    Boolean     mIsSigComp;
};

struct SipCapaInfo {
    xui32   mInitTpNum;
    xui32   mInitTrsNum;
    xui32   mInitMsgNum;
    xui32   mMaxBindNum;
    key_t   mRegShmKey;
    xi32    mRegTableId[1];
    xui32   mMaxCallNum;
    key_t   mCallShmKey;
    xi32    mCallTableId[1];
    xui32   mMaxSubsNum;
    key_t   mSubsShmKey;
    xi32    mSubsTableId[1];
    key_t   mDlgShmKey;
    xi32    mDlgTableId[3];
    xui8    mInstID;
    void*   mCsmHandler;
    void*   mGssHandler;
    xui32   mClustNum;
    xui32   mClustIDs[2];
    Boolean mCreateShm;
};

typedef void (*SipTrsRecvMsgFn)(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId,
                                SipTpInfo tpInfo, xc8* pMsg, xui32 msgLen, void* pUserPtr);
typedef void (*SipTrsEventFn)(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo,
                              SipTrsEvent event, SipTrsState state, void* pUserPtr);

// One message handed to a trace handler; mEncMsg is valid during the call.
struct SipTraceInfo {
    xc8*      mEncMsg;
    xui32     mEncMsgLen;
    SipTpInfo mTpInfo;
    Boolean   mIsSend;
    Boolean   mIsRetrans;
    void*     mUserPtr;   // the transaction's trace pointer
};

// Chooses the owner of a new server transaction or of a message without
// transaction; anything but App, RegCore or Dialog refuses it. trsId is 0.
typedef SipUserType (*SipUserSelectFn)(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo,
                                       SipMsgId msgId);
typedef void (*SipTrsTraceFn)(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo,
                              SipMsgId msgId);
typedef void (*SipUnusualTraceFn)(SipEntity* pEntity, SipTraceInfo traceInfo);

struct SipClustHa {
    xui8        mClustId;
    SipHaStatus mStatus;
};

// HA status of each cluster of the process, in registration order.
class SipHaTable {
public:
    static constexpr xui32 maxClust = 2;

    xui32      mClustNum;
    SipClustHa mClusts[maxClust];

    SipRtn mRegClust(xui8 clustId);
    SipRtn mGetHaStatus(xui8 clustId, SipHaStatus* sts);
    SipRtn mSetHaStatus(xui8 clustId, SipHaStatus sts);
    void   mClear();
};

// --- Message statistics: a wire format (the body of the statistics answer,
// host byte order), so every offset is pinned. Counters wrap. ----------------

constexpr xui32 SIP_STAT_ROW_NUM     = 18;
constexpr xui32 SIP_STAT_COL_NUM     = 54;
constexpr xui32 SIP_STAT_CLS_COL_NUM = 6;

struct SipStatGenValue {
    xui32 mReceived;
    xui32 mSent;
    xui32 mDecodingFail;
    xui32 mSendFail;
    xui32 mRetransR;
    xui32 mRetransS;
};

struct SipStatValue {
    SipStatGenValue mGeneral;
    xui32           mReceived[SIP_STAT_ROW_NUM][SIP_STAT_COL_NUM];
    xui32           mSent[SIP_STAT_ROW_NUM][SIP_STAT_COL_NUM];
    xui32           mClsReceived[SIP_STAT_ROW_NUM][SIP_STAT_CLS_COL_NUM];
    xui32           mClsSent[SIP_STAT_ROW_NUM][SIP_STAT_CLS_COL_NUM];
};

static_assert(sizeof(SipStatGenValue) == 24, "general statistics are 24 bytes");
static_assert(offsetof(SipStatGenValue, mReceived) == 0 && offsetof(SipStatGenValue, mSent) == 4 &&
                  offsetof(SipStatGenValue, mDecodingFail) == 8 &&
                  offsetof(SipStatGenValue, mSendFail) == 12 &&
                  offsetof(SipStatGenValue, mRetransR) == 16 &&
                  offsetof(SipStatGenValue, mRetransS) == 20,
              "general statistics layout");
static_assert(sizeof(SipStatValue) == 8664, "statistics record is 8664 bytes");
static_assert(offsetof(SipStatValue, mGeneral) == 0 && offsetof(SipStatValue, mReceived) == 24 &&
                  offsetof(SipStatValue, mSent) == 3912 &&
                  offsetof(SipStatValue, mClsReceived) == 7800 &&
                  offsetof(SipStatValue, mClsSent) == 8232,
              "statistics record layout");

// --- Printers and helpers ----------------------------------------------------

SipRtn     STR_BkRtn2SipRtn(BkRtn rtn);
const xc8* STR_SipHaStatus(SipHaStatus sts);
// STR_SipCapaInfo and STR_SipTpInfo write one static buffer each: not
// reentrant, never two calls of the same printer in one log call.
xc8*       STR_SipCapaInfo(SipCapaInfo* pCapaInfo);
xc8*       STR_SipTpInfo(SipTpInfo* pTpInfo);
SipRtn     sipUtilIsValidCapaInfo(SipCapaInfo* pCapaInfo);
// The own cluster ids of a capacity record for a segment laid out per
// cluster: a new[] array of mClustNum ids (one slot when none), the count in
// *pCnt. More clusters than the record holds are refused with one MIN line
// naming who asked; null then and when memory runs out.
xui32*     sipUtilCopyClustIds(const SipCapaInfo* pCapaInfo, const xc8* who, xui32* pCnt);
const xc8* STR_SipUserType(SipUserType type);

// Every wall-clock read of the stack; 0 on success as gettimeofday.
int  sipUtilGetTimeOfDay(timeval* tv);
// Seam: replaces the clock read; null restores gettimeofday.
typedef int (*SipUtilTimeOfDayFn)(timeval* tv);
void sipUtilSetTimeOfDayFn(SipUtilTimeOfDayFn fn);

// Counts one message; pMsgInfo is read only when msgId is 0.
SipRtn sipUtilStatUpdate(SipMsgId msgId, SipStatValue* pStatValue, Boolean isReceived,
                         Boolean isRetrans, SipTrsMsgInfo* pMsgInfo);
SipRtn sipUtilStatUpdateRegNew(xi32 method, SipStatValue* pStatValue);

// --- Digest data and nonces --------------------------------------------------

enum SipDigestAlg : xi32 {
    sipDigestAlg_Unknown        = 0,
    sipDigestAlg_MD5            = 1,
    sipDigestAlg_MD5_sess       = 2,
    sipDigestAlg_AKAv1_MD5      = 3,
    sipDigestAlg_AKAv1_MD5_sess = 4,
    sipDigestAlg_MD5_ZQ         = 5,
    sipDigestAlg_Max            = 6,
};

enum SipDigestQop : xi32 {
    sipDigestQop_None     = 0,
    sipDigestQop_Auth     = 1,
    sipDigestQop_Auth_int = 2,
    sipDigestQop_Max      = 3,
};

// The digest data of one subscriber; mAlg selects the member of u.
struct SipAuthInfo {
    xc8          mPrid[128];
    xc8          mRealm[128];
    SipDigestAlg mAlg;
    xui8         mQopCnt;
    SipDigestQop mQop[2];
    union {
        struct {
            xc8   mAuthInfo[64];
            xui16 mAuthInfoLen;
            xc8   mXres[40];
            xui16 mXresLen;
            xc8   mIk[20];
            xui16 mIkLen;
            xc8   mCk[20];
            xui16 mCkLen;
        } digestAKA;
        struct {
            xui8 mChosen;   // 0: password given, 1: HA1 given
            union {
                xc8 mPasswd[41];
                xc8 mHA1[33];
            } u;
        } digestMD5;
        struct {
            xc8   mNonce[128];
            xui16 mNonceLen;
            xc8   mResponse[33];
        } digestMD5ZQ;
    } u;
};

static_assert(sizeof(SipAuthInfo) == 436, "SipAuthInfo is a shared format");

constexpr xui32 SIP_MAX_AUTH_ITEM = 5;

// The authentication items of one user; kept in shared rows others read byte
// for byte, so both counts are signed bytes as stored and must be bounded by
// the array before use.
struct SipMultiAuthInfo {
    xi8         mAuthItemNum;  // items announced
    xi8         mCurrAuthItem; // item in use, from 0
    xui8        mPad[2];
    SipAuthInfo mAuthInfo[SIP_MAX_AUTH_ITEM];
};
static_assert(sizeof(SipMultiAuthInfo) == 2184, "SipMultiAuthInfo is a shared format");
static_assert(offsetof(SipMultiAuthInfo, mCurrAuthItem) == 1);
static_assert(offsetof(SipMultiAuthInfo, mAuthInfo) == 4);

// Largest key and authentication info a nonce carries.
constexpr xui16 SIP_NONCE_MAX_KEY_LEN      = 64;
constexpr xui16 SIP_NONCE_MAX_AUTH_INFO_LEN = 64;

// Nonces that hide a key: the key comes back from what the client returns
// and can be forged. A caller compares the returned nonce with the one it
// issued before it trusts the key.
SipRtn sipUtilMake2617NonceExt(const xc8* key, xui16 keyLen, xui8 count, xc8* buff,
                               xui16 buffSize);
SipRtn sipUtilMake3310NonceExt(const xc8* key, xui16 keyLen, const xc8* authInfo,
                               xui16 authInfoLen, xui8 count, xc8* buff, xui16 buffSize);
SipRtn sipUtilMake2617Nonce(xui64 key, xui8 count, xc8* buff, xui16 buffSize);
SipRtn sipUtilMake3310Nonce(xui64 key, const xc8* authInfo, xui16 authInfoLen, xui8 count,
                            xc8* buff, xui16 buffSize);
SipRtn sipUtilGetKeyValFrom2617Nonce(const xc8* nonce, xc8* keyBuff, xui16 buffLen,
                                     xui16* pKeyLen);
SipRtn sipUtilGetKeyValFrom3310Nonce(const xc8* nonce, xui16 authInfoLen, xc8* keyBuff,
                                     xui16 buffLen, xui16* pKeyLen);
// out holds 2 x len + 1 characters.
void sipUtilHash2Hex(const xc8* hash, xui16 len, xc8* out);
// Reads at most 255 digits; out holds (digits + 1) / 2 bytes.
void sipUtilHex2Hash(const xc8* hex, xc8* out, xui16* pCnt);

const xc8* STR_SipDigestAlg(SipDigestAlg alg);
const xc8* STR_SipDigestQop(SipDigestQop qop);
// Shows whether credentials and expected responses are set, never their
// values. A static 1024-byte buffer when buff is null or len 0.
xc8* STR_SipAuthInfo(SipAuthInfo* pInfo, xc8* buff, xui32 len);
