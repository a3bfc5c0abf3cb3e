// The call manager's one object per process and its set-up and settings
// functions: the SIP stack it works on, the user's callbacks, the call
// parameters given to new calls, the clusters it serves and the data
// manager that holds the call pool.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

class SipCallDataMgr;

struct SipCallClustInfo {
    xui8 mId;
};

class SipCallEntity {
public:
    static constexpr xui32 maxClust = 2;

    SipEntity*       mSipEntity;
    SipCallEvtRecvFn mCallEvtHandler;
    SipCallTraceFn   mCallTrcHandler; // null: no call traces
    SipCallMgrType   mMgrType;
    SipCallParm      mCcParm;
    SipCallDataMgr*  mCallDataMgr;
    xui8             mInstId;
    xui8             mClustCnt;
    SipCallClustInfo mClustInfo[maxClust];
    Boolean          mIsValid;

    // Null while no manager exists.
    static SipCallEntity* sInstance;

    // Zeroes every field and becomes sInstance.
    SipCallEntity();
    ~SipCallEntity();
    SipCallEntity(const SipCallEntity&) = delete;
    SipCallEntity& operator=(const SipCallEntity&) = delete;

    // Registers the Call usage, reads the capacities and opens the pool.
    Boolean mInitialize(SipEntity* pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                        SipCallParm ccParm);
    // Takes the usage off and closes the pool; the calls stay in it.
    void mTerminate();
    // Closes the data manager alone.
    void mTermDataMgr();
    Boolean mCheckClustId(xui8 clustId);
    // Take-over of one of the manager's clusters, this instance's calls only.
    Boolean mLoadCallData(xui8 clustId);
    Boolean mSyncWithUser(xui8 clustId);
    Boolean mClearAllCalls(xui8 clustId);
};

SipRtn sipCallMgrInit(SipEntity* pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                      SipCallParm ccParm);
SipRtn sipCallMgrTerm();
SipRtn sipCallGetCallParm(SipCallParm* pParm);
SipRtn sipCallSetCallParm(SipCallParm* pParm);
// One call's parameters, before it is answered.
SipRtn sipCallSetCallParm(SipCallId callId, SipCallParm* pParm);
SipRtn sipCallSetTraceFn(SipCallTraceFn traceFn);
xui8   sipCallGetClustId(SipCallId callId);

// Hooks of the SIP switch-over: NotExist without a call manager, InternalErr
// when the manager's step fails (no pool, a cluster not its own).
SipRtn sipCallLoadData(xui8 clustId);
SipRtn sipCallSyncWithUser(xui8 clustId);
SipRtn sipCallClearData(xui8 clustId);
