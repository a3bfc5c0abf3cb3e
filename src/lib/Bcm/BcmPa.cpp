// The announcement player: the requests of the call side (through this
// process's own messaging address), the announcement BCSM and the SIP
// session toward the media resource function (MRF).
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/URandom.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "BcmPaInt.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CscfCom/CcAuPkg.h"
#include "CscfCom/CcIpc.h"
#include "CscfCom/CcNrcApp.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "MSG/MSG_FORMAT_NRCM.h"

namespace {

const char kSrc[] = "BcmPa";

// The play and cancel ids are raised by run() from this process's IPC messages, the other two come
// back for the routing query made in SelectRoute. SIP session events have no constant here and are
// tested with isCallEvt().
constexpr xui64 kEvtPlay = bcmPaEvtId_rqPlayAnn;
constexpr xui64 kEvtCancel = bcmPaEvtId_rqCancelAnn;
constexpr xui64 kEvtNrc = bcmNrcEvtId_rsTran;
constexpr xui64 kEvtTimer = bcmTimerEvtId_NrcQuery;

// Both requests share one handler, which tells them apart by message id. The rows have static
// storage, so the pointers given to ipcRegMsgHandler() stay valid after bcmPaRegister() returns.
IpcMsgHandler sIpcRows[2] = {
    {"CSCF_rqPlayAnn", CSCF_rqPlayAnn, bcmPaIpcHandler, nullptr},
    {"CSCF_rqCancelAnn", CSCF_rqCancelAnn, bcmPaIpcHandler, nullptr},
};

// Texts looked up by bcmPaGetMsgBody() in INFO bodies from the MRF. They are compared as a
// case-sensitive prefix, so a new text must not begin with one that stands earlier in the table,
// or the earlier row would win.
const BcmPaBodyText sBodyTexts[] = {{bcmPaBody_OS, "os"}, {bcmPaBody_OC, "oc"}};

// Calls placed toward the MRF by this process.
xui32 sCallCounter = 0;

const xc8* ctxName(const BcmPaCTX* c)
{
    return STR_BcmBcsmId(c->mBcsm.mCtxId);
}

// Entry and exit lines of a PIC handler; ctx null when the event has none.
struct Pic {
    // Held as a bare pointer, so the name must outlive the object; the handlers pass string
    // literals.
    const char* fn;
    BcmPaCTX*   ctx;
    // Accepts a null event and turns it into a null ctx. That is why the handlers test p.ctx
    // before they touch the event: one test covers both a missing event and an event without a
    // context.
    Pic(const char* f, BcsmEvent* e) : fn(f), ctx(e != nullptr ? static_cast<BcmPaCTX*>(e->mCTXp) : nullptr)
    {
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
        if (ctx == nullptr)
            ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pCTX");
    }
    // Runs on whichever return path a handler takes, so early returns need no end line of their
    // own.
    ~Pic() { ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn); }
};

// Call event ids combine the event class with the SIP event number. A bare SipCallEvtId must
// therefore not be compared with mEvtId directly; it has to go through bcmEvtId() first.
bool isCallEvt(xui64 evtId, SipCallEvtId id)
{
    return evtId == bcmEvtId(bcmEvtClass_call, (xui32)id);
}

// Logs and leaves the point in call as it is, so the context keeps waiting for an event it knows.
// Needs a non-null p.ctx, because ctxName() dereferences it.
void notImplemented(const Pic& p, const BcsmEvent* e)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. Not Implemented event(%lx:%s)", p.fn, ctxName(p.ctx),
         (unsigned long)e->mEvtId, STR_BcmEvtId(e->mEvtId));
}

// Shared by SelectRoute, SendCall and Active. The cancel is booked as a normal release caused by
// the calling user and goes to Abandon, which, unlike Disconnect, sends no completion notice to
// the call side.
void cancelled(const Pic& p, BcsmEvent* e)
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. cancel annoucement", p.fn, ctxName(p.ctx));
    bcmSetQ850Cause(p.ctx, CS_NORMAL_RELEASE, causeLoc1_cgUser, uFalse);
    BcmBcsm::mProcNext(e, BCSM_PIC_O_Abandon);
}

// Records the cause before moving on: Disconnect builds its completion notice from the release
// cause in the context, so the reverse order could report an outdated result.
void failTo(BcmPaCTX* c, BcsmEvent* e, B_sipStatusCode status, B_failCode fc)
{
    bcmSetSipNFailCause(c, status, fc, causeLoc1_localSys, uFalse);
    BcmBcsm::mProcNext(e, BCSM_PIC_O_Disconnect);
}

// Sets the cause without moving to another point in call. Callers in Active may still have to
// answer the MRF with the status held in the release cause before they go to Disconnect.
void unexpected(BcmPaCTX* c)
{
    bcmSetFailCause(c, FC_unknown_msg, causeLoc1_localSys, uFalse);
}

// Header and source of a message of the player to this process, its body
// zeroed.
IpcMsg* ownMsg(xui32 msgId, xui32 bodyLen)
{
    BcmMain* m = BcmMain::sInstance;
    return m->mMakeIpcMsg(msgId, bodyLen, m->mMyPhID);
}

// A true result means that the message was handed to IPC, not that its receiver has handled it.
// Failures are logged here with the message name, so callers need not repeat the send error.
Boolean sendOwn(const char* fn, const char* name, IpcMsg* msg)
{
    xi32   rdm = 0;
    IpcRtn r = CcIpcSend::sSend(msg, &rdm, nullptr, nullptr);
    if (r != ipcRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcSend(%s) fail. err(%u)", fn, name, (unsigned)r);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : ipcSend(%s) OK. rdm(%d)", fn, name, (int)rdm);
    return uTrue;
}

// Gives null both before BcmMain exists and before the announcement engine is set up; run() treats
// the two cases alike.
BcmBcsm* paEngine()
{
    return BcmMain::sInstance != nullptr ? BcmMain::sInstance->mBcsm[BCSM_TYPE_pa] : nullptr;
}

