// Stand-alone requests: the transaction layer's callbacks of the
// application user, the context each request runs in, its two legs, its
// saved copy and its public user identity, and the call trace of its
// messages.
#include "SIPSS/ZOVE/ZoveTr.h"

#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "SIPSS/ZOVE/ZoveTrBcsm.h"
#include "SIPSS/ZOVE/ZoveUtil.h"
#include "ZoveUtilInt.h"

using zoveUtil::hasCrlf;
using zoveUtil::idAsPtr;
using zoveUtil::ptrAsId;
using zoveUtil::validLeg;
using zoveUtil::trcMatch;
using zoveUtil::trcReport;
using zoveUtil::trcReportable;

using zoveUtil::sipEntity;

namespace {

const char kSrc[] = "ZoveTr";

// The brief of a trace report.
constexpr xui32 kBriefMax = 126;
constexpr xui32 kStatusServerError = 500;
constexpr xui16 kStatusUnavailable = 503;
constexpr xui16 kStatusTooLarge = 513;

// Requests in progress at most (0: no bound), and those refused since the
// bound was last reached.
xui32 gWaitMax = 0;
xui32 gRefused = 0;

BcmITrCtxMgr* trTable()
{
    BcmIcscfCtxMgr* m = BcmIcscfCtxMgr::sInstance;
    return m != nullptr ? m->mTrMgr : nullptr;
}

BcmITrCtxPool* trPool()
{
    BcmIcscfCtxMgr* m = BcmIcscfCtxMgr::sInstance;
    return m != nullptr ? m->mTrPool : nullptr;
}

void endTrs(SipEntity* pEntity, SipTrsId trsId)
{
    if (sipTermTrs(pEntity, trsId, uFalse) != sipRtn_OK)
        sipTermTrs(pEntity, trsId, uTrue);
}

// Loads the event into the engine of the message's method and runs it.
void dispatch(const char* fn, BcmITrCTX* pCTX, xui64 evtId, SipTrsId trsId, SipMsgId msgId, SipTpInfo* pTp,
              SipMethod method, xui16 code, SipRspCls cls)
{
    const B_bcsmType type = method == sipMethod_REGISTER ? BCSM_TYPE_reg : BCSM_TYPE_tr;
    BcmBcsm*         e = BcmMain::sInstance != nullptr ? BcmMain::sInstance->mBcsm[type] : nullptr;
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no %s engine. event(%s) dropped", fn, STR_B_bcsmType(type),
             STR_BcmEvtId(evtId));
        return;
    }
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_SipTr_Chosen;
    info.u.mSipTr = {trsId, msgId, pTp, method, code, cls};
    if (e->mSetEvent(pCTX, evtId, &info) == uTrue)
        e->mProcPic();
}

// The context named by the transaction's user pointer; the transaction is
// ended by force without one.
BcmITrCTX* ctxOfTrs(const char* fn, SipEntity* pEntity, SipTrsId trsId)
{
    void*  p = nullptr;
    SipRtn r = sipTrsGetTrUserPtr(pEntity, trsId, &p);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsGetTrUserPtr(%lx) fail", fn, (unsigned long)trsId);
        sipTermTrs(pEntity, trsId, uTrue);
        return nullptr;
    }
    BcmITrCTX* c = zoveTrFindCTX(ptrAsId(p));
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>: Cannot find Tr-Context(%lx) fail", fn, (unsigned long)ptrAsId(p));
        sipTermTrs(pEntity, trsId, uTrue);
    }
    return c;
}

// --- Call trace ------------------------------------------------------------------------

// A new request whose calling or called party is traced.
void trcNewRequest(BcmITrCTX* c, SipTrsId trsId, SipTpInfo* pTp, const xc8* pMsg, xui32 len)
{
    static const char fn[] = "zoveTrsRecvHandler";
    AS_TRC_CALL_ID    id{};
    if (!trcMatch(c->mCalledURI, c->mCallingURI, trsId, &id))
        return;
    if (!trcReportable(id)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s() not found mask or callkey", fn);
        return;
    }
    c->mTrcJobs = id;
    if (trcReport(trsId, &c->mTrcJobs, 1, 1, pTp->mRemoteAddr, pTp->mLocalAddr, pMsg, len, kBriefMax) == uTrue)
        c->mFlags.mIsTrc = 1;
}

// --- Requests and responses -----------------------------------------------------------

