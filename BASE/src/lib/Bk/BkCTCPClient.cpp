// Client stream connections: the request, and the retry timer that polls a
// non-blocking connect, retries refused attempts and gives up.
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BASE/Bk/BkUtil.h"
#include "BkCTCPInt.h"

using namespace bkctcp;

namespace {

// Callers multiply in 64 bits and clamp here, so a huge option value becomes the longest period
// instead of wrapping to a short one: 500000000 units would be 5000000000 ms and is cut to
// 4294967295.
xui32 capMs(xui64 ms)
{
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (xui32)ms;
}

// Option units are 10 ms.
xui32 tcpRetryMs(xui32 v)
{
    // Anything below 100 units is raised to one second, so refused connects are not repeated
    // faster than that; 250 units give 2500 ms.
    return v < 100 ? 1000 : capMs((xui64)v * 10);
}

// Period before the first poll of a pending TCP connect; later polls take theirs from
// g_BkCTCPInprogressToutList. 0 gives 1 ms, 1 to 49 are scaled (20 gives 200 ms), and from 50
// upwards the period is a flat 10 ms.
xui32 tcpInprogressMs(xui32 v)
{
    if (v == 0)
        return 1;
    return v < 50 ? v * 10 : 10;
}

// 0 would give a zero period, which the timer refuses on a retry.
xui32 unMs(xui32 v)
{
    return capMs((xui64)(v == 0 ? 1 : v) * 10);
}

// A non-blocking connect reports EINPROGRESS when it starts and EALREADY when it is called again
// while still pending. Both mean wait, not failure.
bool isInprogress(int e)
{
    return e == EINPROGRESS || e == EALREADY;
}

xc8* peerStr(BkCTCPConn* conn)
{
    // One static buffer serves all calls, so the text lasts only until the next call. Use it at
    // most once in a log statement and do not keep the pointer.
    static xc8 buf[BK_CTCP_ADDR_STR_SIZE];
    return addrStr(conn->mConnType, &conn->mPeerAddr, buf);
}

// A link-local peer needs the interface it is reached on.
void setScope(BkCTCPConn* conn, BkAddr* peer)
{
    if (peer->mFamily != AF_INET6 || !IN6_IS_ADDR_LINKLOCAL(&peer->mIn6.sin6_addr))
        return;
    BkAddr* loc = &conn->mLocAddr.mBkAddr;
    // A local address that names an interface decides the scope. An unspecified one (::) names
    // none, so the index is then looked up from the peer address. Without a scope the kernel
    // cannot tell which link a link-local address belongs to.
    if (loc->mFamily == AF_INET6 && !IN6_IS_ADDR_UNSPECIFIED(&loc->mIn6.sin6_addr))
        peer->mIn6.sin6_scope_id = loc->mIn6.sin6_scope_id;
    else
        peer->mIn6.sin6_scope_id = (uint32_t)bkUtilGetIfIndexByPeerAddr(peer);
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "scode-id set(%d)", (int)peer->mIn6.sin6_scope_id);
}

// Socket, local bind and options for one resolver result; -1 when this
// result is unusable. Only the request applies the entity's buffer size.
xi32 openNetSock(BkCTCPConn* conn, addrinfo* ai, bool isRequest)
{
    xi32 fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
        // errno is saved before logging, because the calls made for the log line may change it.
        int e = errno;
        ULOG(LOG_MIN, MOD_APP, kSrc, "socket(%d:%s) Fail", e, strerror(e));
        return -1;
    }
    // Without a local host name nothing is bound, and the kernel picks the source address and port
    // at connect time.
    if (conn->mLocalHostName[0] != 0) {
        BkAddr* loc = &conn->mLocAddr.mBkAddr;
        if (bind(fd, reinterpret_cast<sockaddr*>(loc), inetAddrLen(loc->mFamily)) != 0) {
            int e = errno;
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : Bind fail err(%d:%s)", e, strerror(e));
            close(fd);
            return -1;
        }
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "localHost not null. bind success!!");
    }
    BkRtn r = bkUtilSetTCPFd(fd, BK_UTIL_FD_ALL, familyMode(ai->ai_family));
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkUtilSetTCPFd fail: %s", bkUtilRtn2Str(r));
        bkCTCPMakeClose(fd);
        return -1;
    }
    // A failure here counts as an unusable result like the ones above: the descriptor is closed
    // and the caller moves on to the next address.
    if (isRequest && bkCTCPSetSockBuffLen(conn->mEntity, fd) != uTrue) {
        bkCTCPMakeClose(fd);
        return -1;
    }
    return fd;
}