// Wraps an IPC body as an event and drives the engine with it. The info block lives on this stack
// frame and body points into the received message, so a handler must copy what it needs later, as
// bcmPa_Null does through bcmPaSaveInfo().
void run(BcmPaCTX* ctx, xui64 evtId, void* body)
{
    BcmBcsm* b = paEngine();
    if (b == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_INSTANCE->mBcsm[%s] is NULL", "bcmPaIpcHandler", "BCSM_TYPE_pa");
        return;
    }
    BcmEvtInfo info{};
    info.mChosen = bcmEvtInfo_Pa_Chosen;
    info.u.mPa.mMsg = body;
    // The handler is run just when the engine accepts the event; a refused one must not trigger
    // mProcPic(), which would work without this request.
    if (b->mSetEvent(ctx, evtId, &info))
        b->mProcPic();
}

// sipCallSendRelSignal at Abandon and Disconnect: a refused release (no
// leg, or a leg that ended) ends the context at once.
void releaseLeg(const Pic& p)
{
    SipRtn r = sipCallSendRelSignal(p.ctx->mIvrLeg);
    if (r == sipRtn_OK) {
        // After an accepted release the context stays alive on purpose. It is ended later by
        // afterRelease(), once the session reports its end.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. LegId(%lx) released", p.fn, ctxName(p.ctx),
             (unsigned long)p.ctx->mIvrLeg);
        return;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context.. sipCallReleaseProtocol(%lx) fail. err(%u:%s)", p.fn,
         ctxName(p.ctx), (unsigned long)p.ctx->mIvrLeg, (unsigned)r, STR_SipRtn(r));
    bcmPaTermCTX(p.ctx);
}

// The events after the release at Abandon and Disconnect.
void afterRelease(const Pic& p, BcsmEvent* e)
{
    // The info union holds SIP data just when mChosen says so. For other events the pointer stays
    // null and the log gets an empty method and code 0 instead of a misread member.
    const BcmSipCallEvtInfo* ci =
        e->mEvtInfo != nullptr && e->mEvtInfo->mChosen == bcmEvtInfo_SipCall_Chosen ? &e->mEvtInfo->u.mSipCall : nullptr;
    const char* method = ci != nullptr ? STR_SipMethod(ci->mMethod, uTrue) : "";
    unsigned    code = ci != nullptr ? ci->mRspCode : 0;
    // Neither event ends the context: the leg is still closing and Terminated is expected to
    // follow.
    if (isCallEvt(e->mEvtId, sipCallEvtId_Rejected) || isCallEvt(e->mEvtId, sipCallEvtId_SubSuccRsp)) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. receive %s %u response ", p.fn, ctxName(p.ctx), method,
             code);
    } else if (isCallEvt(e->mEvtId, sipCallEvtId_SubFailRsp)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. receive %s %u response ", p.fn, ctxName(p.ctx), method,
             code);
        bcmPaTermCTX(p.ctx);
    } else if (isCallEvt(e->mEvtId, sipCallEvtId_ReqTimeout)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. %s Request timeout", p.fn, ctxName(p.ctx), method);
        bcmPaTermCTX(p.ctx);
    } else if (isCallEvt(e->mEvtId, sipCallEvtId_Terminated)) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. IvrLeg(%lx) is terminated", p.fn, ctxName(p.ctx),
             (unsigned long)p.ctx->mIvrLeg);
        // The leg is gone, so its id is cleared before the context is ended and cannot be used for
        // another release.
        p.ctx->mIvrLeg = 0;
        bcmPaTermCTX(p.ctx);
    } else {
        notImplemented(p, e);
    }
}

// Body for points in call that the announcement flow does not enter. An event arriving there
// leaves a log line and changes nothing.
void logOnly(const char* fn, BcsmEvent* e)
{
    Pic p(fn, e);
    if (p.ctx == nullptr)
        return;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Not Implemented event(%lx:%s)", fn, (unsigned long)e->mEvtId,
         STR_BcmEvtId(e->mEvtId));
}

} // namespace

// The engine gets this table with its length, so the order must match the numbering of the points
// in call. A successful announcement runs Null, SelectRoute, SendCall, Active, Disconnect; a
// cancel leads to Abandon. AuthAttempt, EvaliFC, AnalyzeNumber and Alerting merely log.
const BcsmPicFunc paPICFunc[BCM_PA_PIC_NUM] = {
    bcmPa_Null,      bcmPa_AuthAttempt, bcmPa_EvaliFC, bcmPa_AnalyzeNumber, bcmPa_SelectRoute,
    bcmPa_SendCall,  bcmPa_Alerting,    bcmPa_Active,  bcmPa_Abandon,       bcmPa_Disconnect,
};

// --- Start-up and requests ----------------------------------------------------------------

Boolean bcmPaInit()
{
    static const char fn[] = "bcmPaInit";
    BcmMain*          m = BcmMain::sInstance;
    if (m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : First, initialize BCM_INSTANCE", fn);
        return uFalse;
    }
    // A second start is refused rather than ignored: the caller gets uFalse although the player
    // from the first start is still in place.
    if (m->mPaMgr != nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Already PaMgr initialized", fn);
        return uFalse;
    }
    BcmCapaFactor fc{};
    BcmCapaInfo   capa{};
    // The table size is derived in two steps: the system type gives the capacity factors, and
    // these give mMaxCallNum, which becomes the number of rows.
    bcmUtilGetCapaFactor(&fc, m->mSysType);
    bcmUtilCalCapaInfo(fc, &capa);
    // Row ids are the call slots: as many rows as calls.
    if (!bcmPaOpenTbl(fn, bcmUtilGetShmKey("CSCF_BCM_PA_CONTEXT_SHMKEY"), m->mClustNum, capa.mMaxCallNum))
        return uFalse;
    return bcmPaRegister(fn);
}

