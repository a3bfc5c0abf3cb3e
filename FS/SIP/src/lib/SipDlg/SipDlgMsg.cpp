// Header readers, impact of failure responses and usage values of the
// dialog layer.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace {

// Reads the header values a dialog is matched and built from, and copies them into buffers the
// caller owns. The From and To readers share one helper and the Route and Record-Route readers
// another; failures of the stack's getters are mostly logged and handed back unchanged. A route
// set is a run of NUL-terminated URIs packed end to end in a fixed room, with the count kept
// beside it, so the set helpers must agree on that layout. The rest sorts failure codes by how
// much they end, and reads or writes the call and subscription bindings of a dialog record.
const char kSrc[] = "SipDlgMsg.cpp";

// An absent header is the caller's to judge (a 1xx or the 200 of a BYE
// needs no Contact); any other failure is one.
SipRtn readFail(const char* fn, const char* what, SipMsgId msgId, SipRtn rtn)
{
    // A value of a peer's that does not read: whoever refuses the message
    // counts it.
    const unsigned int lev = rtn == sipRtn_NotExist ? LOG_DEB2 : LOG_DEB0;
    ULOG(lev, MOD_APP, kSrc, "<%s> get %s from msg(%u) fail. err(%u:%s)", fn, what, (unsigned)msgId, (unsigned)rtn,
         STR_SipRtn(rtn));
    return rtn;
}

// Reads the typed value first even when just one part is wanted, so a header that does not read
// fails before an output is written. A null pointer or zero length skips that output, as sendKey
// does for the URI.
SipRtn getFromTo(const char* fn, SipMsgPDU pdu, const char* what, SipMsgId msgId, xc8* uri, xui32 uriLen,
                 xc8* tag, xui32 tagLen)
{
    SipFromTo ft;
    SipRtn    rtn = sipMsgGetValue(msgId, pdu, &ft, sizeof(ft), 0);
    if (rtn != sipRtn_OK)
        return readFail(fn, what, msgId, rtn);
    xui32 len = 0;
    if (uri != nullptr && uriLen != 0 && (rtn = sipMsgGetUriText(msgId, pdu, 0, uFalse, uri, uriLen, &len)) != sipRtn_OK)
        return readFail(fn, what, msgId, rtn);
    if (tag != nullptr && tagLen != 0) {
        // A missing tag is a success with an empty string, which the receive path tests to tell a
        // request that opens a dialog from one inside it.
        if (ft.bit_mask & SipFromTo_tag_present)
            sipDlgCopyText(tag, tagLen, ft.mTag, sizeof(ft.mTag));
        else
            tag[0] = '\0';
    }
    return sipRtn_OK;
}

// whole: each value's URI as it came, every parameter kept, as a route set
// holds it (RFC 3261 12.1.1); else as the stack's typed URI holds it, the
// form dialog keys compare.
SipRtn getUriList(const char* fn, SipMsgPDU pdu, SipMsgId msgId, bool whole, xc8* set, xui32 room, xui32* uriNum,
                  xui32 maxUri)
{
    const char* what = pdu == sipMsgPDU_Route ? "Route" : "Record-Route";
    // The caller may use set and uriNum only after sipRtn_OK: a failure halfway leaves earlier
    // values in set and uriNum unwritten.
    if (set == nullptr || uriNum == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %s is null", fn, set == nullptr ? "uris" : "uriNum");
        return sipRtn_BadArg;
    }
    xui32 num = 0;
    SipRtn rtn = sipMsgGetValueCount(msgId, pdu, &num); // no header: 0
    if (rtn != sipRtn_OK)
        return readFail(fn, what, msgId, rtn);
    // Checked before a value is read, so too many values cost no decoding. With maxUri 32, 32
    // values pass and 33 give sipRtn_ResourceLimit.
    if (num > maxUri) {
        if (pdu == sipMsgPDU_Route)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> too many %s's number(%u) maxUri(%u)", fn, what, num, maxUri);
        else
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  Record-Route number(%u) is over max number(%u)", fn, num, maxUri);
        return sipRtn_ResourceLimit;
    }
    xui32 used = 0;
    for (xui32 i = 0; i < num; i++) {
        SipUri uri;
        xc8    text[SIP_DLG_ROUTE_ROOM];
        xui32  len = 0;
        // Whole or not, a value reads as the typed URI: the form a dialog's
        // key compares.
        if ((rtn = sipMsgGetValue(msgId, pdu, &uri, sizeof(uri), i)) != sipRtn_OK)
            return readFail(fn, what, msgId, rtn);
        rtn = whole ? sipMsgGetUriText(msgId, pdu, i, uFalse, text, sizeof(text), &len)
                    : sipMsgEncodeSipUri(&uri, text, sizeof(text), &len);
        // Longer than any set holds: as a set that does not fit.
        if (rtn != sipRtn_OK && rtn != sipRtn_BuffOverflow)
            return readFail(fn, what, msgId, rtn);
        // Overflow of the local text and lack of space in the set end alike in
        // sipRtn_ResourceLimit, which the receive path turns into an answer naming the bound.
        if (rtn != sipRtn_OK || !sipDlgRouteSetAdd(set, room, &used, text, (xui32)strnlen(text, len))) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> %s values of msg(%u) longer than a route set holds(%u bytes)", fn,
                 what, (unsigned)msgId, (unsigned)room);
            return sipRtn_ResourceLimit;
        }
    }
    *uriNum = num;
    return sipRtn_OK;
}

} // namespace

