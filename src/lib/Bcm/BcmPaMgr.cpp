// The announcement context table: its segment, created by instance 0 and
// attached by the others, and the contexts kept in the slot of their call.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UShmHandler.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmUtil.h"
#include "BcmPaInt.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "MSG/MSG_FORMAT_BCM_PA.h"

namespace {

const char kSrc[] = "BcmPa";

// Rounds of the attacher's one-second wait for the creator.
constexpr xui32 kWaitRounds = 60;

// Kept apart from BcmMain because bcmPaCloseTbl needs the handler to detach after the table object
// is gone. Null until bcmPaOpenTbl succeeds and again after the close.
UShmHandler* sShm = nullptr;

// Null both before BcmMain exists and while no table is open, so callers test one pointer for the
// two cases.
BcmPaMgr* mgr()
{
    return BcmMain::sInstance != nullptr ? BcmMain::sInstance->mPaMgr : nullptr;
}

// The part and row of an id, without the lock; null with a DEB0 line.
BcmPaCTX* findRow(const char* fn, BcmBcsmId id)
{
    BcmPaMgr* m = mgr();
    if (m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_PA_MGR is not initialized", fn);
        return nullptr;
    }
    xui8      clust = bcmUtilGetClustId(id);
    xi32      uid = bcmUtilGetUId(id);
    BcmPaCTX* ctx = nullptr;
    // The lookup takes cluster and uid alone. The type and instance parts of the id play no role
    // here, so the callers check them as far as they need.
    if (!m->mFind(clust, uid, &ctx)) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : BCM_PA_MGR->mFind(%u:%u) fail. err(%s)", fn, (unsigned)clust,
             (unsigned)uid, errorData.string);
        return nullptr;
    }
    return ctx;
}


} // namespace

xsize_t bcmPaTblSize(xui32 clustNum, xui32 rows)
{
    return BcmPaMgr::mGetRequiredSize(clustNum, rows);
}

// BcmMain::sInstance must be set beforehand, since it supplies the instance number and the cluster
// ids. mPaMgr and sShm are set in the last step, so a failed open leaves both as they were.
Boolean bcmPaOpenTbl(const char* fn, xui32 key, xui32 clustNum, xui32 rows)
{
    BcmMain* m = BcmMain::sInstance;
    // The clamp bounds the ids array and the loop over mClustInfo below as well as the size.
    if (clustNum > BCM_MAX_CLUST)
        clustNum = BCM_MAX_CLUST;
    xsize_t size = bcmPaTblSize(clustNum, rows);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BcmPaMgr required size(%u) in clustNum(%u) maxEleNum(%u)", fn,
         (unsigned)size, (unsigned)clustNum, (unsigned)rows);
    Boolean master = m->mInstID == 0 ? uTrue : uFalse;
    UShmHandler* shm = new (std::nothrow) UShmHandler();
    if (shm != nullptr)
        shm->mMaxRetryCnt = kWaitRounds;
    if (shm == nullptr || !shm->mOpen((xi32)key, size, master)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Open shared memory fail. key(0x%08x) size(%u) isMaster(%u)", fn,
             (unsigned)key, (unsigned)size, (unsigned)master);
        delete shm;
        return uFalse;
    }
    BcmPaMgr* tbl = new (std::nothrow) BcmPaMgr(shm->mShmPtr, 0, size);
    if (tbl == nullptr) {
        shm->mClose();
        delete shm;
        return uFalse;
    }
    Boolean ok;
    // mIsCreated, not the master flag asked for, decides who lays the table out. An instance 0
    // that finds the segment in place joins it like any attacher and keeps its contexts.
    if (shm->mIsCreated) {
        xui32 ids[BCM_MAX_CLUST] = {};
        for (xui32 i = 0; i < clustNum; i++)
            ids[i] = m->mClustInfo[i].mVClustID;
        ok = tbl->mInit(size, 1, rows, nullptr, nullptr, nullptr, -1, clustNum, ids, nullptr, uFalse);
        if (!ok)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_PA_MGR->mInit(%u,%u,%u) fail. err(%s)", fn, (unsigned)size,
                 (unsigned)rows, (unsigned)clustNum, errorData.string);
    } else {
        ok = uTrue;
        // With the limit at 60 there are up to 61 checks and 60 sleeps: round 61 is the first
        // above the limit and gives up. A layout finished during the last sleep still counts.
        for (xui32 round = 1; !tbl->mChkInitCompleted(-1); round++) {
            if (round > shm->mMaxRetryCnt) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> BCM_PA_MGR Initialize fail. (polling timeout)", fn);
                ok = uFalse;
                break;
            }
            genErrSet("<%s> mInit is NOT Completed", fn);
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Wait for Initialize. count(%u/%u) ", fn, (unsigned)round,
                 (unsigned)shm->mMaxRetryCnt);
            UShmHandler::sSleep();
        }
        if (ok && !tbl->mChgNtfyUser(-1, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_PA_MGR->mChgNtfyUser() fail. err(%s)", fn, errorData.string);
            ok = uFalse;
        }
    }
    if (!ok) {
        // The table object works on the segment's memory, so it goes before the segment is closed.
        delete tbl;
        // An attacher only detaches; the creator's failed layout goes too.
        shm->mIsMaster = shm->mIsCreated;
        shm->mClose();
        delete shm;
        return uFalse;
    }
    m->mPaMgr = tbl;
    sShm = shm;
    return uTrue;
}

