// The I-CSCF's context store: the call table's segment (create or await the
// creator's layout), its replication registration, and the process's
// transaction table.
#include "SIPSS/ZOVE/BcmIcscfCtx.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmCtxInfo.h"
#include "Bcm/BcmUtil.h"
#include "CFS/GSFS/Gss/Gss.h"

namespace {

const char kSrc[] = "BcmIcscfCtxMgr";
const char kCls[] = "BcmIcscfCtxMgr";

// The call table's find for the call model's context lookup.
Boolean findCallInfo(xui32 clustId, xi32 uid, BcmCtxInfo* pInfo)
{
    // mInit registers this function and the destructor withdraws it, so the manager is looked up
    // anew on each call and not kept.
    BcmIcscfCtxMgr* mgr = BcmIcscfCtxMgr::sInstance;
    BcmICallCTX*    ctx = nullptr;
    if (mgr == nullptr || mgr->mCallMgr == nullptr) {
        genErrSet("BCM_ICSCF_CTX_MGR is not initialized");
        return uFalse;
    }
    if (!mgr->mCallMgr->mFind(clustId, uid, &ctx))
        return uFalse;
    pInfo->mCallingURI = ctx->mCallingURI;
    pInfo->mCalledURI = ctx->mCalledURI;
    pInfo->mLocalSDP = ctx->mLocalSDP;
    return uTrue;
}

} // namespace

// Set as the last stage of a successful mInit and cleared by the destructor of the manager it
// points to.
BcmIcscfCtxMgr*            BcmIcscfCtxMgr::sInstance = nullptr;
// Replication is reached through these two pointers. mInitCallMgr reads them while a manager is
// being built, so a later change does not affect a manager that already exists.
BcmIcscfCtxMgr::AddTblFn   BcmIcscfCtxMgr::sAddTbl = gssAppAddTbl;
GenShmChgdNotifyFn         BcmIcscfCtxMgr::sSync = gssAppSync;

// Builds the full manager: the shared call table and this process's own transaction table. A
// constructor cannot return a failure, so the caller must check mIsValid before using the object.
BcmIcscfCtxMgr::BcmIcscfCtxMgr(BcmIcscfParam* param)
    : mShmHandler(nullptr), mTrMgr(nullptr), mTrPool(nullptr), mCallMgr(nullptr), mParam(), mIsValid(uFalse),
      mIsOnlyShm(uFalse),
      mCallMgrOffset(0), mCallMgrSize(0)
{
    mShmHandler = new (std::nothrow) UShmHandler();
    if (param != nullptr)
        mParam = *param;
    (void)mInit(mParam.mIsMaster);
}

// Attaches to the call table only, for a process that runs no transactions of its own. It works
// out the parameters itself; call capacity and cluster number must come out as they did for the
// segment's creator, because the size asked for depends on both.
BcmIcscfCtxMgr::BcmIcscfCtxMgr()
    : mShmHandler(nullptr), mTrMgr(nullptr), mTrPool(nullptr), mCallMgr(nullptr), mParam(), mIsValid(uFalse),
      mIsOnlyShm(uTrue),
      mCallMgrOffset(0), mCallMgrSize(0)
{
    mShmHandler = new (std::nothrow) UShmHandler();
    BcmCapaFactor fc;
    BcmCapaInfo   capa;
    bcmUtilGetCapaFactor(&fc, SysType_icscf);
    bcmUtilCalCapaInfo(fc, &capa);
    SipCapaInfo sip;
    bcmUtilGetSipCapa(SysType_icscf, &sip);
    mParam.mMaxCallNum = capa.mMaxCallNum;
    mParam.mShmKey = bcmUtilGetShmKey("CSCF_ZOVE_CONTEXT_SHMKEY");
    // With this id and the null entity below, mInitCallMgr skips the replication registration and
    // passes on no notify function.
    mParam.mCallTblId = -1;
    // At most two clusters are used: a configured 5 becomes 2, while 0 and 1 stay as they are. The
    // same limit bounds the copy loop below.
    mParam.mClustNum = sip.mClustNum < 2 ? sip.mClustNum : 2;
    for (xui32 i = 0; i < mParam.mClustNum; i++)
        mParam.mClustIDs[i] = sip.mClustIDs[i];
    mParam.mIsMaster = uFalse;
    mParam.mGssEntity = nullptr;
    (void)mInit(uFalse);
}

