// The transaction context of a dialog on the stack's transaction kit:
// booking, shared transactions of forked copies, the transport a send takes,
// reliable 1xx resending on the 100 ms wheel, and records the stack keeps.
#include "SipDlgMgrTestUtil.h"

#include <algorithm>

namespace {

using namespace dlgtest;
using siptest::gSent;

std::string req(SipMethod m, xui32 cseq, const std::string& extra = "")
{
    const std::string name = STR_SipMethod(m, uTrue);
    return name + " sip:b@10.0.0.1 SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKtc" +
           name + std::to_string(cseq) +
           "\r\n"
           "From: <sip:a@x.test>;tag=rt\r\nTo: <sip:b@y.test>;tag=lt\r\nCall-ID: c1@x.test\r\n"
           "CSeq: " +
           std::to_string(cseq) + " " + name + "\r\nContact: <sip:a@10.0.0.2>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

class TCtxTest : public DlgMgrTest {
protected:
    SipDlgCTX*  dlg = nullptr;
    SipDlgTCtx* tc = nullptr;

    void SetUp() override
    {
        DlgMgrTest::SetUp();
        dlg = orig();
        ASSERT_NE(dlg, nullptr);
        tc = tctx(dlg);
        ASSERT_NE(tc, nullptr);
        sipTrsSetTimeVal(ent, sipTrsTimerT1, 500);
        sipTrsSetTimeVal(ent, sipTrsTimerProvRetrans, 32000);
    }

    // A message the stack takes over once sent: not in the kit's list.
    static SipMsgId fresh(const std::string& text)
    {
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecode(&id, const_cast<xc8*>(text.data()), (xui32)text.size()), sipRtn_OK) << text;
        return id;
    }

    // A request received through the transport: its server transaction.
    SipTrsId serverTrs(SipMethod m, xui32 cseq, const std::string& extra = "")
    {
        const size_t n = siptest::gCalls.size();
        EXPECT_EQ(push(req(m, cseq, extra), info(sipProtocol_udp)), sipRtn_OK);
        for (size_t i = n; i < siptest::gCalls.size(); i++)
            if (siptest::gCalls[i].kind == 'r')
                return siptest::gCalls[i].trsId;
        ADD_FAILURE() << "no server transaction";
        return 0;
    }

    SipDlgTrs* book(SipDlgTCtx* ctx, SipMethod m, xui32 cseq, const std::string& extra = "")
    {
        SipTrsId id = serverTrs(m, cseq, extra);
        return id != 0 ? ctx->mSaveTrs(id, sipDlgUsage_Call, m, cseq) : nullptr;
    }

    static SipDlgEvt request(SipMethod m, xui32 cseq, SipMsgId msgId, SipTrsId trsId = 0)
    {
        SipDlgEvt e{};
        e.mMsgType = sipMsgType_Request;
        e.mMethod = m;
        e.mCSeq = cseq;
        e.mMsgId = msgId;
        e.mTrsId = trsId;
        e.mUsage = sipDlgUsage_Call;
        return e;
    }

    static SipDlgEvt response(SipMethod m, xui32 cseq, xui16 code, SipMsgId msgId, SipTrsId trsId = 0)
    {
        SipDlgEvt e = request(m, cseq, msgId, trsId);
        e.mMsgType = sipMsgType_Response;
        e.mRspCode = code;
        sipMsgUtilRspCode2RspCls(code, &e.mRspCls);
        return e;
    }

    // A response built on the server transaction, with extra header lines.
    SipMsgId answer(SipDlgTrs* t, xui16 code, const char* header = nullptr, const char* value = nullptr)
    {
        SipMsgId id = 0;
        EXPECT_EQ(sipTrsMakeResponse(ent, code, t->mTrsId, &id, nullptr), sipRtn_OK);
        if (header != nullptr) {
            xc8            name[32];
            xc8            val[64];
            snprintf(name, sizeof(name), "%s", header);
            snprintf(val, sizeof(val), "%s", value);
            SipMsgHdrValue v{val, (xui32)strlen(val)};
            EXPECT_EQ(sipMsgAddHdrValue(id, name, v, uTrue), sipRtn_OK);
        }
        return id;
    }

    SipRtn sendRsp(SipDlgTCtx* ctx, SipDlgTrs* t, xui16 code, const char* header = nullptr,
                   const char* value = nullptr)
    {
        SipDlgEvt e = response(t->mMethod, t->mCSeq, code, answer(t, code, header, value));
        SipRtn    r = ctx->mHandleForSend(&e);
        if (r != sipRtn_OK)
            sipMsgDelete(e.mMsgId);
        return r;
    }

    xui32 heldTrs() const { return mgr->mTrsUId->mGetHoldEntryNum(); }

    // A new dialog whose INVITE (CSeq 1) got a reliable 183: its server
    // transaction.
    SipDlgTrs* reliable(SipDlgCTX** d, SipDlgTCtx** t)
    {
        *d = orig();
        *t = tctx(*d);
        SipDlgTrs* srv = book(*t, sipMethod_INVITE, 1);
        if (srv != nullptr && sendRsp(*t, srv, 183, "Require", "100rel") != sipRtn_OK)
            srv = nullptr;
        return srv;
    }
    // The PRACK (CSeq 3) received with the header lines rack.
    SipDlgEvt prack(const std::string& rack)
    {
        SipTrsId trs = serverTrs(sipMethod_PRACK, 3, rack);
        return request(sipMethod_PRACK, 3, msg(req(sipMethod_PRACK, 3, rack)), trs);
    }

    static std::string remoteOf(const siptest::Sent& s) { return s.info.mRemoteAddr.mHost.mValue; }
};

TEST_F(TCtxTest, RequestsWithoutTheirTransactionAreRefused)
{
    for (SipMethod m : {sipMethod_ACK, sipMethod_CANCEL}) {
        SCOPED_TRACE(STR_SipMethod(m, uTrue));
        SipMsgId  id = fresh(req(m, 1));
        SipDlgEvt e = request(m, 1, id);
        EXPECT_EQ(tc->mHandleForSend(&e), sipRtn_BadArg);
        sipMsgDelete(id);
        EXPECT_TRUE(gSent.empty());
        EXPECT_EQ(tc->mTrsList.mCount, 0u);
        EXPECT_EQ(heldTrs(), 0u);
    }
    // The first final response ends a non-INVITE server transaction.
    SipDlgTrs* t = book(tc, sipMethod_OPTIONS, 2);
    ASSERT_NE(t, nullptr);
    SipMsgId  second = answer(t, 200);
    SipDlgEvt e2 = response(sipMethod_OPTIONS, 2, 200, second);
    ASSERT_EQ(sendRsp(tc, t, 200), sipRtn_OK);
    EXPECT_EQ(gSent.size(), 1u);
    EXPECT_EQ(tc->mFindTrs(sipMethod_OPTIONS, 2, uFalse), nullptr);
    EXPECT_EQ(tc->mHandleForSend(&e2), sipRtn_BadArg);
    sipMsgDelete(second);
    EXPECT_EQ(gSent.size(), 1u);
    EXPECT_EQ(heldTrs(), 0u);
}

TEST_F(TCtxTest, InviteTransactionsFollowTheirResponsesAndAck)
{
    SipDlgTrs* srv = book(tc, sipMethod_INVITE, 1);
    ASSERT_NE(srv, nullptr);
    ASSERT_EQ(sendRsp(tc, srv, 200), sipRtn_OK);
    EXPECT_EQ(tc->mFindTrs(sipMethod_INVITE, 1, uFalse), srv); // until its ACK
    EXPECT_EQ(srv->mRspCode, 200);
    SipDlgEvt ack = request(sipMethod_ACK, 1, 0, 0); // a 2xx ACK has no transaction
    EXPECT_EQ(tc->mHandleForRecv(&ack), sipRtn_OK);
    EXPECT_EQ(tc->mFindTrs(sipMethod_INVITE, 1, uFalse), nullptr);
    EXPECT_EQ(heldTrs(), 0u);

    SipDlgTrs* cli = tc->mCreateTrs(sipDlgUsage_Call, sipMethod_INVITE, 2);
    ASSERT_NE(cli, nullptr);
    struct Step {
        xui16 code;
        xui16 kept;
    } steps[] = {{180, 180}, {200, 200}, {183, 200}, {302, 302}, {486, 486}};
    for (const Step& s : steps) {
        SipDlgEvt r = response(sipMethod_INVITE, 2, s.code, 0, cli->mTrsId);
        EXPECT_EQ(tc->mHandleForRecv(&r), sipRtn_OK);
        EXPECT_EQ(cli->mRspCode, s.kept) << s.code;
    }
    // A final response to a non-INVITE client transaction ends it.
    SipDlgTrs* opt = tc->mCreateTrs(sipDlgUsage_Call, sipMethod_OPTIONS, 3);
    ASSERT_NE(opt, nullptr);
    SipDlgEvt r = response(sipMethod_OPTIONS, 3, 200, 0, opt->mTrsId);
    EXPECT_EQ(tc->mHandleForRecv(&r), sipRtn_OK);
    EXPECT_EQ(tc->mFindTrs(sipMethod_OPTIONS, 0, uTrue), nullptr);
    EXPECT_EQ(tc->mFindTrs(sipMethod_INVITE, 0, uTrue), cli);
}

TEST_F(TCtxTest, ForkedCopiesShareTheInviteUpToFiveHolders)
{
    SipDlgTrs* inv = tc->mCreateTrs(sipDlgUsage_Call, sipMethod_INVITE, 1);
    SipDlgTrs* upd = tc->mCreateTrs(sipDlgUsage_Call, sipMethod_UPDATE, 2);
    ASSERT_TRUE(inv != nullptr && upd != nullptr);
    std::vector<SipDlgCTX*> copies;
    for (int i = 0; i < 5; i++) {
        xc8        tag[16];
        SipDlgCTX* c = nullptr;
        snprintf(tag, sizeof(tag), "fork%d", i);
        ASSERT_EQ(mgr->mCopyDlg(dlg, &c, tag, uFalse), sipRtn_OK);
        copies.push_back(c);
    }
    for (int i = 0; i < 4; i++) {
        SipDlgTCtx* t = tctx(copies[i]);
        EXPECT_EQ(t->mTrsList.mCount, 1u);
        EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 1, uTrue), inv);
        EXPECT_EQ(inv->mGetDlgId(i + 1), copies[i]->mDlgId);
    }
    EXPECT_EQ(inv->mGetDlgNum(), 5u);
    EXPECT_EQ(inv->mGetDlgId(5), 0u);
    EXPECT_EQ(tctx(copies[4])->mTrsList.mCount, 0u); // a sixth holder shares nothing
    EXPECT_EQ(tctx(copies[0])->mFindTrs(sipMethod_UPDATE, 0, uTrue), nullptr);
    for (SipDlgCTX* c : copies)
        ASSERT_EQ(mgr->mDeleteDlg(c), sipRtn_OK);
    EXPECT_EQ(inv->mGetDlgNum(), 1u);
    EXPECT_EQ(tc->mTrsList.mCount, 2u);
}

