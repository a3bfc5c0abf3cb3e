// Take-over of a cluster's dialogs: the rows the mate left in the replicated
// table become this process's dialogs again (load, then sync), and a cluster
// going standby drops its process-local transaction contexts (clear).
// Every step touches only the dialogs whose id carries this instance.
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace {

const char kSrc[] = "SipDlgTakeover.cpp";

// A switch-over's steps are facts of the node, told whole every time.
#define TO_MIN(...) ULOG_NODE(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)
#define TO_MAJ(...) ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, __VA_ARGS__)
#define TO_DEB0(...) ULOG(LOG_DEB0, MOD_LIBPS, kSrc, __VA_ARGS__)
#define TO_DEB3(...) ULOG(LOG_DEB3, MOD_LIBPS, kSrc, __VA_ARGS__)

SipDlgDataMgr* mgr() { return SipDlgDataMgr::sGetInstance(); }

// The layer's stack entity and the cluster's HA status; NotInit before any
// usage registered.
SipRtn clustStatus(const char* fn, xui8 clustId, SipEntity** ppEntity, SipHaStatus* pSts)
{
    SipEntity* e = SipDlgEntity::sGetInstance()->mSipEntity;
    if (e == nullptr) {
        TO_MIN("<%s> : Not initialized.", fn);
        return sipRtn_NotInit;
    }
    SipRtn rtn = sipGetHaStatus(e, clustId, pSts);
    if (rtn != sipRtn_OK) {
        TO_MIN("<%s> : getClustStatus(%u) fail. err(%u:%s)", fn, (unsigned)clustId, (unsigned)rtn,
               STR_SipRtn(rtn));
        return rtn;
    }
    *ppEntity = e;
    return sipRtn_OK;
}

} // namespace

// --- Entry points ------------------------------------------------------------------------------

SipRtn sipDlgLoadData(xui8 clustId)
{
    const char* fn = "sipDlgLoadData";
    SipEntity*  e = nullptr;
    SipHaStatus sts = sipHaStatus_Init;
    SipRtn      rtn = clustStatus(fn, clustId, &e, &sts);
    if (rtn != sipRtn_OK)
        return rtn;
    TO_MAJ("<%s> : cluster(%u) Current Status(%s)", fn, (unsigned)clustId, STR_SipHaStatus(sts));
    switch (sts) {
    case sipHaStatus_Active:
        TO_MAJ("<%s> : request is ignored", fn);
        return sipRtn_OK;
    case sipHaStatus_Init:
    case sipHaStatus_Standby:
        if ((rtn = mgr()->mRebuild(clustId)) != sipRtn_OK) {
            if (sts == sipHaStatus_Init)
                TO_MIN("<%s> : getDialogNum(%u) fail. err(%u:%s)", fn, (unsigned)clustId, (unsigned)rtn,
                       STR_SipRtn(rtn));
            else
                TO_MIN("<%s> : LoadDataFromCSM(%u) fial. err(%u:%s)", fn, (unsigned)clustId, (unsigned)rtn,
                       STR_SipRtn(rtn));
            return rtn;
        }
        if ((rtn = mgr()->mProcData(clustId)) != sipRtn_OK) {
            TO_MIN("<%s> : Processing data(%u) fail. err(%u:%s)", fn, (unsigned)clustId, (unsigned)rtn,
                   STR_SipRtn(rtn));
            return rtn;
        }
        break;
    default:
        ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : Not implemented current status(%s:%u)", fn, STR_SipHaStatus(sts),
                  (unsigned)sts);
        return sipRtn_InternalErr;
    }
    TO_MIN("<%s> : Clust(%u) Load data OK", fn, (unsigned)clustId);
    return sipRtn_OK;
}

