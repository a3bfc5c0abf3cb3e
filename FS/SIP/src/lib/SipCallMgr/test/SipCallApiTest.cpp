// The call API on the dialog layer's fixture: creation and its transport
// checks, the commands' checks before the state machine, release, removal,
// next hop and transport, getters and the session checks.
#include "SipCallMgrTestUtil.h"

#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;
using dlgtest::peerReq;
using dlgtest::peerRsp;
using siptest::gSent;

// Drives the public call API and checks its return codes together with what it leaves behind. The
// helpers build transport data, creation data and messages; a test then creates a call through the
// API or places a context directly in a chosen state, issues commands and reads the result back
// through getters, the context, the log or the sent messages. Several cases pair two wrong inputs,
// so the code returned shows which check runs first. Calls made through creation are compared with
// the pool's free count to show that refusals take nothing.
class CallApiTest : public CallTest {
protected:
    // Port 0 stands for "not given", which lets a case see whether the API fills in a default or
    // refuses.
    SipTpInfo tp(SipProtocol p, xui16 loc = 0, xui16 rmt = 0) const
    {
        SipTpInfo t = peer();
        t.mProtocol = p;
        t.mLocalAddr.mPort = loc;
        t.mRemoteAddr.mPort = rmt;
        return t;
    }
    static SipCallCreateInfo full() { return createInfo("api@x.test"); }
    // Calls the cluster can still take.
    static int freeCalls()
    {
        std::vector<SipCallCtx*> taken;
        SipCallCtx*              c = nullptr;
        // Stops at 64 even if more contexts are free, so the result is exact only below that.
        while (taken.size() < 64 && sipCallGetCtx(dlgtest::kClust, 0, &c))
            taken.push_back(c);
        // Given back after the count, not during it: a context returned inside the loop could be
        // handed out again and counted twice.
        for (SipCallCtx* t : taken)
            sipCallRemoveCtxNoDlgUnbind(t, uTrue);
        return (int)taken.size();
    }
    // Builds the response on an INVITE made for it, so the status code is what varies between the
    // messages of a test.
    SipMsgId inviteRsp(int code) { return msg(peerRsp(code, peerReq("INVITE", "b1", "rt", "", 1), "tt")); }
};

