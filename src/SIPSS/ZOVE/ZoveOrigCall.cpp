// The originating call BCSM's handlers. The context lives in the shared
// call table; the incoming call is leg 0, the outgoing call leg 1.
#include "SIPSS/ZOVE/ZoveOrigCall.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcOvlc.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveCdr.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "SIPSS/ZOVE/ZoveUtil.h"

namespace {

const char kSrc[] = "ZoveOrigCall";

// mCallTime entries.
enum : xui32 { kTimeArrival = 0, kTimeForward = 1, kTimeAlert = 2, kTimeAnswer = 3, kTimeRelease = 4 };

BcmICallCTX* ctxOf(const char* fn, BcsmEvent* e)
{
    BcmICallCTX* c = e != nullptr ? static_cast<BcmICallCTX*>(e->mCTXp) : nullptr;
    if (c == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, "pCTX");
    return c;
}

const BcmSipCallEvtInfo* callInfo(BcsmEvent* e)
{
    if (e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_SipCall_Chosen)
        return nullptr;
    return &e->mEvtInfo->u.mSipCall;
}

CSCF_Tran_RS* nrcAnswer(BcsmEvent* e)
{
    if (e->mEvtId != bcmNrcEvtId_rsTran || e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_Nrc_Chosen)
        return nullptr;
    return e->mEvtInfo->u.mNrc.mMsg;
}

CSCF_rsCxUserLocationStruct* locAnswer(BcsmEvent* e)
{
    if (e->mEvtId != bcmCxEvtId_rsCxUserLocation || e->mEvtInfo == nullptr ||
        e->mEvtInfo->mChosen != bcmEvtInfo_Cx_Chosen)
        return nullptr;
    return static_cast<CSCF_rsCxUserLocationStruct*>(e->mEvtInfo->u.mCx.mMsg);
}

void failTo(BcsmEvent* e, BcmICallCTX* c, B_sipStatusCode status, B_failCode fc)
{
    bcmSetSipNFailCause(c, status, fc, causeLoc1_localSys, uFalse);
    BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
}

// The Q.850 cause of a CANCEL or BYE: its Reason's, else normal release.
B_q850Cause q850Of(SipMsgId msgId)
{
    B_q850Cause q = CS_NORMAL_RELEASE;
    if (msgId == 0 || bcmSipMsgGetQ850Cause(msgId, &q) != uTrue)
        q = CS_NORMAL_RELEASE;
    return q;
}

// A BYE came from the called side when it came on the outgoing call.
B_causeLoc1 byeSide(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    return i != nullptr && zoveCallGetLegType(c, i->mCallId) == LEG_TYPE_orig ? causeLoc1_cdUser : causeLoc1_cgUser;
}

void setByeCause(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    bcmSetQ850Cause(c, q850Of(i != nullptr ? i->mMsgId : 0), byeSide(c, i), uFalse);
}

void setCancelCause(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    bcmSetQ850Cause(c, q850Of(i != nullptr ? i->mMsgId : 0), causeLoc1_cgUser, uFalse);
}

// A final failure response to the INVITE: its Reason's Q.850 cause with its
// code, else its code alone, located by the call it came on.
void setRejectCause(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    if (i == nullptr)
        return;
    B_q850Cause q = (B_q850Cause)0;
    if (i->mMsgId != 0 && bcmSipMsgGetQ850Cause(i->mMsgId, &q) == uTrue) {
        bcmSetSipNQ850Cause(c, (B_sipStatusCode)i->mRspCode, q, causeLoc1_cdUser, uFalse);
        return;
    }
    bcmSetSipRelCause(c, (B_sipStatusCode)i->mRspCode, zoveCallGetLegType(c, i->mCallId), uFalse);
}

// The event relayed to the other call; a failure only logged (the BCSM
// does not move on it).
void relay(const char* fn, BcmICallCTX* c, BcsmEvent* e)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (i == nullptr) {
        zoveTrNotImplEvent(fn, e);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : message proxying", fn);
    if (zoveCallProxy(c, e->mEvtId, i->mCallId, i->mMsgId, i->mMethod) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveCallProxy(%s) fail", fn, STR_BcmEvtId(e->mEvtId));
}

// The call ended at once, without message or event, and its leg cleared.
void endLeg(BcmICallCTX* c, B_legType leg)
{
    const SipCallId id = zoveCallGetCallId(c, leg);
    if (id != 0)
        sipCallTerm(id);
    zoveCallTermLeg(c, leg);
}

void endCallOf(BcmICallCTX* c, SipCallId callId)
{
    const B_legType leg = zoveCallGetLegType(c, callId);
    if (leg != LEG_TYPE_max) {
        endLeg(c, leg);
        return;
    }
    if (callId != 0)
        sipCallTerm(callId);
}

void clearLegOf(BcmICallCTX* c, SipCallId callId)
{
    const B_legType leg = zoveCallGetLegType(c, callId);
    if (leg != LEG_TYPE_max)
        zoveCallTermLeg(c, leg);
}

// A request built in the leg's call and sent by cmd (beforeSend, when
// given, sees it first); when it cannot be built or sent the call ends at
// once and its leg is cleared.
using CallCmd = SipRtn (*)(SipCallId, SipMsgId);
bool sendOwnReq(const char* fn, BcmICallCTX* c, B_legType leg, SipMethod method, CallCmd cmd, const char* what,
                void (*beforeSend)(BcmICallCTX*, SipMsgId) = nullptr)
{
    const SipCallId id = zoveCallGetCallId(c, leg);
    if (id == 0)
        return false;
    SipMsgId msg = 0;
    SipRtn   r = sipCallMakeReq(id, method, &msg);
    if (r != sipRtn_OK || msg == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %s request fail. err(%u:%s)", fn, what, (unsigned)r, STR_SipRtn(r));
        endLeg(c, leg);
        return false;
    }
    if (beforeSend != nullptr)
        beforeSend(c, msg);
    r = cmd(id, msg);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Send %s request fail. err(%u:%s)", fn, what, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(msg);
        endLeg(c, leg);
        return false;
    }
    return true;
}

// The incoming INVITE answered with code, a Reason of the cause's Q.850
// value and, with 503, the configured Retry-After; withRecord sends the
// CANCEL record of that response first. When the response cannot be built
// or sent the incoming call ends at once.
bool rejectIncoming(const char* fn, BcmICallCTX* c, xui16 code, bool withRecord)
{
    const SipCallId id = zoveCallGetCallId(c, LEG_TYPE_term);
    if (id == 0)
        return false;
    SipMsgId rsp = 0;
    SipRtn   r = sipCallMakeRsp(id, sipMethod_INVITE, code, &rsp);
    if (r != sipRtn_OK || rsp == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %u response fail. err(%u:%s)", fn, (unsigned)code, (unsigned)r,
             STR_SipRtn(r));
        endLeg(c, LEG_TYPE_term);
        return false;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : final response(%u)", fn, (unsigned)code);
    if (bcmSipMsgSetReason(rsp, c->mRelCauseInd.mQ850, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetReason(%lu) fail", fn, (unsigned long)rsp);
    if (code == SC_503_Service_Unavailable && BcmMain::sInstance != nullptr &&
        bcmSipMsgSetRetryAfter(rsp, BcmMain::sInstance->mRetryAfter) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetRetryAfter(%lu) fail", fn, (unsigned long)rsp);
    if (withRecord)
        zoveCallSendCDR(c, CallTicketType_CANCEL, rsp);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : reject call", fn);
    r = sipCallReject(id, rsp);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallReject(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)id,
             (unsigned long)rsp, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(rsp);
        endLeg(c, LEG_TYPE_term);
        return false;
    }
    return true;
}

// The own final response to the incoming INVITE with its CANCEL record:
// the cause's status, 500 when it has none fit for a final failure.
void ownFinalRsp(const char* fn, BcmICallCTX* c)
{
    const xui16 code = zoveTrOwnRspCode(&c->mRelCauseInd);
    if ((xui32)c->mRelCauseInd.mSipStatusCode != code)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : cause without a final status(%u). %u sent", fn,
             (unsigned)c->mRelCauseInd.mSipStatusCode, (unsigned)code);
    if (rejectIncoming(fn, c, code, true))
        zoveCallSync(c);
}

// Abandon and Disconnect stay until both calls are over.
void freeWhenOver(BcmICallCTX* c)
{
    if (zoveCallIsTermAll(c) == uTrue)
        zoveCallTermCTX(c);
}

} // namespace

// --- Null -------------------------------------------------------------------------------

void zoveOrigCall_Null(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_Null";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (e->mEvtId != bcmCallEvtId_Initiated || i == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid Event(0x%lx:%s)", fn, (unsigned long)e->mEvtId,
             STR_BcmEvtId(e->mEvtId));
        return;
    }
    zoveCallSaveLeg(c, LEG_TYPE_term, i->mCallId);
    zoveCallSaveMsg(c, i->mMsgId);
    const SipMsgId copy = c->mSaveMsg;
    bcmSipMsgGetPChrgVector(copy, &c->mICID, nullptr, &c->mOrigIOI, nullptr, nullptr);
    if (c->mICID[0] == '\0') {
        bcmUtilGenerateICID(&c->mICID, c->mBcsm.mCtxId);
        if (bcmSipMsgSetPChrgVector(copy, c->mICID, nullptr, nullptr, nullptr, nullptr) != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPChrgVector(%lu,%s) fail", fn, (unsigned long)copy,
                 c->mICID);
    }
    if (bcmSipMsgGetPChrgFnAddr(copy, &c->mChrgAddr) == uTrue)
        c->mFlags.mIsHavePCFA = 1;
    zoveCallSavePUID(c, copy);
    bcmSipMsgGetUAInfo(copy, c->mCgUAInfo, sizeof(c->mCgUAInfo));
    xui32 sdpLen = 0;
    if (bcmSipMsgGetSdpBody(copy, c->mLocalSDP, sizeof(c->mLocalSDP), &sdpLen) != uTrue)
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Get SDP fail", fn);
    zoveUtilSetCurrTime(&c->mCallTime.time[kTimeArrival]);
    zoveCallSendCDR(c, CallTicketType_ATTEMPT, copy);
    BcmBcsm::mProcNext(e, BCSM_PIC_O_AuthAttempt);
}

