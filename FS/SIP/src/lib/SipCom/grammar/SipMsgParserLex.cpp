// Lexical units, numbers, arena copies and the bounded writes of the
// encoders and tracers shared by every rule of the SIP grammar.
#include "SipMsgParserInt.h"

#include "FS/SIP/SipCom/SipMsgApi.h"

namespace sipMsgParser {

// ---------------------------------------------------------------------------
// Literals at the cursor.

bool sipLit(ApGlb* g, const char* s, xui32 n)
{
    if ((xui32)(g->mEndPtr - g->mInPtr) < n || memcmp(g->mInPtr, s, n) != 0)
        return false;
    g->mInPtr += n;
    return true;
}

bool sipLitCase(ApGlb* g, const char* s, xui32 n)
{
    if ((xui32)(g->mEndPtr - g->mInPtr) < n)
        return false;
    for (xui32 i = 0; i < n; ++i) {
        xuc8 c = g->mInPtr[i];
        if (c >= 'A' && c <= 'Z')
            c = (xuc8)(c + ('a' - 'A'));
        if (c != (xuc8)s[i])   // s is lower case
            return false;
    }
    g->mInPtr += n;
    return true;
}

// ---------------------------------------------------------------------------
// Arena.

void* sipAlloc(ApGlb* g, void* field, xui32 size)
{
    // Offsets are 16-bit: arenas of this grammar are at most 64 KiB.
    g->mOffset = (xui16)(g->mPDUOffset + (xui16)(static_cast<xuc8*>(field) - g->mPDUAddr));
    void* p = genSlistNextPtr(g->mSList, size, g->mOffset, uFalse);
    if (p == nullptr) {
        g->mErrNo = apErr_ARENAFULL;
        return nullptr;
    }
    *static_cast<void**>(field) = p;
    return p;
}

xui16 sipCopy(ApGlb* g, xc8** field, const xuc8* p, xui32 n)
{
    xc8* d = static_cast<xc8*>(sipAlloc(g, field, n + 1));
    if (d == nullptr)
        return 1;
    memcpy(d, p, n);
    d[n] = '\0';
    return 0;
}

xui16 sipCopySpan(ApGlb* g, xui16* length, xc8** field, const xuc8* p, xui32 n)
{
    xc8* d = static_cast<xc8*>(sipAlloc(g, field, n));
    if (d == nullptr)
        return 1;
    memcpy(d, p, n);
    *length = (xui16)n;
    return 0;
}

// ---------------------------------------------------------------------------
// Numbers.

xui16 sipNumU32(ApGlb* g, xui32* out)
{
    const xuc8* p = g->mInPtr;
    xui32 n = sipScan(p, g->mEndPtr, _tokSipMsgParser_DIGIT, 11);
    g->mSelLen = (xui16)n;
    if (n == 0)
        return 1;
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

xui16 sipNumFixed(ApGlb* g, xui32 n, xui32* out)
{
    if ((xui32)(g->mEndPtr - g->mInPtr) < n)
        return 1;
    xui32 v = 0;
    for (xui32 i = 0; i < n; ++i) {
        xuc8 c = g->mInPtr[i];
        if (!_tokSipMsgParser_DIGIT[c])
            return 1;
        v = v * 10 + (xui32)(c - '0');
    }
    g->mSelLen = (xui16)n;
    *out = v;
    g->mInPtr += n;
    return 0;
}

// ---------------------------------------------------------------------------
// Lexical units.

namespace {

// Octets of the EOL starting at p (0 when none).
inline xui32 eolLen(const xuc8* p, const xuc8* end)
{
    if (p >= end)
        return 0;
    if (*p == '\n')
        return 1;
    if (*p == '\r')
        return (p + 1 < end && p[1] == '\n') ? 2 : 1;
    return 0;
}

inline bool isWsp(const xuc8* p, const xuc8* end) { return p < end && (*p == ' ' || *p == '\t'); }

// A fold at p (EOL then at least one SP or HT, and the blanks after it):
// its length, 0 when none.
inline xui32 foldLen(const xuc8* p, const xuc8* end)
{
    xui32 e = eolLen(p, end);
    if (e == 0 || !isWsp(p + e, end))
        return 0;
    const xuc8* q = p + e;
    while (isWsp(q, end))
        ++q;
    return (xui32)(q - p);
}

// The octet after a backslash that makes a quoted pair.
inline bool isPairOctet(xuc8 c) { return c <= 0x09 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x7F); }

inline bool isQdOctet(xuc8 c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x5B) || c >= 0x5D;
}

}  // namespace

