// Parameters by name: the search of a decoded header value, the read of a
// stored value's parameter and the append of one.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "FS/SIP/SipCom/SipMsgCnvt.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

// Reads, finds and appends parameters of header values kept in the message store. A read runs from
// the public function through SIP_MSG_OPS_FRAME to the store method, which fetches the raw value,
// decodes it with mDecodeRule and walks the decoded parameter list. The Digest functions scan the
// raw text for user name and realm instead. An append also works on raw text: it builds the longer
// value in mEncBuff and hands it to mChgHdrValue. Since an unescaped user name is returned from
// that same mEncBuff, it lasts only until the buffer is written again.
const char kSrc[] = "SipMsg.cpp";

// Stops at the first node that match accepts, so of two parameters with the same name the earlier
// one wins. match also delivers the result: it fills the caller's pvalue and pvalLen through its
// captures, and this loop only turns its yes or no into a return code. An empty list gives
// sipRtn_NotExist.
template <typename Node, typename Fn>
SipRtn searchList(Node* n, Fn match)
{
    for (; n != nullptr; n = n->next)
        if (match(n->value))
            return sipRtn_OK;
    return sipRtn_NotExist;
}

// Looks at exactly len bytes rather than stopping at a NUL, so a NUL inside a counted value is
// found too. A length of 0 gives false, and p is then not read.
bool hasLineBreakOrNul(const xc8* p, xui32 len)
{
    for (xui32 i = 0; i < len; i++)
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return true;
    return false;
}

} // namespace

// --- Search of a decoded value -----------------------------------------------------

Boolean sipMsgGetFS_GenPrm(FS_GenPrm* prm, xc8* pname, xc8** pvalue, xui32* pvalLen)
{
    // Names of generic parameters compare case-sensitively here, unlike those of
    // sipMsgGetFS_AuthPrm: "Foo" does not find "foo".
    if (prm->mPrmName == nullptr || strcmp(prm->mPrmName, pname) != 0)
        return uFalse;
    // A name without a value still counts as found: uTrue comes back with a null pointer and
    // length 0. Callers must therefore test the pointer, not just the return code, before they
    // read the value.
    if (!(prm->bit_mask & FS_GenPrm_mPrmValue_present)) {
        *pvalue = nullptr;
        *pvalLen = 0;
        return uTrue;
    }
    // The pointers handed out below lead into the decoded structure and not to a copy, so a result
    // is good no longer than that structure is.
    FS_GenVal& v = prm->mPrmValue;
    switch (v.choice) {
    case FS_GenVal_mHostVal_chosen: {
        xc8* host = nullptr;
        switch (v.u.mHostVal.choice) {
        case FS_HostVal_mIpv4_chosen: host = v.u.mHostVal.u.mIpv4; break;
        case FS_HostVal_mIpv6literal_chosen: host = v.u.mHostVal.u.mIpv6literal; break;
        case FS_HostVal_mHostNameVal_chosen: host = v.u.mHostVal.u.mHostNameVal; break;
        // An unknown choice leaves both outputs untouched and counts as no match, so searchList
        // goes on with the next node.
        default:
            ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgGetFS_GenPrm: invalid hostVal choice(%u)",
                 (unsigned)v.u.mHostVal.choice);
            return uFalse;
        }
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "sipMsgGetFS_GenPrm : HostVal(%s)", host);
        *pvalue = host;
        *pvalLen = (xui32)strlen(host);
        return uTrue;
    }
    // A quoted string carries its own length, which is used in place of strlen; the token and host
    // forms are NUL-ended and have to be measured.
    case FS_GenVal_mQStr_chosen:
        *pvalue = v.u.mQStr.value;
        *pvalLen = v.u.mQStr.length;
        return uTrue;
    case FS_GenVal_mToken_chosen:
        *pvalue = v.u.mToken;
        *pvalLen = (xui32)strlen(v.u.mToken);
        return uTrue;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgGetFS_GenPrm : invalid GenVal choice(%u)", (unsigned)v.choice);
        return uFalse;
    }
}

