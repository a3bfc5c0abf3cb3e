// The I-CSCF's texts and small helpers: the host of a URI, the charging
// header texts, the URI text of a record, the time and the digest
// algorithm.
#include "SIPSS/ZOVE/ZoveUtil.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "BASE/Util/ULogTally.h"
#include "BASE/Util/USipMask.h"
#include "BASE/Util/UStr.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "ZoveUtilInt.h"

namespace zoveUtil {

const char* const kSrc = "ZoveUtil";

bool isNull(const char* fn, const void* p, const char* name)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, name);
    return true;
}

SipMsgId copyMsg(const char* fn, SipMsgId msgId)
{
    SipMsgId copy = 0;
    SipRtn   r = sipMsgCopy(msgId, &copy);
    if (r == sipRtn_OK)
        return copy;
    // The store counts what it had no room for.
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>sipMsgCopy(%lu) fail. err(%u:%s)", fn, (unsigned long)msgId, (unsigned)r,
         STR_SipRtn(r));
    return 0;
}

void dropSaved(const char* fn, SipMsgId& slot)
{
    if (slot == 0)
        return;
    SipRtn r = sipMsgDelete(slot);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipMsgDelete(%lu) fail. err(%u:%s)", fn, (unsigned long)slot, (unsigned)r,
             STR_SipRtn(r));
    slot = 0;
}

bool queryLinksUp(const char* fn)
{
    // Requests refused since start-up while the links were not up.
    static xui32 sRefused = 0;
    const BcmMain* m = BcmMain::sInstance;
    if (__builtin_expect(m != nullptr && m->mNrcService, 1)) {
        if (__builtin_expect(sRefused != 0, 0)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : messaging up. %u requests refused with 503 before", fn, sRefused);
            sRefused = 0;
        }
        return true;
    }
    static ULogTally sWait(LOG_MIN, MOD_APP, kSrc, "messaging not up yet. new requests refused with 503");
    sRefused++;
    sWait.mAdd();
    return false;
}

namespace {

// The parts of a URI the routing query splits it into, each within its
// address field (user part, host, phone-context), as bcmUtilSipUri2Addr
// copies them.
bool partsFit(const SipUri& u)
{
    auto fits = [](const xc8* s, size_t cap) { return strnlen(s, cap) < sizeof(T_addrInfo::mDomain); };
    switch (u.mScheme) {
    case sipUriScheme_sip:
    case sipUriScheme_sips:
    case sipUriScheme_pres:
    case sipUriScheme_im:
        if (!fits(u.mUserInfo, sizeof(u.mUserInfo)) || !fits(u.mAddress.mHost.mValue, sizeof(u.mAddress.mHost.mValue)))
            return false;
        break;
    case sipUriScheme_tel:
        if (!fits(u.mAddress.mHost.mValue, sizeof(u.mAddress.mHost.mValue)))
            return false;
        break;
    default: break;
    }
    return (u.bit_mask & SipUri_phone_present) == 0 || fits(u.mPhoneContext, sizeof(u.mPhoneContext));
}

// The URI as written fits the context's URI field and its parts the query's.
bool uriFits(SipUri* u)
{
    CscfURI text;
    xui32   len = 0;
    return sipMsgEncodeSipUri2ReqUri(u, text, sizeof(text), &len) == sipRtn_OK && partsFit(*u);
}

// The Request-URI's length as received, which a call's charging record
// keeps: between the start line's first and last space.
size_t rawReqUriLen(SipMsgId msgId)
{
    static xc8     kStartLine[] = "StartLine";
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, kStartLine, &v, 0) != sipRtn_OK || v.mValue == nullptr)
        return 0;
    const xc8* first = static_cast<const xc8*>(memchr(v.mValue, ' ', v.mLength));
    const xc8* last = static_cast<const xc8*>(memrchr(v.mValue, ' ', v.mLength));
    return first != nullptr && last > first ? (size_t)(last - first - 1) : 0;
}

// The Request-URI's routing number (rn) within the routing queries' field,
// read as they read it.
bool routingNumberFits(SipMsgId msgId)
{
    static xc8 kRn[] = "rn";
    xc8*       v = nullptr;
    xui32      n = 0;
    return sipMsgGetExtParm(msgId, sipMsgPDU_StartLine, kRn, &v, &n, 0) != sipRtn_OK ||
           n < sizeof(CSCF_Tran_RQ::mRoutingNum);
}

