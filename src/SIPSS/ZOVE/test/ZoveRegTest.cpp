// The registration BCSM on the real stack in relay mode: REGISTERs pushed
// in from the P-CSCF, the routing and User-Authorization answers injected,
// the forwarded REGISTER answered by a peer as the S-CSCF, the 3-second
// guard and the query timers run on the driven wheel.
#include "SIPSS/ZOVE/ZoveReg.h"

#include <string>
#include <vector>

#include "SIPSS/ZOVE/ZoveUtil.h"
#include "UTestSupport.h"
#include "ZoveBcsmFixture.h"

namespace {

using bcsmtest::header;
using bcsmtest::kPeer;
using bcsmtest::kScscf;
using bcsmtest::startLine;
using siptest::Relayed;

constexpr const char* kName = "sip:scscf1.home.test";

CSCF_Tran_RS answer(B_nrcReq kind, B_todoNrc todo, const char* domain = "", xui32 prio = 0,
                    B_failCode fc = FC_normal_release)
{
    CSCF_Tran_RS r;
    memset(&r, 0, sizeof(r));
    r.mNrcRequested = kind;
    r.mTodoNrc = todo;
    r.mFailCode = fc;
    snprintf(r.mOgtAddr.mDomain, sizeof(r.mOgtAddr.mDomain), "%s", domain);
    snprintf(r.mOgtAddr.mIP, sizeof(r.mOgtAddr.mIP), "%s", kScscf);
    r.mOgtAddr.mIPVer = ipVer_v4;
    r.mOgtAddr.mPort = 5060;
    r.mSCapaPriority = prio;
    snprintf(r.mIncAddr.mDomain, sizeof(r.mIncAddr.mDomain), "%s", "visited.test");
    return r;
}
CSCF_Tran_RS routeTo(B_nrcReq kind, const char* domain = "scscf1.home.test", xui32 prio = 0)
{
    return answer(kind, TodoNrc_routeTo, domain, prio);
}
CSCF_Tran_RS refused(B_nrcReq kind, B_failCode fc)
{
    return answer(kind, TodoNrc_fail, "", 0, fc);
}

constexpr xui32 kCapa = CSCF_rsCxUserRegStatus_ServerCapa_present;
constexpr xui32 kName_ = CSCF_rsCxUserRegStatus_ServerName_present;
constexpr xui32 kWild = CSCF_rsCxUserRegStatus_WildIMPU_present;

CSCF_rsCxUserRegStatusStruct uaa(xui32 bits, Boolean result = uTrue, CscfFailCode fc = (CscfFailCode)0)
{
    CSCF_rsCxUserRegStatusStruct a;
    memset(&a, 0, sizeof(a));
    a.mResult = result;
    a.mFailCode = fc;
    a.bit_mask = bits;
    if (bits & kName_)
        snprintf(a.mServerName, sizeof(a.mServerName), "%s", kName);
    if (bits & kCapa) {
        a.mServerCapa.mManCapaCnt = 1;
        a.mServerCapa.mManCapa[0] = 7;
    }
    if (bits & kWild)
        snprintf(a.mWildIMPU, sizeof(a.mWildIMPU), "%s", "sip:!.*!@home.test");
    return a;
}

class ZoveRegTest : public bcsmtest::BcsmTest {
protected:
    void SetUp() override
    {
        BcsmTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(cctest::failCodeRow(FC_cx_user_unknown, CS_UNALLOCATED_NUMBER, SC_404_Not_Found));
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_reg, regPICFunc, ZOVE_REG_PIC_NUM));
        bcm->mRetryAfter = 120;
    }
    void TearDown() override
    {
        zoveTrSetWaitMax(0);
        BcsmTest::TearDown();
    }

    // A REGISTER from the P-CSCF; the id of its context from the roaming
    // check it sent (0 without one).
    BcmBcsmId registerFrom(const std::string& lines = "")
    {
        std::string t = text("tr/register.sip", lines);
        t.replace(t.find("z9hG4bKtrreg1"), 13, "z9hG4bKr" + std::to_string(mN));
        t.replace(t.find("Call-ID: tr-"), 12, "Call-ID: r" + std::to_string(mN++) + "-");
        mMark = siptest::gRelayed.size();
        bcmtest::IpcKit::sSent.clear();
        EXPECT_EQ(pushText(t, kPeer, 5060), sipRtn_OK);
        std::vector<bcmtest::IpcSent> q = routings();
        if (q.size() != 1)
            return 0;
        EXPECT_EQ(q[0].as<CSCF_Tran_RQ>().mNrcReq, NrcReq_i_register_chk_RoamingNetwork);
        return q[0].as<CSCF_Tran_RQ>().mCallID;
    }
    // Roaming allowed and the User-Authorization answer given.
    void upToSelection(BcmBcsmId id, const CSCF_rsCxUserRegStatusStruct& a)
    {
        ASSERT_TRUE(routing(id, answer(NrcReq_i_register_chk_RoamingNetwork, TodoNrc_chkAllowed)));
        ASSERT_EQ(userAuths().size(), 1u);
        ASSERT_TRUE(userAuth(id, a));
    }
    // What went out since the REGISTER came in.
    std::vector<Relayed> sentSince(const char* prefix) const
    {
        std::vector<Relayed> out;
        for (size_t i = mMark; i < siptest::gRelayed.size(); i++)
            if (siptest::gRelayed[i].text.rfind(prefix, 0) == 0)
                out.push_back(siptest::gRelayed[i]);
        return out;
    }
    // Each forwarded REGISTER once, without its retransmissions.
    std::vector<Relayed> forwarded() const
    {
        std::vector<Relayed> out;
        for (const Relayed& r : sentSince("REGISTER ")) {
            bool again = false;
            for (const Relayed& o : out)
                again = again || header(o.text, "Via") == header(r.text, "Via");
            if (!again)
                out.push_back(r);
        }
        return out;
    }
    // A REGISTER refused at once as past the bound: 503 with Retry-After,
    // no query sent, heldNow requests still in progress.
    void expectRefusedAtOnce(size_t heldNow)
    {
        EXPECT_EQ(registerFrom(), 0u);
        EXPECT_TRUE(bcmtest::IpcKit::sSent.empty());
        std::vector<Relayed> back = toPeer();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(startLine(back[0].text).rfind("SIP/2.0 503", 0), 0u) << back[0].text;
        EXPECT_EQ(header(back[0].text, "Retry-After"), "120");
        EXPECT_EQ(held(), heldNow);
    }
    std::vector<Relayed> toPeer() const
    {
        std::vector<Relayed> out;
        for (const Relayed& r : sentSince("SIP/2.0 "))
            if (std::string(r.info.mRemoteAddr.mHost.mValue) == kPeer)
                out.push_back(r);
        return out;
    }
    // The S-CSCF's answer to the last forwarded REGISTER.
    void scscfAnswers(int code)
    {
        std::vector<Relayed> f = forwarded();
        ASSERT_FALSE(f.empty());
        ASSERT_EQ(pushText(bcmtest::answerOf(f.back().text, code), kScscf, 5060), sipRtn_OK);
    }
    // Slots turned until pred holds, -1 when it does not within max.
    template <class P>
    int ticksUntil(P pred, int max)
    {
        for (int n = 0; n <= max; n++) {
            if (pred())
                return n;
            tick();
        }
        return -1;
    }
    // A transaction event of the context's leg, as the stack raises it.
    void trEvent(BcmBcsmId id, xui64 evtId, B_legType leg)
    {
        BcmITrCTX* c = zoveTrFindCTX(id);
        ASSERT_NE(c, nullptr);
        BcmEvtInfo info;
        info.mChosen = bcmEvtInfo_SipTr_Chosen;
        info.u.mSipTr = {zoveTrGetTrsId(c, leg), 0, nullptr, sipMethod_REGISTER, 0, (SipRspCls)0};
        BcmBcsm* e = bcm->mBcsm[BCSM_TYPE_reg];
        ASSERT_TRUE(e->mSetEvent(c, evtId, &info));
        e->mProcPic();
    }

    size_t mMark = 0;
    int    mN = 0;
};

