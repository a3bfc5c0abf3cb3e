// The transport layer: construction, the transport table, search by
// description and the received parameter.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTpEntity.h"

namespace {
const char kSrc[] = "SipTpEntity.cpp";

// The table calls this with itself as an untyped pointer when it grows. The new size is read from
// the table, so the log line pairs the old maximum with whatever the table holds at that moment. A
// null table is logged as size 0.
void tpGrowNotifyFn(void* pGen, xi32 oldMaxEleNum)
{
    SipTpArray* arr = static_cast<SipTpArray*>(pGen);
    ULOG(LOG_CRIT, MOD_LIBPS, kSrc, "tpGrowNotifyFn] Grow (%u) ->(%u)", (unsigned)oldMaxEleNum,
         arr != nullptr ? arr->mMaxEleNum : 0u);
}

// The whole host buffer is compared, not just the text up to its terminator. Two addresses that
// print alike still differ if the bytes behind the NUL differ, so both buffers must be zeroed
// before they are filled.
bool sameHost(const SipAddress& a, const SipAddress& b)
{
    return a.mHost.mType == b.mHost.mType && a.mPort == b.mPort &&
           memcmp(a.mHost.mValue, b.mHost.mValue, sizeof(a.mHost.mValue)) == 0;
}
} // namespace

// Nothing is thrown: a bad argument or a failed set-up only leaves mIsValid false, and the creator
// must test it. Whatever was built before the failure stays in the members for the destructor to
// release.
SipTpEntity::SipTpEntity(SipEntity* pEntity, BkWorld* pWorld, xui32 maxTpNum)
    : mMaxTpNum(0), mBkWorld(nullptr), mBkCTCPEntity(nullptr), mEntity(nullptr),
      mIsValid(uFalse), mIsRelay(uFalse), mRelayTpId(0), mTpArray(nullptr), mReadBuffLen(0),
      mReceiveNum(0), mTraceOn(uFalse), mTcpTraceOn(uFalse), mUdpTraceOn(uFalse),
      mTlsTraceOn(uFalse), mTermTimerValue(0), mIsUsedTerminateTimer(uFalse), mStatValue(nullptr),
      mUserPtr(nullptr), mTpRecvFn(nullptr), mTpEventFn(nullptr), mRelayFn(nullptr),
      mTpEventFnForApp(nullptr), mTpEventFnForDF(nullptr)
{
    if (pEntity == nullptr || pWorld == nullptr || maxTpNum == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipEntity::SipTpEntity] pEntity(%p), pWorld(%p), or maxTpNum(%d) is NULL",
             (void*)pEntity, (void*)pWorld, (int)maxTpNum);
        return;
    }
    // These three are set before mInitTpEntity because it reads them: the table is sized from
    // mMaxTpNum, and the timers and the TCP entity are created in mBkWorld.
    mEntity = pEntity;
    mBkWorld = pWorld;
    mMaxTpNum = maxTpNum;
    if (mInitTpEntity() != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipEntity::SipTpEntity] mInitTpEntity() Fail");
        return;
    }
    mIsValid = uTrue;
}

SipTpEntity::~SipTpEntity()
{
    if (mTpArray != nullptr) {
        // No timer or endpoint may outlive the records it points at.
        for (xui32 i = 1; i < mTpArray->mScanBound(); i++) {
            // The scan starts at 1 because slot 0 is reserved in mInitTpArray and never names a
            // transport.
            SipTp* pTp = mFindTp((SipTpId)i);
            if (pTp == nullptr)
                continue;
            if (pTp->mGlobalTermTmrId != 0)
                bkTTmCancel(pTp->mGlobalTermTmrId);
            if (pTp->mTerminateTmrId != 0)
                bkTTmCancel(pTp->mTerminateTmrId);
            // In relay mode the UDP connection is left open here. TCP connections are not closed
            // one by one either: they go with the TCP entity below.
            if (!mIsRelay && pTp->mProtocol == sipProtocol_udp && pTp->u.mUDPConn != nullptr)
                bkUDPClose(pTp->u.mUDPConn);
            pTp->u.mUDPConn = nullptr;
        }
    }
    if (mBkCTCPEntity != nullptr) {
        // The TCP entity goes before the table, since its connections carry user pointers to the
        // records kept there (see mCreateTcpGClient).
        bkCTCPDestroy(mBkCTCPEntity);
        mBkCTCPEntity = nullptr;
    }
    delete mTpArray;
    mTpArray = nullptr;
}

