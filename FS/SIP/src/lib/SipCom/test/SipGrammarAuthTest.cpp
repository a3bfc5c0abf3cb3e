// Digest challenges and credentials, their header lines, and the masking
// of keys and response digests in traces.
#include <gtest/gtest.h>

#include <functional>

#include "SipGrammarTestUtil.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Lists the choice of each node in input order, so that one comparison covers both the kinds of
// the parameters and their number. A null list gives an empty vector.
template <typename Node>
std::vector<xui16> choices(const Node* n)
{
    std::vector<xui16> out;
    for (; n != nullptr; n = n->next)
        out.push_back(n->value.choice);
    return out;
}

using Choices = std::vector<xui16>;

// One row of a parameter table. Rejected inputs leave kinds empty, since no list is compared for
// them.
struct Case {
    xui16       rule;
    std::string in;
    xui16       errNo;     // 0: decodes
    Choices     kinds;     // choice of each node
    std::string encoded;   // "=": the input itself
    std::function<void(const void*)> check;
};

void runCases(const std::vector<Case>& cases)
{
    RuleRun r;
    for (const Case& c : cases) {
        // Some inputs hold values of more than 256 characters, so the failure message shows just
        // the first 80.
        SCOPED_TRACE(std::to_string(c.rule) + " «" + c.in.substr(0, 80) + "»");
        // Both rules decode to a pointer to the list head, hence the double pointer. The node type
        // is settled further down from the rule.
        void** head = r.decode<void*>(c.rule, c.in);
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        // The rule decides the cast. Every other rule is treated as credentials, so a new kind of
        // list needs a branch of its own here.
        if (c.rule == FS_DigestChallenge_PDU)
            EXPECT_EQ(choices(static_cast<FS_DigestChallenge_*>(*head)), c.kinds);
        else
            EXPECT_EQ(choices(static_cast<FS_DigestCredential_*>(*head)), c.kinds);
        if (c.check)
            c.check(*head);
        std::string enc;
        EXPECT_EQ(r.roundTripAllocs(c.rule, c.in, &enc), 0);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(enc, c.encoded == "=" ? c.in : c.encoded);
    }
}

// Returns parameter i, counted from zero. The walk does not test for the end, so i must be below
// the number of nodes.
const FS_DigCln& cln(const void* head, int i)
{
    const FS_DigestChallenge_* n = static_cast<const FS_DigestChallenge_*>(head);
    while (i-- > 0)
        n = n->next;
    return n->value;
}

// The counterpart of cln for credentials, with the same condition on i.
const FS_DigResp& resp(const void* head, int i)
{
    const FS_DigestCredential_* n = static_cast<const FS_DigestCredential_*>(head);
    while (i-- > 0)
        n = n->next;
    return n->value;
}

constexpr xui16 CH = FS_DigestChallenge_PDU;
constexpr xui16 CR = FS_DigestCredential_PDU;

