// The I-CSCF's switch-over of a cluster on the originating call fixture:
// real calls through the road, the HA events through the call model's
// handler with the application's callbacks, the SIP layer's switch-over
// on a recording hook table whose call sync reports the legs the test
// says the call manager kept.
#include <cstring>
#include <string>
#include <vector>

#include "Bcm/BcmMain.h"
#include "FS/SIP/SipHa/SipHa.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveHa.h"
#include "UTestSupport.h"
#include "ULogTallyClock.h"
#include "ZoveOrigCallFixture.h"

namespace {

using bcmtest::headerOf;

constexpr xui8 kUnloadedClust = 7; // served, but not in the call table

// What the SIP layer's switch-over was asked to do.
std::vector<std::string> gHooks;
// Legs the call manager reports as kept when the dialogs sync.
std::vector<SipCallId> gKept;

template <const char* Name>
SipRtn hook(xui8)
{
    gHooks.push_back(Name);
    return sipRtn_OK;
}
// The call sync fails this many more times.
int gCallSyncFails = 0;
SipRtn callSync(xui8)
{
    gHooks.push_back("CALL sync");
    if (gCallSyncFails > 0) {
        gCallSyncFails--;
        return sipRtn_SysOperFail;
    }
    for (SipCallId leg : gKept) {
        SipCallEvt evt{};
        evt.evtId = sipCallEvtId_NeedSync;
        zoveCallEvtRecvFn(leg, evt, 0, nullptr, nullptr, 0);
    }
    return sipRtn_OK;
}
SipRtn termTrs(SipEntity*, xui8)
{
    gHooks.push_back("TRS");
    return sipRtn_OK;
}
constexpr char kLoad[] = "load", kSync[] = "sync", kClear[] = "CALL clear", kDlgClear[] = "DIALOG clear",
               kOther[] = "other";
const SipHaHooks kRecording = {
    hook<kOther>, hook<kOther>, hook<kOther>, hook<kLoad>, callSync,  hook<kClear>, hook<kOther>,
    hook<kOther>, hook<kOther>, hook<kLoad>,  hook<kSync>, hook<kDlgClear>, termTrs,
};

class ZoveHa : public origtest::OrigCall {
protected:
    void SetUp() override
    {
        OrigCall::SetUp();
        if (HasFatalFailure())
            return;
        // Room for the calls of one test and a row of another instance.
        ASSERT_NO_FATAL_FAILURE(remakeStore(6));
        // Cause 41's row answers 503, so a release by it is told from the
        // 500 fall-back.
        ASSERT_NO_FATAL_FAILURE(origtest::q850Row(CS_TEMPORARY_FAILURE, FC_temp_fail, SC_503_Service_Unavailable));
        // The callbacks as the application hands them over.
        BcmCBList list;
        zoveFillCBList(&list, nullptr);
        bcm->mCBList.mHaAct2SbyFn = list.mHaAct2SbyFn;
        bcm->mCBList.mHaSby2ActFn = list.mHaSby2ActFn;
        bcm->mClustNum = 2;
        bcm->mClustInfo[1].mVClustID = kUnloadedClust;
        for (xui8 vc : {bcmtest::kClustId, kUnloadedClust}) {
            SipHaStatus s{};
            if (sipGetHaStatus(ent, vc, &s) != sipRtn_OK) {
                ASSERT_EQ(ent->mHaTable.mRegClust(vc), sipRtn_OK);
            }
        }
        gHooks.clear();
        gKept.clear();
        gCallSyncFails = 0;
        g_sipHaHooks = &kRecording;
    }
    void TearDown() override
    {
        g_sipHaHooks = &g_sipHaMgrHooks;
        gHooks.clear();
        gKept.clear();
        OrigCall::TearDown();
    }

