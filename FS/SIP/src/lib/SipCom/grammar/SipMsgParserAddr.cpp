// Addresses: display names, name-addr and addr-spec forms, absolute URIs of
// other schemes, and entry rule 1.
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

// The NP classes are for addresses written without angle brackets. They leave out "," ";" and "?",
// because there a comma starts the next header value and a semicolon starts a header parameter.
constexpr Cls kUric = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("!$&'()*+,-./:;=?@_~", c); });
constexpr Cls kUricNP = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("!$&'()*+-./:=@_~", c); });
// The URI characters without "/". It is used for the first character of an opaque part, since a
// leading "/" means a hierarchical part.
constexpr Cls kUricNoSlash = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("!$&'()*+,-.:;=?@_~", c); });
constexpr Cls kUricNoSlashNP = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("!$&'()*+-.:=@_~", c); });
// A path segment stops at "/" (next segment) and at "?" (query), so neither is in the class.
constexpr Cls kSegChar = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("!$&'()*+,-.:;=@_~", c); });
constexpr Cls kSegCharNP = apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("!$&'()*+-.:=@_~", c); });

// A segment list node; every path list of this file has this layout.
struct SegNode {
    SegNode* next;
    xc8*     value;
};
// The lists are built and walked through casts to SegNode. Only the sizes are compared here, so
// the order of next and value must also be kept the same in the generated types.
static_assert(sizeof(SegNode) == sizeof(FS_AbsPath_) && sizeof(SegNode) == sizeof(FS_AbsPathNP_) &&
              sizeof(SegNode) == sizeof(FS_AbsPathNoSlash_));

// First octet of an authority: not HT, LF, CR, SP or 0x80 and above.
inline bool authorityFirst(xuc8 c) { return c != '\t' && c != '\n' && c != '\r' && c != ' ' && c < 0x80; }

// Scheme and ":" into *scheme; the cursor moves past the ":".
xui16 decScheme(ApGlb* g, xc8** scheme)
{
    xuc8* s = g->mInPtr;
    // Setting bit 0x20 folds ASCII upper case to lower, so "S" (0x53) is tested as "s" (0x73) and
    // one range covers both cases.
    if (s >= g->mEndPtr || !((*s | 0x20) >= 'a' && (*s | 0x20) <= 'z'))
        return 1;
    xui32 n = 1 + apScan(s + 1, g->mEndPtr, _tokSipMsgParser_Scheme_P_2);
    // The ":" is tested before the copy, so text that is no scheme uses no arena space. For
    // "http:" n is 4 and s[4] is the colon; the cursor then moves five octets on.
    if (s + n >= g->mEndPtr || s[n] != ':' || apCopy(g, scheme, s, n) != 0)
        return 1;
    g->mInPtr = s + n + 1;
    return 0;
}

// A path of segments at the cursor (which is on a segment character):
// segment *("/" segment). A refusal of the arena on the first segment fails
// (error 20); on a later one the path ends there.
xui16 decPath(ApGlb* g, SegNode** link, const Cls& seg)
{
    *link = nullptr;
    // Tells a path that never began, which is a failure, from one that merely ends, which is a
    // success.
    bool first = true;
    for (;;) {
        xuc8* s = g->mInPtr;
        xui32 n = sipScanElems(g, s, seg, SIP_RPT_MAX_CHAR);
        if (n == 0)
            return first ? 1 : 0;
        SegNode* node = static_cast<SegNode*>(apAlloc(g, link, sizeof(SegNode)));
        // The link is cleared again so that the list does not end in a node without a value, which
        // the encoder and tracer would go on to print.
        if (node == nullptr || apCopy(g, &node->value, s, n) != 0) {
            *link = nullptr;
            return first ? 1 : 0;
        }
        node->next = nullptr;
        g->mInPtr = s + n;
        first = false;
        // The next node is hung on this one's next field, so segments stay in input order without
        // a search for the tail.
        link = &node->next;
        xuc8* q = g->mInPtr;
        // The "/" is taken only when a segment character follows. In "a/b/" the segments are a and
        // b, and the last "/" stays unread for the caller.
        if (!(q + 1 < g->mEndPtr && *q == '/' && sipScanElems(g, q + 1, seg, 1) != 0))
            return 0;
        g->mInPtr = q + 1;
    }
}

// Looks ahead without moving the cursor: true for "/" followed by at least one character of seg.
// Callers step over the "/" themselves before calling decPath, which expects to stand on a segment
// character.
inline bool slashThen(const ApGlb* g, const Cls& seg)
{
    const xuc8* q = g->mInPtr;
    return q + 1 < g->mEndPtr && *q == '/' && sipScanElems(g, q + 1, seg, 1) != 0;
}

