// The transaction BCSM's handlers. Both halves share each step; where they
// differ the half is a parameter (the context's direction).
#include "SIPSS/ZOVE/ZoveTrBcsmHnd.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcFailCodeShm.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "SIPSS/ZOVE/ZoveUtil.h"
#include "ZoveUtilInt.h"

using zoveUtil::sipEntity;
using zoveUtil::locAnswer;
using zoveUtil::nrcAnswer;

namespace {

// Takes a received SIP request through a chain of points: save a copy, ask the routing block
// whether the sender is trusted, ask for the user's location, choose a server, forward the copy
// and pass the outcome to Disconnect. Each public handler adds its own name and a Half to a shared
// function. A point usually runs twice: on entry it sends a query and starts a timer, and later it
// takes the answer or the timeout. Everything learned on the way is kept in the BcmITrCTX. The
// event that ends one point is read again on entry to the next, so an answer travels with the
// transition.
const char kSrc[] = "ZoveTrBcsm";

// One half's points in call: the terminating half's are ten further on.
struct Half {
    // The handlers branch on this flag alone; the points below only say where to go next.
    bool      orig;
    // The initialisers of kOrig and kTerm are positional and these fields share one type, so a
    // changed order here would still compile and send requests to the wrong point.
    B_bcsmPic null, auth, analyze, select, send, disc;
};
constexpr Half kOrig{true,
                     BCSM_PIC_O_Null,
                     BCSM_PIC_O_AuthAttempt,
                     BCSM_PIC_O_AnalyzeNumber,
                     BCSM_PIC_O_SelectRoute,
                     BCSM_PIC_O_SendCall,
                     BCSM_PIC_O_Disconnect};
constexpr Half kTerm{false,
                     BCSM_PIC_T_Null,
                     BCSM_PIC_T_AuthAttempt,
                     BCSM_PIC_T_AnalyzeNumber,
                     BCSM_PIC_T_SelectRoute,
                     BCSM_PIC_T_SendCall,
                     BCSM_PIC_T_Disconnect};

// The cast is unchecked: the event must belong to a transaction context. A null event and a null
// context both give nullptr, and the handlers then return without touching the event.
BcmITrCTX* ctxOf(const char* fn, BcsmEvent* e)
{
    BcmITrCTX* c = e != nullptr ? static_cast<BcmITrCTX*>(e->mCTXp) : nullptr;
    if (c == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, "pCTX");
    return c;
}

// Reads the union only when its tag says SipTr. The event itself is not checked, so ctxOf must
// have accepted it first.
const BcmSipTrEvtInfo* trInfo(BcsmEvent* e)
{
    if (e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_SipTr_Chosen)
        return nullptr;
    return &e->mEvtInfo->u.mSipTr;
}

// The cause is recorded before the move because Disconnect is entered with the same context and
// has no other word on what failed here.
void failTo(BcsmEvent* e, BcmITrCTX* c, const Half& h, B_sipStatusCode status, B_failCode fc)
{
    bcmSetSipNFailCause(c, status, fc, causeLoc1_localSys, uFalse);
    BcmBcsm::mProcNext(e, h.disc);
}

// --- Null ------------------------------------------------------------------------------

// The first Event value of a SUBSCRIBE, whole; one past the field leaves
// it empty, never cut.
void saveEvent(BcmITrCTX* c, SipMsgId msgId)
{
    // Writable because the header lookup takes a non-const name.
    static xc8     kEvent[] = "Event";
    SipMsgHdrValue v{nullptr, 0};
    // Cleared before the lookup, so a request without the header leaves an empty text and not an
    // earlier one.
    c->mEvent[0] = '\0';
    if (sipMsgGetHdrValue(msgId, kEvent, &v, 0) != sipRtn_OK || v.mValue == nullptr)
        return;
    if (!uStrCopyWhole(c->mEvent, v.mValue, v.mLength))
        ULOG(LOG_INFO, MOD_APP, kSrc, "<saveEvent> : Event of %u characters past the context's %zu: left empty",
             (unsigned)v.mLength, sizeof(c->mEvent) - 1);
}

// The only point that takes in a new request. It fills the context fields that the later points
// query with, then moves to AuthAttempt, or to Disconnect when there is no copy or a cause is
// already held.
void trNull(const char* fn, const Half& h, BcsmEvent* e)
{
    BcmITrCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    BcmBcsm::mIsBasicTransition(e);
    const BcmSipTrEvtInfo* t = trInfo(e);
    // Any event other than a received request with its transaction info is logged and dropped; the
    // context stays as it was.
    if (e->mEvtId != bcmTrEvtId_RecvReq || t == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid Event(0x%08x:%s)", fn, (unsigned)e->mEvtId,
             STR_BcmEvtId(e->mEvtId));
        return;
    }
    // The term leg is the side the request came from. The orig leg is saved in forward(), once the
    // request has gone out.
    zoveTrSaveLeg(c, LEG_TYPE_term, t->mTrsId);
    zoveTrSaveMsg(c, t->mMsgId);
    // From here on the handlers read and edit this copy, not the received message.
    const SipMsgId copy = c->mSaveMsg;
    // Without its copy the request can neither be read nor forwarded: it is
    // answered here, with the cause it already has or 500.
    if (copy == 0) {
        // A cause that is already set is kept; 500 is filled in only when there is none.
        if (c->mRelCauseInd.mType == causeType_unknown)
            bcmSetSipNFailCause(c, SC_500_Server_Internal_Error, FC_temp_fail, causeLoc1_localSys, uFalse);
        // This early exit skips the common assignments further down, so the method and the start
        // time are set here as well.
        c->mMethod = t->mMethod;
        zoveUtilSetCurrTime(&c->mTrTime[0]);
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    // A vector that does not read is the sender's loss: the node's own
    // takes its place.
    if (bcmSipMsgGetPChrgVector(copy, &c->mICID, nullptr, &c->mOrigIOI, nullptr, &c->mCha) != uTrue)
        c->mICID[0] = c->mOrigIOI[0] = c->mCha[0] = '\0';
    // Covers two cases: the vector did not read and was blanked above, or it read but held no
    // icid. The copy's header and the three context fields are passed together so that they can
    // agree.
    if (c->mICID[0] == '\0')
        zoveMsgOwnICID(copy, c->mBcsm.mCtxId, &c->mICID, c->mOrigIOI, c->mCha);
    bcmSipMsgGetUEIP(copy, c->mUEIP, sizeof(c->mUEIP));
    // The identity saved here is what AnalyzeNumber later sends in the location query, unless the
    // trust answer replaces it first.
    zoveTrSavePUID(c, copy);
    c->mMethod = t->mMethod;
    if (t->mMethod == sipMethod_SUBSCRIBE)
        saveEvent(c, copy);
    zoveUtilSetCurrTime(&c->mTrTime[0]);
    // A cause held on arrival: no query.
    if (c->mRelCauseInd.mType != causeType_unknown) {
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    BcmBcsm::mProcNext(e, h.auth);
}

// --- AuthAttempt -------------------------------------------------------------------------

void trustAnswer(const char* fn, const Half& h, BcsmEvent* e, BcmITrCTX* c, const CSCF_Tran_RS* rs)
{
    if (rs->mTodoNrc == TodoNrc_fail) {
        // The routing block's word on the peer's request: not a fault here.
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>IOI(%s) %s Domain(%s)", fn, c->mOrigIOI, "untrusted",
             rs->mIncAddr.mDomain);
        // The routing block's own fail code is turned into the cause, so the sender's answer
        // follows its verdict and not a fixed status.
        bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    // Anything but an explicit uTrue counts as untrusted. The request still goes on, only without
    // those headers.
    if (rs->mIncAddr.mIsTrust != uTrue) {
        // Whatever direction its Route claims: nothing the sender set as the
        // trust domain's goes on, nor into the charging data.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : from untrusted domain. remove P-Header's", fn);
        zoveMsgDropUntrusted(c->mSaveMsg, c->mBcsm.mCtxId, &c->mICID);
        c->mOrigIOI[0] = '\0';
        c->mCha[0] = '\0';
    }
    // This half returns before the routeTo test below, so it goes through AnalyzeNumber even when
    // the answer says routeTo.
    if (h.orig) {
        // As the routing block answers today; which flag it sets for a
        // changed calling address is not settled.
        if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCgAddr, &c->mPUID, uFalse) == uTrue)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Changed PUID(%s)", fn, c->mPUID);
        c->mNeedToReport_mIncAddr = rs->mNeedToReport_mIncAddr;
        c->mIncAddr = rs->mIncAddr;
        BcmBcsm::mProcNext(e, h.analyze);
        return;
    }
    c->mNeedToReport_mIncAddr = rs->mNeedToReport_mIncAddr;
    c->mIncAddr = rs->mIncAddr;
    // The conversion runs only when the change flag is set; otherwise mPUID keeps the value saved
    // in Null. The saved copy's Request-URI is changed too, so the location query and the
    // forwarded request name the same user.
    if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCdAddr, &c->mPUID, uFalse) == uTrue)
        bcmSipMsgChgReqURI(c->mSaveMsg, c->mPUID);
    if (rs->mPAssertedIDChgFlag == uTrue) {
        zoveMsgChgPAsstURI(c->mSaveMsg, rs->mPAssertedID);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> Changed PAID(%s)", fn, rs->mPAssertedID.mUserInfo);
    }
    // The answer already holds the outgoing address, so location query and server selection are
    // skipped. SendCall reads this same answer from the event on entry.
    if (rs->mTodoNrc == TodoNrc_routeTo) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Subdomain PSI. Ogt(%s:%s)", fn, rs->mOgtAddr.mDomain, rs->mOgtAddr.mIP);
        BcmBcsm::mProcNext(e, h.send);
        return;
    }
    BcmBcsm::mProcNext(e, h.analyze);
}