// Returns the bytes num values take, terminators included, or room + 1 when they do not all end
// within room. Two values of 5 characters take 12 bytes; with room 11 the second finds no
// terminator in its 5 bytes left, and the result is 12, above room.
xui32 sipDlgRouteSetLen(const xc8* set, xui32 room, xui32 num)
{
    xui32 used = 0;
    for (xui32 i = 0; i < num; i++) {
        if (used >= room)
            return room + 1;
        const xui32 len = (xui32)strnlen(set + used, room - used);
        // strnlen stopping at the limit means no terminator was found, so stepping on would leave
        // the set.
        if (len == room - used)
            return room + 1;
        used += len + 1;
    }
    return used;
}

// Returns 0 and leaves dst untouched when the set is empty or does not end within room, so the
// count returned must be stored with the copy. The two buffers must not overlap.
xui32 sipDlgRouteSetCopy(xc8* dst, const xc8* set, xui32 room, xui32 num, xui32 mod)
{
    const xui32 len = sipDlgRouteSetLen(set, room, num);
    if (num == 0 || len > room)
        return 0;
    memcpy(dst, set, len);
    // The level is tested once here so that the values are not walked when nothing would be
    // logged.
    if (ULOG_ON(LOG_INFO, mod)) {
        const xc8* v = dst;
        for (xui32 i = 0; i < num; i++, v = sipDlgRouteNext(v))
            uLogGen(LOG_INFO, kSrc, __LINE__, "%d) route[%s]", (int)i, v);
    }
    return num;
}

// Appends one value and its terminator, or changes nothing and returns false. With room 10 and 6
// bytes used, 3 characters fit and bring the use to 10, while 4 are refused for want of the
// terminator's byte.
bool sipDlgRouteSetAdd(xc8* set, xui32 room, xui32* pUsed, const xc8* text, xui32 len)
{
    // The first test must come first: were the used count above room, the unsigned subtraction
    // would wrap to a huge space.
    if (*pUsed > room || len >= room - *pUsed)
        return false;
    memcpy(set + *pUsed, text, len);
    set[*pUsed + len] = '\0';
    *pUsed += len + 1;
    return true;
}

// Cuts text that is too long without telling the caller, and ends dst with a NUL unless size is 0.
// The source needs no terminator within srcMax, and memmove allows it to overlap dst.
void sipDlgCopyText(xc8* dst, xui32 size, const xc8* src, xui32 srcMax)
{
    if (size == 0)
        return;
    size_t n = strnlen(src, srcMax);
    if (n > size - 1)
        n = size - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
}

// Tells whether a failure ends the whole dialog, just the usage it came in, or the one
// transaction. A code not listed, such as 486 or 503, falls to the transaction, so a new code that
// ends more must be added here.
SipDlgTrsImpact sipDlgMsgGetImpact(xui16 respCode)
{
    switch (respCode) {
    case 404: case 410: case 416: case 482: case 483: case 484: case 485: case 502: case 604:
        return sipDlgTrsImpact_Dialog;
    case 405: case 480: case 481: case 489: case 501:
        return sipDlgTrsImpact_Usage;
    default:
        return sipDlgTrsImpact_Transaction;
    }
}

// A class outside 1xx to 6xx, such as the none a request carries, is logged as invalid and
// answered with uFalse, so callers should ask about responses.
Boolean SIP_DLG_IS_NON_2xx_FINAL(SipRspCls rspCls)
{
    switch (rspCls) {
    case sipRspCls_3xx: case sipRspCls_4xx: case sipRspCls_5xx: case sipRspCls_6xx:
        return uTrue;
    case sipRspCls_1xx: case sipRspCls_2xx:
        return uFalse;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid %s", "SIP_DLG_IS_NON_2xx_FINAL", STR_SipRspCls(rspCls));
        return uFalse;
    }
}

