// Trace printers of the header value codec: one line per string member,
// a braced block per record, choice and list, indented by blanks.
#include <cstring>
#include <iterator>

#include "BcmSipAbnfInt.h"

namespace bcmSipAbnf {

namespace {

// A string member's line; a null string prints as empty.
bool trcStr(ApGlb* g, xui16 spPos, const char* name, const xc8* s)
{
    return apTrcLine(g, spPos, name, s != nullptr ? s : "");
}

// The length is clamped to BCM_QSTR_LEN, so a record claiming more prints its first BCM_QSTR_LEN
// octets and nothing past them. The text is passed by count, not by terminator, so a zero octet
// inside the length does not end it here.
bool trcQStr(ApGlb* g, xui16 spPos, const BCM_QStr* q)
{
    xui32 n = q->length < BCM_QSTR_LEN ? q->length : BCM_QSTR_LEN;
    return apTrcOctets(g, spPos, "mQStr", reinterpret_cast<const xc8*>(q->value), n);
}

// "member {", the block's lines by body at spPos + 2, "}"; failures append
// word.
template <typename Body>
xui16 trcBlock(ApGlb* g, xui16 spPos, const char* member, const char* word, Body body)
{
    // Two result conventions meet here: apTrcOpen and apTrcClose return true on success, while a
    // body returns 0. The chain stops at the first failure, so a failed block is left without its
    // "}".
    if (apTrcOpen(g, spPos, member) && body((xui16)(spPos + 2)) == 0 && apTrcClose(g, spPos))
        return 0;
    // Words are appended on the way out, innermost first. An unknown choice in the value under
    // mIcidVal reports "[GenVal choice] ", then "GenVal ", "IcidVal " and "PChargingVectorValue ",
    // which reads as the path from the fault up to the header.
    return apFailAs(g, word);
}

// "listName {", each node as "elemName {", its element and "}" at spPos + 2,
// then "}"; failures append word.
template <typename Node, typename Trc>
xui16 trcNodes(ApGlb* g, xui16 spPos, const char* listName, const char* word, const char* elemName, const Node* list,
               Trc trc)
{
    // Each level adds 2 to the indent: with spPos 2 the list name stands at 2, each element name
    // at 4 and the element's members at 6.
    return trcBlock(g, spPos, listName, word, [&](xui16 in) {
        // A null list runs no turn and prints an empty block as a success. Callers for which null
        // is an error have to test it before they come here.
        for (const Node* n = list; n != nullptr; n = n->next)
            if (!apTrcOpen(g, in, elemName) || trc(g, &n->value, (xui16)(in + 2)) != 0 || !apTrcClose(g, in))
                return 1;
        return 0;
    });
}

// The optional list of a record, when its bit is set; a missing one fails
// with nullReason.
template <typename Node, typename Trc>
xui16 trcPresentList(ApGlb* g, bool present, xui16 spPos, const char* listName, const char* word,
                     const char* elemName, const char* nullReason, const Node* list, Trc trc)
{
    // A clear bit is a success that prints nothing, and the pointer is not looked at, so it may
    // hold anything.
    if (!present)
        return 0;
    // A set bit promises a list, so null contradicts the record. Only nullReason is appended,
    // without the list's word; the calling record then adds its own.
    if (list == nullptr) {
        apGlbErrAppend(g, nullReason);
        return 1;
    }
    return trcNodes(g, spPos, listName, word, elemName, list, trc);
}

// The nodes of a list value, each as "member {" at 2 and its element at 4.
template <typename Node, typename Trc>
xui16 trcListValue(ApGlb* g, const char* name, const char* word, const char* member, const char* nullReason, Trc trc)
{
    // The message pointer is itself the first node, with no record around it. The cast is
    // unchecked, so Node must be the type of the value being traced.
    auto* list = reinterpret_cast<const Node*>(g->mInMsg);
    if (apTrcEntryOpen(g, "pointer", name) == 0) {
        // The test comes after the entry is opened, so a null value still leaves its opening line
        // in the trace before the failure is reported.
        if (list == nullptr) {
            apGlbErrAppend(g, nullReason);
        } else {
            const Node* n = list;
            for (; n != nullptr; n = n->next)
                if (!apTrcOpen(g, 2, member) || trc(g, &n->value, (xui16)4) != 0 || !apTrcClose(g, 2))
                    break;
            // n is null only when the loop ran through the whole list. A break leaves it at the
            // failing node, which skips the closing line and falls through to the failure below.
            if (n == nullptr && apTrcEntryClose(g) == 0)
                return 0;
        }
    }
    return apFailAs(g, word);
}

}  // namespace

namespace {

// Serves both host record types, which differ in the member that holds the name. Choices are
// matched by plain number, so both types must keep 1 for IPv4, 2 for the IPv6 literal and 3 for
// the name. The caller reads name out of the union whatever the choice is, so it has a meaning in
// case 3 alone.
template <typename H>
xui16 trcAddress(ApGlb* g, const H* h, xui16 spPos, const char* nameLine, const xc8* name, const char* reason,
                 const char* word)
{
    bool ok;
    switch (h->choice) {
    case 1: ok = trcStr(g, spPos, "mIpv4", h->u.mIpv4); break;
    case 2: ok = trcStr(g, spPos, "mIpv6literal", h->u.mIpv6literal); break;
    case 3: ok = trcStr(g, spPos, nameLine, name); break;
    // Comparing the error code with 0 turns it into the bool the other cases yield, so one return
    // statement serves them all.
    default: ok = apErrNo(g, apErr_NOSPACE, reason) == 0; break;
    }
    return ok ? 0 : apFailAs(g, word);
}

}  // namespace

xui16 _xtBcmSipAbnf_BCM_HostVal(ApGlb* g, const BCM_HostVal* h, xui16 spPos)
{
    return trcAddress(g, h, spPos, "mHostNameVal", h->u.mHostNameVal, "[HostVal choice] ", "HostVal ");
}

xui16 _xtBcmSipAbnf_BCM_Host(ApGlb* g, const BCM_Host* h, xui16 spPos)
{
    return trcAddress(g, h, spPos, "mHostName", h->u.mHostName, "[Host choice] ", "Host ");
}

// A host value gets a block of its own with its address at spPos + 2, while a quoted string or a
// token is a single line at spPos.
xui16 _xtBcmSipAbnf_BCM_GenVal(ApGlb* g, const BCM_GenVal* v, xui16 spPos)
{
    bool ok;
    switch (v->choice) {
    case BCM_GenVal_mHostVal_chosen:
        ok = apTrcOpen(g, spPos, "mHostVal") && _xtBcmSipAbnf_BCM_HostVal(g, &v->u.mHostVal, (xui16)(spPos + 2)) == 0 &&
             apTrcClose(g, spPos);
        break;
    case BCM_GenVal_mQStr_chosen: ok = trcQStr(g, spPos, &v->u.mQStr); break;
    case BCM_GenVal_mToken_chosen: ok = trcStr(g, spPos, "mToken", v->u.mToken); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[GenVal choice] ") == 0; break;
    }
    return ok ? 0 : apFailAs(g, "GenVal ");
}

// Wraps the value in two blocks. With spPos 2, "mIcidVal {" stands at 2, "mGenVal {" at 4 and the
// token or quoted string at 6. The word belongs to the outer block; a failure to open or close the
// inner one adds no word of its own.
xui16 bcmTrcGenValMember(ApGlb* g, const char* member, const char* word, const BCM_GenVal* v, xui16 spPos)
{
    return trcBlock(g, spPos, member, word, [&](xui16 in) {
        return apTrcOpen(g, in, "mGenVal") && _xtBcmSipAbnf_BCM_GenVal(g, v, (xui16)(in + 2)) == 0 &&
                       apTrcClose(g, in)
                   ? 0
                   : 1;
    });
}

xui16 _xtBcmSipAbnf_BCM_GenPrm(ApGlb* g, const BCM_GenPrm* p, xui16 spPos)
{
    bool ok = trcStr(g, spPos, "mPrmName", p->mPrmName);
    // A parameter may be a bare name. Its bit is then clear, mPrmValue is not read and the name
    // line is the whole output.
    if (ok && (p->bit_mask & BCM_GenPrm_mPrmValue_present) != 0)
        ok = apTrcOpen(g, spPos, "mPrmValue") &&
             _xtBcmSipAbnf_BCM_GenVal(g, &p->mPrmValue, (xui16)(spPos + 2)) == 0 && apTrcClose(g, spPos);
    return ok ? 0 : apFailAs(g, "GenPrm ");
}

// Callers test the presence bit first, so null here means a set bit without a list. That path
// appends its reason only and leaves the record's word to the caller.
xui16 _xtBcmSipAbnf_BCM_GenParmList(ApGlb* g, const BCM_GenParmList_* list, xui16 spPos)
{
    if (list == nullptr) {
        apGlbErrAppend(g, "[genParmList NULL] ");
        return 1;
    }
    return trcNodes(g, spPos, "mGenParmList", "GenParmList ", "mGenPrm", list, _xtBcmSipAbnf_BCM_GenPrm);
}

// ---------------------------------------------------------------------------
// P-Visited-Network-ID.

xui16 _xtBcmSipAbnf_BCM_VNetworkSpec(ApGlb* g, const BCM_VNetworkSpec* s, xui16 spPos)
{
    bool ok;
    switch (s->choice) {
    case BCM_VNetworkSpec_mToken_chosen: ok = trcStr(g, spPos, "mToken", s->u.mToken); break;
    case BCM_VNetworkSpec_mQStr_chosen: ok = trcQStr(g, spPos, &s->u.mQStr); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[VNetworkSpec choice] ") == 0; break;
    }
    // The parameters stand at the same indent as the name they belong to, not inside it. They are
    // skipped when the name failed, so the first error stays the innermost one.
    if (ok && (s->bit_mask & BCM_VNetworkSpec_mGenParmList_present) != 0)
        ok = _xtBcmSipAbnf_BCM_GenParmList(g, s->mGenParmList, spPos) == 0;
    return ok ? 0 : apFailAs(g, "VNetworkSpec ");
}

// Each node opens at 2 and its content starts at 4. With parameters, "mGenParmList" stands at 4,
// "mGenPrm" at 6 and "mPrmName" at 8.
xui16 _xtpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb* g)
{
    return trcListValue<BCM_PVisitNetIDValue_>(g, "PVisitNetIDValue", "PVisitNetIDValue ", "mVNetworkSpec", "[pVisitNetIDValue NULL] ",
                                               _xtBcmSipAbnf_BCM_VNetworkSpec);
}

