// Connection lifecycle: transport and loop events, the close sequence,
// release, reconnection, and the entity's block state and completeness.
#include <cstring>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcUtil.h"

// A connection record is taken here from its transport's first event through handshake, closure,
// reconnection or release. ipcConnCTCPHandleEvent sorts the events; an ending one runs
// ipcConnCloseSeq, which updates the entity's link counts, then detaches the transport through
// ipcConnMakeClosed and either arms a retry or gives the record up. Records are reused, so the
// retry and queue timers carry the generation they were armed under, and transport events are
// matched against uc.mTCP, to keep late callbacks off a record's next life. The counts in turn
// drive the entity's block state and its completeness callback.
static const char* const kSrc = "IpcConnLife.cpp";

namespace {

bool sTransportLive(BkCTCPConn* tcp)
{
    return tcp != nullptr && tcp->mEntity != nullptr &&
           (tcp->mState == bkCTCPStateINIT || tcp->mState == bkCTCPStateCONNECTED || tcp->mState == bkCTCPStateLISTEN);
}

// Stops both timers of a record; uFalse when one cannot be cancelled (it is
// then left as it is: the generation check makes it harmless).
bool sCancelTimers(IpcConn* conn)
{
    bool ok = true;
    if (conn->mRetryTmID != 0) {
        if (bkTTmCancel(conn->mRetryTmID) != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "IpcConn::~IpcConn bkTTmCancel(%d) Fail", (int)conn->mRetryTmID);
            ok = false;
        } else {
            conn->mRetryTmID = 0;
        }
    }
    // The result speaks for the retry timer alone; the stops of these two report nothing.
    conn->mStopAuthTimer();
    conn->mStopOutQTimer();
    return ok;
}

// The end of a record's life: transport, timers, references, slot.
void sRelease(IpcConn* conn, BkCTCPConn* tcp, bool returnSlot)
{
    IpcEntity* entity = conn->mEntity;
    if (ULOG_ON(LOG_DEB3, MOD_LIBIPCA))
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "<IpcConn::~IpcConn> delete (0x%p)[%s]", (void*)conn, conn->mPrintInfo());
    // Callers have already cleared uc.mTCP, so events other than LISTEN that this request raises
    // are ignored as stale by ipcConnCTCPHandleEvent.
    if (conn->mGetChoice() == IpcConnChoice_TCP && sTransportLive(tcp) && entity != nullptr)
        bkCTCPRequestDisConn(entity->mCTCPEntity, tcp);
    conn->mArrayID = -1;
    conn->mSetState(IpcConnState_INIT);
    conn->mCounted = uFalse;
    if (sCancelTimers(conn)) {
        conn->mShmLBlkInfo = nullptr;
        conn->mEntity = nullptr;
    }
    // When no slot is returned, the generation is advanced here: a timer armed under 5 then finds
    // 6 and does nothing.
    if (returnSlot && entity != nullptr)
        entity->mReleaseConnSlot(conn);
    else
        conn->mGen++;
}

// Both callers pass a local info that is gone when the timer fires, so the timer has to hold its
// own copy of the given size. An id of 0 counts as failure, since 0 in mRetryTmID means that no
// timer runs.
bool sArmRetry(IpcConn* conn, IpcTConnRetryInfo* info)
{
    xui32 id = 0;
    BkRtn r = bkTTmSet(IPC_CONN_RETRY_MS, 1, ipcConnSkPTmTRetryHandleFn, conn, &id, info, (xui16)sizeof(*info),
                       TTM_100Msec, 0);
    if (r != bkRtn_SUCCESS || id == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> skPTmSet(%d) ipcConnSkPTmTRetryHandleFn Fail",
             (int)IPC_CONN_RETRY_MS);
        return false;
    }
    conn->mRetryTmID = id;
    ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> skPTmSet(%d) ipcConnSkPTmTRetryHandleFn OK. tmID(%d)",
         (int)IPC_CONN_RETRY_MS, (int)id);
    return true;
}

