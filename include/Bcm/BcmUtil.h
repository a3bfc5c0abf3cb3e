// Settings of the call model and the sizing of its tables.
//
// Every lookup has a fixed fallback (a built-in default row, 0, the empty
// text or uFalse) and logs its failure at MIN; none fails its caller. No copy
// is kept: texts point into the shared rows or at a constant empty text and
// are read before the next reload.
#pragma once

#include "BASE/Com/ComType.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCom/SipTrsType.h"
#include "FS/SIP/SipCom/SipType.h"
#include "MSG/CxMsg.h"

// --- Built-in tables ----------------------------------------------------------------

struct BcmCfgSysType {
    const xc8* mBlkName;
    B_sysType  mSysType;
    const xc8* mSLDName;
};

struct BcmCfgParm {
    const xc8* mName;
    const xc8* mValue;
};

struct BcmCfgTimer {
    B_TimerType mType;
    xui32       mIntv;
    xui32       mMin;
    xui32       mMax;
};

constexpr xui32 BCM_SYS_TYPE_ROWS = 4;
constexpr xui32 BCM_DEFAULT_PARM_ROWS = 11;
constexpr xui32 BCM_DEFAULT_TIMER_ROWS = 8;

extern const BcmCfgSysType g_BcmSysType[BCM_SYS_TYPE_ROWS];
extern const BcmCfgParm    g_BcmDefaultParm[BCM_DEFAULT_PARM_ROWS];
// The first five rows in seconds, the transaction timers in milliseconds.
extern const BcmCfgTimer   g_BcmDefaultTimer[BCM_DEFAULT_TIMER_ROWS];

enum BcmIOIType : xi32 {
    bcmIOI_Type_1 = 1,
    bcmIOI_Type_2 = 2,
    bcmIOI_Type_3 = 3,
};

// --- Configuration store --------------------------------------------------------------

// A system parameter read as a decimal number (leading digits only), else
// its built-in default; an unknown name gives 0 and leaves *value alone.
xui32   bcmUtilGetParm(const xc8* name, xui32* value);
// A shared-memory key of the store, else the built-in one, else 0.
xui32   bcmUtilGetShmKey(const xc8* shmName);
// Off only for the exact text "NO"; a missing parameter leaves them on.
Boolean bcmUtilCheckOVLC();
Boolean bcmUtilCheckRegQos();

// --- System types ---------------------------------------------------------------------

B_sysType  bcmUtilGetSysType(const xc8* blkName);
const xc8* bcmUtilGetBlkName(B_sysType sysType);
const xc8* bcmUtilGetSLDName(B_sysType sysType);

// --- Rows of the system-parameter segment ----------------------------------------------

xui32      bcmUtilGetDefDomainID();
const xc8* bcmUtilGetDefDomain();
const xc8* bcmUtilGetDefNetID();
// The own system type is the process object's (none without one).
const xc8* bcmUtilGetDefSysName();
const xc8* bcmUtilGetDefSysName_V6();
const xc8* bcmUtilGetDefIOI(BcmIOIType type);
xui32      bcmUtilGetDefIPSecPort();

// Case-insensitive, the whole text.
Boolean bcmUtilIsYes(const xc8* dhValue);
Boolean bcmUtilIsSeqFork(const xc8* dhValue);
Boolean bcmUtilIsReRegAuth();
Boolean bcmUtilIsUseQOS();
Boolean bcmUtilIsUseRegQOS();
Boolean bcmUtilIsUseRestoration();
Boolean bcmUtilIsUse100ReINVITE();

// T1, T2 or T4 in milliseconds; a missing row or 0 gives the default, a
// unit beyond milliseconds 0.
xui32 bcmUtilGetTrsTimerIntv(SipTrsTimerType type);
// Seconds. A row in milliseconds gives 0 and leaves *pMin and *pMax alone;
// a missing row or interval 0 takes all three from the default row, and a
// type without one gives 0 (minimum and maximum 0 when there is no row
// either). The interval is not brought within the minimum and maximum.
xui32 bcmUtilGetTimerIntv(B_TimerType type, xui32* pMin, xui32* pMax);

Boolean      bcmUtilMatchDomain(const xc8* domain, CscfDomainID* pDomainID);
SipDigestAlg bcmUtilGetAlg(xui32 domainID);

// --- Capacity sizing ----------------------------------------------------------------

struct BcmCapaFactor {
    B_sysType mSysType;
    xui32     mSubs;
    xui32     mCPS;
    xui32     mAHT;
    xui32     mMCC;
    xui32     mClustNum;   // clusters of the block, on all hosts
    xui32     mInstNum;    // the block's instance count, a signed byte widened
    float     mFactor;
    xui32     mRegIntv;
};

struct BcmCapaInfo {
    xui32 mMaxBindNum;
    xui32 mMaxCallNum;
    xui32 mMaxSubsNum;
    xui32 mMaxTrsNum;
    xui32 mMaxMsgNum;
};

// The inputs of the sizing for a system type. A count whose lookup failed
// is 0.
void bcmUtilGetCapaFactor(BcmCapaFactor* pFC, B_sysType sysType);
// The counts; all zero for an unknown type or invalid counts.
void bcmUtilCalCapaInfo(BcmCapaFactor fc, BcmCapaInfo* pInfo);
// The SIP stack's capacities, keys and own clusters; all zero when the
// counts are invalid. Table ids come back as -1 for the tables sized.
void bcmUtilGetSipCapa(B_sysType type, SipCapaInfo* pInfo);
// uFalse when the sizing would divide by zero: no cluster, no instance (or
// a negative count) or a failed lookup. Start-up refuses such inputs.
Boolean bcmUtilIsCapaFactorValid(const BcmCapaFactor* pFC);

void getClustNum(const xc8* blkName, xui32* clustNum);
void getInstNum(const xc8* blkName, xui32* instNum);

// In static 1024-byte buffers; not reentrant.
const xc8* STR_BcmCapaFactor(const BcmCapaFactor* pFC);
const xc8* STR_BcmCapaInfo(const BcmCapaInfo* pInfo);
