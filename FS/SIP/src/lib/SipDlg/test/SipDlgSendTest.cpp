// The dialog layer's send path, the transaction events its usages hear and
// the traces of what the stack sends, on the stack's transaction kit and
// its 100 ms wheel.
#include "SipDlgLayerTestUtil.h"

namespace {

using namespace dlgtest;
using siptest::gSent;

// Drives dialogs with messages from a simulated peer and checks them in three places: what the
// stack sent (gSent), what the usages were told (Usages), and the transaction records kept with
// the dialog. A hook set in Usages::sHook runs inside the usage's callback, which lets a test look
// at or change state at the very moment of an event. run() moves the time on, so that
// retransmissions and timeouts happen. The helpers look things up by id anew at each call, because
// records and dialogs may end between two checks.
class SendTest : public LayerTest {
protected:
    // Registers the call usage alone; tests that need the subscription usage add it themselves.
    void SetUp() override
    {
        LayerTest::SetUp();
        ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent), sipRtn_OK);
    }

    SipDlgTCtx* tctxOf(SipDlgId id)
    {
        SipDlgCTX* d = dialog(id);
        return d != nullptr ? mgr->mOwnTCTX(d) : nullptr;
    }
    // Null means that either the record or the whole dialog is gone; a test that must tell them
    // apart checks dialog() as well.
    SipDlgTrs* record(SipDlgId id, SipMethod m, xui32 cseq, bool client)
    {
        SipDlgTCtx* t = tctxOf(id);
        return t != nullptr ? t->mFindTrs(m, cseq, client ? uTrue : uFalse) : nullptr;
    }
    // strtoul stops at the blank, so "2 BYE" gives 2.
    static xui32 cseqOf(const std::string& text) { return (xui32)strtoul(headerOf(text, "CSeq").c_str(), nullptr, 10); }
    bool stackHas(SipTrsId id)
    {
        SipTrsState st;
        return sipTrsGetState(ent, id, &st) == sipRtn_OK;
    }
    // Matches the start of the text in everything sent since gSent was last cleared, so a status
    // line counts for any method.
    int sentCount(const std::string& start) const
    {
        int n = 0;
        for (const siptest::Sent& s : gSent)
            n += startsWith(s.text, start) ? 1 : 0;
        return n;
    }
    // The calls pile up until sCalls is cleared, so this is the dialog of the latest message; 0 if
    // no usage has heard one.
    SipDlgId lastMsgDialog() const { return Usages::of('m').empty() ? 0 : Usages::of('m').back().dlgId; }
};

TEST_F(SendTest, AByeTimeOutReachesTheUsageWithItsRecordAlreadyEnded)
{
    SipDlgId id = confirmed();
    ASSERT_EQ(request(id, sipMethod_BYE), sipRtn_OK);
    const xui32 cseq = cseqOf(lastSent());
    ASSERT_NE(record(id, sipMethod_BYE, cseq, true), nullptr);
    // Starts as true so that the check for false can pass only if the hook has run.
    bool recordAtCallback = true;
    Usages::sHook = [&](const UsageCall& c) {
        if (c.kind == 'e')
            recordAtCallback = record(id, sipMethod_BYE, cseq, true) != nullptr;
    };
    // A non-INVITE client transaction gives up after 64 times T1, which is 32 s with the usual T1
    // of 500 ms; 33 s passes it.
    run(33000);
    std::vector<UsageCall> e = Usages::of('e');
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].event, sipTrsEventTimeOut);
    EXPECT_EQ(e[0].method, sipMethod_BYE);
    EXPECT_EQ(e[0].cseq, cseq);
    EXPECT_EQ(e[0].dlgId, id);
    EXPECT_FALSE(recordAtCallback);
    EXPECT_NE(dialog(id), nullptr); // what becomes of the dialog is the usage's decision
}