    // Both sides of the cluster's status: the call model's and the stack's.
    void statusIs(xui8 vc, HaStatus bcmSt, SipHaStatus sipSt)
    {
        bcm->mGetClustInfo(vc)->mHaStatus = bcmSt;
        ASSERT_EQ(sipSetHaStatus(ent, vc, sipSt), sipRtn_OK);
    }
    SipHaStatus sipStatus(xui8 vc)
    {
        SipHaStatus s = sipHaStatus_Init;
        EXPECT_EQ(sipGetHaStatus(ent, vc, &s), sipRtn_OK);
        return s;
    }
    static void haEvent(xui8 vc, HaStatus oldSt, HaStatus cur)
    {
        HaEvent e;
        memset(&e, 0, sizeof(e));
        e.mType = haEventType_HA_STATUS_CHANGED;
        e.u.mStatus.mVClustID = vc;
        e.u.mStatus.mOldStatus = oldSt;
        e.u.mStatus.mCurStatus = cur;
        bcmHaEventHandler(&e);
    }

    // One call of the test: its context, its two calls and their Call-IDs.
    struct Call {
        BcmBcsmId   id = 0;
        SipCallId   in = 0, out = 0;
        std::string inCid; // both calls carry it
    };
    Call current()
    {
        Call k;
        k.id = ctxId;
        k.in = inCall;
        k.out = ctx() != nullptr ? ctx()->mLegID[LEG_TYPE_orig] : 0;
        k.inCid = headerOf(inv, "Call-ID");
        return k;
    }
    // An answered call; acknowledged by the P-CSCF when asked.
    Call activeCall(bool acked)
    {
        EXPECT_NO_FATAL_FAILURE(answerCall());
        if (acked) {
            EXPECT_EQ(ackFromPeer(), sipRtn_OK);
        }
        return current();
    }
    Call alertingCall()
    {
        EXPECT_NO_FATAL_FAILURE(forward());
        EXPECT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
        EXPECT_EQ(ctx()->mBcsm.mBcsmPic, BCSM_PIC_O_Alerting);
        return current();
    }
    // A row of another instance of the block in the cluster.
    BcmICallCTX* otherInstanceRow()
    {
        xi32         uid = 0;
        BcmICallCTX* c = nullptr;
        EXPECT_EQ(store->mCallMgr->mPreSet(bcmtest::kClustId, &uid, &c), uTrue);
        if (c == nullptr)
            return nullptr;
        memset(static_cast<void*>(c), 0x5a, sizeof(*c));
        c->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, bcmtest::kClustId, bcmtest::kInstId + 1, uid);
        c->mBcsm.mBcsmDir = BCSM_DIR_originate;
        c->mBcsm.mBcsmPic = BCSM_PIC_O_Alerting;
        return c;
    }
    // A guard timer running and a saved copy of the INVITE, as a call has
    // while it waits for an answer.
    void busy(BcmICallCTX* c)
    {
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr), uTrue);
        ASSERT_NE(c->mBcsm.mTimerId, 0u);
        zoveCallSaveMsg(c, loadText(inv));
        ASSERT_NE(c->mSaveMsg, 0u);
    }
    static std::vector<char> bytes(const BcmICallCTX* c)
    {
        const char* p = reinterpret_cast<const char*>(c);
        return std::vector<char>(p, p + sizeof(*c));
    }
    // SIP texts sent since mark naming the Call-ID.
    static std::vector<std::string> sentOn(size_t mark, const std::string& cid)
    {
        std::vector<std::string> r;
        for (const std::string& t : sentSince(mark))
            if (headerOf(t, "Call-ID") == cid)
                r.push_back(t);
        return r;
    }
    static bool startsWith(const std::string& t, const std::string& head) { return t.compare(0, head.size(), head) == 0; }
};

