// Start line, CSeq, RAck, Date, the comma split of header values and
// Content-Type.
#include <gtest/gtest.h>

#include <functional>

#include "SipGrammarTestUtil.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Checks the rules for start line, CSeq, RAck, Date, comma-separated values and Content-Type in
// both directions. Most inputs are rows of this type, which runCases decodes, hands to the row's
// check and encodes again; a row that must fail ends at its error number. The comma split has its
// own loop because it also looks at where the elements point and how much of the arena they take.
// The remaining blocks alter decoded values or shorten the output room to pin padding and the
// trail of rule names in the error text.
struct Case {
    xui16                            rule;
    std::string                      in;
    xui16                            errNo;     // 0: decodes
    std::string                      encoded;   // "=": the input itself
    std::function<void(const void*)> check;
};

// One RuleRun serves the whole table, so a row also shows that a failure before it left nothing
// behind that disturbs the next decode. A fatal assertion leaves this function only; the calling
// test goes on with its next statement.
void runCases(const std::vector<Case>& cases)
{
    RuleRun r;
    for (const Case& c : cases) {
        // Cutting the input at 60 characters keeps the rows with about 10000 characters readable
        // in a failure report.
        SCOPED_TRACE(std::to_string(c.rule) + " «" + c.in.substr(0, 60) + "»");
        const void* v = r.decode(c.rule, c.in);
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        if (c.check)
            c.check(v);
        std::string enc;
        // The helper takes the input through decode and encode once more and stores the text in
        // enc; the 0 means that nothing came from the heap.
        EXPECT_EQ(r.roundTripAllocs(c.rule, c.in, &enc), 0);
        EXPECT_TRUE(r.ok);
        // Compared as a boolean, so that a mismatch prints 80 characters instead of two complete
        // long strings.
        EXPECT_TRUE(enc == (c.encoded == "=" ? c.in : c.encoded)) << enc.substr(0, 80);
    }
}

// Turns a check on a typed value into one on the untyped pointer that runCases passes. The cast is
// unchecked, so T has to be the result type of the rule named in the same row.
template <typename T>
std::function<void(const void*)> as(std::function<void(const T&)> f)
{
    // The check is captured by value because the returned function outlives the parameter.
    return [f](const void* v) { f(*static_cast<const T*>(v)); };
}