// Three holders, each with a transaction of its own behind the shared one,
// leave the shared INVITE in every order.
TEST_F(TCtxTest, HoldersLeaveInAnyOrder)
{
    int order[3] = {0, 1, 2};
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        SipDlgCTX* d[3] = {orig(), nullptr, nullptr};
        ASSERT_NE(d[0], nullptr);
        SipDlgTrs* inv = tctx(d[0])->mCreateTrs(sipDlgUsage_Call, sipMethod_INVITE, 1);
        ASSERT_NE(inv, nullptr);
        const SipTrsId invId = inv->mTrsId;
        xc8 t1[] = "f1", t2[] = "f2";
        ASSERT_EQ(mgr->mCopyDlg(d[0], &d[1], t1, uFalse), sipRtn_OK);
        ASSERT_EQ(mgr->mCopyDlg(d[0], &d[2], t2, uFalse), sipRtn_OK);
        SipDlgTrs* own[3];
        for (int i = 0; i < 3; i++)
            ASSERT_NE(own[i] = tctx(d[i])->mCreateTrs(sipDlgUsage_Call, sipMethod_UPDATE, 10 + i), nullptr);
        for (int k = 0; k < 3; k++) {
            tctx(d[order[k]])->mTermTrs(inv, uTrue);
            SipTrsState st;
            EXPECT_EQ(sipTrsGetState(ent, invId, &st) == sipRtn_OK, k < 2) << "after " << k + 1;
            for (int i = 0; i < 3; i++) {
                SipDlgTCtx* t = tctx(d[i]);
                const bool  left = std::find(order, order + k + 1, i) != order + k + 1;
                EXPECT_EQ(t->mTrsList.mCount, left ? 1u : 2u);
                EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 1, uTrue), left ? nullptr : inv);
                EXPECT_EQ(t->mFindTrs(sipMethod_UPDATE, 0, uTrue), own[i]);
                EXPECT_EQ(t->mTrsList.mHead, left ? own[i] : inv);
                EXPECT_EQ(t->mTrsList.mTail, own[i]);
            }
        }
        for (SipDlgCTX* c : d)
            ASSERT_EQ(mgr->mDeleteDlg(c), sipRtn_OK);
    } while (std::next_permutation(order, order + 3));
    EXPECT_EQ(heldTrs(), 0u);
}

