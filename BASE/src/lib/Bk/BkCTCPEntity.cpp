// Stream entity: creation, the slot table and its message records, keys,
// look-ups and printers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "BASE/Bk/BkUtil.h"
#include "BkCTCPInt.h"

using namespace bkctcp;

// Creates stream entities with their table of connection slots, and hands out, finds and prints
// the connections in them. A slot's message record is made by bkCTCPConnArrayNewFn and stays with
// the slot while connections come and go; mTakeSlot resets both for a new occupant. The magic key
// joins the slot index with a process-wide count, which lets bkCTCPFindConn and raiseEvent tell
// one occupant from the next. bkCTCPInit checks the options and deletes an entity whose
// construction did not finish. A process-wide list, entered by the constructor and left by the
// destructor, answers whether an entity still exists.
const xui32 g_BkCTCPInprogressToutList[] = {2,   3,   4,   5,    10,   20,   30,   40,   50,  100,
                                            200, 300, 400, 500, 1000, 2000, 3000, 4000, 5000};
// Computed from the table, 19 entries as it stands, so it follows when entries are added or
// removed.
const xui32 g_BkCTCPInprogressToutListSize =
    sizeof(g_BkCTCPInprogressToutList) / sizeof(g_BkCTCPInprogressToutList[0]);

namespace {

// One per process, shared by all entities.
xui32 sMagicCount = 0;

// The one buffer behind mPrintInfo: the next call, for whichever connection, overwrites the text
// of the last.
xc8 sConnInfo[640];

// Indexed by the numeric state, so the order must follow BkCTCPState. The "Unknown" at index 8
// keeps bkCTCPStateBADDATA at 9.
const xc8* const kStateName[] = {"bkCTCPStateINIT",     "bkCTCPStateCONNECTED", "bkCTCPStateLISTEN",
                                 "bkCTCPStateCLOSE",    "bkCTCPStateABORT",     "bkCTCPStateCANCEL",
                                 "bkCTCPStateOVERFLOW", "bkCTCPStateFDMAX",     "Unknown",
                                 "bkCTCPStateBADDATA"};

// Callers take id from the sensor record itself, so it is checked against the table size before it
// is used as an index. The address comparison then proves that the used slot is the very object s
// points to.
template <class A>
bool slotHolds(A* arr, xui32 id, const void* s)
{
    return arr != nullptr && id < arr->mMaxEleNum && arr->mArray[id]->mIsUsed == uTrue &&
           (const void*)&arr->mArray[id]->mObj == s;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared helpers

namespace bkctcp {

// sRdFdArray is indexed by priority, and only 0 and 1 are accepted. The caller passes the
// descriptor because conn->mFd may already be -1. A sensor slot that now serves descriptor 9 for
// the same connection does not match a request for 7.
bool rdSensorIsMine(BkWorld* world, BkSensorRdFd* s, const BkCTCPConn* conn, xi32 fd)
{
    if (world == nullptr || s == nullptr || s->mPri > 1)
        return false;
    return slotHolds(world->sRdFdArray[s->mPri], s->mId, s) && s->mUserPtr == conn && s->mFd == fd;
}

// Same test as for read sensors, but against the write table.
bool wrSensorIsMine(BkWorld* world, BkSensorWrFd* s, const BkCTCPConn* conn, xi32 fd)
{
    if (world == nullptr || s == nullptr || s->mPri > 1)
        return false;
    return slotHolds(world->sWrFdArray[s->mPri], s->mId, s) && s->mUserPtr == conn && s->mFd == fd;
}

// Timer sensors have one table for all priorities and no descriptor, so the user pointer alone
// ties them to the connection.
bool tmSensorIsMine(BkWorld* world, BkSensorTimer* s, const BkCTCPConn* conn)
{
    if (world == nullptr || s == nullptr)
        return false;
    return slotHolds(world->sTimerArray, s->mId, s) && s->mUserPtr == conn;
}

// The type decides which form of the address is read. The buffer must have room for
// BK_CTCP_ADDR_STR_SIZE bytes.
xc8* addrStr(BkCTCPConnType type, BkCTCPAddr* addr, xc8* buf)
{
    if (type == bkCTCPConnTypeUnTCP)
        return bkUtilGetSockAddrUn(&addr->mUnAddr, uFalse, buf, BK_CTCP_ADDR_STR_SIZE);
    return bkUtilGetSockAddr(&addr->mBkAddr, uFalse, buf, BK_CTCP_ADDR_STR_SIZE);
}

const xc8* typeStr(BkCTCPConnType type)
{
    return type == bkCTCPConnTypeUnTCP ? "UnTCP" : "TCP";
}

const xc8* modeStr(BkIPvMode mode)
{
    switch (mode) {
    case bkIPvModeAll: return "MODE_ALL";
    case bkIPvModeV6: return "MODE_V6";
    case bkIPvModeV4: return "MODE_V4";
    default: return "MODE_UNKNOWN";
    }
}

// Does nothing when the sensor is missing, as before bkCTCPMakeConnected, or already enabled, so
// callers need not track its state.
void wrEnable(BkCTCPConn* conn)
{
    BkSensorWrFd* s = conn->mSensorWrFd;
    if (s != nullptr && s->mEnabled == 0)
        bkSensorWrFdEnable(s);
}

// The counterpart of wrEnable, with the same tolerance for a missing sensor and for repeated
// calls.
void wrDisable(BkCTCPConn* conn)
{
    BkSensorWrFd* s = conn->mSensorWrFd;
    if (s != nullptr && s->mEnabled != 0)
        bkSensorWrFdDisable(s);
}

// Returns false when the connection is gone after the callback, and the caller must then leave it
// alone. The key is copied first because the callback may release the connection and the slot may
// be taken again. Without a handler nothing can have changed, so the result is true.
bool raiseEvent(BkCTCPEntity* entity, BkCTCPConn* conn, BkCTCPState state)
{
    if (entity->mHandleEvent == nullptr)
        return true;
    BkCTCPMagicKey key = conn->mMagicKey;
    entity->mHandleEvent(entity, conn, state);
    return holds(conn, entity, key);
}

} // namespace bkctcp

// ---------------------------------------------------------------------------
// Message record

BkCTCPMsg::BkCTCPMsg(xui32 headLen, xui32 buffLen, xui32 queueLen, xui16 ttl, xui32 poolGrowNum)
{
    mHeadLen = headLen;
    // A buffer always holds at least one whole header and one byte, so that
    // no read can start past its end.
    xui32 len = buffLen;
    // With headLen 4, a buffLen of 2 becomes 4; with both 0, the length becomes 1.
    if (len < headLen)
        len = headLen;
    if (len == 0)
        len = 1;
    mReadBuffLen = mWriteBuffLen = len;
    // The extra byte is not counted in the recorded length; mInitMsg zeroes it with the rest. A
    // failed allocation leaves a null pointer here, which mIsValid reports.
    mReadBuff = new (std::nothrow) xc8[len + 1];
    mWriteBuff = new (std::nothrow) xc8[len + 1];
    // Points into the read buffer, so it has to be set again if that buffer is ever replaced.
    // mReserveWrite replaces only the write buffer.
    mReadHeadTPKT = reinterpret_cast<BkCTCPHeadTPKT*>(mReadBuff);
    mOutgoingMsg = new (std::nothrow)
        GenPool(queueLen, ttl, poolGrowNum, 0, 0, 0, "BkCTCPOutgoingMsg", 0, nullptr, 0);
    if (mOutgoingMsg != nullptr)
        mOutgoingMsg->mGrowNotifyFn = bkCTCPOutBuffGrowNotifyFn;
    mReadPktLen = 0;
    mDoingRead = mDoingWrite = 0;
    mReadRestHeadLen = 0;
    mReadBodyLen = 0;
    mReadRestLen = mWriteRestLen = mWritePktLen = 0;
    mReadStart = mReadEnd = 0;
    // No batch buffer is allocated here, but the destructor frees one if it has been attached
    // since. mInitMsg resets only its length and keeps the memory.
    mBatchBuff = nullptr;
    mBatchLen = 0;
    if (mIsValid())
        mInitMsg();
}

// Also handles a record that was only partly built, since deleting a null pointer has no effect.
BkCTCPMsg::~BkCTCPMsg()
{
    delete[] mReadBuff;
    delete[] mWriteBuff;
    delete[] mBatchBuff;
    delete mOutgoingMsg;
    mReadBuff = mWriteBuff = mBatchBuff = nullptr;
    mReadHeadTPKT = nullptr;
    mOutgoingMsg = nullptr;
}

// The pool object can exist without its queue memory, so mQueue is checked as well as the pool
// pointer.
Boolean BkCTCPMsg::mIsValid() const
{
    return mReadBuff != nullptr && mWriteBuff != nullptr && mOutgoingMsg != nullptr &&
                   mOutgoingMsg->mQueue != nullptr
               ? uTrue
               : uFalse;
}

// Makes the record ready for another connection: counters, flags and buffers are zeroed and queued
// output is dropped. It runs at release and again when the slot is taken. The buffers keep their
// size, including a write buffer that mReserveWrite has enlarged.
void BkCTCPMsg::mInitMsg()
{
    mReadPktLen = 0;
    mDoingRead = mDoingWrite = 0;
    mReadRestHeadLen = 0;
    mReadBodyLen = 0;
    mReadRestLen = mWriteRestLen = mWritePktLen = 0;
    mReadStart = mReadEnd = 0;
    mBatchLen = 0;
    if (mReadBuff != nullptr)
        memset(mReadBuff, 0, mReadBuffLen + 1);
    if (mWriteBuff != nullptr)
        memset(mWriteBuff, 0, mWriteBuffLen + 1);
    if (mOutgoingMsg != nullptr && mOutgoingMsg->mCurPCount != 0)
        mOutgoingMsg->mClean();
}

// Only ever enlarges the write buffer. With mWriteBuffLen 1024, a len of 800 changes nothing,
// while 3000 allocates 3001 bytes and records 3000.
Boolean BkCTCPMsg::mReserveWrite(xui32 len)
{
    if (len <= mWriteBuffLen)
        return uTrue;
    // The new buffer is obtained before the old one is touched, so on failure the old buffer and
    // its waiting data are still intact.
    xc8* nb = new (std::nothrow) xc8[len + 1];
    if (nb == nullptr)
        return uFalse;
    memset(nb, 0, len + 1);
    // A waiting rest always lies at the start and is moved along.
    if (mDoingWrite && mWritePktLen != 0)
        memcpy(nb, mWriteBuff, mWritePktLen);
    // Pointers into the old write buffer are invalid from here on.
    delete[] mWriteBuff;
    mWriteBuff = nb;
    mWriteBuffLen = len;
    return uTrue;
}

// Gives a new table element its message record, sized from the entity passed as userArg. On
// failure mPtr stays null instead of an error being returned: the entity's constructor checks for
// that in the initial slots, and mTakeSlot in slots added later.
void bkCTCPConnArrayNewFn(void* cArrayEle, void* userArg)
{
    BkCTCPConnArrayEle* ele = static_cast<BkCTCPConnArrayEle*>(cArrayEle);
    BkCTCPEntity*       ent = static_cast<BkCTCPEntity*>(userArg);
    if (ele == nullptr || ent == nullptr)
        return;
    BkCTCPMsg* msg = new (std::nothrow)
        BkCTCPMsg(ent->mHeadLen, ent->mBuffLen, ent->mQueueLen, (xui16)ent->mTTL, ent->mPoolGrowNum);
    if (msg != nullptr && msg->mIsValid() != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "bkCTCPConnArrayNewFn : new BkCTCPMsg(%u) Fail",
             ent->mBuffLen);
        delete msg;
        msg = nullptr;
    }
    // The element owns the record through mPtr; the connection's mMsg is only a copy of that
    // pointer and is cleared at release.
    ele->mPtr = msg;
    ele->mObj.mMsg = msg;
}

// ---------------------------------------------------------------------------
// Connection record

void BkCTCPConn::mInitConn(BkWorld* world)
{
    // Wipes the whole record, including mEntity, mMsg, mArrId and the user pointer, so what a
    // caller wants to keep or set must be written after this call. It also rules out members with
    // constructors of their own.
    memset((void*)this, 0, sizeof(*this));
    mOnePollRcvNum = 1;
    // These hints allow both IPv4 and IPv6 stream addresses; AI_PASSIVE makes getaddrinfo return
    // the wildcard address when no host is given.
    mHints.ai_flags = AI_PASSIVE;
    mHints.ai_socktype = SOCK_STREAM;
    mHints.ai_family = AF_UNSPEC;
    mWorld = world;
    mState = bkCTCPStateINIT;
    // The wipe left 0 here, which is a valid descriptor number; -1 stands for none.
    mFd = -1;
}

// Gives the occupant its key. If slot 3 is taken with count 10, released and taken again with
// count 15, the index is the same but the keys differ, so the old key no longer matches.
void BkCTCPConn::mSetIndex(xui32 idx)
{
    BkCTCPMagicKeyInternal k;
    k.u.mIndex = idx;
    k.u.mCount = sMagicCount++;
    mArrId = idx;
    mMagicKey = k.mMagicKey;
}

// The text is valid only until the next call. Both addresses need a buffer of their own because
// they are used in the same snprintf, which cuts the text at the size of sConnInfo.
xc8* BkCTCPConn::mPrintInfo()
{
    xc8 loc[BK_CTCP_ADDR_STR_SIZE], peer[BK_CTCP_ADDR_STR_SIZE];
    snprintf(sConnInfo, sizeof(sConnInfo),
             "TY(%s) ipmode(%s) choice(%s) state(%s) local(%s) peer(%s) fd(%d) aidx(%d)",
             typeStr(mConnType), modeStr(mIPvMode), bkCTCPChoice2Str(mChoice, nullptr),
             bkCTCPState2Str(mState, nullptr), addrStr(mConnType, &mLocAddr, loc),
             addrStr(mConnType, &mPeerAddr, peer), (int)mFd, (int)mArrId);
    ULOG(LOG_DEB0, MOD_LIBBK, kSrc, "BkCTCPConn::mPrintInfo] info(%s)", sConnInfo);
    return sConnInfo;
}

// ---------------------------------------------------------------------------
// Entity

BkCTCPEntity::BkCTCPEntity(BkWorld* pWorld, BkCTCPEntityType entType, BkCTCPHandleRead handleRead,
                           BkCTCPHandleEvent handleEvent, void* userPtr, xui32 maxEleNum,
                           xui32 growNum, xui32 buffLen, xui32 queueLen,
                           BkCTCPHandleHead handleHead, xui32 headLen, xui32 poolGrowNum,
                           xui32 maxReadHandleBufSize, xui32 sockBuffLen, xui32 onePollRcvNum,
                           Boolean softClose, BkCTCPConnOutBuffGrowNotifyFn outBuffGrowNtfy)
{
    // Stays false on the early returns below, and bkCTCPInit reads it to learn whether
    // construction finished.
    mIsValid = uFalse;
    mWorld = pWorld;
    mEntType = entType;
    mHandleRead = handleRead;
    mHandleEvent = handleEvent;
    mUserPtr = userPtr;
    mConnArray = nullptr;
    mTTL = 0;
    mPoolGrowNum = poolGrowNum;
    mSockBuffLen = sockBuffLen;
    mOnePollRcvNum = onePollRcvNum;
    mOutBuffGrowNotifyFn = outBuffGrowNtfy;
    mMaxReadHandleBufSize = mMaxWriteHandleBufSize = maxReadHandleBufSize;
    mHandleHead = nullptr;
    // The headLen and handleHead arguments count only for bkCTCPEntityHead. TPKT uses the size of
    // its own header, and the remaining type has none.
    switch (entType) {
    case bkCTCPEntityTPKT: mHeadLen = sizeof(BkCTCPHeadTPKT); break;
    case bkCTCPEntityHead:
        mHeadLen = headLen;
        mHandleHead = handleHead;
        break;
    default: mHeadLen = 0; break;
    }
    // The initial buffer never exceeds the message limit: a buffLen of 1024 with a limit of 512
    // gives 512.
    mBuffLen = buffLen < maxReadHandleBufSize ? buffLen : maxReadHandleBufSize;
    mQueueLen = queueLen;
    mSoftIntv = BK_CTCP_SOFT_INTV_MS;
    mIsSoftClose = softClose;
    mBatchRead = uFalse;
    mWriteHold = 0;
    mHeldNum = 0;
    // Done before the steps that can fail, so an entity that turns out invalid is listed too,
    // until its destructor takes it out.
    linkEntity(this);

    // The table gets this entity as the argument for bkCTCPConnArrayNewFn, which reads mHeadLen,
    // mBuffLen, mQueueLen, mTTL and mPoolGrowNum. Those fields must therefore be set before this
    // line.
    mConnArray = new (std::nothrow) BkCTCPConnArray(maxEleNum, growNum, bkCTCPConnArrayNewFn, this);
    if (mConnArray == nullptr || mConnArray->mIsValid != uTrue) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "BkCTCPEntity : new BkCTCPConnArray(%u,%u) Fail", maxEleNum,
             growNum);
        return;
    }
    // The table can be valid while a slot lacks its message record; one such slot is enough to
    // leave the entity invalid.
    for (xui32 i = 0; i < mConnArray->mMaxEleNum; i++) {
        if (mConnArray->mArray[i]->mPtr == nullptr)
            return;
    }
    // The 10 ms timer service is needed only for soft closes. Its failure does not make the entity
    // invalid, since mCleanSoft turns to the hard close when it cannot set a timer.
    if (mIsSoftClose) {
        BkRtn r = bkMTmInit(mWorld, TTM_10Msec);
        if (r != bkRtn_SUCCESS)
            ULOG(LOG_MIN, MOD_APP, kSrc, "BkCTCPEntity : bkMTmInit(TTM_10Msec) Fail. err(%s:%u)",
                 bkUtilRtn2Str(r), (unsigned)r);
    }
    mIsValid = uTrue;
}

