// cscfDH reads of the system-parameter segment on a real attached segment
// (a forked creator lays it out and fills it), with 1 and with 10 local
// clusters, against the family's table-level mFind on the same cluster; the
// default home domain against a plain strcmp loop over the same 55 rows.
// With 10 clusters the accessors' cluster is the last one of the table head
// (the longest scan). Every timed loop counts heap allocations and fails on
// one.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "BenchUtil.h"
#include "CscfBenchStore.h"
#include "CFS/HA/Ha/Ha.h"
#include "CFS/HA/Ha/HaConfig.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "CscfCom/CcSysParaShm.h"

namespace {

constexpr key_t kCfgKey = 0x5C0F0A01;
constexpr key_t kHaKey = 0x5C0F0A02;
constexpr key_t kSegKey = 0x5C0F0A03;



// The creator's rows: every system-information item and timer, the load
// distributors, a full numbering plan and 55 home domains whose last one in
// walk order is the default.
void fill()
{
    for (xi32 k = 0; k < systemInfoType_max; k++) {
        R_CSCF_SYSTEM_INFO r{};
        r.C_SYSTEMINFO_TYPE = (B_systemInfoType)k;
        put(r.C_VALUE, "yes");
        cscfDHSetSystemInfo(&r);
    }
    for (xi32 k = 0; k < timerType_max; k++) {
        R_CSCF_TIMER_INFO r{};
        r.C_TIMER_ID = (B_TimerType)k;
        r.C_VALUE = 500;
        cscfDHSetTimerInfo(&r);
    }
    for (xi32 k = 1; k < SysType_max; k++) {
        R_CSCF_LD_INFO r{};
        r.C_SYS_TYPE = (B_sysType)k;
        put(r.C_SYSTEM_DOMAIN, "cscf.example.net");
        cscfDHSetLDInfo(&r);
    }
    for (xui32 k = 0; k < CSCF_NUM_PLAN_ROWS; k++) {
        R_CSCF_NUM_PLAN r{};
        r.C_NUMPLAN_IDX = k;
        r.C_REQURI_NUM_TYPE = numPlanType_localNum;
        put(r.C_COUNTRY_CODE, "33");
        cscfDHSetNumPlan(&r);
    }
    char dom[64];
    for (int i = 0; i < 55; i++) {
        R_CSCF_HOME_DOMAIN r{};
        snprintf(dom, sizeof(dom), "home%02d.ims.example.net", i);
        put(r.C_DOMAIN, dom);
        r.C_DOMAIN_SHM_IDX = (xui16)i;
        cscfDHSetHomeDomain(&r);
    }
    R_CSCF_HOME_DOMAINShmHash* t = gSysParaShm->mR_HOME_DOMAINHash;
    xui32                      vc = gSysParaShm->mClustIds[0];
    t->mRewind(vc, nullptr, 0);
    void*               k;
    xui32               ks;
    R_CSCF_HOME_DOMAIN* o = nullptr;
    R_CSCF_HOME_DOMAIN* last = nullptr;
    while (t->mNext(vc, &k, &ks, &o))
        last = o;
    R_CSCF_SYSTEM_INFO def{};
    def.C_SYSTEMINFO_TYPE = systemInfoType_defHomeDomain;
    snprintf(def.C_VALUE, sizeof(def.C_VALUE), "%.40s", last != nullptr ? last->C_DOMAIN : "");
    cscfDHChgSystemInfo(systemInfoType_defHomeDomain, &def);
}

// One node: the store, the HA view of n local clusters, the segment laid
// out by a forked creator and attached here. At exit the creators are
// ended and every segment removed.
struct Node {
    CfgSHMMng      mng;
    HaShm*         ha = nullptr;
    T_SysParaShm*  seg[2] = {};
    bool           ok = false;

    Node()
    {
        if (const char* bad = cscfBenchStore(mng, kCfgKey, kHaKey, "CSCF_SYS_PARAM_SHMKEY", kSegKey, {{3, "GCDH"}, {20, "LCDH"}})) {
            fail(bad);
            return;
        }
        ok = up(0, 1) && up(1, 10);
    }

