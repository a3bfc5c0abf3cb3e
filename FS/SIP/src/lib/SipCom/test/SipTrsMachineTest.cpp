// The four transaction machines, their timers on the 100 ms wheel, every
// expiry and the re-send of a stored text.
#include "SipTrsTestUtil.h"

using namespace siptest;

namespace {

// One bit per timer type. running() builds its mask the same way from the ids a transaction holds,
// so the pre and post columns of a row compare with it directly: A_ | B_ means timers A and B run
// and no other does.
constexpr unsigned B(SipTrsTimerType t) { return 1u << t; }
constexpr unsigned A_ = B(sipTrsTimerA), B_ = B(sipTrsTimerB), D_ = B(sipTrsTimerD),
                   E_ = B(sipTrsTimerE), F_ = B(sipTrsTimerF), G_ = B(sipTrsTimerG),
                   H_ = B(sipTrsTimerH), I_ = B(sipTrsTimerI), J_ = B(sipTrsTimerJ),
                   K_ = B(sipTrsTimerK), S_ = B(sipTrsTimerServerTimeOut);

// Extra preparation of a row's transaction, as bits to be combined: PROC_ACK | ENC is 1 + 4 = 5.
// The first test turns each bit into a field, a stored text or a started timer before it makes the
// step.
enum : unsigned { PROC_ACK = 1, ACK_TMR = 2, ENC = 4, NORM_TERM = 8, RESEND_TMRS = 16 };
// Values no status code takes, so one column holds requests and responses alike: above 0 is a
// response with that code. REQ and ACK both become a request with code 0 and differ just in the
// method.
enum : int { REQ = 0, ACK = -1 };

// One step of one machine: a new transaction is put into state from with the pre timers running,
// gets msg, and must then show to, pass, post and resent.
struct Row {
    char        m;   // C INVITE client, S INVITE server, c non-INVITE client, s non-INVITE server
    SipTrsState from;
    int         msg;   // REQ, ACK or a status code
    int         proto;   // 0 both, 1 UDP only, 2 TCP only
    SipTrsState to;
    // Expected pass result of the machine: uTrue when the message goes on, uFalse when the machine
    // absorbs it. A dropped message still returns sipRtn_OK, so this is what tells the two apart.
    bool        pass;
    unsigned    pre;
    // The exact set of timers left running, so a timer that should have been cancelled fails the
    // row just as a missing one does.
    unsigned    post;
    unsigned    flags;
    // Expects the resent result and exactly one send of the stored text; when false, nothing at
    // all may be sent.
    bool        resent;
};

// Three-letter names keep the columns of the table below aligned.
constexpr SipTrsState Idl = sipTrsStateIdle, Try = sipTrsStateTrying, Cal = sipTrsStateCalling,
                      Pro = sipTrsStateProceeding, Com = sipTrsStateCompleted,
                      Cnf = sipTrsStateConfirmed, Ter = sipTrsStateTerminated;

// Example: {'C', Cal, 486, 1, Com, true, A_ | B_, D_} is a 486 reaching a calling INVITE client
// over UDP: A and B stop, D starts, the response goes on. Codes 99 and 700 lie just outside 1xx to
// 6xx and leave state and timers alone; the client machines still pass them, the server machines
// do not. Rows with a state foreign to their machine, such as Trying for an INVITE client, expect
// the message to be dropped without an error. Rows alike but for their flags show what a re-send
// depends on.
const Row kRows[] = {
    // INVITE client
    {'C', Idl, REQ, 1, Cal, true, 0, A_ | B_, 0, false},
    {'C', Idl, REQ, 2, Cal, true, 0, B_, 0, false},
    {'C', Idl, 200, 0, Idl, true, 0, 0, 0, false},
    {'C', Cal, ACK, 0, Com, true, A_ | B_, A_ | B_, 0, false},
    {'C', Cal, REQ, 0, Cal, false, A_ | B_, A_ | B_, 0, false},
    {'C', Cal, 180, 1, Pro, true, A_ | B_, 0, 0, false},
    {'C', Cal, 180, 2, Pro, true, B_, 0, 0, false},
    {'C', Cal, 200, 1, Ter, true, A_ | B_, 0, 0, false},
    {'C', Cal, 200, 2, Ter, true, B_, 0, 0, false},
    {'C', Cal, 486, 1, Com, true, A_ | B_, D_, 0, false},
    {'C', Cal, 486, 2, Com, true, B_, D_, 0, false},
    {'C', Cal, 99, 0, Cal, true, B_, B_, 0, false},
    {'C', Cal, 700, 0, Cal, true, B_, B_, 0, false},
    {'C', Pro, ACK, 0, Com, true, 0, 0, 0, false},
    {'C', Pro, REQ, 0, Pro, false, 0, 0, 0, false},
    {'C', Pro, 180, 0, Pro, true, 0, 0, 0, false},
    {'C', Pro, 200, 0, Ter, true, 0, 0, 0, false},
    {'C', Pro, 486, 1, Com, true, 0, D_, 0, false},
    {'C', Pro, 486, 2, Com, true, 0, D_, 0, false},
    {'C', Pro, 700, 0, Pro, true, 0, 0, 0, false},
    {'C', Com, ACK, 0, Com, true, 0, 0, 0, false},
    {'C', Com, REQ, 0, Com, false, 0, 0, 0, false},
    {'C', Com, 486, 0, Com, false, 0, 0, PROC_ACK | ENC, true},
    {'C', Com, 486, 0, Com, false, 0, 0, ENC, false},
    {'C', Com, 200, 0, Com, true, 0, 0, 0, false},
    {'C', Ter, 200, 0, Ter, false, 0, 0, PROC_ACK | ACK_TMR | ENC, true},
    {'C', Ter, 200, 0, Ter, false, 0, 0, PROC_ACK | ENC, false},
    {'C', Ter, 486, 0, Ter, true, 0, 0, 0, false},
    {'C', Ter, REQ, 0, Ter, false, 0, 0, 0, false},
    {'C', Try, 200, 0, Try, false, 0, 0, 0, false},
    {'C', Cnf, ACK, 0, Cnf, false, 0, 0, 0, false},
    // INVITE server
    {'S', Idl, REQ, 0, Pro, true, 0, S_, 0, false},
    {'S', Idl, 200, 0, Idl, false, 0, 0, 0, false},
    {'S', Pro, REQ, 0, Pro, false, S_, S_, ENC, true},
    {'S', Pro, REQ, 0, Pro, false, S_, S_, 0, false},
    {'S', Pro, 180, 0, Pro, true, S_, S_, 0, false},
    {'S', Pro, 200, 0, Ter, true, S_, 0, 0, false},
    {'S', Pro, 486, 1, Com, true, S_, G_ | H_, 0, false},
    {'S', Pro, 486, 2, Com, true, S_, H_, 0, false},
    {'S', Pro, 99, 0, Pro, false, S_, S_, 0, false},
    {'S', Com, ACK, 1, Cnf, true, G_ | H_, H_ | I_, 0, false},
    {'S', Com, ACK, 2, Cnf, true, H_, H_ | I_, 0, false},
    {'S', Com, REQ, 0, Com, false, H_, H_, ENC, true},
    {'S', Com, 200, 0, Com, false, H_, H_, 0, false},
    {'S', Ter, ACK, 0, Ter, true, 0, 0, NORM_TERM | RESEND_TMRS, false},
    {'S', Ter, ACK, 0, Ter, false, 0, 0, 0, false},
    {'S', Ter, 200, 0, Ter, false, 0, 0, NORM_TERM, false},
    {'S', Try, REQ, 0, Try, false, 0, 0, 0, false},
    {'S', Cal, REQ, 0, Cal, false, 0, 0, 0, false},
    {'S', Cnf, ACK, 0, Cnf, false, H_ | I_, H_ | I_, 0, false},
    // non-INVITE client
    {'c', Idl, REQ, 1, Try, true, 0, E_ | F_, 0, false},
    {'c', Idl, REQ, 2, Try, true, 0, F_, 0, false},
    {'c', Idl, 200, 0, Idl, false, 0, 0, 0, false},
    {'c', Try, REQ, 0, Try, true, E_ | F_, E_ | F_, 0, false},
    {'c', Try, 180, 0, Pro, true, E_ | F_, E_ | F_, 0, false},
    {'c', Try, 200, 1, Com, true, E_ | F_, F_ | K_, 0, false},
    {'c', Try, 200, 2, Com, true, F_, F_ | K_, 0, false},
    {'c', Try, 99, 0, Try, true, F_, F_, 0, false},
    {'c', Pro, REQ, 0, Pro, true, F_, F_, 0, false},
    {'c', Pro, 180, 0, Pro, true, F_, F_, 0, false},
    {'c', Pro, 486, 1, Com, true, E_ | F_, F_ | K_, 0, false},
    {'c', Pro, 486, 2, Com, true, F_, F_ | K_, 0, false},
    {'c', Pro, 700, 0, Pro, true, F_, F_, 0, false},
    {'c', Com, REQ, 0, Com, false, K_, K_, 0, false},
    {'c', Com, 200, 0, Com, false, K_, K_, 0, false},
    {'c', Com, 180, 0, Com, true, K_, K_, 0, false},
    {'c', Com, 700, 0, Com, true, K_, K_, 0, false},
    {'c', Cal, REQ, 0, Cal, false, 0, 0, 0, false},
    {'c', Cnf, 200, 0, Cnf, false, 0, 0, 0, false},
    {'c', Ter, 200, 0, Ter, false, 0, 0, 0, false},
    // non-INVITE server
    {'s', Idl, REQ, 0, Try, true, 0, S_, 0, false},
    {'s', Idl, 200, 0, Idl, false, 0, 0, 0, false},
    {'s', Try, REQ, 0, Try, false, S_, S_, ENC, false},
    {'s', Try, 180, 0, Pro, true, S_, S_, 0, false},
    {'s', Try, 200, 0, Com, true, S_, J_, 0, false},
    {'s', Try, 99, 0, Try, false, S_, S_, 0, false},
    {'s', Pro, REQ, 0, Pro, false, S_, S_, ENC, true},
    {'s', Pro, 180, 0, Pro, true, S_, S_, 0, false},
    {'s', Pro, 486, 0, Com, true, S_, J_, 0, false},
    {'s', Pro, 700, 0, Pro, false, S_, S_, 0, false},
    {'s', Com, REQ, 0, Com, false, J_, J_, ENC, true},
    {'s', Com, 200, 0, Com, false, J_, J_, 0, false},
    {'s', Cal, REQ, 0, Cal, false, 0, 0, 0, false},
    {'s', Cnf, REQ, 0, Cnf, false, 0, 0, 0, false},
    {'s', Ter, REQ, 0, Ter, false, 0, 0, 0, false},
};

// Mask of the timers a transaction has running, where an id other than 0 means started. The loop
// begins at 1 because 0 is no timer type: mSetTimer refuses it, as TimerPrimitives checks.
unsigned running(const SipTrs* t)
{
    unsigned m = 0;
    for (int i = 1; i < sipTrsTimerMax; i++)
        if (t->mTmrId[i] != 0)
            m |= 1u << i;
    return m;
}

// Calls the four machine methods directly instead of mCtrlMsg, so state, timers and flags can be
// set by hand to combinations that are hard to reach by traffic. The test never calls run, so no
// timer expires between preparation and check.
TEST_F(TrsTest, EveryRowOfTheFourMachinesOverUdpAndTcp)
{
    start();
    for (const Row& r : kRows) {
        for (SipProtocol p : {sipProtocol_udp, sipProtocol_tcp}) {
            // Rows limited to one transport exist because the retransmission timers A, E and G are
            // started for UDP and not for TCP, which gives different pre or post sets.
            if ((r.proto == 1 && p != sipProtocol_udp) || (r.proto == 2 && p != sipProtocol_tcp))
                continue;
            bool      invite = r.m == 'C' || r.m == 'S';
            bool      isClient = r.m == 'C' || r.m == 'c';
            SipMethod method = r.msg == ACK ? sipMethod_ACK : invite ? sipMethod_INVITE : sipMethod_BYE;
            SipTrs*   t = nullptr;
            ASSERT_EQ(te->mCreateTrs(info(p), &t, isClient ? uTrue : uFalse, nullptr), sipRtn_OK);
            t->mUserType = sipUserType_App;
            t->mMsgInfo.mMethod = invite ? sipMethod_INVITE : sipMethod_BYE;
            // Written straight into the field: mSetState acts on a change of state and may even
            // delete the transaction, while the row needs the bare state.
            t->mTrsState = r.from;
            for (int i = 1; i < sipTrsTimerMax; i++)
                if (r.pre & (1u << i)) {
                    // An explicit period instead of 0, which would take the one from the entity's
                    // table. Its length does not matter here as long as the timer stays pending
                    // through the step.
                    ASSERT_EQ(t->mSetTimer((SipTrsTimerType)i, 60000), sipRtn_OK);
                }
            // Marks that an ACK has been through this client. Without it a repeated 486 in
            // Completed is absorbed but not answered, even with a text stored.
            if (r.flags & PROC_ACK)
                t->mIsProcessACK = uTrue;
            // The callback argument is the transaction's index, not its address, so an expiry has
            // to look the transaction up and can find it gone. The timer service writes the
            // timer's id to mAckTmrId.
            if (r.flags & ACK_TMR)
                bkTTmSet(60000, 1, SipTrs::sAckTimeOut, (void*)(uintptr_t)t->mTrsIdx, &t->mAckTmrId,
                         &t->mTrsEntity, 8, TTM_100Msec, 0);
            // The two timers of an INVITE server that has sent a 2xx: one repeats it, the other
            // waits for the ACK. The row with this flag feeds the ACK, which must stop both.
            if (r.flags & RESEND_TMRS) {
                bkTTmSet(60000, 1, SipTrs::s2xxReSendFn, (void*)(uintptr_t)t->mTrsIdx, &t->m2xxTmrId,
                         &t->mTrsEntity, 8, TTM_100Msec, 0);
                bkTTmSet(60000, 1, SipTrs::sNonAckHandleFn, (void*)(uintptr_t)t->mTrsIdx,
                         &t->mNonAckTmrId, &t->mTrsEntity, 8, TTM_100Msec, 0);
            }
            if (r.flags & NORM_TERM)
                t->mIsNormTerm = uTrue;
            // A text no encoder would produce, so a match further down proves that the stored
            // bytes went out. A stored text alone is not enough for a re-send: the non-INVITE
            // server in Trying has one and stays silent.
            if (r.flags & ENC)
                store(t, "LAST");
            SipMsgType type = r.msg > 0 ? sipMsgType_Response : sipMsgType_Request;
            xui32      code = r.msg > 0 ? (xui32)r.msg : 0;
            Boolean    pass = uFalse, resent = uFalse;
            // gSent keeps growing over the rows, so sends are counted as a difference. Its size
            // also goes into the Call-ID below.
            size_t     sentBefore = gSent.size();
            SipRtn     rtn;
            // A 2xx again is answered by its dialog and CSeq, spaced: each
            // row's is another dialog's first copy.
            SipMsgId again = 0;
            if (r.m == 'C' && r.from == Ter && r.msg == 200) {
                // Dialog tags and CSeq are the same in each of these texts, so the Call-ID has to
                // tell the dialogs apart. It is made of the send count, the protocol and the
                // flags; with a fixed one, a later row could count as a repeat of an earlier row's
                // 2xx and not be answered. The 11 is the length of "Call-ID: c1".
                std::string t2xx = response(200, "INVITE", "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKrow");
                t2xx.replace(t2xx.find("Call-ID: c1"), 11, "Call-ID: row" + std::to_string(gSent.size()) +
                                                               STR_SipProtocol(p) + std::to_string(r.flags));
                again = msg(t2xx);
                // The ACK its timer stands for answered this 2xx.
                if (r.flags & ACK_TMR)
                    SipTrsEntity::sReAckKey(again, &t->mAckKey);
            }
            // The other rows pass message id 0: the machines decide from type, method and code,
            // which are handed in separately.
            switch (r.m) {
            case 'C':
                rtn = t->mCtrlINVCli(again, type, method, code, &pass, &resent);
                break;
            case 'S':
                rtn = t->mCtrlINVSer(0, type, method, code, &pass, &resent);
                break;
            case 'c':
                // This machine has no resent parameter. The variable keeps its uFalse, which is
                // why no 'c' row expects a re-send.
                rtn = t->mCtrlNonINVCli(0, type, method, code, &pass);
                break;
            default:
                rtn = t->mCtrlNonINVSer(0, type, method, code, &pass, &resent);
                break;
            }
            SCOPED_TRACE(std::string(1, r.m) + " " + STR_SipTrsState(r.from) + " " +
                         std::to_string(r.msg) + " " + STR_SipProtocol(p));
            EXPECT_EQ(rtn, sipRtn_OK);
            EXPECT_EQ(t->mTrsState, r.to);
            EXPECT_EQ(pass, r.pass ? uTrue : uFalse);
            EXPECT_EQ(running(t), r.post);
            EXPECT_EQ(resent, r.resent ? uTrue : uFalse);
            // Checks the real sends against the reported flag, so a machine that reports a re-send
            // without making it fails, and so does the reverse.
            EXPECT_EQ(gSent.size() - sentBefore, r.resent ? 1u : 0u);
            if (r.resent) {
                EXPECT_EQ(gSent.back().text, "LAST");
            }
            if (r.flags & RESEND_TMRS) {
                // The OR is 0 just when both ids are, so a single timer left running is enough to
                // fail.
                EXPECT_EQ(t->m2xxTmrId | t->mNonAckTmrId, 0u);
            }
            // A 2xx accepts an INVITE client from Calling or Proceeding. The rows that begin in
            // Terminated were put there by hand and must not count as accepted, so mIsAccepted
            // cannot go by the state alone.
            const bool accepted = r.m == 'C' && r.msg >= 200 && r.msg < 300 && (r.from == Cal || r.from == Pro);
            if (accepted) {
                EXPECT_EQ(t->mIsNormTerm, uTrue);
                EXPECT_EQ(t->m2XXRcvd, uTrue);
            }
            EXPECT_EQ(t->mIsAccepted(), accepted);
            // Sending an ACK marks an INVITE client, receiving one marks an INVITE server that
            // moves to Confirmed. Rows already in Confirmed are left out, since both machines
            // ignore the ACK there.
            if (r.msg == ACK && (r.m == 'C' || r.to == Cnf) && r.from != Cnf) {
                EXPECT_EQ(t->mIsProcessACK, uTrue);
            }
            // Not through sipTermTrs: an accepted INVITE client would wait for M.
            ASSERT_EQ(te->mDeleteTrs(t, uTrue), sipRtn_OK);
        }
    }
    EXPECT_TRUE(gCalls.empty());   // the machines report nothing
}

// Timer M: 64*T1 after the first 2xx (in timer B's place; a retransmission
// starts no second one) an INVITE client its user ended, by force or not,
// goes; one its user still holds stays the user's. The ACK timer, when it
// runs longer, keeps it until it expires.
TEST_F(TrsTest, TimerMEndsTheAcceptedInviteClientItsUserLetGo)
{
    start();
    ASSERT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerT1, 100), sipRtn_OK);   // M is 6.4 s
    // How the user lets go: not at all, by a plain sipTermTrs, by a forced one, or by a forced one
    // while the ACK timer outlasts M.
    enum class End { none, normal, forced, forcedAckTimer };
    for (End end : {End::none, End::normal, End::forced, End::forcedAckTimer}) {
        SCOPED_TRACE((int)end);
        SipTrs* t = nullptr;
        ASSERT_EQ(te->mCreateTrs(info(sipProtocol_udp), &t, uTrue, nullptr), sipRtn_OK);
        t->mUserType = sipUserType_App;
        t->mMsgInfo.mMethod = sipMethod_INVITE;
        // Kept apart from t because the transaction may be deleted further on; looking up the
        // index is the way to ask whether it still exists.
        const xui32 idx = t->mTrsIdx;
        Boolean     pass = uFalse, resent = uFalse;
        ASSERT_EQ(t->mCtrlINVCli(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, &resent), sipRtn_OK);
        ASSERT_EQ(t->mCtrlINVCli(0, sipMsgType_Response, sipMethod_INVITE, 200, &pass, &resent), sipRtn_OK);
        ASSERT_TRUE(t->mIsAccepted());
        // B must be gone by now: it would otherwise time out a call that was answered. M has its
        // own id field, mAcceptTmrId, outside the mTmrId array.
        EXPECT_EQ(t->mTmrId[sipTrsTimerB], 0u);
        run(3000);
        // The second 2xx comes 3 s later on purpose. Had it restarted M, the id would change and
        // the expiry would move from 6500 to 9500 ms, past the checks below.
        const xui32 m = t->mAcceptTmrId;
        ASSERT_EQ(t->mCtrlINVCli(0, sipMsgType_Response, sipMethod_INVITE, 200, &pass, &resent), sipRtn_OK);
        EXPECT_EQ(pass, uFalse);
        EXPECT_EQ(t->mAcceptTmrId, m);
        // Started at 3000 ms, it expires at 3000 + 6000 + 100 = 9100 ms, well after M.
        if (end == End::forcedAckTimer)
            bkTTmSet(6000, 1, SipTrs::sAckTimeOut, (void*)(uintptr_t)idx, &t->mAckTmrId, &t->mTrsEntity, 8,
                     TTM_100Msec, 0);
        // Even the forced end does not delete an accepted client at once; the lookup after the
        // next run still finds it.
        if (end != End::none) {
            ASSERT_EQ(sipTermTrs(ent, idx, end == End::normal ? uFalse : uTrue), sipRtn_OK);
        }
        // This reaches 3000 + 3300 = 6300 ms, before M's 6400. The 200 ms that follow lead to
        // 6500, the slot on which M expires: 6400 plus the one slot a timer started between two
        // slots is late.
        run(3300);
        ASSERT_EQ(te->mFindTrs(idx), t);
        run(200);
        EXPECT_EQ(t->mAcceptTmrId, 0u);
        if (end == End::none || end == End::forcedAckTimer) {
            ASSERT_EQ(te->mFindTrs(idx), t);
            if (end == End::forcedAckTimer) {
                // From 6500 to 9500 ms, past the ACK timer's expiry at 9100. That expiry, not M's,
                // is what deletes the transaction here.
                run(3000);
                EXPECT_EQ(te->mFindTrs(idx), nullptr);
            } else {
                // With M over, nothing holds the transaction any longer and a plain end deletes it
                // immediately.
                ASSERT_EQ(sipTermTrs(ent, idx, uFalse), sipRtn_OK);
                EXPECT_EQ(te->mFindTrs(idx), nullptr);
            }
        } else {
            EXPECT_EQ(te->mFindTrs(idx), nullptr);
        }
    }
    EXPECT_EQ(liveTrs(), 0u);
    EXPECT_TRUE(gCalls.empty());
}