// A snapshot of what the next attempt needs. Closing a kept record does not advance the
// generation, so the value stored here still matches when the timer fires, unless the record was
// released in between.
void sFillRetry(IpcConn* conn, IpcTConnRetryInfo* info)
{
    memset(info, 0, sizeof(*info));
    info->mEntity = conn->mEntity;
    memcpy(info->mLocalHostName, conn->mReqLocalHost, sizeof(info->mLocalHostName));
    memcpy(info->mRemoteHostName, conn->mReqRemoteHost, sizeof(info->mRemoteHostName));
    info->mPort = conn->mPort;
    info->mRTout = IPC_CONN_RETRY_TOUT;
    info->mRTNum = conn->mRetryMaxNum;
    info->mIpMode = conn->mReqIpMode;
    info->mGen = conn->mGen;
}

} // namespace

// ---------------------------------------------------------------------------
// Transport events

void ipcConnCTCPHandleEvent(BkCTCPEntity* entity, BkCTCPConn* tcp, BkCTCPState state)
{
    if (entity == nullptr || tcp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid NULL for ipcConnTCPHandleEvent()");
        return;
    }
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA))
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> tcp(%s) state(%s)",
             bkCTCPConnPrintInfo(tcp, nullptr, 0), bkCTCPState2Str(state, nullptr));
    void* ep = nullptr;
    void* up = nullptr;
    bkCTCPGetUserPtr(entity, &ep);
    bkCTCPConnGetUserPtr(tcp, &up);
    IpcEntity* ent = static_cast<IpcEntity*>(ep);
    IpcConn*   conn = static_cast<IpcConn*>(up);
    if (ent == nullptr || conn == nullptr)
        return;

    // Accepted links branch off before the stale test, because their record is only set up here by
    // sSetGCliConn. If that fails, no record answers for the transport, which is why it is
    // disconnected on the spot.
    if (state == bkCTCPStateCONNECTED && tcp->mChoice == bkCTCPChoiceGClient) {
        // Refused before a record or a handshake place is taken.
        if (!ipcConnPeerUidOK(ent, tcp, "ipcConnTCPHandleEvent") || !ipcConnAuthIngRoom(ent, tcp)) {
            bkCTCPRequestDisConn(entity, tcp);
            return;
        }
        if (IpcConn::sSetGCliConn(ent, tcp) == nullptr) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> IpcConn::sSetGCliConn(%s) Fail",
                 bkCTCPConnPrintInfo(tcp, nullptr, 0));
            bkCTCPRequestDisConn(entity, tcp);
        }
        return;
    }
    // The record moved on (released, reconnecting on a new transport, or
    // its slot reused): events of an old transport are not its own.
    if (state != bkCTCPStateLISTEN && conn->uc.mTCP != tcp) {
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> stale transport event(%s) ignored",
             bkCTCPState2Str(state, nullptr));
        return;
    }
    switch (state) {
    case bkCTCPStateINIT:
        return;
    case bkCTCPStateLISTEN:
        conn->uc.mTCP = tcp;
        conn->mSetState(IpcConnState_LISTEN);
        if (ent->mEventHandlerFn != nullptr)
            ent->mEventHandlerFn(ent, conn, IpcConnState_LISTEN);
        return;
    case bkCTCPStateCONNECTED: {
        if (tcp->mChoice != bkCTCPChoiceClient) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> Invalid tcp_conn choice(%d) for skTCPStateCONNECTED",
                 (int)tcp->mChoice);
            return;
        }
        conn->uc.mTCP = tcp;
        conn->mEntity = ent;
        // Set before the handshake is sent: both mHandleRead and the failure test below go by this
        // state.
        conn->mSetState(IpcConnState_AUTH_ING);
        // A retry still pending would request a second transport for a record that now has one.
        if (conn->mRetryTmID != 0) {
            if (bkTTmCancel(conn->mRetryTmID) != bkRtn_SUCCESS) {
                ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> skPTmCancel(%d) Fail", (int)conn->mRetryTmID);
                return;
            }
            conn->mRetryTmID = 0;
        }
        // Started ahead of mSendAuth so that a close running inside the send finds the timer and
        // stops it; started afterwards, it would be armed on a closed record.
        conn->mStartAuthTimer();
        if (conn->mSendAuth()) {
            ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> ipcConn->mSendAuth() OK. conn(%s)",
                 conn->mPrintInfo());
            return;
        }
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> conn->mSendAuth() Fail. conn(%s)", conn->mPrintInfo());
        // A transport that failed inside the send has already run the close.
        if (conn->uc.mTCP == tcp && conn->mGetState() == IpcConnState_AUTH_ING)
            ipcConnCloseSeq(conn, IpcConnState_ABORT);
        return;
    }
    case bkCTCPStateOVERFLOW: {
        // Each refused send is told to the owner; the queue becoming full
        // is the node's own fact, at most once a deadline.
        const bool wasFree = conn->mOutQTmID == 0;
        // A running timer is left as it is, so the first refusal arms it and logs, while later
        // ones within the deadline only reach the owner. The second test of the id covers a timer
        // that could not be set. Closing is left to ipcConnOutQTimeoutFn.
        conn->mStartOutQTimer();
        if (wasFree && conn->mOutQTmID != 0)
            ULOG_NODE(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> out-queue full. conn(%s)", conn->mPrintInfo());
        if (ent->mEventHandlerFn != nullptr)
            ent->mEventHandlerFn(ent, conn, IpcConnState_OVERFLOW);
        return;
    }
    case bkCTCPStateFDMAX:
        // The transport rests the listener and resumes it: closing it here
        // would refuse every later link until a restart.
        if (tcp->mChoice == bkCTCPChoiceServer) {
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnTCPHandleEvent> out of descriptors, listener kept. conn(%s)",
                 conn->mPrintInfo());
            return;
        }
        ipcConnCloseSeq(conn, ipcUtilBkCTCPSt2IpcSt(state));
        return;
    default:
        ipcConnCloseSeq(conn, ipcUtilBkCTCPSt2IpcSt(state));
        return;
    }
}

