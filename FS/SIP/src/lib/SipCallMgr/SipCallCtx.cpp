// Call context operations: taking, finding, removing and replicating rows of
// the call pool, state, release cause, times and the dialog table.
#include "FS/SIP/SipCallMgr/SipCallCtx.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "SipCallSync.h"

// Keeps call contexts in a pool of slots addressed by cluster and uid, both of which are packed
// into the call id. A call takes a slot with sipCallGetCtx, is filled by sipCallInitCtx, is looked
// up again by id with sipCallFindCtx, and leaves through removeCtx, which ends in freeSlot. A
// callId of 0 means the context names no call, and the operations that change a context refuse it.
// The environment below supplies the pool, the call parameters and a hook for freed calls, so its
// pool must be set before a slot can be taken or found.
SipCallCtxEnv g_sipCallCtxEnv = {nullptr, nullptr, nullptr};

namespace {
const char kSrc[] = "SipCallCtx.cpp";

#define CALL_BEGIN(fn) ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", kSrc, __LINE__, fn)
#define CALL_END(fn) ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "--> END FUNC. %s:%d:%s(...)", kSrc, __LINE__, fn)

CallShmUId* pool()
{
    SipCallCtxMgr* m = g_sipCallCtxEnv.mCtxMgr;
    // Sets an error text before returning null, so a caller that logs errorData.string after a
    // failure reports the closed pool.
    if (m == nullptr || m->mShmUId == nullptr) {
        genErrSet("call pool is not open");
        return nullptr;
    }
    return m->mShmUId;
}

// A context that names a call; logs why not.
bool usable(const SipCallCtx* pCallCtx)
{
    if (pCallCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCallCtx");
        return false;
    }
    // freeSlot leaves 0 here, so a pointer kept after its call was removed is refused until the
    // slot is taken again.
    if (pCallCtx->callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
        return false;
    }
    return true;
}

// A tag fits its field whole (the stack reads none longer), or not at all.
bool tagFits(const xc8* src) { return src == nullptr || strnlen(src, SIP_CALL_TAG_LEN) < SIP_CALL_TAG_LEN; }

void copyTag(xc8 (&dst)[SIP_CALL_TAG_LEN], const xc8* src)
{
    // A null tag leaves the field as it was. Callers test the length with tagFits first, which is
    // why the result of the copy is dropped.
    if (src != nullptr)
        (void)uStrCopyWhole(dst, src);
}

void unbindSlot(SipCallCtx* c, xui8 i, bool withId)
{
    SipDlgId id = c->dlgInfo.dlgList[i].mDlgId;
    SipRtn   rtn = sipDlgUnbindUsage(id, sipDlgUsage_Call);
    if (rtn != sipRtn_OK) {
        if (withId)
            ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)",
                 (unsigned long)c->callId, STR_SipRtn(rtn), (unsigned long)id);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)", STR_SipRtn(rtn),
                 (unsigned long)id);
    } else if (withId) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "callId:0x%lx) OK sipDlgUnbindUsage(dlgId:0x%lx)", (unsigned long)c->callId,
             (unsigned long)id);
    } else {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "OK sipDlgUnbindUsage(dlgId:0x%lx)", (unsigned long)id);
    }
    // Cleared even if the unbind failed, since id 0 is what marks a slot free. The tags and
    // mDlgCnt stay, so loops over the table have to skip zero ids.
    c->dlgInfo.dlgList[i].mDlgId = 0;
}

// The id is cleared while the slot is still this call's: once freed, another
// instance may take it and write its own id there.
Boolean freeSlot(SipCallCtx* c)
{
    SipCallId   id = c->callId;
    CallShmUId* p = pool();
    c->callId = 0;
    // The slot is addressed from the saved id, because the context's own id is already 0 at this
    // point.
    if (p == nullptr || !p->mReset(sipCallIdClustId(id), sipCallIdUid(id))) {
        // The slot was not freed, so it gets its id back; otherwise the call could no longer be
        // found or removed.
        c->callId = id;
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL CALL_CTX_UID->mReset err(%s)", (unsigned long)id,
             errorData.string);
        return uFalse;
    }
    // The hook gets only the id: the slot may already belong to another call, so the context must
    // not be read from here on.
    if (g_sipCallCtxEnv.mOnFreed != nullptr)
        g_sipCallCtxEnv.mOnFreed(id);
    return uTrue;
}

