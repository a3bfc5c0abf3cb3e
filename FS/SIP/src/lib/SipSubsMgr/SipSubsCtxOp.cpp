// Subscription context and set operations over the pool and the set indexes.
#include "FS/SIP/SipSubsMgr/SipSubsCtxOp.h"

#include <sys/time.h>

#include <cstring>

#include "BASE/Util/UStr.h"
#include "FS/SIP/SipCom/SipCtxIdSeq.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsDataMgr.h"
#include "FS/SIP/SipSubsMgr/SipSubsEntity.h"
#include "FS/SIP/SipSubsMgr/SipSubsTimer.h"
#include "SipSubsInt.h"

using sipsubs::instOf;
using sipsubs::uidOf;

namespace {

const char kSrc[] = "SipSubsCtxOp.cpp";

// Walks from the entity through the data manager to the context manager. Any null link means the
// tables were never opened or are already closed; an error text is then recorded and null
// returned, so callers test the result before they use it.
SipSubsCtxMgr* ctxMgr()
{
    SipSubsEntity* e = SipSubsEntity::sInstance;
    if (e == nullptr || e->mSubsDataMgr == nullptr || e->mSubsDataMgr->mSubsCtxMgr == nullptr) {
        genErrSet("subscription tables are not open");
        return nullptr;
    }
    return e->mSubsDataMgr->mSubsCtxMgr;
}

// Gives the shared pool that holds the single subscription records, or null with an error text
// recorded. The set records are kept elsewhere, in the per-cluster indexes reached through
// setIndex.
SubsShmUId* pool()
{
    SipSubsCtxMgr* m = ctxMgr();
    // Adds its own text only when the manager exists. Without a manager, ctxMgr has already
    // recorded the nearer cause, and a second call would put a less exact one in its place.
    if (m != nullptr && m->mSubsShmUId == nullptr)
        genErrSet("subscription pool is not open");
    return m != nullptr ? m->mSubsShmUId : nullptr;
}

// cluster 63-56, instance 55-48, seq 47-32 (the second's low 16 bits, after
// lastSeq), slot 31-0
SipSubsId newId(xui8 clustId, xui8 instId, xi32 uid, xui16 lastSeq = 0)
{
    // The clock and the sequence the row last used both feed the new sequence, so an id issued for
    // a reused row can be told from the one before it.
    timeval tv{};
    sipUtilGetTimeOfDay(&tv);
    // With cluster 2, instance 5, sequence 0x1234 and uid 7 the result is 0x0205123400000007. The
    // uid goes through an unsigned 32-bit cast first; a negative value would otherwise be
    // sign-extended and overwrite the cluster, instance and sequence bits.
    return ((SipSubsId)clustId << 56) | ((SipSubsId)instId << 48) |
           ((xui64)sipCtxIdSeq(lastSeq, (xui64)tv.tv_sec) << 32) | (SipSubsId)(xui32)uid;
}

// True means the caller must stop. The entry points chain it with zeroId through ||, so the
// pointer is tested before the second operand reads an id through it; swapping the two operands
// would dereference null.
bool nullArg(const void* p, const char* name)
{
    if (p != nullptr)
        return false;
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", name);
    return true;
}

// Zero stands for no id. Removal writes 0 into a record's id, so a pointer kept after removal is
// also stopped here, as long as the row has not been taken again.
bool zeroId(xui64 id)
{
    if (id != 0)
        return false;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipSubsId is invalid");
    return true;
}

// The set index of an id's cluster and its position; -1 without a line.
MultiSubsUId* setIndex(xui8 clustId, xi32* pos)
{
    // The position is written in every case, because callers use it in their log lines. They test
    // the returned index and not the position, since an entry of the table can itself be null.
    SipSubsCtxMgr* m = ctxMgr();
    *pos = m != nullptr ? m->mGetMultiSubsIdx(clustId) : -1;
    // A missing manager has already forced the position to -1, so the short circuit here also
    // keeps m from being dereferenced when it is null.
    return *pos >= 0 ? m->mMultiSubsCtxUId[*pos] : nullptr;
}

// The cluster in the id selects the index and the low 32 bits select the entry within it. The
// result is valid only when this returns true.
bool findSet(SipMultiSubsId multiSubsId, SipMultiSubsCtx** ppSet)
{
    xi32          pos = -1;
    MultiSubsUId* idx = setIndex(sipSubsGetClustId(multiSubsId), &pos);
    if (idx == nullptr)
        return false;
    if (!idx->mFind(uidOf(multiSubsId), ppSet)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL MULTI_SUBS_UID(%d)->mFind", (unsigned long)multiSubsId,
             (int)pos);
        return false;
    }
    return true;
}

