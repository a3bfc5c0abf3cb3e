// Public and temporary GRUUs: the exact texts, the cipher checked against
// the openssl tool, the AOR recovered, forged texts refused, and key and
// vector kept out of the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "BASE/Sec/SecUtil.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "UTestSupport.h"

namespace {

// Sixteen characters, which are the 16 bytes an AES-128 key needs; the terminator is not part of
// the key.
const char     kKey[] = "Kx7-q2Lm9Pz4Wv8R";
const AesBlock kIv = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const char     kAor[] = "sip:bobby@homedomain";

// The seconds end in 1234, the stamp that the plain texts below begin with. A fixed clock is what
// makes the cipher text predictable.
timeval gNow{1700001234, 0};
int     fakeNow(timeval* tv)
{
    *tv = gNow;
    return 0;
}

std::string hex(const void* p, size_t n)
{
    std::string s;
    char        b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", static_cast<const unsigned char*>(p)[i]);
        s += b;
    }
    return s;
}

// The Base64 text between "tgruu." and the at sign.
std::string b64Of(const std::string& gruu)
{
    size_t s = gruu.find("tgruu.");
    // When the marker is missing, s is npos and this search finds nothing either, so both failures
    // end in the empty string. The 6 on the next line skips the length of "tgruu.".
    size_t e = gruu.find('@', s);
    return s == std::string::npos || e == std::string::npos ? "" : gruu.substr(s + 6, e - s - 6);
}

// A cipher text of our key and vector, as Base64, for forged inputs.
std::string cipherB64(const void* plain, size_t len, AesKS ks)
{
    // The cipher call is handed a pointer to a writable vector, so it gets a copy and kIv stays
    // the same for later calls.
    AesBlock iv;
    memcpy(iv, kIv, sizeof(iv));
    xuc8 out[256];
    EXPECT_NE(secAES(static_cast<const xuc8*>(plain), (xi32)len, ks, 1, &iv, out, AES_CBC), nullptr);
    xuc8  b64[400];
    xui32 n = 0;
    // The cipher text is the plain length rounded up to whole 16-byte blocks: 32 stays 32, and 90
    // becomes 105 / 16 * 16 = 96. The plain text must not exceed 256 bytes, the size of out.
    EXPECT_TRUE(secUtilBase64Encode(out, (xui32)((len + 15) / 16 * 16), b64, &n));
    return std::string(reinterpret_cast<char*>(b64), n);
}

class SipRegGruu : public ::testing::Test {
protected:
    // Its constructor makes it the current core, and each test gets a new fixture, so no test sees
    // the key schedule or vector of another.
    SipRegEntity ent;

    void SetUp() override
    {
        // The key schedule and the vector are written straight into the object, because no
        // start-up runs here to do it. The same pair is given to openssl and to the forged texts.
        ASSERT_TRUE(secAESetKey(reinterpret_cast<const xuc8*>(kKey), &ent.mAesKS, AES_KEY128));
        memcpy(ent.mAesIv, kIv, sizeof(kIv));
        // The clock is set again for each test, since one of them moves it forward and others
        // depend on the stamp 1234.
        gNow = timeval{1700001234, 0};
        sipUtilSetTimeOfDayFn(fakeNow);
    }
    void TearDown() override { sipUtilSetTimeOfDayFn(nullptr); }

    std::string tGruu(const char* aor = kAor)
    {
        xc8 out[SIP_REG_GRUU_LEN];
        if (!sipRegUtilSetTGruuValue(aor, "0123", out))
            return "";
        return out;
    }
    // An empty string comes back on refusal. The optional ok hands out the function's own verdict,
    // so a refusal can be told from an AOR that is empty.
    std::string aorOf(const std::string& gruu, Boolean* ok = nullptr)
    {
        xc8 out[SIP_REG_URI_LEN];
        memset(out, 0, sizeof(out));
        Boolean r = sipRegUtilGetTGruuValue(gruu.c_str(), out);
        if (ok != nullptr)
            *ok = r;
        return r ? out : "";
    }
};

