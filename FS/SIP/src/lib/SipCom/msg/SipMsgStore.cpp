// The message store: the factory, the message record, creation, lookup,
// deletion and growth.
#include <cerrno>
#include <cstring>
#include <new>

#include "BASE/Ap/ApGlb.h"
#include "BASE/Gen/GenSlist.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogTally.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "SipMsgOps.h"

namespace {

// Log lines from here and the tally below carry this tag, which differs from the file's own name;
// search the logs by it.
const char kSrc[] = "SipMsg.cpp";

// Met once per message while the store is full.
ULogTally sNoRoom(LOG_MIN, MOD_APP, kSrc, "mCreate : messages refused for want of a free slot or block");

// Highest id the message table can hold; a larger SipMsgId names nothing.
constexpr SipMsgId kMaxMsgId = 0x7FFFFFFF;

// The parameter name goes in as text, so the caller passes the name it wants in the log, not the
// value that was null.
void logInvalid(const xc8* fn, const xc8* what)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "%s : Invalid input. %s is zero.", fn, what);
}

// Gives back what one message slot holds; only for a message table that is
// dropped while the store is being built.
void freeMsgParts(SipMsg* pMsg)
{
    // The two allocations in mNew use different forms, so each needs its own delete: the header
    // table is a single object, the used-header list an array.
    delete pMsg->mHeaderUId;
    delete[] pMsg->mUsedHeader;
    pMsg->mHeaderUId = nullptr;
    pMsg->mUsedHeader = nullptr;
}

// Frees the parts of each slot before the table itself, since the slots are the way to reach them.
// Null entries are skipped because a table whose build failed may not have all of its slots.
void freeMsgTable(SipMsgUId* table)
{
    for (xui32 i = 0; i < table->mMaxBucketNum; i++)
        if (table->mEntry[i] != nullptr)
            freeMsgParts(&table->mEntry[i]->mBase);
    delete table;
}

// An arena of the store's size, or null with the MIN line of mInitMem.
xc8* newWorkArena(xui32 len)
{
    xc8* p = new (std::nothrow) xc8[len];
    if (p == nullptr) {
        // ENOMEM is named outright because nothrow new reports failure by a null result, which
        // gives no error code to print.
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : malloc(%u) fail. err(%u:%s)", len, (unsigned)ENOMEM,
             strerror(ENOMEM));
        return nullptr;
    }
    // The list header is written into the buffer itself, so a failure here means the whole buffer
    // goes back. On success the caller owns it and must release it with delete[].
    if (!genSlistInit(p, len, SIP_MSG_SLIST_PTR_NUM)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : genSlistInit(%u) fail. err(%s)", len, errorData.string);
        delete[] p;
        return nullptr;
    }
    return p;
}

// A trie of the registry's shape, or null with the MIN line of mInitMem.
GenTrie* newHeaderTrie()
{
    GenTrie* t = new (std::nothrow)
        GenTrie(SIP_MSG_HEADER_NAME_MAX, sizeof(SipMsgHeaderKey), 128, 128);
    // Two failures meet here: no object at all, or an object whose constructor could not finish.
    // The delete below covers both, as deleting null does nothing.
    if (t == nullptr || !t->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : new GenTrie(%u,%u) fail. err(%s)", SIP_MSG_HEADER_NAME_MAX,
             (unsigned)sizeof(SipMsgHeaderKey), errorData.string);
        delete t;
        return nullptr;
    }
    return t;
}

} // namespace

SipMsgFactory* SipMsgFactory::sFactory = nullptr;

// Creates the factory on the first call and returns the same object from then on. If a build step
// fails, the object is still returned and stays in sFactory with mIsValid at uFalse, and later
// calls do not retry; a caller must therefore test mIsValid, not just the pointer.
SipMsgFactory* SipMsgFactory::sGetInstance()
{
    if (sFactory != nullptr)
        return sFactory;
    SipMsgFactory* f = new (std::nothrow) SipMsgFactory();
    if (f == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "sGetInstance : new SipMsgFactory() fail. try make core");
        return nullptr;
    }
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> begin", "SipMsgFactory");
    // Clears every member, so the build steps below start from null pointers and zero counts,
    // mSlotNum and mPooledSlots among them.
    memset(static_cast<void*>(f), 0, sizeof(*f));
    f->mIsValid = uFalse;
    // Published before the build steps run, because the growth callbacks and SipMsg::mAlloc reach
    // the factory through sFactory and not through a parameter.
    sFactory = f;
    // The message table after the built-in names: each slot's header table
    // is made at the registry's size, not grown to it at once.
    if (f->mInitMem() != sipRtn_OK || f->mInitTable() != sipRtn_OK || f->mReg3261Header() != sipRtn_OK ||
        f->mRegExtHeader() != sipRtn_OK || f->mInitMsgTable() != sipRtn_OK || f->mAdjustMem() != sipRtn_OK)
        return f;
    f->mIsValid = uTrue;
    ULOG(LOG_DEB1, MOD_LIBPSM, kSrc, "<%s> end", "SipMsgFactory");
    return f;
}