TEST_F(SendTest, AServerTimeOutEndsTheRecordAfterTheCallbackOnce)
{
    // One round leaves the dialog alone in the callback, the other deletes it there, so the layer
    // must cope with a dialog that has gone when the callback returns. Each round has its own
    // Call-ID and so its own dialog.
    for (bool usageDeletes : {false, true}) {
        SCOPED_TRACE(usageDeletes);
        Usages::sCalls.clear();
        const std::string callId = usageDeletes ? "st2@x.test" : "st1@x.test";
        ASSERT_EQ(fromPeer(peerReq("INVITE", "st" + callId, "rt", "", 1, callId)), sipRtn_OK);
        const SipDlgId id = lastMsgDialog();
        SipDlgTrs*     rec = record(id, sipMethod_INVITE, 1, false);
        ASSERT_NE(rec, nullptr);
        // Kept by value, since the record has ended by the time the stack is asked about the
        // transaction.
        const SipTrsId trsId = rec->mTrsId;
        bool           recordAtCallback = false;
        Usages::sHook = [&](const UsageCall& c) {
            if (c.kind != 'e')
                return;
            recordAtCallback = record(id, sipMethod_INVITE, 1, false) != nullptr;
            if (usageDeletes) {
                EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
            }
        };
        run(SIP_TRS_INV_SERVER_TIMEOUT + 1000);
        // The hook refers to locals of this round, and the next round's INVITE arrives before a
        // new hook is set.
        Usages::sHook = nullptr;
        std::vector<UsageCall> e = Usages::of('e');
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].event, sipTrsEventServerTimeOut);
        EXPECT_EQ(e[0].method, sipMethod_INVITE);
        EXPECT_TRUE(recordAtCallback);
        // Null in both rounds for different reasons: the record ended after the callback, or it
        // went with the deleted dialog.
        EXPECT_EQ(record(id, sipMethod_INVITE, 1, false), nullptr);
        EXPECT_FALSE(stackHas(trsId));
        if (!usageDeletes) {
            EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
        }
    }
    // Neither round may leave an entry behind, whether the layer or the usage's delete ended the
    // transaction.
    EXPECT_EQ(mgr->mTrsUId->mGetHoldEntryNum(), 0u);
}

TEST_F(SendTest, AMessageWhoseUpdateIsRefusedIsNotSentAndStaysTheCallers)
{
    ASSERT_EQ(fromPeer(peerReq("INVITE", "nocontact", "rt", "", 1)), sipRtn_OK);
    const SipDlgId id = lastMsgDialog();
    // Blanks the dialog's own target after the INVITE has set the dialog up, so the 200 made from
    // it lacks the Contact that the update needs.
    dialog(id)->mLocalTargetURI[0] = '\0'; // a 2xx without Contact
    SipMsgId rsp = 0;
    ASSERT_EQ(sipDlgMakeResp(id, sipMethod_INVITE, 200, &rsp, 1, nullptr), sipRtn_OK);
    // The number of held messages is taken before and after the refused send: an equal count, a
    // handle that still resolves and a delete that succeeds show that the message still belongs to
    // the caller.
    xui32 held0 = 0, held1 = 0, max = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&held0, &max), sipRtn_OK);
    const size_t sent = gSent.size();
    EXPECT_NE(sipDlgSend(id, rsp), sipRtn_OK);
    ASSERT_EQ(sipMsgGetHoldNum(&held1, &max), sipRtn_OK);
    EXPECT_EQ(held1, held0);
    EXPECT_EQ(gSent.size(), sent);
    SipMsgType type;
    EXPECT_EQ(sipMsgGetMsgType(rsp, &type), sipRtn_OK);
    EXPECT_EQ(sipMsgDelete(rsp), sipRtn_OK);
    EXPECT_EQ(sipDlgSend(0x7F, 0), sipRtn_NotExist);
}

