// Blocks of a few fixed sizes, handed out by id.
//
// The blocks of every size are cut from chunks made when the pool is built
// and when it grows (by a size's step when a take finds every size it fits
// out, or by the owner, say with a table it serves): taking and giving a
// block never allocates, and a block never moves. Each size keeps a stack
// of its free blocks, so the block given back last is taken first.
//
// An id names the size, the block and the block's generation, which
// changes with every take: an id given back twice, or given back after its
// block was taken again (a stale id), is refused and counted instead of
// freeing the block under its new owner, however many takes lie between.
// The generation has 37 bits; a block whose generation is used up is
// retired instead of starting again, so no id of it is ever issued twice.
//
// In the AddressSanitizer build a free block is poisoned, and so are the
// bytes of a taken block past the length it was taken for: a read past
// that length, or through an id or pointer kept after the give, is
// reported where it happens. Other builds do nothing of the sort.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"

// 0 is no block.
typedef xui64 GenBlockId;

class GenBlockPool {
public:
    static constexpr xui32 kMaxClass = 8;

    GenBlockPool() = default;
    ~GenBlockPool() { mRelease(); }
    GenBlockPool(const GenBlockPool&) = delete;
    GenBlockPool& operator=(const GenBlockPool&) = delete;

    // classNum sizes in ascending order (bytes of each block; a block
    // starts on a 16-byte boundary), count[c] blocks of each made at once,
    // step[c] the blocks a size that is out grows by (null or 0: it never
    // grows by itself). What was built before goes, so no block may be out.
    // False when the memory is not there or the sizes are wrong.
    bool mBuild(xui32 classNum, const xui32 size[], const xui32 count[], const xui32 step[] = nullptr);
    // Adds count[c] blocks of each size in one chunk; the blocks out stay
    // where they are. False, nothing added, when the memory is not there.
    bool mGrow(const xui32 count[]);
    void mSetStep(xui32 cls, xui32 step) { mCls[cls].mStep = step; }
    void mRelease();

    // A block of at least len bytes, of the smallest size that has one free;
    // when none of the sizes it fits has, the smallest of them grows by its
    // step. len bytes of it are readable. 0 when that cannot be (counted in
    // mRefused) or len is over the largest size.
    GenBlockId mTake(xui32 len);
    // A block of size cls alone (grown by its step when out), len bytes
    // readable; 0 as mTake.
    GenBlockId mTakeOf(xui32 cls, xui32 len);
    // Frees the block; false for 0, and (counted in mStale) for an id not
    // out or one whose block was taken again since.
    bool       mGive(GenBlockId id);
    // The block of an id out; its bytes are the owner's until the give.
    xc8*       mAt(GenBlockId id) const { return mCls[sClass(id)].mAt[((xui32)id & kIdxMask) - 1]; }
    // The id of the taken block that starts at p; 0 when none does.
    GenBlockId mIdOf(const void* p) const;
    // The owner now uses len bytes of the block: those are readable, the
    // rest of it is not (sanitizer builds; nothing otherwise).
    void       mSetUsed(GenBlockId id, xui32 len) const;

    static xui32 sClass(GenBlockId id) { return (xui32)(id >> kClassShift) & (kMaxClass - 1); }
    xui32        mRoom(GenBlockId id) const { return mCls[sClass(id)].mSize; }
    xui32        mSize(xui32 cls) const { return mCls[cls].mSize; }
    xui32        mClasses() const { return mClassNum; }

    xui32  mFreeNum(xui32 cls) const { return mCls[cls].mFree; }
    xui32  mCount(xui32 cls) const { return mCls[cls].mTotal; }
    // Most blocks of a size out at once.
    xui32  mHighUsed(xui32 cls) const { return mCls[cls].mHigh; }
    xui32  mFreeNum() const;
    xui32  mCount() const;
    // Bytes of the chunks.
    size_t mBytes() const { return mChunkBytes; }
    xui64  mRefused = 0;
    // Growths of a size whose blocks were all out.
    xui64  mGrownEmpty = 0;
    // Gives refused: an id not out, given twice or stale.
    xui64  mStale = 0;
    // Blocks whose generation was used up, never taken again.
    xui64  mRetired = 0;

protected:
    static constexpr xui32 kClassShift = 24;
    static constexpr xui32 kGenShift = 27;
    static constexpr xui64 kGenMax = (1ull << (64 - kGenShift)) - 1;
    static constexpr xui32 kIdxMask = (1u << kClassShift) - 1;

    // The generation of the block's last take (tests age a block with it).
    xui64& mGenOf(xui32 cls, xui32 idx) { return mCls[cls].mGen[idx - 1]; }

private:

    struct Class {
        xc8**  mAt = nullptr;     // each block's address
        xui32* mStack = nullptr;  // free block indexes (from 1), the top at mFree - 1
        xui64* mGen = nullptr;    // the generation of each block's last take
        xuc8*  mOut = nullptr;    // 1 while the block is out
        xc8*   mMeta = nullptr;   // the one allocation the three arrays live in
        xui32  mSize = 0;
        xui32  mStride = 0;
        xui32  mFree = 0;
        xui32  mTotal = 0;
        xui32  mHigh = 0;
        xui32  mStep = 0;
    };
    // Head of each chunk: where each size's blocks of it start.
    struct Chunk {
        Chunk* mNext;
        size_t mLen;
        xui32  mFirst[kMaxClass];  // index (from 1) of the size's first block here
        xui32  mNum[kMaxClass];
        xc8*   mStart[kMaxClass];
    };

    GenBlockId mTakeFrom(xui32 cls, xui32 len);

    Class  mCls[kMaxClass];
    xui32  mClassNum = 0;
    Chunk* mChunks = nullptr;
    size_t mChunkBytes = 0;
};
