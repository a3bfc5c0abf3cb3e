// The pieces the registration and transaction BCSMs share: the log of
// events a point in call does not take, the own final response and the
// Disconnect point in call.
#include "SIPSS/ZOVE/ZoveTrBcsm.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "SIPSS/ZOVE/ZoveCdr.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "SIPSS/ZOVE/ZoveUtil.h"
#include "ZoveUtilInt.h"

using zoveUtil::sipEntity;

namespace {

const char kSrc[] = "ZoveTrBcsm";

bool isFinalRsp(xui64 evtId)
{
    return evtId == bcmTrEvtId_RecvSuccRsp || evtId == bcmTrEvtId_RecvFailRsp;
}

// Forwarding begins at the half's SendCall; a point in call of the other
// half never leads to this one's Disconnect.
bool decidedWhileForwarding(B_bcsmPic prev, B_bcsmPic sendPic)
{
    const B_bcsmPic halfEnd = sendPic < BCSM_PIC_T_Null ? BCSM_PIC_O_Disconnect : BCSM_PIC_T_Disconnect;
    return prev >= sendPic && prev < halfEnd;
}

// The S-CSCF's final response on the opposite leg, after its EVENT record.
// One its send could not write is not sent: the sender gets the node's 502
// in its place (the answer the call relay gives), recorded as the node's.
B_legType relayFinal(BcmITrCTX* c, BcsmEvent* e, const ZoveTrDiscOpt* opt)
{
    const SipTrsId  trsId = zoveUtilGetTrsId(e);
    const SipMsgId  msgId = zoveUtilGetMsgId(e);
    const B_legType target = zoveTrGetOppLegType(c, trsId);
    if (!zoveUtil::answerFits(msgId, zoveTrGetTrsId(c, target))) {
        sipMsgDelete(msgId);
        bcmSetSipNFailCause(c, SC_502_Bad_Gateway, FC_protocol_error_unspecified, causeLoc1_cdUser, uTrue);
        zoveTrSendOwnRsp(c, uTrue, opt->mOwnPCV);
        return target;
    }
    if (opt->mChaOf2xx && e->mEvtId == bcmTrEvtId_RecvSuccRsp &&
        bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, nullptr, nullptr, &c->mCha) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgGetPChrgVector(%lu) fail", opt->mFn, (unsigned long)msgId);
    zoveTrSendCDR(c, CallTicketType_EVENT, msgId);
    if (bcmSndSipRsp(sipEntity(), msgId, zoveTrGetTrsId(c, target), uTrue, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSndSipRsp(%lu) fail", opt->mFn, (unsigned long)msgId);
    return target;
}

} // namespace

void zoveTrRelayProv(const xc8* fn, BcmITrCTX* pCTX, SipTrsId trsId, SipMsgId msgId)
{
    const SipTrsId to = zoveTrGetTrsId(pCTX, zoveTrGetOppLegType(pCTX, trsId));
    // No final word: one its send could not write is dropped (counted).
    if (!zoveUtil::answerFits(msgId, to)) {
        sipMsgDelete(msgId);
        return;
    }
    if (bcmSndSipRsp(sipEntity(), msgId, to, uTrue, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSndSipRsp(%lu) fail", fn, (unsigned long)msgId);
}

void zoveTrNotImplEvent(const xc8* fn, BcsmEvent* event)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Not implemented event(%lx)", fn,
         (unsigned long)(event != nullptr ? event->mEvtId : 0));
}

xui16 zoveTrOwnRspCode(const BcmRelCauseInd* pCause)
{
    const xui32 status = pCause != nullptr ? (xui32)pCause->mSipStatusCode : 0;
    return status >= 300 && status <= 699 ? (xui16)status : (xui16)500;
}

Boolean zoveTrSendOwnRsp(BcmITrCTX* pCTX, Boolean withReason, Boolean withPCV)
{
    static const char fn[] = "zoveTrSendOwnRsp";
    if (pCTX == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, "pCTX");
        return uFalse;
    }
    SipEntity*     ent = sipEntity();
    const SipTrsId trsId = zoveTrGetTrsId(pCTX, LEG_TYPE_term);
    if (ent == nullptr || trsId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no term leg(%lx)", fn, (unsigned long)trsId);
        return uFalse;
    }
    const xui16 code = zoveTrOwnRspCode(&pCTX->mRelCauseInd);
    // The cause's own line said why it has none (a fail code the tables
    // do not hold).
    if ((xui32)pCTX->mRelCauseInd.mSipStatusCode != code)
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : cause without a final status(%u). %u sent", fn,
             (unsigned)pCTX->mRelCauseInd.mSipStatusCode, (unsigned)code);
    SipMsgId msgId = 0;
    SipRtn   r = sipTrsMakeResponse(ent, code, trsId, &msgId, nullptr);
    if (r != sipRtn_OK || msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipTrsMakeResponse(%u) fail. err(%u:%s)", fn, (unsigned)code, (unsigned)r,
             STR_SipRtn(r));
        return uFalse;
    }
    bcmSipTagOwnRsp(ent, msgId, code);
    if (withPCV) {
        if (pCTX->mTermIOI[0] == '\0')
            snprintf(pCTX->mTermIOI, sizeof(pCTX->mTermIOI), "%s", bcmUtilGetDefIOI(bcmIOI_Type_2));
        if (zoveMsgSetOwnPCV(msgId, pCTX->mICID, pCTX->mOrigIOI, pCTX->mTermIOI, pCTX->mCha) != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveMsgSetOwnPCV(%lu,%s) fail", fn, (unsigned long)msgId, pCTX->mICID);
    }
    // No cause, no Reason: a cause 0 names nothing to the peer.
    if (withReason && pCTX->mRelCauseInd.mQ850 != CS_UNDEFINED_CAUSE &&
        bcmSipMsgSetReason(msgId, pCTX->mRelCauseInd.mQ850, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetReason(%lu) fail", fn, (unsigned long)msgId);
    if (code == SC_503_Service_Unavailable && zoveUtil::lastingRefusal(pCTX->mRelCauseInd) &&
        BcmMain::sInstance != nullptr && BcmMain::sInstance->mRetryAfter != 0 &&
        bcmSipMsgSetRetryAfter(msgId, BcmMain::sInstance->mRetryAfter) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetRetryAfter(%lu) fail", fn, (unsigned long)msgId);
    zoveTrSendCDR(pCTX, CallTicketType_EVENT, msgId);
    if (bcmSndSipRsp(ent, msgId, trsId, uTrue, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSndSipRsp(%u) fail", fn, (unsigned)code);
    return uTrue;
}

void zoveTrForwardFailed(BcmITrCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveTrForwardFailed";
    // Only on this failure path: the text is made again to see why.
    static xc8 sEnc[ZOVE_TR_FORWARD_MAX];
    xui32      len = 0;
    if (msgId != 0 && sipMsgEncode(msgId, sEnc, sizeof(sEnc), &len) == sipRtn_BuffOverflow) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : request over %u bytes: 513", fn, (unsigned)sizeof(sEnc));
        zoveTrTooLarge(pCTX);
    }
    if (msgId != 0)
        sipMsgDelete(msgId);
}

void zoveTrDisconnect(BcsmEvent* event, const ZoveTrDiscOpt* opt)
{
    static const char fn[] = "zoveTrDisconnect";
    if (opt == nullptr || event == nullptr || event->mCTXp == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", opt != nullptr ? opt->mFn : fn,
             opt == nullptr ? "opt" : event == nullptr ? "event" : "ctx");
        return;
    }
    BcmITrCTX*      c = static_cast<BcmITrCTX*>(event->mCTXp);
    // By the id the event came with: a context ended before may have left
    // its record to another, which is not this event's to answer or end.
    const BcmBcsmId id = event->mCtxId;
    const Boolean   entered = BcmBcsm::mIsBasicTransition(event);
    if (zoveTrFindCTX(id) != c) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : context(0x%lx) ended before", opt->mFn, (unsigned long)id);
        return;
    }
    if (entered != uTrue) {
        zoveTrTermCTX(id);
        return;
    }
    if (c->mRelCauseInd.mType == causeType_unknown)
        bcmSetSipNFailCause(c, SC_408_Request_Timeout, FC_interworking_unspecified, causeLoc1_localSys, uFalse);
    zoveUtilSetCurrTime(&c->mTrTime[1]);

    B_legType target = LEG_TYPE_term;
    // The failure came from the request's own peer: nothing reaches it, so
    // its transaction ends without the stack's answer too.
    bool unreachable = false;
    if (isFinalRsp(event->mEvtId)) {
        target = relayFinal(c, event, opt);
    } else if (decidedWhileForwarding(event->mPicPrev, opt->mSendPic)) {
        // A copy refused before it left comes with no transaction's event.
        const bool ofTrs = bcmEvtClassOf(event->mEvtId) == bcmEvtClass_tr;
        target = zoveTrGetOppLegType(c, ofTrs ? zoveUtilGetTrsId(event) : 0);
        unreachable = target != LEG_TYPE_term;
        if (unreachable || zoveTrSendOwnRsp(c, uFalse, opt->mOwnPCV) != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : orig-leg.. silent discard", opt->mFn);
    } else {
        zoveTrSendOwnRsp(c, uTrue, opt->mOwnPCV);
    }
    if (unreachable)
        sipTrsQuietEnds(sipEntity(), uTrue);
    zoveTrTermLeg(c, target);
    zoveTrTermCTX(id);
    if (unreachable)
        sipTrsQuietEnds(sipEntity(), uFalse);
}
