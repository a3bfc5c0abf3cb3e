// Secrets of SIP text hidden, and received text escaped, for the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipMsgApi.h"

namespace {

// The buffer starts full of 'Z', so the zero expected at out[n] can only come from the call
// itself. The result is built from exactly n bytes, which makes a wrong returned length show up as
// a wrong text in the caller's comparison.
std::string mask(const std::string& in, xui32 outLen = 4096)
{
    std::vector<xc8> out(outLen, 'Z');
    xui32 n = sipMsgUtilMaskSecrets(in.data(), (xui32)in.size(), out.data(), outLen);
    EXPECT_EQ(out[n], 0);
    return std::string(out.data(), n);
}

// Two kinds of hiding are told apart. An Authorization or Proxy-Authorization header loses its
// whole value, while elsewhere only the value of a parameter named ik or ck goes, and its quotes
// stay. Names match in any letter case and may have blanks around the equals sign. The empty line
// ends the search, so ck=body after it is left as it is.
TEST(SipMsgMask, CredentialsAndKeysBecomeStars)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"REGISTER sip:a SIP/2.0\r\nAuthorization: Digest username=\"alice\", response=\"0a1b\"\r\n"
         "Via: SIP/2.0/TCP h\r\n\r\n",
         "REGISTER sip:a SIP/2.0\r\nAuthorization: ****\r\nVia: SIP/2.0/TCP h\r\n\r\n"},
        {"X sip:a SIP/2.0\r\nproxy-authorization:Digest username=\"bob\"\r\n\r\n",
         "X sip:a SIP/2.0\r\nproxy-authorization:****\r\n\r\n"},
        // A folded credential goes with its header.
        {"X sip:a SIP/2.0\r\nAUTHORIZATION: Digest\r\n username=\"carol\",\r\n\tresponse=\"99\"\r\n"
         "To: <sip:b>\r\n\r\n",
         "X sip:a SIP/2.0\r\nAUTHORIZATION: ****\r\nTo: <sip:b>\r\n\r\n"},
        {"SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"a\",nonce=\"b\","
         "ik=\"0123abcd\",CK=4567ef\r\n\r\n",
         "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"a\",nonce=\"b\","
         "ik=\"****\",CK=****\r\n\r\n"},
        // Names that only end in ck or ik, and bodies, stay.
        {"X sip:a SIP/2.0\r\nP-X: back=1;tick=2; ck = \"k\"\r\n\r\nck=body",
         "X sip:a SIP/2.0\r\nP-X: back=1;tick=2; ck = \"****\"\r\n\r\nck=body"},
        {"OPTIONS sip:a SIP/2.0\r\nTo: <sip:b>\r\n\r\n", "OPTIONS sip:a SIP/2.0\r\nTo: <sip:b>\r\n\r\n"},
        // Line ends of CR alone or LF alone.
        {"X sip:a SIP/2.0\rAuthorization: Digest\r username=\"erin\"\rTo: <sip:b>\r\rik=body",
         "X sip:a SIP/2.0\rAuthorization: ****\rTo: <sip:b>\r\rik=body"},
        {"X sip:a SIP/2.0\nProxy-Authorization: Digest username=\"fay\"\n\n",
         "X sip:a SIP/2.0\nProxy-Authorization: ****\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mask(c.in), c.out);
}

TEST(SipMsgMask, ReadsOnlyItsLengthAndCutsAtTheBuffer)
{
    std::string in = "X sip:a SIP/2.0\r\nAuthorization: Digest username=\"dave\"\r\n\r\n";
    // Exactly the text, no terminator behind it.
    std::vector<xc8> exact(in.begin(), in.end());
    // Room for 19 characters and the terminator. The request line with its CR LF takes 17, so the
    // cut falls after the "Au" of Authorization, before there is anything to hide, and the
    // expected text is a plain prefix of the input.
    xc8 out[20];
    xui32 n = sipMsgUtilMaskSecrets(exact.data(), (xui32)exact.size(), out, sizeof(out));
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(std::string(out), in.substr(0, 19));
    // A quoted key cut by the length is still hidden.
    std::string cut = "X sip:a SIP/2.0\r\nY: a;ik=\"0123";
    // The output gets no closing quote, because the input had none: masking replaces the value and
    // does not repair the text.
    EXPECT_EQ(mask(cut), "X sip:a SIP/2.0\r\nY: a;ik=\"****");
    // A null text counts as empty whatever length is given. The buffer still holds the text of the
    // call before, so the zero in out[0] shows that the terminator is written in this case too.
    EXPECT_EQ(sipMsgUtilMaskSecrets(nullptr, 5, out, sizeof(out)), 0u);
    EXPECT_EQ(out[0], 0);
}