// A member's record, looked up quietly apart from the find's own lines.
bool member(SipSubsId subsId, SipSubsCtx** ppSubsCtx) { return subsId != 0 && sipSubsFindCtx(subsId, ppSubsCtx); }

// Shared front part of the two searches inside a set. A set without members is refused here, so
// both loops can assume that at least one slot is worth reading.
bool setOfFind(SipMultiSubsId multiSubsId, SipMultiSubsCtx** ppSet)
{
    if (!findSet(multiSubsId, ppSet)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL sipSubsFindMultiSubsCtx", (unsigned long)multiSubsId);
        return false;
    }
    if ((*ppSet)->subsCnt == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) no subscription", (unsigned long)multiSubsId);
        return false;
    }
    return true;
}

// Exact, case-sensitive comparison. The field may fill its array without a terminator, so its
// length is bounded by strnlen. Lengths are compared before bytes: a stored "ab" does not match
// "abc", since 2 differs from 3.
bool sameText(const xc8* field, size_t fieldLen, const xc8* text)
{
    size_t n = strnlen(field, fieldLen);
    return strlen(text) == n && memcmp(field, text, n) == 0;
}

// The id is cleared while the row is still this subscription's: once freed,
// another instance of the cluster may take it and write its own id there.
Boolean freeRow(SipSubsCtx* c, bool withErr)
{
    // The id is copied first because the reset still needs its cluster and uid after the field has
    // been cleared.
    SipSubsId   id = c->subsId;
    SubsShmUId* p = pool();
    c->subsId = 0;
    if (p != nullptr && p->mReset(sipSubsGetClustId(id), uidOf(id)))
        return uTrue;
    // The reset failed, so the row is still this subscription's. Putting the id back keeps it
    // reachable through sipSubsFindCtx and lets a later removal try again.
    c->subsId = id;
    if (withErr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "subsId:0x%lx) FAIL SUBS_SHM_UID->mReset err(%s)", (unsigned long)id,
             errorData.string);
    else
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL SUBS_SHM_UID->mReset", (unsigned long)id);
    return uFalse;
}

// Releases the dialog's Subscription usage. A failure is only logged, so the removal goes on and
// the row is still freed. It reads the dialog id from the record and therefore has to run before
// freeRow.
void unbindDlg(const SipSubsCtx* c)
{
    SipRtn rtn = sipDlgUnbindUsage(c->dlgId, sipDlgUsage_Subscription);
    if (rtn != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)",
             (unsigned long)c->subsId, STR_SipRtn(rtn), (unsigned long)c->dlgId);
    else
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "subsId:0x%lx) OK sipDlgUnbindUsage(dlgId:0x%lx)", (unsigned long)c->subsId,
             (unsigned long)c->dlgId);
}

// Common body of the public removals. The order matters: timers, set membership, dialog usage and
// last the row. Each of the earlier steps reads the record, and once the row is given back its
// content may belong to another subscription. fn only names the public function in the log.
Boolean removeCtx(SipSubsCtx* c, Boolean stopTimer, bool unbind, const char* fn)
{
    SipFnSpan span(kSrc, fn, __LINE__);
    if (nullArg(c, "pSubsCtx") || zeroId(c->subsId))
        return uFalse;
    SipSubsId id = c->subsId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) %s::clustId(%d) instId(%d) uid(%d)", (unsigned long)id, fn,
         (int)sipSubsGetClustId(id), (int)instOf(id), (int)uidOf(id));
    if (stopTimer)
        sipSubsCancelTimer(c, sipSubsTimerId_Max);
    // The usage of a set that keeps members belongs to the set.
    bool             unbindNow = unbind;
    // From a set of two, removing one member leaves removed false and the dialog stays bound for
    // the other. Removing the remaining one empties the set, removed becomes true and the usage is
    // released. When the caller asked for no unbinding, nothing is reported back and unbindNow
    // stays false.
    SipMultiSubsCtx* set = nullptr;
    if (c->multiSubsId != 0) {
        if (findSet(c->multiSubsId, &set)) {
            Boolean removed = uFalse;
            sipSubsUpdateMultiSubsCtxDelSubs(set, id, unbind ? &removed : nullptr);
            unbindNow = unbind && removed;
        } else {
            // If the set cannot be found, unbindNow keeps the caller's wish, so the context is
            // treated like a subscription that stands alone.
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) multiSubsId(0x%lx) not existed", (unsigned long)id,
                 (unsigned long)c->multiSubsId);
        }
    }
    if (unbindNow)
        unbindDlg(c);
    // Only this last step decides the return value; a timer, set or unbind problem before it does
    // not turn the removal into a failure.
    return freeRow(c, unbind);
}

} // namespace