BcmIcscfCtxMgr::~BcmIcscfCtxMgr()
{
    // The transaction table goes before the pool, because its grow callback reaches the pool
    // through this object.
    delete mTrMgr;
    mTrMgr = nullptr;
    delete mTrPool;
    mTrPool = nullptr;
    // The parts give their locks back only in the process that laid them out.
    delete mCallMgr;
    mCallMgr = nullptr;
    // Only the process that created the segment removes it: a restarted
    // instance 0 that found it leaves it to the instances still using it.
    if (mShmHandler != nullptr && !mShmHandler->mIsCreated)
        mShmHandler->mIsMaster = uFalse;
    // Must come after the call manager, which was built on the memory this handler maps.
    delete mShmHandler;
    mShmHandler = nullptr;
    // A manager built later may have taken over sInstance. Its find function must then stay
    // registered, so only the current instance withdraws it.
    if (sInstance == this) {
        sInstance = nullptr;
        bcmCtxSetFindFn(SysType_icscf, nullptr);
    }
    mIsValid = uFalse;
}

// The size follows from these two numbers alone, so all processes sharing the segment must use the
// same pair.
xsize_t BcmIcscfCtxMgr::sCallTblSize(xui32 clustNum, xui32 maxCallNum)
{
    return BcmICallCtxMgr::mGetRequiredSize(clustNum, maxCallNum);
}

// Runs the stages in order: open the segment, lay out or await the call table, then build the
// local tables. A failed stage stops the rest and undoes nothing here; what was already built is
// freed by the destructor.
Boolean BcmIcscfCtxMgr::mInit(Boolean isMaster)
{
    bool ok = mOpenShm(isMaster) && mInitShm(isMaster);
    if (ok) {
        // A manager that only attaches ends here with mTrMgr and mTrPool still null, so users of
        // those must allow for it.
        if (mIsOnlyShm)
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : not initialize local mememory", kCls);
        else
            ok = mInitTrMgr() == uTrue;
    }
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mInit() fail", kCls);
        return uFalse;
    }
    // Published only now, so findCallInfo cannot meet a half-built manager. A second successful
    // manager replaces the first here without deleting it.
    sInstance = this;
    mIsValid = uTrue;
    bcmCtxSetFindFn(SysType_icscf, findCallInfo);
    return uTrue;
}

// The call table is the segment's only part, so its offset is 0 and the segment size equals the
// table size.
Boolean BcmIcscfCtxMgr::mOpenShm(Boolean isMaster)
{
    mCallMgrOffset = 0;
    mCallMgrSize = sCallTblSize(mParam.mClustNum, mParam.mMaxCallNum);
    ULOG(LOG_MIN, MOD_APP, kSrc,
         "<%s> : BcmICallCtxMgr required size(%u) in clustNum(%u) maxEleNum(%u) objSize(%u)", kCls,
         (unsigned)mCallMgrSize, mParam.mClustNum, mParam.mMaxCallNum, (unsigned)sizeof(BcmICallCTX));
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Required Shared memory size(%u)", kCls, (unsigned)mCallMgrSize);
    // mOpen reports failure with a non-zero result, the reverse of the Boolean methods in this
    // class.
    if (mShmHandler == nullptr ||
        !mShmHandler->mOpen((xi32)mParam.mShmKey, mCallMgrOffset + mCallMgrSize, isMaster)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Open shared memory fail. key(0x%08x) size(%u) isMaster(%u)", kCls,
             mParam.mShmKey, (unsigned)mCallMgrSize, (unsigned)isMaster);
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : OpenShm() fail", kCls);
        return uFalse;
    }
    return uTrue;
}

