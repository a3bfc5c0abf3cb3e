// The message head rule: line ends, header names, repeated single headers,
// lists, encoding, the masked trace, the RFC 4475 torture messages and a
// long head in the message store's arena.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "SipGrammarTestUtil.h"
#include "UTestSupport.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Decodes complete message heads with one rule and looks at how their lines are sorted into slots,
// lists and extension headers. The helpers turn the decoded spans and lists into strings and build
// a minimal head, to which the tests append single lines. From there the tests cover what is
// accepted, which repetition fails, how the parts are written back in a fixed order and what the
// trace hides. The last two run recorded messages and a long head through the same path of decode,
// encode and trace.
constexpr xui16 MSG = FS_SipMessage_PDU;

// A payload is a pointer with a length, so the copy may not rely on a terminator.
std::string span(const FS_Payload& p) { return std::string(p.value, p.length); }

// Elements of a raw list, in order.
template <typename Node>
std::vector<std::string> elems(const Node* n)
{
    // A null list gives an empty vector, so callers can compare without testing the presence bit
    // first.
    std::vector<std::string> out;
    for (; n != nullptr; n = n->next)
        out.emplace_back(n->value.value, n->value.length);
    return out;
}

// "name=value" (or "name" without value) of every extension header.
std::vector<std::string> exts(const FS_MsgHdrList& l)
{
    std::vector<std::string> out;
    // The list pointer counts only when its bit is set.
    if (!(l.bit_mask & FS_MsgHdrList_mExtHdrList_present))
        return out;
    for (const FS_ExtHdrList_* n = l.mExtHdrList; n != nullptr; n = n->next) {
        std::string e = n->value.mHdrName;
        // A header without a value has no bit and yields its bare name, so X-Empty differs from a
        // name followed by an equals sign.
        if (n->value.bit_mask & FS_ExtHdr_mHdrValue_present) {
            e += '=';
            e += span(n->value.mHdrValue);
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The four mandatory lines with the given line end.
std::string head(const std::string& eol, const std::string& extra = "")
{
    // The start line has 20 characters, which is why tests that cut it off together with CR LF use
    // 22. The empty line that closes the head is left to the caller, so extra lines and unfinished
    // heads can be built as well.
    return "INVITE sip:x SIP/2.0" + eol + "Call-ID: x" + eol + "CSeq: 1 INVITE" + eol + "From: x1" + eol +
           "To: x2" + eol + extra;
}

TEST(SipGrammarMsg, LineEndsLeadingLinesAndConsumedLength)
{
    RuleRun r;
    for (std::string eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(eol == "\r\n" ? "CRLF" : eol == "\n" ? "LF" : "CR");
        std::string in = head(eol) + eol;
        // The text after the empty line must stay unread; the consumed length below ends in front
        // of it.
        auto* m = r.decode<FS_SipMessage>(MSG, in + "body");
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        EXPECT_EQ(r.used(), in.size());
        EXPECT_EQ(span(m->mStartLine), "INVITE sip:x SIP/2.0");
        const FS_MsgHdrList& l = m->mMsgHdrList;
        // The four mandatory headers have no bits in this mask, so a head with nothing else leaves
        // it at 0.
        EXPECT_EQ(l.bit_mask, 0);
        EXPECT_EQ(span(l.mCallId), "x");
        EXPECT_EQ(span(l.mCSeq), "1 INVITE");
        EXPECT_EQ(span(l.mFrom), "x1");
        EXPECT_EQ(span(l.mTo), "x2");

        // Leading empty lines are skipped and counted as consumed.
        m = r.decode<FS_SipMessage>(MSG, eol + eol + in);
        ASSERT_TRUE(r.ok);
        // Two extra line ends raise the count by 4 with CR LF and by 2 with a single character.
        EXPECT_EQ(r.used(), in.size() + 2 * eol.size());
        EXPECT_EQ(span(m->mStartLine), "INVITE sip:x SIP/2.0");
    }

    // Content-Length is not held against the body.
    std::string in = head("\r\n", "Content-Length: 10\r\n") + "\r\n";
    // The header announces 10 octets and 3 follow. The head decodes all the same, and the consumed
    // length stops at the empty line.
    auto* m = r.decode<FS_SipMessage>(MSG, in + "abc");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.used(), in.size());
    EXPECT_EQ(m->mMsgHdrList.bit_mask, FS_MsgHdrList_mContLength_present);
    EXPECT_EQ(span(m->mMsgHdrList.mContLength), "10");

    // A folded start line keeps its fold.
    m = r.decode<FS_SipMessage>(MSG, "INVITE sip:x\r\n SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 A\r\nf: a\r\nt: b\r\n\r\n");
    ASSERT_TRUE(r.ok);
    // The line end and the blank of the fold remain in the span, which therefore covers the
    // original text without a gap.
    EXPECT_EQ(span(m->mStartLine), "INVITE sip:x\r\n SIP/2.0");

    // Heads that are not complete.
    for (std::string bad : {std::string(""), std::string("\r\n\r\n"), std::string("INVITE sip:x SIP/2.0"),
                            std::string(" INVITE sip:x SIP/2.0\r\n") + head("\r\n").substr(22) + "\r\n",
                            head("\r\n"), head("\r\n", "X: y"), head("\r\n", "X: y\r\n") + " \r\n"}) {
        SCOPED_TRACE(bad);
        // The inputs are, in order: nothing, empty lines alone, a start line without its end, a
        // start line behind a blank, a head without the closing empty line, a last header without
        // its end, and a line with one blank where the empty line belongs.
        r.decode(MSG, bad);
        EXPECT_FALSE(r.ok);
    }
}

TEST(SipGrammarMsg, HeaderNamesAndCompactForms)
{
    // A row may hold several header lines. It sets givesCallId when it supplies the mandatory
    // Call-ID itself; otherwise the loop adds one.
    struct Case {
        std::string                               line;   // header lines with their CR LF
        std::function<void(const FS_MsgHdrList&)> check;
        bool                                      givesCallId = false;
    };
    // Builds a check for the Call-ID value that also demands an empty extension list, so a line
    // stored in both places would be noticed. The inner function copies v because it outlives the
    // call.
    auto callId = [](const std::string& v) {
        return [v](const FS_MsgHdrList& l) {
            EXPECT_EQ(span(l.mCallId), v);
            EXPECT_EQ(exts(l), std::vector<std::string>{});
        };
    };
    // Expects the line to be the single extension header, given as name=value.
    auto ext = [](const std::string& nv) {
        return [nv](const FS_MsgHdrList& l) { EXPECT_EQ(exts(l), std::vector<std::string>{nv}); };
    };
    // Names ignore case and are compared in full, so Tox is not To and Call-ID-Extra is not
    // Call-ID. The short forms i, c, l, m and v reach their slots; k, s and e stay extension
    // headers under the name that was sent.
    const Case cases[] = {
        {"call-id:x\r\n", callId("x"), true},
        {"CALL-ID :  x\r\n", callId("x"), true},
        {"i: x\r\n", callId("x"), true},
        {"I\t:x \r\n", callId("x "), true},   // trailing blanks stay
        {"Call-ID: a\r\n b\r\n", callId("a\r\n b"), true},
        {"Call-ID-Extra: x\r\n", ext("Call-ID-Extra=x")},
        {"Tox: 1\r\n", ext("Tox=1")},
        {"Fromage: 1\r\n", ext("Fromage=1")},
        {"Contact-Info: <sip:a>\r\n", ext("Contact-Info=<sip:a>")},
        {"Subject: a\r\n b\r\n", ext("Subject=a\r\n b")},
        {"k: 100rel\r\n", ext("k=100rel")},
        {"s: x\r\n", ext("s=x")},
        {"ix: 1\r\n", ext("ix=1")},
        {"X-Empty:\r\n", ext("X-Empty")},
        {"c: text/plain\r\n", [](const FS_MsgHdrList& l) {
             EXPECT_EQ(l.bit_mask, FS_MsgHdrList_mContType_present);
             EXPECT_EQ(span(l.mContType), "text/plain");
         }},
        {"l: 0\r\ne: 5\r\nEXPIRES: 7\r\n", [](const FS_MsgHdrList& l) {
             // Length and expiry set their own bits, and the third bit comes from the e line,
             // which ended up among the extensions.
             EXPECT_EQ(l.bit_mask, FS_MsgHdrList_mContLength_present | FS_MsgHdrList_mExpires_present |
                                       FS_MsgHdrList_mExtHdrList_present);
             EXPECT_EQ(span(l.mContLength), "0");
             EXPECT_EQ(span(l.mExpires), "7");
             EXPECT_EQ(exts(l), std::vector<std::string>{"e=5"});
         }},
        {"m: <sip:a>\r\nv: SIP/2.0/UDP h\r\n", [](const FS_MsgHdrList& l) {
             EXPECT_EQ(elems(l.mContactList), std::vector<std::string>{"<sip:a>"});
             EXPECT_EQ(elems(l.mViaList), std::vector<std::string>{"SIP/2.0/UDP h"});
         }},
        // A list header without value is kept as an extension header.
        {"Via:\r\nRoute: \r\n", [](const FS_MsgHdrList& l) {
             // Neither list bit may be set, since a set bit would promise at least one element.
             EXPECT_EQ(l.bit_mask, FS_MsgHdrList_mExtHdrList_present);
             EXPECT_EQ(exts(l), (std::vector<std::string>{"Via", "Route"}));
         }},
    };
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string in = "OPTIONS sip:x SIP/2.0\r\nCSeq: 1 OPTIONS\r\nFrom: a\r\nTo: b\r\n";
        // A second Call-ID would fail the head as a duplicate, so it is added only for rows
        // without one.
        if (!c.givesCallId)
            in += "Call-ID: x\r\n";
        auto* m = r.decode<FS_SipMessage>(MSG, in + c.line + "\r\n");
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        c.check(m->mMsgHdrList);
    }

    // An empty Call-ID is an extension header, and then Call-ID is missing.
    ULogCapture log("sipmsg", LOG_CRIT | AP_LOG_DEC_FAIL, MOD_APP);
    r.decode(MSG, "OPTIONS sip:x SIP/2.0\r\nCall-ID:\r\nCSeq: 1 OPTIONS\r\nFrom: a\r\nTo: b\r\n\r\n");
    EXPECT_FALSE(r.ok);
    // The head still has four header lines, so the failure shows up as an unfilled mandatory slot.
    // The case below has three lines and ends as a mismatch instead.
    EXPECT_EQ(r.g->mErrNo, apErr_SETMANMISSING);
    EXPECT_TRUE(log.has("ERROR:AP_SET_MANDATORY_MISSING"));

    // Three header lines are not a head, whatever they are.
    r.decode(MSG, "OPTIONS sip:x SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nFrom: a\r\n\r\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.g->mErrNo, apErr_NOMATCH);

    // A header section does not begin inside another one.
    InnerState s;
    // Skips the 22 octets of the start line, because this rule begins at the first header.
    auto* l = s.begin<FS_MsgHdrList>(head("\r\n").substr(22) + "\r\n");
    // Pretends that another section is open; the rule has to refuse before it reads anything.
    s.g->mBraCur = 1;
    EXPECT_EQ(_xdSipMsgParser_FS_MsgHdrList(s.g, l), 1);
    EXPECT_EQ(s.g->mErrNo, apErr_STACKNOTCLEAN);
    EXPECT_TRUE(log.has("ERROR:BRACUR_IS_ZERO"));
    // With the counter back at 0 the same state decodes, which shows that the refused call did not
    // move the cursor.
    s.g->mBraCur = 0;
    EXPECT_EQ(_xdSipMsgParser_FS_MsgHdrList(s.g, l), 0);
    // The head has 68 octets; without the 22 of the start line and with the 2 of the empty line,
    // 48 are consumed.
    EXPECT_EQ(s.used(), head("\r\n").size() - 22 + 2);
}

TEST(SipGrammarMsg, RepeatedSingleHeaderFailsTheHead)
{
    // Mandatory and optional headers report different error numbers, and the log line names the
    // slot. The short forms t, i, f and c count as repetitions of the long names.
    struct Case {
        std::string line;
        xui16       errNo;
        const char* logLine;
    } cases[] = {
        {"To: x3", apErr_SETMANDUP, "ERROR: AP_SET_MANDATORY_DUP mTo"},
        {"t: x3", apErr_SETMANDUP, "ERROR: AP_SET_MANDATORY_DUP mTo"},
        {"i: y", apErr_SETMANDUP, "ERROR: AP_SET_MANDATORY_DUP mCallId"},
        {"CSeq: 2 INVITE", apErr_SETMANDUP, "ERROR: AP_SET_MANDATORY_DUP mCSeq"},
        {"f: y", apErr_SETMANDUP, "ERROR: AP_SET_MANDATORY_DUP mFrom"},
        {"Content-Length: 4", apErr_SETOPTDUP, "ERROR: AP_SET_OPTIONAL_DUP mContLength"},
        {"c: text/plain", apErr_SETOPTDUP, "ERROR: AP_SET_OPTIONAL_DUP mContType"},
        {"Expires: 9", apErr_SETOPTDUP, "ERROR: AP_SET_OPTIONAL_DUP mExpires"},
    };
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each row keeps a log line of an earlier row from satisfying the check.
        ULogCapture log("sipmsg", AP_LOG_DEC_FAIL, MOD_APP);
        // The three optional headers are present from the start, so the added line is a second
        // occurrence in all rows.
        std::string in = head("\r\n", "Content-Length: 0\r\nContent-Type: a/b\r\nExpires: 5\r\n" + c.line + "\r\n") +
                         "\r\n";
        // The structure is read even though the decode failed, because it shows what had been
        // stored up to the repeated line.
        auto* m = r.decode<FS_SipMessage>(MSG, in);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.g->mErrNo, c.errNo);
        EXPECT_TRUE(log.has(c.logLine)) << log.text();
        // The first value stands and the line did not become an extension header.
        const FS_MsgHdrList& l = m->mMsgHdrList;
        EXPECT_EQ(span(l.mTo), "x2");
        EXPECT_EQ(exts(l), std::vector<std::string>{});
    }
}