// The names of an auth-param and of a media type's parameter (boundary=)
// are read in any case (RFC 7235 2.1, RFC 2045 5.1).
Boolean sipMsgGetFS_AuthPrm(FS_AuthPrm* prm, xc8* pname, xc8** pvalue, xui32* pvalLen)
{
    if (prm->mName == nullptr || strcasecmp(prm->mName, pname) != 0)
        return uFalse;
    // There is no form without a value here: no presence bit is tested, and anything but a token
    // or a quoted string is logged and treated as no match.
    switch (prm->choice) {
    case FS_AuthPrm_mValueToken_chosen:
        *pvalue = prm->u.mValueToken;
        *pvalLen = (xui32)strlen(prm->u.mValueToken);
        return uTrue;
    case FS_AuthPrm_mValueQStr_chosen:
        *pvalue = prm->u.mValueQStr.value;
        *pvalLen = prm->u.mValueQStr.length;
        return uTrue;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgGetFS_AuthPrm : invalid GenVal choice(%u)", (unsigned)prm->choice);
        return uFalse;
    }
}

// Follows the same contract as sipMsgGetFS_GenPrm: case-sensitive name, and null with length 0 for
// a parameter that has no value.
Boolean sipMsgGetFS_OtherPrm(FS_OtherPrm* prm, xc8* pname, xc8** pvalue, xui32* pvalLen)
{
    if (prm->mPname == nullptr || strcmp(prm->mPname, pname) != 0)
        return uFalse;
    if (prm->bit_mask & FS_OtherPrm_mPvalue_present) {
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "sipMsgGetFS_OtherPrm: value(%s)", prm->mPvalue);
        *pvalue = prm->mPvalue;
        *pvalLen = (xui32)strlen(prm->mPvalue);
    } else {
        *pvalue = nullptr;
        *pvalLen = 0;
    }
    return uTrue;
}

