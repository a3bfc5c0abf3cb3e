// The subscription engine over tables of test handlers: dispatch, the
// replication of the stable state, the termination latch with the user's
// callback re-entering, and a row taken again by another subscription.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipSubsOpTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace substest;

// Drives the subscription state machine with a table whose state rows are alike, so the recorded
// letter and state show which entry was picked. run() builds an event and hands it to the engine.
// The chosen handler logs itself in gRan, then calls the function a test installed, which may
// change the context or fill the event's report. The engine delivers that report to the test user,
// where events() reads it back and a hook may re-enter the machine. Handlers, log and hook are
// globals shared by the tests, so they must be reset between them.
constexpr xui32 kEvtA = sipSubsCmdEvt_Subscribe;
constexpr xui32 kEvtB = sipSubsTimerEvt_Notify_await;
constexpr xui32 kEvtMsg = sipEvt_NOTIFY;

// What each test handler does: set per test.
std::function<void(SipSubsBsmEvt*, SipSubsCtx*)> gOnA, gOnB, gOnDefault;
// Letter of the handler and the state it was entered with, in the order of the runs.
std::vector<std::pair<char, SipSubsState>>         gRan;

void hdlrA(SipSubsBsmEvt* e, SipSubsCtx* c)
{
    // Logged before the installed function runs, so the entry holds the state dispatch saw and not
    // the one the function sets.
    gRan.push_back({'A', c->subsState});
    // Calling an empty std::function throws, so a test that installs nothing gets a handler that
    // just logs.
    if (gOnA)
        gOnA(e, c);
}
void hdlrB(SipSubsBsmEvt* e, SipSubsCtx* c)
{
    gRan.push_back({'B', c->subsState});
    if (gOnB)
        gOnB(e, c);
}
void hdlrDefault(SipSubsBsmEvt* e, SipSubsCtx* c)
{
    gRan.push_back({'*', c->subsState});
    if (gOnDefault)
        gOnDefault(e, c);
}
// Its event also matches the wildcard one place earlier, so a '!' in gRan would mean the scan did
// not stop at the first match.
void hdlrNever(SipSubsBsmEvt*, SipSubsCtx* c) { gRan.push_back({'!', c->subsState}); }

// Every row: A, then B, then the wildcard, then an entry never reached.
constexpr SubsStateTblType kRow[SIP_SUBS_BSM_ROW_LEN] = {
    {kEvtA, hdlrA}, {kEvtB, hdlrB}, {SIP_SUBS_BSM_WILDCARD, hdlrDefault}, {kEvtMsg, hdlrNever}};
// Seven rows, for state values 0 to 6; 7 is the first value without a row.
const SipSubsBsmTbl kTbl = {{kRow[0], kRow[1], kRow[2], kRow[3]}, {kRow[0], kRow[1], kRow[2], kRow[3]},
                            {kRow[0], kRow[1], kRow[2], kRow[3]}, {kRow[0], kRow[1], kRow[2], kRow[3]},
                            {kRow[0], kRow[1], kRow[2], kRow[3]}, {kRow[0], kRow[1], kRow[2], kRow[3]},
                            {kRow[0], kRow[1], kRow[2], kRow[3]}};
// The notifier's table runs nothing: a run on the wrong table shows.
const SipSubsBsmTbl kEmpty = {};

// Passes kTbl as the subscriber's table and kEmpty as the notifier's. The event is local, so tests
// judge a run by gRan, the context and what reached the user.
void run(xui32 evtId, SipSubsCtx* c, SipMsgId msgId = 0)
{
    SipSubsBsmEvt e{};
    e.evtId = evtId;
    e.msgId = msgId;
    sipSubsBsmRun(&e, c, kTbl, kEmpty);
}

// Fills the report inside the event and calls nobody; the user hears of it once the handler has
// returned to the engine.
void report(SipSubsBsmEvt* e, SipSubsEvtId id)
{
    e->subsEvt = SipSubsEvt{};
    e->subsEvt.evtId = id;
}