// Goes up when an entity leaves the list, so a saved value that differs later shows that some
// entity has gone in between.
xui32 bkctcp::gEntityGen = 0;

// Created on first use and never deleted, so the list stays usable while static objects are being
// destroyed at exit.
std::vector<BkCTCPEntity*>& bkctcp::entities()
{
    static auto* all = new std::vector<BkCTCPEntity*>;
    return *all;
}

void bkctcp::linkEntity(BkCTCPEntity* ent)
{
    entities().push_back(ent);
}

// An entity that is not listed is ignored, and the generation count then stays as it is.
void bkctcp::unlinkEntity(BkCTCPEntity* ent)
{
    std::vector<BkCTCPEntity*>& all = entities();
    auto at = std::find(all.begin(), all.end(), ent);
    if (at == all.end())
        return;
    all.erase(at);
    gEntityGen++;
}

// Compares addresses without reading through ent. A newer entity created at the same address also
// counts as a match.
bool bkctcp::isEntity(const BkCTCPEntity* ent)
{
    const std::vector<BkCTCPEntity*>& all = entities();
    return std::find(all.begin(), all.end(), ent) != all.end();
}

BkCTCPConn* BkCTCPEntity::mTakeSlot()
{
    xui32 idx = 0;
    void* ptr = nullptr;
    // Null means that the table could not supply a slot; the caller gets null as well.
    BkCTCPConn* conn = mConnArray->mPreSet(&idx, &ptr);
    if (conn == nullptr)
        return nullptr;
    BkCTCPMsg* msg = static_cast<BkCTCPMsg*>(ptr);
    if (msg == nullptr) {
        // A slot whose records could not be made when the table grew.
        genErrSet("slot(%u) has no message record", idx);
        // The slot was already marked as taken by mPreSet, so it has to be given back before
        // returning.
        mConnArray->mReset(idx);
        return nullptr;
    }
    // Must come before the assignments below, because it zeroes the whole record.
    conn->mInitConn(mWorld);
    conn->mEntity = this;
    conn->mSetIndex(idx);
    conn->mMsg = msg;
    msg->mInitMsg();
    // The queue was built before its connection was known, so the link is made here, when the slot
    // is taken.
    msg->mOutgoingMsg->mUserPtr = conn;
    return conn;
}

