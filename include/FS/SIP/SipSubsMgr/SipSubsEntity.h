// The subscription manager's one object per process: its settings, the
// clusters it serves and the data manager it owns. The public functions are
// in SipSubsApi.h.
#pragma once

#include "FS/SIP/SipSubsMgr/SipSubsApi.h"

class SipSubsDataMgr;

constexpr xui32 SIP_SUBS_EVT_PKG_LIST_LEN = 512;

class SipSubsEntity {
public:
    struct ClustInfo {
        xui8 mId;
    };

    SipEntity*       mSipEntity;
    SipSubsEvtRecvFn mSubsEvtHandler;
    SipSubsTraceFn   mSubsTrcHandler; // null until sipSubsSetTraceFn
    xi32             mMaxSubsCnt;     // kept 0
    SipSubsParm      mScParm;         // new contexts take a copy
    SipSubsDataMgr*  mSubsDataMgr;    // owned
    // Packages served: a SUBSCRIBE for another is refused, Allow-Events
    // carries the list.
    xc8              mEvtPkgList[SIP_SUBS_EVT_PKG_LIST_LEN];
    xui8             mInstId;
    xui8             mClustCnt; // at most 2
    ClustInfo        mClustInfo[2];
    Boolean          mIsValid;

    // Null while no manager exists.
    static SipSubsEntity* sInstance;

    // Zeroes every field and becomes sInstance.
    SipSubsEntity();
    ~SipSubsEntity();
    SipSubsEntity(const SipSubsEntity&) = delete;
    SipSubsEntity& operator=(const SipSubsEntity&) = delete;

    // Registers the Subscription usage, reads the capacities and opens the
    // segment; mIsValid only when every step succeeded.
    Boolean mInitialize(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, xc8* evtPkgList,
                        SipSubsParm scParm);
    void    mTerminate() { mIsValid = uFalse; }
    // The started manager; null before start-up, after the stop or after a
    // failed start-up.
    static SipSubsEntity* valid() { return sInstance != nullptr && sInstance->mIsValid ? sInstance : nullptr; }

    // Whether a data manager exists and the cluster is one the manager
    // serves.
    Boolean mCheckClustId(xui8 clustId);
    // Take-over: only from Init or Standby, Subscribed own contexts kept
    // for the dialogs' sync, the rest removed.
    Boolean mLoadSubsData(xui8 clustId);
    // Take-over: contexts whose dialog came back get fresh timers and one
    // NeedSync; the set index is rebuilt.
    Boolean mSyncWithUser(xui8 clustId);
    // Going standby: timers stop, the rows stay.
    Boolean mClearAllSubs(xui8 clustId);
};
