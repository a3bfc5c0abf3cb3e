// The subscription segment: sizing, create or await the creator's layout,
// replication registration of the pool, the process-local set indexes.
#include "FS/SIP/SipSubsMgr/SipSubsCtxMgr.h"

#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "FS/SIP/SipCom/SipFnSpan.h"

namespace {
// Manages the table of subscription contexts that several processes share, plus an index per
// cluster in this process. mInit only records the settings, mOpen sizes and attaches the segment
// and builds the table objects, and mTerm undoes both, so mInit has to come before mOpen. The
// process that created the segment lays out the table; another one waits for that layout and then
// registers its own change callback. The shared table object points into the segment, so it is
// dropped before the segment is closed.
const char kSrc[] = "SipSubsCtxMgr.cpp";
} // namespace

// The replication calls go through these two pointers, which are read while the table is being
// opened; a replacement has to be in place before mOpen.
SipSubsCtxMgr::AddTblFn SipSubsCtxMgr::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn      SipSubsCtxMgr::sSync = gssAppSync;

// Only logs the growth; a null table is shown with a new size of 0.
void sipMultiSubsCtxUIdGrowFn(void* gen, xi32 oldMaxEleNum)
{
    const MultiSubsUId* tbl = static_cast<const MultiSubsUId*>(gen);
    ULOG(LOG_CRIT, MOD_APP, kSrc, "[GROW] MultiSubsUId (%u) -> (%u)", (unsigned)oldMaxEleNum,
         tbl != nullptr ? (unsigned)tbl->mMaxBucketNum : 0u);
}

SipSubsCtxMgr::SipSubsCtxMgr()
    : mShm(), mGssEntity(nullptr), mShmKey(0), mTableSize(0), mTableId(0), mOffset(0), mClustCnt(0),
      mClustIds(nullptr), mElementCnt(0), mSubsShmUId(nullptr), mMultiSubsCtxUId{nullptr, nullptr}
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::SipSubsCtxMgr", __LINE__);
}

SipSubsCtxMgr::~SipSubsCtxMgr()
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::~SipSubsCtxMgr", __LINE__);
    // Table objects first, while the segment is still attached; the handle
    // closes itself.
    sDropTables();
    delete[] mClustIds;
    mClustIds = nullptr;
}

// Each pointer is cleared after its delete, so a second call does nothing. The loop walks the
// whole array rather than mClustCnt entries, which also covers an open that failed halfway.
void SipSubsCtxMgr::sDropTables()
{
    delete mSubsShmUId;
    mSubsShmUId = nullptr;
    for (MultiSubsUId*& t : mMultiSubsCtxUId) {
        delete t;
        t = nullptr;
    }
}

// Integer division: 50000 elements give 50 and 1999 give 1, while anything below 1000 gives 10.
xui32 SipSubsCtxMgr::sMultiSubsNum(xui32 elementCnt)
{
    // 0 would read as the family's default of 128.
    xui32 n = elementCnt / 1000;
    return n != 0 ? n : 10;
}

Boolean SipSubsCtxMgr::mInit(const SipCapaInfo* pCapaInfo)
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::mInit", __LINE__);
    if (pCapaInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCapaInfo");
        return uFalse;
    }
    xui32  cnt = 0;
    // The copy is made before mTerm, so if it fails the earlier set-up stays untouched. On success
    // the array belongs to this object, which frees it with delete[].
    xui32* ids = sipUtilCopyClustIds(pCapaInfo, "SipSubsCtxMgr::mInit", &cnt);
    if (ids == nullptr)
        return uFalse;
    // Whatever an earlier set-up left is closed; the handle opens with its
    // default retry count.
    mTerm();
    mShm.mMaxRetryCnt = 0;
    mClustCnt = cnt;
    mClustIds = ids;
    mShmKey = pCapaInfo->mSubsShmKey;
    mTableId = pCapaInfo->mSubsTableId[0];
    mElementCnt = pCapaInfo->mMaxSubsNum;
    // May be null; opening then skips both the change callback and the registration for
    // replication.
    mGssEntity = static_cast<GssEntity*>(pCapaInfo->mGssHandler);
    mTableSize = 0;
    mOffset = 0;
    return uTrue;
}

// Returns uTrue only when everything asked for is open. After a failure the table objects are
// gone, but the values recorded by mInit are kept.
Boolean SipSubsCtxMgr::mOpen(Boolean isShmMaster, Boolean openMultiSubsUId)
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::mOpen", __LINE__);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<SipSubsCtxMgr::mOpen> Begin.");
    // The size follows from the cluster and element counts, and the same value is later handed to
    // the table object.
    mTableSize = SubsShmUId::mGetRequiredSize(mClustCnt, mElementCnt);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc,
              "<SipSubsCtxMgr::mOpen> total table size is %lu. (clustCnt:%d elementCnt:%d SipSubsCtx size:%d "
              "offset:%d)",
              (unsigned long)mTableSize, (int)mClustCnt, (int)mElementCnt, (int)sizeof(SipSubsCtx), (int)mOffset);
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpen> isShmMaster:%s", isShmMaster ? "uTrue" : "uFalse");
    if (!mShm.mOpen(mShmKey, mTableSize, isShmMaster)) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpen) shm open fail.");
        return uFalse;
    }
    // The indexes are built only on request, and only once the shared table has opened.
    if (!mOpenSubsShmUId() || (openMultiSubsUId && !mOpenMultiSubsUId())) {
        // No table object may outlive the attach it points into.
        sDropTables();
        mShm.mClose();
        return uFalse;
    }
    return uTrue;
}