TEST(SipGrammarMsg, ListsJoinTheirLines)
{
    RuleRun r;
    // The lines of one list are deliberately separated by other headers, and one of them repeats a
    // name in lower case.
    auto* m = r.decode<FS_SipMessage>(
        MSG, head("\r\n", "Via: a, b\r\nContact: \"x, y\" <sip:c>\r\nVia: c\r\n"
                          "Reason: SIP;cause=200 , Q.850;cause=16\r\nRoute: <sip:r1>\r\nReason: SIP;text=\"p,q\"\r\n"
                          "WWW-Authenticate: Digest realm=\"a\"\r\nwww-authenticate: Digest realm=\"b\", nonce=\"c\"\r\n"
                          "Record-Route: <sip:p1>,<sip:p2>\r\nRecord-Route: <sip:p3>\r\nRoute: <sip:r2>\r\n") +
                 "\r\n");
    ASSERT_TRUE(r.ok) << r.g->mErrNo;
    const FS_MsgHdrList& l = m->mMsgHdrList;
    // The third element comes from a later Via line and is appended behind the two of the first,
    // although a Contact line stands between them.
    EXPECT_EQ(elems(l.mViaList), (std::vector<std::string>{"a", "b", "c"}));
    // The comma in the display name is quoted and does not split the contact.
    EXPECT_EQ(elems(l.mContactList), std::vector<std::string>{"\"x, y\" <sip:c>"});
    EXPECT_EQ(elems(l.mReasonList),
              (std::vector<std::string>{"SIP;cause=200 ", "Q.850;cause=16", "SIP;text=\"p,q\""}));
    // These values are not split at commas, because a comma separates parameters of one challenge
    // here; a line therefore gives one element.
    EXPECT_EQ(elems(l.mWwwAuthenticateList),
              (std::vector<std::string>{"Digest realm=\"a\"", "Digest realm=\"b\", nonce=\"c\""}));
    EXPECT_EQ(elems(l.mRecRouteList), (std::vector<std::string>{"<sip:p1>", "<sip:p2>", "<sip:p3>"}));
    EXPECT_EQ(elems(l.mRouteList), (std::vector<std::string>{"<sip:r1>", "<sip:r2>"}));
    // An empty extension list shows that the lists took up their lines completely.
    EXPECT_EQ(exts(l), std::vector<std::string>{});
}