TEST_F(SendTest, AResent200ToAByeIsTracedThroughTheRecordThenTheContext)
{
    SipDlgId   id = confirmed();
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    // Answering inside the callback means that the 200 is out before the first fromPeer returns,
    // so the second BYE meets a transaction that already has its final response.
    Usages::sHook = [&](const UsageCall& c) {
        if (c.kind == 'm' && c.method == sipMethod_BYE) {
            EXPECT_EQ(answer(c.dlgId, sipMethod_BYE, 200, c.cseq), sipRtn_OK);
        }
    };
    Usages::sCalls.clear();
    const std::string bye = peerReq("BYE", "bye1", "rt", info.mLocalTag, 2);
    ASSERT_EQ(fromPeer(bye), sipRtn_OK);
    ASSERT_EQ(fromPeer(bye), sipRtn_OK); // the peer's retransmission: the stack sends the 200 again
    EXPECT_EQ(sentCount("SIP/2.0 200"), 3); // the INVITE's, the BYE's and its copy
    // The user pointer tells which way a 200 was traced. The first goes out while the record still
    // stands, so its pointer is not the context; the copy goes out after the record is released
    // and carries the context itself.
    std::vector<void*> sentVia;
    int                received = 0;
    for (const UsageCall& c : Usages::of('t')) {
        if (c.trace.mIsSend && startsWith(c.text, "SIP/2.0 200") && headerOf(c.text, "CSeq") == "2 BYE")
            sentVia.push_back(c.trace.mUserPtr);
        // The repeated BYE is traced as a retransmission and left out here, so one received
        // message remains, matching the single message the usage heard.
        if (!c.trace.mIsSend && !c.trace.mIsRetrans)
            received++;
    }
    ASSERT_EQ(sentVia.size(), 2u);
    EXPECT_NE(sentVia[0], tctxOf(id));
    EXPECT_EQ(sentVia[1], tctxOf(id));
    EXPECT_EQ(received, 1);
    EXPECT_EQ(Usages::of('m').size(), 1u);
}

TEST_F(SendTest, ATraceThroughTheContextTakesTheUsageOfItsMessage)
{
    ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    SipDlgId   id = confirmed();
    SipDlgInfo info{};
    ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
    // The entry's address is kept past the release on purpose, so that the test can write to the
    // entry afterwards.
    SipDlgTrs* rec = nullptr;
    Usages::sHook = [&](const UsageCall& c) {
        if (c.kind != 'm' || c.method != sipMethod_BYE)
            return;
        rec = record(c.dlgId, sipMethod_BYE, c.cseq, false);
        EXPECT_EQ(answer(c.dlgId, sipMethod_BYE, 200, c.cseq), sipRtn_OK);
    };
    const std::string bye = peerReq("BYE", "bye2", "rt", info.mLocalTag, 2);
    ASSERT_EQ(fromPeer(bye), sipRtn_OK);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->mTrsId, 0u); // released with the 200
    // The released entry now serves a transaction of the other usage.
    rec->mTrsId = 0x7FFF;
    // The entry now looks busy with a subscription transaction. If the trace took its usage from
    // the entry and not from the message, the resent 200 would be shown under the wrong usage.
    rec->mUsage = sipDlgUsage_Subscription;
    Usages::sCalls.clear();
    ASSERT_EQ(fromPeer(bye), sipRtn_OK);
    std::vector<UsageCall> t = Usages::of('t');
    ASSERT_FALSE(t.empty());
    for (const UsageCall& c : t)
        EXPECT_EQ(c.usage, sipDlgUsage_Call) << c.text.substr(0, 20);
    // Puts back the released state, so the borrowed entry does not look in use when the fixture is
    // torn down.
    rec->mTrsId = 0;
}

