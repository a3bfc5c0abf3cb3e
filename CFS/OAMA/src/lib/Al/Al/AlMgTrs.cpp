/*
 * Queues outgoing messages by priority, packs them into the application's transmit buffer and
 * hands each pack over through mAppNtfy. AlMgTrs keeps one entity per configured dm id. Each
 * entity has its own queues, bundling rule, sequence number and send timer, but they all write
 * into the same buffer, so a pack must be consumed before its notification returns. Depending on
 * the bundle type, a message leaves at once, when enough bytes are queued, or when the timer
 * expires. Queued messages are copied out first and removed after the notification succeeds, so a
 * failed send can be repeated.
 */
#include "CFS/OAMA/Al/Al/AlMgTrs.h"

#include <cstring>
#include <new>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/OAMA/Al/Al/AlUtil.h"

namespace {

constexpr const char* kSrc = "AlMgTrs";

#define TRS_BEGIN(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<BEGIN> %s()", name)
#define TRS_END(name) ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "<END> %s()", name)

// Strict priority: the scan starts at oalPriLvlHigh and goes up by index, so a message waits until
// the queues before its own are empty. Returns null when nothing is queued.
GenPool* firstBusy(GenPool* const* queues)
{
    for (int i = oalPriLvlHigh; i < oalPriLvlMax; i++)
        if (queues[i]->mCurPCount > 0)
            return queues[i];
    return nullptr;
}

} // namespace

// --- Queues -------------------------------------------------------------------------

AlMgTrsMsg::AlMgTrsMsg(xui32 qSize, xui32 growSize, OaRtn* pRetCode) : mIsValid(uFalse), mMsgQueue()
{
    TRS_BEGIN("AlMgTrsMsg");
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- qSize:%d", (int)qSize);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- growSize:%d", (int)growSize);
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- queue cnt:%d", (int)oalPriLvlMax);
    OaRtn r = oaRtnSuccess;
    for (int i = oalPriLvlHigh; i < oalPriLvlMax; i++) {
        // Nothing expires: no ttl ticks, no callbacks, no uid table.
        mMsgQueue[i] = new (std::nothrow) GenPool(qSize, 0, growSize, 0, -1, 0, "AlTrsQ", 0, sQueueGrowNotifyFn, 0);
        // Stopping at the first failure leaves the remaining slots null. The destructor copes with
        // that, but the counting methods read every slot, so an object whose mIsValid is false
        // must not be used.
        if (mMsgQueue[i] == nullptr || mMsgQueue[i]->mIsValid != uTrue) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create genpool fail");
            r = oaRtnAllocErr;
            break;
        }
    }
    if (r == oaRtnSuccess)
        mIsValid = uTrue;
    if (pRetCode != nullptr)
        *pRetCode = r;
    TRS_END("AlMgTrsMsg");
}

AlMgTrsMsg::~AlMgTrsMsg()
{
    for (GenPool*& q : mMsgQueue) {
        delete q;
        q = nullptr;
    }
}

OaRtn AlMgTrsMsg::mAddMsg(const OaMsgFmt* pMsg, OalPriLvl priLvl)
{
    TRS_BEGIN("mAddMsg");
    OaRtn r = oaRtnSuccess;
    xui32 len = OA_MSG_HEADER_SIZE + pMsg->mHeader.mBodySize;
    // The priority is checked before it is used as an index. The limit is applied to mBodySize and
    // not to len, so a size large enough to wrap the sum is refused too.
    if (priLvl < oalPriLvlHigh || priLvl >= oalPriLvlMax || pMsg->mHeader.mBodySize > OA_MSG_BODY_MAX ||
        mMsgQueue[priLvl]->mSetPayload(pMsg, (xui16)len, nullptr, nullptr, 0) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "set payload fail");
        r = oaRtnFail;
    } else {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "add msg(msgLen:%d, priLvl:%d) success", (int)len, (int)priLvl);
    }
    TRS_END("mAddMsg");
    return r;
}

