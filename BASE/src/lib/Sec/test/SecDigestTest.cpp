/*
 * Checks HTTP digest authentication step by step: HA1 from the credentials, HA2 from the request,
 * then the response from both. Three builders produce valid inputs for these steps, and each test
 * alters the few fields it is about. Failure cases share one output buffer holding a marker text,
 * which must survive them all. The last test covers the hex conversion and the display names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BASE/Sec/SecDigest.h"
#include "SecTestUtil.h"

namespace {

// RFC 2617 section 3.5.
char kUser[]   = "Mufasa";
char kRealm[]  = "testrealm@host.com";
char kPass[]   = "Circle Of Life";
char kMethod[] = "GET";
char kUri[]    = "/dir/index.html";
char kNonce[]  = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
char kCnonce[] = "0a4f113b";

// Results of the three steps in order. The first two are also fed into respIn, so the response
// step is tested without depending on the code of the steps before it.
constexpr char kHa1[]  = "939e7578ed9e3c518a452acee763bce9";
constexpr char kHa2[]  = "39aff3a2bab6126f332b942af96d3366";
constexpr char kResp[] = "6629fae49393a05397450978507c4ef1";

// Fills nonce and cnonce even for algorithms that ignore them, so a test can switch to a -sess
// algorithm by changing one field. Lengths exclude the terminating zero.
SecDigestCalHA1_IN ha1In(SecDigestAlgo algo)
{
    SecDigestCalHA1_IN in{};
    in.algo = algo;
    in.userName = kUser;
    in.userNameLen = static_cast<xui32>(std::strlen(kUser));
    in.realm = kRealm;
    in.realmLen = static_cast<xui32>(std::strlen(kRealm));
    in.passwd = kPass;
    in.passwdLen = static_cast<xui32>(std::strlen(kPass));
    in.nonce = kNonce;
    in.nonceLen = static_cast<xui32>(std::strlen(kNonce));
    in.cnonce = kCnonce;
    in.cnonceLen = static_cast<xui32>(std::strlen(kCnonce));
    return in;
}

// Body pointer and length stay zero from the initialisation, which the auth-int case relies on as
// an empty body.
SecDigestCalHA2_IN ha2In(SecDigestQoP qop)
{
    SecDigestCalHA2_IN in{};
    in.algo = secDigestAlgo_MD5;
    in.qop = qop;
    in.method = kMethod;
    in.methodLen = 3;
    in.uri = kUri;
    in.uriLen = static_cast<xui32>(std::strlen(kUri));
    return in;
}

// HA1 and HA2 are copied into arrays inside the structure as hex text, whereas nonce and cnonce
// are passed by pointer with a length. The nonce count is text as well, eight digits with leading
// zeros.
SecDigestCal_IN respIn(SecDigestQoP qop)
{
    SecDigestCal_IN in{};
    in.algo = secDigestAlgo_MD5;
    in.qop = qop;
    std::strcpy(in.ha1, kHa1);
    std::strcpy(in.ha2, kHa2);
    in.nonce = kNonce;
    in.nonceLen = static_cast<xui32>(std::strlen(kNonce));
    std::strcpy(in.nonceCnt, "00000001");
    in.cnonce = kCnonce;
    in.cnonceLen = static_cast<xui32>(std::strlen(kCnonce));
    return in;
}

// Marker put into the output before calls that must fail; finding it afterwards proves nothing was
// written.
constexpr char kUntouched[] = "untouched";

} // namespace

// Runs the whole chain for one published request, with qop auth.
TEST(SecDigest, Rfc2617Example)
{
    // 32 hex digits and the terminating zero.
    char out[33];
    SecDigestCalHA1_IN h1 = ha1In(secDigestAlgo_MD5);
    ASSERT_TRUE(secDigestCalHA1(&h1, out));
    EXPECT_STREQ(out, kHa1);

    SecDigestCalHA2_IN h2 = ha2In(secDigestQoP_auth);
    ASSERT_TRUE(secDigestCalHA2(&h2, out));
    EXPECT_STREQ(out, kHa2);

    SecDigestCal_IN r = respIn(secDigestQoP_auth);
    ASSERT_TRUE(secDigestCal(&r, out));
    EXPECT_STREQ(out, kResp);
}

// Expected values taken with Python hashlib.
TEST(SecDigest, AlgorithmAndQopVariants)
{
    char out[33];
    // MD5-sess: hex(MD5(HA1 ":" nonce ":" cnonce)).
    SecDigestCalHA1_IN h1 = ha1In(secDigestAlgo_MD5_SESS);
    // The session form hashes the plain HA1 once more together with both nonces, so its result
    // differs from kHa1 for the same user.
    ASSERT_TRUE(secDigestCalHA1(&h1, out));
    EXPECT_STREQ(out, "5edb191b66dce1584c16cb7e7346fcee");

    // Plain MD5 ignores nonce and cnonce, even null ones with lengths.
    h1 = ha1In(secDigestAlgo_MD5);
    h1.nonce = nullptr;
    h1.cnonce = nullptr;
    ASSERT_TRUE(secDigestCalHA1(&h1, out));
    EXPECT_STREQ(out, kHa1);

    // qop none: RFC 2069 form; nonce count and cnonce play no part.
    SecDigestCal_IN r = respIn(secDigestQoP_none);
    ASSERT_TRUE(secDigestCal(&r, out));
    EXPECT_STREQ(out, "670fd8c2df070c60b045671b8b24ff02");
    std::strcpy(r.nonceCnt, "99999999");
    // The length stays at 8 beside the null pointer. Under qop auth this is refused, as the
    // failure test below shows; here the field is not looked at.
    r.cnonce = nullptr;
    ASSERT_TRUE(secDigestCal(&r, out));
    EXPECT_STREQ(out, "670fd8c2df070c60b045671b8b24ff02");

    // auth-int with a null body of length 0 hashes the empty body.
    SecDigestCalHA2_IN h2 = ha2In(secDigestQoP_auth_int);
    ASSERT_TRUE(secDigestCalHA2(&h2, out));
    EXPECT_STREQ(out, "76b926065592515b4fc702c0da67b40f");

    // A null URI of length 0 is hashed as empty.
    h2 = ha2In(secDigestQoP_auth);
    h2.uri = nullptr;
    h2.uriLen = 0;
    ASSERT_TRUE(secDigestCalHA2(&h2, out));
    EXPECT_STREQ(out, "8f61ab83c6acab8a073a6d49e1517860");
}

// For the AKA algorithms the password is binary, the 8-byte RES, so its length is fixed and zero
// bytes count as data.
TEST(SecDigest, AkaPasswordIsEightRawBytes)
{
    char out[33];
    std::strcpy(out, kUntouched);
    char res16[16] = {};
    SecDigestCalHA1_IN h1 = ha1In(secDigestAlgo_AKAv1_MD5);
    h1.passwd = res16;
    // Twice the accepted length; the call must fail before writing any output.
    h1.passwdLen = 16;
    {
        SecLogFile log;
        EXPECT_FALSE(secDigestCalHA1(&h1, out));
        EXPECT_STREQ(out, kUntouched);
        EXPECT_TRUE(log.has("secDigestAuthNonce : invalid AKAv1 Len(16) !=(8)"));
    }

    // Starts with a zero byte and has more inside: treated as a C string, this password would be
    // empty and the digest would come out different.
    char res8[8] = {0x00, 0x11, 0x00, 0x00, 0x22, 0x00, 0x33, 0x00};
    h1.passwd = res8;
    h1.passwdLen = 8;
    ASSERT_TRUE(secDigestCalHA1(&h1, out));
    EXPECT_STREQ(out, "de4f0e36af2f0ac6c8a804f71b130c57");

    // The session variant takes the same raw password and adds the nonces that ha1In has already
    // filled in.
    h1.algo = secDigestAlgo_AKAv1_MD5_SESS;
    ASSERT_TRUE(secDigestCalHA1(&h1, out));
    EXPECT_STREQ(out, "7f62c00b4a18752c457962527562d483");
}

// Every table entry starts from a valid input, and its spoil function breaks one thing, usually
// setting a pointer to null while its length stays. Each must fail and log its own line once,
// which tells the checks apart.
TEST(SecDigest, NullPointerWithLengthFailsWithItsOwnLine)
{
    SecLogFile log;
    char out[33];
    std::strcpy(out, kUntouched);

    struct Ha1Case {
        const char* line;
        // Lambdas without captures convert to plain function pointers, so the table needs no
        // std::function.
        void (*spoil)(SecDigestCalHA1_IN&);
    } ha1Cases[] = {
        {"secDigestCalHA1 : invalid in->userName(", [](SecDigestCalHA1_IN& i) { i.userName = nullptr; }},
        {"secDigestCalHA1 : invalid in->realm(", [](SecDigestCalHA1_IN& i) { i.realm = nullptr; }},
        {"secDigestCalHA1 : invalid in->passwd(", [](SecDigestCalHA1_IN& i) { i.passwd = nullptr; }},
        {"secDigestCalHA1 : invalid in->nonce(", [](SecDigestCalHA1_IN& i) {
             // The nonce is checked for -sess algorithms; with plain MD5 a null one is accepted,
             // so the algorithm has to change too.
             i.algo = secDigestAlgo_MD5_SESS;
             i.nonce = nullptr;
         }},
        {"secDigestCalHA1 : invalid in->cnonce(", [](SecDigestCalHA1_IN& i) {
             i.algo = secDigestAlgo_MD5_SESS;
             i.cnonce = nullptr;
         }},
    };
    for (const auto& c : ha1Cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        SecDigestCalHA1_IN in = ha1In(secDigestAlgo_MD5);
        c.spoil(in);
        EXPECT_FALSE(secDigestCalHA1(&in, out));
        EXPECT_EQ(log.count(c.line), 1u);
    }

    struct Ha2Case {
        const char* line;
        void (*spoil)(SecDigestCalHA2_IN&);
    } ha2Cases[] = {
        {"secDigestCalHA2 : invalid method(", [](SecDigestCalHA2_IN& i) { i.method = nullptr; }},
        {"secDigestCalHA2 : invalid uri(", [](SecDigestCalHA2_IN& i) { i.uri = nullptr; }},
        {"secDigestCalHA2 : auth-int must exist body(", [](SecDigestCalHA2_IN& i) {
             // Length 4 with a null body is refused, while length 0 with a null body is a valid
             // empty body.
             i.qop = secDigestQoP_auth_int;
             i.bodyLen = 4;
         }},
        {"secDigestCalHA2 : Unknown qop(7)", [](SecDigestCalHA2_IN& i) {
             // A number outside the named values, to reach the fallback branch.
             i.qop = static_cast<SecDigestQoP>(7);
         }},
    };
    for (const auto& c : ha2Cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        SecDigestCalHA2_IN in = ha2In(secDigestQoP_auth);
        c.spoil(in);
        EXPECT_FALSE(secDigestCalHA2(&in, out));
        EXPECT_EQ(log.count(c.line), 1u);
    }

    struct CalCase {
        const char* line;
        void (*spoil)(SecDigestCal_IN&);
    } calCases[] = {
        {"secDigestCal : invalid nonce(", [](SecDigestCal_IN& i) { i.nonce = nullptr; }},
        {"secDigestCal : invalid cnonce(", [](SecDigestCal_IN& i) { i.cnonce = nullptr; }},
        {"secDigestCal : unknown qop[0]", [](SecDigestCal_IN& i) {
             // Zero is no valid qop, not even for secDigestQoP_none, so a structure that was only
             // zeroed is refused.
             i.qop = static_cast<SecDigestQoP>(0);
         }},
    };
    for (const auto& c : calCases) {
        SCOPED_TRACE(c.line);
        log.clear();
        SecDigestCal_IN in = respIn(secDigestQoP_auth);
        c.spoil(in);
        EXPECT_FALSE(secDigestCal(&in, out));
        EXPECT_EQ(log.count(c.line), 1u);
    }

    // A null structure is the remaining case; these calls need no table since there is no field to
    // spoil.
    log.clear();
    EXPECT_FALSE(secDigestCalHA1(nullptr, out));
    EXPECT_FALSE(secDigestCalHA2(nullptr, out));
    EXPECT_FALSE(secDigestCal(nullptr, out));
    EXPECT_TRUE(log.has("secDigestCalHA1 : input is null"));
    EXPECT_TRUE(log.has("secDigestCalHA2 : input is null"));
    EXPECT_TRUE(log.has("secDigestCal : input is null"));
    // One check at the end is enough: the marker was set once, and any refused call above that
    // wrote to the buffer would have destroyed it.
    EXPECT_STREQ(out, kUntouched);
}

TEST(SecDigest, HexAndTexts)
{
    char hash[16];
    // Gives 0x0a, 0x19, 0x28 and so on up to 0xeb. From the ninth value, 0x82, the top bit is set,
    // so the char may be negative and the conversion must not sign-extend it.
    for (int i = 0; i < 16; i++)
        hash[i] = static_cast<char>(0x0f * i + 0x0a);
    char hex[33];
    // The flag selects upper-case digits.
    secDigestCvtHex(hash, hex, uTrue);
    EXPECT_STREQ(hex, "0A192837465564738291A0AFBECDDCEB");
    secDigestCvtHex(hash, hex, uFalse);
    EXPECT_STREQ(hex, "0a192837465564738291a0afbecddceb");

    EXPECT_STREQ(secDigestAlgo2Str(secDigestAlgo_MD5), "MD5");
    EXPECT_STREQ(secDigestAlgo2Str(secDigestAlgo_MD5_SESS), "MD5-sess");
    EXPECT_STREQ(secDigestAlgo2Str(secDigestAlgo_AKAv1_MD5), "AKAv1-MD5");
    EXPECT_STREQ(secDigestAlgo2Str(secDigestAlgo_AKAv1_MD5_SESS), "AKAv1-MD5-sess");
    // An unknown value is shown as eight hex digits, padded with zeros: 0x1234 gives 00001234.
    EXPECT_STREQ(secDigestAlgo2Str(static_cast<SecDigestAlgo>(0x1234)), "unknown[00001234]");
    EXPECT_STREQ(secDigestQoP2Str(secDigestQoP_none), "none");
    EXPECT_STREQ(secDigestQoP2Str(secDigestQoP_auth), "auth");
    EXPECT_STREQ(secDigestQoP2Str(secDigestQoP_auth_int), "auth-int");
    EXPECT_STREQ(secDigestQoP2Str(static_cast<SecDigestQoP>(9)), "unknown[00000009]");
}
