// Blocks of a few sizes for the texts a transaction keeps, taken when it
// keeps one and returned when it no longer needs it. All blocks are made
// when the pool is built: taking and returning one never allocates.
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
    // block may be out. False when the memory is not there.
    bool mBuild(const xui32 count[kClassNum]);
    void mRelease();

    // The counts a table of trsNum transactions takes when msgNum messages
    // are in flight at once (0: derived from trsNum).
    static void sCounts(xui32 trsNum, xui32 msgNum, xui32 count[kClassNum]);

    // A block of at least len bytes, of the smallest size free: 0 when none
    // (counted in mRefused) or len is over the largest size.
    xui32 mTake(xui32 len);
    // Takes 0 as nothing; a block not out is left alone.
    void  mGive(xui32 handle);
    xc8*  mAt(xui32 handle) const
    {
        return mBase[handle >> kClassShift] + (size_t)((handle & kIdxMask) - 1) * kSize[handle >> kClassShift];
    }
    static xui32 sRoom(xui32 handle) { return kSize[handle >> kClassShift]; }

    xui32 mFreeNum(xui32 cls) const { return mFree[cls]; }
    xui32 mCount(xui32 cls) const { return mTotal[cls]; }
    xui32 mFreeNum() const;
    xui32 mCount() const;
    size_t mBytes() const;
    xui64 mRefused = 0;

private:
    static constexpr xui32 kClassShift = 29;
    static constexpr xui32 kIdxMask = (1u << kClassShift) - 1;

    xc8*   mBase[kClassNum] = {};
    xui32* mStack[kClassNum] = {};
    xuc8*  mTaken[kClassNum] = {};
    xui32  mFree[kClassNum] = {};
    xui32  mTotal[kClassNum] = {};
    void*  mMem = nullptr;
    size_t mMemLen = 0;
};
