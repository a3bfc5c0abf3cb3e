// The subscription manager's HA hooks, called by the SIP switch-over: load
// and sync when a cluster is taken over, clear when it goes standby.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipFnSpan.h"
#include "FS/SIP/SipCom/SipHaRows.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"

namespace {

const char kSrc[] = "SipSubsHa.cpp";

// Added to a notifier's wait after a take-over.
constexpr xui32 kSyncMarginSec = 3;

SipRtn answer(Boolean (SipSubsEntity::*op)(xui8), xui8 clustId)
{
    return sipHaAnswer(SipSubsEntity::valid(), op, clustId);
}

SubsShmUId* pool(SipSubsDataMgr* dm)
{
    return dm != nullptr && dm->mSubsCtxMgr != nullptr ? dm->mSubsCtxMgr->mSubsShmUId : nullptr;
}

// The used rows of the cluster's part that belong to instId, in slot order;
// visit may remove the row it is given.
template <class Fn> void forOwnRows(SubsShmUId* p, xui8 clustId, xui8 instId, Fn&& visit)
{
    sipHaForOwnRows(p, clustId, instId, &SipSubsCtx::subsId, visit);
}

void logHold(const char* when, SubsShmUId* p, xui8 clustId)
{
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ %s :: clustId(%d) SUBS_SHM_UID->mGetHoldEleNum(%u)", when, (int)clustId,
              (unsigned)p->mGetHoldEleNum(clustId));
}

// A timer slot of the mate's process is forgotten, never cancelled, before
// the timer is armed here; one this process armed (a sync run before) is
// cancelled. The expiry counts from now.
void rearm(SipSubsCtx* c, SipSubsTimerId id, xui32 sec, xui64 expireSec, const timeval& now)
{
    sipSubsCancelTimer(c, id);
    c->timer.tmVal[id] = 0;
    sipSubsSetTimer(c, id, sec);
    c->timeInfo.expireTime.tv_sec = now.tv_sec + (time_t)expireSec;
    c->timeInfo.expireTime.tv_usec = now.tv_usec;
}

} // namespace

SipRtn sipSubsLoadData(xui8 clustId) { return answer(&SipSubsEntity::mLoadSubsData, clustId); }
SipRtn sipSubsSyncWithUser(xui8 clustId) { return answer(&SipSubsEntity::mSyncWithUser, clustId); }
SipRtn sipSubsClearData(xui8 clustId) { return answer(&SipSubsEntity::mClearAllSubs, clustId); }

Boolean SipSubsEntity::mLoadSubsData(xui8 clustId)
{
    SipFnSpan span(kSrc, "SipSubsEntity::mLoadSubsData", __LINE__);
    if (mSubsDataMgr == nullptr || !mCheckClustId(clustId))
        return uFalse;
    SipHaStatus sts = sipHaStatus_Init;
    if (sipGetHaStatus(mSipEntity, clustId, &sts) != sipRtn_OK)
        return uFalse;
    if (sts == sipHaStatus_Init || sts == sipHaStatus_Standby) {
        mSubsDataMgr->mLoadSubsCtx(clustId, mInstId);
        // The dialogs' NeedSync comes before sync and finds a set's members
        // through the index, which nothing replicates.
        mSubsDataMgr->mRebuildMultiSubsUId(clustId, mInstId);
    }
    return uTrue;
}

