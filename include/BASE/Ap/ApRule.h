// Helpers of hand-written grammar rules (kind 2): character classes, cursor
// tests and scans, literals, arena blocks, numbers, the bounded writes of
// encoders and trace printers, and the encoder's literal pool.
//
// Rules return 0 on success and 1 on failure, as the runtime expects; a
// failing decoder leaves the cursor where it began, and error 20 (the arena
// refused a block) is never swallowed by an alternative.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"

// ---------------------------------------------------------------------------
// Character classes: one 256-entry table each, 1 for members.

using ApCls = std::array<xuc8, 256>;

constexpr bool apIsAlnum(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// c is one of the characters of set.
constexpr bool apIsIn(const char* set, unsigned c)
{
    for (; *set != '\0'; ++set)
        if ((unsigned char)*set == c)
            return true;
    return false;
}
constexpr bool apIsHex(unsigned c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

template <typename P>
constexpr ApCls apMkCls(P pred)
{
    ApCls t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = pred(c) ? 1 : 0;
    return t;
}

inline constexpr ApCls apClsDigit = apMkCls([](unsigned c) { return c >= '0' && c <= '9'; });

// ---------------------------------------------------------------------------
// Cursor tests. Every byte looked at lies before mEndPtr.

inline bool apAt(const ApGlb* g, xuc8 c) { return g->mInPtr < g->mEndPtr && *g->mInPtr == c; }
inline bool apAtCls(const ApGlb* g, const ApCls& t) { return g->mInPtr < g->mEndPtr && t[*g->mInPtr]; }

// Bytes of class t from p on, at most limit.
inline xui32 apScan(const xuc8* p, const xuc8* end, const ApCls& t, xui32 limit = 0xffffffffu)
{
    const xuc8* s = p;
    const xuc8* stop = (xui64)(end - p) > limit ? p + limit : end;
    while (p < stop && t[*p])
        ++p;
    return (xui32)(p - s);
}

// ---------------------------------------------------------------------------
// Lexical pieces of the text grammars. Every byte looked at lies before end.

inline bool apIsWsp(const xuc8* p, const xuc8* end) { return p < end && (*p == ' ' || *p == '\t'); }
// Bytes of the line end (LF, CR LF or CR alone) at p, 0 when none.
inline xui32 apEolLen(const xuc8* p, const xuc8* end)
{
    if (p >= end)
        return 0;
    if (*p == '\n')
        return 1;
    if (*p == '\r')
        return (p + 1 < end && p[1] == '\n') ? 2 : 1;
    return 0;
}
// The byte after a backslash that makes a quoted pair, and a plain byte of
// quoted text (bare CR and LF included).
constexpr bool apIsPairOctet(xuc8 c) { return c <= 0x09 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x7F); }
constexpr bool apIsQdOctet(xuc8 c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x5B) || c >= 0x5D;
}
inline constexpr ApCls apClsQd = apMkCls([](unsigned c) { return apIsQdOctet((xuc8)c); });
// The high bit of each of the eight octets in v that is a quotation mark, a
// backslash or below 0x20; the lowest one set is exact, those above it may
// not be.
constexpr xui64 apQdStops8(xui64 v)
{
    constexpr xui64 k1 = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const xui64 q = v ^ (k1 * '"'), b = v ^ (k1 * '\\');
    return (((q - k1) & ~q) | ((b - k1) & ~b) | ((v - k1 * 0x20) & ~v)) & kHigh;
}
// Where a grammar takes CR and LF inside quotes as plain quoted text.
struct ApQdLineEnd {
    xui32 operator()(const xuc8*, const xuc8*) const { return 1; }
};
// From p, just after an opening quote, over plain bytes and quoted pairs:
// where they stop (the closing quote when the text is well formed). Eight
// octets at a time up to the first that needs a look. At a CR or LF, lineEnd
// gives how many octets the quote takes there (0: it ends before them).
template <class LineEnd = ApQdLineEnd>
inline const xuc8* apQuotedScan(const xuc8* p, const xuc8* end, LineEnd lineEnd = {})
{
    while (p < end) {
        if (end - p >= 8) {
            xui64 v;
            memcpy(&v, p, 8);
            const xui64 m = apQdStops8(v);
            if (m == 0) {
                p += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little)
                p += std::countr_zero(m) / 8;
        }
        const xuc8 c = *p;
        if (c == '\r' || c == '\n') {
            const xui32 f = lineEnd(p, end);
            if (f == 0)
                break;
            p += f;
        } else if (apClsQd[c]) {
            ++p;
        } else if (c == '\\' && p + 1 < end && apIsPairOctet(p[1])) {
            p += 2;
        } else {
            break;
        }
    }
    return p;
}
// A dotted IPv4 address of four groups of 1 to 3 digits at p: its length,
// 0 when a group is missing; what follows is not looked at.
inline xui32 apIpv4Len(const xuc8* p, const xuc8* end)
{
    const xuc8* q = p;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (q >= end || *q != '.')
                return 0;
            ++q;
        }
        xui32 n = apScan(q, end, apClsDigit, 3);
        if (n == 0)
            return 0;
        q += n;
    }
    return (xui32)(q - p);
}