void resultAddr(addrinfo* ai, BkAddr* out)
{
    memset(out, 0, sizeof(*out));
    // The copy is bounded by both sizes, and the rest of out stays zero from the memset. The
    // caller owns this copy, so it outlives freeaddrinfo.
    size_t len = ai->ai_addrlen < sizeof(*out) ? ai->ai_addrlen : sizeof(*out);
    memcpy(out, ai->ai_addr, len);
}

// The 19 back-off steps are one budget for the whole life of the request.
void inprogressStep(BkSensorTimer* sensor, BkCTCPConn* conn, int e)
{
    // The comparison also keeps the index inside g_BkCTCPInprogressToutList, as
    // mInprogressRetryCount holds that list's size. mInprogressRetryVal is not reset when a socket
    // is replaced, so a later attempt goes on at the step where the earlier one stopped.
    if (conn->mInprogressRetryVal < conn->mInprogressRetryCount) {
        bkSensorTimerChangeReload(sensor, g_BkCTCPInprogressToutList[conn->mInprogressRetryVal]);
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "EINPROGRESS conn(%x) fd(%d) peer(%s) inprogress(%d:%d) [%s]",
             (unsigned)(uintptr_t)conn, (int)conn->mFd, peerStr(conn),
             (int)conn->mInprogressRetryVal, (int)conn->mInprogressRetryCount, strerror(e));
        conn->mInprogressRetryVal++;
        return;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "TCP:CANCEL EINPROGRESS conn(%x) fd(%d) peer(%s) inprogress(%d:%d) [%s]",
         (unsigned)(uintptr_t)conn, (int)conn->mFd, peerStr(conn), (int)conn->mInprogressRetryVal,
         (int)conn->mInprogressRetryCount, strerror(e));
    // Must come last, since the abort may release the connection; the log line above still reads
    // its fields.
    bkCTCPMakeAbort(conn, bkCTCPStateCANCEL);
}

// Handles a connect that failed outright. mRetryNum 0 retries without limit, 1 gives up now, and a
// higher count is lowered by one. Starting from 3, the first two failures here leave 2 and then 1,
// and the third cancels the request.
void failureStep(BkSensorTimer* sensor, BkCTCPConn* conn, int e)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "ERROR: conn(%x) fd(%d) mRetryTout(%d) mPeer(%s) connect[%s]",
         (unsigned)(uintptr_t)conn, (int)conn->mFd, (int)conn->mRetryTout, peerStr(conn),
         strerror(e));
    if (conn->mRetryNum == 1) {
        bkCTCPMakeAbort(conn, bkCTCPStateCANCEL);
        return;
    }
    if (conn->mRetryNum > 1)
        conn->mRetryNum--;
    bkCTCPMakeClose(conn->mFd);
    // Setting -1 sends the next timer run of bkCTCPConnectRetryNet down the path that resolves the
    // host again and opens a new socket. With the old number left in place it would call connect
    // on a closed descriptor.
    conn->mFd = -1;
    // The timer may still be running at a short in-progress period, so it is put back to the retry
    // interval.
    bkSensorTimerChangeReload(sensor, conn->mRetryTout);
}

// Hands the connection to the timer as its user pointer, which is where
// bkCTCPEstablishClientRetryFn finds it again. On failure mSensorTimer is left alone and the
// caller has to clean the connection.
bool registerRetry(BkCTCPConn* conn, xui32 period)
{
    BkSensorTimer* t = nullptr;
    BkRtn          r = addTimer(conn->mEntity->mWorld, bkCTCPEstablishClientRetryFn, 0, period, conn, &t);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : conn(%x) retry timer register. err(%s:%u)",
             (unsigned)(uintptr_t)conn, bkUtilRtn2Str(r), (unsigned)r);
        return false;
    }
    conn->mSensorTimer = t;
    return true;
}

} // namespace

