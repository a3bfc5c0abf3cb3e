// Time arithmetic, time stamps and name resolution.
#include "BASE/Bk/BkUtil.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include "BASE/Util/ULog.h"

namespace {
constexpr long kUsecPerSec = 1000000;
}

timeval operator+(const timeval& a, const timeval& b)
{
    timeval r;
    r.tv_sec = a.tv_sec + b.tv_sec;
    r.tv_usec = a.tv_usec + b.tv_usec;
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

BkRtn bkUtilGetTimeStr(xc8* buf, timeval* tVal, Boolean isAll)
{
    if (buf == nullptr)
        return bkRtn_BADARG;
    timeval now;
    if (tVal == nullptr) {
        gettimeofday(&now, nullptr);
        tVal = &now;
    }
    time_t sec = tVal->tv_sec;
    struct tm lt;
    localtime_r(&sec, &lt);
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
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6)
            continue;
        const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr);
        if (memcmp(&s6->sin6_addr, &a, sizeof(a)) == 0) {
            idx = if_nametoindex(p->ifa_name);
            ULOG(LOG_DEB0, MOD_APP, "BkUtil", "interface: name(%s) index(%d)", p->ifa_name, (int)idx);
            break;
        }
    }
    freeifaddrs(list);
    return idx;
}

BkRtn sSetAddrV4(xc8* hName, BkAddr* addr, xui16 port)
{
    in_addr_t a = 0;
    if (hName != nullptr && hName[0] != '\0') {
        a = inet_addr(hName);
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
    size_t len = res->ai_addrlen < sizeof(*addr) ? res->ai_addrlen : sizeof(*addr);
    memcpy(addr, res->ai_addr, len);
    freeaddrinfo(res);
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
        if (sSetAddrV6(hName, addr, port) == bkRtn_SUCCESS)
            return bkRtn_SUCCESS;
        if (sSetAddrV4(hName, addr, port) == bkRtn_SUCCESS)
            return bkRtn_SUCCESS;
        return bkRtn_ESYSTEM;
    default:
        return bkRtn_BADVAL;
    }
}
