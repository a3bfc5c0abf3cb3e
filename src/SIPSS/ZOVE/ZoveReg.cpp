// The registration BCSM's handlers. Each waits under the context's one
// guard timer (routing and Cx queries 5 s, the forwarded REGISTER 3 s) and
// ends in the shared Disconnect, which answers, records and frees.
#include "SIPSS/ZOVE/ZoveReg.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "CscfCom/CcFailCodeShm.h"
#include "MSG/CxMsg.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "SIPSS/ZOVE/BcmIcscfCtx.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "SIPSS/ZOVE/ZoveUtil.h"
#include "ZoveUtilInt.h"

using zoveUtil::sipEntity;

namespace {

// Carries a REGISTER from its arrival to the final response: it saves the request, has roaming
// checked, queries Cx for the user, finds an S-CSCF and forwards the request there. On entry to a
// state a handler sends its query and starts a timer; later events bring the answer or the
// timeout. The event that causes a transition is also the next state's entry event, which is how
// SelectRoute gets the Cx answer and SendReg the routing answer. The context's mCapaSelect flag
// marks that a first S-CSCF did not work out and turns the next round to selection by
// capabilities.
const char kSrc[] = "ZoveReg";

const ZoveTrDiscOpt kDisc{"zoveTermReg_Disconnect", BCSM_PIC_T_SendCall, uFalse, uFalse};

// Gives the event's context, or null after a log line when the event or its context is missing;
// callers then return at once. The cast is not checked, so these handlers may only be given events
// whose context is a BcmITrCTX.
BcmITrCTX* ctxOf(const char* fn, BcsmEvent* e)
{
    if (e == nullptr || e->mCTXp == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, e == nullptr ? "event" : "ctx");
        return nullptr;
    }
    return static_cast<BcmITrCTX*>(e->mCTXp);
}

// Returns null unless the event is a routing answer with event info, so callers use it both to
// test the event and to fetch the message. The union member is read only once the event id has
// matched.
const CSCF_Tran_RS* routingOf(BcsmEvent* e)
{
    return e->mEvtId == bcmNrcEvtId_rsTran && e->mEvtInfo != nullptr ? e->mEvtInfo->u.mNrc.mMsg : nullptr;
}

// The Cx counterpart of routingOf. The message pointer is cast to the answer's type only after the
// event id has confirmed which answer it is.
const CSCF_rsCxUserRegStatusStruct* userAuthOf(BcsmEvent* e)
{
    return e->mEvtId == bcmCxEvtId_rsCxUserRegStatus && e->mEvtInfo != nullptr
               ? static_cast<const CSCF_rsCxUserRegStatusStruct*>(e->mEvtInfo->u.mCx.mMsg)
               : nullptr;
}

// For failures decided here, with the SIP status named by the caller. The cause goes into the
// context before the transition, so that Disconnect finds it there.
void fail(BcmITrCTX* c, BcsmEvent* e, B_sipStatusCode status, B_failCode fc)
{
    bcmSetSipNFailCause(c, status, fc, causeLoc1_localSys, uFalse);
    BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
}

// For failures that a routing answer reports: only its failure code is passed on, and no SIP
// status is chosen here.
void failByNrc(BcmITrCTX* c, BcsmEvent* e, B_failCode fc)
{
    bcmSetFailCause4Nrc(c, fc, uFalse);
    BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
}

