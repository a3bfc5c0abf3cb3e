// Decoders of the header value codec: the common rules and the values.
// Alternatives are picked by their first character and never re-entered: a
// rule that matched stays matched when what follows it fails.
#include <cstring>

#include "BcmSipAbnfInt.h"

namespace bcmSipAbnf {

namespace {

inline bool isWsp(const xuc8* p, const xuc8* end) { return apIsWsp(p, end); }

// Folds ASCII letters only and leaves other bytes as they are, independent of the locale.
inline xuc8 lower(xuc8 c) { return (c >= 'A' && c <= 'Z') ? (xuc8)(c + ('a' - 'A')) : c; }

// 1*4HEXDIG at p, not followed by "." (that group starts an IPv4 tail).
inline xui32 hex4Len(const xuc8* p, const xuc8* end)
{
    xui32 n = apScan(p, end, _tokBcmSipAbnf_HEXDIG, 4);
    if (n == 0 || (p + n < end && p[n] == '.'))
        return 0;
    return n;
}

// hex4 *( ":" hex4 ), never taking the first colon of "::".
xui32 hexSeqLen(const xuc8* p, const xuc8* end)
{
    const xuc8* s = p;
    xui32 n = hex4Len(p, end);
    if (n == 0)
        return 0;
    p += n;
    // Looks one character past the colon: in "fe80::1" the loop stops after four characters, and
    // the caller sees the "::" untouched. A colon at the very end of the text is not taken either.
    while (p + 1 < end && p[0] == ':' && p[1] != ':') {
        n = hex4Len(p + 1, end);
        // p still stands before the colon here, which bcmIpv6RefLen relies on to find the ":" that
        // leads an IPv4 tail.
        if (n == 0)
            break;
        p += 1 + n;
    }
    return (xui32)(p - s);
}

inline bool atDColon(const xuc8* p, const xuc8* end) { return p + 1 < end && p[0] == ':' && p[1] == ':'; }

// A new node in *field, its value decoded by dec (which sets every member
// it is read by); on failure the field is null again and the cursor where
// it was.
template <typename Node, typename Dec>
xui16 addNode(ApGlb* g, Node** field, Dec dec)
{
    Node* n = static_cast<Node*>(apAlloc(g, field, sizeof(Node)));
    if (n == nullptr)
        return 1;
    // The decoder is handed only the value, so the link has to be set here; without it the list
    // would have no end.
    n->next = nullptr;
    if (dec(g, &n->value) != 0) {
        *field = nullptr;
        return 1;
    }
    return 0;
}

// elem *( SWS sep SWS elem ) into *head. A failed repetition ends the list;
// an arena refusal fails it with the cursor back at its start.
template <typename Node, typename Dec>
xui16 decList(ApGlb* g, Node** head, xuc8 sep, Dec dec)
{
    // For "a,b," the second comma is read, no element follows, and the cursor returns to before
    // that comma: the result is a success with two nodes and "," left unread. Only a missing first
    // element or an arena refusal makes the list fail.
    xuc8* start = g->mInPtr;
    if (addNode(g, head, dec) != 0)
        return 1;
    Node* last = *head;
    for (;;) {
        xuc8* s = g->mInPtr;
        if (!bcmSep(g, sep))
            break;
        if (addNode(g, &last->next, dec) != 0) {
            g->mInPtr = s;
            // A failed element alone does not tell a mismatch from a full arena; apFatal does. In
            // the fatal case the nodes read so far stay linked at *head, so callers go by the
            // return code and not by the pointer.
            if (apFatal(g)) {
                g->mInPtr = start;
                return 1;
            }
            break;
        }
        last = last->next;
    }
    return 0;
}

// SWS sep SWS and one element appended after *last (or as the head); on
// failure nothing is added and the cursor is back before the separator.
template <typename Node, typename Dec>
xui16 appendAfter(ApGlb* g, xuc8 sep, Node** head, Node** last, Dec dec)
{
    xuc8* s = g->mInPtr;
    if (!bcmSep(g, sep))
        return 1;
    // *last is null until the first element is in, so the caller starts with last and head both
    // null. Afterwards the link to fill is the last node's next, and *last moves on only after
    // success.
    Node** field = *last != nullptr ? &(*last)->next : head;
    // Returns the same 1 for no further element and for a full arena; a caller that has to tell
    // them apart asks apFatal after its loop.
    if (addNode(g, field, dec) != 0) {
        g->mInPtr = s;
        return 1;
    }
    *last = *field;
    return 0;
}

// A keyword alternative: key EQUAL, then the value; on failure the cursor
// is back and the caller tries the generic alternative.
template <typename Dec>
bool keyValue(ApGlb* g, const char* key, xui32 n, Dec dec)
{
    xuc8* s = g->mInPtr;
    // dec runs only once the key and its "=" have matched, and its failure also undoes the key.
    // The generic alternative then starts again at the key's first letter.
    if (bcmKeyEq(g, key, n) && dec() == 0)
        return true;
    g->mInPtr = s;
    return false;
}
// Takes the length from the literal: N counts the terminating zero, so "+g.3gpp.trf" has N = 12
// and is compared over 11 characters.
template <xui32 N, typename Dec>
bool keyValue(ApGlb* g, const char (&key)[N], Dec dec)
{
    return keyValue(g, key, N - 1, dec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Common rules.

void bcmSwsRest(ApGlb* g)
{
    // Takes white space with at most one folded line end in it. A line end belongs to the value
    // only when white space follows it; otherwise the cursor stops before it, past the blanks
    // already skipped.
    const xuc8* end = g->mEndPtr;
    xuc8* p = g->mInPtr;
    while (isWsp(p, end))
        ++p;
    xui32 e = apEolLen(p, end);
    if (e != 0 && isWsp(p + e, end)) {
        p += e;
        while (isWsp(p, end))
            ++p;
    }
    g->mInPtr = p;
}

// The literal is matched as a prefix and the separator behind it settles the match: with key
// "ccf", the text "ccfx=1" passes the first test, fails at the "x", and the cursor goes back.
bool bcmKeyEq(ApGlb* g, const char* key, xui32 n)
{
    xuc8* s = g->mInPtr;
    if (apLitCase(g, key, n) && bcmSep(g, '='))
        return true;
    g->mInPtr = s;
    return false;
}

xui16 _xdBcmSipAbnf_Token(ApGlb* g, xc8** field)
{
    // An empty run is no token. The cursor moves only after the copy has succeeded, so a failure
    // needs no restoring.
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokBcmSipAbnf_Token_P_1);
    if (n == 0 || apCopy(g, field, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

// Tells a quoted string that was too long from one that was malformed, since both return 1 and a
// caller may then accept the parameter name alone. The decoders set it and do not clear it, so it
// stays set across values.
bool g_bcmQStrPast = false;

xui16 _xdBcmSipAbnf_BCM_QStr(ApGlb* g, BCM_QStr* q)
{
    if (!apAt(g, '"'))
        return 1;
    const xuc8* s = g->mInPtr + 1;
    const xuc8* end = g->mEndPtr;
    // If no closing quote is found the scan reaches the end, so the bound is tested before the
    // character is read. n counts the text between the quotes.
    const xuc8* p = apQuotedScan(s, end);
    xui32 n = (xui32)(p - s);
    if (p >= end || *p != '"')
        return 1;
    if (n > BCM_QSTR_LEN) {
        g_bcmQStrPast = true;
        return 1;
    }
    // The text goes into the fixed array inside the value, as written between the quotes and
    // without a terminating zero: readers must use length.
    memcpy(q->value, s, n);
    q->length = (xui16)n;
    g->mInPtr = const_cast<xuc8*>(p) + 1;
    _xdBcmSipAbnf_SWS(g);
    return 0;
}

xui32 bcmIpv4Len(const ApGlb* g) { return apIpv4Len(g->mInPtr, g->mEndPtr); }

// A label, a dot and a non-empty rest are required: "home.net" gives 4 + 1 + 3 = 8, while a name
// without a dot gives 0 and is left to the token alternative of the generic value.
xui32 bcmHostNameValLen(const ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    xui32 a = apScan(p, end, _tokBcmSipAbnf_HostNameVal_P_1);
    if (a == 0 || p + a >= end || p[a] != '.')
        return 0;
    xui32 b = apScan(p + a + 1, end, _tokBcmSipAbnf_HostNameVal_P_5);
    return b == 0 ? 0 : a + 1 + b;
}

// The length includes both brackets: "[2001:db8::1]" gives 1 + 8 + 2 + 1 + 1 = 13. Nothing is
// consumed; decAddress moves the cursor.
xui32 bcmIpv6RefLen(const ApGlb* g)
{
    const xuc8* end = g->mEndPtr;
    const xuc8* p = g->mInPtr;
    if (p >= end || *p != '[')
        return 0;
    ++p;
    // hexpart: hexseq / hexseq "::" [ hexseq ] / "::" [ hexseq ]
    if (atDColon(p, end)) {
        // What follows "::" may be empty, so a result of 0 is fine here and "[::]" has length 4.
        // Without the "::" the leading sequence is mandatory.
        p += 2;
        p += hexSeqLen(p, end);
    } else {
        xui32 n = hexSeqLen(p, end);
        if (n == 0)
            return 0;
        p += n;
        if (atDColon(p, end)) {
            p += 2;
            p += hexSeqLen(p, end);
        }
    }
    // [ ":" IPv4address ]
    if (p < end && *p == ':') {
        xui32 n = apIpv4Len(p + 1, end);
        if (n != 0)
            p += 1 + n;
    }
    if (p >= end || *p != ']')
        return 0;
    return (xui32)(p + 1 - g->mInPtr);
}

namespace {

// IPv4 (first digit) or IPv6 reference ("["): the choice and the copy.
template <typename H>
xui16 decAddress(ApGlb* g, H* h, xc8** v4, xc8** v6)
{
    // A leading digit does not make it an address: a host name may start with one too. Then 1 is
    // returned with the cursor unmoved, and the caller goes on to its name alternative.
    if (apAtCls(g, _tokBcmSipAbnf_DIGIT)) {
        if (xui32 n = bcmIpv4Len(g)) {
            if (apCopy(g, v4, g->mInPtr, n) != 0)
                return 1;
            // The literals 1 and 2 stand for the IPv4 and IPv6 choices of both host types, so they
            // must agree with the constants that bcmGenValText and bcmHostText compare against.
            h->choice = 1;
            g->mInPtr += n;
            return 0;
        }
    } else if (apAt(g, '[')) {
        if (xui32 n = bcmIpv6RefLen(g)) {
            // The brackets are dropped from the copy but not from the cursor's move: "[::1]"
            // stores three characters and advances by five.
            if (apCopy(g, v6, g->mInPtr + 1, n - 2) != 0)
                return 1;
            h->choice = 2;
            g->mInPtr += n;
            return 0;
        }
    }
    return 1;
}

}  // namespace

xui16 _xdBcmSipAbnf_BCM_HostVal(ApGlb* g, BCM_HostVal* h)
{
    if (decAddress(g, h, &h->u.mIpv4, &h->u.mIpv6literal) == 0)
        return 0;
    // A refused copy must end the decoding here; otherwise the address text could be tried again
    // as a name.
    if (apFatal(g))
        return 1;
    xui32 n = bcmHostNameValLen(g);
    if (n == 0 || apCopy(g, &h->u.mHostNameVal, g->mInPtr, n) != 0)
        return 1;
    h->choice = BCM_HostVal_mHostNameVal_chosen;
    g->mInPtr += n;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_Host(ApGlb* g, BCM_Host* h)
{
    if (decAddress(g, h, &h->u.mIpv4, &h->u.mIpv6literal) == 0)
        return 0;
    if (apFatal(g))
        return 1;
    // A single run of name characters is enough here, with no dot demanded, so a plain one-label
    // name is a host where BCM_HostVal would refuse it.
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokBcmSipAbnf_HostName_P_1);
    if (n == 0 || apCopy(g, &h->u.mHostName, g->mInPtr, n) != 0)
        return 1;
    h->choice = BCM_Host_mHostName_chosen;
    g->mInPtr += n;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_GenVal(ApGlb* g, BCM_GenVal* v)
{
    if (g->mInPtr >= g->mEndPtr)
        return 1;
    xuc8 c = *g->mInPtr;
    if (c == '"') {
        if (_xdBcmSipAbnf_BCM_QStr(g, &v->u.mQStr) != 0)
            return 1;
        v->choice = BCM_GenVal_mQStr_chosen;
        return 0;
    }
    // The host form is tried before the token, because a token would also take the start of many
    // host names. A word without a dot fails the host test and ends as a token. The union may be
    // written twice, so choice is set only after a success.
    if (c == '-' || c == '[' || apIsAlnum(c)) {
        if (_xdBcmSipAbnf_BCM_HostVal(g, &v->u.mHostVal) == 0) {
            v->choice = BCM_GenVal_mHostVal_chosen;
            return 0;
        }
        if (apFatal(g))
            return 1;
    }
    if (_xdBcmSipAbnf_Token(g, &v->u.mToken) != 0)
        return 1;
    v->choice = BCM_GenVal_mToken_chosen;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_GenPrm_O_2(ApGlb* g, BCM_GenPrm* p)
{
    xuc8* s = g->mInPtr;
    // A missing "=" and an unreadable value both return 1 with the cursor before the separator.
    // The presence bit is added with |=, so the caller must have cleared bit_mask first.
    if (!bcmSep(g, '='))
        return 1;
    if (_xdBcmSipAbnf_BCM_GenVal(g, &p->mPrmValue) != 0) {
        g->mInPtr = s;
        return 1;
    }
    p->bit_mask |= BCM_GenPrm_mPrmValue_present;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_GenPrm(ApGlb* g, BCM_GenPrm* p)
{
    xuc8* s = g->mInPtr;
    p->bit_mask = 0;
    if (_xdBcmSipAbnf_Token(g, &p->mPrmName) != 0)
        return 1;
    // A name without a readable value is taken alone, before its "=".
    if (_xdBcmSipAbnf_BCM_GenPrm_O_2(g, p) != 0 && apFatal(g)) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_GenParmList_P_2(ApGlb* g, BCM_GenParmList_** head, BCM_GenParmList_** last)
{
    return appendAfter(g, ';', head, last, _xdBcmSipAbnf_BCM_GenPrm);
}

// The returned pointer leads into the decoded value, so it lives no longer than that. A quoted
// text has no terminating zero and must be read by *len; an unknown choice or a null text gives ""
// with length 0.
const xc8* bcmGenValText(const BCM_GenVal* v, xui32* len)
{
    const xc8* t = "";
    switch (v->choice) {
    case BCM_GenVal_mHostVal_chosen:
        t = v->u.mHostVal.choice == BCM_HostVal_mIpv4_chosen          ? v->u.mHostVal.u.mIpv4
            : v->u.mHostVal.choice == BCM_HostVal_mIpv6literal_chosen ? v->u.mHostVal.u.mIpv6literal
                                                                      : v->u.mHostVal.u.mHostNameVal;
        break;
    case BCM_GenVal_mQStr_chosen:
        *len = v->u.mQStr.length < BCM_QSTR_LEN ? v->u.mQStr.length : BCM_QSTR_LEN;
        return reinterpret_cast<const xc8*>(v->u.mQStr.value);
    case BCM_GenVal_mToken_chosen: t = v->u.mToken; break;
    default: break;
    }
    if (t == nullptr)
        t = "";
    *len = (xui32)strlen(t);
    return t;
}

const xc8* bcmHostText(const BCM_Host* h)
{
    const xc8* t = h->choice == BCM_Host_mIpv4_chosen          ? h->u.mIpv4
                   : h->choice == BCM_Host_mIpv6literal_chosen ? h->u.mIpv6literal
                                                               : h->u.mHostName;
    return t != nullptr ? t : "";
}

// ---------------------------------------------------------------------------
// P-Visited-Network-ID.

xui16 _xdBcmSipAbnf_BCM_VNetworkSpec(ApGlb* g, BCM_VNetworkSpec* s)
{
    xuc8* start = g->mInPtr;
    if (apAt(g, '"')) {
        if (_xdBcmSipAbnf_BCM_QStr(g, &s->u.mQStr) != 0)
            return 1;
        s->choice = BCM_VNetworkSpec_mQStr_chosen;
    } else {
        if (_xdBcmSipAbnf_Token(g, &s->u.mToken) != 0)
            return 1;
        s->choice = BCM_VNetworkSpec_mToken_chosen;
    }
    // The parameters are optional: the first one that fails ends the loop before its semicolon. A
    // full arena ends it in the same way, hence the test after the loop, which turns that case
    // into a failure of the whole element.
    BCM_GenParmList_* last = nullptr;
    s->mGenParmList = nullptr;
    while (_xdBcmSipAbnf_BCM_GenParmList_P_2(g, &s->mGenParmList, &last) == 0) {
    }
    if (apFatal(g)) {
        g->mInPtr = start;
        return 1;
    }
    // Assigned and not or-ed, since the node's memory holds no cleared mask at this point.
    s->bit_mask = s->mGenParmList != nullptr ? BCM_VNetworkSpec_mGenParmList_present : 0;
    return 0;
}

// Appends to an existing list: *last must already point to a node, as there is no head to fall
// back on. On failure *last is unchanged.
xui16 _xdBcmSipAbnf_BCM_PVisitNetIDValue_P_2(ApGlb* g, BCM_PVisitNetIDValue_** last)
{
    xuc8* s = g->mInPtr;
    if (!bcmSep(g, ','))
        return 1;
    if (addNode(g, &(*last)->next, _xdBcmSipAbnf_BCM_VNetworkSpec) != 0) {
        g->mInPtr = s;
        return 1;
    }
    *last = (*last)->next;
    return 0;
}

xui16 _xdpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb* g)
{
    // For a list value the decoded message is just the pointer to the first node, so mDecMsg is
    // read as the address of that pointer.
    auto** head = reinterpret_cast<BCM_PVisitNetIDValue_**>(g->mDecMsg);
    *head = nullptr;
    return decList(g, head, ',', _xdBcmSipAbnf_BCM_VNetworkSpec);
}

// ---------------------------------------------------------------------------
// P-Charging-Function-Addresses.

xui16 _xdBcmSipAbnf_BCM_ChargeAddrPrm(ApGlb* g, BCM_ChargeAddrPrm* p)
{
    if (g->mInPtr >= g->mEndPtr)
        return 1;
    // The first letter only saves useless comparisons. A parameter such as "cha=1" passes the test
    // for "c", fails the keyword, and is read as a generic parameter.
    xuc8 c = lower(*g->mInPtr);
    if (c == 'c' && keyValue(g, "ccf", 3, [&] { return _xdBcmSipAbnf_BCM_GenVal(g, &p->u.mCcfPrm); })) {
        p->choice = BCM_ChargeAddrPrm_mCcfPrm_chosen;
        return 0;
    }
    if (c == 'e' && keyValue(g, "ecf", 3, [&] { return _xdBcmSipAbnf_BCM_GenVal(g, &p->u.mEcfPrm); })) {
        p->choice = BCM_ChargeAddrPrm_mEcfPrm_chosen;
        return 0;
    }
    // keyValue returns false for a full arena too, so that case is sorted out before the generic
    // alternative may run.
    if (apFatal(g) || _xdBcmSipAbnf_BCM_GenPrm(g, &p->u.mGenPrm) != 0)
        return 1;
    p->choice = BCM_ChargeAddrPrm_mGenPrm_chosen;
    return 0;
}

xui16 _xdpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb* g)
{
    auto** head = reinterpret_cast<BCM_PChargingFnAddrValue_**>(g->mDecMsg);
    *head = nullptr;
    return decList(g, head, ';', _xdBcmSipAbnf_BCM_ChargeAddrPrm);
}

// ---------------------------------------------------------------------------
// P-Charging-Vector.

xui16 _xdBcmSipAbnf_BCM_PChgVecPrm(ApGlb* g, BCM_PChgVecPrm* p)
{
    if (g->mInPtr >= g->mEndPtr)
        return 1;
    // Wraps the target member into a decoder without arguments, as keyValue expects; the value is
    // read when keyValue calls it, after the "=".
    auto genVal = [g](BCM_GenVal* v) { return [g, v] { return _xdBcmSipAbnf_BCM_GenVal(g, v); }; };
    bool hit = false;
    switch (lower(*g->mInPtr)) {
    case 'c':
        hit = keyValue(g, "cha", 3, genVal(&p->u.mChaParm));
        // The choice is stored even when the keyword failed. That does no harm: the generic
        // alternative overwrites it, and if that fails too the node is dropped by addNode.
        p->choice = BCM_PChgVecPrm_mChaParm_chosen;
        break;
    case 'i':
        // Takes a host and not a generic value, so quoted strings are refused here and a name
        // needs no dot.
        hit = keyValue(g, "icid-generated-at", 17, [&] { return _xdBcmSipAbnf_BCM_Host(g, &p->u.mIcidGenAddr); });
        p->choice = BCM_PChgVecPrm_mIcidGenAddr_chosen;
        break;
    case 'o':
        hit = keyValue(g, "orig-ioi", 8, genVal(&p->u.mOrigIoi));
        p->choice = BCM_PChgVecPrm_mOrigIoi_chosen;
        break;
    case 't':
        hit = keyValue(g, "term-ioi", 8, genVal(&p->u.mTermIoi));
        p->choice = BCM_PChgVecPrm_mTermIoi_chosen;
        break;
    default: break;
    }
    if (hit)
        return 0;
    if (apFatal(g) || _xdBcmSipAbnf_BCM_GenPrm(g, &p->u.mGenPrm) != 0)
        return 1;
    p->choice = BCM_PChgVecPrm_mGenPrm_chosen;
    return 0;
}

xui16 _xdpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb* g)
{
    auto* v = reinterpret_cast<BCM_PChargingVectorValue*>(g->mDecMsg);
    v->bit_mask = 0;
    v->mPChgVecPrmList = nullptr;
    xuc8* s = g->mInPtr;
    // icid-value is mandatory and has to come first; the other parameters may be missing
    // altogether.
    if (!bcmKeyEq(g, "icid-value") || _xdBcmSipAbnf_BCM_GenVal(g, &v->mIcidVal) != 0) {
        g->mInPtr = s;
        return 1;
    }
    xuc8* afterIcid = g->mInPtr;
    if (bcmSep(g, ';') && decList(g, &v->mPChgVecPrmList, ';', _xdBcmSipAbnf_BCM_PChgVecPrm) != 0) {
        if (apFatal(g)) {
            g->mInPtr = s;
            return 1;
        }
        // A semicolon without a readable parameter is given back. The list is null in this case,
        // as a non-fatal failure means that not even its first element was read, so the presence
        // bit below stays clear.
        g->mInPtr = afterIcid;
    }
    if (v->mPChgVecPrmList != nullptr)
        v->bit_mask |= BCM_PChargingVectorValue_mPChgVecPrmList_present;
    return 0;
}

// ---------------------------------------------------------------------------
// P-UE-Flow-Info.


xui16 _xdBcmSipAbnf_BCM_UEValVecPrm(ApGlb* g, BCM_UEValVecPrm* p)
{
    if (g->mInPtr >= g->mEndPtr)
        return 1;
    auto genVal = [g](BCM_GenVal* v) { return [g, v] { return _xdBcmSipAbnf_BCM_GenVal(g, v); }; };
    xuc8 c = lower(*g->mInPtr);
    if (c == 'm' && keyValue(g, "msrc", 4, genVal(&p->u.mmsrc))) {
        p->choice = BCM_UEValVecPrm_mmsrc_chosen;
        return 0;
    }
    if (c == 's' && keyValue(g, "src", 3, genVal(&p->u.msrc))) {
        p->choice = BCM_UEValVecPrm_msrc_chosen;
        return 0;
    }
    // No generic alternative follows: a parameter other than msrc, src and dst fails, which ends
    // the list in front of it.
    if (apFatal(g) || !keyValue(g, "dst", 3, genVal(&p->u.mdst)))
        return 1;
    p->choice = BCM_UEValVecPrm_mdst_chosen;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_UEValType(ApGlb* g, BCM_UEValType* t)
{
    const xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr)
        return 1;
    // Two words begin with "a", so the second letter decides between application and audio. It is
    // 0 when the text has just one character left, which matches neither.
    xuc8 second = p + 1 < g->mEndPtr ? lower(p[1]) : 0;
    bool hit = false;
    switch (lower(*p)) {
    case 'a':
        if (second == 'p') {
            hit = apLitCase(g, "application");
            t->mUEValTypePrm = BCM_mapplication;
        } else if (second == 'u') {
            hit = apLitCase(g, "audio");
            t->mUEValTypePrm = BCM_maudio;
        }
        break;
    case 's':
        hit = apLitCase(g, "sig");
        t->mUEValTypePrm = BCM_msig;
        break;
    case 'v':
        hit = apLitCase(g, "video");
        t->mUEValTypePrm = BCM_mvideo;
        break;
    default: break;
    }
    if (!hit)
        return 1;
    xuc8* afterType = g->mInPtr;
    t->mUEValList = nullptr;
    if (bcmSep(g, ';') && decList(g, &t->mUEValList, ';', _xdBcmSipAbnf_BCM_UEValVecPrm) != 0) {
        if (apFatal(g)) {
            g->mInPtr = const_cast<xuc8*>(p);
            return 1;
        }
        // The media type alone is a complete element, so an unreadable first parameter only
        // returns the cursor to before its semicolon.
        g->mInPtr = afterType;
    }
    return 0;
}

xui16 _xdpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb* g)
{
    auto** head = reinterpret_cast<BCM_PUEFlowInfoValue_**>(g->mDecMsg);
    *head = nullptr;
    return decList(g, head, ',', _xdBcmSipAbnf_BCM_UEValType);
}

// ---------------------------------------------------------------------------
// Security-Client, Security-Server, Security-Verify.

namespace {

// The one word of w at the cursor, letters case-folded, as a prefix. No
// word is a prefix of another, so trying them in turn finds what a pick by
// their first differing letter would. Its value, or -1 with the cursor
// unmoved.
int secWord(ApGlb* g, const BcmSecWords& w)
{
    if (g->mInPtr >= g->mEndPtr)
        return -1;
    xuc8 c = lower(*g->mInPtr);
    // The index found is cast to the item's enum by the callers, so the order of each word table
    // must follow the values of its enum. The table words must begin with a lower-case letter, as
    // c is already folded.
    for (xui32 i = 0; i < w.n; ++i)
        if ((xuc8)w.wire[i][0] == c && apLitCase(g, w.wire[i], (xui32)strlen(w.wire[i])))
            return (int)i;
    return -1;
}

// Whether a keyword beginning with c may stand at the cursor: each of the
// nine items is tried in every group, mostly where it cannot match.
inline bool mayStart(const ApGlb* g, char c) { return g->mInPtr < g->mEndPtr && lower(*g->mInPtr) == (xuc8)c; }

// key EQUAL and one word of w.
template <xui32 N, typename E>
bool secWordItem(ApGlb* g, const char (&key)[N], const BcmSecWords& w, E* out)
{
    xuc8* s = g->mInPtr;
    if (!mayStart(g, key[0]) || !bcmKeyEq(g, key))
        return false;
    int v = secWord(g, w);
    if (v < 0) {
        // A known key with an unknown word counts as an absent item: the text is left where it was
        // and the remaining items are tried on it.
        g->mInPtr = s;
        return false;
    }
    *out = (E)v;
    return true;
}

// "q" EQUAL ( "0" [ "." 0*3DIGIT ] / "1" [ "." 0*3"0" ] ), its text kept.
bool secQValue(ApGlb* g, xc8* out)
{
    xuc8* s = g->mInPtr;
    if (!mayStart(g, 'q') || !bcmKeyEq(g, "q"))
        return false;
    const xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    if (p >= end || (*p != '0' && *p != '1')) {
        g->mInPtr = s;
        return false;
    }
    xui32 n = 1;
    // "0.123" gives 2 + 3 = 5, and with the terminating zero out must have room for six
    // characters. A fourth decimal stays unread. After "1" the narrower class applies, so "1.000"
    // is taken whole; a bare "0." is valid with n = 2.
    if (p + 1 < end && p[1] == '.')
        n = 2 + apScan(p + 2, end, *p == '0' ? _tokBcmSipAbnf_DIGIT : _tokBcmSipAbnf_SecQValue_P_10, 3);
    memcpy(out, p, n);
    out[n] = '\0';
    g->mInPtr += n;
    return true;
}

// NUM_ABSENT lets the group go on with its next item, whereas NUM_RANGE fails the group.
enum NumRc { NUM_SET, NUM_ABSENT, NUM_RANGE };

// The numeric items: key EQUAL digits, at most maxDigits of them (0: all).
struct SecNum {
    const char* key;
    xui32       keyLen;
    xui32       maxDigits;
    xui16       bit;
    xui32 BCM_SecMechParm::*field;
};
// The order of the rows is the order in which the items are tried. Ten digits are as many as the
// largest 32-bit number has, yet 9999999999 still exceeds it and ends as NUM_RANGE.
constexpr SecNum kSecNums[] = {
    {"spi-c", 5, 10, BCM_SecMechParm_mSpi_c_present, &BCM_SecMechParm::mSpi_c},
    {"spi-s", 5, 10, BCM_SecMechParm_mSpi_s_present, &BCM_SecMechParm::mSpi_s},
    {"port-c", 6, 0, BCM_SecMechParm_mPort_c_present, &BCM_SecMechParm::mPort_c},
    {"port-s", 6, 0, BCM_SecMechParm_mPort_s_present, &BCM_SecMechParm::mPort_s},
};

// Out of range: error 25, the cursor unmoved.
NumRc secNumItem(ApGlb* g, const SecNum& n, xui32* out)
{
    if (!mayStart(g, n.key[0]))
        return NUM_ABSENT;
    xuc8* s = g->mInPtr;
    // A key without a digit behind its "=" is treated as absent and not as out of range.
    if (!bcmKeyEq(g, n.key, n.keyLen) || !apAtCls(g, _tokBcmSipAbnf_DIGIT)) {
        g->mInPtr = s;
        return NUM_ABSENT;
    }
    // The shared reader stops at its end: digits past the limit stay unread.
    xuc8* end = g->mEndPtr;
    // With a limit of 10, the text "123456789012" is read as 1234567890 and "12" remains for the
    // caller.
    if (n.maxDigits != 0 && (xui32)(end - g->mInPtr) > n.maxDigits)
        g->mEndPtr = g->mInPtr + n.maxDigits;
    xui16 rc = apNumU32(g, out);
    // Must be restored before either return, or the rest of the value would be decoded as if the
    // text ended here.
    g->mEndPtr = end;
    if (rc == 0)
        return NUM_SET;
    g->mInPtr = s;
    return NUM_RANGE;
}

// The mechanisms of a value; whatever ends the list (a full arena too)
// leaves the rest of the text for the runtime to refuse.
template <typename Node>
xui16 decSecurity(ApGlb* g)
{
    auto** head = reinterpret_cast<Node**>(g->mDecMsg);
    *head = nullptr;
    // The first mechanism is mandatory; a later one that fails merely ends the list, with the
    // cursor before its comma.
    if (addNode(g, head, _xdBcmSipAbnf_BCM_SecMechanism) != 0)
        return 1;
    Node* last = *head;
    while (appendAfter(g, ',', head, &last, _xdBcmSipAbnf_BCM_SecMechanism) == 0) {
    }
    return 0;
}

}  // namespace

xui16 _xdBcmSipAbnf_BCM_SecMechanismName(ApGlb* g, BCM_SecMechanismName* n)
{
    // The name begins at the cursor: no white space is skipped.
    int v = secWord(g, bcmSecMechWords);
    if (v >= 0) {
        n->choice = BCM_SecMechanismName_mBasicSecMechName_chosen;
        n->u.mBasicSecMechName = (BCM_SecMechBasicName)v;
        return 0;
    }
    // The token is tried only after the known words, so a known name arrives as an enum value and
    // other names as copied text.
    if (_xdBcmSipAbnf_Token(g, &n->u.mOtherSecMechName) != 0)
        return 1;
    n->choice = BCM_SecMechanismName_mOtherSecMechName_chosen;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_SecMechParm(ApGlb* g, BCM_SecMechParm* p)
{
    xuc8* s = g->mInPtr;
    // The items are tried in one fixed order with no separator between them, so text such as
    // "alg=x;q=0.5" with a known word x makes two groups, one for each semicolon-separated part.
    xui16 b = 0;
    if (secQValue(g, p->mPreference))
        b |= BCM_SecMechParm_mPreference_present;
    if (secWordItem(g, "alg", bcmSecAlgWords, &p->mAlgorithm))
        b |= BCM_SecMechParm_mAlgorithm_present;
    if (secWordItem(g, "prot", bcmSecProtWords, &p->mProtocol))
        b |= BCM_SecMechParm_mProtocol_present;
    if (secWordItem(g, "mod", bcmSecModeWords, &p->mMode))
        b |= BCM_SecMechParm_mMode_present;
    if (secWordItem(g, "ealg", bcmSecEalgWords, &p->mEncryptAlgorithm))
        b |= BCM_SecMechParm_mEncryptAlgorithm_present;
    for (const SecNum& n : kSecNums) {
        NumRc rc = secNumItem(g, n, &(p->*n.field));
        if (rc == NUM_RANGE) {
            // Undoes the items already read in this group; appendAfter then steps back over the
            // semicolon as well.
            g->mInPtr = s;
            return 1;
        }
        if (rc == NUM_SET)
            b |= n.bit;
    }
    // The mask may be 0: a group in which no item matched is still a success, so its semicolon is
    // consumed and the unknown text behind it stays unread. Members without their bit hold no
    // decoded value.
    p->bit_mask = b;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_SecMechParmList_P_1(ApGlb* g, BCM_SecMechParmList_** head, BCM_SecMechParmList_** last)
{
    return appendAfter(g, ';', head, last, _xdBcmSipAbnf_BCM_SecMechParm);
}

xui16 _xdBcmSipAbnf_BCM_SecMechanism(ApGlb* g, BCM_SecMechanism* m)
{
    if (_xdBcmSipAbnf_BCM_SecMechanismName(g, &m->mSecMechanismName) != 0)
        return 1;
    m->mSecMechParmList = nullptr;
    BCM_SecMechParmList_* last = nullptr;
    // A group that fails ends the mechanism before its semicolon.
    while (_xdBcmSipAbnf_BCM_SecMechParmList_P_1(g, &m->mSecMechParmList, &last) == 0) {
    }
    // The list pointer tells whether any group was read. A full arena inside a group also comes
    // out here as a success with the groups read so far.
    m->bit_mask = m->mSecMechParmList != nullptr ? BCM_SecMechanism_mSecMechParmList_present : 0;
    return 0;
}

xui16 _xdpBcmSipAbnf_BCM_SecurityClient(ApGlb* g) { return decSecurity<BCM_SecurityClient_>(g); }
xui16 _xdpBcmSipAbnf_BCM_SecurityServer(ApGlb* g) { return decSecurity<BCM_SecurityServer_>(g); }
xui16 _xdpBcmSipAbnf_BCM_SecurityVerify(ApGlb* g) { return decSecurity<BCM_SecurityVerify_>(g); }

// ---------------------------------------------------------------------------
// Feature-Caps.

xui16 _xdBcmSipAbnf_BCM_TFeaCapsPrm(ApGlb* g, BCM_TFeaCapsPrm* p)
{
    auto genVal = [g](BCM_GenVal* v) { return [g, v] { return _xdBcmSipAbnf_BCM_GenVal(g, v); }; };
    // The letter after "+g.3gpp." picks the keyword; icsi-ref comes last.
    constexpr xui32 kPrefix = 8;
    // The length test makes the character at index 8 readable. In "+g.3gpp.trf" that is the "t";
    // the eight characters before it are checked by the full keyword comparison.
    if (g->mEndPtr - g->mInPtr > (long)kPrefix) {
        bool hit = false;
        switch (lower(g->mInPtr[kPrefix])) {
        case 'h':
            hit = keyValue(g, "+g.3gpp.home-visited", genVal(&p->u.mvisited));
            p->choice = BCM_TFeaCapsPrm_mvisited_chosen;
            break;
        case 'l':
            hit = keyValue(g, "+g.3gpp.loopback", genVal(&p->u.mloopback));
            p->choice = BCM_TFeaCapsPrm_mloopback_chosen;
            break;
        case 't':
            hit = keyValue(g, "+g.3gpp.trf", genVal(&p->u.mtrf));
            p->choice = BCM_TFeaCapsPrm_mtrf_chosen;
            break;
        default: break;
        }
        if (hit)
            return 0;
        if (apFatal(g))
            return 1;
    }
    // Reached for any other letter and for text too short for the switch; with no generic
    // alternative, an unknown capability fails and ends the list.
    if (!keyValue(g, "+g.3gpp.icsi-ref", genVal(&p->u.micsi)))
        return 1;
    p->choice = BCM_TFeaCapsPrm_micsi_chosen;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_TFeaCapsPrmList_P_1(ApGlb* g, BCM_TFeaCapsPrmList_** head, BCM_TFeaCapsPrmList_** last)
{
    return appendAfter(g, ';', head, last, _xdBcmSipAbnf_BCM_TFeaCapsPrm);
}

xui16 _xdpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb* g)
{
    auto* v = reinterpret_cast<BCM_TFeatureCapsValue*>(g->mDecMsg);
    v->bit_mask = 0;
    v->mTFeaCapsPrmList = nullptr;
    xuc8* s = g->mInPtr;
    // The "*" is mandatory and is enough by itself: the result is then a null list and a mask of
    // 0.
    if (!apAt(g, '*'))
        return 1;
    ++g->mInPtr;
    BCM_TFeaCapsPrmList_* last = nullptr;
    while (_xdBcmSipAbnf_BCM_TFeaCapsPrmList_P_1(g, &v->mTFeaCapsPrmList, &last) == 0) {
    }
    // The loop stops in the same way for a mismatch and a full arena. Only the latter fails the
    // value, with the cursor back before the "*".
    if (apFatal(g)) {
        g->mInPtr = s;
        return 1;
    }
    if (v->mTFeaCapsPrmList != nullptr)
        v->bit_mask = BCM_TFeatureCapsValue_mTFeaCapsPrmList_present;
    return 0;
}

}  // namespace bcmSipAbnf
