// Announcement play requests from fail codes, the spoken-part script, and
// called-number normalisation over the numbering plan.
#include <vector>

#include "CscfCom/CcAuPkg.h"
#include "CscfCom/CcNrcApp.h"
#include "CscfSegTestUtil.h"

using namespace cctest;

namespace {

// Both segments laid out by this process, as the data handlers would.
class Announce : public ::testing::Test {
protected:
    // Drops both segments and clears the script, because the script is set through a free function
    // and would otherwise still apply in the next test of this process.
    void TearDown() override
    {
        dropFailCodeShm();
        dropSysParaShm();
        ccAuPkgSetScript("");
    }
    // Lays out the parameter segment, then the fail-code segment, each in the order attach, open,
    // mark complete. Returns false at the first failed attach, so callers wrap it in ASSERT_TRUE.
    // The tests that use it construct a Node first.
    bool createHere()
    {
        if (ccAttachSysParaShm(nullptr, uTrue) != uTrue)
            return false;
        ccOpenSysParaShm();
        gSysParaShm->mSetInitComplete();
        if (ccAttachFailCodeShm(nullptr, uTrue) != uTrue)
            return false;
        ccOpenFailCodeShm();
        gFailCodeShm->mSetInitComplete();
        return true;
    }
    Sleeps sleeps;
};

// Stores one row that links a fail code to an announcement id; an empty id is allowed. ASSERT_EQ
// needs a void function and leaves only this helper, so the calling test runs on after a failure
// here.
void setFail(xi32 code, const char* annm)
{
    R_CSCF_FAIL_CODE r;
    memset(&r, 0, sizeof(r));
    r.C_FAIL_CODE = (B_failCode)code;
    strncpy(r.C_ANNM_ID, annm, CSCF_ANNM_ID_LEN);
    ASSERT_EQ(cscfDHSetFailCode(&r), uTrue) << errorData.string;
}

// Only builds the row; the caller decides whether to insert it with cscfDHSetAnnmCode or to
// replace a stored one with cscfDHChgAnnmCode. The record is zeroed first, so bytes behind a short
// id are zero.
R_CSCF_ANNM_CODE annm(const char* id, const char* mrf, xi32 l1, xi32 l2, xui32 it, xui32 iv)
{
    R_CSCF_ANNM_CODE r;
    memset(&r, 0, sizeof(r));
    strncpy(r.C_ANNM_ID, id, CSCF_ANNM_ID_LEN);
    strncpy(r.C_MRF_ANNM_ID, mrf, CSCF_ANNM_ID_LEN);
    r.C_LANG_1 = (B_annmLangType)l1;
    r.C_LANG_2 = (B_annmLangType)l2;
    r.C_ITERATION = it;
    r.C_INTERVAL = iv;
    return r;
}

// Returns the request text even when the call fails, which lets a test see partial output; success
// is reported through ok.
std::string play(xi32 fc, Boolean* ok)
{
    AuPkgInfo_t info;
    // A non-zero fill makes a missing terminator visible as trailing 'Z' characters, and strnlen
    // below keeps the read inside the array in that case.
    memset(&info, 0x5a, sizeof(info));
    *ok = ccGetAuPkg_byFailCode((B_failCode)fc, &info);
    return std::string(info.mAuPkg, strnlen(info.mAuPkg, sizeof(info.mAuPkg)));
}

} // namespace