// ---------------------------------------------------------------------------
// P-Charging-Function-Addresses.

xui16 _xtBcmSipAbnf_BCM_ChargeAddrPrm(ApGlb* g, const BCM_ChargeAddrPrm* p, xui16 spPos)
{
    // The two address parameters carry a bare value and get the extra mGenVal block; the generic
    // one is a name with an optional value and prints directly inside its own block.
    xui16 rc;
    switch (p->choice) {
    case BCM_ChargeAddrPrm_mCcfPrm_chosen: rc = bcmTrcGenValMember(g, "mCcfPrm", "CcfPrm ", &p->u.mCcfPrm, spPos); break;
    case BCM_ChargeAddrPrm_mEcfPrm_chosen: rc = bcmTrcGenValMember(g, "mEcfPrm", "EcfPrm ", &p->u.mEcfPrm, spPos); break;
    case BCM_ChargeAddrPrm_mGenPrm_chosen:
        // The record printer and this block both append "GenPrm ", so a failure inside the
        // parameter shows the word twice in the error text.
        rc = trcBlock(g, spPos, "mGenPrm", "GenPrm ",
                      [&](xui16 in) { return _xtBcmSipAbnf_BCM_GenPrm(g, &p->u.mGenPrm, in); });
        break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[ChargeAddrPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "ChargeAddrPrm ");
}

xui16 _xtpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb* g)
{
    return trcListValue<BCM_PChargingFnAddrValue_>(g, "PChargingFnAddrValue", "PChargingFnAddrValue ", "mChargeAddrPrm",
                                                   "[pChargingFnAddrValue NULL] ", _xtBcmSipAbnf_BCM_ChargeAddrPrm);
}

