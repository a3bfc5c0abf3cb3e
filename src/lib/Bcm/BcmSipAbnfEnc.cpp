// Encoders of the header value codec: records back into header text,
// without white space. A piece is written whole or not at all.
#include <cstring>
#include <iterator>

#include "BcmSipAbnfInt.h"

namespace bcmSipAbnf {

namespace {

// A null string goes to apPut with length 0, so strlen never sees it.
bool putStr(ApGlb* g, const xc8* s) { return apPut(g, s, s != nullptr ? (xui32)strlen(s) : 0); }

// A missing list: the reason, the preset error number kept.
xui16 nullList(ApGlb* g, const char* reason)
{
    // Only text is appended here: mErrMsg gains the reason, while the error number stays as the
    // caller set it up. The plain 1 lets callers return this result directly.
    apGlbErrAppend(g, reason);
    return 1;
}

// A gen-value member under its own rule word.
xui16 encGenValAs(ApGlb* g, const BCM_GenVal* v, const char* word)
{
    // The value's own rule has already appended "GenVal " when this word is added, so the trail
    // tells which member held the bad value.
    return _xeBcmSipAbnf_BCM_GenVal(g, v) == 0 ? 0 : apFailAs(g, word);
}

// "key" and a gen-value under the rule word.
xui16 encKeyGenVal(ApGlb* g, xui16 key, const BCM_GenVal* v, const char* word)
{
    // The key literals end in "=", as in "ccf=", so no CUT_EQ is put between key and value.
    if (!bcmPutCut(g, key))
        return apFailAs(g, word);
    return encGenValAs(g, v, word);
}

// The nodes of a list joined by sep; each element's failure appends word.
template <typename Node, typename Enc>
xui16 encNodes(ApGlb* g, const Node* list, xui16 sep, Enc enc)
{
    // The separator is skipped for the head node only: nodes a, b, c with CUT_COMMA give "a,b,c".
    // A null list writes nothing and succeeds, which is why the callers test for null first. On
    // failure no word is added here, and the pieces already written are not taken back.
    for (const Node* n = list; n != nullptr; n = n->next)
        if ((n != list && !bcmPutCut(g, sep)) || enc(g, &n->value) != 0)
            return 1;
    return 0;
}

// ";" before each node of a list; a failure appends the list's word.
template <typename Node, typename Enc>
xui16 encSemiNodes(ApGlb* g, const Node* list, const char* word, Enc enc)
{
    // Unlike encNodes, the head gets a separator too: nodes a and b give ";a;b". This suits lists
    // that follow a name or a first value already written.
    for (const Node* n = list; n != nullptr; n = n->next)
        if (!bcmPutCut(g, CUT_SEMI) || enc(g, &n->value) != 0)
            return apFailAs(g, word);
    return 0;
}

// The optional list of a record, when its bit is set; a missing one fails
// with nullReason.
template <typename Node, typename Enc>
xui16 encPresentList(ApGlb* g, bool present, const Node* list, const char* nullReason, const char* word, Enc enc)
{
    // The bit alone decides. With the bit clear the pointer is not looked at, so a stale list
    // pointer does no harm to the output.
    if (!present)
        return 0;
    // Here the trail holds the reason without the list's word; the enclosing record adds its own
    // word next.
    if (list == nullptr)
        return nullList(g, nullReason);
    return encSemiNodes(g, list, word, enc);
}

}  // namespace

xui16 _xeBcmSipAbnf_BCM_QStr(ApGlb* g, const BCM_QStr* q)
{
    // The length is capped at the constant, so a larger count in the record cuts the text instead
    // of reading on past that limit. The value needs no NUL.
    xui32 n = q->length < BCM_QSTR_LEN ? q->length : BCM_QSTR_LEN;
    // The quotes are added here and the value goes out as it stands. Nothing escapes it, so a
    // quote mark inside must already carry its backslash. No word is appended on failure; the
    // caller's word comes next.
    return bcmPutCut(g, CUT_DQUOTE) && apPut(g, q->value, n) && bcmPutCut(g, CUT_DQUOTE) ? 0 : 1;
}

namespace {

// One body serves BCM_HostVal and BCM_Host: both number their choices 1 to 3 alike and share the
// address member names. Only the host name member differs, so the caller passes it as name, and it
// is used for choice 3 alone.
template <typename H>
xui16 encAddress(ApGlb* g, const H* h, const xc8* name, const char* reason, const char* word)
{
    bool ok;
    switch (h->choice) {
    case 1:
    case 3: ok = putStr(g, h->choice == 1 ? h->u.mIpv4 : name); break;
    // The record holds the address without brackets, and they are added here: "::1" becomes
    // "[::1]".
    case 2: ok = bcmPutCut(g, CUT_LBRACKET) && putStr(g, h->u.mIpv6literal) && bcmPutCut(g, CUT_RBRACKET); break;
    // An unknown choice sets the same error number as a buffer that is too small in putNumItem.
    // The reason text is what tells the two apart.
    default: ok = apErrNo(g, apErr_NOSPACE, reason) == 0; break;
    }
    return ok ? 0 : apFailAs(g, word);
}

}  // namespace

xui16 _xeBcmSipAbnf_BCM_HostVal(ApGlb* g, const BCM_HostVal* h)
{
    return encAddress(g, h, h->u.mHostNameVal, "[HostVal choice] ", "HostVal ");
}

xui16 _xeBcmSipAbnf_BCM_Host(ApGlb* g, const BCM_Host* h)
{
    return encAddress(g, h, h->u.mHostName, "[Host choice] ", "Host ");
}

xui16 _xeBcmSipAbnf_BCM_GenVal(ApGlb* g, const BCM_GenVal* v)
{
    bool ok;
    switch (v->choice) {
    case BCM_GenVal_mHostVal_chosen: ok = _xeBcmSipAbnf_BCM_HostVal(g, &v->u.mHostVal) == 0; break;
    case BCM_GenVal_mQStr_chosen: ok = _xeBcmSipAbnf_BCM_QStr(g, &v->u.mQStr) == 0; break;
    case BCM_GenVal_mToken_chosen: ok = putStr(g, v->u.mToken); break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[GenVal choice] ") == 0; break;
    }
    // Words pile up from the inside out. A bad host choice inside the icid-value leaves "[HostVal
    // choice] HostVal GenVal IcidVal PChargingVectorValue ".
    return ok ? 0 : apFailAs(g, "GenVal ");
}

xui16 _xeBcmSipAbnf_BCM_GenPrm(ApGlb* g, const BCM_GenPrm* p)
{
    if (!putStr(g, p->mPrmName))
        return apFailAs(g, "GenPrm ");
    // A parameter may be a bare name. With the bit clear "a" is written alone, with it set "a=b";
    // the "=" is tied to the value, so it is not put out for a bare name.
    if ((p->bit_mask & BCM_GenPrm_mPrmValue_present) != 0 &&
        (!bcmPutCut(g, CUT_EQ) || _xeBcmSipAbnf_BCM_GenVal(g, &p->mPrmValue) != 0))
        return apFailAs(g, "GenPrm ");
    return 0;
}

xui16 _xeBcmSipAbnf_BCM_GenParmList(ApGlb* g, const BCM_GenParmList_* list)
{
    // Reached when the caller's presence bit is set but the list is null. That is a contradiction
    // in the record and fails, rather than passing as an empty list.
    if (list == nullptr)
        return nullList(g, "[genParmList NULL] ");
    return encSemiNodes(g, list, "GenParmList ", _xeBcmSipAbnf_BCM_GenPrm);
}

// ---------------------------------------------------------------------------
// P-Visited-Network-ID.

xui16 _xeBcmSipAbnf_BCM_VNetworkSpec(ApGlb* g, const BCM_VNetworkSpec* s)
{
    bool ok;
    switch (s->choice) {
    case BCM_VNetworkSpec_mToken_chosen: ok = putStr(g, s->u.mToken); break;
    case BCM_VNetworkSpec_mQStr_chosen: ok = _xeBcmSipAbnf_BCM_QStr(g, &s->u.mQStr) == 0; break;
    default: ok = apErrNo(g, apErr_NOSPACE, "[VNetworkSpec choice] ") == 0; break;
    }
    // The parameters are tried only after the network name went out, so the first failure stays
    // the innermost entry of the trail.
    if (ok && (s->bit_mask & BCM_VNetworkSpec_mGenParmList_present) != 0)
        ok = _xeBcmSipAbnf_BCM_GenParmList(g, s->mGenParmList) == 0;
    return ok ? 0 : apFailAs(g, "VNetworkSpec ");
}

xui16 _xepBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb* g)
{
    // For a list value mInMsg is the head node itself, not a pointer to a record that holds the
    // list.
    auto* list = reinterpret_cast<const BCM_PVisitNetIDValue_*>(g->mInMsg);
    if (list == nullptr)
        nullList(g, "[pVisitNetIDValue NULL] ");
    else if (encNodes(g, list, CUT_COMMA, _xeBcmSipAbnf_BCM_VNetworkSpec) == 0 && apEncEnd(g) == 0)
        return 0;
    // Three failures meet here: a null list, a failed node and a failed apEncEnd. Each has left
    // its reason before the value's word is added. apEncEnd runs only once the whole list is
    // written.
    return apFailAs(g, "PVisitNetIDValue ");
}

