// Handlers of the binding state machine: the REGISTERs a state takes, the
// user's commands, the timers, and the answers the machine sends itself.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "FS/SIP/SipRegCore/SipRegTrs.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipRegHdlr.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegBsmHdlr.cpp";

// The parameters are read through the entity on each call, so sInstance has to be set before a
// handler that needs a limit runs.
const SipRegParm& parm() { return SipRegEntity::sInstance->mRcParm; }

bool isCmd(const SipRegEvt* evt) { return (evt->evtId & SIP_REG_EVT_KIND_MASK) == SIP_REG_EVT_KIND_CMD; }

// The checks every handler starts with; a command learns of a failure.
bool badArgs(SipRegEvt* evt, SipRegBindCtx* b, bool needMsg)
{
    // evt is tested first because isCmd and the result below read through it; with no event there
    // is nowhere to report the failure except the log.
    if (evt == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "evt");
        return true;
    }
    // The message is looked at only once the binding check has passed, and only for handlers that
    // read the REGISTER itself. A failed command gets sipRtn_BadArg in evt->rslt; for a timer or a
    // REGISTER the handler just returns.
    bool bad = sipRegNoBinding(b, kSrc) || (needMsg && sipRegNoBindingOrMsg(b, evt->msgId, kSrc));
    if (bad && isCmd(evt))
        evt->rslt = sipRtn_BadArg;
    return bad;
}

// Changes the state and nothing else; timers, flags and the event for the user are left to the
// calling handler.
void setState(SipRegBindCtx* b, SipRegBindState to)
{
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) binding state changed(%s --> %s)", (unsigned long)b->bindId,
         STR_SipRegBindState(b->bindState), STR_SipRegBindState(to));
    b->bindState = to;
}

void setDeRegRsn(SipRegBindCtx* b, SipRegDeRegRsn rsn)
{
    b->deRegRsn = rsn;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) deregistration reason(%s)", (unsigned long)b->bindId,
         STR_SipRegDeRegRsn(rsn));
}

// The id is copied before the removal because b must not be read once sipRegRemoveBindCtx has
// taken it. Callers return straight after this call for the same reason.
void removeNow(SipRegBindCtx* b)
{
    SipRegBindId id = b->bindId;
    if (!sipRegRemoveBindCtx(b, uTrue))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", (unsigned long)id);
}

// Sends a prepared response on the pending transaction, which is no
// longer pending afterwards. On failure the message stays with the caller.
bool bindSend(SipRegBindCtx* b, SipMsgId msgId)
{
    // The three ids are checked before the transaction is touched, so a refusal here leaves
    // reqTrsId as it was. Zero means "none" for each of them.
    if (b->bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipRegBindId is invalid");
        return false;
    }
    if (b->reqTrsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return false;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return false;
    }
    SipTrsId trsId = b->reqTrsId;
    bool     ok = sipRegTrsSend(trsId, msgId);
    if (!ok)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegTrsSend(bindId:0x%lx trsId:0x%lx msgId:0x%lx)",
             (unsigned long)b->bindId, (unsigned long)trsId, (unsigned long)msgId);
    // Cleared whether or not the send worked: a transaction gets one attempt. A later procRespond
    // finds 0 and ends with sipRtn_BadState, and callers that want the id in their own log copy it
    // before calling.
    b->reqTrsId = 0;
    return ok;
}

