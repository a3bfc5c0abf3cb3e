// Parameters by name: reading extension parameters of stored header values
// and appending parameters.
#include <cctype>

#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "SipMsgOpsTestUtil.h"

namespace {

using opst::OpsTest;

// What one read gave. isNull keeps a parameter found without a value, such as ;flag, apart from
// one whose value is empty, since both leave the string empty.
struct ParmResult {
    SipRtn      rtn;
    bool        isNull;
    std::string value;
};

// Reads one extension parameter and checks the rules that hold for each read, so the tests compare
// only the result. Both outputs start with marks no real answer would have, which shows whether
// the call wrote them. The mark in v is compared but never followed, as the text is copied only
// after an OK result.
ParmResult getParm(SipMsgId id, SipMsgPDU pdu, const char* name, xui32 idx = 0)
{
    std::string n(name);
    xc8*        v = reinterpret_cast<xc8*>(0x1);
    xui32       len = 12345;
    ParmResult  r;
    r.rtn = sipMsgGetExtParm(id, pdu, n.data(), &v, &len, idx);
    r.isNull = v == nullptr;
    if (r.rtn == sipRtn_OK && v != nullptr)
        r.value.assign(v, len);
    // Found without a value means a null pointer and a length of 0, both of them written by the
    // call.
    if (r.rtn == sipRtn_OK && v == nullptr) {
        EXPECT_EQ(len, 0u) << name;
    }
    if (r.rtn != sipRtn_OK) {
        // A failed read leaves the outputs alone.
        EXPECT_EQ(v, reinterpret_cast<xc8*>(0x1)) << name;
        EXPECT_EQ(len, 12345u) << name;
    }
    return r;
}

// Appends one parameter. A null value stays null on its way to the call, with length 0, and adds
// the bare name; any other value adds name=value, in quotes when quoted is set. The last two
// arguments are in the other order here than in sipMsgSetExtParm, which takes the index before the
// flag.
SipRtn setParm(SipMsgId id, SipMsgPDU pdu, const char* name, const char* value, Boolean quoted = uFalse,
               xui32 idx = 0)
{
    std::string n(name);
    std::string v(value != nullptr ? value : "");
    return sipMsgSetExtParm(id, pdu, n.data(), value != nullptr ? v.data() : nullptr, (xui32)v.size(), idx, quoted);
}

// Adds nothing to OpsTest but its own suite name. Ids that come from decodeText or decodeFile are
// deleted in TearDown, so the tests below do not delete them.
class SipMsgParm : public OpsTest {};

// The table separates the ways a read can end without a value. A parameter the header's grammar
// knows, such as tag or branch, is not an extension and answers NotExist, as does a header the
// message lacks. An index past the last Via is BadArg, a header without parameters is NotSupport,
// and a selector out of range is BadArg. Names are compared with their case here: Case is found,
// case is not.
TEST_F(SipMsgParm, ReadsExtensionParametersByName)
{
    SipMsgId inv = decodeFile("params.sip");
    SipMsgId star = decodeFile("star.sip");
    SipMsgId abs = decodeFile("absolute.sip");
    SipMsgId rsp = decodeFile("404.sip");
    SipMsgId chl = decodeFile("401-aka.sip");
    SipMsgId reg = decodeFile("register-auth.sip");

    // value "<null>": found without a value.
    struct Case {
        SipMsgId    id;
        SipMsgPDU   pdu;
        const char* name;
        xui32       idx;
        SipRtn      rtn;
        const char* value;
    } cases[] = {
        {inv, sipMsgPDU_From, "gen", 0, sipRtn_OK, "val"},   // the first of two
        {inv, sipMsgPDU_From, "tag", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_From, "GEN", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_From, "case", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_From, "Case", 0, sipRtn_OK, "Up"},
        {inv, sipMsgPDU_From, "noval", 0, sipRtn_OK, "<null>"},
        {inv, sipMsgPDU_From, "q2", 0, sipRtn_OK, "quoted, value"},
        {inv, sipMsgPDU_From, "host", 0, sipRtn_OK, "192.0.2.9"},
        {inv, sipMsgPDU_From, "", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_To, "gen", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_Via, "ext", 0, sipRtn_OK, "v1"},
        {inv, sipMsgPDU_Via, "ext", 1, sipRtn_OK, "v2"},
        {inv, sipMsgPDU_Via, "bare", 0, sipRtn_OK, "<null>"},
        {inv, sipMsgPDU_Via, "branch", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_Via, "ext", 2, sipRtn_BadArg, nullptr},
        {inv, sipMsgPDU_Contact, "cgen", 0, sipRtn_OK, "<urn:x>"},
        {inv, sipMsgPDU_Contact, "expires", 0, sipRtn_NotExist, nullptr},
        {star, sipMsgPDU_Contact, "expires", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_Route, "rp", 0, sipRtn_OK, "1"},
        {inv, sipMsgPDU_Route, "lr", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_RecRoute, "rrp", 0, sipRtn_OK, "2"},
        {inv, sipMsgPDU_ContType, "charset", 0, sipRtn_OK, "utf-8"},
        {inv, sipMsgPDU_Event, "eg", 0, sipRtn_OK, "1"},
        {inv, sipMsgPDU_Event, "id", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_SubState, "sg", 0, sipRtn_OK, "2"},
        {inv, sipMsgPDU_SubState, "expires", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_Reason, "rg", 0, sipRtn_OK, "3"},
        {inv, sipMsgPDU_Reason, "cause", 0, sipRtn_NotExist, nullptr},
        {chl, sipMsgPDU_WwwAuthenticate, "xp", 0, sipRtn_OK, "pub"},
        {chl, sipMsgPDU_WwwAuthenticate, "realm", 0, sipRtn_NotExist, nullptr},
        {reg, sipMsgPDU_Authorization, "secretx", 0, sipRtn_OK, "credential-token-77"},
        {reg, sipMsgPDU_Authorization, "username", 0, sipRtn_NotExist, nullptr},
        // Headers the message lacks: the raw get's answer.
        {rsp, sipMsgPDU_Route, "rp", 0, sipRtn_NotExist, nullptr},
        {inv, sipMsgPDU_event, "eg", 0, sipRtn_NotExist, nullptr},
        // Values without parameters, selectors without a header.
        {inv, sipMsgPDU_CSeq, "x", 0, sipRtn_NotSupport, nullptr},
        {inv, sipMsgPDU_CallId, "x", 0, sipRtn_NotSupport, nullptr},
        {inv, sipMsgPDU_Expires, "x", 0, sipRtn_NotSupport, nullptr},
        {inv, sipMsgPDU_ContLength, "x", 0, sipRtn_NotSupport, nullptr},
        {inv, sipMsgPDU_RAck, "x", 0, sipRtn_NotSupport, nullptr},
        {inv, sipMsgPDU_Date, "x", 0, sipRtn_NotSupport, nullptr},
        {inv, (SipMsgPDU)0, "x", 0, sipRtn_BadArg, nullptr},
        {inv, sipMsgPDU_Max, "x", 0, sipRtn_BadArg, nullptr},
        // The start line: Request-URI parameters the URI record does not hold.
        {inv, sipMsgPDU_StartLine, "foo", 0, sipRtn_OK, "bar"},
        {inv, sipMsgPDU_StartLine, "flag", 0, sipRtn_OK, "<null>"},
        {abs, sipMsgPDU_StartLine, "foo", 0, sipRtn_NotExist, nullptr},
        {rsp, sipMsgPDU_StartLine, "foo", 0, sipRtn_NotExist, nullptr},
        {rsp, sipMsgPDU_Via, "x", 0, sipRtn_OK, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(STR_SipMsgPDU(c.pdu)) + " " + c.name + " #" + std::to_string(c.idx));
        ParmResult r = getParm(c.id, c.pdu, c.name, c.idx);
        EXPECT_EQ(r.rtn, c.rtn);
        // Cases that fail carry a null value, and a std::string must not be built from a null
        // pointer, so the loop moves on before the comparison below.
        if (c.rtn != sipRtn_OK)
            continue;
        if (std::string(c.value) == "<null>") {
            EXPECT_TRUE(r.isNull);
        } else {
            EXPECT_FALSE(r.isNull);
            EXPECT_EQ(r.value, c.value);
        }
    }
    // None of these URI parameter names may come back as an extension of the start line, although
    // foo and flag were read from the same line above.
    for (const char* known : {"transport", "user", "method", "ttl", "maddr", "lr", "orig", "phone-context", "comp",
                              "sigcomp-id", "iotl"}) {
        SCOPED_TRACE(known);
        EXPECT_EQ(getParm(inv, sipMsgPDU_StartLine, known).rtn, sipRtn_NotExist);
    }
}

// A media type's parameter names and a credential's auth-param names are
// read in any case (RFC 2045 5.1, RFC 7235 2.1): a multipart's Boundary is
// its boundary. Their values keep their case.
TEST_F(SipMsgParm, MediaTypeAndAuthParameterNamesAreReadInAnyCase)
{
    // Written out here because the case of the names is the point: Boundary and CHARSET are asked
    // for in other spellings below. The name boundar must still fail, so the whole name has to
    // match and not just its beginning.
    const SipMsgId inv = decodeText("INVITE sip:bob@example.com SIP/2.0\r\n"
                                    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKcase\r\n"
                                    "Max-Forwards: 70\r\n"
                                    "To: <sip:bob@example.com>\r\n"
                                    "From: <sip:alice@example.com>;tag=1\r\n"
                                    "Call-ID: case@example.com\r\n"
                                    "CSeq: 1 INVITE\r\n"
                                    "Content-Type: Multipart/Mixed; Boundary=\"B1\";CHARSET=UTF-8\r\n"
                                    "Content-Length: 0\r\n\r\n");
    const SipMsgId reg = decodeFile("register-auth.sip");
    // A null value stands for a parameter that must not be found.
    const struct {
        SipMsgId    id;
        SipMsgPDU   pdu;
        const char* name;
        const char* value;
    } cases[] = {
        {inv, sipMsgPDU_ContType, "boundary", "B1"},
        {inv, sipMsgPDU_ContType, "BOUNDARY", "B1"},
        {inv, sipMsgPDU_ContType, "charset", "UTF-8"},
        {inv, sipMsgPDU_ContType, "boundar", nullptr},
        {reg, sipMsgPDU_Authorization, "SecretX", "credential-token-77"},
        {reg, sipMsgPDU_Authorization, "ALGORITHM", nullptr}, // of the grammar's own, not an extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParmResult r = getParm(c.id, c.pdu, c.name);
        EXPECT_EQ(r.rtn, c.value != nullptr ? sipRtn_OK : sipRtn_NotExist);
        // getParm leaves its string empty after a failed read, so the same comparison serves both
        // kinds of case.
        EXPECT_EQ(r.value, c.value != nullptr ? c.value : "");
    }
}

// Missing arguments, among them the id 0, give InvalParam. An id that is well formed but names no
// held message gives BadArg, so a caller can tell the two apart.
TEST_F(SipMsgParm, RefusesMissingArgumentsAndUndecodableValues)
{
    SipMsgId id = decodeFile("params.sip");
    xc8      name[] = "gen";
    xc8*     v = nullptr;
    xui32    len = 0;
    EXPECT_EQ(sipMsgGetExtParm(0, sipMsgPDU_From, name, &v, &len, 0), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_From, nullptr, &v, &len, 0), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_From, name, nullptr, &len, 0), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_From, name, &v, nullptr, 0), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetExtParm(id + 100, sipMsgPDU_From, name, &v, &len, 0), sipRtn_BadArg);
    EXPECT_EQ(sipMsgSetExtParm(0, sipMsgPDU_From, name, nullptr, 0, 0, uFalse), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_From, nullptr, nullptr, 0, 0, uFalse), sipRtn_InvalParam);

    // A value that no longer parses.
    SipMsgHdrValue bad{const_cast<xc8*>("<sip:x@h;gen=1"), 14};
    // Replacing a raw value does not parse it, so this succeeds and the error first shows when a
    // parameter is read.
    ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("To"), bad, 0), sipRtn_OK);
    // A peer's value: told below WARN.
    ULogCapture log("parm", LOG_MIN | AP_LOG_DEC_FAIL, opst::kAllMod);
    EXPECT_EQ(getParm(id, sipMsgPDU_To, "gen").rtn, sipRtn_DecodeErr);
    EXPECT_TRUE(log.has("mGetExtParm() : SipMsgParser error("));
    EXPECT_TRUE(log.has("mGetExtParm() : INPUT[<sip:x@h;gen=1]"));
    EXPECT_EQ(log.text().find(" MIN "), std::string::npos) << log.text();

    // The search itself refuses rules without parameters.
    FS_CSeqValue cseq{};
    for (xui32 rule : {0u, 1u, 10u, 12u, 15u, 17u}) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(sipMsgGetFS_ExtParm(rule, &cseq, name, &v, &len), sipRtn_InvalParam);
    }
}

