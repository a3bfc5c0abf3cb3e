// The call manager's callbacks of the I-CSCF: every call event to its call
// context and the call BCSM, the trace of call messages, and the
// inter-process notifications addressed to calls.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "CscfCom/CcOvlc.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ZoveCallBcsm.h"
#include "ZoveUtilInt.h"

namespace {

const char kSrc[] = "ZoveCall";

// The brief of a call's trace report.
constexpr xui32 kBriefMax = 127;
constexpr xui16 kStatusBadRequest = 400;
constexpr xui16 kStatusUnavailable = 503;
constexpr xui16 kStatusTooLarge = 513;

// The refusals of new INVITEs, met once per INVITE under a flood.
ULogTally sOverload(LOG_CRIT, MOD_APP, kSrc, "<zoveCallEvtRecvFn>Overload control. INVITEs refused with 503");
ULogTally sFullTable(LOG_MIN, MOD_APP, kSrc, "<zoveCallEvtRecvFn> : INVITEs refused with 503, the call table full");

BcmBcsm* callEngine(const char* fn)
{
    BcmBcsm* e = BcmMain::sInstance != nullptr ? BcmMain::sInstance->mBcsm[BCSM_TYPE_call] : nullptr;
    if (e == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no %s engine", fn, STR_B_bcsmType(BCSM_TYPE_call));
    return e;
}

// The status line's phrase becomes reason.
void setPhrase(SipMsgId rsp, const xc8* reason)
{
    SipStartLineValue sl;
    if (sipMsgGetValue(rsp, sipMsgPDU_StartLine, &sl, sizeof(sl), 0) != sipRtn_OK || sl.choice != 2)
        return;
    snprintf(sl.u.mResponse.mReason, sizeof(sl.u.mResponse.mReason), "%s", reason);
    sipMsgChgValue(rsp, sipMsgPDU_StartLine, &sl, sizeof(sl), 0);
}

// The own final answer to a new INVITE no context is made for, then the call
// ends: the caller stops retransmitting. The 503 refuses for a while (no
// room, overload, a start), and says how long; reason, when given, is the
// answer's phrase.
void refuseNewCall(const char* fn, SipCallId legId, xui16 status, const xc8* reason = nullptr)
{
    SipMsgId rsp = 0;
    SipRtn   r = sipCallMakeRsp(legId, sipMethod_INVITE, status, &rsp);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>Make %u response fail. err(%u:%s)", fn, (unsigned)status, (unsigned)r,
             STR_SipRtn(r));
    } else {
        if (reason != nullptr)
            setPhrase(rsp, reason);
        // As the request's UAS: no dialog was made to name the To.
        bcmSipTagOwnRsp(zoveUtil::sipEntity(), rsp, status);
        BcmMain* m = BcmMain::sInstance;
        if (status == kStatusUnavailable && m != nullptr && m->mRetryAfter != 0)
            bcmSipMsgSetRetryAfter(rsp, m->mRetryAfter);
        r = sipCallReject(legId, rsp);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallReject(%lx,%lx) fail. err(%u:%s)", fn, (unsigned long)legId,
                 (unsigned long)rsp, (unsigned)r, STR_SipRtn(r));
            sipMsgDelete(rsp);
        }
    }
    sipCallTerm(legId);
}

// A new call traced by its called or calling party: the INVITE is reported.
void trcNewCall(BcmICallCTX* c, SipCallId legId, SipTpInfo* pTp, const xc8* pMsg, xui32 len)
{
    static const char fn[] = "zoveCallEvtRecvFn";
    AS_TRC_CALL_ID    id{};
    if (!zoveUtil::trcMatch(c->mCalledURI, c->mCallingURI, legId, &id))
        return;
    if (!zoveUtil::trcReportable(id)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s() not found mask or callkey", fn);
        return;
    }
    c->mTrcJobs = id;
    if (zoveUtil::trcReport(legId, &c->mTrcJobs, 1, 1, pTp->mRemoteAddr, pTp->mLocalAddr, pMsg, len, kBriefMax) ==
        uTrue)
        c->mFlags.mIsTrc = 1;
}

