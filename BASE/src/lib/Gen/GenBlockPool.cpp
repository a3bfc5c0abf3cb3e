// Fixed-size blocks cut from chunks that never move, a free stack per size.
#include "BASE/Gen/GenBlockPool.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "BASE/Gen/GenUtil.h"
#include "GenAsan.h"

namespace {
constexpr xui32 kAlign = 16;
// Per block: its address, generation, free-stack place and out mark.
constexpr size_t kMetaPer = sizeof(xc8*) + sizeof(xui64) + sizeof(xui32) + 1;
} // namespace

bool GenBlockPool::mBuild(xui32 classNum, const xui32 size[], const xui32 count[], const xui32 step[])
{
    mRelease();
    if (classNum == 0 || classNum > kMaxClass) {
        genErrSet("GenBlockPool: %u sizes, 1 to %u", (unsigned)classNum, (unsigned)kMaxClass);
        return false;
    }
    for (xui32 c = 0; c < classNum; c++) {
        if (size[c] == 0 || size[c] > 0x7FFFFFF0u || (c > 0 && size[c] <= size[c - 1])) {
            genErrSet("GenBlockPool: size %u of %u is not above the one before", (unsigned)c, (unsigned)size[c]);
            return false;
        }
    }
    mClassNum = classNum;
    for (xui32 c = 0; c < classNum; c++) {
        mCls[c].mSize = size[c];
        mCls[c].mStride = (size[c] + kAlign - 1) / kAlign * kAlign;
        mCls[c].mStep = step != nullptr ? step[c] : 0;
    }
    return mGrow(count);
}

bool GenBlockPool::mGrow(const xui32 count[])
{
    constexpr size_t kHead = (sizeof(Chunk) + 63) / 64 * 64;
    size_t           bytes = kHead;
    for (xui32 c = 0; c < mClassNum; c++) {
        if ((xui64)mCls[c].mTotal + count[c] >= kIdxMask) {
            genErrSet("GenBlockPool: more than %u blocks of %u bytes", (unsigned)kIdxMask, (unsigned)mCls[c].mSize);
            return false;
        }
        bytes += (size_t)count[c] * mCls[c].mStride;
    }
    if (bytes == kHead)
        return true;

    // The arrays of every size that grows first, then the chunk: a growth
    // that cannot be made leaves the pool as it was.
    xc8* meta[kMaxClass] = {};
    bool ok = true;
    for (xui32 c = 0; c < mClassNum && ok; c++) {
        if (count[c] == 0)
            continue;
        size_t n = (size_t)mCls[c].mTotal + count[c];
        meta[c] = new (std::nothrow) xc8[n * kMetaPer];
        ok = meta[c] != nullptr;
    }
    void* mem = ok ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    if (mem == MAP_FAILED) {
        for (xc8* m : meta)
            delete[] m;
        genErrSet("GenBlockPool: no memory for a chunk of %zu bytes", bytes);
        return false;
    }
    // Written once here: a block's first use costs no page fault. Huge
    // pages where granted.
    (void)madvise(mem, bytes, MADV_HUGEPAGE);
    memset(mem, 0, bytes);
    Chunk* chunk = static_cast<Chunk*>(mem);
    chunk->mNext = mChunks;
    chunk->mLen = bytes;
    mChunks = chunk;
    mChunkBytes += bytes;

    xc8* at = static_cast<xc8*>(mem) + kHead;
    for (xui32 c = 0; c < mClassNum; c++) {
        if (count[c] == 0)
            continue;
        Class& k = mCls[c];
        xui32  old = k.mTotal, n = old + count[c];
        xc8**  addr = reinterpret_cast<xc8**>(meta[c]);
        xui64* gen = reinterpret_cast<xui64*>(meta[c] + (size_t)n * sizeof(xc8*));
        xui32* stack = reinterpret_cast<xui32*>(meta[c] + (size_t)n * (sizeof(xc8*) + sizeof(xui64)));
        xuc8*  out = reinterpret_cast<xuc8*>(meta[c] + (size_t)n * (kMetaPer - 1));
        if (old != 0) {
            memcpy(addr, k.mAt, (size_t)old * sizeof(xc8*));
            memcpy(gen, k.mGen, (size_t)old * sizeof(xui64));
            memcpy(out, k.mOut, old);
        }
        // The new blocks under the free ones: a quiet pool keeps touching
        // the blocks it touched before, low indexes first.
        xui32 f = 0;
        for (xui32 i = n; i > old; i--)
            stack[f++] = i;
        if (k.mFree != 0)
            memcpy(stack + f, k.mStack, (size_t)k.mFree * sizeof(xui32));
        chunk->mFirst[c] = old + 1;
        chunk->mNum[c] = count[c];
        chunk->mStart[c] = at;
        for (xui32 i = old; i < n; i++) {
            addr[i] = at;
            gen[i] = 0;
            out[i] = 0;
            at += k.mStride;
        }
        GEN_POISON(chunk->mStart[c], (size_t)count[c] * k.mStride);
        delete[] k.mMeta;
        k.mMeta = meta[c];
        k.mAt = addr;
        k.mStack = stack;
        k.mGen = gen;
        k.mOut = out;
        k.mFree += count[c];
        k.mTotal = n;
    }
    return true;
}