// Follows fail code 1 to row ANN01 and compares the text built from it. The row is rewritten for
// each case while the fail-code link stays the same.
TEST_F(Announce, PlayRequestsFromTheAnnouncementRow)
{
    Log  log;
    Node node(0x5C0E1000);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    setFail(1, "ANN01");
    R_CSCF_ANNM_CODE row = annm("ANN01", "ANN01", annmLangType_kor, annmLangType_none, 3, 5);
    ASSERT_EQ(cscfDHSetAnnmCode(&row), uTrue);
    // Other rows before it in the walk.
    for (const char* id : {"ANN-A", "ANN-B", "ANN-C"}) {
        // In byte order '-' comes before '0', so these three ids sort ahead of ANN01 although
        // ANN01 was inserted first.
        R_CSCF_ANNM_CODE o = annm(id, "X", 1, 0, 1, 1);
        ASSERT_EQ(cscfDHSetAnnmCode(&o), uTrue);
    }

    // The interval appears in the text times ten, so 5 becomes iv=50, while the iteration count 3
    // is printed as it is. A second language that differs from the first adds a comma after the id
    // (kor/eng); the same language twice (eng/eng) does not.
    struct {
        xi32        l1, l2;
        const char* mrf;
        xui32       iv;
        // The two results are independent: an empty MRF id still yields a request but fails the id
        // check, while an empty first language fails the request and passes the id check.
        bool        ok, mrfOk;
        // For the failing row this is the part already written when the call gave up,
        // "pa(an=ANN01" without a closing bracket.
        const char* text;
    } cases[] = {
        {annmLangType_kor, annmLangType_none, "ANN01", 5, true, true, "pa(an=ANN01 it=3 iv=50)"},
        {annmLangType_kor, annmLangType_eng, "ANN01", 5, true, true, "pa(an=ANN01, it=3 iv=50)"},
        {annmLangType_eng, annmLangType_eng, "ANN01", 5, true, true, "pa(an=ANN01 it=3 iv=50)"},
        {3, annmLangType_none, "ANN01", 0, true, true, "pa(an=ANN01 it=3 iv=0)"},
        {annmLangType_kor, annmLangType_none, "", 5, true, false, "pa(an= it=3 iv=50)"},
        {annmLangType_none, annmLangType_eng, "ANN01", 5, false, true, "pa(an=ANN01"},
    };
    for (auto& c : cases) {
        // The id stays ANN01 in each case, since it is the key by which the change finds the
        // stored row.
        row = annm("ANN01", c.mrf, c.l1, c.l2, 3, c.iv);
        ASSERT_EQ(cscfDHChgAnnmCode(&row), uTrue);
        // Clearing here means that the check after the loop sees the last case only, so the row
        // with an empty first language has to stay last.
        log.clear();
        Boolean ok = uFalse;
        EXPECT_EQ(play(1, &ok), c.text) << c.l1 << "/" << c.l2 << "/" << c.mrf;
        EXPECT_EQ(ok == uTrue, c.ok) << c.text;
        EXPECT_EQ(ccChkMRFAnnmID_byFC((B_failCode)1) == uTrue, c.mrfOk) << c.text;
        EXPECT_TRUE(log.has("tttttttt i=3, ann=ANN01, ANN01")) << log.text();
    }
    EXPECT_TRUE(log.has("<ccGetAuPkgStr> : ANN(ANN01) Language 1 is Empty")) << log.text();

    AuPkgInfo_t info;
    // The loop left the row with an empty first language, for which the call fails, so a playable
    // row is put back first.
    row = annm("ANN01", "ANN01", annmLangType_kor, annmLangType_none, 3, 5);
    ASSERT_EQ(cscfDHChgAnnmCode(&row), uTrue);
    ASSERT_EQ(ccGetAuPkg_byFailCode((B_failCode)1, &info), uTrue);
    EXPECT_EQ(info.mAppCtx.value, 0x0A00u);
    // Fail code 1 is playable at this point, so the refusal is due to the null output alone.
    EXPECT_EQ(ccGetAuPkg_byFailCode((B_failCode)1, nullptr), uFalse);
}

