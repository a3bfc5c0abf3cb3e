// The transaction matching keys: digests in the index, bytes in cells.
#include "FS/SIP/SipCom/SipTrsKeyStore.h"

#include <cstring>
#include <new>

#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"

namespace {
const char kSrc[] = "SipTrsKeyStore.cpp";

inline xui64 rotl(xui64 v, int r) { return (v << r) | (v >> (64 - r)); }

inline xui64 fmix(xui64 k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

inline xui64 word(const xuc8* p, xui32 n)
{
    xui64 w = 0;
    memcpy(&w, p, n);
    return w;
}

// A cell's first bytes, while it is free or heads a chunk: the next one.
inline xuc8* nextOf(const xuc8* p)
{
    xuc8* n;
    memcpy(&n, p, sizeof(n));
    return n;
}

inline void setNext(xuc8* p, xuc8* n) { memcpy(p, &n, sizeof(n)); }

// Chunk heads are kept 16 bytes, so cells stay on 8-byte boundaries.
constexpr xui32 kChunkHead = 16;
} // namespace

// Two lanes of 64 bits over 16-byte blocks: the MurmurHash3 x64 128 mix.
void sipTrsKeyDigest(const xuc8* key, xui32 len, SipTrsKeyDigest* out)
{
    const xui64 c1 = 0x87c37b91114253d5ULL;
    const xui64 c2 = 0x4cf5ad432745937fULL;
    xui64       h1 = 0x9368e53c2f6af274ULL;
    xui64       h2 = 0x586dcd208f7cd3fdULL;
    xui32       i = 0;
    for (; i + 16 <= len; i += 16) {
        xui64 k1 = word(key + i, 8);
        xui64 k2 = word(key + i + 8, 8);
        h1 ^= rotl(k1 * c1, 31) * c2;
        h1 = (rotl(h1, 27) + h2) * 5 + 0x52dce729;
        h2 ^= rotl(k2 * c2, 33) * c1;
        h2 = (rotl(h2, 31) + h1) * 5 + 0x38495ab5;
    }
    xui32 rest = len - i;
    if (rest > 8)
        h2 ^= rotl(word(key + i + 8, rest - 8) * c2, 33) * c1;
    if (rest > 0)
        h1 ^= rotl(word(key + i, rest > 8 ? 8 : rest) * c1, 31) * c2;
    h1 ^= len;
    h2 ^= len;
    h1 += h2;
    h2 += h1;
    h1 = fmix(h1);
    h2 = fmix(h2);
    h1 += h2;
    h2 += h1;
    out->mLen = len;
    out->mZero = 0;
    out->mHash[0] = h1;
    out->mHash[1] = h2;
}

SipTrsKeyDigestFn SipTrsKeyStore::sDigestFn = sipTrsKeyDigest;

SipTrsKeyStore::SipTrsKeyStore(xui32 keyNum) : mIsValid(uFalse)
{
    if (keyNum == 0)
        keyNum = 1;
    mSmall.mCellSize = SMALL_CELL;
    mSmall.mGrow = keyNum / 5 > 64 ? keyNum / 5 : 64;
    mLarge.mCellSize = LARGE_CELL;
    mLarge.mGrow = 64;
    xui32 large = keyNum / 64 > 16 ? keyNum / 64 : 16;
    if (sGrow(&mSmall, keyNum) && sGrow(&mLarge, large))
        mIsValid = uTrue;
}

SipTrsKeyStore::~SipTrsKeyStore()
{
    sFree(&mSmall);
    sFree(&mLarge);
}

bool SipTrsKeyStore::sGrow(List* l, xui32 cells)
{
    xui64 size = kChunkHead + (xui64)cells * l->mCellSize;
    xuc8* chunk = new (std::nothrow) xuc8[size];
    if (chunk == nullptr)
        return false;
    setNext(chunk, l->mChunks);
    l->mChunks = chunk;
    // Threaded from the chunk's end, so cells are handed out in address order.
    for (xui32 i = cells; i-- > 0;) {
        xuc8* c = chunk + kChunkHead + (xui64)i * l->mCellSize;
        setNext(c, l->mFree);
        l->mFree = c;
    }
    l->mMade += cells;
    return true;
}

void SipTrsKeyStore::sFree(List* l)
{
    while (l->mChunks != nullptr) {
        xuc8* next = nextOf(l->mChunks);
        delete[] l->mChunks;
        l->mChunks = next;
    }
    l->mFree = nullptr;
    l->mMade = 0;
}

xuc8* SipTrsKeyStore::mTake(const xuc8* key, xui32 len)
{
    if (len > LARGE_KEY) {
        genErrSet("key of %u bytes, more than %u", (unsigned)len, (unsigned)LARGE_KEY);
        return nullptr;
    }
    List* l = len <= SMALL_KEY ? &mSmall : &mLarge;
    if (l->mFree == nullptr) {
        xui32 before = l->mMade;
        if (!sGrow(l, l->mGrow)) {
            genErrSet("no memory for %u key cells of %u bytes", (unsigned)l->mGrow,
                      (unsigned)l->mCellSize);
            return nullptr;
        }
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsKeyStore::mTake] cells of %u bytes: %u --> %u",
             (unsigned)l->mCellSize, (unsigned)before, (unsigned)l->mMade);
    }
    xuc8* c = l->mFree;
    l->mFree = nextOf(c);
    xui16 n = (xui16)len;
    memcpy(c, &n, sizeof(n));
    memcpy(c + 2, key, len);
    return c;
}