// Builds the user's view of a subscription from its context and its dialog. Optional fields carry
// a bit in bit_mask; the id, type, state, event package, times and expiry are filled without one.
void sipSubsInfoOf(const SipSubsCtx& s, const SipDlgInfo& d, SipSubsInfo* o)
{
    // Everything is zeroed first because the optional fields below are written only when the
    // source has a value. An unset bit therefore goes with a zero field and not with leftovers
    // from the caller's buffer.
    memset(static_cast<void*>(o), 0, sizeof(*o));
    o->mSubsId = s.subsId;
    o->mType = s.subsType;
    o->mState = s.subsState;
    uStrCopyField(o->mEvtPkg, s.event);
    o->mInitSubsTime = s.timeInfo.initSubsTime;
    o->mLastSubsTime = s.timeInfo.lastSubsTime;
    o->mExpireTime = s.timeInfo.expireTime;
    o->mExpires = s.expires;
    // Copies a text and raises its bit only when the source is not empty, so a reader can test the
    // bit instead of the string.
    auto text = [o](auto& dst, const auto& src, xui32 bit) {
        if (src[0] == '\0')
            return;
        uStrCopyField(dst, src);
        o->bit_mask |= bit;
    };
    text(o->mLocalUri, d.mLocalURI, SIP_SUBS_INFO_LOCAL_URI);
    text(o->mLocalTag, d.mLocalTag, SIP_SUBS_INFO_LOCAL_TAG);
    text(o->mRemoteUri, d.mRemoteURI, SIP_SUBS_INFO_REMOTE_URI);
    text(o->mRemoteTag, d.mRemoteTag, SIP_SUBS_INFO_REMOTE_TAG);
    text(o->mSipCallId, d.mCallID, SIP_SUBS_INFO_CALL_ID);
    text(o->mLocalTarget, d.mLocalTargetURI, SIP_SUBS_INFO_LOCAL_TARGET);
    text(o->mRemoteTarget, d.mRemoteTargetURI, SIP_SUBS_INFO_REMOTE_TARGET);
    text(o->mOrigReqUri, s.origReqUri, SIP_SUBS_INFO_ORIG_REQ_URI);
    // A CSeq of 0 counts as not yet known here, and so it is left out with its bit clear.
    if (d.mLocalCSeq != 0) {
        o->mLocalSeq = d.mLocalCSeq;
        o->bit_mask |= SIP_SUBS_INFO_LOCAL_SEQ;
    }
    if (d.mRemoteCSeq != 0) {
        o->mRemoteSeq = d.mRemoteCSeq;
        o->bit_mask |= SIP_SUBS_INFO_REMOTE_SEQ;
    }
    if (d.mNextHop.mProtocol > sipProtocol_unspec) {
        o->mNextHop = d.mNextHop;
        o->bit_mask |= SIP_SUBS_INFO_NEXT_HOP;
    }
    // The dialog's set, checked as it was handed, taken whole.
    static_assert(SIP_SUBS_ROUTE_ROOM == SIP_DLG_ROUTE_ROOM && SIP_SUBS_MAX_ROUTE_NUM == SIP_DLG_MAX_ROUTE);
    // The copy is bounded by the size of the dialog's own array. The assertion above ties both
    // layouts together, so changing the route limits on one side alone stops the build.
    const xui32 routes = sipDlgRouteSetCopy(o->mRouteSet, d.mRouteSet, sizeof(d.mRouteSet), d.mRouteSetNum, MOD_LIBPS);
    if (routes > 0)
        o->bit_mask |= SIP_SUBS_INFO_ROUTE_SET;
    o->mRouteSetNum = (xui8)routes;
}

