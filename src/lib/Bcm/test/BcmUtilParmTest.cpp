// The call model's setting lookups on a node of the test's own: parameters
// and keys of the store, switches, the system-type table, and the
// system-information, timer, home-domain and load-distributor rows.
#include <cstring>
#include <string>
#include <tuple>

#include "BcmCfgTestUtil.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmUtil.h"

using namespace bcmtest;

namespace {

// Written into an output before a call: if it is still there afterwards, the function did not
// write. The tables below also use it as the expected value for exactly that case.
constexpr xui32 kUntouched = 0xdeadbeef;

}  // namespace

// Each name is read through both getters, so a row shows how the parameter and the key lookup
// treat the same name, and that a value stored for one leaves the other at its default.
TEST(BcmUtilParm, StoreParametersAndKeys)
{
    struct Case {
        const char* what;
        // The first inner list holds stored parameters and the second stored keys; with both
        // empty, the built-in default rows are what answers.
        CfgSpec     spec;
        const char* name;
        xui32       parm;   // bcmUtilGetParm, kUntouched: output left as it was
        xui32       key;    // bcmUtilGetShmKey
        const char* log;    // a line that must be written, or null
    } cases[] = {
        // A default row reads as decimal for one and as hexadecimal for the other.
        {"empty store, default parameter", {}, "CSCF_CALL_AHT", 120, 0x120, nullptr},
        {"empty store, default key", {}, "CSCF_ZOVE_CONTEXT_SHMKEY", 0, 0x77883306,
         "ShmKey[CSCF_ZOVE_CONTEXT_SHMKEY] = (77883306:2005414662)"},
        {"unknown name", {}, "CSCF_NO_SUCH", kUntouched, 0, "scfgGetSysParamValue(CSCF_NO_SUCH) fail. err("},
        {"unknown key", {}, "CSCF_NO_SUCH", kUntouched, 0, "scfgGetShmKey(CSCF_NO_SUCH) fail. err("},
        {"store wins", {{{"CSCF_CALL_AHT", "300"}}, {}}, "CSCF_CALL_AHT", 300, 0x120, "Parm[CSCF_CALL_AHT] = 300"},
        {"hexadecimal text reads as 0", {{{"CSCF_CALL_CPS", "0x10"}}, {}}, "CSCF_CALL_CPS", 0, 0x350, nullptr},
        {"leading digits", {{{"CSCF_CALL_CPS", "12abc"}}, {}}, "CSCF_CALL_CPS", 12, 0x350, nullptr},
        {"store key wins", {{}, {{"CSCF_FS_CALL_SHMKEY", 0x1234}}}, "CSCF_FS_CALL_SHMKEY", 0, 0x1234,
         "ShmKey[CSCF_FS_CALL_SHMKEY] = (00001234:4660)"},
    };
    // Each case gets a node of its own, so a value stored by one case cannot answer for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfgNode node(c.spec, false);
        ASSERT_TRUE(node.ok());
        ULogCapture log("bcm-parm", ULogCapture::kAllLevels, MOD_APP);
        xui32 out = kUntouched;
        // An unknown name returns 0, which is also a valid value: "0x10" reads as 0 too. The
        // output tells them apart, since it is written with 0 in one case and left alone in the
        // other.
        EXPECT_EQ(bcmUtilGetParm(c.name, &out), c.parm == kUntouched ? 0u : c.parm);
        EXPECT_EQ(out, c.parm);
        // The default text of CSCF_CALL_AHT reads as 120 above and as 0x120, which is 288, here.
        // The stored 300 changes the parameter only; the key stays 0x120.
        EXPECT_EQ(bcmUtilGetShmKey(c.name), c.key);
        // The key lines show one number twice, in hexadecimal and in decimal: 00001234 and 4660
        // are the same key.
        if (c.log != nullptr) {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        }
    }
}

