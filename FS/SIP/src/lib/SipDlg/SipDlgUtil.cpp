// The dialog key of a message and the URI-list helpers.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace {

// Derives a dialog key (Call-ID, local and remote tag, route values) from a decoded message, and
// turns URIs and URI lists into text and back. The key is zeroed and then filled read by read. The
// first read that fails ends the work and leaves a partly filled key, so the result counts only
// with sipRtn_OK. The list helpers share one text form, URIs joined by commas, with the number of
// URIs kept outside the text.
const char kSrc[] = "SipDlgUtil.cpp";

// Hands the code back unchanged, so that a caller can log and return in one statement. The
// direction matters for a decode error alone: at LOG_DEB0 for a received message, at LOG_MIN for
// one we send.
SipRtn readFail(const char* fn, const char* what, SipMsgId msgId, SipRtn rtn, Boolean isSend)
{
    // A value past what the store holds, or a received one past what the
    // grammar reads, is the peer's text, not a fault here.
    if (rtn == sipRtn_BuffOverflow || (!isSend && rtn == sipRtn_DecodeErr))
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> get %s from msg(%u) fail. err(%u:%s)", fn, what, (unsigned)msgId,
             (unsigned)rtn, STR_SipRtn(rtn));
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> get %s from msg(%u) fail. err(%u:%s)", fn, what, (unsigned)msgId,
             (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

} // namespace

SipRtn sipDlgUtilGetDlgKey(SipMsgId msgId, SipDlgKey* key, Boolean isSend)
{
    const char* fn = "sipDlgUtilGetDlgKey";
    if (key == nullptr)
        return sipRtn_BadArg;
    // An absent tag stays an empty string this way, and bytes no copy reaches have a fixed value,
    // which a key compared as sizeof(key) raw bytes needs.
    memset(key, 0, sizeof(*key));
    SipMsgType type;
    SipRtn     rtn = sipMsgGetMsgType(msgId, &type);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> get type from msg(%u) fail. err(%u:%s)", fn, (unsigned)msgId,
             (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    SipCallIdValue callId;
    if ((rtn = sipMsgGetValue(msgId, sipMsgPDU_CallId, callId, sizeof(callId), 0)) != sipRtn_OK)
        return readFail(fn, "Call-ID", msgId, rtn, isSend);
    sipDlgCopyText(key->mCallID, sizeof(key->mCallID), callId, sizeof(callId));

    SipFromTo ft;
    // Which header holds our tag depends on type and direction: in a request we send and in the
    // response to it From is ours, in a response we send From is the peer's.
    bool      fromIsLocal = sipDlgUtilLocalTagIsFrom(type, isSend);
    if ((rtn = sipMsgGetValue(msgId, sipMsgPDU_From, &ft, sizeof(ft), 0)) != sipRtn_OK)
        return readFail(fn, "From", msgId, rtn, isSend);
    // A missing tag is no error: an initial INVITE has no To tag, and its key keeps an empty
    // remote tag.
    if (ft.bit_mask & SipFromTo_tag_present) {
        xc8* dst = fromIsLocal ? key->mLocalTag : key->mRemoteTag;
        sipDlgCopyText(dst, SIP_DLG_TAG_LEN, ft.mTag, sizeof(ft.mTag));
    }
    if ((rtn = sipMsgGetValue(msgId, sipMsgPDU_To, &ft, sizeof(ft), 0)) != sipRtn_OK)
        return readFail(fn, "To", msgId, rtn, isSend);
    if (ft.bit_mask & SipFromTo_tag_present) {
        xc8* dst = fromIsLocal ? key->mRemoteTag : key->mLocalTag;
        sipDlgCopyText(dst, SIP_DLG_TAG_LEN, ft.mTag, sizeof(ft.mTag));
    }

    xui32 num = 0;
    if ((rtn = sipDlgMsgGetRoute(msgId, key->mRoute, sizeof(key->mRoute), &num, SIP_DLG_MAX_ROUTE)) != sipRtn_OK)
        return rtn;
    // Set after the read succeeded, so a failed route read leaves the count at 0.
    key->mRouteNum = num;
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS))
        uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> msgId(%u) Key(%s)", fn, (unsigned)msgId,
                STR_SipDlgKey(key, nullptr, 0));
    return sipRtn_OK;
}

