// What the two call BCSMs share. The context lives in the shared call
// table; the incoming call is leg 0, the outgoing call leg 1.
#include "ZoveCallBcsm.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcFailCodeShm.h"
#include "CscfCom/CcOvlc.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveCdr.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "SIPSS/ZOVE/ZoveNrc.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "SIPSS/ZOVE/ZoveUtil.h"

namespace zoveCallBcsm {

namespace {

const char kSrc[] = "ZoveCallBcsm";

// The terminating half's PICs follow the originating ones.
constexpr xi32 kTermOffset = BCSM_PIC_T_Null - BCSM_PIC_O_Null;

// The expiry of the timer a finished terminating context waits under.
constexpr xui64 kTerminatedEvt = bcmEvtId(bcmEvtClass_timer, BCSM_TIMER_Terminated);

// A message (a BYE, an answer) came from the called side when it came on
// the outgoing call.
B_causeLoc1 sideOf(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    return i != nullptr && zoveCallGetLegType(c, i->mCallId) == LEG_TYPE_orig ? causeLoc1_cdUser : causeLoc1_cgUser;
}

// Every record of the call goes through here: the ATTEMPT record waits for
// the trust answer, which may replace the charging id, and goes first when
// the call ends before it.
void charge(BcmICallCTX* c, B_CallTicketType kind, SipMsgId msgId)
{
    if (!c->mFlags.mAttemptSent) {
        c->mFlags.mAttemptSent = 1;
        zoveCallSendCDR(c, CallTicketType_ATTEMPT, c->mSaveMsg);
    }
    if (kind != CallTicketType_ATTEMPT)
        zoveCallSendCDR(c, kind, msgId);
}

void setByeCause(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    bcmSetQ850Cause(c, q850Of(i != nullptr ? i->mMsgId : 0), sideOf(c, i), uFalse);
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

// What an own final response carries besides its status.
enum class RspExtra { none, cancelRecord, cancelRecordAndPcv };

// The incoming INVITE answered with code, a Reason of the cause's Q.850
// value when it has one and, with a 503 that lasts, the node's
// Retry-After; then the extras. When
// the response cannot be built or sent the incoming call ends at once.
bool rejectIncoming(const char* fn, BcmICallCTX* c, xui16 code, RspExtra extra)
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
    // This side answers as the INVITE's UAS: its own To tag.
    bcmSipTagOwnRsp(zoveUtil::sipEntity(), rsp, code);
    // No cause, no Reason: a cause 0 names nothing to the peer.
    if (c->mRelCauseInd.mQ850 != CS_UNDEFINED_CAUSE &&
        bcmSipMsgSetReason(rsp, c->mRelCauseInd.mQ850, nullptr) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetReason(%lu) fail", fn, (unsigned long)rsp);
    if (code == SC_503_Service_Unavailable && zoveUtil::lastingRefusal(c->mRelCauseInd) &&
        BcmMain::sInstance != nullptr && BcmMain::sInstance->mRetryAfter != 0 &&
        bcmSipMsgSetRetryAfter(rsp, BcmMain::sInstance->mRetryAfter) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetRetryAfter(%lu) fail", fn, (unsigned long)rsp);
    if (extra == RspExtra::cancelRecordAndPcv &&
        bcmSipMsgSetPChrgVector(rsp, c->mICID, nullptr, c->mOrigIOI, c->mTermIOI, c->mCha) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPChrgVector(%lu,%s) fail", fn, (unsigned long)rsp, c->mICID);
    if (extra != RspExtra::none)
        charge(c, CallTicketType_CANCEL, rsp);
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
// the cause's status, 500 when it has none fit for a final failure. The
// terminating side's carries the charging vector as well.
void ownFinalRsp(const char* fn, BcmICallCTX* c)
{
    const xui16 code = zoveTrOwnRspCode(&c->mRelCauseInd);
    // The cause's own line said why it has none (a fail code the tables
    // do not hold).
    if ((xui32)c->mRelCauseInd.mSipStatusCode != code)
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : cause without a final status(%u). %u sent", fn,
             (unsigned)c->mRelCauseInd.mSipStatusCode, (unsigned)code);
    if (rejectIncoming(fn, c, code, isTerm(c) ? RspExtra::cancelRecordAndPcv : RspExtra::cancelRecord))
        zoveCallSync(c);
}

// Abandon and Disconnect stay until both calls are over. The originating
// context is freed then; the terminating one a timer period later, so that
// what still arrives for its calls finds it.
void whenOver(const char* fn, BcmICallCTX* c, const char* waitLog)
{
    if (zoveCallIsTermAll(c) != uTrue)
        return;
    if (!isTerm(c)) {
        zoveCallTermCTX(c);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>%s", fn, waitLog);
    if (bcmBcsmSetTimer(c, BCSM_TIMER_Terminated, nullptr) != uTrue)
        zoveCallTermCTX(c);
}

// The terminating context's wait is over. false for any other event.
bool terminatedExpiry(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    if (e->mEvtId != kTerminatedEvt || !isTerm(c))
        return false;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Terminate all context", fn);
    zoveCallTermCTX(c);
    return true;
}

// The callee did not answer in time: the final status the no-answer row
// names, else 480, as a proxy tells a caller whose callee did not answer.
// Without the row the setter leaves no status: the 500 fallback.
B_sipStatusCode noAnswerStatus()
{
    const xui32 s = (xui32)ccFailCode2SipCode(FC_no_answer);
    return s >= 300 && s <= 699 ? (B_sipStatusCode)s : SC_480_Temporarily_Unavailable;
}

// The 2xx of call id acknowledged, then its dialog ended with a BYE.
void ackAndBye(const char* fn, BcmICallCTX* c, SipCallId id)
{
    SipMsgId msg = 0;
    SipRtn   r = sipCallMakeReq(id, sipMethod_ACK, &msg);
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

// Whether the dialog of the answer could hold its Record-Route.
bool routeHeld(const BcmSipCallEvtInfo* i)
{
    Boolean unheld = uFalse;
    return sipCallIsRouteSetUnheld(i->mCallId, &unheld) != sipRtn_OK || !unheld;
}

// Whether a 2xx is an answer the caller could use: it names a remote target
// its dialog can keep (RFC 3261 asks every 2xx to INVITE for one), and its
// dialog could hold its Record-Route.
bool usableAnswer(const BcmSipCallEvtInfo* i)
{
    SipDlgURI uri;
    xui32     len = 0;
    return sipMsgGetUriText(i->mMsgId, sipMsgPDU_Contact, 0, uTrue, uri, sizeof(uri), &len) == sipRtn_OK &&
           routeHeld(i);
}

// A provisional answer whose Record-Route its dialog could not hold (the
// dialog told it) would not relay: it is dropped, the call goes on to the
// callee's final answer.
bool unheldProvisional(const char* fn, BcsmEvent* e)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (i == nullptr || routeHeld(i))
        return false;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : callId(%lx) provisional answer dropped", fn, (unsigned long)i->mCallId);
    return true;
}

// The attempt cannot go on for what one party sent before the call was
// answered (the event's message: a 2xx the caller cannot use; a reliable
// provisional answer, which its sender repeats until acknowledged, or an
// early UPDATE's or PRACK's 2xx the legs would disagree on, not relayed):
// a final failure of the callee's. The caller gets the node's 502 in its
// place; Disconnect cancels an INVITE still unanswered.
void refuseInCalleesPlace(BcsmEvent* e, BcmICallCTX* c)
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : attempt ended before the answer. 502", "zoveCallRefuseInCalleesPlace");
    bcmSetSipNFailCause(c, SC_502_Bad_Gateway, FC_protocol_error_unspecified, sideOf(c, callInfo(e)), uFalse);
    BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
}

// Any other 2xx, or one too large to relay, is the callee's error: it is
// acknowledged and its dialog ended, and the caller gets 502. Without a
// route set the ACK and BYE go straight to the 2xx's Contact, the best the
// node can do when the route the callee asked for cannot be followed.
void answeredUnusably(BcsmEvent* e, BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    static const char fn[] = "zoveCallAnsweredUnusably";
    ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : callId(%lx) 2xx without a usable Contact or Record-Route. ACK, BYE and 502",
         fn, (unsigned long)i->mCallId);
    ackAndBye(fn, c, i->mCallId);
    // The BYE is the system's own: its answer goes no further.
    c->mFlags.mInitRelCall = 1;
    refuseInCalleesPlace(e, c);
}

// What changed the session on one leg could not reach the other: the call
// ends both ways, as the node's own release.
void endDisagreeing(BcsmEvent* e, BcmICallCTX* c)
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : legs no longer agree on the session. release", "zoveCallEndDisagreeing");
    bcmSetFailCause(c, FC_protocol_error_unspecified, causeLoc1_localSys, uFalse);
    BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
}

// The call events SendCall and Alerting share.
bool earlyEvent(BcsmEvent* e, BcmICallCTX* c)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    switch (e->mEvtId) {
    case bcmCallEvtId_Answered:
        if (i != nullptr && (!usableAnswer(i) || zoveCallRelayFits(c, i->mCallId, i->mMsgId) != uTrue))
            answeredUnusably(e, c, i);
        else
            BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Active));
        return true;
    case bcmCallEvtId_Rejected:
        setRejectCause(c, i);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
        return true;
    case bcmCallEvtId_Canceled:
        setCancelCause(c, i);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Abandon));
        return true;
    case bcmCallEvtId_Released:
        setByeCause(c, i);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
        return true;
    case bcmCallEvtId_NoAnswer:
        failTo(e, c, noAnswerStatus(), FC_no_answer);
        return true;
    case bcmCallEvtId_NoPrack:
        // The caller never acknowledged the reliable provisional answer
        // relayed to it (RFC 3262): its INVITE gets the node's 500, the
        // callee, whose answer it was, a CANCEL.
        failTo(e, c, SC_500_Server_Internal_Error, FC_protocol_error_unspecified);
        return true;
    default:
        return false;
    }
}

