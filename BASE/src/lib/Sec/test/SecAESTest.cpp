/*
 * Checks the AES code against published vectors and against its own rules for refusing input.
 * Helpers turn hex strings into schedules and IVs, and results are mostly compared as hex so that
 * a failure prints readable values. The vector tests cover single blocks and CBC in both
 * directions; after them come chaining over several calls, zero padding of a partial block, and
 * the log lines and unchanged state expected after a refusal. Decryption uses a schedule that has
 * gone through secAESInvKey.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Sec/SecAES.h"
#include "SecTestUtil.h"

namespace {

// The key size picks the length: 16 bytes give AES-128, 24 give AES-192 and any other size is
// taken as AES-256, so that case needs 32 bytes. Pass inverse for a schedule meant for decryption.
AesKS schedule(const std::string& keyHex, bool inverse = false)
{
    std::vector<xuc8> key = hexBytes(keyHex);
    AesKeyLength len = key.size() == 16 ? AES_KEY128 : key.size() == 24 ? AES_KEY192 : AES_KEY256;
    AesKS ks;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a schedule.
    EXPECT_TRUE(secAESetKey(key.data(), &ks, len));
    if (inverse) {
        EXPECT_TRUE(secAESInvKey(&ks));
    }
    return ks;
}

// NIST SP 800-38A F.2.1 to F.2.6 share IV and plain text; cipher texts
// checked with openssl enc -aes-*-cbc -nopad.
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
// 64 bytes, or four blocks, which is why the CBC tests use 64-byte output buffers.
const char kCbcPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

struct CbcCase {
    const char* key;
    const char* cipher;
};

const CbcCase kCbc[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// Returns its argument so that a secAES call can reload the IV within its own argument list.
// AES_CBC changes the IV, so each independent run needs the starting value again.
AesBlock& ivOf(AesBlock& iv, const std::string& hex)
{
    std::vector<xuc8> b = hexBytes(hex);
    std::memcpy(iv, b.data(), 16);
    return iv;
}

} // namespace

TEST(SecAES, Fips197AppendixC)
{
    const struct {
        const char* key;
        const char* cipher;
        xui32       rounds;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    std::vector<xuc8> plain = hexBytes("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        AesKS enc = schedule(c.key);
        // Keys of 16, 24 and 32 bytes must give 10, 12 and 14 rounds.
        EXPECT_EQ(enc.mRounds, c.rounds);
        xuc8 out[16];
        ASSERT_TRUE(secAESBlockEncrypt(plain.data(), enc, out));
        EXPECT_EQ(toHex(out, 16), c.cipher);

        // Built afresh from the key, because secAESInvKey converts a schedule in place and enc is
        // used again below.
        AesKS dec = schedule(c.key, true);
        xuc8 back[16];
        ASSERT_TRUE(secAESBlockDecrypt(out, dec, back));
        EXPECT_EQ(toHex(back, 16), toHex(plain));

        // In place.
        std::memcpy(back, plain.data(), 16);
        ASSERT_TRUE(secAESBlockEncrypt(back, enc, back));
        EXPECT_EQ(toHex(back, 16), c.cipher);
    }
}

TEST(SecAES, Sp800_38aCbcBothWays)
{
    std::vector<xuc8> plain = hexBytes(kCbcPlain);
    for (const auto& c : kCbc) {
        SCOPED_TRACE(c.key);
        AesBlock iv;
        xuc8 out[64];
        ASSERT_EQ(secAES(plain.data(), 64, schedule(c.key), 1, &ivOf(iv, kCbcIv), out, AES_CBC), out);
        EXPECT_EQ(toHex(out, 64), c.cipher);
        // AES_CBC leaves the last cipher block in the IV. The 64 bytes are 128 hex digits, so that
        // block starts at digit 96.
        EXPECT_EQ(toHex(iv, 16), std::string(c.cipher).substr(96));

        std::vector<xuc8> cipher = hexBytes(c.cipher);
        xuc8 back[64];
        // Decrypts in the mode that must leave the IV alone, which the last check in the loop
        // confirms.
        ASSERT_EQ(secAES(cipher.data(), 64, schedule(c.key, true), 0, &ivOf(iv, kCbcIv), back,
                         AES_CBC_NOT_UPDATE_IV),
                  back);
        EXPECT_EQ(toHex(back, 64), kCbcPlain);
        EXPECT_EQ(toHex(iv, 16), kCbcIv);
    }
}

TEST(SecAES, ChainingAcrossCalls)
{
    std::vector<xuc8> plain = hexBytes(kCbcPlain);
    AesKS ks = schedule(kCbc[0].key);
    AesBlock iv;
    xuc8 out[64];
    ivOf(iv, kCbcIv);
    // This call leaves the second cipher block in iv and the next one goes on from it, so the two
    // halves together must equal the one-call result.
    ASSERT_TRUE(secAES(plain.data(), 32, ks, 1, &iv, out, AES_CBC));
    ASSERT_TRUE(secAES(plain.data() + 32, 32, ks, 1, &iv, out + 32, AES_CBC));
    EXPECT_EQ(toHex(out, 64), kCbc[0].cipher);

    // Not updating: the second call starts from the same IV again.
    ivOf(iv, kCbcIv);
    ASSERT_TRUE(secAES(plain.data(), 16, ks, 1, &iv, out, AES_CBC_NOT_UPDATE_IV));
    EXPECT_EQ(toHex(iv, 16), kCbcIv);
    ASSERT_TRUE(secAES(plain.data(), 16, ks, 1, &iv, out + 16, AES_CBC_NOT_UPDATE_IV));
    EXPECT_EQ(toHex(out + 16, 16), toHex(out, 16));

    // Decryption in two calls chains the same way.
    std::vector<xuc8> cipher = hexBytes(kCbc[0].cipher);
    AesKS inv = schedule(kCbc[0].key, true);
    ivOf(iv, kCbcIv);
    xuc8 back[64];
    // The split is uneven, three blocks and then one, so the IV handed over is the third cipher
    // block.
    ASSERT_TRUE(secAES(cipher.data(), 48, inv, 0, &iv, back, AES_CBC));
    ASSERT_TRUE(secAES(cipher.data() + 48, 16, inv, 0, &iv, back + 48, AES_CBC));
    EXPECT_EQ(toHex(back, 64), kCbcPlain);
}

TEST(SecAES, PartialBlockPadsWithZerosIntoNewBuffer)
{
    // 20 bytes are one block and 4 bytes more, so 12 zeros are added and 32 bytes come out. The
    // values run from 0xA0 to 0xB3; none is zero, so data and padding cannot be confused.
    std::vector<xuc8> plain(20);
    for (int i = 0; i < 20; i++)
        plain[i] = static_cast<xuc8>(0xA0 + i);
    AesKS ks = schedule(kCbc[0].key);
    AesBlock iv;
    // With a null out secAES allocates the result, and the caller releases it with std::free.
    xuc8* out = secAES(plain.data(), 20, ks, 1, &ivOf(iv, kCbcIv), nullptr, AES_CBC);
    ASSERT_NE(out, nullptr);
    // The last block equals the encryption of the zero-padded plain text.
    std::vector<xuc8> padded = plain;
    padded.resize(32, 0);
    xuc8 ref[32];
    ASSERT_TRUE(secAES(padded.data(), 32, ks, 1, &ivOf(iv, kCbcIv), ref, AES_CBC));
    EXPECT_EQ(toHex(out, 32), toHex(ref, 32));

    // Decryption gives back all 32 bytes, zeros included. The length of 20 is not recorded in the
    // cipher text, so a caller has to keep it.
    xuc8* back = secAES(out, 32, schedule(kCbc[0].key, true), 0, &ivOf(iv, kCbcIv), nullptr, AES_CBC);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(toHex(back, 32), toHex(padded));
    std::free(out);
    std::free(back);

    // Length 0 writes nothing and keeps the IV.
    xuc8 untouched[16];
    std::memset(untouched, 0x77, sizeof(untouched));
    // out is returned for length 0 as well, so this does not look like a refusal, which returns
    // null.
    ASSERT_EQ(secAES(plain.data(), 0, ks, 1, &ivOf(iv, kCbcIv), untouched, AES_CBC), untouched);
    EXPECT_EQ(untouched[0], 0x77);
    EXPECT_EQ(toHex(iv, 16), kCbcIv);
}

TEST(SecAES, Refusals)
{
    SecLogFile log;
    AesKS ks = schedule(kCbc[0].key);
    AesBlock iv;
    ivOf(iv, kCbcIv);
    xuc8 in[32] = {};
    xuc8 out[32];

    // Each row holds a bad input and the log line it must produce; the loop runs it once with a
    // null out and once with a real buffer, hence the count of 2.
    const struct {
        const char* line;
        const xuc8* in;
        xi32        len;
        xi32        enc;
        AesBlock*   iv;
        int         mode;
    } cases[] = {
        {"Invalid NULL input for secAES", nullptr, 16, 1, &iv, AES_CBC},
        {"Invalid input inLen for secAES", in, -1, 1, &iv, AES_CBC},
        // A trailing partial block would be read past the input.
        {"Invalid decrypt inLen(20) for secAES", in, 20, 0, &iv, AES_CBC},
        {"Invalid Mode input for secAES(2)", in, 16, 1, &iv, 2},
        // The mode is judged before the IV.
        {"Invalid Mode input for secAES(5)", in, 16, 1, nullptr, 5},
        {"Invalid NULL input ivec for secAES CBCmode", in, 16, 1, nullptr, AES_CBC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        // Null out: any buffer allocated on the way must be freed (LeakSanitizer).
        EXPECT_EQ(secAES(c.in, c.len, ks, c.enc, c.iv, nullptr, static_cast<AesMode>(c.mode)), nullptr);
        // Each call writes its own line: a new interval for the second.
        uLogSiteRestart();
        EXPECT_EQ(secAES(c.in, c.len, ks, c.enc, c.iv, out, static_cast<AesMode>(c.mode)), nullptr);
        EXPECT_EQ(log.count(c.line), 2u);
    }

    // A schedule that secAESetKey did not make is not used.
    AesKS bad = ks;
    // No AES key length has 11 rounds; the functions must notice this before they use the
    // schedule.
    bad.mRounds = 11;
    EXPECT_EQ(secAES(in, 16, bad, 1, &iv, nullptr, AES_CBC), nullptr);
    EXPECT_FALSE(secAESBlockEncrypt(in, bad, out));
    EXPECT_FALSE(secAESBlockDecrypt(in, bad, out));
    EXPECT_FALSE(secAESInvKey(&bad));
    EXPECT_FALSE(secAESInvKey(nullptr));
    EXPECT_FALSE(secAESBlockEncrypt(nullptr, ks, out));
    EXPECT_FALSE(secAESBlockEncrypt(in, ks, nullptr));
    // None of the refused calls may have moved the IV.
    EXPECT_EQ(toHex(iv, 16), kCbcIv);
}

TEST(SecAES, SetKeyRefusalsLeaveScheduleUntouched)
{
    SecLogFile log;
    AesKS ks;
    // Fills the whole schedule with a known pattern, so that a byte changed before a refusal shows
    // up in memcmp.
    std::memset(&ks, 0x5A, sizeof(ks));
    AesKS before = ks;
    xuc8 key[32] = {};
    // The cast passes a number that must not be accepted as a key length.
    EXPECT_FALSE(secAESetKey(key, &ks, static_cast<AesKeyLength>(3)));
    EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
    EXPECT_TRUE(log.has("secAESetKey invalid Key Length"));
    EXPECT_FALSE(secAESetKey(nullptr, &ks, AES_KEY128));
    // Both null cases produce the same text. Without a new interval the second line would not be
    // written and the count would stay at 1.
    uLogSiteRestart();
    EXPECT_FALSE(secAESetKey(key, nullptr, AES_KEY128));
    EXPECT_EQ(log.count("secAESetKey invalid input null"), 2u);
    EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
}
