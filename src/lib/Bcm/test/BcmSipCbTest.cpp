// The call model's SIP callbacks on the call-model test kit: the stack in
// relay mode with the call model's transaction callbacks, the real call
// manager on the call model's call-event callback, the replication commit
// counted through its seam, and an announcement table of the test's own.
#include <cstring>
#include <string>
#include <vector>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "BcmTrcKit.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmOpt.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmSipSend.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "CFS/msg/MaTrcMsg.h"
#include "MSG/CscfMsgId.h"
#include "platform/ntrace/ntraceRec.h"
#include "MSG/MSG_FORMAT_NRCM_INT.h"

#include "../BcmPaInt.h"

using namespace bcmtest;

namespace {

constexpr key_t kDlgKey = 0x5B0A0601;
constexpr key_t kCallKey = 0x5B0A0602;
constexpr key_t kPaKey = 0x5B0A0603;
constexpr xui32 kNrsh = ipcAddrValue(0, 15, 1, 0x21, 0);
constexpr xui32 kMyPh = ipcAddrValue(0, 15, 1, 0x30, kInstId);

struct Log : ULogCapture {
    Log() : ULogCapture("bcm-sipcb", LOG_MIN | LOG_DEB0 | LOG_DEB3, MOD_APP) {}
};

// What the application's call callback saw, and the commits made before it.
struct CallSeen {
    SipCallId    callId;
    SipCallEvtId evt;
    SipMsgId     msgId;
    std::string  maxForwards; // of the event's message, "" none
    int          commitsBefore;
};
std::vector<CallSeen> gCalls;
int                   gCommits = 0;

std::string hdr(SipMsgId msgId, const char* name)
{
    xc8            n[64];
    SipMsgHdrValue v{};
    snprintf(n, sizeof(n), "%s", name);
    if (msgId == 0 || sipMsgGetHdrValue(msgId, n, &v, 0) != sipRtn_OK || v.mValue == nullptr)
        return "";
    return std::string(v.mValue, v.mLength);
}

void appCall(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo*, xc8*, xui16)
{
    gCalls.push_back({callId, evt.evtId, msgId, hdr(msgId, "Max-Forwards"), gCommits});
}

// Max-Forwards of the requests the application's receive callback got.
std::vector<std::string> gRecvMaxFwd;
void recvApp(SipEntity* e, SipTrsId trsId, SipMsgId msgId, SipTpInfo tp, xc8* pMsg, xui32 len, void* ptr)
{
    gRecvMaxFwd.push_back(hdr(msgId, "Max-Forwards"));
    appRecv(e, trsId, msgId, tp, pMsg, len, ptr);
}

// Start lines of the messages the application's transaction trace got.
std::vector<std::string> gTraced;
void traceApp(SipEntity*, SipTrsId, SipTraceInfo t, SipMsgId)
{
    std::string text(t.mEncMsg, t.mEncMsgLen);
    gTraced.push_back(text.substr(0, text.find("\r\n")));
}

Boolean countCommit(GssEntity*)
{
    gCommits++;
    return uTrue;
}

// The announcement engine's events.
std::vector<std::pair<xui64, BcmSipCallEvtInfo>> gPaEvts;
void paRecord(BcsmEvent* e)
{
    BcmSipCallEvtInfo i{};
    if (e->mEvtInfo != nullptr && e->mEvtInfo->mChosen == bcmEvtInfo_SipCall_Chosen)
        i = e->mEvtInfo->u.mSipCall;
    gPaEvts.push_back({e->mEvtId, i});
}

class SipCbTest : public CallModelTest {
protected:
    std::unique_ptr<IpcKit> ipc;
    CallMgrKit              calls;
    std::string reg = readFile(dataPath("cb/register.sip"));
    std::string inv = readFile(dataPath("cb/invite.sip"));
    std::string opt = readFile(dataPath("cb/options.sip"));

