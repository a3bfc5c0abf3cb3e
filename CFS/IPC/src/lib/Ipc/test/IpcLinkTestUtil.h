// Helpers of the entity and connection tests: a world on a fake clock over
// real loopback sockets, the environment configuration of one node, a
// forked peer running the manager and relay roles, and raw-socket peers
// that speak the wire format by hand.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcShm.h"
#include "IpcEnvUtil.h"
#include "IpcTestUtil.h"

namespace ipclt {

using ipctest::phId;

// --- Clock and loop ----------------------------------------------------------

inline xi64     gNowNs = 0;
inline BkWorld* gRunWorld = nullptr;

inline void fakeWorldClock(timeval* t)
{
    t->tv_sec = gNowNs / 1000000000LL;
    t->tv_usec = (gNowNs % 1000000000LL) / 1000;
}
inline int fakeTTmClock(clockid_t, timespec* ts)
{
    ts->tv_sec = gNowNs / 1000000000LL;
    ts->tv_nsec = gNowNs % 1000000000LL;
    return 0;
}
// Looks at the real descriptors without waiting; one pass per run.
inline int onePassSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
{
    timeval zero{0, 0};
    int     rc = select(nfds, rd, wr, ex, &zero);
    int     e = errno;
    if (gRunWorld != nullptr)
        gRunWorld->running = uFalse;
    errno = e;
    return rc;
}
// The forked peer waits for real, briefly.
inline int peerSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tout)
{
    timeval t{0, 2000};
    if (tout != nullptr && (tout->tv_sec < t.tv_sec || (tout->tv_sec == 0 && tout->tv_usec < t.tv_usec)))
        t = *tout;
    int rc = select(nfds, rd, wr, ex, &t);
    int e = errno;
    if (gRunWorld != nullptr)
        gRunWorld->running = uFalse;
    errno = e;
    return rc;
}

inline BkWorld* makeWorld()
{
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "ipctest";
    char* argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    if (bkWorldInit(bkWorld_Select, 1, argv, opt, &w) != bkRtn_SUCCESS)
        return nullptr;
    return w;
}

inline void onePass(BkWorld* w)
{
    gRunWorld = w;
    bkWorldRun(w);
}

// Bounds a wait on a still clock for bytes of other processes: only a
// failure waits this long.
constexpr int kStillWaitMs = 30000;

// The test's loop: fake time advances stepMs per pass.
class Loop {
public:
    BkWorld* w = nullptr;

    bool start()
    {
        g_World = nullptr;
        gNowNs = 1000000LL * 1000000000LL;
        bkWorldSetClockFn(fakeWorldClock);
        bkTTmSetClockFn(fakeTTmClock);
        bkWorldSetSelectFn(onePassSelect);
        w = makeWorld();
        return w != nullptr;
    }
    void stop()
    {
        if (w != nullptr)
            delete w;
        w = nullptr;
        g_World = nullptr;
        gRunWorld = nullptr;
        bkWorldSetClockFn(nullptr);
        bkTTmSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
    }
    void pass(long stepMs = 10)
    {
        gNowNs += stepMs * 1000000LL;
        onePass(w);
    }
    // Passes until done (real I/O of other processes gets a little time).
    // Passes on a still clock (stepMs 0) cost no fake time: they go on for
    // kStillWaitMs of real time at least, since a loaded host may take
    // seconds to bring the bytes.
    bool until(const std::function<bool()>& done, int maxPasses = 3000, long stepMs = 10)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStillWaitMs);
        for (int i = 0; i < maxPasses || (stepMs == 0 && std::chrono::steady_clock::now() < end); i++) {
            if (done())
                return true;
            pass(stepMs);
            if (i > 20)
                usleep(300);
        }
        return done();
    }
    // Fake time forward by ms in 100 ms passes.
    void advance(long ms)
    {
        for (long t = 0; t < ms; t += 100)
            pass(100);
    }
};

// --- Configuration -----------------------------------------------------------

