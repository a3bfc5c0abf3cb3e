// SUBSCRIBE, REFER and NOTIFY and their responses with the subscription
// headers; the sends on a subscription's dialog.
#include "FS/SIP/SipSubsMgr/SipSubsMsg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "SipSubsInt.h"

namespace {

// Builds the requests and responses of a subscription and sends them on its dialog. The two make
// functions let the dialog create a bare message and then add headers chosen by side, method and
// code; if a required header fails they delete the message, so the caller gets an id for a
// complete one only. Sends go through sipSubsSendMsg, which deletes a message the dialog refuses.
// sipSubsSendReq and sipSubsSendRsp need no context and send bare messages. The text headers are
// formatted in static buffers without a lock, so two calls for the same header must not overlap.
const char kSrc[] = "SipSubsMsg.cpp";

#define MSG_MIN(...) ULOG(LOG_MIN, MOD_LIBPS, kSrc, __VA_ARGS__)
#define MSG_DEB2(...) ULOG(LOG_DEB2, MOD_LIBPS, kSrc, __VA_ARGS__)

inline unsigned long ul(xui64 v) { return (unsigned long)v; }
inline const xc8* mName(SipMethod m) { return STR_SipMethod(m, uTrue); }

// The checks every adder starts with.
bool adderArgs(const SipSubsCtx* pSubsCtx, SipMsgId msgId)
{
    if (pSubsCtx == nullptr) {
        MSG_DEB2("%s is NULL", "pSubsCtx");
        return false;
    }
    if (pSubsCtx->subsId == 0) {
        MSG_MIN("SipSubsId is invalid");
        return false;
    }
    if (msgId == 0) {
        MSG_MIN("SipMsgId is invalid");
        return false;
    }
    return true;
}

// The message model copies the text: one buffer per header kind serves
// every call.
Boolean addText(SipMsgId msgId, xc8* name, xc8* buf, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
// The declaration above exists to carry the format attribute: argument 5 is the format and 6 the
// first value, so the compiler checks each call.
Boolean addText(SipMsgId msgId, xc8* name, xc8* buf, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0)
        return uFalse;
    // vsnprintf returns the length the text needed, not what it wrote. For 40 characters in a
    // buffer of 32, n is 40 and len becomes 31; using n would make the header read past the
    // buffer. Text that is too long is thus cut and not refused.
    const xui32 len = (size_t)n < size ? (xui32)n : (xui32)(size - 1);
    return sipMsgAddHdrValue(msgId, name, SipMsgHdrValue{buf, len}, uFalse) == sipRtn_OK ? uTrue : uFalse;
}

xc8 gAllowEvtsBuf[SIP_SUBS_EVT_PKG_LIST_LEN];
xc8 gAcceptBuf[32];
// A 32-bit number has at most 10 digits, so neither expiry buffer can cut its value.
xc8 gExpiresBuf[32];
xc8 gMinExpiresBuf[32];
xc8 gPaidBuf[128];

// Arrays and not string literals, because addText takes the name as a pointer to non-const.
xc8 kAllowEvents[] = "Allow-Events";
xc8 kAccept[] = "Accept";
xc8 kExpires[] = "Expires";
xc8 kMinExpires[] = "Min-Expires";
xc8 kPaid[] = "P-Asserted-Identity";

// A notifier answers SUBSCRIBE and REFER and sends NOTIFY; a subscriber the
// other way round.
bool requestFits(SipSubsType type, SipMethod m)
{
    // A context that is neither notifier nor subscriber fits no method, so no request is built for
    // it.
    if (type == sipSubsType_Notifier)
        return m == sipMethod_NOTIFY;
    if (type == sipSubsType_Subscriber)
        return m == sipMethod_SUBSCRIBE || m == sipMethod_REFER;
    return false;
}
bool responseFits(SipSubsType type, SipMethod m)
{
    // The mirror of requestFits. builderAnswers in SipSubsHdlr.cpp relies on the same split, so
    // change both together.
    if (type == sipSubsType_Notifier)
        return m == sipMethod_SUBSCRIBE || m == sipMethod_REFER;
    if (type == sipSubsType_Subscriber)
        return m == sipMethod_NOTIFY;
    return false;
}

// Sends a message made here; its failure has deleted it.
Boolean sendMade(SipDlgId dlgId, SipMsgId msgId, const char* okFn)
{
    // Also covers a dialog that reported success but left the id 0: sipSubsSendMsg refuses that
    // id, so the two callers need no test of their own.
    if (!sipSubsSendMsg(dlgId, msgId)) {
        MSG_MIN("FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", ul(dlgId), ul(msgId));
        return uFalse;
    }
    MSG_DEB2("OK %s(dlgId:0x%lx msgId:0x%lx)", okFn, ul(dlgId), ul(msgId));
    return uTrue;
}

} // namespace

Boolean sipSubsMsgAddEventHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddEventHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    // Event names the package the subscription is for, so an empty name fails the header, and with
    // it the request being built.
    if (pSubsCtx->event[0] == '\0') {
        MSG_MIN("subsId:0x%lx) no event package name in subscription context", ul(pSubsCtx->subsId));
        return uFalse;
    }
    SipEventValue v{};
    snprintf(v.mType, sizeof(v.mType), "%.*s", (int)sizeof(pSubsCtx->event), pSubsCtx->event);
    // SIP_SUBS_NULL_EVT_ID marks a subscription without an event id. The id is then left out and
    // its bit stays clear.
    if (strncmp(pSubsCtx->evtId, SIP_SUBS_NULL_EVT_ID, sizeof(pSubsCtx->evtId)) != 0) {
        v.bit_mask |= 0x1;
        snprintf(v.mID, sizeof(v.mID), "%.*s", (int)sizeof(pSubsCtx->evtId), pSubsCtx->evtId);
    }
    if (sipMsgAddValue(msgId, sipMsgPDU_Event, &v, sizeof(v), uFalse) != sipRtn_OK) {
        MSG_MIN("subsId:0x%lx) FAIL sipMsgAddValue(sipMsgPDU_Event)", ul(pSubsCtx->subsId));
        return uFalse;
    }
    return uTrue;
}

Boolean sipSubsMsgAddAllowEventsHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddAllowEventsHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    // The list belongs to the manager and not to the subscription, so every message advertises the
    // same packages. Without a manager the header fails, and so does the message being made.
    const SipSubsEntity* ent = SipSubsEntity::sInstance;
    if (ent == nullptr) {
        MSG_MIN("subsId:0x%lx) no subscription manager", ul(pSubsCtx->subsId));
        return uFalse;
    }
    return addText(msgId, kAllowEvents, gAllowEvtsBuf, sizeof(gAllowEvtsBuf), "%.*s",
                   (int)sizeof(ent->mEvtPkgList), ent->mEvtPkgList);
}

Boolean sipSubsMsgAddAcceptHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddAcceptHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    // Nothing to add counts as success, because sipSubsMsgMakeRequest drops the whole request on a
    // false.
    if (pSubsCtx->acceptCont[0] == '\0')
        return uTrue;
    return addText(msgId, kAccept, gAcceptBuf, sizeof(gAcceptBuf), "%.*s", (int)sizeof(pSubsCtx->acceptCont),
                   pSubsCtx->acceptCont);
}

Boolean sipSubsMsgAddExpiresHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, xui32 expires)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddExpiresHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    // 0 is written like any other number; in a SUBSCRIBE it asks for the end of the subscription.
    return addText(msgId, kExpires, gExpiresBuf, sizeof(gExpiresBuf), "%u", expires);
}

Boolean sipSubsMsgAddMinExpiresHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, xui32 expires)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddMinExpiresHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    return addText(msgId, kMinExpires, gMinExpiresBuf, sizeof(gMinExpiresBuf), "%u", expires);
}

Boolean sipSubsMsgAddPAssertedIdentityHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, const xc8* paid)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddPAssertedIdentityHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    // An empty identity is a failure here, unlike an empty Accept. sipSubsMsgMakeRequest therefore
    // tests paid before it calls.
    if (paid == nullptr || paid[0] == '\0') {
        MSG_DEB2("%s is NULL", "paid");
        return uFalse;
    }
    return addText(msgId, kPaid, gPaidBuf, sizeof(gPaidBuf), "%s", paid);
}