// Copies text from a field that may have no terminator. It reads at most srcSize bytes and at most
// N - 1, then ends the copy itself. With N = 8 and ten source bytes without a zero, seven
// characters are copied and dst[7] becomes the terminator. The source and dst must not overlap,
// because memcpy is used.
template <size_t N>
void copyCut(xc8 (&dst)[N], const xc8* src, size_t srcSize)
{
    const size_t n = strnlen(src, srcSize < N - 1 ? srcSize : N - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// A text of the REGISTER for a log line.
const xc8* logText(const xc8* s, size_t size)
{
    // strnlen keeps the length within the field even if the text fills it without a terminator.
    return zoveUtil::logText(s, strnlen(s, size));
}

// Serves the states in which a registration has no work to do: the event is logged and no next
// state is chosen.
void onlyLog(const char* fn, BcsmEvent* e)
{
    if (ctxOf(fn, e) == nullptr)
        return;
    // The result is not used, since entry and later events are treated alike here.
    BcmBcsm::mIsBasicTransition(e);
    zoveTrNotImplEvent(fn, e);
}

} // namespace

// Fills the context from the received REGISTER. Later states work from these saved fields and from
// mSaveMsg, so both must be in place before the move to AuthAttempt.
void zoveTermReg_Null(BcsmEvent* e)
{
    static const char fn[] = "zoveTermReg_Null";
    BcmITrCTX*        c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    BcmBcsm::mIsBasicTransition(e);
    // Another event id means that the union may not hold transaction data, so mSipTr is read only
    // after this test.
    if (e->mEvtId != bcmTrEvtId_RecvReq || e->mEvtInfo == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Invalid Event(0x%08lx:%s)", fn, (unsigned long)e->mEvtId,
             STR_BcmEvtId(e->mEvtId));
        return;
    }
    const BcmSipTrEvtInfo& tr = e->mEvtInfo->u.mSipTr;
    const SipMsgId         msg = tr.mMsgId;
    // The sender's transaction is kept as the term leg. The forwarded REGISTER gets its own
    // transaction, which SendReg saves as the orig leg.
    zoveTrSaveLeg(c, LEG_TYPE_term, tr.mTrsId);
    if (tr.mTpInfo != nullptr)
        c->mTpInfo = *tr.mTpInfo;
    // None of these reads stops the REGISTER.
    if (bcmSipMsgGetReqURI(msg, c->mOrgReqURI, sizeof(c->mOrgReqURI), uFalse) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgGetReqURI() fail", fn);
    if (bcmSipMsgGetToURI(msg, c->mCalledURI, sizeof(c->mCalledURI), uFalse) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgGetToURI() fail", fn);
    if (bcmSipMsgGetFromURI(msg, c->mCallingURI, sizeof(c->mCallingURI), uFalse) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgGetFromURI() fail", fn);
    // A header that does not decode is the peer's: the REGISTER goes on
    // without it.
    if (bcmSipMsgGetPChrgVector(msg, &c->mICID, nullptr, &c->mOrigIOI, nullptr, &c->mCha) != uTrue)
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>bcmSipMsgGetPChrgVector() fail", fn);
    if (bcmSipMsgGetPVisitNetID(msg, &c->mPVistNetID) != uTrue)
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>bcmSipMsgGetPVisitNetID() fail", fn);
    // With the flag set, AnalyzeNumber queries the user by mLocalURI; otherwise it uses mCalledURI
    // from the To header.
    if (bcmSipMsgLocalNum(&c->mCalledURI, c->mLocalURI, sizeof(c->mLocalURI)) == uTrue)
        c->mFlags.mLocalFlag = 1;
    // On failure the text is emptied, so the Cx query later gets an empty address and not a
    // leftover.
    if (bcmSipMsgGetZQUEIP(msg, c->mUEIP, sizeof(c->mUEIP)) != uTrue)
        c->mUEIP[0] = '\0';
    if (zoveTrSavePUID(c, msg) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveTrSavePUID() fail", fn);
    zoveTrSaveMsg(c, msg);
    c->mMethod = tr.mMethod;
    zoveUtilSetCurrTime(&c->mTrTime[0]);
    BcmBcsm::mProcNext(e, BCSM_PIC_T_AuthAttempt);
}

void zoveTermReg_AuthAttempt(BcsmEvent* e)
{
    static const char fn[] = "zoveTermReg_AuthAttempt";
    BcmITrCTX*        c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e)) {
        // Null enters this state with the transaction event that brought the REGISTER. An entry by
        // another event class is logged, and no query is sent.
        if (bcmEvtClassOf(e->mEvtId) != bcmEvtClass_tr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid event type(%lx)", fn, (unsigned long)e->mEvtId);
            return;
        }
        if (zoveNrcChkRoaming(&c->mBcsm, c->mSaveMsg, &c->mTrcJobs, &c->mPVistNetID) != zoveQueryRtn_Sent) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcChkRoaming fail", fn);
            // No messaging link to ask on yet (or any more): the sender may retry.
            fail(c, e, SC_503_Service_Unavailable, FC_routing_fail);
            return;
        }
        // Started only once the query is out, so a failed send leaves no timer running behind it.
        bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
        return;
    }
    if (const CSCF_Tran_RS* rs = routingOf(e)) {
        // The wait is over whatever the answer says, so the timer is stopped before the result is
        // judged and cannot fire in a later state.
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        if (rs->mTodoNrc != TodoNrc_fail) {
            c->mNeedToReport_mIncAddr = rs->mNeedToReport_mIncAddr;
            c->mIncAddr = rs->mIncAddr;
            BcmBcsm::mProcNext(e, BCSM_PIC_T_AnalyzeNumber);
            return;
        }
        // The domain is printed with the field's size as its bound, so a text without a terminator
        // is not read past its end.
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>Roaming not allowed VNID(%s) or %s Domain(%.*s)", fn,
             logText(c->mPVistNetID, sizeof(c->mPVistNetID)), rs->mIncAddr.mIsTrust == uTrue ? "trusted" : "untrusted",
             (int)sizeof(rs->mIncAddr.mDomain), rs->mIncAddr.mDomain);
        failByNrc(c, e, rs->mFailCode);
        return;
    }
    if (e->mEvtId == bcmTimerEvtId_NrcQuery) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        // A query that got no answer ends in 500, unlike one that could not be sent, which ends in
        // 503 above.
        fail(c, e, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

void zoveTermReg_EvaliFC(BcsmEvent* e)
{
    onlyLog("zoveTermReg_EvaliFC", e);
}

void zoveTermReg_AnalyzeNumber(BcsmEvent* e)
{
    static const char fn[] = "zoveTermReg_AnalyzeNumber";
    BcmITrCTX*        c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e)) {
        // The flag is set when this state is entered again after an S-CSCF could not be used. The
        // query is then sent as a forced capability selection.
        const Boolean forced = c->mFlags.mCapaSelect ? uTrue : uFalse;
        if (forced)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>forced S-CSCF capability selection", fn);
        const xc8* puid = c->mFlags.mLocalFlag ? c->mLocalURI : c->mCalledURI;
        // Not sent again at once: a refused send finds no link up a moment
        // later, and a REGISTER the query cannot be built from stays so.
        if (const ZoveQueryRtn r =
                zoveCxQueryUser(c, c->mSaveMsg, puid, c->mPVistNetID, c->mUEIP, &c->mTrcJobs, forced);
            r != zoveQueryRtn_Sent) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveCxQueryUser() fail", fn);
            fail(c, e, zoveUtil::unsentStatus(r), FC_internal_communication_problem);
            return;
        }
        bcmBcsmSetTimer(c, BCSM_TIMER_CxQeury, nullptr);
        return;
    }
    if (const CSCF_rsCxUserRegStatusStruct* a = userAuthOf(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_CxQeury);
        if (a->mResult == uTrue) {
            if ((a->bit_mask & CSCF_rsCxUserRegStatus_WildIMPU_present) != 0) {
                // One byte longer than the field, so an identity that fills it completely is kept
                // whole and still gets its terminator.
                xc8 key[sizeof(a->mWildIMPU) + 1];
                copyCut(key, a->mWildIMPU, sizeof(a->mWildIMPU));
                // The key is written into the saved REGISTER, the message that SendReg forwards.
                // If that fails, the registration goes on without it.
                if (bcmSipMsgSetPProfileKey(c->mSaveMsg, key) != uTrue)
                    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPProfileKey() fail", fn);
            }
            BcmBcsm::mProcNext(e, BCSM_PIC_T_SelectRoute);
            return;
        }
        // A failure that concerns the user is logged at the information level; other failures go
        // out at LOG_MIN.
        ULOG(zoveUtil::aboutUser(a->mFailCode) ? LOG_INFO : LOG_MIN, MOD_APP, kSrc, "<%s>Cx query result fail. %u [%s]",
             fn, (unsigned)a->mFailCode,
             logText(c->mCalledURI, sizeof(c->mCalledURI)));
        bcmSetFailCause(c, ccCxFailCode2FailCode(a->mFailCode), causeLoc1_localSys, uFalse);
        BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
        return;
    }
    if (e->mEvtId == bcmTimerEvtId_CxQuery) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Cx query TIMEOUT. [%s]", fn, logText(c->mCalledURI, sizeof(c->mCalledURI)));
        fail(c, e, SC_500_Server_Internal_Error, FC_internal_communication_problem);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

