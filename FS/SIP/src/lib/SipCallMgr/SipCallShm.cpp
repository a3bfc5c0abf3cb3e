// The call pool: sizing, create or await, replication registration.
#include "FS/SIP/SipCallMgr/SipCallShm.h"

#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"

namespace {
const char kSrc[] = "SipCallShm.cpp";

// The line number is that of the place of use. The early returns of mInit and mOpen skip the END
// line, so a BEGIN without its END in the log marks a call that failed.
#define CALL_SHM_BEGIN(fn) ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", kSrc, __LINE__, fn)
#define CALL_SHM_END(fn) ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "--> END FUNC. %s:%d:%s(...)", kSrc, __LINE__, fn)
} // namespace

// Replication goes through these two pointers rather than direct calls. Both come into play only
// if mInit was given a GSS handler.
SipCallCtxMgr::AddTblFn SipCallCtxMgr::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn      SipCallCtxMgr::sSync = gssAppSync;
// Limits two waits: it is handed to the segment handle before opening, and it bounds the polling
// for a finished table in mOpen.
xui32                   SipCallCtxMgr::sMaxRetryCnt = 10;

SipCallCtxMgr::SipCallCtxMgr()
    : mShm(), mGssEntity(nullptr), mShmKey(0), mTableSize(0), mTableId(0), mOffset(0), mClstCnt(0),
      mClstIds(nullptr), mElementCnt(0), mShmUId(nullptr)
{
}

SipCallCtxMgr::~SipCallCtxMgr()
{
    // The table object goes first, while the segment it was built on is still held; mShm is
    // destroyed only after this body.
    delete mShmUId;
    delete[] mClstIds;
    // The handle closes itself.
}

xsize_t SipCallCtxMgr::sTableSize(xui32 clstCnt, xui32 elementCnt)
{
    return GenShmMat::mChkAlign(CallShmUId::mGetRequiredSize(clstCnt, elementCnt));
}

// Copies the sizing and the keys; no shared memory is touched until mOpen. A null argument leaves
// the present state alone, while any other call first tears down what an earlier mInit and mOpen
// set up.
Boolean SipCallCtxMgr::mInit(const SipCapaInfo* pCapaInfo)
{
    CALL_SHM_BEGIN("SipCallCtxMgr::mInit");
    if (pCapaInfo == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pCapaInfo");
        return uFalse;
    }
    mTerm();
    xui32 cnt = pCapaInfo->mClustNum;
    if (cnt > 2)
        cnt = 2; // the capacity record holds two
    // At least one element is allocated, so the array exists even with no cluster; mClstCnt still
    // says 0 then.
    mClstIds = new (std::nothrow) xui32[cnt > 0 ? cnt : 1];
    if (mClstIds == nullptr)
        return uFalse;
    for (xui32 i = 0; i < cnt; i++)
        mClstIds[i] = pCapaInfo->mClustIDs[i];
    mClstCnt = cnt;
    mShmKey = pCapaInfo->mCallShmKey;
    mTableId = pCapaInfo->mCallTableId[0];
    mElementCnt = pCapaInfo->mMaxCallNum;
    mGssEntity = static_cast<GssEntity*>(pCapaInfo->mGssHandler);
    mTableSize = 0;
    mOffset = 0;
    CALL_SHM_END("SipCallCtxMgr::mInit");
    return uTrue;
}