// Both switches get the same text in each case. A missing parameter leaves them on, and so does a
// lower-case "no", so switching off takes the two capital letters.
TEST(BcmUtilParm, SwitchesAreOffOnlyForExactlyNO)
{
    struct Case {
        // A null pointer stands for a parameter that is not stored at all, which takes another
        // path through the getters than a wrong text does.
        const char* ovlc;   // null: no parameter
        Boolean     on;
    } cases[] = {{"NO", uFalse}, {"no", uTrue}, {"No", uTrue}, {"x", uTrue}, {nullptr, uTrue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ovlc ? c.ovlc : "(missing)");
        CfgSpec s;
        if (c.ovlc != nullptr) {
            s.params["CHECK_OVLC"] = c.ovlc;
            s.params["USE_REG_QOS"] = c.ovlc;
        }
        CfgNode node(s, false);
        ASSERT_TRUE(node.ok());
        ULogCapture log("bcm-switch", ULogCapture::kAllLevels, MOD_APP);
        EXPECT_EQ(bcmUtilCheckOVLC(), c.on);
        EXPECT_EQ(bcmUtilCheckRegQos(), c.on);
        // A missing parameter writes a line of its own, and the switch still reads as on.
        if (c.ovlc == nullptr) {
            EXPECT_TRUE(log.has("<bcmUtilCheckOVLC> : CHECK_OVLC have no parameter")) << log.text();
            EXPECT_TRUE(log.has("<bcmUtilCheckRegQos> : USE_REG_QOS have no parameter")) << log.text();
        } else {
            // The raw text is logged as well as the resulting switch, so that "no" with a result
            // of 1 can be recognised in the log.
            EXPECT_TRUE(log.has(std::string("Param[CHECK_OVLC] Value[") + c.ovlc + "]")) << log.text();
            EXPECT_TRUE(log.has(std::string("<bcmUtilCheckOVLC> : CheckOVLC(") + (c.on ? "1" : "0") + ")"));
            EXPECT_TRUE(log.has(std::string("<bcmUtilCheckRegQos> : checkRegQos (") + (c.on ? "1" : "0") + ")"));
        }
    }
}

