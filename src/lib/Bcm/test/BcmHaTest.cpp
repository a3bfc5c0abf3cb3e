// The call model's HA status events: which status changes reload the
// settings, end the cluster's OPTIONS exchanges and reach the application's
// switch-over callbacks, and what the callbacks see of the stored status.
// Recording callbacks on the call-model kit, settings rows in a
// system-parameter segment of the test's own.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmCfgTestUtil.h"
#include "BcmTestKit.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmOpt.h"
#include "CFS/HA/Ha/Ha.h"
#include "UTestSupport.h"
#include "ULogTallyClock.h"

using namespace bcmtest;

namespace {

// Any value other than the row's would do here: the row "46" is expected as 46 << 2 = 184, so a
// field still at 0x11 shows that no reload took place.
constexpr xui8 kDscpBefore = 0x11;
constexpr xui8 kDscpRow = 46 << 2;
// Has no entry in the cluster table. It only owns one OPTIONS exchange, which must survive when
// those of kClustId are ended.
constexpr xui8 kOtherClust = 2;

// One callback call: which one, its argument and what it found.
struct HaCall {
    char           which; // 'S' standby to active, 'A' active to standby
    // Kept only to compare addresses with the event the test sent. It points into that test's
    // local variable, so it must not be followed once the test has ended.
    HaEventStatus* arg;
    HaEventStatus  seen;
    // Read from the cluster table during the call, so it tells whether the handler stores the new
    // status before or after the callback.
    HaStatus       stored;
    // Counts the held exchanges of all clusters together, not just those of the cluster in the
    // event.
    xui32          optHeld;
};
std::vector<HaCall> gCalls;

// Copies everything at the moment of the call, because the handler goes on changing the table
// afterwards. A cluster without an entry is recorded as 0xdead, which matches no status the tests
// expect, and a missing OPTIONS manager counts as 0 held.
void record(char which, HaEventStatus* s)
{
    BcmMain*      m = BcmMain::sInstance;
    BcmClustInfo* ci = m->mGetClustInfo(s->mVClustID);
    gCalls.push_back({which, s, *s, ci != nullptr ? ci->mHaStatus : (HaStatus)0xdead,
                      m->mOptMgr != nullptr ? m->mOptMgr->mHoldNum : 0});
}
// The answer onSby2Act gives the handler. The call is recorded before the answer is returned, so a
// refused take-over still appears in gCalls.
Boolean gTakeOverOk = uTrue;
Boolean onSby2Act(HaEventStatus* s)
{
    record('S', s);
    return gTakeOverOk;
}
void onAct2Sby(HaEventStatus* s)
{
    record('A', s);
}

// Each test gets a node with its own parameter segment, an OPTIONS manager and one served cluster,
// kClustId, in slot 0. Events for any other cluster id therefore take the handler's path for an
// unknown cluster.
class BcmHaEvent : public CallModelTest {
protected:
    std::unique_ptr<CfgNode> node;

    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        // The node has to exist first: its constructor attaches the segment that sysInfo writes
        // the DSCP row into.
        node = std::make_unique<CfgNode>();
        ASSERT_TRUE(node->ok());
        ASSERT_NO_FATAL_FAILURE(CfgNode::sysInfo(systemInfoType_dscpQosClass, "46"));
        ASSERT_TRUE(bcm->mInitOpt());
        ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4));
        bcm->mClustNum = 1;
        bcm->mClustInfo[0].mVClustID = kClustId;
        gCalls.clear();
        gTakeOverOk = uTrue;
    }
    void TearDown() override
    {
        // The OPTIONS objects go first, then the node with its segment, and the base class last,
        // since bcm is still used here. The pointer is cleared so that nothing later follows it to
        // the deleted object.
        bcmOptDropMgr();
        delete bcm->mBcsm[BCSM_TYPE_opt];
        bcm->mBcsm[BCSM_TYPE_opt] = nullptr;
        node.reset();
        gCalls.clear();
        CallModelTest::TearDown();
    }

    static HaEvent event(HaEventType type, xVClustID vc, HaStatus oldSt, HaStatus cur)
    {
        HaEvent e;
        // The status part is filled in for every event type, so the service and monitor cases
        // carry a real ACTIVE to STANDBY change that the handler must leave alone.
        memset(&e, 0, sizeof(e));
        e.mType = type;
        e.u.mStatus.mVClustID = vc;
        e.u.mStatus.mOldStatus = oldSt;
        e.u.mStatus.mCurStatus = cur;
        return e;
    }
};