// The first P-Asserted-Identity as the trust query and the originating
// context read it: trimmed, within a CscfURI, its parts within the query's
// address fields. One that does not decode is left to its readers.
bool paiFits(SipMsgId msgId)
{
    static xc8     kPAI[] = "P-Asserted-Identity";
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, kPAI, &v, 0) != sipRtn_OK || v.mValue == nullptr)
        return true;
    v = sipMsgUtilValueText(sipMsgPDU_Max, v);
    if (v.mLength >= sizeof(CscfURI))
        return false;
    xc8 text[sizeof(CscfURI)];
    memcpy(text, v.mValue, v.mLength);
    text[v.mLength] = '\0';
    SipUri uri;
    return sipMsgDecode2SipUri(text, v.mLength, &uri) != sipRtn_OK || partsFit(uri);
}

// The first value of a header (or value idx), trimmed; false without one.
bool firstValue(SipMsgId msgId, const xc8* name, SipMsgHdrValue* v, xui32 idx = 0)
{
    *v = SipMsgHdrValue{nullptr, 0};
    if (sipMsgGetHdrValue(msgId, const_cast<xc8*>(name), v, idx) != sipRtn_OK || v->mValue == nullptr)
        return false;
    *v = sipMsgUtilValueText(sipMsgPDU_Max, *v);
    return true;
}

// Whether Authorization value idx is of the Digest scheme.
bool digestScheme(SipMsgId msgId, xui32 idx)
{
    SipMsgHdrValue v;
    if (!firstValue(msgId, "Authorization", &v, idx))
        return true;
    xui32 i = 0;
    while (i < v.mLength && (v.mValue[i] == ' ' || v.mValue[i] == '\t'))
        i++;
    return v.mLength - i >= 6 && strncasecmp(v.mValue + i, "Digest", 6) == 0 &&
           (v.mLength - i == 6 || v.mValue[i + 6] == ' ' || v.mValue[i + 6] == '\t');
}

// The Authorization a REGISTER's private identity comes from: of several,
// the one of the home network's realm, which the registration query asks
// the HSS about; else the first.
xui32 homeCredentials(SipMsgId msgId)
{
    xui32 count = 0;
    if (sipMsgGetHdrValueCount(msgId, const_cast<xc8*>("Authorization"), &count) != sipRtn_OK || count < 2)
        return 0;
    const xc8* home = bcmUtilGetDefDomain();
    xui32      idx = 0;
    return *home != '\0' && sipMsgFindDigestRealm(msgId, sipMsgPDU_Authorization, home, &idx) == sipRtn_OK ? idx
                                                                                                             : 0;
}

// Code points no identity holds though they are not controls: the line and
// paragraph separators, the bidirectional marks, embeddings, overrides and
// isolates, and U+FEFF. Each changes how a name reads or lines up rather
// than naming anything: both PRECIS classes (RFC 8264) refuse them (the
// separators are of no category they admit, the others default-ignorable),
// and RFC 3629 6 a signature in a text that is always UTF-8.
bool isHiddenFormat(xui32 cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// The space separators: a name of these alone names no one.
bool isSpace(xui32 cp)
{
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Whether a user name, its quoted pairs undone, names anyone: UTF-8 as RFC
// 3629 writes it (the query's User-Name is a UTF8String; an overlong form,
// a surrogate, a code point past U+10FFFF or a cut sequence is none, and a
// lenient reader turns the overlong ones into the controls refused here);
// no control (C0, DEL, C1) nor hidden format character among its code
// points; not space alone.
bool isIdentity(const xc8* v, xui32 n)
{
    const auto* p = reinterpret_cast<const xuc8*>(v);
    bool        named = false;
    for (xui32 i = 0; i < n;) {
        const xuc8 lead = p[i];
        xui32      cp = lead;
        xui32      len = 1;
        if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1Fu;
            len = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            len = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07u;
            len = 4;
        } else if (lead >= 0x80) {
            return false; // a continuation byte, C0 or C1 (overlong), F5 to FF
        }
        if (n - i < len)
            return false;
        for (xui32 k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || isHiddenFormat(cp))
            return false;
        named = named || !isSpace(cp);
        i += len;
    }
    return named;
}

// What a REGISTER's credentials leave the registration query: its private
// identity is the user name, which must fit (kTooLong); Digest credentials
// that name no one give none (kBad). nullptr when all is well.
const xc8* unfitCredentials(SipMsgId msgId, const xc8* kTooLong, const xc8* kBad)
{
    std::string_view user;
    switch (digestUser(msgId, &user)) {
    case DigestUser::None: return nullptr;
    case DigestUser::Named: return user.size() < sizeof(CscfURI) ? nullptr : kTooLong;
    case DigestUser::Unread: break;
    }
    return kBad;
}

// The P-Visited-Network-ID as decoded within the roaming query's field.
// One that does not decode is left to its readers.
bool visitedNetworkFits(SipMsgId msgId)
{
    std::string_view id;
    const BcmRead    read = bcmSipMsgReadPVisitNetID(msgId, &id);
    return read != BcmRead::TooLong && id.size() < sizeof(CSCF_Tran_RQ::mVisitedNetworkID);
}

// The P-Charging-Vector's values as decoded within where they go: the
// icid-value and the generating address into the context and every
// charging record, the IOIs into the routing queries too, the cha into the
// context. One that does not decode is left to its readers.
bool chargingVectorFits(SipMsgId msgId)
{
    BcmPChrgVectorText t;
    return bcmSipMsgReadPChrgVector(msgId, &t) != BcmRead::TooLong && t.mICID.size() < sizeof(CscfICID) &&
           t.mICIDAddr.size() < sizeof(CscfName) && t.mOrigIOI.size() < sizeof(CSCF_Tran_RQ::mOrig_IOI) &&
           t.mTermIOI.size() < sizeof(CSCF_Tran_RQ::mTerm_IOI) && t.mCha.size() < sizeof(CscfChaParm);
}

// The P-Asserted-Service within the routing queries' field.
bool assertedServiceFits(SipMsgId msgId)
{
    std::string_view v;
    return !bcmSipMsgReadPAssertedService(msgId, &v) || v.size() < sizeof(CSCF_Tran_RQ::mPAssertedService);
}

// The operator's UE address header within the context's field and the
// charging record's.
bool ueAddressFits(SipMsgId msgId)
{
    static_assert(sizeof(CSCF_ChargingInfo_NF::mPZQUEIP) <= sizeof(CscfURI));
    SipMsgHdrValue v;
    return !firstValue(msgId, "P-ZQ-UE-IP", &v) || v.mLength < sizeof(CSCF_ChargingInfo_NF::mPZQUEIP);
}

// A top Route that does not decode: the node could neither tell whether it
// names this node nor pass it on as read.
bool badTopRoute(SipMsgId msgId)
{
    SipRouteValue route;
    const SipRtn  r = sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0);
    return r != sipRtn_OK && r != sipRtn_NotExist;
}

} // namespace

