// The terminating call BCSM's handlers and the announcement point's; what
// both call BCSMs do alike is in ZoveCallBcsm.cpp.
#include "SIPSS/ZOVE/ZoveTermCall.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcFailCodeShm.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "SIPSS/ZOVE/ZoveUtil.h"
#include "ZoveCallBcsm.h"

using namespace zoveCallBcsm;

namespace {

// Takes a terminating call through the trust check, the location query and route selection to the
// S-CSCF, and plays an announcement to the caller in a state of its own. Routing answers may
// rewrite the saved INVITE and mPUID, which the later queries then use. If the S-CSCF does not
// respond, restoration sets mCapaSelect and returns the call to AnalyzeNumber or SelectRoute, so
// those states can be entered more than once. The announcement handler keeps the player's id in
// the context from the session's start to its end, in order to cancel it when the caller gives up.
const char kSrc[] = "ZoveTermCall";

// The positive trust-domain answer applied to the saved INVITE.
void trustAnswer(const char* fn, BcsmEvent* e, BcmICallCTX* c, const CSCF_Tran_RS* rs)
{
    // The changes below are made on the context's own INVITE, so later queries that are given
    // mSaveMsg see them too.
    const SipMsgId msg = c->mSaveMsg;
    trustSettled(fn, c, rs);
    // A rewritten called address goes into both mPUID and the Request-URI, so that the queries and
    // the INVITE name the same callee.
    if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCdAddr, &c->mPUID, uTrue) == uTrue) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Changed PUID(%s)", fn, c->mPUID);
        bcmSipMsgChgReqURI(msg, c->mPUID);
    }
    if (rs->mChgToFlag == uTrue) {
        // Converted into a local text first, so a failed conversion leaves the To header as it
        // was.
        CscfURI to;
        if (bcmUtilAddr2Uri(&rs->mChgToAddr, &to, uFalse) == uTrue) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Chagned TO(%s)", fn, to);
            bcmSipMsgChgFromToURI(msg, to, uTrue);
        }
    }
    if (rs->mPAssertedIDChgFlag == uTrue) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Changed PAID(%.*s)", fn, (int)sizeof(rs->mPAssertedID.mUserInfo),
             rs->mPAssertedID.mUserInfo);
        zoveMsgChgPAsstURI(msg, rs->mPAssertedID);
    }
    // The route is already known, so number analysis and the Location-Info query are skipped.
    // SendCall is entered with this same routing answer as its event.
    if (rs->mTodoNrc == TodoNrc_routeTo) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Subdomain PSI. Ogt(%.*s:%.*s)", fn, (int)sizeof(rs->mOgtAddr.mDomain),
             rs->mOgtAddr.mDomain, (int)sizeof(rs->mOgtAddr.mIP), rs->mOgtAddr.mIP);
        BcmBcsm::mProcNext(e, BCSM_PIC_T_SendCall);
        return;
    }
    // The answer was accepted, but it carries this code. SelectRoute then asks zoveNrcUnavailHSS,
    // whatever its entry event brings.
    if (rs->mFailCode == FC_subs_err_resp)
        c->mFlags.mUnavailHSS = 1;
    BcmBcsm::mProcNext(e, BCSM_PIC_T_AnalyzeNumber);
}

// A routing query sent from SelectRoute's entry waits under the routing
// timer; one not sent ends the call.
void routingSent(BcsmEvent* e, BcmICallCTX* c, ZoveQueryRtn sent)
{
    if (sent != zoveQueryRtn_Sent) {
        failTo(e, c, zoveUtil::unsentStatus(sent), FC_routing_fail);
        return;
    }
    // Started only for a query that went out, so a call that has just been failed is not left with
    // a routing timer.
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
}

// A negative Location-Info answer.
void locationRefused(const char* fn, BcsmEvent* e, BcmICallCTX* c, const CSCF_rsCxUserLocationStruct* a)
{
    switch (a->mFailCode) {
    case cscfFC_DIAMETER_ERROR_IDENTITIES_NOT_REGISTERED:
        // A callee not registered is refused as a normal call end.
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : not registered user", fn);
        failTo(e, c, SC_480_Temporarily_Unavailable, FC_temp_fail);
        return;
    case cscfFC_DIAMETER_ERROR_USER_UNKNOWN:
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : unknown user(%s). try transit routing", fn, c->mOrgReqURI);
        // The callee is not known to the HSS, so the call is routed by the Request-URI as it was
        // received and not by the PUID.
        c->mFlags.mIsTransit = 1;
        // Without a PUID: a transit query is no unavailable-HSS one.
        routingSent(e, c, zoveNrcTransit(&c->mBcsm, c->mOrgReqURI, c->mSaveMsg, &c->mTrcJobs, nullptr));
        return;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : other diameter error(%u)", fn, (unsigned)a->mFailCode);
        // Other Diameter errors are translated into a call failure code, which must be stored
        // before Disconnect is entered.
        bcmSetFailCause(c, ccCxFailCode2FailCode(a->mFailCode), causeLoc1_localSys, uFalse);
        BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
        return;
    }
}

