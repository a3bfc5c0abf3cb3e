// Time arithmetic, time stamps, socket options, name resolution, address
// texts, multicast and traces.
#include "BASE/Bk/BkUtil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BASE/Gen/GenUtil.h"
#include "BASE/Util/ULog.h"

namespace {
// Collects the library's helpers for time values, sockets, addresses, multicast, memory traces and
// duration sums. Name resolution fills a BkAddr by IP mode and, for IPv6, puts the local interface
// index in the scope id, where the multicast calls later look for it. The address text functions
// write to the caller's buffer or, without one, to static buffers that the next such call
// overwrites. The BkUtilDur calls share one table of slots: sSet marks a start, sGetDiff adds the
// time since then, and sDoCheck prints at intervals. None of this static data is locked.
constexpr long kUsecPerSec = 1000000;
}

timeval operator+(const timeval& a, const timeval& b)
{
    timeval r;
    r.tv_sec = a.tv_sec + b.tv_sec;
    r.tv_usec = a.tv_usec + b.tv_usec;
    // Carries whole seconds out of the microseconds: 0.7 s plus 0.6 s gives 1300000, which becomes
    // 1 s and 300000.
    if (r.tv_usec >= kUsecPerSec) {
        r.tv_sec += r.tv_usec / kUsecPerSec;
        r.tv_usec %= kUsecPerSec;
    }
    return r;
}

timeval operator-(const timeval& a, const timeval& b)
{
    timeval r;
    r.tv_sec = a.tv_sec - b.tv_sec;
    r.tv_usec = a.tv_usec - b.tv_usec;
    if (r.tv_usec < 0) {
        // Rounds the borrow up to whole seconds. For 1.2 s minus 0.5 s the microseconds are
        // -300000, one second is borrowed and 0 s with 700000 remains. A negative result keeps
        // positive microseconds: 0.2 s minus 0.5 s is -1 s and 700000.
        long borrow = (-r.tv_usec + kUsecPerSec - 1) / kUsecPerSec;
        r.tv_sec -= borrow;
        r.tv_usec += borrow * kUsecPerSec;
    }
    return r;
}

timeval& operator+=(timeval& a, const timeval& b)
{
    a = a + b;
    return a;
}

timeval& operator-=(timeval& a, const timeval& b)
{
    a = a - b;
    return a;
}

BkRtn bkUtilGetTimeStr(xc8* buf, timeval* tVal, Boolean isAll)
{
    if (buf == nullptr)
        return bkRtn_BADARG;
    timeval now;
    // Without a time the current one is used.
    if (tVal == nullptr) {
        gettimeofday(&now, nullptr);
        tVal = &now;
    }
    time_t sec = tVal->tv_sec;
    struct tm lt;
    localtime_r(&sec, &lt);
    // The long form is month and day, time, microseconds, as in 0409_170934_000123, and the short
    // form drops the date. With microseconds below one million, buf needs 19 bytes for the long
    // form and 14 for the short, terminators included. The time is local, and tm_mon counts from
    // 0.
    if (isAll == uTrue)
        sprintf(buf, "%02d%02d_%02d%02d%02d_%06ld", lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                lt.tm_min, lt.tm_sec, (long)tVal->tv_usec);
    else
        sprintf(buf, "%02d%02d%02d_%06ld", lt.tm_hour, lt.tm_min, lt.tm_sec, (long)tVal->tv_usec);
    return bkRtn_SUCCESS;
}

namespace {

// Index of the first local interface, in the system's list order, that owns
// exactly this IPv6 address; 0 when none does.
xui32 sIfIndexOfIPv6(const in6_addr& a)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        int e = errno;
        ULOG(LOG_MAJ, MOD_APP, "BkUtil", "getifaddrs() Fail. err(%d,%s)", e, strerror(e));
        return 0;
    }
    xui32 idx = 0;
    for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        // getifaddrs can list an interface without an address, so the pointer is tested before the
        // family is read.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6)
            continue;
        const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr);
        if (memcmp(&s6->sin6_addr, &a, sizeof(a)) == 0) {
            // Gives 0 if the name has gone meanwhile, the same value as for no match.
            idx = if_nametoindex(p->ifa_name);
            ULOG(LOG_DEB0, MOD_APP, "BkUtil", "interface: name(%s) index(%d)", p->ifa_name, (int)idx);
            break;
        }
    }
    // Only here, because ifa_name points into the list.
    freeifaddrs(list);
    return idx;
}

