// The session timer steps on messages from the peer's texts, and the call's
// message builders on dialogs of the layer.
#include "SipCallMgrTestUtil.h"

#include <ctime>

#include "FS/SIP/SipCallMgr/SipCallMsg.h"
#include "FS/SIP/SipCallMgr/SipCallSessTimer.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;
using dlgtest::peerReq;
using dlgtest::peerRsp;

// Feeds the session timer steps with messages parsed from text and reads the result straight from
// the call context. The steps are called directly, so each test chooses which side sent a message
// through the Boolean that follows it.
class SessTimerTest : public CallTest {
protected:
    // An INVITE of CSeq 101 with the given "Session-Expires" (none when empty).
    SipMsgId invite(const std::string& se)
    {
        // An empty value leaves the header line out altogether, which is a different case from a
        // header with an empty value.
        mInvite = peerReq("INVITE", "b1", "rt", "", 101, "c1@x.test", se.empty() ? "" : "Session-Expires: " + se + "\r\n");
        return msg(mInvite);
    }
    SipMsgId rsp(int code, const std::string& se, xui32 cseq = 101, const std::string& method = "INVITE")
    {
        // The request is built only so that the response can be derived from it: its method and
        // CSeq are what the response steps compare with the pending refresh. CSeq 101 matches the
        // one invite() uses.
        std::string req = peerReq(method, "b1", "rt", "", cseq);
        return msg(peerRsp(code, req, "tt", se.empty() ? "" : "Session-Expires: " + se + "\r\n"));
    }
    // A call whose both sides name "timer".
    SipCallCtx* call(bool actUA)
    {
        // The context comes without a session timer running, and a null result is passed on, so
        // callers must check it before use.
        SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Trying);
        if (c != nullptr) {
            SipCallDlgEntry& d = c->dlgInfo.dlgList[0];
            // These bits cover a call in which this side sends the INVITE and the peer answers. A
            // call in the other direction also needs the mirrored pair, the peer's Supported and
            // the local Require.
            d.mLocSupportedTagBit = d.mRmtRequireTagBit = sipCallTagBit_Timer;
            c->ccParm.mActUAOnSessTimer = actUA ? uTrue : uFalse;
        }
        return c;
    }
    // A stored timer value of zero means that the timer is not armed.
    static bool running(const SipCallCtx* c, SipCallTimerId id) { return c->timer.tmVal[id] != 0; }
    std::string mInvite;
};