// Records the new state without judging whether the step from the old one is allowed; that is left
// to the caller. The old state is logged before it is overwritten.
void sipSubsSetState(SipSubsCtx* pSubsCtx, SipSubsState state)
{
    SipFnSpan span(kSrc, "sipSubsSetState", __LINE__);
    if (nullArg(pSubsCtx, "pSubsCtx") || zeroId(pSubsCtx->subsId))
        return;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) subscription state changed(%s ---> %s)",
         (unsigned long)pSubsCtx->subsId, STR_SipSubsState(pSubsCtx->subsState), STR_SipSubsState(state));
    pSubsCtx->subsState = state;
    // The flag is only raised here, never lowered. A subscription that goes from Unsubscribing to
    // Terminated keeps isTerminating at 1, while one that goes straight to Terminated does not get
    // it from this function.
    if (state == sipSubsState_Unsubscribing || state == sipSubsState_Rejected)
        pSubsCtx->flags.isTerminating = 1;
}

// Takes a free row of the cluster from the pool and stamps it with a fresh id. The record is
// otherwise all zero: the caller sets type, dialog and state, and gives the row back through one
// of the removal functions if that fails.
Boolean sipSubsGetCtx(xui8 clustId, xui8 instId, SipSubsCtx** ppSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsGetCtx", __LINE__);
    if (nullArg(ppSubsCtx, "ppSubsCtx"))
        return uFalse;
    // Instance 255 in an id marks a set: such an id would read as one.
    if (instId == SIP_SUBS_MULTI_INST_ID) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid instId(%d): reserved for multi-subscription ids", (int)instId);
        return uFalse;
    }
    SubsShmUId* p = pool();
    xi32        uid = 0;
    SipSubsCtx* c = nullptr;
    // The pool chooses the uid. It becomes the low 32 bits of the id, which is how later lookups
    // get back to this row without a search.
    if (p == nullptr || !p->mPreSet(clustId, &uid, &c)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL SUBS_SHM_UID->mPreSet err(%s)", errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "SUBS_SHM_UID->mGetHoldEleNum(%d) = %d", (int)clustId,
         (int)p->mGetHoldEleNum(clustId));
    const xui16 lastSeq = c->idSeq; // the row's previous id, still named by late commands
    // Clears what the previous subscription left. The old sequence has to be read before this
    // line, or it is lost and newId cannot step past it.
    memset(static_cast<void*>(c), 0, sizeof(*c));
    c->clustId = clustId;
    c->instId = instId;
    c->subsId = newId(clustId, instId, uid, lastSeq);
    // Keeps the sequence in a field of its own, which freeRow does not clear along with the id.
    // From 0x0205123400000007 the shift gives 0x02051234 and the cast leaves 0x1234.
    c->idSeq = (xui16)(c->subsId >> 32);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) new SipSubsCtx created.(clustId:%d instId:%d uid:%d)",
         (unsigned long)c->subsId, (int)clustId, (int)instId, (int)uid);
    *ppSubsCtx = c;
    return uTrue;
}

// Places a context that already has an id at a given uid, where sipSubsGetCtx lets the pool
// choose. The uid has to equal the low 32 bits of the id, because sipSubsFindCtx derives the row
// from them.
Boolean sipSubsSetCtx(xui8 clustId, xi32 uid, SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsSetCtx", __LINE__);
    if (nullArg(pSubsCtx, "pSubsCtx") || zeroId(pSubsCtx->subsId))
        return uFalse;
    SubsShmUId* p = pool();
    // Brings the separate sequence in line with the id, as sipSubsGetCtx reads it when the row is
    // next taken.
    pSubsCtx->idSeq = (xui16)(pSubsCtx->subsId >> 32);
    if (p == nullptr || !p->mISet(clustId, uid, pSubsCtx, nullptr, uFalse)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL SUBS_SHM_UID->mISet(clustId:%d uid:%d subsId:0x%lx) err(%s)", (int)clustId,
             (int)uid, (unsigned long)pSubsCtx->subsId, errorData.string);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) new SipSubsCtx set.(clustId:%d uid:%d)",
         (unsigned long)pSubsCtx->subsId, (int)clustId, (int)uid);
    return uTrue;
}

