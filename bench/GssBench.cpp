// The replication client's change path: gssAppSync runs for every row
// change of a replicated table and a commit after every call event. Each is
// measured beside its floor in the same run: a 16-byte append to a
// preallocated ring, and one raw send of the same 16,024 bytes on the same
// kind of socket (loopback TCP, drained by a thread). The heap_allocs
// counters show that neither path reaches the heap once warmed up: between
// batches the link's queue is written out (outside the timing), so a commit
// never finds it full and makes it grow; queue_growth_bytes would show it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"

#include "BenchUtil.h"

namespace {

constexpr int   kBatch = 1000;
constexpr key_t kCfgKey = 0x6551BE00;

// A loopback listener whose accepted peers are read to the end by a thread.
class Drain {
public:
    Drain()
    {
        mListen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(mListen, 8);
        getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        mThread = std::thread([this] {
            for (;;) {
                int fd = accept(mListen, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([fd] {
                    static thread_local char buf[1 << 16];
                    while (read(fd, buf, sizeof(buf)) > 0) {
                    }
                    close(fd);
                }).detach();
            }
        });
    }
    ~Drain()
    {
        shutdown(mListen, SHUT_RDWR);
        close(mListen);
        mThread.join();
    }
    // A connected client socket of the kind the client uses.
    int connectOne() const
    {
        int         fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return fd;
    }
    xui16 port = 0;

private:
    int         mListen = -1;
    std::thread mThread;
};

BkWorld* gWorld = nullptr;

int onePass(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
{
    timeval t{0, 0};
    int     rc = select(nfds, rd, wr, ex, &t);
    gWorld->running = uFalse;
    return rc;
}

// A connected client on a world of its own, over a configuration store on
// a key of the benchmark's own (removed at the end).
struct Setup {
    Setup()
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", (unsigned)kCfgKey);
        setenv(SCFG_SHMKEY_ENV, b, 1);
        if (!mng.mOpenSHM(CFGDA_ZURE_MODE))
            return;
        HostInfo h{};
        h.mID = 1;
        gethostname(h.mName, sizeof(h.mName) - 1);
        mng.mSetHostInfo(h, uFalse);
        LinkSet ls{};
        ls.mID = 3;
        ls.mType = SCFG_LINKSET_TYPE_IPC;
        ls.mHostID = 1;
        ls.mIPvMode = bkIPvModeV4;
        snprintf(ls.mHostIP, sizeof(ls.mHostIP), "127.0.0.1");
        mng.mSetLinkSet(ls, uFalse);
        SysParam p{};
        snprintf(p.mName, sizeof(p.mName), "%s", GSS_RIDU_PORT_PARAM);
        snprintf(p.mValue, sizeof(p.mValue), "%u", (unsigned)drain.port);
        mng.mSetSysParam(p, uFalse);

        bkWorldSetSelectFn(onePass);
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "GssBench";
        char* argv[] = {a0, nullptr};
        bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld);
        if (gWorld == nullptr || !gssAppInit(gWorld, &gss))
            return;
        for (int i = 0; i < 2000 && !gss->mCanSend(); i++) {
            pass();
            usleep(1000);
        }
        ok = gss->mCanSend() == uTrue;
        // Commits come from the benchmark alone.
        gssAppChgMaxSyncJob(gss, 0xFFFFFFFF);
    }
    ~Setup()
    {
        if (gss)
            gssAppTerm(gss);
        mng.mCloseSHM();
    }
    static void pass() { bkWorldRun(gWorld); }
    // Passes until the link's queue is written out (bounded): a commit then
    // always meets an empty queue, and the queue keeps its size.
    void flush()
    {
        Boolean writing = uTrue;
        for (int i = 0; i < 100000 && writing == uTrue; i++) {
            pass();
            if (bkCTCPConnIsWriting(gss->mConn2RIDU, &writing) != bkRtn_SUCCESS)
                break;
        }
    }
    // Bytes of the link's queue; it grows only when the drain falls behind.
    xui32 queueSize()
    {
        GenPool* q = nullptr;
        bkCTCPConnGetOutgoingQ(gss->mConn2RIDU, &q);
        return q != nullptr ? q->mQueueSize : 0;
    }

