// Timer node pool: 16-byte size classes, recycled nodes and the two-level
// index table that turns a timer id into its node.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BASE/Bk/BkTTm.h"
#include "BASE/Util/ULog.h"

// Hands out timer nodes in fixed size classes and resolves a timer id back to its node. A request
// goes from BkTTmMemPool to the BkTTmFreeList of its class, which pops a recycled node or first
// cuts a new malloc block into nodes, each entered once in the shared BkTTmIdList. A node keeps
// its index, while the magic in its id is updated on leaving and on re-entering the free list, so
// that an old id stops matching. Blocks kept by the pool are released only in its destructor,
// which is why the table can go on pointing at free nodes. Nothing here takes a lock.
static_assert(sizeof(BkTTmFreeList) == 48, "the class array is traced as 48 bytes per class");

namespace {

const char* const kSrc = "BkTTm";

// The pool built and its pre-allocation are start-up rows, written whole;
// growth under load is limited.
void sTraceAlloc(xui64 size, bool atStart)
{
    ULOG_NODE_IF(atStart, LOG_CRIT, MOD_APP, kSrc, "@@@@@@@@@@@@@@@@@@@@ SIZE(%u)", (unsigned)size);
}

// Class of a size of 1 or more; sizes of 0 fall out of range (callers that
// take a node for 0 use class 0 themselves).
xui64 sClassOf(xui32 size)
{
    // Sizes 1 to 16 give class 0 and 17 gives (17 + 15) / 16 - 1 = 1. The sum is made in 64 bits
    // so that a size near the 32-bit limit cannot wrap into a small class. For 0 the subtraction
    // wraps to the largest value, which the callers' range check refuses.
    return ((xui64)size + 15) / 16 - 1;
}

} // namespace

// ---------------------------------------------------------------------------

void BkTTmNode::mInit(BkTTmTmID tmid, BkTTmFreeList* freeList)
{
    // Clears the node header only. The argument bytes that follow it in the block keep whatever
    // malloc returned.
    memset(this, 0, sizeof(*this));
    mTmID = tmid;
    mFreeList = freeList;
}

// ---------------------------------------------------------------------------

xui32 BkTTmIdList::mGetNewBkTTmTmID(BkTTmNode* node)
{
    // A 24-bit index: beyond this an id could no longer name its node.
    if (mIdCnt >= BK_TTM_MAX_INDEX_NUM) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "mGetNewBkTTmTmID: id list full idCnt=%u", mIdCnt);
        return 0;
    }
    // Ids are dealt in sequence, so tables fill one after another and a table is created when its
    // first slot is needed. Number BK_TTM_ID_TABLE_SIZE, for example, goes to table 1, slot 0.
    xui32 table = mIdCnt / BK_TTM_ID_TABLE_SIZE;
    if (mIdList[table] == nullptr) {
        ULOG(LOG_DEB1, MOD_LIBBK, kSrc, "id list malloc");
        // calloc, because mGetBkTTmData reads a null slot as having no node.
        mIdList[table] = static_cast<BkTTmNode**>(calloc(BK_TTM_ID_TABLE_SIZE, sizeof(BkTTmNode*)));
        sTraceAlloc((xui64)BK_TTM_ID_TABLE_SIZE * sizeof(BkTTmNode*), false);
        if (mIdList[table] == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, kSrc, "id list malloc fail");
            return 0;
        }
    }
    mIdList[table][mIdCnt % BK_TTM_ID_TABLE_SIZE] = node;
    // The index sits above a low byte that starts as magic 1: index 5 becomes 0x501. Starting at 1
    // also keeps the id of index 0 different from 0, the failure value.
    xui32 id = mIdCnt << 8 | 1;
    mIdCnt++;
    return id;
}

