// The transaction BCSM end to end on the call-model kit: requests pushed in
// from a P-CSCF run the I-CSCF's handlers; the routing, Cx and charging
// messages are captured on their way out and answered from the tables here;
// what the node forwards or answers leaves through the relay capture; the
// guard timers run on the driven wheel. Fail-code rows and the default IOI
// live in segments of the test's own node.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "ZoveBcsmFixture.h"

namespace {

using bcmtest::IpcKit;
using bcsmtest::kPeer;
using bcsmtest::kScscf;
using bcsmtest::kScscfPort;
using bcsmtest::put;

constexpr xui16       kPeerPort = 5060;
const std::string     kOrigRoute = "Route: <sip:127.0.0.1;lr;orig>\r\n";
const std::string     kPcv = "P-Charging-Vector: icid-value=\"pcscf-icid-7\"; orig-ioi=\"visited.ioi\"\r\n";

// Fail codes the tests decide with, with the rows the fixture lacks.
constexpr B_failCode kTrustRefused = FC_called_busy;    // 486
constexpr B_failCode kTransitRefused = FC_wrong_number; // 404
const bcsmtest::FcRow kMoreRows[] = {
    {FC_called_busy, CS_USER_BUSY, (B_sipStatusCode)486},
    {FC_cx_user_unknown, CS_CALL_REJECTED, SC_403_Forbidden},
};

class TrBcsm : public bcsmtest::BcsmTest {
protected:
    BcmBcsmId ctxId = 0;
    int       serial = 0;

    void SetUp() override
    {
        BcsmTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const bcsmtest::FcRow& r : kMoreRows)
            ASSERT_NO_FATAL_FAILURE(cctest::failCodeRow(r.fc, r.q850, r.sip));
        // The Location-Info answers' row of the application's table.
        ipc->registerTable(tbl);
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_tr, trPICFunc, ZOVE_TR_PIC_NUM));
    }

    // --- The P-CSCF's side ------------------------------------------------------------

    // A request of the data set with a Call-ID and branch of its own.
    std::string request(const char* file, const std::string& lines = "")
    {
        std::string t = bcmtest::withHeaders(bcmtest::readFile(bcmtest::dataPath(file)), lines);
        const std::string n = std::to_string(++serial);
        for (const char* key : {"z9hG4bKtb-N", "trbcsm-N"}) {
            size_t at = t.find(key);
            t.replace(at + strlen(key) - 1, 1, n);
        }
        return t;
    }
    // Pushes the request; the context is the one that asked the trust
    // question (null when none was asked).
    BcmITrCTX* push(const std::string& text)
    {
        const size_t before = IpcKit::of(CSCF_rqTran).size();
        EXPECT_EQ(pushText(text, kPeer, kPeerPort), sipRtn_OK);
        std::vector<bcmtest::IpcSent> q = IpcKit::of(CSCF_rqTran);
        if (q.size() != before + 1)
            return nullptr;
        ctxId = q.back().as<CSCF_Tran_RQ>().mCallID;
        return zoveTrFindCTX(ctxId);
    }
    BcmITrCTX* ctx() const { return zoveTrFindCTX(ctxId); }

    // --- The number-routing block and the HSS -------------------------------------------

    static CSCF_Tran_RQ lastQuery()
    {
        std::vector<bcmtest::IpcSent> q = IpcKit::of(CSCF_rqTran);
        return q.empty() ? CSCF_Tran_RQ{} : q.back().as<CSCF_Tran_RQ>();
    }
    static size_t queries() { return IpcKit::of(CSCF_rqTran).size(); }
    static size_t cxQueries() { return IpcKit::of(CSCF_rqCxUserLocation).size(); }

    CSCF_Tran_RS rsOf(B_nrcReq kind, B_todoNrc todo) const
    {
        return bcsmtest::scscfRoute(ctxId, kind, todo, "scscf2.home.test");
    }
    void answerRouting(const CSCF_Tran_RS& rs) { ASSERT_TRUE(BcsmTest::routing(ctxId, rs)); }
    void trustOk() { answerRouting(rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_chkAllowed)); }
    void routeTo(B_nrcReq kind) { answerRouting(rsOf(kind, TodoNrc_routeTo)); }

    CSCF_rsCxUserLocationStruct location(Boolean ok, xui32 mask, CscfFailCode fc = (CscfFailCode)0) const
    {
        CSCF_rsCxUserLocationStruct a;
        memset(&a, 0, sizeof(a));
        a.mCallID = ctxId;
        a.mResult = ok;
        a.mFailCode = fc;
        a.bit_mask = mask;
        return a;
    }
    void answerCx(const CSCF_rsCxUserLocationStruct& a) { ASSERT_TRUE(ipc->inject(CSCF_rsCxUserLocation, a)); }
    void byName(const char* name = "sip:scscf1.home.test")
    {
        CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_ServerName_present);
        put(a.mServerName, name);
        answerCx(a);
    }
    // The wheel past a 5-second guard.
    void pastGuard() { tick(52); }
    // The wheel until the node answers or drops the context, past both
    // transactions' 32-second time-outs at most; the slots turned.
    int untilDone(size_t mark)
    {
        int i = 0;
        for (; i < 700 && responses(mark).empty() && ctx() != nullptr; i++)
            tick();
        return i;
    }
    // Transactions of the stack still held.
    xui32 liveTrs() const
    {
        xui32 max = 0, hold = 0, holdP = 0;
        return sipTrsGetTrsNum(ent, &max, &hold, &holdP) == sipRtn_OK ? hold : ~0u;
    }
    void forwardByName()
    {
        trustOk();
        forwardByNameAfterTrust();
    }
    void forwardByNameAfterTrust()
    {
        byName();
        routeTo(NrcReq_i_routing);
    }

    // --- What left the node ---------------------------------------------------------------

    // The last request the node forwarded since mark.
    // A copy: later sends move the capture. Empty text when there is none.
    siptest::Relayed forwarded(size_t mark) const
    {
        for (size_t i = siptest::gRelayed.size(); i > mark; i--)
            if (siptest::gRelayed[i - 1].text.rfind("SIP/2.0", 0) != 0)
                return siptest::gRelayed[i - 1];
        return siptest::Relayed{};
    }
    // The responses the node sent since mark.
    std::vector<std::string> responses(size_t mark) const
    {
        std::vector<std::string> out;
        for (size_t i = mark; i < siptest::gRelayed.size(); i++)
            if (siptest::gRelayed[i].text.rfind("SIP/2.0", 0) == 0)
                out.push_back(siptest::gRelayed[i].text);
        return out;
    }
    static std::vector<bcmtest::IpcSent> records() { return IpcKit::of(CSCF_nfChargingInfo); }
    static CSCF_ChargingInfo_NF firstRecord()
    {
        std::vector<bcmtest::IpcSent> r = records();
        return r.empty() ? CSCF_ChargingInfo_NF{} : r[0].as<CSCF_ChargingInfo_NF>();
    }
    static std::string headers(const std::string& text, const std::string& name)
    {
        std::string out;
        const std::string key = "\r\n" + name + ": ";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            const size_t v = at + key.size();
            out += out.empty() ? "" : "|";
            out.append(text, v, text.find("\r\n", v) - v);
        }
        return out;
    }
    // The S-CSCF's answer to what the node forwarded.
    void scscfAnswers(const siptest::Relayed& fwd, int code, const std::string& lines = "")
    {
        ASSERT_FALSE(fwd.text.empty());
        const std::string a = bcmtest::withHeaders(bcmtest::answerOf(fwd.text, code), lines);
        ASSERT_EQ(pushText(a, kScscf, kScscfPort), sipRtn_OK);
    }
};

