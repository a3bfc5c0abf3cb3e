// Address values: rule 1 (URI with or without name-addr), From/To, Contact,
// Route and Record-Route, their generic parameters, and the locale
// independence of the Contact q-value.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "SipGrammarTestUtil.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// One row of a rule table. A row with a non-zero errNo is judged by that number alone, so its
// encoded and check stay unused.
struct Case {
    xui16                            rule;
    std::string                      in;
    xui16                            errNo;     // 0: decodes
    std::string                      encoded;   // "=": the input itself
    // Receives the decoded value before the round trip. It may be empty (nullptr in the tables)
    // when the text comparison says enough.
    std::function<void(const void*)> check;
};

// Decodes each case; a decoded value is encoded and traced (both modes)
// without any heap allocation and must give the expected text.
void runCases(const std::vector<Case>& cases)
{
    // One decoder serves the whole table, so each case also runs on the state left by the case
    // before it, including a rejected one.
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + " «" + c.in + "»");
        // The pointer is untyped because its real type depends on the rule. Whether it may be used
        // is told by r.ok.
        const void* v = r.decode(c.rule, c.in);
        // A rejected input has no value to look at, so the row ends here, before check and the
        // round trip.
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            continue;
        }
        // A fatal failure returns from runCases and drops the remaining rows, which keeps check
        // from reading a value that was not decoded.
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        if (c.check)
            c.check(v);
        // The round trip starts again from the input text and does not take v, so a check cannot
        // influence the encoded result.
        std::string enc;
        EXPECT_EQ(r.roundTripAllocs(c.rule, c.in, &enc), 0);
        EXPECT_TRUE(r.ok);
        // Most rows expect their own input back. The others spell out the text, for example when
        // blanks are dropped or a parameter name is written in lower case.
        EXPECT_EQ(enc, c.encoded == "=" ? c.in : c.encoded);
    }
}

// Wraps a check on a concrete type into the untyped signature of Case. T must be named by the
// caller, since it cannot be deduced from a lambda, and it must match the rule of the row, because
// the static_cast does not verify it.
template <typename T>
std::function<void(const void*)> as(std::function<void(const T&)> f)
{
    return [f](const void* v) { f(*static_cast<const T*>(v)); };
}

// These strings carry their length, so the copy is made from pointer and length and does not look
// for a terminating zero.
std::string tstr(const FS_TStr& s) { return std::string(s.value, s.length); }
std::string tstr(const FS_QStr& s) { return std::string(s.value, s.length); }