// Answers the pending REGISTER with a bare status code; a 423 is built to
// carry Min-Expires.
void sendErr(SipRegBindCtx* b, xui16 rspCode)
{
    if (b->bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipRegBindId is invalid");
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegBindSendErrResponse(bindId:0x%lx trsId:0x%lx rspCode:%d)",
             (unsigned long)b->bindId, (unsigned long)b->reqTrsId, (int)rspCode);
        return;
    }
    // sipRegTrsSendResponse takes just a transaction and a code, so a 423, which needs a header,
    // is built as a message and goes through bindSend. If that send fails the message still
    // belongs to this function and is deleted.
    if (rspCode == 423) {
        SipMsgId rsp = 0;
        if (!sipRegMakeResponse(b, 423, &rsp)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:%d)",
                 (unsigned long)b->bindId, (int)rspCode);
            // bindSend is not reached on this path, so the transaction has to be dropped here for
            // the outcome to match the other ones.
            b->reqTrsId = 0;
        } else if (!bindSend(b, rsp)) {
            sipMsgDelete(rsp);
        }
        return;
    }
    if (!sipRegTrsSendResponse(b->reqTrsId, rspCode))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegTrsSendResponse(bindId:0x%lx reqTrsId:0x%lx rspCode:%d)",
             (unsigned long)b->bindId, (unsigned long)b->reqTrsId, (int)rspCode);
    b->reqTrsId = 0;
}

// The REGISTER's expiry granted by the binding's limits (*pGrant);
// false when the expiry cannot be read.
bool grantExpiry(SipRegEvt* evt, SipRegBindCtx* b, bool initial, SipRegGrant* pGrant, xui32* pGranted)
{
    SipRegAsked asked{};
    if (!sipRegRequestedExpires(evt->msgId, &asked, nullptr)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegDetermineExpiers(bindId:0x%lx msgId:0x%lx)",
             (unsigned long)b->bindId, (unsigned long)evt->msgId);
        return false;
    }
    // A REGISTER that names no expiry is logged as -1, which keeps it apart from an explicit 0.
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) expires val(%d)", (unsigned long)b->bindId,
         asked.given ? (int)asked.value : -1);
    *pGrant = sipRegGrantAsked(b, asked, initial ? uTrue : uFalse, parm().mApplyExpiresOfUE, pGranted);
    if (*pGrant == sipRegGrant_OK)
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) a determined expires val(%d)", (unsigned long)b->bindId,
             (int)*pGranted);
    // True says only that the expiry could be read. Callers must still look at *pGrant, and may
    // use *pGranted only with sipRegGrant_OK.
    return true;
}

// Takes back the AOR and PRID index entries when a first acceptance fails later on. A failed AOR
// removal is logged and the PRID removal is still tried. It must not be used for a binding that
// was already Registered, whose entries are still needed.
void undoIndexes(SipRegBindCtx* b)
{
    if (!sipRegDeleteAorsInHash(b, uFalse))
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegDeleteAorsInHash(aor:%s)", (unsigned long)b->bindId,
             b->aor);
    if (b->flags.usePrid && !sipRegDeletePridHash(b->bindId, b->prid, b->clustId))
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegDeletePridHash(prid:%s)", (unsigned long)b->bindId,
             b->prid);
}

// The de-registration by the UE; the user answers with Respond.
void procDeRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    // The refresh timer goes first; left running, it would later report an expiry for a binding
    // that is already deregistered.
    sipRegCancelTimer(b, sipRegTimerId_refresh_await);
    b->flags.isDeregistering = 1;
    // reqTrsId stays pending. The Deregistered row of the state table still takes Respond, so the
    // answer can go out after the state has changed.
    setState(b, sipRegBindState_Deregistered);
    setDeRegRsn(b, sipRegDeRegRsn_UE_deregistration);
    evt->bindEvt = sipRegBindEvt_Deregistered;
}

// A refresh: new times and refresh timer; the user answers.
void procReRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    // The old timer is dropped before the new one is set, so that the earlier deadline cannot end
    // a binding that was just refreshed.
    sipRegCancelTimer(b, sipRegTimerId_refresh_await);
    sipUtilGetTimeOfDay(&b->timeInfo.lastRegiTime);
    b->timeInfo.expireTime = b->timeInfo.lastRegiTime;
    // b->expires must already hold the new grant, which refreshExpiry stores. With 600 granted at
    // second 1000, expireTime becomes 1600 and the timer is set with 600.
    b->timeInfo.expireTime.tv_sec += b->expires;
    if (b->expires != 0)
        sipRegSetTimer(b, sipRegTimerId_refresh_await, b->expires);
    evt->bindEvt = sipRegBindEvt_Refreshed;
}

