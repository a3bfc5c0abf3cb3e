// The dialog data manager: id tables, the dialog segment, and the creation,
// copy, lookup and deletion of dialogs.
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace {

// Keeps one process's dialogs: rows in a shared segment, plus two local id tables for transaction
// contexts and transactions. mInit builds these and publishes the segment through g_sipDlgCtxEnv,
// so it must succeed before a dialog can be created or found. Both creations take a row with
// sNewRow, fill it and finish in sDoneRow; the copy takes its slot directly but shares that same
// end. A lookup by key goes through the hash to a dialog id, then through the lookup by id, which
// checks the row's own id. Deletion ends the transactions, removes the hash keys and only then
// wipes and frees the row.
const char kSrc[] = "SipDlgDataMgr.cpp";

#define MGR_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)
#define MGR_INFO(...) ULOG(LOG_INFO, MOD_LIBPS, kSrc, __VA_ARGS__)
#define MGR_DEB0(...) ULOG(LOG_DEB0, MOD_LIBPS, kSrc, __VA_ARGS__)

// Given to the SipDlgTCtxUId constructor as its growth callback. pGen is the table itself, cast
// back here to read the new bucket count beside the old one.
void sipDlgTCtxUIdGrowFn(void* pGen, xi32 oldMaxEleNum)
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "[GROW] SipDlgTCtxUId (%u) -> (%u)", (unsigned)oldMaxEleNum,
         static_cast<SipDlgTCtxUId*>(pGen)->mMaxBucketNum);
}

void sipDlgTrsUIdGrowFn(void* pGen, xi32 oldMaxEleNum)
{
    ULOG(LOG_CRIT, MOD_APP, kSrc, "[GROW] SipDlgTrsUId (%u) -> (%u)", (unsigned)oldMaxEleNum,
         static_cast<SipDlgTrsUId*>(pGen)->mMaxBucketNum);
}

// The context operations' door to the transaction contexts.
class DataSeam final : public SipDlgTCtxSeam {
public:
    // The manager is fetched on each call instead of being stored, so the one static seam object
    // keeps working when a manager is destroyed and another is made.
    SipDlgTCtx* mFindTCTX(SipDlgCTX* pDLG) override { return SipDlgDataMgr::sGetInstance()->mOwnTCTX(pDLG); }
    Boolean     mFindTrs(SipDlgTCtx* pTCtx, SipMethod method, xui32 cseq, Boolean isClient,
                         SipDlgTrsRef* pTrs) override
    {
        // On a miss pTrs is left untouched, so the caller must look at the return value before
        // reading it.
        SipDlgTrs* t = pTCtx->mFindTrs(method, cseq, isClient);
        if (t == nullptr)
            return uFalse;
        pTrs->mTrsId = t->mTrsId;
        pTrs->mCSeq = t->mCSeq;
        return uTrue;
    }
    void mSetTpInfo(SipDlgTCtx* pTCtx, SipTpInfo tpInfo, Boolean chgFlag) override
    {
        // The change mark is only raised here. A call with chgFlag false stores the new transport
        // but leaves an earlier mark standing.
        pTCtx->mTpInfo = tpInfo;
        if (chgFlag)
            pTCtx->mTpChgFlag = uTrue;
    }
    SipRtn mDeleteDlg(SipDlgCTX* pDLG) override { return SipDlgDataMgr::sGetInstance()->mDeleteDlg(pDLG); }
};

// Its address also tells the manager's destructor whether g_sipDlgCtxEnv still holds the seam that
// mInit put there.
DataSeam gSeam;

bool isDlgType(SipDlgType t) { return t == sipDlgType_orig || t == sipDlgType_term; }

} // namespace

SipDlgDataMgr* SipDlgDataMgr::sInstance = nullptr;

SipDlgDataMgr::SipDlgDataMgr()
    : mIsValid(uTrue), mCapa(), mMaxDialog(0), mTrsUId(nullptr), mTCtxUId(nullptr), mShm(nullptr)
{
    // The constructor registers the object itself, which is why sGetInstance can drop the result
    // of new.
    sInstance = this;
}

// Builds the object that sGetInstance returns when there is no usable manager. It does not
// register itself, and its false mIsValid makes mInit, the creations and the dialog lookups refuse
// with sipRtn_NotAlloc.
SipDlgDataMgr::SipDlgDataMgr(Invalid)
    : mIsValid(uFalse), mCapa(), mMaxDialog(0), mTrsUId(nullptr), mTCtxUId(nullptr), mShm(nullptr)
{
}