    void SetUp() override
    {
        CallModelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(bkTTmInit(w, TTM_100Msec), bkRtn_SUCCESS);
        ipc = std::make_unique<IpcKit>();
        ASSERT_TRUE(ipc->registerTable(defaultIpcMsgHandler));
        ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn));
        ASSERT_EQ(sipTrsSetTraceFn(ent, bcmSipTrsTraceFn, sipUserType_App), sipRtn_OK);
        bcm->mNRSH.value = kNrsh;
        bcm->mMyPhID.value = kMyPh;
        ASSERT_TRUE(bcm->mInitOpt());
        // The stack's own check is off: the call model answers.
        ASSERT_EQ(sipCheckMaxForwards(ent, uFalse), sipRtn_OK);
        ASSERT_NO_FATAL_FAILURE(calls.start(ent, kInstId, kClustId, kDlgKey, kCallKey));
        bcm->mCBList.mTrsRecvHandler = recvApp;
        bcm->mCBList.mTrsEventFn = appEvent;
        bcm->mCBList.mCallEvtRecvFn = appCall;
        bcm->mCBList.mTrsTraceFn = traceApp;
        gTraced.clear();
        mSavedCommit = BcmCbCalls::sGssCommit;
        BcmCbCalls::sGssCommit = countCommit;
        bcm->mGssEntity = reinterpret_cast<GssEntity*>(&gCommits); // never reached through the seam
        gCalls.clear();
        gCommits = 0;
        gPaEvts.clear();
    }
    void TearDown() override
    {
        if (mPaOpen) {
            bcmPaCloseTbl();
            utShmRemove(kPaKey);
        }
        bcmOptDropMgr();
        if (bcm != nullptr) {
            delete bcm->mBcsm[BCSM_TYPE_opt];
            bcm->mBcsm[BCSM_TYPE_opt] = nullptr;
            delete bcm->mBcsm[BCSM_TYPE_pa];
            bcm->mBcsm[BCSM_TYPE_pa] = nullptr;
            bcm->mGssEntity = nullptr;
        }
        BcmCbCalls::sGssCommit = mSavedCommit;
        calls.stop();
        ipc.reset();
        CallModelTest::TearDown();
    }

    static std::string withMaxForwards(const std::string& text, const char* value)
    {
        std::string t = text;
        size_t      at = t.find("Max-Forwards: 70\r\n");
        if (value == nullptr)
            return t.erase(at, 18);
        return t.replace(at + 14, 2, value);
    }
    // The answers relayed since mark, by their start lines.
    static std::vector<std::string> answers(size_t mark = 0)
    {
        std::vector<std::string> out;
        for (size_t i = mark; i < siptest::gRelayed.size(); i++) {
            const std::string& t = siptest::gRelayed[i].text;
            out.push_back(t.substr(0, t.find("\r\n")));
        }
        return out;
    }
    static bool answered(const char* startLine, size_t mark = 0)
    {
        for (const std::string& a : answers(mark))
            if (a.find(startLine) == 0)
                return true;
        return false;
    }
    std::vector<SipCallEvtId> callEvts() const
    {
        std::vector<SipCallEvtId> out;
        for (const CallSeen& c : gCalls)
            out.push_back(c.evt);
        return out;
    }

    // An incoming call accepted with 200 and acknowledged; its id.
    SipCallId confirmedCall()
    {
        EXPECT_EQ(pushText(inv, "127.0.0.1", 5090), sipRtn_OK);
        EXPECT_EQ(gCalls.size(), 1u);
        if (gCalls.empty())
            return 0;
        SipCallId        id = gCalls[0].callId;
        SipCallLocalInfo li;
        memset(&li, 0, sizeof(li));
        li.bit_mask = SipCallLocalInfo_mLocalTag_present | SipCallLocalInfo_mLocalTarget_present;
        snprintf(li.mLocalTag, sizeof(li.mLocalTag), "%s", "b1");
        snprintf(li.mLocalTarget, sizeof(li.mLocalTarget), "%s", "<sip:icscf@127.0.0.1:5070>");
        EXPECT_EQ(sipCallSetLocalInfo(id, &li), sipRtn_OK);
        SipMsgId rsp = 0;
        EXPECT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, 200, &rsp), sipRtn_OK);
        EXPECT_EQ(sipCallAnswer(id, rsp), sipRtn_OK);
        EXPECT_EQ(pushText(inDialog("ACK", 1, "z9hG4bK-ack-1", "70"), "127.0.0.1", 5090), sipRtn_OK);
        return id;
    }
    static std::string inDialog(const char* method, int cseq, const char* branch, const char* maxForwards)
    {
        return std::string(method) + " sip:icscf@127.0.0.1:5070 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5090;branch=" +
               branch + "\r\nMax-Forwards: " + maxForwards +
               "\r\nFrom: <sip:alice@home.test>;tag=a1\r\nTo: <sip:bob@home.test>;tag=b1\r\n"
               "Call-ID: cb-inv-1@127.0.0.1\r\nCSeq: " +
               std::to_string(cseq) + " " + method +
               "\r\nContact: <sip:alice@127.0.0.1:5090>\r\nContent-Length: 0\r\n\r\n";
    }

    bool mPaOpen = false;