// ---------------------------------------------------------------------------
// P-Charging-Vector.

xui16 _xtBcmSipAbnf_BCM_PChgVecPrm(ApGlb* g, const BCM_PChgVecPrm* p, xui16 spPos)
{
    xui16 rc;
    switch (p->choice) {
    case BCM_PChgVecPrm_mIcidGenAddr_chosen:
        // Same two-level layout as bcmTrcGenValMember, but the inner block is a host: with spPos
        // 6, "mIcidGenAddr {" is at 6, "mHost {" at 8 and the address at 10.
        rc = trcBlock(g, spPos, "mIcidGenAddr", "IcidGenAddr ", [&](xui16 in) {
            return apTrcOpen(g, in, "mHost") && _xtBcmSipAbnf_BCM_Host(g, &p->u.mIcidGenAddr, (xui16)(in + 2)) == 0 &&
                           apTrcClose(g, in)
                       ? 0
                       : 1;
        });
        break;
    case BCM_PChgVecPrm_mOrigIoi_chosen: rc = bcmTrcGenValMember(g, "mOrigIoi", "OrigIoi ", &p->u.mOrigIoi, spPos); break;
    case BCM_PChgVecPrm_mTermIoi_chosen: rc = bcmTrcGenValMember(g, "mTermIoi", "TermIoi ", &p->u.mTermIoi, spPos); break;
    case BCM_PChgVecPrm_mChaParm_chosen: rc = bcmTrcGenValMember(g, "mChaParm", "ChaParm ", &p->u.mChaParm, spPos); break;
    case BCM_PChgVecPrm_mGenPrm_chosen:
        rc = trcBlock(g, spPos, "mGenPrm", "GenPrm ",
                      [&](xui16 in) { return _xtBcmSipAbnf_BCM_GenPrm(g, &p->u.mGenPrm, in); });
        break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[PChgVecPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "PChgVecPrm ");
}

xui16 _xtpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb* g)
{
    // The message is one record here, not a list. mIcidVal has no presence bit and is printed for
    // every value; the parameter list follows only when its bit is set.
    auto* v = reinterpret_cast<const BCM_PChargingVectorValue*>(g->mInMsg);
    if (apTrcEntryOpen(g, "value", "PChargingVectorValue") == 0 &&
        bcmTrcGenValMember(g, "mIcidVal", "IcidVal ", &v->mIcidVal, 2) == 0 &&
        trcPresentList(g, (v->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present) != 0, 2,
                       "mPChgVecPrmList", "PChgVecPrmList ", "mPChgVecPrm", "[pChgVecPrmList NULL] ",
                       v->mPChgVecPrmList, _xtBcmSipAbnf_BCM_PChgVecPrm) == 0 &&
        apTrcEntryClose(g) == 0)
        return 0;
    return apFailAs(g, "PChargingVectorValue ");
}

