// The HA daemon link against the stand-in in its own process, over real
// loopback TCP on HA_PORT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BkTestNetNs.h"
#include "HaTestUtil.h"
#include "SimProc.h"

using namespace hatest;

namespace {

// Bounds waits for the daemon, which runs in real time: only a failure waits
// this long, and a loaded machine may take seconds.
constexpr int kWaitMs = 20000;

// The stand-in in its own process; its stdout read line by line.
class Daemon {
public:
    // fdLimit > 0: the daemon runs with that many descriptors at most.
    explicit Daemon(rlim_t fdLimit = 0)
    {
        mProc.start({HA_DAEMON_PATH}, [fdLimit] {
            if (fdLimit > 0) {
                rlimit rl{fdLimit, fdLimit};
                setrlimit(RLIMIT_NOFILE, &rl);
            }
        });
        mPid = mProc.pid;
    }
    ~Daemon()
    {
        if (mProc.pid > 0) {
            cmd("quit");
            if (mProc.wait(3000) < 0)
                mProc.stop(SIGKILL);
        }
    }
    void cmd(const std::string& c) { mProc.send(c); }
    // New complete lines.
    void drain() { mProc.pump(); }
    // Lines that start with the prefix.
    std::vector<std::string> with(const std::string& prefix)
    {
        std::vector<std::string> r;
        for (auto& l : mProc.lines) {
            if (l.compare(0, prefix.size(), prefix) == 0)
                r.push_back(l);
        }
        return r;
    }
    bool waitLine(const std::string& prefix, int ms)
    {
        for (int i = 0; i < ms / 10; i++) {
            drain();
            if (!with(prefix).empty())
                return true;
            usleep(10000);
        }
        return false;
    }
    pid_t mPid = -1;

private:
    simproc::Proc mProc;
};

struct Seen {
    std::vector<HaConnState> service;
    std::vector<HaEvent>     status;
    std::vector<void*>       statusPtr;
    std::vector<xVServerID>  actAfter;
};

void onService(HaEvent* ev)
{
    static_cast<Seen*>(ev->mUserPtr)->service.push_back(ev->u.mConn.mState);
}

void onStatus(HaEvent* ev)
{
    Seen* s = static_cast<Seen*>(ev->mUserPtr);
    s->status.push_back(*ev);
    s->statusPtr.push_back(ev->mUserPtr);
    xVServerID act = 0;
    if (haGetActVServer(ev->u.mStatus.mVClustID, &act) == haRtn_SUCCESS)
        s->actAfter.push_back(act);
}

void onOther(HaEvent*) {}

void onTick(BkWorld*, BkSensorTimer*) {}

int g_resolveCalls = 0;
BkRtn countFail(BkIPvMode, xc8*, BkAddr*, xui16)
{
    g_resolveCalls++;
    return bkRtn_ESYSTEM;
}

class HaLink : public HaClean {
protected:
    void SetUp() override
    {
        HaClean::SetUp();
        env = std::make_unique<Env>(nodeVars());
        g_World = nullptr;
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        static char  a0[] = "hadaemontest";
        static char* argv[] = {a0, nullptr};
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &world), bkRtn_SUCCESS);
        // Wakes the loop every 10 ms so that the pump sees the daemon.
        BkSensorTimerOpt t;
        bkSensorTimerOptSetDefault(&t);
        t.mHandleTimer = onTick;
        t.mInitial = 10;
        t.mReload = 10;
        ASSERT_EQ(bkWorldRegister(world, &t, &tick), bkRtn_SUCCESS);
    }
    void TearDown() override
    {
        haClose();
        haUtilSetResolveFn(nullptr);
        d.reset();
        bkWorldUnregister(world, tick);
        delete world;
        g_World = nullptr;
        HaClean::TearDown();
        env.reset();
    }
    void startDaemon()
    {
        d = std::make_unique<Daemon>();
        ASSERT_TRUE(d->waitLine("READY", kWaitMs)) << "no READY from " HA_DAEMON_PATH;
    }
    // Runs the world until cond holds or ms pass.
    bool pump(const std::function<bool()>& cond, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            world->sOnePass();
            if (d)
                d->drain();
            if (cond())
                return true;
        }
        return false;
    }
    void waitConnected(size_t n)
    {
        ASSERT_TRUE(pump([&] { return seen.service.size() >= n; }, kWaitMs));
        EXPECT_EQ(seen.service.back(), haConnState_CONNECTED);
        // The daemon has read the REGISTER of this connect.
        ASSERT_TRUE(pump([&] { return !d->with("RECV").empty(); }, kWaitMs));
    }
    std::unique_ptr<Env>    env;
    std::unique_ptr<Daemon> d;
    BkWorld*                world = nullptr;
    BkSensorTimer*          tick = nullptr;
    Seen                    seen;
};

