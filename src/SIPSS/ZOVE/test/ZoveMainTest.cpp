// The program as a whole without a node: its command line, the instance it
// opens its log and its process object with, and a memory lock the kernel
// refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "UTestSupport.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

std::string readAll(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Lines of text, without their ends.
std::vector<std::string> lines(const std::string& t)
{
    std::vector<std::string> out;
    std::istringstream       s(t);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

bool haveTool(const char* name) { return utRunCmd(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

// A log configuration of the test's own: every line of the block's
// instances goes to dir.
std::string logConfig(const std::string& dir)
{
    std::string p = dir + "/log.ini";
    std::ofstream(p) << "[ZOVE_0]\nloglevel: LOG_INFO LOG_WARN LOG_MIN LOG_MAJ LOG_CRIT\nlogformat: SEQNO\n"
                        "destmask: FILE\ndestfile: "
                     << dir << "/ZOVE_0.log\nprocmask: APP LIBBK LIBHA\n";
    return p;
}

// Runs the program (with its log in dir and no configuration store to
// find) and gives its exit status and standard output.
int runZove(const std::string& dir, const std::string& args, std::string* out, const std::string& wrap = "")
{
    out->clear();
    std::string cmd = "cd '" + dir + "' && JQ_LOG_LEVEL='" + logConfig(dir) +
                      "' SCFG_SHMKEY=0x5e0a0601 " + wrap + " '" + ZOVE_PATH + "' " + args + " 2>/dev/null";
    return utRunCmd(cmd, out);
}

TEST(ZoveCmdLine, VersionUsageAndGroupedVersion)
{
    UTestDir dir("zove-cmd");
    const struct {
        const char* args;
        int         status;
    } version[] = {{"-V", 0}, {"-VER", 0}, {"-ver", 0}, {"-v", 0}, {"-i 3 -v", 0}, {"-x -Ver", 0}};
    for (const auto& c : version) {
        std::string out;
        EXPECT_EQ(runZove(dir.path(), c.args, &out), c.status) << c.args;
        auto l = lines(out);
        ASSERT_EQ(l.size(), 3u) << c.args << "\n" << out;
        EXPECT_EQ(l[0], "VESKA_IMS_V1.3.0");
        // As the date command prints it: weekday, month, day, time, zone, year.
        EXPECT_EQ(utRunCmd("date -d '" + l[1] + "' >/dev/null 2>&1"), 0) << l[1];
        EXPECT_EQ(l[2], "");
    }

    std::string out;
    // An unknown option, or an instance that is not a decimal number: the
    // usage, nothing started.
    for (const char* args : {"-x", "-i abc", "-i 3x", "-i ''", "-i -1", "-i ' 7'", "-i 0x10", "-i 2147483648"}) {
        EXPECT_EQ(runZove(dir.path(), args, &out), 1) << args;
        EXPECT_EQ(out, std::string("Usage : ") + ZOVE_PATH + " [-i instID]\n           [-v]\n") << args;
    }
    EXPECT_NE(access((dir.path() + "/ZOVE_0.log").c_str(), F_OK), 0);

    EXPECT_EQ(runZove(dir.path(), "-vi 2", &out), 1);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 7u) << out;
    const char* heads[] = {"JQ_REL (0x", "JQ_REL (VESKA_IMS_V1.3.0)", "JQ_TIME(", "JQ_DIR (", "JQ_FILE(",
                           "JQ_VER (this version is for testing)", "JQ_VIEW("};
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(l[i].rfind(heads[i], 0), 0u) << l[i];
    // The build time: the version's date and time joined without a separator.
    EXPECT_EQ(l[2].size(), std::string("JQ_TIME(Dec 14 202607:05:41)").size()) << l[2];
    // Nothing was started: no log.
    EXPECT_NE(access((dir.path() + "/ZOVE_2.log").c_str(), F_OK), 0);
}

// "-i 258": the log is instance 258's, the process object instance 2's.
// Without a configuration store the start-up stops at its first service.
TEST(ZoveCmdLine, InstanceOfTheLogAndOfTheObject)
{
    if (!haveTool("setpriv") || geteuid() != 0)
        GTEST_SKIP() << "needs root and setpriv (the program must not get real-time scheduling)";
    UTestDir    dir("zove-inst");
    std::string out;
    EXPECT_EQ(runZove(dir.path(), "-i 258", &out, "setpriv --bounding-set -sys_nice"), 255) << out;
    EXPECT_NE(out.find("uSetSchedPri(0, USCHED_SCHED_FIFO, -20) fail\n"), std::string::npos) << out;
    std::string log = readAll(dir.path() + "/ZOVE_258.log");
    EXPECT_NE(log.find("uLogOpen(blkName=ZOVE, instId=258)"), std::string::npos) << log;
    EXPECT_NE(log.find("<mInitComWare> : scfgOpen() fail."), std::string::npos) << log;
    EXPECT_NE(log.find("<BcmMain> : mInitComWare() fail"), std::string::npos) << log;
    EXPECT_NE(log.find("<main> : new BcmMain(ZOVE:2) fail"), std::string::npos) << log;
    // Then what a user starting it by hand lacks.
    EXPECT_NE(log.find("<main> : the configuration store (key 0x5e0a0601) is missing: the node's process manager "
                       "makes it (zure-sim up FILE here)"),
              std::string::npos)
        << log;
}

// The kernel's refusal: no lock capability and no lockable memory. A
// sanitizer build's mlockall always succeeds without locking, so the check
// runs on a plain build only.
TEST(ZoveCmdLine, RefusedMemoryLockExitsFailing)
{
    if (kAsan)
        GTEST_SKIP() << "the address sanitizer makes mlockall succeed without locking";
    if (!haveTool("setpriv") || !haveTool("prlimit") || geteuid() != 0)
        GTEST_SKIP() << "needs root, setpriv and prlimit";
    UTestDir    dir("zove-lock");
    std::string out;
    EXPECT_EQ(runZove(dir.path(), "-i 0", &out, "prlimit --memlock=0:0 setpriv --bounding-set -ipc_lock,-sys_nice"),
              255)
        << out;
    EXPECT_NE(out.find("mlockall(MCL_CURRENT |MCL_FUTURE) error (1:Operation not permitted)\n"), std::string::npos)
        << out;
    std::string log = readAll(dir.path() + "/ZOVE_0.log");
    EXPECT_NE(log.find("CRI <BcmMain> : mlockall(MCL_CURRENT |MCL_FUTURE) err(1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("BLK_NAME"), std::string::npos) << log;
}

}  // namespace
