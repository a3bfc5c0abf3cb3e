// Request-URI, To and From as text, the local form of a global number, the
// top Via as a domain address, and replacing the Request-URI, To or From.
#include <cstdio>
#include <cstring>

#include "BcmSipMsgInt.h"
#include "CscfCom/CcSysParaShm.h"

using namespace bcmSipMsg;

namespace {

// A URI text handed in, copied so that the decoder may work on it.
constexpr xui32 kUriTextLen = 1024;

// Selects which part of the message getUri reads; ReqUri works on requests only, while To and From
// do not look at the start line.
enum class UriOf { ReqUri, To, From };

// The start line of a request; false after the failure line.
bool requestLine(const char* fn, SipMsgId msgId, SipStartLineValue* sl, bool typedLine)
{
    SipRtn r = sipMsgGetValue(msgId, sipMsgPDU_StartLine, sl, sizeof(*sl), 0);
    if (r != sipRtn_OK) {
        // typedLine changes only the wording of the log line, not the result.
        if (typedLine)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> sipMsgGetValue(%lu) StartLine fail. err(%u:%s)", fn,
                 (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> GetValue(%lu) StartLine fail. err(%u:%s)", fn, (unsigned long)msgId,
                 (unsigned)r, STR_SipRtn(r));
        return false;
    }
    // Choice 1 is the request alternative of the union. Callers may touch u.mRequest only after
    // this check has passed.
    if (sl->choice != 1) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> This message(%lu) is not request(%u)", fn, (unsigned long)msgId,
             (unsigned)sl->choice);
        return false;
    }
    return true;
}

// Shared body of the three public getters: reads the decoded value into a local, points uri at the
// URI inside it and encodes that into buff.
Boolean getUri(const char* fn, SipMsgId msgId, UriOf which, xc8* buff, xui32 buffLen, Boolean canonical)
{
    // Both values are declared at function level because uri points into one of them and is still
    // used by the encoder and the failure log after the branches have ended.
    SipStartLineValue sl;
    SipFromTo ft;
    SipUri* uri;
    const char* label;
    if (which == UriOf::ReqUri) {
        if (!requestLine(fn, msgId, &sl, false))
            return uFalse;
        uri = &sl.u.mRequest.mUri;
        label = "ReqURI";
    } else {
        bool to = which == UriOf::To;
        SipRtn r = sipMsgGetValue(msgId, to ? sipMsgPDU_To : sipMsgPDU_From, &ft, sizeof(ft), 0);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, to ? "<%s> sipMsgGetValue(%u) To header fail"
                                            : "<%s> sipMsgGetValue(%u) From header fail",
                 fn, (unsigned)r);
            return uFalse;
        }
        uri = &ft.mUri;
        label = to ? "ToURI" : "FromURI";
    }
    xui32 len = 0;
    // Any value of canonical other than uFalse selects the canonical form; otherwise the text is
    // written in the form used for a Request-URI.
    SipRtn r = canonical != uFalse ? sipMsgEncodeSipUri2Canonical(uri, buff, buffLen, &len, uFalse)
                                   : sipMsgEncodeSipUri2ReqUri(uri, buff, buffLen, &len);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %s(%s) fail. err(%u:%s)", fn,
             canonical != uFalse ? "sipMsgEncodeSipUri2Canonical" : "sipMsgEncodeSipUri2ReqUri",
             STR_SipUri(uri, nullptr, 0), (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s(%s) from msgId(%lx)", fn, label, buff, (unsigned long)msgId);
    return uTrue;
}

// A zero-terminated URI text of the caller, copied for the decoder.
bool decodeUri(const char* fn, const char* what, const xc8* text, SipUri* uri)
{
    static xc8 work[kUriTextLen];
    // The scan stops at 1024, so a result of 1024 means that no terminator was found in range. The
    // longest text accepted is 1023 characters.
    xui32 n = (xui32)strnlen(text, sizeof(work));
    // Preset so that a text too long for the copy takes the same failure path as a decoder error,
    // without the decoder being called.
    SipRtn r = sipRtn_BuffOverflow;
    if (n < sizeof(work)) {
        memcpy(work, text, n);
        r = sipMsgDecode2SipUri(work, n, uri);
    }
    if (r != sipRtn_OK) {
        if (ULOG_ON(LOG_MIN, MOD_APP)) {
            xc8 shown[kLogTextLen];
            // Logs the caller's text and not the copy, which was never filled for a text that is
            // too long and which the decoder may have worked on.
            logText(nullptr, text, n, shown);
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s(%s) decode fail. err(%u:%s)", fn, what, shown, (unsigned)r,
                 STR_SipRtn(r));
        }
        return false;
    }
    return true;
}

}  // namespace

