// The registration core's one object per process and its HA hooks. The
// node starts the core only when its capacities give it bindings, which
// the I-CSCF never has.
#pragma once

#include "BASE/Sec/SecAES.h"
#include "FS/SIP/SipRegCore/SipRegApi.h"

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

    // Stores the arguments, opens the segment through a new data manager
    // (kept on failure), registers the transaction user, then derives the
    // key schedule from the first 16 bytes of the GRUU key.
    Boolean mInitialize(SipEntity* pEntity, SipRegEvtRecvFn regEvtHandler, const SipRegParm& rcParm);
    // Closes the segment and drops the data manager; the transaction user's
    // callbacks stay registered and, without a core, only end transactions.
    void mTerminate();

    // Whether the cluster is one the core serves.
    Boolean mCheckClustId(xui8 clustId);
    // Take-over: keep this instance's stable bindings (load), then index,
    // re-arm and report them (sync); giving up: stop their timers (clear).
    Boolean mLoadBindData(xui8 clustId);
    Boolean mSyncWithUser(xui8 clustId);
    Boolean mClearAllBinds(xui8 clustId);
};

// HA switch-over: load and sync on take-over, clear on giving the cluster
// up. sipRtn_NotExist without a core, sipRtn_InternalErr for a cluster the
// core does not serve or an unreadable HA status.
SipRtn sipRegLoadData(xui8 clustId);
SipRtn sipRegSyncWithUser(xui8 clustId);
SipRtn sipRegClearData(xui8 clustId);
