// Byte trie over two id tables.

#include "BASE/Gen/GenTrie.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

inline GenTrieCell valueCell(xi32 id)
{
    return GenTrieCell{genTrieCellTypeValue, id, uTrue};
}

inline GenTrieCell planeCell(xi32 id)
{
    return GenTrieCell{genTrieCellTypePlane, id, uTrue};
}

inline xui64 load8(const xuc8* p)
{
    xui64 w;
    memcpy(&w, p, sizeof w);
    return w;
}

// V sits in a value cell at depth idx, so its first idx + 1 bytes are the
// key's; the rest must match too, and the length exactly. Header names are
// a few dozen bytes at most: word compares beat a call to memcmp, and the
// last word may overlap bytes already known to match.
inline bool sameKey(const GenTrieValue* v, const xuc8* key, xui32 keyLen, xui32 idx)
{
    if (v->mKeyLen != keyLen)
        return false;
    const xuc8* a = v->mKey;
    xui32 at = idx + 1;
    if (keyLen < 8) {
        for (; at < keyLen; at++)
            if (a[at] != key[at])
                return false;
        return true;
    }
    for (; at + 8 < keyLen; at += 8)
        if (load8(a + at) != load8(key + at))
            return false;
    return load8(a + keyLen - 8) == load8(key + keyLen - 8);
}

// The id tables' lookup without its failure text, its fields read once per
// walk: the walk asks it first and goes back to the table's own lookup
// only to write the text.
template <class X>
struct UsedAt {
    GenUIdEntry<X>* const* mEntry;
    xi64                   mMin;
    xui64                  mNum;

    explicit UsedAt(const GenUId<X>* t)
        : mEntry(t->mEntry), mMin(t->mMinBucketIndex), mNum(t->mMaxBucketNum)
    {
    }
    X* operator()(xi32 id) const
    {
        xui64 pos = (xui64)((xi64)id - mMin);
        if (pos >= mNum)
            return nullptr;
        GenUIdEntry<X>* e = mEntry[pos];
        return e->mIsUsed ? &e->mBase : nullptr;
    }
};

inline Boolean notUsedKey()
{
    genErrEnd(genErrPut(0, "not used key"));
    return uFalse;
}

// Follows a used cell to the plane or the value it names (the other left
// null); uFalse, with a text, when it names neither.
Boolean followCell(const GenTrieCell& c, GenTrie* pTrie, GenTriePlane** plane, GenTrieValue** val)
{
    *plane = nullptr;
    *val = nullptr;
    if (c.mType == genTrieCellTypePlane) {
        *plane = pTrie->sPlane(c.mKey);
        if (*plane == nullptr) {
            genErrSet("get next plane(%u) fail", (unsigned)c.mKey);
            return uFalse;
        }
        return uTrue;
    }
    if (c.mType != genTrieCellTypeValue) {
        genErrSet("unknown cell type [%u]", (unsigned)c.mType);
        return uFalse;
    }
    *val = pTrie->sValue(c.mKey);
    if (*val == nullptr) {
        genErrSet("invalid value ID(%u)", (unsigned)c.mKey);
        return uFalse;
    }
    return uTrue;
}