// Each row runs a fresh call through the request step and then the response step. The timer comes
// on only when the 2xx names a refresher that the request did not contradict: 1800;refresher=uas
// answered by refresher=uac ends with no refresher.
TEST_F(SessTimerTest, TheInitialExchangeDecidesTheRefresherAndArmsTheTimers)
{
    const SipCallSessRefresher N = sipCallSessRefresher_None, L = sipCallSessRefresher_Local,
                               R = sipCallSessRefresher_Remote;
    // The interval is checked even where the timer stays off, because the value of the response is
    // stored before or regardless of that decision: such rows still expect 1800 or 90.
    struct Case {
        bool                 uac; // this side sent the INVITE
        bool                 actUA;
        const char*          reqSE;
        const char*          rspSE;
        bool                 on;
        SipCallSessRefresher who;
        xui32                interval;
        // Half the interval, rounded down: 1800 and 1801 both give 900, and 90 gives 45. It is 0
        // when the peer refreshes, or when this side is the refresher but mActUAOnSessTimer is
        // off.
        xi64                 refreshIn; // 0: no refresh timer
    } cases[] = {
        {true, true, "1800", "1800;refresher=uac", true, L, 1800, 900},
        {true, true, "1801", "1801;refresher=uac", true, L, 1801, 900},
        {false, true, "1800", "1800;refresher=uac", true, R, 1800, 0},
        {true, false, "1800", "1800;refresher=uac", true, L, 1800, 0},
        {true, true, "", "1800;refresher=uac", false, N, 1800, 0},
        {true, true, "", "1800;refresher=uas", true, R, 1800, 0},
        {true, true, "1800;refresher=uas", "1800;refresher=uac", false, N, 1800, 0},
        {true, true, "1800;refresher=uac", "1800;refresher=uas", false, N, 1800, 0},
        {true, true, "1800", "1800", false, N, 1800, 0},
        {true, true, "90", "90; refresher=uac", true, L, 90, 45},
        {true, true, "90", "90;Refresher=UAC", false, N, 90, 0},
        {true, true, "1800", "0;refresher=uac", true, L, 0, 0},
        {true, true, "", "99999999999;refresher=uas", true, R, 4294967295u, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.reqSE) + " / " + k.rspSE + (k.uac ? " uac" : " uas"));
        SipCallCtx* c = call(k.actUA);
        ASSERT_NE(c, nullptr);
        // Here the peer sends the INVITE and this side answers, so the peer must support the timer
        // and the local side must require it.
        if (!k.uac)
            c->dlgInfo.dlgList[0].mRmtSupportedTagBit = c->dlgInfo.dlgList[0].mLocRequireTagBit = sipCallTagBit_Timer;
        // The flag says whether this side sent the message. The response travels the other way, so
        // the call below passes the opposite value.
        procSessTimer4InitReq(c, invite(k.reqSE), k.uac ? uTrue : uFalse);
        // The step reads the clock itself, so the expected expiry is bracketed by readings taken
        // before and after it; a second may pass in between.
        time_t before = ::time(nullptr);
        procSessTimer4InitRsp(c, rsp(200, k.rspSE), k.uac ? uFalse : uTrue);
        time_t after = ::time(nullptr);
        EXPECT_EQ(sipCallFlagIsSet(c->flags, sipCallFlag_isSessTimer), k.on ? uTrue : uFalse);
        EXPECT_EQ(c->detSessRefresher, k.who);
        // A value too large for 32 bits is held at the maximum: 99999999999 is stored as
        // 4294967295.
        EXPECT_EQ(c->sessExpiresVal, k.interval);
        // The timer world refuses a timer of 2^32-1 s: nothing short is armed in its place.
        bool armed = k.on && k.interval != 0 && k.interval != 4294967295u;
        // An interval of 0 leaves the flag and the refresher set but arms no timer, so the flag
        // alone does not prove that a timer runs.
        EXPECT_EQ(running(c, sipCallTimerId_Sess_expiration_await), armed);
        EXPECT_EQ(running(c, sipCallTimerId_Sess_refresh_await), k.refreshIn != 0);
        if (k.on && k.interval != 0) {
            EXPECT_GE(c->sessExpirationTime, before + (time_t)k.interval);
            EXPECT_LE(c->sessExpirationTime, after + (time_t)k.interval);
        }
        if (k.refreshIn != 0) {
            // Both times start from the same moment, so their difference is exact whatever the
            // clock read: 1801 with a refresh after 900 s leaves 901 s until expiry.
            EXPECT_EQ(c->sessExpirationTime - c->sessUpdateTime, (time_t)k.interval - k.refreshIn);
        }
        sipCallRemoveCtx(c, uTrue);
    }
}

// Each step looks at the side that sent the message. Without the timer bit there, neither the
// interval, the pending CSeq nor the flag may change.
TEST_F(SessTimerTest, AnInitialStepWithoutTimerOnTheSendersSideDoesNothing)
{
    SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Trying);
    ASSERT_NE(c, nullptr);
    c->dlgInfo.dlgList[0].mRmtSupportedTagBit = sipCallTagBit_Timer; // the peer, not this side
    procSessTimer4InitReq(c, invite("1800"), uTrue);
    EXPECT_EQ(c->sessExpiresVal, 0u);
    EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);
    // The response comes from the peer, so now it is the peer's bit that has to be missing.
    c->dlgInfo.dlgList[0].mRmtSupportedTagBit = 0;
    procSessTimer4InitRsp(c, rsp(200, "1800;refresher=uas"), uFalse);
    EXPECT_FALSE(sipCallFlagIsSet(c->flags, sipCallFlag_isSessTimer));
    EXPECT_FALSE(running(c, sipCallTimerId_Sess_expiration_await));
}

