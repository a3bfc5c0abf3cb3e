// The originating call BCSM off its main road: overload control, the
// unavailable HSS, the retry by capabilities, refusals and their own final
// responses, CANCEL and glare, and the events of an active call.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CscfCom/CcOvlc.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "ZoveOrigCallFixture.h"
#include "ULogTallyClock.h"

namespace {

using bcmtest::headerOf;
using bcsmtest::startLine;

class OrigFail : public origtest::OrigCall {};

// --- Overload control ---------------------------------------------------------------------

constexpr key_t  kOvldKey = bcmtest::kBase + 9;
constexpr time_t kNow = 1765000100;

int stillNow(struct timeval* tv)
{
    tv->tv_sec = kNow;
    tv->tv_usec = 0;
    return 0;
}

class OrigOverload : public OrigFail {
protected:
    // The node again with CHECK_OVLC as given and an overload segment that
    // has passed its one INVITE of this second already.
    void refusingNode(const char* checkOvlc)
    {
        ASSERT_NO_FATAL_FAILURE(overloadNode(checkOvlc));
        g_BCMOVLD->mCPS = 1;
        g_BCMOVLD->mLastCallTime = kNow;
        g_BCMOVLD->secCallAttemptCount = 1;
        g_BCMOVLD->secCallPassCount = 1;
    }
    // The node again with CHECK_OVLC as given and a fresh overload segment.
    void overloadNode(const char* checkOvlc)
    {
        bcmtest::CfgSpec s;
        s.params["CHECK_OVLC"] = checkOvlc;
        s.keys["CSCF_OVLD"] = (unsigned)kOvldKey;
        node.reset();
        node = std::make_unique<bcmtest::CfgNode>(s);
        ASSERT_TRUE(node->ok());
        bcmtest::CfgNode::sysInfo(systemInfoType_defHomeDomain, "home.test");
        bcmtest::CfgNode::sysInfo(systemInfoType_type2Ioi, bcsmtest::kType2Ioi);
        ASSERT_TRUE(ccInitOvldShm(nullptr, uTrue));
        mSavedClock = ccGetSysTimeFn;
        ccGetSysTimeFn = stillNow;
    }
    void TearDown() override
    {
        if (mSavedClock != nullptr)
            ccGetSysTimeFn = mSavedClock;
        if (g_ovldShm != nullptr) {
            delete g_ovldShm->mOVLD_BCM;
            delete g_ovldShm->mOVLD_LOCK;
            delete g_ovldShm;
        }
        g_ovldShm = nullptr;
        g_BCMOVLD = nullptr;
        g_OVLDLOCK = nullptr;
        cctest::removeSeg(kOvldKey);
        OrigFail::TearDown();
    }

private:
    CcSysTimeFn mSavedClock = nullptr;
};

class OrigOverloadP : public OrigOverload, public ::testing::WithParamInterface<const char*> {};

// A refused INVITE takes no context, row, record or query: it is answered
// 503 with the configured Retry-After at once, its refusal counted; with the
// checks off the same segment refuses nothing.
TEST_P(OrigOverloadP, RefusedBeforeAContextUnlessTurnedOff)
{
    const bool on = strcmp(GetParam(), "NO") != 0;
    ASSERT_NO_FATAL_FAILURE(refusingNode(GetParam()));
    const size_t mark = siptest::gRelayed.size();
    BcmICallCTX* c = start();
    if (!on) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(myRoutings().size(), 1u);
        ASSERT_TRUE(trustOk());
        EXPECT_EQ(recordKinds(), std::vector<xui32>{CallTicketType_ATTEMPT});
        EXPECT_TRUE(finalsToPeer(mark).empty());
        return;
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(ctxId, 0u);
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
    EXPECT_EQ(bcmtest::IpcKit::sSent.size(), sentMark);
    EXPECT_EQ(g_BCMOVLD->secCallAttemptCount, 2u);
    EXPECT_EQ(g_BCMOVLD->secCallPassCount, 1u);
    std::vector<std::string> f = finalsToPeer(mark);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(startLine(f[0]).substr(0, 11), "SIP/2.0 503");
    EXPECT_EQ(headerOf(f[0], "Retry-After"), "120");
    EXPECT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
}
INSTANTIATE_TEST_SUITE_P(CheckOvlc, OrigOverloadP, ::testing::Values("YES", "NO"));

// A flood of INVITEs overload control refuses: each is answered 503 with
// the node's Retry-After and counted; the log gets the first at once and
// then one line per interval, not one per INVITE.
TEST_F(OrigOverload, AFloodOfRefusalsWritesOneLinePerInterval)
{
    ASSERT_NO_FATAL_FAILURE(refusingNode("YES"));
    bcm->mRetryAfter = 45;
    constexpr int  kFlood = 40;
    ULogCapture    log("ovld-flood", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT);
    ULogTallyClock clock;
    const size_t   mark = siptest::gRelayed.size();
    for (int i = 0; i < kFlood; i++)
        EXPECT_EQ(start(), nullptr);
    std::vector<std::string> f = finalsToPeer(mark);
    ASSERT_EQ(f.size(), (size_t)kFlood);
    for (const std::string& r : f) {
        EXPECT_EQ(startLine(r).substr(0, 11), "SIP/2.0 503");
        EXPECT_EQ(headerOf(r, "Retry-After"), "45");
        EXPECT_EQ(fromPeer(ackOfFailure(r)), sipRtn_OK);
    }
    EXPECT_EQ(log.count("Overload control"), 1) << log.text();
    EXPECT_EQ(log.count("Overload control. INVITEs refused with 503: 1 ("), 1) << log.text();
    clock.nextInterval();
    EXPECT_EQ(log.count("Overload control"), 2) << log.text();
    EXPECT_EQ(log.count("Overload control. INVITEs refused with 503: " + std::to_string(kFlood - 1) + " in 10 s"), 1)
        << log.text();
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
}

// On a node as provisioned (the overload switch and segment, the default
// domain, the release cause of a 200), a call that is answered and ended
// normally is no event: nothing at the levels a live node runs with, from
// any module.
TEST_F(OrigOverload, AnsweredCallWritesNothingAtTheLiveLevels)
{
    ASSERT_NO_FATAL_FAILURE(overloadNode("YES"));
    g_BCMOVLD->mCPS = 1000;
    ASSERT_NO_FATAL_FAILURE(bcmtest::CfgNode::nodeRows());
    ULogCapture  live("call-live", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, 0xFFFFFFFFu);
    BcmICallCTX* c = start();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(trustOk());
    ASSERT_TRUE(byName());
    ASSERT_NO_FATAL_FAILURE(routeOut());
    ASSERT_NO_FATAL_FAILURE(answerOut("P-Asserted-Identity: <sip:bob@home.test>\r\n"));
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(calleeHangsUp());
    EXPECT_EQ(ctx(), nullptr);
    EXPECT_EQ(live.text(), "");
}

// --- The unavailable HSS ----------------------------------------------------------------

// Each way the HSS cannot serve leads to the routing block's fallback
// (kind 9, mUnavailHSS); a Diameter refusal is the call's end.
TEST_F(OrigFail, UnavailableHssRoutesThroughFallback)
{
    enum class Way { trust24, lia5, lia6, timeout, lia15001 };
    struct Case {
        const char* name;
        Way         way;
    } cases[] = {{"trust answer 24", Way::trust24},
                 {"connection error", Way::lia5},
                 {"block time-out", Way::lia6},
                 {"Cx time-out", Way::timeout},
                 {"unknown user", Way::lia15001}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
                const size_t mark = siptest::gRelayed.size();
        BcmICallCTX* c = start();
        ASSERT_NE(c, nullptr);
        if (k.way == Way::trust24) {
            ASSERT_TRUE(trustOk(FC_subs_err_resp));
            EXPECT_TRUE(myCx().empty());
        } else {
            ASSERT_TRUE(trustOk());
            ASSERT_EQ(myCx().size(), 1u);
            switch (k.way) {
            case Way::lia5: ASSERT_TRUE(answerCx(location(uFalse, 0, cscfFC_blkErr_CONNECTION_ERROR))); break;
            case Way::lia6: ASSERT_TRUE(answerCx(location(uFalse, 0, cscfFC_blkErr_TIMEOUT))); break;
            case Way::timeout: pastGuard(); break;
            default: ASSERT_TRUE(answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN))); break;
            }
        }
        if (k.way == Way::lia15001) {
            EXPECT_EQ(myRoutings().size(), 1u);
            EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_cx_user_unknown);
            ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 404, CS_UNALLOCATED_NUMBER));
            continue;
        }
        ASSERT_EQ(myRoutings().size(), 2u);
        EXPECT_EQ(myRoutings()[1].mNrcReq, NrcReq_i_routing);
        EXPECT_EQ(myRoutings()[1].mUnavailHSS, uTrue);
        EXPECT_EQ(c->mFlags.mUnavailHSS, 1u);
        // The fallback's answer names the S-CSCF by its domain.
        ASSERT_TRUE(routeOk());
        EXPECT_STREQ(c->mSCSCF, "sip:scscf1.home.test");
        std::vector<std::string> sent = sentSince(mark, "INVITE");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(headerOf(sent[0], "Route"), "<sip:scscf1.home.test;lr;orig>");
        // Ended by the S-CSCF's refusal, relayed.
        const size_t m2 = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(answer(sent[0], 486)), sipRtn_OK);
        std::vector<std::string> f = finalsToPeer(m2);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 486"), 0);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        EXPECT_EQ(ctx(), nullptr);
    }
}

