// Generic parameters, the From/To, Contact, Route and Record-Route values
// (rules 2, 4, 5, 6) and the header lines that split Via, Contact, Route and
// Record-Route into raw elements.
#include <charconv>

#include "SipMsgParserInt.h"

namespace sipMsgParser {

// ---------------------------------------------------------------------------
// Generic parameters.

namespace {

// An empty run fails, so a name or token that decodes has at least one octet. The cursor moves
// only after the copy succeeded.
xui16 tokenCopy(ApGlb* g, xc8** field) { return sipTokenCopy(g, _tokSipMsgParser_Token_P_1, field); }

}  // namespace

// Decodes the two value forms that can be told by their first octet: a quoted string, or a host. A
// plain token is not handled here; sipDecGenPrm tries it after this function has failed.
xui16 _xdSipMsgParser_FS_GenVal(ApGlb* g, FS_GenVal* v)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr)
        return 1;
    // An opening quote commits to the quoted string. There is no fallback to a host, since a host
    // cannot begin with a quote.
    if (*s == '"') {
        v->choice = FS_GenVal_mQStr_chosen;
        return sipDecQuoted256(g, &v->u.mQStr);
    }
    if (!(*s == '-' || *s == '[' || apIsAlnum(*s)))
        return 1;
    v->choice = FS_GenVal_mHostVal_chosen;
    FS_HostVal& h = v->u.mHostVal;
    // Address forms come first. The host name below is tried only when they do not match, and it
    // starts again from s.
    if (_xdSipMsgParser_FS_HostVal_1(g, &h) == 0)
        return 0;
    // A refused allocation also returns nonzero, so it has to be told apart from a plain mismatch
    // before another form is tried.
    if (apFatal(g))
        return 1;
    // A host name needs a "." followed by a name character.
    xui32 n = apScan(s, g->mEndPtr, _tokSipMsgParser_HostNameVal_P_1);
    // The first scan stops at a dot because its class has none. For "pc33.lab.net" n is 4 and s[4]
    // is the dot; for "active" n is 6 with no dot, so the value fails here and the caller keeps it
    // as a token. A "[" that was no address gives n = 0.
    if (n == 0 || s + n >= g->mEndPtr || s[n] != '.')
        return 1;
    // This class includes the dot, so the remaining labels are taken in one scan. In
    // "pc33.lab.net" m is 7, and 4 + 1 + 7 = 12 octets are copied.
    xui32 m = apScan(s + n + 1, g->mEndPtr, _tokSipMsgParser_HostNameVal_P_5);
    if (m == 0)
        return 1;
    h.choice = FS_HostVal_mHostNameVal_chosen;
    if (apCopy(g, &h.u.mHostNameVal, s, n + 1 + m) != 0)
        return 1;
    g->mInPtr = s + n + 1 + m;
    return 0;
}

// Decodes a name and an optional value. Once the name is read, only a refused allocation makes it
// fail; a missing or unusable value still gives a valid parameter without the presence bit.
xui16 sipDecGenPrm(ApGlb* g, FS_GenPrm* p)
{
    p->bit_mask = 0;
    if (tokenCopy(g, &p->mPrmName) != 0)
        return 1;
    // Kept because sipSep moves past the "=" and the blanks around it, and an unusable value has
    // to give them back.
    xuc8* afterName = g->mInPtr;
    if (!sipSep(g, '='))
        return 0;
    if (_xdSipMsgParser_FS_GenVal(g, &p->mPrmValue) != 0) {
        if (apFatal(g))
            return 1;
        p->mPrmValue.choice = FS_GenVal_mToken_chosen;
        if (tokenCopy(g, &p->mPrmValue.u.mToken) != 0) {
            if (apFatal(g))
                return 1;
            // "=" without a usable value: left for the caller.
            g->mInPtr = afterName;
            // Success with the cursor still before the "=". In ";a=;b" the parameter a is stored
            // without a value, and the list then ends, because the next element needs a ";" where
            // the "=" stands.
            return 0;
        }
    }
    // Set last, once a value is really stored. A failed attempt may have written a choice into
    // mPrmValue, and the encoder and the tracer read that field only under this bit.
    p->bit_mask |= FS_GenPrm_mPrmValue_present;
    return 0;
}