// Every transition of one served cluster, with two OPTIONS exchanges of it
// and one of another cluster open.
TEST_F(BcmHaEvent, StatusChangesDecideReloadReleaseAndCallbacks)
{
    struct Case {
        const char* name;
        HaEventType type;
        xVClustID   vc;
        HaStatus    oldSt, cur;
        bool        withCallbacks;
        const char* calls;   // callbacks in order
        bool        reload;
        xui32       optLeft; // exchanges left (3 open)
        HaStatus    storedAfter;
        const char* logged;
    };
    // UNKNOWN counts as the opposite side: going to ACTIVE it takes over, going to STANDBY it
    // gives up. A move within one side, such as ACTIVE to ACT_ALONE, calls nothing and leaves the
    // stored status as it was, though the move to ACT_ALONE still reloads. Without callbacks the
    // reload, the release and the stored status behave just as they do with them.
    const Case cases[] = {
        {"standby to active", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_STANDBY, haStatus_ACTIVE, true, "S",
         true, 3, haStatus_ACTIVE, "RELOAD SYSTEM PARAMETER"},
        {"unknown to active", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_UNKNOWN, haStatus_ACTIVE, true, "S",
         true, 3, haStatus_ACTIVE, "HA STATUS CHANGED (UNKNOWN) ---> (ACTIVE) :: VIRTUAL CLUSTER(1)"},
        {"standby-alone to active-alone", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_SBY_ALONE,
         haStatus_ACT_ALONE, true, "S", true, 3, haStatus_ACT_ALONE, "RELOAD SYSTEM PARAMETER"},
        {"active to standby", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_ACTIVE, haStatus_STANDBY, true, "A",
         false, 1, haStatus_STANDBY, "HA STATUS CHANGED (ACTIVE) ---> (STANDBY)"},
        {"unknown to standby", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_UNKNOWN, haStatus_STANDBY, true,
         "A", false, 1, haStatus_STANDBY, "HA STATUS CHANGED"},
        {"active-alone to standby-alone", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_ACT_ALONE,
         haStatus_SBY_ALONE, true, "A", false, 1, haStatus_SBY_ALONE, "HA STATUS CHANGED"},
        {"active to active-alone", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_ACTIVE, haStatus_ACT_ALONE, true,
         "", true, 3, haStatus_ACTIVE, "No Action"},
        {"standby to standby-alone", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_STANDBY, haStatus_SBY_ALONE,
         true, "", false, 3, haStatus_STANDBY, "No Action"},
        {"cluster not served", haEventType_HA_STATUS_CHANGED, 9, haStatus_STANDBY, haStatus_ACTIVE, true, "", false, 3,
         haStatus_STANDBY, "<bcmHaEventHandler> : I have no clustInfo(9)"},
        {"service event", haEventType_SERVICE, kClustId, haStatus_ACTIVE, haStatus_STANDBY, true, "", false, 3,
         haStatus_ACTIVE, "<bcmHaEventHandler> : "},
        {"other event", haEventType_MONITOR, kClustId, haStatus_ACTIVE, haStatus_STANDBY, true, "", false, 3,
         haStatus_ACTIVE, "Not Implemented Type("},
        {"standby to active, no callbacks", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_STANDBY,
         haStatus_ACTIVE, false, "", true, 3, haStatus_ACTIVE, "RELOAD SYSTEM PARAMETER"},
        {"active to standby, no callbacks", haEventType_HA_STATUS_CHANGED, kClustId, haStatus_ACTIVE,
         haStatus_STANDBY, false, "", false, 1, haStatus_STANDBY, "HA STATUS CHANGED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gCalls.clear();
        // Exchanges survive from the previous case, three after a take-over. Without releasing
        // both clusters first, the next case would start with six and the counts below would be
        // wrong.
        bcmOptReleaseCTX(kClustId);
        bcmOptReleaseCTX(kOtherClust);
        ASSERT_NE(bcmOptAssignNewCTX(BCSM_DIR_originate, kClustId), nullptr);
        ASSERT_NE(bcmOptAssignNewCTX(BCSM_DIR_terminate, kClustId), nullptr);
        ASSERT_NE(bcmOptAssignNewCTX(BCSM_DIR_terminate, kOtherClust), nullptr);
        bcm->mCBList.mHaSby2ActFn = c.withCallbacks ? onSby2Act : nullptr;
        bcm->mCBList.mHaAct2SbyFn = c.withCallbacks ? onAct2Sby : nullptr;
        // Slot 0 starts at the event's old status even when the event names cluster 9, so
        // storedAfter also shows that an event for another cluster does not touch this entry.
        bcm->mClustInfo[0].mHaStatus = c.oldSt;
        // Set again for each case, since a reload in an earlier one leaves 184 behind.
        bcm->mDSCP = kDscpBefore;
        ULogCapture log("bcm-ha", ULogCapture::kAllLevels);
        HaEvent     e = event(c.type, c.vc, c.oldSt, c.cur);
        bcmHaEventHandler(&e);

        std::string calls;
        for (const HaCall& k : gCalls) {
            calls += k.which;
            EXPECT_EQ(k.arg, &e.u.mStatus);
            EXPECT_EQ(k.seen.mVClustID, c.vc);
            EXPECT_EQ(k.seen.mCurStatus, c.cur);
            // The callback sees the status the cluster had.
            EXPECT_EQ(k.stored, c.oldSt);
            // OPTIONS exchanges of the cluster end before the give-up callback.
            if (k.which == 'A') {
                // Of the three opened, the two of kClustId are already gone and the one of
                // kOtherClust remains.
                EXPECT_EQ(k.optHeld, 1u);
            }
        }
        // Comparing the whole string catches a missing callback, a wrong one and a repeated one
        // alike.
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(bcm->mDSCP, c.reload ? kDscpRow : kDscpBefore);
        EXPECT_EQ(log.has("RELOAD SYSTEM PARAMETER"), c.reload);
        EXPECT_EQ(bcm->mOptMgr->mHoldNum, c.optLeft);
        EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, c.storedAfter);
        EXPECT_TRUE(log.has(c.logged)) << log.text();
    }
}