// ---------------------------------------------------------------------------
// P-Charging-Function-Addresses.

xui16 _xeBcmSipAbnf_BCM_ChargeAddrPrm(ApGlb* g, const BCM_ChargeAddrPrm* p)
{
    xui16 rc;
    switch (p->choice) {
    // A failure in the ccf value leaves "CcfPrm " and then "ChargeAddrPrm "; a generic parameter
    // brings "GenPrm " from its own rule instead.
    case BCM_ChargeAddrPrm_mCcfPrm_chosen: rc = encKeyGenVal(g, CUT_CCF, &p->u.mCcfPrm, "CcfPrm "); break;
    case BCM_ChargeAddrPrm_mEcfPrm_chosen: rc = encKeyGenVal(g, CUT_ECF, &p->u.mEcfPrm, "EcfPrm "); break;
    case BCM_ChargeAddrPrm_mGenPrm_chosen: rc = _xeBcmSipAbnf_BCM_GenPrm(g, &p->u.mGenPrm); break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[ChargeAddrPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "ChargeAddrPrm ");
}

xui16 _xepBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb* g)
{
    // This value has no leading part, so its parameters are joined by encNodes and the first has
    // no semicolon: "ccf=a;ecf=b".
    auto* list = reinterpret_cast<const BCM_PChargingFnAddrValue_*>(g->mInMsg);
    if (list == nullptr)
        nullList(g, "[pChargingFnAddrValue NULL] ");
    else if (encNodes(g, list, CUT_SEMI, _xeBcmSipAbnf_BCM_ChargeAddrPrm) == 0 && apEncEnd(g) == 0)
        return 0;
    return apFailAs(g, "PChargingFnAddrValue ");
}