// A positive Location-Info answer: the routing query it asks for.
void locationAnswered(const char* fn, BcsmEvent* e, BcmICallCTX* c, CSCF_rsCxUserLocationStruct* a)
{
    // The order of the tests sets the precedence: server name, capabilities, wildcard PSI. With
    // both a name and capabilities present, a first attempt routes to the name, while one after a
    // restoration has mCapaSelect set and selects by capabilities. A name alone is then not
    // enough, and the call fails with 500 unless a wildcard PSI is present.
    if ((a->bit_mask & CSCF_rsCxUserLocation_ServerName_present) != 0 && !c->mFlags.mCapaSelect) {
        zoveUtil::setServerName(c->mSCSCF, a->mServerName);
        const ZoveQueryRtn sent = zoveNrcDomainRouting(&c->mBcsm, c->mSCSCF, c->mSaveMsg, &c->mTrcJobs, &c->mPUID);
        if (sent != zoveQueryRtn_Sent)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcDomainRouting() fail", fn);
        routingSent(e, c, sent);
    } else if ((a->bit_mask & CSCF_rsCxUserLocation_ServerCapa_present) != 0) {
        const ZoveQueryRtn sent =
            zoveNrcSelectSCSCF(&c->mBcsm, &a->mServerCapa, c->mSaveMsg, &c->mTrcJobs, c->mSCapaPriority);
        // Kept only when the query was sent. restoration() selects from this copy, because the
        // Location-Info answer is gone by then.
        if (sent == zoveQueryRtn_Sent)
            c->mSCSCFCapa = a->mServerCapa;
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcSelectSCSCF() fail", fn);
        routingSent(e, c, sent);
    } else if ((a->bit_mask & CSCF_rsCxUserLocation_WildPSI_present) != 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Wild PIS(%s) in LIA", fn, a->mWildPSI);
        // The wildcard's domain serves as the routing target in place of a server name, and mSCSCF
        // is left unchanged here.
        const xc8*         domain = zoveUtilGetDomain(a->mWildPSI);
        const ZoveQueryRtn sent = zoveNrcDomainRouting(&c->mBcsm, domain, c->mSaveMsg, &c->mTrcJobs, &c->mPUID);
        if (sent != zoveQueryRtn_Sent)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcDomainRouting(%s) fail", fn, domain);
        routingSent(e, c, sent);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid Cx result(%x)", fn, (unsigned)a->bit_mask);
        failTo(e, c, SC_500_Server_Internal_Error, FC_interworking_unspecified);
    }
}

// The S-CSCF did not answer the forwarded INVITE: its call is let go (it
// is cancelled once that S-CSCF answers at all, a late 2xx acknowledged
// and released) and another S-CSCF is looked for, by the kept capabilities
// when a selection gave a priority step, else by asking the HSS again.
void restoration(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Restoration Event ", fn);
    letGoLeg(c, LEG_TYPE_orig);
    // From here on, a server name in a new Location-Info answer is passed over, so the call is not
    // sent straight back to the S-CSCF that stayed silent.
    c->mFlags.mCapaSelect = 1;
    if (c->mSCapaPriority == 0) {
        BcmBcsm::mProcNext(e, BCSM_PIC_T_AnalyzeNumber);
        return;
    }
    const BcmSipCallEvtInfo* i = callInfo(e);
    // The event's message is passed on if there is one, otherwise 0. With a kept priority of 1,
    // the query goes out with 1 and the saved capabilities, without another HSS query.
    if (const ZoveQueryRtn r = zoveNrcSelectSCSCF(&c->mBcsm, &c->mSCSCFCapa, i != nullptr ? i->mMsgId : 0,
                                                  &c->mTrcJobs, c->mSCapaPriority);
        r != zoveQueryRtn_Sent) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcSelectSCSCF() fail", fn);
        failTo(e, c, zoveUtil::unsentStatus(r), FC_routing_fail);
        return;
    }
    // Started before the transition: unless mUnavailHSS is set, SelectRoute's entry finds no
    // Location-Info answer in this event and starts no timer itself.
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
    BcmBcsm::mProcNext(e, BCSM_PIC_T_SelectRoute);
}

} // namespace

void zoveTermCall_Null(BcsmEvent* e)
{
    null("zoveTermCall_Null", e);
}

