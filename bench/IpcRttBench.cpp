// Round trip of a 1 KiB request and its answer between two applications,
// every process on one core:
//
// BM_StandInRoundTrip: two test applications through the messaging
// manager and relay stand-ins (ipc-test-app, icsm-sim, icrd-sim from the
// same build folder; configure with -DZOVE_TESTS=ON to have them). One
// iteration is "run 1000": a thousand requests one at a time, each
// answered before the next goes, so a millisecond per iteration is a
// microsecond per round trip. relays:1 is a host with one relay, the path
// of BM_BareRelayHop; relays:2 a host with two, which the applications
// take in turn, the path of BM_BareTwoRelays.
//
// BM_BareRelayHop: the floor, written by hand: the same 1048 bytes from
// this process to a relay process, on to an echo process, and back through
// the relay; blocking reads and writes, the relay waits in select.
// BM_BareTwoRelays: the same over two relays in turn (below).
//
// cpu_us_per_rt is the time every process of the set-up spent on the core
// per round trip (from /proc/<pid>/schedstat): on a core other sessions use
// too, the wall time holds theirs as well, this figure does not.
//
// With RTT_STRACE set, the stand-in benchmark first counts the system calls
// of all five processes over 5000 round trips with strace -c -f and reports
// them per round trip (syscalls_per_rt).
//
// The program takes a private UTS and IPC namespace (the stand-ins name
// their host by the host name and keep the messaging segment): run it as
// root. The core is CPU 0 unless RTT_CPU names another.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../sim/SimProc.h"

