// The call manager's set-up on the dialog layer and the stack's kit: what
// sipCallMgrInit reads and registers, a second set-up, termination, the
// settings, and the answers without a manager.
#include "SipCallMgrTestUtil.h"

#include "UTestSupport.h"

namespace {

using namespace calltest;

// Set-up and termination of the call manager are driven through their return codes, the log and
// the state they leave in SipCallEntity::sInstance and g_sipCallCtxEnv.mCtxMgr. The fixture starts
// each test with a working manager, so tests that need another set-up terminate it first, change
// ent->mCapaInfo and call sipCallMgrInit again. A set-up that fails late still leaves an instance,
// marked invalid, which sipCallMgrTerm has to remove.
class EntityTest : public CallTest {
protected:
    static SipCallParm defaults()
    {
        SipCallParm p;
        sipCallGetDefaultParm(&p);
        return p;
    }
};

TEST_F(EntityTest, SetUpRegistersTheCallUsageAndReadsTheCapacities)
{
    SipCallEntity* e = SipCallEntity::sInstance;
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->mIsValid);
    EXPECT_EQ(e->mSipEntity, ent);
    EXPECT_EQ(e->mCallEvtHandler, User::onEvt);
    EXPECT_EQ(e->mCallTrcHandler, nullptr);
    EXPECT_EQ(e->mMgrType, sipCallMgrType_Message);
    EXPECT_EQ(e->mInstId, 0);
    ASSERT_EQ(e->mClustCnt, 2);
    EXPECT_EQ(e->mClustInfo[0].mId, dlgtest::kClust);
    EXPECT_EQ(e->mClustInfo[1].mId, dlgtest::kClust2);
    ASSERT_NE(e->mCallDataMgr, nullptr);
    EXPECT_NE(e->mCallDataMgr->mCallCtxMgr, nullptr);
    // The context functions reach the pool through this global, so it must name the same pool the
    // manager owns.
    EXPECT_EQ(g_sipCallCtxEnv.mCtxMgr, e->mCallDataMgr->mCallCtxMgr);

    // The dialog layer reaches the call manager through these four callbacks, registered under the
    // call usage.
    SipDlgUsageInfo* u = SipDlgEntity::sGetInstance()->mUsageOf(sipDlgUsage_Call);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mMsgRecvFn, sipCallHandleDlgMsg);
    EXPECT_EQ(u->mEventFn, sipCallHandleDlgEvt);
    EXPECT_EQ(u->mTrsEventFn, sipCallHandleTrsEvt);
    EXPECT_EQ(u->mTraceFn, sipCallHandleTrc);

    EXPECT_TRUE(e->mCheckClustId(dlgtest::kClust2));
    ULogCapture log("ent", LOG_MIN, MOD_LIBPS);
    EXPECT_FALSE(e->mCheckClustId(9));
    EXPECT_TRUE(log.has("unknwon cluster ID (clustId:9)")) << log.text();
}