// --- AuthAttempt ----------------------------------------------------------------------------

void zoveOrigCall_AuthAttempt(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_AuthAttempt";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (bcmEvtClassOf(e->mEvtId) != bcmEvtClass_call) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid event type(%lx)", fn, (unsigned long)e->mEvtId);
            return;
        }
        // The context and its ATTEMPT record exist before a refusal.
        if (bcmUtilCheckOVLC() == uTrue && ccOverload() != uTrue) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s>Overload control. result fail", fn);
            failTo(e, c, SC_503_Service_Unavailable, FC_overload_st);
            return;
        }
        if (zoveNrcChkTrustDomain(&c->mBcsm, c->mSaveMsg, &c->mTrcJobs, &c->mOrigIOI) != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcChkTrustDomain fail", fn);
            failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
            return;
        }
        bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
        return;
    }
    if (CSCF_Tran_RS* rs = nrcAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        if (rs->mTodoNrc == TodoNrc_fail) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>IOI(%s) %s Domain(%s)", fn, c->mOrigIOI,
                 rs->mIncAddr.mIsTrust == uTrue ? "trust" : "unstrust", rs->mIncAddr.mDomain);
            bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
            BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
            return;
        }
        if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCgAddr, &c->mPUID, uFalse) == uTrue)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Changed PUID(%s)", fn, c->mPUID);
        c->mNeedToReport_mIncAddr = rs->mNeedToReport_mIncAddr;
        c->mIncAddr = rs->mIncAddr;
        if (rs->mFailCode == FC_subs_err_resp)
            c->mFlags.mUnavailHSS = 1;
        BcmBcsm::mProcNext(e, BCSM_PIC_O_AnalyzeNumber);
        return;
    }
    switch (e->mEvtId) {
    case bcmTimerEvtId_NrcQuery:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    case bcmCallEvtId_Canceled:
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        setCancelCause(c, callInfo(e));
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Abandon);
        return;
    default:
        zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- EvaliFC ----------------------------------------------------------------------------------