// The kinds show how each parameter was understood: realm is 1, nonce 3, algorithm 6, qop 7, and
// 10 is the generic form. Blanks after the separating commas are lost on encoding, and known names
// and values get their standard spelling.
TEST(SipGrammarAuth, Challenge)
{
    // A realm may hold 256 characters. One more is no match if it is the first parameter, since
    // nothing was decoded, but is left over if a valid nonce came before it.
    const std::string r256(256, 'r');
    runCases({
        {CH, "Digest realm=\"ims.example\", nonce=\"abc\", algorithm=MD5, qop=\"auth,auth-int\"", 0, {1, 3, 6, 7},
         "Digest realm=\"ims.example\",nonce=\"abc\",algorithm=MD5,qop=\"auth,auth-int\"",
         [](const void* h) {
             // The indexes follow the input: 2 is the algorithm and 3 the qop list with its two
             // values.
             EXPECT_EQ(cln(h, 2).u.mAlg.u.mBasicAlg, FS_BasicAlg_MD5);
             const FS_QopValList_* q = cln(h, 3).u.mQopOptions.mQopValList;
             EXPECT_EQ(q->value.u.mBasicQopVal, FS_BasicQopVal_auth);
             EXPECT_EQ(q->next->value.u.mBasicQopVal, FS_BasicQopVal_auth_int);
         }},
        {CH, "digest REALM=\"a\",STALE=TRUE,Algorithm=akav1-md5-SESS", 0, {1, 5, 6},
         "Digest realm=\"a\",stale=true,algorithm=AKAv1-MD5-sess", nullptr},
        {CH, "Basic realm=\"a\"", apErr_NOMATCH, {}, "", nullptr},
        {CH, "Digest", apErr_NOMATCH, {}, "", nullptr},
        {CH, "Digest realm=\"a\",qop=\"auth, auth-int\"", 0, {1, 10}, "=", [](const void* h) {
             // The blank after the comma inside the quotes does not fit the qop list, so the whole
             // value is kept as a generic quoted string and comes back unchanged.
             EXPECT_STREQ(cln(h, 1).u.mAuthPrm.mName, "qop");
             EXPECT_EQ(cln(h, 1).u.mAuthPrm.choice, FS_AuthPrm_mValueQStr_chosen);
         }},
        {CH, "Digest algorithm=MD5x", 0, {6}, "=",
         [](const void* h) { EXPECT_STREQ(cln(h, 0).u.mAlg.u.mOtherAlg, "MD5x"); }},
        {CH, "Digest algorithm=SHA-256", 0, {6}, "=",
         [](const void* h) { EXPECT_STREQ(cln(h, 0).u.mAlg.u.mOtherAlg, "SHA-256"); }},
        {CH, "Digest realm=\"" + r256 + "\"", 0, {1}, "=", nullptr},
        {CH, "Digest realm=\"" + r256 + "r\"", apErr_NOMATCH, {}, "", nullptr},
        {CH, "Digest nonce=\"n\",realm=\"" + r256 + "r\"", apErr_LEFTOVER, {}, "", nullptr},
        {CH, "Digest realm=\"a\",realm=\"b\"", 0, {1, 1}, "=", nullptr},
        {CH, "Digest realm=\"a\",algorithm=MD5", 0, {1, 6}, "=",
         [](const void* h) { EXPECT_EQ(cln(h, 1).u.mAlg.choice, FS_AlgVal_mBasicAlg_chosen); }},
        {CH, "Digest realm=\"a\",,nonce=\"b\"", apErr_LEFTOVER, {}, "", nullptr},
        {CH, "Digest stale=trueX", apErr_LEFTOVER, {}, "", nullptr},
        {CH, "Digest x=y,realm=example", 0, {10, 10}, "=", nullptr},
        {CH, "Digest realm=\"a\",ik=\"0123456789abcdef0123456789abcdef\",ck=\"fedcba9876543210fedcba9876543210\"", 0,
         {1, 8, 9}, "=", nullptr},
    });
}

// Here 12 is the generic form. A known name whose value breaks its strict form falls back to it: a
// response in upper case or with 31 digits, nc=0000000A, or integrity-protected="YES". Nine digits
// for nc are left over instead.
TEST(SipGrammarAuth, Credential)
{
    // Exactly 32 lower-case digits, the form response requires. Cutting off the first one gives
    // the 31-digit case below.
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    runCases({
        {CR, "Digest username=\"alice@ims.example\", realm=\"ims.example\", nonce=\"n\", uri=\"sip:ims.example\", "
             "response=\"" + hex32 + "\", algorithm=AKAv1-MD5, cnonce=\"c\", opaque=\"o\", qop=auth, nc=00000001, "
             "integrity-protected=\"yes\", auts=\"a\"",
         0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13},
         "Digest username=\"alice@ims.example\" ,realm=\"ims.example\",nonce=\"n\",uri=\"sip:ims.example\","
         "response=\"" + hex32 + "\",algorithm=AKAv1-MD5,cnonce=\"c\",opaque=\"o\",qop=auth,nc=00000001,"
         "integrity-protected=\"yes\",auts=\"a\"",
         [](const void* h) {
             // The stored name has no quotes. The encoder adds them along with a blank behind the
             // closing one, also for a name that arrived unquoted.
             EXPECT_STREQ(resp(h, 0).u.mUserName, "alice@ims.example");
             // Index 8 is qop. It counts as a basic value when a comma or the end of the input
             // follows directly; with a blank before the comma, auth is stored as another qop
             // value, though the encoded text is the same.
             EXPECT_EQ(resp(h, 8).u.mMessageQop.choice, FS_QopVal_mBasicQopVal_chosen);
         }},
        {CR, "Digest response=\"0123456789ABCDEF0123456789ABCDEF\"", 0, {12}, "=", nullptr},
        {CR, "Digest response=\"" + hex32.substr(1) + "\"", 0, {12}, "=", nullptr},
        {CR, "Digest nc=0000000A", 0, {12}, "=", nullptr},
        {CR, "Digest nc=000000012", apErr_LEFTOVER, {}, "", nullptr},
        {CR, "Digest qop=auth,nc=00000001", 0, {9, 10}, "=",
         [](const void* h) { EXPECT_EQ(resp(h, 0).u.mMessageQop.choice, FS_QopVal_mBasicQopVal_chosen); }},
        {CR, "Digest qop=auth ,nc=00000001", 0, {9, 10}, "Digest qop=auth,nc=00000001",
         [](const void* h) { EXPECT_STREQ(resp(h, 0).u.mMessageQop.u.mOtherQopVal, "auth"); }},
        {CR, "Digest qop=auth", 0, {9}, "=",
         [](const void* h) { EXPECT_EQ(resp(h, 0).u.mMessageQop.u.mBasicQopVal, FS_BasicQopVal_auth); }},
        {CR, "Digest username=alice@ims.example", 0, {1}, "Digest username=\"alice@ims.example\" ", nullptr},
        {CR, "Digest integrity-protected=\"no\"", 0, {11}, "=", nullptr},
        {CR, "Digest integrity-protected=\"YES\"", 0, {12}, "=", nullptr},
        {CR, "Digest integrity-protected=tls-yes", 0, {12}, "=", nullptr},
    });
}

