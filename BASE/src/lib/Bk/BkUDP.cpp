// UDP endpoint: establish with bind retry, receive per readiness, send,
// information and close.
#include "BASE/Bk/BkUDP.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/ULog.h"

namespace {

// Runs a UDP endpoint on the BkWorld event loop. bkUDPEstablish resolves the local address,
// creates the BkUDP and calls bkUDPInitializeServerFn, which opens and binds the socket and
// registers a read sensor; with retry on, a timer repeats that call until it succeeds. The sensor
// then leads to bkUDPHandleFn, which reads into the endpoint's single buffer and passes each
// datagram to mHandleRead. Sending takes its descriptor from the same sensor, so it fails until
// the endpoint is listening.
constexpr const char* kSrc = "BkUDP";

void closeSock(BkUDP* udp)
{
    // 0 is a valid descriptor, so only negative values mean none. Going back to -1 is what makes
    // the next bkUDPInitializeServerFn open a new socket.
    if (udp->mFd >= 0)
        close(udp->mFd);
    udp->mFd = -1;
}

// The system may keep another size than asked: the one it reports is logged.
bool setBuf(xi32 fd, int opt, const char* setErr, const char* getErr, const char* info)
{
    // The texts passed in are format strings and must match the arguments used here: setErr takes
    // one string, getErr the descriptor, error number and text, info the descriptor and size. A
    // size that cannot be set is a failure, while one that cannot be read back is only logged.
    int size = BK_UDP_SOCK_BUF_SIZE;
    if (setsockopt(fd, SOL_SOCKET, opt, &size, sizeof(size)) != 0) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, setErr, strerror(errno));
        return false;
    }
    int       got = 0;
    socklen_t len = sizeof(got);
    if (getsockopt(fd, SOL_SOCKET, opt, &got, &len) != 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, kSrc, getErr, (int)fd, e, strerror(e));
    } else {
        ULOG(LOG_INFO, MOD_LIBBK, kSrc, info, (int)fd, got);
    }
    return true;
}

int sockFamily(BkUDP* udp)
{
    switch (udp->mIpMode) {
    case bkIPvModeV6: return AF_INET6;
    case bkIPvModeV4: return AF_INET;
    default:
        // All: the family the address resolved to, IPv6 first.
        return udp->mLocAddr.mFamily == AF_INET ? AF_INET : AF_INET6;
    }
}

} // namespace

BkUDP::BkUDP(BkWorld* world, xi32 fd, BkAddr* locAddr, BkUDPHandleRead handleRead, xuc8 pri,
             void* userPtr, xui32 readBuffLen, BkUDPHandleEvent handleEvent, xui32 receiveNum)
{
    mBkWorld = world;
    mFd = fd;
    mPri = pri;
    mState = bkUDPStateINIT;
    mSensorTimer = nullptr;
    mSensorRdFd = nullptr;
    if (locAddr != nullptr)
        mLocAddr = *locAddr;
    else
        memset(&mLocAddr, 0, sizeof(mLocAddr));
    memset(&mReadRemAddr, 0, sizeof(mReadRemAddr));
    mHandleRead = handleRead;
    mHandleEvent = handleEvent;
    // Holds only until bkUDPEstablish puts in the mode of its options, which it must do before the
    // socket is opened.
    mIpMode = bkIPvModeV6;
    mLocHostName[0] = 0;
    mLocPort = 0;
    // A count of 0 would make bkUDPHandleFn leave without reading.
    mReceiveNum = receiveNum == 0 ? 1 : receiveNum;
    mUserPtr = userPtr;
    mReadBuffLen = readBuffLen;
    // One byte more than the read length, for the terminator that bkUDPHandleFn writes after a
    // full-length datagram. A failed allocation leaves null here, and bkUDPEstablish checks for
    // it.
    mReadBuff = new (std::nothrow) xc8[(size_t)readBuffLen + 1];
    mReadLen = 0;
}

