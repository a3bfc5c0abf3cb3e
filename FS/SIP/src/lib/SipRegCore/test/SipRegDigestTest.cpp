// Digest answers of a REGISTER checked against the binding's challenge and
// authentication item. The expected responses were computed apart from the
// product (python3 hashlib, RFC 2617 and RFC 3310 formulas) from the inputs
// below.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "SipRegHdlr.h"
#include "SipRegTrsFixture.h"
#include "UTestSupport.h"

namespace {

// User, realm and password feed the first digest hash and the nonce feeds the final one, so
// changing any of them makes the precomputed responses in kVectors stale. The opaque value is not
// hashed and is only compared.
const char kUser[] = "alice@home.net";
const char kRealm[] = "home.net";
const char kNonce[] = "bm9uY2UtZm9yLXRoZS1jaGVjay0x";
const char kOpaque[] = "AwAAADQSAQACAAAANBIBAA==";
const char kPasswd[] = "secret-pw-1";
const char kHa1Given[] = "cac2fa0beda3226b55d1dbe3f778c86e"; // of the password "given-ha1-pw"
const char kZqRsp[] = "0123456789abcdef0123456789abcdef";
// The second byte is zero, so these bytes have to travel with an explicit length; a string copy
// would stop after 0x9f.
const xc8  kXres[8] = {(xc8)0x9f, 0x00, 0x41, (xc8)0xe2, 0x7c, 0x15, (xc8)0xb0, 0x3d};
const char kBody[] = "v=0\r\n";

// The secrets the inputs give and the hashes made from them.
const char* const kSecrets[] = {
    kPasswd,
    kHa1Given,
    kZqRsp,
    "b4948c809e49db0f635f60ba1cfcbe81", // HA1 of the password
    "a2a1c1107a8fc53b16091420a4c60fc7", // its session HA1
    "a0141729ebd49b33f26451a1dfd74bdf", // HA1 of the XRES
    "9f0041e27c15b03d",                 // the XRES in hexadecimal
};

// Selects which member of the item's credential union setItem fills.
enum class Secret { Passwd, Ha1, Xres, Zq };

// The defaults fit the binding that reset() builds, apart from the response, which each test
// supplies. An empty optional drops the parameter from the header, while an empty string still
// sends it, as in response="".
struct Answer {
    std::optional<std::string> alg = "MD5";
    std::optional<std::string> qop = "auth";
    std::optional<std::string> nc = "00000001";
    std::optional<std::string> opaque = kOpaque;
    std::string                user = kUser;
    std::string                realm = kRealm;
    std::string                nonce = kNonce;
    std::string                response;
    std::string                body;
};

// Uri and cnonce are fixed here because the precomputed responses include them. The cnonce goes
// with qop, but nc is controlled on its own, so a header with qop and no nc can be built.
std::string authorization(const Answer& a)
{
    std::string s = "Digest username=\"" + a.user + "\", realm=\"" + a.realm + "\", nonce=\"" + a.nonce +
                    "\", uri=\"sip:home.net\", response=\"" + a.response + "\"";
    if (a.alg)
        s += ", algorithm=" + *a.alg;
    if (a.qop)
        s += ", qop=" + *a.qop + ", cnonce=\"0a4f113b\"";
    if (a.nc)
        s += ", nc=" + *a.nc;
    if (a.opaque)
        s += ", opaque=\"" + *a.opaque + "\"";
    return s;
}

class RegDigest : public regtest::RegRspTest {
protected:
    std::unique_ptr<SipRegBindCtx> b = std::make_unique<SipRegBindCtx>();

    void SetUp() override
    {
        RegRspTest::SetUp();
        reset();
    }

    // The binding just challenged, with the MD5 password item.
    void reset()
    {
        // Clearing the whole binding also returns mCurrAuthItem to 0, which is the item setItem
        // fills, and undoes whatever an earlier case changed.
        memset(b.get(), 0, sizeof(*b));
        b->bindId = 0x0001123400000003ull;
        snprintf(b->nonce, sizeof(b->nonce), "%s", kNonce);
        snprintf(b->opaque, sizeof(b->opaque), "%s", kOpaque);
        // Matches the nc of 00000001 that an Answer carries by default.
        b->nonceCnt = 1;
        b->multiAuthInfo.mAuthItemNum = 1;
        setItem(sipDigestAlg_MD5, Secret::Passwd);
    }

