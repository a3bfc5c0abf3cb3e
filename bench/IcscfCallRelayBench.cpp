// An in-dialog request of an answered session relayed by the I-CSCF: the
// P-CSCF's INFO goes through the call model's call-event callback to
// zoveCallEvtRecvFn, the call context, the call BCSM and zoveCallProxy onto
// the outgoing call; the S-CSCF's 200 comes back the same way. In turns with
// the same exchange on the same call pair whose events are relayed by hand
// (sipMsgCopy, then sipCallSubReq or sipCallSubRsp on the other call). The
// relay transport discards what is sent. Fails on a heap allocation in the
// I-CSCF's turns (the copies live in the message store) or when they cost
// more than 1.5 times the hand-written ones (median turns of 1000
// exchanges, the thread's CPU time: the machine is shared).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmMain.h"
#include "BenchUtil.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SipCallBenchUtil.h"

namespace {

constexpr int    kTurn = 1000;
constexpr double kLimit = 1.5;
constexpr key_t  kDlgKey = 0x1C5CBE01;
constexpr key_t  kCallKey = 0x1C5CBE02;
constexpr key_t  kStoreKey = 0x1C5CBE03;

// The latest request the node sent, whole.
char   gSent[2048];
size_t gSentLen = 0;
long   gFail = 0;
long   gRequests = 0; // requests the node sent

void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8* text, xui32 len)
{
    if (len > 7 && memcmp(text, "SIP/2.0", 7) == 0)
        return;
    if (len >= sizeof(gSent)) {
        gFail++;
        return;
    }
    memcpy(gSent, text, len);
    gSentLen = len;
    gRequests++;
}

// A header line of the latest request sent ("" when absent), as pointer
// and length.
bool sentHeader(const char* name, const char** p, int* n)
{
    char key[32];
    int  k = snprintf(key, sizeof(key), "\r\n%s: ", name);
    const char* at = static_cast<const char*>(memmem(gSent, gSentLen, key, (size_t)k));
    if (at == nullptr)
        return false;
    at += k;
    const char* e = static_cast<const char*>(memmem(at, gSentLen - (size_t)(at - gSent), "\r\n", 2));
    if (e == nullptr)
        return false;
    *p = at;
    *n = (int)(e - at);
    return true;
}

char gPeer[2048];

bool push(int n)
{
    if (n <= 0 || (size_t)n >= sizeof(gPeer))
        return false;
    return sipTpPushMsg(callbench::gEnt, callbench::gTp, gPeer, (xui32)n) == sipRtn_OK;
}

// The S-CSCF's answer to the latest request the node sent.
bool answerSent(int code, const char* extra)
{
    const char *via, *from, *to, *cid, *cseq;
    int         nv, nf, nt, nc, ns;
    if (!sentHeader("Via", &via, &nv) || !sentHeader("From", &from, &nf) || !sentHeader("To", &to, &nt) ||
        !sentHeader("Call-ID", &cid, &nc) || !sentHeader("CSeq", &cseq, &ns))
        return false;
    const bool tagged = memmem(to, (size_t)nt, ";tag=", 5) != nullptr;
    return push(snprintf(gPeer, sizeof(gPeer),
                         "SIP/2.0 %d OK\r\nVia: %.*s\r\nFrom: %.*s\r\nTo: %.*s%s\r\nCall-ID: %.*s\r\nCSeq: %.*s\r\n%s"
                         "Content-Length: 0\r\n\r\n",
                         code, nv, via, nf, from, nt, to, tagged ? "" : ";tag=s1", nc, cid, ns, cseq, extra));
}

// A request of the P-CSCF in its dialog with the node.
unsigned long gBranch = 0;
bool          peerReq(const char* method, xui32 cseq)
{
    return push(snprintf(gPeer, sizeof(gPeer),
                         "%s sip:bob@10.20.30.41:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bKr%lu\r\n"
                         "Max-Forwards: 70\r\nFrom: <sip:alice@ims.test>;tag=f1\r\nTo: <sip:bob@ims.test>;tag=s1\r\n"
                         "Call-ID: relay-1@ue.ims.test\r\nCSeq: %u %s\r\nContent-Length: 0\r\n\r\n",
                         method, ++gBranch, cseq, method));
}