// The called side answered although the CANCEL was sent: ACK, then BYE.
// The peers' race (RFC 3261 9.1), not a fault of the node.
void glareAnswered(const char* fn, BcmICallCTX* c, SipCallId id)
{
    ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : GlareAnswered... send ACK & BYE", fn);
    ackAndBye(fn, c, id);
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

// The outgoing call's BYE is the one the STOP record tells of.
void stopByBye(BcmICallCTX* c, SipMsgId bye)
{
    c->mFlags.mInitRelCall = 1;
    charge(c, CallTicketType_STOP, bye);
}

// The caller's INVITE answered 487 by the system itself, once: what the
// outgoing call answers afterwards is not relayed.
void cancelledHere(const char* fn, BcmICallCTX* c)
{
    if (c->mFlags.mInitRelCall)
        return;
    c->mFlags.mInitRelCall = 1;
    rejectIncoming(fn, c, SC_487_Request_Terminated, RspExtra::none);
}

// The state of the outgoing call; Null when there is none.
SipCallState outgoingState(BcmICallCTX* c)
{
    const SipCallId id = zoveCallGetCallId(c, LEG_TYPE_orig);
    SipCallState    st = sipCallState_Null;
    if (id == 0 || sipCallGetState(id, &st) != sipRtn_OK)
        return sipCallState_Null;
    return st;
}

// The outgoing call has had no response at all.
bool outgoingSilent(BcmICallCTX* c) { return outgoingState(c) == sipCallState_Trying; }

void cancelOutgoing(const char* fn, BcmICallCTX* c)
{
    // An answered call is ended by its BYE, which is on its way; a refused
    // one is over.
    const SipCallState st = outgoingState(c);
    if (zoveCallGetCallId(c, LEG_TYPE_orig) == 0 || st == sipCallState_Confirmed || st == sipCallState_Released ||
        st == sipCallState_Rejected)
        return;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : try CANCEL", fn);
    if (sendOwnReq(fn, c, LEG_TYPE_orig, sipMethod_CANCEL, sipCallCancel, "CANCEL"))
        c->mFlags.mInitRelCall = 1;
}

void discEntry(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (c->mRelCauseInd.mType == causeType_unknown)
        bcmSetSipNFailCause(c, SC_500_Server_Internal_Error, FC_temp_fail, causeLoc1_localSys, uFalse);
    zoveUtilSetCurrTime(&c->mCallTime.time[kTimeRelease]);
    if (e->mEvtId == bcmCallEvtId_ReleaseCall || e->mEvtId == bcmCallEvtId_ReleaseCallByOper)
        c->mFlags.mInitRelCall = 1;
    if (isTerm(c) && c->mTermIOI[0] == '\0')
        snprintf(c->mTermIOI, sizeof(c->mTermIOI), "%s", bcmUtilGetDefIOI(bcmIOI_Type_2));

    // The PIC left, as an originating number; the announcement point has
    // no outgoing call.
    const bool fromAnn = e->mPicPrev == BCSM_PIC_B_PlayAnn;
    const xi32 prev = fromAnn ? (xi32)BCSM_PIC_O_Null : (xi32)e->mPicPrev - (isTerm(c) ? kTermOffset : 0);
    if (e->mEvtId == bcmCallEvtId_Rejected && i != nullptr) {
        if (zoveCallRelayFits(c, i->mCallId, i->mMsgId) == uTrue) {
            charge(c, CallTicketType_CANCEL, i->mMsgId);
            relay(fn, c, e);
        } else {
            // No answer of the callee's the caller could be sent (too
            // large, or naming no dialog): the node's own in its place.
            bcmSetSipNFailCause(c, SC_502_Bad_Gateway, FC_protocol_error_unspecified, causeLoc1_cdUser, uTrue);
            ownFinalRsp(fn, c);
        }
    } else if (e->mEvtId == bcmCallEvtId_Released && i != nullptr) {
        charge(c, CallTicketType_STOP, i->mMsgId);
        relay(fn, c, e);
    } else if (prev < BCSM_PIC_O_SendCall) {
        ownFinalRsp(fn, c);
    } else if (prev == BCSM_PIC_O_SendCall || prev == BCSM_PIC_O_Alerting) {
        // The terminating side stops the called side before it answers the caller.
        if (isTerm(c)) {
            cancelOutgoing(fn, c);
            ownFinalRsp(fn, c);
        } else {
            ownFinalRsp(fn, c);
            cancelOutgoing(fn, c);
        }
    } else if (prev == BCSM_PIC_O_Active) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : release call", fn);
        sendOwnReq(fn, c, LEG_TYPE_term, sipMethod_BYE, sipCallRelease, "BYE");
        sendOwnReq(fn, c, LEG_TYPE_orig, sipMethod_BYE, sipCallRelease, "BYE", stopByBye);
    }
    zoveCallSync(c);
}

} // namespace