DigestUser digestUser(SipMsgId msgId, std::string_view* pUser)
{
    xc8*         v = nullptr;
    xui32        n = 0;
    const xui32  idx = homeCredentials(msgId);
    const SipRtn r = sipMsgGetDigestUserName(msgId, sipMsgPDU_Authorization, &v, &n, idx);
    *pUser = {};
    if (r == sipRtn_OK && isIdentity(v, n)) {
        *pUser = {v, n};
        return DigestUser::Named;
    }
    if (r == sipRtn_OK)
        return DigestUser::Unread;
    return r == sipRtn_NotExist || !digestScheme(msgId, idx) ? DigestUser::None : DigestUser::Unread;
}

xui16 unfitName(SipMsgId msgId, const xc8** pReason)
{
    static ULogTally sRefused(LOG_MIN, MOD_APP, kSrc,
                              "requests refused 414/400, a Request-URI, From, To, P-Asserted-Identity, "
                              "Authorization, P-Visited-Network-ID, P-Charging-Vector, P-ZQ-UE-IP or "
                              "P-Asserted-Service value past what the queries and the charging record hold, "
                              "or a Route or Digest that does not read");
    static const xc8 kReqUri[] = "Request-URI Too Long";
    static const xc8 kFrom[] = "From Too Long";
    static const xc8 kTo[] = "To Too Long";
    static const xc8 kPAI[] = "P-Asserted-Identity Too Long";
    static const xc8 kAuth[] = "Authorization Too Long";
    static const xc8 kBadAuth[] = "Bad Authorization Header";
    static const xc8 kVnid[] = "P-Visited-Network-ID Too Long";
    static const xc8 kPcv[] = "P-Charging-Vector Too Long";
    static const xc8 kUeIp[] = "P-ZQ-UE-IP Too Long";
    static const xc8 kPas[] = "P-Asserted-Service Too Long";
    static const xc8 kRoute[] = "Bad Route Header";
    const xc8*       reason = nullptr;
    xui16            status = 400;
    SipStartLineValue sl;
    sl.choice = 0;
    if (rawReqUriLen(msgId) >= sizeof(CscfURI) ||
        (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) == sipRtn_OK && sl.choice == 1 &&
         !uriFits(&sl.u.mRequest.mUri)) ||
        !routingNumberFits(msgId)) {
        reason = kReqUri;
        status = 414;
    }
    SipFromTo ft;
    if (reason == nullptr && sipMsgGetValue(msgId, sipMsgPDU_From, &ft, sizeof(ft), 0) == sipRtn_OK &&
        !uriFits(&ft.mUri))
        reason = kFrom;
    if (reason == nullptr && sipMsgGetValue(msgId, sipMsgPDU_To, &ft, sizeof(ft), 0) == sipRtn_OK &&
        !uriFits(&ft.mUri))
        reason = kTo;
    if (reason == nullptr && !paiFits(msgId))
        reason = kPAI;
    // Only a REGISTER's user name becomes a query's private identity.
    const bool reg = sl.choice == 1 && sl.u.mRequest.mMethod == sipMethod_REGISTER;
    if (reason == nullptr && reg)
        reason = unfitCredentials(msgId, kAuth, kBadAuth);
    if (reason == nullptr && !visitedNetworkFits(msgId))
        reason = kVnid;
    if (reason == nullptr && !chargingVectorFits(msgId))
        reason = kPcv;
    if (reason == nullptr && !ueAddressFits(msgId))
        reason = kUeIp;
    if (reason == nullptr && !assertedServiceFits(msgId))
        reason = kPas;
    if (reason == nullptr && badTopRoute(msgId))
        reason = kRoute;
    if (reason == nullptr)
        return 0;
    sRefused.mAdd();
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<unfitName> : msgId(%lu) %u %s", (unsigned long)msgId, (unsigned)status, reason);
    *pReason = reason;
    return status;
}