private:
    BcmCbCalls::GssCommit mSavedCommit = nullptr;
};

// Max-Forwards on the requests the application user and the call manager
// take, and the answers given when no application callback is set.
TEST_F(SipCbTest, MaxForwardsAndDefaultAnswers)
{
    struct Case {
        const char* name;
        std::string text;
        bool        withApp;
        const char* answer;     // start line relayed, "" none but provisional ones
        size_t      appRecv;    // requests the application's receive callback got
        const char* appMaxFwd;  // their Max-Forwards afterwards
        size_t      appCalls;   // call events the application got
        size_t      domReqs;    // domain-status requests sent to NRSH
    } cases[] = {
        {"REGISTER 0", withMaxForwards(reg, "0"), true, "SIP/2.0 483", 0, "", 0, 0},
        {"REGISTER 1", withMaxForwards(reg, "1"), true, "", 1, "0", 0, 0},
        {"REGISTER 70", reg, true, "", 1, "69", 0, 0},
        {"REGISTER without the header", withMaxForwards(reg, nullptr), true, "", 1, "", 0, 0},
        {"REGISTER, no application", reg, false, "SIP/2.0 500", 0, "", 0, 0},
        {"OPTIONS 0", withMaxForwards(opt, "0"), true, "", 0, "", 0, 1},
        {"new INVITE 0", withMaxForwards(inv, "0"), true, "SIP/2.0 483", 0, "", 0, 0},
        {"new INVITE 1", withMaxForwards(inv, "1"), true, "", 0, "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gAppRecv.clear();
        gCalls.clear();
        IpcKit::sSent.clear();
        bcm->mCBList.mTrsRecvHandler = c.withApp ? recvApp : nullptr;
        gRecvMaxFwd.clear();
        size_t mark = siptest::gRelayed.size();
        std::string text = c.text;
        // A Call-ID and branch of each case's own.
        text.replace(text.find("-1@127"), 3, std::string("-") + std::to_string(&c - cases) + "@");
        text.replace(text.find("branch=z9hG4bK-") + 15, 0, std::to_string(&c - cases));
        ASSERT_EQ(pushText(text, "127.0.0.1", 5090), sipRtn_OK);
        std::vector<std::string> finals;
        for (const std::string& a : answers(mark))
            if (a.find("SIP/2.0 1") != 0)
                finals.push_back(a);
        if (*c.answer != '\0') {
            ASSERT_EQ(finals.size(), 1u);
            EXPECT_EQ(finals[0].find(c.answer), 0u) << finals[0];
        } else {
            EXPECT_TRUE(finals.empty()) << finals[0];
        }
        ASSERT_EQ(gAppRecv.size(), c.appRecv);
        if (c.appRecv > 0) {
            EXPECT_EQ(gRecvMaxFwd[0], c.appMaxFwd);
        }
        EXPECT_EQ(gCalls.size(), c.appCalls);
        EXPECT_EQ(IpcKit::of(CSCF_rqDomSts).size(), c.domReqs);
        if (c.appCalls > 0) {
            EXPECT_EQ(gCalls[0].maxForwards, "0");
        }
    }
    // A refused INVITE is followed by no commit.
    EXPECT_EQ(gCommits, 1);
}

// A response the application cannot take ends its transaction at once.
TEST_F(SipCbTest, ResponseWithoutApplicationEndsItsTransaction)
{
    for (bool withApp : {true, false}) {
        SCOPED_TRACE(withApp ? "with the application" : "without it");
        bcm->mCBList.mTrsRecvHandler = withApp ? appRecv : nullptr;
        gAppRecv.clear();
        std::string req = reg;
        req.replace(req.find("ld-reg-1"), 8, withApp ? "out-a" : "out-b");
        SipMsgId  msgId = loadText(req);
        SipTpInfo tp = peerTp("127.0.0.1", 5090, sipProtocol_udp, kOrigPort);
        SipTrsId  trsId = 0;
        size_t    mark = siptest::gRelayed.size();
        ASSERT_EQ(bcmSndSipReq(ent, msgId, &tp, &trsId, 0, uTrue, nullptr), uTrue);
        ASSERT_EQ(siptest::gRelayed.size(), mark + 1);
        ASSERT_EQ(pushText(answerOf(siptest::gRelayed[mark].text, 200), "127.0.0.1", 5090), sipRtn_OK);
        SipMethod m = sipMethod_EXTENSION;
        EXPECT_EQ(gAppRecv.size(), withApp ? 1u : 0u);
        EXPECT_EQ(sipTrsGetMethod(ent, trsId, &m), withApp ? sipRtn_OK : sipRtn_NotExist);
        if (withApp)
            sipTermTrs(ent, trsId, uTrue);
    }
}

// In a confirmed call a request with Max-Forwards 0 is passed on; every
// event the application takes is followed by one commit, also without its
// callback.
TEST_F(SipCbTest, CallEventsAreCommittedAndInDialogRequestsPassed)
{
    SipCallId id = confirmedCall();
    ASSERT_NE(id, 0u);
    size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(pushText(inDialog("INVITE", 2, "z9hG4bK-reinv-1", "0"), "127.0.0.1", 5090), sipRtn_OK);
    EXPECT_FALSE(answered("SIP/2.0 483", mark));
    ASSERT_GE(gCalls.size(), 3u);
    EXPECT_EQ(gCalls.back().maxForwards, "0");
    EXPECT_NE(gCalls.back().msgId, 0u);
    for (size_t i = 0; i < gCalls.size(); i++)
        EXPECT_EQ(gCalls[i].commitsBefore, (int)i) << STR_SipCallEvtId(gCalls[i].evt);
    EXPECT_EQ(gCommits, (int)gCalls.size());

    // Without the application's callback the commit still follows.
    bcm->mCBList.mCallEvtRecvFn = nullptr;
    const int before = gCommits;
    const size_t seen = gCallEvts.size();
    ASSERT_EQ(pushText(inDialog("BYE", 3, "z9hG4bK-bye-1", "70"), "127.0.0.1", 5090), sipRtn_OK);
    ASSERT_GT(gCallEvts.size(), seen);
    EXPECT_EQ(gCommits - before, (int)(gCallEvts.size() - seen));
}

// An announcement leg's events go to the announcement engine, without a
// commit; a call whose user pointer cannot be read is ended, without one.
TEST_F(SipCbTest, AnnouncementLegsAndUnreadableCalls)
{
    static const BcsmPicFunc kPa[BCM_PA_PIC_NUM] = {paRecord, paRecord, paRecord, paRecord, paRecord,
                                                    paRecord, paRecord, paRecord, paRecord, paRecord};
    ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_pa, kPa, BCM_PA_PIC_NUM), uTrue);
    utShmRemove(kPaKey);
    bcm->mInstID = 0;
    ASSERT_TRUE(bcmPaOpenTbl("test", kPaKey, 1, 8));
    mPaOpen = true;
    bcm->mInstID = kInstId;
    BcmPaCTX* pa = bcmPaAssignCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClustId, kInstId, 3));
    ASSERT_NE(pa, nullptr);
    const BcmBcsmId paId = pa->mBcsm.mCtxId;

    ASSERT_EQ(pushText(inv, "127.0.0.1", 5090), sipRtn_OK);
    ASSERT_EQ(gCalls.size(), 1u);
    const SipCallId callId = gCalls[0].callId;
    const int       commits = gCommits;
    Log             log;

    struct Case {
        const char*  name;
        BcmBcsmId    owner;
        SipCallEvtId evt;
        SipMethod    method;      // in the engine's event information
        bool         toEngine;
        const char*  line;        // MIN line, "" none
    } cases[] = {
        {"leg released", paId, sipCallEvtId_Terminated, sipMethod_INVITE, true, ""},
        {"leg, request timed out", paId, sipCallEvtId_ReqTimeout, sipMethod_INFO, true, ""},
        {"leg without context", bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, kClustId, kInstId, 5), sipCallEvtId_NoAnswer,
         sipMethod_INVITE, false, "ignore NRC event(15)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        gPaEvts.clear();
        const size_t apps = gCalls.size();
        ASSERT_EQ(sipCallSetUserPtr(callId, reinterpret_cast<void*>(static_cast<uintptr_t>(c.owner))), sipRtn_OK);
        SipCallEvt evt{};
        evt.evtId = c.evt;
        evt.evtInfo.reqTimeout.method = sipMethod_INFO;
        bcmCallEventHandler(callId, evt, 0, nullptr, nullptr, 0);
        EXPECT_EQ(gCalls.size(), apps);
        EXPECT_EQ(gCommits, commits);
        ASSERT_EQ(gPaEvts.size(), c.toEngine ? 1u : 0u);
        if (c.toEngine) {
            EXPECT_EQ(gPaEvts[0].first, bcmEvtId(bcmEvtClass_call, (xui32)c.evt));
            EXPECT_EQ(gPaEvts[0].second.mCallId, callId);
            EXPECT_EQ(gPaEvts[0].second.mMethod, c.method);
        }
        if (*c.line != '\0') {
            EXPECT_EQ(log.count(c.line), 1) << log.text();
        }
    }

    // A call the manager does not know: its pointer cannot be read.
    log.clear();
    SipCallEvt evt{};
    evt.evtId = sipCallEvtId_SubReq;
    bcmCallEventHandler(callId + 1000, evt, 0, nullptr, nullptr, 0);
    EXPECT_EQ(gCommits, commits);
    EXPECT_EQ(log.count("sipCallGetUserPtr("), 1) << log.text();
    EXPECT_TRUE(gPaEvts.empty());
}