// Goes straight to the row named by cluster and uid, then compares the whole id. If
// 0x0205123400000007 was freed and its row now holds 0x0205123500000007, the uid 7 still matches
// but the sequence does not, and the old id is refused. On failure *ppSubsCtx is left as it was.
Boolean sipSubsFindCtx(SipSubsId subsId, SipSubsCtx** ppSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsFindCtx", __LINE__);
    if (zeroId(subsId) || nullArg(ppSubsCtx, "ppSubsCtx"))
        return uFalse;
    xui8 clust = sipSubsGetClustId(subsId);
    xi32 uid = uidOf(subsId);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "subsId:0x%lx) sipSubsFindCtx::clustId(%d) instId(%d) uid(%d)",
         (unsigned long)subsId, (int)clust, (int)instOf(subsId), (int)uid);
    SubsShmUId* p = pool();
    SipSubsCtx* c = nullptr;
    if (p == nullptr || !p->mFind(clust, uid, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL SUBS_SHM_UID->mFind", (unsigned long)subsId);
        return uFalse;
    }
    // The row may have been freed and taken by another subscription.
    if (c->subsId != subsId) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) different subsId(0x%lx VS 0x%lx)", (unsigned long)subsId,
             (unsigned long)subsId, (unsigned long)c->subsId);
        return uFalse;
    }
    *ppSubsCtx = c;
    return uTrue;
}

// Finds the member of a set that carries the given event id. The first match in slot order is
// returned, and on failure the output pointer is left untouched.
Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, const xc8* evtId, SipSubsCtx** ppSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsFindCtx", __LINE__);
    if (zeroId(multiSubsId) || nullArg(ppSubsCtx, "ppSubsCtx"))
        return uFalse;
    // An empty event id is not a wildcard. A SUBSCRIBE without one is searched for under the
    // SIP_SUBS_NULL_EVT_ID text, which evtIdOf puts in its place.
    if (evtId == nullptr || evtId[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "evtId");
        return uFalse;
    }
    SipMultiSubsCtx* set = nullptr;
    if (!setOfFind(multiSubsId, &set))
        return uFalse;
    // All slots are walked and not just the first subsCnt, since a removed member leaves a zero
    // hole in the middle. Zero slots and members whose record is gone are passed over.
    for (SipSubsId m : set->subsId) {
        SipSubsCtx* c = nullptr;
        if (member(m, &c) && sameText(c->evtId, sizeof(c->evtId), evtId)) {
            *ppSubsCtx = c;
            return uTrue;
        }
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) NOT FOUND any subscription(evtId:%s)",
         (unsigned long)multiSubsId, evtId);
    return uFalse;
}

// Finds the member of a set to which a transaction belongs, by method and CSeq number. It serves
// responses, transaction events and sent-message traces, none of which are matched by event id.
Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, SipMethod method, xui32 cseq, SipSubsCtx** ppSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsFindCtx", __LINE__);
    if (zeroId(multiSubsId) || nullArg(ppSubsCtx, "ppSubsCtx"))
        return uFalse;
    // A fresh context has zero in both CSeq fields, so a search for 0 would match a member that
    // has had no such request yet.
    if (cseq == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "cseq");
        return uFalse;
    }
    SipMultiSubsCtx* set = nullptr;
    if (!setOfFind(multiSubsId, &set))
        return uFalse;
    for (SipSubsId m : set->subsId) {
        SipSubsCtx* c = nullptr;
        if (!member(m, &c))
            continue;
        // The two directions count separately: subsCSeq holds the number of the SUBSCRIBE last
        // received, cseq that used for NOTIFY. Comparing with the wrong one could pick another
        // member that happens to have the same number.
        xui32 have = 0;
        if (method == sipMethod_SUBSCRIBE) {
            have = c->subsCSeq;
        } else if (method == sipMethod_NOTIFY) {
            have = c->cseq;
        } else {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) invalid SIP method(%s)", (unsigned long)multiSubsId,
                 STR_SipMethod(method, uTrue));
            return uFalse;
        }
        if (have == cseq) {
            *ppSubsCtx = c;
            return uTrue;
        }
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) NOT FOUND any subscription(method:%s cseq:%u)",
         (unsigned long)multiSubsId, STR_SipMethod(method, uTrue), cseq);
    return uFalse;
}

Boolean sipSubsRemoveCtx(SipSubsCtx* pSubsCtx, Boolean stopTimer)
{
    return removeCtx(pSubsCtx, stopTimer, true, "sipSubsRemoveCtx");
}