// Instance 1 attaches the pool instance 0 made; the creator's own close
// removes the segment, so instance 0 here is a pool held by the test.
TEST_F(EntityTest, ASecondSetUpFailsAtTheDialogLayerAndThePoolKeepsItsCalls)
{
    // The fixture's manager goes first, since its close removes the segment that creator is about
    // to make under the same key.
    ASSERT_EQ(sipCallMgrTerm(), sipRtn_OK);
    SipCallCtxMgr creator;
    ASSERT_TRUE(creator.mInit(&ent->mCapaInfo));
    ASSERT_TRUE(creator.mOpen(uTrue));
    // Changed only after creator has read the capacities and opened as creator. From here on,
    // set-ups attach to its segment as instance 1.
    ent->mCapaInfo.mCreateShm = uFalse;
    ent->mCapaInfo.mInstID = 1;
    ASSERT_EQ(sipCallMgrInit(ent, User::onEvt, sipCallMgrType_Message, defaults()), sipRtn_OK);
    EXPECT_EQ(SipCallEntity::sInstance->mInstId, 1);

    SipCallCtx* c = bare(sipCallType_Term, sipCallState_Confirmed);
    ASSERT_NE(c, nullptr);
    const SipCallId id = c->callId;
    {
        ULogCapture log("ent", LOG_MAJ, MOD_APP);
        EXPECT_EQ(sipCallMgrInit(ent, User::onEvt, sipCallMgrType_CallInfo, defaults()), sipRtn_InternalErr);
        EXPECT_TRUE(log.has("FAIL sipDlgMgrInit(rtn:")) << log.text();
        EXPECT_TRUE(log.has("FAIL CALL_ENTITY->mInitialize")) << log.text();
    }
    // The half-made manager stays; the old one closed its pool.
    ASSERT_NE(SipCallEntity::sInstance, nullptr);
    EXPECT_FALSE(SipCallEntity::sInstance->mIsValid);
    // The new type shows that the instance left behind is the second one, not the first one kept.
    EXPECT_EQ(SipCallEntity::sInstance->mMgrType, sipCallMgrType_CallInfo);
    EXPECT_EQ(g_sipCallCtxEnv.mCtxMgr, nullptr);

    // Terminating the half-made manager succeeds and also takes the call usage off the dialog
    // layer. That lets the set-up below pass where the second one failed.
    EXPECT_EQ(sipCallMgrTerm(), sipRtn_OK);
    EXPECT_EQ(SipCallEntity::sInstance, nullptr);
    EXPECT_EQ(sipCallMgrTerm(), sipRtn_NotExist);
    EXPECT_EQ(SipDlgEntity::sGetInstance()->mUsageOf(sipDlgUsage_Call), nullptr);

    ASSERT_EQ(sipCallMgrInit(ent, User::onEvt, sipCallMgrType_Message, defaults()), sipRtn_OK);
    // The call is found by its old id under a new manager because it lives in the segment, which
    // creator kept in being throughout.
    SipCallCtx* again = call(id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->callState, sipCallState_Confirmed);
    ASSERT_EQ(sipCallMgrTerm(), sipRtn_OK);
    // Comes last, as the creator's close removes the segment.
    creator.mTerm();
}

