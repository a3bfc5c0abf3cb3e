// Helpers of the replication client tests: a configuration store of the
// binary's own, a log capture, an event loop on a clock the test moves, and
// the daemon stand-in run as a child process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"

#include "UTestSupport.h"

namespace gsst {

inline std::string myHostName()
{
    char b[65] = {};
    gethostname(b, 64);
    return b;
}

// A configuration store of the test's own (parameters cannot be replaced
// once set): the own host with an IPC link set and the given parameters.
// The key setting is left pointing at it for the processes started later.
class Store {
public:
    Store(key_t key, std::vector<std::pair<std::string, std::string>> params, BkIPvMode mode = bkIPvModeV4)
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", (unsigned)key);
        setenv(SCFG_SHMKEY_ENV, b, 1);
        mOk = mMng.mOpenSHM(CFGDA_ZURE_MODE) == uTrue;
        HostInfo h{};
        h.mID = 1;
        snprintf(h.mName, sizeof(h.mName), "%s", myHostName().c_str());
        mOk = mOk && mMng.mSetHostInfo(h, uFalse);
        setMode(mode);
        for (auto& p : params) {
            SysParam sp{};
            snprintf(sp.mName, sizeof(sp.mName), "%s", p.first.c_str());
            snprintf(sp.mValue, sizeof(sp.mValue), "%s", p.second.c_str());
            mOk = mOk && mMng.mSetSysParam(sp, uFalse);
        }
    }
    ~Store()
    {
        mMng.mCloseSHM();
        unsetenv(SCFG_SHMKEY_ENV);
    }
    bool ok() const { return mOk; }
    void setMode(BkIPvMode mode)
    {
        LinkSet ls{};
        ls.mID = 3;
        snprintf(ls.mName, sizeof(ls.mName), "LS_IPC");
        ls.mType = SCFG_LINKSET_TYPE_IPC;
        ls.mHostID = 1;
        ls.mIPvMode = mode;
        snprintf(ls.mHostIP, sizeof(ls.mHostIP), "%s", mode == bkIPvModeV6 ? "::1" : "127.0.0.1");
        mMng.mSetLinkSet(ls, uTrue);
    }

private:
    CfgSHMMng mMng;
    bool      mOk = false;
};

inline std::vector<std::pair<std::string, std::string>> portParam(int port)
{
    return {{GSS_RIDU_PORT_PARAM, std::to_string(port)}};
}

// The client's lines at every level, in a file of our own.
class LogCapture : public ULogCapture {
public:
    LogCapture() : ULogCapture("gsstest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB2 | LOG_DEB3, MOD_LIBGS) {}
};

// Bounds waits for the daemon stand-in, which runs in real time: only a
// failure waits this long, and a loaded machine may take seconds.
constexpr int kRealWaitMs = 20000;

// A select world whose clock stands still until the test moves it; its
// waits look at the real descriptors for at most 1 ms.
inline timeval  gNow{1700000000, 0};
inline BkWorld* gWorld = nullptr;
inline void     fakeClock(timeval* t) { *t = gNow; }
inline int      shortSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
{
    timeval t{0, 1000};
    int     rc = select(nfds, rd, wr, ex, &t);
    int     e = errno;
    gWorld->running = uFalse;
    errno = e;
    return rc;
}

class Loop {
public:
    Loop()
    {
        g_World = nullptr;
        gNow = timeval{1700000000, 0};
        bkWorldSetClockFn(fakeClock);
        bkWorldSetSelectFn(shortSelect);
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "/usr/local/bin/gsstest";
        char* argv[] = {a0, nullptr};
        bkWorldInit(bkWorld_Select, 1, argv, opt, &w);
        gWorld = w;
    }
    ~Loop()
    {
        delete w;
        g_World = nullptr;
        gWorld = nullptr;
        bkWorldSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
    }
    void pass() { bkWorldRun(w); }
    // Passes on a still clock until pred holds or realMs have gone by.
    bool pumpUntil(const std::function<bool()>& pred, int realMs = kRealWaitMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pass();
        }
        return true;
    }
    void pump(int passes)
    {
        for (int i = 0; i < passes; i++)
            pass();
    }
    // Moves the clock in 10 ms steps, a pass after each.
    void advance(long ms)
    {
        for (long t = 0; t < ms; t += 10) {
            gNow.tv_usec += 10000;
            if (gNow.tv_usec >= 1000000) {
                gNow.tv_usec -= 1000000;
                gNow.tv_sec++;
            }
            pass();
        }
    }
    BkWorld* w = nullptr;
};

