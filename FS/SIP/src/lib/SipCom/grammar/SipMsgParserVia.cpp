// Via values (rule 3): sent-protocol, sent-by and the Via parameters.
#include "SipMsgParserInt.h"

namespace sipMsgParser {
namespace {

// Both strings belong to one basic transport: encVia writes text into the message and trcVia
// prints trace.
struct ViaTrsp {
    const char* text;
    const char* trace;
};
// Indexed by FS_ViaBasicTrsp, so the rows must keep the order of that enum and of kLower in
// decSentProtocol. A new transport has to be added in both arrays, and the upper bound checks in
// encVia and trcVia have to move with it.
constexpr ViaTrsp kTrsp[] = {
    {"UDP", "ViaBasicTrsp_UDP"}, {"TCP", "ViaBasicTrsp_TCP"}, {"SCTP", "ViaBasicTrsp_SCTP"}, {"TLS", "ViaBasicTrsp_TLS"}};

xui16 token(ApGlb* g, xc8** field) { return sipTokenCopy(g, _tokSipMsgParser_Token_P_1, field); }

// A basic transport only when the whole token is its name: "TLS-SCTP" and
// "UDPX" are other transports.
xui16 decSentProtocol(ApGlb* g, FS_SentProtocol* sp)
{
    // Every failure below puts mInPtr back here, so a half-read protocol consumes nothing.
    xuc8* s = g->mInPtr;
    if (token(g, &sp->mProtocolName) != 0 || !sipSep(g, '/') || token(g, &sp->mProtocolVersion) != 0 ||
        !sipSep(g, '/')) {
        g->mInPtr = s;
        return 1;
    }
    xuc8* t = g->mInPtr;
    // Measures the transport token without consuming it. The length is needed before any name is
    // compared, because a bare prefix match would take "TLS-SCTP" (n = 8) for "tls" (3).
    xui32 n = apScan(t, g->mEndPtr, _tokSipMsgParser_Token_P_1, SIP_RPT_MAX);
    if (n == 0) {
        g->mInPtr = s;
        return 1;
    }
    static constexpr const char* kLower[] = {"udp", "tcp", "sctp", "tls"};
    for (xui32 i = 0; i < 4; ++i) {
        // Nothing else in this branch advances mInPtr, so the code relies on apLitCase stepping
        // over the name when it matches.
        if (strlen(kLower[i]) == n && apLitCase(g, kLower[i], n)) {
            sp->mViaTrsp.choice = FS_ViaTrsp_mViaBasicTrsp_chosen;
            // The index doubles as the enum value: "tcp" matches at i = 1 and encVia later writes
            // kTrsp[1], "TCP". The spelling used in the input is not kept.
            sp->mViaTrsp.u.mViaBasicTrsp = (FS_ViaBasicTrsp)i;
            return 0;
        }
    }
    sp->mViaTrsp.choice = FS_ViaTrsp_mOtherTrsp_chosen;
    if (token(g, &sp->mViaTrsp.u.mOtherTrsp) != 0) {
        g->mInPtr = s;
        return 1;
    }
    return 0;
}

// Tries the parameters that have their own field in the union. Returns 0 with p filled, or 1 with
// mInPtr back at the name, so the same text can still be read as a generic parameter. After a
// failure p->choice may already have been changed.
xui16 viaNamed(ApGlb* g, FS_ViaPrms* p)
{
    xuc8* s = g->mInPtr;
    if (s >= g->mEndPtr)
        return 1;
    xui16 rc = 1;
    // Setting bit 0x20 folds an upper-case letter to lower case ('T' 0x54 becomes 't' 0x74). This
    // only picks the candidate; the full name is still compared in each case.
    switch (*s | 0x20) {
    case 't':
        if (sipNameEq(g, "ttl", 3)) {
            // The value is read straight from mInPtr, so sipNameEq must have left it there. Taking
            // at most three digits keeps v at 999 or below, so the sum cannot overflow: "64" gives
            // 6, then 6 * 10 + 4.
            xui32 n = apScan(g->mInPtr, g->mEndPtr, _tokSipMsgParser_DIGIT, 3);
            if (n != 0) {
                xui32 v = 0;
                for (xui32 i = 0; i < n; ++i)
                    v = v * 10 + (xui32)(g->mInPtr[i] - '0');
                p->choice = FS_ViaPrms_mViaTtl_chosen;
                p->u.mViaTtl = v;
                g->mInPtr += n;
                rc = 0;
            }
        }
        break;
    case 'm':
        if (sipNameEq(g, "maddr", 5)) {
            p->choice = FS_ViaPrms_mViaMaddr_chosen;
            rc = sipDecHost(g, &p->u.mViaMaddr);
        }
        break;
    case 'b':
        if (sipNameEq(g, "branch", 6)) {
            p->choice = FS_ViaPrms_mViaBranch_chosen;
            rc = token(g, &p->u.mViaBranch);
        }
        break;
    case 'r':
        if (sipNameEq(g, "received", 8)) {
            FS_ViaReceived& r = p->u.mViaReceived;
            p->choice = FS_ViaPrms_mViaReceived_chosen;
            xuc8* v = g->mInPtr;
            // If the text is neither an IPv4 nor an IPv6 address, rc stays 1 and the parameter is
            // given up. Moving mInPtr even when apCopy fails does no harm, since the end of the
            // function resets it.
            if (xui32 n = apIpv4Len(v, g->mEndPtr)) {
                r.choice = FS_ViaReceived_mIpv4_chosen;
                rc = apCopy(g, &r.u.mIpv4, v, n);
                g->mInPtr = v + n;
            } else if (xui32 m = sipIpv6Len(v, g->mEndPtr)) {
                r.choice = FS_ViaReceived_mIpv6_chosen;
                rc = apCopy(g, &r.u.mIpv6, v, m);
                g->mInPtr = v + m;
            }
        } else if (apLitCase(g, "rport") && sipTokenEnds(g, g->mInPtr)) {
            // "rportx" is an extension parameter of its own.
            p->choice = FS_ViaPrms_mViaRport_chosen;
            FS_ViaRport& r = p->u.mViaRport;
            // The port is optional, so the bit is what tells a bare "rport" from "rport=5060".
            // mPort is meaningful only while the bit is set.
            r.bit_mask = 0;
            xuc8* a = g->mInPtr;
            if (sipSep(g, '=') && apNumU32(g, &r.mPort) == 0)
                r.bit_mask |= FS_ViaRport_mPort_present;
            else
                g->mInPtr = a;
            rc = 0;
        }
        break;
    default: break;
    }
    // One reset serves all cases, including those that had already moved past a name, such as
    // "rportx" after "rport" matched.
    if (rc != 0)
        g->mInPtr = s;
    return rc;
}

xui16 viaElement(ApGlb* g, FS_ViaPrmsList_** link)
{
    // Hands sipPrmElement two readers, the named one and the generic one. The generic reader sets
    // choice itself because a failed viaNamed may have left another value there.
    return sipPrmElement(g, link, [g](FS_ViaPrms* p) { return viaNamed(g, p); },
                         [g](FS_ViaPrms* p) {
                             p->choice = FS_ViaPrms_mViaExt_chosen;
                             return sipDecGenPrm(g, &p->u.mViaExt);
                         });
}

// ---- encoder

xui16 encViaPrms(ApGlb* g, const FS_ViaPrms* p)
{
    // Each case writes its prefix and then its value. The separator before the parameter comes
    // from encVia, so it must not be written here.
    switch (p->choice) {
    case FS_ViaPrms_mViaTtl_chosen: return sipPutCut(g, CUT_VIA_TTL) && apPutU32(g, p->u.mViaTtl) ? 0 : 1;
    case FS_ViaPrms_mViaMaddr_chosen:
        if (!sipPutCut(g, CUT_VIA_MADDR))
            return apFailAs(g, "ViaMaddr ");
        if (sipEncHost(g, &p->u.mViaMaddr) != 0) {
            // Names are added to the error text from the inside out: "Host ", then "ViaMaddr ",
            // and then "ViaPrms " and "ViaPrmsList " in encVia.
            apGlbErrAppend(g, "Host ");
            return apFailAs(g, "ViaMaddr ");
        }
        return 0;
    case FS_ViaPrms_mViaReceived_chosen: {
        const FS_ViaReceived& r = p->u.mViaReceived;
        bool ok = sipPutCut(g, CUT_RECEIVED);
        if (ok) {
            // One read serves both address kinds. This relies on mIpv4 and mIpv6 being strings of
            // the same type that share storage in the union; if either changes type, the cases
            // must be split.
            if (r.choice == FS_ViaReceived_mIpv4_chosen || r.choice == FS_ViaReceived_mIpv6_chosen)
                ok = apPutStr(g, r.u.mIpv4);
            else
                ok = apErrNo(g, apErr_NOSPACE, "[ViaReceived choice] ") == 0;
        }
        return ok ? 0 : apFailAs(g, "ViaReceived ");
    }
    case FS_ViaPrms_mViaBranch_chosen: return sipPutCut(g, CUT_BRANCH) && apPutStr(g, p->u.mViaBranch) ? 0 : 1;
    case FS_ViaPrms_mViaRport_chosen: {
        const FS_ViaRport& r = p->u.mViaRport;
        // "=" and the number are written only when the port bit is set, so a bare "rport" is
        // encoded bare again.
        bool ok = sipPutCut(g, CUT_RPORT) &&
                  (!(r.bit_mask & FS_ViaRport_mPort_present) || (sipPutCut(g, CUT_EQ) && apPutU32(g, r.mPort)));
        return ok ? 0 : apFailAs(g, "ViaRport ");
    }
    case FS_ViaPrms_mViaExt_chosen: return sipEncGenPrm(g, &p->u.mViaExt) == 0 ? 0 : apFailAs(g, "GenPrm ");
    default: return apErrNo(g, apErr_NOSPACE, "[ViaPrms choice] ");
    }
}

xui16 encVia(ApGlb* g, const FS_ViaValue* v)
{
    const FS_SentProtocol& sp = v->mSentProtocol;
    if (!apPutStr(g, sp.mProtocolName) || !apPut(g, "/", 1) || !apPutStr(g, sp.mProtocolVersion) ||
        !apPut(g, "/", 1))
        return apFailAs(g, "SentProtocol ");
    bool ok;
    // The bound check protects the kTrsp index. A basic choice with a larger value does not match
    // the next branch either, so it ends in the choice error.
    if (sp.mViaTrsp.choice == FS_ViaTrsp_mViaBasicTrsp_chosen && sp.mViaTrsp.u.mViaBasicTrsp <= FS_ViaBasicTrsp_TLS)
        ok = apPutStr(g, kTrsp[sp.mViaTrsp.u.mViaBasicTrsp].text);
    else if (sp.mViaTrsp.choice == FS_ViaTrsp_mOtherTrsp_chosen)
        ok = apPutStr(g, sp.mViaTrsp.u.mOtherTrsp);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[ViaTrsp choice] ") == 0;
    if (!ok) {
        apGlbErrAppend(g, "ViaTrsp ");
        return apFailAs(g, "SentProtocol ");
    }
    // A single space is written here, whatever white space the decoder accepted at this place.
    if (!apPut(g, " ", 1))
        return 1;
    if (sipEncHost(g, &v->mSentBy.mHost) != 0) {
        apGlbErrAppend(g, "Host ");
        return apFailAs(g, "SentBy ");
    }
    // The bit must be tested first, since the decoder can leave mPort unset when no port was
    // given.
    if ((v->mSentBy.bit_mask & FS_SentBy_mPort_present) &&
        (!apNumRoom(g) || !sipPutCut(g, CUT_COLON) || !apPutU32(g, v->mSentBy.mPort)))
        return apFailAs(g, "SentBy ");
    if (v->bit_mask & FS_ViaValue_mViaPrmsList_present) {
        // A presence bit without a list is a contradiction in the caller's structure, so it is
        // reported instead of being encoded as no parameters.
        if (v->mViaPrmsList == nullptr) {
            apGlbErrAppend(g, "[viaPrmsList NULL] ");
            return apFailAs(g, "ViaPrmsList ");
        }
        for (const FS_ViaPrmsList_* n = v->mViaPrmsList; n != nullptr; n = n->next) {
            // The separator goes before each parameter, the first one included, which sets the
            // list off from sent-by and leaves none at the end.
            if (!sipPutCut(g, CUT_SEMI))
                return apFailAs(g, "ViaPrmsList ");
            if (encViaPrms(g, &n->value) != 0) {
                apGlbErrAppend(g, "ViaPrms ");
                return apFailAs(g, "ViaPrmsList ");
            }
        }
    }
    return 0;
}

// ---- tracer

xui16 trcViaPrms(ApGlb* g, const FS_ViaPrms* p, xui16 n)
{
    // n is the indent of the parameter itself, n2 that of its members and n4 that of the host
    // inside mHost. With the 6 passed by trcVia these are 6, 8 and 10.
    const xui16 n2 = (xui16)(n + 2), n4 = (xui16)(n + 4);
    bool ok;
    switch (p->choice) {
    case FS_ViaPrms_mViaTtl_chosen: ok = apTrcNum(g, n, "mViaTtl", p->u.mViaTtl); break;
    case FS_ViaPrms_mViaMaddr_chosen:
        ok = apTrcOpen(g, n, "mViaMaddr");
        if (ok) {
            // The chain stops at the first failure, so a block is closed only after its content
            // was traced. "ViaMaddr " is added for failures inside the block, not for its own open
            // or close.
            bool in = apTrcOpen(g, n2, "mHost") && sipTrcHost(g, &p->u.mViaMaddr, n4) == 0 && apTrcClose(g, n2);
            if (!in)
                apGlbErrAppend(g, "ViaMaddr ");
            ok = in && apTrcClose(g, n);
        }
        break;
    case FS_ViaPrms_mViaReceived_chosen: {
        const FS_ViaReceived& r = p->u.mViaReceived;
        ok = apTrcOpen(g, n, "mViaReceived");
        if (ok) {
            bool in;
            if (r.choice == FS_ViaReceived_mIpv4_chosen)
                in = apTrcLine(g, n2, "mIpv4", r.u.mIpv4);
            else if (r.choice == FS_ViaReceived_mIpv6_chosen)
                in = apTrcLine(g, n2, "mIpv6", r.u.mIpv6);
            else
                in = apErrNo(g, apErr_NOSPACE, "[ViaReceived choice] ") == 0;
            if (!in)
                apGlbErrAppend(g, "ViaReceived ");
            ok = in && apTrcClose(g, n);
        }
        break;
    }
    case FS_ViaPrms_mViaBranch_chosen: ok = apTrcLine(g, n, "mViaBranch", p->u.mViaBranch); break;
    case FS_ViaPrms_mViaRport_chosen: {
        const FS_ViaRport& r = p->u.mViaRport;
        ok = apTrcOpen(g, n, "mViaRport");
        // Without a port the block is opened and closed empty, which still shows that the
        // parameter was there.
        if (ok && (r.bit_mask & FS_ViaRport_mPort_present) && !apTrcNum(g, n2, "mPort", r.mPort)) {
            apGlbErrAppend(g, "ViaRport ");
            ok = false;
        }
        ok = ok && apTrcClose(g, n);
        break;
    }
    case FS_ViaPrms_mViaExt_chosen:
        ok = apTrcOpen(g, n, "mViaExt") && _xtSipMsgParser_FS_GenPrm(g, &p->u.mViaExt, n2) == 0 && apTrcClose(g, n);
        break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[ViaPrms choice] ") == 0; break;
    }
    // Every case leaves its result in ok and ends here, so "ViaPrms " is appended in one place and
    // trcVia does not add it again.
    return ok ? 0 : apFailAs(g, "ViaPrms ");
}

// Indents are fixed: 2 for members of the value, 4 and 6 for what they contain. Each block has to
// be closed at the indent it was opened with, inner before outer.
xui16 trcVia(ApGlb* g, const FS_ViaValue* v)
{
    const FS_SentProtocol& sp = v->mSentProtocol;
    if (!apTrcOpen(g, 2, "mSentProtocol"))
        return 1;
    if (!apTrcLine(g, 4, "mProtocolName", sp.mProtocolName) ||
        !apTrcLine(g, 4, "mProtocolVersion", sp.mProtocolVersion) || !apTrcOpen(g, 4, "mViaTrsp"))
        return apFailAs(g, "SentProtocol ");
    bool ok;
    if (sp.mViaTrsp.choice == FS_ViaTrsp_mViaBasicTrsp_chosen && sp.mViaTrsp.u.mViaBasicTrsp <= FS_ViaBasicTrsp_TLS)
        ok = apTrcLine(g, 6, kTrsp[sp.mViaTrsp.u.mViaBasicTrsp].trace);
    else if (sp.mViaTrsp.choice == FS_ViaTrsp_mOtherTrsp_chosen)
        ok = apTrcLine(g, 6, "mOtherTrsp", sp.mViaTrsp.u.mOtherTrsp);
    else
        ok = apErrNo(g, apErr_NOSPACE, "[ViaTrsp choice] ") == 0;
    if (!ok) {
        apGlbErrAppend(g, "ViaTrsp ");
        return apFailAs(g, "SentProtocol ");
    }
    if (!apTrcClose(g, 4))
        return apFailAs(g, "SentProtocol ");
    if (!apTrcClose(g, 2) || !apTrcOpen(g, 2, "mSentBy"))
        return 1;
    if (!apTrcOpen(g, 4, "mHost"))
        return apFailAs(g, "SentBy ");
    if (sipTrcHost(g, &v->mSentBy.mHost, 6) != 0)
        return apFailAs(g, "SentBy ");
    if (!apTrcClose(g, 4) ||
        ((v->mSentBy.bit_mask & FS_SentBy_mPort_present) && !apTrcNum(g, 4, "mPort", v->mSentBy.mPort)))
        return apFailAs(g, "SentBy ");
    if (!apTrcClose(g, 2))
        return 1;
    if (v->bit_mask & FS_ViaValue_mViaPrmsList_present) {
        if (v->mViaPrmsList == nullptr) {
            apGlbErrAppend(g, "[viaPrmsList NULL] ");
            return apFailAs(g, "ViaPrmsList ");
        }
        if (!apTrcOpen(g, 2, "mViaPrmsList"))
            return 1;
        for (const FS_ViaPrmsList_* p = v->mViaPrmsList; p != nullptr; p = p->next)
            if (!apTrcOpen(g, 4, "mViaPrms") || trcViaPrms(g, &p->value, 6) != 0 || !apTrcClose(g, 4))
                return apFailAs(g, "ViaPrmsList ");
        if (!apTrcClose(g, 2))
            return 1;
    }
    return 0;
}

}  // namespace

// Decodes from mInPtr into the FS_ViaValue at mDecMsg, which the caller must have provided. On
// failure the structure may be partly filled, and mInPtr may already be past the sent-protocol.
xui16 _xdpSipMsgParser_FS_ViaValue(ApGlb* g)
{
    FS_ViaValue* v = reinterpret_cast<FS_ViaValue*>(g->mDecMsg);
    v->bit_mask = 0;
    if (decSentProtocol(g, &v->mSentProtocol) != 0 || _xdSipMsgParser_FS_LWS(g) != 0)
        return 1;
    FS_SentBy& sb = v->mSentBy;
    sb.bit_mask = 0;
    if (sipDecHost(g, &sb.mHost) != 0)
        return 1;
    // A ":" counts only when a number follows. Otherwise mInPtr returns to this point, the colon
    // stays unread and the host stands without a port.
    xuc8* afterHost = g->mInPtr;
    if (sipSep(g, ':') && apAtCls(g, _tokSipMsgParser_DIGIT) && apNumU32(g, &sb.mPort) == 0)
        sb.bit_mask |= FS_SentBy_mPort_present;
    else
        g->mInPtr = afterHost;

    xui32 n = sipPrmList(g, &v->mViaPrmsList, SIP_RPT_MAX,
                         [g](FS_ViaPrmsList_** link) { return viaElement(g, link); });
    // ~0u signals failure and must be tested before the count, or it would pass as a non-empty
    // list. A count of 0 is valid and leaves the presence bit clear, so mViaPrmsList must not be
    // read then.
    if (n == ~0u)
        return 1;
    if (n != 0)
        v->bit_mask |= FS_ViaValue_mViaPrmsList_present;
    return 0;
}

// Encodes the structure at mInMsg. apEncEnd runs only after the whole value was written; on
// failure "ViaValue " closes the chain of names in the error text.
xui16 _xepSipMsgParser_FS_ViaValue(ApGlb* g)
{
    if (encVia(g, reinterpret_cast<const FS_ViaValue*>(g->mInMsg)) != 0)
        return apFailAs(g, "ViaValue ");
    return apEncEnd(g);
}

xui16 _xtpSipMsgParser_FS_ViaValue(ApGlb* g)
{
    // The entry opened here is closed only when trcVia succeeds, so a failed trace ends without
    // its closing part.
    if (apTrcEntryOpen(g, "value", "ViaValue") != 0)
        return 1;
    if (trcVia(g, reinterpret_cast<const FS_ViaValue*>(g->mInMsg)) != 0)
        return apFailAs(g, "ViaValue ");
    return apTrcEntryClose(g);
}

}  // namespace sipMsgParser
