// The subscription manager's one object per process, its set-up and
// settings, the two calls its user makes from the event callback, and its
// HA hooks.
//
// This build holds no subscription pool: sipSubsMgrInit checks its arguments
// and then refuses with sipRtn_NotSupport, so no manager exists in a process
// and the HA hooks answer sipRtn_NotExist. The node starts the manager only
// when its capacities give it subscriptions, which the I-CSCF never has.
#pragma once

#include "FS/SIP/SipSubsMgr/SipSubsType.h"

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

    // Whether a data manager exists and the cluster is one the manager
    // serves.
    Boolean mCheckClustId(xui8 clustId);
};

// Zeroes the record, then sets the defaults; null gives sipRtn_BadArg.
SipRtn sipSubsGetDefaultParm(SipSubsParm* pScParm);
SipRtn sipSubsMgrInit(SipEntity* pEntity, SipSubsEvtRecvFn subsEvtHandler, xc8* evtPkgList, SipSubsParm scParm);
SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn);
// Applied again when the configuration changes; subscriptions keep their copy.
SipRtn sipSubsSetSubsParm(SipSubsParm* pScParm);
// Rejects a pending SUBSCRIBE with rspCode (msgId 0: the manager builds it).
SipRtn sipSubsReject(SipSubsId subsId, xui16 rspCode, SipMsgId msgId);
// Removes a subscription at once, with nothing sent and no event.
SipRtn sipSubsTerm(SipSubsId subsId);

// HA switch-over: load and sync on take-over, clear on giving the cluster up.
// sipRtn_NotExist without a manager.
SipRtn sipSubsLoadData(xui8 clustId);
SipRtn sipSubsSyncWithUser(xui8 clustId);
SipRtn sipSubsClearData(xui8 clustId);