// Which path follows depends on whether this process really created the segment, not on isMaster.
// A restarted instance 0 passes uTrue, finds the segment already there, and must wait for the
// existing table instead of laying it out again over live calls.
Boolean BcmIcscfCtxMgr::mInitShm(Boolean isMaster)
{
    (void)isMaster;
    if (mShmHandler == nullptr || mShmHandler->mShmPtr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : First mOpenShm() API", kCls);
        return uFalse;
    }
    delete mCallMgr;
    // The manager object is local to the process; the table it works on lies in the segment.
    mCallMgr = new (std::nothrow) BcmICallCtxMgr(mShmHandler->mShmPtr + mCallMgrOffset, 0, mCallMgrSize);
    Boolean isCreated = mShmHandler->mIsCreated;
    if (mCallMgr == nullptr || !mInitCallMgr(isCreated)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitCallMgr(%u) fail", kCls, (unsigned)isCreated);
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : InitShm() fail", kCls);
        return uFalse;
    }
    return uTrue;
}

// Makes the call table usable in this process. The creator lays it out; the others poll until it
// is complete and then set their own notify function. The outcome of the registration decides
// beforehand which function both paths pass on.
Boolean BcmIcscfCtxMgr::mInitCallMgr(Boolean isCreated)
{
    GenShmChgdNotifyFn chgFn = nullptr;
    Boolean            useNtfy = uFalse;
    xsize_t            shmSize = mShmHandler->mSize;
    // Every process registers the whole segment, the creator and the others.
    if (mParam.mCallTblId != -1 && mParam.mGssEntity != nullptr) {
        if (!sAddTbl(mParam.mGssEntity, (key_t)mParam.mShmKey, shmSize, (xptrdiff_t)mCallMgrOffset)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Call Table fail. key(0x%08x) shmSize(%u) offset(%u)", kCls,
                 mParam.mShmKey, (unsigned)shmSize, (unsigned)mCallMgrOffset);
            return uFalse;
        }
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Call Table for CallCtxMgr OK. key(0x%08x) shmSize(%u) offset(%u)",
             kCls, mParam.mShmKey, (unsigned)shmSize, (unsigned)mCallMgrOffset);
        // Set only after the registration succeeded, so changes are never announced for a segment
        // that replication does not know. Otherwise the function stays null and useNtfy stays
        // false.
        chgFn = sSync;
        useNtfy = uTrue;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : notifyFn(%p)", kCls, reinterpret_cast<void*>(chgFn));

    if (isCreated) {
        if (!mCallMgr->mInit(mCallMgrSize, 1, mParam.mMaxCallNum, nullptr, nullptr, chgFn, mParam.mCallTblId,
                             mParam.mClustNum, mParam.mClustIDs, mParam.mGssEntity, useNtfy)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mCallMgr->mInit(%u, %u,%u,%u) fail. err(%s)", kCls,
                 (unsigned)mCallMgrSize, mParam.mMaxCallNum, (unsigned)mParam.mCallTblId, mParam.mClustNum,
                 errorData.string);
            return uFalse;
        }
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mCallMgr->mInit() OK. CallNum(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)",
             kCls, mParam.mMaxCallNum, (unsigned)mParam.mCallTblId, mParam.mClustNum, (unsigned)useNtfy);
    } else {
        // A table complete under another id is not ours yet: wait as for an
        // incomplete one. The count does not depend on the line being written.
        xui32 limit = mShmHandler->mMaxRetryCnt;
        xui32 waits = 0;
        Boolean done = uShmAwait(limit, [&]() {
            if (mCallMgr->mChkInitCompleted(mParam.mCallTblId))
                return true;
            // Keeps the logged count within the limit even if the condition is tested once more:
            // with a limit of 10, the last line reads 10/10.
            if (waits < limit) {
                waits++;
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Wait for Initialize. count(%u/%u) ", kCls, waits, limit);
            }
            return false;
        });
        if (!done) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> mCallMgr Initialize fail. (polling timeout)", kCls);
            return uFalse;
        }
        // This process did not go through mInit above, so it hands over its notify function and
        // entity here. Both are null for a manager that registered nothing.
        if (!mCallMgr->mChgNtfyUser(mParam.mCallTblId, chgFn, mParam.mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mCallMgr->mChgNtfyUser(%d,%p,%p) fail. err(%s)", kCls,
                 (int)mParam.mCallTblId, reinterpret_cast<void*>(chgFn), static_cast<void*>(mParam.mGssEntity),
                 errorData.string);
            return uFalse;
        }
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mCallMgr Initialize Completed. tableId(%u)", kCls,
             (unsigned)mParam.mCallTblId);
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "<%s> : mCallMgr->mChgNtfyUser() OK. CallNum(%u)  TableId(%u) ClustNum(%u) userNtfyFn(%u)", kCls,
             mParam.mMaxCallNum, (unsigned)mParam.mCallTblId, mParam.mClustNum, (unsigned)useNtfy);
    }
    for (xui32 i = 0; i < mParam.mClustNum && i < 2; i++)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : %uth ClustID[%u]", kCls, i, mParam.mClustIDs[i]);
    return uTrue;
}

