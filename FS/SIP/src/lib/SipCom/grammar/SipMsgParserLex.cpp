// Lexical units of the SIP grammar and its escaped and masked trace lines.
#include "SipMsgParserInt.h"

#include "FS/SIP/SipCom/SipMsgApi.h"

namespace sipMsgParser {

// ---------------------------------------------------------------------------
// Lexical units.

namespace {

inline bool isWsp(const xuc8* p, const xuc8* end) { return apIsWsp(p, end); }
inline xui32 eolLen(const xuc8* p, const xuc8* end) { return apEolLen(p, end); }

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

inline bool isPairOctet(xuc8 c) { return apIsPairOctet(c); }
inline bool isQdOctet(xuc8 c) { return apIsQdOctet(c); }

}  // namespace

bool sipEol(ApGlb* g)
{
    xui32 e = eolLen(g->mInPtr, g->mEndPtr);
    g->mInPtr += e;
    return e != 0;
}

const xuc8* sipLwsEnd(const xuc8* s, const xuc8* end)
{
    const xuc8* p = s;
    while (isWsp(p, end))
        ++p;
    xui32 e = eolLen(p, end);
    // The optional "*WSP EOL" counts only as a whole, and only before a blank.
    p = (e != 0 && isWsp(p + e, end)) ? p + e : s;
    if (!isWsp(p, end))
        return s;
    while (isWsp(p, end))
        ++p;
    return p;
}

xui16 _xdSipMsgParser_FS_LWS(ApGlb* g)
{
    const xuc8* p = sipLwsEnd(g->mInPtr, g->mEndPtr);
    if (p == g->mInPtr)
        return 1;
    g->mInPtr = const_cast<xuc8*>(p);
    return 0;
}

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

const xuc8* sipQuotedScan(const xuc8* p, const xuc8* end)
{
    // A quote never runs into the next header line, only over a fold.
    return apQuotedScan(p, end, [](const xuc8* q, const xuc8* e) { return foldLen(q, e); });
}

xui16 sipQuotedString(ApGlb* g)
{
    xuc8* s = g->mInPtr;
    if (!apAt(g, '"'))
        return 1;
    // The units of _xdSipMsgParser_FS_QStr_P_2 in one loop.
    const xuc8* p = sipQuotedScan(s + 1, g->mEndPtr);
    const xuc8* end = g->mEndPtr;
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
const xuc8* enclosedEnd(const xuc8* p, const xuc8* end, bool* closed = nullptr)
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
            if (c == '>') {
                if (closed != nullptr)
                    *closed = true;
                return p;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                if (closed != nullptr)
                    *closed = true;
                return p;
            }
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

}  // namespace sipMsgParser

bool sipListValueOpen(const xc8* value, xui32 len)
{
    using namespace sipMsgParser;
    const xuc8* p = reinterpret_cast<const xuc8*>(value);
    const xuc8* end = p + len;
    while (p < end) {
        xuc8 c = *p;
        if (!kListStop[c]) {
            ++p;
        } else if (c == '"') {
            const xuc8* q = sipQuotedScan(p + 1, end);
            if (q >= end || *q != '"')
                return true;
            p = q + 1;
        } else if (c == '(' || c == '<') {
            bool closed = false;
            p = enclosedEnd(p, end, &closed);
            if (!closed)
                return true;
        } else {
            ++p;
        }
    }
    return false;
}

namespace sipMsgParser {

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
// Byte lines of the tracer.

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// name 'octets' in text: the received octets escaped for the log they go
// to, masked as under hdrName when one is given.
bool trcText(ApGlb* g, xui16 indent, const char* name, const char* hdrName, const xc8* p, xui32 n)
{
    xc8* start = apTrcOctetsHead(g, indent, name);
    if (start == nullptr)
        return false;
    // A copy cut at the end of the room fills it, so the room check below
    // also catches a cut.
    xui32 room = (xui32)(g->mTrcEnd - g->mTrcPtr);
    xui32 m = hdrName != nullptr ? sipMsgUtilLogText(hdrName, p, n, g->mTrcPtr, room)
                                 : uLogEscape(p, n, g->mTrcPtr, room);
    if (room == 0 || m + 2 > room)
        return apTrcOctetsCut(g, start);
    g->mTrcPtr += m;
    apTrcPut(g, "'\n", 2);
    return true;
}

}  // namespace

bool sipTrcOctets(ApGlb* g, xui16 indent, const char* name, const xc8* p, xui32 n)
{
    if (g->mIsOctetPrintStr != uFalse)
        return trcText(g, indent, name, nullptr, p, n);
    return apTrcOctets(g, indent, name, p, n);
}

bool sipTrcMaskedOctets(ApGlb* g, xui16 indent, const char* name, const char* hdrName, const xc8* p, xui32 n)
{
    if (g->mIsOctetPrintStr != uFalse)
        return trcText(g, indent, name, hdrName, p, n);
    xc8* start = apTrcOctetsHead(g, indent, name);
    if (start == nullptr)
        return false;
    // Masked straight into the trace area, then the octets are spread from
    // the last one back, each to two digits.
    xui32 room = (xui32)(g->mTrcEnd - g->mTrcPtr);
    xui32 m = sipMsgUtilMaskSecrets(hdrName, p, n, g->mTrcPtr, room);
    if (room == 0 || 2 * m + 3 > room)
        return apTrcOctetsCut(g, start);
    xc8* q = g->mTrcPtr;
    for (xui32 i = m; i-- > 0;) {
        xuc8 c = (xuc8)q[i];
        q[2 * i] = kHex[c >> 4];
        q[2 * i + 1] = kHex[c & 15];
    }
    g->mTrcPtr += 2 * m;
    apTrcPut(g, "'H\n", 3);
    return true;
}

}  // namespace sipMsgParser