// Expects BcmMain::sInstance to be set, which bcmPaInit() has checked. The first row that cannot
// be registered ends the loop, and the engine is then not set up.
Boolean bcmPaRegister(const char* fn)
{
    for (IpcMsgHandler& row : sIpcRows) {
        if (ipcRegMsgHandler(&row, nullptr) != ipcRtn_SUCCESS) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ipcRegMsgHandler(%s:%08x) fail", fn, row.mMsgName,
                 (unsigned)row.mMsgID);
            return uFalse;
        }
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ipcRegMsgHandler(%s:%08x) OK", fn, row.mMsgName, (unsigned)row.mMsgID);
    }
    if (!BcmMain::sInstance->mInitBcsm(BCSM_TYPE_pa, paPICFunc, BCM_PA_PIC_NUM)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_INSTANCE->mInitBcsm(BCSM_TYPE_pa) fail", fn);
        return uFalse;
    }
    return uTrue;
}

// Asks for an announcement on behalf of a call and returns at once. uTrue means the request was
// sent; the outcome follows as CSCF_nfSessEstablished when the MRF answers and CSCF_nfOperComplete
// when the player disconnects.
Boolean bcmPaRqPlayAnn(BcmBcsmId callId, B_failCode fc, Boolean isTrc, AS_TRC_CALL_ID* pTrcJob)
{
    static const char fn[] = "bcmPaRqPlayAnn";
    if (BcmMain::sInstance == nullptr)
        return uFalse;
    // Checked before the message is made, because the trace job is copied through this pointer
    // further down. Without tracing the pointer may be null.
    if (isTrc && pTrcJob == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pTrcJob");
        return uFalse;
    }
    IpcMsg*          msg = ownMsg(CSCF_rqPlayAnn, sizeof(CSCF_PA_PlayAnn));
    CSCF_PA_PlayAnn* b = reinterpret_cast<CSCF_PA_PlayAnn*>(msg->mBody);
    b->mCallID = callId;
    b->mFC = fc;
    b->mIsTrc = isTrc;
    // When tracing is off the field keeps the zeros that ownMsg() left, so the receiver does not
    // see stale trace data.
    if (isTrc)
        b->mTrcJobs = *pTrcJob;
    return sendOwn(fn, "CSCF_rqPlayAnn", msg);
}

// paId may be 0 when the caller does not know it yet, for instance before CSCF_nfSessEstablished
// has delivered it. The handler then searches by callId instead.
Boolean bcmPaRqCancelAnn(BcmBcsmId callId, BcmBcsmId paId)
{
    if (BcmMain::sInstance == nullptr)
        return uFalse;
    IpcMsg*            msg = ownMsg(CSCF_rqCancelAnn, sizeof(CSCF_PA_CancelAnn));
    CSCF_PA_CancelAnn* b = reinterpret_cast<CSCF_PA_CancelAnn*>(msg->mBody);
    b->mCallID = callId;
    b->mPaID = paId;
    return sendOwn("bcmPaRqCancelAnn", "CSCF_rqCancelAnn", msg);
}

// Turns the two requests into engine events. A play request takes a new context, while a cancel
// must find an existing one; the point in call of that context then decides what the event does.
void bcmPaIpcHandler(IpcEntity*, IpcConn*, IpcMsg* msg, void*)
{
    static const char fn[] = "bcmPaIpcHandler";
    if (msg == nullptr)
        return;
    xui32 id = msg->mHead.mMsgID;
    xui32 len = msg->mHead.mBodyLen;
    // Any process may send these: a body of another length is never read.
    xui32 want = id == CSCF_rqPlayAnn ? sizeof(CSCF_PA_PlayAnn) : id == CSCF_rqCancelAnn ? sizeof(CSCF_PA_CancelAnn) : 0;
    // 0 marks an unknown id, so an unexpected message with an empty body is rejected here too and
    // cannot pass the length comparison as 0 equal to 0.
    if (want == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : NOT IMPLEMENTED msgId(0x%08x)", fn, (unsigned)id);
        return;
    }
    if (len != want) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : drop msgId(0x%08x). bodyLen(%u) != %u", fn, (unsigned)id,
             (unsigned)len, (unsigned)want);
        return;
    }
    if (id == CSCF_rqPlayAnn) {
        CSCF_PA_PlayAnn* b = reinterpret_cast<CSCF_PA_PlayAnn*>(msg->mBody);
        // The context is taken for the call before the body is stored in it. Storing happens in
        // bcmPa_Null, which receives the same body through run().
        BcmPaCTX*        ctx = bcmPaAssignCTX(b->mCallID);
        if (ctx == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmPaAssignCTX() fail", fn);
            return;
        }
        run(ctx, kEvtPlay, b);
        return;
    }
    CSCF_PA_CancelAnn* b = reinterpret_cast<CSCF_PA_CancelAnn*>(msg->mBody);
    // The announcement id names one context directly and is preferred; the call id is the fallback
    // for a cancel that carries mPaID 0.
    BcmPaCTX*          ctx = b->mPaID != 0 ? bcmPaFindCTX(b->mPaID) : bcmPaFindCTXByCallID(b->mCallID);
    if (ctx == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Find Context fail", fn);
        return;
    }
    run(ctx, kEvtCancel, b);
}

// --- Points in call -------------------------------------------------------------------------

void bcmPa_Null(BcsmEvent* event)
{
    Pic p("bcmPa_Null", event);
    if (p.ctx == nullptr)
        return;
    if (event->mEvtId != kEvtPlay) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Not Implemented event(%lx:%s)", p.fn, (unsigned long)event->mEvtId,
             STR_BcmEvtId(event->mEvtId));
        return;
    }
    // Must come before the transition, since the later points work from the context and not from
    // the message: SelectRoute reads mTrcJobs, SendCall mCallID and Active mFC.
    bcmPaSaveInfo(p.ctx, static_cast<const CSCF_PA_PlayAnn*>(event->mEvtInfo->u.mPa.mMsg));
    BcmBcsm::mProcNext(event, BCSM_PIC_O_SelectRoute);
}

void bcmPa_AuthAttempt(BcsmEvent* event)
{
    logOnly("bcmPa_AuthAttempt", event);
}
void bcmPa_EvaliFC(BcsmEvent* event)
{
    logOnly("bcmPa_EvaliFC", event);
}
void bcmPa_AnalyzeNumber(BcsmEvent* event)
{
    logOnly("bcmPa_AnalyzeNumber", event);
}
void bcmPa_Alerting(BcsmEvent* event)
{
    logOnly("bcmPa_Alerting", event);
}