// "//" selects an authority with an optional path, a single "/" a path alone. The choice is final:
// if the authority after "//" is refused, the text is not tried again as a path. Either form may
// be followed by a query.
xui16 decHierPart(ApGlb* g, FS_HierPart* h)
{
    xuc8* s = g->mInPtr;
    h->bit_mask = 0;
    if (s + 1 < g->mEndPtr && s[0] == '/' && s[1] == '/') {
        h->choice = FS_HierPart_mNetPath_chosen;
        FS_NetPath& np = h->u.mNetPath;
        np.bit_mask = 0;
        xuc8* a = s + 2;
        if (a >= g->mEndPtr || !authorityFirst(*a))
            return 1;
        // The first octet has passed authorityFirst, a different test from the table used for the
        // rest, so it is counted separately as the 1.
        xui32 n = 1 + apScan(a + 1, g->mEndPtr, _tokSipMsgParser_Authority_P_2);
        if (apCopySpan(g, &np.mAuthority.length, &np.mAuthority.value, a, n) != 0)
            return 1;
        g->mInPtr = a + n;
        // Set to null before the path is tried, so the field is defined even when the presence bit
        // stays clear.
        np.mAbsPath = nullptr;
        if (slashThen(g, kSegChar)) {
            // The slash is stepped over for decPath and given back if the path cannot be stored.
            // The part then ends after the authority and still succeeds.
            ++g->mInPtr;
            if (decPath(g, reinterpret_cast<SegNode**>(&np.mAbsPath), kSegChar) == 0)
                np.bit_mask |= FS_NetPath_mAbsPath_present;
            else
                --g->mInPtr;
        }
    } else if (slashThen(g, kSegChar)) {
        h->choice = FS_HierPart_mAbsPathNoSlash_chosen;
        g->mInPtr = s + 1;
        if (decPath(g, reinterpret_cast<SegNode**>(&h->u.mAbsPathNoSlash), kSegChar) != 0) {
            g->mInPtr = s;
            return 1;
        }
    } else {
        return 1;
    }
    // The query is optional. A "?" with nothing usable after it stays unread, and the part
    // succeeds without the presence bit.
    if (apAt(g, '?')) {
        xuc8* q = g->mInPtr + 1;
        xui32 n = sipScanElems(g, q, kUric, SIP_RPT_MAX_CHAR);
        // A query the arena cannot hold ends the URI before the "?".
        if (n != 0 && apCopy(g, &h->mQuery, q, n) == 0) {
            h->bit_mask |= FS_HierPart_mQuery_present;
            g->mInPtr = q + n;
        }
    }
    return 0;
}

// Opaque part: a first element of first, then elements of rest.
xui16 decOpaque(ApGlb* g, xc8** field, const Cls& first, const Cls& rest)
{
    xuc8* s = g->mInPtr;
    // Exactly one element comes from the narrower class; what follows may use the wider one. For
    // "mailto:a/b" the first element is "a" and the rest "/b", so the opaque part is "a/b".
    xui32 n = sipScanElems(g, s, first, 1);
    if (n == 0)
        return 1;
    n += sipScanElems(g, s + n, rest, 0xffffffffu);
    if (apCopy(g, field, s, n) != 0)
        return 1;
    g->mInPtr = s + n;
    return 0;
}

// Content of a quoted string at p (just after the opening quote): its
// length up to the closing quote, or -1 when an octet does not belong or the
// quote is missing.
long quotedLen(const xuc8* p, const xuc8* end)
{
    const xuc8* q = sipQuotedScan(p, end);
    // The scan also stops at the end of input or at an octet that does not belong, so the stop
    // position must hold a quote before its distance counts as a length. An empty string gives 0,
    // which differs from the -1 of a failure.
    return q < end && *q == '"' ? q - p : -1;
}

}  // namespace

// Decodes a quoted string of at most 256 octets, storing the content without its quotes and with
// any escapes as they were written. On refusal the cursor has not moved.
xui16 sipDecQuoted256(ApGlb* g, FS_QStr* q)
{
    xuc8* s = g->mInPtr;
    if (!apAt(g, '"'))
        return 1;
    long n = quotedLen(s + 1, g->mEndPtr);
    if (n < 0 || n > 256)
        return 1;
    q->length = (xui16)n;
    memcpy(q->value, s + 1, (size_t)n);
    // Opening quote, content, closing quote: for "Al" in quotes the cursor moves 1 + 2 + 1 = 4
    // octets, and then over the white space that follows.
    g->mInPtr = s + 1 + n + 1;
    sipSWS(g);
    return 0;
}

// A leading quote selects the quoted form; anything else must be an unquoted run of at most 256
// octets. Whether "<" follows is not tested here but by sipDecNameAddr.
xui16 _xdSipMsgParser_FS_DisplayName(ApGlb* g, FS_DisplayName* d)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr)
        return 1;
    if (*s == '"') {
        d->choice = FS_DisplayName_mQStr_chosen;
        return sipDecQuoted256(g, &d->u.mQStr);
    }
    // Octets of 0x80 and above are let through beside the token characters, so an unquoted name
    // may begin with a UTF-8 character.
    if (!_tokSipMsgParser_Token_P_1[*s] && *s < 0x80)
        return 1;
    // Limited to 257, one more than fits. A name that is too long shows as n == 257 and is
    // refused, not silently cut, and the scan does not run over the rest of the message.
    xui32 n = apScan(s, g->mEndPtr, _tokSipMsgParser_TokenEChar, 257);
    if (n > 256)
        return 1;
    d->choice = FS_DisplayName_mTStr_chosen;
    d->u.mTStr.length = (xui16)n;
    memcpy(d->u.mTStr.value, s, n);
    g->mInPtr = s + n;
    return 0;
}

