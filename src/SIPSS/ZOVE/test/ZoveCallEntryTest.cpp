// The call entry on the call fixture with a recording PIC table: the
// direction and context of a new INVITE, its refusals, the event
// information a PIC handler gets, the take-over re-synchronisation, and the
// relay between the two calls of a session.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BcmTrcKit.h"
#include "Bcm/BcmPa.h"
#include "CscfSegTestUtil.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "ZoveCallFixture.h"

#include "../BcmPaInt.h"
#include "ULogTallyClock.h"

namespace {

using calltest::kPeer;
using calltest::kScscf;

// What a PIC handler of the test's table saw.
struct PicSeen {
    B_bcsmPic pic;
    xui64     evtId;
    BcmBcsmId ctxId;
    SipCallId callId;
    SipMsgId  msgId;
    SipMethod method;
    xui16     code;
    SipRspCls cls;
    bool      hadRoute; // the message carried a Route when the handler ran
    Boolean   relayed;  // zoveCallProxy's result (events after the first)
    const void* paMsg;  // an announcement notification's body
};
std::vector<PicSeen> gPics;
// Relay every event after the INVITE to the other call.
bool gRelay = true;
// Runs in the handler after the relay, with the event's call and message.
std::function<void(xui64 evtId, SipCallId callId, SipMsgId msgId)> gInPic;

void recordPic(BcsmEvent* e)
{
    // A forced entry is taken as the handlers take it.
    BcmBcsm::mIsBasicTransition(e);
    BcmICallCTX* c = static_cast<BcmICallCTX*>(e->mCTXp);
    PicSeen      s{e->mPic, e->mEvtId, c->mBcsm.mCtxId, 0, 0, sipMethod_EXTENSION, 0, sipRspCls_none, false, uFalse,
              nullptr};
    if (e->mEvtInfo != nullptr && e->mEvtInfo->mChosen == bcmEvtInfo_Pa_Chosen)
        s.paMsg = e->mEvtInfo->u.mPa.mMsg;
    if (e->mEvtInfo != nullptr && e->mEvtInfo->mChosen == bcmEvtInfo_SipCall_Chosen) {
        const BcmSipCallEvtInfo& i = e->mEvtInfo->u.mSipCall;
        s = {e->mPic, e->mEvtId, c->mBcsm.mCtxId, i.mCallId, i.mMsgId, i.mMethod, i.mRspCode, i.mRspCls, false,
             uFalse, nullptr};
        SipRouteValue r;
        s.hadRoute = i.mMsgId != 0 && sipMsgGetValue(i.mMsgId, sipMsgPDU_Route, &r, sizeof(r), 0) == sipRtn_OK;
        // The INVITE is kept as the BCSM keeps it, to be sent on.
        if (e->mEvtId == bcmCallEvtId_Initiated)
            zoveCallSaveMsg(c, i.mMsgId);
        else if (gRelay)
            s.relayed = zoveCallProxy(c, e->mEvtId, i.mCallId, i.mMsgId, i.mMethod);
        if (gInPic)
            gInPic(e->mEvtId, i.mCallId, i.mMsgId);
    }
    gPics.push_back(s);
}

const BcsmPicFunc kRecordPics[BCSM_PIC_max] = {
    recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic,
    recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic, recordPic,
};

class CallEntry : public calltest::CallTest {
protected:
    static inline SipMsgId sBadRoute = 0;
    static void withBadRoute(SipCallId call, SipCallEvt ev, SipMsgId msgId, SipTpInfo* tp, xc8* text, xui16 len)
    {
        zoveCallEvtRecvFn(call, ev, ev.evtId == sipCallEvtId_Initiated ? sBadRoute : msgId, tp, text, len);
    }

    void SetUp() override
    {
        CallTest::SetUp();
        if (HasFatalFailure())
            return;
        gPics.clear();
        gRelay = true;
        gInPic = nullptr;
        ASSERT_NO_FATAL_FAILURE(useCallPics(kRecordPics));
    }
    void TearDown() override
    {
        gPics.clear();
        gInPic = nullptr;
        CallTest::TearDown();
    }

    static bool callGone(SipCallId call)
    {
        SipCallState st;
        return sipCallGetState(call, &st) != sipRtn_OK;
    }
    static SipCallState stateOf(SipCallId call)
    {
        SipCallState st = sipCallState_Null;
        EXPECT_EQ(sipCallGetState(call, &st), sipRtn_OK);
        return st;
    }
    static size_t picsOf(xui64 evtId)
    {
        size_t n = 0;
        for (const PicSeen& p : gPics)
            n += p.evtId == evtId;
        return n;
    }
    static const PicSeen* lastPic(xui64 evtId)
    {
        for (size_t i = gPics.size(); i-- > 0;)
            if (gPics[i].evtId == evtId)
                return &gPics[i];
        return nullptr;
    }

    // --- A session of two calls ---------------------------------------------------------

    std::string inv;     // the INVITE the P-CSCF sent
    std::string outInv;  // the INVITE the node sent to the S-CSCF
    std::string peerRsp; // the last response the P-CSCF got on the INVITE
    SipCallId   outCall = 0;