BkRtn sSetAddrV4(xc8* hName, BkAddr* addr, xui16 port)
{
    // Stays 0, the any address, when no name is given.
    in_addr_t a = 0;
    if (hName != nullptr && hName[0] != '\0') {
        a = inet_addr(hName);
        // Text that is not a dotted address gives INADDR_NONE and is looked up as a host name. The
        // broadcast address has that same value and so takes the lookup too.
        if (a == INADDR_NONE) {
            hostent* he = gethostbyname(hName);
            if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) {
                ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR [%s] gethostbyname : [%s]", hName,
                     strerror(errno));
                return bkRtn_ESYSTEM;
            }
            memcpy(&a, he->h_addr_list[0], sizeof(a));
        }
    }
    // Written only once the address is known, so a failure leaves addr as it was. sSetAddrV6
    // differs in clearing addr at the start.
    addr->mIn4.sin_family = AF_INET;
    addr->mIn4.sin_addr.s_addr = a;
    addr->mIn4.sin_port = htons(port);
    return bkRtn_SUCCESS;
}

BkRtn sSetAddrV6(xc8* hName, BkAddr* addr, xui16 port)
{
    memset(addr, 0, sizeof(*addr));
    if (hName == nullptr || hName[0] == '\0') {
        addr->mIn6.sin6_family = AF_INET6;
        addr->mIn6.sin6_addr = in6addr_any;
        addr->mIn6.sin6_port = htons(port);
        return bkRtn_SUCCESS;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET6;
    // Naming one socket type avoids a result entry per type for the same address. Only the first
    // entry is used in any case.
    hints.ai_socktype = SOCK_RAW;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(hName, nullptr, &hints, &res);
    if (rc != 0) {
        ULOG(LOG_DEB0, MOD_APP, "BkUtil", "ERROR : getaddrinfo(for IPv6) Error [%s:%s]", hName,
             gai_strerror(rc));
        return bkRtn_ESYSTEM;
    }
    if (res == nullptr || res->ai_addr == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR getaddrinfo[%s] Error : Addr None", hName);
        if (res != nullptr)
            freeaddrinfo(res);
        return bkRtn_ESYSTEM;
    }
    // Limits the copy to the room in BkAddr.
    size_t len = res->ai_addrlen < sizeof(*addr) ? res->ai_addrlen : sizeof(*addr);
    memcpy(addr, res->ai_addr, len);
    freeaddrinfo(res);
    // Becomes the index of the local interface that owns the address, or 0 for an address not on
    // this host. sMcMember and bkUtilMcIf take their IPv6 interface from here.
    if (addr->mFamily == AF_INET6)
        addr->mIn6.sin6_scope_id = sIfIndexOfIPv6(addr->mIn6.sin6_addr);
    ULOG(LOG_DEB3, MOD_APP, "BkUtil", "OK gethostbyname2 or getipnodebyname : hName,ret,port[%s:%d:%d]",
         hName, 0, (int)port);
    // sin_port and sin6_port share their offset.
    addr->mIn6.sin6_port = htons(port);
    return bkRtn_SUCCESS;
}

} // namespace

BkRtn bkUtilSetAddrFromHostName(BkIPvMode ipmode, xc8* hName, BkAddr* addr, xui16 port)
{
    if (addr == nullptr)
        return bkRtn_BADARG;
    switch (ipmode) {
    case bkIPvModeV4:
        return sSetAddrV4(hName, addr, port);
    case bkIPvModeV6:
        return sSetAddrV6(hName, addr, port);
    case bkIPvModeAll:
        // IPv6 is tried first and IPv4 only if that fails, as it does for a name with IPv4
        // addresses alone. An empty name succeeds as the IPv6 any address, so IPv4 is then not
        // reached.
        if (sSetAddrV6(hName, addr, port) == bkRtn_SUCCESS)
            return bkRtn_SUCCESS;
        if (sSetAddrV4(hName, addr, port) == bkRtn_SUCCESS)
            return bkRtn_SUCCESS;
        return bkRtn_ESYSTEM;
    default:
        return bkRtn_BADVAL;
    }
}

xi32 bkUtilGetIfIndex(BkAddr* addr)
{
    // The 0 returned here cannot be told from an address that no interface owns.
    if (addr == nullptr || addr->mFamily != AF_INET6)
        return 0;
    return (xi32)sIfIndexOfIPv6(addr->mIn6.sin6_addr);
}

namespace {

void sMask16(const xuc8* a, const xuc8* m, xuc8* out)
{
    for (int i = 0; i < 16; i++)
        out[i] = a[i] & m[i];
}

} // namespace

