// Other header helpers: P-Asserted-Service and a Request-URI parameter,
// Reason, raw P-Asserted-Identity, P-Profile-Key and User-Agent, a Route
// towards an application server and Retry-After.
#include <cstdio>
#include <cstring>

#include "BcmSipMsgInt.h"

using namespace bcmSipMsg;

namespace {

xc8 kHdrPAS[] = "P-Asserted-Service";
xc8 kHdrPAI[] = "P-Asserted-Identity";
xc8 kHdrPPK[] = "P-Profile-Key";
xc8 kHdrUA[] = "User-Agent";
xc8 kHdrRoute[] = "Route";
xc8 kHdrRetryAfter[] = "Retry-After";

// The first value without its trailing blanks into buff; a missing header
// gives the empty text.
Boolean rawGet(const char* fn, SipMsgId msgId, xc8* hdr, xc8* buff, xui32 buffLen, const char* name)
{
    FnLog log(fn);
    // A zero buffLen is refused because even the empty text needs room for its terminator, and
    // copyText counts on a size of at least 1.
    if (badId(msgId) || isNull(buff, name) || isZero(buffLen, "buffLen"))
        return uFalse;
    SipMsgHdrValue v{};
    SipRtn r = readHdr(fn, msgId, hdr, &v);
    if (r == sipRtn_NotExist) {
        buff[0] = '\0';
        return uTrue;
    }
    // A header that exists but does not read leaves buff as it was; only a missing one empties it.
    if (r != sipRtn_OK)
        return uFalse;
    logValue(fn, msgId, hdr, v);
    // Trimming adjusts pointer and length only in the local v. The copy is then cut to buffLen - 1
    // characters, and a cut value still returns uTrue.
    v = trimmed(v);
    copyText(buff, buffLen, v.mValue, v.mLength);
    return uTrue;
}

// At most buffLen - 1 characters and a terminator.
void copyCut(xc8* dst, xui32 buffLen, const xc8* s, xui32 n)
{
    // With size 0 copyText would compute 0 - 1 and wrap, so in that case nothing is written, not
    // even a terminator.
    if (buffLen != 0)
        copyText(dst, buffLen, s, n);
}

// Passes the structure itself to the store, so no header text is built here and the shared text
// buffer is not involved.
Boolean addReason(SipMsgId msgId, SipReasonValue* pReason)
{
    return sipMsgAddValue(msgId, sipMsgPDU_Reason, pReason, sizeof(*pReason), uFalse) == sipRtn_OK ? uTrue : uFalse;
}

// Shared by the two bcmSipMsgSetReason overloads that take a cause code; they differ only in the
// protocol they pass.
Boolean makeReason(const char* fn, SipMsgId msgId, SipReasonBasicProt prot, xui32 cause, const xc8* text)
{
    FnLog log(fn);
    if (badId(msgId))
        return uFalse;
    // Starting from zero leaves every optional member marked absent until its bit is set below.
    SipReasonValue v{};
    // Choice 1 selects the basic-protocol arm of the union, the same arm that
    // bcmSipMsgGetQ850Cause insists on.
    v.mReasonProtocol.choice = 1;
    v.mReasonProtocol.u.mBasicProtocol = prot;
    v.mProtocolCause = cause;
    v.bit_mask = SipReasonValue_protocolCause_present;
    if (text != nullptr) {
        // The scan stops at the size of the field, so a long text is not read to its end. For a
        // field of 64, a text of 100 characters counts as 64 and copyText keeps 63.
        copyText(v.mReasonText, sizeof(v.mReasonText), text, (xui32)strnlen(text, sizeof(v.mReasonText)));
        v.bit_mask |= SipReasonValue_reasonText_present;
    }
    return addReason(msgId, &v);
}

}  // namespace

