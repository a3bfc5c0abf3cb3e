// The change path: the duplicate rule, the queue, commits and sends. Runs
// for every row change and after every call event, so nothing here copies
// more than the record or touches the heap once the queue has its size.
#include <cstring>
#include <new>

#include "BASE/Bk/BkUtil.h"
#include "BASE/Util/ULog.h"
#include "CFS/GSFS/Gss/Gss.h"

namespace {

const char kSrc[] = "GssSync.cpp";

} // namespace

GssChgQueue::GssChgQueue(xui32 initBytes, xui32 growBytes)
    : mIsValid(uFalse), mBuf(nullptr), mCap(initBytes / sizeof(GenShmChgInfo)), mHead(0), mCnt(0),
      mGrow(growBytes / sizeof(GenShmChgInfo))
{
    if (mCap == 0)
        mCap = 1;
    mBuf = new (std::nothrow) GenShmChgInfo[mCap];
    if (mBuf == nullptr) {
        genErrSet("malloc(mQueueSize(%u)) return NULL", initBytes);
        mCap = 0;
        return;
    }
    mIsValid = uTrue;
}

GssChgQueue::~GssChgQueue()
{
    delete[] mBuf;
}

Boolean GssChgQueue::sGrow()
{
    if (mGrow == 0 || (xui64)mCap + mGrow > 0xFFFFFFFFull / sizeof(GenShmChgInfo)) {
        genErrSet("queue full (%u records)", mCap);
        return uFalse;
    }
    xui32          cap = mCap + mGrow;
    GenShmChgInfo* buf = new (std::nothrow) GenShmChgInfo[cap];
    if (buf == nullptr) {
        genErrSet("malloc(%lu) return NULL", (unsigned long)cap * sizeof(GenShmChgInfo));
        return uFalse;
    }
    // Oldest first at the start of the new ring.
    xui32 first = mCap - mHead < mCnt ? mCap - mHead : mCnt;
    memcpy(buf, mBuf + mHead, (xsize_t)first * sizeof(GenShmChgInfo));
    memcpy(buf + first, mBuf, (xsize_t)(mCnt - first) * sizeof(GenShmChgInfo));
    delete[] mBuf;
    mBuf = buf;
    mCap = cap;
    mHead = 0;
    return uTrue;
}

Boolean GssEntity::mSync(const GenShmChgInfo* info)
{
    static const char fn[] = "mSync";
    if (mHasLastChg && gssChgRepeats(mLastGenShmChgInfo, *info)) {
        ULOG(LOG_DEB3, MOD_LIBGS, kSrc,
             "<%s> : GenShmChgInfo is as same as last GenShmChgInfo, so dicasrd new GenShmChgInfo(%u, %u, %d, %u)",
             fn, info->mTblId, info->mClustId, (int)info->mOp, info->mIndex);
        return uTrue;
    }
    // While the link is down the queue is only worth what the next link's
    // table descriptions do not already carry: bound it.
    if (mSyncJobCnt >= mMaxQueuedChg && !mCanSend()) {
        if (!mCapLogged) {
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : %u changes queued while RIDU is not connected. dicasrd them", fn,
                 mSyncJobCnt);
            mCapLogged = uTrue;
        }
        mCleanSyncJob();
    }
    if (!mSyncJob->mPush(info)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mSyncJob->mSetPayload() fail. err(%s)", fn, errorData.string);
        return uFalse;
    }
    mSyncJobCnt++;
    mLastGenShmChgInfo = *info;
    mHasLastChg = uTrue;
    if (mSyncJobCnt > mMaxSyncJob)
        mCommit();
    return uTrue;
}

Boolean GssEntity::mCommit()
{
    static const char fn[] = "mCommit";
    if (mOverflowSeen)
        sOverflowLoss();
    if (!mCanSend()) {
        ULOG(LOG_DEB0, MOD_LIBGS, kSrc, "<%s> : Cannot send..", fn);
        return uFalse;
    }
    if (mSyncJob->mCount() == 0) {
        sForgetLastChg();
        return uTrue;
    }
    mMsg->mSetHead(GSS_MSG_CHG_INFO);
    for (;;) {
        const GenShmChgInfo* rec = mSyncJob->mPeek();
        if (rec == nullptr) {
            if (mMsg->mIsHaveInfo() && !mSendMsg()) {
                ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Send Message fail", fn);
                sForgetLastChg(); // the packed records are lost
                return uFalse;
            }
            sForgetLastChg();
            return uTrue;
        }
        if (mMsg->mCanAddInfo(0)) {
            mMsg->mAddInfo(rec);
            mSyncJob->mPop();
            if (mSyncJobCnt > 0)
                mSyncJobCnt--;
            continue;
        }
        if (!mSendMsg()) {
            ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Send mesage fail", fn);
            sForgetLastChg();
            return uFalse;
        }
        mMsg->mSetHead(GSS_MSG_CHG_INFO);
    }
}

