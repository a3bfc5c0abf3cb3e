// A whole call through the dialog layer in relay mode: INVITE in, 180 and
// 200 out, ACK in, BYE in, 200 out, the dialog deleted; each call with a
// Call-ID, tags and branches of its own (a counter written into the texts in
// place). Beside it the same exchange answered by an application of the
// stack directly. Transactions the timers would end later are ended by
// force after each call, in both. Fails its run on a heap allocation in a
// timed loop or when the dialog layer's call costs more than 1.5 times the
// application's.
#include "BenchUtil.h"
#include "SipBenchUtil.h"
#include "SipDlgBenchUtil.h"

#include <string>

#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {

constexpr key_t kKey = 0x5D16B003;
constexpr xui8  kClust = 1;
constexpr long  kCalls = 200000;
// Sixteen digits, the width set() writes, so putting a counter in place of a mark never changes
// the length of a text.
const char      kMark[] = "0123456789abcdef"; // rewritten with the counter

double gDialogNs = 0;
double gAppNs = 0;

// The texts of one call; every kMark becomes the call's counter.
struct Texts {
    std::string        invite, ack, bye;
    // Offsets of the marks in invite, ack and bye, in that order. They are found once and stay
    // valid because set() overwrites characters and never resizes a string.
    std::vector<size_t> at[3];

    // The To tag of the ACK and the BYE is written before any answer exists. This works because
    // appTag and dlgCreated both build their tag as "u" plus the 16 digits of the From tag, so the
    // 200 carries exactly this value. Change the tag form in one place and the other two must
    // follow.
    Texts()
    {
        const std::string head = "Via: SIP/2.0/TCP 10.20.30.40:5060;branch=z9hG4bK";
        const std::string common = "Max-Forwards: 70\r\nFrom: <sip:alice@ims.test>;tag=f" + std::string(kMark) +
                                   "\r\nCall-ID: " + kMark + "@ue.ims.test\r\n";
        // The letter before the mark (i, a or b) keeps the three branches of one call apart,
        // although all of them carry the same counter.
        invite = "INVITE sip:bob@ims.test SIP/2.0\r\n" + head + "i" + kMark + "\r\n" + common +
                 "To: <sip:bob@ims.test>\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@10.20.30.40:5060>\r\n"
                 "Content-Length: 0\r\n\r\n";
        ack = "ACK sip:bob@10.0.0.1 SIP/2.0\r\n" + head + "a" + kMark + "\r\n" + common +
              "To: <sip:bob@ims.test>;tag=u" + kMark + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
        bye = "BYE sip:bob@10.0.0.1 SIP/2.0\r\n" + head + "b" + kMark + "\r\n" + common +
              "To: <sip:bob@ims.test>;tag=u" + kMark + "\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
        std::string* all[] = {&invite, &ack, &bye};
        for (int i = 0; i < 3; i++)
            for (size_t p = all[i]->find(kMark); p != std::string::npos; p = all[i]->find(kMark, p + 1))
                at[i].push_back(p);
    }
    void set(unsigned long n)
    {
        static const char hex[] = "0123456789abcdef";
        std::string*      all[] = {&invite, &ack, &bye};
        for (int i = 0; i < 3; i++)
            for (size_t p : at[i]) {
                unsigned long v = n;
                // Fills the 16 places from the right, one hex digit for each four bits, with zeros
                // in front: n = 42 gives 000000000000002a.
                for (int k = 15; k >= 0; k--, v >>= 4)
                    (*all[i])[p + k] = hex[v & 0xF];
            }
    }
} gTexts;

bool       gToDialog = true;
long       gSent = 0;
long       gFail = 0;
// The transactions of the current call, one place for each of the three requests pushed. oneCall
// empties the list by setting gTrsNum to 0 before each call.
SipTrsId   gTrs[3];
int        gTrsNum = 0;
SipTrsRecvMsgFn gLayerRecv = nullptr;

void noteTrs(SipTrsId id)
{
    // An id of 0 is not noted, and the bound keeps a further id from being written past the end of
    // gTrs.
    if (id != 0 && gTrsNum < 3)
        gTrs[gTrsNum++] = id;
}

void onRelay(SipEntity*, SipTpId, SipTpInfo, xc8*, xui32) { gSent++; }

SipUserType select(SipEntity*, SipTrsId, SipTpInfo, SipMsgId)
{
    // Read at run time, so both benchmarks share one entity and runCalls picks the receiver of the
    // requests by setting gToDialog before its first call.
    return gToDialog ? sipUserType_Dialog : sipUserType_App;
}

// The layer's receive handler with the transactions noted for the clean-up.
void layerRecv(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo tp, xc8* t, xui32 n, void* p)
{
    noteTrs(trsId);
    gLayerRecv(e, trsId, msgId, tp, t, n, p);
}