TEST(SipGrammarLine, StartLineCSeqRAck)
{
    // The status code has exactly three digits and no range, so 099 and 999 pass while 2000 fails.
    // A reason phrase may have 9998 characters; the next one is left over. Separators in a request
    // line are single blanks: a second blank or a tab is refused.
    runCases({
        {FS_StartLineValue_PDU, "SIP/2.0 200 OK", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // The assertion guards the union, since the fields below exist for a status line
             // only.
             ASSERT_EQ(v.choice, FS_StartLineValue_mStatusLine_chosen);
             EXPECT_STREQ(v.u.mStatusLine.mSipVersion, "SIP/2.0");
             EXPECT_EQ(v.u.mStatusLine.mStatusCode, 200);
             EXPECT_STREQ(v.u.mStatusLine.mReasonPhrase, "OK");
         })},
        {FS_StartLineValue_PDU, "sip/2.0 180 Ringing", 0, "=", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 200 ", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // The blank after the code is required but the phrase is not: with the blank the
             // value decodes without a phrase, and without it the rule does not match.
             EXPECT_EQ(v.u.mStatusLine.bit_mask, 0);
         })},
        {FS_StartLineValue_PDU, "SIP/2.0 200", apErr_NOMATCH, "", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 099 x", 0, "=", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 999 x", 0, "=", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 2000 OK", apErr_NOMATCH, "", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 404 Not%20Found", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // Escapes in the phrase are kept as written, which lets the encoder reproduce the
             // input.
             EXPECT_STREQ(v.u.mStatusLine.mReasonPhrase, "Not%20Found");
         })},
        {FS_StartLineValue_PDU, "SIP/2.0 200 a<b", apErr_LEFTOVER, "", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 200 OK\r", apErr_LEFTOVER, "", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 200 " + std::string(9998, 'x'), 0, "=", nullptr},
        {FS_StartLineValue_PDU, "SIP/2.0 200 " + std::string(9999, 'x'), apErr_LEFTOVER, "", nullptr},
        {FS_StartLineValue_PDU, "INVITE sip:10.0.0.1 SIP/2.0", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             ASSERT_EQ(v.choice, FS_StartLineValue_mReqLine_chosen);
             EXPECT_EQ(v.u.mReqLine.mMethod.u.mBaseMethod, FS_BM_INVITE);
             EXPECT_EQ(v.u.mReqLine.mAddrSpec.choice, FS_AddrSpec_mKnown_chosen);
         })},
        {FS_StartLineValue_PDU, "invite sip:10.0.0.1 SIP/2.0", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // Method names respect case, so the lower-case word is an extension method and keeps
             // its spelling.
             EXPECT_STREQ(v.u.mReqLine.mMethod.u.mExtMethod, "invite");
         })},
        {FS_StartLineValue_PDU, "INFORM sip:10.0.0.1 SIP/2.0", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // The listed method INFO is a prefix of this word, yet the whole token decides.
             EXPECT_STREQ(v.u.mReqLine.mMethod.u.mExtMethod, "INFORM");
         })},
        {FS_StartLineValue_PDU, "NONE sip:10.0.0.1 SIP/2.0", 0, "=", as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // NONE is a listed method that can be received, so its value does not mean that a
             // method is absent.
             EXPECT_EQ(v.u.mReqLine.mMethod.choice, FS_Method_mBaseMethod_chosen);
             EXPECT_EQ(v.u.mReqLine.mMethod.u.mBaseMethod, FS_BM_NONE);
         })},
        {FS_StartLineValue_PDU, "OPTIONS urn:service:sos SIP/2.0", 0, "=", nullptr},
        // An authority may hold blanks elsewhere; here the SP before the version ends it.
        {FS_StartLineValue_PDU, "OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0", 0, "=",
         as<FS_StartLineValue>([](const FS_StartLineValue& v) {
             // A scheme other than sip lands in the unknown branch, which still splits scheme,
             // authority and path.
             const FS_AbsUri& a = v.u.mReqLine.mAddrSpec.u.mUnknown;
             EXPECT_STREQ(a.mScheme, "soap.beep");
             ASSERT_EQ(a.u.mHierPart.choice, FS_HierPart_mNetPath_chosen);
             const FS_Authority& au = a.u.mHierPart.u.mNetPath.mAuthority;
             // The authority is a value with a length, so the copy goes by that length and
             // includes the port.
             EXPECT_EQ(std::string(au.value, au.length), "192.0.2.103:3002");
             EXPECT_STREQ(v.u.mReqLine.mSipVersion, "SIP/2.0");
         })},
        {FS_StartLineValue_PDU, "GET http://h/a/b?x=1 SIP/2.0", 0, "=", nullptr},
        {FS_StartLineValue_PDU, "GET http://h/a SIP/2.0 x", apErr_LEFTOVER, "", nullptr},
        {FS_StartLineValue_PDU, "GET http://h", apErr_NOMATCH, "", nullptr},
        {FS_StartLineValue_PDU, "INVITE sip:b@h; lr SIP/2.0", apErr_NOMATCH, "", nullptr},
        {FS_StartLineValue_PDU, "INVITE  sip:10.0.0.1 SIP/2.0", apErr_NOMATCH, "", nullptr},
        {FS_StartLineValue_PDU, "INVITE\tsip:10.0.0.1 SIP/2.0", apErr_NOMATCH, "", nullptr},
        {FS_CSeqValue_PDU, "4294967295 INVITE", 0, "=",
         as<FS_CSeqValue>([](const FS_CSeqValue& v) { EXPECT_EQ(v.mNumber, 4294967295u); })},
        {FS_CSeqValue_PDU, "4294967296 INVITE", apErr_VALUE, "", nullptr},
        {FS_CSeqValue_PDU, "1\r\n INVITE", 0, "1 INVITE", nullptr},
        {FS_CSeqValue_PDU, "1INVITE", apErr_NOMATCH, "", nullptr},
        {FS_CSeqValue_PDU, "1 INVITE ", apErr_LEFTOVER, "", nullptr},
        {FS_CSeqValue_PDU, "1 INFORM", 0, "=", nullptr},
        {FS_RAckValue_PDU, "776 1 INVITE", 0, "=", as<FS_RAckValue>([](const FS_RAckValue& v) {
             // The RAck order is the response number, the CSeq number and then the method.
             EXPECT_EQ(v.mRSeq, 776u);
             EXPECT_EQ(v.mCSeq, 1u);
             EXPECT_EQ(v.mMethod.u.mBaseMethod, FS_BM_INVITE);
         })},
    });

    RuleRun r;
    auto* v = r.decode<FS_StartLineValue>(FS_StartLineValue_PDU, "SIP/2.0 200 OK");
    ASSERT_TRUE(r.ok);
    // A value below 100 shows the padding: 7 is written as 007 by the encoder and by the tracer.
    v->u.mStatusLine.mStatusCode = 7;
    EXPECT_EQ(r.encode(FS_StartLineValue_PDU, v), "SIP/2.0 007 OK");
    EXPECT_EQ(r.trace(FS_StartLineValue_PDU, v),
              "value StartLineValue ::\n{\n  mStatusLine {\n    mSipVersion SIP/2.0\n    mStatusCode 007\n"
              "    mReasonPhrase OK\n  }\n}\n");
}