// Builds what the slots will draw on: two block pools, two header tries, the parser's globals and
// three work arenas. Each step returns at its first failure, and sGetInstance then leaves the
// factory invalid.
SipRtn SipMsgFactory::mInitMem()
{
    // Work arenas hold what the longest text the store reads makes.
    mSListLen = SIP_MSG_WORK_LEN;
    mSListLen4Dec = SIP_MSG_WORK_LEN;
    // Made before the first slots are equipped: they fill it.
    const xui32 size[2] = {SIP_MSG_SMALL_LEN, SIP_MSG_SLIST_LEN};
    // Both pools begin with no blocks. mFitPool adds them later, once mInitMsgTable has made the
    // slots and their number is known.
    const xui32 none[2] = {0, 0};
    const xui32 step[2] = {SIP_MSG_BLOCK_STEP, SIP_MSG_BLOCK_STEP};
    // The position in these arrays is the block class: entry 0 is the small size and entry 1 the
    // large one. mFitPool, mOpenArena and the take functions select by the same numbers, so the
    // order must agree with sipMsgBlock_Small and sipMsgBlock_Large.
    if (!mBlocks.mBuild(2, size, none, step)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : block pool fail. err(%s)", errorData.string);
        return sipRtn_NotAlloc;
    }
    const xui32 keptSize[1] = {sizeof(SipMsgKept)};
    if (!mKeptPool.mBuild(1, keptSize, none, step)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : kept record pool fail. err(%s)", errorData.string);
        return sipRtn_NotAlloc;
    }

    if ((mHeaderTable = newHeaderTrie()) == nullptr)
        return sipRtn_NotAlloc;
    if ((mFoldTable = newHeaderTrie()) == nullptr)
        return sipRtn_NotAlloc;

    mApGlb = apGlbInit(SipMsgParser);
    if (mApGlb == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : apGlbInit(SipMsgParser) fail");
        return sipRtn_NotAlloc;
    }
    // A message that fails to decode is logged whole: never with its
    // credentials, and on its own line.
    mApGlb->mLogMask = static_cast<ApLogMaskFn>(sipMsgUtilLogText);
    if ((mSList = newWorkArena(mSListLen)) == nullptr)
        return sipRtn_NotAlloc;
    if ((mSList4Dec = newWorkArena(mSListLen4Dec)) == nullptr)
        return sipRtn_NotAlloc;
    if ((mSList4Msg = newWorkArena(SIP_MSG_WORK_LEN)) == nullptr)
        return sipRtn_NotAlloc;

    ULOG(LOG_INFO, MOD_APP, kSrc, "mInitMem : mHeaderTable(%p) mApGlb(%p) mSList(%p) mSList4Dec(%p) OK",
         (void*)mHeaderTable, (void*)mApGlb, (void*)mSList, (void*)mSList4Dec);
    return sipRtn_OK;
}

// Makes the first slots and then the blocks for them. The constructor is given
// mMsgUIdUserPtrNewFn, which equips each slot and raises mSlotNum, so mFitPool has to come after
// it to see the right count.
SipRtn SipMsgFactory::mInitMsgTable()
{
    SipMsgUId* table = new (std::nothrow) SipMsgUId(1, SIP_MSG_INIT_MSG_NUM, nullptr, SIP_MSG_INIT_MSG_NUM,
                                                    mMsgUIdUserPtrNewFn, this, mMsgUIdGrowNotifyFn);
    if (table == nullptr || !table->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mInitMem : new SipMsgUId() fail.err(%s)", errorData.string);
        // The slots hold header tables and arrays that mNew allocated, so a half-built table is
        // taken down through freeMsgTable and not by a bare delete.
        if (table != nullptr)
            freeMsgTable(table);
        return sipRtn_NotAlloc;
    }
    // Stored only once the table is valid. The other methods take a null mMsgUId to mean that the
    // store was not built.
    mMsgUId = table;
    return mFitPool() ? sipRtn_OK : sipRtn_NotAlloc;
}