// Covers both forms of the rule. Trailing blanks are dropped after a closing angle bracket but
// left over after a bare URI, and a leading blank matches neither form.
TEST(SipGrammarAddr, UriRule)
{
    // The two sides of the display name limit: 256 characters decode and 257 are rejected, both as
    // plain text and between quotes.
    const std::string name256(256, 'n'), name257(257, 'n');
    runCases({
        {FS_Uri_PDU, "sip:bob@h1", 0, "=", as<FS_Uri>([](const FS_Uri& u) {
             // Without angle brackets the value is a bare address, and a lower-case sip scheme
             // selects the known URI branch.
             EXPECT_EQ(u.choice, FS_Uri_mAddrSpec_chosen);
             EXPECT_EQ(u.u.mAddrSpec.choice, FS_AddrSpec_mKnown_chosen);
         })},
        {FS_Uri_PDU, "<sip:bob@h1>", 0, "=", as<FS_Uri>([](const FS_Uri& u) {
             EXPECT_EQ(u.choice, FS_Uri_mNameAddr_chosen);
             // No optional member is present, so brackets without a name leave the display name
             // unset.
             EXPECT_EQ(u.u.mNameAddr.bit_mask, 0);
         })},
        {FS_Uri_PDU, "Bob <sip:bob@h1>", 0, "=", as<FS_Uri>([](const FS_Uri& u) {
             const FS_DisplayName& d = u.u.mNameAddr.mDisplayName;
             EXPECT_EQ(d.choice, FS_DisplayName_mTStr_chosen);
             // The blank before the bracket belongs to the unquoted name, which is why this input
             // comes back unchanged.
             EXPECT_EQ(tstr(d.u.mTStr), "Bob ");
         })},
        {FS_Uri_PDU, "\"Bob \\\"B\\\" Smith\" \t<sip:bob@h1>", 0, "\"Bob \\\"B\\\" Smith\"<sip:bob@h1>",
         as<FS_Uri>([](const FS_Uri& u) {
             // For a quoted name the enclosing quotes are removed but the backslashes stay in the
             // value, so nothing has to be escaped again on encoding. The blank and tab after the
             // closing quote are not part of it and disappear.
             EXPECT_EQ(u.u.mNameAddr.mDisplayName.choice, FS_DisplayName_mQStr_chosen);
             EXPECT_EQ(tstr(u.u.mNameAddr.mDisplayName.u.mQStr), "Bob \\\"B\\\" Smith");
         })},
        {FS_Uri_PDU, "\"\"<sip:bob@h1>", 0, "=",
         as<FS_Uri>([](const FS_Uri& u) { EXPECT_EQ(u.u.mNameAddr.mDisplayName.u.mQStr.length, 0); })},
        {FS_Uri_PDU, name256 + "<sip:bob@h1>", 0, "=", nullptr},
        {FS_Uri_PDU, name257 + "<sip:bob@h1>", apErr_NOMATCH, "", nullptr},
        {FS_Uri_PDU, "\"" + name256 + "\"<sip:bob@h1>", 0, "=", nullptr},
        {FS_Uri_PDU, "\"" + name257 + "\"<sip:bob@h1>", apErr_NOMATCH, "", nullptr},
        {FS_Uri_PDU, "<sip:bob@h1>  \t", 0, "<sip:bob@h1>", nullptr},
        {FS_Uri_PDU, "sip:bob@h1 ", apErr_LEFTOVER, "", nullptr},
        {FS_Uri_PDU, " <sip:bob@h1>", apErr_NOMATCH, "", nullptr},
        {FS_Uri_PDU, "<sip:a@h;lr>", 0, "=", nullptr},
        {FS_Uri_PDU, "<abc://h1/a/b?x=1>", 0, "=", as<FS_Uri>([](const FS_Uri& u) {
             const FS_AbsUri& a = u.u.mNameAddr.mAddrSpec.u.mUnknown;
             EXPECT_STREQ(a.mScheme, "abc");
             ASSERT_EQ(a.choice, FS_AbsUri_mHierPart_chosen);
             const FS_HierPart& h = a.u.mHierPart;
             ASSERT_EQ(h.choice, FS_HierPart_mNetPath_chosen);
             EXPECT_EQ(std::string(h.u.mNetPath.mAuthority.value, h.u.mNetPath.mAuthority.length), "h1");
             // Fatal on purpose of the next lines, which follow this pointer.
             ASSERT_NE(h.u.mNetPath.mAbsPath, nullptr);
             EXPECT_STREQ(h.u.mNetPath.mAbsPath->value, "a");
             EXPECT_STREQ(h.u.mNetPath.mAbsPath->next->value, "b");
             EXPECT_EQ(h.u.mNetPath.mAbsPath->next->next, nullptr);
             EXPECT_STREQ(h.mQuery, "x=1");
         })},
        {FS_Uri_PDU, "http:/a/b;p/c", 0, "=", nullptr},
        {FS_Uri_PDU, "urn:service:sos", 0, "=", as<FS_Uri>([](const FS_Uri& u) {
             // Without a slash after the colon, all the rest of the URI is one opaque part, inner
             // colon included.
             EXPECT_EQ(u.choice, FS_Uri_mAddrSpec_chosen);
             EXPECT_STREQ(u.u.mAddrSpec.u.mUnknown.u.mOpaquePart, "service:sos");
         })},
        {FS_Uri_PDU, "abc:", apErr_NOMATCH, "", nullptr},
        {FS_Uri_PDU, "abc:/", apErr_NOMATCH, "", nullptr},
        {FS_Uri_PDU, "SIP:bob@h1", 0, "=", as<FS_Uri>([](const FS_Uri& u) {
             // The known branch is chosen by the lower-case scheme. SIP: is taken as a generic URI
             // instead, keeps its letter case and leaves bob@h1 unparsed as the opaque part.
             EXPECT_STREQ(u.u.mAddrSpec.u.mUnknown.mScheme, "SIP");
             EXPECT_STREQ(u.u.mAddrSpec.u.mUnknown.u.mOpaquePart, "bob@h1");
         })},
    });
}

