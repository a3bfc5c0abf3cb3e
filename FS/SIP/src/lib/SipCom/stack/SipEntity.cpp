// The SIP entity: set-up and tear-down of the stack, user pointers, HA
// status per cluster and the periodic debug line.
#include <cstring>
#include <new>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTpEntity.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
// Builds and tears down the stack entity that the public functions at the end work on. sipInit
// checks its arguments and has a constructor clear the fields, after which mInitEntity makes the
// transport, transaction and validation layers and starts the debug timer. A constructor cannot
// return a code, so mIsValid carries the outcome: it turns true only as the last step, and sipInit
// deletes an entity without it. The HA table inside the entity is filled from the capability data,
// then read and changed by cluster id.
const char kSrc[] = "SipEntity.cpp";

// Timer callback armed in mInitEntity. The timer's mUserPtr is the SipEntity itself, not the
// application pointer that the entity keeps under the same name.
Boolean debugFn(BkTTm* pTm)
{
    if (pTm == nullptr || pTm->mUserPtr == nullptr)
        return uFalse;
    SipEntity* pEntity = static_cast<SipEntity*>(pTm->mUserPtr);
    xui32 maxTrs = 0, holdTrs = 0, holdKeys = 0;
    // Without a transaction layer the three transaction figures stay 0 and the message figures are
    // still logged.
    if (pEntity->mTrsEntity != nullptr)
        pEntity->mTrsEntity->mGetLoad(&maxTrs, &holdTrs, &holdKeys);
    xui32 holdMsg = 0, maxMsg = 0;
    SipRtn r = sipMsgGetHoldNum(&holdMsg, &maxMsg);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "debugFn] sipMsgGetHoldNum() Fail(%s)", STR_SipRtn(r));
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
         "debugFn] MaxTrsNum(%d), HoldTrsNum(%d), HoldTrsPNum(%d), MaxMsgNum(%d), HoldMsgNum(%d)",
         (int)maxTrs, (int)holdTrs, (int)holdKeys, (int)maxMsg, (int)holdMsg);
    return uTrue;
}
} // namespace

// --- HA table ------------------------------------------------------------------

void SipHaTable::mClear()
{
    // The count alone empties the table, since lookups stop at mClustNum.
    mClustNum = 0;
    memset(mClusts, 0, sizeof(mClusts));
}

// Entries fill the slots from 0 without gaps, and a new cluster starts as Init. The full test runs
// before the duplicate test, so a known id offered to a full table gets ResourceLimit, not
// Already.
SipRtn SipHaTable::mRegClust(xui8 clustId)
{
    if (mClustNum >= maxClust) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : Registered cluster num(%u) >= max(%u)", __func__,
             mClustNum, maxClust);
        return sipRtn_ResourceLimit;
    }
    for (xui32 i = 0; i < mClustNum; i++) {
        if (mClusts[i].mClustId == clustId) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : Clusted(%u) is already registered. %s",
                 __func__, (unsigned)clustId, STR_SipHaStatus(mClusts[i].mStatus));
            return sipRtn_Already;
        }
    }
    mClusts[mClustNum].mClustId = clustId;
    mClusts[mClustNum].mStatus = sipHaStatus_Init;
    mClustNum++;
    return sipRtn_OK;
}

// Leaves *sts untouched unless the cluster is found. A miss also logs the registered clusters at
// debug level, to show which ids would have matched.
SipRtn SipHaTable::mGetHaStatus(xui8 clustId, SipHaStatus* sts)
{
    if (sts == nullptr)
        return sipRtn_BadArg;
    for (xui32 i = 0; i < mClustNum; i++) {
        if (mClusts[i].mClustId == clustId) {
            *sts = mClusts[i].mStatus;
            return sipRtn_OK;
        }
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : cluster(%u) is not registered", __func__,
         (unsigned)clustId);
    for (xui32 i = 0; i < mClustNum; i++)
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "<%s> : registered cluster(%u) is %s", __func__,
             (unsigned)mClusts[i].mClustId, STR_SipHaStatus(mClusts[i].mStatus));
    return sipRtn_NotExist;
}

