// The subscription manager as this build holds it: default parameters, the
// start-up's checks, the user's calls, and the hooks without and with a
// manager object.
#include <gtest/gtest.h>

#include <cstring>

#include "FS/SIP/SipSubsMgr/SipSubsDlgCb.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "UTestSupport.h"

namespace {

// Checks what the manager's functions answer when no manager is running: the default parameters,
// the refusals of a start-up with bad arguments, and then every listed call and hook, first with
// no manager object and then with one that was built but not started. The two empty callbacks here
// serve only as non-null arguments. The tests expect SipSubsEntity::sInstance to be null when they
// end, so an object made in a test must be deleted in it.
void onEvt(SipSubsId, SipSubsEvt, SipMsgId, SipTpInfo*, xc8*, xui16) {}
void onTrc(SipSubsId, SipTraceInfo) {}

SipEntity* anyEntity() { return reinterpret_cast<SipEntity*>(0x1000); } // never dereferenced

TEST(SipSubsEntity, DefaultParametersFillEveryFieldAndZeroTheRest)
{
    SipSubsParm p;
    // Filled with a pattern first, so that a byte the function leaves untouched shows up in the
    // comparison.
    memset(&p, 0xEE, sizeof(p));
    ASSERT_EQ(sipSubsGetDefaultParm(&p), sipRtn_OK);
    SipSubsParm want;
    // memcmp also compares padding, so the expected structure is zeroed as a whole before its four
    // fields are set.
    memset(&want, 0, sizeof(want));
    want.mDefaultSubsExpires = 3600;
    want.mMinSubsExpires = 90;
    want.mMaxSubsExpires = 7200;
    want.mMaxAuthCnt = 3;
    EXPECT_EQ(memcmp(&p, &want, sizeof(p)), 0); // padding included
    EXPECT_EQ(sipSubsGetDefaultParm(nullptr), sipRtn_BadArg);
}

TEST(SipSubsEntity, StartUpChecksItsArgumentsFirst)
{
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    char reg[] = "reg";
    char empty[] = "";
    // Each of the four calls has one bad argument and the others usable, so BadArg can be put down
    // to that argument. An empty package name is refused like a null one.
    EXPECT_EQ(sipSubsMgrInit(nullptr, onEvt, reg, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), nullptr, reg, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), onEvt, nullptr, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), onEvt, empty, p), sipRtn_BadArg);
    // A refused start-up leaves no manager object behind.
    EXPECT_EQ(SipSubsEntity::sInstance, nullptr);
}

// Before start-up, and with an entity that never became valid: every
// function answers NotInit, the HA hooks NotExist, the callbacks drop.
TEST(SipSubsEntity, WithoutAManagerEveryFunctionAnswersNotInit)
{
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    const SipSubsId id = 0x0501000000000001ull;
    // The calls get real objects for their pointers, except for the user pointer, so NotInit tells
    // of the manager and not of a missing argument.
    SipTpInfo       tp{};
    SipSubsCreateInfo ci{};
    SipSubsId       out = 0;
    SipMsgId        msg = 0;
    SipSubsInfo     info{};
    SipSubsState    st{};
    SipSubsLocalInfo li{};
    SipAuthInfo     auth{};
    void*           up = nullptr;
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        // Pass 0 has no manager object; pass 1 has one that never went through sipSubsMgrInit.
        // Both must give the same answers.
        SipSubsEntity* invalid = pass == 1 ? new SipSubsEntity() : nullptr;
        const SipRtn   got[] = {
            sipSubsSetTraceFn(onTrc), sipSubsGetSubsParm(&p), sipSubsSetSubsParm(&p),
            sipSubsCreate(&out, tp, &ci), sipSubsTerm(id), sipSubsSubscribe(id, 0), sipSubsUnsubscribe(id, 0),
            sipSubsAcceptNotify(id, 200, 0), sipSubsRejectNotify(id, 480, 0), sipSubsAccept(id, 200, 0),
            sipSubsReject(id, 403, 0), sipSubsNotify(id, 0), sipSubsReqAuth(id, uFalse, 0),
            sipSubsTimer(id, sipSubsTimerId_Subs_refresh), sipSubsMakeReq(id, sipMethod_NOTIFY, &msg),
            sipSubsMakeRsp(id, sipMethod_SUBSCRIBE, 200, &msg),
            sipSubsAddSubsStateHdr(id, 1, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
            sipSubsGetInfo(id, &info), sipSubsGetState(id, &st), sipSubsSetNxHop(id, tp), sipSubsSetTpInfo(id, tp),
            sipSubsSetLocalInfo(id, &li), sipSubsSetAuth(id, &auth), sipSubsSetUserPtr(id, nullptr),
            sipSubsGetUserPtr(id, &up), sipSubsSetSubsParm(id, &p)};
        // The calls have already run, in list order, while the array was filled. The index names
        // the one that failed: "call 3" is sipSubsCreate.
        for (size_t i = 0; i < sizeof(got) / sizeof(got[0]); i++)
            EXPECT_EQ(got[i], sipRtn_NotInit) << "call " << i;
        // The HA hooks differ from the calls above and answer NotExist.
        EXPECT_EQ(sipSubsLoadData(5), sipRtn_NotExist);
        EXPECT_EQ(sipSubsSyncWithUser(5), sipRtn_NotExist);
        EXPECT_EQ(sipSubsClearData(5), sipRtn_NotExist);
        {
            ULogCapture log("subs-cb", LOG_MIN, MOD_LIBPS);
            xc8         text[] = "SUBSCRIBE sip:b@x SIP/2.0\r\n\r\n";
            // One writer for the four: each call its own line.
            sipSubsHandleDlgMsg(anyEntity(), 0x10, 1, tp, id, text, sizeof(text) - 1);
            uLogSiteRestart();
            sipSubsHandleDlgEvt(anyEntity(), 0x10, sipDlgEvent_Created, tp, 0, nullptr, nullptr);
            uLogSiteRestart();
            sipSubsHandleTrsEvt(anyEntity(), 0x10, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_NOTIFY, 2}, id);
            SipTraceInfo trc{};
            uLogSiteRestart();
            sipSubsHandleTrc(anyEntity(), 0x10, trc, id, 0);
            EXPECT_EQ(log.count("subscription manager not initialized"), 4) << log.text();
        }
        // In pass 0 this is a null pointer, for which delete does nothing.
        delete invalid;
    }
    // The failed sipSubsCreate wrote no id.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(sipSubsMgrTerm(), sipRtn_NotExist);
    EXPECT_EQ(SipSubsEntity::sInstance, nullptr);
}

} // namespace