void zoveOrigCall_EvaliFC(BcsmEvent* e)
{
    zoveTrNotImplEvent("zoveOrigCall_EvaliFC", e);
}

// --- AnalyzeNumber ------------------------------------------------------------------------------

void zoveOrigCall_AnalyzeNumber(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_AnalyzeNumber";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (c->mFlags.mUnavailHSS) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Enum Query Fail no Hss Route", fn);
            BcmBcsm::mProcNext(e, BCSM_PIC_O_SelectRoute);
            return;
        }
        const Boolean forced = c->mFlags.mCapaSelect ? uTrue : uFalse;
        if (forced)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>forced S-CSCF capability selection", fn);
        if (zoveCxQueryLocation(&c->mBcsm, c->mPUID, &c->mTrcJobs, forced) != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveCxQueryLocation() fail", fn);
            c->mFlags.mUnavailHSS = 1;
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Try unavail HSS service", fn);
            BcmBcsm::mProcNext(e, BCSM_PIC_O_SelectRoute);
            return;
        }
        bcmBcsmSetTimer(c, BCSM_TIMER_CxQeury, nullptr);
        return;
    }
    if (const CSCF_rsCxUserLocationStruct* a = locAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_CxQeury);
        if (a->mResult != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Cx query result fail err(%u)", fn, (unsigned)a->mFailCode);
            if (a->mFailCode == cscfFC_blkErr_CONNECTION_ERROR || a->mFailCode == cscfFC_blkErr_TIMEOUT)
                c->mFlags.mUnavailHSS = 1;
        } else if ((a->bit_mask & CSCF_rsCxUserLocation_WildIMPU_present) != 0) {
            // Read as a bounded text: the answer's bytes are not trusted to end.
            xc8 key[sizeof(a->mWildIMPU) + 1];
            const size_t n = strnlen(a->mWildIMPU, sizeof(a->mWildIMPU));
            memcpy(key, a->mWildIMPU, n);
            key[n] = '\0';
            if (bcmSipMsgSetPProfileKey(c->mSaveMsg, key) != uTrue)
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPProfileKey(%lu) fail", fn, (unsigned long)c->mSaveMsg);
        }
        BcmBcsm::mProcNext(e, BCSM_PIC_O_SelectRoute);
        return;
    }
    switch (e->mEvtId) {
    case bcmTimerEvtId_CxQuery:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Cx query TIMEOUT", fn);
        c->mFlags.mUnavailHSS = 1;
        BcmBcsm::mProcNext(e, BCSM_PIC_O_SelectRoute);
        return;
    case bcmCallEvtId_Canceled:
        bcmBcsmCancelTimer(c, BCSM_TIMER_CxQeury);
        setCancelCause(c, callInfo(e));
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Abandon);
        return;
    default:
        zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- SelectRoute --------------------------------------------------------------------------------