// --- Event and context helpers ------------------------------------------------------------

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

bool isTerm(const BcmICallCTX* c)
{
    return c->mBcsm.mBcsmDir == BCSM_DIR_terminate;
}

B_bcsmPic picOf(const BcmICallCTX* c, B_bcsmPic origPic)
{
    return isTerm(c) ? (B_bcsmPic)(origPic + kTermOffset) : origPic;
}

void failTo(BcsmEvent* e, BcmICallCTX* c, B_sipStatusCode status, B_failCode fc)
{
    bcmSetSipNFailCause(c, status, fc, causeLoc1_localSys, uFalse);
    BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
}

B_q850Cause q850Of(SipMsgId msgId)
{
    B_q850Cause q = CS_NORMAL_RELEASE;
    if (msgId == 0 || bcmSipMsgGetQ850Cause(msgId, &q) != uTrue)
        q = CS_NORMAL_RELEASE;
    return q;
}

void setCancelCause(BcmICallCTX* c, const BcmSipCallEvtInfo* i)
{
    bcmSetQ850Cause(c, q850Of(i != nullptr ? i->mMsgId : 0), causeLoc1_cgUser, uFalse);
}

bool relay(const char* fn, BcmICallCTX* c, BcsmEvent* e)
{
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (i == nullptr) {
        zoveTrNotImplEvent(fn, e);
        return false;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : message proxying", fn);
    Boolean end = uFalse;
    if (zoveCallProxy(c, e->mEvtId, i->mCallId, i->mMsgId, i->mMethod, i->mCSeq, &end) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveCallProxy(%s) fail", fn, STR_BcmEvtId(e->mEvtId));
    return end == uTrue;
}

void endLeg(BcmICallCTX* c, B_legType leg)
{
    const SipCallId id = zoveCallGetCallId(c, leg);
    if (id != 0)
        sipCallTerm(id);
    zoveCallTermLeg(c, leg);
}

void letGoLeg(BcmICallCTX* c, B_legType leg)
{
    const SipCallId id = zoveCallGetCallId(c, leg);
    zoveCallTermLeg(c, leg);
    if (id != 0 && sipCallSendRelSignal(id) != sipRtn_OK)
        sipCallTerm(id);
}

void formerLeg(BcmICallCTX* c, SipCallId callId, SipCallEvtId evt)
{
    static const char fn[] = "zoveCallFormerLeg";
    switch (evt) {
    case sipCallEvtId_GlareAnswered:
        glareAnswered(fn, c, callId);
        return;
    case sipCallEvtId_ReqTimeout:
        sipCallTerm(callId);
        return;
    default:
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : callId(%lx) event(%u) of a call let go..ignored", fn,
             (unsigned long)callId, (unsigned)evt);
        return;
    }
}

// --- Null -------------------------------------------------------------------------------

void null(const char* fn, BcsmEvent* e)
{
    BcmICallCTX* c = ctxOf(fn, e);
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
    // The originating side learns the charging parameter from the 2xx only.
    // A vector that does not read is the sender's loss: the node's own
    // takes its place.
    CscfChaParm* const cha = isTerm(c) ? &c->mCha : nullptr;
    if (bcmSipMsgGetPChrgVector(copy, &c->mICID, nullptr, &c->mOrigIOI, nullptr, cha) != uTrue)
        c->mICID[0] = c->mOrigIOI[0] = c->mCha[0] = '\0';
    if (c->mICID[0] == '\0')
        zoveMsgOwnICID(copy, c->mBcsm.mCtxId, &c->mICID, c->mOrigIOI, cha != nullptr ? *cha : nullptr);
    if (bcmSipMsgGetPChrgFnAddr(copy, &c->mChrgAddr) == uTrue)
        c->mFlags.mIsHavePCFA = 1;
    zoveCallSavePUID(c, copy);
    bcmSipMsgGetUAInfo(copy, c->mCgUAInfo, sizeof(c->mCgUAInfo));
    xui32 sdpLen = 0;
    if (bcmSipMsgGetSdpBody(copy, c->mLocalSDP, sizeof(c->mLocalSDP), &sdpLen) != uTrue)
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Get SDP fail", fn);
    zoveUtilSetCurrTime(&c->mCallTime.time[kTimeArrival]);
    // No ATTEMPT record yet: the trust answer may still replace the charging id.
    BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_AuthAttempt));
}

