// Prime bucket counts, the hex dump for log lines and the GenUInt helpers.

#include "BASE/Gen/GenUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

xc8 s_hexDumpBuf[2048];

bool isPrime(xui64 n)
{
    if (n < 2)
        return false;
    for (xui64 d = 2; d * d <= n; d++) {
        if (n % d == 0)
            return false;
    }
    return true;
}

} // namespace

GenString::GenString(const char* valArg) : val(nullptr)
{
    if (valArg == nullptr)
        return;
    size_t n = strlen(valArg) + 1;
    val = new (std::nothrow) xc8[n];
    if (val)
        memcpy(val, valArg, n);
}

xui32 genUtilGetPrimNum(xui32 in)
{
    if (in < 2)
        return 2;
    // Bounded in 64 bits: a 32-bit bound wraps near 2^32 and would give up
    // at once.
    xui64 stop = (xui64)in + 100000000ull;
    for (xui64 c = in; c < stop && c <= 0xFFFFFFFFull; c++) {
        if (isPrime(c))
            return (xui32)c;
    }
    return in;
}

namespace {

// The hex text of len bytes of str into out from at: bytes in groups of
// four, twenty to a line. No byte starts at or after stop, and nothing goes
// at or after cap; the position after the text.
xui32 putHexDump(xc8* out, xui32 at, xui32 stop, xui32 cap, const void* str, xui32 len, Boolean dispLen)
{
    static const char hex[] = "0123456789abcdef";
    char              head[32];
    const char*       pre = "NULL Input";
    int               preLen = 10;
    if (str != nullptr) {
        preLen = dispLen ? snprintf(head, sizeof(head), "Hex Len (%d)\n", (int)len) : 0;
        pre = head;
    }
    for (int i = 0; i < preLen && at < cap; i++)
        out[at++] = pre[i];
    if (str == nullptr)
        return at;
    const xuc8* p = (const xuc8*)str;
    // Room for all of it: pairs of hex digits from a table, no bound checks.
    xui32 need = len == 0 ? 0 : 2 * len + (len - 1) / 4 + (len - 1) / 20;
    if (len != 0 && at + need <= cap && at + 4 * len <= stop) {
        static const struct Pairs {
            char d[256][2];
            Pairs()
            {
                for (int b = 0; b < 256; b++) {
                    d[b][0] = hex[b >> 4];
                    d[b][1] = hex[b & 0xF];
                }
            }
        } pairs;
        // A group of four bytes is eight digits, stored at once.
        for (xui32 i = 0; i < len; i += 4) {
            if (i != 0) {
                out[at++] = ' ';
                if (i % 20 == 0)
                    out[at++] = '\n';
            }
            if (len - i >= 4) {
                char g[8];
                memcpy(g, pairs.d[p[i]], 2);
                memcpy(g + 2, pairs.d[p[i + 1]], 2);
                memcpy(g + 4, pairs.d[p[i + 2]], 2);
                memcpy(g + 6, pairs.d[p[i + 3]], 2);
                memcpy(out + at, g, 8);
                at += 8;
                continue;
            }
            for (xui32 k = i; k < len; k++, at += 2)
                memcpy(out + at, pairs.d[p[k]], 2);
        }
        return at;
    }
    for (xui32 i = 0; i < len && at < stop; i++) {
        char step[4];
        int  k = 0;
        if (i != 0 && i % 4 == 0) {
            step[k++] = ' ';
            if (i % 20 == 0)
                step[k++] = '\n';
        }
        step[k++] = hex[p[i] >> 4];
        step[k++] = hex[p[i] & 0xF];
        if (at + 4 <= cap) {
            memcpy(out + at, step, 4);
            at += (xui32)k;
            continue;
        }
        for (int j = 0; j < k && at < cap; j++)
            out[at++] = step[j];
    }
    return at;
}

} // namespace

const xc8* genUtilGetHexDump(const void* str, xui32 len, Boolean dispLen)
{
    // Each byte adds at most four characters, so starting none once 2043 are
    // written keeps the text and its NUL inside the buffer.
    xui32 n = putHexDump(s_hexDumpBuf, 0, 2043, sizeof(s_hexDumpBuf) - 1, str, len, dispLen);
    s_hexDumpBuf[n] = 0;
    return s_hexDumpBuf;
}

namespace {
int s_payloadDump = -1; // -1: setting not read yet
} // namespace

void genUtilPayloadDumpSet(Boolean on)
{
    s_payloadDump = on ? 1 : 0;
}

