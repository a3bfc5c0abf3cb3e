// The terminating call BCSM off its main road: the Location-Info outcomes
// (transit, not registered, refused, capabilities over a name, wildcarded
// PSI), the own final responses with their charging vector, the CANCEL
// before the own response, and the replacement of an S-CSCF that does not
// answer the INVITE.
#include <string>
#include <vector>

#include "MSG/MSG_FORMAT_PDHSS.h"
#include "UTestSupport.h"
#include "ZoveTermCallFixture.h"

namespace {

using bcmtest::headerOf;
using bcsmtest::startLine;

class TermFail : public termtest::TermCall {
protected:
    void SetUp() override
    {
        TermCall::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(cctest::failCodeRow(FC_cx_roaming_not_allowed, CS_CALL_REJECTED, SC_403_Forbidden));
    }
    void TearDown() override
    {
        bcmtest::IpcKit::sRefuse = 0;
        TermCall::TearDown();
    }

    // The one INVITE sent since mark.
    static std::string oneInvite(size_t mark)
    {
        std::vector<std::string> sent = sentSince(mark, "INVITE");
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent[0];
    }
    // The S-CSCF refuses the forwarded INVITE; the refusal relayed and
    // acknowledged, the context goes after its wait.
    void endByRefusal(const std::string& fwd)
    {
        const size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(answer(fwd, 486)), sipRtn_OK);
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 486"), 0);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(expectFreedAfterWait());
    }
    // The charging vector of an own final response: the call's ICID and
    // orig-ioi, the type-2 default as term-ioi.
    static void expectPcv(const std::string& rsp)
    {
        const std::string pcv = headerOf(rsp, "P-Charging-Vector");
        EXPECT_NE(pcv.find("icid-value=\"pcscf-icid-1\""), std::string::npos) << pcv;
        EXPECT_NE(pcv.find("orig-ioi=\"visited.ioi\""), std::string::npos) << pcv;
        EXPECT_NE(pcv.find(std::string("term-ioi=\"") + bcsmtest::kType2Ioi + "\""), std::string::npos) << pcv;
    }
};

// --- Location-Info outcomes ---------------------------------------------------------------