// Builds in a fixed order: the table, the timer service with a 100 ms tick, then the TCP entity. A
// failing step returns at once and undoes nothing.
SipRtn SipTpEntity::mInitTpEntity()
{
    SipRtn r = mInitTpArray();
    if (r != sipRtn_OK)
        return r;
    BkRtn br = bkTTmInit(mBkWorld, TTM_100Msec);
    if (br != bkRtn_SUCCESS)
        return STR_BkRtn2SipRtn(br);
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    // When this runs from the constructor mReadBuffLen is still 0, so SIP_TP_BUFF_LEN is what the
    // entity gets.
    opt.mBuffLen = mReadBuffLen != 0 ? mReadBuffLen : SIP_TP_BUFF_LEN;
    br = bkCTCPInit(mBkWorld, bkCTCPEntityNoHead, sipCTCPHandleRecvFn, sipCTCPHandleEventFn, this,
                    &opt, &mBkCTCPEntity);
    if (br != bkRtn_SUCCESS) {
        // Cleared so that the destructor does not destroy an entity whose creation failed.
        mBkCTCPEntity = nullptr;
        return STR_BkRtn2SipRtn(br);
    }
    return sipRtn_OK;
}

SipRtn SipTpEntity::mInitTpArray()
{
    // One slot is added for the reserved index 0, and the table grows by a fifth of the requested
    // number, at least 1. A request for 100 transports gives 101 slots and a growth of 20; for 4,
    // the 4 * 20 / 100 = 0 becomes 1. mMaxTpNum then holds the number including slot 0.
    xui32 num = mMaxTpNum + 1;
    xui32 grow = mMaxTpNum * 20 / 100;
    if (grow == 0)
        grow = 1;
    mTpArray = new (std::nothrow) SipTpArray(num, grow, nullptr, nullptr, tpGrowNotifyFn, uFalse);
    if (mTpArray == nullptr || !mTpArray->mIsValid)
        return sipRtn_NotAlloc;
    mMaxTpNum = num;
    // Slot 0 is taken for good, so a transport id of 0 can mean "none", as mRelayTpId and mFindTp
    // use it.
    if (mTpArray->mPreISet(0) == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTpEntity::mInitTpArray] Tp PreISet() Fail(%s)",
             errorData.string);
        return sipRtn_NotGenSet;
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTpEntity::mInitTpArray] Tp: MaxNum=%d Grow=%d", (int)num,
         (int)grow);
    return sipRtn_OK;
}

// A relay shares one transport: the first call makes it, later ones return the same record with
// sipRtn_OK. Otherwise an equal transport is returned with sipRtn_Already, so the caller can tell
// it from a fresh record. A fresh one holds little more than its index and still needs mInitTp.
SipRtn SipTpEntity::mCreateTp(SipTpInfo* pTpInfo, SipTp** ppTp, Boolean isRelay)
{
    if (pTpInfo == nullptr || ppTp == nullptr)
        return sipRtn_BadArg;
    if (isRelay) {
        if (!mIsRelay) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTpEntity::mCreateTp] Not Relay Mode");
            return sipRtn_BadArg;
        }
        if (mRelayTpId != 0) {
            SipTp* pTp = mFindTp(mRelayTpId);
            if (pTp == nullptr)
                return sipRtn_InternalErr;
            *ppTp = pTp;
            return sipRtn_OK;
        }
    } else {
        SipTp* pTp = mFindTp(pTpInfo);
        if (pTp != nullptr) {
            *ppTp = pTp;
            return sipRtn_Already;
        }
    }
    xui32 idx = 0;
    SipTp* pTp = mTpArray->mPreSet(&idx);
    if (pTp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTpEntity::mCreateTp] mPreSet() Fail(%s)",
             errorData.string);
        return sipRtn_NotGenSet;
    }
    // A slot may have served an earlier transport. Zeroing it matters because a timer id other
    // than 0 is taken as a running timer by the destructor.
    memset((void*)pTp, 0, sizeof(SipTp));
    pTp->mUid = idx;
    if (isRelay) {
        mRelayTpId = idx;
        pTp->mTpState = sipTpStateConnect;
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "SipTpEntity::mCreateTp] Create Tp(%u) OK", idx);
    *ppTp = pTp;
    return sipRtn_OK;
}

SipRtn SipTpEntity::mDeleteTp(SipTp* pTp)
{
    if (pTp == nullptr || mTpArray == nullptr)
        return sipRtn_BadArg;
    xui32 idx = pTp->mUid;
    // The record must be the very one the table holds at its index. A copy, or a pointer to a slot
    // already released, is refused before any timer is touched.
    if (mFindTp((SipTpId)idx) != pTp)
        return sipRtn_BadArg;
    // A timer left running would fire on a released or reused slot.
    pTp->mStopTimers();
    if (!mTpArray->mReset(idx))
        return sipRtn_BadArg;
    // Without this the next relay mCreateTp would look for the deleted record and fail with
    // sipRtn_InternalErr instead of making a new one.
    if (mRelayTpId == idx)
        mRelayTpId = 0;
    return sipRtn_OK;
}

SipTp* SipTpEntity::mFindTp(SipTpId tpId)
{
    // The bound is checked before the cast to 32 bits: an id of 0x100000001 would otherwise be cut
    // to 1 and find a stranger's transport.
    if (tpId == 0 || mTpArray == nullptr || tpId >= 0xFFFFFFFFull)
        return nullptr;
    SipTp* pTp = nullptr;
    if (!mTpArray->mFind((xui32)tpId, &pTp))
        return nullptr;
    return pTp;
}