namespace {

// Quoted values and display names print their octets through the octet line.
xui16 encGenVal(ApGlb* g, const FS_GenVal* v)
{
    switch (v->choice) {
    case FS_GenVal_mHostVal_chosen: {
        const FS_HostVal& h = v->u.mHostVal;
        bool ok;
        // A host name is read through mIpv4 as well. This relies on both members being strings in
        // the same place of the union, so a change to either type must split this branch.
        if (h.choice == FS_HostVal_mIpv4_chosen || h.choice == FS_HostVal_mHostNameVal_chosen)
            ok = apPutStr(g, h.u.mIpv4);
        else if (h.choice == FS_HostVal_mIpv6literal_chosen)
            ok = apPut(g, "[", 1) && apPutStr(g, h.u.mIpv6literal) && apPut(g, "]", 1);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[HostVal choice] ") == 0;
        return ok ? 0 : apFailAs(g, "HostVal ");
    }
    case FS_GenVal_mQStr_chosen:
        // The stored text has no quotes, so they are put back here. The bound matches the 256
        // octets the decoder accepts; a longer length in a message built by hand fails before
        // anything is written.
        return v->u.mQStr.length <= 256 && apPut(g, "\"", 1) && apPut(g, v->u.mQStr.value, v->u.mQStr.length) &&
                       apPut(g, "\"", 1)
                   ? 0
                   : 1;
    case FS_GenVal_mToken_chosen: return apPutStr(g, v->u.mToken) ? 0 : 1;
    default: return apErrNo(g, apErr_NOSPACE, "[GenVal choice] ");
    }
}

}  // namespace

// Writes the name and, under the presence bit, "=" and the value. The ";" before it comes from
// encList, and the caller appends "GenPrm " when this fails.
xui16 sipEncGenPrm(ApGlb* g, const FS_GenPrm* p)
{
    if (!apPutStr(g, p->mPrmName))
        return 1;
    if (p->bit_mask & FS_GenPrm_mPrmValue_present) {
        if (!sipPutCut(g, CUT_EQ))
            return 1;
        if (encGenVal(g, &p->mPrmValue) != 0)
            return apFailAs(g, "GenVal ");
    }
    return 0;
}

// Unlike the encoder, this appends its own "GenPrm " on failure. Lines of the parameter stand at
// n, the value choice at n + 2 and the host form at n + 4: called with n = 6, mPrmName is at 6,
// mHostVal at 8 and mIpv4 at 10.
xui16 _xtSipMsgParser_FS_GenPrm(ApGlb* g, const FS_GenPrm* p, xui16 n)
{
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4);
    if (!apTrcLine(g, n, "mPrmName", p->mPrmName))
        return apFailAs(g, "GenPrm ");
    if (!(p->bit_mask & FS_GenPrm_mPrmValue_present))
        return 0;
    if (!apTrcOpen(g, n, "mPrmValue"))
        return apFailAs(g, "GenPrm ");
    const FS_GenVal& v = p->mPrmValue;
    bool ok;
    switch (v.choice) {
    case FS_GenVal_mHostVal_chosen: {
        const FS_HostVal& h = v.u.mHostVal;
        ok = apTrcOpen(g, n2, "mHostVal");
        if (ok) {
            bool in;
            if (h.choice == FS_HostVal_mIpv4_chosen)
                in = apTrcLine(g, n4, "mIpv4", h.u.mIpv4);
            else if (h.choice == FS_HostVal_mIpv6literal_chosen)
                in = apTrcLine(g, n4, "mIpv6literal", h.u.mIpv6literal);
            else if (h.choice == FS_HostVal_mHostNameVal_chosen)
                in = apTrcLine(g, n4, "mHostNameVal", h.u.mHostNameVal);
            else
                in = apErrNo(g, apErr_NOSPACE, "[HostVal choice] ") == 0;
            // Names are appended from the inside out, so a bad host choice leaves its own reason
            // first, then "HostVal ", "GenVal " and "GenPrm ".
            if (!in)
                apGlbErrAppend(g, "HostVal ");
            ok = in && apTrcClose(g, n2);
        }
        break;
    }
    case FS_GenVal_mQStr_chosen:
        ok = v.u.mQStr.length <= 256 && sipTrcOctets(g, n2, "mQStr", v.u.mQStr.value, v.u.mQStr.length);
        break;
    case FS_GenVal_mToken_chosen: ok = apTrcLine(g, n2, "mToken", v.u.mToken); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[GenVal choice] ") == 0; break;
    }
    if (!ok) {
        apGlbErrAppend(g, "GenVal ");
        return apFailAs(g, "GenPrm ");
    }
    return apTrcClose(g, n) ? 0 : apFailAs(g, "GenPrm ");
}

// ---------------------------------------------------------------------------
// Parameter lists of the name-address headers.

