// The external IP version and mode, read once, and the address checks
// against them.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "BASE/Util/ULogTally.h"
#include "CcIpTestUtil.h"
#include "CscfTestUtil.h"

using namespace cctest;

namespace {

// Checks the IP settings, address helpers, type conversions and number parsing of the call-control
// utilities. The default IP version and mode are cached for the whole process, so the CcUtil
// fixture resets them before and after each test. Tests of the reading itself open a Store and let
// the getters load from it, while most others force a version with setIPVer and need no store.
// Results are also checked through the log; since repeats from one log site are held back and
// counted, uLogSiteRestart is called wherever a second line must appear in full.
constexpr key_t kHaKey = 0x5C0C0501;

class CcUtil : public ::testing::Test {
protected:
    void SetUp() override { resetIPState(); }
    void TearDown() override { resetIPState(); }
};

// Makes one line of store configuration, for example: param name=EXTERNAL_IP_MODE
// value="dual_stack".
std::string param(const std::string& name, const std::string& value)
{
    return "param name=" + name + " value=\"" + value + "\"\n";
}

// A parameter added to the running store, as the operator would.
void addParam(const char* name, const char* value)
{
    CfgSHMMng m;
    // A fatal failure here leaves only this helper, not the calling test, which then fails on the
    // value it expects to read.
    ASSERT_TRUE(m.mOpenSHM(CFGDA_APP_MODE));
    SysParam p{};
    snprintf(p.mName, sizeof(p.mName), "%s", name);
    snprintf(p.mValue, sizeof(p.mValue), "%s", value);
    EXPECT_TRUE(m.mSetSysParam(p, uFalse));
    m.mCloseSHM();
}

// Error 5 is the store's answer for a parameter that does not exist; the getter then falls back to
// IPv4.
const char kVerReadFail[] = "<loadIPVer> : scfgGetSysParamValue(EXTERNAL_IP_VERSION) fail. err(5:NOT_EXIST)";

TEST_F(CcUtil, VersionIsReadUntilKnownThenKept)
{
    Store st(0x5C0C0502, kHaKey);
    ASSERT_TRUE(st.ok());
    Log log;
    for (int i = 0; i < 3; i++) {
        // Lets each pass write its line in full, so that a count of 3 proves three reads: a failed
        // read is not cached.
        uLogSiteRestart();
        EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v4);
    }
    EXPECT_EQ(log.count(kVerReadFail), 3u);

    addParam("EXTERNAL_IP_VERSION", "ipv6");
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v6);
    // Loading the version also sets the matching mode value that other code reads from this
    // global.
    EXPECT_EQ(g_DefaultIPvMode, bkIPvModeV6);
    EXPECT_TRUE(log.has("<loadIPVer> : parameter[EXTERNAL_IP_VERSION] = [ipv6] OK. (ipVer_v6)"));

    // Fixed for the process: not even a store gone away is noticed.
    while (scfgIsOpen())
        scfgClose();
    log.clear();
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v6);
    EXPECT_FALSE(log.has("loadIPVer"));
}