// A Digest credential's user name reads whatever the typed record cannot
// hold of the rest: algorithms of RFC 8760 or later, a long realm, a long
// response. None reads from credentials naming no user or not Digest.
TEST_F(SipMsgParm, ReadsTheDigestUserNameWhateverTheOtherParameters)
{
    // A tail shared by many of the cases. Its response has 64 characters, twice the 32 of an MD5
    // digest, and the typed read is expected to fail in each case that carries it.
    const std::string rest = "nonce=\"n1\", uri=\"sip:home.test\", response=\"" + std::string(64, 'b') + "\"";
    struct Case {
        std::string value; // "" for no Authorization
        SipRtn      rtn;
        std::string user;
        bool        typed; // the typed record reads it too
    };
    // The name comes back without its quotes and with quoted pairs undone: a\"b reads as a"b. The
    // whole list has to be well formed, even behind the name: a missing comma, an empty element, a
    // trailing comma or an unclosed quote gives DecodeErr although username stood first and could
    // be read.
    std::vector<Case> cases = {
        {"Digest username=\"alice@home.test\", realm=\"home.test\", " + rest + ", algorithm=SHA-256", sipRtn_OK,
         "alice@home.test", false},
        {"Digest username=\"alice@home.test\", realm=\"home.test\", " + rest + ", algorithm=AKAv2-MD5", sipRtn_OK,
         "alice@home.test", false},
        {"Digest realm=\"" + std::string(80, 'r') + "\", username=bob, nonce=\"n1\", algorithm=MD5", sipRtn_OK,
         "bob", false},
        {"digest username=\"" + std::string(300, 'u') + "\", realm=\"home.test\"", sipRtn_OK, std::string(300, 'u'),
         false},
        {"Digest username=\"a\\\"b\", realm=\"home.test\"", sipRtn_OK, "a\"b", true},
        {"Digest username=\"\\a\\\\b\\\"\", realm=\"home.test\"", sipRtn_OK, "a\\b\"", true},
        {"Digest username=alice@home.test, realm=\"home.test\"", sipRtn_OK, "alice@home.test", true},
        {"Digest realm=\"home.test\", " + rest, sipRtn_DecodeErr, "", false},
        {"Digest username=\"alice\" realm=\"home.test\"", sipRtn_DecodeErr, "", false},
        {"Digest username=\"alice\",,, realm=\"home.test\"", sipRtn_DecodeErr, "", false},
        {"Digest username=\"alice\", uri=", sipRtn_DecodeErr, "", false},
        {"Digest username=\"alice\", nonce=\"n1", sipRtn_DecodeErr, "", false},
        {"Digest username=\"alice\", realm=\"home.test\",", sipRtn_DecodeErr, "", false},
        {"Digestusername=\"alice\"", sipRtn_DecodeErr, "", false},
        {"Bearer abc", sipRtn_DecodeErr, "", false},
        {"", sipRtn_NotExist, "", false},
    };
    // Any other value of any length the message holds: quoted, and a token.
    for (const char* name : {"realm", "nonce", "uri", "response", "cnonce", "opaque", "x-ext"})
        for (size_t len : {300, 16000}) {
            // Plain letters, so the same text is valid both in quotes and as a token.
            const std::string v(len, 'v');
            // The long value follows the name here and precedes it in the second form, where the
            // search has to pass all of it before it meets username. For nonce, uri and response
            // the parameter then occurs twice, since rest has its own, and the name must be read
            // all the same.
            cases.push_back({std::string("Digest username=\"alice@home.test\", ") + name + "=\"" + v + "\", " + rest,
                             sipRtn_OK, "alice@home.test", false});
            cases.push_back({"Digest " + rest + ", " + name + "=" + v + ", username=bob", sipRtn_OK, "bob", false});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Only the Authorization line changes from case to case. An empty value leaves the line
        // out altogether, which is what makes NotExist the right answer there instead of
        // DecodeErr.
        SipMsgId id = decodeText("REGISTER sip:home.test SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                                 "To: <sip:a@home.test>\r\nFrom: <sip:a@home.test>;tag=1\r\nCall-ID: c1\r\n"
                                 "CSeq: 1 REGISTER\r\n" +
                                 (c.value.empty() ? "" : "Authorization: " + c.value + "\r\n") +
                                 "Content-Length: 0\r\n\r\n");
        ASSERT_NE(id, 0u);
        xc8*   v = nullptr;
        xui32  len = 0;
        SipRtn r = sipMsgGetDigestUserName(id, sipMsgPDU_Authorization, &v, &len, 0);
        EXPECT_EQ(r, c.rtn);
        if (r == sipRtn_OK) {
            EXPECT_EQ(std::string(v, len), c.user);
        }
        SipAuthorizationValue typed;
        // The typed read is made on the same message to show the contrast: several values it
        // refuses still give their user name above. The comparison is with OK alone, so the kind
        // of failure does not matter.
        EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_Authorization, &typed, sizeof(typed), 0) == sipRtn_OK, c.typed);
    }
    SipMsgId id = decodeFile("register-auth.sip");
    xc8*     v = nullptr;
    xui32    len = 0;
    // From carries no credentials, so the selector itself is refused with BadArg; the zero id and
    // the null output are InvalParam.
    EXPECT_EQ(sipMsgGetDigestUserName(id, sipMsgPDU_From, &v, &len, 0), sipRtn_BadArg);
    EXPECT_EQ(sipMsgGetDigestUserName(0, sipMsgPDU_Authorization, &v, &len, 0), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgGetDigestUserName(id, sipMsgPDU_Authorization, nullptr, &len, 0), sipRtn_InvalParam);
}