// The node's one Retry-After: seconds up to a day, 0 for none; anything
// else is the default with a line.
TEST(BcmUtilParm, RetryAfterIsOneSettingOfTheStore)
{
    // Both ends of the range are covered: 0 and 86400 are taken, 86401 and -5 fall back to 120.
    // Unlike bcmUtilGetParm, which reads "12abc" as 12, this getter refuses "30s" as a whole.
    struct Case {
        const char* text;   // null: no parameter
        xui32       secs;
        // Tells the two ways to 120 apart: a missing parameter takes it silently, whereas a
        // refused text, the empty one included, also writes a line.
        bool        refused;
    } cases[] = {{nullptr, 120, false}, {"30", 30, false}, {"0", 0, false},       {"86400", 86400, false},
                 {"86401", 120, true},  {"-5", 120, true},  {"30s", 120, true},   {"", 120, true},
                 {"0x1e", 120, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        CfgSpec s;
        if (c.text != nullptr)
            s.params["CSCF_RETRY_AFTER"] = c.text;
        CfgNode node(s, false);
        ASSERT_TRUE(node.ok());
        ULogCapture log("bcm-retry", ULogCapture::kAllLevels, MOD_APP);
        EXPECT_EQ(bcmUtilGetRetryAfter(), c.secs);
        // Compared with the flag and not just expected, so an accepted value that writes the
        // refusal line fails too.
        EXPECT_EQ(log.has("<bcmUtilGetRetryAfter> : CSCF_RETRY_AFTER is no number of seconds up to 86400. 120 used"),
                  c.refused)
            << log.text();
    }
}

// The branch key is 32 hexadecimal digits or nothing: anything else reads
// as malformed, for the start-up to refuse, with the key left as it was and
// no line that could show the value.
TEST(BcmUtilParm, BranchKeyIsThirtyTwoHexDigitsNeverLogged)
{
    // Digits of both cases are mixed, so a parser that accepts only one of them fails on the first
    // valid key.
    const std::string hex = "00112233445566778899aAbBcCdDeEfF";
    struct Case {
        const char*  what;
        std::string  text;   // empty with set false: no parameter
        // Needed because an empty text alone is ambiguous: a key that is not stored reads as
        // unset, a stored empty one as malformed.
        bool         set;
        BcmBranchKey read;
    } cases[] = {{"missing", "", false, bcmBranchKey_unset},
                 {"32 digits, either case", hex, true, bcmBranchKey_set},
                 {"empty", "", true, bcmBranchKey_malformed},
                 {"31 digits", hex.substr(1), true, bcmBranchKey_malformed},
                 {"33 digits", hex + "0", true, bcmBranchKey_malformed},
                 {"not hexadecimal", "g" + hex.substr(1), true, bcmBranchKey_malformed}};
    // The malformed texts each break one thing: 31 and 33 digits miss the length by one, and the
    // text with "g" keeps 32 characters, so that only the digit check can refuse it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CfgSpec s;
        if (c.set)
            s.params["CSCF_BRANCH_KEY"] = c.text;
        CfgNode node(s, false);
        ASSERT_TRUE(node.ok());
        ULogCapture log("bcm-branchkey", ULogCapture::kAllLevels);
        xuc8        key[16];
        // A pattern other than zero, so that a getter that clears the key on failure is noticed as
        // well as one that fills it.
        memset(key, 0x5a, sizeof(key));
        EXPECT_EQ(bcmUtilGetBranchKey(key), c.read);
        // Two digits make one byte, the first digit being the upper half: "aA" gives 0xaa.
        const xuc8 want[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
        xuc8       untouched[16];
        memset(untouched, 0x5a, sizeof(untouched));
        // A refused text may not leave part of a key behind. The one with 33 digits begins with 32
        // valid ones, so its length has to be checked before the caller's array is written.
        EXPECT_EQ(memcmp(key, c.read == bcmBranchKey_set ? want : untouched, sizeof(key)), 0);
        // Searches for 20 characters from the middle, so a line that shows the value with its ends
        // cut off is caught too. The size check keeps substr from throwing on the empty text.
        if (c.text.size() > 24) {
            EXPECT_FALSE(log.has(c.text.substr(4, 20))) << log.text();
        }
    }
}

// Block names map to system types by exact case, and the type leads back to the block name or the
// SLD name. A failed lookup gives SysType_none or an empty string, not a null pointer.
TEST(BcmUtilParm, SystemTypeTable)
{
    ULogCapture log("bcm-systype", ULogCapture::kAllLevels, MOD_APP);
    EXPECT_EQ(bcmUtilGetSysType("ZOVE"), SysType_icscf);
    EXPECT_EQ(bcmUtilGetSysType("SBCM"), SysType_scscf);
    EXPECT_EQ(bcmUtilGetSysType("zove"), SysType_none);
    EXPECT_TRUE(log.has("<bcmUtilGetSysType> : Blk(zove) have no system type")) << log.text();
    // A null name is answered like an unknown one, without being read.
    EXPECT_EQ(bcmUtilGetSysType(nullptr), SysType_none);
    EXPECT_STREQ(bcmUtilGetSLDName(SysType_icscf), "ISLD");
    EXPECT_STREQ(bcmUtilGetBlkName(SysType_bgcf), "BCCF");
    EXPECT_STREQ(bcmUtilGetSLDName(SysType_pcscf), "PSLD");
    EXPECT_STREQ(bcmUtilGetBlkName(SysType_none), "");
    EXPECT_TRUE(log.has("<bcmUtilGetBlkName> : SysType(SysType_none) have no system type")) << log.text();
    uLogSiteRestart();
    // 9 is outside the named types, so the log line has nothing between its parentheses where the
    // one for SysType_none shows that name.
    EXPECT_STREQ(bcmUtilGetSLDName((B_sysType)9), "");
    EXPECT_TRUE(log.has("<bcmUtilGetSLDName> : SysType() have no system type")) << log.text();
}

// The whole text is compared: "ye" is too short, "yes " has a blank too many, and neither counts.
// One table serves both functions, which also shows that neither accepts the other's word.
TEST(BcmUtilParm, YesAndSeqAreWholeWordsAnyCase)
{
    struct Case {
        const char* text;
        Boolean     yes, seq;
    } cases[] = {
        {"yes", uTrue, uFalse}, {"YES", uTrue, uFalse}, {"yEs", uTrue, uFalse}, {"Y", uFalse, uFalse},
        {"yes ", uFalse, uFalse}, {"ye", uFalse, uFalse}, {"", uFalse, uFalse},  {"SEQ", uFalse, uTrue},
        {"seq", uFalse, uTrue}, {"seqx", uFalse, uFalse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bcmUtilIsYes(c.text), c.yes);
        EXPECT_EQ(bcmUtilIsSeqFork(c.text), c.seq);
    }
    // Started after the loop, so the line found below comes from the null inputs and not from one
    // of the texts.
    ULogCapture log("bcm-yes", ULogCapture::kAllLevels, MOD_APP);
    EXPECT_EQ(bcmUtilIsYes(nullptr), uFalse);
    EXPECT_EQ(bcmUtilIsSeqFork(nullptr), uFalse);
    EXPECT_TRUE(log.has("<bcmUtilIsYes> : input is NULL")) << log.text();
}

// Fills some system-information rows and leaves use100Reinvite and the type 1 IOI out, so the same
// getters are seen with a row and without one.
TEST(BcmUtilParm, SystemInformationRows)
{
    CfgNode node;
    ASSERT_TRUE(node.ok());
    CfgNode::sysInfo(systemInfoType_useQos, "YES");
    // The row exists, but "Y" is not the whole word, so the getter below has to answer uFalse.
    CfgNode::sysInfo(systemInfoType_authReRegi, "Y");
    CfgNode::sysInfo(systemInfoType_useRestoration, "yes");
    CfgNode::sysInfo(systemInfoType_useRegQos, "no");
    CfgNode::sysInfo(systemInfoType_type2Ioi, "ioi-two");
    CfgNode::sysInfo(systemInfoType_networkId, "net-7");
    // Forty characters fill the field.
    CfgNode::sysInfo(systemInfoType_type3Ioi, "0123456789012345678901234567890123456789");

    ULogCapture log("bcm-sysinfo", ULogCapture::kAllLevels, MOD_APP);
    EXPECT_EQ(bcmUtilIsUseQOS(), uTrue);
    EXPECT_EQ(bcmUtilIsReRegAuth(), uFalse);
    EXPECT_EQ(bcmUtilIsUseRestoration(), uTrue);
    EXPECT_EQ(bcmUtilIsUseRegQOS(), uFalse);
    // Nothing was stored for this item. The answer is the same uFalse as for a stored "no", and
    // the log line is what tells the two apart.
    EXPECT_EQ(bcmUtilIsUse100ReINVITE(), uFalse);
    EXPECT_TRUE(log.has("<bcmUtilIsUse100ReINVITE> : cscfDHGetSystemInfo(systemInfoType_use100Reinvite) is NULL"))
        << log.text();

    EXPECT_STREQ(bcmUtilGetDefNetID(), "net-7");
    EXPECT_STREQ(bcmUtilGetDefIOI(bcmIOI_Type_2), "ioi-two");
    // With 40 characters there is no room for an overlong read to go unnoticed: the text has to
    // come back whole and with nothing behind it.
    EXPECT_STREQ(bcmUtilGetDefIOI(bcmIOI_Type_3), "0123456789012345678901234567890123456789");
    EXPECT_STREQ(bcmUtilGetDefIOI(bcmIOI_Type_1), "");
    EXPECT_TRUE(log.has("cscfDHGetSystemInfo() is NULL")) << log.text();
    // 4 is no known IOI type; it is refused with a line of its own instead of being looked up.
    EXPECT_STREQ(bcmUtilGetDefIOI((BcmIOIType)4), "");
    EXPECT_TRUE(log.has("<bcmUtilGetDefIOI> : unknown ioi type(4)")) << log.text();

    // An item not provisioned takes its default: no event at the levels a
    // live node runs with.
    ULogCapture live("bcm-sysinfo-live", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    EXPECT_EQ(bcmUtilIsUse100ReINVITE(), uFalse);
    EXPECT_STREQ(bcmUtilGetDefIOI(bcmIOI_Type_1), "");
    // The same two lookups wrote lines when each level was captured; here they may write none,
    // which pins those lines to a lower level.
    EXPECT_EQ(live.text(), "");
}

// The getter returns milliseconds whatever unit the row has: 2 s give 2000, 1 min gives 60000, and
// a row with timerUnit_none is taken as milliseconds already.
TEST(BcmUtilParm, TransactionTimers)
{
    struct Case {
        const char*     what;
        SipTrsTimerType sip;
        // An int and not the enum type, so that -1 can mean no row and 5 can stand for a unit that
        // does not exist.
        int             unit;   // -1: no row
        xui32           value;
        // An absent row and a value of 0 both give the default, 500 for T1. An unknown unit gives
        // 0 instead, so 0 marks a row that could not be read.
        xui32           ms;
    } cases[] = {
        {"T1 without row", sipTrsTimerT1, -1, 0, 500},
        {"T1 of 2 s", sipTrsTimerT1, timerUnit_sec, 2, 2000},
        {"T1 of 0 takes the default", sipTrsTimerT1, timerUnit_sec, 0, 500},
        {"T1 of unit 5", sipTrsTimerT1, 5, 2, 0},
        {"T2 of 1 min", sipTrsTimerT2, timerUnit_min, 1, 60000},
        {"T2 without unit", sipTrsTimerT2, timerUnit_none, 3000, 3000},
        {"T4 of 700 ms", sipTrsTimerT4, timerUnit_msec, 700, 700},
        {"T4 of 1 hour", sipTrsTimerT4, timerUnit_hour, 1, 3600000},
        {"T4 without row", sipTrsTimerT4, -1, 0, 5000},
    };
    CfgNode node;
    ASSERT_TRUE(node.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table uses T1, T2 and T4 alone, so what is neither of the first two is taken as T4.
        // A case for another timer would need a branch of its own here.
        const B_TimerType tt = c.sip == sipTrsTimerT1 ? timerType_t1 : c.sip == sipTrsTimerT2 ? timerType_t2 : timerType_t4;
        // The node is shared by the cases, so the previous row has to go; otherwise "T4 without
        // row" would still read the hour stored just before.
        cscfDHDelTimerInfo(tt);
        if (c.unit >= 0)
            CfgNode::timer(tt, (B_TimerUnit)c.unit, c.value);
        EXPECT_EQ(bcmUtilGetTrsTimerIntv(c.sip), c.ms);
    }
    ULogCapture log("bcm-trs-timer", ULogCapture::kAllLevels, MOD_APP);
    // Rows other than the table's last ones: a row read again writes nothing.
    cscfDHDelTimerInfo(timerType_t1);
    // The table's last T1 row had the same unit with the value 2. Storing 3 makes this a different
    // row, and so the line is written.
    CfgNode::timer(timerType_t1, (B_TimerUnit)5, 3);
    EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT1), 0u);
    EXPECT_TRUE(log.has("<bcmUtilGetTrsTimerIntv> : Not support type")) << log.text();
    // Timer A has no row behind it: the getter returns 0 and names the timer it was asked for.
    EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerA), 0u);
    EXPECT_TRUE(log.has(std::string("<bcmUtilGetTrsTimerIntv> : (") + STR_SipTrsTimerType(sipTrsTimerA) + ") fail. "))
        << log.text();
    // The table's last read of T2 had a row, so its absence is now news. Two lines follow: the
    // failed lookup, and the default of 4000 ms that is used instead.
    cscfDHDelTimerInfo(timerType_t2);
    EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT2), 4000u);
    EXPECT_TRUE(log.has("<bcmUtilGetTrsTimerIntv>: cscfDHGetTimerInfo(timerType_t2) fail")) << log.text();
    EXPECT_TRUE(log.has("<bcmUtilGetTrsTimerIntv> : timerType_t2 intv(4000) msec")) << log.text();
}