    // The INVITE in, its copy out on a new call to the S-CSCF.
    void open(const char* file = "invite_term.sip")
    {
        inv = invite(file);
        BcmICallCTX* c = pushInvite(inv);
        ASSERT_NE(c, nullptr);
        const SipMsgId copy = c->mSaveMsg;
        ASSERT_NE(copy, 0u);
        c->mSaveMsg = 0;
        CSCF_Tran_RS rs = rsOf(NrcReq_i_routing, TodoNrc_routeTo);
        const size_t mark = siptest::gRelayed.size();
        outCall = zoveCallSendMsg_INVITE(c, copy, &rs);
        ASSERT_NE(outCall, 0u);
        zoveCallSaveLeg(c, LEG_TYPE_orig, outCall);
        std::vector<std::string> sent = sentSince(mark, "INVITE");
        ASSERT_EQ(sent.size(), 1u);
        outInv = sent[0];
    }
    // A response of the S-CSCF to the outgoing INVITE; what the P-CSCF got.
    std::vector<std::string> scscfAnswers(int code)
    {
        const size_t mark = siptest::gRelayed.size();
        EXPECT_EQ(fromScscf(answer(outInv, code)), sipRtn_OK);
        std::vector<std::string> got = sentSince(mark, "SIP/2.0 " + std::to_string(code));
        if (!got.empty())
            peerRsp = got.back();
        return got;
    }
    // Answered and acknowledged end to end.
    void connect()
    {
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_EQ(scscfAnswers(180).size(), 1u);
        ASSERT_EQ(scscfAnswers(200).size(), 1u);
        const size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromPeer(peerAck()), sipRtn_OK);
        ASSERT_EQ(sentSince(mark, "ACK").size(), 1u);
    }
    // The P-CSCF's request in its dialog with the node.
    std::string peerReq(const std::string& method, int cseq, const std::string& lines = "")
    {
        std::string contact = bcmtest::headerOf(peerRsp, "Contact");
        std::string uri = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
        const std::string rr = bcmtest::headerOf(peerRsp, "Record-Route");
        std::string t = inDialogFromPeer(method, cseq, peerRsp, inv, (rr.empty() ? "" : "Route: " + rr + "\r\n") + lines);
        return method + " " + uri + t.substr(t.find(" SIP/2.0"));
    }
    std::string peerAck() { return peerReq("ACK", 1); }
};

// --- Direction and entry ----------------------------------------------------------------------

TEST_F(CallEntry, NewInviteOpensContextByTopRoute)
{
    struct Case {
        const char* file;
        B_bcsmDir   dir;
        B_bcsmPic   pic;
    } cases[] = {
        {"invite_term.sip", BCSM_DIR_terminate, BCSM_PIC_T_Null},
        {"invite_orig.sip", BCSM_DIR_originate, BCSM_PIC_O_Null},
        // The own user part's direction wins over "orig", both ways.
        {"invite_own_term.sip", BCSM_DIR_terminate, BCSM_PIC_T_Null},
        {"invite_own_orig.sip", BCSM_DIR_originate, BCSM_PIC_O_Null},
        // Someone else's user part: "orig" decides.
        {"invite_other_user.sip", BCSM_DIR_originate, BCSM_PIC_O_Null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        gPics.clear();
        const std::string t = invite(c.file);
        BcmICallCTX*      ctx = pushInvite(t);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->mBcsm.mBcsmDir, c.dir);
        EXPECT_EQ(ctx->mBcsm.mBcsmPic, c.pic);
        EXPECT_EQ(bcmUtilGetBcsmType(ctxId), BCSM_TYPE_call);
        EXPECT_EQ(bcmUtilGetClustId(ctxId), bcmtest::kClustId);
        EXPECT_EQ(bcmUtilGetInstId(ctxId), bcmtest::kInstId);
        xi32         uid = bcmUtilGetUId(ctxId);
        BcmICallCTX* row = nullptr;
        ASSERT_EQ(store->mCallMgr->mFind(bcmtest::kClustId, uid, &row), uTrue);
        EXPECT_EQ(row, ctx);
        EXPECT_EQ(ctx->mLegID[LEG_TYPE_term], inCall);
        // The PIC handler got the INVITE with its event information, the
        // node's own Route gone.
        ASSERT_EQ(gPics.size(), 1u);
        const PicSeen& p = gPics[0];
        EXPECT_EQ(p.pic, c.pic);
        EXPECT_EQ(p.evtId, bcmCallEvtId_Initiated);
        EXPECT_EQ(p.ctxId, ctxId);
        EXPECT_EQ(p.callId, inCall);
        EXPECT_NE(p.msgId, 0u);
        EXPECT_EQ(p.method, sipMethod_INVITE);
        EXPECT_EQ(p.cls, sipRspCls_none);
        EXPECT_FALSE(p.hadRoute);
        zoveCallTermCTX(ctx);
        sipCallTerm(inCall);
    }
}

TEST_F(CallEntry, InviteWithoutContextIsAnsweredAndEnded)
{
    // An unreadable top Route: 400. The stack drops such an INVITE before a
    // call exists, so the call's INVITE is swapped for it on its way in.
    sBadRoute = loadText(invite("invite_bad_route.sip"));
    bcm->mCBList.mCallEvtRecvFn = withBadRoute;
    size_t mark = siptest::gRelayed.size();
    EXPECT_EQ(pushInviteFile("invite_term.sip"), nullptr);
    bcm->mCBList.mCallEvtRecvFn = zoveCallEvtRecvFn;
    ASSERT_NE(inCall, 0u);
    EXPECT_EQ(ctxId, 0u);
    std::vector<std::string> sent = sentSince(mark, "SIP/2.0 4");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bcsmtest::startLine(sent[0]).substr(0, 11), "SIP/2.0 400");
    EXPECT_TRUE(callGone(inCall));
    EXPECT_TRUE(gPics.empty());

    // The table full: 503 with the configured Retry-After.
    ASSERT_NE(pushInviteFile("invite_term.sip"), nullptr);
    ASSERT_NE(pushInviteFile("invite_orig.sip"), nullptr);
    gPics.clear();
    mark = siptest::gRelayed.size();
    EXPECT_EQ(pushInviteFile("invite_term.sip"), nullptr);
    ASSERT_NE(inCall, 0u);
    sent = sentSince(mark, "SIP/2.0 5");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(bcsmtest::startLine(sent[0]).substr(0, 11), "SIP/2.0 503");
    EXPECT_EQ(bcsmtest::header(sent[0], "Retry-After"), "120");
    EXPECT_TRUE(callGone(inCall));
    EXPECT_TRUE(gPics.empty());
    // Calls take nothing of the stand-alone requests' share: a MESSAGE still
    // gets its context.
    const xui32 standAlone = store->mTrMgr->mGetHoldEntryNum();
    mark = siptest::gRelayed.size();
    ASSERT_EQ(pushText(text("tr/message.sip"), kPeer, calltest::kPeerPort), sipRtn_OK);
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), standAlone + 1);
    EXPECT_TRUE(sentSince(mark, "SIP/2.0 5").empty());

    // A zero message id: the call is ended without an answer.
    SipCallId call = 0;
    ASSERT_EQ(sipCallCreate(&call, peerTp(kPeer, calltest::kPeerPort), nullptr), sipRtn_OK);
    mark = siptest::gRelayed.size();
    SipCallEvt ev{};
    ev.evtId = sipCallEvtId_Initiated;
    zoveCallEvtRecvFn(call, ev, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(callGone(call));
    EXPECT_EQ(siptest::gRelayed.size(), mark);
}