// --- Selection by capabilities after a refusal ------------------------------------------

// A refusal 37 or 40 of the named S-CSCF asks the HSS once more with
// capability selection forced; a second refusal ends the call with its
// fail code's status; the capability answer names "sip:" and the domain.
TEST_F(OrigFail, NoCircuitRetriesOnceByCapabilities)
{
    for (B_failCode fc : {FC_no_circuit_available, FC_trk_out_of_order}) {
        for (bool secondRefusal : {true, false}) {
            SCOPED_TRACE(std::to_string((int)fc) + (secondRefusal ? " refused again" : " selected"));
                        const size_t mark = siptest::gRelayed.size();
            BcmICallCTX* c = start();
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(trustOk());
            ASSERT_TRUE(byName());
            ASSERT_TRUE(routeRefused(fc));
            ASSERT_EQ(myCx().size(), 2u);
            CSCF_rqCxUserLocationStruct q = myCx()[1];
            EXPECT_EQ((int)q.mAuthorType, 2);
            EXPECT_EQ(c->mFlags.mCapaSelect, 1u);
            if (secondRefusal) {
                ASSERT_TRUE(byName());
                ASSERT_TRUE(routeRefused(fc));
                EXPECT_EQ(myCx().size(), 2u);
                EXPECT_EQ(c->mRelCauseInd.mFailCode, fc);
                // No route for this call: the node is not refusing, so no Retry-After.
                ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, 503,
                                                       (fc == FC_no_circuit_available ? CS_NO_CIRCUIT_CHANNEL_AVAILABLE
                                                                                      : CS_NETWORK_OUT_OF_ORDER),
                                                       nullptr, ""));
                continue;
            }
            ASSERT_TRUE(answerCx(location(uTrue, CSCF_rsCxUserLocation_ServerCapa_present)));
            EXPECT_EQ(myRoutings().back().mNrcReq, NrcReq_i_uaa_capaSelection);
            CSCF_Tran_RS rs = rsOf(NrcReq_i_uaa_capaSelection, TodoNrc_routeTo);
            calltest::put(rs.mOgtAddr.mDomain, "scscf2.home.test");
            ASSERT_TRUE(answerRouting(rs));
            EXPECT_STREQ(c->mSCSCF, "sip:scscf2.home.test");
            std::vector<std::string> sent = sentSince(mark, "INVITE");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(headerOf(sent[0], "Route"), "<sip:scscf2.home.test;lr;orig>");
            ASSERT_EQ(fromScscf(answer(sent[0], 486)), sipRtn_OK);
            std::vector<std::string> f = finalsToPeer(mark);
            ASSERT_EQ(f.size(), 1u);
            ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
            EXPECT_EQ(ctx(), nullptr);
        }
    }
}