    Drain      drain;
    CfgSHMMng  mng;
    GssEntity* gss = nullptr;
    bool       ok = false;
};

Setup& setup()
{
    static Setup s;
    return s;
}

// The floor of a change: a plain ring of 16-byte records, preallocated,
// with its full test and wrap, appended to through a call.
struct Ring {
    GenShmChgInfo rec[1 << 16];
    xui32         tail = 0;
    xui32         cnt = 0;
};

__attribute__((noinline)) bool ringAppend(Ring* r, const GenShmChgInfo* c)
{
    if (r->cnt == (1u << 16))
        return false;
    r->rec[r->tail] = *c;
    r->tail = (r->tail + 1) & 0xFFFF;
    r->cnt++;
    return true;
}

void BM_RingAppend16(benchmark::State& state)
{
    static Ring   ring;
    GenShmChgInfo c{1, 1, genShmOp_Update, 0};
    long          allocs = uTestAllocs();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            benchmark::DoNotOptimize(ringAppend(&ring, &c));
        }
        ring.cnt = 0;
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["ns_per_call"] =
        benchmark::Counter((double)state.iterations() * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingAppend16);

// gssAppSync of distinct rows (no duplicate is dropped); the queue is
// committed between batches, outside the timing.
void BM_GssAppSync(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no connected client");
        return;
    }
    GenShmChgInfo c{1, 1, genShmOp_Update, 0};
    for (int w = 0; w < 3; w++) {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            gssAppSync(s.gss, &c);
        }
        gssAppCommit(s.gss);
        s.flush();
    }
    long allocs = uTestAllocs();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            gssAppSync(s.gss, &c);
        }
        state.PauseTiming();
        gssAppCommit(s.gss);
        s.flush();
        state.ResumeTiming();
    }
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    state.counters["ns_per_call"] =
        benchmark::Counter((double)state.iterations() * kBatch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GssAppSync);

// One commit of 1000 queued records: one CHG_INFO message of 16,024 bytes.
void BM_GssCommit1000(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("no connected client");
        return;
    }
    GenShmChgInfo c{1, 1, genShmOp_Update, 0};
    auto          fill = [&] {
        for (int i = 0; i < kBatch; i++) {
            c.mIndex = (xui32)i;
            gssAppSync(s.gss, &c);
        }
    };
    for (int w = 0; w < 3; w++) {
        fill();
        gssAppCommit(s.gss);
        s.flush();
    }
    long  allocs = uTestAllocs();
    xui32 queue = s.queueSize();
    for (auto _ : state) {
        state.PauseTiming();
        s.flush();
        fill();
        state.ResumeTiming();
        if (!gssAppCommit(s.gss)) {
            state.SkipWithError("commit failed");
            break;
        }
    }
    s.flush();
    state.counters["heap_allocs"] = (double)(uTestAllocs() - allocs);
    // Non-zero only if a commit still found the link's queue full.
    state.counters["queue_growth_bytes"] = (double)(s.queueSize() - queue);
    state.SetBytesProcessed((int64_t)state.iterations() * (24 + 16 * kBatch));
}
BENCHMARK(BM_GssCommit1000);

// The floor of a commit: the same bytes in one send on a drained loopback
// TCP socket, with the same pause around it.
void BM_RawSend16024(benchmark::State& state)
{
    Setup& s = setup();
    int    fd = s.drain.connectOne();
    std::vector<char> buf(24 + 16 * kBatch, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        state.ResumeTiming();
        if (send(fd, buf.data(), buf.size(), 0) != (ssize_t)buf.size()) {
            state.SkipWithError("send failed");
            break;
        }
    }
    close(fd);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_RawSend16024);

} // namespace
