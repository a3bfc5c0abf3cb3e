// The call model's two joints with the load distributor, each in turns with
// what it cannot do without:
// - the relay function (every text the stack sends) with 1 KB and 60 KB
//   texts into a client seam that drops the record, against a relay
//   function that only copies the text and fills the 116-byte fixed part
//   of a record, both called as the stack calls them: within 1.5x (the
//   131 KB record is never cleared);
// - the incoming handler with a REGISTER frame, against the stack's push of
//   the same text called directly (the decoded message deleted by the
//   transport's receive function): within 1.2x.
// No heap allocation in the timed turns; medians of turns of 1000 calls.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"
#include "BenchUtil.h"
#include "SipBenchUtil.h"

namespace {

constexpr int   kTurn = 1000;   // calls of one side before the other's
constexpr xui8  kClust = 1;
constexpr char  kRegister[] = "register-aka.sip";

long          gSentBytes = 0;
long          gReceived = 0;
const SldMsg* gJointRecord = nullptr;

BkRtn discard(SldcEntity*, SldMsg* m)
{
    gSentBytes += m->mHead.mLen;
    gJointRecord = m;
    return bkRtn_SUCCESS;
}

void onRecv(SipEntity*, SipMsgId msgId, SipTpInfo, xc8*, xui32)
{
    gReceived++;
    sipMsgDelete(msgId);
}

void trsRecvNone(SipEntity*, SipTrsId, SipMsgId, SipTpInfo, xc8*, xui32, void*) {}
void trsEventNone(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

// The process object of a node in service on cluster 1, its stack in
// relay mode; made once.
BcmMain* node()
{
    static BcmMain* m = [] {
        BcmMain* b = bcmMainMakeBlank();
        b->mSipEntity = sipBenchRelayEntity(trsRecvNone, trsEventNone, bcmSipTpRelayFn, 8, onRecv);
        b->mSldcService = uTrue;
        b->mInstID = 1;
        b->mDSCP = 0xb8;
        b->mClustNum = 1;
        b->mClustInfo[0].mVClustID = kClust;
        b->mClustInfo[0].mHaStatus = haStatus_ACTIVE;
        BcmCbCalls::sSldcSend = discard;
        return b;
    }();
    return m;
}

SipTpInfo peer()
{
    SipTpInfo tp = sipBenchFromPcscf();
    tp.mProtocol = sipProtocol_udp;
    tp.mClusterId = kClust;
    return tp;
}

// The reference of the relay function: the record's header and fixed part
// filled by hand and the text copied behind them, into a record at the
// joint's record's place within a page (copies whose source and target
// meet at other distances modulo 4 KB run at another speed).
std::vector<char> gByHandArea(sizeof(SldMsg) + 8192);
SldMsg*           gByHand = nullptr;
void              placeByHand()
{
    uintptr_t base = reinterpret_cast<uintptr_t>(gByHandArea.data());
    uintptr_t page = (base + 4095) & ~uintptr_t(4095);
    gByHand = reinterpret_cast<SldMsg*>(page + (reinterpret_cast<uintptr_t>(gJointRecord) & 4095));
}
// Called as the stack calls a relay function: through a pointer, the
// transport description by value.
void byHand(SipEntity*, SipTpId, SipTpInfo tp, xc8* text, xui32 len)
{
    SldMsg* m = gByHand;
    memset(&m->mHead, 0, sizeof(m->mHead));
    m->mHead.mMsgType = sldMsgTypeOutSIPMsg;
    m->mHead.mLen = SLD_OUT_SIP_HEAD_LEN + len;
    m->mHead.mSrc = {tp.mClusterId, 1};
    SldOutSIPMsg* b = &m->mOutMsg;
    memset(b, 0, SLD_OUT_SIP_HEAD_LEN);
    b->mProt = sldTpProtUDP;
    b->mIPver = bkIPvModeV4;
    b->mSrc.mPort = tp.mLocalAddr.mPort;
    strcpy(b->mSrc.mIPAddr, tp.mLocalAddr.mHost.mValue);
    b->mDest.mPort = tp.mRemoteAddr.mPort;
    strcpy(b->mDest.mIPAddr, tp.mRemoteAddr.mHost.mValue);
    b->mIsSigComp = tp.mIsSigComp;
    b->mDSCP = 0xb8;
    b->mSIPMsgLen = len;
    memcpy(b->mSIPMsg, text, len);
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
}

// a and b in turns of kTurn calls; counters of both per call (the median
// turn of each: the machine is shared) and their ratio; fails above limit
// or on a heap allocation.
template <class A, class B>
void turns(benchmark::State& st, A a, B b, double limit, const char* ratioName)
{
    for (int i = 0; i < kTurn; i++) {
        a();
        b();
    }
    std::vector<long> ta, tb;
    ta.reserve((size_t)st.max_iterations);
    tb.reserve((size_t)st.max_iterations);
    AllocCount ac(st);
    for (auto _ : st) {
        long a0 = ac.now();
        long c0 = sipBenchCpuNs();
        for (int i = 0; i < kTurn; i++)
            a();
        long c1 = sipBenchCpuNs();
        for (int i = 0; i < kTurn; i++)
            b();
        long c2 = sipBenchCpuNs();
        ac.total += ac.now() - a0;
        ta.push_back(c1 - c0);
        tb.push_back(c2 - c1);
    }
    auto median = [](std::vector<long>& v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + (long)v.size() / 2, v.end());
        return (double)v[v.size() / 2] / kTurn;
    };
    double na = median(ta);
    double nb = median(tb);
    double ratio = nb > 0 ? na / nb : 99;
    st.counters["cpu_ns_joint"] = na;
    st.counters["cpu_ns_reference"] = nb;
    st.counters[ratioName] = ratio;
    if (ratio > limit)
        st.SkipWithError("the joint costs more than its limit against the reference");
}

void BM_RelayVsByHand(benchmark::State& st)
{
    BcmMain*          m = node();
    SipTpInfo         tp = peer();
    std::vector<xc8>  text((size_t)st.range(0), 'x');
    const xui32       len = (xui32)text.size();
    bcmSipTpRelayFn(m->mSipEntity, 0, tp, text.data(), len);
    placeByHand();
    const long        sent0 = gSentBytes;
    SipTpRelayFn volatile joint = bcmSipTpRelayFn;
    SipTpRelayFn volatile reference = byHand;
    turns(
        st, [&] { joint(m->mSipEntity, 0, tp, text.data(), len); },
        [&] { reference(m->mSipEntity, 0, tp, text.data(), len); }, 1.5, "relay_vs_by_hand");
    if (gSentBytes == sent0)
        st.SkipWithError("nothing reached the client seam");
}
BENCHMARK(BM_RelayVsByHand)->Arg(1024)->Arg(60 * 1024)->Iterations(200);

void BM_IncomingVsPush(benchmark::State& st)
{
    BcmMain*         m = node();
    std::vector<xc8> text = sipBenchText(kRegister);
    if (text.empty()) {
        st.SkipWithError("no REGISTER text");
        return;
    }
    // The frame as the client hands it: header, fixed part and the text.
    std::vector<char> buf(SLD_MSG_HEAD_LEN + SLD_IN_SIP_HEAD_LEN + text.size());
    SldMsg*           f = reinterpret_cast<SldMsg*>(buf.data());
    f->mHead.mMsgType = sldMsgTypeInSIPMsg;
    f->mHead.mLen = SLD_IN_SIP_HEAD_LEN + (xui32)text.size();
    f->mHead.mDest = {kClust, 1};
    SldInSIPMsg* b = &f->mInMsg;
    SipTpInfo    tp = peer();
    b->mProt = sldTpProtUDP;
    b->mIPver = bkIPvModeV4;
    bcmUtilSipAddr2SldTpAddr(tp.mRemoteAddr, &b->mSrc);
    bcmUtilSipAddr2SldTpAddr(tp.mLocalAddr, &b->mDest);
    strcpy(b->mVDN, "vdn.home.test");
    b->mSIPMsgLen = (xui32)text.size();
    memcpy(b->mSIPMsg, text.data(), text.size());
    const long got0 = gReceived;
    turns(
        st, [&] { bcmSldcMsgHandler(nullptr, f, nullptr); },
        [&] { sipTpPushMsg(m->mSipEntity, tp, text.data(), (xui32)text.size()); }, 1.2, "incoming_vs_push");
    if (gReceived - got0 != 2L * kTurn * (1 + (long)st.iterations()))
        st.SkipWithError("a text did not reach the stack");
}
BENCHMARK(BM_IncomingVsPush)->Iterations(100);

}  // namespace