// One call goes through a chain of refreshes, each starting from the state the last one left, so
// the order of the blocks matters. A pending refresh is known by its CSeq, and zero means that
// none is pending.
TEST_F(SessTimerTest, RefreshResponsesAnswerOnlyThePendingRefresh)
{
    SipCallCtx* c = call(true);
    ASSERT_NE(c, nullptr);
    procSessTimer4InitReq(c, invite("1800"), uTrue);
    procSessTimer4InitRsp(c, rsp(200, "1800;refresher=uac"), uFalse);
    ASSERT_EQ(c->detSessRefresher, sipCallSessRefresher_Local);
    ASSERT_TRUE(running(c, sipCallTimerId_Sess_refresh_await));

    // A refresh the peer sends, answered by a 2xx without the header: the
    // peer, who asked, refreshes now and our refresh timer stops.
    procSessTimer4SubReq(c, msg(peerReq("UPDATE", "u1", "rt", "lt", 7, "c1@x.test", "Session-Expires: 600\r\n")), uFalse);
    // The request step already takes over the interval, before any answer arrives; only the
    // refresher waits for the response.
    EXPECT_EQ(c->cseqOfSessRefreshReq, 7u);
    EXPECT_EQ(c->sessExpiresVal, 600u);
    Boolean answers = uFalse;
    // The response carries CSeq 6 while 7 is pending, so it is reported as no answer and the
    // refresh stays pending.
    procSessTimer4SubRsp(c, rsp(200, "", 6, "UPDATE"), uTrue, 200, &answers);
    EXPECT_FALSE(answers) << "another CSeq";
    EXPECT_EQ(c->cseqOfSessRefreshReq, 7u);
    procSessTimer4SubRsp(c, rsp(200, "", 7, "UPDATE"), uTrue, 200, &answers);
    EXPECT_TRUE(answers);
    EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);
    EXPECT_EQ(c->detSessRefresher, sipCallSessRefresher_Remote);
    EXPECT_FALSE(running(c, sipCallTimerId_Sess_refresh_await));
    EXPECT_TRUE(running(c, sipCallTimerId_Sess_expiration_await));

    // Our refresh refused with 491: only the pending CSeq goes.
    procSessTimer4SubReq(
        c, msg(peerReq("UPDATE", "u2", "lt", "rt", 8, "c1@x.test", "Session-Expires: 300;refresher=uac\r\n")), uTrue);
    EXPECT_EQ(c->cseqOfSessRefreshReq, 8u);
    // A refusal leaves the refresher as it was, but the 300 s taken from our request stays in
    // place of the earlier 600.
    procSessTimer4SubRsp(c, rsp(491, "", 8, "UPDATE"), uFalse, 491, &answers);
    EXPECT_TRUE(answers);
    EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);
    EXPECT_EQ(c->detSessRefresher, sipCallSessRefresher_Remote);
    EXPECT_EQ(c->sessExpiresVal, 300u);

    // A refresh 2xx with a refresher that contradicts its request switches it off.
    procSessTimer4SubReq(c, msg(peerReq("UPDATE", "u3", "lt", "rt", 9, "c1@x.test", "Session-Expires: 300;refresher=uac\r\n")), uTrue);
    // The request named uac and the 2xx names uas. The conflict clears the flag and also cancels
    // the expiration timer, so the call no longer ends by it.
    procSessTimer4SubRsp(c, rsp(200, "300;refresher=uas", 9, "UPDATE"), uFalse, 200, &answers);
    EXPECT_FALSE(sipCallFlagIsSet(c->flags, sipCallFlag_isSessTimer));
    EXPECT_FALSE(running(c, sipCallTimerId_Sess_expiration_await));

    // Off as it is, our next refresh whose 2xx names us the refresher
    // starts it again: the 2xx is judged against the refresh it answers.
    procSessTimer4SubReq(c, msg(peerReq("UPDATE", "u4", "lt", "rt", 10, "c1@x.test", "Session-Expires: 90;refresher=uac\r\n")), uTrue);
    // This side sent the UPDATE, so uac in the answer means the local side. Both timers are armed
    // again although the flag was off when the request went out.
    procSessTimer4SubRsp(c, rsp(200, "90;refresher=uac", 10, "UPDATE"), uFalse, 200, &answers);
    EXPECT_TRUE(answers);
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_isSessTimer));
    EXPECT_EQ(c->detSessRefresher, sipCallSessRefresher_Local);
    EXPECT_EQ(c->sessExpiresVal, 90u);
    EXPECT_TRUE(running(c, sipCallTimerId_Sess_expiration_await));
    EXPECT_TRUE(running(c, sipCallTimerId_Sess_refresh_await));
}