namespace {

constexpr xui32 lit(const char* s) { return (xui32)std::char_traits<char>::length(s); }

// The most each edit of the forwarded copy adds to the request as it came.
// The stack's own Via, joined to the Via line: an IPv6 sent-by with a port,
// the relay's branch.
constexpr xui32 kOwnVia = lit(", SIP/2.0/SCTP [") + 39 + lit("]:65535;branch=") + SIP_TRS_MAGIC_COOKIE_LEN +
                          lit("v00i00") + SIP_TRS_BRANCH_ID_LEN;
// The least every copy gets: that Via with the shortest sent-by.
constexpr xui32 kOwnViaMin =
    lit(", SIP/2.0/UDP 0.0.0.0;branch=") + SIP_TRS_MAGIC_COOKIE_LEN + SIP_TRS_BRANCH_ID_LEN;
// A Route to the S-CSCF, as its own line.
constexpr xui32 kScscfRoute = lit("Route: <sip:") + sizeof(CscfURI) - 1 + lit(";lr;orig>\r\n");
// A REGISTER's Request-URI becomes the S-CSCF's URI.
constexpr xui32 kScscfReqUri = lit("sip:") + sizeof(CscfURI) - 1;
// This node's Record-Route of a call.
constexpr xui32 kOwnRecRoute =
    lit("Record-Route: <sip:") + sizeof(SipUri::mUserInfo) - 1 + lit("@[") + 39 + lit("]:65535;lr>\r\n");
// A P-Charging-Vector of the node's own in place of the peer's, or added.
constexpr xui32 kOwnChargingVector = lit("P-Charging-Vector: icid-value=\"") + 2 * (sizeof(CscfICID) - 1) +
                                     lit("\"\r\n");
constexpr xui32 kZQAuth = lit("P-ZQ-Auth: initial registration\r\n");
// What a stream's text gets when it has no Content-Length.
constexpr xui32 kContentLength = lit("Content-Length: 65535\r\n");
// The S-CSCF the answers name is kept in each context as a CscfURI.
static_assert(sizeof(BcmICallCTX::mSCSCF) == sizeof(CscfURI) && sizeof(BcmITrCTX::mSCSCF) == sizeof(CscfURI));

// What a Cx or routing answer adds. The wildcard user's P-Profile-Key, as
// its own line, with the HSS's field whole (it may come without its NUL).
constexpr xui32 profileKeyLine(xui32 field) { return lit("P-Profile-Key: ") + field + lit("\r\n"); }
constexpr xui32 kCallProfileKey = profileKeyLine(sizeof(CSCF_rsCxUserLocationStruct::mWildIMPU));
constexpr xui32 kRegProfileKey = profileKeyLine(sizeof(CSCF_rsCxUserRegStatusStruct::mWildIMPU));
// A Request-URI or To URI the routing answer gives in place of the
// request's own: the text bcmUtilAddr2Uri writes, the To's in brackets.
static_assert(std::is_same_v<decltype(&bcmUtilAddr2Uri), Boolean (*)(const T_addrInfo*, CscfURI*, Boolean)>);
constexpr xui32 kRoutedUri = sizeof(CscfURI) - 1;
constexpr xui32 kRoutedTo = lit("<>") + kRoutedUri;
// The P-Asserted-Identity rewritten with the routing answer's number, as
// the whole new value.
constexpr xui32 kRoutedPai = ZOVE_PAI_TEXT_MAX;

xui32 ownEditsMax(SipMethod method)
{
    constexpr xui32 kAll = kOwnVia + kOwnChargingVector + kContentLength;
    switch (method) {
    case sipMethod_REGISTER: return kAll + kScscfReqUri + kZQAuth;
    case sipMethod_INVITE: return kAll + kScscfRoute + kOwnRecRoute;
    default: return kAll + kScscfRoute;
    }
}

// The copy measured as its send over tp would write it; one the stack
// cannot measure is left to its send.
bool sentFits(SipMsgId msgId, const SipTpInfo& tp, xui32* pLen)
{
    Boolean fits = uTrue;
    return sipTrsSentLen(sipEntity(), tp, msgId, pLen, &fits) != sipRtn_OK || fits == uTrue;
}

// The message as the store writes it (*pLen): fits when edits more bytes
// still fit the stack's encode buffer, nearBound when only the least the
// stack adds (a request's own Via, nothing to an answer) does, tooLarge
// past that; false when the store cannot measure it.
bool storeFit(SipMsgId msgId, xui32 edits, xui32 least, xui32* pLen, ForwardFit* pFit)
{
    SipMsgBody body{nullptr, 0};
    if (sipMsgEncodedLen(msgId, pLen) != sipRtn_OK || sipMsgGetBody(msgId, &body) != sipRtn_OK)
        return false;
    *pFit = sipTrsTextFits((xui64)*pLen + edits, body.mLength)   ? ForwardFit::fits
            : sipTrsTextFits((xui64)*pLen + least, body.mLength) ? ForwardFit::nearBound
                                                                 : ForwardFit::tooLarge;
    return true;
}

} // namespace