// The timeouts are in units of 10 ms. For TCP these defaults mean a retry each second (100) and a
// first in-progress poll after 200 ms (20). mRetryNum 0 sets no limit on retries, and
// mOnePollRcvNum 1 leaves the entity's own value in force.
BkRtn bkCTCPReqConnOptSetDefault(BkCTCPReqConnOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPReqConnOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mPri = 1;
    opt->mRetryNum = 0;
    opt->mRetryTout = 100;
    opt->mInprogressRetryTout = 20;
    opt->mIsSoftClose = uFalse;
    opt->mForced = uFalse;
    opt->mOnePollRcvNum = 1;
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// TCP

BkCTCPConn* BkCTCPEntity::mRequestConnection(xc8* hostName, xui16 port, xc8* localHostName,
                                             xc8 pri, void* userPtr, xui32 retryNum,
                                             xui32 retryTout, xui32 inprogressRetryTout,
                                             xui16 lport, Boolean isSoftClose,
                                             xui32 onePollRcvNum, BkIPvMode ipmode)
{
    // Takes a slot, resolves the peer, starts the first connect and leaves the rest to the timer.
    // A returned connection is therefore only requested: even a connect that succeeds at once is
    // reported by the first timer run, and a refused one is retried from there. Each failure after
    // the slot is taken must call mClean before returning null.
    BkCTCPConn* conn = mTakeSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<mRequestConnection:TCP> : new Conn Set mConnArray");
        return nullptr;
    }
    conn->mIsSoftClose = isSoftClose;
    // Values 0 and 1 mean no wish of the caller's own, so the entity's setting applies.
    conn->mOnePollRcvNum = onePollRcvNum >= 2 ? onePollRcvNum : mOnePollRcvNum;
    copyName(conn->mHostName, hostName);
    copyName(conn->mLocalHostName, localHostName);
    conn->mPri = pri;
    conn->mUserPtr = userPtr;
    conn->mPortNum = port;
    conn->mRetryNum = retryNum;
    conn->mRetryTout = tcpRetryMs(retryTout);
    conn->mInprogressRetryTout = tcpInprogressMs(inprogressRetryTout);
    // The in-progress budget starts here, once per request.
    conn->mInprogressRetryVal = 0;
    conn->mInprogressRetryCount = g_BkCTCPInprogressToutListSize;
    conn->mConnType = bkCTCPConnTypeTCP;
    conn->mChoice = bkCTCPChoiceClient;

    memset(&conn->mLocAddr, 0, sizeof(conn->mLocAddr));
    memset(&conn->mPeerAddr, 0, sizeof(conn->mPeerAddr));
    conn->mIPvMode = ipmode;
    // AF_UNSPEC lets getaddrinfo return both IPv4 and IPv6 results, which the loop below tries in
    // the order given.
    sa_family_t fam = ipmode == bkIPvModeV6 ? AF_INET6 : ipmode == bkIPvModeV4 ? AF_INET : AF_UNSPEC;
    conn->mLocAddr.mBkAddr.mFamily = fam;
    conn->mPeerAddr.mBkAddr.mFamily = fam;
    conn->mHints.ai_family = fam;
    snprintf(conn->mPortStr, sizeof(conn->mPortStr), "%u", (unsigned)port);

    BkRtn r = bkUtilSetAddrFromHostName(ipmode, conn->mLocalHostName, &conn->mLocAddr.mBkAddr, lport);
    if (r != bkRtn_SUCCESS) {
        // Logged before mClean because the message reads the host name stored in the connection.
        ULOG(LOG_MIN, MOD_APP, kSrc, "ERROR : host[%s], error[%s]", conn->mLocalHostName,
             bkUtilRtn2Str(r));
        conn->mClean();
        return nullptr;
    }

    addrinfo* res = nullptr;
    // The lookup is synchronous, so the caller waits for the resolver even though the connect
    // itself does not block.
    int rc = getaddrinfo(conn->mHostName, conn->mPortStr, &conn->mHints, &res);
    if (rc != 0) {
        conn->mClean();
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
        return nullptr;
    }

    // The retry interval applies unless the connect turns out to be pending, in which case the
    // shorter in-progress period replaces it.
    xui32 period = conn->mRetryTout;
    // The first address that yields a socket is kept, even when its connect is refused. Only an
    // unusable socket or EADDRNOTAVAIL moves on to the next address.
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        xi32 fd = openNetSock(conn, ai, true);
        if (fd < 0)
            continue;
        BkAddr peer;
        resultAddr(ai, &peer);
        setScope(conn, &peer);
        int cr = connect(fd, reinterpret_cast<sockaddr*>(&peer), inetAddrLen(peer.mFamily));
        int e = cr != 0 ? errno : 0;
        if (cr != 0 && e == EADDRNOTAVAIL) {
            bkCTCPMakeClose(fd);
            continue;
        }
        conn->mFd = fd;
        // Kept for the first timer run, which reads 0 as already connected and otherwise calls
        // connect again.
        conn->mRtnConnect = cr;
        conn->mPeerAddr.mBkAddr = peer;
        if (cr != 0 && isInprogress(e))
            period = conn->mInprogressRetryTout;
        break;
    }
    freeaddrinfo(res);
    // Still negative when no address gave a socket; this relies on a fresh slot starting with a
    // negative mFd.
    if (conn->mFd < 0) {
        conn->mClean();
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : socket open fail");
        return nullptr;
    }
    if (!registerRetry(conn, period)) {
        conn->mClean();
        return nullptr;
    }
    return conn;
}

