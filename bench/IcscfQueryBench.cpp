// The I-CSCF's queries to its sibling blocks, each built and handed to a
// discarding send path, in turns with a hand-written sequence that zeroes
// the same body, reads the same headers, copies the same fields and hands
// it to the same path. No heap allocation in the timed turns; each query
// within 1.5x of its hand-written sequence (median turns of 1000 calls, the
// thread's CPU time: the machine is shared). A query added here brings its
// hand-written twin.
//
// - BM_RoutingVsByHand: the kind-9 domain-routing request to NRCM from the
//   stored INVITE (bench/data/icscf-invite.sip), built in the shared send
//   buffer and sent through nrcAppSend.
// - BM_ChargingRecordVsByHand: a call's ATTEMPT record from the same INVITE
//   and a context with every field the record takes set, built over a
//   zeroed body in the process's send buffer and sent through ipcSend.
// - BM_UserAuthVsByHand: the User-Authorization request to DIFM from the
//   stored REGISTER (bench/data/register-aka.sip: Authorization and
//   Expires), built in the process object's send buffer and handed to
//   ipcSend.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "BenchUtil.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "Bcm/BcmMain.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveCdr.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SipBenchUtil.h"

namespace {

// Calls in one timed turn. The two clock reads around a turn are spread over this many calls, and
// turns() divides the median turn by the same number to get the cost of one call.
constexpr int   kTurn = 1000;
// Highest accepted cost of the query over its twin. The test in turns() is a strict one, so a
// ratio of exactly 1.5 still passes.
constexpr double kLimit = 1.5;

// --- A discarding send path --------------------------------------------------------

IpcRtn discardVC(IpcMsgID, xui16, IpcVirClustID, IpcVirClustID, xi32*, IpcMsg*, xui32, IpcEntity*)
{
    // Success comes back with the message and the output argument untouched, so a turn pays for
    // building the request and for the way to this point, and for no transport.
    return ipcRtn_SUCCESS;
}

// The routing block found once, as on a node; every send is dropped.
void discardingSends()
{
    // The stubs and the shared buffer belong to the whole process, so one pass is enough and later
    // callers return at once. Both benchmarks that need them may call this in any order or alone
    // under a filter.
    static bool done = false;
    if (done)
        return;
    done = true;
    g_logLev = 0;
    // routingByHand() writes straight into g_IpcMsg->mBody, so the buffer has to exist before the
    // first turn. One that is already there is kept.
    if (g_IpcMsg == nullptr)
        g_IpcMsg = static_cast<IpcMsg*>(calloc(1, sizeof(IpcMsg)));
    CcIpcSend::sVC = discardVC;
    // From here on the look-ups answer from fixed values that fit together: this host is 1, the
    // block is 9, and the one virtual cluster is 2 with the single server 5, which sits on host 1
    // again. Changing one value means changing the stubs that repeat it.
    CcNrcCalls::sOpen = [] { return scfgRtnSucc; };
    CcNrcCalls::sMyHostID = [](xHostID* h) {
        *h = 1;
        return scfgRtnSucc;
    };
    CcNrcCalls::sBlkID = [](const xc8*, xBlockID* b) {
        *b = 9;
        return scfgRtnSucc;
    };
    CcNrcCalls::sBlkInfo = [](xBlockID, ScfgBlkInfo* i) {
        // Zeroed first, so that the fields not set here read as 0 and not as whatever the caller's
        // memory held.
        memset(i, 0, sizeof(*i));
        i->mMaxInst = 2;
        return scfgRtnSucc;
    };
    CcNrcCalls::sVClustByHostBlk = [](xHostID, const xc8*, HaVClust** l, xui32* n) {
        // Static because the caller is handed a pointer to it that must still be valid after the
        // stub returns.
        static HaVClust c{};
        c.mID = 2;
        c.mVServerNum = 1;
        c.mVServerID[0] = 5;
        *l = &c;
        *n = 1;
        return haRtn_SUCCESS;
    };
    // The same cluster as in the stub above, this time copied into the caller's structure. Keep
    // the two alike, or a look-up by id would contradict the one by host and block.
    CcNrcCalls::sVClust = [](xVClustID, HaVClust* out) {
        memset(out, 0, sizeof(*out));
        out->mID = 2;
        out->mVServerNum = 1;
        out->mVServerID[0] = 5;
        return haRtn_SUCCESS;
    };
    CcNrcCalls::sHostID = [](xVServerID, xHostID* h) {
        *h = 1;
        return haRtn_SUCCESS;
    };
}

// A stored message of bench/data, decoded once.
SipMsgId stored(const char* name)
{
    // Keeps each text for the life of the process, beyond the decoding. When the outer vector
    // grows it moves the inner ones, whose character buffers stay where they are, so pointers into
    // an earlier text remain good. Callers hold the result in a static, since each call here loads
    // and decodes again.
    static std::vector<std::vector<xc8>> texts;
    texts.push_back(sipBenchText(name));
    return sipBenchDecoded(texts.back().data(), texts.back().size());
}

// a and b in turns of kTurn calls; the median turn of each per call and
// their ratio; fails above kLimit, on a failed call or a heap allocation.
template <class A, class B>
void turns(benchmark::State& st, A a, B b, const char* ratioName)
{
    // Counts good calls of both sides over the warm-up and the timed turns together; the total is
    // compared with the exact number of calls at the end.
    long ok = 0;
    // An untimed warm-up of 1000 calls of each side, before the allocation count starts, so that
    // work done on first use falls outside the measurement.
    for (int i = 0; i < kTurn; i++)
        ok += (a() ? 1 : 0) + (b() ? 1 : 0);
    std::vector<long> ta, tb;
    // Room for every turn up front, so that the push_back calls in the loop do not grow the
    // vectors between turns.
    ta.reserve((size_t)st.max_iterations);
    tb.reserve((size_t)st.max_iterations);
    AllocCount ac(st);
    for (auto _ : st) {
        // The allocation window closes before the times are stored, so it covers the two turns and
        // the clock reads only.
        long a0 = ac.now();
        long c0 = sipBenchCpuNs();
        // Both sides run within one iteration, so a slow spell of the machine tends to touch both
        // and to cancel out in the ratio.
        for (int i = 0; i < kTurn; i++)
            ok += a() ? 1 : 0;
        long c1 = sipBenchCpuNs();
        for (int i = 0; i < kTurn; i++)
            ok += b() ? 1 : 0;
        long c2 = sipBenchCpuNs();
        ac.total += ac.now() - a0;
        ta.push_back(c1 - c0);
        tb.push_back(c2 - c1);
    }
    auto median = [](std::vector<long>& v) {
        if (v.empty())
            return 0.0;
        // nth_element puts in place just the element asked for, which is cheaper than a full sort.
        // With 200 turns that is index 100, the upper of the two middle values. A median turn of
        // 450,000 ns gives 450 ns per call.
        std::nth_element(v.begin(), v.begin() + (long)v.size() / 2, v.end());
        return (double)v[v.size() / 2] / kTurn;
    };
    double na = median(ta);
    double nb = median(tb);
    // A twin measured at zero would make the division meaningless; 99 is far above kLimit, so such
    // a run fails instead of passing.
    double ratio = nb > 0 ? na / nb : 99;
    st.counters["cpu_ns_query"] = na;
    st.counters["cpu_ns_by_hand"] = nb;
    st.counters[ratioName] = ratio;
    // The warm-up counts as one more turn: with 200 iterations the total must be 2 * 1000 * 201 =
    // 402,000. This test comes first because a call that gave up early would be cheap and make the
    // ratio worthless.
    if (ok != 2L * kTurn * (1 + (long)st.iterations()))
        st.SkipWithError("a call failed");
    else if (ratio > kLimit)
        st.SkipWithError("the query costs more than its limit against the hand-written sequence");
}

// --- Routing request --------------------------------------------------------------------

template <size_t N>
void cutCopy(xc8 (&dst)[N], const xc8* src)
{
    size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

Boolean routingByHand(BcsmCtx* ctx, const xc8* domain, SipMsgId msg, AS_TRC_CALL_ID* trc, CscfURI* puid)
{
    static xc8    rn[] = "rn";
    CSCF_Tran_RQ* rq = reinterpret_cast<CSCF_Tran_RQ*>(g_IpcMsg->mBody);
    // Has to come before the first field is written; it also removes what the previous call left
    // in the shared buffer.
    memset(rq, 0, sizeof(*rq));
    rq->mCallID = ctx->mCtxId;
    rq->mSysType = SysType_icscf;
    rq->mBcsmDir = ctx->mBcsmDir;
    rq->mNrcReq = NrcReq_i_routing;
    rq->mTrcJob = *trc;
    // One scratch buffer for three headers: each URI must be turned into its address field before
    // the next read overwrites it.
    CscfURI uri;
    bcmSipMsgGetReqURI(msg, uri, sizeof(uri), uFalse);
    bcmUtilUri2Addr(&uri, &rq->mCdAddr);
    bcmSipMsgGetFromURI(msg, uri, sizeof(uri), uFalse);
    bcmUtilUri2Addr(&uri, &rq->mCgAddr);
    bcmSipMsgGetToURI(msg, uri, sizeof(uri), uFalse);
    bcmUtilUri2Addr(&uri, &rq->mToAddr);
    bcmUtilUri2Addr(puid, &rq->mSubsAddr_for_LIR);
    bcmSipMsgGetViaDomain(msg, &rq->mIncAddr);
    cutCopy(rq->mServerName_from_LIR, domain);
    CscfIOI ioi;
    // Gives the copy below an empty string to read should the header reader write nothing.
    ioi[0] = '\0';
    bcmSipMsgGetPChrgVector(msg, nullptr, nullptr, &ioi, nullptr, nullptr);
    cutCopy(rq->mTerm_IOI, ioi);
    bcmSipMsgGetPAssertedService(msg, sizeof(rq->mPAssertedService), rq->mPAssertedService);
    bcmSipMsgStartLineGetEXT(msg, rn, sizeof(rq->mRoutingNum), rq->mRoutingNum);
    // Only the message id and the length are passed on, so the body must be complete in the shared
    // buffer by now.
    return nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr);
}

void BM_RoutingVsByHand(benchmark::State& st)
{
    discardingSends();
    // Decoded on the first entry and reused if the library enters the function again.
    static SipMsgId invite = stored("icscf-invite.sip");
    if (invite == 0) {
        st.SkipWithError("the stored INVITE does not decode");
        return;
    }
    BcsmCtx        ctx{bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, 1, 7), BCSM_DIR_originate, BCSM_PIC_O_SelectRoute, 0};
    AS_TRC_CALL_ID trc{0, 0, 0};
    // Both sides take the address of this array, so they parse the same subscriber identity.
    CscfURI        puid = "sip:bob@home.test";
    static const xc8 domain[] = "sip:scscf1.home.test";
    // Any result other than zoveQueryRtn_Sent counts as a failed call, so a query that ends early
    // cannot pass as a fast one.
    turns(
        st, [&] { return zoveNrcDomainRouting(&ctx, domain, invite, &trc, &puid) == zoveQueryRtn_Sent; },
        [&] { return routingByHand(&ctx, domain, invite, &trc, &puid) == uTrue; }, "routing_vs_by_hand");
}
BENCHMARK(BM_RoutingVsByHand)->Iterations(200);

