// The stack behind the distributor stand-in as a whole node, for tests that
// drive real SIP through it: the configuration segment made by zure-sim
// from node.cfg, the HA daemon stand-in, ld-sim and sip-test-app, all in
// private IPC and network namespaces of the test's own (fixed keys and
// ports then meet nobody else's).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BASE/Bk/BkType.h"
#include "BkTestNetNs.h"
#include "SimProc.h"
#include "UTestSupport.h"

namespace sipnode {

// What node.cfg and the stand-ins' defaults give.
constexpr char  kLd[] = "ISLD/2";
constexpr xui16 kSipPort = 15060;
constexpr char  kShmKey[] = "0x3e40";
// Bounds a wait for the node's processes: only a failure waits this long,
// and a loaded host may take seconds to schedule them.
constexpr int kWaitMs = 30000;

// A program on PATH, or "".
inline std::string onPath(const char* name)
{
    const char* path = getenv("PATH");
    std::string all = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= all.size();) {
        size_t      e = all.find(':', at);
        std::string f = all.substr(at, e == std::string::npos ? std::string::npos : e - at) + "/" + name;
        if (access(f.c_str(), X_OK) == 0)
            return f;
        if (e == std::string::npos)
            break;
        at = e + 1;
    }
    return "";
}

// Whether something holds the loopback port (UDP or TCP).
inline bool portTaken(xui16 port, int type)
{
    int         s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool taken = s >= 0 && bind(s, (sockaddr*)&a, sizeof(a)) != 0;
    if (s >= 0)
        close(s);
    return taken;
}

// The texts of a SIPp message log (-trace_msg), sent and received, in order.
inline std::vector<std::string> sippLogged(const std::string& path)
{
    std::ifstream            f(path, std::ios::binary);
    std::string              all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    const std::string        sep = "----------------------------------------------- ";
    for (size_t at = all.find(sep); at != std::string::npos;) {
        size_t next = all.find(sep, at + sep.size());
        size_t body = all.find("\n\n", at);
        if (body != std::string::npos && (next == std::string::npos || body < next)) {
            std::string m = all.substr(body + 2, (next == std::string::npos ? all.size() : next) - body - 2);
            while (!m.empty() && (m.back() == '\n' || m.back() == '\r'))
                m.pop_back();
            if (!m.empty())
                out.push_back(m + "\r\n\r\n");
        }
        at = next;
    }
    return out;
}

// The value of a message's first header of the name, with its leading
// blank; "" without one.
inline std::string header(const std::string& m, const std::string& name)
{
    size_t p = m.find("\n" + name + ":");
    if (p == std::string::npos)
        return "";
    size_t e = m.find_first_of("\r\n", p + 1);
    return m.substr(p + 2 + name.size(), e - p - 2 - name.size());
}

// Every value of a header, in order, whether in lines of their own or
// joined by commas (outside angle brackets).
inline std::vector<std::string> headers(const std::string& m, const std::string& name)
{
    std::vector<std::string> out;
    for (size_t p = m.find("\n" + name + ":"); p != std::string::npos; p = m.find("\n" + name + ":", p + 1)) {
        size_t      b = p + 2 + name.size();
        std::string line = m.substr(b, m.find_first_of("\r\n", b) - b), v;
        int         depth = 0;
        for (size_t i = 0; i <= line.size(); i++) {
            char c = i < line.size() ? line[i] : ',';
            depth += c == '<' ? 1 : c == '>' ? -1 : 0;
            if (c == ',' && depth == 0) {
                size_t f = v.find_first_not_of(' ');
                out.push_back(f == std::string::npos ? "" : v.substr(f, v.find_last_not_of(' ') - f + 1));
                v.clear();
            } else {
                v += c;
            }
        }
    }
    return out;
}

// The value of "name=" in a line of the app, the line's first field
// included; "" without it.
inline std::string field(const std::string& line, const std::string& name)
{
    return simproc::field(" " + line, name);
}

// A listing's ("calls", "dlgs") lines that begin with the item and its
// count line last; empty when the count line never came.
inline std::vector<std::string> listing(simproc::Proc& p, const std::string& cmd, const std::string& item,
                                        int ms = kWaitMs)
{
    size_t m = p.mark();
    p.send(cmd);
    std::vector<std::string> out;
    if (!p.waitFor(cmd + " held=", ms, m))
        return out;
    for (size_t i = m; i < p.lines.size(); i++)
        if (p.lines[i].rfind(item + "=", 0) == 0)
            out.push_back(p.lines[i]);
    out.push_back(p.find(cmd + " held=", m));
    return out;
}