void bcmPaCloseTbl()
{
    if (BcmMain::sInstance != nullptr) {
        delete BcmMain::sInstance->mPaMgr;
        BcmMain::sInstance->mPaMgr = nullptr;
    }
    if (sShm != nullptr) {
        // Detach only: the segment outlives the process.
        sShm->mIsMaster = uFalse;
        sShm->mClose();
        delete sShm;
        // Cleared so that a second close, or one without an open, does nothing.
        sShm = nullptr;
    }
}

BcmPaCTX* bcmPaFindCTX(BcmBcsmId paId)
{
    static const char fn[] = "bcmPaFindCTX";
    BcmPaCTX*         ctx = findRow(fn, paId);
    if (ctx == nullptr)
        return nullptr;
    // The row is found by cluster and uid, which a call and its announcement share, so the full id
    // is compared too. A call's own id or the id of an earlier context is refused here.
    if (ctx->mBcsm.mCtxId != paId) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :BcmBcsmId(%lx) is not equal. input(%lx)", fn,
             (unsigned long)ctx->mBcsm.mCtxId, (unsigned long)paId);
        return nullptr;
    }
    if (!bcmUtilIsMyInst(fn, paId))
        return nullptr;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Find %s context OK", fn, STR_BcmBcsmId(paId));
    return ctx;
}

BcmPaCTX* bcmPaFindCTXByCallID(BcmBcsmId callId)
{
    static const char fn[] = "bcmPaFindCTXByCallID";
    // The call's uid is also its context's row, so no search over mCallID is needed. The id in the
    // row is not compared, because it was built with BCSM_TYPE_pa and is not the call's.
    BcmPaCTX*         ctx = findRow(fn, callId);
    if (ctx == nullptr || !bcmUtilIsMyInst(fn, callId))
        return nullptr;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Find %s context OK", fn, STR_BcmBcsmId(ctx->mBcsm.mCtxId));
    return ctx;
}

