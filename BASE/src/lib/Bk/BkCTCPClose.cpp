// Closing stream connections: hard and soft close, the abort step, the
// owner's disconnect, socket-file clean-up and the end of an entity.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "BASE/Bk/BkUtil.h"
#include "BkCTCPInt.h"

using namespace bkctcp;

namespace {

// Takes a connection out of service and gives its slot back to the entity's table. bkCTCPMakeAbort
// and mRequestDisConn both lead to mClean, which picks either an immediate close or a soft one
// that shuts down the sending side and leaves the rest to a timer. Both ways end in mCleanData,
// which sets mEntity to null, so a null mEntity marks a record already released. A non-zero
// mSoftTmID means that a soft close is pending; cancelSoftTimer zeroes it even when the cancel
// fails. The entity's destructor forces the immediate close on what is left before it deletes the
// table.
void cancelSoftTimer(BkCTCPConn* conn, BkWorld* world)
{
    BkRtn r = bkMTmCancel(world, conn->mSoftTmID);
    if (r != bkRtn_SUCCESS)
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<BkCTCPConn::mCleanSoft> bkPTmCancel(%d) Fail.err(%s:%u)",
             (int)conn->mSoftTmID, bkUtilRtn2Str(r), (unsigned)r);
    else
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<BkCTCPConn::mCleanSoft> bkPTmCancel(%d) OK",
             (int)conn->mSoftTmID);
    conn->mSoftTmID = 0;
}

// Falls back to the world stored by mInitConn, so a timer can still be cancelled when mEntity is
// null.
BkWorld* worldOf(BkCTCPConn* conn)
{
    return conn->mEntity != nullptr ? conn->mEntity->mWorld : conn->mWorld;
}

} // namespace

void bkCTCPMakeClose(xi32 fd)
{
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "bkCTCPMakeClose(%d)", (int)fd);
    if (fd < 0)
        return;
    linger l;
    // Linger on with a time of 0 makes close() drop unsent data and, on TCP, reset the connection
    // instead of closing it in the orderly way.
    l.l_onoff = 1;
    l.l_linger = 0;
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(fd);
}

// The new state is stored before the event, and the release comes after it, so the owner can still
// read the connection inside its callback. Storing a state other than CONNECTED also keeps mClean
// off the soft path.
void bkCTCPMakeAbort(BkCTCPConn* conn, BkCTCPState state)
{
    if (conn == nullptr)
        return;
    conn->mState = state;
    BkCTCPEntity* ent = conn->mEntity;
    // A TCP connection whose soft close is already pending is released without an event: with
    // mIsSoftClose set and mSoftTmID 7, control goes straight to mClean.
    if (ent != nullptr &&
        (conn->mConnType == bkCTCPConnTypeUnTCP || !conn->mIsSoftClose || conn->mSoftTmID == 0)) {
        // The owner may not touch the connection afterwards, but a callback
        // that did something drastic must not make us release a later one.
        if (!raiseEvent(ent, conn, state))
            return;
    }
    conn->mClean();
}

void BkCTCPConn::mClean()
{
    if (mEntity == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<BkCTCPConn::mClean> Already cleaned conn");
        return;
    }
    // The soft way needs a TCP connection in state CONNECTED that is not a server choice, with the
    // flag set on both connection and entity. If one of these is missing, the close is immediate.
    if (mConnType != bkCTCPConnTypeUnTCP && mIsSoftClose && mEntity->mIsSoftClose &&
        mChoice != bkCTCPChoiceServer && mState == bkCTCPStateCONNECTED)
        mCleanSoft();
    else
        mCleanHard();
}

void BkCTCPConn::mCleanHard()
{
    // The timer's callback also arrives here with mSoftTmID still set, so its id is cancelled in
    // that case too.
    if (mSoftTmID != 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<BkCTCPConn::mCleanHard> TIMER MUST BE CANCELDED!!!");
        cancelSoftTimer(this, worldOf(this));
    }
    // mFd keeps its number after the close, because mCleanData compares it with the sensors'
    // descriptors.
    if (mFd >= 0)
        bkCTCPMakeClose(mFd);
    mCleanData();
}

