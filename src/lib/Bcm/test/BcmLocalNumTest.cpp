// The local form of a global number by the numbering-plan rows of the
// system-parameter segment, made on a node of the test's own.
#include <cstring>
#include <string>

#include "Bcm/BcmSipMsg.h"
#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

class LocalNum : public ::testing::Test {
protected:
    LocalNum() : node(0x5C0E0B00) {}
    void SetUp() override
    {
        ASSERT_TRUE(node.ok());
        ASSERT_EQ(ccAttachSysParaShm(nullptr, uTrue), uTrue);
        ccOpenSysParaShm();
        gSysParaShm->mSetInitComplete();
    }
    void TearDown() override { dropSysParaShm(); }

    // The row is zeroed first, so fields not named here hold 0. A code too long for its field
    // would be cut by snprintf.
    static void row(xui32 idx, B_numPlanType type, const char* cc, const char* toll)
    {
        R_CSCF_NUM_PLAN r;
        memset(&r, 0, sizeof(r));
        r.VCID = 1;
        r.C_NUMPLAN_IDX = idx;
        r.C_REQURI_NUM_TYPE = type;
        snprintf(r.C_COUNTRY_CODE, sizeof(r.C_COUNTRY_CODE), "%s", cc);
        snprintf(r.C_TOLL_ACCESS_CODE, sizeof(r.C_TOLL_ACCESS_CODE), "%s", toll);
        ASSERT_EQ(cscfDHSetNumPlan(&r), uTrue);
    }

    // Members are built in this order and destroyed in reverse, so sleeps is there before the node
    // and outlasts it.
    Sleeps sleeps;
    Node   node;
};

}  // namespace

TEST_F(LocalNum, FirstLocalRowWithTheCountryCode)
{
    // The plus sign and the country code are replaced by the toll access code: +442079460000 loses
    // +44 and gains 0, giving 02079460000. The second case shows that +44 is also found behind
    // other characters of the user part.
    row(1, numPlanType_localNum, "44", "0");
    struct Case {
        const char* in;
        const char* out;   // null: no row matches
    } cases[] = {
        {"tel:+442079460000", "tel:02079460000"},
        {"sip:user+44@host", "sip:user0@host"},
        {"tel:+12025550100", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        CscfURI in;
        snprintf(in, sizeof(in), "%s", c.in);
        // The marker shows whether a failed call wrote to the buffer.
        char out[128] = "kept";
        EXPECT_EQ(bcmSipMsgLocalNum(&in, out, sizeof(out)), c.out ? uTrue : uFalse);
        EXPECT_STREQ(out, c.out ? c.out : "kept");
        // The same array as input and output.
        EXPECT_EQ(bcmSipMsgLocalNum(&in, in, sizeof(in)), c.out ? uTrue : uFalse);
        EXPECT_STREQ(in, c.out ? c.out : c.in);
    }
}

TEST_F(LocalNum, PlanEndsAtTheFirstMissingRow)
{
    ULogCapture log("bcm-numplan", ULogCapture::kAllLevels, MOD_APP);
    row(1, numPlanType_none, "44", "0");
    row(2, numPlanType_none, "44", "0");
    // This row would match, but row 3 is missing and the search stops there. Rows 1 and 2 have
    // another type, so nothing is found.
    row(4, numPlanType_localNum, "44", "0");
    CscfURI in = "tel:+442079460000";
    char out[128] = "kept";
    EXPECT_EQ(bcmSipMsgLocalNum(&in, out, sizeof(out)), uFalse);
    EXPECT_STREQ(out, "kept");
    EXPECT_TRUE(log.has("<bcmSipMsgLocalNum> No Match Data(tel:+442079460000)")) << log.text();
}

// A result one byte longer than the buffer is refused, the buffer untouched
// (heap blocks of exactly that size).
TEST_F(LocalNum, ResultLongerThanTheBuffer)
{
    // The result has 4 + 4 + 10 = 18 characters and needs 19 bytes with its terminator, so 18 is
    // refused and 19 is enough.
    row(1, numPlanType_localNum, "44", "0011");
    CscfURI in = "tel:+442079460000";
    std::string want = "tel:00112079460000";
    std::unique_ptr<char[]> small(new char[want.size()]);
    memset(small.get(), 'k', want.size());
    EXPECT_EQ(bcmSipMsgLocalNum(&in, small.get(), (xui32)want.size()), uFalse);
    // Compared by length, since the untouched block has no terminator.
    EXPECT_EQ(std::string(small.get(), want.size()), std::string(want.size(), 'k'));
    std::unique_ptr<char[]> fits(new char[want.size() + 1]);
    EXPECT_EQ(bcmSipMsgLocalNum(&in, fits.get(), (xui32)want.size() + 1), uTrue);
    EXPECT_EQ(std::string(fits.get()), want);
}
