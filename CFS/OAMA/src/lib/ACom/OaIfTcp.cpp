/*
 * Runs the TCP transport: one stream entity, an optional listening server and a list of per-peer
 * entities that each hold at most one connection. A peer that was dialed is usable as soon as it
 * connects, and a register bundle is then sent to it. A peer that was accepted must first send
 * such a bundle before its deadline, and its address is taken from there. Stream callbacks find
 * the peer by connection pointer and magic key, then pass data and Init, Connected and
 * Disconnected events to the manager's callbacks. Lost dialed peers are redialed, while lost
 * accepted ones are deleted. All peers of a transport share a single send buffer.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaIf.h"
#include "CFS/OAMA/ACom/OaUtil.h"

namespace {

constexpr const char* kSrc = "OaIfTcp";
// How long an accepted connection may stay unregistered before mSetTimer's callback drops it: 10
// seconds. Dialed entities never start this timer.
constexpr xui32       kRegTimeoutMs = 10000;
constexpr xui32       kRetryMs = 1000;

// Shared by every entity in the process. While it is null, dialing goes straight to the stream
// library.
OaIfTcpReqConnFn gReqConnFn = nullptr;

BkRtn sRequestConnection(BkCTCPEntity* pEntity, xc8* host, xui16 port, void* userPtr, BkCTCPConn** ppConn)
{
    BkCTCPReqConnOpt opt;
    bkCTCPReqConnOptSetDefault(&opt);
    if (gReqConnFn != nullptr)
        return gReqConnFn(pEntity, bkIPvModeAll, host, port, nullptr, 0, userPtr, &opt, ppConn);
    return bkCTCPRequestConnection(pEntity, bkIPvModeAll, host, port, nullptr, 0, userPtr, &opt, ppConn);
}

BkCTCPMagicKey sKeyOf(BkCTCPConn* pConn)
{
    // Starts at 0 so that a lookup that fills nothing in gives 0 and not stack garbage.
    BkCTCPMagicKey key = 0;
    bkCTCPConnGetMagicKey(pConn, &key);
    return key;
}

} // namespace

void oaIfTcpSetReqConnFn(OaIfTcpReqConnFn fn)
{
    // Takes effect from the next dial on, retries included; passing null restores the library
    // call.
    gReqConnFn = fn;
}

// --- Entity ------------------------------------------------------------------

OaIfTcpEntity::OaIfTcpEntity(BkWorld* pBk, oaIfTcpEntityTermCb termCb, void* pUserPtr, BkCTCPParamsTPKT* pMsg,
                             OaRtn* pRetCode)
    : mIsValid(uFalse), mConnGetMode(oaIfTcpConnGetInternal), mBk(pBk), mTcpEntity(nullptr), mTcpConn(nullptr),
      mConnKey(0), mMsg(pMsg), mConnId(), mIsInit(uFalse), mTimer(), mRetryTimer(), mNameLogged(uFalse),
      mCbInfo{termCb, pUserPtr}, mDstHostInfo()
{
    // Nothing is dialed or armed here. The result goes out through pRetCode when given and through
    // mIsValid, and the creators in this transport delete an entity whose mIsValid is false.
    OaRtn rtn = oaRtnSuccess;
    if (pBk == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pBk=null)");
        rtn = oaRtnInvalidParm;
    } else if (termCb == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(termCb=null)");
        rtn = oaRtnInvalidParm;
    } else if (pUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pUserPtr=null)");
        rtn = oaRtnInvalidParm;
    } else if (pMsg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMsg=null)");
        rtn = oaRtnInvalidParm;
    } else {
        mIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = rtn;
}

OaIfTcpEntity::~OaIfTcpEntity()
{
    // mTerm stops the registration timer and releases the connection but leaves the retry timer
    // alone, so that one is cancelled separately. Otherwise sRetryFn would run on a destroyed
    // object.
    mTerm();
    sSetRetry(uFalse);
}

void OaIfTcpEntity::sHold(BkCTCPConn* pConn)
{
    // Pointer and key are set as a pair, because mHolds needs both to match. Passing null clears
    // both, which marks the entity as having no connection.
    mTcpConn = pConn;
    mConnKey = pConn != nullptr ? sKeyOf(pConn) : 0;
}

Boolean OaIfTcpEntity::mHolds(BkCTCPConn* pConn) const
{
    // The pointer alone isn't proof, since a released connection's slot can be reused for another
    // one at the same address. The key is read only after the pointers match.
    return pConn != nullptr && mTcpConn == pConn && mConnKey == sKeyOf(pConn) ? uTrue : uFalse;
}

OaRtn OaIfTcpEntity::sRequest()
{
    // Makes one dial attempt and leaves the entity either holding the new connection or holding
    // none. It never arms the retry timer itself; mInit and mReconnect do that on failure, and
    // sRetryFn asks for another run.
    BkCTCPConn* conn = nullptr;
    BkRtn       rtn = sRequestConnection(mTcpEntity, mDstHostInfo.mName, mDstHostInfo.mPort, this, &conn);
    if (rtn != bkRtn_SUCCESS || conn == nullptr) {
        // A name the stream layer never takes would fill the log every second.
        if (strlen(mDstHostInfo.mName) > BK_CTCP_HOST_NAME_MAX) {
            if (!mNameLogged)
                ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "host name too long(%s)", mDstHostInfo.mName);
            // Never reset, so an overlong name is logged once in the entity's life however many
            // retries follow. Other failures are logged on every attempt.
            mNameLogged = uTrue;
        } else {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "request connection fail(%s)", oaUtilBkRtn2Str(rtn));
        }
        sHold(nullptr);
        return oaRtnFail;
    }
    sHold(conn);
    return oaRtnSuccess;
}

void OaIfTcpEntity::sSetRetry(Boolean enabled)
{
    // Any running timer is cancelled first, so an entity has at most one retry timer and calling
    // this twice with uTrue just restarts the wait.
    if (mRetryTimer.mEnabled)
        bkTTmCancel(mRetryTimer.mId);
    mRetryTimer = OaIfTimerInfo{};
    if (!enabled)
        return;
    BkTTmInfo info{};
    info.mTimeMsec = kRetryMs;
    // The timer has to keep firing until a dial succeeds; sRetryFn ends it through its return
    // value.
    info.mRepeatNum = 0;
    info.mUserPtr = this;
    info.mTTmHandle = sRetryFn;
    info.mRes = TTM_100Msec;
    bkTTmSet(info, &mRetryTimer.mId);
    mRetryTimer.mEnabled = uTrue;
}

Boolean OaIfTcpEntity::sRetryFn(BkTTm* ttm)
{
    OaIfTcpEntity* self = static_cast<OaIfTcpEntity*>(ttm->mUserPtr);
    // uTrue keeps the timer for another try a second later, and mRetryTimer stays marked as
    // enabled so the destructor can still cancel it.
    if (self->sRequest() != oaRtnSuccess)
        return uTrue;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "request connection retried(%s)", oaUtilConnId2Str(&self->mConnId));
    // The timer ends with the uFalse below, so its record is cleared first. A later sSetRetry
    // would otherwise cancel an id that is no longer its own.
    self->mRetryTimer = OaIfTimerInfo{};
    return uFalse;
}

OaRtn OaIfTcpEntity::mInit(BkCTCPEntity* pTcpEntity, OaIfHostInfo* pDstHost, OaIfBlkInfo* pDstBlk, xHostID hostId,
                           xui32 dstSysId, OaIfHostInfo* pLocalHost)
{
    // mIsInit turns true only in mSetConnected, so this refuses an entity that has already been
    // connected or registered, not one whose dial is still pending.
    if (mIsInit) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid state");
        return oaRtnInvalidState;
    }
    if (pTcpEntity == nullptr || pDstHost == nullptr || pDstBlk == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pTcpEntity=%p, pDstHost=%p, pDstBlk=%p)",
             (void*)pTcpEntity, (void*)pDstHost, (void*)pDstBlk);
        return oaRtnInvalidParm;
    }
    OaRtn rtn = oaUtilBlkInfo2BlkPhy(pDstBlk, &mConnId, dstSysId, hostId);
    if (rtn != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "get connid fail(%s)", oaUtilOaRtn2Str(rtn));
        return rtn;
    }
    mTcpEntity = pTcpEntity;
    mConnGetMode = oaIfTcpConnGetInternal;
    if (pLocalHost != nullptr)
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "local host:%s, port:%d", pLocalHost->mName, (int)pLocalHost->mPort);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dest host:%s, port:%d", pDstHost->mName, (int)pDstHost->mPort);
    memcpy(&mDstHostInfo, pDstHost, sizeof(mDstHostInfo));
    // The copied name may fill the whole array without a terminator, and sRequest runs strlen on
    // it.
    mDstHostInfo.mName[sizeof(mDstHostInfo.mName) - 1] = 0;
    // A failed first dial isn't reported to the caller: the retry timer takes over and mInit still
    // succeeds. Only a bad state, a null argument or an address that can't be converted makes it
    // fail.
    if (sRequest() != oaRtnSuccess)
        sSetRetry(uTrue);
    return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mInit(BkCTCPEntity* pTcpEntity, BkCTCPConn* pTcpConn)
{
    if (mIsInit) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid state");
        return oaRtnInvalidState;
    }
    // Takes over a connection the server has accepted. The peer's address is still unknown, so
    // mIsInit stays false and the registration deadline starts; sOnRegister completes the entity
    // later.
    mTcpEntity = pTcpEntity;
    mConnGetMode = oaIfTcpConnGetExternal;
    sHold(pTcpConn);
    return mSetTimer(uTrue);
}

OaRtn OaIfTcpEntity::mSetConnected()
{
    if (mConnGetMode != oaIfTcpConnGetInternal) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid state");
        return oaRtnInvalidState;
    }
    mSetTimer(uFalse);
    // Opens mSend for this entity, so it must run before the register bundle is sent. The flag
    // survives a lost connection, and between a loss and the next dial it is the mTcpConn check in
    // mSend that refuses data.
    mIsInit = uTrue;
    return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mSetConnected(OaConnId* pConnId)
{
    if (mConnGetMode != oaIfTcpConnGetExternal || pConnId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid state");
        return oaRtnInvalidState;
    }
    // Registration arrived in time, so the deadline is stopped. Left running, it would disconnect
    // and delete a registered peer.
    mSetTimer(uFalse);
    mConnId = *pConnId;
    mIsInit = uTrue;
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcpEntity::mSetConnected> New Conn List(%s)", oaUtilConnId2Str(&mConnId));
    return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mSetTimer(Boolean enabled)
{
    // Cancels before arming, so a repeated call restarts the full 10 seconds and never leaves two
    // timers pointing at one entity.
    if (mTimer.mEnabled)
        bkTTmCancel(mTimer.mId);
    mTimer = OaIfTimerInfo{};
    if (!enabled)
        return oaRtnSuccess;
    BkTTmInfo info{};
    info.mTimeMsec = kRegTimeoutMs;
    info.mRepeatNum = 1;
    info.mUserPtr = this;
    info.mTTmHandle = sConnTimeoutFn;
    info.mRes = TTM_100Msec;
    BkRtn rtn = bkTTmSet(info, &mTimer.mId);
    mTimer.mEnabled = uTrue;
    return rtn == bkRtn_SUCCESS ? oaRtnSuccess : oaRtnFail;
}

Boolean OaIfTcpEntity::sConnTimeoutFn(BkTTm* ttm)
{
    OaIfTcpEntity* self = static_cast<OaIfTcpEntity*>(ttm->mUserPtr);
    // The timer ends with this run.
    self->mTimer = OaIfTimerInfo{};
    // Has to come before mTerm, which drops the connection being printed.
    ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "register timeout(%s)", bkCTCPConnPrintInfo(self->mTcpConn, nullptr, 0));
    self->mTerm();
    // The callback is sTcpEntityTermFn, which deletes this entity, so self must not be used
    // afterwards. The destructor calls mTerm again, but the connection is already cleared and
    // isn't released twice.
    self->mCbInfo.mCb(self, self->mCbInfo.mUserPtr);
    return uTrue;
}

OaRtn OaIfTcpEntity::mReconnect()
{
    // Called from the lost connection's own event: the stream layer
    // releases it when the event returns.
    sHold(nullptr);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dest host:%s, port:%d", mDstHostInfo.mName, (int)mDstHostInfo.mPort);
    if (sRequest() != oaRtnSuccess) {
        sSetRetry(uTrue);
        // Means that no dial is under way yet, not that the peer is given up: the retry timer has
        // just been armed.
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mSend(xuc8* pBuff, xui32 buffLen)
{
    if (!mIsInit) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid state");
        return oaRtnInvalidState;
    }
    if (mTcpConn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "send fail(not connected)");
        return oaRtnFail;
    }
    // Valid lengths run from 1 to OA_IF_TCP_BUNDLE_MAX inclusive. The limit also bounds the copy
    // into the shared body below.
    if (buffLen == 0 || buffLen > OA_IF_TCP_BUNDLE_MAX) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "send fail(buffLen:%u, max:%u)", buffLen, OA_IF_TCP_BUNDLE_MAX);
        return oaRtnFail;
    }
    xuc8* body = reinterpret_cast<xuc8*>(mMsg->mBody);
    // A caller that filled the buffer from mGetTxBuffer already points at the body, so nothing is
    // copied. memmove is used because pBuff may also point elsewhere inside that body and overlap
    // it.
    if (pBuff != body) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "copy buffer(s:%p, d:%p)", (void*)pBuff, (void*)body);
        memmove(body, pBuff, buffLen);
    }
    // The 4 extra bytes are the TPKT header, so a 40-byte body goes out as 44 bytes.
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "sendLen:%u, bodyLen:%u", buffLen + 4, buffLen);
    // May raise ABORT, which can end this entity: nothing of it is touched
    // after the call.
    BkRtn rtn = bkCTCPConnSendTPKT(mTcpConn, mMsg, buffLen, uTrue);
    if (rtn != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "send fail(%s)", oaUtilBkRtn2Str(rtn));
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mTerm()
{
    mSetTimer(uFalse);
    if (mTcpConn != nullptr) {
        BkCTCPConn* conn = mTcpConn;
        // Cleared before the release, so the entity never refers to a released connection and a
        // second mTerm does nothing.
        sHold(nullptr);
        bkCTCPRequestDisConn(mTcpEntity, conn);
        mIsInit = uFalse;
    }
    return oaRtnSuccess;
}

// --- Transport ---------------------------------------------------------------

OaIfTcp::OaIfTcp(BkWorld* pBk, OaIfMgrCbInfo* pCbInfo, OaRtn* pRetCode)
    : mIsValid(uFalse), mBk(pBk), mEntityList(nullptr), mTcpEntity(nullptr), mTcpServer(nullptr), mMsg(),
      mCbInfo(), mMyBlkPhy(), mRegView(nullptr)
{
    // If just one of the two allocations succeeds, mIsValid stays false and the destructor frees
    // the one that was made.
    OaRtn rtn = oaRtnSuccess;
    if (oaIfNullCbArgs(kSrc, pBk, pCbInfo)) {
        rtn = oaRtnInvalidParm;
    } else {
        mCbInfo = *pCbInfo;
        mEntityList = new (std::nothrow) OaIfTcpEntityList;
        mRegView = new (std::nothrow) OaMsgFmt;
        if (mEntityList == nullptr || mRegView == nullptr)
            rtn = oaRtnAllocErr;
        else
            mIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = rtn;
}

OaIfTcp::~OaIfTcp()
{
    // Entities close their connections while the stream entity exists.
    delete mEntityList;
    mEntityList = nullptr;
    mTerm();
    delete mRegView;
}

OaRtn OaIfTcp::mInit(OaIfBlkInfo* pBlkInfo, OaIfConnList* pConnList, OaIfTcpInfo* pTcpInfo)
{
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", "mInit");
    if (oaNullArg(kSrc, {{pTcpInfo, "pTcpInfo"}, {pBlkInfo, "pBlkInfo"}}))
        return oaRtnInvalidParm;
    OaRtn rtn = oaUtilBlkInfo2BlkPhy(pBlkInfo, &mMyBlkPhy, 255, 0);
    if (rtn != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "get my blkphy fail(%s)", oaUtilOaRtn2Str(rtn));
        return oaRtnFail;
    }
    // The stream entity comes first because both the server and the outgoing connections are
    // created on it. An early return leaves what was already built for the destructor to release.
    if ((rtn = mInitTcpEntity()) != oaRtnSuccess)
        return rtn;
    if (pTcpInfo->mIsListen && (rtn = mInitTcpServer(&pTcpInfo->mLocalHost)) != oaRtnSuccess)
        return rtn;
    if (pConnList != nullptr) {
        for (xui32 i = 0; i < pConnList->mConnNum && pConnList->mConnInfo != nullptr; i++) {
            xHostID hostId = pConnList->mHostId != nullptr ? pConnList->mHostId[i] : 0;
            // The result is ignored on purpose of the loop going on: one peer that can't be set up
            // doesn't stop the others or make mInit fail.
            mInitTcpConn(&pConnList->mConnInfo[i], hostId, &pTcpInfo->mLocalHost);
        }
    }
    ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", "mInit");
    return oaRtnSuccess;
}

OaRtn OaIfTcp::mInitTcpEntity()
{
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    // The transport passes itself as user pointer, which is how the static read and event
    // callbacks get back to it. The TPKT entity type delivers whole packets with a 4-byte header.
    BkRtn rtn = bkCTCPInit(mBk, bkCTCPEntityTPKT, sTcpReadFn, sTcpEventFn, this, &opt, &mTcpEntity);
    if (rtn != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init bkCTCPInit fail(%s)", oaUtilBkRtn2Str(rtn));
        mTcpEntity = nullptr;
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

OaRtn OaIfTcp::mInitTcpServer(OaIfHostInfo* pLocalHost)
{
    // An empty name would listen on every address.
    if (pLocalHost->mName[0] == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init bkCTCPInitializeServer fail(no local host)");
        return oaRtnFail;
    }
    BkCTCPInitServerOpt opt;
    bkCTCPInitServerOptSetDefault(&opt);
    opt.mIsRetry = uTrue;
    BkRtn rtn = bkCTCPInitializeServer(mTcpEntity, bkIPvModeAll, pLocalHost->mName, pLocalHost->mPort, this, &opt,
                                       &mTcpServer);
    if (rtn != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init bkCTCPInitializeServer fail(%s)", oaUtilBkRtn2Str(rtn));
        mTcpServer = nullptr;
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

OaRtn OaIfTcp::mInitTcpConn(OaIfConnInfo* pConnInfo, xHostID hostId, OaIfHostInfo* pLocalHost)
{
    OaRtn          rtn = oaRtnSuccess;
    // If the allocation fails the constructor never runs and rtn still says success, so the log
    // line below picks the allocation error itself.
    OaIfTcpEntity* ent = new (std::nothrow) OaIfTcpEntity(mBk, sTcpEntityTermFn, this, &mMsg, &rtn);
    if (ent == nullptr || !ent->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create tcp_entity fail(%s)",
             oaUtilOaRtn2Str(ent == nullptr ? oaRtnAllocErr : rtn));
        delete ent;
        return oaRtnAllocErr;
    }
    rtn = ent->mInit(mTcpEntity, &pConnInfo->mHostInfo, &pConnInfo->mBlkInfo, hostId, pConnInfo->mSysId, pLocalHost);
    if (rtn != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init tcp_entity fail(%s)", oaUtilOaRtn2Str(rtn));
        delete ent;
        return oaRtnFail;
    }
    if (!mEntityList->push(&ent)) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create tcp_entity fail(%s)", oaUtilOaRtn2Str(oaRtnAllocErr));
        // The dial may already be running or a retry timer armed; the entity's destructor ends
        // both.
        delete ent;
        return oaRtnAllocErr;
    }
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mInitTcpConn> New Conn List(%s)", oaUtilConnId2Str(&ent->mConnId));
    // Init is raised at setup, before any connection exists. Connected follows from sOnConnected
    // once the dial completes.
    sRaise(ent, oaIfEventInit);
    return oaRtnSuccess;
}

void OaIfTcp::sRaise(OaIfTcpEntity* pEntity, OaIfEvent event)
{
    if (ULOG_ON(LOG_DEB2, MOD_LIBOAMA)) {
        xc8 addr[sizeof(oaUtilTmpStr)];
        // The address text is copied out so that formatting the event name in the same log call
        // can't disturb it.
        snprintf(addr, sizeof(addr), "%s", oaUtilConnId2Str(&pEntity->mConnId));
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "connId(%s) event(%s) callback", addr, oaUtilOaIfEvent2Str(event));
    }
    mCbInfo.mEventCb(oaIfTypeTcp, &pEntity->mConnId, event, mCbInfo.mUserPtr);
}

OaIfTcpEntity* OaIfTcp::sFindByKey(BkCTCPMagicKey key)
{
    // Used after a send or callback, when an entity pointer may already be dangling: it compares
    // stored keys and never touches the old pointer. An entity that has redialed in the meantime
    // holds a new key and isn't found, and one without a connection is skipped.
    for (OaIfTcpEntityCons* c = mEntityList->head; c != nullptr; c = c->cdr)
        if (c->car->mTcpConn != nullptr && c->car->mConnKey == key)
            return c->car;
    return nullptr;
}

OaRtn OaIfTcp::mSend(OaConnId* pConnId, xuc8* pBuff, xui32 buffLen)
{
    if (oaNullArg(kSrc, {{pConnId, "pConnId"}, {pBuff, "pBuff"}}))
        return oaRtnInvalidParm;
    OaIfTcpEntity* ent = mFindEntity(pConnId);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not exist connid");
        return oaRtnNotExist;
    }
    OaRtn rtn = ent->mSend(pBuff, buffLen);
    if (rtn != oaRtnSuccess)
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "send fail(%s)", oaUtilOaRtn2Str(rtn));
    return rtn;
}

OaRtn OaIfTcp::mGetTxBuffer(OaIfTxBuffer* pRet)
{
    if (oaNullArg(kSrc, {{pRet, "pRet"}}))
        return oaRtnInvalidParm;
    pRet->mBuffLen = OA_IF_TX_BUFF_LEN;
    // Every caller gets the same memory, the body of the one mMsg. Fill it and send it before
    // anything else sends on this transport, because another send or a register bundle overwrites
    // it.
    pRet->mBuff = reinterpret_cast<xuc8*>(mMsg.mBody);
    return oaRtnSuccess;
}

OaIfTcpEntity* OaIfTcp::mFindEntity(OaConnId* pConnId)
{
    if (pConnId == nullptr || mEntityList == nullptr)
        return nullptr;
    // The first match from the head wins if two entities carry the same address.
    for (OaIfTcpEntityCons* c = mEntityList->head; c != nullptr; c = c->cdr)
        if (c->car->mConnId.mValue == pConnId->mValue)
            return c->car;
    return nullptr;
}

OaIfTcpEntity* OaIfTcp::mFindEntity(BkCTCPConn* pTcpConn)
{
    if (pTcpConn == nullptr || mEntityList == nullptr)
        return nullptr;
    for (OaIfTcpEntityCons* c = mEntityList->head; c != nullptr; c = c->cdr)
        if (c->car->mHolds(pTcpConn)) {
            ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "found entity:%p", (void*)c->car);
            return c->car;
        }
    return nullptr;
}

OaRtn OaIfTcp::mGetMsgId2ConnId(OaMsgId* pMsgId, OaConnId* pConnId)
{
    *pConnId = pMsgId->mBlk;
    return oaRtnSuccess;
}

OaRtn OaIfTcp::mDisconnAllGClientConn()
{
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> Server Disconnect Start");
    // The server goes first, so no new client is accepted while the existing ones are being
    // dropped. Its description is taken before the release, since the log needs it afterwards.
    if (mTcpServer != nullptr) {
        xc8 desc[256];
        bkCTCPConnPrintInfo(mTcpServer, desc, sizeof(desc));
        BkRtn rtn = bkCTCPRequestDisConn(mTcpEntity, mTcpServer);
        mTcpServer = nullptr;
        if (rtn == bkRtn_SUCCESS)
            ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) OK", desc);
        else
            ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) NOK(%d)", desc, (int)rtn);
    }
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> GClient Disconnect Start");
    // Releasing raises no event, so the walk is safe. The entity keeps no
    // pointer to a released connection: its slot may be reused.
    for (OaIfTcpEntityCons* c = mEntityList->head; c != nullptr; c = c->cdr) {
        OaIfTcpEntity* ent = c->car;
        // Dialed peers are left connected; only accepted ones are dropped. Their entities stay in
        // the list without a connection, so mSend to them fails as not connected.
        if (ent->mTcpConn == nullptr || ent->mConnGetMode != oaIfTcpConnGetExternal)
            continue;
        xc8 desc[256];
        bkCTCPConnPrintInfo(ent->mTcpConn, desc, sizeof(desc));
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s)", desc);
        // An unregistered client still has its deadline running, which would later fire on an
        // entity that holds no connection.
        ent->mSetTimer(uFalse);
        BkRtn rtn = bkCTCPRequestDisConn(mTcpEntity, ent->mTcpConn);
        ent->mTcpConn = nullptr;
        ent->mConnKey = 0;
        if (rtn == bkRtn_SUCCESS)
            ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) OK", desc);
        else
            ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) NOK(%d)", desc, (int)rtn);
    }
    return oaRtnSuccess;
}

OaRtn OaIfTcp::mSendRegMsg(OaIfTcpEntity* pTcpEntity)
{
    xuc8* b = reinterpret_cast<xuc8*>(mMsg.mBody);
    // Ten 32-bit words make 40 bytes, which the assertion ties to OA_IF_REG_BUNDLE_LEN, the least
    // sOnRegister accepts. They carry the register type, the peer's address and this side's own
    // address. Built directly in the shared body, they go out without a copy.
    const xui32 words[10] = {1,
                             OA_MSG_HEADER_SIZE,
                             0,
                             0,
                             (xui32)oaMsgTypeIfRegister,
                             pTcpEntity->mConnId.mValue,
                             (xui32)oaModIdIf,
                             mMyBlkPhy.mValue,
                             (xui32)oaModIdIf,
                             0};
    static_assert(sizeof(words) == OA_IF_REG_BUNDLE_LEN);
    memcpy(b, words, sizeof(words));
    OaRtn rtn = pTcpEntity->mSend(b, OA_IF_REG_BUNDLE_LEN);
    if (rtn != oaRtnSuccess)
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "send register fail(%s)", oaUtilOaRtn2Str(rtn));
    return rtn;
}

OaRtn OaIfTcp::mTerm()
{
    // Both pointers are cleared after release, so a repeated call does nothing. The server is
    // released first because the call needs the stream entity.
    if (mTcpServer != nullptr)
        bkCTCPRequestDisConn(mTcpEntity, mTcpServer);
    mTcpServer = nullptr;
    if (mTcpEntity != nullptr)
        bkCTCPDestroy(mTcpEntity);
    mTcpEntity = nullptr;
    return oaRtnSuccess;
}

void OaIfTcp::sTcpEntityTermFn(OaIfTcpEntity* pEntity, void* pUserPtr)
{
    OaIfTcp* self = static_cast<OaIfTcp*>(pUserPtr);
    // deletePtr removes and deletes a listed entity; one that isn't in the list is deleted
    // directly. The pointer is dead for the caller in both cases.
    if (!self->mEntityList->deletePtr(&pEntity))
        delete pEntity;
}

// --- Stream callbacks ------------------------------------------------------------

void OaIfTcp::sTcpEventFn(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state)
{
    void* up = nullptr;
    if (bkCTCPGetUserPtr(entity, &up) != bkRtn_SUCCESS || up == nullptr)
        return;
    OaIfTcp*       self = static_cast<OaIfTcp*>(up);
    BkCTCPConnInfo info{};
    bkCTCPConnGetInfo(conn, &info);
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "state:%s, choice:%d", oaUtilTCPState2Str(state), (int)info.mChoice);
    switch (state) {
    case bkCTCPStateCONNECTED:
        self->sOnConnected(conn, info.mChoice);
        break;
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
    case bkCTCPStateBADDATA:
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "state check [%d]", (int)state);
        self->sOnLost(conn, state);
        break;
    case bkCTCPStateCANCEL:
        // A cancelled dial is retried without a Disconnected event. If the entity has already
        // dropped this connection, mFindEntity returns null and nothing is redialed.
        if (info.mChoice != bkCTCPChoiceGClient) {
            OaIfTcpEntity* ent = self->mFindEntity(conn);
            if (ent != nullptr && ent->mConnGetMode == oaIfTcpConnGetInternal && ent->mReconnect() != oaRtnSuccess)
                ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "reconnect fail");
        }
        break;
    default:
        break;
    }
}

void OaIfTcp::sOnConnected(BkCTCPConn* conn, BkCTCPChoice choice)
{
    if (choice == bkCTCPChoiceGClient) {
        OaRtn          rtn = oaRtnSuccess;
        OaIfTcpEntity* ent = new (std::nothrow) OaIfTcpEntity(mBk, sTcpEntityTermFn, this, &mMsg, &rtn);
        if (ent == nullptr || !ent->mIsValid || !mEntityList->push(&ent)) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create tcp_entity fail(%s)",
                 oaUtilOaRtn2Str(ent == nullptr || rtn == oaRtnSuccess ? oaRtnAllocErr : rtn));
            // The entity hasn't taken the connection yet, so deleting it doesn't close anything
            // and the connection needs its own release.
            delete ent;
            bkCTCPRequestDisConn(mTcpEntity, conn);
            return;
        }
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "create entity:%p", (void*)ent);
        // Starts the registration deadline. No event is raised for this peer until its register
        // bundle arrives.
        ent->mInit(mTcpEntity, conn);
        return;
    }
    OaIfTcpEntity* ent = mFindEntity(conn);
    if (ent == nullptr)
        return;
    // Saved before the send, because an ABORT raised inside it runs sOnLost, which clears the key
    // and redials. The search by the old key then finds nothing, and Connected isn't raised for a
    // connection that is already gone.
    BkCTCPMagicKey key = ent->mConnKey;
    ent->mSetConnected();
    mSendRegMsg(ent);
    // The register send may have lost the connection (ABORT raised inside).
    if ((ent = sFindByKey(key)) != nullptr)
        sRaise(ent, oaIfEventConnected);
}

void OaIfTcp::sOnLost(BkCTCPConn* conn, BkCTCPState state)
{
    (void)state;
    OaIfTcpEntity* ent = mFindEntity(conn);
    if (ent == nullptr)
        return;
    // The stream layer releases conn when this event returns.
    ent->mSetTimer(uFalse);
    // Cleared before the event is raised, so a send from the manager's Disconnected callback is
    // refused as not connected.
    ent->mTcpConn = nullptr;
    ent->mConnKey = 0;
    sRaise(ent, oaIfEventDisconnected);
    if (ent->mConnGetMode == oaIfTcpConnGetExternal) {
        sTcpEntityTermFn(ent, this);
        return;
    }
    if (ent->mReconnect() != oaRtnSuccess)
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "reconnect fail");
}

void OaIfTcp::sTcpReadFn(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* readBuff, xui32 readPktLen)
{
    void* up = nullptr;
    // A packet shorter than its 4-byte header is dropped, which also keeps the subtraction below
    // from wrapping. A 44-byte packet leaves a 40-byte bundle.
    if (bkCTCPGetUserPtr(entity, &up) != bkRtn_SUCCESS || up == nullptr || readPktLen < 4)
        return;
    OaIfTcp* self = static_cast<OaIfTcp*>(up);
    xuc8*    bundle = reinterpret_cast<xuc8*>(readBuff) + 4;
    xui32    len = readPktLen - 4;
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "recvLen:%u, body:%u", readPktLen, len);
    OaIfTcpEntity* ent = self->mFindEntity(conn);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not exist tcp_conn(%p)", (void*)conn);
        return;
    }
    // Until an accepted peer has registered, its packets go to sOnRegister and never reach the
    // manager. Afterwards they are passed on without looking at their type.
    if (ent->mIsInit) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "connId(%s) recv(%u) callback", oaUtilConnId2Str(&ent->mConnId), len);
        self->mCbInfo.mRecvCb(oaIfTypeTcp, &ent->mConnId, OA_IF_DEFAULT_MSG_ID, bundle, len, self->mCbInfo.mUserPtr);
        return;
    }
    self->sOnRegister(ent, bundle, len);
}

void OaIfTcp::sOnRegister(OaIfTcpEntity* pEntity, xuc8* pBundle, xui32 len)
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "check connid");
    // The type and the source address sit at fixed offsets of a whole
    // register bundle; nothing shorter is read.
    if (len < OA_IF_REG_BUNDLE_LEN) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "short register bundle(%u<%u)", len, OA_IF_REG_BUNDLE_LEN);
        return;
    }
    if (ULOG_ON(LOG_DEB2, MOD_LIBOAMA)) {
        // Zeroed first so that a short message isn't printed with leftovers of an earlier one. The
        // copy is capped at the size of the view, however long the bundle is.
        memset(mRegView, 0, sizeof(*mRegView));
        OaMsgPackHeader pack;
        oaMsgGetPackHeader(pBundle, &pack);
        xui32 rest = len - OA_MSG_PACK_HEADER_SIZE;
        memcpy(mRegView, pBundle + OA_MSG_PACK_HEADER_SIZE, rest < sizeof(*mRegView) ? rest : sizeof(*mRegView));
        oaUtilPrintMsgPack(&pack);
        oaUtilPrintMsgFmt(mRegView, uFalse);
    }
    xui32 type = oaMsgGetU32(pBundle, OA_MSG_PACK_HEADER_SIZE);
    if (type != (xui32)oaMsgTypeIfRegister) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid msgType(%s)", oaUtilMsgType2Str((OaMsgType)type));
        // The connection stays open and the deadline keeps running, so the peer can still register
        // in the time that remains.
        return;
    }
    OaMsgId  src{};
    OaConnId connId{};
    src.mBlk.mValue = oaMsgGetU32(pBundle, OA_MSG_PACK_HEADER_SIZE + offsetof(OaMsgHeader, mSrcId));
    mGetMsgId2ConnId(&src, &connId);
    // Stores the address before the events below, which hand it to the manager, and opens the
    // entity for sending from within those callbacks.
    pEntity->mSetConnected(&connId);
    BkCTCPMagicKey key = pEntity->mConnKey;
    sRaise(pEntity, oaIfEventInit);
    // The manager's callback may send, and a failed send may end the entity.
    if ((pEntity = sFindByKey(key)) != nullptr)
        sRaise(pEntity, oaIfEventConnected);
}