xi32 bkUtilGetIfIndexByPeerAddr(BkAddr* pAddr)
{
    if (pAddr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "BkUtil", "pAddr is NULL");
        return 0;
    }
    if (pAddr->mFamily != AF_INET6)
        return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        int e = errno;
        ULOG(LOG_MAJ, MOD_APP, "BkUtil", "getifaddrs() Fail. err(%d,%s)", e, strerror(e));
        return 0;
    }
    const xuc8* peer = pAddr->mIn6.sin6_addr.s6_addr;
    xi32        idx = 0;
    // Compares networks, not addresses: both sides are masked with the interface's own netmask, so
    // under a 64-bit prefix only the first 8 bytes count. The first match in the system's order
    // wins; prefix lengths are not weighed against each other.
    for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_netmask == nullptr ||
            p->ifa_addr->sa_family != AF_INET6)
            continue;
        const xuc8* loc = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr.s6_addr;
        const xuc8* mask = reinterpret_cast<const sockaddr_in6*>(p->ifa_netmask)->sin6_addr.s6_addr;
        xuc8 locNet[16], peerNet[16];
        sMask16(loc, mask, locNet);
        sMask16(peer, mask, peerNet);
        ULOG(LOG_DEB0, MOD_LIBBK, "BkUtil", "if_name(%s),netmask(%s)", p->ifa_name,
             genUtilGetHexDump(mask, 16, uFalse));
        ULOG(LOG_DEB0, MOD_LIBBK, "BkUtil", "if_name(%s),locNetAddr(%s)", p->ifa_name,
             genUtilGetHexDump(locNet, 16, uFalse));
        ULOG(LOG_DEB0, MOD_LIBBK, "BkUtil", "if_name(%s),peerNetAddr(%s)", p->ifa_name,
             genUtilGetHexDump(peerNet, 16, uFalse));
        if (memcmp(locNet, peerNet, 16) == 0) {
            idx = (xi32)if_nametoindex(p->ifa_name);
            ULOG(LOG_DEB0, MOD_APP, "BkUtil", "interface: name(%s) index(%d)", p->ifa_name, (int)idx);
            break;
        }
    }
    freeifaddrs(list);
    return idx;
}

// ---------------------------------------------------------------------------
// Socket options

namespace {

BkRtn sSetFd(xi32 fd, xui32 flag, bool isTcp)
{
    // Options are applied in a fixed order, and the first failure returns at once. Those already
    // set stay in force, so after an error the descriptor may be half configured.
    int one = 1;
    if (flag & BK_UTIL_FD_NONBLOCK) {
        // F_SETFL replaces the status flags and does not add to them, so other settable flags on
        // the descriptor are cleared.
        if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR: NonBlocking [%s]", strerror(errno));
            return bkRtn_ESYSTEM;
        }
    }
    if (flag & BK_UTIL_FD_REUSEADDR) {
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR: MakeReusable [%s]", strerror(errno));
            return bkRtn_ESYSTEM;
        }
    }
    if (flag & BK_UTIL_FD_LINGER0) {
        linger lg;
        // Lingering switched on with a time of 0 makes close drop unsent data and, on TCP, reset
        // the connection instead of ending it in the normal way.
        lg.l_onoff = 1;
        lg.l_linger = 0;
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) < 0) {
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR: SO_LINGER [%s]", strerror(errno));
            return bkRtn_ESYSTEM;
        }
    }
    // For a descriptor that is not TCP this flag is ignored without an error.
    if (isTcp && (flag & BK_UTIL_FD_NODELAY)) {
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0) {
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR: TCP_NODELAY [%s]", strerror(errno));
            return bkRtn_ESYSTEM;
        }
    }
    if (flag & BK_UTIL_FD_CLOEXEC) {
        // Keeps the descriptor out of programs started by exec, such as the pmap run further down.
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR: FD_CLOEXEC [%s]", strerror(errno));
            return bkRtn_ESYSTEM;
        }
    }
    struct BufOpt {
        xui32       bit;
        int         opt;
        const char* name;
    };
    const BufOpt bufs[2] = {{BK_UTIL_FD_SNDBUF, SO_SNDBUF, "SO_SNDBUF"},
                            {BK_UTIL_FD_RCVBUF, SO_RCVBUF, "SO_RCVBUF"}};
    for (const BufOpt& b : bufs) {
        if ((flag & b.bit) == 0)
            continue;
        int size = BK_UTIL_SOCK_BUF_SIZE;
        if (setsockopt(fd, SOL_SOCKET, b.opt, &size, sizeof(size)) < 0) {
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "ERROR: %s [%s]", b.name, strerror(errno));
            return bkRtn_ESYSTEM;
        }
        // The system may keep another size than the one asked for.
        int       got = 0;
        socklen_t len = sizeof(got);
        // The size is already set, so a failed read-back is logged and does not fail the call.
        // Linux reports double the size it was given.
        if (getsockopt(fd, SOL_SOCKET, b.opt, &got, &len) < 0) {
            int e = errno;
            ULOG(LOG_CRIT, MOD_APP, "BkUtil", "getsockopt(fd(%d) %s) Fail. err(%d,%s)", (int)fd,
                 b.name, e, strerror(e));
        } else {
            ULOG(LOG_INFO, MOD_LIBBK, "BkUtil", "fd(%d) %s: (%d)", (int)fd, b.name, got);
        }
    }
    return bkRtn_SUCCESS;
}

} // namespace

