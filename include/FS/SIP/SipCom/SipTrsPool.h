// Blocks of a few sizes for the texts a transaction keeps, taken when it
// keeps one and returned when it no longer needs it. Blocks are made in
// chunks when the pool is built and when it grows (with the transaction
// table, or when no block of a size a text fits is free): taking and
// returning one never allocates, and a block never moves.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"

class SipTrsTextPool {
public:
    static constexpr xui32 kClassNum = 6;
    // The last size is the largest text a transaction encodes.
    static constexpr xui32 kSize[kClassNum] = {512, 1024, 2048, 4096, 8192, 18432};

    SipTrsTextPool() = default;
    ~SipTrsTextPool() { mRelease(); }
    SipTrsTextPool(const SipTrsTextPool&) = delete;
    SipTrsTextPool& operator=(const SipTrsTextPool&) = delete;

    // Makes count[c] blocks of kSize[c]; what was built before goes, so no
    // block may be out. A size whose blocks are all out grows by step[c]
    // when a text needs it (no step: it never grows by itself). False when
    // the memory is not there.
    bool mBuild(const xui32 count[kClassNum], const xui32* step = nullptr);
    // The pool of a table of trsNum records (0: 128) that grows by trsGrow,
    // with msgNum messages in flight (0: derived from trsNum).
    bool mBuildFor(xui32 trsNum, xui32 msgNum, xui32 trsGrow);
    // Adds count[c] blocks of each size in one chunk; the blocks out stay
    // where they are. False, nothing added, when the memory is not there.
    bool mGrow(const xui32 count[kClassNum]);
    // The table grew by added records: blocks of each size in the ratio the
    // pool was built with.
    bool mGrowWithTable(xui32 added);
    void mRelease();

    // The counts a table of trsNum transactions takes when msgNum messages
    // are in flight at once (0: derived from trsNum).
    static void sCounts(xui32 trsNum, xui32 msgNum, xui32 count[kClassNum]);

    // A block of at least len bytes, of the smallest size free; when none
    // of the sizes it fits is free, the smallest of them grows by its step.
    // 0 when that cannot be (counted in mRefused) or len is over the
    // largest size.
    xui32 mTake(xui32 len);
    // Takes 0 as nothing; a block not out is left alone.
    void  mGive(xui32 handle);
    xc8*  mAt(xui32 handle) const { return mCls[handle >> kClassShift].mAt[(handle & kIdxMask) - 1]; }
    static xui32 sRoom(xui32 handle) { return kSize[handle >> kClassShift]; }

    xui32  mFreeNum(xui32 cls) const { return mCls[cls].mFree; }
    xui32  mCount(xui32 cls) const { return mCls[cls].mTotal; }
    xui32  mFreeNum() const;
    xui32  mCount() const;
    // Bytes of the blocks' chunks.
    size_t mBytes() const { return mChunkBytes; }
    xui64  mRefused = 0;
    // Growths of a size whose blocks were all out.
    xui64  mGrownEmpty = 0;

private:
    static constexpr xui32 kClassShift = 29;
    static constexpr xui32 kIdxMask = (1u << kClassShift) - 1;

    struct Class {
        xc8**  mAt = nullptr;      // each block's address
        xui32* mStack = nullptr;   // free block indexes, the top at mFree - 1
        xuc8*  mTaken = nullptr;
        xc8*   mMeta = nullptr;    // the one allocation the three arrays live in
        xui32  mFree = 0;
        xui32  mTotal = 0;
        xui32  mStep = 0;
    };
    // Head of each chunk of blocks.
    struct Chunk {
        Chunk* mNext;
        size_t mLen;
    };

    Class  mCls[kClassNum];
    Chunk* mChunks = nullptr;
    size_t mChunkBytes = 0;
    xui32  mBaseCount[kClassNum] = {};
    xui32  mBaseTrs = 0;   // records the base counts are for; 0: no growth with the table
};
