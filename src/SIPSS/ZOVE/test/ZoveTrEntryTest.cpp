// The stand-alone entry on the real stack: requests pushed in from a peer
// through the call model's callbacks and the I-CSCF's callback list reach
// recording PIC tables of the registration and transaction BCSMs; requests
// forwarded on client transactions get their answers and time-outs back;
// the call-trace agent reports traced requests.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bcm/BcmCb.h"
#include "Bcm/BcmSipSend.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "CFS/msg/MaTrcMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "ZoveTrFixture.h"
#include "BcmTrcKit.h"
#include "platform/ntrace/ntraceRec.h"

namespace {

using bcmtest::dataPath;
using bcmtest::IpStack;

constexpr const char* kPeer = "127.0.0.2";
constexpr const char* kScscf = "127.0.0.3";

// What a PIC handler saw, read during the dispatch.
struct Seen {
    B_bcsmType  engine;
    BcmBcsmId   ctxId;
    B_bcsmDir   dir;
    B_bcsmPic   pic;
    xui64       evtId;
    xui32       chosen;
    SipTrsId    trsId;
    SipMsgId    msgId;
    SipMethod   method;
    xui16       code;
    SipRspCls   cls;
    std::string remote;
    std::string topRoute; // "" without Route
    xui32       routes;
};
std::vector<Seen> gSeen;

void record(B_bcsmType engine, BcsmEvent* e)
{
    BcmITrCTX* c = static_cast<BcmITrCTX*>(e->mCTXp);
    Seen       s{engine, c->mBcsm.mCtxId, e->mDir, e->mPic, e->mEvtId, 0, 0, 0, sipMethod_EXTENSION, 0,
           sipRspCls_none, "", "", 0};
    if (e->mEvtInfo != nullptr) {
        const BcmSipTrEvtInfo& t = e->mEvtInfo->u.mSipTr;
        s.chosen = e->mEvtInfo->mChosen;
        s.trsId = t.mTrsId;
        s.msgId = t.mMsgId;
        s.method = t.mMethod;
        s.code = t.mRspCode;
        s.cls = t.mRspCls;
        if (t.mTpInfo != nullptr)
            s.remote = t.mTpInfo->mRemoteAddr.mHost.mValue;
    }
    if (s.msgId != 0) {
        static xc8     route[] = "Route";
        SipMsgHdrValue v{nullptr, 0};
        sipMsgGetHdrValueCount(s.msgId, route, &s.routes);
        if (sipMsgGetHdrValue(s.msgId, route, &v, 0) == sipRtn_OK)
            s.topRoute.assign(v.mValue, v.mLength);
    }
    gSeen.push_back(s);
    // As the BCSMs do with a new request: its server transaction becomes the
    // term leg.
    if (e->mEvtId == bcmTrEvtId_RecvReq)
        zoveTrSaveLeg(c, LEG_TYPE_term, s.trsId);
}
void recordReg(BcsmEvent* e) { record(BCSM_TYPE_reg, e); }
void recordTr(BcsmEvent* e) { record(BCSM_TYPE_tr, e); }

template <BcsmPicFunc F>
struct Table {
    BcsmPicFunc t[BCSM_PIC_max];
    Table()
    {
        for (BcsmPicFunc& f : t)
            f = F;
    }
};
const Table<recordReg> kReg;
const Table<recordTr>  kTr;

using bcmtest::TraceAgent;

class ZoveTrEntryTest : public trtest::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        gSeen.clear();
        ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4, bcmSipTrsRecvMsgFn, bcmSipTrsEventFn));
        ASSERT_EQ(sipTrsSetTraceFn(ent, bcmSipTrsTraceFn, sipUserType_App), sipRtn_OK);
        zoveFillCBList(&bcm->mCBList, nullptr);
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_reg, kReg.t));
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_tr, kTr.t));
    }
    void TearDown() override
    {
        for (B_bcsmType t : {BCSM_TYPE_reg, BCSM_TYPE_tr}) {
            delete bcm->mBcsm[t];
            bcm->mBcsm[t] = nullptr;
        }
        StoreTest::TearDown();
    }

    std::string text(const char* file, const std::string& lines = "")
    {
        return bcmtest::withHeaders(bcmtest::readFile(dataPath(file)), lines);
    }
    // The peer's request; the context it opened.
    BcmITrCTX* request(const std::string& t)
    {
        const size_t before = gSeen.size();
        EXPECT_EQ(pushText(t, kPeer, 5060), sipRtn_OK);
        if (gSeen.size() != before + 1)
            return nullptr;
        return zoveTrFindCTX(gSeen.back().ctxId);
    }
    // A request forwarded for the context on a client transaction, saved as
    // its orig leg; its text as sent.
    SipTrsId forward(BcmITrCTX* c, const char* file, std::string* sent)
    {
        SipMsgId     m = loadFile(dataPath(file));
        SipTpInfo    tp = peerTp(kScscf, 5060);
        SipTrsId     trs = 0;
        const size_t mark = siptest::gRelayed.size();
        EXPECT_TRUE(bcmSndSipReq(ent, m, &tp, &trs, c->mBcsm.mCtxId, uTrue, nullptr));
        if (trs == 0 || siptest::gRelayed.size() != mark + 1)
            return 0;
        zoveTrSaveLeg(c, LEG_TYPE_orig, trs);
        *sent = siptest::gRelayed.back().text;
        return trs;
    }
    bool answered(const char* startLine, size_t mark) const
    {
        for (size_t i = mark; i < siptest::gRelayed.size(); i++)
            if (siptest::gRelayed[i].text.rfind(startLine, 0) == 0)
                return true;
        return false;
    }
    bool trsExists(SipTrsId trs) const
    {
        void* p = nullptr;
        return sipTrsGetTrUserPtr(ent, trs, &p) == sipRtn_OK;
    }
};