// OPTIONS traffic reaches the OPTIONS service, whatever the application
// takes: a peer's request answered as NRSH says (500 when nothing can be
// sent to NRSH), and the answers and time-out of an OPTIONS sent for NRSH.
// The traces of their transactions stay with the call model.
TEST_F(SipCbTest, OptionsTrafficGoesToTheOptionsService)
{
    struct Case {
        const char* name;
        int         refuse;   // sends to NRSH refused
        bool        answer;   // NRSH answers mResult 1
        const char* final;
    } cases[] = {
        {"NRSH answers", 0, true, "SIP/2.0 200"},
        {"NRSH cannot be reached", 1, false, "SIP/2.0 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IpcKit::sSent.clear();
        IpcKit::sRefuse = c.refuse;
        std::string text = opt;
        text.replace(text.find("-1@127"), 3, std::string("-") + std::to_string(&c - cases) + "@");
        text.replace(text.find("branch=z9hG4bK-") + 15, 0, std::to_string(&c - cases));
        size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(pushText(text, "127.0.0.1", 5090), sipRtn_OK);
        if (c.answer) {
            std::vector<IpcSent> rq = IpcKit::of(CSCF_rqDomSts);
            ASSERT_EQ(rq.size(), 1u);
            EXPECT_EQ(rq[0].as<CSCF_DomSts_RQ>().mSts, chgDomStsType_DOMBLK);
            CSCF_DomSts_RS rs{};
            rs.mTR_IDX = rq[0].as<CSCF_DomSts_RQ>().mTR_IDX;
            rs.mResult = uTrue;
            ASSERT_TRUE(ipc->inject(CSCF_rsDomSts, rs));
        }
        ASSERT_TRUE(answered(c.final, mark)) << ::testing::PrintToString(answers(mark));
        EXPECT_TRUE(gAppRecv.empty());
    }

    // An OPTIONS for NRSH: a 100 raises nothing, a 200 is reported.
    IpcKit::sSent.clear();
    CSCF_DomSts_RQ rq{};
    rq.mTR_IDX = 0x77;
    rq.mIPVer = ipVer_v4;
    snprintf(rq.mIP, sizeof(rq.mIP), "%s", "127.0.0.3");
    rq.mPort = 5090;
    rq.mSts = chgDomStsType_NORM;
    size_t mark = siptest::gRelayed.size();
    ASSERT_TRUE(ipc->inject(CSCF_rqDomSts, rq));
    ASSERT_EQ(siptest::gRelayed.size(), mark + 1);
    const std::string sent = siptest::gRelayed[mark].text;
    ASSERT_EQ(sent.find("OPTIONS sip:127.0.0.3 SIP/2.0"), 0u) << sent;
    ASSERT_EQ(pushText(answerOf(sent, 100, "Trying"), "127.0.0.3", 5090), sipRtn_OK);
    EXPECT_TRUE(IpcKit::of(CSCF_rsDomSts).empty());
    ASSERT_EQ(pushText(answerOf(sent, 200, "OK"), "127.0.0.3", 5090), sipRtn_OK);
    std::vector<IpcSent> rs = IpcKit::of(CSCF_rsDomSts);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].as<CSCF_DomSts_RS>().mTR_IDX, 0x77u);
    EXPECT_EQ(rs[0].as<CSCF_DomSts_RS>().mResult, uTrue);

    // One nobody answers ends at its time-out, reporting nothing.
    IpcKit::sSent.clear();
    Log log;
    rq.mTR_IDX = 0x78;
    mark = siptest::gRelayed.size();
    ASSERT_TRUE(ipc->inject(CSCF_rqDomSts, rq));
    ASSERT_GT(siptest::gRelayed.size(), mark);
    for (int i = 0; i < 400 && !log.has("Event("); i++)
        tick();
    EXPECT_TRUE(log.has("Event(")) << log.text();
    EXPECT_TRUE(IpcKit::of(CSCF_rsDomSts).empty());
    EXPECT_TRUE(gAppEvents.empty());

    // Only a peer's request is traced before its transaction names its
    // context; whatever follows stays with the call model.
    EXPECT_EQ(gTraced, std::vector<std::string>(2, "OPTIONS sip:127.0.0.1:5070 SIP/2.0"));
}