std::string hexOf(const void* v, size_t n)
{
    std::string hx;
    const xuc8* p = static_cast<const xuc8*>(v);
    for (size_t i = 0; i < n; i++) {
        char b[3];
        snprintf(b, sizeof(b), "%02x", p[i]);
        hx += b;
    }
    return hx;
}

std::string field(const std::string& line, const std::string& key)
{
    size_t p = line.find(key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 1;
    return line.substr(p, line.find(' ', p) - p);
}

// Listens where the daemon would and answers every link with a TPKT header
// of length 0, which the client must drop.
class BadDaemon {
public:
    BadDaemon()
    {
        listenOn(AF_INET);
        listenOn(AF_INET6);
    }
    ~BadDaemon()
    {
        for (int fd : mListen)
            close(fd);
        for (int fd : mLinks)
            close(fd);
    }
    bool ok() const { return !mListen.empty(); }
    // Takes pending links; the links taken so far.
    int serve()
    {
        static const unsigned char bad[4] = {3, 0, 0, 0};
        for (int l : mListen) {
            int c;
            while ((c = accept4(l, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                if (write(c, bad, sizeof(bad)) < 0)
                    ADD_FAILURE() << "write: " << strerror(errno);
                mLinks.push_back(c);
            }
        }
        return (int)mLinks.size();
    }

private:
    void listenOn(int family)
    {
        int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        int rc;
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(HA_PORT_DEFAULT);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(HA_PORT_DEFAULT);
            a.sin6_addr = in6addr_loopback;
            rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        }
        if (rc != 0 || listen(fd, 64) != 0) {
            close(fd);
            return;
        }
        mListen.push_back(fd);
    }
    std::vector<int> mListen, mLinks;
};

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string   all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t        p = all.rfind(')');
    if (p == std::string::npos)
        return -1;
    std::istringstream in(all.substr(p + 2));
    std::string        tok;
    long               ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> tok; i++) {
        if (i == 14)
            ut = std::stol(tok);
        if (i == 15)
            st = std::stol(tok);
    }
    return ut + st;
}

} // namespace