// By name: one domain routing query for the server name without a public
// identity; its answer sends the REGISTER to the answer's address from the
// terminating port, Request-URI the name, no "P-ZQ-Auth", under the
// 3-second guard; the S-CSCF's 200 goes back to the P-CSCF with one EVENT
// record, and the context is freed.
TEST_F(ZoveRegTest, RegisterByName)
{
    const BcmBcsmId id = registerFrom();
    ASSERT_NE(id, 0u);
    ASSERT_NO_FATAL_FAILURE(upToSelection(id, uaa(kName_)));
    EXPECT_EQ(userAuths()[0].as<CSCF_rqCxUserRegStatusStruct>().mAuthorType, cscfAuthorType_Reg);
    std::vector<bcmtest::IpcSent> q = routings();
    ASSERT_EQ(q.size(), 2u);
    const CSCF_Tran_RQ& rq = q[1].as<CSCF_Tran_RQ>();
    EXPECT_EQ(rq.mNrcReq, NrcReq_i_routing);
    EXPECT_STREQ(rq.mServerName_from_LIR, kName);
    EXPECT_STREQ(rq.mSubsAddr_for_LIR.mUserInfo, "");
    EXPECT_STREQ(rq.mSubsAddr_for_LIR.mDomain, "");

    ASSERT_TRUE(routing(id, routeTo(NrcReq_i_routing)));
    std::vector<Relayed> f = forwarded();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(startLine(f[0].text), std::string("REGISTER ") + kName + " SIP/2.0");
    EXPECT_EQ(header(f[0].text, "P-ZQ-Auth"), "");
    EXPECT_STREQ(f[0].info.mRemoteAddr.mHost.mValue, kScscf);
    EXPECT_EQ(f[0].info.mRemoteAddr.mPort, 5060);
    EXPECT_EQ(f[0].info.mLocalAddr.mPort, bcmtest::kTermPort);
    BcmITrCTX* c = zoveTrFindCTX(id);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->mBcsm.mTimerId, 0u);
    EXPECT_NE(zoveTrGetTrsId(c, LEG_TYPE_orig), 0u);
    EXPECT_TRUE(records().empty());

    ASSERT_NO_FATAL_FAILURE(scscfAnswers(200));
    std::vector<Relayed> back = toPeer();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(startLine(back[0].text).rfind("SIP/2.0 200", 0), 0u);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(record().mSIPResponse, 200u);
    EXPECT_EQ(record().mScInfo.mServerNameNum, 1u);
    EXPECT_STREQ(record().mScInfo.mServerName[0], kName);
    EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    EXPECT_EQ(held(), 0u);
}