// --- AuthAttempt ------------------------------------------------------------------------

void trustSettled(const char* fn, BcmICallCTX* c, const CSCF_Tran_RS* rs)
{
    if (rs->mIncAddr.mIsTrust != uTrue) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : from untrusted domain. remove P-Header's", fn);
        zoveMsgDropUntrusted(c->mSaveMsg, c->mBcsm.mCtxId, &c->mICID);
        c->mOrigIOI[0] = '\0';
        c->mCha[0] = '\0';
        c->mFlags.mIsHavePCFA = 0;
        memset(&c->mChrgAddr, 0, sizeof(c->mChrgAddr));
    }
    charge(c, CallTicketType_ATTEMPT, c->mSaveMsg);
}

void authEntry(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    if (bcmEvtClassOf(e->mEvtId) != bcmEvtClass_call) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Invalid event type(%lx)", fn, (unsigned long)e->mEvtId);
        return;
    }
    // The overload control ran at the entry, before the context was taken.
    if (zoveNrcChkTrustDomain(&c->mBcsm, c->mSaveMsg, &c->mTrcJobs, &c->mOrigIOI) != zoveQueryRtn_Sent) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveNrcChkTrustDomain fail", fn);
        // No messaging link to ask on yet (or any more): the caller may retry.
        failTo(e, c, SC_503_Service_Unavailable, FC_routing_fail);
        return;
    }
    bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
}