BkUDP::~BkUDP()
{
    // Sensors first, while their descriptor is still open.
    if (mSensorRdFd != nullptr)
        bkWorldUnregister(mBkWorld, mSensorRdFd);
    mSensorRdFd = nullptr;
    if (mSensorTimer != nullptr)
        bkWorldUnregister(mBkWorld, mSensorTimer);
    mSensorTimer = nullptr;
    closeSock(this);
    delete[] mReadBuff;
    mReadBuff = nullptr;
}

xi32 BkUDP::mSend(xc8* msg, xui32 len, BkAddr* dest)
{
    xi32 fd = -1;
    // The sensor exists only after a complete set-up, so a send during the retries ends here.
    // errno is set by hand because bkUDPSend takes the reason for a -1 from it.
    if (mSensorRdFd == nullptr || bkSensorRdFdGetFd(mSensorRdFd, &fd) != bkRtn_SUCCESS || fd < 0) {
        errno = ENOTCONN;
        return -1;
    }
    // The length has to be that of the family's own structure, as dest has room for either kind.
    socklen_t alen;
    if (dest->mFamily == AF_INET) {
        alen = sizeof(sockaddr_in);
    } else if (dest->mFamily == AF_INET6) {
        alen = sizeof(sockaddr_in6);
    } else {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "bkSendTo: unknown family: %d", (int)dest->mFamily);
        errno = EAFNOSUPPORT;
        return -1;
    }
    return (xi32)sendto(fd, msg, len, 0, reinterpret_cast<sockaddr*>(dest), alen);
}

Boolean BkUDP::mSetMCIf()
{
    // A copy, so that the interface index written into the scope id does not change mLocAddr.
    // bkUtilMcIf reads the IPv6 interface from that field.
    BkAddr ifa = mLocAddr;
    if (ifa.mFamily == AF_INET6)
        ifa.mIn6.sin6_scope_id = (uint32_t)bkUtilGetIfIndex(&mLocAddr);
    if (bkUtilMcIf(mFd, &ifa) != 0) {
        // Saved first, since building the address text could change errno.
        int e = errno;
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "ERROR : set addr(%s) to default interface for multicast [%s]",
             bkUtilGetSockAddr(&mLocAddr, uFalse, nullptr), strerror(e));
        return uFalse;
    }
    return uTrue;
}

BkRtn bkUDPOptSetDefault(BkUDPOpt* opt)
{
    if (opt == nullptr)
        return bkRtn_BADARG;
    // bkUDPEstablish accepts 0 and 1 only, so this is its upper limit.
    opt->mPri = 1;
    opt->mUserPtr = nullptr;
    // Also the longest datagram delivered whole: recvfrom cuts a longer one to the buffer length
    // and the rest is lost.
    opt->mReadBuffLen = 1500;
    opt->mIpMode = bkIPvModeV6;
    opt->mHostName = nullptr;
    opt->mIsRetry = uTrue;
    opt->mHandleEvent = nullptr;
    opt->mReceiveNum = 1;
    return bkRtn_SUCCESS;
}