SipTp* SipTpEntity::mFindTp(SipTpInfo* pTpInfo)
{
    if (pTpInfo == nullptr || mTpArray == nullptr)
        return nullptr;
    // Completes the caller's own description before comparing, so pTpInfo may come back changed.
    sipUtilFillTpInfo(pTpInfo);
    const SipTpInfo& q = *pTpInfo;
    for (xui32 i = 1; i < mTpArray->mScanBound(); i++) {
        SipTp* pTp = mFindTp((SipTpId)i);
        if (pTp == nullptr)
            continue;
        const SipTpInfo& t = pTp->mTpInfo;
        // A UDP query is matched by local address and cluster alone, whatever its remote address.
        // A TCP query that names its local host needs both ends to match. Without a local host, or
        // in relay mode, a TCP record to the same remote address and cluster is enough. The lowest
        // matching index wins.
        if (q.mProtocol == sipProtocol_udp) {
            if (sameHost(t.mLocalAddr, q.mLocalAddr) && t.mClusterId == q.mClusterId)
                return pTp;
        } else if (q.mProtocol == sipProtocol_tcp && q.mLocalAddr.mHost.mValue[0] != 0 &&
                   !mIsRelay) {
            if (sameHost(t.mLocalAddr, q.mLocalAddr) && t.mClusterId == q.mClusterId &&
                sameHost(t.mRemoteAddr, q.mRemoteAddr))
                return pTp;
        } else {
            if (t.mProtocol == sipProtocol_tcp && sameHost(t.mRemoteAddr, q.mRemoteAddr) &&
                t.mClusterId == q.mClusterId)
                return pTp;
        }
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
         "SipTpEntity::mFindTp] Not Exist Tp[P:%s, L:%s:%d, R:%s:%d, ClusterId:%d]",
         STR_SipProtocol(q.mProtocol), q.mLocalAddr.mHost.mValue, (int)q.mLocalAddr.mPort,
         q.mRemoteAddr.mHost.mValue, (int)q.mRemoteAddr.mPort, (int)q.mClusterId);
    return nullptr;
}

SipRtn SipTpEntity::mSetViaReceived(SipMsgId msgId, xc8* pRemoteAddr)
{
    if (msgId == 0 || pRemoteAddr == nullptr)
        return sipRtn_BadArg;
    SipViaValue via;
    if (sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK)
        return sipRtn_NotExist;
    // A result equal to the field's size means there is no room left for the terminator, so the
    // address is refused rather than cut.
    size_t len = strnlen(pRemoteAddr, sizeof(via.mReceived));
    if (len >= sizeof(via.mReceived))
        return sipRtn_InternalErr;
    memcpy(via.mReceived, pRemoteAddr, len);
    via.mReceived[len] = 0;
    // Readers such as mReMakeTp look at this bit and not at the text, so the address would go
    // unnoticed without it.
    via.bit_mask |= SipViaValue_received_present;
    if (sipMsgChgValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0) != sipRtn_OK)
        return sipRtn_InternalErr;
    return sipRtn_OK;
}

// Wraps an existing TCP connection in a transport record. *ppTp is written only when everything
// worked; a failing step after creation removes the record again, so no half-made transport stays
// in the table.
SipRtn SipTpEntity::mCreateTcpGClient(BkCTCPEntity* pCTCPEntity, BkCTCPConn* pCTCPConn,
                                      SipTpInfo* pTpInfo, SipTp** ppTp)
{
    if (pCTCPEntity == nullptr || pCTCPConn == nullptr || pTpInfo == nullptr || ppTp == nullptr)
        return sipRtn_BadArg;
    SipTp* pTp = nullptr;
    SipRtn r = mCreateTp(pTpInfo, &pTp, uFalse);
    if (r != sipRtn_OK) {
        // A duplicate transport or a full table leaves the connection without a record, so it is
        // asked to close. If that request fails, its error replaces the first one.
        if (r == sipRtn_Already || r == sipRtn_NotGenSet) {
            BkRtn br = bkCTCPRequestDisConn(pCTCPEntity, pCTCPConn);
            if (br != bkRtn_SUCCESS)
                return STR_BkRtn2SipRtn(br);
        }
        return r;
    }
    r = pTp->mInitTp(this, pTpInfo, pTp);
    if (r != sipRtn_OK) {
        if (mDeleteTp(pTp) != sipRtn_OK)
            return sipRtn_BadArg;
        bkCTCPRequestDisConn(pCTCPEntity, pCTCPConn);
        return r;
    }
    pTp->u.mTCPConn = pCTCPConn;
    pTp->mBkCTCPEntity = pCTCPEntity;
    // The link is made in both directions: the record knows its connection, and the connection
    // leads its callbacks back to the record.
    BkRtn br = bkCTCPConnSetUserPtr(pCTCPConn, pTp);
    if (br != bkRtn_SUCCESS) {
        if (mDeleteTp(pTp) != sipRtn_OK)
            return sipRtn_BadArg;
        return STR_BkRtn2SipRtn(br);
    }
    *ppTp = pTp;
    return sipRtn_OK;
}