// Gives a view of the header text as the store returned it, without a decode, so the arena and
// earlier decoded results are not disturbed. A missing header returns uFalse, unlike in rawGet.
Boolean bcmSipMsgReadPAssertedService(SipMsgId msgId, std::string_view* pService)
{
    static const char* const fn = "bcmSipMsgReadPAssertedService";
    if (badId(msgId) || isNull(pService, "pService"))
        return uFalse;
    *pService = {};
    SipMsgHdrValue v{};
    // Calls the store directly instead of readHdr so that a missing header, too, leaves a line, at
    // debug level.
    if (SipRtn r = sipMsgGetHdrValue(msgId, kHdrPAS, &v, 0); r != sipRtn_OK) {
        // A request without the header is no failure.
        ULOG(r == sipRtn_NotExist ? LOG_DEB1 : LOG_INFO, MOD_APP, kSrc, "<%s> FAIL, get P-Asserted-Service", fn);
        return uFalse;
    }
    v = trimmed(v);
    *pService = {v.mValue, v.mLength};
    return uTrue;
}

Boolean bcmSipMsgGetPAssertedService(SipMsgId msgId, xui32 buffLen, xc8* PAssertedService)
{
    static const char* const fn = "bcmSipMsgGetPAssertedService";
    FnLog log(fn);
    if (isNull(PAssertedService, "PAssertedService"))
        return uFalse;
    std::string_view v;
    if (!bcmSipMsgReadPAssertedService(msgId, &v))
        return uFalse;
    if (ULOG_ON(LOG_DEB1, MOD_APP)) {
        xc8 shown[kLogTextLen];
        logText(kHdrPAS, v.data(), (xui32)v.size(), shown);
        ULOG(LOG_DEB1, MOD_APP, kSrc, "PAssertedService(%s) size(%u) len(%zu)", shown, buffLen, v.size());
    }
    // A service longer than buffLen - 1 is cut and still returns uTrue. The debug line above shows
    // both sizes, which makes a cut visible.
    copyCut(PAssertedService, buffLen, v.data(), (xui32)v.size());
    return uTrue;
}

Boolean bcmSipMsgStartLineGetEXT(SipMsgId msgId, xc8* pname, xui32 buffLen, xc8* EXT)
{
    xc8* v = nullptr;
    xui32 n = 0;
    SipRtn r = sipMsgGetExtParm(msgId, sipMsgPDU_StartLine, pname, &v, &n, 0);
    // A null EXT fails even when the parameter was found, because there is nowhere to put it.
    if (r != sipRtn_OK || EXT == nullptr) {
        ULOG(r == sipRtn_NotExist ? LOG_DEB1 : LOG_INFO, MOD_APP, kSrc, "get extension parameter(%s) fail Err(%u:%s)",
             pname != nullptr ? pname : "",
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    // A parameter can be found without value text; the caller then gets an empty string and uTrue.
    copyCut(EXT, buffLen, v != nullptr ? v : "", v != nullptr ? n : 0);
    ULOG(LOG_DEB1, MOD_APP, kSrc, "RURI RN parameter(%s) size(%u) len(%u)", EXT, buffLen, n);
    return uTrue;
}

// Fetches the first Reason in decoded form. A missing header and an unreadable one both give
// uFalse.
Boolean bcmSipMsgGetReason(SipMsgId msgId, SipReasonValue* pReason)
{
    FnLog log("bcmSipMsgGetReason");
    if (badId(msgId) || isNull(pReason, "pReason"))
        return uFalse;
    return sipMsgGetValue(msgId, sipMsgPDU_Reason, pReason, sizeof(*pReason), 0) == sipRtn_OK ? uTrue : uFalse;
}

// Looks at the first Reason value only, and pCause is written only on success. Q.850;cause=16
// yields 16, while SIP;cause=487 yields uFalse.
Boolean bcmSipMsgGetQ850Cause(SipMsgId msgId, B_q850Cause* pCause)
{
    static const char* const fn = "bcmSipMsgGetQ850Cause";
    FnLog log(fn);
    if (badId(msgId) || isNull(pCause, "pCause"))
        return uFalse;
    SipReasonValue v;
    if (sipMsgGetValue(msgId, sipMsgPDU_Reason, &v, sizeof(v), 0) != sipRtn_OK)
        return uFalse;
    // Has to come before the protocol test, since u.mBasicProtocol means something only when this
    // arm of the union is chosen.
    if (v.mReasonProtocol.choice != 1) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : ReasonProtocol choice(%u)", fn, (unsigned)v.mReasonProtocol.choice);
        return uFalse;
    }
    if (v.mReasonProtocol.u.mBasicProtocol != sipReasonBasicProt_Q850) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : BasicProtocol(%u)", fn, (unsigned)v.mReasonProtocol.u.mBasicProtocol);
        return uFalse;
    }
    // A Reason may come without a cause. The bit has to be tested first, as the number in
    // mProtocolCause counts only when it is set.
    if ((v.bit_mask & SipReasonValue_protocolCause_present) == 0) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : reason.bit_mask(%08x)", fn, (unsigned)v.bit_mask);
        return uFalse;
    }
    *pCause = (B_q850Cause)v.mProtocolCause;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : q850 cause(%u:%s)", fn, (unsigned)v.mProtocolCause,
         STR_B_q850Cause(*pCause));
    return uTrue;
}

