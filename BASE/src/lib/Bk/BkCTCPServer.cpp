// Listening stream connections: set-up at once or from a retry timer, and
// the accept handler that turns each peer into a connection of the entity.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BASE/Bk/BkUtil.h"
#include "BkCTCPInt.h"

using namespace bkctcp;

namespace {

// Hands conn to the timer as its user pointer, with period as both timer arguments. A failure is
// only logged here. startServer sees false and releases the connection.
bool registerServerRetry(BkCTCPConn* conn, xui32 period)
{
    BkSensorTimer* t = nullptr;
    BkRtn          r = addTimer(conn->mEntity->mWorld, bkCTCPInitializeServerRetryFn, period, period, conn, &t);
    if (r != bkRtn_SUCCESS) {
        // Unix connections carry their path in mLocalHostName, while TCP ones carry mHostName and
        // a port, so each kind logs the fields it has filled.
        if (conn->mConnType == bkCTCPConnTypeUnTCP)
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : hName[%s] retry. err[%s,%u]", conn->mLocalHostName,
                 bkUtilRtn2Str(r), (unsigned)r);
        else
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : hName[%s] portNo[%d] retry. err[%s,%u]",
                 conn->mHostName, (int)conn->mPortNum, bkUtilRtn2Str(r), (unsigned)r);
        return false;
    }
    // The handle must be kept: bkCTCPInitializeServerFn uses it to stop the timer once the
    // listener is up.
    conn->mSensorTimer = t;
    return true;
}

// Listen now or from the retry timer; null (with *ppConn cleared) when the
// connection had to be released.
BkCTCPConn* startServer(BkCTCPConn* conn, Boolean isRetry, xui32 period, BkCTCPConn** ppConn)
{
    // Stored before set-up runs, so the caller's pointer is already in place when
    // bkCTCPInitializeServerFn raises the LISTEN event.
    if (ppConn != nullptr)
        *ppConn = conn;
    // With isRetry no attempt to listen is made here. Success then means only that the timer is
    // registered, and the returned connection has no listening socket yet.
    bool ok = isRetry ? registerServerRetry(conn, period) : bkCTCPInitializeServerFn(conn) == uTrue;
    if (ok)
        return conn;
    // After mClean the slot no longer belongs to the caller, so the pointer handed out above has
    // to be taken back as well.
    conn->mClean();
    if (ppConn != nullptr)
        *ppConn = nullptr;
    return nullptr;
}

// Unix: socket, options, bind and listen into conn->mFd.
bool listenUn(BkCTCPConn* conn)
{
    // Opens a socket only when none is held. A failed attempt ends with mFd back at -1 in
    // bkCTCPInitializeServerFn, so each retry starts on a fresh socket. The error returns below
    // leave mFd open for that same function to close.
    if (conn->mFd < 0) {
        conn->mFd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (conn->mFd < 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : UnTCP server socket open [%s]", strerror(errno));
            return false;
        }
    }
    if (bkUtilSetUnTCPFd(conn->mFd, BK_UTIL_FD_ALL) != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : UnTCP bkUtilSetUnTCPFd");
        return false;
    }
    if (bkCTCPSetSockBuffLen(conn->mEntity, conn->mFd) != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : UnTCP bkCTCPSetSockBuffLen");
        return false;
    }
    // A socket file left by an earlier run makes bind fail with EADDRINUSE. With mForced the path
    // is removed first; without it the file stays and the bind error is reported.
    if (conn->mForced)
        unlink(conn->mLocalHostName);
    if (uLogBindOwn(conn->mFd, &conn->mLocAddr.mUnAddr) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : UnTCP server socket(%s) bind [%s]",
             conn->mLocalHostName, strerror(errno));
        return false;
    }
    if (listen(conn->mFd, BK_CTCP_LISTEN_BACKLOG) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: UnTCP server socket listen [%s]", strerror(errno));
        return false;
    }
    return true;
}

// Ends a pause started by pauseAccept. The timer is periodic but used once, so it unregisters
// itself before anything else, even when the listener turns out to have moved on.
void resumeAcceptFn(BkWorld* w, BkSensorTimer* sensor)
{
    void* up = nullptr;
    bkSensorTimerGetUserPtr(sensor, &up);
    BkCTCPConn* srv = static_cast<BkCTCPConn*>(up);
    bkWorldUnregister(w, sensor);
    // Only the timer the listener currently holds may wake it. A stale timer, whose handle no
    // longer matches mSensorTimer, changes nothing.
    if (srv == nullptr || srv->mSensorTimer != sensor)
        return;
    // Clearing the handle also lets pauseAccept start a new pause, since it returns at once while
    // mSensorTimer is set.
    srv->mSensorTimer = nullptr;
    if (srv->mSensorRdFd != nullptr)
        bkSensorRdFdEnable(srv->mSensorRdFd);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<bkCTCPHandleAcceptFn> fd(%d) accepting again", (int)srv->mFd);
}