// Equips one new slot. The userPtr handed in is the table, and the table's own mUserPtr is the
// factory that mInitMsgTable passed as this. The callback returns nothing, so a failed mNew is
// only logged here; mInit later refuses a slot whose header table or used-header list is null.
void SipMsgFactory::mMsgUIdUserPtrNewFn(void* entry, void* userPtr)
{
    SipMsgUIdEntry* e = static_cast<SipMsgUIdEntry*>(entry);
    SipMsgFactory*  f = static_cast<SipMsgFactory*>(static_cast<SipMsgUId*>(userPtr)->mUserPtr);
    if (e == nullptr || f == nullptr)
        return;
    if (e->mBase.mNew(f->mSListLen, f->mRegHeaderNum) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "mMsgUIdUserPtrNewFn : SipMsg->mNew(%u) fail", f->mSListLen);
    // Each slot brings its share of the pool, made in one chunk for all the
    // slots of a growth.
    f->mSlotNum++;
}

// Brings both pools up to the size the current slot count calls for, adding only the difference,
// so a call with nothing missing asks for zero blocks. Small blocks match the slots one for one;
// large blocks and kept records do so up to SIP_MSG_LARGE_FIRST and are shared beyond it.
bool SipMsgFactory::mFitPool()
{
    // As an illustration, if the first limit were 100 and the divisor 10, 60 slots would call for
    // 60 large blocks and 250 slots for 100 + 250 / 10 = 125. The division takes all slots, not
    // just those above the limit.
    const xui32 large = mSlotNum < SIP_MSG_LARGE_FIRST ? mSlotNum
                                                        : SIP_MSG_LARGE_FIRST + mSlotNum / SIP_MSG_LARGE_EVERY;
    xui32       add[2] = {0, 0};
    if (mSlotNum > mBlocks.mCount(sipMsgBlock_Small))
        add[sipMsgBlock_Small] = mSlotNum - mBlocks.mCount(sipMsgBlock_Small);
    if (large > mBlocks.mCount(sipMsgBlock_Large))
        add[sipMsgBlock_Large] = large - mBlocks.mCount(sipMsgBlock_Large);
    if (!mBlocks.mGrow(add)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsg::mNew() malloc(%u) fail. err(%u:%s)",
             add[0] * SIP_MSG_SMALL_LEN + add[1] * SIP_MSG_SLIST_LEN, (unsigned)ENOMEM, strerror(ENOMEM));
        return false;
    }
    const xui32 kept = mSlotNum < SIP_MSG_LARGE_FIRST ? mSlotNum
                                                       : SIP_MSG_LARGE_FIRST + mSlotNum / SIP_MSG_KEPT_EVERY;
    const xui32 addKept[1] = {kept > mKeptPool.mCount(0) ? kept - mKeptPool.mCount(0) : 0};
    if (!mKeptPool.mGrow(addKept)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsg::mNew() malloc(%u) fail. err(%u:%s)",
             (unsigned)(addKept[0] * sizeof(SipMsgKept)), (unsigned)ENOMEM, strerror(ENOMEM));
        return false;
    }
    // Recorded only when both pools have grown. After a failure it still differs from mSlotNum,
    // and that difference makes mCreate try again.
    mPooledSlots = mSlotNum;
    return true;
}

// --- Block pool ----------------------------------------------------------------

xc8* SipMsgFactory::mOpenArena(GenBlockId id)
{
    // Turns a block already taken from the pool into an empty arena. The pointer count depends on
    // the block's class, read from the id, because a small block has room for a smaller list
    // header.
    xc8* a = mBlocks.mAt(id);
    // The whole header again: a block may come back from any message.
    genSlistInit(a, mBlocks.mRoom(id),
                 GenBlockPool::sClass(id) == sipMsgBlock_Small ? SIP_MSG_SMALL_PTR_NUM : SIP_MSG_SLIST_PTR_NUM);
    // The sanitizer build sees a read past what the arena handed out.
    mBlocks.mSetUsed(id, genSlistGetHdrSize(a));
    return a;
}

