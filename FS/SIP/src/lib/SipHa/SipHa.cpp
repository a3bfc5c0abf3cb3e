// The SIP HA switch-over of one cluster.
#include "FS/SIP/SipHa/SipHa.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"

namespace {

// Passed as the source name to every log call here, in place of a path that would depend on the
// build.
const char kSrc[] = "SipHa.cpp";

// One step of a switch-over: its hook, logged as "[TAG] <what>". Each
// manager's steps are facts of the node, written whole every time.
bool step(const char* fn, const char* tag, SipHaHookFn hook, xui8 clustId,
          const char* failText, const char* okText, SipRtn* pRtn)
{
    // On failure the hook's code goes to *pRtn and the caller returns it. On success *pRtn is left
    // alone, so it keeps the OK it started with. The bool lets the caller chain steps with &&,
    // where the first failure keeps the next step from running.
    SipRtn rtn = hook(clustId);
    if (rtn != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : [%s] %s. err(%u:%s)", fn, tag, failText, (unsigned)rtn,
                  STR_SipRtn(rtn));
        *pRtn = rtn;
        return false;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : [%s] %s", fn, tag, okText);
    return true;
}

bool load(const char* fn, const char* tag, SipHaHookFn hook, xui8 clustId, SipRtn* pRtn)
{
    return step(fn, tag, hook, clustId, "Load Data Fail", "DATA LOADED", pRtn);
}

bool sync(const char* fn, const char* tag, SipHaHookFn hook, xui8 clustId, SipRtn* pRtn)
{
    return step(fn, tag, hook, clustId, "Sync Data Fail", "SYNC COMPLETED", pRtn);
}

// A clear that fails is logged and the standby goes on.
void clear(const char* fn, const char* tag, SipHaHookFn hook, xui8 clustId)
{
    // Returns nothing, so a caller cannot stop on a failed clear by mistake. Success writes no
    // line, unlike a successful load or sync.
    SipRtn rtn = hook(clustId);
    if (rtn != sipRtn_OK)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : [%s] Clear Data fail. err(%u:%s)", fn, tag, (unsigned)rtn,
                  STR_SipRtn(rtn));
}

// The entity and the cluster's old status when the operation goes on (the
// start line written); otherwise null with the answer: no entity, no known
// cluster, or OK when the cluster already has the status wanted.
SipEntity* begin(const char* fn, xui8 clustId, SipHaStatus want, SipHaStatus* pSts, SipRtn* pRtn)
{
    // Both switch-overs start here and read a null result as "return *pRtn now". That covers real
    // failures and the harmless repeat alike, so the callers need no case of their own for a
    // cluster that is already in the wanted status.
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<%s> begin ", fn);
    SipEntity* pEntity = getSipEntity();
    if (pEntity == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
                  "<%s> : SipRegCore & SipCallMgr & SipSubsMgr is not used  or not initalized.", fn);
        *pRtn = sipRtn_NotInit;
        return nullptr;
    }
    SipRtn rtn = sipGetHaStatus(pEntity, clustId, pSts);
    if (rtn != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : GetHaStatus with cluster(%u) fail. err(%u:%s)", fn,
                  (unsigned)clustId, (unsigned)rtn, STR_SipRtn(rtn));
        *pRtn = rtn;
        return nullptr;
    }
    // A repeated request ends here with OK before any hook has run. Without this check a second
    // activation would load all the data again over contexts in use.
    if (*pSts == want) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : Cluster(%u) is already %s. no action", fn, (unsigned)clustId,
             STR_SipHaStatus(want));
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<%s> end ", fn);
        *pRtn = sipRtn_OK;
        return nullptr;
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : Cluster(%u) %s start to change %s", fn, (unsigned)clustId,
              STR_SipHaStatus(*pSts), want == sipHaStatus_Active ? "Active" : "Standby");
    return pEntity;
}

