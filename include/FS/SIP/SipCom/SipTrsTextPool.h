// Blocks of a few sizes for the texts a transaction keeps, taken when it
// keeps one and returned when it no longer needs it: the generic block
// pool, sized for the transaction table. What it adds is the sizing: the
// counts of each size for a table of so many records and messages in
// flight, and a growth with the table in the ratio the pool was built with.
#pragma once

#include "BASE/Gen/GenBlockPool.h"

class SipTrsTextPool : public GenBlockPool {
public:
    static constexpr xui32 kClassNum = 6;
    // The last size is the largest text a transaction encodes.
    static constexpr xui32 kSize[kClassNum] = {512, 1024, 2048, 4096, 8192, 18432};

    // Makes count[c] blocks of kSize[c]; what was built before goes, so no
    // block may be out. A size whose blocks are all out grows by step[c]
    // when a text needs it (no step: it never grows by itself). False when
    // the memory is not there.
    bool mBuild(const xui32 count[kClassNum], const xui32* step = nullptr);
    // The pool of a table of trsNum records (0: 128) that grows by trsGrow,
    // with msgNum messages in flight (0: derived from trsNum).
    bool mBuildFor(xui32 trsNum, xui32 msgNum, xui32 trsGrow);
    // The table grew by added records: blocks of each size in the ratio the
    // pool was built with.
    bool mGrowWithTable(xui32 added);

    // The counts a table of trsNum transactions takes when msgNum messages
    // are in flight at once (0: derived from trsNum).
    static void sCounts(xui32 trsNum, xui32 msgNum, xui32 count[kClassNum]);

    // Takes 0 as nothing; a block not out is left alone (and counted).
    void  mGive(GenBlockId handle) { (void)GenBlockPool::mGive(handle); }
    static xui32 sRoom(GenBlockId handle) { return kSize[sClass(handle)]; }

private:
    xui32 mBaseCount[kClassNum] = {};
    xui32 mBaseTrs = 0;   // records the base counts are for; 0: no growth with the table
};