// --- The application of the stack ----------------------------------------------------------------

// Its To tag: "u" and the From tag's counter.
SipRtn appTag(SipMsgId req, SipMsgId rsp)
{
    SipFromTo from, to;
    SipRtn    r = sipMsgGetValue(req, sipMsgPDU_From, &from, sizeof(from), 0);
    if (r == sipRtn_OK)
        r = sipMsgGetValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0);
    if (r != sipRtn_OK)
        return r;
    // Skips the leading "f" of the From tag and copies its 16 digits behind a "u":
    // f000000000000002a becomes u000000000000002a, the tag the prepared ACK and BYE expect.
    to.mTag[0] = 'u';
    memcpy(to.mTag + 1, from.mTag + 1, 16);
    to.mTag[17] = '\0';
    to.bit_mask |= SipFromTo_tag_present;
    return sipMsgChgValue(rsp, sipMsgPDU_To, &to, sizeof(to), 0);
}

bool appAnswer(SipEntity* e, SipTrsId trsId, SipMsgId req, xui16 code)
{
    SipMsgId rsp = 0;
    SipRtn   r = sipTrsMakeResponse(e, code, trsId, &rsp, nullptr);
    // The tag must be in the response before it is sent. If tagging or sending fails, the response
    // is deleted here; after a successful send this code does not touch it again.
    if (r == sipRtn_OK && ((r = appTag(req, rsp)) != sipRtn_OK ||
                           (r = sipTrsSend(e, trsId, rsp, nullptr, nullptr, nullptr)) != sipRtn_OK))
        sipMsgDelete(rsp);
    return r == sipRtn_OK;
}

void appRecv(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo, xc8*, xui32, void*)
{
    noteTrs(trsId);
    SipMethod m = (SipMethod)0;
    sipMsgGetType(msgId, &m, nullptr, nullptr);
    bool ok = true;
    // The 200 is tried only if the 180 went out. An ACK takes neither branch, so it is noted but
    // not answered and does not count as a failure.
    if (m == sipMethod_INVITE)
        ok = appAnswer(e, trsId, msgId, 180) && appAnswer(e, trsId, msgId, 200);
    else if (m == sipMethod_BYE)
        ok = appAnswer(e, trsId, msgId, 200);
    gFail += ok ? 0 : 1;
}

void noEvent(SipEntity*, SipTrsId, SipTpInfo, SipTrsEvent, SipTrsState, void*) {}

// --- The dialog usage ----------------------------------------------------------------------------------

void dlgCreated(SipEntity*, SipDlgId id, SipDlgEvent, SipTpInfo, SipDlgUsageVal, xc8*, xc8* remoteTag)
{
    static xc8 target[] = "<sip:bob@10.0.0.1:5060>";
    xc8        tag[24];
    tag[0] = 'u';
    memcpy(tag + 1, remoteTag + 1, 16);
    tag[17] = '\0';
    if (sipDlgBindUsage(id, sipDlgUsage_Call, 1) != sipRtn_OK || sipDlgSetLocalTag(id, tag) != sipRtn_OK ||
        sipDlgSetLocalTargetURI(id, target) != sipRtn_OK)
        gFail++;
}

// The cseq passed in has to match the request being answered: 1 for the INVITE and 2 for the BYE,
// as in the prepared texts. A response that could not be sent is deleted here.
bool dlgAnswer(SipDlgId id, SipMethod m, xui16 code, xui32 cseq)
{
    SipMsgId rsp = 0;
    SipRtn   r = sipDlgMakeResp(id, m, code, &rsp, cseq, nullptr);
    if (r == sipRtn_OK && (r = sipDlgSend(id, rsp)) != sipRtn_OK)
        sipMsgDelete(rsp);
    return r == sipRtn_OK;
}

void dlgMsg(SipEntity*, SipDlgId id, SipMsgId msgId, SipTpInfo, SipDlgUsageVal, xc8*, xui32)
{
    SipMethod m = (SipMethod)0;
    sipMsgGetType(msgId, &m, nullptr, nullptr);
    bool ok = true;
    if (m == sipMethod_INVITE)
        ok = dlgAnswer(id, m, 180, 1) && dlgAnswer(id, m, 200, 1);
    else if (m == sipMethod_BYE)
        ok = dlgAnswer(id, m, 200, 2) && sipDlgTerm(id) == sipRtn_OK;
    gFail += ok ? 0 : 1;
}

void dlgTrsEvent(SipEntity*, SipDlgId, SipDlgTrsEvent, SipDlgUsageVal) {}