// Copies the next message and leaves it queued; mCleanMsg takes it off once it has been sent.
// pRetLen brings the buffer capacity in and takes the message length out, and it keeps its value
// on failure.
OaRtn AlMgTrsMsg::mGetMsg(xuc8* pRetBuff, xui32* pRetLen)
{
    TRS_BEGIN("mGetMsg");
    OaRtn    r = oaRtnSuccess;
    GenPool* q = firstBusy(mMsgQueue);
    void*    p = nullptr;
    xui16    plen = 0;
    if (q == nullptr || q->mPeekPayload(&p, &plen, 0, nullptr, nullptr) != uTrue) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "get msg fail(mPeekPayload)");
        r = oaRtnFail;
    } else if (plen > *pRetLen) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "not enought buffer(readLen:%d, retLen:%d)", (int)plen, (int)*pRetLen);
        r = oaRtnNotEnoughtMemory;
    } else {
        memcpy(pRetBuff, p, plen);
        *pRetLen = plen;
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "get msg success(len:%d)", (int)plen);
    }
    TRS_END("mGetMsg");
    return r;
}

// Gathers several messages for one pack, all from the first non-empty queue, so a pack never mixes
// priorities. With room for 100 bytes and queued messages of 40, 50 and 20, the first two are
// copied (len 90, cnt 2) and the third stays because only 10 bytes remain. len never exceeds room,
// so the subtraction in the loop cannot wrap.
OaRtn AlMgTrsMsg::mGetMsg(xuc8* pRetBuff, xui32* pRetLen, xui32* pRetCnt)
{
    TRS_BEGIN("mGetMsg");
    xui32    room = *pRetLen;
    xui32    len = 0;
    xui32    cnt = 0;
    GenPool* q = firstBusy(mMsgQueue);
    if (q != nullptr && q->mRewind() == uTrue) {
        void* p = nullptr;
        xui16 plen = 0;
        // In queue order until the first message that does not fit.
        while (q->mNextPayload(&p, &plen, nullptr, nullptr, nullptr) == uTrue && plen <= room - len) {
            memcpy(pRetBuff + len, p, plen);
            len += plen;
            cnt++;
        }
    }
    OaRtn r = oaRtnSuccess;
    // Covers an empty queue and also a first message that is larger than the whole room. Both
    // outputs are left untouched then.
    if (cnt == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "get msg fail(cnt:%d, len:%d)", (int)cnt, (int)len);
        r = oaRtnFail;
    } else {
        *pRetLen = len;
        *pRetCnt = cnt;
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "get msg success(cnt:%d, len:%d)", (int)cnt, (int)len);
    }
    TRS_END("mGetMsg");
    return r;
}

// Discards the messages that were just sent. It walks the queues in the same order as firstBusy,
// which is what makes the count hit the messages mGetMsg copied; a message queued at a higher
// priority in between would be removed in their place. Returns how many were really removed, which
// is less than msgCnt when the queues run out.
xui32 AlMgTrsMsg::mCleanMsg(xui32 msgCnt)
{
    TRS_BEGIN("mCleanMsg");
    xui32 used = mGetUsedCount();
    xui32 removed = 0;
    if (msgCnt == 0 || used == 0) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(cnt:%d, usedcnt:%d)", (int)msgCnt, (int)used);
    } else {
        for (int i = oalPriLvlHigh; i < oalPriLvlMax && removed < msgCnt; i++)
            while (removed < msgCnt && mMsgQueue[i]->mCurPCount > 0 &&
                   mMsgQueue[i]->mGetPayload(nullptr, nullptr, nullptr, nullptr) == uTrue)
                removed++;
    }
    TRS_END("mCleanMsg");
    return removed;
}

xui32 AlMgTrsMsg::mGetUsedCount()
{
    xui32 n = 0;
    for (GenPool* q : mMsgQueue)
        n += q->mCurPCount;
    return n;
}

// Sums the occupied pool space over all priorities, so small backlogs add up: 300 in one queue and
// 250 in another give 550, which reaches a mQSize of 500 in mSendMsg.
xui32 AlMgTrsMsg::mGetUsedSize()
{
    xui32 n = 0;
    for (GenPool* q : mMsgQueue)
        n += q->mQueueSize - q->mRemSpace;
    return n;
}