// The steps run from what needs the record intact to what takes it apart: the notice about a relay
// link, the counts, the retry data, then the close. A record without an entity has been released
// already, so a second close does nothing.
void ipcConnCloseSeq(IpcConn* conn, IpcConnState state)
{
    IpcEntity* ent = conn->mEntity;
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnMakeClosed> Already closed conn");
        return;
    }
    if (ent->mChoice == IpcEntityChoice_App && conn->mGetWith() == IpcConnWith_IPCRDM) {
        IpcConnState old = conn->mGetState();
        // The closing state is in place only while the request is made, so that the callee finds
        // it on the record. The old one is restored because ipcConnMakeClosed tests for a
        // handshake still running.
        conn->mSetState(state);
        if (!ipcInternalSendIpcInternalReqRdmChn(ent, conn))
            ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnUnTCPHandleEvent> ipcInternalSendIpcInternalReqRdmChn() Fail");
        conn->mSetState(old);
    }
    // Must precede the close: sRelease clears mCounted, after which the link could no longer be
    // taken off the count.
    ent->mCheckEntityState(conn, -1);

    BkCTCPConn* tcp = conn->uc.mTCP;
    if (tcp != nullptr && tcp->mConnType != bkCTCPConnTypeTCP)
        return;
    // A link this process asked for is never given up while it runs; what
    // others opened to us ends with its transport.
    bool kept = conn->mReConnect && conn->mGetClass() == IpcConnClass_Client;
    IpcTConnRetryInfo info;
    if (kept)
        sFillRetry(conn, &info);
    xi32 fd = tcp != nullptr ? tcp->mFd : -1;
    ipcConnMakeClosed(conn, state, kept ? uTrue : uFalse);
    if (kept) {
        // Armed after the close. If the owner's handler has run mConnClean on the record
        // meanwhile, the generation in info is out of date and the timer ends without effect.
        sArmRetry(conn, &info);
        return;
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<ipcConnTCPHandleEvent> bkCTCPChoiceServer so Do not try reconnection fd(%d) istate(%s)",
         (int)fd, ipcUtilConnState2Str(state));
}