// Octets just outside the lower-case hexadecimal ranges, in each place of
// the words of response and nc, leave the parameter generic; the digits at
// the edges of the ranges are taken, and so are names in any case.
TEST(SipGrammarAuth, HexDigitsAtTheEdgesOfTheirRanges)
{
    // The group 09af holds both ends of both digit ranges. Eight groups make the 32 digits of
    // response, two make the 8 digits of nc.
    const std::string hex32 = "09af09af09af09af09af09af09af09af";
    std::vector<Case> cases = {
        {CR, "Digest response=\"" + hex32 + "\",nc=09af09af", 0, {5, 10}, "=", nullptr},
        {CR, "Digest RESPONSE=\"" + hex32 + "\",Nc=09af09af", 0, {5, 10},
         "Digest response=\"" + hex32 + "\",nc=09af09af", nullptr},
        {CR, "Digest nc=0000001", 0, {12}, "=", nullptr},
    };
    // The octets / and : enclose the digits, and ` and g enclose a to f. The last three have the
    // top bit set: \xb0 is 0 and \xe1 is a with that bit added, so a test that ignores the bit
    // would accept them.
    for (char bad : {'/', ':', '`', 'g', 'A', 'F', '\x80', '\xb0', '\xe1'}) {
        // Positions 0 and 7 are the ends of the first eight octets, 8 begins the second eight and
        // 31 is the last digit.
        for (size_t at : {0, 7, 8, 31}) {
            std::string r = hex32;
            r[at] = bad;
            cases.push_back({CR, "Digest response=\"" + r + "\"", 0, {12}, "=", nullptr});
        }
    }
    // The value of nc has no quotes, so the list is limited to octets that may stand in a SIP
    // token; / and : may not.
    for (char bad : {'`', 'g', 'A', 'F'}) {
        for (size_t at : {0, 7}) {
            std::string nc = "09af09af";
            nc[at] = bad;
            cases.push_back({CR, "Digest nc=" + nc, 0, {12}, "=", nullptr});
        }
    }
    runCases(cases);
}

// Calls the generated list functions directly. Each decoder call takes one header line and returns
// 0, or returns 1 when the next line is not of this header, as with Via at the third call.
TEST(SipGrammarAuth, HeaderLines)
{
    InnerState s;
    auto* head = s.begin<FS_WwwAuthenticateList_*>(
        "WWW-Authenticate: Digest realm=\"a\", nonce=\"b\"\r\nwww-authenticate : Digest realm=\"c\"\n x\r\nVia: y\r\n");
    *head = nullptr;
    ASSERT_EQ(_xdSipMsgParser_FS_WwwAuthenticateList_P_1(s.g, nullptr, head), 0);
    ASSERT_EQ(_xdSipMsgParser_FS_WwwAuthenticateList_P_1(s.g, *head, head), 0);
    EXPECT_EQ(_xdSipMsgParser_FS_WwwAuthenticateList_P_1(s.g, *head, head), 1);
    ASSERT_NE((*head)->next, nullptr);
    EXPECT_EQ(std::string((*head)->value.value, (*head)->value.length), "Digest realm=\"a\", nonce=\"b\"");
    // A line break followed by a blank continues the header, so the folded part belongs to the
    // value. This line also shows that the name matches in any case and with a blank before the
    // colon.
    EXPECT_EQ(std::string((*head)->next->value.value, (*head)->next->value.length), "Digest realm=\"c\"\n x");
    s.beginOut(256);
    ASSERT_EQ(_xeSipMsgParser_FS_WwwAuthenticateList(s.g, *head), 0);
    // The encoder writes the standard name without a blank before the colon, while the values,
    // fold included, are copied as they are.
    EXPECT_EQ(s.out(), "WWW-Authenticate: Digest realm=\"a\", nonce=\"b\"\r\nWWW-Authenticate: Digest realm=\"c\"\n x\r\n");

    // An empty value, a value of blanks, a longer name and a missing line end. None of them may
    // add a node, so the head has to stay null.
    for (const char* bad : {"WWW-Authenticate:\r\n", "WWW-Authenticate: \r\n", "WWW-Authenticatex: a\r\n",
                            "WWW-Authenticate: a"}) {
        auto* h = s.begin<FS_WwwAuthenticateList_*>(bad);
        *h = nullptr;
        EXPECT_EQ(_xdSipMsgParser_FS_WwwAuthenticateList_P_1(s.g, nullptr, h), 1) << bad;
        EXPECT_EQ(*h, nullptr);
    }
    auto* a = s.begin<FS_AuthorizationList_*>("authorization: Digest username=\"u\"\r\n");
    *a = nullptr;
    EXPECT_EQ(_xdSipMsgParser_FS_AuthorizationList_P_1(s.g, nullptr, a), 0);
}