void AlMgTrsMsg::sQueueGrowNotifyFn(void* gen, xi32 oldMaxEleNum)
{
    const GenPool* q = static_cast<const GenPool*>(gen);
    ULOG(LOG_WARN, MOD_LIBOAMA, kSrc, "queue grow(old:%d, new:%d)", (int)oldMaxEleNum,
         q != nullptr ? (int)q->mQueueSize : -1);
}

// --- Entity ----------------------------------------------------------------------------

AlMgTrsEntity::AlMgTrsEntity(AlMg* pMg, AlDmInfo* pDmInfo, AlAppTxInfo* pAppTx, OaRtn* pRetCode)
    : mIsValid(uFalse), mMg(nullptr), mDmId(), mMsgMnt(nullptr), mBdlInfo(), mMakeSeqId(0), mSndTimer(), mMsgPack()
{
    TRS_BEGIN("AlMgTrsEntity");
    OaRtn r = oaRtnSuccess;
    if (pMg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMg=null)");
        r = oaRtnInvalidParm;
    } else if (pDmInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pDmInfo=null)");
        r = oaRtnInvalidParm;
    } else if (pAppTx == nullptr || pAppTx->mBuff == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pAppTx=null)");
        r = oaRtnInvalidParm;
    } else if (pAppTx->mBuffLen <= OA_MSG_PACK_HEADER_SIZE + OA_MSG_HEADER_SIZE) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pAppTx->mBuffLen:%d)", (int)pAppTx->mBuffLen);
        r = oaRtnInvalidParm;
    }
    if (r == oaRtnSuccess) {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pMg:%p", (void*)pMg);
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pDmInfo->mDmId:%d", (int)pDmInfo->mDmId.mValue);
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pDmInfo->mBdlType:%s", alUtilMsgBdlType2Str(pDmInfo->mBdlInfo.mType));
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pDmInfo->mBdlType.mOpt:%d", (int)pDmInfo->mBdlInfo.uOpt.mQSize);
        mMg = pMg;
        mDmId = pDmInfo->mDmId;
        mBdlInfo = pDmInfo->mBdlInfo;
        // The application's buffer is used in place, with the pack header in front and the
        // messages directly behind it, so both go out as one contiguous block. The entity does not
        // free the buffer, which must stay valid for as long as the entity sends.
        mMsgPack.mHeader = reinterpret_cast<OaMsgPackHeader*>(pAppTx->mBuff);
        mMsgPack.mHeaderSize = OA_MSG_PACK_HEADER_SIZE;
        mMsgPack.mBody = pAppTx->mBuff + OA_MSG_PACK_HEADER_SIZE;
        // Cannot wrap, because mBuffLen was checked above to exceed the pack header and one
        // message header together.
        mMsgPack.mBodySize = pAppTx->mBuffLen - OA_MSG_PACK_HEADER_SIZE;
        if (mMsgPack.mBodySize > AL_TRS_PACK_BODY_MAX)
            mMsgPack.mBodySize = AL_TRS_PACK_BODY_MAX;
        // Preset so that a failed allocation, in which the constructor does not run, is still
        // logged with a fitting code.
        OaRtn q = oaRtnAllocErr;
        mMsgMnt = new (std::nothrow) AlMgTrsMsg(AL_TRS_QUEUE_SIZE, AL_TRS_QUEUE_GROW, &q);
        if (mMsgMnt == nullptr || q != oaRtnSuccess) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create MsgMnt fail(%d)", (int)q);
            delete mMsgMnt;
            mMsgMnt = nullptr;
            r = oaRtnAllocErr;
        } else {
            mIsValid = uTrue;
        }
    }
    if (pRetCode != nullptr)
        *pRetCode = r;
    TRS_END("AlMgTrsEntity");
}

AlMgTrsEntity::~AlMgTrsEntity()
{
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dmId(%s): free", alUtilDmId2Str(&mDmId));
    // The timer goes first, since its callback works on the queues freed next. Messages still
    // queued are dropped unsent.
    mSetTimer(uFalse);
    delete mMsgMnt;
    mMsgMnt = nullptr;
}