// Until messaging completed its start-up, its links to the routing and
// Diameter blocks not up yet, a new INVITE and a MESSAGE are answered 503
// with the node's Retry-After at once: no context, query or record. The
// refusals are counted, the first told at once, and the wait's end is
// logged once; then requests go on.
TEST_F(CallEntry, RefusedAtOnceUntilMessagingIsUp)
{
    ULogCapture    log("zove-links", LOG_MIN);
    ULogTallyClock clock;
    bcm->mRetryAfter = 30;
    bcm->mNrcService = uFalse;
    bcmtest::IpcKit::sSent.clear();
    size_t mark = siptest::gRelayed.size();
    EXPECT_EQ(pushInviteFile("invite_term.sip"), nullptr);
    ASSERT_NE(inCall, 0u);
    EXPECT_EQ(ctxId, 0u);
    ASSERT_EQ(pushText(text("tr/message.sip"), kPeer, calltest::kPeerPort), sipRtn_OK);
    std::vector<std::string> sent = sentSince(mark, "SIP/2.0 5");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sentSince(mark, "SIP/2.0 1").size() + 2, sentSince(mark, "SIP/2.0 ").size());
    for (const std::string& r : sent) {
        EXPECT_EQ(bcsmtest::startLine(r).substr(0, 11), "SIP/2.0 503") << r;
        EXPECT_EQ(bcsmtest::header(r, "Retry-After"), "30") << r;
    }
    EXPECT_TRUE(callGone(inCall));
    EXPECT_TRUE(gPics.empty());
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), 0u);
    EXPECT_TRUE(bcmtest::IpcKit::sSent.empty());

    bcm->mNrcService = uTrue;
    mark = siptest::gRelayed.size();
    EXPECT_NE(pushInviteFile("invite_term.sip"), nullptr);
    std::string msg = text("tr/message.sip");
    msg.replace(msg.find("z9hG4bKtrmsg1"), 13, "z9hG4bKtrmsg2");
    msg.replace(msg.find("tr-msg-1@"), 9, "tr-msg-2@");
    ASSERT_EQ(pushText(msg, kPeer, calltest::kPeerPort), sipRtn_OK);
    EXPECT_EQ(store->mTrMgr->mGetHoldEntryNum(), 1u);
    EXPECT_TRUE(sentSince(mark, "SIP/2.0 5").empty());
    EXPECT_EQ(log.count("messaging not up yet. new requests refused with 503"), 1) << log.text();
    EXPECT_EQ(log.count("messaging not up yet. new requests refused with 503: 1 ("), 1) << log.text();
    EXPECT_EQ(log.count("messaging up. 2 requests refused with 503 before"), 1) << log.text();
    clock.nextInterval();
    EXPECT_EQ(log.count("messaging not up yet. new requests refused with 503: 1 in 10 s"), 1) << log.text();
}

TEST_F(CallEntry, EventOfCallWithoutContextEndsTheCall)
{
    gRelay = false;
    ASSERT_NO_FATAL_FAILURE(open());
    BcmICallCTX* c = ctx();
    ASSERT_NE(c, nullptr);
    const SipCallId in = inCall;
    zoveCallTermCTX(c);
    // The stale id finds nothing: the S-CSCF's 180 ends its call.
    const size_t pics = gPics.size();
    EXPECT_EQ(fromScscf(answer(outInv, 180)), sipRtn_OK);
    EXPECT_TRUE(callGone(outCall));
    EXPECT_EQ(gPics.size(), pics);
    EXPECT_FALSE(callGone(in));
}

TEST_F(CallEntry, NeedSyncSettledHereNeverReachesAPic)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    BcmICallCTX* c = ctx();
    ASSERT_NE(c, nullptr);
    c->mFlags.value |= BCM_ICALL_FLAG_NeedSyncWithCall_term | BCM_ICALL_FLAG_NeedSyncWithCall_orig;
    SipCallEvt ev{};
    ev.evtId = sipCallEvtId_NeedSync;
    const size_t pics = gPics.size();
    bcmCallEventHandler(inCall, ev, 0, nullptr, nullptr, 0);
    EXPECT_EQ(c->mFlags.value & BCM_ICALL_FLAG_NeedSyncWithCall_term, 0u);
    EXPECT_NE(c->mFlags.value & BCM_ICALL_FLAG_NeedSyncWithCall_orig, 0u);
    bcmCallEventHandler(outCall, ev, 0, nullptr, nullptr, 0);
    EXPECT_EQ(c->mFlags.value & BCM_ICALL_FLAG_NeedSyncWithCall_orig, 0u);
    EXPECT_FALSE(callGone(inCall));
    EXPECT_FALSE(callGone(outCall));

    // A leg still early is ended.
    gRelay = false;
    BcmICallCTX* e = pushInviteFile("invite_term.sip");
    ASSERT_NE(e, nullptr);
    e->mFlags.value |= BCM_ICALL_FLAG_NeedSyncWithCall_term;
    const SipCallId early = inCall;
    bcmCallEventHandler(early, ev, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(callGone(early));
    EXPECT_EQ(gPics.size(), pics + 1); // the early call's INVITE only
    EXPECT_EQ(picsOf(bcmCallEvtId_NeedSync), 0u);
}

// --- Relay between the two calls ---------------------------------------------------------------