// --- Own final responses --------------------------------------------------------------------

// A failure before forwarding answers with the cause's status; a fail code
// without a row (no status) still gets a 500 with its Reason.
TEST_F(OrigFail, OwnFinalResponseCarriesCauseOr500)
{
    struct Case {
        const char*     name;
        B_failCode      fc;
        int             status;
        B_q850Cause     q850;
    } cases[] = {{"trust refused, row 404", FC_wrong_number, 404, CS_NO_ROUTE_TO_DESTINATION},
                 {"trust refused, no row", FC_called_busy, 500, CS_UNDEFINED_CAUSE}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
                const size_t mark = siptest::gRelayed.size();
        BcmICallCTX* c = start();
        ASSERT_NE(c, nullptr);
        CSCF_Tran_RS rs = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_fail);
        rs.mFailCode = k.fc;
        ASSERT_TRUE(answerRouting(rs));
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
        EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc);
        EXPECT_EQ(recordKinds(), (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_CANCEL}));
        ASSERT_NO_FATAL_FAILURE(expectOwnFinal(mark, k.status, k.q850));
    }
}

// --- CANCEL and glare ---------------------------------------------------------------------

// A CANCEL while a query is out: Abandon with a CANCEL record, 487 to the
// INVITE, and the late answer or guard timer changes nothing.
TEST_F(OrigFail, CancelDuringQueryIgnoresLateAnswer)
{
    for (int step = 0; step < 3; step++) {
        SCOPED_TRACE(step == 0 ? "trust" : step == 1 ? "Cx" : "routing");
                const size_t mark = siptest::gRelayed.size();
        BcmICallCTX* c = start();
        ASSERT_NE(c, nullptr);
        if (step >= 1) {
            ASSERT_TRUE(trustOk());
        }
        if (step >= 2) {
            ASSERT_TRUE(byName());
        }
        ASSERT_EQ(fromPeer(cancelFromPeer()), sipRtn_OK);
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon);
        EXPECT_EQ(recordKinds(), (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_CANCEL}));
        const size_t queries = myRoutings().size() + myCx().size();
        if (step == 1)
            ASSERT_TRUE(byName());
        else
            ASSERT_TRUE(routeOk(step == 0 ? NrcReq_i_invite_chk_ioi : NrcReq_i_routing));
        pastGuard();
        EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon);
        EXPECT_EQ(myRoutings().size() + myCx().size(), queries);
        EXPECT_EQ(recordKinds().size(), 2u);
        EXPECT_TRUE(sentSince(mark, "INVITE").empty());
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 487"), 0);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        EXPECT_EQ(ctx(), nullptr);
    }
}

