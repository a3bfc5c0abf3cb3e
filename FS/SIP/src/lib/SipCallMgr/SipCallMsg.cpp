// Messages inside a call's current dialog: the dialog layer builds them, the
// call adds the RAck of a PRACK and the Min-SE of a 422.
#include "FS/SIP/SipCallMgr/SipCallMsg.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"

namespace {
const char kSrc[] = "SipCallMsg.cpp";

// The lowest "Min-SE" a peer must accept.
constexpr xui32 kMinSEFloor = 90;

// The guard both builders run before they touch the context. A callId of 0 means the context holds
// no call.
bool usable(const SipCallCtx* pCallCtx, const void* pOut)
{
    if (pCallCtx == nullptr || pOut == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", pCallCtx == nullptr ? "pCallCtx" : "pMsgId");
        return false;
    }
    if (pCallCtx->callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
        return false;
    }
    return true;
}

// Methods a call never carries in its dialog.
bool methodAllowed(const SipCallCtx* c, SipMethod method)
{
    // A list of refusals, not of permissions: INVITE, PRACK, BYE, UPDATE and whatever is not named
    // here pass.
    switch (method) {
    case sipMethod_REGISTER:
    case sipMethod_SUBSCRIBE:
    case sipMethod_MESSAGE:
    case sipMethod_PUBLISH:
    case sipMethod_PING:
    case sipMethod_EXTENSION:
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid SIP method(method:%s)", (unsigned long)c->callId,
             STR_SipMethod(method, uFalse));
        return false;
    default:
        return true;
    }
}
} // namespace

// Builds the request on the determined dialog and gives its handle to the caller. *pReqMsgId is
// written only on success, so after uFalse it must not be used. For a PRACK the response it
// acknowledges must already be recorded in the dialog entry, since the RAck is taken from there.
Boolean sipCallMsgMakeRequest(SipCallCtx* pCallCtx, SipMethod method, SipMsgId* pReqMsgId, xui32 cseq)
{
    if (!usable(pCallCtx, pReqMsgId) || !methodAllowed(pCallCtx, method))
        return uFalse;
    const SipCallDlgEntry& dlg = pCallCtx->dlgInfo.dlgList[sipCallDetIdx(pCallCtx)];
    SipMsgId               msgId = 0;
    SipRtn                 rtn = sipDlgMakeReq(dlg.mDlgId, method, &msgId, cseq);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)",
             (unsigned long)pCallCtx->callId, STR_SipRtn(rtn), (unsigned long)dlg.mDlgId,
             STR_SipMethod(method, uFalse));
        return uFalse;
    }
    // A success without a handle is treated as a failure, so the RAck step and the caller never
    // work on message 0.
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) OK sipDlgMakeReq. but, reqMsgId is invalid(dlgId:0x%lx)",
             (unsigned long)pCallCtx->callId, (unsigned long)dlg.mDlgId);
        return uFalse;
    }
    if (method == sipMethod_PRACK) {
        // Combines the dialog's last reliable RSeq, stored by procCallRinging, with the INVITE's
        // CSeq, stored by recordInvite. With mRSeq 5 and invCSeq 101 the header reads "5 101
        // INVITE". earlyCmd compares the same mRSeq when the PRACK is sent, so one built before a
        // newer reliable response is refused there.
        SipRAckValue rack = {dlg.mRSeq, pCallCtx->invCSeq, sipMethod_INVITE};
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "callId:0x%lx) RSeq(%u) CSeq(%u)", (unsigned long)pCallCtx->callId,
             (unsigned)rack.mRSeq, (unsigned)rack.mCSeq);
        if (sipMsgAddValue(msgId, sipMsgPDU_RAck, &rack, sizeof(rack), uTrue) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipMsgAddValue(msgId:0x%lx sipMsgPDU_RAck)",
                 (unsigned long)pCallCtx->callId, (unsigned long)msgId);
            // Nobody else holds the half-built PRACK.
            sipMsgDelete(msgId);
            return uFalse;
        }
    }
    *pReqMsgId = msgId;
    return uTrue;
}

