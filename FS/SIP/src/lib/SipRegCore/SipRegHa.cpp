// The registration core's side of a switch-over: load and sync on
// take-over, clear on giving a cluster up.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipHaRows.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegCtxMgr.h"
#include "FS/SIP/SipRegCore/SipRegDataMgr.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegTimer.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegHa.cpp";

// Seconds of the refresh spread over take-over: timers of the bindings
// taken over fall due over this range instead of all at once.
constexpr xui32 kSyncSpreadSec = 90;
constexpr xui32 kSyncMarginSec = 3;

SipRtn answer(Boolean (SipRegEntity::*op)(xui8), xui8 clustId)
{
    return sipHaAnswer(SipRegEntity::sInstance, op, clustId);
}

BindShmUId* pool(SipRegDataMgr* dm)
{
    return dm != nullptr && dm->mRegCtxMgr != nullptr ? dm->mRegCtxMgr->mBindShmUId : nullptr;
}

// Every row of the instance in slot order; visit may remove the row.
template <class Fn> void forOwnRows(BindShmUId* p, xui8 clustId, xui8 instId, Fn&& visit)
{
    sipHaForOwnRows(p, clustId, instId, &SipRegBindCtx::bindId, visit);
}

void logHold(const char* when, BindShmUId* p, xui8 clustId)
{
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ %s :: clusterId(%d) REG_BIND_UID->mGetHoldEleNum(%lu)", when, (int)clustId,
              (unsigned long)p->mGetHoldEleNum(clustId));
}

bool ownId(SipRegBindId id, xui8 instId)
{
    SipRegBindIdType t;
    t.val = id;
    return id != 0 && t.s.instId == instId;
}

// Takes the instance's ids out of every entry of one index part; an entry
// left without ids is deleted in the same locked step.
template <class Tbl, class Val>
void cleanIndex(Tbl* tbl, xui8 clustId, xui8 instId, const char* failLine, const char* what)
{
    if (tbl == nullptr || !tbl->mRewind(clustId, nullptr, 0))
        return;
    void* key = nullptr;
    xui32 keyLen = 0;
    Val*  val = nullptr;
    while (tbl->mNext(clustId, &key, &keyLen, &val) && val != nullptr) {
        bool    deleting = false;
        Boolean ok = tbl->mEdit(clustId, key, keyLen, [&](Val* cur, Val*) -> GenShmHashEdit {
            if (cur == nullptr)
                return genShmHashEdit_Keep;
            for (SipRegBindId& id : cur->mBindList) {
                if (!ownId(id, instId))
                    continue;
                id = 0;
                if (cur->mBindCnt > 0)
                    cur->mBindCnt--;
            }
            deleting = cur->mBindCnt == 0;
            return deleting ? genShmHashEdit_Delete : genShmHashEdit_Keep;
        });
        if (!ok && deleting) {
            xc8 text[SIP_REG_HASH_KEY_LEN + 1];
            memcpy(text, key, keyLen < SIP_REG_HASH_KEY_LEN ? keyLen : SIP_REG_HASH_KEY_LEN);
            text[keyLen < SIP_REG_HASH_KEY_LEN ? keyLen : SIP_REG_HASH_KEY_LEN] = '\0';
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL %s->mDelete(%s:%s clustId:%u err:%s)", failLine, what, text,
                 (unsigned)clustId, errorData.string);
        }
    }
}

// The dump line of two bindings of one contact: both dumps come from one
// static buffer, so the first is copied before the second is made.
void logDuplicate(SipRegBindCtx* b, SipRegBindCtx* o)
{
    if (!ULOG_ON(LOG_MIN, MOD_LIBPS))
        return;
    static xc8 first[10240];
    snprintf(first, sizeof(first), "%s", STR_SipRegBindCtx(b));
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "@@@ FIND a same binding(bindId:0x%lx VS bindId:0x%lx)\n%s\n\n%s\n",
         (unsigned long)b->bindId, (unsigned long)o->bindId, first, STR_SipRegBindCtx(o));
}

// Of two bindings of B's AOR with one canonical contact the later one
// stays (B on equal seconds). False when B itself was removed.
bool keepLaterOfSameContact(SipRegBindCtx* b)
{
    SipRegAor2Bind* ent = nullptr;
    if (!sipRegGetAor2Bind(b->aor, b->clustId, &ent) || ent == nullptr)
        return true;
    SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
    memcpy(ids, ent->mBindList, sizeof(ids));
    for (SipRegBindId id : ids) {
        if (id == 0 || id == b->bindId)
            continue;
        SipRegBindCtx* o = nullptr;
        if (!sipRegFindBindCtx(id, &o) || o == nullptr ||
            strncmp(o->canContact, b->canContact, sizeof(b->canContact)) != 0)
            continue;
        logDuplicate(b, o);
        if (b->timeInfo.initRegiTime.tv_sec < o->timeInfo.initRegiTime.tv_sec) {
            sipRegRemoveBindCtx(b, uFalse);
            return false;
        }
        ULOG(LOG_DEB3, MOD_APP, kSrc, "sipRegRemoveBindCtx");
        sipRegRemoveBindCtx(o, uTrue);
        return true;
    }
    return true;
}