TEST_F(TermFail, LocationInfoOutcomes)
{
    enum class Way { transit, notRegistered, refused, capaOverName, wildPsi };
    struct Case {
        const char* name;
        Way         way;
    } cases[] = {{"unknown user: transit", Way::transit},
                 {"not registered: 480", Way::notRegistered},
                 {"other error: mapped status", Way::refused},
                 {"forced capabilities over a name", Way::capaOverName},
                 {"wildcarded PSI: its domain", Way::wildPsi}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t mark = siptest::gRelayed.size();
        BcmICallCTX* c = start();
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(trustOk());
        if (k.way == Way::capaOverName) {
            // The named S-CSCF has no circuit: the HSS is asked again, forced.
            ASSERT_TRUE(byName());
            ASSERT_TRUE(routeRefused(FC_no_circuit_available));
            ASSERT_EQ(myCx().size(), 2u);
            EXPECT_EQ(myCx()[1].mAuthorType, (CscfAuthorType)2);
        }
        const size_t routings = myRoutings().size();
        switch (k.way) {
        case Way::transit: {
            ASSERT_TRUE(answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN)));
            ASSERT_EQ(myRoutings().size(), routings + 1);
            const CSCF_Tran_RQ q = myRoutings().back();
            EXPECT_EQ(q.mNrcReq, NrcReq_i_routing);
            EXPECT_EQ(q.mUnavailHSS, uFalse);
            EXPECT_STREQ(q.mCdAddr.mUserInfo, "bob");
            EXPECT_STREQ(q.mCdAddr.mDomain, "home.test");
            EXPECT_EQ(c->mFlags.mIsTransit, 1u);
            EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
            CSCF_Tran_RS rs = rsOf(NrcReq_i_routing, TodoNrc_routeTo);
            rs.mChgFlag = uTrue;
            rs.mChgCdAddr = addr("carol", "transit.test");
            rs.mChgToFlag = uTrue;
            rs.mChgToAddr = addr("dave", "transit.test");
            const size_t m2 = siptest::gRelayed.size();
            ASSERT_TRUE(answerRouting(rs));
            const std::string fwd = oneInvite(m2);
            EXPECT_EQ(startLine(fwd), "INVITE sip:carol@transit.test SIP/2.0");
            EXPECT_EQ(headerOf(fwd, "To"), "<sip:dave@transit.test>");
            EXPECT_EQ(utCount(fwd, "\r\nRoute:"), 0u);
            ASSERT_NO_FATAL_FAILURE(endByRefusal(fwd));
            break;
        }
        case Way::notRegistered: {
            ASSERT_TRUE(answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED)));
            EXPECT_EQ(myRoutings().size(), routings);
            EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_temp_fail);
            std::string f;
            ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 480, CS_TEMPORARY_FAILURE, &f));
            expectPcv(f);
            break;
        }
        case Way::refused: {
            ASSERT_TRUE(answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_ROAMING_NOT_ALLOWED)));
            EXPECT_EQ(myRoutings().size(), routings);
            EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_cx_roaming_not_allowed);
            ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 403, CS_CALL_REJECTED));
            break;
        }
        case Way::capaOverName: {
            ASSERT_TRUE(answerCx(byCapa("sip:scscf1.home.test")));
            ASSERT_EQ(myRoutings().size(), routings + 1);
            const CSCF_Tran_RQ q = myRoutings().back();
            EXPECT_EQ(q.mNrcReq, NrcReq_i_uaa_capaSelection);
            EXPECT_EQ(q.mCapaInfo.mManCapaCnt, 1u);
            EXPECT_EQ(q.mCapaInfo.mManCapa[0], 7);
            EXPECT_EQ(c->mSCSCFCapa.mManCapaCnt, 1u);
            EXPECT_EQ(c->mSCSCFCapa.mManCapa[0], 7);
            const size_t m2 = siptest::gRelayed.size();
            ASSERT_TRUE(selected(1));
            EXPECT_EQ(c->mSCapaPriority, 1u);
            const std::string fwd = oneInvite(m2);
            EXPECT_EQ(headerOf(fwd, "Route"), "<sip:scscf2.home.test;lr>");
            ASSERT_NO_FATAL_FAILURE(endByRefusal(fwd));
            break;
        }
        case Way::wildPsi: {
            CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_WildPSI_present);
            calltest::put(a.mWildPSI, "sip:chat!.*!@psi.home.test");
            ASSERT_TRUE(answerCx(a));
            ASSERT_EQ(myRoutings().size(), routings + 1);
            EXPECT_EQ(myRoutings().back().mNrcReq, NrcReq_i_routing);
            EXPECT_STREQ(myRoutings().back().mServerName_from_LIR, "psi.home.test");
            const size_t m2 = siptest::gRelayed.size();
            ASSERT_TRUE(routeOk());
            const std::string fwd = oneInvite(m2);
            EXPECT_EQ(startLine(fwd), "INVITE sip:bob@home.test SIP/2.0");
            ASSERT_NO_FATAL_FAILURE(endByRefusal(fwd));
            break;
        }
        }
    }
}

// --- Own final responses --------------------------------------------------------------------

// A cause without a SIP status still answers the INVITE: 500, with the
// charging vector and, the fail code having no row, without a Reason.
TEST_F(TermFail, CauseWithoutStatusAnswers500)
{
    const size_t mark = siptest::gRelayed.size();
    BcmICallCTX* c = start();
    ASSERT_NE(c, nullptr);
    CSCF_Tran_RS rs = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_fail);
    rs.mFailCode = FC_called_busy;
    ASSERT_TRUE(answerRouting(rs));
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_called_busy);
    EXPECT_STREQ(c->mTermIOI, bcsmtest::kType2Ioi);
    EXPECT_EQ(recordKinds(), (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_CANCEL}));
    std::string f;
    ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 500, CS_UNDEFINED_CAUSE, &f));
    expectPcv(f);
}