// Returns before any formatting when the log level is off. Free slots within the scan bound are
// skipped.
void BkCTCPEntity::mPrintConn()
{
    if (mConnArray == nullptr || !ULOG_ON(LOG_INFO, MOD_LIBBK))
        return;
    xui32 bound = mConnArray->mScanBound();
    for (xui32 i = 0; i < bound; i++) {
        BkCTCPConnArrayEle* e = mConnArray->mArray[i];
        if (e->mIsUsed != uTrue)
            continue;
        BkCTCPConn* c = &e->mObj;
        xc8 peer[BK_CTCP_ADDR_STR_SIZE];
        ULOG(LOG_INFO, MOD_LIBBK, kSrc,
             "idx[%d] ipmode(%s),state(%s),choice(%s),conn(%x),type(%s),H(%s),P(%d),Peer(%s),fd(%d)",
             (int)i, modeStr(c->mIPvMode), bkCTCPState2Str(c->mState, nullptr),
             bkCTCPChoice2Str(c->mChoice, nullptr), (unsigned)(uintptr_t)c, typeStr(c->mConnType),
             c->mHostName, (int)c->mPortNum, addrStr(c->mConnType, &c->mPeerAddr, peer),
             (int)c->mFd);
    }
}

// Fills in a complete set that suits the TPKT and NoHead types. For bkCTCPEntityHead the caller
// must still set mHandleHead and mHeadLen, since bkCTCPInit refuses the null and 0 left here.
BkRtn bkCTCPInitOptSetDefault(BkCTCPInitOpt* opt)
{
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInitOptSetDefault : null input");
        return bkRtn_BADARG;
    }
    opt->mMaxEleNum = 20;
    opt->mGrowNum = 20;
    opt->mBuffLen = 1024;
    opt->mQueueLen = 65536;
    opt->mHandleHead = nullptr;
    opt->mHeadLen = 0;
    opt->mPoolGrowNum = 65536;
    opt->mMaxReadHandleBufSize = BK_CTCP_MAX_MSG_LEN;
    // bkCTCPSetSockBuffLen treats this value as a wish to keep the system's buffer sizes.
    opt->mSockBuffLen = 256000;
    opt->mOnePollRcvNum = 1;
    opt->mOutBuffGorwNotifyFn = nullptr;
    opt->mSoftClose = uTrue;
    return bkRtn_SUCCESS;
}

