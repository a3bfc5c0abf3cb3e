// Per-message cost of a messaging link: 1 KiB application messages from an
// application entity to a manager entity over its loopback link, both in
// one select world; the send side alone (conversion, framing, transport)
// beside bkCTCPConnSend of the same 1048 bytes; and handler lookup among
// 100 ids beside a 100-entry std::unordered_map.
//
// The program names its own host "127.0.0.2" in a private UTS namespace
// (the host's messaging address in the environment configuration) and
// keeps the messaging segment in a private IPC namespace: it needs root.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "BenchUtil.h"
#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/IPC/Ipc/IpcConn.h"
#include "CFS/IPC/Ipc/IpcEntity.h"

namespace {

// With the message head this makes the 1048 bytes sent in the send-side cases, so the head takes
// 24 of them.
constexpr xui32 kBody = 1024;
constexpr xui32 kMsgId = 0x03000001;
// Messages sent between two drains, which bounds how many are in flight.
constexpr int   kBatch = 16;

// Raised by onMsg and not reset between benchmarks, so waits are expressed as the current value
// plus the number of messages sent.
long       gDelivered = 0;
BkWorld*   gWorld = nullptr;
IpcEntity* gApp = nullptr;
IpcEntity* gSm = nullptr;
bool       gReady = false;
// Also serves as the mark of a failed set-up: once it holds a reason, setUp() returns false
// without trying again.
std::string gWhy;

// Runs inside pass(), on the same thread as the senders, so the counter needs no lock. Reading the
// last body byte keeps the delivered body in use.
void onMsg(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    benchmark::DoNotOptimize(m->mBody[kBody - 1]);
    gDelivered++;
}

// Stands in for the world's own select call: a zero timeout makes it poll instead of sleeping, and
// clearing the running flag lets bkWorldRun return to pass() after one round. The timeout passed
// in is ignored. gWorld is still null until the world has been made.
int onePass(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
{
    timeval zero{0, 0};
    int     rc = select(nfds, rd, wr, ex, &zero);
    if (gWorld != nullptr)
        gWorld->running = uFalse;
    return rc;
}

void pass()
{
    bkWorldRun(gWorld);
}

// Runs its steps once, whichever benchmark comes first. The namespaces and the environment must be
// in place before the entities are created, and the world before both.
bool setUp()
{
    if (gReady || !gWhy.empty())
        return gReady;
    const char host[] = "127.0.0.2";
    // The length leaves out the terminator, so the host name is exactly the nine characters of the
    // address.
    if (unshare(CLONE_NEWUTS | CLONE_NEWIPC) != 0 || sethostname(host, sizeof(host) - 1) != 0) {
        gWhy = "needs a private UTS and IPC namespace (root)";
        return false;
    }
    // Spread by process id over 20000 to 39999: process 45123 gets 25123, and the two other blocks
    // 25133 and 25143.
    int base = 20000 + (int)(getpid() % 20000);
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", host, 1);
    // 26, 6 and 7 are the numbers that open B_ZOVE, B_ICSM and B_ICRD below; change them together.
    setenv((std::string("H_") + host).c_str(), "1 3 26 6 7", 1);
    setenv("X_BLOCK_L", "ZOVE ICSM ICRD", 1);
    setenv("B_ZOVE", (std::string("26 ") + std::to_string(base) + " 1").c_str(), 1);
    setenv("B_ICSM", (std::string("6 ") + std::to_string(base + 10) + " 1").c_str(), 1);
    setenv("B_ICRD", (std::string("7 ") + std::to_string(base + 20) + " 1").c_str(), 1);

    bkWorldSetSelectFn(onePass);
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "IpcConnBench";
    char* argv[] = {a0, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld) != bkRtn_SUCCESS) {
        gWhy = "no world";
        return false;
    }
    // Static so that it outlives this call; the entry with a null name ends the table.
    static IpcMsgHandler table[] = {{"bench", kMsgId, onMsg, nullptr}, {nullptr, 0, nullptr, nullptr}};
    gSm = new IpcEntity(gWorld, "ICSM", 0, table, nullptr, IpcEntityChoice_IPCSM, uFalse, 0, 1, 4, 1, 65536, 0);
    gApp = new IpcEntity(gWorld, "ZOVE", 0, nullptr, nullptr, IpcEntityChoice_App, uFalse, 0, 1, 4, 1, 65536, 0);
    if (!gSm->mIsValid || !gApp->mIsValid) {
        gWhy = "entities not valid";
        return false;
    }
    // Both ends live in this thread, so the link comes up only while passes are run. The wait is
    // bounded: 20,000 rounds with a 100 microsecond sleep, at least two seconds before giving up.
    for (int i = 0; i < 20000 && (gApp->mSmConn == nullptr || gSm->mAppConnArray->mHoldNum == 0); i++) {
        pass();
        usleep(100);
    }
    if (gApp->mSmConn == nullptr) {
        gWhy = "link not up";
        return false;
    }
    gReady = true;
    return true;
}

// Built on first use from the addresses of the live link, so setUp() must have succeeded. The same
// message is sent again and again and stays in host byte order between sends.
IpcMsg* benchMsg()
{
    static IpcMsg* m = nullptr;
    if (m == nullptr) {
        m = (IpcMsg*)calloc(1, sizeof(IpcMsg));
        m->mHead.mMsgID = kMsgId;
        m->mHead.mSrcID.value = gApp->mMyPhID.value;
        m->mHead.mDestID.value = gApp->mSmConn->mPhID.value;
        m->mHead.mBodyLen = kBody;
        memset(m->mBody, 'b', kBody);
    }
    return m;
}

// Polls until the count is reached. There is no timeout, so want must not exceed what has been
// delivered plus what is in flight.
void drain(long want)
{
    while (gDelivered < want)
        pass();
}

// Entity send, transport, receive, conversion and dispatch.
void BM_IpcEntityLink(benchmark::State& st)
{
    if (!setUp()) {
        st.SkipWithError(gWhy.c_str());
        return;
    }
    IpcMsg* m = benchMsg();
    // 64 rounds of 16, or 1,024 messages, pass before the allocation count starts, so first-use
    // allocations stay out of it.
    for (int w = 0; w < 64; w++) {
        for (int i = 0; i < kBatch; i++)
            gApp->mSend(m, gApp->mSmConn);
        drain(gDelivered + kBatch);
    }
    AllocCount allocs(st);
    for (auto _ : st) {
        long a0 = allocs.now();
        long want = gDelivered + kBatch;
        for (int i = 0; i < kBatch; i++)
            if (gApp->mSend(m, gApp->mSmConn) < 0)
                st.SkipWithError("send refused");
        drain(want);
        allocs.total += allocs.now() - a0;
    }
    // One iteration carries 16 messages; this makes the reported rate one per message.
    st.SetItemsProcessed(st.iterations() * kBatch);
}
BENCHMARK(BM_IpcEntityLink);

// The send side: IpcConn::mSend (conversion there and back, framing) and
// the raw transport send of the same 1048 bytes, draining every 16.
void sendSide(benchmark::State& st, bool viaConn)
{
    if (!setUp()) {
        st.SkipWithError(gWhy.c_str());
        return;
    }
    IpcMsg*     m = benchMsg();
    IpcConn*    c = gApp->mSmConn;
    xui32       len = IPC_MSG_HEAD_LEN + kBody;
    // The raw path bypasses IpcConn and its conversion, so it needs a copy already in network
    // order; the other path starts from the host-order message.
    static xc8  wire[IPC_MSG_HEAD_LEN + kBody];
    memcpy(wire, m, len);
    ipcConnHtoN(wire, len);
    AllocCount allocs(st);
    int        n = 0;
    for (auto _ : st) {
        long a0 = allocs.now();
        if (viaConn)
            c->mSend((xc8*)m, len);
        else
            bkCTCPConnSend(c->uc.mTCP, wire, len, uFalse);
        allocs.total += allocs.now() - a0;
        // The receiving work is kept out of both the timing and the allocation window, which has
        // already closed.
        if (++n == kBatch) {
            st.PauseTiming();
            drain(gDelivered + kBatch);
            n = 0;
            st.ResumeTiming();
        }
    }
    // Takes in the rest of the last batch: 1,000 iterations leave 8 after 62 full batches. The
    // next benchmark then starts with an empty link.
    drain(gDelivered + n);
}
void BM_IpcConnSend1048(benchmark::State& st) { sendSide(st, true); }
void BM_BkCTCPConnSend1048(benchmark::State& st) { sendSide(st, false); }
BENCHMARK(BM_IpcConnSend1048);
BENCHMARK(BM_BkCTCPConnSend1048);

// Handler lookup among 100 registered ids.
void BM_HandlerLookup100(benchmark::State& st)
{
    if (!setUp()) {
        st.SkipWithError(gWhy.c_str());
        return;
    }
    // The library may enter the function several times with growing iteration counts, and the
    // handlers are to be added just once.
    static bool filled = false;
    if (!filled) {
        // Ids are 7 apart, from 0x01000100 to 0x010003AE for i = 98.
        for (xui32 i = 0; i < 99; i++) {
            IpcMsgHandler h{"h", 0x01000100 + i * 7, onMsg, nullptr};
            gApp->mMsgHandlerArray->mSet(&h);
        }
        filled = true;
    }
    IpcMsgHandler* h = nullptr;
    xui32          i = 0;
    gApp->mFindMsgHandleFnFromHandleArray(kMsgId, &h); // index built once
    AllocCount     allocs(st);
    long           a0 = allocs.now();
    for (auto _ : st) {
        // Cycles through the 99 ids added above, so each timed look-up asks for a registered id.
        gApp->mFindMsgHandleFnFromHandleArray(0x01000100 + (i % 99) * 7, &h);
        benchmark::DoNotOptimize(h);
        i++;
    }
    allocs.total += allocs.now() - a0;
}
BENCHMARK(BM_HandlerLookup100);

void BM_UnorderedMap100(benchmark::State& st)
{
    std::unordered_map<xui32, IpcMsgHandler> m;
    for (xui32 i = 0; i < 100; i++)
        m[0x01000100 + i * 7] = IpcMsgHandler{"h", 0x01000100 + i * 7, onMsg, nullptr};
    xui32 i = 0;
    for (auto _ : st) {
        // The same sequence of ids as in BM_HandlerLookup100, so the two results compare like with
        // like; each look-up is a hit.
        auto it = m.find(0x01000100 + (i % 99) * 7);
        benchmark::DoNotOptimize(it);
        i++;
    }
}
BENCHMARK(BM_UnorderedMap100);

} // namespace