// A head with every slot, for the encoder and the tracer.
const std::string kFull =
    "SIP/2.0 401 Unauthorized\r\n"
    "Subject: s\r\n"
    "WWW-Authenticate: Digest realm=\"ims\",nonce=\"n1\",ik=\"0123456789abcdef\",ck=\"fedcba9876543210\"\r\n"
    "Reason: SIP;cause=1\r\n"
    "To: <sip:b>;tag=2\r\n"
    "Record-Route: <sip:p1;lr>\r\n"
    "Route: <sip:r1>\r\n"
    "v: SIP/2.0/TCP h1,SIP/2.0/TCP h2\r\n"
    "Authorization: Digest username=\"alice\", response=\"5ec7e7\"\r\n"
    "Proxy-Authorization: Digest username=\"bob\"\r\n"
    "Proxy-Authenticate: Digest realm=\"x\", ck=1122\r\n"
    "From: <sip:a>;tag=1\r\n"
    "Expires: 60\r\n"
    "c: text/plain\r\n"
    "m: <sip:a@h>, <sip:b@h>\r\n"
    "CSeq: 7 REGISTER\r\n"
    "l: 0\r\n"
    "i: cid\r\n"
    "X-Novalue:\r\n"
    "\r\n";

TEST(SipGrammarMsg, EncodeWritesTheFixedOrder)
{
    RuleRun r;
    auto* m = r.decode<FS_SipMessage>(MSG, kFull);
    ASSERT_TRUE(r.ok) << r.g->mErrNo;
    // The order does not depend on the input: slots come first and extension headers last. Short
    // names are written in their long form and list elements are joined by a bare comma, but the
    // text of a value stays as received, like the blank before ck. A header without a value still
    // gets its colon and blank.
    EXPECT_EQ(r.encode(MSG, m),
              "SIP/2.0 401 Unauthorized\r\n"
              "Call-ID: cid\r\n"
              "Content-Length: 0\r\n"
              "CSeq: 7 REGISTER\r\n"
              "Contact: <sip:a@h>,<sip:b@h>\r\n"
              "Content-Type: text/plain\r\n"
              "Expires: 60\r\n"
              "From: <sip:a>;tag=1\r\n"
              "To: <sip:b>;tag=2\r\n"
              "Via: SIP/2.0/TCP h1,SIP/2.0/TCP h2\r\n"
              "Route: <sip:r1>\r\n"
              "Record-Route: <sip:p1;lr>\r\n"
              "WWW-Authenticate: Digest realm=\"ims\",nonce=\"n1\",ik=\"0123456789abcdef\",ck=\"fedcba9876543210\"\r\n"
              "Proxy-Authenticate: Digest realm=\"x\", ck=1122\r\n"
              "Authorization: Digest username=\"alice\", response=\"5ec7e7\"\r\n"
              "Proxy-Authorization: Digest username=\"bob\"\r\n"
              "Reason: SIP;cause=1\r\n"
              "Subject: s\r\n"
              "X-Novalue: \r\n"
              "\r\n");

    // The complete text supplies the offsets at which the rows below cut the room.
    std::string enc = r.encode(MSG, m);
    struct Case {
        size_t      room;
        std::string errText;
    } small[] = {
        {10, "[Buffer Space too small] SipMessage "},
        {enc.find("<sip:b@h>"), "[Buffer Space too small] ContactList MsgHdrList SipMessage "},
        {enc.find("Subject") + 3, "[Buffer Space too small] ExtHdr ExtHdrList MsgHdrList SipMessage "},
        {enc.find("CSeq"), "[Buffer Space too small] MsgHdrList SipMessage "},
        {enc.size(), "[Enc Space too small] "},
    };
    for (const Case& c : small) {
        // A limit equal to the length of the text still fails, without a trail of names, so the
        // caller has to provide more than the bare length.
        EXPECT_EQ(r.encode(MSG, m, (xui16)c.room), "");
        EXPECT_EQ(r.g->mErrNo, apErr_NOSPACE);
        EXPECT_STREQ(r.g->mErrMsg, c.errText.c_str());
    }

    auto* bare = r.decode<FS_SipMessage>(MSG, head("\r\n") + "\r\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.encode(MSG, bare), "INVITE sip:x SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\nFrom: x1\r\nTo: x2\r\n\r\n");
    // The mask now claims a contact list and the pointer is null. Encoder and tracer both have to
    // refuse this instead of following the pointer or leaving the header out.
    bare->mMsgHdrList.bit_mask = FS_MsgHdrList_mContactList_present;
    bare->mMsgHdrList.mContactList = nullptr;
    EXPECT_EQ(r.encode(MSG, bare), "");
    EXPECT_STREQ(r.g->mErrMsg, "[contactList NULL] ContactList MsgHdrList SipMessage ");
    EXPECT_EQ(r.trace(MSG, bare), "");
    EXPECT_STREQ(r.g->mErrMsg, "[contactList NULL] ContactList MsgHdrList SipMessage ");
}

TEST(SipGrammarMsg, TraceMasksTheAuthenticationValues)
{
    RuleRun r;
    auto* m = r.decode<FS_SipMessage>(MSG, kFull);
    ASSERT_TRUE(r.ok);
    std::string t = r.trace(MSG, m);
    // In the two challenge headers the values of ik and ck are replaced and the rest stays
    // readable; their quotes remain if there were any. The two authorization headers are replaced
    // as a whole, user name included.
    EXPECT_EQ(t, "value SipMessage ::\n{\n"
                 "  mStartLine 'SIP/2.0 401 Unauthorized'\n"
                 "  mMsgHdrList {\n"
                 "    mCallId 'cid'\n"
                 "    mContLength '0'\n"
                 "    mCSeq '7 REGISTER'\n"
                 "    mContactList {\n      mPayload2 '<sip:a@h>'\n      mPayload2 '<sip:b@h>'\n    }\n"
                 "    mContType 'text/plain'\n"
                 "    mExpires '60'\n"
                 "    mFrom '<sip:a>;tag=1'\n"
                 "    mTo '<sip:b>;tag=2'\n"
                 "    mViaList {\n      mPayload2 'SIP/2.0/TCP h1'\n      mPayload2 'SIP/2.0/TCP h2'\n    }\n"
                 "    mRouteList {\n      mPayload2 '<sip:r1>'\n    }\n"
                 "    mRecRouteList {\n      mPayload2 '<sip:p1;lr>'\n    }\n"
                 "    mWwwAuthenticateList {\n"
                 "      mPayload 'Digest realm=\"ims\",nonce=\"n1\",ik=\"****\",ck=\"****\"'\n    }\n"
                 "    mProxyAuthenticateList {\n      mPayload 'Digest realm=\"x\", ck=****'\n    }\n"
                 "    mAuthorizationList {\n      mPayload '****'\n    }\n"
                 "    mProxyAuthorizationList {\n      mPayload '****'\n    }\n"
                 "    mReasonList {\n      mPayload2 'SIP;cause=1'\n    }\n"
                 "    mExtHdrList {\n"
                 "      mExtHdr {\n        mHdrName Subject\n        mHdrValue 's'\n      }\n"
                 "      mExtHdr {\n        mHdrName X-Novalue\n      }\n"
                 "    }\n"
                 "  }\n}\n");

    // In hexadecimal the masked text is what is printed.
    std::string hex = r.trace(MSG, m, 8192, false);
    ASSERT_TRUE(r.ok);
    // 2A is the code of the asterisk, so four of them are the mask itself: masking happens before
    // the conversion.
    EXPECT_NE(hex.find("mPayload '2A2A2A2A'H\n"), std::string::npos);
    // These values are in the input and may appear in neither form of the trace; alice and 5ec7e7
    // belong to the header that is masked completely.
    for (const std::string& secret : {std::string("0123456789abcdef"), std::string("fedcba9876543210"),
                                      std::string("alice"), std::string("5ec7e7"), std::string("1122")}) {
        std::string h;
        for (unsigned char c : secret) {
            char b[3];
            // Two upper-case digits per octet, the same form as the trace; otherwise the search
            // could not find a leak. The buffer holds the digits and the terminator.
            snprintf(b, sizeof b, "%02X", c);
            h += b;
        }
        EXPECT_EQ(t.find(secret), std::string::npos) << secret;
        EXPECT_EQ(hex.find(h), std::string::npos) << secret;
    }

    // A trace area that ends inside a masked value fails cleanly, in both modes.
    for (bool text : {true, false}) {
        // The limit is the offset at which a masked part begins: the ck parameter in text, the
        // first mask in hexadecimal.
        size_t cut = text ? t.find("ck=\"****\"") : hex.find("2A2A2A2A");
        EXPECT_EQ(r.trace(MSG, m, (xui16)cut, text), "");
        EXPECT_EQ(r.g->mErrNo, apErr_NOSPACE);
        EXPECT_STREQ(r.g->mErrMsg, "[Trace Space too small] WwwAuthenticateList MsgHdrList SipMessage ");
    }
}

// The RFC 4475 messages: every one decodes or is refused without a sanitizer
// report; the outcome of each is pinned.
TEST(SipGrammarMsg, TortureMessages)
{
    // A 0 says that the head can be split into its lines and slots, not that the message is valid.
    // Values inside the headers are not examined by this rule, so a bad date or a wrong status
    // code passes.
    struct Case {
        const char* file;
        xui16       errNo;   // 0: decodes
    } cases[] = {
        // valid
        {"wsinv", 0}, {"intmeth", 0}, {"esc01", 0}, {"escnull", 0}, {"esc02", 0}, {"lwsdisp", 0},
        {"longreq", 0}, {"dblreq", 0}, {"semiuri", 0}, {"transports", 0}, {"multibody01", 0}, {"unreason", 0},
        {"noreason", 0},
        // invalid; only what the head rule sees fails here (baddn: no empty line)
        {"badinv01", 0}, {"clerr", 0}, {"ncl", 0}, {"scalar02", 0}, {"scalarlg", 0}, {"quotbal", 0},
        {"ltgtruri", 0}, {"lwsruri", 0}, {"lwsstart", 0}, {"trws", 0}, {"escruri", 0}, {"baddate", 0},
        {"regbadct", 0}, {"badaddr", 0}, {"baddn", apErr_NOMATCH}, {"badvers", 0}, {"mismatch01", 0}, {"mismatch02", 0},
        {"bigcode", 0},
        // transaction, application layer, backward compatibility
        {"badbranch", 0}, {"insuf", apErr_SETMANMISSING}, {"unkscm", 0}, {"novelsc", 0}, {"unksm2", 0}, {"bext01", 0},
        {"invut", 0}, {"regaut01", 0}, {"multi01", apErr_SETMANDUP}, {"mcl01", apErr_SETOPTDUP}, {"bcast", 0}, {"zeromf", 0},
        {"cparam01", 0}, {"cparam02", 0}, {"regescrt", 0}, {"sdp01", 0}, {"inv2543", 0},
    };
    // Pins the number of rows, so that a message dropped from the table is noticed.
    EXPECT_EQ(std::size(cases), 49u);
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Opened in binary mode, since a translated line end would change what the decoder sees.
        std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/sip-torture/" + c.file + ".dat", std::ios::binary);
        ASSERT_TRUE(f.good());
        std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto* m = r.decode<FS_SipMessage>(MSG, in);
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        // Less or equal, because a body may follow the head and stays unread.
        EXPECT_LE(r.used(), in.size());
        // The rooms are given explicitly to leave space for the longer messages; an empty result
        // would mean that the step failed.
        EXPECT_NE(r.encode(MSG, m, 8192), "");
        EXPECT_NE(r.trace(MSG, m, 16384), "");
    }
}