// A refreshing REGISTER's expiry: true with the granted expiry stored;
// false when it was answered here (400, 423) or became a de-registration.
// endsChallenge: the REGISTER answered a challenge sent while Registered.
bool refreshExpiry(SipRegEvt* evt, SipRegBindCtx* b, bool endsChallenge)
{
    SipRegGrant grant = sipRegGrant_OK;
    xui32       granted = 0;
    if (!grantExpiry(evt, b, false, &grant, &granted)) {
        sendErr(b, 400);
        return false;
    }
    if (grant == sipRegGrant_BelowMin) {
        sendErr(b, 423);
        return false;
    }
    // The flag is cleared only once the expiry is acceptable. After a 400 or a 423 it stays set,
    // so a corrected REGISTER is again checked as the answer to the challenge.
    if (endsChallenge)
        b->flags.isChallengingInRegistered = 0;
    if (grant == sipRegGrant_Zero) {
        b->expires = 0;
        procDeRegi(evt, b);
        // False keeps the callers from overwriting the Deregistered event that procDeRegi has just
        // put in evt.
        return false;
    }
    b->expires = granted;
    return true;
}

// A REGISTER answering a challenge sent while Registered.
void procAuthRspRegiInRegistered(SipRegEvt* evt, SipRegBindCtx* b)
{
    // A wrong answer closes the challenge, so the next REGISTER is handled as an ordinary refresh
    // unless the user sends another 401. The binding stays Registered and the transaction is left
    // pending for the user's answer.
    if (!checkDigestRsp(b, evt->msgId)) {
        b->flags.isChallengingInRegistered = 0;
        evt->bindEvt = sipRegBindEvt_AuthFailed;
        return;
    }
    if (!refreshExpiry(evt, b, true))
        return;
    // Only the granted expiry has been stored so far. The expire time and refresh timer follow in
    // procAcceptBinding, which the Registered state also takes, once the user accepts.
    evt->bindEvt = sipRegBindEvt_Authenticated;
}

// A star de-registration: one Contact and Expires 0, nothing else.
void starDeRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    xui32 cnt = 0;
    // Two or more values mean that the star came together with another Contact, which contradicts
    // "remove everything"; a single value passes.
    if (sipMsgGetValueCount(evt->msgId, sipMsgPDU_Contact, &cnt) == sipRtn_OK && cnt >= 2) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) additional Contact exist", (unsigned long)b->bindId);
        sendErr(b, 400);
        return;
    }
    SipExpiresValue exp = 0;
    // The header itself has to be present: no default is filled in for a missing one, and the
    // binding's limits play no part here.
    if (sipMsgGetValue(evt->msgId, sipMsgPDU_Expires, &exp, sizeof(exp), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid request (no Expires)", (unsigned long)b->bindId);
        sendErr(b, 400);
        return;
    }
    if (exp != 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid request (Expires(%d) is not zero)",
             (unsigned long)b->bindId, (int)exp);
        sendErr(b, 400);
        return;
    }
    // Reached only after every check, so a refused request leaves the binding's expiry, state and
    // timer as they were.
    b->expires = 0;
    procDeRegi(evt, b);
}

} // namespace

// Takes the REGISTER that opens a binding. A refusal is answered and the context removed on the
// spot, with no bindEvt set; an acceptable request only reaches Registering, and its transaction
// stays pending until the user accepts, challenges or rejects it.
void procInitialRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procInitialRegi", __LINE__);
    if (badArgs(evt, b, true))
        return;
    // A star contact can only remove bindings, so a first registration has nothing for it to act
    // on.
    if (sipRegIsStarContact(evt->msgId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid request(initial registration with star contact)");
        // The answer has to come before the removal, because sendErr takes the pending transaction
        // from the context.
        sendErr(b, 400);
        removeNow(b);
        return;
    }
    SipRegGrant grant = sipRegGrant_OK;
    xui32       granted = 0;
    if (!grantExpiry(evt, b, true, &grant, &granted)) {
        sendErr(b, 500);
        removeNow(b);
        return;
    }
    // Zero would deregister something that is not registered yet, hence 400. A value below the
    // minimum gets 423, so that the UE can try again with the Min-Expires it carries.
    switch (grant) {
    case sipRegGrant_Zero:
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid registration request - expires is zero. (bindId:0x%lx)",
             (unsigned long)b->bindId);
        sendErr(b, 400);
        removeNow(b);
        return;
    case sipRegGrant_BelowMin:
        sendErr(b, 423);
        removeNow(b);
        return;
    case sipRegGrant_OK:
        break;
    }
    b->expires = granted;
    setState(b, sipRegBindState_Registering);
    evt->bindEvt = sipRegBindEvt_Registering;
}

