/*
 * Checks DES and triple DES against fixed ciphertexts, then their refusals, key parity handling
 * and weak keys. Hex strings become schedules and IVs through small helpers, and results are
 * compared as hex again. The IV is both input and output in the updating CBC modes, so a test that
 * wants a fresh start reloads it in the very call that uses it, while a chaining test passes it on
 * untouched. Key checking is a flag of the schedule call, and the helper leaves it off so that
 * weak keys can be expanded too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BASE/Sec/SecDES.h"
#include "SecTestUtil.h"

namespace {

// Expands with key checking off, so weak keys and keys of wrong parity still give a schedule. The
// hex must hold at least 8 bytes, since 8 are copied.
DesKS desSchedule(const std::string& keyHex)
{
    std::vector<xuc8> k = hexBytes(keyHex);
    DesBlock key;
    std::memcpy(key, k.data(), 8);
    DesKS ks;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_EQ(secDESetKey(&key, &ks, uFalse), 0);
    return ks;
}

// Loads the IV and hands back the same object, so a call can write &ivOf(iv, ...) and be sure of
// its starting value whatever the previous call left there.
DesBlock& ivOf(DesBlock& iv, const std::string& hex)
{
    std::vector<xuc8> b = hexBytes(hex);
    std::memcpy(iv, b.data(), 8);
    return iv;
}

// Already in odd parity form; KeyUtilities derives the same eight bytes from 123456789abcdef0.
const char kKey[] = "133457799bbcdff1";

// One block through the two-word block function.
std::string block1(const DesKS& ks, const std::string& hex, int enc)
{
    std::vector<xuc8> b = hexBytes(hex);
    xui32 data[2];
    // First byte lowest: 01 23 45 67 becomes 0x67452301. The top byte is widened to unsigned
    // first, as shifting an int such as 0x89 left by 24 would not fit.
    data[0] = b[0] | (b[1] << 8) | (b[2] << 16) | (xui32(b[3]) << 24);
    data[1] = b[4] | (b[5] << 8) | (b[6] << 16) | (xui32(b[7]) << 24);
    secDESBlock1(data, ks, enc);
    // The hex is read from the words as they lie in memory, which undoes the packing above on a
    // little-endian host.
    return toHex(data, 8);
}

} // namespace

TEST(SecDES, StandardVectorThroughCbcAndBlock)
{
    DesKS ks = desSchedule(kKey);
    std::vector<xuc8> plain = hexBytes("0123456789abcdef");
    DesBlock iv;
    xuc8 out[8];
    // With a zero IV the first CBC block equals the bare block cipher, which is why block1 below
    // must give the same ciphertext. The call returns the output pointer it was given.
    ASSERT_EQ(secDES(plain.data(), 8, ks, 1, &ivOf(iv, "0000000000000000"), out, DES_CBC), out);
    EXPECT_EQ(toHex(out, 8), "85e813540f0ab405");
    // After encryption the IV holds the last ciphertext block, ready for a following call.
    EXPECT_EQ(toHex(iv, 8), "85e813540f0ab405");

    xuc8 back[8];
    // The IV has to be zeroed again here; it still holds the ciphertext from the encryption.
    ASSERT_TRUE(secDES(out, 8, ks, 0, &ivOf(iv, "0000000000000000"), back, DES_CBC));
    EXPECT_EQ(toHex(back, 8), "0123456789abcdef");

    // Block words hold their first byte least significant.
    EXPECT_EQ(block1(ks, "0123456789abcdef", 1), "85e813540f0ab405");
    EXPECT_EQ(block1(ks, "85e813540f0ab405", 0), "0123456789abcdef");
}

TEST(SecDES, TripleDes)
{
    // Three equal keys collapse to single DES.
    DesKS ks = desSchedule(kKey);
    std::vector<xuc8> plain = hexBytes("0123456789abcdef");
    DesBlock iv;
    xuc8 out[8];
    // Encrypt, decrypt, encrypt with one key: the middle step cancels the first, leaving a single
    // encryption.
    ASSERT_TRUE(sec3DES(plain.data(), 8, ks, ks, ks, 1, &ivOf(iv, "0000000000000000"), out, DES_EDE_CBC));
    EXPECT_EQ(toHex(out, 8), "85e813540f0ab405");

    // Three distinct keys, checked with openssl enc -des-ede3-cbc -nopad.
    DesKS k1 = desSchedule("0123456789abcdef");
    DesKS k2 = desSchedule("23456789abcdef01");
    DesKS k3 = desSchedule("456789abcdef0123");
    std::vector<xuc8> in = hexBytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const char expect[] = "1d488bcc489ce4c4239645043865b7c3c3a70042eb47f13da4389fe044535497";
    xuc8 c32[32];
    ASSERT_TRUE(sec3DES(in.data(), 32, k1, k2, k3, 1, &ivOf(iv, "f0e1d2c3b4a59687"), c32, DES_EDE_CBC));
    EXPECT_EQ(toHex(c32, 32), expect);
    // 32 bytes are 64 hex digits, so the text from digit 48 on is the fourth and last block.
    EXPECT_EQ(toHex(iv, 8), std::string(expect).substr(48));

    // A null output makes the function return a buffer of its own, which the caller releases with
    // free.
    xuc8* back = sec3DES(c32, 32, k1, k2, k3, 0, &ivOf(iv, "f0e1d2c3b4a59687"), nullptr,
                         DES_EDE_CBC_NOT_UPDATE_IV);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(toHex(back, 32), toHex(in));
    // The mode without IV update leaves the starting value in place even though four blocks were
    // decrypted.
    EXPECT_EQ(toHex(iv, 8), "f0e1d2c3b4a59687");
    std::free(back);
}

// Covers lengths that are no multiple of 8 when encrypting, and how the IV links consecutive
// calls. 13 bytes are filled up with zeros to 16, so the output is longer than the input and the
// original length is not recorded in it.
TEST(SecDES, PartialBlockAndChaining)
{
    DesKS ks = desSchedule(kKey);
    const char text[] = "Hello, world!";   // 13 bytes
    const xuc8* in = reinterpret_cast<const xuc8*>(text);
    DesBlock iv;

    // Checked with openssl enc -des-cbc over the text and three zero bytes.
    xuc8* out = secDES(in, 13, ks, 1, &ivOf(iv, "0102030405060708"), nullptr, DES_CBC);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(toHex(out, 16), "56810e7c78388370f7d02b6d320afea2");
    // The IV is taken from the padded second block, not from the last whole block of the text.
    EXPECT_EQ(toHex(iv, 8), toHex(out + 8, 8));

    DesKS k2 = desSchedule("fedcba9876543210");
    xuc8 out3[16];
    // First and third key are the same here, the two-key form of triple DES.
    ASSERT_TRUE(sec3DES(in, 13, ks, k2, ks, 1, &ivOf(iv, "0102030405060708"), out3, DES_EDE_CBC));
    EXPECT_EQ(toHex(iv, 8), toHex(out3 + 8, 8));
    xuc8 back[16];
    ASSERT_TRUE(sec3DES(out3, 16, ks, k2, ks, 0, &ivOf(iv, "0102030405060708"), back, DES_EDE_CBC));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 13), text);
    // The OR is 0 only if each of the three padding bytes is 0.
    EXPECT_EQ(back[13] | back[14] | back[15], 0);

    // Two calls over whole-block halves equal one call; not updating restarts.
    xuc8 whole[16], halves[16];
    // From here the earlier ciphertext serves merely as 16 bytes of input to encrypt.
    ASSERT_TRUE(secDES(out, 16, ks, 1, &ivOf(iv, "0102030405060708"), whole, DES_CBC));
    // Loaded once, before both halves: the second call must start from the IV the first one left,
    // or the halves would not match the single call.
    ivOf(iv, "0102030405060708");
    ASSERT_TRUE(secDES(out, 8, ks, 1, &iv, halves, DES_CBC));
    ASSERT_TRUE(secDES(out + 8, 8, ks, 1, &iv, halves + 8, DES_CBC));
    EXPECT_EQ(toHex(halves, 16), toHex(whole, 16));
    ivOf(iv, "0102030405060708");
    ASSERT_TRUE(secDES(out, 8, ks, 1, &iv, halves, DES_CBC_NOT_UPDATE_IV));
    ASSERT_TRUE(secDES(out, 8, ks, 1, &iv, halves + 8, DES_CBC_NOT_UPDATE_IV));
    // Same input block and same starting IV, so the two ciphertext blocks are equal.
    EXPECT_EQ(toHex(halves + 8, 8), toHex(halves, 8));
    EXPECT_EQ(toHex(iv, 8), "0102030405060708");
    // This buffer came from the call with null output and was input until now, so it can be
    // released no earlier.
    std::free(out);
}

// The two functions treat length 0 differently: secDES succeeds, returning the output pointer
// without touching buffer or IV, while sec3DES refuses with null and a log line.
TEST(SecDES, LengthZero)
{
    SecLogFile log;
    DesKS ks = desSchedule(kKey);
    DesBlock iv;
    xuc8 in[8] = {};
    xuc8 out[8];
    std::memset(out, 0x77, sizeof(out));
    EXPECT_EQ(secDES(in, 0, ks, 1, &ivOf(iv, "0102030405060708"), out, DES_CBC), out);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(toHex(iv, 8), "0102030405060708");
    EXPECT_EQ(sec3DES(in, 0, ks, ks, ks, 1, &iv, out, DES_EDE_CBC), nullptr);
    EXPECT_TRUE(log.has("Invalid input inLen for sec3DES"));
}

// Each row breaks one rule and names the line it must produce. The order of checks matters where a
// row breaks two, such as a wrong mode together with a null IV.
TEST(SecDES, Refusals)
{
    SecLogFile log;
    DesKS ks = desSchedule(kKey);
    DesBlock iv;
    ivOf(iv, "0102030405060708");
    xuc8 in[16] = {};
    xuc8 out[16];

    const struct {
        const char* line;
        bool        triple;
        const xuc8* in;
        xi32        len;
        xi32        enc;
        DesBlock*   iv;
        int         mode;
    } cases[] = {
        {"Invalid NULL input for secDES", false, nullptr, 8, 1, &iv, DES_CBC},
        {"Invalid input inLen for secDES", false, in, -8, 1, &iv, DES_CBC},
        {"Invalid decrypt inLen(13) for secDES", false, in, 13, 0, &iv, DES_CBC},
        {"under construction for secDES", false, in, 8, 1, &iv, DES_ECB},
        {"under construction for secDES", false, in, 8, 1, &iv, DES_OFB},
        // The mode is judged before the IV.
        {"Invalid Mode input for secDES", false, in, 8, 1, nullptr, DES_EDE_CBC},
        {"Invalid NULL input ivec for secDES CBCmode", false, in, 8, 1, nullptr, DES_CBC},
        {"Invalid NULL input for sec3DES", true, nullptr, 8, 1, &iv, DES_EDE_CBC},
        {"Invalid input inLen for sec3DES", true, in, -1, 1, &iv, DES_EDE_CBC},
        {"Invalid decrypt inLen(13) for sec3DES", true, in, 13, 0, &iv, DES_EDE_CBC},
        {"Invalid input mode for sec3DES", true, in, 8, 1, nullptr, DES_CBC},
        {"Invalid input ivec for sec3DES", true, in, 8, 1, nullptr, DES_EDE_CBC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        // Run once with null output and once with a buffer, so a refusal returns null in both
        // styles of call.
        for (xuc8* o : {static_cast<xuc8*>(nullptr), out}) {
            // Each call writes its own line.
            uLogSiteRestart();
            xuc8* r = c.triple ? sec3DES(c.in, c.len, ks, ks, ks, c.enc, c.iv, o, static_cast<DesMode>(c.mode))
                               : secDES(c.in, c.len, ks, c.enc, c.iv, o, static_cast<DesMode>(c.mode));
            EXPECT_EQ(r, nullptr);
        }
        // One line for each of the two calls.
        EXPECT_EQ(log.count(c.line), 2u);
    }
    // No refused call may have advanced the shared IV.
    EXPECT_EQ(toHex(iv, 8), "0102030405060708");
}

// With checking on, the schedule call returns -1 for wrong parity and -2 for a weak key, leaving
// the schedule as it was; 0 means success.
TEST(SecDES, KeyUtilities)
{
    DesBlock zero = {};
    DesKS ks;
    // A known fill, copied to before, makes a write by a refused call visible.
    std::memset(&ks, 0x5A, sizeof(ks));
    DesKS before = ks;
    EXPECT_EQ(secDESetKey(&zero, &ks, uTrue), -1);
    EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
    EXPECT_FALSE(secDESIsWeakKey(&zero));   // only odd-parity forms are listed
    EXPECT_EQ(secDESetKey(&zero, &ks, uFalse), 0);

    // 0x01 has one bit set, so parity passes and the weak key check is reached.
    DesBlock weak = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    // The unchecked call above filled the schedule, so the pattern is restored to match before.
    std::memset(&ks, 0x5A, sizeof(ks));
    EXPECT_EQ(secDESetKey(&weak, &ks, uTrue), -2);
    EXPECT_EQ(std::memcmp(&ks, &before, sizeof(ks)), 0);
    EXPECT_EQ(secDESetKey(&weak, &ks, uFalse), 0);

    DesBlock k = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    EXPECT_FALSE(secDESCheckParity(&k));
    EXPECT_EQ(secDESetKey(&k, &ks, uTrue), -1);
    // Adjusts the lowest bit where needed: 0x12 has two bits set and becomes 0x13, 0x34 has three
    // and stays.
    secDESetParity(&k);
    EXPECT_TRUE(secDESCheckParity(&k));
    EXPECT_EQ(toHex(k, 8), "133457799bbcdff1");
    EXPECT_EQ(secDESetKey(&k, &ks, uTrue), 0);

    // Parity bits do not enter the schedule.
    DesBlock k0 = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    // k0 keeps the unadjusted bytes, while ks was made from the adjusted ones; equal schedules
    // show the parity bits are dropped.
    DesKS ks0;
    ASSERT_EQ(secDESetKey(&k0, &ks0, uFalse), 0);
    EXPECT_EQ(std::memcmp(&ks0, &ks, sizeof(ks)), 0);
}

// Weak keys encrypt as their own inverse; semi-weak keys come in pairs whose
// encryptions undo each other. This checks the list and the schedule.
TEST(SecDES, WeakKeyListBehavesAsWeak)
{
    const char* weak[] = {"0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e",
                          "e0e0e0e0f1f1f1f1"};
    const char* pairs[][2] = {
        {"01fe01fe01fe01fe", "fe01fe01fe01fe01"}, {"1fe01fe00ef10ef1", "e01fe01ff10ef10e"},
        {"01e001e001f101f1", "e001e001f101f101"}, {"1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e"},
        {"011f011f010e010e", "1f011f010e010e01"}, {"e0fee0fef1fef1fe", "fee0fee0fef1fef1"},
    };
    const std::string x = "0123456789abcdef";
    for (const char* w : weak) {
        SCOPED_TRACE(w);
        DesBlock key;
        // The temporary vector lives until the end of this statement, long enough for the copy.
        std::memcpy(key, hexBytes(w).data(), 8);
        EXPECT_TRUE(secDESIsWeakKey(&key));
        DesKS ks = desSchedule(w);
        // Encrypting twice under a weak key gives the input back.
        EXPECT_EQ(block1(ks, block1(ks, x, 1), 1), x);
    }
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[0]);
        for (const char* k : p) {
            DesBlock key;
            std::memcpy(key, hexBytes(k).data(), 8);
            EXPECT_TRUE(secDESIsWeakKey(&key));
        }
        // Encrypts under the first key of the pair, then under the second, with no decryption
        // involved.
        EXPECT_EQ(block1(desSchedule(p[1]), block1(desSchedule(p[0]), x, 1), 1), x);
    }
}
