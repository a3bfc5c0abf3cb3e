// The I-CSCF's switch-over of a virtual cluster over the replicated call
// table.
#include "SIPSS/ZOVE/ZoveHa.h"

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipHa/SipHa.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ZoveUtilInt.h"

namespace {

const char kSrc[] = "ZoveHa";

BcmICallCtxMgr* callTable()
{
    BcmIcscfCtxMgr* m = BcmIcscfCtxMgr::sInstance;
    return m != nullptr ? m->mCallMgr : nullptr;
}

// The stored status of the cluster; unknown when it is not served.
HaStatus storedStatus(xui8 vc)
{
    BcmMain*      m = BcmMain::sInstance;
    BcmClustInfo* ci = m != nullptr ? m->mGetClustInfo(vc) : nullptr;
    return ci != nullptr ? ci->mHaStatus : haStatus_UNKNOWN;
}

xui32 myInst()
{
    return BcmMain::sInstance != nullptr ? BcmMain::sInstance->mInstID : 0;
}

bool isActivePic(B_bcsmPic pic)
{
    return pic == BCSM_PIC_O_Active || pic == BCSM_PIC_T_Active;
}

bool isEndingPic(B_bcsmPic pic)
{
    return pic == BCSM_PIC_O_Abandon || pic == BCSM_PIC_O_Disconnect || pic == BCSM_PIC_T_Abandon ||
           pic == BCSM_PIC_T_Disconnect;
}

// Calls f on each used row of the cluster made by this instance.
template <class F>
void forOwnRows(const char* fn, BcmICallCtxMgr* tbl, xui8 vc, F f)
{
    BcmICallCTX* c = nullptr;
    xi32         uid = 0;
    tbl->mRewind(vc);
    while (tbl->mNext(vc, &c, &uid) == uTrue) {
        if (c != nullptr && bcmUtilIsMyInst(fn, c->mBcsm.mCtxId) == uTrue)
            f(c);
    }
}

void logHold(BcmICallCtxMgr* tbl, xui8 vc)
{
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ ZOVE_CALL_CTX_MGR->mGetHoldEleNum(%u)=%u", (unsigned)vc,
              (unsigned)tbl->mGetHoldEleNum(vc));
}

// Cause 41 unless the call has a cause, then through the Disconnect point
// of its side, whose handler releases both calls.
void releaseWithProtocol(const char* fn, BcmICallCTX* c)
{
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s try to release with protocol  ", fn, STR_BcsmCtx(&c->mBcsm));
    bcmSetQ850Cause(c, CS_TEMPORARY_FAILURE, causeLoc1_localSys, uFalse);
    zoveCallForceDisconnect(c, bcmCallEvtId_ReleaseCall);
}

void unload(const char* fn, BcmICallCtxMgr* tbl, xui8 vc)
{
    xui32 total = 0, stable = 0;
    if (tbl->mGetHoldEleNum(vc) > 0) {
        forOwnRows(fn, tbl, vc, [&](BcmICallCTX* c) {
            total++;
            bcmBcsmCancelTimer(c, BCSM_TIMER_Unspecfied);
            zoveUtil::dropSaved(fn, c->mSaveMsg);
            const B_bcsmPic pic = c->mBcsm.mBcsmPic;
            if (isActivePic(pic)) {
                stable++;
            } else if (isEndingPic(pic)) {
                ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s try to release with only resource", fn,
                     STR_BcsmCtx(&c->mBcsm));
                zoveCallReleaseCTX(c);
            } else {
                releaseWithProtocol(fn, c);
            }
        });
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ CALLs:%u (STABLE CALLs:%u UNSTABLE CALLs:%u) unloaded. (clustId:%u instId:%u)",
              (unsigned)total, (unsigned)stable, (unsigned)(total - stable), (unsigned)vc, (unsigned)myInst());
    logHold(tbl, vc);
}

// A cluster never served here: its own-instance rows are the mate's calls
// copied in, so nothing of them is touched. The part's count is not
// theirs (replication writes rows, not counts): the rows are walked.
void leaveToMate(const char* fn, BcmICallCtxMgr* tbl, xui8 vc)
{
    xui32 rows = 0;
    forOwnRows(fn, tbl, vc, [&](BcmICallCTX*) { rows++; });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ CALLs:%u left to the active side. (clustId:%u instId:%u)", (unsigned)rows,
              (unsigned)vc, (unsigned)myInst());
}