// A terminating MESSAGE from an untrusted domain, served by name: the
// node's own charging id (made anew), the untrusted P-headers gone, a
// Route to the named S-CSCF without "orig", the routing answer's address
// from the terminating port; a 180 and the 2xx go back to the P-CSCF, its cha
// replaces the context's before the one EVENT record, and the context is
// freed.
TEST_F(TrBcsm, TerminatingMessageByNameIsForwardedAndItsAnswerRelayed)
{
    const size_t mark = siptest::gRelayed.size();
    BcmITrCTX*   c = push(request("trbcsm/message.sip"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_terminate);
    EXPECT_EQ(lastQuery().mNrcReq, NrcReq_i_invite_chk_ioi);
    EXPECT_EQ(strlen(c->mICID), 40u);

    CSCF_Tran_RS trust = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_chkAllowed);
    trust.mIncAddr.mIsTrust = uFalse;
    answerRouting(trust);
    const std::string icid = c->mICID;
    EXPECT_EQ(icid.size(), 40u);
    ASSERT_EQ(cxQueries(), 1u);
    EXPECT_STREQ(IpcKit::of(CSCF_rqCxUserLocation)[0].as<CSCF_rqCxUserLocationStruct>().mPUID, "sip:bob@home.test");
    EXPECT_EQ(IpcKit::of(CSCF_rqCxUserLocation)[0].as<CSCF_rqCxUserLocationStruct>().mIsOriginating, uFalse);

    byName();
    const CSCF_Tran_RQ q = lastQuery();
    EXPECT_EQ(q.mNrcReq, NrcReq_i_routing);
    EXPECT_STREQ(q.mServerName_from_LIR, "sip:scscf1.home.test");
    EXPECT_STREQ(q.mSubsAddr_for_LIR.mUserInfo, "bob");
    routeTo(NrcReq_i_routing);

    const siptest::Relayed fwd = forwarded(mark);
    ASSERT_FALSE(fwd.text.empty());
    EXPECT_EQ(fwd.text.rfind("MESSAGE sip:bob@home.test SIP/2.0", 0), 0u) << fwd.text;
    EXPECT_EQ(headers(fwd.text, "P-Asserted-Identity"), "");
    EXPECT_EQ(headers(fwd.text, "P-Access-Network-Info"), "");
    EXPECT_EQ(headers(fwd.text, "Route"), "<sip:scscf1.home.test;lr>");
    EXPECT_EQ(headers(fwd.text, "P-Charging-Vector"), "icid-value=\"" + icid + "\"");
    EXPECT_STREQ(fwd.info.mRemoteAddr.mHost.mValue, kScscf);
    EXPECT_EQ(fwd.info.mRemoteAddr.mPort, kScscfPort);
    EXPECT_EQ(fwd.info.mLocalAddr.mPort, bcmtest::kTermPort);
    EXPECT_TRUE(records().empty());

    // A provisional answer goes back alone; the context waits on.
    size_t before = siptest::gRelayed.size();
    scscfAnswers(fwd, 180);
    ASSERT_EQ(responses(before).size(), 1u);
    EXPECT_EQ(responses(before)[0].rfind("SIP/2.0 180", 0), 0u);
    EXPECT_TRUE(records().empty());
    ASSERT_NE(ctx(), nullptr);

    before = siptest::gRelayed.size();
    scscfAnswers(fwd, 200, "P-Charging-Vector: icid-value=\"" + icid + "\"; term-ioi=\"home.ioi\"; cha=\"c2xx\"\r\n");
    std::vector<std::string> rsp = responses(before);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rsp[0].rfind("SIP/2.0 200", 0), 0u);
    EXPECT_STREQ(siptest::gRelayed.back().info.mRemoteAddr.mHost.mValue, kPeer);
    ASSERT_EQ(records().size(), 1u);
    const CSCF_ChargingInfo_NF r = firstRecord();
    EXPECT_EQ(r.mSIPResponse, 200u);
    EXPECT_STREQ(r.mCvInfo.mICID, icid.c_str());
    EXPECT_STREQ(r.mCvInfo.mCha, "c2xx");
    EXPECT_STREQ(r.mCvInfo.mTermIOI, "home.ioi");
    EXPECT_EQ(ctx(), nullptr);
    EXPECT_EQ(held(), 0u);
}

