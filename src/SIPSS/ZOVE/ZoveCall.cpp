// The I-CSCF's call contexts.
#include "SIPSS/ZOVE/ZoveCall.h"

#include "BASE/Util/ULog.h"

namespace {
const char kSrc[] = "ZoveCall";
} // namespace

BcmICallCTX* zoveCallFindCTX(BcmBcsmId callId)
{
    static const char fn[] = "zoveCallFindCTX";
    BcmIcscfCtxMgr*   mgr = BcmIcscfCtxMgr::sInstance;
    BcmICallCTX*      ctx = nullptr;
    if (mgr == nullptr || mgr->mCallMgr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is null", fn, "BcmIcscfCtxMgr");
        return nullptr;
    }
    xui8 clust = bcmUtilGetClustId(callId);
    xi32 uid = bcmUtilGetUId(callId);
    if (!mgr->mCallMgr->mFind(clust, uid, &ctx) || ctx == nullptr) {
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
    return bcmUtilIsMyInst(fn, callId) ? ctx : nullptr;
}
