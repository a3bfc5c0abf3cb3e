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

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BASE/Bk/BkType.h"
#include "BkTestNetNs.h"
#include "SimProc.h"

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

    // Up to sip-test-app in service, with appArgs added to its command.
    bool start(const std::vector<std::string>& appArgs = {})
    {
        simproc::Proc z;
        if (!z.start({ZURE_SIM_PATH, "up", NODE_CFG_PATH}) || z.wait(kWaitMs) != 0)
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

} // namespace sipnode