// Asks for the full size of the class, so the block can serve as an arena of that class whatever
// the first value's length.
GenBlockId SipMsgFactory::mTakeBlockOf(xui32 cls)
{
    return mBlocks.mTakeOf(cls, mBlocks.mSize(cls));
}

// Prefers a small block and turns to a large one only when no small block is free and a large one
// is. With both classes empty it asks for a small one, gets 0 and leaves the counts in the error
// text. Used for a message's first arena and for a small spill.
GenBlockId SipMsgFactory::mTakeFirstBlock()
{
    GenBlockId b = mBlocks.mFreeNum(sipMsgBlock_Small) == 0 && mBlocks.mFreeNum(sipMsgBlock_Large) != 0
                       ? mTakeBlockOf(sipMsgBlock_Large)
                       : mTakeBlockOf(sipMsgBlock_Small);
    if (b == 0)
        genErrSet("no free message block. small(%u) large(%u)", mBlocks.mCount(sipMsgBlock_Small),
                  mBlocks.mCount(sipMsgBlock_Large));
    return b;
}

// Gives a message a further arena when its current one cannot hold size bytes, and returns the
// space for the value from it. Earlier blocks stay with the message, so pointers into them remain
// good; what was left unused in them is not tried again, since mSList moves to the new block.
void* SipMsgFactory::mSpill(SipMsg* pMsg, xui32 size)
{
    // Adds up the room of all blocks held so far. The limit is tested before the new block is
    // added, so the last one granted may carry the total past it.
    xui32 held = mBlocks.mRoom(pMsg->mBlock);
    for (xui32 i = 0; i < pMsg->mMoreNum; i++)
        held += mBlocks.mRoom(pMsg->mMore[i]);
    // A message grows as far as the values of the longest header section
    // need.
    if (pMsg->mMoreNum == SIP_MSG_MORE_BLOCKS || held >= SIP_MSG_SMALL_LEN + SIP_MSG_FILED_MAX) {
        genErrSet("message(%u) holds %u bytes of arenas", (unsigned)pMsg->mId, held);
        return nullptr;
    }
    // A text being filed takes large blocks; a value added later the
    // smallest block that holds it, once: a message that outgrows two
    // blocks (a copy of a received one) goes on in large ones.
    const xui64 need = ((xui64)size + 7) / 8 * 8;
    const bool  small =
        !pMsg->mInDecode && pMsg->mMoreNum == 0 && need <= SIP_MSG_SMALL_LEN - SIP_MSG_SMALL_HEAD;
    // A value has to fit in one block, as it is not split. This test comes before a block is
    // taken, so a refusal here has nothing to give back.
    if (need > SIP_MSG_SLIST_LEN - SIP_MSG_LARGE_HEAD) {
        genErrSet("no message block holds (%u)", size);
        return nullptr;
    }
    GenBlockId b = small ? mTakeFirstBlock() : mTakeBlockOf(sipMsgBlock_Large);
    if (b == 0) {
        genErrSet("no free message block for (%u). small(%u) large(%u)", size, mBlocks.mCount(sipMsgBlock_Small),
                  mBlocks.mCount(sipMsgBlock_Large));
        return nullptr;
    }
    // The id is recorded before use so that mPutBlocks will find the block and return it. The
    // count was tested against SIP_MSG_MORE_BLOCKS above, which keeps this index inside mMore.
    pMsg->mMore[pMsg->mMoreNum++] = b;
    pMsg->mSList = mOpenArena(b);
    return genSlistNextPtr(pMsg->mSList, size);
}

// Returns every block and the kept record of a message to their pools. The ids and pointers are
// cleared along with it, so a second call on the same slot, as when mCreate reuses one that
// mDelete has emptied, does not return the same blocks twice.
void SipMsgFactory::mPutBlocks(SipMsg* pMsg)
{
    for (xui32 i = 0; i < pMsg->mMoreNum; i++)
        mBlocks.mGive(pMsg->mMore[i]);
    mBlocks.mGive(pMsg->mBlock);
    pMsg->mBlock = 0;
    pMsg->mMoreNum = 0;
    // The arena lay in a block that now belongs to the pool. With null here, mInit refuses the
    // slot until mCreate has opened a new arena.
    pMsg->mSList = nullptr;
    if (pMsg->mKeptBlk != 0)
        mKeptPool.mGive(pMsg->mKeptBlk);
    pMsg->mKeptBlk = 0;
    pMsg->mKept = nullptr;
}