BkRtn bkUtilSetTCPFd(xi32 fd, xui32 flag, BkIPvMode ipmode)
{
    BkRtn rtn = sSetFd(fd, flag, true);
    if (rtn != bkRtn_SUCCESS)
        return rtn;
    // Makes a pure IPv6 socket refuse IPv4 traffic, so that an IPv4 socket can hold the same port.
    // A failure is only logged, and in the other modes the system default stays.
    if (ipmode == bkIPvModeV6) {
        int one = 1;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) < 0) {
            int e = errno;
            ULOG(LOG_INFO, MOD_APP, "BkUtil", "setsockopt(fd(%d) IPV6_V6ONLY) Fail. err(%d,%s)",
                 (int)fd, e, strerror(e));
        }
    }
    return bkRtn_SUCCESS;
}

BkRtn bkUtilSetUnTCPFd(xi32 fd, xui32 flag)
{
    return sSetFd(fd, flag, false);
}

// ---------------------------------------------------------------------------
// IP mode of a text, Unix paths

BkRtn bkUtilGetIPvMode(xc8* ipstr, BkIPvMode* ipmode, BkAddr* bkaddr)
{
    if (ipstr == nullptr || ipmode == nullptr)
        return bkRtn_BADARG;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    // With one socket type each address appears once, so the number of entries counted below is
    // the number of addresses.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int       rc = getaddrinfo(ipstr, nullptr, &hints, &res);
    if (rc != 0) {
        int e = errno;
        ULOG(LOG_MAJ, MOD_APP, "BkUtil", "ERROR : fail getaddrinfo() [ip:%s]. err(%d:%s)", ipstr, e,
             strerror(e));
        return bkRtn_BADARG;
    }
    int n = 0;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next)
        n++;
    addrinfo* chosen = nullptr;
    BkIPvMode mode = bkIPvModeAll;
    // The count decides the mode. One entry gives the mode of its family. Two give bkIPvModeAll,
    // with the first entry taken if it is IPv6 and the second otherwise. None, or three and more,
    // leave chosen null and the call is refused.
    if (n == 1) {
        chosen = res;
        mode = res->ai_family == AF_INET6 ? bkIPvModeV6
               : res->ai_family == AF_INET ? bkIPvModeV4
                                           : bkIPvModeAll;
    } else if (n == 2) {
        chosen = res->ai_family == AF_INET6 ? res : res->ai_next;
        mode = bkIPvModeAll;
    }
    // Refused before *ipmode or bkaddr is written, so the caller's values stay.
    if (chosen == nullptr) {
        if (res != nullptr)
            freeaddrinfo(res);
        return bkRtn_BADARG;
    }
    *ipmode = mode;
    if (bkaddr != nullptr && chosen->ai_addr != nullptr) {
        // Copies no more than BkAddr can hold. The port in it is 0, as no service was asked for.
        size_t len = chosen->ai_addrlen < sizeof(*bkaddr) ? chosen->ai_addrlen : sizeof(*bkaddr);
        memcpy(bkaddr, chosen->ai_addr, len);
    }
    freeaddrinfo(res);
    return bkRtn_SUCCESS;
}