// A listing's item lines, without its count line.
inline std::vector<std::string> items(std::vector<std::string> v)
{
    if (!v.empty())
        v.pop_back();
    return v;
}

// Whether tshark and text2pcap are here to dissect SIP independently.
inline bool haveDissector() { return utRunCmd("command -v tshark >/dev/null && command -v text2pcap >/dev/null") == 0; }

// The messages, one UDP frame each, through tshark in a pcap of dir: every
// one must dissect as SIP and none as malformed.
inline void expectDissected(const std::string& dir, const std::vector<std::string>& msgs)
{
    // One frame per message: text2pcap starts a packet at each offset 0.
    std::string dump = dir + "/dissect.txt", pcap = dir + "/dissect.pcap";
    FILE*       f = fopen(dump.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const std::string& m : msgs)
        for (size_t i = 0; i < m.size(); ++i) {
            if (i % 16 == 0)
                fprintf(f, "\n%06zx", i);
            fprintf(f, " %02x", (unsigned char)m[i]);
        }
    fprintf(f, "\n");
    fclose(f);
    ASSERT_EQ(utRunCmd("text2pcap -q -F pcap -4 127.0.0.1,127.0.0.2 -u 5060,5060 " + dump + " " + pcap + " 2>&1"), 0);
    std::string out;
    ASSERT_EQ(utRunCmd("tshark -n -r " + pcap + " -V 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    size_t frames = 0;
    for (size_t p = out.find("Session Initiation Protocol ("); p != std::string::npos;
         p = out.find("Session Initiation Protocol (", p + 1))
        frames++;
    EXPECT_EQ(frames, msgs.size()) << out;
}

class Node {
public:
    std::string   dir;  // scratch directory of the run
    simproc::Proc ha, ld, app;
    std::string   why;  // the step that failed
    // More options of ld-sim; with riduArgs set, the replication daemon
    // stand-in runs with them, started before the application.
    std::vector<std::string> ldArgs;
    std::vector<std::string> riduArgs;
    simproc::Proc            ridu;
    // Both stand-ins print a line per message (the tests read them);
    // sip-test-app only counts when this is cleared before start.
    bool          appVerbose = true;
    // Cleared, start stops before sip-test-app: the test process is then
    // the SIP node behind ld-sim.
    bool          withApp = true;
    // The node's description for zure-sim; a test may write its own.
    std::string   cfg = NODE_CFG_PATH;

    // Private namespaces; false when this process may not have them.
    bool enter()
    {
        ipcSaved = open("/proc/self/ns/ipc", O_RDONLY | O_CLOEXEC);
        if (ipcSaved < 0 || unshare(CLONE_NEWIPC) != 0) {
            leaveIpc();
            return false;
        }
        netSaved = bkTestNetNsEnter();
        if (netSaved < 0) {
            leaveIpc();
            return false;
        }
        char tmpl[] = "/tmp/sip-node.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir = tmpl;
        setenv("SCFG_SHMKEY", kShmKey, 1);
        return true;
    }

    // Up to sip-test-app in service, with appArgs added to its command (or up
    // to ld-sim ready without withApp).
    bool start(const std::vector<std::string>& appArgs = {})
    {
        simproc::Proc z;
        if (!z.start({ZURE_SIM_PATH, "up", cfg}) || z.wait(kWaitMs) != 0)
            return fail("zure-sim up");
        zureUp = true;
        if (!ha.start({HA_DAEMON_PATH}) || !ha.waitFor("READY", kWaitMs))
            return fail("ha_daemon READY");
        std::vector<std::string> l = {LD_SIM_PATH, "--log", dir + "/ld-sim.log", "--verbose"};
        l.insert(l.end(), ldArgs.begin(), ldArgs.end());
        if (!ld.start(l) || !ld.waitFor(" ready ", kWaitMs))
            return fail("ld-sim ready");
        if (!riduArgs.empty() && !startRidu())
            return fail("ridu_daemon LISTEN");
        if (!withApp)
            return true;
        std::vector<std::string> a = {SIP_TEST_APP_PATH, "--ld", kLd, "--log", dir + "/sip-test-app.log"};
        if (appVerbose)
            a.push_back("--verbose");
        a.insert(a.end(), appArgs.begin(), appArgs.end());
        if (!app.start(a) || !app.waitFor("sldc in service", kWaitMs))
            return fail("sip-test-app in service");
        return true;
    }

    // Everything started goes, each child ending cleanly.
    void stop()
    {
        if (app.pid > 0) {
            EXPECT_EQ(app.stop(), 0) << "sip-test-app";
        }
        if (ld.pid > 0) {
            EXPECT_EQ(ld.stop(), 0) << "ld-sim";
        }
        if (ridu.pid > 0) {
            ridu.send("quit");
            EXPECT_EQ(ridu.wait(kWaitMs), 0) << "ridu_daemon";
        }
        if (ha.pid > 0) {
            EXPECT_EQ(ha.stop(), 0) << "ha_daemon";
        }
        if (zureUp) {
            simproc::Proc z;
            EXPECT_TRUE(z.start({ZURE_SIM_PATH, "down"}) && z.wait(kWaitMs) == 0) << "zure-sim down";
            zureUp = false;
        }
        unsetenv("SCFG_SHMKEY");
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            EXPECT_EQ(system(cmd.c_str()), 0);
            dir.clear();
        }
        bkTestNetNsLeave(netSaved);
        netSaved = -1;
        leaveIpc();
    }

    // The children's lines and the logs, for a failed test.
    void dump()
    {
        if (!why.empty())
            printf("failed at: %s\n", why.c_str());
        for (auto* p : {&ha, &ld, &ridu, &app}) {
            p->pump();
            const char* n = p == &ha ? "ha_daemon" : p == &ld ? "ld-sim" : p == &ridu ? "ridu_daemon" : "sip-test-app";
            for (auto& l : p->lines)
                printf("%s: %s\n", n, l.c_str());
        }
        std::string cmd = "tail -n 30 '" + dir + "'/*.log 2>/dev/null";
        if (!dir.empty() && system(cmd.c_str()) != 0)
            printf("no logs\n");
    }

    // The replication daemon's command ("sync", "sync noflag") again until
    // done() holds: the last change may still be on its way at a sync.
    bool syncUntil(const std::string& cmd, const std::function<bool()>& done, int ms = kWaitMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            size_t m = ridu.mark();
            ridu.send(cmd);
            if (!ridu.waitFor("SYNC done", ms, m))
                return false;
            if (done())
                return true;
            usleep(100 * 1000);
        }
        return false;
    }

    // A file of the run's directory with the given bytes; its path.
    std::string file(const std::string& name, const std::string& bytes)
    {
        std::string   p = dir + "/" + name;
        std::ofstream f(p, std::ios::binary);
        f << bytes;
        return p;
    }

private:
#ifdef RIDU_DAEMON_PATH
    bool startRidu()
    {
        std::vector<std::string> a = {RIDU_DAEMON_PATH};
        a.insert(a.end(), riduArgs.begin(), riduArgs.end());
        return ridu.start(a) && ridu.waitFor("LISTEN ", kWaitMs);
    }
#else
    bool startRidu() { return false; }
#endif
    bool fail(const std::string& step)
    {
        why = step;
        return false;
    }
    void leaveIpc()
    {
        if (ipcSaved < 0)
            return;
        setns(ipcSaved, CLONE_NEWIPC);
        close(ipcSaved);
        ipcSaved = -1;
    }

    int  ipcSaved = -1, netSaved = -1;
    bool zureUp = false;
};

// A test on the node that drives it with SIPp: skipped with a reason
// without private namespaces or (unless it checks itself) sipp; a failed
// one prints the node's lines and logs.
template <class Base = ::testing::Test, bool kNeedsSipp = true>
class SippTest : public Base {
protected:
    Node        node;
    std::string sipp;

    void SetUp() override
    {
        if (!node.enter())
            GTEST_SKIP() << "no private IPC and network namespaces here";
        sipp = onPath("sipp");
        if (kNeedsSipp && sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
    }
    void TearDown() override
    {
        if (this->HasFailure())
            node.dump();
        node.stop();
    }
};

} // namespace sipnode