// Each setting's first outcome is the node's own fact; a use per message
// that reads the missing setting again must not write a line each.
TEST_F(CcUtil, FirstOutcomeOfEachReadWholeRepeatsLimited)
{
    Store st(0x5C0C0505, kHaKey);
    ASSERT_TRUE(st.ok());
    Log log;
    EXPECT_EQ(ccUtilGetDefaultIPVer(), ipVer_v4);
    EXPECT_EQ(ccUtilGetDefaultIPMode(), uFalse);
    // Exactly one whole line for each of the two settings, although both reads fail with the same
    // error.
    EXPECT_EQ(log.count(kVerReadFail), 1u) << log.text();
    EXPECT_EQ(log.count("<loadIPMode> : scfgGetSysParamValue(EXTERNAL_IP_MODE) fail. err(5:NOT_EXIST)"), 1u)
        << log.text();

    for (int i = 0; i < 20; i++)
        (void)ccUtilGetDefaultIPVer();
    uLogTallyFlush();
    // Twenty more failing reads may add at most one further line with this text; the rest show up
    // only in the tally.
    EXPECT_LE(log.count(kVerReadFail), 2u) << log.text();
    EXPECT_TRUE(log.has("more like this")) << log.text();

    // A word the node does not know is a new outcome, read per use too.
    addParam("EXTERNAL_IP_VERSION", "IPv5");
    // An unknown word is not kept, so each of these calls reads the store again and meets the same
    // value.
    for (int i = 0; i < 20; i++)
        (void)ccUtilGetDefaultIPVer();
    uLogTallyFlush();
    const char unknown[] = "<loadIPVer> : unknown parameter[EXTERNAL_IP_VERSION] value[IPv5]";
    EXPECT_GE(log.count(unknown), 1u) << log.text();
    EXPECT_LE(log.count(unknown), 2u) << log.text();
}

TEST_F(CcUtil, VersionAndModeWords)
{
    // The words are compared without regard to case. Only a known word is kept; an unknown or
    // missing one gives IPv4 or mode off and is read again at the next use.
    struct Case {
        const char* name;
        const char* value; // null: missing
        int         want;  // B_ipVer or the mode flag
        bool        kept;  // read once, not again
    } cases[] = {
        {"EXTERNAL_IP_VERSION", "ipv6", ipVer_v6, true},
        {"EXTERNAL_IP_VERSION", "IPV4", ipVer_v4, true},
        {"EXTERNAL_IP_VERSION", "IPv5", ipVer_v4, false},
        {"EXTERNAL_IP_VERSION", nullptr, ipVer_v4, false},
        {"EXTERNAL_IP_MODE", "dual_stack", uTrue, true},
        {"EXTERNAL_IP_MODE", "Single_Stack", uFalse, true},
        {"EXTERNAL_IP_MODE", "triple", uFalse, false},
        {"EXTERNAL_IP_MODE", nullptr, uFalse, false},
    };
    for (const Case& c : cases) {
        const bool isVer = strcmp(c.name, "EXTERNAL_IP_VERSION") == 0;
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(missing)"));
        // All eight cases share one process, so a version kept by one case would otherwise answer
        // for the next.
        resetIPState();
        Store st(0x5C0C0503, kHaKey, c.value ? param(c.name, c.value) : "");
        ASSERT_TRUE(st.ok());
        Log       log;
        const int first = isVer ? (int)ccUtilGetDefaultIPVer() : (int)ccUtilGetDefaultIPMode();
        // Without the restart a second read would only be counted, and could not be told from no
        // read at all.
        uLogSiteRestart();
        const int second = isVer ? (int)ccUtilGetDefaultIPVer() : (int)ccUtilGetDefaultIPMode();
        EXPECT_EQ(first, c.want);
        EXPECT_EQ(second, c.want);
        const std::string fn = isVer ? "<loadIPVer>" : "<loadIPMode>";
        // The line break at the end matters: it matches the line of the plain read and not the
        // later one that goes on with "OK.".
        const std::string read = c.value ? fn + " : parameter[" + c.name + "] = [" + c.value + "]\n"
                                         : fn + " : scfgGetSysParamValue(" + c.name + ") fail";
        // Two calls were made: a kept value is read by the first only, any other by both.
        EXPECT_EQ(log.count(read), c.kept ? 1u : 2u);
        if (c.value != nullptr && !c.kept) {
            EXPECT_TRUE(log.has(fn + " : unknown parameter[" + c.name + "] value[" + c.value + "]"));
        }
        if (c.kept) {
            // The mode line shows the version in force, which is still the start one.
            EXPECT_TRUE(log.has(fn + " : parameter[" + c.name + "] = [" + c.value + "] OK. (" +
                                STR_B_ipVer(isVer ? (B_ipVer)c.want : ipVer_v4) + ")"));
        }
    }
}