// Goes through mCtrlMsg, which gets just the decoded message and its direction (uTrue for
// received) and has to find type, method, code and machine itself.
TEST_F(TrsTest, RetransmittedRequestAfterAProvisionalResendsItOnTheServerSide)
{
    start();
    for (const char* method : {"INVITE", "BYE"}) {
        SCOPED_TRACE(method);
        SipTrs*  t = server(invite(std::string("z9hG4bKre") + method, "10.0.0.2:5062", method));
        SipMsgId req = msg(invite(std::string("z9hG4bKre") + method, "10.0.0.2:5062", method));
        // resent starts as uTrue so that the uFalse expected after the first request proves it was
        // written.
        Boolean  pass = uFalse, resent = uTrue;
        ASSERT_EQ(t->mCtrlMsg(req, uTrue, &pass, &resent), sipRtn_OK);   // the request arrives
        EXPECT_EQ(pass, uTrue);
        EXPECT_EQ(resent, uFalse);
        EXPECT_EQ(t->mIsUsed, uTrue);
        // This branch lacks the method suffix of the request's. That does no harm, as the message
        // is handed to t directly and not matched by its Via.
        SipMsgId prov = msg(response(180, method, "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKre"));
        ASSERT_EQ(t->mCtrlMsg(prov, uFalse, &pass, nullptr), sipRtn_OK);   // the 180 is sent
        EXPECT_EQ(pass, uTrue);
        EXPECT_EQ(t->mTrsState, sipTrsStateProceeding);
        // The machine changes state but encodes nothing. The stored text stands in for what
        // sending the 180 would have left, and is what the repeated request gets back.
        store(t, std::string("SIP/2.0 180 Ringing for ") + method);
        size_t before = gSent.size();
        ASSERT_EQ(t->mCtrlMsg(req, uTrue, &pass, &resent), sipRtn_OK);   // the request again
        EXPECT_EQ(pass, uFalse);
        EXPECT_EQ(resent, uTrue);
        ASSERT_EQ(gSent.size(), before + 1);
        EXPECT_EQ(gSent.back().text, std::string("SIP/2.0 180 Ringing for ") + method);
        EXPECT_TRUE(calls('t').empty());   // the machine re-sends without trace
    }
    SipTrs* t = client(sipMethod_BYE);
    // Message id 0 together with null result pointers is refused. A null resent alone is accepted,
    // as the 180 above shows.
    EXPECT_EQ(t->mCtrlMsg(0, uTrue, nullptr, nullptr), sipRtn_BadArg);
}