void zoveTermReg_SelectRoute(BcsmEvent* e)
{
    static const char fn[] = "zoveTermReg_SelectRoute";
    BcmITrCTX*        c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e)) {
        // The entry event is normally the Cx answer that AnalyzeNumber has just accepted, read
        // here a second time for its server name or capabilities.
        const CSCF_rsCxUserRegStatusStruct* a = userAuthOf(e);
        if (a == nullptr) {
            // Restoration asked for the next S-CSCF already.
            zoveTrNotImplEvent(fn, e);
            return;
        }
        // A named S-CSCF is used only while mCapaSelect is clear. With both bits set, the first
        // round routes to the name and a round after a failure selects by capabilities. If the
        // flag is set and the answer holds no capabilities, the registration fails with 500 below.
        if ((a->bit_mask & CSCF_rsCxUserRegStatus_ServerName_present) != 0 && !c->mFlags.mCapaSelect) {
            zoveUtil::setServerName(c->mSCSCF, a->mServerName);
            if (const ZoveQueryRtn r = zoveNrcDomainRouting(&c->mBcsm, c->mSCSCF, c->mSaveMsg, &c->mTrcJobs, nullptr);
                r != zoveQueryRtn_Sent) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcDomainRouting() fail", fn);
                fail(c, e, zoveUtil::unsentStatus(r), FC_routing_fail);
                return;
            }
            bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
            return;
        }
        if ((a->bit_mask & CSCF_rsCxUserRegStatus_ServerCapa_present) != 0) {
            T_capaInfo capa = a->mServerCapa;
            if (const ZoveQueryRtn r =
                    zoveNrcSelectSCSCF(&c->mBcsm, &capa, c->mSaveMsg, &c->mTrcJobs, c->mSCapaPriority);
                r != zoveQueryRtn_Sent) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcSelectSCSCF() fail", fn);
                fail(c, e, zoveUtil::unsentStatus(r), FC_routing_fail);
                return;
            }
            // Kept for restore(), which may have to select again when this answer is no longer at
            // hand. They are stored only after the query has been sent.
            c->mServerCapa = a->mServerCapa;
            zoveMsgAddZQAuth(c->mSaveMsg);
            bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
            return;
        }
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid Cx result(%x)", fn, (unsigned)a->bit_mask);
        fail(c, e, SC_500_Server_Internal_Error, FC_interworking_unspecified);
        return;
    }
    if (const CSCF_Tran_RS* rs = routingOf(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        if (rs->mTodoNrc != TodoNrc_fail) {
            // Only a capability selection brings a new server: a domain of scscf1 becomes
            // sip:scscf1, cut if it exceeds the field. After domain routing, mSCSCF keeps the name
            // set on entry. The priority saved with it decides how restore() looks for the next
            // server.
            if (rs->mNrcRequested == NrcReq_i_uaa_capaSelection) {
                snprintf(c->mSCSCF, sizeof(c->mSCSCF), "sip:%s", rs->mOgtAddr.mDomain);
                c->mSCapaPriority = rs->mSCapaPriority;
            }
            BcmBcsm::mProcNext(e, BCSM_PIC_T_SendCall);
            return;
        }
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>%s fail", fn, STR_B_nrcReq(rs->mNrcRequested));
        // These two failures are worth a second round. The first time mCapaSelect is 0, so it is
        // set and AnalyzeNumber queries again; if the routing then fails the same way, the flag is
        // 1 and the registration ends with the answer's failure code.
        if ((rs->mFailCode == FC_no_circuit_available || rs->mFailCode == FC_trk_out_of_order) &&
            !c->mFlags.mCapaSelect) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>no circurit availabe. Try S-CSCF capability selection", fn);
            c->mFlags.mCapaSelect = 1;
            BcmBcsm::mProcNext(e, BCSM_PIC_T_AnalyzeNumber);
            return;
        }
        failByNrc(c, e, rs->mFailCode);
        return;
    }
    if (e->mEvtId == bcmTimerEvtId_NrcQuery) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        fail(c, e, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

namespace {

// The forwarded REGISTER's transaction events.
void regTrEvent(const char* fn, BcmITrCTX* c, BcsmEvent* e)
{
    // Each transaction event stops the response timer, a provisional response included, and this
    // function does not start it again.
    bcmBcsmCancelTimer(c, BCSM_TIMER_RxQuery);
    const BcmSipTrEvtInfo* tr = e->mEvtInfo != nullptr ? &e->mEvtInfo->u.mSipTr : nullptr;
    const SipTrsId         trsId = tr != nullptr ? tr->mTrsId : 0;
    const SipMsgId         msg = tr != nullptr ? tr->mMsgId : 0;
    const B_legType        leg = zoveTrGetLegType(c, trsId);
    switch (e->mEvtId) {
    case bcmTrEvtId_RecvProvRsp:
        zoveTrRelayProv(fn, c, trsId, msg);
        return;
    case bcmTrEvtId_RecvSuccRsp:
    case bcmTrEvtId_RecvFailRsp:
        // The charging data goes into the context before Disconnect is entered. A response without
        // it is still passed on, as both failures are only logged.
        if (bcmSipMsgGetPChrgFnAddr(msg, &c->mChrgAddr) != uTrue)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "Save ChrgAdrr() fail");
        if (bcmSipMsgGetPChrgVector(msg, nullptr, nullptr, nullptr, &c->mTermIOI, nullptr) != uTrue)
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>bcmSipMsgGetPChrgVector() fail", fn);
        zoveTrTermLeg(c, leg);
        // Success and failure take the same way: a 200 and a 401 are both stored as the release
        // cause with the leg they came from, and Disconnect follows.
        bcmSetSipRelCause(c, (B_sipStatusCode)tr->mRspCode, leg, uFalse);
        BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
        return;
    case bcmTrEvtId_TimeOut:
        // The first transaction timeout starts one more round by capabilities. If the flag is
        // already set, the leg is ended and the registration fails with 480.
        if (!c->mFlags.mCapaSelect) {
            c->mFlags.mCapaSelect = 1;
            BcmBcsm::mProcNext(e, BCSM_PIC_T_AnalyzeNumber);
            return;
        }
        zoveTrTermLeg(c, leg);
        fail(c, e, SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry);
        return;
    case bcmTrEvtId_TransportErr:
    case bcmTrEvtId_ServerTimeOut:
        // Both events end in 480; they differ only in how the leg is ended, which is done quietly
        // after a transport error.
        if (e->mEvtId == bcmTrEvtId_TransportErr)
            zoveTrTermLegQuietly(c, leg);
        else
            zoveTrTermLeg(c, leg);
        fail(c, e, SC_480_Temporarily_Unavailable, FC_recovery_on_time_expiry);
        return;
    default:
        zoveTrNotImplEvent(fn, e);
        return;
    }
}

// No response but 100 from the S-CSCF in time: another one by capabilities.
void restore(const char* fn, BcmITrCTX* c, BcsmEvent* e)
{
    // The unanswered leg is ended first, because SendReg saves the next forwarded transaction as
    // the orig leg again.
    zoveTrTermLeg(c, LEG_TYPE_orig);
    c->mFlags.mCapaSelect = 1;
    // With priority 0 there is no selection step to go on from, so the user is queried anew. With
    // priority 2, say, the kept capabilities are sent out again with 2, and the answer's own
    // priority replaces it in SelectRoute.
    if (c->mSCapaPriority == 0) {
        BcmBcsm::mProcNext(e, BCSM_PIC_T_AnalyzeNumber);
        return;
    }
    if (const ZoveQueryRtn r = zoveNrcSelectSCSCF(&c->mBcsm, &c->mServerCapa, 0, &c->mTrcJobs, c->mSCapaPriority);
        r != zoveQueryRtn_Sent) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcSelectSCSCF() fail", fn);
        fail(c, e, zoveUtil::unsentStatus(r), FC_routing_fail);
        return;
    }
    // Started before the transition, because SelectRoute's entry finds no Cx answer in this timer
    // event and neither sends a query nor starts a timer.
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
    BcmBcsm::mProcNext(e, BCSM_PIC_T_SelectRoute);
}

} // namespace

