// The call model's two joints with the load distributor, each in turns with
// what it cannot do without:
// - the relay function (every text the stack sends) with 1 KB and 60 KB
//   texts into a client seam that drops the record, against copying the
//   text and filling the 116-byte fixed part of a record by hand: within
//   1.5x (the 131 KB record is never cleared);
// - the incoming handler with a REGISTER frame, against the stack's push of
//   the same text called directly (the decoded message deleted by the
//   transport's receive function): within 1.2x.
// No heap allocation in the timed turns.
//
// The comparison uses the thread's CPU time: the machine is shared.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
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

long gSentBytes = 0;
long gReceived = 0;

BkRtn discard(SldcEntity*, SldMsg* m)
{
    gSentBytes += m->mHead.mLen;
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
// filled by hand and the text copied behind them.
std::unique_ptr<SldMsg> gByHand(new SldMsg);
void byHand(const SipTpInfo& tp, const xc8* text, xui32 len)
{
    SldMsg* m = gByHand.get();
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

// a and b in turns of kTurn calls; counters of both per call and their
// ratio; fails above limit or on a heap allocation.
template <class A, class B>
void turns(benchmark::State& st, A a, B b, double limit, const char* ratioName)
{
    for (int i = 0; i < kTurn; i++) {
        a();
        b();
    }
    AllocCount ac(st);
    long       ta = 0, tb = 0, calls = 0;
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
        ta += c1 - c0;
        tb += c2 - c1;
        calls += kTurn;
    }
    double na = calls != 0 ? (double)ta / (double)calls : 0;
    double nb = calls != 0 ? (double)tb / (double)calls : 0;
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
    const long        sent0 = gSentBytes;
    turns(
        st, [&] { bcmSipTpRelayFn(m->mSipEntity, 0, tp, text.data(), len); },
        [&] { byHand(tp, text.data(), len); }, 1.5, "relay_vs_by_hand");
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
