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
#include "FS/SIP/SipCom/SipTrs.h"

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

// The answered REGISTER of bench/SipRegisterBench: the application answers
// each new server transaction with the 200 built from it and sends it; the
// relay function drops the text. With deleteInHandler the transaction is
// then deleted by force.
struct SipBenchAnswered {
    static inline long     answered = 0;
    static inline long     relayed = 0;
    static inline long     sendFail = 0;
    static inline SipTrsId lastTrs = 0;
    static inline bool     deleteInHandler = true;

    static void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) { relayed++; }
    static void onEvent(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}
    static void onRecv(SipEntity* pEntity, SipTrsId trsId, SipMsgId, SipTpInfo, xc8*, xui32, void*)
    {
        SipMsgId rsp = 0;
        if (trsId == 0 || sipTrsMakeResponse(pEntity, 200, trsId, &rsp, nullptr) != sipRtn_OK ||
            sipTrsSend(pEntity, trsId, rsp, nullptr, nullptr, nullptr) != sipRtn_OK) {
            sendFail++;
            return;
        }
        answered++;
        lastTrs = trsId;
        if (deleteInHandler)
            sipTermTrs(pEntity, trsId, uTrue);
    }
};

// The branch's 16 characters at p become n in hexadecimal.
inline void sipBenchSetBranch(xc8* p, unsigned long n)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 15; i >= 0; i--, n >>= 4)
        p[i] = hex[n & 0xF];
}

// The answered REGISTER's loop: text t pushed pushes times per iteration
// (the copies absorbed as retransmissions), its branch at branchAt new each
// time; 1000 rounds of warm-up. Fails the run when a REGISTER is not
// answered exactly once, on a heap allocation, or when it leaves
// transactions or messages behind. Gives the CPU nanoseconds per REGISTER.
inline double sipBenchAnsweredRegisters(benchmark::State& st, SipEntity* ent, std::vector<xc8>& t, size_t branchAt,
                                        int pushes)
{
    using A = SipBenchAnswered;
    SipTpInfo info = sipBenchFromPcscf();
    // Messages the program holds for other benchmarks are not this loop's.
    xui32 maxN = 0, hold0 = 0, msgs0 = 0;
    sipTrsGetTrsNum(ent, &maxN, &hold0, nullptr);
    sipMsgGetHoldNum(&msgs0, nullptr);
    A::deleteInHandler = pushes == 1;
    static unsigned long n = 0;
    for (int i = 0; i < 1000; i++) {
        sipBenchSetBranch(t.data() + branchAt, ++n);
        for (int k = 0; k < pushes; k++)
            sipTpPushMsg(ent, info, t.data(), (xui32)t.size());
        if (pushes > 1)
            sipTermTrs(ent, A::lastTrs, uTrue);
    }
    A::answered = A::relayed = A::sendFail = 0;
    xui32      retransR = ent->mStatValue.mGeneral.mRetransR;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    for (auto _ : st) {
        sipBenchSetBranch(t.data() + branchAt, ++n);
        for (int k = 0; k < pushes; k++)
            if (sipTpPushMsg(ent, info, t.data(), (xui32)t.size()) != sipRtn_OK)
                st.SkipWithError("push failed");
        if (pushes > 1)
            sipTermTrs(ent, A::lastTrs, uTrue);
    }
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    long iters = (long)st.iterations();
    if (A::answered != iters || A::sendFail != 0 || A::relayed != iters * pushes)
        st.SkipWithError("a REGISTER was not answered exactly once (and re-sent once per copy)");
    if (pushes > 1 && ent->mStatValue.mGeneral.mRetransR - retransR != (xui32)iters)
        st.SkipWithError("a copy was not absorbed");
    xui32 hold = 0, msgs = 0;
    sipTrsGetTrsNum(ent, &maxN, &hold, nullptr);
    sipMsgGetHoldNum(&msgs, nullptr);
    if (hold != hold0 || msgs != msgs0)
        st.SkipWithError("transactions or messages left behind");
    double secs = (double)spent / 1e9;
    st.counters["cpu_ns_per_register"] = iters ? (double)spent / (double)iters : 0;
    st.counters["registers_per_s"] = secs > 0 ? (double)iters / secs : 0;
    return iters ? (double)spent / (double)iters : 0;
}