// ---------------------------------------------------------------------------
// P-Charging-Vector.

xui16 _xeBcmSipAbnf_BCM_PChgVecPrm(ApGlb* g, const BCM_PChgVecPrm* p)
{
    xui16 rc;
    switch (p->choice) {
    case BCM_PChgVecPrm_mIcidGenAddr_chosen:
        // The generated-at address is a BCM_Host, not a gen-value, so encKeyGenVal does not fit
        // and its key, value and word are handled by hand.
        rc = bcmPutCut(g, CUT_ICID_GEN_AT) && _xeBcmSipAbnf_BCM_Host(g, &p->u.mIcidGenAddr) == 0
                 ? 0
                 : apFailAs(g, "IcidGenAddr ");
        break;
    case BCM_PChgVecPrm_mOrigIoi_chosen: rc = encKeyGenVal(g, CUT_ORIG_IOI, &p->u.mOrigIoi, "OrigIoi "); break;
    case BCM_PChgVecPrm_mTermIoi_chosen: rc = encKeyGenVal(g, CUT_TERM_IOI, &p->u.mTermIoi, "TermIoi "); break;
    case BCM_PChgVecPrm_mChaParm_chosen: rc = encKeyGenVal(g, CUT_CHA, &p->u.mChaParm, "ChaParm "); break;
    case BCM_PChgVecPrm_mGenPrm_chosen: rc = _xeBcmSipAbnf_BCM_GenPrm(g, &p->u.mGenPrm); break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[PChgVecPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "PChgVecPrm ");
}

xui16 _xepBcmSipAbnf_BCM_PChargingVectorValue(ApGlb* g)
{
    // A record value: mInMsg points at the struct itself and must be set, as its members are read
    // at once.
    auto* v = reinterpret_cast<const BCM_PChargingVectorValue*>(g->mInMsg);
    // The icid-value has no presence bit. It is mandatory and comes first; the optional parameters
    // follow, each behind its semicolon, as in "icid-value=x;orig-ioi=y".
    if (encKeyGenVal(g, CUT_ICID_VALUE, &v->mIcidVal, "IcidVal ") != 0)
        return apFailAs(g, "PChargingVectorValue ");
    if (encPresentList(g, (v->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present) != 0, v->mPChgVecPrmList,
                       "[pChgVecPrmList NULL] ", "PChgVecPrmList ", _xeBcmSipAbnf_BCM_PChgVecPrm) != 0 ||
        apEncEnd(g) != 0)
        return apFailAs(g, "PChargingVectorValue ");
    return 0;
}

// ---------------------------------------------------------------------------
// P-UE-Flow-Info.

namespace {
// Indexed by mUEValTypePrm, so the order must follow the enumerator values from 0 to 3.
constexpr const char* kFlowWords[] = {"sig", "audio", "video", "application"};
}

xui16 _xeBcmSipAbnf_BCM_UEValVecPrm(ApGlb* g, const BCM_UEValVecPrm* p)
{
    xui16 rc;
    switch (p->choice) {
    case BCM_UEValVecPrm_msrc_chosen: rc = encKeyGenVal(g, CUT_SRC, &p->u.msrc, "src "); break;
    case BCM_UEValVecPrm_mmsrc_chosen: rc = encKeyGenVal(g, CUT_MSRC, &p->u.mmsrc, "msrc "); break;
    case BCM_UEValVecPrm_mdst_chosen: rc = encKeyGenVal(g, CUT_DST, &p->u.mdst, "dst "); break;
    default: rc = apErrNo(g, apErr_NOSPACE, "[UEValVecPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "UEValVecPrm ");
}

xui16 _xeBcmSipAbnf_BCM_UEValType(ApGlb* g, const BCM_UEValType* t)
{
    // The cast makes one comparison cover both ends: 4 is refused, and so is -1, which becomes a
    // very large unsigned number.
    if ((xui32)t->mUEValTypePrm >= std::size(kFlowWords)) {
        apErrNo(g, apErr_NOSPACE, "[UEValType choice] ");
        return apFailAs(g, "UEValType ");
    }
    if (!putStr(g, kFlowWords[t->mUEValTypePrm]))
        return apFailAs(g, "UEValType ");
    // A flow without parameters has no text of its own.
    if (t->mUEValList == nullptr) {
        nullList(g, "[uEValList NULL] ");
        return apFailAs(g, "UEValType ");
    }
    // The semicolon after the flow word is written here and encNodes sets the others between the
    // parameters, giving "audio;src=a;dst=b".
    if (!bcmPutCut(g, CUT_SEMI) || encNodes(g, t->mUEValList, CUT_SEMI, _xeBcmSipAbnf_BCM_UEValVecPrm) != 0) {
        // encNodes adds no word for the list, so the list's word is appended here before that of
        // the enclosing rule.
        apFailAs(g, "UEValList ");
        return apFailAs(g, "UEValType ");
    }
    return 0;
}

xui16 _xepBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb* g)
{
    auto* list = reinterpret_cast<const BCM_PUEFlowInfoValue_*>(g->mInMsg);
    if (list == nullptr)
        nullList(g, "[pUEFlowInfoValue NULL] ");
    else if (encNodes(g, list, CUT_COMMA, _xeBcmSipAbnf_BCM_UEValType) == 0 && apEncEnd(g) == 0)
        return 0;
    return apFailAs(g, "PUEFlowInfoValue ");
}

// ---------------------------------------------------------------------------
// Security-Client, Security-Server, Security-Verify.

namespace {

// Turns the error call into the false that the bool helpers hand back, so a bad value can end an
// "ok" chain in one expression.
bool secChoiceFails(ApGlb* g, const char* reason) { return apErrNo(g, apErr_NOSPACE, reason) == 0; }

// key and the wire word of v.
bool putWordItem(ApGlb* g, xui16 key, const BcmSecWords& w, xui32 v)
{
    // The word is looked up before the key is written, so a value outside the table leaves no bare
    // "alg=" in the output.
    const char* t = bcmSecWire(w, v);
    if (t == nullptr)
        return secChoiceFails(g, "[SecMechParm choice] ");
    return bcmPutCut(g, key) && putStr(g, t);
}

// key and the number; room for key and ten digits whatever the value.
bool putNumItem(ApGlb* g, xui16 key, xui32 v)
{
    // The pointers are compared first because a negative difference would turn into a huge
    // unsigned room. The demand is fixed by the key, not by the number: "spi-c=" needs 6 + 10 = 16
    // free characters even for the value 5, which fills only 7. Ten digits hold the largest 32-bit
    // number, 4294967295.
    if (g->mEncPtr > g->mEncEnd || (xui32)(g->mEncEnd - g->mEncPtr) < bcmCutLen(key) + 10) {
        apErrNo(g, apErr_NOSPACE, "[Buffer Space too small] ");
        return false;
    }
    return bcmPutCut(g, key) && apPutU32(g, v);
}

// The three security values share one grammar and differ only in node type, reason and word, so
// each entry point is a single call of this template.
template <typename Node>
xui16 encSecurity(ApGlb* g, const char* nullReason, const char* word)
{
    auto* list = reinterpret_cast<const Node*>(g->mInMsg);
    if (list == nullptr)
        nullList(g, nullReason);
    else if (encNodes(g, list, CUT_COMMA, _xeBcmSipAbnf_BCM_SecMechanism) == 0)
        return apEncEnd(g);   // a missing NUL leaves only its reason
    return apFailAs(g, word);
}

}  // namespace

xui16 _xeBcmSipAbnf_BCM_SecMechanismName(ApGlb* g, const BCM_SecMechanismName* n)
{
    bool ok;
    if (n->choice == BCM_SecMechanismName_mBasicSecMechName_chosen) {
        // A known mechanism is stored as a number and spelled through the table; any other is
        // stored as text and written unchanged below.
        const char* t = bcmSecWire(bcmSecMechWords, n->u.mBasicSecMechName);
        ok = t != nullptr ? putStr(g, t) : secChoiceFails(g, "[SecMechanismName choice] ");
    } else if (n->choice == BCM_SecMechanismName_mOtherSecMechName_chosen) {
        ok = putStr(g, n->u.mOtherSecMechName);
    } else {
        ok = secChoiceFails(g, "[SecMechanismName choice] ");
    }
    return ok ? 0 : apFailAs(g, "SecMechanismName ");
}

xui16 _xeBcmSipAbnf_BCM_SecMechParm(ApGlb* g, const BCM_SecMechParm* p)
{
    // Items go out in this fixed order, each only if its bit is set. The semicolon belongs to the
    // enclosing list, one before each record; none is written between items of the same record. A
    // record with no bit set writes nothing itself and succeeds.
    const xui16 b = p->bit_mask;
    bool ok = true;
    // The preference is text in a fixed array. strnlen stops one short of its size, so an array
    // without a NUL is not read past its end.
    if ((b & BCM_SecMechParm_mPreference_present) != 0)
        ok = bcmPutCut(g, CUT_Q) && apPut(g, p->mPreference, (xui32)strnlen(p->mPreference, sizeof(p->mPreference) - 1));
    // From here on each step asks for ok first, so nothing more is written after a failure and the
    // first reason stays innermost.
    if (ok && (b & BCM_SecMechParm_mAlgorithm_present) != 0)
        ok = putWordItem(g, CUT_ALG, bcmSecAlgWords, p->mAlgorithm);
    if (ok && (b & BCM_SecMechParm_mProtocol_present) != 0)
        ok = putWordItem(g, CUT_PROT, bcmSecProtWords, p->mProtocol);
    if (ok && (b & BCM_SecMechParm_mMode_present) != 0)
        ok = putWordItem(g, CUT_MOD, bcmSecModeWords, p->mMode);
    if (ok && (b & BCM_SecMechParm_mEncryptAlgorithm_present) != 0)
        ok = putWordItem(g, CUT_EALG, bcmSecEalgWords, p->mEncryptAlgorithm);
    // The SPIs and ports go through putNumItem, which asks for room for the longest number before
    // it writes the key.
    if (ok && (b & BCM_SecMechParm_mSpi_c_present) != 0)
        ok = putNumItem(g, CUT_SPI_C, p->mSpi_c);
    if (ok && (b & BCM_SecMechParm_mSpi_s_present) != 0)
        ok = putNumItem(g, CUT_SPI_S, p->mSpi_s);
    if (ok && (b & BCM_SecMechParm_mPort_c_present) != 0)
        ok = putNumItem(g, CUT_PORT_C, p->mPort_c);
    if (ok && (b & BCM_SecMechParm_mPort_s_present) != 0)
        ok = putNumItem(g, CUT_PORT_S, p->mPort_s);
    return ok ? 0 : apFailAs(g, "SecMechParm ");
}

xui16 _xeBcmSipAbnf_BCM_SecMechanism(ApGlb* g, const BCM_SecMechanism* m)
{
    // The name is mandatory and comes first, then one group per list node:
    // "ipsec-3gpp;alg=hmac-md5-96;spi-c=5" takes two nodes, one holding the algorithm and one the
    // SPI.
    if (_xeBcmSipAbnf_BCM_SecMechanismName(g, &m->mSecMechanismName) != 0)
        return apFailAs(g, "SecMechanism ");
    if (encPresentList(g, (m->bit_mask & BCM_SecMechanism_mSecMechParmList_present) != 0, m->mSecMechParmList,
                       "[secMechParmList NULL] ", "SecMechParmList ", _xeBcmSipAbnf_BCM_SecMechParm) != 0)
        return apFailAs(g, "SecMechanism ");
    return 0;
}

xui16 _xepBcmSipAbnf_BCM_SecurityClient(ApGlb* g)
{
    return encSecurity<BCM_SecurityClient_>(g, "[securityClient NULL] ", "SecurityClient ");
}

xui16 _xepBcmSipAbnf_BCM_SecurityServer(ApGlb* g)
{
    return encSecurity<BCM_SecurityServer_>(g, "[securityServer NULL] ", "SecurityServer ");
}

xui16 _xepBcmSipAbnf_BCM_SecurityVerify(ApGlb* g)
{
    return encSecurity<BCM_SecurityVerify_>(g, "[securityVerify NULL] ", "SecurityVerify ");
}

// ---------------------------------------------------------------------------
// Feature-Caps.

xui16 _xeBcmSipAbnf_BCM_TFeaCapsPrm(ApGlb* g, const BCM_TFeaCapsPrm* p)
{
    xui16 rc;
    switch (p->choice) {
    case BCM_TFeaCapsPrm_mloopback_chosen: rc = encKeyGenVal(g, CUT_LOOPBACK, &p->u.mloopback, "loopback "); break;
    case BCM_TFeaCapsPrm_mtrf_chosen: rc = encKeyGenVal(g, CUT_TRF, &p->u.mtrf, "trf "); break;
    case BCM_TFeaCapsPrm_mvisited_chosen: rc = encKeyGenVal(g, CUT_VISITED, &p->u.mvisited, "visited "); break;
    case BCM_TFeaCapsPrm_micsi_chosen: rc = encKeyGenVal(g, CUT_ICSI, &p->u.micsi, "icsi "); break;
    // There is no generic parameter among these choices, so a capability outside the four above
    // fails.
    default: rc = apErrNo(g, apErr_NOSPACE, "[TFeaCapsPrm choice] "); break;
    }
    return rc == 0 ? 0 : apFailAs(g, "TFeaCapsPrm ");
}

xui16 _xepBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb* g)
{
    auto* v = reinterpret_cast<const BCM_TFeatureCapsValue*>(g->mInMsg);
    // The value opens with "*" even when no capability follows. The order of the || operands is
    // the order of the text: star, parameters, end. An example is "*;+g.3gpp.trf=x".
    if (!bcmPutCut(g, CUT_STAR) ||
        encPresentList(g, (v->bit_mask & BCM_TFeatureCapsValue_mTFeaCapsPrmList_present) != 0, v->mTFeaCapsPrmList,
                       "[tFeaCapsPrmList NULL] ", "TFeaCapsPrmList ", _xeBcmSipAbnf_BCM_TFeaCapsPrm) != 0 ||
        apEncEnd(g) != 0)
        return apFailAs(g, "TFeatureCapsValue ");
    return 0;
}

}  // namespace bcmSipAbnf
