// Decoders of the header value codec: the common rules and the values.
// Alternatives are picked by their first character and never re-entered: a
// rule that matched stays matched when what follows it fails.
#include <cstring>

#include "BcmSipAbnfInt.h"

namespace bcmSipAbnf {

namespace {

inline bool isWsp(const xuc8* p, const xuc8* end) { return apIsWsp(p, end); }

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
    while (p + 1 < end && p[0] == ':' && p[1] != ':') {
        n = hex4Len(p + 1, end);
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

// A keyword alternative: key EQUAL, then the value; on failure the cursor
// is back and the caller tries the generic alternative.
template <typename Dec>
bool keyValue(ApGlb* g, const char* key, xui32 n, Dec dec)
{
    xuc8* s = g->mInPtr;
    if (bcmKeyEq(g, key, n) && dec() == 0)
        return true;
    g->mInPtr = s;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Common rules.

void bcmSwsRest(ApGlb* g)
{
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
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokBcmSipAbnf_Token_P_1);
    if (n == 0 || apCopy(g, field, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

xui16 _xdBcmSipAbnf_BCM_QStr(ApGlb* g, BCM_QStr* q)
{
    if (!apAt(g, '"'))
        return 1;
    const xuc8* s = g->mInPtr + 1;
    const xuc8* end = g->mEndPtr;
    const xuc8* p = apQuotedScan(s, end);
    xui32 n = (xui32)(p - s);
    if (p >= end || *p != '"' || n > BCM_QSTR_LEN)
        return 1;
    memcpy(q->value, s, n);
    q->length = (xui16)n;
    g->mInPtr = const_cast<xuc8*>(p) + 1;
    _xdBcmSipAbnf_SWS(g);
    return 0;
}

xui32 bcmIpv4Len(const ApGlb* g) { return apIpv4Len(g->mInPtr, g->mEndPtr); }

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

xui32 bcmIpv6RefLen(const ApGlb* g)
{
    const xuc8* end = g->mEndPtr;
    const xuc8* p = g->mInPtr;
    if (p >= end || *p != '[')
        return 0;
    ++p;
    // hexpart: hexseq / hexseq "::" [ hexseq ] / "::" [ hexseq ]
    if (atDColon(p, end)) {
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
    if (apAtCls(g, _tokBcmSipAbnf_DIGIT)) {
        if (xui32 n = bcmIpv4Len(g)) {
            if (apCopy(g, v4, g->mInPtr, n) != 0)
                return 1;
            h->choice = 1;
            g->mInPtr += n;
            return 0;
        }
    } else if (apAt(g, '[')) {
        if (xui32 n = bcmIpv6RefLen(g)) {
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
    xuc8* s = g->mInPtr;
    if (!bcmSep(g, ';'))
        return 1;
    BCM_GenParmList_** field = *last != nullptr ? &(*last)->next : head;
    if (addNode(g, field, _xdBcmSipAbnf_BCM_GenPrm) != 0) {
        g->mInPtr = s;
        return 1;
    }
    *last = *field;
    return 0;
}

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

xui16 bcmNotYet(ApGlb*) { return 1; }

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
    BCM_GenParmList_* last = nullptr;
    s->mGenParmList = nullptr;
    while (_xdBcmSipAbnf_BCM_GenParmList_P_2(g, &s->mGenParmList, &last) == 0) {
    }
    if (apFatal(g)) {
        g->mInPtr = start;
        return 1;
    }
    s->bit_mask = s->mGenParmList != nullptr ? BCM_VNetworkSpec_mGenParmList_present : 0;
    return 0;
}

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
    xuc8 c = lower(*g->mInPtr);
    if (c == 'c' && keyValue(g, "ccf", 3, [&] { return _xdBcmSipAbnf_BCM_GenVal(g, &p->u.mCcfPrm); })) {
        p->choice = BCM_ChargeAddrPrm_mCcfPrm_chosen;
        return 0;
    }
    if (c == 'e' && keyValue(g, "ecf", 3, [&] { return _xdBcmSipAbnf_BCM_GenVal(g, &p->u.mEcfPrm); })) {
        p->choice = BCM_ChargeAddrPrm_mEcfPrm_chosen;
        return 0;
    }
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
    auto genVal = [g](BCM_GenVal* v) { return [g, v] { return _xdBcmSipAbnf_BCM_GenVal(g, v); }; };
    bool hit = false;
    switch (lower(*g->mInPtr)) {
    case 'c':
        hit = keyValue(g, "cha", 3, genVal(&p->u.mChaParm));
        p->choice = BCM_PChgVecPrm_mChaParm_chosen;
        break;
    case 'i':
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
}  // namespace bcmSipAbnf