void zoveTermCall_AuthAttempt(BcsmEvent* e)
{
    static const char fn[] = "zoveTermCall_AuthAttempt";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : check roaming. IOI(%s)", fn, c->mOrigIOI);
        authEntry(fn, e, c);
        return;
    }
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        // Stopped before the result is judged, so the timer cannot fire in whichever state comes
        // next.
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        if (rs->mTodoNrc == TodoNrc_fail) {
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>IOI(%s) %s Domain(%s)", fn, c->mOrigIOI,
                 rs->mIncAddr.mIsTrust == uTrue ? "trust" : "unstrust", rs->mIncAddr.mDomain);
            bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
            BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
            return;
        }
        // Stored before trustAnswer is called, because that function already moves the call on to
        // its next state.
        c->mNeedToReport_mIncAddr = rs->mNeedToReport_mIncAddr;
        c->mIncAddr = rs->mIncAddr;
        trustAnswer(fn, e, c, rs);
        return;
    }
    if (!routingWaitEvent(fn, e, c))
        zoveTrNotImplEvent(fn, e);
}

void zoveTermCall_EvaliFC(BcsmEvent* e)
{
    zoveTrNotImplEvent("zoveTermCall_EvaliFC", e);
}

void zoveTermCall_AnalyzeNumber(BcsmEvent* e)
{
    analyzeNumber("zoveTermCall_AnalyzeNumber", e);
}

void zoveTermCall_SelectRoute(BcsmEvent* e)
{
    static const char fn[] = "zoveTermCall_SelectRoute";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        CSCF_rsCxUserLocationStruct* a = locAnswer(e);
        // The flag is tested before the answer. With it set, a Location-Info answer in the entry
        // event is not used, not even a refusal.
        if (c->mFlags.mUnavailHSS) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Try unavailHSS service. for (%s)", fn, c->mPUID);
            const ZoveQueryRtn sent = zoveNrcUnavailHSS(&c->mBcsm, c->mSaveMsg, &c->mPUID, &c->mTrcJobs);
            if (sent != zoveQueryRtn_Sent)
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcUnavailHSS() fail", fn);
            routingSent(e, c, sent);
        } else if (a != nullptr && a->mResult != uTrue) {
            locationRefused(fn, e, c, a);
        } else if (a != nullptr) {
            locationAnswered(fn, e, c, a);
        } else {
            // A restoration's re-selection: its answer is awaited here.
            zoveTrNotImplEvent(fn, e);
        }
        return;
    }
    // An answer to any of the routing queries sent on entry or by restoration() arrives here, and
    // the shared code decides what follows.
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        routeAnswer(fn, e, c, rs);
        return;
    }
    if (!routingWaitEvent(fn, e, c))
        zoveTrNotImplEvent(fn, e);
}

void zoveTermCall_SendCall(BcsmEvent* e)
{
    static const char fn[] = "zoveTermCall_SendCall";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        sendEntry(fn, e, c);
        return;
    }
    // Silence from the S-CSCF is not yet the end of a terminating call: another one is tried
    // before the remaining events go to the shared handler.
    if (e->mEvtId == bcmCallEvtId_NoRespond) {
        restoration(fn, e, c);
        return;
    }
    sendCallEvent(fn, e, c);
}

void zoveTermCall_Alerting(BcsmEvent* e)
{
    alerting("zoveTermCall_Alerting", e);
}

void zoveTermCall_Active(BcsmEvent* e)
{
    active("zoveTermCall_Active", e);
}

void zoveTermCall_Abandon(BcsmEvent* e)
{
    abandon("zoveTermCall_Abandon", e);
}

void zoveTermCall_Disconnect(BcsmEvent* e)
{
    disconnect("zoveTermCall_Disconnect", e);
}

// --- The announcement point -------------------------------------------------------------

namespace {

// The player's session answers the caller with a 183 carrying its SDP.
bool acceptWithAnnouncement(const char* fn, BcmICallCTX* c, const CSCF_PA_SessEstablished* s)
{
    // The response belongs to this function from its creation until sipCallAccept succeeds. The
    // failures in between must delete it, and after success it must not be touched. A false result
    // tells the caller to cancel the player and end the call.
    const SipCallId id = zoveCallGetCallId(c, LEG_TYPE_term);
    SipMsgId        rsp = 0;
    // Without a term leg the id is 0. No response is made then, and the failure is reported
    // through the same check as a failed one.
    SipRtn          r = id != 0 ? sipCallMakeRsp(id, sipMethod_INVITE, SC_183_Session_Progress, &rsp) : sipRtn_NotExist;
    if (r != sipRtn_OK || rsp == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %u response fail. err(%u:%s)", fn, 183u, (unsigned)r,
             STR_SipRtn(r));
        return false;
    }
    // The player's SDP may fill its field without a terminator. The extra byte leaves room for
    // one: a 4-byte field holding four characters gives n = 4 and the zero in sdp[4].
    xc8          sdp[sizeof(s->mSDP) + 1];
    const size_t n = strnlen(s->mSDP, sizeof(s->mSDP));
    memcpy(sdp, s->mSDP, n);
    sdp[n] = '\0';
    if (bcmSipMsgSetSdpBody(rsp, sdp) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetSdpBody(%lu) fail", fn, (unsigned long)rsp);
        sipMsgDelete(rsp);
        return false;
    }
    r = sipCallAccept(id, rsp);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallAccept(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)id,
             (unsigned long)rsp, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(rsp);
        return false;
    }
    return true;
}

