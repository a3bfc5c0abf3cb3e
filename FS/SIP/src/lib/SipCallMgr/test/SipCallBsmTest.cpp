// The call state machine's engine on tables of test handlers: the search
// of a row, replication around Confirmed, the user event and the end of a
// call in the same dispatch, and the names of the events.
#include "SipCallMgrTestUtil.h"

#include "UTestSupport.h"

namespace {

using namespace calltest;

// What the test handlers do and saw.
struct H {
    // Names of the handlers in the order they ran. These fields are static because the table holds
    // plain function pointers, which cannot carry an object.
    static inline std::vector<std::string> sRan;
    // State that act() moves the call to. A test sets it before the dispatch, or the call falls
    // back to Null.
    static inline SipCallState             sTo = sipCallState_Null;
    // Event that act() reports; Unknown means it leaves the event's report field as it found it.
    static inline SipCallEvtId             sReport = sipCallEvtId_Unknown;
    // Flags that act() sets on the context, for instance to hold a call open in an ending state.
    static inline xui32                    sSetFlags = 0;
    static inline bool                     sSawMustBeTerminated = false;

    // The fields outlive a test, so without this one test's state, report or flags would steer the
    // next.
    static void reset()
    {
        sRan.clear();
        sTo = sipCallState_Null;
        sReport = sipCallEvtId_Unknown;
        sSetFlags = 0;
        sSawMustBeTerminated = false;
    }
    // Common body of the three plain handlers: notes the name, moves the state, sets the flags
    // and, if asked, writes a report for the engine to pass on.
    static void act(const char* name, SipCallBsmEvt* evt, SipCallCtx* ctx)
    {
        sRan.push_back(name);
        sipCallSetState(ctx, sTo);
        sipCallFlagSet(&ctx->flags, sSetFlags);
        if (sReport != sipCallEvtId_Unknown) {
            // Clears the remains of an earlier report, so the user gets the id and nothing else.
            memset(&evt->callEvt, 0, sizeof(evt->callEvt));
            evt->callEvt.evtId = sReport;
        }
        // A result that differs from the zeroed one of event(), so a test can tell that a handler
        // ran and its verdict was kept.
        evt->rslt = sipRtn_Unexpected;
    }
    static void specific(SipCallBsmEvt* e, SipCallCtx* c) { act("specific", e, c); }
    static void dflt(SipCallBsmEvt* e, SipCallCtx* c) { act("default", e, c); }
    static void never(SipCallBsmEvt* e, SipCallCtx* c) { act("never", e, c); }
    // Leaves the event untouched, so the engine has to learn from the context that the call is
    // gone.
    static void remove(SipCallBsmEvt*, SipCallCtx* c)
    {
        sRan.push_back("remove");
        sipCallRemoveCtx(c, uTrue);
    }
    // A command of the user: reports SubReq, notes the termination mark.
    static void command(SipCallBsmEvt* evt, SipCallCtx* ctx)
    {
        sRan.push_back("command");
        // Samples the mark while the nested dispatch runs; a look after the outer dispatch would
        // come too late, as the context is then released.
        sSawMustBeTerminated = sipCallFlagIsSet(ctx->flags, sipCallFlag_mustBeTerminated);
        evt->callEvt.evtId = sipCallEvtId_SubReq;
    }
};

// Every state: INFO to the specific handler, the wildcard to the default
// one, an entry behind the wildcard that is never reached; BYE removes the
// call; a REFER row with a null handler.
struct TestTbl {
    // Zeroed, so the entries behind row[5] have id 0 and no handler.
    SipCallBsmTbl t{};
    TestTbl()
    {
        // The same row for each state, so what runs depends on the event and not on the state a
        // test happens to be in.
        for (auto& row : t) {
            row[0] = {sipEvt_INFO, H::specific};
            row[1] = {sipEvt_BYE, H::remove};
            // A null handler is still a match: the search must stop here and not go on to the
            // wildcard.
            row[2] = {sipEvt_REFER, nullptr};
            row[3] = {sipCallCmdEvt_SubReq, H::command};
            row[4] = {SIP_CALL_BSM_WILDCARD, H::dflt};
            row[5] = {sipEvt_NOTIFY, H::never};
        }
    }
};
// Two separate tables with equal content, one for each call type.
const TestTbl kOrig, kTerm;

class BsmTest : public CallTest {
protected:
    // Resets the handler fields before the base fixture starts, so its setup already runs with
    // neutral values.
    void SetUp() override
    {
        H::reset();
        CallTest::SetUp();
    }
    void TearDown() override
    {
        H::reset();
        CallTest::TearDown();
    }

