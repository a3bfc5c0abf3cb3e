// In-dialog digest: storing the subscriber's data, the challenge, and the
// check of the repeated request. Expected responses were computed with
// Python's hashlib for method INVITE, uri sip:bob@example.com, realm
// example.com, user alice@example.com and cnonce 0a4f113b.
#include "SipDlgMgrTestUtil.h"

#include "BASE/Sec/SecUtil.h"

namespace {

using namespace dlgtest;

// Takes a dialog's digest data through its life: mSetAuthInfo stores the subscriber's data,
// mAddAuthHeader or sipMakeDigestChallenge makes the challenge from it, and mCheckAuth judges the
// request that answers it. Builder functions make the SipAuthInfo of an algorithm, while Cred and
// inviteWith turn header parameters into the text of an INVITE. The fixture's store() must run
// before check(), because it also pins the nonce on which the expected responses depend. A passed
// check moves the stored nonce count on, so the order of checks within a test matters.
constexpr char kUser[] = "alice@example.com";
constexpr char kRealm[] = "example.com";
// Written over the stored nonce after a store. Another value here would invalidate the expected
// responses computed from it.
constexpr char kNonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr char kHA1[] = "c7beff7c770c452041bfaaa6ca5e1a51"; // MD5(user:realm:secret)
constexpr char kXres[] = "12345678";
// The operator variant stores this text as its response, and a request presenting the same text
// passes.
constexpr char kZqResponse[] = "0123456789abcdef0123456789abcdef";

// Fills the part common to the algorithms and zeroes the rest. The caller then sets the union
// member that belongs to alg. One qop is offered; Challenge adds a second.
SipAuthInfo authInfo(SipDigestAlg alg)
{
    SipAuthInfo a;
    memset(&a, 0, sizeof(a));
    strcpy(a.mPrid, kUser);
    strcpy(a.mRealm, kRealm);
    a.mAlg = alg;
    a.mQopCnt = 1;
    a.mQop[0] = sipDigestQop_Auth;
    return a;
}

SipAuthInfo password(SipDigestAlg alg, const char* pw = "secret")
{
    SipAuthInfo a = authInfo(alg);
    // 0 selects the plain password in the union, 1 the ready HA1, as storedHA1 sets it.
    a.u.digestMD5.mChosen = 0;
    snprintf(a.u.digestMD5.u.mPasswd, sizeof(a.u.digestMD5.u.mPasswd), "%s", pw);
    return a;
}

SipAuthInfo storedHA1(SipDigestAlg alg)
{
    SipAuthInfo a = authInfo(alg);
    a.u.digestMD5.mChosen = 1;
    strcpy(a.u.digestMD5.u.mHA1, kHA1);
    return a;
}

// The lengths are parameters apart from the contents, so that a test can shorten the
// authentication data: aka(16) announces 16 bytes of the same pattern.
SipAuthInfo aka(xui16 infoLen = 32, xui16 xresLen = 8)
{
    SipAuthInfo a = authInfo(sipDigestAlg_AKAv1_MD5);
    auto&       k = a.u.digestAKA;
    // The whole field is filled with A to Z repeated, so any announced length covers known bytes.
    for (xui16 i = 0; i < sizeof(k.mAuthInfo); i++)
        k.mAuthInfo[i] = (xc8)('A' + i % 26);
    k.mAuthInfoLen = infoLen;
    memcpy(k.mXres, kXres, 8);
    k.mXresLen = xresLen;
    // Twenty bytes without the terminator: these fields are delimited by their length, not by a
    // zero byte.
    memcpy(k.mIk, "IK-secret-0123456789", 20);
    k.mIkLen = 20;
    memcpy(k.mCk, "CK-secret-9876543210", 20);
    k.mCkLen = 20;
    return a;
}

SipAuthInfo operatorVariant()
{
    SipAuthInfo a = authInfo(sipDigestAlg_MD5_ZQ);
    // A raw nonce of 9 bytes, again without a terminator; mNonceLen tells where it ends.
    memcpy(a.u.digestMD5ZQ.mNonce, "raw-nonce", 9);
    a.u.digestMD5ZQ.mNonceLen = 9;
    strcpy(a.u.digestMD5ZQ.mResponse, kZqResponse);
    return a;
}

// The parameters of an Authorization value; "-" leaves one out.
struct Cred {
    std::string user = kUser;
    std::string nonce = kNonce;
    // Empty by default, so a test that expects success has to give the response computed for its
    // other parameters.
    std::string response;
    std::string algorithm = "MD5";
    std::string qop = "auth";
    std::string nc = "00000001";
    // Left out by default: a request without opaque can pass, while one with a wrong opaque is
    // refused.
    std::string opaque = "-";
};

// Builds the peer's in-dialog INVITE, with From tag rt and To tag lt. User name, realm and uri are
// written in any case; the other parameters can be left out to make an incomplete header.
std::string inviteWith(const Cred& c)
{
    std::string v = "Digest username=\"" + c.user + "\", realm=\"" + kRealm + "\", uri=\"sip:bob@example.com\"";
    // Puts the comma before the parameter, so a skipped one leaves no gap in the list.
    auto add = [&v](const char* name, const std::string& val, bool quoted) {
        if (val != "-")
            v += std::string(", ") + name + "=" + (quoted ? "\"" + val + "\"" : val);
    };
    add("nonce", c.nonce, true);
    add("response", c.response, true);
    add("algorithm", c.algorithm, false);
    add("opaque", c.opaque, true);
    // Leaving out qop drops cnonce with it. nc has its own switch, because one faulty case needs
    // qop without nc.
    if (c.qop != "-") {
        add("qop", c.qop, false);
        add("cnonce", "0a4f113b", true);
    }
    add("nc", c.nc, false);
    return "INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKauth\r\n"
           "From: <sip:a@x.test>;tag=rt\r\nTo: <sip:b@y.test>;tag=lt\r\nCall-ID: c1@x.test\r\nCSeq: 2 INVITE\r\n"
           "Authorization: " +
           v + "\r\nContent-Length: 0\r\n\r\n";
}

class AuthTest : public DlgMgrTest {
protected:
    SipDlgCTX* dlg = nullptr;

