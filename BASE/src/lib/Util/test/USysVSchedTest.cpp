/*
 * Checks how uSetSchedPri changes policy, priority and nice value, and what it logs on the way.
 * Calls that would alter scheduling or give up root run in forked children, which report through
 * an exit code or a pipe byte. Those children append to the same log file the parent captures, so
 * the parent looks for their lines only after waiting for them.
 */
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Util/USysV.h"
#include "USysVTestLog.h"

namespace {

// Runs fn in a child so that the test process keeps its own scheduling.
int inChild(int (*fn)())
{
    pid_t pid = fork();
    // _exit keeps the child from running the exit handlers and stdio flushes inherited from the
    // test process.
    if (pid == 0)
        _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    // 100 marks a child ended by a signal, apart from the codes 0 to 3 that the callbacks here
    // return.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

// The log file goes with it: a log file of another user is not written.
bool dropToNobody()
{
    // The order matters: chown and the group change need root, which setresuid gives up for good
    // because it sets the real, effective and saved ids together.
    return chown(g_destFile, 65534, 65534) == 0 && setresgid(65534, 65534, 65534) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
}

std::string run(const std::string& cmd)
{
    std::string out;
    FILE*       f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[256];
    while (fgets(buf, sizeof(buf), f) != nullptr)
        out += buf;
    pclose(f);
    return out;
}

} // namespace

TEST(USysVSched, RefusesBadArgumentsWithoutChangingAnything)
{
    LogCapture log("args");
    // Each row breaks one rule only: the priority in the first two, the type in the third, the pid
    // in the last.
    struct {
        pid_t               pid;
        uSchedAlgorithmType type;
        xi32                priority;
        const char*         text; // null: no line at all
    } cases[] = {
        {0, USCHED_SCHED_FIFO, 5, "uSetSchedPri] Not Supported Priority(5)"},
        {0, USCHED_SCHED_FIFO, -19, "uSetSchedPri] Not Supported Priority(-19)"},
        {0, static_cast<uSchedAlgorithmType>(7), 0, "uSetSchedPri] type is invalid(7)"},
        {-5, USCHED_SCHED_FIFO, -20, nullptr},
    };
    for (const auto& c : cases) {
        // The last row expects an empty log, so lines from the earlier rows must be gone.
        log.clear();
        EXPECT_EQ(uSetSchedPri(c.pid, c.type, c.priority), uFalse) << c.priority;
        if (c.text != nullptr)
            EXPECT_TRUE(log.has(c.text)) << c.text;
        else
            EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST(USysVSched, KeepingThePolicyReportsOldAndNew)
{
    LogCapture log("keep");
    EXPECT_EQ(uSetSchedPri(0, static_cast<uSchedAlgorithmType>(0), 0), uTrue);
    EXPECT_TRUE(log.has("uSetSchedPri] PID:" + std::to_string(getpid()) + " High Priority:0, Priority:0"));
    // The nice value is read rather than taken as 0, since the suite may have been started under
    // nice.
    EXPECT_TRUE(log.has("uSetShedPri] Old Policy(0:0) New Policy(0:0), Nice:" +
                        std::to_string(getpriority(PRIO_PROCESS, 0))));
}

TEST(USysVSched, FifoTakesTheHighestPriorityLessOne)
{
    // A probe tells whether this machine grants real-time scheduling at all.
    int granted = inChild([] {
        // Tried in a child because success would leave the test process itself real-time.
        sched_param sp{};
        sp.sched_priority = 1;
        return sched_setscheduler(0, SCHED_FIFO, &sp) == 0 ? 0 : 1;
    });
    if (granted != 0)
        GTEST_SKIP() << "real-time scheduling is not granted here";

    // fds brings the child's verdict back; go holds the child alive so that chrt can inspect it
    // from outside.
    int fds[2], go[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The nice value moves by -20 from where it stands: a suite run under
        // nice starts above 0.
        int         wantNice = std::max(-20, getpriority(PRIO_PROCESS, 0) - 20);
        sched_param sp{};
        // On Linux the highest FIFO priority is 99, so 98 is expected. A start at nice 0 must end
        // at -20, one at nice 10 at -10.
        char        r = uSetSchedPri(0, USCHED_SCHED_FIFO, -20) == uTrue &&
                        sched_getscheduler(0) == SCHED_FIFO && sched_getparam(0, &sp) == 0 &&
                        sp.sched_priority == sched_get_priority_max(SCHED_FIFO) - 1 &&
                        getpriority(PRIO_PROCESS, 0) == wantNice
                            ? 'y'
                            : 'n';
        (void)!write(fds[1], &r, 1);
        char c;
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    char r = 0;
    ASSERT_EQ(read(fds[0], &r, 1), 1);
    EXPECT_EQ(r, 'y');
    std::string chrt = run("chrt -p " + std::to_string(pid) + " 2>&1");
    // If chrt is absent or prints no policy, this outside check is passed over and the child's own
    // verdict stands.
    if (chrt.find("policy") != std::string::npos) {
        EXPECT_NE(chrt.find("SCHED_FIFO"), std::string::npos) << chrt;
        EXPECT_NE(chrt.find("priority: " + std::to_string(sched_get_priority_max(SCHED_FIFO) - 1)),
                  std::string::npos)
            << chrt;
    }
    char c = 'g';
    (void)!write(go[1], &c, 1);
    waitpid(pid, nullptr, 0);
    for (int fd : {fds[0], fds[1], go[0], go[1]})
        close(fd);
}

TEST(USysVSched, RefusedPrivilegesFailCleanly)
{
    LogCapture log("refused");
    // No CAP_SYS_NICE and no real-time allowance: the policy change fails.
    int rc = inChild([] {
        // Linux lets an unprivileged process take a real-time policy up to RLIMIT_RTPRIO, so
        // dropping root alone might not be enough for a refusal.
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || !dropToNobody())
            return 2;
        if (uSetSchedPri(0, USCHED_SCHED_FIFO, -20) != uFalse)
            return 1;
        // 3 means the policy changed although the call reported failure; 2 means the setup itself
        // failed.
        return sched_getscheduler(0) == SCHED_OTHER ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(log.has("uSetSchedPri] sched_setscheduler(" +
                        std::to_string(sched_get_priority_max(SCHED_FIFO) - 1) +
                        ") Fail(Operation not permitted)"));

    // The policy change is allowed but raising the nice value is not: the old
    // policy comes back.
    log.clear();
    rc = inChild([] {
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NICE, &none) != 0 || !dropToNobody())
            return 2;
        // SCHED_BATCH needs no privilege, so the call gets past the policy change and fails at the
        // nice step. Exit code 3 would then mean the process was left in SCHED_BATCH.
        if (uSetSchedPri(0, USCHED_SCHED_BATCH, -20) != uFalse)
            return 1;
        return sched_getscheduler(0) == SCHED_OTHER ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(log.has("uSetSchedPri] nice(-20) Fail(Operation not permitted)"));
}