// Changes a cluster that is already registered and never adds one. Since only Active and Standby
// pass, a cluster cannot be put back to Init through here.
SipRtn SipHaTable::mSetHaStatus(xui8 clustId, SipHaStatus sts)
{
    // Zero counts as a missing argument and gets BadArg; other unusable values get InvalParam
    // below.
    if ((xi32)sts == 0)
        return sipRtn_BadArg;
    if (sts != sipHaStatus_Active && sts != sipHaStatus_Standby) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : invalid value. %s(%u)", __func__,
             STR_SipHaStatus(sts), (unsigned)sts);
        return sipRtn_InvalParam;
    }
    for (xui32 i = 0; i < mClustNum; i++) {
        if (mClusts[i].mClustId == clustId) {
            mClusts[i].mStatus = sts;
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "<%s> : Cluster(%u) is changed to %s", __func__,
                 (unsigned)clustId, STR_SipHaStatus(sts));
            return sipRtn_OK;
        }
    }
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : cluster(%u) is not registered", __func__,
         (unsigned)clustId);
    return sipRtn_NotExist;
}

// --- Entity --------------------------------------------------------------------

void SipEntity::sClear()
{
    mTpEntity = nullptr;
    mTrsEntity = nullptr;
    mMsgValEntity = nullptr;
    memset(&mCapaInfo, 0, sizeof(mCapaInfo));
    mHaTable.mClear();
    mIsValid = uFalse;
    mUserPtr = nullptr;
    mWorld = nullptr;
    mInstNum = 0;
    mIsRelay = uFalse;
    mPlugInFn = nullptr;
    mUnusualTraceFn = nullptr;
    memset(mDftReason, 0, sizeof(mDftReason));
    memset(&mStatValue, 0, sizeof(mStatValue));
    // Points into this same object, so a bytewise copy of an entity would still refer to the
    // statistics of the original.
    mStatGenValue = &mStatValue.mGeneral;
    mDebugTmId = 0;
}

// Every early return leaves mIsValid false and frees nothing here. As the constructor still ends
// normally, deleting the entity runs the destructor, which releases the layers made so far.
SipEntity::SipEntity(BkWorld* pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
                     SipCapaInfo* pCapaInfo, void* pUserPtr)
{
    sClear();
    if (pCapaInfo == nullptr)
        return;
    ULOG(LOG_MAJ, MOD_LIBPS, kSrc,
         "======================== SipCapaInfo ===============================");
    ULOG(LOG_MAJ, MOD_LIBPS, kSrc, "%s", STR_SipCapaInfo(pCapaInfo));
    mUserPtr = pUserPtr;
    mWorld = pWorld;
    mCapaInfo = *pCapaInfo;

    // One node for each transaction, binding, call and subscription: 1000, 10, 200 and 50 of them
    // ask for 1260.
    xui32 timerNum = mCapaInfo.mInitTrsNum + mCapaInfo.mMaxBindNum + mCapaInfo.mMaxCallNum +
                     mCapaInfo.mMaxSubsNum;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> Try Grow TimerNum(%u)", __func__, timerNum);
    (void)bkTTmInit(pWorld, TTM_100Msec);
    // A failure here is only logged and set-up goes on, unlike the steps below, which leave the
    // entity invalid.
    BkRtn br = bkTTmPreAllocNode(4, timerNum);
    if (br != bkRtn_SUCCESS)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "<%s> : bkTTmPreAllocNode() arg=%u timerNum=%u fail. err(%u:%s)", __func__, 4u,
             timerNum, (unsigned)STR_BkRtn2SipRtn(br), STR_SipRtn(STR_BkRtn2SipRtn(br)));
    else
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> SUCCESS Grow TimerNum(%u)", __func__, timerNum);

    SipRtn r = mInitEntity(recvHandler, eventHandler, mCapaInfo.mInitTpNum, mCapaInfo.mInitTrsNum);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> mInitEntity() Fail(%s)", __func__, STR_SipRtn(r));
        return;
    }
    // Zero means no growth is asked for, and the message store is left as it is.
    if (mCapaInfo.mInitMsgNum != 0) {
        r = sipMsgGrow(mCapaInfo.mInitMsgNum);
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : sipMsgGrow(%u) Fail.err(%u:%s)", __func__,
                 mCapaInfo.mInitMsgNum, (unsigned)r, STR_SipRtn(r));
            return;
        }
    }
    // More ids than the table holds fail in the table itself.
    xui32 clustNum = mCapaInfo.mClustNum;
    for (xui32 i = 0; i < clustNum; i++) {
        // mClustIDs is read at 0 and 1 only; a larger clustNum offers id 0 for the rest instead of
        // reading past them.
        xui32 id = i < 2 ? mCapaInfo.mClustIDs[i] : 0;
        // Only the low byte identifies a cluster: ids 1 and 257 both become 1, so the second
        // returns Already and the entity stays invalid.
        r = mHaTable.mRegClust((xui8)(id & 0xFF));
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : RegCluster(%u) to HaTable fail. err(%u:%s)",
                 __func__, id & 0xFF, (unsigned)r, STR_SipRtn(r));
            return;
        }
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> : RegClust(%u) to HaTable OK", __func__, id & 0xFF);
    }
    mIsValid = uTrue;
}