// The status change that ends both operations.
SipRtn finish(const char* fn, SipEntity* pEntity, xui8 clustId, SipHaStatus sts)
{
    // Runs after the hooks, so every hook still sees the old status and a cluster does not count
    // as switched while its data is half loaded. If setting the status fails, the work of the
    // hooks is not undone and the error goes to the caller.
    SipRtn rtn = sipSetHaStatus(pEntity, clustId, sts);
    if (rtn != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : SetHaStatus with cluster(%u) fail. err(%u:%s)", fn,
                  (unsigned)clustId, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<%s> : Cluster(%u) end to change %s", fn, (unsigned)clustId,
              STR_SipHaStatus(sts));
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<%s> end ", fn);
    return sipRtn_OK;
}

} // namespace

// The entries fill SipHaHooks by position: load, sync, clear for registration, call, subscription
// and dialog, then the end of transactions. Load and sync hooks have the same type, so two swapped
// entries would still compile and only run in the wrong order.
const SipHaHooks g_sipHaMgrHooks = {
    sipRegLoadData,  sipRegSyncWithUser,  sipRegClearData,  sipCallLoadData, sipCallSyncWithUser,
    sipCallClearData, sipSubsLoadData,    sipSubsSyncWithUser, sipSubsClearData, sipDlgLoadData,
    sipDlgSyncWithUser, sipDlgClearData, sipTermTrsCID,
};
// Each switch-over reads this pointer when it starts, so pointing it at another table redirects
// the steps without a change to the order coded below.
const SipHaHooks* g_sipHaHooks = &g_sipHaMgrHooks;

// Null makes begin() answer sipRtn_NotInit. A registration core that exists without an entity
// therefore blocks the switch-over, even if the dialog layer has one.
SipEntity* getSipEntity()
{
    // No fall-back once the registration core exists: its entity decides.
    if (SipRegEntity::sInstance != nullptr)
        return SipRegEntity::sInstance->mSipEntity;
    // Reached only without a registration core, for nodes that run calls or subscriptions alone.
    SipDlgEntity* pDlg = SipDlgEntity::sGetInstance();
    return pDlg != nullptr ? pDlg->mSipEntity : nullptr;
}