// Of several credentials, the first that reads whose realm, quoted pairs
// undone, is the one asked for in any letter case; none otherwise.
TEST_F(SipMsgParm, FindsTheCredentialsOfARealm)
{
    // The two credentials differ in realm, so their order shows whether the index follows the
    // match or just the position. The one that matches writes its realm partly in capitals and has
    // a nonce of 300 characters, neither of which may stop it from being found.
    const std::string other = "Digest username=\"x@other.test\", realm=\"other.test\", nonce=\"n1\"";
    const std::string home = "Digest username=\"alice@home.test\", realm=\"HOME.test\", nonce=\"" +
                             std::string(300, 'n') + "\"";
    // For cases that find nothing idx is a filler and is not compared.
    const struct {
        std::vector<std::string> values;
        SipRtn                   rtn;
        xui32                    idx;
    } cases[] = {
        {{other, home}, sipRtn_OK, 1},
        {{home, other}, sipRtn_OK, 0},
        {{"Bearer abc", other, "Digest username=\"a\", realm=\"home\\.test\""}, sipRtn_OK, 2},
        {{"Digest username=\"a\" realm=\"home.test\"", home}, sipRtn_OK, 1},
        {{"Digest username=\"a\", realm=\"home.test.x\"", "Digest username=\"a\", realm=\"home.tes\""},
         sipRtn_NotExist, 0},
        {{other}, sipRtn_NotExist, 0},
        {{}, sipRtn_NotExist, 0},
    };
    for (const auto& c : cases) {
        // Each value becomes an Authorization header of its own, so the index found counts headers
        // from 0. Credentials that cannot be read are passed over but still counted: behind a
        // Bearer value and another realm, the match is at 2. With no values the message has no
        // such header, and the answer is NotExist as well.
        std::string lines;
        for (const std::string& v : c.values)
            lines += "Authorization: " + v + "\r\n";
        SCOPED_TRACE(lines);
        SipMsgId id = decodeText("REGISTER sip:home.test SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                                 "To: <sip:a@home.test>\r\nFrom: <sip:a@home.test>;tag=1\r\nCall-ID: c1\r\n"
                                 "CSeq: 1 REGISTER\r\n" +
                                 lines + "Content-Length: 0\r\n\r\n");
        ASSERT_NE(id, 0u);
        // A start value that no case expects, so an OK result that leaves the index unwritten
        // fails the check below.
        xui32 idx = 99;
        EXPECT_EQ(sipMsgFindDigestRealm(id, sipMsgPDU_Authorization, "home.test", &idx), c.rtn);
        if (c.rtn == sipRtn_OK) {
            EXPECT_EQ(idx, c.idx);
        }
    }
    SipMsgId id = decodeFile("register-auth.sip");
    xui32    idx = 0;
    // The realm asked for and the place for the index are both required, even where the message
    // has credentials.
    EXPECT_EQ(sipMsgFindDigestRealm(id, sipMsgPDU_Authorization, nullptr, &idx), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgFindDigestRealm(id, sipMsgPDU_Authorization, "home.test", nullptr), sipRtn_InvalParam);
}