// Takes a finished structure, so the caller must have set the bit_mask bits for the cause and the
// text it filled in. The two overloads below set them through makeReason.
Boolean bcmSipMsgSetReason(SipMsgId msgId, SipReasonValue* pReason)
{
    FnLog log("bcmSipMsgSetReason");
    if (badId(msgId) || isNull(pReason, "pReason"))
        return uFalse;
    return addReason(msgId, pReason);
}

// The type of the code selects the protocol: a B_q850Cause comes here, a B_sipStatusCode goes to
// the overload below. A null text leaves the reason text out.
Boolean bcmSipMsgSetReason(SipMsgId msgId, B_q850Cause q850, xc8* text)
{
    return makeReason("bcmSipMsgSetReason", msgId, sipReasonBasicProt_Q850, (xui32)q850, text);
}

Boolean bcmSipMsgSetReason(SipMsgId msgId, B_sipStatusCode statusCode, xc8* text)
{
    return makeReason("bcmSipMsgSetReason", msgId, sipReasonBasicProt_SIP, (xui32)statusCode, text);
}

Boolean bcmSipMsgGetAsstURI(SipMsgId msgId, CscfURI* pURI)
{
    // pURI points to an array and may be dereferenced only when it is not null. A null is passed
    // on as it is, so that rawGet logs and refuses it.
    return rawGet("bcmSipMsgGetAsstURI", msgId, kHdrPAI, pURI != nullptr ? *pURI : nullptr, sizeof(CscfURI), "pURI");
}

Boolean bcmSipMsgGetPProfileKey(SipMsgId msgId, xc8* buff, xui32 buffLen)
{
    return rawGet("bcmSipMsgGetPProfileKey", msgId, kHdrPPK, buff, buffLen, "buff");
}

Boolean bcmSipMsgGetUAInfo(SipMsgId msgId, xc8* buff, xui32 buffLen)
{
    return rawGet("bcmSipMsgGetUAInfo", msgId, kHdrUA, buff, buffLen, "buff");
}

// The text is added exactly as given, so pURI must already be a complete header value, including
// any brackets.
Boolean bcmSipMsgSetAsstURI(SipMsgId msgId, xc8* pURI)
{
    static const char* const fn = "bcmSipMsgSetAsstURI";
    FnLog log(fn);
    if (badId(msgId) || isNull(pURI, "pURI"))
        return uFalse;
    return addHdr(fn, msgId, kHdrPAI, pURI, (xui32)strlen(pURI), uTrue) ? uTrue : uFalse;
}

Boolean bcmSipMsgSetPProfileKey(SipMsgId msgId, xc8* key)
{
    static const char* const fn = "bcmSipMsgSetPProfileKey";
    FnLog log(fn);
    if (badId(msgId) || isNull(key, "key"))
        return uFalse;
    return addHdr(fn, msgId, kHdrPPK, key, (xui32)strlen(key), uFalse) ? uTrue : uFalse;
}

Boolean bcmSipMsgSetRetryAfter(SipMsgId msgId, xui32 intv)
{
    static const char* const fn = "bcmSipMsgSetRetryAfter";
    static xc8 buff[128];
    FnLog log(fn);
    if (badId(msgId))
        return uFalse;
    // The largest 32-bit number has 10 digits, so the text always fits and the result can serve as
    // the length: 120 gives "120" and 3.
    int n = snprintf(buff, sizeof(buff), "%u", intv);
    return addHdr(fn, msgId, kHdrRetryAfter, buff, (xui32)n, uTrue) ? uTrue : uFalse;
}

