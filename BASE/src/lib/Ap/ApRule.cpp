// Helpers of hand-written grammar rules: literals, arena blocks, numbers and
// the bounded writes of encoders and trace printers.
#include "BASE/Ap/ApRule.h"

// ---------------------------------------------------------------------------
// Arena.

void* apAlloc(ApGlb* g, void* field, xui32 size)
{
    // The field receives the block's address only on success; on failure it keeps its old value
    // and mErrNo is apErr_ARENAFULL. Once the arena has pointers, field must itself lie inside the
    // arena, since it is passed on as a distance from the first data byte.
    const GenSlistPrim* prim = reinterpret_cast<const GenSlistPrim*>(g->mSList);
    void* p;
    if (prim->mNumOfPtr == 0) {
        p = genSlistNextPtr(g->mSList, size);
    } else {
        // 32 bits: arenas of 128 KiB and more hold fields past 64 KiB.
        xui32 off = (xui32)(static_cast<xc8*>(field) - (g->mSList + prim->mSlistOffset));
        p = genSlistNextPtr(g->mSList, size, off, uFalse);
    }
    if (p == nullptr) {
        g->mErrNo = apErr_ARENAFULL;
        return nullptr;
    }
    *static_cast<void**>(field) = p;
    return p;
}

// Allocates one byte more than n for the NUL, so n = 0 yields a valid empty string. Returns 0 on
// success and 1 on failure.
xui16 apCopy(ApGlb* g, xc8** field, const xuc8* p, xui32 n)
{
    xc8* d = static_cast<xc8*>(apAlloc(g, field, n + 1));
    if (d == nullptr)
        return 1;
    memcpy(d, p, n);
    d[n] = '\0';
    return 0;
}

// Unlike apCopy, adds no terminator, so readers must use the length. n must not exceed 65535 to
// fit it. The length is written last and stays untouched if the arena is full.
xui16 apCopySpan(ApGlb* g, xui16* length, xc8** field, const xuc8* p, xui32 n)
{
    xc8* d = static_cast<xc8*>(apAlloc(g, field, n));
    if (d == nullptr)
        return 1;
    memcpy(d, p, n);
    *length = (xui16)n;
    return 0;
}

// ---------------------------------------------------------------------------
// Numbers.

xui16 apNumU32(ApGlb* g, xui32* out)
{
    const xuc8* p = g->mInPtr;
    // The limit is one digit more than the longest 32-bit number, so an overlong run shows up as n
    // = 11 instead of being split.
    xui32 n = apScan(p, g->mEndPtr, apClsDigit, 11);
    g->mSelLen = (xui16)n;
    if (n == 0)
        return 1;
    // For equally long digit strings memcmp order is numeric order: 4294967295 passes, 4294967296
    // does not. Eleven digits fail even with leading zeros. Only this case sets mErrNo; finding no
    // digit just returns 1. Neither moves mInPtr.
    if (n > 10 || (n == 10 && memcmp(p, "4294967295", 10) > 0)) {
        g->mErrNo = apErr_VALUE;
        return 1;
    }
    xui64 v = 0;
    for (xui32 i = 0; i < n; ++i)
        v = v * 10 + (xui64)(p[i] - '0');
    *out = (xui32)v;
    g->mInPtr += n;
    return 0;
}

// Takes exactly n digits and ignores what follows: n = 3 on 12345 gives 123 and leaves 45. Up to 9
// digits always fit in 32 bits. On failure the input position, mSelLen and *out are unchanged.
xui16 apNumFixed(ApGlb* g, xui32 n, xui32* out)
{
    if ((xui32)(g->mEndPtr - g->mInPtr) < n)
        return 1;
    xui32 v = 0;
    for (xui32 i = 0; i < n; ++i) {
        xuc8 c = g->mInPtr[i];
        if (!apClsDigit[c])
            return 1;
        v = v * 10 + (xui32)(c - '0');
    }
    g->mSelLen = (xui16)n;
    *out = v;
    g->mInPtr += n;
    return 0;
}

