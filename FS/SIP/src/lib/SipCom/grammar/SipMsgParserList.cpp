// The comma split of any header value (rule 17), the generic authentication
// parameter and Content-Type (rule 11).
#include "SipMsgParserInt.h"

namespace sipMsgParser {

// ---------------------------------------------------------------------------
// Generic authentication parameter: name [SWS] "=" [SWS] token or quoted.

xui16 _xdSipMsgParser_FS_AuthPrm(ApGlb* g, FS_AuthPrm* p)
{
    // The start is kept because a mismatch found later must put the cursor back, so that the
    // caller sees the parameter text untouched.
    xuc8* s = g->mInPtr;
    xui32 n = apScan(s, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    // At this point the cursor has not moved, so a missing name or a failed copy needs no restore.
    if (n == 0 || apCopy(g, &p->mName, s, n) != 0)
        return 1;
    g->mInPtr = s + n;
    sipSWS(g);
    // The "=" is required: a bare name such as "lr" is no match here. The name may already be
    // copied by then, so *p counts only when 0 is returned.
    if (!apAt(g, '=')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    // The first byte of the value picks the union member. For charset=utf8 the choice is
    // mValueToken with the 4 bytes "utf8"; for charset="utf8" it is mValueQStr.
    if (apAt(g, '"')) {
        p->choice = FS_AuthPrm_mValueQStr_chosen;
        if (sipDecQuoted256(g, &p->u.mValueQStr) == 0)
            return 0;
    } else {
        xui32 m = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
        p->choice = FS_AuthPrm_mValueToken_chosen;
        // An empty value, as in "a=", gives m == 0 and drops to the common failure exit below, as
        // does a failed copy.
        if (m != 0 && apCopy(g, &p->u.mValueToken, g->mInPtr, m) == 0) {
            g->mInPtr += m;
            return 0;
        }
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xdSipMsgParser_FS_AuthPrmList_P_1(ApGlb* g, FS_AuthPrmList_** link)
{
    xuc8* s = g->mInPtr;
    // The look-ahead for one token character comes before the allocation, so a trailing separator
    // with no name behind it costs no node. The separator is handed back too, because the cursor
    // returns to s.
    if (!sipPrmSep(g) || !apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, 1)) {
        g->mInPtr = s;
        return 1;
    }
    // apAlloc hooks the node into *link itself, which is why a failure further down has to clear
    // *link again.
    FS_AuthPrmList_* node = static_cast<FS_AuthPrmList_*>(apAlloc(g, link, sizeof(FS_AuthPrmList_)));
    if (node == nullptr)
        return 1;
    node->next = nullptr;
    // On a mismatch the half-filled node is unhooked, so the list ends at the previous parameter
    // and the cursor stands before the separator.
    if (_xdSipMsgParser_FS_AuthPrm(g, &node->value) != 0) {
        *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 sipEncAuthPrm(ApGlb* g, const FS_AuthPrm* p)
{
    if (!apPutStr(g, p->mName) || !sipPutCut(g, CUT_EQ))
        return 1;
    if (p->choice == FS_AuthPrm_mValueToken_chosen)
        return apPutStr(g, p->u.mValueToken) ? 0 : 1;
    // The length is checked before the value is read. The quotes are added here, so the stored
    // value is taken as the text between them.
    if (p->choice == FS_AuthPrm_mValueQStr_chosen)
        return p->u.mValueQStr.length <= 256 && apPut(g, "\"", 1) &&
                       apPut(g, p->u.mValueQStr.value, p->u.mValueQStr.length) && apPut(g, "\"", 1)
                   ? 0
                   : 1;
    return apErrNo(g, apErr_NOSPACE, "[AuthPrm choice] ");
}

xui16 _xtSipMsgParser_FS_AuthPrm(ApGlb* g, const FS_AuthPrm* p, xui16 n)
{
    bool ok = apTrcLine(g, n, "mName", p->mName);
    if (ok) {
        if (p->choice == FS_AuthPrm_mValueToken_chosen)
            ok = apTrcLine(g, n, "mValueToken", p->u.mValueToken);
        else if (p->choice == FS_AuthPrm_mValueQStr_chosen && p->u.mValueQStr.length <= 256)
            ok = sipTrcOctets(g, n, "mValueQStr", p->u.mValueQStr.value, p->u.mValueQStr.length);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[AuthPrm choice] ") == 0;
    }
    return ok ? 0 : apFailAs(g, "AuthPrm ");
}

// ---------------------------------------------------------------------------
// Rule 17. The elements point into the caller's text; only the nodes come
// from the arena.

namespace {

xui16 mvalueElement(ApGlb* g, FS_MValue_* node)
{
    xuc8* s = g->mInPtr;
    // An element cannot be empty or begin with white space or a comma. The caller must have
    // skipped the white space already.
    if (s >= g->mEndPtr || *s == ' ' || *s == '\t' || *s == '\r' || *s == '\n' || *s == ',')
        return 1;
    // A leading quoted string is read as a unit before sipListItem takes the rest, so the comma in
    // "a,b" <x> does not split the element.
    if (*s == '"' && sipQuotedString(g) != 0)
        return 1;
    sipListItem(g);
    node->next = nullptr;
    // The length runs from the first byte to where the cursor stopped. As the value is no copy,
    // the list can be used only while the decoded text stays in place.
    node->value.length = (xui16)(g->mInPtr - s);
    node->value.value = reinterpret_cast<xc8*>(s);
    return 0;
}

}  // namespace

xui16 _xdSipMsgParser_FS_MValue_P_2(ApGlb* g, FS_MValue_** link)
{
    xuc8* s = g->mInPtr;
    sipSWS(g);
    // White space skipped in search of the comma is given back when there is none.
    if (!apAt(g, ',')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    xuc8* e = g->mInPtr;
    // This is the same test as in mvalueElement, made early so that no node is allocated for an
    // empty element. For "a,,b" the list ends after "a", with the cursor on the first comma.
    if (e >= g->mEndPtr || *e == ' ' || *e == '\t' || *e == '\r' || *e == '\n' || *e == ',') {
        g->mInPtr = s;
        return 1;
    }
    FS_MValue_* node = static_cast<FS_MValue_*>(apAlloc(g, link, sizeof(FS_MValue_)));
    if (node == nullptr || mvalueElement(g, node) != 0) {
        if (node != nullptr)
            *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 _xdpSipMsgParser_FS_MValue(ApGlb* g)
{
    // mDecMsg is the address of the caller's head pointer, whereas the encoder and the tracer take
    // mInMsg as the first node itself.
    FS_MValue_** head = reinterpret_cast<FS_MValue_**>(g->mDecMsg);
    *head = nullptr;
    FS_MValue_* node = static_cast<FS_MValue_*>(apAlloc(g, head, sizeof(FS_MValue_)));
    if (node == nullptr)
        return 1;
    if (mvalueElement(g, node) != 0) {
        *head = nullptr;
        return 1;
    }
    FS_MValue_** link = &node->next;
    // link is the next field of the newest node, so elements keep their order in the text and no
    // walk to the tail is needed.
    while (_xdSipMsgParser_FS_MValue_P_2(g, link) == 0)
        link = &(*link)->next;
    // The loop ends on any mismatch, so apFatal has to tell a plain end of list from a hard error.
    // Text after the last element is left at the cursor for the caller.
    return apFatal(g) ? 1 : 0;
}

xui16 _xepSipMsgParser_FS_MValue(ApGlb* g)
{
    const FS_MValue_* list = reinterpret_cast<const FS_MValue_*>(g->mInMsg);
    // The list has at least one element, so a null head is an error and not an empty value.
    if (list == nullptr) {
        apGlbErrAppend(g, "[mValue NULL] ");
        return apFailAs(g, "MValue ");
    }
    // The comma goes before every node but the first and has no blank, so a decoded "a, b" is
    // written as "a,b".
    for (const FS_MValue_* n = list; n != nullptr; n = n->next)
        if ((n != list && !apPut(g, ",", 1)) || !apPut(g, n->value.value, n->value.length))
            return apFailAs(g, "MValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_MValue(ApGlb* g)
{
    const FS_MValue_* list = reinterpret_cast<const FS_MValue_*>(g->mInMsg);
    if (apTrcEntryOpen(g, "pointer", "MValue") != 0)
        return 1;
    if (list == nullptr) {
        apGlbErrAppend(g, "[mValue NULL] ");
        return apFailAs(g, "MValue ");
    }
    for (const FS_MValue_* n = list; n != nullptr; n = n->next)
        if (!sipTrcOctets(g, 2, "mPayload2", n->value.value, n->value.length))
            return apFailAs(g, "MValue ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Content-Type (rule 11).

xui16 _xdpSipMsgParser_FS_ContTypeValue(ApGlb* g)
{
    FS_ContTypeValue* v = reinterpret_cast<FS_ContTypeValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    // The mask is cleared first because mPrmList has a meaning only while its presence bit is set.
    v->bit_mask = 0;
    xui32 n = apScan(s, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0 || apCopy(g, &v->mType, s, n) != 0)
        return 1;
    g->mInPtr = s + n;
    sipSWS(g);
    if (!apAt(g, '/')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    // White space is accepted on both sides of the slash: "text / plain" gives mType "text" and
    // mSubType "plain", which the encoder writes as "text/plain".
    sipSWS(g);
    xuc8* t = g->mInPtr;
    xui32 m = apScan(t, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (m == 0 || apCopy(g, &v->mSubType, t, m) != 0) {
        g->mInPtr = s;
        return 1;
    }
    g->mInPtr = t + m;
    // sipPrmList calls the lambda to append one parameter node at a time. A result of ~0u means
    // failure, and 0 means no parameters, which leaves the presence bit clear.
    xui32 k = sipPrmList(g, &v->mPrmList, SIP_RPT_MAX,
                         [g](FS_AuthPrmList_** link) { return _xdSipMsgParser_FS_AuthPrmList_P_1(g, link); });
    if (k == ~0u)
        return 1;
    if (k != 0)
        v->bit_mask |= FS_ContTypeValue_mPrmList_present;
    return 0;
}

xui16 _xepSipMsgParser_FS_ContTypeValue(ApGlb* g)
{
    const FS_ContTypeValue* v = reinterpret_cast<const FS_ContTypeValue*>(g->mInMsg);
    if (!apPutStr(g, v->mType) || !apPut(g, "/", 1) || !apPutStr(g, v->mSubType))
        return apFailAs(g, "ContTypeValue ");
    if (v->bit_mask & FS_ContTypeValue_mPrmList_present) {
        xui16 rc = 0;
        // A set presence bit with a null list contradicts itself and fails the encoding instead of
        // dropping the parameters.
        if (v->mPrmList == nullptr) {
            apGlbErrAppend(g, "[authPrmList NULL] ");
            rc = 1;
        }
        for (const FS_AuthPrmList_* n = v->mPrmList; rc == 0 && n != nullptr; n = n->next) {
            if (!sipPutCut(g, CUT_SEMI))
                rc = 1;
            else if (sipEncAuthPrm(g, &n->value) != 0)
                rc = apFailAs(g, "AuthPrm ");
        }
        // The names are added from the inside out, so the error text shows the path from the
        // failing parameter up to the whole value.
        if (rc != 0) {
            apGlbErrAppend(g, "AuthPrmList ");
            return apFailAs(g, "ContTypeValue ");
        }
    }
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_ContTypeValue(ApGlb* g)
{
    const FS_ContTypeValue* v = reinterpret_cast<const FS_ContTypeValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "ContTypeValue") != 0)
        return 1;
    if (!apTrcLine(g, 2, "mType", v->mType) || !apTrcLine(g, 2, "mSubType", v->mSubType))
        return apFailAs(g, "ContTypeValue ");
    if (v->bit_mask & FS_ContTypeValue_mPrmList_present) {
        if (v->mPrmList == nullptr) {
            apGlbErrAppend(g, "[authPrmList NULL] ");
            apGlbErrAppend(g, "AuthPrmList ");
            return apFailAs(g, "ContTypeValue ");
        }
        if (!apTrcOpen(g, 2, "mPrmList"))
            return apFailAs(g, "ContTypeValue ");
        for (const FS_AuthPrmList_* n = v->mPrmList; n != nullptr; n = n->next) {
            // Each nesting level indents by two more: 2 for the list, 4 for the parameter, 6 for
            // its fields.
            if (!apTrcOpen(g, 4, "mAuthPrm") || _xtSipMsgParser_FS_AuthPrm(g, &n->value, 6) != 0 ||
                !apTrcClose(g, 4)) {
                apGlbErrAppend(g, "AuthPrmList ");
                return apFailAs(g, "ContTypeValue ");
            }
        }
        if (!apTrcClose(g, 2))
            return apFailAs(g, "ContTypeValue ");
    }
    return apTrcEntryClose(g);
}

}  // namespace sipMsgParser