// The main question in this table is who owns the parameters after a semicolon: inside angle
// brackets they belong to the URI, outside them or without brackets to the header.
TEST(SipGrammarAddr, FromTo)
{
    // A quoted parameter value may hold 256 characters. With one more q the parameter is not taken
    // and its text is left over.
    const std::string q256(256, 'q');
    runCases({
        {FS_FromTo_PDU, "Alice <sip:10.0.0.1>;tag=a6c85cf", 0, "=", as<FS_FromTo>([](const FS_FromTo& v) {
             EXPECT_EQ(v.mUriAddr.choice, FS_UriAddr_mNameAddr_chosen);
             EXPECT_EQ(tstr(v.mUriAddr.u.mNameAddr.mDisplayName.u.mTStr), "Alice ");
             // The presence bit has to be tested before the list pointer is followed.
             ASSERT_EQ(v.bit_mask, FS_FromTo_mFromToPrmList_present);
             EXPECT_EQ(v.mFromToPrmList->value.choice, FS_FromToPrm_mTag_chosen);
             EXPECT_STREQ(v.mFromToPrmList->value.u.mTag, "a6c85cf");
             EXPECT_EQ(v.mFromToPrmList->next, nullptr);
         })},
        {FS_FromTo_PDU, "sip:10.0.0.1;tag=88sja8x", 0, "=", as<FS_FromTo>([](const FS_FromTo& v) {
             // A bare address uses the variant of the URI that takes no parameters, so ;tag is
             // left for the header's list.
             EXPECT_EQ(v.mUriAddr.choice, FS_UriAddr_mAddrSpecNP_chosen);
             EXPECT_STREQ(v.mFromToPrmList->value.u.mTag, "88sja8x");
         })},
        {FS_FromTo_PDU, "<sip:a@h1;lr>;tag=1", 0, "=", as<FS_FromTo>([](const FS_FromTo& v) {
             // Here lr stands inside the brackets and is found in the URI's own list, while tag=1
             // follows in the header's list.
             EXPECT_EQ(v.mUriAddr.u.mNameAddr.mAddrSpec.u.mKnown.mUriPrms->value.choice, FS_UriPrm_mLrPrm_chosen);
         })},
        {FS_FromTo_PDU, "<sip:a@h1> ; TAG = abc", 0, "<sip:a@h1>;tag=abc",
         as<FS_FromTo>([](const FS_FromTo& v) { EXPECT_STREQ(v.mFromToPrmList->value.u.mTag, "abc"); })},
        {FS_FromTo_PDU, "<sip:a@h1>;tag", 0, "=", as<FS_FromTo>([](const FS_FromTo& v) {
             // A tag without a value does not fit the tag parameter and becomes an extension with
             // no value present. With a trailing equals sign, as in the row after next, it fits
             // neither and is left over.
             EXPECT_EQ(v.mFromToPrmList->value.choice, FS_FromToPrm_mExt_chosen);
             EXPECT_EQ(v.mFromToPrmList->value.u.mExt.bit_mask, 0);
         })},
        {FS_FromTo_PDU, "<sip:a@h1>;tag=", apErr_LEFTOVER, "", nullptr},
        {FS_FromTo_PDU, "<sip:a@h1>;tagx=1", 0, "=",
         as<FS_FromTo>([](const FS_FromTo& v) { EXPECT_EQ(v.mFromToPrmList->value.choice, FS_FromToPrm_mExt_chosen); })},
        {FS_FromTo_PDU, "<sip:a@h1>;a=a.example;b=[2001:db8::1];c=10.0.0.1;d=abc;e=5060;f", 0, "=",
         as<FS_FromTo>([](const FS_FromTo& v) {
             const FS_FromToPrmList_* n = v.mFromToPrmList;
             const xui16 host[] = {3, 2, 1};
             for (xui16 h : host) {
                 EXPECT_EQ(n->value.u.mExt.mPrmValue.choice, FS_GenVal_mHostVal_chosen);
                 EXPECT_EQ(n->value.u.mExt.mPrmValue.u.mHostVal.choice, h);
                 n = n->next;
             }
             // After the three hosts the node is d=abc. Both abc and 5060 are tokens and not
             // hosts, and the last parameter, f, has no value at all.
             EXPECT_EQ(n->value.u.mExt.mPrmValue.choice, FS_GenVal_mToken_chosen);
             EXPECT_EQ(n->next->value.u.mExt.mPrmValue.choice, FS_GenVal_mToken_chosen);
             EXPECT_EQ(n->next->next->value.u.mExt.bit_mask, 0);
         })},
        {FS_FromTo_PDU, "<sip:a@h1>;x=\"" + q256 + "\"", 0, "=", as<FS_FromTo>([](const FS_FromTo& v) {
             EXPECT_EQ(v.mFromToPrmList->value.u.mExt.mPrmValue.u.mQStr.length, 256);
         })},
        {FS_FromTo_PDU, "<sip:a@h1>;x=\"" + q256 + "q\"", apErr_LEFTOVER, "", nullptr},
        {FS_FromTo_PDU, "<sip:a@h1>;x=\"a, b\"", 0, "=", nullptr},
        // a net path without a path is written back without one
        {FS_FromTo_PDU, "abc://h1;tag=x", 0, "=", as<FS_FromTo>([](const FS_FromTo& v) {
             // The parameterless variant again: the authority ends at the semicolon, so h1 does
             // not swallow ;tag=x.
             const FS_NetPathNP& np = v.mUriAddr.u.mAddrSpecNP.u.mUnknownNP.u.mHierPartNP.u.mNetPathNP;
             EXPECT_EQ(std::string(np.mAuthorityNP.value, np.mAuthorityNP.length), "h1");
             EXPECT_EQ(np.mAbsPathNP, nullptr);
         })},
        {FS_FromTo_PDU, "abc://h1/a/b;tag=x", 0, "=", nullptr},
        {FS_FromTo_PDU, "tel:+123;tag=x", 0, "=", nullptr},
    });
}

