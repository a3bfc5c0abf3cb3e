// The I-CSCF's call contexts: a row of the replicated call table per
// INVITE session, its two legs, the message data it keeps, its release and
// its replication.
#include "SIPSS/ZOVE/ZoveCall.h"

#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "ZoveUtilInt.h"

namespace {

// Hands out, finds, replicates and frees call table rows, each addressed by a cluster id and uid
// that can be unpacked from the context id stored in the row. zoveCallAssignNew comes first,
// because leg saving, ICID generation, sync and release all read that id. Each saved SIP call gets
// the id as its user pointer, which ties the call back to its context. The save functions change
// the row without calling zoveCallSync, so replicating their changes is a separate step for the
// caller. Zero means "none" throughout: a released context has id 0 and a cleared leg has call id
// 0.
const char kSrc[] = "ZoveCall";

// Null covers both a missing manager instance and a manager without a call table, so callers need
// a single test.
BcmICallCtxMgr* callTable()
{
    BcmIcscfCtxMgr* m = BcmIcscfCtxMgr::sInstance;
    return m != nullptr ? m->mCallMgr : nullptr;
}

bool nullCtx(const char* fn, const BcmICallCTX* pCTX)
{
    return zoveUtil::isNull(fn, pCTX, "pCTX");
}

} // namespace

// --- Contexts ------------------------------------------------------------------------------

BcmICallCTX* zoveCallAssignNew(SipCallId legId, SipMsgId msgId, SipTpInfo* pTp, B_bcsmDir dir)
{
    static const char fn[] = "zoveCallAssignNew";
    BcmICallCtxMgr*   tbl = callTable();
    BcmMain*          m = BcmMain::sInstance;
    // Checked before a row is reserved, so this early return has nothing to give back.
    if (zoveUtil::isNull(fn, pTp, "pTp") || zoveUtil::isNull(fn, tbl, "CallCtxMgr") ||
        zoveUtil::isNull(fn, m, "BcmMain"))
        return nullptr;
    const xui8   clust = pTp->mClusterId;
    xi32         uid = 0;
    BcmICallCTX* c = nullptr;
    if (tbl->mPreSet(clust, &uid, &c) != uTrue || c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : CallCtxMgr->mPreSet(%u) fail. err(%s)", fn, (unsigned)clust,
             errorData.string);
        return nullptr;
    }
    // The row may hold a former call's data. Clearing it empties both legs and the saved message
    // handle, and must precede bcmBcsmInitCtx, whose settings it would otherwise wipe.
    memset(static_cast<void*>(c), 0, sizeof(*c));
    const B_bcsmPic pic = dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null;
    if (bcmBcsmInitCtx(c, dir, pic) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, STR_B_bcsmDir(dir),
             STR_B_bcsmPic(pic));
        // Frees the row with the uid mPreSet returned, since zoveCallTermCTX would take cluster
        // and uid from a context id not yet set.
        tbl->mReset(clust, uid);
        return nullptr;
    }
    // Must come before zoveCallSaveLeg, which copies this id into the SIP call's user pointer;
    // reversed, the call would carry 0.
    c->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, clust, m->mInstID, uid);
    zoveCallSaveLeg(c, LEG_TYPE_term, legId);
    c->mTpInfo = *pTp;
    // A URI that cannot be read does not fail the assignment: the field becomes an empty string
    // and the call goes on.
    if (bcmSipMsgGetReqURI(msgId, c->mOrgReqURI, sizeof(c->mOrgReqURI), uFalse) != uTrue)
        c->mOrgReqURI[0] = '\0';
    if (bcmSipMsgGetToURI(msgId, c->mCalledURI, sizeof(c->mCalledURI), uFalse) != uTrue)
        c->mCalledURI[0] = '\0';
    if (bcmSipMsgGetFromURI(msgId, c->mCallingURI, sizeof(c->mCallingURI), uFalse) != uTrue)
        c->mCallingURI[0] = '\0';
    return c;
}

