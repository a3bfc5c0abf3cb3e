// Inside the header value codec: character classes, common rules and the
// rules of each value. Not installed; the tests reach inner rules through it.
//
// Every rule returns 0 on success and 1 on failure. A failing decoder leaves
// the cursor where it began; error 20 (arena full) is never swallowed by an
// alternative. Decoders never write into the input: it is the message's own
// storage. A failing encoder or printer appends its reason and then its own
// word to mErrMsg, so that the trail reads from the innermost rule outwards;
// the "name {" and "}" lines of a block belong to the rule that encloses it.
#pragma once

#include "BASE/Ap/ApRule.h"
#include "Bcm/BcmSipAbnf.h"

namespace bcmSipAbnf {

// ---------------------------------------------------------------------------
// Character classes.

constexpr bool isTok(unsigned c)
{
    return apIsAlnum(c) || apIsIn("-.!%*_+'~`", c);
}

inline constexpr ApCls _tokBcmSipAbnf_WSP = apMkCls([](unsigned c) { return c == ' ' || c == '\t'; });
inline constexpr const ApCls& _tokBcmSipAbnf_DIGIT = apClsDigit;
inline constexpr ApCls _tokBcmSipAbnf_HEXDIG = apMkCls(apIsHex);
inline constexpr ApCls _tokBcmSipAbnf_Token_P_1 = apMkCls(isTok);
inline constexpr ApCls _tokBcmSipAbnf_HostNameVal_P_1 = apMkCls([](unsigned c) { return apIsAlnum(c) || c == '-'; });
inline constexpr ApCls _tokBcmSipAbnf_HostNameVal_P_5 =
    apMkCls([](unsigned c) { return apIsAlnum(c) || c == '-' || c == '.'; });
inline constexpr ApCls _tokBcmSipAbnf_HostName_P_1 =
    apMkCls([](unsigned c) { return apIsAlnum(c) || apIsIn("-.#*+", c); });
inline constexpr ApCls _tokBcmSipAbnf_SecQValue_P_10 = apMkCls([](unsigned c) { return c == '0'; });

// ---------------------------------------------------------------------------
// Literal pool of the encoders.

enum : xui16 {
    CUT_SEMI = 1, CUT_COMMA, CUT_EQ, CUT_LBRACKET, CUT_RBRACKET, CUT_DQUOTE,
    CUT_CCF, CUT_ECF, CUT_ICID_VALUE, CUT_ICID_GEN_AT, CUT_ORIG_IOI, CUT_TERM_IOI, CUT_CHA,
    CUT_SRC, CUT_MSRC, CUT_DST,
    CUT_Q, CUT_ALG, CUT_PROT, CUT_MOD, CUT_EALG, CUT_SPI_C, CUT_SPI_S, CUT_PORT_C, CUT_PORT_S,
    CUT_STAR, CUT_LOOPBACK, CUT_TRF, CUT_VISITED, CUT_ICSI,
};
bool bcmPutCut(ApGlb* g, xui16 item);
// Length of an item.
xui32 bcmCutLen(xui16 item);

// ---------------------------------------------------------------------------
// Words of the enumerated security items: the text on the wire and the
// trace label, by value.

struct BcmSecWords {
    const char* const* wire;
    const char* const* label;
    xui32              n;
};
extern const BcmSecWords bcmSecMechWords;   // mechanism names
extern const BcmSecWords bcmSecAlgWords;
extern const BcmSecWords bcmSecProtWords;
extern const BcmSecWords bcmSecModeWords;
extern const BcmSecWords bcmSecEalgWords;
// Null for a value outside the table.
inline const char* bcmSecWire(const BcmSecWords& w, xui32 v) { return v < w.n ? w.wire[v] : nullptr; }
inline const char* bcmSecLabel(const BcmSecWords& w, xui32 v) { return v < w.n ? w.label[v] : nullptr; }

// ---------------------------------------------------------------------------
// Common rules.

// SWS: *WSP [ line-end 1*WSP ]; never fails. Most separators stand
// without blanks: the test for a first blank is inline.
void bcmSwsRest(ApGlb* g);
inline void _xdBcmSipAbnf_SWS(ApGlb* g)
{
    const xuc8* p = g->mInPtr;
    if (p < g->mEndPtr && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        bcmSwsRest(g);
}
// SWS c SWS (EQUAL, SEMI, COMMA); the cursor moves only when c is there.
inline bool bcmSep(ApGlb* g, xuc8 c)
{
    xuc8* s = g->mInPtr;
    _xdBcmSipAbnf_SWS(g);
    if (!apAt(g, c)) {
        g->mInPtr = s;
        return false;
    }
    ++g->mInPtr;
    _xdBcmSipAbnf_SWS(g);
    return true;
}
// A keyword (lower case, letters case-folded) followed by EQUAL.
bool bcmKeyEq(ApGlb* g, const char* key, xui32 n);
template <xui32 N>
inline bool bcmKeyEq(ApGlb* g, const char (&key)[N]) { return bcmKeyEq(g, key, N - 1); }

xui16 _xdBcmSipAbnf_Token(ApGlb* g, xc8** field);
xui16 _xdBcmSipAbnf_BCM_QStr(ApGlb* g, BCM_QStr* q);
// Lengths of the forms at the cursor, 0 when none.
xui32 bcmIpv4Len(const ApGlb* g);
xui32 bcmHostNameValLen(const ApGlb* g);
// The text between the brackets of an IPv6 reference at the cursor and the
// length of the whole reference; 0 when none.
xui32 bcmIpv6RefLen(const ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_HostVal(ApGlb* g, BCM_HostVal* h);
xui16 _xdBcmSipAbnf_BCM_Host(ApGlb* g, BCM_Host* h);
xui16 _xdBcmSipAbnf_BCM_GenVal(ApGlb* g, BCM_GenVal* v);
xui16 _xdBcmSipAbnf_BCM_GenPrm(ApGlb* g, BCM_GenPrm* p);
// The optional EQUAL gen-value of a parameter.
xui16 _xdBcmSipAbnf_BCM_GenPrm_O_2(ApGlb* g, BCM_GenPrm* p);
// SEMI generic-param appended after *last (or as the head).
xui16 _xdBcmSipAbnf_BCM_GenParmList_P_2(ApGlb* g, BCM_GenParmList_** head, BCM_GenParmList_** last);

xui16 _xeBcmSipAbnf_BCM_QStr(ApGlb* g, const BCM_QStr* q);
xui16 _xeBcmSipAbnf_BCM_HostVal(ApGlb* g, const BCM_HostVal* h);
xui16 _xeBcmSipAbnf_BCM_Host(ApGlb* g, const BCM_Host* h);
xui16 _xeBcmSipAbnf_BCM_GenVal(ApGlb* g, const BCM_GenVal* v);
xui16 _xeBcmSipAbnf_BCM_GenPrm(ApGlb* g, const BCM_GenPrm* p);
// ";" and each parameter; a null list fails with "[genParmList NULL] ".
xui16 _xeBcmSipAbnf_BCM_GenParmList(ApGlb* g, const BCM_GenParmList_* list);

xui16 _xtBcmSipAbnf_BCM_HostVal(ApGlb* g, const BCM_HostVal* h, xui16 spPos);
xui16 _xtBcmSipAbnf_BCM_Host(ApGlb* g, const BCM_Host* h, xui16 spPos);
// The alternative of a gen-value at spPos.
xui16 _xtBcmSipAbnf_BCM_GenVal(ApGlb* g, const BCM_GenVal* v, xui16 spPos);
// "member {", "mGenVal {", the alternative, two "}"; failures append word.
xui16 bcmTrcGenValMember(ApGlb* g, const char* member, const char* word, const BCM_GenVal* v, xui16 spPos);
xui16 _xtBcmSipAbnf_BCM_GenPrm(ApGlb* g, const BCM_GenPrm* p, xui16 spPos);
// "mGenParmList {", one "mGenPrm {" block per parameter, "}".
xui16 _xtBcmSipAbnf_BCM_GenParmList(ApGlb* g, const BCM_GenParmList_* list, xui16 spPos);

// Set by the quoted-string rule when it refuses a well-formed quoted string
// past BCM_QSTR_LEN: the value is there, the decoder cannot hold it. The
// header readers clear it before each decode.
extern bool g_bcmQStrPast;

// The text of a gen-value and its length (quoted text without quotes).
const xc8* bcmGenValText(const BCM_GenVal* v, xui32* len);
// The text of a host.
const xc8* bcmHostText(const BCM_Host* h);

// ---------------------------------------------------------------------------
// P-Visited-Network-ID (value 0).

xui16 _xdpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_VNetworkSpec(ApGlb* g, BCM_VNetworkSpec* s);
xui16 _xdBcmSipAbnf_BCM_PVisitNetIDValue_P_2(ApGlb* g, BCM_PVisitNetIDValue_** last);
xui16 _xepBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb* g);
xui16 _xeBcmSipAbnf_BCM_VNetworkSpec(ApGlb* g, const BCM_VNetworkSpec* s);
xui16 _xtpBcmSipAbnf_BCM_PVisitNetIDValue(ApGlb* g);
xui16 _xtBcmSipAbnf_BCM_VNetworkSpec(ApGlb* g, const BCM_VNetworkSpec* s, xui16 spPos);

// ---------------------------------------------------------------------------
// P-Charging-Function-Addresses (value 1) and P-Charging-Vector (value 2).

xui16 _xdpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_ChargeAddrPrm(ApGlb* g, BCM_ChargeAddrPrm* p);
xui16 _xepBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb* g);
xui16 _xeBcmSipAbnf_BCM_ChargeAddrPrm(ApGlb* g, const BCM_ChargeAddrPrm* p);
xui16 _xtpBcmSipAbnf_BCM_PChargingFnAddrValue(ApGlb* g);
xui16 _xtBcmSipAbnf_BCM_ChargeAddrPrm(ApGlb* g, const BCM_ChargeAddrPrm* p, xui16 spPos);

xui16 _xdpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_PChgVecPrm(ApGlb* g, BCM_PChgVecPrm* p);
xui16 _xepBcmSipAbnf_BCM_PChargingVectorValue(ApGlb* g);
xui16 _xeBcmSipAbnf_BCM_PChgVecPrm(ApGlb* g, const BCM_PChgVecPrm* p);
xui16 _xtpBcmSipAbnf_BCM_PChargingVectorValue(ApGlb* g);
xui16 _xtBcmSipAbnf_BCM_PChgVecPrm(ApGlb* g, const BCM_PChgVecPrm* p, xui16 spPos);

// ---------------------------------------------------------------------------
// P-UE-Flow-Info (value 7).

xui16 _xdpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_UEValType(ApGlb* g, BCM_UEValType* t);
xui16 _xdBcmSipAbnf_BCM_UEValVecPrm(ApGlb* g, BCM_UEValVecPrm* p);
xui16 _xepBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb* g);
xui16 _xeBcmSipAbnf_BCM_UEValType(ApGlb* g, const BCM_UEValType* t);
xui16 _xeBcmSipAbnf_BCM_UEValVecPrm(ApGlb* g, const BCM_UEValVecPrm* p);
xui16 _xtpBcmSipAbnf_BCM_PUEFlowInfoValue(ApGlb* g);
xui16 _xtBcmSipAbnf_BCM_UEValType(ApGlb* g, const BCM_UEValType* t, xui16 spPos);
xui16 _xtBcmSipAbnf_BCM_UEValVecPrm(ApGlb* g, const BCM_UEValVecPrm* p, xui16 spPos);

