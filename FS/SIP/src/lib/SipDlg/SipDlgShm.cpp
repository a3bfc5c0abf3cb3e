// The dialog segment: sizing, create or await, replication registration.
#include "FS/SIP/SipDlg/SipDlgShm.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"

namespace {
const char kSrc[] = "SipDlgShm.cpp";
}

// Registration and change notification are called through these pointers, so other functions can
// be put in their place without touching mInitShmUId.
SipDlgShm::AddTblFn    SipDlgShm::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn     SipDlgShm::sSync = gssAppSync;

// Allocates only the handler. The table objects stay null until mInitShm, and mIsValid stays false
// until that has run to its end.
SipDlgShm::SipDlgShm()
    : mShmHandler(new UShmHandler()), mShmUId(nullptr), mShmHash(nullptr), mShmUIdSize(0), mShmHashSize(0),
      mShmUIdOffset(0), mShmHashOffset(0), mParam(), mIsValid(uFalse)
{
}

SipDlgShm::~SipDlgShm()
{
    // The table objects were built on addresses inside the segment, so they go before the handler
    // that holds it.
    delete mShmUId;
    delete mShmHash;
    delete mShmHandler; // closes; the creator's also removes the segment
    mShmUId = nullptr;
    mShmHash = nullptr;
    mShmHandler = nullptr;
    mShmUIdSize = mShmHashSize = mShmUIdOffset = mShmHashOffset = 0;
    mParam = SipDlgShmParam();
    mIsValid = uFalse;
}

// The size is passed through mChkAlign because it is also the offset at which the hash table
// starts.
xsize_t SipDlgShm::sUIdSize(xui32 clustNum, xui32 maxEleNum)
{
    return GenShmMat::mChkAlign(SipDlgShmUId::mGetRequiredSize(clustNum, maxEleNum));
}

// The key length, bucket request and entries per bucket here must match what mInitShmHash gives to
// the table's mInit, or the room set aside would be for a table of another shape.
xsize_t SipDlgShm::sHashSize(xui32 clustNum, xui32 maxEleNum)
{
    return GenShmMat::mChkAlign(SipDlgShmHash::mGetRequiredSize(clustNum, SIP_DLG_KEY_LEN, sHashBucketReq(maxEleNum),
                                                                SIP_DLG_HASH_PER_BUCKET));
}

// Lays the two tables end to end, the UID table at 0 and the hash table right behind it. With
// sizes of 4096 and 1024 the hash table starts at 4096 and the segment takes 5120. The layout
// follows from mParam alone, so processes sharing the segment need the same cluster and element
// numbers.
void SipDlgShm::sSizes()
{
    const char* fn = "SipDlgShm::mInit";
    xui32       c = mParam.mClustNum;
    xui32       n = mParam.mMaxEleNum;
    mShmUIdSize = sUIdSize(c, n);
    mShmHashSize = sHashSize(c, n);
    mShmUIdOffset = 0;
    mShmHashOffset = mShmUIdSize;
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : ClustNum(%u) MaxEleNum(%u)", fn, c, n);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgShmUId required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)",
              fn, (unsigned long)mShmUIdSize, c, n, (unsigned)sizeof(SipDlgCTX));
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : SipDlgShmHash required size(%lu) in clustNum(%u) hashKey(%u) bucketNum(%u) entryNum(%u)", fn,
              (unsigned long)mShmHashSize, c, SIP_DLG_KEY_LEN, sHashBucketReq(n), SIP_DLG_HASH_PER_BUCKET);
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Required Shared memory size(%lu)", fn,
              (unsigned long)(mShmUIdSize + mShmHashSize));
}

// Takes the parameters, opens the segment and then prepares the tables; the second step is skipped
// if the first fails. A null param keeps the values mParam already holds.
SipRtn SipDlgShm::mInit(const SipDlgShmParam* param, Boolean isMaster)
{
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<-- BEGIN FUNC. %s:%d:%s(...)", kSrc, __LINE__, "SipDlgShm::mInit");
    if (param != nullptr)
        mParam = *param;
    // Capped before mOpenShm, because the sizes, both tables and the loop over mClustIDs use this
    // number: 5 becomes 2, while 0, 1 and 2 pass unchanged.
    if (mParam.mClustNum > 2)
        mParam.mClustNum = 2;
    SipRtn rtn = mOpenShm(isMaster);
    if (rtn == sipRtn_OK)
        rtn = mInitShm(isMaster);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "--> END FUNC. %s:%d:%s(...)", kSrc, __LINE__, "SipDlgShm::mInit");
    return rtn;
}