BcmPaCTX* bcmPaAssignCTX(BcmBcsmId callId)
{
    static const char fn[] = "bcmPaAssignCTX";
    BcmPaMgr*         m = mgr();
    if (m == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_PA_MGR is not initialized", fn);
        return nullptr;
    }
    xui8 clust = bcmUtilGetClustId(callId);
    xi32 uid = bcmUtilGetUId(callId);
    // A call holds at most one context. A leftover in its row is terminated first, because the
    // memset below would wipe the leg and timer ids needed to stop them.
    if (BcmPaCTX* old = bcmPaFindCTXByCallID(callId)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : old %s context exist", fn, STR_BcmBcsmId(old->mBcsm.mCtxId));
        bcmPaTermCTX(old);
    }
    BcmPaCTX* ctx = nullptr;
    if (!m->mPreISet(clust, uid, &ctx, nullptr, uFalse)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_PA_MGR->mISet(%u:%u) fail. err(%s)", fn, (unsigned)clust,
             (unsigned)uid, errorData.string);
        return nullptr;
    }
    // Clears what the row's last user left, among it mIvrLeg, which bcmPaTermCTX takes for a live
    // leg when it is not 0.
    memset(ctx, 0, sizeof(*ctx));
    if (!bcmBcsmInitCtx(ctx, BCSM_DIR_originate, BCSM_PIC_O_Null)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, "BCSM_DIR_originate",
             "BCSM_PIC_O_Null");
        // Gives the row back here, since the caller gets null and has no context to terminate.
        m->mReset(clust, uid);
        return nullptr;
    }
    // Cluster and uid come from the call: uid 7 of cluster 1 has its context in row 7 of cluster
    // 1, and either id leads there.
    ctx->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, clust, BcmMain::sInstance->mInstID, uid);
    ctx->mCallID = callId;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context assign OK", fn, STR_BcmBcsmId(ctx->mBcsm.mCtxId));
    return ctx;
}

// Ends the leg, then the timer, then frees the row, because the first two steps need values still
// in it. The caller must drop pCTX afterwards, as the row can go to a new call.
void bcmPaTermCTX(BcmPaCTX* pCTX)
{
    static const char fn[] = "bcmPaTermCTX";
    if (pCTX == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pCTX");
        return;
    }
    if (pCTX->mIvrLeg != 0) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context. IvrLeg(%lx) forced terminate", fn,
             STR_BcmBcsmId(pCTX->mBcsm.mCtxId), (unsigned long)pCTX->mIvrLeg);
        sipCallTerm(pCTX->mIvrLeg);
    }
    pCTX->mIvrLeg = 0;
    if (pCTX->mBcsm.mTimerId != 0)
        bcmBcsmCancelTimer(pCTX, BCSM_TIMER_Unspecfied);
    BcmPaMgr* m = mgr();
    // Copied out because the reset and the log lines after it work from this id, and the field is
    // zeroed at the end.
    BcmBcsmId id = pCTX->mBcsm.mCtxId;
    if (m == nullptr || !m->mReset(bcmUtilGetClustId(id), bcmUtilGetUId(id))) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : BCM_PA_MGR->mReset(%u,%u) fail. err(%s)", fn,
             (unsigned)bcmUtilGetClustId(id), (unsigned)bcmUtilGetUId(id), errorData.string);
        return;
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Term %s context OK", fn, STR_BcmBcsmId(id));
    pCTX->mBcsm.mCtxId = 0;
}

void bcmPaSaveInfo(BcmPaCTX* pCTX, const CSCF_PA_PlayAnn* pPA)
{
    pCTX->mFC = pPA->mFC;
    // The mask keeps the lowest bit, so 1 and 3 count as traced and 2 does not. Without the bit,
    // mTrcJobs stays as it was.
    pCTX->mFlags.bits.mIsTrc = pPA->mIsTrc & 1u;
    if (pCTX->mFlags.bits.mIsTrc)
        pCTX->mTrcJobs = pPA->mTrcJobs;
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s context.. CallId(%lx) FC(%s) IsTrc(%u)", "bcmPaSaveInfo",
         STR_BcmBcsmId(pCTX->mBcsm.mCtxId), (unsigned long)pCTX->mCallID, STR_B_failCode(pCTX->mFC),
         (unsigned)pCTX->mFlags.bits.mIsTrc);
}
