// The owner of the call pool's manager object, one per call manager.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

class SipCallCtxMgr;

class SipCallDataMgr {
public:
    SipCallCtxMgr* mCallCtxMgr; // null until initialised

    SipCallDataMgr() : mCallCtxMgr(nullptr) {}
    ~SipCallDataMgr() { mTerminate(); }
    SipCallDataMgr(const SipCallDataMgr&) = delete;
    SipCallDataMgr& operator=(const SipCallDataMgr&) = delete;

    // Opens the pool, as its creator when the capacities say so.
    Boolean mInitialize(SipCapaInfo* pCapaInfo);
    // Closes the pool; its calls stay in the segment.
    void mTerminate();
    // Take-over of one cluster's calls of one instance: the load keeps the
    // Confirmed calls, waiting for their dialog, and drops the others; the
    // unload cancels the timers and keeps the calls.
    void mLoadCallCtx(xui8 clustId, xui8 instId);
    void mUnloadCallCtx(xui8 clustId, xui8 instId);
};