// The refresh timer of a Registered binding taken over, for the time it has
// left (its expiry stays the one granted), less the spread by slot, plus
// the margin. False when the time has run out: no timer then.
bool rearm(SipRegBindCtx* b, const timeval& now)
{
    const xi64 spread = (xi64)(sipRegGetUId(b->bindId) % kSyncSpreadSec);
    xi64       left = 0;
    timeval&   exp = b->timeInfo.expireTime;
    if (exp.tv_sec != 0) {
        const xi64 leftMs = ((xi64)exp.tv_sec - now.tv_sec) * 1000 + ((xi64)exp.tv_usec - now.tv_usec) / 1000;
        if (leftMs <= 0)
            return false;
        left = (leftMs + 999) / 1000;
    } else {
        // No expiry recorded: a full term from now.
        if (b->expires == 0)
            b->expires = kSyncSpreadSec;
        left = b->expires;
        exp.tv_sec = now.tv_sec + (time_t)left;
        exp.tv_usec = now.tv_usec;
    }
    const xi64 t = (left > spread ? left - spread : 0) + kSyncMarginSec;
    (void)sipRegSetTimer(b, sipRegTimerId_refresh_await, (xui32)(t < 0xFFFFFFFFll ? t : 0xFFFFFFFFll));
    return true;
}

std::vector<SipRegBindId>& toldIds(SipRegEntity* e, xui8 clustId)
{
    xui32 pos = 0;
    while (pos + 1 < sizeof(e->mClustInfo) / sizeof(e->mClustInfo[0]) && e->mClustInfo[pos].mId != clustId)
        pos++;
    return e->mRegDataMgr->mToldIds[pos];
}

} // namespace

SipRtn sipRegLoadData(xui8 clustId) { return answer(&SipRegEntity::mLoadBindData, clustId); }
SipRtn sipRegSyncWithUser(xui8 clustId) { return answer(&SipRegEntity::mSyncWithUser, clustId); }
SipRtn sipRegClearData(xui8 clustId) { return answer(&SipRegEntity::mClearAllBinds, clustId); }

Boolean SipRegEntity::mLoadBindData(xui8 clustId)
{
    SipRegSpan span(kSrc, "SipRegEntity::mLoadBindData", __LINE__);
    if (mRegDataMgr == nullptr || !mCheckClustId(clustId))
        return uFalse;
    SipHaStatus sts = sipHaStatus_Init;
    if (sipGetHaStatus(mSipEntity, clustId, &sts) != sipRtn_OK)
        return uFalse;
    if (sts == sipHaStatus_Init || sts == sipHaStatus_Standby) {
        mRegDataMgr->mLoadBindCtx(clustId, mInstId);
        mRegDataMgr->mCleanAorHash(clustId, mInstId);
        mRegDataMgr->mCleanPridHash(clustId, mInstId);
    }
    return uTrue;
}

Boolean SipRegEntity::mSyncWithUser(xui8 clustId)
{
    SipRegSpan span(kSrc, "SipRegEntity::mSyncWithUser", __LINE__);
    if (mRegDataMgr == nullptr || !mCheckClustId(clustId))
        return uFalse;
    BindShmUId* p = pool(mRegDataMgr);
    if (p == nullptr)
        return uFalse;
    if (p->mGetHoldEleNum(clustId) == 0)
        return uTrue;
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    // Duplicates go and the rest is indexed before anything is armed or
    // told: a binding removed as the older of two is never reported.
    forOwnRows(p, clustId, mInstId, [&](SipRegBindCtx* b) {
        const SipRegBindId id = b->bindId;
        if (!keepLaterOfSameContact(b))
            return;
        if (!sipRegInsertAorsInHash(b, uTrue)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegInsertAorsInHash(bindId:0x%lx aor:%s)", (unsigned long)id,
                 b->aor);
            sipRegRemoveBindCtx(b, uFalse);
            return;
        }
        if (b->flags.usePrid && !sipRegInsertPridHash(id, b->prid, clustId)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipRegInsertPridHash(bindId:0x%lx prid:%s)", (unsigned long)id,
                 b->prid);
            sipRegRemoveBindCtx(b, uFalse);
        }
    });
    std::vector<SipRegBindId>& told = toldIds(this, clustId);
    xui32                      synced = 0;
    forOwnRows(p, clustId, mInstId, [&](SipRegBindCtx* b) {
        const SipRegBindId id = b->bindId;
        // Timers this process armed (a sync run before) are cancelled; the
        // other side's ids are forgotten.
        sipRegCancelTimer(b, sipRegTimerId_all);
        b->reg_await_timer = 0;
        b->refresh_await_timer = 0;
        const bool expired = b->bindState == sipRegBindState_Registered && !rearm(b, now);
        sipRegSyncBindCtx(b);
        // A binding told of by a sync run before (a take-over tried again)
        // is not told twice.
        const xui32 slot = sipRegGetUId(id) - 1;
        if (slot >= told.size())
            told.resize(slot + 1 > (xui32)mMaxBindCnt ? slot + 1 : (xui32)mMaxBindCnt, 0);
        if (told[slot] != id) {
            told[slot] = id;
            if (mRegEvtHandler != nullptr)
                mRegEvtHandler(id, sipRegBindEvt_NeedSync, 0, nullptr, nullptr, 0);
        }
        // Its time ran out on the other side: it ends now, as its timer
        // would have ended it there.
        SipRegBindCtx* still = nullptr;
        if (expired && sipRegFindBindCtx(id, &still) && still->bindState == sipRegBindState_Registered) {
            SipRegEvt evt;
            memset(&evt, 0, sizeof(evt));
            evt.evtId = sipRegTimerEvt_Refresh_await_expired;
            sipRegBindBSM(&evt, still);
        }
        synced++;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "total sync binding count(%u)", (unsigned)synced);
    return uTrue;
}