// A new request opens its context: REGISTER always terminating on the
// registration BCSM, another request originating only under an "orig"
// top Route. The node's own top Route is gone before the BCSM runs; a
// Route of another host stays.
TEST_F(ZoveTrEntryTest, RequestOpensItsContextAtItsFirstPoint)
{
    const std::string own = "Route: <sip:127.0.0.1;lr;orig>\r\nRoute: <sip:scscf1.home.test;lr>\r\n";
    struct Case {
        const char* file;
        std::string route;
        B_bcsmType  engine;
        B_bcsmDir   dir;
        B_bcsmPic   pic;
        const char* topRouteSeen;
        xui32       routesSeen;
        SipMethod   method;
    } cases[] = {
        {"tr/register.sip", own, BCSM_TYPE_reg, BCSM_DIR_terminate, BCSM_PIC_T_Null, "<sip:scscf1.home.test;lr>", 1,
         sipMethod_REGISTER},
        {"tr/message.sip", own, BCSM_TYPE_tr, BCSM_DIR_originate, BCSM_PIC_O_Null, "<sip:scscf1.home.test;lr>", 1,
         sipMethod_MESSAGE},
        {"tr/message.sip", "Route: <sip:pcscf.visited.test;lr;orig>\r\n", BCSM_TYPE_tr, BCSM_DIR_originate,
         BCSM_PIC_O_Null, "<sip:pcscf.visited.test;lr;orig>", 1, sipMethod_MESSAGE},
        {"tr/message.sip", "Route: <sip:127.0.0.1:5070;lr>\r\n", BCSM_TYPE_tr, BCSM_DIR_terminate, BCSM_PIC_T_Null,
         "", 0, sipMethod_MESSAGE},
        {"tr/message.sip", "", BCSM_TYPE_tr, BCSM_DIR_terminate, BCSM_PIC_T_Null, "", 0, sipMethod_MESSAGE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.route);
        // A new Call-ID and branch each: one transaction per case.
        std::string t = text(c.file, c.route);
        t.replace(t.find("Call-ID: tr-"), 12, "Call-ID: c" + std::to_string(n) + "-");
        t.replace(t.find("z9hG4bKtr"), 9, "z9hG4bK" + std::to_string(n++) + "x");
        BcmITrCTX* ctx = request(t);
        ASSERT_NE(ctx, nullptr);
        const Seen& s = gSeen.back();
        EXPECT_EQ(s.engine, c.engine);
        EXPECT_EQ(bcmUtilGetBcsmType(s.ctxId), c.engine);
        EXPECT_EQ(s.dir, c.dir);
        EXPECT_EQ(s.pic, c.pic);
        EXPECT_EQ(s.evtId, (xui64)bcmTrEvtId_RecvReq);
        EXPECT_EQ(s.chosen, (xui32)bcmEvtInfo_SipTr_Chosen);
        EXPECT_NE(s.trsId, 0u);
        EXPECT_NE(s.msgId, 0u);
        EXPECT_EQ(s.method, c.method);
        EXPECT_EQ(s.code, 0u);
        EXPECT_EQ(s.cls, sipRspCls_none);
        EXPECT_EQ(s.remote, kPeer);
        EXPECT_EQ(s.topRoute, c.topRouteSeen);
        EXPECT_EQ(s.routes, c.routesSeen);
        EXPECT_EQ(zoveTrGetTrsId(ctx, LEG_TYPE_term), s.trsId);
        EXPECT_EQ(ctx->mFlags.mIsTrc, 0u);
    }
    EXPECT_EQ(held(), 5u);
}