TEST(SipGrammarAuth, TracesHideKeysAndDigests)
{
    RuleRun r;
    void** h = r.decode<void*>(CH, "Digest realm=\"a\"");
    ASSERT_TRUE(r.ok);
    // By default quoted strings are traced as text, which the hexadecimal mode below is set
    // against.
    EXPECT_EQ(r.trace(CH, h), "pointer DigestChallenge ::\n{\n  mDigCln {\n    mRealm 'a'\n  }\n}\n");

    // The keys start with different digits, so the searches below can tell which of them shows up.
    const std::string ik = "0123456789abcdef0123456789abcdef", ck = "fedcba9876543210fedcba9876543210";
    h = r.decode<void*>(CH, "Digest ik=\"" + ik + "\",ck=\"" + ck + "\"");
    ASSERT_TRUE(r.ok);
    // Masking must hold in both modes. What remains of each key is its length, 32.
    for (bool text : {true, false}) {
        std::string t = r.trace(CH, h, 4096, text);
        EXPECT_NE(t.find("    mIkPrm ****(32)\n"), std::string::npos) << t;
        EXPECT_NE(t.find("    mCkPrm ****(32)\n"), std::string::npos) << t;
        EXPECT_EQ(t.find("0123"), std::string::npos);
        EXPECT_EQ(t.find("fedc"), std::string::npos);
        // 3031 is the hexadecimal form of 01, the start of ik, so this catches a key printed as
        // octets and not as text.
        EXPECT_EQ(t.find("3031"), std::string::npos);
    }
    // The keys travel on unchanged.
    EXPECT_EQ(r.encode(CH, h), "Digest ik=\"" + ik + "\",ck=\"" + ck + "\"");

    h = r.decode<void*>(CR, "Digest response=\"" + ik + "\"");
    ASSERT_TRUE(r.ok);
    std::string t = r.trace(CR, h);
    // Unlike the keys, the response digest is masked without its length.
    EXPECT_NE(t.find("mDResp ****\n"), std::string::npos);
    EXPECT_EQ(t.find(ik), std::string::npos);

    // Error trails.
    h = r.decode<void*>(CH, "Digest algorithm=MD5");
    ASSERT_TRUE(r.ok);
    // Puts a number into the decoded value for which the encoder has no algorithm, to provoke an
    // error deep inside the list.
    static_cast<FS_DigestChallenge_*>(*h)->value.u.mAlg.u.mBasicAlg = (FS_BasicAlg)9;
    EXPECT_EQ(r.encode(CH, h), "");
    // The trail names the cause first and then the enclosing types from the innermost outwards.
    // The trace below fails at the same place with the same trail.
    EXPECT_STREQ(r.g->mErrMsg, "[AlgVal choice] AlgVal Alg DigCln DigestChallenge ");
    EXPECT_EQ(r.trace(CH, h), "");
    EXPECT_STREQ(r.g->mErrMsg, "[AlgVal choice] AlgVal Alg DigCln DigestChallenge ");
    // The pointer handed over is valid but the list behind it is empty. That is an error as well,
    // because a challenge needs at least one parameter.
    FS_DigestChallenge_* none = nullptr;
    EXPECT_EQ(r.encode(CH, &none), "");
    EXPECT_STREQ(r.g->mErrMsg, "[digestChallenge NULL] DigestChallenge ");
    EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH);
}

}  // namespace