    // Clears the whole structure: no message, no report, and a result that reads as sipRtn_OK
    // until a handler changes it.
    static SipCallBsmEvt event(xui32 evtId)
    {
        SipCallBsmEvt e;
        memset(&e, 0, sizeof(e));
        e.evtId = evtId;
        return e;
    }
    static void run(SipCallBsmEvt* e, SipCallCtx* c) { sipCallBsmRun(e, c, kOrig.t, kTerm.t); }

    // Ids of the events given to the user, in order of delivery, including those from nested
    // dispatches.
    static std::vector<SipCallEvtId> heard()
    {
        std::vector<SipCallEvtId> out;
        for (const UserEvt& u : User::sEvts)
            out.push_back(u.evt.evtId);
        return out;
    }
};

TEST_F(BsmTest, TheFirstMatchingEntryOrTheWildcardRunsANullHandlerRunsNothing)
{
    SipCallCtx* c = bare(sipCallType_Term, sipCallState_Trying);
    ASSERT_NE(c, nullptr);
    struct Case {
        xui32       evtId;
        const char* ran; // null: no handler
    } cases[] = {
        {sipEvt_INFO, "specific"},
        {sipEvt_NOTIFY, "default"}, // behind the wildcard
        {sipEvt_Unknown, "default"},
        {sipCallCmdEvt_Unknown, "default"},
        {sipCallTimerEvt_Unknown, "default"},
        {sipCallCmdEvt_Accept, "default"},
        {sipEvt_REFER, nullptr},
    };
    for (const Case& k : cases) {
        // Emptied for each case, because the comparison expects exactly one name.
        H::sRan.clear();
        // Keeps the call in Trying, an open state, so the same context serves all the cases.
        H::sTo = sipCallState_Trying;
        SipCallBsmEvt e = event(k.evtId);
        run(&e, c);
        if (k.ran == nullptr) {
            // The event was consumed by the REFER entry: no handler ran, not even the default one,
            // and the result is still the initial one.
            EXPECT_TRUE(H::sRan.empty()) << STR_SipCallBsmEvt(k.evtId);
            EXPECT_EQ(e.rslt, sipRtn_OK);
        } else {
            EXPECT_EQ(H::sRan, std::vector<std::string>{k.ran}) << STR_SipCallBsmEvt(k.evtId);
            EXPECT_EQ(e.rslt, sipRtn_Unexpected) << "the handler's verdict is the command's result";
        }
    }
    // The originating table serves an originating call.
    c->callType = sipCallType_Orig;
    H::sRan.clear();
    SipCallBsmEvt e = event(sipEvt_INFO);
    run(&e, c);
    EXPECT_EQ(H::sRan, std::vector<std::string>{"specific"});
}

// Replication depends on both ends of the transition: one update if the state before or after is
// Confirmed, as in Early to Confirmed or Confirmed to Released, and none for Trying to Proceeding.
TEST_F(BsmTest, ACallThatWasOrIsConfirmedIsReplicatedAfterEachEvent)
{
    struct Case {
        SipCallState from, to;
        int          syncs;
    } cases[] = {
        {sipCallState_Early, sipCallState_Confirmed, 1},
        {sipCallState_Confirmed, sipCallState_Confirmed, 1},
        {sipCallState_Confirmed, sipCallState_Released, 1},
        {sipCallState_Trying, sipCallState_Proceeding, 0},
        {sipCallState_Proceeding, sipCallState_Proceeding, 0},
    };
    for (const Case& k : cases) {
        // Released would end the call: an open BYE keeps it.
        H::sSetFlags = sipCallFlag_waitRsp2BYE;
        SipCallCtx* c = bare(sipCallType_Orig, k.from);
        ASSERT_NE(c, nullptr);
        H::sTo = k.to;
        // Emptied after the context is made, so the count covers this dispatch alone.
        Repl::sSeen.clear();
        SipCallBsmEvt e = event(sipEvt_INFO);
        run(&e, c);
        EXPECT_EQ(c->callState, k.to);
        EXPECT_EQ(User::updates(), k.syncs) << STR_SipCallState(k.from) << " -> " << STR_SipCallState(k.to);
        // Each pass takes a new context and must return it.
        sipCallRemoveCtx(c, uTrue);
    }
}

// The report is the engine's last word on the row: when it cannot be made
// the dispatch says why and goes on, the user still hears the event.
TEST_F(BsmTest, AConfirmedCallWhoseRowCannotBeReportedSaysWhyAndGoesOn)
{
    struct Case {
        const char* why;
        bool        freeRow; // another instance freed the row under the context
        bool        noPool;
    } cases[] = {
        {"is Not Used", true, false},
        {"call pool is not open", false, true},
    };
    for (const Case& k : cases) {
        SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Confirmed);
        ASSERT_NE(c, nullptr);
        // Copied now because the log line is matched by this id and the row may be freed before
        // the dispatch.
        const SipCallId id = c->callId;
        // Kept to put the pool back after the case that takes it away.
        SipCallCtxMgr*  mgr = g_sipCallCtxEnv.mCtxMgr;
        if (k.freeRow) {
            // Frees the shared row while the local context still looks valid, so the replication
            // step finds a row that is not in use.
            ASSERT_TRUE(mgr->mShmUId->mReset(sipCallIdClustId(id), sipCallIdUid(id)));
        }
        Repl::sSeen.clear();
        User::sEvts.clear();
        H::sTo = sipCallState_Confirmed;
        // A report is set so that the case can show the user is still told after the replication
        // failed.
        H::sReport = sipCallEvtId_Released;
        {
            ULogCapture log("bsm", LOG_MIN, MOD_APP | MOD_LIBPS);
            if (k.noPool)
                g_sipCallCtxEnv.mCtxMgr = nullptr;
            SipCallBsmEvt e = event(sipEvt_INFO);
            run(&e, c);
            // Put back right after the dispatch and before the checks, so that the removal of the
            // context below finds the pool again.
            g_sipCallCtxEnv.mCtxMgr = mgr;
            char line[96];
            snprintf(line, sizeof(line), "callId:0x%lx) FAIL CALL_CTX_UID->mSync err(", (unsigned long)id);
            EXPECT_TRUE(log.has(line)) << k.why << "\n" << log.text();
            EXPECT_TRUE(log.has(k.why)) << log.text();
        }
        // No update went out, which separates a failed report from one that was logged and sent
        // all the same.
        EXPECT_TRUE(Repl::sSeen.empty()) << k.why;
        EXPECT_EQ(heard(), std::vector<SipCallEvtId>{sipCallEvtId_Released}) << k.why;
        if (k.freeRow) {
            c->callId = 0; // the slot is no longer this call's
        } else {
            sipCallRemoveCtx(c, uTrue);
        }
    }
}

