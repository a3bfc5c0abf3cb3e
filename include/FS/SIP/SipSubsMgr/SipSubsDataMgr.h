// The owner of the subscription segment's manager, one per subscription
// manager, made and kept by its entity.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

class SipSubsCtxMgr;

class SipSubsDataMgr {
public:
    SipSubsCtxMgr* mSubsCtxMgr; // null until initialised

    SipSubsDataMgr() : mSubsCtxMgr(nullptr) {}
    // A manager still open is closed: its segment is not left attached.
    ~SipSubsDataMgr() { mTerminate(); }
    SipSubsDataMgr(const SipSubsDataMgr&) = delete;
    SipSubsDataMgr& operator=(const SipSubsDataMgr&) = delete;

    // Opens the segment, as its creator when the capacities say so, with the
    // set indexes.
    Boolean mInitialize(SipCapaInfo* pCapaInfo);
    // Closes the segment; its subscriptions stay for the processes attached.
    void mTerminate();

    // The cluster's part recounted from the replicated rows; the own
    // Subscribed contexts marked needSyncWithDlg, the other own ones removed.
    void    mLoadSubsCtx(xui8 clustId, xui8 instId);
    // Every timer of the own contexts cancelled.
    void    mUnloadSubsCtx(xui8 clustId, xui8 instId);
    // The cluster's set index from the own contexts' multiSubsId.
    Boolean mRebuildMultiSubsUId(xui8 clustId, xui8 instId);
};