namespace {

// The routing query the Location-Info answer asks for.
void chooseServer(const char* fn, BcsmEvent* e, BcmICallCTX* c, CSCF_rsCxUserLocationStruct* a)
{
    Boolean sent = uFalse;
    if ((a->bit_mask & CSCF_rsCxUserLocation_ServerName_present) != 0) {
        const size_t n = strnlen(a->mServerName, sizeof(a->mServerName));
        snprintf(c->mSCSCF, sizeof(c->mSCSCF), "%.*s", (int)(n < 127 ? n : 127), a->mServerName);
        sent = zoveNrcDomainRouting(&c->mBcsm, c->mSCSCF, c->mSaveMsg, &c->mTrcJobs, &c->mPUID);
        if (sent != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcDomainRouting() fail", fn);
    } else if ((a->bit_mask & CSCF_rsCxUserLocation_ServerCapa_present) != 0) {
        sent = zoveNrcSelectSCSCF(&c->mBcsm, &a->mServerCapa, c->mSaveMsg, &c->mTrcJobs, 0);
        if (sent != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcSelectSCSCF() fail", fn);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid Cx result(%x)", fn, (unsigned)a->bit_mask);
        failTo(e, c, SC_500_Server_Internal_Error, FC_interworking_unspecified);
        return;
    }
    if (sent != uTrue) {
        failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
}

void routeAnswer(const char* fn, BcsmEvent* e, BcmICallCTX* c, const CSCF_Tran_RS* rs)
{
    if (rs->mTodoNrc == TodoNrc_fail) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>%s fail", fn, STR_B_nrcReq(rs->mNrcRequested));
        if ((rs->mFailCode == FC_no_circuit_available || rs->mFailCode == FC_trk_out_of_order) &&
            !c->mFlags.mCapaSelect) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>no circurit availabe. Try S-CSCF capability selection", fn);
            c->mFlags.mCapaSelect = 1;
            BcmBcsm::mProcNext(e, BCSM_PIC_O_AnalyzeNumber);
            return;
        }
        bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
        return;
    }
    switch (rs->mNrcRequested) {
    case NrcReq_i_uaa_capaSelection:
        snprintf(c->mSCSCF, sizeof(c->mSCSCF), "sip:%.*s", (int)sizeof(rs->mOgtAddr.mDomain), rs->mOgtAddr.mDomain);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : selected S-CSCF(%s)", fn, c->mSCSCF);
        break;
    case NrcReq_i_routing:
        if (c->mFlags.mUnavailHSS) {
            snprintf(c->mSCSCF, sizeof(c->mSCSCF), "sip:%.*s", (int)sizeof(rs->mOgtAddr.mDomain),
                     rs->mOgtAddr.mDomain);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : selected S-CSCF(%s) in the case of unavail HSS ", fn, c->mSCSCF);
        } else if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCdAddr, &c->mChrgReqURI, uTrue) == uTrue) {
            bcmSipMsgChgReqURI(c->mSaveMsg, c->mChrgReqURI);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : changed request URI", fn);
        } else {
            memcpy(c->mChrgReqURI, c->mOrgReqURI, sizeof(c->mChrgReqURI));
        }
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>invalid %s", fn, STR_B_nrcReq(rs->mNrcRequested));
        failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>saved SCSCF(%s)", fn, c->mSCSCF);
    BcmBcsm::mProcNext(e, BCSM_PIC_O_SendCall);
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
        if (c->mFlags.mUnavailHSS) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Try unavailHSS service. for (%s)", fn, c->mPUID);
            if (zoveNrcUnavailHSS(&c->mBcsm, c->mSaveMsg, &c->mPUID, &c->mTrcJobs) != uTrue) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcUnavailHSS() fail", fn);
                failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
                return;
            }
            bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
        } else if (a != nullptr && a->mResult == uTrue) {
            chooseServer(fn, e, c, a);
        } else if (a != nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : diameter error(%u)", fn, (unsigned)a->mFailCode);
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
    switch (e->mEvtId) {
    case bcmTimerEvtId_NrcQuery:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    case bcmCallEvtId_Canceled:
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        setCancelCause(c, callInfo(e));
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Abandon);
        return;
    default:
        zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- SendCall ---------------------------------------------------------------------------------

namespace {

// The call events SendCall and Alerting share.
bool earlyEvent(BcsmEvent* e, BcmICallCTX* c)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    switch (e->mEvtId) {
    case bcmCallEvtId_Answered:
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Active);
        return true;
    case bcmCallEvtId_Rejected:
        setRejectCause(c, i);
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
        return true;
    case bcmCallEvtId_Canceled:
        setCancelCause(c, i);
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Abandon);
        return true;
    case bcmCallEvtId_Released:
        setByeCause(c, i);
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
        return true;
    case bcmCallEvtId_NoAnswer:
        failTo(e, c, SC_408_Request_Timeout, FC_no_answer);
        return true;
    default:
        return false;
    }
}

} // namespace