TEST_F(CallEntry, RelayOfAnAnsweredSession)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The outgoing INVITE: the node's Record-Route on the port of the
    // context's direction, and the call names the context.
    std::string rr = bcsmtest::header(outInv, "Record-Route");
    EXPECT_NE(rr.find(";lr"), std::string::npos) << rr;
    EXPECT_NE(rr.find("@127.0.0.1:" + std::to_string(bcmtest::kTermPort)), std::string::npos) << rr;
    EXPECT_EQ(bcsmtest::startLine(outInv), "INVITE sip:bob@home.test SIP/2.0");
    void* p = nullptr;
    ASSERT_EQ(sipCallGetUserPtr(outCall, &p), sipRtn_OK);
    EXPECT_EQ((BcmBcsmId)(uintptr_t)p, ctxId);

    struct Step {
        const char* what;
        xui64       evt;
        std::function<SipRtn()> push;
        const char* sentHead; // what the other side gets
        const char* sentTo;
    };
    std::vector<Step> steps = {
        {"180", bcmCallEvtId_Accepted, [&] { return fromScscf(answer(outInv, 180)); }, "SIP/2.0 180", kPeer},
        {"200", bcmCallEvtId_Answered, [&] { return fromScscf(answer(outInv, 200)); }, "SIP/2.0 200", kPeer},
        {"ACK", bcmCallEvtId_Ack, [&] { return fromPeer(peerAck()); }, "ACK", kScscf},
        {"INFO", bcmCallEvtId_SubReq, [&] { return fromPeer(peerReq("INFO", 2)); }, "INFO", kScscf},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const size_t mark = siptest::gRelayed.size();
        const size_t pics = gPics.size();
        ASSERT_EQ(s.push(), sipRtn_OK);
        ASSERT_EQ(gPics.size(), pics + 1);
        EXPECT_EQ(gPics.back().evtId, s.evt);
        EXPECT_EQ(gPics.back().relayed, uTrue);
        std::vector<std::string> sent = sentSince(mark, s.sentHead);
        ASSERT_EQ(sent.size(), 1u);
        // A relayed request no longer names the node in its Route.
        EXPECT_EQ(bcsmtest::header(sent[0], "Route"), "");
        if (std::string(s.sentHead) == "SIP/2.0 200")
            peerRsp = sent[0];
        size_t i = mark;
        while (i < siptest::gRelayed.size() &&
               siptest::gRelayed[i].text.compare(0, strlen(s.sentHead), s.sentHead) != 0)
            i++;
        ASSERT_LT(i, siptest::gRelayed.size());
        EXPECT_STREQ(siptest::gRelayed[i].info.mRemoteAddr.mHost.mValue, s.sentTo);
    }
    // The S-CSCF's 200 to INFO goes back to the P-CSCF.
    std::vector<std::string> infos = sentSince(0, "INFO");
    ASSERT_FALSE(infos.empty());
    size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(bcmtest::answerOf(infos.back(), 200)), sipRtn_OK);
    EXPECT_EQ(gPics.back().evtId, bcmCallEvtId_SubSuccRsp);
    EXPECT_EQ(sentSince(mark, "SIP/2.0 200").size(), 1u);
    // A BYE of the S-CSCF reaches the P-CSCF.
    mark = siptest::gRelayed.size();
    std::string bye = "BYE sip:icscf@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:5090;branch=z9hG4bKbye1\r\n"
                      "Max-Forwards: 70\r\nRoute: " + bcmtest::headerOf(outInv, "Record-Route") + "\r\nFrom: " +
                      bcmtest::headerOf(answer(outInv, 200), "To") + "\r\nTo: " +
                      bcmtest::headerOf(outInv, "From") + "\r\nCall-ID: " + bcmtest::headerOf(outInv, "Call-ID") +
                      "\r\nCSeq: 9 BYE\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(fromScscf(bye), sipRtn_OK);
    EXPECT_EQ(gPics.back().evtId, bcmCallEvtId_Released);
    EXPECT_EQ(gPics.back().relayed, uTrue);
    EXPECT_EQ(sentSince(mark, "BYE").size(), 1u);
}

} // namespace

namespace {

// The P-CSCF's CANCEL of its INVITE.
std::string cancelOf(const std::string& inv)
{
    return "CANCEL sip:bob@home.test SIP/2.0\r\nVia: " + bcmtest::headerOf(inv, "Via") +
           "\r\nMax-Forwards: 70\r\nTo: " + bcmtest::headerOf(inv, "To") + "\r\nFrom: " +
           bcmtest::headerOf(inv, "From") + "\r\nCall-ID: " + bcmtest::headerOf(inv, "Call-ID") +
           "\r\nCSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n";
}
std::string topBranch(const std::string& msg)
{
    std::string via = bcmtest::headerOf(msg, "Via");
    size_t      at = via.find("branch=");
    return at == std::string::npos ? "" : via.substr(at + 7, via.find_first_of(",;", at) - at - 7);
}

TEST_F(CallEntry, CancelIsMadeInTheOtherCallAndItsResponsesStay)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(scscfAnswers(180).size(), 1u);
    size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(fromPeer(cancelOf(inv)), sipRtn_OK);
    ASSERT_NE(lastPic(bcmCallEvtId_Canceled), nullptr);
    EXPECT_EQ(lastPic(bcmCallEvtId_Canceled)->relayed, uTrue);
    std::vector<std::string> cancels = sentSince(mark, "CANCEL");
    ASSERT_EQ(cancels.size(), 1u);
    // The outgoing call's own CANCEL: its INVITE's branch, not the P-CSCF's.
    EXPECT_EQ(topBranch(cancels[0]), topBranch(outInv));
    EXPECT_EQ(cancels[0].find(topBranch(inv)), std::string::npos);
    EXPECT_STREQ(siptest::gRelayed[siptest::gRelayed.size() - 1].info.mRemoteAddr.mHost.mValue, kScscf);