// SERVICE registered before the daemon listens; the first message is a
// REGISTER of 724 bytes with this process's IpcID and monitor 0.
TEST_F(HaLink, RegisterOnEveryConnect)
{
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    pump([] { return false; }, 300);
    EXPECT_TRUE(seen.service.empty());
    Boolean up = uTrue;
    EXPECT_EQ(haGetServiceState(&up), haRtn_SUCCESS);
    EXPECT_EQ(up, uFalse);
    EXPECT_EQ(haReqSwitchoverAll(uFalse), haRtn_SENDFAIL);

    startDaemon();
    waitConnected(1);
    auto recv = d->with("RECV");
    ASSERT_EQ(recv.size(), 1u);
    EXPECT_EQ(field(recv[0], "len"), "724");
    EXPECT_EQ(field(recv[0], "id"), "1");
    EXPECT_EQ(field(recv[0], "ipcid"), "0x00010700");
    EXPECT_EQ(field(recv[0], "monitor"), "0");
    EXPECT_EQ(haGetServiceState(&up), haRtn_SUCCESS);
    EXPECT_EQ(up, uTrue);

    // The daemon drops the link: CLOSED once, then a new REGISTER and
    // CONNECTED.
    d->cmd("drop");
    ASSERT_TRUE(pump([&] { return seen.service.size() >= 3; }, kWaitMs));
    EXPECT_EQ(seen.service[1], haConnState_CLOSED);
    EXPECT_EQ(seen.service[2], haConnState_CONNECTED);
    pump([&] { return d->with("RECV").size() >= 2; }, kWaitMs);
    EXPECT_EQ(d->with("RECV").size(), 2u);
    pump([] { return false; }, 200);
    EXPECT_EQ(seen.service.size(), 3u);

    // MONITOR while connected: a second REGISTER with monitor 1 at once.
    ASSERT_EQ(haRegEvent(haEventType_MONITOR, onOther, nullptr), haRtn_SUCCESS);
    ASSERT_TRUE(pump([&] { return d->with("RECV").size() >= 3; }, kWaitMs));
    EXPECT_EQ(field(d->with("RECV")[2], "monitor"), "1");
}

// A switch-over: each event carries its handler's user pointer whatever the
// wire held, and the view names the other member once the events arrive.
TEST_F(HaLink, SwitchOverEvents)
{
    startDaemon();
    d->cmd("status 1 ACTIVE");
    d->cmd("status 2 STANDBY");
    ASSERT_TRUE(d->waitLine("DONE status", kWaitMs));
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, onStatus, &seen), haRtn_SUCCESS);
    // A second registration keeps the first user pointer.
    ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, onStatus, nullptr), haRtn_SUCCESS);
    waitConnected(1);
    xVServerID act = 0;
    ASSERT_EQ(haGetActVServer(1, &act), haRtn_SUCCESS);
    EXPECT_EQ(act, 1);

    d->cmd("switch 1");
    ASSERT_TRUE(pump([&] { return seen.status.size() >= 2; }, kWaitMs));
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(seen.statusPtr[i], &seen);
        EXPECT_EQ(seen.status[i].u.mStatus.mVClustID, 1);
        EXPECT_STREQ(seen.status[i].u.mStatus.mVClustType, "ACT");
        EXPECT_EQ(seen.status[i].u.mStatus.mVClustIpNum, 2u);
        EXPECT_EQ(seen.actAfter.at(i), 2); // the segment is written first
    }
    EXPECT_EQ(seen.status[0].u.mStatus.mVServerID, 1);
    EXPECT_EQ(seen.status[0].u.mStatus.mOldStatus, haStatus_ACTIVE);
    EXPECT_EQ(seen.status[0].u.mStatus.mCurStatus, haStatus_STANDBY);
    EXPECT_EQ(seen.status[1].u.mStatus.mVServerID, 2);
    EXPECT_EQ(seen.status[1].u.mStatus.mCurStatus, haStatus_ACTIVE);
    xHostID h = 0;
    ASSERT_EQ(haGetActHostID(1, &h), haRtn_SUCCESS);
    EXPECT_EQ(h, 2);
}