// Runs in two roles. On entry it asks the NRC for the MRF address and starts the guard timer;
// afterwards it waits for the reply, the timer or a cancel.
void bcmPa_SelectRoute(BcsmEvent* event)
{
    Pic p("bcmPa_SelectRoute", event);
    if (p.ctx == nullptr)
        return;
    BcmPaCTX* c = p.ctx;
    if (BcmBcsm::mIsBasicTransition(event)) {
        if (!bcmPaQueryMrfAddr(&c->mBcsm, &c->mTrcJobs)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. NRC query fail", p.fn, ctxName(c));
            failTo(c, event, SC_500_Server_Internal_Error, FC_internal_communication_problem);
            return;
        }
        // Started after the query has gone out, so a query that failed to send leaves no timer
        // behind to fire in Disconnect.
        bcmBcsmSetTimer(c, BCSM_TIMER_NrcQeury, nullptr);
        return;
    }
    if (event->mEvtId == kEvtCancel) {
        cancelled(p, event);
    } else if (event->mEvtId == kEvtNrc) {
        // Stopped before the reply is judged, so that neither a good nor a failed reply is
        // followed by a timeout event in a later point in call.
        bcmBcsmCancelTimer(c, BCSM_TIMER_NrcQeury);
        const CSCF_Tran_RS* rs = event->mEvtInfo->u.mNrc.mMsg;
        if (rs->mTodoNrc != TodoNrc_fail) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. MRF(%s)", p.fn, ctxName(c), rs->mOgtAddr.mDomain);
            // The same event travels on, because SendCall takes the MRF address from this reply;
            // it is not stored in the context.
            BcmBcsm::mProcNext(event, BCSM_PIC_O_SendCall);
            return;
        }
        // The precision limits the print to the size of the array, so a failure text that fills it
        // without a terminating zero is not read past its end.
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context Nrc Fail.(%u: %.*s)", p.fn, ctxName(c),
             (unsigned)rs->mFailCode, (int)sizeof(rs->mFailStr), rs->mFailStr);
        bcmSetFailCause4Nrc(c, rs->mFailCode, uFalse);
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
    } else if (event->mEvtId == kEvtTimer) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. NRC query timeout", p.fn, ctxName(c));
        failTo(c, event, SC_500_Server_Internal_Error, FC_routing_fail);
    } else {
        notImplemented(p, event);
    }
}

// On entry it places the INVITE, afterwards it waits for the outcome. The event that led here is
// the NRC reply, and its body is still needed for the address.
void bcmPa_SendCall(BcsmEvent* event)
{
    Pic p("bcmPa_SendCall", event);
    if (p.ctx == nullptr)
        return;
    BcmPaCTX* c = p.ctx;
    if (BcmBcsm::mIsBasicTransition(event)) {
        // Entry with another event is refused, because the code below reads the mNrc member of the
        // event info, which is valid for an NRC reply alone.
        if (event->mEvtId != kEvtNrc) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. not implemented event(%lx:%s)", p.fn, ctxName(c),
                 (unsigned long)event->mEvtId, STR_BcmEvtId(event->mEvtId));
            return;
        }
        CSCF_Tran_RS* rs = event->mEvtInfo->u.mNrc.mMsg;
        SipCallId     leg = bcmPaSendMsg_INVITE(&c->mBcsm, c->mCallID, &rs->mOgtAddr);
        if (leg == 0) {
            failTo(c, event, SC_500_Server_Internal_Error, FC_resource_unavailable);
            return;
        }
        // Stored just for a call that was really started. Abandon relies on this: a zero mIvrLeg
        // tells it that there is nothing to release.
        c->mIvrLeg = leg;
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. IvrLeg(%lx)", p.fn, ctxName(c), (unsigned long)leg);
        return;
    }
    if (isCallEvt(event->mEvtId, sipCallEvtId_Rejected)) {
        // Without event info the code is taken as 0. Otherwise the status sent by the MRF becomes
        // the release cause; a 486, for example, is recorded as 486 and not replaced by a local
        // error.
        xui16 code = event->mEvtInfo != nullptr ? event->mEvtInfo->u.mSipCall.mRspCode : 0;
        bcmSetSipRelCause(c, (B_sipStatusCode)code, LEG_TYPE_orig, uFalse);
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
    } else if (isCallEvt(event->mEvtId, sipCallEvtId_Answered)) {
        // The answer event itself is handed on, since Active reads the MRF's SDP from the message
        // it carries.
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Active);
    } else if (isCallEvt(event->mEvtId, sipCallEvtId_NoRespond)) {
        failTo(c, event, SC_408_Request_Timeout, FC_no_alert);
    } else if (isCallEvt(event->mEvtId, sipCallEvtId_NoAnswer)) {
        failTo(c, event, SC_408_Request_Timeout, FC_no_answer);
    } else if (event->mEvtId == kEvtCancel) {
        cancelled(p, event);
    } else {
        notImplemented(p, event);
    }
}

