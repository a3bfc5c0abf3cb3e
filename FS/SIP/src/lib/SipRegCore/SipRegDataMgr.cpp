// Opening and closing the registration segment for the registration core,
// and the clusters the core serves.
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"

#include <new>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "SipRegSpan.h"

namespace {
const char kSrc[] = "SipRegDataMgr.cpp";
} // namespace

Boolean SipRegDataMgr::mInitialize(SipCapaInfo* pCapaInfo)
{
    SipRegSpan span(kSrc, "SipRegDataMgr::mInitialize", __LINE__);
    if (pCapaInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCapaInfo");
        return uFalse;
    }
    // An existing context manager is reused, so mInitialize may run again after a failure. A
    // failed mInit or mOpen leaves the object allocated, and mTerminate is what frees it.
    if (mRegCtxMgr == nullptr)
        mRegCtxMgr = new (std::nothrow) SipRegCtxMgr();
    if (mRegCtxMgr == nullptr || !mRegCtxMgr->mInit(pCapaInfo)) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "FAIL mRegCtxMgr->mInit");
        return uFalse;
    }
    // mCreateShm alone decides whether this process opens the segment as its master or joins it as
    // a user.
    Boolean isMaster = pCapaInfo->mCreateShm ? uTrue : uFalse;
    if (!mRegCtxMgr->mOpen(isMaster)) {
        ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "FAIL mRegCtxMgr->mOpen(isShmMaster:%s)", isMaster ? "true" : "false");
        return uFalse;
    }
    return uTrue;
}

void SipRegDataMgr::mTerminate()
{
    SipRegSpan span(kSrc, "SipRegDataMgr::mTerminate", __LINE__);
    if (mRegCtxMgr == nullptr)
        return;
    // mTerm has to come before the delete, and the pointer is cleared so that a second mTerminate
    // returns early and a later mInitialize allocates anew.
    mRegCtxMgr->mTerm();
    delete mRegCtxMgr;
    mRegCtxMgr = nullptr;
}

Boolean SipRegEntity::mCheckClustId(xui8 clustId)
{
    SipRegSpan span(kSrc, "SipRegEntity::mCheckClustId", __LINE__);
    // The count is clamped to the array's size, so the loop stays inside mClustInfo even if
    // mClustCnt holds a larger number. With a count of 0 each ID is unknown.
    xui32      cnt = mClustCnt;
    if (cnt > sizeof(mClustInfo) / sizeof(mClustInfo[0]))
        cnt = sizeof(mClustInfo) / sizeof(mClustInfo[0]);
    for (xui32 i = 0; i < cnt; i++)
        if (mClustInfo[i].mId == clustId)
            return uTrue;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "unknown cluster ID(clustId:%d)", (int)clustId);
    return uFalse;
}
