// The originating call BCSM's road: an INVITE with "orig" from the P-CSCF
// through the trust check, the Location-Info query and the S-CSCF's
// address to the outgoing call, relayed through Alerting and Active and
// released by the callee's BYE; its charging records and what the mate is
// told of the call's row.
#include <regex>
#include <string>
#include <vector>

#include "ZoveOrigCallFixture.h"

namespace {

using bcmtest::headerOf;
using calltest::gRepl;

class OrigRoad : public origtest::OrigCall {};

TEST_F(OrigRoad, AnsweredCallIsForwardedRelayedChargedAndFreed)
{
    BcmICallCTX* c = start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
    EXPECT_STREQ(c->mICID, "pcscf-icid-1");
    EXPECT_STREQ(c->mOrigIOI, "visited.ioi");
    EXPECT_STREQ(c->mCgUAInfo, "ue-test/1.0");
    EXPECT_NE(strstr(c->mLocalSDP, "m=audio 4000"), nullptr);
    // One trust question carrying the orig-ioi.
    ASSERT_EQ(myRoutings().size(), 1u);
    EXPECT_EQ(myRoutings()[0].mNrcReq, NrcReq_i_invite_chk_ioi);
    EXPECT_STREQ(myRoutings()[0].mOrig_IOI, "visited.ioi");
    EXPECT_TRUE(recordKinds().empty()) << "the trust answer settles the charging id first";

    // ATTEMPT with both calling-side identities; one Location-Info query
    // for the canonical PAI, originating.
    ASSERT_TRUE(trustOk());
    ASSERT_EQ(recordKinds(), std::vector<xui32>{CallTicketType_ATTEMPT});
    EXPECT_EQ(myRecords()[0].mCallingPAssertedIDNum, 2u);
    ASSERT_EQ(myCx().size(), 1u);
    CSCF_rqCxUserLocationStruct q = myCx()[0];
    EXPECT_STREQ(q.mPUID, "sip:alice@home.test");
    EXPECT_EQ(q.mIsOriginating, uTrue);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AnalyzeNumber);

    // The server name asks for its address with the PUID.
    ASSERT_TRUE(byName());
    ASSERT_EQ(myRoutings().size(), 2u);
    EXPECT_EQ(myRoutings()[1].mNrcReq, NrcReq_i_routing);
    EXPECT_STREQ(myRoutings()[1].mServerName_from_LIR, "sip:scscf1.home.test");
    EXPECT_STREQ(myRoutings()[1].mSubsAddr_for_LIR.mUserInfo, "alice");
    EXPECT_STREQ(c->mSCSCF, "sip:scscf1.home.test");