TEST_F(BsmTest, TerminatedFollowsTheHandlersEventAndTheCallIsGone)
{
    SipCallCtx* c = incoming();
    ASSERT_NE(c, nullptr);
    const SipCallId id = c->callId;
    const SipDlgId  dlg = c->dlgInfo.dlgList[0].mDlgId;
    ASSERT_TRUE(dialog(dlg)->mCallBind);
    // Drops what the setup of the incoming call reported, so the list starts with this dispatch.
    User::sEvts.clear();

    // Rejected with no wait flag set is enough to end the call in the same dispatch.
    H::sTo = sipCallState_Rejected;
    H::sReport = sipCallEvtId_Rejected;
    SipTpInfo     tp = peer();
    xc8           text[] = "SIP/2.0 486 Busy";
    SipCallBsmEvt e = event(sipEvt_INFO);
    // An arbitrary number: the test follows it to the user and does not look the message up.
    e.msgId = 77;
    e.pTpInfo = &tp;
    e.pEncMsg = text;
    // Leaves out the terminator: the text has 16 characters and sizeof gives 17.
    e.encMsgLen = sizeof(text) - 1;
    run(&e, c);

    ASSERT_EQ(heard(), (std::vector<SipCallEvtId>{sipCallEvtId_Rejected, sipCallEvtId_Terminated}));
    // The handler's event carries the message; Terminated none.
    EXPECT_EQ(User::sEvts[0].callId, id);
    EXPECT_EQ(User::sEvts[0].msgId, 77u);
    EXPECT_EQ(User::sEvts[0].pTpInfo, &tp);
    EXPECT_EQ(User::sEvts[0].pEncMsg, text);
    EXPECT_EQ(User::sEvts[0].encMsgLen, sizeof(text) - 1);
    EXPECT_EQ(User::sEvts[1].callId, id);
    EXPECT_EQ(User::sEvts[1].msgId, 0u);
    EXPECT_EQ(User::sEvts[1].pTpInfo, nullptr);
    EXPECT_EQ(User::sEvts[1].pEncMsg, nullptr);
    EXPECT_EQ(User::sEvts[1].encMsgLen, 0);
    // The expected event is zero but for its id, so the comparison would reveal fields left over
    // from the Rejected report before it.
    SipCallEvt zero{};
    zero.evtId = sipCallEvtId_Terminated;
    EXPECT_EQ(memcmp(&User::sEvts[1].evt, &zero, sizeof(zero)), 0);

    // The pointer still refers to the pool's slot, and an id of 0 marks that slot as free.
    EXPECT_EQ(c->callId, 0u);
    EXPECT_EQ(call(id), nullptr);
    EXPECT_EQ(dialog(dlg), nullptr) << "unbinding its only usage deletes the dialog";
}