bool sipEol(ApGlb* g)
{
    xui32 e = eolLen(g->mInPtr, g->mEndPtr);
    g->mInPtr += e;
    return e != 0;
}

xui16 _xdSipMsgParser_FS_LWS(ApGlb* g)
{
    const xuc8* end = g->mEndPtr;
    xuc8* s = g->mInPtr;
    xuc8* p = s;
    while (isWsp(p, end))
        ++p;
    xui32 e = eolLen(p, end);
    // The optional "*WSP EOL" counts only as a whole, and only before a blank.
    p = (e != 0 && isWsp(p + e, end)) ? p + e : s;
    if (!isWsp(p, end))
        return 1;
    while (isWsp(p, end))
        ++p;
    g->mInPtr = p;
    return 0;
}

void sipSWS(ApGlb* g) { (void)_xdSipMsgParser_FS_LWS(g); }

xui16 _xdSipMsgParser_FS_LWS_O_1(ApGlb* g)
{
    const xuc8* end = g->mEndPtr;
    xuc8* p = g->mInPtr;
    while (isWsp(p, end))
        ++p;
    xui32 e = eolLen(p, end);
    if (e == 0 || !isWsp(p + e, end))
        return 1;
    g->mInPtr = p + e;
    return 0;
}

xui16 _xdSipMsgParser_FS_QStr_P_2(ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr)
        return 1;
    if (*p == '\\') {
        if (p + 1 < g->mEndPtr && isPairOctet(p[1])) {
            g->mInPtr += 2;
            return 0;
        }
        return 1;
    }
    if (!isQdOctet(*p))
        return 1;
    g->mInPtr += 1;
    return 0;
}

xui16 sipQuotedString(ApGlb* g)
{
    xuc8* s = g->mInPtr;
    if (!sipAt(g, '"'))
        return 1;
    // The units of _xdSipMsgParser_FS_QStr_P_2 in one loop.
    const xuc8* p = s + 1;
    const xuc8* end = g->mEndPtr;
    while (p < end) {
        if (*p == '\\') {
            if (p + 1 >= end || !isPairOctet(p[1]))
                break;
            p += 2;
        } else if (isQdOctet(*p)) {
            ++p;
        } else {
            break;
        }
    }
    if (p >= end || *p != '"')
        return 1;
    g->mInPtr = const_cast<xuc8*>(p) + 1;
    return 0;
}

xui16 _xdSipMsgParser_FS_Payload_P_6(ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr)
        return 1;
    if (*p == '\r' || *p == '\n') {
        xui32 f = foldLen(p, g->mEndPtr);
        if (f == 0)
            return 1;
        g->mInPtr += f;
        return 0;
    }
    g->mInPtr += 1;
    return 0;
}

namespace {

// End of the comment (nested, quoted pairs skipped) or of the bracketed URI
// that starts at p, so that no comma inside splits a list. One left open
// ends at the line end: the sender marked the rest as one item.
const xuc8* enclosedEnd(const xuc8* p, const xuc8* end)
{
    const bool comment = *p == '(';
    xui32 depth = 0;
    while (p < end) {
        xuc8 c = *p;
        if (c == '\r' || c == '\n') {
            xui32 f = foldLen(p, end);
            if (f == 0)
                return p;
            p += f;
            continue;
        }
        ++p;
        if (!comment) {
            if (c == '>')
                return p;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return p;
        } else if (c == '\\' && p < end && isPairOctet(*p)) {
            ++p;
        }
    }
    return p;
}

}  // namespace

xui16 _xdSipMsgParser_FS_Payload2_P_9(ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr || *p == ',')
        return 1;
    if (*p == '"')
        return sipQuotedString(g);
    if (*p == '(' || *p == '<') {
        g->mInPtr = const_cast<xuc8*>(enclosedEnd(p, g->mEndPtr));
        return 0;
    }
    return _xdSipMsgParser_FS_Payload_P_6(g);
}

namespace {

// Octets that end a plain run of a list element.
constexpr std::array<bool, 256> kListStop = [] {
    std::array<bool, 256> t{};
    for (xuc8 c : {',', '"', '(', '<', '\r', '\n'})
        t[c] = true;
    return t;
}();

}  // namespace

