// What the notifier's and the subscriber's handlers read alike from a
// request or a response: its URIs, its Allow-Events, the expiry stamp and
// the reason of a Subscription-State.
#include <cstring>

#include "BASE/Util/USipMask.h"
#include "SipSubsHdlr.h"
#include "SipSubsInt.h"
#include "SipSubsMachHdlr.h"

namespace sipsubs {

namespace {

// Reads parts of a SIP message into the caller's buffers or the context, stamps the expiry time
// and maps termination reasons. The readers build their text in a local buffer and copy it out at
// the end, so a value that cannot be read or is empty leaves the earlier text in place. None of
// them returns an error, so a caller that must tell a new value from an old one has to clear the
// target first.
constexpr xui32 kMaxAllowEvtValues = 255;

// The canonical form of a From or To URI into out, when not empty.
void readCanUri(const SipSubsCtx* c, SipMsgId msgId, SipMsgPDU pdu, xc8* out, const char* src)
{
    const char* name = pdu == sipMsgPDU_From ? "From" : "To";
    SipFromTo   ft{};
    SipRtn      rtn = sipMsgGetValue(msgId, pdu, &ft, sizeof(ft), 0);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "subsId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx sipMsgPDU_%s)", sid(c),
             STR_SipRtn(rtn), (unsigned long)msgId, name);
        return;
    }
    xc8   buf[SIP_SUBS_URI_LEN];
    xui32 len = 0;
    if ((rtn = sipMsgEncodeSipUri2Canonical(&ft.mUri, buf, sizeof(buf), &len, uFalse)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "subsId:0x%lx) FAIL sipMsgEncodeSipUri2Canonical(rtn:%s %s-URI)", sid(c),
             STR_SipRtn(rtn), name);
        return;
    }
    // len leaves out the terminator, hence the extra byte. The target must hold SIP_SUBS_URI_LEN
    // bytes.
    if (len != 0)
        memcpy(out, buf, len + 1);
}

} // namespace

void readReqUris(const SipSubsCtx* pSubsCtx, SipMsgId msgId, xc8* origReqUri, xc8* fromCanUri, xc8* toCanUri,
                 const char* src)
{
    SipStartLineValue sl{};
    // Choice 1 is the request line, the arm of the union read below. For a response origReqUri
    // keeps its text.
    if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) == sipRtn_OK && sl.choice == 1) {
        xc8   buf[SIP_SUBS_URI_LEN];
        xui32 len = 0;
        if (sipMsgEncodeSipUri(&sl.u.mRequest.mUri, buf, sizeof(buf), &len) == sipRtn_OK)
            memcpy(origReqUri, buf, len + 1);
    }
    readCanUri(pSubsCtx, msgId, sipMsgPDU_From, fromCanUri, src);
    readCanUri(pSubsCtx, msgId, sipMsgPDU_To, toCanUri, src);
}

void readAllowEvents(SipSubsCtx* pSubsCtx, SipMsgId msgId, const char* src)
{
    xc8   name[] = "Allow-Events";
    xui32 cnt = 0;
    if (sipMsgGetHdrValueCount(msgId, name, &cnt) != sipRtn_OK || cnt == 0)
        return;
    if (cnt > kMaxAllowEvtValues)
        cnt = kMaxAllowEvtValues;
    xc8    list[SIP_SUBS_ALLOW_EVTS_LEN];
    size_t len = 0;
    // Ends early once the list is full, as no further value could add a character.
    for (xui32 i = 0; i < cnt && len < sizeof(list) - 1; i++) {
        SipMsgHdrValue v{};
        if (sipMsgGetHdrValue(msgId, name, &v, i) != sipRtn_OK || v.mValue == nullptr)
            continue;
        // Depends on what is already in the list and not on i, so a skipped first value leaves no
        // leading comma.
        const size_t sep = len == 0 ? 0 : 1;
        size_t       n = v.mLength;
        // Cuts the value that no longer fits. With 512 bytes, len 508 and a value of 10, 508 + 1 +
        // 10 exceeds 511, so n becomes 2 and len ends at 511. The loop condition keeps len below
        // 511 here, so the subtraction cannot wrap.
        if (len + sep + n > sizeof(list) - 1)
            n = sizeof(list) - 1 - len - sep;
        if (sep != 0)
            list[len] = ',';
        memcpy(list + len + sep, v.mValue, n);
        len += sep + n;
    }
    // A message without a readable value does not wipe the list learnt earlier.
    if (len == 0)
        return;
    list[len] = '\0';
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS)) {
        xc8 text[SIP_SUBS_ALLOW_EVTS_LEN * 2];
        sipMsgUtilLogText(list, (xui32)len, text, sizeof(text));
        ULOG(LOG_DEB3, MOD_LIBPS, src, "subsId:0x%lx) Allow-Events header value(%s)", sid(pSubsCtx), text);
    }
    memcpy(pSubsCtx->rmtAllowEvts, list, len + 1);
}

// One clock reading serves both fields, so they lie exactly expires seconds apart.
// sipSubsMsgAddSubsStateHdr later takes the remaining time from expireTime: stamped with 3600, a
// NOTIFY 600 seconds later carries 3000.
void stampExpiry(SipSubsCtx* pSubsCtx, xui32 expires)
{
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    pSubsCtx->timeInfo.lastSubsTime = now;
    pSubsCtx->timeInfo.expireTime = now;
    pSubsCtx->timeInfo.expireTime.tv_sec += (time_t)expires;
}

SipSubsEventRsnVal eventRsnOf(const SipSubStateValue& v)
{
    // Looks at mReason without its presence bit, so the caller has to know that the header carried
    // a reason. A value not listed becomes Unknown.
    switch (v.mReason) {
    case sipEventReasonValue_deactivated:
        return sipSubsEventRsnVal_Deactivated;
    case sipEventReasonValue_probation:
        return sipSubsEventRsnVal_Probation;
    case sipEventReasonValue_rejected:
        return sipSubsEventRsnVal_Rejected;
    case sipEventReasonValue_timeout:
        return sipSubsEventRsnVal_Timeout;
    case sipEventReasonValue_giveup:
        return sipSubsEventRsnVal_Giveup;
    case sipEventReasonValue_noresource:
        return sipSubsEventRsnVal_Noresource;
    }
    return sipSubsEventRsnVal_Unknown;
}

// The comparison is exact and case-sensitive, so "Refer" gives false.
bool isRefer(const SipSubsCtx* pSubsCtx) { return strcmp(pSubsCtx->event, "refer") == 0; }

} // namespace sipsubs
