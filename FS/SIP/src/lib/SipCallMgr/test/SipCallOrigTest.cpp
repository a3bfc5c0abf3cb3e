// A call this process places, driven through the call API by a scripted
// user on the stack's kit: the peer's responses pushed, what goes out
// captured, the 100 ms wheel driven.
#include <gtest/gtest.h>

#include "SipCallMgrTestUtil.h"

#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgTCtx.h"
#include "../SipCallHdlr.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;
using dlgtest::headerOf;
using dlgtest::peerReq;
using dlgtest::peerRsp;
using siptest::gSent;

// Each scenario runs through start(), which places the call and keeps its INVITE, and rsp(), which
// answers that INVITE or another captured request. The inherited id names the newest call, so
// heard(), state() and cmd() follow the latest start() and ignore earlier calls.
class OrigTest : public UserTest {
protected:
    // Overwritten by each start(), so rsp() without a request text always answers the newest call.
    // Left empty when nothing was sent.
    std::string inv; // the INVITE as sent

    // A request the user builds in the call's current dialog; header lines
    // "Name: value" are added.
    SipMsgId make(SipMethod m, const std::vector<std::string>& hdrs = {})
    {
        // The message is the user's until a command accepts it. Passing it through cmd() keeps
        // that ownership right, because cmd() deletes a message the call refuses.
        SipMsgId msg = 0;
        EXPECT_EQ(sipCallMakeReq(id, m, &msg), sipRtn_OK);
        return withHdrs(msg, hdrs);
    }
    // A new call whose INVITE went out with the given headers; the per-call
    // parameters may be changed before.
    SipCallCtx* start(const std::vector<std::string>& hdrs = {}, void (*tune)(SipCallParm&) = nullptr,
                      const char* callId = "o1@x.test", xui32 cseq = 0)
    {
        // Writes the new call's id over the previous one. A test that starts a second call
        // therefore loses sight of the first in heard() and state().
        SipCallCreateInfo ci = createInfo(callId);
        // The number given is the one before the INVITE's: 100 here puts CSeq 101 on the wire.
        // Tests that leave it 0 read the number back from inv or invCSeq instead of assuming it.
        ci.mCSeq = cseq;
        EXPECT_EQ(sipCallCreate(&id, peer(), &ci), sipRtn_OK);
        SipCallCtx* c = call(id);
        if (c == nullptr)
            return nullptr;
        // Changes this call's own parameters, not the entity's defaults. It has to happen before
        // the INVITE is sent, since the waits under test begin with the sending.
        if (tune != nullptr)
            tune(c->ccParm);
        // Emptied right before the command so that the count of 1 below covers the INVITE alone.
        gSent.clear();
        EXPECT_EQ(cmd(sipCallInitiate, make(sipMethod_INVITE, hdrs)), sipRtn_OK);
        EXPECT_EQ(gSent.size(), 1u);
        inv = gSent.empty() ? "" : gSent.back().text;
        return c;
    }
    // The peer's response to the INVITE (or to another request sent).
    SipRtn rsp(int code, const std::string& toTag, const std::string& extra = "", const std::string& to = "")
    {
        // The answered request supplies the rest of the response. For a 100, and for answers to
        // PRACK, CANCEL, UPDATE and BYE, the tests pass an empty toTag; for other answers to the
        // INVITE the tag selects the fork.
        return fromPeer(peerRsp(code, to.empty() ? inv : to, toTag, extra));
    }
    // Takes the text up to the first space, which is the method in a request line. A response
    // would give its version, "SIP/2.0", so a response sent by mistake fails the comparison with a
    // method name.
    static std::string method(const std::string& text) { return text.substr(0, text.find(' ')); }
    // A call answered 200 by the peer (tag pt) and acked by the user.
    SipCallCtx* answered(const std::vector<std::string>& hdrs = {}, const std::string& okExtra = "")
    {
        SipCallCtx* c = start(hdrs);
        // The steps run left to right and stop at the first that fails, so the ACK is built only
        // once the 200 has been taken. A caller gets null for a failure of any step.
        if (c == nullptr || rsp(200, "pt", okExtra) != sipRtn_OK || cmd(sipCallAck, make(sipMethod_ACK)) != sipRtn_OK)
            return nullptr;
        // Forgets the set-up's events and messages. What a test then finds in heard() and gSent
        // comes from its own steps.
        User::sEvts.clear();
        gSent.clear();
        return c;
    }
    // Returns a copy, so the text can still be answered after gSent is cleared or has grown.
    std::string lastSent() const { return gSent.empty() ? "" : gSent.back().text; }
};

using Evts = std::vector<SipCallEvtId>;

const std::string kRel = "Require: 100rel\r\n";
// Takes the number as text so that values which are no valid RSeq, such as "6x", can be sent too.
std::string rseq(const std::string& n) { return "RSeq: " + n + "\r\n"; }
// With this off, a failure response leaves the call waiting in Rejected until the user sends the
// ACK. It is passed to start() as the tune function.
void noAutoAck(SipCallParm& p) { p.mSendACK2Non2xx = uFalse; }