// The terminating half's other targets: each asks the routing block as its
// row says, forwards to the routing answer's address with the Route the
// row gives, and relays the 2xx.
TEST_F(TrBcsm, TerminatingTargets)
{
    enum class Cx { none, wildPsi, unknownUser, timeout, capabilities };
    struct Case {
        const char*  name;
        B_todoNrc    trustTodo;
        bool         trustChangesRuri; // to sip:carol@home.test
        Cx           cx;
        B_nrcReq     kind;             // of the last routing query
        const char*  serverName;       // its mServerName_from_LIR
        const char*  cdUser;           // its mCdAddr's user
        const char*  route;            // Routes of the forwarded request
        const char*  ruri;             // its start line
    } cases[] = {
        {"subdomain PSI straight from the trust answer", TodoNrc_routeTo, false, Cx::none,
         NrcReq_i_invite_chk_ioi, "", "", "", "MESSAGE sip:bob@home.test SIP/2.0"},
        {"wildcard PSI: its domain, no Route", TodoNrc_chkAllowed, false, Cx::wildPsi, NrcReq_i_routing,
         "psi.home.test", "bob", "", "MESSAGE sip:bob@home.test SIP/2.0"},
        {"unknown user: transit of the Request-URI as received", TodoNrc_chkAllowed, true, Cx::unknownUser,
         NrcReq_i_routing, "", "bob", "", "MESSAGE sip:carol@home.test SIP/2.0"},
        {"no Cx answer: transit", TodoNrc_chkAllowed, false, Cx::timeout, NrcReq_i_routing, "", "bob", "",
         "MESSAGE sip:bob@home.test SIP/2.0"},
        {"capabilities: the selected S-CSCF as Route", TodoNrc_chkAllowed, false, Cx::capabilities,
         NrcReq_i_uaa_capaSelection, "", "", "<sip:scscf2.home.test;lr>", "MESSAGE sip:bob@home.test SIP/2.0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        IpcKit::sSent.clear();
        const size_t mark = siptest::gRelayed.size();
        ASSERT_NE(push(request("trbcsm/message.sip")), nullptr);
        CSCF_Tran_RS trust = rsOf(NrcReq_i_invite_chk_ioi, k.trustTodo);
        if (k.trustChangesRuri) {
            trust.mChgFlag = uTrue;
            put(trust.mChgCdAddr.mUserInfo, "carol");
            put(trust.mChgCdAddr.mDomain, "home.test");
        }
        answerRouting(trust);
        switch (k.cx) {
        case Cx::none: break;
        case Cx::wildPsi: {
            CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_WildPSI_present);
            put(a.mWildPSI, "sip:chat!.*!@psi.home.test");
            answerCx(a);
            break;
        }
        case Cx::unknownUser:
            EXPECT_STREQ(IpcKit::of(CSCF_rqCxUserLocation).back().as<CSCF_rqCxUserLocationStruct>().mPUID,
                         "sip:carol@home.test");
            answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN));
            break;
        case Cx::timeout: pastGuard(); break;
        case Cx::capabilities: {
            CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_ServerCapa_present);
            a.mServerCapa.mManCapaCnt = 1;
            a.mServerCapa.mManCapa[0] = 11;
            answerCx(a);
            break;
        }
        }
        EXPECT_EQ(cxQueries(), k.cx == Cx::none ? 0u : 1u);
        const CSCF_Tran_RQ q = lastQuery();
        EXPECT_EQ(q.mNrcReq, k.kind);
        if (k.kind != NrcReq_i_invite_chk_ioi) {
            EXPECT_STREQ(q.mServerName_from_LIR, k.serverName);
            EXPECT_STREQ(q.mCdAddr.mUserInfo, k.cdUser);
            EXPECT_STREQ(q.mSubsAddr_for_LIR.mUserInfo, "");
            EXPECT_EQ(q.mSCapaPriority, 0u);
            routeTo(k.kind);
        }
        const siptest::Relayed fwd = forwarded(mark);
        ASSERT_FALSE(fwd.text.empty());
        EXPECT_EQ(fwd.text.substr(0, fwd.text.find("\r\n")), k.ruri);
        EXPECT_EQ(headers(fwd.text, "Route"), k.route);
        EXPECT_EQ(headers(fwd.text, "P-ZQ-Auth"), "");
        EXPECT_STREQ(fwd.info.mRemoteAddr.mHost.mValue, kScscf);
        EXPECT_EQ(fwd.info.mRemoteAddr.mPort, kScscfPort);

        const size_t before = siptest::gRelayed.size();
        scscfAnswers(fwd, 202);
        std::vector<std::string> rsp = responses(before);
        ASSERT_EQ(rsp.size(), 1u);
        EXPECT_EQ(rsp[0].rfind("SIP/2.0 202", 0), 0u);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(firstRecord().mSIPResponse, 202u);
        EXPECT_EQ(held(), 0u);
    }
}