// Lets the user hook, a lambda without captures, reach the context under test.
SipSubsCtx* sCtx = nullptr;

class SubsBsm : public ::testing::Test {
protected:
    Wheels      wheels;
    // One row for cluster 1: a context created after a removal must land on the same row.
    Tables      t{1, {1}};
    SipSubsCtx* c = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(wheels.ok());
        gOnA = gOnB = gOnDefault = nullptr;
        gRan.clear();
        ASSERT_TRUE(t.open());
        c = newCtx(1, 0x10, nullptr, sipSubsType_Subscriber);
        ASSERT_NE(c, nullptr);
        // Drops what creating the context recorded, so the counts in a test cover its own runs.
        Tables::sSeen.clear();
    }
    // Some installed lambdas capture a test's locals by reference; clearing them here keeps them
    // from outliving those locals.
    void TearDown() override { gOnA = gOnB = gOnDefault = nullptr; }
    std::vector<SipSubsEvtId> events() const
    {
        std::vector<SipSubsEvtId> out;
        for (const Event& e : User::sEvents)
            out.push_back(e.evt.evtId);
        return out;
    }
};

TEST_F(SubsBsm, TheFirstMatchingEntryOfTheStatesRowRuns)
{
    // B is the second entry. The message event is named by the fourth entry, but the wildcard in
    // third place takes it.
    run(kEvtB, c);
    run(kEvtMsg, c);
    run(kEvtA, c);
    EXPECT_EQ(gRan, (std::vector<std::pair<char, SipSubsState>>{
                        {'B', sipSubsState_Null}, {'*', sipSubsState_Null}, {'A', sipSubsState_Null}}));

    // Another type, or a state no row stands for, runs nothing.
    gRan.clear();
    // This sends the run to kEmpty, where no entry has a handler.
    c->subsType = sipSubsType_Notifier;
    run(kEvtA, c);
    c->subsType = (SipSubsType)7;
    run(kEvtA, c);
    c->subsType = sipSubsType_Subscriber;
    c->subsState = (SipSubsState)7;
    run(kEvtA, c);
    EXPECT_TRUE(gRan.empty());

    // A command no row of the built-in tables names reaches the state's
    // default handler: refused, nothing changed (the subscriber's
    // Challenging writes no result).
    for (SipSubsType type : {sipSubsType_Subscriber, sipSubsType_Notifier})
        for (int s = sipSubsState_Null; s < sipSubsState_Max; s++) {
            c->subsType = type;
            c->subsState = (SipSubsState)s;
            // Taken after type and state are set, so the byte comparison sees nothing but changes
            // made by the run.
            SipSubsCtx    before = *c;
            SipSubsBsmEvt e{};
            e.evtId = sipSubsCmdEvt_Unknown;
            // Goes through the built-in tables instead of kTbl, with an event of its own because
            // the result is read from it afterwards.
            sipSubsBSM(&e, c);
            EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0) << s;
            const bool quiet = type == sipSubsType_Subscriber && s == sipSubsState_Challenging;
            EXPECT_EQ(e.rslt, quiet ? sipRtn_OK : sipRtn_BadState) << type << " " << s;
        }
    EXPECT_TRUE(User::sEvents.empty());
}

TEST_F(SubsBsm, RunsThatEnterLeaveOrStayInSubscribedReplicateOnce)
{
    // One update is due when either end of the step is Subscribed. Staying in Subscribed touches
    // it at both ends and still counts 1, not 2. None of these target states marks the
    // subscription as ending, so one context serves the six cases.
    const struct {
        SipSubsState from, to;
        size_t       updates;
    } cases[] = {
        {sipSubsState_Null, sipSubsState_Subscribing, 0},       {sipSubsState_Subscribing, sipSubsState_Subscribed, 1},
        {sipSubsState_Subscribed, sipSubsState_Subscribed, 1},  {sipSubsState_Subscribed, sipSubsState_Challenging, 1},
        {sipSubsState_Challenging, sipSubsState_Subscribing, 0}, {sipSubsState_Null, sipSubsState_Null, 0},
    };
    for (const auto& k : cases) {
        c->subsState = k.from;
        gOnA = [&](SipSubsBsmEvt*, SipSubsCtx* x) { sipSubsSetState(x, k.to); };
        Tables::sSeen.clear();
        run(kEvtA, c);
        EXPECT_EQ(c->subsState, k.to);
        EXPECT_EQ(Tables::count(genShmOp_Update), k.updates)
            << STR_SipSubsState(k.from) << " -> " << STR_SipSubsState(k.to);
    }
}