TEST_F(TrsTest, TimerPrimitives)
{
    start();
    SipTrs* t = client(sipMethod_BYE);
    // This type cannot be started through mSetTimer, yet cancelling it below succeeds. Types
    // outside the array's range, 0 and sipTrsTimerMax, are refused as invalid.
    EXPECT_EQ(t->mSetTimer(sipTrsTimerProvRetrans, 0), sipRtn_InvalParam);
    EXPECT_EQ(t->mSetTimer((SipTrsTimerType)0, 0), sipRtn_InvalParam);
    EXPECT_EQ(t->mCancelTimer(sipTrsTimerProvRetrans), sipRtn_OK);
    EXPECT_EQ(t->mCancelTimer(sipTrsTimerMax), sipRtn_InvalParam);
    // A running timer keeps its expiry; a table change reaches only later starts.
    ASSERT_EQ(t->mSetTimer(sipTrsTimerK, 0), sipRtn_OK);
    xui32 id = t->mTmrId[sipTrsTimerK];
    ASSERT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerK, 100), sipRtn_OK);
    // Starting a timer that runs returns OK and changes nothing: same id, and still the 5000 ms it
    // was given before the table said 100.
    ASSERT_EQ(t->mSetTimer(sipTrsTimerK, 0), sipRtn_OK);
    EXPECT_EQ(t->mTmrId[sipTrsTimerK], id);
    BkTTm tm;
    ASSERT_EQ(bkTTmGetUserTTm(id, &tm), bkRtn_SUCCESS);
    EXPECT_EQ(tm.mGivenTimeMsec, 5000);
    // mSetState to the state held does nothing, not even a pending deletion.
    t->mTrsState = sipTrsStateTerminated;
    // Asks for deletion as soon as Terminated is entered. The state already is Terminated, so the
    // call below enters nothing and the transaction must survive.
    t->mDoDelete = uTrue;
    ASSERT_EQ(t->mSetState(sipTrsStateTerminated, uTrue, uTrue), sipRtn_OK);
    EXPECT_NE(te->mFindTrs(t->mTrsIdx), nullptr);
    // Now the same call is a real change, Completed to Terminated, and the pending deletion is
    // carried out inside mSetState. The index is copied first because t must not be used
    // afterwards.
    t->mTrsState = sipTrsStateCompleted;
    SipTrsId idx = t->mTrsIdx;
    ASSERT_EQ(t->mSetState(sipTrsStateTerminated, uTrue, uTrue), sipRtn_OK);
    EXPECT_EQ(te->mFindTrs(idx), nullptr);
    // Timer K was still running; deleting the transaction has to remove it from the timer service
    // too.
    EXPECT_NE(bkTTmGetUserTTm(id, &tm), bkRtn_SUCCESS);
}