// A next hop serves new client transactions and 2xx ACKs; after a
// transport change every send of the dialog takes it.
TEST_F(TCtxTest, TransportOfEachSend)
{
    SipDlgTrs* srv = book(tc, sipMethod_INFO, 5);
    SipDlgTrs* srv2 = book(tc, sipMethod_MESSAGE, 6);
    ASSERT_TRUE(srv != nullptr && srv2 != nullptr);
    ASSERT_EQ(dlg->mChgNextHop(tp(kClust, "10.0.0.7"), uFalse), sipRtn_OK);

    SipDlgEvt inv = request(sipMethod_INVITE, 2, fresh(req(sipMethod_INVITE, 2)));
    ASSERT_EQ(tc->mHandleForSend(&inv), sipRtn_OK);
    EXPECT_NE(inv.mTrsId, 0u);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(remoteOf(gSent.back()), "10.0.0.7");

    ASSERT_EQ(sendRsp(tc, srv, 200), sipRtn_OK);
    EXPECT_EQ(remoteOf(gSent.back()), "10.0.0.2"); // the transaction's own

    SipDlgEvt ok = response(sipMethod_INVITE, 2, 200, 0, inv.mTrsId);
    ASSERT_EQ(tc->mHandleForRecv(&ok), sipRtn_OK);
    SipDlgEvt ack = request(sipMethod_ACK, 2, fresh(req(sipMethod_ACK, 2)));
    ASSERT_EQ(tc->mHandleForSend(&ack), sipRtn_OK);
    EXPECT_EQ(remoteOf(gSent.back()), "10.0.0.7");
    EXPECT_EQ(ack.mTrsId, 0u); // the ACK let go of the INVITE

    ASSERT_EQ(dlg->mChgNextHop(tp(kClust, "10.0.0.8"), uTrue), sipRtn_OK);
    ASSERT_EQ(sendRsp(tc, srv2, 200), sipRtn_OK);
    EXPECT_EQ(remoteOf(gSent.back()), "10.0.0.8");
}