// Carries out the user's acceptance in an order that can be taken back: index entries first, then
// the response, and only after a successful send the times, the timer and the state. Each failure
// leaves the state unchanged and is reported in evt->rslt.
void procAcceptBinding(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procAcceptBinding", __LINE__);
    if (badArgs(evt, b, false))
        return;
    // Without a message from the user a 200 is built below, so no other code makes sense. With a
    // message, rspCode is not looked at.
    if (evt->msgId == 0 && evt->rspCode != 200) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid rspCode:%d)", (unsigned long)b->bindId,
             (int)evt->rspCode);
        evt->rslt = sipRtn_InvalParam;
        return;
    }
    // Noted before anything changes: the failure paths may remove index entries only for a first
    // acceptance, since those of a Registered binding belong to a registration that still stands.
    const bool wasRegistered = b->bindState == sipRegBindState_Registered;
    if (!sipRegInsertAorsInHash(b, uTrue)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegInsertAorsInHash(bindId:0x%lx aor:%s clustId:%d)",
             (unsigned long)b->bindId, b->aor, (int)b->clustId);
        evt->rslt = sipRtn_DbErr;
        return;
    }
    // The PRID is entered on the first acceptance only. If that fails, just the AOR entries are
    // taken back, as there is no PRID entry to remove yet.
    if (b->flags.usePrid && !wasRegistered && !sipRegInsertPridHash(b->bindId, b->prid, b->clustId)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegInsertPridHash(prid:%s clustId:%d)",
             (unsigned long)b->bindId, b->prid, (int)b->clustId);
        if (!sipRegDeleteAorsInHash(b, uFalse))
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegDeleteAorsInHash(aor:%s)",
                 (unsigned long)b->bindId, b->aor);
        evt->rslt = sipRtn_DbErr;
        return;
    }
    SipMsgId rsp = evt->msgId;
    if (rsp == 0 && !sipRegMakeResponse(b, 200, &rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:200)", (unsigned long)b->bindId);
        if (!wasRegistered)
            undoIndexes(b);
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    const SipTrsId trsId = b->reqTrsId;
    if (!bindSend(b, rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL sipRegBindSend(trsId:0x%lx msgId:0x%lx)",
             (unsigned long)b->bindId, (unsigned long)trsId, (unsigned long)rsp);
        // A message that came with the command stays with the user when the send fails; only one
        // built here is deleted.
        if (evt->msgId == 0)
            sipMsgDelete(rsp);
        if (!wasRegistered)
            undoIndexes(b);
        evt->rslt = sipRtn_TransportFail;
        return;
    }
    // Handed over only after the response has gone out, so a failed acceptance does not name a
    // binding to replace.
    evt->replaceBindId = b->replaceBindId;
    // Challenges sent before this acceptance no longer count against the limit.
    b->authCnt = 0;
    // For a first acceptance with initRegiTime 5000 and 3600 granted, expireTime becomes 8600.
    b->timeInfo.expireTime = wasRegistered ? b->timeInfo.lastRegiTime : b->timeInfo.initRegiTime;
    b->timeInfo.expireTime.tv_sec += b->expires;
    if (b->expires != 0)
        sipRegSetTimer(b, sipRegTimerId_refresh_await, b->expires);
    setState(b, sipRegBindState_Registered);
}