// The new active says it became active: a cluster going Standby and then
// Active within one interval of the log's call sites, and events of two
// clusters this process does not serve, each written whole at the shipped
// levels, none a count behind another.
TEST_F(BcmHaEvent, EachStatusChangeIsWrittenWholeAtTheShippedLevels)
{
    bcm->mCBList.mHaSby2ActFn = onSby2Act;
    bcm->mCBList.mHaAct2SbyFn = onAct2Sby;
    bcm->mClustInfo[0].mHaStatus = haStatus_ACTIVE;
    ULogCapture    log("bcm-ha", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
    ULogTallyClock clock;
    // Served and unserved clusters alternate, so the same kinds of line come up again for
    // different clusters in quick succession. The last event for kClustId brings it back to
    // ACTIVE, the status it started with.
    HaEvent        events[] = {
        event(haEventType_HA_STATUS_CHANGED, kClustId, haStatus_ACTIVE, haStatus_STANDBY),
        event(haEventType_HA_STATUS_CHANGED, 5, haStatus_UNKNOWN, haStatus_STANDBY),
        event(haEventType_HA_STATUS_CHANGED, kClustId, haStatus_STANDBY, haStatus_ACTIVE),
        event(haEventType_HA_STATUS_CHANGED, 6, haStatus_UNKNOWN, haStatus_ACTIVE),
    };
    for (HaEvent& e : events)
        bcmHaEventHandler(&e);
    // Flushed before the text is read, so that a count still held back would be there for the last
    // check to find.
    uLogTallyFlush();
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_ACTIVE);
    const std::string t = log.text();
    size_t            at = 0;
    for (const char* l : {"status[ACTIVE => STANDBY] VClust[1:",
                          "HA STATUS CHANGED (ACTIVE) ---> (STANDBY) :: VIRTUAL CLUSTER(1)",
                          "status[UNKNOWN => STANDBY] VClust[5:", "I have no clustInfo(5)",
                          "status[STANDBY => ACTIVE] VClust[1:",
                          "HA STATUS CHANGED (STANDBY) ---> (ACTIVE) :: VIRTUAL CLUSTER(1)",
                          "RELOAD SYSTEM PARAMETER", "status[UNKNOWN => ACTIVE] VClust[6:",
                          "I have no clustInfo(6)"}) {
        const size_t p = t.find(l, at);
        // Has to stop the test: with npos as the next starting point, every later search would
        // fail as well and hide the line that is really missing.
        ASSERT_NE(p, std::string::npos) << l << "\n" << t;
        // The next search begins at the start of this match, so the texts must appear in the order
        // listed, and two of them may share a line.
        at = p;
    }
    EXPECT_EQ(t.find("more like this"), std::string::npos) << t;
}