Boolean bkUDPInitializeServerFn(BkUDP* udp)
{
    // Each failed attempt closes its socket, so a retry normally enters here. A descriptor given
    // to the constructor skips this block and must already be non-blocking.
    if (udp->mFd < 0) {
        udp->mFd = socket(sockFamily(udp), SOCK_DGRAM, 0);
        if (udp->mFd < 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : socket open [%s]", strerror(errno));
            return uFalse;
        }
        // bkUDPHandleFn may read several times for one readiness; on a blocking socket the read
        // after the last datagram would stop the whole event loop. The flags already set are kept.
        if (fcntl(udp->mFd, F_SETFL, fcntl(udp->mFd, F_GETFL, 0) | O_NONBLOCK) != 0) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : makeNonBlocking [%s]", strerror(errno));
            closeSock(udp);
            return uFalse;
        }
        if (udp->mIpMode == bkIPvModeAll && sockFamily(udp) == AF_INET6) {
            // Dual stack whatever the system default.
            int zero = 0;
            (void)setsockopt(udp->mFd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        }
    }
    // The usual reason for a retry is a port still in use. Closing the socket on failure lets the
    // next attempt start from nothing.
    if (bind(udp->mFd, reinterpret_cast<sockaddr*>(&udp->mLocAddr), sizeof(BkAddr)) != 0) {
        int e = errno;
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR bind : [%s] addr[%s]", strerror(e),
             bkUtilGetSockAddr(&udp->mLocAddr, uFalse, nullptr));
        closeSock(udp);
        return uFalse;
    }
    // Before the sensor: a socket whose buffers cannot be set is a failed
    // attempt, and LISTEN is reported only for a complete one.
    if (!setBuf(udp->mFd, SO_SNDBUF, "ERROR: SO_SNDBUF [%s]",
                "getsockopt(fd(%d) SO_SNDBUF) Fail. err(%d,%s)", "fd(%d) SO_SNDBUF: (%d)") ||
        !setBuf(udp->mFd, SO_RCVBUF, "ERROR: SO_RCVBUF [%s]",
                "getsockopt(fd(%d) SO_RCVBUF) Fail. err(%d,%s)", "fd(%d) SO_RCVBUF: (%d)")) {
        closeSock(udp);
        return uFalse;
    }
    BkSensorRdFdOpt ro;
    bkSensorRdFdOptSetDefault(&ro);
    ro.mHandleRdFd = bkUDPHandleFn;
    ro.mFd = udp->mFd;
    ro.mPri = udp->mPri;
    // This pointer is how bkUDPHandleFn finds the endpoint again.
    ro.mUserPtr = udp;
    if (bkWorldRegister(udp->mBkWorld, &ro, &udp->mSensorRdFd) != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : server BkSensorRdFd Register");
        udp->mSensorRdFd = nullptr;
        closeSock(udp);
        return uFalse;
    }
    // The timer goes only after everything has succeeded; each earlier return leaves it in place
    // for another attempt. When a retry succeeds, this runs inside that timer's own handler.
    if (udp->mSensorTimer != nullptr) {
        bkWorldUnregister(udp->mBkWorld, udp->mSensorTimer);
        udp->mSensorTimer = nullptr;
    }
    udp->mState = bkUDPStateLISTEN;
    // Called last, when state and sensors are final. It can run before bkUDPEstablish returns,
    // which is why that function stores the new pointer for its caller first.
    if (udp->mHandleEvent != nullptr)
        udp->mHandleEvent(udp, udp->mState);
    return uTrue;
}

void bkUDPInitializeServerRetryFn(BkWorld* pWorld, BkSensorTimer* sensor)
{
    (void)pWorld;
    void* up = nullptr;
    if (bkSensorTimerGetUserPtr(sensor, &up) != bkRtn_SUCCESS || up == nullptr)
        return;
    // The result is not needed: success removes the timer, and failure leaves it to fire again.
    bkUDPInitializeServerFn(static_cast<BkUDP*>(up));
}