// Wraps the attached memory in a table object, then either lays it out or waits for the layout,
// and finally registers the table for replication. On failure it leaves the object in place, and
// mOpen cleans up.
Boolean SipSubsCtxMgr::mOpenSubsShmUId()
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::mOpenSubsShmUId", __LINE__);
    delete mSubsShmUId;
    mSubsShmUId = new (std::nothrow) SubsShmUId(mShm.mShmPtr, 0, mTableSize);
    SubsShmUId* tbl = mSubsShmUId;
    if (tbl == nullptr) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId init fail. err(%s)",
                  "no memory");
        return uFalse;
    }
    // Every change is reported whenever there is a client, on both paths.
    GenShmChgdNotifyFn chgFn = nullptr;
    if (mGssEntity != nullptr) {
        chgFn = sSync;
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> mGssEntity OK.");
    }
    // What counts is whether the handle really created the segment, not the isShmMaster argument
    // given to mOpen.
    if (mShm.mIsCreated) {
        if (!tbl->mInit(mTableSize, 1, mElementCnt, nullptr, nullptr, chgFn, mTableId, mClustCnt, mClustIds,
                        mGssEntity, mGssEntity != nullptr ? uTrue : uFalse)) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId init fail. err(%s)",
                      errorData.string);
            return uFalse;
        }
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> OK mSubsShmUId init");
    } else {
        // Until the creator has finished, the table may be only partly laid out, so nothing else
        // is read from it before this wait succeeds.
        if (!uShmAwait(mShm.mMaxRetryCnt, [&] { return tbl->mChkInitCompleted(mTableId); })) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> polling timeout. err(%s)",
                      errorData.string);
            return uFalse;
        }
        // This path does not run the table's mInit, so the callback and the client have to be
        // registered separately.
        if (!tbl->mChgNtfyUser(mTableId, chgFn, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr)) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId->ChgNtfyUser(%u) fail. err(%s)",
                      (unsigned)mTableId, errorData.string);
            return uFalse;
        }
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId->ChgNtfyUser(%u) OK",
                  (unsigned)mTableId);
        for (xui32 i = 0; i < mClustCnt; i++)
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> mSubsShmUId->mGetHoldEleNum(clustId:%d)(%u) OK",
                      (int)mClustIds[i], tbl->mGetHoldEleNum(mClustIds[i]));
    }
    // Done last on both paths, so that only a table that is ready gets registered. A failure here
    // makes mOpen undo the whole open.
    if (mGssEntity != nullptr && !sAddTbl(mGssEntity, mShmKey, mShm.mSize, (xptrdiff_t)mOffset)) {
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr:mOpenSubsShmUId> fail");
        return uFalse;
    }
    ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenSubsShmUId> OK!");
    return uTrue;
}

// Slot i holds the index for mClustIds[i]. Clusters beyond sMaxClust get none, and lookups for
// them return null.
Boolean SipSubsCtxMgr::mOpenMultiSubsUId()
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::mOpenMultiSubsUId", __LINE__);
    xui32 num = sMultiSubsNum(mElementCnt);
    for (xui32 i = 0; i < mClustCnt && i < sMaxClust; i++) {
        delete mMultiSubsCtxUId[i];
        mMultiSubsCtxUId[i] = new (std::nothrow)
            MultiSubsUId(1, num, sMultiSubsLabel, (xi32)num, nullptr, this, sipMultiSubsCtxUIdGrowFn);
        // There are two ways to fail: without memory the nothrow new gives null, while a failed
        // set-up shows in mIsValid. The null test has to come first.
        if (mMultiSubsCtxUId[i] == nullptr || !mMultiSubsCtxUId[i]->mIsValid) {
            ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "<SipSubsCtxMgr::mOpenMultiSubsUId> MultiSubsUId(%u) fail. err(%s)", i,
                      mMultiSubsCtxUId[i] == nullptr ? "no memory" : errorData.string);
            return uFalse;
        }
        ULOG_NODE(LOG_MAJ, MOD_APP, kSrc, "OK new MultiSubsUId(%u,%u) OK objSize(%u)", 1u, num,
                  (unsigned)sizeof(SipMultiSubsCtx));
    }
    return uTrue;
}

// Returns the object to its empty state. mInit calls this before every new set-up, so it also runs
// on an object that was never opened. Another mInit is needed before the next mOpen.
void SipSubsCtxMgr::mTerm()
{
    SipFnSpan span(kSrc, "SipSubsCtxMgr::mTerm", __LINE__);
    sDropTables();
    mShm.mClose(); // the creator's close removes the segment
    delete[] mClustIds;
    mClustIds = nullptr;
    mTableSize = 0;
    mTableId = 0;
    mOffset = 0;
    mClustCnt = 0;
    mElementCnt = 0;
    mGssEntity = nullptr;
}

// Turns a cluster id into its slot: with ids 3 and 7, clustId 7 gives 1 and clustId 5 gives -1.
// The loop has the same bounds as the one that builds the indexes, so both agree on the slots.
xi32 SipSubsCtxMgr::mGetMultiSubsIdx(xui8 clustId) const
{
    for (xui32 i = 0; i < mClustCnt && i < sMaxClust; i++)
        if ((xui8)mClustIds[i] == clustId)
            return (xi32)i;
    return -1;
}

// Null for an unknown cluster, and also for a known one when mOpen was not asked to build the
// indexes, so callers have to check.
MultiSubsUId* SipSubsCtxMgr::mGetMultiSubsUId(xui8 clustId) const
{
    xi32 idx = mGetMultiSubsIdx(clustId);
    return idx < 0 ? nullptr : mMultiSubsCtxUId[idx];
}
