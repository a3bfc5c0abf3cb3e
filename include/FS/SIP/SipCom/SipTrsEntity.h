// The transaction layer of a SIP entity.
#pragma once

#include <sys/time.h>

#include "FS/SIP/SipCom/SipTpType.h"

class SipTrsEntity {
public:
    xui32           mMaxTrsNum;
    BkWorld*        mBkWorld;
    SipTpEntity*    mTpEntity;
    SipEntity*      mEntity;
    SipTrsRecvMsgFn mTrsRecvFn;
    SipTrsEventFn   mTrsEventFn;
    timeval         mSavedUTCTime;
    Boolean         mIsValid;
    Boolean         mDoViaControl;
    xui32           mUdpMaxMsgLen;
    xui32           mTTLValue;
    xui32           mRestCnt;
    xui32           bit_mask;
    Boolean         mIsSendNon2XXACK4NoTrs;

    SipTrsEntity(SipEntity* pEntity, SipTpEntity* pTpEntity, BkWorld* pWorld,
                 SipTrsRecvMsgFn recvFn, SipTrsEventFn eventFn, xui32 maxTrsNum);
    ~SipTrsEntity();
    SipTrsEntity(const SipTrsEntity&) = delete;
    SipTrsEntity& operator=(const SipTrsEntity&) = delete;

    // Slots of the transaction table, slots in use and matching keys in use.
    void mGetLoad(xui32* pMaxTrsNum, xui32* pHoldTrsNum, xui32* pHoldKeyNum);

    // Installed in the transport layer by the SIP entity's set-up.
    static void mTpRecvFn(SipEntity* pEntity, SipMsgId msgId, SipTpInfo tpInfo, xc8* pMsg,
                          xui32 msgLen);
    static void mTpEventFn(SipEntity* pEntity, SipTpId tpId, SipTpState state,
                           SipTpInfo tpInfo);
};
