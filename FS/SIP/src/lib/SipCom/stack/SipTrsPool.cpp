// The transactions' text pool: one block of memory cut into blocks of a
// few sizes, each size with a stack of its free blocks.
#include "FS/SIP/SipCom/SipTrsPool.h"

#include <sys/mman.h>

#include <cstring>

namespace {
xui32 atLeast(xui32 v, xui32 min) { return v > min ? v : min; }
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

bool SipTrsTextPool::mBuild(const xui32 count[kClassNum])
{
    mRelease();
    size_t bytes = 0;
    for (xui32 c = 0; c < kClassNum; c++) {
        if (count[c] >= kIdxMask)
            return false;
        bytes += (size_t)count[c] * (kSize[c] + sizeof(xui32) + 1);
    }
    if (bytes == 0)
        return true;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return false;
    // Written once here, as the transaction table is: a block's first use
    // costs no page fault. Huge pages where granted.
    (void)madvise(mem, bytes, MADV_HUGEPAGE);
    memset(mem, 0, bytes);
    mMem = mem;
    mMemLen = bytes;
    xc8* at = static_cast<xc8*>(mem);
    for (xui32 c = 0; c < kClassNum; c++) {
        mBase[c] = at;
        at += (size_t)count[c] * kSize[c];
    }
    for (xui32 c = 0; c < kClassNum; c++) {
        mStack[c] = reinterpret_cast<xui32*>(at);
        at += (size_t)count[c] * sizeof(xui32);
        // Low indexes on top: a quiet pool keeps touching the same blocks.
        for (xui32 i = 0; i < count[c]; i++)
            mStack[c][i] = count[c] - i;
        mFree[c] = mTotal[c] = count[c];
    }
    for (xui32 c = 0; c < kClassNum; c++) {
        mTaken[c] = reinterpret_cast<xuc8*>(at);
        at += count[c];
    }
    return true;
}

void SipTrsTextPool::mRelease()
{
    if (mMem != nullptr)
        munmap(mMem, mMemLen);
    mMem = nullptr;
    mMemLen = 0;
    for (xui32 c = 0; c < kClassNum; c++) {
        mBase[c] = nullptr;
        mStack[c] = nullptr;
        mTaken[c] = nullptr;
        mFree[c] = mTotal[c] = 0;
    }
}

xui32 SipTrsTextPool::mTake(xui32 len)
{
    for (xui32 c = 0; c < kClassNum; c++) {
        if (len > kSize[c] || mFree[c] == 0)
            continue;
        xui32 idx = mStack[c][--mFree[c]];
        mTaken[c][idx - 1] = 1;
        return (c << kClassShift) | idx;
    }
    mRefused++;
    return 0;
}

void SipTrsTextPool::mGive(xui32 handle)
{
    if (handle == 0)
        return;
    xui32 c = handle >> kClassShift;
    xui32 idx = handle & kIdxMask;
    // A handle given twice or never taken would hand one block to two owners.
    if (c >= kClassNum || idx == 0 || idx > mTotal[c] || mTaken[c][idx - 1] == 0)
        return;
    mTaken[c][idx - 1] = 0;
    mStack[c][mFree[c]++] = idx;
}

xui32 SipTrsTextPool::mFreeNum() const
{
    xui32 n = 0;
    for (xui32 c = 0; c < kClassNum; c++)
        n += mFree[c];
    return n;
}

xui32 SipTrsTextPool::mCount() const
{
    xui32 n = 0;
    for (xui32 c = 0; c < kClassNum; c++)
        n += mTotal[c];
    return n;
}

size_t SipTrsTextPool::mBytes() const { return mMemLen; }