    bool up(int which, int clusters)
    {
        std::string myHost(64, '\0');
        gethostname(myHost.data(), 63);
        myHost.resize(strlen(myHost.c_str()));
        std::string cl, sv;
        char        name[16], value[32];
        for (int i = 1; i <= clusters; i++) {
            snprintf(name, sizeof(name), "c%d", i);
            cl.append(i > 1 ? " " : "").append(name);
            snprintf(name, sizeof(name), "C_c%d", i);
            snprintf(value, sizeof(value), "%d ACT 1 %d", i, i);
            setenv(name, value, 1);
            snprintf(name, sizeof(name), "s%d", i);
            sv.append(i > 1 ? " " : "").append(name);
            snprintf(name, sizeof(name), "S_s%d", i);
            snprintf(value, sizeof(value), "%d 1 1 20", i);
            setenv(name, value, 1);
        }
        setenv("X_CLUST_L", cl.c_str(), 1);
        setenv("X_SERVER_L", sv.c_str(), 1);
        setenv("X_HOST_L", myHost.c_str(), 1);
        setenv(("H_" + myHost).c_str(), "1 2 3 20", 1);
        setenv("X_BLOCK_L", "GCDH LCDH", 1);
        setenv("B_GCDH", "3 0", 1);
        setenv("B_LCDH", "20 0", 1);
        haClose();
        delete ha;
        removeSeg(kHaKey);
        haUtilConfigReset();
        ha = new HaShm(uTrue, kHaKey);
        if (!ha->mIsValid || !ha->mInitLoading() || haOpen() != haRtn_SUCCESS)
            return fail("HA view");

        removeSeg(kSegKey);

        int fds[2];
        if (pipe(fds) != 0)
            return fail("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            // Ends with this process, however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            if (ccAttachSysParaShm(nullptr, uTrue) != uTrue)
                _exit(1);
            gSysParaShm->mSetInitSts();
            ccOpenSysParaShm();
            // Fill the part the readers will use: the head's last entry.
            T_SysParaShm* mine = gSysParaShm;
            std::swap(mine->mClustIds[0], mine->mClustIds[mine->mClustCnt - 1]);
            fill();
            gSysParaShm->mSetInitComplete();
            char c = 'r';
            (void)!write(fds[1], &c, 1);
            // Stays until the benchmark ends it.
            pause();
            _exit(0);
        }
        close(fds[1]);
        char c = 0;
        bool ready = read(fds[0], &c, 1) == 1 && c == 'r';
        close(fds[0]);
        mChild[which] = pid;
        if (!ready)
            return fail("creator");
        if (ccInitSysParaShm(nullptr, nullptr, uFalse) != uTrue)
            return fail("attach");
        seg[which] = gSysParaShm;
        // The key goes free for the next node; this mapping stays.
        removeSeg(kSegKey);
        // The accessors' cluster becomes the last entry of the table head.
        T_SysParaShm* s = gSysParaShm;
        if (s->mClustCnt != (xui32)clusters)
            return fail("local clusters");
        std::swap(s->mClustIds[0], s->mClustIds[s->mClustCnt - 1]);
        return true;
    }
    static bool fail(const char* what)
    {
        fprintf(stderr, "CscfSysParamBench: set-up failed at %s\n", what);
        return false;
    }