// Packets the client must not trust: short ones and message id 3 are
// dropped with a line; a NOTIFY announcing 9 VIPs shows at most 4.
TEST_F(HaLink, MalformedNotices)
{
    startDaemon();
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, onStatus, &seen), haRtn_SUCCESS);
    waitConnected(1);
    Log log;

    d->cmd("raw 02000000");
    HaMsg m;
    memset(&m, 0, sizeof(m));
    m.mMsgID = haMsgID_SWITCHOVER;
    d->cmd("raw " + hexOf(&m, sizeof(m)));
    ASSERT_TRUE(pump([&] { return log.has("is not implemented"); }, kWaitMs));
    EXPECT_TRUE(log.has("haCTCPHandleRead : short packet(8 < 724) dropped"));
    EXPECT_TRUE(log.has("this message[SWITCHOVER] is not implemented"));

    memset(&m, 0, sizeof(m));
    m.mMsgID = haMsgID_NOTIFY;
    m.u.mNotify.mType = haEventType_HA_STATUS_CHANGED;
    m.u.mNotify.mUserPtr = reinterpret_cast<void*>(0x1234);
    m.u.mNotify.u.mStatus.mVClustID = 1;
    m.u.mNotify.u.mStatus.mVClustIpNum = 9;
    memset(m.u.mNotify.u.mStatus.mVClustIp, 'A', sizeof(m.u.mNotify.u.mStatus.mVClustIp));
    d->cmd("raw " + hexOf(&m, sizeof(m)));
    ASSERT_TRUE(pump([&] { return !seen.status.empty(); }, kWaitMs));
    EXPECT_EQ(seen.statusPtr[0], &seen);
    EXPECT_EQ(seen.status[0].u.mStatus.mVClustIpNum, 4u);
    std::string t = haEvent2Str(&seen.status[0]);
    size_t      colons = 0;
    for (size_t i = t.find("VCIP["); i < t.size(); i++)
        colons += t[i] == ':';
    EXPECT_EQ(colons, 3u) << t;
}

// haReqSwitchoverAll(uTrue) on the wire.
TEST_F(HaLink, SwitchOverAllOnTheWire)
{
    startDaemon();
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    waitConnected(1);
    // Dirt in the send buffer from an earlier request stays in the gaps only.
    haReqChgMode(haModeCmd_Lock);
    ASSERT_EQ(haReqSwitchoverAll(uTrue), haRtn_SUCCESS);
    ASSERT_TRUE(pump([&] { return d->with("RECV").size() >= 3; }, kWaitMs));
    std::string l = d->with("RECV")[2];
    EXPECT_EQ(field(l, "id"), "4");
    EXPECT_EQ(field(l, "isall"), "1");
    EXPECT_EQ(field(l, "vcid"), "0");
    EXPECT_EQ(field(l, "vsid"), "0");
    std::string hx = field(l, "hex");
    ASSERT_EQ(hx.size(), 724u * 2);
    EXPECT_EQ(hx.substr(0, 8), "030002d4");
    EXPECT_EQ(hx.substr(8, 8), "04000000");
    EXPECT_EQ(hx.substr(24, 16), "0100000000000000");
}

// A refused connection request is retried on the link interval until the
// transport takes it.
TEST_F(HaLink, RefusedRequestIsRetried)
{
    startDaemon();
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    // The wait for the daemon left the loop idle: timers set now would count
    // from its stale event time. Let the loop catch up first.
    pump([] { return false; }, 300);
    haUtilSetResolveFn(countFail);
    g_resolveCalls = 0;
    // Taken before the request: a stall of this process between the loop's
    // last pass and the request shortens the wait seen after it.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_NOTCONN);
    int first = g_resolveCalls;
    EXPECT_GT(first, 0);
    ASSERT_TRUE(pump([&] { return g_resolveCalls > first; }, kWaitMs));
    auto dt = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(dt, 100); // not at once: the retry waits on the timer wheel
    EXPECT_TRUE(d->with("RECV").empty());

    haUtilSetResolveFn(nullptr);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    waitConnected(1);
    ASSERT_TRUE(pump([&] { return !d->with("RECV").empty(); }, kWaitMs));
    EXPECT_EQ(field(d->with("RECV")[0], "id"), "1");
}

// Closing while connected sends no event.
TEST_F(HaLink, CloseWhileConnected)
{
    startDaemon();
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    waitConnected(1);
    haClose();
    pump([] { return false; }, 200);
    EXPECT_EQ(seen.service.size(), 1u);
    ASSERT_TRUE(d->waitLine("CLOSE", kWaitMs));
}