// *pReqMsgId is written in the success path alone; after a false the caller's variable is
// unchanged and there is nothing to delete.
Boolean sipSubsMsgMakeRequest(SipSubsCtx* pSubsCtx, SipMethod method, SipMsgId* pReqMsgId)
{
    SipFnSpan span(kSrc, "sipSubsMsgMakeRequest", __LINE__);
    if (pSubsCtx == nullptr) {
        MSG_DEB2("%s is NULL", "pSubsCtx");
        return uFalse;
    }
    const SipSubsId subsId = pSubsCtx->subsId;
    if (subsId == 0) {
        MSG_MIN("SipSubsId is invalid");
        return uFalse;
    }
    if (pReqMsgId == nullptr) {
        MSG_DEB2("%s is NULL", "pReqMsgId");
        return uFalse;
    }
    if (pSubsCtx->dlgId == 0) {
        MSG_MIN("SipDlgId is invalid");
        return uFalse;
    }
    // Tested before the dialog is asked for a message, so a method of the wrong side leaves
    // nothing to clean up.
    if (!requestFits(pSubsCtx->subsType, method)) {
        MSG_MIN("subsId:0x%lx) invalid SIP method(%s)", ul(subsId), mName(method));
        return uFalse;
    }
    SipMsgId msgId = 0;
    SipRtn   rtn = sipDlgMakeReq(pSubsCtx->dlgId, method, &msgId);
    if (rtn != sipRtn_OK) {
        MSG_MIN("subsId:0x%lx) FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)", ul(subsId), STR_SipRtn(rtn),
                ul(pSubsCtx->dlgId), mName(method));
        return uFalse;
    }
    if (msgId == 0) {
        MSG_MIN("subsId:0x%lx) OK sipDlgMakeReq. but, reqMsgId is invalid(dlgId:0x%lx)", ul(subsId),
                ul(pSubsCtx->dlgId));
        return uFalse;
    }
    // The chain stops at the first header that fails and keeps its name for the shared cleanup
    // below. Accept and Expires are for SUBSCRIBE; a REFER gets Event and Allow-Events.
    const char* failed = nullptr;
    if (!sipSubsMsgAddEventHdr(pSubsCtx, msgId))
        failed = "sipSubsMsgAddEventHdr";
    else if (!sipSubsMsgAddAllowEventsHdr(pSubsCtx, msgId))
        failed = "sipSubsMsgAddAllowEventsHdr";
    else if (method == sipMethod_SUBSCRIBE && !sipSubsMsgAddAcceptHdr(pSubsCtx, msgId))
        failed = "sipSubsMsgAddAcceptHdr";
    else if (method == sipMethod_SUBSCRIBE && !sipSubsMsgAddExpiresHdr(pSubsCtx, msgId, pSubsCtx->expires)) {
        // This branch logs the value as well, so it leaves failed null and has to delete and
        // return by itself.
        MSG_MIN("subsId:0x%lx) FAIL sipSubsMsgAddExpiresHdr(expires:%u)", ul(subsId), pSubsCtx->expires);
        sipMsgDelete(msgId);
        return uFalse;
    }
    if (failed != nullptr) {
        MSG_MIN("subsId:0x%lx) FAIL %s", ul(subsId), failed);
        // The message has not been sent and its id is not handed out, so nobody else could delete
        // it.
        sipMsgDelete(msgId);
        return uFalse;
    }
    // The request goes without an identity rather than not at all.
    if (method == sipMethod_SUBSCRIBE && pSubsCtx->paid[0] != '\0') {
        // A terminated copy, since paid may fill its field to the last byte while the adder and
        // the log line read up to a terminator.
        xc8 paid[SIP_SUBS_URI_LEN + 1];
        snprintf(paid, sizeof(paid), "%.*s", (int)sizeof(pSubsCtx->paid), pSubsCtx->paid);
        if (!sipSubsMsgAddPAssertedIdentityHdr(pSubsCtx, msgId, paid))
            MSG_MIN("subsId:0x%lx) FAIL sipSubsMsgAddPAssertedIdentityHdr(paid:%s)", ul(subsId), paid);
    }
    *pReqMsgId = msgId;
    return uTrue;
}