// Giving the cluster up keeps the established call for the mate, releases
// the ringing one towards both parties with cause 41 (its 503 without
// Retry-After) and frees the ending
// one without a word; another instance's row is not touched.
TEST_F(ZoveHa, ActiveToStandbyKeepsStableCallsAndReleasesTheOthers)
{
    const Call active = activeCall(true);
    const Call        alerting = alertingCall();
    const std::string alertingOut = out;
    ASSERT_NO_FATAL_FAILURE(forward());
    const Call ending = current();
    // A call whose release is under way.
    ctx()->mBcsm.mBcsmPic = BCSM_PIC_O_Disconnect;
    BcmICallCTX* other = otherInstanceRow();
    ASSERT_NE(other, nullptr);
    const std::vector<char> otherBefore = bytes(other);

    BcmICallCTX* a = zoveCallFindCTX(active.id);
    ASSERT_NE(a, nullptr);
    ASSERT_NO_FATAL_FAILURE(busy(a));
    const SipMsgId saved = a->mSaveMsg;
    BcmICallCTX    activeWant = *a;
    activeWant.mBcsm.mTimerId = 0;
    activeWant.mSaveMsg = 0;
    ASSERT_NO_FATAL_FAILURE(busy(zoveCallFindCTX(alerting.id)));

    ASSERT_NO_FATAL_FAILURE(statusIs(bcmtest::kClustId, haStatus_ACTIVE, sipHaStatus_Active));
    ULogCapture  log("zove-ha", ULogCapture::kAllLevels);
    const size_t mark = siptest::gRelayed.size();
    haEvent(bcmtest::kClustId, haStatus_ACTIVE, haStatus_STANDBY);

    // The established call: only its timer and its saved message are gone.
    a = zoveCallFindCTX(active.id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bytes(a), bytes(&activeWant));
    SipMethod m{};
    SipRspCls cls{};
    xui16     code = 0;
    EXPECT_NE(sipMsgGetType(saved, &m, &cls, &code), sipRtn_OK);
    EXPECT_TRUE(sentOn(mark, active.inCid).empty());
    // The ringing call (both calls carry its Call-ID): the own final answer
    // of cause 41 to the P-CSCF and a CANCEL to the S-CSCF.
    std::vector<std::string> sent = sentOn(mark, alerting.inCid);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(startsWith(sent[0], "SIP/2.0 503 ")) << sent[0];
    EXPECT_EQ(headerOf(sent[0], "Reason"), "Q.850;cause=41");
    // One call lost, not the node: the previous hop is not told to stay
    // away from the address the mate now serves at.
    EXPECT_EQ(headerOf(sent[0], "Retry-After"), "") << sent[0];
    EXPECT_TRUE(startsWith(sent[1], "CANCEL ")) << sent[1];
    EXPECT_EQ(headerOf(sent[1], "Route"), headerOf(alertingOut, "Route"));
    BcmICallCTX* r = zoveCallFindCTX(alerting.id);
    if (r != nullptr) {
        EXPECT_EQ(r->mRelCauseInd.mQ850, CS_TEMPORARY_FAILURE);
        EXPECT_EQ(r->mRelCauseInd.mLoc2, causeLoc2_oBcc);
    }
    // The ending call: freed, nothing sent on either of its calls.
    EXPECT_EQ(zoveCallFindCTX(ending.id), nullptr);
    EXPECT_TRUE(sentOn(mark, ending.inCid).empty());
    EXPECT_TRUE(log.has("@@@ CALLs:3 (STABLE CALLs:1 UNSTABLE CALLs:2) unloaded. (clustId:1 instId:1)"))
        << log.text();
    EXPECT_EQ(bytes(other), otherBefore);
    // The SIP layer went standby after the calls were dealt with.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"CALL clear", "DIALOG clear", "TRS"}));
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Standby);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_STANDBY);

    // The kept call's cancelled timer does not come back.
    pastGuard();
    a = zoveCallFindCTX(active.id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bytes(a), bytes(&activeWant));
    EXPECT_EQ(bytes(other), otherBefore);

    // A second event finds the cluster standby already.
    gHooks.clear();
    log.clear();
    const size_t mark2 = siptest::gRelayed.size();
    haEvent(bcmtest::kClustId, haStatus_ACTIVE, haStatus_STANDBY);
    EXPECT_TRUE(log.has("HA STATUS ALREADY STANDBY (clustId:1)"));
    EXPECT_TRUE(gHooks.empty());
    EXPECT_EQ(sipSince(mark2).size(), 0u);
}

