// The transaction context of a dialog: booking of its transactions, the
// gate to the stack's transactions, and the reliable 1xx it resends.
#include <cstdio>
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"
#include "FS/SIP/SipDlg/SipDlgTCtx.h"

// Ties the SIP transactions of a dialog to the stack's own transactions. Pooled records hold each
// transaction's state; a record and the contexts that use it point at each other, so forked
// dialogs can share one. mHandleForSend and mHandleForRecv create, find or end records as messages
// pass, and the record's address is the stack's user pointer, which leads a later event back to
// it. A record returns to its table once its last holder lets go. Reliable 1xx responses are kept
// and resent by two timers until a PRACK, a final answer or the time limit. sGone serves by its
// address alone, marking transactions whose record was given back.
SipDlgTrs SipDlgTrs::sGone;

namespace {

const char kSrc[] = "SipDlgTCtx.cpp";

#define TCTX_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)
#define TCTX_DEB3(...) ULOG(LOG_DEB3, MOD_LIBPS, kSrc, __VA_ARGS__)

// A peer that never acknowledges what it asked to get reliably: its
// outcome, counted.
ULogTally sNoPrack(LOG_INFO, MOD_LIBPS, kSrc,
                   "sipTrsProvRetransTmOutFn] reliable provisional answers no PRACK acknowledged in time");

SipEntity* ent() { return SipDlgEntity::sGetInstance()->mSipEntity; }

SipDlgTrsUId* trsTable() { return SipDlgDataMgr::sGetInstance()->mTrsUId; }

// A free transaction record; null with the table's text logged.
SipDlgTrs* takeTrs(const char* fn, xui32* pId)
{
    SipDlgTrsUId* tbl = trsTable();
    SipDlgTrs*    t = nullptr;
    xi32          id = 0;
    if (tbl == nullptr) {
        TCTX_MIN("<%s> : TCtxUId->mPreSet() fail. err(%s)", fn, "no table");
        return nullptr;
    }
    if (!tbl->mPreSet(&id, &t)) {
        TCTX_MIN("<%s> : TCtxUId->mPreSet() fail. err(%s)", fn, errorData.string);
        return nullptr;
    }
    *pId = (xui32)id;
    return t;
}

// Gives a record back to its table by index. A missing table is passed over silently, while a
// refused reset is logged.
void releaseTrs(xui32 id)
{
    SipDlgTrsUId* tbl = trsTable();
    if (tbl != nullptr && !tbl->mReset((xi32)id))
        TCTX_MIN("<%s> : trs record(%u) release fail. err(%s)", "SipDlgTCtx", id, errorData.string);
}

// Relies on the response classes being declared in ascending order from 2xx to 6xx, so none and
// 1xx fall outside the range.
bool isFinal(SipRspCls c) { return c >= sipRspCls_2xx && c <= sipRspCls_6xx; }

// A filled record joins its context's list.
SipDlgTrs* held(SipDlgTCtx* c, SipDlgTrs* t, const char* fn, const char* what)
{
    c->mTrsList.mInsert(c, t);
    // The level is tested first so that the record's text is built only when it will be printed.
    if (ULOG_ON(LOG_DEB3, MOD_LIBPS))
        uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> : %s trs OK. %s", fn, what, STR_SipDlgTrs(t, nullptr, 0));
    return t;
}

} // namespace

// --- Holder list and transaction list ----------------------------------------------------

void SipDlgTCtxList::mInsert(SipDlgTCtx* pTCtx)
{
    if (mCount < SIP_DLG_TRS_MAX_HOLDER)
        mArray[mCount++] = pTCtx;
}

// Removes the first match and closes the gap, keeping the order of the rest: A, B, C without A
// becomes B, C with a count of 2 and the third slot null. An unknown context changes nothing.
void SipDlgTCtxList::mDelete(SipDlgTCtx* pTCtx)
{
    for (xui32 i = 0; i < mCount; i++) {
        if (mArray[i] != pTCtx)
            continue;
        // Shifting down keeps slot 0 filled while holders remain, which mUnlinkTrs relies on when
        // it logs mGetDlgId(0).
        for (xui32 j = i + 1; j < mCount; j++)
            mArray[j - 1] = mArray[j];
        mCount--;
        mArray[mCount] = nullptr;
        return;
    }
}

// Each record carries one link slot per holder, and the slot's owner says whose list its
// neighbours belong to. Asking with a null owner finds a free slot.
SipDlgTrsLink* SipDlgTrs::mLinkOf(const SipDlgTCtx* pOwner)
{
    for (SipDlgTrsLink& l : mLinks)
        if (l.mOwner == pOwner)
            return &l;
    return nullptr;
}

// Appends at the tail of the owner's list. The links live inside the record, so nothing is
// allocated, and one record can sit in several contexts' lists at once with different neighbours
// in each.
void SipDlgTrsList::mInsert(SipDlgTCtx* pOwner, SipDlgTrs* pTrs)
{
    // The owner's existing slot is looked for first, so a second insertion of the same record is
    // noticed instead of taking another slot.
    SipDlgTrsLink* l = pTrs->mLinkOf(pOwner);
    if (l == nullptr && (l = pTrs->mLinkOf(nullptr)) == nullptr)
        return; // five holders: the caller shares nothing more
    if (l->mOwner == pOwner)
        return; // already listed
    // The owner must be set before the record becomes the tail, because the next insertion reaches
    // this slot through mLinkOf(pOwner).
    l->mOwner = pOwner;
    l->mPrev = mTail;
    l->mNext = nullptr;
    if (mTail != nullptr)
        mTail->mLinkOf(pOwner)->mNext = pTrs;
    else
        mHead = pTrs;
    mTail = pTrs;
    mCount++;
}