class CallMsgTest : public CallTest {
protected:
    // Returns an empty string when the header cannot be read, so comparing with "" checks that it
    // is absent. The value is copied by its length and need not end in a zero byte.
    static std::string hdr(SipMsgId id, const char* name)
    {
        xc8            n[32];
        SipMsgHdrValue v{};
        snprintf(n, sizeof(n), "%s", name);
        if (sipMsgGetHdrValue(id, n, &v, 0) != sipRtn_OK)
            return "";
        return std::string(v.mValue, v.mLength);
    }
};

TEST_F(CallMsgTest, APrackCarriesTheRAckOfTheDialogsRSeqAndTheInvitesCSeq)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    // Both numbers are set by hand so that the RAck can be traced to its sources: 5 from the
    // dialog entry and 101 from the call give "5 101 INVITE".
    c->dlgInfo.dlgList[0].mRSeq = 5;
    c->invCSeq = 101;
    SipMsgId id = 0;
    ASSERT_TRUE(sipCallMsgMakeRequest(c, sipMethod_PRACK, &id));
    SipRAckValue rack{};
    ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_RAck, &rack, sizeof(rack), 0), sipRtn_OK);
    EXPECT_EQ(rack.mRSeq, 5u);
    EXPECT_EQ(rack.mCSeq, 101u);
    EXPECT_EQ(rack.mMethod, sipMethod_INVITE);
    // The built message belongs to the caller, so it is deleted before the id is used for the next
    // one.
    sipMsgDelete(id);
    ASSERT_TRUE(sipCallMsgMakeRequest(c, sipMethod_INFO, &id));
    EXPECT_NE(sipMsgGetValue(id, sipMsgPDU_RAck, &rack, sizeof(rack), 0), sipRtn_OK);
    sipMsgDelete(id);
}

TEST_F(CallMsgTest, MethodsOutsideACallAreRefusedOthersBuilt)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    struct Case {
        SipMethod m;
        bool      built;
    } cases[] = {{sipMethod_MESSAGE, false}, {sipMethod_SUBSCRIBE, false}, {sipMethod_REGISTER, false},
                 {sipMethod_OPTIONS, true},  {sipMethod_NOTIFY, true},     {sipMethod_REFER, true}};
    for (const Case& k : cases) {
        SipMsgId id = 0;
        ULogCapture log("callmsg", LOG_MIN, MOD_APP);
        EXPECT_EQ(sipCallMsgMakeRequest(c, k.m, &id), k.built ? uTrue : uFalse) << STR_SipMethod(k.m, uTrue);
        // A response must fail for the refused methods; for the others either outcome is accepted.
        EXPECT_EQ(sipCallMsgMakeResponse(c, k.m, 200, &id) && !k.built, false);
        if (!k.built) {
            EXPECT_TRUE(log.has("invalid SIP method(method:")) << log.text();
        }
        if (id != 0)
            sipMsgDelete(id);
    }
}

