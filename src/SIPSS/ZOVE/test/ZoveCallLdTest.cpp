// An originating call across real sockets: SIPp as the calling UE's side
// sends its INVITE to ld-sim, the call BCSM in this process asks the
// routing block and the HSS (answers injected in-process) and forwards it
// through ld-sim to SIPp as the S-CSCF, which answers and later hangs up;
// every message of the dialog crosses the node.
#include <memory>
#include <string>

#include "BcmCallKit.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "Bcm/BcmIpc.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "CscfSegTestUtil.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"
#include "ZoveNodeData.h"

namespace {

using bcmtest::IpcKit;
using bcmtest::IpcSent;

constexpr key_t kDlgKey = 0x1C5C0B31;
constexpr key_t kCallKey = 0x1C5C0B32;

// heldAll(): the calls, dialogs and transactions the node still holds.
class CallLdTest : public trtest::CallLdNodeTest {
protected:
    BcmBcsmId ctxId = 0; // the context of the first routing query
    bool      refuseSender = false;

    CallLdTest()
        : CallLdNodeTest(kDlgKey, kCallKey,
                         trtest::kHeldCalls | trtest::kHeldDialogs | trtest::kHeldTrs | trtest::kHeldMateRows)
    {
    }

    // Once both scenarios ended and the context is gone, the wheel turned
    // past the transactions' last wait: nothing is left.
    void expectAllFreed()
    {
        EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
        for (int i = 0; i < 400 && heldAll() != 0; i++)
            tick();
        EXPECT_EQ(heldAll(), 0u);
    }
    // Where the terminating side's S-CSCF is, when not where the
    // originating side's is.
    xui16 termScscfPort = 0;

    void answer(const IpcSent& s) override
    {
        if (s.id == CSCF_rqTran) {
            const CSCF_Tran_RQ& rq = s.as<CSCF_Tran_RQ>();
            CSCF_Tran_RS        rs = rq.mBcsmDir == BCSM_DIR_terminate && termScscfPort != 0
                                         ? trtest::routeAnswer(rq, "127.0.0.1", termScscfPort)
                                         : tranAnswer(rq);
            rs.mSysType = SysType_icscf;
            rs.mIncAddr.mIsTrust = uTrue;
            if (ctxId == 0) {
                ctxId = s.as<CSCF_Tran_RQ>().mCallID;
                // The trust check refused as the routing block refuses a sender.
                if (refuseSender) {
                    rs.mTodoNrc = TodoNrc_fail;
                    rs.mIncAddr.mIsTrust = uFalse;
                    rs.mFailCode = FC_routing_fail;
                }
            }
            ipc->inject(CSCF_rsTran, rs);
        } else if (s.id == CSCF_rqCxUserLocation) {
            injectServerName<CSCF_rqCxUserLocationStruct, CSCF_rsCxUserLocationStruct>(
                s, CSCF_rsCxUserLocation, CSCF_rsCxUserLocation_ServerName_present);
        }
    }
};

TEST_F(CallLdTest, OriginatingCallCompletesAcrossTheNode)
{
    simproc::Proc scscf, ue;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_orig_call.xml"));
    ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_orig_call.xml"));
    runBoth(ue, "ue", scscf, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
    std::vector<xui32> kinds;
    for (const IpcSent& r : IpcKit::of(CSCF_nfChargingInfo))
        kinds.push_back((xui32)r.as<CSCF_ChargingInfo_NF>().mCallTicketType);
    EXPECT_EQ(kinds, (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
}

// The S-CSCF refuses the call, or it is cancelled while it rings: the ACK of
// the failure answer reaches the S-CSCF with the INVITE's Route (its
// scenario checks it) and the call leaves nothing behind.
TEST_F(CallLdTest, AckOfFailureCarriesTheInvitesRoute)
{
    for (const char* kind : {"busy", "cancelled"}) {
        SCOPED_TRACE(kind);
        simproc::Proc scscf, ue;
        const std::string sc = std::string("scscf_") + kind + "_call.xml";
        const std::string u = std::string("ue_") + kind + "_call.xml";
        ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, sc.c_str()));
        ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, u.c_str()));
        runBoth(ue, "ue", scscf, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
        expectAllFreed();
    }
}

// The call fixture on the node's shipped data: the timer and release-cause
// rows in this process's segments, the call manager with the parameters the
// program takes from them.
class DataCallLdTest : public CallLdTest {
protected:
    xui32 alertingSecs = 0; // the alerting timer's row, the shipped one when 0