BkRtn bkCTCPRequestConnection(BkCTCPEntity* pEntity, BkIPvMode ipmode, xc8* remoteHost,
                              xui16 rport, xc8* localHost, xui16 lport, void* userPtr,
                              BkCTCPReqConnOpt* opt, BkCTCPConn** cliConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPRequestConnection");
    // Arguments are checked before a slot is taken, so a refused call leaves the entity unchanged.
    // cliConn is written only on success, and success means that the request has started, not that
    // the peer has answered.
    if (pEntity == nullptr || remoteHost == nullptr || cliConn == nullptr || opt == nullptr ||
        rport == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : null input(%p,%p,%u,%p, %p)",
             (void*)pEntity, (void*)remoteHost, (unsigned)rport, (void*)cliConn, (void*)opt);
        return bkRtn_BADARG;
    }
    // The unsigned cast turns a negative mode into a large number, so this one comparison rejects
    // both ends of the range.
    if ((xui32)ipmode >= (xui32)bkIPvModeMax) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : invalid ipmode(%d)", (int)ipmode);
        return bkRtn_BADARG;
    }
    if (!nameFits(remoteHost) || !nameFits(localHost)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : host name longer than %u",
             BK_CTCP_HOST_NAME_MAX);
        return bkRtn_BADARG;
    }
    BkCTCPConn* conn = pEntity->mRequestConnection(
        remoteHost, rport, localHost, opt->mPri, userPtr, opt->mRetryNum, opt->mRetryTout,
        opt->mInprogressRetryTout, lport, opt->mIsSoftClose, opt->mOnePollRcvNum, ipmode);
    // Lack of a slot, a failed lookup, a socket error and a timer error all end up as
    // bkRtn_BADVAL; the log line written at the point of failure tells them apart.
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : invalid value");
        return bkRtn_BADVAL;
    }
    *cliConn = conn;
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPRequestConnection");
    return bkRtn_SUCCESS;
}