// Looks the id up first, so a late removal by an old id cannot hit a newer subscription in the
// same row.
Boolean sipSubsRemoveCtx(SipSubsId subsId, Boolean stopTimer)
{
    SipSubsCtx* c = nullptr;
    if (!sipSubsFindCtx(subsId, &c)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL sipSubsFindCtx", (unsigned long)subsId);
        return uFalse;
    }
    return removeCtx(c, stopTimer, true, "sipSubsRemoveCtx");
}

// For contexts whose dialog usage was never bound or belongs to someone else. Only the unbinding
// is left out: the context still leaves its set, and a set emptied that way is still freed.
Boolean sipSubsRemoveCtxNoDlgUnbind(SipSubsCtx* pSubsCtx, Boolean stopTimer)
{
    return removeCtx(pSubsCtx, stopTimer, false, "sipSubsRemoveCtxNoDlgUnbind");
}

Boolean sipSubsSyncCtx(SipSubsCtx* pSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsSyncCtx", __LINE__);
    if (nullArg(pSubsCtx, "pSubsCtx") || zeroId(pSubsCtx->subsId))
        return uFalse;
    SipSubsId   id = pSubsCtx->subsId;
    SubsShmUId* p = pool();
    if (p == nullptr || !p->mSync(sipSubsGetClustId(id), uidOf(id))) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "subsId:0x%lx) FAIL SUBS_SHM_UID->mSync(clustId:%u uid:%u)", (unsigned long)id,
             (unsigned)sipSubsGetClustId(id), (unsigned)uidOf(id));
        return uFalse;
    }
    return uTrue;
}

// Takes an entry for a new set from the cluster's index. The set starts without members, so
// searches inside it fail until sipSubsUpdateMultiSubsCtxAddSubs has put one in.
Boolean sipSubsGetMultiSubsCtx(xui8 clustId, SipMultiSubsCtx** ppMultiSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsGetMultiSubsCtx", __LINE__);
    if (nullArg(ppMultiSubsCtx, "ppMultiSubsCtx"))
        return uFalse;
    xi32          pos = -1;
    MultiSubsUId* idx = setIndex(clustId, &pos);
    if (idx == nullptr)
        return uFalse;
    xi32             uid = 0;
    SipMultiSubsCtx* set = nullptr;
    if (!idx->mPreSet(&uid, &set)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL MULTI_SUBS_UID(%d)->mPreSet", (int)pos);
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "MULTI_SUBS_UID(%d)->mGetHoldEntryNum() = %d", (int)pos,
         (int)idx->mGetHoldEntryNum());
    memset(static_cast<void*>(set), 0, sizeof(*set));
    // The reserved instance number in bits 55-48 is what later tells a set's id from a single
    // subscription's when only the bare value is at hand.
    set->multiSubsId = newId(clustId, SIP_SUBS_MULTI_INST_ID, uid);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) new SipMultiSubsCtx created.(clustId:%d instId:%d uid:%d)",
         (unsigned long)set->multiSubsId, (int)clustId, (int)SIP_SUBS_MULTI_INST_ID, (int)uid);
    *ppMultiSubsCtx = set;
    return uTrue;
}

Boolean sipSubsSetMultiSubsCtx(xui8 clustId, xi32 uid, SipMultiSubsCtx* pMultiSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsSetMultiSubsCtx", __LINE__);
    if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || zeroId(pMultiSubsCtx->multiSubsId))
        return uFalse;
    xi32          pos = -1;
    MultiSubsUId* idx = setIndex(clustId, &pos);
    if (idx == nullptr)
        return uFalse;
    if (!idx->mISet(uid, pMultiSubsCtx, nullptr, nullptr, uFalse)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL MULTI_SUBS_UID(%d)->mISet(uid:%d multiSubsId:0x%lx)", (int)pos, (int)uid,
             (unsigned long)pMultiSubsCtx->multiSubsId);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) new SipMultiSubsCtx set.(uid:%d)",
         (unsigned long)pMultiSubsCtx->multiSubsId, (int)uid);
    return uTrue;
}

// Unlike the searches by event id or CSeq, this also returns a set that has no members.
Boolean sipSubsFindMultiSubsCtx(SipMultiSubsId multiSubsId, SipMultiSubsCtx** ppMultiSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsFindMultiSubsCtx", __LINE__);
    if (zeroId(multiSubsId) || nullArg(ppMultiSubsCtx, "ppMultiSubsCtx"))
        return uFalse;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) sipSubsFindMultiSubsCtx::clustId(%d) instId(%d) uid(%d)",
         (unsigned long)multiSubsId, (int)sipSubsGetClustId(multiSubsId), (int)instOf(multiSubsId),
         (int)uidOf(multiSubsId));
    return findSet(multiSubsId, ppMultiSubsCtx) ? uTrue : uFalse;
}