    DataCallLdTest() { useNodeData(); }

    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startNodeRows([&](std::vector<nodedata::Row>& rows) {
            for (nodedata::Row& r : rows)
                if (alertingSecs != 0 && strcmp(r.t->mName, "R_CSCF_TIMER_INFO") == 0 &&
                    r.as<R_CSCF_TIMER_INFO>().C_TIMER_ID == timerType_alerting)
                    reinterpret_cast<R_CSCF_TIMER_INFO*>(r.rec.b)->C_VALUE = alertingSecs;
        }));
        bcm->mCapaInfo.mMaxCallNum = 16;
        ASSERT_EQ(bcm->mInitSipParm(), uTrue);
        ASSERT_NO_FATAL_FAILURE(calls.start(ent, bcmtest::kInstId, bcmtest::kClustId, kDlgKey, kCallKey, 16,
                                            &bcm->mCallParm));
    }
    void stopKits() override
    {
        calls.stop();
        stopNodeRows();
    }

    B_bcsmPic pic()
    {
        BcmICallCTX* c = ctxId != 0 ? zoveCallFindCTX(ctxId) : nullptr;
        return c != nullptr ? c->mBcsm.mBcsmPic : BCSM_PIC_O_Null;
    }
};

// The node's own refusals and relays find their rows: nothing at MAJ.
std::string majLines(const ULogCapture& log)
{
    std::string out;
    utEachLine(log.text(), [&](const std::string& l) {
        if (l.find(" MAJ ") != std::string::npos || l.find("Not implemented event") != std::string::npos)
            out += l + "\n";
    });
    return out;
}