SipRtn SipDlgShm::mOpenShm(Boolean isMaster)
{
    const char* fn = "SipDlgShm::mOpenShm";
    sSizes();
    xsize_t size = mShmUIdSize + mShmHashSize;
    // The handler gets the size of both tables together. Whatever the reason for a failure, the
    // caller sees sipRtn_ResourceLimit.
    if (!mShmHandler->mOpen(mParam.mShmKey, size, isMaster)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", fn,
                  (unsigned)mParam.mShmKey, (unsigned long)size, (unsigned)isMaster);
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : open shared memory fail. err(%u:%s)", fn, (unsigned)sipRtn_ResourceLimit,
                  STR_SipRtn(sipRtn_ResourceLimit));
        return sipRtn_ResourceLimit;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Shared memory Open  OK~~~", fn);
    return sipRtn_OK;
}

// Needs a successful mOpenShm before it, for the mapped address and the offsets; without a mapped
// segment it returns sipRtn_BadState.
SipRtn SipDlgShm::mInitShm(Boolean isMaster)
{
    (void)isMaster;
    const char* fn = "SipDlgShm::mInitShm";
    if (mShmHandler->mShmPtr == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : first OpenShm() API", fn);
        return sipRtn_BadState;
    }
    SipRtn rtn = sipRtn_OK;
    // Null on the first call, where delete does nothing; on a repeated call the earlier table
    // objects are dropped before new ones take their place.
    delete mShmUId;
    delete mShmHash;
    // Each object gets its own start address and size within the one segment. The nothrow form
    // gives null when memory runs out, which the checks below turn into sipRtn_NotInit.
    mShmUId = new (std::nothrow) SipDlgShmUId(mShmHandler->mShmPtr + mShmUIdOffset, 0, mShmUIdSize);
    mShmHash = new (std::nothrow) SipDlgShmHash(mShmHandler->mShmPtr + mShmHashOffset, 0, mShmHashSize);
    if (mShmUId == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new SipDlgShmUId fail", fn);
        rtn = sipRtn_NotInit;
    } else if (mShmHash == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : new SipDlgShmHash fail", fn);
        rtn = sipRtn_NotInit;
    }
    // The handler's own flag decides between laying out the tables and waiting for them, not
    // isMaster, which is only what the caller asked for.
    Boolean created = mShmHandler->mIsCreated;
    // The UID table comes first and the hash table follows only if that succeeded. mIsValid is set
    // after both, so a failure in either does not mark the segment usable.
    if (rtn == sipRtn_OK)
        rtn = mInitShmUId(created);
    if (rtn == sipRtn_OK)
        rtn = mInitShmHash(created);
    if (rtn != sipRtn_OK) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : InitShm fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    for (xui32 k = 0; k < mParam.mClustNum; k++)
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : %uth ClustID[%u]", fn, k, mParam.mClustIDs[k]);
    mIsValid = uTrue;
    ULOG_NODE(LOG_CRIT, MOD_APP, kSrc, "<%s> : Initialize GenShm OK", fn);
    return sipRtn_OK;
}

// Polls until the table reports its layout complete. The test comes before the sleep, so a
// finished table costs no wait. With a maximum of 3 there are four tests and three sleeps: counts
// 1 to 3 sleep, and count 4 gives up. A maximum of 0 tests once and does not sleep.
template <class Tbl>
Boolean SipDlgShm::sAwait(Tbl* tbl, xi32 tblId, const char* who)
{
    xui32 max = mShmHandler->mMaxRetryCnt;
    for (xui32 count = 0;;) {
        if (tbl->mChkInitCompleted(tblId))
            return uTrue;
        count++;
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Wait for Initialize. count(%u/%u) error(%s) ", who, count, max,
             errorData.string);
        if (count > max)
            return uFalse;
        UShmHandler::sSleep();
    }
}