namespace {

// The named parameter of each header, tried before the generic form.
xui16 fromToNamed(ApGlb* g, FS_FromToPrm* p)
{
    xuc8* s = g->mInPtr;
    // The "=" is part of the match. For "tagged=1" the letters "tag" match but no "=" follows, so
    // the cursor goes back and the generic form reads the full name.
    if (!sipNameEq(g, "tag", 3))
        return 1;
    p->choice = FS_FromToPrm_mTag_chosen;
    // A tag whose value is no token is not an error yet. With tag="x" the cursor returns to the
    // name, and the generic form stores it as an extension parameter with a quoted value.
    if (tokenCopy(g, &p->u.mTag) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

// q-value: "0" ["." 0*3DIGIT] or "1" ["." 0*3"0"], kept as its thousandths
// so that no conversion reads the locale.
xui16 qValue(ApGlb* g, xf32* q)
{
    xuc8* p = g->mInPtr;
    const xuc8* end = g->mEndPtr;
    if (p >= end || (*p != '0' && *p != '1'))
        return 1;
    // After a leading 1 only zeros count as fraction digits, so the result cannot exceed 1000
    // thousandths.
    const Cls& frac = *p == '0' ? _tokSipMsgParser_DIGIT : _tokSipMsgParser_CpQ_P_13;
    xui32 thousandths = (xui32)(*p - '0') * 1000;
    ++p;
    if (p < end && *p == '.') {
        ++p;
        xui32 scale = 100;
        // At most three digits are taken, weighted 100, 10 and 1: "0.75" gives 700 + 50 = 750 and
        // so 0.75. A fourth digit, or one outside the class, ends the number and stays unread.
        for (int i = 0; i < 3 && p < end && frac[*p]; ++i, ++p, scale /= 10)
            thousandths += (xui32)(*p - '0') * scale;
    }
    *q = (xf32)thousandths / 1000.0f;
    g->mInPtr = p;
    return 0;
}

// Reads "q" and "expires" when their values have the right form. On a bad value, as in "q=high",
// it restores the cursor and returns 1, so the parameter is kept in generic form. The choice
// written before the failure is then overwritten by the caller's generic step.
xui16 contactNamed(ApGlb* g, FS_ContactPrms* p)
{
    xuc8* s = g->mInPtr;
    if (sipNameEq(g, "q", 1)) {
        p->choice = FS_ContactPrms_mCpQ_chosen;
        if (qValue(g, &p->u.mCpQ) == 0)
            return 0;
    } else if (sipNameEq(g, "expires", 7)) {
        p->choice = FS_ContactPrms_mCpExpires_chosen;
        if (apNumU32(g, &p->u.mCpExpires) == 0)
            return 0;
    }
    g->mInPtr = s;
    return 1;
}

// Stands in for the named step where a list has none. It always reports no match, so sipPrmElement
// goes straight to the generic decoder.
auto noNamed = [](auto*) -> xui16 { return 1; };

// Returns the number of parameters, or ~0u when the arena refused. Callers must test for ~0u
// before they treat a nonzero result as a list that is present.
xui32 decGenPrmList(ApGlb* g, FS_GenPrmList_** head)
{
    return sipPrmList(g, head, SIP_RPT_MAX, [g](FS_GenPrmList_** link) {
        return sipPrmElement(g, link, noNamed, [g](FS_GenPrm* p) { return sipDecGenPrm(g, p); });
    });
}

// ---- encoders and tracers

xui16 encFromToPrm(ApGlb* g, const FS_FromToPrm* p)
{
    // No CUT_EQ is put here, unlike in sipEncGenPrm: apart from the ";" written by encList, what
    // stands before the value comes from this one literal.
    if (p->choice == FS_FromToPrm_mTag_chosen)
        return sipPutCut(g, CUT_TAG) && apPutStr(g, p->u.mTag) ? 0 : 1;
    if (p->choice == FS_FromToPrm_mExt_chosen)
        return sipEncGenPrm(g, &p->u.mExt) == 0 ? 0 : apFailAs(g, "GenPrm ");
    return apErrNo(g, apErr_NOSPACE, "[FromToPrm choice] ");
}

// Shortest form of at most six significant digits, as "%g" writes it in
// the C locale.
bool putQ(ApGlb* g, xf32 q)
{
    if (!apNumRoom(g))
        return false;
    xc8 buf[32];
    // to_chars writes no terminating null, so the length is taken from r.ptr. The longest results,
    // such as -1.17549e-38, need 12 characters, which is why the buffer cannot run out. Six digits
    // also hide the float's rounding: 0.7 is stored as 0.69999999 and printed as 0.7.
    auto r = std::to_chars(buf, buf + sizeof(buf), q, std::chars_format::general, 6);
    return apPut(g, buf, (xui32)(r.ptr - buf));
}

// Only the generic case appends a name of its own on failure. The name "ContactPrms " is added by
// encList, through the elemName it was given.
xui16 encContactPrms(ApGlb* g, const FS_ContactPrms* p)
{
    switch (p->choice) {
    case FS_ContactPrms_mCpQ_chosen: return sipPutCut(g, CUT_Q) && putQ(g, p->u.mCpQ) ? 0 : 1;
    case FS_ContactPrms_mCpExpires_chosen:
        if (!sipPutCut(g, CUT_EXPIRES))
            return 1;
        if (!apNumRoom(g))
            return 1;
        return apPutU32(g, p->u.mCpExpires) ? 0 : 1;
    case FS_ContactPrms_mGenPrm_chosen:
        return sipEncGenPrm(g, &p->u.mGenPrm) == 0 ? 0 : apFailAs(g, "GenPrm ");
    default: return apErrNo(g, apErr_NOSPACE, "[ContactPrms choice] ");
    }
}

// ";" and each element; elemName follows a failing element's own reasons.
template <typename Node, typename Enc>
xui16 encList(ApGlb* g, const Node* list, const char* elemName, Enc enc)
{
    // A null list writes nothing and succeeds. Callers that have the presence bit set therefore
    // test for null themselves and report it.
    for (const Node* n = list; n != nullptr; n = n->next) {
        if (!sipPutCut(g, CUT_SEMI))
            return 1;
        if (enc(&n->value) != 0)
            return apFailAs(g, elemName);
    }
    return 0;
}

xui16 trcFromToPrm(ApGlb* g, const FS_FromToPrm* p, xui16 n)
{
    bool ok;
    if (p->choice == FS_FromToPrm_mTag_chosen)
        ok = apTrcLine(g, n, "mTag", p->u.mTag);
    else if (p->choice == FS_FromToPrm_mExt_chosen)
        ok = apTrcOpen(g, n, "mExt") && _xtSipMsgParser_FS_GenPrm(g, &p->u.mExt, (xui16)(n + 2)) == 0 &&
             apTrcClose(g, n);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[FromToPrm choice] ") == 0;
    return ok ? 0 : apFailAs(g, "FromToPrm ");
}

xui16 trcContactPrms(ApGlb* g, const FS_ContactPrms* p, xui16 n)
{
    bool ok;
    switch (p->choice) {
    case FS_ContactPrms_mCpQ_chosen: {
        xc8 buf[32];
        // The same format and precision as putQ, so the log shows the q-value as it is encoded.
        auto r = std::to_chars(buf, buf + sizeof(buf), p->u.mCpQ, std::chars_format::general, 6);
        ok = apTrcLine(g, n, "mCpQ", buf, (xui32)(r.ptr - buf));
        break;
    }
    case FS_ContactPrms_mCpExpires_chosen: ok = apTrcNum(g, n, "mCpExpires", p->u.mCpExpires); break;
    case FS_ContactPrms_mGenPrm_chosen:
        ok = apTrcOpen(g, n, "mGenPrm") && _xtSipMsgParser_FS_GenPrm(g, &p->u.mGenPrm, (xui16)(n + 2)) == 0 &&
             apTrcClose(g, n);
        break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[ContactPrms choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "ContactPrms ");
}

// Each node as a block blockName holding the element's trace.
template <typename Node, typename Trc>
bool trcList(ApGlb* g, const Node* list, xui16 n, const char* blockName, Trc trc)
{
    // Stops at the first failure without naming the list; the caller appends the list's name, as
    // the element has already appended its own.
    for (const Node* p = list; p != nullptr; p = p->next)
        if (!apTrcOpen(g, n, blockName) || trc(&p->value, (xui16)(n + 2)) != 0 || !apTrcClose(g, n))
            return false;
    return true;
}

xui16 trcGenPrmList(ApGlb* g, const FS_GenPrmList_* list, xui16 n)
{
    return trcList(g, list, n, "mGenPrm",
                   [g](const FS_GenPrm* p, xui16 i) { return _xtSipMsgParser_FS_GenPrm(g, p, i); })
               ? 0
               : apFailAs(g, "GenPrmList ");
}

// Rules 5 and 6 differ only in their names.
template <typename V>
xui16 decRoute(ApGlb* g, V* v)
{
    // The mask has to be cleared before decoding, because later steps only add bits to it.
    v->bit_mask = 0;
    if (sipDecUriAddr(g, &v->mUriAddr) != 0)
        return 1;
    // Parameters are optional. Zero leaves the presence bit clear and mPrmList null, and whatever
    // follows the last parameter that decodes stays at the cursor for the caller.
    xui32 n = decGenPrmList(g, &v->mPrmList);
    if (n == ~0u)
        return 1;
    // The shared template cannot use the named mask of either structure, so the bit is written as
    // a number. encRoute and trcRoute test the same 0x80, and the three must change together.
    if (n != 0)
        v->bit_mask |= 0x80;
    return 0;
}

// The name argument ends with a blank because it is joined to the error text. A generic value that
// fails to encode in a Route leaves "GenVal GenPrm GenPrmList RouteValue ", innermost first.
template <typename V>
xui16 encRoute(ApGlb* g, const V* v, const char* name)
{
    xui16 rc = 0;
    if (_xeSipMsgParser_FS_UriAddr(g, &v->mUriAddr) != 0)
        rc = apFailAs(g, "UriAddr ");
    else if (v->bit_mask & 0x80) {
        // A presence bit with a null list is a contradiction in the message and is refused, rather
        // than encoded as if there were no parameters.
        if (v->mPrmList == nullptr) {
            apGlbErrAppend(g, "[genPrmList NULL] ");
            rc = apFailAs(g, "GenPrmList ");
        } else if (encList(g, v->mPrmList, "GenPrm ", [g](const FS_GenPrm* p) { return sipEncGenPrm(g, p); }) != 0)
            rc = apFailAs(g, "GenPrmList ");
    }
    if (rc != 0)
        return apFailAs(g, name);
    return apEncEnd(g);
}

// Here rule is the title of the trace entry, while name, with its trailing blank, goes into the
// error text.
template <typename V>
xui16 trcRoute(ApGlb* g, const V* v, const char* rule, const char* name)
{
    if (apTrcEntryOpen(g, "value", rule) != 0)
        return 1;
    bool ok = apTrcOpen(g, 2, "mUriAddr") && _xtSipMsgParser_FS_UriAddr(g, &v->mUriAddr, 4) == 0 &&
              apTrcClose(g, 2);
    if (ok && (v->bit_mask & 0x80)) {
        if (v->mPrmList == nullptr) {
            // trcGenPrmList appends the list name when it fails, but it is not called for a null
            // list, so both texts are appended here.
            apGlbErrAppend(g, "[genPrmList NULL] ");
            apGlbErrAppend(g, "GenPrmList ");
            ok = false;
        } else {
            ok = apTrcOpen(g, 2, "mPrmList") && trcGenPrmList(g, v->mPrmList, 4) == 0 && apTrcClose(g, 2);
        }
    }
    if (!ok)
        return apFailAs(g, name);
    return apTrcEntryClose(g);
}

}  // namespace

// ---------------------------------------------------------------------------
// From and To (rule 2).

xui16 _xdpSipMsgParser_FS_FromTo(ApGlb* g)
{
    // The decoded structure is the one the caller placed in mDecMsg; only the list nodes and
    // strings are allocated during decoding.
    FS_FromTo* v = reinterpret_cast<FS_FromTo*>(g->mDecMsg);
    v->bit_mask = 0;
    if (sipDecUriAddr(g, &v->mUriAddr) != 0)
        return 1;
    xui32 n = sipPrmList(g, &v->mFromToPrmList, SIP_RPT_MAX, [g](FS_FromToPrmList_** link) {
        return sipPrmElement(g, link, [g](FS_FromToPrm* p) { return fromToNamed(g, p); },
                          [g](FS_FromToPrm* p) {
                              // The choice is set again here because a failed attempt at the tag
                              // may have left mTag chosen.
                              p->choice = FS_FromToPrm_mExt_chosen;
                              return sipDecGenPrm(g, &p->u.mExt);
                          });
    });
    if (n == ~0u)
        return 1;
    // The list pointer is null when no parameter was read, so the bit is set only for a list with
    // at least one node.
    if (n != 0)
        v->bit_mask |= FS_FromTo_mFromToPrmList_present;
    return 0;
}

xui16 _xepSipMsgParser_FS_FromTo(ApGlb* g)
{
    const FS_FromTo* v = reinterpret_cast<const FS_FromTo*>(g->mInMsg);
    xui16 rc = 0;
    if (_xeSipMsgParser_FS_UriAddr(g, &v->mUriAddr) != 0)
        rc = apFailAs(g, "UriAddr ");
    else if (v->bit_mask & FS_FromTo_mFromToPrmList_present) {
        if (v->mFromToPrmList == nullptr) {
            apGlbErrAppend(g, "[fromToPrmList NULL] ");
            rc = apFailAs(g, "FromToPrmList ");
        } else if (encList(g, v->mFromToPrmList, "FromToPrm ",
                           [g](const FS_FromToPrm* p) { return encFromToPrm(g, p); }) != 0)
            rc = apFailAs(g, "FromToPrmList ");
    }
    if (rc != 0)
        return apFailAs(g, "FromTo ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_FromTo(ApGlb* g)
{
    const FS_FromTo* v = reinterpret_cast<const FS_FromTo*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "FromTo") != 0)
        return 1;
    bool ok = apTrcOpen(g, 2, "mUriAddr") && _xtSipMsgParser_FS_UriAddr(g, &v->mUriAddr, 4) == 0 &&
              apTrcClose(g, 2);
    if (ok && (v->bit_mask & FS_FromTo_mFromToPrmList_present)) {
        if (v->mFromToPrmList == nullptr) {
            apGlbErrAppend(g, "[fromToPrmList NULL] ");
            apGlbErrAppend(g, "FromToPrmList ");
            ok = false;
        } else if (!apTrcOpen(g, 2, "mFromToPrmList")) {
            // A block line that cannot be written adds no list name. The name is appended only
            // when the list is null or one of its nodes fails.
            ok = false;
        } else if (!trcList(g, v->mFromToPrmList, 4, "mFromToPrm",
                            [g](const FS_FromToPrm* p, xui16 i) { return trcFromToPrm(g, p, i); })) {
            apGlbErrAppend(g, "FromToPrmList ");
            ok = false;
        } else {
            ok = apTrcClose(g, 2);
        }
    }
    if (!ok)
        return apFailAs(g, "FromTo ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Contact (rule 4).

xui16 _xdpSipMsgParser_FS_ContactValue(ApGlb* g)
{
    FS_ContactValue* v = reinterpret_cast<FS_ContactValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    // The address form is assumed first; the choice is overwritten further down if the value turns
    // out to be "*".
    v->choice = FS_ContactValue_mContactAddr_chosen;
    FS_ContactAddr& a = v->u.mContactAddr;
    a.bit_mask = 0;
    // Once the address has decoded, the value is settled as an address. Parameters that do not
    // decode just end the list and never lead to the "*" branch.
    if (sipDecUriAddr(g, &a.mUriAddr) == 0) {
        xui32 n = sipPrmList(g, &a.mPrmsList, SIP_RPT_MAX, [g](FS_ContactPrmsList_** link) {
            return sipPrmElement(g, link, [g](FS_ContactPrms* p) { return contactNamed(g, p); },
                              [g](FS_ContactPrms* p) {
                                  p->choice = FS_ContactPrms_mGenPrm_chosen;
                                  return sipDecGenPrm(g, &p->u.mGenPrm);
                              });
        });
        if (n == ~0u)
            return 1;
        if (n != 0)
            a.bit_mask |= FS_ContactAddr_mPrmsList_present;
        return 0;
    }
    if (apFatal(g))
        return 1;
    // "*" only when no address matches, and never followed by a blank.
    g->mInPtr = s;
    // Blanks before the "*" are accepted, so " *" decodes. The position of the star is kept in p,
    // as the blank test after it may move the cursor.
    sipSWS(g);
    xuc8* p = g->mInPtr;
    if (!apAt(g, '*')) {
        g->mInPtr = s;
        return 1;
    }
    g->mInPtr = p + 1;
    // Zero means that blank space was found, so success of this rule is a failure of the value:
    // "*" at the end of the input is accepted, "* " is not, and the cursor returns to s.
    if (_xdSipMsgParser_FS_LWS(g) == 0) {
        g->mInPtr = s;
        return 1;
    }
    v->choice = FS_ContactValue_mSTAR_chosen;
    v->u.mSTAR = '*';
    g->mInPtr = p + 1;
    return 0;
}

xui16 _xepSipMsgParser_FS_ContactValue(ApGlb* g)
{
    const FS_ContactValue* v = reinterpret_cast<const FS_ContactValue*>(g->mInMsg);
    xui16 rc = 0;
    if (v->choice == FS_ContactValue_mContactAddr_chosen) {
        const FS_ContactAddr& a = v->u.mContactAddr;
        if (_xeSipMsgParser_FS_UriAddr(g, &a.mUriAddr) != 0) {
            apGlbErrAppend(g, "UriAddr ");
            rc = apFailAs(g, "ContactAddr ");
        } else if (a.bit_mask & FS_ContactAddr_mPrmsList_present) {
            // Both ways the list can fail meet in rc, so the names of the list and of the address
            // are appended in one place below.
            if (a.mPrmsList == nullptr) {
                apGlbErrAppend(g, "[contactPrmsList NULL] ");
                rc = 1;
            } else {
                rc = encList(g, a.mPrmsList, "ContactPrms ",
                             [g](const FS_ContactPrms* p) { return encContactPrms(g, p); });
            }
            if (rc != 0) {
                apGlbErrAppend(g, "ContactPrmsList ");
                apGlbErrAppend(g, "ContactAddr ");
            }
        }
    } else if (v->choice == FS_ContactValue_mSTAR_chosen) {
        rc = apPut(g, &v->u.mSTAR, 1) ? 0 : 1;
    } else {
        rc = apErrNo(g, apErr_NOSPACE, "[ContactValue choice] ");
    }
    if (rc != 0)
        return apFailAs(g, "ContactValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_ContactValue(ApGlb* g)
{
    const FS_ContactValue* v = reinterpret_cast<const FS_ContactValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "ContactValue") != 0)
        return 1;
    bool ok;
    if (v->choice == FS_ContactValue_mContactAddr_chosen) {
        const FS_ContactAddr& a = v->u.mContactAddr;
        ok = apTrcOpen(g, 2, "mContactAddr");
        if (ok) {
            bool in = apTrcOpen(g, 4, "mUriAddr") && _xtSipMsgParser_FS_UriAddr(g, &a.mUriAddr, 6) == 0 &&
                      apTrcClose(g, 4);
            if (in && (a.bit_mask & FS_ContactAddr_mPrmsList_present)) {
                if (a.mPrmsList == nullptr) {
                    apGlbErrAppend(g, "[contactPrmsList NULL] ");
                    apGlbErrAppend(g, "ContactPrmsList ");
                    in = false;
                } else if (!apTrcOpen(g, 4, "mPrmsList")) {
                    in = false;
                } else if (!trcList(g, a.mPrmsList, 6, "mContactPrms",
                                    [g](const FS_ContactPrms* p, xui16 i) { return trcContactPrms(g, p, i); })) {
                    apGlbErrAppend(g, "ContactPrmsList ");
                    in = false;
                } else {
                    in = apTrcClose(g, 4);
                }
            }
            if (!in)
                apGlbErrAppend(g, "ContactAddr ");
            // The closing line is written only when the inner part succeeded, so a failed trace
            // stops with its block open.
            ok = in && apTrcClose(g, 2);
        }
    } else if (v->choice == FS_ContactValue_mSTAR_chosen) {
        ok = apTrcLine(g, 2, "mSTAR", reinterpret_cast<const xc8*>(&v->u.mSTAR), 1);
    } else {
        ok = apErrNo(g, apErr_NOSPACE, "[ContactValue choice] ") == 0;
    }
    if (!ok)
        return apFailAs(g, "ContactValue ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Route and Record-Route (rules 5, 6).

xui16 _xdpSipMsgParser_FS_RouteValue(ApGlb* g) { return decRoute(g, reinterpret_cast<FS_RouteValue*>(g->mDecMsg)); }
xui16 _xepSipMsgParser_FS_RouteValue(ApGlb* g)
{
    return encRoute(g, reinterpret_cast<const FS_RouteValue*>(g->mInMsg), "RouteValue ");
}
xui16 _xtpSipMsgParser_FS_RouteValue(ApGlb* g)
{
    return trcRoute(g, reinterpret_cast<const FS_RouteValue*>(g->mInMsg), "RouteValue", "RouteValue ");
}

xui16 _xdpSipMsgParser_FS_RecRouteValue(ApGlb* g)
{
    return decRoute(g, reinterpret_cast<FS_RecRouteValue*>(g->mDecMsg));
}
xui16 _xepSipMsgParser_FS_RecRouteValue(ApGlb* g)
{
    return encRoute(g, reinterpret_cast<const FS_RecRouteValue*>(g->mInMsg), "RecRouteValue ");
}
xui16 _xtpSipMsgParser_FS_RecRouteValue(ApGlb* g)
{
    return trcRoute(g, reinterpret_cast<const FS_RecRouteValue*>(g->mInMsg), "RecRouteValue", "RecRouteValue ");
}

// ---------------------------------------------------------------------------
// Header lines.

namespace {

// Every raw-element list node has this layout.
struct RawNode {
    // The list functions at the end cast their typed nodes to this one. The link must stay first
    // and the payload directly after it, as in those types.
    RawNode*    next;
    FS_Payload2 value;
};
// This compares sizes only. A change in the order of the fields of a list type would pass it, so
// the order has to be kept by hand.
static_assert(sizeof(RawNode) == sizeof(FS_ViaList_) && sizeof(RawNode) == sizeof(FS_ContactList_) &&
              sizeof(RawNode) == sizeof(FS_RouteList_) && sizeof(RawNode) == sizeof(FS_RecRouteList_) &&
              sizeof(RawNode) == sizeof(FS_ReasonList_));

struct LineName {
    // Has to be lower case, with len counting its octets without the terminating null, for example
    // 12 for "record-route".
    const char* full;      // lower case
    xui32       len;
    xuc8        compact;   // lower case, 0 when none
};

}  // namespace

// Matches a header name and leaves the cursor on the first octet of the value. On a mismatch the
// cursor is back at the start of the line, so that callers can try one name after another.
bool sipLineName(ApGlb* g, const char* full, xui32 len, xuc8 compact)
{
    xuc8* s = g->mInPtr;
    if (!apLitCase(g, full, len)) {
        // The compact letter must be followed by a blank or the colon, otherwise another name that
        // begins with that letter would match. Setting bit 0x20 folds the case: 'M' is 0x4D and
        // becomes 0x6D, 'm'.
        if (compact == 0 || s + 1 >= g->mEndPtr || (*s | 0x20) != compact ||
            !(s[1] == ' ' || s[1] == '\t' || s[1] == ':'))
            return false;
        g->mInPtr = s + 1;
    }
    // Only blanks and tabs may stand before the colon; a fold is accepted only after it, through
    // sipSWS.
    while (apAt(g, ' ') || apAt(g, '\t'))
        ++g->mInPtr;
    // This also rejects longer names that begin with the wanted one: "Routes:" matches "route" but
    // then has an "s" where the colon must be.
    if (!apAt(g, ':')) {
        g->mInPtr = s;
        return false;
    }
    ++g->mInPtr;
    sipSWS(g);
    return true;
}

namespace {

inline bool lineName(ApGlb* g, const LineName& n) { return sipLineName(g, n.full, n.len, n.compact); }

// One raw element appended at *link; a quoted first octet needs its string.
xui16 rawElement(ApGlb* g, RawNode** link)
{
    xuc8* s = g->mInPtr;
    // An element cannot be empty. After a comma the blanks are already skipped, so in "a,,b" the
    // second element begins on a comma and fails.
    if (s >= g->mEndPtr || *s == '\t' || *s == '\n' || *s == '\r' || *s == ' ' || *s == ',')
        return 1;
    // The string is passed as a whole first, so that a comma inside it does not end the element.
    // The copied span still begins at s and includes the quotes.
    if (*s == '"' && sipQuotedString(g) != 0)
        return 1;
    sipListItem(g);
    RawNode* node = static_cast<RawNode*>(apAlloc(g, link, sizeof(RawNode)));
    // The allocation puts the node into *link, so when the copy fails the link must be cleared, or
    // the list would keep a node without a value.
    if (node == nullptr || apCopySpan(g, &node->value.length, &node->value.value, s, (xui32)(g->mInPtr - s)) != 0) {
        *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    node->next = nullptr;
    return 0;
}

// One header line: name, ":", elements separated by commas, line end. The
// nodes of a line that fails are unlinked.
xui16 oneLine(ApGlb* g, RawNode** tail, const LineName& name)
{
    xuc8* s = g->mInPtr;
    RawNode** link = tail;
    // The header name must be followed by at least one element; a line with an empty value fails.
    if (lineName(g, name) && rawElement(g, link) == 0) {
        link = &(*link)->next;
        for (;;) {
            if (!sipSep(g, ','))
                break;
            // After a comma another element is required, so a trailing comma fails the line and
            // drops the elements already read from it.
            if (rawElement(g, link) != 0)
                goto fail;
            link = &(*link)->next;
        }
        // The elements must reach the line end. If an element stopped early, for instance at a
        // quoted string that does not close, the line falls through to the failure path.
        if (sipEol(g))
            return 0;
    }
fail:
    *tail = nullptr;
    // The new nodes hang from *tail alone, so clearing it restores the list as it was before the
    // line. The cursor returns to the header name.
    g->mInPtr = s;
    return 1;
}

// Returns the address of the null link where the next node belongs: head itself for an empty list,
// else the next field of the last node.
RawNode** tailOf(RawNode* cur, RawNode** head)
{
    if (cur == nullptr)
        return head;
    while (cur->next != nullptr)
        cur = cur->next;
    return &cur->next;
}

xui16 lines(ApGlb* g, RawNode* cur, RawNode** head, const LineName& name, xui32 maxLines)
{
    RawNode** tail = tailOf(cur, head);
    // The first line is mandatory; its failure is reported as no match, with the list and the
    // cursor unchanged.
    if (oneLine(g, tail, name) != 0)
        return 1;
    // Counting starts at 1 for the line already read, so maxLines = 1 never enters the loop.
    for (xui32 n = 1; n < maxLines; ++n) {
        // After a successful line *tail is that line's first node, so the walk covers only the new
        // nodes and not the whole list again.
        tail = tailOf(*tail, tail);
        // A line that does not match ends the run without failing it. With two Via lines and then
        // From, the third attempt restores the cursor to From and the result is 0.
        if (oneLine(g, tail, name) != 0)
            break;
    }
    // A refused allocation ends the loop in the same way as a mismatch, so it is checked here and
    // turned into a failure.
    return apFatal(g) ? 1 : 0;
}

constexpr LineName kVia = {"via", 3, 'v'};
constexpr LineName kContact = {"contact", 7, 'm'};
constexpr LineName kRoute = {"route", 5, 0};
constexpr LineName kRecRoute = {"record-route", 12, 0};
constexpr LineName kReason = {"reason", 6, 0};

}  // namespace

// Takes the directly following Via lines in the same call. For Via lines further down, cur has to
// be the first node of the list so far; head is used only when cur is null.
xui16 _xdSipMsgParser_FS_ViaList(ApGlb* g, FS_ViaList_* cur, FS_ViaList_** head)
{
    return lines(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), kVia, SIP_RPT_MAX);
}

xui16 _xdSipMsgParser_FS_ContactList(ApGlb* g, FS_ContactList_* cur, FS_ContactList_** head)
{
    return lines(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), kContact, SIP_RPT_MAX);
}

// One line for each call, so a run of Route lines needs repeated calls, each with the list so far
// in cur.
xui16 _xdSipMsgParser_FS_RouteList_P_1(ApGlb* g, FS_RouteList_* cur, FS_RouteList_** head)
{
    return lines(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), kRoute, 1);
}

xui16 _xdSipMsgParser_FS_RecRouteList_P_1(ApGlb* g, FS_RecRouteList_* cur, FS_RecRouteList_** head)
{
    return lines(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), kRecRoute, 1);
}

xui16 _xdSipMsgParser_FS_ReasonList_P_1(ApGlb* g, FS_ReasonList_* cur, FS_ReasonList_** head)
{
    return lines(g, reinterpret_cast<RawNode*>(cur), reinterpret_cast<RawNode**>(head), kReason, 1);
}

}  // namespace sipMsgParser
