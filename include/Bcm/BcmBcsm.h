// Call-model identifiers the header helpers share with the call model: the
// 64-bit context id, the BCSM type, direction and point in call, and the
// head of every context record.
#pragma once

#include "BASE/Com/ComType.h"
#include "ENUM/CcEnumList.h"

// Context id, from the least significant bit: slot 0-31, creation second
// modulo 2^17 32-48, cluster 49-56, instance 57-59, BCSM type 60-62.
typedef xui64 BcmBcsmId;

#define BCM_BCSM_TYPE_LIST(X)  \
    X(BCSM_TYPE_call,     0)   \
    X(BCSM_TYPE_reg,      1)   \
    X(BCSM_TYPE_subs,     2)   \
    X(BCSM_TYPE_tr,       3)   \
    X(BCSM_TYPE_opt,      4)   \
    X(BCSM_TYPE_pa,       5)   \
    X(BCSM_TYPE_restored, 6)

enum B_bcsmType : xi32 {
    BCM_BCSM_TYPE_LIST(CC_ENUM_ITEM)
    BCSM_TYPE_max = 7,
};

#define BCM_BCSM_DIR_LIST(X)   \
    X(BCSM_DIR_originate, 0)   \
    X(BCSM_DIR_terminate, 1)

enum B_bcsmDir : xi32 {
    BCM_BCSM_DIR_LIST(CC_ENUM_ITEM)
    BCSM_DIR_max = 2,
};

#define BCM_BCSM_PIC_LIST(X)          \
    X(BCSM_PIC_O_Null,          0)    \
    X(BCSM_PIC_O_AuthAttempt,   1)    \
    X(BCSM_PIC_O_EvaliFC,       2)    \
    X(BCSM_PIC_O_AnalyzeNumber, 3)    \
    X(BCSM_PIC_O_SelectRoute,   4)    \
    X(BCSM_PIC_O_SendCall,      5)    \
    X(BCSM_PIC_O_Alerting,      6)    \
    X(BCSM_PIC_O_Active,        7)    \
    X(BCSM_PIC_O_Abandon,       8)    \
    X(BCSM_PIC_O_Disconnect,    9)    \
    X(BCSM_PIC_T_Null,          10)   \
    X(BCSM_PIC_T_AuthAttempt,   11)   \
    X(BCSM_PIC_T_EvaliFC,       12)   \
    X(BCSM_PIC_T_AnalyzeNumber, 13)   \
    X(BCSM_PIC_T_SelectRoute,   14)   \
    X(BCSM_PIC_T_SendCall,      15)   \
    X(BCSM_PIC_T_Alerting,      16)   \
    X(BCSM_PIC_T_Active,        17)   \
    X(BCSM_PIC_T_Abandon,       18)   \
    X(BCSM_PIC_T_Disconnect,    19)   \
    X(BCSM_PIC_B_PlayAnn,       20)

enum B_bcsmPic : xi32 {
    BCM_BCSM_PIC_LIST(CC_ENUM_ITEM)
    BCSM_PIC_max = 21,
};

static_assert(sizeof(B_bcsmType) == 4 && sizeof(B_bcsmDir) == 4 && sizeof(B_bcsmPic) == 4);

// The head of every context record.
struct BcsmCtx {
    BcmBcsmId mCtxId;
    B_bcsmDir mBcsmDir;
    B_bcsmPic mBcsmPic;
    xui32     mTimerId;   // the one running BCSM timer, 0 when none
};

inline xui8 bcmUtilGetClustId(BcmBcsmId id) { return (xui8)((id >> 49) & 0xff); }
inline xui8 bcmUtilGetInstId(BcmBcsmId id) { return (xui8)((id >> 57) & 0x7); }
inline B_bcsmType bcmUtilGetBcsmType(BcmBcsmId id) { return (B_bcsmType)((id >> 60) & 0x7); }
inline xi32 bcmUtilGetUId(BcmBcsmId id) { return (xi32)(xui32)(id & 0xffffffffu); }

// Enumerator names; "unknown B_bcsmType" and so on outside them.
const xc8* STR_B_bcsmType(B_bcsmType t);
const xc8* STR_B_bcsmDir(B_bcsmDir d);
const xc8* STR_B_bcsmPic(B_bcsmPic p);
// For logs, in static buffers (128 and 512 bytes); not reentrant.
const xc8* STR_BcmBcsmId(BcmBcsmId id);
const xc8* STR_BcsmCtx(const BcsmCtx* pCtx);