BkRtn bkUtilSetAddrUn(xc8* name, sockaddr_un* addr)
{
    if (name == nullptr || addr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkUtil", "Invalid NULL Input for bkUtilSetAddrUn()");
        return bkRtn_BADARG;
    }
    // The path and its terminator must fit sun_path.
    size_t len = strnlen(name, sizeof(addr->sun_path));
    // strnlen stops at the size of sun_path, so reaching it means that there is no room for the
    // terminator.
    if (len >= sizeof(addr->sun_path)) {
        ULOG(LOG_MIN, MOD_LIBBK, "BkUtil", "bkUtilSetAddrUn : path too long(%zu)", strlen(name));
        return bkRtn_BADARG;
    }
    // Only the path is filled in; setting sun_family is left to the caller.
    memset(addr->sun_path, 0, sizeof(addr->sun_path));
    memcpy(addr->sun_path, name, len + 1);
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Address and path texts

namespace {

// Separate buffers per family let one IPv4 and one IPv6 text stand in the same log call, but two
// texts of one family would overwrite each other. The longest IPv4 form is 33 characters and fits.
xc8 sAddrStr4[40];
xc8 sAddrStr6[BK_UTIL_SOCKADDR_STR_SIZE];
xc8 sAddrStrUn[BK_UTIL_SOCKADDRUN_STR_SIZE];

} // namespace

xc8* bkUtilGetSockAddr(BkAddr* addr, Boolean isAll, xc8* obuff, xui32 obuffSize)
{
    xc8* out = obuff;
    if (out == nullptr) {
        // A null address uses the IPv6 buffer. The caller's size is replaced, since it says
        // nothing about the static buffers.
        bool v4 = addr != nullptr && addr->mFamily == AF_INET;
        out = v4 ? sAddrStr4 : sAddrStr6;
        obuffSize = v4 ? sizeof(sAddrStr4) : sizeof(sAddrStr6);
    }
    if (obuffSize == 0)
        return out;
    // Emptied first, so a null address or an unknown family gives an empty text.
    out[0] = '\0';
    if (addr == nullptr)
        return out;
    if (addr->mFamily == AF_INET) {
        // The address is in network order, so its bytes in memory already read from left to right.
        const xuc8* b = reinterpret_cast<const xuc8*>(&addr->mIn4.sin_addr.s_addr);
        int         port = ntohs(addr->mIn4.sin_port);
        if (isAll == uTrue)
            snprintf(out, obuffSize, "%d:(%0x)%d.%d.%d.%d/%d", (int)addr->mFamily,
                     (unsigned)ntohl(addr->mIn4.sin_addr.s_addr), b[0], b[1], b[2], b[3], port);
        else
            snprintf(out, obuffSize, "%d.%d.%d.%d/%d", b[0], b[1], b[2], b[3], port);
    } else if (addr->mFamily == AF_INET6) {
        xc8 text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &addr->mIn6.sin6_addr, text, sizeof(text)) == nullptr)
            text[0] = '\0';
        int port = ntohs(addr->mIn6.sin6_port);
        if (isAll == uTrue) {
            xui32 w[4];
            // Copied into words so that ntohl can turn each one for the hexadecimal form.
            memcpy(w, &addr->mIn6.sin6_addr, sizeof(w));
            snprintf(out, obuffSize, "INET6:%d/Flw:0x%x/%s(%08x.%08x.%08x.%08x)/P:%d/Scp:%d",
                     (int)addr->mFamily, (unsigned)addr->mIn6.sin6_flowinfo, text,
                     (unsigned)ntohl(w[0]), (unsigned)ntohl(w[1]), (unsigned)ntohl(w[2]),
                     (unsigned)ntohl(w[3]), port, (int)addr->mIn6.sin6_scope_id);
        } else if (port != 0) {
            // The short IPv6 form leaves out a port of 0, whereas the IPv4 form prints /0.
            snprintf(out, obuffSize, "%s/%d", text, port);
        } else {
            snprintf(out, obuffSize, "%s", text);
        }
    }
    return out;
}

xc8* bkUtilGetSockAddr(BkAddr* addr, Boolean isAll, xc8* obuff)
{
    // Takes the caller's buffer to be BK_UTIL_SOCKADDR_STR_SIZE bytes long; a shorter one needs
    // the form with a size.
    return bkUtilGetSockAddr(addr, isAll, obuff, BK_UTIL_SOCKADDR_STR_SIZE);
}

xc8* bkUtilGetSockAddrUn(sockaddr_un* addr, Boolean isAll, xc8* obuff, xui32 obuffSize)
{
    xc8* out = obuff;
    if (out == nullptr) {
        out = sAddrStrUn;
        obuffSize = sizeof(sAddrStrUn);
    }
    if (obuffSize == 0)
        return out;
    out[0] = '\0';
    if (addr == nullptr)
        return out;
    // sun_path need not hold a terminator.
    int len = (int)strnlen(addr->sun_path, sizeof(addr->sun_path));
    // The precision limits how far sun_path is read, and snprintf cuts the result to the caller's
    // buffer.
    if (isAll == uTrue)
        snprintf(out, obuffSize, "%d:%.*s", (int)addr->sun_family, len, addr->sun_path);
    else
        snprintf(out, obuffSize, "%.*s", len, addr->sun_path);
    return out;
}

xc8* bkUtilGetSockAddrUn(sockaddr_un* addr, Boolean isAll, xc8* obuff)
{
    // Here obuff must have room for BK_UTIL_SOCKADDRUN_STR_SIZE bytes.
    return bkUtilGetSockAddrUn(addr, isAll, obuff, BK_UTIL_SOCKADDRUN_STR_SIZE);
}

// ---------------------------------------------------------------------------
// Networks