// pdu is a rule number of the grammar, not a SipMsgPDU; mGetExtParm converts it first. decMsg must
// be the structure that this rule decodes to, because pdu alone selects the cast and nothing here
// can check it. Unless the result is sipRtn_OK, pvalue and pvalLen keep what the caller had in
// them.
SipRtn sipMsgGetFS_ExtParm(xui32 pdu, void* decMsg, xc8* pname, xc8** pvalue, xui32* pvalLen)
{
    if (decMsg == nullptr || pname == nullptr || pvalue == nullptr || pvalLen == nullptr) {
        sipMsgOpsLogZero(kSrc, "sipMsgGetFS_ExtParm",
                         decMsg == nullptr ? "decMsg" : pname == nullptr ? "pname" : pvalue == nullptr ? "pvalue"
                                                                                                     : "pvalLen");
        return sipRtn_InvalParam;
    }
    // The two lambdas turn the matchers' Boolean into the bool that searchList needs and pass on
    // the outputs. They capture by reference, so they must not outlive this call.
    auto gen = [&](FS_GenPrm& p) { return sipMsgGetFS_GenPrm(&p, pname, pvalue, pvalLen) == uTrue; };
    auto auth = [&](FS_AuthPrm& p) { return sipMsgGetFS_AuthPrm(&p, pname, pvalue, pvalLen) == uTrue; };
    switch (pdu) {
    // Only entries of the extension alternative are compared. An entry decoded as mFromToPrmList's
    // mTag alternative is passed over, which is why mGetTag has a loop of its own.
    case FS_FromTo_PDU: {
        auto* v = static_cast<FS_FromTo*>(decMsg);
        // The presence bit says whether the optional list was filled in. It is tested before the
        // list pointer is read, here and in the other cases that have such a bit.
        if (!(v->bit_mask & FS_FromTo_mFromToPrmList_present))
            return sipRtn_NotExist;
        return searchList(v->mFromToPrmList,
                          [&](FS_FromToPrm& p) { return p.choice == FS_FromToPrm_mExt_chosen && gen(p.u.mExt); });
    }
    case FS_ViaValue_PDU: {
        auto* v = static_cast<FS_ViaValue*>(decMsg);
        if (!(v->bit_mask & FS_ViaValue_mViaPrmsList_present))
            return sipRtn_NotExist;
        return searchList(v->mViaPrmsList,
                          [&](FS_ViaPrms& p) { return p.choice == FS_ViaPrms_mViaExt_chosen && gen(p.u.mViaExt); });
    }
    case FS_ContactValue_PDU: {
        auto* v = static_cast<FS_ContactValue*>(decMsg);
        // The value "*" has no address and hence no parameters, so this is answered as a missing
        // parameter and not as an error.
        if (v->choice != FS_ContactValue_mContactAddr_chosen) {
            ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "sipMsgGetFS_ExtParm : Contact value is STAR");
            return sipRtn_NotExist;
        }
        FS_ContactAddr& a = v->u.mContactAddr;
        if (!(a.bit_mask & FS_ContactAddr_mPrmsList_present))
            return sipRtn_NotExist;
        return searchList(a.mPrmsList, [&](FS_ContactPrms& p) {
            return p.choice == FS_ContactPrms_mGenPrm_chosen && gen(p.u.mGenPrm);
        });
    }
    case FS_RouteValue_PDU: {
        auto* v = static_cast<FS_RouteValue*>(decMsg);
        if (!(v->bit_mask & FS_RouteValue_mPrmList_present))
            return sipRtn_NotExist;
        // Route entries are generic parameters themselves, with no choice around them, so gen
        // serves directly as the matcher.
        return searchList(v->mPrmList, gen);
    }
    case FS_RecRouteValue_PDU: {
        auto* v = static_cast<FS_RecRouteValue*>(decMsg);
        if (!(v->bit_mask & FS_RecRouteValue_mPrmList_present))
            return sipRtn_NotExist;
        return searchList(v->mPrmList, gen);
    }
    // The decoded form of this rule is the list head itself, hence the dereferenced cast and the
    // lack of a presence bit. Entries that the grammar decoded into another alternative than
    // mAuthPrm are skipped, so they are not found by name here.
    case FS_DigestChallenge_PDU:
        return searchList(*static_cast<FS_DigestChallenge*>(decMsg), [&](FS_DigCln& p) {
            return p.choice == FS_DigCln_mAuthPrm_chosen && auth(p.u.mAuthPrm);
        });
    case FS_DigestCredential_PDU:
        return searchList(*static_cast<FS_DigestCredential*>(decMsg), [&](FS_DigResp& p) {
            return p.choice == FS_DigResp_mAuthPrm_chosen && auth(p.u.mAuthPrm);
        });
    case FS_StartLineValue_PDU: {
        auto* v = static_cast<FS_StartLineValue*>(decMsg);
        // The order of the two tests matters: mReqLine is a union member and may be read only once
        // choice says it is the one in use. A status line, or a URI not decoded as mKnown, has no
        // parameters to search.
        if (v->choice != FS_StartLineValue_mReqLine_chosen ||
            v->u.mReqLine.mAddrSpec.choice != FS_AddrSpec_mKnown_chosen)
            return sipRtn_NotExist;
        FS_SipUri& u = v->u.mReqLine.mAddrSpec.u.mKnown;
        if (!(u.bit_mask & FS_SipUri_mUriPrms_present))
            return sipRtn_NotExist;
        return searchList(u.mUriPrms, [&](FS_UriPrm& p) {
            return p.choice == FS_UriPrm_mOtherPrm_chosen &&
                   sipMsgGetFS_OtherPrm(&p.u.mOtherPrm, pname, pvalue, pvalLen) == uTrue;
        });
    }
    case FS_ContTypeValue_PDU: {
        auto* v = static_cast<FS_ContTypeValue*>(decMsg);
        if (!(v->bit_mask & FS_ContTypeValue_mPrmList_present))
            return sipRtn_NotExist;
        // The entries are of the auth-param type, so names match in any letter case, as in the two
        // Digest lists.
        return searchList(v->mPrmList, auth);
    }
    case FS_EventValue_PDU: {
        auto* v = static_cast<FS_EventValue*>(decMsg);
        if (!(v->bit_mask & FS_EventValue_mEventParamList_present))
            return sipRtn_NotExist;
        return searchList(v->mEventParamList, [&](FS_EventParam& p) {
            return p.choice == FS_EventParam_mGenPrm_chosen && gen(p.u.mGenPrm);
        });
    }
    case FS_SubStateValue_PDU: {
        auto* v = static_cast<FS_SubStateValue*>(decMsg);
        if (!(v->bit_mask & FS_SubStateValue_mSubStatePrmList_present))
            return sipRtn_NotExist;
        return searchList(v->mSubStatePrmList, [&](FS_SubStatePrm& p) {
            return p.choice == FS_SubStatePrm_mGenPrm_chosen && gen(p.u.mGenPrm);
        });
    }
    case FS_ReasonValue_PDU: {
        auto* v = static_cast<FS_ReasonValue*>(decMsg);
        if (!(v->bit_mask & FS_ReasonValue_mReasonPrmList_present))
            return sipRtn_NotExist;
        return searchList(v->mReasonPrmList, [&](FS_ReasonPrm& p) {
            return p.choice == FS_ReasonPrm_mGenPrm_chosen && gen(p.u.mGenPrm);
        });
    }
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgGetFS_ExtParm : invalid pdu(%u)", pdu);
        return sipRtn_InvalParam;
    }
}

