// The call-model process object: identity, addresses, entities, own
// clusters, BCSM engines and the settings read at start-up. One per process,
// reached through BcmMain::sInstance.
#pragma once

#include "BASE/Com/ComType.h"
#include "Bcm/BcmBcsm.h"
#include "CFS/HA/Ha/HaType.h"
#include "CFS/IPC/Ipc/IpcType.h"
#include "CFS/SCDM/Scfg/ScfgRec.h"
#include "ENUM/CscfComENUM.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipTrsType.h"
#include "FS/SIP/SipCom/SipType.h"
#include "FS/SIP/SipRegCore/SipRegType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"

class BkWorld;
class GssEntity;
class SipEntity;
class SldcEntity;
class MimeEntity;
class BcmOptMgr;
class BcmPaMgr;
struct IpcMsgHandler;
struct SldTpAddr;
struct SipRegAssocUriList;
struct DbmEvent;
struct HaEvent;
enum SldCtrlType : xi32;
enum SldIMSEntityType : xi32;

constexpr xui32 BCM_MAX_CLUST = 2;

// One own virtual cluster. Index 0 of the transports is the originating one,
// index 1 the terminating one.
struct BcmClustInfo {
    xVClustID mVClustID;
    HaStatus  mHaStatus;
    SipTpInfo mTpInfo[2];
    SipTpId   mTpID[2];   // nothing fills them: a found transport gives 0
    void*     mUserPtr;
};

struct BcmSldExtInfo {
    Boolean mIsWCardMatched;
    xc8     mVDN[128];
};

typedef void (*BcmHaAct2SbyFn)(HaEventStatus* pStatus);
// uFalse: the take-over did not complete; the cluster keeps its old status,
// so the next status event tries again.
typedef Boolean (*BcmHaSby2ActFn)(HaEventStatus* pStatus);
typedef void (*BcmUserInitFn)();
typedef void (*BcmNrcHandle)(xui32 msgId, void* pBody);
typedef void (*BcmInitShadowFn)();

// The application's callbacks; a null entry is skipped.
struct BcmCBList {
    IpcMsgHandler*    mIpcMsgHandler;
    BcmHaAct2SbyFn    mHaAct2SbyFn;
    BcmHaSby2ActFn    mHaSby2ActFn;
    SipUserSelectFn   mSelectFn;
    SipTrsRecvMsgFn   mTrsRecvHandler;
    SipTrsEventFn     mTrsEventFn;
    SipTrsTraceFn     mTrsTraceFn;
    SipUnusualTraceFn mUnusalTraceFn;
    SipRegEvtRecvFn   mRegEvtRecvFn;
    SipRegTraceFn     mRegTraceFn;
    SipCallEvtRecvFn  mCallEvtRecvFn;
    SipCallTraceFn    mCallTraceFn;
    SipSubsEvtRecvFn  mSubsEvtRecvFn;
    SipSubsTraceFn    mSubsTraceFn;
    BcmUserInitFn     mUserInitFn;
    BcmNrcHandle      mNrcRecvFn;
    BcmInitShadowFn   mInitShadowFn;
    SipRegCtxRemoveFn mRegCtxRemoveFn;
};

// Every field starts at zero, whichever constructor runs.
class BcmMain {
public:
    static BcmMain* sInstance;

    BkWorld*      mWorld{};
    IpcID         mMyIpcID{};
    xBlockID      mBlkID{};
    IpcAddrID     mMyPhID{};
    IpcAddrID     mLCSH{};
    IpcAddrID     mNRSH{};
    xc8           mMyDomain[64]{};
    xc8           mMyIP[47]{};
    B_ipVer       mMyIPVer{};
    xc8           mMyIP4URI[47]{};
    xc8           mMyDomain_V6[64]{};
    xc8           mMyIP6[47]{};
    xc8           mMyIP6URI[47]{};
    xui16         mMyOrigPort{};
    xui16         mMyTermPort{};
    xc8           mBlkName[64]{};
    xui8          mInstID{};
    B_sysType     mSysType{};
    xui32         mSystemID{};
    GssEntity*    mGssEntity{};
    SipEntity*    mSipEntity{};
    SldcEntity*   mSldcEntity{};
    MimeEntity*   mMimeEntity{};
    IpcMsg        mIpcMsg{};
    xui32         mClustNum{};
    BcmClustInfo  mClustInfo[BCM_MAX_CLUST]{};
    SipCapaInfo   mCapaInfo{};
    SipRegParm    mRegParm{};
    SipCallParm   mCallParm{};
    SipSubsParm   mSubsParm{};
    SipTrsCfgTime mCfgTime{};
    Boolean       mSldcService{};
    Boolean       mNrcService{};
    void*         mUserPtr{};
    Boolean       mIsValid{};
    BcmCBList     mCBList{};
    BcmSldExtInfo mSldExtInfo{};
    BcmBcsm*      mBcsm[BCSM_TYPE_max]{};
    BcmOptMgr*    mOptMgr{};
    Boolean       mSvcFeatPref{};
    Boolean       mIsSequentialFork{};
    xui32         mSeqForkIntv{};
    xc8           mAnnmPrefix[64]{};
    BcmPaMgr*     mPaMgr{};
    xui8          mDSCP{};
    xui32         mRetryAfter{};
    xc8           mBriefBuff[128]{};
    Boolean       mWithDBRM{};
    Boolean       mSvcGruu{};
    Boolean       mSvcTempGruu{};
    // 32 characters at most, always terminated; never logged.
    xc8           mGruuEncryptKey[SIP_REG_GRUU_KEY_LEN + 1]{};

