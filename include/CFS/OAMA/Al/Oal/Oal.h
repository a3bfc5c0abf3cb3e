// The OAM agent as an application process uses it: start-up from
// OAM_CFG.ini, the one notification callback, and the reports that answer
// collector requests. Everything runs on the event-loop thread.
#pragma once

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/OAMA/ACom/OaIf.h"
#include "CFS/OAMA/ACom/OaIfIni.h"
#include "CFS/OAMA/ACom/OaLog.h"
#include "CFS/OAMA/Al/Al/AlMg.h"
#include "CFS/OAMA/Al/Oal/OalLog.h"
#include "CFS/lib/OamShm/OamShmCommon.h"

typedef void* OalUserPtr;

union OalCbParm {
    OalStatus mStatus;  // oalNotify_StatusChanged
    OalReq*   mReqInfo; // oalNotify_RequestReport; valid during the call only
};

// The agent does not look at the result.
typedef OalRtn (*OalCallback)(OalLib libType, OalNotify notify, OalCbParm* pParm, OalUserPtr userPtr);

struct OalCallbackInfo {
    OalCallback mCallback;
    OalUserPtr  mUserPtr;
};

struct OalInitOpt {
    BkWorld*        mBk;
    OalBlkInfo      mBlkInfo;
    xui32           mLibMask; // bits of g_LibMask
    OalCallbackInfo mCallbackInfo;
    Boolean         mIsIpcInit;
    StatTableInfo*  mStatTableInfo; // may be null
};

// One running agent. oalTerm ends its manager and link; deleting it then
// releases the agent log and the lists built at start-up.
struct OalEntity {
    OaIf*           mOaIf = nullptr;
    OaIfTxBuffer    mTxBuffer{};
    AlMg*           mAlMg = nullptr;
    OalCallbackInfo mCbInfo{};
    OaLog*          mOaLog = nullptr;
    xi32            mSemId[oalLib_Max] = {};
    xuc8*           mShmPtr[oalLib_Max] = {};
    Boolean         mIsShmAttach[oalLib_Max] = {};
    void*           pShm = nullptr;
    // Kept for the life of the agent: the link and the manager were built
    // from them.
    OaIfIniOamcInfoList* mOamcList = nullptr;
    OaIfConnInfo*        mConnInfo = nullptr;
    AlDmInfo*            mDmInfo = nullptr;

    OalEntity() = default;
    ~OalEntity();
    OalEntity(const OalEntity&) = delete;
    OalEntity& operator=(const OalEntity&) = delete;
};

// The process's running agent.
extern OalEntity* g_OalEntity;

// Trace and test libraries, no IPC part; a null callback installs
// ccOalCbFn. A second call while g_OalEntity is set builds nothing.
Boolean ccOalInit(BkWorld* pBk, const xc8* pBlkName, xui32 instId, OalCallback callback, OalUserPtr userPtr);
// Makes the given agent the process-wide one; uTrue when it is not null.
Boolean ccOalInit(OalEntity* pEntity);
// Only logs: requests stay unanswered.
OalRtn ccOalCbFn(OalLib libType, OalNotify notify, OalCbParm* pParm, OalUserPtr userPtr);

// Builds an independent agent on every call; on failure everything built
// is released and *ppNewEntity is left as it was.
OalRtn oalInit(OalInitOpt* pOpt, OalEntity** ppNewEntity);
OalRtn oalTerm(OalEntity* pEntity);
OalRtn oalReport(OalEntity* pEntity, OalLib libType, OalRes* pRes, OalPriLvl priLvl);
OalRtn oalConfReport(OalEntity* pEntity, OalRes* pRes, OalPriLvl priLvl);
OalRtn oalSetIpcEntity(OalEntity* pEntity, IpcEntity* pIpcEntity);
OalRtn oalGetIpcEntity(OalEntity* pEntity, IpcEntity** ppIpcEntity);
// The value inside the list of the first name equal to pParaName in any
// letter case, or null.
xc8*   oalGetParam(OalParaList* pParaList, const xc8* pParaName);
// Bundling from section GENERAL; anything unclear gives none.
OalRtn oalGetMsgBdlInfo(AlMsgBdlInfo* pMsgBdlInfo);
// Opens $JQ_HOME/COMMON/log/<pFileName> for appending in slot idx.
OalRtn oalInitLog(xui32 idx, const xc8* pFileName, OalEntity* pEntity);

// --- Read paths into shared memory that other processes write --------------------

constexpr xui32 OAL_TRACE_JOB_MAX = 10;
constexpr xui32 OAL_TRACE_JOB_SHM_SIZE = OAL_TRACE_JOB_MAX * sizeof(OalTraceReqRegData);
constexpr xui32 OAL_CPU_LOAD_SHM_SIZE = 1024;
static_assert(sizeof(OalTraceReqRegData) == 544 && OAL_TRACE_JOB_SHM_SIZE == 5440);

// The trace-job table has no lock: a slot rewritten while it is copied is
// left out of that call.
OalRtn oalAttachTraceJobShm(OalEntity* pEntity);
// Copies of the occupied slots, in slot order; jobInfo holds 10.
OalRtn oalGetTraceJob(OalEntity* pEntity, OalTraceReqRegData* jobInfo, xui32* jobCnt);
// oalRtn_NotExist when no job matches the call of that protocol type.
OalRtn oalGetTraceJob(OalEntity* pEntity, xui32 protoType, const OalTraceItem* pItem, OalTraceJobIdList* pJobIdList);
OalRtn oalPrintTraceJob(OalEntity* pEntity);
// Load in percent and its alarm level against the CPU-load threshold
// profile; a record older than allowedAge seconds fails.
OalRtn oalGetCpuLoad(OalEntity* pEntity, xf32* pCpuLoad, FltAlarmLevel* pLevel, xui32 allowedAge);
// Need a running measurement library; without one they fail.
OalRtn oalGetShmStatTable(OalEntity* pEntity, xui32 item, const xc8* pTableName, xVClustID vClust, xc8** pptr);
OalRtn oalSemLock(OalEntity* pEntity);
OalRtn oalSemUnlock(OalEntity* pEntity);

// Test seam: the clock the CPU-load age is judged by. Null restores it.
void oalSetTimeFn(time_t (*fn)(time_t*));