// Entry sends the trust query and returns; the answer or the timer comes back as a later event at
// the same point.
void trAuthAttempt(const char* fn, const Half& h, BcsmEvent* e)
{
    BcmITrCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (bcmEvtClassOf(e->mEvtId) != bcmEvtClass_tr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid event type(%lx)", fn, (unsigned long)e->mEvtId);
            return;
        }
        if (zoveNrcChkTrustDomain(&c->mBcsm, c->mSaveMsg, &c->mTrcJobs, &c->mOrigIOI) != zoveQueryRtn_Sent) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcChkTrustDomain fail", fn);
            // No messaging link to ask on yet (or any more): the sender may retry.
            failTo(e, c, h, SC_503_Service_Unavailable, FC_routing_fail);
            return;
        }
        // Started only after the query has gone out, since a failed send has already moved to
        // Disconnect.
        bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
        return;
    }
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        // Cancelled before the answer is acted on: SelectRoute uses the same timer, and a leftover
        // expiry would look like its own timeout.
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        trustAnswer(fn, h, e, c, rs);
        return;
    }
    if (e->mEvtId == bcmTimerEvtId_NrcQuery) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        failTo(e, c, h, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

// --- AnalyzeNumber -------------------------------------------------------------------------

void trAnalyzeNumber(const char* fn, const Half& h, BcsmEvent* e)
{
    BcmITrCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (const ZoveQueryRtn r = zoveCxQueryLocation(&c->mBcsm, c->mPUID, &c->mTrcJobs, uFalse);
            r != zoveQueryRtn_Sent) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveCxQueryLocation() fail", fn);
            // The status follows from why the query was not sent, so unsentStatus needs the return
            // code and not just a yes or no.
            failTo(e, c, h, zoveUtil::unsentStatus(r), FC_internal_communication_problem);
            return;
        }
        bcmBcsmSetTimer(c, BCSM_TIMER_CxQeury, nullptr);
        return;
    }
    if (const CSCF_rsCxUserLocationStruct* a = locAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_CxQeury);
        if (a->mResult == uTrue) {
            BcmBcsm::mProcNext(e, h.select);
            return;
        }
        // A failure that concerns the user is an expected outcome and logged at LOG_INFO; others
        // are logged at LOG_MIN.
        ULOG(zoveUtil::aboutUser(a->mFailCode) ? LOG_INFO : LOG_MIN, MOD_APP, kSrc, "<%s>Cx query result fail err(%u)",
             fn, (unsigned)a->mFailCode);
        // Set before leaving because SelectRoute may go straight to Disconnect and relies on this
        // cause being there.
        bcmSetFailCause(c, ccCxFailCode2FailCode(a->mFailCode), causeLoc1_localSys, uFalse);
        // The terminating half may still route an unknown user in transit.
        BcmBcsm::mProcNext(e, h.orig ? h.disc : h.select);
        return;
    }
    if (e->mEvtId == bcmTimerEvtId_CxQuery) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Cx query TIMEOUT", fn);
        bcmSetSipNFailCause(c, SC_500_Server_Internal_Error, FC_internal_communication_problem, causeLoc1_localSys, uFalse);
        // Disconnect for the originating half; the terminating half goes on, and SelectRoute
        // recognises this same timer event and tries transit.
        BcmBcsm::mProcNext(e, h.orig ? h.disc : h.select);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

