// The registration core's one object per process, its set-up and settings
// and its HA hooks.
//
// This build holds no binding pool: sipRegCoreInit checks its arguments and
// then refuses with sipRtn_NotSupport, so no core exists in a process and
// the HA hooks answer sipRtn_NotExist. The node starts the core only when its
// capacities give it bindings, which the I-CSCF never has.
#pragma once

#include "BASE/Sec/SecAES.h"
#include "FS/SIP/SipRegCore/SipRegType.h"

class SipRegDataMgr;

class SipRegEntity {
public:
    struct ClustInfo {
        xui8 mId;
    };

    SipEntity*        mSipEntity;
    SipRegEvtRecvFn   mRegEvtHandler;
    SipRegTraceFn     mRegTrcHandler; // null until sipRegSetTraceFn
    xi32              mMaxBindCnt;    // the stack's mMaxBindNum
    SipRegParm        mRcParm;
    SipRegDataMgr*    mRegDataMgr; // owned
    xui8              mInstId;
    xui8              mClustCnt; // at most 2
    ClustInfo         mClustInfo[2];
    Boolean           mIsValid;
    AesKS             mAesKS; // from mRcParm.mGruuEncryptKey, for temporary GRUUs
    AesBlock          mAesIv; // their vector: built-in until sipRegUtilReadGruuIv fills it
    SipRegCtxRemoveFn mRegCtxRemoveHandler;

    // Null while no core exists.
    static SipRegEntity* sInstance;

    // Zeroes every field but the GRUU vector (the built-in one) and becomes
    // sInstance.
    SipRegEntity();
    // Clears sInstance only.
    ~SipRegEntity();
    SipRegEntity(const SipRegEntity&) = delete;
    SipRegEntity& operator=(const SipRegEntity&) = delete;

    // Whether the cluster is one the core serves.
    Boolean mCheckClustId(xui8 clustId);
};

// Zeroes the record, then sets the defaults; null gives sipRtn_BadArg.
SipRtn sipRegGetDefaultParm(SipRegParm* rcParm);
SipRtn sipRegCoreInit(SipEntity* pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm);
SipRtn sipRegSetTraceFn(SipRegTraceFn regTraceFn);
SipRtn sipRegSetCtxRemoveFn(SipRegCtxRemoveFn regCtxRemoveFn);
// Applied again when the configuration changes.
SipRtn sipRegSetRegParm(SipRegParm* pRcParm);

// HA switch-over: load and sync on take-over, clear on giving the cluster up.
// sipRtn_NotExist without a core.
SipRtn sipRegLoadData(xui8 clustId);
SipRtn sipRegSyncWithUser(xui8 clustId);
SipRtn sipRegClearData(xui8 clustId);
