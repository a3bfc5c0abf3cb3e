// The owner of the registration segment's manager, one per registration
// core, made and kept by the core's entity.
#pragma once

#include "FS/SIP/SipCom/SipType.h"

class SipRegCtxMgr;

class SipRegDataMgr {
public:
    SipRegCtxMgr* mRegCtxMgr; // null until initialised

    SipRegDataMgr() : mRegCtxMgr(nullptr) {}
    // A manager still open is closed: its segment is not left attached.
    ~SipRegDataMgr() { mTerminate(); }
    SipRegDataMgr(const SipRegDataMgr&) = delete;
    SipRegDataMgr& operator=(const SipRegDataMgr&) = delete;

    // Opens the segment, as its creator when the capacities say so.
    Boolean mInitialize(SipCapaInfo* pCapaInfo);
    // Closes the segment; its bindings stay for the processes attached.
    void mTerminate();
};