// --- Timelines on the wheel --------------------------------------------------------
// A timer started between two slots runs on the slot after its period, so
// every chain started by the test (not by an expiry) is one slot later.

std::vector<xi64> sendTimes()
{
    // Times count from the last reset of gNowMs. A test that starts a new timeline sets it to 0
    // and clears gSent; one that clears gSent alone continues on the old time scale.
    std::vector<xi64> out;
    for (const Sent& s : gSent)
        out.push_back(s.atMs);
    return out;
}

TEST_F(TrsTest, InviteClientOverUdpResendsThenTimesOut)
{
    start();
    // With T1 500, A fires at 500 + 100 = 600 and then after 1000, 2000, 4000, 8000 and 16000 ms,
    // the last at 31600. With T1 1000 the first interval is still the table's 500, and the later
    // ones start from twice T1: 600 + 2000 = 2600, then 4000, 8000 and 16000 more. Timer B does
    // not follow T1: both cases time out at 32100.
    struct Case {
        xui32             t1;
        std::vector<xi64> sends;
    } cases[] = {{500, {600, 1600, 3600, 7600, 15600, 31600}},
                 {1000, {600, 2600, 6600, 14600, 30600}}};   // A's first interval is the table's A
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t1);
        gSent.clear();
        gCalls.clear();
        gNowMs = 0;
        ASSERT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerT1, c.t1), sipRtn_OK);
        SipTrs* t = client(sipMethod_INVITE, sipProtocol_udp, "INVITE text");
        Boolean pass;
        t->mCtrlINVCli(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
        run(32000);
        EXPECT_EQ(sendTimes(), c.sends);
        EXPECT_TRUE(calls('e').empty());
        run(100);
        auto ev = calls('e');
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].event, sipTrsEventTimeOut);
        // The report carries the state the expiry found, while the transaction itself has moved on
        // to Terminated.
        EXPECT_EQ(ev[0].state, sipTrsStateCalling);
        EXPECT_EQ(ev[0].atMs, 32100);
        EXPECT_EQ(t->mTrsState, sipTrsStateTerminated);
        for (const Sent& s : gSent) {
            EXPECT_EQ(s.text, "INVITE text");
        }
        run(10000);
        EXPECT_EQ(gSent.size(), c.sends.size());
    }
}