xui32 answerEditsMax(SipMethod method)
{
    switch (method) {
    case sipMethod_REGISTER: return kRegProfileKey;
    case sipMethod_INVITE: return kCallProfileKey + kRoutedUri + kRoutedTo + kRoutedPai;
    default: return kRoutedUri + kRoutedPai;
    }
}

ForwardFit forwardFit(SipMsgId msgId, SipMethod method, const SipTpInfo* tp)
{
    static_assert(kOwnVia + kOwnChargingVector + kContentLength + kScscfRoute + kOwnRecRoute + kCallProfileKey +
                      kRoutedUri + kRoutedTo + kRoutedPai <
                  SIP_TRS_ENC_BUFF_LEN / 8);
    static ULogTally sTooLarge(LOG_MIN, MOD_APP, kSrc,
                               "requests refused 513, too large to forward with the I-CSCF's own headers");
    xui32 len = 0;
    if (tp != nullptr) {
        if (sentFits(msgId, *tp, &len))
            return ForwardFit::fits;
        sTooLarge.mAdd();
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<forwardFit> : forwarded copy of %u bytes, over %u: 513", (unsigned)len,
             (unsigned)SIP_TRS_ENC_BUFF_LEN);
        return ForwardFit::tooLarge;
    }
    // A request the store cannot write whole is no copy to forward either.
    ForwardFit fit = ForwardFit::tooLarge;
    if (storeFit(msgId, ownEditsMax(method) + answerEditsMax(method), kOwnViaMin, &len, &fit) &&
        fit != ForwardFit::tooLarge)
        return fit;
    sTooLarge.mAdd();
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<forwardFit> : request of %u bytes, its own Via at least %u, over %u: 513",
         (unsigned)len, (unsigned)kOwnViaMin, (unsigned)SIP_TRS_ENC_BUFF_LEN);
    return ForwardFit::tooLarge;
}

ForwardFit relayFit(SipMsgId msgId, bool answer, const SipTpInfo* tp)
{
    static ULogTally sTooLarge(LOG_MIN, MOD_APP, kSrc,
                               "messages too large to relay (a request answered 513, a final answer 502, a "
                               "provisional answer dropped, an ACK the node's own)");
    xui32 len = 0;
    if (tp != nullptr) {
        if (sentFits(msgId, *tp, &len))
            return ForwardFit::fits;
    } else {
        // An answer leaves as it came, less the node's Via the stack took
        // off; one the store cannot measure is left to the exact measure.
        ForwardFit fit = ForwardFit::nearBound;
        if (!storeFit(msgId, answer ? kContentLength : kOwnVia + kContentLength, answer ? 0 : kOwnViaMin, &len,
                      &fit) ||
            fit != ForwardFit::tooLarge)
            return fit;
    }
    sTooLarge.mAdd();
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<relayFit> : relayed copy of %u bytes and more, over %u", (unsigned)len,
         (unsigned)SIP_TRS_ENC_BUFF_LEN);
    return ForwardFit::tooLarge;
}