bool routingWaitEvent(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    switch (e->mEvtId) {
    case bcmTimerEvtId_NrcQuery:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>NRC query TIMEOUT", fn);
        failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
        return true;
    case bcmCallEvtId_Canceled:
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        setCancelCause(c, callInfo(e));
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Abandon));
        return true;
    default:
        return false;
    }
}

// --- AnalyzeNumber ------------------------------------------------------------------------

void analyzeNumber(const char* fn, BcsmEvent* e)
{
    BcmICallCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    const B_bcsmPic selectRoute = picOf(c, BCSM_PIC_O_SelectRoute);
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (c->mFlags.mUnavailHSS) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Enum Query Fail no Hss Route", fn);
            BcmBcsm::mProcNext(e, selectRoute);
            return;
        }
        const Boolean forced = c->mFlags.mCapaSelect ? uTrue : uFalse;
        if (forced)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>forced S-CSCF capability selection", fn);
        if (zoveCxQueryLocation(&c->mBcsm, c->mPUID, &c->mTrcJobs, forced) != zoveQueryRtn_Sent) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>zoveCxQueryLocation() fail", fn);
            c->mFlags.mUnavailHSS = 1;
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Try unavail HSS service", fn);
            BcmBcsm::mProcNext(e, selectRoute);
            return;
        }
        bcmBcsmSetTimer(c, BCSM_TIMER_CxQeury, nullptr);
        return;
    }
    if (const CSCF_rsCxUserLocationStruct* a = locAnswer(e)) {
        bcmBcsmCancelTimer(c, BCSM_TIMER_CxQeury);
        if (a->mResult != uTrue) {
            // An unknown or unregistered user is an answer about the user,
            // which the next point judges; anything else is a failure.
            ULOG(zoveUtil::aboutUser(a->mFailCode) ? LOG_INFO : LOG_MIN, MOD_APP, kSrc, "<%s>Cx query result fail err(%u)", fn,
                 (unsigned)a->mFailCode);
            if (a->mFailCode == cscfFC_blkErr_CONNECTION_ERROR || a->mFailCode == cscfFC_blkErr_TIMEOUT)
                c->mFlags.mUnavailHSS = 1;
        } else if ((a->bit_mask & CSCF_rsCxUserLocation_WildIMPU_present) != 0) {
            // Read as a bounded text: the answer's bytes are not trusted to end.
            xc8 key[sizeof(a->mWildIMPU) + 1];
            const size_t n = strnlen(a->mWildIMPU, sizeof(a->mWildIMPU));
            memcpy(key, a->mWildIMPU, n);
            key[n] = '\0';
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Wild IMPU(%s)", fn, key);
            if (bcmSipMsgSetPProfileKey(c->mSaveMsg, key) != uTrue)
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPProfileKey(%lu) fail", fn, (unsigned long)c->mSaveMsg);
        }
        BcmBcsm::mProcNext(e, selectRoute);
        return;
    }
    switch (e->mEvtId) {
    case bcmTimerEvtId_CxQuery:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Cx query TIMEOUT", fn);
        c->mFlags.mUnavailHSS = 1;
        BcmBcsm::mProcNext(e, selectRoute);
        return;
    case bcmCallEvtId_Canceled:
        bcmBcsmCancelTimer(c, BCSM_TIMER_CxQeury);
        setCancelCause(c, callInfo(e));
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Abandon));
        return;
    default:
        zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- SelectRoute ----------------------------------------------------------------------------