// Attaches a kept record from its own pool. On failure the message is left unchanged. The memory
// is reused as it comes from the pool and is not cleared here.
bool SipMsgFactory::mTakeKept(SipMsg* pMsg)
{
    const GenBlockId b = mKeptPool.mTakeOf(0, sizeof(SipMsgKept));
    if (b == 0)
        return false;
    pMsg->mKeptBlk = b;
    pMsg->mKept = reinterpret_cast<SipMsgKept*>(mKeptPool.mAt(b));
    return true;
}

// Logs growth that happens on demand. mGrow sets mQuietGrow around its own growth, since it writes
// one line of its own for the whole step.
void SipMsgFactory::mMsgUIdGrowNotifyFn(void* gen, xi32 oldMaxEleNum)
{
    SipMsgUId* t = static_cast<SipMsgUId*>(gen);
    if (sFactory != nullptr && sFactory->mQuietGrow)
        return;
    ULOG(LOG_MAJ, MOD_APP, kSrc, "MsgUId  element grow   (%u) => (%u)", (unsigned)oldMaxEleNum,
         t != nullptr ? t->mMaxBucketNum : 0u);
}

// Takes a free slot, gives it a first arena, and then has mInit clear it for the new id. A full
// table and an empty block pool both return sipRtn_ResourceLimit and count in mNoRoom. The id and
// the record pointer are written only on success; ppMsg may be null.
SipRtn SipMsgFactory::mCreate(SipMsgId* id, SipMsg** ppMsg)
{
    if (mMsgUId == nullptr) {
        logInvalid("mCreate", "mMsgUId");
        return sipRtn_InvalParam;
    }
    if (id == nullptr) {
        logInvalid("mCreate", "id");
        return sipRtn_InvalParam;
    }
    xi32    newId = 0;
    SipMsg* pMsg = nullptr;
    if (!mMsgUId->mPreSet(&newId, &pMsg)) {
        mNoRoom++;
        sNoRoom.mAdd();
        return sipRtn_ResourceLimit;
    }
    // Blocks left on a slot freed other than by mDelete go back first.
    mPutBlocks(pMsg);
    // mPreSet may have grown the table, so the counts are compared after it. The result is ignored
    // because a block may be free even when the pool could not grow; mTakeFirstBlock below
    // decides.
    if (mPooledSlots != mSlotNum)
        (void)mFitPool();
    GenBlockId b = mTakeFirstBlock();
    if (b == 0) {
        // The slot was already reserved by mPreSet. Without this it would stay held with no
        // message in it, and each refusal would use up one more id.
        mMsgUId->mReset(newId);
        mNoRoom++;
        sNoRoom.mAdd();
        return sipRtn_ResourceLimit;
    }
    pMsg->mBlock = b;
    pMsg->mSList = mOpenArena(b);
    // The high-water mark is taken after the block is secured, so refused creations do not raise
    // it.
    if (mMsgUId->mHoldBucket > mHoldHigh)
        mHoldHigh = mMsgUId->mHoldBucket;
    SipRtn r = pMsg->mInit((xui32)newId);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mCreate : pMsg->mInit() Fail");
        return r;
    }
    mCachedMsg = pMsg;
    *id = (SipMsgId)newId;
    if (ppMsg != nullptr)
        *ppMsg = pMsg;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mCreate : ID(%u)", (unsigned)newId);
    return sipRtn_OK;
}

// Looks at the last message used before searching the table, so a run of calls on one message
// avoids the search. As an example of the range rule, 0x80000005 shares its low 31 bits with id 5
// and is refused instead of finding that message. On failure *ppMsg is left as it was, so the
// caller must go by the return code.
SipRtn SipMsgFactory::mFindMsg(SipMsgId id, SipMsg** ppMsg)
{
    if (ppMsg == nullptr) {
        logInvalid("mFindMsg", "ppMsg");
        return sipRtn_InvalParam;
    }
    if (mCachedMsg != nullptr && mCachedMsg->mId == id) {
        *ppMsg = mCachedMsg;
        return sipRtn_OK;
    }
    if (mMsgUId == nullptr) {
        logInvalid("mFindMsg", "mMsgUId");
        return sipRtn_InvalParam;
    }
    // The table keys on 31 bits: a larger id must not find the message
    // whose id shares its low bits.
    if (id > kMaxMsgId) {
        genErrSet("Out of Range uid(%llu)/(%d,%d)", (unsigned long long)id, mMsgUId->mMinBucketIndex,
                  mMsgUId->mMaxBucketIndex);
        return sipRtn_BadArg;
    }
    SipMsg* pMsg = nullptr;
    if (!mMsgUId->mFind((xi32)id, &pMsg))
        return sipRtn_BadArg;
    mCachedMsg = pMsg;
    *ppMsg = pMsg;
    return sipRtn_OK;
}