// Unlike the transaction timers these are in seconds, and minimum and maximum are converted along
// with the interval: 30, 10 and 60 minutes give 1800, 600 and 3600.
TEST(BcmUtilParm, CallModelTimers)
{
    struct Case {
        const char* what;
        B_TimerType type;
        int         unit;   // -1: no row
        xui32       v, mn, mx;
        // A result of 0 has two forms. With a unit that cannot be read the outputs are not
        // written, while with neither a stored nor a default row they are set to 0.
        xui32       intv, outMin, outMax;   // kUntouched: not written
    } cases[] = {
        {"default row", timerType_regiExpire, -1, 0, 0, 0, 1800, 600, 3600},
        {"minutes", timerType_regiExpire, timerUnit_min, 30, 10, 60, 1800, 600, 3600},
        {"hours", timerType_subsExpire, timerUnit_hour, 1, 1, 2, 3600, 3600, 7200},
        {"seconds", timerType_alerting, timerUnit_sec, 45, 5, 90, 45, 5, 90},
        {"interval 0 takes the whole default row", timerType_MIN_SE, timerUnit_sec, 0, 7, 8, 90, 10, 240},
        {"milliseconds give 0", timerType_alerting, timerUnit_msec, 500, 1, 2, 0, kUntouched, kUntouched},
        {"no default row, a row of 0", timerType_noAnswer, timerUnit_sec, 0, 4, 8, 0, 4, 8},
        {"neither row", timerType_seqForkingIntv, -1, 0, 0, 0, 0, 0, 0},
        {"no default row", timerType_seqForkingIntv, timerUnit_sec, 3, 1, 9, 3, 1, 9},
    };
    // One node for the whole table, so each case begins by deleting the row of its own type.
    CfgNode node;
    ASSERT_TRUE(node.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cscfDHDelTimerInfo(c.type);
        // An interval of 0 makes the getter drop this whole row: for timerType_MIN_SE the stored 7
        // and 8 are ignored too, and 90, 10 and 240 come back. timerType_noAnswer has no default
        // row, so its 0, 4 and 8 stand.
        if (c.unit >= 0)
            CfgNode::timer(c.type, (B_TimerUnit)c.unit, c.v, c.mn, c.mx);
        // Reset for each case; a value left from the case before could hide that the getter wrote
        // nothing.
        xui32 mn = kUntouched, mx = kUntouched;
        EXPECT_EQ(bcmUtilGetTimerIntv(c.type, &mn, &mx), c.intv);
        EXPECT_EQ(mn, c.outMin);
        EXPECT_EQ(mx, c.outMax);
        // Callers may pass null for limits they don't need, and the interval has to be the same
        // then.
        EXPECT_EQ(bcmUtilGetTimerIntv(c.type, nullptr, nullptr), c.intv);
    }
    ULogCapture log("bcm-timer", ULogCapture::kAllLevels, MOD_APP);
    // Rows other than the table's last ones: a row read again writes nothing.
    cscfDHDelTimerInfo(timerType_alerting);
    // The table left 500 ms as the last row read for this type, so 250 is a change and the unit is
    // reported again.
    CfgNode::timer(timerType_alerting, timerUnit_msec, 250);
    bcmUtilGetTimerIntv(timerType_alerting, nullptr, nullptr);
    EXPECT_TRUE(log.has("<bcmUtilGetTimerIntv> : Not support type timerUnit_msec")) << log.text();
    cscfDHDelTimerInfo(timerType_regiExpire);
    // The table's last read of this type was the 30-minute row. The default row gives the same
    // 1800, 600 and 3600, yet the line is expected, because the source of the values has changed.
    bcmUtilGetTimerIntv(timerType_regiExpire, nullptr, nullptr);
    EXPECT_TRUE(log.has("<bcmUtilGetTimerIntv> : timerType_regiExpire intv(1800) min(600) max(3600) sec"))
        << log.text();
    // A row is stored and read first, so that the read after its deletion finds a change and
    // reports the missing row.
    CfgNode::timer(timerType_noResponse, timerUnit_sec, 5);
    bcmUtilGetTimerIntv(timerType_noResponse, nullptr, nullptr);
    cscfDHDelTimerInfo(timerType_noResponse);
    bcmUtilGetTimerIntv(timerType_noResponse, nullptr, nullptr);
    EXPECT_TRUE(log.has("<bcmUtilGetTimerIntv>: cscfDHGetTimerInfo(timerType_noResponse) fail")) << log.text();
}