// The octet after "scheme:" decides between the hierarchical and the opaque form. On failure the
// cursor goes back to the scheme, so the caller sees the input as if nothing had been read.
xui16 _xdSipMsgParser_FS_AbsUri(ApGlb* g, FS_AbsUri* u)
{
    xuc8* s = g->mInPtr;
    if (decScheme(g, &u->mScheme) != 0)
        return 1;
    xui16 rc;
    if (apAt(g, '/')) {
        u->choice = FS_AbsUri_mHierPart_chosen;
        rc = decHierPart(g, &u->u.mHierPart);
    } else {
        u->choice = FS_AbsUri_mOpaquePart_chosen;
        rc = decOpaque(g, &u->u.mOpaquePart, kUricNoSlash, kUric);
    }
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

xui16 _xdSipMsgParser_FS_AbsPathNP(ApGlb* g, FS_AbsPathNP_** link)
{
    return decPath(g, reinterpret_cast<SegNode**>(link), kSegCharNP);
}

// The form for addresses without angle brackets. It follows the same steps as the plain one but
// takes no query, and it stops at "," ";" and "?" so that these stay for the header. A null path
// pointer means no path, as this net path has no presence bit.
xui16 _xdSipMsgParser_FS_AbsUriNP(ApGlb* g, FS_AbsUriNP* u)
{
    xuc8* s = g->mInPtr;
    if (decScheme(g, &u->mScheme) != 0)
        return 1;
    xuc8* p = g->mInPtr;
    // Starts as failure, and each branch sets it on success. Text that fits no branch, such as "/"
    // with no segment after it or nothing after the colon, is refused that way.
    xui16 rc = 1;
    if (p + 1 < g->mEndPtr && p[0] == '/' && p[1] == '/') {
        u->choice = FS_AbsUriNP_mHierPartNP_chosen;
        FS_HierPartNP& h = u->u.mHierPartNP;
        h.choice = FS_HierPartNP_mNetPathNP_chosen;
        FS_NetPathNP& np = h.u.mNetPathNP;
        np.mAbsPathNP = nullptr;
        xuc8* a = p + 2;
        if (a < g->mEndPtr && authorityFirst(*a)) {
            xui32 n = 1 + apScan(a + 1, g->mEndPtr, _tokSipMsgParser_AuthorityNP_P_2);
            if (apCopySpan(g, &np.mAuthorityNP.length, &np.mAuthorityNP.value, a, n) == 0) {
                g->mInPtr = a + n;
                // The authority alone is enough. If the path after it fails, the slash is given
                // back and the result remains a success.
                rc = 0;
                if (slashThen(g, kSegCharNP)) {
                    ++g->mInPtr;
                    if (_xdSipMsgParser_FS_AbsPathNP(g, &np.mAbsPathNP) != 0)
                        --g->mInPtr;
                }
            }
        }
    } else if (slashThen(g, kSegCharNP)) {
        u->choice = FS_AbsUriNP_mHierPartNP_chosen;
        u->u.mHierPartNP.choice = FS_HierPartNP_mAbsPathNP_chosen;
        g->mInPtr = p + 1;
        rc = _xdSipMsgParser_FS_AbsPathNP(g, &u->u.mHierPartNP.u.mAbsPathNP);
    } else if (p < g->mEndPtr && *p != '/') {
        // Taken for any first octet but "/". For the text "foo:a;b" this reads "a" and leaves ";b"
        // to the caller.
        u->choice = FS_AbsUriNP_mOpaquePartNP_chosen;
        rc = decOpaque(g, &u->u.mOpaquePartNP, kUricNoSlashNP, kUricNP);
    }
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

// Tries the SIP form first and falls back to the general URI, overwriting the choice. The cursor
// is not reset in between, so the SIP decoder has to leave it at the start when it refuses.
xui16 sipDecAddrSpec(ApGlb* g, FS_AddrSpec* a)
{
    a->choice = FS_AddrSpec_mKnown_chosen;
    if (_xdSipMsgParser_FS_SipUri(g, &a->u.mKnown) == 0)
        return 0;
    // A fatal error is not a mismatch of grammar. Trying the second form would hide it, so the
    // decoding ends here.
    if (apFatal(g))
        return 1;
    a->choice = FS_AddrSpec_mUnknown_chosen;
    return _xdSipMsgParser_FS_AbsUri(g, &a->u.mUnknown);
}

// The same two attempts for an address without angle brackets, with the same demand on the cursor
// after the first one.
xui16 sipDecAddrSpecNP(ApGlb* g, FS_AddrSpecNP* a)
{
    a->choice = FS_AddrSpecNP_mKnownNP_chosen;
    if (_xdSipMsgParser_FS_SipUriNP(g, &a->u.mKnownNP) == 0)
        return 0;
    if (apFatal(g))
        return 1;
    a->choice = FS_AddrSpecNP_mUnknownNP_chosen;
    return _xdSipMsgParser_FS_AbsUriNP(g, &a->u.mUnknownNP);
}

// Reads an optional display name, "<", an address and ">", then trailing white space. Each refusal
// puts the cursor back at the start, so a caller can try the bare address form on the same text.
xui16 sipDecNameAddr(ApGlb* g, FS_NameAddr* na)
{
    xuc8* s = g->mInPtr;
    na->bit_mask = 0;
    // An unquoted name is kept only before "<": look before copying it.
    if (s < g->mEndPtr && *s != '"' && *s != '<') {
        // The same scan and limit as the display name decoder, so both agree on where the name
        // ends. "sip:a@b" has no "<" and is refused here before any of it is copied.
        xui32 n = apScan(s, g->mEndPtr, _tokSipMsgParser_TokenEChar, 257);
        if (s + n >= g->mEndPtr || s[n] != '<')
            return 1;
    }
    // A failure here is not yet an error, because the name is optional: the cursor goes back, and
    // the test for "<" decides.
    if (_xdSipMsgParser_FS_DisplayName(g, &na->mDisplayName) == 0)
        na->bit_mask |= FS_NameAddr_mDisplayName_present;
    else
        g->mInPtr = s;
    if (!apAt(g, '<')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    // The ">" must follow the address directly. Within the brackets the full form is used, so ";"
    // and "?" can belong to the URI.
    if (sipDecAddrSpec(g, &na->mAddrSpec) != 0 || !apAt(g, '>')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    return 0;
}

// Name-addr is tried first because it can be recognised by its "<". The bare form then uses the NP
// grammar, so a ";" after it is left for the parameters of the header.
xui16 sipDecUriAddr(ApGlb* g, FS_UriAddr* a)
{
    xuc8* s = g->mInPtr;
    a->choice = FS_UriAddr_mNameAddr_chosen;
    if (sipDecNameAddr(g, &a->u.mNameAddr) == 0)
        return 0;
    if (apFatal(g))
        return 1;
    g->mInPtr = s;
    a->choice = FS_UriAddr_mAddrSpecNP_chosen;
    return sipDecAddrSpecNP(g, &a->u.mAddrSpecNP);
}

// ---------------------------------------------------------------------------
// Encoders: a failing part's name is appended by the code that wrote it.

namespace {

// Joins the segments with "/". For a and b the result is "/a/b" with leadingSlash and "a/b"
// without; callers pass false when the first slash has already been written. An empty list writes
// nothing and succeeds.
xui16 encSegs(ApGlb* g, const SegNode* n, bool leadingSlash)
{
    for (bool first = true; n != nullptr; n = n->next, first = false) {
        if ((leadingSlash || !first) && !apPut(g, "/", 1))
            return 1;
        if (!apPutStr(g, n->value))
            return 1;
    }
    return 0;
}

// Both forms begin with "/", so it is written before the choice is looked at; a net path adds the
// second one. The caller appends "HierPart " on failure.
xui16 encHierPart(ApGlb* g, const FS_HierPart* h)
{
    if (!apPut(g, "/", 1))
        return 1;
    if (h->choice == FS_HierPart_mNetPath_chosen) {
        const FS_NetPath& np = h->u.mNetPath;
        if (!apPut(g, "/", 1) || !apPut(g, np.mAuthority.value, np.mAuthority.length))
            return apFailAs(g, "NetPath ");
        if (np.bit_mask & FS_NetPath_mAbsPath_present) {
            // The presence bit promises a path, so a null pointer here is an inconsistent message
            // and not an absent path. Names are added from the inside out: "[absPath NULL] AbsPath
            // NetPath ", and then the caller's own.
            if (np.mAbsPath == nullptr) {
                apGlbErrAppend(g, "[absPath NULL] ");
                apGlbErrAppend(g, "AbsPath ");
                return apFailAs(g, "NetPath ");
            }
            if (encSegs(g, reinterpret_cast<const SegNode*>(np.mAbsPath), true) != 0) {
                apGlbErrAppend(g, "AbsPath ");
                return apFailAs(g, "NetPath ");
            }
        }
    } else if (h->choice == FS_HierPart_mAbsPathNoSlash_chosen) {
        if (h->u.mAbsPathNoSlash == nullptr) {
            apGlbErrAppend(g, "[absPathNoSlash NULL] ");
            return apFailAs(g, "AbsPathNoSlash ");
        }
        if (encSegs(g, reinterpret_cast<const SegNode*>(h->u.mAbsPathNoSlash), false) != 0)
            return apFailAs(g, "AbsPathNoSlash ");
    } else {
        // Bad choices are all reported under this one number, so the bracketed text is what tells
        // which element was wrong.
        return apErrNo(g, apErr_NOSPACE, "[HierPart choice] ");
    }
    if ((h->bit_mask & FS_HierPart_mQuery_present) && (!apPut(g, "?", 1) || !apPutStr(g, h->mQuery)))
        return 1;
    return 0;
}

xui16 encAbsUri(ApGlb* g, const FS_AbsUri* u)
{
    if (!apPutStr(g, u->mScheme) || !sipPutCut(g, CUT_COLON))
        return 1;
    if (u->choice == FS_AbsUri_mHierPart_chosen)
        return encHierPart(g, &u->u.mHierPart) == 0 ? 0 : apFailAs(g, "HierPart ");
    if (u->choice == FS_AbsUri_mOpaquePart_chosen)
        return apPutStr(g, u->u.mOpaquePart) ? 0 : 1;
    return apErrNo(g, apErr_NOSPACE, "[AbsUri choice] ");
}

// Expects the first "/" to have been written by encAbsUriNP. The "//" of a net path is that slash
// plus the one written here.
xui16 encHierPartNP(ApGlb* g, const FS_HierPartNP* h)
{
    if (h->choice == FS_HierPartNP_mNetPathNP_chosen) {
        const FS_NetPathNP& np = h->u.mNetPathNP;
        if (!apPut(g, "/", 1) || !apPut(g, np.mAuthorityNP.value, np.mAuthorityNP.length))
            return apFailAs(g, "NetPathNP ");
        // A net path decoded without a path is written without one.
        if (encSegs(g, reinterpret_cast<const SegNode*>(np.mAbsPathNP), true) != 0) {
            apGlbErrAppend(g, "AbsPathNP ");
            return apFailAs(g, "NetPathNP ");
        }
        return 0;
    }
    if (h->choice == FS_HierPartNP_mAbsPathNP_chosen) {
        // Without an authority the path is the whole part, so a null list would leave a lone "/"
        // that the decoder refuses.
        if (h->u.mAbsPathNP == nullptr) {
            apGlbErrAppend(g, "[absPathNP NULL] ");
            return apFailAs(g, "AbsPathNP ");
        }
        return encSegs(g, reinterpret_cast<const SegNode*>(h->u.mAbsPathNP), false) == 0 ? 0
                                                                                        : apFailAs(g, "AbsPathNP ");
    }
    return apErrNo(g, apErr_NOSPACE, "[HierPartNP choice] ");
}

xui16 encAbsUriNP(ApGlb* g, const FS_AbsUriNP* u)
{
    if (!apPutStr(g, u->mScheme) || !sipPutCut(g, CUT_COLON))
        return 1;
    if (u->choice == FS_AbsUriNP_mHierPartNP_chosen) {
        // Written here and not in encHierPartNP; moving it to one side only would double or drop
        // the slash.
        if (!apPut(g, "/", 1))
            return 1;
        return encHierPartNP(g, &u->u.mHierPartNP) == 0 ? 0 : apFailAs(g, "HierPartNP ");
    }
    if (u->choice == FS_AbsUriNP_mOpaquePartNP_chosen)
        return apPutStr(g, u->u.mOpaquePartNP) ? 0 : 1;
    return apErrNo(g, apErr_NOSPACE, "[AbsUriNP choice] ");
}

}  // namespace

// Writes the form that the choice names and adds that form's name on failure. The name "AddrSpec "
// is left to the caller, so it appears once in the error text.
xui16 sipEncAddrSpec(ApGlb* g, const FS_AddrSpec* a)
{
    if (a->choice == FS_AddrSpec_mKnown_chosen)
        return _xeSipMsgParser_FS_SipUri(g, &a->u.mKnown) == 0 ? 0 : apFailAs(g, "SipUri ");
    if (a->choice == FS_AddrSpec_mUnknown_chosen)
        return encAbsUri(g, &a->u.mUnknown) == 0 ? 0 : apFailAs(g, "AbsUri ");
    return apErrNo(g, apErr_NOSPACE, "[AddrSpec choice] ");
}

// Writes the optional display name, then the address between "<" and ">". The decoder stores a
// quoted name without its quotes, so they are put back here; an unquoted one is written as stored.
xui16 _xeSipMsgParser_FS_NameAddr(ApGlb* g, const FS_NameAddr* na)
{
    if (na->bit_mask & FS_NameAddr_mDisplayName_present) {
        const FS_DisplayName& d = na->mDisplayName;
        bool ok;
        if (d.choice == FS_DisplayName_mTStr_chosen)
            ok = d.u.mTStr.length <= 256 && apPut(g, d.u.mTStr.value, d.u.mTStr.length);
        else if (d.choice == FS_DisplayName_mQStr_chosen)
            ok = d.u.mQStr.length <= 256 && apPut(g, "\"", 1) && apPut(g, d.u.mQStr.value, d.u.mQStr.length) &&
                 apPut(g, "\"", 1);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[DisplayName choice] ") == 0;
        if (!ok)
            return apFailAs(g, "DisplayName ");
    }
    if (!sipPutCut(g, CUT_LT))
        return 1;
    if (sipEncAddrSpec(g, &na->mAddrSpec) != 0)
        return apFailAs(g, "AddrSpec ");
    return sipPutCut(g, CUT_GT) ? 0 : 1;
}

// Writes a name-addr or a bare address. The bare form adds two names on failure, its own kind
// first and then "AddrSpecNP ", following the nesting of the message.
xui16 _xeSipMsgParser_FS_UriAddr(ApGlb* g, const FS_UriAddr* a)
{
    if (a->choice == FS_UriAddr_mNameAddr_chosen)
        return _xeSipMsgParser_FS_NameAddr(g, &a->u.mNameAddr) == 0 ? 0 : apFailAs(g, "NameAddr ");
    if (a->choice != FS_UriAddr_mAddrSpecNP_chosen)
        return apErrNo(g, apErr_NOSPACE, "[UriAddr choice] ");
    const FS_AddrSpecNP& s = a->u.mAddrSpecNP;
    xui16 rc;
    if (s.choice == FS_AddrSpecNP_mKnownNP_chosen)
        rc = sipEncSipUriNP(g, &s.u.mKnownNP) == 0 ? 0 : apFailAs(g, "SipUriNP ");
    else if (s.choice == FS_AddrSpecNP_mUnknownNP_chosen)
        rc = encAbsUriNP(g, &s.u.mUnknownNP) == 0 ? 0 : apFailAs(g, "AbsUriNP ");
    else
        rc = apErrNo(g, apErr_NOSPACE, "[AddrSpecNP choice] ");
    return rc == 0 ? 0 : apFailAs(g, "AddrSpecNP ");
}

// ---------------------------------------------------------------------------
// Tracers: each element appends its own name when it fails.

namespace {

// One line per segment, all under the same name and indent. An empty list prints nothing and
// counts as success.
bool trcSegs(ApGlb* g, const SegNode* n, xui16 ind, const char* name)
{
    for (; n != nullptr; n = n->next)
        if (!apTrcLine(g, ind, name, n->value))
            return false;
    return true;
}

// n is the indent of this element's lines, and each nested level adds 2. Unlike encHierPart, this
// one appends "HierPart " itself on every failing path, so its caller must not add it again.
xui16 trcHierPart(ApGlb* g, const FS_HierPart* h, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4);
    if (h->choice == FS_HierPart_mNetPath_chosen) {
        const FS_NetPath& np = h->u.mNetPath;
        if (!apTrcOpen(g, n, "mNetPath"))
            return apFailAs(g, "HierPart ");
        bool ok = sipTrcOctets(g, n2, "mAuthority", np.mAuthority.value, np.mAuthority.length);
        if (ok && (np.bit_mask & FS_NetPath_mAbsPath_present)) {
            if (np.mAbsPath == nullptr) {
                apGlbErrAppend(g, "[absPath NULL] ");
                apGlbErrAppend(g, "AbsPath ");
                ok = false;
            } else if (!apTrcOpen(g, n2, "mAbsPath")) {
                ok = false;
            } else if (!trcSegs(g, reinterpret_cast<const SegNode*>(np.mAbsPath), n4, "mSegment")) {
                // The name is added when a segment fails but not when the opening line does,
                // because the list element has not been entered by then.
                apGlbErrAppend(g, "AbsPath ");
                ok = false;
            } else {
                ok = apTrcClose(g, n2);
            }
        }
        // Failures inside the net path meet here, so "NetPath " and "HierPart " follow whatever
        // the inner step has already appended.
        if (!ok) {
            apGlbErrAppend(g, "NetPath ");
            return apFailAs(g, "HierPart ");
        }
        if (!apTrcClose(g, n))
            return apFailAs(g, "HierPart ");
    } else if (h->choice == FS_HierPart_mAbsPathNoSlash_chosen) {
        if (h->u.mAbsPathNoSlash == nullptr) {
            apGlbErrAppend(g, "[absPathNoSlash NULL] ");
            apGlbErrAppend(g, "AbsPathNoSlash ");
            return apFailAs(g, "HierPart ");
        }
        if (!apTrcOpen(g, n, "mAbsPathNoSlash"))
            return apFailAs(g, "HierPart ");
        if (!trcSegs(g, reinterpret_cast<const SegNode*>(h->u.mAbsPathNoSlash), n2, "mSegment")) {
            apGlbErrAppend(g, "AbsPathNoSlash ");
            return apFailAs(g, "HierPart ");
        }
        if (!apTrcClose(g, n))
            return apFailAs(g, "HierPart ");
    } else {
        apErrNo(g, apErr_NOSPACE, "[HierPart choice] ");
        return apFailAs(g, "HierPart ");
    }
    // Printed at the same indent as the path, since the query belongs to the part as a whole and
    // may follow either form.
    if ((h->bit_mask & FS_HierPart_mQuery_present) && !apTrcLine(g, n, "mQuery", h->mQuery))
        return apFailAs(g, "HierPart ");
    return 0;
}

// Prints the scheme and then the part that was chosen. The conditions are chained, so the first
// failing step ends the output and no closing line is written for an element that broke off.
xui16 trcAbsUri(ApGlb* g, const FS_AbsUri* u, xui16 n)
{
    bool ok = apTrcLine(g, n, "mScheme", u->mScheme);
    if (ok) {
        if (u->choice == FS_AbsUri_mOpaquePart_chosen)
            ok = apTrcLine(g, n, "mOpaquePart", u->u.mOpaquePart);
        else if (u->choice == FS_AbsUri_mHierPart_chosen)
            ok = apTrcOpen(g, n, "mHierPart") && trcHierPart(g, &u->u.mHierPart, (xui16)(n + 2)) == 0 &&
                 apTrcClose(g, n);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[AbsUri choice] ") == 0;
    }
    return ok ? 0 : apFailAs(g, "AbsUri ");
}

// The deepest nesting here is hierarchical part, net path, path, segment, which needs the indents
// n, n + 2, n + 4 and n + 6.
xui16 trcAbsUriNP(ApGlb* g, const FS_AbsUriNP* u, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4), n6 = (xui16)(n + 6);
    if (!apTrcLine(g, n, "mScheme", u->mScheme))
        return apFailAs(g, "AbsUriNP ");
    if (u->choice == FS_AbsUriNP_mOpaquePartNP_chosen)
        return apTrcLine(g, n, "mOpaquePartNP", u->u.mOpaquePartNP) ? 0 : apFailAs(g, "AbsUriNP ");
    if (u->choice != FS_AbsUriNP_mHierPartNP_chosen) {
        apErrNo(g, apErr_NOSPACE, "[AbsUriNP choice] ");
        return apFailAs(g, "AbsUriNP ");
    }
    const FS_HierPartNP& h = u->u.mHierPartNP;
    if (!apTrcOpen(g, n, "mHierPartNP"))
        return apFailAs(g, "AbsUriNP ");
    bool ok;
    if (h.choice == FS_HierPartNP_mNetPathNP_chosen) {
        const FS_NetPathNP& np = h.u.mNetPathNP;
        ok = apTrcOpen(g, n2, "mNetPathNP");
        if (ok) {
            // in covers the content of the net path and ok the element around it, so "NetPathNP "
            // is appended only for a failure inside it.
            bool in = sipTrcOctets(g, n4, "mAuthorityNP", np.mAuthorityNP.value, np.mAuthorityNP.length);
            // A net path without a path prints its authority alone; a null pointer is no error in
            // this form.
            if (in && np.mAbsPathNP != nullptr) {
                if (!apTrcOpen(g, n4, "mAbsPathNP"))
                    in = false;
                else if (!trcSegs(g, reinterpret_cast<const SegNode*>(np.mAbsPathNP), n6, "mSegmentNP")) {
                    apGlbErrAppend(g, "AbsPathNP ");
                    in = false;
                } else {
                    in = apTrcClose(g, n4);
                }
            }
            if (!in)
                apGlbErrAppend(g, "NetPathNP ");
            ok = in && apTrcClose(g, n2);
        }
    } else if (h.choice == FS_HierPartNP_mAbsPathNP_chosen) {
        // Here the path is the whole content, so a null pointer is reported, as in the encoder.
        if (h.u.mAbsPathNP == nullptr) {
            apGlbErrAppend(g, "[absPathNP NULL] ");
            apGlbErrAppend(g, "AbsPathNP ");
            ok = false;
        } else if (!apTrcOpen(g, n2, "mAbsPathNP")) {
            ok = false;
        } else if (!trcSegs(g, reinterpret_cast<const SegNode*>(h.u.mAbsPathNP), n4, "mSegmentNP")) {
            apGlbErrAppend(g, "AbsPathNP ");
            ok = false;
        } else {
            ok = apTrcClose(g, n2);
        }
    } else {
        ok = apErrNo(g, apErr_NOSPACE, "[HierPartNP choice] ") == 0;
    }
    // Both forms and the bad choice end here, which adds the two outer names once each, inner one
    // first.
    if (!ok) {
        apGlbErrAppend(g, "HierPartNP ");
        return apFailAs(g, "AbsUriNP ");
    }
    return apTrcClose(g, n) ? 0 : apFailAs(g, "AbsUriNP ");
}

}  // namespace

// Opens a block named after the choice, prints the address two columns further in and closes it.
// Any failing step skips the rest and adds "AddrSpec " to the error text, so callers add just
// their own name.
xui16 _xtSipMsgParser_FS_AddrSpec(ApGlb* g, const FS_AddrSpec* a, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2);
    bool ok;
    if (a->choice == FS_AddrSpec_mKnown_chosen)
        ok = apTrcOpen(g, n, "mKnown") && _xtSipMsgParser_FS_SipUri(g, &a->u.mKnown, n2) == 0 && apTrcClose(g, n);
    else if (a->choice == FS_AddrSpec_mUnknown_chosen)
        ok = apTrcOpen(g, n, "mUnknown") && trcAbsUri(g, &a->u.mUnknown, n2) == 0 && apTrcClose(g, n);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[AddrSpec choice] ") == 0;
    return ok ? 0 : apFailAs(g, "AddrSpec ");
}

// Prints the display name block if the presence bit is set and then the address block. "NameAddr "
// is added on every failing path, after the name of the inner element that failed.
xui16 _xtSipMsgParser_FS_NameAddr(ApGlb* g, const FS_NameAddr* na, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2);
    if (na->bit_mask & FS_NameAddr_mDisplayName_present) {
        const FS_DisplayName& d = na->mDisplayName;
        if (!apTrcOpen(g, n, "mDisplayName"))
            return apFailAs(g, "NameAddr ");
        bool ok;
        // The length is part of the condition, so a name of more than 256 octets falls through to
        // the choice error and its value is not read.
        if (d.choice == FS_DisplayName_mTStr_chosen && d.u.mTStr.length <= 256)
            ok = sipTrcOctets(g, n2, "mTStr", d.u.mTStr.value, d.u.mTStr.length);
        else if (d.choice == FS_DisplayName_mQStr_chosen && d.u.mQStr.length <= 256)
            ok = sipTrcOctets(g, n2, "mQStr", d.u.mQStr.value, d.u.mQStr.length);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[DisplayName choice] ") == 0;
        if (!ok) {
            apGlbErrAppend(g, "DisplayName ");
            return apFailAs(g, "NameAddr ");
        }
        if (!apTrcClose(g, n))
            return apFailAs(g, "NameAddr ");
    }
    if (!apTrcOpen(g, n, "mAddrSpec") || _xtSipMsgParser_FS_AddrSpec(g, &na->mAddrSpec, n2) != 0 ||
        !apTrcClose(g, n))
        return apFailAs(g, "NameAddr ");
    return 0;
}

