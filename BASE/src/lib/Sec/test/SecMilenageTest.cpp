/*
 * Checks the Milenage functions against published test sets, then the AKA nonce check built on
 * them, and last that no secret reaches the log. The operator value OP is global state: it must be
 * set before the functions give results, and a guard object sets and clears it around each use.
 * The key schedule is shared state too, filled by one call and read by the next. Outputs are
 * pre-filled with 0xEE where a test must show that nothing was written.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Sec/SecDigest.h"
#include "BASE/Sec/SecMilenage.h"
#include "BASE/Sec/SecUtil.h"
#include "SecTestUtil.h"

namespace {

// 3GPP TS 35.208 test sets 1 and 2.
struct MilenageSet {
    // All values are hex text. The fields from k to op are inputs, those from opc on are expected
    // results.
    const char* k;
    const char* rand;
    const char* sqn;
    const char* amf;
    const char* op;
    const char* opc;
    const char* macA;
    const char* macS;
    const char* res;
    const char* ck;
    const char* ik;
    const char* ak;
    const char* akStar;   // empty when not published here
};

const MilenageSet kSets[] = {
    {"465b5ce8b199b49faa5f0a2ee238a6bc", "23553cbe9637a89d218ae64dae47bf35", "ff9bb4d0b607", "b9b9",
     "cdc202d5123e20f62b6d676ac72cb318", "cd63cb71954a9f4e48a5994e37a02baf", "4a9ffac354dfafb3",
     "01cfaf9ec4e871e9", "a54211d5e3ba50bf", "b40ba9a3c58b2a05bbf0d987b21bf8cb",
     "f769bcd751044604127672711c6d3441", "aa689c648370", "451e8beca43b"},
    {"0396eb317b6d1c36f19c1c84cd6ffd16", "c00d603103dcee52c4478119494202e8", "fd8eef40df7d", "af17",
     "ff53bade17df5d4e793073ce9d7579fa", "53c15671c60a4b731c55b4a441c0bde2", "5df5b31807e258b0",
     "a8c016e51ef4a343", "d3a628ed988620f0", "58c433ff7a7082acd424220f2b67c556",
     "21a8c1f929702adb3e738488b9f5c5da", "c47783995f72", ""},
};

const MilenageSet& kSet1 = kSets[0];

// Base64 of RAND | AUTN of test set 1.
const std::string kNonce = "I1U8vpY3qJ0hiuZNrke/NVXzKLQ1d7m5Sp/6w1Tfr7M=";

// Sets OP for one scope and clears it on leaving, also when a failed ASSERT returns early. It does
// not restore an earlier value, so guards should not be nested.
class OpGuard {
public:
    explicit OpGuard(const char* opHex)
    {
        std::vector<xuc8> op = hexBytes(opHex);
        secMilenageSetOP(op.data());
    }
    ~OpGuard() { secMilenageSetOP(nullptr); }
};

struct NonceRun {
    Boolean     ok;
    std::string res;
};

// Runs the nonce check with a given key and returns its verdict and the RES buffer as hex. A
// refusal that writes nothing shows up as kResUntouched.
NonceRun runNonce(const std::string& nonce, const char* kHex = kSet1.k)
{
    std::vector<xuc8> k = hexBytes(kHex);
    // The copy gives a writable buffer to take the pointer from.
    std::string text = nonce;
    char res[8];
    std::memset(res, 0xEE, sizeof(res));
    Boolean ok = secDigestAuthNonce(text.data(), static_cast<xui32>(text.size()),
                                    reinterpret_cast<char*>(k.data()), res);
    return {ok, toHex(res, 8)};
}

// Hex of eight bytes of the 0xEE fill used in runNonce.
const std::string kResUntouched = "eeeeeeeeeeeeeeee";

// Runs every function on one set. The order at the start matters: OP first, then the key schedule,
// then ComputeOPc, which takes no key and works with the schedule already in place.
void runMilenageSet(const MilenageSet& s)
{
    OpGuard op(s.op);
    std::vector<xuc8> k = hexBytes(s.k), rand = hexBytes(s.rand), sqn = hexBytes(s.sqn),
                      amf = hexBytes(s.amf);
    xuc8 opc[16], macA[8], macS[8], res[8], ck[16], ik[16], ak[6], akStar[6];
    RijndaelKeySchedule(k.data());
    ComputeOPc(opc);
    EXPECT_EQ(toHex(opc, 16), s.opc);
    f1(k.data(), rand.data(), sqn.data(), amf.data(), macA);
    EXPECT_EQ(toHex(macA, 8), s.macA);
    f1star(k.data(), rand.data(), sqn.data(), amf.data(), macS);
    EXPECT_EQ(toHex(macS, 8), s.macS);
    f2345(k.data(), rand.data(), res, ck, ik, ak);
    EXPECT_EQ(toHex(res, 8), s.res);
    EXPECT_EQ(toHex(ck, 16), s.ck);
    EXPECT_EQ(toHex(ik, 16), s.ik);
    EXPECT_EQ(toHex(ak, 6), s.ak);
    // The second set has no value for this one, so f5star is not run for it.
    if (*s.akStar != 0) {
        f5star(k.data(), rand.data(), akStar);
        EXPECT_EQ(toHex(akStar, 6), s.akStar);
    }
}

// Working values of the AKA check and of the digest example; none of them
// may reach the log, as plain hex or grouped by the hex dump.
std::vector<std::string> secretsOf(const MilenageSet& s)
{
    // The MACs are left out because a received MAC may be logged; the caller adds one where it
    // must not show. The sequence number counts as secret, since the nonce carries it only XORed
    // with ak.
    std::vector<std::string> v = {s.k, s.op, s.opc, s.res, s.ck, s.ik, s.ak, s.sqn};
    // An empty string is found in any text, so adding it would make the search fail every time.
    if (*s.akStar != 0)
        v.push_back(s.akStar);
    return v;
}

// Undoes the grouping of a hex dump: "4A9FFAC3 54DFAFB2" becomes "4a9ffac354dfafb2". The casts
// matter because the ctype functions are undefined for negative char values.
std::string squeeze(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Searches the log as written and again with white space and case removed, so a value split by the
// hex dump is found as well. Secrets are squeezed the same way, as a password may contain blanks.
void expectNoSecret(const SecLogFile& log, const std::vector<std::string>& secrets)
{
    std::string raw = log.text();
    std::string flat = squeeze(raw);
    for (const auto& s : secrets) {
        EXPECT_EQ(raw.find(s), std::string::npos) << s;
        EXPECT_EQ(flat.find(squeeze(s)), std::string::npos) << s;
    }
}

} // namespace

TEST(SecMilenage, TestSetsOneAndTwo)
{
    for (const auto& s : kSets) {
        SCOPED_TRACE(s.k);
        runMilenageSet(s);
    }
}

TEST(SecMilenage, RijndaelIsAes128)
{
    // FIPS-197 C.1 through the Milenage kernel.
    std::vector<xuc8> key = hexBytes("000102030405060708090a0b0c0d0e0f");
    std::vector<xuc8> in = hexBytes("00112233445566778899aabbccddeeff");
    xuc8 out[16];
    // RijndaelEncrypt takes no key and uses the schedule this call leaves behind. OP plays no part
    // in the cipher itself, so there is no guard.
    RijndaelKeySchedule(key.data());
    RijndaelEncrypt(in.data(), out);
    EXPECT_EQ(toHex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(SecMilenage, UnsetOpWritesNothing)
{
    SecLogFile log;
    // Cleared explicitly, so the test does not depend on what ran before it.
    secMilenageSetOP(nullptr);
    std::vector<xuc8> k = hexBytes(kSet1.k), rand = hexBytes(kSet1.rand), sqn = hexBytes(kSet1.sqn),
                      amf = hexBytes(kSet1.amf);
    xuc8 out[64];
    std::memset(out, 0xEE, sizeof(out));
    // One writer says it for every function: a new interval before each.
    f1(k.data(), rand.data(), sqn.data(), amf.data(), out);
    uLogSiteRestart();
    f1star(k.data(), rand.data(), sqn.data(), amf.data(), out);
    uLogSiteRestart();
    // The four results lie one after another in the buffer: 8, 16, 16 and 6 bytes at offsets 0, 8,
    // 24 and 40, ending at 46 of 64.
    f2345(k.data(), rand.data(), out, out + 8, out + 24, out + 40);
    uLogSiteRestart();
    f5star(k.data(), rand.data(), out);
    uLogSiteRestart();
    ComputeOPc(out);
    // One pass covers all five calls, since they wrote to the same buffer.
    for (xuc8 b : out)
        ASSERT_EQ(b, 0xEE);
    for (const char* line : {"f1 : OP is not set", "f1star : OP is not set", "f2345 : OP is not set",
                             "f5star : OP is not set", "ComputeOPc : OP is not set"})
        EXPECT_EQ(log.count(line), 1u) << line;

    log.clear();
    // The same condition seen through the nonce check: it fails and leaves RES alone.
    NonceRun r = runNonce(kNonce);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.res, kResUntouched);
    EXPECT_EQ(log.count("OP is not set"), 1u);
}

// The nonce carries RAND and AUTN. The check derives the expected MAC from them and the key,
// compares it with the received one and delivers RES.
TEST(SecMilenage, AkaNonceCheck)
{
    OpGuard op(kSet1.op);

    NonceRun r = runNonce(kNonce);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.res, kSet1.res);

    // Further data after the 44 characters is ignored.
    r = runNonce(kNonce + "ZXh0cmE=,more");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.res, kSet1.res);

    // The sequence number is not judged for freshness: the same challenge
    // passes again.
    EXPECT_TRUE(runNonce(kNonce).ok);

    // One MAC bit flipped: refused, RES still written.
    {
        SecLogFile log;
        // After the 16 bytes of RAND come 6 bytes of sequence number XOR ak (ff9bb4d0b607 ^
        // aa689c648370 = 55f328b43577), the 2 bytes b9b9 and the 8-byte MAC.
        std::vector<xuc8> plain = hexBytes(std::string(kSet1.rand) + "55f328b43577b9b94a9ffac354dfafb3");
        // Last byte of the MAC: b3 becomes b2.
        plain[31] ^= 0x01;
        // 32 bytes encode to 44 characters, and the encoder adds a terminating zero.
        std::vector<xuc8> text(45);
        xui32 n = 0;
        ASSERT_TRUE(secUtilBase64Encode(plain.data(), 32, text.data(), &n));
        r = runNonce(std::string(text.begin(), text.begin() + n));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.res, kSet1.res);
        EXPECT_TRUE(log.has("secDigestAuthNonce : authentication Fail"));
        EXPECT_TRUE(log.has("RECV : "));
        EXPECT_TRUE(log.has("4a9ffac3 54dfafb2"));   // the received MAC
        // The computed MAC is masked, as it would be the valid answer for this challenge.
        EXPECT_TRUE(log.has("CALC : ****"));
    }
}

// These nonces fail before any Milenage result exists, so RES keeps its fill, unlike after a MAC
// mismatch.
TEST(SecMilenage, AkaNonceRefusalsLeaveRes)
{
    OpGuard op(kSet1.op);
    SecLogFile log;

    NonceRun r = runNonce(kNonce.substr(0, 43));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.res, kResUntouched);
    EXPECT_TRUE(log.has("secDigestAuthNonce : too short nonceLen(43) < min(44)"));

    // Padding inside the 44 characters: fewer than 32 bytes decoded.
    log.clear();
    // 40 characters give 30 bytes and the padded group one more, so 31 although the text has its
    // full 44 characters.
    r = runNonce(kNonce.substr(0, 40) + "r7==");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.res, kResUntouched);
    EXPECT_EQ(log.count("secDigestAuthNonce : too short decoded nonce(31) < min(32)"), 1u);

    log.clear();
    // Replaces one character with one outside the Base64 alphabet, keeping the length, so the
    // decoder itself has to refuse.
    r = runNonce(kNonce.substr(0, 20) + "*" + kNonce.substr(21));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.res, kResUntouched);
    EXPECT_TRUE(log.has("secUtilBase64Decode : nonce Fail "));
}

// With every level and module bit on, no key material reaches the log.
TEST(SecMilenage, LogCarriesNoSecret)
{
    // Gathered before any log is opened, then extended with values that arise during the run.
    std::vector<std::string> secrets;
    for (const auto& s : kSets)
        for (const auto& v : secretsOf(s))
            secrets.push_back(v);
    // The digest example's password and HA1 (plain and -sess), the AKA
    // password used as digest password.
    secrets.push_back("Circle Of Life");
    secrets.push_back("93f6d63f63019171263d2eef11aeea09");
    secrets.push_back("5e291614bb9e632e74df1b54259699ef");

    {
        SecLogFile log;
        for (const auto& s : kSets)
            runMilenageSet(s);

        char user[] = "Mufasa", realm[] = "testrealm@host.com", pass[] = "Circle Of Life";
        char nonce[] = "dcd98b7102dd2f0e8b11d0f600bfb0c093", cnonce[] = "0a4f113b";
        // Both algorithms, so that the plain and the session HA1 each pass through the code that
        // logs.
        for (SecDigestAlgo algo : {secDigestAlgo_MD5, secDigestAlgo_MD5_SESS}) {
            // Filled by position: the algorithm, then pointer and length for user, realm,
            // password, nonce and cnonce. The lengths are those of the texts above without the
            // terminating zero.
            SecDigestCalHA1_IN in{algo, user, 6, realm, 18, pass, 14, nonce, 34, cnonce, 8};
            char out[33];
            ASSERT_TRUE(secDigestCalHA1(&in, out));
            SecDigestCal_IN cal{};
            cal.algo = algo;
            cal.qop = secDigestQoP_auth;
            // 32 digits and the terminating zero.
            std::memcpy(cal.ha1, out, 33);
            std::strcpy(cal.ha2, "39aff3a2bab6126f332b942af96d3366");
            cal.nonce = nonce;
            cal.nonceLen = 34;
            std::strcpy(cal.nonceCnt, "00000001");
            cal.cnonce = cnonce;
            cal.cnonceLen = 8;
            ASSERT_TRUE(secDigestCal(&cal, out));
        }
        std::vector<xuc8> resBytes = hexBytes(kSet1.res);
        // Uses the RES of the first set as the 8-byte password. Null nonces of length 0 are fine
        // because this is not a session algorithm.
        SecDigestCalHA1_IN aka{secDigestAlgo_AKAv1_MD5, user, 6, realm, 18,
                               reinterpret_cast<char*>(resBytes.data()), 8, nullptr, 0, nullptr, 0};
        char out[33];
        ASSERT_TRUE(secDigestCalHA1(&aka, out));
        // Computed here, so it can join the list only now, before the log is searched.
        secrets.push_back(out);   // the AKA HA1

        // Needed again: each runMilenageSet above cleared OP when its own guard went out of scope.
        OpGuard op(kSet1.op);
        std::vector<xuc8> flipped =
            hexBytes(std::string(kSet1.rand) + "55f328b43577b9b94a9ffac354dfafb3");
        // Byte 24 is the first of the MAC: 4a becomes ca, so the received value no longer equals
        // the computed one.
        flipped[24] ^= 0x80;
        std::vector<xuc8> text(45);
        xui32 n = 0;
        ASSERT_TRUE(secUtilBase64Encode(flipped.data(), 32, text.data(), &n));
        EXPECT_FALSE(runNonce(std::string(text.begin(), text.begin() + n)).ok);
        EXPECT_FALSE(runNonce(kNonce.substr(0, 43)).ok);

        // The log really was written, traces included.
        ASSERT_TRUE(log.has("secDigestCalHA1 : Algo(MD5)"));
        ASSERT_TRUE(log.has("HA1 :****"));
        ASSERT_TRUE(log.has("rand : "));
        ASSERT_TRUE(log.has("authentication Fail"));
        // The computed MAC differs from the received one here, so it must not show.
        std::vector<std::string> withMac = secrets;
        // Only this block may demand it; in a successful check the received MAC has the same
        // value.
        withMac.push_back(kSet1.macA);
        expectNoSecret(log, withMac);
    }
    {
        // A successful check: the MAC is public in the nonce, the rest is not.
        SecLogFile log;
        OpGuard op(kSet1.op);
        EXPECT_TRUE(runNonce(kNonce).ok);
        ASSERT_TRUE(log.has("autn : "));
        ASSERT_TRUE(log.has("RES : ****"));
        // Searches for the list without the MAC, which the nonce itself contains here.
        expectNoSecret(log, secrets);
    }
}
