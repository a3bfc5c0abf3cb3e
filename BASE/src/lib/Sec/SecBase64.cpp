/*
 * Encodes bytes as padded Base64 text and decodes such text back. Both directions share one
 * alphabet string: the encoder indexes it directly, while the decoder uses a reverse table built
 * from it at compile time, in which characters without a six-bit value get markers with the top
 * bit set. Decoding trims the ends, checks the groups that remain and only then writes output. The
 * caller supplies buffers large enough for the result.
 */
#include <array>

#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"

namespace {

constexpr xc8 data_bin2ascii[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr xuc8 B64_BLANK = 0xE0;
constexpr xuc8 B64_LF    = 0xF0;
constexpr xuc8 B64_CR    = 0xF1;
constexpr xuc8 B64_DASH  = 0xF2;
constexpr xuc8 B64_BAD   = 0xFF;

constexpr std::array<xuc8, 128> makeAscii2Bin()
{
    std::array<xuc8, 128> t{};
    for (auto& v : t)
        v = B64_BAD;
    for (int i = 0; i < 64; i++)
        t[static_cast<xuc8>(data_bin2ascii[i])] = static_cast<xuc8>(i);
    // Padding reads as six zero bits, so it passes the decoder's top-bit test and is discounted
    // only when the length is worked out.
    t['='] = 0;
    t[' '] = B64_BLANK;
    t['\t'] = B64_BLANK;
    t['\n'] = B64_LF;
    t['\r'] = B64_CR;
    t['-'] = B64_DASH;
    return t;
}

constexpr std::array<xuc8, 128> data_ascii2bin = makeAscii2Bin();

inline xuc8 conv(xuc8 c)
{
    return data_ascii2bin[c & 0x7f];
}

// Blank, LF, CR and "-" are exactly the values v with (v | 0x13) == 0xF3.
inline bool trailingTrim(xuc8 v)
{
    return (v | 0x13) == 0xF3;
}

static_assert(((B64_BLANK | 0x13) == 0xF3) && ((B64_LF | 0x13) == 0xF3) &&
              ((B64_CR | 0x13) == 0xF3) && ((B64_DASH | 0x13) == 0xF3) &&
              ((B64_BAD | 0x13) != 0xF3));

} // namespace

// buf needs four bytes for each started group of three, plus one for the closing zero, which enLen
// leaves out. The single byte 0x4D gives v = 0x4D0000, indices 19 and 16, and the text TQ== with
// enLen 4; empty input gives just the zero.
Boolean secUtilBase64Encode(const xuc8* in, xui32 inLen, xuc8* buf, xui32* enLen)
{
    if (in == nullptr || buf == nullptr || enLen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecUtil", "secUtilBase64Encode : null input");
        return uFalse;
    }
    xuc8* out = buf;
    for (xui32 i = 0; i < inLen; i += 3) {
        xui32 rest = inLen - i;
        xui32 v = xui32(in[i]) << 16;
        if (rest > 1)
            v |= xui32(in[i + 1]) << 8;
        if (rest > 2)
            v |= in[i + 2];
        *out++ = static_cast<xuc8>(data_bin2ascii[(v >> 18) & 0x3f]);
        *out++ = static_cast<xuc8>(data_bin2ascii[(v >> 12) & 0x3f]);
        *out++ = static_cast<xuc8>(rest > 1 ? data_bin2ascii[(v >> 6) & 0x3f] : '=');
        *out++ = static_cast<xuc8>(rest > 2 ? data_bin2ascii[v & 0x3f] : '=');
    }
    *out = 0;
    *enLen = static_cast<xui32>(out - buf);
    return uTrue;
}

Boolean secUtilBase64Decode(const xuc8* in, xui32 inLen, xuc8* buf, xui32* deLen)
{
    if (in == nullptr || buf == nullptr || deLen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecUtil", "secUtilBase64Decode : null input");
        return uFalse;
    }
    xui32 start = 0;
    while (start < inLen && conv(in[start]) == B64_BLANK)
        start++;
    xui32 len = inLen - start;
    // Line ends and dashes are dropped only here, at the tail; inside the text their markers fail
    // the group check.
    while (len > 3 && trailingTrim(conv(in[start + len - 1])))
        len--;
    if (len % 4 != 0) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilBase64Decode invalid length(%d)",
             static_cast<int>(len));
        return uFalse;
    }
    if (len == 0) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil",
             "secUtilBase64Decode invalid input(0x%02x 0x%02x 0x%02x 0x%02x) pos(%d)", B64_BAD,
             B64_BAD, B64_BAD, B64_BAD, static_cast<int>(start));
        return uFalse;
    }
    const xuc8* p = in + start;
    // Every group is checked before the first byte is written.
    for (xui32 g = 0; g < len; g += 4) {
        xuc8 a = conv(p[g]), b = conv(p[g + 1]), c = conv(p[g + 2]), d = conv(p[g + 3]);
        if ((a | b | c | d) & 0x80) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil",
                 "secUtilBase64Decode invalid input(0x%02x 0x%02x 0x%02x 0x%02x) pos(%d)", a, b, c,
                 d, static_cast<int>(start + g + 4));
            return uFalse;
        }
    }
    xuc8* out = buf;
    for (xui32 g = 0; g < len; g += 4) {
        xui32 v = (xui32(conv(p[g])) << 18) | (xui32(conv(p[g + 1])) << 12) |
                  (xui32(conv(p[g + 2])) << 6) | conv(p[g + 3]);
        *out++ = static_cast<xuc8>(v >> 16);
        *out++ = static_cast<xuc8>(v >> 8);
        *out++ = static_cast<xuc8>(v);
    }
    // Three bytes per group were written, so buf needs that room even when padding makes deLen
    // smaller: TQ== writes 4D 00 00 and reports 1. len is at least 4 here, so len - 3 cannot wrap.
    xui32 n = len / 4 * 3;
    for (xui32 i = len - 3; i < len; i++)
        if ((p[i] & 0x7f) == '=')
            n--;
    *deLen = n;
    return uTrue;
}
