// The transactions' text pool: the counts of each size of block.
#include "FS/SIP/SipCom/SipTrsTextPool.h"

#include <cstring>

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
    memset(mBaseCount, 0, sizeof(mBaseCount));
    mBaseTrs = 0;
    return GenBlockPool::mBuild(kClassNum, kSize, count, step);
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