TEST_F(CallApiTest, CreateDefaultsPortsAndRefusesWhatItCannotCarry)
{
    // Baseline for the leak checks: a refused creation must leave this number, and so must the
    // whole loop once its calls are terminated.
    const int free0 = freeCalls();
    SipTpInfo domain = tp(sipProtocol_udp);
    domain.mRemoteAddr.mHost.mType = sipHostType_Domain;
    SipTpInfo noHost = tp(sipProtocol_udp);
    // An empty string as host, while the rest of the address stays as in the working cases.
    noHost.mLocalAddr.mHost.mValue[0] = '\0';
    struct Case {
        const char* name;
        SipTpInfo   t;
        SipRtn      rtn;
        // Ports expected after creation; they are compared for accepted cases alone, so the
        // refused rows carry zeros.
        xui16       loc, rmt;
    } cases[] = {
        {"udp", tp(sipProtocol_udp), sipRtn_OK, 5060, 5060},
        {"tls", tp(sipProtocol_tls), sipRtn_OK, 5061, 5061},
        {"tcp given", tp(sipProtocol_tcp, 5070, 5080), sipRtn_OK, 5070, 5080},
        {"sctp", tp(sipProtocol_sctp), sipRtn_InvalParam, 0, 0},
        {"domain", domain, sipRtn_InvalParam, 0, 0},
        {"empty host", noHost, sipRtn_InvalParam, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SipCallCreateInfo ci = full();
        SipCallId         id = 0;
        ASSERT_EQ(sipCallCreate(&id, k.t, &ci), k.rtn);
        if (k.rtn != sipRtn_OK) {
            EXPECT_EQ(id, 0u);
            EXPECT_EQ(freeCalls(), free0) << "no call taken";
            continue;
        }
        // The defaults are read back from the next hop: without ports UDP gets 5060 and TLS 5061,
        // while 5070 and 5080 given for TCP are kept.
        SipTpInfo hop{};
        ASSERT_EQ(sipCallGetNxHop(id, &hop), sipRtn_OK);
        EXPECT_EQ(hop.mLocalAddr.mPort, k.loc);
        EXPECT_EQ(hop.mRemoteAddr.mPort, k.rmt);
        // Starts from a value no call state has, so a getter that wrote nothing would fail the
        // comparison.
        SipCallState st = sipCallState_Max;
        EXPECT_EQ(sipCallGetState(id, &st), sipRtn_OK);
        EXPECT_EQ(st, sipCallState_Null);
        // Returns the context, without which the next free count would be one short.
        EXPECT_EQ(sipCallTerm(id), sipRtn_OK);
    }
    EXPECT_EQ(freeCalls(), free0);
}

TEST_F(CallApiTest, TheCallInfoTypeDemandsEveryCreateField)
{
    // Must precede the creations: this manager type is what makes the creation data mandatory.
    // Missing data is then BadArg, and an empty field InvalParam.
    SipCallEntity::sInstance->mMgrType = sipCallMgrType_CallInfo;
    SipCallId id = 0;
    EXPECT_EQ(sipCallCreate(&id, tp(sipProtocol_udp), nullptr), sipRtn_BadArg);
    // Lambdas without captures convert to plain function pointers, so each entry selects one text
    // field of the structure.
    xc8* (*fields[])(SipCallCreateInfo&) = {
        [](SipCallCreateInfo& c) { return c.mCallId; },     [](SipCallCreateInfo& c) { return c.mFromTag; },
        [](SipCallCreateInfo& c) { return c.mFromUri; },    [](SipCallCreateInfo& c) { return c.mToUri; },
        [](SipCallCreateInfo& c) { return c.mContactUri; }, [](SipCallCreateInfo& c) { return c.mReqUri; }};
    for (auto f : fields) {
        // A fresh copy each time, so exactly one field is empty and the refusal can be laid to it.
        SipCallCreateInfo ci = full();
        f(ci)[0] = '\0';
        EXPECT_EQ(sipCallCreate(&id, tp(sipProtocol_udp), &ci), sipRtn_InvalParam);
    }
    SipCallCreateInfo ci = full();
    ASSERT_EQ(sipCallCreate(&id, tp(sipProtocol_udp), &ci), sipRtn_OK);
    SipCallInfo info{};
    ASSERT_EQ(sipCallGetInfo(id, &info), sipRtn_OK);
    EXPECT_STREQ(info.mSipCallId, "api@x.test");
    EXPECT_STREQ(info.mLocalTag, "ot");
    EXPECT_EQ(info.mLocalSeq, 1u) << "CSeq 0 means 1";
    EXPECT_EQ(info.mType, sipCallType_Orig);
    EXPECT_FALSE(info.bit_mask & SipCallInfo_mRemoteTag_present);
}

TEST_F(CallApiTest, CommandsCheckIdsMessageKindCallAndStateInThatOrder)
{
    SipCallCtx* canceled = bare(sipCallType_Orig, sipCallState_Canceled);
    ASSERT_NE(canceled, nullptr);
    SipMsgId ok200 = inviteRsp(200), r299 = inviteRsp(299), r300 = inviteRsp(300);
    SipMsgId ack = msg(peerReq("ACK", "a1", "rt", "tt", 1));
    // An id next to the live one, which no call in this test has.
    const SipCallId unknown = canceled->callId + 1;
    EXPECT_EQ(sipCallAccept(0, ok200), sipRtn_BadArg);
    EXPECT_EQ(sipCallAccept(canceled->callId, 0), sipRtn_BadArg);
    // Both arguments are wrong here, and InvalidMsg instead of NotExist shows that the message is
    // checked before the call is looked up.
    EXPECT_EQ(sipCallAccept(unknown, ok200), sipRtn_InvalidMsg) << "the message before the call";
    // 299 and 300 are the two sides of the limit for a rejection: 299 fails as a message, while
    // 300 passes that check and fails on the unknown id.
    EXPECT_EQ(sipCallReject(canceled->callId, r299), sipRtn_InvalidMsg);
    EXPECT_EQ(sipCallReject(unknown, r300), sipRtn_NotExist);
    EXPECT_EQ(sipCallInitiate(canceled->callId, msg(peerReq("INVITE", "i1", "rt", "", 1))), sipRtn_BadState);
    EXPECT_EQ(sipCallAck(canceled->callId, ack), sipRtn_BadState) << "neither glare nor an ACK awaited";
    EXPECT_EQ(sipCallRelease(canceled->callId, msg(peerReq("BYE", "y1", "rt", "tt", 2))), sipRtn_BadState);
    // The flag is the one thing changed, so the same ACK getting past BadState is due to it. The
    // final result is left open, as it depends on the steps after the check.
    sipCallFlagSet(&canceled->flags, sipCallFlag_isGlareAnswered);
    SipRtn r = sipCallAck(canceled->callId, ack);
    EXPECT_NE(r, sipRtn_BadState);
    EXPECT_NE(r, sipRtn_InvalidMsg);
}

TEST_F(CallApiTest, TransportChangesCheckPortsDifferently)
{
    SipCallCreateInfo ci = full();
    SipCallId         id = 0;
    ASSERT_EQ(sipCallCreate(&id, tp(sipProtocol_udp), &ci), sipRtn_OK);
    // sipCallSetTpInfo refuses a remote port of 0, whereas sipCallSetNxHop below accepts it and
    // fills in 5060 for TCP.
    EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_udp, 5060, 0)), sipRtn_InvalParam);
    EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_sctp, 5060, 5060)), sipRtn_InvalParam);
    EXPECT_EQ(sipCallSetNxHop(id, tp(sipProtocol_tcp, 5070, 0)), sipRtn_OK);
    SipTpInfo hop{};
    ASSERT_EQ(sipCallGetNxHop(id, &hop), sipRtn_OK);
    EXPECT_EQ(hop.mProtocol, sipProtocol_tcp);
    EXPECT_EQ(hop.mRemoteAddr.mPort, 5060);
    EXPECT_EQ(sipCallSetNxHop(id + 1, tp(sipProtocol_udp)), sipRtn_NotExist);
    EXPECT_EQ(sipCallSetTpInfo(id, tp(sipProtocol_tls, 5061, 5062)), sipRtn_OK);
}

