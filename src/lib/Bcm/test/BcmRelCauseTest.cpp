// Release causes of a context, completed from fail-code rows of a segment
// of the test's own: the first cause wins, a missing row stops the setter.
#include <cstring>
#include <functional>
#include <string>

#include "Bcm/BcmBcsm.h"
#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

struct Ctx {
    BcsmCtx        mBcsm;
    BcmRelCauseInd mRelCauseInd;
    xui32          mOther; // records go on past the cause
};

// Each test gets its own fail-code segment with four rows, so a setter's lookup hits or misses by
// the row chosen. FC_called_busy and FC_no_answer are found by fail code, CS_NORMAL_RELEASE by
// Q.850 cause and 404 by SIP status. Anything else, such as FC_routing_fail, has no row and takes
// the failure path.
class RelCause : public ::testing::Test {
protected:
    // The node is built in the constructor, before SetUp() runs, because the segment is attached
    // on it.
    RelCause() : node(0x5C0E2A00) {}
    void SetUp() override
    {
        // A fatal assertion here ends SetUp() and keeps the test body from running, so no case is
        // judged on a half-filled segment.
        ASSERT_TRUE(node.ok());
        ASSERT_EQ(ccAttachFailCodeShm(nullptr, uTrue), uTrue);
        ccOpenFailCodeShm();
        // The segment is marked complete before the rows go in; the rows are added afterwards
        // through the ordinary set calls.
        gFailCodeShm->mSetInitComplete();
        failCodeRow(FC_called_busy, CS_USER_BUSY, SC_486_Busy_Here);
        failCodeRow(FC_no_answer, CS_NO_USER_RESPONDING, SC_480_Temporarily_Unavailable);
        // The row is zeroed first, so any field not named below is 0. The Q.850 cases take their
        // 503 from here: CS_NORMAL_RELEASE alone completes to 503 and FC_normal_or_unspec.
        R_CSCF_Q850_CAUSE q{};
        q.VCID = 1;
        q.C_Q850_CAUSE = CS_NORMAL_RELEASE;
        q.C_FAIL_CODE = FC_normal_or_unspec;
        q.C_SIP_STATUS_CODE = SC_503_Service_Unavailable;
        ASSERT_EQ(cscfDHSetQ850Cause(&q), uTrue) << errorData.string;
        // The only row keyed by SIP status. 486 appears in a fail-code row, but that does not make
        // it findable by status, which is what the case "SIP status without a row" relies on.
        R_CSCF_SIP_STATUS_CODE s{};
        s.VCID = 1;
        s.C_SIP_STATUS_CODE = SC_404_Not_Found;
        s.C_FAIL_CODE = FC_wrong_number;
        s.C_Q850_CAUSE = CS_UNALLOCATED_NUMBER;
        ASSERT_EQ(cscfDHSetSipStatusCode(&s), uTrue) << errorData.string;
    }
    void TearDown() override { dropFailCodeShm(); }

    // The record starts zeroed, so the cause is empty and the first setter may fill it without the
    // overwrite flag. The id 0xabc is the one looked for in the log as "ctxId:0xabc)".
    static Ctx ctxOf(B_bcsmDir dir)
    {
        Ctx c{};
        c.mBcsm.mCtxId = 0xabc;
        c.mBcsm.mBcsmDir = dir;
        c.mOther = 0x5a5a5a5a;
        return c;
    }

    // Members are constructed in this order and destroyed in reverse, so sleeps exists for the
    // whole life of node.
    Sleeps sleeps;
    Node   node;
};