void BkCTCPConn::mCleanSoft()
{
    // A second close while the timer is pending does not wait any longer: the timer is cancelled
    // and the descriptor closed now.
    if (mSoftTmID != 0) {
        cancelSoftTimer(this, worldOf(this));
        bkCTCPMakeClose(mFd);
        mCleanData();
        return;
    }
    if (mFd < 0) {
        mCleanData();
        return;
    }
    // Only the sending side ends here. The descriptor, the slot and the sensors stay in use until
    // the peer's end or the timer brings the release.
    if (shutdown(mFd, SHUT_WR) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPMakeSoftClose> shutdown(%d,1) Fail. err(%s) --> cleanHard()",
             (int)mFd, strerror(errno));
        mCleanHard();
        return;
    }
    xui32 id = 0;
    BkRtn r = bkMTmSet(worldOf(this), (BkTTmMsec64)mEntity->mSoftIntv, 1, bkPTmConnCleanSoftFn, this,
                       &id, nullptr, 0, TTM_10Msec, 0);
    // An id of 0 counts as failure even with a success code, since 0 in mSoftTmID means that no
    // timer is pending.
    if (r != bkRtn_SUCCESS || id == 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<BkCTCPConn::mCleanSoft> bkPTmSet(%d,1) Fail err[%s,%u}",
             (int)mEntity->mSoftIntv, bkUtilRtn2Str(r), (unsigned)r);
        mCleanHard();
        return;
    }
    mSoftTmID = id;
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<BkCTCPConn::mCleanSoft> bkPTmSet(%d,1) OK", (int)mEntity->mSoftIntv);
}

void BkCTCPConn::mCleanData()
{
    // The number is kept in a local because the sensor checks below need it after mFd has become
    // -1.
    xi32 fd = mFd;
    mFd = -1;
    // A pending soft-close timer holds this record: it must not outlive the
    // occupancy (a take-out frees the slot without a hard close).
    if (mSoftTmID != 0)
        cancelSoftTimer(this, worldOf(this));
    if (mMsg != nullptr) {
        // Drops whatever is still queued or batched. The message record itself belongs to the slot
        // and stays there for the next occupant; only the connection's pointer to it is cleared.
        mMsg->mInitMsg();
        mMsg = nullptr;
    }
    if (mEntity != nullptr) {
        BkWorld* w = mEntity->mWorld;
        // A stored sensor pointer may by now stand for another registration, so a sensor is
        // unregistered only if its user pointer, and for the descriptor sensors the descriptor
        // too, still match.
        if (mSensorRdFd != nullptr && rdSensorIsMine(w, mSensorRdFd, this, fd))
            bkWorldUnregister(w, mSensorRdFd);
        if (mSensorWrFd != nullptr && wrSensorIsMine(w, mSensorWrFd, this, fd))
            bkWorldUnregister(w, mSensorWrFd);
        if (mSensorTimer != nullptr && tmSensorIsMine(w, mSensorTimer, this))
            bkWorldUnregister(w, mSensorTimer);
        mSensorRdFd = nullptr;
        mSensorWrFd = nullptr;
        mSensorTimer = nullptr;
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "mEntity->mConnArray->mReset(%d), conn(0x%x)", (int)mArrId,
             (unsigned)(uintptr_t)this);
        if (mEntity->mConnArray->mReset(mArrId) != uTrue)
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<BkCTCPConn::mCleanData> mReset(%d) Fail. err(%s)",
                 (int)mArrId, errorData.string);
    }
    // Cleared last, since the world and the table are reached through it above.
    mEntity = nullptr;
    mSoftTmID = 0;
}

// Finishes a soft close whose time has run out, by the hard path. If timer 7 fires while the
// record holds mSoftTmID 0 or 9, nothing is closed.
Boolean bkPTmConnCleanSoftFn(BkTTm* ptm)
{
    if (ptm == nullptr)
        return uTrue;
    BkCTCPConn* conn = static_cast<BkCTCPConn*>(ptm->mUserPtr);
    // Only the occupancy that started this timer is closed.
    if (conn == nullptr || conn->mEntity == nullptr || conn->mSoftTmID != ptm->mTmID)
        return uTrue;
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "<bkPTmConnCleanSoftFn> conn->mSoftTmID(%d) mFd(%d)",
         (int)conn->mSoftTmID, (int)conn->mFd);
    conn->mCleanHard();
    return uTrue;
}