// The plain life of an outgoing call: Trying, Proceeding on 100, Early on 180, Confirmed on 200,
// Released on BYE, and gone once the BYE is answered.
TEST_F(OrigTest, AnAnsweredCallIsAckedAndReleasedOnItsDialog)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(state(), sipCallState_Trying);
    EXPECT_STREQ(c->origReqUri, "sip:b@10.0.0.2");
    EXPECT_STREQ(c->fromCanUri, "sip:a@x.test");
    EXPECT_STREQ(c->toCanUri, "sip:b@y.test");
    const std::string cseq = headerOf(inv, "CSeq");
    // The call records the INVITE's number when it sends it. The ACK and BYE checks below are
    // computed from this field, so it is tied to the wire first.
    EXPECT_EQ(std::to_string(c->invCSeq) + " INVITE", cseq);
    EXPECT_TRUE(heard().empty()) << "the INVITE raises nothing";

    // A 100 moves the state but is not reported to the user: it only shows that the next hop has
    // the INVITE.
    ASSERT_EQ(rsp(100, ""), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Proceeding);
    EXPECT_TRUE(heard().empty());
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Early);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Accepted});
    // Only the 200 carries Record-Route, so the routes later seen in ACK and BYE must have been
    // taken from it and not from the 180 that created the early dialog.
    ASSERT_EQ(rsp(200, "pt", "Record-Route: <sip:p1.test;lr>\r\nRecord-Route: <sip:p2.test;lr>\r\n"), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Confirmed);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Answered}));

    gSent.clear();
    ASSERT_EQ(cmd(sipCallAck, make(sipMethod_ACK)), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    // The ACK of a 2xx repeats the INVITE's number, while the BYE is a new request in the dialog
    // and takes the next one. For an INVITE of 101 that is "101 ACK" and "102 BYE".
    const struct {
        const char* method;
        std::string cseq;
    } want[] = {{"ACK", std::to_string(c->invCSeq) + " ACK"}, {"BYE", std::to_string(c->invCSeq + 1) + " BYE"}};
    for (int i = 0; i < 2; i++) {
        const std::string& t = gSent[i].text;
        SCOPED_TRACE(t);
        EXPECT_EQ(method(t), want[i].method);
        EXPECT_EQ(headerOf(t, "CSeq"), want[i].cseq);
        EXPECT_EQ(headerOf(t, "Max-Forwards"), "70");
        EXPECT_NE(headerOf(t, "From").find("tag=ot"), std::string::npos);
        EXPECT_NE(headerOf(t, "To").find("tag=pt"), std::string::npos);
        // The caller's route set is the Record-Route list reversed: received as p1, p2, it is used
        // as p2, p1.
        EXPECT_LT(t.find("Route: <sip:p2.test;lr>"), t.find("Route: <sip:p1.test;lr>"));
    }
    EXPECT_EQ(state(), sipCallState_Released);
    // The call stays in Released until its BYE is answered. Only this 200 raises Terminated and
    // frees the context, after which c must not be read and the call is looked up by id.
    ASSERT_EQ(rsp(200, "", "", gSent[1].text), sipRtn_OK);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Answered, sipCallEvtId_SubSuccRsp,
                             sipCallEvtId_Terminated}));
}

// A pending reliable response is kept in two places: its RSeq in the dialog entry, and a flag on
// the call that says a PRACK is still owed. Both decide whether the next provisional response is
// accepted.
TEST_F(OrigTest, AReliableProvisionalResponseWaitsForItsPrack)
{
    // An INVITE of CSeq 101 offering 100rel.
    SipCallCtx* c = start({"Supported: 100rel"}, nullptr, "o1@x.test", 100);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(headerOf(inv, "CSeq"), "101 INVITE");
    ASSERT_EQ(rsp(180, "pt", kRel + rseq("5")), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Accepted});
    // A reference into the live call, so each later check of e sees the current values without
    // fetching the entry again.
    const SipCallDlgEntry& e = c->dlgInfo.dlgList[0];
    EXPECT_TRUE(e.mRequiredPRACK);
    EXPECT_EQ(e.mRSeq, 5u);
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR));

    // While the PRACK is pending: the same RSeq again, a higher one, one that
    // is no 32-bit number, and an unreliable 183 are all dropped.
    const std::string dropped[] = {kRel + rseq("5"), kRel + rseq("6"), kRel + rseq("4294967296"),
                                   kRel + rseq("6x"), ""};
    // 4294967296 is 2 to the power of 32, one more than 32 bits hold, and would read as 0 if it
    // were cut off. The push itself still returns OK for a dropped response, so the drop shows
    // only in the unchanged events and RSeq.
    for (const std::string& extra : dropped) {
        SCOPED_TRACE(extra);
        ASSERT_EQ(rsp(extra.empty() ? 183 : 180, "pt", extra), sipRtn_OK);
        EXPECT_EQ(heard(), Evts{sipCallEvtId_Accepted});
        EXPECT_EQ(e.mRSeq, 5u);
    }

    // A PRACK naming another RSeq is refused and not sent.
    gSent.clear();
    // The call fills in RAck when it builds a PRACK, so the wrong value has to replace the
    // existing one. It names RSeq 4 while 5 is pending.
    SipMsgId bad = make(sipMethod_PRACK);
    SipRAckValue rack{4, 101, sipMethod_INVITE};
    ASSERT_EQ(sipMsgChgValue(bad, sipMsgPDU_RAck, &rack, sizeof(rack), 0), sipRtn_OK);
    EXPECT_EQ(cmd(sipCallSubReq, bad), sipRtn_InvalidMsg);
    EXPECT_TRUE(gSent.empty());
    // A refused PRACK must leave the debt standing. Otherwise the correct PRACK below would have
    // nothing left to acknowledge.
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR));

    ASSERT_EQ(cmd(sipCallSubReq, make(sipMethod_PRACK)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    const std::string prack = gSent.back().text;
    EXPECT_EQ(method(prack), "PRACK");
    // RAck is the pending RSeq followed by the INVITE's CSeq: 5, then 101 INVITE.
    EXPECT_EQ(headerOf(prack, "RAck"), "5 101 INVITE");
    // The flag falls when the PRACK is sent, before the peer has answered it.
    EXPECT_FALSE(sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR));
    ASSERT_EQ(rsp(200, "", "", prack), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_SubSuccRsp}));

    // Once acknowledged the next reliable one is taken, then an unreliable
    // 183 after its PRACK leaves the dialog unreliable.
    ASSERT_EQ(rsp(180, "pt", kRel + rseq("6")), sipRtn_OK);
    // The same RSeq 6 was dropped above while 5 was pending. With 5 acknowledged it is the next in
    // order and is taken.
    EXPECT_EQ(e.mRSeq, 6u);
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR));
    ASSERT_EQ(cmd(sipCallSubReq, make(sipMethod_PRACK)), sipRtn_OK);
    EXPECT_EQ(headerOf(gSent.back().text, "RAck"), "6 101 INVITE");
    // This 183 carries no RSeq, like the last dropped one, but no PRACK is owed now. It therefore
    // reaches the user as a further Accepted event and switches the entry's PRACK requirement off.
    ASSERT_EQ(rsp(183, "pt"), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_SubSuccRsp, sipCallEvtId_Accepted,
                             sipCallEvtId_Accepted}));
    EXPECT_FALSE(e.mRequiredPRACK);
    EXPECT_FALSE(sipCallFlagIsSet(c->flags, sipCallFlag_isNotAckPR));
    EXPECT_EQ(state(), sipCallState_Early);
}