// Unlinks the record from this owner's list and frees its slot; the other owners' lists are not
// touched. A record that is not listed here is ignored, so the count cannot drop twice for it.
void SipDlgTrsList::mDelete(SipDlgTCtx* pOwner, SipDlgTrs* pTrs)
{
    // A null owner would match a free slot, so it is turned away before the lookup.
    SipDlgTrsLink* l = pOwner != nullptr ? pTrs->mLinkOf(pOwner) : nullptr;
    if (l == nullptr)
        return;
    if (l->mPrev != nullptr)
        l->mPrev->mLinkOf(pOwner)->mNext = l->mNext;
    else
        mHead = l->mNext;
    if (l->mNext != nullptr)
        l->mNext->mLinkOf(pOwner)->mPrev = l->mPrev;
    else
        mTail = l->mPrev;
    *l = SipDlgTrsLink{};
    mCount--;
}

// Forgets the ends of the list only. The slots inside the records keep their owner, so this suits
// a list that holds nothing or is being set up, not one to be emptied.
void SipDlgTrsList::mClean()
{
    mCount = 0;
    mHead = mTail = nullptr;
}

// Returns null at the end of the list and also for a record this owner does not hold. Read it
// before unlinking the record, since mDelete blanks the slot it reads from.
SipDlgTrs* SipDlgTrsList::sNext(const SipDlgTCtx* pOwner, SipDlgTrs* pTrs)
{
    SipDlgTrsLink* l = pTrs->mLinkOf(pOwner);
    return l != nullptr ? l->mNext : nullptr;
}

// --- Transaction records ---------------------------------------------------------------------

void SipDlgTrs::mInit(xui32 id, SipTrsId trsId, SipDlgTCtx* pTCTX, SipDlgUsage usage, SipMethod method,
                      xui32 cseq, Boolean isClient)
{
    mID = id;
    mTrsId = trsId;
    mMethod = method;
    mRspCode = 0;
    mCancelWaits = 0;
    mRspCls = sipRspCls_none;
    mCSeq = cseq;
    mUsage = usage;
    mIsClient = isClient;
    mDlgList.mClean();
    mDlgList.mInsert(pTCTX);
    // A reused record may still carry links from its former holders; blanking them makes every
    // slot free again.
    for (SipDlgTrsLink& l : mLinks)
        l = SipDlgTrsLink{};
}

// Gives 0 for an index past the holders, so callers can ask for a dialog without checking the
// count first.
SipDlgId SipDlgTrs::mGetDlgId(xui32 i) const
{
    if (i >= mDlgList.mCount || mDlgList.mArray[i] == nullptr)
        return 0;
    return mDlgList.mArray[i]->mDlgId;
}

// --- The context -------------------------------------------------------------------------------

void SipDlgTCtx::mInit(xui32 id, SipDlgId dlgId, SipTpInfo* pTpInfo)
{
    mID = id;
    mDlgId = dlgId;
    mTrsList.mClean();
    if (pTpInfo != nullptr)
        mTpInfo = *pTpInfo;
    else
        memset(&mTpInfo, 0, sizeof(mTpInfo));
    mTpChgFlag = uFalse;
    // For both timer ids and the kept message, 0 means there is none; mClear100rel and mSetRetrans
    // test for it.
    mProvRetransTmrId = 0;
    mProvRetransTmOutTmrId = 0;
    m1xxMsg = 0;
    m1xxTrs = nullptr;
    mPrev = mNext = nullptr;
    mReAck = SipTrsReAck{};
}

// Takes over only the first transaction of the given list, as an additional holder and not as a
// new owner. This context should hold nothing beforehand, because its list is reset without
// unlinking any records.
void SipDlgTCtx::mCopyTrs(SipDlgTrsList trsList)
{
    mTrsList.mClean();
    if (trsList.mHead != nullptr)
        mShareTrs(trsList.mHead);
}

bool SipDlgTCtx::mShareTrs(SipDlgTrs* pTrs)
{
    if (pTrs->mDlgList.mCount >= SIP_DLG_TRS_MAX_HOLDER) {
        // A sixth holder would keep a transaction its holders let go of.
        TCTX_MIN("<%s> : trs(%lu) has %u dialogs. dialog(%lu) shares none", "SipDlgTCtx::mShareTrs",
                 (unsigned long)pTrs->mTrsId, pTrs->mDlgList.mCount, (unsigned long)mDlgId);
        return false;
    }
    // Both directions are entered together: the record's holder count decides when it is freed,
    // and the context's list is what searches and mTermAll walk.
    pTrs->mDlgList.mInsert(this);
    mTrsList.mInsert(this, pTrs);
    return true;
}

// Undoes both directions of the sharing. True means no holder is left and the caller must now
// release the record; false means another dialog still needs it. With two dialogs on one INVITE,
// the first call gives false and the second true.
bool SipDlgTCtx::mUnlinkTrs(SipDlgTrs* pTrs, const char* fn)
{
    pTrs->mDlgList.mDelete(this);
    mTrsList.mDelete(this, pTrs);
    if (m1xxTrs == pTrs)
        mClear100rel(); // the kept 1xx cannot outlive its transaction's record
    if (pTrs->mDlgList.mCount == 0)
        return true;
    TCTX_DEB3("<%s> : term trs(%lu). but trs have other dialog(%lu)", fn, (unsigned long)pTrs->mTrsId,
              (unsigned long)pTrs->mGetDlgId(0));
    return false;
}