    // The S-CSCF's 200 to that CANCEL reaches no one; its 487 does.
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(bcmtest::answerOf(cancels[0], 200)), sipRtn_OK);
    ASSERT_NE(lastPic(bcmCallEvtId_SubSuccRsp), nullptr);
    EXPECT_EQ(lastPic(bcmCallEvtId_SubSuccRsp)->method, sipMethod_CANCEL);
    EXPECT_EQ(lastPic(bcmCallEvtId_SubSuccRsp)->relayed, uTrue);
    EXPECT_TRUE(sentSince(mark).empty());
    mark = siptest::gRelayed.size();
    EXPECT_EQ(scscfAnswers(487).size(), 1u);
    EXPECT_EQ(lastPic(bcmCallEvtId_Rejected)->relayed, uTrue);
}

TEST_F(CallEntry, ProxyRowsWithoutAMessage)
{
    ASSERT_NO_FATAL_FAILURE(open());
    BcmICallCTX* c = ctx();
    ASSERT_NE(c, nullptr);
    struct Case {
        xui64     evt;
        SipCallId from;
        Boolean   result;
    } cases[] = {
        {bcmCallEvtId_ReqTimeout, outCall, uTrue},
        {bcmCallEvtId_Initiated, outCall, uFalse},
        {bcmCallEvtId_Terminated, inCall, uFalse},
        // A failed copy sends nothing.
        {bcmCallEvtId_Accepted, outCall, uFalse},
        {bcmCallEvtId_SubReq, inCall, uFalse},
    };
    for (const Case& k : cases) {
        const size_t mark = siptest::gRelayed.size();
        EXPECT_EQ(zoveCallProxy(c, k.evt, k.from, 0, sipMethod_INVITE), k.result) << STR_BcmEvtId(k.evt);
        EXPECT_EQ(siptest::gRelayed.size(), mark) << STR_BcmEvtId(k.evt);
    }
    // No partner: any event is swallowed.
    zoveCallTermLeg(c, LEG_TYPE_orig);
    for (xui64 evt : {bcmCallEvtId_Accepted, bcmCallEvtId_Canceled, bcmCallEvtId_NoRespond, bcmCallEvtId_Initiated}) {
        const size_t mark = siptest::gRelayed.size();
        EXPECT_EQ(zoveCallProxy(c, evt, inCall, 0, sipMethod_INVITE), uTrue) << STR_BcmEvtId(evt);
        EXPECT_EQ(siptest::gRelayed.size(), mark);
    }
    EXPECT_FALSE(callGone(inCall));
    EXPECT_FALSE(callGone(outCall));
    EXPECT_EQ(zoveCallProxy(nullptr, bcmCallEvtId_Accepted, inCall, 0, sipMethod_INVITE), uFalse);
}

TEST_F(CallEntry, ServerTimeoutAnsweredInItsOwnCallByItsState)
{
    // Early: the pending INVITE gets 408.
    ASSERT_NO_FATAL_FAILURE(open());
    BcmICallCTX* c = ctx();
    size_t       mark = siptest::gRelayed.size();
    EXPECT_EQ(zoveCallProxy(c, bcmCallEvtId_ServerTrsTimeout, inCall, 0, sipMethod_INVITE), uTrue);
    std::vector<std::string> sent = sentSince(mark, "SIP/2.0 408");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(bcmtest::headerOf(sent[0], "CSeq").find("INVITE"), std::string::npos);
    zoveCallTermCTX(c);

    // Confirmed: a pending INFO of the P-CSCF gets 408.
    ASSERT_NO_FATAL_FAILURE(connect());
    c = ctx();
    gRelay = false;
    ASSERT_EQ(fromPeer(peerReq("INFO", 2)), sipRtn_OK);
    mark = siptest::gRelayed.size();
    EXPECT_EQ(zoveCallProxy(c, bcmCallEvtId_ServerTrsTimeout, inCall, 0, sipMethod_INFO), uTrue);
    sent = sentSince(mark, "SIP/2.0 408");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(bcmtest::headerOf(sent[0], "CSeq").find("INFO"), std::string::npos);

    // Past Confirmed: nothing.
    ASSERT_EQ(fromPeer(peerReq("INFO", 3)), sipRtn_OK);
    SipMsgId bye = 0;
    ASSERT_EQ(sipCallMakeReq(inCall, sipMethod_BYE, &bye), sipRtn_OK);
    ASSERT_EQ(sipCallRelease(inCall, bye), sipRtn_OK);
    ASSERT_GT(stateOf(inCall), sipCallState_Confirmed);
    mark = siptest::gRelayed.size();
    EXPECT_EQ(zoveCallProxy(c, bcmCallEvtId_ServerTrsTimeout, inCall, 0, sipMethod_INFO), uTrue);
    EXPECT_TRUE(sentSince(mark).empty());
    // Nothing pending to answer: the 408 cannot be made.
    EXPECT_EQ(zoveCallProxy(c, bcmCallEvtId_ServerTrsTimeout, outCall, 0, sipMethod_UPDATE), uFalse);
}

TEST_F(CallEntry, NoRespondAndNoAnswerReleaseBothCalls)
{
    // No response: the outgoing call ends at once, the incoming one is
    // answered by its state.
    ASSERT_NO_FATAL_FAILURE(open());
    size_t mark = siptest::gRelayed.size();
    EXPECT_EQ(zoveCallProxy(ctx(), bcmCallEvtId_NoRespond, outCall, 0, sipMethod_INVITE), uTrue);
    EXPECT_TRUE(callGone(outCall));
    std::vector<std::string> sent = sentSince(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].compare(0, 9, "SIP/2.0 4") == 0 || sent[0].compare(0, 9, "SIP/2.0 5") == 0, true) << sent[0];
    EXPECT_EQ(siptest::gRelayed.back().info.mRemoteAddr.mHost.mValue, std::string(kPeer));
    zoveCallTermCTX(ctx());

    // No answer: the outgoing call is cancelled, the incoming one answered.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_EQ(scscfAnswers(180).size(), 1u);
    mark = siptest::gRelayed.size();
    EXPECT_EQ(zoveCallProxy(ctx(), bcmCallEvtId_NoAnswer, outCall, 0, sipMethod_INVITE), uTrue);
    EXPECT_EQ(sentSince(mark, "CANCEL").size(), 1u);
    EXPECT_EQ(sentSince(mark, "SIP/2.0").size(), 1u);
}

