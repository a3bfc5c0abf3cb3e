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