TEST_F(SubsBsm, AnEndingSubscriptionWithNothingAwaitedEndsInTheSameRun)
{
    ASSERT_TRUE(sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 3600));
    // The timer's handle is copied now because the run zeroes the slot, and the wheel must still
    // be asked about it afterwards.
    const xui32 tm = c->timer.tmVal[sipSubsTimerId_Refresh_await];
    gOnA = [](SipSubsBsmEvt* e, SipSubsCtx* x) {
        // Rejected also sets isTerminating, and with no wait flag set nothing holds the end back.
        sipSubsSetState(x, sipSubsState_Rejected);
        x->unsubsRsn = sipSubsUnsubsRsn_RejectByNotifier;
        report(e, sipSubsEvtId_SubsRejected);
    };
    // Kept aside because the run clears the id in the row.
    const SipSubsId id = c->subsId;
    run(kEvtA, c, 0x77);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_SubsRejected, sipSubsEvtId_Terminated}));
    ASSERT_EQ(User::sEvents.size(), 2u);
    EXPECT_EQ(User::sEvents[0].subsId, id);
    EXPECT_EQ(User::sEvents[0].msgId, 0u) << "a command's event carries no message";
    EXPECT_EQ(User::sEvents[1].subsId, id);
    EXPECT_EQ(User::sEvents[1].evt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_RejectByNotifier);
    // The pointer still refers to the pool's row, so the freed record can be read: id 0, last
    // state Terminated.
    EXPECT_EQ(c->subsId, 0u);
    EXPECT_EQ(c->subsState, sipSubsState_Terminated);
    EXPECT_FALSE(Wheels::pending(tm));
    EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
    EXPECT_EQ(Tables::count(genShmOp_Reset), 1u);
    SipSubsCtx* f = nullptr;
    EXPECT_FALSE(sipSubsFindCtx(id, &f));
}

TEST_F(SubsBsm, AnAwaitedExchangeKeepsTheSubscriptionUntilItsFlagIsCleared)
{
    c->flags.waitRsp2NOTIFY4Term = 1;
    gOnA = [](SipSubsBsmEvt* e, SipSubsCtx* x) {
        // Sets the flag directly and leaves the state at Null, so the end depends on the flags and
        // not on a state change.
        x->flags.isTerminating = 1;
        report(e, sipSubsEvtId_Notified);
    };
    gOnB = [](SipSubsBsmEvt*, SipSubsCtx* x) { x->flags.waitRsp2NOTIFY4Term = 0; };
    // No default function is installed, so this run reports nothing to the user.
    run(kEvtMsg, c, 0x55);
    run(kEvtA, c, 0x55);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_Notified}));
    EXPECT_FALSE(c->flags.mustBeTerminated);
    EXPECT_NE(c->subsId, 0u);
    // Handler B reports nothing itself; clearing the wait flag is enough for this run to deliver
    // Terminated and free the row.
    run(kEvtB, c);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_Notified, sipSubsEvtId_Terminated}));
    EXPECT_EQ(c->subsId, 0u);
}

TEST_F(SubsBsm, ASipEventsReportCarriesItsMessage)
{
    gOnDefault = [](SipSubsBsmEvt* e, SipSubsCtx*) { report(e, sipSubsEvtId_Notified); };
    run(kEvtMsg, c, 0x55);
    ASSERT_EQ(User::sEvents.size(), 1u);
    EXPECT_EQ(User::sEvents[0].msgId, 0x55u);
}

