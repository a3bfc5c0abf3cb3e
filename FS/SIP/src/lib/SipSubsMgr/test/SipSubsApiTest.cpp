// The subscription manager's public functions on a manager started over the
// stack's capacities: start and stop, creation with its transport checks,
// the commands' refusals in their order, message helpers, getters and
// setters, and a subscription driven through the API alone.
#include <gtest/gtest.h>

#include <cstring>

#include "SipSubsApiFixture.h"

namespace {

using namespace substest;
using dlgtest::headerOf;

TEST_F(ApiTest, StartUpOpensTheSegmentAndASecondStartReleasesTheFirstAttachment)
{
    ASSERT_NE(SipSubsEntity::valid(), nullptr);
    EXPECT_EQ(attachments(substest::kKey), 1);
    EXPECT_EQ(SipSubsEntity::sInstance->mInstId, 0);
    EXPECT_EQ(SipSubsEntity::sInstance->mClustCnt, 1);
    EXPECT_STREQ(SipSubsEntity::sInstance->mEvtPkgList, "reg");
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    xc8 pkgs[] = "reg,presence";
    // The usage stays registered: the new start-up fails there, and the old
    // segment attachment is gone with the old entity.
    EXPECT_EQ(sipSubsMgrInit(ent, User::onEvent, pkgs, p), sipRtn_InternalErr);
    ASSERT_NE(SipSubsEntity::sInstance, nullptr);
    EXPECT_FALSE(SipSubsEntity::sInstance->mIsValid);
    EXPECT_LE(attachments(substest::kKey), 0);
    EXPECT_EQ(sipSubsGetState(0x0100000000000001ull, nullptr), sipRtn_NotInit);
    EXPECT_EQ(sipSubsLoadData(dlgtest::kClust), sipRtn_NotExist);
    // The stop releases the usage, so the next start-up succeeds.
    EXPECT_EQ(sipSubsMgrTerm(), sipRtn_OK);
    EXPECT_EQ(SipSubsEntity::sInstance, nullptr);
    EXPECT_EQ(sipSubsMgrTerm(), sipRtn_NotExist);
    EXPECT_EQ(sipSubsMgrInit(ent, User::onEvent, pkgs, p), sipRtn_OK);
    EXPECT_EQ(attachments(substest::kKey), 1);
    EXPECT_EQ(sipSubsMgrTerm(), sipRtn_OK);
    EXPECT_LE(attachments(substest::kKey), 0);
}

TEST_F(ApiTest, InstanceOfTheSetIdsIsRefused)
{
    ASSERT_EQ(sipSubsMgrTerm(), sipRtn_OK);
    setCapacity(poolSize, SIP_SUBS_MULTI_INST_ID);
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    xc8 pkgs[] = "reg";
    EXPECT_EQ(sipSubsMgrInit(ent, User::onEvent, pkgs, p), sipRtn_InternalErr);
    EXPECT_EQ(SipSubsEntity::valid(), nullptr);
    EXPECT_EQ(attachments(substest::kKey), -1);
}

TEST_F(ApiTest, GlobalParametersAndTraceFunction)
{
    SipSubsParm p{};
    ASSERT_EQ(sipSubsGetSubsParm(&p), sipRtn_OK);
    EXPECT_EQ(p.mMinSubsExpires, 90u);
    p.mMinSubsExpires = 120;
    p.mSendTrying2SUBSCRIBE = uTrue;
    ASSERT_EQ(sipSubsSetSubsParm(&p), sipRtn_OK);
    SipSubsParm q{};
    ASSERT_EQ(sipSubsGetSubsParm(&q), sipRtn_OK);
    EXPECT_EQ(q.mMinSubsExpires, 120u);
    EXPECT_TRUE(q.mSendTrying2SUBSCRIBE);
    EXPECT_EQ(sipSubsGetSubsParm(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipSubsSetSubsParm(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipSubsSetTraceFn(nullptr), sipRtn_BadArg);
    EXPECT_EQ(sipSubsSetTraceFn(Traces::onTrace), sipRtn_OK);
}

// Ports 0 take the protocol's default on the dialog; SCTP and bad hosts are
// refused before any context is taken.
TEST_F(ApiTest, CreateChecksTheTransport)
{
    struct Case {
        SipProtocol proto;
        SipHostType localType;
        const char* remoteHost;
        SipRtn      want;
        xui16       port;
    } cases[] = {
        {sipProtocol_udp, sipHostType_IPv4, "10.0.0.2", sipRtn_OK, 5060},
        {sipProtocol_tcp, sipHostType_IPv4, "10.0.0.2", sipRtn_OK, 5060},
        {sipProtocol_tls, sipHostType_IPv4, "10.0.0.2", sipRtn_OK, 5061},
        {sipProtocol_sctp, sipHostType_IPv4, "10.0.0.2", sipRtn_InvalParam, 0},
        {sipProtocol_udp, sipHostType_Domain, "10.0.0.2", sipRtn_InvalParam, 0},
        {sipProtocol_udp, sipHostType_IPv4, "", sipRtn_InvalParam, 0},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        SipTpInfo tp = peer();
        tp.mProtocol = k.proto;
        tp.mLocalAddr.mPort = tp.mRemoteAddr.mPort = 0;
        tp.mLocalAddr.mHost.mType = k.localType;
        snprintf(tp.mRemoteAddr.mHost.mValue, sizeof(tp.mRemoteAddr.mHost.mValue), "%s", k.remoteHost);
        std::string       callId = "t" + std::to_string(n++) + "@x.test";
        SipSubsCreateInfo ci = createInfo("reg", callId.c_str());
        SipSubsId id = 0;
        ASSERT_EQ(sipSubsCreate(&id, tp, &ci), k.want);
        if (k.want != sipRtn_OK) {
            EXPECT_EQ(id, 0u);
            continue;
        }
        SipSubsInfo info{};
        ASSERT_EQ(sipSubsGetInfo(id, &info), sipRtn_OK);
        EXPECT_EQ(info.mType, sipSubsType_Subscriber);
        EXPECT_EQ(info.mState, sipSubsState_Null);
        EXPECT_STREQ(info.mEvtPkg, "reg");
        ASSERT_TRUE(info.bit_mask & SIP_SUBS_INFO_NEXT_HOP);
        EXPECT_EQ(info.mNextHop.mLocalAddr.mPort, k.port);
        EXPECT_EQ(info.mNextHop.mRemoteAddr.mPort, k.port);
        // No Accept given, CSeq 0 and no initial expiry: the defaults.
        EXPECT_EQ(info.mLocalSeq, 1u);
        EXPECT_EQ(ctxOf(id)->acceptCont[0], '\0');
        EXPECT_EQ(info.mExpires, 3600u);
    }
}

TEST_F(ApiTest, CreateRefusesEmptyFieldsAndKeepsNoContext)
{
    SipSubsCreateInfo full = createInfo("reg", "e@x.test");
    xc8* fields[] = {full.mCallId, full.mFromTag, full.mFromUri, full.mToUri, full.mContactUri, full.mReqUri,
                     full.mEvtPkg};
    const char* names[] = {"pInfo->mCallId",     "pInfo->mFromTag", "pInfo->mFromUri", "pInfo->mToUri",
                           "pInfo->mContactUri", "pInfo->mReqUri",  "pInfo->mEvtPkg"};
    for (size_t i = 0; i < 7; i++) {
        SCOPED_TRACE(names[i]);
        SipSubsCreateInfo ci = full;
        xc8*              f = reinterpret_cast<xc8*>(&ci) + (fields[i] - reinterpret_cast<xc8*>(&full));
        f[0] = '\0';
        // The later fields are emptied too: the first empty one is named.
        if (i + 1 < 7)
            *(reinterpret_cast<xc8*>(&ci) + (fields[6] - reinterpret_cast<xc8*>(&full))) = '\0';
        ULogCapture log("subs-create", LOG_DEB2, MOD_LIBPS);
        SipSubsId   id = 0;
        EXPECT_EQ(sipSubsCreate(&id, peer(), &ci), sipRtn_InvalParam);
        EXPECT_TRUE(log.has(std::string(names[i]) + " is NULL or null value")) << log.text();
    }
    EXPECT_EQ(sipSubsCreate(nullptr, peer(), &full), sipRtn_BadArg);
    EXPECT_EQ(sipSubsCreate(reinterpret_cast<SipSubsId*>(&full), peer(), nullptr), sipRtn_BadArg);
    // Nothing taken.
    EXPECT_EQ(SipSubsEntity::sInstance->mSubsDataMgr->mSubsCtxMgr->mSubsShmUId->mGetHoldEleNum(dlgtest::kClust), 0u);
    full.mCSeq = 7;
    strcpy(full.mAccept, "application/reginfo+xml");
    full.mInitialExpires = 600;
    SipSubsId id = 0;
    ASSERT_EQ(sipSubsCreate(&id, peer(), &full), sipRtn_OK);
    EXPECT_STREQ(ctxOf(id)->acceptCont, "application/reginfo+xml");
    EXPECT_EQ(ctxOf(id)->expires, 600u);
    SipSubsInfo info{};
    ASSERT_EQ(sipSubsGetInfo(id, &info), sipRtn_OK);
    EXPECT_EQ(info.mLocalSeq, 7u);
}

TEST_F(ApiTest, NextHopDefaultsPortsTransportNeedsThemAndARefusedChangeFails)
{
    SipSubsId id = created();
    ASSERT_NE(id, 0u);
    SipTpInfo tp = peer();
    tp.mRemoteAddr.mPort = 0;
    EXPECT_EQ(sipSubsSetTpInfo(id, tp), sipRtn_InvalParam);
    EXPECT_EQ(sipSubsSetNxHop(id, tp), sipRtn_OK);
    SipSubsInfo info{};
    ASSERT_EQ(sipSubsGetInfo(id, &info), sipRtn_OK);
    EXPECT_EQ(info.mNextHop.mRemoteAddr.mPort, 5060);
    tp.mProtocol = sipProtocol_sctp;
    EXPECT_EQ(sipSubsSetNxHop(id, tp), sipRtn_InvalParam);
    // Transport checks come before the lookup.
    EXPECT_EQ(sipSubsSetNxHop(0x0100000000000077ull, tp), sipRtn_InvalParam);
    EXPECT_EQ(sipSubsSetTpInfo(id, peer()), sipRtn_OK);
    // The dialog gone: the layer refuses both changes.
    ASSERT_EQ(sipDlgTerm(ctxOf(id)->dlgId), sipRtn_OK);
    EXPECT_EQ(sipSubsSetNxHop(id, peer()), sipRtn_InternalErr);
    EXPECT_EQ(sipSubsSetTpInfo(id, peer()), sipRtn_InternalErr);
    EXPECT_EQ(sipSubsGetInfo(id, &info), sipRtn_InternalErr);
}

// The refusals of the commands, each at its place in the order of checks.
TEST_F(ApiTest, CommandsRefuseInTheirOrder)
{
    SipSubsId notifier = peerSubscribes();
    ASSERT_NE(notifier, 0u);
    ASSERT_EQ(ctxOf(notifier)->subsState, sipSubsState_Subscribing);
    SipSubsId sub = created();
    SipSubsId refer = created("refer", "r1@x.test");
    ASSERT_NE(refer, 0u);
    const SipSubsId unknown = 0x0100000000000077ull;
    SipMsgId        sub60 = 0;
    ASSERT_EQ(sipSubsMakeReq(sub, sipMethod_SUBSCRIBE, &sub60), sipRtn_OK);
    xui32 sixty = 60;
    ASSERT_EQ(sipMsgChgValue(sub60, sipMsgPDU_Expires, &sixty, sizeof(sixty), 0), sipRtn_OK);
    ctxOf(sub)->subsState = sipSubsState_Subscribed; // as after its 2xx
    struct Case {
        const char* what;
        SipRtn      got;
        SipRtn      want;
    } cases[] = {
        {"Accept 201 built", sipSubsAccept(notifier, 201, 0), sipRtn_BadArg},
        {"Reject 299 built", sipSubsReject(notifier, 299, 0), sipRtn_BadArg},
        {"Notify without message", sipSubsNotify(unknown, 0), sipRtn_BadArg},
        {"Notify unknown", sipSubsNotify(unknown, sub60), sipRtn_NotExist},
        {"Notify zero id", sipSubsNotify(0, sub60), sipRtn_BadArg},
        {"Accept on a subscriber", sipSubsAccept(sub, 200, 0), sipRtn_Unexpected},
        {"AcceptNotify on a notifier", sipSubsAcceptNotify(notifier, 200, 0), sipRtn_Unexpected},
        {"Subscribe on a notifier", sipSubsSubscribe(notifier, 0), sipRtn_Unexpected},
        {"Subscribe when Subscribed", sipSubsSubscribe(sub, 0), sipRtn_BadState},
        {"Unsubscribe refer", sipSubsUnsubscribe(refer, 0), sipRtn_Unexpected},
        {"Unsubscribe in Null", sipSubsUnsubscribe(created("presence", "p1@x.test"), 0), sipRtn_BadState},
        {"Unsubscribe with Expires 60", sipSubsUnsubscribe(sub, sub60), sipRtn_InvalidMsg},
        {"AcceptNotify with a SUBSCRIBE", sipSubsAcceptNotify(sub, 0, sub60), sipRtn_InvalidMsg},
        {"SetAuth on a subscriber", [&] {
             SipAuthInfo a{};
             strcpy(a.mPrid, "a@x.test");
             strcpy(a.mRealm, "x.test");
             a.mAlg = sipDigestAlg_MD5;
             strcpy(a.u.digestMD5.u.mPasswd, "pw");
             return sipSubsSetAuth(sub, &a);
         }(),
         sipRtn_ProtocolErr},
        {"SetAuth without realm", [&] {
             SipAuthInfo a{};
             strcpy(a.mPrid, "a@x.test");
             return sipSubsSetAuth(notifier, &a);
         }(),
         sipRtn_InvalParam},
        {"ReqAuth when Subscribed", sipSubsReqAuth(sub, uFalse, 0), sipRtn_BadState},
        {"MakeReq NOTIFY by a subscriber", [&] {
             SipMsgId m = 0;
             return sipSubsMakeReq(sub, sipMethod_NOTIFY, &m);
         }(),
         sipRtn_BadArg},
        {"MakeRsp code 0", [&] {
             SipMsgId m = 0;
             return sipSubsMakeRsp(unknown, sipMethod_SUBSCRIBE, 0, &m);
         }(),
         sipRtn_BadArg},
        {"Term unknown", sipSubsTerm(unknown), sipRtn_NotExist},
        {"SetSubsParm when Subscribed", [&] {
             SipSubsParm p{};
             return sipSubsSetSubsParm(sub, &p);
         }(),
         sipRtn_BadState},
        {"GetUserPtr null", sipSubsGetUserPtr(sub, nullptr), sipRtn_BadArg},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.got, k.want) << k.what;
    sipMsgDelete(sub60);
}

TEST_F(ApiTest, SubsStateHeaderRefusedOnANotifyThatHasOneWhateverTheId)
{
    SipSubsId notifier = peerSubscribes();
    ASSERT_NE(notifier, 0u);
    SipMsgId m = 0;
    ASSERT_EQ(sipSubsMakeReq(notifier, sipMethod_NOTIFY, &m), sipRtn_OK);
    EXPECT_EQ(sipSubsAddSubsStateHdr(notifier, m, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0), sipRtn_OK);
    EXPECT_EQ(sipSubsAddSubsStateHdr(0x0100000000000077ull, m, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
              sipRtn_Already);
    EXPECT_EQ(sipSubsAddSubsStateHdr(notifier, 0, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
              sipRtn_BadArg);
    SipMsgId ok = 0;
    ASSERT_EQ(sipSubsMakeRsp(notifier, sipMethod_SUBSCRIBE, 200, &ok), sipRtn_OK);
    EXPECT_EQ(sipSubsAddSubsStateHdr(notifier, ok, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
              sipRtn_InvalidMsg);
    sipMsgDelete(ok);
    sipMsgDelete(m);
}

TEST_F(ApiTest, NotifyWithoutSubscriptionStateIsDeletedOnce)
{
    SipSubsId notifier = peerSubscribes();
    ASSERT_NE(notifier, 0u);
    const xui32 before = held();
    SipMsgId    m = 0;
    ASSERT_EQ(sipSubsMakeReq(notifier, sipMethod_NOTIFY, &m), sipRtn_OK);
    size_t from = siptest::gSent.size();
    EXPECT_EQ(sipSubsNotify(notifier, m), sipRtn_InvalidMsg);
    EXPECT_TRUE(sentSince(from).empty());
    EXPECT_EQ(held(), before);
}

TEST_F(ApiTest, LocalInfoKeepsTheChangesBeforeAFailingStep)
{
    SipSubsId notifier = peerSubscribes();
    ASSERT_NE(notifier, 0u);
    SipSubsLocalInfo li{};
    li.bit_mask = SIP_SUBS_LOCAL_TARGET | SIP_SUBS_LOCAL_TAG;
    strcpy(li.mLocalTarget, "<sip:new@10.0.0.9>");
    EXPECT_EQ(sipSubsSetLocalInfo(notifier, &li), sipRtn_InvalParam);
    SipSubsInfo info{};
    ASSERT_EQ(sipSubsGetInfo(notifier, &info), sipRtn_OK);
    EXPECT_STREQ(info.mLocalTarget, "<sip:new@10.0.0.9>");
    EXPECT_EQ(sipSubsSetLocalInfo(created(), &li), sipRtn_Unexpected);
}

// A notifier and a subscriber moved on by the API alone: answers, NOTIFYs,
// the user pointer and the removal without an event.
TEST_F(ApiTest, SubscriptionsDrivenThroughTheApi)
{
    SipSubsId notifier = peerSubscribes();
    ASSERT_NE(notifier, 0u);
    ASSERT_EQ(User::sEvents.back().evt.evtId, sipSubsEvtId_Subscribing);
    // The user gives the notifier's dialog its tag and contact.
    SipSubsLocalInfo li{};
    li.bit_mask = SIP_SUBS_LOCAL_TARGET | SIP_SUBS_LOCAL_TAG | SIP_SUBS_LOCAL_SEQ;
    strcpy(li.mLocalTarget, "<sip:b@10.0.0.1>");
    strcpy(li.mLocalTag, "nt1");
    li.mLocalSeq = 10;
    ASSERT_EQ(sipSubsSetLocalInfo(notifier, &li), sipRtn_OK);
    size_t from = siptest::gSent.size();
    ASSERT_EQ(sipSubsAccept(notifier, 200, 0), sipRtn_OK);
    SipMsgId n = 0;
    ASSERT_EQ(sipSubsMakeReq(notifier, sipMethod_NOTIFY, &n), sipRtn_OK);
    ASSERT_EQ(sipSubsAddSubsStateHdr(notifier, n, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0), sipRtn_OK);
    ASSERT_EQ(sipSubsNotify(notifier, n), sipRtn_OK);
    std::vector<std::string> sent = sentSince(from);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(startsWith(sent[0], "SIP/2.0 200")) << sent[0];
    EXPECT_TRUE(startsWith(sent[1], "NOTIFY ")) << sent[1];
    EXPECT_EQ(headerOf(sent[1], "Subscription-State").rfind("active", 0), 0u) << sent[1];
    EXPECT_NE(headerOf(sent[0], "To").find("tag=nt1"), std::string::npos) << sent[0];
    int mark = 0;
    ASSERT_EQ(sipSubsSetUserPtr(notifier, &mark), sipRtn_OK);
    void* up = nullptr;
    ASSERT_EQ(sipSubsGetUserPtr(notifier, &up), sipRtn_OK);
    EXPECT_EQ(up, &mark);
    SipSubsState st = sipSubsState_Max;
    ASSERT_EQ(sipSubsGetState(notifier, &st), sipRtn_OK);

    SipSubsId sub = created();
    from = siptest::gSent.size();
    ASSERT_EQ(sipSubsSubscribe(sub, 0), sipRtn_OK);
    sent = sentSince(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(startsWith(sent[0], "SUBSCRIBE ")) << sent[0];
    EXPECT_EQ(ctxOf(sub)->subsState, sipSubsState_Subscribing);
    SipSubsId refer = created("refer", "r1@x.test");
    from = siptest::gSent.size();
    ASSERT_EQ(sipSubsSubscribe(refer, 0), sipRtn_OK);
    ASSERT_EQ(sentSince(from).size(), 1u);
    EXPECT_TRUE(startsWith(sentSince(from)[0], "REFER ")) << sentSince(from)[0];

    User::sEvents.clear();
    SipDlgId d = ctxOf(sub)->dlgId;
    ASSERT_EQ(sipSubsTerm(sub), sipRtn_OK);
    EXPECT_EQ(ctxOf(sub), nullptr);
    EXPECT_TRUE(User::sEvents.empty());
    // Its usage unbound, the dialog is the layer's to end.
    EXPECT_TRUE(dialog(d) == nullptr || !dialog(d)->mSubsBind);
    EXPECT_EQ(sipSubsTerm(sub), sipRtn_NotExist);
}

} // namespace