// Failures: the node's own answer to the P-CSCF with the status of the
// deciding cause, a Reason carrying its Q.850 value when the failure came
// before forwarding, a P-Charging-Vector with the default IOI as term-ioi in
// the terminating half only, and one EVENT record of that answer.
TEST_F(TrBcsm, OwnResponses)
{
    using Steps = std::function<void()>;
    struct Case {
        const char* name;
        bool        orig;
        Steps       steps;
        int         status;
        const char* reason; // "" none
        size_t      routingQueries;
        bool        longServerTimer = false; // the forwarded request times out first
    } cases[] = {
        {"T trust refused", false,
         [this] {
             CSCF_Tran_RS rs = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_fail);
             rs.mFailCode = kTrustRefused;
             answerRouting(rs);
         },
         486, "Q.850;cause=17", 1},
        {"T transit refusal decides, not the Cx failure", false,
         [this] {
             trustOk();
             answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN));
             CSCF_Tran_RS rs = rsOf(NrcReq_i_routing, TodoNrc_fail);
             rs.mFailCode = kTransitRefused;
             answerRouting(rs);
         },
         404, "Q.850;cause=3", 2},
        {"T routing answer of another kind at SelectRoute", false,
         [this] {
             trustOk();
             byName();
             routeTo(NrcReq_i_register_chk_RoamingNetwork);
         },
         500, "Q.850;cause=127", 2},
        {"T no trust answer", false, [this] { pastGuard(); }, 500, "Q.850;cause=38", 1},
        {"T no routing answer", false,
         [this] {
             trustOk();
             byName();
             pastGuard();
         },
         500, "Q.850;cause=38", 2},
        {"T Location-Info answer with no target", false,
         [this] {
             trustOk();
             answerCx(location(uTrue, CSCF_rsCxUserLocation_WildIMPU_present));
         },
         500, "Q.850;cause=127", 1},
        {"T S-CSCF never answers", false, [this] { forwardByName(); }, 480, "", 2, true},
        {"T S-CSCF never answers, the stack's own timers", false, [this] { forwardByName(); }, 480, "", 2},
        {"O unknown user: mapped, no transit", true,
         [this] {
             trustOk();
             answerCx(location(uFalse, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN));
         },
         403, "Q.850;cause=21", 1},
        {"O S-CSCF never answers: no new selection", true, [this] { forwardByName(); }, 480, "", 2, true},
        {"O S-CSCF never answers, the stack's own timers", true, [this] { forwardByName(); }, 480, "", 2},
        {"O no Cx answer", true,
         [this] {
             trustOk();
             pastGuard();
         },
         500, "Q.850;cause=41", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        IpcKit::sSent.clear();
        const size_t mark = siptest::gRelayed.size();
        xui32&       serverTimer = ent->mTrsEntity->mTrsCfgTime.mValue[sipTrsTimerServerTimeOut];
        const xui32  savedTimer = serverTimer;
        if (k.longServerTimer)
            serverTimer = 2 * savedTimer;
        ASSERT_NE(push(request("trbcsm/message.sip", k.orig ? kOrigRoute : "")), nullptr);
        serverTimer = savedTimer;
        const std::string icid = ctx()->mICID;
        k.steps();
        const int slots = untilDone(mark);
        EXPECT_EQ(queries(), k.routingQueries);
        EXPECT_EQ(ctx(), nullptr);
        std::vector<std::string> rsp = responses(mark);
        ASSERT_EQ(rsp.size(), 1u);
        // The sender's own time-out (64 T1, 32 s from its sending) leaves the
        // answer time to get back, and the S-CSCF most of it to answer.
        if (k.status == 480 && !k.longServerTimer) {
            EXPECT_LE(slots * 100, 30000);
            EXPECT_GE(slots * 100, 16000);
        }
        EXPECT_EQ(rsp[0].rfind("SIP/2.0 " + std::to_string(k.status), 0), 0u) << rsp[0];
        EXPECT_EQ(headers(rsp[0], "Reason"), k.reason);
        EXPECT_EQ(headers(rsp[0], "P-Charging-Vector"),
                  k.orig ? "" : "icid-value=" + icid + ";term-ioi=" + bcsmtest::kType2Ioi);
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(firstRecord().mSIPResponse, (xui32)k.status);
        EXPECT_EQ(ctx(), nullptr);
        EXPECT_EQ(held(), 0u);
        // Both transactions end by their own timers.
        for (int i = 0; i < 700 && liveTrs() != 0; i++)
            tick();
        EXPECT_EQ(liveTrs(), 0u);
    }
}