// Shared body of the removals; fn is the public name to show in the log. Timers and dialogs go
// first, while the context still carries its call id, and the slot is freed last.
Boolean removeCtx(SipCallCtx* pCallCtx, Boolean stopTimer, bool unbind, const char* fn)
{
    CALL_BEGIN(fn);
    if (!usable(pCallCtx))
        return uFalse;
    SipCallId id = pCallCtx->callId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "callId:0x%lx) %s::clustId(%d) instId(%d) uid(%d)", (unsigned long)id, fn,
         (int)sipCallIdClustId(id), (int)sipCallIdInstId(id), (int)sipCallIdUid(id));
    if (stopTimer)
        sipCallCancelTimer(pCallCtx, sipCallTimerId_Max);
    // Without unbind the dialogs keep their call usage in the dialog layer after the context is
    // gone.
    if (unbind) {
        xui8 cnt = sipCallDlgCnt(pCallCtx);
        for (xui8 i = 0; i < cnt; i++)
            if (pCallCtx->dlgInfo.dlgList[i].mDlgId != 0)
                unbindSlot(pCallCtx, i, true);
    }
    // Only the freeing decides the result; a failed unbind is logged and does not stop the
    // removal. If the freeing fails, the timers and dialogs already released are not restored.
    Boolean ok = freeSlot(pCallCtx);
    CALL_END(fn);
    return ok;
}
} // namespace

// An upper bound for loops over dlgList, not the number of live dialogs, since slots below it may
// hold id 0. The cap keeps a bad stored count from running past the array.
xui8 sipCallDlgCnt(const SipCallCtx* pCallCtx)
{
    xui8 n = pCallCtx->dlgInfo.mDlgCnt;
    return n > SIP_CALL_MAX_DLG ? (xui8)SIP_CALL_MAX_DLG : n;
}

// An index out of range falls back to slot 0, the one sipCallInitCtx fills.
xui8 sipCallDetIdx(const SipCallCtx* pCallCtx)
{
    xui8 i = pCallCtx->dlgInfo.mDetDlgIdx;
    return i < SIP_CALL_MAX_DLG ? i : 0;
}

Boolean sipCallGetCtx(xui8 clustId, xui8 instId, SipCallCtx** ppCallCtx)
{
    if (ppCallCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "ppCallCtx");
        return uFalse;
    }
    CallShmUId* p = pool();
    xi32        uid = 0;
    SipCallCtx* c = nullptr;
    if (p == nullptr || !p->mPreSet(clustId, &uid, &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL CALL_CTX_UID->mPreSet err(%s)", errorData.string);
        return uFalse;
    }
    // Zero is the empty value the other functions rely on: dialog id 0 is a free slot, tv_sec 0 an
    // unset time. This has to come before the fields below are written.
    memset(static_cast<void*>(c), 0, sizeof(*c));
    c->clustId = clustId;
    c->instId = instId;
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    // Cluster in bits 56-63, instance in 48-55, the low 16 bits of the seconds in 32-47, uid in
    // 0-31. Cluster 1, instance 2, seconds 0x65A1B2C3 and uid 5 give 0x0102B2C300000005. The
    // seconds tell successive calls in one slot apart; the xui32 cast keeps a negative uid from
    // spreading its sign into the upper fields.
    c->callId = ((SipCallId)clustId << 56) | ((SipCallId)instId << 48) |
                ((SipCallId)((xui64)tv.tv_sec & 0xFFFF) << 32) | (SipCallId)(xui32)uid;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "callId:0x%lx) new SipCallCtx created.(clustId:%d instId:%d uid:%d)",
         (unsigned long)c->callId, (int)clustId, (int)instId, (int)uid);
    *ppCallCtx = c;
    return uTrue;
}

Boolean sipCallInitCtx(SipCallCtx* pCallCtx, SipCallType type, SipDlgId dlgId, SipCallState state,
                       const xc8* toTag, const xc8* fromTag)
{
    CALL_BEGIN("sipCallInitCtx");
    if (!usable(pCallCtx))
        return uFalse;
    if (dlgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipDlgId is invalid");
        return uFalse;
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "==================== CALL INIT DATA(callId:%lu) ========================",
         (unsigned long)pCallCtx->callId);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-callType(%s)", STR_SipCallType(type));
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-dlgId(%lu)", (unsigned long)dlgId);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-callState(%s)", STR_SipCallState(state));
    pCallCtx->callType = type;
    // Written directly, not through sipCallSetState, so a terminating state given here would not
    // set the isTerminating flag.
    pCallCtx->callState = state;
    pCallCtx->dlgInfo.mDlgCnt = 1;
    sipCallSetDlgInfo(pCallCtx, 0, dlgId, toTag, fromTag);
    sipCallSetTime(pCallCtx, sipCallTimeId_Attempt, uFalse);
    // The parameters are copied into the context, so a later change of the environment's set does
    // not reach a call already initialised.
    if (g_sipCallCtxEnv.mCcParm != nullptr)
        pCallCtx->ccParm = *g_sipCallCtxEnv.mCcParm;
    else
        sipCallGetDefaultParm(&pCallCtx->ccParm);
    CALL_END("sipCallInitCtx");
    return uTrue;
}