// Stops the deadlines, tells the owner, unfiles the record where due and detaches the transport.
// The record is then released with its slot, or, with doNotDelete, left to the caller, who has to
// arrange the reconnection.
void ipcConnMakeClosed(IpcConn* conn, IpcConnState state, Boolean doNotDelete)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnMakeClosed> Invalid NULL input");
        return;
    }
    IpcEntity* ent = conn->mEntity;
    if (ent == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnMakeClosed> Already closed conn");
        return;
    }
    if (ULOG_ON(LOG_INFO, MOD_LIBIPCA))
        ULOG(LOG_INFO, MOD_LIBIPCA, kSrc, "<ipcConnMakeClosed> conn=%s, st=%s, doNotDelete=%d", conn->mPrintInfo(),
             ipcUtilConnState2Str(state), (int)doNotDelete);
    conn->mStopAuthTimer();
    conn->mStopOutQTimer();
    // An accepted link that ends within its handshake is closed without telling the owner.
    // Otherwise the handler runs first, while the record still has its former state, transport and
    // filing.
    if (!(conn->mGetClass() == IpcConnClass_GClient && conn->mGetState() == IpcConnState_AUTH_ING)) {
        if (ent->mEventHandlerFn != nullptr)
            ent->mEventHandlerFn(ent, conn, state);
        conn->mSetState(state);
    }
    switch (conn->mGetWith()) {
    case IpcConnWith_IPCSM:
        ent->mUnfileConn(conn, "<ipcConnMakeClosed>");
        break;
    case IpcConnWith_IPCRDM:
    case IpcConnWith_App:
        // A kept record stays filed for its reconnection.
        if (!doNotDelete)
            ent->mUnfileConn(conn, "<ipcConnMakeClosed>");
        break;
    case IpcConnWith_NotDetermined:
        break;
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnMakeClosed> Invalid conn with(%d)", (int)conn->mGetWith());
        break;
    }
    BkCTCPConn* tcp = conn->mGetChoice() == IpcConnChoice_TCP ? conn->uc.mTCP : nullptr;
    // Cleared before any disconnect request, so that the events it causes fail the uc.mTCP
    // comparison and cannot start a second close.
    conn->uc.mTCP = nullptr;
    if (doNotDelete) {
        // A live transport of a kept record (a refused handshake) goes now;
        // the reconnection makes a new one.
        if (sTransportLive(tcp))
            bkCTCPRequestDisConn(ent->mCTCPEntity, tcp);
        return;
    }
    sRelease(conn, tcp, true);
}

// Takes the record down without unfiling it or returning its slot; sRelease advances the
// generation instead, which disowns timers armed before.
void IpcConn::mConnClean()
{
    BkCTCPConn* tcp = nullptr;
    if (mGetChoice() == IpcConnChoice_TCP) {
        tcp = uc.mTCP;
    } else if (mGetChoice() == IpcConnChoice_Loop && uc.mLoop != nullptr) {
        BkLoopConn* loop = uc.mLoop;
        uc.mLoop = nullptr;
        // Its ABORT must find nothing left to release.
        if (mEntity != nullptr && mEntity->mLoopConn == this)
            mEntity->mLoopConn = nullptr;
        bkLoopConnDestroy(loop);
        delete loop;
    }
    uc.mTCP = nullptr;
    sRelease(this, tcp, false);
}

Boolean IpcConn::mClean()
{
    switch (mGetWith()) {
    case IpcConnWith_IPCSM:
        return mCleanWithSM();
    case IpcConnWith_IPCRDM:
        return mCleanWithRDM();
    case IpcConnWith_App:
        return mCleanWithApp();
    default:
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "Invalid with(%d)", (int)mGetWith());
        return uFalse;
    }
}

Boolean IpcConn::mCleanWithSM()
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcConn::mCleanWithSM> @ FFS @");
    return uTrue;
}

