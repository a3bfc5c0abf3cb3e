// SIP, SIPS, tel, im and pres URIs: scheme, user info, host, port, URI
// parameters and URI headers.
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

// RFC 3261 paramchar and hnv-unreserved/unreserved sets (escapes apart).
constexpr Cls kParamChar = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("-_.!~*'()[]/:&+$", c); });
// "&" is missing here although kParamChar has it, because it separates two headers; "?" is the
// reverse, since it ends the parameters and starts the headers. "=" is in neither set, so a name
// scan stops in front of it.
constexpr Cls kHdrChar = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("-_.!~*'()[]/?:+$", c); });

// One URI scheme: the text with its colon, as read and written, and the line the tracer prints for
// it.
struct Scheme {
    const char* text;
    // Length of text without the closing NUL; it has to be kept equal to the literal by hand.
    xui32       len;
    const char* trace;
};
// Indexed by FS_SipBaseScheme, so the rows must stay in the order of the enum values: decoder,
// encoder and tracer all look up a row by the scheme value.
constexpr Scheme kScheme[] = {
    {"sip:", 4, "SipBaseScheme_sip"}, {"sips:", 5, "SipBaseScheme_sips"}, {"tel:", 4, "SipBaseScheme_tel"},
    {"im:", 3, "SipBaseScheme_im"},   {"pres:", 5, "SipBaseScheme_pres"},
};
// The encoder and the tracer compare a scheme with this bound before they index the table.
constexpr xui32 kSchemeNum = sizeof(kScheme) / sizeof(kScheme[0]);

// Lower case only: "SIP:" is left to the absolute-URI rule.
bool decScheme(ApGlb* g, FS_SipBaseScheme* s)
{
    if (g->mInPtr >= g->mEndPtr)
        return false;
    FS_SipBaseScheme cand;
    // The first letter leaves one candidate, except for "s", where two schemes are possible.
    // "sips:" cannot be taken for "sip:" because its fourth character is "s" and not ":".
    switch (*g->mInPtr) {
    case 'i': cand = FS_SipBaseScheme_im; break;
    case 'p': cand = FS_SipBaseScheme_pres; break;
    case 't': cand = FS_SipBaseScheme_tel; break;
    case 's':
        if (apLit(g, "sip:")) {
            *s = FS_SipBaseScheme_sip;
            return true;
        }
        cand = FS_SipBaseScheme_sips;
        break;
    default: return false;
    }
    // A match moves the cursor past the colon, to where decUri looks for the user info. On a
    // mismatch *s is left unwritten.
    if (!apLit(g, kScheme[cand].text, kScheme[cand].len))
        return false;
    *s = cand;
    return true;
}

// 1 to 3 digits not followed by a further digit.
xui32 ipv4Group(const xuc8* p, const xuc8* end)
{
    // Four digits are asked for so that a fourth one shows up: "1234" scans as 4 and gives 0,
    // while "192." scans as 3. Only the number of digits counts, not the value, so 999 is a group
    // too.
    xui32 n = apScan(p, end, _tokSipMsgParser_DIGIT, 4);
    return n <= 3 ? n : 0;
}

// Length of a dotted IPv4 address at p, 0 when the four groups are not all there.
xui32 ipv4Len(const xuc8* p, const xuc8* end)
{
    const xuc8* q = p;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (q >= end || *q != '.')
                return 0;
            ++q;
        }
        xui32 n = ipv4Group(q, end);
        if (n == 0)
            return 0;
        q += n;
    }
    return (xui32)(q - p);
}

// Up to four hex digits, 0 when there are none; a fifth digit stays unread.
xui32 h16(const xuc8* p, const xuc8* end) { return apScan(p, end, _tokSipMsgParser_HEXDIG, 4); }

// Groups ":" h16 after a group; returns the cursor after the last one and
// updates last to the start of the last group.
const xuc8* moreGroups(const xuc8* q, const xuc8* end, const xuc8** last)
{
    // A colon is taken only together with a hex digit behind it. That leaves "::" untouched for
    // sipIpv6Len and keeps a trailing ":" out of the length.
    while (q + 1 < end && q[0] == ':' && _tokSipMsgParser_HEXDIG[q[1]]) {
        *last = q + 1;
        q += 1 + h16(q + 1, end);
    }
    return q;
}

}  // namespace

// Returns how many octets from p read as an IPv6 address, 0 when none do. It reads groups, at most
// one "::", further groups and then a dotted tail, and stops at the first octet that does not fit,
// so the caller has to check what comes next. For "2001:db8::1]" the cursor goes to 4, 8, 10 and
// 11, and 11 is returned.
xui32 sipIpv6Len(const xuc8* p, const xuc8* end)
{
    const xuc8* q = p;
    const xuc8* last = nullptr;
    bool dbl = false;
    // A leading "::" needs its own branch because the other one insists on a group first. "::" on
    // its own is accepted, with length 2.
    if (q + 1 < end && q[0] == ':' && q[1] == ':') {
        q += 2;
        dbl = true;
    } else {
        xui32 n = h16(q, end);
        if (n == 0)
            return 0;
        last = q;
        q = moreGroups(q + n, end, &last);
        // moreGroups stops in front of "::", so the double colon is seen here. No later step looks
        // for another one, which limits an address to a single "::".
        if (q + 1 < end && q[0] == ':' && q[1] == ':') {
            q += 2;
            dbl = true;
        }
    }
    if (dbl) {
        // Finding no group is fine here, since an address may end in "::".
        xui32 n = h16(q, end);
        if (n != 0) {
            last = q;
            q = moreGroups(q + n, end, &last);
        }
    }
    // An IPv4 tail whose first octet is the last group, taken only whole.
    if (last != nullptr && q < end && *q == '.') {
        const xuc8* t = q;
        bool whole = true;
        for (int i = 0; i < 3 && whole; ++i) {
            xui32 n = (t < end && *t == '.') ? ipv4Group(t + 1, end) : 0;
            if (n == 0)
                whole = false;
            else
                t += 1 + n;
        }
        if (whole)
            q = t;
    }
    return (xui32)(q - p);
}

