// The announcement player on the call-model test kit: requests captured and
// handed to the registered handler as the loop's later pass would, the
// routing answer given to the announcement context, the real call manager
// placing the leg toward the media resource function (MRF), whose answers
// and requests are pushed in; fail codes, causes and the announcement row
// in a segment of the test's own.
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmSipMsg.h"
#include "CscfCom/CcAuPkg.h"
#include "CscfSegTestUtil.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "MSG/MSG_FORMAT_NRCM.h"

#include "../BcmPaInt.h"

using namespace bcmtest;

namespace {

constexpr key_t kBase = 0x5B0A0500; // the store, HA view and fail-code segment
constexpr key_t kPaKey = 0x5B0A0511;
constexpr key_t kDlgKey = 0x5B0A0512;
constexpr key_t kCallKey = 0x5B0A0513;
constexpr xui32 kRows = 16;
constexpr xui32 kMyPhy = 0x0F011A01;
constexpr const char* kMrfIP = "127.0.0.2";
constexpr xui16       kMrfPort = 5090;
constexpr B_failCode  kFC = FC_called_busy;

const std::string kCallSdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/AVP 0\r\n";
const std::string kMrfSdp = "v=0\r\no=mrf 7 7 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
                            "m=audio 6000 RTP/AVP 0\r\n";

// The call context the player reads: calling URI and local SDP.
struct CallRec {
    xc8 calling[128];
    xc8 called[128];
    xc8 sdp[4096];
};
CallRec gCall;
int     gFinds = 0;

Boolean findCall(xui32, xi32 uid, BcmCtxInfo* info)
{
    gFinds++;
    if (uid == 13) {
        genErrSet("ele(%d) is Not Used", (int)uid);
        return uFalse;
    }
    info->mCallingURI = gCall.calling;
    info->mCalledURI = gCall.called;
    info->mLocalSDP = gCall.sdp;
    return uTrue;
}

class PaTest : public CallModelTest {
protected:
    std::unique_ptr<cctest::Node>   node;
    std::unique_ptr<cctest::Sleeps> sleeps;
    std::unique_ptr<IpcKit>         ipc;
    CallMgrKit                      calls;
    int                             mBranch = 0;

    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        sleeps = std::make_unique<cctest::Sleeps>();
        node = std::make_unique<cctest::Node>(kBase);
        ASSERT_TRUE(node->ok());
        ASSERT_NO_FATAL_FAILURE(failCodes());
        ipc = std::make_unique<IpcKit>();
        ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4));
        bcm->mSysType = SysType_icscf;
        bcm->mMyPhID.value = kMyPhy;
        snprintf(bcm->mAnnmPrefix, sizeof(bcm->mAnnmPrefix), "%s", "70000000");
        ASSERT_NO_FATAL_FAILURE(calls.start(ent, kInstId, kClustId, kDlgKey, kCallKey, kRows));
        utShmRemove(kPaKey);
        bcm->mInstID = 0;
        ASSERT_TRUE(bcmPaOpenTbl("test", kPaKey, 1, kRows));
        bcm->mInstID = kInstId;
        ASSERT_TRUE(bcmPaRegister("test"));
        gCall = CallRec{};
        snprintf(gCall.calling, sizeof(gCall.calling), "%s", "<sip:alice@home.test>");
        snprintf(gCall.sdp, sizeof(gCall.sdp), "%s", kCallSdp.c_str());
        gFinds = 0;
        bcmCtxSetFindFn(SysType_icscf, findCall);
    }
    void TearDown() override
    {
        bcmCtxSetFindFn(SysType_icscf, nullptr);
        bcmPaCloseTbl();
        utShmRemove(kPaKey);
        if (bcm != nullptr) {
            delete bcm->mBcsm[BCSM_TYPE_pa];
            bcm->mBcsm[BCSM_TYPE_pa] = nullptr;
        }
        calls.stop();
        ipc.reset();
        cctest::dropFailCodeShm();
        node.reset();
        sleeps.reset();
        CallModelTest::TearDown();
    }

    void failCodes()
    {
        ASSERT_EQ(ccAttachFailCodeShm(nullptr, uTrue), uTrue);
        ccOpenFailCodeShm();
        gFailCodeShm->mSetInitComplete();
        cctest::failCodeRow(kFC, CS_USER_BUSY, SC_486_Busy_Here, "ANN01");
        cctest::failCodeRow(FC_routing_fail, CS_NETWORK_OUT_OF_ORDER, SC_500_Server_Internal_Error);
        cctest::failCodeRow(FC_resource_unavailable, CS_TEMPORARY_FAILURE, SC_500_Server_Internal_Error);
        cctest::failCodeRow(FC_internal_communication_problem, CS_TEMPORARY_FAILURE, SC_500_Server_Internal_Error);
        cctest::failCodeRow(FC_unknown_msg, CS_TEMPORARY_FAILURE, SC_488_Not_Acceptable_Here);
        R_CSCF_Q850_CAUSE q{};
        q.VCID = 1;
        q.C_Q850_CAUSE = CS_NORMAL_RELEASE;
        q.C_FAIL_CODE = FC_normal_or_unspec;
        q.C_SIP_STATUS_CODE = SC_486_Busy_Here;
        ASSERT_EQ(cscfDHSetQ850Cause(&q), uTrue) << errorData.string;
        R_CSCF_ANNM_CODE a{};
        snprintf(a.C_ANNM_ID, sizeof(a.C_ANNM_ID), "%s", "ANN01");
        snprintf(a.C_MRF_ANNM_ID, sizeof(a.C_MRF_ANNM_ID), "%s", "4711");
        a.C_LANG_1 = (B_annmLangType)1;
        a.C_ITERATION = 3;
        a.C_INTERVAL = 5;
        ASSERT_EQ(cscfDHSetAnnmCode(&a), uTrue) << errorData.string;
    }

    static BcmBcsmId callOf(xi32 slot) { return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClustId, kInstId, slot); }
    static BcmBcsmId paOf(xi32 slot) { return bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, kClustId, kInstId, slot); }
    static std::string text(const xc8* p, size_t n) { return std::string(p, strnlen(p, n)); }

    // The play request sent and handled in the loop's next pass.
    void play(xi32 slot, B_failCode fc = kFC)
    {
        ASSERT_TRUE(bcmPaRqPlayAnn(callOf(slot), fc, uFalse, nullptr));
        ASSERT_TRUE(ipc->deliver(CSCF_rqPlayAnn));
    }
    void cancel(xi32 slot, BcmBcsmId paId = 0)
    {
        ASSERT_TRUE(bcmPaRqCancelAnn(callOf(slot), paId));
        ASSERT_TRUE(ipc->deliver(CSCF_rqCancelAnn));
    }
    // The routing answer, as the call model hands it to the announcement
    // context; false when the context is gone.
    static bool route(BcmBcsmId paId, B_todoNrc todo = TodoNrc_routeTo, B_failCode fc = (B_failCode)0,
                      const char* ip = kMrfIP, B_ipVer ver = ipVer_v4)
    {
        CSCF_Tran_RS rs{};
        rs.mCallID = paId;
        rs.mNrcRequested = NrcReq_x_mrf_routing;
        rs.mTodoNrc = todo;
        rs.mFailCode = fc;
        snprintf(rs.mOgtAddr.mDomain, sizeof(rs.mOgtAddr.mDomain), "%s", "mrf.home.test");
        snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", ip);
        rs.mOgtAddr.mIPVer = ver;
        rs.mOgtAddr.mPort = kMrfPort;
        BcmPaCTX* ctx = bcmPaFindCTX(paId);
        if (ctx == nullptr)
            return false;
        BcmEvtInfo info{};
        info.mChosen = bcmEvtInfo_Nrc_Chosen;
        info.u.mNrc.mMsg = &rs;
        BcmBcsm* b = BcmMain::sInstance->mBcsm[BCSM_TYPE_pa];
        EXPECT_TRUE(b->mSetEvent(ctx, bcmNrcEvtId_rsTran, &info));
        b->mProcPic();
        return true;
    }

    // The latest message the node sent whose start line begins with head.
    static std::string sent(const std::string& head)
    {
        for (auto it = siptest::gRelayed.rbegin(); it != siptest::gRelayed.rend(); ++it)
            if (it->text.compare(0, head.size(), head) == 0)
                return it->text;
        return "";
    }
    static int sentCount(const std::string& head)
    {
        int n = 0;
        for (const auto& r : siptest::gRelayed)
            n += r.text.compare(0, head.size(), head) == 0;
        return n;
    }
    static std::string bodyOf(const std::string& msg)
    {
        size_t at = msg.find("\r\n\r\n");
        return at == std::string::npos ? "" : msg.substr(at + 4);
    }
    SipRtn fromMrf(const std::string& t) { return push(t, peerTp(kMrfIP, kMrfPort, sipProtocol_udp, kOrigPort)); }

    // The MRF's final answer to the INVITE, with its SDP unless empty.
    SipRtn answerInvite(int code, const std::string& sdp = kMrfSdp)
    {
        std::string inv = sent("INVITE ");
        std::string t = "SIP/2.0 " + std::to_string(code) + " X\r\nVia: " + headerOf(inv, "Via") +
                        "\r\nFrom: " + headerOf(inv, "From") + "\r\nTo: " + headerOf(inv, "To") +
                        ";tag=mrf1\r\nCall-ID: " + headerOf(inv, "Call-ID") + "\r\nCSeq: " + headerOf(inv, "CSeq") +
                        "\r\nRecord-Route: " + headerOf(inv, "Record-Route") +
                        "\r\nContact: <sip:mrf@127.0.0.2:5090>\r\n";
        if (!sdp.empty())
            t += "Content-Type: application/sdp\r\n";
        t += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        return fromMrf(t);
    }
    // A request of the MRF in the leg's dialog.
    SipRtn mrfRequest(const std::string& method, xui32 cseq, const std::string& body,
                      const std::string& type = "application/AUPkg")
    {
        std::string inv = sent("INVITE ");
        std::string from = headerOf(inv, "From");
        std::string t = method + " sip:127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5090;branch=z9hG4bKmrf" +
                        method + std::to_string(++mBranch) + "\r\nMax-Forwards: 70\r\nFrom: " + headerOf(inv, "To") +
                        ";tag=mrf1\r\nTo: " + from + "\r\nCall-ID: " + headerOf(inv, "Call-ID") + "\r\nCSeq: " +
                        std::to_string(cseq) + " " + method + "\r\nRoute: " + headerOf(inv, "Record-Route") +
                        "\r\nContact: <sip:mrf@127.0.0.2:5090>\r\n";
        if (!body.empty())
            t += "Content-Type: " + type + "\r\n";
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return fromMrf(t);
    }
    // The MRF's 200 to the node's latest request of method.
    SipRtn okTo(const std::string& method)
    {
        std::string req = sent(method + " ");
        return fromMrf("SIP/2.0 200 OK\r\nVia: " + headerOf(req, "Via") + "\r\nFrom: " + headerOf(req, "From") +
                       "\r\nTo: " + headerOf(req, "To") + "\r\nCall-ID: " + headerOf(req, "Call-ID") +
                       "\r\nCSeq: " + headerOf(req, "CSeq") + "\r\nContent-Length: 0\r\n\r\n");
    }

    // A play for the slot up to the INVITE toward the MRF.
    void toInvite(xi32 slot)
    {
        ASSERT_NO_FATAL_FAILURE(play(slot));
        ASSERT_TRUE(route(paOf(slot)));
        ASSERT_FALSE(sent("INVITE ").empty());
    }
    // ... and up to the play request in the INFO.
    void toActive(xi32 slot)
    {
        ASSERT_NO_FATAL_FAILURE(toInvite(slot));
        ASSERT_EQ(answerInvite(200), sipRtn_OK);
        ASSERT_FALSE(sent("INFO ").empty());
    }
    std::vector<CSCF_PA_OperComplete> operComplete() const
    {
        std::vector<CSCF_PA_OperComplete> out;
        for (const IpcSent& s : IpcKit::of(CSCF_nfOperComplete))
            out.push_back(s.as<CSCF_PA_OperComplete>());
        return out;
    }
    xui32 held() const { return bcm->mPaMgr->mGetHoldEleNum(kClustId); }
};