// A CANCEL at Alerting is a new CANCEL on the outgoing call; its 200 is not
// relayed, the 487 is; a 2xx that crossed the CANCEL is acknowledged and
// released, and the INVITE of the P-CSCF gets its 487 all the same.
TEST_F(OrigFail, CancelAtAlertingAndGlare)
{
    for (bool glare : {false, true}) {
        SCOPED_TRACE(glare ? "glare" : "cancelled");
        ASSERT_NO_FATAL_FAILURE(forward());
        ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
        size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromPeer(cancelFromPeer()), sipRtn_OK);
        EXPECT_EQ(ctx()->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon);
        std::vector<std::string> cancels = sentSince(mark, "CANCEL");
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(headerOf(cancels[0], "Call-ID"), headerOf(out, "Call-ID"));
        // The P-CSCF's CANCEL got its 200 from the node itself.
        auto cancelOks = [&](size_t from) {
            size_t n = 0;
            for (const std::string& t : sentSince(from, "SIP/2.0 200"))
                n += headerOf(t, "CSeq") == "1 CANCEL" && headerOf(t, "Call-ID") == headerOf(inv, "Call-ID");
            return n;
        };
        EXPECT_EQ(cancelOks(mark), 1u);
        mark = siptest::gRelayed.size();
        ASSERT_EQ(fromScscf(answer(cancels[0], 200)), sipRtn_OK);
        EXPECT_EQ(cancelOks(mark), 0u);
        if (glare) {
            ASSERT_EQ(fromScscf(withSdp(answer(out, 200))), sipRtn_OK);
            EXPECT_EQ(sentSince(mark, "ACK").size(), 1u);
            std::vector<std::string> bye = sentSince(mark, "BYE");
            ASSERT_EQ(bye.size(), 1u);
            EXPECT_EQ(headerOf(bye[0], "Call-ID"), headerOf(out, "Call-ID"));
            ASSERT_EQ(fromScscf(answer(bye[0], 200)), sipRtn_OK);
        } else {
            ASSERT_EQ(fromScscf(answer(out, 487)), sipRtn_OK);
        }
        std::vector<std::string> f = finalsToPeer(mark);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 487"), 0);
        ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
        EXPECT_EQ(ctx(), nullptr);
    }
}

