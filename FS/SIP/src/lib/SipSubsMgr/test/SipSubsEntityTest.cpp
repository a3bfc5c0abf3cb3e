// The subscription manager as this build holds it: default parameters, the
// start-up's checks, the user's calls, and the hooks without and with a
// manager object.
#include <gtest/gtest.h>

#include <cstring>

#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

namespace {

void onEvt(SipSubsId, SipSubsEvt, SipMsgId, SipTpInfo*, xc8*, xui16) {}
void onTrc(SipSubsId, SipTraceInfo) {}

SipEntity* anyEntity() { return reinterpret_cast<SipEntity*>(0x1000); } // never dereferenced

TEST(SipSubsEntity, DefaultParametersFillEveryFieldAndZeroTheRest)
{
    SipSubsParm p;
    memset(&p, 0xEE, sizeof(p));
    ASSERT_EQ(sipSubsGetDefaultParm(&p), sipRtn_OK);
    SipSubsParm want;
    memset(&want, 0, sizeof(want));
    want.mDefaultSubsExpires = 3600;
    want.mMinSubsExpires = 90;
    want.mMaxSubsExpires = 7200;
    want.mMaxAuthCnt = 3;
    EXPECT_EQ(memcmp(&p, &want, sizeof(p)), 0); // padding included
    EXPECT_EQ(sipSubsGetDefaultParm(nullptr), sipRtn_BadArg);
}

TEST(SipSubsEntity, StartUpChecksThenRefusesWithoutLeavingAManager)
{
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    char reg[] = "reg";
    char empty[] = "";
    EXPECT_EQ(sipSubsMgrInit(nullptr, onEvt, reg, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), nullptr, reg, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), onEvt, nullptr, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), onEvt, empty, p), sipRtn_BadArg);
    EXPECT_EQ(sipSubsMgrInit(anyEntity(), onEvt, reg, p), sipRtn_NotSupport);
    EXPECT_EQ(SipSubsEntity::sInstance, nullptr);
}

TEST(SipSubsEntity, UserCallsAndHooksWithoutAndWithAManagerObject)
{
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    EXPECT_EQ(sipSubsSetTraceFn(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipSubsSetSubsParm(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipSubsReject(0, 483, 0), sipRtn_BadArg);
    EXPECT_EQ(sipSubsTerm(0), sipRtn_BadArg);
    ASSERT_EQ(SipSubsEntity::sInstance, nullptr);
    EXPECT_EQ(sipSubsSetTraceFn(onTrc), sipRtn_NotExist);
    EXPECT_EQ(sipSubsSetSubsParm(&p), sipRtn_NotExist);
    EXPECT_EQ(sipSubsReject(0x0501000000000001ull, 483, 0), sipRtn_NotExist);
    EXPECT_EQ(sipSubsTerm(0x0501000000000001ull), sipRtn_NotExist);
    EXPECT_EQ(sipSubsLoadData(5), sipRtn_NotExist);
    EXPECT_EQ(sipSubsSyncWithUser(5), sipRtn_NotExist);
    EXPECT_EQ(sipSubsClearData(5), sipRtn_NotExist);
    {
        SipSubsEntity mgr;
        EXPECT_EQ(SipSubsEntity::sInstance, &mgr);
        EXPECT_EQ(mgr.mSipEntity, nullptr);
        EXPECT_EQ(sipSubsLoadData(5), sipRtn_OK);
        EXPECT_EQ(sipSubsSyncWithUser(5), sipRtn_OK);
        EXPECT_EQ(sipSubsClearData(5), sipRtn_OK);
        EXPECT_EQ(sipSubsTerm(0x0501000000000001ull), sipRtn_NotExist);
    }
    EXPECT_EQ(SipSubsEntity::sInstance, nullptr);
}

} // namespace