// While the messaging link to the routing block is not up (as at start-up)
// a MESSAGE is answered 503 with Retry-After, so the sender tries again,
// not 500.
TEST_F(TrBcsm, LinkNotUpAnswers503)
{
    bcm->mRetryAfter = 120;
    const size_t mark = siptest::gRelayed.size();
    IpcKit::sRefuse = 2; // both destinations of the trust question
    EXPECT_EQ(push(request("trbcsm/message.sip")), nullptr);
    IpcKit::sRefuse = 0;
    std::vector<std::string> rsp = responses(mark);
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rsp[0].rfind("SIP/2.0 503", 0), 0u) << rsp[0];
    EXPECT_EQ(headers(rsp[0], "Retry-After"), "120");
    EXPECT_EQ(held(), 0u);
}

// The originating half: the trust question carries the orig-ioi received,
// the chosen S-CSCF goes on top as a Route with "orig"; capabilities ask
// for priority 0 and add no "P-ZQ-Auth"; a relayed 2xx's cha reaches the
// record; a SUBSCRIBE's Event is kept to 31 characters and recorded to 19.
TEST_F(TrBcsm, OriginatingRoads)
{
    const std::string event40 = "presence.winfo.with-a-name-forty-chars-x";
    ASSERT_EQ(event40.size(), 40u);
    struct Case {
        const char* name;
        const char* file;
        std::string lines;
        bool        byCapabilities;
        const char* route;
        const char* ctxEvent;
        const char* recEvent;
    } cases[] = {
        {"by name", "trbcsm/message.sip", kOrigRoute + kPcv, false, "<sip:scscf1.home.test;lr;orig>", "", ""},
        {"by capabilities", "trbcsm/message.sip", kOrigRoute + kPcv, true, "<sip:scscf2.home.test;lr;orig>", "",
         ""},
        // Past the context's and the record's fields: kept in neither, never
        // cut; the request goes on.
        {"SUBSCRIBE with a long Event", "trbcsm/subscribe.sip", kOrigRoute + kPcv + "Event: " + event40 + "\r\n",
         false, "<sip:scscf1.home.test;lr;orig>", "", ""},
        {"SUBSCRIBE with an Event of 19", "trbcsm/subscribe.sip",
         kOrigRoute + kPcv + "Event: " + event40.substr(0, 19) + "\r\n", false, "<sip:scscf1.home.test;lr;orig>",
         "presence.winfo.with", "presence.winfo.with"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        IpcKit::sSent.clear();
        const size_t mark = siptest::gRelayed.size();
        BcmITrCTX*   c = push(request(k.file, k.lines));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
        EXPECT_STREQ(c->mEvent, k.ctxEvent);
        EXPECT_STREQ(c->mPUID, "sip:alice@visited.test");
        EXPECT_STREQ(c->mICID, "pcscf-icid-7");
        const CSCF_Tran_RQ trustQ = lastQuery();
        EXPECT_EQ(trustQ.mNrcReq, NrcReq_i_invite_chk_ioi);
        EXPECT_STREQ(trustQ.mOrig_IOI, "visited.ioi");
        trustOk();
        ASSERT_EQ(cxQueries(), 1u);
        EXPECT_EQ(IpcKit::of(CSCF_rqCxUserLocation)[0].as<CSCF_rqCxUserLocationStruct>().mIsOriginating, uTrue);
        EXPECT_STREQ(IpcKit::of(CSCF_rqCxUserLocation)[0].as<CSCF_rqCxUserLocationStruct>().mPUID,
                     "sip:alice@visited.test");
        if (k.byCapabilities) {
            // A server name would win: only capabilities here.
            CSCF_rsCxUserLocationStruct a = location(uTrue, CSCF_rsCxUserLocation_ServerCapa_present);
            a.mServerCapa.mManCapaCnt = 1;
            a.mServerCapa.mManCapa[0] = 11;
            answerCx(a);
            EXPECT_EQ(lastQuery().mNrcReq, NrcReq_i_uaa_capaSelection);
            EXPECT_EQ(lastQuery().mSCapaPriority, 0u);
            EXPECT_EQ(lastQuery().mCapaInfo.mManCapa[0], 11u);
            routeTo(NrcReq_i_uaa_capaSelection);
        } else {
            CSCF_rsCxUserLocationStruct a =
                location(uTrue, CSCF_rsCxUserLocation_ServerName_present | CSCF_rsCxUserLocation_ServerCapa_present);
            put(a.mServerName, "sip:scscf1.home.test");
            answerCx(a);
            EXPECT_EQ(lastQuery().mNrcReq, NrcReq_i_routing);
            EXPECT_STREQ(lastQuery().mSubsAddr_for_LIR.mUserInfo, "alice");
            routeTo(NrcReq_i_routing);
        }
        const siptest::Relayed fwd = forwarded(mark);
        ASSERT_FALSE(fwd.text.empty());
        EXPECT_EQ(headers(fwd.text, "Route"), k.route);
        EXPECT_EQ(headers(fwd.text, "P-ZQ-Auth"), "");
        EXPECT_EQ(fwd.info.mLocalAddr.mPort, bcmtest::kOrigPort);

        const size_t before = siptest::gRelayed.size();
        scscfAnswers(fwd, 200, "P-Charging-Vector: icid-value=\"pcscf-icid-7\"; cha=\"orig2xx\"\r\n");
        std::vector<std::string> rsp = responses(before);
        ASSERT_EQ(rsp.size(), 1u);
        EXPECT_EQ(rsp[0].rfind("SIP/2.0 200", 0), 0u);
        ASSERT_EQ(records().size(), 1u);
        const CSCF_ChargingInfo_NF r = firstRecord();
        EXPECT_STREQ(r.mCvInfo.mCha, "orig2xx");
        EXPECT_STREQ(r.mEvent, k.recEvent);
        EXPECT_EQ(held(), 0u);
    }
}

} // namespace

