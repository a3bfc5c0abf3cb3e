// The Disconnect the stand-alone BCSMs share, on a test table whose points
// in call only decide a cause and move on: what goes back to the P-CSCF,
// with which headers, the one EVENT record and the end of the context.
#include "SIPSS/ZOVE/ZoveTrBcsm.h"

#include <string>

#include "SIPSS/ZOVE/ZoveUtil.h"
#include "UTestSupport.h"
#include "ZoveBcsmFixture.h"

namespace {

using bcsmtest::header;
using bcsmtest::startLine;

// What the deciding point in call sets before it moves on; no cause when
// status is SC_undefined.
struct Decide {
    B_sipStatusCode status;
    B_failCode      fc;
    bool            endTermLeg;
};
Decide         gDecide;
BcmBcsmId      gLastCtx = 0;
ZoveTrDiscOpt  gOpt{"testDisconnect", BCSM_PIC_T_SendCall, uFalse, uFalse};

void takeRequest(BcsmEvent* e)
{
    BcmITrCTX* c = static_cast<BcmITrCTX*>(e->mCTXp);
    zoveTrSaveLeg(c, LEG_TYPE_term, zoveUtilGetTrsId(e));
    gLastCtx = c->mBcsm.mCtxId;
    snprintf(c->mICID, sizeof(c->mICID), "%s", "icid-1");
    snprintf(c->mOrigIOI, sizeof(c->mOrigIOI), "%s", "orig.ioi");
    snprintf(c->mCha, sizeof(c->mCha), "%s", "c1");
}
void decide(BcsmEvent* e)
{
    BcmITrCTX* c = static_cast<BcmITrCTX*>(e->mCTXp);
    if (gDecide.status != SC_undefined)
        bcmSetSipNFailCause(c, gDecide.status, gDecide.fc, causeLoc1_localSys, uFalse);
    // A term leg whose transaction is gone: ended without any answer.
    if (gDecide.endTermLeg)
        zoveTrTermLegQuietly(c, LEG_TYPE_term);
    BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
}
void disconnect(BcsmEvent* e)
{
    zoveTrDisconnect(e, &gOpt);
}

struct PicTable {
    BcsmPicFunc t[BCSM_PIC_max]{};
    PicTable()
    {
        t[BCSM_PIC_T_Null] = takeRequest;
        t[BCSM_PIC_T_AuthAttempt] = decide;
        t[BCSM_PIC_T_SelectRoute] = decide;
        t[BCSM_PIC_T_SendCall] = decide;
        t[BCSM_PIC_T_Disconnect] = disconnect;
    }
};
const PicTable kTable;

class ZoveTrBcsmTest : public bcsmtest::BcsmTest {
protected:
    void SetUp() override
    {
        BcsmTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(bcm->mInitBcsm(BCSM_TYPE_reg, kTable.t));
    }
    // A REGISTER's context, moved to pic.
    BcmITrCTX* context(B_bcsmPic pic)
    {
        const size_t held0 = held();
        std::string  t = text("tr/register.sip");
        t.replace(t.find("z9hG4bKtrreg1"), 13, "z9hG4bKd" + std::to_string(mN));
        t.replace(t.find("Call-ID: tr-"), 12, "Call-ID: d" + std::to_string(mN++) + "-");
        EXPECT_EQ(pushText(t, bcsmtest::kPeer, 5060), sipRtn_OK);
        if (held() != held0 + 1)
            return nullptr;
        BcmITrCTX* found = zoveTrFindCTX(gLastCtx);
        if (found != nullptr)
            found->mBcsm.mBcsmPic = pic;
        return found;
    }
    void dispatch(BcmITrCTX* c, xui64 evtId)
    {
        BcmBcsm* e = bcm->mBcsm[BCSM_TYPE_reg];
        ASSERT_TRUE(e->mSetEvent(c, evtId, nullptr));
        e->mProcPic();
    }
    int mN = 0;
};

// The own final response by where the failure was decided: before
// forwarding with a Reason of the cause's Q.850 value, while forwarding
// without; a cause with no final status (a fail code without a row, or
// none but 2xx) still gives 500, never silence, and a cause 0 no Reason;
// no cause at all gives 408.
// One EVENT record with the response sent; the context is freed.
TEST_F(ZoveTrBcsmTest, OwnResponseByWhereTheFailureWasDecided)
{
    struct Case {
        const char*     name;
        B_bcsmPic       at;
        Decide          decide;
        Boolean         pcv;
        const char*     status;
        const char*     reason; // "" none
        const char*     pcvText;
    } cases[] = {
        {"routing failure before forwarding", BCSM_PIC_T_SelectRoute,
         {SC_undefined, FC_routing_fail, false}, uFalse, "SIP/2.0 500", "Q.850;cause=38", ""},
        {"refusal of the routing block", BCSM_PIC_T_AuthAttempt, {SC_403_Forbidden, FC_called_barring, false}, uFalse,
         "SIP/2.0 403", "Q.850;cause=21", ""},
        {"fail code without a row", BCSM_PIC_T_SelectRoute, {SC_undefined, FC_send_special_tone, false}, uFalse,
         "SIP/2.0 500", "", ""},
        {"a status below 300", BCSM_PIC_T_SelectRoute, {SC_200_Ok, FC_routing_fail, false}, uFalse, "SIP/2.0 500",
         "Q.850;cause=38", ""},
        {"time-out while forwarding", BCSM_PIC_T_SendCall,
         {SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry, false}, uFalse, "SIP/2.0 480", "", ""},
        {"no cause while forwarding", BCSM_PIC_T_SendCall, {SC_undefined, FC_normal_release, false}, uFalse,
         "SIP/2.0 408", "", ""},
        {"with the charging vector", BCSM_PIC_T_SelectRoute, {SC_undefined, FC_routing_fail, false}, uTrue,
         "SIP/2.0 500", "Q.850;cause=38", "icid-value=icid-1;orig-ioi=orig.ioi;term-ioi=ioi.home.test;cha=c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDecide = c.decide;
        gOpt.mOwnPCV = c.pcv;
        // A status decided alone: the setter of a fail code without status.
        BcmITrCTX* ctx = context(c.at);
        ASSERT_NE(ctx, nullptr);
        if (c.decide.status == SC_undefined && c.decide.fc != FC_normal_release) {
            bcmSetFailCause(ctx, c.decide.fc, causeLoc1_localSys, uFalse);
            gDecide.status = SC_undefined;
        }
        const BcmBcsmId id = ctx->mBcsm.mCtxId;
        bcmtest::IpcKit::sSent.clear();
        const size_t mark = siptest::gRelayed.size();
        dispatch(ctx, bcmTimerEvtId_NrcQuery);
        std::vector<std::string> sent = sipSince(mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(startLine(sent[0]).rfind(c.status, 0), 0u) << sent[0];
        EXPECT_EQ(header(sent[0], "Reason"), c.reason);
        EXPECT_EQ(header(sent[0], "P-Charging-Vector"), c.pcvText);
        EXPECT_NE(header(sent[0], "To").find(";tag="), std::string::npos) << sent[0];
        ASSERT_EQ(records().size(), 1u);
        EXPECT_EQ(record().mSIPResponse, (xui32)std::stoi(std::string(c.status).substr(8)));
        EXPECT_EQ(record().mCallTicketType, CallTicketType_EVENT);
        EXPECT_NE(record().mTrsTime[1].tv_sec, 0);
        EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    }
    EXPECT_EQ(held(), 0u);
}

// A failure while forwarding whose term leg no longer holds the request's
// transaction answers nothing and records nothing; an event that reaches a
// context already at Disconnect only ends it.
TEST_F(ZoveTrBcsmTest, SilentEnds)
{
    ULogCapture log("zove-disc", LOG_MIN, MOD_APP);
    gOpt.mOwnPCV = uFalse;
    gDecide = {SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry, true};
    BcmITrCTX* ctx = context(BCSM_PIC_T_SendCall);
    ASSERT_NE(ctx, nullptr);
    BcmBcsmId    id = ctx->mBcsm.mCtxId;
    const size_t mark = siptest::gRelayed.size();
    bcmtest::IpcKit::sSent.clear();
    dispatch(ctx, bcmTrEvtId_TransportErr);
    EXPECT_TRUE(sipSince(mark).empty());
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(log.has("<testDisconnect> : orig-leg.. silent discard")) << log.text();
    EXPECT_EQ(zoveTrFindCTX(id), nullptr);

    ctx = context(BCSM_PIC_T_Disconnect);
    ASSERT_NE(ctx, nullptr);
    id = ctx->mBcsm.mCtxId;
    dispatch(ctx, bcmTimerEvtId_NrcQuery);
    EXPECT_TRUE(sipSince(mark).empty());
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(zoveTrFindCTX(id), nullptr);
    EXPECT_EQ(held(), 0u);
}

// An event of a context that has ended may reach Disconnect again after
// the record went to the next request: the transition into it and a later
// event alike leave the new context whole, its leg and answer untouched.
TEST_F(ZoveTrBcsmTest, EndedContextsEventLeavesTheRecordsNextOwnerAlone)
{
    const struct {
        const char* name;
        B_picResult result;
    } cases[] = {{"a later event", RES_sigWait}, {"the transition into Disconnect", RES_basicTransition}};
    gOpt.mOwnPCV = uFalse;
    gDecide = {SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry, false};
    BcmBcsm* engine = bcm->mBcsm[BCSM_TYPE_reg];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BcmITrCTX* first = context(BCSM_PIC_T_SendCall);
        ASSERT_NE(first, nullptr);
        dispatch(first, bcmTimerEvtId_NrcQuery);
        BcsmEvent old = engine->mEvent;
        ASSERT_EQ(held(), 0u);

        BcmITrCTX* next = context(BCSM_PIC_T_SendCall);
        ASSERT_EQ(next, first) << "the record given back last is taken first";
        const BcmBcsmId nextId = next->mBcsm.mCtxId;
        const SipTrsId  leg = next->mLegId[LEG_TYPE_term];
        ASSERT_NE(leg, 0u);
        const size_t mark = siptest::gRelayed.size();
        bcmtest::IpcKit::sSent.clear();
        old.mPicResult = c.result;
        disconnect(&old);
        ASSERT_EQ(zoveTrFindCTX(nextId), next);
        EXPECT_EQ(held(), 1u);
        EXPECT_EQ(next->mLegId[LEG_TYPE_term], leg);
        EXPECT_EQ(next->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
        EXPECT_TRUE(sipSince(mark).empty());
        EXPECT_TRUE(records().empty());

        dispatch(next, bcmTimerEvtId_NrcQuery);
        EXPECT_EQ(sipSince(mark).size(), 1u);
        EXPECT_EQ(held(), 0u);
    }
}

} // namespace