// The user's callback runs the machine again on the same context, as a
// command from inside the callback does.
TEST_F(SubsBsm, ACallbackThatEndsTheSameSubscriptionGivesOneTerminated)
{
    // In the first case the outer run merely reports, and the inner run ends the subscription
    // under it. In the second both runs have set an ending state, so each has grounds to finish
    // it, yet the user must get a single Terminated.
    const struct {
        const char* name;
        bool        outerEnds; // the outer run decided before the callback
    } cases[] = {{"inner run decides", false}, {"outer run decided", true}};
    for (const auto& k : cases) {
        // The first case freed the row, so the second needs a fresh context.
        if (c == nullptr || c->subsId == 0)
            c = newCtx(1, 0x10, nullptr, sipSubsType_Subscriber);
        ASSERT_NE(c, nullptr);
        User::sEvents.clear();
        gOnA = [&](SipSubsBsmEvt* e, SipSubsCtx* x) {
            if (k.outerEnds)
                sipSubsSetState(x, sipSubsState_Unsubscribing);
            report(e, sipSubsEvtId_Unsubscribing);
        };
        gOnB = [](SipSubsBsmEvt* e, SipSubsCtx* x) {
            sipSubsSetState(x, sipSubsState_Rejected);
            report(e, sipSubsEvtId_SubsRejected);
        };
        sCtx = c;
        User::sHook = [](SipSubsId, const SipSubsEvt& ev) {
            // Reacts to Unsubscribing alone; the inner run's own reports reach this hook too and
            // must not start further runs.
            if (ev.evtId == sipSubsEvtId_Unsubscribing)
                run(kEvtB, sCtx);
        };
        run(kEvtA, c);
        User::sHook = nullptr;
        size_t terms = 0;
        for (SipSubsEvtId id : events())
            terms += id == sipSubsEvtId_Terminated;
        EXPECT_EQ(terms, 1u) << k.name;
        EXPECT_EQ(c->subsId, 0u) << k.name;
    }
}

// The callback ends the subscription and a new one takes its row: the outer
// run must leave the new one alone.
TEST_F(SubsBsm, ARowTakenAgainInsideTheCallbackKeepsTheNewSubscription)
{
    // Rejected marks the old subscription as ending before the callback, so the outer run comes
    // back with an end still to carry out.
    gOnA = [](SipSubsBsmEvt* e, SipSubsCtx* x) {
        sipSubsSetState(x, sipSubsState_Rejected);
        report(e, sipSubsEvtId_SubsRejected);
    };
    static SipSubsCtx* sNew;
    // A static is initialised once, so a repeated run of the test would otherwise start with the
    // old pointer.
    sNew = nullptr;
    User::sHook = [](SipSubsId id, const SipSubsEvt& ev) {
        if (ev.evtId != sipSubsEvtId_SubsRejected)
            return;
        // Removes the context directly, without a machine run, so no Terminated event comes from
        // here.
        EXPECT_TRUE(sipSubsRemoveCtx(id, uTrue));
        Wheels::sWall.tv_sec++; // a later second: a new id for the same row
        sNew = newCtx(1, 0x20, nullptr, sipSubsType_Subscriber);
    };
    const SipSubsId old = c->subsId;
    // On return the outer run's pointer refers to the new subscription. Finishing the end through
    // it would free the wrong one and add a Terminated to the list.
    run(kEvtA, c);
    ASSERT_EQ(sNew, c) << "the pool's one row";
    EXPECT_NE(c->subsId, 0u);
    EXPECT_NE(c->subsId, old);
    EXPECT_EQ(c->subsState, sipSubsState_Null);
    EXPECT_EQ(c->dlgId, 0x20u);
    EXPECT_EQ(events(), (std::vector<SipSubsEvtId>{sipSubsEvtId_SubsRejected}));
}

} // namespace