// Released while the S-CSCF has not answered: the CANCEL leaves on the
// outgoing call before the own final response on the incoming one, and
// neither the CANCEL's 200 nor the 487 is relayed.
TEST_F(TermFail, CancelLeavesBeforeTheOwnFinalResponse)
{
    ASSERT_NO_FATAL_FAILURE(forward());
    // A CANCEL waits for the S-CSCF's first provisional response.
    ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
    BcmICallCTX* c = ctx();
    size_t       mark = siptest::gRelayed.size();
    const CSCF_nfRelCallType order{ctxId};
    ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, order));
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
    size_t cancelAt = 0;
    size_t finalAt = 0;
    std::string cancel;
    std::string final;
    for (size_t i = mark; i < siptest::gRelayed.size(); i++) {
        const std::string& t = siptest::gRelayed[i].text;
        if (t.compare(0, 7, "CANCEL ") == 0 && cancelAt == 0) {
            cancelAt = i + 1;
            cancel = t;
        }
        if (t.compare(0, 8, "SIP/2.0 ") == 0 && t[8] >= '3' && finalAt == 0) {
            finalAt = i + 1;
            final = t;
        }
    }
    ASSERT_NE(cancelAt, 0u);
    ASSERT_NE(finalAt, 0u);
    EXPECT_LT(cancelAt, finalAt);
    EXPECT_EQ(headerOf(cancel, "Call-ID"), headerOf(out, "Call-ID"));
    EXPECT_EQ(startLine(final).compare(0, 11, "SIP/2.0 500"), 0) << startLine(final);
    expectPcv(final);
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(answer(cancel, 200)), sipRtn_OK);
    ASSERT_EQ(fromScscf(answer(out, 487)), sipRtn_OK);
    EXPECT_TRUE(finalsToPeer(mark).empty());
    ASSERT_EQ(fromPeer(ackOfFailure(final)), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(expectFreedAfterWait());
}

// --- Restoration --------------------------------------------------------------------------

// The S-CSCF does not answer the INVITE: its call ends without a message,
// and the same saved INVITE goes to the S-CSCF chosen next: by a
// re-selection over the kept capabilities after a selection's priority
// step, else after a new Location-Info query with capabilities forced. A
// re-selection messaging refuses ends the call with 503.
TEST_F(TermFail, RestorationReplacesSilentScscf)
{
    enum class Way { priority1, priority0, refused };
    struct Case {
        const char* name;
        Way         way;
    } cases[] = {{"re-selection", Way::priority1}, {"new query", Way::priority0}, {"not sent", Way::refused}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t mark = siptest::gRelayed.size();
        BcmICallCTX* c = start();
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(trustOk());
        size_t m2 = siptest::gRelayed.size();
        if (k.way == Way::priority0) {
            ASSERT_TRUE(byName());
            ASSERT_TRUE(routeOk());
        } else {
            ASSERT_TRUE(answerCx(byCapa()));
            ASSERT_TRUE(selected(1));
        }
        const std::string first = oneInvite(m2);
        ASSERT_FALSE(first.empty());
        const size_t routings = myRoutings().size();
        const size_t cxs = myCx().size();
        // The routing query's two destinations both refuse.
        if (k.way == Way::refused)
            bcmtest::IpcKit::sRefuse = 2;
        m2 = siptest::gRelayed.size();
        // The call manager's INVITE timer runs on the driven wheel.
        for (int i = 0; i < 2000 && c->mBcsm.mBcsmPic == BCSM_PIC_T_SendCall; i++)
            tick();
        EXPECT_EQ(c->mLegID[LEG_TYPE_orig], 0u);
        EXPECT_EQ(c->mFlags.mCapaSelect, 1u);
        // Nothing but the INVITE's retransmissions went to the S-CSCF.
        for (size_t i = m2; i < siptest::gRelayed.size(); i++)
            if (std::string(siptest::gRelayed[i].info.mRemoteAddr.mHost.mValue) == calltest::kScscf &&
                headerOf(siptest::gRelayed[i].text, "Call-ID") == headerOf(first, "Call-ID")) {
                EXPECT_EQ(siptest::gRelayed[i].text, first);
            }
        if (k.way == Way::refused) {
            EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);
            ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 503, CS_NETWORK_OUT_OF_ORDER));
            expectAllFreed();
            continue;
        }
        if (k.way == Way::priority1) {
            ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
            EXPECT_EQ(myCx().size(), cxs);
            ASSERT_EQ(myRoutings().size(), routings + 1);
            const CSCF_Tran_RQ q = myRoutings().back();
            EXPECT_EQ(q.mNrcReq, NrcReq_i_uaa_capaSelection);
            EXPECT_EQ(q.mSCapaPriority, 2u);
            EXPECT_EQ(q.mCapaInfo.mManCapa[0], 7);
            EXPECT_STREQ(q.mCdAddr.mUserInfo, "");
            EXPECT_STREQ(q.mCgAddr.mUserInfo, "");
        } else {
            ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AnalyzeNumber);
            EXPECT_EQ(myRoutings().size(), routings);
            ASSERT_EQ(myCx().size(), cxs + 1);
            EXPECT_EQ(myCx().back().mAuthorType, (CscfAuthorType)2);
            ASSERT_TRUE(answerCx(byCapa("sip:scscf1.home.test")));
        }
        m2 = siptest::gRelayed.size();
        ASSERT_TRUE(selected(2, "scscf3.home.test"));
        const std::string again = oneInvite(m2);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(startLine(again), startLine(first));
        EXPECT_EQ(utCount(again, "\r\nRoute:"), 1u);
        EXPECT_EQ(headerOf(again, "Route"), "<sip:scscf3.home.test;lr>");
        EXPECT_EQ(headerOf(again, "P-Charging-Vector"), headerOf(first, "P-Charging-Vector"));
        EXPECT_EQ(again.substr(again.find("\r\n\r\n")), first.substr(first.find("\r\n\r\n")));
        ASSERT_NO_FATAL_FAILURE(endByRefusal(again));
        expectAllFreed();
    }
}