void sipListItem(ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    while (p < end) {
        xuc8 c = *p;
        if (!kListStop[c]) {
            ++p;
        } else if (c == ',') {
            break;
        } else if (c == '"') {
            g->mInPtr = const_cast<xuc8*>(p);
            if (sipQuotedString(g) != 0)
                break;
            p = g->mInPtr;
        } else if (c == '(' || c == '<') {
            p = enclosedEnd(p, end);
        } else {
            xui32 f = foldLen(p, end);
            if (f == 0)
                break;
            p += f;
        }
    }
    g->mInPtr = const_cast<xuc8*>(p);
}

xui16 sipRawValue(ApGlb* g, bool list)
{
    const xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        return 1;
    xui32 units = 0;
    if (list) {
        while (_xdSipMsgParser_FS_Payload2_P_9(g) == 0)
            ++units;
    } else {
        while (_xdSipMsgParser_FS_Payload_P_6(g) == 0)
            ++units;
    }
    return units != 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Encoder writes.

void sipErr(ApGlb* g, const char* text) { apGlbErrAppend(g, text); }

xui16 sipErrNo(ApGlb* g, xui16 no, const char* text)
{
    g->mErrNo = no;
    apGlbErrAppend(g, text);
    return 1;
}

bool sipPut(ApGlb* g, const void* p, xui32 n)
{
    if (g->mEncPtr > g->mEncEnd || (xui32)(g->mEncEnd - g->mEncPtr) < n) {
        sipErrNo(g, apErr_NOSPACE, "[Buffer Space too small] ");
        return false;
    }
    memcpy(g->mEncPtr, p, n);
    g->mEncPtr += n;
    return true;
}

bool sipPutStr(ApGlb* g, const xc8* s) { return sipPut(g, s, (xui32)strlen(s)); }

xui32 sipFmtU32(xc8* buf, xui32 v, xui32 minDigits)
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

bool sipPutU32(ApGlb* g, xui32 v, xui32 minDigits)
{
    xc8 buf[10];
    return sipPut(g, buf, sipFmtU32(buf, v, minDigits));
}

xui16 sipEncEnd(ApGlb* g)
{
    if (g->mEncPtr >= g->mEncEnd)
        return sipErrNo(g, apErr_NOSPACE, "[Enc Space too small] ");
    *g->mEncPtr = '\0';
    return 0;
}

// ---------------------------------------------------------------------------
// Tracer writes.

namespace {

constexpr char kBlanks[] = "                                                                ";

bool trcRoom(ApGlb* g, xui32 n)
{
    if (g->mTrcPtr > g->mTrcEnd || (xui32)(g->mTrcEnd - g->mTrcPtr) < n) {
        sipErrNo(g, apErr_NOSPACE, "[Trace Space too small] ");
        return false;
    }
    return true;
}

void trcPut(ApGlb* g, const void* p, xui32 n)
{
    memcpy(g->mTrcPtr, p, n);
    g->mTrcPtr += n;
}

void trcIndent(ApGlb* g, xui16 indent)
{
    while (indent > 0) {
        xui32 k = indent < sizeof(kBlanks) - 1 ? indent : (xui32)sizeof(kBlanks) - 1;
        trcPut(g, kBlanks, k);
        indent = (xui16)(indent - k);
    }
}

}  // namespace

bool sipTrcLine(ApGlb* g, xui16 indent, const char* a, const char* b, xui32 blen)
{
    xui32 alen = (xui32)strlen(a);
    if (b != nullptr && blen == ~0u)
        blen = (xui32)strlen(b);
    xui32 n = indent + alen + (b != nullptr ? 1 + blen : 0) + 1;
    if (!trcRoom(g, n))
        return false;
    trcIndent(g, indent);
    trcPut(g, a, alen);
    if (b != nullptr) {
        trcPut(g, " ", 1);
        trcPut(g, b, blen);
    }
    trcPut(g, "\n", 1);
    return true;
}

bool sipTrcNum(ApGlb* g, xui16 indent, const char* name, xui32 v, xui32 minDigits)
{
    xc8 buf[10];
    xui32 n = sipFmtU32(buf, v, minDigits);
    return sipTrcLine(g, indent, name, buf, n);
}

bool sipTrcOpen(ApGlb* g, xui16 indent, const char* name) { return sipTrcLine(g, indent, name, "{", 1); }

bool sipTrcClose(ApGlb* g, xui16 indent) { return sipTrcLine(g, indent, "}"); }

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Indent, name and " '" of an octet line; null when they do not fit.
xc8* trcOctetsHead(ApGlb* g, xui16 indent, const char* name)
{
    xui32 alen = (xui32)strlen(name);
    if (!trcRoom(g, indent + alen + 2))
        return nullptr;
    xc8* start = g->mTrcPtr;
    trcIndent(g, indent);
    trcPut(g, name, alen);
    trcPut(g, " '", 2);
    return start;
}

bool trcOctetsCut(ApGlb* g, xc8* start)
{
    g->mTrcPtr = start;
    sipErrNo(g, apErr_NOSPACE, "[Trace Space too small] ");
    return false;
}

// name 'octets' in text: the received octets escaped for the log they go
// to, masked as under hdrName when one is given.
bool trcText(ApGlb* g, xui16 indent, const char* name, const char* hdrName, const xc8* p, xui32 n)
{
    xc8* start = trcOctetsHead(g, indent, name);
    if (start == nullptr)
        return false;
    // A copy cut at the end of the room fills it, so the room check below
    // also catches a cut.
    xui32 room = (xui32)(g->mTrcEnd - g->mTrcPtr);
    xui32 m = hdrName != nullptr ? sipMsgUtilLogText(hdrName, p, n, g->mTrcPtr, room)
                                 : uLogEscape(p, n, g->mTrcPtr, room);
    if (room == 0 || m + 2 > room)
        return trcOctetsCut(g, start);
    g->mTrcPtr += m;
    trcPut(g, "'\n", 2);
    return true;
}

}  // namespace