// --- The session -------------------------------------------------------------------------------

BcmBcsmId gCtxId = 0;
SipCallId gIn = 0, gOut = 0;

// Relays every event but the INVITE, as the call BCSM's points in call do.
void relayPic(BcsmEvent* e)
{
    BcmBcsm::mIsBasicTransition(e);
    BcmICallCTX* c = static_cast<BcmICallCTX*>(e->mCTXp);
    if (e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_SipCall_Chosen)
        return;
    const BcmSipCallEvtInfo& i = e->mEvtInfo->u.mSipCall;
    if (e->mEvtId == bcmCallEvtId_Initiated) {
        gCtxId = c->mBcsm.mCtxId;
        gIn = i.mCallId;
        zoveCallSaveMsg(c, i.mMsgId);
        return;
    }
    if (zoveCallProxy(c, e->mEvtId, i.mCallId, i.mMsgId, i.mMethod) != uTrue)
        gFail++;
}
const BcsmPicFunc kPics[BCSM_PIC_max] = {
    relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic,
    relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic, relayPic,
};

// The same relay written by hand: a copy sent on the other call.
void byHand(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo*, xc8*, xui16)
{
    const SipCallId other = callId == gIn ? gOut : gIn;
    SipMsgId        copy = 0;
    if (sipMsgCopy(msgId, &copy) != sipRtn_OK) {
        gFail++;
        return;
    }
    SipRtn r = evt.evtId == sipCallEvtId_SubReq ? sipCallSubReq(other, copy) : sipCallSubRsp(other, copy);
    if (r != sipRtn_OK) {
        sipMsgDelete(copy);
        gFail++;
    }
}

SipRtn callMgrInit(SipEntity* e)
{
    SipCallParm parm;
    sipCallGetDefaultParm(&parm);
    return sipCallMgrInit(e, bcmCallEventHandler, sipCallMgrType_Message, parm);
}

// The node, its store and one answered session, made once.
bool session()
{
    static bool ok = [] {
        g_logLev = 0;
        BcmMain* m = bcmMainMakeBlank();
        m->mInstID = 1;
        // New calls are refused until the query links are up.
        m->mNrcService = uTrue;
        m->mCBList.mCallEvtRecvFn = zoveCallEvtRecvFn;
        SipEntity* e = callbench::entity(kDlgKey, kCallKey, callMgrInit);
        if (e == nullptr)
            return false;
        callbench::gEnt = e;
        e->mTpEntity->mRelayFn = onRelay;
        m->mSipEntity = e;
        sipBenchRemoveShm(kStoreKey);
        BcmIcscfParam p{};
        p.mMaxCallNum = 4;
        p.mShmKey = (xui32)kStoreKey;
        p.mCallTblId = -1;
        p.mClustNum = 1;
        p.mClustIDs[0] = callbench::kClust;
        p.mIsMaster = uTrue;
        static BcmIcscfCtxMgr* store = new BcmIcscfCtxMgr(&p);
        atexit([] {
            delete store;
            sipBenchRemoveShm(kStoreKey);
        });
        if (!store->mIsValid || !m->mInitBcsm(BCSM_TYPE_call, kPics, BCSM_PIC_max))
            return false;
        // INVITE in; its copy out on a new call to the S-CSCF; 200 back,
        // relayed; the P-CSCF's ACK relayed.
        if (!push(snprintf(gPeer, sizeof(gPeer),
                           "INVITE sip:bob@ims.test SIP/2.0\r\nVia: SIP/2.0/UDP 10.20.30.40:5060;branch=z9hG4bKinv1\r\n"
                           "Max-Forwards: 70\r\nFrom: <sip:alice@ims.test>;tag=f1\r\nTo: <sip:bob@ims.test>\r\n"
                           "Call-ID: relay-1@ue.ims.test\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@10.20.30.40:5060>\r\n"
                           "Content-Length: 0\r\n\r\n")))
            return false;
        BcmICallCTX* c = zoveCallFindCTX(gCtxId);
        if (c == nullptr || c->mSaveMsg == 0)
            return false;
        SipTpInfo out = callbench::gTp;
        strcpy(out.mRemoteAddr.mHost.mValue, "10.20.30.41");
        if (sipCallCreate(&gOut, out, nullptr) != sipRtn_OK)
            return false;
        zoveCallSaveLeg(c, LEG_TYPE_orig, gOut);
        const SipMsgId inv = c->mSaveMsg;
        c->mSaveMsg = 0;
        if (sipCallInitiate(gOut, inv) != sipRtn_OK)
            return false;
        if (!answerSent(200, "Contact: <sip:bob@10.20.30.41:5060>\r\n") || !peerReq("ACK", 1))
            return false;
        SipCallState a = sipCallState_Null, b = sipCallState_Null;
        sipCallGetState(gIn, &a);
        sipCallGetState(gOut, &b);
        callbench::endTransactions();
        return a == sipCallState_Confirmed && b == sipCallState_Confirmed && gFail == 0;
    }();
    return ok;
}