void zoveOrigCall_SendCall(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_SendCall";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        CSCF_Tran_RS* rs = nrcAnswer(e);
        if (rs == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>not implemented event(%lx)", fn, (unsigned long)e->mEvtId);
            return;
        }
        c->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
        c->mOgtAddr = rs->mOgtAddr;
        // The copy leaves the context: it becomes the outgoing INVITE.
        const SipMsgId msg = c->mSaveMsg;
        c->mSaveMsg = 0;
        if (c->mSCSCF[0] != '\0') {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : add S-CSCF(%s) in route header", fn, c->mSCSCF);
            zoveMsgAddRoute(msg, c->mSCSCF, uTrue);
        }
        bcmSipMsgGetFromURI(msg, c->mTxCgURI, sizeof(c->mTxCgURI), uTrue);
        bcmSipMsgGetToURI(msg, c->mTxCdURI, sizeof(c->mTxCdURI), uTrue);
        const SipCallId out = zoveCallSendMsg_INVITE(c, msg, rs);
        if (out == 0) {
            failTo(e, c, SC_500_Server_Internal_Error, FC_resource_unavailable);
            return;
        }
        zoveCallSaveLeg(c, LEG_TYPE_orig, out);
        zoveUtilSetCurrTime(&c->mCallTime.time[kTimeForward]);
        return;
    }
    switch (e->mEvtId) {
    case bcmCallEvtId_Accepted:
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Alerting);
        return;
    case bcmCallEvtId_NoRespond:
        failTo(e, c, SC_408_Request_Timeout, FC_no_alert);
        return;
    default:
        if (!earlyEvent(e, c))
            zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- Alerting ---------------------------------------------------------------------------------

