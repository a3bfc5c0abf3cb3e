// The transport layer of a SIP entity: its transport table, mode and
// callbacks.
#pragma once

#include "BASE/Gen/GenArray.h"
#include "FS/SIP/SipCom/SipTp.h"

using SipTpArray    = GenArray<SipTp>;
using SipTpArrayEle = GenArrayEle<SipTp>;

// Holds the state that all transports of one SIP entity share. Each SipTp points back here through
// mTpEntity, and its state changes go out through the event functions kept here.
class SipTpEntity {
public:
    xui32             mMaxTpNum;
    BkWorld*          mBkWorld;
    BkCTCPEntity*     mBkCTCPEntity;
    SipEntity*        mEntity;
    Boolean           mIsValid;
    Boolean           mIsRelay;
    SipTpId           mRelayTpId;
    // Each slot embeds a 65536-byte read buffer, so 1000 slots take more than 65 MB; weigh that
    // before raising mMaxTpNum.
    SipTpArray*       mTpArray;
    xui32             mReadBuffLen;
    xui32             mReceiveNum;
    Boolean           mTraceOn;
    Boolean           mTcpTraceOn;
    Boolean           mUdpTraceOn;
    Boolean           mTlsTraceOn;
    xui32             mTermTimerValue;
    Boolean           mIsUsedTerminateTimer;
    SipStatValue*     mStatValue;
    void*             mUserPtr;
    SipTpRecvMsgFn    mTpRecvFn;
    // The transaction layer's function: SipTp::mRaise calls it after mTpEventFnForApp,
    // SipTp::mRaiseToTrs calls it alone.
    SipTpEventFn      mTpEventFn;
    SipTpRelayFn      mRelayFn;
    SipTpEventFn      mTpEventFnForApp;
    SipTpEventFnForDF mTpEventFnForDF;
    // Received texts the message store had no room for (apart from
    // decoding failures).
    xui64             mNoRoom = 0;

    SipTpEntity(SipEntity* pEntity, BkWorld* pWorld, xui32 maxTpNum);
    ~SipTpEntity();
    // Not copyable: the transports' mTpEntity would still point at the original, and both objects
    // would share one mTpArray.
    SipTpEntity(const SipTpEntity&) = delete;
    SipTpEntity& operator=(const SipTpEntity&) = delete;

    SipRtn mInitTpEntity();
    SipRtn mInitTpArray();
    // SipTp's constructor sets no member, so a slot is usable only after this and SipTp::mInitTp
    // have filled it.
    SipRtn mCreateTp(SipTpInfo* pTpInfo, SipTp** ppTp, Boolean isRelay);
    SipRtn mDeleteTp(SipTp* pTp);
    SipTp* mFindTp(SipTpId tpId);
    // Normalises *pTpInfo in place.
    SipTp* mFindTp(SipTpInfo* pTpInfo);
    SipRtn mSetViaReceived(SipMsgId msgId, xc8* pRemoteAddr);
    SipRtn mCreateTcpGClient(BkCTCPEntity* pCTCPEntity, BkCTCPConn* pCTCPConn, SipTpInfo* pTpInfo,
                             SipTp** ppTp);
};