// Shorter set-up from two sizes. It registers no clusters, so HA calls on such an entity return
// NotExist, and mCapaInfo holds zeros except for the two sizes stored below.
SipEntity::SipEntity(BkWorld* pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
                     xui32 maxTpNum, xui32 maxTrsNum, void* pUserPtr)
{
    sClear();
    mUserPtr = pUserPtr;
    mWorld = pWorld;
    mIsRelay = uFalse;
    SipRtn r = mInitEntity(recvHandler, eventHandler, maxTpNum, maxTrsNum);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "<%s> mInitEntity() Fail(%s)", __func__, STR_SipRtn(r));
        return;
    }
    mCapaInfo.mInitTpNum = maxTpNum;
    mCapaInfo.mInitTrsNum = maxTrsNum;
    mIsValid = uTrue;
}

// The order matters: the transaction layer is constructed with the transport, and the transport's
// callbacks are set once both are valid. Each pointer is stored in its member before it is
// checked, so after a failure the destructor still finds the layer and deletes it.
SipRtn SipEntity::mInitEntity(SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
                              xui32 maxTpNum, xui32 maxTrsNum)
{
    SipTpEntity* pTpEntity = new (std::nothrow) SipTpEntity(this, mWorld, maxTpNum);
    mTpEntity = pTpEntity;
    if (pTpEntity == nullptr || !pTpEntity->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipEntity::mInitEntity] pTpEntity(%p) or pTpEntity->mIsValid(%u) is NULL",
             (void*)pTpEntity, pTpEntity != nullptr ? (unsigned)pTpEntity->mIsValid : 0u);
        return sipRtn_NotAlloc;
    }
    SipTrsEntity* pTrsEntity = new (std::nothrow)
        SipTrsEntity(this, pTpEntity, mWorld, recvHandler, eventHandler, maxTrsNum);
    mTrsEntity = pTrsEntity;
    if (pTrsEntity == nullptr || !pTrsEntity->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "SipEntity::mInitEntity] pTrsEntity(%p) or pTrsEntity->mIsValid(%u) is NULL",
             (void*)pTrsEntity, pTrsEntity != nullptr ? (unsigned)pTrsEntity->mIsValid : 0u);
        return sipRtn_NotAlloc;
    }
    pTpEntity->mTpRecvFn = SipTrsEntity::mTpRecvFn;
    pTpEntity->mTpEventFn = SipTrsEntity::mTpEventFn;

    mMsgValEntity = new (std::nothrow) SipMsgValEntity(this);
    if (mMsgValEntity == nullptr)
        return sipRtn_NotAlloc;

    // Passes this as the timer's user pointer, which debugFn casts back to SipEntity.
    BkRtn br = bkTTmSet(10000, 0, debugFn, this, &mDebugTmId, nullptr, 0, TTM_100Msec, 0);
    // An id of 0 counts as failure even when the call reports success, because the destructor
    // reads 0 as no timer to cancel.
    if (br != bkRtn_SUCCESS || mDebugTmId == 0) {
        mDebugTmId = 0;
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipEntity::mInitEntity] Timer Set fail for Debug");
        return sipRtn_InternalErr;
    }
    return sipRtn_OK;
}

SipEntity::~SipEntity()
{
    // The transaction layer goes before the transport it was constructed with, the reverse of
    // mInitEntity.
    delete mTrsEntity;
    mTrsEntity = nullptr;
    delete mTpEntity;
    mTpEntity = nullptr;
    delete mMsgValEntity;
    mMsgValEntity = nullptr;
    if (mDebugTmId != 0) {
        bkTTmCancel(mDebugTmId);
        mDebugTmId = 0;
    }
    mHaTable.mClear();
}

// --- API -------------------------------------------------------------------------

SipRtn sipInit(BkWorld* pWorld, SipTrsRecvMsgFn recvHandler, SipTrsEventFn eventHandler,
               SipCapaInfo* pCapaInfo, void* pUserPtr, SipEntity** ppEntity)
{
    if (pWorld == nullptr || recvHandler == nullptr || eventHandler == nullptr ||
        pCapaInfo == nullptr || ppEntity == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipInit] Invalid Argument");
        return sipRtn_BadArg;
    }
    // Capability data is judged before anything is allocated, and its own error code reaches the
    // caller.
    SipRtn r = sipUtilIsValidCapaInfo(pCapaInfo);
    if (r != sipRtn_OK)
        return r;
    SipEntity* pEntity =
        new (std::nothrow) SipEntity(pWorld, recvHandler, eventHandler, pCapaInfo, pUserPtr);
    // Whatever step failed, the caller gets NotAlloc; the cause is only in the log. *ppEntity is
    // written on success alone.
    if (pEntity == nullptr || !pEntity->mIsValid) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "sipInit] new SipEntity fail");
        // Nothing half built is handed out or kept.
        delete pEntity;
        return sipRtn_NotAlloc;
    }
    *ppEntity = pEntity;
    return sipRtn_OK;
}