// On entry it completes the session setup and orders the announcement; afterwards it waits for the
// MRF's INFO requests. "os" keeps the session up, "oc" ends it normally, and a cancel or a failure
// ends it early.
void bcmPa_Active(BcsmEvent* event)
{
    Pic p("bcmPa_Active", event);
    if (p.ctx == nullptr)
        return;
    BcmPaCTX* c = p.ctx;
    if (BcmBcsm::mIsBasicTransition(event)) {
        if (!isCallEvt(event->mEvtId, sipCallEvtId_Answered)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. not implemented event(%lx:%s)", p.fn, ctxName(c),
                 (unsigned long)event->mEvtId, STR_BcmEvtId(event->mEvtId));
            return;
        }
        // The three steps depend on each other and the first failure skips the rest: the call side
        // gets the MRF's SDP, the ACK completes the INVITE, and the INFO names the announcement
        // within the established session. Any failure ends in Disconnect with status 500.
        if (!bcmPaNotifySessEstab(c, bcmUtilGetMsgId(event))) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. notify session established Fail.", p.fn, ctxName(c));
        } else if (!bcmPaSendMsg_ACK(c->mIvrLeg)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. send ACK fail", p.fn, ctxName(c));
        } else if (!bcmPaSendMsg_INFO(c->mIvrLeg, c->mFC)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. send INFO with pa Fail.", p.fn, ctxName(c));
        } else {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. send INFO with FC(%u)", p.fn, ctxName(c),
                 (unsigned)c->mFC);
            return;
        }
        failTo(c, event, SC_500_Server_Internal_Error, FC_internal_communication_problem);
        return;
    }
    if (event->mEvtId == kEvtCancel) {
        cancelled(p, event);
        return;
    }
    // No cause is set on this path; Disconnect reports whatever release cause the context already
    // holds.
    if (isCallEvt(event->mEvtId, sipCallEvtId_Released) || isCallEvt(event->mEvtId, sipCallEvtId_SubFailRsp) ||
        isCallEvt(event->mEvtId, sipCallEvtId_ReqTimeout)) {
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
        return;
    }
    // The method is read just for call events, because other classes fill a different member of
    // the event info. sipMethod_EXTENSION stands in for them and matches neither INFO test below.
    SipMethod method = bcmEvtClassOf(event->mEvtId) == bcmEvtClass_call ? bcmUtilGetMethod(event) : sipMethod_EXTENSION;
    if (isCallEvt(event->mEvtId, sipCallEvtId_SubSuccRsp)) {
        // This is the MRF accepting the INFO that ordered the announcement. Nothing is to be done
        // until the MRF sends an INFO of its own.
        if (method == sipMethod_INFO)
            return;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. received not supported method(%s)", p.fn, ctxName(c),
             STR_SipMethod(method, uTrue));
        unexpected(c);
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
        return;
    }
    if (!isCallEvt(event->mEvtId, sipCallEvtId_SubReq)) {
        notImplemented(p, event);
        return;
    }
    if (method != sipMethod_INFO) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. received not supported method(%s)", p.fn, ctxName(c),
             STR_SipMethod(method, uTrue));
        // Comes before the response because the response code is read from the release cause. An
        // INFO with an unknown body is handled in the same order further down.
        unexpected(c);
        bcmPaSendResp(c->mIvrLeg, method, (xui16)c->mRelCauseInd.mSipStatusCode);
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
        return;
    }
    BcmPaBody body = bcmPaBody_max;
    // The return value can be ignored: on failure body is bcmPaBody_max, which falls into the last
    // branch and is treated as unknown.
    bcmPaGetMsgBody(bcmUtilGetMsgId(event), &body);
    if (body == bcmPaBody_OS) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. Receive %s", p.fn, ctxName(c), "bcmPaBody_OS");
        bcmPaSendResp(c->mIvrLeg, sipMethod_INFO, 200);
    } else if (body == bcmPaBody_OC) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. Receive %s", p.fn, ctxName(c), "bcmPaBody_OC");
        // Answered before the transition, since Disconnect releases the leg and the MRF's request
        // would otherwise remain unanswered on a closing session.
        bcmPaSendResp(c->mIvrLeg, sipMethod_INFO, 200);
        // This cause is what makes bcmPaNotifyOperComp() report success; it is set for a completed
        // announcement before Disconnect is entered.
        bcmSetQ850Cause(c, CS_NORMAL_RELEASE, causeLoc1_cdUser, uFalse);
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. unknown body information", p.fn, ctxName(c));
        unexpected(c);
        bcmPaSendResp(c->mIvrLeg, sipMethod_INFO, (xui16)c->mRelCauseInd.mSipStatusCode);
        BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect);
    }
}

// End of a cancelled announcement. With a leg in place it waits for the events of the release; a
// cancel during SelectRoute comes before any INVITE, so the context can be ended straight away.
void bcmPa_Abandon(BcsmEvent* event)
{
    Pic p("bcmPa_Abandon", event);
    if (p.ctx == nullptr)
        return;
    if (!BcmBcsm::mIsBasicTransition(event)) {
        afterRelease(p, event);
        return;
    }
    if (p.ctx->mIvrLeg != 0)
        releaseLeg(p);
    else
        bcmPaTermCTX(p.ctx);
}

void bcmPa_Disconnect(BcsmEvent* event)
{
    Pic p("bcmPa_Disconnect", event);
    if (p.ctx == nullptr)
        return;
    if (!BcmBcsm::mIsBasicTransition(event)) {
        afterRelease(p, event);
        return;
    }
    // Sent before the release because releaseLeg() may end the context, and the notice is built
    // from its call id and cause. A notice that cannot be sent is logged and does not hold up the
    // release.
    if (!bcmPaNotifyOperComp(p.ctx))
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s context. notify operation  complete Fail.", p.fn, ctxName(p.ctx));
    releaseLeg(p);
}

// --- Helpers ------------------------------------------------------------------------------------