namespace {

// Length of the IPv6 address inside the brackets at p (just after "["),
// 0 when it is malformed or "]" does not follow.
xui32 ipv6Len(const xuc8* p, const xuc8* end)
{
    xui32 n = sipIpv6Len(p, end);
    // The scan stops quietly at anything it cannot read, so this test is what rejects leftovers:
    // in "fe80::1%eth0]" it stops after 7 octets on "%", and the result is 0.
    return (n != 0 && p + n < end && p[n] == ']') ? n : 0;
}

// IPv4 or bracketed IPv6 into choice 1 or 2 and the text member.
xui16 hostFirst(ApGlb* g, xui16* choice, xc8** text)
{
    // The callers pass the address of the mIpv4 member for both forms, which relies on
    // mIpv6literal occupying the same storage in the union. Return 1 covers both a mismatch and a
    // failed copy; sipDecHost tells them apart with apFatal.
    xuc8* p = g->mInPtr;
    if (p >= g->mEndPtr)
        return 1;
    // A host that starts with a digit but is not a full dotted address returns 1 with the cursor
    // unmoved, which lets sipDecHost try it as a host name.
    if (_tokSipMsgParser_DIGIT[*p]) {
        xui32 n = ipv4Len(p, g->mEndPtr);
        if (n == 0)
            return 1;
        *choice = 1;
        if (apCopy(g, text, p, n) != 0)
            return 1;
        g->mInPtr = p + n;
        return 0;
    }
    if (*p == '[') {
        xui32 n = ipv6Len(p + 1, g->mEndPtr);
        if (n == 0)
            return 1;
        *choice = 2;
        // The brackets are not stored; sipEncHost puts them back.
        if (apCopy(g, text, p + 1, n) != 0)
            return 1;
        // The 2 covers both brackets: "[::1]" has n = 3 and the cursor moves 5.
        g->mInPtr = p + n + 2;
        return 0;
    }
    return 1;
}

// A token value copied into *field; none is a failure.
xui16 tokenValue(ApGlb* g, xc8** field)
{
    // The cursor moves only after the copy has worked, so a failure leaves it at the start of the
    // value.
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0 || apCopy(g, field, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

// Index of the keyword the whole token at the cursor spells (any case),
// kwNum when none; n is the token's length.
xui32 keyword(const ApGlb* g, xui32 n, const char* const* kw, xui32 kwNum)
{
    // The lengths are compared first, so "tcpx" cannot match "tcp" and the inner loop stays inside
    // the token.
    for (xui32 i = 0; i < kwNum; ++i) {
        if (strlen(kw[i]) != n)
            continue;
        xui32 k = 0;
        // Only the input is folded to lower case, so the table words must be lower-case letters.
        // For letters the fold is exact: an octet that gives "t" after the OR is "t" or "T".
        while (k < n && (g->mInPtr[k] | 0x20) == (xuc8)kw[i][k])
            ++k;
        if (k == n)
            return i;
    }
    return kwNum;
}

// The position in the list is cast to FS_BasicTrsp when decoding and used as the index when
// encoding, so the order must follow the enum; kUser is tied to FS_BasicUserPrm in the same way.
constexpr const char* kTrsp[] = {"udp", "tcp", "sctp", "tls"};
constexpr const char* kUser[] = {"phone", "ip"};

// A keyword value or, when the token is longer or another word, the token
// itself: "transport=tcpx" is the transport "tcpx".
xui16 keywordOrToken(ApGlb* g, const char* const* kw, xui32 kwNum, xui16* choice, xui32* base, xc8** other)
{
    // Writes *base for a known word and *other for another token, never both. An empty value
    // fails, which makes the caller give up the special form.
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0)
        return 1;
    xui32 k = keyword(g, n, kw, kwNum);
    if (k < kwNum) {
        *choice = 1;
        *base = k;
    } else {
        *choice = 2;
        if (apCopy(g, other, g->mInPtr, n) != 0)
            return 1;
    }
    g->mInPtr += n;
    return 0;
}

// Octets after which "lr", "orig" and "comp=sigcomp" stand alone.
inline bool atPrmEnd(const ApGlb* g)
{
    // At the end of the input the answer is no, and the word is then read as an other-parameter.
    // The same happens to "lr=on", which becomes the name "lr" with the value "on".
    if (g->mInPtr >= g->mEndPtr)
        return false;
    xuc8 c = *g->mInPtr;
    return c == ' ' || c == ';' || c == '>' || c == '?';
}

// Reads a name and, if there is one, "=" with a value. The present bit tells the encoder and the
// tracer whether mPvalue may be read.
xui16 decOtherPrm(ApGlb* g, FS_OtherPrm* o)
{
    o->bit_mask = 0;
    xuc8* s = g->mInPtr;
    xui32 n = sipScanElems(g, s, kParamChar, SIP_RPT_MAX_CHAR);
    if (n == 0 || apCopy(g, &o->mPname, s, n) != 0)
        return 1;
    g->mInPtr = s + n;
    if (apAt(g, '=')) {
        xuc8* v = g->mInPtr + 1;
        xui32 m = sipScanElems(g, v, kParamChar, SIP_RPT_MAX_CHAR);
        // With nothing usable after "=", the name alone is kept and the cursor stays on the "=",
        // so "a=" reads as "a".
        if (m != 0) {
            if (apCopy(g, &o->mPvalue, v, m) != 0) {
                g->mInPtr = s;
                return 1;
            }
            o->bit_mask |= FS_OtherPrm_mPvalue_present;
            g->mInPtr = v + m;
        }
    }
    return 0;
}

// Shared decode of FS_SipUri and FS_SipUriNP; prms null for the latter.
xui16 decUri(ApGlb* g, xuc8* mask, FS_SipBaseScheme* scheme, xc8** userInfo, FS_HostPort* hp, FS_UriPrms* prms,
             FS_Hdrs* hdrs, xuc8 hdrBit)
{
    // Start of the URI, to which the cursor returns on each later failure. In the mask, 0x80
    // stands for user info and 0x40 for parameters, and the encoder and tracer test the same
    // values; the headers bit is passed in because each of the two structs names its own.
    xuc8* s = g->mInPtr;
    *mask = 0;
    if (!decScheme(g, scheme))
        return 1;

    xuc8* u = g->mInPtr;
    xui32 n = apScan(u, g->mEndPtr, _tokSipMsgParser_UserInfo);
    // The scan does not move the cursor. Without an "@" right behind the run, the same octets are
    // read again as the host, so "sip:example.com" has no user info.
    if (n != 0 && u + n < g->mEndPtr && u[n] == '@') {
        if (apCopy(g, userInfo, u, n) != 0) {
            g->mInPtr = s;
            return 1;
        }
        *mask |= 0x80;
        g->mInPtr = u + n + 1;
    }

    // Must be cleared before the port is read, because the port rule only ORs its bit in. The port
    // is optional: its result is dropped, and on a mismatch it leaves the cursor at the end of the
    // host.
    hp->bit_mask = 0;
    if (sipDecHost(g, &hp->mHost) != 0) {
        g->mInPtr = s;
        return 1;
    }
    (void)_xdSipMsgParser_FS_HostPort_O_2(g, hp);

    if (prms != nullptr) {
        // sipPrmList calls the lambda with the link for the next node. A count of 0 just means
        // that there are no parameters and leaves the 0x40 bit clear.
        xui32 count = sipPrmList(g, prms, SIP_RPT_MAX_CHAR,
                                 [g](FS_UriPrms_** link) { return _xdSipMsgParser_FS_UriPrms_P_1(g, link); });
        // All ones marks a failed list as opposed to an empty one, and fails the whole URI.
        if (count == ~0u) {
            g->mInPtr = s;
            return 1;
        }
        if (count != 0)
            *mask |= 0x40;
    }

    *hdrs = nullptr;
    // Headers are optional, so a plain mismatch still gives a good URI with *hdrs null. Only an
    // error that apFatal reports rejects it.
    if (_xdSipMsgParser_FS_Hdrs(g, hdrs) == 0)
        *mask |= hdrBit;
    else if (apFatal(g)) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

// ---- encoders

xui16 encUri(ApGlb* g, xuc8 mask, FS_SipBaseScheme scheme, const xc8* userInfo, const FS_HostPort* hp,
             const FS_UriPrms_* prms, bool hasPrms, const FS_Hdrs_* hdrs, xuc8 hdrBit, const char* choiceText)
{
    // Checked before the table is indexed, because the struct comes from the caller and may hold
    // any number.
    if (scheme >= kSchemeNum)
        return apErrNo(g, apErr_NOSPACE, choiceText);
    if (!apPut(g, kScheme[scheme].text, kScheme[scheme].len))
        return 1;
    // The "@" is written only together with user info, mirroring the decoder, which drops it from
    // the stored text.
    if ((mask & 0x80) && (!apPutStr(g, userInfo) || !sipPutCut(g, CUT_AT)))
        return 1;
    if (sipEncHostPort(g, hp) != 0) {
        // Names are appended from the inside out as the failure passes up, so the error text reads
        // as a path, for example "Host HostPort ".
        apGlbErrAppend(g, "HostPort ");
        return 1;
    }
    // FS_SipUriNP has no parameters, so for it hasPrms is false and bit 0x40 is not taken to mean
    // them.
    if (hasPrms && (mask & 0x40)) {
        // A set bit with a null list is a contradiction in the struct and is reported, not encoded
        // as if there were no parameters.
        if (prms == nullptr) {
            apGlbErrAppend(g, "[uriPrms NULL] ");
            apGlbErrAppend(g, "UriPrms ");
            return 1;
        }
        for (const FS_UriPrms_* n = prms; n != nullptr; n = n->next) {
            if (!sipPutCut(g, CUT_SEMI)) {
                apGlbErrAppend(g, "UriPrms ");
                return 1;
            }
            if (_xeSipMsgParser_FS_UriPrm(g, &n->value) != 0) {
                apGlbErrAppend(g, "UriPrm ");
                apGlbErrAppend(g, "UriPrms ");
                return 1;
            }
        }
    }
    if (mask & hdrBit) {
        if (hdrs == nullptr) {
            apGlbErrAppend(g, "[hdrs NULL] ");
            apGlbErrAppend(g, "Hdrs ");
            return 1;
        }
        // sipEncHdrs appends its own names on failure, so nothing is added here, unlike in the
        // parameter loop above.
        if (sipEncHdrs(g, hdrs) != 0)
            return 1;
    }
    return 0;
}

// ---- tracers (each body appends its own name when it fails)

xui16 trcUriPrms(ApGlb* g, const FS_UriPrms_* prms, xui16 n)
{
    for (const FS_UriPrms_* p = prms; p != nullptr; p = p->next) {
        // The lines inside a block are indented by two more than the block itself, and the close
        // uses the same indent as the open.
        if (!apTrcOpen(g, n, "mUriPrm") || _xtSipMsgParser_FS_UriPrm(g, &p->value, (xui16)(n + 2)) != 0 ||
            !apTrcClose(g, n))
            return apFailAs(g, "UriPrms ");
    }
    return 0;
}

// Walks the URI in the same order as encUri and makes the same checks, so a struct with an unknown
// scheme or a bit set over a null list fails in both. The URI's own name is added by the two
// callers.
xui16 trcUriBody(ApGlb* g, xui16 n, xuc8 mask, FS_SipBaseScheme scheme, const xc8* userInfo, const FS_HostPort* hp,
                 const FS_UriPrms_* prms, bool hasPrms, const FS_Hdrs_* hdrs, xuc8 hdrBit, const char* choiceText)
{
    if (scheme >= kSchemeNum) {
        apErrNo(g, apErr_NOSPACE, choiceText);
        return 1;
    }
    if (!apTrcLine(g, n, kScheme[scheme].trace) || ((mask & 0x80) && !apTrcLine(g, n, "mUserInfo", userInfo)))
        return 1;
    if (!apTrcOpen(g, n, "mHostPort") || sipTrcHostPort(g, hp, (xui16)(n + 2)) != 0 || !apTrcClose(g, n))
        return 1;
    if (hasPrms && (mask & 0x40)) {
        if (prms == nullptr) {
            apGlbErrAppend(g, "[uriPrms NULL] ");
            return apFailAs(g, "UriPrms ");
        }
        if (!apTrcOpen(g, n, "mUriPrms") || trcUriPrms(g, prms, (xui16)(n + 2)) != 0 || !apTrcClose(g, n))
            return 1;
    }
    if (mask & hdrBit) {
        if (hdrs == nullptr) {
            apGlbErrAppend(g, "[hdrs NULL] ");
            return apFailAs(g, "Hdrs ");
        }
        if (!apTrcOpen(g, n, "mHdrs") || _xtSipMsgParser_FS_Hdrs(g, hdrs, (xui16)(n + 2)) != 0 || !apTrcClose(g, n))
            return 1;
    }
    return 0;
}

// A block holding one line; the line belongs to the block's element.
bool trcBlock1(ApGlb* g, xui16 n, const char* block, const char* a, const char* b, const char* errName)
{
    if (!apTrcOpen(g, n, block))
        return false;
    // Only a failure of the inner line adds errName; if the block cannot be opened or closed, the
    // caller's name stands alone.
    if (!apTrcLine(g, (xui16)(n + 2), a, b)) {
        apGlbErrAppend(g, errName);
        return false;
    }
    return apTrcClose(g, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Hosts.

xui16 _xdSipMsgParser_FS_Host_1(ApGlb* g, FS_Host* h) { return hostFirst(g, &h->choice, &h->u.mIpv4); }

// Takes the longest run of host-name characters. It has to be tried after the address forms, as it
// does not look for a dotted address.
xui16 _xdSipMsgParser_FS_Host_2(ApGlb* g, FS_Host* h)
{
    xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_HostName_P_1);
    if (n == 0)
        return 1;
    h->choice = FS_Host_mHostName_chosen;
    if (apCopy(g, &h->u.mHostName, g->mInPtr, n) != 0)
        return 1;
    g->mInPtr += n;
    return 0;
}

// Tries the address forms first and the host name second. The apFatal test between them matters: a
// hard error must not be hidden by a second attempt that happens to succeed.
xui16 sipDecHost(ApGlb* g, FS_Host* h)
{
    if (_xdSipMsgParser_FS_Host_1(g, h) == 0)
        return 0;
    if (apFatal(g))
        return 1;
    return _xdSipMsgParser_FS_Host_2(g, h);
}

xui16 _xdSipMsgParser_FS_HostVal_1(ApGlb* g, FS_HostVal* h) { return hostFirst(g, &h->choice, &h->u.mIpv4); }

xui16 _xdSipMsgParser_FS_HostPort_O_2(ApGlb* g, FS_HostPort* hp)
{
    xuc8* s = g->mInPtr;
    // A ":" counts as the start of a port only with a digit behind it; otherwise nothing is
    // consumed. apAt only looks, so the cursor is moved past the colon by hand.
    if (!apAt(g, ':') || s + 1 >= g->mEndPtr || !_tokSipMsgParser_DIGIT[s[1]])
        return 1;
    g->mInPtr = s + 1;
    // Too many digits: error 25, and the URI ends before the ":".
    if (apNumU32(g, &hp->mPort) != 0) {
        g->mInPtr = s;
        return 1;
    }
    hp->bit_mask |= FS_HostPort_mPort_present;
    return 0;
}

// Adds no "Host " to the error text on failure; the callers do that. sipTrcHost is different and
// adds it itself.
xui16 sipEncHost(ApGlb* g, const FS_Host* h)
{
    switch (h->choice) {
    case FS_Host_mIpv4_chosen:
    // Both forms are plain text, and the union lets a host name be read through mIpv4.
    case FS_Host_mHostName_chosen: return apPutStr(g, h->u.mIpv4) ? 0 : 1;
    case FS_Host_mIpv6literal_chosen:
        // The decoder stripped the brackets, and without them the colons of the address could not
        // be told from the one before the port.
        return sipPutCut(g, CUT_LBRACKET) && apPutStr(g, h->u.mIpv6literal) && sipPutCut(g, CUT_RBRACKET) ? 0 : 1;
    default: return apErrNo(g, apErr_NOSPACE, "[Host choice] ");
    }
}

xui16 sipTrcHost(ApGlb* g, const FS_Host* h, xui16 indent)
{
    bool ok;
    switch (h->choice) {
    case FS_Host_mIpv4_chosen: ok = apTrcLine(g, indent, "mIpv4", h->u.mIpv4); break;
    case FS_Host_mIpv6literal_chosen: ok = apTrcLine(g, indent, "mIpv6literal", h->u.mIpv6literal); break;
    case FS_Host_mHostName_chosen: ok = apTrcLine(g, indent, "mHostName", h->u.mHostName); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[Host choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "Host ");
}

xui16 sipEncHostPort(ApGlb* g, const FS_HostPort* hp)
{
    if (sipEncHost(g, &hp->mHost) != 0) {
        apGlbErrAppend(g, "Host ");
        return 1;
    }
    // The longest 32-bit number, 4294967295, has ten digits, so with the colon 11 octets are asked
    // for. A short port such as 5060 fails as well when fewer remain.
    if (hp->bit_mask & FS_HostPort_mPort_present) {
        // Room for ":" and the longest number, whatever this one needs.
        if (g->mEncPtr > g->mEncEnd || g->mEncEnd - g->mEncPtr < 11)
            return apErrNo(g, apErr_NOSPACE, "[Buffer Space too small] ");
        if (!sipPutCut(g, CUT_COLON) || !apPutU32(g, hp->mPort))
            return 1;
    }
    return 0;
}

xui16 sipTrcHostPort(ApGlb* g, const FS_HostPort* hp, xui16 n)
{
    if (!apTrcOpen(g, n, "mHost") || sipTrcHost(g, &hp->mHost, (xui16)(n + 2)) != 0 || !apTrcClose(g, n) ||
        ((hp->bit_mask & FS_HostPort_mPort_present) && !apTrcNum(g, n, "mPort", hp->mPort)))
        return apFailAs(g, "HostPort ");
    return 0;
}

// ---------------------------------------------------------------------------
// URI parameters.

xui32 _xdSipMsgParser_FS_PrmStr_P_1(const ApGlb* g, const xuc8* p)
{
    // Length of one parameter element at p: 1 for a listed character, the length of an escape, or
    // 0 when none starts there. _xdSipMsgParser_FS_UriPrms_P_1 uses it to look ahead without
    // moving the cursor.
    if (p >= g->mEndPtr)
        return 0;
    return kParamChar[*p] ? 1 : sipEscLen(g, p);
}

xui32 _xdSipMsgParser_FS_HdrStr_P_1(const ApGlb* g, const xuc8* p)
{
    if (p >= g->mEndPtr)
        return 0;
    return kHdrChar[*p] ? 1 : sipEscLen(g, p);
}

// The stored text runs from "urn:uuid=" through the closing quote, because s is taken before the
// prefix is read. The encoder therefore writes mUUID as it stands and adds no quotes.
xui16 _xdSipMsgParser_FS_SigcompIdPrm(ApGlb* g, FS_SigcompIdPrm* p)
{
    xuc8* s = g->mInPtr;
    if (!apLit(g, "urn:uuid=\""))
        return 1;
    g->mInPtr += apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_UUID_P_3, SIP_RPT_MAX);
    // The scan ends on the closing quote, and the + 1 takes the quote into the copy.
    if (!apAt(g, '"') || apCopy(g, &p->mUUID, s, (xui32)(g->mInPtr + 1 - s)) != 0) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    return 0;
}

// Tries the parameters that have a form of their own. On failure the cursor is back at the start,
// so that the caller can read the same octets as an other-parameter.
xui16 _xdSipMsgParser_FS_UriPrm_1(ApGlb* g, FS_UriPrm* p)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr)
        return 1;
    xui16 rc = 1;
    // Setting bit 0x20 folds the first letter to lower case, so one case label serves both
    // spellings. A failed apLitCase leaves the cursor alone, which lets "ttl=" be tried after
    // "transport=".
    switch (*s | 0x20) {
    case 't':
        if (apLitCase(g, "transport=")) {
            p->choice = FS_UriPrm_mTrspPrm_chosen;
            FS_Trsp& t = p->u.mTrspPrm;
            // A separate variable is needed because the keyword number and the token pointer share
            // the union; the number is stored only once the choice is known.
            xui32 base = 0;
            rc = keywordOrToken(g, kTrsp, 4, &t.choice, &base, &t.u.mOtherTrsp);
            if (rc == 0 && t.choice == FS_Trsp_mBasicTrsp_chosen)
                t.u.mBasicTrsp = (FS_BasicTrsp)base;
        } else if (apLitCase(g, "ttl=")) {
            // At most three digits are read, so the value stays within 999 and cannot overflow:
            // "255" builds up as 2, 25, 255.
            xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_DIGIT, 3);
            if (n != 0) {
                p->choice = FS_UriPrm_mTtlPrm_chosen;
                xui32 v = 0;
                for (xui32 i = 0; i < n; ++i)
                    v = v * 10 + (xui32)(g->mInPtr[i] - '0');
                p->u.mTtlPrm = v;
                g->mInPtr += n;
                rc = 0;
            }
        }
        break;
    case 'u':
        if (apLitCase(g, "user=")) {
            p->choice = FS_UriPrm_mUserPrm_chosen;
            FS_UserPrm& u = p->u.mUserPrm;
            xui32 base = 0;
            rc = keywordOrToken(g, kUser, 2, &u.choice, &base, &u.u.mOtherUserPrm);
            if (rc == 0 && u.choice == FS_UserPrm_mBasicUserPrm_chosen)
                u.u.mBasicUserPrm = (FS_BasicUserPrm)base;
        }
        break;
    case 'm':
        if (apLitCase(g, "method=")) {
            p->choice = FS_UriPrm_mMethodPrm_chosen;
            rc = sipDecMethod(g, &p->u.mMethodPrm);
        } else if (apLitCase(g, "maddr=")) {
            p->choice = FS_UriPrm_mMaddrPrm_chosen;
            rc = sipDecHost(g, &p->u.mMaddrPrm);
        }
        break;
    case 'l':
        // The word has been passed when atPrmEnd looks at the next octet. If that check fails, the
        // common exit below moves the cursor back.
        if (apLitCase(g, "lr") && atPrmEnd(g)) {
            p->choice = FS_UriPrm_mLrPrm_chosen;
            rc = 0;
        }
        break;
    case 'o':
        if (apLitCase(g, "orig") && atPrmEnd(g)) {
            p->choice = FS_UriPrm_mOrigPrm_chosen;
            rc = 0;
        }
        break;
    case 'p':
        if (apLitCase(g, "phone-context=")) {
            p->choice = FS_UriPrm_mPhonePrm_chosen;
            rc = tokenValue(g, &p->u.mPhonePrm.mPhoneContext);
        }
        break;
    case 'c':
        if (apLitCase(g, "comp=sigcomp") && atPrmEnd(g)) {
            p->choice = FS_UriPrm_mSigcompPrm_chosen;
            rc = 0;
        }
        break;
    case 's':
        if (apLitCase(g, "sigcomp-id=")) {
            p->choice = FS_UriPrm_mSigcompIdPrm_chosen;
            rc = _xdSipMsgParser_FS_SigcompIdPrm(g, &p->u.mSigcompIdPrm);
        }
        break;
    case 'i':
        if (apLitCase(g, "iotl=")) {
            p->choice = FS_UriPrm_mIotlPrm_chosen;
            rc = tokenValue(g, &p->u.mIotlPrm.mIotl);
        }
        break;
    default: break;
    }
    // Undoes a partial match, such as "transport=" with no token after it.
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

xui16 _xdSipMsgParser_FS_UriPrms_P_1(ApGlb* g, FS_UriPrms_** link)
{
    xuc8* s = g->mInPtr;
    // Every parameter starts with a parameter character (the other-parameter
    // form takes any such run), so a node is taken only when one follows.
    if (!apAt(g, ';') || _xdSipMsgParser_FS_PrmStr_P_1(g, s + 1) == 0)
        return 1;
    // apAlloc is given the link, so the node may already hang in the list before its value is
    // read. That is why the failure path at the end clears *link.
    FS_UriPrms_* node = static_cast<FS_UriPrms_*>(apAlloc(g, link, sizeof(FS_UriPrms_)));
    if (node == nullptr)
        return 1;
    node->next = nullptr;
    g->mInPtr = s + 1;
    // The special forms go first because the general form would accept their text too.
    if (_xdSipMsgParser_FS_UriPrm_1(g, &node->value) == 0)
        return 0;
    // After a plain mismatch the same octets are read again as name and value: "ttl=abc" fails
    // above for want of a digit and ends up as the name "ttl" with the value "abc". After a fatal
    // error there is no second try.
    if (!apFatal(g)) {
        node->value.choice = FS_UriPrm_mOtherPrm_chosen;
        if (decOtherPrm(g, &node->value.u.mOtherPrm) == 0)
            return 0;
    }
    *link = nullptr;
    g->mInPtr = s;
    return 1;
}

// Writes one parameter without its ";", which encUri puts in front. The name "UriPrm " is also
// left to encUri on failure.
xui16 _xeSipMsgParser_FS_UriPrm(ApGlb* g, const FS_UriPrm* p)
{
    switch (p->choice) {
    case FS_UriPrm_mTrspPrm_chosen: {
        if (!sipPutCut(g, CUT_TRANSPORT)) {
            apGlbErrAppend(g, "TrspPrm ");
            return 1;
        }
        // The basic value is checked against the last enum member before it indexes kTrsp. A value
        // out of range ends in the same error as an unknown choice.
        const FS_Trsp& t = p->u.mTrspPrm;
        xui16 rc;
        if (t.choice == FS_Trsp_mBasicTrsp_chosen && t.u.mBasicTrsp <= FS_BasicTrsp_tls)
            rc = apPutStr(g, kTrsp[t.u.mBasicTrsp]) ? 0 : 1;
        else if (t.choice == FS_Trsp_mOtherTrsp_chosen)
            rc = apPutStr(g, t.u.mOtherTrsp) ? 0 : 1;
        else
            rc = apErrNo(g, apErr_NOSPACE, "[Trsp choice] ");
        if (rc != 0) {
            apGlbErrAppend(g, "Trsp ");
            apGlbErrAppend(g, "TrspPrm ");
        }
        return rc;
    }
    case FS_UriPrm_mUserPrm_chosen: {
        const FS_UserPrm& u = p->u.mUserPrm;
        xui16 rc;
        // Same order of tests as for the transport, but the literal and the value share one
        // failure exit because there is one name to append.
        if (!sipPutCut(g, CUT_USER))
            rc = 1;
        else if (u.choice == FS_UserPrm_mBasicUserPrm_chosen && u.u.mBasicUserPrm <= FS_BasicUserPrm_ip)
            rc = apPutStr(g, kUser[u.u.mBasicUserPrm]) ? 0 : 1;
        else if (u.choice == FS_UserPrm_mOtherUserPrm_chosen)
            rc = apPutStr(g, u.u.mOtherUserPrm) ? 0 : 1;
        else
            rc = apErrNo(g, apErr_NOSPACE, "[UserPrm choice] ");
        if (rc != 0)
            apGlbErrAppend(g, "UserPrm ");
        return rc;
    }
    case FS_UriPrm_mMethodPrm_chosen:
        if (!sipPutCut(g, CUT_METHOD)) {
            apGlbErrAppend(g, "MethodPrm ");
            return 1;
        }
        if (_xeSipMsgParser_FS_Method(g, &p->u.mMethodPrm) != 0) {
            apGlbErrAppend(g, "Method ");
            apGlbErrAppend(g, "MethodPrm ");
            return 1;
        }
        return 0;
    case FS_UriPrm_mTtlPrm_chosen: return sipPutCut(g, CUT_TTL) && apPutU32(g, p->u.mTtlPrm) ? 0 : 1;
    case FS_UriPrm_mMaddrPrm_chosen:
        if (!sipPutCut(g, CUT_MADDR)) {
            apGlbErrAppend(g, "MaddrPrm ");
            return 1;
        }
        if (sipEncHost(g, &p->u.mMaddrPrm) != 0) {
            apGlbErrAppend(g, "Host ");
            apGlbErrAppend(g, "MaddrPrm ");
            return 1;
        }
        return 0;
    case FS_UriPrm_mLrPrm_chosen: return sipPutCut(g, CUT_LR) ? 0 : 1;
    case FS_UriPrm_mOrigPrm_chosen: return sipPutCut(g, CUT_ORIG) ? 0 : 1;
    case FS_UriPrm_mPhonePrm_chosen:
        if (sipPutCut(g, CUT_PHONECTX) && apPutStr(g, p->u.mPhonePrm.mPhoneContext))
            return 0;
        apGlbErrAppend(g, "PhonePrm ");
        return 1;
    case FS_UriPrm_mSigcompPrm_chosen: return sipPutCut(g, CUT_COMP) ? 0 : 1;
    case FS_UriPrm_mSigcompIdPrm_chosen:
        // mUUID already carries its "urn:uuid=" prefix and both quotes.
        if (sipPutCut(g, CUT_SIGCOMPID) && apPutStr(g, p->u.mSigcompIdPrm.mUUID))
            return 0;
        apGlbErrAppend(g, "SigcompIdPrm ");
        return 1;
    case FS_UriPrm_mIotlPrm_chosen:
        if (sipPutCut(g, CUT_IOTL) && apPutStr(g, p->u.mIotlPrm.mIotl))
            return 0;
        apGlbErrAppend(g, "IotlPrm ");
        return 1;
    case FS_UriPrm_mOtherPrm_chosen: {
        const FS_OtherPrm& o = p->u.mOtherPrm;
        // "=" goes out only with a value, so a name that was read without one is written back the
        // same way.
        if (apPutStr(g, o.mPname) &&
            (!(o.bit_mask & FS_OtherPrm_mPvalue_present) || (sipPutCut(g, CUT_EQ) && apPutStr(g, o.mPvalue))))
            return 0;
        apGlbErrAppend(g, "OtherPrm ");
        return 1;
    }
    default: return apErrNo(g, apErr_NOSPACE, "[UriPrm choice] ");
    }
}

namespace {

xui16 trcUriPrmBody(ApGlb* g, const FS_UriPrm* p, xui16 n)
{
    // Indents for content one and two levels inside the parameter's own block.
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4);
    switch (p->choice) {
    case FS_UriPrm_mTrspPrm_chosen: {
        // Must keep the order of kTrsp, as both are indexed by the same enum value.
        static constexpr const char* kTrc[] = {"BasicTrsp_udp", "BasicTrsp_tcp", "BasicTrsp_sctp", "BasicTrsp_tls"};
        const FS_Trsp& t = p->u.mTrspPrm;
        if (!apTrcOpen(g, n, "mTrspPrm"))
            return 1;
        // Once the outer block is open, a failure inside it is charged to "TrspPrm "; a failure to
        // open or close the outer block adds no name here.
        if (!apTrcOpen(g, n2, "mTrsp"))
            return apFailAs(g, "TrspPrm ");
        bool ok;
        if (t.choice == FS_Trsp_mBasicTrsp_chosen && t.u.mBasicTrsp <= FS_BasicTrsp_tls)
            ok = apTrcLine(g, n4, kTrc[t.u.mBasicTrsp]);
        else if (t.choice == FS_Trsp_mOtherTrsp_chosen)
            ok = apTrcLine(g, n4, "mOtherTrsp", t.u.mOtherTrsp);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[Trsp choice] ") == 0;
        if (!ok) {
            apGlbErrAppend(g, "Trsp ");
            return apFailAs(g, "TrspPrm ");
        }
        if (!apTrcClose(g, n2))
            return apFailAs(g, "TrspPrm ");
        return apTrcClose(g, n) ? 0 : 1;
    }
    case FS_UriPrm_mUserPrm_chosen: {
        const FS_UserPrm& u = p->u.mUserPrm;
        if (!apTrcOpen(g, n, "mUserPrm"))
            return 1;
        bool ok;
        if (u.choice == FS_UserPrm_mBasicUserPrm_chosen && u.u.mBasicUserPrm <= FS_BasicUserPrm_ip)
            ok = apTrcLine(g, n2, u.u.mBasicUserPrm == FS_BasicUserPrm_phone ? "BasicUserPrm_phone" : "BasicUserPrm_ip");
        else if (u.choice == FS_UserPrm_mOtherUserPrm_chosen)
            ok = apTrcLine(g, n2, "mOtherUserPrm", u.u.mOtherUserPrm);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[UserPrm choice] ") == 0;
        if (!ok)
            return apFailAs(g, "UserPrm ");
        return apTrcClose(g, n) ? 0 : 1;
    }
    case FS_UriPrm_mMethodPrm_chosen:
        if (!apTrcOpen(g, n, "mMethodPrm"))
            return 1;
        if (!apTrcOpen(g, n2, "mMethod"))
            return apFailAs(g, "MethodPrm ");
        if (_xtSipMsgParser_FS_Method(g, &p->u.mMethodPrm, n4) != 0) {
            // Added here because the method tracer leaves its name to the caller, while sipTrcHost
            // in the next case adds "Host " itself.
            apGlbErrAppend(g, "Method ");
            return apFailAs(g, "MethodPrm ");
        }
        if (!apTrcClose(g, n2))
            return apFailAs(g, "MethodPrm ");
        return apTrcClose(g, n) ? 0 : 1;
    case FS_UriPrm_mTtlPrm_chosen: return apTrcNum(g, n, "mTtlPrm", p->u.mTtlPrm) ? 0 : 1;
    case FS_UriPrm_mMaddrPrm_chosen:
        if (!apTrcOpen(g, n, "mMaddrPrm"))
            return 1;
        if (!apTrcOpen(g, n2, "mHost") || sipTrcHost(g, &p->u.mMaddrPrm, n4) != 0 || !apTrcClose(g, n2))
            return apFailAs(g, "MaddrPrm ");
        return apTrcClose(g, n) ? 0 : 1;
    // Parameters without a value have nothing stored beyond the choice, so a fixed text is
    // printed.
    case FS_UriPrm_mLrPrm_chosen: return apTrcLine(g, n, "mLrPrm", "lr") ? 0 : 1;
    case FS_UriPrm_mOrigPrm_chosen: return apTrcLine(g, n, "mOrigPrm", "orig") ? 0 : 1;
    case FS_UriPrm_mPhonePrm_chosen:
        return trcBlock1(g, n, "mPhonePrm", "mPhoneContext", p->u.mPhonePrm.mPhoneContext, "PhonePrm ") ? 0 : 1;
    case FS_UriPrm_mSigcompPrm_chosen: return apTrcLine(g, n, "mSigcompPrm", "comp=sigcomp") ? 0 : 1;
    case FS_UriPrm_mSigcompIdPrm_chosen:
        return trcBlock1(g, n, "mSigcompIdPrm", "mUUID", p->u.mSigcompIdPrm.mUUID, "SigcompIdPrm ") ? 0 : 1;
    case FS_UriPrm_mIotlPrm_chosen:
        return trcBlock1(g, n, "mIotlPrm", "mIotl", p->u.mIotlPrm.mIotl, "IotlPrm ") ? 0 : 1;
    case FS_UriPrm_mOtherPrm_chosen: {
        const FS_OtherPrm& o = p->u.mOtherPrm;
        if (!apTrcOpen(g, n, "mOtherPrm"))
            return 1;
        if (!apTrcLine(g, n2, "mPname", o.mPname) ||
            ((o.bit_mask & FS_OtherPrm_mPvalue_present) && !apTrcLine(g, n2, "mPvalue", o.mPvalue)))
            return apFailAs(g, "OtherPrm ");
        return apTrcClose(g, n) ? 0 : 1;
    }
    default: return apErrNo(g, apErr_NOSPACE, "[UriPrm choice] ");
    }
}

}  // namespace

// The one place that adds "UriPrm ", whichever return in the body failed.
xui16 _xtSipMsgParser_FS_UriPrm(ApGlb* g, const FS_UriPrm* p, xui16 n)
{
    return trcUriPrmBody(g, p, n) == 0 ? 0 : apFailAs(g, "UriPrm ");
}

// ---------------------------------------------------------------------------
// URI headers.

xui16 _xdSipMsgParser_FS_Hdr(ApGlb* g, FS_Hdr* h)
{
    // The cursor is written only at the very end, so a failure leaves it where it was. For
    // "Subject=hi" the name has 7 octets, the value starts at 8 with length 2, and the cursor
    // moves 10.
    xuc8* s = g->mInPtr;
    h->bit_mask = 0;
    xui32 n = sipScanElems(g, s, kHdrChar, SIP_RPT_MAX_CHAR);
    // The "=" is required even when no value follows; the bounds test must come before the read of
    // s[n].
    if (n == 0 || s + n >= g->mEndPtr || s[n] != '=')
        return 1;
    if (apCopy(g, &h->mHname, s, n) != 0)
        return 1;
    xuc8* v = s + n + 1;
    xui32 m = sipScanElems(g, v, kHdrChar, SIP_RPT_MAX_CHAR);
    // An empty value is allowed: the present bit stays clear and mHvalue is not set.
    if (m != 0) {
        if (apCopy(g, &h->mHvalue, v, m) != 0)
            return 1;
        h->bit_mask |= FS_Hdr_mHvalue_present;
    }
    g->mInPtr = v + m;
    return 0;
}

namespace {

// Whether a header (name and "=") starts at p.
bool hdrAhead(const ApGlb* g, const xuc8* p)
{
    // Makes the same test as _xdSipMsgParser_FS_Hdr, ahead of the allocation, so that no node is
    // taken from the arena for text that is not a header.
    xui32 n = sipScanElems(g, p, kHdrChar, SIP_RPT_MAX_CHAR);
    return n != 0 && p + n < g->mEndPtr && p[n] == '=';
}

}  // namespace

xui16 _xdSipMsgParser_FS_Hdrs(ApGlb* g, FS_Hdrs_** link)
{
    xuc8* s = g->mInPtr;
    *link = nullptr;
    // Without a header behind it the "?" is left unread and the list stays null, which decUri
    // accepts as no headers.
    if (!apAt(g, '?') || !hdrAhead(g, s + 1))
        return 1;
    FS_Hdrs_* node = static_cast<FS_Hdrs_*>(apAlloc(g, link, sizeof(FS_Hdrs_)));
    if (node == nullptr)
        return 1;
    node->next = nullptr;
    g->mInPtr = s + 1;
    // The lookahead has already matched, so what can still fail is a copy. With the first header
    // lost there is no list, and the "?" is given back.
    if (_xdSipMsgParser_FS_Hdr(g, &node->value) != 0) {
        *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    // A later header that does not fit in the arena ends the list.
    while (apAt(g, '&') && hdrAhead(g, g->mInPtr + 1)) {
        xuc8* a = g->mInPtr;
        FS_Hdrs_* next = static_cast<FS_Hdrs_*>(apAlloc(g, &node->next, sizeof(FS_Hdrs_)));
        if (next == nullptr)
            break;
        next->next = nullptr;
        g->mInPtr = a + 1;
        if (_xdSipMsgParser_FS_Hdr(g, &next->value) != 0) {
            // Cuts off the half-filled node and puts the cursor back on its "&"; the headers
            // before it are kept and the result is still success.
            node->next = nullptr;
            g->mInPtr = a;
            break;
        }
        node = next;
    }
    return 0;
}

// Expects a list that is not null, which encUri checks; an empty one would produce a bare "?".
xui16 sipEncHdrs(ApGlb* g, const FS_Hdrs_* list)
{
    if (!sipPutCut(g, CUT_QMARK)) {
        apGlbErrAppend(g, "Hdrs ");
        return 1;
    }
    for (const FS_Hdrs_* n = list; n != nullptr; n = n->next) {
        // The first header follows the "?" directly, and the later ones are set apart by "&".
        if (n != list && !sipPutCut(g, CUT_AMP)) {
            apGlbErrAppend(g, "Hdrs ");
            return 1;
        }
        const FS_Hdr& h = n->value;
        // "=" is written even without a value, because the decoder does not recognise a header
        // that lacks it.
        if (!apPutStr(g, h.mHname) || !sipPutCut(g, CUT_EQ) ||
            ((h.bit_mask & FS_Hdr_mHvalue_present) && !apPutStr(g, h.mHvalue))) {
            apGlbErrAppend(g, "Hdr ");
            apGlbErrAppend(g, "Hdrs ");
            return 1;
        }
    }
    return 0;
}

xui16 _xtSipMsgParser_FS_Hdrs(ApGlb* g, const FS_Hdrs_* list, xui16 n)
{
    for (const FS_Hdrs_* p = list; p != nullptr; p = p->next) {
        const FS_Hdr& h = p->value;
        if (!apTrcOpen(g, n, "mHdr"))
            return apFailAs(g, "Hdrs ");
        // The value line depends on the present bit, as the decoder leaves mHvalue unset for an
        // empty value.
        if (!apTrcLine(g, (xui16)(n + 2), "mHname", h.mHname) ||
            ((h.bit_mask & FS_Hdr_mHvalue_present) && !apTrcLine(g, (xui16)(n + 2), "mHvalue", h.mHvalue))) {
            apGlbErrAppend(g, "Hdr ");
            return apFailAs(g, "Hdrs ");
        }
        if (!apTrcClose(g, n))
            return apFailAs(g, "Hdrs ");
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The URI rules.

xui16 _xdSipMsgParser_FS_SipUri(ApGlb* g, FS_SipUri* u)
{
    // Reads parameters as part of the URI, which suits a URI whose end is marked, as by ">".
    return decUri(g, &u->bit_mask, &u->mSipBaseScheme, &u->mUserInfo, &u->mHostPort, &u->mUriPrms, &u->mHdrs,
                  FS_SipUri_mHdrs_present);
}

xui16 _xdSipMsgParser_FS_SipUriNP(ApGlb* g, FS_SipUriNP* u)
{
    // The null stands for the parameter list: a ";" after the host or port is left unread, so in
    // "sip:a@b;tag=1" the ";tag=1" remains for the caller.
    return decUri(g, &u->bit_mask, &u->mSipBaseScheme, &u->mUserInfo, &u->mHostPort, nullptr, &u->mHdrs,
                  FS_SipUriNP_mHdrs_present);
}

xui16 _xeSipMsgParser_FS_SipUri(ApGlb* g, const FS_SipUri* u)
{
    // Does not add "SipUri " to the error text on failure, unlike the tracer for the same struct.
    return encUri(g, u->bit_mask, u->mSipBaseScheme, u->mUserInfo, &u->mHostPort, u->mUriPrms, true, u->mHdrs,
                  FS_SipUri_mHdrs_present, "[SipUri choice] ");
}

xui16 sipEncSipUriNP(ApGlb* g, const FS_SipUriNP* u)
{
    // Null and false go together: with hasPrms false the list pointer is not looked at.
    return encUri(g, u->bit_mask, u->mSipBaseScheme, u->mUserInfo, &u->mHostPort, nullptr, false, u->mHdrs,
                  FS_SipUriNP_mHdrs_present, "[SipUriNP choice] ");
}

xui16 _xtSipMsgParser_FS_SipUri(ApGlb* g, const FS_SipUri* u, xui16 indent)
{
    // trcUriBody names the failing part, and the name of the URI rule is put behind it here.
    if (trcUriBody(g, indent, u->bit_mask, u->mSipBaseScheme, u->mUserInfo, &u->mHostPort, u->mUriPrms, true,
                   u->mHdrs, FS_SipUri_mHdrs_present, "[SipUri choice] ") != 0)
        return apFailAs(g, "SipUri ");
    return 0;
}

xui16 _xtSipMsgParser_FS_SipUriNP(ApGlb* g, const FS_SipUriNP* u, xui16 indent)
{
    // Same body as for FS_SipUri with the parameters switched off, so a change to the trace layout
    // reaches both forms.
    if (trcUriBody(g, indent, u->bit_mask, u->mSipBaseScheme, u->mUserInfo, &u->mHostPort, nullptr, false,
                   u->mHdrs, FS_SipUriNP_mHdrs_present, "[SipUriNP choice] ") != 0)
        return apFailAs(g, "SipUriNP ");
    return 0;
}

}  // namespace sipMsgParser