// Lets go of the record without ending the stack's transaction, unlike mTermTrs. It is used where
// the stack has agreed to finish the transaction by itself.
void SipDlgTCtx::mLeaveTrs(SipDlgTrs* pTrs)
{
    if (pTrs == nullptr || !mUnlinkTrs(pTrs, "SipDlgTCtx::mLeaveTrs"))
        return;
    releaseTrs(pTrs->mID);
    pTrs->mTrsId = 0;
}

// Ends the stack's transaction and frees the record, but only for the last holder; for an earlier
// one it merely unlinks. A failure in the stack is logged and the record is released all the same,
// so pTrs must not be used as a live transaction afterwards.
void SipDlgTCtx::mTermTrs(SipDlgTrs* pTrs, Boolean isForced, xui32 lastCSeq)
{
    const char* fn = "SipDlgTCtx::mTermTrs";
    if (pTrs == nullptr || !mUnlinkTrs(pTrs, fn))
        return;
    SipEntity* e = ent();
    SipRtn     rtn = sipTrsSetTrUserPtr4Trace(e, pTrs->mTrsId, this);
    // A fork's dialog can outlive the INVITE it shared, which the stack
    // ended on its own timer: nothing is left to end.
    if (rtn == sipRtn_NotExist) {
        TCTX_DEB3("<%s> : transaction(%u) %s already ended", fn, (unsigned)pTrs->mTrsId,
                  STR_SipMethod(pTrs->mMethod, uTrue));
    } else if (rtn != sipRtn_OK) {
        TCTX_MIN("<%s> : transaction(%u) change user pointer for trace fail. err(%u:%s) %s", fn,
                 (unsigned)pTrs->mTrsId, (unsigned)rtn, STR_SipRtn(rtn), STR_SipMethod(pTrs->mMethod, uTrue));
    }
    // A failed trace pointer does not stop the termination; only a transaction the stack no longer
    // knows skips it. From here on rtn holds the result of the termination, which the branch for
    // the last CSeq depends on.
    if (rtn != sipRtn_NotExist && (rtn = sipTermTrs(e, pTrs->mTrsId, isForced)) != sipRtn_OK) {
        TCTX_MIN("<%s> : transaction(%u) term fail. err(%u:%s)", fn, (unsigned)pTrs->mTrsId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        // The stack keeps the transaction: its later events must not reach
        // this record once it is reused.
        if (!isForced && (rtn = sipTrsSetTrUserPtr(e, pTrs->mTrsId, &SipDlgTrs::sGone)) != sipRtn_OK)
            TCTX_MIN("<%s> : transaction(%u) set user pointer fail. err(%u:%s)", fn, (unsigned)pTrs->mTrsId,
                     (unsigned)rtn, STR_SipRtn(rtn));
    } else if (rtn == sipRtn_OK && lastCSeq != 0 && pTrs->mIsClient && pTrs->mMethod == sipMethod_INVITE) {
        // A re-INVITE left to its own timers: its late 2xx is ended with
        // the stack's BYE, numbered past this dialog's last request.
        (void)sipTrsKeepDlgLastCSeq(e, pTrs->mTrsId, lastCSeq);
    }
    releaseTrs(pTrs->mID);
    TCTX_DEB3("<%s> : term trs(%lu) OK", fn, (unsigned long)pTrs->mTrsId);
    pTrs->mTrsId = 0;
}

// Takes the whole context down: resends, transactions, then its own table entry. The context must
// already be out of any context list, as remaining neighbours are only logged and not unlinked.
void SipDlgTCtx::mTermAll(xui32 lastCSeq)
{
    const char* fn = "SipDlgTCtx::mTermAll";
    // The timers carry this context as their user pointer, so they are cancelled before the
    // context goes back to its table.
    mClear100rel();
    for (SipDlgTrs* t = mTrsList.mHead; t != nullptr;) {
        // The successor is fetched first because mTermTrs blanks the link that leads to it.
        SipDlgTrs* next = SipDlgTrsList::sNext(this, t);
        mTermTrs(t, uTrue, lastCSeq);
        t = next;
    }
    if (mTrsList.mCount != 0 || mTrsList.mHead != nullptr)
        TCTX_MIN("<%s> : TCtx(%u) have some transaction", fn, mID);
    if (mPrev != nullptr || mNext != nullptr)
        TCTX_MIN("<%s> : TCtx(%u) have some tctx list information", fn, mID);
    SipDlgTCtxUId* tbl = SipDlgDataMgr::sGetInstance()->mTCtxUId;
    if (tbl != nullptr && !tbl->mReset((xi32)mID))
        TCTX_MIN("<%s> : TCtx(%u) release fail. err(%s)", fn, mID, errorData.string);
    mID = 0;
    mDlgId = 0;
}

// Books a transaction the stack has already opened for a received request. It is marked as a
// server transaction, which is how mFindTrs tells it from one of the dialog's own with the same
// method and CSeq.
SipDlgTrs* SipDlgTCtx::mSaveTrs(SipTrsId trsId, SipDlgUsage usage, SipMethod method, xui32 cseq)
{
    const char* fn = "SipDlgTCtx::mSaveTrs";
    xui32       id = 0;
    SipDlgTrs*  t = takeTrs(fn, &id);
    if (t == nullptr)
        return nullptr;
    // The stack has to accept the record as user pointer before it is filled and listed; if it
    // refuses, the unused record is simply returned and the context is unchanged.
    SipRtn rtn = sipTrsSetTrUserPtr(ent(), trsId, t);
    if (rtn != sipRtn_OK) {
        TCTX_MIN("<%s> : trs(%u) set user pointer fail. err(%u:%s)", fn, (unsigned)trsId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        releaseTrs(id);
        return nullptr;
    }
    t->mInit(id, trsId, this, usage, method, cseq, uFalse);
    return held(this, t, fn, "save");
}

// Opens a client transaction in the stack and books it. The record is reserved first because the
// stack takes its address on creation, so each failure after that point has to release it.
SipDlgTrs* SipDlgTCtx::mCreateTrs(SipDlgUsage usage, SipMethod method, xui32 cseq)
{
    const char* fn = "SipDlgTCtx::mCreateTrs";
    xui32       id = 0;
    SipDlgTrs*  t = takeTrs(fn, &id);
    if (t == nullptr)
        return nullptr;
    SipTrsId trsId = 0;
    SipRtn   rtn;
    if (method != sipMethod_CANCEL) {
        rtn = sipCreateTrs(ent(), mTpInfo, t, &trsId, sipUserType_Dialog);
        if (rtn != sipRtn_OK) {
            TCTX_MIN("<%s> : create transaction(%s,%s)  fail. err(%u:%s)", fn, STR_SipTpInfo(&mTpInfo),
                     STR_SipUserType(sipUserType_Dialog), (unsigned)rtn, STR_SipRtn(rtn));
            releaseTrs(id);
            return nullptr;
        }
    } else {
        // A CANCEL carries the CSeq number of the INVITE it cancels, so the INVITE is found by the
        // same number: a CANCEL with CSeq 4 needs a sent INVITE with CSeq 4. Its transaction is
        // what the stack builds the cancelling one from.
        SipDlgTrs* inv = mFindTrs(sipMethod_INVITE, cseq, uTrue);
        if (inv == nullptr) {
            TCTX_MIN("<%s> : findTrs(INVITE. cseq(%u)) fail", fn, cseq);
            releaseTrs(id);
            return nullptr;
        }
        rtn = sipCreateCancelTrs(ent(), inv->mTrsId, t, &trsId);
        if (rtn != sipRtn_OK) {
            TCTX_MIN("<%s> : create cancel transaction(%u) fail. err(%u:%s)", fn, (unsigned)inv->mTrsId,
                     (unsigned)rtn, STR_SipRtn(rtn));
            releaseTrs(id);
            return nullptr;
        }
    }
    t->mInit(id, trsId, this, usage, method, cseq, uTrue);
    return held(this, t, fn, "create");
}

// Searches this context's list in order of insertion. A cseq of 0 matches any number. The result
// is null when nothing fits.
SipDlgTrs* SipDlgTCtx::mFindTrs(SipMethod method, xui32 cseq, Boolean isClient)
{
    const char* fn = "SipDlgTCtx::mFindTrs";
    const bool  trace = ULOG_ON(LOG_DEB3, MOD_LIBPS);
    if (trace)
        uLogGen(LOG_DEB3, kSrc, __LINE__, "<%s> condition %s cseq(%u) isClient(%u)", fn,
                STR_SipMethod(method, uTrue), cseq, (unsigned)isClient);
    // Both flags are reduced to true or false before comparing, so any nonzero value counts as a
    // client.
    const bool client = isClient != uFalse;
    // Two received INVITEs of one CSeq (a dialog started again): the one
    // still to be answered is meant, the other only waits for its ACK.
    const bool preferOpen = !client && method == sipMethod_INVITE && cseq != 0;
    SipDlgTrs* first = nullptr;
    for (SipDlgTrs* t = mTrsList.mHead; t != nullptr; t = SipDlgTrsList::sNext(this, t)) {
        if (trace)
            uLogGen(LOG_DEB3, kSrc, __LINE__, "TrsID(%u) %s cseq(%u) isClient(%u)", (unsigned)t->mTrsId,
                    STR_SipMethod(t->mMethod, uTrue), t->mCSeq, (unsigned)t->mIsClient);
        if (t->mMethod != method || (t->mIsClient != uFalse) != client || (cseq != 0 && t->mCSeq != cseq))
            continue;
        // With two received INVITEs of CSeq 5, the first answered 486 and the second unanswered,
        // the first is only remembered and the second is returned. If both have a final answer,
        // the first one is the result.
        if (!preferOpen || !isFinal(t->mRspCls))
            return t;
        if (first == nullptr)
            first = t;
    }
    return first;
}

// Goes through the stack's user pointer and not this context's list, so it also finds a record
// that this context does not hold.
SipDlgTrs* SipDlgTCtx::mFindTrs(SipTrsId trsId)
{
    void*  p = nullptr;
    SipRtn rtn = sipTrsGetTrUserPtr(ent(), trsId, &p);
    if (rtn != sipRtn_OK) {
        TCTX_MIN("<%s> get user information from trs(%u) fail. err(%u:%s)", "SipDlgTCtx::mFindTrs",
                 (unsigned)trsId, (unsigned)rtn, STR_SipRtn(rtn));
        return nullptr;
    }
    // The marker is not a booked transaction, so it is reported as none; callers then leave the
    // event alone instead of changing the marker's fields.
    if (p == &SipDlgTrs::sGone)
        return nullptr;
    return static_cast<SipDlgTrs*>(p);
}

// The single way out to the stack, for first sends and resends alike. The ACK for a 2xx takes its
// own call with the dialog's transport, as in SIP it is not part of the INVITE transaction.
SipRtn SipDlgTCtx::mSendMsg(SipDlgTrs* pTrs, SipMsgId msgId, Boolean is2xxACK)
{
    if (pTrs == nullptr) {
        TCTX_MIN("<%s> %s is null", "SipDlgTCtx::mSendMsg", "pTrs");
        return sipRtn_BadArg;
    }
    xc8*  enc = nullptr;
    xui32 len = 0;
    if (is2xxACK)
        return sipTrsSend2XXACK(ent(), pTrs->mTrsId, msgId, mTpInfo, &enc, &len);
    // A transaction keeps its own transport until the dialog's is changed.
    return sipTrsSend(ent(), pTrs->mTrsId, msgId, &enc, &len, mTpChgFlag ? &mTpInfo : nullptr);
}

// A request other than ACK opens a new transaction, an ACK looks up the INVITE it answers, and a
// response looks up the received request. A message that finds no transaction is refused with
// sipRtn_BadArg and is not sent.
SipRtn SipDlgTCtx::mHandleForSend(SipDlgEvt* pEVT)
{
    const char* fn = "SipDlgTCtx::mHandleForSend";
    if (pEVT == nullptr)
        return sipRtn_BadArg;
    SipDlgTrs* t;
    SipRtn     rtn;
    if (pEVT->mMsgType == sipMsgType_Request && pEVT->mMethod != sipMethod_ACK) {
        if ((t = mCreateTrs(pEVT->mUsage, pEVT->mMethod, pEVT->mCSeq)) == nullptr) {
            TCTX_MIN("<%s> : create transaction fail.", fn);
            return sipRtn_BadArg;
        }
        if ((rtn = mSendMsg(t, pEVT->mMsgId, uFalse)) != sipRtn_OK) {
            TCTX_MIN("<%s> send msg(%u,%s,%s) in trsId(%u) fail. err(%u:%s)", fn, (unsigned)pEVT->mMsgId,
                     STR_SipMsgType(pEVT->mMsgType), STR_SipMethod(pEVT->mMethod, uTrue), (unsigned)t->mTrsId,
                     (unsigned)rtn, STR_SipRtn(rtn));
            // The request did not go out, so no response is to be awaited: the transaction just
            // created is ended by force.
            mTermTrs(t, uTrue);
            return rtn;
        }
    } else if (pEVT->mMsgType == sipMsgType_Request) {
        if ((t = mFindTrs(sipMethod_INVITE, pEVT->mCSeq, uTrue)) == nullptr) {
            TCTX_MIN("<%s> : find  transaction(%s, %u) fail.", fn, "INVITE", pEVT->mCSeq);
            return sipRtn_BadArg;
        }
        // The class stored by mHandleForRecv when the INVITE was answered decides which kind of
        // ACK is sent.
        const Boolean of2xx = t->mRspCls == sipRspCls_2xx ? uTrue : uFalse;
        // Copies of the 2xx after its transaction ended: within the callee's
        // window from this ACK on.
        if (of2xx)
            sipTrsAckSent(ent(), &mReAck,
                          sipTrsReAckKey(pEVT->mDlgKey.mCallID, pEVT->mDlgKey.mLocalTag, pEVT->mDlgKey.mRemoteTag,
                                         pEVT->mCSeq),
                          uFalse);
        if ((rtn = mSendMsg(t, pEVT->mMsgId, of2xx)) != sipRtn_OK) {
            TCTX_MIN("<%s> send msg(%u.%s,%s) in trsId(%u) fail. err(%u:%s)", fn, (unsigned)pEVT->mMsgId,
                     STR_SipMsgType(pEVT->mMsgType), STR_SipMethod(pEVT->mMethod, uTrue), (unsigned)t->mTrsId,
                     (unsigned)rtn, STR_SipRtn(rtn));
            return rtn;
        }
        mTermTrs(t, uFalse);
    } else {
        if ((t = mFindTrs(pEVT->mMethod, pEVT->mCSeq, uFalse)) == nullptr) {
            TCTX_MIN("<%s> : find  transaction(%s, %u) fail.", fn, STR_SipMethod(pEVT->mMethod, uTrue), pEVT->mCSeq);
            return sipRtn_BadArg;
        }
        // An INVITE answered finally takes no other response: the stack
        // would drop it unsent.
        if (t->mMethod == sipMethod_INVITE && isFinal(t->mRspCls)) {
            TCTX_MIN("<%s> : trs(%u) INVITE cseq(%u) already answered(%u)", fn, (unsigned)t->mTrsId, pEVT->mCSeq,
                     (unsigned)t->mRspCode);
            return sipRtn_BadState;
        }
        // Only a 1xx whose message requires 100rel is kept for resending. The copy is made before
        // the original is handed to the stack, and a failure to set up the resends does not hold
        // back the response itself.
        if (pEVT->mRspCls == sipRspCls_1xx && sipDlgMsgIsRequire(pEVT->mMsgId, "100rel") == sipRtn_OK)
            (void)mSetRetrans(t, pEVT->mMsgId);
        if ((rtn = mSendMsg(t, pEVT->mMsgId, uFalse)) != sipRtn_OK) {
            TCTX_MIN("<%s> send msg(%u.%s,%s) in trsId(%u) fail. err(%u:%s)", fn, (unsigned)pEVT->mMsgId,
                     STR_SipMsgType(pEVT->mMsgType), STR_SipMethod(pEVT->mMethod, uTrue), (unsigned)t->mTrsId,
                     (unsigned)rtn, STR_SipRtn(rtn));
            return rtn;
        }
        // Recorded only after a successful send. If a final answer fails to go out, the INVITE
        // still counts as open and can be answered again.
        t->mRspCode = pEVT->mRspCode;
        t->mRspCls = pEVT->mRspCls;
        // The final answer ends the resends of a reliable 1xx not yet
        // acknowledged: its transaction takes no 1xx any more.
        if (t == m1xxTrs && isFinal(pEVT->mRspCls))
            mClear100rel();
        // A final answer completes any other method at once, but an INVITE stays booked after a
        // 2xx, since the ACK has yet to arrive and is matched to it.
        if (t->mMethod != sipMethod_INVITE) {
            if (isFinal(pEVT->mRspCls))
                mTermTrs(t, uFalse);
            else if (pEVT->mRspCls != sipRspCls_1xx)
                TCTX_MIN("<%s> invalid %s", "SIP_DLG_IS_FINAL_RESP", STR_SipRspCls(pEVT->mRspCls));
        } else if (pEVT->mRspCls > sipRspCls_2xx && sipTrsLeaveAnswered(ent(), t->mTrsId) == sipRtn_OK) {
            // A re-INVITE's failure: its ACK is the transaction's, no one here waits for it.
            const SipTrsId id = t->mTrsId;
            mLeaveTrs(t);
            pEVT->mTrsId = id;
            return sipRtn_OK;
        }
    }
    pEVT->mTrsId = t->mTrsId;
    return sipRtn_OK;
}

// Brings the booking in line with a received message. It returns OK even when the transaction is
// unknown or cannot be saved, so the return value does not tell whether the booking worked.
SipRtn SipDlgTCtx::mHandleForRecv(SipDlgEvt* pEVT)
{
    const char* fn = "SipDlgTCtx::mHandleForRecv";
    if (pEVT == nullptr)
        return sipRtn_OK;
    SipDlgTrs* t;
    if (pEVT->mMsgType == sipMsgType_Response) {
        if ((t = mFindTrs(pEVT->mTrsId)) == nullptr)
            return sipRtn_OK;
        // An INVITE's final response does not end its record here: mHandleForSend still needs it,
        // with its response class, to send the ACK.
        if (pEVT->mMethod != sipMethod_INVITE && isFinal(pEVT->mRspCls)) {
            mTermTrs(t, uFalse);
        } else if (pEVT->mRspCls == sipRspCls_1xx && t->mRspCls == sipRspCls_2xx) {
            TCTX_DEB3("<%s> Dialog has already received a final response", fn);
        } else {
            if (pEVT->mMethod != sipMethod_INVITE && pEVT->mRspCls != sipRspCls_1xx)
                TCTX_MIN("<%s> invalid %s", "SIP_DLG_IS_FINAL_RESP", STR_SipRspCls(pEVT->mRspCls));
            t->mRspCls = pEVT->mRspCls;
            t->mRspCode = pEVT->mRspCode;
        }
    } else if (pEVT->mMethod == sipMethod_ACK) {
        // The stack's id leads straight to the record; without one, the received INVITE is looked
        // up by the CSeq number, which an ACK shares with its INVITE.
        t = pEVT->mTrsId != 0 ? mFindTrs(pEVT->mTrsId) : mFindTrs(sipMethod_INVITE, pEVT->mCSeq, uFalse);
        if (t != nullptr)
            mTermTrs(t, uFalse);
    } else {
        if (mSaveTrs(pEVT->mTrsId, pEVT->mUsage, pEVT->mMethod, pEVT->mCSeq) == nullptr)
            TCTX_MIN("<%s> : save trs(%u) %s fail", fn, (unsigned)pEVT->mTrsId, STR_SipMethod(pEVT->mMethod, uTrue));
        // The PRACK is booked as a transaction of its own, to be answered later, and separately
        // ends the resends of the 1xx it acknowledges.
        if (pEVT->mMethod == sipMethod_PRACK)
            mStopRetrans(pEVT);
    }
    return sipRtn_OK;
}

// --- Reliable provisional responses ----------------------------------------------------------

// The layer's own timer callbacks; the stack has functions of these names.
namespace sipdlg {
namespace {

// Shared entry check of both timer callbacks: null means the callback has no context and must do
// nothing.
SipDlgTCtx* timerCtx(const char* fn, BkTTm* bkTTm)
{
    if (bkTTm == nullptr) {
        TCTX_MIN("<%s> bkTTm is NULL", fn);
        return nullptr;
    }
    if (bkTTm->mUserPtr == nullptr)
        TCTX_MIN("<%s> : pTCTX is NULL", fn);
    return static_cast<SipDlgTCtx*>(bkTTm->mUserPtr);
}

// Sends the kept 1xx once more and arms the next, longer wait. A failed send does not end the
// series; only a timer that cannot be set does.
Boolean sipTrsProvRetransFn(BkTTm* bkTTm)
{
    const char* fn = "sipTrsProvRetransFn";
    SipDlgTCtx* c = timerCtx(fn, bkTTm);
    if (c == nullptr)
        return uFalse;
    // The stack gets a fresh copy on each resend, so m1xxMsg stays available for the next one. A
    // copy that could not be sent is deleted here.
    SipMsgId copy = 0;
    if (sipMsgCopy(c->m1xxMsg, &copy) != sipRtn_OK)
        copy = 0;
    SipRtn rtn = c->mSendMsg(c->m1xxTrs, copy, uFalse);
    if (rtn != sipRtn_OK) {
        TCTX_MIN("<%s> : send msg(%u) fail. err(%u:%s)", fn, (unsigned)copy, (unsigned)rtn, STR_SipRtn(rtn));
        if (copy != 0)
            sipMsgDelete(copy);
    }
    // Each wait is twice the one before. With a T1 of 500 ms the waits are 500, 1000 and 2000 ms,
    // so copies go out about 500, 1500 and 3500 ms after the first send, until the other timer
    // ends it.
    const BkTTmMsec64 next = bkTTm->mGivenTimeMsec * 2;
    xui32             id = 0;
    // Each timer fires once, as a repeating one would keep the same interval. The new id replaces
    // the old in the context so that mClear100rel cancels the timer that is actually pending.
    BkRtn br = bkTTmSet(next, 1, sipdlg::sipTrsProvRetransFn, c, &id, nullptr, 0, TTM_100Msec, 0);
    if (br != bkRtn_SUCCESS) {
        TCTX_MIN("<%s> : set provRetrans timer(%u) fail. err(%u,%s)", fn, (unsigned)next, (unsigned)br,
                 bkUtilRtn2Str(br));
        c->mProvRetransTmrId = 0; // the firing one ends by itself
        c->mClear100rel();
        return uFalse;
    }
    c->mProvRetransTmrId = id;
    TCTX_MIN("<%s> : dialog(%lu) TIMEOUT", fn, (unsigned long)c->mDlgId);
    TCTX_DEB3("<%s> : dialog(%lu) set provRetrans timer(%u) (%u msec) OK", fn, (unsigned long)c->mDlgId, id,
              (unsigned)next);
    return uTrue;
}

// Reports that the peer did not acknowledge in time. The resends are stopped first, then the
// entity gets the event and decides what becomes of the dialog.
Boolean sipTrsProvRetransTmOutFn(BkTTm* bkTTm)
{
    const char* fn = "sipTrsProvRetransTmOutFn";
    SipDlgTCtx* c = timerCtx(fn, bkTTm);
    if (c == nullptr)
        return uFalse;
    if (c->m1xxTrs == nullptr) {
        TCTX_MIN("<%s> : invalid ProvMaxRetrans timer(%u) . 1xxTrs is NULL", fn, bkTTm->mTmID);
        return uFalse;
    }
    // Taken before mClear100rel, which sets m1xxTrs to null. The transport is copied as well, so
    // the event does not refer to the context while it is handled, and the context is not touched
    // afterwards.
    const SipTrsId  trsId = c->m1xxTrs->mTrsId;
    const SipTpInfo tp = c->mTpInfo;
    c->mProvRetransTmOutTmrId = 0; // firing: nothing to cancel
    c->mClear100rel();
    sNoPrack.mAdd();
    TCTX_MIN("<%s> : dialog(%lu) TIMEOUT", fn, (unsigned long)c->mDlgId);
    SipDlgEntity::sGetInstance()->mProcTrsEvent(trsId, sipTrsEventProvRetransTimeOut, sipTrsStateProceeding, tp);
    return uTrue;
}

} // namespace
} // namespace sipdlg

// Keeps a copy of the 1xx and starts two timers: one for the next resend, beginning at T1, and one
// that limits the whole series. The timer functions find their way back through this context as
// user pointer.
SipRtn SipDlgTCtx::mSetRetrans(SipDlgTrs* pTrs, SipMsgId msgId)
{
    const char* fn = "SipDlgTCtx::mSetRetrans";
    // One kept 1xx: a second one replaces the first.
    if (m1xxTrs != nullptr || m1xxMsg != 0 || mProvRetransTmrId != 0 || mProvRetransTmOutTmrId != 0)
        mClear100rel();
    m1xxTrs = pTrs;
    SipRtn rtn = sipMsgCopy(msgId, &m1xxMsg);
    if (rtn != sipRtn_OK) {
        m1xxMsg = 0;
        TCTX_MIN("<%s> : copy provion message(%u) fail. err(%u:%s)", fn, (unsigned)msgId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        return rtn;
    }
    SipEntity* e = ent();
    xui32      t1 = 0;
    if ((rtn = sipTrsGetTimeVal(e, sipTrsTimerT1, &t1)) != sipRtn_OK) {
        TCTX_MIN("<%s> : get T1 timer fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    // Named with its namespace so that this layer's callback is taken and not the stack's function
    // of the same name.
    BkRtn br = bkTTmSet(t1, 1, sipdlg::sipTrsProvRetransFn, this, &mProvRetransTmrId, nullptr, 0, TTM_100Msec, 0);
    if (br != bkRtn_SUCCESS) {
        TCTX_MIN("<%s> : set provRetrans timer(%u) fail. err(%u,%s)", fn, t1, (unsigned)br, bkUtilRtn2Str(br));
        return sipRtn_InternalErr;
    }
    xui32 limit = 0;
    if ((rtn = sipTrsGetTimeVal(e, sipTrsTimerProvRetrans, &limit)) != sipRtn_OK) {
        TCTX_MIN("<%s> : get ProvRetrans timer fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    BkTTmInfo info{};
    info.mTimeMsec = limit;
    info.mRepeatNum = 1;
    info.mUserPtr = this;
    info.mTTmHandle = sipdlg::sipTrsProvRetransTmOutFn;
    info.mRes = TTM_100Msec;
    if ((br = bkTTmSet(info, &mProvRetransTmOutTmrId)) != bkRtn_SUCCESS) {
        TCTX_MIN("<%s> : set ProvMaxRetrans timer(%u) fail. err(%u,%s)", fn, limit, (unsigned)br, bkUtilRtn2Str(br));
        return sipRtn_InternalErr;
    }
    TCTX_DEB3("<%s> : dialog(%lu) set provRetrans timer(%u) (%u msec) OK", fn, (unsigned long)mDlgId,
              mProvRetransTmrId, t1);
    TCTX_DEB3("<%s> : dialog(%lu) set ProvMaxRetrans timer(%u) (%u msec) OK", fn, (unsigned long)mDlgId,
              mProvRetransTmOutTmrId, limit);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) set 1xx response(%lu) trs(%u:%u) timer(%u:%u)", fn,
         (unsigned long)mDlgId, (unsigned long)m1xxMsg, pTrs != nullptr ? pTrs->mID : 0u,
         pTrs != nullptr ? (unsigned)pTrs->mTrsId : 0u, mProvRetransTmrId, mProvRetransTmOutTmrId);
    return sipRtn_OK;
}

// Ends the resends only if the RAck of the PRACK leads to the very transaction whose 1xx is kept.
// Anything else is logged and the resends go on.
void SipDlgTCtx::mStopRetrans(SipDlgEvt* pEVT)
{
    const char* fn = "SipDlgTCtx::mStopRetrans";
    if (m1xxTrs == nullptr) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) have no 1xx trs for 100rel", fn, (unsigned long)mDlgId);
        return;
    }
    SipRAckValue rack{};
    SipRtn       rtn = sipMsgGetValue(pEVT->mMsgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0);
    // A RAck missing or unreadable, or naming what the dialog did not send
    // reliably, is the peer's: the call manager answers the PRACK so.
    if (rtn == sipRtn_NotExist || rtn == sipRtn_DecodeErr) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) PRACK without a RAck that reads. err(%u:%s)", fn,
             (unsigned long)mDlgId, (unsigned)rtn, STR_SipRtn(rtn));
        return;
    }
    if (rtn != sipRtn_OK) {
        TCTX_MIN("<%s> : get rack from msg(%lu) fail. err(%u:%s)", fn, (unsigned long)pEVT->mMsgId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        return;
    }
    // The RAck names the method and CSeq of the request that the 1xx answered. With INVITE and 7,
    // the received INVITE of CSeq 7 is looked up, and the resends stop if that record is m1xxTrs.
    SipDlgTrs* t = mFindTrs(rack.mMethod, rack.mCSeq, uFalse);
    if (t == nullptr) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : find trs(%s:%u) for provisional transaction fail", fn,
             STR_SipMethod(rack.mMethod, uTrue), rack.mCSeq);
        return;
    }
    if (t == m1xxTrs) {
        mClear100rel();
        return;
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) RAck names trs(%s:%u:%u), not the 1xx trs(%u)", fn,
         (unsigned long)mDlgId, STR_SipMethod(rack.mMethod, uTrue), rack.mCSeq, (unsigned)t->mTrsId,
         (unsigned)m1xxTrs->mTrsId);
}

