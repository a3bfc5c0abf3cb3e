// Element types and callbacks shared by the container families, and the
// small helpers that go with them.
#pragma once

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenKeyFn.h"

// Called once for every entry or slot record a container creates: id tables
// pass (entry, table), slot arrays and keyed id tables (record or entry, the
// owner's argument).
typedef void (*GenUserPtrNewFn)(void* newEntry, void* arg);
// Called after a set operation grew a container: (container, capacity before).
typedef void (*GenUserGrowNotifyFn)(void* container, xi32 oldCapacity);

class GenUInt {
public:
    xui32 mVal;

    GenUInt(xui32 val = 0) : mVal(val) {}
    GenUInt(const GenUInt&) = default;
    GenUInt& operator=(const GenUInt&) = default;
    ~GenUInt() { mVal = 0; }
};

// An owned heap text; the lists free it, the class itself never does.
class GenString {
public:
    xc8* val;

    GenString() : val(nullptr) {}
    explicit GenString(const char* valArg);
};

class GenStr {
public:
    xc8 mVal[256];

    GenStr() { mVal[0] = 0; }
    ~GenStr() { mVal[0] = 0; }
};

// Smallest prime not below in (2 for 0 and 1); in itself when in is above
// the largest 32-bit prime.
xui32 genUtilGetPrimNum(xui32 in);

// Hex text of str in the module's static 2048-character buffer: groups of
// four bytes, twenty to a line, cut after about 2043 characters.
const xc8* genUtilGetHexDump(const void* str, xui32 len, Boolean dispLen);
// What a log line shows of a payload: its hex text only while payload dumps
// are on, else "<n bytes>". No log level turns them on: what a peer sent may
// carry credentials. They are on when the setting JQ_LOG_PAYLOAD is "1"
// (read once); genUtilPayloadDumpSet overrides it.
const xc8* genUtilPayloadDump(const void* str, xui32 len, Boolean dispLen);
void       genUtilPayloadDumpSet(Boolean on);
// The same text written straight into errorData.string at position at, as
// genErrPut writes; the position after it.
xui32 genErrPutHexDump(xui32 at, const void* str, xui32 len, Boolean dispLen);
// "No Data for key(%s)" with the key's hex text, the miss of the keyed
// shared tables.
inline void genErrSetNoDataForKey(const void* key, xui32 len)
{
    xui32 at = genErrPut(0, "No Data for key(");
    at = genErrPutHexDump(at, key, len, uFalse);
    genErrEnd(genErrPut(at, ")"));
}

Boolean genUtilUIntComp(GenUInt* a, GenUInt* b);
// uTrue when a is below b.
Boolean genUtilUIntSortFunc(GenUInt* a, GenUInt* b);

class GenUIntHashEntry {
public:
    xui32             mKeyLen;
    xc8*              mKey;   // copy of the key, NUL after it
    GenUInt           mObj;
    GenUIntHashEntry* mCdr;
};

// Chained hash table of GenUInt values under byte keys. Grows when the
// average load passes mMaxEntPerBucket; equal keys may be stored more than
// once, and the newest is found first.
class GenUIntHash {
public:
    xui32              mKeyLen;
    GenKeyMethodFn     mMethodFn;
    xui32              mNumBuckets;
    xui32              mMaxEntPerBucket;
    xui32              mGrowNum;
    GenUIntHashEntry** mFirst;
    GenUIntHashEntry*  mIterEntry;
    Boolean            mIsOnKey;
    xui32              mPosOfBucket;
    xui32              mNumHoldData;

    GenUIntHash(xui32 keyLen, GenKeyMethodFn methodFn, xui32 numBucket, xui32 maxEperB,
                xui32 growNum);
    ~GenUIntHash();
    GenUIntHash(const GenUIntHash&) = delete;
    GenUIntHash& operator=(const GenUIntHash&) = delete;

    // Only on a table without buckets (fresh or after mFree).
    void    mInit(xui32 keyLen, GenKeyMethodFn methodFn, xui32 numBucket, xui32 maxEperB,
                  xui32 growNum);
    void    mFree();
    Boolean mInsert(const void* key, GenUInt* base, Boolean isCompVal);
    Boolean mInsert(const void* key, xui32 keyLen, GenUInt* base, Boolean isCompVal);
    Boolean mLookup(const void* key, GenUInt** base);
    Boolean mLookup(const void* key, xui32 keyLen, GenUInt** base);
    Boolean mDelete(const void* key);
    Boolean mDelete(const void* key, xui32 keyLen);
    // Null: walk the whole table; a key: walk that key's bucket, every entry.
    void    mRewind(const void* key);
    Boolean mNext(GenUIntHashEntry** entry);

private:
    void    sGrow();
    Boolean sInsert(const void* key, xui32 keyLen, GenUInt* base, Boolean isCompVal);
    GenUIntHashEntry* sLookup(const void* key, xui32 keyLen);
    Boolean sDelete(const void* key, xui32 keyLen);
};