Boolean IpcConn::mCleanWithRDM()
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcConn::mCleanWithRDM> @ FFS @");
    return uTrue;
}

Boolean IpcConn::mCleanWithApp()
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcConn::mCleanWithApp> @ FFS @");
    return uTrue;
}

// ---------------------------------------------------------------------------
// Reconnection

Boolean ipcConnSkPTmTRetryHandleFn(BkTTm* tm)
{
    IpcConn*           conn = static_cast<IpcConn*>(tm->mUserPtr);
    IpcTConnRetryInfo* info = static_cast<IpcTConnRetryInfo*>(tm->mArg);
    // A missing entity means that the record was released, and another generation that it has
    // begun a new life since; either way this attempt belongs to the past.
    if (conn == nullptr || info == nullptr || conn->mEntity == nullptr || conn->mGen != info->mGen) {
        ULOG(LOG_WARN, MOD_LIBIPCA, kSrc, "<ipcConnSkPTmTRetryHandleFn> ipc_conn has already cleared. remote[%s/%d]",
             info != nullptr ? info->mRemoteHostName : "", info != nullptr ? (int)info->mPort : 0);
        return uFalse;
    }
    // The timer has fired and its id is spent. Left in place, the CONNECTED event would try to
    // cancel it, and goes no further when a cancel fails.
    conn->mRetryTmID = 0;
    IpcEntity*       ent = conn->mEntity;
    BkCTCPReqConnOpt opt;
    bkCTCPReqConnOptSetDefault(&opt);
    opt.mRetryNum = info->mRTNum;
    opt.mRetryTout = info->mRTout;
    opt.mPri = 1;
    opt.mIsSoftClose = uTrue;
    BkCTCPConn* tcp = nullptr;
    BkRtn r = bkCTCPRequestConnection(ent->mCTCPEntity, info->mIpMode, info->mRemoteHostName, info->mPort,
                                      info->mLocalHostName[0] != 0 ? info->mLocalHostName : nullptr, 0, conn, &opt,
                                      &tcp);
    if (r != bkRtn_SUCCESS || tcp == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc,
             "<ipcConnSkPTmTRetryHandleFn> conn->u.mTCP = entity->mTCPEntity->mRequestConnection(r[%s],port[%d],l[%s]) Fail",
             info->mRemoteHostName, (int)info->mPort, info->mLocalHostName);
        // info belongs to the timer now ending, so the next one is armed from a copy with the same
        // generation. Attempts repeat at intervals of IPC_CONN_RETRY_MS while requests keep
        // failing and the record lives.
        IpcTConnRetryInfo again = *info;
        sArmRetry(conn, &again);
        return uFalse;
    }
    conn->uc.mTCP = tcp;
    ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc,
         "<ipcConnSkPTmTRetryHandleFn> conn->u.mTCP = entity->mTCPEntity->mRequestConnection(r[%s],port[%d],l[%s], rtNum[%d]) OK. tmID(%d)",
         info->mRemoteHostName, (int)info->mPort, info->mLocalHostName, (int)info->mRTNum, (int)tm->mTmID);
    return uFalse;
}

// ---------------------------------------------------------------------------
// Loop events

