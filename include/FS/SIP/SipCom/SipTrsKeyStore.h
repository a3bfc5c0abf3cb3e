// The bytes of the transaction matching keys.
//
// The key index (SipTrsPID) holds a 24-byte digest of each key: its length
// and two 64-bit hashes. The key itself lives here, in a cell of its own
// that the index entry points to (its mUserPtr), and a digest found in the
// index counts only when the cell holds the same bytes: no key is cut, and
// two keys never match unless they are equal. Cells are counted per key, not
// per index entry, and most keys (branch, method, sent-by, side) fit a small
// one; the rest (RFC 2543 keys, long branches or hosts) take a large one.
// Both sizes are made for the table's size at start and grow by a chunk when
// one runs dry, so storing a key copies it and allocates nothing. The cells
// are blocks of the generic block pool. An index entry holds its cell's
// address (mUserPtr), which the lookup reads without the store, and the
// pool's id of it (mUserId), which the give takes: only the entry that took
// a cell gives it back, and a second give of it is refused.
#pragma once

#include "BASE/Gen/GenBlockPool.h"
#include "FS/SIP/SipCom/SipTrs.h"

struct SipTrsKeyDigest {
    xui32 mLen;
    xui32 mZero;
    xui64 mHash[2];
};
static_assert(sizeof(SipTrsKeyDigest) == 24, "digest is the index's key");

typedef void (*SipTrsKeyDigestFn)(const xuc8* key, xui32 len, SipTrsKeyDigest* out);

// The digest the index stores for a key.
void sipTrsKeyDigest(const xuc8* key, xui32 len, SipTrsKeyDigest* out);

class SipTrsKeyStore {
public:
    // A cell is the key's length (two bytes) and its bytes.
    static constexpr xui32 SMALL_CELL = 96;
    static constexpr xui32 SMALL_KEY = SMALL_CELL - 2;
    static constexpr xui32 LARGE_CELL = 520;
    static constexpr xui32 LARGE_KEY = SIP_TRS_KEY_LEN - 1;

    // The digest of every key stored and looked up; tests replace it.
    static SipTrsKeyDigestFn sDigestFn;

    // Small cells for keyNum keys; large ones for a 64th of them (16 at
    // least).
    explicit SipTrsKeyStore(xui32 keyNum);
    ~SipTrsKeyStore();
    SipTrsKeyStore(const SipTrsKeyStore&) = delete;
    SipTrsKeyStore& operator=(const SipTrsKeyStore&) = delete;

    // A cell holding the key, its id in *id; null for a key longer than
    // LARGE_KEY or when no memory is left for a new chunk.
    xuc8* mTake(const xuc8* key, xui32 len, GenBlockId* id);
    // False, nothing freed, for 0 and for an id not out (given before, its
    // cell maybe taken again since: counted in mStale).
    bool  mGive(GenBlockId id) { return mPool.mGive(id); }
    xui64 mStale() const { return mPool.mStale; }
    // Cells made so far (free or in use) and their bytes.
    xui32 mCells(bool large) const { return mPool.mCount(large ? kLarge : kSmall); }
    xui64 mBytes() const;

    static xui32       sLen(const xuc8* cell);
    static const xuc8* sBytes(const xuc8* cell) { return cell + 2; }
    static bool        sSame(const xuc8* cell, const xuc8* key, xui32 len);

    Boolean mIsValid;

private:
    enum { kSmall = 0, kLarge = 1 };
    GenBlockPool mPool;
};

// The key index and its store together. The entry of a key: the digest picks
// the entry, its cell confirms it; null when the key is not stored.
SipTrsPIDEntry* sipTrsKeyFind(SipTrsPID* pid, const xuc8* key, xui32 len);
// Stores the key under id; the new entry in *ppEntry. sipRtn_NotAlloc when a
// key of the same digest is stored (equal or not) or no cell can be had,
// with the reason in errorData.
SipRtn sipTrsKeyAdd(SipTrsPID* pid, SipTrsKeyStore* store, const xuc8* key, xui32 len, SipTrsId id,
                    SipTrsPIDEntry** ppEntry);
// Removes a stored entry and gives its cell back; uFalse, with errorData
// set, for an entry not in use.
Boolean sipTrsKeyRemove(SipTrsPID* pid, SipTrsKeyStore* store, SipTrsPIDEntry* entry);
// The index built for trsNum transactions (0: the table's 128).
SipTrsPID* sipTrsKeyNewPID(xui32 trsNum, void* userArg, GenUserGrowNotifyFn growFn,
                           GenPIdGrowEachNotifyFn growEachFn);
// Bytes the index and its store hold: buckets, entries with their key
// buffers, and cells.
xui64 sipTrsKeyIndexBytes(const SipTrsPID* pid, const SipTrsKeyStore* store);