Boolean sipCallFindCtx(SipCallId callId, SipCallCtx** ppCallCtx)
{
    if (callId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipCallId is invalid");
        return uFalse;
    }
    if (ppCallCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "ppCallCtx");
        return uFalse;
    }
    // Cluster and uid alone address the slot; the instance is only logged.
    xui8 clust = sipCallIdClustId(callId);
    xi32 uid = sipCallIdUid(callId);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "callId:0x%lx) sipCallFindCtx::clustId(%d) instId(%d) uid(%d)",
         (unsigned long)callId, (int)clust, (int)sipCallIdInstId(callId), (int)uid);
    CallShmUId* p = pool();
    SipCallCtx* c = nullptr;
    if (p == nullptr || !p->mFind(clust, uid, &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL CALL_CTX_UID->mFind", (unsigned long)callId);
        return uFalse;
    }
    // The slot may have been freed or taken by a newer call since the id was handed out. Looking
    // for 0x0102B2C300000005 when slot 5 now holds 0x0102B2D000000005 fails here, and *ppCallCtx
    // is left untouched.
    if (c->callId != callId) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) slot holds another call(callId:0x%lx)", (unsigned long)callId,
             (unsigned long)c->callId);
        return uFalse;
    }
    *ppCallCtx = c;
    return uTrue;
}

Boolean sipCallRemoveCtx(SipCallCtx* pCallCtx, Boolean stopTimer)
{
    return removeCtx(pCallCtx, stopTimer, true, "sipCallRemoveCtx");
}

Boolean sipCallRemoveCtx(SipCallId callId, Boolean stopTimer)
{
    SipCallCtx* c = nullptr;
    // The lookup compares the whole id, so an outdated id cannot remove the call that now holds
    // the slot.
    if (!sipCallFindCtx(callId, &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL sipCallFindCtx", (unsigned long)callId);
        return uFalse;
    }
    return removeCtx(c, stopTimer, true, "sipCallRemoveCtx");
}

Boolean sipCallRemoveCtxNoDlgUnbind(SipCallCtx* pCallCtx, Boolean stopTimer)
{
    return removeCtx(pCallCtx, stopTimer, false, "sipCallRemoveCtxNoDlgUnbind");
}

Boolean sipCallSyncFail(SipCallId id, bool noPool)
{
    // Called only for its error text, so that the log line below names the missing pool and not
    // some earlier error.
    if (noPool)
        pool();
    ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL CALL_CTX_UID->mSync err(%s)", (unsigned long)id,
         errorData.string);
    return uFalse;
}

Boolean sipCallSyncCtx(SipCallCtx* pCallCtx)
{
    if (!usable(pCallCtx))
        return uFalse;
    // sipCallBsmRun calls sipCallSyncLive directly, having tested the id itself; other callers get
    // the check here.
    return sipCallSyncLive(pCallCtx->callId);
}

Boolean sipCallSetCtx(xui8 clustId, xi32 uid, SipCallCtx* pCallCtx)
{
    if (!usable(pCallCtx))
        return uFalse;
    CallShmUId* p = pool();
    // The row is chosen by the clustId and uid arguments; they are not compared with the ones
    // packed in the context's callId.
    if (p == nullptr || !p->mISet(clustId, uid, pCallCtx, nullptr, uFalse)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) FAIL CALL_CTX_UID->mISet err(%s)", (unsigned long)pCallCtx->callId,
             errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "callId:0x%lx) new SipCallCtx set.(clustId:%d uid:%d)",
         (unsigned long)pCallCtx->callId, (int)clustId, (int)uid);
    return uTrue;
}

void sipCallSetState(SipCallCtx* pCallCtx, SipCallState state)
{
    // Setting the current state again does nothing, so the flag below is not set either.
    if (!usable(pCallCtx) || pCallCtx->callState == state)
        return;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "callId:%lu) call state changed(%s ---> %s)", (unsigned long)pCallCtx->callId,
         STR_SipCallState(pCallCtx->callState), STR_SipCallState(state));
    pCallCtx->callState = state;
    // This flag sends sipCallBsmRun into finish, which ends the call once no wait flag is left.
    // Terminated is not in the list because finish sets that state itself, after making that
    // decision.
    if (state == sipCallState_Rejected || state == sipCallState_Canceled || state == sipCallState_Released)
        sipCallFlagSet(&pCallCtx->flags, sipCallFlag_isTerminating);
}