// Opens the segment and then takes one of two ways: the process that created it lays out the
// table, any other waits for the layout and registers its own notification. The table is added to
// replication last. Needs the values of mInit.
Boolean SipCallCtxMgr::mOpen(Boolean isShmMaster)
{
    CALL_SHM_BEGIN("SipCallCtxMgr::mOpen");
    mTableSize = sTableSize(mClstCnt, mElementCnt);
    ULOG(LOG_MAJ, MOD_APP, kSrc,
         "<SipCallCtxMgr::mOpen> table size is %lu. (clustCnt:%d elementCnt:%d elementSize:%d)",
         (unsigned long)mTableSize, (int)mClstCnt, (int)mElementCnt, (int)sizeof(SipCallCtx));
    // Must be set before the open, which is where the handle waits for the segment.
    mShm.mMaxRetryCnt = sMaxRetryCnt;
    if (!mShm.mOpen(mShmKey, mTableSize, isShmMaster)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> shm open fail.");
        return uFalse;
    }
    delete mShmUId;
    mShmUId = new (std::nothrow) CallShmUId(mShm.mShmPtr + mOffset, 0, mTableSize);
    if (mShmUId == nullptr) {
        mShm.mClose();
        return uFalse;
    }
    ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> isShmMaster:%s", isShmMaster ? "true" : "false");
    // Without a GSS entity there is nobody to notify, so the table works locally with a null
    // callback.
    GenShmChgdNotifyFn chgFn = mGssEntity != nullptr ? sSync : nullptr;
    // Decided by who really created the segment, not by isShmMaster, so that an existing table
    // with live calls is not laid out anew.
    if (mShm.mIsCreated) {
        if (!mShmUId->mInit(mTableSize, 1, mElementCnt, nullptr, nullptr, chgFn, mTableId, mClstCnt, mClstIds,
                            mGssEntity, uFalse)) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> mShmUId init fail. err(%s)", errorData.string);
            // The table object is built on the mapped segment, so it is dropped before the segment
            // is closed. Clearing the pointer also keeps mTerm from closing a second time.
            delete mShmUId;
            mShmUId = nullptr;
            mShm.mClose();
            return uFalse;
        }
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> OK mShmUId init");
    } else {
        // The creator, or a left segment's new creator, may not have laid
        // the table out yet.
        for (xui32 k = 0; !mShmUId->mChkInitCompleted(mTableId); k++) {
            if (k == sMaxRetryCnt) {
                ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> polling timeout. err(%s)", errorData.string);
                delete mShmUId;
                mShmUId = nullptr;
                mShm.mClose();
                return uFalse;
            }
            UShmHandler::sSleep();
        }
        // The creator passed its callback to mInit. A process that joins has to register its own
        // function and entity for the existing table.
        if (!mShmUId->mChgNtfyUser(mTableId, chgFn, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr)) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> mShmUId->ChgNtfyUser(%u) fail. err(%s)",
                 (unsigned)mTableId, errorData.string);
            return uFalse;
        }
        ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> mShmUId->ChgNtfyUser(%u) OK", (unsigned)mTableId);
        for (xui32 i = 0; i < mClstCnt; i++)
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> CALL_CTX_UID->mGetHoldEleNum(clustId:%d)(%u) OK",
                 (int)mClstIds[i], mShmUId->mGetHoldEleNum(mClstIds[i]));
    }
    if (mGssEntity != nullptr) {
        if (!sAddTbl(mGssEntity, mShmKey, mTableSize, (xptrdiff_t)mOffset)) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr:mOpen> fail");
            return uFalse;
        }
    }
    ULOG(LOG_MAJ, MOD_APP, kSrc, "<SipCallCtxMgr::mOpen> OK!");
    CALL_SHM_END("SipCallCtxMgr::mOpen");
    return uTrue;
}

void SipCallCtxMgr::mTerm()
{
    // mShmUId doubles as the sign that the segment is open, so a second mTerm, or one before
    // mOpen, closes nothing. The table object is deleted before the close because it was built on
    // the segment.
    if (mShmUId != nullptr) {
        delete mShmUId;
        mShmUId = nullptr;
        mShm.mClose(); // the creator's close removes the segment
    }
    delete[] mClstIds;
    mClstIds = nullptr;
    mTableSize = 0;
    mTableId = 0;
    mOffset = 0;
    mClstCnt = 0;
    mElementCnt = 0;
    mGssEntity = nullptr;
}