TEST_F(SendTest, ANotifyOfReferSentIsBookedUnderTheUsageTheDialogGives)
{
    ASSERT_EQ(registerUsage<sipDlgUsage_Subscription>(ent), sipRtn_OK);
    // The same NOTIFY with Event refer is sent twice. In a dialog that has received a REFER it
    // belongs to the call usage; in one without, to the subscription usage.
    for (bool referBefore : {true, false}) {
        SCOPED_TRACE(referBefore);
        const std::string callId = referBefore ? "nr1@x.test" : "nr2@x.test";
        SipDlgId          id = confirmed(callId);
        SipDlgInfo        info{};
        ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
        if (referBefore) {
            ASSERT_EQ(fromPeer(peerReq("REFER", "rf" + callId, "rt", info.mLocalTag, 2, callId,
                                       "Refer-To: <sip:c@x.test>\r\n")),
                      sipRtn_OK);
        }
        SipMsgId ntf = 0;
        ASSERT_EQ(sipDlgMakeReq(id, sipMethod_NOTIFY, &ntf), sipRtn_OK);
        xc8 ev[] = "Event", refer[] = "refer", ss[] = "Subscription-State", active[] = "active";
        // The numbers are the text lengths without the closing zero: 5 for refer, 6 for active.
        ASSERT_EQ(sipMsgAddHdrValue(ntf, ev, SipMsgHdrValue{refer, 5}, uTrue), sipRtn_OK);
        ASSERT_EQ(sipMsgAddHdrValue(ntf, ss, SipMsgHdrValue{active, 6}, uTrue), sipRtn_OK);
        ASSERT_EQ(sipDlgSend(id, ntf), sipRtn_OK);
        SipDlgTrs* t = record(id, sipMethod_NOTIFY, cseqOf(lastSent()), true);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->mUsage, referBefore ? sipDlgUsage_Call : sipDlgUsage_Subscription);
    }
}

TEST_F(SendTest, ResentRequestsAreTracedOnlyToARegisteredUsageWithATraceCallback)
{
    SipDlgId id = confirmed();
    ASSERT_EQ(request(id, sipMethod_BYE), sipRtn_OK);
    const size_t unusual = Usages::sUnusual.size();
    Usages::sCalls.clear();
    // The copies of the BYE follow at 0.5, 1.5 and 3.5 s, as the interval doubles from 500 ms. The
    // three runs end at 0.6, 1.6 and 3.6 s, so one copy falls into each state of the registration.
    run(600); // the first copy
    ASSERT_EQ(Usages::of('t').size(), 1u);
    EXPECT_TRUE(Usages::of('t')[0].trace.mIsRetrans);
    // Registered again without a trace callback: nothing.
    ASSERT_EQ(sipDlgMgrTerm(sipDlgUsage_Call), sipRtn_OK);
    ASSERT_EQ(registerUsage<sipDlgUsage_Call>(ent, false), sipRtn_OK);
    run(1000);
    EXPECT_EQ(Usages::of('t').size(), 1u);
    // A registered usage without a trace callback swallows the copy; it is not diverted to the
    // unusual-message trace.
    EXPECT_EQ(Usages::sUnusual.size(), unusual);
    // Not registered: the copy goes to the unusual-message trace.
    ASSERT_EQ(sipDlgMgrTerm(sipDlgUsage_Call), sipRtn_OK);
    run(2000);
    EXPECT_EQ(Usages::of('t').size(), 1u);
    ASSERT_GT(Usages::sUnusual.size(), unusual);
    EXPECT_TRUE(Usages::sUnusual.back().mIsRetrans);
}

TEST_F(SendTest, AnEventForATransactionWithoutRecordEndsItAndReachesNoUsage)
{
    SipTrsId id = 0;
    // Made directly in the stack under the dialog user type, so the dialog layer gets an event for
    // a transaction it has no record of.
    ASSERT_EQ(sipCreateTrs(ent, peer(), nullptr, &id, sipUserType_Dialog), sipRtn_OK);
    // The event is handed over directly, without waiting for a timer. The layer has to end the
    // transaction itself, as there is no usage to leave that to.
    SipDlgEntity::sGetInstance()->mProcTrsEvent(id, sipTrsEventTimeOut, sipTrsStateCalling, peer());
    EXPECT_FALSE(stackHas(id));
    EXPECT_TRUE(Usages::sCalls.empty());
}