const xc8* genUtilPayloadDump(const void* str, xui32 len, Boolean dispLen)
{
    if (s_payloadDump < 0) {
        const char* v = getenv("JQ_LOG_PAYLOAD");
        s_payloadDump = v != nullptr && strcmp(v, "1") == 0 ? 1 : 0;
    }
    if (s_payloadDump == 1)
        return genUtilGetHexDump(str, len, dispLen);
    snprintf(s_hexDumpBuf, sizeof(s_hexDumpBuf), "<%u bytes>", len);
    return s_hexDumpBuf;
}

xui32 genErrPutHexDump(xui32 at, const void* str, xui32 len, Boolean dispLen)
{
    constexpr xui32 kLast = sizeof(errorData.string) - 1;
    return putHexDump(errorData.string, at, kLast, kLast, str, len, dispLen);
}

Boolean genUtilUIntComp(GenUInt* a, GenUInt* b)
{
    return a->mVal == b->mVal ? uTrue : uFalse;
}

Boolean genUtilUIntSortFunc(GenUInt* a, GenUInt* b)
{
    return a->mVal < b->mVal ? uTrue : uFalse;
}

// ---------------------------------------------------------------------------
// GenUIntHash

GenUIntHash::GenUIntHash(xui32 keyLen, GenKeyMethodFn methodFn, xui32 numBucket, xui32 maxEperB,
                         xui32 growNum)
    : mFirst(nullptr)
{
    mInit(keyLen, methodFn, numBucket, maxEperB, growNum);
}

GenUIntHash::~GenUIntHash()
{
    mFree();
}

void GenUIntHash::mInit(xui32 keyLen, GenKeyMethodFn methodFn, xui32 numBucket, xui32 maxEperB,
                        xui32 growNum)
{
    mKeyLen = keyLen;
    // A bucket count of 0 would make every key function divide by zero.
    mNumBuckets = numBucket ? numBucket : 1;
    mMaxEntPerBucket = maxEperB;
    mGrowNum = growNum;
    mIterEntry = nullptr;
    mIsOnKey = uFalse;
    mPosOfBucket = 0;
    mNumHoldData = 0;
    if (methodFn)
        mMethodFn = methodFn;
    else if (keyLen > 16)
        mMethodFn = genKeyFnDefOver16Byte;
    else if (keyLen > 4 || mNumBuckets >= 256)
        mMethodFn = genKeyFnDefBelow16Byte;
    else
        mMethodFn = genKeyFnLight;
    mFirst = new (std::nothrow) GenUIntHashEntry*[mNumBuckets]();
    if (mFirst == nullptr)
        mNumBuckets = 0;
}

void GenUIntHash::mFree()
{
    if (mFirst) {
        for (xui32 b = 0; b < mNumBuckets; b++) {
            GenUIntHashEntry* e = mFirst[b];
            while (e) {
                GenUIntHashEntry* next = e->mCdr;
                delete[] e->mKey;
                delete e;
                e = next;
            }
        }
        delete[] mFirst;
        mFirst = nullptr;
    }
    mNumBuckets = 0;
    mNumHoldData = 0;
    mIterEntry = nullptr;
    mPosOfBucket = 0;
}

void GenUIntHash::sGrow()
{
    xui64 newNum = (xui64)mNumBuckets + mGrowNum;
    if (newNum == 0 || newNum > 0xFFFFFFFFull)
        return;
    GenUIntHashEntry** heads = new (std::nothrow) GenUIntHashEntry*[newNum]();
    // Without memory the chains only get longer.
    if (heads == nullptr)
        return;
    for (xui32 b = 0; b < mNumBuckets; b++) {
        GenUIntHashEntry* e = mFirst[b];
        while (e) {
            GenUIntHashEntry* next = e->mCdr;
            xui32 nb = mMethodFn(e->mKey, e->mKeyLen, (xui32)newNum);
            e->mCdr = heads[nb];
            heads[nb] = e;
            e = next;
        }
    }
    delete[] mFirst;
    mFirst = heads;
    mNumBuckets = (xui32)newNum;
    // A walk in progress cannot follow the moved chains.
    mIterEntry = nullptr;
    mPosOfBucket = mNumBuckets;
}

Boolean GenUIntHash::sInsert(const void* key, xui32 keyLen, GenUInt* base, Boolean isCompVal)
{
    if (mFirst == nullptr || base == nullptr || (key == nullptr && keyLen != 0))
        return uFalse;
    if ((xui64)mNumHoldData + 1 > (xui64)mNumBuckets * mMaxEntPerBucket)
        sGrow();
    xui32 b = mMethodFn(key, keyLen, mNumBuckets);
    if (isCompVal) {
        for (GenUIntHashEntry* e = mFirst[b]; e; e = e->mCdr) {
            if (e->mKeyLen == keyLen && memcmp(e->mKey, key, keyLen) == 0) {
                genErrSet("same key has already registered");
                return uFalse;
            }
        }
    }
    GenUIntHashEntry* e = new (std::nothrow) GenUIntHashEntry;
    if (e == nullptr)
        return uFalse;
    e->mKey = new (std::nothrow) xc8[keyLen + 1];
    if (e->mKey == nullptr) {
        delete e;
        return uFalse;
    }
    if (keyLen)
        memcpy(e->mKey, key, keyLen);
    e->mKey[keyLen] = 0;
    e->mKeyLen = keyLen;
    e->mObj = *base;
    e->mCdr = mFirst[b];
    mFirst[b] = e;
    mNumHoldData++;
    return uTrue;
}