Boolean bcmPaQueryMrfAddr(BcsmCtx* pBCSM, AS_TRC_CALL_ID* pTrcJobs)
{
    static const char fn[] = "bcmPaQueryMrfAddr";
    BcmMain*          m = BcmMain::sInstance;
    if (g_IpcMsg == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> nrcAppSend() fail", fn);
        return uFalse;
    }
    CSCF_Tran_RQ* rq = reinterpret_cast<CSCF_Tran_RQ*>(g_IpcMsg->mBody);
    // The buffer is reused between messages, so it is cleared first; fields not set below would
    // otherwise carry leftovers of an earlier request.
    memset(rq, 0, sizeof(*rq));
    // This is the id of the announcement context, not of the call it plays for.
    rq->mCallID = pBCSM->mCtxId;
    rq->mSysType = m->mSysType;
    rq->mBcsmDir = pBCSM->mBcsmDir;
    rq->mNrcReq = NrcReq_x_mrf_routing;
    // The called user is the configured announcement prefix, which together with the MRF routing
    // request type stands in for a dialled number.
    snprintf(rq->mCdAddr.mUserInfo, sizeof(rq->mCdAddr.mUserInfo), "%s", m->mAnnmPrefix);
    if (pTrcJobs != nullptr)
        rq->mTrcJob = *pTrcJobs;
    if (nrcAppSend(CSCF_rqTran, sizeof(CSCF_Tran_RQ), nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> nrcAppSend() fail", fn);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>  ctx(%lx) MRF Address query OK", fn, (unsigned long)pBCSM->mCtxId);
    return uTrue;
}

// Two contexts meet here: pBCSM is the announcement's, ctxId belongs to the call that wants it and
// supplies the calling URI and the local SDP. Returns the new leg, or 0 after undoing whatever had
// been created.
SipCallId bcmPaSendMsg_INVITE(BcsmCtx* pBCSM, BcmBcsmId ctxId, T_domainAddr* pMRF)
{
    static const char fn[] = "bcmPaSendMsg_INVITE";
    BcmCtxInfo        info{};
    if (!bcmCtxGetInfo(ctxId, &info)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmCtxGetInfo(%s) fail", fn, STR_BcmBcsmId(ctxId));
        return 0;
    }
    SipCallId callId = bcmPaCreateCall(pBCSM, info.mCallingURI, pMRF);
    if (callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmPaCreateCall() fail", fn);
        return 0;
    }
    SipMsgId msgId = bcmPaMakeINVITE(pBCSM, callId, const_cast<xc8*>(info.mLocalSDP));
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmPaMakeINVITE() fail", fn);
        // Just the call has to be undone here, since bcmPaMakeINVITE() deletes its own message
        // when it fails.
        sipCallTerm(callId);
        return 0;
    }
    SipRtn r = sipCallInitiate(callId, msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallInitiate(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        // A failed start leaves both the call and the message with this function, so both are
        // disposed of. After success neither is touched here again.
        sipCallTerm(callId);
        sipMsgDelete(msgId);
        return 0;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : send INVITE to %s. OK. callId(%lx)", fn, pMRF->mDomain,
         (unsigned long)callId);
    return callId;
}

// Creates the SIP session toward the MRF without sending anything. Addresses, dialog ids and URIs
// are fixed here, so the later requests can be made from the call id alone. Returns 0 on failure
// and leaves no call behind.
SipCallId bcmPaCreateCall(BcsmCtx* pBCSM, const xc8* callingURI, T_domainAddr* pMRF)
{
    static const char fn[] = "bcmPaCreateCall";
    BcmMain*          m = BcmMain::sInstance;
    // The local side takes the own address of the MRF's family.
    B_ipVer     ownVer = ipVer_v4;
    const xc8*  own = bcmUtilGetMyIPForPeer(pMRF->mIPVer, &ownVer);
    // One host type serves both ends, as the local address was picked for the MRF's IP version.
    SipHostType type = pMRF->mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
    SipTpInfo   tp{};
    tp.mProtocol = sipProtocol_udp;
    tp.mLocalAddr.mHost.mType = type;
    snprintf(tp.mLocalAddr.mHost.mValue, sizeof(tp.mLocalAddr.mHost.mValue), "%s", own);
    tp.mLocalAddr.mPort = m->mMyOrigPort;
    tp.mRemoteAddr.mHost.mType = type;
    snprintf(tp.mRemoteAddr.mHost.mValue, sizeof(tp.mRemoteAddr.mHost.mValue), "%s", pMRF->mIP);
    tp.mRemoteAddr.mPort = pMRF->mPort;
    tp.mClusterId = bcmUtilGetClustId(pBCSM->mCtxId);
    tp.mIsSigComp = uFalse;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. tpInfo(%s)", fn, STR_BcmBcsmId(pBCSM->mCtxId),
         STR_SipTpInfo(&tp));

    SipCallCreateInfo info{};
    timeval           tv{};
    gettimeofday(&tv, nullptr);
    // A random part beside the clock and the counter: ids no peer guesses.
    snprintf(info.mCallId, sizeof(info.mCallId), "%016llx_%lx_%lx_%u@%s", (unsigned long long)uRandU64(),
             (unsigned long)tv.tv_sec, (unsigned long)tv.tv_usec, (unsigned)sCallCounter, own);
    // Incremented between the two ids and before the create call, so failed attempts count as
    // well. With the counter at 0 the Call-ID carries 0 and the From tag 1.
    sCallCounter++;
    snprintf(info.mFromUri, sizeof(info.mFromUri), "%s", callingURI != nullptr ? callingURI : "");
    snprintf(info.mFromTag, sizeof(info.mFromTag), "%016llx_%x_%lx", (unsigned long long)uRandU64(),
             (unsigned)sCallCounter, (unsigned long)pBCSM->mCtxId);
    // The To header takes the URI in angle brackets, the request line below takes it bare, as SIP
    // syntax requires.
    snprintf(info.mToUri, sizeof(info.mToUri), "<sip:%s>", pMRF->mDomain);
    snprintf(info.mReqUri, sizeof(info.mReqUri), "sip:%s", pMRF->mDomain);
    // An IPv6 address contains colons, so it needs square brackets; otherwise the port could not
    // be told from the last part of the address.
    if (ownVer == ipVer_v6)
        snprintf(info.mContactUri, sizeof(info.mContactUri), "<sip:[%s]:%u>", own, (unsigned)m->mMyOrigPort);
    else
        snprintf(info.mContactUri, sizeof(info.mContactUri), "<sip:%s:%u>", own, (unsigned)m->mMyOrigPort);
    info.mCSeq = 1;
    ULOG(LOG_DEB0, MOD_APP, kSrc,
         "<%s> : %s context Try CreateCall. Info(CallId[%s] FromUri[%s] FromTag[%s] ToUri[%s] ContactUri[%s] "
         "ReqUri[%s] CSeq[%u]) Tp(%s)",
         fn, STR_BcmBcsmId(pBCSM->mCtxId), info.mCallId, info.mFromUri, info.mFromTag, info.mToUri,
         info.mContactUri, info.mReqUri, (unsigned)info.mCSeq, STR_SipTpInfo(&tp));

    SipCallId callId = 0;
    SipRtn    r = sipCallCreate(&callId, tp, &info);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallCreate() fail. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
        return 0;
    }
    // The announcement id as user pointer marks the session as the player's.
    r = sipCallSetUserPtr(callId, reinterpret_cast<void*>((uintptr_t)pBCSM->mCtxId));
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallSetUserPtr(%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned)r, STR_SipRtn(r));
        // Without the user pointer, events of this session could not be traced back to the
        // announcement, so the call just created is given up.
        sipCallTerm(callId);
        return 0;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> :  %s context. created call(%lx)", fn, STR_BcmBcsmId(pBCSM->mCtxId),
         (unsigned long)callId);
    return callId;
}