// An S-CSCF replaced for its silence may only be slow: once it answers
// the INVITE it was sent provisionally, that INVITE is cancelled and its
// 487 acknowledged; a late 2xx is acknowledged and released with BYE.
// Neither reaches the caller, whose call goes on with the next S-CSCF.
TEST_F(TermFail, RestorationEndsTheSlowScscfsInvite)
{
    for (const int late : {180, 200}) {
        SCOPED_TRACE(late);
        BcmICallCTX* c = start();
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(trustOk());
        size_t m2 = siptest::gRelayed.size();
        ASSERT_TRUE(answerCx(byCapa()));
        ASSERT_TRUE(selected(1));
        const std::string first = oneInvite(m2);
        ASSERT_FALSE(first.empty());
        for (int i = 0; i < 2000 && c->mBcsm.mBcsmPic == BCSM_PIC_T_SendCall; i++)
            tick();
        ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
        m2 = siptest::gRelayed.size();
        ASSERT_TRUE(selected(2, "scscf3.home.test"));
        const std::string again = oneInvite(m2);
        ASSERT_FALSE(again.empty());
        EXPECT_TRUE(sentSince(m2, "CANCEL").empty());

        const size_t mark = siptest::gRelayed.size();
        const std::string cid = headerOf(first, "Call-ID");
        if (late == 180) {
            ASSERT_EQ(fromScscf(answer(first, 180)), sipRtn_OK);
            std::vector<std::string> cancels = sentSince(mark, "CANCEL");
            ASSERT_EQ(cancels.size(), 1u);
            EXPECT_EQ(headerOf(cancels[0], "Call-ID"), cid);
            EXPECT_EQ(headerOf(cancels[0], "Route"), headerOf(first, "Route"));
            ASSERT_EQ(fromScscf(answer(cancels[0], 200)), sipRtn_OK);
            ASSERT_EQ(fromScscf(answer(first, 487)), sipRtn_OK);
            std::vector<std::string> acks = sentSince(mark, "ACK");
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(headerOf(acks[0], "Call-ID"), cid);
            EXPECT_EQ(headerOf(acks[0], "Route"), headerOf(first, "Route"));
        } else {
            ASSERT_EQ(fromScscf(withSdp(answer(first, 200))), sipRtn_OK);
            std::vector<std::string> acks = sentSince(mark, "ACK");
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(headerOf(acks[0], "Call-ID"), cid);
            std::vector<std::string> bye = sentSince(mark, "BYE");
            ASSERT_EQ(bye.size(), 1u);
            EXPECT_EQ(headerOf(bye[0], "Call-ID"), cid);
            ASSERT_EQ(fromScscf(answer(bye[0], 200)), sipRtn_OK);
            EXPECT_TRUE(sentSince(mark, "CANCEL").empty());
        }
        // The caller heard nothing of it; its call is the new S-CSCF's.
        for (size_t i = mark; i < siptest::gRelayed.size(); i++)
            EXPECT_NE(std::string(siptest::gRelayed[i].info.mRemoteAddr.mHost.mValue), calltest::kPeer)
                << startLine(siptest::gRelayed[i].text);
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
        ASSERT_NO_FATAL_FAILURE(endByRefusal(again));
        expectAllFreed();
    }
}

} // namespace
