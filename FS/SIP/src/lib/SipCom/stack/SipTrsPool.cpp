// The transactions' text pool: chunks of memory cut into blocks of a few
// sizes, each size with a stack of its free blocks.
#include "FS/SIP/SipCom/SipTrsPool.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace {
xui32 atLeast(xui32 v, xui32 min) { return v > min ? v : min; }

// base * part / whole, rounded up: a share never rounds to no block.
xui32 share(xui32 base, xui32 part, xui32 whole)
{
    if (base == 0 || part == 0 || whole == 0)
        return 0;
    xui64 v = ((xui64)base * part + whole - 1) / whole;
    return v > 0x7FFFFFFFull ? 0x7FFFFFFFu : (xui32)v;
}

constexpr size_t kChunkHead = 64;
} // namespace

void SipTrsTextPool::sCounts(xui32 trsNum, xui32 msgNum, xui32 count[kClassNum])
{
    // A transaction keeps the Via and route texts of its request (mostly a
    // few hundred bytes) for its life and the text it sent (mostly a
    // request or answer without a large body, within 1 KB): every record
    // can hold both. The larger sizes are for the messages in flight, of
    // which few are large. A text takes the next size up when its own is
    // used up.
    xui32 n = trsNum != 0 ? trsNum : 128;
    xui32 m = msgNum != 0 ? msgNum : atLeast(n / 8, 16);
    count[0] = atLeast(n, 8);
    count[1] = atLeast(n, 8);
    count[2] = atLeast(n / 8, 4);
    count[3] = atLeast(m, 4);
    count[4] = atLeast(m / 4, 2);
    count[5] = atLeast(m / 16, 2);
}

bool SipTrsTextPool::mBuild(const xui32 count[kClassNum], const xui32* step)
{
    mRelease();
    for (xui32 c = 0; c < kClassNum; c++)
        mCls[c].mStep = step != nullptr ? step[c] : 0;
    return mGrow(count);
}

bool SipTrsTextPool::mBuildFor(xui32 trsNum, xui32 msgNum, xui32 trsGrow)
{
    xui32 n = trsNum != 0 ? trsNum : 128;
    xui32 count[kClassNum], step[kClassNum];
    sCounts(n, msgNum, count);
    // An empty size grows by the share of its count the table's step is.
    for (xui32 c = 0; c < kClassNum; c++)
        step[c] = atLeast(share(count[c], trsGrow, n), 1);
    if (!mBuild(count, step))
        return false;
    memcpy(mBaseCount, count, sizeof(mBaseCount));
    mBaseTrs = n;
    return true;
}

bool SipTrsTextPool::mGrowWithTable(xui32 added)
{
    xui32 count[kClassNum];
    for (xui32 c = 0; c < kClassNum; c++)
        count[c] = share(mBaseCount[c], added, mBaseTrs);
    return mGrow(count);
}