// The world's clock and the timer clock on a time the test moves, from the
// real readings on; the wait looks at the descriptors for at most 1 ms.
class FakeTime {
public:
    FakeTime()
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        sWallUs = (long long)tv.tv_sec * 1000000 + tv.tv_usec;
        sMonoNs = (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
        sMs = 0;
        bkWorldSetClockFn(wall);
        bkTTmSetClockFn(mono);
        bkWorldSetSelectFn(briefSelect);
    }
    ~FakeTime()
    {
        bkWorldSetClockFn(nullptr);
        bkTTmSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
    }
    static long ms() { return sMs; }
    static void advance(long ms) { sMs += ms; }

private:
    static void wall(timeval* t)
    {
        long long us = sWallUs + sMs * 1000;
        t->tv_sec = (time_t)(us / 1000000);
        t->tv_usec = (suseconds_t)(us % 1000000);
    }
    static int mono(clockid_t, timespec* t)
    {
        long long ns = sMonoNs + sMs * 1000000;
        t->tv_sec = (time_t)(ns / 1000000000);
        t->tv_nsec = (long)(ns % 1000000000);
        return 0;
    }
    static int briefSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
    {
        timeval t{0, 1000};
        return select(nfds, rd, wr, ex, &t);
    }
    static inline long long sWallUs = 0, sMonoNs = 0;
    static inline long      sMs = 0;
};

// When, on the fake time, each link was asked for: the names one link
// looks up are looked up at one time.
std::vector<long> g_linkAsked;
BkRtn recordLinkAsked(BkIPvMode mode, xc8* host, BkAddr* addr, xui16 port)
{
    if (g_linkAsked.empty() || g_linkAsked.back() != FakeTime::ms())
        g_linkAsked.push_back(FakeTime::ms());
    return bkUtilSetAddrFromHostName(mode, host, addr, port);
}

// A daemon that breaks every link at once: the client waits one link
// interval, then twice that, before it tries again, and logs the outage
// once. The time stands still until each link asked for was taken and
// dropped again, so a loaded host changes nothing.
TEST_F(HaLink, DaemonDroppingEveryLinkIsRetriedWithBackOff)
{
    BadDaemon bad;
    ASSERT_TRUE(bad.ok());
    Log      log;
    FakeTime time;
    g_linkAsked.clear();
    haUtilSetResolveFn(recordLinkAsked);
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    auto settled = [&] {
        size_t closed = (size_t)std::count(seen.service.begin(), seen.service.end(), haConnState_CLOSED);
        return (size_t)bad.serve() == g_linkAsked.size() && closed == g_linkAsked.size();
    };
    while (FakeTime::ms() < 3500) {
        ASSERT_TRUE(pump(settled, kWaitMs)) << "links asked " << g_linkAsked.size() << ", taken " << bad.serve()
                                            << ", closed seen " << seen.service.size();
        FakeTime::advance(10);
    }
    // At 0, then one interval (1 s) later and two after that, each on the
    // 100 ms wheel.
    ASSERT_EQ(g_linkAsked.size(), 3u);
    long gaps[] = {g_linkAsked[1] - g_linkAsked[0], g_linkAsked[2] - g_linkAsked[1]};
    EXPECT_GE(gaps[0], 1000);
    EXPECT_LE(gaps[0], 1000 + 100 + 10);
    EXPECT_GE(gaps[1], 2000);
    EXPECT_LE(gaps[1], 2000 + 100 + 10);
    EXPECT_EQ(log.count("link to the HA daemon lost"), 1) << log.text();
    EXPECT_LE(log.count("BADDATA") + log.count("mReadBodyLen"), 9) << log.text();
}

// Stand-in limits: a raw payload the 16-bit TPKT length cannot carry is
// refused, not sent with a wrapped length.
TEST_F(HaLink, StandInRefusesRawPayloadAboveAFrame)
{
    startDaemon();
    ASSERT_EQ(haOpen(world, "ZOVE", 0), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, onService, &seen), haRtn_SUCCESS);
    waitConnected(1);
    Log log;
    d->cmd("raw " + std::string(65532 * 2, '0'));
    ASSERT_TRUE(d->waitLine("FAIL raw", kWaitMs));
    d->cmd("raw " + std::string(8, '0'));
    ASSERT_TRUE(pump([&] { return log.has("short packet(8 < 724)"); }, kWaitMs));
    EXPECT_EQ(seen.service.size(), 1u);
}

