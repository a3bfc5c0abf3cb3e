// Putting a connected socket into service, and the entity's socket buffer
// size. Client and server requests reach their sockets' service through
// bkCTCPMakeConnected as well.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "BASE/Bk/BkUtil.h"
#include "BkCTCPInt.h"

using namespace bkctcp;

// Registers read and write sensors for a connected socket, records its local address, marks it
// CONNECTED and tells the owner. If a registration fails, bkCTCPMakeAbort reports ABORT and
// releases the connection, so a caller must not assume that it still exists on return. Output
// queued before this point is written before the owner's event, and the magic key saved beforehand
// shows whether the connection survived that write. bkCTCPSetSockBuffLen stands apart and sets
// both kernel buffer sizes from the entity.
void bkCTCPMakeConnected(BkCTCPEntity* entity, BkCTCPConn* conn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPMakeConnected");
    if (entity == nullptr || conn == nullptr)
        return;
    BkWorld* w = entity->mWorld;
    // The pointer is cleared even when the timer sensor is no longer this connection's, so later
    // clean-up does not look at it again.
    if (conn->mSensorTimer != nullptr) {
        if (tmSensorIsMine(w, conn->mSensorTimer, conn))
            bkWorldUnregister(w, conn->mSensorTimer);
        conn->mSensorTimer = nullptr;
    }

    bool isUn = conn->mConnType == bkCTCPConnTypeUnTCP;
    BkSensorRdFdOpt ro;
    bkSensorRdFdOptSetDefault(&ro);
    ro.mHandleRdFd = bkCTCPHandleRdFdFn;
    ro.mFd = conn->mFd;
    ro.mPri = (xuc8)conn->mPri;
    ro.mUserPtr = conn;
    // Only a UnTCP socket can have a file to unlink, so other types get no clean handler.
    ro.mHandleCleanRdFd = isUn ? bkCTCPHandleCleanRdFd : nullptr;
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "conn->mPri(%d)", (int)conn->mPri);
    BkRtn r = bkWorldRegister(w, &ro, &conn->mSensorRdFd);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: fd(%d) BkSensorRdFd Register. err(%s:%u)",
             (int)conn->mFd, bkUtilRtn2Str(r), (unsigned)r);
        conn->mSensorRdFd = nullptr;
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return;
    }

    BkSensorWrFdOpt wo;
    bkSensorWrFdOptSetDefault(&wo);
    wo.mHandleWrFd = bkCTCPHandleWrFdFn;
    wo.mFd = conn->mFd;
    wo.mPri = (xuc8)conn->mPri;
    wo.mUserPtr = conn;
    r = bkWorldRegister(w, &wo, &conn->mSensorWrFd);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: fd(%d) BkSensorWrFd Register %s %u", (int)conn->mFd,
             bkUtilRtn2Str(r), (unsigned)r);
        // The read sensor is already registered by now; the abort removes it through mCleanData.
        conn->mSensorWrFd = nullptr;
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
        return;
    }

    // The length tells getsockname how much it may write, so it follows the address kind.
    // bkCTCPHandleCleanRdFd later takes the file path from this address.
    socklen_t len = isUn ? (socklen_t)sizeof(sockaddr_un) : (socklen_t)sizeof(BkAddr);
    (void)getsockname(conn->mFd, reinterpret_cast<sockaddr*>(&conn->mLocAddr), &len);

    // Registration enables it; write readiness is wanted only while
    // something waits.
    bkSensorWrFdDisable(conn->mSensorWrFd);

    // Set before the write and the event below, since code run from either may look at the state.
    conn->mState = bkCTCPStateCONNECTED;
    conn->mIPvMode = conn->mPeerAddr.mBkAddr.mGetIPvMode();
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "connection established: ipmode(%s)", modeStr(conn->mIPvMode));

    BkCTCPMagicKey key = conn->mMagicKey;
    BkCTCPMsg*     msg = conn->mMsg;
    // The write sensor has just been disabled, so waiting output is started by a direct call
    // instead of by write readiness.
    if (msg != nullptr && (msg->mDoingWrite || msg->mOutgoingMsg->mCurPCount != 0)) {
        bkCTCPHandleWrFdFn(w, conn->mSensorWrFd);
        // An aborted flush has told the owner and released the connection.
        if (!holds(conn, entity, key))
            return;
    }
    // The result can be ignored because the connection is not touched after this call.
    raiseEvent(entity, conn, conn->mState);
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPMakeConnected");
}

Boolean bkCTCPSetSockBuffLen(BkCTCPEntity* entity, xi32 fd)
{
    if (entity == nullptr)
        return uFalse;
    // A size of 0 or from 256000 up leaves the system's sizes alone and still succeeds. The
    // default option, 256000, therefore changes nothing, while 65536 is applied to both buffers.
    xui32 v = entity->mSockBuffLen;
    if (v == 0 || v >= 256000)
        return uTrue;
    int       val = (int)v;
    int       got = 0;
    socklen_t gl = sizeof(got);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &val, sizeof(val)) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: SO_SNDBUFF [%s]", strerror(errno));
        return uFalse;
    }
    // The value read back is only logged, and Linux reports twice what was set, but a failed read
    // still fails the call.
    if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &gl) != 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, kSrc, "getsockopt(fd(%d) SO_SNDBUF) fail. err(%d, %s)", (int)fd, e,
             strerror(e));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "fd(%d) SO_SNDBUFF: (%d)", (int)fd, got);
    // If this fails, the send buffer keeps its new size; nothing is rolled back.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &val, sizeof(val)) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: SO_RCVBUFF [%s]", strerror(errno));
        return uFalse;
    }
    // getsockopt overwrites the length it is given, so it is set again before the second use.
    gl = sizeof(got);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &gl) != 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, kSrc, "getsockopt(fd(%d) SO_RCVBUF) fail. err(%d, %s)", (int)fd, e,
             strerror(e));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "fd(%d) SO_RCVBUFF: (%d)", (int)fd, got);
    return uTrue;
}