SipRtn sipDlgMsgGetFrom(SipMsgId msgId, xc8* uri, xui32 uriLen, xc8* tag, xui32 tagLen)
{
    return getFromTo("sipDlgMsgGetFrom", sipMsgPDU_From, "From", msgId, uri, uriLen, tag, tagLen);
}

SipRtn sipDlgMsgGetTo(SipMsgId msgId, xc8* uri, xui32 uriLen, xc8* tag, xui32 tagLen)
{
    return getFromTo("sipDlgMsgGetTo", sipMsgPDU_To, "To", msgId, uri, uriLen, tag, tagLen);
}

// A null callID just checks that the header reads. A value longer than callIDLen is cut and still
// returns sipRtn_OK.
SipRtn sipDlgMsgGetCallID(SipMsgId msgId, xc8* callID, xui32 callIDLen)
{
    SipCallIdValue v;
    SipRtn         rtn = sipMsgGetValue(msgId, sipMsgPDU_CallId, v, sizeof(v), 0);
    if (rtn != sipRtn_OK)
        return readFail("sipDlgMsgGetCallID", "Call-ID", msgId, rtn);
    if (callID != nullptr)
        sipDlgCopyText(callID, callIDLen, v, sizeof(v));
    return sipRtn_OK;
}

// The URI flag is uTrue here and for the Request-URI, uFalse for From and To. uriFits measures
// lengths with the same flags, so both places must change together.
SipRtn sipDlgMsgGetContact(SipMsgId msgId, xc8* uri, xui32 uriLen)
{
    const char* fn = "sipDlgMsgGetContact";
    if (uri == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %s is null", fn, "uri");
        return sipRtn_BadArg;
    }
    xui32  len = 0;
    SipRtn rtn = sipMsgGetUriText(msgId, sipMsgPDU_Contact, 0, uTrue, uri, uriLen, &len);
    return rtn != sipRtn_OK ? readFail(fn, "Contact", msgId, rtn) : sipRtn_OK;
}

SipRtn sipDlgMsgGetCSeq(SipMsgId msgId, xui32* pCSeq)
{
    SipCSeqValue v;
    SipRtn       rtn = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &v, sizeof(v), 0);
    if (rtn != sipRtn_OK)
        return readFail("sipDlgMsgGetCSeq", "CSeq", msgId, rtn);
    if (pCSeq != nullptr)
        *pCSeq = v.mCount;
    return sipRtn_OK;
}

// Refuses a response before reading the URI, since its start line carries a status and no
// Request-URI.
SipRtn sipDlgMsgGetReqURI(SipMsgId msgId, xc8* uri, xui32 uriLen)
{
    const char* fn = "sipDlgMsgGetReqURI";
    if (uri == nullptr || uriLen == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %s is null", fn, "uri");
        return sipRtn_BadArg;
    }
    SipMsgType type = sipMsgType_Request;
    SipRtn     rtn = sipMsgGetMsgType(msgId, &type);
    if (rtn != sipRtn_OK)
        return readFail(fn, "Start-Line", msgId, rtn);
    if (type != sipMsgType_Request) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> msgId(%u) is not request. %s", fn, (unsigned)msgId,
             STR_SipRtn(sipRtn_BadArg));
        return sipRtn_BadArg;
    }
    xui32 len = 0;
    if ((rtn = sipMsgGetUriText(msgId, sipMsgPDU_StartLine, 0, uTrue, uri, uriLen, &len)) != sipRtn_OK)
        return readFail(fn, "Request-URI", msgId, rtn);
    return sipRtn_OK;
}

// Gives the typed form, the one to compare with dialog keys; confirmedOf builds its lookup key
// from it.
SipRtn sipDlgMsgGetRecRouteURI(SipMsgId msgId, xc8* set, xui32 room, xui32* uriNum, xui32 maxUri)
{
    return getUriList("sipDlgMsgGetRecRouteURI", sipMsgPDU_RecRoute, msgId, false, set, room, uriNum, maxUri);
}

// Gives the values as received, parameters included, for a set that is kept for routing and not
// compared.
SipRtn sipDlgMsgGetRecRouteSet(SipMsgId msgId, xc8* set, xui32 room, xui32* uriNum, xui32 maxUri)
{
    return getUriList("sipDlgMsgGetRecRouteSet", sipMsgPDU_RecRoute, msgId, true, set, room, uriNum, maxUri);
}

SipRtn sipDlgMsgGetRoute(SipMsgId msgId, xc8* set, xui32 room, xui32* uriNum, xui32 maxUri)
{
    return getUriList("sipDlgMsgGetRoute", sipMsgPDU_Route, msgId, false, set, room, uriNum, maxUri);
}