// The result depends on the path taken. A directly sent message returns the outcome of the send
// and is not kept on failure, so repeating it is up to the caller. A queued message returns
// oaRtnSuccess once it is stored, even if the send attempt that follows fails, because it stays
// queued.
OaRtn AlMgTrsEntity::mSendMsg(OaMsgFmt* pMsg, OalPriLvl priLvl)
{
    TRS_BEGIN("mSendMsg");
    OaRtn r = oaRtnSuccess;
    if (pMsg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMsg=null)");
        TRS_END("mSendMsg");
        return oaRtnInvalidParm;
    }
    if (priLvl < oalPriLvlHigh || priLvl >= oalPriLvlMax) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(priLvl=%d)", (int)priLvl);
        TRS_END("mSendMsg");
        return oaRtnInvalidParm;
    }
    oaUtilPrintMsgFmt(pMsg, uTrue);
    // A message that could never leave in a pack would block its queue.
    xui32 body = pMsg->mHeader.mBodySize;
    if (body > OA_MSG_BODY_MAX || OA_MSG_HEADER_SIZE + body > mMsgPack.mBodySize) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dmId(%s): msg too long(bodySize:%u, max:%u)", alUtilDmId2Str(&mDmId),
             body, mMsgPack.mBodySize - OA_MSG_HEADER_SIZE);
        TRS_END("mSendMsg");
        return oaRtnFail;
    }
    AlMsgBdlType type = mBdlInfo.mType;
    // Skipping the queue is allowed only while nothing is waiting; otherwise the new message would
    // overtake older ones.
    if (type != alMsgBdlTypeQueue && type != alMsgBdlTypeTime && mMsgMnt->mGetUsedCount() == 0) {
        r = mPrcMsgSend(pMsg, priLvl);
        TRS_END("mSendMsg");
        return r;
    }
    if (mMsgMnt->mAddMsg(pMsg, priLvl) != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dmId(%s): add msg fail(%d)", alUtilDmId2Str(&mDmId), (int)oaRtnFail);
        TRS_END("mSendMsg");
        return oaRtnFail;
    }
    if (type == alMsgBdlTypeQueue) {
        // The running timer is stopped only if the queues were emptied completely. After a partial
        // send it keeps running for the messages left behind.
        if (mMsgMnt->mGetUsedSize() >= mBdlInfo.uOpt.mQSize && mPrcMsgSendDo() == oaRtnSuccess)
            mSetTimer(uFalse);
    } else if (type != alMsgBdlTypeTime) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "<%s> : msg count > 0", "mSendMsg");
        mPrcMsgSendDo();
    }
    // Starts the timer if messages remain and none is running, so a backlog does not depend on
    // another mSendMsg call to get out.
    mPrcMsgTimer();
    TRS_END("mSendMsg");
    return oaRtnSuccess;
}

// Sends pack after pack until the queues are empty or one send fails. Success means that nothing
// is left, so a failure after some packs have gone out still returns oaRtnFail.
OaRtn AlMgTrsEntity::mPrcMsgSendDo()
{
    TRS_BEGIN("mPrcMsgSendDo");
    ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "send count(%d)", (int)mMsgMnt->mGetUsedCount());
    while (mMsgMnt->mGetUsedCount() > 0)
        if (mPrcMsgSend() != oaRtnSuccess)
            break;
    OaRtn r = oaRtnFail;
    if (mMsgMnt->mGetUsedCount() == 0) {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "dmId(%s) msg_queue empty", alUtilDmId2Str(&mDmId));
        r = oaRtnSuccess;
    }
    TRS_END("mPrcMsgSendDo");
    return r;
}