void zoveOrigCall_Alerting(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_Alerting";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        relay(fn, c, e);
        zoveUtilSetCurrTime(&c->mCallTime.time[kTimeAlert]);
        return;
    }
    switch (e->mEvtId) {
    case bcmCallEvtId_Accepted:
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
        relay(fn, c, e);
        return;
    default:
        if (!earlyEvent(e, c))
            zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- Active -----------------------------------------------------------------------------------

void zoveOrigCall_Active(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_Active";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (i == nullptr) {
            zoveTrNotImplEvent(fn, e);
            return;
        }
        Boolean running = uFalse;
        if (sipCallCheckSessTimer(i->mCallId, &running) == sipRtn_OK && running == uTrue)
            c->mFlags.mIsSessTimer = 1;
        bcmSipMsgGetPChrgVector(i->mMsgId, nullptr, nullptr, nullptr, &c->mTermIOI, &c->mCha);
        if (!c->mFlags.mIsHavePCFA)
            bcmSipMsgGetPChrgFnAddr(i->mMsgId, &c->mChrgAddr);
        bcmSipMsgGetUAInfo(i->mMsgId, c->mCdUAInfo, sizeof(c->mCdUAInfo));
        zoveUtilSetCurrTime(&c->mCallTime.time[kTimeAnswer]);
        zoveCallSendCDR(c, CallTicketType_START, i->mMsgId);
        relay(fn, c, e);
        zoveCallSync(c);
        return;
    }
    switch (e->mEvtId) {
    case bcmCallEvtId_Ack:
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
    case bcmCallEvtId_ServerTrsTimeout:
        if (i == nullptr)
            break;
        if (e->mEvtId == bcmCallEvtId_SubReq && i->mMethod == sipMethod_INVITE && bcmUtilIsUse100ReINVITE() == uTrue &&
            zoveCallSndSubRsp(i->mCallId, sipMethod_INVITE, SC_100_Trying) != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL zoveCallSndSubRsp(method:%s)", STR_SipMethod(i->mMethod, uTrue));
        if (e->mEvtId == bcmCallEvtId_SubSuccRsp &&
            (i->mMethod == sipMethod_UPDATE || bcmSipMsgIsSdpBody(i->mMsgId) == uTrue))
            zoveCallSendCDR(c, CallTicketType_INTERIM, i->mMsgId);
        relay(fn, c, e);
        return;
    case bcmCallEvtId_Released:
        setByeCause(c, i);
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
        return;
    case bcmCallEvtId_No2xxAck:
    case bcmCallEvtId_SessExpired:
        bcmSetFailCause(c, FC_protocol_error_unspecified, causeLoc1_localSys, uFalse);
        BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
        return;
    default:
        break;
    }
    zoveTrNotImplEvent(fn, e);
}

// --- Abandon ----------------------------------------------------------------------------------