// One timer run for a TCP connection. With a descriptor open it checks on that connect; without
// one it resolves the host and starts a new attempt. uTrue means the outcome was dealt with,
// cancelling included, and the connection may be gone by then. uFalse asks
// bkCTCPEstablishClientRetryFn to abort it.
Boolean bkCTCPConnectRetryNet(BkSensorTimer* sensor, BkCTCPConn* conn)
{
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: bkCTCPConnectRetryNet conn is null");
        return uFalse;
    }
    if (conn->mEntity == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPConnectRetryNet> ERROR: conn(%x) fd(%d) entity is null",
             (unsigned)(uintptr_t)conn, (int)conn->mFd);
        return uFalse;
    }
    BkCTCPEntity* ent = conn->mEntity;

    if (conn->mFd >= 0) {
        // The connect made by the request already succeeded, so all that remains is to report it.
        if (conn->mRtnConnect == 0) {
            bkCTCPMakeConnected(ent, conn);
            return uTrue;
        }
        BkAddr* peer = &conn->mPeerAddr.mBkAddr;
        // Calling connect again on the same socket asks for its state: 0 or EISCONN once
        // established, EALREADY while pending, another error when the attempt failed.
        int cr = connect(conn->mFd, reinterpret_cast<sockaddr*>(peer), inetAddrLen(peer->mFamily));
        int e = cr != 0 ? errno : 0;
        conn->mRtnConnect = cr;
        if (cr == 0) {
            bkCTCPMakeConnected(ent, conn);
        } else if (isInprogress(e)) {
            inprogressStep(sensor, conn, e);
        } else if (e == EISCONN) {
            ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "EISCONN conn(%x) fd(%d) [%s]", (unsigned)(uintptr_t)conn,
                 (int)conn->mFd, strerror(e));
            bkCTCPMakeConnected(ent, conn);
        } else {
            failureStep(sensor, conn, e);
        }
        return uTrue;
    }

    if (conn->mRetryNum == 0)
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "retryNum is zero, fd(%d)", (int)conn->mFd);
    addrinfo* res = nullptr;
    // Resolving again for each new socket picks up a changed address. If the lookup fails, uFalse
    // ends the request whatever mRetryNum still holds.
    int rc = getaddrinfo(conn->mHostName, conn->mPortStr, &conn->mHints, &res);
    if (rc != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
        return uFalse;
    }
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        xi32 fd = openNetSock(conn, ai, false);
        if (fd < 0)
            continue;
        BkAddr peer;
        resultAddr(ai, &peer);
        setScope(conn, &peer);
        int cr = connect(fd, reinterpret_cast<sockaddr*>(&peer), inetAddrLen(peer.mFamily));
        int e = cr != 0 ? errno : 0;
        if (cr != 0 && e == EADDRNOTAVAIL) {
            bkCTCPMakeClose(fd);
            continue;
        }
        // Freed before the action, since this branch returns; peer is a copy and stays valid.
        freeaddrinfo(res);
        // Recorded before acting: the action may release the connection.
        conn->mFd = fd;
        conn->mRtnConnect = cr;
        conn->mPeerAddr.mBkAddr = peer;
        // e is 0 when cr is 0, so the tests below see an error code only for a connect that did
        // not succeed at once.
        if (cr == 0 || e == EISCONN)
            bkCTCPMakeConnected(ent, conn);
        else if (isInprogress(e))
            inprogressStep(sensor, conn, e);
        else
            failureStep(sensor, conn, e);
        return uTrue;
    }
    freeaddrinfo(res);
    int e = errno;
    ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : conn(%x) fd(%d) socket open [%s]",
         (unsigned)(uintptr_t)conn, (int)conn->mFd, strerror(e));
    return uFalse;
}

// ---------------------------------------------------------------------------
// Unix domain

BkCTCPConn* BkCTCPEntity::mRequestConnection(xc8* peerName, xc8* localName, xc8 pri,
                                             void* userPtr, xui32 retryNum, xui32 retryTout,
                                             xui32 inprogressRetryTout, Boolean forced,
                                             xui32 onePollRcvNum)
{
    const xc8* src = "<mRequestConnection:UnTCP>";
    // Same scheme as the TCP request, but a path needs no resolver and gives one address, so there
    // is one socket and no loop. There is no step budget either: a pending connect is polled at
    // the fixed mInprogressRetryTout.
    BkCTCPConn* conn = mTakeSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : new Conn Set mConnArray", src);
        return nullptr;
    }
    conn->mForced = forced;
    conn->mOnePollRcvNum = onePollRcvNum >= 2 ? onePollRcvNum : mOnePollRcvNum;
    copyName(conn->mHostName, peerName);
    copyName(conn->mLocalHostName, localName);
    conn->mPri = pri;
    conn->mUserPtr = userPtr;
    conn->mRetryNum = retryNum;
    // Unlike TCP there is no one-second floor: 5 units give 50 ms.
    conn->mRetryTout = unMs(retryTout);
    conn->mInprogressRetryTout = unMs(inprogressRetryTout);
    conn->mConnType = bkCTCPConnTypeUnTCP;
    conn->mChoice = bkCTCPChoiceClient;

    memset(&conn->mLocAddr, 0, sizeof(conn->mLocAddr));
    memset(&conn->mPeerAddr, 0, sizeof(conn->mPeerAddr));
    conn->mLocAddr.mUnAddr.sun_family = AF_UNIX;
    conn->mPeerAddr.mUnAddr.sun_family = AF_UNIX;
    // Remembers which of the two names was rejected, so that one log line serves both.
    const xc8* bad = nullptr;
    BkRtn r = bkUtilSetAddrUn(conn->mLocalHostName, &conn->mLocAddr.mUnAddr);
    if (r != bkRtn_SUCCESS)
        bad = conn->mLocalHostName;
    else if ((r = bkUtilSetAddrUn(conn->mHostName, &conn->mPeerAddr.mUnAddr)) != bkRtn_SUCCESS)
        bad = conn->mHostName;
    if (bad != nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mRequestConnection: invalid hostName[%s] err{%s:%u}", bad,
             bkUtilRtn2Str(r), (unsigned)r);
        conn->mClean();
        return nullptr;
    }

    xi32 fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : socket open [%s]", src, strerror(errno));
        conn->mClean();
        return nullptr;
    }
    // From here on the descriptor belongs to the connection, which is why the failure paths below
    // call only mClean and not close.
    conn->mFd = fd;
    if (conn->mLocalHostName[0] != 0) {
        // Binding fails while the path exists, so forced removes a leftover socket file first. It
        // removes whatever file has that name.
        if (forced)
            unlink(conn->mLocalHostName);
        if (uLogBindOwn(fd, &conn->mLocAddr.mUnAddr) != 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : socket localbind [%s](%s)", src,
                 conn->mLocalHostName, strerror(errno));
            conn->mClean();
            return nullptr;
        }
    }
    r = bkUtilSetUnTCPFd(fd, BK_UTIL_FD_ALL);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : socket option set [%s] err[%s,%u]", src,
             strerror(errno), bkUtilRtn2Str(r), (unsigned)r);
        conn->mClean();
        return nullptr;
    }
    if (bkCTCPSetSockBuffLen(this, fd) != uTrue) {
        conn->mClean();
        return nullptr;
    }
    // Only the result is kept. The first timer run calls connect again if it is not 0 and sorts
    // out the error then.
    conn->mRtnConnect =
        connect(fd, reinterpret_cast<sockaddr*>(&conn->mPeerAddr.mUnAddr), sizeof(sockaddr_un));
    if (!registerRetry(conn, conn->mInprogressRetryTout)) {
        conn->mClean();
        return nullptr;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "%s Request conn(%x) fd(%d) ", src, (unsigned)(uintptr_t)conn,
         (int)fd);
    return conn;
}