Boolean bcmSipMsgGetReqURI(SipMsgId msgId, xc8* buff, xui32 buffLen, Boolean canonical)
{
    FnLog log("bcmSipMsgGetReqURI");
    return getUri("bcmSipMsgGetReqURI", msgId, UriOf::ReqUri, buff, buffLen, canonical);
}

Boolean bcmSipMsgGetToURI(SipMsgId msgId, xc8* buff, xui32 buffLen, Boolean canonical)
{
    FnLog log("bcmSipMsgGetToURI");
    return getUri("bcmSipMsgGetToURI", msgId, UriOf::To, buff, buffLen, canonical);
}

Boolean bcmSipMsgGetFromURI(SipMsgId msgId, xc8* buff, xui32 buffLen, Boolean canonical)
{
    FnLog log("bcmSipMsgGetFromURI");
    return getUri("bcmSipMsgGetFromURI", msgId, UriOf::From, buff, buffLen, canonical);
}

// Replaces the country code of a global number by the toll access code of the first matching plan
// row. With country code 82 and access code 0, "tel:+82212345678" becomes "tel:0212345678".
// Without a match it returns uFalse and leaves buff untouched, so the caller can go on with the
// global number.
Boolean bcmSipMsgLocalNum(CscfURI* pPUID, xc8* buff, xui32 buffLen)
{
    static const char* const fn = "bcmSipMsgLocalNum";
    FnLog log(fn);
    if (isNull(pPUID, "pPUID") || isNull(buff, "buff") || isZero(buffLen, "buffLen"))
        return uFalse;
    xc8 in[sizeof(CscfURI)];
    copyText(in, sizeof(in), *pPUID, (xui32)strnlen(*pPUID, sizeof(CscfURI)));
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> GlobalNum(%s)", fn, in);
    // Plan rows 1 to 10 in order; the first index without a row ends the plan.
    for (xui32 idx = 1; idx <= 10; ++idx) {
        const R_CSCF_NUM_PLAN* row = cscfDHGetNumPlan(idx);
        if (row == nullptr)
            break;
        // Rows of other number types are skipped but still count towards the ten.
        if (row->C_REQURI_NUM_TYPE != numPlanType_localNum)
            continue;
        // One byte more than the code's own field, for the plus sign in front.
        xc8 cc[sizeof(row->C_COUNTRY_CODE) + 1];
        snprintf(cc, sizeof(cc), "+%s", row->C_COUNTRY_CODE);
        // Searched anywhere in the text, so a scheme such as "tel:" in front is kept. The first
        // row that matches decides: a row with code 8 placed before one with code 82 would also
        // take "+82", so the order of the plan rows matters.
        const xc8* at = strstr(in, cc);
        if (at == nullptr)
            continue;
        // Built apart from buff, which may be the input itself.
        xc8 out[sizeof(in) + sizeof(row->C_TOLL_ACCESS_CODE)];
        // Joins the text before the match, the access code and the rest after the country code.
        int n = snprintf(out, sizeof(out), "%.*s%s%s", (int)(at - in), in, row->C_TOLL_ACCESS_CODE, at + strlen(cc));
        // n excludes the terminator, so the 14 characters of "tel:0212345678" need a buffLen of at
        // least 15. A number that does not fit ends the call; later rows are not tried.
        if (n < 0 || (xui32)n >= buffLen) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : local number of %d characters does not fit %u bytes", fn, n, buffLen);
            return uFalse;
        }
        // The extra byte carries the terminator over.
        memcpy(buff, out, (size_t)n + 1);
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> GlobalNum(%s) LocalNum(%s) (%s->%s)", fn, in, buff, cc,
             row->C_TOLL_ACCESS_CODE);
        return uTrue;
    }
    ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> No Match Data(%s)", fn, in);
    return uFalse;
}

