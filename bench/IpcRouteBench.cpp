// Cost of the application's relay choice for one message sent without a
// named connection: 15 relay channels, every destination reachable, the
// environment configuration source (set ZOVE_BENCH_STORE=1 to use the
// configuration-store source instead; it needs a loaded store). Beside it a
// reference loop that reads the state of the 15 relay connections once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "BenchUtil.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcRoute.h"

namespace {

// Block ID and relay count have to agree with the environment set in setUp(): 26 in the host's
// list and B_ZOVE, 15 in B_ICRD.
constexpr xBlockID kApp = 26;
constexpr xui32    kCh = 15;

IpcEntity*          gEnt = nullptr;
// A deque because emplace_back leaves existing elements where they are; the entity's relay array
// keeps pointers to these records, which a growing vector would leave dangling.
std::deque<IpcConn> gRecs;
std::string         gWhy;

// Stands in for the real reachability check, so the timing covers the relay choice alone and needs
// no filled segment.
Boolean reachable(IpcEntity*, IpcPhysicalID, xui32) { return uTrue; }

bool setUp()
{
    // A set gWhy means an earlier attempt failed. It decides the result even with gEnt set,
    // because gEnt is assigned before the probe that can fail.
    if (gEnt != nullptr || !gWhy.empty())
        return gWhy.empty();
    if (getenv("ZOVE_BENCH_STORE") == nullptr) {
        char host[65] = {};
        gethostname(host, 64);
        setenv("X_CLUST_L", "CL1", 1);
        // Cluster 1 lists servers 10 and 11; the virtual benchmarks below address cluster 1 and
        // server 10.
        setenv("C_CL1", "1 act-sby 2 10 11", 1);
        setenv("X_SERVER_L", "VS10 VS11", 1);
        setenv("S_VS10", "10 1 1 26", 1);
        setenv("S_VS11", "11 1 1 26", 1);
        setenv("X_HOST_L", host, 1);
        setenv((std::string("H_") + host).c_str(), "1 3 26 6 7", 1);
        setenv("X_BLOCK_L", "ZOVE ICSM ICRD", 1);
        setenv("B_ZOVE", "26 7000 4", 1);
        setenv("B_ICSM", "6 7100 1", 1);
        setenv("B_ICRD", "7 7200 15", 1);
    }
    // Must be in place before the probe at the end, which already makes a relay choice.
    ipcRouteSetDestOK(reachable, nullptr);
    // Built without a world or a name, so the fields the relay choice needs are filled in by hand
    // below.
    IpcEntity* e = new IpcEntity(nullptr, nullptr, 0, nullptr, nullptr, IpcEntityChoice_App, uFalse, 0, 0, 0, 0, 0, 0);
    e->mChoice = IpcEntityChoice_App;
    e->mMyPhID.value = ipcAddrValue(IpcAddrChoice_Physical, 15, 1, kApp, 0);
    e->mBlkIdIPCRDM = 7;
    e->mBlkIdIPCSM = 6;
    e->mRdmConnMaxNum = kCh;
    e->mRdmConnArray = new IpcConnPtrArray(kCh, kCh);
    for (xui32 i = 0; i < kCh; i++) {
        gRecs.emplace_back();
        IpcConn* c = &gRecs.back();
        // Clears whatever the constructor left, so it has to come before the address, primitive
        // and state are set.
        memset((void*)c, 0, sizeof(*c));
        // The relay number goes in as the instance: i = 3 gives block 7, instance 3 on host 1.
        c->mPhID.value = ipcAddrValue(IpcAddrChoice_Physical, 15, 1, 7, (xui8)i);
        c->mPrimitive.mSetWith(IpcConnWith_IPCRDM);
        c->mSetState(IpcConnState_CONNECTED);
        e->mRdmConnArray->mISet(&c, i);
    }
    gEnt = e;
    // The source is made on first use: before any timing, and it must know
    // the block.
    IpcMsgHead h{};
    h.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, 15, 1, kApp, 255);
    if (IpcConn::sGetConnByMsgHead(gEnt, &h) == nullptr) {
        gWhy = "no route with this configuration source";
        return false;
    }
    return true;
}

void BM_RefRelayStates(benchmark::State& st)
{
    if (!setUp()) {
        st.SkipWithError(gWhy.c_str());
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    for (auto _ : st) {
        xui32 up = 0;
        for (xui32 i = 0; i < kCh; i++) {
            IpcConn* c = ipcRouteSlot(gEnt->mRdmConnArray, i);
            // Reads all 15 slots with no early exit, so up ends at 15 when every relay is
            // connected.
            up += c != nullptr && c->mGetState() == IpcConnState_CONNECTED;
        }
        benchmark::DoNotOptimize(up);
    }
    ac.total += ac.now() - a0;
}
BENCHMARK(BM_RefRelayStates);

void routeOne(benchmark::State& st, xui32 dest)
{
    if (!setUp()) {
        st.SkipWithError(gWhy.c_str());
        return;
    }
    AllocCount ac(st);
    long       a0 = ac.now();
    IpcMsgHead h{};
    for (auto _ : st) {
        // Set again on each pass so that every call starts from the same destination, whatever the
        // previous one left in the head.
        h.mDestID.value = dest;
        IpcConn* c = IpcConn::sGetConnByMsgHead(gEnt, &h);
        benchmark::DoNotOptimize(c);
        if (c == nullptr) {
            st.SkipWithError("no route");
            // SkipWithError does not end the loop by itself.
            break;
        }
    }
    ac.total += ac.now() - a0;
}

// This is the entity's own address. The 15 in the relay field lies outside channels 0 to 14, so it
// names none of the relays.
void BM_RoutePhysical(benchmark::State& st) { routeOne(st, ipcAddrValue(IpcAddrChoice_Physical, 15, 1, kApp, 0)); }
void BM_RouteInst255(benchmark::State& st) { routeOne(st, ipcAddrValue(IpcAddrChoice_Physical, 15, 1, kApp, 255)); }
void BM_RouteHost255(benchmark::State& st) { routeOne(st, ipcAddrValue(IpcAddrChoice_Physical, 15, 255, kApp, 0)); }
// The host field carries the server ID here, and the cluster ID in the next one.
void BM_RouteVirServer(benchmark::State& st) { routeOne(st, ipcAddrValue(IpcAddrChoice_VirServer, 15, 10, kApp, 0)); }
void BM_RouteVirClust(benchmark::State& st) { routeOne(st, ipcAddrValue(IpcAddrChoice_VirClustAct, 15, 1, kApp, 0)); }
BENCHMARK(BM_RoutePhysical);
BENCHMARK(BM_RouteInst255);
BENCHMARK(BM_RouteHost255);
BENCHMARK(BM_RouteVirServer);
BENCHMARK(BM_RouteVirClust);

} // namespace

BENCHMARK_MAIN();