// Builds the INVITE in the order request, SDP, Record-Route, Expires. The caller owns the returned
// message; on a failed mandatory step it is deleted here and 0 is returned.
SipMsgId bcmPaMakeINVITE(BcsmCtx* pBCSM, SipCallId callId, xc8* pSDP)
{
    static const char fn[] = "bcmPaMakeINVITE";
    BcmMain*          m = BcmMain::sInstance;
    SipMsgId          msgId = 0;
    SipRtn            r = sipCallMakeReq(callId, sipMethod_INVITE, &msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallMakeReq(%lx,%s) fail. err(%u:%s)", fn, (unsigned long)callId,
             "INVITE", (unsigned)r, STR_SipRtn(r));
        return 0;
    }
    // A null or empty SDP is not an error: the INVITE then goes out without a body, which in SIP
    // leaves the offer to the answering side.
    if (pSDP != nullptr && pSDP[0] != '\0' && !bcmSipMsgSetSdpBody(msgId, pSDP)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmSipMsgSetSdpBody(%lx) fail", fn, (unsigned long)msgId);
        sipMsgDelete(msgId);
        return 0;
    }
    // The own Record-Route, on the address of the leg's own side.
    SipTpInfo tp{};
    sipCallGetNxHop(callId, &tp);
    B_ipVer    ownVer = ipVer_v4;
    const xc8* own = bcmUtilGetMyIPForPeer(tp.mRemoteAddr.mHost.mType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4,
                                           &ownVer);
    SipUri     uri{};
    uri.mScheme = sipUriScheme_sip;
    // The user part of the Record-Route URI carries the context id, direction and instance, so
    // that a request routed back by it can be matched to this context.
    BcmUserInfo ui{pBCSM->mCtxId, pBCSM->mBcsmDir, m->mInstID, uFalse, 0};
    if (!bcmSipMsgMakeUserInfo(&ui, uri.mUserInfo, sizeof(uri.mUserInfo))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> MakeUserInfo fail", fn);
        sipMsgDelete(msgId);
        return 0;
    }
    uri.mAddress.mHost.mType = ownVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
    snprintf(uri.mAddress.mHost.mValue, sizeof(uri.mAddress.mHost.mValue), "%s", own);
    uri.mAddress.mPort = m->mMyOrigPort;
    // The lr parameter marks this hop as a loose router, so peers keep the request URI unchanged
    // and follow the Route headers.
    uri.bit_mask = SipUri_lr_present;
    r = sipMsgAddValue(msgId, sipMsgPDU_RecRoute, &uri, sizeof(uri), uFalse);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :Add RecRoute my own URI fail. err(%u:%s)", fn, (unsigned)r,
             STR_SipRtn(r));
        sipMsgDelete(msgId);
        return 0;
    }
    // In seconds, so the invitation is valid for six minutes. The header is optional: if it cannot
    // be added, the INVITE is still returned and sent without it.
    xui32 expires = 360;
    r = sipMsgAddValue(msgId, sipMsgPDU_Expires, &expires, sizeof(expires), uFalse);
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :Add sipMsgPDU_Expires. err(%u:%s)", fn, (unsigned)r, STR_SipRtn(r));
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : Make INVITE msg(%lx)", fn, (unsigned long)msgId);
    return msgId;
}