TEST_F(SipRegGruu, PublicGruuText)
{
    xc8 out[SIP_REG_GRUU_LEN];
    ASSERT_TRUE(sipRegUtilSetPGruuValue(kAor, "0123", out));
    EXPECT_STREQ(out, "pub-gruu=\"sip:bobby@homedomain;gr=urn%3Auuid%3A0123\"");
    EXPECT_FALSE(sipRegUtilSetPGruuValue("", "0123", out));
    EXPECT_FALSE(sipRegUtilSetPGruuValue(kAor, nullptr, out));
    EXPECT_FALSE(sipRegUtilSetPGruuValue(kAor, "0123", nullptr));
    // 127 characters fit the buffer, 128 do not.
    std::string head = "pub-gruu=\"" + std::string(kAor) + ";gr=urn%3Auuid%3A";
    // The head has 10 + 20 + 17 = 47 characters and the closing quote takes one, so 127 - 47 - 1 =
    // 79 filler characters reach the limit exactly.
    std::string fits(127 - head.size() - 1, 'u');
    ASSERT_TRUE(sipRegUtilSetPGruuValue(kAor, fits.c_str(), out));
    EXPECT_EQ(strlen(out), 127u);
    EXPECT_FALSE(sipRegUtilSetPGruuValue(kAor, (fits + "u").c_str(), out));
}

TEST_F(SipRegGruu, TemporaryGruuIsTheOpensslCipherOfStampAndAor)
{
    std::string g = tGruu();
    ASSERT_FALSE(g.empty());
    std::string b64 = b64Of(g);
    // "1234|" and the 20 characters of the AOR make 25 bytes, padded to two blocks of 16. Those 32
    // bytes give 11 Base64 groups of 4, hence 44.
    ASSERT_EQ(b64.size(), 44u) << g;
    EXPECT_EQ(g, "temp-gruu=\"sip:tgruu." + b64 + "@homedomain;gr\"");

    // The same plain text, zero-padded to whole blocks, through openssl.
    std::string plain = "1234|" + std::string(kAor);
    // Seven zero bytes bring the 25 up to 32. With -nopad openssl accepts whole blocks only.
    plain.resize(32, '\0');
    UTestDir dir("sipreggruu");
    ASSERT_TRUE(dir.ok());
    std::string in = dir.file("plain");
    FILE*       f = fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(plain.data(), 1, plain.size(), f);
    fclose(f);
    std::string out;
    // Without -nopad openssl would append a full block of its own padding and the texts could not
    // match. The -A keeps the Base64 on a single line.
    int rc = utRunCmd("openssl enc -aes-128-cbc -nopad -K " + hex(kKey, 16) + " -iv " + hex(kIv, 16) + " -in " + in +
                          " | openssl base64 -A",
                      &out);
    ASSERT_EQ(rc, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    EXPECT_EQ(b64, out);
}

TEST_F(SipRegGruu, AorComesBackAlsoAfterLaterGruus)
{
    std::string first = tGruu();
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 3; i++) {
        // Each step changes the stamp, to 1241, 1248 and 1255, so the first cipher block differs
        // from one GRUU to the next.
        gNow.tv_sec += 7;
        std::string later = tGruu("sip:alice@homedomain");
        ASSERT_FALSE(later.empty());
        EXPECT_NE(later, first);
        EXPECT_EQ(aorOf(later), "sip:alice@homedomain");
    }
    // Issuing a GRUU must not alter the vector kept in the core. In CBC a changed vector garbles
    // the first block on decryption, here the stamp and "sip:bobby@h", so the oldest GRUU would no
    // longer give its AOR.
    EXPECT_EQ(aorOf(first), kAor);
    // The text as a Contact of a later request carries it.
    EXPECT_EQ(aorOf("<sip:tgruu." + b64Of(first) + "@homedomain;gr>"), kAor);
}