BkRtn bkCTCPRequestConnection(BkCTCPEntity* pEntity, xc8* remoteHost, xc8* localHost,
                              void* userPtr, BkCTCPReqConnOpt* opt, BkCTCPConn** cliConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPRequestConnection");
    // Unlike in the TCP overload, localHost must not be null here.
    if (pEntity == nullptr || remoteHost == nullptr || localHost == nullptr || cliConn == nullptr ||
        opt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : null input(%p,%p,%p,%p,%p)",
             (void*)pEntity, (void*)remoteHost, (void*)localHost, (void*)cliConn, (void*)opt);
        return bkRtn_BADARG;
    }
    if (!nameFits(remoteHost) || !nameFits(localHost)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : path longer than %u",
             BK_CTCP_HOST_NAME_MAX);
        return bkRtn_BADARG;
    }
    // This overload passes on mForced, where the TCP one passes mIsSoftClose; the other flag has
    // no effect here.
    BkCTCPConn* conn = pEntity->mRequestConnection(remoteHost, localHost, opt->mPri, userPtr,
                                                   opt->mRetryNum, opt->mRetryTout,
                                                   opt->mInprogressRetryTout, opt->mForced,
                                                   opt->mOnePollRcvNum);
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPRequestConnnection : invalid value");
        return bkRtn_BADVAL;
    }
    *cliConn = conn;
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPRequestConnection");
    return bkRtn_SUCCESS;
}