Boolean GssEntity::mSendMsg()
{
    static const char fn[] = "mSendMsg";
    if (mConn2RIDU == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mConn2RIDU is null", fn);
        return uFalse;
    }
    if (mRIDUState != bkCTCPStateCONNECTED) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : State(%s) is not CONNECTED", fn, bkCTCPState2Str(mRIDUState, nullptr));
        return uFalse;
    }
    xui32 len = mMsg->u.mHead.mSize;
    BkRtn r = bkCTCPConnSend(mConn2RIDU, mMsg->u.value, len, uTrue);
    if (mOverflowSeen) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : TCP Send fail. size(%u) err(%s)", fn, len, "OVERFLOW");
        sOverflowLoss();
        return uFalse;
    }
    if (r != bkRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : TCP Send fail. size(%u) err(%s)", fn, len, errorData.string);
        return uFalse;
    }
    if (mMsg->u.mHead.mMsgId == GSS_MSG_CHG_INFO) {
        if (ULOG_ON(LOG_DEB3, MOD_LIBGS))
            ULOG(LOG_DEB3, MOD_LIBGS, kSrc, "<%s> : %s", fn, mMsg->mPrintInfo(uTrue, nullptr, 0));
    } else if (ULOG_ON(LOG_INFO, MOD_LIBGS)) {
        ULOG(LOG_INFO, MOD_LIBGS, kSrc, "<%s> : %s", fn, mMsg->mPrintInfo(uFalse, nullptr, 0));
    }
    mMsg->mClean();
    return uTrue;
}

Boolean GssEntity::mSendShmInfo()
{
    static const char fn[] = "mSendShmInfo";
    if (!mCanSend()) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Cannot send", fn);
        return uFalse;
    }
    mMsg->mSetHead(GSS_MSG_TBL_INFO);
    mInfoUId->mRewind();
    GssShmInfo* info = nullptr;
    xi32        id = 0;
    while (mInfoUId->mNext(&info, &id)) {
        if (!mMsg->mCanAddInfo(0)) {
            if (!mSendMsg()) {
                ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Send Message fail", fn);
                return uFalse;
            }
            mMsg->mSetHead(GSS_MSG_TBL_INFO);
        }
        mMsg->mAddInfo(&info->mTblInfo);
    }
    if (mMsg->mIsHaveInfo() && !mSendMsg()) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : Send Message fail", fn);
        return uFalse;
    }
    return uTrue;
}

Boolean GssEntity::mAddTblInfo(key_t shmKey, xsize_t shmSize, xptrdiff_t tblOffset)
{
    static const char fn[] = "mAddTblInfo";
    if (mInfoUId == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mInfoUId is null", fn);
        return uFalse;
    }
    xi32        id = 0;
    GssShmInfo* base = nullptr;
    if (!mInfoUId->mPreSet(&id, &base)) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "<%s> : mInfoUId->mPreSet() fail. err(%s)", fn, errorData.string);
        return uFalse;
    }
    base->mInit((xui32)id, shmKey, shmSize, tblOffset);
    return uTrue;
}

Boolean GssEntity::mCleanSyncJob()
{
    if (mSyncJob == nullptr) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "%s >> mSyncJob is NULL", "mCleanSyncJob");
        return uFalse;
    }
    // What was queued is gone: the next change of that row must go out.
    sForgetLastChg();
    mSyncJob->mClean();
    mSyncJobCnt = 0;
    return uTrue;
}

Boolean GssEntity::mSetMaxSyncJob(xui32 maxSyncJob)
{
    if (maxSyncJob == 0) {
        ULOG(LOG_MIN, MOD_LIBGS, kSrc, "%s >> Invalid parameter (%u)", "mSetMaxSyncJob", maxSyncJob);
        return uFalse;
    }
    mMaxSyncJob = maxSyncJob;
    return uTrue;
}
