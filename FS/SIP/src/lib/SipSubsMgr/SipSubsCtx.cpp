// A fresh subscription context's initial data.
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipFnSpan.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

namespace {
// Fills a context row that already has its subscription id: it checks the arguments, logs the
// values, stores them and then takes over the service parameters.
const char kSrc[] = "SipSubsCtx.cpp";
} // namespace

// A null context, a zero subsId or a zero dlgId is refused before anything is written, so a failed
// call leaves the row as it was. instId and clustId are only logged here, not set.
Boolean sipSubsInitCtx(SipSubsCtx* pSubsCtx, SipSubsType subsType, SipDlgId dlgId, SipSubsState subsState,
                       const xc8* evtId)
{
    SipFnSpan span(kSrc, "sipSubsInitCtx", __LINE__);
    if (pSubsCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pSubsCtx");
        return uFalse;
    }
    if (pSubsCtx->subsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipSubsId is invalid");
        return uFalse;
    }
    if (dlgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipDlgId is invalid");
        return uFalse;
    }
    if (evtId == nullptr)
        evtId = SIP_SUBS_NULL_EVT_ID;
    unsigned long id = (unsigned long)pSubsCtx->subsId;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc,
         "==================== SUBSCRIPTION INIT DATA(subsId:0x%lx) ========================", id);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-subsId(0x%lx)", id);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-instId(%d)", (int)pSubsCtx->instId);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-clustId(%d)", (int)pSubsCtx->clustId);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-subsType(%s)", STR_SipSubsType(subsType));
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-dlgId(0x%lx)", (unsigned long)dlgId);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-subsState(%s)", STR_SipSubsState(subsState));
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-evtId(%s)", evtId);
    pSubsCtx->subsType = subsType;
    pSubsCtx->subsState = subsState;
    pSubsCtx->dlgId = dlgId;
    // strncpy adds no terminator when the id fills the space, so the last byte is set by hand; a
    // longer id is cut to the field size minus one.
    if (evtId[0] != '\0') {
        strncpy(pSubsCtx->evtId, evtId, sizeof(pSubsCtx->evtId) - 1);
        pSubsCtx->evtId[sizeof(pSubsCtx->evtId) - 1] = '\0';
    }
    sipUtilGetTimeOfDay(&pSubsCtx->timeInfo.initSubsTime);
    // Later parameter changes do not reach this record.
    SipSubsEntity* ent = SipSubsEntity::sInstance;
    // Both branches fill scParm, which the expiry below reads.
    if (ent != nullptr)
        pSubsCtx->scParm = ent->mScParm;
    else
        sipSubsGetDefaultParm(&pSubsCtx->scParm);
    // Has to follow the parameter copy. For a notifier, expires is not written here.
    if (subsType == sipSubsType_Subscriber)
        pSubsCtx->expires = pSubsCtx->scParm.mDefaultSubsExpires;
    return uTrue;
}