// Cluster and uid only locate the row, so the whole id is compared as well. After a release the
// row's id is 0, so an old nonzero id is refused even if mFind still returns the row.
BcmICallCTX* zoveCallFindCTX(BcmBcsmId callId)
{
    static const char fn[] = "zoveCallFindCTX";
    BcmICallCtxMgr*   tbl = callTable();
    BcmICallCTX*      ctx = nullptr;
    if (zoveUtil::isNull(fn, tbl, "CallCtxMgr"))
        return nullptr;
    xui8 clust = bcmUtilGetClustId(callId);
    xi32 uid = bcmUtilGetUId(callId);
    if (!tbl->mFind(clust, uid, &ctx) || ctx == nullptr) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : mCallMgr->mFind(%u:%u) fail. err(%s)", fn, (unsigned)clust,
             (unsigned)uid, errorData.string);
        return nullptr;
    }
    // A stale id of a reused row; the caller names the drop.
    if (ctx->mBcsm.mCtxId != callId) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : BcmBcsmID(%lx:%lu) is not input(%lx:%lu)", fn,
             (unsigned long)ctx->mBcsm.mCtxId, (unsigned long)ctx->mBcsm.mCtxId, (unsigned long)callId,
             (unsigned long)callId);
        return nullptr;
    }
    // A row that matches is still refused when its id belongs to another instance.
    return bcmUtilIsMyInst(fn, callId) ? ctx : nullptr;
}

void zoveCallTermCTX(BcmICallCTX* pCTX)
{
    static const char fn[] = "zoveCallTermCTX";
    if (nullCtx(fn, pCTX))
        return;
    bcmBcsmCancelTimer(pCTX, BCSM_TIMER_Unspecfied);
    // Dropped while the row is still held, because the handle to the saved copy lives in the row.
    zoveUtil::dropSaved(fn, pCTX->mSaveMsg);
    const BcmBcsmId id = pCTX->mBcsm.mCtxId;
    const xui8      clust = bcmUtilGetClustId(id);
    const xi32      uid = bcmUtilGetUId(id);
    BcmICallCtxMgr* tbl = callTable();
    if (tbl == nullptr || tbl->mReset(clust, uid) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : CallCtxMgr->mReset(%u:%u) fail. err(%s)", fn, (unsigned)clust,
             (unsigned)uid, tbl == nullptr ? "no table" : errorData.string);
        return;
    }
    // Reached only after a successful mReset; on failure the id stays, so the row can still be
    // addressed. With 0 here, zoveCallSync skips the context.
    pCTX->mBcsm.mCtxId = 0;
}

void zoveCallReleaseCTX(BcmICallCTX* pCTX)
{
    static const char fn[] = "zoveCallReleaseCTX";
    // Read up front because zoveCallTermCTX zeroes it, and the EXIT line would otherwise log 0.
    const BcmBcsmId   id = pCTX != nullptr ? pCTX->mBcsm.mCtxId : 0;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : ENTER BcmBcsmID(%lx)", fn, (unsigned long)id);
    zoveCallTermCTX(pCTX);
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : EXIT BcmBcsmID(%lx)", fn, (unsigned long)id);
}

void zoveCallSync(BcmICallCTX* pCTX)
{
    static const char fn[] = "zoveCallSync";
    if (nullCtx(fn, pCTX) || pCTX->mBcsm.mCtxId == 0)
        return;
    const xui8      clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
    const xi32      uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
    BcmICallCtxMgr* tbl = callTable();
    if (tbl == nullptr || tbl->mSync(clust, uid) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : CallCtxMgr->mSync(%u:%u) fail. err(%s)", fn, (unsigned)clust,
             (unsigned)uid, tbl == nullptr ? "no table" : errorData.string);
}

// --- Message data ----------------------------------------------------------------------------

Boolean zoveCallSavePUID(BcmICallCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveCallSavePUID";
    if (nullCtx(fn, pCTX))
        return uFalse;
    return zoveUtil::savePUID(fn, pCTX->mBcsm.mBcsmDir, msgId, pCTX->mPUID) ? uTrue : uFalse;
}

Boolean zoveCallSaveUEIP(BcmICallCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveCallSaveUEIP";
    if (nullCtx(fn, pCTX))
        return uFalse;
    // The result is not passed on: uTrue tells the caller only that there was a context.
    bcmSipMsgGetUEIP(msgId, pCTX->mUEIP, sizeof(pCTX->mUEIP));
    return uTrue;
}

Boolean zoveCallSaveIOI(BcmICallCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveCallSaveIOI";
    if (nullCtx(fn, pCTX))
        return uFalse;
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is zero", fn, "msgId");
        return uFalse;
    }
    // A missing orig-ioi is only logged, and the function still returns uTrue; only a null context
    // or a zero msgId gives uFalse.
    if (bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, &pCTX->mOrigIOI, nullptr, nullptr) != uTrue ||
        pCTX->mOrigIOI[0] == '\0')
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s>Get  orig-ioi fail", fn);
    return uTrue;
}