// ---------------------------------------------------------------------------
// P-UE-Flow-Info.

namespace {
// Indexed by mUEValTypePrm, so the order must follow its numbers from 0: a value of 1 prints
// "maudio". A new media type needs its name at the matching place, and the range test in the
// printer follows the array's size.
constexpr const char* kFlowNames[] = {"msig", "maudio", "mvideo", "mapplication"};
}

// The error words drop the first letter of the member name. "msrc " in an error text therefore
// means the member mmsrc, while a failure in msrc is reported as "src ".
xui16 _xtBcmSipAbnf_BCM_UEValVecPrm(ApGlb* g, const BCM_UEValVecPrm* p, xui16 spPos)
{
    xui16 rc;
    switch (p->choice) {
    case BCM_UEValVecPrm_msrc_chosen: rc = bcmTrcGenValMember(g, "msrc", "src ", &p->u.msrc, spPos); break;
    case BCM_UEValVecPrm_mmsrc_chosen: rc = bcmTrcGenValMember(g, "mmsrc", "msrc ", &p->u.mmsrc, spPos); break;
    case BCM_UEValVecPrm_mdst_chosen: rc = bcmTrcGenValMember(g, "mdst", "dst ", &p->u.mdst, spPos); break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[UEValVecPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "UEValVecPrm ");
}

xui16 _xtBcmSipAbnf_BCM_UEValType(ApGlb* g, const BCM_UEValType* t, xui16 spPos)
{
    // The cast turns a negative value into a very large one, so this single comparison guards both
    // ends of the array index: 0 to 3 pass, -1 and 4 are refused.
    if ((xui32)t->mUEValTypePrm >= std::size(kFlowNames)) {
        apErrNo(g, apErr_NOSPACE, "[UEValType choice] ");
        return apFailAs(g, "UEValType ");
    }
    // The media name is a line of its own and the list block follows at the same indent. With
    // spPos 4, "mUEValList" stands at 4, "mUEValVecPrm" at 6 and "msrc" at 8.
    if (!apTrcLine(g, spPos, kFlowNames[t->mUEValTypePrm]) || !apTrcOpen(g, spPos, "mUEValList"))
        return apFailAs(g, "UEValType ");
    // This list has no presence bit, so null cannot mean "left out" and is an error.
    if (t->mUEValList == nullptr) {
        apGlbErrAppend(g, "[uEValList NULL] ");
        return apFailAs(g, "UEValType ");
    }
    for (const BCM_UEValList_* n = t->mUEValList; n != nullptr; n = n->next)
        if (!apTrcOpen(g, (xui16)(spPos + 2), "mUEValVecPrm") ||
            _xtBcmSipAbnf_BCM_UEValVecPrm(g, &n->value, (xui16)(spPos + 4)) != 0 || !apTrcClose(g, (xui16)(spPos + 2))) {
            // Both words are needed because the list is walked here and not through trcNodes,
            // which would have appended the list's word itself.
            apFailAs(g, "UEValList ");
            return apFailAs(g, "UEValType ");
        }
    return apTrcClose(g, spPos) ? 0 : apFailAs(g, "UEValType ");
}

xui16 _xtpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb* g)
{
    return trcListValue<BCM_PUEFlowInfoValue_>(g, "PUEFlowInfoValue", "PUEFlowInfoValue ", "mUEValType",
                                               "[pUEFlowInfoValue NULL] ", _xtBcmSipAbnf_BCM_UEValType);
}