    // The INVITE on a new outgoing call to the answer's address.
    size_t mark = siptest::gRelayed.size();
    ASSERT_TRUE(routeOk());
    std::vector<std::string> sent = sentSince(mark, "INVITE");
    ASSERT_EQ(sent.size(), 1u);
    out = sent[0];
    EXPECT_STREQ(siptest::gRelayed[mark].info.mRemoteAddr.mHost.mValue, calltest::kScscf);
    EXPECT_EQ(siptest::gRelayed[mark].info.mRemoteAddr.mPort, calltest::kScscfPort);
    EXPECT_EQ(headerOf(out, "Route"), "<sip:scscf1.home.test;lr;orig>");
    EXPECT_TRUE(std::regex_match(headerOf(out, "Record-Route"), std::regex("<sip:[^@]{28}@127\\.0\\.0\\.1:5060;lr>")))
        << headerOf(out, "Record-Route");
    EXPECT_EQ(headerOf(out, "P-Charging-Vector"), "icid-value=\"pcscf-icid-1\"; orig-ioi=\"visited.ioi\"");
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall);
    EXPECT_NE(c->mLegID[LEG_TYPE_orig], 0u);
    EXPECT_EQ(c->mSaveMsg, 0u);
    EXPECT_STREQ(c->mOgtAddr.mIP, calltest::kScscf);
    EXPECT_STREQ(c->mTxCdURI, "sip:bob@home.test");

    // 180 relayed: Alerting.
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
    EXPECT_EQ(sentSince(mark, "SIP/2.0 180").size(), 1u);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Alerting);

    // 200 with the callee's identity: START, relayed, the row re-announced.
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(withSdp(answer(out, 200,
                                       "P-Asserted-Identity: <sip:bob@home.test>\r\n"
                                       "P-Charging-Vector: icid-value=pcscf-icid-1; term-ioi=home.ioi\r\n"
                                       "User-Agent: callee/2\r\n"))),
              sipRtn_OK);
    sent = sentSince(mark, "SIP/2.0 200");
    ASSERT_EQ(sent.size(), 1u);
    ok200 = sent[0];
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
    ASSERT_EQ(recordKinds(), (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START}));
    EXPECT_EQ(lastRecord().mCalledPAssertedIDNum, 1u);
    EXPECT_STREQ(c->mTermIOI, "home.ioi");
    EXPECT_STREQ(c->mCdUAInfo, "callee/2");

    // The ACK of the 2xx goes on to the S-CSCF.
    mark = siptest::gRelayed.size();
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    EXPECT_EQ(sentSince(mark, "ACK").size(), 1u);

    // The callee's BYE: STOP, relayed; its 200 back; both calls over.
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(inDialogFromScscf("BYE", 2)), sipRtn_OK);
    sent = sentSince(mark, "BYE");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    ASSERT_EQ(recordKinds(),
              (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromPeer(bcmtest::answerOf(sent[0], 200, "OK")), sipRtn_OK);
    EXPECT_EQ(sentSince(mark, "SIP/2.0 200").size(), 1u);
    EXPECT_EQ(ctx(), nullptr);
    EXPECT_EQ(c->mBcsm.mCtxId, 0u);
    EXPECT_EQ(recordKinds().size(), 3u);
}

// An untrusted caller's charging id does not go on: the INVITE leaves with
// one of the node's own, and every record of the call carries that one,
// its ATTEMPT included, and none the caller's asserted identity.
TEST_F(OrigRoad, UntrustedCallerIsChargedWithTheForwardedIcid)
{
    BcmICallCTX* c = start();
    ASSERT_NE(c, nullptr);
    CSCF_Tran_RS rs = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_chkAllowed);
    rs.mIncAddr.mIsTrust = uFalse;
    ASSERT_TRUE(answerRouting(rs));
    ASSERT_TRUE(byName());
    ASSERT_NO_FATAL_FAILURE(routeOut());
    const std::string pcv = headerOf(out, "P-Charging-Vector");
    const std::string icid = pcv.substr(pcv.find('"') + 1, pcv.rfind('"') - pcv.find('"') - 1);
    EXPECT_EQ(pcv, "icid-value=\"" + icid + "\"");
    EXPECT_EQ(icid.find("pcscf-icid-1"), std::string::npos) << pcv;

    ASSERT_NO_FATAL_FAILURE(answerOut());
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(calleeHangsUp());

    const std::vector<CSCF_ChargingInfo_NF> r = myRecords();
    ASSERT_EQ(recordKinds(), (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    for (const CSCF_ChargingInfo_NF& k : r)
        EXPECT_EQ(std::string(k.mCvInfo.mICID), icid) << "record kind " << k.mCallTicketType;
    EXPECT_EQ(r[0].mCallingPAssertedIDNum, 0u);
}

// The mate hears of the row when it is made, at Active, at Disconnect and
// when it is freed, each notice committed after the call event that made
// it.
TEST_F(OrigRoad, AnsweredCallIsReplicatedAtItsFourPoints)
{
    ASSERT_NO_FATAL_FAILURE(answerCall());
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(calleeHangsUp());
    ASSERT_EQ(ctx(), nullptr);

    std::vector<xui32> notices;
    bool               committed = true;
    for (const calltest::ReplSeen& r : gRepl) {
        if (r.mOp == 0) {
            committed = true;
            continue;
        }
        EXPECT_TRUE(committed) << "notice " << notices.size() << " before the commit of the one before it";
        committed = false;
        notices.push_back(r.mOp);
    }
    EXPECT_TRUE(committed);
    EXPECT_EQ(notices, (std::vector<xui32>{genShmOp_Set, genShmOp_Update, genShmOp_Update, genShmOp_Reset}));
}

} // namespace
