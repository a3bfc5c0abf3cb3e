// The release protocol: ends a call by the message its state calls for, run
// through the state machine as the matching command.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallMsg.h"

namespace {
const char kSrc[] = "SipCallRelease.cpp";
} // namespace

// Builds the message first, then hands it to sipCallBSM inside a command event and reads the
// verdict from evt.rslt. uTrue means the state machine accepted the command. Once the message is
// built, each failing path must delete it, while after sipRtn_OK it must not be touched here.
Boolean sipCallReleaseProtocol(SipCallCtx* pCallCtx)
{
    if (pCallCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCallCtx");
        return uFalse;
    }
    if (pCallCtx->callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
        return uFalse;
    }
    // Direction matters only before the call is confirmed: the caller cancels, the called side
    // rejects with a 500 to the INVITE. A confirmed call gets a BYE from either side.
    bool     orig = pCallCtx->callType == sipCallType_Orig;
    xui32    cmd = 0;
    SipMsgId msgId = 0;
    switch (pCallCtx->callState) {
    case sipCallState_Trying:
    case sipCallState_Proceeding:
    case sipCallState_Early:
        if (orig) {
            cmd = sipCallCmdEvt_Cancel;
            if (!sipCallMsgMakeRequest(pCallCtx, sipMethod_CANCEL, &msgId)) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipCallMsgMakeRequest(method:%s)",
                     (unsigned long)pCallCtx->callId, STR_SipMethod(sipMethod_CANCEL, uFalse));
                return uFalse;
            }
        } else {
            cmd = sipCallCmdEvt_Reject;
            if (!sipCallMsgMakeResponse(pCallCtx, sipMethod_INVITE, 500, &msgId)) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipCallMsgMakeResponse(method:%s rspCode:%d)",
                     (unsigned long)pCallCtx->callId, STR_SipMethod(sipMethod_INVITE, uFalse), 500);
                return uFalse;
            }
        }
        break;
    case sipCallState_Confirmed:
        if (!sipCallFlagIsSet(pCallCtx->flags, sipCallFlag_isAck2InitialINVITE))
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x0%lx) ACK to the initial INVITE NOT recevied or sent",
                 (unsigned long)pCallCtx->callId);
        cmd = sipCallCmdEvt_Release;
        if (!sipCallMsgMakeRequest(pCallCtx, sipMethod_BYE, &msgId)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipCallMsgMakeRequest(method:%s)",
                 (unsigned long)pCallCtx->callId, STR_SipMethod(sipMethod_BYE, uFalse));
            return uFalse;
        }
        break;
    // A call already in Released state lands here, so a repeated release builds no message and
    // returns uFalse.
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) nothing to do that release this call(callState:%s)",
             (unsigned long)pCallCtx->callId, STR_SipCallState(pCallCtx->callState));
        return uFalse;
    }
    SipCallBsmEvt evt;
    // Fields not filled below, such as dlgId and cseq, reach the state machine as zero.
    memset(&evt, 0, sizeof(evt));
    evt.evtId = cmd;
    evt.msgId = msgId;
    // Method and response code are read back from the built message, so the event matches it: a
    // reject carries INVITE and 500.
    if (sipMsgGetType(msgId, &evt.method, &evt.rspCls, &evt.rspCode) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipMsgGetType(msgId:0x%lx)", (unsigned long)pCallCtx->callId,
             (unsigned long)msgId);
        // The state machine has not seen the message yet, so it is still this function's to
        // delete.
        sipMsgDelete(msgId);
        return uFalse;
    }
    // Copied beforehand so that the refusal log below need not read pCallCtx after the state
    // machine has run on it.
    const SipCallId callId = pCallCtx->callId;
    sipCallBSM(&evt, pCallCtx);
    if (evt.rslt == sipRtn_OK)
        return uTrue;
    // Refused: the message stayed here, and the call was not released.
    ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) release refused(%s)", (unsigned long)callId, STR_SipRtn(evt.rslt));
    sipMsgDelete(msgId);
    return uFalse;
}