// Out of descriptors: the listener stays, its sensor rests for a while
// (a readable listener would be served again every pass) and the owner
// hears FDMAX once per pause.
void pauseAccept(BkCTCPEntity* ent, BkCTCPConn* srv, const char* why)
{
    // mSensorTimer serves two purposes in turn: the set-up retry before listening, the accept
    // pause afterwards. Set-up clears it before LISTEN, so a value here means a pause is already
    // running and FDMAX has been raised for it.
    if (srv->mSensorTimer != nullptr)
        return;
    BkSensorTimer* t = nullptr;
    // The timer is added before the sensor is disabled. If it cannot be added the sensor stays
    // enabled, because a disabled sensor with no timer to wake it would never accept again.
    if (srv->mSensorRdFd == nullptr ||
        addTimer(ent->mWorld, resumeAcceptFn, BK_CTCP_ACCEPT_PAUSE_MS, BK_CTCP_ACCEPT_PAUSE_MS, srv, &t) !=
            bkRtn_SUCCESS)
        return;
    srv->mSensorTimer = t;
    bkSensorRdFdDisable(srv->mSensorRdFd);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<bkCTCPHandleAcceptFn> fd(%d) %s: accepting paused for %u ms", (int)srv->mFd, why,
         BK_CTCP_ACCEPT_PAUSE_MS);
    // Raised last, with the pause fully in place. Nothing here or in the accept handler touches
    // srv after this event.
    raiseEvent(ent, srv, bkCTCPStateFDMAX);
}

// A new descriptor among the last few the process may open.
bool inReserve(xi32 fd)
{
    // Works because the system hands out the lowest free descriptor, so a high number means nearly
    // all are in use. With a soft limit of 1024 and a reserve of, say, 16, descriptor 1007 passes
    // and 1008 is in reserve. The limit is read on each call, so a change at run time counts at
    // once. An unreadable or unlimited limit means no reserve.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return false;
    return (rlim_t)fd + BK_CTCP_FD_RESERVE >= rl.rlim_cur;
}

} // namespace

// Fills the options shared by both kinds of server. mIsSoftClose is passed on only by the TCP
// overload of bkCTCPInitializeServer, and mForced only by the Unix one.
BkRtn bkCTCPInitServerOptSetDefault(BkCTCPInitServerOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitServerOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mPri = 0;
    opt->mIsRetry = uFalse;
    opt->mIsSoftClose = uFalse;
    opt->mForced = uFalse;
    // A value of 1 does not force one receive per poll: mInitializeServer takes the option only
    // above 1 and otherwise uses the entity's own mOnePollRcvNum.
    opt->mOnePollRcvNum = 1;
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Set-up

BkCTCPConn* BkCTCPEntity::mInitializeServer(xc8* hostName, xui16 port, xc8 pri, void* userPtr,
                                            Boolean isRetry, Boolean isSoftClose,
                                            xui32 onePollRcvNum, BkIPvMode ipmode,
                                            BkCTCPConn** ppConn)
{
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "ipmode=%d, host=%s, port=%d", (int)ipmode,
         hostName != nullptr ? hostName : "", (int)port);
    // The address is resolved before a slot is taken, so a bad host name costs no slot. This
    // return and the one for a missing slot leave *ppConn unwritten; only startServer sets or
    // clears it.
    BkAddr loc;
    memset(&loc, 0, sizeof(loc));
    BkRtn r = bkUtilSetAddrFromHostName(ipmode, hostName, &loc, port);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "ERROR: host[%s], error[%s]", hostName != nullptr ? hostName : "",
             bkUtilRtn2Str(r));
        return nullptr;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "Bk Local AddrInfo: ");
    if (ULOG_ON(LOG_DEB0, MOD_LIBBK))
        loc.mDisplay();

    BkCTCPConn* conn = mTakeSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : server Set BkCTCPConn");
        return nullptr;
    }
    copyName(conn->mHostName, hostName);
    conn->mUserPtr = userPtr;
    conn->mPri = pri;
    conn->mIsSoftClose = isSoftClose;
    conn->mPortNum = port;
    conn->mIPvMode = ipmode;
    conn->mChoice = bkCTCPChoiceServer;
    conn->mConnType = bkCTCPConnTypeTCP;
    // 0 and 1 both select the entity's setting, while 5 stays 5.
    conn->mOnePollRcvNum = onePollRcvNum > 1 ? onePollRcvNum : mOnePollRcvNum;
    conn->mLocAddr.mBkAddr = loc;
    // Limits the later getaddrinfo call in bkCTCPListen to the family that was resolved here.
    conn->mHints.ai_family = loc.mFamily;
    // getaddrinfo takes the service as text, so the port is kept in that form too.
    snprintf(conn->mPortStr, sizeof(conn->mPortStr), "%u", (unsigned)port);
    return startServer(conn, isRetry, BK_CTCP_SRV_RETRY_MS, ppConn);
}