void routeAnswer(const char* fn, BcsmEvent* e, BcmICallCTX* c, const CSCF_Tran_RS* rs)
{
    if (rs->mTodoNrc == TodoNrc_fail) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s>%s fail", fn, STR_B_nrcReq(rs->mNrcRequested));
        if ((rs->mFailCode == FC_no_circuit_available || rs->mFailCode == FC_trk_out_of_order) &&
            !c->mFlags.mCapaSelect) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>no circurit availabe. Try S-CSCF capability selection", fn);
            c->mFlags.mCapaSelect = 1;
            BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_AnalyzeNumber));
            return;
        }
        bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
        return;
    }
    switch (rs->mNrcRequested) {
    case NrcReq_i_uaa_capaSelection:
        snprintf(c->mSCSCF, sizeof(c->mSCSCF), "sip:%s", rs->mOgtAddr.mDomain);
        if (isTerm(c)) {
            // The next re-selection starts after this step.
            c->mSCapaPriority = rs->mSCapaPriority;
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : selected S-CSCF(%s)  mSCapaPriority = %d", fn, c->mSCSCF,
                 (int)c->mSCapaPriority);
        } else {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : selected S-CSCF(%s)", fn, c->mSCSCF);
        }
        break;
    case NrcReq_i_routing:
        if (c->mFlags.mUnavailHSS) {
            snprintf(c->mSCSCF, sizeof(c->mSCSCF), "sip:%s", rs->mOgtAddr.mDomain);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : selected S-CSCF(%s) in the case of unavail HSS ", fn, c->mSCSCF);
        } else if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCdAddr, &c->mChrgReqURI, uTrue) == uTrue) {
            bcmSipMsgChgReqURI(c->mSaveMsg, c->mChrgReqURI);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : changed request URI", fn);
        } else {
            memcpy(c->mChrgReqURI, c->mOrgReqURI, sizeof(c->mChrgReqURI));
            if (isTerm(c))
                ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : no changed request URI", fn);
        }
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>invalid %s", fn, STR_B_nrcReq(rs->mNrcRequested));
        failTo(e, c, SC_500_Server_Internal_Error, FC_routing_fail);
        return;
    }
    if (isTerm(c) && c->mFlags.mIsTransit) {
        CscfURI uri;
        if (rs->mChgFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgCdAddr, &uri, uTrue) == uTrue) {
            bcmSipMsgChgReqURI(c->mSaveMsg, uri);
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Changed ReqURI(%s)", fn, uri);
        }
        if (rs->mChgToFlag == uTrue && bcmUtilAddr2Uri(&rs->mChgToAddr, &uri, uFalse) == uTrue)
            bcmSipMsgChgFromToURI(c->mSaveMsg, uri, uTrue);
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>saved SCSCF(%s)", fn, c->mSCSCF);
    BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_SendCall));
}