// The caller must have put the granted time into pSubsCtx->expires before asking for a 200, as
// that value goes into the header. As with a request, the id is written on success alone.
Boolean sipSubsMsgMakeResponse(SipSubsCtx* pSubsCtx, SipMethod method, xui16 rspCode, SipMsgId* pRspMsgId)
{
    SipFnSpan span(kSrc, "sipSubsMsgMakeResponse", __LINE__);
    if (pSubsCtx == nullptr) {
        MSG_DEB2("%s is NULL", "pSubsCtx");
        return uFalse;
    }
    const SipSubsId subsId = pSubsCtx->subsId;
    if (subsId == 0) {
        MSG_MIN("SipSubsId is invalid");
        return uFalse;
    }
    if (rspCode == 0) {
        MSG_DEB2("%s is zero", "rspCode");
        return uFalse;
    }
    if (pRspMsgId == nullptr) {
        MSG_DEB2("%s is NULL", "pRspMsgId");
        return uFalse;
    }
    if (!responseFits(pSubsCtx->subsType, method)) {
        MSG_MIN("subsId:0x%lx) invalid SIP method(%s)", ul(subsId), mName(method));
        return uFalse;
    }
    SipMsgId msgId = 0;
    SipRtn   rtn = sipDlgMakeResp(pSubsCtx->dlgId, method, rspCode, &msgId, 0, nullptr);
    if (rtn != sipRtn_OK) {
        MSG_MIN("subsId:0x%lx) FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s)", ul(subsId), STR_SipRtn(rtn),
                ul(pSubsCtx->dlgId), mName(method));
        return uFalse;
    }
    if (msgId == 0) {
        MSG_MIN("subsId:0x%lx) OK sipDlgMakeResp. but, rspMsgId is invalid(dlgId:0x%lx)", ul(subsId),
                ul(pSubsCtx->dlgId));
        return uFalse;
    }
    // responseFits has passed the method, so anything but NOTIFY is SUBSCRIBE or REFER here.
    const bool  toSubs = method != sipMethod_NOTIFY;
    const char* failed = nullptr;
    // The code picks the headers. A 200 to SUBSCRIBE or REFER states the granted time and the
    // known packages, and a 200 to NOTIFY just the packages. Other codes without a branch, such as
    // 400, go out as the dialog made them.
    if (toSubs && rspCode == 200) {
        if (!sipSubsMsgAddExpiresHdr(pSubsCtx, msgId, pSubsCtx->expires))
            failed = "sipSubsMsgAddExpiresHdr";
        else if (!sipSubsMsgAddAllowEventsHdr(pSubsCtx, msgId))
            failed = "sipSubsMsgAddAllowEventsHdr";
    } else if (toSubs && rspCode == 423) {
        // 423 says that the requested time is too short, and SIP wants Min-Expires with it so that
        // the peer can ask again with enough.
        if (!sipSubsMsgAddMinExpiresHdr(pSubsCtx, msgId, pSubsCtx->scParm.mMinSubsExpires))
            failed = "sipSubsMsgAddMinExpiresHdr";
    } else if (rspCode == 489 || (!toSubs && rspCode == 200)) {
        // 489 refuses the event package, so the list tells the peer which ones would do.
        if (!sipSubsMsgAddAllowEventsHdr(pSubsCtx, msgId))
            failed = "sipSubsMsgAddAllowEventsHdr";
    }
    if (failed != nullptr) {
        MSG_MIN("subsId:0x%lx) FAIL %s", ul(subsId), failed);
        sipMsgDelete(msgId);
        return uFalse;
    }
    *pRspMsgId = msgId;
    return uTrue;
}

// rsn and retryAfter matter for Terminated; with Active and Pending they are ignored. The header
// is added in one step at the end, so a refusal before that leaves the message untouched.
Boolean sipSubsMsgAddSubsStateHdr(SipSubsCtx* pSubsCtx, SipMsgId msgId, SipSubsStateVal state,
                                  SipSubsEventRsnVal rsn, xui32 retryAfter)
{
    SipFnSpan span(kSrc, "sipSubsMsgAddSubsStateHdr", __LINE__);
    if (!adderArgs(pSubsCtx, msgId))
        return uFalse;
    SipMethod method = (SipMethod)0;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    // A code other than 0 means a response. Subscription-State belongs in the NOTIFY request, so
    // anything else is turned down.
    if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || method != sipMethod_NOTIFY || code != 0)
        return uFalse;
    SipSubStateValue v{};
    switch (state) {
    case sipSubsStateVal_Active:
    case sipSubsStateVal_Pending: {
        v.mSubStateVal = state == sipSubsStateVal_Active ? sipSubStateVal_active : sipSubStateVal_pending;
        const time_t expiry = pSubsCtx->timeInfo.expireTime.tv_sec;
        // 0 means that no expiry was stamped; the header then goes without an expires parameter.
        if (expiry != 0) {
            timeval now{};
            sipUtilGetTimeOfDay(&now);
            // An expiry already past is sent as 0, not as a wrapped count.
            const xi64 left = (xi64)expiry - (xi64)now.tv_sec;
            // With the expiry at 1000 and the clock at 940 this gives 60; at 1010 the difference
            // is -10 and 0 is sent. The upper bound keeps the cast from losing high bits.
            v.mExpires = left <= 0 ? 0 : left > (xi64)UINT32_MAX ? UINT32_MAX : (xui32)left;
            v.bit_mask |= SipSubStateValue_expires_present;
        }
        break;
    }
    case sipSubsStateVal_Terminated:
        // A termination must name a reason. Both bounds are markers and not reasons, so they are
        // refused too.
        if (rsn <= sipSubsEventRsnVal_Unknown || rsn >= sipSubsEventRsnVal_Max)
            return uFalse;
        v.mSubStateVal = sipSubStateVal_terminated;
        v.bit_mask |= SipSubStateValue_reason_present;
        // Maps by offset: Deactivated becomes 0, the next one 1. From Deactivated on, the
        // manager's reasons must keep the order of SipEventReasonValue, or the peer is told a
        // wrong reason. eventRsnOf goes the other way by name.
        v.mReason = (SipEventReasonValue)(rsn - sipSubsEventRsnVal_Deactivated);
        // 0 means no retry hint and leaves the parameter out.
        if (retryAfter != 0) {
            v.bit_mask |= SipSubStateValue_retryAfter_present;
            v.mRetryAfter = retryAfter;
        }
        break;
    default:
        return uFalse;
    }
    if (sipMsgAddValue(msgId, sipMsgPDU_SubState, &v, sizeof(v), uFalse) != sipRtn_OK) {
        MSG_MIN("subsId:0x%lx) FAIL sipMsgAddValue(msgId:0x%lx sipMsgPDU_SubState)", ul(pSubsCtx->subsId),
                ul(msgId));
        return uFalse;
    }
    return uTrue;
}