// Covers each point where the chain from fail code to announcement row can break. The first call
// has to come before createHere, because it expects the announcement table to be absent.
TEST_F(Announce, NoAnnouncement)
{
    Log log;
    AuPkgInfo_t info;
    EXPECT_EQ(ccGetAuPkg_byFailCode((B_failCode)1, &info), uFalse);
    EXPECT_TRUE(log.has("<ccGetAnn> : SHM_ANNM_CODE is NULL.. ")) << log.text();

    Node node(0x5C0E1100);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());
    // Code 2 has a row with an empty id, code 3 names an id that no announcement row has, and code
    // 4 is never stored. Only code 3 is expected to fail without a <ccGetAnn> line.
    setFail(2, "");
    setFail(3, "MISSING");
    // Gives the walk a row to reject, so that code 3 fails on a table that is not empty.
    R_CSCF_ANNM_CODE other = annm("ANN-A", "X", 1, 0, 1, 1);
    ASSERT_EQ(cscfDHSetAnnmCode(&other), uTrue);
    struct {
        xi32        fc;
        const char* line; // null: no line above INFO
    } cases[] = {
        {2, "<ccGetAnn> : Not Exist ANNM_ID"},
        {3, nullptr},
        {4, "<ccGetAnn> : Not Exist FailCode(FC_"},
    };
    for (auto& c : cases) {
        log.clear();
        EXPECT_EQ(ccGetAuPkg_byFailCode((B_failCode)c.fc, &info), uFalse) << c.fc;
        EXPECT_EQ(ccChkMRFAnnmID_byFC((B_failCode)c.fc), uFalse) << c.fc;
        if (c.line != nullptr)
            EXPECT_TRUE(log.has(c.line)) << log.text();
        else
            EXPECT_EQ(log.count("<ccGetAnn> :"), 0u) << log.text();
    }

    // The walk compares ids as texts: a stored key with bytes after the
    // terminator is still found.
    R_CSCF_ANNM_CODE dirty = annm("ANN02", "M2", 1, 0, 2, 1);
    // "ANN02" ends at index 5, so index 12 lies behind the terminator and a comparison of the
    // whole field would not match the id stored for fail code 5.
    dirty.C_ANNM_ID[12] = 'z';
    ASSERT_EQ(cscfDHSetAnnmCode(&dirty), uTrue);
    setFail(5, "ANN02");
    Boolean ok = uFalse;
    EXPECT_EQ(play(5, &ok), "pa(an=M2 it=2 iv=10)");
    EXPECT_EQ(ok, uTrue);
}

// The spoken parts of one language, from a script of tokens.
TEST_F(Announce, ScriptOfSpokenParts)
{
    // Builds T0 to T20 joined by '+', one token more than is used: the expected text stops at T19.
    // Unknown tokens such as these are copied as they stand.
    std::string many;
    for (int i = 0; i < 21; i++)
        many += i == 0 ? "T" + std::to_string(i) : "+T" + std::to_string(i);
    std::string twenty;
    for (int i = 0; i < 20; i++)
        twenty += (i == 0 ? "T" : ",T") + std::to_string(i);
    const char* lang = "annmLangType_kor";
    // A script splits at '+' or ',' and its parts are joined by ','. A part that cannot be spoken
    // becomes empty but keeps its comma, so date 1301 with time 2400 gives just ",". Lower-case
    // names work like upper-case ones.
    struct {
        std::string script;
        xui16       date, time;
        // DIGITS and DIGIT2 speak the first of these, DIGIT1 the second; an empty text gives an
        // empty part.
        const char *digits, *before;
        // 20 is still spoken, while 21 gives an empty part.
        xui8        number;
        std::string want;
    } cases[] = {
        {"DATE+TIME", 1225, 930, "", "", 0,
         "vb(dat,null,1225)[Lang=annmLangType_kor],vb(tme,t24,930)[Lang=annmLangType_kor]"},
        {"date,time", 1301, 2400, "", "", 0, ","},
        {"TIME+DATE", 1301, 930, "", "", 0, "vb(tme,t24,930)[Lang=annmLangType_kor],"},
        {"NUMBER+DIGITS", 0, 0, "", "", 21, ","},
        {"NUMBER+DIGITS+DIGIT1", 0, 0, "0101", "77", 20,
         "vb(num,crd,20)[Lang=annmLangType_kor],vb(dig,gen,0101)[Lang=annmLangType_kor],"
         "vb(dig,gen,77)[Lang=annmLangType_kor]"},
        {"DIGIT2,Hello", 0, 0, "5", "", 0, "vb(dig,gen,5)[Lang=annmLangType_kor],Hello"},
        {many, 0, 0, "", "", 0, twenty},
        {"", 0, 0, "", "", 0, ""},
    };
    for (auto& c : cases) {
        AuInput_t in;
        memset(&in, 0, sizeof(in));
        in.mDate = c.date;
        in.mTime = c.time;
        snprintf(in.mCdDN, sizeof(in.mCdDN), "%s", c.digits);
        snprintf(in.mCdDNBefore, sizeof(in.mCdDNBefore), "%s", c.before);
        in.mNumber = c.number;
        AuPkgInfo_t out;
        memset(&out, 0, sizeof(out));
        // The script stays in force until it is set again, so each case sets its own before the
        // call.
        ccAuPkgSetScript(c.script.c_str());
        CcAuPkgMake(&in, &out, lang);
        EXPECT_EQ(std::string(out.mAuPkg), c.want) << c.script;
    }

    // A script that says more than the request holds is cut at 254.
    AuInput_t in;
    memset(&in, 0, sizeof(in));
    memset(in.mCdDN, '9', 32);
    AuPkgInfo_t out;
    memset(&out, 0, sizeof(out));
    // One part here takes 67 characters: 11 for "vb(dig,gen,", 32 digits, the bracket and 23 for
    // the language tag. Five parts and four commas make 339, well over the limit.
    ccAuPkgSetScript("DIGITS+DIGITS+DIGITS+DIGITS+DIGITS");
    CcAuPkgMake(&in, &out, lang);
    EXPECT_EQ(strnlen(out.mAuPkg, sizeof(out.mAuPkg)), 254u);
}