// A REGISTER that succeeds is no event: nothing at the levels a live node
// runs with, from any module.
TEST_F(ZoveRegTest, RegisterWritesNothingAtTheLiveLevels)
{
    ASSERT_NO_FATAL_FAILURE(bcmtest::CfgNode::nodeRows());
    ULogCapture live("reg-live", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, 0xFFFFFFFFu);
    const BcmBcsmId id = registerFrom();
    ASSERT_NE(id, 0u);
    ASSERT_NO_FATAL_FAILURE(upToSelection(id, uaa(kName_)));
    ASSERT_TRUE(routing(id, routeTo(NrcReq_i_routing)));
    ASSERT_EQ(forwarded().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(scscfAnswers(200));
    ASSERT_EQ(toPeer().size(), 1u);
    EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    EXPECT_EQ(live.text(), "");
}

// By capabilities: a kind-7 query with priority 0; its answer's domain
// becomes the Request-URI, with "P-ZQ-Auth: initial registration"; a
// wildcard public identity adds P-Profile-Key.
TEST_F(ZoveRegTest, RegisterByCapabilities)
{
    struct Case {
        const char* name;
        xui32       bits;
        const char* profileKey;
    } cases[] = {
        {"capabilities", kCapa, ""},
        {"capabilities and a wildcard identity", kCapa | kWild, "sip:!.*!@home.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BcmBcsmId id = registerFrom();
        ASSERT_NE(id, 0u);
        ASSERT_NO_FATAL_FAILURE(upToSelection(id, uaa(c.bits)));
        std::vector<bcmtest::IpcSent> q = routings();
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(q[1].as<CSCF_Tran_RQ>().mNrcReq, NrcReq_i_uaa_capaSelection);
        EXPECT_EQ(q[1].as<CSCF_Tran_RQ>().mSCapaPriority, 0u);
        EXPECT_EQ(q[1].as<CSCF_Tran_RQ>().mCapaInfo.mManCapa[0], 7);
        ASSERT_TRUE(routing(id, routeTo(NrcReq_i_uaa_capaSelection, "scscf2.home.test", 1)));
        std::vector<Relayed> f = forwarded();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(startLine(f[0].text), "REGISTER sip:scscf2.home.test SIP/2.0");
        EXPECT_EQ(header(f[0].text, "P-ZQ-Auth"), "initial registration");
        EXPECT_EQ(header(f[0].text, "P-Profile-Key"), c.profileKey);
        BcmITrCTX* ctx = zoveTrFindCTX(id);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->mSCapaPriority, 1u);
        ASSERT_NO_FATAL_FAILURE(scscfAnswers(403));
        ASSERT_EQ(toPeer().size(), 1u);
        EXPECT_EQ(startLine(toPeer()[0].text).rfind("SIP/2.0 403", 0), 0u);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(record().mSIPResponse, 403u);
        EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    }
}

// A routing refusal 37 or 40 after a choice by name asks the HSS once more,
// for capabilities; a second refusal is final, with the routing block's
// fail code and a Reason.
TEST_F(ZoveRegTest, RefusalRetriesOnceByCapabilities)
{
    for (B_failCode fc : {FC_no_circuit_available, FC_trk_out_of_order}) {
        SCOPED_TRACE(STR_B_failCode(fc));
        const BcmBcsmId id = registerFrom();
        ASSERT_NE(id, 0u);
        ASSERT_NO_FATAL_FAILURE(upToSelection(id, uaa(kName_ | kCapa)));
        ASSERT_TRUE(routing(id, refused(NrcReq_i_routing, fc)));
        std::vector<bcmtest::IpcSent> u = userAuths();
        ASSERT_EQ(u.size(), 2u);
        EXPECT_EQ(u[1].as<CSCF_rqCxUserRegStatusStruct>().mAuthorType, cscfAuthorType_RegCapa);
        // The name is ignored now.
        ASSERT_TRUE(userAuth(id, uaa(kName_ | kCapa)));
        std::vector<bcmtest::IpcSent> q = routings();
        ASSERT_EQ(q.size(), 3u);
        EXPECT_EQ(q[2].as<CSCF_Tran_RQ>().mNrcReq, NrcReq_i_uaa_capaSelection);
        EXPECT_TRUE(toPeer().empty());
        ASSERT_TRUE(routing(id, refused(NrcReq_i_uaa_capaSelection, fc)));
        EXPECT_EQ(userAuths().size(), 2u);
        ASSERT_EQ(toPeer().size(), 1u);
        EXPECT_EQ(startLine(toPeer()[0].text).rfind("SIP/2.0 503", 0), 0u);
        EXPECT_NE(header(toPeer()[0].text, "Reason"), "");
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(record().mSIPResponse, 503u);
        EXPECT_TRUE(forwarded().empty());
        EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    }
}

// The S-CSCF sends only 100: at 3 s the orig leg ends and another S-CSCF is
// asked for, then the same REGISTER leaves again with its new
// Request-URI. After a choice by capabilities the next priority is asked
// with no message fields; after a choice by name the HSS first, for
// capabilities.
TEST_F(ZoveRegTest, RestorationAfterThreeSeconds)
{
    struct Case {
        const char* name;
        xui32       bits;
        B_nrcReq    first;
    } cases[] = {
        {"chosen by capabilities", kCapa, NrcReq_i_uaa_capaSelection},
        {"chosen by name", kName_ | kCapa, NrcReq_i_routing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BcmBcsmId id = registerFrom("P-Charging-Vector: icid-value=\"icid-r1\"\r\n");
        ASSERT_NE(id, 0u);
        ASSERT_NO_FATAL_FAILURE(upToSelection(id, uaa(c.bits)));
        ASSERT_TRUE(routing(id, routeTo(c.first, "scscf2.home.test", 1)));
        ASSERT_EQ(forwarded().size(), 1u);
        const std::string first = forwarded()[0].text;
        ASSERT_NO_FATAL_FAILURE(scscfAnswers(100));
        BcmITrCTX*     ctx = zoveTrFindCTX(id);
        ASSERT_NE(ctx, nullptr);
        const SipTrsId orig = zoveTrGetTrsId(ctx, LEG_TYPE_orig);
        bcmtest::IpcKit::sSent.clear();
        const int n = ticksUntil([&] { return !bcmtest::IpcKit::sSent.empty(); }, 40);
        EXPECT_GE(n, 30);
        EXPECT_LE(n, 31);
        ctx = zoveTrFindCTX(id);
        ASSERT_NE(ctx, nullptr);
        EXPECT_NE(zoveTrGetTrsId(ctx, LEG_TYPE_orig), orig);
        EXPECT_TRUE(ctx->mFlags.mCapaSelect);
        if (c.first == NrcReq_i_routing) {
            ASSERT_EQ(userAuths().size(), 1u);
            EXPECT_EQ(userAuths()[0].as<CSCF_rqCxUserRegStatusStruct>().mAuthorType, cscfAuthorType_RegCapa);
            ASSERT_TRUE(userAuth(id, uaa(kName_ | kCapa)));
        }
        std::vector<bcmtest::IpcSent> q = routings();
        ASSERT_EQ(q.size(), 1u);
        const CSCF_Tran_RQ& rq = q[0].as<CSCF_Tran_RQ>();
        EXPECT_EQ(rq.mNrcReq, NrcReq_i_uaa_capaSelection);
        if (c.first == NrcReq_i_uaa_capaSelection) {
            EXPECT_EQ(rq.mSCapaPriority, 2u);
            EXPECT_STREQ(rq.mCdAddr.mUserInfo, "");
            EXPECT_STREQ(rq.mCdAddr.mDomain, "");
            EXPECT_STREQ(rq.mCgAddr.mDomain, "");
        } else {
            EXPECT_EQ(rq.mSCapaPriority, 0u);
        }
        ASSERT_TRUE(routing(id, routeTo(NrcReq_i_uaa_capaSelection, "scscf3.home.test", 3)));
        std::vector<Relayed> f = forwarded();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(startLine(f[1].text), "REGISTER sip:scscf3.home.test SIP/2.0");
        EXPECT_EQ(header(f[1].text, "Call-ID"), header(first, "Call-ID"));
        EXPECT_EQ(header(f[1].text, "P-Charging-Vector"), header(first, "P-Charging-Vector"));
        ASSERT_NO_FATAL_FAILURE(scscfAnswers(200));
        ASSERT_EQ(toPeer().size(), 1u);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_STREQ(record().mScInfo.mServerName[0], "sip:scscf3.home.test");
        EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    }
}

// A 180 within the 3 seconds is relayed and stops the guard: nothing new
// at 3 s. A transaction time-out of the forwarded REGISTER restores once;
// with capability selection forced it is final: 480, fail code 76.
TEST_F(ZoveRegTest, ProvisionalStopsTheGuardAndTimeOutIsFinalWhenForced)
{
    const BcmBcsmId id = registerFrom();
    ASSERT_NE(id, 0u);
    ASSERT_NO_FATAL_FAILURE(upToSelection(id, uaa(kName_ | kCapa)));
    ASSERT_TRUE(routing(id, routeTo(NrcReq_i_routing)));
    tick(10);
    ASSERT_NO_FATAL_FAILURE(scscfAnswers(180));
    ASSERT_EQ(toPeer().size(), 1u);
    EXPECT_EQ(startLine(toPeer()[0].text).rfind("SIP/2.0 180", 0), 0u);
    bcmtest::IpcKit::sSent.clear();
    tick(25);
    EXPECT_TRUE(bcmtest::IpcKit::sSent.empty());
    EXPECT_EQ(forwarded().size(), 1u);

    // Not forced yet: a new query for capabilities.
    ASSERT_NO_FATAL_FAILURE(trEvent(id, bcmTrEvtId_TimeOut, LEG_TYPE_orig));
    ASSERT_EQ(userAuths().size(), 1u);
    EXPECT_EQ(userAuths()[0].as<CSCF_rqCxUserRegStatusStruct>().mAuthorType, cscfAuthorType_RegCapa);
    ASSERT_TRUE(userAuth(id, uaa(kCapa)));
    ASSERT_TRUE(routing(id, routeTo(NrcReq_i_uaa_capaSelection, "scscf2.home.test", 1)));
    ASSERT_EQ(forwarded().size(), 2u);
    EXPECT_TRUE(records().empty());
    ASSERT_NO_FATAL_FAILURE(trEvent(id, bcmTrEvtId_TimeOut, LEG_TYPE_orig));
    std::vector<Relayed> back = toPeer();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(startLine(back[1].text).rfind("SIP/2.0 480", 0), 0u);
    EXPECT_EQ(header(back[1].text, "Reason"), "");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(record().mSIPResponse, 480u);
    EXPECT_EQ(record().mFailCode, FC_recovery_on_time_expiry);
    EXPECT_EQ(zoveTrFindCTX(id), nullptr);
}

// Every failure of a REGISTER as the P-CSCF sees it: the own response's
// status, a Reason or not, Retry-After with a 503, one EVENT record; a
// transport error toward the P-CSCF neither answers nor records.
TEST_F(ZoveRegTest, Failures)
{
    enum Step { Roaming, RoamingTimer, UaaRefused, Uaa, SelectTimer, Routing, Forwarded };
    struct Case {
        const char*                  name;
        Step                         at;
        int                          refuse; // sends refused before the step's query
        CSCF_Tran_RS                 rs;     // the answer at the step
        CSCF_rsCxUserRegStatusStruct a;
        int                          status; // 0: nothing sent
        const char*                  reason; // "" none
        B_failCode                   fc;
    } cases[] = {
        {"roaming refused", Roaming, 0,
         refused(NrcReq_i_register_chk_RoamingNetwork, FC_called_barring), {}, 403, "Q.850;cause=21",
         FC_called_barring},
        {"no roaming answer in 5 s", RoamingTimer, 0, {}, {}, 500, "Q.850;cause=38", FC_routing_fail},
        {"roaming refused with a fail code without a row", Roaming, 0,
         refused(NrcReq_i_register_chk_RoamingNetwork, FC_send_special_tone), {}, 500, "",
         FC_send_special_tone},
        // A query messaging refuses (its link down): the P-CSCF may retry.
        {"User-Authorization query not sendable", UaaRefused, 1, {}, {}, 503, "Q.850;cause=41",
         FC_internal_communication_problem},
        {"user unknown to the HSS", Uaa, 0, {}, uaa(0, uFalse, cscfFC_DIAMETER_ERROR_USER_UNKNOWN), 404,
         "Q.850;cause=1", FC_cx_user_unknown},
        {"neither name nor capabilities", Uaa, 0, {}, uaa(0), 500, "Q.850;cause=127", FC_interworking_unspecified},
        {"capability selection not sendable", Uaa, 2, {}, uaa(kCapa), 503, "Q.850;cause=38", FC_routing_fail},
        {"routing query of the server name not sendable", Uaa, 2, {}, uaa(kName_), 503, "Q.850;cause=38",
         FC_routing_fail},
        {"no routing answer in 5 s", SelectTimer, 0, {}, uaa(kName_), 500, "Q.850;cause=38", FC_routing_fail},
        {"routing answer neither route nor refusal", Routing, 0,
         answer(NrcReq_i_routing, TodoNrc_chkAllowed, "", 0, FC_wrong_number), uaa(kName_), 404, "",
         FC_wrong_number},
        {"forwarded REGISTER not sendable", Routing, 0, answer(NrcReq_i_routing, TodoNrc_routeTo, ""), uaa(kName_),
         408, "", FC_interworking_unspecified},
        {"transport error toward the P-CSCF", Forwarded, 0, routeTo(NrcReq_i_routing), uaa(kName_), 0, "",
         FC_recovery_on_time_expiry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULogCapture     log("zove-reg", LOG_MAJ, MOD_APP);
        const BcmBcsmId id = registerFrom();
        ASSERT_NE(id, 0u);
        BcmITrCTX* ctx = zoveTrFindCTX(id);
        ASSERT_NE(ctx, nullptr);
        switch (c.at) {
        case Roaming: ASSERT_TRUE(routing(id, c.rs)); break;
        case RoamingTimer: ticksUntil([&] { return !toPeer().empty(); }, 60); break;
        case UaaRefused:
            bcmtest::IpcKit::sRefuse = c.refuse;
            ASSERT_TRUE(routing(id, answer(NrcReq_i_register_chk_RoamingNetwork, TodoNrc_chkAllowed)));
            break;
        default:
            ASSERT_TRUE(routing(id, answer(NrcReq_i_register_chk_RoamingNetwork, TodoNrc_chkAllowed)));
            bcmtest::IpcKit::sRefuse = c.refuse;
            ASSERT_TRUE(userAuth(id, c.a));
            bcmtest::IpcKit::sRefuse = 0;
            if (c.at == SelectTimer)
                ticksUntil([&] { return !toPeer().empty(); }, 60);
            if (c.status == 408) {
                // The REGISTER is gone from the context: nothing to send.
                ASSERT_EQ(sipMsgDelete(ctx->mSaveMsg), sipRtn_OK);
                ctx->mSaveMsg = 0;
            }
            if (c.at == Routing || c.at == Forwarded) {
                ASSERT_TRUE(routing(id, c.rs));
            }
            if (c.at == Forwarded) {
                ASSERT_NO_FATAL_FAILURE(trEvent(id, bcmTrEvtId_TransportErr, LEG_TYPE_term));
            }
            break;
        }
        bcmtest::IpcKit::sRefuse = 0;
        std::vector<Relayed> back = toPeer();
        if (c.status == 0) {
            EXPECT_TRUE(back.empty());
            EXPECT_TRUE(records().empty());
        } else {
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(startLine(back[0].text).rfind("SIP/2.0 " + std::to_string(c.status), 0), 0u)
                << back[0].text;
            EXPECT_EQ(header(back[0].text, "Reason"), c.reason);
            EXPECT_EQ(header(back[0].text, "Retry-After"), c.status == 503 ? "120" : "");
            ASSERT_EQ(records().size(), 1u);
            EXPECT_EQ(record().mSIPResponse, (xui32)c.status);
            EXPECT_EQ(record().mFailCode, c.fc);
        }
        EXPECT_EQ(zoveTrFindCTX(id), nullptr);
        // The operator's missing row is told at MAJ; the 500 stands for it.
        const std::string noRow = "cscfDHGetFailCode(" + std::to_string((int)c.fc) + ") fail";
        EXPECT_EQ(log.has(noRow), c.fc == FC_send_special_tone) << log.text();
    }
    EXPECT_EQ(held(), 0u);

}

// A User-Authorization query messaging refused is not sent again at once
// with the same arguments (no link is up a moment later either): the one
// refusal answers the REGISTER 503 and its record is sent.
TEST_F(ZoveRegTest, RefusedUserAuthorizationIsNotSentAgainAtOnce)
{
    const BcmBcsmId id = registerFrom();
    ASSERT_NE(id, 0u);
    bcmtest::IpcKit::sRefuse = 1;
    ASSERT_TRUE(routing(id, answer(NrcReq_i_register_chk_RoamingNetwork, TodoNrc_chkAllowed)));
    bcmtest::IpcKit::sRefuse = 0;
    EXPECT_TRUE(userAuths().empty());
    std::vector<Relayed> back = toPeer();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(startLine(back[0].text).rfind("SIP/2.0 503", 0), 0u) << back[0].text;
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(zoveTrFindCTX(id), nullptr);
}

// Past the bound of requests in progress a REGISTER is answered 503 with
// Retry-After at once: no context, no query, no record. A request that ends
// makes room for the next one.
TEST_F(ZoveRegTest, BoundOfRequestsInProgress)
{
    zoveTrSetWaitMax(2);
    const BcmBcsmId a = registerFrom();
    ASSERT_NE(a, 0u);
    ASSERT_NE(registerFrom(), 0u);
    EXPECT_TRUE(toPeer().empty());
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(expectRefusedAtOnce(2));
    }
    ASSERT_TRUE(routing(a, refused(NrcReq_i_register_chk_RoamingNetwork, FC_called_barring)));
    EXPECT_EQ(held(), 1u);
    EXPECT_NE(registerFrom(), 0u);
    EXPECT_EQ(held(), 2u);
}

// With a fixed pool of records, a REGISTER that finds none free is refused
// as past the bound (503 with Retry-After: no context, no query), and
// counted; a request that ends gives its record to the next one.
TEST_F(ZoveRegTest, EmptyRecordPoolRefusesLikeTheBound)
{
    delete store;
    store = trtest::makeStore(2, -1, nullptr, 2);
    ASSERT_TRUE(store->mIsValid);
    const BcmBcsmId a = registerFrom();
    ASSERT_NE(a, 0u);
    ASSERT_NE(registerFrom(), 0u);
    EXPECT_EQ(store->mTrPool->mGetFreeNum(), 0u);
    EXPECT_TRUE(toPeer().empty());
    ASSERT_NO_FATAL_FAILURE(expectRefusedAtOnce(2));
    EXPECT_EQ(store->mTrPool->mEmptyNum, 1u);
    ASSERT_TRUE(routing(a, refused(NrcReq_i_register_chk_RoamingNetwork, FC_called_barring)));
    EXPECT_EQ(held(), 1u);
    EXPECT_EQ(store->mTrPool->mGetFreeNum(), 1u);
    EXPECT_NE(registerFrom(), 0u);
    EXPECT_EQ(store->mTrPool->mGetFreeNum(), 0u);
}

// While the messaging link to the routing block is not up (as at start-up)
// the REGISTER is answered 503 with Retry-After, so the P-CSCF tries again,
// not 500; the context ends with its record.
TEST_F(ZoveRegTest, LinkNotUpAnswers503)
{
    bcmtest::IpcKit::sRefuse = 2; // both destinations of the routing query
    EXPECT_EQ(registerFrom(), 0u);
    bcmtest::IpcKit::sRefuse = 0;
    std::vector<Relayed> back = toPeer();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(startLine(back[0].text).rfind("SIP/2.0 503", 0), 0u) << back[0].text;
    EXPECT_EQ(header(back[0].text, "Retry-After"), "120");
    EXPECT_EQ(header(back[0].text, "Reason"), "Q.850;cause=38");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(record().mSIPResponse, 503u);
    EXPECT_EQ(record().mFailCode, FC_routing_fail);
    EXPECT_EQ(held(), 0u);
}

} // namespace
