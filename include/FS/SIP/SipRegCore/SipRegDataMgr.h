// The owner of the registration segment's manager, one per registration
// core, made and kept by the core's entity.
#pragma once

#include <vector>

#include "FS/SIP/SipRegCore/SipRegType.h"

class SipRegCtxMgr;

class SipRegDataMgr {
public:
    SipRegCtxMgr* mRegCtxMgr; // null until initialised
    // Per cluster of the core (its place in the core's list), by slot: the
    // binding this process told the user of (NeedSync) since it last gave
    // the cluster up; a take-over run again tells none twice.
    std::vector<SipRegBindId> mToldIds[2];

    SipRegDataMgr() : mRegCtxMgr(nullptr) {}
    // A manager still open is closed: its segment is not left attached.
    ~SipRegDataMgr() { mTerminate(); }
    SipRegDataMgr(const SipRegDataMgr&) = delete;
    SipRegDataMgr& operator=(const SipRegDataMgr&) = delete;

    // Opens the segment, as its creator when the capacities say so.
    Boolean mInitialize(SipCapaInfo* pCapaInfo);
    // Closes the segment; its bindings stay for the processes attached.
    void mTerminate();

    // Take-over of a cluster for instance instId: its unfinished bindings
    // removed, the stable ones kept without pending transaction; then its ids
    // taken out of the two indexes (entries left empty deleted).
    void mLoadBindCtx(xui8 clustId, xui8 instId);
    void mCleanAorHash(xui8 clustId, xui8 instId);
    void mCleanPridHash(xui8 clustId, xui8 instId);
    // Giving the cluster up: the instance's binding timers stopped.
    void mUnloadBindCtx(xui8 clustId, xui8 instId);
};