namespace {

// Sync and clear differ only in the manager's step and the words of their
// lines.
SipRtn runStep(const char* fn, xui8 clustId, SipRtn (SipDlgDataMgr::*step)(xui8), const char* what,
               const char* done)
{
    SipEntity*  e = nullptr;
    SipHaStatus sts = sipHaStatus_Init;
    SipRtn      rtn = clustStatus(fn, clustId, &e, &sts);
    if (rtn != sipRtn_OK)
        return rtn;
    if ((rtn = (mgr()->*step)(clustId)) != sipRtn_OK) {
        TO_MIN("<%s> : %s(%u) fail. err(%u:%s)", fn, what, (unsigned)clustId, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    TO_MIN("<%s> : Clust(%u) %s OK", fn, (unsigned)clustId, done);
    return sipRtn_OK;
}

} // namespace

SipRtn sipDlgSyncWithUser(xui8 clustId)
{
    return runStep("sipDlgSyncWithUser", clustId, &SipDlgDataMgr::mSyncData, "Sync Data", "Sync data");
}

SipRtn sipDlgClearData(xui8 clustId)
{
    return runStep("sipDlgClearData", clustId, &SipDlgDataMgr::mClearData, "Clear Data", "Clear data");
}

// --- Data manager steps ------------------------------------------------------------------------

// Nothing marks the rows the replication wrote, so the mark is raised here
// before the recount; the key hash is not replicated and keeps its own
// bookkeeping, but this instance's entries in it are stale.
SipRtn SipDlgDataMgr::mRebuild(xui8 clustID)
{
    const char* fn = "SipDlgDataMgr::mRebuild";
    if (mShm == nullptr || mShm->mShmUId == nullptr || mShm->mShmHash == nullptr) {
        TO_MIN("<%s> : Not Initialized.", fn);
        return sipRtn_NotInit;
    }
    if (!mShm->mShmUId->mForceRebuild(clustID)) {
        TO_MIN("<%s> : SipDlgShmUId->mRebuild(%u) fail. err(%s)", fn, (unsigned)clustID, errorData.string);
        return sipRtn_InternalErr;
    }
    TO_MIN("<%s> : SipDlgShmUId->mRebuild() OK. clustID(%u) holdNum(%u)", fn, (unsigned)clustID,
           (unsigned)mShm->mShmUId->mGetHoldEleNum(clustID));
    SipDlgShmHash* hash = mShm->mShmHash;
    // The walk has stepped past an entry before it is handed out: deleting
    // it keeps every other entry in the walk.
    void*             key = nullptr;
    xui32             keySize = 0;
    SipDlgShmHashObj* obj = nullptr;
    hash->mRewind(clustID, nullptr, 0);
    while (hash->mNext(clustID, &key, &keySize, &obj)) {
        if (sipDlgUtilGetInstId(obj->mDlgId) == mCapa.mInstID && !hash->mDelete(clustID, key, keySize))
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : delete stale dialog(%lu) from hash fail. err(%s)", fn,
                 (unsigned long)obj->mDlgId, errorData.string);
    }
    return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mProcData(xui8 clustID)
{
    const char* fn = "SipDlgDataMgr::mProcData";
    if (mShm == nullptr || mShm->mShmUId == nullptr) {
        TO_MIN("<%s> : Not initialized.", fn);
        return sipRtn_NotInit;
    }
    SipDlgShmUId* tbl = mShm->mShmUId;
    SipDlgCTX*    c = nullptr;
    xi32          uid = 0;
    tbl->mRewind(clustID);
    while (tbl->mNext(clustID, &c, &uid)) {
        if (sipDlgUtilGetInstId(c->mDlgId) != mCapa.mInstID)
            continue;
        // The mate's number names nothing here, and its hash flag tells of
        // the mate's hash: this instance's entries here went in mRebuild. A
        // context this process gave (a take-over tried again) is kept.
        const bool own = mOwnTCTX(c) != nullptr;
        const bool wasInHash = (c->bit_mask & SipDlgCTX_inHash) != 0;
        c->bit_mask &= ~(SipDlgCTX_inHash | SipDlgCTX_earlyInHash);
        if (!(c->bit_mask & SipDlgCTX_established)) {
            (void)mDeleteDlg(c);
            continue;
        }
        if (c->bit_mask & SipDlgCTX_authInfo_present)
            sipDlgNoteChallenger();
        if (!own && sNewTCtx(fn, c, &c->mTpInfo, nullptr) != sipRtn_OK) {
            (void)mDeleteDlg(c);
            continue;
        }
        TO_DEB3("<%s> : dialog(%lu) reassign TCtx(%u)", fn, (unsigned long)c->mDlgId, c->mTDlgId);
        if (wasInHash)
            (void)c->mInsertToHash(clustID);
    }
    return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mSyncData(xui8 clustID)
{
    const char* fn = "SipDlgDataMgr::mSyncData";
    if (mShm == nullptr || mShm->mShmUId == nullptr) {
        TO_MIN("<%s> : Not initialized.", fn);
        return sipRtn_NotInit;
    }
    SipDlgEntity* ent = SipDlgEntity::sGetInstance();
    SipDlgShmUId* tbl = mShm->mShmUId;
    SipDlgCTX*    c = nullptr;
    xi32          uid = 0;
    xui32         count = 0;
    // The usages get copies of the tags: a callback may delete the row.
    xc8 localTag[SIP_DLG_TAG_LEN], remoteTag[SIP_DLG_TAG_LEN];
    tbl->mRewind(clustID);
    while (tbl->mNext(clustID, &c, &uid)) {
        const SipDlgId id = c->mDlgId;
        if (sipDlgUtilGetInstId(id) != mCapa.mInstID)
            continue;
        const SipDlgUsage usages[] = {sipDlgUsage_Call, sipDlgUsage_Subscription};
        for (SipDlgUsage usage : usages) {
            const bool       isCall = usage == sipDlgUsage_Call;
            SipDlgUsageInfo* u = ent->mUsageOf(usage);
            if (u == nullptr || !(isCall ? c->mCallBind : c->mSubsBind))
                continue;
            const SipDlgUsageVal val = isCall ? c->mCallUsage : c->mSubsUsage;
            if (ULOG_ON(LOG_DEB3, MOD_LIBPS))
                uLogGen(LOG_DEB3, kSrc, __LINE__, "EVENT : %s dialog(%lu) %s(%p)",
                        STR_SipDlgEvent(sipDlgEvent_NeedSync), (unsigned long)id,
                        isCall ? "callUsage" : "subsUsage", (void*)(uintptr_t)val);
            sipDlgCopyText(localTag, sizeof(localTag), c->mLocalTag, SIP_DLG_TAG_LEN);
            sipDlgCopyText(remoteTag, sizeof(remoteTag), c->mRemoteTag, SIP_DLG_TAG_LEN);
            u->mEventFn(ent->mSipEntity, id, sipDlgEvent_NeedSync, c->mTpInfo, val, localTag, remoteTag);
            // The usage may have walked the table: go on after this slot.
            tbl->mRewindKey(clustID, uid);
            // Deleted by the callback: the row is zeroed or another dialog's.
            if (c->mDlgId != id)
                break;
        }
        if (c->mDlgId != id)
            continue;
        if (ULOG_ON(LOG_DEB3, MOD_LIBPS))
            uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> : Sync Dialog %s", fn, STR_SipDlgCTX(c, nullptr, 0));
        count++;
    }
    TO_MAJ("<%s> : ClustID(%u) Inst(%u) SyncDialog (%u)", fn, (unsigned)clustID, (unsigned)mCapa.mInstID,
           (unsigned)count);
    return sipRtn_OK;
}

// Ends only contexts this process gave: a row's mTDlgId may be the mate's
// number, naming a context of another dialog here.
SipRtn SipDlgDataMgr::mClearData(xui8 clustID)
{
    const char* fn = "SipDlgDataMgr::mClearData";
    if (mShm == nullptr || mShm->mShmUId == nullptr) {
        TO_MIN("<%s> : Not initialized.", fn);
        return sipRtn_NotInit;
    }
    SipDlgShmUId* tbl = mShm->mShmUId;
    SipDlgCTX*    c = nullptr;
    xi32          uid = 0;
    tbl->mRewind(clustID);
    while (tbl->mNext(clustID, &c, &uid)) {
        if (sipDlgUtilGetInstId(c->mDlgId) != mCapa.mInstID)
            continue;
        const xui32 tctxId = c->mTDlgId;
        if (SipDlgTCtx* t = mOwnTCTX(c))
            t->mTermAll();
        else
            TO_DEB0("<%s> : dialog(%lu) T-Ctx(%u) not found", fn, (unsigned long)c->mDlgId, tctxId);
    }
    return sipRtn_OK;
}