TEST_F(CcUtil, ClassifyCheckAndSave)
{
    Store st(0x5C0C0504, kHaKey);
    ASSERT_TRUE(st.ok());
    struct Case {
        B_ipVer     ver;
        const char* in;
        int         getVer; // B_ipVer of ccUtilGetIPVer, -1: fails
        bool        check;
        const char* saved;     // ccUtilSaveIP, null: fails
        const char* savedDual; // ccUtilSaveIPForDual, null: fails
    } cases[] = {
        {ipVer_v4, "10.1.2.3", ipVer_v4, true, "10.1.2.3", "10.1.2.3"},
        {ipVer_v4, "::1", ipVer_v6, false, nullptr, "::1"},
        {ipVer_v4, "", -1, true, "0.0.0.0", "::"},
        {ipVer_v6, "::1", ipVer_v6, true, "::1", "::1"},
        {ipVer_v6, "2001:DB8::0001", ipVer_v6, true, "2001:db8::1", "2001:db8::1"},
        {ipVer_v6, "10.1.2.3", ipVer_v4, false, nullptr, "10.1.2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(STR_B_ipVer(c.ver)) + " [" + c.in + "]");
        // Sets the version directly, so no getter falls back to the store during the case.
        setIPVer(c.ver);
        Log     log;
        B_ipVer got = ipVer_none;
        EXPECT_EQ(ccUtilGetIPVer(c.in, &got), c.getVer >= 0 ? uTrue : uFalse);
        if (c.getVer >= 0) {
            EXPECT_EQ(got, c.getVer);
        }
        EXPECT_EQ(ccUtilCheckIPVer(c.in), c.check ? uTrue : uFalse);
        xc8 buf[INET6_ADDRSTRLEN] = "old";
        EXPECT_EQ(ccUtilSaveIP(c.in, buf, sizeof(buf)), c.saved ? uTrue : uFalse);
        if (c.saved != nullptr) {
            EXPECT_STREQ(buf, c.saved);
        } else {
            EXPECT_TRUE(log.has(std::string("<ccUtilSaveIP> : (") + c.in + ") not form [" + STR_B_ipVer(c.ver) +
                                "]. err(5)"));
        }
        EXPECT_EQ(ccUtilSaveIPForDual(c.in, buf, sizeof(buf)), c.savedDual ? uTrue : uFalse);
        if (c.savedDual != nullptr) {
            EXPECT_STREQ(buf, c.savedDual);
        }
    }
}

TEST_F(CcUtil, BadArgumentsAndShortBuffers)
{
    Log log;
    setIPVer(ipVer_v4);
    B_ipVer v = ipVer_none;
    xc8     buf[INET6_ADDRSTRLEN];
    EXPECT_EQ(ccUtilCheckIPVer(nullptr), uFalse);
    EXPECT_TRUE(log.has("<ccUtilCheckIPVer> : ipStr is null"));
    EXPECT_EQ(ccUtilGetIPVer(nullptr, &v), uFalse);
    // Both bad calls log through the same site; without the restart the second would only be
    // counted and the expected 2 not reached.
    uLogSiteRestart();
    EXPECT_EQ(ccUtilGetIPVer("::1", nullptr), uFalse);
    EXPECT_EQ(log.count("<ccUtilGetIPVer> : ipStr("), 2u);
    EXPECT_EQ(ccUtilSaveIP("10.1.2.3", buf, 0), uFalse);
    uLogSiteRestart();
    EXPECT_EQ(ccUtilSaveIPForDual(nullptr, buf, sizeof(buf)), uFalse);
    EXPECT_EQ(log.count("or buffLen("), 2u);
    // A text cut short would pass for another address.
    memcpy(buf, "old", 4);
    // The text needs 12 bytes with its terminator and the buffer is given as 8, so the save fails
    // instead of cutting it.
    EXPECT_EQ(ccUtilSaveIP("10.11.12.13", buf, 8), uFalse);
    EXPECT_EQ(ccUtilSaveIPForDual("2001:db8::1", buf, 8), uFalse);
    // Eight characters and the terminator make 9, the smallest length that works.
    EXPECT_EQ(ccUtilSaveIP("10.1.2.3", buf, 9), uTrue);
    EXPECT_STREQ(buf, "10.1.2.3");
}

TEST_F(CcUtil, AddressInfoInOneStep)
{
    // One row per call. On any error the version stays ipVer_none and the buffer stays "old", even
    // where just one of the two pointers is null: no output is written before everything has been
    // checked.
    struct Case {
        B_ipVer      ver;
        const char*  in;
        bool         nullVer, nullOut, dual;
        B_dhErrCause want;
        B_ipVer      gotVer;
        const char*  out;
    } cases[] = {
        {ipVer_v4, "10.1.2.3", false, false, false, dhErrCause_OK, ipVer_v4, "10.1.2.3"},
        {ipVer_v4, "::1", false, false, false, dhErrCause_INVALID_IP_VERSION, ipVer_none, "old"},
        {ipVer_v4, "10.1.2.3", true, false, false, dhErrCause_INPUT_PARAMETER_ERROR, ipVer_none, "old"},
        {ipVer_v4, "10.1.2.3", false, true, false, dhErrCause_INPUT_PARAMETER_ERROR, ipVer_none, "old"},
        {ipVer_v4, "", false, false, false, dhErrCause_INPUT_PARAMETER_ERROR, ipVer_none, "old"},
        {ipVer_v6, "::1", false, false, false, dhErrCause_OK, ipVer_v6, "::1"},
        {ipVer_v4, "::1", false, false, true, dhErrCause_OK, ipVer_v6, "::1"},
        {ipVer_v6, "10.1.2.3", false, false, true, dhErrCause_OK, ipVer_v4, "10.1.2.3"},
        {ipVer_v6, "10.1.2.3", true, false, true, dhErrCause_INPUT_PARAMETER_ERROR, ipVer_none, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(STR_B_ipVer(c.ver)) + " [" + c.in + "]" + (c.dual ? " dual" : "") +
                     (c.nullVer ? " null ipVer" : "") + (c.nullOut ? " null out" : ""));
        setIPVer(c.ver);
        Log     log;
        B_ipVer v = ipVer_none;
        xc8     out[INET6_ADDRSTRLEN] = "old";
        B_ipVer* pv = c.nullVer ? nullptr : &v;
        xc8*     po = c.nullOut ? nullptr : out;
        // The dual variant skips the comparison with the default version, which is why "::1" under
        // IPv4 succeeds there and fails in the plain one.
        B_dhErrCause r = c.dual ? ccUtilGetIPInfoForDual(c.in, pv, po, sizeof(out))
                                : ccUtilGetIPInfo(c.in, pv, po, sizeof(out));
        EXPECT_EQ(r, c.want);
        EXPECT_EQ(v, c.gotVer);
        EXPECT_STREQ(out, c.out);
        // A null ipVer is found only after the version check has passed.
        if (c.nullVer && !c.dual) {
            EXPECT_TRUE(log.has("<ccUtilCheckIPVer> : (10.1.2.3) form [ipVer_v4] OK"));
        }
    }
}

// "localhost" mapped to both families: the default version decides.
TEST_F(CcUtil, NameOfBothFamiliesTakesTheDefault)
{
    for (B_ipVer ver : {ipVer_v4, ipVer_v6}) {
        // The body reports through its return value: 1 for a wrong version, 2 for a failed save, 3
        // for a wrong address, 0 when all matched.
        int rc = withHosts(kBothFamilies, [ver] {
            setIPVer(ver);
            B_ipVer got = ipVer_none;
            xc8     buf[INET6_ADDRSTRLEN] = {};
            if (ccUtilGetIPVer("localhost", &got) != uTrue || got != ver)
                return 1;
            if (ccUtilSaveIP("localhost", buf, sizeof(buf)) != uTrue)
                return 2;
            return strcmp(buf, ver == ipVer_v6 ? "::1" : "127.0.0.1") == 0 ? 0 : 3;
        });
        // The result of withHosts also tells when the hosts file could not be replaced; the test
        // is then skipped rather than failed.
        if (rc == kNoPrivateHosts)
            GTEST_SKIP() << "no private /etc/hosts on this machine";
        EXPECT_EQ(rc, 0) << STR_B_ipVer(ver);
    }
}

TEST_F(CcUtil, ConvertVersionAndMode)
{
    // IPv6 is made the default so that a mode without a version of its own is seen to take the
    // default rather than a fixed IPv4.
    setIPVer(ipVer_v6);
    Log log;
    struct V {
        B_ipVer   in;
        BkIPvMode want;
    } vers[] = {{ipVer_v4, bkIPvModeV4}, {ipVer_v6, bkIPvModeV6}, {ipVer_none, bkIPvModeAll}, {ipVer_max, bkIPvModeAll}};
    for (const V& c : vers) {
        uLogSiteRestart();
        EXPECT_EQ(ccUtilCnvtType(c.in), c.want) << c.in;
    }
    // Only ipVer_none and ipVer_max count as unknown; both turn into the mode for all versions.
    EXPECT_EQ(log.count("<ccUtilCnvtType> : unknown ipVer["), 2u);

    struct M {
        BkIPvMode in;
        B_ipVer   want;
    } modes[] = {{bkIPvModeV4, ipVer_v4}, {bkIPvModeV6, ipVer_v6}, {bkIPvModeAll, ipVer_v6}, {BkIPvMode(9), ipVer_v6}};
    for (const M& c : modes) {
        uLogSiteRestart();
        EXPECT_EQ(ccUtilCnvtType(c.in), c.want) << c.in;
    }
    // bkIPvModeAll takes the default version silently because it is a known mode; only the value 9
    // is reported, and it gets the same default.
    EXPECT_EQ(log.count("<ccUtilCnvtType> : unknown bkIPvMode["), 1u);
    EXPECT_TRUE(log.has("<ccUtilCnvtType> : unknown bkIPvMode[9]"));
}

TEST_F(CcUtil, SignedThirtyTwoBitNumbers)
{
    // The prefix picks the base as in strtol with base 0: "0x1F" is 31 and "010" is octal 8, so
    // "08" stops at the 8 and fails. Leading blanks and a sign are accepted, trailing ones are
    // not, and an empty text counts as 0.
    struct Case {
        const char* in;
        bool        ok;
        xi32        want;
        const char* line; // of a failure
    } cases[] = {
        {"0x1F", true, 31, nullptr},
        {"010", true, 8, nullptr},
        {"-2147483648", true, INT32_MIN, nullptr},
        {"2147483647", true, INT32_MAX, nullptr},
        {" +42", true, 42, nullptr},
        {"", true, 0, nullptr},
        {"08", false, 0, ".. starptr:0x"},
        {"12 ", false, 0, ".. starptr:0x"},
        {"0x", false, 0, ".. starptr:0x"},
        {"2147483648", false, 0, "is too big or low!!"},
        {"-2147483649", false, 0, "is too big or low!!"},
        {"99999999999999999999", false, 0, ",errno:34)... converting fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.in + "]");
        Log  log;
        // A value no case expects: if it is still there after a failure, the output was not
        // touched.
        xi32 v = 77;
        EXPECT_EQ(ccUtilGetInt(c.in, &v), c.ok ? uTrue : uFalse);
        EXPECT_EQ(v, c.ok ? c.want : 77);
        if (!c.ok) {
            EXPECT_TRUE(log.has(std::string("<ccUtilGetInt> input:") + c.in + "(strtol:"));
            EXPECT_TRUE(log.has(c.line));
        }
    }
    xi32 v = 0;
    EXPECT_EQ(ccUtilGetInt(nullptr, &v), uFalse);
    EXPECT_EQ(ccUtilGetInt("1", nullptr), uFalse);
}

} // namespace
