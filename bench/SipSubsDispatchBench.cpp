// The subscription engine on a subscribing S-CSCF's path: a NOTIFY on a
// Subscribed subscriber and the user's AcceptNotify through sipSubsBSM,
// beside the same two handlers called by hand. Each NOTIFY comes in through
// the stack and the dialog layer and its 200 is built before the timing
// starts; only the two steps are timed (their 200 goes out on the relay).
// The two sides run in turns, one NOTIFY each, so that both see the same
// load of a shared machine. Fails its run on a heap allocation in the timed
// steps, or when the engine's steps cost more than 1.2 times the handlers
// (engine_vs_by_hand).
#include "BenchUtil.h"
#include "SipCallBenchUtil.h"

#include <cstdio>

#include "../FS/SIP/src/lib/SipSubsMgr/SipSubsMachHdlr.h"
#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"

namespace {

constexpr key_t kDlgKey = 0x5B5BB001;
constexpr key_t kSubsKey = 0x5B5BB002;
constexpr xui8  kClust = 1;

// The SUBSCRIBE's Via and the relay, the stack's selector and no-op users
// are the call benchmarks'.
using callbench::gFail;
using callbench::gVia;
using callbench::gViaLen;

SipEntity*      gEnt = nullptr;
SipTpInfo       gTp;
SipSubsCtx*     gCtx = nullptr;
SipTrsRecvMsgFn gLayerRecv = nullptr;
SipTrsId        gTrs = 0;      // the latest NOTIFY's server transaction
long            gReported = 0; // user events
xui32           gCSeq = 1;

// What a NOTIFY's arrival runs: nothing (set-up), the engine or the
// handlers by hand; the timed steps' CPU time and allocations add up here.
enum class Mode { Setup, Engine, ByHand };
Mode gMode = Mode::Setup;
long gSpent = 0;
long gAllocs = 0;

void layerRecv(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo tp, xc8* t, xui32 n, void* p)
{
    gTrs = trsId;
    gLayerRecv(e, trsId, msgId, tp, t, n, p);
}

void userEvt(SipSubsId, SipSubsEvt evt, SipMsgId, SipTpInfo*, xc8*, xui16)
{
    gReported++;
    benchmark::DoNotOptimize(evt);
}

// The NOTIFY, then the user's 200 to it: by the engine or by hand.
void twoSteps(SipSubsBsmEvt* notify, SipSubsBsmEvt* accept)
{
    if (gMode == Mode::Engine) {
        sipSubsBSM(notify, gCtx);
        sipSubsBSM(accept, gCtx);
    } else {
        sipsubs::procEvtNotified(notify, gCtx);
        sipsubs::procAcceptNotify(accept, gCtx);
    }
}

// The dialog layer hands over the SUBSCRIBE's answer and each NOTIFY.
void onMsg(SipEntity*, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tp, SipDlgUsageVal, xc8* enc, xui32 len)
{
    SipSubsBsmEvt evt{};
    SipRspCls     cls = sipRspCls_none;
    sipMsgGetType(msgId, &evt.method, &cls, &evt.rspCode);
    evt.evtId = evt.rspCode == 0 ? (xui32)sipEvt_NOTIFY : evt.rspCode < 300 ? (xui32)sipEvt_Ok : (xui32)sipEvt_Release;
    evt.msgId = msgId;
    evt.dlgId = dlgId;
    evt.pTpInfo = &tp;
    evt.rspCls = cls;
    evt.pEncMsg = enc;
    evt.encMsgLen = len;
    if (gMode == Mode::Setup) {
        sipSubsBSM(&evt, gCtx);
        return;
    }
    SipSubsBsmEvt accept{};
    accept.evtId = sipSubsCmdEvt_AcceptNotify;
    accept.method = sipMethod_NOTIFY;
    accept.rspCode = 200;
    if (!sipSubsMsgMakeResponse(gCtx, sipMethod_NOTIFY, 200, &accept.msgId)) {
        gFail++;
        return;
    }
    const long reported = gReported;
    const long a0 = uTestAllocs();
    const long c0 = sipBenchCpuNs();
    twoSteps(&evt, &accept);
    gSpent += sipBenchCpuNs() - c0;
    gAllocs += uTestAllocs() - a0;
    // The 200 went out and the subscription stays; the engine reported the NOTIFY.
    if (accept.rslt != sipRtn_OK || gCtx->subsState != sipSubsState_Subscribed ||
        (gMode == Mode::Engine && gReported != reported + 1))
        gFail++;
}

void onEvent(SipEntity*, SipDlgId, SipDlgEvent, SipTpInfo, SipDlgUsageVal, xc8*, xc8*) {}
void onTrsEvent(SipEntity*, SipDlgId, SipDlgTrsEvent, SipDlgUsageVal) {}

Boolean addTblNone(GssEntity*, key_t, xsize_t, xptrdiff_t) { return uTrue; }
Boolean syncNone(void*, void* info)
{
    benchmark::DoNotOptimize(info);
    return uTrue;
}

bool pushText(int n, char* text)
{
    return n > 0 && sipTpPushMsg(gEnt, gTp, text, (xui32)n) == sipRtn_OK;
}

// The notifier's NOTIFY inside the dialog, pushed in; its transaction is
// ended by force afterwards (the wheel never turns here).
bool notifyIn()
{
    static char text[1024];
    ++gCSeq;
    const int n = snprintf(text, sizeof(text),
                           "NOTIFY sip:s@10.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/TCP 10.20.30.40:5060;branch=z9hG4bKn%u\r\n"
                           "Max-Forwards: 70\r\nFrom: <sip:reg@ims.test>;tag=nt1\r\nTo: <sip:s@ims.test>;tag=st1\r\n"
                           "Call-ID: subs1@scscf.ims.test\r\nCSeq: %u NOTIFY\r\nContact: <sip:reg@10.20.30.40:5060>\r\n"
                           "Event: reg\r\nSubscription-State: active;expires=3600\r\nContent-Length: 0\r\n\r\n",
                           gCSeq, gCSeq);
    gTrs = 0;
    const bool ok = pushText(n, text);
    if (gTrs != 0)
        sipTermTrs(gEnt, gTrs, uTrue);
    return ok;
}

// The stack, the dialog layer and the subscription pool, and one
// subscriber taken to Subscribed; made once, null on failure.
SipSubsCtx* subscribed()
{
    static SipSubsEntity  ent;
    static SipSubsDataMgr data;
    gEnt = sipBenchRelayEntity(callbench::noRecv, callbench::noEvent, callbench::onRelay, 64);
    if (gEnt == nullptr || sipAdpSetPlugIn(gEnt, callbench::select) != sipRtn_OK)
        return nullptr;
    sipBenchDlgCapa(gEnt, kDlgKey, kClust);
    if (sipDlgMgrInit(gEnt, sipDlgUsage_Subscription, onMsg, onEvent, onTrsEvent, nullptr) != sipRtn_OK)
        return nullptr;
    sipBenchDlgEndAtExit();
    gLayerRecv = gEnt->mTrsEntity->mTrsRecvFn4D;
    gEnt->mTrsEntity->mTrsRecvFn4D = layerRecv;
    gTp = sipBenchFromPcscf();
    gTp.mClusterId = kClust;

    sipBenchRemoveShm(kSubsKey);
    SipSubsCtxMgr::sAddTbl = addTblNone;
    SipSubsCtxMgr::sSync = syncNone;
    SipCapaInfo c{};
    c.mMaxSubsNum = 16;
    c.mSubsShmKey = kSubsKey;
    c.mSubsTableId[0] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mGssHandler = reinterpret_cast<void*>(0x1000);
    c.mCreateShm = uTrue;
    ent.mSubsEvtHandler = userEvt;
    sipSubsGetDefaultParm(&ent.mScParm);
    snprintf(ent.mEvtPkgList, sizeof(ent.mEvtPkgList), "reg");
    ent.mSubsDataMgr = &data;
    if (!data.mInitialize(&c))
        return nullptr;
    atexit([] {
        SipSubsEntity::sInstance->mSubsDataMgr->mTerminate();
        sipBenchRemoveShm(kSubsKey);
    });

    SipSubsCtx* s = nullptr;
    if (!sipSubsGetCtx(kClust, 0, &s))
        return nullptr;
    SipDlgCreateInfo ci{};
    strcpy(ci.mCallID, "subs1@scscf.ims.test");
    strcpy(ci.mLocalTag, "st1");
    strcpy(ci.mLocalURI, "<sip:s@ims.test>");
    strcpy(ci.mRemoteURI, "<sip:reg@ims.test>");
    strcpy(ci.mLocalTargetURI, "<sip:s@10.0.0.1:5060>");
    strcpy(ci.mReqURI, "sip:reg@ims.test");
    ci.mLocalCSeq = 1;
    SipDlgId d = 0;
    if (sipDlgCreate(&d, sipDlgUsage_Subscription, s->subsId, gTp, &ci) != sipRtn_OK ||
        !sipSubsInitCtx(s, sipSubsType_Subscriber, d, sipSubsState_Null, nullptr))
        return nullptr;
    snprintf(s->event, sizeof(s->event), "reg");
    gCtx = s;
    SipSubsBsmEvt sub{};
    sub.evtId = sipSubsCmdEvt_Subscribe;
    if (!sipSubsMsgMakeRequest(s, sipMethod_SUBSCRIBE, &sub.msgId))
        return nullptr;
    sipSubsBSM(&sub, s);
    static char text[1024];
    const int   n = snprintf(text, sizeof(text),
                             "SIP/2.0 200 OK\r\n%.*s\r\nFrom: <sip:s@ims.test>;tag=st1\r\nTo: <sip:reg@ims.test>;tag=nt1\r\n"
                               "Call-ID: subs1@scscf.ims.test\r\nCSeq: 1 SUBSCRIBE\r\nContact: <sip:reg@10.20.30.40:5060>\r\n"
                               "Expires: 3600\r\nContent-Length: 0\r\n\r\n",
                             (int)gViaLen, gVia);
    if (sub.rslt != sipRtn_OK || gViaLen == 0 || !pushText(n, text) || s->subsState != sipSubsState_Subscribed)
        return nullptr;
    return s;
}

SipSubsCtx* bed(benchmark::State& st)
{
    static SipSubsCtx* s = subscribed();
    if (s == nullptr)
        st.SkipWithError("set-up failed");
    return s;
}

// One NOTIFY with its answer on the given side; false on a failed step.
bool oneNotify(Mode m)
{
    gMode = m;
    const long failed = gFail;
    const bool ok = notifyIn();
    gMode = Mode::Setup;
    return ok && gFail == failed;
}

void run(benchmark::State& st, Mode m)
{
    if (bed(st) == nullptr)
        return;
    for (int w = 0; w < 100; w++)
        oneNotify(m);
    gSpent = gAllocs = 0;
    AllocCount ac(st);
    for (auto _ : st) {
        if (!oneNotify(m)) {
            st.SkipWithError("a step failed");
            break;
        }
    }
    ac.total = gAllocs;
    sipBenchPerOp(st, gSpent, (long)st.iterations());
}

void BM_NotifyAndAcceptByEngine(benchmark::State& st) { run(st, Mode::Engine); }
BENCHMARK(BM_NotifyAndAcceptByEngine);
void BM_NotifyAndAcceptByHand(benchmark::State& st) { run(st, Mode::ByHand); }
BENCHMARK(BM_NotifyAndAcceptByHand);

// The two sides in turns; the check reads this ratio.
double gInTurns = 0;
void   BM_EngineAndByHandInTurns(benchmark::State& st)
{
    if (bed(st) == nullptr)
        return;
    for (int w = 0; w < 100; w++) {
        oneNotify(Mode::Engine);
        oneNotify(Mode::ByHand);
    }
    AllocCount ac(st);
    long       engine = 0, hand = 0, allocs = 0;
    for (auto _ : st) {
        gSpent = gAllocs = 0;
        if (!oneNotify(Mode::Engine)) {
            st.SkipWithError("a step failed");
            break;
        }
        engine += gSpent;
        allocs += gAllocs;
        gSpent = gAllocs = 0;
        if (!oneNotify(Mode::ByHand)) {
            st.SkipWithError("a step failed");
            break;
        }
        hand += gSpent;
        allocs += gAllocs;
    }
    ac.total = allocs;
    gInTurns = hand > 0 ? (double)engine / (double)hand : 0;
    st.counters["engine_vs_by_hand"] = gInTurns;
}
BENCHMARK(BM_EngineAndByHandInTurns)->Iterations(20000);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st)
        benchmark::DoNotOptimize(gInTurns);
    st.counters["engine_vs_by_hand"] = gInTurns;
    if (gInTurns > 1.2)
        st.SkipWithError("the engine's steps cost more than 1.2 times the two handlers by hand");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
