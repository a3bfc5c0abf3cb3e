/*
 * Checks MD5 against known digests along three paths that must agree: the one-shot call, the init,
 * update, final sequence, and genMD5 from the base library. Further tests look into the context's
 * bit counter and at the buffer used when no output is given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Sec/SecMD5.h"
#include "SecTestUtil.h"

namespace {

// One-shot digest as hex. An empty vector may pass a null pointer, which is fine with length 0.
std::string md5Hex(const std::vector<xuc8>& in)
{
    xuc8 md[16];
    secMD5(in.data(), static_cast<xui32>(in.size()), md);
    return toHex(md, 16);
}

// Deterministic filler whose digests were taken with md5sum.
std::vector<xuc8> pattern(size_t n)
{
    std::vector<xuc8> v(n);
    // Starts 0, 17, 33 and repeats only after 2048 bytes, so neighbouring 64-byte blocks differ
    // and a swapped or skipped block changes the digest.
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<xuc8>(((i * 131 + 7) >> 3) & 0xff);
    return v;
}

struct Md5Case {
    std::vector<xuc8> in;
    const char*       digest;
};

std::vector<Md5Case> md5Cases()
{
    return {
        {bytesOf(""), "d41d8cd98f00b204e9800998ecf8427e"},
        {bytesOf("a"), "0cc175b9c0f1b6a831c399e269772661"},
        {bytesOf("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        {bytesOf("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
        {bytesOf("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
        {bytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {bytesOf("1234567890123456789012345678901234567890"
                 "1234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding boundary: 56 to 63 pending bytes need a second block.
        {pattern(55), "8d27751774e17b94d920d5ddbc0b577b"},
        {pattern(56), "9c7b65f0e53d95bc010d42391301ec35"},
        {pattern(63), "ef2079228666ad45a23b44470f0acb73"},
        {pattern(64), "e655f4b19248d22137682417167322c0"},
        {pattern(65), "e91889c888e2977e2ac99dcb387b6b71"},
        {pattern(1 << 20), "cfdbbcf539280c7ef7932f02dfae5e04"},
    };
}

} // namespace

TEST(SecMD5, KnownDigestsOneShotIncrementalAndBase)
{
    for (const auto& c : md5Cases()) {
        SCOPED_TRACE(c.in.size());
        EXPECT_EQ(md5Hex(c.in), c.digest);

        xuc8 md[16];
        genMD5(c.in.data(), static_cast<xui32>(c.in.size()), md);
        EXPECT_EQ(toHex(md, 16), c.digest);

        // Uneven pieces: byte by byte for short inputs, mixed sizes for long.
        MD5_CTX ctx;
        secMD5Init(&ctx);
        size_t off = 0;
        size_t step = 0;
        // Sizes chosen around the 64-byte block. For an 80-byte input the pieces are 1, 63 and 16:
        // the second fills the pending block exactly, the third leaves a partial one.
        static const size_t pieces[] = {1, 63, 64, 65, 7, 4096, 129};
        while (off < c.in.size()) {
            size_t n = c.in.size() <= 65 ? 1 : pieces[step++ % 7];
            // The last piece is cut to what is left.
            n = std::min(n, c.in.size() - off);
            secMD5Update(&ctx, c.in.data() + off, static_cast<xui32>(n));
            off += n;
        }
        // An update of length 0 must not change the state.
        secMD5Update(&ctx, c.in.data(), 0);
        secMD5Final(md, &ctx);
        EXPECT_EQ(toHex(md, 16), c.digest);
        // Finishing leaves no pending bytes in the context.
        EXPECT_EQ(ctx.num, 0);
    }
}

// The counter is set by hand just below its limit, which avoids hashing 512 MiB. One byte adds 8
// bits: 0xFFFFFFF8 + 8 wraps the low word to 0 and carries 1 into the high word.
TEST(SecMD5, LengthCountsBitsWithCarry)
{
    MD5_CTX ctx;
    secMD5Init(&ctx);
    ctx.Nl = 0xFFFFFFF8u;
    xuc8 b = 'x';
    secMD5Update(&ctx, &b, 1);
    EXPECT_EQ(ctx.Nl, 0u);
    EXPECT_EQ(ctx.Nh, 1u);
    EXPECT_EQ(ctx.num, 1);
}

// Without an output buffer both calls return the same address, so the second digest replaces the
// first. A caller must use or copy the result before calling again, as is done here.
TEST(SecMD5, NullOutputUsesOneStaticBuffer)
{
    const xuc8 abc[] = {'a', 'b', 'c'};
    xuc8* first = secMD5(abc, 3, nullptr);
    EXPECT_EQ(toHex(first, 16), "900150983cd24fb0d6963f7d28e17f72");
    xuc8* second = secMD5(nullptr, 0, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(toHex(second, 16), "d41d8cd98f00b204e9800998ecf8427e");

    xuc8 own[16];
    EXPECT_EQ(secMD5(abc, 3, own), own);
}