// Checks the arguments before anything is built. The caller's pointer is written only on success,
// so after an error it still has its earlier value.
BkRtn bkCTCPInit(BkWorld* world, BkCTCPEntityType entType, BkCTCPHandleRead handleRead,
                 BkCTCPHandleEvent handleEvent, void* userPtr, BkCTCPInitOpt* opt,
                 BkCTCPEntity** newEntity)
{
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] start", "bkCTCPInit");
    if (world == nullptr || newEntity == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInit : null input(%p,%p)", (void*)world,
             (void*)newEntity);
        return bkRtn_BADARG;
    }
    if (opt == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInit : null option");
        return bkRtn_BADARG;
    }
    if (opt->mMaxReadHandleBufSize > BK_CTCP_MAX_LEN_LIMIT) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInit : mMaxReadHandleBufSize(%u) > (%u)",
             opt->mMaxReadHandleBufSize, BK_CTCP_MAX_LEN_LIMIT);
        return bkRtn_BADARG;
    }
    if (entType != bkCTCPEntityTPKT && entType != bkCTCPEntityNoHead && entType != bkCTCPEntityHead) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInit : unknown entity type(%d)", (int)entType);
        return bkRtn_BADARG;
    }
    // Without a handler and a header length from 1 to the limit, this type is refused. The other
    // types ignore both options.
    if (entType == bkCTCPEntityHead &&
        (opt->mHandleHead == nullptr || opt->mHeadLen == 0 || opt->mHeadLen > BK_CTCP_MAX_LEN_LIMIT)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInit : invalid head(%p,%u)", (void*)opt->mHandleHead,
             opt->mHeadLen);
        return bkRtn_BADARG;
    }
    BkCTCPEntity* e = new (std::nothrow)
        BkCTCPEntity(world, entType, handleRead, handleEvent, userPtr, opt->mMaxEleNum,
                     opt->mGrowNum, opt->mBuffLen, opt->mQueueLen, opt->mHandleHead, opt->mHeadLen,
                     opt->mPoolGrowNum, opt->mMaxReadHandleBufSize, opt->mSockBuffLen,
                     opt->mOnePollRcvNum, opt->mSoftClose, opt->mOutBuffGorwNotifyFn);
    if (e == nullptr || e->mIsValid != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPInit : new BkCTCPEntity Fail");
        // An invalid entity goes through the full destructor, which takes it off the list and
        // frees what was built; for null this does nothing.
        delete e;
        return bkRtn_NOTALLOC;
    }
    *newEntity = e;
    ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "%s] end", "bkCTCPInit");
    return bkRtn_SUCCESS;
}