// At its descriptor limit the stand-in waits for a free descriptor instead
// of spinning on the listener that cannot be served.
TEST(HaDaemonStandIn, IdleAtDescriptorLimit)
{
    Env    env(nodeVars());
    Daemon d(16);
    ASSERT_TRUE(d.waitLine("READY", kWaitMs));
    std::vector<int> links;
    for (int i = 0; i < 24; i++) {
        int         fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(HA_PORT_DEFAULT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << strerror(errno);
        links.push_back(fd);
    }
    usleep(200000);
    long t0 = cpuTicks(d.mPid);
    usleep(1000000);
    long used = cpuTicks(d.mPid) - t0;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks over 1 s: " << used;
    // The ones that got in are still served.
    d.cmd("drop");
    EXPECT_TRUE(d.waitLine("DONE drop", kWaitMs));
    for (int fd : links)
        close(fd);
}

// Each host's daemon takes the segment's key and HA_PORT from its own store
// (here host 2 of two); without a store, as in the tests above, the defaults
// hold. A network namespace of its own keeps the ports to this test.
TEST(HaDaemonStandIn, KeyAndPortComeFromTheOwnStore)
{
    UTestDir dir("ha-daemon-test");
    ASSERT_TRUE(dir.ok());
    struct NetNs {
        int saved = bkTestNetNsEnter();
        ~NetNs() { bkTestNetNsLeave(saved); }
    } ns;
    if (ns.saved < 0)
        GTEST_SKIP() << "no private network namespace here";
    const xui16 port = 11250;
    const std::string storeKey = "0x3e5a", haKey = "0x3151";
    std::string       cfg = dir.file("node.cfg");
    {
        std::ofstream f(cfg);
        f << "host     id=1 name=ha-test-peer\n"
             "host     id=2 name=@self\n"
             "block    id=12 name=ZOVE maxinst=1 prio=MAJ hosts=1,2\n"
             "instance block=ZOVE inst=0 host=1 status=NORM\n"
             "instance block=ZOVE inst=0 host=2 status=NORM\n"
             "shmkey   name=HA_SHMKEY key="
          << haKey << "\nparam    name=HA_PORT value=" << port
          << "\nvserver  id=1 name=VS1 host=1 subsys=1\n"
             "vserver  id=2 name=VS2 host=2 subsys=1\n"
             "vcluster id=1 name=VC1 type=ACTSBY servers=1,2\n"
             "loading  complete=yes signature=1\n";
    }
    struct Case {
        const char* name;
        bool        store;
        std::string key;
        xui16       port;
    } cases[] = {
        {"own store", true, haKey, port},
        {"X_* variables", false, "0x3001", HA_PORT_DEFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Env> env;
        if (c.store) {
            ASSERT_EQ(utRunCmd(std::string(ZURE_SIM_PATH) + " --key " + storeKey + " up " + cfg), 0);
            setenv("SCFG_SHMKEY", storeKey.c_str(), 1);
        } else {
            env = std::make_unique<Env>(nodeVars());
        }
        {
            Daemon d;
            EXPECT_TRUE(d.waitLine("READY", kWaitMs));
            std::vector<std::string> ready = d.with("READY");
            ASSERT_FALSE(ready.empty());
            EXPECT_EQ(field(ready[0], "key"), c.key);
            EXPECT_EQ(field(ready[0], "port"), std::to_string(c.port));
        }
        if (c.store) {
            unsetenv("SCFG_SHMKEY");
            EXPECT_EQ(utRunCmd(std::string(ZURE_SIM_PATH) + " --key " + storeKey + " down"), 0);
        }
    }
}