TEST_F(CallMsgTest, MinSEGoesOnlyOnA422ToInviteOrUpdateAndNeverBelow90)
{
    SipCallCtx* c = confirmedCall();
    ASSERT_NE(c, nullptr);
    SipDlgInfo info{};
    // The peer's requests must carry this side's tag in To, or they would not match the dialog.
    ASSERT_EQ(sipDlgGetInfo(c->dlgInfo.dlgList[0].mDlgId, &info), sipRtn_OK);
    // The response builder needs a request to answer, so one UPDATE and one INVITE are left
    // unanswered, with rising CSeq.
    ASSERT_EQ(fromPeer(peerReq("UPDATE", "up1", "rt", info.mLocalTag, 2)), sipRtn_OK);
    ASSERT_EQ(fromPeer(peerReq("INVITE", "re1", "rt", info.mLocalTag, 3)), sipRtn_OK);
    // Only the first row meets all conditions. Code 423 gets no header, 60 is below 90 and is
    // logged as a failure, and 0 adds nothing without any log line.
    struct Case {
        SipMethod   m;
        xui16       code;
        xui32       minSE;
        const char* minSEHdr;
        bool        failLog;
    } cases[] = {
        {sipMethod_UPDATE, 422, 120, "120", false}, {sipMethod_INVITE, 423, 120, "", false},
        {sipMethod_INVITE, 422, 60, "", true},      {sipMethod_INVITE, 422, 0, "", false},
    };
    for (const Case& k : cases) {
        c->ccParm.mMinSE = k.minSE;
        ULogCapture log("callmsg", LOG_MIN, MOD_APP);
        SipMsgId    id = 0;
        // The response is built in every row: a Min-SE that cannot be added does not fail the
        // message.
        ASSERT_TRUE(sipCallMsgMakeResponse(c, k.m, k.code, &id)) << k.code;
        EXPECT_EQ(hdr(id, "Min-SE"), k.minSEHdr) << k.code << " " << k.minSE;
        EXPECT_EQ(log.has("FAIL sipCallAddHdrMinSE"), k.failLog) << log.text();
        sipMsgDelete(id);
    }
    ASSERT_EQ(fromPeer(peerReq("BYE", "by1", "rt", info.mLocalTag, 4)), sipRtn_OK);
    c->ccParm.mMinSE = 120;
    SipMsgId id = 0;
    // Whether a 422 to BYE can be built is left open; if it is, it must not carry the header.
    if (sipCallMsgMakeResponse(c, sipMethod_BYE, 422, &id)) {
        EXPECT_EQ(hdr(id, "Min-SE"), "");
        sipMsgDelete(id);
    }
}

TEST_F(CallMsgTest, CodeZeroFailsBeforeTheDialogLayerAndToTagsMustFit)
{
    SipCallCtx* c = bare(sipCallType_Term, sipCallState_Trying);
    ASSERT_NE(c, nullptr);
    // Every level and module is captured, so a missing sipDlgMakeResp line shows that the dialog
    // layer was not reached.
    ULogCapture log("callmsg", ULogCapture::kAllLevels, ~0u);
    SipMsgId    id = 0;
    EXPECT_FALSE(sipCallMsgMakeResponse(c, sipMethod_INVITE, 0, &id));
    EXPECT_TRUE(log.has("rspCode is zero")) << log.text();
    EXPECT_FALSE(log.has("sipDlgMakeResp")) << log.text();

    std::string req = peerReq("INVITE", "b1", "rt", "", 1);
    SipMsgId    r = msg(peerRsp(200, req, "0123456789abcdef"));
    // The tag has 16 characters, so 17 bytes is the smallest buffer that also holds the closing
    // zero. With 16 the call fails instead of cutting the tag short.
    xc8         buf[17];
    EXPECT_TRUE(sipCallMsgGetToTag(r, buf, 17));
    EXPECT_STREQ(buf, "0123456789abcdef");
    EXPECT_FALSE(sipCallMsgGetToTag(r, buf, 16));
    EXPECT_FALSE(sipCallMsgGetToTag(msg(req), buf, 17)) << "no tag";
}

} // namespace