// ---------------------------------------------------------------------------
// Encoder writes.

xui16 apErrNo(ApGlb* g, xui16 no, const char* text)
{
    // Replaces any earlier error number. The constant 1 lets a rule fail with a single return
    // statement.
    g->mErrNo = no;
    apGlbErrAppend(g, text);
    return 1;
}

bool apPut(ApGlb* g, const void* p, xui32 n)
{
    // The pointer comparison comes first because a negative distance would turn into a huge
    // unsigned room. An exact fit is allowed, so no byte is reserved for the NUL; apEncEnd checks
    // that.
    if (g->mEncPtr > g->mEncEnd || (xui32)(g->mEncEnd - g->mEncPtr) < n) {
        apErrNo(g, apErr_NOSPACE, "[Buffer Space too small] ");
        return false;
    }
    memcpy(g->mEncPtr, p, n);
    g->mEncPtr += n;
    return true;
}

bool apPutStr(ApGlb* g, const xc8* s) { return apPut(g, s, (xui32)strlen(s)); }

// Digits come out lowest first and are reversed: 42 with minDigits 4 builds 2, 4, 0, 0 and returns
// 0042. buf needs 10 bytes, the padding limit, and gets no NUL.
xui32 apFmtU32(xc8* buf, xui32 v, xui32 minDigits)
{
    xc8 tmp[10];
    xui32 n = 0;
    do {
        tmp[n++] = (xc8)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < minDigits && n < sizeof(tmp))
        tmp[n++] = '0';
    for (xui32 i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    return n;
}

bool apPutU32(ApGlb* g, xui32 v, xui32 minDigits)
{
    xc8 buf[10];
    return apPut(g, buf, apFmtU32(buf, v, minDigits));
}

// mEncPtr stays on the NUL, so the terminator is not counted in the encoded length.
xui16 apEncEnd(ApGlb* g)
{
    if (g->mEncPtr >= g->mEncEnd)
        return apErrNo(g, apErr_NOSPACE, "[Enc Space too small] ");
    *g->mEncPtr = '\0';
    return 0;
}

// ---------------------------------------------------------------------------
// Trace writes.

namespace {
constexpr char kBlanks[] = "                                                                ";
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

bool apTrcRoom(ApGlb* g, xui32 n)
{
    if (g->mTrcPtr > g->mTrcEnd || (xui32)(g->mTrcEnd - g->mTrcPtr) < n) {
        apErrNo(g, apErr_NOSPACE, "[Trace Space too small] ");
        return false;
    }
    return true;
}

// Does no bound check; callers first reserve the full size with apTrcRoom.
void apTrcPut(ApGlb* g, const void* p, xui32 n)
{
    memcpy(g->mTrcPtr, p, n);
    g->mTrcPtr += n;
}

void apTrcIndent(ApGlb* g, xui16 indent)
{
    while (indent > 0) {
        // sizeof counts the array's NUL, hence the minus 1. Deeper indents are written in several
        // pieces.
        xui32 k = indent < sizeof(kBlanks) - 1 ? indent : (xui32)sizeof(kBlanks) - 1;
        apTrcPut(g, kBlanks, k);
        indent = (xui16)(indent - k);
    }
}

bool apTrcLine(ApGlb* g, xui16 indent, const char* a, const char* b, xui32 blen)
{
    xui32 alen = (xui32)strlen(a);
    // A length of ~0u asks for b to be measured; other callers pass the length because their text
    // may lack a NUL, as in apTrcNum.
    if (b != nullptr && blen == ~0u)
        blen = (xui32)strlen(b);
    // The whole line is reserved at once, so it is written completely or not at all. Indent 2,
    // "id" and "7" need 2 + 2 + 2 + 1 = 7 bytes.
    xui32 n = indent + alen + (b != nullptr ? 1 + blen : 0) + 1;
    if (!apTrcRoom(g, n))
        return false;
    apTrcIndent(g, indent);
    apTrcPut(g, a, alen);
    if (b != nullptr) {
        apTrcPut(g, " ", 1);
        apTrcPut(g, b, blen);
    }
    apTrcPut(g, "\n", 1);
    return true;
}

bool apTrcNum(ApGlb* g, xui16 indent, const char* name, xui32 v, xui32 minDigits)
{
    xc8 buf[10];
    xui32 n = apFmtU32(buf, v, minDigits);
    return apTrcLine(g, indent, name, buf, n);
}

bool apTrcOpen(ApGlb* g, xui16 indent, const char* name) { return apTrcLine(g, indent, name, "{", 1); }

bool apTrcClose(ApGlb* g, xui16 indent) { return apTrcLine(g, indent, "}"); }

// Returns where the line began, so that apTrcOctetsCut can take the head back when the data turns
// out not to fit; null means nothing was written.
xc8* apTrcOctetsHead(ApGlb* g, xui16 indent, const char* name)
{
    xui32 alen = (xui32)strlen(name);
    if (!apTrcRoom(g, indent + alen + 2))
        return nullptr;
    xc8* start = g->mTrcPtr;
    apTrcIndent(g, indent);
    apTrcPut(g, name, alen);
    apTrcPut(g, " '", 2);
    return start;
}

bool apTrcOctetsCut(ApGlb* g, xc8* start)
{
    g->mTrcPtr = start;
    apErrNo(g, apErr_NOSPACE, "[Trace Space too small] ");
    return false;
}

bool apTrcOctets(ApGlb* g, xui16 indent, const char* name, const xc8* p, xui32 n)
{
    xc8* start = apTrcOctetsHead(g, indent, name);
    if (start == nullptr)
        return false;
    const xui32 room = (xui32)(g->mTrcEnd - g->mTrcPtr);
    if (g->mIsOctetPrintStr != uFalse) {
        // the bytes, apostrophe, LF
        if ((xui64)n + 2 > room)
            return apTrcOctetsCut(g, start);
        apTrcPut(g, p, n);
        apTrcPut(g, "'\n", 2);
        return true;
    }
    // two digits a byte, apostrophe H, LF
    if (2 * (xui64)n + 3 > room)
        return apTrcOctetsCut(g, start);
    // High half first, so 63 becomes 3F. Three bytes take 6 digits plus the 3 closing characters,
    // 9 in all.
    for (xui32 i = 0; i < n; ++i) {
        xuc8 c = (xuc8)p[i];
        xc8 h[2] = {kHex[c >> 4], kHex[c & 15]};
        apTrcPut(g, h, 2);
    }
    apTrcPut(g, "'H\n", 3);
    return true;
}

// Returns 0 for success, the opposite sense of the bool helpers. The heading and the brace line
// are reserved separately, so a failure on the brace leaves the heading in place.
xui16 apTrcEntryOpen(ApGlb* g, const char* kind, const char* name)
{
    xui32 klen = (xui32)strlen(kind), nlen = (xui32)strlen(name);
    if (!apTrcRoom(g, klen + 1 + nlen + 4))
        return 1;
    apTrcPut(g, kind, klen);
    apTrcPut(g, " ", 1);
    apTrcPut(g, name, nlen);
    apTrcPut(g, " ::\n", 4);
    return apTrcLine(g, 0, "{") ? 0 : 1;
}

xui16 apTrcEntryClose(ApGlb* g)
{
    if (!apTrcRoom(g, 3))   // "}", LF and the uncounted NUL
        return 1;
    // mTrcPtr stops at the NUL, so a following entry overwrites it and the trace remains one
    // string.
    apTrcPut(g, "}\n", 2);
    *g->mTrcPtr = '\0';
    return 0;
}