    ~Node()
    {
        for (pid_t p : mChild) {
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
        }
        removeSeg(kSegKey);
        haClose();
        delete ha;
        removeSeg(kHaKey);
        while (scfgIsOpen())
            scfgClose();
        mng.mCloseSHM();
        removeSeg(kCfgKey);
    }
    pid_t mChild[2] = {-1, -1};
};

Node& node()
{
    static Node n;
    if (!n.ok)
        std::abort();
    return n;
}

// Picks the segment of the run's cluster count (range(0): 1 or 10).
T_SysParaShm* pick(benchmark::State& st)
{
    gSysParaShm = node().seg[st.range(0) == 1 ? 0 : 1];
    return gSysParaShm;
}

template <class Fn>
void loop(benchmark::State& st, Fn fn)
{
    AllocCount allocs(st);
    xui32      i = 0;
    for (auto _ : st) {
        long before = allocs.now();
        benchmark::DoNotOptimize(fn(i));
        allocs.total += allocs.now() - before;
        i++;
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_GetSystemInfo(benchmark::State& st)
{
    pick(st);
    loop(st, [](xui32 i) { return cscfDHGetSystemInfo((B_systemInfoType)(i % systemInfoType_max)); });
}
void BM_FindSystemInfo(benchmark::State& st)
{
    T_SysParaShm* s = pick(st);
    xui32         vc = s->mClustIds[0];
    loop(st, [s, vc](xui32 i) {
        R_CSCF_SYSTEM_INFO* r = nullptr;
        s->mR_SYSTEM_INFOUId->mFind(vc, (xi32)(i % systemInfoType_max), &r);
        return r;
    });
}
void BM_GetTimerInfo(benchmark::State& st)
{
    pick(st);
    loop(st, [](xui32 i) { return cscfDHGetTimerInfo((B_TimerType)(i % timerType_max)); });
}
void BM_FindTimerInfo(benchmark::State& st)
{
    T_SysParaShm* s = pick(st);
    xui32         vc = s->mClustIds[0];
    loop(st, [s, vc](xui32 i) {
        R_CSCF_TIMER_INFO* r = nullptr;
        s->mR_TIMER_INFOUId->mFind(vc, (xi32)(i % timerType_max), &r);
        return r;
    });
}
void BM_GetLDInfo(benchmark::State& st)
{
    pick(st);
    loop(st, [](xui32 i) { return cscfDHGetLDInfo((B_sysType)(1 + i % 4)); });
}
void BM_FindLDInfo(benchmark::State& st)
{
    T_SysParaShm* s = pick(st);
    xui32         vc = s->mClustIds[0];
    loop(st, [s, vc](xui32 i) {
        R_CSCF_LD_INFO* r = nullptr;
        s->mR_LD_INFOUId->mFind(vc, (xi32)(1 + i % 4), &r);
        return r;
    });
}
void BM_GetNumPlan(benchmark::State& st)
{
    pick(st);
    loop(st, [](xui32 i) { return cscfDHGetNumPlan(1 + i % 9); });
}
void BM_FindNumPlan(benchmark::State& st)
{
    T_SysParaShm* s = pick(st);
    xui32         vc = s->mClustIds[0];
    loop(st, [s, vc](xui32 i) {
        R_CSCF_NUM_PLAN* r = nullptr;
        s->mR_NUM_PLANUId->mFind(vc, (xi32)(1 + i % 9), &r);
        return r;
    });
}
// The number normalisation's loop: indexes 1 to 10 of a full plan.
void BM_NumPlanLoop(benchmark::State& st)
{
    pick(st);
    loop(st, [](xui32) {
        xui32 found = 0;
        for (xui32 k = 1; k <= 10; k++)
            found += cscfDHGetNumPlan(k) != nullptr;
        return found;
    });
}
void BM_NumPlanLoopFind(benchmark::State& st)
{
    T_SysParaShm* s = pick(st);
    xui32         vc = s->mClustIds[0];
    loop(st, [s, vc](xui32) {
        xui32 found = 0;
        for (xui32 k = 1; k <= 10; k++) {
            R_CSCF_NUM_PLAN* r = nullptr;
            found += s->mR_NUM_PLANUId->mFind(vc, (xi32)k, &r);
        }
        return found;
    });
}
void BM_GetDefDomain(benchmark::State& st)
{
    pick(st);
    loop(st, [](xui32) { return cscfDHGetDefDomain(); });
}
// The same 55 rows in walk order, compared with strcmp.
void BM_DefDomainStrcmp(benchmark::State& st)
{
    T_SysParaShm*              s = pick(st);
    xui32                      vc = s->mClustIds[0];
    R_CSCF_HOME_DOMAINShmHash* t = s->mR_HOME_DOMAINHash;
    R_CSCF_HOME_DOMAIN*        rows[64];
    xui32                      n = 0;
    t->mRewind(vc, nullptr, 0);
    void*               k;
    xui32               ks;
    R_CSCF_HOME_DOMAIN* o = nullptr;
    while (n < 64 && t->mNext(vc, &k, &ks, &o))
        rows[n++] = o;
    const xc8* def = cscfDHGetSystemInfo(systemInfoType_defHomeDomain)->C_VALUE;
    loop(st, [&](xui32) {
        R_CSCF_HOME_DOMAIN* hit = nullptr;
        for (xui32 i = 0; i < n && hit == nullptr; i++) {
            if (strcmp(rows[i]->C_DOMAIN, def) == 0)
                hit = rows[i];
        }
        return hit;
    });
}

} // namespace

BENCHMARK(BM_GetSystemInfo)->Arg(1)->Arg(10);
BENCHMARK(BM_FindSystemInfo)->Arg(1)->Arg(10);
BENCHMARK(BM_GetTimerInfo)->Arg(1)->Arg(10);
BENCHMARK(BM_FindTimerInfo)->Arg(1)->Arg(10);
BENCHMARK(BM_GetLDInfo)->Arg(1)->Arg(10);
BENCHMARK(BM_FindLDInfo)->Arg(1)->Arg(10);
BENCHMARK(BM_GetNumPlan)->Arg(1)->Arg(10);
BENCHMARK(BM_FindNumPlan)->Arg(1)->Arg(10);
BENCHMARK(BM_NumPlanLoop)->Arg(1)->Arg(10);
BENCHMARK(BM_NumPlanLoopFind)->Arg(1)->Arg(10);
BENCHMARK(BM_GetDefDomain)->Arg(1);
BENCHMARK(BM_DefDomainStrcmp)->Arg(1);
