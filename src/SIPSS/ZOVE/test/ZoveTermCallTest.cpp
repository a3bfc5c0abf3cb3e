// The terminating call BCSM's road: an INVITE without Route from the
// P-CSCF through the trust check (headers of an untrusted sender removed,
// the called party, To and asserted identity changed, a sub-domain PSI
// sent straight on), the Location-Info query and the S-CSCF's address to
// the outgoing call, answered, released, charged and freed after its wait.
#include <string>
#include <vector>

#include "ZoveTermCallFixture.h"

namespace {

using bcmtest::headerOf;
using bcsmtest::startLine;

class TermRoad : public termtest::TermCall {};

const char kAssertedLines[] = "P-Access-Network-Info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=1234\r\n"
                              "P-Charging-Function-Addresses: ccf=192.0.2.9\r\n"
                              "P-Asserted-Service: urn:urn-7:3gpp-service.ims.icsi.mmtel\r\n"
                              "P-Served-User: <sip:alice@home.test>;sescase=term;regstate=reg\r\n"
                              "P-Profile-Key: <sip:chat-!.*!@home.test>\r\n";

// The headers only the trust domain sets reach the S-CSCF only from a
// trusted sender; an untrusted one's charging vector is replaced by one of
// the node's own making, whose icid-value the context charges with. The rest
// of the road is the same.
TEST_F(TermRoad, UntrustedSenderLosesAssertedHeaders)
{
    const char* const kHdrs[] = {"P-Asserted-Identity",           "P-Access-Network-Info", "P-Asserted-Service",
                                 "P-Charging-Function-Addresses", "P-Served-User",         "P-Profile-Key"};
    // As the program's start-up registers it: the stack's table lacks it.
    static xc8 servedUser[] = "P-Served-User";
    ASSERT_EQ(sipMsgRegHeader(servedUser), sipRtn_OK);
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        BcmICallCTX* c = start(kAssertedLines);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AuthAttempt);
        EXPECT_TRUE(recordKinds().empty()) << "the trust answer settles the charging id first";
        ASSERT_EQ(myRoutings().size(), 1u);
        EXPECT_EQ(myRoutings()[0].mNrcReq, NrcReq_i_invite_chk_ioi);
        EXPECT_STREQ(c->mPUID, "sip:bob@home.test");

        ASSERT_TRUE(answerRouting(trustRs(trusted)));
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AnalyzeNumber);
        ASSERT_EQ(myCx().size(), 1u);
        EXPECT_STREQ(myCx()[0].mPUID, "sip:bob@home.test");
        EXPECT_EQ(myCx()[0].mIsOriginating, uFalse);
        ASSERT_TRUE(byName());
        const size_t mark = siptest::gRelayed.size();
        ASSERT_TRUE(routeOk());
        std::vector<std::string> sent = sentSince(mark, "INVITE");
        ASSERT_EQ(sent.size(), 1u);
        out = sent[0];
        for (const char* h : kHdrs)
            EXPECT_EQ(headerOf(out, h).empty(), !trusted) << h;
        EXPECT_EQ(headerOf(out, "P-Charging-Vector"),
                  trusted ? "icid-value=\"pcscf-icid-1\"; orig-ioi=\"visited.ioi\""
                          : "icid-value=\"" + std::string(c->mICID) + "\"");
        EXPECT_EQ(std::string(c->mICID) == "pcscf-icid-1", trusted);
        EXPECT_EQ(std::string(c->mOrigIOI) == "visited.ioi", trusted);
        EXPECT_EQ(c->mFlags.mIsHavePCFA, trusted ? 1u : 0u);
        // The S-CSCF by name, without the originating mark.
        EXPECT_EQ(headerOf(out, "Route"), "<sip:scscf1.home.test;lr>");
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
        // Ended here by the S-CSCF's refusal, relayed.
        ASSERT_EQ(fromScscf(answer(out, 486)), sipRtn_OK);
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 486"), 0);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        // Every record of the call carries the charging id that went on.
        const std::string pcv = headerOf(out, "P-Charging-Vector");
        const std::string icid = pcv.substr(pcv.find('"') + 1, pcv.find('"', pcv.find('"') + 1) - pcv.find('"') - 1);
        ASSERT_EQ(recordKinds(), (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_CANCEL}));
        for (const CSCF_ChargingInfo_NF& r : myRecords())
            EXPECT_EQ(std::string(r.mCvInfo.mICID), icid) << "record kind " << r.mCallTicketType;
        ASSERT_NO_FATAL_FAILURE(expectFreedAfterWait());
    }
}