BkTTmNode* BkTTmIdList::mGetBkTTmData(BkTTmTmID tmid)
{
    xui32 index = tmid.mIndex;
    // Must come before the table lookup: it keeps an index that was never dealt from reaching past
    // the tables in use.
    if (index >= mIdCnt) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mGetBkTTmData: invalid index range tmid=%08x idCnt=%d",
             tmid.mID, (int)mIdCnt);
        return nullptr;
    }
    BkTTmNode** table = mIdList[index / BK_TTM_ID_TABLE_SIZE];
    if (table == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "mGetBkTTmData: data not found tmid=%08x, maybe memory corrupt",
             tmid.mID);
        return nullptr;
    }
    BkTTmNode* node = table[index % BK_TTM_ID_TABLE_SIZE];
    if (node == nullptr) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mGetBkTTmData: invalid node ptr tmid=%08x node=%p",
             tmid.mID, (void*)node);
        return nullptr;
    }
    if (node->mTmID.mIndex != index) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc, "mGetBkTTmData: Index mismatch tmid=%08x nodeid=%08x",
             tmid.mID, node->mTmID.mID);
        return nullptr;
    }
    // A free node is an ended timer even when its magic has come round to
    // the id's again.
    if (node->mTmID.mMagic != tmid.mMagic || node->mIsInUse == 0) {
        ULOG(LOG_MIN, MOD_LIBBK, kSrc,
             "mGetBkTTmData: magic mismatch -> deleted already tmid=%08x nodeid=%08x", tmid.mID,
             node->mTmID.mID);
        return nullptr;
    }
    return node;
}

// ---------------------------------------------------------------------------

Boolean BkTTmFreeList::mInit(BkTTmMemPool* pool, xui32 maxArgSize, xui32 growPercent)
{
    mPool = pool;
    mMaxArgSize = maxArgSize;
    // Header and argument area are one stretch of memory, and this sum is the distance between
    // neighbouring nodes in a block.
    mNodeSize = (xui32)sizeof(BkTTmNode) + maxArgSize;
    mGrowPercent = growPercent;
    mFreeList = nullptr;
    mFreeCnt = 0;
    mAllocatedNodeCnt = 0;
    mGrowCnt = 0;
    return uTrue;
}

BkTTmNode* BkTTmFreeList::mAlloc()
{
    // The result of mGrow needs no check here: if it made nothing, the list is still empty and
    // mDeleteFromList returns null.
    if (mFreeList == nullptr)
        mGrow(0);
    return mDeleteFromList();
}

BkTTmNode* BkTTmFreeList::mDeleteFromList()
{
    BkTTmNode* node = mFreeList;
    if (node == nullptr)
        return nullptr;
    // Nodes leave from the head, so the one freed last is used first.
    mFreeList = node->mNext;
    node->mNext = nullptr;
    node->mPrev = nullptr;
    mFreeCnt--;
    // Changes the id, so a caller must read mTmID after the allocation and not keep one from
    // before it.
    node->mTmID.mUpdateMagic();
    node->mIsInUse = 1;
    // Both flags may still be set from the node's previous timer.
    node->mIsCallbacking = 0;
    node->mIsDeletePending = 0;
    return node;
}

Boolean BkTTmFreeList::mFree(BkTTmNode* node)
{
    return mInsertToList(node);
}

Boolean BkTTmFreeList::mInsertToList(BkTTmNode* node)
{
    // The node must not be on the list already: pushing the current head again would link it to
    // itself.
    node->mNext = mFreeList;
    node->mPrev = nullptr;
    node->mWheel = nullptr;
    node->mIsInUse = 0;
    mFreeList = node;
    mFreeCnt++;
    // Updating here and not only on reuse makes the ended timer's id fail in mGetBkTTmData while
    // the node is still idle.
    node->mTmID.mUpdateMagic();
    return uTrue;
}

