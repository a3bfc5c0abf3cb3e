/*
 * Checks hash functions, digests and small helpers against sources outside the library: published
 * vectors, reference versions in the anonymous namespace, command-line tools and recorded values.
 * Recorded results matter because a changed hash would place or tell apart keys differently. The
 * helper tests cover primes, hex dumps and error texts, and the last group drives GenUIntHash
 * through growth, duplicates, key lengths and walks. Digests without an output buffer, hex dumps
 * and error texts live in shared static storage, so each result is compared or copied before the
 * next call overwrites it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "BASE/Gen/GenFnv.h"
#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenUtil.h"
#include "UTestSupport.h"

namespace {

std::string hex(const xuc8* p, size_t n)
{
    std::string s;
    // Two digits and the terminator that snprintf writes.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

// hex reads through the pointer genMD5 returns, so the return value is tested along with the
// digest.
std::string md5Hex(const std::string& s)
{
    xuc8 md[16];
    return hex(genMD5(s.data(), (xui32)s.size(), md), 16);
}

std::string sha1Hex(const std::string& s)
{
    xuc8 md[20];
    return hex(genSHA1(s.data(), (xui32)s.size(), md), 20);
}

// Returns what a shell command prints, or an empty string if it can't be started. The exit status
// is not looked at, so callers must check that the output has the expected form.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// Reference versions written from the published descriptions, kept apart
// from the library's code on purpose (byte arithmetic instead of word loads).
uint32_t refLookup2(const uint8_t* k, uint32_t len, uint32_t init)
{
    // The seed enters through c; a and b start from the fixed constant of the algorithm.
    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = init;
    // Each line uses values the lines before it have just changed, so the order of the nine steps
    // is part of the hash.
    auto mix = [&]() {
        a = (a - b - c) ^ (c >> 13);
        b = (b - c - a) ^ (a << 8);
        c = (c - a - b) ^ (b >> 13);
        a = (a - b - c) ^ (c >> 12);
        b = (b - c - a) ^ (a << 16);
        c = (c - a - b) ^ (b >> 5);
        a = (a - b - c) ^ (c >> 3);
        b = (b - c - a) ^ (a << 10);
        c = (c - a - b) ^ (b >> 15);
    };
    uint32_t pos = 0;
    for (; len - pos >= 12; pos += 12) {
        // Builds three little-endian words from single bytes, so the result depends neither on
        // alignment nor on the machine's byte order.
        uint32_t w[3] = {0, 0, 0};
        for (int i = 0; i < 12; i++)
            w[i / 4] |= (uint32_t)k[pos + i] << (8 * (i % 4));
        a += w[0];
        b += w[1];
        c += w[2];
        mix();
    }
    // The total length goes into the lowest byte of c and up, before the tail is added.
    c += len;
    // Up to 11 bytes are left. The first eight fill a and b; those for c start one byte higher
    // because the length sits at the bottom, so byte 8 is shifted by 8 and byte 10 by 24.
    for (uint32_t i = 0; pos + i < len; i++) {
        uint32_t byte = k[pos + i];
        if (i < 4)
            a += byte << (8 * i);
        else if (i < 8)
            b += byte << (8 * (i - 4));
        else
            c += byte << (8 * (i - 8 + 1));
    }
    // This round runs even when no tail is left, so an empty key is mixed once as well.
    mix();
    return c;
}

uint64_t refMurmur64A(const uint8_t* k, int len, uint64_t seed)
{
    const uint64_t m = 0xc6a4a7935bd1e995ull;
    // The length is widened first so that the product is taken in 64 bits.
    uint64_t h = seed ^ ((uint64_t)len * m);
    int pos = 0;
    for (; len - pos >= 8; pos += 8) {
        uint64_t w = 0;
        // Goes from the highest byte down, which leaves k[pos] in the lowest byte: a little-endian
        // load.
        for (int i = 7; i >= 0; i--)
            w = (w << 8) | k[pos + i];
        w *= m;
        w ^= w >> 47;
        w *= m;
        h ^= w;
        h *= m;
    }
    // The extra multiplication belongs to the tail. For a length divisible by 8 it must not
    // happen, or the hash would differ.
    if (len - pos > 0) {
        for (int i = 0; pos + i < len; i++)
            h ^= (uint64_t)k[pos + i] << (8 * i);
        h *= m;
    }
    h ^= h >> 47;
    h *= m;
    h ^= h >> 47;
    return h;
}

// Produces 64 bits from two 32-bit halves that take the 4-byte words in turn, starting with h[0].
uint64_t refMurmur64B(const uint8_t* k, int len, uint64_t seed)
{
    const uint32_t m = 0x5bd1e995u;
    uint32_t h[2] = {(uint32_t)seed ^ (uint32_t)len, (uint32_t)(seed >> 32)};
    int pos = 0, which = 0;
    for (; len - pos >= 4; pos += 4, which ^= 1) {
        // The fourth byte is cast before the shift, since a byte of 0x80 or more moved up by 24
        // would not fit a signed int.
        uint32_t w = k[pos] | (k[pos + 1] << 8) | (k[pos + 2] << 16) | ((uint32_t)k[pos + 3] << 24);
        w *= m;
        w ^= w >> 24;
        w *= m;
        h[which] = (h[which] * m) ^ w;
    }
    // The last one to three bytes go into h[1] whichever half was next. For 7 bytes the word goes
    // to h[0] and the three left over to h[1].
    if (len - pos > 0) {
        for (int i = 0; pos + i < len; i++)
            h[1] ^= (uint32_t)k[pos + i] << (8 * i);
        h[1] *= m;
    }
    // The halves are mixed into each other in turn, each step using the value just changed, so
    // these four lines can't be reordered.
    uint32_t h1 = h[0], h2 = h[1];
    h1 ^= h2 >> 18; h1 *= m;
    h2 ^= h1 >> 22; h2 *= m;
    h1 ^= h2 >> 17; h1 *= m;
    h2 ^= h1 >> 19; h2 *= m;
    return ((uint64_t)h1 << 32) | h2;
}

// The fixed seed makes the bytes the same in each run, so a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = (uint8_t)rng();
    return v;
}

// SMHasher's verification value: hash keys 0..255 of lengths 0..255 with
// seed 256 - length, then hash the concatenated results with seed 0.
uint32_t smhasherVerify(xui64 (*fn)(const void*, xi32, xui32))
{
    uint8_t key[256];
    uint8_t hashes[256 * 8];
    for (int i = 0; i < 256; i++) {
        // Filling as the loop goes is enough: the hash of length i reads key[0] to key[i - 1], all
        // set by now.
        key[i] = (uint8_t)i;
        xui64 h = fn(key, i, 256 - i);
        // The eight result bytes are stored in the machine's own order, and the final hash depends
        // on that order.
        memcpy(&hashes[i * 8], &h, 8);
    }
    xui64 fin = fn(hashes, sizeof(hashes), 0);
    // The verification value is the low 32 bits of the final hash.
    return (uint32_t)fin;
}

} // namespace

// An empty digest field means that algorithm is not checked for that input. The 56-byte text
// leaves no room for the padding in its first block, and the million letters run through many
// blocks.
TEST(GenKeyFn, DigestVectors)
{
    struct Case {
        std::string in, md5, sha1;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", ""},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a", ""},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Case& c : cases) {
        // Shortened so that a failure does not print a million characters.
        SCOPED_TRACE(c.in.substr(0, 20));
        if (!c.md5.empty()) {
            EXPECT_EQ(md5Hex(c.in), c.md5);
        }
        if (!c.sha1.empty()) {
            EXPECT_EQ(sha1Hex(c.in), c.sha1);
        }
    }
}

// Without an output buffer the digest goes to static storage that the next call overwrites, so m1
// shows the digest of "" after the second call. A caller must copy a result it wants to keep.
TEST(GenKeyFn, DigestsWithoutOutputUseStaticBuffer)
{
    xuc8* m1 = genMD5("abc", 3, nullptr);
    xuc8* m2 = genMD5("", 0, nullptr);
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(hex(m2, 16), "d41d8cd98f00b204e9800998ecf8427e");
    xuc8* s1 = genSHA1("abc", 3, nullptr);
    EXPECT_EQ(s1, genSHA1("x", 1, nullptr));
    // The two algorithms have separate buffers, so an MD5 result outlives a SHA-1 call.
    EXPECT_NE((void*)s1, (void*)m1);
    EXPECT_EQ(hex(genSHA1("abc", 3, nullptr), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Padding needs 9 bytes beyond the data: 55 + 9 fills one 64-byte block, 56 needs a second, and
// 119 and 120 are the same edge one block later.
TEST(GenKeyFn, DigestsAgreeWithCoreutilsOnRandomFiles)
{
    UTestDir dir("genKeyFnDigest");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("data");
    // Lengths around the 55/56/64-byte padding edges and a few larger ones.
    for (size_t len : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 65537u}) {
        SCOPED_TRACE(len);
        std::vector<uint8_t> data = randomBytes(len, (unsigned)len);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, len, f);
        fclose(f);
        // The tools print the digest first and then the path, so the first 32 or 40 characters are
        // cut out.
        std::string wantMd5 = run("md5sum " + path).substr(0, 32);
        std::string wantSha = run("sha1sum " + path).substr(0, 40);
        // Stops here if the tool is missing or failed, as its output would then be too short.
        ASSERT_EQ(wantMd5.size(), 32u);
        EXPECT_EQ(hex(genMD5(data.data(), (xui32)len, nullptr), 16), wantMd5);
        EXPECT_EQ(hex(genSHA1(data.data(), (xui32)len, nullptr), 20), wantSha);
    }
}

TEST(GenKeyFn, MD5BlockIsTheCompressionStep)
{
    // One padded block of "abc" compressed from the initial values is MD5("abc").
    xuc8 block[64] = {'a', 'b', 'c', 0x80};
    // Byte 56 begins the message length in bits, lowest byte first: 3 * 8 = 24. The 0x80 above
    // ends the message.
    block[56] = 24;
    xui32 abcd[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    genMD5block(abcd, block, 1);
    xuc8 md[16];
    // The digest is the four state words written lowest byte first.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            md[4 * i + j] = (xuc8)(abcd[i] >> (8 * j));
    EXPECT_EQ(hex(md, 16), "900150983cd24fb0d6963f7d28e17f72");
    // num 0 leaves the chaining values alone.
    xui32 before[4] = {abcd[0], abcd[1], abcd[2], abcd[3]};
    // With no blocks to process the data pointer must not be read, so null is fine.
    genMD5block(abcd, nullptr, 0);
    EXPECT_EQ(memcmp(before, abcd, sizeof(abcd)), 0);
}

// The light hash doubles h and xors in each byte as a signed value. 0xFF therefore gives
// 0xFFFFFFFF, and modulo 1000 that is 295; the bytes 2 and 1 give (2 << 1) ^ 1 = 5.
TEST(GenKeyFn, LightAndOldDefaultHashes)
{
    const xuc8 ff[] = {0xFF};
    const xuc8 k21[] = {0x02, 0x01};
    EXPECT_EQ(genKeyFnLight(ff, 1, 1000), 295u);
    EXPECT_EQ(genKeyFnLight(k21, 2, 1000), 5u);
    EXPECT_EQ(genUtilLightKeyFn(ff, 1, 1000), 295u);
    // The length rules, not the pointer: with 0 bytes nothing enters the hash and the bucket is 0.
    EXPECT_EQ(genKeyFnLight(ff, 0, 7), 0u);
    // 0x80 0x01: (0xFFFFFF80 << 1) ^ 1.
    const xuc8 k8001[] = {0x80, 0x01};
    EXPECT_EQ(genKeyFnLight(k8001, 2, 0xFFFFFFFF), 0xFFFFFF01u % 0xFFFFFFFFu);

    struct Case {
        std::vector<xuc8> key;
        xui32 n, want;
    };
    const Case cases[] = {
        {{0x01}, 10, 1},
        {{0x02, 0x03}, 4, 3},        // h = 6, (6 + 1) % 4
        {{0x05, 0x00}, 100, 2},      // a zero byte halves h
        {{0xFF}, 1000, 966},         // h = 0xFFFFFFFF, sum wraps
        {{}, 9, 0},
    };
    // Both names must give the same bucket, so each case goes through both.
    for (const Case& c : cases) {
        EXPECT_EQ(genUtilDefaultKeyFn(c.key.data(), (xui32)c.key.size(), c.n), c.want);
        EXPECT_EQ(genKeyFnDefaultOld(c.key.data(), (xui32)c.key.size(), c.n), c.want);
    }
}

TEST(GenKeyFn, Lookup2AndMurmurMatchReference)
{
    std::vector<uint8_t> data = randomBytes(1540, 7);
    std::vector<xui32> lens;
    // 0 to 40 covers each tail length several times: 0 to 11 for the 12-byte rounds and 0 to 7 for
    // the 8-byte ones.
    for (xui32 l = 0; l <= 40; l++)
        lens.push_back(l);
    for (xui32 l = 47; l < 200; l += 12)
        lens.push_back(l);   // 11 mod 12: all three tail bytes of c
    lens.push_back(1540);
    for (xui32 len : lens) {
        SCOPED_TRACE(len);
        // The largest seed makes the addition of the length to c wrap around.
        for (xui32 seed : {0u, 0x12345678u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(seed);
            EXPECT_EQ(genEvaHash(data.data(), len, seed), refLookup2(data.data(), len, seed));
            EXPECT_EQ(MurmurHash64A(data.data(), (xi32)len, seed),
                      refMurmur64A(data.data(), (int)len, seed));
            EXPECT_EQ(MurmurHash64B(data.data(), (xi32)len, seed),
                      refMurmur64B(data.data(), (int)len, seed));
        }
        // Unaligned keys hash as their bytes.
        std::vector<uint8_t> shifted(len + 1);
        memcpy(shifted.data() + 1, data.data(), len);
        EXPECT_EQ(MurmurHash64A(shifted.data() + 1, (xi32)len, 3), refMurmur64A(data.data(), (int)len, 3));

        // The bucket functions hash with the fixed seed 0x12345678 and reduce the result by this
        // count.
        xui32 n = 1000003;
        EXPECT_EQ(genKeyFnDefBelow16Byte(data.data(), len, n), refLookup2(data.data(), len, 0x12345678) % n);
        // The 64-bit hash is cut to its low 32 bits before the modulo, and the order matters:
        // 0x100000005 gives bucket 5 this way, but 954419 if reduced in full.
        EXPECT_EQ(genKeyFnDefOver16Byte(data.data(), len, n),
                  (xui32)refMurmur64A(data.data(), (int)len, 0x12345678) % n);
    }
    EXPECT_EQ(smhasherVerify(MurmurHash64A), 0x1F0D3804u);
    EXPECT_EQ(smhasherVerify(MurmurHash64B), 0xDD537C05u);
}

// The transaction index keeps these digests only in memory, but keys must
// keep telling apart as they did: every tail length from 0 to 16 and past a
// block, against values the hash gave before it moved here.
TEST(GenKeyFn, Hash128KeepsItsValues)
{
    struct Case {
        const char* key;
        xui64       h[2];
    };
    // The lengths are 0, 1, 37, 16 and 17, so there are keys below, at and just past 16 bytes and
    // one that leaves 5 bytes after two times 16.
    const Case cases[] = {
        {"", {0x94031e01d8b84f36ull, 0x07bb2ffd0801feb5ull}},
        {"a", {0xf3d002bfdb6d7658ull, 0x6c0f7cae9a733683ull}},
        {"z9hG4bK776asdhds|INVITE|10.0.0.1:5060", {0x6fd730b851d93e71ull, 0x50c842fe7650ff1full}},
        {"0123456789abcdef", {0x4121d984b6d826ddull, 0xe92ef36c505c5eaeull}},
        {"0123456789abcdefg", {0x5a00f88beefc3e0dull, 0x3b5110e6f516dc83ull}},
    };
    for (const Case& c : cases) {
        xui64 h[2];
        // The terminator is not part of the key.
        genKeyHash128(c.key, (xui32)strlen(c.key), h);
        EXPECT_EQ(h[0], c.h[0]) << c.key;
        EXPECT_EQ(h[1], c.h[1]) << c.key;
    }
}

// FNV-1a as published, fed whole or piece by piece: the distributor
// client's link choice hangs on the 32-bit one.
TEST(GenKeyFn, Fnv1aKeepsItsValues)
{
    struct Case {
        const char* key;
        xui32       h32;
        xui64       h64;
    };
    const Case cases[] = {
        {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
        {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
        {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
    };
    for (const Case& c : cases) {
        const xui32 n = (xui32)strlen(c.key);
        // A new object already holds the start value, which is what the empty key must give back.
        GenFnv1a32  a;
        GenFnv1a64  b;
        // "foobar" is added as "foo" and "bar" and must hash like the whole. For "a" the first
        // part is empty and must change nothing.
        a.mAdd(c.key, n / 2);
        a.mAdd(c.key + n / 2, n - n / 2);
        b.mAdd(c.key, n);
        EXPECT_EQ(a.mH, c.h32) << c.key;
        EXPECT_EQ(b.mH, c.h64) << c.key;
    }
}

TEST(GenKeyFn, Sha1KeyAndChoices)
{
    // SHA-1("abc") begins a9 99 3e 36: little-endian 0x363e99a9.
    EXPECT_EQ(genKeyFnSHA1("abc", 3, 0xFFFFFFFF), 0x363e99a9u);
    // 0x363e99a9 is 910072233, so the bucket is 233.
    EXPECT_EQ(genKeyFnSHA1("abc", 3, 1000), 0x363e99a9u % 1000);
    EXPECT_EQ(genKeyMethodChoice2Fn(genKeyMethodChoiceLightKey), genKeyFnLight);
    EXPECT_EQ(genKeyMethodChoice2Fn(genKeyMethodChoiceDefOver16Byte), genKeyFnDefOver16Byte);
    // Numbers without a function of their own, such as 99, fall back to this one, so the result
    // can be called without a null check.
    for (xui32 c : {0u, 2u, 4u, 99u})
        EXPECT_EQ(genKeyMethodChoice2Fn(c), genKeyFnDefBelow16Byte);
}

// Gives the smallest prime not below the input, and at least 2. 4294967291 is the largest prime in
// 32 bits, so greater inputs have no answer that fits and come back unchanged.
TEST(GenUtil, PrimeBucketCounts)
{
    struct Case {
        xui32 in, want;
    };
    const Case cases[] = {
        {0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 5}, {100, 101}, {128, 131}, {4096, 4099},
        {4294967291u, 4294967291u}, {4294967292u, 4294967292u}, {4294967295u, 4294967295u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(genUtilGetPrimNum(c.in), c.want) << c.in;
}

TEST(GenUtil, PrimesAgreeWithFactor)
{
    // Each range must end in a prime, or the numbers after its last prime would have no expected
    // answer. Two of them lie at the upper ends of the signed and unsigned 32-bit range.
    std::vector<std::pair<xui64, xui64>> ranges = {{2, 2999}, {4294966000ull, 4294967291ull},
                                                   {2147482000ull, 2147483647ull}};
    for (auto [lo, hi] : ranges) {
        std::string out = run("seq " + std::to_string(lo) + " " + std::to_string(hi) + " | factor");
        std::vector<bool> prime(hi - lo + 1, false);
        size_t pos = 0, count = 0;
        // Each line has the form "12: 2 2 3". The part after the colon and space is compared with
        // the number itself.
        while (pos < out.size()) {
            size_t eol = out.find('\n', pos);
            std::string line = out.substr(pos, eol - pos);
            pos = eol + 1;
            xui64 n = std::stoull(line);
            // "n: n" is the only form of a prime.
            std::string rest = line.substr(line.find(':') + 2);
            prime[n - lo] = (rest == std::to_string(n));
            count++;
        }
        // A missing tool or cut output shows up here as too few lines.
        ASSERT_EQ(count, hi - lo + 1);
        xui64 next = hi;   // hi is prime in every range
        ASSERT_TRUE(prime[hi - lo]);
        // Goes down from hi to lo, so next is the smallest prime at or above n: at 2998 it is
        // still 2999. The test before the decrement keeps the unsigned counter from wrapping.
        for (xui64 n = hi + 1; n-- > lo;) {
            if (prime[n - lo])
                next = n;
            ASSERT_EQ(genUtilGetPrimNum((xui32)n), next) << n;
        }
    }
}

// A space follows every 4 bytes and a line break every 20, both written just when another byte
// comes. The header appears on request, and a null pointer gives a text of its own.
TEST(GenUtil, HexDump)
{
    const xuc8 six[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
    EXPECT_STREQ(genUtilGetHexDump(six, 6, uTrue), "Hex Len (6)\n01234567 89ab");
    EXPECT_STREQ(genUtilGetHexDump(six, 0, uFalse), "");
    EXPECT_STREQ(genUtilGetHexDump(nullptr, 6, uTrue), "NULL Input");

    std::vector<xuc8> b21(21);
    for (int i = 0; i < 21; i++)
        b21[i] = (xuc8)i;
    EXPECT_STREQ(genUtilGetHexDump(b21.data(), 21, uFalse),
                 "00010203 04050607 08090a0b 0c0d0e0f 10111213 \n14");

    std::vector<xuc8> big(2000, 0xEE);
    // The dump of 2000 bytes is far longer than the buffer, so the text must stop within it, with
    // or without the header, while still filling it almost to the end.
    for (Boolean disp : {uFalse, uTrue}) {
        const xc8* t = genUtilGetHexDump(big.data(), 2000, disp);
        size_t n = strlen(t);
        EXPECT_LE(n, 2046u);
        EXPECT_GE(n, 2043u);
    }
    // Both calls return the same static buffer, so a caller can't hold two dumps at once.
    EXPECT_EQ(genUtilGetHexDump(six, 1, uFalse), genUtilGetHexDump(six, 2, uFalse));
}

// Every length, every start of the key in memory and every position near
// the end of the error text against a plain byte-by-byte formatter: the
// text is built sixteen bytes at a time with a short last part.
TEST(GenUtil, HexDumpMatchesAPlainFormatterAtEveryLength)
{
    auto plain = [](const xuc8* p, xui32 len) {
        std::string s;
        char        two[3];
        for (xui32 i = 0; i < len; i++) {
            // The separator goes before a byte, so none is left at the end of the text.
            if (i != 0 && i % 4 == 0)
                s += i % 20 == 0 ? " \n" : " ";
            snprintf(two, sizeof(two), "%02x", p[i]);
            s += two;
        }
        return s;
    };
    // Must hold at least the greatest offset plus the greatest length, 15 + 520 bytes.
    std::vector<xuc8> buf(600);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = (xuc8)(i * 151 + 7);
    for (xui32 off = 0; off < 16; off++) {
        for (xui32 len = 0; len <= 520; len++) {
            // A key of its own, so a read past its end is a sanitizer report.
            std::vector<xuc8> key(buf.begin() + off, buf.begin() + off + len);
            // An empty vector may give a null pointer, and null would produce "NULL Input" instead
            // of an empty text.
            const xuc8*       k = len != 0 ? key.data() : buf.data();
            ASSERT_EQ(genUtilGetHexDump(k, len, uFalse), plain(k, len)) << off << " " << len;
        }
    }
    // Near the end of the 1023 characters the text is cut, never overrun.
    for (xui32 from = 900; from < 1024; from++) {
        for (xui32 len : {1u, 4u, 15u, 16u, 17u, 30u, 64u}) {
            // Gives the characters before the starting offset a known value, since the dump must
            // leave them alone.
            memset(errorData.string, 'x', sizeof(errorData.string));
            genErrEnd(genErrPutHexDump(from, buf.data(), len, uFalse));
            // From offset 1020 three characters remain, so "079e" is cut to "079", in the middle
            // of a byte.
            std::string want = (std::string(from, 'x') + plain(buf.data(), len)).substr(0, 1023);
            ASSERT_EQ(std::string(errorData.string), want) << from << " " << len;
        }
    }
}

// The miss texts written piece by piece are those genErrSet gives with the
// same format, up to the cut at 1023 characters.
TEST(GenUtil, MissTextsWrittenDirectlyMatchTheFormattedOnes)
{
    std::vector<xuc8> key(700);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = (xuc8)(i * 37 + 11);
    for (xui32 len : {0u, 1u, 4u, 19u, 20u, 21u, 30u, 66u, 250u, 260u, 700u}) {
        SCOPED_TRACE(len);
        // Copied into a string, because later dumps reuse the static buffer.
        std::string dump = genUtilGetHexDump(key.data(), len, uFalse);
        genErrSet("No Data for key(%s)", dump.c_str());
        std::string want = errorData.string;
        // Replaces the text so that the comparison can't succeed with what the formatted call left
        // behind.
        genErrSet("something else");
        genErrSetNoDataForKey(key.data(), len);
        EXPECT_EQ(std::string(errorData.string), want);

        dump = genUtilGetHexDump(key.data(), len, uTrue);
        genErrSet("<GenShmHash::mDelete>key(%s) keysz(%d) is NOT found.", dump.c_str(), (int)len);
        want = errorData.string;
        // Each put takes the offset where it starts and returns the one where the next must start;
        // genErrEnd then closes the text. Passing a wrong offset would overwrite a part or leave a
        // gap.
        xui32 at = genErrPut(0, "<GenShmHash::mDelete>key(");
        at = genErrPutHexDump(at, key.data(), len, uTrue);
        at = genErrPutInt(genErrPut(at, ") keysz("), (int)len);
        genErrEnd(genErrPut(at, ") is NOT found."));
        EXPECT_EQ(std::string(errorData.string), want);
    }
    genErrSetNoDataForKey(nullptr, 3);
    EXPECT_STREQ(errorData.string, "No Data for key(NULL Input)");
    // Includes both ends of the signed 32-bit range, where negating or counting digits goes wrong
    // most easily.
    for (xi64 v : {(xi64)0, (xi64)-1, (xi64)INT32_MIN, (xi64)INT32_MAX, (xi64)65535}) {
        genErrSetNum("ele(", v, ") is Not Used");
        EXPECT_EQ(std::string(errorData.string), "ele(" + std::to_string(v) + ") is Not Used");
    }
}

// A table's cached bucket function gives what the key function gives, for
// every kind, bucket counts from 1 to near 2^32, and keys of any length.
// The inline 4-byte form folds the constant parts of lookup2; integer keys
// of shared tables are placed by it, so it must agree for every key.
TEST(GenKeyFn, Lookup2OfFourBytesMatchesTheGenericOne)
{
    std::vector<xui32> keys = {0u, 1u, 0x80u, 0xFFu, 0x100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // Tries each bit alone and each bit missing, so an error in a single shift shows up.
    for (int bit = 0; bit < 32; bit++) {
        keys.push_back(1u << bit);
        keys.push_back(~(1u << bit));
    }
    std::mt19937 rng(43);
    for (int i = 0; i < 200000; i++)
        keys.push_back((xui32)rng());
    // The length 4 is added to the seed: 0xFFFFFFFB just reaches 0xFFFFFFFF, and 0xFFFFFFFF wraps
    // around to 3.
    for (xui32 seed : {0u, 0x12345678u, 0xFFFFFFFBu, 0xFFFFFFFFu}) {
        for (xui32 k : keys) {
            xuc8 b[5];
            memcpy(b + 1, &k, 4); // unaligned on purpose
            ASSERT_EQ(genEvaHash4(b + 1, seed), refLookup2(b + 1, 4, seed)) << std::hex << k << " seed " << seed;
            ASSERT_EQ(genEvaHash4(b + 1, seed), genEvaHash(b + 1, 4, seed)) << std::hex << k << " seed " << seed;
        }
    }
}

TEST(GenKeyFn, CachedBucketOfMatchesTheKeyFunctions)
{
    // Mixes 1, powers of two, primes and counts above 2^31, as a modulo computed without division
    // can go wrong at each of these.
    const xui32 counts[] = {1, 2, 7, 128, 255, 256, 65521, 1000003, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFBu};
    const GenKeyMethodFn fns[] = {genKeyFnLight, genKeyFnDefBelow16Byte, genKeyFnDefOver16Byte, genUtilDefaultKeyFn};
    std::vector<xuc8> key(64);
    xui32 seed = 12345;
    for (GenKeyMethodFn fn : fns) {
        for (xui32 n : counts) {
            GenBucketOf b;
            // The cached form is bound to one function and one bucket count, so it has to be set
            // again when either changes.
            b.mSet(fn, n);
            ASSERT_TRUE(b.mIsFor(fn, n));
            for (int k = 0; k < 300; k++) {
                // Lengths run from 0 to 40, each at least seven times, with fresh bytes in each
                // round.
                xui32 len = (xui32)(k % 41);
                for (xui32 i = 0; i < len; i++) {
                    seed = seed * 1103515245u + 12345u;
                    // Takes higher bits of the generator, because its lowest bits repeat after
                    // very few steps.
                    key[i] = (xuc8)(seed >> 16);
                }
                ASSERT_EQ(b.mOf(key.data(), len), fn(key.data(), len, n)) << "count " << n << " len " << len;
            }
        }
    }
    GenFastMod m;
    for (xui32 d : counts)
        for (xui32 a : {0u, 1u, d - 1, d, d + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            m.mSet(d);
            // The values around d are where a quotient that is off by one would show: d - 1 must
            // stay, d must give 0.
            EXPECT_EQ(m.mOf(a), a % d) << a << " % " << d;
        }
}

TEST(GenUtil, UIntComparators)
{
    GenUInt a(3), b(5), c(3);
    EXPECT_TRUE(genUtilUIntComp(&a, &c));
    EXPECT_FALSE(genUtilUIntComp(&a, &b));
    EXPECT_TRUE(genUtilUIntSortFunc(&a, &b));
    EXPECT_FALSE(genUtilUIntSortFunc(&b, &a));
    // Equal values are not less than each other. Sorting needs this strict order.
    EXPECT_FALSE(genUtilUIntSortFunc(&a, &c));
    // The comparison is unsigned: as a signed number 0x80000000 would be negative and sort before
    // 1.
    GenUInt big(0x80000000u), small(1);
    EXPECT_TRUE(genUtilUIntSortFunc(&small, &big));
}

// Arguments are key length, key function, buckets, entries per bucket and growth step. 4 buckets
// of 2 take 8 entries, so the ninth insert grows the table by 4.
TEST(GenUIntHash, GrowsOnNinthInsertion)
{
    GenUIntHash h(4, nullptr, 4, 2, 4);
    for (xui32 i = 0; i < 8; i++) {
        GenUInt v(i * 10);
        ASSERT_TRUE(h.mInsert(&i, &v, uTrue));
    }
    EXPECT_EQ(h.mNumBuckets, 4u);
    xui32 ninth = 8;
    GenUInt v(80);
    ASSERT_TRUE(h.mInsert(&ninth, &v, uTrue));
    EXPECT_EQ(h.mNumBuckets, 8u);
    EXPECT_EQ(h.mNumHoldData, 9u);
    for (xui32 i = 0; i <= 8; i++) {
        GenUInt* got = nullptr;
        ASSERT_TRUE(h.mLookup(&i, &got)) << i;
        EXPECT_EQ(got->mVal, i * 10);
        // Every entry sits in the bucket its key gives with the new count.
        xui32 b = h.mMethodFn(&i, 4, h.mNumBuckets);
        bool inBucket = false;
        // Compares addresses, so this shows that lookup returns the object inside the entry and
        // that the entry is in this chain. An entry left in its old bucket would not be found
        // here.
        for (GenUIntHashEntry* e = h.mFirst[b]; e; e = e->mCdr)
            inBucket |= &e->mObj == got;
        EXPECT_TRUE(inBucket) << i;
    }
}

// The last argument of mInsert asks for unique keys. When duplicates are allowed the newest hides
// the older one, and each mDelete removes one entry, so the first delete brings the value 1 back.
TEST(GenUIntHash, DuplicateKeys)
{
    GenUIntHash h(4, nullptr, 16, 4, 0);
    xui32 key = 7;
    GenUInt one(1), two(2);
    ASSERT_TRUE(h.mInsert(&key, &one, uTrue));
    EXPECT_FALSE(h.mInsert(&key, &two, uTrue));
    EXPECT_STREQ(errorData.string, "same key has already registered");
    ASSERT_TRUE(h.mInsert(&key, &two, uFalse));
    GenUInt* got = nullptr;
    ASSERT_TRUE(h.mLookup(&key, &got));
    EXPECT_EQ(got->mVal, 2u);
    ASSERT_TRUE(h.mDelete(&key));
    ASSERT_TRUE(h.mLookup(&key, &got));
    EXPECT_EQ(got->mVal, 1u);
    ASSERT_TRUE(h.mDelete(&key));
    EXPECT_FALSE(h.mLookup(&key, &got));
    EXPECT_FALSE(h.mDelete(&key));
    EXPECT_STREQ(errorData.string, "not in the hash entry");
    EXPECT_EQ(h.mNumHoldData, 0u);
}

// With no function given, the choice depends on key length and bucket count: light for up to 4
// bytes in a small table, another up to 16 bytes, and a third from 17. A function passed in is
// kept.
TEST(GenUIntHash, KeyLengthsAndDefaultKeyFunctions)
{
    struct Case {
        xui32 keyLen, buckets;
        GenKeyMethodFn want;
    };
    const Case cases[] = {
        {4, 255, genKeyFnLight}, {4, 256, genKeyFnDefBelow16Byte}, {1, 10, genKeyFnLight},
        {5, 10, genKeyFnDefBelow16Byte}, {16, 10, genKeyFnDefBelow16Byte},
        {17, 10, genKeyFnDefOver16Byte},
    };
    for (const Case& c : cases) {
        GenUIntHash h(c.keyLen, nullptr, c.buckets, 1, 1);
        EXPECT_EQ(h.mMethodFn, c.want) << c.keyLen << "," << c.buckets;
    }
    GenUIntHash own(4, genKeyFnSHA1, 10, 1, 1);
    EXPECT_EQ(own.mMethodFn, genKeyFnSHA1);

    // The length given here is the longest key allowed. A 9-byte key is refused by insert, lookup
    // and delete alike, each leaving a message with both lengths.
    GenUIntHash h(8, nullptr, 8, 4, 0);
    GenUInt v(5);
    EXPECT_FALSE(h.mInsert("abcdefghi", 9, &v, uTrue));
    EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
    GenUInt* got = nullptr;
    EXPECT_FALSE(h.mLookup("abcdefghi", 9, &got));
    EXPECT_STREQ(errorData.string, "too long keyLen (9)/(8)");
    EXPECT_FALSE(h.mDelete("abcdefghi", 9));
    EXPECT_STREQ(errorData.string, "too long keyLen (9)/(8)");
    // Short keys are their own keys, not prefixes of longer ones.
    ASSERT_TRUE(h.mInsert("abc", 3, &v, uTrue));
    EXPECT_FALSE(h.mLookup("abcd", 4, &got));
    ASSERT_TRUE(h.mLookup("abc", 3, &got));
    EXPECT_EQ(got->mVal, 5u);
    EXPECT_TRUE(h.mInsert("abcd", 4, &v, uTrue));
    // Removes the 3-byte key; the longer one that begins with it must stay.
    EXPECT_TRUE(h.mDelete("abc", 3));
    EXPECT_TRUE(h.mLookup("abcd", 4, &got));
}

TEST(GenUIntHash, Walks)
{
    // 5 buckets with 100 entries each leave no reason to grow, so the bucket of a key stays the
    // same throughout the test.
    GenUIntHash h(4, nullptr, 5, 100, 0);
    GenUIntHashEntry* e = nullptr;
    h.mRewind(nullptr);
    EXPECT_FALSE(h.mNext(&e));
    EXPECT_EQ(e, nullptr);

    std::vector<xui32> keys = {1, 2, 3, 6, 11, 40};
    for (xui32 k : keys) {
        GenUInt v(k);
        h.mInsert(&k, &v, uTrue);
    }
    h.mRewind(nullptr);
    std::vector<xui32> seen;
    xui32 lastBucket = 0;
    while (h.mNext(&e)) {
        xui32 b = h.mMethodFn(e->mKey, e->mKeyLen, h.mNumBuckets);
        // A full walk goes through the buckets in rising order, so the index may repeat but not
        // fall.
        EXPECT_GE(b, lastBucket);
        lastBucket = b;
        seen.push_back(e->mObj.mVal);
    }
    EXPECT_EQ(seen.size(), keys.size());

    // A keyed walk hands out the whole bucket of that key.
    xui32 k = 6;
    xui32 b = h.mMethodFn(&k, 4, h.mNumBuckets);
    size_t inBucket = 0;
    for (GenUIntHashEntry* x = h.mFirst[b]; x; x = x->mCdr)
        inBucket++;
    // The walk may also deliver other keys that share the bucket, so a caller looking for one key
    // has to compare keys itself.
    h.mRewind(&k);
    size_t walked = 0;
    while (h.mNext(&e))
        walked++;
    EXPECT_EQ(walked, inBucket);

    // Empties the table, and a walk on it ends at once. mInit then sets it up anew, with 3
    // buckets, and inserts work again.
    h.mFree();
    EXPECT_EQ(h.mNumHoldData, 0u);
    h.mRewind(nullptr);
    EXPECT_FALSE(h.mNext(&e));
    h.mInit(4, nullptr, 3, 1, 1);
    GenUInt v(9);
    EXPECT_TRUE(h.mInsert(&k, &v, uTrue));
}