// Unix counterpart of the TCP version: the same order of address, slot, fields and start, but with
// a path instead of host and port, the forced flag instead of soft close, and its own retry
// period.
BkCTCPConn* BkCTCPEntity::mInitializeServer(xc8* localName, xc8 pri, void* userPtr,
                                            Boolean isRetry, Boolean forced, xui32 onePollRcvNum,
                                            BkCTCPConn** ppConn)
{
    sockaddr_un un;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    BkRtn r = bkUtilSetAddrUn(localName, &un);
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitializeServer : invalid hostName[%s] err{%s:%u}",
             localName != nullptr ? localName : "", bkUtilRtn2Str(r), (unsigned)r);
        return nullptr;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "conn.localaddr[%s]", un.sun_path);

    BkCTCPConn* conn = mTakeSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : server Set BkCTCPConn");
        return nullptr;
    }
    // This copy of the path serves the logs and the unlink in listenUn; bind uses mUnAddr.
    copyName(conn->mLocalHostName, localName);
    conn->mUserPtr = userPtr;
    conn->mPri = pri;
    conn->mForced = forced;
    conn->mChoice = bkCTCPChoiceServer;
    conn->mConnType = bkCTCPConnTypeUnTCP;
    conn->mOnePollRcvNum = onePollRcvNum > 1 ? onePollRcvNum : mOnePollRcvNum;
    conn->mLocAddr.mUnAddr = un;
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "new conn[0x%p] id[%u]", (void*)conn, conn->mArrId);
    return startServer(conn, isRetry, BK_CTCP_UN_SRV_RETRY_MS, ppConn);
}

// Checks the arguments before any slot is taken. Port 0 is refused, so a system-chosen port cannot
// be requested. With mIsRetry set, success means only that the retry timer runs; the LISTEN event
// tells when the port is really open.
BkRtn bkCTCPInitializeServer(BkCTCPEntity* pEntity, BkIPvMode ipmode, xc8* localHost, xui16 port,
                             void* userPtr, BkCTCPInitServerOpt* opt, BkCTCPConn** srvConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPInitializeServer");
    if (pEntity == nullptr || localHost == nullptr || srvConn == nullptr || opt == nullptr ||
        port == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : invalid null input(%p,%p,%u,%p,%p)",
             (void*)pEntity, (void*)localHost, (unsigned)port, (void*)srvConn, (void*)opt);
        return bkRtn_BADARG;
    }
    // The unsigned cast lets one comparison catch negative values too: -1 becomes a huge number
    // and fails.
    if ((xui32)ipmode >= (xui32)bkIPvModeMax) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : invalid ipmode(%d)", (int)ipmode);
        return bkRtn_BADARG;
    }
    // Has to come before mInitializeServer, which copies the name into the connection.
    if (!nameFits(localHost)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : host name longer than %u",
             BK_CTCP_HOST_NAME_MAX);
        return bkRtn_BADARG;
    }
    BkCTCPConn* conn = pEntity->mInitializeServer(localHost, port, opt->mPri, userPtr, opt->mIsRetry,
                                                  opt->mIsSoftClose, opt->mOnePollRcvNum, ipmode,
                                                  srvConn);
    // A failed lookup, a missing slot and a failed set-up all come back as BADVAL; only the log
    // tells them apart.
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : invalid value");
        return bkRtn_BADVAL;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPInitializeServer");
    return bkRtn_SUCCESS;
}

