// The replication client's life: creation, the daemon link, its events and
// the commit and retry timers.
#include <cstring>
#include <new>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/Scfg.h"

namespace {

const char kSrc[] = "GssEntity.cpp";

// Transport sizes that replace the built-in ones. The constructor reads them, so they must be set
// before the client is created; an existing client keeps what it has.
Boolean sSeamSet = uFalse;
xui32   sSeamQueueLen = 0;
xui32   sSeamPoolGrowNum = 0;
xui32   sSeamSockBuffLen = 0;

} // namespace

// A queueLen of 0 switches the override off; the other two values are then stored but not used.
void gssSetTransportQueue(xui32 queueLen, xui32 poolGrowNum, xui32 sockBuffLen)
{
    sSeamSet = queueLen != 0 ? uTrue : uFalse;
    sSeamQueueLen = queueLen;
    sSeamPoolGrowNum = poolGrowNum;
    sSeamSockBuffLen = sockBuffLen;
}

// The table info is zeroed before its fields are filled, so whatever is not set here reads as 0.
void GssShmInfo::mInit(xui32 idx, key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset)
{
    mID = idx;
    mPad = 0;
    memset(&mTblInfo, 0, sizeof(mTblInfo));
    mTblInfo.mShmKey = shmKey;
    mTblInfo.mShmSize = shmSize;
    mTblInfo.mTblOffset = tblOffset;
}

// Builds the parts in order and returns at the first failure with mIsValid still uFalse; callers
// must check it. The null and zero initial values let the destructor run after a stop at any
// point.
GssEntity::GssEntity(BkWorld* world)
    : mWorld(world), mCTCPEntity(nullptr), mConn2RIDU(nullptr), mReTryTmId(0), mRIDUState(bkCTCPStateINIT),
      mInfoUId(nullptr), mMsg(nullptr), mCommitTmId(0), mSyncJob(nullptr), mSyncJobCnt(0), mMaxSyncJob(0),
      mIsValid(uFalse), mLastGenShmChgInfo(), mHasLastChg(uFalse), mMaxQueuedChg(GSS_DEF_MAX_QUEUED_CHG),
      mCapLogged(uFalse), mOverflowSeen(uFalse), mConnKey(0), mScfgOpened(uFalse)
{
    static const char fn[] = "GssEntity";
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    opt.mQueueLen = GSS_SYNC_JOB_QUEUE;
    opt.mHandleHead = gssMsgHeadHandle;
    opt.mHeadLen = GSS_MSG_HEAD_LEN;
    opt.mPoolGrowNum = GSS_SYNC_JOB_QUEUE;
    // Comes after the normal values so that the override wins.
    if (sSeamSet) {
        opt.mQueueLen = sSeamQueueLen;
        opt.mPoolGrowNum = sSeamPoolGrowNum;
        opt.mSockBuffLen = sSeamSockBuffLen;
    }
    BkRtn r = bkCTCPInit(world, bkCTCPEntityHead, handleRead, handleEvent, this, &opt, &mCTCPEntity);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : bkCTCPInit() fail. err(%u:%s)", fn, (unsigned)r,
             bkUtilRtn2Str(r));
        // Leaves nothing for the destructor to drop or destroy when the transport never came up.
        mCTCPEntity = nullptr;
        return;
    }
    mInfoUId = new (std::nothrow) GssShmInfoUId(0, 10, "", 10, nullptr, nullptr, nullptr);
    if (mInfoUId == nullptr || !mInfoUId->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : new GssShmInfoUId() fail. err(%s)", fn, errorData.string);
        return;
    }
    mMsg = new (std::nothrow) GssMsg();
    if (mMsg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : new GssMsg() fail", fn);
        return;
    }
    mSyncJob = new (std::nothrow) GssChgQueue(GSS_SYNC_JOB_QUEUE, GSS_SYNC_JOB_QUEUE);
    if (mSyncJob == nullptr || !mSyncJob->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : SyncJob= new GssChgQueue(%u) fail. err(%s)", fn, GSS_SYNC_JOB_QUEUE,
             errorData.string);
        return;
    }
    // One call for each timer resolution used below: the retry timer runs on the 100 ms one, the
    // commit timer on the 10 ms one.
    bkTTmInit(world, TTM_100Msec);
    bkTTmInit(world, TTM_10Msec);
    mMaxSyncJob = GSS_MAX_SYNC_JOB;
    if (scfgOpen() != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : scfgOpen fail ", fn);
        return;
    }
    // Recorded so that the destructor closes the store only if this object opened it.
    mScfgOpened = uTrue;
    mIsValid = uTrue;
    ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : new GssEntit() OK", fn);
}