Boolean zoveCallSaveICID(BcmICallCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveCallSaveICID";
    if (nullCtx(fn, pCTX))
        return uFalse;
    // The same read also refreshes mOrigIOI, so both values come from one message.
    if (bcmSipMsgGetPChrgVector(msgId, &pCTX->mICID, nullptr, &pCTX->mOrigIOI, nullptr, nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgGetPChrgVector(%lu) ICID fail", fn, (unsigned long)msgId);
        return uFalse;
    }
    if (pCTX->mICID[0] != '\0')
        return uTrue;
    // The message brought no ICID, so one is made from the context id and written back into the
    // message, keeping the two equal. If that write fails, the context keeps the new ICID although
    // uFalse is returned.
    bcmUtilGenerateICID(&pCTX->mICID, pCTX->mBcsm.mCtxId);
    if (bcmSipMsgSetPChrgVector(msgId, pCTX->mICID, nullptr, nullptr, nullptr, nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>bcmSipMsgSetPChrgVector(%lu,%s) fail", fn, (unsigned long)msgId,
             pCTX->mICID);
        return uFalse;
    }
    return uTrue;
}

void zoveCallSaveMsg(BcmICallCTX* pCTX, SipMsgId msgId)
{
    static const char fn[] = "zoveCallSaveMsg";
    if (nullCtx(fn, pCTX))
        return;
    // The old copy goes before the new one is made, so msgId must not be the context's own
    // mSaveMsg. sendEntry zeroes that field before passing its former message in.
    zoveUtil::dropSaved(fn, pCTX->mSaveMsg);
    pCTX->mSaveMsg = zoveUtil::copyMsg(fn, msgId);
}

// --- Legs ------------------------------------------------------------------------------------

void zoveCallSaveLeg(BcmICallCTX* pCTX, B_legType legType, SipCallId callId)
{
    static const char fn[] = "zoveCallSaveLeg";
    if (!zoveUtil::legUsable(fn, pCTX, legType))
        return;
    SipRtn r = sipCallSetUserPtr(callId, zoveUtil::idAsPtr(pCTX->mBcsm.mCtxId));
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>sipCallSetUserPtr(%lx) fail. err(%u:%s)", fn, (unsigned long)callId,
             (unsigned)r, STR_SipRtn(r));
    // Stored even when setting the user pointer failed, so the leg can still be found by its call
    // id and ended.
    pCTX->mLegID[legType] = callId;
}

// Forgets the call id without ending the SIP call. Whoever needs to end it must read the id first,
// as endLeg and letGoLeg do.
void zoveCallTermLeg(BcmICallCTX* pCTX, B_legType legType)
{
    static const char fn[] = "zoveCallTermLeg";
    if (!zoveUtil::legUsable(fn, pCTX, legType))
        return;
    pCTX->mLegID[legType] = 0;
}

// Returns 0 alike for a null context, an invalid leg type and a leg without a call.
SipCallId zoveCallGetCallId(BcmICallCTX* pCTX, B_legType legType)
{
    if (pCTX == nullptr || !zoveUtil::validLeg(legType))
        return 0;
    return pCTX->mLegID[legType];
}

// LEG_TYPE_max means the call is on neither leg and must not be used as an index; endCallOf tests
// for it before ending a leg.
B_legType zoveCallGetLegType(BcmICallCTX* pCTX, SipCallId callId)
{
    static const char fn[] = "zoveCallGetLegType";
    if (nullCtx(fn, pCTX))
        return LEG_TYPE_max;
    B_legType t = zoveUtil::legOf(pCTX->mLegID, callId);
    if (t != LEG_TYPE_max)
        return t;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>have no trsId(%lx)", fn, (unsigned long)callId);
    return LEG_TYPE_max;
}

// A null context counts as over. With the incoming leg at 0 and the outgoing one still set the
// answer is uFalse, which makes whenOver keep the context.
Boolean zoveCallIsTermAll(BcmICallCTX* pCTX)
{
    if (pCTX == nullptr)
        return uTrue;
    return pCTX->mLegID[LEG_TYPE_term] == 0 && pCTX->mLegID[LEG_TYPE_orig] == 0 ? uTrue : uFalse;
}
