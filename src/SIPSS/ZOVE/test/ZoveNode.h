// The I-CSCF program on a node of stand-ins, for tests that start it as a
// whole: private IPC and network namespaces (fixed keys and ports then meet
// nobody else's), the configuration store made by zure-sim, the HA daemon,
// the replication daemon, the messaging manager and a relay, the database
// with the CSCF rows and the data handler creating the CSCF segments, the
// database HA block, the OAM collector, the trace manager and the SIP load
// distributor. The program runs without the real-time capability, so a
// faulty loop never spins at FIFO priority.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BkTestNetNs.h"
#include "SimProc.h"
#include "UTestSupport.h"
#include "platform/emsql/emsqlCtl.h"

namespace zovenode {

// Only a failure waits this long; a loaded host may take seconds to
// schedule the processes.
constexpr int  kWaitMs = 30000;
constexpr char kShmKey[] = "0x3e40";

// Block ids of the node.
constexpr int kZoveBlk = 12, kGcdhBlk = 3;

// One node's make-up; tests change what they need before start().
struct Spec {
    // Blocks with messaging ports ("NAME ID"); the ones a test leaves out
    // are unknown to the store.
    std::vector<std::string> blocks = {"ICSM 6", "ICRD 7", "ZOVE 12", "GCDH 3", "LCDH 20", "DIFM 50", "CDRM 51",
                                       "NRCM 52", "NRSH 53", "LCSH 54", "TRCB 48", "DBHA 55", "DBRM 56", "OAMC 57"};
    // HA clusters ("ID BLOCK"), one server each on this host; ISLD's
    // cluster 2 carries the distributor's address.
    std::vector<std::string> clusters = {"1 ZOVE", "2 ISLD", "3 LCDH", "4 NRCM", "5 NRSH"};
    // Small capacities: 360 calls, 720 call rows per cluster.
    std::vector<std::string> params = {"CSCF_CALL_CPS 10", "CSCF_CALL_AHT 30", "CSCF_BINDING_NUM 1000", "SYSTEMID 7"};
    // Database rows (cdh-sim db-init).
    std::string rows = "R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=1 C_VALUE=home.example.net\n"
                       "R_CSCF_SYSTEM_INFO C_SYSTEMINFO_TYPE=20 C_VALUE=1234\n"
                       "R_CSCF_LD_INFO C_SYS_TYPE=2 C_IP_VER=2 C_SYSTEM_DOMAIN=icscf.home.example.net "
                       "C_IP=127.0.0.1 C_PORT=5060 C_TERM_PORT=5070\n"
                       "R_CSCF_HOME_DOMAIN C_DOMAIN=home.example.net C_DOMAIN_SHM_IDX=3 C_DEF_AUTH_TYPE=1\n";
};

// Lines at MIN and above of the log from byte `from` on, less the counts of
// lines that fell before it. A count line ("and N more like this in T s") is
// written once its site has been quiet an interval, so it can land after a
// window's start while what it counts came before: the site's previous line
// and the span T date the last line counted, to the second. Those counts
// that end in or before the second of the window's first line are the
// earlier events'.
inline std::vector<std::string> highLinesOfWindow(const std::string& log, size_t from)
{
    // [seq] and the date are written as the level file asks.
    static const std::regex kLine(
        R"(^(?:\[\d+\] )?(?:\d{4})?(?:(\d\d)(\d\d) )?(\d\d):(\d\d):(\d\d)\.\d+ \d+ \(([^,]+),\s*(\d+)\) (MIN|MAJ|CRI) )");
    static const std::regex kCount(R"((?:^|\s)and \d+ more like this in (\d+) s$)");
    std::map<std::string, long> lastOfSite; // second of each site's last whole line
    std::vector<std::string>    high;
    long                        start = -1;
    std::istringstream          in(log);
    size_t                      at = 0;
    for (std::string l; std::getline(in, l); at += l.size() + 1) {
        std::smatch m;
        const bool  timed = std::regex_search(l, m, kLine);
        // Month and day matter only across midnight; months are taken as 31 days.
        const long day = timed && m[1].matched ? std::stol(m[1]) * 31 + std::stol(m[2]) : 0;
        const long sec =
            !timed ? -1 : (day * 24 + std::stol(m[3])) * 3600 + std::stol(m[4]) * 60 + std::stol(m[5]);
        if (at >= from && start < 0 && timed)
            start = sec;
        if (!timed)
            continue;
        const std::string site = m[6].str() + ":" + m[7].str();
        const std::string rest = m.suffix();
        std::smatch       c;
        if (std::regex_search(rest, c, kCount)) {
            auto w = lastOfSite.find(site);
            if (at >= from && (w == lastOfSite.end() || w->second + std::stol(c[1]) > start))
                high.push_back(l);
            continue;
        }
        lastOfSite[site] = sec;
        if (at >= from)
            high.push_back(l);
    }
    return high;
}

inline std::string readAll(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Node {
public:
    Spec                     spec;
    std::string              dir;  // scratch directory of the run
    std::string              why;  // the step that failed
    simproc::Proc            ha, ridu, sm, rd, cdh, dbha, oamc, trcb, ld, zove;
    std::string              program = ZOVE_PATH;
    std::vector<std::string> zoveArgs = {"-i", "0"};
    bool                     withTrcb = true;
    // Runs in the program's child before it starts the program.
    std::function<void()> zoveInChild;

    // Private namespaces; false when this process may not have them.
    bool enter()
    {
        if (geteuid() != 0)
            return false;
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
        char tmpl[] = "/tmp/zove-node.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir = tmpl;
        setenv("SCFG_SHMKEY", kShmKey, 1);
        setenv("JQ_HOME", (dir + "/home").c_str(), 1);
        setenv("JQ_LOG_LEVEL", (dir + "/log.ini").c_str(), 1);
        setenv("ICRD_SIM_LOG_DIR", dir.c_str(), 1);
        setenv("ICSM_SIM_LOG", (dir + "/icsm-sim.log").c_str(), 1);
        setenv("OAMC_SIM_LOG", (dir + "/oamc-sim.log").c_str(), 1);
        return true;
    }

    // Every stand-in up, then the program started (not waited for).
    bool start()
    {
        if (!writeFiles())
            return fail("files");
        simproc::Proc z;
        if (!z.start({ZURE_SIM_PATH, "up", dir + "/node.cfg"}) || z.wait(kWaitMs) != 0)
            return fail("zure-sim up");
        zureUp = true;
        if (!ha.start({HA_DAEMON_PATH}) || !ha.waitFor("READY", kWaitMs))
            return fail("ha_daemon READY");
        if (!emsqlCtlCreateDb("127.0.0.1", 5000))
            return fail("database");
        simproc::Proc init;
        if (!init.start({CDH_SIM_PATH, "db-init", dir + "/rows.txt"}) || init.wait(kWaitMs) != 0)
            return fail("cdh-sim db-init");
        if (!sm.start({ICSM_SIM_PATH}) || !sm.waitFor("READY", kWaitMs))
            return fail("icsm-sim READY");
        if (!rd.start({ICRD_SIM_PATH, "-i", "0"}) || !rd.waitFor("READY", kWaitMs))
            return fail("icrd-sim READY");
        if (!ridu.start({RIDU_DAEMON_PATH}) || !ridu.waitFor("LISTEN ", kWaitMs))
            return fail("ridu_daemon LISTEN");
        if (!cdh.start({CDH_SIM_PATH, "--sysparam", "--failcode", "--ovld", "both", "--log", dir + "/cdh.log"}) ||
            !cdh.waitFor("ready", kWaitMs))
            return fail("cdh-sim ready");
        if (!dbha.start({DBHA_SIM_PATH}) || !dbha.waitFor("READY", kWaitMs))
            return fail("dbha-sim READY");
        if (!oamc.start({OAMC_SIM_PATH}) || !oamc.waitFor("READY", kWaitMs))
            return fail("oamc-sim READY");
        if (withTrcb && (!trcb.start({TRCB_SIM_PATH}) || !trcb.waitFor("READY", kWaitMs)))
            return fail("trcb-sim READY");
        if (!ld.start({LD_SIM_PATH, "--log", dir + "/ld-sim.log", "--verbose"}) || !ld.waitFor(" ready ", kWaitMs))
            return fail("ld-sim ready");
        return startZove();
    }

    bool startZove()
    {
        std::vector<std::string> a = {"/usr/bin/setpriv", "--bounding-set", "-sys_nice", program};
        a.insert(a.end(), zoveArgs.begin(), zoveArgs.end());
        return zove.start(a, zoveInChild) || fail("zove start");
    }

    // The store's record of ZOVE/0 as zure-sim shows it.
    std::string show(const std::string& what = "ZOVE/0")
    {
        simproc::Proc z;
        if (!z.start({ZURE_SIM_PATH, "show", what}))
            return "";
        z.wait(kWaitMs);
        std::string s;
        for (auto& l : z.lines)
            s += l + "\n";
        return s;
    }
    // The program is valid once it reported its version.
    bool waitValid()
    {
        return until([&] { return show().find("VESKA_IMS_V1.3.0") != std::string::npos; }) || fail("zove valid");
    }
    bool until(const std::function<bool()>& done, int ms = kWaitMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            usleep(50 * 1000);
        }
        return true;
    }
    std::string zoveLog() const { return readAll(dir + "/ZOVE_0.log"); }

    void stop()
    {
        if (zove.pid > 0)
            zove.stop(SIGKILL);
        for (simproc::Proc* p : {&ld, &trcb, &oamc, &dbha, &cdh, &ridu, &rd, &sm, &ha})
            if (p->pid > 0)
                p->stop();
        if (zureUp) {
            simproc::Proc z;
            z.start({ZURE_SIM_PATH, "down"});
            z.wait(kWaitMs);
            zureUp = false;
        }
        for (const char* v : {"SCFG_SHMKEY", "JQ_HOME", "JQ_LOG_LEVEL", "ICRD_SIM_LOG_DIR", "ICSM_SIM_LOG",
                              "OAMC_SIM_LOG"})
            unsetenv(v);
        emsqlCtlReset();
        if (!dir.empty()) {
            utRunCmd("rm -rf '" + dir + "'");
            dir.clear();
        }
        bkTestNetNsLeave(netSaved);
        netSaved = -1;
        leaveIpc();
    }

    void dump()
    {
        if (!why.empty())
            printf("failed at: %s\n", why.c_str());
        const char* names[] = {"zove", "ld-sim", "trcb-sim", "oamc-sim", "dbha-sim", "cdh-sim", "ridu_daemon",
                               "icrd-sim", "icsm-sim", "ha_daemon"};
        simproc::Proc* procs[] = {&zove, &ld, &trcb, &oamc, &dbha, &cdh, &ridu, &rd, &sm, &ha};
        for (size_t i = 0; i < std::size(procs); i++) {
            procs[i]->pump();
            for (auto& l : procs[i]->lines)
                printf("%s: %s\n", names[i], l.c_str());
        }
        if (!dir.empty())
            utRunCmd("tail -n 60 '" + dir + "'/ZOVE_0.log '" + dir + "'/cdh.log 2>&1 | cut -c1-300 >&2");
    }

private:
    bool writeFiles()
    {
        for (const char* d : {"/home", "/home/COMMON", "/home/COMMON/config", "/home/COMMON/data", "/home/COMMON/log"})
            mkdir((dir + d).c_str(), 0755);
        // The OAM agent's fault profiles.
        std::ofstream(dir + "/home/COMMON/data/FLT_THRESHOLD_PROFILE.data") << "1#1280#0#1#0#0#90#80#70#0#0;\n";
        std::ofstream(dir + "/home/COMMON/data/FLT_EVENT_PROFILE.data")
            << "1#1280#0#0#0#0#1#0#CPU#1#0#0#0#0#0#0#0#0#0#0#0#0#0#A1#77#high load#check#;\n";
        std::ofstream(dir + "/log.ini") << "[ZOVE_0]\nloglevel: LOG_INFO LOG_WARN LOG_MIN LOG_MAJ LOG_CRIT LOG_DEB0\n"
                                           "logformat: SEQNO DATE\ndestmask: FILE\ndestfile: "
                                        << dir << "/ZOVE_0.log\nprocmask: APP STK LIBBK LIBHA LIBIPCA LIBGS\n";
        // The collector's host by name, as the store knows this host.
        char host[256] = {};
        gethostname(host, sizeof(host) - 1);
        std::ofstream(dir + "/home/COMMON/config/OAM_CFG.ini")
            << "[IF_INFO]\nIF_TYPE IF_TCP\n[OAMC_INFO]\n0 OAMC 0 " << host << " 21990 EVENT TRACE TEST\n";
        std::ofstream(dir + "/rows.txt") << spec.rows;

        std::ostringstream c;
        c << "host id=1 name=@self\n";
        for (const std::string& b : spec.blocks) {
            std::istringstream s(b);
            std::string        name;
            int                id = 0;
            s >> name >> id;
            c << "block id=" << id << " name=" << name << " maxinst=1 ports=" << 20000 + 10 * id << " hosts=1\n";
            c << "instance block=" << name << " inst=0 host=1 status=NORM\n";
        }
        c << "block id=40 name=ISLD maxinst=1 hosts=1\nblock id=41 name=ISLP maxinst=2 hosts=1\n";
        c << "shmkey name=OAMA_SHMKEY_PREFIX key=0x3\nsemkey name=OAMA_SEMKEY_PREFIX key=0x10005\n"
             "shmkey name=OAM_COMMON_SHMKEY key=0x0A5E3000\nsemkey name=OAMA_COMMON_SEMKEY key=0x0A5E3001\n"
             "shmkey name=OAMA_OAMC_SHMKEY key=0x0A5E3002\nshmkey name=OAMA_OARM_SHMKEY key=0x0A5E3003\n"
             "semkey name=OAMA_OARM_SEMKEY key=0x0A5E3004\n";
        c << "shmkey name=HA_SHMKEY key=0x3001\nparam name=LDDH_PORT value=30009\nparam name=LDSH_PORT value=30010\n";
        for (const std::string& p : spec.params) {
            std::istringstream s(p);
            std::string        n, v;
            s >> n >> v;
            c << "param name=" << n << " value=\"" << v << "\"\n";
        }
        for (const char* p : {"DB_IP_VERSION IPv4", "DB_USER_ID zove", "DB_USER_PASSWD userSecret1",
                              "DB_SYS_ID sysuser", "DB_SYS_PASSWD sysSecret2", "DB_HOST1 127.0.0.1",
                              "DB_HOST2 127.0.0.1", "DB_PORT 5000"}) {
            std::istringstream s(p);
            std::string        n, v;
            s >> n >> v;
            c << "param name=" << n << " value=\"" << v << "\"\n";
        }
        // Messaging's relays listen on the host's address and on the link's:
        // two addresses of the loopback.
        c << "linkset id=3 name=LS_IPC host=1 type=6 mode=V4 ip=127.0.0.2 mask=255.0.0.0 links=lo\n";
        c << "linkset id=4 name=LS_SVC host=1 type=1 mode=V4 ip=127.0.0.1 mask=255.0.0.0 links=lo\n";
        const std::vector<std::pair<std::string, int>> ids = {{"ZOVE", 12}, {"ISLD", 40}, {"LCDH", 20},
                                                             {"NRCM", 52}, {"NRSH", 53}};
        int n = 0, vips = 0;
        for (const std::string& cl : spec.clusters) {
            std::istringstream s(cl);
            int                vc = 0;
            std::string        blk;
            s >> vc >> blk;
            int blkId = 0;
            for (auto& i : ids)
                if (i.first == blk)
                    blkId = i.second;
            n++;
            c << "subsys id=" << n << " name=SS" << n << " blocks=" << blkId << "\n";
            c << "vserver id=" << n << " name=VS" << n << " host=1 subsys=" << n << "\n";
            c << "vcluster id=" << vc << " name=VC" << vc << " type=ACTSBY servers=" << n << "\n";
            if (blk == "ISLD" && ++vips > 0)
                c << "vclusip id=" << vips << " name=VIP" << vips << " vcluster=" << vc
                  << " ip=127.0.0.1 mask=255.0.0.0 mode=V4 linksets=4\n";
        }
        c << "loading complete=yes signature=1\n";
        std::ofstream(dir + "/node.cfg") << c.str();
        return true;
    }
    bool fail(const std::string& step)
    {
        if (why.empty())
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

// A test on the node: skipped with a reason without root or private
// namespaces; a failed one prints the node's lines and logs.
class NodeTest : public ::testing::Test {
protected:
    Node node;

    void SetUp() override
    {
        if (!node.enter())
            GTEST_SKIP() << "needs root and private IPC and network namespaces";
    }
    void TearDown() override
    {
        if (HasFailure())
            node.dump();
        node.stop();
    }
};

} // namespace zovenode