BkRtn bkUDPEstablish(BkWorld* world, xui16 port, BkUDPHandleRead handleRead, BkUDPOpt* opt,
                     BkUDP** ppUdp)
{
    if (world == nullptr || ppUdp == nullptr)
        return bkRtn_BADARG;
    BkUDPOpt o;
    if (opt != nullptr)
        o = *opt;
    else
        bkUDPOptSetDefault(&o);
    if (o.mPri > 1 || o.mReadBuffLen == 0 || (o.mIsRetry != uFalse && o.mIsRetry != uTrue) ||
        o.mReceiveNum == 0)
        return bkRtn_BADARG;
    // mLocHostName keeps the name whole or not at all.
    if (o.mHostName != nullptr &&
        strnlen(o.mHostName, BK_UDP_HOST_NAME_LEN) >= BK_UDP_HOST_NAME_LEN)
        return bkRtn_BADARG;

    BkAddr addr;
    memset(&addr, 0, sizeof(addr));
    // The name is resolved once, here. Retries bind the stored address and do not notice a later
    // change of the name.
    if (bkUtilSetAddrFromHostName(o.mIpMode, o.mHostName, &addr, port) != bkRtn_SUCCESS) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR");
        return bkRtn_BADARG;
    }
    BkUDP* udp = new (std::nothrow) BkUDP(world, -1, &addr, handleRead, o.mPri, o.mUserPtr,
                                          o.mReadBuffLen, o.mHandleEvent, o.mReceiveNum);
    // A missing object and a missing read buffer are handled alike, as delete accepts null.
    if (udp == nullptr || udp->mReadBuff == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : new BkUDP(%u)", o.mReadBuffLen);
        delete udp;
        return bkRtn_BADVAL;
    }
    *ppUdp = udp;
    if (o.mHostName != nullptr && o.mHostName[0] != 0)
        snprintf(udp->mLocHostName, sizeof(udp->mLocHostName), "%s", o.mHostName);
    else
        snprintf(udp->mLocHostName, sizeof(udp->mLocHostName), "%s", "ANY");
    udp->mLocPort = port;
    udp->mIpMode = o.mIpMode;

    // Registered before the first attempt, so that a bind that works at once finds the timer and
    // removes it. Registered afterwards, it would call the set-up again on a socket already bound.
    if (o.mIsRetry == uTrue) {
        BkSensorTimerOpt to;
        bkSensorTimerOptSetDefault(&to);
        to.mHandleTimer = bkUDPInitializeServerRetryFn;
        to.mInitial = BK_UDP_RETRY_MS;
        to.mReload = BK_UDP_RETRY_MS;
        to.mRepeatNum = 0;
        to.mUserPtr = udp;
        if (bkWorldRegister(world, &to, &udp->mSensorTimer) != bkRtn_SUCCESS) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR:portNo[%d]  register Timer", (int)port);
            udp->mSensorTimer = nullptr;
            delete udp;
            *ppUdp = nullptr;
            return bkRtn_BADVAL;
        }
    }
    // With retry on, success means only that the endpoint exists; the socket may not be bound yet,
    // and the LISTEN event or state tells when it is. Without retry this one attempt decides.
    if (bkUDPInitializeServerFn(udp) == uTrue || o.mIsRetry == uTrue)
        return bkRtn_SUCCESS;
    delete udp;
    *ppUdp = nullptr;
    return bkRtn_BADVAL;
}

void bkUDPHandleFn(BkWorld* pWorld, BkSensorRdFd* sensor)
{
    xi32  fd = -1;
    void* up = nullptr;
    if (bkSensorRdFdGetFd(sensor, &fd) != bkRtn_SUCCESS || fd < 0)
        return;
    if (bkSensorRdFdGetUserPtr(sensor, &up) != bkRtn_SUCCESS)
        return;
    BkUDP* udp = static_cast<BkUDP*>(up);
    if (udp == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: BkUDP conn is NULL");
        // With no endpoint there is no buffer to read into, so the sensor is taken out.
        bkWorldUnregister(pWorld, sensor);
        return;
    }
    xui32 delivered = 0;
    bool  early = false;
    // Reads at most mReceiveNum datagrams per readiness, so that one busy socket cannot hold the
    // event loop. The loop uses udp again after each mHandleRead, so that handler must not delete
    // the endpoint.
    for (xui32 i = 0; i < udp->mReceiveNum; i++) {
        // Set anew for each read, because recvfrom overwrites it with the sender's length.
        socklen_t alen = udp->mIpMode == bkIPvModeV4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        ssize_t   n = recvfrom(fd, udp->mReadBuff, udp->mReadBuffLen, 0,
                               reinterpret_cast<sockaddr*>(&udp->mReadRemAddr), &alen);
        udp->mReadLen = (xi32)n;
        if (n > 0) {
            udp->mReadBuff[n] = 0;
            BkUDPRecvInfo info;
            // The sender address is copied but the data is not: mReadBuff is the endpoint's own
            // buffer, and the next read overwrites it. A handler that needs the bytes later must
            // copy them.
            info.mReadRemAddr = udp->mReadRemAddr;
            info.mReadBuff = udp->mReadBuff;
            info.mReadLen = (xi32)n;
            if (udp->mHandleRead != nullptr)
                udp->mHandleRead(udp, &info);
            else
                ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR: BkUDP conn->mHandleRead is NULL");
            delivered++;
            continue;
        }
        early = true;
        // An empty datagram ends the batch and is not passed on.
        if (n == 0) {
            ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mReadLen = 0");
        } else {
            int e = errno;
            // The queue is drained, the normal end of a batch, so it gets only a debug line.
            if (e == EAGAIN || e == EWOULDBLOCK)
                ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "mReadLen<0 (%s)", strerror(e));
            else
                ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR : bkRecvFrom[%s]", strerror(e));
        }
        break;
    }
    // The common case of one datagram with a limit of one stays silent. One datagram followed by
    // an empty queue is logged with a count of 1.
    if (early || delivered > 1)
        ULOG(LOG_INFO, MOD_LIBBK, kSrc, "receiveNum[%d]", (int)delivered);
}