// Every request in progress waits for a query answer or its S-CSCF: past
// the bound a new one is refused at once, before it takes a context or
// sends a query, so a flood is answered instead of queued behind them.
bool atBound(const char* fn)
{
    BcmITrCtxMgr*  tbl = trTable();
    BcmITrCtxPool* pool = trPool();
    const xui32    held = tbl != nullptr ? tbl->mGetHoldEntryNum() : 0;
    // A fixed pool holds the records of the requests in progress.
    const bool noRecord = pool != nullptr && pool->mIsFixed && pool->mGetFreeNum() == 0;
    if (noRecord)
        pool->mEmptyNum++;
    if (!noRecord && (gWaitMax == 0 || held < gWaitMax)) {
        if (gRefused != 0) {
            ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : below %u requests in progress again. %u refused", fn, gWaitMax,
                 gRefused);
            gRefused = 0;
        }
        return false;
    }
    static ULogTally sBound(LOG_MIN, MOD_APP, kSrc,
                            "<zoveTrsRecvHandler> : requests refused with 503, as many in progress as the bound");
    gRefused++;
    sBound.mAdd();
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %u requests in progress", fn, held);
    return true;
}

// A refusal before any context, on the request's transaction: a 503 (the
// refusal lasts: a start, the bound reached) with the node's Retry-After,
// any other status with reason as its phrase when given. The transaction
// ends by force when the answer cannot be sent.
void refuse(const char* fn, SipEntity* pEntity, SipTrsId trsId, xui16 status, const xc8* reason = nullptr)
{
    SipMsgId rsp = 0;
    SipRtn   r = sipTrsMakeResponse(pEntity, status, trsId, &rsp, const_cast<xc8*>(reason));
    if (r != sipRtn_OK || rsp == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipTrsMakeResponse(%u) fail. err(%u:%s)", fn, (unsigned)status,
             (unsigned)r, STR_SipRtn(r));
        sipTermTrs(pEntity, trsId, uTrue);
        return;
    }
    bcmSipTagOwnRsp(pEntity, rsp, status);
    if (status == kStatusUnavailable && BcmMain::sInstance != nullptr && BcmMain::sInstance->mRetryAfter != 0)
        bcmSipMsgSetRetryAfter(rsp, BcmMain::sInstance->mRetryAfter);
    // No context holds the transaction: it ends once its last wait is over.
    if (bcmSndSipRsp(pEntity, rsp, trsId, uTrue, nullptr) != uTrue)
        sipTermTrs(pEntity, trsId, uTrue);
    else
        endTrs(pEntity, trsId);
}

void recvRequest(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo* pTp, xc8* pMsg, xui32 len,
                 SipMethod method)
{
    static const char fn[] = "zoveTrsRecvHandler";
    const B_bcsmType  type = method == sipMethod_REGISTER ? BCSM_TYPE_reg : BCSM_TYPE_tr;
    // A name no query or record could hold: retrying will not help.
    const xc8* reason = nullptr;
    if (const xui16 status = zoveUtil::unfitName(msgId, &reason); status != 0) {
        refuse(fn, pEntity, trsId, status, reason);
        return;
    }
    // Its forwarded copy could not be sent whatever the edits: refused
    // before any query; a REGISTER at once, any other request by its
    // context's first point, so that its answer keeps the charging vector
    // and is recorded.
    const zoveUtil::ForwardFit fit = zoveUtil::forwardFit(msgId, method);
    const bool                 tooLarge = fit == zoveUtil::ForwardFit::tooLarge;
    if (tooLarge && type == BCSM_TYPE_reg) {
        refuse(fn, pEntity, trsId, kStatusTooLarge);
        return;
    }
    // Before its query links are up the request could only fail later.
    if (!zoveUtil::queryLinksUp(fn) || atBound(fn)) {
        refuse(fn, pEntity, trsId, kStatusUnavailable);
        return;
    }
    // A flood meets both once per request: counted, not a line each.
    static ULogTally sNoCtx(LOG_MIN, MOD_APP, kSrc, "<zoveTrsRecvHandler> : requests answered 500, no context free");
    BcmITrCTX* c = zoveTrAssignNew(type, trsId, msgId, pTp);
    if (c == nullptr) {
        sNoCtx.mAdd();
        // No context will see the transaction end: the stack deletes it
        // after its last wait.
        if (bcmSndSipFinalRsp(pEntity, trsId, kStatusServerError, nullptr) != uTrue)
            sipTermTrs(pEntity, trsId, uTrue);
        else
            sipTermTrs(pEntity, trsId, uFalse);
        return;
    }
    if (hasCrlf(pMsg, len))
        trcNewRequest(c, trsId, pTp, pMsg, len);
    if (tooLarge)
        zoveTrTooLarge(c);
    c->mFlags.mNearSizeBound = fit == zoveUtil::ForwardFit::nearBound;
    zoveMsgChkTopRoute(msgId);
    dispatch(fn, c, bcmTrEvtId_RecvReq, trsId, msgId, pTp, method, 0, sipRspCls_none);
}