// Builds the transaction table and the pool of context records. The table comes first because the
// pool's size may be taken from it.
Boolean BcmIcscfCtxMgr::mInitTrMgr()
{
    delete mTrMgr;
    // Passing this as the user pointer lets bcmITrCtxGrowNotifyFn find the pool that belongs to
    // the table.
    mTrMgr = new (std::nothrow) BcmITrCtxMgr(1, mParam.mInitTrsNum, "", (xi32)BCM_ICSCF_TR_GROW, nullptr, this,
                                             bcmITrCtxGrowNotifyFn);
    if (mTrMgr == nullptr || !mTrMgr->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmITrCtxMgr() fail err(%s)", kCls, errorData.string);
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitTrMgr() fail", kCls);
        delete mTrMgr;
        mTrMgr = nullptr;
        return uFalse;
    }
    delete mTrPool;
    // A non-zero mTrCtxNum gives a pool of exactly that many records that never grows. Zero gives
    // one record per table bucket, so 1000 buckets start with 1000 records, and the pool then
    // follows the table.
    const Boolean fixed = mParam.mTrCtxNum != 0 ? uTrue : uFalse;
    const xui32   recNum = fixed ? mParam.mTrCtxNum : mTrMgr->mMaxBucketNum;
    mTrPool = new (std::nothrow) BcmITrCtxPool(recNum, fixed);
    if (mTrPool == nullptr || !mTrPool->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmITrCtxPool(%u) fail", kCls, recNum);
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : mInitTrMgr() fail", kCls);
        delete mTrPool;
        mTrPool = nullptr;
        // The table goes as well, so after a failure neither of the two is left without the other.
        delete mTrMgr;
        mTrMgr = nullptr;
        return uFalse;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrNum(%u) Init OK", kCls, mTrMgr->mMaxBucketNum);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrCtxNum(%u)%s Init OK", kCls, recNum, fixed ? "" : " growing with TrNum");
    return uTrue;
}

// Opens the attach-only manager once per process; later calls succeed without doing anything. The
// new object is kept through sInstance, which its constructor sets on success.
Boolean bcmIcscfCTXOpen()
{
    if (BcmIcscfCtxMgr::sInstance != nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> :Already BCM_ICSCF_CTX_MGR is Opened", __func__);
        return uTrue;
    }
    BcmIcscfCtxMgr* mgr = new (std::nothrow) BcmIcscfCtxMgr();
    if (mgr == nullptr || !mgr->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : new BcmIcscfCtxMgr() fail", __func__);
        delete mgr;
        BcmIcscfCtxMgr::sInstance = nullptr;
        return uFalse;
    }
    return uTrue;
}