// ---------------------------------------------------------------------------
// Security-Client, Security-Server and Security-Verify (values 3, 4, 5):
// one grammar, three entry points.

xui16 _xdpBcmSipAbnf_BCM_SecurityClient(ApGlb* g);
xui16 _xdpBcmSipAbnf_BCM_SecurityServer(ApGlb* g);
xui16 _xdpBcmSipAbnf_BCM_SecurityVerify(ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_SecMechanism(ApGlb* g, BCM_SecMechanism* m);
xui16 _xdBcmSipAbnf_BCM_SecMechanismName(ApGlb* g, BCM_SecMechanismName* n);
// The items of one group, each tried once in bit order; a group without
// any is still one. Fails only on a number out of range (error 25).
xui16 _xdBcmSipAbnf_BCM_SecMechParm(ApGlb* g, BCM_SecMechParm* p);
xui16 _xdBcmSipAbnf_BCM_SecMechParmList_P_1(ApGlb* g, BCM_SecMechParmList_** head, BCM_SecMechParmList_** last);
xui16 _xepBcmSipAbnf_BCM_SecurityClient(ApGlb* g);
xui16 _xepBcmSipAbnf_BCM_SecurityServer(ApGlb* g);
xui16 _xepBcmSipAbnf_BCM_SecurityVerify(ApGlb* g);
xui16 _xeBcmSipAbnf_BCM_SecMechanism(ApGlb* g, const BCM_SecMechanism* m);
xui16 _xeBcmSipAbnf_BCM_SecMechanismName(ApGlb* g, const BCM_SecMechanismName* n);
xui16 _xeBcmSipAbnf_BCM_SecMechParm(ApGlb* g, const BCM_SecMechParm* p);
xui16 _xtpBcmSipAbnf_BCM_SecurityClient(ApGlb* g);
xui16 _xtpBcmSipAbnf_BCM_SecurityServer(ApGlb* g);
xui16 _xtpBcmSipAbnf_BCM_SecurityVerify(ApGlb* g);
xui16 _xtBcmSipAbnf_BCM_SecMechanism(ApGlb* g, const BCM_SecMechanism* m, xui16 spPos);
xui16 _xtBcmSipAbnf_BCM_SecMechParm(ApGlb* g, const BCM_SecMechParm* p, xui16 spPos);

// ---------------------------------------------------------------------------
// Feature-Caps (value 6).

xui16 _xdpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb* g);
xui16 _xdBcmSipAbnf_BCM_TFeaCapsPrm(ApGlb* g, BCM_TFeaCapsPrm* p);
xui16 _xdBcmSipAbnf_BCM_TFeaCapsPrmList_P_1(ApGlb* g, BCM_TFeaCapsPrmList_** head, BCM_TFeaCapsPrmList_** last);
xui16 _xepBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb* g);
xui16 _xeBcmSipAbnf_BCM_TFeaCapsPrm(ApGlb* g, const BCM_TFeaCapsPrm* p);
xui16 _xtpBcmSipAbnf_BCM_TFeatureCapsValue(ApGlb* g);
xui16 _xtBcmSipAbnf_BCM_TFeaCapsPrm(ApGlb* g, const BCM_TFeaCapsPrm* p, xui16 spPos);

}  // namespace bcmSipAbnf
