// The release-cause enumerations and their printers.
#include <gtest/gtest.h>

#include <string>

#include "ENUM/CscfComENUM.h"
#include "MODE/CscfComType.h"

namespace {

// Unlisted values are answered in three ways, and the table covers each. The fail-code, SIP and
// Q.850 printers give a fixed "Unknown" text, also for their Max bound. The causeType and causeLoc
// printers give the value as eight hex digits, so -1 prints as 0xFFFFFFFF. The ipVer and
// diaPeerType printers give an empty text. A named enumerator can still take the fallback, as
// causeType_sipAndQ850 does.
TEST(CcEnum, PrintersNameCausesAndCallEverythingElseUnknown)
{
    // Both members are std::string so that each result is copied as the table is built. The hex
    // printers reuse one buffer, so with plain pointers the rows for 4, 9 and -1 would all read
    // the text written last.
    struct Case {
        std::string got, want;
    } cases[] = {
        {STR_B_failCode(B_failCode(49)), "FC_overload_st"},
        {STR_B_failCode(B_failCode(0)), "FC_normal_release"},
        {STR_B_failCode(B_failCode(134)), "FC_sys_rel_call"},
        {STR_B_failCode(B_failCode(140)), "FC_both_barring"},
        {STR_B_failCode(B_failCode(212)), "FC_call_reject"},
        {STR_B_failCode(FC_quality_of_servicee_not_avail), "FC_quality_of_servicee_not_avail"},
        {STR_B_failCode(FC_inv_inform_welement_contens), "FC_inv_inform_welement_contens"},
        {STR_B_failCode(B_failCode(135)), "Unknown FailCode"},
        {STR_B_failCode(B_failCode(137)), "Unknown FailCode"},
        {STR_B_failCode(B_failCode(149)), "Unknown FailCode"},
        {STR_B_failCode(FC_MaxFailCode), "Unknown FailCode"},
        {STR_B_failCode(B_failCode(-5)), "Unknown FailCode"},
        {STR_B_sipStatusCode(B_sipStatusCode(499)), "SC_499_Feature_Fail"},
        {STR_B_sipStatusCode(B_sipStatusCode(0)), "SC_undefined"},
        {STR_B_sipStatusCode(B_sipStatusCode(606)), "SC_606_Not_Acceptable"},
        {STR_B_sipStatusCode(SC_MaxSipStatus), "Unknown SIP statusCode"},
        {STR_B_sipStatusCode(B_sipStatusCode(411)), "Unknown SIP statusCode"},
        {STR_B_q850Cause(B_q850Cause(127)), "CS_INTERWORKING_UNSPECIFIED"},
        {STR_B_q850Cause(B_q850Cause(0)), "CS_UNDEFINED_CAUSE"},
        {STR_B_q850Cause(CS_MaxQ850Cause), "Unknown Q850 cause"},
        {STR_B_q850Cause(B_q850Cause(13)), "Unknown Q850 cause"},
        {STR_B_causeType(causeType_sipStatusCode), "causeType_sipStatusCode"},
        {STR_B_causeType(causeType_sipAndQ850), "0x00000004"},
        {STR_B_causeLoc1(causeLoc1_qos), "causeLoc1_qos"},
        {STR_B_causeLoc1(B_causeLoc1(9)), "0x00000009"},
        {STR_B_causeLoc2(causeLoc2_other), "causeLoc2_other"},
        {STR_B_causeLoc2(B_causeLoc2(-1)), "0xFFFFFFFF"},
        {STR_B_ipVer(ipVer_v6), "ipVer_v6"},
        {STR_B_ipVer(ipVer_max), ""},
        {STR_B_sysType(SysType_bgcf), "SysType_bgcf"},
        {STR_B_diaPeerType(B_diaPeerType(4)), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Callers must copy a hex result before they ask for another. The pointer from the first call is
// kept here on purpose, and its text changes from 4 to 7 to 0x7FFFFFFF as later calls run, even
// when a different printer makes the call.
TEST(CcEnum, HexPrintersShareOneBuffer)
{
    const xc8* first = STR_B_causeType(causeType_sipAndQ850);
    EXPECT_STREQ(first, "0x00000004");
    EXPECT_EQ(STR_B_causeType(B_causeType(7)), first);
    EXPECT_STREQ(first, "0x00000007");
    EXPECT_EQ(STR_B_causeLoc2(B_causeLoc2(0x7FFFFFFF)), first);
    EXPECT_STREQ(first, "0x7FFFFFFF");
}

// Every value in range is either a listed cause or unknown: the counts of
// named values are those of the lists, bounds not counted.
TEST(CcEnum, ListsHoldEveryCause)
{
    // Each list macro is expanded behind a literal 0, so what it produces has to continue that
    // expression, and constexpr makes the total a compile-time constant.
    constexpr int kFail = 0 CC_FAIL_CODE_LIST(CC_ENUM_COUNT);
    constexpr int kSip = 0 CC_SIP_STATUS_LIST(CC_ENUM_COUNT);
    constexpr int kQ850 = 0 CC_Q850_CAUSE_LIST(CC_ENUM_COUNT);
    constexpr int kCx = 0 CC_CX_RESULT_LIST(CC_ENUM_COUNT);
    constexpr int kRx = 0 CC_RX_RESULT_LIST(CC_ENUM_COUNT);
    // The first three sums add one for the bound that the list leaves out, which means 204 fail
    // codes, 68 SIP statuses and 75 Q.850 causes have names. The Cx and Rx counts are compared as
    // they are.
    EXPECT_EQ(kFail + 1, 205);
    EXPECT_EQ(kSip + 1, 69);
    EXPECT_EQ(kQ850 + 1, 76);
    EXPECT_EQ(kCx, 50);
    EXPECT_EQ(kRx, 38);

    // The sweep counts every value from -1 to 700 that does not print the unknown text. A listed
    // cause without a printed name, or one outside this range, makes the count too small; an
    // unlisted value with a name makes it too large.
    int named[3] = {};
    for (int v = -1; v <= 700; v++) {
        named[0] += std::string(STR_B_failCode(B_failCode(v))) != "Unknown FailCode";
        named[1] += std::string(STR_B_sipStatusCode(B_sipStatusCode(v))) != "Unknown SIP statusCode";
        named[2] += std::string(STR_B_q850Cause(B_q850Cause(v))) != "Unknown Q850 cause";
    }
    EXPECT_EQ(named[0], kFail);
    EXPECT_EQ(named[1], kSip);
    EXPECT_EQ(named[2], kQ850);
}

// Samples of the public code lists: the Diameter base result codes
// (RFC 6733 7.1), the Cx experimental codes (3GPP TS 29.229, kept 10000
// higher) and the Rx experimental codes (3GPP TS 29.214).
TEST(CcEnum, DiameterCodesFollowThePublicLists)
{
    // The value is held as int so that enumerators of the base, Cx and Rx lists fit in one table.
    // The Cx offset keeps equal numbers apart: 5001 is the base code for an unsupported AVP, while
    // the Cx code for an unknown user is 15001.
    struct Case {
        int value, want;
    } cases[] = {
        {cscfFC_DIAMETER_MULTI_ROUND_AUTH, 1001},
        {cscfFC_DIAMETER_SUCCESS, 2001},
        {cscfFC_DIAMETER_LIMITED_SUCCESS, 2002},
        {cscfFC_DIAMETER_UNABLE_TO_DELIVER, 3002},
        {cscfFC_DIAMETER_REDIRECT_INDICATION, 3006},
        {cscfFC_DIAMETER_UNKNOWN_PEER, 3010},
        {cscfFC_DIAMETER_AUTHENTICATION_REJECTED, 4001},
        {cscfFC_ELECTION_LOST, 4003},
        {cscfFC_DIAMETER_AVP_UNSUPPORTED, 5001},
        {cscfFC_DIAMETER_UNABLE_TO_COMPLY, 5012},
        {cscfFC_DIAMETER_NO_COMMON_SECURITY, 5017},
        {cscfFC_DIAMETER_ERROR_USER_UNKNOWN, 10000 + 5001},
        {cscfFC_DIAMETER_ERROR_IDENTITIES_DONT_MATCH, 10000 + 5002},
        {cscfFC_DIAMETER_ERROR_ROAMING_NOT_ALLOWED, 10000 + 5004},
        {cscfFC_DIAMETER_ERROR_NOT_SUPPORTED_USER_DATA, 10000 + 5009},
        {cscfFC_DIAMETER_ERROR_FEATURE_UNSUPPORTED, 10000 + 5011},
        {cscfRxRC_DRX_DIAMETER_REALM_NOT_SERVERED, 3003},
        {cscfRxRC_DRX_DIAMETER_REDIRECTED_INDICATION, 3006},
        {cscfRxRC_DRX_DIAMETER_ELECTION_LOST, 4003},
        {cscfRxRC_DRX_DIAMETER_AVP_OCCURS_TOO_MANY_TIME, 5009},
        {cscfRxRC_DRX_DIAMETER_INVALID_SERVICE_INFORMATION, 5061},
        {cscfRxRC_DRX_DIAMETER_FILTER_RESTRICTIONS, 5062},
        {cscfRxRC_DRX_DIAMETER_REQUESTED_SERVICE_NOT_AUTHORIZED, 5063},
        {cscfRxRC_DRX_DIAMETER_DUPLICATED_AF_SESSION, 5064},
        {cscfRxRC_DRX_DIAMETER_IP_CAN_SESSION_NOT_AVAILABLE, 5065},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.want);
}

} // namespace