const xuc8 bkBitTab[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

namespace {

// The address bytes of an IPv4 or IPv6 value and their count; 0 otherwise.
xui32 sAddrBytes(BkAddr* a, xuc8** bytes)
{
    if (a->mFamily == AF_INET) {
        *bytes = reinterpret_cast<xuc8*>(&a->mIn4.sin_addr);
        return 4;
    }
    if (a->mFamily == AF_INET6) {
        *bytes = a->mIn6.sin6_addr.s6_addr;
        return 16;
    }
    return 0;
}

// Checks the inputs and starts nwaddr; the byte count, 0 when refused.
xui32 sNetworkStart(BkAddr* addr, BkAddr* nwaddr, xuc8** src, xuc8** dst)
{
    if (addr == nullptr || nwaddr == nullptr)
        return 0;
    xui32 n = sAddrBytes(addr, src);
    if (n == 0) {
        ULOG(LOG_MIN, MOD_APP, "BkUtil", "Not Support Family(%d)", (int)addr->mFamily);
        return 0;
    }
    // Read before the memset, in case both pointers name the same object. The source bytes would
    // be lost in that case, so the callers pass a copy as addr.
    sa_family_t fam = addr->mFamily;
    memset(nwaddr, 0, sizeof(*nwaddr));
    nwaddr->mFamily = fam;
    sAddrBytes(nwaddr, dst);
    return n;
}

} // namespace

Boolean bkUtilGetNetwork(BkAddr* addr, xui32 preFixLen, BkAddr* nwaddr)
{
    // Longer prefixes have to stop here, because the copy below would run past the address bytes.
    if (addr != nullptr && nwaddr != nullptr &&
        ((addr->mFamily == AF_INET && preFixLen > 32) ||
         (addr->mFamily == AF_INET6 && preFixLen > 128))) {
        ULOG(LOG_MIN, MOD_APP, "BkUtil", "bkUtilGetNetwork : invalid prefix length(%u)", preFixLen);
        return uFalse;
    }
    // Working on a copy allows addr and nwaddr to be the same object, although nwaddr is cleared
    // before the source bytes are read.
    BkAddr a = addr != nullptr ? *addr : BkAddr{};
    xuc8 *src = nullptr, *dst = nullptr;
    xui32 n = sNetworkStart(&a, nwaddr, &src, &dst);
    if (n == 0)
        return uFalse;
    // Whole bytes are copied, the next one is masked and the rest stays 0. A prefix of 20 copies 2
    // bytes and masks the third with bkBitTab[4], 0xF0, so 0x5F becomes 0x50.
    xui32 whole = preFixLen / 8;
    memcpy(dst, src, whole);
    // A full prefix, 32 or 128, leaves no partial byte, and masking one would touch memory behind
    // the address.
    if (whole < n)
        dst[whole] = src[whole] & bkBitTab[preFixLen % 8];
    return uTrue;
}

Boolean bkUtilGetNetwork(BkAddr* addr, xc8* netMaskStr, BkAddr* nwaddr)
{
    BkAddr a = addr != nullptr ? *addr : BkAddr{};
    xuc8 *src = nullptr, *dst = nullptr;
    xui32 n = sNetworkStart(&a, nwaddr, &src, &dst);
    if (n == 0)
        return uFalse;
    xuc8 mask[16] = {0};
    // A missing mask, or one that is not valid text for the address's family, counts as all zeros.
    // The result is then the zero network, still reported as uTrue.
    if (netMaskStr == nullptr || inet_pton(a.mFamily, netMaskStr, mask) != 1)
        memset(mask, 0, sizeof(mask));
    for (xui32 i = 0; i < n; i++)
        dst[i] = src[i] & mask[i];
    return uTrue;
}

Boolean bkUtilGetNetwork(BkAddr* addr, BkAddr* netmask, BkAddr* nwaddr)
{
    // Refused here, unlike the text form, where a missing mask counts as zero.
    if (netmask == nullptr)
        return uFalse;
    BkAddr a = addr != nullptr ? *addr : BkAddr{};
    // Copied as well, so that the mask may be the object that receives the result.
    BkAddr m = *netmask;
    xuc8 *src = nullptr, *dst = nullptr;
    xui32 n = sNetworkStart(&a, nwaddr, &src, &dst);
    if (n == 0)
        return uFalse;
    // The mask's bytes at the address's place, whatever family it names.
    const xuc8* mb = n == 4 ? reinterpret_cast<const xuc8*>(&m.mIn4.sin_addr) : m.mIn6.sin6_addr.s6_addr;
    for (xui32 i = 0; i < n; i++)
        dst[i] = src[i] & mb[i];
    return uTrue;
}

BkRtn bkUtilInetNtop(BkIPvMode ipmode, xui32* ip, xc8* buf, xui32 buflen)
{
    int fam;
    if (ipmode == bkIPvModeV6)
        fam = AF_INET6;
    else if (ipmode == bkIPvModeV4)
        fam = AF_INET;
    else {
        // bkIPvModeAll names no single family, so the bytes could not be interpreted.
        ULOG(LOG_MAJ, MOD_APP, "BkUtil", "bkUtilInetNtop: ipmode fail");
        return bkRtn_BADVAL;
    }
    // ip must point to one word for IPv4 and four for IPv6, in network order. A buffer too short
    // for the text also ends as bkRtn_BADARG.
    if (ip == nullptr || buf == nullptr || inet_ntop(fam, ip, buf, buflen) == nullptr)
        return bkRtn_BADARG;
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Multicast

namespace {

// -1 with its line for a family that cannot carry multicast options.
bool sMcFamilyOk(BkAddr* ifaddr)
{
    if (ifaddr == nullptr)
        return false;
    if (ifaddr->mFamily == AF_INET || ifaddr->mFamily == AF_INET6)
        return true;
    if (ifaddr->mFamily == AF_UNSPEC)
        ULOG(LOG_MAJ, MOD_APP, "BkUtil", "not support family(AF_UNSPEC)");
    else
        ULOG(LOG_MAJ, MOD_APP, "BkUtil", "unknown family(%d)", (int)ifaddr->mFamily);
    return false;
}

xi32 sMcMember(xi32 fd, BkAddr* mcaddr, BkAddr* ifaddr, bool join)
{
    // The family comes from ifaddr alone. mcaddr is not checked against it, so both must be of the
    // same family, or the group is read from the wrong fields.
    if (mcaddr == nullptr || !sMcFamilyOk(ifaddr))
        return -1;
    if (ifaddr->mFamily == AF_INET) {
        ip_mreq mr;
        mr.imr_multiaddr = mcaddr->mIn4.sin_addr;
        // IPv4 names the interface by its address, IPv6 by the index in the scope id. A value of 0
        // in either leaves the choice to the system.
        mr.imr_interface = ifaddr->mIn4.sin_addr;
        return setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &mr,
                          sizeof(mr));
    }
    ipv6_mreq mr;
    mr.ipv6mr_multiaddr = mcaddr->mIn6.sin6_addr;
    mr.ipv6mr_interface = ifaddr->mIn6.sin6_scope_id;
    if (join)
        ULOG(LOG_MIN, MOD_APP, "BkUtil", "interface:%d", (int)mr.ipv6mr_interface);
    return setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &mr, sizeof(mr));
}

} // namespace