TEST_F(BsmTest, ACommandOrTimerEventReachesTheUserWithoutMessage)
{
    // One id from the command range and one from the timer range, as both must be treated alike.
    for (xui32 evtId : {(xui32)sipCallCmdEvt_SubReq, (xui32)sipCallTimerEvt_Answer_await_expired}) {
        SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Early);
        ASSERT_NE(c, nullptr);
        User::sEvts.clear();
        H::sTo = sipCallState_Early;
        H::sReport = sipCallEvtId_NoAnswer;
        SipTpInfo     tp = peer();
        xc8           text[] = "x";
        SipCallBsmEvt e = event(evtId);
        // The message fields are filled on purpose: the user must see them empty, which proves
        // that the engine drops them for these ranges.
        e.msgId = 5;
        e.pTpInfo = &tp;
        e.pEncMsg = text;
        e.encMsgLen = 1;
        run(&e, c);
        ASSERT_EQ(User::sEvts.size(), 1u) << STR_SipCallBsmEvt(evtId);
        EXPECT_EQ(User::sEvts[0].msgId, 0u);
        EXPECT_EQ(User::sEvts[0].pTpInfo, nullptr);
        EXPECT_EQ(User::sEvts[0].pEncMsg, nullptr);
        EXPECT_EQ(User::sEvts[0].encMsgLen, 0);
        EXPECT_NE(c->callId, 0u) << "an open call stays";
        sipCallRemoveCtx(c, uTrue);
    }
}

// Covers the two moments at which a call can vanish during a dispatch: inside the handler, and
// inside the user's callback. The engine has to look at the context again after both.
TEST_F(BsmTest, ACallRemovedByItsHandlerOrByTheUserHearsNoMore)
{
    // By the handler: no sync, no event, no Terminated.
    SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Confirmed);
    ASSERT_NE(c, nullptr);
    const SipCallId id = c->callId;
    Repl::sSeen.clear();
    {
        ULogCapture   log("bsm", LOG_DEB0, MOD_LIBPS);
        SipCallBsmEvt e = event(sipEvt_BYE);
        // A report is already in place when the handler removes the call, so an engine that did
        // not notice the removal would deliver it.
        e.callEvt.evtId = sipCallEvtId_Released;
        run(&e, c);
        char line[64];
        snprintf(line, sizeof(line), "callId:0x%lx) call context removed", (unsigned long)id);
        EXPECT_TRUE(log.has(line)) << log.text();
    }
    EXPECT_EQ(User::updates(), 0);
    EXPECT_TRUE(User::sEvts.empty());

    // By the user, when told the handler's event: Terminated is not reported.
    c = bare(sipCallType_Orig, sipCallState_Early);
    ASSERT_NE(c, nullptr);
    // Removes the call from inside the callback, between the handler's event and the Terminated
    // that would follow it.
    User::sHook = [](const UserEvt& u) {
        if (u.evt.evtId == sipCallEvtId_Rejected)
            sipCallRemoveCtx(u.callId, uTrue);
    };
    H::sTo = sipCallState_Rejected;
    H::sReport = sipCallEvtId_Rejected;
    SipCallBsmEvt e = event(sipEvt_INFO);
    run(&e, c);
    // Rejected alone: the state asked for an end, but there was no call left to report it for.
    EXPECT_EQ(heard(), std::vector<SipCallEvtId>{sipCallEvtId_Rejected});
    EXPECT_EQ(c->callId, 0u);
}

