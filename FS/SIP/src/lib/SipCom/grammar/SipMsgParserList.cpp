// The comma split of any header value (rule 17), the generic authentication
// parameter and Content-Type (rule 11).
#include "SipMsgParserInt.h"

namespace sipMsgParser {

// ---------------------------------------------------------------------------
// Generic authentication parameter: name [SWS] "=" [SWS] token or quoted.

xui16 _xdSipMsgParser_FS_AuthPrm(ApGlb* g, FS_AuthPrm* p)
{
    xuc8* s = g->mInPtr;
    xui32 n = sipScan(s, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0 || sipCopy(g, &p->mName, s, n) != 0)
        return 1;
    g->mInPtr = s + n;
    sipSWS(g);
    if (!sipAt(g, '=')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    if (sipAt(g, '"')) {
        p->choice = FS_AuthPrm_mValueQStr_chosen;
        if (sipDecQuoted256(g, &p->u.mValueQStr) == 0)
            return 0;
    } else {
        xui32 m = sipScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
        p->choice = FS_AuthPrm_mValueToken_chosen;
        if (m != 0 && sipCopy(g, &p->u.mValueToken, g->mInPtr, m) == 0) {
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
    if (!sipPrmSep(g) || !sipScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_Token_P_1, 1)) {
        g->mInPtr = s;
        return 1;
    }
    FS_AuthPrmList_* node = static_cast<FS_AuthPrmList_*>(sipAlloc(g, link, sizeof(FS_AuthPrmList_)));
    if (node == nullptr)
        return 1;
    node->next = nullptr;
    if (_xdSipMsgParser_FS_AuthPrm(g, &node->value) != 0) {
        *link = nullptr;
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

xui16 sipEncAuthPrm(ApGlb* g, const FS_AuthPrm* p)
{
    if (!sipPutStr(g, p->mName) || !sipPutCut(g, CUT_EQ))
        return 1;
    if (p->choice == FS_AuthPrm_mValueToken_chosen)
        return sipPutStr(g, p->u.mValueToken) ? 0 : 1;
    if (p->choice == FS_AuthPrm_mValueQStr_chosen)
        return p->u.mValueQStr.length <= 256 && sipPut(g, "\"", 1) &&
                       sipPut(g, p->u.mValueQStr.value, p->u.mValueQStr.length) && sipPut(g, "\"", 1)
                   ? 0
                   : 1;
    return sipErrNo(g, apErr_NOSPACE, "[AuthPrm choice] ");
}

xui16 _xtSipMsgParser_FS_AuthPrm(ApGlb* g, const FS_AuthPrm* p, xui16 n)
{
    bool ok = sipTrcLine(g, n, "mName", p->mName);
    if (ok) {
        if (p->choice == FS_AuthPrm_mValueToken_chosen)
            ok = sipTrcLine(g, n, "mValueToken", p->u.mValueToken);
        else if (p->choice == FS_AuthPrm_mValueQStr_chosen && p->u.mValueQStr.length <= 256)
            ok = sipTrcOctets(g, n, "mValueQStr", p->u.mValueQStr.value, p->u.mValueQStr.length);
        else
            ok = sipErrNo(g, apErr_NOSPACE, "[AuthPrm choice] ") == 0;
    }
    return ok ? 0 : sipFailAs(g, "AuthPrm ");
}

// ---------------------------------------------------------------------------
// Rule 17. The elements point into the caller's text; only the nodes come
// from the arena.

namespace {

xui16 mvalueElement(ApGlb* g, FS_MValue_* node)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr || *s == ' ' || *s == '\t' || *s == '\r' || *s == '\n' || *s == ',')
        return 1;
    if (*s == '"' && sipQuotedString(g) != 0)
        return 1;
    sipListItem(g);
    node->next = nullptr;
    node->value.length = (xui16)(g->mInPtr - s);
    node->value.value = reinterpret_cast<xc8*>(s);
    return 0;
}

}  // namespace

xui16 _xdSipMsgParser_FS_MValue_P_2(ApGlb* g, FS_MValue_** link)
{
    xuc8* s = g->mInPtr;
    sipSWS(g);
    if (!sipAt(g, ',')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    xuc8* e = g->mInPtr;
    if (e >= g->mEndPtr || *e == ' ' || *e == '\t' || *e == '\r' || *e == '\n' || *e == ',') {
        g->mInPtr = s;
        return 1;
    }
    FS_MValue_* node = static_cast<FS_MValue_*>(sipAlloc(g, link, sizeof(FS_MValue_)));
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
    FS_MValue_** head = reinterpret_cast<FS_MValue_**>(g->mDecMsg);
    *head = nullptr;
    FS_MValue_* node = static_cast<FS_MValue_*>(sipAlloc(g, head, sizeof(FS_MValue_)));
    if (node == nullptr)
        return 1;
    if (mvalueElement(g, node) != 0) {
        *head = nullptr;
        return 1;
    }
    FS_MValue_** link = &node->next;
    while (_xdSipMsgParser_FS_MValue_P_2(g, link) == 0)
        link = &(*link)->next;
    return sipFatal(g) ? 1 : 0;
}

xui16 _xepSipMsgParser_FS_MValue(ApGlb* g)
{
    const FS_MValue_* list = reinterpret_cast<const FS_MValue_*>(g->mInMsg);
    if (list == nullptr) {
        sipErr(g, "[mValue NULL] ");
        return sipFailAs(g, "MValue ");
    }
    for (const FS_MValue_* n = list; n != nullptr; n = n->next)
        if ((n != list && !sipPut(g, ",", 1)) || !sipPut(g, n->value.value, n->value.length))
            return sipFailAs(g, "MValue ");
    return sipEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_MValue(ApGlb* g)
{
    const FS_MValue_* list = reinterpret_cast<const FS_MValue_*>(g->mInMsg);
    if (sipTrcEntryOpen(g, "pointer", "MValue") != 0)
        return 1;
    if (list == nullptr) {
        sipErr(g, "[mValue NULL] ");
        return sipFailAs(g, "MValue ");
    }
    for (const FS_MValue_* n = list; n != nullptr; n = n->next)
        if (!sipTrcOctets(g, 2, "mPayload2", n->value.value, n->value.length))
            return sipFailAs(g, "MValue ");
    return sipTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Content-Type (rule 11).

xui16 _xdpSipMsgParser_FS_ContTypeValue(ApGlb* g)
{
    FS_ContTypeValue* v = reinterpret_cast<FS_ContTypeValue*>(g->mDecMsg);
    xuc8* s = g->mInPtr;
    v->bit_mask = 0;
    xui32 n = sipScan(s, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0 || sipCopy(g, &v->mType, s, n) != 0)
        return 1;
    g->mInPtr = s + n;
    sipSWS(g);
    if (!sipAt(g, '/')) {
        g->mInPtr = s;
        return 1;
    }
    ++g->mInPtr;
    sipSWS(g);
    xuc8* t = g->mInPtr;
    xui32 m = sipScan(t, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (m == 0 || sipCopy(g, &v->mSubType, t, m) != 0) {
        g->mInPtr = s;
        return 1;
    }
    g->mInPtr = t + m;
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
    if (!sipPutStr(g, v->mType) || !sipPut(g, "/", 1) || !sipPutStr(g, v->mSubType))
        return sipFailAs(g, "ContTypeValue ");
    if (v->bit_mask & FS_ContTypeValue_mPrmList_present) {
        xui16 rc = 0;
        if (v->mPrmList == nullptr) {
            sipErr(g, "[authPrmList NULL] ");
            rc = 1;
        }
        for (const FS_AuthPrmList_* n = v->mPrmList; rc == 0 && n != nullptr; n = n->next) {
            if (!sipPutCut(g, CUT_SEMI))
                rc = 1;
            else if (sipEncAuthPrm(g, &n->value) != 0)
                rc = sipFailAs(g, "AuthPrm ");
        }
        if (rc != 0) {
            sipErr(g, "AuthPrmList ");
            return sipFailAs(g, "ContTypeValue ");
        }
    }
    return sipEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_ContTypeValue(ApGlb* g)
{
    const FS_ContTypeValue* v = reinterpret_cast<const FS_ContTypeValue*>(g->mInMsg);
    if (sipTrcEntryOpen(g, "value", "ContTypeValue") != 0)
        return 1;
    if (!sipTrcLine(g, 2, "mType", v->mType) || !sipTrcLine(g, 2, "mSubType", v->mSubType))
        return sipFailAs(g, "ContTypeValue ");
    if (v->bit_mask & FS_ContTypeValue_mPrmList_present) {
        if (v->mPrmList == nullptr) {
            sipErr(g, "[authPrmList NULL] ");
            sipErr(g, "AuthPrmList ");
            return sipFailAs(g, "ContTypeValue ");
        }
        if (!sipTrcOpen(g, 2, "mPrmList"))
            return sipFailAs(g, "ContTypeValue ");
        for (const FS_AuthPrmList_* n = v->mPrmList; n != nullptr; n = n->next) {
            if (!sipTrcOpen(g, 4, "mAuthPrm") || _xtSipMsgParser_FS_AuthPrm(g, &n->value, 6) != 0 ||
                !sipTrcClose(g, 4)) {
                sipErr(g, "AuthPrmList ");
                return sipFailAs(g, "ContTypeValue ");
            }
        }
        if (!sipTrcClose(g, 2))
            return sipFailAs(g, "ContTypeValue ");
    }
    return sipTrcEntryClose(g);
}

}  // namespace sipMsgParser
