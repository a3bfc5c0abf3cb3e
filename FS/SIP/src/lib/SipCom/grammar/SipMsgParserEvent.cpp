// Reason (rule 16), Subscription-State (rule 14) and Event (rule 13) values.
// Their recognised words are prefixes: what follows a found word is left
// for the whole-input check.
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

// Index of the first word (lower case) found at the cursor in any case.
xui32 word(ApGlb* g, const char* const* words, xui32 n)
{
    // Table order decides the match, since the first word that fits wins; a word added after a
    // shorter one that is its prefix would never be reached. Returning n doubles as "not found",
    // so callers test the index against the same count they passed in.
    for (xui32 i = 0; i < n; ++i)
        if (apLitCase(g, words[i], (xui32)strlen(words[i])))
            return i;
    return n;
}

// The position of a word is the value of its FS_BasicSubStateVal enumerator: the decoder casts the
// index from word() to the enum, and the encoder and trace use the enum to index these two tables.
// Reordering one of them without the other and the enum would silently change meanings.
constexpr const char* kState[] = {"active", "pending", "terminated"};
constexpr const char* kStateTrc[] = {"BasicSSVal_active", "BasicSSVal_pending", "BasicSSVal_terminated"};
// Same pairing for FS_BasicSubStateReason. The decoder passes the count 6 by hand, and the encoder
// and trace take FS_BasicSSRsn_noresource as the last valid index, so a new reason has to be added
// to both tables, the enum, the count and that upper bound.
constexpr const char* kReason[] = {"deactivated", "probation", "rejected", "timeout", "giveup", "noresource"};
constexpr const char* kReasonTrc[] = {"BasicSSRsn_deactivated", "BasicSSRsn_probation", "BasicSSRsn_rejected",
                                      "BasicSSRsn_timeout",     "BasicSSRsn_giveup",    "BasicSSRsn_noresource"};

// Shared encode of a list: ";" and each element.
template <typename Node, typename Enc>
xui16 encList(ApGlb* g, const Node* list, bool present, const char* nullText, const char* listName,
              const char* elemName, Enc enc)
{
    // The presence flag, not the pointer, decides whether there is a list. Absent means success
    // with nothing written, even if the pointer holds a stale value.
    if (!present)
        return 0;
    // Flag set but pointer null is a contradictory message, so it fails instead of being encoded
    // as an empty list.
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        return apFailAs(g, listName);
    }
    for (const Node* n = list; n != nullptr; n = n->next) {
        if (!apPut(g, ";", 1))
            return apFailAs(g, listName);
        // Error text grows from the inside out. An unknown choice in a Reason parameter gives
        // "[ReasonPrm choice] " first, then "ReasonPrm " here, then the list name, and the caller
        // finishes with "ReasonValue ".
        if (enc(&n->value) != 0) {
            apGlbErrAppend(g, elemName);
            return apFailAs(g, listName);
        }
    }
    return 0;
}

// Trace counterpart of encList with the same presence and null rules. The list block opens at
// indent 2, so callbacks write their element blocks at 4 and the contents at 6. After a failed
// element the block is left open, and the caller gives up on the whole trace.
template <typename Node, typename Trc>
xui16 trcList(ApGlb* g, const Node* list, bool present, const char* nullText, const char* listName,
              const char* block, const char* elemName, Trc trc)
{
    if (!present)
        return 0;
    if (list == nullptr) {
        apGlbErrAppend(g, nullText);
        return apFailAs(g, listName);
    }
    if (!apTrcOpen(g, 2, block))
        return 1;
    for (const Node* n = list; n != nullptr; n = n->next) {
        if (trc(&n->value) != 0) {
            apGlbErrAppend(g, elemName);
            return apFailAs(g, listName);
        }
    }
    return apTrcClose(g, 2) ? 0 : 1;
}