// --- Selectors -----------------------------------------------------------------------

SipRtn sipMsgUtilCheckExtParm(SipMsgPDU pdu)
{
    // Sorts the selectors into three answers: sipRtn_OK where a parameter can be read or appended,
    // sipRtn_NotSupport for known headers without that service, and sipRtn_BadArg for values
    // outside both lists. mGetExtParm and mSetExtParm ask this before they touch the store.
    switch (pdu) {
    case sipMsgPDU_StartLine:
    case sipMsgPDU_To:
    case sipMsgPDU_From:
    case sipMsgPDU_Via:
    case sipMsgPDU_Contact:
    case sipMsgPDU_Route:
    case sipMsgPDU_RecRoute:
    case sipMsgPDU_WwwAuthenticate:
    case sipMsgPDU_ProxyAuthenticate:
    case sipMsgPDU_Authorization:
    case sipMsgPDU_ProxyAuthorization:
    case sipMsgPDU_ContType:
    case sipMsgPDU_Event:
    case sipMsgPDU_SubState:
    case sipMsgPDU_Reason:
    // A separate enumerator from sipMsgPDU_Event above, different only in the case of one letter;
    // both need their own label.
    case sipMsgPDU_event: return sipRtn_OK;
    case sipMsgPDU_CSeq:
    case sipMsgPDU_CallId:
    case sipMsgPDU_Expires:
    case sipMsgPDU_ContLength:
    case sipMsgPDU_RAck:
    case sipMsgPDU_Date: return sipRtn_NotSupport;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipMsgUtilCheckExtParm : invalid %s", STR_SipMsgPDU(pdu));
        return sipRtn_BadArg;
    }
}

// --- Store methods ---------------------------------------------------------------------

namespace {

// Runs twice on a public call, once before the store is looked up and once in the method. The
// first run makes bad arguments give sipRtn_InvalParam even when there is no store; the second
// covers callers that use the method directly.
bool getArgsOk(SipMsgId id, xc8* pname, xc8** pvalue, xui32* pvalLen)
{
    const xc8* fn = "mGetExtParm";
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, fn, "Id");
        return false;
    }
    if (pname == nullptr || pvalue == nullptr || pvalLen == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, pname == nullptr ? "pname" : pvalue == nullptr ? "pvalue" : "pvalLen");
        return false;
    }
    return true;
}