TEST(SipGrammarLine, Date)
{
    // Names respect case, and the widths are fixed: a one-digit day or a two-digit year does not
    // match. Ranges are not checked, so 31 Feb with the time 25:61:61 decodes and comes back
    // unchanged.
    runCases({
        {FS_DateValue_PDU, "Sat, 13 Nov 2010 23:29:00 GMT", 0, "=", as<FS_DateValue>([](const FS_DateValue& v) {
             EXPECT_EQ(v.mWkDay, FS_Wkday_SAT);
             EXPECT_EQ(v.mDate.mDay, 13u);
             EXPECT_EQ(v.mDate.mMonth, FS_Month_NOV);
             EXPECT_EQ(v.mDate.mYear, 2010u);
             EXPECT_EQ(v.mTime.mSecond, 0u);
         })},
        {FS_DateValue_PDU, "Sat, 13 nov 2010 23:29:00 GMT", apErr_NOMATCH, "", nullptr},
        {FS_DateValue_PDU, "sat, 13 Nov 2010 23:29:00 GMT", apErr_NOMATCH, "", nullptr},
        {FS_DateValue_PDU, "Sat, 3 Nov 2010 23:29:00 GMT", apErr_NOMATCH, "", nullptr},
        {FS_DateValue_PDU, "Sat,13 Nov 2010 23:29:00 GMT", apErr_NOMATCH, "", nullptr},
        {FS_DateValue_PDU, "Sat, 13 Nov 2010 23:29:00 UTC", apErr_NOMATCH, "", nullptr},
        {FS_DateValue_PDU, "Sat, 13 Nov 10 23:29:00 GMT", apErr_NOMATCH, "", nullptr},
        {FS_DateValue_PDU, "Sat, 13 Nov 2010 23:29:00 GMT ", apErr_LEFTOVER, "", nullptr},
        {FS_DateValue_PDU, "Mon, 31 Feb 2010 25:61:61 GMT", 0, "=", nullptr},
    });
    RuleRun r;
    auto* v = r.decode<FS_DateValue>(FS_DateValue_PDU, "Sun, 01 Jan 2012 00:00:09 GMT");
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.trace(FS_DateValue_PDU, v).find("    mSecond 09\n"), std::string::npos);
    // These three values test the widths on output. The year is written with all five digits,
    // while day 5 and hour 7 are padded to 05 and 07.
    v->mDate.mYear = 12345;
    v->mDate.mDay = 5;
    v->mTime.mOClock = 7;
    EXPECT_EQ(r.encode(FS_DateValue_PDU, v), "Sun, 05 Jan 12345 07:00:09 GMT");
    // There is no month name for 12, so the encoder fails in the date part and returns no text.
    v->mDate.mMonth = (FS_month)12;
    EXPECT_EQ(r.encode(FS_DateValue_PDU, v), "");
    EXPECT_STREQ(r.g->mErrMsg, "[date1 choice] date1 DateValue ");
    // A valid month is restored first, so that the next failure can come from the missing room
    // alone.
    v->mDate.mMonth = FS_Month_JAN;
    // The text up to the time takes 18 octets and the time another 8, which makes 26. A limit of
    // 25 therefore fails in the time rule, one octet short.
    r.encode(FS_DateValue_PDU, v, 25);
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] time DateValue ");
}