void SipTrsKeyStore::mGive(xuc8* cell)
{
    if (cell == nullptr)
        return;
    List* l = sLen(cell) <= SMALL_KEY ? &mSmall : &mLarge;
    setNext(cell, l->mFree);
    l->mFree = cell;
}

xui64 SipTrsKeyStore::mBytes() const
{
    return (xui64)mSmall.mMade * mSmall.mCellSize + (xui64)mLarge.mMade * mLarge.mCellSize;
}

xui32 SipTrsKeyStore::sLen(const xuc8* cell)
{
    xui16 n;
    memcpy(&n, cell, sizeof(n));
    return n;
}

bool SipTrsKeyStore::sSame(const xuc8* cell, const xuc8* key, xui32 len)
{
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
    xuc8* cell = store->mTake(key, len);
    if (cell == nullptr)
        return sipRtn_NotAlloc;
    SipTrsKeyDigest d;
    SipTrsKeyStore::sDigestFn(key, len, &d);
    if (pid->mSet(&d, (xui16)sizeof(d), &id, cell, ppEntry) == nullptr) {
        store->mGive(cell);
        return sipRtn_NotAlloc;
    }
    return sipRtn_OK;
}

Boolean sipTrsKeyRemove(SipTrsPID* pid, SipTrsKeyStore* store, SipTrsPIDEntry* entry)
{
    xuc8* cell = entry != nullptr && entry->mIsUsed ? static_cast<xuc8*>(entry->mUserPtr) : nullptr;
    if (!pid->mReset(entry))
        return uFalse;
    store->mGive(cell);
    return uTrue;
}

SipTrsPID* sipTrsKeyNewPID(xui32 trsNum, void* userArg, GenUserGrowNotifyFn growFn,
                           GenPIdGrowEachNotifyFn growEachFn)
{
    xui32 beNum = 0, bNum = 0;
    SipTrsEntity::sPIDSize(trsNum, &bNum, &beNum);
    xi32 bGrow = (xi32)(bNum * 20 / 100);
    if (bGrow == 0)
        bGrow = 2;
    return new (std::nothrow)
        SipTrsPID(bNum, beNum, (xui16)sizeof(SipTrsKeyDigest), "SipTrsClientTrsPID", bGrow, -1,
                  nullptr, userArg, genKeyFnDefOver16Byte, growFn, growEachFn);
}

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