// Releases a message's blocks and its slot. An id that is not in use, or is out of range, is only
// logged at debug level and still gives sipRtn_OK, so deleting twice is not an error to the
// caller.
SipRtn SipMsgFactory::mDelete(SipMsgId id)
{
    if (mMsgUId == nullptr) {
        logInvalid("mDelete", "mMsgUId");
        return sipRtn_InvalParam;
    }
    // mId keeps its value after deletion, so a cached pointer left here would let mFindMsg go on
    // returning the deleted message.
    if (mCachedMsg != nullptr && mCachedMsg->mId == id)
        mCachedMsg = nullptr;
    SipMsg* pMsg = nullptr;
    if (id <= kMaxMsgId && mMsgUId->mFind((xi32)id, &pMsg)) {
        // The blocks go back while the slot is still held. The header entries are not touched
        // here: mClear resets them from mUsedHeader when the slot is next used.
        mPutBlocks(pMsg);
        mMsgUId->mReset((xi32)id);
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "mDelete : release msgID(%u) OK", (unsigned)id);
    } else
        ULOG(LOG_DEB0, MOD_LIBPSM, kSrc, "mDelete : already msgID(%u) is released", (unsigned)id);
    return sipRtn_OK;
}

// Enlarges the table ahead of need by reserving the highest id wanted, which forces the table to
// reach it, and then releasing that id. With a highest id of 100 and growNum 50, id 150 is taken
// and freed. growNum is also set as the step for later growth.
SipRtn SipMsgFactory::mGrow(xui32 growNum)
{
    if (mMsgUId == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGrow : mMsgUId is null. first mInitMem()");
        return sipRtn_NotInit;
    }
    mMsgUId->mChangeGrowNum(growNum);
    // 0 only stops later growth; taking the highest id would fail when it
    // is in use.
    if (growNum == 0)
        return sipRtn_OK;
    // The sum is made in 64 bits so that it cannot wrap: 2147483647 + 1 gives 2147483648, which
    // the test against kMaxMsgId refuses before the cast to xi32.
    xi64 id = (xi64)mMsgUId->mMaxBucketIndex + growNum;
    SipMsg* pMsg = nullptr;
    const xui32 was = mMsgUId->mMaxBucketNum;
    mQuietGrow = uTrue;
    const bool grown = id <= (xi64)kMaxMsgId && mMsgUId->mPreISet((xi32)id, &pMsg);
    // Cleared before the result is looked at, so that a failed growth does not leave later growth
    // notices silenced.
    mQuietGrow = uFalse;
    if (!grown) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGrow : mMsgUId grow to (%u) fail. err(%s)", (unsigned)id,
             id > (xi64)kMaxMsgId ? "too many ids" : errorData.string);
        return sipRtn_NotAlloc;
    }
    // The id was taken only to force the growth. Left set, it would count as a held message that
    // nobody deletes.
    mMsgUId->mReset((xi32)id);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "mGrow : message table (%u) => (%u)", (unsigned)was,
         (unsigned)mMsgUId->mMaxBucketNum);
    // The new slots' blocks now, in one chunk, not at the next creation.
    if (!mFitPool())
        return sipRtn_NotAlloc;
    // If mFitPool fails, the new slots remain although an error is returned, and mCreate tries the
    // pool again on its next call.
    return sipRtn_OK;
}

// Reports the slots in use and, when maxNum is not null, the table's current size, which growth
// can raise between calls.
SipRtn SipMsgFactory::mGetHoldNum(xui32* holdNum, xui32* maxNum)
{
    if (holdNum == nullptr) {
        logInvalid("mGetHoldNum", "hold");
        return sipRtn_InvalParam;
    }
    if (mMsgUId == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "mGetHoldNum : mMsgUId is null. first mInitMem()");
        return sipRtn_NotInit;
    }
    *holdNum = mMsgUId->mHoldBucket;
    if (maxNum != nullptr)
        *maxNum = mMsgUId->mMaxBucketNum;
    return sipRtn_OK;
}