void BkCTCPEntity::mRequestDisConn(BkCTCPConn* conn)
{
    // A null entity is only logged here; mClean then finds it null as well and returns without
    // closing anything.
    if (conn->mEntity == nullptr)
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<mRequestDisConn> ERROR: conn(%x) fd(%d) entity is null",
             (unsigned)(uintptr_t)conn, (int)conn->mFd);
    // Messages sent before the close leave before it, held or not.
    if (conn->mMsg != nullptr && conn->mMsg->mBatchLen != 0 && !flushBatch(conn))
        return;
    conn->mClean();
}

BkRtn bkCTCPRequestDisConn(BkCTCPEntity* pEntity, BkCTCPConn* pConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPRequestDisConn");
    if (pEntity == nullptr || pConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestDisConn : null input(%p,%p)", (void*)pEntity,
             (void*)pConn);
        return bkRtn_BADARG;
    }
    // mCleanData leaves mState as it was, so a released record can still enter the first group.
    // Its mEntity is null then, and the entity named by the caller serves for the call.
    switch (pConn->mState) {
    case bkCTCPStateINIT:
    case bkCTCPStateCONNECTED:
    case bkCTCPStateLISTEN: {
        // The connection's own entity releases it, whichever was named.
        BkCTCPEntity* own = pConn->mEntity != nullptr ? pConn->mEntity : pEntity;
        own->mRequestDisConn(pConn);
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Already disconnected. %s", "bkCTCPRequestDisConn",
             pConn->mPrintInfo());
        break;
    }
    // An already disconnected connection also gives success; only null arguments are reported as
    // an error.
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPRequestDisConn");
    return bkRtn_SUCCESS;
}

void bkCTCPHandleCleanRdFd(BkWorld* pWorld, BkSensorRdFd* sensor)
{
    if (sensor == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "Invalid NULL for bkCTCPHandleCleanRdFd()");
        return;
    }
    BkCTCPConn* conn = static_cast<BkCTCPConn*>(sensor->mUserPtr);
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "Invalid NULL conn for bkCTCPHandleCleanRdFd()");
        bkWorldUnregister(pWorld, sensor);
        return;
    }
    // sun_path may be filled to its last byte without a terminator, hence one byte more and the
    // zero written there.
    xc8 path[sizeof(conn->mLocAddr.mUnAddr.sun_path) + 1];
    memcpy(path, conn->mLocAddr.mUnAddr.sun_path, sizeof(conn->mLocAddr.mUnAddr.sun_path));
    path[sizeof(path) - 1] = 0;
    // An empty first byte means that the socket has no file: it is unnamed or, on Linux, abstract.
    if (path[0] != 0)
        unlink(path);
}

BkCTCPEntity::~BkCTCPEntity()
{
    // Leaves the list first, so isEntity no longer finds this entity while its connections are
    // being closed.
    unlinkEntity(this);
    if (mConnArray == nullptr)
        return;
    // What was sent before and is still held goes to the socket first, as
    // far as it takes it now; nothing is reported.
    for (xui32 i = 0; i < mHeldNum; i++) {
        BkCTCPConn* c = mHeldConn[i];
        // The saved key shows whether the slot still has the connection that was held. The flags
        // keep send() from blocking and from raising SIGPIPE.
        if (holds(c, this, mHeldKey[i]) && c->mMsg != nullptr && c->mMsg->mBatchLen != 0 && c->mFd > 0)
            (void)send(c->mFd, c->mMsg->mBatchBuff, c->mMsg->mBatchLen, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    mHeldNum = 0;
    // Each connection is released before its slot's message record goes:
    // the release resets that record.
    for (xui32 i = 0; i < mConnArray->mMaxEleNum; i++) {
        BkCTCPConnArrayEle* e = mConnArray->mArray[i];
        if (e->mIsUsed == uTrue && e->mObj.mEntity == this) {
            // A soft close would leave a timer pointing into the table that is deleted below.
            e->mObj.mIsSoftClose = uFalse;
            e->mObj.mClean();
        }
        // mPtr owns the record and mObj.mMsg is a second pointer to it, so both are cleared after
        // the one delete.
        delete static_cast<BkCTCPMsg*>(e->mPtr);
        e->mPtr = nullptr;
        e->mObj.mMsg = nullptr;
    }
    delete mConnArray;
    mConnArray = nullptr;
    mIsValid = uFalse;
}

BkRtn bkCTCPDestroy(BkCTCPEntity* pEntity)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPDestroy");
    if (pEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPDestroy : null input");
        return bkRtn_BADARG;
    }
    delete pEntity;
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPDestroy");
    return bkRtn_SUCCESS;
}
