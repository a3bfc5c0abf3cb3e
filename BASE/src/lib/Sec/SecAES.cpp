/*
 * Implements AES for 128, 192 and 256 bit keys, with CBC chaining on top. The S-boxes and round
 * tables are computed at compile time, so a round is table lookups and XORs. secAESetKey() expands
 * a key into an encryption schedule, and secAESInvKey() turns that schedule in place into the one
 * decryption needs. Callers must do this before decrypting, because neither secAES() nor the block
 * functions convert a schedule. Both directions share one block routine and differ in tables and
 * column order.
 */
#include "BASE/Sec/SecAES.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "SecInternal.h"

namespace {

// Doubles in the AES field: when the top bit is shifted out, 0x1b is folded back in. 0x80 becomes
// 0x100, cut to 0x00, and XOR 0x1b gives 0x1b.
constexpr xuc8 gfMul2(xuc8 x)
{
    return static_cast<xuc8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Shift and add: a is doubled for each bit of b and added, by XOR, where the bit is set. For 0x80
// times 3, 0x80 ^ 0x1b gives 0x9b.
constexpr xuc8 gfMul(xuc8 a, xuc8 b)
{
    xuc8 r = 0;
    while (b != 0) {
        if (b & 1)
            r ^= a;
        a = gfMul2(a);
        b >>= 1;
    }
    return r;
}

constexpr std::array<xuc8, 256> makeSbox()
{
    // Inverses through powers of the generator 3: a search over all
    // products would exceed what some compilers evaluate at compile time.
    std::array<xuc8, 256> exp{};
    std::array<int, 256>  log{};
    xuc8                  p = 1;
    for (int i = 0; i < 255; i++) {
        exp[i] = p;
        log[p] = i;
        // p ^ 2p is 3p. The powers 0 to 254 of 3 reach each nonzero byte once, which fills log
        // except for log[0], and that one is not read.
        p = static_cast<xuc8>(p ^ gfMul2(p));
    }
    std::array<xuc8, 256> s{};
    for (int x = 0; x < 256; x++) {
        // The inverse of 3^n is 3^(255-n). The remainder matters for x = 1, where log is 0: index
        // 255 was never filled, index 0 holds the right answer 1. Zero has no inverse and maps to
        // itself.
        xuc8 inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        xuc8 b = inv;
        xuc8 r = b;
        // XORs the inverse with its left rotations by 1 to 4 bits. For x = 1 this gives 0x1f, and
        // 0x1f ^ 0x63 is 0x7c.
        for (int i = 1; i <= 4; i++)
            r ^= static_cast<xuc8>((b << i) | (b >> (8 - i)));
        s[x] = static_cast<xuc8>(r ^ 0x63);
    }
    return s;
}

constexpr std::array<xuc8, 256> SBOX = makeSbox();

constexpr std::array<xuc8, 256> makeInvSbox()
{
    std::array<xuc8, 256> r{};
    for (int x = 0; x < 256; x++)
        r[SBOX[x]] = static_cast<xuc8>(x);
    return r;
}

constexpr std::array<xuc8, 256> INV_SBOX = makeInvSbox();

constexpr xui32 rotr8(xui32 w, int n)
{
    // Zero is handled apart because shifting a 32 bit value by 32 is undefined.
    return n == 0 ? w : (w >> n) | (w << (32 - n));
}

using Tab = std::array<std::array<xui32, 256>, 4>;

constexpr xui32 word(xuc8 b0, xuc8 b1, xuc8 b2, xuc8 b3)
{
    return (xui32(b0) << 24) | (xui32(b1) << 16) | (xui32(b2) << 8) | xui32(b3);
}

// Inner rounds: SubBytes with MixColumns, one column byte per table.
constexpr Tab makeFt()
{
    Tab t{};
    for (int x = 0; x < 256; x++) {
        xuc8 s = SBOX[x];
        // One input byte's share of a mixed column. For x = 0 the S-box gives 0x63, so the word is
        // 0xc66363a5; the other tables hold it rotated by 8, 16 and 24 bits for the other rows.
        xui32 w = word(gfMul(s, 2), s, s, gfMul(s, 3));
        for (int i = 0; i < 4; i++)
            t[i][x] = rotr8(w, 8 * i);
    }
    return t;
}

// Last round: SubBytes alone, placed at each byte position.
constexpr Tab makeFl()
{
    Tab t{};
    for (int x = 0; x < 256; x++)
        for (int i = 0; i < 4; i++)
            t[i][x] = xui32(SBOX[x]) << (24 - 8 * i);
    return t;
}

// Decryption counterpart of makeFt(): inverse S-box, then the InvMixColumns factors.
constexpr Tab makeRt()
{
    Tab t{};
    for (int x = 0; x < 256; x++) {
        xuc8 s = INV_SBOX[x];
        xui32 w = word(gfMul(s, 0x0e), gfMul(s, 0x09), gfMul(s, 0x0d), gfMul(s, 0x0b));
        for (int i = 0; i < 4; i++)
            t[i][x] = rotr8(w, 8 * i);
    }
    return t;
}

// For the last decryption round, which has no InvMixColumns.
constexpr Tab makeRl()
{
    Tab t{};
    for (int x = 0; x < 256; x++)
        for (int i = 0; i < 4; i++)
            t[i][x] = xui32(INV_SBOX[x]) << (24 - 8 * i);
    return t;
}

constexpr Tab ft_tab = makeFt();
constexpr Tab fl_tab = makeFl();
constexpr Tab rt_tab = makeRt();
constexpr Tab rl_tab = makeRl();

// Successive doublings of 1, with 0x80 wrapping to 0x1b. Ten are enough: a 128 bit key reaches
// index 40 / 4 - 1 = 9, and longer keys use fewer.
constexpr xuc8 rnd_con[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

static_assert(SBOX[0x00] == 0x63 && SBOX[0x53] == 0xed && SBOX[0xff] == 0x16, "S-box");

// Assembles the word byte by byte, so neither the alignment of p nor the host's byte order
// matters.
inline xui32 load32(const xuc8* p)
{
    return word(p[0], p[1], p[2], p[3]);
}

inline void store32(xuc8* p, xui32 w)
{
    p[0] = static_cast<xuc8>(w >> 24);
    p[1] = static_cast<xuc8>(w >> 16);
    p[2] = static_cast<xuc8>(w >> 8);
    p[3] = static_cast<xuc8>(w);
}

inline xui32 subWord(xui32 w)
{
    // Each table places its S-box byte in a separate part of the word, so OR joins them without
    // overlap.
    return fl_tab[0][w >> 24] | fl_tab[1][(w >> 16) & 0xff] | fl_tab[2][(w >> 8) & 0xff] |
           fl_tab[3][w & 0xff];
}

inline xui32 invMixColumn(xui32 w)
{
    // rt_tab holds InvSubBytes with InvMixColumns; feeding it S-box'd bytes
    // leaves InvMixColumns alone.
    return rt_tab[0][SBOX[w >> 24]] ^ rt_tab[1][SBOX[(w >> 16) & 0xff]] ^
           rt_tab[2][SBOX[(w >> 8) & 0xff]] ^ rt_tab[3][SBOX[w & 0xff]];
}

// Also bounds the walk through the schedule, which reads 4 * (r + 1) words. Call it before using a
// schedule.
inline bool validRounds(xui32 r)
{
    return r == 10 || r == 12 || r == 14;
}

} // namespace

// Reads 16, 24 or 32 bytes from key, according to keyLen. On failure the schedule is left
// untouched.
Boolean secAESetKey(const xuc8* key, AesKS* schedule, AesKeyLength keyLen)
{
    if (key == nullptr || schedule == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "secAESetKey invalid input null");
        return uFalse;
    }
    xui32 nk;
    switch (keyLen) {
    case AES_KEY128: nk = 4; break;
    case AES_KEY192: nk = 6; break;
    case AES_KEY256: nk = 8; break;
    default:
        ULOG(LOG_MIN, MOD_APP, "SecAES", "secAESetKey invalid Key Length");
        return uFalse;
    }
    // Key sizes of 4, 6 and 8 words give 10, 12 and 14 rounds, thus 44, 52 and 60 schedule words:
    // one round key more than there are rounds.
    xui32 rounds = nk + 6;
    xui32 total = 4 * (rounds + 1);
    xui32* w = schedule->ks;
    for (xui32 i = 0; i < nk; i++)
        w[i] = load32(key + 4 * i);
    for (xui32 i = nk; i < total; i++) {
        xui32 t = w[i - 1];
        // The first word of each key-length group is rotated, substituted and given a round
        // constant. 256 bit keys also substitute the fifth word of each group of eight.
        if (i % nk == 0)
            t = subWord((t << 8) | (t >> 24)) ^ (xui32(rnd_con[i / nk - 1]) << 24);
        else if (nk > 6 && i % nk == 4)
            t = subWord(t);
        w[i] = w[i - nk] ^ t;
    }
    schedule->mRounds = rounds;
    return uTrue;
}

// Run it once per expanded schedule. A second run restores the key order but applies InvMixColumns
// again, so it does not bring the encryption schedule back.
Boolean secAESInvKey(AesKS* schedule)
{
    if (schedule == nullptr || !validRounds(schedule->mRounds))
        return uFalse;
    xui32 rounds = schedule->mRounds;
    xui32* w = schedule->ks;
    // Reverses the order of the round keys but not of the four words inside each. With 10 rounds,
    // key 5 stays in place.
    for (xui32 i = 0, j = rounds; i < j; i++, j--) {
        for (int c = 0; c < 4; c++) {
            xui32 t = w[4 * i + c];
            w[4 * i + c] = w[4 * j + c];
            w[4 * j + c] = t;
        }
    }
    // Inner decryption rounds mix columns before the key is added, so their keys must be mixed as
    // well. The first and last round keys are used without mixing and are skipped.
    for (xui32 i = 4; i < 4 * rounds; i++)
        w[i] = invMixColumn(w[i]);
    return uTrue;
}

namespace {

// One T-table round: output column c takes its bytes from the columns c,
// c+D, c+2 and c-D; D is 1 forward and 3 backward (ShiftRows and its
// inverse).
template <int D>
inline void sRound(const Tab& tab, const xui32 s[4], const xui32* rk, xui32 t[4])
{
    // For c = 0 the bytes come from columns 0, 1, 2, 3 forward and 0, 3, 2, 1 backward. Adding 4
    // before subtracting D keeps the index from going negative. Each output reads four inputs, so
    // t must not be the same array as s.
    for (int c = 0; c < 4; c++)
        t[c] = tab[0][s[c] >> 24] ^ tab[1][(s[(c + D) & 3] >> 16) & 0xff] ^
               tab[2][(s[(c + 2) & 3] >> 8) & 0xff] ^ tab[3][s[(c + 4 - D) & 3] & 0xff] ^ rk[c];
}

// One block through every round; mid and last are the tables of the inner
// rounds and of the final one.
template <int D>
Boolean sBlock(const xuc8* in, const AesKS& schedule, xuc8* out, const Tab& mid, const Tab& last)
{
    // On failure nothing is written to out, so callers must check the result or the schedule.
    if (in == nullptr || out == nullptr || !validRounds(schedule.mRounds))
        return uFalse;
    const xui32* rk = schedule.ks;
    xui32 s[4], t[4];
    // The whole block is read into s before any output is stored, so in and out may be the same
    // buffer.
    for (int c = 0; c < 4; c++)
        s[c] = load32(in + 4 * c) ^ rk[c];
    for (xui32 r = 1; r < schedule.mRounds; r++) {
        rk += 4;
        sRound<D>(mid, s, rk, t);
        memcpy(s, t, sizeof(s));
    }
    rk += 4;
    sRound<D>(last, s, rk, t);
    for (int c = 0; c < 4; c++)
        store32(out + 4 * c, t[c]);
    return uTrue;
}

} // namespace

Boolean secAESBlockEncrypt(const xuc8* in, AesKS schedule, xuc8* out)
{
    return sBlock<1>(in, schedule, out, ft_tab, fl_tab);
}

// Expects a schedule that went through secAESInvKey(). The round count is the same in both forms,
// so an unconverted one is accepted but decrypts to wrong data.
Boolean secAESBlockDecrypt(const xuc8* in, AesKS schedule, xuc8* out)
{
    return sBlock<3>(in, schedule, out, rt_tab, rl_tab);
}

// Returns out, or when out is null a malloc'd buffer that the caller must free; null means
// failure. A supplied buffer needs inLen rounded up to a multiple of 16 when encrypting. The
// padded length is not reported, and a whole number of blocks gets no extra one.
xuc8* secAES(const xuc8* in, xi32 inLen, AesKS schedule, xi32 enc, AesBlock* ivec, xuc8* out,
             AesMode mode)
{
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "Invalid NULL input for secAES");
        return nullptr;
    }
    if (inLen < 0) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "Invalid input inLen for secAES");
        return nullptr;
    }
    // A trailing partial block would make the cipher read past inLen.
    if (enc == 0 && inLen % 16 != 0) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "Invalid decrypt inLen(%d) for secAES", inLen);
        return nullptr;
    }
    // Rounds up to whole blocks: 17 becomes 32. Widening before the addition keeps a length near
    // the int maximum from overflowing.
    xsize_t outLen = (static_cast<xsize_t>(inLen) + 15) / 16 * 16;
    xuc8* allocated = nullptr;
    if (out == nullptr) {
        // malloc(0) may return null, which would look like a failure, so empty input asks for 16
        // bytes.
        allocated = static_cast<xuc8*>(std::malloc(outLen != 0 ? outLen : 16));
        if (allocated == nullptr) {
            ULOG(LOG_MIN, MOD_APP, "SecAES", "secAES malloc fail");
            return nullptr;
        }
        out = allocated;
    }
    if (mode != AES_CBC && mode != AES_CBC_NOT_UPDATE_IV) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "Invalid Mode input for secAES(%d)", static_cast<int>(mode));
        // Still null when the caller supplied out, and freeing null does nothing, so the caller's
        // buffer is never released here.
        std::free(allocated);
        return nullptr;
    }
    if (ivec == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "Invalid NULL input ivec for secAES CBCmode");
        std::free(allocated);
        return nullptr;
    }
    // Without a valid schedule the block cipher writes nothing; the output
    // would be whatever the buffer held.
    if (!validRounds(schedule.mRounds)) {
        ULOG(LOG_MIN, MOD_APP, "SecAES", "Invalid schedule rounds(%u) for secAES", schedule.mRounds);
        std::free(allocated);
        return nullptr;
    }

    AesBlock chain;
    AesBlock work;
    // Chaining works on a copy, so *ivec can change only at the end and only in AES_CBC mode.
    std::memcpy(chain, *ivec, sizeof(chain));
    xsize_t len = static_cast<xsize_t>(inLen);
    if (enc != 0) {
        for (xsize_t off = 0; off < len; off += 16) {
            // A short last block acts as if padded with zeros: with 20 bytes, the second pass XORs
            // 4 and leaves the other 12 chain bytes as they are.
            xsize_t n = len - off < 16 ? len - off : 16;
            for (xsize_t i = 0; i < n; i++)
                chain[i] ^= in[off + i];
            secAESBlockEncrypt(chain, schedule, out + off);
            std::memcpy(chain, out + off, 16);
        }
    } else {
        AesBlock next;
        for (xsize_t off = 0; off < len; off += 16) {
            // Kept before out is written, so in and out may be the same.
            std::memcpy(next, in + off, 16);
            secAESBlockDecrypt(next, schedule, work);
            for (int i = 0; i < 16; i++)
                out[off + i] = static_cast<xuc8>(work[i] ^ chain[i]);
            std::memcpy(chain, next, 16);
        }
    }
    // Hands the last ciphertext block back, so that another call continues the same stream.
    // AES_CBC_NOT_UPDATE_IV leaves the caller's vector as it was.
    if (mode == AES_CBC)
        std::memcpy(*ivec, chain, sizeof(chain));
    // After decryption work still holds the last block as it was before the chaining XOR.
    secWipe(work, sizeof(work));
    secWipe(chain, sizeof(chain));
    return out;
}