// Turns the address of an application server into a Route value. It is parsed as a URI or else
// taken as a host, given svcInfo as its user part, encoded again, and marked with the call
// direction. From "sip:as1", "svc" and an originating context comes <sip:svc@as1;lr;orig>.
Boolean bcmSipMsgSetRoute4AS(SipMsgId msgId, BcsmCtx* pCTX, xc8* asURI, xc8* svcInfo)
{
    static const char* const fn = "bcmSipMsgSetRoute4AS";
    FnLog log(fn);
    if (isNull(pCTX, "pCTX") || isNull(asURI, "asURI"))
        return uFalse;
    SipUri uri;
    xc8 work[1024];
    xui32 n = (xui32)strnlen(asURI, sizeof(work));
    // Preset for an address that does not fit into work: the decode is then skipped and the
    // fallback below handles it like any other failure.
    SipRtn r = sipRtn_BuffOverflow;
    // A count equal to the size of work means that no terminator was found within it. The copy is
    // passed with its length and needs no terminator.
    if (n < sizeof(work)) {
        memcpy(work, asURI, n);
        r = sipMsgDecode2SipUri(work, n, &uri);
    }
    if (r != sipRtn_OK) {
        // A bare domain: the host of a sip URI.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : AS URI(%s) decode fail. err(%u:%s). It may be domain only ", fn, asURI,
             (unsigned)r, STR_SipRtn(r));
        // A failed decode may have left parts of uri filled, so everything is cleared before
        // scheme and host are set.
        memset(&uri, 0, sizeof(uri));
        uri.mScheme = sipUriScheme_sip;
        uri.mAddress.mHost.mType = sipHostType_Domain;
        copyText(uri.mAddress.mHost.mValue, sizeof(uri.mAddress.mHost.mValue), asURI,
                 (xui32)strnlen(asURI, sizeof(uri.mAddress.mHost.mValue)));
    }
    // Replaces any user part that asURI brought along; with svcInfo null or empty that part stays.
    if (svcInfo != nullptr && svcInfo[0] != '\0')
        copyText(uri.mUserInfo, sizeof(uri.mUserInfo), svcInfo, (xui32)strnlen(svcInfo, sizeof(uri.mUserInfo)));
    // Applies to both branches: marks that the decode set for optional parts are dropped before
    // the URI is encoded.
    uri.bit_mask = 0;
    xc8 enc[256];
    xui32 encLen = 0;
    r = sipMsgEncodeSipUri2Canonical(&uri, enc, sizeof(enc), &encLen, uTrue);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : EncodeURI(%s) fail.  err(%u:%s)", fn, STR_SipUri(&uri, nullptr, 0),
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    const char* dir;
    // The direction is settled before anything is added, so a context with neither direction
    // returns uFalse and leaves the message unchanged.
    if (pCTX->mBcsmDir == BCSM_DIR_originate) {
        dir = "orig";
    } else if (pCTX->mBcsmDir == BCSM_DIR_terminate) {
        dir = "term";
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid dir(%u) %s", fn, (unsigned)pCTX->mBcsmDir, STR_BcsmCtx(pCTX));
        return uFalse;
    }
    xc8 value[256];
    int len = snprintf(value, sizeof(value), "<%s;lr;%s>", enc, dir);
    if (len < 0 || (xui32)len >= sizeof(value))
        len = (int)sizeof(value) - 1;
    SipRtn ar = sipMsgAddHdrValue(msgId, kHdrRoute, SipMsgHdrValue{value, (xui32)len}, uFalse);
    if (ar != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Add AS URI(%s) fail. err(%u:%s)", fn, value, (unsigned)ar,
             STR_SipRtn(ar));
        return uFalse;
    }
    ULOG(LOG_DEB2, MOD_APP, kSrc, "<%s> : %s Add Route AS URI %s OK", fn, STR_BcmBcsmId(pCTX->mCtxId),
         STR_SipUri(&uri, nullptr, 0));
    return uTrue;
}