TEST_F(OrigTest, AFailureIsAckedHereOrAwaitsTheUsersAck)
{
    // Acked here: Rejected and Terminated in one dispatch.
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    gSent.clear();
    // With the default parameters the call acknowledges the failure itself and is freed within
    // this push. From here c points to a freed context until it is assigned again.
    ASSERT_EQ(rsp(486, "pt"), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Rejected, sipCallEvtId_Terminated}));
    EXPECT_EQ(call(id), nullptr);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(method(gSent[0].text), "ACK");

    // Left to the user: the call waits in Rejected for its ACK.
    User::sEvts.clear();
    c = start({}, noAutoAck, "o2@x.test");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(100, ""), sipRtn_OK);
    gSent.clear();
    ASSERT_EQ(rsp(486, "pt"), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Rejected});
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(state(), sipCallState_Rejected);
    EXPECT_EQ(c->relLoc, sipCallRelLoc_Remote);
    EXPECT_EQ(c->relCause, sipCallRelCause_Error_response);
    // This flag marks a call whose only remaining step is the user's ACK. It is why the BYE below
    // is refused with BadState and why the ACK alone ends the call.
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_waitSndACK4Rel));
    EXPECT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_BadState);
    ASSERT_EQ(cmd(sipCallAck, make(sipMethod_ACK)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(method(gSent[0].text), "ACK");
    EXPECT_EQ(call(id), nullptr);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Rejected, sipCallEvtId_Terminated}));
}

// Canceling leaves two answers open, the CANCEL's own and the INVITE's final one. The call may be
// freed only when both have come, whichever is first.
TEST_F(OrigTest, ACanceledCallEndsOnceTheCancelAndTheInviteAreAnswered)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    gSent.clear();
    ASSERT_EQ(cmd(sipCallCancel, make(sipMethod_CANCEL)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    const std::string cancel = gSent[0].text;
    EXPECT_EQ(method(cancel), "CANCEL");
    EXPECT_EQ(state(), sipCallState_Canceled);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Accepted});
    // Where and why the call ended is fixed when the CANCEL goes out, not when the peer confirms
    // it with 487.
    EXPECT_EQ(c->relLoc, sipCallRelLoc_Local);
    EXPECT_EQ(c->relCause, sipCallRelCause_Cancel);

    // This 200 answers the CANCEL and not the INVITE, so it is reported as the success of a
    // sub-request and the call is kept for the INVITE's answer.
    ASSERT_EQ(rsp(200, "", "", cancel), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_SubSuccRsp}));
    ASSERT_EQ(rsp(487, "pt"), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_SubSuccRsp, sipCallEvtId_Rejected,
                             sipCallEvtId_Terminated}));
    EXPECT_EQ(call(id), nullptr);
}

// The peer may answer 200 before the CANCEL reaches it. The user then hears GlareAnswered in place
// of Answered, and the state stays Canceled although a dialog now exists that has to be
// acknowledged and released.
TEST_F(OrigTest, A2xxCrossingTheCancelIsAckedAndReleasedByTheUser)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallCancel, make(sipMethod_CANCEL)), sipRtn_OK);
    const std::string cancel = gSent.back().text;
    User::sEvts.clear();

    // Before the CANCEL's answer: the call stays for ACK and BYE.
    ASSERT_EQ(rsp(200, "pt"), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_GlareAnswered});
    EXPECT_EQ(state(), sipCallState_Canceled);
    gSent.clear();
    EXPECT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_BadState) << "not acked yet";
    // Both ACKs are built before either is sent, so the second refusal tests sipCallAck and not
    // the building of the message.
    const SipMsgId ack = make(sipMethod_ACK), again = make(sipMethod_ACK);
    ASSERT_EQ(cmd(sipCallAck, ack), sipRtn_OK);
    EXPECT_EQ(cmd(sipCallAck, again), sipRtn_BadState) << "acked once";
    ASSERT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(method(gSent[0].text), "ACK");
    EXPECT_EQ(method(gSent[1].text), "BYE");
    ASSERT_EQ(rsp(200, "", "", cancel), sipRtn_OK);
    // The CANCEL is answered here but the BYE is not, and each of them holds the call. Comparing
    // with c shows that it is still the same context.
    ASSERT_EQ(call(id), c) << "the BYE is still unanswered";
    ASSERT_EQ(rsp(200, "", "", gSent[1].text), sipRtn_OK);
    // The first SubSuccRsp is for the CANCEL and the second for the BYE. Terminated comes only
    // after both.
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_GlareAnswered, sipCallEvtId_SubSuccRsp, sipCallEvtId_SubSuccRsp,
                             sipCallEvtId_Terminated}));
    EXPECT_EQ(call(id), nullptr);

    // After the CANCEL's answer the 2xx clears the last wait itself.
    User::sEvts.clear();
    ASSERT_NE(start({}, nullptr, "o2@x.test"), nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallCancel, make(sipMethod_CANCEL)), sipRtn_OK);
    ASSERT_EQ(rsp(200, "", "", gSent.back().text), sipRtn_OK);
    // The reverse order: the CANCEL's answer is already in, so this 2xx raises GlareAnswered and
    // Terminated in one push. The user sends neither ACK nor BYE for the call to end.
    ASSERT_EQ(rsp(200, "pt"), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_SubSuccRsp, sipCallEvtId_GlareAnswered,
                             sipCallEvtId_Terminated}));
    EXPECT_EQ(call(id), nullptr);
}