// Stores the host of the top Via in mIP or mDomain according to its type, and the port in either
// case. The field not chosen keeps its earlier content, and a host of any other type writes
// neither, so the caller should start from a cleared pAddr.
Boolean bcmSipMsgGetViaDomain(SipMsgId msgId, T_domainAddr* pAddr)
{
    static const char* const fn = "bcmSipMsgGetViaDomain";
    FnLog log(fn);
    if (isNull(pAddr, "pAddr"))
        return uFalse;
    SipViaValue via;
    // Index 0 is the topmost Via, the one added by the nearest hop.
    SipRtn r = sipMsgGetValue(msgId, sipMsgPDU_Via, &via, sizeof(via), 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> sipMsgGetValue(%lx) Get Top Via fail. err(%u:%s)", fn,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    const SipUriHost& h = via.mSentBy.mHost;
    xui32 n = (xui32)strnlen(h.mValue, sizeof(h.mValue));
    // A cut name would be another peer's.
    if (n >= sizeof(pAddr->mDomain)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> msgId(%lx) via host of %u characters longer than a domain field(%u)", fn,
             (unsigned long)msgId, (unsigned)n, (unsigned)sizeof(pAddr->mDomain) - 1);
        return uFalse;
    }
    if (h.mType == sipHostType_IPv4 || h.mType == sipHostType_IPv6)
        copyText(pAddr->mIP, sizeof(pAddr->mIP), h.mValue, n);
    else if (h.mType == sipHostType_Domain)
        copyText(pAddr->mDomain, sizeof(pAddr->mDomain), h.mValue, n);
    pAddr->mPort = via.mSentBy.mPort;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : msgId(%lx) via domain(%s) via type(%d)", fn, (unsigned long)msgId,
         h.mValue, (int)h.mType);
    return uTrue;
}

// Reads the whole start line, decodes the new URI over the old one in the local copy and writes
// the line back, so the method and the version stay as they were. The message is not altered until
// the final write: a response, or a text that does not decode, leaves it unchanged.
Boolean bcmSipMsgChgReqURI(SipMsgId msgId, xc8* reqURI)
{
    static const char* const fn = "bcmSipMsgChgReqURI";
    FnLog log(fn);
    if (badId(msgId) || isNull(reqURI, "reqURI"))
        return uFalse;
    SipStartLineValue sl;
    // The order matters: the start line must be fetched first, since fetching it later would
    // overwrite the newly decoded URI.
    if (!requestLine(fn, msgId, &sl, true) || !decodeUri(fn, "Request-URI", reqURI, &sl.u.mRequest.mUri))
        return uFalse;
    // Changed in place: a refused change keeps the old start line.
    SipRtn r = sipMsgChgValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgChgValue(%lu) StartLine fail. err(%u:%s)", fn,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : msgId(%lx) Change Request-URI(%s) OK", fn, (unsigned long)msgId,
         STR_SipUri(&sl.u.mRequest.mUri, nullptr, 0));
    return uTrue;
}

// Works like bcmSipMsgChgReqURI, on the To header for any isTo other than uFalse and on From
// otherwise.
Boolean bcmSipMsgChgFromToURI(SipMsgId msgId, xc8* uri, Boolean isTo)
{
    static const char* const fn = "bcmSipMsgChgFromToURI";
    FnLog log(fn);
    if (badId(msgId) || isNull(uri, "uri"))
        return uFalse;
    const char* name = isTo != uFalse ? "To" : "From";
    SipMsgPDU pdu = isTo != uFalse ? sipMsgPDU_To : sipMsgPDU_From;
    SipFromTo ft;
    // The current value is read first because only its URI is replaced; everything else in it goes
    // back as read.
    SipRtn r = sipMsgGetValue(msgId, pdu, &ft, sizeof(ft), 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> sipMsgGetValue(%lu) %s fail. err(%u:%s)", fn, (unsigned long)msgId, name,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    // A URI that fails to decode spoils only the local copy, and the header in the message stays
    // as it was.
    if (!decodeUri(fn, name, uri, &ft.mUri))
        return uFalse;
    r = sipMsgChgValue(msgId, pdu, &ft, sizeof(ft), 0);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgChgValue(%lu) %s fail. err(%u:%s)", fn, (unsigned long)msgId, name,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : msgId(%lx) Change %s(%s) OK", fn, (unsigned long)msgId, name,
         STR_SipUri(&ft.mUri, nullptr, 0));
    return uTrue;
}