// Answers of a forwarded request reach the BCSM of its method: 100 raises
// nothing, another 1xx a provisional event, 2xx success, 3xx-6xx failure.
TEST_F(ZoveTrEntryTest, AnswersOfAForwardedRequestByClass)
{
    struct Case {
        const char* fwd;
        int         code;
        bool        event;
        xui64       evtId;
        SipRspCls   cls;
        B_bcsmType  engine;
    } cases[] = {
        {"tr/forward.sip", 100, false, 0, sipRspCls_1xx, BCSM_TYPE_tr},
        {"tr/forward.sip", 180, true, bcmTrEvtId_RecvProvRsp, sipRspCls_1xx, BCSM_TYPE_tr},
        {"tr/forward.sip", 202, true, bcmTrEvtId_RecvSuccRsp, sipRspCls_2xx, BCSM_TYPE_tr},
        {"tr/forward.sip", 302, true, bcmTrEvtId_RecvFailRsp, sipRspCls_3xx, BCSM_TYPE_tr},
        {"tr/forward.sip", 404, true, bcmTrEvtId_RecvFailRsp, sipRspCls_4xx, BCSM_TYPE_tr},
        {"tr/forward.sip", 503, true, bcmTrEvtId_RecvFailRsp, sipRspCls_5xx, BCSM_TYPE_tr},
        {"tr/forward.sip", 603, true, bcmTrEvtId_RecvFailRsp, sipRspCls_6xx, BCSM_TYPE_tr},
        {"tr/forward_register.sip", 200, true, bcmTrEvtId_RecvSuccRsp, sipRspCls_2xx, BCSM_TYPE_reg},
    };
    BcmITrCTX* ctx = request(text("tr/message.sip"));
    ASSERT_NE(ctx, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fwd) + " " + std::to_string(c.code));
        std::string sent;
        SipTrsId    trs = forward(ctx, c.fwd, &sent);
        ASSERT_NE(trs, 0u);
        const size_t before = gSeen.size();
        ASSERT_EQ(pushText(bcmtest::answerOf(sent, c.code), kScscf, 5060), sipRtn_OK);
        ASSERT_EQ(gSeen.size(), before + (c.event ? 1 : 0));
        if (!c.event)
            continue;
        const Seen& s = gSeen.back();
        EXPECT_EQ(s.engine, c.engine);
        EXPECT_EQ(s.ctxId, ctx->mBcsm.mCtxId);
        EXPECT_EQ(s.evtId, c.evtId);
        EXPECT_EQ(s.trsId, trs);
        EXPECT_NE(s.msgId, 0u);
        EXPECT_EQ(s.code, (xui16)c.code);
        EXPECT_EQ(s.cls, c.cls);
        EXPECT_EQ(s.method, c.engine == BCSM_TYPE_reg ? sipMethod_REGISTER : sipMethod_MESSAGE);
        EXPECT_EQ(s.remote, kScscf);
    }
}

