// Reachability checks as the router asks them before every relayed send,
// over a segment filled as the manager stand-in fills it (256 local and
// 64768 global entries), beside the bare table lookups they make. Counts
// heap allocations and mutex locks per check (both must stay 0).
//
// Uses the messaging segment key of this IPC namespace: run it as
// `unshare --ipc bench/IpcDestBench`.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <string>

#include "BenchUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"
#include "CFS/IPC/Ipc/IpcShm.h"

namespace {
// Process-wide tally kept by the pthread_mutex_lock below; atomic because threads other than the
// benchmark's may lock too.
std::atomic<long> gLocks{0};
}

// A definition in the executable comes first in the dynamic symbol search, so calls bound through
// that lookup land here, are counted and go on to the real function. Other ways to lock, such as
// pthread_mutex_trylock, are not counted.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    using Fn = int (*)(pthread_mutex_t*);
    // RTLD_NEXT searches the objects after this one; a plain lookup would find this function again
    // and recurse without end. The static keeps the result, so dlsym runs on the first call only.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    gLocks++;
    return real(m);
}

namespace {

IpcShm*    gMgr = nullptr;
IpcEntity* gApp = nullptr;

// The relay field stays at IPC_RDM_NOTSPEC. Table keys and lookups both come from here, so their
// bytes match.
IpcPhysicalID ph(xui8 host, xui8 blk, xui8 inst)
{
    return ipcAddrOf<IpcPhysicalID>(ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, host, blk, inst));
}

void setEnv()
{
    // Zero fill and the length less one keep the name terminated even if gethostname cuts it
    // short.
    char h[256] = {0};
    gethostname(h, sizeof(h) - 1);
    std::string host = h;
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", (host + " other").c_str(), 1);
    setenv(("H_" + host).c_str(), "1 3 26 6 7", 1);
    setenv("H_other", "2 1 26", 1);
    setenv("X_BLOCK_L", "ZOVE ICSM ICRD", 1);
    setenv("B_ZOVE", "26 47100 1", 1);
    setenv("B_ICSM", "6 47110 1", 1);
    setenv("B_ICRD", "7 47120 2", 1);
}

void fill()
{
    // All benchmarks share one filled segment, and the library may enter a benchmark function
    // several times; gApp, assigned last, marks the work as done.
    if (gApp != nullptr)
        return;
    g_logLev = 0;
    setEnv();
    gMgr = new IpcShm(nullptr, IpcEntityChoice_IPCSM, ph(1, 6, 0));
    if (!gMgr->mIsValid)
        abort();
    // Slot number and host ID are the same, which lets bareRemote find a host by its ID.
    for (xui32 h = 0; h < IPC_SHM_HOST_MAX; h++) {
        IpcHostInfo hi{};
        hi.mHostID = (xHostID)h;
        hi.mState = IpcHostState_AVAIL;
        gMgr->mShmHostInfoArray->mISet(&hi, h, nullptr, uTrue);
    }
    for (xui32 r = 0; r < 2; r++) {
        static IpcRdmInfo ri;
        // The static object is initialised once only, so without this the second relay would start
        // with the first one's values.
        memset(&ri, 0, sizeof(ri));
        ri.mHostID = 1;
        ri.mChID = (xui8)r;
        ri.mState = IpcBlkState_ACTIVE;
        for (xui32 h = 0; h < IPC_SHM_HOST_MAX; h++) {
            ri.mPeerHostRdmBlkState[h] = IpcBlkState_ACTIVE;
            ri.mPeerHostRdmConnState[h] = IpcConnState_CONNECTED;
        }
        gMgr->mShmRdmInfoArray->mISet(&ri, r, nullptr, uTrue);
    }
    for (xui32 b = 0; b < 256; b++) {
        IpcLBlkInfoKey k{(xBlockID)b, 0};
        IpcLBlkInfo    li{};
        li.mPhID = ph(1, (xui8)b, 0);
        li.mState = IpcBlkState_ACTIVE;
        // Index 1 is the relay channel that all the checks ask about; the other channels stay
        // zero.
        li.mRdmChState[1] = IpcConnState_CONNECTED;
        // The key length of 2 must be the same here and in bareLocal.
        gMgr->mShmLBlkInfoHash->mInsert(&k, 2, &li);
    }
    for (xui32 h = 0; h < IPC_SHM_HOST_MAX; h++) {
        for (xui32 b = 0; b < 256; b++) {
            IpcGBlkInfo gi{};
            gi.mPhID = ph((xui8)h, (xui8)b, 0);
            gi.mState = IpcBlkState_ACTIVE;
            gi.mRdmChState[1] = IpcConnState_CONNECTED;
            // The key is the entry's own 4-byte address, so a lookup has to build it with instance
            // 0 and the same relay field.
            gMgr->mShmGBlkInfoHash->mInsert(&gi.mPhID, 4, &gi);
        }
    }
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "bench";
    char* argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    if (bkWorldInit(bkWorld_Select, 1, argv, opt, &w) != bkRtn_SUCCESS)
        abort();
    gApp = new IpcEntity(w, "ZOVE", 0, nullptr, nullptr, IpcEntityChoice_App, uTrue, 0, 1, 4, 1, 65536, 0);
    if (gApp->mShm == nullptr)
        abort();
}