// --- SendCall ---------------------------------------------------------------------------------

void sendEntry(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    CSCF_Tran_RS* rs = nrcAnswer(e);
    if (rs == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>not implemented event(%lx)", fn, (unsigned long)e->mEvtId);
        return;
    }
    c->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
    c->mOgtAddr = rs->mOgtAddr;
    // The copy leaves the context: it becomes the outgoing INVITE. The
    // terminating side keeps a copy of it as it was for a restoration.
    const SipMsgId msg = c->mSaveMsg;
    c->mSaveMsg = 0;
    if (isTerm(c))
        zoveCallSaveMsg(c, msg);
    if (c->mSCSCF[0] != '\0') {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : add S-CSCF(%s) in route header", fn, c->mSCSCF);
        zoveMsgAddRoute(msg, c->mSCSCF, isTerm(c) ? uFalse : uTrue);
    }
    bcmSipMsgGetFromURI(msg, c->mTxCgURI, sizeof(c->mTxCgURI), uTrue);
    bcmSipMsgGetToURI(msg, c->mTxCdURI, sizeof(c->mTxCdURI), uTrue);
    Boolean         tooLarge = uFalse;
    const SipCallId out = zoveCallSendMsg_INVITE(c, msg, rs, &tooLarge);
    if (out == 0 && tooLarge) {
        zoveTrTooLarge(c);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
        return;
    }
    if (out == 0) {
        failTo(e, c, SC_500_Server_Internal_Error, FC_resource_unavailable);
        return;
    }
    zoveCallSaveLeg(c, LEG_TYPE_orig, out);
    zoveUtilSetCurrTime(&c->mCallTime.time[kTimeForward]);
}

void sendCallEvent(const char* fn, BcsmEvent* e, BcmICallCTX* c)
{
    if (e->mEvtId == bcmCallEvtId_Accepted) {
        if (!unheldProvisional(fn, e))
            BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Alerting));
        return;
    }
    if (!earlyEvent(e, c))
        zoveTrNotImplEvent(fn, e);
}

// --- Alerting ---------------------------------------------------------------------------------

void alerting(const char* fn, BcsmEvent* e)
{
    BcmICallCTX* c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        if (relay(fn, c, e)) {
            refuseInCalleesPlace(e, c);
            return;
        }
        zoveUtilSetCurrTime(&c->mCallTime.time[kTimeAlert]);
        return;
    }
    switch (e->mEvtId) {
    case bcmCallEvtId_Accepted:
        if (!unheldProvisional(fn, e) && relay(fn, c, e))
            refuseInCalleesPlace(e, c);
        return;
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
        if (relay(fn, c, e))
            refuseInCalleesPlace(e, c);
        return;
    default:
        if (!earlyEvent(e, c))
            zoveTrNotImplEvent(fn, e);
        return;
    }
}

// --- Active -----------------------------------------------------------------------------------

void active(const char* fn, BcsmEvent* e)
{
    BcmICallCTX* c = ctxOf(fn, e);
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
        charge(c, CallTicketType_START, i->mMsgId);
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
            charge(c, CallTicketType_INTERIM, i->mMsgId);
        if (relay(fn, c, e))
            endDisagreeing(e, c);
        return;
    case bcmCallEvtId_Released:
        setByeCause(c, i);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
        return;
    case bcmCallEvtId_No2xxAck:
    case bcmCallEvtId_SessExpired:
        bcmSetFailCause(c, FC_protocol_error_unspecified, causeLoc1_localSys, uFalse);
        BcmBcsm::mProcNext(e, picOf(c, BCSM_PIC_O_Disconnect));
        return;
    default:
        break;
    }
    zoveTrNotImplEvent(fn, e);
}

// --- Abandon ----------------------------------------------------------------------------------