Boolean bkCTCPConnectRetryUn(BkSensorTimer* sensor, BkCTCPConn* conn)
{
    const xc8* src = "<bkCTCPConnectRetryUn>";
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: bkCTCPConnectRetryUn conn is null");
        return uFalse;
    }
    if (conn->mEntity == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR: conn(%x) fd(%d) entity is null", src,
             (unsigned)(uintptr_t)conn, (int)conn->mFd);
        return uFalse;
    }
    BkCTCPEntity* ent = conn->mEntity;
    // After a failed attempt the socket was closed, so a new one is opened, bound and set up
    // before connecting in this same run. Until it is stored in mFd the descriptor belongs to this
    // block, so its error paths close it themselves.
    if (conn->mFd < 0) {
        xi32 fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : conn(%x) fd(%d) socket open [%s]", src,
                 (unsigned)(uintptr_t)conn, (int)fd, strerror(errno));
            return uFalse;
        }
        if (conn->mLocalHostName[0] != 0) {
            if (conn->mForced)
                unlink(conn->mLocalHostName);
            if (uLogBindOwn(fd, &conn->mLocAddr.mUnAddr) != 0) {
                ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : conn(%x) fd(%d)socket bind [%s]. %s", src,
                     (unsigned)(uintptr_t)conn, (int)fd, conn->mLocalHostName, strerror(errno));
                close(fd);
                return uFalse;
            }
        }
        if (bkUtilSetUnTCPFd(fd, BK_UTIL_FD_ALL) != bkRtn_SUCCESS) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "%s ERROR : conn(%x) fd(%d) socket option [%s]", src,
                 (unsigned)(uintptr_t)conn, (int)fd, strerror(errno));
            close(fd);
            return uFalse;
        }
        conn->mFd = fd;
    }
    // True only when the request's own connect succeeded. A socket reopened above follows a failed
    // connect, which left a non-zero result, so it goes on to the connect below.
    if (conn->mRtnConnect == 0) {
        bkCTCPMakeConnected(ent, conn);
        return uTrue;
    }
    int cr = connect(conn->mFd, reinterpret_cast<sockaddr*>(&conn->mPeerAddr.mUnAddr),
                     sizeof(sockaddr_un));
    int e = cr != 0 ? errno : 0;
    conn->mRtnConnect = cr;
    if (cr == 0 || e == EISCONN) {
        if (cr != 0)
            ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "EISCONN conn(%x) fd(%d) [%s]", (unsigned)(uintptr_t)conn,
                 (int)conn->mFd, strerror(e));
        bkCTCPMakeConnected(ent, conn);
        return uTrue;
    }
    if (isInprogress(e)) {
        // No step is counted here, so polling goes on at this period for as long as the connect
        // stays pending.
        bkSensorTimerChangeReload(sensor, conn->mInprogressRetryTout);
        return uTrue;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "ERROR: conn(%x) fd(%d) mRetryTout(%d) mPeer(%s) connect[%s]",
         (unsigned)(uintptr_t)conn, (int)conn->mFd, (int)conn->mRetryTout, peerStr(conn),
         strerror(e));
    // 1 marks the last permitted failure: starting from 2, the first failure leaves 1 and the
    // second cancels. 0 is never lowered, so it retries without limit.
    if (conn->mRetryNum == 1) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s conn->mRetryNum=1", src);
        bkCTCPMakeAbort(conn, bkCTCPStateCANCEL);
        return uTrue;
    }
    if (conn->mRetryNum == 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s conn->mRetryNum=0", src);
    } else {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "%s conn->mRetryNum(%d)", src, (int)conn->mRetryNum);
        conn->mRetryNum--;
    }
    bkCTCPMakeClose(conn->mFd);
    // Makes the next run open a new socket instead of reusing the closed number.
    conn->mFd = -1;
    bkSensorTimerChangeReload(sensor, conn->mRetryTout);
    return uTrue;
}

// ---------------------------------------------------------------------------
// Retry timer

void bkCTCPEstablishClientRetryFn(BkWorld* pWorld, BkSensorTimer* sensor)
{
    // Starts as null, so a user pointer that is not filled in ends in the null branch below.
    void* up = nullptr;
    bkSensorTimerGetUserPtr(sensor, &up);
    BkCTCPConn* conn = static_cast<BkCTCPConn*>(up);
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: bkCTCPEstablishClientRetry conn is null");
        // With no connection to clean up, the timer itself is removed; otherwise it would fire
        // again with nothing to work on.
        if (sensor != nullptr)
            bkWorldUnregister(pWorld, sensor);
        return;
    }
    // Returning here keeps a connection without an entity away from bkCTCPMakeAbort, which the
    // uFalse from either retry function would lead to.
    if (conn->mEntity == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<bkCTCPEstablishClientRetry> ERROR: conn(%x) fd(%d) entity is null",
             (unsigned)(uintptr_t)conn, (int)conn->mFd);
        return;
    }
    // Any type other than bkCTCPConnTypeUnTCP takes the TCP path. Do not read conn after a uTrue
    // result, as it may have been released.
    Boolean ok = conn->mConnType == bkCTCPConnTypeUnTCP ? bkCTCPConnectRetryUn(sensor, conn)
                                                        : bkCTCPConnectRetryNet(sensor, conn);
    // ABORT stands for an attempt that could not be made, such as a failed lookup or bind. Running
    // out of retries is handled inside the retry functions and uses CANCEL.
    if (ok != uTrue)
        bkCTCPMakeAbort(conn, bkCTCPStateABORT);
}