// Brings one stored value to the form getUriList gives when not whole, by decoding and encoding it
// again, so it can be compared with a key. The static buffer allows one call at a time.
SipRtn sipDlgRouteKeyForm(const xc8* value, xc8* out, xui32 size, xui32* pLen)
{
    static xc8  text[SIP_DLG_ROUTE_ROOM];
    const xui32 n = (xui32)strnlen(value, sizeof(text));
    // No terminator within the buffer, so the copy of n + 1 bytes below would run past it.
    if (n == sizeof(text))
        return sipRtn_BuffOverflow;
    memcpy(text, value, n + 1);
    SipUri uri;
    SipRtn rtn = sipMsgDecode2SipUri(text, n, &uri);
    return rtn != sipRtn_OK ? rtn : sipMsgEncodeSipUri(&uri, out, size, pLen);
}

// Returns sipRtn_OK when the tag is listed, sipRtn_NotExist when it is not or there is no such
// header, and another code on failure; callers must not read every other code as absent.
SipRtn sipDlgMsgIsRequire(SipMsgId msgId, const xc8* extTag)
{
    const char* fn = "sipDlgMsgIsRequire";
    if (extTag == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : extTag is null.", fn);
        return sipRtn_BadArg;
    }
    xc8   name[] = "Require";
    xui32 count = 0;
    SipRtn rtn = sipMsgGetHdrValueCount(msgId, name, &count);
    if (rtn == sipRtn_NotExist)
        return sipRtn_NotExist;
    if (rtn != sipRtn_OK)
        return rtn;
    size_t tagLen = strlen(extTag);
    for (xui32 i = 0; i < count; i++) {
        SipMsgHdrValue v{};
        // A value that does not read is logged and skipped, so a match further on still counts.
        if ((rtn = sipMsgGetHdrValue(msgId, name, &v, i)) != sipRtn_OK) {
            readFail(fn, "Require", msgId, rtn);
            continue;
        }
        // Length and bytes must both match, case included: 100rel does not match 100rel2 or
        // 100REL.
        if (v.mLength == tagLen && memcmp(v.mValue, extTag, tagLen) == 0)
            return sipRtn_OK;
    }
    return sipRtn_NotExist;
}

// Leaves buff a terminated string whenever it is given with some length, empty if encoding fails,
// so callers can print it without checking a result.
void sipDlgMsgTrace(SipMsgId msgId, xc8* buff, xui32 buffLen)
{
    const char* fn = "sipDlgMsgTrace";
    if (buff == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %s is null", fn, "buff");
        return;
    }
    if (buffLen == 0)
        return;
    buff[0] = '\0';
    xui32  len = 0;
    // One byte is held back for the terminator written at the end.
    SipRtn rtn = sipMsgEncode(msgId, buff, buffLen - 1, &len);
    if (rtn != sipRtn_OK) {
        buff[0] = '\0';
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : encode msg(%lu) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (unsigned)rtn, STR_SipRtn(rtn));
        return;
    }
    buff[len < buffLen ? len : buffLen - 1] = '\0';
}

// On a null record or a usage other than call or subscription the outputs stay as they were, so
// callers set them beforehand. sipDlgUsage_None is refused too, and the receive path resolves it
// from the dialog first.
void sipDlgGetUsageInfo(SipDlgCTX* pDLG, SipDlgUsage usage, Boolean* pBind, SipDlgUsageVal* pUsageInfo)
{
    const char* fn = "sipDlgGetUsageInfo";
    if (pDLG == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgCTX is NULL", fn);
        return;
    }
    if (usage != sipDlgUsage_Call && usage != sipDlgUsage_Subscription) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
        return;
    }
    bool call = usage == sipDlgUsage_Call;
    if (pBind != nullptr)
        *pBind = call ? pDLG->mCallBind : pDLG->mSubsBind;
    if (pUsageInfo != nullptr)
        *pUsageInfo = call ? pDLG->mCallUsage : pDLG->mSubsUsage;
}

// Writes the binding and its value together and leaves the other usage alone, so one dialog can
// carry a call and a subscription at once.
void sipDlgSetUsageInfo(SipDlgCTX* pDLG, SipDlgUsage usage, Boolean bind, SipDlgUsageVal usageInfo)
{
    const char* fn = "sipDlgSetUsageInfo";
    if (pDLG == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgCTX is NULL", fn);
        return;
    }
    if (usage == sipDlgUsage_Call) {
        pDLG->mCallBind = bind;
        pDLG->mCallUsage = usageInfo;
    } else if (usage == sipDlgUsage_Subscription) {
        pDLG->mSubsBind = bind;
        pDLG->mSubsUsage = usageInfo;
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
    }
}