void abandon(const char* fn, BcsmEvent* e)
{
    static const char kWait[] = "Waiting for ivr leg. Trace issue";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    const BcmSipCallEvtInfo* i = callInfo(e);
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        zoveUtilSetCurrTime(&c->mCallTime.time[kTimeRelease]);
        charge(c, CallTicketType_CANCEL, i != nullptr ? i->mMsgId : 0);
        // Before forwarding nobody else ends the cancelled INVITE; before any
        // response neither does the S-CSCF soon: the outgoing CANCEL waits
        // for its first provisional response.
        const bool silent = zoveCallGetCallId(c, LEG_TYPE_orig) == 0 || outgoingSilent(c);
        relay(fn, c, e);
        if (silent)
            cancelledHere(fn, c);
        zoveCallSync(c);
        whenOver(fn, c, kWait);
        return;
    }
    if (terminatedExpiry(fn, e, c) || ignoredLate(fn, e))
        return;
    if (i == nullptr) {
        zoveTrNotImplEvent(fn, e);
        return;
    }
    const bool fromOutgoing = zoveCallGetLegType(c, i->mCallId) == LEG_TYPE_orig;
    switch (e->mEvtId) {
    case bcmCallEvtId_Rejected:
        if (c->mFlags.mInitRelCall) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>%u response. caller already answered", fn, (unsigned)i->mRspCode);
            break;
        }
        if (zoveCallRelayFits(c, i->mCallId, i->mMsgId) != uTrue) {
            cancelledHere(fn, c);
            break;
        }
        relay(fn, c, e);
        c->mFlags.mInitRelCall = 1;
        break;
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
        if (i->mMethod != sipMethod_CANCEL) {
            relay(fn, c, e);
            break;
        }
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>CANCEL %u response. Do not proxy", fn, (unsigned)i->mRspCode);
        // The S-CSCF knows no INVITE to cancel: no 487 of its own will come.
        if (i->mRspCode == 481 && fromOutgoing)
            cancelledHere(fn, c);
        break;
    case bcmCallEvtId_GlareAnswered:
        glareAnswered(fn, c, i->mCallId);
        // The 2xx is not relayed: the cancelled INVITE still needs its end.
        if (fromOutgoing)
            cancelledHere(fn, c);
        break;
    default:
        // The outgoing call over without a final answer relayed: the
        // caller's INVITE still gets one.
        if ((e->mEvtId == bcmCallEvtId_Terminated || e->mEvtId == bcmCallEvtId_ReqTimeout) && fromOutgoing)
            cancelledHere(fn, c);
        if (!legEnd(e, c, i)) {
            zoveTrNotImplEvent(fn, e);
            return;
        }
        break;
    }
    whenOver(fn, c, kWait);
}

// --- Disconnect -------------------------------------------------------------------------------

void disconnect(const char* fn, BcsmEvent* e)
{
    static const char kWait[] = "Waiting for forking leg or ivr leg. Trace issue";
    BcmICallCTX*      c = ctxOf(fn, e);
    if (c == nullptr)
        return;
    if (BcmBcsm::mIsBasicTransition(e) == uTrue) {
        discEntry(fn, e, c);
        whenOver(fn, c, kWait);
        return;
    }
    if (terminatedExpiry(fn, e, c) || ignoredLate(fn, e))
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
        // The answers to the system's own BYEs go no further; the other
        // party's answer to a request in flight still reaches its sender,
        // as when a party's BYE ended the call.
        if (c->mFlags.mInitRelCall && i->mMethod == sipMethod_BYE)
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  : system initiated release call..event not proxy..", fn);
        else
            relay(fn, c, e);
        break;
    case bcmCallEvtId_GlareAnswered:
        // The system's own CANCEL crossed the 2xx.
        glareAnswered(fn, c, i->mCallId);
        break;
    case bcmCallEvtId_SubReq:
        // A party's ACK of a 2xx relayed before the end, which came after
        // it: the other party still waits for it.
        if (i->mMethod != sipMethod_ACK) {
            zoveTrNotImplEvent(fn, e);
            return;
        }
        relay(fn, c, e);
        break;
    case bcmCallEvtId_Rejected:
        // The caller has its final response already (relayed or the
        // system's own): what ends the other INVITE, as the 487 to the
        // system's CANCEL, goes no further.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>%u response. caller already answered", fn, (unsigned)i->mRspCode);
        break;
    default:
        if (!legEnd(e, c, i)) {
            zoveTrNotImplEvent(fn, e);
            return;
        }
        break;
    }
    whenOver(fn, c, kWait);
}

} // namespace zoveCallBcsm
