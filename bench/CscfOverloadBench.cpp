// The overload checks every new INVITE runs, on a segment made by the
// creator path of the library (store and HA view of one local cluster),
// log levels off:
// - the pair ccCallGap_INVITE + ccCpuGap_INVITE with a cap set, CPU grade 0
//   and 2, against a hand-written reference (the clock read, a GenMutex lock
//   and unlock, the same six counter updates); every timed loop counts heap
//   allocations and fails on one;
// - four processes, each looping over one check and 5 us of busy work,
//   against one process on the same loop (counter "speedup"; only judged
//   with four cores or more, counter "cores"); "work_speedup" is the same
//   loop without the check, what the machine gives four processes now.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "BASE/Gen/GenShm.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "CscfBenchStore.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcOvlc.h"

namespace {

constexpr key_t kCfgKey = 0x5C0F0B01;
constexpr key_t kHaKey = 0x5C0F0B02;
constexpr key_t kSegKey = 0x5C0F0B03;
constexpr key_t kRefKey = 0x5C0F0B04;



// The reference's row: a GenMutex and six counters, in a segment too.
struct RefRow {
    GenMutex mtx;
    time_t   last;
    xui32    secAttempt, secPass, attempt, pass;
    xui32    cap;
};

struct Node {
    CfgSHMMng mng;
    HaShm*    ha = nullptr;
    RefRow*   ref = nullptr;
    bool      ok = false;

    Node()
    {
        g_logLev = 0;
        if (const char* bad = cscfBenchStore(mng, kCfgKey, kHaKey, "CSCF_OVLD", kSegKey, {{20, "LCDH"}})) {
            fail(bad);
            return;
        }
        std::string myHost(64, '\0');
        gethostname(myHost.data(), 63);
        myHost.resize(strlen(myHost.c_str()));
        setenv("X_CLUST_L", "c1", 1);
        setenv("C_c1", "1 ACT 1 1", 1);
        setenv("X_SERVER_L", "s1", 1);
        setenv("S_s1", "1 1 1 20", 1);
        setenv("X_HOST_L", myHost.c_str(), 1);
        setenv(("H_" + myHost).c_str(), "1 1 20", 1);
        setenv("X_BLOCK_L", "LCDH", 1);
        setenv("B_LCDH", "20 0", 1);
        removeSeg(kHaKey);
        haUtilConfigReset();
        ha = new HaShm(uTrue, kHaKey);
        if (!ha->mIsValid || !ha->mInitLoading() || haOpen() != haRtn_SUCCESS) {
            fail("HA view");
            return;
        }
        // The creator's path, here.
        if (ccAttachOvldShm(nullptr, uTrue) != uTrue) {
            fail("attach");
            return;
        }
        g_ovldShm->mSetInitSts();
        ccOpenOvldShm();
        if (ccOvldRows() != uTrue) {
            fprintf(stderr, "clusters %u: %s\n", g_ovldShm->mClustCnt, errorData.string);
            fail("rows");
            return;
        }
        g_ovldShm->mSetInitComplete();
        // Gone with the last detach; the mappings stay.
        removeSeg(kSegKey);

        int id = shmget(kRefKey, sizeof(RefRow), IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0) {
            fail("reference segment");
            return;
        }
        ref = static_cast<RefRow*>(shmat(id, nullptr, 0));
        shmctl(id, IPC_RMID, nullptr);
        if (ref == (void*)-1) {
            ref = nullptr;
            fail("reference attach");
            return;
        }
        memset(ref, 0, sizeof(*ref));
        ref->mtx.mInit();
        ok = true;
    }
    static void fail(const char* what) { fprintf(stderr, "CscfOverloadBench: set-up failed at %s\n", what); }
    ~Node()
    {
        haClose();
        delete ha;
        removeSeg(kHaKey);
        while (scfgIsOpen())
            scfgClose();
        mng.mCloseSHM();
        removeSeg(kCfgKey);
    }
};

Node& node()
{
    static Node n;
    if (!n.ok)
        std::abort();
    return n;
}

// A cap that is never reached, so every attempt takes the counting path.
void setRow(xui32 grade)
{
    T_OVLD_BCM* b = g_BCMOVLD;
    b->mCPS = 1000000000;
    b->mCpuGRADE = grade;
    b->mMajGap = 1000000000;
}

void BM_InviteChecks(benchmark::State& st)
{
    node();
    setRow((xui32)st.range(0));
    AllocCount a(st);
    long       n0 = a.now();
    for (auto _ : st) {
        benchmark::DoNotOptimize(ccCallGap_INVITE());
        benchmark::DoNotOptimize(ccCpuGap_INVITE());
    }
    a.total += a.now() - n0;
}
BENCHMARK(BM_InviteChecks)->Arg(0)->Arg(2);

// What the pair cannot do with less: one clock read, one lock and unlock,
// six counter updates.
Boolean refCheck(RefRow* r)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    r->mtx.mLock();
    Boolean ok = uTrue;
    if (tv.tv_sec != r->last) {
        r->last = tv.tv_sec;
        r->secAttempt = 0;
        r->secPass = 0;
    }
    r->secAttempt++;
    r->attempt++;
    if (r->secPass < r->cap) {
        r->secPass++;
        r->pass++;
    } else {
        ok = uFalse;
    }
    r->mtx.mUnlock();
    return ok;
}

void BM_Reference(benchmark::State& st)
{
    RefRow* r = node().ref;
    r->cap = 1000000000;
    AllocCount a(st);
    long       n0 = a.now();
    for (auto _ : st)
        benchmark::DoNotOptimize(refCheck(r));
    a.total += a.now() - n0;
}
BENCHMARK(BM_Reference);

// One check (unless not asked) and 5 us of work, iters times; the seconds
// it took.
double loop(long iters, bool check = true)
{
    xi64 t0 = Linux_gethrtime();
    for (long i = 0; i < iters; i++) {
        if (check)
            benchmark::DoNotOptimize(ccCallGap_INVITE());
        xi64 s = Linux_gethrtime();
        while (Linux_gethrtime() - s < 5000) {
        }
    }
    return (double)(Linux_gethrtime() - t0) / 1e9;
}

void BM_FourProcesses(benchmark::State& st)
{
    node();
    setRow(0);
    constexpr long kIters = 100000;
    double         one = 0, four = 0, workOne = 0, workFour = 0;
    // Four processes on the loop; its rate.
    auto together = [&](bool check) {
        xi64  t0 = Linux_gethrtime();
        pid_t pids[4];
        for (pid_t& p : pids) {
            p = fork();
            if (p == 0) {
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                loop(kIters, check);
                _exit(0);
            }
        }
        for (pid_t p : pids)
            waitpid(p, nullptr, 0);
        return 4 * kIters / ((double)(Linux_gethrtime() - t0) / 1e9);
    };
    for (auto _ : st) {
        one = kIters / loop(kIters);
        four = together(true);
        // The same without the check: what the machine gives four processes.
        workOne = kIters / loop(kIters, false);
        workFour = together(false);
    }
    st.counters["one_per_s"] = one;
    st.counters["four_per_s"] = four;
    st.counters["speedup"] = four / one;
    st.counters["work_speedup"] = workFour / workOne;
    st.counters["cores"] = (double)sysconf(_SC_NPROCESSORS_ONLN);
}
BENCHMARK(BM_FourProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