Boolean sipSubsSendMsg(SipDlgId dlgId, SipMsgId msgId)
{
    SipFnSpan span(kSrc, "sipSubsSendMsg", __LINE__);
    // The two id checks return without deleting anything, so after a zero dlgId the message still
    // belongs to the caller. A refused send further down deletes it.
    if (dlgId == 0) {
        MSG_MIN("SipDlgId is invalid");
        return uFalse;
    }
    if (msgId == 0) {
        MSG_MIN("SipMsgId is invalid");
        return uFalse;
    }
    SipRtn rtn = sipDlgSend(dlgId, msgId);
    if (rtn != sipRtn_OK) {
        MSG_MIN("FAIL sipDlgSend(rtn:%s dlgId:0x%lx msgId:0x%lx)", STR_SipRtn(rtn), ul(dlgId), ul(msgId));
        // Done here so that callers need no cleanup after a refused send; a second delete by them
        // would use a dead id.
        sipMsgDelete(msgId);
        return uFalse;
    }
    MSG_DEB2("OK sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", ul(dlgId), ul(msgId));
    return uTrue;
}

// Takes any method, as there is no context whose side could rule one out. refuseReq uses it for
// requests that responseFits would turn down. No subscription headers are added.
Boolean sipSubsSendRsp(SipDlgId dlgId, SipMethod method, xui16 rspCode)
{
    SipFnSpan span(kSrc, "sipSubsSendRsp", __LINE__);
    if (dlgId == 0) {
        MSG_MIN("SipDlgId is invalid");
        return uFalse;
    }
    if (rspCode == 0) {
        MSG_DEB2("%s is zero", "rspCode");
        return uFalse;
    }
    SipMsgId msgId = 0;
    SipRtn   rtn = sipDlgMakeResp(dlgId, method, rspCode, &msgId, 0, nullptr);
    if (rtn != sipRtn_OK) {
        MSG_MIN("FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)", STR_SipRtn(rtn), ul(dlgId),
                mName(method), (int)rspCode);
        return uFalse;
    }
    return sendMade(dlgId, msgId, "sipSubsSendRsp");
}

// Sends the request as the dialog makes it, without Event or Expires. A request that needs those
// has to come from sipSubsMsgMakeRequest and go out through sipSubsSendMsg.
Boolean sipSubsSendReq(SipDlgId dlgId, SipMethod method)
{
    SipFnSpan span(kSrc, "sipSubsSendReq", __LINE__);
    if (dlgId == 0) {
        MSG_MIN("SipDlgId is invalid");
        return uFalse;
    }
    SipMsgId msgId = 0;
    SipRtn   rtn = sipDlgMakeReq(dlgId, method, &msgId);
    if (rtn != sipRtn_OK) {
        MSG_MIN("FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)", STR_SipRtn(rtn), ul(dlgId), mName(method));
        return uFalse;
    }
    return sendMade(dlgId, msgId, "sipSubsSendReq");
}