TEST_F(PaTest, PlayRoadThroughTheMrf)
{
    // The call side's request: to this process, 32 bytes, not traced.
    ASSERT_TRUE(bcmPaRqPlayAnn(callOf(5), kFC, uFalse, nullptr));
    auto req = IpcKit::of(CSCF_rqPlayAnn);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].dest, kMyPhy);
    ASSERT_EQ(req[0].body.size(), 32u);
    const CSCF_PA_PlayAnn& pa = req[0].as<CSCF_PA_PlayAnn>();
    EXPECT_EQ(pa.mCallID, callOf(5));
    EXPECT_EQ(pa.mFC, kFC);
    EXPECT_EQ(pa.mIsTrc, uFalse);
    AS_TRC_CALL_ID zero{};
    EXPECT_EQ(memcmp(&pa.mTrcJobs, &zero, sizeof(zero)), 0);
    // Nothing exists before the loop's next pass hands it over.
    EXPECT_EQ(held(), 0u);

    // The MRF address query: kind 10, the prefix, the announcement id.
    ASSERT_TRUE(ipc->deliver(CSCF_rqPlayAnn));
    auto rq = IpcKit::of(CSCF_rqTran);
    ASSERT_EQ(rq.size(), 1u);
    ASSERT_EQ(rq[0].body.size(), sizeof(CSCF_Tran_RQ));
    const CSCF_Tran_RQ& q = rq[0].as<CSCF_Tran_RQ>();
    EXPECT_EQ(q.mNrcReq, NrcReq_x_mrf_routing);
    EXPECT_EQ(text(q.mCdAddr.mUserInfo, sizeof(q.mCdAddr.mUserInfo)), "70000000");
    EXPECT_EQ(q.mCallID, paOf(5));
    EXPECT_EQ(bcmUtilGetBcsmType(q.mCallID), BCSM_TYPE_pa);
    EXPECT_EQ(q.mSysType, SysType_icscf);
    EXPECT_EQ(held(), 1u);

    // The INVITE toward the MRF.
    ASSERT_TRUE(route(paOf(5)));
    EXPECT_EQ(sentCount("INVITE "), 1);
    std::string inv = sent("INVITE ");
    EXPECT_EQ(inv.substr(0, inv.find("\r\n")), "INVITE sip:mrf.home.test SIP/2.0");
    EXPECT_EQ(bodyOf(inv), kCallSdp);
    EXPECT_EQ(headerOf(inv, "Expires"), "360");
    std::string rr = headerOf(inv, "Record-Route");
    size_t      at = rr.find('@');
    ASSERT_NE(at, std::string::npos) << rr;
    std::string user = rr.substr(rr.find("sip:") + 4, at - rr.find("sip:") - 4);
    EXPECT_EQ(user.size(), 28u) << rr;
    BcmUserInfo ui{};
    ASSERT_TRUE(bcmSipMsgAnalyzeUserInfo(user.data(), &ui));
    EXPECT_EQ(ui.mBcsmId, paOf(5));
    EXPECT_NE(rr.find("@127.0.0.1:5060;lr"), std::string::npos) << rr;
    EXPECT_EQ(headerOf(inv, "From").rfind("<sip:alice@home.test>", 0), 0u) << headerOf(inv, "From");

    // The MRF's 200: the call side hears the session, then ACK and INFO.
    ASSERT_EQ(answerInvite(200), sipRtn_OK);
    auto est = IpcKit::of(CSCF_nfSessEstablished);
    ASSERT_EQ(est.size(), 1u);
    ASSERT_EQ(est[0].body.size(), 4112u);
    EXPECT_EQ(est[0].dest, kMyPhy);
    const CSCF_PA_SessEstablished& se = est[0].as<CSCF_PA_SessEstablished>();
    EXPECT_EQ(se.mCallID, callOf(5));
    EXPECT_EQ(se.mPaID, paOf(5));
    EXPECT_EQ(text(se.mSDP, sizeof(se.mSDP)), kMrfSdp);
    EXPECT_EQ(sentCount("ACK "), 1);
    std::string info = sent("INFO ");
    EXPECT_EQ(headerOf(info, "Content-Type"), "application/AUPkg");
    AuPkgInfo_t au{};
    ASSERT_TRUE(ccGetAuPkg_byFailCode(kFC, &au));
    EXPECT_EQ(bodyOf(info), std::string(au.mAuPkg));
    EXPECT_EQ(bodyOf(info).rfind("pa(an=4711", 0), 0u) << bodyOf(info);
    ASSERT_EQ(okTo("INFO"), sipRtn_OK);

    // "os": answered, the play goes on.
    size_t before = siptest::gRelayed.size();
    ASSERT_EQ(mrfRequest("INFO", 2, "os"), sipRtn_OK);
    ASSERT_GT(siptest::gRelayed.size(), before);
    EXPECT_EQ(siptest::gRelayed.back().text.rfind("SIP/2.0 200", 0), 0u) << siptest::gRelayed.back().text;
    EXPECT_TRUE(operComplete().empty());
    EXPECT_EQ(sentCount("BYE "), 0);

    // "oc": answered, the call side told of a normal end, the leg released.
    ASSERT_EQ(mrfRequest("INFO", 3, "oc;done"), sipRtn_OK);
    auto oc = operComplete();
    ASSERT_EQ(oc.size(), 1u);
    EXPECT_EQ(oc[0].mCallID, callOf(5));
    EXPECT_EQ(oc[0].mResult, uTrue);
    EXPECT_EQ(sentCount("BYE "), 1);
    EXPECT_NE(bcmPaFindCTX(paOf(5)), nullptr);

    // The leg ends: the context goes.
    ASSERT_EQ(okTo("BYE"), sipRtn_OK);
    EXPECT_EQ(bcmPaFindCTX(paOf(5)), nullptr);
    EXPECT_EQ(held(), 0u);
    auto evts = CallMgrKit::eventsOf(paOf(5));
    ASSERT_FALSE(evts.empty());
    EXPECT_EQ(evts.back(), sipCallEvtId_Terminated);
}