// The query links, the call gap, the CPU grade and the call table's free
// rows, before a context is taken: a refused INVITE costs no row, record or
// query.
bool admitted(const char* fn, const SipTpInfo* pTp)
{
    // Before the query links are up the call could only fail later.
    if (!zoveUtil::queryLinksUp(fn))
        return false;
    if (bcmUtilCheckOVLC() == uTrue && ccOverload() != uTrue) {
        sOverload.mAdd();
        return false;
    }
    BcmIcscfCtxMgr* m = BcmIcscfCtxMgr::sInstance;
    if (m == nullptr || m->mCallMgr == nullptr || pTp == nullptr)
        return true; // the context's own assignment reports it
    const xui32 held = m->mCallMgr->mGetHoldEleNum(pTp->mClusterId);
    if (held >= m->mParam.mMaxCallNum) {
        sFullTable.mAdd();
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %u call contexts of cluster %u held", fn, (unsigned)held,
             (unsigned)pTp->mClusterId);
        return false;
    }
    return true;
}

// The context of a new INVITE; null when the call was refused.
BcmICallCTX* newCall(const char* fn, SipCallId legId, SipMsgId msgId, SipTpInfo* pTp, const xc8* pMsg, xui32 len)
{
    BcmUserInfo info{};
    // A name no query or record could hold, a top Route that does not
    // read: retrying will not help.
    const xc8* reason = nullptr;
    if (const xui16 status = msgId != 0 ? zoveUtil::unfitName(msgId, &reason) : 0; status != 0) {
        refuseNewCall(fn, legId, status, reason);
        return nullptr;
    }
    if (zoveCallAnaylzeTopRoute(msgId, &info) != uTrue) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : zoveCallProcTopRoute() fail", fn);
        if (msgId == 0)
            sipCallTerm(legId);
        else
            refuseNewCall(fn, legId, kStatusBadRequest, "Bad Route Header");
        return nullptr;
    }
    // Its forwarded copy could not be sent whatever the edits: refused
    // before any query.
    const zoveUtil::ForwardFit fit =
        msgId != 0 ? zoveUtil::forwardFit(msgId, sipMethod_INVITE) : zoveUtil::ForwardFit::fits;
    if (fit == zoveUtil::ForwardFit::tooLarge) {
        refuseNewCall(fn, legId, kStatusTooLarge);
        return nullptr;
    }
    if (!admitted(fn, pTp)) {
        refuseNewCall(fn, legId, kStatusUnavailable);
        return nullptr;
    }
    BcmICallCTX* c = zoveCallAssignNew(legId, msgId, pTp, info.mDir);
    if (c == nullptr) {
        sFullTable.mAdd();
        refuseNewCall(fn, legId, kStatusUnavailable);
        return nullptr;
    }
    c->mFlags.mNearSizeBound = fit == zoveUtil::ForwardFit::nearBound;
    if (pTp != nullptr && zoveUtil::hasCrlf(pMsg, len))
        trcNewCall(c, legId, pTp, pMsg, len);
    return c;
}

// A call event's context by the call's user pointer; the call is ended
// without one.
BcmICallCTX* ctxOfCall(const char* fn, SipCallId legId)
{
    void*        p = nullptr;
    BcmICallCTX* c = nullptr;
    if (sipCallGetUserPtr(legId, &p) == sipRtn_OK)
        c = zoveCallFindCTX(zoveUtil::ptrAsId(p));
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Cannot find Call-Context", fn);
        sipCallTerm(legId);
    }
    return c;
}

// After a take-over: a confirmed leg is in step again; any other leg ends.
void needSync(const char* fn, BcmICallCTX* c, SipCallId legId)
{
    SipCallState st = sipCallState_Null;
    if (sipCallGetState(legId, &st) != sipRtn_OK || st != sipCallState_Confirmed) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : CallId(%lu) %s is NOT CONFORMED", fn, (unsigned long)legId,
             STR_SipCallState(st));
        sipCallTerm(legId);
        return;
    }
    switch (zoveCallGetLegType(c, legId)) {
    case LEG_TYPE_term: c->mFlags.mNeedSyncWithCall_term = 0; break;
    case LEG_TYPE_orig: c->mFlags.mNeedSyncWithCall_orig = 0; break;
    default: sipCallTerm(legId); break;
    }
}