// pvalue is not tested, because a null value is valid and means a parameter that consists of its
// name alone.
bool setArgsOk(SipMsgId id, xc8* pname)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, "mSetExtParm", "Id");
        return false;
    }
    if (pname == nullptr) {
        sipMsgOpsLogZero(kSrc, "mSetExtParm", "pname");
        return false;
    }
    return true;
}

} // namespace

// Fetches value idx of the header, decodes it and searches the result. *pvalue then points into
// the decoded structure, so a caller that needs the text for longer must copy it.
SipRtn SipMsgFactory::mGetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8** pvalue, xui32* pvalLen, xui32 idx)
{
    if (!getArgsOk(Id, pname, pvalue, pvalLen))
        return sipRtn_InvalParam;
    SipRtn r = sipMsgUtilCheckExtParm(pdu);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetExtParm : %s not support extension parameter", STR_SipMsgPDU(pdu));
        return r;
    }
    xc8*           header = sipMsgPDU2HeaderName(pdu);
    SipMsgHdrValue raw{};
    if ((r = mGetHdrValue(Id, header, &raw, idx, (xui32)pdu)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetExtParm : get headr(%s) value fail.err(%u)", header, (unsigned)r);
        return r;
    }
    void* decMsg = mDecodeRule("mGetExtParm", pdu, raw);
    if (decMsg == nullptr)
        return sipRtn_DecodeErr;
    xui16 rule = 0;
    sipMsgUtilSipPDU2FS_PDU(pdu, &rule);
    // A parameter that is simply absent returns without a log line from here, unlike a header that
    // could not be fetched.
    if ((r = sipMsgGetFS_ExtParm(rule, decMsg, pname, pvalue, pvalLen)) != sipRtn_OK)
        return r;
    // The test keeps the masking work out of calls whose line would not be printed. The text is
    // printed with the length n of the masked form, while valLen shows the real one: a hidden
    // value of 32 bytes reads valLen(32) value(****).
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32      n = 0;
        const xc8* v = sipMsgOpsMaskedParm(header, pname, *pvalue, *pvalLen, &n);
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mGetExtParm : msgID(%u) get %s parameter(%s) valLen(%u) value(%.*s)",
             (unsigned)Id, header, pname, *pvalLen, (int)n, v);
    }
    return sipRtn_OK;
}

// Returns the first tag of the first From or To value. The pointer leads into the decoded
// structure, and ptag and ptagLen are written only on sipRtn_OK.
SipRtn SipMsgFactory::mGetTag(SipMsgId id, SipMsgPDU pdu, const xc8** ptag, xui32* ptagLen)
{
    static const xc8 fn[] = "mGetTag";
    if (id == 0 || ptag == nullptr || ptagLen == nullptr) {
        sipMsgOpsLogNull(kSrc, fn, id == 0 ? "Id" : ptag == nullptr ? "ptag" : "ptagLen");
        return sipRtn_InvalParam;
    }
    // The cast to FS_FromTo further down relies on this test, since other headers decode to other
    // structures.
    if (pdu != sipMsgPDU_From && pdu != sipMsgPDU_To) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s holds no tag", fn, STR_SipMsgPDU(pdu));
        return sipRtn_BadArg;
    }
    SipMsgHdrValue raw{};
    SipRtn         r = mGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &raw, 0, (xui32)pdu);
    if (r != sipRtn_OK)
        return r;
    const auto* v = static_cast<const FS_FromTo*>(mDecodeRule(fn, pdu, raw));
    if (v == nullptr)
        return sipRtn_DecodeErr;
    if (v->bit_mask & FS_FromTo_mFromToPrmList_present)
        for (const FS_FromToPrmList_* n = v->mFromToPrmList; n != nullptr; n = n->next)
            if (n->value.choice == FS_FromToPrm_mTag_chosen) {
                *ptag = n->value.u.mTag;
                *ptagLen = (xui32)strlen(n->value.u.mTag);
                return sipRtn_OK;
            }
    // Having no tag is an ordinary answer: the To of a request that opens a dialog has none yet.
    return sipRtn_NotExist;
}