void recvResponse(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo* pTp, SipMethod method,
                  SipRspCls cls, xui16 code)
{
    static const char fn[] = "zoveTrsRecvHandler";
    BcmITrCTX*        c = ctxOfTrs(fn, pEntity, trsId);
    if (c == nullptr)
        return;
    xui64 evt = bcmTrRspEvtId(cls, code);
    if (evt == 0) {
        if (cls == sipRspCls_1xx)
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : 100 trying.. ignored", fn);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid SIP message(trsId:0x%lx)", fn, (unsigned long)trsId);
        return;
    }
    dispatch(fn, c, evt, trsId, msgId, pTp, method, code, cls);
}

} // namespace

// --- Callbacks ---------------------------------------------------------------------------

void zoveTrSetWaitMax(xui32 max)
{
    gWaitMax = max;
    gRefused = 0;
}

xui32 zoveTrGetWaitMax()
{
    return gWaitMax;
}

void zoveTrsRecvHandler(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                        xui32 encMsgLen, void*)
{
    static const char fn[] = "zoveTrsRecvHandler";
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipTrsId is invalid");
        return;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsgId is invalid");
        return;
    }
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetType(msgId:0x%lx) fail", fn, (unsigned long)msgId);
        endTrs(pEntity, trsId);
        return;
    }
    if (cls == sipRspCls_none)
        recvRequest(pEntity, trsId, msgId, &tpInfo, pEncMsg, encMsgLen, method);
    else
        recvResponse(pEntity, trsId, msgId, &tpInfo, method, cls, code);
}

void zoveTrsEventFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent, SipTrsState,
                    void*)
{
    static const char fn[] = "zoveTrsEventFn";
    BcmITrCTX*        c = ctxOfTrs(fn, pEntity, trsId);
    if (c == nullptr)
        return;
    SipMethod method = sipMethod_EXTENSION;
    if (sipTrsGetMethod(pEntity, trsId, &method) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsGetMethod(%lx) fail", fn, (unsigned long)trsId);
        sipTermTrs(pEntity, trsId, uTrue);
        return;
    }
    dispatch(fn, c, bcmEvtId(bcmEvtClass_tr, (xui32)trsEvent), trsId, 0, &tpInfo, method, 0, (SipRspCls)0);
}

void zoveTrsTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId)
{
    if (trsId == 0 || trcInfo.mEncMsg == nullptr)
        return;
    bcmUtilTrcLog(&trcInfo, "TRS");
    void* p = nullptr;
    if (sipTrsGetTrUserPtr(pEntity, trsId, &p) != sipRtn_OK || p == nullptr)
        return;
    BcmITrCTX* c = zoveTrFindCTX(ptrAsId(p));
    if (c == nullptr || !hasCrlf(trcInfo.mEncMsg, trcInfo.mEncMsgLen))
        return;
    AS_TRC_CALL_ID matched{};
    if (!trcMatch(c->mCalledURI, c->mCallingURI, trsId, &matched) || !trcReportable(c->mTrcJobs))
        return;
    const SipTpInfo& tp = trcInfo.mTpInfo;
    if (trcInfo.mIsSend == uTrue)
        trcReport(trsId, &c->mTrcJobs, 2, 3, tp.mLocalAddr, tp.mRemoteAddr, trcInfo.mEncMsg, trcInfo.mEncMsgLen,
                  kBriefMax);
    else
        trcReport(trsId, &c->mTrcJobs, 1, 3, tp.mRemoteAddr, tp.mLocalAddr, trcInfo.mEncMsg, trcInfo.mEncMsgLen,
                  kBriefMax);
}

void zoveUnusualTrsTraceFn(SipEntity*, SipTraceInfo trcInfo)
{
    bcmUtilTrcLog(&trcInfo, "UNUSUAL");
}

// --- Contexts ------------------------------------------------------------------------------