// --- Reliable 1xx ------------------------------------------------------------------------

TEST_F(TCtxTest, ReliableProvisionalIsResentUntilTheLimit)
{
    SipDlgTrs* srv = book(tc, sipMethod_INVITE, 1);
    ASSERT_NE(srv, nullptr);
    ASSERT_EQ(sendRsp(tc, srv, 183, "Require", "100rel"), sipRtn_OK);
    EXPECT_EQ(tc->m1xxTrs, srv);
    run(31900);
    EXPECT_NE(tc->m1xxTrs, nullptr);
    run(500);
    // Then, nobody answering, the stack's own 500.
    const xi64 want[] = {0, 500, 1500, 3500, 7500, 15500, 31500, 32000};
    ASSERT_EQ(gSent.size(), std::size(want));
    for (size_t i = 0; i < gSent.size(); i++) {
        EXPECT_GE(gSent[i].atMs, want[i]) << i;
        EXPECT_LE(gSent[i].atMs, want[i] + 200) << i; // the wheel's slots
        EXPECT_EQ(gSent[i].text.rfind(i + 1 < gSent.size() ? "SIP/2.0 183" : "SIP/2.0 500", 0), 0u) << i;
    }
    EXPECT_EQ(tc->m1xxTrs, nullptr);
    EXPECT_EQ(tc->m1xxMsg, 0u);
    EXPECT_EQ(tc->mProvRetransTmrId, 0u);
    EXPECT_EQ(tc->mProvRetransTmOutTmrId, 0u);
    run(40000);
    for (size_t i = std::size(want); i < gSent.size(); i++)
        EXPECT_EQ(gSent[i].text, gSent[std::size(want) - 1].text) << i; // the 500's own retransmissions
}

