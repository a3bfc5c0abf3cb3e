/*
 * Computes MD5 digests, either in one call or piecewise through Init, Update calls and Final. The
 * context carries the chaining words, a 64-bit message length and up to 63 pending bytes; full
 * blocks go to genMD5block, and Final appends the padding and the length. A context needs
 * secMD5Init again before it hashes another message.
 */
#include "BASE/Sec/SecMD5.h"

#include <bit>
#include <cstring>

#include "BASE/Gen/GenKeyFn.h"
#include "SecInternal.h"

// data[] holds the pending bytes as little-endian words; on a little-endian
// host that is a plain byte copy.
static_assert(std::endian::native == std::endian::little, "little-endian host expected");

static xuc8 s_md5Result[SEC_MD5_DIGEST_LEN];

static void md5Blocks(MD5_CTX* c, const void* blocks, xui32 num)
{
    xui32 abcd[4] = {c->A, c->B, c->C, c->D};
    genMD5block(abcd, blocks, num);
    c->A = abcd[0];
    c->B = abcd[1];
    c->C = abcd[2];
    c->D = abcd[3];
}

void secMD5Init(MD5_CTX* c)
{
    std::memset(c, 0, sizeof(*c));
    c->A = 0x67452301U;
    c->B = 0xefcdab89U;
    c->C = 0x98badcfeU;
    c->D = 0x10325476U;
}

void secMD5Update(MD5_CTX* c, const void* data_, xui32 len)
{
    if (len == 0)
        return;
    const xuc8* in = static_cast<const xuc8*>(data_);
    xuc8* pending = reinterpret_cast<xuc8*>(c->data);

    // The shift loses the top three bits of len; len >> 29 adds them to the high word below, and a
    // wrapped low word carries one more.
    xui32 bits = len << 3;
    xui32 nl = c->Nl + bits;
    if (nl < c->Nl)
        c->Nh++;
    c->Nl = nl;
    c->Nh += len >> 29;

    if (c->num != 0) {
        xui32 room = 64 - static_cast<xui32>(c->num);
        if (len < room) {
            std::memcpy(pending + c->num, in, len);
            c->num += static_cast<xi32>(len);
            return;
        }
        std::memcpy(pending + c->num, in, room);
        md5Blocks(c, pending, 1);
        in += room;
        len -= room;
        c->num = 0;
    }
    // Whole blocks are hashed straight from the input, so only a tail of 0 to 63 bytes is copied.
    xui32 whole = len / 64;
    if (whole != 0) {
        md5Blocks(c, in, whole);
        in += static_cast<xsize_t>(whole) * 64;
        len -= whole * 64;
    }
    if (len != 0) {
        std::memcpy(pending, in, len);
        c->num = static_cast<xi32>(len);
    }
}

void secMD5Final(xuc8* md, MD5_CTX* c)
{
    xuc8* pending = reinterpret_cast<xuc8*>(c->data);
    xui32 n = static_cast<xui32>(c->num);
    pending[n++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 pending bytes the 0x80 makes 56 and
    // all fits; with 56 it makes 57, so a second block follows.
    if (n > 56) {
        std::memset(pending + n, 0, 64 - n);
        md5Blocks(c, pending, 1);
        n = 0;
    }
    std::memset(pending + n, 0, 56 - n);
    c->data[14] = c->Nl;
    c->data[15] = c->Nh;
    md5Blocks(c, pending, 1);
    c->num = 0;

    const xui32 words[4] = {c->A, c->B, c->C, c->D};
    for (int w = 0; w < 4; w++) {
        md[w * 4 + 0] = static_cast<xuc8>(words[w]);
        md[w * 4 + 1] = static_cast<xuc8>(words[w] >> 8);
        md[w * 4 + 2] = static_cast<xuc8>(words[w] >> 16);
        md[w * 4 + 3] = static_cast<xuc8>(words[w] >> 24);
    }
}

xuc8* secMD5(const xuc8* data, xui32 data_len, xuc8* md)
{
    MD5_CTX c;
    // Without md the digest lands in the shared buffer, which the next such call overwrites.
    if (md == nullptr)
        md = s_md5Result;
    secMD5Init(&c);
    secMD5Update(&c, data, data_len);
    secMD5Final(md, &c);
    secWipe(&c, sizeof(c));
    return md;
}
