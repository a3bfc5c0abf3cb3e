// A call this process receives, answered through the call API by a scripted
// user on the stack's kit: the caller's requests pushed, what goes out
// captured, the 100 ms wheel driven.
#include <gtest/gtest.h>

#include <algorithm>

#include "SipCallMgrTestUtil.h"

#include "BASE/Sec/SecMD5.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;
using dlgtest::headerOf;
using dlgtest::peerReq;
using siptest::gSent;

using Evts = std::vector<SipCallEvtId>;

const std::string kRel = "Require: 100rel\r\n";

// Gives the digest as lower-case hex, high four bits first, so a byte 0xa3 becomes "a3". The case
// matters: the digest answer in credentials() hashes the text of two inner hashes, and upper-case
// letters would give another result.
std::string md5Hex(const std::string& text)
{
    xuc8 d[SEC_MD5_DIGEST_LEN];
    secMD5((const xuc8*)text.data(), (xui32)text.size(), d);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (xuc8 b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A quoted parameter of a header value.
std::string param(const std::string& value, const std::string& name)
{
    // Looks for the name followed directly by an equals sign and a quote, so an unquoted parameter
    // such as algorithm=MD5 is not found. An absent parameter and an empty one both come back as
    // an empty string.
    size_t p = value.find(name + "=\"");
    if (p == std::string::npos)
        return "";
    // Steps over the name, the equals sign and the opening quote. For nonce="ab" found at 0 that
    // is 5 + 2 = 7, the index of 'a'; the closing quote is at 9, so two characters are returned.
    p += name.size() + 2;
    return value.substr(p, value.find('"', p) - p);
}

// Fixture for one received call at a time. start() brings in the INVITE and sets id, and make(),
// flag() and ctx() then work on that call. Requests are tied to transactions by a text built from
// the method or "inv", a number and callId, so these fields must still hold the INVITE's values
// when its ACK or CANCEL is sent.
class TermTest : public UserTest {
protected:
    // Tests that start a second call change this first; otherwise the new INVITE would carry the
    // dialog and transaction identity of the one before.
    std::string callId = "t1@x.test";
    // CSeq number of the INVITE last sent by the caller. onInvite() reuses it, and AuthTest moves
    // it on when it sends the INVITE again.
    xui32       cseq = 1;

    // A response of the user to a pending request; "Name: value" lines added.
    SipMsgId make(SipMethod m, xui16 code, const std::vector<std::string>& hdrs = {})
    {
        // Stays 0 if the response cannot be built. The check is an EXPECT because gtest's ASSERT
        // macros return without a value and so cannot stand in a function that returns one.
        SipMsgId msg = 0;
        EXPECT_EQ(sipCallMakeRsp(id, m, code, &msg), sipRtn_OK);
        return withHdrs(msg, hdrs);
    }
    SipMsgId inv(xui16 code, const std::vector<std::string>& hdrs = {}) { return make(sipMethod_INVITE, code, hdrs); }
    // The caller's INVITE; the user names its local tag and target.
    SipCallCtx* start(const std::string& extra = "", void (*tune)(SipCallParm&) = nullptr)
    {
        // The parameters belong to the one entity, so a change made by tune would reach later
        // calls too. They are saved here and put back once the INVITE has been taken in; a change
        // a test made before start() is part of the saved copy and survives.
        SipCallParm p = SipCallEntity::sInstance->mCcParm;
        if (tune != nullptr)
            tune(SipCallEntity::sInstance->mCcParm);
        gSent.clear();
        EXPECT_EQ(fromPeer(peerReq("INVITE", "inv" + std::to_string(cseq) + callId, "rt", "", cseq, callId, extra)), sipRtn_OK);
        SipCallEntity::sInstance->mCcParm = p;
        // The call is reached through the newest dialog. If the INVITE made no dialog or no call,
        // the result is null and id keeps its old value, which is why tests assert on the result
        // before going on.
        SipDlgCTX* d = dialog(lastDlg());
        SipCallCtx* c = d != nullptr ? call(d->mCallUsage) : nullptr;
        if (c == nullptr)
            return nullptr;
        id = c->callId;
        SipCallLocalInfo li{};
        // The mask names the two fields filled in below. The tag "lt1" must match the one req()
        // and onInvite() send, since the caller's later requests are matched to the dialog by it.
        li.bit_mask = SipCallLocalInfo_mLocalTag_present | SipCallLocalInfo_mLocalTarget_present;
        strcpy(li.mLocalTag, "lt1");
        strcpy(li.mLocalTarget, "<sip:b@10.0.0.1>");
        EXPECT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_OK);
        // Drops what the user was told during set-up, so that heard() in a test begins with what
        // happens after start().
        User::sEvts.clear();
        return c;
    }
    // A request of the caller in the call's dialog.
    SipRtn req(const std::string& method, xui32 n, const std::string& extra = "", const std::string& cseqMethod = "")
    {
        return fromPeer(peerReq(method, method + std::to_string(n) + callId, "rt", "lt1", n, callId, extra, cseqMethod));
    }
    // CANCEL, or ACK to a failure: on the INVITE's transaction.
    SipRtn onInvite(const std::string& method)
    {
        // An ACK carries the local tag from the response it acknowledges, while a CANCEL repeats
        // the INVITE's To, which had none yet. Passing "INVITE" gives a retransmission of the
        // first request.
        return fromPeer(peerReq(method, "inv" + std::to_string(cseq) + callId, "rt", method == "ACK" ? "lt1" : "", cseq, callId));
    }
    std::string lastSent() const { return gSent.empty() ? "" : gSent.back().text; }
    // Eleven characters are "SIP/2.0 " (8) and the three digits of the code; the reason phrase is
    // left out of the comparison.
    static std::string status(const std::string& text) { return text.substr(0, 11); }
    SipCallCtx* ctx() const { return call(id); }
    // False also when the call is gone, so a check that a flag is clear says nothing about the
    // call still being there.
    bool flag(xui32 f) const { return ctx() != nullptr && sipCallFlagIsSet(ctx()->flags, f); }
};

// Passed to start() as tune: the INVITE then stays in Trying with nothing sent, until the user
// answers.
void noTrying(SipCallParm& p) { p.mSendTrying2INVITE = uFalse; }

TEST_F(TermTest, AHundredGoesOutOnceAndOnlyFromTryingWhenTheManagerSendsNone)
{
    // The manager answered 100 itself: the user's 100 fails in every state.
    ASSERT_NE(start("Supported: 100rel\r\n"), nullptr);
    ASSERT_EQ(state(), sipCallState_Proceeding);
    // Removes the manager's own 100, so that the count further down covers just the user's
    // responses.
    gSent.clear();
    EXPECT_EQ(cmd(sipCallAccept, inv(100)), sipRtn_InvalidMsg);
    ASSERT_EQ(cmd(sipCallAccept, inv(180)), sipRtn_OK);
    ASSERT_EQ(state(), sipCallState_Early);
    EXPECT_EQ(cmd(sipCallAccept, inv(100)), sipRtn_InvalidMsg);
    // One message for three commands: the two refused 100s left nothing on the wire. Its To tag is
    // the one the user set in start().
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 180");
    EXPECT_NE(headerOf(gSent[0].text, "To").find("tag=lt1"), std::string::npos);

    // Without it, the user's 100 passes in Trying only.
    callId = "t2@x.test";
    ASSERT_NE(start("", noTrying), nullptr);
    ASSERT_EQ(state(), sipCallState_Trying);
    // start() empties the capture before pushing the INVITE, so this proves that the manager sent
    // no answer of its own.
    EXPECT_TRUE(gSent.empty());
    ASSERT_EQ(cmd(sipCallAccept, inv(100)), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Proceeding);
    EXPECT_EQ(cmd(sipCallAccept, inv(100)), sipRtn_InvalidMsg);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 100");
}

TEST_F(TermTest, AReliableProvisionalResponseWaitsForItsPrackAndRSeqOnlyGrows)
{
    // The caller must name 100rel in Supported or Require before a provisional response may be
    // sent reliably to it.
    SipCallCtx* c = start("Supported: 100rel\r\n");
    ASSERT_NE(c, nullptr);
    gSent.clear();
    ASSERT_EQ(cmd(sipCallAccept, inv(183, {"Require: 100rel", "RSeq: 5"})), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(headerOf(gSent[0].text, "RSeq"), "5");
    // A reference into the call's own dialog list, read again after later commands to see the new
    // RSeq. It holds as long as the call lives.
    const SipCallDlgEntry& e = c->dlgInfo.dlgList[0];
    EXPECT_TRUE(e.mRequiredPRACK);
    EXPECT_EQ(e.mRSeq, 5u);
    EXPECT_TRUE(flag(sipCallFlag_isNotAckPR));
    EXPECT_EQ(state(), sipCallState_Early);

    // A second reliable one before the PRACK is refused and not sent.
    EXPECT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel", "RSeq: 6"})), sipRtn_ProtocolErr);
    EXPECT_EQ(gSent.size(), 1u);

    // A PRACK naming another RSeq acknowledges nothing: 481.
    ASSERT_EQ(req("PRACK", 2, "RAck: 4 1 INVITE\r\n"), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(status(gSent[1].text), "SIP/2.0 481");
    EXPECT_EQ(headerOf(gSent[1].text, "CSeq"), "2 PRACK");
    EXPECT_TRUE(flag(sipCallFlag_isNotAckPR));
    EXPECT_TRUE(heard().empty());

    // The right one goes to the user, who answers it.
    ASSERT_EQ(req("PRACK", 4, "RAck: 5 1 INVITE\r\n"), sipRtn_OK);
    EXPECT_FALSE(flag(sipCallFlag_isNotAckPR));
    EXPECT_EQ(heard(), Evts{sipCallEvtId_SubReq});
    ASSERT_EQ(cmd(sipCallSubRsp, make(sipMethod_PRACK, 200)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_EQ(headerOf(gSent[2].text, "CSeq"), "4 PRACK");

    // After it: lower is an error, equal is dropped, higher goes out.
    EXPECT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel", "RSeq: 4"})), sipRtn_ProtocolErr);
    EXPECT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel", "RSeq: 5"})), sipRtn_OK);
    EXPECT_EQ(gSent.size(), 3u);
    EXPECT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel"})), sipRtn_OK) << "no RSeq: dropped";
    EXPECT_EQ(gSent.size(), 3u);
    ASSERT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel", "RSeq: 6"})), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 4u);
    EXPECT_EQ(e.mRSeq, 6u);
    EXPECT_TRUE(flag(sipCallFlag_isNotAckPR));
    // One without RAck is answered at once, naming what it lacks.
    User::sEvts.clear();
    // The 180 with RSeq 6 is still unacknowledged here. The faulty PRACK must not clear that wait,
    // nor reach the user.
    ASSERT_EQ(req("PRACK", 5), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 5u);
    EXPECT_EQ(gSent[4].text.substr(0, gSent[4].text.find("\r\n")), "SIP/2.0 400 Missing RAck Header");
    EXPECT_EQ(headerOf(gSent[4].text, "CSeq"), "5 PRACK");
    EXPECT_TRUE(flag(sipCallFlag_isNotAckPR));
    EXPECT_TRUE(heard().empty());
}

TEST_F(TermTest, AnAnsweredCallTakesTheSessionTimerAndReportsAMissingAck)
{
    ASSERT_NE(start("Supported: timer\r\nSession-Expires: 1800\r\n"), nullptr);
    ASSERT_EQ(cmd(sipCallAccept, inv(180)), sipRtn_OK);
    gSent.clear();
    // With refresher=uac the caller, who sent the INVITE, has to refresh the session. The timer is
    // started by the 200 itself, without waiting for the ACK.
    ASSERT_EQ(cmd(sipCallAnswer, inv(200, {"Supported: timer", "Require: timer", "Session-Expires: 1800;refresher=uac"})),
              sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(state(), sipCallState_Confirmed);
    Boolean running = uFalse;
    ASSERT_EQ(sipCallCheckSessTimer(id, &running), sipRtn_OK);
    EXPECT_TRUE(running);
    EXPECT_TRUE(heard().empty());
    // The dialog layer gives up on the ACK after 64 T1.
    run(33000);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_No2xxAck});
    EXPECT_EQ(state(), sipCallState_Confirmed);
}

// A refresh by UPDATE answered 2xx with a refresher starts or refreshes the
// session timer whatever the INVITE's exchange left: the refresher is judged
// against the UPDATE it answers. The caller refreshes; each refresh moves
// the expiry a whole interval on.
TEST_F(TermTest, ARefreshByUpdateRearmsTheSessionTimerWhateverTheInviteCarried)
{
    struct Case {
        const char*              name;
        std::string              invite;
        std::vector<std::string> ok; // headers of the INVITE's 200
        // Whether the session timer already runs after the INVITE's exchange. It does when the 200
        // carries Session-Expires; the caller's header alone is not enough, as the first case
        // shows.
        bool                     runningBefore;
    } cases[] = {
        {"INVITE with Session-Expires, its 200 without", "Supported: timer\r\nSession-Expires: 90\r\n",
         {"Supported: timer"}, false},
        {"INVITE without Session-Expires", "Supported: timer\r\n", {"Supported: timer"}, false},
        {"session timer of the INVITE's 200", "Supported: timer\r\nSession-Expires: 90\r\n",
         {"Require: timer", "Session-Expires: 90;refresher=uac"}, true},
    };
    const std::string se = "Session-Expires: 90;refresher=uac";
    int               n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        callId = std::string("se") + std::to_string(++n) + "@x.test";
        ASSERT_NE(start(k.invite), nullptr);
        ASSERT_EQ(cmd(sipCallAnswer, inv(200, k.ok)), sipRtn_OK);
        // Ends the wait for the ACK. Without it the 60 s runs below would pass 32 s and the user
        // would hear of a missing ACK among the events checked.
        ASSERT_EQ(req("ACK", 1), sipRtn_OK);
        ASSERT_EQ(state(), sipCallState_Confirmed);
        Boolean running = uFalse;
        ASSERT_EQ(sipCallCheckSessTimer(id, &running), sipRtn_OK);
        ASSERT_EQ(running, k.runningBefore ? uTrue : uFalse);
        ULogCapture log("call-refresh", LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP | MOD_LIBPS);
        User::sEvts.clear();
        // These are the UPDATEs' CSeq numbers, following the INVITE's 1. The loop variable hides
        // the fixture's cseq, which stays at 1.
        for (xui32 cseq : {2u, 3u}) {
            SCOPED_TRACE(cseq);
            // Two thirds of the interval after the last refresh, or the set-up.
            run(60000);
            EXPECT_EQ(heard(), Evts{}) << "expired before its refresh";
            ASSERT_EQ(req("UPDATE", cseq, "Supported: timer\r\n" + se + "\r\n"), sipRtn_OK);
            ASSERT_EQ(heard(), Evts{sipCallEvtId_SubReq});
            User::sEvts.clear();
            gSent.clear();
            // In this exchange uac is the sender of the UPDATE, the caller, so the refresher seen
            // from this side is Remote. The manager starts the timer when the user's 200 goes out,
            // not when the UPDATE comes in.
            ASSERT_EQ(cmd(sipCallSubRsp, make(sipMethod_UPDATE, 200, {"Require: timer", se})), sipRtn_OK);
            ASSERT_EQ(gSent.size(), 1u);
            ASSERT_EQ(sipCallCheckSessTimer(id, &running), sipRtn_OK);
            EXPECT_TRUE(running);
            ASSERT_NE(ctx(), nullptr);
            EXPECT_EQ(ctx()->detSessRefresher, sipCallSessRefresher_Remote);
            EXPECT_EQ(ctx()->sessExpiresVal, 90u);
            // As the other side refreshes, this side just waits for the expiry; a running refresh
            // timer would mean that it took the refreshing on itself.
            EXPECT_NE(ctx()->timer.tmVal[sipCallTimerId_Sess_expiration_await], 0u);
            EXPECT_EQ(ctx()->timer.tmVal[sipCallTimerId_Sess_refresh_await], 0u);
        }
        EXPECT_EQ(log.count("protocol error"), 0) << log.text();
        // No refresh after the last one: the session expires a whole
        // interval after it.
        run(89000);
        // 89 s after the last refresh nothing has happened; 2 s more make 91 s, past the 90 s
        // interval. The two runs pin the expiry to that window.
        EXPECT_EQ(heard(), Evts{});
        run(2000);
        EXPECT_EQ(heard(), Evts{sipCallEvtId_SessExpired});
    }
}

TEST_F(TermTest, ARejectedCallEndsAtItsAckOrTheCompleteWait)
{
    for (bool acked : {true, false}) {
        SCOPED_TRACE(acked);
        callId = acked ? "r1@x.test" : "r2@x.test";
        User::sEvts.clear();
        ASSERT_NE(start(), nullptr);
        gSent.clear();
        ASSERT_EQ(cmd(sipCallReject, inv(486)), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(state(), sipCallState_Rejected);
        // A rejected call is not released at once: it stays until the ACK or the end of the wait,
        // so its release cause can still be read below.
        EXPECT_TRUE(flag(sipCallFlag_waitACK4Rel));
        SipCallRelCause cause = sipCallRelCause_Unknown;
        SipCallRelLoc   loc = sipCallRelLoc_Unknown;
        ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
        EXPECT_EQ(cause, sipCallRelCause_Error_response);
        EXPECT_EQ(loc, sipCallRelLoc_Local);
        // The response can still be built, but the state refuses to send it: a rejected INVITE
        // cannot be answered afterwards.
        EXPECT_EQ(cmd(sipCallAnswer, inv(200)), sipRtn_BadState);
        if (acked) {
            ASSERT_EQ(onInvite("ACK"), sipRtn_OK);
        } else {
            // The call is there after 9.5 s and gone after 10.5 s, which places the end of the
            // wait between the two.
            run(9500);
            ASSERT_NE(ctx(), nullptr);
            run(1000);
        }
        EXPECT_EQ(ctx(), nullptr);
        // Terminated comes once, whichever way the call ended.
        EXPECT_EQ(heard(), Evts{sipCallEvtId_Terminated});
    }
}

TEST_F(TermTest, ACancelBeforeTheAnswerEndsTheCallOnceEverythingIsAnswered)
{
    struct Case {
        const char* name;
        bool        managerAnswers; // mSend2xx2CANCEL
        bool        acked;
    } cases[] = {
        {"200 by the manager, ACK", true, true},
        {"200 by the user, ACK", false, true},
        {"200 by the user, no ACK", false, false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        callId = "x" + std::to_string(++n) + "@x.test";
        User::sEvts.clear();
        // Set before start(), so that it is in force when the call is made. start() restores the
        // parameters as it found them, so the value lasts until the next round.
        SipCallEntity::sInstance->mCcParm.mSend2xx2CANCEL = k.managerAnswers ? uTrue : uFalse;
        ASSERT_NE(start(), nullptr);
        ASSERT_EQ(state(), sipCallState_Proceeding);
        gSent.clear();
        ASSERT_EQ(onInvite("CANCEL"), sipRtn_OK);
        EXPECT_EQ(state(), sipCallState_Canceled);
        EXPECT_EQ(heard(), Evts{sipCallEvtId_Canceled});
        // A cancelled call owes two answers, one to the CANCEL and a final one to the INVITE, and
        // a flag stands for each. When the manager answers the CANCEL itself, the first is no
        // longer owed by the time the user hears of it.
        EXPECT_EQ(flag(sipCallFlag_waitSndRsp2CANCEL), !k.managerAnswers);
        EXPECT_TRUE(flag(sipCallFlag_waitSndFinalRsp4Rel));
        if (!k.managerAnswers) {
            EXPECT_TRUE(gSent.empty());
            ASSERT_EQ(cmd(sipCallSubRsp, make(sipMethod_CANCEL, 200)), sipRtn_OK);
        }
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(status(gSent[0].text), "SIP/2.0 200");
        // CANCEL shares the INVITE's number, so the method in CSeq is what tells the two answers
        // apart.
        EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), "1 CANCEL");
        // The 487 to the INVITE is the user's task in all three cases. The state stays Canceled
        // and does not turn to Rejected, unlike after a plain sipCallReject.
        ASSERT_EQ(cmd(sipCallReject, inv(487)), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 2u);
        EXPECT_EQ(status(gSent[1].text), "SIP/2.0 487");
        EXPECT_EQ(state(), sipCallState_Canceled);
        if (k.acked) {
            ASSERT_EQ(onInvite("ACK"), sipRtn_OK);
        } else {
            run(9500);
            ASSERT_NE(ctx(), nullptr);
            run(1000);
        }
        EXPECT_EQ(ctx(), nullptr);
        EXPECT_EQ(heard(), (Evts{sipCallEvtId_Canceled, sipCallEvtId_Terminated}));
    }
    // The loop's last round left this at uFalse; it lives in the entity and not in the call.
    SipCallEntity::sInstance->mCcParm.mSend2xx2CANCEL = uTrue;

    // In Trying (no 100 yet) a CANCEL is refused and the call goes on.
    callId = "x9@x.test";
    User::sEvts.clear();
    ASSERT_NE(start("", noTrying), nullptr);
    gSent.clear();
    ASSERT_EQ(onInvite("CANCEL"), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 400");
    EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), "1 CANCEL");
    EXPECT_EQ(state(), sipCallState_Trying);
    EXPECT_TRUE(heard().empty());
    // The refused CANCEL left the INVITE's transaction open, so the call goes from Trying straight
    // to Confirmed.
    EXPECT_EQ(cmd(sipCallAnswer, inv(200)), sipRtn_OK);
    EXPECT_EQ(state(), sipCallState_Confirmed);
}

// The user is told first and may answer itself; a user that does not gets
// the INVITE answered 500 by the call manager.
TEST_F(TermTest, AReliableResponseNeverPrackedGets500AndEndsAtTheAck)
{
    // Shortens the time the stack keeps trying for a PRACK, so that the 2600 ms run below goes
    // past it.
    sipTrsSetTimeVal(ent, sipTrsTimerProvRetrans, 2000);
    ASSERT_NE(start("Supported: 100rel\r\n"), nullptr);
    ASSERT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel", "RSeq: 1"})), sipRtn_OK);
    gSent.clear();
    run(2600);
    ASSERT_FALSE(gSent.empty());
    // The capture may also hold repeats of the unacknowledged 180, so the last message is looked
    // at instead of the count.
    EXPECT_EQ(status(lastSent()), "SIP/2.0 500") << lastSent();
    EXPECT_EQ(headerOf(lastSent(), "CSeq"), "1 INVITE");
    EXPECT_EQ(state(), sipCallState_Rejected);
    SipCallRelCause cause = sipCallRelCause_Unknown;
    SipCallRelLoc   loc = sipCallRelLoc_Unknown;
    ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
    // The cause names the missing PRACK, not the error response sent because of it; a user's own
    // rejection gives Error_response instead.
    EXPECT_EQ(cause, sipCallRelCause_No_prack);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_NoPrack});
    ASSERT_EQ(onInvite("ACK"), sipRtn_OK);
    EXPECT_EQ(ctx(), nullptr);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_NoPrack, sipCallEvtId_Terminated}));
}

