// Opening and closing the call pool for the call manager.
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"

#include <new>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"

namespace {

// Allocates the call context manager, initialises it from the stack's capacity data, opens it as
// master or not, and publishes it in g_sipCallCtxEnv only once all of that has succeeded;
// termination withdraws it there before closing and deleting it.
const char kSrc[] = "SipCallDataMgr.cpp";

} // namespace

Boolean SipCallDataMgr::mInitialize(SipCapaInfo* pCapaInfo)
{
    if (pCapaInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCapaInfo");
        return uFalse;
    }
    // A manager kept from an earlier attempt is reused, so a failed start can be repeated;
    // mTerminate frees it.
    if (mCallCtxMgr == nullptr && (mCallCtxMgr = new (std::nothrow) SipCallCtxMgr()) == nullptr) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mCallCtxMgr->mInit");
        return uFalse;
    }
    if (!mCallCtxMgr->mInit(pCapaInfo)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mCallCtxMgr->mInit");
        return uFalse;
    }
    Boolean isMaster = pCapaInfo->mCreateShm ? uTrue : uFalse;
    if (!mCallCtxMgr->mOpen(isMaster)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL mCallCtxMgr->mOpen(isShmMaster:%s)", isMaster ? "true" : "false");
        return uFalse;
    }
    g_sipCallCtxEnv.mCtxMgr = mCallCtxMgr;
    return uTrue;
}

void SipCallDataMgr::mTerminate()
{
    if (mCallCtxMgr == nullptr)
        return;
    // Cleared only when it is this manager's own pointer; one published by another stays.
    if (g_sipCallCtxEnv.mCtxMgr == mCallCtxMgr)
        g_sipCallCtxEnv.mCtxMgr = nullptr;
    mCallCtxMgr->mTerm();
    delete mCallCtxMgr;
    mCallCtxMgr = nullptr;
}