TEST_F(BsmTest, ACommandFromInsideTheCallbackDoesNotDecideTheEndAgain)
{
    SipCallCtx* c = bare(sipCallType_Term, sipCallState_Early);
    ASSERT_NE(c, nullptr);
    const SipCallId id = c->callId;
    // The nested dispatch is issued for Canceled alone. Its own SubReq report comes back through
    // this hook, and without the test on the id it would recurse.
    User::sHook = [c](const UserEvt& u) {
        if (u.evt.evtId != sipCallEvtId_Canceled)
            return;
        SipCallBsmEvt cmd = event(sipCallCmdEvt_SubReq);
        run(&cmd, c);
    };
    H::sTo = sipCallState_Canceled;
    H::sReport = sipCallEvtId_Canceled;
    SipCallBsmEvt e = event(sipEvt_INFO);
    run(&e, c);
    EXPECT_TRUE(H::sSawMustBeTerminated) << "the end is decided before the user hears the event";
    // The nested event lies between the two outer ones, and Terminated appears once although two
    // dispatches saw the call in Canceled.
    EXPECT_EQ(heard(), (std::vector<SipCallEvtId>{sipCallEvtId_Canceled, sipCallEvtId_SubReq,
                                                  sipCallEvtId_Terminated}));
    EXPECT_EQ(call(id), nullptr);

    // A call whose end is under way is not ended by a later dispatch.
    c = bare(sipCallType_Term, sipCallState_Released);
    ASSERT_NE(c, nullptr);
    // Puts the context in the middle of its end, as if an outer dispatch were still at work on it.
    sipCallFlagSet(&c->flags, sipCallFlag_isTerminating | sipCallFlag_mustBeTerminated);
    User::sEvts.clear();
    User::sHook = nullptr;
    // Released with no wait flag would normally end the call, so its survival is due to the flags
    // set above.
    H::sTo = sipCallState_Released;
    H::sReport = sipCallEvtId_Unknown;
    e = event(sipEvt_INFO);
    run(&e, c);
    EXPECT_TRUE(User::sEvts.empty());
    EXPECT_NE(c->callId, 0u);
}

TEST_F(BsmTest, AnOpenExchangeKeepsATerminatingCallUntilItsLastFlagGoes)
{
    SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Proceeding);
    ASSERT_NE(c, nullptr);
    H::sTo = sipCallState_Rejected;
    // The handler sets this wait flag together with the Rejected state, and the open ACK outweighs
    // the ending state.
    H::sSetFlags = sipCallFlag_waitSndACK4Rel;
    SipCallBsmEvt e = event(sipEvt_INFO);
    run(&e, c);
    EXPECT_NE(c->callId, 0u);
    EXPECT_TRUE(User::sEvts.empty());

    // The dispatch that clears the last wait flag ends the call.
    H::sSetFlags = 0;
    // Cleared by hand because the test handler cannot do it; the state is still Rejected, so the
    // next dispatch finds nothing left to wait for.
    sipCallFlagClr(&c->flags, sipCallFlag_waitSndACK4Rel);
    // The test rows have no entry for this command, so the wildcard's handler runs. Any dispatch
    // would do, as the end is decided after the handler.
    e = event(sipCallCmdEvt_Ack);
    run(&e, c);
    EXPECT_EQ(heard(), std::vector<SipCallEvtId>{sipCallEvtId_Terminated});
    EXPECT_EQ(c->callId, 0u);
}

TEST_F(BsmTest, AnInvalidCallTypeDropsTheEventAndLeavesTheCall)
{
    SipCallCtx* c = bare(sipCallType_Orig, sipCallState_Released);
    ASSERT_NE(c, nullptr);
    // A value that names neither table, so the engine has no row to search.
    c->callType = (SipCallType)5;
    sipCallFlagSet(&c->flags, sipCallFlag_isTerminating);
    SipCallCtx before;
    // A byte copy of the whole context, so the comparison below also notices a change in fields
    // this test does not name.
    memcpy(&before, c, sizeof(before));
    Repl::sSeen.clear();
    ULogCapture   log("bsm", LOG_MIN, MOD_LIBPS);
    SipCallBsmEvt e = event(sipEvt_INFO);
    // A report is preset to show that dropping the event also skips the delivery to the user.
    e.callEvt.evtId = sipCallEvtId_SubReq;
    run(&e, c);
    EXPECT_TRUE(H::sRan.empty());
    EXPECT_TRUE(User::sEvts.empty());
    EXPECT_TRUE(Repl::sSeen.empty());
    EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);
    char line[64];
    snprintf(line, sizeof(line), "callId:0x%lx) invalid call type(5)", (unsigned long)c->callId);
    EXPECT_TRUE(log.has(line)) << log.text();
}