// Called once the table has grown: pGen is the table, oldMaxEleNum its former size, and
// mMaxBucketNum already the new one.
void bcmITrCtxGrowNotifyFn(void* pGen, int oldMaxEleNum)
{
    if (pGen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> pGen is NULL", __func__);
        return;
    }
    const BcmITrCtxMgr* tbl = static_cast<const BcmITrCtxMgr*>(pGen);
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> %d --> %d", __func__, oldMaxEleNum, (int)tbl->mMaxBucketNum);
    // A pool that follows the table keeps a record for each id.
    const BcmIcscfCtxMgr* mgr = static_cast<const BcmIcscfCtxMgr*>(tbl->mUserPtr);
    // While mInitTrMgr is still constructing the table, mTrMgr does not point to it yet, so the
    // pool counts as absent and is left alone.
    BcmITrCtxPool*        pool = mgr != nullptr && mgr->mTrMgr == tbl ? mgr->mTrPool : nullptr;
    // mGrow takes the number to add: a table of 1500 over a pool of 1000 adds 500. The size
    // comparison comes first because the unsigned difference would wrap if the pool were already
    // larger.
    if (pool != nullptr && !pool->mIsFixed && tbl->mMaxBucketNum > pool->mGetSize() &&
        pool->mGrow(tbl->mMaxBucketNum - pool->mGetSize()) != uTrue)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> TrCtxPool grow to %u fail", __func__, (unsigned)tbl->mMaxBucketNum);
}

// --- Records of the contexts in progress ---------------------------------------------------

BcmITrCtxPool::BcmITrCtxPool(xui32 num, Boolean isFixed) : mIsValid(uFalse), mIsFixed(isFixed), mEmptyNum(0)
{
    // The pool has a single block class, number 0, with one BcmITrCTX per block. A request for no
    // records leaves it invalid.
    const xui32 size[1] = {(xui32)sizeof(BcmITrCTX)};
    const xui32 count[1] = {num};
    if (num != 0 && mPool.mBuild(1, size, count))
        mIsValid = uTrue;
}

// num is the number of records to add, not the new total. A fixed pool refuses, which is what
// makes its size a hard limit.
Boolean BcmITrCtxPool::mGrow(xui32 num)
{
    const xui32 count[1] = {num};
    if (mIsFixed || num == 0)
        return uFalse;
    return mPool.mGrow(count) ? uTrue : uFalse;
}

// Returns a record and stores its id for the later mGive. Id 0 means none: the caller gets
// nullptr, *pId stays untouched and mEmptyNum counts the miss. With 64 records all taken, the
// error text reads (64)/(64).
BcmITrCTX* BcmITrCtxPool::mTake(GenBlockId* pId)
{
    GenBlockId id = mPool.mFreeNum(0) != 0 ? mPool.mTakeOf(0, sizeof(BcmITrCTX)) : 0;
    if (id == 0) {
        mEmptyNum++;
        genErrSet("TrCtxPool empty (%u)/(%u)", mGetSize() - mGetFreeNum(), mGetSize());
        return nullptr;
    }
    *pId = id;
    // The block is only cast to the context type and no constructor runs here.
    return reinterpret_cast<BcmITrCTX*>(mPool.mAt(id));
}

// Takes the id that mTake stored, not the record's address. An id that is not taken is refused
// with an error text.
Boolean BcmITrCtxPool::mGive(GenBlockId id)
{
    if (!mPool.mGive(id)) {
        genErrSet("record(%lx) is not taken", (unsigned long)id);
        return uFalse;
    }
    return uTrue;
}