void ipcLoopHandleEvt(BkLoopConn* loop, BkLoopConnState state)
{
    void* up = nullptr;
    if (loop == nullptr || bkLoopConnGetUserPtr(loop, &up) != bkRtn_SUCCESS || up == nullptr)
        return;
    IpcConn*   conn = static_cast<IpcConn*>(up);
    IpcEntity* ent = conn->mEntity;
    if (ent == nullptr)
        return;
    switch (state) {
    case bkLoopConnState_CONNECTED:
        if (ent->mEventHandlerFn != nullptr)
            ent->mEventHandlerFn(ent, conn, IpcConnState_CONNECTED);
        break;
    case bkLoopConnState_OVERFLOW:
        if (ent->mEventHandlerFn != nullptr)
            ent->mEventHandlerFn(ent, conn, IpcConnState_OVERFLOW);
        break;
    case bkLoopConnState_ABORT:
        if (ent->mEventHandlerFn != nullptr)
            ent->mEventHandlerFn(ent, conn, IpcConnState_ABORT);
        // Only the loop the entity still holds is given up here, once; the
        // transport record itself belongs to whoever destroyed it.
        if (ent->mLoopConn == conn) {
            // The comparison above follows the handler call, because the handler may itself have
            // let go of the loop. Both pointers are cleared before the release, so a further ABORT
            // finds nothing to give up.
            ent->mLoopConn = nullptr;
            conn->uc.mLoop = nullptr;
            sRelease(conn, nullptr, true);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Block state and completeness

void IpcEntity::mCheckEntityState(IpcConn* conn, xi32 offset)
{
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcEntity::mCheckEntityState> Invalid NULL Input");
        return;
    }
    // Only the sign of offset matters for the count: positive for a link that came up, negative
    // for one that went down. Links of the other kinds keep no count but still go through the
    // state and completeness steps.
    xui16* count = nullptr;
    switch (conn->mGetWith()) {
    case IpcConnWith_IPCRDM:
        count = &mRdmConnOkNum;
        break;
    case IpcConnWith_App:
        count = &mAppDConnOkNum;
        break;
    case IpcConnWith_IPCSM:
    case IpcConnWith_NotDetermined:
        break;
    default:
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<IpcEntity::mCheckEntityState> invalid with=%d", (int)conn->mGetWith());
        break;
    }
    // A link counts once while it is up: closes of links that never came up
    // (or were already counted down) change nothing.
    if (count != nullptr) {
        // With two relay links up the count is 2; closing one gives 1 and clears its mark, so a
        // second close of the same link leaves 1. The floor at 0 keeps the 16-bit counter from
        // wrapping to 65535.
        if (offset > 0 && !conn->mCounted) {
            (*count)++;
            conn->mCounted = uTrue;
        } else if (offset < 0 && conn->mCounted) {
            if (*count > 0)
                (*count)--;
            conn->mCounted = uFalse;
        }
    }
    mSetEntityState(conn, offset);
    mApplyInitComplete("<IpcEntity::mCheckEntityState>");
}

// Reports completeness on the change only. The flag is cleared whenever mIsAllConnOK fails, so the
// callback runs again at the next completion. It is set before the call, so that a nested check
// does not repeat the notice.
void IpcEntity::mApplyInitComplete(const xc8* caller)
{
    if (!mIsAllConnOK()) {
        mIsComplete = uFalse;
        return;
    }
    if (mIsComplete)
        return;
    mIsComplete = uTrue;
    if (mNotifyInitCompleteFn != nullptr) {
        ULOG(LOG_DEB3, MOD_LIBIPCA, kSrc, "%s Call mNotifyInitCompleteFn", caller);
        mNotifyInitCompleteFn(this);
    }
}

void IpcEntity::mSetEntityState(IpcConn* conn, xi32 offset)
{
    IpcBlkState ost = mMyBState;
    IpcBlkState nst = ost;
    switch (conn->mGetWith()) {
    case IpcConnWith_IPCSM:
        // Down leads to NULL for every kind of entity, and an offset of 0 counts as down here. Up
        // moves just a relay entity, straight to ACTIVE.
        if (offset <= 0)
            nst = IpcBlkState_NULL;
        else if (mChoice == IpcEntityChoice_IPCRDM)
            nst = IpcBlkState_ACTIVE;
        break;
    case IpcConnWith_IPCRDM:
        if (mChoice == IpcEntityChoice_IPCRDM)
            break;
        // With two relay links configured and INIT as the start, the first up gives PARTIAL, the
        // second ACTIVE, one loss SUSP, and its return ACTIVE again. Further losses leave SUSP, as
        // does a return that still falls short of the maximum. PARTIAL falls back to INIT only
        // when the last link is gone, which requires the count to be updated before this call.
        if (offset < 0) {
            if (ost == IpcBlkState_ACTIVE)
                nst = IpcBlkState_SUSP;
            else if (ost == IpcBlkState_PARTIAL && mRdmConnOkNum == 0)
                nst = IpcBlkState_INIT;
        } else if (ost == IpcBlkState_INIT || ost == IpcBlkState_PARTIAL) {
            nst = mRdmConnOkNum < mRdmConnMaxNum ? IpcBlkState_PARTIAL : IpcBlkState_ACTIVE;
        } else if (ost == IpcBlkState_SUSP && mRdmConnOkNum >= mRdmConnMaxNum) {
            nst = IpcBlkState_ACTIVE;
        }
        break;
    default:
        return;
    }
    mMyBState = nst;
    if (ULOG_ON(LOG_DEB0, MOD_LIBIPCA))
        ULOG(LOG_DEB0, MOD_LIBIPCA, kSrc, "<IpcEntity::mSetEntityState> ==> ost(%s) -> nst(%s) : conn(%s), offset(%d)",
             ipcUtilBlkState2Str(ost), ipcUtilBlkState2Str(nst), conn->mPrintInfo(), (int)offset);
}

// ---------------------------------------------------------------------------
// Out-queue deadline

void IpcConn::mStartOutQTimer()
{
    // A running deadline is not pushed back, so repeated overflows cannot postpone it. A failed
    // start leaves the id at 0, and the next overflow tries again.
    if (mOutQTmID != 0 || mEntity == nullptr)
        return;
    IpcTConnAuthInfo arg{mGen};
    xui32            id = 0;
    if (bkTTmSet(IPC_OUTQ_FULL_TIMEOUT_MS, 1, ipcConnOutQTimeoutFn, this, &id, &arg, (xui16)sizeof(arg), TTM_100Msec,
                 0) != bkRtn_SUCCESS ||
        id == 0) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<IpcConn::mStartOutQTimer> bkTTmSet(%u) Fail", IPC_OUTQ_FULL_TIMEOUT_MS);
        return;
    }
    mOutQTmID = id;
}

void IpcConn::mStopOutQTimer()
{
    if (mOutQTmID == 0)
        return;
    // The id is cleared even if the cancel fails: a timer that fires all the same no longer
    // matches mOutQTmID and is ignored by ipcConnOutQTimeoutFn.
    bkTTmCancel(mOutQTmID);
    mOutQTmID = 0;
}

Boolean ipcConnOutQTimeoutFn(BkTTm* tm)
{
    IpcConn*          conn = static_cast<IpcConn*>(tm->mUserPtr);
    IpcTConnAuthInfo* arg = static_cast<IpcTConnAuthInfo*>(tm->mArg);
    if (conn == nullptr || arg == nullptr || conn->mGen != arg->mGen || conn->mEntity == nullptr ||
        conn->mOutQTmID != tm->mTmID)
        return uFalse;
    // The timer is spent. Clearing its id lets the next overflow start a new deadline and keeps
    // the close below from cancelling it.
    conn->mOutQTmID = 0;
    GenPool* q = nullptr;
    if (conn->uc.mTCP == nullptr || bkCTCPConnGetOutgoingQ(conn->uc.mTCP, &q) != bkRtn_SUCCESS || q == nullptr)
        return uFalse;
    // Half of the queue must be free for the link to stay up: of 1000, 500 is enough and 499
    // closes it.
    if (q->mRemSpace >= q->mQueueSize / 2) {
        ULOG_NODE(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnOutQTimeoutFn> out-queue free again (%u of %u free). conn(%s)",
                  q->mRemSpace, q->mQueueSize, conn->mPrintInfo());
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcConnOutQTimeoutFn> out-queue still full (%u of %u free) after %u ms, closed. conn(%s)",
         q->mRemSpace, q->mQueueSize, IPC_OUTQ_FULL_TIMEOUT_MS, conn->mPrintInfo());
    // Goes through the full sequence, so a client link with mReConnect set is kept and retried,
    // while an accepted one is released.
    ipcConnCloseSeq(conn, IpcConnState_ABORT);
    return uFalse;
}