bool answerFits(SipMsgId msgId, SipTrsId trsId)
{
    return relayFits(msgId, true, [trsId](SipTpInfo* tp) { return sipTrsGetTpInfo(sipEntity(), trsId, tp) == sipRtn_OK; });
}

const xc8* logText(const xc8* s, size_t len)
{
    static xc8 out[256];
    sipMsgUtilLogText(s, (xui32)len, out, sizeof(out));
    return out;
}

SipEntity* sipEntity()
{
    return BcmMain::sInstance != nullptr ? BcmMain::sInstance->mSipEntity : nullptr;
}

CSCF_Tran_RS* nrcAnswer(BcsmEvent* e)
{
    if (e->mEvtId != bcmNrcEvtId_rsTran || e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_Nrc_Chosen)
        return nullptr;
    return e->mEvtInfo->u.mNrc.mMsg;
}

CSCF_rsCxUserLocationStruct* locAnswer(BcsmEvent* e)
{
    if (e->mEvtId != bcmCxEvtId_rsCxUserLocation || e->mEvtInfo == nullptr ||
        e->mEvtInfo->mChosen != bcmEvtInfo_Cx_Chosen)
        return nullptr;
    return static_cast<CSCF_rsCxUserLocationStruct*>(e->mEvtInfo->u.mCx.mMsg);
}

bool legUsable(const char* fn, const void* pCTX, B_legType legType)
{
    if (isNull(fn, pCTX, "pCTX"))
        return false;
    if (validLeg(legType))
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid legtype(%u)", fn, (unsigned)legType);
    return false;
}

bool savePUID(const char* fn, B_bcsmDir dir, SipMsgId msgId, CscfURI& puid)
{
    memset(puid, 0, sizeof(puid));
    if (dir != BCSM_DIR_originate) {
        if (bcmSipMsgGetReqURI(msgId, puid, sizeof(puid), uTrue) != uTrue) {
            puid[0] = '\0';
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Get RequestURI fail", fn);
            return false;
        }
        return true;
    }
    static xc8     kPAI[] = "P-Asserted-Identity";
    SipMsgHdrValue v{nullptr, 0};
    SipRtn         r = sipMsgGetHdrValue(msgId, kPAI, &v, 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipMsgGetHdrValue(%lu) %s fail. err(%u:%s)", fn, (unsigned long)msgId,
             kPAI, (unsigned)r, STR_SipRtn(r));
        return false;
    }
    // The encoder takes a terminated, writable text; a value longer than any
    // identity the context keeps is refused by the encoding below.
    static xc8 work[1024];
    xui32      n = v.mLength < sizeof(work) - 1 ? v.mLength : (xui32)sizeof(work) - 1;
    memcpy(work, v.mValue, n);
    work[n] = '\0';
    xui32 len = 0;
    r = n == v.mLength ? sipMsgEncodeSipUri2Canonical(work, puid, sizeof(puid), &len, uFalse) : sipRtn_BuffOverflow;
    if (r != sipRtn_OK) {
        puid[0] = '\0';
        if (ULOG_ON(LOG_MIN, MOD_APP)) {
            xc8   shown[256];
            xui32 s = sipMsgUtilLogText(v.mValue, v.mLength, shown, sizeof(shown));
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make Canonical form(%.*s) fail. err(%u:%s)", fn, (int)s, shown,
                 (unsigned)r, STR_SipRtn(r));
        }
        return false;
    }
    return true;
}

bool hasCrlf(const xc8* pMsg, xui32 len)
{
    return pMsg != nullptr && len > 1 && memmem(pMsg, len, "\r\n", 2) != nullptr;
}

bool trcMatch(const xc8* called, const xc8* calling, xui64 id, AS_TRC_CALL_ID* pOut)
{
    // Asked for every message a call sends: with no job held nothing can
    // match, and no condition is built.
    if (!g_trcIsSetup || g_aTrcEntity == nullptr)
        return false;
    if (g_aTrcEntity->mHoldNum() == 0) {
        pOut->mask = 0;
        return false;
    }
    AS_TRC_COND cond;
    for (const xc8* uri : {called, calling}) {
        memset(&cond, 0, sizeof(cond));
        size_t n = strnlen(uri, sizeof(cond.pttId) - 1);
        memcpy(cond.pttId, uri, n);
        cond.protocol = 1;
        if (trcCond(&cond, id, pOut) == uTrue)
            return true;
    }
    return false;
}

