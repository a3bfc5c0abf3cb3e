// Exact-match map from byte strings to byte values: a 256-way trie of
// planes in which a key descends only as deep as it must to differ from
// every other stored key; below that point it lives whole in its value
// record. Every stored value has an index that finds it again without the
// key. Planes and values live in two id tables; each value entry owns key
// and value buffers of the trie's maximum sizes, made once and reused.
#pragma once

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenUId.h"

class GenTrie;
class GenTrieValue;

enum GenTrieCellType {
    genTrieCellTypePlane = 1,
    genTrieCellTypeValue = 2,
};

struct GenTrieCell {
    GenTrieCellType mType;
    xi32            mKey;  // plane or value id
    Boolean         mIsUsed;
};

class GenTriePlane {
public:
    xi32        mID;
    xui32       mUsedNum;    // cells in use, mThis included
    GenTrieCell mCells[256];
    GenTrieCell mThis;       // the value of the key that ends at this plane

    // idx is the number of key bytes consumed above this plane.
    Boolean mGetTrieValue(const xuc8* key, xui32 keyLen, GenTrie* pTrie, GenTrieValue** ppVal,
                          xui32 idx);
    Boolean mFindValID(const xuc8* key, xui32 keyLen, GenTrie* pTrie, xui32* valID, xui32 idx);
    // *cleared: this plane became empty and was given back.
    Boolean mReset(const xuc8* key, xui32 keyLen, GenTrie* pTrie, Boolean* cleared, xui32 idx);
    void    mInit(xi32 id);
};

class GenTrieValue {
public:
    xi32  mID;
    xuc8* mKey;      // mMaxKeyLen bytes
    xui32 mKeyLen;
    void* mValue;    // mMaxValueLen bytes
    xui32 mValLen;

    Boolean mInit(xui32 maxKeyLen, xui32 maxValueLen);
};

using GenTriePlaneUID      = GenUId<GenTriePlane>;
using GenTriePlaneUIDEntry = GenUIdEntry<GenTriePlane>;
using GenTrieValueUID      = GenUId<GenTrieValue>;
using GenTrieValueUIDEntry = GenUIdEntry<GenTrieValue>;

// Gives every value entry the value table creates its two buffers; the
// table's mUserPtr is the trie.
void genTrieValueNewFn(void* newEntry, void* table);

class GenTrie {
public:
    GenTriePlaneUID* mPlanes;
    GenTrieValueUID* mValues;
    Boolean          mIsValid;
    xui32            mMaxKeyLen;
    xui32            mMaxValueLen;
    xui32            mMaxPlaneNum;
    xui32            mMaxValueNum;

    // maxKeyLen, planeNum and valueNum must be non-zero; maxValueLen 0
    // allows empty values only.
    GenTrie(xui32 maxKeyLen, xui32 maxValueLen, xui32 planeNum, xui32 valueNum);
    ~GenTrie();
    GenTrie(const GenTrie&) = delete;
    GenTrie& operator=(const GenTrie&) = delete;

    // *rIdx is written before the value is copied, so a value may carry its
    // own index. A key already stored is refused and keeps its value.
    Boolean       mSet(const void* key, xui32 keyLen, const void* val, xui32 valLen, xui32* rIdx);
    // *val points into the trie; good while the key stays stored.
    Boolean       mFind(const void* key, xui32 keyLen, void** val, xui32* valLen);
    Boolean       mFind(xui32 rIdx, void** val, xui32* valLen);
    Boolean       mReset(const void* key, xui32 keyLen);
    void          mClean();
    GenTriePlane* mGetRoot();
    Boolean       mSetRoot();

    // Steps of the plane walks.
    GenTriePlane* sPlane(xi32 id);
    GenTrieValue* sValue(xi32 id);
    GenTriePlane* sNewPlane();
    GenTrieValue* sNewValue();
    // The first of the two recent-key slots of a key of keyLen bytes (1 or more).
    static xui32 sRecentSlot(const xuc8* key, xui32 keyLen);
    // Differs after every change of this trie, and from the stamp of every
    // other trie: a value pointer found under one stamp is still the value
    // of that key while the stamp stays the same.
    xui64 mStamp() const { return mChangeStamp; }

private:
    GenTriePlane* sRootOrFail();
    void          sForgetRecent();

    // Every lookup starts here; the entry stays put while the trie lives.
    GenTriePlaneUIDEntry* mRootEntry = nullptr;

    // Keys found lately, one line each in a pair of slots chosen by their
    // bytes: a hit reads those lines instead of walking cold planes, which
    // a reader by name (the SIP header registry) would do on every call.
    // Only keys that fit are kept; every change of the trie empties them.
    struct alignas(64) Recent {
        void* mVal;
        xui32 mValLen;
        xui32 mKeyLen;   // 0: empty
        xuc8  mKey[48];
    };
    static constexpr xui32 kRecentNum = 128;
    Recent mRecent[kRecentNum] = {};
    static xui64 sNewStamp();
    xui64        mChangeStamp = sNewStamp();
};