bool SipTrsTextPool::mGrow(const xui32 count[kClassNum])
{
    size_t bytes = kChunkHead;
    for (xui32 c = 0; c < kClassNum; c++) {
        if ((xui64)mCls[c].mTotal + count[c] >= kIdxMask)
            return false;
        bytes += (size_t)count[c] * kSize[c];
    }
    if (bytes == kChunkHead)
        return true;

    // The arrays of every size that grows first, then the chunk: a growth
    // that cannot be made leaves the pool as it was.
    xc8* meta[kClassNum] = {};
    bool ok = true;
    for (xui32 c = 0; c < kClassNum && ok; c++) {
        if (count[c] == 0)
            continue;
        size_t n = (size_t)mCls[c].mTotal + count[c];
        meta[c] = new (std::nothrow) xc8[n * (sizeof(xc8*) + sizeof(xui32) + 1)];
        ok = meta[c] != nullptr;
    }
    void* mem = ok ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    if (mem == MAP_FAILED) {
        for (xc8* m : meta)
            delete[] m;
        return false;
    }
    // Written once here, as the transaction table is: a block's first use
    // costs no page fault. Huge pages where granted.
    (void)madvise(mem, bytes, MADV_HUGEPAGE);
    memset(mem, 0, bytes);
    Chunk* chunk = static_cast<Chunk*>(mem);
    chunk->mNext = mChunks;
    chunk->mLen = bytes;
    mChunks = chunk;
    mChunkBytes += bytes;

    xc8* at = static_cast<xc8*>(mem) + kChunkHead;
    for (xui32 c = 0; c < kClassNum; c++) {
        if (count[c] == 0)
            continue;
        Class& k = mCls[c];
        xui32  old = k.mTotal, n = old + count[c];
        xc8**  addr = reinterpret_cast<xc8**>(meta[c]);
        xui32* stack = reinterpret_cast<xui32*>(meta[c] + (size_t)n * sizeof(xc8*));
        xuc8*  taken = reinterpret_cast<xuc8*>(meta[c] + (size_t)n * (sizeof(xc8*) + sizeof(xui32)));
        if (old != 0) {
            memcpy(addr, k.mAt, (size_t)old * sizeof(xc8*));
            memcpy(taken, k.mTaken, old);
        }
        // The new blocks under the free ones: a quiet pool keeps touching
        // the blocks it touched before, low indexes first.
        xui32 f = 0;
        for (xui32 i = n; i > old; i--)
            stack[f++] = i;
        if (k.mFree != 0)
            memcpy(stack + f, k.mStack, (size_t)k.mFree * sizeof(xui32));
        for (xui32 i = old; i < n; i++) {
            addr[i] = at;
            taken[i] = 0;
            at += kSize[c];
        }
        delete[] k.mMeta;
        k.mMeta = meta[c];
        k.mAt = addr;
        k.mStack = stack;
        k.mTaken = taken;
        k.mFree += count[c];
        k.mTotal = n;
    }
    return true;
}

void SipTrsTextPool::mRelease()
{
    while (mChunks != nullptr) {
        Chunk* next = mChunks->mNext;
        munmap(mChunks, mChunks->mLen);
        mChunks = next;
    }
    mChunkBytes = 0;
    for (Class& k : mCls) {
        delete[] k.mMeta;
        k = Class{};
    }
    memset(mBaseCount, 0, sizeof(mBaseCount));
    mBaseTrs = 0;
}

xui32 SipTrsTextPool::mTake(xui32 len)
{
    xui32 c = 0;
    while (c < kClassNum && len > kSize[c])
        c++;
    if (c == kClassNum) {
        mRefused++;
        return 0;
    }
    xui32 fit = c;
    while (c < kClassNum && mCls[c].mFree == 0)
        c++;
    if (c == kClassNum) {
        // Every size it fits is out: its own grows, as a full table does.
        c = fit;
        xui32 count[kClassNum] = {};
        count[c] = mCls[c].mStep;
        if (count[c] == 0 || !mGrow(count)) {
            mRefused++;
            return 0;
        }
        mGrownEmpty++;
    }
    Class& k = mCls[c];
    xui32  idx = k.mStack[--k.mFree];
    k.mTaken[idx - 1] = 1;
    return (c << kClassShift) | idx;
}

void SipTrsTextPool::mGive(xui32 handle)
{
    if (handle == 0)
        return;
    xui32 c = handle >> kClassShift;
    xui32 idx = handle & kIdxMask;
    // A handle given twice or never taken would hand one block to two owners.
    if (c >= kClassNum || idx == 0 || idx > mCls[c].mTotal || mCls[c].mTaken[idx - 1] == 0)
        return;
    Class& k = mCls[c];
    k.mTaken[idx - 1] = 0;
    k.mStack[k.mFree++] = idx;
}

xui32 SipTrsTextPool::mFreeNum() const
{
    xui32 n = 0;
    for (const Class& k : mCls)
        n += k.mFree;
    return n;
}

xui32 SipTrsTextPool::mCount() const
{
    xui32 n = 0;
    for (const Class& k : mCls)
        n += k.mTotal;
    return n;
}