namespace {

// Every header only the trust domain sets, as a P-CSCF of another network
// could write them.
const std::vector<std::pair<std::string, std::string>> kTrustDomainHdrs = {
    {"P-Asserted-Identity", "<sip:alice@visited.test>"},
    {"P-Access-Network-Info", "3GPP-UTRAN-TDD; utran-cell-id-3gpp=234151D0FCE11"},
    {"P-Charging-Vector", "icid-value=\"rogue-icid\"; orig-ioi=\"rogue.ioi\""},
    {"P-Charging-Function-Addresses", "ccf=192.0.2.66"},
    {"P-Asserted-Service", "urn:urn-7:3gpp-service.ims.icsi.mmtel"},
    {"P-Served-User", "<sip:bob@home.test>;sescase=term;regstate=reg"},
    {"P-Profile-Key", "<sip:chat-!.*!@home.test>"},
};

// The request of message.sip with another method.
std::string withMethod(std::string t, const std::string& method)
{
    t.replace(0, t.find(' '), method);
    const size_t at = t.find("CSeq: 1 MESSAGE");
    t.replace(at + 8, 7, method);
    return t;
}

} // namespace

// Whatever the method and the direction its Route claims, a request whose
// sender is not trusted goes on without any header only the trust domain
// sets, with a P-Charging-Vector of a fresh icid-value in place of the
// sender's, and is charged with that one; from a trusted sender they all go
// on as written.
TEST_F(TrBcsm, UntrustedSendersTrustDomainHeadersDoNotGoOn)
{
    // As the program's start-up registers it: the stack's table lacks it.
    static xc8 servedUser[] = "P-Served-User";
    ASSERT_EQ(sipMsgRegHeader(servedUser), sipRtn_OK);
    std::string lines;
    for (const auto& h : kTrustDomainHdrs)
        if (h.first != "P-Asserted-Identity" && h.first != "P-Access-Network-Info")
            lines += h.first + ": " + h.second + "\r\n";
    struct Case {
        const char* method;
        bool        orig;
        bool        trusted;
    } cases[] = {
        {"MESSAGE", false, false},   {"SUBSCRIBE", false, false}, {"PUBLISH", false, false},
        {"XTEST", false, false},     {"MESSAGE", true, false},    {"PUBLISH", true, false},
        {"MESSAGE", false, true},    {"SUBSCRIBE", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + (k.orig ? " O" : " T") + (k.trusted ? " trusted" : " untrusted"));
        IpcKit::sSent.clear();
        const size_t mark = siptest::gRelayed.size();
        BcmITrCTX*   c = push(withMethod(request("trbcsm/message.sip", (k.orig ? kOrigRoute : "") + lines), k.method));
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->mICID, "rogue-icid");
        CSCF_Tran_RS trust = rsOf(NrcReq_i_invite_chk_ioi, TodoNrc_chkAllowed);
        trust.mIncAddr.mIsTrust = k.trusted ? uTrue : uFalse;
        answerRouting(trust);
        const std::string icid = c->mICID;
        EXPECT_EQ(icid == "rogue-icid", k.trusted) << icid;
        EXPECT_EQ(icid.size(), k.trusted ? 10u : 40u);
        forwardByNameAfterTrust();

        const siptest::Relayed fwd = forwarded(mark);
        ASSERT_FALSE(fwd.text.empty());
        EXPECT_EQ(fwd.text.rfind(std::string(k.method) + " sip:bob@home.test SIP/2.0", 0), 0u);
        for (const auto& h : kTrustDomainHdrs) {
            const std::string want =
                k.trusted ? h.second : h.first == "P-Charging-Vector" ? "icid-value=\"" + icid + "\"" : "";
            EXPECT_EQ(headers(fwd.text, h.first), want) << h.first;
        }
        scscfAnswers(fwd, 200);
        ASSERT_EQ(records().size(), 1u);
        const CSCF_ChargingInfo_NF r = firstRecord();
        EXPECT_STREQ(r.mCvInfo.mICID, icid.c_str());
        EXPECT_STREQ(r.mCvInfo.mOrigIOI, k.trusted ? "rogue.ioi" : "");
        EXPECT_EQ(held(), 0u);
    }
}