// --- ACKs -------------------------------------------------------------------------------------

// Only the ACK of a 2xx goes on to the S-CSCF: the ACK of a relayed
// failure ends at the incoming call, one that matches no call is dropped.
TEST_F(OrigFail, OnlyTheAckOf2xxIsRelayed)
{
    ASSERT_NO_FATAL_FAILURE(forward());
    size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(fromScscf(answer(out, 486)), sipRtn_OK);
    // The call manager acknowledges the 486 itself; the relay goes on.
    EXPECT_EQ(sentSince(mark, "ACK").size(), 1u);
    std::vector<std::string> f = finalsToPeer(mark);
    ASSERT_EQ(f.size(), 1u);
    mark = siptest::gRelayed.size();
    ASSERT_EQ(fromPeer(ackOfFailure(f[0])), sipRtn_OK);
    EXPECT_TRUE(sentSince(mark).empty());
    EXPECT_EQ(ctx(), nullptr);

    // An ACK of no call.
    std::string stray = ackOfFailure(f[0]);
    stray.replace(stray.find(headerOf(inv, "Call-ID")), headerOf(inv, "Call-ID").size(), "stray-1@127.0.0.2");
    mark = siptest::gRelayed.size();
    const size_t evts2 = bcmtest::gCallEvts.size();
    ASSERT_EQ(fromPeer(stray), sipRtn_OK);
    EXPECT_TRUE(sentSince(mark).empty());
    EXPECT_EQ(bcmtest::gCallEvts.size(), evts2);
}

// --- Active -------------------------------------------------------------------------------------

class OrigReInviteP : public OrigFail, public ::testing::WithParamInterface<const char*> {};

// With the option on, a re-INVITE gets the node's own 100 before it is
// relayed; with it off, no own 100.
TEST_P(OrigReInviteP, Own100OnlyWithTheOption)
{
    bcmtest::CfgNode::sysInfo(systemInfoType_use100Reinvite, GetParam());
    ASSERT_NO_FATAL_FAILURE(answerCall());
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    const size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(fromPeer(withSdp(fromPeerInDialog("INVITE", 2, "Contact: <sip:alice@127.0.0.2:5060>\r\n"))),
              sipRtn_OK);
    size_t own100 = 0;
    for (const std::string& t : sentSince(mark, "SIP/2.0 100"))
        own100 += headerOf(t, "CSeq") == "2 INVITE";
    EXPECT_EQ(own100, strcmp(GetParam(), "YES") == 0 ? 1u : 0u);
    EXPECT_EQ(sentSince(mark, "INVITE").size(), 1u);
}
INSTANTIATE_TEST_SUITE_P(Use100, OrigReInviteP, ::testing::Values("YES", "NO"));

// A 2xx to UPDATE or carrying SDP (its media type in any case) is an
// INTERIM record of the SDP's media; a plain 2xx to INFO is none. Each
// response is relayed.
TEST_F(OrigFail, InterimRecordForUpdateOrSdp)
{
    struct Case {
        const char* method;
        const char* sdp; // its Content-Type, null: no body
        bool        interim;
    } cases[] = {{"UPDATE", nullptr, true},
                 {"INFO", "application/sdp", true},
                 {"INFO", "Application/SDP", true},
                 {"INFO", "APPLICATION/sdp", true},
                 {"INFO", nullptr, false}};
    ASSERT_NO_FATAL_FAILURE(answerCall());
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    int cseq = 2;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + (k.sdp != nullptr ? std::string(" with ") + k.sdp : ""));
        size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(fromPeer(fromPeerInDialog(k.method, cseq++)), sipRtn_OK);
        std::vector<std::string> req = sentSince(mark, k.method);
        ASSERT_EQ(req.size(), 1u);
        const size_t before = records().size();
        mark = siptest::gRelayed.size();
        std::string rsp = bcmtest::answerOf(req[0], 200, "OK");
        ASSERT_EQ(fromScscf(k.sdp != nullptr ? withSdp(rsp, k.sdp) : rsp), sipRtn_OK);
        EXPECT_EQ(sentSince(mark, "SIP/2.0 200").size(), 1u);
        ASSERT_EQ(records().size(), before + (k.interim ? 1 : 0));
        if (k.interim) {
            EXPECT_EQ(lastRecord().mCallTicketType, CallTicketType_INTERIM);
            EXPECT_EQ(lastRecord().mSdpMediaType, k.sdp != nullptr ? MediaType_Audio : MediaType_NONE);
        }
    }
}