BcmITrCTX* zoveTrAssignNew(B_bcsmType type, SipTrsId, SipMsgId msgId, SipTpInfo* pTpInfo)
{
    static const char fn[] = "zoveTrAssignNew";
    BcmITrCtxMgr*     tbl = trTable();
    BcmMain*          m = BcmMain::sInstance;
    if (pTpInfo == nullptr || tbl == nullptr || m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn,
             pTpInfo == nullptr ? "pTpInfo" : tbl == nullptr ? "TrCtxMgr" : "BcmMain");
        return nullptr;
    }
    xi32        uid = 0;
    BcmITrSlot* slot = nullptr;
    if (tbl->mPreSet(&uid, &slot) != uTrue) {
        // The table full: the caller counts the refusal.
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : TrCtxMgr->mPreSet(%u) fail. err(%s)", fn, (unsigned)uid,
             errorData.string);
        return nullptr;
    }
    BcmITrCtxPool* pool = trPool();
    GenBlockId     rec = 0;
    BcmITrCTX*     c = pool != nullptr ? pool->mTake(&rec) : nullptr;
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrCtxPool->mTake(%u) fail. err(%s)", fn, (unsigned)uid,
             pool == nullptr ? "no pool" : errorData.string);
        slot->mCtx = nullptr;
        tbl->mReset(uid);
        return nullptr;
    }
    slot->mCtx = c;
    slot->mRec = rec;
    memset(static_cast<void*>(c), 0, sizeof(*c));
    const BcmBcsmId id = bcmUtilMakeBcmBcsmId(type, pTpInfo->mClusterId, m->mInstID, uid);
    B_bcsmDir       dir = BCSM_DIR_terminate;
    if (type != BCSM_TYPE_reg && zoveUtilCheckDir(msgId, &dir) != uTrue)
        dir = BCSM_DIR_terminate;
    const B_bcsmPic pic = dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null;
    if (bcmBcsmInitCtx(c, dir, pic) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, STR_B_bcsmDir(dir),
             STR_B_bcsmPic(pic));
        pool->mGive(rec);
        slot->mCtx = nullptr;
        slot->mRec = 0;
        tbl->mReset(uid);
        return nullptr;
    }
    c->mBcsm.mCtxId = id;
    c->mTpInfo = *pTpInfo;
    if (bcmSipMsgGetReqURI(msgId, c->mOrgReqURI, sizeof(c->mOrgReqURI), uFalse) != uTrue)
        c->mOrgReqURI[0] = '\0';
    if (bcmSipMsgGetToURI(msgId, c->mCalledURI, sizeof(c->mCalledURI), uFalse) != uTrue)
        c->mCalledURI[0] = '\0';
    if (bcmSipMsgGetFromURI(msgId, c->mCallingURI, sizeof(c->mCallingURI), uFalse) != uTrue)
        c->mCallingURI[0] = '\0';
    return c;
}

BcmITrCTX* zoveTrFindCTX(BcmBcsmId id)
{
    BcmITrCtxMgr* tbl = trTable();
    BcmITrSlot*   slot = nullptr;
    if (tbl == nullptr || tbl->mFind(bcmUtilGetUId(id), &slot) != uTrue || slot->mCtx == nullptr ||
        slot->mCtx->mBcsm.mCtxId != id)
        return nullptr;
    return slot->mCtx;
}

void zoveTrSaveMsg(BcmITrCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveTrSaveMsg";
    if (zoveUtil::isNull(fn, pCTX, "pCTX"))
        return;
    zoveUtil::dropSaved(fn, pCTX->mSaveMsg);
    pCTX->mSaveMsg = zoveUtil::copyMsg(fn, msgId);
}

Boolean zoveTrSavePUID(BcmITrCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveTrSavePUID";
    if (zoveUtil::isNull(fn, pCTX, "pCTX"))
        return uFalse;
    return zoveUtil::savePUID(fn, pCTX->mBcsm.mBcsmDir, msgId, pCTX->mPUID) ? uTrue : uFalse;
}

void zoveTrTermCTX(BcmBcsmId id)
{
    static const char fn[] = "zoveTrTermCTX";
    const xi32        uid = bcmUtilGetUId(id);
    BcmITrCtxMgr*     tbl = trTable();
    BcmITrSlot*       slot = nullptr;
    // By the whole id: a context ended before (its slot free, or taken by
    // another context since, maybe on the same record) is left alone.
    if (tbl == nullptr || tbl->mFind(uid, &slot) != uTrue || slot->mCtx == nullptr ||
        slot->mCtx->mBcsm.mCtxId != id) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrCtxMgr->mReset(%u) fail. err(%s)", fn, (unsigned)uid,
             tbl == nullptr ? "no table" : slot == nullptr ? errorData.string : "not its context");
        return;
    }
    BcmITrCTX* pCTX = slot->mCtx;
    bcmBcsmCancelTimer(pCTX, BCSM_TIMER_Unspecfied);
    zoveUtil::dropSaved(fn, pCTX->mSaveMsg);
    BcmITrCtxPool* pool = trPool();
    if (pool == nullptr || pool->mGive(slot->mRec) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrCtxPool->mGive(%u) fail. err(%s)", fn, (unsigned)uid,
             pool == nullptr ? "no pool" : errorData.string);
    slot->mCtx = nullptr;
    slot->mRec = 0;
    if (tbl->mReset(uid) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrCtxMgr->mReset(%u) fail. err(%s)", fn, (unsigned)uid,
             errorData.string);
}