// --- SelectRoute ---------------------------------------------------------------------------

// The routing query the Location-Info answer asks for; Disc when it has no
// usable target or the query cannot be sent.
void chooseServer(const char* fn, const Half& h, BcsmEvent* e, BcmITrCTX* c, CSCF_rsCxUserLocationStruct* a)
{
    ZoveQueryRtn sent = zoveQueryRtn_Fail;
    // The order of the tests is the priority. With both the name and the capabilities present, the
    // name wins and no selection query is sent.
    if ((a->bit_mask & CSCF_rsCxUserLocation_ServerName_present) != 0) {
        zoveUtil::setServerName(c->mSCSCF, a->mServerName);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ServerName(%s) in LIA", fn, c->mSCSCF);
        sent = zoveNrcDomainRouting(&c->mBcsm, a->mServerName, c->mSaveMsg, &c->mTrcJobs, &c->mPUID);
    } else if ((a->bit_mask & CSCF_rsCxUserLocation_ServerCapa_present) != 0) {
        // mSCSCF is not known yet in this case; routeAnswer fills it from the selection answer.
        sent = zoveNrcSelectSCSCF(&c->mBcsm, &a->mServerCapa, c->mSaveMsg, &c->mTrcJobs, 0);
    } else if (!h.orig && (a->bit_mask & CSCF_rsCxUserLocation_WildPSI_present) != 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Wild PIS(%s) in LIA", fn, a->mWildPSI);
        const xc8* domain = zoveUtilGetDomain(a->mWildPSI);
        sent = zoveNrcDomainRouting(&c->mBcsm, domain, c->mSaveMsg, &c->mTrcJobs, nullptr);
        if (sent != zoveQueryRtn_Sent)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcDomainRouting(%s) fail", fn, domain);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid Cx result(%x)", fn, (unsigned)a->bit_mask);
        failTo(e, c, h, SC_500_Server_Internal_Error, FC_interworking_unspecified);
        return;
    }
    if (sent != zoveQueryRtn_Sent) {
        // Shared by the three queries above: whichever was tried, its return code picks the
        // status.
        failTo(e, c, h, zoveUtil::unsentStatus(sent), FC_routing_fail);
        return;
    }
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
}