// The daemon stand-in as a child: commands on its stdin, lines from its
// stdout.
class Ridu {
public:
    explicit Ridu(std::vector<std::string> args = {})
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> av;
            av.push_back(const_cast<char*>(RIDU_DAEMON_PATH));
            for (auto& a : args)
                av.push_back(const_cast<char*>(a.c_str()));
            av.push_back(nullptr);
            execv(RIDU_DAEMON_PATH, av.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        mIn = in[1];
        mOut = out[0];
        fcntl(mOut, F_SETFL, fcntl(mOut, F_GETFL, 0) | O_NONBLOCK);
    }
    ~Ridu() { stop(); }
    void stop()
    {
        if (mPid <= 0)
            return;
        kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        close(mIn);
        close(mOut);
        mPid = -1;
    }
    void cmd(const std::string& c)
    {
        std::string l = c + "\n";
        (void)!write(mIn, l.data(), l.size());
    }
    // Collects whatever lines are there.
    void poll()
    {
        char b[65536];
        for (;;) {
            ssize_t n = read(mOut, b, sizeof(b));
            if (n <= 0)
                break;
            mPart.append(b, (size_t)n);
        }
        for (size_t nl; (nl = mPart.find('\n')) != std::string::npos;) {
            lines.push_back(mPart.substr(0, nl));
            mPart.erase(0, nl + 1);
        }
    }
    int count(const std::string& prefix)
    {
        poll();
        int n = 0;
        for (auto& l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool has(const std::string& prefix) { return count(prefix) > 0; }
    // Waits for a line, moving the loop's clock by 10 ms a pass when given
    // a loop, else in real time.
    bool waitFor(const std::string& prefix, int n = 1, Loop* loop = nullptr, int realMs = kRealWaitMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (count(prefix) < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (loop)
                loop->advance(10);
            else
                usleep(1000);
        }
        return true;
    }
    // Waits in real time for a line starting with prefix that holds piece.
    bool waitForWith(const std::string& prefix, const std::string& piece, int realMs = kRealWaitMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            for (const std::string& l : with(prefix)) {
                if (l.find(piece) != std::string::npos)
                    return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(1000);
        }
    }
    std::vector<std::string> with(const std::string& prefix)
    {
        poll();
        std::vector<std::string> r;
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                r.push_back(l);
        return r;
    }
    std::string all()
    {
        poll();
        std::string s;
        for (auto& l : lines)
            s += l.substr(0, 200) + "\n";
        return s;
    }
    std::vector<std::string> lines;

private:
    pid_t       mPid = -1;
    int         mIn = -1, mOut = -1;
    std::string mPart;
};

// "MSG <kind> size(n) cnt(n) seq(n)" fields.
struct MsgLine {
    std::string kind;
    unsigned    size = 0, cnt = 0, seq = 0;
};
inline MsgLine parseMsg(const std::string& l)
{
    MsgLine m;
    char    kind[32] = {};
    sscanf(l.c_str(), "MSG %31s size(%u) cnt(%u) seq(%u)", kind, &m.size, &m.cnt, &m.seq);
    m.kind = kind;
    return m;
}

inline GenShmChgInfo chg(xui32 tbl, xui32 clust, GenShmOp op, xui32 idx)
{
    GenShmChgInfo c;
    c.mTblId = tbl;
    c.mClustId = clust;
    c.mOp = op;
    c.mIndex = idx;
    return c;
}

// A client on a fresh loop and a store of the test's own, ended with the
// test. Each test names its own store key and RIDU_PORT.
class ClientTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (g_GssEntity != nullptr)
            gssAppTerm(g_GssEntity);
        delete loop;
        loop = nullptr;
        delete store;
        store = nullptr;
        gssSetTransportQueue(0, 0, 0);
    }
    void makeStore(key_t key, std::vector<std::pair<std::string, std::string>> params,
                   BkIPvMode mode = bkIPvModeV4)
    {
        store = new Store(key, std::move(params), mode);
        ASSERT_TRUE(store->ok());
        if (loop == nullptr)
            loop = new Loop();
    }
    GssEntity* init()
    {
        GssEntity* e = nullptr;
        EXPECT_TRUE(gssAppInit(loop->w, &e));
        return e;
    }
    bool connected(GssEntity* e)
    {
        return loop->pumpUntil([&] {
            loop->advance(10);
            return e->mCanSend() == uTrue;
        });
    }
    void sync(GssEntity* e, const GenShmChgInfo& c)
    {
        GenShmChgInfo copy = c;
        ASSERT_TRUE(gssAppSync(e, &copy));
    }
    Loop*  loop = nullptr;
    Store* store = nullptr;
};

} // namespace gsst