TEST_F(BsmTest, TheConstantTablesCloseEveryRowWithTheWildcard)
{
    for (const SipCallBsmTbl* t : {&g_OrigCallBsmStateTbl, &g_TermCallBsmStateTbl})
        for (int s = 0; s < sipCallState_Max; s++) {
            // Index of the first wildcard in the row, or -1 if there is none. A row without it
            // would ignore unlisted events without running a handler.
            int w = -1;
            for (int i = 0; i < (int)SIP_CALL_BSM_ROW_LEN; i++)
                if ((*t)[s][i].evtId == SIP_CALL_BSM_WILDCARD) {
                    w = i;
                    break;
                }
            ASSERT_GE(w, 0) << STR_SipCallState((SipCallState)s);
            // Entries behind the wildcard could never match, so a non-zero id there would be a
            // handler that looks active but never runs.
            for (int i = w + 1; i < (int)SIP_CALL_BSM_ROW_LEN; i++)
                EXPECT_EQ((*t)[s][i].evtId, 0u);
        }
    // Spot checks of the rows' first entries.
    EXPECT_EQ(g_OrigCallBsmStateTbl[sipCallState_Null][0].evtId, (xui32)sipCallCmdEvt_Initiate);
    EXPECT_EQ(g_TermCallBsmStateTbl[sipCallState_Null][0].evtId, (xui32)sipEvt_INVITE);
    EXPECT_EQ(g_TermCallBsmStateTbl[sipCallState_Early][5].evtId, (xui32)sipEvt_TrsProvRetransTimeOut);
    EXPECT_EQ(g_OrigCallBsmStateTbl[sipCallState_Challenging][0].evtId, SIP_CALL_BSM_WILDCARD);
}