// The binding is to go whatever becomes of the response: failures are only logged, and nothing is
// sent when no transaction is pending. Removal is requested through evt->removeBind and not done
// here, so b stays usable on return.
void procRejectBinding(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procRejectBinding", __LINE__);
    if (badArgs(evt, b, false))
        return;
    if (b->reqTrsId != 0) {
        SipMsgId rsp = evt->msgId;
        if (rsp == 0) {
            if (evt->rspCode == 0)
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid rspCode:%d)", (unsigned long)b->bindId,
                     (int)evt->rspCode);
            if (!sipRegMakeResponse(b, evt->rspCode, &rsp))
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:%d)",
                     (unsigned long)b->bindId, (int)evt->rspCode);
        }
        const SipTrsId trsId = b->reqTrsId;
        if (rsp != 0 && !bindSend(b, rsp)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegBindSend(bindId:0x%lx trsId:0x%lx rspMsgId:0x%lx)",
                 (unsigned long)b->bindId, (unsigned long)trsId, (unsigned long)rsp);
            if (evt->msgId == 0)
                sipMsgDelete(rsp);
        }
    }
    evt->removeBind = uTrue;
}

// Challenges the UE with a 401. The count, the timer and the state change only after the send has
// worked, so a challenge that did not go out is not counted and the command can report its failure
// from an unchanged state.
void procAuthRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procAuthRegi", __LINE__);
    if (badArgs(evt, b, false))
        return;
    SipMsgId rsp = evt->msgId;
    if (rsp == 0 && !sipRegMakeResponse(b, 401, &rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:401)", (unsigned long)b->bindId);
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    const SipTrsId trsId = b->reqTrsId;
    if (!bindSend(b, rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegBindSend(bindId:0x%lx trsId:0x%lx rspMsgId:0x%lx)",
             (unsigned long)b->bindId, (unsigned long)trsId, (unsigned long)rsp);
        if (evt->msgId == 0)
            sipMsgDelete(rsp);
        evt->rslt = sipRtn_TransportFail;
        return;
    }
    b->nonceCnt = 1;
    if (b->authCnt < 0xFF) // a count that wraps would reopen the limit
        b->authCnt++;
    // Bounds the wait for the answer. procAuthRspRegi cancels this timer; otherwise
    // procRegAwaitExpired ends the attempt.
    sipRegSetTimer(b, sipRegTimerId_reg_await, SIP_REG_AWAIT_SEC);
    setState(b, sipRegBindState_Challenging);
}

void procAuthRspRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procAuthRspRegi", __LINE__);
    if (badArgs(evt, b, true))
        return;
    // The answer is here, so the wait ends before any verdict; otherwise the timer could cancel
    // the binding while the user is still deciding.
    sipRegCancelTimer(b, sipRegTimerId_reg_await);
    // The limit is tested before the answer: past it even a correct one is
    // refused.
    if (b->authCnt > parm().mMaxAuthCnt) {
        // authCnt has grown by one for each challenge sent. With mMaxAuthCnt 3, the answers to the
        // first three challenges are checked, while the fourth finds 4 > 3 and gets the 403.
        sendErr(b, 403);
        evt->bindEvt = sipRegBindEvt_MaxAuthCntReached;
        evt->removeBind = uTrue;
        return;
    }
    // Neither outcome sends a response. After a match the user accepts from Authenticated; after a
    // mismatch the state stays Challenging, where the user can challenge again or reject.
    if (checkDigestRsp(b, evt->msgId)) {
        b->flags.isAuthed = 1;
        setState(b, sipRegBindState_Authenticated);
        evt->bindEvt = sipRegBindEvt_Authenticated;
    } else {
        evt->bindEvt = sipRegBindEvt_AuthFailed;
    }
}

// The UE did not answer the challenge in time. There is nothing to send, because the 401 used up
// the transaction, so the binding is only flagged for removal.
void procRegAwaitExpired(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procRegAwaitExpired", __LINE__);
    if (badArgs(evt, b, false))
        return;
    evt->bindEvt = sipRegBindEvt_RegisteringCanceled;
    evt->removeBind = uTrue;
}