// Frees the set's own entry and nothing else. The members keep their records and their
// multiSubsId, and the dialog's usage stays bound, so callers have to deal with those themselves.
Boolean sipSubsRemoveMultiSubsCtx(SipMultiSubsCtx* pMultiSubsCtx)
{
    SipFnSpan span(kSrc, "sipSubsRemoveMultiSubsCtx", __LINE__);
    if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || zeroId(pMultiSubsCtx->multiSubsId))
        return uFalse;
    SipMultiSubsId id = pMultiSubsCtx->multiSubsId;
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) sipSubsRemoveMultiSubsCtx::clustId(%d) instId(%d) uid(%d)",
         (unsigned long)id, (int)sipSubsGetClustId(id), (int)instOf(id), (int)uidOf(id));
    xi32          pos = -1;
    MultiSubsUId* idx = setIndex(sipSubsGetClustId(id), &pos);
    if (idx == nullptr)
        return uFalse;
    if (!idx->mReset(uidOf(id))) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) FAIL MULTI_SUBS_UID(%d)->mReset", (unsigned long)id,
             (int)pos);
        return uFalse;
    }
    pMultiSubsCtx->multiSubsId = 0;
    return uTrue;
}

// Adding a member twice succeeds without changing the count. The function only fills the slot;
// writing the set's id into the member's own record is up to the caller.
Boolean sipSubsUpdateMultiSubsCtxAddSubs(SipMultiSubsCtx* pMultiSubsCtx, SipSubsId subsId)
{
    SipFnSpan span(kSrc, "sipSubsUpdateMultiSubsCtxAddSubs", __LINE__);
    if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || zeroId(pMultiSubsCtx->multiSubsId) || zeroId(subsId))
        return uFalse;
    SipMultiSubsCtx* s = pMultiSubsCtx;
    if (s->subsCnt != 0) {
        for (SipSubsId m : s->subsId)
            if (m == subsId)
                return uTrue;
        // Tested after the duplicate search, so naming an existing member again still succeeds
        // when the set is full.
        if (s->subsCnt >= SIP_SUBS_MULTI_MAX) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "multiSubsId:0x%lx) no resource for multi-subscription",
                 (unsigned long)s->multiSubsId);
            return uFalse;
        }
    }
    // The first hole is reused: with slots A, 0, C a new B lands in the middle. Slot order
    // therefore says nothing about age.
    for (SipSubsId& m : s->subsId) {
        if (m == 0) {
            m = subsId;
            s->subsCnt++;
            return uTrue;
        }
    }
    // Reached only if the count claims room while no slot is zero; the count and the number of
    // used slots must always move together.
    return uFalse;
}

// Takes a member out and frees the set with the last one, after which the caller must not use the
// set pointer. The early refusals return without writing *pIsRemoved, so callers start it at
// uFalse.
Boolean sipSubsUpdateMultiSubsCtxDelSubs(SipMultiSubsCtx* pMultiSubsCtx, SipSubsId subsId, Boolean* pIsRemoved)
{
    SipFnSpan span(kSrc, "sipSubsUpdateMultiSubsCtxDelSubs", __LINE__);
    if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || zeroId(pMultiSubsCtx->multiSubsId) || zeroId(subsId))
        return uFalse;
    SipMultiSubsCtx* s = pMultiSubsCtx;
    if (s->subsCnt == 0) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "multiSubsId:0x%lx) no subscription", (unsigned long)s->multiSubsId);
        return uFalse;
    }
    for (SipSubsId& m : s->subsId) {
        if (m != subsId)
            continue;
        m = 0;
        // The outcome is worked out before the set is freed, because its fields are no longer this
        // set's afterwards. A count going from 2 to 1 reports uFalse, from 1 to 0 uTrue.
        s->subsCnt--;
        // An emptied set goes, and with it the set's claim on the usage.
        const bool last = s->subsCnt == 0;
        if (last)
            sipSubsRemoveMultiSubsCtx(s);
        if (pIsRemoved != nullptr)
            *pIsRemoved = last ? uTrue : uFalse;
        return uTrue;
    }
    if (pIsRemoved != nullptr)
        *pIsRemoved = uFalse;
    return uFalse;
}