TEST_F(SipMsgParm, TrailingBlanksDoNotStopTheRead)
{
    SipMsgId id = decodeFile("params.sip");
    // The length is 19 for the address, 6 for ;gen=1 and 2 for the blank and the tab, 27 in all.
    // The blanks must be counted in, or they would not be stored.
    SipMsgHdrValue padded{const_cast<xc8*>("<sip:bob@b.example>;gen=1 \t"), 27};
    ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("To"), padded, 0), sipRtn_OK);
    ParmResult r = getParm(id, sipMsgPDU_To, "gen");
    EXPECT_EQ(r.rtn, sipRtn_OK);
    EXPECT_EQ(r.value, "1");
    // The read skips the trailing blanks without changing them: the stored value still ends in
    // both.
    EXPECT_EQ(opst::raw(id, "To"), "<sip:bob@b.example>;gen=1 \t");
}

TEST_F(SipMsgParm, AppendsAfterWhatIsThere)
{
    SipMsgId id = decodeFile("params.sip");
    // The value holds a blank, so it goes in quotes. They are stored with it, and the read further
    // down gives a b without them.
    EXPECT_EQ(setParm(id, sipMsgPDU_To, "q", "a b", uTrue), sipRtn_OK);
    EXPECT_EQ(opst::raw(id, "To"), "<sip:bob@b.example>;q=\"a b\"");
    ParmResult r = getParm(id, sipMsgPDU_To, "q");
    EXPECT_EQ(r.rtn, sipRtn_OK);
    EXPECT_EQ(r.value, "a b");

    // The same name again: both stay, the first is read.
    EXPECT_EQ(setParm(id, sipMsgPDU_To, "q", "second"), sipRtn_OK);
    EXPECT_EQ(opst::raw(id, "To"), "<sip:bob@b.example>;q=\"a b\";q=second");
    EXPECT_EQ(getParm(id, sipMsgPDU_To, "q").value, "a b");

    // Without a value; on the second Via.
    EXPECT_EQ(setParm(id, sipMsgPDU_Via, "flag", nullptr, uTrue, 1), sipRtn_OK);
    EXPECT_EQ(opst::raw(id, "Via", 1), "SIP/2.0/TCP p2.example;branch=z9hG4bKdef;ext=v2;flag");
    EXPECT_TRUE(getParm(id, sipMsgPDU_Via, "flag", 1).isNull);
    EXPECT_EQ(opst::raw(id, "Via", 0), "SIP/2.0/UDP p1.example:5060;branch=z9hG4bKabc;ext=v1;bare");

    // On the start line it goes to the end of the line, after the version.
    EXPECT_EQ(setParm(id, sipMsgPDU_CSeq, "x", "1"), sipRtn_NotSupport);
    EXPECT_EQ(setParm(id, (SipMsgPDU)0, "x", "1"), sipRtn_BadArg);
    // The message has two Via values, at 0 and 1. Index 2 is refused and does not add a third.
    EXPECT_EQ(setParm(id, sipMsgPDU_Via, "x", "1", uFalse, 2), sipRtn_BadArg);
    EXPECT_EQ(setParm(id, sipMsgPDU_Event, "x", "1"), sipRtn_OK);
    EXPECT_EQ(opst::raw(id, "Event"), "presence;id=7;eg=1;x=1");
}