TEST_F(TermTest, AUserThatAnswersTheUnprackedInviteItselfSendsTheOnlyFinalAnswer)
{
    sipTrsSetTimeVal(ent, sipTrsTimerProvRetrans, 2000);
    ASSERT_NE(start("Supported: 100rel\r\n"), nullptr);
    ASSERT_EQ(cmd(sipCallAccept, inv(180, {"Require: 100rel", "RSeq: 1"})), sipRtn_OK);
    // Told, the user refuses the INVITE with its own 504 at once.
    SipRtn answered = sipRtn_InternalErr;
    // Runs inside run(), while the manager is still reporting the event, so the user's 504 goes
    // out before the manager decides on its own 500. The hook holds references to locals and must
    // be cleared before the test returns; keep ASSERTs, which return early, out of the lines
    // between.
    User::sHook = [&](const UserEvt& e) {
        if (e.evt.evtId == sipCallEvtId_NoPrack)
            answered = cmd(sipCallReject, inv(504));
    };
    gSent.clear();
    run(2600);
    User::sHook = nullptr;
    EXPECT_EQ(answered, sipRtn_OK);
    // Each final answer once, however often the stack sent it.
    std::vector<std::string> finals;
    // Skips 1xx responses and collapses identical texts, since an unacknowledged final answer is
    // retransmitted. A 500 from the manager would differ from the 504 and make the count 2.
    for (const auto& m : gSent)
        if (m.text.compare(0, 9, "SIP/2.0 1") != 0 && std::find(finals.begin(), finals.end(), m.text) == finals.end())
            finals.push_back(m.text);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(status(finals[0]), "SIP/2.0 504");
    EXPECT_EQ(state(), sipCallState_Rejected);
    ASSERT_EQ(onInvite("ACK"), sipRtn_OK);
    EXPECT_EQ(ctx(), nullptr);
    EXPECT_EQ(heard(), (Evts{sipCallEvtId_NoPrack, sipCallEvtId_Terminated}));
}