// Values without a name print as an empty string, not as a null pointer, whether just past the
// named ones or far out. Language 3 has no name here, yet a play request accepts it as first
// language.
TEST(AnnounceNames, Printers)
{
    EXPECT_STREQ(STR_B_nrcReq((B_nrcReq)9), "NrcReq_i_routing");
    EXPECT_STREQ(STR_B_nrcReq((B_nrcReq)0), "NrcReq_none");
    EXPECT_STREQ(STR_B_nrcReq((B_nrcReq)11), "");
    EXPECT_STREQ(STR_B_nrcReq((B_nrcReq)200), "");
    EXPECT_STREQ(STR_B_annmLangType((B_annmLangType)2), "annmLangType_eng");
    EXPECT_STREQ(STR_B_annmLangType((B_annmLangType)3), "");
    EXPECT_STREQ(STR_B_annmLangType((B_annmLangType)7), "");
}

// --- Number normalisation ------------------------------------------------------------

namespace {

// Zeroes the whole address, so the phone context starts empty; snprintf cuts an overlong text and
// keeps the terminator.
T_addrInfo addr(const char* user, const char* domain = "")
{
    T_addrInfo a;
    memset(&a, 0, sizeof(a));
    snprintf(a.mUserInfo, sizeof(a.mUserInfo), "%s", user);
    snprintf(a.mDomain, sizeof(a.mDomain), "%s", domain);
    return a;
}

// Writes plan row 1, inserting it the first time and changing it afterwards, so one test can
// switch plans repeatedly.
void setPlan(const char* country, const char* toll, const char* intl, const char* video)
{
    R_CSCF_NUM_PLAN r;
    memset(&r, 0, sizeof(r));
    r.C_NUMPLAN_IDX = 1;
    snprintf(r.C_COUNTRY_CODE, sizeof(r.C_COUNTRY_CODE), "%s", country);
    snprintf(r.C_TOLL_ACCESS_CODE, sizeof(r.C_TOLL_ACCESS_CODE), "%s", toll);
    snprintf(r.C_INTL_ACCESS_CODE, sizeof(r.C_INTL_ACCESS_CODE), "%s", intl);
    snprintf(r.C_VIDEO_ACCESS_CODE, sizeof(r.C_VIDEO_ACCESS_CODE), "%s", video);
    if (cscfDHGetNumPlan(1) != nullptr)
        ASSERT_EQ(cscfDHChgNumPlan(&r), uTrue);
    else
        ASSERT_EQ(cscfDHSetNumPlan(&r), uTrue);
}

// One conversion and its expected result: toLocal picks the direction, domain belongs to the
// input, and ctx is the phone context expected in the output.
struct Conv {
    bool        toLocal;
    std::string in, domain, out, ctx;
    bool        ok;
};

void check(const Conv& c)
{
    T_addrInfo in = addr(c.in.c_str(), c.domain.c_str());
    // The output starts as "keep", so finding that text afterwards means the call refused the
    // input before writing the user part.
    T_addrInfo out = addr("keep");
    Boolean    ok = c.toLocal ? ccNumberNormalize_Global2Local(&out, &in) : ccNumberNormalize_Local2Global(&out, &in);
    EXPECT_EQ(ok == uTrue, c.ok) << c.in;
    EXPECT_EQ(std::string(out.mUserInfo), c.out) << c.in;
    EXPECT_EQ(std::string(out.mPhoneContext), c.ctx) << c.in;
    // The output domain stays empty for each input, including one that carries a domain.
    EXPECT_EQ(std::string(out.mDomain), "") << c.in;
}

} // namespace