BkRtn bkCTCPGetUserPtr(BkCTCPEntity* pEntity, void** ppUserPtr)
{
    if (pEntity == nullptr || ppUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPGetUserPtr : null input");
        return bkRtn_BADARG;
    }
    *ppUserPtr = pEntity->mUserPtr;
    return bkRtn_SUCCESS;
}

BkRtn bkCTCPGetHoldConnNum(BkCTCPEntity* pEntity, xui32* pHoldNum)
{
    if (pEntity == nullptr || pHoldNum == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPGenHoldConnNum] pEntity(%p) or pHoldNum(%p) is null",
             (void*)pEntity, (void*)pHoldNum);
        return bkRtn_BADARG;
    }
    // The table pointer is null if its allocation failed or the destructor has run, and this is
    // reported apart from a null argument.
    if (pEntity->mConnArray == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPGetHoldConnNum] pEntity->mConnArray is NULL");
        return bkRtn_BADVAL;
    }
    *pHoldNum = pEntity->mConnArray->mHoldNum;
    ULOG(LOG_DEB3, MOD_LIBBK, kSrc, "bkCTCPGetHoldConnNum] HoldNum : %d", (int)*pHoldNum);
    return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------------------
// Connections

BkRtn bkCTCPFindConn(BkCTCPEntity* pEntity, BkCTCPMagicKey key, BkCTCPConn** ppConn)
{
    if (pEntity == nullptr || ppConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPFindConn : null input(%p,%p)", (void*)pEntity,
             (void*)ppConn);
        return bkRtn_BADARG;
    }
    if (pEntity->mConnArray == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPFindConn : invalid pEntity(%p). mConnArray is null",
             (void*)pEntity);
        return bkRtn_BADVAL;
    }
    // Only the index part of the key selects the slot; the count part matters in the comparison
    // below.
    BkCTCPMagicKeyInternal k;
    k.mMagicKey = key;
    BkCTCPConn* c = nullptr;
    if (pEntity->mConnArray->mFind(k.u.mIndex, &c) != uTrue) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPFindConn : invalid key (%u). err(%s)", k.u.mIndex,
             errorData.string);
        return bkRtn_BADVAL;
    }
    // The slot may have been taken again since the key was handed out. A key made of index 3 and
    // count 10 is refused when slot 3 now has count 15, and the caller's pointer is left
    // unchanged.
    if (c->mMagicKey != key) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPFindConn :(%s) have different magic key(0x%llx) != (0x%llx)",
             c->mPrintInfo(), (unsigned long long)c->mMagicKey, (unsigned long long)key);
        return bkRtn_BADVAL;
    }
    *ppConn = c;
    return bkRtn_SUCCESS;
}