TEST_F(SipMsgParm, RefusedAppendLeavesTheValue)
{
    SipMsgId          id = decodeFile("params.sip");
    const std::string before = opst::raw(id, "To");
    // 19 + ";n=" + value + NUL: one byte over the scratch buffer.
    std::string big(SIP_MSG_ENC_BUFF_LEN - before.size() - 3, 'v');
    std::string n("n");
    EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_To, n.data(), big.data(), (xui32)big.size(), 0, uFalse),
              sipRtn_BuffOverflow);
    EXPECT_EQ(opst::raw(id, "To"), before);
    // One character less and the result fills the buffer with its terminator, so the stored value
    // is SIP_MSG_ENC_BUFF_LEN - 1 long.
    big.pop_back();
    EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_To, n.data(), big.data(), (xui32)big.size(), 0, uFalse), sipRtn_OK);
    EXPECT_EQ(opst::raw(id, "To").size(), SIP_MSG_ENC_BUFF_LEN - 1);

    // Nothing the caller gives may start a header of its own or cut the value.
    const std::string now = opst::raw(id, "From");
    // A line break is refused in the value and in the name alike, and so is an empty name. The
    // check of From at the end covers all of these calls at once.
    EXPECT_EQ(setParm(id, sipMsgPDU_From, "x", "1\r\nX-Evil: 1"), sipRtn_InvalParam);
    EXPECT_EQ(setParm(id, sipMsgPDU_From, "x\n", "1"), sipRtn_InvalParam);
    EXPECT_EQ(setParm(id, sipMsgPDU_From, "", "1"), sipRtn_InvalParam);
    // Built and passed with an explicit length, and without setParm, whose const char* argument
    // would end at the NUL and send just the a.
    std::string withNul("a\0b", 3);
    EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_From, n.data(), withNul.data(), 3, 0, uFalse), sipRtn_InvalParam);
    EXPECT_EQ(opst::raw(id, "From"), now);
}