// Exact and case-blind literal at the cursor (s in lower case for the
// latter); the cursor moves only on a match. Inline: rules try names one
// after another.
inline bool apLit(ApGlb* g, const char* s, xui32 n)
{
    if ((xui32)(g->mEndPtr - g->mInPtr) < n || memcmp(g->mInPtr, s, n) != 0)
        return false;
    g->mInPtr += n;
    return true;
}
inline bool apLitCase(ApGlb* g, const char* s, xui32 n)
{
    const xuc8* p = g->mInPtr;
    if ((xui32)(g->mEndPtr - p) < n)
        return false;
    for (xui32 i = 0; i < n; ++i) {
        xuc8 c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = (xuc8)(c + ('a' - 'A'));
        if (c != (xuc8)s[i])
            return false;
    }
    g->mInPtr += n;
    return true;
}
template <xui32 N>
inline bool apLit(ApGlb* g, const char (&s)[N]) { return apLit(g, s, N - 1); }
// Eight octets with 'A' to 'Z' turned to lower case.
constexpr xui64 apLower8(xui64 w)
{
    constexpr xui64 k1 = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const xui64 h = w & ~kHigh;
    const xui64 upper = (h + k1 * (0x80 - 'A')) & ~(h + k1 * (0x7F - 'Z')) & ~w & kHigh;
    return w | (upper >> 2);
}
// A literal of up to eight octets is compared as one word when the input
// has eight octets left.
template <xui32 N>
inline bool apLitCase(ApGlb* g, const char (&s)[N])
{
    constexpr xui32 n = N - 1;
    if constexpr (n > 0 && n <= 8 && std::endian::native == std::endian::little) {
        if (g->mEndPtr - g->mInPtr >= 8) {
            constexpr xui64 mask = n == 8 ? ~0ull : (1ull << (8 * n)) - 1;
            xui64 w, lit = 0;
            memcpy(&w, g->mInPtr, 8);
            // Shifts, not a copy: the word of a literal folds to a constant.
            for (xui32 i = 0; i < n; ++i)
                lit |= (xui64)(xuc8)s[i] << (8 * i);
            if (((apLower8(w) ^ lit) & mask) != 0)
                return false;
            g->mInPtr += n;
            return true;
        }
    }
    return apLitCase(g, s, n);
}

// ---------------------------------------------------------------------------
// Arena. field is the pointer member (inside the arena) that will hold the
// block; its offset from the data area's start is recorded so that a copy
// of the arena can be re-pointed. An arena made without pointer records
// hands out its blocks unrecorded. A refusal sets error 20 and returns null.

void* apAlloc(ApGlb* g, void* field, xui32 size);
// NUL-terminated copy of n bytes into *field.
xui16 apCopy(ApGlb* g, xc8** field, const xuc8* p, xui32 n);
// Raw copy of n bytes (no NUL) into *field, its length into *length.
xui16 apCopySpan(ApGlb* g, xui16* length, xc8** field, const xuc8* p, xui32 n);

// A refusal of the arena ends the whole decode.
inline bool apFatal(const ApGlb* g) { return g->mErrNo == apErr_ARENAFULL; }

// ---------------------------------------------------------------------------
// Numbers. Digits at the cursor into an unsigned 32-bit value, without
// writing into the input: none is a plain failure, more than 10 digits or a
// value above 4294967295 fail with error 25. The digit count goes to
// mSelLen; the cursor moves only on success.
xui16 apNumU32(ApGlb* g, xui32* out);
// Exactly n digits (n <= 9), not followed by a further digit check.
xui16 apNumFixed(ApGlb* g, xui32 n, xui32* out);