namespace {

constexpr xc8 kFill = 'q';

// An answer whose every byte is kFill (no text field ends within its
// array) but for what the handler needs to take it.
CSCF_Tran_RS filledRoute(BcmBcsmId id, B_nrcReq kind, B_todoNrc todo)
{
    CSCF_Tran_RS rs;
    memset(&rs, kFill, sizeof(rs));
    rs.mCallID = id;
    rs.mSysType = SysType_icscf;
    rs.mNrcRequested = kind;
    rs.mTodoNrc = todo;
    rs.mChgFlag = rs.mChgToFlag = rs.mChgCgFlag = uFalse;
    rs.mPAssertedIDChgFlag = uTrue;
    rs.mIncAddr.mIsTrust = uTrue;
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", kScscf);
    rs.mOgtAddr.mIPVer = ipVer_v4;
    rs.mOgtAddr.mPort = kScscfPort;
    return rs;
}
CSCF_rsCxUserLocationStruct filledLocation(BcmBcsmId id, xui32 mask)
{
    CSCF_rsCxUserLocationStruct a;
    memset(&a, kFill, sizeof(a));
    a.mCallID = id;
    a.mResult = uTrue;
    a.bit_mask = mask;
    if ((mask & CSCF_rsCxUserLocation_ServerCapa_present) != 0) {
        a.mServerCapa.mManCapaCnt = 1;
        a.mServerCapa.mOptCapaCnt = 0;
        a.mServerCapa.mServerNameCnt = 1;
        a.mServerCapa.mManCapa[0] = 11;
    }
    return a;
}

} // namespace