// A cluster without calls still takes the SIP layer to standby and back.
TEST_F(ZoveHa, EmptyClusterStillSwitchesTheSipLayer)
{
    ASSERT_NO_FATAL_FAILURE(statusIs(bcmtest::kClustId, haStatus_ACTIVE, sipHaStatus_Active));
    ULogCapture log("zove-ha", ULogCapture::kAllLevels);
    haEvent(bcmtest::kClustId, haStatus_ACTIVE, haStatus_STANDBY);
    EXPECT_TRUE(log.has("@@@ CALLs:0 (STABLE CALLs:0 UNSTABLE CALLs:0) unloaded."));
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Standby);
    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);
    EXPECT_TRUE(log.has("@@@ CALLs(0) LOADING COMPLETED. RELEASED CALLs(0)"));
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Active);
    // Null status records are refused before anything runs.
    gHooks.clear();
    zoveHaAct2Sby(nullptr);
    zoveHaSby2Act(nullptr);
    EXPECT_TRUE(gHooks.empty());
}

// The new active says it became active: a cluster going standby and
// active again within one interval of the log's call sites writes, at the
// shipped levels, both status changes and every step of both switch-overs,
// in order, none a count behind another.
TEST_F(ZoveHa, BothChangesAndEveryStepAreWrittenAtTheShippedLevels)
{
    ASSERT_NO_FATAL_FAILURE(statusIs(bcmtest::kClustId, haStatus_ACTIVE, sipHaStatus_Active));
    ULogCapture    log("zove-ha", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
    ULogTallyClock clock;
    haEvent(bcmtest::kClustId, haStatus_ACTIVE, haStatus_STANDBY);
    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Active);
    uLogTallyFlush();
    const std::string t = log.text();
    size_t            at = 0;
    for (const char* l : {"HA STATUS CHANGED (ACTIVE) ---> (STANDBY) :: VIRTUAL CLUSTER(1)",
                          "@@@ CALLs:0 (STABLE CALLs:0 UNSTABLE CALLs:0) unloaded.",
                          "<sipHaSetStandby> : Cluster(1) sipHaStatus_Active start to change Standby",
                          "<sipHaSetStandby> : Cluster(1) end to change sipHaStatus_Standby",
                          "HA STATUS CHANGED (STANDBY) ---> (ACTIVE) :: VIRTUAL CLUSTER(1)",
                          "RELOAD SYSTEM PARAMETER",
                          "<sipHaSetActive> : Cluster(1) sipHaStatus_Standby start to change Active",
                          "<sipHaSetActive> : [CALL] DATA LOADED", "<sipHaSetActive> : [DIALOG] SYNC COMPLETED",
                          "<sipHaSetActive> : Cluster(1) end to change sipHaStatus_Active",
                          "@@@ CALLs(0) LOADING COMPLETED. RELEASED CALLs(0)"}) {
        const size_t p = t.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << t;
        at = p;
    }
    EXPECT_EQ(t.find("more like this"), std::string::npos) << t;
}

// The first status event of a standby host: the rows of its instance are
// the mate's live calls and stay exactly as they are.
TEST_F(ZoveHa, StandbyStartUpLeavesTheMatesCallsAlone)
{
    const Call active = activeCall(true);
    const Call alerting = alertingCall();
    BcmICallCTX* a = zoveCallFindCTX(active.id);
    BcmICallCTX* b = zoveCallFindCTX(alerting.id);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NO_FATAL_FAILURE(busy(a));
    ASSERT_NO_FATAL_FAILURE(busy(b));
    const std::vector<char> aBefore = bytes(a), bBefore = bytes(b);
    const SipMsgId          saved = a->mSaveMsg;
    const size_t repl = calltest::gRepl.size();
    const size_t mark = siptest::gRelayed.size();
    ULogCapture  log("zove-ha", ULogCapture::kAllLevels);

    haEvent(bcmtest::kClustId, haStatus_UNKNOWN, haStatus_STANDBY);

    EXPECT_EQ(bytes(a), aBefore);
    EXPECT_EQ(bytes(b), bBefore);
    EXPECT_TRUE(sipSince(mark).empty());
    EXPECT_EQ(calltest::gRepl.size(), repl);
    EXPECT_TRUE(log.has("@@@ CALLs:2 left to the active side. (clustId:1 instId:1)")) << log.text();
    // From Init the SIP layer only ends the cluster's transactions.
    EXPECT_EQ(gHooks, std::vector<std::string>{"TRS"});
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Standby);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_STANDBY);
    // The saved message is still in the store.
    SipMethod m{};
    SipRspCls cls{};
    xui16     code = 0;
    EXPECT_EQ(sipMsgGetType(saved, &m, &cls, &code), sipRtn_OK);
}