// The caller's INVITE with credentials for the last challenge.
class AuthTest : public TermTest {
protected:
    std::string challenge; // the last 401's WWW-Authenticate

    void SetUp() override
    {
        // The base fixture comes first, as start() needs its stack. When a test body begins, the
        // INVITE is in and the user's credentials are set; name, realm and password must agree
        // with what credentials() hashes.
        TermTest::SetUp();
        ASSERT_NE(start(), nullptr);
        SipAuthInfo a{};
        strcpy(a.mPrid, "alice@x.test");
        strcpy(a.mRealm, "x.test");
        a.mAlg = sipDigestAlg_MD5;
        strcpy(a.u.digestMD5.u.mPasswd, "s3cret");
        ASSERT_EQ(sipCallSetAuth(id, &a), sipRtn_OK);
    }
    SipRtn challengeOnce()
    {
        gSent.clear();
        // uFalse asks for a 401 with WWW-Authenticate, where uTrue would give a 407; message 0
        // lets the manager build it. If not exactly one message goes out, challenge keeps its old
        // value.
        SipRtn r = sipCallReqAuth(id, uFalse, 0);
        if (r == sipRtn_OK && gSent.size() == 1)
            challenge = headerOf(gSent[0].text, "WWW-Authenticate");
        return r;
    }
    // The caller's ACK to the last challenge, then its INVITE with credentials.
    SipRtn credentials(const std::string& password, bool ackFirst = true)
    {
        // Without the ACK, the challenged INVITE's transaction is still open when the new INVITE
        // arrives, and the call has two INVITE transactions to keep apart.
        if (ackFirst) {
            EXPECT_EQ(fromPeer(peerReq("ACK", "inv" + std::to_string(cseq) + callId, "rt", "lt1", cseq, callId)),
                      sipRtn_OK);
            EXPECT_EQ(state(), sipCallState_Challenging);
        }
        const std::string uri = "sip:b@10.0.0.1", nonce = param(challenge, "nonce"), realm = param(challenge, "realm");
        // Digest answer without qop: MD5 of MD5(user:realm:password), the nonce and
        // MD5(method:uri), joined by colons. The uri must be the same text as in the header below,
        // or the right password would fail too.
        const std::string rsp = md5Hex(md5Hex("alice@x.test:" + realm + ":" + password) + ":" + nonce + ":" +
                                       md5Hex("INVITE:" + uri));
        std::string v = "Digest username=\"alice@x.test\", realm=\"" + realm + "\", uri=\"" + uri + "\", nonce=\"" +
                        nonce + "\", response=\"" + rsp + "\", algorithm=MD5";
        // An opaque value has to be returned unchanged when the challenge has one, and left out
        // when it has none.
        const std::string opaque = param(challenge, "opaque");
        if (!opaque.empty())
            v += ", opaque=\"" + opaque + "\"";
        ++cseq;
        gSent.clear();
        return fromPeer(peerReq("INVITE", "inv" + std::to_string(cseq) + callId, "rt", "", cseq, callId,
                                "Authorization: " + v + "\r\n"));
    }
};