// Timers go first, because they hold this object as their user pointer and must not fire once it
// is gone. The connection is dropped while the transport that owns it still exists.
GssEntity::~GssEntity()
{
    if (mCommitTmId != 0)
        bkTTmCancel(mCommitTmId);
    if (mReTryTmId != 0)
        bkTTmCancel(mReTryTmId);
    mCommitTmId = mReTryTmId = 0;
    if (mCTCPEntity != nullptr) {
        sDropConn();
        bkCTCPDestroy(mCTCPEntity);
        mCTCPEntity = nullptr;
    }
    delete mInfoUId;
    delete mMsg;
    delete mSyncJob;
    mInfoUId = nullptr;
    mMsg = nullptr;
    mSyncJob = nullptr;
    // Opens of the configuration store are counted: give back our own.
    if (mScfgOpened)
        scfgClose();
}

// The pointer is set as soon as a connection is requested, so it does not prove the link is up;
// the state has to agree.
Boolean GssEntity::mCanSend()
{
    return mConn2RIDU != nullptr && mRIDUState == bkCTCPStateCONNECTED ? uTrue : uFalse;
}

// Returns the connection only if the transport still knows it. The lookup goes by the stored key,
// so mConn2RIDU is compared but not followed: the transport may have released the connection, and
// the pointer may be stale.
BkCTCPConn* GssEntity::sLiveConn()
{
    if (mConn2RIDU == nullptr || mCTCPEntity == nullptr)
        return nullptr;
    BkCTCPConn* c = nullptr;
    if (bkCTCPFindConn(mCTCPEntity, mConnKey, &c) != bkRtn_SUCCESS || c != mConn2RIDU)
        return nullptr;
    return c;
}

// Forgets the connection in every case but asks for a disconnect only when it is still live. With
// mConn2RIDU cleared, handleEvent() ignores whatever the old connection still reports.
void GssEntity::sDropConn()
{
    BkCTCPConn* c = sLiveConn();
    if (c != nullptr)
        bkCTCPRequestDisConn(mCTCPEntity, c);
    mConn2RIDU = nullptr;
    mConnKey = 0;
}

// Requests a new connection, replacing a current one. Port and address are asked for again each
// time, so a retry does not depend on values from an earlier attempt. On failure no connection is
// held, and the caller decides whether to retry.
Boolean GssEntity::mConnWithRIDU()
{
    static const char fn[] = "mConnWithRIDU";
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "<%s> : start", fn);
    if (mConn2RIDU != nullptr) {
        sDropConn();
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : already connection to RIDU. DisConnect", fn);
    }
    xui16 port = 0;
    if (!gssUtilGetPort(&port)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : GetPort fail", fn);
        return uFalse;
    }
    xc8       host[64];
    BkIPvMode mode = bkIPvModeAll;
    if (!gssUtilGetIP(&mode, host, sizeof(host))) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : GetIP fail", fn);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBGS, kSrc, "<%s> : RequestConnection(%s:%u)", fn, host, (unsigned)port);
    // Keeps mCanSend() at uFalse until the CONNECTED event of the new connection arrives.
    mRIDUState = bkCTCPStateINIT;
    BkCTCPReqConnOpt opt;
    memset(&opt, 0, sizeof(opt));
    BkCTCPConn* conn = nullptr;
    BkRtn       r = bkCTCPRequestConnection(mCTCPEntity, mode, host, port, nullptr, 0, this, &opt, &conn);
    if (r != bkRtn_SUCCESS || conn == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : RequestConnection(%s:%u) fail. err(%u:%s)", fn, host,
             (unsigned)port, (unsigned)r, bkUtilRtn2Str(r));
        return uFalse;
    }
    mConn2RIDU = conn;
    // sLiveConn() needs this key to recognise the connection later.
    bkCTCPConnGetMagicKey(conn, &mConnKey);
    ULOG(LOG_DEB2, MOD_LIBGS, kSrc, "<%s> : end", fn);
    return uTrue;
}

// --- Events ----------------------------------------------------------------------