// Taking the cluster over keeps an answered, acknowledged call whose two
// calls the call manager kept; a call that lost its outgoing call loses its
// context alone; an unacknowledged one is released with cause 41.
TEST_F(ZoveHa, StandbyToActiveKeepsOnlyCallsWithBothLegsAcknowledged)
{
    const Call kept = activeCall(true);
    const Call lost = activeCall(true);
    const Call unacked = activeCall(false);
    // Take-over marks, saved messages and timers of the other process.
    for (const Call& k : {kept, lost, unacked}) {
        BcmICallCTX* c = zoveCallFindCTX(k.id);
        ASSERT_NE(c, nullptr);
        c->mSaveMsg = 0x7777;
        c->mBcsm.mTimerId = 0x4242;
    }
    gKept = {kept.in, kept.out, lost.in, unacked.in, unacked.out};
    ASSERT_NO_FATAL_FAILURE(statusIs(bcmtest::kClustId, haStatus_STANDBY, sipHaStatus_Standby));
    ULogCapture  log("zove-ha", ULogCapture::kAllLevels);
    const size_t mark = siptest::gRelayed.size();

    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);

    EXPECT_TRUE(log.has("@@@ CALLs:3 (STABLE CALLs:3 UNSTABLE CALLs:0) LOADED. (clustId:1 instId:1)"))
        << log.text();
    EXPECT_TRUE(log.has("@@@ CALLs(1) LOADING COMPLETED. RELEASED CALLs(2) (clustId:1 instId:1)"));
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Active);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_ACTIVE);
    // Kept: marks cleared by the call manager's reports, the other
    // process's ids forgotten, nothing sent.
    BcmICallCTX* c = zoveCallFindCTX(kept.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mFlags.value & (BCM_ICALL_FLAG_NeedSyncWithCall_orig | BCM_ICALL_FLAG_NeedSyncWithCall_term), 0u);
    EXPECT_EQ(c->mSaveMsg, 0u);
    EXPECT_EQ(c->mBcsm.mTimerId, 0u);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
    EXPECT_TRUE(sentOn(mark, kept.inCid).empty());
    // Lost outgoing call: the context alone is freed.
    EXPECT_EQ(zoveCallFindCTX(lost.id), nullptr);
    EXPECT_TRUE(sentOn(mark, lost.inCid).empty());
    // Unacknowledged incoming INVITE: a BYE to each party.
    std::vector<std::string> bye = sentOn(mark, unacked.inCid);
    ASSERT_EQ(bye.size(), 2u);
    EXPECT_TRUE(startsWith(bye[0], "BYE ")) << bye[0];
    EXPECT_TRUE(startsWith(bye[1], "BYE ")) << bye[1];
    EXPECT_NE(headerOf(bye[0], "To"), headerOf(bye[1], "To"));
    // Its STOP record carries cause 41.
    ctxId = unacked.id;
    sentMark = 0;
    ASSERT_FALSE(myRecords().empty());
    EXPECT_EQ(lastRecord().mQ850Cause, CS_TEMPORARY_FAILURE);

    // A second take-over event finds the cluster active.
    log.clear();
    gHooks.clear();
    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);
    EXPECT_TRUE(log.has("HA STATUS ALREADY ACTIVE (clustId:1)"));
    EXPECT_TRUE(gHooks.empty());
}