// A 2xx no dialog of this side takes any more, to an INVITE whose
// transaction this side still keeps: a second fork's after the answered
// call ended. It is acknowledged and its dialog ended with BYE, toward the
// 2xx's Contact; the user hears nothing, the same 2xx again gets only its
// ACK, and once the BYE is answered nothing of the call is left.
TEST_F(OrigTest, ALate2xxNoDialogTakesIsAckedAndEndedWithBye)
{
    // Runs a call to its end and lets thenMs pass. A failed ASSERT leaves only the lambda, which
    // is why the loop calls it under ASSERT_NO_FATAL_FAILURE.
    auto endedCall = [&](xi64 thenMs) {
        ASSERT_NE(answered(), nullptr);
        ASSERT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_OK);
        ASSERT_EQ(rsp(200, "", "", lastSent()), sipRtn_OK);
        ASSERT_EQ(call(id), nullptr);
        run(thenMs);
    };
    const struct {
        const char*           name;
        std::string           tag;
        std::function<void()> before;
    } cases[] = {
        {"a second fork, a second after the call ended", "fork2", [&] { endedCall(1000); }},
    };
    // The number of call contexts the pool still holds in the test's cluster. It finds a context
    // that was kept even when no id leads to it any more.
    auto calls = [] {
        return SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId->mGetHoldEleNum(dlgtest::kClust);
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(k.before());
        const std::string cseq = headerOf(inv, "CSeq");
        // The digits before the space: "101 INVITE" gives "101".
        const std::string num = cseq.substr(0, cseq.find(' '));
        User::sEvts.clear();
        gSent.clear();
        // The tag is that of a fork the ended call never had, so no dialog matches it, while the
        // INVITE's transaction is still there to recognise the response.
        ASSERT_EQ(rsp(200, k.tag), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 2u);
        EXPECT_EQ(method(gSent[0].text), "ACK");
        EXPECT_EQ(method(gSent[1].text), "BYE");
        for (const auto& m : gSent) {
            SCOPED_TRACE(m.text);
            // A search limited to position 0 is a starts-with test: the request line must be the
            // method followed by exactly this URI.
            EXPECT_EQ(m.text.rfind(method(m.text) + " sip:b@10.0.0.2 SIP/2.0\r\n", 0), 0u);
            EXPECT_NE(headerOf(m.text, "To").find("tag=" + k.tag), std::string::npos);
            EXPECT_NE(headerOf(m.text, "From").find("tag=ot"), std::string::npos);
        }
        EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), num + " ACK");
        // Each dialog counts for itself. The BYE to this fork is the INVITE's number plus one, the
        // same number the answered dialog's BYE carried.
        EXPECT_EQ(headerOf(gSent[1].text, "CSeq"), std::to_string(std::stoul(num) + 1) + " BYE");
        // Copied before gSent is cleared, because the BYE is answered only after the repeated 2xx
        // has been handled.
        const std::string bye = gSent[1].text;
        // Again as its callee resends it, after T1 (at once would be too soon).
        run(500);
        gSent.clear();
        ASSERT_EQ(rsp(200, k.tag), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(method(gSent[0].text), "ACK");
        ASSERT_EQ(rsp(200, "", "", bye), sipRtn_OK);
        EXPECT_TRUE(User::sEvts.empty());
        // 40 seconds is longer than 64*T1, which is 32 seconds with T1 at 500 ms, so the
        // transactions have run out and the counts below must be zero.
        run(40000);
        EXPECT_EQ(calls(), 0u);
        EXPECT_EQ(used(dlgtest::kClust), 0u);
        EXPECT_EQ(heldTrs(), 0u);
    }
}

// A 2xx that comes once its INVITE's transaction has ended (timer M and
// the ACK timer past): in the process that sent the ACK it is past its
// callee's resends (64*T1 from that ACK) and gets nothing, counted. Where
// the dialog's context is new (the mate that took the dialog over), the
// confirmed dialog it names sends its ACK again, to the call's next hop
// along its route set, and never a BYE; the call stays up and its user
// hears nothing. A 2xx no dialog names (another fork's, the call's once
// the call ended, the answer of a cancelled call freed with its INVITE's
// transaction) gets nothing and is counted.
TEST_F(OrigTest, A2xxAfterItsInviteEndedGetsItsDialogsAckAgainAndNeverABye)
{
    const std::string rr = "Record-Route: <sip:p1.test;lr>\r\nRecord-Route: <sip:p2.test;lr>\r\n";
    SipCallCtx*       c = answered({}, rr);
    ASSERT_NE(c, nullptr);
    const std::string cseq = headerOf(inv, "CSeq");
    const std::string num = cseq.substr(0, cseq.find(' '));
    // Lets the INVITE's transaction expire while the call stays up. The check of heldTrs() makes
    // sure that the 2xx below meets no transaction.
    run(40000);
    ASSERT_EQ(heldTrs(), 0u);
    // The counters keep running, so the test notes the value before each group of steps and checks
    // the difference.
    const xui64 reAckDropped = te->mReAckDropped;
    gSent.clear();
    ASSERT_EQ(rsp(200, "pt", rr), sipRtn_OK);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(te->mReAckDropped, reAckDropped + 1);
    SipDlgDataMgr* dm = SipDlgDataMgr::sGetInstance();
    SipDlgCTX*     d = nullptr;
    ASSERT_EQ(dm->mFindDlg(c->dlgInfo.dlgList[0].mDlgId, &d), sipRtn_OK);
    ASSERT_NE(dm->mOwnTCTX(d), nullptr);
    // Empties the context's record of the ACK it sent. It then looks like the context of a process
    // that took the dialog over, and the same 2xx is acknowledged instead of dropped.
    dm->mOwnTCTX(d)->mReAck = SipTrsReAck{};
    gSent.clear();
    ASSERT_EQ(rsp(200, "pt", rr), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    // Refers to the entry inside gSent, so it is usable only until the next clear.
    const std::string& ack = gSent[0].text;
    EXPECT_EQ(method(ack), "ACK") << ack;
    EXPECT_EQ(headerOf(ack, "CSeq"), num + " ACK") << ack;
    EXPECT_NE(headerOf(ack, "To").find("tag=pt"), std::string::npos) << ack;
    EXPECT_NE(headerOf(ack, "From").find("tag=ot"), std::string::npos) << ack;
    EXPECT_LT(ack.find("Route: <sip:p2.test;lr>"), ack.find("Route: <sip:p1.test;lr>")) << ack;
    EXPECT_EQ(std::string(gSent[0].info.mRemoteAddr.mHost.mValue), std::string(peer().mRemoteAddr.mHost.mValue));
    EXPECT_EQ(call(id), c);
    EXPECT_EQ(state(), sipCallState_Confirmed);
    EXPECT_TRUE(User::sEvts.empty());

    const xui64 dropped = te->mStray2xxDropped;
    gSent.clear();
    // The call is still confirmed, but its dialog has the tag pt. The tag fork3 names no dialog,
    // so the response is counted as stray and not as a dropped repeat.
    ASSERT_EQ(rsp(200, "fork3", rr), sipRtn_OK);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(te->mStray2xxDropped, dropped + 1);

    ASSERT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_OK);
    ASSERT_EQ(rsp(200, "", "", lastSent()), sipRtn_OK);
    ASSERT_EQ(call(id), nullptr);
    gSent.clear();
    // The same 2xx that was acknowledged while the dialog lived is a stray one after the call's
    // release, bringing the count to two.
    ASSERT_EQ(rsp(200, "pt", rr), sipRtn_OK);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(te->mStray2xxDropped, dropped + 2);

    ASSERT_NE(start({}, nullptr, "o2@x.test"), nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallCancel, make(sipMethod_CANCEL)), sipRtn_OK);
    ASSERT_EQ(rsp(200, "", "", lastSent()), sipRtn_OK);
    // The INVITE of this canceled call never gets a final answer. One second past kCompleteSecs
    // the call has been freed without it; the factor 1000 turns seconds into the milliseconds
    // run() takes.
    run((sipcallhdlr::kCompleteSecs + 1) * 1000);
    ASSERT_EQ(call(id), nullptr);
    gSent.clear();
    ASSERT_EQ(rsp(200, "pt"), sipRtn_OK);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(te->mStray2xxDropped, dropped + 3);
    run(40000);
    EXPECT_EQ(heldTrs(), 0u);
    EXPECT_EQ(used(dlgtest::kClust), 0u);
}