// Sends one pack from the queues. len goes in as the room in the pack body and comes back as the
// bytes used; cnt starts at 1 because the single-message mGetMsg does not set it.
OaRtn AlMgTrsEntity::mPrcMsgSend()
{
    TRS_BEGIN("mPrcMsgSend");
    xui32 len = mMsgPack.mBodySize;
    xui32 cnt = 1;
    OaRtn r;
    if (mBdlInfo.mType == alMsgBdlTypeQueue || mBdlInfo.mType == alMsgBdlTypeTime)
        r = mMsgMnt->mGetMsg(mMsgPack.mBody, &len, &cnt);
    else
        r = mMsgMnt->mGetMsg(mMsgPack.mBody, &len);
    if (r != oaRtnSuccess) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dmId(%s): getmsg fail", alUtilDmId2Str(&mDmId));
        TRS_END("mPrcMsgSend");
        return oaRtnFail;
    }
    r = mPrcMsgSendCb(cnt, len);
    if (r == oaRtnSuccess) {
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "dmId(%s): send msg success(cnt:%d, len:%d, seqid:%d)",
             alUtilDmId2Str(&mDmId), (int)cnt, (int)(len + OA_MSG_PACK_HEADER_SIZE), (int)mMakeSeqId);
        // Removal waits until the application has accepted the pack. On failure the messages stay
        // at the front and go into the next attempt.
        xui32 n = mMsgMnt->mCleanMsg(cnt);
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "clean msg count:%d", (int)n);
    } else {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dmId(%s): send msg fail", alUtilDmId2Str(&mDmId));
    }
    TRS_END("mPrcMsgSend");
    return r;
}

// Sends one message straight from the caller's memory, without touching the queues, which is why
// the priority has no effect. The copy relies on mSendMsg having checked that header and body fit
// into mMsgPack.mBodySize.
OaRtn AlMgTrsEntity::mPrcMsgSend(OaMsgFmt* pMsg, OalPriLvl priLvl)
{
    TRS_BEGIN("mPrcMsgSend");
    (void)priLvl;
    xui32 len = OA_MSG_HEADER_SIZE + pMsg->mHeader.mBodySize;
    memcpy(mMsgPack.mBody, pMsg, len);
    OaRtn r = mPrcMsgSendCb(1, len);
    if (r == oaRtnSuccess)
        ULOG(LOG_DEB1, MOD_LIBOAMA, kSrc, "dmId(%s): send msg success(cnt:%d, len:%d, seqid:%d)",
             alUtilDmId2Str(&mDmId), 1, (int)(len + OA_MSG_PACK_HEADER_SIZE), (int)mMakeSeqId);
    else
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dmId(%s): send msg fail", alUtilDmId2Str(&mDmId));
    TRS_END("mPrcMsgSend");
    return r;
}

// Expects the message bytes to be in mMsgPack.mBody already, then completes the pack with its
// header and passes it on. The check for mDsbMnt comes before a sequence number is taken, so that
// early return uses none up.
OaRtn AlMgTrsEntity::mPrcMsgSendCb(xui32 msgCnt, xui32 msgLen)
{
    TRS_BEGIN("mPrcMsgSendCb");
    if (mMg->mDsbMnt == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(mMg->mDsbMnt=null)");
        TRS_END("mPrcMsgSendCb");
        return oaRtnInvalidState;
    }
    xui32           prev = mMakeSeqId;
    OaMsgPackHeader h;
    h.mMsgNum = msgCnt;
    h.mMsgSize = msgLen;
    h.mSeqId.mFsn = mGetSeqId();
    h.mSeqId.mBsn = 0;
    // Copying the header bytewise puts no alignment demand on the application's buffer.
    memcpy(mMsgPack.mHeader, &h, sizeof(h));
    oaUtilPrintMsgPack(&h);
    AlNtfyParm parm;
    parm.mSndAppMsg.mDmId = mDmId;
    // Covers header and messages, whereas mMsgSize in the header counts the messages alone.
    parm.mSndAppMsg.mBuffLen = msgLen + OA_MSG_PACK_HEADER_SIZE;
    parm.mSndAppMsg.mBuff = reinterpret_cast<xuc8*>(mMsgPack.mHeader);
    OaRtn r = mMg->mDsbMnt->mAppNtfy(oalLib_Max, alNtfySndAppMsg, &parm);
    // The next attempt carries the same number.
    if (r != oaRtnSuccess)
        mMakeSeqId = prev;
    TRS_END("mPrcMsgSendCb");
    return r;
}

