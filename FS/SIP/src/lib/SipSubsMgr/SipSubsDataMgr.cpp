// Opening and closing the subscription segment for the subscription
// manager, and the clusters the manager serves.
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"

#include <new>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipFnSpan.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

namespace {
const char kSrc[] = "SipSubsDataMgr.cpp";
} // namespace

// Creates the context manager once, then initializes it and opens the segment. On failure the
// object stays allocated, so a repeated call reuses it and mTerminate still releases it.
Boolean SipSubsDataMgr::mInitialize(SipCapaInfo* pCapaInfo)
{
    SipFnSpan span(kSrc, "SipSubsDataMgr::mInitialize", __LINE__);
    if (pCapaInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCapaInfo");
        return uFalse;
    }
    if (mSubsCtxMgr == nullptr)
        mSubsCtxMgr = new (std::nothrow) SipSubsCtxMgr();
    // The non-throwing new reports lack of memory as null, which joins the failed mInit in one
    // branch.
    if (mSubsCtxMgr == nullptr || !mSubsCtxMgr->mInit(pCapaInfo)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mSubsCtxMgr->mInit");
        return uFalse;
    }
    Boolean isMaster = pCapaInfo->mCreateShm ? uTrue : uFalse;
    if (!mSubsCtxMgr->mOpen(isMaster, uTrue)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mSubsCtxMgr->mOpen(isShmMaster:%s)", isMaster ? "true" : "false");
        return uFalse;
    }
    return uTrue;
}

// Clearing the pointer makes a second call harmless and lets later context operations find the
// tables closed.
void SipSubsDataMgr::mTerminate()
{
    SipFnSpan span(kSrc, "SipSubsDataMgr::mTerminate", __LINE__);
    if (mSubsCtxMgr == nullptr)
        return;
    mSubsCtxMgr->mTerm();
    delete mSubsCtxMgr;
    mSubsCtxMgr = nullptr;
}

// True only for a cluster in the configured list; without a data manager no cluster is accepted.
Boolean SipSubsEntity::mCheckClustId(xui8 clustId)
{
    SipFnSpan span(kSrc, "SipSubsEntity::mCheckClustId", __LINE__);
    if (mSubsDataMgr == nullptr)
        return uFalse;
    xui32 cnt = mClustCnt;
    // The count is capped at the array size, so the loop cannot read past mClustInfo.
    if (cnt > sizeof(mClustInfo) / sizeof(mClustInfo[0]))
        cnt = sizeof(mClustInfo) / sizeof(mClustInfo[0]);
    for (xui32 i = 0; i < cnt; i++)
        if (mClustInfo[i].mId == clustId)
            return uTrue;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "unknwon cluster ID (clustId:%d)", (int)clustId);
    return uFalse;
}