// One INFO exchange across the pair; its transactions ended after it.
xui32 gCSeq = 1;
bool  exchange()
{
    const long before = gRequests;
    // The INFO must have gone on to the S-CSCF before its answer comes.
    const bool ok = peerReq("INFO", ++gCSeq) && gRequests == before + 1 && answerSent(200, "");
    callbench::endTransactions();
    return ok;
}

void BM_RelayVsByHand(benchmark::State& st)
{
    if (!session()) {
        st.SkipWithError("the session could not be set up");
        return;
    }
    BcmMain* m = BcmMain::sInstance;
    auto     viaEntry = [&] {
        m->mCBList.mCallEvtRecvFn = zoveCallEvtRecvFn;
        return exchange();
    };
    auto direct = [&] {
        m->mCBList.mCallEvtRecvFn = byHand;
        return exchange();
    };
    long ok = 0;
    for (int i = 0; i < kTurn; i++)
        ok += (viaEntry() ? 1 : 0) + (direct() ? 1 : 0);
    gFail = 0;
    std::vector<long> ta, tb;
    ta.reserve((size_t)st.max_iterations);
    tb.reserve((size_t)st.max_iterations);
    long allocsEntry = 0, allocsByHand = 0;
    {
        AllocCount ac(st);
        for (auto _ : st) {
            long a0 = ac.now();
            long c0 = sipBenchCpuNs();
            m->mCBList.mCallEvtRecvFn = zoveCallEvtRecvFn;
            for (int i = 0; i < kTurn; i++)
                ok += exchange() ? 1 : 0;
            long c1 = sipBenchCpuNs();
            long a1 = ac.now();
            m->mCBList.mCallEvtRecvFn = byHand;
            for (int i = 0; i < kTurn; i++)
                ok += exchange() ? 1 : 0;
            long c2 = sipBenchCpuNs();
            long a2 = ac.now();
            allocsEntry += a1 - a0;
            allocsByHand += a2 - a1;
            ta.push_back(c1 - c0);
            tb.push_back(c2 - c1);
        }
        ac.total = allocsEntry;
    }
    auto median = [](std::vector<long>& v) {
        if (v.empty())
            return 0.0;
        std::nth_element(v.begin(), v.begin() + (long)v.size() / 2, v.end());
        return (double)v[v.size() / 2] / kTurn;
    };
    double na = median(ta), nb = median(tb);
    double ratio = nb > 0 ? na / nb : 99;
    st.counters["cpu_ns_via_entry"] = na;
    st.counters["cpu_ns_by_hand"] = nb;
    st.counters["entry_vs_by_hand"] = ratio;
    st.counters["allocs_by_hand"] = (double)allocsByHand;
    if (ok != 2L * kTurn * (1 + (long)st.iterations()) || gFail != 0)
        st.SkipWithError("an exchange failed");
    else if (ratio > kLimit)
        st.SkipWithError("the relay through the entry costs more than 1.5 times the hand-written one");
}
BENCHMARK(BM_RelayVsByHand)->Iterations(20)->Unit(benchmark::kMicrosecond);

} // namespace