Boolean SipSubsEntity::mSyncWithUser(xui8 clustId)
{
    SipFnSpan span(kSrc, "SipSubsEntity::mSyncWithUser", __LINE__);
    if (mSubsDataMgr == nullptr || !mCheckClustId(clustId))
        return uFalse;
    SubsShmUId* p = pool(mSubsDataMgr);
    if (p == nullptr)
        return uFalse;
    if (p->mGetHoldEleNum(clustId) == 0)
        return uTrue;
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    xi32 synced = 0, unsynced = 0;
    forOwnRows(p, clustId, mInstId, [&](SipSubsCtx* c) {
        if (c->flags.needSyncWithDlg) {
            // Its dialog did not come back: nothing to unbind.
            sipSubsRemoveCtxNoDlgUnbind(c, uFalse);
            unsynced++;
            return;
        }
        if (c->expires == 0) {
            sipSubsRemoveCtx(c, uFalse);
            return;
        }
        // Synced by an earlier run of this take-over (one tried again): its
        // timer, its expiry and the user's NeedSync stand; another margin
        // would push the expiry further at every run.
        const bool isSubscriber = c->subsType == sipSubsType_Subscriber;
        if (sipSubsTimerIsOwn(c, isSubscriber ? sipSubsTimerId_Subs_refresh : sipSubsTimerId_Refresh_await)) {
            synced++;
            return;
        }
        if (isSubscriber) {
            rearm(c, sipSubsTimerId_Subs_refresh, (xui32)(((xui64)c->expires * 2) / 3), c->expires, now);
        } else {
            const timeval& exp = c->timeInfo.expireTime;
            bool           ahead = exp.tv_sec > now.tv_sec || (exp.tv_sec == now.tv_sec && exp.tv_usec > now.tv_usec);
            xui64          left = ahead ? (xui64)(exp.tv_sec - now.tv_sec) : c->subsId % 10;
            rearm(c, sipSubsTimerId_Refresh_await, (xui32)(left + kSyncMarginSec), left + kSyncMarginSec, now);
        }
        SipSubsEvt evt;
        memset(&evt, 0, sizeof(evt));
        evt.evtId = sipSubsEvtId_NeedSync;
        const SipSubsId id = c->subsId;
        mSubsEvtHandler(id, evt, 0, nullptr, nullptr, 0);
        synced++;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "total sync subs(%d) total unsynced subs(%d)", (int)synced, (int)unsynced);
    mSubsDataMgr->mRebuildMultiSubsUId(clustId, mInstId);
    return uTrue;
}

Boolean SipSubsEntity::mClearAllSubs(xui8 clustId)
{
    SipFnSpan span(kSrc, "SipSubsEntity::mClearAllSubs", __LINE__);
    if (mSubsDataMgr == nullptr || !mCheckClustId(clustId))
        return uFalse;
    mSubsDataMgr->mUnloadSubsCtx(clustId, mInstId);
    return uTrue;
}

void SipSubsDataMgr::mLoadSubsCtx(xui8 clustId, xui8 instId)
{
    SipFnSpan   span(kSrc, "SipSubsDataMgr::mLoadSubsCtx", __LINE__);
    SubsShmUId* p = pool(this);
    // Replicated rows carry no mark of their own: the count is rebuilt from
    // the rows under the part's lock.
    if (p == nullptr || !p->mForceRebuild(clustId)) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "FAIL SUBS_SHM_UID->mRebuild(clustId:%u)", (unsigned)clustId);
        return;
    }
    if (p->mGetHoldEleNum(clustId) == 0)
        return;
    logHold("BEFORE", p, clustId);
    xui32 stable = 0, unstable = 0;
    forOwnRows(p, clustId, instId, [&](SipSubsCtx* c) {
        if (c->subsState == sipSubsState_Subscribed) {
            c->flags.needSyncWithDlg = 1;
            stable++;
            return;
        }
        // The slots hold the mate's timer ids: nothing to cancel here.
        sipSubsRemoveCtx(c, uFalse);
        unstable++;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ stable subs count:%u unstable subs count:%u (clustId:%d instId:%d) ",
              (unsigned)stable, (unsigned)unstable, (int)clustId, (int)instId);
    logHold("AFTER", p, clustId);
}

void SipSubsDataMgr::mUnloadSubsCtx(xui8 clustId, xui8 instId)
{
    SipFnSpan   span(kSrc, "SipSubsDataMgr::mUnloadSubsCtx", __LINE__);
    SubsShmUId* p = pool(this);
    if (p == nullptr || p->mGetHoldEleNum(clustId) == 0)
        return;
    logHold("BEFORE", p, clustId);
    xui32 stable = 0, unstable = 0;
    forOwnRows(p, clustId, instId, [&](SipSubsCtx* c) {
        sipSubsCancelTimer(c, sipSubsTimerId_Max);
        (c->subsState == sipSubsState_Subscribed ? stable : unstable)++;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ stable subs count:%u unstable subs count:%u (clustId:%d instId:%d) ",
              (unsigned)stable, (unsigned)unstable, (int)clustId, (int)instId);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ clustId(%d) SUBS_SHM_UID->mGetHoldEleNum(%u)", (int)clustId,
              (unsigned)p->mGetHoldEleNum(clustId));
}

Boolean SipSubsDataMgr::mRebuildMultiSubsUId(xui8 clustId, xui8 instId)
{
    SipFnSpan     span(kSrc, "SipSubsDataMgr::mRebuildMultiSubsUId", __LINE__);
    SubsShmUId*   p = pool(this);
    MultiSubsUId* idx = mSubsCtxMgr != nullptr ? mSubsCtxMgr->mGetMultiSubsUId(clustId) : nullptr;
    if (p == nullptr || idx == nullptr)
        return uFalse;
    idx->mClean();
    xi32 sets = 0;
    forOwnRows(p, clustId, instId, [&](SipSubsCtx* c) {
        if (c->multiSubsId == 0)
            return;
        SipMultiSubsCtx* set = nullptr;
        if (sipSubsFindMultiSubsCtx(c->multiSubsId, &set)) {
            sipSubsUpdateMultiSubsCtxAddSubs(set, c->subsId);
            return;
        }
        SipMultiSubsCtx fresh{};
        fresh.multiSubsId = c->multiSubsId;
        fresh.subsCnt = 1;
        fresh.subsId[0] = c->subsId;
        xui8 setClust = sipSubsGetClustId(c->multiSubsId);
        xi32 uid = (xi32)(xui32)c->multiSubsId;
        if (!sipSubsSetMultiSubsCtx(setClust, uid, &fresh)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipSubsSetMultiSubsCtx(multiSubsId:0x%lx clustId:%d uid:%d)",
                 (unsigned long)c->multiSubsId, (int)setClust, (int)uid);
            return;
        }
        sets++;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ total multi-subs count:%d(clusterId:%d instId:%d) ", (int)sets, (int)clustId,
              (int)instId);
    return uTrue;
}