TEST_F(SipMsgParm, AppendDropsTheCachesOfItsHeader)
{
    SipMsgId id = decodeFile("params.sip");
    SipMsg*  m = msgOf(id);
    // The bits are set by hand, so the test does not depend on which reads fill which cache. Every
    // bit checked below starts as set.
    m->mGetTypeCache = SIP_MSG_CACHE_TO | SIP_MSG_CACHE_FROM | SIP_MSG_CACHE_STARTLINE | SIP_MSG_CACHE_METHOD |
                       SIP_MSG_CACHE_MSGTYPE;
    // Only the cache of the changed header may go. If the To bit survived, a later typed read
    // could answer with the value from before the append; the From bit must stay, as its header
    // did not change.
    ASSERT_EQ(setParm(id, sipMsgPDU_To, "x", "1"), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & SIP_MSG_CACHE_TO, 0u);
    EXPECT_NE(m->mGetTypeCache & SIP_MSG_CACHE_FROM, 0u);
    // The method and the message type are taken from the start line, so changing that line has to
    // clear three bits and not just its own.
    ASSERT_EQ(setParm(id, sipMsgPDU_StartLine, "y", nullptr), sipRtn_OK);
    EXPECT_EQ(m->mGetTypeCache & (SIP_MSG_CACHE_STARTLINE | SIP_MSG_CACHE_METHOD | SIP_MSG_CACHE_MSGTYPE), 0u);
}

