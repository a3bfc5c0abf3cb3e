// Take-over of a cluster's calls: on the side becoming active the load keeps
// this instance's answered calls (waiting for their dialog to come back) and
// drops the rest, the sync drops what no dialog claimed, re-arms the session
// timers and tells the user; the side becoming standby cancels its timers.
#include <cstring>
#include <sys/time.h>

#include "BASE/Util/ULog.h"
#include "SipCallSpan.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipEntity.h"

namespace {

const char kSrc[] = "SipCallTakeover.cpp";

// A switch-over's steps are facts of the node, told whole every time.
#define TO_MAJ(...) ULOG_NODE(LOG_MAJ, MOD_LIBPS, kSrc, __VA_ARGS__)

// Entry and exit lines of one function.
struct Span : SipCallSpan {
    Span(const char* fn, int line) : SipCallSpan(kSrc, fn, line) {}
};

CallShmUId* poolOf(SipCallDataMgr* mgr) { return mgr->mCallCtxMgr != nullptr ? mgr->mCallCtxMgr->mShmUId : nullptr; }

// A step on one of the manager's clusters needs the pool and the cluster.
SipCallDataMgr* dataMgrFor(SipCallEntity* ent, xui8 clustId)
{
    if (ent->mCallDataMgr == nullptr || poolOf(ent->mCallDataMgr) == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "%s is NULL", "mCallDataMgr");
        return nullptr;
    }
    return ent->mCheckClustId(clustId) ? ent->mCallDataMgr : nullptr;
}

// Seconds of the delay that re-arms a session timer: what was left plus 5 s,
// or a spread of a few seconds by call id when the moment has passed.
xui32 rearmDelay(time_t due, time_t now, xui32 spread) { return now < due ? (xui32)(due - now + 5) : spread + 3; }

SipRtn hookRtn(Boolean (SipCallEntity::*step)(xui8), xui8 clustId)
{
    SipCallEntity* ent = SipCallEntity::sInstance;
    if (ent == nullptr)
        return sipRtn_NotExist;
    return (ent->*step)(clustId) ? sipRtn_OK : sipRtn_InternalErr;
}

} // namespace

// --- Data manager ------------------------------------------------------------------------------

namespace {

// Walks the cluster's calls of one instance between the before and after
// lines; step tells whether a call counts as stable.
template <class Step>
void walkInstance(CallShmUId* tbl, xui8 clustId, xui8 instId, Step step)
{
    xui32 held = tbl->mGetHoldEleNum(clustId);
    if (held == 0)
        return;
    TO_MAJ("@@@ BEFORE :: clusterId(%d) CALL_CTX_UID->mGetHoldEleNum(%u)", (int)clustId, (unsigned)held);
    xui32       stable = 0, unstable = 0;
    SipCallCtx* c = nullptr;
    xi32        uid = 0;
    tbl->mRewind(clustId);
    while (tbl->mNext(clustId, &c, &uid)) {
        if (c->instId != instId)
            continue;
        if (step(c))
            stable++;
        else
            unstable++;
    }
    TO_MAJ("@@@ stable call count:%u unstable call count:%u (clusterId:%d instId:%d) ", (unsigned)stable,
           (unsigned)unstable, (int)clustId, (int)instId);
    TO_MAJ("@@@ AFTER :: clusterId(%d) CALL_CTX_UID->mGetHoldEleNum(%u)", (int)clustId,
           (unsigned)tbl->mGetHoldEleNum(clustId));
}

} // namespace

void SipCallDataMgr::mLoadCallCtx(xui8 clustId, xui8 instId)
{
    Span        span("SipCallDataMgr::mLoadCallCtx", __LINE__);
    CallShmUId* tbl = poolOf(this);
    // The rows came from the mate's replication, which marks nothing.
    if (tbl == nullptr || !tbl->mForceRebuild(clustId)) {
        TO_MAJ("FAIL CALL_CTX_UID->mRebuild(clustId:%u)", (unsigned)clustId);
        return;
    }
    walkInstance(tbl, clustId, instId, [](SipCallCtx* c) {
        if (c->callState != sipCallState_Confirmed) {
            (void)sipCallRemoveCtx(c, uFalse);
            return false;
        }
        // The user pointer stays: users keep an id of their own context
        // there, which names it in this process too.
        sipCallFlagSet(&c->flags, sipCallFlag_needSyncWithDlg);
        return true;
    });
}

void SipCallDataMgr::mUnloadCallCtx(xui8 clustId, xui8 instId)
{
    Span        span("SipCallDataMgr::mUnloadCallCtx", __LINE__);
    CallShmUId* tbl = poolOf(this);
    if (tbl == nullptr)
        return;
    walkInstance(tbl, clustId, instId, [](SipCallCtx* c) {
        sipCallCancelTimer(c, sipCallTimerId_Max);
        return c->callState == sipCallState_Confirmed;
    });
}