// Unix overload, with the same meaning of success and BADVAL as the TCP one. localHost is a socket
// path here, so there is no port or IP mode to check.
BkRtn bkCTCPInitializeServer(BkCTCPEntity* pEntity, xc8* localHost, void* userPtr,
                             BkCTCPInitServerOpt* opt, BkCTCPConn** srvConn)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPInitializeServer");
    if (pEntity == nullptr || localHost == nullptr || srvConn == nullptr || opt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : invalid null input(%p,%p,%p,%p)",
             (void*)pEntity, (void*)localHost, (void*)srvConn, (void*)opt);
        return bkRtn_BADARG;
    }
    if (!nameFits(localHost)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : path longer than %u",
             BK_CTCP_HOST_NAME_MAX);
        return bkRtn_BADARG;
    }
    BkCTCPConn* conn = pEntity->mInitializeServer(localHost, opt->mPri, userPtr, opt->mIsRetry,
                                                  opt->mForced, opt->mOnePollRcvNum, srvConn);
    if (conn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitializeServer : invalid value");
        return bkRtn_BADVAL;
    }
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPInitializeServer");
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Listening

Boolean bkCTCPListen(BkCTCPConn* conn)
{
    // Leaves a bound, listening socket in mFd. On false, mFd may still hold an open socket, which
    // bkCTCPInitializeServerFn closes; any other caller would have to do the same.
    if (conn == nullptr || conn->mEntity == nullptr)
        return uFalse;
    // Three ways in: a named host goes through getaddrinfo, an empty name binds the address
    // already stored in mLocAddr, and a descriptor that is already open skips straight to listen.
    if (conn->mFd < 0 && conn->mHostName[0] != 0) {
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "host=%s, port=%s", conn->mHostName, conn->mPortStr);
        addrinfo* res = nullptr;
        int rc = getaddrinfo(conn->mHostName, conn->mPortStr, &conn->mHints, &res);
        if (rc != 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
            return uFalse;
        }
        int lastErr = 0;
        // Candidates are tried in the order given and the first that binds wins. A failing
        // candidate closes its own descriptor before the next is tried, so none leaks.
        for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
            xi32 fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
            if (fd < 0) {
                lastErr = errno;
                continue;
            }
            if (bkCTCPSetSockBuffLen(conn->mEntity, fd) != uTrue) {
                bkCTCPMakeClose(fd);
                continue;
            }
            if (bkUtilSetTCPFd(fd, BK_UTIL_FD_ALL, familyMode(ai->ai_family)) != bkRtn_SUCCESS) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "bkUtilSetTCPFd fail");
                bkCTCPMakeClose(fd);
                continue;
            }
            BkAddr a;
            memset(&a, 0, sizeof(a));
            // Copies no more than the smaller of the two sizes, so a longer address cannot run
            // past a.
            memcpy(&a, ai->ai_addr, ai->ai_addrlen < sizeof(a) ? ai->ai_addrlen : sizeof(a));
            // A link-local IPv6 address is ambiguous without its interface, so the scope id is
            // filled in before bind.
            if (a.mFamily == AF_INET6) {
                a.mIn6.sin6_scope_id = (uint32_t)bkUtilGetIfIndex(&a);
                ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "scode-id set(%d)", (int)a.mIn6.sin6_scope_id);
            }
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), inetAddrLen(a.mFamily)) != 0) {
                // errno is saved at once, since the logging and closing that follow may overwrite
                // it.
                lastErr = errno;
                ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : Bind fail err(%d:%s)", lastErr,
                     strerror(lastErr));
                bkCTCPMakeClose(fd);
                continue;
            }
            // mFd is set only after a successful bind, which is why a negative mFd after the loop
            // means that no candidate worked.
            conn->mFd = fd;
            conn->mLocAddr.mBkAddr = a;
            ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "bind success");
            break;
        }
        // The chosen address was copied into mLocAddr, so nothing refers to this list any more.
        freeaddrinfo(res);
        if (conn->mFd < 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : Could Not open socket err(%d:%s)", lastErr,
                 strerror(lastErr));
            return uFalse;
        }
    } else if (conn->mFd < 0) {
        // Reached for an empty host name, which bkCTCPInitializeServer lets through because it
        // rejects only null.
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "hostName is NULL or empty");
        BkAddr* loc = &conn->mLocAddr.mBkAddr;
        if (loc->mFamily != AF_INET && loc->mFamily != AF_INET6) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "Unknown family (%d)", (int)loc->mFamily);
            return uFalse;
        }
        conn->mFd = socket(loc->mFamily, SOCK_STREAM, 0);
        if (conn->mFd < 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : TCP server socket open [%s]", strerror(errno));
            return uFalse;
        }
        // Mode All sets no IPv6-only option: the wildcard takes IPv4 peers too.
        BkRtn r = bkUtilSetTCPFd(conn->mFd, BK_UTIL_FD_ALL, conn->mIPvMode);
        if (r != bkRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "bkUtilSetTCPFd fail: %s", bkUtilRtn2Str(r));
            return uFalse;
        }
        if (bind(conn->mFd, reinterpret_cast<sockaddr*>(loc), inetAddrLen(loc->mFamily)) != 0) {
            int e = errno;
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : TCP server socket bind [%s]. %s", strerror(e),
                 bkUtilGetSockAddr(loc, uFalse, nullptr));
            return uFalse;
        }
    }
    // The mode is taken again from the address actually bound and replaces the one the caller
    // asked for.
    conn->mIPvMode = conn->mLocAddr.mBkAddr.mGetIPvMode();
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "listen sock IPvMode = %s", modeStr(conn->mIPvMode));
    if (listen(conn->mFd, BK_CTCP_LISTEN_BACKLOG) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: server socket listen [%s]", strerror(errno));
        return uFalse;
    }
    return uTrue;
}