// A missing table is logged but null is still returned, so the caller has to test the result.
GenTrie* SipMsgFactory::mGetHeaderTable()
{
    if (mHeaderTable == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "mHeaderTable is NULL");
    return mHeaderTable;
}

// --- SipMsg --------------------------------------------------------------------

SipRtn SipMsg::mNew(xui32 slistLen, xui32 headerNum)
{
    (void)slistLen;
    // Prepares a slot once, when the table makes it; mInit then readies it for each message. No
    // arena is made here, which is why slistLen goes unused: mCreate attaches one from the pool.
    mSList = nullptr;
    mBlock = 0;
    mMoreNum = 0;
    mKept = nullptr;
    mKeptBlk = 0;
    // The registry count makes the header table large enough for every header registered so far;
    // with none registered, the number of typed headers is used.
    xui32 num = headerNum != 0 ? headerNum : SIP_MSG_TYPED_HEADER_NUM;
    mHeaderUId = new (std::nothrow) SipMsgHeaderUId(1, num, nullptr, 1, nullptr, this, mHeaderUIdGrowNotifyFn);
    if (mHeaderUId == nullptr || !mHeaderUId->mIsValid) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "SipMsg::mNew() : new SipMsgHeaderUId(%u) fail. err(%s)", num,
             errorData.string);
        delete mHeaderUId;
        mHeaderUId = nullptr;
        return sipRtn_NotAlloc;
    }
    mMaxUsedHeaderNum = SIP_MSG_USED_HEADER_INIT;
    mUsedHeaderNum = 0;
    memset(mUsedBits, 0, sizeof(mUsedBits));
    mUsedHeader = new (std::nothrow) xui32[SIP_MSG_USED_HEADER_INIT];
    if (mUsedHeader == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "<%s>: malloc fail. err(%u:%s)", "mNew", (unsigned)ENOMEM, strerror(ENOMEM));
        mMaxUsedHeaderNum = 0;
        return sipRtn_NotAlloc;
    }
    return sipRtn_OK;
}

// Readies a slot for a new message. The three tests catch a slot without an arena or one that mNew
// could not equip, and they must precede mClear, which uses those parts unchecked. A failure to
// read the time comes after the clearing, so the slot is then empty but has no valid start time.
SipRtn SipMsg::mInit(xui32 id)
{
    if (mSList == nullptr) {
        logInvalid("mInit", "mSList");
        return sipRtn_InvalParam;
    }
    if (mHeaderUId == nullptr) {
        logInvalid("mInit", "mHeaderUId");
        return sipRtn_InvalParam;
    }
    if (mUsedHeader == nullptr) {
        logInvalid("mInit", "mUsedHeader");
        return sipRtn_InvalParam;
    }
    mClear(id);
    if (sipMsgGetTimeOfDayFn(&mStartTime) != 0)
        return sipRtn_InternalErr;
    return sipRtn_OK;
}

// Resets the record for a new id. The entries of the previous message are found through
// mUsedHeader, so its count must be zeroed after the loop and not before; the cost follows the
// headers used, not the size of the header table.
void SipMsg::mClear(xui32 id)
{
    mId = id;
    // Empties the current arena, so pointers to values in it are no longer valid. The list, body
    // and message pointers are cleared below for that reason.
    genSlistClean(mSList);
    mInDecode = uFalse;
    mQuiet = uFalse;
    mReceived = uFalse;
    mSipMessage = nullptr;
    // Only the slots this message filled; a slot already free is skipped.
    for (xui32 i = 0; i < mUsedHeaderNum; i++)
        mHeaderUId->mReset((xi32)mUsedHeader[i]);
    mUsedHeaderNum = 0;
    memset(mUsedBits, 0, sizeof(mUsedBits));
    mExtHdrList = nullptr;
    mBody.mValue = nullptr;
    mBody.mLength = 0;
    mGetTypeCache = 0;
}

// Tries the newest arena first and lets mSpill add a block when it is full. Successive results may
// therefore lie in different blocks and must not be treated as adjacent. Null means that no space
// could be had.
void* SipMsg::mAlloc(xui32 size)
{
    void* p = genSlistNextPtr(mSList, size);
    if (p != nullptr || SipMsgFactory::sFactory == nullptr)
        return p;
    return SipMsgFactory::sFactory->mSpill(this, size);
}