// Transactions nobody answers time out: the server transaction of the
// request and the client transaction of the forwarded one each raise their
// event, with no message, on the context.
TEST_F(ZoveTrEntryTest, TimeOutsReachTheContextAndLateAnswersEndTheirTransaction)
{
    BcmITrCTX* ctx = request(text("tr/message.sip"));
    ASSERT_NE(ctx, nullptr);
    const SipTrsId server = zoveTrGetTrsId(ctx, LEG_TYPE_term);
    std::string    sent;
    SipTrsId       trs = forward(ctx, "tr/forward.sip", &sent);
    ASSERT_NE(trs, 0u);
    auto eventOf = [](SipTrsId id) -> const Seen* {
        for (const Seen& s : gSeen)
            if (s.trsId == id && s.evtId != bcmTrEvtId_RecvReq)
                return &s;
        return nullptr;
    };
    // Timer F (64 x T1) on the 100 ms wheel, with room.
    for (int i = 0; i < 400 && (eventOf(trs) == nullptr || eventOf(server) == nullptr); i++)
        tick();
    struct Case {
        SipTrsId trs;
        xui64    evtId;
    } cases[] = {{server, bcmTrEvtId_ServerTimeOut}, {trs, bcmTrEvtId_TimeOut}};
    for (const Case& c : cases) {
        const Seen* s = eventOf(c.trs);
        ASSERT_NE(s, nullptr) << STR_BcmEvtId(c.evtId);
        EXPECT_EQ(s->evtId, c.evtId);
        EXPECT_EQ(s->ctxId, ctx->mBcsm.mCtxId);
        EXPECT_EQ(s->engine, BCSM_TYPE_tr);
        EXPECT_EQ(s->chosen, (xui32)bcmEvtInfo_SipTr_Chosen);
        EXPECT_EQ(s->msgId, 0u);
        EXPECT_EQ(s->method, sipMethod_MESSAGE);
        EXPECT_EQ(s->code, 0u);
        EXPECT_EQ(s->cls, (SipRspCls)0);
    }

    // The context ends with a forwarded request still open; a second
    // request takes another slot meanwhile.
    trs = forward(ctx, "tr/forward.sip", &sent);
    ASSERT_NE(trs, 0u);
    zoveTrTermCTX(ctx->mBcsm.mCtxId);
    std::string other = text("tr/register.sip");
    ASSERT_NE(request(other), nullptr);
    const size_t seen = gSeen.size();
    ASSERT_EQ(pushText(bcmtest::answerOf(sent, 180), kScscf, 5060), sipRtn_OK);
    EXPECT_EQ(gSeen.size(), seen);
    EXPECT_FALSE(trsExists(trs));
    ASSERT_EQ(pushText(bcmtest::answerOf(sent, 200), kScscf, 5060), sipRtn_OK);
    EXPECT_EQ(gSeen.size(), seen);
}

// With the table full and unable to grow, a new request is answered 500
// and leaves no context behind.
TEST_F(ZoveTrEntryTest, FullTableAnswers500)
{
    store->mTrMgr->mChangeGrowNum(0);
    SipMsgId  m = loadFile(dataPath("tr/message.sip"));
    SipTpInfo tp = peerTp(kPeer, 5060);
    for (xui32 i = 0; i < trtest::kInitTrs; i++)
        ASSERT_NE(zoveTrAssignNew(BCSM_TYPE_tr, 7, m, &tp), nullptr);
    const size_t mark = siptest::gRelayed.size();
    ASSERT_EQ(pushText(text("tr/register.sip"), kPeer, 5060), sipRtn_OK);
    EXPECT_TRUE(answered("SIP/2.0 500", mark));
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(held(), trtest::kInitTrs);
}