// Every failure after the context exists ends it through Disconnect: the
// call side hears CSCF_nfOperComplete (never a session), the leg goes.
TEST_F(PaTest, FailuresEndTheAnnouncementWithTheirCause)
{
    struct Case {
        const char*           name;
        std::function<void()> drive;
        B_failCode            fc;
        xui32                 sip;
        std::string           infoAnswer; // start line of the answer to the MRF's INFO
        bool                  established;
        bool                  legLeft;    // a BYE goes out and the context waits for the leg's end
    };
    Case cases[] = {
        {"200 without SDP",
         [&] {
             ASSERT_NO_FATAL_FAILURE(toInvite(5));
             ASSERT_EQ(answerInvite(200, ""), sipRtn_OK);
         },
         FC_internal_communication_problem, 500, "", false, true},
        {"INFO in capitals",
         [&] {
             ASSERT_NO_FATAL_FAILURE(toActive(5));
             ASSERT_EQ(mrfRequest("INFO", 2, "OC"), sipRtn_OK);
         },
         FC_unknown_msg, 488, "SIP/2.0 488", true, true},
        {"empty INFO",
         [&] {
             ASSERT_NO_FATAL_FAILURE(toActive(5));
             ASSERT_EQ(mrfRequest("INFO", 2, ""), sipRtn_OK);
         },
         FC_unknown_msg, 488, "SIP/2.0 488", true, true},
        {"INFO of another text",
         [&] {
             ASSERT_NO_FATAL_FAILURE(toActive(5));
             ASSERT_EQ(mrfRequest("INFO", 2, "xx"), sipRtn_OK);
         },
         FC_unknown_msg, 488, "SIP/2.0 488", true, true},
        {"no routing answer",
         [&] {
             ASSERT_NO_FATAL_FAILURE(play(5));
             tick(49);
             EXPECT_TRUE(IpcKit::of(CSCF_nfOperComplete).empty()) << "before 5 s";
             tick(2);
         },
         FC_routing_fail, 500, "", false, false},
        {"routing refused",
         [&] {
             ASSERT_NO_FATAL_FAILURE(play(5));
             ASSERT_TRUE(route(paOf(5), TodoNrc_fail, FC_resource_unavailable));
         },
         FC_resource_unavailable, 500, "", false, false},
        {"routing request not sent",
         [&] {
             ASSERT_TRUE(bcmPaRqPlayAnn(callOf(5), kFC, uFalse, nullptr));
             IpcKit::sRefuse = 2; // the instance and the retry to any instance refuse
             ASSERT_TRUE(ipc->deliver(CSCF_rqPlayAnn));
             IpcKit::sRefuse = 0;
         },
         FC_internal_communication_problem, 500, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        siptest::gRelayed.clear();
        c.drive();
        if (HasFatalFailure())
            return;
        // The row of slot 5, used or already freed.
        BcmPaMgr_2_Ele* row = nullptr;
        ASSERT_TRUE(bcm->mPaMgr->mShmVC[0]->mFindEle(4, &row));
        const BcmPaCTX* ctx = &row->mBase;
        ASSERT_EQ(ctx->mCallID, callOf(5));
        EXPECT_EQ(ctx->mRelCauseInd.mFailCode, c.fc);
        EXPECT_EQ((xui32)ctx->mRelCauseInd.mSipStatusCode, c.sip);
        auto oc = operComplete();
        ASSERT_EQ(oc.size(), 1u);
        EXPECT_EQ(oc[0].mCallID, callOf(5));
        EXPECT_EQ(oc[0].mResult, uFalse);
        EXPECT_EQ(IpcKit::of(CSCF_nfSessEstablished).size(), c.established ? 1u : 0u);
        if (!c.infoAnswer.empty()) {
            std::string ans = sent("SIP/2.0 ");
            EXPECT_EQ(ans.rfind(c.infoAnswer, 0), 0u) << ans;
            EXPECT_EQ(headerOf(ans, "CSeq"), "2 INFO");
        }
        EXPECT_EQ(sentCount("BYE "), c.legLeft ? 1 : 0);
        if (c.legLeft) {
            EXPECT_NE(bcmPaFindCTX(paOf(5)), nullptr);
            ASSERT_EQ(okTo("BYE"), sipRtn_OK);
        }
        EXPECT_EQ(bcmPaFindCTX(paOf(5)), nullptr);
        EXPECT_EQ(held(), 0u);
    }
}

TEST_F(PaTest, CancelsAndASecondPlay)
{
    // A cancel while the routing query is out: freed at once, the timer
    // stopped, the late answer finds nothing, the call side hears nothing.
    ASSERT_NO_FATAL_FAILURE(play(5));
    ASSERT_NO_FATAL_FAILURE(cancel(5));
    EXPECT_EQ(held(), 0u);
    EXPECT_FALSE(route(paOf(5)));
    tick(60);
    EXPECT_TRUE(operComplete().empty());
    EXPECT_EQ(sentCount("INVITE "), 0);

    // A cancel naming another announcement id finds nothing.
    ASSERT_NO_FATAL_FAILURE(play(6));
    {
        ULogCapture log("pa", LOG_MIN, MOD_APP);
        ASSERT_NO_FATAL_FAILURE(cancel(6, paOf(6) + (1ull << 32)));
        EXPECT_EQ(log.count("<bcmPaIpcHandler> : Find Context fail"), 1);
    }
    EXPECT_NE(bcmPaFindCTX(paOf(6)), nullptr);

    // A cancel by the announcement id while the leg is up: BYE, no report.
    ASSERT_TRUE(route(paOf(6)));
    ASSERT_EQ(answerInvite(200), sipRtn_OK);
    ASSERT_NO_FATAL_FAILURE(cancel(6, paOf(6)));
    EXPECT_EQ(sentCount("BYE "), 1);
    EXPECT_TRUE(operComplete().empty());
    ASSERT_EQ(okTo("BYE"), sipRtn_OK);
    EXPECT_EQ(held(), 0u);

    // A second play for a slot whose leg is out: the first leg is cut at
    // once, without a report, and the new play asks for the MRF again.
    siptest::gRelayed.clear();
    ASSERT_NO_FATAL_FAILURE(toInvite(7));
    SipCallId first = bcmPaFindCTX(paOf(7))->mIvrLeg;
    SipCallState st{};
    ASSERT_EQ(sipCallGetState(first, &st), sipRtn_OK);
    IpcKit::sSent.clear();
    ASSERT_NO_FATAL_FAILURE(play(7));
    EXPECT_NE(sipCallGetState(first, &st), sipRtn_OK);
    EXPECT_TRUE(operComplete().empty());
    EXPECT_EQ(IpcKit::of(CSCF_rqTran).size(), 1u);
    BcmPaCTX* again = bcmPaFindCTX(paOf(7));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->mIvrLeg, 0u);
    EXPECT_EQ(again->mBcsm.mBcsmPic, BCSM_PIC_O_SelectRoute);
    EXPECT_EQ(held(), 1u);
}