void sipCallSetRelCause(SipCallCtx* pCallCtx, SipCallRelLoc relLoc, SipCallRelCause relCause)
{
    if (!usable(pCallCtx))
        return;
    // The first known cause wins, together with its location: later steps of the same release may
    // report their own without overwriting it. Setting Unknown leaves the cause open for a later
    // call.
    if (pCallCtx->relCause != sipCallRelCause_Unknown) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "callId:0x%lx) already set(relCause:%s relLoc:%s)",
             (unsigned long)pCallCtx->callId, STR_SipCallRelCause(pCallCtx->relCause),
             STR_SipCallRelLoc(pCallCtx->relLoc));
        return;
    }
    pCallCtx->relLoc = relLoc;
    pCallCtx->relCause = relCause;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "callId:0x%lx) relCause:%s relLoc:%s", (unsigned long)pCallCtx->callId,
         STR_SipCallRelCause(relCause), STR_SipCallRelLoc(relLoc));
}

void sipCallSetTime(SipCallCtx* pCallCtx, SipCallTimeId id, Boolean isForced)
{
    if (!usable(pCallCtx))
        return;
    // Has to come before the id is used as an index into the time array.
    if (id < 0 || id >= sipCallTimeId_Max) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "callId:0x%lx) invalid SipCallTime(%s-%d)", (unsigned long)pCallCtx->callId,
             STR_SipCallTimeId(id), (int)id);
        return;
    }
    timeval* t = &pCallCtx->callTime.time[id];
    // Seconds of 0 mean not yet stamped. Unforced calls keep the first stamp, so the Release time
    // finish asks for does not replace an earlier one.
    if (t->tv_sec == 0 || isForced)
        sipUtilGetTimeOfDay(t);
}

// Does two jobs: a nonzero dlgId finds that dialog's slot, while 0 hands out the first free one.
Boolean sipCallGetDlgIdx(SipCallCtx* pCallCtx, xui8* pDlgIdx, SipDlgId dlgId)
{
    if (!usable(pCallCtx) || pDlgIdx == nullptr)
        return uFalse;
    // A free slot may lie past the slots handed out so far; a dialog only
    // below them.
    xui8 end = dlgId == 0 ? (xui8)SIP_CALL_MAX_DLG : sipCallDlgCnt(pCallCtx);
    for (xui8 i = 0; i < end; i++) {
        if (pCallCtx->dlgInfo.dlgList[i].mDlgId != dlgId)
            continue;
        *pDlgIdx = i;
        // With slot 0 in use and a count of 1, asking for a free slot returns index 1 and raises
        // the count to 2. The slot stays free until sipCallSetDlgInfo writes an id, so a second
        // request before that gets the same index.
        if (dlgId == 0 && pCallCtx->dlgInfo.mDlgCnt < SIP_CALL_MAX_DLG)
            pCallCtx->dlgInfo.mDlgCnt++;
        return uTrue;
    }
    return uFalse;
}

// Fills the entry but does not touch mDlgCnt: the caller raises it, through sipCallGetDlgIdx or as
// sipCallInitCtx does.
Boolean sipCallSetDlgInfo(SipCallCtx* pCallCtx, xui8 dlgIdx, SipDlgId dlgId, const xc8* toTag, const xc8* fromTag)
{
    if (!usable(pCallCtx))
        return uFalse;
    if (dlgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipDlgId is invalid");
        return uFalse;
    }
    if (dlgIdx >= SIP_CALL_MAX_DLG)
        return uFalse;
    // Both tags are tested before anything is written, so a refused call leaves the entry
    // unchanged.
    if (!tagFits(toTag) || !tagFits(fromTag)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "a tag longer than %u characters", (unsigned)SIP_CALL_TAG_LEN - 1);
        return uFalse;
    }
    SipCallDlgEntry* e = &pCallCtx->dlgInfo.dlgList[dlgIdx];
    e->mDlgId = dlgId;
    copyTag(e->mTag, toTag);
    copyTag(e->mServeTag, fromTag);
    return uTrue;
}