// ---------------------------------------------------------------------------
// Security-Client, Security-Server, Security-Verify.

namespace {

// The label alone, as the value's line.
bool trcWord(ApGlb* g, xui16 spPos, const BcmSecWords& w, xui32 v)
{
    // The label lookup doubles as the range test: a value without a label gives null and is
    // reported as a bad choice, under the same reason for all four word members.
    const char* t = bcmSecLabel(w, v);
    if (t == nullptr)
        return apErrNo(g, apErr_NOSPACE, "[SecMechParm choice] ") == 0;
    return apTrcLine(g, spPos, t);
}

}  // namespace

// Members are tested one by one against the bit mask, and ok stops everything after the first
// failure. A record with no bit set prints nothing and succeeds.
xui16 _xtBcmSipAbnf_BCM_SecMechParm(ApGlb* g, const BCM_SecMechParm* p, xui16 spPos)
{
    const xui16 b = p->bit_mask;
    bool ok = true;
    // The search for the terminator stops one short of the array's size, so a preference that
    // fills the array without one is still read within bounds.
    if ((b & BCM_SecMechParm_mPreference_present) != 0)
        ok = apTrcLine(g, spPos, "mPreference", p->mPreference,
                       (xui32)strnlen(p->mPreference, sizeof(p->mPreference) - 1));
    // The four word members print just their label, with no member name. A reader of the trace
    // tells them apart by the label and by this fixed order: algorithm, protocol, mode, encryption
    // algorithm.
    if (ok && (b & BCM_SecMechParm_mAlgorithm_present) != 0)
        ok = trcWord(g, spPos, bcmSecAlgWords, p->mAlgorithm);
    if (ok && (b & BCM_SecMechParm_mProtocol_present) != 0)
        ok = trcWord(g, spPos, bcmSecProtWords, p->mProtocol);
    if (ok && (b & BCM_SecMechParm_mMode_present) != 0)
        ok = trcWord(g, spPos, bcmSecModeWords, p->mMode);
    if (ok && (b & BCM_SecMechParm_mEncryptAlgorithm_present) != 0)
        ok = trcWord(g, spPos, bcmSecEalgWords, p->mEncryptAlgorithm);
    if (ok && (b & BCM_SecMechParm_mSpi_c_present) != 0)
        ok = apTrcNum(g, spPos, "mSpi_c", p->mSpi_c);
    if (ok && (b & BCM_SecMechParm_mSpi_s_present) != 0)
        ok = apTrcNum(g, spPos, "mSpi_s", p->mSpi_s);
    if (ok && (b & BCM_SecMechParm_mPort_c_present) != 0)
        ok = apTrcNum(g, spPos, "mPort_c", p->mPort_c);
    if (ok && (b & BCM_SecMechParm_mPort_s_present) != 0)
        ok = apTrcNum(g, spPos, "mPort_s", p->mPort_s);
    return ok ? 0 : apFailAs(g, "SecMechParm ");
}

