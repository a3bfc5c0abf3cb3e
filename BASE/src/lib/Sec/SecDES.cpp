/*
 * Runs DES and three-key DES in CBC mode over byte buffers, and prepares and checks the keys. Its
 * lookup tables are computed at compile time from the standard's bit lists. A caller first turns
 * each key into a schedule with secDESetKey, then hands the schedules to secDES or sec3DES; these
 * validate the arguments and pass a DesCipher to desCbc, which takes the blocks one by one through
 * cipherBlock to the block functions. What carries over from call to call is the caller's ivec.
 */
#include "BASE/Sec/SecDES.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "SecInternal.h"

// Inside the block functions a block is a 64-bit value (two 32-bit halves)
// in the standard's bit order, bit 1 most significant; the permutations are
// table lookups per byte and a round is eight lookups in des_SPtrans.

namespace {

constexpr xuc8 IP_TAB[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr xuc8 P_TAB[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr xuc8 PC1_TAB[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr xuc8 PC2_TAB[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr xuc8 SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr xuc8 SBOX[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Marks the 16 values of a row in a bit mask; 0xffff means none is missing or repeated. A mistyped
// entry thus stops the build, though two entries swapped within a row would still pass.
constexpr bool sboxRowsArePermutations()
{
    for (int s = 0; s < 8; s++)
        for (int row = 0; row < 4; row++) {
            int seen = 0;
            for (int c = 0; c < 16; c++)
                seen |= 1 << SBOX[s][row * 16 + c];
            if (seen != 0xffff)
                return false;
        }
    return true;
}
static_assert(sboxRowsArePermutations(), "S-box rows");

using PermTab = std::array<std::array<xui64, 256>, 8>;

// Contribution of byte k (value v) of the input to the permuted 64 bits.
constexpr PermTab makePerm(const xuc8 (&tab)[64])
{
    // Each output bit depends on one input bit, so the entries of the eight bytes never overlap
    // and can be ORed together. For tab[0] = 58, src is 57, so bit 0x40 of byte 7 sets the top
    // output bit.
    PermTab t{};
    for (int k = 0; k < 8; k++)
        for (int v = 0; v < 256; v++) {
            xui64 out = 0;
            for (int i = 0; i < 64; i++) {
                int src = tab[i] - 1;
                if (src / 8 == k && (v >> (7 - src % 8)) & 1)
                    out |= xui64(1) << (63 - i);
            }
            t[k][v] = out;
        }
    return t;
}

struct FpTab {
    xuc8 v[64];
};

// Inverts IP_TAB: output bit i + 1 took input bit IP_TAB[i], so on the way back that position
// takes bit i + 1. IP_TAB[0] = 58 gives v[57] = 1.
constexpr FpTab makeFpIndex()
{
    FpTab fp{};
    for (int i = 0; i < 64; i++)
        fp.v[IP_TAB[i] - 1] = static_cast<xuc8>(i + 1);
    return fp;
}

constexpr FpTab FP_INDEX = makeFpIndex();
constexpr PermTab ip_tab = makePerm(IP_TAB);
constexpr PermTab fp_tab = makePerm(FP_INDEX.v);

// Each S-box followed by P, indexed by the 6-bit input of that S-box.
constexpr std::array<std::array<xui32, 64>, 8> makeSPtrans()
{
    std::array<std::array<xui32, 64>, 8> t{};
    for (int j = 0; j < 8; j++)
        for (int v = 0; v < 64; v++) {
            // The outer two of the six bits pick the row, the inner four the column. For j = 0 and
            // v = 27 (011011) that is row 1, column 13, where the S-box holds 5.
            int row = ((v >> 4) & 2) | (v & 1);
            int col = (v >> 1) & 0xf;
            // The four-bit result is put at its box's place in the word, box 0 at the top, before
            // P spreads it. The 5 above becomes 0x50000000, which P turns into 0x00008002.
            xui32 pre = xui32(SBOX[j][row * 16 + col]) << (28 - 4 * j);
            xui32 out = 0;
            for (int i = 0; i < 32; i++)
                if ((pre >> (32 - P_TAB[i])) & 1)
                    out |= xui32(1) << (31 - i);
            t[j][v] = out;
        }
    return t;
}

constexpr std::array<std::array<xui32, 64>, 8> des_SPtrans = makeSPtrans();

// Replaces bit 0 so that the whole byte has an odd number of ones: 0x00 maps to 0x01 and 0x03 to
// 0x02. A byte that is already odd maps to itself, which secDESCheckParity relies on.
constexpr std::array<xuc8, 256> makeOddParity()
{
    std::array<xuc8, 256> t{};
    for (int v = 0; v < 256; v++) {
        int ones = 0;
        for (int b = 1; b < 8; b++)
            ones += (v >> b) & 1;
        t[v] = static_cast<xuc8>((v & 0xfe) | ((ones & 1) ? 0 : 1));
    }
    return t;
}

constexpr std::array<xuc8, 256> odd_parity = makeOddParity();

// The four weak and twelve semi-weak keys, odd-parity forms.
constexpr DesBlock weak_keys[16] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// n may be negative: the mask turns -1 into 31, a right rotation by one. Zero is split off because
// shifting a 32-bit value by 32 is undefined.
inline xui32 rotl32(xui32 x, int n)
{
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// Does the expansion step without a table. Rotating by 4 * j - 1 brings the six bits for box j to
// the top, starting with the last bit of the preceding group of four, so neighbouring boxes share
// two bits. For j = 0 this wraps the lowest bit of r round to the front. k holds one six-bit
// subkey value per box.
inline xui32 feistel(xui32 r, const xuc8* k)
{
    xui32 out = 0;
    for (int j = 0; j < 8; j++)
        out ^= des_SPtrans[j][((rotl32(r, 4 * j - 1) >> 26) & 0x3f) ^ k[j]];
    return out;
}

inline xuc8 wordByte(const xui32* data, int k)
{
    return static_cast<xuc8>(data[k / 4] >> (8 * (k % 4)));
}

// Takes words as bytesToWords fills them, first byte lowest, and leaves the left half in data[0]
// and the right half in data[1], the form secDESBlock2 works on. finalPerm restores the
// low-byte-first words.
inline void initialPerm(xui32* data)
{
    xui64 v = 0;
    for (int k = 0; k < 8; k++)
        v |= ip_tab[k][wordByte(data, k)];
    data[0] = static_cast<xui32>(v >> 32);
    data[1] = static_cast<xui32>(v);
}

inline void finalPerm(xui32* data)
{
    xui64 pre = (xui64(data[0]) << 32) | data[1];
    xui64 v = 0;
    for (int k = 0; k < 8; k++)
        v |= fp_tab[k][(pre >> (56 - 8 * k)) & 0xff];
    xui32 w0 = 0, w1 = 0;
    for (int k = 0; k < 4; k++) {
        w0 |= static_cast<xui32>((v >> (56 - 8 * k)) & 0xff) << (8 * k);
        w1 |= static_cast<xui32>((v >> (24 - 8 * k)) & 0xff) << (8 * k);
    }
    data[0] = w0;
    data[1] = w1;
}

inline void bytesToWords(const xuc8* b, xui32* data)
{
    data[0] = xui32(b[0]) | (xui32(b[1]) << 8) | (xui32(b[2]) << 16) | (xui32(b[3]) << 24);
    data[1] = xui32(b[4]) | (xui32(b[5]) << 8) | (xui32(b[6]) << 16) | (xui32(b[7]) << 24);
}

inline void wordsToBytes(const xui32* data, xuc8* b)
{
    for (int k = 0; k < 8; k++)
        b[k] = wordByte(data, k);
}

// Borrows the schedules, which must outlive it. Entries 1 and 2 are null unless triple is set, so
// test triple before using them.
struct DesCipher {
    const DesKS* ks[3];
    bool         triple;
};

inline void cipherBlock(const DesCipher& c, const xuc8* in, xuc8* out, int enc)
{
    xui32 data[2];
    bytesToWords(in, data);
    if (c.triple)
        secDESBlock3(data, *c.ks[0], *c.ks[1], *c.ks[2], enc);
    else
        secDESBlock1(data, *c.ks[0], enc);
    wordsToBytes(data, out);
    secWipe(data, sizeof(data));
}

// CBC over whole blocks; encryption completes a last partial block with
// zeros. The chaining value ends in *ivec when updateIv.
void desCbc(const DesCipher& c, const xuc8* in, xsize_t len, int enc, DesBlock* ivec, xuc8* out,
            bool updateIv)
{
    // chain holds the previous ciphertext block, at first the ivec. It is a copy, so *ivec changes
    // only at the end and only on request.
    DesBlock chain;
    DesBlock work;
    std::memcpy(chain, *ivec, 8);
    for (xsize_t off = 0; off < len; off += 8) {
        xsize_t n = len - off < 8 ? len - off : 8;
        if (enc != 0) {
            // Bytes past the end count as zero. With len 13 the second block has n = 5 and three
            // zero bytes, and 16 bytes are written in all.
            for (xsize_t i = 0; i < 8; i++)
                work[i] = static_cast<xuc8>(chain[i] ^ (i < n ? in[off + i] : 0));
            cipherBlock(c, work, chain, 1);
            std::memcpy(out + off, chain, 8);
        } else {
            // The ciphertext is saved before any output is written, because it is the next
            // chaining value and would be lost if in and out were the same buffer.
            DesBlock next;
            std::memcpy(next, in + off, 8);
            cipherBlock(c, next, work, 0);
            for (xsize_t i = 0; i < 8; i++)
                out[off + i] = static_cast<xuc8>(work[i] ^ chain[i]);
            std::memcpy(chain, next, 8);
        }
    }
    if (updateIv)
        std::memcpy(*ivec, chain, 8);
    secWipe(work, sizeof(work));
    secWipe(chain, sizeof(chain));
}

} // namespace

void secDESetParity(DesBlock* key)
{
    for (int i = 0; i < 8; i++)
        (*key)[i] = odd_parity[(*key)[i]];
}

Boolean secDESCheckParity(DesBlock* key)
{
    for (int i = 0; i < 8; i++)
        if ((*key)[i] != odd_parity[(*key)[i]])
            return uFalse;
    return uTrue;
}

// Compares all eight bytes, parity bits included, so a weak key is recognised only in its
// odd-parity form. This is why the parity test has to come first in secDESetKey.
Boolean secDESIsWeakKey(DesBlock* key)
{
    for (const auto& weak : weak_keys)
        if (std::memcmp(weak, *key, 8) == 0)
            return uTrue;
    return uFalse;
}

// Returns 0 on success, -1 for wrong parity and -2 for a weak or semi-weak key; on failure the
// schedule is left untouched. With CheckParity off neither test runs. Parity bits never reach the
// schedule, since PC1_TAB lists no position that is a multiple of 8.
xi32 secDESetKey(const xuc8 (*key)[8], DesKS* schedule, Boolean CheckParity)
{
    DesBlock k;
    std::memcpy(k, *key, 8);
    if (CheckParity) {
        if (!secDESCheckParity(&k)) {
            secWipe(k, sizeof(k));
            return -1;
        }
        if (secDESIsWeakKey(&k)) {
            secWipe(k, sizeof(k));
            return -2;
        }
    }
    xui64 kv = 0;
    for (int i = 0; i < 8; i++)
        kv = (kv << 8) | k[i];
    xui32 c = 0, d = 0;
    for (int i = 0; i < 28; i++) {
        c = (c << 1) | static_cast<xui32>((kv >> (64 - PC1_TAB[i])) & 1);
        d = (d << 1) | static_cast<xui32>((kv >> (64 - PC1_TAB[i + 28])) & 1);
    }
    for (int r = 0; r < 16; r++) {
        // Rotates within 28 bits; the mask drops what moves out at the top. The shifts add up over
        // the rounds to 28, so after the last one both halves are back where they started.
        int s = SHIFTS[r];
        c = ((c << s) | (c >> (28 - s))) & 0x0fffffff;
        d = ((d << s) | (d >> (28 - s))) & 0x0fffffff;
        xui64 cd = (xui64(c) << 28) | d;
        // Bit n of the joined 56-bit value sits at shift 56 - n. Each group of six gets its own
        // byte, ready to be XORed with a table index in feistel.
        for (int j = 0; j < 8; j++) {
            xuc8 chunk = 0;
            for (int b = 0; b < 6; b++)
                chunk = static_cast<xuc8>((chunk << 1) | ((cd >> (56 - PC2_TAB[6 * j + b])) & 1));
            schedule->ks.mBlock[r][j] = chunk;
        }
    }
    secWipe(k, sizeof(k));
    return 0;
}

// Runs the sixteen rounds without the outer permutations. The halves are stored swapped at the
// end, which lets the same loop decrypt when it takes the subkeys in reverse order.
void secDESBlock2(xui32* data, DesKS ks, int enc)
{
    xui32 l = data[0];
    xui32 r = data[1];
    for (int i = 0; i < 16; i++) {
        const xuc8* k = ks.ks.mBlock[enc != 0 ? i : 15 - i];
        xui32 t = r;
        r = l ^ feistel(r, k);
        l = t;
    }
    data[0] = r;
    data[1] = l;
}

void secDESBlock1(xui32* data, DesKS ks, int enc)
{
    initialPerm(data);
    secDESBlock2(data, ks, enc);
    finalPerm(data);
}

// The final permutation of one stage and the initial one of the next would cancel out, so one of
// each serves all three stages. Decryption undoes the stages from the last to the first. If ks1
// equals ks2, the first two stages cancel and single DES under ks3 remains.
void secDESBlock3(xui32* data, DesKS ks1, DesKS ks2, DesKS ks3, int enc)
{
    initialPerm(data);
    if (enc != 0) {
        secDESBlock2(data, ks1, 1);
        secDESBlock2(data, ks2, 0);
        secDESBlock2(data, ks3, 1);
    } else {
        secDESBlock2(data, ks3, 0);
        secDESBlock2(data, ks2, 1);
        secDESBlock2(data, ks1, 0);
    }
    finalPerm(data);
}

// Returns output or, when that is null, a malloc buffer the caller must free; a null result means
// failure. The buffer needs inLen rounded up to a multiple of 8. Padding zeros come back on
// decryption, so the caller has to keep the true length. DES_CBC leaves the last ciphertext block
// in ivec, so that the next call can continue the chain; DES_CBC_NOT_UPDATE_IV leaves ivec alone.
xuc8* secDES(const xuc8* in, xi32 inLen, DesKS schedule, xi32 enc, DesBlock* ivec, xuc8* output,
             DesMode mode)
{
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid NULL input for secDES");
        return nullptr;
    }
    if (inLen < 0) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid input inLen for secDES");
        return nullptr;
    }
    // A trailing partial block would make the cipher read past inLen.
    if (enc == 0 && inLen % 8 != 0) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid decrypt inLen(%d) for secDES", inLen);
        return nullptr;
    }
    xsize_t outLen = (static_cast<xsize_t>(inLen) + 7) / 8 * 8;
    xuc8* allocated = nullptr;
    if (output == nullptr) {
        // Zero length still asks for 8 bytes, because malloc(0) may return null and would look
        // like a failure.
        allocated = static_cast<xuc8*>(std::malloc(outLen != 0 ? outLen : 8));
        if (allocated == nullptr) {
            ULOG(LOG_MIN, MOD_APP, "SecDES", "secDES malloc fail");
            return nullptr;
        }
        output = allocated;
    }
    switch (mode) {
    case DES_CBC:
    case DES_CBC_NOT_UPDATE_IV:
        break;
    case DES_ECB:
    case DES_CFB:
    case DES_OFB:
        ULOG(LOG_MIN, MOD_APP, "SecDES", "under construction for secDES");
        // allocated is null when the caller supplied the buffer, and free then does nothing, so a
        // caller's buffer is never released here.
        std::free(allocated);
        return nullptr;
    default:
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid Mode input for secDES");
        std::free(allocated);
        return nullptr;
    }
    if (ivec == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid NULL input ivec for secDES CBCmode");
        std::free(allocated);
        return nullptr;
    }
    DesCipher c{{&schedule, nullptr, nullptr}, false};
    desCbc(c, in, static_cast<xsize_t>(inLen), enc, ivec, output, mode == DES_CBC);
    return output;
}

// Follows secDES in buffer ownership, padding and ivec handling, but accepts only the two EDE CBC
// modes and also rejects a zero length, so the malloc size below is at least 8.
xuc8* sec3DES(const xuc8* in, xi32 inLen, DesKS ks1, DesKS ks2, DesKS ks3, xi32 enc,
              DesBlock* ivec, xuc8* output, DesMode mode)
{
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid NULL input for sec3DES");
        return nullptr;
    }
    if (inLen <= 0) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid input inLen for sec3DES");
        return nullptr;
    }
    if (enc == 0 && inLen % 8 != 0) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid decrypt inLen(%d) for sec3DES", inLen);
        return nullptr;
    }
    xsize_t outLen = (static_cast<xsize_t>(inLen) + 7) / 8 * 8;
    xuc8* allocated = nullptr;
    if (output == nullptr) {
        allocated = static_cast<xuc8*>(std::malloc(outLen));
        if (allocated == nullptr) {
            ULOG(LOG_MIN, MOD_APP, "SecDES", "sec3DES malloc fail");
            return nullptr;
        }
        output = allocated;
    }
    if (mode != DES_EDE_CBC && mode != DES_EDE_CBC_NOT_UPDATE_IV) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid input mode for sec3DES");
        std::free(allocated);
        return nullptr;
    }
    if (ivec == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDES", "Invalid input ivec for sec3DES");
        std::free(allocated);
        return nullptr;
    }
    DesCipher c{{&ks1, &ks2, &ks3}, true};
    desCbc(c, in, static_cast<xsize_t>(inLen), enc, ivec, output, mode == DES_EDE_CBC);
    return output;
}