// Every command the call handlers give the call manager returns before the
// call manager raises any call event: a handler never runs inside another.
TEST_F(CallEntry, CommandsRaiseNoEventBeforeTheyReturn)
{
    auto noEvent = [](const char* name, SipRtn (*cmd)(SipCallId, SipMsgId), SipCallId call, SipMsgId msg) {
        const size_t before = bcmtest::gCallEvts.size();
        EXPECT_EQ(cmd(call, msg), sipRtn_OK) << name;
        EXPECT_EQ(bcmtest::gCallEvts.size(), before) << name;
    };
    auto rsp = [](SipCallId call, SipMethod m, xui16 code) {
        SipMsgId id = 0;
        EXPECT_EQ(sipCallMakeRsp(call, m, code, &id), sipRtn_OK);
        return id;
    };
    auto req = [](SipCallId call, SipMethod m) {
        SipMsgId id = 0;
        EXPECT_EQ(sipCallMakeReq(call, m, &id), sipRtn_OK);
        return id;
    };
    struct Row {
        const char*           name;
        std::function<void()> run;
    };
    const std::vector<Row> rows = {
        {"sipCallInitiate",
         [&] {
             BcmICallCTX* c = pushInviteFile("invite_term.sip");
             ASSERT_NE(c, nullptr);
             SipMsgId inv = c->mSaveMsg;
             c->mSaveMsg = 0;
             SipCallId out = 0;
             ASSERT_EQ(sipCallCreate(&out, peerTp(kScscf, calltest::kScscfPort), nullptr), sipRtn_OK);
             noEvent("sipCallInitiate", sipCallInitiate, out, inv);
             sipCallTerm(out);
         }},
        {"sipCallAccept",
         [&] {
             ASSERT_NE(pushInviteFile("invite_term.sip"), nullptr);
             noEvent("sipCallAccept", sipCallAccept, inCall, rsp(inCall, sipMethod_INVITE, 180));
         }},
        {"sipCallReject",
         [&] {
             ASSERT_NE(pushInviteFile("invite_term.sip"), nullptr);
             noEvent("sipCallReject", sipCallReject, inCall, rsp(inCall, sipMethod_INVITE, 486));
         }},
        // As the handler does: a copy of the S-CSCF's 2xx.
        {"sipCallAnswer",
         [&] {
             ASSERT_NO_FATAL_FAILURE(open());
             gRelay = false;
             int sent = 0;
             gInPic = [&](xui64 evt, SipCallId, SipMsgId msg) {
                 SipMsgId copy = 0;
                 if (evt != bcmCallEvtId_Answered || sipMsgCopy(msg, &copy) != sipRtn_OK)
                     return;
                 noEvent("sipCallAnswer", sipCallAnswer, inCall, copy);
                 sent++;
             };
             EXPECT_EQ(fromScscf(answer(outInv, 200)), sipRtn_OK);
             gInPic = nullptr;
             EXPECT_EQ(sent, 1);
         }},
        {"sipCallAck",
         [&] {
             ASSERT_NO_FATAL_FAILURE(open());
             ASSERT_EQ(scscfAnswers(200).size(), 1u);
             noEvent("sipCallAck", sipCallAck, outCall, req(outCall, sipMethod_ACK));
         }},
        {"sipCallCancel",
         [&] {
             ASSERT_NO_FATAL_FAILURE(open());
             ASSERT_EQ(scscfAnswers(180).size(), 1u);
             noEvent("sipCallCancel", sipCallCancel, outCall, req(outCall, sipMethod_CANCEL));
         }},
        {"sipCallRelease",
         [&] {
             ASSERT_NO_FATAL_FAILURE(connect());
             noEvent("sipCallRelease", sipCallRelease, outCall, req(outCall, sipMethod_BYE));
         }},
        {"sipCallSubReq",
         [&] {
             ASSERT_NO_FATAL_FAILURE(connect());
             noEvent("sipCallSubReq", sipCallSubReq, outCall, req(outCall, sipMethod_INFO));
         }},
        {"sipCallSubRsp",
         [&] {
             ASSERT_NO_FATAL_FAILURE(connect());
             gRelay = false;
             ASSERT_EQ(fromPeer(peerReq("INFO", 2)), sipRtn_OK);
             noEvent("sipCallSubRsp", sipCallSubRsp, inCall, rsp(inCall, sipMethod_INFO, 200));
         }},
        {"sipCallSendRelSignal",
         [&] {
             ASSERT_NO_FATAL_FAILURE(open());
             noEvent("sipCallSendRelSignal", [](SipCallId c, SipMsgId) { return sipCallSendRelSignal(c); },
                     outCall, 0);
             noEvent("sipCallSendRelSignal", [](SipCallId c, SipMsgId) { return sipCallSendRelSignal(c); },
                     inCall, 0);
         }},
        {"sipCallTerm",
         [&] {
             ASSERT_NO_FATAL_FAILURE(open());
             noEvent("sipCallTerm", [](SipCallId c, SipMsgId) { return sipCallTerm(c); }, outCall, 0);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        gRelay = true;
        outCall = 0;
        r.run();
        if (BcmICallCTX* c = ctx())
            zoveCallTermCTX(c);
        for (SipCallId call : {inCall, outCall})
            if (call != 0)
                sipCallTerm(call);
    }
}

} // namespace

// --- Notifications addressed to calls ----------------------------------------------------------

namespace {

TEST_F(CallEntry, ReleaseOrderGoesToDisconnectOfItsSide)
{
    struct Case {
        const char* file;
        B_bcsmPic   disconnect;
    } cases[] = {{"invite_term.sip", BCSM_PIC_T_Disconnect}, {"invite_orig.sip", BCSM_PIC_O_Disconnect}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        BcmICallCTX* c = pushInviteFile(k.file);
        ASSERT_NE(c, nullptr);
        gPics.clear();
        CSCF_nfRelCallType rq{ctxId};
        // Bodies of another length are dropped.
        for (xui32 len : {7u, 9u}) {
            std::vector<char> body(len, 0);
            memcpy(body.data(), &rq, std::min<xui32>(len, sizeof(rq)));
            ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, body.data(), len));
        }
        EXPECT_TRUE(gPics.empty());
        ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, rq));
        ASSERT_EQ(gPics.size(), 1u);
        EXPECT_EQ(gPics[0].evtId, bcmCallEvtId_ReleaseCallByOper);
        EXPECT_EQ(gPics[0].pic, k.disconnect);
        EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_oam_rel_call);
        EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_oam);
        EXPECT_EQ(c->mRelCauseInd.mLoc2, k.disconnect == BCSM_PIC_O_Disconnect ? causeLoc2_oBcc : causeLoc2_tBcc);
        // At Disconnect already: nothing changes.
        c->mBcsm.mBcsmPic = k.disconnect;
        c->mRelCauseInd.mFailCode = FC_routing_fail;
        ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, rq));
        EXPECT_EQ(gPics.size(), 1u);
        EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);
        zoveCallTermCTX(c);
        sipCallTerm(inCall);
    }
    // An earlier cause is kept; an unknown context is dropped.
    BcmICallCTX* c = pushInviteFile("invite_term.sip");
    ASSERT_NE(c, nullptr);
    gPics.clear();
    bcmSetFailCause(c, FC_routing_fail, causeLoc1_localSys, uFalse);
    ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, CSCF_nfRelCallType{ctxId}));
    ASSERT_EQ(gPics.size(), 1u);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);
    ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, CSCF_nfRelCallType{ctxId ^ 0x4}));
    EXPECT_EQ(gPics.size(), 1u);
}

