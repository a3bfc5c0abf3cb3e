// The dialog layer's singleton as a record; registration comes with the
// layer's interface.
#include <cstring>
#include <new>

#include "FS/SIP/SipDlg/SipDlgEntity.h"

SipDlgEntity* SipDlgEntity::sInstance = nullptr;

SipDlgEntity::SipDlgEntity() : mIsValid(uTrue), mStatus(), mUsage(), mSipEntity(nullptr) {}

SipDlgEntity::SipDlgEntity(Invalid) : mIsValid(uFalse), mStatus(), mUsage(), mSipEntity(nullptr) {}

SipDlgEntity::~SipDlgEntity()
{
    mIsValid = uFalse;
    mStatus = SipHaStatus();
    memset(static_cast<void*>(mUsage), 0, sizeof(mUsage));
    mSipEntity = nullptr;
}

SipDlgEntity* SipDlgEntity::sGetInstance()
{
    static SipDlgEntity sInvalid{Invalid{}};
    if (sInstance == nullptr)
        sInstance = new (std::nothrow) SipDlgEntity();
    return sInstance != nullptr && sInstance->mIsValid ? sInstance : &sInvalid;
}