// The index gives, for every state and event id, the handler of the row's
// first entry that matches it or the wildcard: on the constant tables and on
// rows with a repeated id, ids outside the known ranges, an entry of id 0
// and no wildcard at all.
TEST(SipCallBsmIdx, EachSlotNamesWhatTheRowsFirstMatchNames)
{
    // Collects the awkward rows: an index that is filled in the wrong order or covers the known
    // ranges alone would give a different answer than a plain search.
    SipCallBsmTbl odd{};
    for (auto& row : odd) {
        row[0] = {sipEvt_INFO, H::specific};
        // Repeats the id above with another handler; the first entry must win.
        row[1] = {sipEvt_INFO, H::never};
        row[2] = {0x2100000B, H::command}; // past the last command
        row[3] = {sipEvt_Max, H::remove};
        row[4] = {0x23000001, H::command}; // no known range
        // Listed with a null handler, so the answer is null and not the wildcard's default.
        row[5] = {sipCallTimerEvt_Sess_expiration_await_expired, nullptr};
        // Id 0 is also what unused entries hold, and here it has a handler that must be found.
        row[6] = {sipEvt_Unknown, H::remove};
        row[7] = {SIP_CALL_BSM_WILDCARD, H::dflt};
        // Stands behind the wildcard, so a lookup of Cancel gives the default handler.
        row[8] = {sipCallCmdEvt_Cancel, H::never};
    }
    SipCallBsmTbl open; // rows without the wildcard end in zero entries
    memcpy(&open, &odd, sizeof(open));
    for (auto& row : open) {
        // Replaces the entry of id 0, so in these rows id 0 meets the empty entries and yields
        // null.
        row[6] = {sipCallCmdEvt_Accept, H::specific};
        // Takes the wildcard out, so an id that is not listed has no handler.
        row[7] = {};
        row[8] = {};
    }
    // The reference the index is measured against: a linear search in which the first entry with
    // the id or the wildcard decides, and null means no match.
    auto walk = [](const SipCallBsmTbl& t, int s, xui32 evtId) -> SipCallBsmEvtHandler {
        for (const CallStateTblType& e : t[s])
            if (e.evtId == SIP_CALL_BSM_WILDCARD || e.evtId == evtId)
                return e.hdlr;
        return nullptr;
    };
    // Ids outside the known ranges or just past their ends, for which an index by range needs a
    // separate path.
    std::vector<xui32> ids = {0x2100000B, 0x2100FFFF, 0x22000007, 0x23000001, 0x20000001,
                              SIP_CALL_BSM_WILDCARD, 0xFFFFFFFF};
    // Goes past 24, the last event with a name, so the end of the range is covered as well.
    for (xui32 i = 0; i <= 26; i++)
        ids.push_back(i);
    for (xui32 i = sipCallCmdEvt_Unknown; i <= sipCallCmdEvt_ReqAuth; i++)
        ids.push_back(i);
    for (xui32 i = sipCallTimerEvt_Unknown; i <= sipCallTimerEvt_Sess_expiration_await_expired; i++)
        ids.push_back(i);

    // The odd and open rows appear in both orders, so each is checked as the originating and as
    // the terminating table.
    struct Pair {
        const SipCallBsmTbl* orig;
        const SipCallBsmTbl* term;
    } pairs[] = {{&g_OrigCallBsmStateTbl, &g_TermCallBsmStateTbl}, {&odd, &open}, {&open, &odd}};
    for (const Pair& p : pairs) {
        const SipCallBsmIdx idx(*p.orig, *p.term);
        for (SipCallType type : {sipCallType_Orig, sipCallType_Term}) {
            const SipCallBsmTbl& t = type == sipCallType_Orig ? *p.orig : *p.term;
            for (int s = 0; s < sipCallState_Max; s++)
                for (xui32 id : ids)
                    EXPECT_EQ(idx.mFind(type, (SipCallState)s, id), walk(t, s, id))
                        << STR_SipCallType(type) << " " << STR_SipCallState((SipCallState)s) << " " << std::hex
                        << id;
            // One past the last state: the lookup must answer null instead of reading behind the
            // table.
            EXPECT_EQ(idx.mFind(type, sipCallState_Max, sipEvt_INFO), nullptr);
        }
    }
    // Spot checks of the walk itself on the odd rows.
    const SipCallBsmIdx idx(odd, open);
    // Fixed answers, so that an error shared by the index and the reference search would still
    // show.
    EXPECT_EQ(idx.mFind(sipCallType_Orig, sipCallState_Early, sipEvt_INFO), &H::specific);
    EXPECT_EQ(idx.mFind(sipCallType_Orig, sipCallState_Early, 0x2100000B), &H::command);
    EXPECT_EQ(idx.mFind(sipCallType_Orig, sipCallState_Early, sipCallCmdEvt_Cancel), &H::dflt);
    EXPECT_EQ(idx.mFind(sipCallType_Orig, sipCallState_Early, sipCallTimerEvt_Sess_expiration_await_expired),
              nullptr);
    EXPECT_EQ(idx.mFind(sipCallType_Term, sipCallState_Early, sipCallCmdEvt_Cancel), nullptr);
    EXPECT_EQ(idx.mFind(sipCallType_Term, sipCallState_Early, sipEvt_Unknown), nullptr);
}

// The upper byte selects the range: 0x21 for commands, 0x22 for timers, and other values count as
// SIP events. So 0x2100000B, one past the last command, gets the command text, while 0x12340000
// gets that of the SIP events.
TEST(SipCallBsmEvtName, EachRangeHasItsOwnUnknownText)
{
    struct Case {
        xui32       evt;
        const char* name;
    } cases[] = {
        {0, "sipEvt_Unknown"},
        {15, "sipEvt_PRACK"},
        {24, "sipEvt_TrsServerTimeOut"},
        {25, "unknown_SipEvt"},
        {0x20000001, "unknown_SipEvt"},
        {0x21000000, "sipCallCmdEvt_Unknown"},
        {0x2100000A, "sipCallCmdEvt_ReqAuth"},
        {0x2100000B, "unknown_SipCallCmdEvt"},
        {0x21FFFFFF, "unknown_SipCallCmdEvt"},
        {0x22000004, "sipCallTimerEvt_Call_complete_await_expired"},
        {0x22000006, "sipCallTimerEvt_Sess_expiration_await_expired"},
        {0x22000007, "unknown_SipCallTimerEvt"},
        {0x12340000, "unknown_SipEvt"},
    };
    for (const Case& k : cases)
        EXPECT_STREQ(STR_SipCallBsmEvt(k.evt), k.name) << std::hex << k.evt;
}

} // namespace