TEST_F(AuthTest, BadCredentialsAfterTheLastChallengeAre403AndRejected)
{
    for (int i = 1; i <= 4; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(challengeOnce(), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(status(gSent[0].text), "SIP/2.0 401");
        ASSERT_NE(challenge, "");
        EXPECT_EQ(state(), sipCallState_Challenging);
        // The count goes up with each challenge sent. Bad credentials after challenges 1 to 3 go
        // to the user as AuthFailed; after the fourth the manager answers by itself.
        EXPECT_EQ(ctx()->authCnt, i);
        User::sEvts.clear();
        ASSERT_EQ(credentials("wrong", i < 4), sipRtn_OK);
        if (i < 4) {
            EXPECT_EQ(heard(), Evts{sipCallEvtId_AuthFailed});
            EXPECT_EQ(state(), sipCallState_Challenging);
        }
    }
    // The 403 answers the new INVITE while the old one awaits its ACK.
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(status(lastSent()), "SIP/2.0 403");
    EXPECT_EQ(headerOf(lastSent(), "CSeq"), std::to_string(cseq) + " INVITE");
    // Events were cleared before the fourth try, so the user got no AuthFailed for it and learns
    // the reason from the release cause.
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(state(), sipCallState_Rejected);
    SipCallRelCause cause = sipCallRelCause_Unknown;
    SipCallRelLoc   loc = sipCallRelLoc_Unknown;
    ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
    EXPECT_EQ(cause, sipCallRelCause_MaxAuthCntReached);
}

TEST_F(AuthTest, WithoutALimitEveryBadCredentialIsTheUsersAndGoodOnesAuthenticate)
{
    // Set on the call's own copy, because SetUp() has already started the call and the entity's
    // parameters no longer reach it. With 0 there is no limit: five failures pass, one more than
    // the previous test allows.
    ctx()->ccParm.mMaxAuthCnt = 0;
    for (int i = 1; i <= 5; i++) {
        ASSERT_EQ(challengeOnce(), sipRtn_OK);
        User::sEvts.clear();
        ASSERT_EQ(credentials("wrong"), sipRtn_OK);
        EXPECT_EQ(heard(), Evts{sipCallEvtId_AuthFailed});
    }
    EXPECT_EQ(state(), sipCallState_Challenging);
    ASSERT_EQ(challengeOnce(), sipRtn_OK);
    User::sEvts.clear();
    ASSERT_EQ(credentials("s3cret", false), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Authenticated});
    EXPECT_TRUE(flag(sipCallFlag_isAuthed));
    // The manager's 100 answers the new INVITE while the old one awaits its ACK.
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 100");
    EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), std::to_string(cseq) + " INVITE");
    // Good credentials set the flag but do not move the state; that changes when the user answers
    // the new INVITE.
    EXPECT_EQ(state(), sipCallState_Challenging);
    ASSERT_EQ(cmd(sipCallAnswer, inv(200)), sipRtn_OK);
    EXPECT_EQ(headerOf(lastSent(), "CSeq"), std::to_string(cseq) + " INVITE");
    EXPECT_EQ(state(), sipCallState_Confirmed);
}