bool trcReportable(const AS_TRC_CALL_ID& id)
{
    return id.mask != 0 && id.callKey != 0;
}

Boolean trcReport(xui64 id, AS_TRC_CALL_ID* pTrcId, xi32 mode, xi32 event, const SipAddress& src,
                  const SipAddress& dst, const xc8* pMsg, xui32 len, xui32 briefMax)
{
    // The masked text of a report.
    static xc8 sTrcText[SIP_TP_BUFF_LEN + 1];
    BcmMain*   m = BcmMain::sInstance;
    if (m == nullptr)
        return uFalse;
    if (briefMax > sizeof(m->mBriefBuff) - 1)
        briefMax = sizeof(m->mBriefBuff) - 1;
    xui32 n = 0;
    while (n < len && n < briefMax && pMsg[n] != '\r' && pMsg[n] != '\n')
        n++;
    memcpy(m->mBriefBuff, pMsg, n);
    m->mBriefBuff[n] = '\0';
    sipMsgUtilMaskSecrets(pMsg, len, sTrcText, sizeof(sTrcText));
    if (sipTrcReport(id, pTrcId, mode, event, src.mHost.mValue, src.mPort, dst.mHost.mValue, dst.mPort,
                     m->mBriefBuff, sTrcText) == uTrue)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "ERROR SEND TRACE DATA");
    return uFalse;
}

} // namespace zoveUtil

using namespace zoveUtil;

namespace {

// Room for every field at its full size: a charging header is never cut.
// A text that fills the buffer may have been cut, and is refused.
constexpr xui32 kPcvLen = 512;
constexpr xui32 kPcfaLen = 640;

bool filled(const UTextOut& out, xui32 cap)
{
    return out.len() + 1 >= cap;
}

// At most the host field less one of a text that may fill srcCap bytes.
void setHost(SipHost* h, SipHostType type, const xc8* text, size_t srcCap)
{
    size_t n = strnlen(text, srcCap < sizeof(h->mValue) - 1 ? srcCap : sizeof(h->mValue) - 1);
    h->mType = type;
    memcpy(h->mValue, text, n);
    h->mValue[n] = '\0';
}

Boolean makeTp(const char* fn, SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir, B_ipVer localVer)
{
    if (isNull(fn, pTp, "pTp") || isNull(fn, pRS, "pRS") || isNull(fn, BcmMain::sInstance, "BcmMain::sInstance"))
        return uFalse;
    const BcmMain*    m = BcmMain::sInstance;
    const SipHostType type = pRS->mOgtAddr.mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
    memset(pTp, 0, sizeof(*pTp));
    pTp->mProtocol = sipProtocol_udp;
    setHost(&pTp->mLocalAddr.mHost, type, bcmUtilGetMyIPForPeer(localVer), sizeof(m->mMyIP));
    pTp->mLocalAddr.mPort = dir == BCSM_DIR_terminate ? m->mMyTermPort : m->mMyOrigPort;
    setHost(&pTp->mRemoteAddr.mHost, type, pRS->mOgtAddr.mIP, sizeof(pRS->mOgtAddr.mIP));
    pTp->mRemoteAddr.mPort = pRS->mOgtAddr.mPort;
    pTp->mClusterId = bcmUtilGetClustId(pRS->mCallID);
    pTp->mIsSigComp = uFalse;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : TP(%s)", fn, STR_SipTpInfo(pTp));
    return uTrue;
}

} // namespace

Boolean zoveUtilMakeTp(SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir)
{
    return makeTp("zoveUtilMakeTp", pTp, pRS, dir, pRS != nullptr ? pRS->mOgtAddr.mIPVer : ipVer_none);
}

Boolean zoveUtilMakeTp_Send_Orig(SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir)
{
    return makeTp("zoveUtilMakeTp_Send_Orig", pTp, pRS, dir, pRS != nullptr ? pRS->mOgtAddr.mIPVer : ipVer_none);
}

Boolean zoveUtilMakeTp_Dual(SipTpInfo* pTp, const CSCF_Tran_RS* pRS, B_bcsmDir dir, SipHostType tmpType)
{
    return makeTp("zoveUtilMakeTp_Dual", pTp, pRS, dir, tmpType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4);
}

