// The transaction matching keys: digests in the index, bytes in cells.
#include "FS/SIP/SipCom/SipTrsKeyStore.h"

#include <cstring>
#include <new>

#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipTrsKeyStore.cpp";
} // namespace

// The length goes in beside the hash, to tell keys of different lengths apart. The index is handed
// the digest as raw bytes, sizeof(d) of them, so mZero has to be set too: a field left unset would
// make equal keys look different.
void sipTrsKeyDigest(const xuc8* key, xui32 len, SipTrsKeyDigest* out)
{
    out->mLen = len;
    out->mZero = 0;
    genKeyHash128(key, len, out->mHash);
}

// Find and add both go through this pointer. An entry is reached only by the digest it was added
// under, so a function giving other digests must be set before the first key goes in.
SipTrsKeyDigestFn SipTrsKeyStore::sDigestFn = sipTrsKeyDigest;

SipTrsKeyStore::SipTrsKeyStore(xui32 keyNum) : mIsValid(uFalse)
{
    if (keyNum == 0)
        keyNum = 1;
    const xui32 size[2] = {SMALL_CELL, LARGE_CELL};
    // One large cell for 64 keys, at least 16: 6400 keys get 100, while 640 keys would get 10 and
    // so get 16.
    const xui32 count[2] = {keyNum, keyNum / 64 > 16 ? keyNum / 64 : 16};
    // The small cells grow by a fifth of the key count, at least 64: 1000 keys give steps of 200.
    const xui32 step[2] = {keyNum / 5 > 64 ? keyNum / 5 : 64, 64};
    if (mPool.mBuild(2, size, count, step))
        mIsValid = uTrue;
}

SipTrsKeyStore::~SipTrsKeyStore() = default;

// The cell belongs to the caller until its id goes back through mGive. *pId is written only on
// success, and a null return has the error text set.
xuc8* SipTrsKeyStore::mTake(const xuc8* key, xui32 len, GenBlockId* pId)
{
    if (len > LARGE_KEY) {
        genErrSet("key of %u bytes, more than %u", (unsigned)len, (unsigned)LARGE_KEY);
        return nullptr;
    }
    xui32      cls = len <= SMALL_KEY ? kSmall : kLarge;
    xui32      before = mPool.mCount(cls);
    // The two bytes beyond the key hold its length, which sLen reads back.
    GenBlockId id = mPool.mTakeOf(cls, len + 2);
    if (id == 0) {
        genErrSet("no memory for key cells of %u bytes", (unsigned)mPool.mSize(cls));
        return nullptr;
    }
    if (mPool.mCount(cls) != before)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsKeyStore::mTake] cells of %u bytes: %u --> %u",
             (unsigned)mPool.mSize(cls), (unsigned)before, (unsigned)mPool.mCount(cls));
    xuc8* c = reinterpret_cast<xuc8*>(mPool.mAt(id));
    xui16 n = (xui16)len;
    memcpy(c, &n, sizeof(n));
    memcpy(c + 2, key, len);
    *pId = id;
    return c;
}

xui64 SipTrsKeyStore::mBytes() const
{
    return (xui64)mPool.mCount(kSmall) * SMALL_CELL + (xui64)mPool.mCount(kLarge) * LARGE_CELL;
}

xui32 SipTrsKeyStore::sLen(const xuc8* cell)
{
    xui16 n;
    memcpy(&n, cell, sizeof(n));
    return n;
}

bool SipTrsKeyStore::sSame(const xuc8* cell, const xuc8* key, xui32 len)
{
    // The lengths are compared first, so memcmp never runs past the key the cell holds.
    return cell != nullptr && sLen(cell) == len && memcmp(cell + 2, key, len) == 0;
}

// --- The index with its store ------------------------------------------------------------

SipTrsPIDEntry* sipTrsKeyFind(SipTrsPID* pid, const xuc8* key, xui32 len)
{
    SipTrsKeyDigest d;
    SipTrsKeyStore::sDigestFn(key, len, &d);
    SipTrsPIDEntry* e = nullptr;
    if (!pid->mFindEntry(&d, (xui16)sizeof(d), &e))
        return nullptr;
    // Another key of the same digest: this one is not stored, since the
    // index holds one key per digest.
    if (!SipTrsKeyStore::sSame(static_cast<const xuc8*>(e->mUserPtr), key, len))
        return nullptr;
    return e;
}

SipRtn sipTrsKeyAdd(SipTrsPID* pid, SipTrsKeyStore* store, const xuc8* key, xui32 len, SipTrsId id,
                    SipTrsPIDEntry** ppEntry)
{
    GenBlockId      cellId = 0;
    xuc8*           cell = store->mTake(key, len, &cellId);
    SipTrsPIDEntry* e = nullptr;
    if (cell == nullptr)
        return sipRtn_NotAlloc;
    SipTrsKeyDigest d;
    SipTrsKeyStore::sDigestFn(key, len, &d);
    // The entry points at the cell's copy, not at the caller's key, so the cell must be filled
    // before this call and given back when no entry can be had.
    if (pid->mSet(&d, (xui16)sizeof(d), &id, cell, &e) == nullptr) {
        store->mGive(cellId);
        return sipRtn_NotAlloc;
    }
    e->mUserId = cellId;
    if (ppEntry != nullptr)
        *ppEntry = e;
    return sipRtn_OK;
}

Boolean sipTrsKeyRemove(SipTrsPID* pid, SipTrsKeyStore* store, SipTrsPIDEntry* entry)
{
    // Read before mReset, while the entry still holds its cell id.
    const GenBlockId cell = entry != nullptr && entry->mIsUsed ? entry->mUserId : 0;
    if (!pid->mReset(entry))
        return uFalse;
    // Given back only once the index has let go of the entry, so no entry in use points at a cell
    // another key may take.
    store->mGive(cell);
    return uTrue;
}

SipTrsPID* sipTrsKeyNewPID(xui32 trsNum, void* userArg, GenUserGrowNotifyFn growFn,
                           GenPIdGrowEachNotifyFn growEachFn)
{
    xui32 beNum = 0, bNum = 0;
    SipTrsEntity::sPIDSize(trsNum, &bNum, &beNum);
    // A fifth of the buckets: 50 give 10, while 4 round down to 0 and so grow by 2.
    xi32 bGrow = (xi32)(bNum * 20 / 100);
    if (bGrow == 0)
        bGrow = 2;
    return new (std::nothrow)
        SipTrsPID(bNum, beNum, (xui16)sizeof(SipTrsKeyDigest), "SipTrsClientTrsPID", bGrow, -1,
                  nullptr, userArg, genKeyFnDefOver16Byte, growFn, growEachFn);
}

// Either pointer may be null and then adds nothing. The index counts at its full size, used or
// not: a pointer and a record for each bucket, and the same with room for a key for each entry.
xui64 sipTrsKeyIndexBytes(const SipTrsPID* pid, const SipTrsKeyStore* store)
{
    xui64 b = 0;
    if (pid != nullptr) {
        b += (xui64)pid->mMaxBucketNum * (sizeof(SipTrsPIDBEntry*) + sizeof(SipTrsPIDBEntry));
        b += (xui64)pid->mMaxEntryNum *
             (sizeof(SipTrsPIDEntry*) + sizeof(SipTrsPIDEntry) + pid->mMaxKeySize);
    }
    if (store != nullptr)
        b += store->mBytes();
    return b;
}