// Copies the elements by pointer and length in list order; a null list gives an empty vector.
std::vector<std::string> elements(const FS_MValue_* n)
{
    std::vector<std::string> out;
    for (; n != nullptr; n = n->next)
        out.emplace_back(n->value.value, n->value.length);
    return out;
}

TEST(SipGrammarLine, CommaSplit)
{
    using Strings = std::vector<std::string>;
    // Blanks and folds before a comma stay with the element, those after it are dropped, and a
    // quoted comma does not split. A bad first element is a mismatch. After a good one, a comma
    // without a successor is left over, as in the last row, where the second comma follows the
    // first directly.
    struct {
        const char* in;
        xui16       errNo;
        Strings     elems;
        const char* encoded;
    } cases[] = {
        {"a,b", 0, {"a", "b"}, "a,b"},
        {"a , b", 0, {"a ", "b"}, "a ,b"},
        {"x=\"1,2\",y", 0, {"x=\"1,2\"", "y"}, "x=\"1,2\",y"},
        {"\"a,b\"", 0, {"\"a,b\""}, "\"a,b\""},
        {"a\r\n ,\r\n b", 0, {"a\r\n ", "b"}, "a\r\n ,b"},
        {",a", apErr_NOMATCH, {}, ""},
        {"\"a", apErr_NOMATCH, {}, ""},
        {"a,", apErr_LEFTOVER, {}, ""},
        {"a\r\n", apErr_LEFTOVER, {}, ""},
        {"a,,b", apErr_LEFTOVER, {}, ""},
    };
    RuleRun r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The result of this rule is the slot that holds the list head, hence the double pointer.
        auto** head = r.decode<FS_MValue_*>(FS_MValue_PDU, c.in);
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            continue;
        }
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(elements(*head), c.elems);
        // The elements point into the text; the arena holds the result slot
        // and one node per element.
        const xc8* text = r.text->get();
        for (const FS_MValue_* n = *head; n != nullptr; n = n->next) {
            EXPECT_GE(n->value.value, text);
            // The end may equal the end of the text, since it points behind the last character.
            EXPECT_LE(n->value.value + n->value.length, text + r.text->len());
        }
        // The 8 is the slot for the head pointer. For a,b the sum is 8 plus two nodes; a copy of
        // the element text would raise it.
        EXPECT_EQ(genSlistGetDataSize(r.arena.get()), 8 + c.elems.size() * sizeof(FS_MValue_));
        std::string enc;
        EXPECT_EQ(r.roundTripAllocs(FS_MValue_PDU, c.in, &enc), 0);
        EXPECT_EQ(enc, c.encoded);
    }
    // An empty list cannot be encoded: the slot is valid, but the head in it is null, and the
    // encoder reports that.
    FS_MValue_* none = nullptr;
    EXPECT_EQ(r.encode(FS_MValue_PDU, &none), "");
    EXPECT_STREQ(r.g->mErrMsg, "[mValue NULL] MValue ");
    auto** head = r.decode<FS_MValue_*>(FS_MValue_PDU, "a,b");
    EXPECT_EQ(r.trace(FS_MValue_PDU, head), "pointer MValue ::\n{\n  mPayload2 'a'\n  mPayload2 'b'\n}\n");
}