// With every log line on, no credential or key reaches the log, as text
// or as the hexadecimal of a snapshot dump.
TEST_F(SipMsgParm, LogsShowNoSecrets)
{
    SipMsgId chl = decodeFile("401-aka.sip");
    SipMsgId reg = decodeFile("register-auth.sip");
    // Texts that the two messages hold or that are appended below. Each is searched for twice, as
    // it stands and in hexadecimal.
    const char* secrets[] = {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210",
                             "credential-token-77", "66e7128c4fbc588fcd16d09cde9d8482", "appended-secret"};
    ULogCapture log("parmsecret", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    // The calls themselves must still return the true values; the hiding concerns the log alone.
    // Each read and append here is also a chance for its own log line to leak.
    EXPECT_EQ(getParm(chl, sipMsgPDU_WwwAuthenticate, "xp").value, "pub");
    EXPECT_EQ(setParm(chl, sipMsgPDU_WwwAuthenticate, "ck", "appended-secret", uTrue), sipRtn_OK);
    EXPECT_EQ(getParm(reg, sipMsgPDU_Authorization, "secretx").value, "credential-token-77");
    EXPECT_EQ(setParm(reg, sipMsgPDU_Authorization, "more", "appended-secret", uTrue), sipRtn_OK);
    // Appended to a Via, which holds no credentials, so here the name ik is the only sign that the
    // value is a secret.
    EXPECT_EQ(setParm(reg, sipMsgPDU_Via, "ik", "appended-secret"), sipRtn_OK);
    EXPECT_EQ(getParm(reg, sipMsgPDU_Via, "ik").value, "appended-secret");
    // Both snapshots go to the same buffer, the second over the first. The bytes are not looked
    // at; the copies are made for the dumps they write to the log.
    std::vector<xc8> snap(8192);
    xui32            used = 0;
    for (SipMsgId id : {chl, reg})
        ASSERT_EQ(sipMsgCopy2Buff(id, snap.data(), (xui32)snap.size(), &used), sipRtn_OK);

    std::string text = log.text();
    // Proof that the dump and the read were logged at all. Without these two checks, an empty log
    // would pass the search for secrets.
    ASSERT_TRUE(text.find("mCopy2Buff : ") != std::string::npos);
    ASSERT_TRUE(text.find("mGetExtParm : msgID(") != std::string::npos);
    // The log in lower case without white space, so that hexadecimal digits printed in groups run
    // together and can be searched as one string.
    std::string packed;
    for (char c : text)
        if (!isspace((unsigned char)c))
            packed += (char)tolower((unsigned char)c);
    // Gives text as two lower-case digits a byte, the form packed has: ck becomes 636b. The cast
    // keeps a byte above 0x7F from being widened as a negative number, which would print more than
    // two digits.
    auto hexOf = [](const std::string& s) {
        std::string hex;
        for (char c : s) {
            char b[3];
            snprintf(b, sizeof(b), "%02x", (unsigned char)c);
            hex += b;
        }
        return hex;
    };
    // The dumps reach past the keys of the challenge and show the masked
    // credentials.
    EXPECT_NE(packed.find(hexOf("xp=\"pub\"")), std::string::npos);
    // Stars in the dump show that masking was done before the bytes were turned into hexadecimal.
    EXPECT_NE(packed.find(hexOf("****")), std::string::npos);
    for (const char* s : secrets) {
        SCOPED_TRACE(s);
        size_t at = text.find(s);
        // On a failure this prints up to 300 characters from the start of the line with the hit.
        // For a hit on the first line rfind finds no line feed and returns npos, and adding 1
        // wraps that to 0, the start of the text.
        EXPECT_EQ(at, std::string::npos) << text.substr(text.rfind('\n', at) + 1, 300);
        // Eight bytes of it as the dump would show them.
        EXPECT_EQ(packed.find(hexOf(std::string(s, 8))), std::string::npos);
    }
}

} // namespace
