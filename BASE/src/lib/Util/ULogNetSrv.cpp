// Collector side of the network log: servers, Unix-domain client, receive.
#include "BASE/Util/ULogNetSrv.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"

// Opens the receiving ends of the network log, over UDP and over Unix-domain datagrams, plus the
// Unix-domain sending end, and reads messages from them. Each opener takes a non-blocking socket
// from uLogNetOpenSocket, binds it and returns the descriptor, or closes it and returns -1. Peer
// addresses are kept in globals, one per address family, so a later open or read replaces the
// former peer.
sockaddr_un m_serverUdnAddr;

namespace {

const char kUdnServerPath[] = "/tmp/netl_server.udm";

// The host is resolved as the client resolves its collector: a numeric
// address stands as given, a name is looked up forward.
bool resolveHost(const char* host)
{
    in_addr addr;
    if (inet_pton(AF_INET, host, &addr) == 1)
        return true;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        const char* why = (rc == EAI_SYSTEM) ? strerror(errno) : gai_strerror(rc);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR [%s] gethostbyname : [%s]", host, why);
        if (res != nullptr)
            freeaddrinfo(res);
        return false;
    }
    freeaddrinfo(res);
    return true;
}

// Closes fd on failure, so callers only pass the -1 on. The path is unlinked first because a
// Unix-domain bind fails while the name still exists, even when the process that made it is gone.
int bindUnix(int fd, const char* path)
{
    sockaddr_un a;
    memset(&a, 0, sizeof(a));
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", path);
    unlink(a.sun_path);
    if (uLogBindOwn(fd, &a) < 0) {
        int err = errno;
        close(fd);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR bind : %s", strerror(err));
        return -1;
    }
    return fd;
}

}  // namespace

int uLogNetEstablishUdpServer(int serverPort)
{
    int fd = uLogNetOpenSocket(AF_INET);
    if (fd < 0)
        return -1;
    memset(&m_serverUdpAddr, 0, sizeof(m_serverUdpAddr));

    char host[81];
    if (gethostname(host, sizeof(host)) != 0)
        host[0] = '\0';
    // gethostname need not terminate a name that it had to cut.
    host[sizeof(host) - 1] = '\0';
    // The lookup is only a check: the address found is dropped and the socket listens on every
    // interface, but a host name that does not resolve stops the server.
    if (!resolveHost(host)) {
        close(fd);
        return -1;
    }

    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(serverPort));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
        int err = errno;
        close(fd);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR bind : %s", strerror(err));
        return -1;
    }
    uLogGen(LOG_INFO, "ULogNet", __LINE__, "uLogNetEstablishServer(listenPort=%d) Ok", serverPort);
    return fd;
}

int uLogNetEstablishServer(const char*, int serverPort)
{
    int fd = uLogNetEstablishUdpServer(serverPort);
    if (fd < 0)
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR uLogNetEstablishUdpServer");
    return fd;
}

int uLogNetEstablishUdnServer()
{
    int fd = uLogNetOpenSocket(AF_UNIX);
    if (fd < 0)
        return -1;
    return bindUnix(fd, kUdnServerPath);
}

int uLogNetEstablishUdnClient(const char*, int, const char* pBlkName, int instId)
{
    int fd = uLogNetOpenSocket(AF_UNIX);
    if (fd < 0)
        return -1;
    char path[sizeof(m_serverUdnAddr.sun_path)];
    snprintf(path, sizeof(path), "/tmp/netl_%s_%d.udm", pBlkName != nullptr ? pBlkName : "",
             instId);
    // The client binds a name of its own, such as /tmp/netl_ABC_3.udm for block ABC and instance
    // 3. The server address is stored only after this bind has worked.
    if (bindUnix(fd, path) < 0)
        return -1;
    memset(&m_serverUdnAddr, 0, sizeof(m_serverUdnAddr));
    m_serverUdnAddr.sun_family = AF_UNIX;
    snprintf(m_serverUdnAddr.sun_path, sizeof(m_serverUdnAddr.sun_path), "%s", kUdnServerPath);
    return fd;
}

// Returns the byte count and adds no terminator; a datagram longer than bufLen loses its tail. The
// sockets opened here do not block, so an empty queue also ends in the error branch.
int uLogNetReadMsg(int fd, char* pBuf, int bufLen)
{
    sockaddr_in from;
    socklen_t len = sizeof(from);
    memset(&from, 0, sizeof(from));
    ssize_t n = recvfrom(fd, pBuf, bufLen > 0 ? static_cast<size_t>(bufLen) : 0, 0,
                         reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        int err = errno;
        uLogGen(LOG_MIN, "ULogNet", __LINE__, "ERROR uLogNetReadMsg xrecvfrom(%d:%s)", err,
                strerror(err));
        return -1;
    }
    // uLogNetWriteMsg sends to this address, so a reply goes to the latest sender. A failed read
    // keeps the former one.
    m_serverUdpAddr = from;
    return static_cast<int>(n);
}