// Arms the send timer if it is needed. oaRtnFail here means that a timer is already running or
// nothing is queued, and the callers ignore it.
OaRtn AlMgTrsEntity::mPrcMsgTimer()
{
    TRS_BEGIN("mPrcMsgTimer");
    OaRtn r = oaRtnSuccess;
    // A running timer is not restarted, so the oldest message sets the deadline. With a mMsec of
    // 500, a message at 0 starts the timer, one at 300 changes nothing, and both are due at about
    // 500.
    if (mSndTimer.mEnabled) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dmId(%s): already timer enabled", alUtilDmId2Str(&mDmId));
        r = oaRtnFail;
    } else if (mMsgMnt->mGetUsedCount() == 0) {
        ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dmId(%s): bad condition(msg_count=0)", alUtilDmId2Str(&mDmId));
        r = oaRtnFail;
    } else if (mBdlInfo.mType == alMsgBdlTypeQueue) {
        mSetTimer(uTrue, AL_TRS_QUEUE_BDL_MSEC);
    } else if (mBdlInfo.mType == alMsgBdlTypeTime) {
        mSetTimer(uTrue, mBdlInfo.uOpt.mMsec);
    } else if (mBdlInfo.mType == alMsgBdlTypeNone) {
        mSetTimer(uTrue, AL_TRS_NONE_BDL_MSEC);
    }
    TRS_END("mPrcMsgTimer");
    return r;
}

// Replaces any running timer, so an entity has at most one. It returns oaRtnSuccess even if the
// new timer is refused; mSndTimer.mEnabled tells whether one is running.
OaRtn AlMgTrsEntity::mSetTimer(Boolean enabled, xui32 msec)
{
    TRS_BEGIN("mSetTimer");
    ULOG(LOG_DEB2, MOD_LIBOAMA, kSrc, "dmId(%s): mSndTimer.mEnabled(%d), enabled(%d)", alUtilDmId2Str(&mDmId),
         (int)mSndTimer.mEnabled, (int)enabled);
    if (mSndTimer.mEnabled)
        bkTTmCancel(mSndTimer.mId);
    mSndTimer.mEnabled = uFalse;
    mSndTimer.mId = 0;
    if (enabled) {
        BkTTmInfo info{};
        info.mTimeMsec = msec;
        info.mRepeatNum = 1;
        info.mUserPtr = this;
        info.mTTmHandle = sSndTimerFn;
        info.mRes = TTM_100Msec;
        xui32 id = 0;
        BkRtn br = bkTTmSet(info, &id);
        // Refused: left stopped, so the next send or expiry asks again.
        if (br != bkRtn_SUCCESS || id == 0) {
            ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "dmId(%s): timer set fail(%s)", alUtilDmId2Str(&mDmId),
                 oaUtilBkRtn2Str(br));
        } else {
            mSndTimer.mId = id;
            mSndTimer.mEnabled = uTrue;
        }
    }
    TRS_END("mSetTimer");
    return oaRtnSuccess;
}

// Advances before returning, so the first pack carries 1 and not 0. The number stays within 16
// bits: 65534 is followed by 65535, then 0, then 1.
xui32 AlMgTrsEntity::mGetSeqId()
{
    mMakeSeqId = mMakeSeqId >= 65535 ? 0 : mMakeSeqId + 1;
    return mMakeSeqId;
}

Boolean AlMgTrsEntity::sSndTimerFn(BkTTm* ttm)
{
    AlMgTrsEntity* ent = static_cast<AlMgTrsEntity*>(ttm->mUserPtr);
    // The timer has to count as stopped before mPrcMsgTimer runs, which would otherwise see it as
    // enabled and refuse to start the next one.
    ent->mSetTimer(uFalse);
    ent->mPrcMsgSendDo();
    // If the send failed and messages remain, this starts another interval, so the attempt is
    // repeated at each expiry until the queues are empty.
    ent->mPrcMsgTimer();
    return uTrue;
}