xi32 bkUtilMcIf(xi32 fd, BkAddr* ifaddr)
{
    if (!sMcFamilyOk(ifaddr))
        return -1;
    if (ifaddr->mFamily == AF_INET)
        return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr->mIn4.sin_addr,
                          sizeof(ifaddr->mIn4.sin_addr));
    // The option takes an index and not an address, so ifaddr needs its scope id filled in before
    // the call, as BkUDP::mSetMCIf does.
    unsigned int idx = ifaddr->mIn6.sin6_scope_id;
    return setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof(idx));
}

xi32 bkUtilMcJoin(xi32 fd, BkAddr* mcaddr, BkAddr* ifaddr)
{
    return sMcMember(fd, mcaddr, ifaddr, true);
}

xi32 bkUtilMcDrop(xi32 fd, BkAddr* mcaddr, BkAddr* ifaddr)
{
    return sMcMember(fd, mcaddr, ifaddr, false);
}

// ---------------------------------------------------------------------------
// Result texts, versions, traces

xc8* bkUtilRtn2Str(BkRtn rtn)
{
    // Indexed directly by the result code, so the order must follow the enum from bkRtn_SUCCESS to
    // bkRtn_NOTALLOC. A new code needs its text before the last entry, which serves values out of
    // range, and both the bounds and the index 8 must move with it.
    static xc8 sTexts[9][24] = {"SUCCESS",       "INVALID ARGUMENT", "INVALID VALUE",
                                "EXCEED RESOURCE LIMIT", "INVALID STATE", "FAILED SYSTEM CALL",
                                "NO APPLICATION", "NOT BE ALLOCATED", "UNKNWON RTN"};
    if (rtn < bkRtn_SUCCESS || rtn > bkRtn_NOTALLOC)
        return sTexts[8];
    return sTexts[rtn];
}