// One complete set-up attempt, run directly by startServer or on each tick of the retry timer. The
// socket listens first, then its sensor is registered, then the retry timer stops and LISTEN is
// raised. On failure no event is raised and the timer is left alone, so the next tick tries again.
Boolean bkCTCPInitializeServerFn(BkCTCPConn* conn)
{
    if (conn == nullptr)
        return uFalse;
    BkCTCPEntity* ent = conn->mEntity;
    if (ent == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: conn(%x) fd(%d) entity is null",
             (unsigned)(uintptr_t)conn, (int)conn->mFd);
        return uFalse;
    }
    bool isUn = conn->mConnType == bkCTCPConnTypeUnTCP;
    bool ok;
    if (isUn) {
        ok = listenUn(conn);
    } else {
        ok = bkCTCPListen(conn) == uTrue;
        if (!ok)
            ULOG(LOG_MIN, MOD_APP, kSrc, "TCPListen fail");
    }
    if (ok) {
        BkSensorRdFdOpt ro;
        bkSensorRdFdOptSetDefault(&ro);
        ro.mHandleRdFd = bkCTCPHandleAcceptFn;
        ro.mFd = conn->mFd;
        ro.mPri = (xuc8)conn->mPri;
        ro.mUserPtr = conn;
        ro.mHandleCleanRdFd = isUn ? bkCTCPHandleCleanRdFd : nullptr;
        BkRtn r = bkWorldRegister(ent->mWorld, &ro, &conn->mSensorRdFd);
        if (r != bkRtn_SUCCESS) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : server BkSensorRdFd Register err(%s:%u)",
                 bkUtilRtn2Str(r), (unsigned)r);
            conn->mSensorRdFd = nullptr;
            ok = false;
        }
    }
    // Also covers a socket that listens but whose sensor could not be registered. The reset to -1
    // matters: both listen functions open a new socket only when mFd is negative.
    if (!ok) {
        bkCTCPMakeClose(conn->mFd);
        conn->mFd = -1;
        return uFalse;
    }
    // Set-up is done, so the retry timer must not fire again. The handle is cleared even if the
    // timer is not unregistered, because pauseAccept would take a leftover value for a running
    // pause.
    if (conn->mSensorTimer != nullptr) {
        if (tmSensorIsMine(ent->mWorld, conn->mSensorTimer, conn))
            bkWorldUnregister(ent->mWorld, conn->mSensorTimer);
        conn->mSensorTimer = nullptr;
    }
    // Set before the event, so whoever handles it already finds the connection in LISTEN.
    conn->mState = bkCTCPStateLISTEN;
    raiseEvent(ent, conn, bkCTCPStateLISTEN);
    return uTrue;
}

// The result of the attempt is ignored on purpose: success unregisters this timer from inside the
// call, and failure leaves it running for the next period.
void bkCTCPInitializeServerRetryFn(BkWorld* pWorld, BkSensorTimer* sensor)
{
    void* up = nullptr;
    bkSensorTimerGetUserPtr(sensor, &up);
    BkCTCPConn* conn = static_cast<BkCTCPConn*>(up);
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: bkCTCPInitializeServerRetryFn conn is null");
        // Without a connection no attempt could ever succeed and stop the timer, so it is removed
        // here.
        if (sensor != nullptr)
            bkWorldUnregister(pWorld, sensor);
        return;
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "bkCTCPInitializeServerRetryFn : conn[%p]", (void*)conn);
    bkCTCPInitializeServerFn(conn);
}