// Unlike the pointer, the key can be kept beyond the connection's life, because bkCTCPFindConn
// refuses it once the slot has a new occupant.
BkRtn bkCTCPConnGetMagicKey(BkCTCPConn* pConn, BkCTCPMagicKey* key)
{
    if (pConn == nullptr || key == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetMagicKey : null input(%p,%p)", (void*)pConn,
             (void*)key);
        return bkRtn_BADARG;
    }
    *key = pConn->mMagicKey;
    return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetUserPtr(BkCTCPConn* pConn, void** ppUserPtr)
{
    if (pConn == nullptr || ppUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetUserPtr : null input(%p,%p)", (void*)pConn,
             (void*)ppUserPtr);
        return bkRtn_BADARG;
    }
    *ppUserPtr = pConn->mUserPtr;
    return bkRtn_SUCCESS;
}

// Null is refused, so a user pointer can be replaced but not cleared this way; it returns to null
// when mInitConn wipes the record.
BkRtn bkCTCPConnSetUserPtr(BkCTCPConn* pConn, void* pUserPtr)
{
    if (pConn == nullptr || pUserPtr == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnSetUserPtr : null input(%p,%p)", (void*)pConn,
             pUserPtr);
        return bkRtn_BADARG;
    }
    pConn->mUserPtr = pUserPtr;
    return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetInfo(BkCTCPConn* pConn, BkCTCPConnInfo* info)
{
    if (pConn == nullptr || info == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnGetInfo : null input(%p,%p)", (void*)pConn,
             (void*)info);
        return bkRtn_BADARG;
    }
    info->mLocAddr = pConn->mLocAddr;
    info->mPeerAddr = pConn->mPeerAddr;
    info->mChoice = pConn->mChoice;
    info->mState = pConn->mState;
    info->mType = pConn->mConnType;
    info->mUserPtr = pConn->mUserPtr;
    info->mFd = pConn->mFd;
    info->mHostName = pConn->mHostName;
    info->mLocalHostName = pConn->mLocalHostName;
    info->mPortNum = pConn->mPortNum;
    info->mIPvMode = pConn->mIPvMode;
    return bkRtn_SUCCESS;
}