// The comparison covers the whole record, so a field that a setter should have left at 0 counts as
// much as one it should have filled. Padding bytes, if the record had them, would be compared too.
bool sameCause(const BcmRelCauseInd& a, const BcmRelCauseInd& b)
{
    return memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

// Each case runs one setter on a fresh record and checks the whole cause, the field behind it and
// the log. A successful lookup fills in the codes the caller did not give. A failed one keeps the
// type and the key that was looked up, and leaves both locations unknown.
TEST_F(RelCause, Setters)
{
    using O = BcmRelCauseInd;
    struct Case {
        const char*               name;
        // The direction decides mLoc2 where a lookup succeeds or is not needed: originate gives
        // causeLoc2_oBcc, terminate causeLoc2_tBcc. The routing-query setter is the exception and
        // gives causeLoc2_nrc.
        B_bcsmDir                 dir;
        // A callable, because the setters take different arguments. The cases pass uFalse as the
        // last one, which is enough while the record holds no cause.
        std::function<void(Ctx*)> set;
        // For the SIP setter mLoc1 follows the leg: LEG_TYPE_term gives causeLoc1_cgUser and
        // LEG_TYPE_orig causeLoc1_cdUser. A status handed in beside a fail code is dropped when
        // the row is missing: 503 with FC_routing_fail leaves status 0.
        O                         want;
        const char*               major; // the failed lookup's line, or null
    } cases[] = {
        {"SIP status, answering leg", BCSM_DIR_originate,
         [](Ctx* c) { bcmSetSipRelCause(c, SC_404_Not_Found, LEG_TYPE_term, uFalse); },
         {causeType_sipStatusCode, causeLoc1_cgUser, causeLoc2_oBcc, SC_404_Not_Found, FC_wrong_number,
          CS_UNALLOCATED_NUMBER},
         nullptr},
        {"SIP status below 200: no lookup", BCSM_DIR_terminate,
         [](Ctx* c) { bcmSetSipRelCause(c, (B_sipStatusCode)199, LEG_TYPE_orig, uFalse); },
         {causeType_sipStatusCode, causeLoc1_cdUser, causeLoc2_tBcc, (B_sipStatusCode)199, (B_failCode)0,
          (B_q850Cause)0},
         nullptr},
        {"SIP status without a row", BCSM_DIR_terminate,
         [](Ctx* c) { bcmSetSipRelCause(c, SC_486_Busy_Here, LEG_TYPE_term, uFalse); },
         {causeType_sipStatusCode, causeLoc1_unknown, causeLoc2_unknown, SC_486_Busy_Here, (B_failCode)0,
          (B_q850Cause)0},
         "<bcmSetSipRelCause> : cscfDHGetSipStatusCode(486) fail"},
        {"fail code", BCSM_DIR_originate, [](Ctx* c) { bcmSetFailCause(c, FC_called_busy, causeLoc1_svc, uFalse); },
         {causeType_failCode, causeLoc1_svc, causeLoc2_oBcc, SC_486_Busy_Here, FC_called_busy, CS_USER_BUSY}, nullptr},
        {"fail code of a routing query", BCSM_DIR_terminate,
         [](Ctx* c) { bcmSetFailCause4Nrc(c, FC_no_answer, uFalse); },
         {causeType_failCode, causeLoc1_localSys, causeLoc2_nrc, SC_480_Temporarily_Unavailable, FC_no_answer,
          CS_NO_USER_RESPONDING},
         nullptr},
        {"fail code without a row", BCSM_DIR_terminate,
         [](Ctx* c) { bcmSetFailCause4Nrc(c, FC_routing_fail, uFalse); },
         {causeType_failCode, causeLoc1_unknown, causeLoc2_unknown, (B_sipStatusCode)0, FC_routing_fail,
          (B_q850Cause)0},
         "<bcmSetFailCause4Nrc> : cscfDHGetFailCode(3) fail"},
        {"Q.850", BCSM_DIR_terminate, [](Ctx* c) { bcmSetQ850Cause(c, CS_NORMAL_RELEASE, causeLoc1_abnCall, uFalse); },
         {causeType_q850Cause, causeLoc1_abnCall, causeLoc2_tBcc, SC_503_Service_Unavailable, FC_normal_or_unspec,
          CS_NORMAL_RELEASE},
         nullptr},
        {"Q.850 without a row", BCSM_DIR_terminate,
         [](Ctx* c) { bcmSetQ850Cause(c, CS_TEMPORARY_FAILURE, causeLoc1_abnCall, uFalse); },
         {causeType_q850Cause, causeLoc1_unknown, causeLoc2_unknown, (B_sipStatusCode)0, (B_failCode)0,
          CS_TEMPORARY_FAILURE},
         "<bcmSetQ850Cause> : cscfDHGetQ850Cause(41) fail"},
        {"SIP and Q.850", BCSM_DIR_originate,
         [](Ctx* c) { bcmSetSipNQ850Cause(c, SC_500_Server_Internal_Error, CS_NORMAL_RELEASE, causeLoc1_remoteSys, uFalse); },
         {causeType_sipAndQ850, causeLoc1_remoteSys, causeLoc2_oBcc, SC_500_Server_Internal_Error, FC_normal_or_unspec,
          CS_NORMAL_RELEASE},
         nullptr},
        {"SIP and fail code: the given status, not the row's", BCSM_DIR_originate,
         [](Ctx* c) { bcmSetSipNFailCause(c, SC_503_Service_Unavailable, FC_called_busy, causeLoc1_oam, uFalse); },
         {causeType_failCode, causeLoc1_oam, causeLoc2_oBcc, SC_503_Service_Unavailable, FC_called_busy, CS_USER_BUSY},
         nullptr},
        {"SIP and fail code without a row", BCSM_DIR_originate,
         [](Ctx* c) { bcmSetSipNFailCause(c, SC_503_Service_Unavailable, FC_routing_fail, causeLoc1_oam, uFalse); },
         {causeType_failCode, causeLoc1_unknown, causeLoc2_unknown, (B_sipStatusCode)0, FC_routing_fail,
          (B_q850Cause)0},
         "<bcmSetSipNFailCause> : cscfDHGetFailCode(3) fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is made anew for each case, so a line from the case before cannot satisfy or
        // spoil this one. FirstCauseWins reads the cause line with LOG_DEB1 alone; LOG_MAJ is
        // added for the lookup failures.
        ULogCapture log("bcm-cause", LOG_DEB1 | LOG_MAJ, MOD_APP);
        Ctx ctx = ctxOf(c.dir);
        c.set(&ctx);
        EXPECT_TRUE(sameCause(ctx.mRelCauseInd, c.want)) << STR_BcmRelCauseInd(&ctx.mRelCauseInd);
        EXPECT_EQ(ctx.mOther, 0x5a5a5a5au);
        // Without an expected line, the shared ending ") fail" is searched for, which catches a
        // failure reported by whichever setter ran.
        if (c.major != nullptr)
            EXPECT_TRUE(log.has(c.major)) << log.text();
        else
            EXPECT_FALSE(log.has(") fail")) << log.text();
        // The SIP setter and a failed lookup write no cause line.
        bool sipSetter = c.want.mType == causeType_sipStatusCode;
        // Five of the eleven cases must log a cause. causeType_sipAndQ850 does not count as the
        // SIP setter's type, so bcmSetSipNQ850Cause() has to write its line.
        EXPECT_EQ(log.has("ctxId:0xabc) RELEASE CAUSE("), !sipSetter && c.major == nullptr) << log.text();
    }
}

// The last argument of a setter decides whether a cause already present may be replaced. The codes
// used all have rows, so a cause that stays unchanged is due to this rule and not to a failed
// lookup.
TEST_F(RelCause, FirstCauseWins)
{
    ULogCapture log("bcm-cause", LOG_DEB1, MOD_APP);
    Ctx ctx = ctxOf(BCSM_DIR_originate);
    bcmSetFailCause(&ctx, FC_called_busy, causeLoc1_svc, uFalse);
    BcmRelCauseInd first = ctx.mRelCauseInd;
    const std::string firstLine = "ctxId:0xabc) RELEASE CAUSE(type:causeType_failCode loc1:causeLoc1_svc "
                                  "loc2:causeLoc2_oBcc sipStatusCode:SC_486_Busy_Here failCode:FC_called_busy "
                                  "q850:CS_USER_BUSY)";
    EXPECT_EQ(log.count(firstLine), 1) << log.text();

    // Without the flag nothing changes and the line shows the first cause.
    bcmSetQ850Cause(&ctx, CS_NORMAL_RELEASE, causeLoc1_abnCall, uFalse);
    bcmSetFailCause4Nrc(&ctx, FC_no_answer, uFalse);
    bcmSetSipRelCause(&ctx, SC_404_Not_Found, LEG_TYPE_term, uFalse);
    EXPECT_TRUE(sameCause(ctx.mRelCauseInd, first)) << STR_BcmRelCauseInd(&ctx.mRelCauseInd);
    // Three lines in all: one from the first call, and one each from the Q.850 and routing-query
    // setters, which log the cause that was kept. The SIP setter adds none.
    EXPECT_EQ(log.count(firstLine), 3) << log.text();

    // With it the new cause replaces the first.
    bcmSetQ850Cause(&ctx, CS_NORMAL_RELEASE, causeLoc1_abnCall, uTrue);
    // Nothing of the busy cause survives: 486 becomes the 503 of the Q.850 row, and causeLoc2_oBcc
    // is derived again from the originating direction.
    BcmRelCauseInd want{causeType_q850Cause, causeLoc1_abnCall,   causeLoc2_oBcc,
                        SC_503_Service_Unavailable, FC_normal_or_unspec, CS_NORMAL_RELEASE};
    EXPECT_TRUE(sameCause(ctx.mRelCauseInd, want)) << STR_BcmRelCauseInd(&ctx.mRelCauseInd);
    bcmSetSipRelCause(&ctx, SC_404_Not_Found, LEG_TYPE_orig, uTrue);
    EXPECT_EQ(ctx.mRelCauseInd.mType, causeType_sipStatusCode);
    EXPECT_EQ(ctx.mRelCauseInd.mLoc1, causeLoc1_cdUser);
    EXPECT_EQ(ctx.mRelCauseInd.mFailCode, FC_wrong_number);

    // A null record is left alone.
    bcmSetFailCause((Ctx*)nullptr, FC_called_busy, causeLoc1_svc, uTrue);
}