    // Rewrites item 0 only. The nonce, opaque and nonce count of the binding stay as they are, so
    // loops that switch items put nonceCnt back themselves.
    void setItem(SipDigestAlg alg, Secret secret)
    {
        SipAuthInfo& a = b->multiAuthInfo.mAuthInfo[0];
        // The credentials share a union, so the bytes of the previous kind must go first. It also
        // leaves mChosen at 0, which stands for the password; the HA1 case sets it to 1.
        memset(&a, 0, sizeof(a));
        snprintf(a.mPrid, sizeof(a.mPrid), "%s", kUser);
        snprintf(a.mRealm, sizeof(a.mRealm), "%s", kRealm);
        a.mAlg = alg;
        switch (secret) {
        case Secret::Passwd: snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "%s", kPasswd); break;
        case Secret::Ha1:
            a.u.digestMD5.mChosen = 1;
            snprintf(a.u.digestMD5.u.mHA1, sizeof(a.u.digestMD5.u.mHA1), "%s", kHa1Given);
            break;
        case Secret::Xres:
            memcpy(a.u.digestAKA.mXres, kXres, sizeof(kXres));
            a.u.digestAKA.mXresLen = sizeof(kXres);
            break;
        case Secret::Zq: snprintf(a.u.digestMD5ZQ.mResponse, sizeof(a.u.digestMD5ZQ.mResponse), "%s", kZqRsp); break;
        }
    }

    // Builds the REGISTER as wire text and has it parsed, so the check sees header values as the
    // parser delivers them. Content-Length is taken from the body: 5 for kBody, 0 for an empty
    // one.
    SipMsgId request(const Answer& a)
    {
        std::string text = "REGISTER sip:home.net SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK-dg\r\n"
                           "From: <sip:alice@home.net>;tag=1\r\nTo: <sip:alice@home.net>\r\nCall-ID: dg1\r\n"
                           "CSeq: 2 REGISTER\r\nAuthorization: " +
                           authorization(a) + "\r\n";
        if (!a.body.empty())
            text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
        texts.push_back(text); // the store keeps pointers into the text
        return msg(texts.back());
    }

    bool check(const Answer& a) { return checkDigestRsp(b.get(), request(a)) == uTrue; }

    // A list, because adding an element never moves the earlier strings, so pointers into them
    // stay valid while a test builds more requests.
    std::list<std::string> texts;
};

// Here alg is what the binding's item holds and reqAlg is what the request names. They differ for
// the MD5_ZQ row, whose request says MD5, and for the row that names no algorithm.
struct Vector {
    const char*                name;
    SipDigestAlg               alg;
    Secret                     secret;
    std::optional<std::string> reqAlg, qop;
    const char*                response;
    const char*                body;
};

// Other tests pick rows by position: row 0 as the plain MD5 answer and row 7 as the AKA one. A new
// row belongs at the end, or those indexes must move with it.
const Vector kVectors[] = {
    {"MD5 qop auth", sipDigestAlg_MD5, Secret::Passwd, "MD5", "auth", "5a15d36019dc77c845d33ef23309d421", ""},
    {"MD5 without qop", sipDigestAlg_MD5, Secret::Passwd, "MD5", std::nullopt, "5c41cd16ffec37d7cd346d7c94a0bcf6", ""},
    {"MD5 auth-int over the body", sipDigestAlg_MD5, Secret::Passwd, "MD5", "auth-int",
     "b6db6b9ecd04969dd14c9174a38c6d48", kBody},
    {"no algorithm counts as MD5", sipDigestAlg_MD5, Secret::Passwd, std::nullopt, "auth",
     "5a15d36019dc77c845d33ef23309d421", ""},
    {"MD5-sess from a password", sipDigestAlg_MD5_sess, Secret::Passwd, "MD5-sess", "auth",
     "8ccca6fd09987a961cc6b5b95e8f817a", ""},
    {"MD5 from a given HA1", sipDigestAlg_MD5, Secret::Ha1, "MD5", "auth", "4e2b3ea37913e9670e2a7c06b3e548e9", ""},
    {"MD5-sess from a given HA1", sipDigestAlg_MD5_sess, Secret::Ha1, "MD5-sess", "auth",
     "a7c4c84f820354c9e11fd50cf2f1fd44", ""},
    {"AKAv1-MD5 with an 8-byte XRES", sipDigestAlg_AKAv1_MD5, Secret::Xres, "AKAv1-MD5", "auth",
     "5fc5905f2e192efee1c55f8487696b92", ""},
    {"MD5_ZQ: the stored response", sipDigestAlg_MD5_ZQ, Secret::Zq, "MD5", "auth", kZqRsp, ""},
};

Answer answerOf(const Vector& v)
{
    Answer a;
    a.alg = v.reqAlg;
    a.qop = v.qop;
    // Without qop the older digest formula applies, which uses neither nc nor cnonce, so both stay
    // out of the header.
    if (!v.qop)
        a.nc.reset();
    a.response = v.response;
    a.body = v.body;
    return a;
}

TEST_F(RegDigest, CorrectAnswersPass)
{
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        setItem(v.alg, v.secret);
        // The previous row's success left the count at 2, while every answer again carries nc 1.
        b->nonceCnt = 1;
        EXPECT_TRUE(check(answerOf(v)));
        EXPECT_EQ(b->nonceCnt, 2u);
    }
}