// Received texts reach the call model's log lines with their credentials
// masked and their control bytes escaped.
TEST_F(SipCbTest, LoggedTextsHideCredentials)
{
    Log         log;
    std::string text = withHeaders(withMaxForwards(reg, "0"),
                                   "Authorization: Digest username=\"alice\", response=\"s3cr3t-answer\"\r\n");
    ASSERT_EQ(pushText(text, "127.0.0.1", 5090), sipRtn_OK);
    ASSERT_TRUE(answered("SIP/2.0 483"));
    EXPECT_TRUE(log.has("Authorization: ****\\r\\n")) << log.text();
    EXPECT_FALSE(log.has("s3cr3t")) << log.text();
}


// A request the call model refuses leaves no transaction behind once the
// stack's timers have run.
TEST_F(SipCbTest, RefusedRequestsLeaveNoTransactionBehind)
{
    struct Case {
        const char* name;
        std::string text;
        bool        withApp;
        const char* answer;
    } cases[] = {
        {"Max-Forwards 0", withMaxForwards(reg, "0"), true, "SIP/2.0 483"},
        {"no application", reg, false, "SIP/2.0 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bcm->mCBList.mTrsRecvHandler = c.withApp ? recvApp : nullptr;
        xui32 maxN = 0, hold0 = 0, hold = 0;
        ASSERT_EQ(sipTrsGetTrsNum(ent, &maxN, &hold0, nullptr), sipRtn_OK);
        size_t mark = siptest::gRelayed.size();
        ASSERT_EQ(pushText(c.text, "127.0.0.1", 5090), sipRtn_OK);
        ASSERT_TRUE(answered(c.answer, mark));
        // Past timer J (32 s) on the 100 ms wheel.
        for (int i = 0; i < 400; i++)
            tick();
        ASSERT_EQ(sipTrsGetTrsNum(ent, &maxN, &hold, nullptr), sipRtn_OK);
        EXPECT_EQ(hold, hold0);
    }
}


// --- Call trace of OPTIONS ---------------------------------------------------------------

using bcmtest::TraceAgent;

// A peer's OPTIONS whose Request-URI a trace job names is reported with
// its start line as brief and its credentials masked, and marks its
// context traced; the 200 it gets is reported under the same job.
TEST_F(SipCbTest, TracedOptionsAreReportedWithCredentialsMasked)
{
    TraceAgent agent(w, {{"sip:127.0.0.1:5070", 7}});
    ASSERT_TRUE(agent.ok);
    std::string text = opt;
    text.insert(text.find("Max-Forwards"), "Authorization: Digest username=\"peer\", response=\"s3cr3t\"\r\n");
    ASSERT_EQ(pushText(text, "127.0.0.1", 5090), sipRtn_OK);
    std::vector<IpcSent> rq = IpcKit::of(CSCF_rqDomSts);
    ASSERT_EQ(rq.size(), 1u);
    const BcmBcsmId ctxId = rq[0].as<CSCF_DomSts_RQ>().mTR_IDX;
    BcmOptCTX*      c = bcmOptFindCTX(ctxId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mFlags.bits.mIsTrc, 1u);
    EXPECT_EQ(c->mTrcJobs.mask, 7u);
    ASSERT_GE(ntraceRecCount(), 1u);
    const NtraceRec* r = ntraceRecGet(0);
    EXPECT_EQ(std::string(r->brief, r->briefLen), "OPTIONS sip:127.0.0.1:5070 SIP/2.0");
    std::string detail(r->detail, std::min<uint32_t>(r->detailLen, NTRACE_REC_DETAIL));
    EXPECT_NE(detail.find("Authorization: ****\r\n"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("s3cr3t"), std::string::npos) << detail;

    CSCF_DomSts_RS rs{};
    rs.mTR_IDX = ctxId;
    rs.mResult = uTrue;
    const uint32_t before = ntraceRecCount();
    ASSERT_TRUE(ipc->inject(CSCF_rsDomSts, rs));
    ASSERT_TRUE(answered("SIP/2.0 200"));
    ASSERT_GT(ntraceRecCount(), before);
    const NtraceRec* a = ntraceRecGet(ntraceRecCount() - 1);
    EXPECT_EQ(std::string(a->brief, a->briefLen).find("SIP/2.0 200"), 0u);
    EXPECT_EQ(a->mask, 7u);
}

} // namespace