constexpr xBlockID kBlkApp = 0x1A;
constexpr xBlockID kBlkSm = 6;
constexpr xBlockID kBlkRdm = 7;

// Ports free on 127.0.0.1: base, base + 1, ... base + n - 1.
inline int pickPorts(int n)
{
    std::mt19937 rng((unsigned)getpid() ^ (unsigned)time(nullptr));
    for (int tries = 0; tries < 200; tries++) {
        int  base = 20000 + (int)(rng() % 30000);
        bool ok = true;
        for (int i = 0; i < n && ok; i++) {
            int         fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)(base + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = bind(fd, (sockaddr*)&a, sizeof(a)) == 0;
            close(fd);
        }
        if (ok)
            return base;
    }
    return 0;
}

// The environment source takes the host name for the host's messaging
// address. The test process gets a name of its own, a loopback address other
// than the one the loopback servers take, in a private UTS namespace.
constexpr const char* kOwnHostName = "127.0.0.2";
inline bool ensureLoopbackHost(const char* name = kOwnHostName)
{
    if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0)
        return false;
    return sethostname(name, strlen(name)) == 0 && ipctest::hostName() == name;
}

struct NodeCfg {
    int         base = 0;         // ZOVE instance i at base + i
    int         rdmNum = 2;       // ICRD instances
    int         appInst = 1;
    std::string authTimeout;      // IPC_AUTH_TIMEOUT when not empty
    std::string otherHost = "127.0.0.5"; // host 2's name, standing for its address

    int appPort(int i = 0) const { return base + i; }
    int smPort() const { return base + 10; }
    int rdmPort(int ch) const { return base + 20 + ch; }
};

inline void setNodeEnv(const NodeCfg& c)
{
    ipctest::clearCfgEnv();
    std::string h = ipctest::hostName();
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", (h + " " + c.otherHost).c_str(), 1);
    setenv(("H_" + h).c_str(), "1 3 26 6 7", 1);
    setenv(("H_" + c.otherHost).c_str(), "2 1 26", 1);
    setenv("X_BLOCK_L", "ZOVE ICSM ICRD", 1);
    setenv("B_ZOVE", ("26 " + std::to_string(c.appPort()) + " " + std::to_string(c.appInst)).c_str(), 1);
    setenv("B_ICSM", ("6 " + std::to_string(c.smPort()) + " 1").c_str(), 1);
    setenv("B_ICRD", ("7 " + std::to_string(c.rdmPort(0)) + " " + std::to_string(c.rdmNum)).c_str(), 1);
    if (!c.authTimeout.empty()) {
        setenv("X_PARAM_L", "IPC_AUTH_TIMEOUT", 1);
        setenv("P_IPC_AUTH_TIMEOUT", c.authTimeout.c_str(), 1);
    }
}

// The node of c on free ports.
inline void placeNode(NodeCfg& c)
{
    c.base = pickPorts(30);
    setNodeEnv(c);
}

// The node of c on free ports, and the test's loop.
inline bool startNode(NodeCfg& c, Loop& L)
{
    placeNode(c);
    return L.start();
}

