// Inside the SIP grammar codec: its character classes, lexical units,
// literal items and escaped trace lines, and the inner rules; the helpers
// every hand-written grammar shares are the runtime's (BASE/Ap/ApRule.h).
// Not installed; the tests reach inner rules through it.
//
// Every function returns 0 on success and 1 on failure, as the runtime
// expects of generated rules. A failing decoder leaves the cursor where it
// began; mErrNo 20 (arena refused) is never swallowed by an alternative.
#pragma once

#include "BASE/Ap/ApRule.h"
#include "FS/SIP/SipCom/SipMsgParser.h"

namespace sipMsgParser {

// ---------------------------------------------------------------------------
// Character classes: one 256-entry table each, 1 for members.

using Cls = ApCls;

constexpr bool isTok(unsigned c)
{
    return apIsAlnum(c) || c == '-' || c == '.' || c == '!' || c == '%' || c == '*' || c == '_' || c == '+' ||
           c == '\'' || c == '~' || c == '`';
}

inline constexpr const Cls& _tokSipMsgParser_DIGIT = apClsDigit;
inline constexpr Cls _tokSipMsgParser_WSP = apMkCls([](unsigned c) { return c == ' ' || c == '\t'; });
// Octets that may begin [LWS].
inline constexpr Cls kSipLwsFirst =
    apMkCls([](unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
inline constexpr Cls _tokSipMsgParser_Token_P_1 = apMkCls(isTok);
inline constexpr Cls _tokSipMsgParser_Folding_O_2 = apMkCls([](unsigned c) { return c == '\n'; });
inline constexpr Cls _tokSipMsgParser_TokenAt_P_1 = apMkCls([](unsigned c) { return isTok(c) || c == '@'; });
inline constexpr Cls _tokSipMsgParser_LHEX =
    apMkCls([](unsigned c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
inline constexpr Cls _tokSipMsgParser_HEXDIG = apMkCls(apIsHex);
inline constexpr Cls _tokSipMsgParser_HostNameVal_P_1 = apMkCls([](unsigned c) { return apIsAlnum(c) || c == '-'; });
inline constexpr Cls _tokSipMsgParser_HostNameVal_P_5 =
    apMkCls([](unsigned c) { return apIsAlnum(c) || c == '-' || c == '.'; });
inline constexpr Cls _tokSipMsgParser_HostName_P_1 = apMkCls(
    [](unsigned c) { return apIsAlnum(c) || c == '-' || c == '.' || c == '#' || c == '*' || c == '+'; });
inline constexpr Cls _tokSipMsgParser_UUID_P_3 = apMkCls([](unsigned c) { return apIsHex(c) || c == '-'; });
inline constexpr Cls _tokSipMsgParser_CpQ_P_13 = apMkCls([](unsigned c) { return c == '0'; });
inline constexpr Cls _tokSipMsgParser_UserInfo =
    apMkCls([](unsigned c) { return (c >= 0x21 && c <= 0x3B) || c == '=' || c == '?' || c >= 0x41; });
inline constexpr Cls _tokSipMsgParser_Scheme_P_2 =
    apMkCls([](unsigned c) { return apIsAlnum(c) || c == '+' || c == '-' || c == '.'; });
inline constexpr Cls _tokSipMsgParser_AuthorityNP_P_2 = apMkCls(
    [](unsigned c) { return c != '\n' && c != '\r' && c != ',' && c != '/' && c != ';' && c != '?'; });
inline constexpr Cls _tokSipMsgParser_TokenNodot_P_1 = apMkCls([](unsigned c) { return isTok(c) && c != '.'; });
inline constexpr Cls _tokSipMsgParser_Authority_P_2 =
    apMkCls([](unsigned c) { return c != '\n' && c != '\r' && c != '/' && c != '>' && c != '?'; });
inline constexpr Cls _tokSipMsgParser_TokenEChar =
    apMkCls([](unsigned c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || isTok(c) || c >= 0x80; });

// Repetition limits.
constexpr xui32 SIP_RPT_MAX      = 9999;   // the general repetition
constexpr xui32 SIP_RPT_MAX_CHAR = 9998;   // parameter and header characters, URI parameter list

// ---------------------------------------------------------------------------
// SIP tokens and escapes. Every octet looked at lies before mEndPtr.

// Whether a keyword that ends at p stands alone: the input ends there or the
// next octet is no token character.
inline bool sipTokenEnds(const ApGlb* g, const xuc8* p) { return p >= g->mEndPtr || !_tokSipMsgParser_Token_P_1[*p]; }

// An escape ("%" and two hexadecimal digits) at p: 3, else 0.
inline xui32 sipEscLen(const ApGlb* g, const xuc8* p)
{
    return (p + 2 < g->mEndPtr && p[0] == '%' && _tokSipMsgParser_HEXDIG[p[1]] && _tokSipMsgParser_HEXDIG[p[2]]) ? 3
                                                                                                                   : 0;
}

// Octets of at most limit elements from p, an element being one octet of
// class t or an escape.
inline xui32 sipScanElems(const ApGlb* g, const xuc8* p, const Cls& t, xui32 limit)
{
    const xuc8* s = p;
    for (xui32 n = 0; n < limit && p < g->mEndPtr; ++n) {
        if (t[*p])
            ++p;
        else if (xui32 k = sipEscLen(g, p))
            p += k;
        else
            break;
    }
    return (xui32)(p - s);
}

// ---------------------------------------------------------------------------
// Lexical units.

// EOL: LF, CR LF or CR alone; consumed when present (folds not looked at).
bool sipEol(ApGlb* g);
// [*WSP EOL] 1*WSP
xui16 _xdSipMsgParser_FS_LWS(ApGlb* g);
// Where [LWS] from s ends (s when there is none).
const xuc8* sipLwsEnd(const xuc8* s, const xuc8* end);
// The same; most calls meet none of them, and blanks not followed by a line
// end are skipped inline; a fold goes through the rule.
inline const xuc8* sipSwsEnd(const xuc8* s, const xuc8* end)
{
    if (s >= end || !kSipLwsFirst[*s])
        return s;
    const xuc8* p = s;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p < end && (*p == '\r' || *p == '\n') ? sipLwsEnd(s, end) : p;
}
// [LWS]: never fails.
inline void sipSWS(ApGlb* g) { g->mInPtr = const_cast<xuc8*>(sipSwsEnd(g->mInPtr, g->mEndPtr)); }
// SWS c SWS; the cursor moves only when c is there.
inline bool sipSep(ApGlb* g, xuc8 c)
{
    const xuc8* end = g->mEndPtr;
    const xuc8* p = sipSwsEnd(g->mInPtr, end);
    if (p >= end || *p != c)
        return false;
    g->mInPtr = const_cast<xuc8*>(sipSwsEnd(p + 1, end));
    return true;
}
// A parameter name (case-blind unless anyCase is false) that must be
// followed by SWS "=" SWS; the cursor moves only when both are there.
inline bool sipNameEq(ApGlb* g, const char* name, xui32 n, bool anyCase = true)
{
    xuc8* s = g->mInPtr;
    if ((anyCase ? apLitCase(g, name, n) : apLit(g, name, n)) && sipSep(g, '='))
        return true;
    g->mInPtr = s;
    return false;
}
// The same for a literal, case-blind.
template <xui32 N>
inline bool sipNameEq(ApGlb* g, const char (&name)[N])
{
    xuc8* s = g->mInPtr;
    if (apLitCase(g, name) && sipSep(g, '='))
        return true;
    g->mInPtr = s;
    return false;
}
// A non-empty run of cls copied into *field.
inline xui16 sipTokenCopy(ApGlb* g, const Cls& cls, xc8** field)
{
    xui32 n = apScan(g->mInPtr, g->mEndPtr, cls, SIP_RPT_MAX);
    if (n == 0 || apCopy(g, field, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}
// *WSP EOL followed by SP or HT; stops on that SP or HT.
xui16 _xdSipMsgParser_FS_LWS_O_1(ApGlb* g);
// One quoted-string unit (pair or plain octet).
xui16 _xdSipMsgParser_FS_QStr_P_2(ApGlb* g);
// From p, just after an opening quote, over its plain octets, quoted pairs
// and folds: where they stop (the closing quote when it is well formed; a
// line end that is not a fold stops it).
const xuc8* sipQuotedScan(const xuc8* p, const xuc8* end);
// A whole quoted string with its quotes.
xui16 sipQuotedString(ApGlb* g);
// One unit of a raw header value, and of a comma-list element.
xui16 _xdSipMsgParser_FS_Payload_P_6(ApGlb* g);
xui16 _xdSipMsgParser_FS_Payload2_P_9(ApGlb* g);
// The comma-list units of one element in one pass: the cursor stops at a
// comma outside quotes, comments and brackets, at a line end that is not a
// fold, or where a quoted string fails.
void sipListItem(ApGlb* g);
// A raw value: a first octet other than SP, HT, CR, LF, then units until one
// fails. list: the comma-list unit. Leaves the cursor after it.
xui16 sipRawValue(ApGlb* g, bool list);

// ---------------------------------------------------------------------------
// The literal pool.

bool sipPutCut(ApGlb* g, xui16 item);                    // a literal of SipMsgParser_FS_CutArr

// Literal items used by the encoders.
enum : xui16 {
    CUT_LT = 68, CUT_GT = 69, CUT_AT = 70, CUT_COLON = 71, CUT_LBRACKET = 72, CUT_RBRACKET = 73,
    CUT_SEMI = 76, CUT_TRANSPORT = 77, CUT_USER = 78, CUT_METHOD = 79, CUT_TTL = 80, CUT_MADDR = 81,
    CUT_LR = 82, CUT_ORIG = 83, CUT_PHONECTX = 84, CUT_IOTL = 85, CUT_SIGCOMPID = 88, CUT_COMP = 89,
    CUT_QMARK = 90, CUT_AMP = 91, CUT_EQ = 92, CUT_TAG = 118, CUT_VIA_TTL = 125, CUT_VIA_MADDR = 126,
    CUT_RECEIVED = 127, CUT_BRANCH = 128, CUT_RPORT = 129, CUT_Q = 132, CUT_EXPIRES = 133,
};

// ---------------------------------------------------------------------------
// Byte lines of the tracer: received text escaped (and masked) for the log.

// "name 'text'" or "name 'HEX'H" by mIsOctetPrintStr.
bool sipTrcOctets(ApGlb* g, xui16 indent, const char* name, const xc8* p, xui32 n);
// The same for the value of header hdrName with its secrets masked.
bool sipTrcMaskedOctets(ApGlb* g, xui16 indent, const char* name, const char* hdrName, const xc8* p, xui32 n);
// A traced element prints its own lines and, when one of them (or a nested
// element) fails, appends its own name; the "name {" and "}" lines of a
// block belong to the element that encloses it. Encoders leave the name of
// a failing part to the code that wrote it.

// ---------------------------------------------------------------------------
// Method.

xui16 _xdSipMsgParser_FS_Method_1(ApGlb* g, FS_Method* m);   // base methods only
xui16 sipDecMethod(ApGlb* g, FS_Method* m);                  // base, else extension token
xui16 _xeSipMsgParser_FS_Method(ApGlb* g, const FS_Method* m);
xui16 _xtSipMsgParser_FS_Method(ApGlb* g, const FS_Method* m, xui16 indent);

// ---------------------------------------------------------------------------
// SIP URI.

xui16 _xdSipMsgParser_FS_SipUri(ApGlb* g, FS_SipUri* u);
xui16 _xeSipMsgParser_FS_SipUri(ApGlb* g, const FS_SipUri* u);
xui16 _xtSipMsgParser_FS_SipUri(ApGlb* g, const FS_SipUri* u, xui16 indent);
xui16 _xdSipMsgParser_FS_SipUriNP(ApGlb* g, FS_SipUriNP* u);
xui16 sipEncSipUriNP(ApGlb* g, const FS_SipUriNP* u);
xui16 _xtSipMsgParser_FS_SipUriNP(ApGlb* g, const FS_SipUriNP* u, xui16 indent);

xui16 _xdSipMsgParser_FS_Host_1(ApGlb* g, FS_Host* h);       // IPv4, IPv6 reference
xui16 _xdSipMsgParser_FS_Host_2(ApGlb* g, FS_Host* h);       // host name
xui16 sipDecHost(ApGlb* g, FS_Host* h);                      // both, in that order
xui16 _xdSipMsgParser_FS_HostVal_1(ApGlb* g, FS_HostVal* h);
xui16 _xdSipMsgParser_FS_HostPort_O_2(ApGlb* g, FS_HostPort* hp);
// The host as written in a URI (IPv6 in brackets); "[Host choice] " for a bad choice.
xui16 sipEncHost(ApGlb* g, const FS_Host* h);
// Its one trace line.
xui16 sipTrcHost(ApGlb* g, const FS_Host* h, xui16 indent);
// The host-and-port text, and the lines inside the "mHostPort" block.
xui16 sipEncHostPort(ApGlb* g, const FS_HostPort* hp);
xui16 sipTrcHostPort(ApGlb* g, const FS_HostPort* hp, xui16 indent);

xui16 _xdSipMsgParser_FS_UriPrms_P_1(ApGlb* g, FS_UriPrms_** link);
xui16 _xdSipMsgParser_FS_UriPrm_1(ApGlb* g, FS_UriPrm* p);
xui16 _xeSipMsgParser_FS_UriPrm(ApGlb* g, const FS_UriPrm* p);
xui16 _xtSipMsgParser_FS_UriPrm(ApGlb* g, const FS_UriPrm* p, xui16 indent);
xui16 _xdSipMsgParser_FS_SigcompIdPrm(ApGlb* g, FS_SigcompIdPrm* p);
// One parameter character or escape at p: its octet count, 0 when none.
xui32 _xdSipMsgParser_FS_PrmStr_P_1(const ApGlb* g, const xuc8* p);
xui32 _xdSipMsgParser_FS_HdrStr_P_1(const ApGlb* g, const xuc8* p);

xui16 _xdSipMsgParser_FS_Hdrs(ApGlb* g, FS_Hdrs_** link);
xui16 _xdSipMsgParser_FS_Hdr(ApGlb* g, FS_Hdr* h);
xui16 sipEncHdrs(ApGlb* g, const FS_Hdrs_* list);
xui16 _xtSipMsgParser_FS_Hdrs(ApGlb* g, const FS_Hdrs_* list, xui16 indent);

// Length of an IPv6 address at p (no brackets), 0 when none; an IPv4 tail
// is taken only whole.
xui32 sipIpv6Len(const xuc8* p, const xuc8* end);

// ---------------------------------------------------------------------------
// Addresses and absolute URIs.

// A quoted string of at most 256 octets of content into q (without the
// quotes), then [LWS].
xui16 sipDecQuoted256(ApGlb* g, FS_QStr* q);
xui16 _xdSipMsgParser_FS_DisplayName(ApGlb* g, FS_DisplayName* d);
xui16 _xdSipMsgParser_FS_AbsUri(ApGlb* g, FS_AbsUri* u);
xui16 _xdSipMsgParser_FS_AbsUriNP(ApGlb* g, FS_AbsUriNP* u);
xui16 _xdSipMsgParser_FS_AbsPathNP(ApGlb* g, FS_AbsPathNP_** link);
xui16 sipDecAddrSpec(ApGlb* g, FS_AddrSpec* a);
xui16 sipDecAddrSpecNP(ApGlb* g, FS_AddrSpecNP* a);
xui16 sipDecNameAddr(ApGlb* g, FS_NameAddr* na);
xui16 sipDecUriAddr(ApGlb* g, FS_UriAddr* a);
xui16 sipEncAddrSpec(ApGlb* g, const FS_AddrSpec* a);
xui16 _xeSipMsgParser_FS_NameAddr(ApGlb* g, const FS_NameAddr* na);
xui16 _xeSipMsgParser_FS_UriAddr(ApGlb* g, const FS_UriAddr* a);
xui16 _xtSipMsgParser_FS_AddrSpec(ApGlb* g, const FS_AddrSpec* a, xui16 indent);
xui16 _xtSipMsgParser_FS_NameAddr(ApGlb* g, const FS_NameAddr* na, xui16 indent);
xui16 _xtSipMsgParser_FS_UriAddr(ApGlb* g, const FS_UriAddr* a, xui16 indent);

xui16 _xdpSipMsgParser_FS_Uri(ApGlb* g);
xui16 _xepSipMsgParser_FS_Uri(ApGlb* g);
xui16 _xtpSipMsgParser_FS_Uri(ApGlb* g);

// ---------------------------------------------------------------------------
// Generic parameters, name-address headers and their header lines.

// The value after "=": host or quoted string (choice 1, 2).
xui16 _xdSipMsgParser_FS_GenVal(ApGlb* g, FS_GenVal* v);
// A generic parameter from its name on: name, then [SWS "=" SWS value].
xui16 sipDecGenPrm(ApGlb* g, FS_GenPrm* p);
// SWS ";" SWS at the cursor; the cursor moves only when it is there.
inline bool sipPrmSep(ApGlb* g) { return sipSep(g, ';'); }

// One element of a parameter list: SWS ";" SWS, a node, then the named
// parameter if any, else the generic one. Node is the list node type; its
// value is a choice structure (named) or an FS_GenPrm (generic only).
template <typename Node, typename Named, typename Generic>
xui16 sipPrmElement(ApGlb* g, Node** link, Named named, Generic generic)
{
    xuc8* s = g->mInPtr;
    if (!sipPrmSep(g))
        return 1;
    if (!apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, 1)) {
        g->mInPtr = s;
        return 1;
    }
    Node* node = static_cast<Node*>(apAlloc(g, link, sizeof(Node)));
    if (node == nullptr)
        return 1;
    node->next = nullptr;
    if (named(&node->value) == 0 || (!apFatal(g) && generic(&node->value) == 0))
        return 0;
    *link = nullptr;
    g->mInPtr = s;
    return 1;
}

// Up to max elements; their count, or ~0 when the arena refused.
template <typename Node, typename Elem>
xui32 sipPrmList(ApGlb* g, Node** head, xui32 max, Elem elem)
{
    *head = nullptr;
    Node** link = head;
    xui32 n = 0;
    while (n < max && elem(link) == 0) {
        link = &(*link)->next;
        ++n;
    }
    return apFatal(g) ? ~0u : n;
}
xui16 sipEncGenPrm(ApGlb* g, const FS_GenPrm* p);
xui16 _xtSipMsgParser_FS_GenPrm(ApGlb* g, const FS_GenPrm* p, xui16 indent);

xui16 _xdpSipMsgParser_FS_FromTo(ApGlb* g);
xui16 _xepSipMsgParser_FS_FromTo(ApGlb* g);
xui16 _xtpSipMsgParser_FS_FromTo(ApGlb* g);
xui16 _xdpSipMsgParser_FS_ContactValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_ContactValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_ContactValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_RouteValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_RouteValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_RouteValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_RecRouteValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_RecRouteValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_RecRouteValue(ApGlb* g);

// Header lines split into raw elements appended to *head (cur: its first
// node, or null). Via and Contact read every directly following line of
// their header; Route and Record-Route one line.
xui16 _xdSipMsgParser_FS_ViaList(ApGlb* g, FS_ViaList_* cur, FS_ViaList_** head);
xui16 _xdSipMsgParser_FS_ContactList(ApGlb* g, FS_ContactList_* cur, FS_ContactList_** head);
xui16 _xdSipMsgParser_FS_RouteList_P_1(ApGlb* g, FS_RouteList_* cur, FS_RouteList_** head);
xui16 _xdSipMsgParser_FS_RecRouteList_P_1(ApGlb* g, FS_RecRouteList_* cur, FS_RecRouteList_** head);

// ---------------------------------------------------------------------------
// Via.

xui16 _xdpSipMsgParser_FS_ViaValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_ViaValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_ViaValue(ApGlb* g);

// ---------------------------------------------------------------------------
// Start line, CSeq, RAck, Date.

xui16 _xdpSipMsgParser_FS_StartLineValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_StartLineValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_StartLineValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_CSeqValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_CSeqValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_CSeqValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_RAckValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_RAckValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_RAckValue(ApGlb* g);
xui16 _xdSipMsgParser_FS_date1(ApGlb* g, FS_date1* d);
xui16 _xdSipMsgParser_FS_time(ApGlb* g, FS_time* t);
xui16 _xdpSipMsgParser_FS_DateValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_DateValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_DateValue(ApGlb* g);

// ---------------------------------------------------------------------------
// Generic authentication parameters, comma lists, Content-Type.

xui16 _xdSipMsgParser_FS_AuthPrm(ApGlb* g, FS_AuthPrm* p);
xui16 _xdSipMsgParser_FS_AuthPrmList_P_1(ApGlb* g, FS_AuthPrmList_** link);
xui16 sipEncAuthPrm(ApGlb* g, const FS_AuthPrm* p);
xui16 _xtSipMsgParser_FS_AuthPrm(ApGlb* g, const FS_AuthPrm* p, xui16 indent);
xui16 _xdSipMsgParser_FS_MValue_P_2(ApGlb* g, FS_MValue_** link);
xui16 _xdpSipMsgParser_FS_MValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_MValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_MValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_ContTypeValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_ContTypeValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_ContTypeValue(ApGlb* g);

// ---------------------------------------------------------------------------
// Digest challenges and credentials, authentication header lines.

xui16 _xdSipMsgParser_FS_Alg(ApGlb* g, FS_AlgVal* a);
xui16 _xdSipMsgParser_FS_QopOptions(ApGlb* g, FS_QopOptions* o);
xui16 _xdSipMsgParser_FS_IntegrityProtected(ApGlb* g, FS_IntegrityProtected* p);
xui16 _xdSipMsgParser_FS_DigCln_1(ApGlb* g, FS_DigCln* c);
xui16 _xdSipMsgParser_FS_DigResp_1(ApGlb* g, FS_DigResp* r);
xui16 _xdpSipMsgParser_FS_DigestChallenge(ApGlb* g);
xui16 _xepSipMsgParser_FS_DigestChallenge(ApGlb* g);
xui16 _xtpSipMsgParser_FS_DigestChallenge(ApGlb* g);
xui16 _xdpSipMsgParser_FS_DigestCredential(ApGlb* g);
xui16 _xepSipMsgParser_FS_DigestCredential(ApGlb* g);
xui16 _xtpSipMsgParser_FS_DigestCredential(ApGlb* g);
// One header line each (no compact form); the node is appended after cur.
xui16 _xdSipMsgParser_FS_WwwAuthenticateList_P_1(ApGlb* g, FS_WwwAuthenticateList_* cur,
                                                 FS_WwwAuthenticateList_** head);
xui16 _xdSipMsgParser_FS_ProxyAuthenticateList_P_1(ApGlb* g, FS_ProxyAuthenticateList_* cur,
                                                   FS_ProxyAuthenticateList_** head);
xui16 _xdSipMsgParser_FS_AuthorizationList_P_1(ApGlb* g, FS_AuthorizationList_* cur, FS_AuthorizationList_** head);
xui16 _xdSipMsgParser_FS_ProxyAuthorizationList_P_1(ApGlb* g, FS_ProxyAuthorizationList_* cur,
                                                    FS_ProxyAuthorizationList_** head);
// "name: ", the value and CR LF per node; nullText when the list is null.
xui16 sipEncAuthLines(ApGlb* g, const void* first, const char* name, const char* nullText);
xui16 _xeSipMsgParser_FS_WwwAuthenticateList(ApGlb* g, const FS_WwwAuthenticateList_* first);

// Header name (lower case; compact: its letter or 0), *WSP, ":", [LWS].
bool sipLineName(ApGlb* g, const char* full, xui32 len, xuc8 compact);

// ---------------------------------------------------------------------------
// Reason, Subscription-State, Event.

xui16 _xdSipMsgParser_FS_ReasonPrm_1(ApGlb* g, FS_ReasonPrm* p);
xui16 _xeSipMsgParser_FS_ReasonPrm(ApGlb* g, const FS_ReasonPrm* p);
xui16 _xtSipMsgParser_FS_ReasonPrm(ApGlb* g, const FS_ReasonPrm* p, xui16 indent);
xui16 _xdSipMsgParser_FS_ReasonPrmList_P_1(ApGlb* g, FS_ReasonPrmList_** link);
xui16 _xdSipMsgParser_FS_SubStatePrm_1(ApGlb* g, FS_SubStatePrm* p);
xui16 _xeSipMsgParser_FS_SubStatePrm(ApGlb* g, const FS_SubStatePrm* p);
xui16 _xtSipMsgParser_FS_SubStatePrm(ApGlb* g, const FS_SubStatePrm* p, xui16 indent);
xui16 _xdSipMsgParser_FS_SubStatePrmList_P_1(ApGlb* g, FS_SubStatePrmList_** link);
xui16 _xdSipMsgParser_FS_EventParamList_P_1(ApGlb* g, FS_EventParamList_** link);
xui16 _xtSipMsgParser_FS_EventParam(ApGlb* g, const FS_EventParam* p, xui16 indent);
xui16 _xdpSipMsgParser_FS_ReasonValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_ReasonValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_ReasonValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_SubStateValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_SubStateValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_SubStateValue(ApGlb* g);
xui16 _xdpSipMsgParser_FS_EventValue(ApGlb* g);
xui16 _xepSipMsgParser_FS_EventValue(ApGlb* g);
xui16 _xtpSipMsgParser_FS_EventValue(ApGlb* g);
// One Reason header line split into raw elements appended after cur.
xui16 _xdSipMsgParser_FS_ReasonList_P_1(ApGlb* g, FS_ReasonList_* cur, FS_ReasonList_** head);

// ---------------------------------------------------------------------------
// The message head (rule 0).

// The header section, from the first header line to after the empty line.
xui16 _xdSipMsgParser_FS_MsgHdrList(ApGlb* g, FS_MsgHdrList* h);
// One header line of a typed slot, chosen by its name: 0 stored, 1 no
// match (the line may still be an extension header), 2 the section fails
// (a repeated single header, a refused allocation).
xui16 _xdSipMsgParser_FS_MsgHdrList_B_1_1(ApGlb* g, FS_MsgHdrList* h);
// One extension header line; *link gets the node only on success.
xui16 _xdSipMsgParser_FS_ExtHdr(ApGlb* g, FS_ExtHdrList_** link);
// The Content-Type and Content-Length lines: the value is left in mSelPtr
// and mSelLen, the cursor after the line end.
xui16 _xdSipMsgParser_FS_ContType(ApGlb* g);
xui16 _xdSipMsgParser_FS_ContLength(ApGlb* g);
xui16 _xdpSipMsgParser_FS_SipMessage(ApGlb* g);
xui16 _xepSipMsgParser_FS_SipMessage(ApGlb* g);
xui16 _xtpSipMsgParser_FS_SipMessage(ApGlb* g);

}  // namespace sipMsgParser
