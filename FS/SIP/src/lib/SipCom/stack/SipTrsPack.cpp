// The packed form of the values a transaction keeps: each run of non-zero
// bytes as the count of zeros before it, its length and its bytes.
#include <cstring>

#include "FS/SIP/SipCom/SipTrsType.h"

namespace {
// Counts below 16384 (records are smaller): one byte below 128, else two.
inline xuc8* putCount(xuc8* p, xui32 v)
{
    if (v < 0x80) {
        *p++ = (xuc8)v;
        return p;
    }
    *p++ = (xuc8)(0x80 | (v & 0x7F));
    *p++ = (xuc8)(v >> 7);
    return p;
}

inline bool getCount(const xuc8*& p, const xuc8* end, xui32* v)
{
    if (p == end)
        return false;
    xui32 b = *p++;
    if ((b & 0x80) == 0) {
        *v = b;
        return true;
    }
    if (p == end)
        return false;
    *v = (b & 0x7F) | ((xui32)*p++ << 7);
    return true;
}

// A gap this short inside a run costs less as bytes of the run than as a
// new run's two counts.
constexpr xui32 kMinGap = 3;


// The first byte from i on that is not zero; n when none. Mostly zeros:
// 32 bytes at a time, then the word holding it.
inline xui32 nextNonZero(const xuc8* s, xui32 i, xui32 n)
{
    xui64 w[4];
    while (i + 32 <= n) {
        memcpy(w, s + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) != 0)
            break;
        i += 32;
    }
    while (i + 8 <= n) {
        memcpy(w, s + i, 8);
        if (w[0] != 0)
            return i + (xui32)(__builtin_ctzll(w[0]) >> 3);
        i += 8;
    }
    while (i < n && s[i] == 0)
        i++;
    return i;
}
// The first zero byte from i on; n when none. A word at a time: texts are
// short, a call would cost more than the search.
inline xui32 nextZero(const xuc8* s, xui32 i, xui32 n)
{
    constexpr xui64 kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (i + 8 <= n) {
        xui64 w;
        memcpy(&w, s + i, 8);
        xui64 z = (w - kOnes) & ~w & kHighs;
        if (z != 0)
            return i + (xui32)(__builtin_ctzll(z) >> 3);
        i += 8;
    }
    while (i < n && s[i] != 0)
        i++;
    return i;
}
} // namespace

xui32 sipTrsPack(const void* src, xui32 n, xuc8* out)
{
    const xuc8* s = static_cast<const xuc8*>(src);
    xuc8*       o = out;
    xui32       i = 0;
    while (i < n) {
        xui32 z = nextNonZero(s, i, n);
        if (z == n)
            break;
        // The run goes on over gaps too short to end it; its texts are
        // found a string at a time.
        xui32 e = z;
        while (e < n) {
            e = nextZero(s, e, n);
            xui32 g = e;
            while (g < n && s[g] == 0 && g - e < kMinGap)
                g++;
            if (g == n || g - e >= kMinGap)
                break;
            e = g;
        }
        o = putCount(o, z - i);
        o = putCount(o, e - z);
        // Most runs are a byte or two of a number: no call for those.
        if (e - z <= 8) {
            for (xui32 k = z; k < e; k++)
                *o++ = s[k];
        } else {
            memcpy(o, s + z, e - z);
            o += e - z;
        }
        i = e;
    }
    return (xui32)(o - out);
}

bool sipTrsUnpack(const xuc8* in, xui32 len, void* dst, xui32 n)
{
    xuc8* d = static_cast<xuc8*>(dst);
    memset(d, 0, n);
    const xuc8* p = in;
    const xuc8* end = in + len;
    xui32       i = 0;
    while (p < end) {
        xui32 skip = 0, lit = 0;
        if (!getCount(p, end, &skip) || !getCount(p, end, &lit) || lit > (xui32)(end - p) ||
            skip > n - i || lit > n - i - skip) {
            memset(d, 0, n);
            return false;
        }
        i += skip;
        memcpy(d + i, p, lit);
        p += lit;
        i += lit;
    }
    return true;
}