void zoveTermReg_SendReg(BcsmEvent* e)
{
    static const char fn[] = "zoveTermReg_SendReg";
    BcmITrCTX*        c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e)) {
        const CSCF_Tran_RS* rs = routingOf(e);
        if (rs == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>not implemented event(%lx)", fn, (unsigned long)e->mEvtId);
            return;
        }
        // Only an answer that names a route can be forwarded to. Another result that was not an
        // outright failure in SelectRoute ends the registration here.
        if (rs->mTodoNrc != TodoNrc_routeTo) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC result is not routeTo(%u)", fn, (unsigned)rs->mTodoNrc);
            failByNrc(c, e, rs->mFailCode);
            return;
        }
        c->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
        c->mOgtAddr = rs->mOgtAddr;
        SipTpInfo tp;
        memset(&tp, 0, sizeof(tp));
        zoveUtilMakeTp(&tp, rs, BCSM_DIR_terminate);
        // Done before the size check, so that the message measured there already has the S-CSCF as
        // its Request-URI.
        if (bcmSipMsgChgReqURI(c->mSaveMsg, c->mSCSCF) != uTrue)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgChgReqURI() fail", fn);
        // Near the encoder's bound the finished copy is measured before it goes.
        if (c->mFlags.mNearSizeBound && c->mSaveMsg != 0 &&
            zoveUtil::forwardFit(c->mSaveMsg, sipMethod_REGISTER, &tp) == zoveUtil::ForwardFit::tooLarge) {
            zoveTrTooLarge(c);
            BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
            return;
        }
        // The context keeps the REGISTER as forwarded, for a restoration.
        const SipMsgId msg = c->mSaveMsg;
        // The handle is taken out of the context first. zoveTrSaveMsg then fills mSaveMsg again
        // from msg, while msg itself goes to bcmSndSipReq.
        c->mSaveMsg = 0;
        zoveTrSaveMsg(c, msg);
        SipTrsId trsId = 0;
        if (bcmSndSipReq(sipEntity(), msg, &tp, &trsId, c->mBcsm.mCtxId, uTrue, nullptr) != uTrue) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSndSipReq() fail", fn);
            BcmBcsm::mProcNext(e, BCSM_PIC_T_Disconnect);
            return;
        }
        // The transaction id is known only after a successful send. regTrEvent needs it to find
        // the leg that a response belongs to.
        zoveTrSaveLeg(c, LEG_TYPE_orig, trsId);
        bcmBcsmSetTimer(c, BCSM_TIMER_RxQuery, nullptr);
        return;
    }
    if (bcmEvtClassOf(e->mEvtId) == bcmEvtClass_tr) {
        regTrEvent(fn, c, e);
        return;
    }
    // The timer is started once the REGISTER is out and stopped by the first transaction event, so
    // reaching this point means that none came in time.
    if (e->mEvtId == bcmTimerEvtId_RxQuery) {
        restore(fn, c, e);
        return;
    }
    zoveTrNotImplEvent(fn, e);
}

void zoveTermReg_Alerting(BcsmEvent* e)
{
    onlyLog("zoveTermReg_Alerting", e);
}

void zoveTermReg_Active(BcsmEvent* e)
{
    onlyLog("zoveTermReg_Active", e);
}

void zoveTermReg_Abandon(BcsmEvent* e)
{
    onlyLog("zoveTermReg_Abandon", e);
}

void zoveTermReg_Disconnect(BcsmEvent* e)
{
    // The name comes from kDisc, so this check logs under the same name that is handed to the
    // shared disconnect code.
    if (ctxOf(kDisc.mFn, e) == nullptr)
        return;
    zoveTrDisconnect(e, &kDisc);
}