// ---------------------------------------------------------------------------
// Accept

void bkCTCPHandleAcceptFn(BkWorld* pWorld, BkSensorRdFd* sensor)
{
    // Takes one peer per call; others still queued keep the listener readable and are served on
    // later passes. Until a slot takes over the new descriptor, each early exit has to close it.
    void* up = nullptr;
    xi32  lfd = -1;
    bkSensorRdFdGetUserPtr(sensor, &up);
    bkSensorRdFdGetFd(sensor, &lfd);
    BkCTCPConn* srv = static_cast<BkCTCPConn*>(up);
    // A listener's release unregisters this sensor before it clears the
    // entity: either break means the tables are corrupt.
    if (srv == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: serverConn(%d) is null", (int)lfd);
        exit(1);
    }
    BkCTCPEntity* ent = srv->mEntity;
    if (ent == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: entity fd(%d) is null", (int)lfd);
        exit(1);
    }
    bool isUn = srv->mConnType == bkCTCPConnTypeUnTCP;

    BkCTCPAddr peer;
    memset(&peer, 0, sizeof(peer));
    socklen_t len;
    // Signals are held only around accept. Both outcomes must release them: the error branch right
    // after saving errno, the success path before any further checks.
    bkWorldHoldSignals(pWorld);
    if (isUn) {
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "accept for UNIX TCP");
        len = sizeof(sockaddr_un);
    } else {
        ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "accept for network TCP");
        len = sizeof(BkAddr);
    }
    // len goes in as the room available for the peer address, so it has to be set for the socket
    // kind beforehand.
    xi32 fd = accept(lfd, reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0) {
        int e = errno;
        bkWorldReleaseSignals(pWorld);
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR:openFdNum(%d) serverSocket xaccept(%d) err(%d)[%s]",
             (int)ent->mConnArray->mHoldNum, (int)lfd, e, strerror(e));
        // Errors fall into three groups: passing ones leave the listener as it is, shortages pause
        // it, and anything else aborts the listener itself with BADDATA.
        switch (e) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EFAULT:
        case ECONNABORTED:
            return;
        case ENFILE:
        case EMFILE:
        case ENOBUFS:
        case ENOMEM:
            // The peer stays queued until a descriptor is free.
            pauseAccept(ent, srv, strerror(e));
            return;
        default:
            bkCTCPMakeAbort(srv, bkCTCPStateBADDATA);
            return;
        }
    }
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "accept success. fd(%d)", (int)fd);
    bkWorldReleaseSignals(pWorld);
    // Unlike the shortage case above, this peer has already been accepted, so it is closed rather
    // than left queued. Stopping early keeps the last descriptors free for the rest of the
    // process.
    if (inReserve(fd)) {
        bkCTCPMakeClose(fd);
        pauseAccept(ent, srv, "descriptor reserve reached");
        return;
    }

    // IPV6_V6ONLY belongs to the listener: a connected socket refuses it.
    BkRtn r = isUn ? bkUtilSetUnTCPFd(fd, BK_UTIL_FD_ALL)
                   : bkUtilSetTCPFd(fd, BK_UTIL_FD_ALL, bkIPvModeAll);
    // A failure from here on drops this one peer; the listener keeps its state and goes on
    // accepting.
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkUtilSetTCPFd fail: %s", bkUtilRtn2Str(r));
        bkCTCPMakeClose(fd);
        return;
    }
    if (bkCTCPSetSockBuffLen(ent, fd) != uTrue) {
        bkCTCPMakeClose(fd);
        return;
    }
    BkCTCPConn* conn = ent->mTakeSlot();
    if (conn == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : new BkCTCPConn Set");
        bkCTCPMakeClose(fd);
        return;
    }
    // From here the connection owns the descriptor, so there is no further close in this function.
    conn->mFd = fd;
    conn->mChoice = bkCTCPChoiceGClient;
    // The peer inherits the listener's user pointer, priority, close mode, receive count and
    // connection type. All of it must be in place before bkCTCPMakeConnected takes over.
    conn->mUserPtr = srv->mUserPtr;
    conn->mPri = srv->mPri;
    conn->mIsSoftClose = srv->mIsSoftClose;
    conn->mOnePollRcvNum = srv->mOnePollRcvNum;
    conn->mConnType = srv->mConnType;
    conn->mPeerAddr = peer;
    bkCTCPMakeConnected(ent, conn);
}