// With country 82 and toll code 0, +8210123 loses "+82" and gains "0" to become 010123, and the
// way back reverses this. A foreign +1555 becomes 001555 and gets no phone context. A video code
// stays in front of the local form but follows the country code in the global one. A number with
// no matching prefix, such as 1234, is copied and reported as uFalse because nothing changed.
TEST_F(Announce, NormalisationWithTheDefaultPlan)
{
    Log log;
    // No segment: the default plan ("82", "0", "00", "*"), two lines each call.
    const Conv cases[] = {
        {true, "+8210123", "", "010123", "+82", true},
        {false, "010123", "", "+8210123", "", true},
        {true, "+82*10123", "", "*010123", "+82", true},
        {false, "*010123", "", "+82*10123", "", true},
        {true, "+1555", "", "001555", "", true},
        {false, "001555", "", "+1555", "", true},
        {false, "010-1234-5678", "", "+821012345678", "", true},
        {true, "+82 10 12", "", "01012", "+82", true},
        {true, "+8210123", "ims.example.net", "keep", "", false},
        {false, "abc-def", "", "keep", "", false},
        {false, "", "", "keep", "", false},
        {false, "1234", "", "1234", "", false},
        {true, "1234", "", "1234", "", false},
    };
    for (auto& c : cases) {
        uLogSiteRestart();
        check(c);
    }
    EXPECT_TRUE(log.has("<ccNumberNormalize_Local2Global> NUMBERING PLAN is Not Accessable !!!")) << log.text();
    EXPECT_TRUE(log.has("<ccNumberNormalize_Global2Local> default local::local::82 0 00 * ")) << log.text();
    EXPECT_TRUE(log.has("<ccNumberNormalize_Local2Global> mCdAddr and mChgCdAddr are equal!")) << log.text();
}

TEST_F(Announce, NormalisationWithPlanRowOne)
{
    Log  log;
    Node node(0x5C0E1200);
    ASSERT_TRUE(node.ok());
    ASSERT_TRUE(createHere());

    // Country 33 and video code '#' differ from the default plan, so these results can only come
    // from the stored row.
    setPlan("33", "0", "00", "#");
    check({true, "+33612", "", "0612", "+33", true});
    check({false, "0612", "", "+33612", "", true});
    check({true, "+33#612", "", "#0612", "+33", true});
    check({false, "#0612", "", "+33#612", "", true});
    EXPECT_FALSE(log.has("NUMBERING PLAN is Not Accessable"));

    // Without a toll code the local form is the national number alone.
    setPlan("82", "", "00", "*");
    check({true, "+8210123", "", "10123", "+82", true});
    // Without an international code every number counts as international.
    setPlan("82", "0", "", "*");
    // An empty code is a prefix of every number and is tried before the toll code; otherwise 0101
    // would become +82101.
    check({false, "0101", "", "+0101", "", true});
    // A result over 63 characters is refused, the output untouched.
    setPlan("82", "0", "0123456789", "*");
    // The input has 62 characters and fits its field; the result would have 10 + 1 + 60 = 71.
    check({true, "+1" + std::string(60, '5'), "", "keep", "", false});
    EXPECT_TRUE(log.has("does not fit mUserInfo(63)")) << log.text();
    // The longest result that fits: 10 + 1 + 52 = 63 characters.
    check({true, "+1" + std::string(52, '5'), "", "01234567891" + std::string(52, '5'), "", true});

    // Video code then international code: the output is not written and is
    // compared as the caller passed it.
    setPlan("82", "0", "00", "*");
    T_addrInfo in = addr("*00123"), out = addr("*00123");
    EXPECT_EQ(ccNumberNormalize_Local2Global(&out, &in), uFalse);
    out = addr("x");
    EXPECT_EQ(ccNumberNormalize_Local2Global(&out, &in), uTrue);
    EXPECT_STREQ(out.mUserInfo, "x");
    // An output field without NUL is read within its 64 bytes.
    memset(out.mUserInfo, 'y', sizeof(out.mUserInfo));
    EXPECT_EQ(ccNumberNormalize_Local2Global(&out, &in), uTrue);
}