Boolean BkTTmFreeList::mGrow(xui32 growCount)
{
    // Only the start-up pre-allocation names a count.
    const bool atStart = growCount != 0;
    // Growth under load is a percentage of what the class already has, plus one so that an empty
    // class still gets a node: 200 nodes at 10 percent give 21, and 0 nodes give 1. The product is
    // 64-bit to avoid overflow.
    xui32      n = atStart ? growCount : (xui32)((xui64)mAllocatedNodeCnt * mGrowPercent / 100 + 1);
    ULOG_NODE_IF(atStart, LOG_MIN, MOD_APP, kSrc, "mGrow: curAlloc=%d growCount=%d", (int)mAllocatedNodeCnt, (int)n);
    xui64 size = (xui64)n * mNodeSize;
    xc8*  block = static_cast<xc8*>(malloc(size));
    sTraceAlloc(size, atStart);
    if (block == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "mempool grow malloc fail");
        return uFalse;
    }
    // A node without an index could carry another node's id; growth stops
    // at the first node the index table cannot take.
    xui32 made = 0;
    for (; made < n; made++) {
        BkTTmNode* node = reinterpret_cast<BkTTmNode*>(block + (xui64)made * mNodeSize);
        BkTTmTmID  id;
        id.mID = mPool->mIdList.mGetNewBkTTmTmID(node);
        if (id.mID == 0)
            break;
        node->mInit(id, this);
        mInsertToList(node);
    }
    // With no node made, no index slot points into the block and it can go back at once. After
    // even one node it has to stay, because the index table and the free list refer to it.
    if (made == 0) {
        free(block);
        return uFalse;
    }
    if (mPool->mKeepBlock(block) != uTrue)
        ULOG(LOG_CRIT, MOD_APP, kSrc, "mempool grow malloc fail");
    // Counts the nodes really made, which may be fewer than n; the next percentage growth and the
    // traces build on this number.
    mAllocatedNodeCnt += made;
    mGrowCnt++;
    return uTrue;
}

void BkTTmFreeList::mPrint(unsigned int lev, const char* pFile, const int line, xui32 idx)
{
    if ((g_logLev & lev) == 0)
        return;
    ULOG_AT(lev, MOD_APP, pFile, line,
            "BkTTmFreeList: idx=%d this=%p pool=%p maxarg=%d nodeSize=%d growPer=%d mFreeList=%p "
            "freecnt=%d alloccnt=%d growCnt=%d",
            (int)idx, (void*)this, (void*)mPool, (int)mMaxArgSize, (int)mNodeSize,
            (int)mGrowPercent, (void*)mFreeList, (int)mFreeCnt, (int)mAllocatedNodeCnt,
            (int)mGrowCnt);
}

// ---------------------------------------------------------------------------

BkTTmMemPool::BkTTmMemPool(xui32 maxArgSize, xui32 growPercent)
    : mMaxArgSize((maxArgSize + 15) / 16 * 16), mList(nullptr), mNodeCnt(0), mIdList(),
      mBlocks(nullptr), mBlockCnt(0), mBlockCap(0)
{
    // The largest argument size was rounded up to a multiple of 16, so 100 becomes 112 and gives 7
    // classes, for 16 to 112 bytes.
    xui32 classes = mMaxArgSize / 16;
    xui64 size = (xui64)classes * sizeof(BkTTmFreeList);
    mList = static_cast<BkTTmFreeList*>(malloc(size));
    sTraceAlloc(size, true);
    if (mList == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "mempool grow malloc fail");
        return;
    }
    // Set only once the array exists. After a failed malloc it stays 0, and mAlloc and mGrow then
    // refuse each size instead of touching a null mList.
    mNodeCnt = classes;
    // The array comes from malloc and no constructor runs, so mInit has to set up each class
    // before use.
    for (xui32 i = 0; i < classes; i++)
        mList[i].mInit(this, 16 * (i + 1), growPercent);
}

BkTTmMemPool::~BkTTmMemPool()
{
    // Nodes live inside these blocks, so node pointers still held elsewhere end here. Tables that
    // were never created are null, which free accepts.
    for (xui32 i = 0; i < mBlockCnt; i++)
        free(mBlocks[i]);
    free(mBlocks);
    for (xui32 t = 0; t < BK_TTM_ID_TABLES; t++)
        free(mIdList.mIdList[t]);
    free(mList);
}

Boolean BkTTmMemPool::mKeepBlock(void* block)
{
    if (mBlockCnt == mBlockCap) {
        xui32  cap = mBlockCap == 0 ? 16 : mBlockCap * 2;
        // The result goes to a separate pointer so that the old array survives a failed realloc.
        // Capacity runs 16, 32, 64 and so on.
        void** nb = static_cast<void**>(realloc(mBlocks, (xui64)cap * sizeof(void*)));
        if (nb == nullptr)
            return uFalse;
        mBlocks = nb;
        mBlockCap = cap;
    }
    mBlocks[mBlockCnt++] = block;
    return uTrue;
}