Boolean sipCallClrDlgInfo(SipCallCtx* pCallCtx, xui8 dlgIdx)
{
    if (!usable(pCallCtx) || dlgIdx >= SIP_CALL_MAX_DLG)
        return uFalse;
    // Wipes id and tags without unbinding the dialog, and the count stays as it is.
    memset(&pCallCtx->dlgInfo.dlgList[dlgIdx], 0, sizeof(SipCallDlgEntry));
    return uTrue;
}

Boolean sipCallDetermineDlg(SipCallCtx* pCallCtx, xui8 dlgIdx)
{
    if (!usable(pCallCtx) || dlgIdx >= SIP_CALL_MAX_DLG)
        return uFalse;
    xui8 cnt = sipCallDlgCnt(pCallCtx);
    // Every other dialog gives up its call usage: with a count of 3 and dlgIdx 1, slots 0 and 2
    // are unbound and become free. The chosen one keeps its index, which mDetDlgIdx then records.
    for (xui8 i = 0; i < cnt; i++)
        if (i != dlgIdx && pCallCtx->dlgInfo.dlgList[i].mDlgId != 0)
            unbindSlot(pCallCtx, i, false);
    pCallCtx->dlgInfo.mDetDlgIdx = dlgIdx;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "callId:0x%lx) dlgId(0x%lx) is determined", (unsigned long)pCallCtx->callId,
         (unsigned long)pCallCtx->dlgInfo.dlgList[dlgIdx].mDlgId);
    return uTrue;
}

// Finds the dialog by toTag against mTag and uses fromTag against mServeTag only to choose among
// several matches.
Boolean sipCallGetDlgId(SipCallCtx* pCallCtx, const xc8* toTag, const xc8* fromTag, SipDlgId* pDlgId)
{
    if (!usable(pCallCtx) || toTag == nullptr || toTag[0] == '\0' || pDlgId == nullptr)
        return uFalse;
    const SipCallDlgEntry* l = pCallCtx->dlgInfo.dlgList;
    xui8                   cnt = sipCallDlgCnt(pCallCtx);
    int                    first = -1, matches = 0;
    for (xui8 i = 0; i < cnt; i++) {
        if (l[i].mDlgId != 0 && strncmp(l[i].mTag, toTag, SIP_CALL_TAG_LEN) == 0) {
            if (first < 0)
                first = i;
            matches++;
        }
    }
    unsigned long id = (unsigned long)pCallCtx->callId;
    if (matches == 0) {
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "sipCallGetDlgId don't find");
        return uFalse;
    }
    int pick = first;
    // A single match is taken without comparing fromTag, even if one was given and differs.
    if (matches == 1) {
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "sipCallGetDlgId[%lu] match_cnt 1", id);
    } else if (fromTag == nullptr) {
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc,
             "sipCallGetDlgId[%lu] match_cnt > 1, but fromTag is null. So use default matchIdx[%d]", id, first);
    } else {
        // If slots 0 and 2 share the toTag and have serve tags x and y, a fromTag of y picks slot
        // 2, while z matches neither and leaves the default, slot 0.
        int hit = -1;
        for (xui8 i = 0; i < cnt && hit < 0; i++)
            if (l[i].mDlgId != 0 && strncmp(l[i].mTag, toTag, SIP_CALL_TAG_LEN) == 0 &&
                strncmp(l[i].mServeTag, fromTag, SIP_CALL_TAG_LEN) == 0)
                hit = i;
        if (hit >= 0) {
            pick = hit;
            ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "sipCallGetDlgId[%lu] match_cnt > 1, matchIdx = %d", id, hit);
        } else {
            ULOG(LOG_DEB1, MOD_LIBPS, kSrc,
                 "sipCallGetDlgId[%lu] match_cnt > 1, but fromTag don't match. So use default matchIdx[%d]", id,
                 first);
        }
    }
    *pDlgId = l[pick].mDlgId;
    return uTrue;
}

Boolean sipCalllGetDlgTag(SipCallCtx* pCallCtx, SipDlgId dlgId, xc8** ppDlgTag)
{
    if (!usable(pCallCtx) || ppDlgTag == nullptr)
        return uFalse;
    // Id 0 would match a free slot in the loop below and return a leftover tag.
    if (dlgId == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipDlgId is invalid");
        return uFalse;
    }
    xui8 cnt = sipCallDlgCnt(pCallCtx);
    for (xui8 i = 0; i < cnt; i++) {
        // The caller gets a pointer into the context, not a copy, so it holds only while this
        // entry and its call do.
        if (pCallCtx->dlgInfo.dlgList[i].mDlgId == dlgId) {
            *ppDlgTag = pCallCtx->dlgInfo.dlgList[i].mTag;
            return uTrue;
        }
    }
    return uFalse;
}