// A manager counts as used when its instance pointer is set. The word is zeroed first, so whatever
// the caller had in it is lost; a null pointer returns before anything is written or logged. A
// node with the call manager alone gets 0x00000002.
void getUsed(xui32* flag)
{
    if (flag == nullptr)
        return;
    static const char fn[] = "getUsed";
    *flag = 0;
    if (SipRegEntity::sInstance != nullptr) {
        *flag |= SIP_HA_USED_REG;
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : SipRegCore(%p) is used", fn, (void*)SipRegEntity::sInstance);
    }
    if (SipCallEntity::sInstance != nullptr) {
        *flag |= SIP_HA_USED_CALL;
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : SipCallMgr(%p) is used", fn, (void*)SipCallEntity::sInstance);
    }
    if (SipSubsEntity::sInstance != nullptr) {
        *flag |= SIP_HA_USED_SUBS;
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : SipSubsMgr(%p) is used", fn, (void*)SipSubsEntity::sInstance);
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : flag(0x%08x)", fn, *flag);
}

// With all three managers the order is registration load and sync, call load, subscription load,
// dialog load and sync, call sync, subscription sync. The first failure returns its code at once:
// later steps do not run, earlier ones are not undone, and the status stays as it was, so the next
// call starts again from the first step.
SipRtn sipHaSetActive(xui8 clustId)
{
    static const char fn[] = "sipHaSetActive";
    SipHaStatus sts = sipHaStatus_Init;
    SipRtn      rtn = sipRtn_OK;
    SipEntity*  pEntity = begin(fn, clustId, sipHaStatus_Active, &sts, &rtn);
    if (pEntity == nullptr)
        return rtn;

    xui32 used = 0;
    getUsed(&used);
    // The table is bound once, so all steps of this switch-over come from the same set of hooks.
    const SipHaHooks& h = *g_sipHaHooks;
    const bool reg = (used & SIP_HA_USED_REG) != 0;
    const bool call = (used & SIP_HA_USED_CALL) != 0;
    const bool subs = (used & SIP_HA_USED_SUBS) != 0;
    // Calls and subscriptions load before their dialogs and sync after them.
    if (reg && !(load(fn, "REG", h.mRegLoad, clustId, &rtn) && sync(fn, "REG", h.mRegSync, clustId, &rtn)))
        return rtn;
    if (call && !load(fn, "CALL", h.mCallLoad, clustId, &rtn))
        return rtn;
    if (subs && !load(fn, "SUBS", h.mSubsLoad, clustId, &rtn))
        return rtn;
    // Dialogs belong to calls and subscriptions together, so either manager brings in these two
    // steps and they run once even when both exist. A node with registration alone skips them.
    if ((call || subs) &&
        !(load(fn, "DIALOG", h.mDlgLoad, clustId, &rtn) && sync(fn, "DIALOG", h.mDlgSync, clustId, &rtn)))
        return rtn;
    if (call && !sync(fn, "CALL", h.mCallSync, clustId, &rtn))
        return rtn;
    if (subs && !sync(fn, "SUBS", h.mSubsSync, clustId, &rtn))
        return rtn;
    return finish(fn, pEntity, clustId, sipHaStatus_Active);
}

// Unlike activation, nothing after begin() stops this operation: failed clears and a failed
// transaction end are logged, and the cluster still goes to standby. The answer is that of the
// final status change alone.
SipRtn sipHaSetStandby(xui8 clustId)
{
    static const char fn[] = "sipHaSetStandby";
    SipHaStatus sts = sipHaStatus_Init;
    SipRtn      rtn = sipRtn_OK;
    SipEntity*  pEntity = begin(fn, clustId, sipHaStatus_Standby, &sts, &rtn);
    if (pEntity == nullptr)
        return rtn;
    // The mate answers for the cluster from now on.
    sipTrsQuietEnds(pEntity, uTrue);

    const SipHaHooks& h = *g_sipHaHooks;
    // sts is the status from before the change, filled in by begin(). Only a cluster that has been
    // switched at least once has contexts of its own to clear.
    if (sts == sipHaStatus_Init) {
        // Never served here: the rows are the mate's, and clearing them would
        // cancel its timer ids and end contexts its rows name.
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Cluster(%u) never active here. contexts left to the mate", fn,
                  (unsigned)clustId);
    } else {
        xui32 used = 0;
        getUsed(&used);
        const bool call = (used & SIP_HA_USED_CALL) != 0;
        const bool subs = (used & SIP_HA_USED_SUBS) != 0;
        if (used & SIP_HA_USED_REG)
            clear(fn, "REG", h.mRegClear, clustId);
        if (call)
            clear(fn, "CALL", h.mCallClear, clustId);
        if (subs)
            clear(fn, "SUBS", h.mSubsClear, clustId);
        if (call || subs) {
            // Called directly and not through clear(), because this step logs its success as well.
            // It comes after the call and subscription clears and runs once for both managers.
            SipRtn dr = h.mDlgClear(clustId);
            if (dr != sipRtn_OK)
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : [DIALOG] Clear Data fail. err(%u:%s)", fn, (unsigned)dr,
                          STR_SipRtn(dr));
            else
                ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : [DIALOG] Cleared Data OK", fn);
        }
    }
    // Runs for a cluster coming from Init too, since it ends this node's transactions and not the
    // shared contexts. Its error is only logged; the return below replaces it.
    rtn = h.mTermTrs(pEntity, clustId);
    if (rtn != sipRtn_OK)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : [TRS} Clear Data fail. err(%u:%s)", fn, (unsigned)rtn,
                  STR_SipRtn(rtn));
    // Turned off again before the status change. There is no return between the two calls, so the
    // quiet mode cannot stay on after a failed step.
    sipTrsQuietEnds(pEntity, uFalse);
    return finish(fn, pEntity, clustId, sipHaStatus_Standby);
}