// A release order ends an active call with a BYE on each call and one STOP
// record; the 200s to the node's own BYEs are not relayed, and a second
// order finds the call at Disconnect and changes nothing.
TEST_F(OrigFail, ReleaseOrderByesBothCalls)
{
    ASSERT_NO_FATAL_FAILURE(answerCall());
    ASSERT_EQ(ackFromPeer(), sipRtn_OK);
    BcmICallCTX* c = ctx();
    size_t       mark = siptest::gRelayed.size();
    const CSCF_nfRelCallType order{ctxId};
    ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, order));
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mFlags.mInitRelCall, 1u);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_oam_rel_call);
    // Each BYE with the host it went to.
    std::vector<std::pair<std::string, std::string>> byes;
    for (size_t i = mark; i < siptest::gRelayed.size(); i++)
        if (siptest::gRelayed[i].text.compare(0, 4, "BYE ") == 0)
            byes.emplace_back(siptest::gRelayed[i].info.mRemoteAddr.mHost.mValue, siptest::gRelayed[i].text);
    ASSERT_EQ(byes.size(), 2u);
    EXPECT_EQ(byes[0].first, calltest::kPeer);
    EXPECT_EQ(byes[1].first, calltest::kScscf);
    EXPECT_EQ(recordKinds(),
              (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));

    mark = siptest::gRelayed.size();
    ASSERT_TRUE(ipc->inject(CSCF_nfRelCall, order));
    EXPECT_TRUE(sentSince(mark).empty());
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_oam_rel_call);
    EXPECT_EQ(recordKinds().size(), 3u);

    for (const auto& bye : byes) {
        const std::string ok = bcmtest::answerOf(bye.second, 200, "OK");
        ASSERT_EQ(bye.first == calltest::kPeer ? fromPeer(ok) : fromScscf(ok), sipRtn_OK);
    }
    EXPECT_TRUE(sentSince(mark).empty());
    EXPECT_EQ(ctx(), nullptr);
}

// By the fail code the timer's event leaves.
class OrigTimerP : public OrigFail, public ::testing::WithParamInterface<B_failCode> {};

// The outgoing call unanswered or the 2xx unacknowledged: the cause's fail
// code, then the own final response, or the release by BYE on both calls.
TEST_P(OrigTimerP, EndsWithItsCause)
{
    const B_failCode fc = GetParam();
    if (fc == FC_protocol_error_unspecified) {
        ASSERT_NO_FATAL_FAILURE(answerCall());
    } else {
        ASSERT_NO_FATAL_FAILURE(forward());
        if (fc == FC_no_answer) {
            ASSERT_EQ(fromScscf(answer(out, 180)), sipRtn_OK);
        }
    }
    const size_t mark = siptest::gRelayed.size();
    BcmICallCTX* c = ctx();
    // The call manager's timers run on the driven wheel: at most 200 s.
    for (int i = 0; i < 2000 && c->mBcsm.mBcsmPic != BCSM_PIC_O_Disconnect; i++)
        tick();
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, fc);
    if (fc == FC_protocol_error_unspecified) {
        EXPECT_EQ(sentSince(mark, "BYE").size(), 2u);
        EXPECT_EQ(c->mFlags.mInitRelCall, 1u);
        EXPECT_EQ(lastRecord().mCallTicketType, CallTicketType_STOP);
        return;
    }
    std::vector<std::string> f = finalsToPeer(mark);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(startLine(f[0]).compare(0, 11, "SIP/2.0 408"), 0);
}
INSTANTIATE_TEST_SUITE_P(Timers, OrigTimerP,
                         ::testing::Values(FC_no_alert, FC_no_answer, FC_protocol_error_unspecified),
                         [](const ::testing::TestParamInfo<B_failCode>& i) {
                             return i.param == FC_no_alert    ? std::string("NoRespond")
                                    : i.param == FC_no_answer ? std::string("NoAnswer")
                                                              : std::string("No2xxAck");
                         });

} // namespace
