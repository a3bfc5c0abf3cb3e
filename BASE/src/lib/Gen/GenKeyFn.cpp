// Key functions and digests. Every hash here must give, bit for bit, what
// the sibling processes compute: rows of shared tables are found by it.

#include "BASE/Gen/GenKeyFn.h"

#include <cstring>

namespace {

// Hashes byte keys to 32, 64 or 128 bits, to table slots, and to MD5 or SHA-1 digests. Both
// digests take one path: an init sets the state, feedBlocks passes the input through a 64-byte
// buffer to the block function, and a final step pads, appends the bit length and writes the state
// out. The functions that take maxENum reduce a hash to a slot from 0 to maxENum - 1, so maxENum
// must not be zero. A digest call given no output buffer returns a static one, which the next such
// call for that digest overwrites.
inline xui32 load32le(const xuc8* p)
{
    return (xui32)p[0] | ((xui32)p[1] << 8) | ((xui32)p[2] << 16) | ((xui32)p[3] << 24);
}

inline xui64 load64le(const xuc8* p)
{
    return (xui64)load32le(p) | ((xui64)load32le(p + 4) << 32);
}

// Big-endian twin of load32le, needed by SHA-1: bytes 01 02 03 04 give 0x01020304 here and
// 0x04030201 there.
inline xui32 load32be(const xuc8* p)
{
    return ((xui32)p[0] << 24) | ((xui32)p[1] << 16) | ((xui32)p[2] << 8) | (xui32)p[3];
}

inline void store32le(xuc8* p, xui32 v)
{
    p[0] = (xuc8)v;
    p[1] = (xuc8)(v >> 8);
    p[2] = (xuc8)(v >> 16);
    p[3] = (xuc8)(v >> 24);
}

inline void store32be(xuc8* p, xui32 v)
{
    p[0] = (xuc8)(v >> 24);
    p[1] = (xuc8)(v >> 16);
    p[2] = (xuc8)(v >> 8);
    p[3] = (xuc8)v;
}

// n must be from 1 to 31: with n = 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline xui32 rotl32(xui32 x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Bytes of 0x80 and above count negative, as on the processes that defined
// these two hashes.
inline xui32 signedByte(xuc8 b)
{
    // The cast to xi8 must come first so that widening copies the sign: 0x80 becomes 0xffffff80,
    // while 0x41 stays 0x41.
    return (xui32)(xi32)(xi8)b;
}

xui32 lightHash(const void* key, xui32 keyLen)
{
    const xuc8* k = (const xuc8*)key;
    xui32 h = 0;
    // Bytes 0x61 0x62 give 0x61, then 0xc2 ^ 0x62 = 0xa0. An empty key gives 0.
    for (xui32 i = 0; i < keyLen; i++)
        h = (h << 1) ^ signedByte(k[i]);
    return h;
}

// A to D hold the chained digest words, Nl and Nh the low and high half of the message length in
// bits. data buffers input that does not yet fill a block, and num says how many bytes of it are
// in use, 0 to 63 between calls.
struct GenMD5state_st {
    xui32 A, B, C, D;
    xui32 Nl, Nh;
    xui32 data[16];
    xi32  num;
};

// Nl, Nh, data and num must keep the names they have in GenMD5state_st, because the feedBlocks
// template reaches both states through them.
struct GenSHAstate_st {
    xui32 h0, h1, h2, h3, h4;
    xui32 Nl, Nh;
    xui32 data[16];
    xi32  num;
};

xuc8 s_md5Buf[16];
xuc8 s_sha1Buf[20];

void addLength(xui32& nl, xui32& nh, xui32 bytes)
{
    // The sum is done in 64 bits so that the carry reaches the high word: nl = 0xfffffff8 plus one
    // byte gives nl = 0 and nh one higher.
    xui64 bits = ((xui64)nh << 32 | nl) + ((xui64)bytes << 3);
    nl = (xui32)bits;
    nh = (xui32)(bits >> 32);
}

// Feeds bytes through a digest state's 64-byte buffer; block(p, n) runs
// n whole blocks.
template <class State, class Block>
void feedBlocks(State* c, const xuc8* p, xui32 len, Block block)
{
    xuc8* pend = (xuc8*)c->data;
    addLength(c->Nl, c->Nh, len);
    // A partly filled buffer is topped up first, since blocks must be hashed in input order. With
    // num = 60 and len = 100, 4 bytes finish the buffered block, 64 are hashed directly and 32
    // stay buffered.
    if (c->num > 0) {
        xui32 take = 64 - (xui32)c->num;
        if (take > len)
            take = len;
        memcpy(pend + c->num, p, take);
        c->num += (xi32)take;
        p += take;
        len -= take;
        if (c->num == 64) {
            block(pend, 1);
            c->num = 0;
        }
    }
    // Whole blocks are hashed straight from the caller's memory, without a copy.
    if (len >= 64) {
        block(p, len / 64);
        p += len & ~63u;
        len &= 63;
    }
    // Input is left here only if the buffer is empty, so the rest goes to its start. If the top-up
    // used up all the input, len is 0 and num already holds the right count.
    if (len > 0) {
        memcpy(pend, p, len);
        c->num = (xi32)len;
    }
}

inline xui32 md5F(xui32 x, xui32 y, xui32 z) { return (x & y) | (~x & z); }
inline xui32 md5G(xui32 x, xui32 y, xui32 z) { return (x & z) | (y & ~z); }
inline xui32 md5H(xui32 x, xui32 y, xui32 z) { return x ^ y ^ z; }
inline xui32 md5I(xui32 x, xui32 y, xui32 z) { return y ^ (x | ~z); }

// One added constant per step, indexed by the step number i in genMD5block.
const xui32 s_md5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Left rotation per step: each row serves one round of 16 steps and repeats its four amounts.
const int s_md5S[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

void genMD5Init(GenMD5state_st* c)
{
    // Clearing the whole state also resets the length and the buffer count, so a used state can be
    // started again.
    memset(c, 0, sizeof(*c));
    c->A = 0x67452301;
    c->B = 0xefcdab89;
    c->C = 0x98badcfe;
    c->D = 0x10325476;
}

void genMD5Update(GenMD5state_st* c, const xuc8* p, xui32 len)
{
    // genMD5block works on a plain array of four words, so the chain is copied out, updated there
    // and copied back.
    xui32 abcd[4] = {c->A, c->B, c->C, c->D};
    feedBlocks(c, p, len, [&abcd](const xuc8* q, xui32 n) { genMD5block(abcd, q, n); });
    c->A = abcd[0];
    c->B = abcd[1];
    c->C = abcd[2];
    c->D = abcd[3];
}

void genMD5Final(xuc8* md, GenMD5state_st* c)
{
    xuc8 pad[72] = {0x80};
    // The length must be taken before padding: genMD5Update counts the padding bytes into Nl and
    // Nh as well.
    xui32 nl = c->Nl, nh = c->Nh;
    // Pads to 56 bytes modulo 64, so the 8 length bytes complete the last block. num = 10 gives
    // 46. num = 56 gives 64, because at least the 0x80 byte must go in and the length then moves
    // to a further block.
    xui32 padLen = (c->num < 56) ? 56 - (xui32)c->num : 120 - (xui32)c->num;
    xuc8 lenBytes[8];
    store32le(lenBytes, nl);
    store32le(lenBytes + 4, nh);
    genMD5Update(c, pad, padLen);
    genMD5Update(c, lenBytes, 8);
    store32le(md, c->A);
    store32le(md + 4, c->B);
    store32le(md + 8, c->C);
    store32le(md + 12, c->D);
}

void genSHA1block(GenSHAstate_st* c, const xuc8* p, xui32 num)
{
    xui32 w[80];
    for (; num > 0; num--, p += 64) {
        for (int t = 0; t < 16; t++)
            w[t] = load32be(p + 4 * t);
        // The 16 words read from the block are extended to 80, each from four earlier ones, so
        // this must run in rising order.
        for (int t = 16; t < 80; t++)
            w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        xui32 a = c->h0, b = c->h1, cc = c->h2, d = c->h3, e = c->h4;
        for (int t = 0; t < 80; t++) {
            xui32 f, k;
            if (t < 20) {
                f = (b & cc) | (~b & d);
                k = 0x5a827999;
            } else if (t < 40) {
                f = b ^ cc ^ d;
                k = 0x6ed9eba1;
            } else if (t < 60) {
                f = (b & cc) | (b & d) | (cc & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ cc ^ d;
                k = 0xca62c1d6;
            }
            // tmp is worked out before the shift of the variables because it needs the old a and
            // e. The moves below run from e up to a so that no value is overwritten before it is
            // passed on.
            xui32 tmp = rotl32(a, 5) + f + e + k + w[t];
            e = d;
            d = cc;
            cc = rotl32(b, 30);
            b = a;
            a = tmp;
        }
        c->h0 += a;
        c->h1 += b;
        c->h2 += cc;
        c->h3 += d;
        c->h4 += e;
    }
}

void genSHA1Init(GenSHAstate_st* c)
{
    memset(c, 0, sizeof(*c));
    c->h0 = 0x67452301;
    c->h1 = 0xefcdab89;
    c->h2 = 0x98badcfe;
    c->h3 = 0x10325476;
    c->h4 = 0xc3d2e1f0;
}

void genSHA1Update(GenSHAstate_st* c, const xuc8* p, xui32 len)
{
    feedBlocks(c, p, len, [c](const xuc8* q, xui32 n) { genSHA1block(c, q, n); });
}

void genSHA1Final(xuc8* md, GenSHAstate_st* c)
{
    xuc8 pad[72] = {0x80};
    xui32 padLen = (c->num < 56) ? 56 - (xui32)c->num : 120 - (xui32)c->num;
    xuc8 lenBytes[8];
    // SHA-1 puts the high length word first and each word big-endian, the reverse of MD5. Storing
    // it before the padding keeps the padding out of the length.
    store32be(lenBytes, c->Nh);
    store32be(lenBytes + 4, c->Nl);
    genSHA1Update(c, pad, padLen);
    genSHA1Update(c, lenBytes, 8);
    store32be(md, c->h0);
    store32be(md + 4, c->h1);
    store32be(md + 8, c->h2);
    store32be(md + 12, c->h3);
    store32be(md + 16, c->h4);
}

} // namespace

// Runs num whole 64-byte blocks into the four chaining words. It neither pads nor counts length,
// and num = 0 leaves abcd unchanged.
void genMD5block(xui32 abcd[4], const void* blocks, xui32 num)
{
    const xuc8* p = (const xuc8*)blocks;
    xui32 x[16];
    for (; num > 0; num--, p += 64) {
        for (int i = 0; i < 16; i++)
            x[i] = load32le(p + 4 * i);
        xui32 a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
        for (int i = 0; i < 64; i++) {
            xui32 f;
            int g;
            if (i < 16) {
                f = md5F(b, c, d);
                g = i;
            } else if (i < 32) {
                f = md5G(b, c, d);
                // Each later round reads the 16 words in another order: here i = 16, 17, 18 pick
                // words 1, 6, 11.
                g = (5 * i + 1) & 15;
            } else if (i < 48) {
                f = md5H(b, c, d);
                g = (3 * i + 5) & 15;
            } else {
                f = md5I(b, c, d);
                g = (7 * i) & 15;
            }
            xui32 tmp = d;
            d = c;
            c = b;
            // c already holds the old b and tmp the old d, so b can be replaced here, while a is
            // still the old a.
            b = b + rotl32(a + f + s_md5T[i] + x[g], s_md5S[i]);
            a = tmp;
        }
        abcd[0] += a;
        abcd[1] += b;
        abcd[2] += c;
        abcd[3] += d;
    }
}

// md needs room for 16 bytes. The return value is the buffer actually written.
xuc8* genMD5(const void* data, xui32 data_len, xuc8* md)
{
    GenMD5state_st c;
    if (md == nullptr)
        md = s_md5Buf;
    genMD5Init(&c);
    genMD5Update(&c, (const xuc8*)data, data_len);
    genMD5Final(md, &c);
    return md;
}

// md needs room for 20 bytes.
xuc8* genSHA1(const void* data, xui32 data_len, xuc8* md)
{
    GenSHAstate_st c;
    if (md == nullptr)
        md = s_sha1Buf;
    genSHA1Init(&c);
    genSHA1Update(&c, (const xuc8*)data, data_len);
    genSHA1Final(md, &c);
    return md;
}

xui32 genEvaHash(const void* key, xui32 len, xui32 initial)
{
    const xuc8* k = (const xuc8*)key;
    xui32 a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
    xui32 rest = len;
    // Takes 12 bytes a round, 4 into each of a, b and c.
    while (rest >= 12) {
        a += load32le(k);
        b += load32le(k + 4);
        c += load32le(k + 8);
        genLookup2Mix(a, b, c);
        k += 12;
        rest -= 12;
    }
    c += len;
    // The low byte of c already holds the length: tail bytes 8 to 10 go above it.
    switch (rest) {
    case 11: c += (xui32)k[10] << 24; [[fallthrough]];
    case 10: c += (xui32)k[9] << 16; [[fallthrough]];
    case 9:  c += (xui32)k[8] << 8; [[fallthrough]];
    case 8:  b += (xui32)k[7] << 24; [[fallthrough]];
    case 7:  b += (xui32)k[6] << 16; [[fallthrough]];
    case 6:  b += (xui32)k[5] << 8; [[fallthrough]];
    case 5:  b += k[4]; [[fallthrough]];
    case 4:  a += (xui32)k[3] << 24; [[fallthrough]];
    case 3:  a += (xui32)k[2] << 16; [[fallthrough]];
    case 2:  a += (xui32)k[1] << 8; [[fallthrough]];
    case 1:  a += k[0]; break;
    default: break;
    }
    genLookup2Mix(a, b, c);
    return c;
}

xui64 MurmurHash64A(const void* key, xi32 len, xui32 seed)
{
    const xui64 m = 0xc6a4a7935bd1e995ull;
    const int r = 47;
    xui64 h = (xui64)seed ^ ((xui64)(xi64)len * m);
    const xuc8* data = (const xuc8*)key;
    const xuc8* end = data + (len / 8) * 8;
    for (; data != end; data += 8) {
        xui64 k = load64le(data);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    // len & 7 is the number of bytes after the last whole word. For len = 13, five bytes are
    // folded in, data[4] at bit 32 down to data[0] at bit 0, followed by one multiplication.
    // Without a tail that multiplication is skipped.
    switch (len & 7) {
    case 7: h ^= (xui64)data[6] << 48; [[fallthrough]];
    case 6: h ^= (xui64)data[5] << 40; [[fallthrough]];
    case 5: h ^= (xui64)data[4] << 32; [[fallthrough]];
    case 4: h ^= (xui64)data[3] << 24; [[fallthrough]];
    case 3: h ^= (xui64)data[2] << 16; [[fallthrough]];
    case 2: h ^= (xui64)data[1] << 8; [[fallthrough]];
    case 1:
        h ^= (xui64)data[0];
        h *= m;
        break;
    default: break;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// Builds 64 bits from two 32-bit lanes: of every 8 bytes the first 4 go to h1 and the others to
// h2. A remaining group of 4 goes to h1 and the last 1 to 3 bytes to h2, so 15 bytes split into 8,
// 4 and 3.
xui64 MurmurHash64B(const void* key, xi32 len, xui32 seed)
{
    const xui32 m = 0x5bd1e995;
    const int r = 24;
    xui32 h1 = seed ^ (xui32)len;
    xui32 h2 = 0;
    const xuc8* data = (const xuc8*)key;
    while (len >= 8) {
        xui32 k1 = load32le(data);
        k1 *= m; k1 ^= k1 >> r; k1 *= m;
        h1 *= m; h1 ^= k1;
        xui32 k2 = load32le(data + 4);
        k2 *= m; k2 ^= k2 >> r; k2 *= m;
        h2 *= m; h2 ^= k2;
        data += 8;
        len -= 8;
    }
    if (len >= 4) {
        xui32 k1 = load32le(data);
        k1 *= m; k1 ^= k1 >> r; k1 *= m;
        h1 *= m; h1 ^= k1;
        data += 4;
        len -= 4;
    }
    switch (len) {
    case 3: h2 ^= (xui32)data[2] << 16; [[fallthrough]];
    case 2: h2 ^= (xui32)data[1] << 8; [[fallthrough]];
    case 1:
        h2 ^= data[0];
        h2 *= m;
        break;
    default: break;
    }
    // The lanes have met no common data until now; these steps mix each into the other, and each
    // line uses the result of the one before.
    h1 ^= h2 >> 18; h1 *= m;
    h2 ^= h1 >> 22; h2 *= m;
    h1 ^= h2 >> 17; h1 *= m;
    h2 ^= h1 >> 19; h2 *= m;
    return ((xui64)h1 << 32) | h2;
}

namespace {
inline xui64 rotl64(xui64 v, int r) { return (v << r) | (v >> (64 - r)); }

inline xui64 fmix64(xui64 k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// The first n (below 8) bytes as the low bytes of a word.
inline xui64 tail64(const xuc8* p, xui32 n)
{
    xui64 w = 0;
    memcpy(&w, p, n);
    return w;
}
} // namespace

// Two 64-bit lanes take 16 bytes a round. The update of h2 uses the h1 just renewed, so the order
// of the lines is part of the result.
void genKeyHash128(const void* key, xui32 len, xui64 out[2])
{
    const xuc8* k = static_cast<const xuc8*>(key);
    const xui64 c1 = 0x87c37b91114253d5ULL;
    const xui64 c2 = 0x4cf5ad432745937fULL;
    xui64       h1 = 0x9368e53c2f6af274ULL;
    xui64       h2 = 0x586dcd208f7cd3fdULL;
    xui32       i = 0;
    for (; i + 16 <= len; i += 16) {
        h1 ^= rotl64(load64le(k + i) * c1, 31) * c2;
        h1 = (rotl64(h1, 27) + h2) * 5 + 0x52dce729;
        h2 ^= rotl64(load64le(k + i + 8) * c2, 33) * c1;
        h2 = (rotl64(h2, 31) + h1) * 5 + 0x38495ab5;
    }
    // 0 to 15 bytes are left. With 11, bytes 8 to 10 go into h2 and the first 8 into h1.
    xui32 rest = len - i;
    if (rest > 8)
        h2 ^= rotl64(tail64(k + i + 8, rest - 8) * c2, 33) * c1;
    if (rest > 0)
        h1 ^= rotl64(tail64(k + i, rest > 8 ? 8 : rest) * c1, 31) * c2;
    h1 ^= len;
    h2 ^= len;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

xui32 genUtilLightKeyFn(const void* key, xui32 keyLen, xui32 maxENum)
{
    return lightHash(key, keyLen) % maxENum;
}

xui32 genKeyLightHash(const void* key, xui32 keyLen)
{
    return lightHash(key, keyLen);
}

xui32 genKeyFnLight(const void* key, xui32 keyLen, xui32 maxENum)
{
    return lightHash(key, keyLen) % maxENum;
}

xui32 genUtilDefaultKeyFn(const void* key, xui32 keyLen, xui32 maxENum)
{
    const xuc8* k = (const xuc8*)key;
    xui32 h = 0;
    for (xui32 i = 0; i < keyLen; i++) {
        // A zero byte halves h instead of multiplying it away. Bytes 0x61 0x62 give 97, then 98 +
        // (97 * 98 >> 1) = 4851.
        xui32 c = signedByte(k[i]);
        h = c + ((c == 0 ? h : h * c) >> 1);
    }
    // Adding the quotient lets the part of h above the modulo count too: 4851 with maxENum = 100
    // gives (4851 + 48) % 100 = 99.
    return (h + h / maxENum) % maxENum;
}

xui32 genKeyFnDefaultOld(const void* key, xui32 keyLen, xui32 maxENum)
{
    return genUtilDefaultKeyFn(key, keyLen, maxENum);
}

xui32 genKeyFnDefBelow16Byte(const void* key, xui32 keyLen, xui32 maxENum)
{
    return genEvaHash(key, keyLen, GEN_KEY_SEED) % maxENum;
}

xui32 genKeyFnDefOver16Byte(const void* key, xui32 keyLen, xui32 maxENum)
{
    // The cast binds before the modulo, so only the low 32 bits of the hash choose the slot.
    return (xui32)MurmurHash64A(key, (xi32)keyLen, GEN_KEY_SEED) % maxENum;
}

xui32 genKeyFnSHA1(const void* key, xui32 keyLen, xui32 maxENum)
{
    // The slot comes from the first four digest bytes, read little-endian.
    return load32le(genSHA1(key, keyLen, nullptr)) % maxENum;
}