// A take-over the SIP layer did not complete leaves the cluster standby on
// both sides, with a critical line; the next event runs it again and the
// call survives it.
TEST_F(ZoveHa, FailedTakeOverStaysStandbyAndTheNextEventRetries)
{
    const Call kept = activeCall(true);
    gKept = {kept.in, kept.out};
    ASSERT_NO_FATAL_FAILURE(statusIs(bcmtest::kClustId, haStatus_STANDBY, sipHaStatus_Standby));
    ULogCapture log("zove-ha", ULogCapture::kAllLevels);
    gCallSyncFails = 1;

    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);
    EXPECT_TRUE(log.has("SIP LAYER STAYS STANDBY")) << log.text();
    EXPECT_TRUE(log.has("TAKE-OVER FAILED, STATUS STAYS (STANDBY) :: VIRTUAL CLUSTER(1)")) << log.text();
    EXPECT_FALSE(log.has("LOADING COMPLETED"));
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Standby);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_STANDBY);
    EXPECT_NE(zoveCallFindCTX(kept.id), nullptr);

    log.clear();
    gHooks.clear();
    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);
    EXPECT_FALSE(log.has("HA STATUS ALREADY ACTIVE"));
    EXPECT_TRUE(log.has("@@@ CALLs(1) LOADING COMPLETED. RELEASED CALLs(0)")) << log.text();
    EXPECT_EQ(sipStatus(bcmtest::kClustId), sipHaStatus_Active);
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_ACTIVE);
    EXPECT_NE(zoveCallFindCTX(kept.id), nullptr);
}

// A cluster the call table does not hold: no loading, the SIP layer still
// goes active.
TEST_F(ZoveHa, RebuildFailureSkipsTheLoadingOnly)
{
    ASSERT_NO_FATAL_FAILURE(statusIs(kUnloadedClust, haStatus_STANDBY, sipHaStatus_Standby));
    ULogCapture log("zove-ha", ULogCapture::kAllLevels);
    haEvent(kUnloadedClust, haStatus_STANDBY, haStatus_ACTIVE);
    EXPECT_TRUE(log.has("FAIL ZOVE_CALL_CTX_MGR->mRebuild(clustId:7)")) << log.text();
    EXPECT_FALSE(log.has("LOADED."));
    EXPECT_FALSE(log.has("LOADING COMPLETED"));
    EXPECT_EQ(gHooks, (std::vector<std::string>{"load", "load", "sync", "CALL sync"}));
    EXPECT_EQ(sipStatus(kUnloadedClust), sipHaStatus_Active);
}

// A row the replication wrote without the rebuild mark (the part's count
// does not know it) is loaded and settled as any other.
TEST_F(ZoveHa, RowCopiedWithoutTheRebuildMarkIsLoaded)
{
    xi32         uid = 0;
    BcmICallCTX* c = nullptr;
    ASSERT_EQ(store->mCallMgr->mPreSet(bcmtest::kClustId, &uid, &c), uTrue);
    memset(static_cast<void*>(c), 0, sizeof(*c));
    ASSERT_EQ(bcmBcsmInitCtx(c, BCSM_DIR_originate, BCSM_PIC_O_Alerting), uTrue);
    const BcmBcsmId id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, bcmtest::kClustId, bcmtest::kInstId, uid);
    c->mBcsm.mCtxId = id;
    c->mSaveMsg = 0x7777;
    store->mCallMgr->sPart(bcmtest::kClustId, "test")->mHead->mHoldNum--;
    ASSERT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
    ASSERT_NO_FATAL_FAILURE(statusIs(bcmtest::kClustId, haStatus_STANDBY, sipHaStatus_Standby));
    ULogCapture  log("zove-ha", ULogCapture::kAllLevels);
    const size_t mark = siptest::gRelayed.size();

    haEvent(bcmtest::kClustId, haStatus_STANDBY, haStatus_ACTIVE);

    EXPECT_TRUE(log.has("@@@ CALLs:1 (STABLE CALLs:0 UNSTABLE CALLs:1) LOADED.")) << log.text();
    EXPECT_TRUE(log.has("@@@ CALLs(0) LOADING COMPLETED. RELEASED CALLs(1)"));
    EXPECT_EQ(zoveCallFindCTX(id), nullptr);
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
    EXPECT_TRUE(sipSince(mark).empty());
}

} // namespace
