// Stream transport test helpers: loopback socket pairs, an event and read
// recorder, a world that selects on the real descriptors, and a peer that
// runs in a child process and writes what it is told.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BkTestUtil.h"

namespace ctcpt {

inline void setNonBlock(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

// A connected loopback TCP pair: *ours non-blocking (as the transport
// expects), *peer blocking.
inline bool tcpPair(int* ours, int* peer)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (l < 0 || bind(l, (sockaddr*)&a, sizeof(a)) != 0 || listen(l, 4) != 0 ||
        getsockname(l, (sockaddr*)&a, &len) != 0) {
        if (l >= 0)
            close(l);
        return false;
    }
    int c = socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0 || connect(c, (sockaddr*)&a, sizeof(a)) != 0) {
        close(l);
        if (c >= 0)
            close(c);
        return false;
    }
    int s = accept(l, nullptr, nullptr);
    close(l);
    if (s < 0) {
        close(c);
        return false;
    }
    setNonBlock(c);
    *ours = c;
    *peer = s;
    return true;
}

inline BkCTCPConnSpec tcpSpec(int fd, BkCTCPChoice choice = bkCTCPChoiceClient)
{
    BkCTCPConnSpec sp;
    memset(&sp, 0, sizeof(sp));
    sp.mFd = fd;
    socklen_t len = sizeof(BkAddr);
    getsockname(fd, (sockaddr*)&sp.mLocAddr, &len);
    len = sizeof(BkAddr);
    getpeername(fd, (sockaddr*)&sp.mPeerAddr, &len);
    sp.mChoice = choice;
    sp.mState = bkCTCPStateCONNECTED;
    sp.mType = bkCTCPConnTypeTCP;
    return sp;
}

inline bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Reads exactly n bytes from a blocking descriptor, within 2 s.
inline std::string readN(int fd, size_t n)
{
    std::string out;
    char buf[8192];
    while (out.size() < n && waitReadable(fd, 2000)) {
        size_t want = n - out.size() < sizeof(buf) ? n - out.size() : sizeof(buf);
        ssize_t r = read(fd, buf, want);
        if (r <= 0)
            break;
        out.append(buf, (size_t)r);
    }
    return out;
}

// What the peer sees next: data, end of stream (0) or reset (-ECONNRESET).
inline long peerSees(int fd, int ms = 1000)
{
    if (!waitReadable(fd, ms))
        return -EAGAIN;
    char c;
    ssize_t r = recv(fd, &c, 1, MSG_PEEK);
    return r < 0 ? -errno : r;
}

// TCP state of a loopback end (TCP_CLOSE_WAIT after the other side's end of
// stream, TCP_CLOSE after its reset), waiting up to ms for want.
inline int tcpState(int fd, int want = -1, int ms = 1000)
{
    tcp_info ti{};
    for (int i = 0; i <= ms; i++) {
        socklen_t len = sizeof(ti);
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
            return -1;
        if (want < 0 || ti.tcpi_state == want)
            break;
        usleep(1000);
    }
    return ti.tcpi_state;
}

struct Event {
    BkCTCPEntity* ent;
    BkCTCPConn*   conn;
    BkCTCPState   state;
};

// The owner side of every test entity.
struct Recorder {
    std::vector<Event>       events;
    std::vector<std::string> reads;
    std::vector<BkCTCPConn*> readConns;
    std::function<void(BkCTCPEntity*, BkCTCPConn*, xc8*, xui32)> onRead;
    std::function<void(BkCTCPEntity*, BkCTCPConn*, BkCTCPState)> onEvent;

    int count(BkCTCPState s) const
    {
        int n = 0;
        for (auto& e : events)
            n += e.state == s;
        return n;
    }
};

inline Recorder* gRec = nullptr;

inline void recRead(BkCTCPEntity* e, BkCTCPConn* c, xc8* b, xui32 n)
{
    gRec->reads.emplace_back(b, n);
    gRec->readConns.push_back(c);
    if (gRec->onRead)
        gRec->onRead(e, c, b, n);
}

inline void recEvent(BkCTCPEntity* e, BkCTCPConn* c, BkCTCPState s)
{
    gRec->events.push_back({e, c, s});
    if (gRec->onEvent)
        gRec->onEvent(e, c, s);
}

// Body length of the test's 24-byte header: its last 4 bytes, host order.
constexpr xui32 kHeadLen = 24;
inline xui32 headBodyLen(xc8* head)
{
    xui32 v;
    memcpy(&v, head + 20, 4);
    return v;
}

inline std::string head24(xui32 bodyLen)
{
    std::string h(kHeadLen, 'H');
    memcpy(&h[20], &bodyLen, 4);
    return h;
}

inline std::string tpkt(xui32 total, size_t bodyLen)
{
    std::string m(4 + bodyLen, 'b');
    m[0] = 3;
    m[1] = 0;
    m[2] = (char)((total >> 8) & 0xFF);
    m[3] = (char)(total & 0xFF);
    for (size_t i = 0; i < bodyLen; i++)
        m[4 + i] = (char)('a' + i % 26);
    return m;
}

// A select world on the fake clock whose wait looks at the real
// descriptors without blocking.
class CtcpTest : public bkt::WorldTest {
protected:
    Recorder rec;

