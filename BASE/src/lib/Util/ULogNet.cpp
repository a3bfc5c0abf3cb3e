// UDP client of the log collector and the datagram send of the log writer.
#include "BASE/Util/ULogNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "BASE/Util/ULog.h"

sockaddr_in m_serverUdpAddr;

int uLogNetOpenSocket(int family)
{
    int fd = socket(family, SOCK_DGRAM, 0);
    if (fd < 0) {
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR socket open : %s", strerror(errno));
        return -1;
    }
    // A send that cannot go out at once counts as failed: the log never blocks.
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
        int err = errno;
        close(fd);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR : uLogNetMakeNonBlocking %s", strerror(err));
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        int err = errno;
        close(fd);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR : uLogNetMakeReusable %s", strerror(err));
        return -1;
    }
    return fd;
}

namespace {

// A numeric address is used as given; only names are looked up, forward.
bool uLogNetResolve(const char* host, in_addr* pAddr)
{
    if (inet_pton(AF_INET, host, pAddr) == 1)
        return true;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int       rc = getaddrinfo(host, nullptr, &hints, &res);
    if (rc != 0 || !res) {
        const char* why = rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR [%s] gethostbyname : [%s]", host, why);
        if (res)
            freeaddrinfo(res);
        return false;
    }
    *pAddr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

} // namespace

int uLogNetEstablishUdpClient(const char* pServerAddr, int serverPort)
{
    int fd = uLogNetOpenSocket(AF_INET);
    if (fd < 0)
        return -1;

    in_addr addr;
    if (!uLogNetResolve(pServerAddr ? pServerAddr : "", &addr)) {
        close(fd);
        return -1;
    }

    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
        int err = errno;
        close(fd);
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR bind : %s", strerror(err));
        return -1;
    }

    // Set only on success, so a failed client leaves the old peer in place.
    memset(&m_serverUdpAddr, 0, sizeof(m_serverUdpAddr));
    m_serverUdpAddr.sin_family = AF_INET;
    m_serverUdpAddr.sin_port = htons(static_cast<uint16_t>(serverPort));
    m_serverUdpAddr.sin_addr = addr;

    uLogGen(LOG_INFO, "ULogNet", __LINE__, "uLogNetEstablishClient(fd=%d serverPort=%d) Ok", fd,
            serverPort);
    return fd;
}

int uLogNetEstablishClient(const char* pServerAddr, int serverPort, const char*, int)
{
    int fd = uLogNetEstablishUdpClient(pServerAddr, serverPort);
    if (fd < 0)
        uLogGen(LOG_CRIT, "ULogNet", __LINE__, "ERROR uLogNetEstablishUdpClient");
    return fd;
}

int uLogNetWriteMsg(int fd, const char* pBuf, int bufLen)
{
    if (bufLen < 0)
        return -1;
    ssize_t n = sendto(fd, pBuf, static_cast<size_t>(bufLen), 0,
                       reinterpret_cast<const sockaddr*>(&m_serverUdpAddr),
                       sizeof(m_serverUdpAddr));
    if (n == bufLen)
        return static_cast<int>(n);

    // With NET cleared for this one line the failure goes to file and
    // terminal and closes the collector link instead of feeding it.
    int          err = errno;
    unsigned int savedLev = g_logLev;
    g_logLev &= ~LOG_NET;
    uLogGen(LOG_MIN, "ULogNet", __LINE__, "ERROR uLogNetWriteMsg sendto(%d:%s)", err,
            strerror(err));
    g_logLev = savedLev;
    return -1;
}