const char* ipcName(xui32 msgId)
{
    switch (msgId) {
    case CSCF_nfRelCall: return "CSCF_nfRelCall";
    case CSCF_nfOperComplete: return "CSCF_nfOperComplete";
    case CSCF_nfSessEstablished: return "CSCF_nfSessEstablished";
    default: return nullptr;
    }
}

xui32 ipcBodyLen(xui32 msgId)
{
    switch (msgId) {
    case CSCF_nfRelCall: return sizeof(CSCF_nfRelCallType);
    case CSCF_nfOperComplete: return sizeof(CSCF_PA_OperComplete);
    default: return sizeof(CSCF_PA_SessEstablished);
    }
}

bool isDisconnecting(B_bcsmPic pic)
{
    return pic == BCSM_PIC_O_Abandon || pic == BCSM_PIC_O_Disconnect || pic == BCSM_PIC_T_Abandon ||
           pic == BCSM_PIC_T_Disconnect;
}

// A release order: the cause unless one is held, then the Disconnect point
// of the context's side.
void releaseByOper(const char* fn, BcmICallCTX* c)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "Release Call... %s", STR_BcmICallCTX(c, nullptr, 0));
    if (isDisconnecting(c->mBcsm.mBcsmPic)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is Already disconnected...ingored", fn,
             STR_B_bcsmPic(c->mBcsm.mBcsmPic));
        return;
    }
    bcmSetFailCause(c, FC_oam_rel_call, causeLoc1_oam, uFalse);
    zoveCallForceDisconnect(c, bcmCallEvtId_ReleaseCallByOper);
}

} // namespace

// --- Entry ---------------------------------------------------------------------------------

Boolean zoveCallAnaylzeTopRoute(SipMsgId msgId, BcmUserInfo* pInfo)
{
    static const char fn[] = "zoveCallAnaylzeTopRoute";
    if (zoveUtil::isNull(fn, pInfo, "pInfo"))
        return uFalse;
    *pInfo = BcmUserInfo{};
    pInfo->mDir = BCSM_DIR_terminate;
    pInfo->mSvcLeg = uFalse;
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is zero", fn, "msgId");
        return uFalse;
    }
    SipRouteValue route;
    SipRtn        r = sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0);
    if (r == sipRtn_NotExist)
        return uTrue;
    if (r != sipRtn_OK) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : sipMsgGetValue(%lu) get Top Route fail. err(%u:%s)", fn,
             (unsigned long)msgId, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (route.bit_mask & SipUri_orig_present)
        pInfo->mDir = BCSM_DIR_originate;
    // The system's own user part names the direction the leg was made for.
    BcmUserInfo own{};
    if (bcmSipMsgAnalyzeUserInfo(route.mUserInfo, &own) == uTrue) {
        *pInfo = own;
    } else {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : it's not general form", fn);
    }
    return uTrue;
}

void zoveCallEvtRecvFn(SipCallId legId, SipCallEvt callEvt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* encMsg,
                       xui16 encMsgLen)
{
    static const char fn[] = "zoveCallEvtRecvFn";
    BcmICallCTX*      c = nullptr;
    if (callEvt.evtId == sipCallEvtId_Initiated) {
        c = newCall(fn, legId, msgId, pTpInfo, encMsg, encMsgLen);
        if (c == nullptr)
            return;
    } else {
        c = ctxOfCall(fn, legId);
        if (c == nullptr)
            return;
        if (callEvt.evtId == sipCallEvtId_NeedSync) {
            needSync(fn, c, legId);
            return;
        }
        if (legId != c->mLegID[LEG_TYPE_term] && legId != c->mLegID[LEG_TYPE_orig]) {
            zoveCallBcsm::formerLeg(c, legId, callEvt.evtId);
            return;
        }
    }
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    if (bcmCallEvtInfo(fn, legId, callEvt, msgId, pTpInfo, &info.u.mSipCall) != uTrue)
        return;
    if (msgId != 0 && info.u.mSipCall.mRspCls == sipRspCls_none)
        zoveMsgChkTopRoute(msgId);
    BcmBcsm* e = callEngine(fn);
    if (e != nullptr && e->mSetEvent(c, bcmEvtId(bcmEvtClass_call, (xui32)callEvt.evtId), &info) == uTrue)
        e->mProcPic();
}