// Traces either form. The bare address has no tracer of its own, so its two levels are printed
// here, with mAddrSpecNP at n and its content from n2 on.
xui16 _xtSipMsgParser_FS_UriAddr(ApGlb* g, const FS_UriAddr* a, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4);
    bool ok;
    if (a->choice == FS_UriAddr_mNameAddr_chosen) {
        ok = apTrcOpen(g, n, "mNameAddr") && _xtSipMsgParser_FS_NameAddr(g, &a->u.mNameAddr, n2) == 0 &&
             apTrcClose(g, n);
    } else if (a->choice == FS_UriAddr_mAddrSpecNP_chosen) {
        const FS_AddrSpecNP& s = a->u.mAddrSpecNP;
        ok = apTrcOpen(g, n, "mAddrSpecNP");
        if (ok) {
            bool in;
            if (s.choice == FS_AddrSpecNP_mKnownNP_chosen)
                in = apTrcOpen(g, n2, "mKnownNP") && _xtSipMsgParser_FS_SipUriNP(g, &s.u.mKnownNP, n4) == 0 &&
                     apTrcClose(g, n2);
            else if (s.choice == FS_AddrSpecNP_mUnknownNP_chosen)
                in = apTrcOpen(g, n2, "mUnknownNP") && trcAbsUriNP(g, &s.u.mUnknownNP, n4) == 0 &&
                     apTrcClose(g, n2);
            else
                in = apErrNo(g, apErr_NOSPACE, "[AddrSpecNP choice] ") == 0;
            // Added when the content fails. If only the block's own opening or closing line fails,
            // "UriAddr " alone is appended.
            if (!in)
                apGlbErrAppend(g, "AddrSpecNP ");
            ok = in && apTrcClose(g, n);
        }
    } else {
        ok = apErrNo(g, apErr_NOSPACE, "[UriAddr choice] ") == 0;
    }
    return ok ? 0 : apFailAs(g, "UriAddr ");
}