namespace {

// Value idx of credentials read as Digest (sipDigestNames), after the
// checks of fn's arguments: sipRtn_DecodeErr when it does not read so.
SipRtn digestNames(SipMsgFactory* f, const xc8* fn, SipMsgId id, SipMsgPDU pdu, xui32 idx, SipTextSpan* pUser,
                   SipTextSpan* pRealm)
{
    if (id == 0) {
        sipMsgOpsLogNull(kSrc, fn, "Id");
        return sipRtn_InvalParam;
    }
    // Challenges carry a realm as well but are refused here; only the two headers with credentials
    // pass.
    if (pdu != sipMsgPDU_Authorization && pdu != sipMsgPDU_ProxyAuthorization) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s : %s holds no credentials", fn, STR_SipMsgPDU(pdu));
        return sipRtn_BadArg;
    }
    SipMsgHdrValue raw{};
    const SipRtn   r = f->mGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &raw, idx, (xui32)pdu);
    if (r != sipRtn_OK)
        return r;
    raw = sipMsgUtilValueText(pdu, raw);
    if (sipDigestNames(raw.mValue, raw.mLength, pUser, pRealm))
        return sipRtn_OK;
    // mFindDigestRealm steps over values that end here, so this is logged at DEB0 and not at MIN,
    // and without the text of the value.
    ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "%s : msgID(%u) %s value(%u) is no Digest credentials", fn, (unsigned)id,
         STR_SipMsgPDU(pdu), idx);
    return sipRtn_DecodeErr;
}

// The octet a value holds at *i, a quoted pair standing for its second;
// *i moves past it.
inline xc8 octetAt(const SipTextSpan& v, xui32* i)
{
    // Needs *i below mLen. In the quoted text a\"b, four octets long, *i = 1 is the backslash: it
    // moves to 2, the quote is returned and *i ends at 3. A backslash as the last octet stands for
    // itself, and so does one in an unquoted value.
    if (v.mQuoted && v.mText[*i] == '\\' && *i + 1 < v.mLen)
        ++*i;
    return v.mText[(*i)++];
}

// Whether a value, its quoted pairs undone, is text in any letter case.
bool isCaseBlind(const SipTextSpan& v, const xc8* text)
{
    // t counts octets of text while i runs over the stored form and may move by two. For the
    // quoted value a\.b and the text A.B, i goes 0, 1, 3, 4 and t ends at 3, on the NUL, so they
    // match.
    xui32 t = 0;
    // The NUL test comes first, so a shorter text ends the comparison before anything behind it is
    // read. The casts are needed because tolower is undefined for negative char values.
    for (xui32 i = 0; i < v.mLen; t++)
        if (text[t] == '\0' || tolower((unsigned char)octetAt(v, &i)) != tolower((unsigned char)text[t]))
            return false;
    return text[t] == '\0';
}

} // namespace

// The name is returned from one of two places: the message's own text if it has no escapes,
// otherwise mEncBuff, which a later mSetExtParm overwrites. No NUL is put after the unescaped
// name, so pvalLen is the only mark of its end.
SipRtn SipMsgFactory::mGetDigestUserName(SipMsgId id, SipMsgPDU pdu, xc8** pvalue, xui32* pvalLen, xui32 idx)
{
    static const xc8 fn[] = "mGetDigestUserName";
    if (pvalue == nullptr || pvalLen == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, pvalue == nullptr ? "pvalue" : "pvalLen");
        return sipRtn_InvalParam;
    }
    SipTextSpan  user, realm;
    const SipRtn r = digestNames(this, fn, id, pdu, idx, &user, &realm);
    if (r != sipRtn_OK)
        return r;
    // Digest credentials without a user name get the same code as a value that is not Digest at
    // all.
    if (user.mText == nullptr)
        return sipRtn_DecodeErr;
    // The stored text keeps its escapes; the name is what they stand for.
    if (user.mQuoted && memchr(user.mText, '\\', user.mLen) != nullptr) {
        // Undoing escapes can only shorten the text, so the stored length is a sufficient bound
        // for the copy. For example bob\"x takes 6 octets stored and 5 in mEncBuff.
        if (user.mLen > sizeof(mEncBuff))
            return sipRtn_BuffOverflow;
        xui32 n = 0;
        for (xui32 i = 0; i < user.mLen;)
            mEncBuff[n++] = octetAt(user, &i);
        *pvalue = mEncBuff;
        *pvalLen = n;
    } else {
        *pvalue = const_cast<xc8*>(user.mText);
        *pvalLen = user.mLen;
    }
    return sipRtn_OK;
}