// A take-over the application could not complete keeps the stored status,
// so the next event tries again.
TEST_F(BcmHaEvent, FailedTakeOverKeepsTheStatusForTheNextEvent)
{
    bcm->mCBList.mHaSby2ActFn = onSby2Act;
    bcm->mClustInfo[0].mHaStatus = haStatus_STANDBY;
    HaEvent e = event(haEventType_HA_STATUS_CHANGED, kClustId, haStatus_STANDBY, haStatus_ACTIVE);
    ULogCapture log("bcm-ha", ULogCapture::kAllLevels);
    // Only the application's answer differs between the two deliveries; the event is the same
    // object both times.
    gTakeOverOk = uFalse;
    bcmHaEventHandler(&e);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_STANDBY);
    EXPECT_TRUE(log.has("TAKE-OVER FAILED, STATUS STAYS (STANDBY) :: VIRTUAL CLUSTER(1)")) << log.text();
    gTakeOverOk = uTrue;
    bcmHaEventHandler(&e);
    // Stops the test before gCalls[1] is read if the second delivery made no call. That second
    // call must still find STANDBY, which shows the refused attempt stored nothing.
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].stored, haStatus_STANDBY);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_ACTIVE);
}

// A repeated event finds the stored status moved on: the callbacks run once.
TEST_F(BcmHaEvent, SecondIdenticalEventReachesTheCallbackThroughItsOwnCheck)
{
    bcm->mCBList.mHaSby2ActFn = onSby2Act;
    bcm->mCBList.mHaAct2SbyFn = onAct2Sby;
    bcm->mClustInfo[0].mHaStatus = haStatus_UNKNOWN;
    HaEvent e = event(haEventType_HA_STATUS_CHANGED, kClustId, haStatus_UNKNOWN, haStatus_STANDBY);
    bcmHaEventHandler(&e);
    bcmHaEventHandler(&e);
    // Both deliveries reach onAct2Sby, because the event itself still says UNKNOWN to STANDBY.
    // Only the stored status tells them apart: UNKNOWN at the first call, STANDBY at the second. A
    // callback that must act once has to look at that.
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].stored, haStatus_UNKNOWN);
    EXPECT_EQ(gCalls[1].stored, haStatus_STANDBY);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_STANDBY);
}

} // namespace