// The trust answer's changes in their order: the called party becomes the
// PUID and the Request-URI, then the To URI, then the asserted identity.
TEST_F(TermRoad, TrustAnswerChangesCalledPartyToAndIdentity)
{
    BcmICallCTX* c = start();
    ASSERT_NE(c, nullptr);
    CSCF_Tran_RS rs = trustRs();
    rs.mChgFlag = uTrue;
    rs.mChgCdAddr = addr("carol", "home.test");
    rs.mChgToFlag = uTrue;
    rs.mChgToAddr = addr("dave", "home.test");
    rs.mPAssertedIDChgFlag = uTrue;
    rs.mPAssertedID = addr("erin", "home.test");
    ASSERT_TRUE(answerRouting(rs));
    EXPECT_STREQ(c->mPUID, "sip:carol@home.test");
    ASSERT_EQ(myCx().size(), 1u);
    EXPECT_STREQ(myCx()[0].mPUID, "sip:carol@home.test");
    ASSERT_TRUE(byName());
    const size_t mark = siptest::gRelayed.size();
    ASSERT_TRUE(routeOk());
    std::vector<std::string> sent = sentSince(mark, "INVITE");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(startLine(sent[0]), "INVITE sip:carol@home.test SIP/2.0");
    EXPECT_EQ(headerOf(sent[0], "To"), "<sip:dave@home.test>");
    const std::string pai = headerOf(sent[0], "P-Asserted-Identity");
    EXPECT_NE(pai.find("sip:erin@home.test"), std::string::npos) << pai;
    EXPECT_EQ(pai.find("alice"), std::string::npos) << pai;
}

// A sub-domain PSI: the trust answer's address is the next hop; the HSS is
// not asked and no Route is added.
TEST_F(TermRoad, SubdomainPsiGoesStraightToTheAnswersAddress)
{
    BcmICallCTX* c = start();
    ASSERT_NE(c, nullptr);
    const size_t mark = siptest::gRelayed.size();
    ASSERT_TRUE(answerRouting(trustRs(true, TodoNrc_routeTo)));
    EXPECT_TRUE(myCx().empty());
    EXPECT_EQ(myRoutings().size(), 1u);
    std::vector<std::string> sent = sentSince(mark, "INVITE");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(siptest::gRelayed[mark].info.mRemoteAddr.mHost.mValue, calltest::kScscf);
    EXPECT_EQ(siptest::gRelayed[mark].info.mRemoteAddr.mPort, calltest::kScscfPort);
    EXPECT_EQ(headerOf(sent[0], "Route"), "");
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
}

// Answered, released by the callee: START and STOP records; the context
// outlives both calls by its 1 s wait, not by more.
TEST_F(TermRoad, AnsweredCallIsChargedAndFreedAfterItsWait)
{
    ASSERT_NO_FATAL_FAILURE(answerCall());
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(inDialogFromScscf("BYE", 2)), sipRtn_OK);
    std::vector<std::string> bye = sentSince(mark, "BYE");
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(ctx()->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromPeer(bcmtest::answerOf(bye[0], 200, "OK")), sipRtn_OK);
    EXPECT_EQ(sentSince(mark, "SIP/2.0 200").size(), 1u);
    ASSERT_EQ(recordKinds(),
              (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    BcmICallCTX* c = ctx();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(zoveCallIsTermAll(c));
    EXPECT_NE(c->mBcsm.mTimerId, 0u);
    ASSERT_NO_FATAL_FAILURE(expectFreedAfterWait());
    EXPECT_EQ(recordKinds().size(), 3u);
}

} // namespace