// --- Charging record --------------------------------------------------------------------

IpcRtn discardSend(IpcMsg*, xi32* rdm, IpcConn*, IpcEntity*)
{
    *rdm = 0;
    return ipcRtn_SUCCESS;
}

// The process object and the application's globals of a node; records
// leave through a discarding send.
void chargingNode()
{
    // Static because g_ZoveVar keeps pointing at it after the function returns.
    static ZoveVar var{};
    // An existing process object is kept with its identity; the ids are set only on one made here.
    if (BcmMain::sInstance == nullptr) {
        BcmMain* m = bcmMainMakeBlank();
        m->mInstID = 1;
        m->mSystemID = 7;
        m->mMyPhID.value = 0x0f011a01;
    }
    var.mMyIpcAddr.value = 0x0f011a01;
    // The block number recordByHand() puts into the record's destination address.
    var.mCDRM = 31;
    g_ZoveVar = &var;
    CcIpcSend::sSend = discardSend;
}

// Fills a text field of the context from a literal. snprintf cuts a text that is too long and
// terminates the result.
template <size_t N>
void put(xc8 (&dst)[N], const char* s)
{
    snprintf(dst, N, "%s", s);
}

// A call context with every field the record reads set.
void fullCall(BcmICallCTX* c)
{
    // Clears what an earlier run wrote, including the two instance ids that a send stores back in
    // the context.
    memset(c, 0, sizeof(*c));
    c->mBcsm = BcsmCtx{bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, 1, 7), BCSM_DIR_originate, BCSM_PIC_O_Null, 0};
    c->mRelCauseInd = BcmRelCauseInd{causeType_q850Cause, causeLoc1_cdUser, causeLoc2_unknown, SC_undefined,
                                     FC_normal_release, CS_NORMAL_RELEASE};
    // The four URIs differ in form (a name, a tel number, a number with user=phone), so the number
    // parsing meets inputs with and without digits.
    put(c->mCallingURI, "sip:alice@home.test");
    put(c->mCalledURI, "sip:bob@home.test");
    put(c->mTxCgURI, "tel:+15551234");
    put(c->mTxCdURI, "sip:+15558880000@home.test;user=phone");
    put(c->mOrigIOI, "orig.example.net");
    put(c->mTermIOI, "term.example.net");
    put(c->mICID, "inv-icid-1");
    put(c->mCha, "cha");
    put(c->mChrgAddr.mPriChrgCollFnc, "ccf1.home.test");
    put(c->mChrgAddr.mSecChrgCollFnc, "ccf2.home.test");
    put(c->mChrgAddr.mPriEvtChrgFnc, "ecf1.home.test");
    put(c->mChrgAddr.mSecEvtChrgFnc, "ecf2.home.test");
    put(c->mSCSCF, "sip:scscf1.home.test");
    // The count must match the entries filled below.
    c->mSCSCFCapa.mManCapaCnt = 2;
    c->mSCSCFCapa.mManCapa[0] = 11;
    c->mSCSCFCapa.mManCapa[1] = 12;
    put(c->mOgtAddr.mIP, "192.0.2.10");
    c->mOgtAddr.mIPVer = ipVer_v4;
    c->mOgtAddr.mPort = 5060;
    c->mTpInfo.mRemoteAddr.mHost.mType = sipHostType_IPv4;
    put(c->mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.7");
    c->mTpInfo.mRemoteAddr.mPort = 5060;
    // Each time is one second after the one before, so every slot holds a distinct, non-zero
    // value.
    for (xui32 i = 0; i < sipCallTimeId_Max; i++)
        c->mCallTime.time[i] = timeval{(time_t)(1765000000 + i), 1};
    // recordByHand() copies mTrcJobs without looking at this flag.
    c->mFlags.mIsTrc = 1;
    c->mTrcJobs = AS_TRC_CALL_ID{3, 4, 1765000000};
}