// A callee that rings 40 s and then answers: the call is up, nothing cut.
// The node's clock turns the 40 s at once while the S-CSCF's scenario
// waits 2 s between its 180 and its 200.
TEST_F(DataCallLdTest, CallRingingFortySecondsIsAnswered)
{
    ULogCapture   log("call-ld", LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    simproc::Proc scscf, ue;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_late_answer_call.xml"));
    ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_orig_call.xml"));
    ASSERT_TRUE(loopUntil([&] {
        answerQueries(&answered);
        return pic() == BCSM_PIC_O_Alerting;
    }));
    advance(40);
    ASSERT_EQ(pic(), BCSM_PIC_O_Alerting) << "the S-CSCF's 200 came before the node's 40 s passed";
    runBoth(ue, "ue", scscf, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
    std::vector<xui32> kinds;
    for (const IpcSent& r : IpcKit::of(CSCF_nfChargingInfo))
        kinds.push_back((xui32)r.as<CSCF_ChargingInfo_NF>().mCallTicketType);
    EXPECT_EQ(kinds, (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
    expectAllFreed();
    EXPECT_EQ(majLines(log), "");
}

// The refusals of the node's data: an untrusted sender gets 403 with the
// cause of a rejected call; the S-CSCF's 486 is relayed with its row.
TEST_F(DataCallLdTest, RefusalsCarryTheirRows)
{
    ULogCapture log("call-ld", LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    {
        SCOPED_TRACE("untrusted sender");
        refuseSender = true;
        simproc::Proc ue;
        ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_refused_call.xml"));
        runAll({{"ue", &ue}}, [] { return true; });
        expectAllFreed();
    }
    {
        SCOPED_TRACE("busy callee");
        refuseSender = false;
        ctxId = 0;
        simproc::Proc scscf, ue;
        ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_busy_call.xml"));
        ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_busy_call.xml"));
        runBoth(ue, "ue", scscf, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
        expectAllFreed();
    }
    EXPECT_EQ(majLines(log), "");
}

// The alerting timer set low: the unanswered call ends as a no-answer, the
// caller with 480 and Q.850 cause 19, the callee with a CANCEL, every row
// freed, and the 487 to the CANCEL goes no further.
class ShortRingLdTest : public DataCallLdTest {
protected:
    ShortRingLdTest() { alertingSecs = 10; }
};

TEST_F(ShortRingLdTest, UnansweredCallEndsAsNoAnswer)
{
    ULogCapture   log("call-ld", LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    simproc::Proc scscf, ue;
    ASSERT_TRUE(start(scscf, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_cancelled_call.xml"));
    ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)}, "ue_unanswered_call.xml"));
    ASSERT_TRUE(loopUntil([&] {
        answerQueries(&answered);
        return pic() == BCSM_PIC_O_Alerting;
    }));
    // The node's clock up to the slot where the ring ends and no further:
    // the 480 and the CANCEL are out, and their answers come on the real
    // clock. Turning on past it at once would leave the node a second
    // unanswered, and it would resend both before either peer could answer.
    ASSERT_TRUE(advance(11, [&] { return pic() != BCSM_PIC_O_Alerting; })) << "the call still rings";
    runBoth(ue, "ue", scscf, [] { return true; });
    // The calls' last waits, on the node's clock.
    advance(12);
    EXPECT_EQ(store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId), 0u);
    expectAllFreed();
    EXPECT_EQ(majLines(log), "");
}

// The caller's S-CSCF sends the forwarded INVITE back to the I-CSCF for the
// callee's side, with a new Route or with none: a spiral. The second pass is
// a call of its own (its own Location-Info query and context), forwarded to
// the callee's S-CSCF, which answers and later hangs up across both passes.
// Sent back unchanged but for the S-CSCF's Via, it has looped: 482, and
// nothing goes on. Each case leaves nothing behind.
TEST_F(CallLdTest, ASpiralIsForwardedAndALoopRefused)
{
    constexpr xui16 kTermScscfPort = trtest::kLdScscfPort + 1;
    termScscfPort = kTermScscfPort;
    const std::string own = "Route: <sip:127.0.0.1:" + std::to_string(sipnode::kSipPort) + ";lr>";
    const struct {
        const char* name;
        std::string route;   // the line the S-CSCF sends back with; empty: unchanged
        size_t      passes;  // Location-Info queries: the passes the I-CSCF took
    } cases[] = {
        {"new Route", own, 2},
        {"no Route", "Subject: sent back without a Route", 2},
        {"unchanged", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t lirs = IpcKit::of(CSCF_rqCxUserLocation).size();
        simproc::Proc orig, term, ue;
        const bool    loop = c.route.empty();
        if (loop) {
            ASSERT_TRUE(start(orig, {"-p", std::to_string(trtest::kLdScscfPort)}, "scscf_loop_call.xml"));
        } else {
            ASSERT_TRUE(start(orig, {"-p", std::to_string(trtest::kLdScscfPort), "-key", "route", c.route},
                              "scscf_spiral_call.xml"));
            ASSERT_TRUE(start(term, {"-p", std::to_string(kTermScscfPort)}, "scscf_orig_call.xml"));
        }
        ASSERT_TRUE(start(ue, {"127.0.0.1:" + std::to_string(sipnode::kSipPort)},
                          loop ? "ue_busy_call.xml" : "ue_orig_call.xml"));
        std::vector<std::pair<const char*, simproc::Proc*>> peers = {{"ue", &ue}, {"orig scscf", &orig}};
        if (!loop)
            peers.push_back({"term scscf", &term});
        runAll(peers, [&] { return store->mCallMgr->mGetHoldEleNum(bcmtest::kClustId) == 0; });
        EXPECT_EQ(IpcKit::of(CSCF_rqCxUserLocation).size() - lirs, c.passes);
        expectAllFreed();
    }
}

} // namespace