TEST_F(TCtxTest, PrackNamingTheKeptTransactionStopsIt)
{
    struct Case {
        const char* rack;
        bool        stops;
    } cases[] = {{"1 1 INVITE", true}, {"4711 1 INVITE", true}, {"1 2 INVITE", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rack);
        gSent.clear();
        SipDlgCTX*  d = nullptr;
        SipDlgTCtx* t = nullptr;
        ASSERT_NE(reliable(&d, &t), nullptr);
        ASSERT_NE(book(t, sipMethod_INVITE, 2), nullptr);
        SipDlgEvt e = prack(std::string("RAck: ") + k.rack + "\r\n");
        EXPECT_EQ(t->mHandleForRecv(&e), sipRtn_OK);
        EXPECT_NE(t->mFindTrs(sipMethod_PRACK, 3, uFalse), nullptr);
        EXPECT_EQ(t->m1xxTrs == nullptr, k.stops);
        run(600);
        EXPECT_EQ(gSent.size(), k.stops ? 1u : 2u);
        ASSERT_EQ(mgr->mDeleteDlg(d), sipRtn_OK);
        // The requests left unanswered get the stack's 500 and end by
        // their own timers before the next case sends them again.
        run(33000);
    }
}

// A PRACK the peer got wrong (no RAck, one that does not read, one naming
// no transaction or another than the reliable 1xx's) is the peer's outcome:
// told below WARN, the 1xx still resent. A message the store cannot read
// is the node's own fault, on a MIN site of its own.
TEST_F(TCtxTest, APeersWrongPrackIsToldBelowWarnAndTheNodesFaultAtMin)
{
    struct Case {
        const char* what;
        const char* rack; // the header line; null: the message is gone
        const char* info; // the INFO line, or null
    } cases[] = {
        {"no RAck", "", "PRACK without a RAck that reads"},
        {"a RAck that does not read", "RAck: one 1 INVITE\r\n", "PRACK without a RAck that reads"},
        {"a RAck naming no transaction", "RAck: 1 7 INVITE\r\n", "find trs(INVITE:7) for provisional"},
        {"a RAck naming the PRACK itself", "RAck: 1 3 PRACK\r\n", "RAck names trs(PRACK:3:"},
        {"the message gone", nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        gSent.clear();
        SipDlgCTX*  d = nullptr;
        SipDlgTCtx* t = nullptr;
        SipDlgTrs*  srv = reliable(&d, &t);
        ASSERT_NE(srv, nullptr);
        SipDlgEvt e = prack(k.rack != nullptr ? k.rack : "RAck: 1 1 INVITE\r\n");
        if (k.rack == nullptr)
            e.mMsgId = 0;
        ULogCapture log("dlgprack", LOG_INFO | LOG_LIMITED, MOD_APP | MOD_LIBPS);
        EXPECT_EQ(t->mHandleForRecv(&e), sipRtn_OK);
        const std::string text = log.text();
        if (k.info != nullptr) {
            EXPECT_NE(text.find(std::string(" INF <SipDlgTCtx::mStopRetrans> : ")), std::string::npos) << text;
            EXPECT_NE(text.find(k.info), std::string::npos) << text;
            for (const char* tag : {") WAR ", ") MIN ", ") MAJ ", ") CRI "})
                EXPECT_EQ(text.find(tag), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(") MIN <SipDlgTCtx::mStopRetrans> : get rack from msg(0) fail."), std::string::npos)
                << text;
        }
        EXPECT_EQ(t->m1xxTrs, srv);
        run(600);
        EXPECT_EQ(gSent.size(), 2u) << "the 1xx resent";
        ASSERT_EQ(mgr->mDeleteDlg(d), sipRtn_OK);
        run(33000);
    }
}

TEST_F(TCtxTest, OnlyRequire100relAsItStandsIsReliable)
{
    struct Case {
        const char* header;
        const char* value;
    } cases[] = {{"Supported", "100rel"}, {"Require", "100REL"}, {"Require", "100rel2"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.header) + ": " + k.value);
        gSent.clear();
        SipDlgTrs* srv = book(tc, sipMethod_INVITE, 1);
        ASSERT_EQ(sendRsp(tc, srv, 183, k.header, k.value), sipRtn_OK);
        run(2000);
        EXPECT_EQ(gSent.size(), 1u);
        EXPECT_EQ(tc->m1xxTrs, nullptr);
        tc->mTermTrs(srv, uTrue);
        run(33000); // the stack's 500 to it ends by its timers
    }
}