Boolean SipRegEntity::mClearAllBinds(xui8 clustId)
{
    SipRegSpan span(kSrc, "SipRegEntity::mClearAllBinds", __LINE__);
    if (mRegDataMgr == nullptr || !mCheckClustId(clustId))
        return uFalse;
    mRegDataMgr->mUnloadBindCtx(clustId, mInstId);
    // The next take-over tells the user of every binding again.
    std::vector<SipRegBindId>& told = toldIds(this, clustId);
    std::fill(told.begin(), told.end(), 0);
    return uTrue;
}

void SipRegDataMgr::mLoadBindCtx(xui8 clustId, xui8 instId)
{
    SipRegSpan  span(kSrc, "SipRegDataMgr::mLoadBindCtx", __LINE__);
    BindShmUId* p = pool(this);
    if (p == nullptr)
        return;
    // Replicated rows carry no mark of their own: the count is rebuilt from
    // the rows under the part's lock.
    if (!p->mForceRebuild(clustId)) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "FAIL REG_BIND_UID->mRebuild(clustId:%u)", (unsigned)clustId);
        return;
    }
    if (p->mGetHoldEleNum(clustId) == 0)
        return;
    logHold("BEFORE", p, clustId);
    xui32 stable = 0, dereg = 0, unstable = 0;
    forOwnRows(p, clustId, instId, [&](SipRegBindCtx* b) {
        if (b->bindState < sipRegBindState_Registered) {
            sipRegRemoveBindCtx(b, uFalse);
            unstable++;
            return;
        }
        b->reqTrsId = 0;
        b->flags.isSameUERegistering = 0;
        b->flags.isChallengingInRegistered = 0;
        stable++;
        dereg += b->bindState == sipRegBindState_Deregistered ? 1 : 0;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc,
              "@@@ stable binding cnt:%u(dereg cnt:%u) unstable binding cnt:%u (clusterId:%d instId:%d) ",
              (unsigned)stable, (unsigned)dereg, (unsigned)unstable, (int)clustId, (int)instId);
    logHold("AFTER", p, clustId);
}

void SipRegDataMgr::mCleanAorHash(xui8 clustId, xui8 instId)
{
    cleanIndex<AorShmHash, SipRegAor2Bind>(mRegCtxMgr != nullptr ? mRegCtxMgr->mAorShmHash : nullptr, clustId,
                                           instId, "REG_AOR_HASH", "aor");
}

void SipRegDataMgr::mCleanPridHash(xui8 clustId, xui8 instId)
{
    cleanIndex<PridShmHash, SipRegPrid2Bind>(mRegCtxMgr != nullptr ? mRegCtxMgr->mPridShmHash : nullptr, clustId,
                                             instId, "REG_PRID_HASH", "prid");
}

void SipRegDataMgr::mUnloadBindCtx(xui8 clustId, xui8 instId)
{
    SipRegSpan  span(kSrc, "SipRegDataMgr::mUnloadBindCtx", __LINE__);
    BindShmUId* p = pool(this);
    if (p == nullptr || p->mGetHoldEleNum(clustId) == 0)
        return;
    logHold("BEFORE", p, clustId);
    xui32 stable = 0, dereg = 0, unstable = 0;
    forOwnRows(p, clustId, instId, [&](SipRegBindCtx* b) {
        sipRegCancelTimer(b, sipRegTimerId_all);
        (b->bindState >= sipRegBindState_Registered ? stable : unstable)++;
        dereg += b->bindState == sipRegBindState_Deregistered ? 1 : 0;
    });
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "@@@ stable bind cnt:%u(dereg cnt:%u) unstable bind cnt:%u (clusterId:%d instId:%d) ",
              (unsigned)stable, (unsigned)dereg, (unsigned)unstable, (int)clustId, (int)instId);
    logHold("AFTER", p, clustId);
}