TEST_F(EntityTest, BadArgumentsAndAPoolThatCannotOpen)
{
    SipCallEntity* before = SipCallEntity::sInstance;
    EXPECT_EQ(sipCallMgrInit(nullptr, User::onEvt, sipCallMgrType_Message, defaults()), sipRtn_BadArg);
    EXPECT_EQ(sipCallMgrInit(ent, nullptr, sipCallMgrType_Message, defaults()), sipRtn_BadArg);
    EXPECT_EQ(SipCallEntity::sInstance, before) << "a refused set-up keeps the manager";
    EXPECT_EQ(sipCallSetTraceFn(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipCallGetCallParm(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipCallSetCallParm(nullptr), sipRtn_BadArg);
    SipCallParm p = defaults();
    // Id 0 is a bad argument, whereas a nonzero id without a call answers sipRtn_NotExist.
    EXPECT_EQ(sipCallSetCallParm((SipCallId)0, &p), sipRtn_BadArg);

    // A non-creator whose segment never comes: the data manager fails.
    ASSERT_EQ(sipCallMgrTerm(), sipRtn_OK);
    ent->mCapaInfo.mCreateShm = uFalse;
    // No one has made a segment under this key, and with mCreateShm off the manager will not make
    // it either.
    ent->mCapaInfo.mCallShmKey = kCallKey + 1;
    UShmHandler::SleepFn oldSleep = UShmHandler::sSleep;
    xui32                oldRetry = SipCallCtxMgr::sMaxRetryCnt;
    // The wait for the segment is cut to two retries with a sleep that returns at once. Both
    // settings are static and outlive the test, so they are put back below.
    UShmHandler::sSleep = [] {};
    SipCallCtxMgr::sMaxRetryCnt = 2;
    {
        ULogCapture log("ent", LOG_MAJ, MOD_APP);
        EXPECT_EQ(sipCallMgrInit(ent, User::onEvt, sipCallMgrType_Message, defaults()), sipRtn_InternalErr);
        EXPECT_TRUE(log.has("FAIL mCallCtxMgr->mOpen(isShmMaster:false)")) << log.text();
        EXPECT_TRUE(log.has("FAIL mCallDataMgr->mInitialize")) << log.text();
    }
    UShmHandler::sSleep = oldSleep;
    SipCallCtxMgr::sMaxRetryCnt = oldRetry;
    ASSERT_NE(SipCallEntity::sInstance, nullptr);
    EXPECT_FALSE(SipCallEntity::sInstance->mIsValid);
    EXPECT_EQ(g_sipCallCtxEnv.mCtxMgr, nullptr);
    // The failed set-up left an instance, so termination answers OK rather than sipRtn_NotExist.
    EXPECT_EQ(sipCallMgrTerm(), sipRtn_OK);
    removeSeg(kCallKey + 1);
}

TEST_F(EntityTest, NewCallsTakeTheManagersParametersExistingOnesKeepTheirs)
{
    // Taken before the settings change, so it holds the default no-answer timer of 180 while the
    // later call gets 30.
    SipCallCtx* old = bare(sipCallType_Term, sipCallState_Trying);
    ASSERT_NE(old, nullptr);
    SipCallParm p = defaults();
    p.mNoAnswerTimer = 30;
    p.mMinSE = 120;
    p.mActUAOnSessTimer = uTrue;
    {
        ULogCapture log("ent", LOG_INFO, MOD_LIBPS);
        ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
        EXPECT_TRUE(log.has("mNoRespondTimer(5) mNoAnswerTimer(30) mSendTrying2INVITE(T) mSendACK2Non2xx(T) "
                            "mSend2xx2CANCEL(T) mMaxAuthCnt(3) mSupportSessTimer(T) mActUAOnSessTimer(T) "
                            "mMinSE(120)"))
            << log.text();
    }
    SipCallParm got{};
    ASSERT_EQ(sipCallGetCallParm(&got), sipRtn_OK);
    EXPECT_EQ(memcmp(&got, &p, sizeof(p)), 0);
    EXPECT_EQ(old->ccParm.mNoAnswerTimer, 180u);
    SipCallCtx* fresh = bare(sipCallType_Term, sipCallState_Trying);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(memcmp(&fresh->ccParm, &p, sizeof(p)), 0);

    // One call's own parameters, only before it is answered.
    SipCallParm one = defaults();
    one.mMaxAuthCnt = 1;
    for (SipCallState s : {sipCallState_Null, sipCallState_Trying, sipCallState_Proceeding}) {
        old->callState = s;
        // The value differs for each state, so a write that did not happen cannot pass on what the
        // previous round left.
        one.mMinSE = 90 + s;
        EXPECT_EQ(sipCallSetCallParm(old->callId, &one), sipRtn_OK);
        EXPECT_EQ(old->ccParm.mMinSE, 90u + s);
    }
    for (SipCallState s : {sipCallState_Early, sipCallState_Confirmed, sipCallState_Released}) {
        old->callState = s;
        // None of the refused states may let this value through to the call.
        one.mMinSE = 200;
        EXPECT_EQ(sipCallSetCallParm(old->callId, &one), sipRtn_BadState);
        EXPECT_NE(old->ccParm.mMinSE, 200u);
    }
    // Adding 1 at bit 32 changes only the time part of the id. It still points at the same slot,
    // so the call is refused only if the whole id is compared.
    EXPECT_EQ(sipCallSetCallParm(old->callId + (1ull << 32), &one), sipRtn_NotExist);
}

TEST_F(EntityTest, WithoutAManagerSettingsAnswerNotInit)
{
    ASSERT_EQ(sipCallMgrTerm(), sipRtn_OK);
    SipCallParm p = defaults();
    EXPECT_EQ(sipCallGetCallParm(&p), sipRtn_NotInit);
    EXPECT_EQ(sipCallSetCallParm(&p), sipRtn_NotInit);
    // The id is nonzero so that the missing manager decides the answer, not the argument check for
    // 0.
    EXPECT_EQ(sipCallSetCallParm((SipCallId)0x0100000000000001ull, &p), sipRtn_NotInit);
    EXPECT_EQ(sipCallSetTraceFn(User::onTrc), sipRtn_NotInit);
    // The cluster is read from the top byte of the id itself, so it needs no manager:
    // 0xAB00000000000001 gives 0xAB, and id 0 gives 0.
    EXPECT_EQ(sipCallGetClustId(0xAB00000000000001ull), 0xAB);
    EXPECT_EQ(sipCallGetClustId(0), 0);
}

} // namespace