TEST_F(CallEntry, AnnouncementNotificationsReachThePicWithTheirBody)
{
    BcmICallCTX* c = pushInviteFile("invite_term.sip");
    ASSERT_NE(c, nullptr);
    gPics.clear();
    CSCF_PA_OperComplete oc;
    memset(&oc, 0, sizeof(oc));
    oc.mCallID = ctxId;
    CSCF_PA_SessEstablished se;
    memset(&se, 0, sizeof(se));
    se.mCallID = ctxId;
    struct Case {
        xui32       id;
        const void* body;
        xui32       len;
        bool        taken;
    } cases[] = {
        {CSCF_nfOperComplete, &oc, sizeof(oc) - 1, false},
        {CSCF_nfOperComplete, &oc, sizeof(oc), true},
        {CSCF_nfSessEstablished, &se, sizeof(se) - 1, false},
        {CSCF_nfSessEstablished, &se, sizeof(se), true},
    };
    for (const Case& k : cases) {
        gPics.clear();
        ASSERT_TRUE(ipc->inject(k.id, k.body, k.len));
        ASSERT_EQ(gPics.size(), k.taken ? 1u : 0u) << std::hex << k.id << " " << std::dec << k.len;
        if (!k.taken)
            continue;
        EXPECT_EQ(gPics[0].evtId, bcmEvtId(bcmEvtClass_pa, k.id));
        EXPECT_EQ(gPics[0].pic, BCSM_PIC_T_Null);
        ASSERT_NE(gPics[0].paMsg, nullptr);
        BcmBcsmId first = 0;
        memcpy(&first, gPics[0].paMsg, sizeof(first));
        EXPECT_EQ(first, ctxId);
    }
    // The handler takes only its three messages.
    gPics.clear();
    IpcMsg m{};
    m.mHead.mMsgID = CSCF_rsTran;
    zoveCallIpcMsgHandler(nullptr, nullptr, &m, nullptr);
    EXPECT_TRUE(gPics.empty());
}

// --- Trace --------------------------------------------------------------------------------------

