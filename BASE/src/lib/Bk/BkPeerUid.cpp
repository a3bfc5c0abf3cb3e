// The user behind the other end of a stream socket on this host: Unix-domain
// peers by their credentials, TCP peers through the kernel's socket
// diagnostics (the other end's socket found by its address and port, on
// whatever device it is tied to).
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BASE/Bk/BkUtil.h"

namespace {

// An IPv4-mapped IPv6 address becomes the IPv4 one: the two ends of a link
// may be of either family.
void sUnmap(sockaddr_storage* ss)
{
    if (ss->ss_family != AF_INET6)
        return;
    const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(ss);
    if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
        return;
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = a6->sin6_port;
    memcpy(&a4.sin_addr, a6->sin6_addr.s6_addr + 12, 4);
    memset(ss, 0, sizeof(*ss));
    memcpy(ss, &a4, sizeof(a4));
}

bool sIsLoopback(const sockaddr_storage& ss)
{
    if (ss.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr.s_addr) >> 24) == 127;
    return ss.ss_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr);
}

const void* sAddrOf(const sockaddr_storage& ss, size_t* len)
{
    if (ss.ss_family == AF_INET) {
        *len = 4;
        return &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr;
    }
    *len = 16;
    return &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr;
}

xui16 sPortOf(const sockaddr_storage& ss)
{
    return ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port;
}

// Whether the address is one of this host's (of its network namespace).
bool sIsHostAddr(const sockaddr_storage& ss)
{
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return true; // unknown: taken as local, so an owner must be found
    size_t      len = 0;
    const void* a = sAddrOf(ss, &len);
    bool        found = false;
    for (const ifaddrs* i = all; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != ss.ss_family)
            continue;
        sockaddr_storage mine{};
        memcpy(&mine, i->ifa_addr, ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        size_t      ml = 0;
        const void* m = sAddrOf(mine, &ml);
        found = ml == len && memcmp(m, a, len) == 0;
    }
    freeifaddrs(all);
    return found;
}

// Asks the kernel, on the netlink socket nl, for the established socket
// whose own end is `self` and whose other end is `other`, among the sockets
// tied to no device or to device ifIndex. 1 found (*uid set), 0 no such
// socket, -1 the diagnostics could not be asked.
int sDiagOwner(int nl, const sockaddr_storage& self, const sockaddr_storage& other, xui32 ifIndex, uid_t* uid)
{
    struct {
        nlmsghdr         nh;
        inet_diag_req_v2 req;
    } q;
    memset(&q, 0, sizeof(q));
    q.nh.nlmsg_len = sizeof(q);
    q.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    q.nh.nlmsg_flags = NLM_F_REQUEST;
    q.nh.nlmsg_seq = 1;
    q.req.sdiag_family = (xuc8)self.ss_family;
    q.req.sdiag_protocol = IPPROTO_TCP;
    q.req.idiag_states = ~0u;
    q.req.id.idiag_sport = sPortOf(self);
    q.req.id.idiag_dport = sPortOf(other);
    size_t      sLen = 0, oLen = 0;
    const void* sAddr = sAddrOf(self, &sLen);
    const void* oAddr = sAddrOf(other, &oLen);
    memcpy(q.req.id.idiag_src, sAddr, sLen);
    memcpy(q.req.id.idiag_dst, oAddr, oLen);
    q.req.id.idiag_if = ifIndex;
    q.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    q.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int rc = -1;
    if (sendto(nl, &q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) == (ssize_t)sizeof(q)) {
        alignas(nlmsghdr) char buf[1024];
        ssize_t                n = recv(nl, buf, sizeof(buf), 0);
        const nlmsghdr*        h = reinterpret_cast<const nlmsghdr*>(buf);
        if (n >= (ssize_t)sizeof(nlmsghdr) && NLMSG_OK(h, (size_t)n)) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                rc = err == ENOENT ? 0 : -1;
            } else if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const inet_diag_msg* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                // A socket without a file (closed by its process, or not
                // yet taken by accept) tells no owner worth trusting.
                rc = m->idiag_state == TCP_ESTABLISHED && m->idiag_inode != 0 ? 1 : 0;
                if (rc == 1)
                    *uid = (uid_t)m->idiag_uid;
            }
        }
    }
    return rc;
}

// The owner of the other end's socket, whatever device that socket is tied
// to: the kernel matches a tied socket only when asked with its device.
int sFindOwner(const sockaddr_storage& self, const sockaddr_storage& other, uid_t* uid)
{
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return -1;
    // The answer is queued while the request is sent; the wait only bounds
    // a kernel that would not answer.
    timeval tv{1, 0};
    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int rc = sDiagOwner(nl, self, other, 0, uid);
    if (rc == 0) {
        struct if_nameindex* ifs = if_nameindex();
        if (ifs == nullptr)
            rc = -1;
        for (const struct if_nameindex* i = ifs; rc == 0 && i != nullptr && i->if_index != 0; ++i)
            rc = sDiagOwner(nl, self, other, i->if_index, uid);
        if (ifs != nullptr)
            if_freenameindex(ifs);
    }
    close(nl);
    return rc;
}

} // namespace

BkRtn bkUtilPeerUid(xi32 fd, uid_t* uid)
{
    if (fd < 0 || uid == nullptr)
        return bkRtn_BADARG;
    sockaddr_storage self{}, other{};
    socklen_t        sl = sizeof(self), ol = sizeof(other);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&other), &ol) != 0)
        return bkRtn_ESYSTEM;
    if (self.ss_family == AF_UNIX) {
        ucred     cr{};
        socklen_t cl = sizeof(cr);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) != 0)
            return bkRtn_ESYSTEM;
        *uid = cr.uid;
        return bkRtn_SUCCESS;
    }
    if (self.ss_family != AF_INET && self.ss_family != AF_INET6)
        return bkRtn_BADARG;
    sUnmap(&self);
    sUnmap(&other);
    // The other end's socket has our two ends the other way round.
    int found = self.ss_family == other.ss_family ? sFindOwner(other, self, uid) : 0;
    if (found == 1)
        return bkRtn_SUCCESS;
    // A local end whose owner cannot be told is refused, whichever of this
    // host's addresses it took.
    size_t      sLen = 0, oLen = 0;
    const void* sAddr = sAddrOf(self, &sLen);
    const void* oAddr = sAddrOf(other, &oLen);
    bool        local = sIsLoopback(other) || (sLen == oLen && memcmp(sAddr, oAddr, sLen) == 0) || sIsHostAddr(other);
    return local ? bkRtn_ESYSTEM : bkRtn_BADVAL;
}