TEST(SipGrammarLine, ContentType)
{
    // Blanks around the slash and the semicolon are accepted and not written back. A blank at the
    // very end is left over, and so is a parameter without a value, while a missing subtype is a
    // mismatch.
    runCases({
        {FS_ContTypeValue_PDU, "application/sdp", 0, "=", as<FS_ContTypeValue>([](const FS_ContTypeValue& v) {
             EXPECT_STREQ(v.mType, "application");
             EXPECT_STREQ(v.mSubType, "sdp");
             EXPECT_EQ(v.bit_mask, 0);
         })},
        {FS_ContTypeValue_PDU, "text / plain ; charset=utf-8", 0, "text/plain;charset=utf-8",
         as<FS_ContTypeValue>([](const FS_ContTypeValue& v) {
             // The list pointer is read after its presence bit has been confirmed.
             ASSERT_EQ(v.bit_mask, FS_ContTypeValue_mPrmList_present);
             EXPECT_STREQ(v.mPrmList->value.mName, "charset");
             EXPECT_STREQ(v.mPrmList->value.u.mValueToken, "utf-8");
             EXPECT_EQ(v.mPrmList->next, nullptr);
         })},
        {FS_ContTypeValue_PDU, "text/plain;x=\"a b\"", 0, "=", as<FS_ContTypeValue>([](const FS_ContTypeValue& v) {
             // A quoted value has its own choice, which is how the encoder knows to write the
             // quotes again.
             EXPECT_EQ(v.mPrmList->value.choice, FS_AuthPrm_mValueQStr_chosen);
         })},
        {FS_ContTypeValue_PDU, "multipart/mixed;boundary=b1;X=2", 0, "=", nullptr},
        {FS_ContTypeValue_PDU, "text/plain ", apErr_LEFTOVER, "", nullptr},
        {FS_ContTypeValue_PDU, "text/plain;x", apErr_LEFTOVER, "", nullptr},
        {FS_ContTypeValue_PDU, "text", apErr_NOMATCH, "", nullptr},
    });
    RuleRun r;
    auto* v = r.decode<FS_ContTypeValue>(FS_ContTypeValue_PDU, "text/plain;x=\"a b\"");
    ASSERT_TRUE(r.ok);
    // A choice of 3 selects no form that the encoder knows. The error starts in the parameter and
    // collects the names of the list and the value on the way out.
    v->mPrmList->value.choice = 3;
    EXPECT_EQ(r.encode(FS_ContTypeValue_PDU, v), "");
    EXPECT_STREQ(r.g->mErrMsg, "[AuthPrm choice] AuthPrm AuthPrmList ContTypeValue ");
}

TEST(SipGrammarLine, StartLineErrorTrails)
{
    RuleRun r;
    auto* v = r.decode<FS_StartLineValue>(FS_StartLineValue_PDU, "SIP/2.0 200 OK");
    ASSERT_TRUE(r.ok);
    // The version and its blank fill the 8 octets, so the status code is the first part without
    // room and the status line itself reports the failure.
    r.encode(FS_StartLineValue_PDU, v, 8);
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] StatusLine StartLineValue ");
    v = r.decode<FS_StartLineValue>(FS_StartLineValue_PDU, "INVITE sip:h SIP/2.0");
    ASSERT_TRUE(r.ok);
    // The method and its blank take 7 octets, which leaves 2 for a URI of 5. The trail therefore
    // begins at the URI rule.
    r.encode(FS_StartLineValue_PDU, v, 9);
    EXPECT_STREQ(r.g->mErrMsg, "[Buffer Space too small] SipUri AddrSpec ReqLine StartLineValue ");
    // The method is the first field written, so this error appears before the URI is reached, and
    // the tracer reports the same trail as the encoder.
    v->u.mReqLine.mMethod.u.mBaseMethod = (FS_BaseMethod)18;
    r.encode(FS_StartLineValue_PDU, v);
    EXPECT_STREQ(r.g->mErrMsg, "[Method choice] Method ReqLine StartLineValue ");
    r.trace(FS_StartLineValue_PDU, v);
    EXPECT_STREQ(r.g->mErrMsg, "[Method choice] Method ReqLine StartLineValue ");
}

}  // namespace