// Gives the index of the first credentials whose realm equals the given one in any letter case.
// The index counts from 0 and fits the idx argument of mGetDigestUserName; *pidx is written only
// on a match.
SipRtn SipMsgFactory::mFindDigestRealm(SipMsgId id, SipMsgPDU pdu, const xc8* realm, xui32* pidx)
{
    static const xc8 fn[] = "mFindDigestRealm";
    if (realm == nullptr || pidx == nullptr) {
        sipMsgOpsLogZero(kSrc, fn, realm == nullptr ? "realm" : "pidx");
        return sipRtn_InvalParam;
    }
    xui32  count = 0;
    SipRtn r = mGetHdrValueCount(id, sipMsgPDU2HeaderName(pdu), &count, (xui32)pdu);
    for (xui32 i = 0; r == sipRtn_OK && i < count; i++) {
        SipTextSpan user, got;
        r = digestNames(this, fn, id, pdu, i, &user, &got);
        if (r == sipRtn_OK && got.mText != nullptr && isCaseBlind(got, realm)) {
            *pidx = i;
            return sipRtn_OK;
        }
        // A value that is not Digest must not hide the ones after it, so its error is cleared; any
        // other error ends the loop and is returned. With three values, the first of another
        // scheme and the third matching, *pidx becomes 2.
        if (r == sipRtn_DecodeErr)
            r = sipRtn_OK;
    }
    return r == sipRtn_OK ? sipRtn_NotExist : r;
}

