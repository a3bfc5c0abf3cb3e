// Socket options on real sockets, and interface indexes and multicast inside
// a network namespace of our own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "BASE/Bk/BkUtil.h"
#include "BkTestUtil.h"
#include "UTestUser.h"

namespace {

// Reads one int-sized socket option. A failed getsockopt gives -2, and -1 is left if the kernel
// wrote nothing. The callers expect 0, 1 or a size above 0, so neither value can pass for an
// option that is merely switched off.
int optInt(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof(v);
    if (getsockopt(fd, level, name, &v, &len) != 0)
        return -2;
    return v;
}

// Captures the log with g_procMask widened to the application and library modules while the object
// lives. The mask is a global of the process, so the destructor must put the saved value back or
// later tests would run with the wider mask. Nested objects unwind in the right order.
class LogAll : public bkt::LogCapture {
public:
    LogAll() : mSavedMask(g_procMask) { g_procMask = MOD_APP | MOD_LIBBK; }
    ~LogAll() { g_procMask = mSavedMask; }

private:
    unsigned int mSavedMask;
};

// Calls the setter with the full flag set and reads each option back from the kernel, so the test
// rests on the state of the socket and not just on the return code.
TEST(BkUtilSock, TcpOptionsOnAnIPv6Socket)
{
    LogAll log;
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bkUtilSetTCPFd(fd, BK_UTIL_FD_ALL, bkIPvModeV6), bkRtn_SUCCESS);
    // O_NONBLOCK is a file status flag and FD_CLOEXEC a descriptor flag, hence the two different
    // fcntl commands.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(optInt(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(optInt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(optInt(fd, IPPROTO_IPV6, IPV6_V6ONLY), 1);
    linger lg{};
    socklen_t len = sizeof(lg);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    // On with a time of 0 makes close drop unsent data and reset the connection. The struct starts
    // zeroed, so l_onoff above is the check that proves the option was set.
    EXPECT_EQ(lg.l_linger, 0);
    // The system keeps what it likes (doubled, capped); the line reports it.
    int snd = optInt(fd, SOL_SOCKET, SO_SNDBUF);
    int rcv = optInt(fd, SOL_SOCKET, SO_RCVBUF);
    EXPECT_GT(snd, 0);
    char want[64];
    // The expected line is built from the value just read back, because a fixed number would
    // depend on the limits of the host.
    snprintf(want, sizeof(want), "fd(%d) SO_SNDBUF: (%d)", fd, snd);
    EXPECT_TRUE(log.has(want)) << log.text();
    snprintf(want, sizeof(want), "fd(%d) SO_RCVBUF: (%d)", fd, rcv);
    EXPECT_TRUE(log.has(want));
    close(fd);