// The result is the caller's buffer, with the text cut to buffLen, only if one with a non-zero
// size is given. Otherwise it is the shared text of mPrintInfo, which the next print overwrites,
// or an empty string for a null connection.
xc8* bkCTCPConnPrintInfo(BkCTCPConn* pConn, xc8* buffer, xui32 buffLen)
{
    static xc8 empty[1];
    if (pConn == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "bkCTCPConnPrintInfo : null input");
        // The caller gets this as writable memory, so it is emptied again on each use.
        empty[0] = 0;
        return empty;
    }
    xc8* s = pConn->mPrintInfo();
    if (buffer == nullptr || buffLen == 0)
        return s;
    snprintf(buffer, buffLen, "%s", s);
    return buffer;
}

xc8* bkCTCPState2Str(BkCTCPState state, xc8* strState)
{
    // The unsigned cast lets one comparison cover both ends: -1 becomes a huge number and gives
    // "Unknown", as does 10.
    const xc8* s = (xui32)state < sizeof(kStateName) / sizeof(kStateName[0])
                       ? kStateName[(xui32)state]
                       : "Unknown";
    // Without a buffer the constant itself is returned. The cast only fits the return type, and
    // the text must not be written to.
    if (strState == nullptr)
        return const_cast<xc8*>(s);
    // No size is passed, so strState needs room for the longest name, bkCTCPStateCONNECTED, which
    // takes 21 bytes with its terminator.
    strcpy(strState, s);
    return strState;
}

xc8* bkCTCPChoice2Str(BkCTCPChoice choice, xc8* strChoice)
{
    const xc8* s;
    switch (choice) {
    case bkCTCPChoiceServer: s = "Server"; break;
    case bkCTCPChoiceGClient: s = "GClient"; break;
    case bkCTCPChoiceClient: s = "Client"; break;
    default: s = "Unknown"; break;
    }
    // Follows the same rule as bkCTCPState2Str: null gives the constant, which is read-only;
    // otherwise strChoice needs at least 8 bytes, enough for "GClient" or "Unknown".
    if (strChoice == nullptr)
        return const_cast<xc8*>(s);
    strcpy(strChoice, s);
    return strChoice;
}