// ---------------------------------------------------------------------------
// Rule 1.

xui16 _xdpSipMsgParser_FS_Uri(ApGlb* g)
{
    // The output buffer is used as an FS_Uri without a check, so the caller must have provided one
    // of that size for this rule.
    FS_Uri* u = reinterpret_cast<FS_Uri*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    u->choice = FS_Uri_mNameAddr_chosen;
    if (sipDecNameAddr(g, &u->u.mNameAddr) == 0)
        return 0;
    if (apFatal(g))
        return 1;
    // The bare form has to start from the same octet as the first attempt, and the choice set for
    // that attempt is replaced below.
    g->mInPtr = s;
    u->choice = FS_Uri_mAddrSpec_chosen;
    // The full form and not the NP one: a URI decoded alone has no header around it, so "," ";"
    // and "?" can belong to it. Success means a URI was read; whether input is left over is not
    // tested here.
    return sipDecAddrSpec(g, &u->u.mAddrSpec);
}

// Encodes the message as whichever form its choice names. On failure the error text grows outwards
// and ends in "Uri "; apEncEnd, which finishes the output, is reached only when every part was
// written.
xui16 _xepSipMsgParser_FS_Uri(ApGlb* g)
{
    const FS_Uri* u = reinterpret_cast<const FS_Uri*>(g->mInMsg);
    xui16 rc;
    if (u->choice == FS_Uri_mNameAddr_chosen)
        rc = _xeSipMsgParser_FS_NameAddr(g, &u->u.mNameAddr) == 0 ? 0 : apFailAs(g, "NameAddr ");
    else if (u->choice == FS_Uri_mAddrSpec_chosen)
        rc = sipEncAddrSpec(g, &u->u.mAddrSpec) == 0 ? 0 : apFailAs(g, "AddrSpec ");
    else
        rc = apErrNo(g, apErr_NOSPACE, "[Uri choice] ");
    if (rc != 0)
        return apFailAs(g, "Uri ");
    return apEncEnd(g);
}

// The entry line stands at the margin, so the chosen element opens at indent 2 and its content
// starts at 4. The closing of the entry is skipped when any part inside has failed.
xui16 _xtpSipMsgParser_FS_Uri(ApGlb* g)
{
    const FS_Uri* u = reinterpret_cast<const FS_Uri*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "Uri") != 0)
        return 1;
    bool ok;
    if (u->choice == FS_Uri_mNameAddr_chosen)
        ok = apTrcOpen(g, 2, "mNameAddr") && _xtSipMsgParser_FS_NameAddr(g, &u->u.mNameAddr, 4) == 0 &&
             apTrcClose(g, 2);
    else if (u->choice == FS_Uri_mAddrSpec_chosen)
        ok = apTrcOpen(g, 2, "mAddrSpec") && _xtSipMsgParser_FS_AddrSpec(g, &u->u.mAddrSpec, 4) == 0 &&
             apTrcClose(g, 2);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[Uri choice] ") == 0;
    if (!ok)
        return apFailAs(g, "Uri ");
    return apTrcEntryClose(g);
}

}  // namespace sipMsgParser
