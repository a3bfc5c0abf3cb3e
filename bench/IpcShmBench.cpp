// Lookups of the messaging segment as every routed send makes them: host
// and relay finds, local and global block lookups, over a segment filled as
// the manager fills it. Counts heap allocations and mutex locks per lookup
// (both must stay 0) and reports the global hash's chain lengths.
//
// Uses the messaging segment key of this IPC namespace: run it as
// `unshare --ipc bench/IpcShmBench` on a machine with a live node.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CFS/IPC/Ipc/IpcShm.h"

#include "BenchUtil.h"

namespace {
std::atomic<long> gLocks{0};
} // namespace


extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    gLocks++;
    return real(m);
}

namespace {

IpcShm* gShm = nullptr;

IpcPhysicalID ph(xui8 host, xui8 blk, xui8 inst)
{
    return ipcAddrOf<IpcPhysicalID>(ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, host, blk, inst));
}

void fill()
{
    if (gShm != nullptr)
        return;
    gShm = new IpcShm(nullptr, IpcEntityChoice_IPCSM, ph(1, 0, 0));
    if (!gShm->mIsValid)
        abort();
    for (xui32 h = 0; h < IPC_SHM_HOST_MAX; h++) {
        IpcHostInfo hi{};
        hi.mHostID = (xHostID)h;
        hi.mState = IpcHostState_AVAIL;
        gShm->mShmHostInfoArray->mISet(&hi, h);
    }
    for (xui32 r = 0; r < IPC_SHM_RDM_MAX; r++) {
        IpcRdmInfo ri{};
        ri.mChID = (xui8)r;
        gShm->mShmRdmInfoArray->mISet(&ri, r);
    }
    for (xui32 b = 0; b < 256; b++) {
        IpcLBlkInfoKey k{(xBlockID)b, 0};
        IpcLBlkInfo    li{};
        li.mPhID = ph(1, (xui8)b, 0);
        gShm->mShmLBlkInfoHash->mInsert(&k, 2, &li);
    }
    for (xui32 h = 0; h < IPC_SHM_HOST_MAX; h++) {
        for (xui32 b = 0; b < 256; b++) {
            IpcGBlkInfo gi{};
            gi.mPhID = ph((xui8)h, (xui8)b, 0);
            gShm->mShmGBlkInfoHash->mInsert(&gi.mPhID, 4, &gi);
        }
    }
}

template <class F>
void run(benchmark::State& st, F lookup)
{
    fill();
    long a0 = uTestAllocs(), l0 = gLocks;
    xui32 i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(lookup(i));
        i++;
    }
    st.counters["allocs"] = benchmark::Counter((double)(uTestAllocs() - a0), benchmark::Counter::kAvgIterations);
    st.counters["locks"] = benchmark::Counter((double)(gLocks - l0), benchmark::Counter::kAvgIterations);
}

void BM_HostFind(benchmark::State& st)
{
    run(st, [](xui32 i) {
        IpcHostInfo* h = nullptr;
        return gShm->mShmHostInfoArray->mFind(i % IPC_SHM_HOST_MAX, &h);
    });
}
BENCHMARK(BM_HostFind);

void BM_RdmFind(benchmark::State& st)
{
    run(st, [](xui32 i) {
        IpcRdmInfo* r = nullptr;
        return gShm->mShmRdmInfoArray->mFind(i % IPC_SHM_RDM_MAX, &r);
    });
}
BENCHMARK(BM_RdmFind);

void BM_LBlkLookup(benchmark::State& st)
{
    run(st, [](xui32 i) {
        IpcLBlkInfoKey k{(xBlockID)(i & 0xFF), 0};
        IpcLBlkInfo*   v = nullptr;
        return gShm->mShmLBlkInfoHash->mLookup(&k, 2, &v, nullptr, nullptr, uFalse);
    });
}
BENCHMARK(BM_LBlkLookup);

Boolean gLookup(xui32 i)
{
    IpcPhysicalID k = ph((xui8)((i >> 8) % IPC_SHM_HOST_MAX), (xui8)(i & 0xFF), 0);
    IpcGBlkInfo*  v = nullptr;
    return gShm->mShmGBlkInfoHash->mLookup(&k, 4, &v, nullptr, nullptr, uFalse);
}

void BM_GBlkLookup(benchmark::State& st)
{
    run(st, gLookup);
    // Chain lengths: the light key crowds the low buckets.
    IpcGBlkInfoShmHash* g = gShm->mShmGBlkInfoHash;
    const xi32* bk = reinterpret_cast<const xi32*>(reinterpret_cast<xc8*>(g) + g->mKeyBEntry);
    const auto* en = reinterpret_cast<const IpcGBlkInfoShmHashEntry*>(reinterpret_cast<xc8*>(g) + g->mKeyEntry);
    double used = 0, total = 0, longest = 0;
    for (xui32 b = 0; b < g->mNumBuckets; b++) {
        double n = 0;
        for (xi32 e = bk[b]; e >= 0; e = en[e].mCdr)
            n++;
        used += n > 0;
        total += n;
        longest = n > longest ? n : longest;
    }
    st.counters["chainMeanUsed"] = used > 0 ? total / used : 0;
    st.counters["chainMeanAll"] = total / g->mNumBuckets;
    st.counters["chainMax"] = longest;
    st.counters["bucketsUsed"] = used;
}
BENCHMARK(BM_GBlkLookup);

// The same while another process holds the table's mutex: readers never
// wait for it.
void BM_GBlkLookupWhileLocked(benchmark::State& st)
{
    fill();
    int   ready[2];
    if (pipe(ready) != 0)
        abort();
    pid_t pid = fork();
    if (pid == 0) {
        gShm->mShmGBlkInfoHash->mMutex.mLock();
        if (write(ready[1], "l", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c;
    if (read(ready[0], &c, 1) != 1)
        abort();
    run(st, gLookup);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // The dead holder's lock is recovered by the next writer.
}
BENCHMARK(BM_GBlkLookupWhileLocked);

struct Cleanup {
    ~Cleanup()
    {
        if (gShm != nullptr) {
            gShm->mDeleteShms();
            delete gShm;
        }
    }
} gCleanup;

} // namespace