// Terminating half: the Request-URI as received to a transit network; the
// cause already held stays when the query cannot be sent.
void transit(const char* fn, const Half& h, BcsmEvent* e, BcmITrCTX* c)
{
    if (const ZoveQueryRtn r = zoveNrcTransit(&c->mBcsm, c->mOrgReqURI, c->mSaveMsg, &c->mTrcJobs, nullptr);
        r != zoveQueryRtn_Sent) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcTransit() fail", fn);
        failTo(e, c, h, zoveUtil::unsentStatus(r), FC_routing_fail);
        return;
    }
    // The same timer as the other routing queries, so a transit answer or timeout is handled by
    // the same code in trSelectRoute.
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
}

// Handles the answers to the server selection, domain routing and transit queries. The caller has
// already cancelled the timer, so each path must move to another point.
void routeAnswer(const char* fn, const Half& h, BcsmEvent* e, BcmITrCTX* c, const CSCF_Tran_RS* rs)
{
    if (rs->mTodoNrc == TodoNrc_fail) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>%s fail", fn, STR_B_nrcReq(rs->mNrcRequested));
        // A transit refusal decides the answer, not the Cx failure before it.
        bcmSetFailCause4Nrc(c, rs->mFailCode, h.orig ? uFalse : uTrue);
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    // The answer names the query it belongs to, which decides the fields that are read from it.
    switch (rs->mNrcRequested) {
    case NrcReq_i_uaa_capaSelection:
        // The answer gives a bare domain, so the scheme is added: scscf1.example.net becomes
        // sip:scscf1.example.net. A longer text is cut to the field by snprintf.
        snprintf(c->mSCSCF, sizeof(c->mSCSCF), "sip:%s", rs->mOgtAddr.mDomain);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : selected S-CSCF(%s)", fn, c->mSCSCF);
        break;
    case NrcReq_i_routing:
        // If the flag is set but the address does not convert, the else branch runs and the
        // request keeps its URI.
        if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCdAddr, &c->mChrgReqURI, uTrue) == uTrue) {
            bcmSipMsgChgReqURI(c->mSaveMsg, c->mChrgReqURI);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : changed request URI", fn);
        } else {
            // Keeps mChrgReqURI filled on both branches. The length is the destination's, so
            // mOrgReqURI must be at least as large.
            memcpy(c->mChrgReqURI, c->mOrgReqURI, sizeof(c->mChrgReqURI));
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : no changed request URI", fn);
        }
        break;
    default:
        // No timer is left to end the context: it ends here.
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>invalid %s", fn, STR_B_nrcReq(rs->mNrcRequested));
        failTo(e, c, h, SC_500_Server_Internal_Error, FC_interworking_unspecified);
        return;
    }
    BcmBcsm::mProcNext(e, h.send);
}