    // Without the V6 mode the socket stays dual-stack.
    fd = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bkUtilSetTCPFd(fd, BK_UTIL_FD_REUSEADDR, bkIPvModeAll), bkRtn_SUCCESS);
    EXPECT_EQ(optInt(fd, IPPROTO_IPV6, IPV6_V6ONLY), 0);
    // With just the REUSEADDR flag given, TCP_NODELAY and non-blocking mode must keep the socket
    // defaults of 0. This shows that one flag does not bring in the others.
    EXPECT_EQ(optInt(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
}

// The Unix variant takes the same BK_UTIL_FD_ALL but must leave TCP_NODELAY alone.
// FirstFailingOptionStopsTheCall shows the TCP variant failing on the same kind of socket.
TEST(BkUtilSock, UnixOptionsSkipTcpNoDelay)
{
    LogAll log;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(bkUtilSetUnTCPFd(sv[0], BK_UTIL_FD_ALL), bkRtn_SUCCESS);
    EXPECT_EQ(fcntl(sv[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(fcntl(sv[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(optInt(sv[0], SOL_SOCKET, SO_REUSEADDR), 1);
    // A skipped option must leave no trace in the log, neither as a setting nor as an error.
    EXPECT_FALSE(log.has("TCP_NODELAY"));
    EXPECT_FALSE(log.has("ERROR"));
    close(sv[0]);
    close(sv[1]);
}

// Descriptor -1 makes whichever option is tried first fail with EBADF, so the text of the one
// error line tells which option that was. For REUSEADDR with SNDBUF it is MakeReusable, and for
// the full set it is NonBlocking.
TEST(BkUtilSock, FirstFailingOptionStopsTheCall)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    struct {
        int         fd;
        xui32       flag;
        const char* line;
    } rows[] = {
        {-1, BK_UTIL_FD_ALL, "ERROR: NonBlocking [Bad file descriptor]"},
        {-1, BK_UTIL_FD_REUSEADDR | BK_UTIL_FD_SNDBUF, "ERROR: MakeReusable [Bad file descriptor]"},
        {-1, BK_UTIL_FD_LINGER0, "ERROR: SO_LINGER [Bad file descriptor]"},
        {-1, BK_UTIL_FD_CLOEXEC, "ERROR: FD_CLOEXEC [Bad file descriptor]"},
        {-1, BK_UTIL_FD_SNDBUF, "ERROR: SO_SNDBUF [Bad file descriptor]"},
        {-1, BK_UTIL_FD_RCVBUF, "ERROR: SO_RCVBUF [Bad file descriptor]"},
        // A Unix socket refuses TCP_NODELAY after the options before it took.
        {sv[0], BK_UTIL_FD_ALL, "ERROR: TCP_NODELAY ["},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.line);
        // A fresh capture for each row keeps the error count below from adding up over the rows.
        LogAll log;
        EXPECT_EQ(bkUtilSetTCPFd(r.fd, r.flag, bkIPvModeV4), bkRtn_ESYSTEM);
        // Exactly one error line proves the stop: had the call gone on with descriptor -1, the
        // next option would have failed and logged too.
        EXPECT_EQ(log.count("ERROR: "), 1) << log.text();
        EXPECT_TRUE(log.has(r.line));
    }
    // State left by the last row. Options set before the failure are not rolled back, so
    // non-blocking stays on. FD_CLOEXEC is still 0, which shows that it comes after TCP_NODELAY in
    // the order of the call.
    EXPECT_EQ(fcntl(sv[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(fcntl(sv[0], F_GETFD) & FD_CLOEXEC, 0);
    close(sv[0]);
    close(sv[1]);
}

// Runs body in a child inside a fresh network namespace with lo up and an
// interface dummy0 holding fd00::1/64. Exit 77: no namespace to be had.
int inNetNamespace(int (*body)())
{
    // unshare changes the network of the calling process, so it is done in a child and the test
    // process keeps the network it had.
    pid_t pid = fork();
    if (pid == 0) {
        // Creating a network namespace needs privileges. Without them the child reports 77 and the
        // caller skips instead of failing.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        // The kernel may lack the dummy type; a veth pair stands in.
        const char* setup =
            "ip link set lo up && "
            "{ ip link add dummy0 type dummy 2>/dev/null || "
            "  { ip link add dummy0 type veth peer name dummy0p && ip link set dummy0p up; }; } && "
            "ip -6 addr add fd00::1/64 dev dummy0 nodad && ip link set dummy0 up";
        // A missing ip tool or a refused command also ends here as 77. The nodad in the setup
        // makes fd00::1 usable at once instead of tentative while duplicate detection runs.
        if (system(setup) != 0)
            _exit(77);
        // _exit leaves without running the exit handlers or flushing the stdio buffers inherited
        // from the test process. The result of body must fit an exit status and must not be 77.
        _exit(body());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal has no exit status. It becomes 100, apart from 77 and from the
    // step numbers 1 to 9 that the bodies return.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

// Runs in the child, where a failed gtest expectation would not reach the parent's report. Each
// step therefore has a return number of its own, and 0 means that all steps held.
int ifIndexBody()
{
    // if_nametoindex gives 0 for an unknown name, so a usable index is above 0.
    int idx = (int)if_nametoindex("dummy0");
    if (idx <= 0)
        return 1;
    BkAddr own;
    memset(&own, 0, sizeof(own));
    own.mIn6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd00::1", &own.mIn6.sin6_addr);
    if (bkUtilGetIfIndex(&own) != idx)
        return 2;
    // fd00::2 lies within the /64 of dummy0, but no interface holds it. The lookup by peer matches
    // the network and finds dummy0, while the lookup by own address must give 0.
    BkAddr peer = own;
    inet_pton(AF_INET6, "fd00::2", &peer.mIn6.sin6_addr);
    if (bkUtilGetIfIndexByPeerAddr(&peer) != idx)
        return 3;
    if (bkUtilGetIfIndex(&peer) != 0)
        return 4;
    // fd01::2 differs from fd00::1 within the first 64 bits, so it is on no network of dummy0 and
    // the lookup gives 0.
    BkAddr far = own;
    inet_pton(AF_INET6, "fd01::2", &far.mIn6.sin6_addr);
    if (bkUtilGetIfIndexByPeerAddr(&far) != 0)
        return 5;
    // Resolution takes the owning interface as scope.
    BkAddr r;
    xc8 name[] = "fd00::1";
    // The port 9 is just a filler here. What counts is that the scope id equals the index of
    // dummy0, found from the address text alone.
    if (bkUtilSetAddrFromHostName(bkIPvModeV6, name, &r, 9) != bkRtn_SUCCESS ||
        (int)r.mIn6.sin6_scope_id != idx)
        return 6;
    return 0;
}

// Checks IPv4 with steps 1 to 5 and IPv6 with steps 6 to 9. Early returns leave the socket open,
// which does no harm because the child exits right after.
int multicastBody()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 1;
    // For IPv4 the interface is named by its address, here 127.0.0.1. The IPv6 half below names it
    // by index instead.
    BkAddr lo, group;
    memset(&lo, 0, sizeof(lo));
    memset(&group, 0, sizeof(group));
    lo.mIn4.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &lo.mIn4.sin_addr);
    group.mIn4.sin_family = AF_INET;
    inet_pton(AF_INET, "239.1.1.1", &group.mIn4.sin_addr);
    if (bkUtilMcIf(fd, &lo) != 0)
        return 2;
    if (bkUtilMcJoin(fd, &group, &lo) != 0)
        return 3;
    if (bkUtilMcDrop(fd, &group, &lo) != 0)
        return 4;
    // The membership ended with the drop before, so a second drop has to fail. This proves that
    // the first one really left the group.
    if (bkUtilMcDrop(fd, &group, &lo) == 0)
        return 5;
    close(fd);

    fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return 6;
    BkAddr ifa, g6;
    memset(&ifa, 0, sizeof(ifa));
    memset(&g6, 0, sizeof(g6));
    ifa.mIn6.sin6_family = AF_INET6;
    // The address of ifa stays all zero: the scope id alone says which interface is meant.
    ifa.mIn6.sin6_scope_id = if_nametoindex("dummy0");
    g6.mIn6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "ff15::1:1", &g6.mIn6.sin6_addr);
    if (bkUtilMcIf(fd, &ifa) != 0)
        return 7;
    if (bkUtilMcJoin(fd, &g6, &ifa) != 0)
        return 8;
    if (bkUtilMcDrop(fd, &g6, &ifa) != 0)
        return 9;
    close(fd);
    return 0;
}

TEST(BkUtilSock, InterfaceIndexesInANamespace)
{
    // The child hands back the failing step as its exit status, so a failed expectation below
    // shows that number; 4, for example, means that fd00::2 was taken for an own address.
    int rc = inNetNamespace(ifIndexBody);
    if (rc == 77)
        GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(rc, 0);
}

TEST(BkUtilSock, MulticastJoinAndDropInANamespace)
{
    // As with the interface indexes, 77 is a skip and another non-zero value is the failing step;
    // 5 means that the second IPv4 drop succeeded.
    int rc = inNetNamespace(multicastBody);
    if (rc == 77)
        GTEST_SKIP() << "no network namespace";
    EXPECT_EQ(rc, 0);
}

// Descriptor -1 would make a socket call fail with -1 as well, so the log texts are what prove
// that the family was the reason.
TEST(BkUtilSock, MulticastRefusesAddresslessFamilies)
{
    LogAll log;
    BkAddr none;
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(bkUtilMcIf(-1, &none), -1);
    EXPECT_TRUE(log.has("not support family(AF_UNSPEC)"));
    // mFamily shares its storage with the family field of mIn4 and mIn6. AF_UNIX is 1, which is
    // the number in the expected text.
    none.mFamily = AF_UNIX;
    EXPECT_EQ(bkUtilMcJoin(-1, &none, &none), -1);
    EXPECT_TRUE(log.has("unknown family(1)"));
}

} // namespace

namespace {

// A stream listener of the test on a loopback address of family fam and an
// address text; its port in *port.
int loopListener(int fam, const char* ip, xui16* port)
{
    // The port is left 0, so the kernel picks a free one at bind and getsockname reads it back.
    // Tests running side by side thus do not fight over a fixed port.
    int              fd = socket(fam, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t        len = fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (fam == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&a)->sin_family = AF_INET;
        inet_pton(AF_INET, ip, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr);
    } else {
        reinterpret_cast<sockaddr_in6*>(&a)->sin6_family = AF_INET6;
        inet_pton(AF_INET6, ip, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr);
    }
    // The chain stops at the first failing call. On failure the descriptor is closed, *port keeps
    // its old value and the caller gets -1. On success the caller owns the descriptor.
    if (fd < 0 || bind(fd, (sockaddr*)&a, len) != 0 || listen(fd, 4) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(fam == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return fd;
}

// Connects a socket that the caller made and still owns: nothing is closed on failure. The port
// comes in host order, as loopListener gives it.
bool connectTo(int fd, int fam, const char* ip, xui16 port)
{
    sockaddr_storage a{};
    socklen_t        len = fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (fam == AF_INET) {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(port);
        inet_pton(AF_INET, ip, &a4->sin_addr);
    } else {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a6->sin6_addr);
    }
    return connect(fd, (sockaddr*)&a, len) == 0;
}

} // namespace

// Both ends of a link on this host tell who owns the other: the socket's
// user, not the one who uses it (a socket handed over keeps its owner).
TEST(BkUtilSock, PeerUidOfLocalEnds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make sockets of other users";
    // Each client user is different, so an answer left over from an earlier case cannot match. In
    // the mapped case the listener is an IPv6 socket and the client an IPv4 one, so the two ends
    // of one connection have different families.
    struct {
        const char* name;
        int         lfam;   // listener
        const char* lip;
        int         cfam;   // client
        const char* cip;
        uid_t       client;
    } cases[] = {
        {"IPv4 loopback", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1", 65534},
        {"another IPv4 loopback address", AF_INET, "127.0.0.9", AF_INET, "127.0.0.9", 65533},
        {"IPv6 loopback", AF_INET6, "::1", AF_INET6, "::1", 65532},
        {"IPv4 client of an IPv6 listener", AF_INET6, "::ffff:127.0.0.1", AF_INET, "127.0.0.1", 65531},
        {"own user", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xui16 port = 0;
        int   l = loopListener(c.lfam, c.lip, &port);
        ASSERT_GE(l, 0);
        // The socket is created as the client user but connected below by this root process. The
        // expected answer is still the creator.
        int cl = utFdOfUser(c.client, [&] { return socket(c.cfam, SOCK_STREAM, 0); });
        ASSERT_GE(cl, 0);
        ASSERT_TRUE(connectTo(cl, c.cfam, c.cip, port));
        int srv = accept(l, nullptr, nullptr);
        ASSERT_GE(srv, 0);
        // 4242 is no user of the table, so a call that returns success without writing uid is
        // caught, also in the case that expects 0.
        uid_t uid = 4242;
        EXPECT_EQ(bkUtilPeerUid(srv, &uid), bkRtn_SUCCESS);
        EXPECT_EQ(uid, c.client);
        uid = 4242;
        // The other direction: the listener was made by root, so the client end must see user 0
        // for the accepted socket.
        EXPECT_EQ(bkUtilPeerUid(cl, &uid), bkRtn_SUCCESS);
        EXPECT_EQ(uid, 0u);
        // A peer that closed its end has no owner to tell any more.
        close(cl);
        EXPECT_EQ(bkUtilPeerUid(srv, &uid), bkRtn_ESYSTEM);
        close(srv);
        close(l);
    }

    // Unix-domain: the user that connected.
    std::string path = "/tmp/bk-peer-uid-" + std::to_string(getpid());
    // A socket file left by an earlier process with the same pid would make bind fail with an
    // address in use.
    unlink(path.c_str());
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    snprintf(un.sun_path, sizeof(un.sun_path), "%s", path.c_str());
    int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(l, (sockaddr*)&un, sizeof(un)), 0);
    // Connecting to a Unix socket needs write permission on its file, and the umask may have
    // removed it for user 65534.
    chmod(path.c_str(), 0666);
    ASSERT_EQ(listen(l, 4), 0);
    // Here connect also runs as the other user, unlike in the TCP cases, because a Unix socket
    // records the credentials of the peer at connect. The connection waits in the backlog until
    // accept.
    int cl = utFdOfUser(65534, [&] {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        return connect(s, (sockaddr*)&un, sizeof(un)) == 0 ? s : -1;
    });
    ASSERT_GE(cl, 0);
    int   srv = accept(l, nullptr, nullptr);
    uid_t uid = 4242;
    EXPECT_EQ(bkUtilPeerUid(srv, &uid), bkRtn_SUCCESS);
    EXPECT_EQ(uid, 65534u);
    close(cl);
    close(srv);
    close(l);
    unlink(path.c_str());

    // A negative descriptor is refused as an argument, whereas a valid socket without a peer fails
    // in the system call, so the two give different codes.
    EXPECT_EQ(bkUtilPeerUid(-1, &uid), bkRtn_BADARG);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(bkUtilPeerUid(udp, &uid), bkRtn_ESYSTEM); // not connected
    close(udp);
}

namespace {

// Gives the wait status of the shell. For commands joined by && it is 0 just when each of them
// succeeded, so callers compare with 0.
int run(const std::string& cmd)
{
    return system((cmd + " >/dev/null 2>&1").c_str());
}

// Two network namespaces joined by a veth pair, 10.77.0.1 here and
// 10.77.0.2 in a child's: each end is the other host's.
int otherHostBody()
{
    if (run("ip link set lo up && ip link add va type veth peer name vb") != 0)
        return 77;
    // go carries bytes from this process to the child and ready carries them back. They keep the
    // steps of the two namespaces in order.
    int go[2], ready[2];
    if (pipe(go) != 0 || pipe(ready) != 0)
        return 1;
    // Empties the stdio buffers before the fork, so the child holds no copy of pending output.
    fflush(nullptr);
    pid_t far = fork();
    if (far == 0) {
        char b = 0;
        // The child first leaves for its own namespace, then reports, then waits until vb has been
        // moved to it. Only after that byte can it give vb an address.
        if (unshare(CLONE_NEWNET) != 0 || write(ready[1], &b, 1) != 1 || read(go[0], &b, 1) != 1 ||
            run("ip link set lo up && ip addr add 10.77.0.2/24 dev vb && ip link set vb up") != 0)
            _exit(2);
        xui16 port = 0;
        int   l = loopListener(AF_INET, "10.77.0.2", &port);
        // The port goes through the same pipe as the first byte. The parent has read that byte by
        // then, so the two messages cannot mix.
        if (l < 0 || write(ready[1], &port, sizeof(port)) != sizeof(port))
            _exit(3);
        // The wait of 30 seconds is longer than the 20 seconds during which the parent retries, so
        // the child does not give up first.
        pollfd p{l, POLLIN, 0};
        int    s = poll(&p, 1, 30000) == 1 ? accept(l, nullptr, nullptr) : -1;
        uid_t  uid = 0;
        // bkRtn_BADVAL is the answer for a peer that is not on this host, and here it counts as
        // success.
        _exit(s >= 0 && bkUtilPeerUid(s, &uid) == bkRtn_BADVAL ? 0 : 4);
    }
    char  b = 0;
    xui16 port = 0;
    // The order of this chain is the protocol: wait for the child's namespace, move vb into it by
    // pid, set up va, release the child, read its port. Moving vb before the first byte would put
    // it in the wrong namespace.
    bool  ok = read(ready[0], &b, 1) == 1 &&
              run("ip link set vb netns " + std::to_string(far) +
                  " && ip addr add 10.77.0.1/24 dev va && ip link set va up") == 0 &&
              write(go[1], &b, 1) == 1 && read(ready[0], &port, sizeof(port)) == sizeof(port);
    int rc = 5;
    if (ok) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        // The link may take a moment to come up; a loaded host, seconds.
        bool up = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each retry uses a new socket, since the state of a socket after a failed connect is not
        // to be relied on. The pause between tries is 50 ms.
        while (!(up = connectTo(s, AF_INET, "10.77.0.2", port)) && std::chrono::steady_clock::now() < end) {
            close(s);
            s = socket(AF_INET, SOCK_STREAM, 0);
            usleep(50000);
        }
        uid_t uid = 0;
        // 6 means that no connection came up, 7 that the peer was not answered with bkRtn_BADVAL.
        // The 5 set earlier stays if the setup failed.
        rc = !up ? 6 : bkUtilPeerUid(s, &uid) == bkRtn_BADVAL ? 0 : 7;
        close(s);
    }
    int st = 0;
    // After a failed setup the child may still be blocked on the go pipe, and the wait below would
    // then hang.
    if (!ok)
        kill(far, SIGKILL);
    waitpid(far, &st, 0);
    // The child's result counts when this end passed. Its exit status 4 becomes 14, and death by a
    // signal becomes 100.
    if (rc == 0 && (!WIFEXITED(st) || WEXITSTATUS(st) != 0))
        rc = 10 + (WIFEXITED(st) ? WEXITSTATUS(st) : 90);
    return rc;
}

} // namespace

namespace {

// Ties a socket to a local address with port 0, so the kernel chooses the port. ss_family lies
// where both address types keep their family, so one assignment serves both. The result is that of
// bind.
int bindTo(int fd, int fam, const char* ip)
{
    sockaddr_storage a{};
    socklen_t        len = fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    a.ss_family = (sa_family_t)fam;
    inet_pton(fam, ip,
              fam == AF_INET ? (void*)&reinterpret_cast<sockaddr_in*>(&a)->sin_addr
                             : (void*)&reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr);
    return bind(fd, (sockaddr*)&a, len);
}

// In a network namespace of our own, this host holds 10.9.0.1 and
// 10.9.0.2 (and fd00::1, fd00::2) on lo, none of them a loopback address.
// A process of another user that takes a local address and ties its socket
// to a device is still a local peer: its owner is found, and a local peer
// whose socket is gone is refused, never taken for another host's.
// 0 when every case holds; else 10 times the case plus the step.
int localPeerBody()
{
    if (run("ip link set lo up && ip addr add 10.9.0.1/32 dev lo && ip addr add 10.9.0.2/32 dev lo && "
            "ip addr add fd00::1/128 dev lo nodad && ip addr add fd00::2/128 dev lo nodad") != 0)
        return 2;
    struct {
        int         fam;
        const char* lip;   // listener
        const char* cip;   // the client's own address
        const char* dev;   // the client's device, or none
        uid_t       uid;
    } cases[] = {
        {AF_INET, "10.9.0.1", "10.9.0.2", "lo", 65534},
        {AF_INET, "10.9.0.1", "10.9.0.2", nullptr, 65533},
        {AF_INET, "10.9.0.1", "10.9.0.1", "lo", 65532},
        {AF_INET6, "fd00::1", "fd00::2", "lo", 65531},
    };
    // Cases count from 1, so case 3 failing at step 4 gives 34. The highest value is 45, which
    // cannot be mistaken for the 77 that means a skip.
    int i = 0;
    for (const auto& c : cases) {
        ++i;
        xui16 port = 0;
        int   l = loopListener(c.fam, c.lip, &port);
        int   cl = utFdOfUser(c.uid, [&] { return socket(c.fam, SOCK_STREAM, 0); });
        if (l < 0 || cl < 0)
            return 10 * i + 1;
        // Address and device are fixed before connect, so the connection is set up with them. A
        // null device leaves the socket untied.
        if (bindTo(cl, c.fam, c.cip) != 0 ||
            (c.dev != nullptr && setsockopt(cl, SOL_SOCKET, SO_BINDTODEVICE, c.dev, (socklen_t)strlen(c.dev)) != 0))
            return 10 * i + 2;
        if (!connectTo(cl, c.fam, c.lip, port))
            return 10 * i + 3;
        int   srv = accept(l, nullptr, nullptr);
        uid_t uid = 4242;
        if (srv < 0 || bkUtilPeerUid(srv, &uid) != bkRtn_SUCCESS || uid != c.uid)
            return 10 * i + 4;
        close(cl);
        // With the client closed its owner is gone, but its address is still one of this host. The
        // answer must be bkRtn_ESYSTEM and not the bkRtn_BADVAL of a foreign peer.
        if (bkUtilPeerUid(srv, &uid) != bkRtn_ESYSTEM)
            return 10 * i + 5;
        close(srv);
        close(l);
    }
    return 0;
}

} // namespace

TEST(BkUtilSock, LocalPeerIsFoundWhateverItsAddressAndDevice)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace and sockets of other users";
    fflush(nullptr);
    pid_t pid = fork();
    // The child enters its own namespace before localPeerBody adds addresses to lo, so the host's
    // lo is not touched.
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET) != 0 ? 77 : localPeerBody());
    int st = 0;
    waitpid(pid, &st, 0);
    int rc = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
    if (rc == 77)
        GTEST_SKIP() << "no network namespace";
    // Splits the code again: 34 prints as case 3 step 4, and a failed setup, which returns 2, as
    // case 0 step 2.
    EXPECT_EQ(rc, 0) << "case " << rc / 10 << " step " << rc % 10;
}

// A peer on another host is no local process: neither end looks for an
// owner to check.
TEST(BkUtilSock, PeerOnAnotherHostIsNotLocal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a second network namespace";
    fflush(nullptr);
    pid_t pid = fork();
    // Two levels of processes: this child gets one namespace, and otherHostBody forks another
    // child with a second one. The host's own network takes no part.
    if (pid == 0)
        _exit(unshare(CLONE_NEWNET) != 0 ? 77 : otherHostBody());
    int st = 0;
    waitpid(pid, &st, 0);
    int rc = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
    // 77 comes either from unshare here or from otherHostBody when the veth pair cannot be
    // created.
    if (rc == 77)
        GTEST_SKIP() << "no veth pair in a network namespace";
    EXPECT_EQ(rc, 0);
}