// Kept as a function so that the same table can be run twice, under the default locale and under
// one with a decimal comma.
std::vector<Case> contactCases()
{
    return {
        {FS_ContactValue_PDU, "*", 0, "=",
         as<FS_ContactValue>([](const FS_ContactValue& v) { EXPECT_EQ(v.choice, FS_ContactValue_mSTAR_chosen); })},
        {FS_ContactValue_PDU, " *", 0, "*", nullptr},
        {FS_ContactValue_PDU, "* ", apErr_NOMATCH, "", nullptr},
        {FS_ContactValue_PDU, "*;q=1", apErr_LEFTOVER, "", nullptr},
        {FS_ContactValue_PDU, "<sip:10.0.0.2>;q=0.7;expires=3600", 0, "=",
         as<FS_ContactValue>([](const FS_ContactValue& v) {
             // The list keeps the order of the input, so the first node is q and the next is
             // expires.
             const FS_ContactPrmsList_* p = v.u.mContactAddr.mPrmsList;
             EXPECT_EQ(p->value.choice, FS_ContactPrms_mCpQ_chosen);
             // Exact equality is intended: 0.7 has no exact float, so the decoder has to arrive at
             // the same rounding as the literal 0.7f.
             EXPECT_EQ(p->value.u.mCpQ, 0.7f);
             EXPECT_EQ(p->next->value.u.mCpExpires, 3600u);
         })},
        {FS_ContactValue_PDU, "<sip:a@h>;q=1;q=0;q=0.5;q=1.000;q=0.123", 0, "<sip:a@h>;q=1;q=0;q=0.5;q=1;q=0.123",
         nullptr},
        {FS_ContactValue_PDU, "<sip:a@h>;q=0.1234", apErr_LEFTOVER, "", nullptr},
        {FS_ContactValue_PDU, "<sip:a@h>;q=1.5", apErr_LEFTOVER, "", nullptr},
        {FS_ContactValue_PDU, "<sip:a@h>;q=2", 0, "=", as<FS_ContactValue>([](const FS_ContactValue& v) {
             // A value that cannot be a q-value does not make the header fail: q=2 is kept as a
             // generic parameter and written back as it came. By contrast, q=1.5 and q=0.1234 are
             // left over.
             EXPECT_EQ(v.u.mContactAddr.mPrmsList->value.choice, FS_ContactPrms_mGenPrm_chosen);
         })},
        {FS_ContactValue_PDU, "<sip:a@h>;expires=4294967295", 0, "=", nullptr},
        {FS_ContactValue_PDU, "<sip:a@h>;expires=4294967296", 0, "=", as<FS_ContactValue>([](const FS_ContactValue& v) {
             // 4294967295 is the largest 32-bit value and still a numeric expires. One more would
             // overflow, so the parameter is kept as generic text.
             EXPECT_EQ(v.u.mContactAddr.mPrmsList->value.choice, FS_ContactPrms_mGenPrm_chosen);
         })},
        {FS_ContactValue_PDU, "sip:10.0.0.2;expires=60", 0, "=", as<FS_ContactValue>([](const FS_ContactValue& v) {
             // Without brackets the parameter belongs to the contact, not to the URI.
             EXPECT_EQ(v.u.mContactAddr.mPrmsList->value.u.mCpExpires, 60u);
         })},
    };
}