// Entry handles the event that ended AnalyzeNumber: a good answer goes to chooseServer, while a
// failed answer or a Cx timeout is of use to the terminating half only. Later events are the
// routing answer or its timeout.
void trSelectRoute(const char* fn, const Half& h, BcsmEvent* e)
{
    BcmITrCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        CSCF_rsCxUserLocationStruct* a = locAnswer(e);
        if (a != nullptr && a->mResult == uTrue) {
            chooseServer(fn, h, e, c, a);
            return;
        }
        if (!h.orig && a != nullptr) {
            // Only an unknown user is worth a transit attempt. For any other failure the cause set
            // in AnalyzeNumber stands and the request ends.
            if (a->mFailCode != cscfFC_DIAMETER_ERROR_USER_UNKNOWN) {
                BcmBcsm::mProcNext(e, h.disc);
                return;
            }
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : unknown user(%s). try transit routing", fn, c->mPUID);
            transit(fn, h, e, c);
            return;
        }
        // No location answer came at all, so whether the user is known here stays open; transit is
        // tried as for an unknown user.
        if (!h.orig && e->mEvtId == bcmTimerEvtId_CxQuery) {
            transit(fn, h, e, c);
            return;
        }
        zoveTrNotImplEvent(fn, e);
        return;
    }
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        routeAnswer(fn, h, e, c, rs);
        return;
    }
    if (e->mEvtId == bcmTimerEvtId_NrcQuery) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        failTo(e, c, h, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

// --- SendCall ------------------------------------------------------------------------------

void forward(const char* fn, const Half& h, BcsmEvent* e, BcmITrCTX* c, const CSCF_Tran_RS* rs)
{
    c->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
    // Kept in the context because the answer belongs to the event, while the address is wanted
    // after it.
    c->mOgtAddr = rs->mOgtAddr;
    SipTpInfo tp;
    memset(&tp, 0, sizeof(tp));
    // The result can be ignored: with both pointers set it fails only without a BcmMain instance,
    // and then sipEntity() below gives null too and nothing is sent. The context's direction picks
    // the local port.
    zoveUtilMakeTp(&tp, rs, c->mBcsm.mBcsmDir);
    // The copy leaves the context: there is no second forwarding.
    const SipMsgId msg = c->mSaveMsg;
    // From here this function alone holds the copy, so each exit must either send it, delete it or
    // hand it on.
    c->mSaveMsg = 0;
    if (h.orig) {
        zoveMsgAddRoute(msg, c->mSCSCF, uTrue);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : add S-CSCF(%s) in route header", fn, c->mSCSCF);
    } else if (c->mSCSCF[0] != '\0') {
        // mSCSCF is set when a server was named or selected. The subdomain and transit paths do
        // not set it, and the request then goes out without this Route.
        zoveMsgAddRoute(msg, c->mSCSCF, uFalse);
    }
    // Near the encoder's bound the finished copy is measured before it goes.
    if (c->mFlags.mNearSizeBound && msg != 0 &&
        zoveUtil::forwardFit(msg, c->mMethod, &tp) == zoveUtil::ForwardFit::tooLarge) {
        // With a transport given, forwardFit measures the finished text and answers only fits or
        // tooLarge, so nearBound needs no case here. The context no longer holds the copy, so it
        // is deleted here.
        sipMsgDelete(msg);
        zoveTrTooLarge(c);
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    SipEntity* ent = sipEntity();
    if (ent == nullptr && msg != 0)
        sipMsgDelete(msg); // the send would refuse it and leave it to us
    SipTrsId trsId = 0;
    if (ent == nullptr || bcmSndSipReq(ent, msg, &tp, &trsId, c->mBcsm.mCtxId, uFalse, nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSndSipReq(%lu) fail", fn, (unsigned long)msg);
        // Without an entity the copy was deleted above and its id must not be used again;
        // otherwise zoveTrForwardFailed is given both the context and the copy.
        if (ent != nullptr)
            zoveTrForwardFailed(c, msg);
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    // The transaction id exists only after the send. Later events are matched to this leg through
    // it.
    zoveTrSaveLeg(c, LEG_TYPE_orig, trsId);
    zoveTrSetAnswerTimer(c);
}

// Entry forwards the request with the routing answer that led here, from SelectRoute or directly
// from AuthAttempt. After that the point waits for responses, transport events or the answer
// timer.
void trSendTr(const char* fn, const Half& h, BcsmEvent* e)
{
    BcmITrCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        const CSCF_Tran_RS* rs = nrcAnswer(e);
        if (rs == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>not implemented event(%lx)", fn, (unsigned long)e->mEvtId);
            return;
        }
        forward(fn, h, e, c, rs);
        return;
    }
    if (e->mEvtId == zoveTrAnswerTimerEvt) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no answer from the S-CSCF in time", fn);
        // The outgoing leg is ended first, then the sender's side gets its 480 through Disconnect.
        zoveTrTermLeg(c, LEG_TYPE_orig);
        failTo(e, c, h, SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry);
        return;
    }
    const BcmSipTrEvtInfo* t = trInfo(e);
    // The cases use t unchecked. An event without transaction info is switched on as 0, so no case
    // here may have the id 0.
    switch (t != nullptr ? e->mEvtId : 0) {
    case bcmTrEvtId_TimeOut:
    case bcmTrEvtId_TransportErr:
    case bcmTrEvtId_ServerTimeOut: {
        bcmBcsmCancelTimer(c, BCSM_TIMER_Unspecfied);
        // LEG_TYPE_max means the transaction matches neither leg. No leg is ended then, but the
        // request still fails with 480.
        const B_legType leg = zoveTrGetLegType(c, t->mTrsId);
        if (leg != LEG_TYPE_max && e->mEvtId == bcmTrEvtId_TransportErr)
            zoveTrTermLegQuietly(c, leg);
        else if (leg != LEG_TYPE_max)
            zoveTrTermLeg(c, leg);
        failTo(e, c, h, SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry);
        return;
    }
    case bcmTrEvtId_RecvProvRsp:
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : message proxying", fn);
        // The point does not change: a provisional response is relayed and the final one is still
        // awaited.
        zoveTrRelayProv(fn, c, t->mTrsId, t->mMsgId);
        return;
    case bcmTrEvtId_RecvSuccRsp:
    case bcmTrEvtId_RecvFailRsp: {
        bcmBcsmCancelTimer(c, BCSM_TIMER_Unspecfied);
        if (bcmSipMsgGetPChrgFnAddr(t->mMsgId, &c->mChrgAddr) != uTrue)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "Save ChrgAdrr() fail");
        // Only the term-ioi is taken from the response; the null arguments leave the icid,
        // orig-ioi and cha from the request as they are.
        bcmSipMsgGetPChrgVector(t->mMsgId, nullptr, nullptr, nullptr, &c->mTermIOI, nullptr);
        const B_legType leg = zoveTrGetLegType(c, t->mTrsId);
        if (leg != LEG_TYPE_max)
            zoveTrTermLeg(c, leg);
        // Success and failure take the same way out, since a transaction ends with its final
        // response. A 404 from the server, for example, is recorded as status 404 with the leg it
        // came from.
        bcmSetSipRelCause(c, (B_sipStatusCode)t->mRspCode, leg, uFalse);
        BcmBcsm::mProcNext(e, h.disc);
        return;
    }
    default:
        zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- Disconnect ----------------------------------------------------------------------------

void trDisconnect(const char* fn, const Half& h, BcsmEvent* e)
{
    // A relayed 2xx refreshes the charging parameter in both halves; only
    // the terminating half's own answers carry a P-Charging-Vector.
    const ZoveTrDiscOpt opt{fn, h.send, uTrue, h.orig ? uFalse : uTrue};
    // The options live on this stack frame, so they are valid only during the call.
    zoveTrDisconnect(e, &opt);
}

// For points this transaction has no work in. Entry and later events are treated alike, so the
// transition result is not needed.
void trNone(const char* fn, BcsmEvent* e)
{
    if (ctxOf(fn, e) == nullptr)
        return;
    BcmBcsm::mIsBasicTransition(e);
    zoveTrNotImplEvent(fn, e);
}

} // namespace

// These wrappers hold no logic. The name passed in is what the log lines show, so it must match
// the function's own.
void zoveOrigTr_Null(BcsmEvent* e) { trNull("zoveOrigTr_Null", kOrig, e); }
void zoveTermTr_Null(BcsmEvent* e) { trNull("zoveTermTr_Null", kTerm, e); }
void zoveOrigTr_AuthAttempt(BcsmEvent* e) { trAuthAttempt("zoveOrigTr_AuthAttempt", kOrig, e); }
void zoveTermTr_AuthAttempt(BcsmEvent* e) { trAuthAttempt("zoveTermTr_AuthAttempt", kTerm, e); }
void zoveOrigTr_AnalyzeNumber(BcsmEvent* e) { trAnalyzeNumber("zoveOrigTr_AnalyzeNumber", kOrig, e); }
void zoveTermTr_AnalyzeNumber(BcsmEvent* e) { trAnalyzeNumber("zoveTermTr_AnalyzeNumber", kTerm, e); }
void zoveOrigTr_SelectRoute(BcsmEvent* e) { trSelectRoute("zoveOrigTr_SelectRoute", kOrig, e); }
void zoveTermTr_SelectRoute(BcsmEvent* e) { trSelectRoute("zoveTermTr_SelectRoute", kTerm, e); }
// Serves the half's SendCall point, although the handler is named SendTr.
void zoveOrigTr_SendTr(BcsmEvent* e) { trSendTr("zoveOrigTr_SendTr", kOrig, e); }
void zoveTermTr_SendTr(BcsmEvent* e) { trSendTr("zoveTermTr_SendTr", kTerm, e); }

void zoveOrigTr_Disconnect(BcsmEvent* e) { trDisconnect("zoveOrigTr_Disconnect", kOrig, e); }
void zoveTermTr_Disconnect(BcsmEvent* e) { trDisconnect("zoveTermTr_Disconnect", kTerm, e); }

// No handler above moves to the points from here down; an event that arrives at one is only
// reported.
void zoveOrigTr_EvaliFC(BcsmEvent* e) { trNone("zoveOrigTr_EvaliFC", e); }
void zoveOrigTr_Alerting(BcsmEvent* e) { trNone("zoveOrigTr_Alerting", e); }
void zoveOrigTr_Active(BcsmEvent* e) { trNone("zoveOrigTr_Active", e); }
void zoveOrigTr_Abandon(BcsmEvent* e) { trNone("zoveOrigTr_Abandon", e); }
void zoveTermTr_EvaliFC(BcsmEvent* e) { trNone("zoveTermTr_EvaliFC", e); }
void zoveTermTr_Alerting(BcsmEvent* e) { trNone("zoveTermTr_Alerting", e); }
void zoveTermTr_Active(BcsmEvent* e) { trNone("zoveTermTr_Active", e); }
void zoveTermTr_Abandon(BcsmEvent* e) { trNone("zoveTermTr_Abandon", e); }