// The context keeps one copy: a second reliable 1xx replaces the first, and
// the end of the dialog deletes it and stops both timers.
TEST_F(TCtxTest, EndingTheDialogDropsTheKeptProvisional)
{
    xui32 held[2] = {0, 0};
    for (int reliable = 0; reliable < 2; reliable++) {
        gSent.clear();
        xui32 max = 0;
        SipDlgCTX*  d = orig();
        SipDlgTCtx* t = tctx(d);
        SipDlgTrs*  srv = book(t, sipMethod_INVITE, 1);
        ASSERT_NE(srv, nullptr);
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(sendRsp(t, srv, 180 + i, "Require", reliable ? "100rel" : "timer"), sipRtn_OK);
        if (reliable) {
            EXPECT_EQ(t->m1xxTrs, srv);
            run(600);
            ASSERT_EQ(gSent.size(), 3u);
            EXPECT_EQ(gSent[2].text.rfind("SIP/2.0 181", 0), 0u); // the second replaced the first
        }
        ASSERT_EQ(mgr->mDeleteDlg(d), sipRtn_OK);
        EXPECT_EQ(t->m1xxMsg, 0u);
        // Nothing but the stack's 500 to the request left unanswered.
        const size_t sent = gSent.size();
        run(40000);
        for (size_t i = sent; i < gSent.size(); i++)
            EXPECT_EQ(gSent[i].text.rfind("SIP/2.0 500", 0), 0u) << i;
        ASSERT_EQ(sipMsgGetHoldNum(&held[reliable], &max), sipRtn_OK);
    }
    EXPECT_EQ(held[1], held[0]);
}

// --- A record the stack keeps -----------------------------------------------------------

class TCtxOneRecordTest : public TCtxTest {
protected:
    TCtxOneRecordTest() { trsNum = 1; }
};

TEST_F(TCtxOneRecordTest, RefusedEndLeavesTheStackAMarkerNotTheRecord)
{
    SipDlgCTX*  other = orig();
    SipDlgTCtx* to = tctx(other);
    // Answered 486 and waiting for its ACK: the stack refuses an unforced end.
    const SipTrsId oldId = serverTrs(sipMethod_INVITE, 1);
    SipMsgId       busy = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 486, oldId, &busy, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(ent, oldId, busy, nullptr, nullptr, nullptr), sipRtn_OK);
    SipDlgTrs*  rec = tc->mSaveTrs(oldId, sipDlgUsage_Call, sipMethod_INVITE, 1);
    ASSERT_NE(rec, nullptr);
    tc->mTermTrs(rec, uFalse);
    void* p = nullptr;
    ASSERT_EQ(sipTrsGetTrUserPtr(ent, oldId, &p), sipRtn_OK);
    EXPECT_EQ(p, &SipDlgTrs::sGone);

    SipDlgTrs* reused = book(to, sipMethod_OPTIONS, 1);
    ASSERT_EQ(reused, rec); // the one record of the table
    EXPECT_EQ(tc->mFindTrs(oldId), nullptr);
    EXPECT_EQ(to->mFindTrs(oldId), nullptr);
    SipDlgEvt ack = request(sipMethod_ACK, 1, 0, oldId);
    EXPECT_EQ(tc->mHandleForRecv(&ack), sipRtn_OK);
    EXPECT_EQ(to->mHandleForRecv(&ack), sipRtn_OK);
    EXPECT_EQ(to->mFindTrs(sipMethod_OPTIONS, 1, uFalse), reused);
    EXPECT_NE(reused->mTrsId, 0u);
}

} // namespace