TEST_F(TrsTest, NonInviteClientAndInviteServerRetransmissionsAreCappedAtT2)
{
    start();
    ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, sipUserType_App), sipRtn_OK);
    SipTrs* c = client(sipMethod_BYE, sipProtocol_udp, "BYE text");
    Boolean pass;
    c->mCtrlNonINVCli(0, sipMsgType_Request, sipMethod_BYE, 0, &pass);
    run(8000);
    // Intervals of 500, 1000, 2000 and 4000 ms, the first one slot late. 4000 is the cap, so the
    // next send is due at 11600.
    EXPECT_EQ(sendTimes(), (std::vector<xi64>{600, 1600, 3600, 7600}));
    c->mCtrlNonINVCli(0, sipMsgType_Response, sipMethod_BYE, 100, &pass);   // Proceeding: every T2
    gSent.clear();
    run(24000);
    // The 100 came at 8000 ms and did not restart E: the pending expiry at 11600 holds, and from
    // there the interval stays at 4000. F still ends it at 32100, counted from the request.
    EXPECT_EQ(sendTimes(), (std::vector<xi64>{11600, 15600, 19600, 23600, 27600, 31600}));
    EXPECT_TRUE(calls('e').empty());
    run(100);
    auto ev = calls('e');
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, sipTrsEventTimeOut);
    EXPECT_EQ(ev[0].state, sipTrsStateProceeding);
    EXPECT_EQ(c->mTrsState, sipTrsStateTerminated);
    // Re-sends made by a timer are traced, unlike those a machine makes to answer a repeated
    // request.
    auto tr = calls('t');
    ASSERT_FALSE(tr.empty());
    EXPECT_EQ(tr[0].trace.mIsSend, uTrue);
    EXPECT_EQ(tr[0].trace.mIsRetrans, uTrue);
    EXPECT_EQ(tr[0].text, "BYE text");

    gCalls.clear();
    gSent.clear();
    gNowMs = 0;
    SipTrs* s = server(invite("z9hG4bKg"));
    store(s, "486 text");
    // The request has to come first: it takes the server to Proceeding, and in Idle a response
    // would be dropped.
    s->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    s->mCtrlINVSer(0, sipMsgType_Response, sipMethod_INVITE, 486, &pass, nullptr);
    run(32000);
    // G runs like E did: 500 doubled up to 4000, then steady, ten sends before H ends the wait for
    // the ACK at 32100.
    EXPECT_EQ(sendTimes(),
              (std::vector<xi64>{600, 1600, 3600, 7600, 11600, 15600, 19600, 23600, 27600, 31600}));
    EXPECT_TRUE(calls('e').empty());
    run(100);
    ev = calls('e');
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, sipTrsEventNoACK);
    EXPECT_EQ(ev[0].state, sipTrsStateCompleted);
    EXPECT_EQ(s->mTrsState, sipTrsStateTerminated);
    EXPECT_EQ(s->mTmrId[sipTrsTimerG], 0u);
    size_t n = gSent.size();
    // G would be due again at 35600, so a run to 42100 shows that it was really stopped.
    run(10000);
    EXPECT_EQ(gSent.size(), n);
}