SipDlgDataMgr::~SipDlgDataMgr()
{
    delete mTrsUId;
    delete mTCtxUId;
    mTrsUId = nullptr;
    mTCtxUId = nullptr;
    // Only the registered manager withdraws itself. The static invalid object is destroyed at exit
    // too and must not clear a live manager's pointer or environment.
    if (sInstance == this) {
        sInstance = nullptr;
        if (g_sipDlgCtxEnv.mSeam == &gSeam)
            g_sipDlgCtxEnv = {nullptr, nullptr, nullptr};
    }
    mIsValid = uFalse;
}

SipDlgDataMgr* SipDlgDataMgr::sGetInstance()
{
    // The result is never null: if the allocation fails, callers get the invalid object and its
    // error codes. While sInstance is null, each call tries the allocation again.
    static SipDlgDataMgr sInvalid{Invalid{}};
    if (sInstance == nullptr)
        (void)new (std::nothrow) SipDlgDataMgr();
    return sInstance != nullptr && sInstance->mIsValid ? sInstance : &sInvalid;
}

// --- Start ------------------------------------------------------------------------------------

SipRtn SipDlgDataMgr::mInit(SipCapaInfo* capaInfo)
{
    const char* fn = "SipDlgDataMgr::mInit";
    if (!mIsValid) {
        MGR_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    if (capaInfo == nullptr) {
        MGR_MIN("<%s> %s is null", fn, "capaInfo");
        return sipRtn_BadArg;
    }
    mCapa = *capaInfo;
    if (ULOG_ON(LOG_MIN, MOD_APP))
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %s", fn, STR_SipCapaInfo(&mCapa));
    // One dialog for each call and each subscription: 1000 calls and 500 subscriptions give 1500,
    // used as the starting size of the context table and as the element count asked of the
    // segment.
    mMaxDialog = mCapa.mMaxCallNum + mCapa.mMaxSubsNum;

    // Each of the three parts is built only while its pointer is null. A second call, as made for
    // a second usage, refreshes mCapa and the environment but keeps the tables at their size; a
    // call after a failure goes on with the parts that are still missing.
    if (mTCtxUId == nullptr) {
        mTCtxUId = new (std::nothrow) SipDlgTCtxUId(1, mMaxDialog, nullptr, -1, nullptr, this, sipDlgTCtxUIdGrowFn);
        // The table can be allocated and still have failed inside its constructor, so both cases
        // are tested. Deleting a null pointer does nothing, and resetting the member lets a later
        // mInit try again.
        if (mTCtxUId == nullptr || !mTCtxUId->mIsValid) {
            MGR_MIN("<%s> new SipDlgTCtxUId(%u:%s) fail. err(%s)", fn, mMaxDialog, "", errorData.string);
            delete mTCtxUId;
            mTCtxUId = nullptr;
            return sipRtn_NotAlloc;
        }
        MGR_MIN("<%s> new SipDlgTCtxUId(%u,%u) OK objSize(%u)", fn, mMaxDialog, mTCtxUId->mMaxBucketNum,
                (unsigned)sizeof(SipDlgTCtxUIdEntry));
    }
    if (mTrsUId == nullptr) {
        // Sized by the configured transaction count, not by the number of dialogs, since one
        // dialog can run several transactions.
        mTrsUId = new (std::nothrow) SipDlgTrsUId(1, mCapa.mInitTrsNum, nullptr, -1, nullptr, this, sipDlgTrsUIdGrowFn);
        if (mTrsUId == nullptr || !mTrsUId->mIsValid) {
            MGR_MIN("<%s> new SipDlgTrsUId(%u,%u) fail. err(%s)", fn, mCapa.mInitTrsNum, 0u, errorData.string);
            delete mTrsUId;
            mTrsUId = nullptr;
            return sipRtn_NotAlloc;
        }
        MGR_MIN("<%s> new SipDlgTrsUId(%u,%u) OK objSize(%u)", fn, mCapa.mInitTrsNum, mTrsUId->mMaxBucketNum,
                (unsigned)sizeof(SipDlgTrsUIdEntry));
    }
    if (mShm == nullptr) {
        SipDlgShmParam p{};
        p.mShmKey = mCapa.mDlgShmKey;
        p.mMaxEleNum = mMaxDialog;
        p.mUIdTableId = mCapa.mDlgTableId[0];
        p.mHashTableId = mCapa.mDlgTableId[1];
        // At most two clusters are passed on. With three configured, mClustNum becomes 2 and the
        // loop copies only the first two ids.
        p.mClustNum = mCapa.mClustNum > 2 ? 2 : mCapa.mClustNum;
        for (xui32 i = 0; i < p.mClustNum; i++)
            p.mClustIDs[i] = mCapa.mClustIDs[i];
        p.mGssEntity = static_cast<GssEntity*>(mCapa.mGssHandler);
        MGR_MIN("<%s> : TableID for UID(%d) Hash(%d)", fn, p.mUIdTableId, p.mHashTableId);
        // The segment stays in a local pointer until its own mInit has succeeded. Other methods
        // take a non-null mShm as ready to use, and a null one makes the next mInit build it
        // again.
        SipDlgShm* shm = new (std::nothrow) SipDlgShm();
        if (shm == nullptr) {
            MGR_MIN("<%s> : new SipDlgShm() fail", fn);
            return sipRtn_NotAlloc;
        }
        SipRtn rtn = shm->mInit(&p, mCapa.mCreateShm);
        if (rtn != sipRtn_OK) {
            MGR_MIN("<%s> : SipDlgShm->mInit() fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
            delete shm;
            return rtn;
        }
        mShm = shm;
        MGR_MIN("<%s> : SipDlgShm Init OK. Master(%u)", fn, mCapa.mInstID == 0 ? 1u : 0u);
    }
    // Published only after all parts exist, so the context operations never get a seam whose
    // tables failed to start.
    g_sipDlgCtxEnv.mShm = mShm;
    g_sipDlgCtxEnv.mSeam = &gSeam;
    // The entity is copied only when it is known, so a null one does not overwrite an earlier
    // value. SipDlgEntity::mInit stores its pointer before it calls here for this reason.
    if (SipEntity* e = SipDlgEntity::sGetInstance()->mSipEntity)
        g_sipDlgCtxEnv.mEntity = e;
    return sipRtn_OK;
}

// --- Slots and contexts ------------------------------------------------------------------------

SipDlgCTX* SipDlgDataMgr::sTakeSlot(const char* fn, xui8 clust, xi32* pSlot)
{
    // mPreSet picks the free slot and fills in both its number and its row. The row's content is
    // not prepared here: sNewRow cleans it and mCopyDlg overwrites it. Null means that no slot
    // could be had, which callers report as sipRtn_ResourceLimit.
    SipDlgCTX* c = nullptr;
    if (mShm == nullptr || mShm->mShmUId == nullptr) {
        MGR_MIN("<%s> : DIALOG CONTEXT assign fail. err(%s)", fn, "no dialog table");
        return nullptr;
    }
    if (!mShm->mShmUId->mPreSet(clust, pSlot, &c)) {
        MGR_MIN("<%s> : DIALOG CONTEXT assign fail. err(%s)", fn, errorData.string);
        return nullptr;
    }
    return c;
}

// The row is zeroed before the slot is given back: the mate and other
// instances read freed rows, and digest secrets must not stay in them.
void SipDlgDataMgr::sFreeSlot(const char* fn, SipDlgCTX* pCTX, xui8 clust, xi32 slot)
{
    // The id is saved first because mClean wipes it from the row and the log line still needs it.
    // For the same reason cluster and slot come in as arguments instead of being worked out from
    // the row.
    const SipDlgId id = pCTX->mDlgId;
    pCTX->mClean();
    if (!mShm->mShmUId->mReset(clust, slot))
        MGR_MIN("<%s> reset dialog(%lu) fail.UID(%u) err(%s)", fn, (unsigned long)id, (unsigned)slot,
                errorData.string);
}

SipRtn SipDlgDataMgr::sNewTCtx(const char* fn, SipDlgCTX* pCTX, SipTpInfo* pTpInfo, SipDlgTCtx** ppTCtx)
{
    xi32        id = 0;
    SipDlgTCtx* t = nullptr;
    if (mTCtxUId == nullptr || !mTCtxUId->mPreSet(&id, &t)) {
        MGR_MIN("<%s> pre-set tctx fail. err(%s)", fn, mTCtxUId == nullptr ? "no table" : errorData.string);
        return sipRtn_ResourceLimit;
    }
    // Row and context name each other: the row holds the context's number, the context holds the
    // dialog's id. mOwnTCTX compares that id later, so the row's mDlgId must be set before this
    // method runs.
    pCTX->mTDlgId = (xui32)id;
    t->mInit((xui32)id, pCTX->mDlgId, pTpInfo);
    // The two creations pass null because they don't need the context; mCopyDlg asks for it so
    // that it can fill in the transactions.
    if (ppTCtx != nullptr)
        *ppTCtx = t;
    return sipRtn_OK;
}

SipDlgTCtx* SipDlgDataMgr::mOwnTCTX(SipDlgCTX* pCTX)
{
    // Zero stands for "no context", both in a row that has none yet and in one whose stale number
    // was dropped below.
    if (pCTX == nullptr || pCTX->mTDlgId == 0)
        return nullptr;
    // Another instance's dialog names a context of that process.
    if (sipDlgUtilGetInstId(pCTX->mDlgId) != mCapa.mInstID)
        return nullptr;
    // The log line below relies on t being null to tell a missing context from one that belongs to
    // another dialog.
    SipDlgTCtx* t = nullptr;
    // Finding the number is not enough. If the row says context 7 but context 7 now carries
    // another dialog's id, using it would change that dialog's transactions, so it counts as not
    // found.
    if (mTCtxUId != nullptr && mTCtxUId->mFind((xi32)pCTX->mTDlgId, &t) && t->mDlgId == pCTX->mDlgId)
        return t;
    // Missing, or serving another dialog (a number the mate gave before a take-over).
    MGR_DEB0("<%s> not found T-Ctx(%u) dialog(%lu) fail.err(%s)", "SipDlgDataMgr::mFindDlg", pCTX->mTDlgId,
             (unsigned long)pCTX->mDlgId, t == nullptr ? errorData.string : "other dialog");
    // Dropping the stale number makes the next call stop at the zero test instead of searching
    // again. The return for another instance's dialog comes earlier and leaves the number alone,
    // because it is still good in that process.
    pCTX->mTDlgId = 0;
    return nullptr;
}

// --- Creation and copy --------------------------------------------------------------------------

void sipDlgSetCreateInfo(SipDlgCTX* pCTX, SipDlgCreateInfo* info)
{
    // A null info is skipped without an error, so a creation without it yields a row with no
    // Call-ID, tags or URIs.
    if (pCTX == nullptr || info == nullptr)
        return;
    sipDlgCopyText(pCTX->mCallID, SIP_DLG_CALLID_LEN, info->mCallID, sizeof(info->mCallID));
    sipDlgCopyText(pCTX->mLocalTag, SIP_DLG_TAG_LEN, info->mLocalTag, sizeof(info->mLocalTag));
    sipDlgCopyText(pCTX->mLocalURI, SIP_DLG_URI_LEN, info->mLocalURI, SIP_DLG_URI_LEN);
    sipDlgCopyText(pCTX->mRemoteURI, SIP_DLG_URI_LEN, info->mRemoteURI, SIP_DLG_URI_LEN);
    sipDlgCopyText(pCTX->mLocalTargetURI, SIP_DLG_URI_LEN, info->mLocalTargetURI, SIP_DLG_URI_LEN);
    sipDlgCopyText(pCTX->mReqURI, SIP_DLG_URI_LEN, info->mReqURI, SIP_DLG_URI_LEN);
    // The remote target starts as the request URI, since creation info brings no Contact of the
    // peer.
    sipDlgCopyText(pCTX->mRemoteTargetURI, SIP_DLG_URI_LEN, info->mReqURI, SIP_DLG_URI_LEN);
    pCTX->mLocalCSeq = info->mLocalCSeq;
}

void sipDlgSetTpInfo(SipDlgCTX* pCTX, SipTpInfo* tpInfo)
{
    if (pCTX != nullptr && tpInfo != nullptr)
        pCTX->mTpInfo = *tpInfo;
}

void sipDlgSetUsage(SipDlgCTX* pCTX, SipDlgUsage usage, SipDlgUsageVal usageVal)
{
    if (pCTX == nullptr)
        return;
    // Only the fields of the given usage change, so two calls can bind one dialog to both a call
    // and a subscription. An unknown usage is logged and leaves the row as it was.
    if (usage == sipDlgUsage_Call) {
        pCTX->mCallBind = uTrue;
        pCTX->mCallUsage = usageVal;
    } else if (usage == sipDlgUsage_Subscription) {
        pCTX->mSubsBind = uTrue;
        pCTX->mSubsUsage = usageVal;
    } else {
        MGR_MIN("<%s> dialog(%lu) %s", "sipDlgSetUsage", (unsigned long)pCTX->mDlgId, STR_SipDlgUsage(usage));
    }
}

namespace {

void logCtx(const char* fn, const char* what, SipDlgCTX* c)
{
    // The level is tested before the call because the arguments would otherwise format the whole
    // dialog even when nothing is printed.
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        uLogGen(LOG_INFO, kSrc, __LINE__, "<%s> %s dialog(%s)", fn, what, STR_SipDlgCTX(c, nullptr, 0));
}

} // namespace

// The common start of a creation: checks, a free slot of the transport's
// cluster, a clean row with its new id.
SipRtn SipDlgDataMgr::sNewRow(const char* fn, SipTpInfo* tpInfo, const void* pOut, SipDlgType type,
                              SipDlgCTX** ppRow, xi32* pSlot)
{
    // pOut is only tested for null here. The caller's pointer is written in sDoneRow, so it keeps
    // its old value whenever a creation fails.
    if (!mIsValid) {
        MGR_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    if (tpInfo == nullptr || pOut == nullptr) {
        MGR_MIN("<%s> %s is null", fn, tpInfo == nullptr ? "tpInfo" : "ppCTX");
        return sipRtn_BadArg;
    }
    const xui8 clust = tpInfo->mClusterId;
    SipDlgCTX* c = sTakeSlot(fn, clust, pSlot);
    if (c == nullptr)
        return sipRtn_ResourceLimit;
    c->mClean();
    // The id packs cluster, slot and instance, which the sipDlgUtilGet functions take out again.
    // With cluster 1 and slot 25, mFindDlg goes from the id straight to row 25 of cluster 1. This
    // must come after mClean, which would erase it.
    c->mDlgId = sipDlgUtilMakeDlgId(clust, *pSlot, mCapa.mInstID);
    c->mDlgState = sipDlgState_Null;
    c->mDlgType = type;
    sipDlgSetTpInfo(c, tpInfo);
    *ppRow = c;
    return sipRtn_OK;
}

// The common end: the row's transaction context, then hand-out and
// replication; a failure gives the slot back.
SipRtn SipDlgDataMgr::sDoneRow(const char* fn, const char* what, SipDlgCTX* c, xi32 slot, SipTpInfo* pTpInfo,
                               SipDlgCTX** ppOut, SipDlgTCtx** ppTCtx)
{
    // The context comes first because it is the step that can fail. Only after it does the caller
    // get the row and mSync pass it on, so neither sees a dialog without its context number.
    SipRtn rtn = sNewTCtx(fn, c, pTpInfo, ppTCtx);
    if (rtn != sipRtn_OK) {
        // The cluster is read from the id while the arguments are evaluated, before sFreeSlot
        // wipes the row.
        sFreeSlot(fn, c, sipDlgUtilGetClustId(c->mDlgId), slot);
        return rtn;
    }
    logCtx(fn, what, c);
    *ppOut = c;
    c->mSync();
    return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mCreateDlg(SipDlgUsage usage, SipDlgUsageVal usageVal, SipTpInfo* tpInfo,
                                 SipDlgCreateInfo* info, SipDlgCTX** ppCtx)
{
    const char* fn = "SipDlgDataMgr::mCreateDlg";
    SipDlgCTX*  c = nullptr;
    xi32        slot = 0;
    // This is the side that starts the dialog, so its identity comes from info and not from a
    // message.
    SipRtn      rtn = sNewRow(fn, tpInfo, ppCtx, sipDlgType_orig, &c, &slot);
    if (rtn != sipRtn_OK)
        return rtn;
    // Neither setter reports an error, so after sNewRow only the context step in sDoneRow can
    // still fail.
    sipDlgSetCreateInfo(c, info);
    sipDlgSetUsage(c, usage, usageVal);
    return sDoneRow(fn, "create", c, slot, tpInfo, ppCtx, nullptr);
}

SipRtn SipDlgDataMgr::mCreateDlg(SipMsgId msgId, SipTpInfo* tpInfo, SipDlgCTX** ppCTX)
{
    const char* fn = "SipDlgDataMgr::mCreateDlg";
    SipDlgCTX*  c = nullptr;
    xi32        slot = 0;
    SipRtn      rtn = sNewRow(fn, tpInfo, ppCTX, sipDlgType_term, &c, &slot);
    if (rtn != sipRtn_OK)
        return rtn;
    // The chain stops at the first read that fails, and rtn keeps that error for the caller. The
    // sides are swapped, as this end received the request: From fills the remote fields and To the
    // local ones. The To tag is not read, so mLocalTag stays as mClean left it.
    if ((rtn = sipDlgMsgGetReqURI(msgId, c->mReqURI, SIP_DLG_URI_LEN)) != sipRtn_OK ||
        (rtn = sipDlgMsgGetCallID(msgId, c->mCallID, SIP_DLG_CALLID_LEN)) != sipRtn_OK ||
        (rtn = sipDlgMsgGetFrom(msgId, c->mRemoteURI, SIP_DLG_URI_LEN, c->mRemoteTag, SIP_DLG_TAG_LEN)) !=
            sipRtn_OK ||
        (rtn = sipDlgMsgGetTo(msgId, c->mLocalURI, SIP_DLG_URI_LEN, nullptr, 0)) != sipRtn_OK ||
        (rtn = sipDlgMsgGetCSeq(msgId, &c->mRemoteCSeq)) != sipRtn_OK ||
        (rtn = sipDlgMsgGetContact(msgId, c->mRemoteTargetURI, SIP_DLG_URI_LEN)) != sipRtn_OK ||
        (rtn = c->mConstructRoute(msgId, sipMsgType_Request, sipRspCls_none)) != sipRtn_OK) {
        // The request's own values: its refusal is counted where it is answered.
        MGR_DEB0("<%s> : msg(%lu) read fail. err(%u:%s)", fn, (unsigned long)msgId, (unsigned)rtn, STR_SipRtn(rtn));
        sFreeSlot(fn, c, tpInfo->mClusterId, slot);
        return rtn;
    }
    // A request without a usable Contact passes the chain with an empty target, so the From URI
    // stands in as the address for later requests.
    if (c->mRemoteTargetURI[0] == '\0')
        sipDlgCopyText(c->mRemoteTargetURI, SIP_DLG_URI_LEN, c->mRemoteURI, SIP_DLG_URI_LEN);
    return sDoneRow(fn, "create", c, slot, tpInfo, ppCTX, nullptr);
}

SipRtn SipDlgDataMgr::mCopyDlg(SipDlgCTX* ctx, SipDlgCTX** ppCTX, xc8* toTag, Boolean keepBind)
{
    const char* fn = "SipDlgDataMgr::mCopyDlg";
    if (!mIsValid) {
        MGR_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    if (ctx == nullptr || ppCTX == nullptr) {
        MGR_MIN("<%s> %s is null", fn, ctx == nullptr ? "ctx" : "ppCTX");
        return sipRtn_BadArg;
    }
    if (mTCtxUId == nullptr) {
        MGR_MIN("<%s> : mTCtxUId is NULL", fn);
        return sipRtn_InternalErr;
    }
    // The source's context supplies the copy's transport and transactions, so a dialog of another
    // instance, or one whose context is gone, cannot be copied.
    SipDlgTCtx* src = mOwnTCTX(ctx);
    if (src == nullptr) {
        MGR_MIN("<%s> : Find Transaction Conext(%u) fail", fn, ctx->mTDlgId);
        return sipRtn_InternalErr;
    }
    const xui8 clust = ctx->mTpInfo.mClusterId;
    xi32       slot = 0;
    SipDlgCTX* c = sTakeSlot(fn, clust, &slot);
    if (c == nullptr)
        return sipRtn_ResourceLimit;
    // A byte copy: whatever is not reset below is inherited, such as Call-ID, URIs, CSeq numbers
    // and usage values.
    memcpy(static_cast<void*>(c), ctx, sizeof(*c));
    // The hash entries were made for the source. With these bits left set, the copy would claim
    // entries that are not its own.
    c->bit_mask &= ~(SipDlgCTX_inHash | SipDlgCTX_earlyInHash);
    c->mDlgId = sipDlgUtilMakeDlgId(clust, slot, mCapa.mInstID);
    // The copied number names the source's context. It must not stay in the copy, which gets its
    // own from sNewTCtx.
    c->mTDlgId = 0;
    c->mDlgState = sipDlgState_Null;
    if (!keepBind) {
        c->mCallBind = uFalse;
        c->mSubsBind = uFalse;
    }
    // The slot is already taken at this point, so a refusal has to free it. Types other than the
    // two known ones end here, which is why the plain else further down can only mean a
    // terminating dialog.
    if (toTag == nullptr || !isDlgType(c->mDlgType)) {
        if (toTag == nullptr && c->mDlgType == sipDlgType_orig)
            MGR_MIN("<%s> need to-tag for copy originating-dialog", fn);
        else
            MGR_MIN("<%s> : dialog(%lu) %s tag(%p)", fn, (unsigned long)ctx->mDlgId, STR_SipDlgType(c->mDlgType),
                    (void*)toTag);
        sFreeSlot(fn, c, clust, slot);
        return sipRtn_BadArg;
    }
    // The tag always belongs to the answering end. For an originating dialog that is the peer, so
    // a toTag "b1" goes to mRemoteTag; for a terminating one it is this end, so it goes to
    // mLocalTag. The inherited route set of that side is dropped and unfixed, so that the copy can
    // take its own.
    if (c->mDlgType == sipDlgType_orig) {
        c->mRouteNum = 0;
        c->bit_mask &= ~SipDlgCTX_routeSetFixed;
        sipDlgCopyText(c->mRemoteTag, SIP_DLG_TAG_LEN, toTag, SIP_DLG_TAG_LEN);
    } else {
        c->mRecRouteNum = 0;
        c->bit_mask &= ~SipDlgCTX_recRouteSetFixed;
        sipDlgCopyText(c->mLocalTag, SIP_DLG_TAG_LEN, toTag, SIP_DLG_TAG_LEN);
    }
    SipDlgTCtx* t = nullptr;
    // The transport is taken from the source's context and not from its row, because the seam's
    // mSetTpInfo updates only the context.
    SipRtn      rtn = sDoneRow(fn, "copy", c, slot, &src->mTpInfo, ppCTX, &t);
    // t is set only when sDoneRow succeeds. The transactions go into the local context, so they
    // can follow after the row has been handed out and synced.
    if (rtn == sipRtn_OK)
        t->mCopyTrs(src->mTrsList);
    return rtn;
}

// --- Lookups -----------------------------------------------------------------------------------

SipRtn SipDlgDataMgr::mFindDlg(SipDlgKey* key, SipDlgCTX** ppCTX, xui8 clustId, Boolean isForced)
{
    const char* fn = "SipDlgDataMgr::mFindDlg";
    if (!mIsValid) {
        MGR_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    if (key == nullptr || ppCTX == nullptr) {
        MGR_MIN("<%s> %s is null", fn, key == nullptr ? "key" : "ppCTX");
        return sipRtn_BadArg;
    }
    SipDlgShmHash* hash = mShm != nullptr ? mShm->mShmHash : nullptr;
    if (hash == nullptr) {
        MGR_MIN("<%s> : Hash(%p) is null", fn, (void*)hash);
        return sipRtn_InternalErr;
    }
    SipDlgShmHashObj* obj = nullptr;
    // A miss's text is a hex dump of the whole key: made only for the line that prints it.
    const Boolean errText = isForced && ULOG_ON(LOG_MIN, MOD_APP) ? uTrue : uFalse;
    // There are at most two rounds. A key with two routes that misses is tried again without
    // routes, and a second miss returns sipRtn_NotExist.
    for (int round = 1; !hash->mLookup(clustId, key, sizeof(*key), &obj, nullptr, nullptr, errText) || obj == nullptr;
         round++) {
        // isForced changes only the logging: a forced miss is printed at LOG_MIN, an ordinary one
        // at LOG_DEB0. The search and its result are the same.
        if (isForced && ULOG_ON(LOG_MIN, MOD_APP)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %d. Lookup dialog key fail from HashTable. err(%s)", fn, round,
                    errorData.string);
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %d. Key(%s) clustId(%u)", fn, round,
                    STR_SipDlgKey(key, nullptr, 0), (unsigned)clustId);
        } else if (!isForced && ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
            uLogGen(LOG_DEB0, kSrc, __LINE__, "<%s> : %d. not matched dialog Key(%s) clustId(%u)", fn, round,
                    STR_SipDlgKey(key, nullptr, 0), (unsigned)clustId);
        }
        // A route-less key looked up again would miss again.
        if (round == 2 || key->mRouteNum == 0)
            return sipRtn_NotExist;
        // The key is passed with its full size, so leftover route bytes would count even with
        // mRouteNum at 0. The caller's own key is changed and comes back without its routes.
        memset(key->mRoute, 0, sizeof(key->mRoute));
        key->mRouteNum = 0;
    }
    const SipDlgId id = obj->mDlgId;
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        uLogGen(LOG_INFO, kSrc, __LINE__, "<%s> : hashKey(%s) clustId(%u) dialogID(%lu)", fn,
                STR_SipDlgKey(key, nullptr, 0), (unsigned)clustId, (unsigned long)id);
    // The hash can name a dialog whose row is gone or carries another id. Such an entry is deleted
    // below, so the next lookup misses at once. By then the key has the form that matched, with or
    // without routes, so the delete hits the right entry.
    SipRtn rtn = mFindDlg(id, ppCTX);
    if (rtn != sipRtn_OK) {
        if (ULOG_ON(LOG_MIN, MOD_APP))
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Delete invalid object(%lu) from hashTable. key(%s) ", fn,
                    (unsigned long)id, STR_SipDlgKey(key, nullptr, 0));
        hash->mDelete(clustId, key, sizeof(*key));
        return rtn;
    }
    return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mFindDlg(SipDlgId id, SipDlgCTX** ppCTX)
{
    const char* fn = "SipDlgDataMgr::mFindDlg";
    if (!mIsValid) {
        MGR_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    // The mOwnTCTX call further down is made for its side effect: it drops a stale context number
    // before the caller sees the row. Its result is ignored, because a dialog without a local
    // context still counts as found.
    SipDlgCTX* c = nullptr;
    const xi32 slot = sipDlgUtilGetUID(id);
    if (mShm == nullptr || mShm->mShmUId == nullptr ||
        !mShm->mShmUId->mFind(sipDlgUtilGetClustId(id), slot, &c)) {
        MGR_INFO("<%s> : not found dialog(%lu). UID(%u). err(%s)", fn, (unsigned long)id, (unsigned)slot,
                 mShm == nullptr ? "no dialog table" : errorData.string);
        return sipRtn_NotExist;
    }
    // Cluster and slot can match while the row has been wiped or belongs to another instance, so
    // the whole id is compared.
    if (c->mDlgId != id) {
        MGR_MIN("<%s> : pCTX->mDlgId(%lx) != API DlgId(%lx)", fn, (unsigned long)c->mDlgId, (unsigned long)id);
        return sipRtn_NotExist;
    }
    (void)mOwnTCTX(c);
    logCtx(fn, "found", c);
    // A null ppCTX is allowed and turns the call into a test of whether the dialog exists.
    if (ppCTX != nullptr)
        *ppCTX = c;
    return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mFindTCTX(xui32 id, SipDlgTCtx** ppTCTX)
{
    // Searches by number alone. Unlike mOwnTCTX it does not check which dialog the context serves,
    // so a caller that cares must compare mDlgId.
    const char* fn = "SipDlgDataMgr::mFindTCTX";
    if (ppTCTX == nullptr)
        return sipRtn_BadArg;
    if (mTCtxUId == nullptr) {
        MGR_MIN("<%s> : mTCtxUId is NULL", fn);
        return sipRtn_NotInit;
    }
    if (!mTCtxUId->mFind((xi32)id, ppTCTX)) {
        MGR_DEB0("<%s> : TCtx(%u) find fail. err(%s)", fn, id, errorData.string);
        return sipRtn_NotExist;
    }
    return sipRtn_OK;
}

// --- Deletion and count --------------------------------------------------------------------------

SipRtn SipDlgDataMgr::mDeleteDlg(SipDlgId id)
{
    const char* fn = "SipDlgDataMgr::mDeleteDlg";
    SipDlgCTX*  c = nullptr;
    // Going through the lookup means that an outdated id is refused here and cannot delete the row
    // now in that slot.
    SipRtn      rtn = mFindDlg(id, &c);
    if (rtn != sipRtn_OK) {
        MGR_MIN("<%s>: find dialog(%lu) fail. err(%u:%s)", fn, (unsigned long)id, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    return mDeleteDlg(c);
}

SipRtn SipDlgDataMgr::mDeleteDlg(SipDlgCTX* pCTX)
{
    const char* fn = "SipDlgDataMgr::mDeleteDlg";
    if (!mIsValid) {
        MGR_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    if (pCTX == nullptr) {
        MGR_MIN("<%s> : SipDlgCTX is NULL", fn);
        return sipRtn_BadArg;
    }
    // Taken before anything is cleared, since sFreeSlot wipes the row and the last log line still
    // prints the id.
    const SipDlgId id = pCTX->mDlgId;
    const xi32     slot = sipDlgUtilGetUID(id);
    const xui8     clust = sipDlgUtilGetClustId(id);
    // The transactions are ended while the row still holds its mLocalCSeq. A dialog with no
    // context in this process skips this step but still loses its keys and its row.
    if (SipDlgTCtx* t = mOwnTCTX(pCTX))
        t->mTermAll(pCTX->mLocalCSeq);
    else
        MGR_DEB0("<%s> dialog(%lu) has no T-Ctx", fn, (unsigned long)id);
    pCTX->mTDlgId = 0;
    (void)pCTX->mDeleteInHash(clust);
    // Both hash removals work from the row, so they must come before sFreeSlot. A key left behind
    // would lead lookups to a freed row.
    pCTX->mDeleteEarlyKey();
    if (mShm == nullptr || mShm->mShmUId == nullptr) {
        MGR_MIN("<%s> reset dialog(%lu) fail.UID(%u) err(%s)", fn, (unsigned long)id, (unsigned)slot,
                "no dialog table");
        return sipRtn_OK;
    }
    sFreeSlot(fn, pCTX, clust, slot);
    MGR_INFO("<%s> dialog(%lu) delete OK", fn, (unsigned long)id);
    return sipRtn_OK;
}

SipRtn SipDlgDataMgr::mGetDlgNum(xui8 clustID, xui32* pNum)
{
    const char* fn = "SipDlgDataMgr::mGetDlgNum";
    if (mShm == nullptr || mShm->mShmUId == nullptr) {
        MGR_MIN("<%s> : Not initialized.", fn);
        return sipRtn_NotInit;
    }
    xui32      num = 0;
    SipDlgCTX* c = nullptr;
    xi32       uid = 0;
    // The count is made by walking the whole cluster from its start, so its cost grows with the
    // table. Rows of other instances are skipped: five rows, two of them made elsewhere, give 3.
    mShm->mShmUId->mRewind(clustID);
    while (mShm->mShmUId->mNext(clustID, &c, &uid))
        if (sipDlgUtilGetInstId(c->mDlgId) == mCapa.mInstID)
            num++;
    MGR_INFO("<%s> : Get Dialog Count(%u)", fn, num);
    if (pNum != nullptr)
        *pNum = num;
    return sipRtn_OK;
}