// The binding is not flagged for removal here. The reason set below is what tells this end from a
// de-registration by the UE, as both raise the same event.
void procRefreshAwaitExpired(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procRefreshAwaitExpired", __LINE__);
    if (badArgs(evt, b, false))
        return;
    setState(b, sipRegBindState_Deregistered);
    setDeRegRsn(b, sipRegDeRegRsn_Refresh_timer_expired);
    evt->bindEvt = sipRegBindEvt_Deregistered;
}

void procReDeRegi(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procReDeRegi", __LINE__);
    if (badArgs(evt, b, true))
        return;
    // Tested first because an answer to a challenge has its own digest check and ends with
    // Authenticated, not Refreshed.
    if (b->flags.isChallengingInRegistered) {
        procAuthRspRegiInRegistered(evt, b);
        return;
    }
    if (parm().mAuthReRegi && b->flags.isAuthed && !checkDigestRsp(b, evt->msgId)) {
        evt->bindEvt = sipRegBindEvt_AuthFailed;
        return;
    }
    // A star is sorted out before refreshExpiry because it follows stricter rules: the Expires
    // header must be there and be exactly zero.
    if (sipRegIsStarContact(evt->msgId)) {
        starDeRegi(evt, b);
        return;
    }
    if (refreshExpiry(evt, b, false))
        procReRegi(evt, b);
}

void procRespond(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procRespond", __LINE__);
    if (badArgs(evt, b, false))
        return;
    // Tested before a response is built, so there is no message to clean up on this path.
    if (b->reqTrsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) no trs in progress", (unsigned long)b->bindId);
        evt->rslt = sipRtn_BadState;
        return;
    }
    const bool built = evt->msgId == 0;
    SipMsgId   rsp = evt->msgId;
    if (built) {
        if (evt->rspCode == 0) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid rspCode:%d)", (unsigned long)b->bindId,
                 (int)evt->rspCode);
            evt->rslt = sipRtn_BadArg;
            return;
        }
        if (!sipRegMakeResponse(b, evt->rspCode, &rsp)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegMakeResponse(bindId:0x%lx rspCode:%d)",
                 (unsigned long)b->bindId, (int)evt->rspCode);
            evt->rslt = sipRtn_InternalErr;
            return;
        }
    }
    xui16 code = 0;
    // The code has to be read before the send, after which the message no longer belongs to this
    // function. In states other than Registered it stays 0, so a 401 sent there does not set the
    // flag below.
    if (b->bindState == sipRegBindState_Registered && sipMsgGetType(rsp, nullptr, nullptr, &code) != sipRtn_OK) {
        if (built)
            sipMsgDelete(rsp);
        evt->rslt = sipRtn_InternalErr;
        return;
    }
    const SipTrsId trsId = b->reqTrsId;
    if (!bindSend(b, rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegBindSend(bindId:0x%lx trsId:0x%lx msgId:0x%lx)",
             (unsigned long)b->bindId, (unsigned long)trsId, (unsigned long)rsp);
        if (built)
            sipMsgDelete(rsp);
        evt->rslt = sipRtn_TransportFail;
        return;
    }
    // Only a challenge that went out makes the next REGISTER its answer.
    if (code == 401)
        b->flags.isChallengingInRegistered = 1;
}

// Only reports the timeout: state and timers stay as they are, whichever state it arrives in.
void procSrvTrTimeout(SipRegEvt* evt, SipRegBindCtx* b)
{
    SipRegSpan span(kSrc, "procSrvTrTimeout", __LINE__);
    if (badArgs(evt, b, false))
        return;
    ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) SIP server transaction timeout occurred! (trsId:0x%lx state:%s)",
         (unsigned long)b->bindId, (unsigned long)evt->trsId, STR_SipRegBindState(b->bindState));
    evt->bindEvt = sipRegBindEvt_ServerTrTimeOut;
}