// The rows came from the mate's process: its timers and saved messages are
// not this process's, so they are forgotten, not cancelled or deleted.
Boolean load(const char* fn, BcmICallCtxMgr* tbl, xui8 vc)
{
    // Replication marks nothing it copies: the mark is raised here.
    if (tbl->mForceRebuild(vc) != uTrue) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "FAIL ZOVE_CALL_CTX_MGR->mRebuild(clustId:%u) err(%s)", (unsigned)vc,
                  errorData.string);
        return uFalse;
    }
    xui32 total = 0, stable = 0;
    if (tbl->mGetHoldEleNum(vc) > 0) {
        forOwnRows(fn, tbl, vc, [&](BcmICallCTX* c) {
            total++;
            c->mFlags.mNeedSyncWithCall_orig = 1;
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s is set. flag(%x)", fn, "mNeedSyncWithCall_orig",
                 (unsigned)c->mFlags.value);
            c->mFlags.mNeedSyncWithCall_term = 1;
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s is set. flag(%x)", fn, "mNeedSyncWithCall_term",
                 (unsigned)c->mFlags.value);
            c->mSaveMsg = 0;
            bcmBcsmInitTimer(c);
            if (isActivePic(c->mBcsm.mBcsmPic))
                stable++;
        });
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ CALLs:%u (STABLE CALLs:%u UNSTABLE CALLs:%u) LOADED. (clustId:%u instId:%u)",
              (unsigned)total, (unsigned)stable, (unsigned)(total - stable), (unsigned)vc, (unsigned)myInst());
    logHold(tbl, vc);
    return uTrue;
}

// Whether the leg's INVITE is acknowledged; uFalse when the query fails.
Boolean isAcked(const char* fn, SipCallId leg, bool* acked)
{
    Boolean a = uFalse;
    SipRtn  r = sipCallIsAcked(leg, &a);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallIsAcked(%lx) fail. err(%u:%s)", fn, (unsigned long)leg,
             (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    *acked = a == uTrue;
    return uTrue;
}

// After the SIP layer's take-over: a mark still set names a call it did
// not keep. True when the call stays.
bool complete(const char* fn, BcmICallCTX* c)
{
    bool outMissing = false, outAcked = false, inAcked = false;
    if (c->mFlags.mNeedSyncWithCall_orig) {
        c->mLegID[LEG_TYPE_orig] = 0;
        outMissing = true;
    } else if (isAcked(fn, c->mLegID[LEG_TYPE_orig], &outAcked) != uTrue) {
        outMissing = true;
    }
    if (c->mFlags.mNeedSyncWithCall_term) {
        c->mLegID[LEG_TYPE_term] = 0;
        zoveCallReleaseCTX(c);
        return false;
    }
    if (isAcked(fn, c->mLegID[LEG_TYPE_term], &inAcked) != uTrue || outMissing ||
        !isActivePic(c->mBcsm.mBcsmPic)) {
        zoveCallReleaseCTX(c);
        return false;
    }
    if (outAcked && inAcked)
        return true;
    releaseWithProtocol(fn, c);
    return false;
}

} // namespace

void zoveHaAct2Sby(HaEventStatus* status)
{
    static const char fn[] = "zoveHaAct2Sby";
    if (status == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "status");
        return;
    }
    const xui8     vc = status->mVClustID;
    const HaStatus stored = storedStatus(vc);
    if (haStatusIsSBy(stored)) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "HA STATUS ALREADY STANDBY (clustId:%u)", (unsigned)vc);
        return;
    }
    BcmICallCtxMgr* tbl = callTable();
    if (tbl != nullptr) {
        if (stored == haStatus_UNKNOWN)
            leaveToMate(fn, tbl, vc);
        else
            unload(fn, tbl, vc);
    }
    sipHaSetStandby(vc);
}

Boolean zoveHaSby2Act(HaEventStatus* status)
{
    static const char fn[] = "zoveHaSby2Act";
    if (status == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "status");
        return uFalse;
    }
    const xui8 vc = status->mVClustID;
    if (haStatusIsAct(storedStatus(vc))) {
        ULOG(LOG_INFO, MOD_APP, kSrc, "HA STATUS ALREADY ACTIVE (clustId:%u)", (unsigned)vc);
        return uTrue;
    }
    BcmICallCtxMgr* tbl = callTable();
    const bool      loaded = tbl != nullptr && load(fn, tbl, vc) == uTrue;
    // The SIP layer keeps its status when a step fails and reruns them all
    // on the next call: the calls wait for that.
    const SipRtn r = sipHaSetActive(vc);
    if (r != sipRtn_OK) {
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : sipHaSetActive(%u) fail. err(%u:%s) SIP LAYER STAYS STANDBY", fn,
                  (unsigned)vc, (unsigned)r, STR_SipRtn(r));
        return uFalse;
    }
    if (!loaded)
        return uTrue;
    xui32 kept = 0, released = 0;
    if (tbl->mGetHoldEleNum(vc) > 0) {
        forOwnRows(fn, tbl, vc, [&](BcmICallCTX* c) {
            if (complete(fn, c))
                kept++;
            else
                released++;
        });
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ CALLs(%u) LOADING COMPLETED. RELEASED CALLs(%u) (clustId:%u instId:%u)",
              (unsigned)kept, (unsigned)released, (unsigned)vc, (unsigned)myInst());
    logHold(tbl, vc);
    return uTrue;
}