void zoveCallForceDisconnect(BcmICallCTX* pCTX, BcmEvtId evtId)
{
    static const char fn[] = "zoveCallForceDisconnect";
    BcmBcsm*          e = callEngine(fn);
    if (pCTX == nullptr || e == nullptr || e->mSetEvent(pCTX, evtId, nullptr) != uTrue)
        return;
    const B_bcsmDir dir = pCTX->mBcsm.mBcsmDir;
    e->mProcPic(dir, dir == BCSM_DIR_terminate ? BCSM_PIC_T_Disconnect : BCSM_PIC_O_Disconnect);
}

// --- Trace ---------------------------------------------------------------------------------

void zoveCallTraceFn(SipCallId callId, SipTraceInfo trcInfo, SipMsgId)
{
    if (callId == 0 || trcInfo.mEncMsg == nullptr)
        return;
    bcmUtilTrcLog(&trcInfo, "CALL");
    void* p = nullptr;
    if (sipCallGetUserPtr(callId, &p) != sipRtn_OK || p == nullptr)
        return;
    BcmBcsmId id = zoveUtil::ptrAsId(p);
    // An announcement leg's messages belong to the call it plays to.
    if (bcmUtilGetBcsmType(id) == BCSM_TYPE_pa) {
        BcmPaCTX* pa = bcmPaFindCTX(id);
        if (pa == nullptr)
            return;
        id = pa->mCallID;
    }
    BcmICallCTX* c = zoveCallFindCTX(id);
    if (c == nullptr || !zoveUtil::hasCrlf(trcInfo.mEncMsg, trcInfo.mEncMsgLen))
        return;
    AS_TRC_CALL_ID matched{};
    if (!zoveUtil::trcMatch(c->mCalledURI, c->mCallingURI, callId, &matched) || !zoveUtil::trcReportable(c->mTrcJobs))
        return;
    const SipTpInfo& tp = trcInfo.mTpInfo;
    if (trcInfo.mIsSend == uTrue)
        zoveUtil::trcReport(callId, &c->mTrcJobs, 2, 3, tp.mLocalAddr, tp.mRemoteAddr, trcInfo.mEncMsg,
                            trcInfo.mEncMsgLen, kBriefMax);
    else
        zoveUtil::trcReport(callId, &c->mTrcJobs, 1, 3, tp.mRemoteAddr, tp.mLocalAddr, trcInfo.mEncMsg,
                            trcInfo.mEncMsgLen, kBriefMax);
}

// --- Notifications -------------------------------------------------------------------------

void zoveCallIpcMsgHandler(IpcEntity*, IpcConn*, IpcMsg* pMsg, void*)
{
    static const char fn[] = "zoveCallIpcMsgHandler";
    if (zoveUtil::isNull(fn, pMsg, "pMsg"))
        return;
    const xui32 msgId = pMsg->mHead.mMsgID;
    const char* name = ipcName(msgId);
    if (name == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown msgId(%x) fail", fn, (unsigned)msgId);
        return;
    }
    // A peer's body is read only once its length is that of its layout.
    const xui32 len = ipcBodyLen(msgId);
    if (pMsg->mHead.mBodyLen != len) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s body length(%u) is not %u, dropped", fn, name,
             (unsigned)pMsg->mHead.mBodyLen, (unsigned)len);
        return;
    }
    BcmBcsmId id = 0;
    memcpy(&id, pMsg->mBody, sizeof(id));
    BcmICallCTX* c = zoveCallFindCTX(id);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s have no call-context", fn, name);
        return;
    }
    if (msgId == CSCF_nfRelCall) {
        releaseByOper(fn, c);
        return;
    }
    BcmBcsm* e = callEngine(fn);
    if (e == nullptr)
        return;
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_Pa_Chosen;
    info.u.mPa.mMsg = pMsg->mBody;
    if (e->mSetEvent(c, bcmEvtId(bcmEvtClass_pa, msgId), &info) == uTrue)
        e->mProcPic();
}