namespace {

// The called side answered although the CANCEL was sent: ACK, then BYE.
void glareAnswered(const char* fn, BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : GlareAnswered... send ACK & BYE", fn);
    const SipCallId id = i->mCallId;
    SipMsgId        msg = 0;
    SipRtn          r = sipCallMakeReq(id, sipMethod_ACK, &msg);
    if (r != sipRtn_OK || msg == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make ACK request fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
    } else if ((r = sipCallAck(id, msg)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Send ACK request fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(msg);
    }
    msg = 0;
    r = sipCallMakeReq(id, sipMethod_BYE, &msg);
    if (r != sipRtn_OK || msg == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make BYE request fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return;
    }
    if ((r = sipCallRelease(id, msg)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Send BYE request fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(msg);
        endCallOf(c, id);
    }
}

// A request that timed out ends its call; a call reported over clears its
// leg. false for any other event.
bool legEnd(BcsmEvent* e, BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    switch (e->mEvtId) {
    case bcmCallEvtId_ReqTimeout:
        endCallOf(c, i->mCallId);
        return true;
    case bcmCallEvtId_Terminated:
        clearLegOf(c, i->mCallId);
        return true;
    default:
        return false;
    }
}

bool ignoredLate(const char* fn, BcsmEvent* e)
{
    if (bcmEvtIsSip(e->mEvtId) == uTrue)
        return false;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>event(%lx) occurs..ignored", fn, (unsigned long)e->mEvtId);
    return true;
}

} // namespace

void zoveOrigCall_Abandon(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_Abandon";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        zoveUtilSetCurrTime(&c->mCallTime.time[kTimeRelease]);
        zoveCallSendCDR(c, CallTicketType_CANCEL, i != nullptr ? i->mMsgId : 0);
        relay(fn, c, e);
        // Before forwarding nobody else ends the cancelled INVITE.
        if (zoveCallGetCallId(c, LEG_TYPE_orig) == 0)
            rejectIncoming(fn, c, SC_487_Request_Terminated, false);
        zoveCallSync(c);
        freeWhenOver(c);
        return;
    }
    if (ignoredLate(fn, e))
        return;
    if (i == nullptr) {
        zoveTrNotImplEvent(fn, e);
        return;
    }
    switch (e->mEvtId) {
    case bcmCallEvtId_Rejected:
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
        if (i->mMethod == sipMethod_CANCEL)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>CANCEL %u response. Do not proxy", fn, (unsigned)i->mRspCode);
        else
            relay(fn, c, e);
        break;
    case bcmCallEvtId_GlareAnswered:
        glareAnswered(fn, c, i);
        // The 2xx is not relayed: the cancelled INVITE still needs its end.
        if (zoveCallGetLegType(c, i->mCallId) == LEG_TYPE_orig)
            rejectIncoming(fn, c, SC_487_Request_Terminated, false);
        break;
    default:
        if (!legEnd(e, c, i)) {
            zoveTrNotImplEvent(fn, e);
            return;
        }
        break;
    }
    freeWhenOver(c);
}

// --- Disconnect -------------------------------------------------------------------------------

namespace {

// The outgoing call's BYE is the one the STOP record tells of.
void stopByBye(BcmICallCTX* c, SipMsgId bye)
{
    c->mFlags.mInitRelCall = 1;
    zoveCallSendCDR(c, CallTicketType_STOP, bye);
}

void discEntry(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (c->mRelCauseInd.mType == causeType_unknown)
        bcmSetSipNFailCause(c, SC_500_Server_Internal_Error, FC_temp_fail, causeLoc1_localSys, uFalse);
    zoveUtilSetCurrTime(&c->mCallTime.time[kTimeRelease]);
    if (e->mEvtId == bcmCallEvtId_ReleaseCall || e->mEvtId == bcmCallEvtId_ReleaseCallByOper)
        c->mFlags.mInitRelCall = 1;

    if (e->mEvtId == bcmCallEvtId_Rejected && i != nullptr) {
        zoveCallSendCDR(c, CallTicketType_CANCEL, i->mMsgId);
        relay(fn, c, e);
    } else if (e->mEvtId == bcmCallEvtId_Released && i != nullptr) {
        zoveCallSendCDR(c, CallTicketType_STOP, i->mMsgId);
        relay(fn, c, e);
    } else if (e->mPicPrev < BCSM_PIC_O_SendCall) {
        ownFinalRsp(fn, c);
    } else if (e->mPicPrev == BCSM_PIC_O_SendCall || e->mPicPrev == BCSM_PIC_O_Alerting) {
        ownFinalRsp(fn, c);
        if (zoveCallGetCallId(c, LEG_TYPE_orig) != 0) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : try CANCEL", fn);
            if (sendOwnReq(fn, c, LEG_TYPE_orig, sipMethod_CANCEL, sipCallCancel, "CANCEL"))
                c->mFlags.mInitRelCall = 1;
        }
    } else if (e->mPicPrev == BCSM_PIC_O_Active) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : release call", fn);
        sendOwnReq(fn, c, LEG_TYPE_term, sipMethod_BYE, sipCallRelease, "BYE");
        sendOwnReq(fn, c, LEG_TYPE_orig, sipMethod_BYE, sipCallRelease, "BYE", stopByBye);
    }
    zoveCallSync(c);
}

} // namespace

void zoveOrigCall_Disconnect(BcsmEvent* e)
{
    static const char fn[] = "zoveOrigCall_Disconnect";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        discEntry(fn, e, c);
        freeWhenOver(c);
        return;
    }
    if (ignoredLate(fn, e))
        return;
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (i == nullptr) {
        zoveTrNotImplEvent(fn, e);
        return;
    }
    switch (e->mEvtId) {
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
        if (c->mFlags.mInitRelCall)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  : system initiated release call..event not proxy..", fn);
        else
            relay(fn, c, e);
        break;
    default:
        if (!legEnd(e, c, i)) {
            zoveTrNotImplEvent(fn, e);
            return;
        }
        break;
    }
    freeWhenOver(c);
}