// Runs body in a child with its own configuration source; the result is
// the child's failure state (0: passed, 77: skipped).
template <class F>
int inNode(F body)
{
    return ipctest::inChild([&] {
        if (!ensureLoopbackHost())
            return 77;
        body();
        ipctest::removeSeg(IPC_SHM_DEFAULT_KEY);
#if defined(__SANITIZE_ADDRESS__)
        // The child ends with _exit: look for leaks before.
        if (__lsan_do_recoverable_leak_check() != 0)
            ADD_FAILURE() << "leak in the child";
#endif
        fflush(nullptr);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

#define IPC_IN_NODE(...)                                                                                               \
    do {                                                                                                               \
        int rc_ = ipclt::inNode(__VA_ARGS__);                                                                                \
        if (rc_ == 77)                                                                                                 \
            GTEST_SKIP() << "no private host name (UTS namespace)";                                                      \
        EXPECT_EQ(rc_, 0);                                                                                             \
    } while (0)

// The tail of the process log when the test failed.
inline void dumpLogOnFailure(const ipctest::LogCapture& log, size_t tail = 12000)
{
    if (!::testing::Test::HasFailure())
        return;
    std::string t = log.text();
    fprintf(stderr, "---- log tail ----\n%s\n------------------\n", t.size() > tail ? t.substr(t.size() - tail).c_str() : t.c_str());
}

// --- Recording monitors ------------------------------------------------------

struct Ev {
    IpcConn*     conn;
    IpcConnState state;
    IpcBlkState  blk;
    IpcConnWith  with;
    xui8         inst;
    xui32        rxByte;
};

struct Rec {
    std::vector<Ev>  evs;
    int              complete = 0;
    std::vector<xui32> unknownIds;
    std::vector<void*> unknownUser;

    int count(IpcConnState s, IpcConnWith w) const
    {
        int n = 0;
        for (const Ev& e : evs)
            n += e.state == s && e.with == w;
        return n;
    }
    int count(IpcConnState s, IpcConnWith w, xui8 inst) const
    {
        int n = 0;
        for (const Ev& e : evs)
            n += e.state == s && e.with == w && e.inst == inst;
        return n;
    }
};
inline Rec* gRec = nullptr;

inline void recEvent(IpcEntity* e, IpcConn* c, IpcConnState s)
{
    if (gRec != nullptr)
        gRec->evs.push_back({c, s, e->mMyBState, c->mGetWith(), c->mPhID.mGetInstID(), c->mStatCur.mRxByte});
}
inline void recComplete(IpcEntity*)
{
    if (gRec != nullptr)
        gRec->complete++;
}
inline void recUnknown(IpcEntity*, IpcConn*, IpcMsg* m, void* up)
{
    if (gRec != nullptr) {
        gRec->unknownIds.push_back(m->mHead.mMsgID);
        gRec->unknownUser.push_back(up);
    }
}

inline IpcEntity* newEntity(BkWorld* w, const char* blk, xInstID inst, IpcEntityChoice role,
                            IpcMsgHandler* table = nullptr, void* user = nullptr, xui32 connQLen = 0)
{
    IpcEntity* e = new IpcEntity(w, blk, inst, table, user, role, uFalse, connQLen, role == IpcEntityChoice_IPCRDM ? 4 : 1,
                                 role == IpcEntityChoice_IPCRDM ? 80 : 4, 1, 65536, 0);
    e->mEventHandlerFn = recEvent;
    e->mNotifyInitCompleteFn = recComplete;
    e->mUnknownMsgHandleFn = recUnknown;
    return e;
}

// The test's loop and one entity of the node on it, its events recorded;
// all undone at the end of the scope, also when an assertion ends the test
// early. The node's configuration is in place before start.
struct EntityBed {
    Loop       L;
    Rec        rec;
    IpcEntity* ent = nullptr;

    bool start(const char* blk = "ZOVE", IpcEntityChoice role = IpcEntityChoice_App)
    {
        if (!L.start())
            return false;
        gRec = &rec;
        ent = newEntity(L.w, blk, 0, role);
        return ent->mIsValid;
    }
    ~EntityBed()
    {
        gRec = nullptr;
        delete ent;
        L.stop();
    }
};

// --- Raw wire ----------------------------------------------------------------

inline void put32(std::string& s, xui32 v)
{
    v = htonl(v);
    s.append((const char*)&v, 4);
}
inline xui32 get32(const std::string& s, size_t off)
{
    xui32 v;
    memcpy(&v, s.data() + off, 4);
    return ntohl(v);
}
inline std::string frame(xui32 id, xui32 src, xui32 dst, const std::string& body, xui32 bodyLen = 0xFFFFFFFF)
{
    std::string f;
    put32(f, id);
    put32(f, src);
    put32(f, dst);
    put32(f, 0);
    put32(f, 0);
    put32(f, bodyLen == 0xFFFFFFFF ? (xui32)body.size() : bodyLen);
    return f + body;
}
inline std::string reqAuth(xui32 src, xui32 dst, xui32 access, xui16 port = 0, xui32 outBuf = 0)
{
    std::string b;
    put32(b, access);
    put32(b, 0);
    xui16 p = htons(port);
    b.append((const char*)&p, 2);
    b.append(2, '\0');
    put32(b, outBuf);
    return frame(IPC_MSG_ID_REQ_AUTH, src, dst, b);
}
inline std::string resAuth(xui32 src, xui32 dst, xui32 isOK, xui32 outBuf = 0)
{
    std::string b;
    put32(b, isOK);
    put32(b, 0);
    put32(b, outBuf);
    return frame(IPC_MSG_ID_RES_AUTH, src, dst, b);
}
inline std::string resRdmChn(xui32 src, xui32 dst, xui16 isOK, xui16 ch, xui32 tmr = 0)
{
    std::string b;
    xui16 v = htons(isOK);
    b.append((const char*)&v, 2);
    v = htons(ch);
    b.append((const char*)&v, 2);
    put32(b, tmr);
    return frame(IPC_MSG_ID_RES_RDM_CHN, src, dst, b);
}

inline bool writeAll(int fd, const std::string& d)
{
    size_t off = 0;
    while (off < d.size()) {
        ssize_t r = send(fd, d.data() + off, d.size() - off, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        off += (size_t)r;
    }
    return true;
}

// What a raw end sees next while the loop runs: data, end of stream (0)
// or reset.
inline long peek(Loop& L, int fd, int maxPasses = 2000)
{
    long r = -EAGAIN;
    L.until([&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        char c;
        ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        r = n < 0 ? -errno : n;
        return true;
    }, maxPasses);
    return r;
}

// Reads one frame (header and announced body) while the loop runs; stepMs 0
// keeps the clock still while the bytes are on their way.
inline bool readFrame(Loop& L, int fd, std::string* out, int maxPasses = 2000, long stepMs = 10)
{
    out->clear();
    size_t want = IPC_MSG_HEAD_LEN;
    bool   gotHead = false;
    bool   ok = L.until([&] {
        for (;;) {
            char    buf[4096];
            size_t  n = want - out->size();
            ssize_t r = recv(fd, buf, n < sizeof(buf) ? n : sizeof(buf), MSG_DONTWAIT);
            if (r <= 0)
                return false;
            out->append(buf, (size_t)r);
            if (out->size() < want)
                continue;
            if (gotHead)
                return true;
            gotHead = true;
            want += get32(*out, 20);
            if (out->size() == want)
                return true;
        }
    }, maxPasses, stepMs);
    return ok;
}

inline int listenOn(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Raw peers send at once, as the entity's own sockets do: with Nagle on, a
// small frame written behind an unacknowledged one waits for the entity's
// delayed ACK (40 ms and more of real time, a hundred passes of the loop).
inline int rawPeer(int fd)
{
    int one = 1;
    if (fd >= 0)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

inline int acceptOn(Loop& L, int lfd, int maxPasses = 2000, long stepMs = 10)
{
    int c = -1;
    L.until([&] {
        pollfd p{lfd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return false;
        c = accept(lfd, nullptr, nullptr);
        return c >= 0;
    }, maxPasses, stepMs);
    return rawPeer(c);
}

inline int connectTo(int port, const char* ip = "127.0.0.1")
{
    int         fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return rawPeer(fd);
}

// A raw server peer: takes the entity's connection and answers ReqAuth.
// Returns the accepted socket, or -1.
inline int rawHandshake(Loop& L, int lfd, std::string* req = nullptr, xui32 isOK = 1)
{
    int c = acceptOn(L, lfd);
    if (c < 0)
        return -1;
    std::string r;
    if (!readFrame(L, c, &r)) {
        close(c);
        return -1;
    }
    if (req != nullptr)
        *req = r;
    writeAll(c, resAuth(get32(r, 8), get32(r, 4), isOK, get32(r, 36)));
    return c;
}

} // namespace ipclt