// Checks the union's tag before reading it and gives null for other event info. The caller must
// choose the type to cast to by the event id.
void* paBody(BcsmEvent* e)
{
    if (e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_Pa_Chosen)
        return nullptr;
    return e->mEvtInfo->u.mPa.mMsg;
}

} // namespace

// Entry asks the player for an announcement; its session event then connects it to the caller, and
// its completion ends the call. A cancel by the caller stops it early.
void zoveTermCall_PlayAnnm(BcsmEvent* e)
{
    static const char fn[] = "zoveTermCall_PlayAnnm";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    // The exit states are obtained from picOf for this context, whereas the other handlers here
    // name their T_ states directly.
    const B_bcsmPic disconnect = picOf(c, BCSM_PIC_O_Disconnect);
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        c->mFlags.mPlayAnnm = 1;
        // The failure code already in the context goes to the player, so the release cause has to
        // be set before this state is entered. If the request fails, no announcement will come and
        // the call is ended at once.
        if (bcmPaRqPlayAnn(c->mBcsm.mCtxId, c->mRelCauseInd.mFailCode, c->mFlags.mIsTrc ? uTrue : uFalse,
                           &c->mTrcJobs) != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Request to play announcemennt. %s fail", fn, "bcmPaRqPlayAnn");
            BcmBcsm::mProcNext(e, disconnect);
        }
        return;
    }
    const BcmSipCallEvtInfo* i = callInfo(e);
    switch (e->mEvtId) {
    case bcmPaEvtId_nfSessEstablished: {
        const CSCF_PA_SessEstablished* s = static_cast<const CSCF_PA_SessEstablished*>(paBody(e));
        if (s == nullptr)
            break;
        // Saved before the session is accepted, because both the cancel just below and a later one
        // by the caller need it.
        c->mPaId = s->mPaID;
        if (!acceptWithAnnouncement(fn, c, s)) {
            bcmPaRqCancelAnn(c->mBcsm.mCtxId, c->mPaId);
            BcmBcsm::mProcNext(e, disconnect);
        }
        return;
    }
    case bcmPaEvtId_nfOperComplete: {
        const CSCF_PA_OperComplete* o = static_cast<const CSCF_PA_OperComplete*>(paBody(e));
        if (o == nullptr)
            break;
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>announcement operation result(%s)", fn,
             o->mResult != 0 ? "normal release" : "fail");
        // The player's session is over, so its id is cleared and cannot be used for a later
        // cancel. If the operation failed, the release cause set before the announcement stays as
        // it is.
        c->mPaId = 0;
        // A played-out announcement ends the call as a normal clearing.
        if (o->mResult != 0)
            c->mRelCauseInd.mQ850 = CS_NORMAL_RELEASE;
        BcmBcsm::mProcNext(e, disconnect);
        return;
    }
    case bcmCallEvtId_Canceled:
        // The cause is taken from the caller's message, or looked up with 0 when the event has no
        // call info. It is stored, and the player stopped, before the call moves to Abandon.
        bcmSetQ850Cause(c, q850Of(i != nullptr ? i->mMsgId : 0), causeLoc1_cgUser, uTrue);
        bcmPaRqCancelAnn(c->mBcsm.mCtxId, c->mPaId);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Abandon));
        return;
    case bcmCallEvtId_Terminated:
        // The call id tells which leg has ended. LEG_TYPE_max means that it belongs to no leg of
        // this context and nothing is done; in either case the announcement state is kept.
        if (i != nullptr) {
            const B_legType leg = zoveCallGetLegType(c, i->mCallId);
            if (leg != LEG_TYPE_max)
                zoveCallTermLeg(c, leg);
        }
        return;
    default:
        break;
    }
    // Reached by unknown events and also by player events that carry no usable body, which are
    // therefore logged and change nothing in the call.
    zoveTrNotImplEvent(fn, e);
}