TEST_F(PaTest, RequestsThatAreRefused)
{
    // Traced: the trace data travel; without them nothing is sent.
    AS_TRC_CALL_ID trc{3, 0x1234, 1700000000};
    EXPECT_FALSE(bcmPaRqPlayAnn(callOf(5), kFC, uTrue, nullptr));
    EXPECT_TRUE(IpcKit::sSent.empty());
    ASSERT_TRUE(bcmPaRqPlayAnn(callOf(5), kFC, uTrue, &trc));
    const CSCF_PA_PlayAnn b = IpcKit::of(CSCF_rqPlayAnn).at(0).as<CSCF_PA_PlayAnn>();
    EXPECT_EQ(b.mIsTrc, uTrue);
    EXPECT_EQ(memcmp(&b.mTrcJobs, &trc, sizeof(trc)), 0);
    ASSERT_TRUE(ipc->deliver(CSCF_rqPlayAnn));
    BcmPaCTX* ctx = bcmPaFindCTX(paOf(5));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->mFlags.bits.mIsTrc, 1u);
    EXPECT_EQ(memcmp(&ctx->mTrcJobs, &trc, sizeof(trc)), 0);
    auto rq = IpcKit::of(CSCF_rqTran);
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(memcmp(&rq[0].as<CSCF_Tran_RQ>().mTrcJob, &trc, sizeof(trc)), 0);

    // Bodies of another length are never read; one line each.
    CSCF_PA_PlayAnn   play{callOf(6), kFC, uFalse, {}};
    CSCF_PA_CancelAnn cancelIt{callOf(5), paOf(5)};
    struct Case {
        xui32       id;
        const void* body;
        xui32       len;
    } cases[] = {
        {CSCF_rqPlayAnn, &play, 31},
        {CSCF_rqPlayAnn, &play, 33},
        {CSCF_rqPlayAnn, &play, 0},
        {CSCF_rqCancelAnn, &cancelIt, 15},
        {CSCF_rqCancelAnn, &cancelIt, 32},
    };
    for (const Case& c : cases) {
        ULogCapture log("pa", ULogCapture::kAllLevels, MOD_APP);
        char        buf[64] = {};
        memcpy(buf, c.body, c.len < 16 ? c.len : 16);
        ASSERT_TRUE(ipc->inject(c.id, buf, c.len));
        EXPECT_EQ(log.count("<bcmPaIpcHandler> : drop msgId"), 1) << c.len;
        EXPECT_EQ(log.count(" MIN "), 1) << log.text();
    }
    EXPECT_NE(bcmPaFindCTX(paOf(5)), nullptr);
    EXPECT_EQ(held(), 1u);

    // A call slot beyond the table.
    ULogCapture log("pa", LOG_MIN, MOD_APP);
    ASSERT_TRUE(bcmPaRqPlayAnn(callOf((xi32)kRows + 1), kFC, uFalse, nullptr));
    ASSERT_TRUE(ipc->deliver(CSCF_rqPlayAnn));
    EXPECT_TRUE(log.has("Out of Range uid(16)")) << log.text();
    EXPECT_TRUE(log.has("<bcmPaIpcHandler> : bcmPaAssignCTX() fail"));
    EXPECT_EQ(held(), 1u);
}