TEST_F(SipRegGruu, ForgedTextsAreRefused)
{
    std::string good = b64Of(tGruu());
    ASSERT_FALSE(good.empty());
    // 16 bytes with no zero byte, and a text with no "|".
    const char full[] = "1234|sip:a@b.cde";
    static_assert(sizeof(full) - 1 == 16);
    // The 25 characters sit in a 32-byte array whose rest is zero. The text is thus terminated and
    // fills two whole blocks, leaving the missing bar as the reason for refusal.
    char noBar[32] = "1234-sip:bobby@homedomain";
    std::string b15(20, 'A'); // 15 bytes
    std::string b17 = std::string(24, 'A');
    b17.replace(22, 2, "=="); // 17 bytes
    std::string b96(128, 'A');  // 96 bytes, too long
    struct Case {
        std::string text;
    } cases[] = {
        {"sip:" + good + "@homedomain;gr"},          // no "tgruu."
        {"sip:tgruu.@homedomain"},                   // nothing before the at sign
        {"sip:tgruu.#$%^&*()@homedomain"},           // not Base64
        {"sip:tgruu.ABC@homedomain"},                // not whole groups
        {"sip:tgruu." + b15 + "@homedomain"},
        {"sip:tgruu." + b17 + "@homedomain"},
        {"sip:tgruu." + b96.substr(0, 124) + "@homedomain"}, // 93 bytes
        {"sip:tgruu." + cipherB64(noBar, sizeof(noBar), ent.mAesKS) + "@homedomain"},
        {"sip:tgruu." + cipherB64(full, 16, ent.mAesKS) + "@homedomain"},
        {"sip:tgruu." + std::string(130, 'A') + "@homedomain"},
        {"sip:tgruu." + std::string(130, 'A')},
    };
    for (const Case& c : cases) {
        // Starting from true shows that the refusal is really reported and is not just the initial
        // value.
        Boolean ok = uTrue;
        EXPECT_EQ(aorOf(c.text, &ok), "") << c.text;
        EXPECT_FALSE(ok) << c.text;
    }
    // 96 bytes decode within the buffer and are refused by length.
    Boolean ok = uTrue;
    // The 90 characters are padded to 96 bytes, which become 128 characters of Base64.
    aorOf("sip:tgruu." + cipherB64(std::string(90, 'x').c_str(), 90, ent.mAesKS) + "@h", &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(sipRegUtilGetTGruuValue(nullptr, nullptr));
    xc8 out[SIP_REG_URI_LEN];
    EXPECT_FALSE(sipRegUtilGetTGruuValue("", out));
}

TEST_F(SipRegGruu, TelUriAndLongAorGetNone)
{
    ULogCapture log("sipreggruu", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    // The temporary form puts the AOR's host after the at sign, and a tel URI has none to offer.
    EXPECT_EQ(tGruu("tel:+4930123456"), "");
    EXPECT_EQ(log.count("no temporary GRUU for an AOR without a host"), 1) << log.text();
    // Stamp, "|", AOR and its zero in four blocks give 88 Base64 characters,
    // which fit the 127 of the text only beside a short host.
    const std::string aor58 = "sip:" + std::string(52, 'a') + "@h";
    // One character more than aor58: 5 + 59 + 1 = 65 bytes spill into a fifth block. The text
    // would then be 21 + 108 + 2 + 4 = 135 characters, beyond the 127 that fit.
    const std::string aor59 = "sip:" + std::string(53, 'a') + "@h";
    // The longer host is paid for by a shorter AOR: 36 bytes take three blocks, or 64 characters,
    // and the text comes to 21 + 64 + 21 + 4 = 110.
    const std::string aor30 = "sip:" + std::string(5, 'a') + "@" + std::string(20, 'h');
    struct Case {
        std::string aor;
        bool        issued;
    } cases[] = {
        {aor58, true},  // 64 bytes of cipher, a text of 117
        {aor59, false}, // 80 bytes: 108 characters of Base64
        {aor30, true},
        {"sip:" + std::string(80, 'a') + "@h", false}, // over the cipher's bound
    };
    for (const Case& c : cases) {
        std::string g = tGruu(c.aor.c_str());
        EXPECT_EQ(!g.empty(), c.issued) << c.aor;
        if (c.issued) {
            // Decrypting what was issued shows that an AOR near the limit is carried in full and
            // not cut to fit.
            EXPECT_EQ(aorOf(g), c.aor);
        }
    }
}

TEST_F(SipRegGruu, KeyAndVectorNeverLogged)
{
    // All levels and modules are captured, because the absence of a secret means little if part of
    // the log was filtered out.
    ULogCapture log("sipreggruu", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    std::string g = tGruu();
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(aorOf(g), kAor);
    // One block that was never a real GRUU, so the log of an unsuccessful decryption is searched
    // as well. The result does not matter here.
    aorOf("sip:tgruu.AAAAAAAAAAAAAAAAAAAAAA==@h");
    std::string all = log.text();
    // Finding the decrypted text first proves that the capture was working; on an empty log the
    // searches below would pass without testing anything.
    EXPECT_TRUE(log.has("decryptTxt(1234|sip:bobby@homedomain)")) << all;
    // The key is looked for as text and as hex, the vector as hex and as raw bytes. The raw form
    // needs an explicit length because it is not a C string.
    for (const std::string& secret : {std::string(kKey), hex(kKey, 16), hex(kIv, 16),
                                      std::string(reinterpret_cast<const char*>(kIv), 16)})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// A plain TEST without the fixture, so no entity exists. Both directions need the core's key
// schedule and vector and must return false instead of reaching through a null instance.
TEST(SipRegGruuNoCore, RefusedWithoutAnEntity)
{
    xc8 out[SIP_REG_GRUU_LEN];
    EXPECT_FALSE(sipRegUtilSetTGruuValue(kAor, "0123", out));
    EXPECT_FALSE(sipRegUtilGetTGruuValue("sip:tgruu.AAAAAAAAAAAAAAAAAAAAAA==@h", out));
}

} // namespace