namespace {

void sVer(char* rel, char* ver, char* tim)
{
    // Each pointer may be null to skip that text. The lengths include the terminator, so the
    // buffers need 28, 28 and 20 bytes.
    if (rel != nullptr)
        memcpy(rel, "this release is for testing", 28);
    if (ver != nullptr)
        memcpy(ver, "this version is for testing", 28);
    if (tim != nullptr)
        memcpy(tim, "Apr  9 202117:09:34", 20);
}

unsigned int sBreak()
{
    // Cut to 32 bits to suit the %x in the traces, so it serves to compare two readings and is not
    // a full address on a 64-bit system.
    return (unsigned int)(uintptr_t)sbrk(0);
}

// The anonymous mappings of pmap's report, to standard output. No shell:
// pmap runs on its own and the lines are picked here.
void sPmap(pid_t pid)
{
    int p[2];
    // The pipe ends close by themselves in pmap at exec, while the copy dup2 makes as its standard
    // output stays open.
    if (pipe2(p, O_CLOEXEC) != 0)
        return;
    char arg[24];
    snprintf(arg, sizeof(arg), "%d", (int)pid);
    // Empties the buffer before the fork, so that the child holds no second copy of unwritten
    // output.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(p[1], 1);
        char  a0[] = "pmap", a1[] = "-x";
        char* argv[] = {a0, a1, arg, nullptr};
        execvp(a0, argv);
        // Reached only if pmap could not be started. _exit leaves out the exit handlers and stream
        // flushing that belong to the parent.
        _exit(127);
    }
    // While the parent held this end open, fgets would wait for ever instead of seeing the end of
    // the report.
    close(p[1]);
    if (child < 0) {
        close(p[0]);
        return;
    }
    FILE* in = fdopen(p[0], "r");
    if (in == nullptr) {
        close(p[0]);
    } else {
        char line[512];
        while (fgets(line, sizeof(line), in) != nullptr)
            if (strstr(line, "anon") != nullptr)
                fputs(line, stdout);
        fclose(in);
    }
    fflush(stdout);
    int st = 0;
    // Collects the child so that it does not stay as a zombie, waiting again when a signal
    // interrupts the call.
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void libBkVer(char* rel, char* ver, char* tim)
{
    sVer(rel, ver, tim);
}

void libBk_LDVer(char* rel, char* ver, char* tim)
{
    sVer(rel, ver, tim);
}

void bkChkMemoryPrint(xc8* fstr, int ln)
{
    const char* f = fstr != nullptr ? fstr : "";
    // The break is traced before and after the pmap report, so the two lines enclose it and show a
    // change in between.
    ULOG(LOG_DEB0, MOD_APP, "BkUtil", "\n\n\nFILE(%s) LN(%d) sbrk(0) vale is 0x%x\n", f, ln, sBreak());
    sPmap(getpid());
    ULOG(LOG_DEB0, MOD_APP, "BkUtil", "FILE(%s) LN(%d) sbrk(0) vale is 0x%x\n\n\n", f, ln, sBreak());
}

void bkChkMemoryPrint_blk(xc8* blk, pid_t pid)
{
    const char* b = blk != nullptr ? blk : "";
    // The break printed is that of the calling process, even when pid names another one; only the
    // pmap report belongs to pid.
    ULOG(LOG_DEB0, MOD_APP, "BkUtil", "\n\n\n blk(%s) pid(%d) sbrk(0) vale is 0x%x\n", b, (int)pid,
         sBreak());
    sPmap(pid);
    ULOG(LOG_DEB0, MOD_APP, "BkUtil", "blk(%s) pid(%d) sbrk(0) vale is 0x%x\n\n\n", b, (int)pid,
         sBreak());
}

namespace {

// Static storage starts at zero, so counts and sums need no set-up call.
BkUtilDurBase sDurStore[BkUtilDur::sDurNum];

bool sDurIdOk(xui32 id)
{
    if (id < BkUtilDur::sDurNum)
        return true;
    ULOG(LOG_MIN, MOD_APP, "BkUtil", "BkUtilDur : invalid id(%u)", id);
    return false;
}

} // namespace

BkUtilDurBase* BkUtilDur::sDurArray = sDurStore;

void BkUtilDurBase::mPrint(xc8* name)
{
    ULOG(LOG_CRIT, MOD_APP, "BkUtil", "===== [%-20s](cnt:%06d) : diffTime(%03d.%06d) sumTime[%03d.%06d]",
         name != nullptr ? name : "", (int)mCount, (int)mDiffTime.tv_sec, (int)mDiffTime.tv_usec,
         (int)mSumTime.tv_sec, (int)mSumTime.tv_usec);
    // Only the difference starts again. It therefore covers the time since the last print, while
    // mSumTime goes on over the whole run.
    mDiffTime = timeval{0, 0};
}

void BkUtilDur::sSet(xui32 id)
{
    // An invalid id is logged by the check and otherwise ignored.
    if (sDurIdOk(id))
        gettimeofday(&sDurArray[id].mBTime, nullptr);
}

void BkUtilDur::sGetDiff(xui32 id)
{
    if (!sDurIdOk(id))
        return;
    BkUtilDurBase& d = sDurArray[id];
    timeval now;
    gettimeofday(&now, nullptr);
    // The start mark is not moved, so a second call without a new sSet counts from the same start:
    // calls 2 s and 5 s after it add 7 s in all. The clock is wall time, and setting it in between
    // changes the result.
    timeval diff = now - d.mBTime;
    d.mDiffTime += diff;
    d.mSumTime += diff;
}

void BkUtilDur::sDoCheck(xui32 id, xui32 cntNum, xc8* name)
{
    if (!sDurIdOk(id))
        return;
    // Stops a division by zero in the remainder below.
    if (cntNum == 0) {
        ULOG(LOG_MIN, MOD_APP, "BkUtil", "BkUtilDur : invalid cntNum(0) id(%u)", id);
        return;
    }
    BkUtilDurBase& d = sDurArray[id];
    // Tested before the count goes up, so the first call prints. With cntNum 3 the prints come at
    // counts 0, 3 and 6, and the number shown is that of the earlier calls.
    if (d.mCount % cntNum == 0)
        d.mPrint(name);
    d.mCount++;
}

xc8* bkUtilGetHexDump(xc8* buf, xui32 len, Boolean dispLen)
{
    // The cast only fits the result to this function's return type; the text should be treated as
    // read-only.
    return const_cast<xc8*>(genUtilGetHexDump(buf, len, dispLen));
}