// A nonzero given names the CSeq of the request to answer and overrides the choice made below.
// *pRspMsgId is written only on success.
Boolean sipCallMsgMakeResponse(SipCallCtx* pCallCtx, SipMethod method, xui16 rspCode, SipMsgId* pRspMsgId,
                               xui32 given)
{
    if (!usable(pCallCtx, pRspMsgId))
        return uFalse;
    // Code 0 stands for a request throughout these files, so it cannot be a response code.
    if (rspCode == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "rspCode");
        return uFalse;
    }
    if (!methodAllowed(pCallCtx, method))
        return uFalse;
    const SipCallDlgEntry& dlg = pCallCtx->dlgInfo.dlgList[sipCallDetIdx(pCallCtx)];
    // Until the answer, an INVITE of a received call is the one it serves,
    // not a challenged one whose ACK is still to come.
    const SipCallState st = pCallCtx->callState;
    // With given 0, a received call still unanswered whose invCSeq is 2 answers its INVITE with
    // CSeq 2. Once Confirmed, Released or Terminated an INVITE may be a later one in the dialog,
    // for which invCSeq would be the wrong number, so 0 is passed. Other methods and placed calls
    // also pass 0.
    const xui32 cseq = given != 0 ? given
                       : method == sipMethod_INVITE && pCallCtx->callType == sipCallType_Term &&
                               st != sipCallState_Confirmed && st != sipCallState_Released &&
                               st != sipCallState_Terminated
                           ? pCallCtx->invCSeq
                           : 0;
    SipMsgId               msgId = 0;
    SipRtn                 rtn = sipDlgMakeResp(dlg.mDlgId, method, rspCode, &msgId, cseq, nullptr);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)",
             (unsigned long)pCallCtx->callId, STR_SipRtn(rtn), (unsigned long)dlg.mDlgId,
             STR_SipMethod(method, uFalse), (int)rspCode);
        return uFalse;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) OK sipDlgMakeReq. but, rspMsgId is invalid(dlgId:0x%lx)",
             (unsigned long)pCallCtx->callId, (unsigned long)dlg.mDlgId);
        return uFalse;
    }
    // A 422 tells the peer that its session interval is too small, and Min-SE names the smallest
    // one it may ask for (RFC 4028). An mMinSE of 0 means none is configured.
    if (rspCode == 422 && (method == sipMethod_INVITE || method == sipMethod_UPDATE) &&
        pCallCtx->ccParm.mMinSE != 0) {
        // A refused header does not fail the call: the 422 is still handed out, with only a log
        // line.
        if (!sipCallMsgAddMinSE(msgId, pCallCtx->ccParm.mMinSE))
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipCallAddHdrMinSE", (unsigned long)pCallCtx->callId);
    }
    *pRspMsgId = msgId;
    return uTrue;
}

// Gives the To tag as a terminated string. buff is written only when uTrue is returned.
Boolean sipCallMsgGetToTag(SipMsgId msgId, xc8* buff, xui16 buffSize)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    if (buff == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "buff");
        return uFalse;
    }
    if (buffSize == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "buffSize");
        return uFalse;
    }
    SipToValue to;
    if (sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgGetValue(msgId:0x%lx sipMsgPDU_To)", (unsigned long)msgId);
        return uFalse;
    }
    size_t len = strnlen(to.mTag, sizeof(to.mTag));
    // Both the presence bit and some text are required. This logs at INFO because an initial
    // INVITE ordinarily has no to-tag.
    if ((to.bit_mask & SipFromTo_tag_present) == 0 || len == 0) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "no to-tag(msgId:0x%lx)", (unsigned long)msgId);
        return uFalse;
    }
    // The terminator needs a byte too: a tag of 32 characters needs a buffSize of at least 33.
    if (len >= buffSize) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "buffSize(%d) is too small(tagLen:%d)", (int)buffSize, (int)len);
        return uFalse;
    }
    memcpy(buff, to.mTag, len + 1);
    return uTrue;
}

Boolean sipCallMsgAddMinSE(SipMsgId msgId, xui32 minSE)
{
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    // Nothing is added below the floor: 89 gives uFalse, 90 is written as "90".
    if (minSE < kMinSEFloor)
        return uFalse;
    // The largest 32-bit value, 4294967295, takes 10 digits and a terminator, so the text is never
    // cut and n is its true length.
    char  text[16];
    int   n = snprintf(text, sizeof(text), "%u", (unsigned)minSE);
    xc8   name[] = "Min-SE";
    SipMsgHdrValue v = {text, (xui32)n};
    return sipMsgAddHdrValue(msgId, name, v, uTrue) == sipRtn_OK ? uTrue : uFalse;
}