// --- Manager --------------------------------------------------------------------------

AlMgTrs::AlMgTrs(AlMg* pMg, AlAppTxInfo* pAppTx, AlDmList* pDmList, OaRtn* pRetCode)
    : mIsValid(uFalse), mMg(nullptr), mTrsList(nullptr)
{
    TRS_BEGIN("AlMgTrs");
    // mComMsg is scratch space for building messages, used for example by the register and
    // unregister requests in AlMgReg.
    memset(&mComMsg, 0, sizeof(mComMsg));
    OaRtn r = oaRtnSuccess;
    if (pMg == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pMg=null)");
        r = oaRtnInvalidParm;
    } else if (pAppTx == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pAppTx=null)");
        r = oaRtnInvalidParm;
    } else if (pDmList == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pDmList=null)");
        r = oaRtnInvalidParm;
    } else if (pDmList->mDmInfoNum == 0 || pDmList->mDmInfo == nullptr) {
        ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "invalid parameter(pDmList->mDmInfoNum:%d)",
             pDmList->mDmInfo == nullptr ? 0 : (int)pDmList->mDmInfoNum);
        r = oaRtnInvalidParm;
    }
    if (r == oaRtnSuccess) {
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pMg:%p", (void*)pMg);
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pAppTx->mBuff:%p", (void*)pAppTx->mBuff);
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pAppTx->mBuffLen:%d", (int)pAppTx->mBuffLen);
        ULOG(LOG_INFO, MOD_LIBOAMA, kSrc, "- pDmList->mDmInfoNum:%d", (int)pDmList->mDmInfoNum);
        mMg = pMg;
        mTrsList = new (std::nothrow) AlTrsEntList;
        if (mTrsList == nullptr)
            r = oaRtnAllocErr;
        // The loop ends at the first entity that cannot be created or listed. Entities already in
        // the list stay there and are left to the destructor, while the one that failed is deleted
        // on the spot because the list does not hold it.
        for (xui32 i = 0; r == oaRtnSuccess && i < pDmList->mDmInfoNum; i++) {
            AlDmInfo*      dm = &pDmList->mDmInfo[i];
            OaRtn          er = oaRtnAllocErr;
            // Each entity gets the same pAppTx, so their packs share one buffer and have to be
            // sent one after the other.
            AlMgTrsEntity* ent = new (std::nothrow) AlMgTrsEntity(pMg, dm, pAppTx, &er);
            if (ent == nullptr || ent->mIsValid != uTrue) {
                ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "create TrsEnt fail(dmId:%s, ret:%d)", alUtilDmId2Str(&dm->mDmId),
                     (int)er);
                delete ent;
                r = oaRtnAllocErr;
            } else if (mTrsList->push(&ent) != uTrue) {
                ULOG(LOG_MIN, MOD_LIBOAMA, kSrc, "TrsList push fail(dmId:%s)", alUtilDmId2Str(&dm->mDmId));
                delete ent;
                r = oaRtnFail;
            }
        }
        if (r == oaRtnSuccess)
            mIsValid = uTrue;
    }
    if (pRetCode != nullptr)
        *pRetCode = r;
    TRS_END("AlMgTrs");
}

AlMgTrs::~AlMgTrs()
{
    if (mTrsList != nullptr) {
        // The entities are released through the list, so this has to happen before the list itself
        // is deleted.
        mTrsList->freePtr();
        delete mTrsList;
        mTrsList = nullptr;
    }
}

// Searches the list from its head and compares ids by mValue. If an id was configured twice, the
// first match in list order is returned; an unknown or null id gives null. The list keeps
// ownership of the entity.
AlMgTrsEntity* AlMgTrs::mGetTrsEntity(const AlDmId* pDmId)
{
    if (pDmId == nullptr || mTrsList == nullptr)
        return nullptr;
    for (AlTrsEntCons* c = mTrsList->head; c != nullptr; c = c->cdr)
        if (c->car->mDmId.mValue == pDmId->mValue)
            return c->car;
    return nullptr;
}