const xc8* zoveUtilGetDomain(const xc8* uri)
{
    static const char fn[] = "zoveUtilGetDomain";
    static xc8        sHost[sizeof(SipUriHost::mValue)];
    if (isNull(fn, uri, "uri"))
        return "";
    xc8    text[kUriTextLen];
    size_t n = strlen(uri);
    SipUri u;
    SipRtn r = sipRtn_BuffOverflow;
    if (n < sizeof(text)) {
        memcpy(text, uri, n + 1);
        r = sipMsgDecode2SipUri(text, (xui32)n, &u);
    }
    // The wildcard PSI is the HSS's text: one that does not decode is its
    // outcome, and the text stays the domain.
    if (r != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> :sipMsgDecode2SipUri(%s) fail. err(%u:%s)", fn, zoveUtil::logText(uri, n),
             (unsigned)r, STR_SipRtn(r));
        return uri;
    }
    memcpy(sHost, u.mAddress.mHost.mValue, sizeof(sHost));
    return sHost;
}

const xc8* zoveUtilMakePCV(const xc8* icid, const xc8* orig, const xc8* term)
{
    static const char fn[] = "zoveUtilMakePCV";
    static xc8        sBuf[kPcvLen];
    sBuf[0] = '\0';
    if (isNull(fn, icid, "icid"))
        return sBuf;
    UTextOut out(sBuf, sizeof(sBuf));
    out.put("icid-value=%s", icid);
    if (orig != nullptr)
        out.put("; orig-ioi=\"%s\"", orig);
    if (term != nullptr)
        out.put("; term-ioi=\"%s\"", term);
    if (filled(out, kPcvLen)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : P-Charging-Vector over %u bytes", fn, kPcvLen - 2);
        sBuf[0] = '\0';
    }
    return sBuf;
}

const xc8* zoveUtilMakePCFA(CscfChrgAddr* pChrgAddr)
{
    static const char fn[] = "zoveUtilMakePCFA";
    static xc8        sBuf[kPcfaLen];
    sBuf[0] = '\0';
    if (isNull(fn, pChrgAddr, "pChrgAddr"))
        return sBuf;
    struct Item {
        const char* name;
        const xc8*  addr;
    } items[] = {{"ecf", pChrgAddr->mPriEvtChrgFnc},
                 {"ecf", pChrgAddr->mSecEvtChrgFnc},
                 {"ccf", pChrgAddr->mPriChrgCollFnc},
                 {"ccf", pChrgAddr->mSecChrgCollFnc}};
    UTextOut out(sBuf, sizeof(sBuf));
    for (const Item& it : items) {
        // A received field may fill its array without a terminator.
        int n = (int)strnlen(it.addr, sizeof(CscfURI));
        if (n != 0)
            out.put("%s%s=%.*s", out.len() != 0 ? "; " : "", it.name, n, it.addr);
    }
    if (out.len() == 0)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : All ChrgFnc is NULL", fn);
    return sBuf;
}

Boolean zoveUtilGetURI(SipUri* pUri, xc8* buff, xui32 buffLen)
{
    static const char fn[] = "zoveUtilGetURI";
    if (isNull(fn, pUri, "pUri") || isNull(fn, buff, "buff"))
        return uFalse;
    if (buffLen == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is zero", fn, "buffLen");
        return uFalse;
    }
    xui32  len = 0;
    SipRtn r = sipMsgEncodeSipUri2Canonical(pUri, buff, buffLen, &len, uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Encode(%s) fail err(%u:%s)", fn, pUri->mAddress.mHost.mValue,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    return uTrue;
}

void zoveUtilSetCurrTime(timeval* pTm)
{
    if (isNull("zoveUtilSetCurrTime", pTm, "pTm"))
        return;
    gettimeofday(pTm, nullptr);
}

SipDigestAlg zoveUtilGetSipDigestAlg(DigestAlg alg)
{
    switch (alg) {
    case digestAlg_MD5:
        return sipDigestAlg_MD5;
    case digestAlg_MD5_sess:
        return sipDigestAlg_MD5_sess;
    case digestAlg_AKAv1_MD5:
        return sipDigestAlg_AKAv1_MD5;
    case digestAlg_AKAv1_MD5_sess:
        return sipDigestAlg_AKAv1_MD5_sess;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown alg(%u)", "zoveUtilGetSipDigestAlg", (unsigned)alg);
        return sipDigestAlg_Unknown;
    }
}

// The call model's accessors, under the names the I-CSCF's handlers use.
SipMsgId zoveUtilGetMsgId(BcsmEvent* pEvt)
{
    return bcmUtilGetMsgId(pEvt);
}

SipCallId zoveUtilGetCallId(BcsmEvent* pEvt)
{
    return bcmUtilGetCallId(pEvt);
}

SipTrsId zoveUtilGetTrsId(BcsmEvent* pEvt)
{
    return bcmUtilGetTrsId(pEvt);
}