// Answers of the routing block and the HSS whose text fields all fill their
// arrays without a terminator (the body's end right after the last one):
// each text is read as its field holds it, never past it into the next
// field or past the body; one the routing query's field cannot hold whole
// is not sent cut but left out, and the HSS's fault said. Nothing from
// beyond a field reaches the forwarded request or a log line. Every line
// is written, so the arguments of each are read.
TEST_F(TrBcsm, AnswerTextsAreReadWithinTheirFields)
{
    const std::string q63(63, kFill), q127(127, kFill);
    enum class Step { trustFails, byName, wildPsi, capabilities };
    struct Case {
        const char* name;
        bool        orig;
        Step        step;
        std::string logLine; // "" none
        std::string route;   // of the forwarded request, "" none forwarded
        std::string server;  // mServerName_from_LIR of the last routing query, "" none asked
    } cases[] = {
        {"T trust refused: the incoming domain in the INFO line", false, Step::trustFails,
         "IOI() untrusted Domain(" + q63 + ")", "", ""},
        {"T server name", false, Step::byName, "server name of 127 characters past the query's 63: left empty", "",
         ""},
        {"T wildcard PSI", false, Step::wildPsi, "server name of 127 characters past the query's 63: left empty",
         "", ""},
        {"O capabilities: the selected S-CSCF's domain", true, Step::capabilities, "",
         "<sip:" + q63 + ";lr;orig>", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ULogCapture  log("zove-tr-texts", ULogCapture::kAllLevels, MOD_APP);
        IpcKit::sSent.clear();
        const size_t mark = siptest::gRelayed.size();
        ASSERT_NE(push(request("trbcsm/message.sip", k.orig ? kOrigRoute : "")), nullptr);
        CSCF_Tran_RS trust = filledRoute(ctxId, NrcReq_i_invite_chk_ioi,
                                         k.step == Step::trustFails ? TodoNrc_fail : TodoNrc_chkAllowed);
        trust.mFailCode = kTrustRefused;
        answerRouting(trust);
        if (k.step == Step::trustFails) {
            EXPECT_TRUE(log.has(k.logLine)) << log.text();
            untilDone(mark);
            EXPECT_EQ(responses(mark).size(), 1u);
            continue;
        }
        ASSERT_EQ(cxQueries(), 1u);
        const xui32 mask = k.step == Step::byName    ? CSCF_rsCxUserLocation_ServerName_present
                           : k.step == Step::wildPsi ? CSCF_rsCxUserLocation_WildPSI_present
                                                     : CSCF_rsCxUserLocation_ServerCapa_present;
        answerCx(filledLocation(ctxId, mask));
        ASSERT_EQ(queries(), 2u);
        EXPECT_STREQ(lastQuery().mServerName_from_LIR, k.server.c_str());
        if (!k.logLine.empty()) {
            EXPECT_TRUE(log.has(k.logLine)) << log.text();
        }
        if (k.step == Step::byName) {
            EXPECT_STREQ(ctx()->mSCSCF, q127.c_str());
        }
        answerRouting(filledRoute(ctxId, lastQuery().mNrcReq, TodoNrc_routeTo));
        const siptest::Relayed fwd = forwarded(mark);
        ASSERT_FALSE(fwd.text.empty());
        if (!k.route.empty()) {
            EXPECT_EQ(headers(fwd.text, "Route"), k.route);
        }
        EXPECT_EQ(fwd.text.find("qqqq" + std::string(kScscf)), std::string::npos) << fwd.text;
        EXPECT_EQ(log.text().find(q127 + kFill), std::string::npos);
        scscfAnswers(fwd, 200);
        EXPECT_EQ(held(), 0u);
    }
}

// The trust question names the address the request came from (the P-CSCF
// at kPeer): the top Via's sent-by only when it is that address, never a
// host or name the sender chose instead.
TEST_F(TrBcsm, TrustQueryNamesTheSourceAddress)
{
    struct Case {
        const char* sentBy;
        const char* domain;
        const char* ip;
        xui16       port;
    } cases[] = {
        {"127.0.0.2:5070", "", "127.0.0.2", 5070},
        {"127.0.0.1:5093", "", "127.0.0.2", 0},
        {"pcscf.visited.test:5060", "", "127.0.0.2", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sentBy);
        std::string t = request("trbcsm/message.sip");
        const size_t at = t.find("127.0.0.2:5060;branch");
        ASSERT_NE(at, std::string::npos);
        t.replace(at, strlen("127.0.0.2:5060"), k.sentBy);
        ASSERT_NE(push(t), nullptr);
        const CSCF_Tran_RQ q = lastQuery();
        EXPECT_EQ(q.mNrcReq, NrcReq_i_invite_chk_ioi);
        EXPECT_STREQ(q.mIncAddr.mDomain, k.domain);
        EXPECT_STREQ(q.mIncAddr.mIP, k.ip);
        EXPECT_EQ(q.mIncAddr.mPort, k.port);
        pastGuard();
    }
}