// A dual-stack node meets an IPv6 MRF on its own IPv6 address: the leg's
// local side and the Record-Route host; an IPv4 MRF on the IPv4 address.
TEST_F(PaTest, TheLegTakesTheOwnAddressOfTheMrfsFamily)
{
    setNode(IpStack::dual);
    struct Case {
        const char* mrf;
        B_ipVer     ver;
        const char* local;
        const char* rrHost;
    } cases[] = {
        {"::2", ipVer_v6, "::1", "@[::1]:5060;lr"},
        {"127.0.0.2", ipVer_v4, "127.0.0.1", "@127.0.0.1:5060;lr"},
    };
    xi32 slot = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mrf);
        siptest::gRelayed.clear();
        ASSERT_NO_FATAL_FAILURE(play(slot));
        ASSERT_TRUE(route(paOf(slot), TodoNrc_routeTo, (B_failCode)0, c.mrf, c.ver));
        ASSERT_EQ(sentCount("INVITE "), 1);
        const auto& r = siptest::gRelayed.back();
        EXPECT_STREQ(r.info.mLocalAddr.mHost.mValue, c.local);
        EXPECT_STREQ(r.info.mRemoteAddr.mHost.mValue, c.mrf);
        EXPECT_NE(headerOf(r.text, "Record-Route").find(c.rrHost), std::string::npos) << r.text;
        slot++;
    }
}

} // namespace