BkTTmNode* BkTTmMemPool::mAlloc(xui32 argSize)
{
    xui64 idx = argSize == 0 ? 0 : sClassOf(argSize);
    if (idx >= mNodeCnt) {
        ULOG(LOG_CRIT, MOD_APP, kSrc,
             "BkTTmMemPool::mAlloc: size too large max=%d request=%d size=%d idx=%d mNodeCnt=%d",
             (int)(mNodeCnt * 16), (int)argSize, (int)(((xui64)argSize + 15) / 16 * 16), (int)idx,
             (int)mNodeCnt);
        return nullptr;
    }
    return mList[idx].mAlloc();
}

Boolean BkTTmMemPool::mFree(BkTTmNode* node)
{
    if (node == nullptr)
        return uFalse;
    // The node names its own class through mFreeList, set when it was cut from its block, so no
    // size has to be passed in.
    return node->mFreeList->mFree(node);
}

Boolean BkTTmMemPool::mGrow(xui32 argSize, xui32 growCount)
{
    // Unlike mAlloc, a size of 0 is refused here. A growCount of 0 is accepted and means growth by
    // percentage.
    xui64 idx = sClassOf(argSize);
    if (argSize == 0 || idx >= mNodeCnt) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "BkTTmMemPool::mGrow: size too large max=%d request=%d",
             (int)(mNodeCnt * 16), (int)argSize);
        return uFalse;
    }
    ULOG_NODE(LOG_MIN, MOD_APP, kSrc,
              "<%s> : BkTTmMemPool Grow. argSize(%u) idx(%u) growCount(%u) currentCount(%u)", "mGrow",
              argSize, (unsigned)idx, growCount, mList[idx].mAllocatedNodeCnt);
    return mList[idx].mGrow(growCount);
}

void BkTTmMemPool::mPrint(unsigned int lev, const char* pFile, const int line, xui32 detail)
{
    if ((g_logLev & lev) == 0)
        return;
    ULOG_AT(lev, MOD_APP, pFile, line, "BkTTmMemPool: this=%p maxarg=%d list=%p cnt=%d", (void*)this,
            (int)mMaxArgSize, (void*)mList, (int)mNodeCnt);
    xui32 used = 0, growCnt = 0;
    xui64 allocCnt = 0, freeCnt = 0, allocBytes = 0, freeBytes = 0;
    for (xui32 i = 0; i < mNodeCnt; i++) {
        BkTTmFreeList* fl = &mList[i];
        // Classes that never grew are left out of the sums and the detail rows; only totallist
        // counts them.
        if (fl->mAllocatedNodeCnt == 0)
            continue;
        used++;
        if (detail != 0)
            fl->mPrint(lev, pFile, line, i);
        allocCnt += fl->mAllocatedNodeCnt;
        freeCnt += fl->mFreeCnt;
        allocBytes += (xui64)fl->mAllocatedNodeCnt * fl->mNodeSize;
        freeBytes += (xui64)fl->mFreeCnt * fl->mNodeSize;
        growCnt += fl->mGrowCnt;
    }
    const double mb = 1048576.0;
    ULOG_AT(lev, MOD_APP, pFile, line,
            "BkTTmMemPool: totallist=%d usedlist=%d allocCount=%d allocSize=%.3fMB avgSize=%dbytes "
            "freeCount=%d freeSize=%.3fMB growCnt=%d",
            (int)mNodeCnt, (int)used, (int)allocCnt, allocBytes / mb,
            allocCnt != 0 ? (int)(allocBytes / allocCnt) : 0, (int)freeCnt, freeBytes / mb,
            (int)growCnt);
    // Guards both divisions, since allocated nodes also mean allocated bytes. The two percentages
    // differ when free nodes are spread unevenly over small and large classes.
    if (allocCnt != 0)
        ULOG_AT(lev, MOD_APP, pFile, line, "BkTTmMemPool: freePercent(cnt:%d%% space:%d%%)",
                (int)(freeCnt * 100 / allocCnt), (int)(freeBytes * 100 / allocBytes));
}