TEST_F(CallEntry, TracedCallReportedMaskedCalledPartyFirst)
{
    ASSERT_EQ(sipCallSetTraceFn(bcmCallTraceFn), sipRtn_OK);
    const std::string auth = "Proxy-Authorization: Digest username=\"alice\", response=\"s3cr3t\"\r\n";
    // The longest Request-URI kept: 127 characters, the user part as long as
    // the routing query holds.
    std::string longUri = "sip:" + std::string(63, 'b') + "@home.test;x=";
    longUri.append(127 - longUri.size(), 'p');
    struct Case {
        const char*                               name;
        std::vector<std::pair<std::string, int>> jobs;
        bool                                      longUri;
        xui32                                     mask; // 0: no report
    } cases[] = {
        {"called before calling", {{"sip:alice@home.test", 5}, {"sip:bob@home.test", 7}}, false, 7},
        {"calling", {{"sip:alice@home.test", 5}}, false, 5},
        {"long start line", {{"sip:alice@home.test", 5}}, true, 5},
        {"job without index", {{"sip:bob@home.test", 0}}, false, 0},
        {"no job", {{"sip:carol@home.test", 7}}, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bcmtest::TraceAgent agent(w, k.jobs);
        ASSERT_TRUE(agent.ok);
        std::string t = invite("invite_term.sip");
        t.insert(t.find("\r\n") + 2, auth);
        if (k.longUri)
            t.replace(0, t.find(" SIP/2.0"), "INVITE " + longUri);
        ntraceRecReset();
        BcmICallCTX* c = pushInvite(t);
        ASSERT_NE(c, nullptr);
        if (k.mask == 0) {
            EXPECT_EQ(c->mFlags.mIsTrc, 0u);
            EXPECT_EQ(ntraceRecCount(), 0u);
            zoveCallTermCTX(c);
            sipCallTerm(inCall);
            continue;
        }
        EXPECT_EQ(c->mFlags.mIsTrc, 1u);
        EXPECT_EQ(c->mTrcJobs.mask, k.mask);
        ASSERT_GE(ntraceRecCount(), 1u);
        const NtraceRec* r = ntraceRecGet(ntraceRecCount() - 1);
        const std::string startLine = t.substr(0, t.find("\r\n"));
        EXPECT_EQ(std::string(r->brief, r->briefLen), startLine.substr(0, 127));
        EXPECT_EQ(r->mask, k.mask);
        EXPECT_EQ(r->dir, DIR_RECV);
        std::string detail(r->detail, std::min<uint32_t>(r->detailLen, NTRACE_REC_DETAIL));
        EXPECT_NE(detail.find("Proxy-Authorization: ****\r\n"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("s3cr3t"), std::string::npos);
        // A message the node sends in the call is reported under the job.
        const size_t n = ntraceRecCount();
        SipMsgId     rsp = 0;
        ASSERT_EQ(sipCallMakeRsp(inCall, sipMethod_INVITE, 180, &rsp), sipRtn_OK);
        ASSERT_EQ(sipCallAccept(inCall, rsp), sipRtn_OK);
        ASSERT_EQ(ntraceRecCount(), n + 1);
        const NtraceRec* a = ntraceRecGet(n);
        EXPECT_EQ(std::string(a->brief, a->briefLen).rfind("SIP/2.0 180", 0), 0u);
        EXPECT_EQ(a->mask, k.mask);
        EXPECT_EQ(a->dir, DIR_SEND);
        zoveCallTermCTX(c);
        sipCallTerm(inCall);
    }
}

TEST_F(CallEntry, AnnouncementLegTracedUnderItsCall)
{
    constexpr key_t kPaKey = 0x1C5C0B23;
    bcmtest::TraceAgent agent(w, {{"sip:bob@home.test", 7}});
    ASSERT_TRUE(agent.ok);
    BcmICallCTX* c = pushInviteFile("invite_term.sip");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->mFlags.mIsTrc, 1u);
    utShmRemove(kPaKey);
    bcm->mInstID = 0;
    ASSERT_TRUE(bcmPaOpenTbl("test", kPaKey, 1, 4));
    bcm->mInstID = bcmtest::kInstId;
    BcmPaCTX* pa = bcmPaAssignCTX(ctxId);
    ASSERT_NE(pa, nullptr);
    SipCallId ivr = 0;
    ASSERT_EQ(sipCallCreate(&ivr, peerTp("127.0.0.4", 5090), nullptr), sipRtn_OK);
    ASSERT_EQ(sipCallSetUserPtr(ivr, (void*)(uintptr_t)pa->mBcsm.mCtxId), sipRtn_OK);
    std::string  info = "INFO sip:mrf@127.0.0.4 SIP/2.0\r\nCall-ID: ivr-1\r\nContent-Length: 0\r\n\r\n";
    SipTraceInfo ti{};
    ti.mEncMsg = info.data();
    ti.mEncMsgLen = (xui32)info.size();
    ti.mTpInfo = peerTp("127.0.0.4", 5090);
    ti.mIsSend = uTrue;
    ntraceRecReset();
    zoveCallTraceFn(ivr, ti, 0);
    ASSERT_EQ(ntraceRecCount(), 1u);
    EXPECT_EQ(ntraceRecGet(0)->mask, 7u);
    EXPECT_EQ(ntraceRecGet(0)->dir, DIR_SEND);
    // Its call gone, the leg reports nothing.
    bcmPaTermCTX(pa);
    zoveCallTraceFn(ivr, ti, 0);
    EXPECT_EQ(ntraceRecCount(), 1u);
    sipCallTerm(ivr);
    bcmPaCloseTbl();
    utShmRemove(kPaKey);
}

// --- Announcement decision ------------------------------------------------------------------------

TEST_F(CallEntry, AnnouncementOnlyForAFailCodeWithOneAndNoNormalRelease)
{
    cctest::failCodeRow(FC_called_busy, CS_USER_BUSY, (B_sipStatusCode)486, "ANN01");
    R_CSCF_ANNM_CODE a{};
    snprintf(a.C_ANNM_ID, sizeof(a.C_ANNM_ID), "%s", "ANN01");
    snprintf(a.C_MRF_ANNM_ID, sizeof(a.C_MRF_ANNM_ID), "%s", "4711");
    a.C_LANG_1 = (B_annmLangType)1;
    a.C_ITERATION = 1;
    ASSERT_EQ(cscfDHSetAnnmCode(&a), uTrue) << errorData.string;
    BcmICallCTX* c = pushInviteFile("invite_term.sip");
    ASSERT_NE(c, nullptr);
    const std::string rsp = "SIP/2.0 486 Busy\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKx\r\nFrom: <sip:a@b>;tag=1\r\n"
                            "To: <sip:c@d>;tag=2\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n";
    const SipMsgId normal = loadText(rsp + "Reason: Q.850;cause=16\r\nContent-Length: 0\r\n\r\n");
    const SipMsgId busy = loadText(rsp + "Reason: Q.850;cause=17\r\nContent-Length: 0\r\n\r\n");
    const SipMsgId bare = loadText(rsp + "Content-Length: 0\r\n\r\n");
    struct Case {
        B_failCode  fc;
        B_q850Cause ctxQ850;
        SipMsgId    msg;
        Boolean     play;
    } cases[] = {
        {FC_routing_fail, CS_USER_BUSY, 0, uFalse},        // no announcement for the code
        {FC_called_busy, CS_NORMAL_RELEASE, 0, uTrue},     // no message: the code decides
        {FC_called_busy, CS_USER_BUSY, normal, uFalse},    // the response says normal release
        {FC_called_busy, CS_NORMAL_RELEASE, busy, uTrue},  // the response's cause wins
        {FC_called_busy, CS_NORMAL_RELEASE, bare, uFalse}, // no Reason: the context's cause
        {FC_called_busy, CS_USER_BUSY, bare, uTrue},
    };
    for (const Case& k : cases) {
        c->mRelCauseInd.mFailCode = k.fc;
        c->mRelCauseInd.mQ850 = k.ctxQ850;
        EXPECT_EQ(zoveCallIsNeedPlayAnnm(c, k.msg), k.play) << STR_B_failCode(k.fc) << " " << k.msg;
    }
    EXPECT_EQ(zoveCallIsNeedPlayAnnm(nullptr, 0), uFalse);
}

} // namespace