TEST_F(OrigTest, AnEarlyDialogTakesUpdateAndRefusesOtherRequests)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    User::sEvts.clear();
    gSent.clear();
    // The call itself refuses an INFO in an early dialog with 400, so nothing is raised to the
    // user.
    ASSERT_EQ(fromPeer(peerReq("INFO", "i1", "pt", "ot", 7, "o1@x.test")), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 400", 0), 0u) << gSent[0].text;
    EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), "7 INFO");
    gSent.clear();
    ASSERT_EQ(fromPeer(peerReq("ACK", "a1", "pt", "ot", 1, "o1@x.test")), sipRtn_OK);
    EXPECT_TRUE(gSent.empty()) << "an ACK is only logged";
    EXPECT_TRUE(heard().empty());

    // The peer's UPDATE reaches the user, who answers it in the dialog.
    ASSERT_EQ(fromPeer(peerReq("UPDATE", "u1", "pt", "ot", 8, "o1@x.test")), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_SubReq});
    SipMsgId ok = 0;
    ASSERT_EQ(sipCallMakeRsp(id, sipMethod_UPDATE, 200, &ok), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallSubRsp, ok), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), "8 UPDATE");
    // Only PRACK and UPDATE go out from the user.
    EXPECT_EQ(cmd(sipCallSubReq, make(sipMethod_INFO)), sipRtn_InvalidMsg);
    EXPECT_EQ(state(), sipCallState_Early);
}

// In the working case a cancel changes the state, the release cause and the location. When sending
// fails none of that may remain, or the call would wait for answers to a CANCEL that never went
// out.
TEST_F(OrigTest, ARefusedCancelLeavesTheCallAsItWas)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    // Taken after the 180, so the comparison at the end covers only what the refused cancel does.
    const SipCallCtx before = *c;
    gSent.clear();
    // A CANCEL naming no INVITE of the dialog.
    SipMsgId cancel = make(sipMethod_CANCEL);
    xc8 name[] = "CSeq", value[] = "99 CANCEL";
    ASSERT_EQ(sipMsgChgHdrValue(cancel, name, SipMsgHdrValue{value, (xui32)strlen(value)}, 0), sipRtn_OK);
    // TransportFail, not BadState or InvalidMsg: the call let the CANCEL pass and the failure came
    // from sending it, so its state has to be as it was before the attempt.
    EXPECT_EQ(cmd(sipCallCancel, cancel), sipRtn_TransportFail);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(state(), sipCallState_Early);
    EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0) << "state, flags and timers unchanged";
}

// Each new To tag in a provisional response adds an early dialog to the call. A 2xx picks one of
// them for good and the others are released.
TEST_F(OrigTest, TheAnswerOfOneForkDecidesAndTheOtherEarlyDialogsGo)
{
    SipCallCtx* c = start({"Supported: 100rel"});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "A"), sipRtn_OK);
    ASSERT_EQ(rsp(180, "B", kRel + rseq("1")), sipRtn_OK);
    ASSERT_EQ(rsp(180, "C"), sipRtn_OK);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Accepted, sipCallEvtId_Accepted}));
    ASSERT_EQ(c->dlgInfo.mDlgCnt, 3);
    SipDlgId dlg[3] = {};
    for (int i = 0; i < 3; i++) {
        const char tag[] = {(char)('A' + i), '\0'};
        SCOPED_TRACE(tag);
        // Entries stand in the order in which the tags arrived: A, B and C at 0, 1 and 2.
        EXPECT_STREQ(c->dlgInfo.dlgList[i].mTag, tag);
        SipDlgCTX* d = byRemoteTag(tag);
        ASSERT_NE(d, nullptr);
        dlg[i] = d->mDlgId;
        EXPECT_EQ(c->dlgInfo.dlgList[i].mDlgId, dlg[i]);
    }
    EXPECT_TRUE(c->dlgInfo.dlgList[1].mRequiredPRACK);
    EXPECT_FALSE(c->dlgInfo.dlgList[0].mRequiredPRACK);

    // The PRACK the user builds on B's dialog goes out there.
    SipMsgId prack = 0;
    // Built on B's dialog directly, since sipCallMakeReq would choose the dialog for the user. The
    // RAck is not filled in on this path and has to be added by hand.
    ASSERT_EQ(sipDlgMakeReq(dlg[1], sipMethod_PRACK, &prack), sipRtn_OK);
    SipRAckValue rack{1, c->invCSeq, sipMethod_INVITE};
    ASSERT_EQ(sipMsgAddValue(prack, sipMsgPDU_RAck, &rack, sizeof(rack), uTrue), sipRtn_OK);
    gSent.clear();
    ASSERT_EQ(cmd(sipCallSubReq, prack), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_NE(headerOf(gSent[0].text, "To").find("tag=B"), std::string::npos) << gSent[0].text;

    ASSERT_EQ(rsp(200, "B"), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Confirmed);
    // The chosen entry stays at its index and the list is not closed up: entry 1 keeps its dialog
    // while 0 and 2 are set to zero. Code walking the list must therefore skip entries whose
    // dialog id is 0.
    EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 1);
    EXPECT_EQ(c->dlgInfo.dlgList[1].mDlgId, dlg[1]);
    EXPECT_EQ(c->dlgInfo.dlgList[0].mDlgId, 0u);
    EXPECT_EQ(c->dlgInfo.dlgList[2].mDlgId, 0u);
    EXPECT_EQ(dialog(dlg[0]), nullptr);
    EXPECT_EQ(dialog(dlg[2]), nullptr);
    ASSERT_NE(dialog(dlg[1]), nullptr);
    EXPECT_TRUE(dialog(dlg[1])->mCallBind);
    // The call goes on on B.
    gSent.clear();
    ASSERT_EQ(cmd(sipCallAck, make(sipMethod_ACK)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_NE(headerOf(gSent[0].text, "To").find("tag=B"), std::string::npos) << gSent[0].text;
}

TEST_F(OrigTest, ASixthForkIsNotAdded)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    for (const char* tag : {"A", "B", "C", "D", "E"})
        ASSERT_EQ(rsp(180, tag), sipRtn_OK);
    // Five is the most a call holds, so the next tag, F, meets a full list.
    ASSERT_EQ(c->dlgInfo.mDlgCnt, 5);
    const SipCallDlgInfo before = c->dlgInfo;
    User::sEvts.clear();
    // The push succeeds even though the fork is turned away. Only the unchanged list, the missing
    // dialog and the silence toward the user show it.
    ASSERT_EQ(rsp(180, "F"), sipRtn_OK);
    EXPECT_EQ(byRemoteTag("F"), nullptr) << "unbound, its dialog is let go";
    EXPECT_EQ(memcmp(&before, &c->dlgInfo, sizeof(before)), 0);
    EXPECT_TRUE(heard().empty());
    for (const char* tag : {"A", "E"})
        EXPECT_NE(byRemoteTag(tag), nullptr);
}