// Yields an empty string, not null, when the URI is null or cannot be encoded.
xc8* sipDlgUtilMakeStr(SipUri* uri)
{
    // The text lasts until the next call overwrites it; a caller copies what it wants to keep.
    static xc8 sBuff[1024];
    xui32      len = 0;
    sBuff[0] = '\0';
    if (uri == nullptr || sipMsgEncodeSipUri(uri, sBuff, sizeof(sBuff), &len) != sipRtn_OK) {
        sBuff[0] = '\0';
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s makek string fail", "sipDlgUtilMakeStr", "uri");
        return sBuff;
    }
    sBuff[len < sizeof(sBuff) ? len : sizeof(sBuff) - 1] = '\0';
    return sBuff;
}

// Text that does not fit is cut and sipRtn_OK still returned. With buffLen 8, "sip:a" and "sip:b"
// give "sip:a,s".
SipRtn sipDlgUtilMakeStr(xui32 uriNum, const SipDlgURI* uris, xc8* buff, xui32 buffLen)
{
    if (buff == nullptr || buffLen == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid arg. buff(%p) buffLen(%u)", "sipDlgUtilMakeStr",
             static_cast<void*>(buff), buffLen);
        return sipRtn_BadArg;
    }
    xui32 used = 0;
    buff[0] = '\0';
    // Room for a comma and the terminator is required before each round, so that buffLen - 1 -
    // used cannot wrap below zero after the comma.
    for (xui32 i = 0; i < uriNum && uris != nullptr && used + 1 < buffLen; i++) {
        if (i > 0)
            buff[used++] = ',';
        size_t n = strnlen(uris[i], SIP_DLG_URI_LEN);
        if (n > buffLen - 1 - used)
            n = buffLen - 1 - used;
        memcpy(buff + used, uris[i], n);
        used += (xui32)n;
    }
    buff[used < buffLen ? used : buffLen - 1] = '\0';
    return sipRtn_OK;
}

// Splits by uriNum, not by the commas found: the last URI takes the rest of the text. "a,b,c" with
// uriNum 2 gives "a" and "b,c".
SipRtn sipDlgUtilDelimitURI(const xc8* string, xui32 uriNum, SipDlgURI* uris, xui32 buffNum)
{
    const char* fn = "sipDlgUtilDelimitURI";
    if (uriNum > buffNum) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : uriNum(%u) > buffNum(%u)", fn, uriNum, buffNum);
        return sipRtn_ResourceLimit;
    }
    if (uriNum == 0)
        return sipRtn_OK;
    if (string == nullptr || uris == nullptr)
        return sipRtn_BadArg;
    const xc8* p = string;
    for (xui32 i = 0; i < uriNum; i++) {
        const xc8* comma = i + 1 < uriNum ? strchr(p, ',') : nullptr;
        // Fewer commas than uriNum needs is an error; the entries before this one have been
        // written by then.
        if (i + 1 < uriNum && comma == nullptr) {
            if (ULOG_ON(LOG_MIN, MOD_APP)) {
                xc8 text[512];
                sipMsgUtilLogText(string, (xui32)strlen(string), text, sizeof(text));
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid string(%s) uriNum(%u) err(%u:%s) ", fn, text,
                        uriNum, (unsigned)sipRtn_BadArg, STR_SipRtn(sipRtn_BadArg));
            }
            return sipRtn_BadArg;
        }
        // strnlen stops at SIP_DLG_URI_LEN, so a longer last URI yields exactly that length and is
        // refused below, where one byte is kept for the terminator.
        size_t n = comma ? (size_t)(comma - p) : strnlen(p, SIP_DLG_URI_LEN);
        if (n > SIP_DLG_URI_LEN - 1)
            return sipRtn_BuffOverflow;
        memcpy(uris[i], p, n);
        uris[i][n] = '\0';
        if (comma)
            p = comma + 1;
    }
    return sipRtn_OK;
}