bool sipTrcOctets(ApGlb* g, xui16 indent, const char* name, const xc8* p, xui32 n)
{
    if (g->mIsOctetPrintStr != uFalse)
        return trcText(g, indent, name, nullptr, p, n);
    xc8* start = trcOctetsHead(g, indent, name);
    if (start == nullptr)
        return false;
    // the octets, apostrophe H, LF
    if ((xui32)(g->mTrcEnd - g->mTrcPtr) < 2 * n + 3)
        return trcOctetsCut(g, start);
    for (xui32 i = 0; i < n; ++i) {
        xuc8 c = (xuc8)p[i];
        xc8 h[2] = {kHex[c >> 4], kHex[c & 15]};
        trcPut(g, h, 2);
    }
    trcPut(g, "'H\n", 3);
    return true;
}

bool sipTrcMaskedOctets(ApGlb* g, xui16 indent, const char* name, const char* hdrName, const xc8* p, xui32 n)
{
    if (g->mIsOctetPrintStr != uFalse)
        return trcText(g, indent, name, hdrName, p, n);
    xc8* start = trcOctetsHead(g, indent, name);
    if (start == nullptr)
        return false;
    // Masked straight into the trace area, then the octets are spread from
    // the last one back, each to two digits.
    xui32 room = (xui32)(g->mTrcEnd - g->mTrcPtr);
    xui32 m = sipMsgUtilMaskSecrets(hdrName, p, n, g->mTrcPtr, room);
    if (room == 0 || 2 * m + 3 > room)
        return trcOctetsCut(g, start);
    xc8* q = g->mTrcPtr;
    for (xui32 i = m; i-- > 0;) {
        xuc8 c = (xuc8)q[i];
        q[2 * i] = kHex[c >> 4];
        q[2 * i + 1] = kHex[c & 15];
    }
    g->mTrcPtr += 2 * m;
    trcPut(g, "'H\n", 3);
    return true;
}

xui16 sipTrcEntryOpen(ApGlb* g, const char* kind, const char* name)
{
    xui32 klen = (xui32)strlen(kind), nlen = (xui32)strlen(name);
    if (!trcRoom(g, klen + 1 + nlen + 4))
        return 1;
    trcPut(g, kind, klen);
    trcPut(g, " ", 1);
    trcPut(g, name, nlen);
    trcPut(g, " ::\n", 4);
    return sipTrcLine(g, 0, "{") ? 0 : 1;
}

xui16 sipTrcEntryClose(ApGlb* g)
{
    if (!trcRoom(g, 3))   // "}", LF and the uncounted NUL
        return 1;
    trcPut(g, "}\n", 2);
    *g->mTrcPtr = '\0';
    return 0;
}

}  // namespace sipMsgParser
