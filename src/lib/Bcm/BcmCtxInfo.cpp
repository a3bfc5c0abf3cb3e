// Context information of a call for the call model's own services, through
// the find hook of the context store of the process's system type.
#include "Bcm/BcmCtxInfo.h"

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"

namespace {

const char kSrc[] = "BcmCtxInfo.cpp";

// One hook per system type. The array starts zeroed, so a type whose store has not registered
// reads as null and bcmCtxGetInfo reports it as not initialized.
BcmCtxFindFn g_findFn[SysType_max] = {};

// The stores of this system's CSCF types, with the texts of their lines.
struct Store {
    const char* mMgr;
    const char* mCallCtx;
};
// Doubles as the filter of supported system types: null means the process has no call context
// store. The records are static, so the returned pointer stays valid.
const Store* storeOf(B_sysType t)
{
    static const Store kPcscf = {"BCM_PCSCF_CTX_MGR", "BCM_PCSCF_CALL_CTX"};
    static const Store kIcscf = {"BCM_ICSCF_CTX_MGR", "BCM_ICSCF_CALL_CTX"};
    static const Store kScscf = {"BCM_SCSCF_CTX_MGR", "BCM_SCSCF_CALL_CTX"};
    switch (t) {
    case SysType_pcscf: return &kPcscf;
    case SysType_icscf: return &kIcscf;
    case SysType_scscf: return &kScscf;
    default: return nullptr;
    }
}

} // namespace

// An out-of-range type is ignored without a line. A null fn removes the hook.
void bcmCtxSetFindFn(B_sysType sysType, BcmCtxFindFn fn)
{
    if ((xui32)sysType < (xui32)SysType_max)
        g_findFn[sysType] = fn;
}

BcmCtxFindFn bcmCtxGetFindFn(B_sysType sysType)
{
    return (xui32)sysType < (xui32)SysType_max ? g_findFn[sysType] : nullptr;
}

// Only ids of call contexts are served. The id is split into cluster and user id, which are the
// keys the hook searches by, and every failure returns uFalse with *pInfo unchanged.
Boolean bcmCtxGetInfo(BcmBcsmId bcsmId, BcmCtxInfo* pInfo)
{
    if (pInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pInfo");
        return uFalse;
    }
    B_bcsmType type = bcmUtilGetBcsmType(bcsmId);
    if (type != BCSM_TYPE_call) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : not supported %s", __func__, STR_B_bcsmType(type));
        return uFalse;
    }
    xui32     clustId = bcmUtilGetClustId(bcsmId);
    xi32      uid = bcmUtilGetUId(bcsmId);
    B_sysType sysType = BcmMain::sInstance ? BcmMain::sInstance->mSysType : SysType_none;
    const Store* store = storeOf(sysType);
    if (store == nullptr) {
        bool named = sysType == SysType_none || sysType == SysType_bgcf;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : not supported %s", __func__, named ? STR_B_sysType(sysType) : "");
        return uFalse;
    }
    BcmCtxFindFn find = g_findFn[sysType];
    if (find == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s is not initialized", __func__, store->mMgr);
        return uFalse;
    }
    // The hook fills a local record, so a lookup that fails halfway cannot leave the caller with
    // partly written information.
    BcmCtxInfo found;
    if (!find(clustId, uid, &found)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s->mFind(%u,%u) fail. err(%s)", __func__, store->mCallCtx, clustId,
             (unsigned)uid, errorData.string);
        return uFalse;
    }
    *pInfo = found;
    return uTrue;
}