// Copies between two fixed fields and writes no terminator: the end of the string comes from the
// zeroed destination, whose last byte is left alone. The source is read for at most M bytes, so it
// need not be terminated. Used on a body that was not zeroed, it would leave old characters behind
// the new ones.
template <size_t N, size_t M>
void fieldCopy(xc8 (&dst)[N], const xc8 (&src)[M])
{
    size_t n = strnlen(src, M);
    if (n > N - 1)
        n = N - 1;
    memcpy(dst, src, n);
}

// The same record by hand: the same zeroing, number parsing, copies and
// header reads, then the same send.
Boolean recordByHand(BcmICallCTX* c, SipMsgId msg, xui32 seq)
{
    BcmMain* m = BcmMain::sInstance;
    IpcMsg*  out = &m->mIpcMsg;
    CSCF_ChargingInfo_NF& r = *reinterpret_cast<CSCF_ChargingInfo_NF*>(out->mBody);
    // Clears the body only, so the header fields are set one by one below. The fieldCopy calls
    // further down rely on these zeros for their terminators.
    memset(&r, 0, sizeof(r));
    out->mHead.mMsgID = CSCF_nfChargingInfo;
    out->mHead.mSrcID = g_ZoveVar->mMyIpcAddr;
    out->mHead.mSeqNum = seq;
    out->mHead.mUserParm = 0;
    out->mHead.mBodyLen = sizeof(r);
    // A physical address on the local host: the record goes to the CDRM instance with the same
    // number as this process's own instance.
    out->mHead.mDestID.value =
        ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, IPC_HOST_LOCAL, g_ZoveVar->mCDRM, m->mInstID);
    r.mCallTicketType = CallTicketType_ATTEMPT;
    r.mVClustId = bcmUtilGetClustId(c->mBcsm.mCtxId);
    r.mInstId = bcmUtilGetInstId(c->mBcsm.mCtxId);
    r.mSystemId = (xui16)m->mSystemID;
    r.mCdrLoc = cdrLoc_I_CSCF;
    bcmUtilDomAddr2SipAddr(&c->mOgtAddr, &r.mOutgoingEntIP);
    r.mIncomingEntIP = c->mTpInfo.mRemoteAddr;
    r.mCallLogType = CallLogType_Sub_Call;
    r.mCtxId = c->mBcsm.mCtxId;
    r.mCallDir = c->mBcsm.mBcsmDir;
    r.mUEType = UEType_SoIP;
    bcmUtilGetE164Num(c->mCallingURI, r.mRxCallingPartyNum, sizeof(r.mRxCallingPartyNum));
    bcmUtilGetE164Num(c->mCalledURI, r.mRxCalledPartyNum, sizeof(r.mRxCalledPartyNum));
    bcmUtilGetE164Num(c->mTxCgURI, r.mTxCallingPartyNum, sizeof(r.mTxCallingPartyNum));
    bcmUtilGetE164Num(c->mTxCdURI, r.mTxCalledPartyNum, sizeof(r.mTxCalledPartyNum));
    for (xui32 i = 0; i < sipCallTimeId_Max; i++)
        r.mCallTime[i] = CscfChrgTime{c->mCallTime.time[i].tv_sec, c->mCallTime.time[i].tv_usec};
    r.mDisconnectReason = bcmUtilGetDisconRsn(c->mRelCauseInd.mLoc1);
    r.mCauseType = c->mRelCauseInd.mType;
    r.mQ850Cause = c->mRelCauseInd.mQ850;
    r.mFailCode = c->mRelCauseInd.mFailCode;
    r.mSipStatusCode = c->mRelCauseInd.mSipStatusCode;
    fieldCopy(r.mCvInfo.mOrigIOI, c->mOrigIOI);
    fieldCopy(r.mCvInfo.mTermIOI, c->mTermIOI);
    fieldCopy(r.mCvInfo.mICID, c->mICID);
    fieldCopy(r.mCvInfo.mCha, c->mCha);
    fieldCopy(r.mChrgFnInfo.mActCCF, c->mChrgAddr.mPriChrgCollFnc);
    fieldCopy(r.mChrgFnInfo.mStdCCF, c->mChrgAddr.mSecChrgCollFnc);
    fieldCopy(r.mChrgFnInfo.mActECF, c->mChrgAddr.mPriEvtChrgFnc);
    fieldCopy(r.mChrgFnInfo.mStdECF, c->mChrgAddr.mSecEvtChrgFnc);
    r.mScInfo.mCapInfo = c->mSCSCFCapa;
    r.mScInfo.mServerNameNum = 1;
    fieldCopy(r.mScInfo.mServerName[0], c->mSCSCF);
    bcmUtilFillCDRSipInfo(&r, CallTicketType_ATTEMPT, msg);
    r.mTrcJob = c->mTrcJobs;
    xi32 rdm = 0;
    if (CcIpcSend::sSend(out, &rdm, nullptr, nullptr) != ipcRtn_SUCCESS)
        return uFalse;
    // Reached only after a successful send: the context remembers which instance took the record.
    // These writes are part of the twin's cost, and the record reads neither field back.
    c->mCDRMInstId = out->mHead.mDestID.mGetInstID();
    c->mRdmInstId = (xui32)rdm;
    return uTrue;
}