TEST_F(OrigTest, AnAnsweredCallTakesOneAckAndRefusesWhatItDoesNotCarry)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(200, "pt"), sipRtn_OK);
    const SipMsgId ack = make(sipMethod_ACK), again = make(sipMethod_ACK);
    ASSERT_EQ(cmd(sipCallAck, ack), sipRtn_OK);
    EXPECT_TRUE(sipCallFlagIsSet(c->flags, sipCallFlag_isAck2InitialINVITE));
    gSent.clear();
    User::sEvts.clear();
    EXPECT_EQ(cmd(sipCallAck, again), sipRtn_BadState);
    EXPECT_TRUE(gSent.empty());

    // A re-INVITE of the peer waits for the user; the peer's CANCEL of it is
    // answered 200 and goes to the user too (RFC 3261 9.2). MESSAGE and
    // OPTIONS are the call's to refuse: 400 while answered, 481 once
    // released.
    ASSERT_EQ(fromPeer(peerReq("INVITE", "ri1", "pt", "ot", 20, "o1@x.test")), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_SubReq});
    gSent.clear();
    User::sEvts.clear();
    // The CANCEL has the branch and CSeq of the re-INVITE, ri1 and 20, which is how it is matched
    // to that request.
    ASSERT_EQ(fromPeer(peerReq("CANCEL", "ri1", "pt", "ot", 20, "o1@x.test")), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_SubReq});
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 200", 0), 0u) << gSent[0].text;
    EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), "20 CANCEL");
    struct Case {
        const char* method;
        const char* branch;
        xui32       cseq;
        const char* cseqMethod;
    } cases[] = {{"MESSAGE", "m1", 21, "MESSAGE"}, {"OPTIONS", "p1", 22, "OPTIONS"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.method);
        gSent.clear();
        User::sDispatched.clear();
        ASSERT_EQ(fromPeer(peerReq(k.method, k.branch, "pt", "ot", k.cseq, "o1@x.test")), sipRtn_OK);
        // The event passed through the call's state machine exactly once, so the 400 is the call's
        // answer and not one the dialog layer gave on its own.
        ASSERT_EQ(User::sDispatched.size(), 1u) << "the call answers it";
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 400", 0), 0u) << gSent[0].text;
        EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), std::to_string(k.cseq) + " " + k.cseqMethod);
    }
    SipMsgId ok = 0;
    // The peer's CANCEL did not settle the re-INVITE. The user still owes it a final answer, and
    // this 200 is accepted.
    ASSERT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, 200, &ok), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallSubRsp, ok), sipRtn_OK);

    // Left unanswered on purpose, so the call is released with a re-INVITE of the peer still open.
    ASSERT_EQ(fromPeer(peerReq("INVITE", "ri2", "pt", "ot", 30, "o1@x.test")), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallRelease, make(sipMethod_BYE)), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Released);
    // A CANCEL never reaches a released call: the dialog layer refuses it.
    const Case released[] = {{"MESSAGE", "m2", 31, "MESSAGE"}, {"OPTIONS", "p2", 32, "OPTIONS"}};
    for (const Case& k : released) {
        SCOPED_TRACE(std::string("released ") + k.method);
        gSent.clear();
        User::sDispatched.clear();
        ASSERT_EQ(fromPeer(peerReq(k.method, k.branch, "pt", "ot", k.cseq, "o1@x.test")), sipRtn_OK);
        ASSERT_EQ(User::sDispatched.size(), 1u) << "the call answers it";
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 481", 0), 0u) << gSent[0].text;
    }
}

