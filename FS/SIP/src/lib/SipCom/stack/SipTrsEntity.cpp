// The transaction layer: construction, tear-down and the transport
// callbacks it installs.
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipTrsEntity.cpp";
}

SipTrsEntity::SipTrsEntity(SipEntity* pEntity, SipTpEntity* pTpEntity, BkWorld* pWorld,
                           SipTrsRecvMsgFn recvFn, SipTrsEventFn eventFn, xui32 maxTrsNum)
    : mMaxTrsNum(maxTrsNum), mBkWorld(pWorld), mTpEntity(pTpEntity), mEntity(pEntity),
      mTrsRecvFn(recvFn), mTrsEventFn(eventFn), mSavedUTCTime{0, 0}, mIsValid(uFalse),
      mDoViaControl(uTrue), mUdpMaxMsgLen(65536), mTTLValue(600000), mRestCnt(1), bit_mask(0),
      mIsSendNon2XXACK4NoTrs(uFalse)
{
    gettimeofday(&mSavedUTCTime, nullptr);
    if (sipSetTpEntityUserPtr(pEntity, this) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] sipSetTpEntityUserPtr fail");
        return;
    }
    if (bkTTmInit(pWorld, TTM_100Msec) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsEntity::mSipTrsEntity] bkTTmInit fail");
        return;
    }
    bit_mask = 0;
    mIsValid = uTrue;
}

SipTrsEntity::~SipTrsEntity()
{
    mIsValid = uFalse;
}

void SipTrsEntity::mGetLoad(xui32* pMaxTrsNum, xui32* pHoldTrsNum, xui32* pHoldKeyNum)
{
    if (pMaxTrsNum != nullptr)
        *pMaxTrsNum = mMaxTrsNum;
    if (pHoldTrsNum != nullptr)
        *pHoldTrsNum = 0;
    if (pHoldKeyNum != nullptr)
        *pHoldKeyNum = 0;
}

// Until the receive path exists every message delivered here ends here.
void SipTrsEntity::mTpRecvFn(SipEntity*, SipMsgId msgId, SipTpInfo, xc8*, xui32)
{
    sipMsgDelete(msgId);
}

void SipTrsEntity::mTpEventFn(SipEntity*, SipTpId, SipTpState, SipTpInfo) {}
