/*
 * Presents the IPC and TCP transports to the agent as one interface and keeps a table of known
 * peers with a status per transport. Transport events enter through static callbacks, update the
 * table and are merged, so that the agent is not told of every change on each path. Sending looks
 * the peer up first, adds it if IPC can reach it, then tries the transports in the order the
 * interface type gives. The free functions at the end check their arguments and forward to the
 * object, which must come from a successful oaIfInit.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaIf.h"
#include "CFS/OAMA/ACom/OaUtil.h"

namespace {

constexpr const char* kSrc = "OaIfMgr";
constexpr xui32       kTableSlots = 20;
constexpr xui32       kTableGrow = 2;

// The address text and a second text in one line: oaUtilTmpStr serves both.
struct AddrText {
    xc8 mText[sizeof(oaUtilTmpStr)];
    // Takes a copy of the shared text, so that a second converter in the same log call cannot
    // overwrite the address before it is printed.
    explicit AddrText(const OaConnId* p) { snprintf(mText, sizeof(mText), "%s", oaUtilConnId2Str(p)); }
};

} // namespace

// Creates both transports and the peer table whatever the type is; the type decides later which
// ones are started. On failure mIsValid stays false and the parts made so far remain for the
// destructor, which works because the pointers start as null.
OaIf::OaIf(BkWorld* pBk, OaIfType ifType, OaIfCbInfo* pCbInfo, Boolean isIpcComm, OaRtn* pRetCode)
    : mIsValid(uFalse), mBk(nullptr), mIpc(nullptr), mTcp(nullptr), mIfType(ifType), mEntityList(nullptr), mCbInfo()
{
    auto done = [pRetCode](OaRtn r) {
        if (pRetCode != nullptr)
            *pRetCode = r;
    };
    if (oaIfNullCbArgs(kSrc, pBk, pCbInfo)) {
        done(oaRtnInvalidParm);
        return;
    }
    mBk = pBk;
    mCbInfo = *pCbInfo;
    OaIfMgrCbInfo mgr{sEntityEventCb, sEntityRecvCb, this};
    OaRtn         rtn = oaRtnSuccess;
    mIpc = new (std::nothrow) OaIfIpc(pBk, &mgr, isIpcComm, &rtn);
    if (mIpc == nullptr || !mIpc->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create mIpc fail(%s)", oaUtilOaRtn2Str(mIpc ? rtn : oaRtnAllocErr));
        done(oaRtnAllocErr);
        return;
    }
    mTcp = new (std::nothrow) OaIfTcp(pBk, &mgr, &rtn);
    if (mTcp == nullptr || !mTcp->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create mTcp fail(%s)", oaUtilOaRtn2Str(mTcp ? rtn : oaRtnAllocErr));
        done(oaRtnAllocErr);
        return;
    }
    mEntityList = new (std::nothrow) OaIfEntityList(kTableSlots, kTableGrow);
    if (mEntityList == nullptr || !mEntityList->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create mEntityList fail(%s)", oaUtilOaRtn2Str(oaRtnAllocErr));
        done(oaRtnAllocErr);
        return;
    }
    // Prepares the 100 ms timer resolution that the IPC transport asks for when its mInit sets the
    // first poll.
    bkTTmInit(pBk, TTM_100Msec);
    mIsValid = uTrue;
    done(oaRtnSuccess);
}

// Needs no earlier mTerm: deleting the IPC transport ends it if it is still active.
OaIf::~OaIf()
{
    delete mEntityList;
    delete mTcp;
    delete mIpc;
}

OaRtn OaIf::mInit(OaIfBlkInfo* pBlkInfo, OaIfConnList* pConnList, OaIfTcpInfo* pTcpInfo)
{
    if (oaNullArg(kSrc, {{pBlkInfo, "pBlkInfo"}, {pTcpInfo, "pTcpInfo"}}))
        return oaRtnInvalidParm;
    OaRtn rtn;
    // rtn is assigned inside the condition, and the short circuit skips the IPC start for the TCP
    // type. The other three types start IPC first, and a failure there keeps TCP from being
    // started.
    if (mIfType != oaIfTypeTcp && (rtn = mIpc->mInit(pBlkInfo, pConnList)) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init mIpc fail(%s)", oaUtilOaRtn2Str(rtn));
        return oaRtnFail;
    }
    if (mIfType == oaIfTypeIpc)
        return oaRtnSuccess;
    if ((rtn = mTcp->mInit(pBlkInfo, pConnList, pTcpInfo)) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init mTcp fail(%s)", oaUtilOaRtn2Str(rtn));
        return oaRtnFail;
    }
    return oaRtnSuccess;
}

OaRtn OaIf::mTerm()
{
    if (mIpc != nullptr && mIpc->mIsValid)
        mIpc->mTerm();
    if (mTcp != nullptr && mTcp->mIsValid)
        mTcp->mTerm();
    return oaRtnSuccess;
}

// Linear search over the slots up to the scan bound; freed or unused ones are skipped by mIsUsed.
// The whole address is compared as one value, so a change to any part of it, such as the host id,
// makes the entry answer to a different address.
OaIfEntity* OaIf::mFindEntity(OaConnId* pConnId)
{
    if (pConnId == nullptr)
        return nullptr;
    xui32 bound = mEntityList->mScanBound();
    for (xui32 i = 0; i < bound; i++) {
        OaIfEntityListEle* e = mEntityList->mArray[i];
        if (e->mIsUsed && e->mObj.mConnId.mValue == pConnId->mValue)
            return &e->mObj;
    }
    return nullptr;
}

OaRtn OaIf::mAddEntity(OaIfType ifType, OaConnId* pConnId)
{
    OaIfEntity base{};
    base.mConnId = *pConnId;
    // Both paths start as disconnected, so the change to init below is a real change that makes
    // them differ, and mSetStatus raises the Init event.
    base.mStatus = OaIfEntityStatus{oaIfStatusDisconnected, oaIfStatusDisconnected};
    OaIfEntity* ent = mEntityList->mSet(&base);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "add entity fail");
        return oaRtnFail;
    }
    mSetStatus(ent, ifType, oaIfStatusInit);
    return oaRtnSuccess;
}

// Stores the status of one path and decides whether the agent hears of it. Init and Connected are
// passed on when the two paths now differ, Disconnected when they are now equal. If IPC is
// connected and TCP connects too, no event follows; if IPC then drops, none follows either; when
// TCP drops as well, Disconnected is raised. An unchanged status returns a failure code without an
// event.
OaRtn OaIf::mSetStatus(OaIfEntity* pEntity, OaIfType ifType, OaIfStatus ifStatus)
{
    OaIfStatus& sel = ifType == oaIfTypeIpc ? pEntity->mStatus.mIpc : pEntity->mStatus.mTcp;
    if (sel == ifStatus) {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "same status(%s)", oaUtilOaIfStatus2Str(ifStatus));
        return oaRtnFail;
    }
    sel = ifStatus;
    // Must be computed after the new status is stored, since the rules below compare the two paths
    // as they stand after the change.
    Boolean   differ = pEntity->mStatus.mIpc != pEntity->mStatus.mTcp ? uTrue : uFalse;
    OaIfEvent event = oaIfEventMax;
    if (ifStatus == oaIfStatusInit && differ)
        event = oaIfEventInit;
    else if (ifStatus == oaIfStatusConnected && differ)
        event = oaIfEventConnected;
    else if (ifStatus == oaIfStatusDisconnected && !differ)
        event = oaIfEventDisconnected;
    // oaIfEventMax serves as the mark for no event; the status was still changed, so this counts
    // as success.
    if (event == oaIfEventMax)
        return oaRtnSuccess;
    if (ULOG_ON(LOG_DEB2, MOD_LIBOAMA)) {
        AddrText a(&pEntity->mConnId);
        xc8      type[32];
        snprintf(type, sizeof(type), "%s", oaUtilOaIfType2Str(ifType));
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "event callback(connId(%s), ifType(%s), event(%s))", a.mText, type,
             oaUtilOaIfEvent2Str(event));
    }
    mCbInfo.mEventCb(&pEntity->mConnId, event, mCbInfo.mUserPtr);
    return oaRtnSuccess;
}

// Registers a peer found through IPC, taking it through Init and then Connected as the poll would,
// so the agent sees the same order of events.
OaRtn OaIf::sAddConnected(OaConnId* pConnId)
{
    if (mAddEntity(oaIfTypeIpc, pConnId) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "add entity fail(connid:%s)", oaUtilConnId2Str(pConnId));
        return oaRtnFail;
    }
    // The Init callback may have grown the table, but slots never move.
    OaIfEntity* ent = mFindEntity(pConnId);
    // The entry is looked up again because mAddEntity returns just a code, and the agent's
    // callback ran in between and may have changed the address.
    if (ent != nullptr)
        mSetStatus(ent, oaIfTypeIpc, oaIfStatusConnected);
    return oaRtnSuccess;
}

// Receives events from either transport, with the OaIf object as user pointer. An unknown peer is
// accepted with Init alone; any other event for it returns oaRtnNotExist and leaves the table as
// it was.
OaRtn OaIf::sEntityEventCb(OaIfType ifType, OaConnId* pSrcId, OaIfEvent event, void* pUserPtr)
{
    OaIf* self = static_cast<OaIf*>(pUserPtr);
    if (self == nullptr || pSrcId == nullptr)
        return oaRtnInvalidParm;
    if (ULOG_ON(LOG_DEB2, MOD_LIBOAMA)) {
        AddrText a(pSrcId);
        xc8      type[32];
        snprintf(type, sizeof(type), "%s", oaUtilOaIfType2Str(ifType));
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "connId(%s), ifType(%s), event(%s)", a.mText, type,
             oaUtilOaIfEvent2Str(event));
    }
    OaIfEntity* ent = self->mFindEntity(pSrcId);
    if (ent == nullptr) {
        if (event == oaIfEventInit)
            return self->mAddEntity(ifType, pSrcId) == oaRtnSuccess ? oaRtnSuccess : oaRtnFail;
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "not exist entity");
        return oaRtnNotExist;
    }
    switch (event) {
    case oaIfEventInit: self->mSetStatus(ent, ifType, oaIfStatusInit); break;
    case oaIfEventConnected: self->mSetStatus(ent, ifType, oaIfStatusConnected); break;
    case oaIfEventDisconnected: self->mSetStatus(ent, ifType, oaIfStatusDisconnected); break;
    default: break;
    }
    return oaRtnSuccess;
}

OaRtn OaIf::sEntityRecvCb(OaIfType ifType, OaConnId* pSrcId, xui32 msgId, xuc8* pBuff, xui32 buffLen,
                          void* pUserPtr)
{
    OaIf* self = static_cast<OaIf*>(pUserPtr);
    if (self == nullptr || pSrcId == nullptr)
        return oaRtnInvalidParm;
    OaIfEntity* ent = self->mFindEntity(pSrcId);
    if (ent == nullptr) {
        // A message over IPC can arrive before the poll has reported its sender, so the peer is
        // added on the spot. The agent then gets Init and Connected before the message. Over TCP
        // an unknown sender is refused.
        if (ifType != oaIfTypeIpc) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not exist (connid:%s)", oaUtilConnId2Str(pSrcId));
            return oaRtnNotExist;
        }
        if (self->sAddConnected(pSrcId) != oaRtnSuccess)
            return oaRtnFail;
        ent = self->mFindEntity(pSrcId);
    }
    if (ent != nullptr && ULOG_ON(LOG_DEB0, MOD_LIBOAMA)) {
        AddrText a(pSrcId);
        ULOG(LOG_DEB0, MOD_LIBOAMA, kSrc, "conn status (connid:%s, status:%s)", a.mText,
             oaUtilOaIfStatus2Str(ifType == oaIfTypeIpc ? ent->mStatus.mIpc : ent->mStatus.mTcp));
    }
    // The agent's callback gets the transport's own buffer, so no copy is made on this level.
    self->mCbInfo.mRecvCb(pSrcId, msgId, pBuff, buffLen, self->mCbInfo.mUserPtr);
    return oaRtnSuccess;
}

OaRtn OaIf::mSendByIpc(OaConnId* pDstId, xui32 msgId, xuc8* pBuff, xui32 buffLen)
{
    if (mIpc == nullptr || !mIpc->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid ipc_handle");
        return oaRtnFail;
    }
    return mIpc->mSend(pDstId, msgId, pBuff, buffLen);
}

OaRtn OaIf::mSendByTcp(OaConnId* pDstId, xuc8* pBuff, xui32 buffLen)
{
    if (mTcp == nullptr || !mTcp->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid tcp_handle");
        return oaRtnFail;
    }
    return mTcp->mSend(pDstId, pBuff, buffLen);
}

// Makes sure the peer is in the table and then picks the transport. An unknown peer gets a chance
// through IPC unless the type is TCP alone, even when TCP is the preferred path.
OaRtn OaIf::mSend(OaConnId* pDstId, xui32 msgId, xuc8* pBuff, xui32 buffLen)
{
    if (oaNullArg(kSrc, {{pDstId, "pDstId"}}))
        return oaRtnInvalidParm;
    if (mFindEntity(pDstId) == nullptr) {
        if (mIfType == oaIfTypeTcp) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not exist (connid:%s)", oaUtilConnId2Str(pDstId));
            return oaRtnNotExist;
        }
        if (!mIpc->mIsDestOk(pDstId)) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not connected(connid:%s)", oaUtilConnId2Str(pDstId));
            return oaRtnFail;
        }
        if (sAddConnected(pDstId) != oaRtnSuccess)
            return oaRtnFail;
    }
    OaRtn rtn;
    switch (mIfType) {
    case oaIfTypeIpc: return mSendByIpc(pDstId, msgId, pBuff, buffLen);
    case oaIfTypeIpc_Tcp:
        rtn = mSendByIpc(pDstId, msgId, pBuff, buffLen);
        // Any failure on the first path leads to the second, not just a lost connection, and the
        // caller then sees the code of the second attempt. The message id is not carried over TCP.
        return rtn == oaRtnSuccess ? rtn : mSendByTcp(pDstId, pBuff, buffLen);
    case oaIfTypeTcp: return mSendByTcp(pDstId, pBuff, buffLen);
    case oaIfTypeTcp_Ipc:
        rtn = mSendByTcp(pDstId, pBuff, buffLen);
        return rtn == oaRtnSuccess ? rtn : mSendByIpc(pDstId, msgId, pBuff, buffLen);
    default: return oaRtnFail;
    }
}

// Lends the buffer of the transport that mSend tries first. With IPC first, data built there is
// sent without a copy; if the send falls back to the other path, the same pointer is passed on.
OaRtn OaIf::mGetTxBuffer(OaIfTxBuffer* pRet)
{
    switch (mIfType) {
    case oaIfTypeIpc:
    case oaIfTypeIpc_Tcp: return mIpc->mGetTxBuffer(pRet);
    case oaIfTypeTcp:
    case oaIfTypeTcp_Ipc: return mTcp->mGetTxBuffer(pRet);
    default: return oaRtnSuccess;
    }
}

// --- Operations for the agent ------------------------------------------------------

OaRtn oaIfInit(OaIfInitOpt* pOpt, OaIf** ppNewEntity)
{
    if (oaNullArg(kSrc, {{pOpt, "pOpt"}}))
        return oaRtnInvalidParm;
    OaRtn rtn = oaRtnSuccess;
    OaIf* oaIf = new (std::nothrow) OaIf(pOpt->mBk, pOpt->mIfType, &pOpt->mCbInfo, pOpt->mIpcInfo.mIsInit, &rtn);
    if (oaIf == nullptr || !oaIf->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create OaIf fail(%s)", oaUtilOaRtn2Str(oaIf ? rtn : oaRtnAllocErr));
        // Covers both cases: deleting null does nothing, and a half-built object frees the parts
        // it has.
        delete oaIf;
        return oaRtnAllocErr;
    }
    rtn = oaIf->mInit(&pOpt->mBlkInfo, &pOpt->mConnList, &pOpt->mTcpInfo);
    if (rtn != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "init OaIf fail(%s)", oaUtilOaRtn2Str(rtn));
        delete oaIf;
        return rtn;
    }
    // Without an output pointer no one could reach the object to free it, so it is deleted again
    // and the call merely shows that setup works.
    if (ppNewEntity != nullptr)
        *ppNewEntity = oaIf;
    else
        delete oaIf;
    return oaRtnSuccess;
}

// Ends the interface for good: the destructor frees the table and both transports, so the handle
// and any buffer borrowed through oaIfGetTxBuffer must not be used afterwards.
OaRtn oaIfTerm(OaIf* pEnt)
{
    if (oaNullArg(kSrc, {{pEnt, "pEnt"}}))
        return oaRtnInvalidParm;
    delete pEnt;
    return oaRtnSuccess;
}

OaRtn oaIfSend(OaIf* pEnt, OaConnId* pDstId, xuc8* pBuff, xui32 buffLen, xui32 msgId)
{
    if (oaNullArg(kSrc, {{pEnt, "pEnt"}}))
        return oaRtnInvalidParm;
    return pEnt->mSend(pDstId, msgId, pBuff, buffLen);
}

OaRtn oaIfGetTxBuffer(OaIf* pEnt, OaIfTxBuffer* pRet)
{
    if (oaNullArg(kSrc, {{pEnt, "pEnt"}, {pRet, "pRet"}}))
        return oaRtnInvalidParm;
    return pEnt->mGetTxBuffer(pRet);
}

OaRtn oaIfSetIpcEntity(OaIf* pEnt, IpcEntity* pEntity)
{
    if (oaNullArg(kSrc, {{pEnt, "pEnt"}, {pEntity, "pEntity"}}))
        return oaRtnInvalidParm;
    // Just the pure IPC type takes an entity from outside. For the other types the call reports
    // success and leaves the entity unused.
    if (pEnt->mIfType != oaIfTypeIpc)
        return oaRtnSuccess;
    return pEnt->mIpc->mSetIpcEntity(pEntity);
}

OaRtn oaIfGetIpcEntity(OaIf* pEnt, IpcEntity** ppEntity)
{
    if (oaNullArg(kSrc, {{pEnt, "pEnt"}, {ppEntity, "ppEntity"}}))
        return oaRtnInvalidParm;
    // Types that combine both transports pass this test, because their IPC side is started too.
    if (pEnt->mIfType == oaIfTypeTcp) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invaid state(only ipc mode)");
        return oaRtnInvalidState;
    }
    return pEnt->mIpc->mGetIpcEntity(ppEntity);
}

OaRtn oaIfAddIpcMsgId(OaIf* pEnt, xc8* pMsgName, xui32 msgId)
{
    if (oaNullArg(kSrc, {{pEnt, "pEnt"}, {pMsgName, "pMsgName"}}))
        return oaRtnInvalidParm;
    if (pEnt->mIfType == oaIfTypeTcp) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invaid state(only ipc mode)");
        return oaRtnInvalidState;
    }
    return pEnt->mIpc->mAddMsgId(pMsgName, msgId);
}

OaRtn oaIfChgHostId(OaIf* oaIf, OaConnId* pSrcId, xui32 hostId)
{
    static const char* kFn = "oaIfChgHostId";
    if (oaNullArg(kSrc, {{pSrcId, "pSrcId"}, {oaIf, "oaIf"}, {oaIf->mTcp, "oaIf->mTcp"}}))
        return oaRtnInvalidParm;
    // The old address, kept aside: pSrcId may point into the table.
    OaConnId    old = *pSrcId;
    // The manager and the TCP transport each keep their own entry for the peer. Both are searched
    // with the old address, because the first entry already carries the new host id when the
    // second is looked up.
    OaIfEntity* ent = oaIf->mFindEntity(&old);
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s> oaIf->mFindEntity(%s) fail.", kFn, oaUtilConnId2Str(&old));
        return oaRtnNotExist;
    }
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "%s> Before mConnId(%s)", kFn, oaUtilConnId2Str(&ent->mConnId));
    // Keeps the low 8 bits of the id: 259, which is 0x103, would become 3.
    ent->mConnId.mHostId = (xui8)(hostId & 0xFF);
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "%s> After mConnId(%s)", kFn, oaUtilConnId2Str(&ent->mConnId));
    OaIfTcpEntity* tcp = oaIf->mTcp->mFindEntity(&old);
    if (tcp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s> oaIf->mTcp->mFindEntity(%s) fail.", kFn, oaUtilConnId2Str(&old));
        return oaRtnNotExist;
    }
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "%s> Before mConnId(%s)", kFn, oaUtilConnId2Str(&tcp->mConnId));
    // Both entries must end up with the same address, since TCP events and sends name the peer by
    // it and the manager searches its table with that value.
    tcp->mConnId.mHostId = (xui8)(hostId & 0xFF);
    ULOG(LOG_CRIT, MOD_LIBOAMA, kSrc, "%s> After mConnId(%s)", kFn, oaUtilConnId2Str(&tcp->mConnId));
    return oaRtnSuccess;
}

OaRtn oaIfDisconnGClient(OaIf* oaIf)
{
    static const char* kFn = "oaIfDisconnGClient";
    if (oaNullArg(kSrc, {{oaIf, "oaIf"}}))
        return oaRtnInvalidParm;
    // The peer table is not touched here, and the transport's code goes back to the caller
    // unchanged.
    OaRtn rtn = oaIf->mTcp->mDisconnAllGClientConn();
    if (rtn != oaRtnSuccess)
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "%s> oaIf->mTcp->mDisconnAllGClientConn(%d) fail.", kFn, (int)rtn);
    return rtn;
}