// Both ways a refresh can fail, an error response and no response, give the user one SessExpired
// with a reason. The call itself is not ended.
TEST_F(OrigTest, AFailedRefreshEndsTheSession)
{
    const std::vector<std::string> timer = {"Supported: timer", "Session-Expires: 1800;refresher=uac"};
    const std::string ok = "Require: timer\r\nSession-Expires: 1800;refresher=uac\r\n";
    SipCallCtx* c = answered(timer, ok);
    ASSERT_NE(c, nullptr);
    // The refresher uac is the side that sent the INVITE, which is this one, so the call records
    // Local.
    EXPECT_EQ(c->detSessRefresher, sipCallSessRefresher_Local);
    EXPECT_EQ(c->sessExpiresVal, 1800u);

    // A 481 to the refresh.
    ASSERT_EQ(cmd(sipCallSubReq, make(sipMethod_UPDATE, {"Session-Expires: 1800;refresher=uac"})), sipRtn_OK);
    // Nonzero means a refresh is under way; it holds that request's CSeq so that the answer can be
    // recognised. It returns to 0 when the refresh fails, and the next one can be tracked.
    ASSERT_NE(c->cseqOfSessRefreshReq, 0u);
    ASSERT_EQ(rsp(481, "", "", lastSent()), sipRtn_OK);
    ASSERT_EQ(heard(), Evts{sipCallEvtId_SessExpired}) << "in place of the failure";
    EXPECT_EQ(User::sEvts[0].evt.evtInfo.sessExpired.reason, sipCallSessExpiredRsn_Error_response);
    EXPECT_EQ(User::sEvts[0].evt.evtInfo.sessExpired.method, sipMethod_UPDATE);
    EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);

    // A refresh that is never answered.
    User::sEvts.clear();
    ASSERT_EQ(cmd(sipCallSubReq, make(sipMethod_UPDATE, {"Session-Expires: 1800;refresher=uac"})), sipRtn_OK);
    ASSERT_NE(c->cseqOfSessRefreshReq, 0u);
    // Steps of one second, stopping at the first event. The limit of 40 leaves room for a
    // transaction timeout of 64*T1, 32 seconds at the usual T1.
    for (int s = 0; s < 40 && heard().empty(); s++)
        run(1000);
    ASSERT_EQ(heard(), Evts{sipCallEvtId_SessExpired});
    EXPECT_EQ(User::sEvts[0].evt.evtInfo.sessExpired.reason, sipCallSessExpiredRsn_Trs_timeout);
    EXPECT_EQ(state(), sipCallState_Confirmed) << "the user releases";
}

TEST_F(OrigTest, NoAnswerAndEveryProvisionalResponseRestartsItsWait)
{
    // The parameters are in seconds while run() takes milliseconds. The lambda captures nothing,
    // as it must to convert to the plain function pointer start() expects.
    SipCallCtx* c = start({}, [](SipCallParm& p) {
        p.mNoRespondTimer = 5;
        p.mNoAnswerTimer = 10;
    });
    ASSERT_NE(c, nullptr);
    // Silent at 4.9 seconds and reported by 5.1: the margin of 100 ms on each side is one turn of
    // the wheel.
    run(4900);
    EXPECT_TRUE(heard().empty());
    run(200);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_NoRespond});
    EXPECT_EQ(c->relCause, sipCallRelCause_No_respond);
    EXPECT_EQ(state(), sipCallState_Trying) << "the user releases";

    User::sEvts.clear();
    c = start({}, [](SipCallParm& p) { p.mNoAnswerTimer = 10; }, "o2@x.test");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(100, ""), sipRtn_OK);
    run(9000);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    run(9000);
    ASSERT_EQ(rsp(183, "pt"), sipRtn_OK);
    // 27.5 seconds have passed since the 100, yet no single wait reached 10, because the 180 and
    // the 183 each began it anew. One more second makes 10.5 since the 183, and NoAnswer comes.
    run(9500);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Accepted}));
    run(1000);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_Accepted, sipCallEvtId_Accepted, sipCallEvtId_NoAnswer}));
    EXPECT_EQ(state(), sipCallState_Early);
}

TEST_F(OrigTest, AnInviteWhoseCSeqCannotBeReadLeavesInvCSeqZero)
{
    SipCallCreateInfo ci = createInfo("o1@x.test");
    ASSERT_EQ(sipCallCreate(&id, peer(), &ci), sipRtn_OK);
    SipCallCtx* c = call(id);
    ASSERT_NE(c, nullptr);
    // A value that is not zero beforehand, so the 0 found below must have been written by the
    // attempt and was not simply left over.
    c->invCSeq = 7;
    SipMsgId invite = make(sipMethod_INVITE);
    xc8      name[] = "CSeq";
    ASSERT_EQ(sipMsgDelHdrValue(invite, name, 0), sipRtn_OK);
    ULogCapture log("callorig", LOG_MIN, MOD_LIBPS);
    gSent.clear();
    EXPECT_EQ(cmd(sipCallInitiate, invite), sipRtn_TransportFail);
    EXPECT_EQ(c->invCSeq, 0u);
    EXPECT_TRUE(log.has("FAIL getCSeqHdr")) << log.text();
    EXPECT_STREQ(c->origReqUri, "sip:b@10.0.0.2") << "the other steps still run";
    EXPECT_TRUE(gSent.empty());
    // The failed attempt leaves the call in Null, as if no INVITE had been tried.
    EXPECT_EQ(state(), sipCallState_Null);
}

TEST_F(OrigTest, ATransactionEventIsNeverAnsweredAsARequest)
{
    SipCallCtx* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(rsp(180, "pt"), sipRtn_OK);
    // The peer's UPDATE waits for the user's answer.
    ASSERT_EQ(fromPeer(peerReq("UPDATE", "u1", "pt", "ot", 8, "o1@x.test")), sipRtn_OK);
    gSent.clear();
    User::sEvts.clear();
    // The state is set by hand to cover both. Early comes last because the user's answer to the
    // UPDATE below needs the call back in its real state.
    for (SipCallState st : {sipCallState_Trying, sipCallState_Early}) {
        SCOPED_TRACE(STR_SipCallState(st));
        c->callState = st;
        SipCallBsmEvt e{};
        e.evtId = sipEvt_TrsTrptErr;
        e.dlgId = c->dlgInfo.dlgList[0].mDlgId;
        // The event names the method of the request that is waiting. A state machine that looked
        // only at the method would take it for a new UPDATE and answer it.
        e.method = sipMethod_UPDATE;
        // Called directly and not through User::record, so the event does not appear in
        // sDispatched.
        sipCallBSM(&e, c);
        EXPECT_TRUE(gSent.empty());
        EXPECT_TRUE(heard().empty());
        EXPECT_EQ(state(), st);
    }
    // The UPDATE is still the user's to answer.
    SipMsgId ok = 0;
    ASSERT_EQ(sipCallMakeRsp(id, sipMethod_UPDATE, 200, &ok), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallSubRsp, ok), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 200", 0), 0u) << gSent[0].text;
}