TEST_F(TrsTest, TwoXxResendDoublesFromTheStoredIntervalAndNonAckEndsIt)
{
    start();
    // T1 is chosen so that its double, 6000, exceeds the 4000 ms cap, which makes the two kinds of
    // interval visible in the send times.
    ASSERT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerT1, 3000), sipRtn_OK);
    SipTrs* s = server(invite("z9hG4bK2xx"));
    Boolean pass;
    s->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    s->mCtrlINVSer(0, sipMsgType_Response, sipMethod_INVITE, 200, &pass, nullptr);
    store(s, "200 text");
    // What the send path starts after a 2xx.
    s->mT1DoubleVal = 0;
    ASSERT_EQ(bkTTmSet(3000, 1, SipTrs::s2xxReSendFn, (void*)(uintptr_t)s->mTrsIdx, &s->m2xxTmrId,
                       &s->mTrsEntity, 8, TTM_100Msec, 0),
              bkRtn_SUCCESS);
    ASSERT_EQ(bkTTmSet(20000, 1, SipTrs::sNonAckHandleFn, (void*)(uintptr_t)s->mTrsIdx,
                       &s->mNonAckTmrId, &s->mTrsEntity, 8, TTM_100Msec, 0),
              bkRtn_SUCCESS);
    run(19900);
    // 3000 plus one slot gives 3100; the next interval is twice T1, 6000 ms, giving 9100; after
    // that it is 4000 each time. The run stops at 19900, just before the non-ACK timer's 20100.
    EXPECT_EQ(sendTimes(), (std::vector<xi64>{3100, 9100, 13100, 17100}));
    ASSERT_EQ(sipTermTrs(ent, s->mTrsIdx, uFalse), sipRtn_OK);   // Terminated: goes now
    EXPECT_EQ(te->mFindTrs(s->mTrsIdx), nullptr);
    // The next re-send was due at 21100 and the non-ACK report at 20100. Neither comes, so the
    // deletion took both timers along.
    run(10000);
    EXPECT_EQ(gSent.size(), 4u);
    EXPECT_TRUE(calls('e').empty());

    // The non-ACK timer reports NoACK, stops the re-sending and leaves the state.
    gSent.clear();
    gNowMs = 0;
    s = server(invite("z9hG4bK2xy"));
    s->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    s->mCtrlINVSer(0, sipMsgType_Response, sipMethod_INVITE, 200, &pass, nullptr);
    store(s, "200 text");
    s->mT1DoubleVal = 0;
    bkTTmSet(3000, 1, SipTrs::s2xxReSendFn, (void*)(uintptr_t)s->mTrsIdx, &s->m2xxTmrId,
             &s->mTrsEntity, 8, TTM_100Msec, 0);
    bkTTmSet(10000, 1, SipTrs::sNonAckHandleFn, (void*)(uintptr_t)s->mTrsIdx, &s->mNonAckTmrId,
             &s->mTrsEntity, 8, TTM_100Msec, 0);
    // The non-ACK timer fires at 10100, between the send at 9100 and the one due at 13100, which
    // must no longer happen.
    run(30000);
    EXPECT_EQ(sendTimes(), (std::vector<xi64>{3100, 9100}));
    auto ev = calls('e');
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event, sipTrsEventNoACK);
    EXPECT_EQ(ev[0].atMs, 10100);
    EXPECT_EQ(s->mTrsState, sipTrsStateTerminated);
    EXPECT_EQ(s->m2xxTmrId | s->mNonAckTmrId, 0u);
    // Unlike an end asked for by the user, the missing ACK deletes nothing: the transaction stays
    // until its owner ends it.
    EXPECT_NE(te->mFindTrs(s->mTrsIdx), nullptr);
}

// --- Expiries ------------------------------------------------------------------------