void BM_ChargingRecordVsByHand(benchmark::State& st)
{
    discardingSends();
    chargingNode();
    static SipMsgId invite = stored("icscf-invite.sip");
    if (invite == 0) {
        st.SkipWithError("the stored INVITE does not decode");
        return;
    }
    static BcmICallCTX call;
    fullCall(&call);
    // Advances once per hand-written call, so each of those records carries a new sequence number.
    xui32 seq = 0;
    turns(
        st,
        [&] {
            zoveCallSendCDR(&call, CallTicketType_ATTEMPT, invite);
            return true;
        },
        [&] { return recordByHand(&call, invite, seq++) == uTrue; }, "record_vs_by_hand");
}
BENCHMARK(BM_ChargingRecordVsByHand)->Iterations(200);


// --- User-Authorization request ---------------------------------------------------------

Boolean userAuthByHand(const BcsmCtx* ctx, SipMsgId msg, const xc8* puid, const xc8* vnid, const xc8* ueip,
                       const AS_TRC_CALL_ID* trc)
{
    // Advances only when a request gets as far as its header; a return on a missing header value
    // leaves it as it is.
    static xui32 seq = 0;
    IpcMsg*      m = &BcmMain::sInstance->mIpcMsg;
    auto*        rq = reinterpret_cast<CSCF_rqCxUserRegStatusStruct*>(m->mBody);
    memset(rq, 0, sizeof(*rq));
    rq->mCallID = ctx->mCtxId;
    rq->mDomainID = bcmUtilGetDefDomainID();
    cutCopy(rq->mPUID, puid);
    cutCopy(rq->mVNID, vnid);
    cutCopy(rq->mUEIP, ueip);
    // Marks the optional address copied above as present.
    rq->bit_mask = CSCF_rqCxUserRegStatus_UEIP_present;
    SipAuthorizationValue auth;
    // A failed header read gives up before the send and counts as a failed call in turns(), so the
    // stored message must carry both headers read here.
    if (sipMsgGetValue(msg, sipMsgPDU_Authorization, &auth, sizeof(auth), 0) != sipRtn_OK)
        return uFalse;
    cutCopy(rq->mPRID, auth.mUserName);
    SipExpiresValue expires = 0;
    if (sipMsgGetValue(msg, sipMsgPDU_Expires, &expires, sizeof(expires), 0) != sipRtn_OK)
        return uFalse;
    // A lifetime of zero asks for removal: Expires 0 gives Dereg, while 3600 would give Reg.
    rq->mAuthorType = expires == 0 ? cscfAuthorType_Dereg : cscfAuthorType_Reg;
    rq->mTrcJob = *trc;
    IpcMsgHead& h = m->mHead;
    h.mMsgID = CSCF_rqCxUserRegStatus;
    h.mSrcID = g_ZoveVar->mMyIpcAddr;
    // Addressed to a virtual cluster, the one encoded in the context id, with the instance left
    // open, unlike the charging record, which names one instance.
    h.mDestID.value = ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, bcmUtilGetClustId(ctx->mCtxId),
                                   g_ZoveVar->mDIFM, IPC_INST_NOTSPEC);
    h.mSeqNum = seq++;
    h.mUserParm = 0;
    h.mBodyLen = sizeof(*rq);
    xi32 rdm = 0;
    return CcIpcSend::sSend(m, &rdm, nullptr, nullptr) == ipcRtn_SUCCESS ? uTrue : uFalse;
}