TEST_F(CallApiTest, SessionExpiresIsCheckedOnRequestsOnly)
{
    SipCallCtx* c = bare(sipCallType_Term, sipCallState_Trying);
    ASSERT_NE(c, nullptr);
    c->ccParm.mMinSE = 90;
    // Preset to true so that the check after the refused response proves the flag is written even
    // on failure.
    Boolean tooBrief = uTrue;
    EXPECT_EQ(sipCallCheckSessExpires(c->callId, inviteRsp(200), &tooBrief), sipRtn_InvalidMsg);
    EXPECT_FALSE(tooBrief);
    struct Case {
        const char* se;
        // Against a minimum of 90, 60 and 89 are too brief and 90 is not; a value of 0 or no
        // header is not reported as brief either.
        bool        brief;
    } cases[] = {{"60", true}, {"89;refresher=uac", true}, {"90", false}, {"0", false}, {nullptr, false}};
    for (const Case& k : cases) {
        std::string extra = k.se == nullptr ? "" : std::string("Session-Expires: ") + k.se + "\r\n";
        SipMsgId    req = msg(peerReq("INVITE", "i1", "rt", "", 1, "c1@x.test", extra));
        EXPECT_EQ(sipCallCheckSessExpires(c->callId, req, &tooBrief), sipRtn_OK);
        EXPECT_EQ(tooBrief, k.brief ? uTrue : uFalse) << (k.se ? k.se : "none");
    }
    Boolean running = uTrue;
    EXPECT_EQ(sipCallCheckSessTimer(c->callId, &running), sipRtn_OK);
    EXPECT_FALSE(running);
}

TEST_F(CallApiTest, ReleaseSignalFollowsTheState)
{
    SipCallCtx* o = outgoing();
    ASSERT_NE(o, nullptr);
    // The state is forced on the context, so the next call tests the choice of signal alone: Null
    // has none to send.
    o->callState = sipCallState_Null;
    EXPECT_EQ(sipCallSendRelSignal(o->callId), sipRtn_InternalErr);
    o->callState = sipCallState_Early;
    EXPECT_EQ(sipCallSendRelSignal(o->callId), sipRtn_OK) << "a CANCEL is built and run";
    EXPECT_EQ(sipCallSendRelSignal(0), sipRtn_BadArg);
    EXPECT_EQ(sipCallSendRelSignal(o->callId + 1), sipRtn_NotExist);

    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    c->callState = sipCallState_Confirmed;
    // Makes the call look confirmed but not acknowledged. The release still succeeds and the
    // condition is merely logged.
    sipCallFlagClr(&c->flags, sipCallFlag_isAck2InitialINVITE);
    ULogCapture log("callapi", LOG_MIN, MOD_APP);
    EXPECT_EQ(sipCallSendRelSignal(c->callId), sipRtn_OK);
    EXPECT_TRUE(log.has("ACK to the initial INVITE NOT recevied or sent")) << log.text();
}

TEST_F(CallApiTest, TermRemovesTheCallWithoutMessageOrEvent)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    SipCallId id = c->callId;
    // Read before termination, because the context is no longer this call's afterwards.
    SipDlgId  dlg = c->dlgInfo.dlgList[0].mDlgId;
    int       x = 7;
    EXPECT_EQ(sipCallSetUserPtr(id, &x), sipRtn_OK);
    void* p = nullptr;
    EXPECT_EQ(sipCallGetUserPtr(id, &p), sipRtn_OK);
    EXPECT_EQ(p, &x);
    SipCallInfo info{};
    ASSERT_EQ(sipCallGetInfo(id, &info), sipRtn_OK);
    EXPECT_STREQ(info.mRemoteTag, "rt");
    EXPECT_STREQ(info.mSipCallId, "c1@x.test");
    // Taken just before the call ends, so the messages and events of the setup do not count.
    size_t sent = gSent.size(), evts = User::sEvts.size();
    EXPECT_EQ(sipCallTerm(id), sipRtn_OK);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_EQ(gSent.size(), sent);
    EXPECT_EQ(User::sEvts.size(), evts);
    SipDlgCTX* d = dialog(dlg);
    // Two outcomes are accepted: the dialog is gone, or it remains without its binding to the
    // call.
    EXPECT_TRUE(d == nullptr || !d->mCallBind) << "the dialog lets the call go";
    EXPECT_EQ(sipCallTerm(id), sipRtn_NotExist);
    SipCallState st;
    EXPECT_EQ(sipCallGetState(id, &st), sipRtn_NotExist);
    // The id is gone too, so BadArg shows that the pointer is checked before the lookup.
    EXPECT_EQ(sipCallGetState(id, nullptr), sipRtn_BadArg);
}

} // namespace