// A request whose called party (else calling party) a job names is
// reported with its start line (at most 126 characters) as brief and its
// credentials masked, and marks its context traced; the answer sent on its
// transaction is reported under the same job. A job of index 0 matches but
// reports nothing.
TEST_F(ZoveTrEntryTest, TracedRequestsAreReportedMasked)
{
    const std::string auth = "Authorization: Digest username=\"alice\", response=\"s3cr3t\"\r\n";
    // The longest Request-URI kept: 127 characters, the user part as long as
    // the routing query holds.
    std::string longUri = "sip:" + std::string(63, 'b') + "@home.test;x=";
    longUri.append(127 - longUri.size(), 'p');
    struct Case {
        const char*                                name;
        std::vector<std::pair<std::string, int>> jobs;
        std::string                                reqUri;  // "" unchanged
        xui32                                      mask;     // 0: no report
        size_t                                     briefLen;
    } cases[] = {
        {"called before calling", {{"sip:alice@home.test", 5}, {"sip:bob@home.test", 7}}, "", 7, 0},
        {"calling", {{"sip:alice@home.test", 5}}, "", 5, 0},
        {"long start line", {{"sip:bob@home.test", 7}}, longUri, 7, 126},
        {"job without index", {{"sip:bob@home.test", 0}}, "", 0, 0},
        {"no job", {{"sip:carol@home.test", 7}}, "", 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceAgent agent(w, c.jobs);
        ASSERT_TRUE(agent.ok);
        std::string t = text("tr/message.sip");
        t.insert(t.find("\r\n") + 2, auth);
        t.replace(t.find("Call-ID: tr-"), 12, "Call-ID: t" + std::to_string(n) + "-");
        t.replace(t.find("z9hG4bKtr"), 9, "z9hG4bK" + std::to_string(n++) + "t");
        if (!c.reqUri.empty())
            t.replace(t.find(' ') + 1, t.find(" SIP/2.0") - t.find(' ') - 1, c.reqUri);
        BcmITrCTX* ctx = request(t);
        ASSERT_NE(ctx, nullptr);
        if (c.mask == 0) {
            EXPECT_EQ(ntraceRecCount(), 0u);
            EXPECT_EQ(ctx->mFlags.mIsTrc, 0u);
            EXPECT_EQ(ctx->mTrcJobs.mask, 0u);
            EXPECT_EQ(ctx->mTrcJobs.callKey, 0u);
            continue;
        }
        EXPECT_EQ(ctx->mFlags.mIsTrc, 1u);
        EXPECT_EQ(ctx->mTrcJobs.mask, c.mask);
        EXPECT_NE(ctx->mTrcJobs.callKey, 0u);
        ASSERT_EQ(ntraceRecCount(), 1u);
        const NtraceRec* r = ntraceRecGet(0);
        const std::string startLine = t.substr(0, t.find("\r\n"));
        const std::string brief(r->brief, r->briefLen);
        if (c.briefLen != 0)
            EXPECT_EQ(brief, startLine.substr(0, c.briefLen));
        else
            EXPECT_EQ(brief, startLine);
        EXPECT_EQ(r->mask, c.mask);
        EXPECT_EQ(r->dir, DIR_RECV);
        std::string detail(r->detail, std::min<uint32_t>(r->detailLen, NTRACE_REC_DETAIL));
        EXPECT_NE(detail.find("Authorization: ****\r\n"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("s3cr3t"), std::string::npos) << detail;

        // The answer on the traced transaction.
        ASSERT_TRUE(bcmSndSipFinalRsp(ent, zoveTrGetTrsId(ctx, LEG_TYPE_term), 200, nullptr));
        ASSERT_EQ(ntraceRecCount(), 2u);
        const NtraceRec* a = ntraceRecGet(1);
        EXPECT_EQ(std::string(a->brief, a->briefLen).rfind("SIP/2.0 200", 0), 0u);
        EXPECT_EQ(a->mask, c.mask);
        EXPECT_EQ(a->dir, DIR_SEND);
    }
}

} // namespace