    BcmMain() = default;
    BcmMain(const BcmMain&) = delete;
    BcmMain& operator=(const BcmMain&) = delete;

    // Start-up: the process and its services in their fixed order; the
    // object is valid only when every step succeeded. pCBList is copied.
    BcmMain(const xc8* blkName, xui32 instID, BcmCBList* pCBList);
    ~BcmMain();
    // Liveness and version report, then the event loop; returns only when
    // one of the reports failed or the loop ended.
    void mRun();

    Boolean mInitWorld(xui32 argc, xc8** argv);
    Boolean mInitComWare();
    Boolean mInitDbm();
    Boolean mInitCscfWare();
    Boolean mInitConfig();
    Boolean mInitClustInfo();
    Boolean mInitCapaInfo();
    Boolean mInitSip();
    Boolean mInitSldc();
    Boolean mInitMime();
    Boolean mInitContext();
    Boolean mInitPA();
    Boolean mInitEtc();

    // Routing keys of the load distributor for a cluster and this instance.
    Boolean mCtrlLDtbl(SldCtrlType type, xui8 vcID, SipRegAssocUriList* assocList, const xc8* pVDN);
    void    mSetSldExtInfo(Boolean isWCardMatched, const xc8* pVDN);
    void    mGetSldExtInfo(BcmSldExtInfo* pExtInfo);

    // The memory lock of the start-up: 0 or the error number. Tests replace
    // it (a sanitizer build never refuses the real one).
    static int (*sMemLock)();

    // Installs the engine of a BCSM type with its PIC table (picNum
    // entries). A type that has one keeps it, and its table: uTrue.
    Boolean mInitBcsm(B_bcsmType type, const BcsmPicFunc* pPicFuncTbl, xui32 picNum = BCSM_PIC_max);
    // The OPTIONS context pool into mOptMgr (an older pool is deleted) and
    // the OPTIONS engine unless one is installed.
    Boolean mInitOpt();

    // The process's one send buffer made a message of this process to
    // dest: head filled, body zeroed over bodyLen.
    IpcMsg* mMakeIpcMsg(xui32 msgId, xui32 bodyLen, IpcAddrID dest);

    // Next shared-table id: block id, 0xff, then a 16-bit running number
    // shared with the SIP context tables.
    xi32 mAssignTblID();

    // First own cluster whose active side runs on this host; else the last
    // one looked at (0 when there is none).
    xui8          mGetClustId();
    // Own cluster by id through a one-entry cache; id 0 never matches.
    BcmClustInfo* mGetClustInfo(xui32 vcID);
    Boolean       mIsInService(xui32 vcID);
    Boolean       mFindTp(xui32 vcID, SldTpAddr tpAddr, SipTpId* pTpId);

    // Settings of the system-parameter segment. mHandleChgShmInfo re-reads
    // what depends on the changed table and applies it at once; a reload
    // never fails the process, and a failing step keeps the value it had.
    void    mHandleChgShmInfo(B_sysParaType type);
    Boolean mUpdateTCPParm();
    Boolean mUpdatePA();
    Boolean mUpdateCP();
    Boolean mUpdateParm();
    Boolean mUpdateGRUU();
    // The stored manager parameters to the managers that run.
    Boolean mUpdateSipParm();
    // T1, T2 and T4 into the stack; the other timers stay as it has them.
    Boolean mUpdateSipTrsTimer();
    // The managers' parameters and the sequential-forking interval from the
    // timer rows, for the managers the capacities start.
    Boolean mInitSipParm();

private:
    xui32         mCacheClustId{};
    BcmClustInfo* mCacheClust{};
    xui16         mTblSeq{};
};

// For tests and tools: a zero-filled object made the process's one; the
// caller sets what it needs. bcmMainDropBlank deletes it (not the engines
// in mBcsm: whoever installs them frees them) and clears sInstance.
BcmMain* bcmMainMakeBlank();
void     bcmMainDropBlank();

SldIMSEntityType getSLDEntType(B_sysType sysType);
// The database monitor's status events, handed on to the database layer.
void handleDbm(DbmEvent* event);
// HA status and service events of the process.
void bcmHaEventHandler(HaEvent* event);