// Acknowledges the MRF's final answer to the INVITE. Has to precede the INFO, as the session is
// not fully established before it.
Boolean bcmPaSendMsg_ACK(SipCallId callId)
{
    static const char fn[] = "bcmPaSendMsg_ACK";
    SipMsgId          msgId = 0;
    SipRtn            r = sipCallMakeReq(callId, sipMethod_ACK, &msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallMakeReq(%lx, %s) fail. err(%u:%s)", fn, (unsigned long)callId,
             "ACK", (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    r = sipCallAck(callId, msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallAck(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(msgId);
        return uFalse;
    }
    return uTrue;
}

// Orders the announcement: the fail code of the call selects a package text, which travels as the
// body of an INFO. The text is looked up before any message is made, so an unknown code leaves
// nothing to clean up.
Boolean bcmPaSendMsg_INFO(SipCallId callId, B_failCode fc)
{
    static const char fn[] = "bcmPaSendMsg_INFO";
    AuPkgInfo_t       au{};
    if (!ccGetAuPkg_byFailCode(fc, &au)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ccGetAuPkg_byFailCode(%s) fail", fn, STR_B_failCode(fc));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : FC(%s) AuPkg(%s)", fn, STR_B_failCode(fc), au.mAuPkg);
    SipMsgId msgId = 0;
    SipRtn   r = sipCallMakeReq(callId, sipMethod_INFO, &msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallMakeReq(%lx, %s) fail. err(%u:%s)", fn, (unsigned long)callId,
             "INFO", (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    // Bounded by the array size, so a package text that fills the whole array is measured
    // correctly.
    xui32 bodyLen = (xui32)strnlen(au.mAuPkg, sizeof(au.mAuPkg));
    xc8   ctName[] = "Content-Type";
    xc8   ctValue[] = "application/AUPkg";
    xc8   clName[] = "Content-Length";
    // 16 bytes are ample: a 32-bit length has at most 10 digits, plus the terminating zero.
    xc8   clValue[16];
    int   clLen = snprintf(clValue, sizeof(clValue), "%u", (unsigned)bodyLen);
    // 17 is the length of "application/AUPkg": 11 letters, the slash and 5 more. It must change
    // along with ctValue. Each link of this chain runs just if the one before succeeded, and a
    // failure falls through to the delete at the end.
    if ((r = sipMsgAddHdrValue(msgId, ctName, SipMsgHdrValue{ctValue, 17}, uFalse)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddHdrValue(%lx, %s, %.*s) fail. err(%u:%s)", fn,
             (unsigned long)msgId, ctName, 17, ctValue, (unsigned)r, STR_SipRtn(r));
    } else if ((r = sipMsgSetBody(msgId, SipMsgBody{au.mAuPkg, bodyLen})) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgSetBody(%lx, %.*s) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (int)bodyLen, au.mAuPkg, (unsigned)r, STR_SipRtn(r));
    } else if ((r = sipMsgAddHdrValue(msgId, clName, SipMsgHdrValue{clValue, (xui32)clLen}, uFalse)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgAddHdrValue(%lx, %s, %.*s) fail. err(%u:%s)", fn,
             (unsigned long)msgId, clName, clLen, clValue, (unsigned)r, STR_SipRtn(r));
    } else if ((r = sipCallSubReq(callId, msgId)) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallSubReq(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
    } else {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : CallId(%lx) send INFO %s OK", fn, (unsigned long)callId, au.mAuPkg);
        return uTrue;
    }
    // Reached from the failed links alone; after a successful sipCallSubReq() the function has
    // already returned and leaves the message to the stack.
    sipMsgDelete(msgId);
    return uFalse;
}

// Answers a request the MRF sent within the session. method must be that of the request being
// answered, and the leg must still exist, so callers respond before they move to Disconnect.
Boolean bcmPaSendResp(SipCallId callId, SipMethod method, xui16 rspCode)
{
    static const char fn[] = "bcmPaSendResp";
    SipMsgId          msgId = 0;
    SipRtn            r = sipCallMakeRsp(callId, method, rspCode, &msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallMakeRsp(%lx, %s,%u) fail. err(%u:%s)", fn, (unsigned long)callId,
             STR_SipMethod(method, uTrue), (unsigned)rspCode, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    r = sipCallSubRsp(callId, msgId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallSubRsp(%lx, %lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        sipMsgDelete(msgId);
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Send %s %u response OK", fn, STR_SipMethod(method, uTrue), (unsigned)rspCode);
    return uTrue;
}

// Tells the call side that the MRF answered and hands over its SDP. It also delivers the
// announcement id, which the call side can later pass to bcmPaRqCancelAnn().
Boolean bcmPaNotifySessEstab(BcmPaCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "bcmPaNotifySessEstab";
    IpcMsg*           msg = ownMsg(CSCF_nfSessEstablished, sizeof(CSCF_PA_SessEstablished));
    CSCF_PA_SessEstablished* b = reinterpret_cast<CSCF_PA_SessEstablished*>(msg->mBody);
    b->mCallID = pCTX->mCallID;
    b->mPaID = pCTX->mBcsm.mCtxId;
    // Copied straight into the message body and limited to its size. An answer whose SDP cannot be
    // fetched is not reported, and Active then gives up the session.
    if (!bcmSipMsgGetSdpBody(msgId, b->mSDP, sizeof(b->mSDP), nullptr)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmSipMsgGetSdpBody(%lx, size(%u))", fn, (unsigned long)msgId,
             (unsigned)sizeof(b->mSDP));
        return uFalse;
    }
    return sendOwn(fn, "CSCF_nfSessEstablished", msg);
}

Boolean bcmPaNotifyOperComp(BcmPaCTX* pCTX)
{
    IpcMsg*               msg = ownMsg(CSCF_nfOperComplete, sizeof(CSCF_PA_OperComplete));
    CSCF_PA_OperComplete* b = reinterpret_cast<CSCF_PA_OperComplete*>(msg->mBody);
    b->mCallID = pCTX->mCallID;
    // Success is read off the Q.850 cause. An "oc" from the MRF sets CS_NORMAL_RELEASE and gives
    // uTrue; a cause with another value gives uFalse. A cancel sets the same cause but leaves
    // through Abandon and does not come here.
    b->mResult = pCTX->mRelCauseInd.mQ850 == CS_NORMAL_RELEASE ? uTrue : uFalse;
    return sendOwn("bcmPaNotifyOperComp", "CSCF_nfOperComplete", msg);
}

// Classifies an INFO body by its first characters. Failure, whether from a missing message, an
// unreadable body or an unknown text, leaves bcmPaBody_max in *pBody.
Boolean bcmPaGetMsgBody(SipMsgId msgId, BcmPaBody* pBody)
{
    static const char fn[] = "bcmPaGetMsgBody";
    *pBody = bcmPaBody_max;
    if (msgId == 0) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    SipMsgBody body{nullptr, 0};
    SipRtn     r = sipMsgGetBody(msgId, &body);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetBody(%lx) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    for (const BcmPaBodyText& t : sBodyTexts) {
        size_t n = strlen(t.mText);
        // The length test comes before memcmp, as the body is not zero-terminated. A body "oc"
        // followed by a line break has length 4 and matches on its first 2 bytes; a body "o" has
        // length 1 and is skipped.
        if (body.mValue != nullptr && body.mLength >= n && memcmp(body.mValue, t.mText, n) == 0) {
            *pBody = t.mBody;
            return uTrue;
        }
    }
    // The text is escaped just when the log level is on, which spares the work otherwise. The
    // 128-byte buffer limits how much of a long body is shown.
    if (ULOG_ON(LOG_MIN, MOD_APP)) {
        // The MRF's text reaches the log escaped.
        xc8 text[128];
        uLogEscape(body.mValue != nullptr ? body.mValue : "", body.mValue != nullptr ? body.mLength : 0, text,
                   sizeof(text));
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown msgBody[%s]", fn, text);
    }
    return uFalse;
}