// Deletes the entity with its layers, so the caller's pointer must not be used or passed here
// again.
SipRtn sipTerm(SipEntity* pEntity)
{
    if (pEntity == nullptr)
        return sipRtn_BadArg;
    delete pEntity;
    return sipRtn_OK;
}

// Hands out a copy, so changing it does not alter the entity.
SipRtn sipGetCapaInfo(SipEntity* pEntity, SipCapaInfo* pCapaInfo)
{
    if (pEntity == nullptr || pCapaInfo == nullptr)
        return sipRtn_BadArg;
    *pCapaInfo = pEntity->mCapaInfo;
    return sipRtn_OK;
}

SipRtn sipSetSendNon2XXACK4NoTrs(SipEntity* pEntity, Boolean isSet)
{
    // A missing transaction layer is reported as BadArg here, whereas the transport functions
    // below return InternalErr for a missing layer.
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr)
        return sipRtn_BadArg;
    pEntity->mTrsEntity->mIsSendNon2XXACK4NoTrs = isSet;
    return sipRtn_OK;
}

SipRtn sipSetBranchKey(SipEntity* pEntity, const xuc8* key, xui32 keyLen)
{
    if (pEntity == nullptr || pEntity->mTrsEntity == nullptr || key == nullptr)
        return sipRtn_BadArg;
    // The length must match the whole key field: a longer key would overrun it, and a shorter one
    // would leave old bytes at its end.
    if (keyLen != sizeof(pEntity->mTrsEntity->mBranchKey))
        return sipRtn_InvalParam;
    memcpy(pEntity->mTrsEntity->mBranchKey, key, keyLen);
    return sipRtn_OK;
}

// May return OK with a null pointer, since sipInit accepts a null pUserPtr.
SipRtn sipGetUserPtr(SipEntity* pEntity, void** ppUserPtr)
{
    if (pEntity == nullptr || ppUserPtr == nullptr)
        return sipRtn_BadArg;
    *ppUserPtr = pEntity->mUserPtr;
    return sipRtn_OK;
}

// Null is refused, so a pointer once set can be replaced but not cleared through this call.
SipRtn sipSetUserPtr(SipEntity* pEntity, void* pUserPtr)
{
    if (pEntity == nullptr || pUserPtr == nullptr)
        return sipRtn_BadArg;
    pEntity->mUserPtr = pUserPtr;
    return sipRtn_OK;
}

// Reads the transport layer's own user pointer, which is separate from the entity's.
SipRtn sipGetTpEntityUserPtr(SipEntity* pEntity, void** ppUserPtr)
{
    if (pEntity == nullptr || ppUserPtr == nullptr)
        return sipRtn_BadArg;
    if (pEntity->mTpEntity == nullptr)
        return sipRtn_InternalErr;
    *ppUserPtr = pEntity->mTpEntity->mUserPtr;
    return sipRtn_OK;
}

SipRtn sipSetTpEntityUserPtr(SipEntity* pEntity, void* pUserPtr)
{
    if (pEntity == nullptr || pUserPtr == nullptr)
        return sipRtn_BadArg;
    if (pEntity->mTpEntity == nullptr)
        return sipRtn_InternalErr;
    pEntity->mTpEntity->mUserPtr = pUserPtr;
    return sipRtn_OK;
}

SipRtn sipGetHaStatus(SipEntity* pEntity, xui8 clustId, SipHaStatus* pSts)
{
    if (pEntity == nullptr || pSts == nullptr)
        return sipRtn_BadArg;
    return pEntity->mHaTable.mGetHaStatus(clustId, pSts);
}

// Value checks are left to the table: a bad status gives BadArg or InvalParam, an unregistered
// cluster NotExist.
SipRtn sipSetHaStatus(SipEntity* pEntity, xui8 clustId, SipHaStatus sts)
{
    if (pEntity == nullptr)
        return sipRtn_BadArg;
    return pEntity->mHaTable.mSetHaStatus(clustId, sts);
}