void GssEntity::handleRead(BkCTCPEntity* entity, BkCTCPConn* conn, xc8* buff, xui32 len)
{
    (void)entity;
    if (conn == nullptr || buff == nullptr || len == 0)
        return;
    // Printing the connection and dumping the payload cost time, so both are skipped unless the
    // level is on. Incoming data is only logged here, never acted on.
    if (ULOG_ON(LOG_DEB0, MOD_LIBGS)) {
        xc8 info[512];
        bkCTCPConnPrintInfo(conn, info, sizeof(info));
        ULOG(LOG_DEB0, MOD_LIBGS, kSrc, "<%s> : Conn(%s) RECV MSG %s", "handleRead", info,
             genUtilPayloadDump(buff, len, uTrue));
    }
}

// Drives the link. CONNECTED sends the table information and starts the commit timer, INIT and
// LISTEN need nothing, and OVERFLOW is only flagged. Every other state counts as a loss: queued
// changes are cleaned, the commit timer stops and the retry is armed.
void GssEntity::handleEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state)
{
    static const char fn[] = "handleEvent";
    (void)entity;
    if (ULOG_ON(LOG_MIN, MOD_LIBGS)) {
        xc8 info[512];
        bkCTCPConnPrintInfo(conn, info, sizeof(info));
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> ###################################################", fn);
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Conn[%s] EVENT[%s]", fn, info, bkCTCPState2Str(state, nullptr));
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> ###################################################", fn);
    }
    void* up = nullptr;
    BkRtn r = bkCTCPConnGetUserPtr(conn, &up);
    if (r != bkRtn_SUCCESS || up == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : getConnUserPtr fail. %s pGssEntity(%p)", fn, bkUtilRtn2Str(r), up);
        return;
    }
    GssEntity* p = static_cast<GssEntity*>(up);
    // Only the connection requested last speaks for the link.
    if (conn != p->mConn2RIDU) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : event of a dropped connection ignored", fn);
        return;
    }
    // Stored before the switch so that mCanSend() already answers uTrue while the table
    // information is being sent.
    p->mRIDUState = state;
    switch (state) {
    case bkCTCPStateCONNECTED:
        // Both flags belong to one connection and start afresh with the new one.
        p->mCapLogged = uFalse;
        p->mOverflowSeen = uFalse;
        if (p->mSendShmInfo()) {
            // Zero selects GSS_COMMIT_INTV_MSEC, so an interval changed by the application lasts
            // until the next connect.
            p->mStartCommitTimer(0);
            return;
        }
        // A loss inside the send (overflow, abort) has already been handled
        // and the retry armed.
        if (p->mConn2RIDU == nullptr || p->mRIDUState != bkCTCPStateCONNECTED)
            return;
        // The link is up but the sending failed, so the connection is replaced at once; the timer
        // is used only if the new request fails as well.
        if (!p->mConnWithRIDU())
            p->mReTry();
        return;
    case bkCTCPStateINIT:
    case bkCTCPStateLISTEN:
        return;
    case bkCTCPStateOVERFLOW:
        // Raised from inside our send: the connection is still in use on the
        // stack, so the loss is handled once the send has returned.
        p->mOverflowSeen = uTrue;
        return;
    default:
        break;
    }
    // mConn2RIDU stays set after a loss. The retry calls mConnWithRIDU(), which drops it, and
    // sLiveConn() covers the case that the transport has already let it go.
    p->mOverflowSeen = uFalse;
    if (!p->mCleanSyncJob()) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : pGssEntity->mCleanSyncJob() fail", fn);
        return;
    }
    if (!p->mCancelCommitTm()) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : pGssEntity->mCancelCommitTm() fail", fn);
        return;
    }
    p->mReTry();
}

// Does the work of a loss that handleEvent() could only flag. Dropping the connection clears
// mConn2RIDU, so a close event that follows is ignored there; the cleaning and the retry must
// therefore be done here.
void GssEntity::sOverflowLoss()
{
    ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : outgoing queue to RIDU overflowed. close and retry", "sOverflowLoss");
    mOverflowSeen = uFalse;
    sDropConn();
    mRIDUState = bkCTCPStateCLOSE;
    mCleanSyncJob();
    mCancelCommitTm();
    mReTry();
}

// --- Timers ----------------------------------------------------------------------

