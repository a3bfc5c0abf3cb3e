// Dispatch of one received message: the internal control stage, the
// handler-table lookup and the call, for an application id and for a
// host-state notice. No heap allocation per message.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "BenchUtil.h"
#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcEntity.h"
#include "CFS/IPC/Ipc/IpcInternal.h"

namespace {

long gCalls = 0;
void count(IpcEntity*, IpcConn*, IpcMsg*, void*) { gCalls++; }
void hostFn(IpcEntity*, xui8, IpcHostState) { gCalls++; }

IpcMsgHandler gTable[] = {
    {"A", 0x01000001, count, nullptr},
    {"B", 0x01000002, count, nullptr},
    {"C", 0x02000001, count, nullptr},
    {"D", 0x03000001, count, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

IpcEntity* gApp = nullptr;
IpcMsg*    gMsg = nullptr;

void setup()
{
    if (gApp != nullptr)
        return;
    g_logLev = 0;
    char h[256] = {0};
    gethostname(h, sizeof(h) - 1);
    std::string host = h;
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", host.c_str(), 1);
    setenv(("H_" + host).c_str(), "1 3 26 6 7", 1);
    setenv("X_BLOCK_L", "ZOVE ICSM ICRD", 1);
    setenv("B_ZOVE", "26 47200 1", 1);
    setenv("B_ICSM", "6 47210 1", 1);
    setenv("B_ICRD", "7 47220 2", 1);
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char  a0[] = "bench";
    char* argv[] = {a0, nullptr};
    BkWorld* w = nullptr;
    if (bkWorldInit(bkWorld_Select, 1, argv, opt, &w) != bkRtn_SUCCESS)
        abort();
    gApp = new IpcEntity(w, "ZOVE", 0, gTable, nullptr, IpcEntityChoice_App, uFalse, 0, 1, 4, 1, 65536, 0);
    if (gApp->mLoopConn == nullptr)
        abort();
    gApp->mNotifyHostStateFn = hostFn;
    // Host notices are obeyed only on the manager link: the loop stands in.
    gApp->mSmConn = gApp->mLoopConn;
    gMsg = new IpcMsg;
    memset(&gMsg->mHead, 0, sizeof(gMsg->mHead));
}

void dispatch(benchmark::State& st, xui32 id, xui32 bodyLen)
{
    setup();
    gMsg->mHead.mMsgID = id;
    gMsg->mHead.mBodyLen = bodyLen;
    memset(gMsg->mBody, 0, 8);
    // The entity indexes its table on first use.
    gMsg->mMsgHandle(gApp, gApp->mLoopConn);
    AllocCount ac(st);
    long       a0 = ac.now();
    for (auto _ : st)
        gMsg->mMsgHandle(gApp, gApp->mLoopConn);
    ac.total += ac.now() - a0;
    benchmark::DoNotOptimize(gCalls);
}

void BM_DispatchAppMsg(benchmark::State& st) { dispatch(st, 0x03000001, 16); }
BENCHMARK(BM_DispatchAppMsg);

void BM_DispatchHostNotice(benchmark::State& st) { dispatch(st, IPC_MSG_ID_HOST_STATE, 8); }
BENCHMARK(BM_DispatchHostNotice);

} // namespace

BENCHMARK_MAIN();