namespace {

constexpr size_t kMsg = 24 + 1024;
constexpr int    kRun = 1000;

void pinToOneCore()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* c = getenv("RTT_CPU");
    cpu_set_t   set;
    CPU_ZERO(&set);
    CPU_SET(c != nullptr ? atoi(c) : 0, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// Nanoseconds pid has run so far; 0 when unknown.
double onCpuNs(pid_t pid)
{
    std::string p = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE*       f = fopen(p.c_str(), "r");
    double      ns = 0;
    if (f != nullptr) {
        if (fscanf(f, "%lf", &ns) != 1)
            ns = 0;
        fclose(f);
    }
    return ns;
}

double onCpuNs(const std::vector<pid_t>& pids)
{
    double sum = 0;
    for (pid_t p : pids)
        sum += onCpuNs(p);
    return sum;
}

bool fullIo(int fd, char* buf, size_t n, bool rd)
{
    size_t off = 0;
    while (off < n) {
        ssize_t r = rd ? read(fd, buf + off, n - off) : write(fd, buf + off, n - off);
        if (r <= 0)
            return false;
        off += (size_t)r;
    }
    return true;
}

void noDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// A listening loopback socket on a free port.
int listenAny(int* port)
{
    int         l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(l, (sockaddr*)&a, sizeof(a)) != 0 || listen(l, 1) != 0 || getsockname(l, (sockaddr*)&a, &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return l;
}

int dial(int port)
{
    int         c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(c, (sockaddr*)&a, sizeof(a)) != 0)
        return -1;
    noDelay(c);
    return c;
}

// The relay: whatever comes from one side goes to the other.
[[noreturn]] void relay(int a, int b)
{
    char buf[65536];
    for (;;) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(a, &rd);
        FD_SET(b, &rd);
        if (select((a > b ? a : b) + 1, &rd, nullptr, nullptr, nullptr) <= 0)
            continue;
        for (int pair = 0; pair < 2; pair++) {
            int from = pair == 0 ? a : b, to = pair == 0 ? b : a;
            if (!FD_ISSET(from, &rd))
                continue;
            ssize_t n = read(from, buf, sizeof(buf));
            if (n <= 0 || !fullIo(to, buf, (size_t)n, false))
                _exit(0);
        }
    }
}

void BM_BareRelayHop(benchmark::State& st)
{
    pinToOneCore();
    int pr = 0, pe = 0;
    int lr = listenAny(&pr), le = listenAny(&pe);
    if (lr < 0 || le < 0) {
        st.SkipWithError("no loopback port");
        return;
    }
    pid_t echo = fork();
    if (echo == 0) {
        int  c = accept(le, nullptr, nullptr);
        char buf[kMsg];
        noDelay(c);
        while (fullIo(c, buf, kMsg, true) && fullIo(c, buf, kMsg, false)) {
        }
        _exit(0);
    }
    pid_t rel = fork();
    if (rel == 0) {
        int a = accept(lr, nullptr, nullptr);
        int b = dial(pe);
        noDelay(a);
        relay(a, b);
    }
    close(lr);
    close(le);
    int  c = dial(pr);
    char msg[kMsg];
    memset(msg, 'm', sizeof(msg));
    for (int i = 0; i < 1000; i++)
        fullIo(c, msg, kMsg, false), fullIo(c, msg, kMsg, true);
    std::vector<pid_t> pids = {getpid(), rel, echo};
    double             cpu0 = onCpuNs(pids);
    for (auto _ : st) {
        if (!fullIo(c, msg, kMsg, false) || !fullIo(c, msg, kMsg, true)) {
            st.SkipWithError("relay broke");
            break;
        }
    }
    st.counters["cpu_us_per_rt"] = (onCpuNs(pids) - cpu0) / 1e3 / (double)st.iterations();
    st.SetItemsProcessed(st.iterations());
    close(c);
    kill(rel, SIGKILL);
    kill(echo, SIGKILL);
    waitpid(rel, nullptr, 0);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_BareRelayHop)->MinTime(2.0)->UseRealTime();

// The same floor over two relays taken in turn, each answer back through the
// relay its request took: the path the stand-ins' messages follow when the
// library's relay rotation moves both applications on by one per round trip.
// The echo waits in select on both relays.
void BM_BareTwoRelays(benchmark::State& st)
{
    pinToOneCore();
    int pr[2] = {0, 0}, pe = 0;
    int lr[2] = {listenAny(&pr[0]), listenAny(&pr[1])}, le = listenAny(&pe);
    if (lr[0] < 0 || lr[1] < 0 || le < 0) {
        st.SkipWithError("no loopback port");
        return;
    }
    pid_t echo = fork();
    if (echo == 0) {
        int  in[2] = {accept(le, nullptr, nullptr), accept(le, nullptr, nullptr)};
        char buf[kMsg];
        for (;;) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(in[0], &rd);
            FD_SET(in[1], &rd);
            if (select((in[0] > in[1] ? in[0] : in[1]) + 1, &rd, nullptr, nullptr, nullptr) <= 0)
                continue;
            for (int fd : in)
                if (FD_ISSET(fd, &rd) && (!fullIo(fd, buf, kMsg, true) || !fullIo(fd, buf, kMsg, false)))
                    _exit(0);
        }
    }
    pid_t rel[2];
    for (int k = 0; k < 2; k++) {
        rel[k] = fork();
        if (rel[k] == 0) {
            int a = accept(lr[k], nullptr, nullptr);
            int b = dial(pe);
            noDelay(a);
            relay(a, b);
        }
        int c = dial(pr[k]);
        close(lr[k]);
        lr[k] = c;
    }
    close(le);
    int* c = lr;
    char msg[kMsg];
    memset(msg, 'm', sizeof(msg));
    for (int i = 0; i < 1000; i++)
        fullIo(c[i & 1], msg, kMsg, false), fullIo(c[i & 1], msg, kMsg, true);
    std::vector<pid_t> pids = {getpid(), rel[0], rel[1], echo};
    double             cpu0 = onCpuNs(pids);
    int                k = 0;
    for (auto _ : st) {
        if (!fullIo(c[k], msg, kMsg, false) || !fullIo(c[k], msg, kMsg, true)) {
            st.SkipWithError("relay broke");
            break;
        }
        k ^= 1;
    }
    st.counters["cpu_us_per_rt"] = (onCpuNs(pids) - cpu0) / 1e3 / (double)st.iterations();
    st.SetItemsProcessed(st.iterations());
    close(c[0]);
    close(c[1]);
    for (pid_t p : {rel[0], rel[1], echo}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}
BENCHMARK(BM_BareTwoRelays)->MinTime(2.0)->UseRealTime();

using simproc::Proc;

// RTT_SIM_DIR names another build folder whose stand-ins to run.
std::string buildDir()
{
    if (const char* d = getenv("RTT_SIM_DIR"))
        return d;
    char    p[4096];
    ssize_t n = readlink("/proc/self/exe", p, sizeof(p) - 1);
    if (n <= 0)
        return ".";
    p[n] = 0;
    std::string s(p);
    s = s.substr(0, s.rfind('/'));   // bench
    return s.substr(0, s.rfind('/'));
}

// System calls of pids while app runs 5000 round trips; -1 without strace.
double countCalls(Proc& app, std::vector<pid_t> pids, const char* dir)
{
    std::string out = std::string(dir) + "/strace.txt";
    pid_t       tracer = fork();
    if (tracer == 0) {
        std::vector<std::string> args = {"strace", "-c", "-f", "-o", out};
        for (pid_t p : pids) {
            args.push_back("-p");
            args.push_back(std::to_string(p));
        }
        std::vector<char*> av;
        for (std::string& x : args)
            av.push_back(x.data());
        av.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        execvp("strace", av.data());
        _exit(127);
    }
    usleep(1500000);   // attached to every process and its threads
    std::string line;
    app.send("run 5000");
    bool ok = app.waitLine("DONE", 120000, &line);
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    FILE* f = fopen(out.c_str(), "r");
    if (!ok || f == nullptr)
        return -1;
    char   l[512];
    double total = -1;
    while (fgets(l, sizeof(l), f) != nullptr) {
        if (strstr(l, " total") == nullptr)
            continue;
        double pct, secs, usecs, calls;
        if (sscanf(l, "%lf %lf %lf %lf", &pct, &secs, &usecs, &calls) == 4)
            total = calls;
    }
    fclose(f);
    return total;
}

void BM_StandInRoundTrip(benchmark::State& st)
{
    pinToOneCore();
    const char host[] = "127.0.0.2";
    if (unshare(CLONE_NEWUTS | CLONE_NEWIPC) != 0 || sethostname(host, sizeof(host) - 1) != 0) {
        st.SkipWithError("needs a private UTS and IPC namespace (root)");
        return;
    }
    std::string dir = buildDir();
    int         base = 20000 + (int)(getpid() % 20000);
    char        logs[] = "/tmp/ipcrttXXXXXX";
    if (mkdtemp(logs) == nullptr) {
        st.SkipWithError("no log folder");
        return;
    }
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", host, 1);
    setenv((std::string("H_") + host).c_str(), "1 4 6 7 40 41", 1);
    setenv("X_BLOCK_L", "ICSM ICRD TA TB", 1);
    setenv("B_ICSM", ("6 " + std::to_string(base) + " 1").c_str(), 1);
    const int relays = (int)st.range(0);
    setenv("B_ICRD", ("7 " + std::to_string(base + 10) + " " + std::to_string(relays)).c_str(), 1);
    setenv("B_TA", ("40 " + std::to_string(base + 20) + " 1").c_str(), 1);
    setenv("B_TB", ("41 " + std::to_string(base + 21) + " 1").c_str(), 1);
    setenv("ICRD_SIM_LOG_DIR", logs, 1);
    setenv("ICSM_SIM_LOG", (std::string(logs) + "/icsm-sim.log").c_str(), 1);
    {
        Proc sm, r[2], a, b;
        std::string app = dir + "/sim/icsm/test/ipc-test-app", rdm = dir + "/sim/icrd/icrd-sim";
        bool up = access(app.c_str(), X_OK) == 0 && access(rdm.c_str(), X_OK) == 0 &&
                  sm.start({dir + "/sim/icsm/icsm-sim"}) && sm.waitLine("READY", 5000);
        for (int k = 0; k < relays && up; k++)
            up = r[k].start({rdm, "-i", std::to_string(k)});
        for (int k = 0; k < relays && up; k++)
            up = r[k].waitLine("READY", 5000);
        if (!up || !a.start({app, "TA", "TB"}) || !b.start({app, "TB", "TA"}) || !a.waitLine("COMPLETE", 5000) ||
            !b.waitLine("COMPLETE", 5000)) {
            st.SkipWithError("stand-ins did not start (build with -DZOVE_TESTS=ON)");
        } else {
            std::string line;
            a.send("run 2000");
            bool ok = a.waitLine("DONE", 60000, &line) && line.find("bad=0") != std::string::npos;
            if (ok && getenv("RTT_STRACE") != nullptr) {
                std::vector<pid_t> traced = {sm.pid, a.pid, b.pid};
                for (int k = 0; k < relays; k++)
                    traced.push_back(r[k].pid);
                double calls = countCalls(a, traced, logs);
                st.counters["syscalls_per_rt"] = calls / 5000;
            }
            std::vector<pid_t> pids = {getpid(), sm.pid, a.pid, b.pid};
            for (int k = 0; k < relays; k++)
                pids.push_back(r[k].pid);
            double             cpu0 = onCpuNs(pids);
            for (auto _ : st) {
                if (!ok)
                    break;
                a.send("run " + std::to_string(kRun));
                ok = a.waitLine("DONE", 60000, &line) && line.find("bad=0") != std::string::npos;
            }
            st.counters["cpu_us_per_rt"] = (onCpuNs(pids) - cpu0) / 1e3 / ((double)st.iterations() * kRun);
            if (!ok)
                st.SkipWithError(("run failed: " + line).c_str());
            st.SetItemsProcessed(st.iterations() * kRun);
        }
    }
    std::string rm = std::string("rm -rf ") + logs;
    (void)!system(rm.c_str());
}
BENCHMARK(BM_StandInRoundTrip)->ArgName("relays")->Arg(1)->Arg(2)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