Boolean GssEntity::mStartCommitTimer(BkTTmMsec64 intv)
{
    static const char fn[] = "mStartCommitTimer";
    // Two commit timers must not run side by side, so the old one goes first. If the cancel fails,
    // it is logged and the id is given up all the same.
    if (mCommitTmId != 0) {
        if (bkTTmCancel(mCommitTmId) != bkRtn_SUCCESS)
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : CommitTimer(%u) cancel fail", fn, mCommitTmId);
        else
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : CommitTimer(%u) is canceled", fn, mCommitTmId);
        mCommitTmId = 0;
    }
    BkTTmMsec64 period = intv == 0 ? GSS_COMMIT_INTV_MSEC : intv;
    // commitHandle() neither sets the timer again nor clears mCommitTmId, so the id stays in place
    // from one commit to the next until the timer is cancelled or replaced.
    BkRtn r = bkTTmSet(period, 0, commitHandle, this, &mCommitTmId, nullptr, 0, TTM_10Msec, 0);
    if (r != bkRtn_SUCCESS) {
        mCommitTmId = 0;
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : CommitTimer set fail. intv(%u msec)", fn, (unsigned)period);
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : CommitTimer(%u) Set OK. intv(%u msec)", fn, mCommitTmId,
         (unsigned)period);
    return uTrue;
}

// Zero has to be refused here, since mStartCommitTimer() would take it as a request for the
// default interval.
Boolean GssEntity::mChgCommitTimerIntv(BkTTmMsec64 intv)
{
    if (intv < 1) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "%s >> Invalid parameter (%u)", "mChgCommitTimerIntv", (unsigned)intv);
        return uFalse;
    }
    return mStartCommitTimer(intv);
}

// Having no timer counts as success, so it can be called at any time.
Boolean GssEntity::mCancelCommitTm()
{
    static const char fn[] = "mCancelCommitTm";
    if (mCommitTmId == 0)
        return uTrue;
    xui32 id = mCommitTmId;
    // Cleared before the cancel, so even a failed cancel leaves no old id behind.
    mCommitTmId = 0;
    if (bkTTmCancel(id) != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mCommitTmId(%u) Cancel Fail", fn, id);
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mCommitTmId(%u) Cancel OK", fn, id);
    return uTrue;
}

// Keeps at most one retry pending. A call while one is waiting replaces it, and the wait starts
// again from the full interval.
Boolean GssEntity::mReTry()
{
    static const char fn[] = "mReTry";
    if (mReTryTmId != 0) {
        if (bkTTmCancel(mReTryTmId) != bkRtn_SUCCESS)
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : ReTryTmId(%u) Cancel Fail", fn, mReTryTmId);
        else
            ULOG(LOG_INFO, MOD_LIBGS, kSrc, "<%s> : ReTryTmId(%u) Cancel OK", fn, mReTryTmId);
        mReTryTmId = 0;
    }
    BkRtn r = bkTTmSet(GSS_RETRY_INTV_MSEC, 1, retryTTmHandle, this, &mReTryTmId, nullptr, 0, TTM_100Msec, 0);
    if (r != bkRtn_SUCCESS) {
        mReTryTmId = 0;
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : ReTry timer set fail. intv(%u msec). err(%u:%s)", fn,
             (unsigned)GSS_RETRY_INTV_MSEC, (unsigned)r, bkUtilRtn2Str(r));
        return uFalse;
    }
    ULOG(LOG_INFO, MOD_LIBGS, kSrc, "<%s> : ReTry timer(%u) set OK. intv(%u msec)", fn, mReTryTmId,
         (unsigned)GSS_RETRY_INTV_MSEC);
    return uTrue;
}

// Requests the connection again when the retry timer fires. If the request itself fails, another
// round is armed; if it is accepted and the connection is lost later, handleEvent() arms the next
// one.
Boolean GssEntity::retryTTmHandle(BkTTm* pTTm)
{
    static const char fn[] = "retryTTmHandle";
    if (pTTm == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : %s is null", fn, "pTTm");
        return uFalse;
    }
    GssEntity* p = static_cast<GssEntity*>(pTTm->mUserPtr);
    if (p == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : %s is null", fn, "pEntity");
        return uFalse;
    }
    // This timer has fired, so its id is spent; left in place, mReTry() would try to cancel it.
    p->mReTryTmId = 0;
    if (!p->mConnWithRIDU())
        p->mReTry();
    return uTrue;
}

// Passes the tick to mCommit() and ignores the result: a failed commit is not reported from here,
// and the next tick tries again.
Boolean GssEntity::commitHandle(BkTTm* pTTm)
{
    if (pTTm == nullptr || pTTm->mUserPtr == nullptr)
        return uTrue;
    static_cast<GssEntity*>(pTTm->mUserPtr)->mCommit();
    return uTrue;
}