// Here the caller gives the header's name apart from its value, and the name alone decides: the
// two credential headers become four stars as a whole, folded lines included, and other headers
// lose just their ik and ck values. An escaped quote inside a quoted key does not end it, so
// "x\"y" is hidden to its real end.
TEST(SipMsgMask, OneHeaderValueByItsName)
{
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"WWW-Authenticate", "Digest realm=\"a\",nonce=\"b\",ik=\"0123456789abcdef\",ck=\"456789abcdef0123\"",
         "Digest realm=\"a\",nonce=\"b\",ik=\"****\",ck=\"****\""},
        {"proxy-authenticate", "Digest realm=\"a\",\r\n IK=0a1b, Ck = \"x\\\"y\"", "Digest realm=\"a\",\r\n IK=****, Ck = \"****\""},
        {"Authorization", "Digest username=\"alice\", response=\"0a1b\"", "****"},
        {"PROXY-AUTHORIZATION", "Digest username=\"bob\",\r\n response=\"99\"", "****"},
        {"Security-Server", "ipsec-3gpp;ck=1;alg=x;tick=2", "ipsec-3gpp;ck=****;alg=x;tick=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The value alone, with nothing behind it.
        std::vector<xc8> in(c.in.begin(), c.in.end());
        std::vector<xc8> out(256, 'Z');
        xui32 n = sipMsgUtilMaskSecrets(c.name, in.data(), (xui32)in.size(), out.data(), (xui32)out.size());
        EXPECT_EQ(std::string(out.data(), n), c.out);
        EXPECT_EQ(out[n], 0);
    }
    // Cut at the end of the caller's buffer.
    std::string v = "Digest realm=\"abc\",ik=\"0123\"";
    // Eleven characters and the terminator fit, so the text stops at "Digest real", long before
    // the key.
    xc8 small[12];
    EXPECT_EQ(sipMsgUtilMaskSecrets("WWW-Authenticate", v.data(), (xui32)v.size(), small, sizeof(small)), 11u);
    EXPECT_STREQ(small, "Digest real");
}

// Masking comes first, so a line break inside a credential vanishes with it. What is left has its
// control bytes written out, \r, \n and \t by letter and others as \x and two hexadecimal digits,
// and a backslash is doubled. Bytes above 0x7F pass unchanged. The sample with a NUL needs its
// explicit length of 14, or the string would end at its first byte.
TEST(SipMsgLogText, MasksThenEscapesWhatCouldBreakTheLine)
{
    struct Case {
        const char* name;   // null: the whole-text form
        std::string in, out;
    } cases[] = {
        {nullptr, "OPTIONS sip:a SIP/2.0\r\nAuthorization: Digest username=\"a\"\r\nX: 1\n\r\n",
         "OPTIONS sip:a SIP/2.0\\r\\nAuthorization: ****\\r\\nX: 1\\n\\r\\n"},
        {nullptr, std::string("a\0b\tc\x1b[2J\x7f\\d\xc3\xa9", 14), "a\\x00b\\tc\\x1B[2J\\x7F\\\\d\xc3\xa9"},
        {"Security-Client", "ipsec-3gpp;ck=1\r\n ;ik=\"2\"", "ipsec-3gpp;ck=****\\r\\n ;ik=\"****\""},
        {"Proxy-Authorization", "Digest username=\"b\"\r\nFORGED", "****"},
        {"Subject", "hi\rthere", "hi\\rthere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<xc8> in(c.in.begin(), c.in.end());   // no terminator behind it
        std::vector<xc8> out(256, 'Z');
        xui32 n = c.name != nullptr ? sipMsgUtilLogText(c.name, in.data(), (xui32)in.size(), out.data(), 256)
                                    : sipMsgUtilLogText(in.data(), (xui32)in.size(), out.data(), 256);
        EXPECT_EQ(std::string(out.data(), n), c.out);
        EXPECT_EQ(out[n], 0);
    }
    // Only the escapes.
    xc8 out[32];
    // uLogEscape does not mask: ck=1 stays readable, and the line feed grows to two characters, so
    // 5 bytes become 6.
    EXPECT_EQ(uLogEscape("ck=1\n", 5, out, sizeof(out)), 6u);
    EXPECT_STREQ(out, "ck=1\\n");
}

TEST(SipMsgLogText, CutsAtTheBufferEvenInsideAnEscape)
{
    // Escaped, these 6 bytes take 8 characters, so a buffer of 9 is the smallest that holds them
    // with the terminator. With 4, three characters fit and the backslash stands without its
    // letter.
    const std::string in = "ab\r\ncd";
    struct Case {
        xui32       outLen;
        std::string out;
    } cases[] = {{1, ""}, {3, "ab"}, {4, "ab\\"}, {5, "ab\\r"}, {7, "ab\\r\\n"}, {9, "ab\\r\\ncd"}, {40, "ab\\r\\ncd"}};
    for (const Case& c : cases) {
        // One byte more than the call is told about; it must still be 'Z' afterwards.
        std::vector<xc8> out(c.outLen + 1, 'Z');
        xui32 n = uLogEscape(in.data(), (xui32)in.size(), out.data(), c.outLen);
        EXPECT_EQ(std::string(out.data(), n), c.out) << c.outLen;
        EXPECT_EQ(out[n], 0);
        EXPECT_EQ(out[c.outLen], 'Z') << c.outLen;   // nothing past the buffer
    }
    xc8 none = 'Z';
    // With a length of 0 there is no room even for the terminator, so the byte stays untouched.
    // With a length of 1, as in the next call, the terminator is written.
    EXPECT_EQ(sipMsgUtilLogText(in.data(), (xui32)in.size(), &none, 0), 0u);
    EXPECT_EQ(none, 'Z');
    EXPECT_EQ(sipMsgUtilLogText("To", nullptr, 3, &none, 1), 0u);
    EXPECT_EQ(none, 0);
}

} // namespace