    void SetUp() override
    {
        bkt::WorldTest::SetUp();
        bkt::gRealSelect = true;
        gRec = &rec;
    }
    void TearDown() override
    {
        for (BkCTCPEntity* e : mEnts)
            bkCTCPDestroy(e);
        mEnts.clear();
        bkMTmEntityDestroy(w);
        gRec = nullptr;
        bkt::WorldTest::TearDown();
        for (int fd : mOwnFds)
            close(fd);
    }

    BkCTCPInitOpt opt()
    {
        BkCTCPInitOpt o;
        bkCTCPInitOptSetDefault(&o);
        return o;
    }

    BkCTCPEntity* entity(BkCTCPEntityType type, BkCTCPInitOpt o)
    {
        if (type == bkCTCPEntityHead) {
            o.mHandleHead = headBodyLen;
            o.mHeadLen = kHeadLen;
        }
        BkCTCPEntity* e = nullptr;
        EXPECT_EQ(bkCTCPInit(w, type, recRead, recEvent, this, &o, &e), bkRtn_SUCCESS);
        if (e != nullptr)
            mEnts.push_back(e);
        return e;
    }
    BkCTCPEntity* entity(BkCTCPEntityType type) { return entity(type, opt()); }

    // A pushed-in loopback TCP connection; *peer is the other end, closed
    // at teardown unless the test takes it (peer = -1 afterwards).
    BkCTCPConn* connect(BkCTCPEntity* e, int* peer)
    {
        int ours = -1;
        if (!tcpPair(&ours, peer)) {
            ADD_FAILURE() << "no loopback pair";
            return nullptr;
        }
        mOwnFds.push_back(*peer);
        BkCTCPConnSpec sp = tcpSpec(ours);
        BkCTCPConn* c = nullptr;
        EXPECT_EQ(bkCTCPEntityPushIn(e, &sp, &c), bkRtn_SUCCESS);
        return c;
    }

    // Forgets a peer descriptor the test closed itself.
    void forget(int fd)
    {
        for (int& f : mOwnFds)
            if (f == fd)
                f = -1;
    }

    xui32 held(BkCTCPEntity* e)
    {
        xui32 n = 0;
        EXPECT_EQ(bkCTCPGetHoldConnNum(e, &n), bkRtn_SUCCESS);
        return n;
    }

    void pass(int k = 1) { runPasses(k); }

    // Passes until fd of ours has been served (bounded), one at a time.
    void passUntil(const std::function<bool()>& done, int maxPasses = 400)
    {
        for (int i = 0; i < maxPasses && !done(); i++) {
            usleep(1000);
            pass();
        }
    }

    // Drives the 10 ms wheel: one tick per pass.
    void advanceWheel(long ms)
    {
        for (long t = 0; t < ms; t += 10) {
            bkt::advanceMs(10);
            pass();
        }
    }

    std::vector<BkCTCPEntity*> mEnts;
    std::vector<int>           mOwnFds;
};

// A peer in a child process: it writes, shuts or resets its end of the
// socket on command and acknowledges each command once done.
class ForkPeer {
public:
    // Takes sock (the parent closes its copy); ours is closed in the child.
    bool start(int sock, int ours)
    {
        int c[2], a[2];
        if (pipe(c) != 0 || pipe(a) != 0)
            return false;
        mPid = fork();
        if (mPid < 0)
            return false;
        if (mPid == 0) {
            close(ours);
            close(c[1]);
            close(a[0]);
            child(sock, c[0], a[1]);
            _exit(0);
        }
        close(c[0]);
        close(a[1]);
        close(sock);
        mCtl = c[1];
        mAck = a[0];
        return true;
    }
    ~ForkPeer() { stop(); }

    bool write(const std::string& data) { return cmd('W', data); }
    bool closeEnd() { return cmd('C', ""); }

    void stop()
    {
        if (mPid > 0) {
            close(mCtl);
            close(mAck);
            int st;
            waitpid(mPid, &st, 0);
            mPid = -1;
        }
    }

private:
    bool cmd(char op, const std::string& data)
    {
        uint32_t n = (uint32_t)data.size();
        std::string m(1, op);
        m.append((const char*)&n, 4);
        m += data;
        size_t off = 0;
        while (off < m.size()) {
            ssize_t r = ::write(mCtl, m.data() + off, m.size() - off);
            if (r <= 0)
                return false;
            off += (size_t)r;
        }
        char ack;
        return read(mAck, &ack, 1) == 1;
    }

    static bool readAll(int fd, void* buf, size_t n)
    {
        size_t off = 0;
        while (off < n) {
            ssize_t r = read(fd, (char*)buf + off, n - off);
            if (r <= 0)
                return false;
            off += (size_t)r;
        }
        return true;
    }

    static void child(int sock, int ctl, int ack)
    {
        signal(SIGPIPE, SIG_IGN);
        std::vector<char> buf;
        for (;;) {
            char op;
            uint32_t n;
            if (!readAll(ctl, &op, 1) || !readAll(ctl, &n, 4))
                break;
            buf.resize(n);
            if (n != 0 && !readAll(ctl, buf.data(), n))
                break;
            if (op == 'W') {
                size_t off = 0;
                while (off < n) {
                    ssize_t r = ::write(sock, buf.data() + off, n - off);
                    if (r <= 0)
                        break;
                    off += (size_t)r;
                }
            } else if (op == 'C') {
                close(sock);
                sock = -1;
            }
            char a = 'k';
            if (::write(ack, &a, 1) != 1)
                break;
        }
        if (sock >= 0)
            close(sock);
    }

    pid_t mPid = -1;
    int   mCtl = -1;
    int   mAck = -1;
};

} // namespace ctcpt