TEST_F(TrsTest, ExpiryOfAFreeSlotIsDroppedWithTwoLines)
{
    start();
    LogCapture log;
    xui32 id = 0;
    SipTrsEntity* arg = te;
    // Index 7 belongs to no transaction, as the test creates none. This is the case of a timer
    // that outlives its transaction: the lookup fails, the handler logs and returns, and no user
    // is called.
    ASSERT_EQ(bkTTmSet(100, 1, SipTrs::sBTimeOut, (void*)(uintptr_t)7, &id, &arg, 8, TTM_100Msec, 0),
              bkRtn_SUCCESS);
    run(200);
    EXPECT_TRUE(log.has("SipTrs::sGetTimeInfo] SipTrsUID->mFind(SipTrsId:7) fail")) << log.text();
    EXPECT_TRUE(log.has("SipTrs::sBTimeOut] sGetTimeInfo fail"));
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(TrsTest, OwnerDeletingInsideTheReportStopsTheHandler)
{
    start();
    // The transaction is deleted while the handler is still reporting the timeout, so the handler
    // has to check that it exists before touching it again. The log line shows that it did.
    gDeleteInEvent = true;
    SipTrs* t = client(sipMethod_INVITE, sipProtocol_tcp);
    SipTrsId id = t->mTrsIdx;
    Boolean pass;
    t->mCtrlINVCli(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    LogCapture log;
    run(32100);
    ASSERT_EQ(calls('e').size(), 1u);
    EXPECT_EQ(te->mFindTrs(id), nullptr);
    EXPECT_TRUE(log.has("SipTrs::sBTimeOut] this trObj(" + std::to_string(id) + ") is deleted by application"))
        << log.text();
}

TEST_F(TrsTest, DeferredDeletionEndsWithTheTimerWithoutAReport)
{
    start();
    // A non-INVITE client over TCP still Trying: F ends it at 32 s.
    for (bool deleteAsked : {false, true}) {
        SCOPED_TRACE(deleteAsked);
        gCalls.clear();
        gNowMs = 0;
        SipTrs* t = client(sipMethod_BYE, sipProtocol_tcp);
        SipTrsId id = t->mTrsIdx;
        Boolean pass;
        t->mCtrlNonINVCli(0, sipMsgType_Request, sipMethod_BYE, 0, &pass);
        run(1000);
        EXPECT_EQ(t->mTrsState, sipTrsStateTrying);
        if (deleteAsked) {
            ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
        }
        // Up to 32000 ms, one slot before F expires: whether or not deletion was asked for, the
        // transaction is still there and nothing was reported.
        run(31000);
        EXPECT_TRUE(calls('e').empty());
        EXPECT_NE(te->mFindTrs(id), nullptr);
        run(100);
        // A user that has let go gets no timeout, and F deletes the transaction. A user that has
        // not gets the report and must still end the transaction itself.
        if (deleteAsked) {
            EXPECT_TRUE(calls('e').empty());
            EXPECT_EQ(te->mFindTrs(id), nullptr);
        } else {
            auto ev = calls('e');
            ASSERT_EQ(ev.size(), 1u);
            EXPECT_EQ(ev[0].event, sipTrsEventTimeOut);
            EXPECT_EQ(ev[0].state, sipTrsStateTrying);
            EXPECT_EQ(ev[0].atMs, 32100);
            EXPECT_EQ(t->mTrsState, sipTrsStateTerminated);
            ASSERT_EQ(sipTermTrs(ent, id, uFalse), sipRtn_OK);
            EXPECT_EQ(te->mFindTrs(id), nullptr);
        }
    }
}

TEST_F(TrsTest, RetransmittedRequestRestartsTheServerTimeOut)
{
    start();
    // Applies to the BYE server. The INVITE server keeps its 300000 ms regardless, as the cases
    // show.
    ASSERT_EQ(sipTrsSetTimeVal(ent, sipTrsTimerServerTimeOut, 5000), sipRtn_OK);
    struct Case {
        const char* method;
        xi64        full;
    } cases[] = {{"INVITE", 300000}, {"BYE", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        gCalls.clear();
        gNowMs = 0;
        SipTrs*  t = server(invite(std::string("z9hG4bKsto") + c.method, "10.0.0.2", c.method));
        SipMsgId req = msg(invite(std::string("z9hG4bKsto") + c.method, "10.0.0.2", c.method));
        Boolean  pass;
        ASSERT_EQ(t->mCtrlMsg(req, uTrue, &pass, nullptr), sipRtn_OK);
        // One second before the timeout, so the repeated request has to restart the timer in time.
        // Without a restart the BYE case would report at 5100 ms.
        run(c.full - 1000);
        ASSERT_EQ(t->mCtrlMsg(req, uTrue, &pass, nullptr), sipRtn_OK);   // retransmission
        EXPECT_EQ(pass, uFalse);
        run(c.full);
        EXPECT_TRUE(calls('e').empty());
        run(100);
        auto ev = calls('e');
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].event, sipTrsEventServerTimeOut);
        // Restarted at full - 1000, running for full and one slot late: for BYE 4000 + 5000 + 100
        // = 9100, which is 2 * 5000 - 900.
        EXPECT_EQ(ev[0].atMs, 2 * c.full - 900);
        EXPECT_EQ(t->mTrsState, sipTrsStateTerminated);
    }
}

TEST_F(TrsTest, ReliableTransportsEndCompletedAndConfirmedOneTickLater)
{
    start();
    Boolean pass;
    // A non-INVITE server whose deletion was deferred.
    SipTrs* s = server(request("BYE", "SIP/2.0/TCP 10.0.0.2;branch=z9hG4bKr1"), sipProtocol_tcp);
    SipTrsId sid = s->mTrsIdx;
    s->mCtrlNonINVSer(0, sipMsgType_Request, sipMethod_BYE, 0, &pass, nullptr);
    s->mCtrlNonINVSer(0, sipMsgType_Response, sipMethod_BYE, 200, &pass, nullptr);
    // The server is in Completed, so a plain end just notes the deletion; timer J carries it out.
    ASSERT_EQ(sipTermTrs(ent, sid, uFalse), sipRtn_OK);
    EXPECT_NE(te->mFindTrs(sid), nullptr);
    // An INVITE server after the ACK.
    SipTrs* i = server(invite("z9hG4bKr2"), sipProtocol_tcp);
    i->mCtrlINVSer(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    i->mCtrlINVSer(0, sipMsgType_Response, sipMethod_INVITE, 486, &pass, nullptr);
    i->mCtrlINVSer(0, sipMsgType_Request, sipMethod_ACK, 0, &pass, nullptr);
    EXPECT_EQ(i->mTrsState, sipTrsStateConfirmed);
    // A non-INVITE client after its final response.
    SipTrs* c = client(sipMethod_BYE, sipProtocol_tcp);
    c->mCtrlNonINVCli(0, sipMsgType_Request, sipMethod_BYE, 0, &pass);
    c->mCtrlNonINVCli(0, sipMsgType_Response, sipMethod_BYE, 404, &pass);
    EXPECT_EQ(c->mTrsState, sipTrsStateCompleted);
    // An INVITE client after a non-2xx final response.
    SipTrs* ic = client(sipMethod_INVITE, sipProtocol_tcp);
    ic->mCtrlINVCli(0, sipMsgType_Request, sipMethod_INVITE, 0, &pass, nullptr);
    ic->mCtrlINVCli(0, sipMsgType_Response, sipMethod_INVITE, 486, &pass, nullptr);
    EXPECT_EQ(ic->mTrsState, sipTrsStateCompleted);
    // The first slot is too early for all four: a period of one slot, started between two slots,
    // ends on the second.
    run(100);
    EXPECT_NE(te->mFindTrs(sid), nullptr);
    EXPECT_EQ(ic->mTrsState, sipTrsStateCompleted);
    run(100);   // the shortest period: the slot after next
    EXPECT_EQ(te->mFindTrs(sid), nullptr);
    EXPECT_EQ(i->mTrsState, sipTrsStateTerminated);
    EXPECT_EQ(c->mTrsState, sipTrsStateTerminated);
    EXPECT_EQ(ic->mTrsState, sipTrsStateTerminated);
    EXPECT_TRUE(gSent.empty());   // nothing is retransmitted over TCP
    // Long enough for timers that outlast the early end. By the rows above, H still runs in
    // Confirmed and F in Completed; both would be due at 32100, and neither may report a
    // transaction that finished normally.
    run(40000);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(TrsTest, ShortHandlersAndWrongKinds)
{
    start();
    SipTrs* s = server(request("BYE", "SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKk"));
    // Timers a machine never starts only clear their id; a client timer on a
    // server transaction does nothing.
    for (SipTrsTimerType t : {sipTrsTimerT1, sipTrsTimerT2, sipTrsTimerT4, sipTrsTimerC,
                              sipTrsTimerA, sipTrsTimerK, sipTrsTimerG}) {
        ASSERT_EQ(s->mSetTimer(t, 100), sipRtn_OK);
    }
    // The state in which K would end a client and G would re-send for an INVITE server. That it
    // stays Completed with nothing sent shows both handlers check the kind of transaction first.
    s->mTrsState = sipTrsStateCompleted;
    LogCapture log;
    run(200);
    EXPECT_EQ(running(s), 0u);
    EXPECT_EQ(s->mTrsState, sipTrsStateCompleted);
    EXPECT_TRUE(gSent.empty());
    EXPECT_TRUE(log.has("SipTrs::sATimeOut]")) << log.text();
}

// --- Re-send ---------------------------------------------------------------------------

TEST_F(TrsTest, ResendHandsTheStoredTextOverCountedAndTraced)
{
    start();
    ASSERT_EQ(sipTrsSetTraceFn(ent, traceOf<sipUserType_App>, sipUserType_App), sipRtn_OK);
    SipTpInfo given = tpInfo(sipProtocol_tcp, "10.0.0.1", 5060, "10.4.4.4", 5064, 1);
    SipTrsId  id = 0;
    ASSERT_EQ(sipCreateTrs(ent, given, nullptr, &id, sipUserType_App), sipRtn_OK);
    SipTrs* t = te->mFindTrs(id);
    // No message has passed through this transaction, so its method is set by hand; the per-method
    // counter checked below is indexed by it.
    t->mMsgInfo.mMethod = sipMethod_OPTIONS;
    std::string text = "OPTIONS sip:x SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    store(t, text);
    xc8*  out = nullptr;
    xui32 outLen = 0;
    // Message id 0 with uTrue asks for a re-send of the stored text. The returned pointer is the
    // transaction's own buffer, not a copy, so it must not be freed or kept beyond that text.
    ASSERT_EQ(t->mSend(0, uTrue, &out, &outLen, nullptr, uFalse), sipRtn_OK);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].text, text);
    // A comparison of whole structs works because tpInfo clears all bytes before it fills in the
    // fields.
    EXPECT_EQ(memcmp(&gSent[0].info, &given, sizeof(given)), 0);
    EXPECT_EQ(out, t->mEncText());
    EXPECT_EQ(outLen, text.size());
    EXPECT_EQ(ent->mStatValue.mGeneral.mRetransS, 1u);
    EXPECT_EQ(ent->mStatValue.mSent[sipMethod_OPTIONS - 1][0], 1u);
    auto tr = calls('t');
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_EQ(tr[0].trace.mIsSend, uTrue);
    EXPECT_EQ(tr[0].trace.mIsRetrans, uTrue);
    EXPECT_EQ(tr[0].text, text);
    // Without trace when asked.
    ASSERT_EQ(t->mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue), sipRtn_OK);
    EXPECT_EQ(calls('t').size(), 1u);
    // The retransmission counter goes up for the untraced re-send as well: leaving out the trace
    // does not leave out the count.
    EXPECT_EQ(ent->mStatValue.mGeneral.mRetransS, 2u);

    // Nothing stored: the transport refuses it.
    t->mDropText();
    EXPECT_EQ(t->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse), sipRtn_BadArg);
    EXPECT_EQ(gSent.size(), 2u);
}