// A received INVITE in Null, as the INVITE sent is recorded.
TEST_F(OrigTest, AReceivedInviteIsRecordedAndAnswered100WhenSoSet)
{
    for (const Boolean trying : {uTrue, uFalse}) {
        SCOPED_TRACE(trying);
        User::reset();
        // Set on the entity before the INVITE arrives, since the call is created from it during
        // the push and there is no moment to adjust the call itself.
        SipCallEntity::sInstance->mCcParm.mSendTrying2INVITE = trying;
        gSent.clear();
        const std::string callId = trying ? "t1@x.test" : "t2@x.test";
        ASSERT_EQ(fromPeer(peerReq("INVITE", "inv" + callId, "rt", "", 3, callId, "Supported: 100rel, timer\r\n")),
                  sipRtn_OK);
        SipDlgCTX*  d = dialog(lastDlg());
        ASSERT_NE(d, nullptr);
        SipCallCtx* c = call(d->mCallUsage);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(User::sEvts.size(), 1u);
        EXPECT_EQ(User::sEvts[0].evt.evtId, sipCallEvtId_Initiated);
        // Sending the 100 moves the call on to Proceeding. Without it the call stays in Trying,
        // and in both cases the user hears only Initiated.
        EXPECT_EQ(c->callState, trying ? sipCallState_Proceeding : sipCallState_Trying);
        ASSERT_EQ(gSent.size(), trying ? 1u : 0u);
        if (trying) {
            EXPECT_EQ(gSent[0].text.rfind("SIP/2.0 100", 0), 0u) << gSent[0].text;
            EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), "3 INVITE");
        }
        EXPECT_STREQ(c->origReqUri, "sip:b@10.0.0.1");
        EXPECT_STREQ(c->fromCanUri, "sip:a@x.test");
        EXPECT_STREQ(c->toCanUri, "sip:b@y.test");
        EXPECT_EQ(c->invCSeq, 3u);
        // The peer's Supported header sets the remote bits. The local ones stay 0, as this side
        // has sent no such header yet.
        EXPECT_EQ(c->dlgInfo.dlgList[0].mRmtSupportedTagBit, SIP_CALL_TAG_100rel | SIP_CALL_TAG_timer);
        EXPECT_EQ(c->dlgInfo.dlgList[0].mLocSupportedTagBit, 0u);
        EXPECT_NE(c->callTime.time[sipCallTimeId_Setup].tv_sec + c->callTime.time[sipCallTimeId_Setup].tv_usec, 0);
    }
}

// The dialog of a message the user built, by its tags.
TEST_F(OrigTest, AUsersMessageFindsItsDialogByTagAndATerminatingCallCopiesForANewOne)
{
    SipCallCtx* t = incoming();
    ASSERT_NE(t, nullptr);
    const SipDlgId first = t->dlgInfo.dlgList[0].mDlgId;
    // A mark set by hand on the first entry. Finding it in the later entries proves that they were
    // copied from it.
    t->dlgInfo.dlgList[0].mRmtSupportedTagBit = SIP_CALL_TAG_timer;
    const std::string invite = peerReq("INVITE", "x", "rt", "", 1);
    // A response as the user would build it to the peer's INVITE, so its To tag is this side's
    // tag.
    auto ours = [&](const std::string& toTag) { return msg(peerRsp(180, invite, toTag)); };

    SipDlgId got = 0;
    EXPECT_TRUE(determineSipDlg(t, msg(peerRsp(180, invite, "")), &got, uFalse)) << "no tag: the first dialog";
    EXPECT_EQ(got, first);
    ASSERT_TRUE(determineSipDlg(t, ours("lt1"), &got, uFalse));
    EXPECT_EQ(got, first);
    EXPECT_STREQ(t->dlgInfo.dlgList[0].mTag, "lt1") << "the first tag is recorded";
    EXPECT_STREQ(t->dlgInfo.dlgList[0].mServeTag, "rt");

    // Further local tags: copies of the first dialog, up to five in all.
    for (int i = 2; i <= 5; i++) {
        const std::string tag = "lt" + std::to_string(i);
        SCOPED_TRACE(tag);
        // A tag not seen before makes a new dialog as well as a new entry, and the dialog's local
        // tag is the new one, not the lt1 of its source.
        ASSERT_TRUE(determineSipDlg(t, ours(tag), &got, uFalse));
        EXPECT_NE(got, first);
        ASSERT_EQ(t->dlgInfo.mDlgCnt, i);
        const SipCallDlgEntry& e = t->dlgInfo.dlgList[i - 1];
        EXPECT_EQ(e.mDlgId, got);
        EXPECT_STREQ(e.mTag, tag.c_str());
        EXPECT_EQ(e.mRmtSupportedTagBit, SIP_CALL_TAG_timer);
        ASSERT_NE(dialog(got), nullptr);
        EXPECT_STREQ(dialog(got)->mLocalTag, tag.c_str());
    }
    SipDlgId again = 0;
    // A tag already listed is only looked up: lt3 gives the third entry, index 2, and the count
    // stays at five.
    ASSERT_TRUE(determineSipDlg(t, ours("lt3"), &again, uFalse));
    EXPECT_EQ(again, t->dlgInfo.dlgList[2].mDlgId);
    EXPECT_FALSE(determineSipDlg(t, ours("lt6"), &got, uFalse)) << "five dialogs at most";
    EXPECT_EQ(t->dlgInfo.mDlgCnt, 5);

    // An outgoing call never makes a dialog for a tag it does not know.
    SipCallCtx* o = start();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(rsp(180, "A"), sipRtn_OK);
    ASSERT_EQ(rsp(180, "B"), sipRtn_OK);
    // Forks of an outgoing call come from the peer's responses alone. An unknown tag is therefore
    // refused here, although the list holds two of five and has room.
    EXPECT_FALSE(determineSipDlg(o, msg(peerRsp(200, inv, "Z")), &got, uFalse));
    ASSERT_TRUE(determineSipDlg(o, msg(peerRsp(200, inv, "A")), &got, uFalse));
    EXPECT_EQ(got, o->dlgInfo.dlgList[0].mDlgId);
    EXPECT_EQ(o->dlgInfo.mDlgCnt, 2);
}

} // namespace