TEST(SipGrammarAddr, Contact) { runCases(contactCases()); }

// The same results with a comma as the decimal point of LC_NUMERIC.
TEST(SipGrammarAddr, ContactQIgnoresTheLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    std::string saved = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 missing (scripts/deps.sh)";
    // Makes sure the locale really uses a comma. With a point the rest would pass without proving
    // anything.
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    runCases(contactCases());
    RuleRun r;
    const void* v = r.decode(FS_ContactValue_PDU, "<sip:a@h>;q=0.5");
    ASSERT_TRUE(r.ok);
    // The table compares encoded text but not trace text, so the decimal point in the trace is
    // checked separately.
    EXPECT_NE(r.trace(FS_ContactValue_PDU, v).find("mCpQ 0.5\n"), std::string::npos);
    // The locale is a setting of the whole process and would otherwise carry over into the tests
    // that run later.
    setlocale(LC_NUMERIC, saved.c_str());
}

// Both rules go through the same table and are read as FS_RouteValue, so their decoded values must
// share that type.
TEST(SipGrammarAddr, RouteAndRecordRoute)
{
    for (xui16 rule : {FS_RouteValue_PDU, FS_RecRouteValue_PDU}) {
        runCases({
            {rule, "<sip:10.0.0.3;lr>", 0, "=", as<FS_RouteValue>([](const FS_RouteValue& v) {
                 // With brackets lr is a URI parameter, and the header's own parameter list is
                 // absent.
                 EXPECT_EQ(v.bit_mask, 0);
                 EXPECT_EQ(v.mUriAddr.u.mNameAddr.mAddrSpec.u.mKnown.mUriPrms->value.choice, FS_UriPrm_mLrPrm_chosen);
             })},
            {rule, "sip:10.0.0.3;lr", 0, "=", as<FS_RouteValue>([](const FS_RouteValue& v) {
                 // Without brackets the same lr moves to the header and appears as a generic
                 // parameter known by its name.
                 ASSERT_EQ(v.bit_mask, FS_RouteValue_mPrmList_present);
                 EXPECT_STREQ(v.mPrmList->value.mPrmName, "lr");
             })},
            {rule, "<sip:a@h>;x;y=1", 0, "=", nullptr},
        });
    }
}

TEST(SipGrammarAddr, Traces)
{
    RuleRun r;
    const void* v = r.decode(FS_FromTo_PDU, "\"A\" <sip:a@h>;tag=1;x=\"q\"");
    ASSERT_TRUE(r.ok);
    // The last argument switches quoted strings to hexadecimal: A is printed as '41'H and q as
    // '71'H, while tokens such as the tag stay readable. The whole text is compared, so
    // indentation and order count too.
    EXPECT_EQ(r.trace(FS_FromTo_PDU, v, 8192, false), "value FromTo ::\n"
                                                      "{\n"
                                                      "  mUriAddr {\n"
                                                      "    mNameAddr {\n"
                                                      "      mDisplayName {\n"
                                                      "        mQStr '41'H\n"
                                                      "      }\n"
                                                      "      mAddrSpec {\n"
                                                      "        mKnown {\n"
                                                      "          SipBaseScheme_sip\n"
                                                      "          mUserInfo a\n"
                                                      "          mHostPort {\n"
                                                      "            mHost {\n"
                                                      "              mHostName h\n"
                                                      "            }\n"
                                                      "          }\n"
                                                      "        }\n"
                                                      "      }\n"
                                                      "    }\n"
                                                      "  }\n"
                                                      "  mFromToPrmList {\n"
                                                      "    mFromToPrm {\n"
                                                      "      mTag 1\n"
                                                      "    }\n"
                                                      "    mFromToPrm {\n"
                                                      "      mExt {\n"
                                                      "        mPrmName x\n"
                                                      "        mPrmValue {\n"
                                                      "          mQStr '71'H\n"
                                                      "        }\n"
                                                      "      }\n"
                                                      "    }\n"
                                                      "  }\n"
                                                      "}\n");
    // The star has no content of its own, yet the trace still shows it as a member.
    v = r.decode(FS_ContactValue_PDU, "*");
    EXPECT_EQ(r.trace(FS_ContactValue_PDU, v), "value ContactValue ::\n{\n  mSTAR *\n}\n");
}

}  // namespace