void GenBlockPool::mRelease()
{
    while (mChunks != nullptr) {
        Chunk* next = mChunks->mNext;
        // The addresses go back to the system: unpoisoned, so that whoever
        // maps them next finds them clean.
        GEN_UNPOISON(mChunks, mChunks->mLen);
        munmap(mChunks, mChunks->mLen);
        mChunks = next;
    }
    mChunkBytes = 0;
    for (Class& k : mCls) {
        delete[] k.mMeta;
        k = Class{};
    }
    mClassNum = 0;
}

GenBlockId GenBlockPool::mTakeFrom(xui32 cls, xui32 len)
{
    Class& k = mCls[cls];
    if (k.mFree == 0) {
        xui32 count[kMaxClass] = {};
        count[cls] = k.mStep;
        if (count[cls] == 0 || !mGrow(count)) {
            mRefused++;
            return 0;
        }
        mGrownEmpty++;
    }
    xui32 idx = k.mStack[--k.mFree];
    xui64 gen = ++k.mGen[idx - 1];
    k.mOut[idx - 1] = 1;
    if (k.mTotal - k.mFree > k.mHigh)
        k.mHigh = k.mTotal - k.mFree;
    GEN_UNPOISON(k.mAt[idx - 1], len);
    return gen << kGenShift | (GenBlockId)cls << kClassShift | idx;
}

GenBlockId GenBlockPool::mTake(xui32 len)
{
    xui32 c = 0;
    while (c < mClassNum && len > mCls[c].mSize)
        c++;
    if (c == mClassNum) {
        mRefused++;
        return 0;
    }
    xui32 fit = c;
    while (c < mClassNum && mCls[c].mFree == 0)
        c++;
    // Every size it fits is out: its own grows.
    return mTakeFrom(c < mClassNum ? c : fit, len);
}

GenBlockId GenBlockPool::mTakeOf(xui32 cls, xui32 len)
{
    if (cls >= mClassNum || len > mCls[cls].mSize) {
        mRefused++;
        return 0;
    }
    return mTakeFrom(cls, len);
}

bool GenBlockPool::mGive(GenBlockId id)
{
    xui32 c = sClass(id);
    xui32 idx = (xui32)id & kIdxMask;
    if (id == 0)
        return false;
    if (c >= mClassNum || idx == 0 || idx > mCls[c].mTotal || mCls[c].mOut[idx - 1] == 0 ||
        mCls[c].mGen[idx - 1] != id >> kGenShift) {
        mStale++;
        return false;
    }
    Class& k = mCls[c];
    k.mOut[idx - 1] = 0;
    GEN_POISON(k.mAt[idx - 1], k.mStride);
    // Its next take would start the generation again: the block stays
    // out of use, so that no id is issued twice.
    if (k.mGen[idx - 1] == kGenMax) {
        mRetired++;
        return true;
    }
    k.mStack[k.mFree++] = idx;
    return true;
}

GenBlockId GenBlockPool::mIdOf(const void* p) const
{
    const xc8* at = static_cast<const xc8*>(p);
    for (const Chunk* ch = mChunks; ch != nullptr; ch = ch->mNext) {
        const xc8* lo = reinterpret_cast<const xc8*>(ch);
        if (at < lo || at >= lo + ch->mLen)
            continue;
        for (xui32 c = 0; c < mClassNum; c++) {
            const xc8* s = ch->mStart[c];
            if (ch->mNum[c] == 0 || at < s || at >= s + (size_t)ch->mNum[c] * mCls[c].mStride)
                continue;
            size_t off = (size_t)(at - s);
            if (off % mCls[c].mStride != 0)
                return 0;
            xui32 idx = ch->mFirst[c] + (xui32)(off / mCls[c].mStride);
            if (mCls[c].mOut[idx - 1] == 0)
                return 0;
            return mCls[c].mGen[idx - 1] << kGenShift | (GenBlockId)c << kClassShift | idx;
        }
        return 0;
    }
    return 0;
}

void GenBlockPool::mSetUsed(GenBlockId id, xui32 len) const
{
#if defined(GEN_ASAN)
    const Class& k = mCls[sClass(id)];
    xc8*         b = mAt(id);
    if (len > k.mSize)
        len = k.mSize;
    GEN_POISON(b, k.mStride);
    GEN_UNPOISON(b, len);
#else
    (void)id;
    (void)len;
#endif
}

xui32 GenBlockPool::mFreeNum() const
{
    xui32 n = 0;
    for (xui32 c = 0; c < mClassNum; c++)
        n += mCls[c].mFree;
    return n;
}

xui32 GenBlockPool::mCount() const
{
    xui32 n = 0;
    for (xui32 c = 0; c < mClassNum; c++)
        n += mCls[c].mTotal;
    return n;
}