// --- Manager steps -----------------------------------------------------------------------------

Boolean SipCallEntity::mLoadCallData(xui8 clustId)
{
    Span            span("SipCallEntity::mLoadCallData", __LINE__);
    SipCallDataMgr* dm = dataMgrFor(this, clustId);
    if (dm == nullptr)
        return uFalse;
    SipHaStatus sts = sipHaStatus_Init;
    SipRtn      rtn = sipGetHaStatus(mSipEntity, clustId, &sts);
    if (rtn != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "FAIL sipGetHaStatus(clustId:%u rtn:%s)", (unsigned)clustId, STR_SipRtn(rtn));
        return uFalse;
    }
    if (sts == sipHaStatus_Init || sts == sipHaStatus_Standby)
        dm->mLoadCallCtx(clustId, mInstId);
    return uTrue;
}

Boolean SipCallEntity::mSyncWithUser(xui8 clustId)
{
    Span            span("SipCallEntity::mSyncWithUser", __LINE__);
    SipCallDataMgr* dm = dataMgrFor(this, clustId);
    if (dm == nullptr)
        return uFalse;
    CallShmUId* tbl = poolOf(dm);
    if (tbl->mGetHoldEleNum(clustId) == 0)
        return uTrue;
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    const time_t now = tv.tv_sec;
    int          synced = 0, unsynced = 0;
    SipCallEvt   evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = sipCallEvtId_NeedSync;
    SipCallCtx* c = nullptr;
    xi32        uid = 0;
    tbl->mRewind(clustId);
    while (tbl->mNext(clustId, &c, &uid)) {
        if (c->instId != mInstId)
            continue;
        if (sipCallFlagIsSet(c->flags, sipCallFlag_needSyncWithDlg)) {
            // No dialog came back for it: nothing the user could act on.
            (void)sipCallRemoveCtxNoDlgUnbind(c, uFalse);
            unsynced++;
            continue;
        }
        // The mate's timer ids; those of the other four stay, as stopping a
        // timer first checks it is this call's. One this process armed (a
        // sync run before) is cancelled first.
        sipCallCancelTimer(c, sipCallTimerId_Sess_refresh_await);
        sipCallCancelTimer(c, sipCallTimerId_Sess_expiration_await);
        c->timer.tmVal[sipCallTimerId_Sess_refresh_await] = 0;
        c->timer.tmVal[sipCallTimerId_Sess_expiration_await] = 0;
        if (sipCallFlagIsSet(c->flags, sipCallFlag_isSessTimer) && c->sessExpiresVal != 0) {
            c->cseqOfSessRefreshReq = 0;
            xui32 delay = rearmDelay(c->sessExpirationTime, now, (xui32)(c->callId & 31));
            (void)sipCallSetTimer(c, sipCallTimerId_Sess_expiration_await, delay);
            c->sessExpirationTime = now + delay;
            if (c->ccParm.mActUAOnSessTimer && c->detSessRefresher == sipCallSessRefresher_Local) {
                delay = rearmDelay(c->sessUpdateTime, now, (xui32)(c->callId % 5));
                (void)sipCallSetTimer(c, sipCallTimerId_Sess_refresh_await, delay);
                c->sessUpdateTime = now + delay;
            }
            (void)sipCallSyncCtx(c);
        }
        const SipCallId callId = c->callId;
        if (mCallEvtHandler != nullptr) {
            mCallEvtHandler(callId, evt, 0, nullptr, nullptr, 0);
            // The user may have walked the pool: go on after this call's slot.
            tbl->mRewindKey(clustId, uid);
        }
        synced++;
    }
    TO_MAJ("total sync call(%d) total unsynced call(%d)", synced, unsynced);
    return uTrue;
}

Boolean SipCallEntity::mClearAllCalls(xui8 clustId)
{
    Span            span("SipCallEntity::mClearAllCalls", __LINE__);
    SipCallDataMgr* dm = dataMgrFor(this, clustId);
    if (dm == nullptr)
        return uFalse;
    dm->mUnloadCallCtx(clustId, mInstId);
    return uTrue;
}

// --- Hooks of the switch-over ------------------------------------------------------------------

SipRtn sipCallLoadData(xui8 clustId) { return hookRtn(&SipCallEntity::mLoadCallData, clustId); }

SipRtn sipCallSyncWithUser(xui8 clustId) { return hookRtn(&SipCallEntity::mSyncWithUser, clustId); }

SipRtn sipCallClearData(xui8 clustId) { return hookRtn(&SipCallEntity::mClearAllCalls, clustId); }