// A reliable 180 that no PRACK acknowledges: the usage hears of it while the
// INVITE can still be answered.
TEST_F(SendTest, AnUnacknowledgedReliable1xxLeavesTheInviteToTheUsage)
{
    // Limits the resending of a reliable 1xx to 2 s, so the event falls between the copy at 1.5 s
    // and the one due at 3.5 s, within the 2.5 s run below.
    sipTrsSetTimeVal(ent, sipTrsTimerProvRetrans, 2000);
    for (bool usageAnswers : {true, false}) {
        SCOPED_TRACE(usageAnswers);
        Usages::sCalls.clear();
        // The counts of 180 and 500 below are per round, so the messages of the round before must
        // go.
        gSent.clear();
        const std::string callId = usageAnswers ? "p1@x.test" : "p2@x.test";
        SipTrsId          invTrs = 0;
        bool              aliveAtCallback = false;
        Usages::sHook = [&](const UsageCall& c) {
            if (c.kind == 'm' && c.method == sipMethod_INVITE) {
                invTrs = record(c.dlgId, sipMethod_INVITE, 1, false)->mTrsId;
                SipMsgId rsp = 0;
                ASSERT_EQ(sipDlgMakeResp(c.dlgId, sipMethod_INVITE, 180, &rsp, 1, nullptr), sipRtn_OK);
                // Require with 100rel and an RSeq make the 180 reliable: it is repeated until a
                // PRACK arrives, which this test withholds.
                xc8 req[] = "Require", rel[] = "100rel", rseq[] = "RSeq", one[] = "1";
                sipMsgAddHdrValue(rsp, req, SipMsgHdrValue{rel, 6}, uTrue);
                sipMsgAddHdrValue(rsp, rseq, SipMsgHdrValue{one, 1}, uTrue);
                ASSERT_EQ(sipDlgSend(c.dlgId, rsp), sipRtn_OK);
            } else if (c.kind == 'e') {
                // Both the stack's transaction and the dialog's record must still stand, or the
                // usage could not send a final answer from here.
                aliveAtCallback = stackHas(invTrs) && record(c.dlgId, sipMethod_INVITE, 1, false) != nullptr;
                if (usageAnswers) {
                    EXPECT_EQ(answer(c.dlgId, sipMethod_INVITE, 500, 1), sipRtn_OK);
                }
            }
        };
        ASSERT_EQ(fromPeer(peerReq("INVITE", "prack" + callId, "rt", "", 1, callId)), sipRtn_OK);
        const SipDlgId id = lastMsgDialog();
        run(2500);
        std::vector<UsageCall> e = Usages::of('e');
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].event, sipTrsEventProvRetransTimeOut);
        EXPECT_EQ(e[0].method, sipMethod_INVITE);
        EXPECT_EQ(e[0].cseq, 1u);
        EXPECT_TRUE(aliveAtCallback);
        EXPECT_EQ(sentCount("SIP/2.0 180"), 3); // at 0, 0.5 and 1.5 s
        if (!usageAnswers) {
            // Left unanswered, the stack answers 500 itself and the
            // transaction ends by its own timers.
            EXPECT_EQ(sentCount("SIP/2.0 500"), 1);
            EXPECT_EQ(record(id, sipMethod_INVITE, 1, false), nullptr);
            EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
            // The record has gone at once, but the stack's transaction still waits for an ACK to
            // its 500; that wait ends after 64 times T1, 32 s with the usual T1.
            run(33000);
            EXPECT_FALSE(stackHas(invTrs));
            continue;
        }
        EXPECT_EQ(sentCount("SIP/2.0 500"), 1);
        ASSERT_TRUE(stackHas(invTrs)); // waits for its ACK
        ASSERT_NE(record(id, sipMethod_INVITE, 1, false), nullptr);
        SipDlgInfo info{};
        ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
        // The ACK to a non-2xx answer belongs to the INVITE transaction, so it repeats that
        // request's branch and CSeq 1.
        ASSERT_EQ(fromPeer(peerReq("ACK", "prack" + callId, "rt", info.mLocalTag, 1, callId)), sipRtn_OK);
        EXPECT_EQ(record(id, sipMethod_INVITE, 1, false), nullptr);
        // The ACK ends the record immediately, while the stack keeps the transaction a little
        // longer to absorb repeated ACKs, 5 s with the usual T4.
        run(6000);
        EXPECT_FALSE(stackHas(invTrs));
        EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
    }
}

} // namespace