BkRtn bkUDPSend(BkUDP* udp, xc8* msg, xui32 len, BkAddr* dest, xi32* pWriteLen)
{
    if (udp == nullptr || msg == nullptr || len == 0 || dest == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkUDPSend :  null input(%p, %p, %u)", (void*)udp,
             (void*)msg, len);
        return bkRtn_BADARG;
    }
    xi32 n = udp->mSend(msg, len, dest);
    if (n == -1) {
        int e = errno;
        // A full send buffer gets no error line here, but the caller still receives bkRtn_BADARG
        // as for other failures.
        if (e != EAGAIN && e != EWOULDBLOCK)
            ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR:writeLen -1 addr(%s) data(<%u bytes>) [%s]",
                 bkUtilGetSockAddr(dest, uFalse, nullptr), len, strerror(e));
    } else if ((xui32)n == len) {
        ULOG(LOG_INFO, MOD_LIBBK, kSrc, "UDPWRITE writeLen(%d) sendLen(%d) addr(%s) data(%s)", (int)n,
             (int)len, bkUtilGetSockAddr(dest, uFalse, nullptr), genUtilPayloadDump(msg, len, uFalse));
    } else {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "ERROR:writeLen(%d) sendLen(%d) addr(%s) data(<%u bytes>)", (int)n,
             (int)len, bkUtilGetSockAddr(dest, uFalse, nullptr), len);
    }
    // A partial count is logged as an error above yet returned as success, so a caller that cares
    // must compare *pWriteLen with len. On failure *pWriteLen is left untouched.
    if (n > 0) {
        if (pWriteLen != nullptr)
            *pWriteLen = n;
        return bkRtn_SUCCESS;
    }
    ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkUDPSend : send fail");
    return bkRtn_BADARG;
}

BkRtn bkUDPGetInfo(BkUDP* udp, BkUDPInfo* info)
{
    if (udp == nullptr || info == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "bkUDPGetInfo :  null input(%p, %p)", (void*)udp, (void*)info);
        return bkRtn_BADARG;
    }
    info->mFd = udp->mFd;
    info->mState = udp->mState;
    info->mLocAddr = udp->mLocAddr;
    info->mReadRemAddr = udp->mReadRemAddr;
    // Copies the full length of the target array, so the two name arrays must stay the same size.
    memcpy(info->mLocHostName, udp->mLocHostName, sizeof(info->mLocHostName));
    info->mIpMode = udp->mIpMode;
    info->mLocPort = udp->mLocPort;
    info->mUserPtr = udp->mUserPtr;
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "bkUDPGetInfo : BkUDPConn(%p) mLocAddr(%s)", (void*)udp,
         bkUtilGetSockAddr(&udp->mLocAddr, uFalse, nullptr));
    return bkRtn_SUCCESS;
}

// Ends the endpoint through its destructor, which unregisters the sensors and closes the socket. A
// null pointer is accepted, and udp must not be used afterwards.
BkRtn bkUDPClose(BkUDP* udp)
{
    // Any descriptor, 0 included: a socket left open would keep the port.
    delete udp;
    return bkRtn_SUCCESS;
}