// A long head fits the message store's arena (32768 bytes, 512 pointer
// records) and runs out of pointer records cleanly in a smaller one;
// decode, encode and trace take nothing from the heap.
TEST(SipGrammarMsg, LongHeadInTheStoreArena)
{
    std::string extra;
    for (int i = 0; i < 60; ++i)
        extra += "X-Hdr-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
    // Ten lines with three addresses each make 30 list elements, spread over several lines and
    // with a blank before the third.
    for (int i = 0; i < 10; ++i)
        extra += "Record-Route: <sip:p" + std::to_string(i) + "a;lr>,<sip:p" + std::to_string(i) + "b;lr>, <sip:p" +
                 std::to_string(i) + "c;lr>\r\n";
    std::string in = head("\r\n", extra) + "\r\n";

    RuleRun r;
    std::string enc;
    EXPECT_EQ(r.roundTripAllocs(MSG, in, &enc), 0);
    ASSERT_TRUE(r.ok) << r.g->mErrNo;
    // Decoded once more because the helper above returns the text and not the structure.
    auto* m = r.decode<FS_SipMessage>(MSG, in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(exts(m->mMsgHdrList).size(), 60u);
    EXPECT_EQ(elems(m->mMsgHdrList.mRecRouteList).size(), 30u);

    // The arena has the same 32768 bytes but 128 pointer records instead of 512, so the failure
    // comes from the records and not from the bytes.
    RuleRun few(&SipMsgParser_FS_Entry, 32768, 128);
    few.decode(MSG, in);
    EXPECT_FALSE(few.ok);
    EXPECT_EQ(few.g->mErrNo, apErr_ARENAFULL);
}

}  // namespace