SipEntity* entity()
{
    // Set up once, on the first call, and then shared by both benchmarks. A failed set-up is
    // remembered as null too, so each of them reports it instead of trying again.
    static SipEntity* ent = [] {
        SipEntity* e = sipBenchRelayEntity(appRecv, noEvent, onRelay, 256);
        if (e == nullptr || sipAdpSetPlugIn(e, select) != sipRtn_OK)
            return (SipEntity*)nullptr;
        sipBenchDlgCapa(e, kKey, kClust);
        if (sipDlgMgrInit(e, sipDlgUsage_Call, dlgMsg, dlgCreated, dlgTrsEvent, nullptr) != sipRtn_OK)
            return (SipEntity*)nullptr;
        sipBenchDlgEndAtExit();
        // The hook goes in after the dialog manager is initialised, so the saved handler is the
        // layer's own. It must be saved before it is replaced: the other way round gLayerRecv
        // would hold layerRecv, which would then call itself without end.
        gLayerRecv = e->mTrsEntity->mTrsRecvFn4D;
        e->mTrsEntity->mTrsRecvFn4D = layerRecv;
        return e;
    }();
    return ent;
}

// Pushes the three requests in order and stops at the first that is refused. The handlers must
// have run by the time the pushes return, as gTrs is read straight afterwards. The clean-up also
// runs for a call that broke off, so its transactions do not pile up.
bool oneCall(SipEntity* e, SipTpInfo tp, unsigned long n)
{
    gTexts.set(n);
    gTrsNum = 0;
    bool ok = sipTpPushMsg(e, tp, gTexts.invite.data(), (xui32)gTexts.invite.size()) == sipRtn_OK &&
              sipTpPushMsg(e, tp, gTexts.ack.data(), (xui32)gTexts.ack.size()) == sipRtn_OK &&
              sipTpPushMsg(e, tp, gTexts.bye.data(), (xui32)gTexts.bye.size()) == sipRtn_OK;
    // What the timers would end later.
    for (int i = 0; i < gTrsNum; i++)
        sipTermTrs(e, gTrs[i], uTrue);
    return ok;
}

void runCalls(benchmark::State& st, bool toDialog, double* out)
{
    SipEntity* e = entity();
    if (e == nullptr) {
        st.SkipWithError("set-up failed");
        return;
    }
    gToDialog = toDialog;
    SipTpInfo tp = sipBenchFromPcscf();
    tp.mClusterId = kClust;
    // Static, so the counter runs on through the warm-up and the timed loop of both benchmarks.
    // Starting again from 1 would reuse Call-IDs, tags and branches.
    static unsigned long n = 0;
    for (int i = 0; i < 1000; i++)
        oneCall(e, tp, ++n);
    // Drops what the 1000 warm-up calls counted; otherwise gSent could not equal three messages
    // per timed call.
    gSent = gFail = 0;
    AllocCount ac(st);
    long       a0 = ac.now();
    long       c0 = sipBenchCpuNs();
    long       bad = 0;
    for (auto _ : st)
        bad += oneCall(e, tp, ++n) ? 0 : 1;
    long spent = sipBenchCpuNs() - c0;
    ac.total += ac.now() - a0;
    const long iters = (long)st.iterations();
    // Each call relays a 180 and a 200 for the INVITE and a 200 for the BYE, so 200000 calls must
    // give 600000. A missing or an extra message fails the run even if each push succeeded.
    if (bad != 0 || gFail != 0 || gSent != iters * 3)
        st.SkipWithError("a call did not go INVITE, 180, 200, ACK, BYE, 200");
    if (sipBenchDlgLeftBehind(e, kClust))
        st.SkipWithError("transactions, messages or dialogs left behind");
    *out = sipBenchPerOp(st, spent, iters);
    st.counters["cpu_ns_per_call"] = *out;
}

void BM_CallThroughDialogLayer(benchmark::State& st) { runCalls(st, true, &gDialogNs); }
BENCHMARK(BM_CallThroughDialogLayer)->Iterations(kCalls);

void BM_CallAnsweredByApplication(benchmark::State& st) { runCalls(st, false, &gAppNs); }
BENCHMARK(BM_CallAnsweredByApplication)->Iterations(kCalls);

void BM_Checks(benchmark::State& st)
{
    for (auto _ : st) {
    }
    // Needs both results, so this benchmark is registered after the two that set them. If the
    // application's run gave no time, the ratio becomes 99 and the limit fails rather than passing
    // unmeasured. 3000 ns against 2000 ns gives exactly 1.5 and still passes.
    double ratio = gAppNs > 0 ? gDialogNs / gAppNs : 99;
    st.counters["dialog_vs_application"] = ratio;
    if (ratio > 1.5)
        st.SkipWithError("a call through the dialog layer costs more than 1.5 times the application's");
}
BENCHMARK(BM_Checks)->Iterations(1);

} // namespace