Boolean zoveTrSetAnswerTimer(BcmITrCTX* pCTX)
{
    static const char fn[] = "zoveTrSetAnswerTimer";
    if (zoveUtil::isNull(fn, pCTX, "pCTX"))
        return uFalse;
    xui32      server = 0;
    SipEntity* ent = sipEntity();
    if (ent == nullptr || sipTrsGetTimeVal(ent, sipTrsTimerServerTimeOut, &server) != sipRtn_OK || server == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no server time-out", fn);
        return uFalse;
    }
    const BkTTmMsec64 budget = (BkTTmMsec64)server - server / 8;
    timeval           now;
    zoveUtilSetCurrTime(&now);
    const timeval&    at = pCTX->mTrTime[0];
    const xi64 spent = ((xi64)now.tv_sec - (xi64)at.tv_sec) * 1000 + ((xi64)now.tv_usec - (xi64)at.tv_usec) / 1000;
    // The queries took the time already spent; a clock set back counts none.
    BkTTmMsec64 left = budget;
    if (spent > 0)
        left = spent < (xi64)budget ? budget - (BkTTmMsec64)spent : 100;
    return bcmBcsmSetTimerFor(pCTX, BCSM_TIMER_Unspecfied, left, nullptr);
}

// --- Legs ----------------------------------------------------------------------------------

void zoveTrSaveLeg(BcmITrCTX* pCTX, B_legType legType, SipTrsId trsId)
{
    static const char fn[] = "zoveTrSaveLeg";
    if (!zoveUtil::legUsable(fn, pCTX, legType))
        return;
    pCTX->mLegId[legType] = trsId;
    SipRtn r = sipTrsSetTrUserPtr(sipEntity(), trsId, idAsPtr(pCTX->mBcsm.mCtxId));
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipTrsSetTrUserPtr(%lx) fail. err(%u:%s)", fn, (unsigned long)trsId,
             (unsigned)r, STR_SipRtn(r));
}

void zoveTrTermLeg(BcmITrCTX* pCTX, B_legType legType)
{
    static const char fn[] = "zoveTrTermLeg";
    if (!zoveUtil::legUsable(fn, pCTX, legType))
        return;
    const SipTrsId trsId = pCTX->mLegId[legType];
    if (trsId != 0) {
        SipEntity* ent = sipEntity();
        SipRtn     r = sipTermTrs(ent, trsId, uFalse);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipTrsTerm(%lx) fail. err(%u:%s). try again", fn,
                 (unsigned long)trsId, (unsigned)r, STR_SipRtn(r));
            sipTermTrs(ent, trsId, uTrue);
        }
    }
    pCTX->mLegId[legType] = 0;
}

void zoveTrTermLegQuietly(BcmITrCTX* pCTX, B_legType legType)
{
    SipEntity* ent = sipEntity();
    sipTrsQuietEnds(ent, uTrue);
    zoveTrTermLeg(pCTX, legType);
    sipTrsQuietEnds(ent, uFalse);
}

SipTrsId zoveTrGetTrsId(BcmITrCTX* pCTX, B_legType legType)
{
    if (pCTX == nullptr || !validLeg(legType))
        return 0;
    return pCTX->mLegId[legType];
}

B_legType zoveTrGetLegType(BcmITrCTX* pCTX, SipTrsId trsId)
{
    static const char fn[] = "zoveTrGetLegType";
    if (pCTX == nullptr)
        return LEG_TYPE_max;
    B_legType t = zoveUtil::legOf(pCTX->mLegId, trsId);
    if (t != LEG_TYPE_max)
        return t;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>have no trsId(%lx)", fn, (unsigned long)trsId);
    return LEG_TYPE_max;
}

B_legType zoveTrGetOppLegType(BcmITrCTX* pCTX, SipTrsId trsId)
{
    if (pCTX == nullptr)
        return LEG_TYPE_max;
    return trsId != 0 && pCTX->mLegId[LEG_TYPE_term] == trsId ? LEG_TYPE_orig : LEG_TYPE_term;
}