Boolean GenUIntHash::mInsert(const void* key, GenUInt* base, Boolean isCompVal)
{
    return sInsert(key, mKeyLen, base, isCompVal);
}

Boolean GenUIntHash::mInsert(const void* key, xui32 keyLen, GenUInt* base, Boolean isCompVal)
{
    if (keyLen > mKeyLen) {
        genErrSet("too long key len(%d)/(%d)", keyLen, mKeyLen);
        return uFalse;
    }
    return sInsert(key, keyLen, base, isCompVal);
}

GenUIntHashEntry* GenUIntHash::sLookup(const void* key, xui32 keyLen)
{
    if (mFirst == nullptr || (key == nullptr && keyLen != 0))
        return nullptr;
    xui32 b = mMethodFn(key, keyLen, mNumBuckets);
    for (GenUIntHashEntry* e = mFirst[b]; e; e = e->mCdr) {
        if (e->mKeyLen == keyLen && memcmp(e->mKey, key, keyLen) == 0)
            return e;
    }
    return nullptr;
}

Boolean GenUIntHash::mLookup(const void* key, GenUInt** base)
{
    GenUIntHashEntry* e = sLookup(key, mKeyLen);
    if (e == nullptr || base == nullptr)
        return uFalse;
    *base = &e->mObj;
    return uTrue;
}

Boolean GenUIntHash::mLookup(const void* key, xui32 keyLen, GenUInt** base)
{
    if (keyLen > mKeyLen) {
        genErrSet("too long keyLen (%d)/(%d)", keyLen, mKeyLen);
        return uFalse;
    }
    GenUIntHashEntry* e = sLookup(key, keyLen);
    if (e == nullptr || base == nullptr)
        return uFalse;
    *base = &e->mObj;
    return uTrue;
}

Boolean GenUIntHash::sDelete(const void* key, xui32 keyLen)
{
    if (mFirst != nullptr && (key != nullptr || keyLen == 0)) {
        xui32 b = mMethodFn(key, keyLen, mNumBuckets);
        for (GenUIntHashEntry** pp = &mFirst[b]; *pp; pp = &(*pp)->mCdr) {
            GenUIntHashEntry* e = *pp;
            if (e->mKeyLen == keyLen && memcmp(e->mKey, key, keyLen) == 0) {
                *pp = e->mCdr;
                if (mIterEntry == e)
                    mIterEntry = e->mCdr;
                delete[] e->mKey;
                delete e;
                mNumHoldData--;
                return uTrue;
            }
        }
    }
    genErrSet("not in the hash entry");
    return uFalse;
}

Boolean GenUIntHash::mDelete(const void* key)
{
    return sDelete(key, mKeyLen);
}

Boolean GenUIntHash::mDelete(const void* key, xui32 keyLen)
{
    if (keyLen > mKeyLen) {
        genErrSet("too long keyLen (%d)/(%d)", keyLen, mKeyLen);
        return uFalse;
    }
    return sDelete(key, keyLen);
}

void GenUIntHash::mRewind(const void* key)
{
    mIterEntry = nullptr;
    if (mFirst == nullptr) {
        mPosOfBucket = 0;
        return;
    }
    if (key) {
        mIsOnKey = uTrue;
        mPosOfBucket = mMethodFn(key, mKeyLen, mNumBuckets);
        mIterEntry = mFirst[mPosOfBucket];
        return;
    }
    mIsOnKey = uFalse;
    for (mPosOfBucket = 0; mPosOfBucket < mNumBuckets; mPosOfBucket++) {
        if (mFirst[mPosOfBucket]) {
            mIterEntry = mFirst[mPosOfBucket];
            return;
        }
    }
}

Boolean GenUIntHash::mNext(GenUIntHashEntry** entry)
{
    if (entry == nullptr)
        return uFalse;
    while (mIterEntry == nullptr) {
        if (mIsOnKey || mFirst == nullptr || mPosOfBucket + 1 >= mNumBuckets ||
            mPosOfBucket >= mNumBuckets) {
            *entry = nullptr;
            return uFalse;
        }
        mPosOfBucket++;
        mIterEntry = mFirst[mPosOfBucket];
    }
    *entry = mIterEntry;
    mIterEntry = mIterEntry->mCdr;
    return uTrue;
}
