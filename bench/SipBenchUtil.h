// Set-up shared by the SIP benchmarks: the texts of bench/data, the
// thread's CPU clock, a relay-mode stack and the decode-and-delete
// reference. Include after BenchUtil.h.
#pragma once

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULog.h"
#include "BenchUtil.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTpEntity.h"

// A file of bench/data, whole; empty when it cannot be read.
inline std::vector<xc8> sipBenchText(const char* name)
{
    std::ifstream f(std::string(ZOVE_BENCH_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<xc8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A text decoded into the store, logging off; 0 when it does not decode.
// The text must live as long as the message.
inline SipMsgId sipBenchDecoded(xc8* text, size_t len)
{
    g_logLev = 0;
    SipMsgFactory::sGetInstance();
    SipMsgId m = 0;
    return sipMsgDecode(&m, text, (xui32)len) == sipRtn_OK ? m : 0;
}

// The machine is shared: a wall-clock ratio would mostly measure the
// neighbours.
inline long sipBenchCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (long)t.tv_sec * 1000000000L + t.tv_nsec;
}

// CPU nanoseconds per operation, also shown as a counter.
inline double sipBenchPerOp(benchmark::State& st, long ns, long ops)
{
    double v = ops != 0 ? (double)ns / (double)ops : 0;
    st.counters["cpu_ns_per_op"] = v;
    return v;
}

// A select world made the process's one, logging off; null on failure.
inline BkWorld* sipBenchWorld()
{
    g_logLev = 0;
    g_World = nullptr;
    BkWorld*   w = nullptr;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    char  a0[] = "/usr/local/bin/zove";
    char* argv[] = {a0, nullptr};
    return bkWorldInit(bkWorld_Select, 1, argv, opt, &w) == bkRtn_SUCCESS ? w : nullptr;
}

// A stack in relay mode with its relay transport; tpRecv, when given,
// takes the decoded messages in place of the transaction layer. Null when
// a step fails.
inline SipEntity* sipBenchRelayEntity(SipTrsRecvMsgFn recv, SipTrsEventFn event, SipTpRelayFn relay,
                                      xui32 trsNum, SipTpRecvMsgFn tpRecv = nullptr)
{
    BkWorld* w = sipBenchWorld();
    if (w == nullptr)
        return nullptr;
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mInitTpNum = 4;
    capa.mInitTrsNum = trsNum;
    capa.mInitMsgNum = 16;
    SipEntity* e = nullptr;
    SipTpId    relayId = 0;
    if (sipInit(w, recv, event, &capa, nullptr, &e) != sipRtn_OK)
        return nullptr;
    if (tpRecv != nullptr)
        e->mTpEntity->mTpRecvFn = tpRecv;
    if (sipSetRelay(e, relay, 1) != sipRtn_OK || sipMakeRelayTp(e, &relayId) != sipRtn_OK)
        return nullptr;
    return e;
}

// A text from the load distributor's TCP connection to a UE's P-CSCF.
inline SipTpInfo sipBenchFromPcscf()
{
    SipTpInfo i;
    memset(&i, 0, sizeof(i));
    i.mProtocol = sipProtocol_tcp;
    strcpy(i.mLocalAddr.mHost.mValue, "10.0.0.1");
    i.mLocalAddr.mHost.mType = sipHostType_IPv4;
    i.mLocalAddr.mPort = 5060;
    strcpy(i.mRemoteAddr.mHost.mValue, "10.20.30.40");
    i.mRemoteAddr.mHost.mType = sipHostType_IPv4;
    i.mRemoteAddr.mPort = 5060;
    return i;
}

// Decoding and deleting t, the cost other benchmarks are held against;
// gives the CPU nanoseconds per round.
inline double sipBenchDecodeDelete(benchmark::State& st, std::vector<xc8>& t)
{
    SipMsgId id = 0;
    g_logLev = 0;
    if (sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK) {
        st.SkipWithError("REGISTER does not decode");
        return 0;
    }
    sipMsgDelete(id);
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        id = 0;
        if (sipMsgDecode(&id, t.data(), (xui32)t.size()) != sipRtn_OK)
            st.SkipWithError("REGISTER does not decode");
        sipMsgDelete(id);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    return sipBenchPerOp(st, spent, (long)st.iterations());
}

// Times call (true on success) over the benchmark's iterations after one
// warm-up call; its CPU nanoseconds per call. Fails the run on a failed
// call or a heap allocation in the loop.
template <typename Call>
inline double sipBenchTimed(benchmark::State& st, Call call)
{
    if (!call()) {
        st.SkipWithError("the first call failed");
        return 0;
    }
    long ok = 0;
    AllocCount ac(st);
    long a0 = ac.now();
    long c0 = sipBenchCpuNs();
    for (auto _ : st)
        ok += call() ? 1 : 0;
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    if (ok != (long)st.iterations())
        st.SkipWithError("a call failed");
    return sipBenchPerOp(st, spent, (long)st.iterations());
}