// The caller's INVITE with credentials came before its ACK of the challenge:
// the user's answers go on the new INVITE's transaction, and an answer built
// for the challenged INVITE, which already has its final response, is
// refused rather than lost.
TEST_F(AuthTest, AnswersWhileTheChallengesAckIsOutstandingTakeTheNewInvite)
{
    ASSERT_EQ(challengeOnce(), sipRtn_OK);
    // Has to be built before the new INVITE arrives, so that it belongs to the challenged one.
    // Built later it would be a valid answer.
    const SipMsgId stale = inv(180);
    User::sEvts.clear();
    ASSERT_EQ(credentials("s3cret", false), sipRtn_OK);
    EXPECT_EQ(heard(), Evts{sipCallEvtId_Authenticated});
    gSent.clear();
    EXPECT_NE(cmd(sipCallAccept, stale), sipRtn_OK);
    EXPECT_TRUE(gSent.empty());
    // credentials() has moved cseq on, so this is "2 INVITE". An answer with "1 INVITE" would have
    // gone to the challenged transaction.
    const std::string cseqNow = std::to_string(cseq) + " INVITE";
    for (xui16 code : {180, 200}) {
        SCOPED_TRACE(code);
        gSent.clear();
        ASSERT_EQ(cmd(code == 180 ? sipCallAccept : sipCallAnswer, inv(code)), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(status(gSent[0].text), "SIP/2.0 " + std::to_string(code));
        EXPECT_EQ(headerOf(gSent[0].text, "CSeq"), cseqNow);
    }
    EXPECT_EQ(state(), sipCallState_Confirmed);
}

TEST_F(TermTest, TheAuthenticationAndLocalInfoCallsCheckTheirArguments)
{
    ASSERT_NE(start(), nullptr);
    // Takes in all levels and modules, so that the password check below covers whatever
    // sipCallSetAuth logs, for accepted and for refused data.
    ULogCapture log("callterm", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    SipAuthInfo good{};
    strcpy(good.mPrid, "alice@x.test");
    strcpy(good.mRealm, "x.test");
    good.mAlg = sipDigestAlg_MD5;
    strcpy(good.u.digestMD5.u.mPasswd, "pw-never-logged");
    struct Case {
        const char* name;
        void (*edit)(SipAuthInfo&);
        SipRtn want;
    } cases[] = {
        {"good", [](SipAuthInfo&) {}, sipRtn_OK},
        {"no prid", [](SipAuthInfo& a) { a.mPrid[0] = '\0'; }, sipRtn_InvalParam},
        {"no realm", [](SipAuthInfo& a) { a.mRealm[0] = '\0'; }, sipRtn_InvalParam},
        {"no password", [](SipAuthInfo& a) { a.u.digestMD5.u.mPasswd[0] = '\0'; }, sipRtn_InvalParam},
        {"unknown algorithm", [](SipAuthInfo& a) { a.mAlg = sipDigestAlg_Max; }, sipRtn_InvalParam},
        {"AKA without xres", [](SipAuthInfo& a) { a.mAlg = sipDigestAlg_AKAv1_MD5; a.u.digestAKA.mAuthInfoLen = 32; },
         sipRtn_InvalParam},
        {"AKA xres beyond its field",
         [](SipAuthInfo& a) {
             a.mAlg = sipDigestAlg_AKAv1_MD5;
             a.u.digestAKA.mAuthInfoLen = 32;
             a.u.digestAKA.mXresLen = 41;
         },
         sipRtn_InvalParam},
        {"AKA auth info beyond its field",
         [](SipAuthInfo& a) {
             a.mAlg = sipDigestAlg_AKAv1_MD5;
             // The other length has an ordinary value, so the refusal can come from this one
             // alone. The case above does the same the other way round.
             a.u.digestAKA.mAuthInfoLen = 65;
             a.u.digestAKA.mXresLen = 16;
         },
         sipRtn_InvalParam},
        {"ZQ nonce beyond its field",
         [](SipAuthInfo& a) {
             a.mAlg = sipDigestAlg_MD5_ZQ;
             a.u.digestMD5ZQ.mNonceLen = 129;
             strcpy(a.u.digestMD5ZQ.mResponse, "0123456789abcdef0123456789abcdef");
         },
         sipRtn_InvalParam},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh copy for each case, so that one edit does not carry over into the next.
        SipAuthInfo a = good;
        k.edit(a);
        EXPECT_EQ(sipCallSetAuth(id, &a), k.want);
    }
    // Three kinds of bad call give three codes: no id, no data, and an id that names no call.
    EXPECT_EQ(sipCallSetAuth(0, &good), sipRtn_BadArg);
    EXPECT_EQ(sipCallSetAuth(id, nullptr), sipRtn_InvalParam);
    EXPECT_EQ(sipCallSetAuth(id + 0x100, &good), sipRtn_NotExist);
    EXPECT_EQ(log.text().find("pw-never-logged"), std::string::npos);

    // A challenge built here; the user's must be a 401 or 407.
    gSent.clear();
    // The lambda fits sipCallReqAuth, with its extra argument, to the id-and-message form that
    // cmd() takes. The 403 is refused before anything is sent, so the INVITE is still open for the
    // challenge below.
    EXPECT_EQ(cmd([](SipCallId c, SipMsgId m) { return sipCallReqAuth(c, uFalse, m); }, inv(403)),
              sipRtn_InvalidMsg);
    EXPECT_EQ(sipCallReqAuth(0, uTrue, 0), sipRtn_BadArg);
    ASSERT_EQ(sipCallReqAuth(id, uTrue, 0), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 407");
    EXPECT_NE(headerOf(gSent[0].text, "Proxy-Authenticate"), "");

    // Local data only before the answer, on a received call.
    SipCallLocalInfo li{};
    li.bit_mask = SipCallLocalInfo_mLocalSeq_present;
    li.mLocalSeq = 7;
    EXPECT_EQ(sipCallSetLocalInfo(id, nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_BadState) << "Challenging";
    // The challenged INVITE has its final response: an answer to it cannot
    // go. The checks after the answer run on a call answered at once.
    EXPECT_EQ(cmd(sipCallAnswer, inv(200)), sipRtn_TransportFail);
    callId = "t2@x.test";
    ASSERT_NE(start(), nullptr);
    ASSERT_EQ(cmd(sipCallAnswer, inv(200)), sipRtn_OK);
    EXPECT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_BadState);
    EXPECT_EQ(sipCallReqAuth(id, uFalse, 0), sipRtn_BadState);
    EXPECT_EQ(sipCallSetAuth(id, &good), sipRtn_BadState);

    SipCallCreateInfo ci = createInfo("o1@x.test");
    SipCallId         orig = 0;
    ASSERT_EQ(sipCallCreate(&orig, CallTest::peer(), &ci), sipRtn_OK);
    // A call this side made fails on its direction, with other codes than the BadState of an
    // answered one.
    EXPECT_EQ(sipCallSetLocalInfo(orig, &li), sipRtn_Unexpected);
    EXPECT_EQ(sipCallSetAuth(orig, &good), sipRtn_ProtocolErr);

    callId = "t3@x.test";
    ASSERT_NE(start(), nullptr);
    // The mask names just the sequence number, so the tag and target set in start() must survive;
    // the dialog is read back to show all three.
    ASSERT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_OK);
    SipDlgInfo d{};
    ASSERT_EQ(sipDlgGetInfo(ctx()->dlgInfo.dlgList[0].mDlgId, &d), sipRtn_OK);
    EXPECT_EQ(d.mLocalCSeq, 7u);
    EXPECT_STREQ(d.mLocalTag, "lt1");
    EXPECT_STREQ(d.mLocalTargetURI, "<sip:b@10.0.0.1>");
    // The user's own challenge keeps its code.
    ASSERT_EQ(sipCallSetAuth(id, &good), sipRtn_OK);
    gSent.clear();
    // The flag asks for the proxy form, but the user's message is a 401 and its code decides, down
    // to the header that goes with it.
    ASSERT_EQ(cmd([](SipCallId c, SipMsgId m) { return sipCallReqAuth(c, uTrue, m); }, inv(401)), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 401");
    EXPECT_NE(headerOf(gSent[0].text, "WWW-Authenticate"), "");
}

} // namespace

namespace {
// The INVITE server transaction of the call's first request.
SipTrsId inviteServer(SipEntity* e)
{
    // Returns the lowest matching id, which is the right one as long as the test has a single
    // call. 0 means none was found.
    for (SipTrsId i = 1; i < 4096; i++) {
        SipTrs* t = e->mTrsEntity->mFindTrs(i);
        if (t != nullptr && !t->mIsClientTrs && t->mMsgInfo.mMethod == sipMethod_INVITE)
            return i;
    }
    return 0;
}

xui32 heldMsgs()
{
    xui32 h = 0;
    sipMsgGetHoldNum(&h, nullptr);
    return h;
}
} // namespace

// An answer the INVITE's transaction no longer takes (the stack answered it
// already) is refused back to the user: nothing goes out, the call does not
// count as answered, and the user may release it.
TEST_F(TermTest, AnAnswerTheTransactionRefusesIsNotTakenAsSent)
{
    ASSERT_NE(start(), nullptr);
    ASSERT_EQ(cmd(sipCallAccept, inv(180)), sipRtn_OK);
    SipTrsId srv = inviteServer(ent);
    ASSERT_NE(srv, 0u);
    SipMsgId fail = 0;
    // Answers through the transaction layer, behind the call manager's back: the call still
    // believes that its INVITE is open and lets the user's 200 through to the transaction.
    ASSERT_EQ(sipTrsMakeResponse(ent, 500, srv, &fail, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(ent, srv, fail, nullptr, nullptr, nullptr), sipRtn_OK);
    gSent.clear();
    // Taken after the 500 was sent, as its transaction may keep that message. The same count
    // afterwards shows that the refused 200 was given back and not left held.
    xui32 held = heldMsgs();
    EXPECT_NE(cmd(sipCallAnswer, inv(200)), sipRtn_OK);
    EXPECT_TRUE(gSent.empty()) << lastSent();
    EXPECT_EQ(heldMsgs(), held);
    EXPECT_NE(state(), sipCallState_Confirmed);
    // The user releases it; nothing is left.
    ASSERT_EQ(sipCallTerm(id), sipRtn_OK);
    // No ACK comes for the 500, so its transaction has to run out by its own timers before the
    // count can be 0.
    run(33000);
    EXPECT_EQ(heldTrs(), 0u);
}

// A call its user ends before answering leaves no caller in silence: the
// INVITE gets the stack's 500 with one MIN line, its retransmission the
// same 500, and once the caller acknowledges it nothing is left.
TEST_F(TermTest, ACallEndedBeforeAnyAnswerGets500)
{
    ASSERT_NE(start(), nullptr);
    ASSERT_EQ(cmd(sipCallAccept, inv(180)), sipRtn_OK);
    gSent.clear();
    ULogCapture log("untaken", LOG_MIN, MOD_LIBPS);
    ASSERT_EQ(sipCallTerm(id), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(status(gSent[0].text), "SIP/2.0 500");
    EXPECT_TRUE(log.has("INVITE ended by its user (Dialog) before a final answer: 500")) << log.text();
    EXPECT_EQ(ctx(), nullptr);
    // Same transaction text as the first INVITE, so it counts as a retransmission: the transaction
    // repeats its stored answer even though the call is already gone.
    ASSERT_EQ(onInvite("INVITE"), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[1].text, gSent[0].text);
    const std::string to = headerOf(gSent[0].text, "To");
    ASSERT_NE(to.find(";tag="), std::string::npos) << to;
    // The tag is read from the 500 itself, skipping the five characters of ";tag=". onInvite() is
    // not used for the ACK because it has the fixed tag "lt1" built in.
    const std::string tag = to.substr(to.find(";tag=") + 5);
    ASSERT_EQ(fromPeer(peerReq("ACK", "inv" + std::to_string(cseq) + callId, "rt", tag, cseq, callId)), sipRtn_OK);
    // The user ended the call itself, so no Terminated follows, unlike after a rejection.
    EXPECT_TRUE(heard().empty());
    run(33000);
    EXPECT_EQ(heldTrs(), 0u);
}
