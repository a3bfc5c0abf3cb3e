/*
 * Runs the log library's datagram servers against real sockets, UDP on the loopback and Unix
 * sockets under /tmp. The fixture moves the process into a private network namespace, then points
 * the global log level and file at a fresh temporary directory, so a test can read back what the
 * library logged. Server and client share one process and therefore one global peer address:
 * client set-up fills it in, a receive overwrites it with the sender, and the next write goes
 * there. The order of set-up, receive and send therefore decides who gets a datagram.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogNetSrv.h"

// The servers and the collector client bind to every local address. Tests
// run them in a private network namespace whose only interface is the
// loopback, so nothing they open is reachable from another address. Shared
// with the log opening tests. False when the namespace cannot be had.
bool ulogTestEnterPrivateNet()
{
    // A process changes namespace once and stays there, so the outcome is kept for every later
    // caller.
    static int state = 0;  // 0 not tried, 1 inside, -1 refused
    if (state != 0)
        return state > 0;
    // Stored before the attempt, so each early return below leaves the refusal recorded and later
    // calls do not unshare again.
    state = -1;
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    // Opened after unshare because a socket belongs to the namespace it was created in; an earlier
    // one would change the host's loopback.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
    // The loopback of a new namespace starts down. Its flags are read first so that IFF_UP is
    // added to them instead of replacing them.
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    if (up)
        state = 1;
    return up;
}

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool waitReadable(int fd)
{
    // Gives up after 2000 ms, so a lost datagram fails the test instead of hanging it; a poll
    // error also yields false.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 2000) == 1;
}

// A port nobody holds at the moment.
int freeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which makes the kernel choose a free one; getsockname then tells
    // which.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int localPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

class ULogNetSrvFixture : public ::testing::Test {
protected:
    std::string  mDir;
    std::string  mLog;
    unsigned int mSavedLev = 0;
    // Same size as g_destFile, so the whole buffer can be copied out and back without looking for
    // a terminator.
    char         mSavedDest[sizeof(g_destFile)];

    void SetUp() override
    {
        // A skip leaves SetUp at once, yet TearDown still runs; it sees an empty mDir and restores
        // nothing, because nothing was saved.
        if (!ulogTestEnterPrivateNet())
            GTEST_SKIP() << "no private network namespace: servers would bind every address";
        // A writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/ulognettestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        mLog = mDir + "/net.log";
        mSavedLev = g_logLev;
        memcpy(mSavedDest, g_destFile, sizeof(mSavedDest));
        g_logLev = LOG_FILE | LOG_INFO | LOG_MIN | LOG_CRIT;
        snprintf(g_destFile, sizeof(g_destFile), "%s", mLog.c_str());
    }

    void TearDown() override
    {
        if (mDir.empty())
            return;
        g_logLev = mSavedLev;
        memcpy(g_destFile, mSavedDest, sizeof(mSavedDest));
        std::error_code ec;
        // The error_code form does not throw, so a failed clean-up cannot break the test.
        std::filesystem::remove_all(mDir, ec);
    }
};

}  // namespace

TEST_F(ULogNetSrvFixture, UdpServerReceivesAndAnswersTheSender)
{
    int port = freeUdpPort();
    int srv = uLogNetEstablishServer(nullptr, port);
    ASSERT_GE(srv, 0);
    EXPECT_EQ(m_serverUdpAddr.sin_port, 0);  // the server empties the peer
    EXPECT_NE(fcntl(srv, F_GETFL) & O_NONBLOCK, 0);

    int cli = uLogNetEstablishClient("127.0.0.1", port, "ZOVE", 0);
    ASSERT_GE(cli, 0);
    ASSERT_EQ(uLogNetWriteMsg(cli, "hello", 5), 5);

    ASSERT_TRUE(waitReadable(srv));
    char buf[64];
    ASSERT_EQ(uLogNetReadMsg(srv, buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Client set-up had pointed this global at the server; the receive has now replaced it with
    // the client's own port, which is what the answer below relies on.
    EXPECT_EQ(ntohs(m_serverUdpAddr.sin_port), localPort(cli));
    EXPECT_EQ(ntohl(m_serverUdpAddr.sin_addr.s_addr), INADDR_LOOPBACK);

    // The next send goes back to whoever sent last.
    ASSERT_EQ(uLogNetWriteMsg(srv, "answer", 6), 6);
    ASSERT_TRUE(waitReadable(cli));
    EXPECT_EQ(recv(cli, buf, sizeof(buf), 0), 6);
    EXPECT_EQ(std::string(buf, 6), "answer");

    close(cli);
    close(srv);
    EXPECT_NE(readFile(mLog).find("uLogNetEstablishServer(listenPort=" + std::to_string(port) + ") Ok"),
              std::string::npos);
}

TEST_F(ULogNetSrvFixture, EmptyReceiveAndTakenPortFail)
{
    int srv = uLogNetEstablishUdpServer(freeUdpPort());
    ASSERT_GE(srv, 0);
    char buf[16];
    // Nothing was sent, and the non-blocking socket reports EAGAIN at once instead of waiting.
    EXPECT_EQ(uLogNetReadMsg(srv, buf, sizeof(buf)), -1);
    close(srv);
    std::string want = "ERROR uLogNetReadMsg xrecvfrom(" + std::to_string(EAGAIN) + ":" +
                       strerror(EAGAIN) + ")";
    EXPECT_NE(readFile(mLog).find(" MIN " + want + "\n"), std::string::npos);

    // A holder without SO_REUSEADDR keeps the port from the server.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    // Address and port stay zero, so the holder takes a kernel-chosen port on every local address
    // and collides with the server's bind.
    a.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    int port = localPort(holder);
    EXPECT_EQ(uLogNetEstablishServer(nullptr, port), -1);
    close(holder);
    std::string log = readFile(mLog);
    EXPECT_NE(log.find(" CRI ERROR bind : "), std::string::npos);
    EXPECT_NE(log.find(" CRI ERROR uLogNetEstablishUdpServer\n"), std::string::npos);
}

TEST_F(ULogNetSrvFixture, UnixPairRebindsClientPath)
{
    // The process id keeps the client path apart from that of a parallel run: pid 1234 gives
    // /tmp/netl_ULNT1234_2.udm. A network namespace does not separate files in /tmp.
    std::string blk = "ULNT" + std::to_string(getpid());
    std::string path = "/tmp/netl_" + blk + "_2.udm";
    // Both files sit in /tmp: nobody else may send to them, whatever the umask.
    mode_t old = umask(0);
    int srv = uLogNetEstablishUdnServer();
    int first = uLogNetEstablishUdnClient(nullptr, 0, blk.c_str(), 2);
    // The first client's socket file still exists here, and bind refuses an existing path, so
    // success shows that the old file was removed first.
    int second = uLogNetEstablishUdnClient(nullptr, 0, blk.c_str(), 2);
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test.
    umask(old);
    ASSERT_GE(srv, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    struct stat st;
    ASSERT_EQ(stat("/tmp/netl_server.udm", &st), 0);
    // With a umask of 0 nothing masks the mode, so 0660 must have been set by the library itself.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(m_serverUdnAddr.sun_family, AF_UNIX);
    EXPECT_STREQ(m_serverUdnAddr.sun_path, "/tmp/netl_server.udm");

    // The server sees the second client at the shared path.
    ASSERT_EQ(sendto(second, "x", 1, 0, reinterpret_cast<sockaddr*>(&m_serverUdnAddr),
                     sizeof(m_serverUdnAddr)),
              1);
    ASSERT_TRUE(waitReadable(srv));
    sockaddr_un from{};
    socklen_t len = sizeof(from);
    char c;
    EXPECT_EQ(recvfrom(srv, &c, 1, 0, reinterpret_cast<sockaddr*>(&from), &len), 1);
    EXPECT_STREQ(from.sun_path, path.c_str());

    close(first);
    close(second);
    close(srv);
    // Closing a Unix socket leaves its file behind, so both paths are removed by hand.
    unlink(path.c_str());
    unlink("/tmp/netl_server.udm");
}