// One change to a correct answer (or to the binding) at a time.
TEST_F(RegDigest, WrongAnswersFail)
{
    const Answer ok = answerOf(kVectors[0]);
    // Either req alters the answer or bind alters the binding; the unused one is null. The text in
    // line must turn up in the log, which ties each refusal to its own reason and not just to any
    // failure.
    struct Case {
        const char*                          name;
        std::function<void(Answer&)>         req;
        std::function<void(SipRegBindCtx*)>  bind;
        const char*                          line;
    } cases[] = {
        {"user name in another case", [](Answer& a) { a.user = "Alice@home.net"; }, nullptr, "PRID not matching"},
        {"nonce of an earlier challenge", nullptr,
         [](SipRegBindCtx* p) { snprintf(p->nonce, sizeof(p->nonce), "bm9uY2UtZm9yLXRoZS1jaGVjay0y"); },
         "nonce different"},
        {"qop without nc", [](Answer& a) { a.nc.reset(); }, nullptr, "noncecount is omitted"},
        {"another realm", [](Answer& a) { a.realm = "other.net"; }, nullptr, "realm different"},
        {"another algorithm", [](Answer& a) { a.alg = "MD5-sess"; }, nullptr, "algorithm different"},
        // The grammar reads lower-case hexadecimal only.
        {"response in capitals", [](Answer& a) { a.response = "5ABCF68EC70FEBD465EBA68D66DFA37F"; }, nullptr,
         "auth response is null"},
        {"wrong response", [](Answer& a) { a.response = "5abcf68ec70febd465eba68d66dfa370"; }, nullptr,
         "FAIL digest authentication"},
        {"another opaque", [](Answer& a) { a.opaque = "AAAAAAAAAAAAAAAAAAAAAA=="; }, nullptr, "opaque different"},
        {"empty response", [](Answer& a) { a.response = ""; }, nullptr, "auth response is null"},
        {"item past the count", nullptr, [](SipRegBindCtx* p) { p->multiAuthInfo.mCurrAuthItem = 1; },
         "no authentication item"},
        {"item past the row", nullptr,
         [](SipRegBindCtx* p) {
             // With a count of 9, index 5 passes a comparison against the count, so the refusal
             // has to come from the bound of the array itself.
             p->multiAuthInfo.mAuthItemNum = 9;
             p->multiAuthInfo.mCurrAuthItem = 5;
         },
         "no authentication item"},
        {"negative item", nullptr, [](SipRegBindCtx* p) { p->multiAuthInfo.mCurrAuthItem = -2; },
         "no authentication item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before the case's own change, so a nonce or item index altered by one case does not
        // reach the next.
        reset();
        Answer a = ok;
        if (c.req)
            c.req(a);
        if (c.bind)
            c.bind(b.get());
        ULogCapture log("regdig", LOG_MIN, MOD_APP | MOD_LIBPS);
        EXPECT_FALSE(check(a));
        // A refused answer must not use up a nonce count; the stored value stays at 1.
        EXPECT_EQ(b->nonceCnt, 1u);
        EXPECT_TRUE(log.has(c.line)) << log.text();
    }
}

// An XRES counts only at 8 bytes, whatever the answer.
TEST_F(RegDigest, AkaXresOfAnotherLengthNeverPasses)
{
    // This response is correct for the 8-byte XRES, and the item keeps those same bytes; only the
    // stated length changes.
    Answer a = answerOf(kVectors[7]);
    // Covers zero, both neighbours of 8, some larger lengths and the 16-bit maximum. No length
    // here may pass.
    for (xui16 len : {0, 7, 9, 16, 40, 41, 0xFFFF}) {
        SCOPED_TRACE(len);
        setItem(sipDigestAlg_AKAv1_MD5, Secret::Xres);
        b->multiAuthInfo.mAuthInfo[0].u.digestAKA.mXresLen = len;
        EXPECT_FALSE(check(a));
    }
}

// The nonce count decides only when the parameter asks for it; a missing
// opaque passes.
TEST_F(RegDigest, NonceCountAndOpaque)
{
    Answer a = answerOf(kVectors[0]);
    regEnt.mRcParm.mCheckNonceCount = uFalse;
    b->nonceCnt = 5;
    ULogCapture log("regdig", LOG_MIN, MOD_APP | MOD_LIBPS);
    EXPECT_TRUE(check(a));
    EXPECT_TRUE(log.has("invalid nonceCount(0x1 vs 0x5)")) << log.text();
    // The stored count itself moves on, from 5 to 6; it is not set from the request, which would
    // have given 2.
    EXPECT_EQ(b->nonceCnt, 6u);
    regEnt.mRcParm.mCheckNonceCount = uTrue;
    // With the parameter on, nc 1 against the stored 6 is now refused.
    EXPECT_FALSE(check(a));
    b->nonceCnt = 1;
    EXPECT_TRUE(check(a));
    // The success just before moved the count to 2, so replaying nc 1 fails.
    EXPECT_FALSE(check(a)) << "the same answer again";

    // The stored count is 2 and the answer still says 1, so the count check is switched off to let
    // the missing opaque alone decide.
    regEnt.mRcParm.mCheckNonceCount = uFalse;
    a.opaque.reset();
    EXPECT_TRUE(check(a));
}

TEST_F(RegDigest, RefusedArguments)
{
    EXPECT_FALSE(checkDigestRsp(nullptr, request(answerOf(kVectors[0]))));
    EXPECT_FALSE(checkDigestRsp(b.get(), 0));
    SipRegEntity::sInstance = nullptr; // no core started
    EXPECT_FALSE(checkDigestRsp(b.get(), request(answerOf(kVectors[0]))));
    // The instance pointer is static, and the last check below needs the entity back to get as far
    // as reading the header.
    SipRegEntity::sInstance = &regEnt;
    // A REGISTER that carries no Authorization header.
    SipMsgId noAuth = msg(siptest::request("REGISTER", "SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bK-na"));
    ULogCapture log("regdig", LOG_MIN, MOD_APP | MOD_LIBPS);
    EXPECT_FALSE(checkDigestRsp(b.get(), noAuth));
    EXPECT_TRUE(log.has("SipAuthorizationValue")) << log.text();
}

// With every level and module on, neither the check nor the challenge writes
// a credential, a hash made from one, a response, ik or ck; the wire keeps
// ik and ck.
TEST_F(RegDigest, NoSecretInTheLog)
{
    // These are the lower-case hexadecimal forms of the bytes written into mIk and mCk below: 0x10
    // + i runs from 10 to 1f, and 0xF0 + i from f0 to ff.
    const char kIk[] = "101112131415161718191a1b1c1d1e1f";
    const char kCk[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    // Declared outside the block so that the encoded challenge outlives the log capture.
    std::string wire;
    {
        ULogCapture log("regdig", ULogCapture::kAllLevels, 0xFFFFFFFFu);
        for (const Vector& v : kVectors) {
            setItem(v.alg, v.secret);
            b->nonceCnt = 1;
            b->authFailCnt = 0;
            EXPECT_TRUE(check(answerOf(v))) << v.name;
            // Sending a wrong answer after the right one makes the check log both outcomes, match
            // and no match.
            Answer wrong = answerOf(v);
            wrong.response = "00000000000000000000000000000000";
            EXPECT_FALSE(check(wrong)) << v.name;
        }
        for (Secret s : {Secret::Passwd, Secret::Xres}) {
            setItem(s == Secret::Xres ? sipDigestAlg_AKAv1_MD5 : sipDigestAlg_MD5, s);
            auto& k = b->multiAuthInfo.mAuthInfo[0].u.digestAKA;
            // The reference k overlays the MD5 credentials in the union, so it may be written only
            // when the item is an AKA one.
            if (s == Secret::Xres) {
                k.mAuthInfoLen = 32;
                for (int i = 0; i < 16; i++) {
                    k.mIk[i] = (xc8)(0x10 + i);
                    k.mCk[i] = (xc8)(0xF0 + i);
                }
                k.mIkLen = k.mCkLen = 16;
            }
            b->reqTrsId = registerTrs(s == Secret::Xres ? "z9hG4bK-aka" : "z9hG4bK-md5");
            SipMsgId id = 0;
            ASSERT_TRUE(sipRegMakeResponse(b.get(), 401, &id));
            keep(id);
            // Only the AKA challenge carries ik and ck, so it is the one kept for the comparison
            // at the end.
            if (s == Secret::Xres)
                wire = encode(id);
        }
        std::string text = log.text();
        // These three lines must be present, since the searches for secrets below would also
        // succeed on an empty log.
        EXPECT_TRUE(log.has("expected RES:**** VS response:**** match")) << text;
        EXPECT_TRUE(log.has("expected RES:**** VS response:**** no match")) << text;
        EXPECT_TRUE(log.has("[checkDigestRsp] authInfo(")) << text;
        for (const char* s : kSecrets)
            EXPECT_EQ(text.find(s), std::string::npos) << s;
        for (const Vector& v : kVectors)
            EXPECT_EQ(text.find(v.response), std::string::npos) << v.name;
        EXPECT_EQ(text.find(kIk), std::string::npos);
        EXPECT_EQ(text.find(kCk), std::string::npos);
    }
    // The counterpart of the log check: hiding the keys must not remove them from the 401 itself.
    EXPECT_NE(wire.find(kIk), std::string::npos) << wire;
    EXPECT_NE(wire.find(kCk), std::string::npos) << wire;
}

} // namespace