void SipMsg::mHeaderUIdGrowNotifyFn(void* gen, xi32 oldMaxEleNum)
{
    SipMsgHeaderUId* t = static_cast<SipMsgHeaderUId*>(gen);
    if (SipMsgFactory::sFactory != nullptr && SipMsgFactory::sFactory->mQuietGrow)
        return;
    ULOG(LOG_MAJ, MOD_APP, kSrc, "MsgHeaderUId  element grow   (%u) => (%u)", (unsigned)oldMaxEleNum,
         t != nullptr ? t->mMaxBucketNum : 0u);
}

void SipMsg::mHeaderArrayGrowNotifyFn(void* gen, xi32 oldMaxEleNum)
{
    SipMsgHeaderArray* a = static_cast<SipMsgHeaderArray*>(gen);
    ULOG(LOG_MAJ, MOD_APP, kSrc, "MsgHeaderArray  element grow   (%u) => (%u)", (unsigned)oldMaxEleNum,
         a != nullptr ? a->mMaxEleNum : 0u);
}

void SipMsg::mDebug()
{
    // Leaves early when the level is off, since the walk below masks and formats each value.
    if (!ULOG_ON(LOG_DEB3, MOD_LIBPSM))
        return;
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG DEBUG] ID(%u)", (unsigned)mId);
    if (mSList != nullptr) {
        genSlistDebug(mSList, "SipMsg");
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG DEBUG] Slist : %s", errorData.string);
    }
    // Values pass the log mask under their header's name.
    static xc8 masked[4096];
    if (mHeaderUId != nullptr) {
        for (xi32 idx = mHeaderUId->mMinBucketIndex; idx <= mHeaderUId->mMaxBucketIndex; idx++) {
            SipMsgHeader* h = nullptr;
            if (!mHeaderUId->mFind(idx, &h))
                continue;
            const xc8* name = h->mHeader != nullptr ? h->mHeader : "";
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG DEBUG] Header(%s) Count(%u) key(%u)", name, h->mCount,
                 (unsigned)idx);
            xui32 n = 0;
            // Bounded by the count as well as by the end of the chain, so no more values are
            // printed than the header says it has.
            for (SipMsgHdrValueCons* c = h->mHead; c != nullptr && n < h->mCount; c = c->mNext, n++) {
                xui32 m = sipMsgUtilLogText(name, c->mValue.mValue, c->mValue.mLength, masked, sizeof(masked));
                ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG DEBUG] %s : %.*s", name, (int)m, masked);
            }
        }
    }
    for (FS_ExtHdrList_* e = static_cast<FS_ExtHdrList_*>(mExtHdrList); e != nullptr; e = e->next) {
        const xc8* name = e->value.mHdrName != nullptr ? e->value.mHdrName : "";
        // A header without a value has no valid mHdrValue, so its name is logged alone.
        if (!(e->value.bit_mask & FS_ExtHdr_mHdrValue_present)) {
            ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG_DEBUG] %s :", name);
            continue;
        }
        xui32 m = sipMsgUtilLogText(name, e->value.mHdrValue.value, e->value.mHdrValue.length, masked,
                                    sizeof(masked));
        ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG_DEBUG] %s : %.*s", name, (int)m, masked);
    }
    xui32      n = 0;
    const xc8* body = sipMsgOpsLogText(mBody.mValue, mBody.mLength, &n);
    ULOG(LOG_DEB3, MOD_LIBPSM, kSrc, "[MSG_DEBUG] Body : %u\n%.*s", mBody.mLength, (int)n, body);
}

// --- Public functions -----------------------------------------------------------

SipRtn sipMsgCreate(SipMsgId* id)
{
    // Passes null for ppMsg, so the caller receives the id alone and names the message by it in
    // later calls.
    SIP_MSG_OPS_FRAME(kSrc, mCreate(id, nullptr));
}

SipRtn sipMsgDelete(SipMsgId id)
{
    SIP_MSG_OPS_FRAME(kSrc, mDelete(id));
}

SipRtn sipMsgGrow(xui32 msgNumber)
{
    SIP_MSG_OPS_FRAME(kSrc, mGrow(msgNumber));
}

SipRtn sipMsgGetHoldNum(xui32* holdNum, xui32* maxNum)
{
    SIP_MSG_OPS_FRAME(kSrc, mGetHoldNum(holdNum, maxNum));
}
