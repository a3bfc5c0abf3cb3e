// Faults under load: two test applications keep requests in flight to each
// other through the relays while the relays and the manager are killed,
// stopped and restarted under them. Every wait is bounded; a request
// without an answer in time counts as lost instead of hanging the test.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "IcsmSimEnv.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"

using namespace ipclt;
using simproc::Proc;

namespace {

constexpr int kWindow = 8;
constexpr int kTimeoutMs = 2000;
// The links' retry period.
constexpr long kRetryMs = 5000;
// Bounds a wait for the stand-ins: only a failure waits this long, and a
// loaded host may take seconds to schedule them.
constexpr int kWaitMs = 20000;

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Waits on the stand-ins' output until pred holds, at most ms.
bool until(std::vector<Proc*> procs, const std::function<bool()>& pred, int ms)
{
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (Proc* p : procs)
            p->pump();
        if (pred())
            return true;
        long left = (long)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        std::vector<pollfd> fds;
        for (Proc* p : procs)
            if (p->pid > 0)
                fds.push_back({p->out, POLLIN, 0});
        poll(fds.data(), fds.size(), (int)std::min(left, 20L));
    }
}

struct Stat {
    long sent = 0, ok = 0, lost = 0, late = 0, bad = 0, dup = 0, inflight = 0, first = 0, okp0 = 0, okp1 = 0;
};

long num(const std::string& line, const char* name)
{
    std::string v = simproc::field(line, name);
    return v.empty() ? -1 : atol(v.c_str());
}

Stat parse(const std::string& l)
{
    Stat s;
    s.sent = num(l, "sent");
    s.ok = num(l, "ok");
    s.lost = num(l, "lost");
    s.late = num(l, "late");
    s.bad = num(l, "bad");
    s.dup = num(l, "dup");
    s.inflight = num(l, "inflight");
    s.first = num(l, "first");
    s.okp0 = num(l, "okp0");
    s.okp1 = num(l, "okp1");
    return s;
}

bool stat(std::vector<Proc*> all, Proc& p, Stat* s)
{
    size_t m = p.mark();
    p.send("stat");
    if (!until(all, [&] { return p.count("STAT ", m) > 0; }, kWaitMs))
        return false;
    *s = parse(p.find("STAT ", m));
    return true;
}

// The stand-ins' logs, their tails, when the test failed.
void dumpLogsOnFailure(const std::string& dir)
{
    if (!::testing::Test::HasFailure())
        return;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
        FILE* in = fopen(f.path().c_str(), "r");
        if (in == nullptr)
            continue;
        std::vector<std::string> tail;
        char                     l[1024];
        while (fgets(l, sizeof(l), in) != nullptr) {
            tail.push_back(l);
            if (tail.size() > 60)
                tail.erase(tail.begin());
        }
        fclose(in);
        printf("--- %s\n", f.path().c_str());
        for (const std::string& t : tail)
            fputs(t.c_str(), stdout);
    }
    fflush(stdout);
}

// One fault: the requests from firstA / firstB on (numbers in the order
// each application sent them; the oldest in flight at the hit) until the
// next fault's are its own.
struct Row {
    std::string fault;
    long        inflightA, inflightB, firstA, firstB, allowedA, allowedB;
    long        reconnectMs; // -1: no link went down
    long        lostA = 0, lostB = 0;
};

// The numbers of an application's requests without an answer, and its
// counters, both of one moment: the two commands go in one write, which the
// application reads and serves at once.
std::vector<long> lostList(std::vector<Proc*> all, Proc& p, Stat* s)
{
    size_t m = p.mark();
    p.send("lost\nstat");
    std::vector<long> v;
    if (!until(all, [&] { return p.count("STAT ", m) > 0; }, kWaitMs))
        return {-1};
    std::istringstream in(p.find("LOST", m).substr(4));
    for (long n; in >> n;)
        v.push_back(n);
    *s = parse(p.find("STAT ", m));
    return v;
}

} // namespace