TEST_F(TrsTest, ResendWaitsForTheConnectionOnTheHoldTimer)
{
    start();
    SipTrs* t = client(sipMethod_BYE, sipProtocol_tcp, "HELD");
    SipTrsTpData* d = te->mFindTpData(t->mTpId);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->mTpState, sipTpStateConnect);
    // The connection is taken down by hand. A re-send now returns OK but sends nothing; it marks
    // the transaction as held and starts the hold timer.
    d->mTpState = sipTpStateInit;
    ASSERT_EQ(t->mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue), sipRtn_OK);
    ASSERT_EQ(t->mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue), sipRtn_OK);
    EXPECT_EQ(t->mIsHold, uTrue);
    xui32 hold = t->mTmrId[sipTrsTimerHoldMsg];
    EXPECT_NE(hold, 0u);
    run(64000);   // still down: held on
    EXPECT_TRUE(gSent.empty());
    EXPECT_NE(t->mTmrId[sipTrsTimerHoldMsg], 0u);
    // Written straight to the field, so nothing announces the connection. The hold timer's next
    // expiry has to notice it, which happens within the 32 s run below.
    d->mTpState = sipTpStateConnect;
    run(32000);
    // Two re-sends were asked for while the connection was down, but a hold is a single flag and
    // the text goes out once.
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].text, "HELD");
    EXPECT_EQ(t->mIsHold, uFalse);
    EXPECT_EQ(t->mTmrId[sipTrsTimerHoldMsg], 0u);
}

} // namespace