// The && chain keeps the order open, contents, close, and stops at the first failure. The cast is
// there because n + 2 is computed as int. Returns true on success, unlike the xui16 functions
// around it, where 0 is success.
bool genericBlock(ApGlb* g, const FS_GenPrm* p, xui16 n)
{
    return apTrcOpen(g, n, "mGenPrm") && _xtSipMsgParser_FS_GenPrm(g, p, (xui16)(n + 2)) == 0 && apTrcClose(g, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reason.

xui16 _xdSipMsgParser_FS_ReasonPrm_1(ApGlb* g, FS_ReasonPrm* p)
{
    // Start of the parameter name, kept so that a failed attempt can be undone. With "cause=abc"
    // the name matches but the number does not, so the cursor goes back to the "c" and the same
    // text can still be read as a generic parameter.
    xuc8* s = g->mInPtr;
    if (sipNameEq(g, "cause", 5)) {
        p->choice = FS_ReasonPrm_mProtocolCause_chosen;
        // A failed value does not return here but falls through to the rewind below. The choice
        // set just before is then stale, which is harmless only because the generic callback sets
        // its own choice.
        if (apNumU32(g, &p->u.mProtocolCause) == 0)
            return 0;
    } else if (sipNameEq(g, "text", 4)) {
        p->choice = FS_ReasonPrm_mReasonText_chosen;
        if (sipDecQuoted256(g, &p->u.mReasonText) == 0)
            return 0;
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xeSipMsgParser_FS_ReasonPrm(ApGlb* g, const FS_ReasonPrm* p)
{
    switch (p->choice) {
    case FS_ReasonPrm_mProtocolCause_chosen:
        return apPutStr(g, "cause=") && apPutU32(g, p->u.mProtocolCause) ? 0 : 1;
    case FS_ReasonPrm_mReasonText_chosen:
        // The length is checked before anything is written, so a text over 256 octets fails
        // without leaving a half-written parameter. The quotes are added here; the stored value
        // holds only what goes between them.
        return p->u.mReasonText.length <= 256 && apPutStr(g, "text=\"") &&
                       apPut(g, p->u.mReasonText.value, p->u.mReasonText.length) && apPut(g, "\"", 1)
                   ? 0
                   : 1;
    case FS_ReasonPrm_mGenPrm_chosen: return sipEncGenPrm(g, &p->u.mGenPrm) == 0 ? 0 : apFailAs(g, "GenPrm ");
    // The result of apErrNo is returned directly as the failure code, so it has to be nonzero.
    default: return apErrNo(g, apErr_NOSPACE, "[ReasonPrm choice] ");
    }
}

xui16 _xtSipMsgParser_FS_ReasonPrm(ApGlb* g, const FS_ReasonPrm* p, xui16 n)
{
    switch (p->choice) {
    case FS_ReasonPrm_mProtocolCause_chosen: return apTrcNum(g, n, "mProtocolCause", p->u.mProtocolCause) ? 0 : 1;
    case FS_ReasonPrm_mReasonText_chosen:
        // The text is traced by pointer and length, not as a terminated string, with the same 256
        // limit as the encoder.
        return p->u.mReasonText.length <= 256 &&
                       sipTrcOctets(g, n, "mReasonText", p->u.mReasonText.value, p->u.mReasonText.length)
                   ? 0
                   : 1;
    case FS_ReasonPrm_mGenPrm_chosen: return genericBlock(g, &p->u.mGenPrm, n) ? 0 : 1;
    default: return apErrNo(g, apErr_NOSPACE, "[ReasonPrm choice] ");
    }
}

xui16 _xdSipMsgParser_FS_ReasonPrmList_P_1(ApGlb* g, FS_ReasonPrmList_** link)
{
    // The first callback tries the names this header knows and restores the cursor when it returns
    // 1. The second reads the parameter as a generic one and must set the choice itself, because
    // the first may have left a different one behind.
    return sipPrmElement(g, link, [g](FS_ReasonPrm* p) { return _xdSipMsgParser_FS_ReasonPrm_1(g, p); },
                   [g](FS_ReasonPrm* p) {
                       p->choice = FS_ReasonPrm_mGenPrm_chosen;
                       return sipDecGenPrm(g, &p->u.mGenPrm);
                   });
}

xui16 _xdpSipMsgParser_FS_ReasonValue(ApGlb* g)
{
    // The caller must have pointed mDecMsg at an FS_ReasonValue; the cast cannot check that.
    FS_ReasonValue* v = reinterpret_cast<FS_ReasonValue*>(g->mDecMsg);
    // Cleared first because the presence bit is only ever OR-ed in below; leftover bits would make
    // the encoder and trace follow a list that was not decoded.
    v->bit_mask = 0;
    FS_ReasonProtocol& pr = v->mReasonProtocol;
    // Prefix match in any case: "sipx" is taken as SIP with "x" left at the cursor, and is not
    // retried as another protocol. The spelling received is not kept, so "q.850" is encoded again
    // as "Q.850".
    if (apLitCase(g, "sip")) {
        pr.choice = FS_ReasonProtocol_mBasicRsnProt_chosen;
        pr.u.mBasicRsnProt = FS_BasicRsnProt_SIP;
    } else if (apLitCase(g, "q.850")) {
        pr.choice = FS_ReasonProtocol_mBasicRsnProt_chosen;
        pr.u.mBasicRsnProt = FS_BasicRsnProt_Q850;
    } else {
        pr.choice = FS_ReasonProtocol_mOtherRsnProt_chosen;
        if (sipTokenCopy(g, _tokSipMsgParser_Token_P_1, &pr.u.mOtherRsnProt) != 0)
            return 1;
    }
    xui32 n = sipPrmList(g, &v->mReasonPrmList, SIP_RPT_MAX_CHAR, [g](FS_ReasonPrmList_** link) {
        return _xdSipMsgParser_FS_ReasonPrmList_P_1(g, link);
    });
    // ~0u reports failure and must be tested before the count, since it is nonzero too and would
    // otherwise mark the list as present. A count of 0 is valid and leaves the bit clear.
    if (n == ~0u)
        return 1;
    if (n != 0)
        v->bit_mask |= FS_ReasonValue_mReasonPrmList_present;
    return 0;
}

xui16 _xepSipMsgParser_FS_ReasonValue(ApGlb* g)
{
    const FS_ReasonValue* v = reinterpret_cast<const FS_ReasonValue*>(g->mInMsg);
    const FS_ReasonProtocol& pr = v->mReasonProtocol;
    bool ok;
    // The enum is range-checked together with the choice. A basic choice with a value above Q850
    // matches neither branch and ends in the error below, instead of being written as "Q.850".
    if (pr.choice == FS_ReasonProtocol_mBasicRsnProt_chosen && pr.u.mBasicRsnProt <= FS_BasicRsnProt_Q850)
        ok = apPutStr(g, pr.u.mBasicRsnProt == FS_BasicRsnProt_SIP ? "SIP" : "Q.850");
    else if (pr.choice == FS_ReasonProtocol_mOtherRsnProt_chosen)
        ok = apPutStr(g, pr.u.mOtherRsnProt);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[ReasonProtocol choice] ") == 0;
    if (!ok) {
        apGlbErrAppend(g, "ReasonProtocol ");
        return apFailAs(g, "ReasonValue ");
    }
    if (encList(g, v->mReasonPrmList, (v->bit_mask & FS_ReasonValue_mReasonPrmList_present) != 0,
                "[reasonPrmList NULL] ", "ReasonPrmList ", "ReasonPrm ",
                [g](const FS_ReasonPrm* p) { return _xeSipMsgParser_FS_ReasonPrm(g, p); }) != 0)
        return apFailAs(g, "ReasonValue ");
    // Reached only once the protocol and the list have been written; its result is the result of
    // the whole encoding.
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_ReasonValue(ApGlb* g)
{
    const FS_ReasonValue* v = reinterpret_cast<const FS_ReasonValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "ReasonValue") != 0)
        return 1;
    const FS_ReasonProtocol& pr = v->mReasonProtocol;
    bool ok = apTrcOpen(g, 2, "mReasonProtocol");
    if (ok) {
        bool in;
        if (pr.choice == FS_ReasonProtocol_mBasicRsnProt_chosen && pr.u.mBasicRsnProt <= FS_BasicRsnProt_Q850)
            in = apTrcLine(g, 4, pr.u.mBasicRsnProt == FS_BasicRsnProt_SIP ? "BasicRsnProt_SIP" : "BasicRsnProt_Q850");
        else if (pr.choice == FS_ReasonProtocol_mOtherRsnProt_chosen)
            in = apTrcLine(g, 4, "mOtherRsnProt", pr.u.mOtherRsnProt);
        else
            in = apErrNo(g, apErr_NOSPACE, "[ReasonProtocol choice] ") == 0;
        // Only the name is added here; in stays false, so the block is not closed and the outer
        // test below turns it into a ReasonValue failure.
        if (!in)
            apGlbErrAppend(g, "ReasonProtocol ");
        ok = in && apTrcClose(g, 2);
    }
    // The short circuit keeps the parameter list from being traced after the protocol block has
    // failed.
    if (!ok || trcList(g, v->mReasonPrmList, (v->bit_mask & FS_ReasonValue_mReasonPrmList_present) != 0,
                       "[reasonPrmList NULL] ", "ReasonPrmList ", "mReasonPrmList", "ReasonPrm ",
                       [g](const FS_ReasonPrm* p) {
                           return apTrcOpen(g, 4, "mReasonPrm") && _xtSipMsgParser_FS_ReasonPrm(g, p, 6) == 0 &&
                                          apTrcClose(g, 4)
                                      ? 0
                                      : 1;
                       }) != 0)
        return apFailAs(g, "ReasonValue ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Subscription-State.

xui16 _xdSipMsgParser_FS_SubStatePrm_1(ApGlb* g, FS_SubStatePrm* p)
{
    // Kept for the same undo as in the Reason parameters: "expires=" or "retry-after=" without a
    // valid number, or "reason=" without a token, goes back to the name and is reported as not
    // recognised.
    xuc8* s = g->mInPtr;
    if (sipNameEq(g, "expires", 7)) {
        p->choice = FS_SubStatePrm_mSubStateExpires_chosen;
        if (apNumU32(g, &p->u.mSubStateExpires) == 0)
            return 0;
    } else if (sipNameEq(g, "reason", 6)) {
        p->choice = FS_SubStatePrm_mSubStateReason_chosen;
        FS_SubStateReason& r = p->u.mSubStateReason;
        // On a match the cursor is already past the word, so the function returns at once.
        // "reason=Timeout" gives k = 3, which is the timeout enumerator. A word outside the table
        // gives 6 and is copied as a token instead.
        xui32 k = word(g, kReason, 6);
        if (k < 6) {
            r.choice = FS_SubStateReason_mBasicSubStateReason_chosen;
            r.u.mBasicSubStateReason = (FS_BasicSubStateReason)k;
            return 0;
        }
        r.choice = FS_SubStateReason_mOtherSubStateReason_chosen;
        if (sipTokenCopy(g, _tokSipMsgParser_Token_P_1, &r.u.mOtherSubStateReason) == 0)
            return 0;
    } else if (sipNameEq(g, "retry-after", 11)) {
        p->choice = FS_SubStatePrm_mSubStateRetryAfter_chosen;
        if (apNumU32(g, &p->u.mSubStateRetryAfter) == 0)
            return 0;
    }
    g->mInPtr = s;
    return 1;
}

xui16 _xeSipMsgParser_FS_SubStatePrm(ApGlb* g, const FS_SubStatePrm* p)
{
    switch (p->choice) {
    case FS_SubStatePrm_mSubStateReason_chosen: {
        const FS_SubStateReason& r = p->u.mSubStateReason;
        bool ok = apPutStr(g, "reason=");
        if (ok) {
            // The upper bound protects the kReason lookup: a value past the last reason takes the
            // error branch and does not index outside the table.
            if (r.choice == FS_SubStateReason_mBasicSubStateReason_chosen &&
                r.u.mBasicSubStateReason <= FS_BasicSSRsn_noresource)
                ok = apPutStr(g, kReason[r.u.mBasicSubStateReason]);
            else if (r.choice == FS_SubStateReason_mOtherSubStateReason_chosen)
                ok = apPutStr(g, r.u.mOtherSubStateReason);
            else
                ok = apErrNo(g, apErr_NOSPACE, "[SubStateReason choice] ") == 0;
        }
        // "reason=" may already be in the output when the value fails, so the buffer is usable
        // only if the whole encoding returns 0.
        return ok ? 0 : apFailAs(g, "SubStateReason ");
    }
    case FS_SubStatePrm_mSubStateExpires_chosen:
        return apPutStr(g, "expires=") && apPutU32(g, p->u.mSubStateExpires) ? 0 : 1;
    case FS_SubStatePrm_mSubStateRetryAfter_chosen:
        return apPutStr(g, "retry-after=") && apPutU32(g, p->u.mSubStateRetryAfter) ? 0 : 1;
    case FS_SubStatePrm_mGenPrm_chosen: return sipEncGenPrm(g, &p->u.mGenPrm) == 0 ? 0 : apFailAs(g, "GenPrm ");
    default: return apErrNo(g, apErr_NOSPACE, "[SubStatePrm choice] ");
    }
}

xui16 _xtSipMsgParser_FS_SubStatePrm(ApGlb* g, const FS_SubStatePrm* p, xui16 n)
{
    switch (p->choice) {
    case FS_SubStatePrm_mSubStateReason_chosen: {
        const FS_SubStateReason& r = p->u.mSubStateReason;
        // This choice gets a block of its own, with the reason one level deeper at n + 2, while
        // the two numeric choices are single lines at n.
        if (!apTrcOpen(g, n, "mSubStateReason"))
            return 1;
        bool ok;
        if (r.choice == FS_SubStateReason_mBasicSubStateReason_chosen &&
            r.u.mBasicSubStateReason <= FS_BasicSSRsn_noresource)
            ok = apTrcLine(g, (xui16)(n + 2), kReasonTrc[r.u.mBasicSubStateReason]);
        else if (r.choice == FS_SubStateReason_mOtherSubStateReason_chosen)
            ok = apTrcLine(g, (xui16)(n + 2), "mOtherSubStateReason", r.u.mOtherSubStateReason);
        else
            ok = apErrNo(g, apErr_NOSPACE, "[SubStateReason choice] ") == 0;
        if (!ok)
            return apFailAs(g, "SubStateReason ");
        return apTrcClose(g, n) ? 0 : 1;
    }
    case FS_SubStatePrm_mSubStateExpires_chosen:
        return apTrcNum(g, n, "mSubStateExpires", p->u.mSubStateExpires) ? 0 : 1;
    case FS_SubStatePrm_mSubStateRetryAfter_chosen:
        return apTrcNum(g, n, "mSubStateRetryAfter", p->u.mSubStateRetryAfter) ? 0 : 1;
    case FS_SubStatePrm_mGenPrm_chosen: return genericBlock(g, &p->u.mGenPrm, n) ? 0 : 1;
    default: return apErrNo(g, apErr_NOSPACE, "[SubStatePrm choice] ");
    }
}

xui16 _xdSipMsgParser_FS_SubStatePrmList_P_1(ApGlb* g, FS_SubStatePrmList_** link)
{
    // Same split as for Reason: known names first, with the cursor restored on failure, then the
    // generic form, which overwrites the choice.
    return sipPrmElement(g, link, [g](FS_SubStatePrm* p) { return _xdSipMsgParser_FS_SubStatePrm_1(g, p); },
                   [g](FS_SubStatePrm* p) {
                       p->choice = FS_SubStatePrm_mGenPrm_chosen;
                       return sipDecGenPrm(g, &p->u.mGenPrm);
                   });
}

xui16 _xdpSipMsgParser_FS_SubStateValue(ApGlb* g)
{
    FS_SubStateValue* v = reinterpret_cast<FS_SubStateValue*>(g->mDecMsg);
    v->bit_mask = 0;
    FS_SubStateVal& st = v->mSubStateVal;
    // For "Active;expires=60", k is 0, the cursor stops at ";", and the list then holds one
    // expires parameter of 60. Encoding gives the lower-case table spelling, "active;expires=60".
    xui32 k = word(g, kState, 3);
    if (k < 3) {
        st.choice = FS_SubStateVal_mBasicSubStateVal_chosen;
        st.u.mBasicSubStateVal = (FS_BasicSubStateVal)k;
    } else {
        st.choice = FS_SubStateVal_mOtherSubStateVal_chosen;
        if (sipTokenCopy(g, _tokSipMsgParser_Token_P_1, &st.u.mOtherSubStateVal) != 0)
            return 1;
    }
    xui32 n = sipPrmList(g, &v->mSubStatePrmList, SIP_RPT_MAX_CHAR, [g](FS_SubStatePrmList_** link) {
        return _xdSipMsgParser_FS_SubStatePrmList_P_1(g, link);
    });
    // Failure is tested before the count for the same reason as in the Reason decoder: ~0u would
    // pass as a nonzero count.
    if (n == ~0u)
        return 1;
    if (n != 0)
        v->bit_mask |= FS_SubStateValue_mSubStatePrmList_present;
    return 0;
}

xui16 _xepSipMsgParser_FS_SubStateValue(ApGlb* g)
{
    const FS_SubStateValue* v = reinterpret_cast<const FS_SubStateValue*>(g->mInMsg);
    const FS_SubStateVal& st = v->mSubStateVal;
    bool ok;
    // The range test guards the kState index; an out-of-range state is reported as a bad choice.
    if (st.choice == FS_SubStateVal_mBasicSubStateVal_chosen && st.u.mBasicSubStateVal <= FS_BasicSSVal_terminated)
        ok = apPutStr(g, kState[st.u.mBasicSubStateVal]);
    else if (st.choice == FS_SubStateVal_mOtherSubStateVal_chosen)
        ok = apPutStr(g, st.u.mOtherSubStateVal);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[SubStateVal choice] ") == 0;
    if (!ok) {
        apGlbErrAppend(g, "SubStateVal ");
        return apFailAs(g, "SubStateValue ");
    }
    if (encList(g, v->mSubStatePrmList, (v->bit_mask & FS_SubStateValue_mSubStatePrmList_present) != 0,
                "[subStatePrmList NULL] ", "SubStatePrmList ", "SubStatePrm ",
                [g](const FS_SubStatePrm* p) { return _xeSipMsgParser_FS_SubStatePrm(g, p); }) != 0)
        return apFailAs(g, "SubStateValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_SubStateValue(ApGlb* g)
{
    const FS_SubStateValue* v = reinterpret_cast<const FS_SubStateValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "SubStateValue") != 0)
        return 1;
    const FS_SubStateVal& st = v->mSubStateVal;
    bool ok = apTrcOpen(g, 2, "mSubStateVal");
    if (ok) {
        bool in;
        if (st.choice == FS_SubStateVal_mBasicSubStateVal_chosen && st.u.mBasicSubStateVal <= FS_BasicSSVal_terminated)
            in = apTrcLine(g, 4, kStateTrc[st.u.mBasicSubStateVal]);
        else if (st.choice == FS_SubStateVal_mOtherSubStateVal_chosen)
            in = apTrcLine(g, 4, "mOtherSubStateVal", st.u.mOtherSubStateVal);
        else
            in = apErrNo(g, apErr_NOSPACE, "[SubStateVal choice] ") == 0;
        if (!in)
            apGlbErrAppend(g, "SubStateVal ");
        // The block is closed only after its line was written, and ok carries both results to the
        // test below.
        ok = in && apTrcClose(g, 2);
    }
    if (!ok || trcList(g, v->mSubStatePrmList, (v->bit_mask & FS_SubStateValue_mSubStatePrmList_present) != 0,
                       "[subStatePrmList NULL] ", "SubStatePrmList ", "mSubStatePrmList", "SubStatePrm ",
                       [g](const FS_SubStatePrm* p) {
                           return apTrcOpen(g, 4, "mSubStatePrm") && _xtSipMsgParser_FS_SubStatePrm(g, p, 6) == 0 &&
                                          apTrcClose(g, 4)
                                      ? 0
                                      : 1;
                       }) != 0)
        return apFailAs(g, "SubStateValue ");
    return apTrcEntryClose(g);
}

// ---------------------------------------------------------------------------
// Event.

xui16 _xdSipMsgParser_FS_EventParamList_P_1(ApGlb* g, FS_EventParamList_** link)
{
    return sipPrmElement(
        g, link,
        [g](FS_EventParam* p) {
            xuc8* s = g->mInPtr;
            // Returning without a rewind relies on sipNameEq leaving the cursor in place when the
            // name does not match. Only a failed token after a matched "id" needs the explicit
            // reset.
            if (!sipNameEq(g, "id", 2, false))
                return (xui16)1;
            p->choice = FS_EventParam_mId_chosen;
            if (sipTokenCopy(g, _tokSipMsgParser_Token_P_1, &p->u.mId) == 0)
                return (xui16)0;
            g->mInPtr = s;
            return (xui16)1;
        },
        [g](FS_EventParam* p) {
            p->choice = FS_EventParam_mGenPrm_chosen;
            return sipDecGenPrm(g, &p->u.mGenPrm);
        });
}

xui16 _xtSipMsgParser_FS_EventParam(ApGlb* g, const FS_EventParam* p, xui16 n)
{
    if (p->choice == FS_EventParam_mId_chosen)
        return apTrcLine(g, n, "mId", p->u.mId) ? 0 : 1;
    if (p->choice == FS_EventParam_mGenPrm_chosen)
        return genericBlock(g, &p->u.mGenPrm, n) ? 0 : 1;
    return apErrNo(g, apErr_NOSPACE, "[EventParam choice] ");
}

xui16 _xdpSipMsgParser_FS_EventValue(ApGlb* g)
{
    FS_EventValue* v = reinterpret_cast<FS_EventValue*>(g->mDecMsg);
    v->bit_mask = 0;
    FS_EventType& t = v->mEventType;
    t.bit_mask = 0;
    // The package must end before the first dot for the loop below to find the templates, so the
    // package and templates share the no-dot table. "presence.winfo" gives package "presence" and
    // one template, "winfo".
    if (sipTokenCopy(g, _tokSipMsgParser_TokenNodot_P_1, &t.mEventPackage) != 0)
        return 1;
    t.mEventTemplateList = nullptr;
    // Points at the pointer that the next node has to fill: first the list head, then the next
    // field of the last node. Templates so stay in input order without searching for the tail.
    FS_EventTemplateList_** link = &t.mEventTemplateList;
    for (xui32 k = 0; k < SIP_RPT_MAX_CHAR; ++k) {
        xuc8* p = g->mInPtr;
        // The bounds test comes first, so both *p and p[1] lie inside the input. A dot is consumed
        // only when a token character follows; with "presence." the dot stays at the cursor and
        // the template list stays absent.
        if (!(p + 1 < g->mEndPtr && *p == '.' && _tokSipMsgParser_TokenNodot_P_1[p[1]]))
            break;
        // Nothing in this loop assigns *link, so hooking the node into the list is left to
        // apAlloc, which receives link for that purpose.
        FS_EventTemplateList_* node =
            static_cast<FS_EventTemplateList_*>(apAlloc(g, link, sizeof(FS_EventTemplateList_)));
        if (node == nullptr)
            return 1;
        // Terminates the list before the token is copied, so it is well formed even if that copy
        // fails.
        node->next = nullptr;
        g->mInPtr = p + 1;
        if (sipTokenCopy(g, _tokSipMsgParser_TokenNodot_P_1, &node->value) != 0)
            return 1;
        t.bit_mask |= FS_EventType_mEventTemplateList_present;
        link = &node->next;
    }
    xui32 n = sipPrmList(g, &v->mEventParamList, SIP_RPT_MAX_CHAR, [g](FS_EventParamList_** l) {
        return _xdSipMsgParser_FS_EventParamList_P_1(g, l);
    });
    if (n == ~0u)
        return 1;
    if (n != 0)
        v->bit_mask |= FS_EventValue_mEventParamList_present;
    return 0;
}

xui16 _xepSipMsgParser_FS_EventValue(ApGlb* g)
{
    const FS_EventValue* v = reinterpret_cast<const FS_EventValue*>(g->mInMsg);
    const FS_EventType& t = v->mEventType;
    bool ok = apPutStr(g, t.mEventPackage);
    if (ok && (t.bit_mask & FS_EventType_mEventTemplateList_present)) {
        // Templates are joined with "." and not ";", so encList cannot be used, and its null check
        // and error names are repeated here by hand.
        if (t.mEventTemplateList == nullptr) {
            apGlbErrAppend(g, "[eventTemplateList NULL] ");
            apGlbErrAppend(g, "EventTemplateList ");
            ok = false;
        }
        // ok in the loop condition stops at the first failed template, so the list name is
        // appended once.
        for (const FS_EventTemplateList_* n = t.mEventTemplateList; ok && n != nullptr; n = n->next) {
            ok = apPut(g, ".", 1) && apPutStr(g, n->value);
            if (!ok)
                apGlbErrAppend(g, "EventTemplateList ");
        }
    }
    if (!ok) {
        apGlbErrAppend(g, "EventType ");
        return apFailAs(g, "EventValue ");
    }
    if (encList(g, v->mEventParamList, (v->bit_mask & FS_EventValue_mEventParamList_present) != 0,
                "[eventParamList NULL] ", "EventParamList ", "EventParam ", [g](const FS_EventParam* p) {
                    // The casts keep the return statements of this lambda at one type; a plain 0
                    // or 1 would be int, and the return type could no longer be deduced.
                    if (p->choice == FS_EventParam_mId_chosen)
                        return apPutStr(g, "id=") && apPutStr(g, p->u.mId) ? (xui16)0 : (xui16)1;
                    if (p->choice == FS_EventParam_mGenPrm_chosen)
                        return sipEncGenPrm(g, &p->u.mGenPrm) == 0 ? (xui16)0 : apFailAs(g, "GenPrm ");
                    return apErrNo(g, apErr_NOSPACE, "[EventParam choice] ");
                }) != 0)
        return apFailAs(g, "EventValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_EventValue(ApGlb* g)
{
    const FS_EventValue* v = reinterpret_cast<const FS_EventValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "EventValue") != 0)
        return 1;
    const FS_EventType& t = v->mEventType;
    bool ok = apTrcOpen(g, 2, "mEventType");
    if (ok) {
        bool in = apTrcLine(g, 4, "mEventPackage", t.mEventPackage);
        // Templates sit inside the mEventType block, so their own block opens at 4 and the tokens
        // are at 6, while the parameter list below is a separate block at 2.
        if (in && (t.bit_mask & FS_EventType_mEventTemplateList_present)) {
            if (t.mEventTemplateList == nullptr) {
                apGlbErrAppend(g, "[eventTemplateList NULL] ");
                apGlbErrAppend(g, "EventTemplateList ");
                in = false;
            } else if (!apTrcOpen(g, 4, "mEventTemplateList")) {
                in = false;
            } else {
                for (const FS_EventTemplateList_* n = t.mEventTemplateList; in && n != nullptr; n = n->next)
                    in = apTrcLine(g, 6, "mTokenNodot", n->value);
                // in is false here only if a template line failed, and the list name is added for
                // that case; a failed open or close of the block adds only the outer names.
                if (!in)
                    apGlbErrAppend(g, "EventTemplateList ");
                in = in && apTrcClose(g, 4);
            }
        }
        if (!in)
            apGlbErrAppend(g, "EventType ");
        ok = in && apTrcClose(g, 2);
    }
    // Skipped when the event type failed, so the error text goes straight from "EventType " to
    // "EventValue ".
    if (!ok || trcList(g, v->mEventParamList, (v->bit_mask & FS_EventValue_mEventParamList_present) != 0,
                       "[eventParamList NULL] ", "EventParamList ", "mEventParamList", "EventParam ",
                       [g](const FS_EventParam* p) {
                           return apTrcOpen(g, 4, "mEventParam") && _xtSipMsgParser_FS_EventParam(g, p, 6) == 0 &&
                                          apTrcClose(g, 4)
                                      ? 0
                                      : 1;
                       }) != 0)
        return apFailAs(g, "EventValue ");
    return apTrcEntryClose(g);
}

}  // namespace sipMsgParser
