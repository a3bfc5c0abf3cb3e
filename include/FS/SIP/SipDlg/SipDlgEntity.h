// The dialog layer's one object per process: the registered usages and the
// stack entity every stack call of the layer passes.
#pragma once

#include "FS/SIP/SipDlg/SipDlgType.h"

class SipDlgEntity {
public:
    Boolean         mIsValid;
    SipHaStatus     mStatus; // not used: the stack is asked per cluster
    SipDlgUsageInfo mUsage[sipDlgUsage_Max];
    SipEntity*      mSipEntity; // null until the first registration

    SipDlgEntity();
    ~SipDlgEntity();
    SipDlgEntity(const SipDlgEntity&) = delete;
    SipDlgEntity& operator=(const SipDlgEntity&) = delete;

    // Made on first use; a fixed invalid object when it cannot be had.
    static SipDlgEntity* sGetInstance();

private:
    struct Invalid {};
    explicit SipDlgEntity(Invalid);
    static SipDlgEntity* sInstance;
};