// Drops the kept 1xx and cancels both timers. It may be called at any time and repeatedly, since
// each part is skipped when its id is 0. The transaction itself is only forgotten, not ended. A
// callback that is firing zeroes its own id beforehand so that it is not cancelled from within.
void SipDlgTCtx::mClear100rel()
{
    const char* fn = "SipDlgTCtx::mClear100rel";
    m1xxTrs = nullptr;
    if (m1xxMsg != 0) {
        sipMsgDelete(m1xxMsg);
        m1xxMsg = 0;
    }
    if (mProvRetransTmrId != 0) {
        TCTX_DEB3("<%s> : dialog(%lu) cancel ProvRetransTmr(%u)", fn, (unsigned long)mDlgId, mProvRetransTmrId);
        bkTTmCancel(mProvRetransTmrId);
        mProvRetransTmrId = 0;
    }
    if (mProvRetransTmOutTmrId != 0) {
        TCTX_DEB3("<%s> : dialog(%lu) cancel ProvMaxRetransTmr(%u)", fn, (unsigned long)mDlgId,
                  mProvRetransTmOutTmrId);
        bkTTmCancel(mProvRetransTmOutTmrId);
        mProvRetransTmOutTmrId = 0;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> : dialog(%lu) clear100rel() OK", fn, (unsigned long)mDlgId);
}

// --- Printers -------------------------------------------------------------------------------------

xc8* STR_SipDlgTrs(SipDlgTrs* pTrs, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[512];
    xc8*       out = buff != nullptr && buffLen != 0 ? buff : sBuff;
    xui32      len = buff != nullptr && buffLen != 0 ? buffLen : (xui32)sizeof(sBuff);
    if (pTrs == nullptr)
        snprintf(out, len, "%s", "invalid null SipDlgTrs");
    else
        snprintf(out, len, "ID(%u) trsID(%lu) %s cseq(%u) %s dlgListNum(%u) respCode(%u:%s)", pTrs->mID,
                 (unsigned long)pTrs->mTrsId, STR_SipMethod(pTrs->mMethod, uTrue), pTrs->mCSeq,
                 STR_SipDlgUsage(pTrs->mUsage), pTrs->mDlgList.mCount, (unsigned)pTrs->mRspCode,
                 STR_SipRspCls(pTrs->mRspCls));
    return out;
}

// Follows the same buffer rule as STR_SipDlgTrs but has its own static buffer, so one default call
// of each can stand in the same log line.
xc8* STR_SipDlgTCtx(SipDlgTCtx* pTCtx, xc8* buff, xui32 buffLen)
{
    static xc8 sBuff[512];
    xc8*       out = buff != nullptr && buffLen != 0 ? buff : sBuff;
    xui32      len = buff != nullptr && buffLen != 0 ? buffLen : (xui32)sizeof(sBuff);
    if (pTCtx == nullptr)
        snprintf(out, len, "%s", "invalid null SipDlgTCtx");
    else
        snprintf(out, len, "TCtxID(%u) dialogID(%lu) trsListNum(%u) TP(%s)", pTCtx->mID,
                 (unsigned long)pTCtx->mDlgId, pTCtx->mTrsList.mCount, STR_SipTpInfo(&pTCtx->mTpInfo));
    return out;
}