TEST(IcsmLoadTest, FaultsInTheMiddleOfTraffic)
{
    IPC_IN_NODE([&] {
        icsmsim::LogDir logs;
        ASSERT_FALSE(logs.path.empty());

        icsmsim::setSimEnv(pickPorts(30), logs.path);
        Clock::time_point begin = Clock::now();
        Proc              sm, r0, r1, a, b, z;
        std::vector<Proc*> all = {&sm, &r0, &r1, &a, &b, &z};
        struct Dump {
            std::string         dir;
            std::vector<Proc*>& procs;
            ~Dump()
            {
                dumpLogsOnFailure(dir);
                if (!::testing::Test::HasFailure())
                    return;
                for (Proc* p : procs) {
                    printf("--- stdout of pid %d\n", (int)p->pid);
                    for (size_t i = p->lines.size() > 8 ? p->lines.size() - 8 : 0; i < p->lines.size(); i++)
                        printf("%s\n", p->lines[i].c_str());
                }
            }
        } dump{logs.path, all};
        auto started = [&](Proc& p, std::vector<std::string> args, const char* word) {
            size_t m = p.mark();
            return p.start(args) && until(all, [&] { return p.count(word, m) > 0; }, kWaitMs);
        };
        auto relay = [](int i) { return std::vector<std::string>{ICRD_SIM_PATH, "-i", std::to_string(i)}; };
        ASSERT_TRUE(started(sm, {ICSM_SIM_PATH}, "READY"));
        ASSERT_TRUE(started(r0, relay(0), "READY"));
        ASSERT_TRUE(started(r1, relay(1), "READY"));
        ASSERT_TRUE(started(a, {TEST_APP_PATH, "TA", "TB"}, "COMPLETE"));
        ASSERT_TRUE(started(b, {TEST_APP_PATH, "TB", "TA"}, "COMPLETE"));
        std::string load = "load " + std::to_string(kWindow) + " " + std::to_string(kTimeoutMs);
        a.send(load);
        b.send(load);

        // Traffic flows both ways before anything breaks.
        Stat sa, sb;
        auto flowing = [&](long okA, long okB) {
            return until(all,
                         [&] {
                             return stat(all, a, &sa) && stat(all, b, &sb) && sa.ok > okA + 20 && sb.ok > okB + 20;
                         },
                         kWaitMs);
        };
        ASSERT_TRUE(flowing(0, 0));

        std::vector<Row> rows;
        long             settledA = 0, settledB = 0;
        // One fault: hit, then wait for the named links of both applications
        // to come back and for traffic to flow again (the retry period
        // itself is checked on the fake clock of the messaging link tests;
        // here the time it took is reported). Of what each application sent
        // from the hit to the next fault, at most what it had in flight at
        // the hit is lost for good, plus extra windows where the fault
        // strikes twice; the count comes at the end, when every request has
        // had its answer or its timeout.
        auto fault = [&](const std::string& name, const std::function<void()>& hit,
                         const std::vector<std::string>& links, int extraWindows = 0, long lostAllowed = -1) {
            SCOPED_TRACE(name);
            // What the last fault left in flight is settled first, so that
            // every request in flight at this hit was sent after that fault.
            Stat a0, b0;
            ASSERT_TRUE(until(all,
                              [&] {
                                  return stat(all, a, &a0) && stat(all, b, &b0) && a0.first >= settledA &&
                                         b0.first >= settledB;
                              },
                              kTimeoutMs + kWaitMs));
            size_t            ma = a.mark(), mb = b.mark();
            Clock::time_point t0 = Clock::now();
            hit();
            long back = -1;
            if (!links.empty()) {
                bool ok = until(all,
                                [&] {
                                    for (const std::string& l : links)
                                        if (a.count("LINK " + l + " CONN", ma) == 0 ||
                                            b.count("LINK " + l + " CONN", mb) == 0)
                                            return false;
                                    return true;
                                },
                                (int)(kRetryMs + kWaitMs));
                back = msSince(t0);
                EXPECT_TRUE(ok) << "links not back after " << back << " ms";
            }
            Stat a1, b1;
            ASSERT_TRUE(stat(all, a, &a1) && stat(all, b, &b1));
            ASSERT_TRUE(flowing(a1.ok, b1.ok));
            // Where nothing may be lost, late answers still on their way
            // get the time of one more timeout.
            if (lostAllowed == 0)
                until(all,
                      [&] { return stat(all, a, &a1) && stat(all, b, &b1) && a1.lost <= a0.lost && b1.lost <= b0.lost; },
                      kTimeoutMs + kWaitMs);
            ASSERT_TRUE(stat(all, a, &a1) && stat(all, b, &b1));
            settledA = a1.sent;
            settledB = b1.sent;
            auto allowed = [&](const Stat& s0) {
                return lostAllowed >= 0 ? lostAllowed : s0.inflight + extraWindows * kWindow;
            };
            rows.push_back({name, a0.inflight, b0.inflight, a0.first, b0.first, allowed(a0), allowed(b0), back});
        };

        fault("SIGKILL relay 1, restart", [&] {
            EXPECT_EQ(r1.stop(SIGKILL), 100 + SIGKILL);
            EXPECT_TRUE(started(r1, relay(1), "READY"));
        }, {"rdm1"});
        fault("SIGKILL relay 0, restart", [&] {
            EXPECT_EQ(r0.stop(SIGKILL), 100 + SIGKILL);
            EXPECT_TRUE(started(r0, relay(0), "READY"));
        }, {"rdm0"});
        fault("SIGKILL both relays, restart", [&] {
            EXPECT_EQ(r0.stop(SIGKILL), 100 + SIGKILL);
            EXPECT_EQ(r1.stop(SIGKILL), 100 + SIGKILL);
            EXPECT_TRUE(started(r0, relay(0), "READY"));
            EXPECT_TRUE(started(r1, relay(1), "READY"));
        }, {"rdm0", "rdm1"});
        // A manager that starts clears every record: what is in flight then
        // finds no way back. The records return as each application links
        // to it again; in between, one may already reach the other but not
        // yet be reached, which can cost one window more.
        fault("SIGKILL manager, restart", [&] {
            EXPECT_EQ(sm.stop(SIGKILL), 100 + SIGKILL);
            EXPECT_TRUE(started(sm, {ICSM_SIM_PATH}, "READY"));
        }, {"sm"}, 1);
        fault("SIGINT manager (segment removed), restart", [&] {
            EXPECT_EQ(sm.stop(SIGINT), 0);
            size_t size = 0;
            int    mode = 0;
            EXPECT_FALSE(ipctest::segInfo(IPC_SHM_DEFAULT_KEY, &size, &mode));
            EXPECT_TRUE(started(sm, {ICSM_SIM_PATH}, "READY"));
        }, {"sm"}, 1);

        // Started on the new segment: both applications on the old one
        // answer it.
        ASSERT_TRUE(started(z, {TEST_APP_PATH, "TZ", "TA"}, "COMPLETE"));
        z.send(load + " TA TB");
        Stat sz;
        EXPECT_TRUE(until(all, [&] { return stat(all, z, &sz) && sz.okp0 > 50 && sz.okp1 > 50; }, kWaitMs))
            << "TZ answered by TA " << sz.okp0 << " by TB " << sz.okp1;
        size_t mz = z.mark();
        z.send("halt");
        ASSERT_TRUE(until(all, [&] { return z.count("HALTED", mz) > 0; }, kTimeoutMs + kWaitMs));
        sz = parse(z.find("HALTED", mz));
        // An answer slower than the timeout on a loaded host is late, not
        // lost: those still on their way get the time of one more timeout.
        until(all, [&] { return stat(all, z, &sz) && sz.lost == 0; }, kTimeoutMs + kWaitMs);
        EXPECT_EQ(sz.lost, 0);
        EXPECT_EQ(sz.bad + sz.dup, 0);
        // Its records go when it leaves, under the others' look-ups.
        fault("third application leaves", [&] { EXPECT_EQ(z.stop(), 0); }, {});

        // A stopped relay keeps its share of the traffic until it resumes;
        // then every request comes back, late or not.
        fault("SIGSTOP relay 0 for 5 s, SIGCONT", [&] {
            ASSERT_GT(r0.pid, 0);
            kill(r0.pid, SIGSTOP);
            until(all, [] { return false; }, 5000);
            kill(r0.pid, SIGCONT);
        }, {}, 0, 0);

        size_t ma = a.mark(), mb = b.mark();
        a.send("halt");
        b.send("halt");
        ASSERT_TRUE(until(all, [&] { return a.count("HALTED", ma) > 0 && b.count("HALTED", mb) > 0; },
                          kTimeoutMs + kWaitMs));
        Stat fa = parse(a.find("HALTED", ma)), fb = parse(b.find("HALTED", mb));
        EXPECT_EQ(fa.bad + fa.dup + fb.bad + fb.dup, 0) << "corrupted, misdelivered or duplicated answers";
        // Each request still lost goes to the fault it was sent under. An
        // answer a loaded host held back past its timeout still comes: the
        // count is taken again until every fault is within what it may
        // lose, or the wait is over.
        Stat la, lb;
        long early = 0; // lost before any fault
        auto attribute = [&](Proc& p, Stat* s, long Row::*first, long Row::*lost) {
            for (long n : lostList(all, p, s)) {
                Row* owner = nullptr;
                for (Row& r : rows)
                    if (n >= r.*first)
                        owner = &r;
                if (owner == nullptr)
                    early++;
                else
                    owner->*lost += 1;
            }
        };
        auto within = [&] {
            early = 0;
            for (Row& r : rows)
                r.lostA = r.lostB = 0;
            attribute(a, &la, &Row::firstA, &Row::lostA);
            attribute(b, &lb, &Row::firstB, &Row::lostB);
            for (const Row& r : rows)
                if (r.lostA > r.allowedA || r.lostB > r.allowedB)
                    return false;
            return early == 0;
        };
        auto settled = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!within() && Clock::now() < settled)
            until(all, [] { return false; }, 100);
        EXPECT_EQ(early, 0) << "requests lost before any fault";
        long inflight = 0, lost = 0;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.fault);
            EXPECT_LE(r.lostA, r.allowedA);
            EXPECT_LE(r.lostB, r.allowedB);
            inflight += r.inflightA + r.inflightB;
            lost += r.lostA + r.lostB;
        }
        EXPECT_EQ(la.lost + lb.lost, lost);

        printf("%-44s %9s %5s %13s\n", "fault", "in flight", "lost", "reconnect ms");
        for (const Row& r : rows)
            printf("%-44s %9ld %5ld %13s\n", r.fault.c_str(), r.inflightA + r.inflightB, r.lostA + r.lostB,
                   r.reconnectMs < 0 ? "-" : std::to_string(r.reconnectMs).c_str());
        printf("answered %ld, lost %ld (in flight at the faults %ld), run %ld ms\n", la.ok + lb.ok, lost, inflight,
               msSince(begin));
        fflush(stdout);

        EXPECT_EQ(a.stop(), 0);
        EXPECT_EQ(b.stop(), 0);
        EXPECT_EQ(r0.stop(), 0);
        EXPECT_EQ(r1.stop(), 0);
        EXPECT_EQ(sm.stop(), 0);
    });
}