xui16 _xtBcmSipAbnf_BCM_SecMechanism(ApGlb* g, const BCM_SecMechanism* m, xui16 spPos)
{
    const BCM_SecMechanismName& n = m->mSecMechanismName;
    xui16 rc = trcBlock(g, spPos, "mSecMechanismName", "SecMechanismName ", [&](xui16 in) {
        // The label is looked up only for a basic name. A basic name with an unknown value gives
        // null too, matches neither return below and ends in the choice error.
        const char* label = n.choice == BCM_SecMechanismName_mBasicSecMechName_chosen
                                ? bcmSecLabel(bcmSecMechWords, n.u.mBasicSecMechName)
                                : nullptr;
        if (label != nullptr)
            return apTrcLine(g, in, label) ? 0 : 1;
        if (n.choice == BCM_SecMechanismName_mOtherSecMechName_chosen)
            return trcStr(g, in, "mOtherSecMechName", n.u.mOtherSecMechName) ? 0 : 1;
        // The cast keeps the lambda's return type at int like the other two returns; without it
        // the deduced types would differ and the lambda would not compile.
        return (int)apErrNo(g, apErr_NOSPACE, "[SecMechanismName choice] ");
    });
    // The mechanism's parameters come after its name and only if that succeeded, in a list block
    // at the same indent as the name block.
    if (rc == 0)
        rc = trcPresentList(g, (m->bit_mask & BCM_SecMechanism_mSecMechParmList_present) != 0, spPos,
                            "mSecMechParmList", "SecMechParmList ", "mSecMechParm", "[secMechParmList NULL] ",
                            m->mSecMechParmList, _xtBcmSipAbnf_BCM_SecMechParm);
    return rc == 0 ? 0 : apFailAs(g, "SecMechanism ");
}

// The three security headers share the element printer and differ in node type, entry name and
// error texts, so a change to the mechanism's output shows in all three.
xui16 _xtpBcmSipAbnf_BCM_SecurityClient(ApGlb* g)
{
    return trcListValue<BCM_SecurityClient_>(g, "SecurityClient", "SecurityClient ", "mSecMechanism",
                                             "[securityClient NULL] ", _xtBcmSipAbnf_BCM_SecMechanism);
}

xui16 _xtpBcmSipAbnf_BCM_SecurityServer(ApGlb* g)
{
    return trcListValue<BCM_SecurityServer_>(g, "SecurityServer", "SecurityServer ", "mSecMechanism",
                                             "[securityServer NULL] ", _xtBcmSipAbnf_BCM_SecMechanism);
}

xui16 _xtpBcmSipAbnf_BCM_SecurityVerify(ApGlb* g)
{
    return trcListValue<BCM_SecurityVerify_>(g, "SecurityVerify", "SecurityVerify ", "mSecMechanism",
                                             "[securityVerify NULL] ", _xtBcmSipAbnf_BCM_SecMechanism);
}

// ---------------------------------------------------------------------------
// Feature-Caps.

xui16 _xtBcmSipAbnf_BCM_TFeaCapsPrm(ApGlb* g, const BCM_TFeaCapsPrm* p, xui16 spPos)
{
    // All four known capabilities print as a value block. There is no generic parameter choice
    // here, so any other choice fails the whole value.
    xui16 rc;
    switch (p->choice) {
    case BCM_TFeaCapsPrm_mloopback_chosen:
        rc = bcmTrcGenValMember(g, "mloopback", "loopback ", &p->u.mloopback, spPos);
        break;
    case BCM_TFeaCapsPrm_mtrf_chosen: rc = bcmTrcGenValMember(g, "mtrf", "trf ", &p->u.mtrf, spPos); break;
    case BCM_TFeaCapsPrm_mvisited_chosen: rc = bcmTrcGenValMember(g, "mvisited", "visited ", &p->u.mvisited, spPos); break;
    case BCM_TFeaCapsPrm_micsi_chosen: rc = bcmTrcGenValMember(g, "micsi", "icsi ", &p->u.micsi, spPos); break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[TFeaCapsPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "TFeaCapsPrm ");
}

xui16 _xtpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb* g)
{
    auto* v = reinterpret_cast<const BCM_TFeatureCapsValue*>(g->mInMsg);
    // The list is the only member, so a record with its bit clear prints an entry with nothing in
    // it and succeeds.
    if (apTrcEntryOpen(g, "value", "TFeatureCapsValue") == 0 &&
        trcPresentList(g, (v->bit_mask & BCM_TFeatureCapsValue_mTFeaCapsPrmList_present) != 0, 2,
                       "mTFeaCapsPrmList", "TFeaCapsPrmList ", "mTFeaCapsPrm", "[tFeaCapsPrmList NULL] ",
                       v->mTFeaCapsPrmList, _xtBcmSipAbnf_BCM_TFeaCapsPrm) == 0 &&
        apTrcEntryClose(g) == 0)
        return 0;
    return apFailAs(g, "TFeatureCapsValue ");
}

}  // namespace bcmSipAbnf