    void SetUp() override
    {
        DlgMgrTest::SetUp();
        // Without a dialog the tests would work on a null pointer, so the set-up stops here.
        ASSERT_NE(dlg = orig(), nullptr);
    }

    // Stores the data; the challenge's nonce is pinned so that the vectors hold.
    SipRtn store(SipAuthInfo a)
    {
        // The argument came by value, so mSetAuthInfo gets a pointer to a private copy and the
        // caller's table row stays as it was.
        SipRtn r = dlg->mSetAuthInfo(&a);
        // The nonce is pinned after a successful store; a refused store leaves the stored one
        // alone.
        if (r == sipRtn_OK)
            strcpy(dlg->mAuthInfo.mNonce, kNonce);
        return r;
    }
    // The text goes through the decoder first, so sipRtn_InvalidMsg may stem from the header
    // grammar as well as from the comparison with the stored data.
    SipRtn check(const Cred& c) { return dlg->mCheckAuth(msg(inviteWith(c))); }
};

Cred md5(const char* response, const char* alg = "MD5", const char* qop = "auth")
{
    Cred c;
    c.response = response;
    c.algorithm = alg;
    c.qop = qop;
    // A digest without qop does not use the nonce count, so both go together.
    if (std::string(qop) == "-")
        c.nc = "-";
    return c;
}

TEST_F(AuthTest, CorrectCredentialsPass)
{
    // The password rows and the stored-HA1 rows share their expected responses, since kHA1 is the
    // hash of the same user, realm and password.
    struct Case {
        const char* name;
        SipAuthInfo info;
        Cred        cred;
    } cases[] = {
        {"MD5, qop auth", password(sipDigestAlg_MD5), md5("4a75d6eb168fbc369d5d963413c6a592")},
        {"MD5 without qop or algorithm", password(sipDigestAlg_MD5),
         md5("bb93a1b826971c96d4e04a4b4d406d00", "-", "-")},
        {"MD5 from a stored HA1", storedHA1(sipDigestAlg_MD5), md5("4a75d6eb168fbc369d5d963413c6a592")},
        {"MD5-sess from the password", password(sipDigestAlg_MD5_sess),
         md5("24a756f4506f81e6adf90aea64247c23", "MD5-sess")},
        {"MD5-sess from a stored HA1", storedHA1(sipDigestAlg_MD5_sess),
         md5("24a756f4506f81e6adf90aea64247c23", "MD5-sess")},
        {"AKAv1-MD5", aka(), md5("22dc44cb7f7e012f470deba5d5dd943e", "AKAv1-MD5")},
        {"operator variant", operatorVariant(), md5(kZqResponse)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(store(k.info), sipRtn_OK);
        EXPECT_EQ(check(k.cred), sipRtn_OK);
        // Storing sets the expected count to 1 and the passed check moves it to 2. The row without
        // qop and nc advances it too.
        EXPECT_EQ(dlg->mAuthInfo.mNonceCnt, 2u);
    }
}

TEST_F(AuthTest, NonceCountAdvancesWithEachSuccess)
{
    // The count runs 1, 1, 2, 2, 3: nc 2 is refused, nc 1 passes, nc 1 again is refused, and then
    // nc 2 passes.
    ASSERT_EQ(store(password(sipDigestAlg_MD5)), sipRtn_OK);
    // nc goes into the digest when qop is used, so count 2 needs a response of its own.
    Cred second = md5("29b847f71914f5a8a7b99eacdae95d51");
    second.nc = "00000002";
    EXPECT_EQ(check(second), sipRtn_AuthErr); // fresh data expects 1
    EXPECT_EQ(check(md5("4a75d6eb168fbc369d5d963413c6a592")), sipRtn_OK);
    EXPECT_EQ(check(md5("4a75d6eb168fbc369d5d963413c6a592")), sipRtn_AuthErr); // replayed
    EXPECT_EQ(check(second), sipRtn_OK);
    EXPECT_EQ(dlg->mAuthInfo.mNonceCnt, 3u);
}

TEST_F(AuthTest, FaultyCredentials)
{
    // Starts from credentials that would pass and changes one parameter, so a refusal can be laid
    // to that parameter.
    auto with = [](auto change) {
        Cred c = md5("4a75d6eb168fbc369d5d963413c6a592");
        change(c);
        return c;
    };
    // sipRtn_InvalidMsg stands for a header that is incomplete, malformed or at odds with the
    // challenge; sipRtn_AuthErr for a well-formed one that does not prove the user.
    struct Case {
        const char* name;
        Cred        cred;
        SipRtn      rtn;
    } cases[] = {
        {"user differs in case", with([](Cred& c) { c.user = "Alice@example.com"; }), sipRtn_AuthErr},
        {"no nonce", with([](Cred& c) { c.nonce = "-"; }), sipRtn_InvalidMsg},
        {"no response", with([](Cred& c) { c.response = "-"; }), sipRtn_InvalidMsg},
        {"qop without nc", with([](Cred& c) { c.nc = "-"; }), sipRtn_InvalidMsg},
        {"another nonce", with([](Cred& c) { c.nonce = "abc"; }), sipRtn_InvalidMsg},
        {"another algorithm", with([](Cred& c) { c.algorithm = "MD5-sess"; }), sipRtn_InvalidMsg},
        {"another opaque", with([](Cred& c) { c.opaque = "xyz"; }), sipRtn_InvalidMsg},
        // The header grammar itself takes only lower-case hexadecimal here.
        {"nc not hexadecimal", with([](Cred& c) { c.nc = "0000000g"; }), sipRtn_InvalidMsg},
        {"wrong response", with([](Cred& c) { c.response = "4a74696c1d9ed630c566ad3dc8b73f5c"; }),
         sipRtn_AuthErr},
        {"upper-case response", with([](Cred& c) { c.response = "4A74696C1D9ED630C566AD3DC8B73F5B"; }),
         sipRtn_InvalidMsg},
    };
    ASSERT_EQ(store(password(sipDigestAlg_MD5)), sipRtn_OK);
    for (const Case& k : cases) {
        EXPECT_EQ(check(k.cred), k.rtn) << k.name;
        // A refusal must not use up the count. That is also why one store before the loop serves
        // the whole table.
        EXPECT_EQ(dlg->mAuthInfo.mNonceCnt, 1u) << k.name;
    }
    // Only Authorization is read.
    std::string proxy = inviteWith(md5("4a75d6eb168fbc369d5d963413c6a592"));
    // The 14 characters are "Authorization:" with its colon. The credentials are right and the
    // count is still 1, so the header's name alone is what makes this fail.
    proxy.replace(proxy.find("Authorization:"), 14, "Proxy-Authorization:");
    EXPECT_NE(dlg->mCheckAuth(msg(proxy)), sipRtn_OK);

    // A dialog in which no digest data was stored answers with sipRtn_BadState before any
    // credentials count.
    SipDlgCTX* bare = orig();
    EXPECT_EQ(bare->mCheckAuth(msg(inviteWith(md5("x")))), sipRtn_BadState);
}

TEST_F(AuthTest, Challenge)
{
    SipDlgCTX c;
    c.mClean();
    // The fixed id makes the opaque predictable: its bytes in little-endian order are 07 00 00 00
    // CD AB 05 02, whose Base64 is BwAAAM2rBQI=.
    c.mDlgId = 0x0205ABCD00000007ull;
    SipAuthInfo a = password(sipDigestAlg_MD5);
    a.mQopCnt = 2;
    a.mQop[1] = sipDigestQop_Auth_int;
    ASSERT_EQ(c.mSetAuthInfo(&a), sipRtn_OK);
    // Two challenges from the same data must carry the same opaque, and the dialog must hold the
    // nonce last handed out, or the answer could not be matched.
    for (int i = 0; i < 2; i++) {
        SipDigestChallenge dc{};
        ASSERT_EQ(sipMakeDigestChallenge(&dc, &c), sipRtn_OK);
        EXPECT_STREQ(dc.mOpaque, "BwAAAM2rBQI=");
        EXPECT_STREQ(c.mAuthInfo.mOpaque, "BwAAAM2rBQI=");
        EXPECT_STREQ(dc.mNonce, c.mAuthInfo.mNonce);
        EXPECT_STREQ(dc.mRealm, kRealm);
        EXPECT_EQ(dc.mAlgorithm, digestAlg_MD5);
        EXPECT_EQ(dc.mQops.mNum, 2);
        EXPECT_EQ(dc.mQops.mQop[1], digestQop_auth_int);
        // Compared for equality, so that a plain MD5 challenge carrying the AKA key fields would
        // fail.
        EXPECT_EQ(dc.bit_mask, SipDigestChallenge_stale_present | SipDigestChallenge_opaque_present |
                                   SipDigestChallenge_algorithm_present | SipDigestChallenge_qops_present);
    }

    SipAuthInfo zq = operatorVariant();
    ASSERT_EQ(c.mSetAuthInfo(&zq), sipRtn_OK);
    SipDigestChallenge dc{};
    // The operator variant's data can be stored but not turned into a challenge.
    EXPECT_EQ(sipMakeDigestChallenge(&dc, &c), sipRtn_InvalParam);
    EXPECT_EQ(sipMakeDigestChallenge(nullptr, &c), sipRtn_BadArg);

    // AKA data of 16 bytes: the nonce carries those 16 bytes, then the id.
    SipAuthInfo k = aka(16);
    ASSERT_EQ(c.mSetAuthInfo(&k), sipRtn_OK);
    // Zeroed again, so that the key fields checked below come from this call.
    dc = SipDigestChallenge{};
    ASSERT_EQ(sipMakeDigestChallenge(&dc, &c), sipRtn_OK);
    xuc8  raw[128];
    xui32 rawLen = 0;
    ASSERT_TRUE(secUtilBase64Decode(reinterpret_cast<const xuc8*>(dc.mNonce), (xui32)strlen(dc.mNonce), raw, &rawLen));
    ASSERT_EQ(strlen(dc.mNonce), 36u); // Base64 of data, key length, key and count: 16 + 2 + 8 + 1
    ASSERT_EQ(rawLen, 27u);
    EXPECT_EQ(memcmp(raw, k.u.digestAKA.mAuthInfo, 16), 0);
    // Offset 18 is the 16 data bytes plus the 2 bytes of key length; the dialog id follows as raw
    // memory.
    EXPECT_EQ(memcmp(raw + 18, &c.mDlgId, 8), 0);
    EXPECT_TRUE(dc.bit_mask & SipDigestChallenge_ik_present);
    // The key goes out as lower-case hexadecimal: "CK-" becomes 434b2d, and the 20 bytes become 40
    // digits.
    EXPECT_STREQ(dc.mCK, "434b2d7365637265742d39383736353433323130");

    // A 401 carries the challenge; without digest data it goes out bare.
    const std::string r401 = "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKa\r\n"
                             "From: <sip:a@x.test>;tag=rt\r\nTo: <sip:b@y.test>;tag=lt\r\nCall-ID: c1@x.test\r\n"
                             "CSeq: 2 INVITE\r\nContent-Length: 0\r\n\r\n";
    SipMsgId bare = msg(r401);
    ASSERT_EQ(dlg->mAddAuthHeader(bare, 401), sipRtn_OK);
    SipDigestChallenge got{};
    // The call returned sipRtn_OK all the same: having nothing to challenge with is no error.
    EXPECT_EQ(sipMsgGetValue(bare, sipMsgPDU_WwwAuthenticate, &got, sizeof(got), 0), sipRtn_NotExist);
    ASSERT_EQ(store(password(sipDigestAlg_MD5)), sipRtn_OK);
    SipMsgId challenged = msg(r401);
    ASSERT_EQ(dlg->mAddAuthHeader(challenged, 401), sipRtn_OK);
    ASSERT_EQ(sipMsgGetValue(challenged, sipMsgPDU_WwwAuthenticate, &got, sizeof(got), 0), sipRtn_OK);
    // The header is read back from the message and must agree with what the dialog stored, since
    // the peer's answer is judged against that.
    EXPECT_STREQ(got.mNonce, dlg->mAuthInfo.mNonce);
    EXPECT_STREQ(got.mOpaque, dlg->mAuthInfo.mOpaque);
    // Digest data are present by now, so the refusal is due to the code 403.
    EXPECT_EQ(dlg->mAddAuthHeader(msg(r401), 403), sipRtn_InternalErr);
}

// Lengths from outside are refused before anything is stored.
TEST_F(AuthTest, DataBeyondItsFieldIsRefused)
{
    // Changes a length and leaves the contents valid, so a row tests one limit.
    auto akaWith = [](auto change) {
        SipAuthInfo a = aka();
        change(a.u.digestAKA);
        return a;
    };
    SipAuthInfo longNonce = operatorVariant();
    longNonce.u.digestMD5ZQ.mNonceLen = 94;
    SipAuthInfo chosen2 = password(sipDigestAlg_MD5);
    chosen2.u.digestMD5.mChosen = 2;
    struct Case {
        const char* name;
        SipAuthInfo info;
        SipRtn      rtn;
    } cases[] = {
        {"XRES 41", akaWith([](auto& k) { k.mXresLen = 41; }), sipRtn_InvalParam},
        {"authentication data 65", akaWith([](auto& k) { k.mAuthInfoLen = 65; }), sipRtn_InvalParam},
        {"IK 21", akaWith([](auto& k) { k.mIkLen = 21; }), sipRtn_InvalParam},
        {"CK 21", akaWith([](auto& k) { k.mCkLen = 21; }), sipRtn_InvalParam},
        {"raw nonce 94", longNonce, sipRtn_InvalParam},
        {"password of 40", password(sipDigestAlg_MD5, "0123456789012345678901234567890123456789"),
         sipRtn_InvalParam},
        {"no XRES", akaWith([](auto& k) { k.mXresLen = 0; }), sipRtn_InvalParam},
        {"chosen 2", chosen2, sipRtn_InvalParam},
        {"unknown algorithm", authInfo((SipDigestAlg)9), sipRtn_NotSupport},
    };
    SipAuthInfo first = password(sipDigestAlg_MD5);
    // A user other than the one in the rows, so that data written by a refused call would show in
    // the comparison.
    strcpy(first.mPrid, "first@example.com");
    ASSERT_EQ(store(first), sipRtn_OK);
    SipDlgCTX before;
    // A copy of the raw bytes, padding included, as the comparison below is by memcmp.
    memcpy(&before, dlg, sizeof(before));
    for (const Case& k : cases) {
        SipAuthInfo a = k.info;
        EXPECT_EQ(dlg->mSetAuthInfo(&a), k.rtn) << k.name;
        EXPECT_TRUE(dlg->bit_mask & SipDlgCTX_authInfo_present) << k.name;
        // The byte comparison is for the rows with a length past its limit. The rows named "no..."
        // and "chosen..." and the unsupported algorithm are held to the result and the flag alone,
        // so a new row's name decides whether it is compared.
        if (k.rtn == sipRtn_InvalParam && strncmp(k.name, "no", 2) != 0 && strncmp(k.name, "chosen", 6) != 0) {
            EXPECT_EQ(memcmp(&before, dlg, sizeof(before)), 0) << k.name;
        }
    }
    // The longest password that fits passes.
    EXPECT_EQ(store(password(sipDigestAlg_MD5, "012345678901234567890123456789012345678")), sipRtn_OK);
    // The password's length is kept in mXresLen: 39 characters, one fewer than the row refused
    // above.
    EXPECT_EQ(dlg->mAuthInfo.mXresLen, 39);
}

// With every level and module on, no secret reaches the log.
TEST_F(AuthTest, SecretsStayOutOfTheLog)
{
    ULogCapture log("dlgauth", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    const std::string r401 = "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKa\r\n"
                             "From: <sip:a@x.test>;tag=rt\r\nTo: <sip:b@y.test>;tag=lt\r\nCall-ID: c1@x.test\r\n"
                             "CSeq: 2 INVITE\r\nContent-Length: 0\r\n\r\n";
    // The first row's password is not the one its response was computed from, so the log of a
    // refused check is searched along with those of matching credentials. The results themselves
    // are ignored.
    struct Case {
        SipAuthInfo info;
        Cred        cred;
    } cases[] = {
        {password(sipDigestAlg_MD5, "pw-Zq7Xk"), md5("4a75d6eb168fbc369d5d963413c6a592")},
        {storedHA1(sipDigestAlg_MD5_sess), md5("24a756f4506f81e6adf90aea64247c23", "MD5-sess")},
        {aka(), md5("22dc44cb7f7e012f470deba5d5dd943e", "AKAv1-MD5")},
        {operatorVariant(), md5(kZqResponse)},
    };
    for (const Case& k : cases) {
        SipAuthInfo a = k.info;
        ASSERT_EQ(dlg->mSetAuthInfo(&a), sipRtn_OK);
        (void)dlg->mAddAuthHeader(msg(r401), 401);
        // Pinned after the challenge was made, so that the check runs with the nonce the requests
        // carry.
        strcpy(dlg->mAuthInfo.mNonce, kNonce);
        (void)check(k.cred);
    }
    const std::string text = log.text();
    // Guards against an empty capture, in which the search below would find no secret and prove
    // nothing.
    EXPECT_NE(text.find("digest authentication"), std::string::npos); // the run was logged
    // The keys are sought as text and as hexadecimal, the form a challenge carries:
    // 494b2d736563726574 is "IK-secret".
    for (const char* secret : {"pw-Zq7Xk", kHA1, kXres, "IK-secret", "CK-secret", "4930b4301ffc393781",
                               "434b2d736563726574", kZqResponse, "22dc44cb7f7e012f470deba5d5dd943e"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