// ---------------------------------------------------------------------------
// Encoder writes: a piece is written whole or not at all; a refusal sets
// error 5 and appends "[Buffer Space too small] ". Reasons and rule names go
// to mErrMsg through apGlbErrAppend.

// Sets mErrNo, appends text, returns 1.
xui16 apErrNo(ApGlb* g, xui16 no, const char* text);
// Appends name and fails.
inline xui16 apFailAs(ApGlb* g, const char* name)
{
    apGlbErrAppend(g, name);
    return 1;
}
bool apPut(ApGlb* g, const void* p, xui32 n);
bool apPutStr(ApGlb* g, const xc8* s);
// Decimal text of v, at least minDigits digits (at most 10); its length.
xui32 apFmtU32(xc8* buf, xui32 v, xui32 minDigits);
bool apPutU32(ApGlb* g, xui32 v, xui32 minDigits = 1);
// Room for the longest number before it is written; else error 5.
inline bool apNumRoom(ApGlb* g)
{
    if (g->mEncPtr > g->mEncEnd || g->mEncEnd - g->mEncPtr < 10) {
        apErrNo(g, apErr_NOSPACE, "[Buffer Space too small] ");
        return false;
    }
    return true;
}
// The NUL behind an entry encoder's text, before mEncEnd; with no byte left
// "[Enc Space too small] " and error 5.
xui16 apEncEnd(ApGlb* g);

// ---------------------------------------------------------------------------
// Trace writes: whole lines, each tested against mTrcEnd first; a refusal
// sets error 5 and appends "[Trace Space too small] ".

// Whether n more bytes fit (else the refusal above).
bool apTrcRoom(ApGlb* g, xui32 n);
// Unchecked: room was asked for first.
void apTrcPut(ApGlb* g, const void* p, xui32 n);
void apTrcIndent(ApGlb* g, xui16 indent);

// indent blanks, a, then a blank and b (blen bytes; all of b when blen is
// ~0), LF.
bool apTrcLine(ApGlb* g, xui16 indent, const char* a, const char* b = nullptr, xui32 blen = ~0u);
// "name v" with at least minDigits digits.
bool apTrcNum(ApGlb* g, xui16 indent, const char* name, xui32 v, xui32 minDigits = 1);
// "name {" and "}".
bool apTrcOpen(ApGlb* g, xui16 indent, const char* name);
bool apTrcClose(ApGlb* g, xui16 indent);
// Indent, name and " '" of a byte line; null when they do not fit.
xc8* apTrcOctetsHead(ApGlb* g, xui16 indent, const char* name);
// Takes back a byte line begun at start and refuses it.
bool apTrcOctetsCut(ApGlb* g, xc8* start);
// "name 'bytes'" as they are with mIsOctetPrintStr set, else "name 'HEX'H",
// two upper-case digits a byte.
bool apTrcOctets(ApGlb* g, xui16 indent, const char* name, const xc8* p, xui32 n);
// First lines of an entry printer ("kind name ::", "{") and its end ("}",
// then a NUL that is not counted).
xui16 apTrcEntryOpen(ApGlb* g, const char* kind, const char* name);
xui16 apTrcEntryClose(ApGlb* g);

// ---------------------------------------------------------------------------
// The encoder's literal pool: each item as a length byte followed by its
// bytes, built at compile time from the item list, with the position of
// each item's length byte.

template <size_t N, size_t Bytes>
struct ApCutPool {
    xuc8  v[Bytes];
    xui16 pos[N];
};

template <size_t N>
constexpr size_t apCutPoolSize(const std::string_view (&items)[N])
{
    size_t n = 0;
    for (std::string_view s : items)
        n += 1 + s.size();
    return n;
}

template <size_t Bytes, size_t N>
constexpr ApCutPool<N, Bytes> apCutPoolBuild(const std::string_view (&items)[N])
{
    ApCutPool<N, Bytes> t{};
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
        t.pos[i] = (xui16)at;
        t.v[at++] = (xuc8)items[i].size();
        for (char c : items[i])
            t.v[at++] = (xuc8)c;
    }
    return t;
}

// Writes item of the pool.
template <size_t N, size_t Bytes>
inline bool apPutCut(ApGlb* g, const ApCutPool<N, Bytes>& pool, xui16 item)
{
    const xuc8* c = pool.v + pool.pos[item];
    return apPut(g, c + 1, c[0]);
}