// Appends ";name", ";name=value" or ";name="value"" to value idx. The header is changed only by
// mChgHdrValue near the end, so the checks before it return without having altered the message.
SipRtn SipMsgFactory::mSetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8* pvalue, xui32 pvalLen, xui32 idx,
                                  Boolean quoted)
{
    if (!setArgsOk(Id, pname))
        return sipRtn_InvalParam;
    SipRtn r = sipMsgUtilCheckExtParm(pdu);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetExtParm : %s not support extension parameter", STR_SipMsgPDU(pdu));
        return r;
    }
    // A null pointer or a length of 0 means a parameter without a value; no "=" is written then,
    // and quoted has no effect.
    bool  hasValue = pvalue != nullptr && pvalLen != 0;
    xui32 nameLen = (xui32)strlen(pname);
    // A line break would start a header of the caller's making in the
    // encoded message; a NUL would cut the value short.
    if (nameLen == 0 || hasLineBreakOrNul(pname, nameLen) || (hasValue && hasLineBreakOrNul(pvalue, pvalLen))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetExtParm : %s parameter name or value empty or with CR, LF or NUL",
             STR_SipMsgPDU(pdu));
        return sipRtn_InvalParam;
    }
    xc8*           header = sipMsgPDU2HeaderName(pdu);
    SipMsgHdrValue cur{};
    if ((r = mGetHdrValue(Id, header, &cur, idx, (xui32)pdu)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetExtParm : get headr(%s) value fail.err(%u)", header, (unsigned)r);
        return r;
    }
    // The sum is old value, ";", name, then "=", value and two quotes if used, and the NUL. An old
    // value of 20, a name of 3 and a quoted value of 5 need 20+1+3+1+5+2+1 = 33 bytes. The 64-bit
    // type keeps a huge pvalLen from wrapping round to a small sum that would pass the test.
    xui64 need = (xui64)cur.mLength + 1 + nameLen + (hasValue ? 1 + (xui64)pvalLen + (quoted ? 2 : 0) : 0) + 1;
    if (need > sizeof(mEncBuff)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetExtParm : need more enc buffer. length(%u) > buff(%u)",
             (unsigned)((xui64)cur.mLength + nameLen + (hasValue ? pvalLen : 0) + 4), (unsigned)sizeof(mEncBuff));
        return sipRtn_BuffOverflow;
    }
    xui32 n = cur.mLength;
    memcpy(mEncBuff, cur.mValue, n);
    mEncBuff[n++] = ';';
    memcpy(mEncBuff + n, pname, nameLen);
    n += nameLen;
    if (hasValue) {
        mEncBuff[n++] = '=';
        if (quoted)
            mEncBuff[n++] = '"';
        memcpy(mEncBuff + n, pvalue, pvalLen);
        n += pvalLen;
        if (quoted)
            mEncBuff[n++] = '"';
    }
    // The NUL ends the buffer but is not counted in n, the length that mChgHdrValue receives.
    mEncBuff[n] = '\0';
    if ((r = mChgHdrValue(Id, header, SipMsgHdrValue{mEncBuff, n}, idx, (xui32)pdu)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mSetExtParm : updata header(%s) value fail", header);
        return r;
    }
    if (ULOG_ON(LOG_DEB3, MOD_LIBPSM)) {
        xui32      m = 0;
        const xc8* v = sipMsgOpsMaskedParm(header, pname, hasValue ? pvalue : nullptr, hasValue ? pvalLen : 0, &m);
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mSetExtParm : msgID(%u) set %s valLen(%u) value(%.*s) quote(%u)",
             (unsigned)Id, pname, pvalLen, (int)m, v, (unsigned)quoted);
    }
    return sipRtn_OK;
}

// --- Public functions ------------------------------------------------------------------

SipRtn sipMsgGetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8** pvalue, xui32* pvalLen, xui32 idx)
{
    if (!getArgsOk(Id, pname, pvalue, pvalLen))
        return sipRtn_InvalParam;
    // The macro contains the return statements and declares f and r, so it has to be the last
    // thing in the function and can stand there only once.
    SIP_MSG_OPS_FRAME(kSrc, mGetExtParm(Id, pdu, pname, pvalue, pvalLen, idx));
}

// The arguments are checked inside the method alone, so without a store the answer is
// sipRtn_NotInit even for bad arguments, other than in sipMsgGetExtParm.
SipRtn sipMsgGetTag(SipMsgId id, SipMsgPDU pdu, const xc8** ptag, xui32* ptagLen)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetTag(id, pdu, ptag, ptagLen));
}

SipRtn sipMsgGetDigestUserName(SipMsgId id, SipMsgPDU pdu, xc8** pvalue, xui32* pvalLen, xui32 idx)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetDigestUserName(id, pdu, pvalue, pvalLen, idx));
}

SipRtn sipMsgFindDigestRealm(SipMsgId id, SipMsgPDU pdu, const xc8* realm, xui32* pidx)
{
    SIP_MSG_OPS_FRAME(kSrc, mFindDigestRealm(id, pdu, realm, pidx));
}

SipRtn sipMsgSetExtParm(SipMsgId Id, SipMsgPDU pdu, xc8* pname, xc8* pvalue, xui32 pvalLen, xui32 idx,
                        Boolean quoted)
{
    // Repeated in mSetExtParm; done here so that bad arguments are reported before the store is
    // looked up.
    if (!setArgsOk(Id, pname))
        return sipRtn_InvalParam;
    SIP_MSG_OPS_FRAME(kSrc, mSetExtParm(Id, pdu, pname, pvalue, pvalLen, idx, quoted));
}