// Whoever calls a timer getter, the log hears of a row only when it differs
// from the one that getter read last for the type: a caller reading it
// often writes no line each time, and still gets the same values.
TEST(BcmUtilParm, TimerGettersWriteOnlyARowThatChanged)
{
    // The steps are a sequence and can't be reordered: whether a line is due depends on the step
    // before. The same 180, 60 and 360 seconds are reported again when the unit goes from minutes
    // to seconds, so the row as stored is compared, not the converted values.
    struct Step {
        const char* what;
        bool        trs;    // bcmUtilGetTrsTimerIntv(T4), else bcmUtilGetTimerIntv(longDurationCall)
        int         unit;   // -1: no row
        xui32       v, mn, mx;
        xui32       intv, outMin, outMax;   // the getter's values (kUntouched: not written)
        const char* line;   // written for this read, or null: nothing written at all
    } steps[] = {
        {"a row", false, timerUnit_min, 3, 1, 5, 180, 60, 300, "timerType_longDurationCall intv(180) min(60) max(300) sec"},
        {"the same row again", false, timerUnit_min, 3, 1, 5, 180, 60, 300, nullptr},
        {"and again", false, timerUnit_min, 3, 1, 5, 180, 60, 300, nullptr},
        {"another maximum", false, timerUnit_min, 3, 1, 6, 180, 60, 360, "intv(180) min(60) max(360) sec"},
        {"the same seconds in another unit", false, timerUnit_sec, 180, 60, 360, 180, 60, 360,
         "intv(180) min(60) max(360) sec"},
        {"no row", false, -1, 0, 0, 0, 0, 0, 0, "cscfDHGetTimerInfo(timerType_longDurationCall) fail"},
        {"still no row", false, -1, 0, 0, 0, 0, 0, 0, nullptr},
        {"a unit it cannot read", false, timerUnit_msec, 9, 0, 0, 0, kUntouched, kUntouched,
         "Not support type timerUnit_msec"},
        {"that unit again", false, timerUnit_msec, 9, 0, 0, 0, kUntouched, kUntouched, nullptr},
        {"the first row back", false, timerUnit_min, 3, 1, 5, 180, 60, 300, "intv(180) min(60) max(300) sec"},
        {"T4 row", true, timerUnit_sec, 9, 0, 0, 9000, 0, 0, "timerType_t4 intv(9000) msec"},
        {"the same T4 row", true, timerUnit_sec, 9, 0, 0, 9000, 0, 0, nullptr},
        {"no T4 row", true, -1, 0, 0, 0, 5000, 0, 0, "cscfDHGetTimerInfo(timerType_t4) fail"},
        {"still no T4 row", true, -1, 0, 0, 0, 5000, 0, 0, nullptr},
        {"a T4 unit it cannot read", true, 5, 9, 0, 0, 0, 0, 0, "Not support type"},
        {"that T4 unit again", true, 5, 9, 0, 0, 0, 0, 0, nullptr},
    };
    CfgNode node;
    ASSERT_TRUE(node.ok());
    // Whatever was read before, the table starts after a read of no row.
    cscfDHDelTimerInfo(timerType_longDurationCall);
    cscfDHDelTimerInfo(timerType_t4);
    // The result is of no interest; the read makes "no row" the last thing this getter saw, so the
    // first step is a change whatever earlier tests left behind.
    bcmUtilGetTimerIntv(timerType_longDurationCall, nullptr, nullptr);
    bcmUtilGetTrsTimerIntv(sipTrsTimerT4);
    ULogCapture log("bcm-timer-read", ULogCapture::kAllLevels, MOD_APP);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const B_TimerType type = s.trs ? timerType_t4 : timerType_longDurationCall;
        // The row is deleted and stored anew even when its content stays the same. The steps
        // without a line therefore prove that the content is compared, not whether the row was
        // written.
        cscfDHDelTimerInfo(type);
        if (s.unit >= 0)
            CfgNode::timer(type, (B_TimerUnit)s.unit, s.v, s.mn, s.mx);
        // Done after the row is stored and right before the read, so the text below belongs to the
        // getter alone.
        log.clear();
        if (s.trs) {
            EXPECT_EQ(bcmUtilGetTrsTimerIntv(sipTrsTimerT4), s.intv);
        } else {
            xui32 mn = kUntouched, mx = kUntouched;
            EXPECT_EQ(bcmUtilGetTimerIntv(type, &mn, &mx), s.intv);
            EXPECT_EQ(mn, s.outMin);
            EXPECT_EQ(mx, s.outMax);
        }
        // Where no line is due, the whole text has to be empty, so a line with any other wording
        // fails as well.
        if (s.line != nullptr)
            EXPECT_TRUE(log.has(s.line)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

// Goes from an empty node to one with rows, so each lookup is seen failing first and then
// succeeding.
TEST(BcmUtilParm, HomeDomainsAndLoadDistributorRows)
{
    CfgNode node;
    ASSERT_TRUE(node.ok());
    ULogCapture log("bcm-domain", ULogCapture::kAllLevels, MOD_APP);
    // Starts as the marker because a failed match has to leave the caller's id as it was, which is
    // checked after both refusals.
    CscfDomainID id = kUntouched;
    EXPECT_EQ(bcmUtilGetDefDomainID(), 0u);
    EXPECT_STREQ(bcmUtilGetDefDomain(), "");
    EXPECT_TRUE(log.has("<bcmUtilGetDefDomain> : cscfDHGetDefDomain() is NULL")) << log.text();
    EXPECT_EQ(bcmUtilMatchDomain("home.net", &id), uFalse);
    EXPECT_TRUE(log.has("<bcmUtilMatchDomain> : cscfDHMatchDomain(home.net) fail")) << log.text();
    // Called before the same failure line of bcmUtilMatchDomain is expected a second time.
    uLogSiteRestart();
    EXPECT_EQ(bcmUtilMatchDomain("bad\r\nline", &id), uFalse);
    // The line break of the input may not reach the log raw: the text holds two backslashes before
    // each letter instead.
    EXPECT_TRUE(log.has("cscfDHMatchDomain(bad\\\\r\\\\nline) fail")) << log.text();
    EXPECT_EQ(id, kUntouched);

    for (auto [dom, idx, alg] : {std::tuple{"home.net", 3, sipDigestAlg_AKAv1_MD5}, {"other.org", 5, sipDigestAlg_MD5}}) {
        R_CSCF_HOME_DOMAIN r;
        // Columns not set below are zero and not whatever was on the stack.
        memset(&r, 0, sizeof(r));
        r.VCID = 1;
        snprintf(r.C_DOMAIN, sizeof(r.C_DOMAIN), "%s", dom);
        // This index is what the getters return as the domain's id: 3 for home.net and 5 for
        // other.org.
        r.C_DOMAIN_SHM_IDX = (xui16)idx;
        r.C_DEF_AUTH_TYPE = (xui32)alg;
        ASSERT_EQ(cscfDHSetHomeDomain(&r), uTrue);
    }
    // The default is stored by name. The getter finds the home-domain row of that name and answers
    // with its id, 5, so the row has to exist as well.
    CfgNode::sysInfo(systemInfoType_defHomeDomain, "other.org");
    EXPECT_EQ(bcmUtilGetDefDomainID(), 5u);
    EXPECT_STREQ(bcmUtilGetDefDomain(), "other.org");
    EXPECT_EQ(bcmUtilMatchDomain("home.net", &id), uTrue);
    EXPECT_EQ(id, 3u);
    EXPECT_TRUE(log.has("<bcmUtilMatchDomain> : Domain Matching  (home.net) to (3)")) << log.text();
    // A null name and a null output are both refused, even though home.net itself would match.
    EXPECT_EQ(bcmUtilMatchDomain(nullptr, &id), uFalse);
    EXPECT_EQ(bcmUtilMatchDomain("home.net", nullptr), uFalse);
    // The algorithm is looked up by the domain's id, not its name. Id 4 lies between the two
    // stored ones and has no row, so it gives sipDigestAlg_Unknown.
    EXPECT_EQ(bcmUtilGetAlg(3), sipDigestAlg_AKAv1_MD5);
    EXPECT_EQ(bcmUtilGetAlg(4), sipDigestAlg_Unknown);
    EXPECT_TRUE(log.has("<bcmUtilGetAlg> : cscfDHGetDefDomain(4) is NULL")) << log.text();

    // The own system type is the process object's.
    for (B_sysType t : {SysType_icscf, SysType_pcscf}) {
        R_CSCF_LD_INFO r;
        memset(&r, 0, sizeof(r));
        r.VCID = 1;
        // Both rows have the same VCID and differ in the system type, so it is the type that
        // decides which row a lookup finds.
        r.C_SYS_TYPE = t;
        snprintf(r.C_SYSTEM_DOMAIN, sizeof(r.C_SYSTEM_DOMAIN), "%s", t == SysType_icscf ? "icscf.home.net" : "pcscf.home.net");
        snprintf(r.C_SYSTEM_DOMAIN_V6, sizeof(r.C_SYSTEM_DOMAIN_V6), "v6.%s",
                 t == SysType_icscf ? "icscf.home.net" : "pcscf.home.net");
        r.C_IPSEC_PORT = t == SysType_icscf ? 5066 : 5064;
        ASSERT_EQ(cscfDHSetLDInfo(&r), uTrue);
    }
    // Rows are stored by now, but no process object has been made in this test, so the lookup runs
    // with type 0 and finds none.
    EXPECT_STREQ(bcmUtilGetDefSysName(), "");
    EXPECT_TRUE(log.has("<ownLdInfo> : cscfDHGetLDInfo(0) is NULL")) << log.text();
    BcmMain* m = bcmMainMakeBlank();
    // The type is read again at each call: changing this field is enough to switch the getters to
    // another row.
    m->mSysType = SysType_icscf;
    EXPECT_STREQ(bcmUtilGetDefSysName(), "icscf.home.net");
    EXPECT_STREQ(bcmUtilGetDefSysName_V6(), "v6.icscf.home.net");
    // The row for this type does hold port 5066, but the getter answers 0 for it; with
    // SysType_pcscf below, the stored 5064 comes back.
    EXPECT_EQ(bcmUtilGetDefIPSecPort(), 0u);
    m->mSysType = SysType_pcscf;
    EXPECT_EQ(bcmUtilGetDefIPSecPort(), 5064u);
    // No row was stored for this type, so the name is empty again although a process object
    // exists.
    m->mSysType = SysType_bgcf;
    EXPECT_STREQ(bcmUtilGetDefSysName(), "");
    // Pairs with bcmMainMakeBlank, so that the type set here does not decide the lookups of a
    // later test.
    bcmMainDropBlank();
}
