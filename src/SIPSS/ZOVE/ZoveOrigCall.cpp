// The originating call BCSM's handlers; what both call BCSMs do alike is
// in ZoveCallBcsm.cpp.
#include "SIPSS/ZOVE/ZoveOrigCall.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcFailCodeShm.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "ZoveCallBcsm.h"

using namespace zoveCallBcsm;

namespace {

// Takes an originating call from its first event to its end, with one function per call state. On
// entry to a state the handler sends a query or hands over to a shared helper; a later event
// brings the answer, and mProcNext moves the call on. The path runs from the trust check through
// number analysis and route selection to sending, and a refused answer leads to O_Disconnect. The
// call context carries mPUID, mSCSCF, mSaveMsg and the flags between states, so a later state
// depends on what an earlier one stored.
const char kSrc[] = "ZoveOrigCall";

} // namespace

void zoveOrigCall_Null(BcsmEvent* e)
{
    null("zoveOrigCall_Null", e);
}

void zoveOrigCall_AuthAttempt(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_AuthAttempt";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    // The basic transition is the event that entered this state; what follows below handles events
    // that arrive while the state waits.
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        authEntry(fn, e, c);
        return;
    }
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        if (rs->mTodoNrc == TodoNrc_fail) {
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>IOI(%s) %s Domain(%s)", fn, c->mOrigIOI,
                 rs->mIncAddr.mIsTrust == uTrue ? "trust" : "unstrust", rs->mIncAddr.mDomain);
            bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
            BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
            return;
        }
        trustSettled(fn, c, rs);
        // The answer may carry a rewritten calling address. It replaces the PUID that SelectRoute
        // later hands to its routing queries.
        if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCgAddr, &c->mPUID, uFalse) == uTrue)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Changed PUID(%s)", fn, c->mPUID);
        c->mNeedToReport_mIncAddr = rs->mNeedToReport_mIncAddr;
        c->mIncAddr = rs->mIncAddr;
        // An accepted answer can still carry this code. The flag makes SelectRoute ask
        // zoveNrcUnavailHSS instead of using a Location-Info answer.
        if (rs->mFailCode == FC_subs_err_resp)
            c->mFlags.mUnavailHSS = 1;
        BcmBcsm::mProcNext(e, BCSM_PIC_O_AnalyzeNumber);
        return;
    }
    if (!routingWaitEvent(fn, e, c))
        zoveTrNotImplEvent(fn, e);
}

void zoveOrigCall_EvaliFC(BcsmEvent* e)
{
    zoveTrNotImplEvent("zoveOrigCall_EvaliFC", e);
}

void zoveOrigCall_AnalyzeNumber(BcsmEvent* e)
{
    analyzeNumber("zoveOrigCall_AnalyzeNumber", e);
}

// --- SelectRoute --------------------------------------------------------------------------------

namespace {

// The routing query the Location-Info answer asks for.
void chooseServer(const char* fn, BcsmEvent* e, BcmICallCTX* c, CSCF_rsCxUserLocationStruct* a)
{
    ZoveQueryRtn sent = zoveQueryRtn_Fail;
    // A server name takes precedence: with both bits set, only domain routing is asked and the
    // capabilities are not looked at.
    if ((a->bit_mask & CSCF_rsCxUserLocation_ServerName_present) != 0) {
        zoveUtil::setServerName(c->mSCSCF, a->mServerName);
        sent = zoveNrcDomainRouting(&c->mBcsm, c->mSCSCF, c->mSaveMsg, &c->mTrcJobs, &c->mPUID);
        if (sent != zoveQueryRtn_Sent)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcDomainRouting() fail", fn);
    } else if ((a->bit_mask & CSCF_rsCxUserLocation_ServerCapa_present) != 0) {
        // The priority passed here is a fixed 0, whereas the terminating handler passes the
        // context's mSCapaPriority.
        sent = zoveNrcSelectSCSCF(&c->mBcsm, &a->mServerCapa, c->mSaveMsg, &c->mTrcJobs, 0);
        if (sent != zoveQueryRtn_Sent)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcSelectSCSCF() fail", fn);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid Cx result(%x)", fn, (unsigned)a->bit_mask);
        failTo(e, c, SC_500_Server_Internal_Error, FC_interworking_unspecified);
        return;
    }
    // Shared by both queries. One that was not sent has no answer to wait for, so the call fails
    // at once and the timer is not started.
    if (sent != zoveQueryRtn_Sent) {
        failTo(e, c, zoveUtil::unsentStatus(sent), FC_routing_fail);
        return;
    }
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
}

} // namespace

void zoveOrigCall_SelectRoute(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_SelectRoute";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        CSCF_rsCxUserLocationStruct* a = locAnswer(e);
        // Tested before the answer, so this branch is also taken when the entry event holds no
        // Location-Info answer and a is null.
        if (c->mFlags.mUnavailHSS) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Try unavailHSS service. for (%s)", fn, c->mPUID);
            if (const ZoveQueryRtn r = zoveNrcUnavailHSS(&c->mBcsm, c->mSaveMsg, &c->mPUID, &c->mTrcJobs);
                r != zoveQueryRtn_Sent) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcUnavailHSS() fail", fn);
                failTo(e, c, zoveUtil::unsentStatus(r), FC_routing_fail);
                return;
            }
            bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
        } else if (a != nullptr && a->mResult == uTrue) {
            chooseServer(fn, e, c, a);
        } else if (a != nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : diameter error(%u)", fn, (unsigned)a->mFailCode);
            // The Diameter failure code is translated into a call failure code and stored before
            // the move to Disconnect.
            bcmSetFailCause(c, ccCxFailCode2FailCode(a->mFailCode), causeLoc1_localSys, uFalse);
            BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
        } else {
            zoveTrNotImplEvent(fn, e);
        }
        return;
    }
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        routeAnswer(fn, e, c, rs);
        return;
    }
    // The shared helper gets the first try at other events; only what it reports as not handled is
    // passed on as not implemented.
    if (!routingWaitEvent(fn, e, c))
        zoveTrNotImplEvent(fn, e);
}

// --- SendCall ---------------------------------------------------------------------------------

void zoveOrigCall_SendCall(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_SendCall";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        sendEntry(fn, e, c);
        return;
    }
    // An originating call does not look for another S-CSCF when no response comes; it fails with
    // 408. The terminating SendCall starts a restoration on the same event.
    if (e->mEvtId == bcmCallEvtId_NoRespond) {
        failTo(e, c, SC_408_Request_Timeout, FC_no_alert);
        return;
    }
    sendCallEvent(fn, e, c);
}

void zoveOrigCall_Alerting(BcsmEvent* e)
{
    alerting("zoveOrigCall_Alerting", e);
}

void zoveOrigCall_Active(BcsmEvent* e)
{
    active("zoveOrigCall_Active", e);
}

void zoveOrigCall_Abandon(BcsmEvent* e)
{
    abandon("zoveOrigCall_Abandon", e);
}

void zoveOrigCall_Disconnect(BcsmEvent* e)
{
    disconnect("zoveOrigCall_Disconnect", e);
}