// Set-up comes before both counter snapshots, so its allocations and locks are left out. The lock
// figure is the difference divided by the iterations: 500 locks in 1000 checks would show as 0.5.
template <class F>
void run(benchmark::State& st, F check)
{
    fill();
    AllocCount ac(st);
    long       l0 = gLocks;
    xui32      i = 0;
    long       a0 = ac.now();
    for (auto _ : st) {
        benchmark::DoNotOptimize(check(i));
        i++;
    }
    ac.total += ac.now() - a0;
    st.counters["locks"] = benchmark::Counter((double)(gLocks - l0), benchmark::Counter::kAvgIterations);
}

// Local: block b, instance 0 of the own host, through relay channel 1.
void BM_DestOKLocal(benchmark::State& st)
{
    // The mask walks blocks 0 to 255 and starts over at i = 256, so each address has an entry from
    // fill().
    run(st, [](xui32 i) { return ipcUtilIsDestOK(gApp, ph(1, (xui8)(i & 0xFF), 0), 1, nullptr, nullptr, nullptr); });
}
BENCHMARK(BM_DestOKLocal);

// The bare lookups, as one out-of-line call like the check itself (the
// router calls it across a unit boundary).
__attribute__((noinline)) bool bareLocal(xui32 i)
{
    IpcLBlkInfoKey k{(xBlockID)(i & 0xFF), 0};
    IpcLBlkInfo*   v = nullptr;
    // The lookup must come first: v is still null until it succeeds, and && stops before reading
    // it.
    return gApp->mShm->mShmLBlkInfoHash->mLookup(&k, 2, &v) && v->mState == IpcBlkState_ACTIVE &&
           v->mRdmChState[1] == IpcConnState_CONNECTED;
}

void BM_BareLocal(benchmark::State& st)
{
    run(st, bareLocal);
}
BENCHMARK(BM_BareLocal);

// Remote: host 2..252, block b, through relay channel 1.
void BM_DestOKRemote(benchmark::State& st)
{
    run(st, [](xui32 i) {
        // The block changes on each check and the host after 256 of them: i = 0 is host 2 block 0,
        // i = 256 is host 3 block 0, i = 63999 is host 251 block 255, and i = 64000 is back at the
        // start.
        return ipcUtilIsDestOK(gApp, ph((xui8)(2 + (i >> 8) % 250), (xui8)(i & 0xFF), 0), 1, nullptr, nullptr, nullptr);
    });
}
BENCHMARK(BM_DestOKRemote);

__attribute__((noinline)) bool bareRemote(xui32 i)
{
    IpcShm*       s = gApp->mShm;
    IpcPhysicalID p = ph((xui8)(2 + (i >> 8) % 250), (xui8)(i & 0xFF), 0);
    IpcHostInfo*  h = nullptr;
    IpcRdmInfo*   r = nullptr;
    IpcGBlkInfo*  g = nullptr;
    // The host entry is only found, not read, so its lookup is part of the cost. The relay entry
    // gives the link to the peer host, the block entry the block's own link on channel 1.
    return s->mShmHostInfoArray->mFind(p.mGetHostID(), &h) && s->mShmRdmInfoArray->mFind(1, &r) &&
           r->mPeerHostRdmConnState[p.mGetHostID()] == IpcConnState_CONNECTED &&
           s->mShmGBlkInfoHash->mLookup(&p, 4, &g) && g->mRdmChState[1] == IpcConnState_CONNECTED;
}

void BM_BareRemote(benchmark::State& st)
{
    run(st, bareRemote);
}
BENCHMARK(BM_BareRemote);

} // namespace

BENCHMARK_MAIN();