void BM_UserAuthVsByHand(benchmark::State& st)
{
    chargingNode();
    // Must follow chargingNode(), which is what points g_ZoveVar at its storage.
    g_ZoveVar->mDIFM = 0x21;
    static SipMsgId reg = stored("register-aka.sip");
    if (reg == 0) {
        st.SkipWithError("the stored REGISTER does not decode");
        return;
    }
    // The query takes the whole context and the twin only its mBcsm part, so both read the same
    // id.
    static BcmITrCTX ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.mBcsm = {bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, 1, 9), BCSM_DIR_terminate, BCSM_PIC_T_AuthAttempt, 0};
    AS_TRC_CALL_ID   trc{0, 0, 0};
    static const xc8 puid[] = "sip:001010000000001@ims.mnc001.mcc001.3gppnetwork.org";
    static const xc8 vnid[] = "ims.mnc001.mcc001.3gppnetwork.org";
    static const xc8 ueip[] = "10.20.30.40";
    turns(
        st, [&] { return zoveCxQueryUser(&ctx, reg, puid, vnid, ueip, &trc, uFalse) == zoveQueryRtn_Sent; },
        [&] { return userAuthByHand(&ctx.mBcsm, reg, puid, vnid, ueip, &trc) == uTrue; }, "user_auth_vs_by_hand");
}
BENCHMARK(BM_UserAuthVsByHand)->Iterations(200);

} // namespace