// Registers the table for replication if that is configured, then either lays it out as the
// creator or waits for the creator and attaches.
SipRtn SipDlgShm::mInitShmUId(Boolean isCreated)
{
    const char* fn = "SipDlgShm::mInitShmUId";
    if (mShmUId == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : first OpenShm() API", fn);
        return sipRtn_BadState;
    }
    // Stays null when the table id is -1 or there is no Gss entity; the table then works without a
    // change notification.
    GenShmChgdNotifyFn chgFn = nullptr;
    void*              gss = mParam.mGssEntity;
    if (mParam.mUIdTableId != -1 && mParam.mGssEntity != nullptr) {
        // Registered before the layout: the daemon copies once the head is complete.
        xsize_t size = mShmUIdSize + mShmHashSize;
        // Registered with the size of the whole segment, not of the UID table alone; the offset
        // tells where this table begins in it. A refusal ends the init before the table is
        // touched.
        if (!sAddTbl(mParam.mGssEntity, mParam.mShmKey, size, (xptrdiff_t)mShmUIdOffset)) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Register Table fail. key(0x%08x) shmSize(%lu) offset(%lu)", fn,
                      (unsigned)mParam.mShmKey, (unsigned long)size, (unsigned long)mShmUIdOffset);
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : CTXShmUId Init fail", fn);
            return sipRtn_InternalErr;
        }
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Register Dialog UID Table OK. key(0x%08x) shmSize(%lu) offset(%lu)", fn,
                  (unsigned)mParam.mShmKey, (unsigned long)size, (unsigned long)mShmUIdOffset);
        chgFn = sSync;
    }
    if (isCreated) {
        if (!mShmUId->mInit(mShmUIdSize, 1, mParam.mMaxEleNum, nullptr, nullptr, chgFn, mParam.mUIdTableId,
                            mParam.mClustNum, mParam.mClustIDs, gss, uFalse)) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mShmUId->mInit(%u,%u,%u) fail. err(%s)", fn,
                      (unsigned)mShmUIdSize, 1u, mParam.mMaxEleNum, errorData.string);
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : CTXShmUId Init fail", fn);
            return sipRtn_InternalErr;
        }
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgShmUId Initialize OK", fn);
        return sipRtn_OK;
    }
    if (!sAwait(mShmUId, mParam.mUIdTableId, fn)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> mShmUId Initialize fail. (polling timeout)", fn);
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : CTXShmUId Init fail", fn);
        return sipRtn_InternalErr;
    }
    // An attaching process hands over its own function and Gss pointer, since addresses from the
    // creator's process need not hold in this one. A refusal fails the init even though the table
    // itself is ready.
    if (!mShmUId->mChgNtfyUser(mParam.mUIdTableId, chgFn, gss, GEN_SHM_ALL_VCLUSTER, nullptr)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mShmUId->mChgNtfyUser(%d,%p,%p) fail. err(%s)", fn,
                  (int)mParam.mUIdTableId, reinterpret_cast<void*>(chgFn), gss, errorData.string);
        return sipRtn_InternalErr;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgShmUId Attach OK", fn);
    return sipRtn_OK;
}

// Creates or awaits like mInitShmUId, but without registering the table and with null notify
// functions, so changes to the hash table are not passed to sSync.
SipRtn SipDlgShm::mInitShmHash(Boolean isCreated)
{
    const char* fn = "SipDlgShm::mInitShmHash";
    if (mShmHash == nullptr) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : first OpenShm() API", fn);
        return sipRtn_BadState;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : Hash Table do not use GenShmSync", fn);
    void* gss = mParam.mGssEntity;
    xui32 req = sHashBucketReq(mParam.mMaxEleNum);
    if (isCreated) {
        if (!mShmHash->mInit(mShmHashSize, SIP_DLG_KEY_LEN, genKeyMethodChoiceDefOver16Byte, req,
                             SIP_DLG_HASH_PER_BUCKET, nullptr, nullptr, nullptr, mParam.mHashTableId,
                             mParam.mClustNum, mParam.mClustIDs, gss, uFalse)) {
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mShmHash->mInit(%u,%u, %u,%u) fail. err(%s)", fn,
                      (unsigned)mShmHashSize, SIP_DLG_KEY_LEN, req, SIP_DLG_HASH_PER_BUCKET, errorData.string);
            ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : CTXShmHash Init fail", fn);
            return sipRtn_InternalErr;
        }
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgShmHash Initialize OK", fn);
        return sipRtn_OK;
    }
    // The count starts afresh here: an attaching process may already have waited for the UID table
    // and can now wait up to mMaxRetryCnt sleeps more.
    if (!sAwait(mShmHash, mParam.mHashTableId, fn)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> mShmHash Initialize fail. (polling timeout) err(%s)", fn,
                  errorData.string);
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : CTXShmHash Init fail", fn);
        return sipRtn_InternalErr;
    }
    if (!mShmHash->mChgNtfyUser(mParam.mHashTableId, nullptr, gss, GEN_SHM_ALL_VCLUSTER, nullptr)) {
        ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : mShmHash->mChgNtfyUser(%d,%p,%p) fail. err(%s)", fn,
                  (int)mParam.mHashTableId, nullptr, gss, errorData.string);
        return sipRtn_InternalErr;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc, "<%s> : SipDlgShmHash Attach OK", fn);
    return sipRtn_OK;
}
