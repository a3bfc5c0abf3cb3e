// The SIP part of a charging record, from one stored message.
#include <cstddef>
#include <cstring>

#include "BASE/Util/ULogTally.h"
#include "BcmSipMsgInt.h"
#include "MSG/MSG_FORMAT_CDRM.h"

using namespace bcmSipMsg;

namespace {

xc8 kHdrEvent[] = "Event";
xc8 kHdrContType[] = "Content-Type";
xc8 kHdrContDisp[] = "Content-Disposition";
xc8 kHdrCallId[] = "Call-ID";
xc8 kHdrPAI[] = "P-Asserted-Identity";
xc8 kHdrPAU[] = "P-Associated-URI";
xc8 kHdrPANI[] = "P-Access-Network-Info";
xc8 kHdrAcceptContact[] = "Accept-Contact";

// A URI is encoded here first and copied to its field afterwards.
constexpr xui32 kUriWorkLen = 1024;

// A peer's value into a record's field whole; one past the field leaves it
// empty (a prefix would be another value), counted.
void keep(xc8* field, xui32 size, const xc8* s, xui32 n)
{
    static ULogTally sEmpty(LOG_INFO, MOD_APP, kSrc,
                            "charging record fields left empty, the peer's value past the field");
    if (!copyWhole(field, size, s, n))
        sEmpty.mAdd();
}

// Value idx of hdr without trailing blanks, whole in its field; a value the
// message lacks leaves the field empty.
template <size_t N>
void rawValue(SipMsgId msgId, xc8* hdr, xui32 idx, xc8 (&field)[N])
{
    SipMsgHdrValue v{};
    if (sipMsgGetHdrValue(msgId, hdr, &v, idx) != sipRtn_OK)
        return;
    v = trimmed(v);
    keep(field, (xui32)N, v.mValue, v.mLength);
}

xui32 valueCount(SipMsgId msgId, xc8* hdr)
{
    xui32 n = 0;
    if (sipMsgGetHdrValueCount(msgId, hdr, &n) != sipRtn_OK)
        return 0;
    return n;
}

// The count of values and the first ones, as far as the fields reach.
template <size_t K, size_t N>
void valueList(SipMsgId msgId, xc8* hdr, xui32* pNum, xc8 (&fields)[K][N])
{
    *pNum = valueCount(msgId, hdr);
    for (xui32 i = 0; i < *pNum && i < K; ++i)
        rawValue(msgId, hdr, i, fields[i]);
}

xui32 typedNumber(SipMsgId msgId, SipMsgPDU pdu)
{
    xui32 v = 0;
    if (sipMsgGetValue(msgId, pdu, &v, sizeof(v), 0) != sipRtn_OK)
        return 0;
    return v;
}

template <size_t N>
void fromTo(SipMsgId msgId, bool to, xc8 (&field)[N])
{
    static xc8 work[kUriWorkLen];
    Boolean ok = to ? bcmSipMsgGetToURI(msgId, work, sizeof(work), uTrue)
                    : bcmSipMsgGetFromURI(msgId, work, sizeof(work), uTrue);
    if (ok != uFalse)
        keep(field, (xui32)N, work, (xui32)strnlen(work, sizeof(work)));
}

template <size_t N>
void contact(SipMsgId msgId, xc8 (&field)[N])
{
    static xc8 work[kUriWorkLen];
    SipContactValue c;
    if (sipMsgGetValue(msgId, sipMsgPDU_Contact, &c, sizeof(c), 0) != sipRtn_OK)
        return;
    if (c.mSTAR != uFalse) {
        copyText(field, (xui32)N, "*", 1);
        return;
    }
    xui32 len = 0;
    if (sipMsgEncodeSipUri2Canonical(&c.mUri, work, sizeof(work), &len, uTrue) == sipRtn_OK)
        keep(field, (xui32)N, work, len);
}

}  // namespace

void bcmUtilFillCDRSipInfo(CSCF_ChargingInfo_NF* pCharInfo, B_CallTicketType callticketType, SipMsgId msgId)
{
    if (pCharInfo == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s is NULL", "pCharInfo");
        return;
    }
    CSCF_ChargingInfo_NF& r = *pCharInfo;
    // The texts and counts of the SIP part; the body text only needs its
    // terminator, the reader stops there.
    memset(r.mSIPMethod, 0, offsetof(CSCF_ChargingInfo_NF, mSdpMediaType) - offsetof(CSCF_ChargingInfo_NF, mSIPMethod));
    r.mSdp[0] = '\0';
    if (msgId == 0)
        return;

    SipMethod method = sipMethod_REGISTER;
    SipRspCls cls = sipRspCls_none;
    xui16 code = 0;
    SipRtn rtn = sipMsgGetType(msgId, &method, &cls, &code);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgGetType() rtn(%u:%s)", (unsigned)rtn, STR_SipRtn(rtn));
        return;
    }
    const xc8* name = STR_SipMethod(method, uTrue);
    copyText(r.mSIPMethod, sizeof(r.mSIPMethod), name, (xui32)strlen(name));
    r.mSIPResponse = code;

    rawValue(msgId, kHdrEvent, 0, r.mEvent);
    r.mExpires = typedNumber(msgId, sipMsgPDU_Expires);
    rawValue(msgId, kHdrContType, 0, r.mContentType);
    r.mContentLength = typedNumber(msgId, sipMsgPDU_ContLength);
    rawValue(msgId, kHdrContDisp, 0, r.mContentDisposition);
    rawValue(msgId, kHdrCallId, 0, r.mUserSessionID);

    if (code == 0) {
        xc8 uri[sizeof(r.mReqUri) + 1];
        xui32 used = 0;
        SipMethod m;
        if (sipMsgGetReqLine(msgId, &m, uri, sizeof(uri), &used) == sipRtn_OK)
            keep(r.mReqUri, sizeof(r.mReqUri), uri, (xui32)strnlen(uri, sizeof(uri)));
    }
    fromTo(msgId, false, r.mFrom);
    fromTo(msgId, true, r.mTo);
    contact(msgId, r.mContact);
    if (bcmSipMsgGetUEIP(msgId, r.mPZQUEIP, sizeof(r.mPZQUEIP)) == uFalse)
        r.mPZQUEIP[0] = '\0';

    if (callticketType == CallTicketType_ATTEMPT)
        valueList(msgId, kHdrPAI, &r.mCallingPAssertedIDNum, r.mCallingPAssertedID);
    else if (callticketType == CallTicketType_START)
        valueList(msgId, kHdrPAI, &r.mCalledPAssertedIDNum, r.mCalledPAssertedID);
    valueList(msgId, kHdrPAU, &r.mPAssociatedURINum, r.mPAssociatedURI);
    rawValue(msgId, kHdrPANI, 0, r.mPAccessNetworkInfo);
    rawValue(msgId, kHdrAcceptContact, 0, r.mAcceptContact);

    // The media type is read from the whole body where the store holds it;
    // the field keeps the body only whole. mContentType says nothing here:
    // a Content-Type past its field (a multipart boundary) leaves it empty.
    SipMsgBody body{};
    if (bcmSipMsgGetSdpBodyRef(msgId, &body) == uFalse || body.mLength == 0) {
        r.mSdpMediaType = MediaType_NONE;
        return;
    }
    r.mSdpMediaType = bcmSipMsgGetMediaType(body.mValue, body.mLength);
    keep(r.mSdp, sizeof(r.mSdp), body.mValue, body.mLength);
}