// The lookup walk from plane, idx key bytes already consumed. A key found
// in a value cell gives its record too; one ending at a plane only the id
// its cell holds (*val null).
Boolean walk(GenTriePlane* plane, const xuc8* key, xui32 keyLen, GenTrie* pTrie, xui32 idx,
             xui32* valID, GenTrieValue** val)
{
    const UsedAt<GenTriePlane> planeAt(pTrie->mPlanes);
    const UsedAt<GenTrieValue> valueAt(pTrie->mValues);
    for (xui32 d = idx;; d++) {
        if (d == keyLen) {
            const GenTrieCell& t = plane->mThis;
            if (!t.mIsUsed || t.mKey < 0)
                return notUsedKey();
            if (t.mType != genTrieCellTypeValue) {
                genErrSet("this cell have invalid type[%u]", (unsigned)t.mType);
                return uFalse;
            }
            *valID = (xui32)t.mKey;
            *val = nullptr;
            return uTrue;
        }
        const GenTrieCell& c = plane->mCells[key[d]];
        if (!c.mIsUsed)
            return notUsedKey();
        if (c.mType == genTrieCellTypePlane) {
            if (GenTriePlane* next = planeAt(c.mKey)) {
                plane = next;
                continue;
            }
        } else if (c.mType == genTrieCellTypeValue) {
            if (GenTrieValue* v = valueAt(c.mKey)) {
                if (!sameKey(v, key, keyLen, d))
                    return notUsedKey();
                *valID = (xui32)v->mID;
                *val = v;
                return uTrue;
            }
        }
        // Only a damaged trie gets here; the full step writes the text.
        GenTriePlane* p = nullptr;
        GenTrieValue* v = nullptr;
        followCell(c, pTrie, &p, &v);
        return uFalse;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Value records

Boolean GenTrieValue::mInit(xui32 maxKeyLen, xui32 maxValueLen)
{
    delete[] mKey;
    delete[] static_cast<xuc8*>(mValue);
    // A value buffer even for empty values, so that null only means failure.
    mKey = new (std::nothrow) xuc8[maxKeyLen]();
    mValue = new (std::nothrow) xuc8[maxValueLen ? maxValueLen : 1]();
    if (mKey && mValue)
        return uTrue;
    genErrSet("memory allocation fail. mKey(%p) = calloc(%u)  mValue(%p) = calloc(%u) fail. "
              "err(%u:%s)",
              (void*)mKey, maxKeyLen, mValue, maxValueLen, (unsigned)ENOMEM, strerror(ENOMEM));
    delete[] mKey;
    delete[] static_cast<xuc8*>(mValue);
    mKey = nullptr;
    mValue = nullptr;
    return uFalse;
}

void genTrieValueNewFn(void* newEntry, void* table)
{
    GenTrieValueUIDEntry* e = static_cast<GenTrieValueUIDEntry*>(newEntry);
    GenTrie* trie = static_cast<GenTrie*>(static_cast<GenTrieValueUID*>(table)->mUserPtr);
    e->mBase.mInit(trie->mMaxKeyLen, trie->mMaxValueLen);
}

// ---------------------------------------------------------------------------
// Planes

void GenTriePlane::mInit(xi32 id)
{
    mID = id;
    mUsedNum = 0;
    memset(mCells, 0, sizeof(mCells));
    memset(&mThis, 0, sizeof(mThis));
}

Boolean GenTriePlane::mGetTrieValue(const xuc8* key, xui32 keyLen, GenTrie* pTrie,
                                    GenTrieValue** ppVal, xui32 idx)
{
    if (idx == keyLen) {
        if (mThis.mIsUsed) {
            genErrSet("already used value");
            return uFalse;
        }
        GenTrieValue* v = pTrie->sNewValue();
        if (v == nullptr)
            return uFalse;
        mThis = valueCell(v->mID);
        mUsedNum++;
        *ppVal = v;
        return uTrue;
    }

    GenTrieCell& c = mCells[key[idx]];
    if (!c.mIsUsed) {
        GenTrieValue* v = pTrie->sNewValue();
        if (v == nullptr)
            return uFalse;
        c = valueCell(v->mID);
        mUsedNum++;
        *ppVal = v;
        return uTrue;
    }
    GenTriePlane* next = nullptr;
    GenTrieValue* held = nullptr;
    if (!followCell(c, pTrie, &next, &held))
        return uFalse;
    if (next)
        return next->mGetTrieValue(key, keyLen, pTrie, ppVal, idx + 1);
    if (sameKey(held, key, keyLen, idx)) {
        genErrSet("already used value");
        return uFalse;
    }
    // Split: the held key moves one level down and the walk goes on there,
    // splitting again while the two keys still agree.
    GenTriePlane* split = pTrie->sNewPlane();
    if (split == nullptr)
        return uFalse;
    if (held->mKeyLen == idx + 1)
        split->mThis = valueCell(held->mID);
    else
        split->mCells[held->mKey[idx + 1]] = valueCell(held->mID);
    split->mUsedNum = 1;
    if (!split->mGetTrieValue(key, keyLen, pTrie, ppVal, idx + 1)) {
        pTrie->mPlanes->mReset(split->mID);
        return uFalse;
    }
    c = planeCell(split->mID);
    return uTrue;
}

Boolean GenTriePlane::mFindValID(const xuc8* key, xui32 keyLen, GenTrie* pTrie, xui32* valID,
                                 xui32 idx)
{
    GenTrieValue* v = nullptr;
    return walk(this, key, keyLen, pTrie, idx, valID, &v);
}

Boolean GenTriePlane::mReset(const xuc8* key, xui32 keyLen, GenTrie* pTrie, Boolean* cleared,
                             xui32 idx)
{
    *cleared = uFalse;
    if (idx == keyLen) {
        if (!mThis.mIsUsed || mThis.mType != genTrieCellTypeValue || mThis.mKey < 0) {
            genErrSet("not used key");
            return uFalse;
        }
        pTrie->mValues->mReset(mThis.mKey);
        mThis.mIsUsed = uFalse;
        mUsedNum--;
    } else {
        GenTrieCell& c = mCells[key[idx]];
        if (!c.mIsUsed) {
            genErrSet("not used key");
            return uFalse;
        }
        GenTriePlane* next = nullptr;
        GenTrieValue* v = nullptr;
        if (!followCell(c, pTrie, &next, &v))
            return uFalse;
        if (next) {
            Boolean below = uFalse;
            if (!next->mReset(key, keyLen, pTrie, &below, idx + 1))
                return uFalse;
            if (!below)
                return uTrue;
        } else {
            if (!sameKey(v, key, keyLen, idx)) {
                genErrSet("not used key");
                return uFalse;
            }
            pTrie->mValues->mReset(v->mID);
        }
        c.mIsUsed = uFalse;
        mUsedNum--;
    }
    if (mUsedNum == 0) {
        pTrie->mPlanes->mReset(mID);
        *cleared = uTrue;
    }
    return uTrue;
}

// ---------------------------------------------------------------------------
// The trie

GenTrie::GenTrie(xui32 maxKeyLen, xui32 maxValueLen, xui32 planeNum, xui32 valueNum)
    : mPlanes(nullptr), mValues(nullptr), mIsValid(uFalse), mMaxKeyLen(maxKeyLen),
      mMaxValueLen(maxValueLen), mMaxPlaneNum(planeNum), mMaxValueNum(valueNum)
{
    if (maxKeyLen == 0 || planeNum == 0 || valueNum == 0) {
        genErrSet("invalid input. maxKeyLen(%u) planeNum(%u) valueNum(%u)", maxKeyLen, planeNum,
                  valueNum);
        return;
    }
    mPlanes = new (std::nothrow) GenTriePlaneUID(0, planeNum, nullptr, (xi32)planeNum);
    if (mPlanes == nullptr || !mPlanes->mIsValid) {
        genErrSet("new GenTrieePlaneUID() fail. err(%u:%s)", (unsigned)ENOMEM, strerror(ENOMEM));
        return;
    }
    mValues = new (std::nothrow)
        GenTrieValueUID(0, valueNum, nullptr, (xi32)valueNum, genTrieValueNewFn, this);
    if (mValues == nullptr || !mValues->mIsValid) {
        genErrSet("new GenTrieValueUID() fail. err(%u:%s)", (unsigned)ENOMEM, strerror(ENOMEM));
        return;
    }
    if (!mSetRoot())
        return;
    mIsValid = uTrue;
}

GenTrie::~GenTrie()
{
    // The buffers are ours, not the value table's.
    if (mValues) {
        for (xui32 pos = 0; pos < mValues->mMaxBucketNum; pos++) {
            GenTrieValueUIDEntry* e = nullptr;
            if (!mValues->mFindEntry(pos, &e))
                continue;
            delete[] e->mBase.mKey;
            delete[] static_cast<xuc8*>(e->mBase.mValue);
            e->mBase.mKey = nullptr;
            e->mBase.mValue = nullptr;
        }
    }
    delete mValues;
    delete mPlanes;
    mValues = nullptr;
    mPlanes = nullptr;
}

GenTriePlane* GenTrie::sPlane(xi32 id)
{
    GenTriePlane* p = nullptr;
    return mPlanes->mFind(id, &p) ? p : nullptr;
}

GenTrieValue* GenTrie::sValue(xi32 id)
{
    GenTrieValue* v = nullptr;
    return mValues->mFind(id, &v) ? v : nullptr;
}

GenTriePlane* GenTrie::sNewPlane()
{
    xi32 id = -1;
    GenTriePlane* p = nullptr;
    if (!mPlanes->mPreSet(&id, &p)) {
        genErrSet("new assign plane fail");
        return nullptr;
    }
    p->mInit(id);
    return p;
}

GenTrieValue* GenTrie::sNewValue()
{
    xi32 id = -1;
    GenTrieValue* v = nullptr;
    if (!mValues->mPreSet(&id, &v)) {
        genErrSet("new assign value fail");
        return nullptr;
    }
    // An entry whose buffers could not be had at its creation tries once
    // more; failing again it is given back, never handed a key.
    if ((v->mKey == nullptr || v->mValue == nullptr) && !v->mInit(mMaxKeyLen, mMaxValueLen)) {
        mValues->mReset(id);
        return nullptr;
    }
    v->mID = id;
    return v;
}

Boolean GenTrie::mSetRoot()
{
    GenTriePlane* root = nullptr;
    if (mPlanes == nullptr || !mPlanes->mPreISet(0, &root, &mRootEntry)) {
        genErrSet("set root plane fail (%u).", 0u);
        return uFalse;
    }
    root->mInit(0);
    // The sentinel keeps the root from ever emptying.
    root->mThis = valueCell(-1);
    root->mUsedNum = 1;
    return uTrue;
}

GenTriePlane* GenTrie::mGetRoot()
{
    if (mPlanes == nullptr)
        return nullptr;
    GenTriePlane* root = sPlane(0);
    if (root == nullptr)
        genErrSet("get root plane fail");
    return root;
}

GenTriePlane* GenTrie::sRootOrFail()
{
    GenTriePlane* root = mGetRoot();
    if (root == nullptr)
        genErrSet("this MemoryMap(%p) is invalid. No have root plane", (void*)this);
    return root;
}

Boolean GenTrie::mSet(const void* key, xui32 keyLen, const void* val, xui32 valLen, xui32* rIdx)
{
    if (key == nullptr || keyLen == 0) {
        genErrSet("invalid null input . key(%p) keyLen(%u)", key, keyLen);
        return uFalse;
    }
    if (valLen != 0 && val == nullptr) {
        genErrSet("invalid input. valLen(%u) != 0 && val(%p) == 0", valLen, val);
        return uFalse;
    }
    if (keyLen > mMaxKeyLen || valLen > mMaxValueLen) {
        genErrSet("keyLen(%u) over maxKeyLen(%u) or valLen(%u) over maxValueLen(%u)", keyLen,
                  mMaxKeyLen, valLen, mMaxValueLen);
        return uFalse;
    }
    GenTriePlane* root = sRootOrFail();
    if (root == nullptr)
        return uFalse;
    // A new key moves the ones it shares a plane with.
    sForgetRecent();
    GenTrieValue* v = nullptr;
    if (!root->mGetTrieValue(static_cast<const xuc8*>(key), keyLen, this, &v, 0))
        return uFalse;
    // First the index: the header registry stores values that hold it.
    if (rIdx)
        *rIdx = (xui32)v->mID;
    v->mKeyLen = keyLen;
    memcpy(v->mKey, key, keyLen);
    v->mValLen = valLen;
    if (valLen)
        memcpy(v->mValue, val, valLen);
    return uTrue;
}

Boolean GenTrie::mFind(const void* key, xui32 keyLen, void** val, xui32* valLen)
{
    if (key == nullptr || keyLen == 0 || val == nullptr || valLen == nullptr) {
        genErrSet("invalid null input . key(%p) keyLen(%u) val(%p) valLen(%p)", key, keyLen,
                  (void*)val, (void*)valLen);
        return uFalse;
    }
    if (keyLen > mMaxKeyLen) {
        genErrSet("keyLen(%u) over maxKeyLen(%u)", keyLen, mMaxKeyLen);
        return uFalse;
    }
    const xuc8* k = static_cast<const xuc8*>(key);
    Recent*     r = nullptr;
    if (keyLen <= sizeof(r->mKey)) {
        r = &mRecent[sRecentSlot(k, keyLen)];
        for (int way = 0; way < 2; way++)
            if (r[way].mKeyLen == keyLen && memcmp(r[way].mKey, k, keyLen) == 0) {
                *val = r[way].mVal;
                *valLen = r[way].mValLen;
                return uTrue;
            }
    }
    GenTriePlane* root = mRootEntry && mRootEntry->mIsUsed ? &mRootEntry->mBase : sRootOrFail();
    if (root == nullptr)
        return uFalse;
    xui32 id = 0;
    GenTrieValue* v = nullptr;
    if (!walk(root, k, keyLen, this, 0, &id, &v))
        return uFalse;
    // A key ending at a plane brings only the id of its value.
    if (v == nullptr && (v = UsedAt<GenTrieValue>(mValues)((xi32)id)) == nullptr &&
        (v = sValue((xi32)id)) == nullptr) {
        genErrSet("find value fail. valID(%u)", id);
        return uFalse;
    }
    *val = v->mValue;
    *valLen = v->mValLen;
    if (r != nullptr) {
        // The newer of the pair first; the older makes room.
        if (r->mKeyLen != 0)
            r[1] = r[0];
        r->mVal = v->mValue;
        r->mValLen = v->mValLen;
        r->mKeyLen = keyLen;
        memcpy(r->mKey, k, keyLen);
    }
    return uTrue;
}

xui32 GenTrie::sRecentSlot(const xuc8* key, xui32 keyLen)
{
    // The first slot of the key's pair. The first and the last eight bytes (overlapping in a short key) and
    // the length: names that share a prefix differ at the end.
    xui64 a = 0;
    xui64 b = 0;
    if (keyLen >= 8) {
        a = load8(key);
        b = load8(key + keyLen - 8);
    } else {
        memcpy(&a, key, keyLen);
        b = a >> 8;
    }
    xui64 h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ keyLen;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    static_assert(kRecentNum == 128, "64 pairs: six bits of the hash");
    return (xui32)(h >> 58) * 2;
}

xui64 GenTrie::sNewStamp()
{
    // One sequence for every trie: a trie made where another was freed
    // does not take up its stamps.
    static std::atomic<xui64> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void GenTrie::sForgetRecent()
{
    mChangeStamp = sNewStamp();
    for (Recent& r : mRecent)
        r.mKeyLen = 0;
}

Boolean GenTrie::mFind(xui32 rIdx, void** val, xui32* valLen)
{
    if (val == nullptr || valLen == nullptr) {
        genErrSet("invalid null input, val(%p) valLen(%p)", (void*)val, (void*)valLen);
        return uFalse;
    }
    if (mValues == nullptr) {
        genErrSet("this MemoryMap(%p) is invalid. No have root plane", (void*)this);
        return uFalse;
    }
    GenTrieValue* v = sValue((xi32)rIdx);
    if (v == nullptr)
        return uFalse;
    *val = v->mValue;
    *valLen = v->mValLen;
    return uTrue;
}

Boolean GenTrie::mReset(const void* key, xui32 keyLen)
{
    if (key == nullptr || keyLen == 0) {
        genErrSet("invalid null input . key(%p) keyLen(%u)", key, keyLen);
        return uFalse;
    }
    if (keyLen > mMaxKeyLen) {
        genErrSet("keyLen(%u) over maxKeyLen(%u)", keyLen, mMaxKeyLen);
        return uFalse;
    }
    GenTriePlane* root = sRootOrFail();
    if (root == nullptr)
        return uFalse;
    sForgetRecent();
    Boolean cleared = uFalse;
    return root->mReset(static_cast<const xuc8*>(key), keyLen, this, &cleared, 0);
}

void GenTrie::mClean()
{
    if (mPlanes == nullptr || mValues == nullptr)
        return;
    sForgetRecent();
    mPlanes->mClean();
    mValues->mClean();
    mSetRoot();
}
