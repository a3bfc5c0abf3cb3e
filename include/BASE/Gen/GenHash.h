// Heap hash tables: chained buckets that grow by a fixed number of buckets,
// keyed by an unsigned 32-bit integer (UPHash, UOHash) or by a text that the
// table copies (SPHash, SOHash). The P forms hold the caller's object
// pointers and can release them; the O forms hold a copy of each value.
//
// Each table carries one iterator. Deleting the entry that next() delivered
// last leaves the iterator on its successor, so a walk may delete as it goes.
// A growth rebuilds the chains (reversing the order of entries that share a
// chain) and restarts a walk in progress from bucket 0.
//
// A text table keeps each key copy in its entry's own block, right after the
// entry: a look-up then reads one block per entry it passes, not two.
//
// Instances are aliases (end of this file): GenUIntUPHash, GenStrSOHash, ...
#pragma once

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "BASE/Com/ComType.h"
#include "BASE/Gen/GenKeyFn.h"
#include "BASE/Gen/GenUtil.h"

enum GEN_ITER_STATE {
    IterBefore = 0,  // nothing delivered yet
    IterDuring = 1,  // entry is the entry delivered last
    IterAfter  = 2,  // the walk has ended
};

// Key kinds. Type is what an entry stores, Arg what the operations take.
struct GenHashUIntKey {
    typedef xui32 Type;
    typedef xui32 Arg;

    static xui32 sHash(GenKeyMethodFn fn, Arg key, xui32 numBuckets)
    {
        return fn(&key, sizeof(key), numBuckets);
    }
    static xui32 sBucket(const GenBucketOf& b, Arg key) { return b.mOf(&key, sizeof(key)); }
    static Boolean sEqual(Type a, Arg b) { return a == b ? uTrue : uFalse; }
    // Never fails for integers; the text kind may run out of memory.
    static Boolean sCopy(Type* dst, Arg src)
    {
        *dst = src;
        return uTrue;
    }
    static void sRelease(Type* key) { *key = 0; }

    template <class E, class V>
    static E* sNewEntry(Arg key, const V& base, E* next)
    {
        E* e = new (std::nothrow) E(base, next);
        if (e != nullptr)
            e->key = key;
        return e;
    }
    template <class E>
    static void sFreeEntry(E* e)
    {
        sRelease(&e->key);
        delete e;
    }
};

struct GenHashStrKey {
    typedef char*       Type;
    typedef const char* Arg;

    static xui32 sHash(GenKeyMethodFn fn, Arg key, xui32 numBuckets)
    {
        return fn(key, (xui32)strlen(key), numBuckets);
    }
    static xui32 sBucket(const GenBucketOf& b, Arg key) { return b.mOf(key, (xui32)strlen(key)); }
    static Boolean sEqual(Type a, Arg b)
    {
        return (a == b || strcmp(a, b) == 0) ? uTrue : uFalse;
    }
    static Boolean sCopy(Type* dst, Arg src)
    {
        size_t n = strlen(src) + 1;
        char* p = new (std::nothrow) char[n];
        if (p == nullptr)
            return uFalse;
        memcpy(p, src, n);
        *dst = p;
        return uTrue;
    }
    static void sRelease(Type* key)
    {
        delete[] *key;
        *key = nullptr;
    }

    template <class E, class V>
    static E* sNewEntry(Arg key, const V& base, E* next)
    {
        size_t n = strlen(key) + 1;
        void*  raw = ::operator new(sizeof(E) + n, std::nothrow);
        if (raw == nullptr)
            return nullptr;
        E* e = new (raw) E(base, next);
        e->key = reinterpret_cast<char*>(e + 1);
        memcpy(e->key, key, n);
        return e;
    }
    // The key copy goes with the block; e->key is not looked at.
    template <class E>
    static void sFreeEntry(E* e)
    {
        e->~E();
        ::operator delete(static_cast<void*>(e));
    }
};

// Releasing an object that a pointer table hands over. A GenString owns its
// text, which its class does not free by itself.
template <class X>
inline void genHashObjRelease(X* obj)
{
    delete obj;
}
template <>
inline void genHashObjRelease<GenString>(GenString* obj)
{
    delete[] obj->val;
    obj->val = nullptr;
    delete obj;
}

template <class K, class V>
struct GenHashEntry {
    typename K::Type key;
    V                obj;
    GenHashEntry*    chain;

    GenHashEntry(const V& base, GenHashEntry* next) : key(), obj(base), chain(next) {}
};

template <class K, class V>
class GenHashTable;

template <class K, class V>
struct GenHashIterState {
    typedef GenHashEntry<K, V> Entry;

    GenHashTable<K, V>* parent = nullptr;
    GEN_ITER_STATE      state = IterBefore;
    Boolean             onKey = uFalse;
    xi32                bucket = -1;
    typename K::Type    key{};
    Boolean             thereAlready = uFalse;
    Entry*              entry = nullptr;

    // The step of next() without delivering; with force a pending
    // thereAlready does not hold it back.
    Boolean advance(Boolean force);
    // Moves the iterator off an entry that is being unlinked.
    void    avoid(Entry* entryArg);

private:
    Boolean sNextBucket(xi32 from);
};

// What the four forms share; V is X* (pointer tables) or X (object tables).
template <class K, class V>
class GenHashTable {
public:
    typedef GenHashEntry<K, V>     Entry;
    typedef GenHashIterState<K, V> IterState;
    typedef typename K::Type       KeyType;
    typedef typename K::Arg        KeyArg;

    xui32                  numBuckets;
    xui32                  numEntries;
    xui32                  maxEntriesPerBucket;
    xui32                  nBits;
    xui32                  mask;
    xui32                  mGrowNum;
    GenKeyMethodFn         mMethodFn;
    Entry**                first;
    Entry**                last;
    IterState              iterState;
    GenBucketOf            mBucket;

    GenHashTable(xui32 n = 0, xui32 maxEperB = 0, xui32 growNum = 0,
                 GenKeyMethodFn method = nullptr)
    {
        sSetUp(n, maxEperB, growNum, method);
    }
    GenHashTable(const GenHashTable&) = delete;
    GenHashTable& operator=(const GenHashTable&) = delete;

    // Set-up over an object whose contents are forgotten, not released.
    void init(xui32 n, xui32 maxEperB, xui32 growNum, GenKeyMethodFn method)
    {
        sSetUp(n, maxEperB, growNum, method);
    }

    // A fresh bucket array for the present settings; an array already there
    // is not released.
    Boolean initTable()
    {
        Entry** arr = new (std::nothrow) Entry*[numBuckets]();
        if (arr == nullptr)
            return uFalse;
        first = arr;
        last = first + numBuckets;
        sSetBits();
        rewind();
        return uTrue;
    }

    Boolean preInsert()
    {
        if (numEntries + 1 > numBuckets * maxEntriesPerBucket)
            return grow();
        return uTrue;
    }

    // Adds mGrowNum buckets and relinks every entry; when the new array
    // cannot be had the table keeps the old one.
    Boolean grow()
    {
        xui32 newNum = numBuckets + mGrowNum;
        if (newNum < numBuckets || newNum == 0)
            return uFalse;
        Entry** arr = new (std::nothrow) Entry*[newNum]();
        if (arr == nullptr)
            return uFalse;
        Entry** oldFirst = first;
        xui32 oldNum = numBuckets;
        numBuckets = newNum;
        first = arr;
        last = first + numBuckets;
        sSetBits();
        rewind();
        for (xui32 b = 0; b < oldNum && oldFirst; b++) {
            Entry* e = oldFirst[b];
            while (e) {
                Entry* next = e->chain;
                xui32 nb = sBucketOf(e->key);
                e->chain = first[nb];
                first[nb] = e;
                e = next;
            }
        }
        delete[] oldFirst;
        return uTrue;
    }

    xui32 keyHash(KeyArg key) { return sBucketOf(key); }

    // *base receives the stored pointer (P forms) or the copy's address.
    Boolean lookup(KeyArg key, typename std::remove_pointer<V>::type** base)
    {
        if (first == nullptr)
            return uFalse;
        for (Entry* e = first[keyHash(key)]; e; e = e->chain) {
            if (K::sEqual(e->key, key)) {
                *base = sValueOf(e);
                return uTrue;
            }
        }
        return uFalse;
    }

    void rewind()
    {
        sDropIterKey();
        iterState.parent = this;
        iterState.state = IterBefore;
        iterState.onKey = uFalse;
        iterState.bucket = -1;
        iterState.key = KeyType{};
        iterState.thereAlready = uFalse;
        iterState.entry = nullptr;
    }

    // A walk over the entries of one key; a key copy that cannot be had ends
    // the walk at once.
    void rewindKey(KeyArg key)
    {
        sDropIterKey();
        iterState.parent = this;
        iterState.state = IterBefore;
        iterState.onKey = uTrue;
        iterState.bucket = -1;
        iterState.thereAlready = uFalse;
        iterState.entry = nullptr;
        if (first == nullptr || !K::sCopy(&iterState.key, key)) {
            iterState.onKey = uFalse;
            iterState.state = IterAfter;
            return;
        }
        iterState.bucket = (xi32)keyHash(key);
    }

    Boolean next(KeyType* kp, typename std::remove_pointer<V>::type** base)
    {
        if (!iterState.advance(uFalse))
            return uFalse;
        if (kp)
            *kp = iterState.entry->key;
        *base = sValueOf(iterState.entry);
        return uTrue;
    }

    // Leaves "bkt.. Hold.. zero.." chain-length statistics in errorData.
    void checkBuckets()
    {
        xui32 zero = 0, total = 0, nonEmpty = 0, maxLen = 0;
        xui32 lt5 = 0, lt9 = 0, lt13 = 0, lt17 = 0, ge17 = 0;
        for (Entry** b = first; b && b < last; b++) {
            xui32 len = 0;
            for (Entry* e = *b; e; e = e->chain)
                len++;
            total += len;
            if (len == 0) {
                zero++;
                continue;
            }
            nonEmpty++;
            if (len > maxLen)
                maxLen = len;
            if (len < 5)
                lt5++;
            else if (len < 9)
                lt9++;
            else if (len < 13)
                lt13++;
            else if (len < 17)
                lt17++;
            else
                ge17++;
        }
        genErrSet("bkt%d Hold:%d zero:%d mean:%d max:%d <5:%d <9:%d <13:%d <17:%d >=17:%d",
                  (int)numBuckets, (int)numEntries, (int)zero,
                  (int)(nonEmpty ? total / nonEmpty : 0), (int)maxLen, (int)lt5, (int)lt9,
                  (int)lt13, (int)lt17, (int)ge17);
    }

    static void keyAssign(KeyType* key1, KeyType key2) { *key1 = key2; }
    static Boolean keyMAssign(KeyType* key1, KeyArg key2) { return K::sCopy(key1, key2); }
    static Boolean keyEqual(KeyType key1, KeyArg key2) { return K::sEqual(key1, key2); }
    static void keyDelete(KeyType key) { K::sRelease(&key); }

protected:
    ~GenHashTable()
    {
        sDropIterKey();
        delete[] first;
        first = last = nullptr;
    }

    static typename std::remove_pointer<V>::type* sValueOf(Entry* e)
    {
        if constexpr (std::is_pointer<V>::value)
            return e->obj;
        else
            return &e->obj;
    }

    // The key function's bucket; the fields stay the settings, the cache
    // follows them.
    xui32 sBucketOf(KeyArg key)
    {
        if (!mBucket.mIsFor(mMethodFn, numBuckets))
            mBucket.mSet(mMethodFn, numBuckets);
        return K::sBucket(mBucket, key);
    }

    // Growth check, duplicate test, then the entry and its key copy; an
    // allocation failure leaves the table as it was.
    Boolean sInsert(KeyArg key, const V& base, Boolean compVal)
    {
        if (first == nullptr || !preInsert())
            return uFalse;
        xui32 b = keyHash(key);
        if (compVal != uFalse) {
            for (Entry* e = first[b]; e; e = e->chain) {
                if (K::sEqual(e->key, key))
                    return uFalse;
            }
        }
        Entry* e = K::sNewEntry(key, base, first[b]);
        if (e == nullptr)
            return uFalse;
        first[b] = e;
        numEntries++;
        return uTrue;
    }

    // Unlinks the first entry of key that match() accepts and fixes the
    // iterator; the caller releases it.
    template <class Match>
    Entry* sUnlink(KeyArg key, Match match)
    {
        if (first == nullptr)
            return nullptr;
        Entry** link = &first[keyHash(key)];
        for (Entry* e = *link; e; link = &e->chain, e = e->chain) {
            if (!K::sEqual(e->key, key) || !match(e))
                continue;
            *link = e->chain;
            iterState.avoid(e);
            numEntries--;
            return e;
        }
        return nullptr;
    }

    // Runs release(entry) on every entry's value, frees the entries and
    // empties the chains. A walk in progress ends: its entry is gone.
    template <class Release>
    void sFreeAll(Release release)
    {
        for (Entry** b = first; b && b < last; b++) {
            Entry* e = *b;
            while (e) {
                Entry* next = e->chain;
                release(e);
                K::sFreeEntry(e);
                e = next;
            }
            *b = nullptr;
        }
        numEntries = 0;
        if (iterState.state == IterDuring) {
            iterState.state = IterAfter;
            iterState.entry = nullptr;
            iterState.thereAlready = uFalse;
        }
    }

private:
    void sSetUp(xui32 n, xui32 maxEperB, xui32 growNum, GenKeyMethodFn method)
    {
        numBuckets = n ? n : 128;
        numEntries = 0;
        maxEntriesPerBucket = maxEperB ? maxEperB : 4;
        nBits = 0;
        mask = 0;
        mGrowNum = growNum ? growNum : 127;
        // The argument decides, not the bucket count.
        mMethodFn = method ? method : (n < 256 ? genKeyFnLight : genKeyFnDefBelow16Byte);
        first = last = nullptr;
        mBucket = GenBucketOf{};
        iterState = IterState{};
        iterState.parent = this;
        first = new (std::nothrow) Entry*[numBuckets]();
        if (first)
            last = first + numBuckets;
        sSetBits();
        rewind();
    }

    void sSetBits()
    {
        xui32 p = 2, bits = 1;
        while (p < numBuckets && p < 0x80000000u) {
            p <<= 1;
            bits++;
        }
        nBits = bits;
        mask = p - 1;
    }

    void sDropIterKey()
    {
        if (iterState.onKey)
            K::sRelease(&iterState.key);
    }

    friend struct GenHashIterState<K, V>;
};

// ---------------------------------------------------------------------------
// Iterator

template <class K, class V>
Boolean GenHashIterState<K, V>::sNextBucket(xi32 from)
{
    for (xi32 b = from; b < (xi32)parent->numBuckets; b++) {
        if (parent->first[b]) {
            bucket = b;
            entry = parent->first[b];
            return uTrue;
        }
    }
    bucket = (xi32)parent->numBuckets;
    entry = nullptr;
    state = IterAfter;
    return uFalse;
}

template <class K, class V>
Boolean GenHashIterState<K, V>::advance(Boolean force)
{
    if (parent->numEntries == 0 || parent->first == nullptr) {
        state = IterAfter;
        return uFalse;
    }
    if (state == IterAfter)
        return uFalse;
    if (thereAlready && !force) {
        thereAlready = uFalse;
        return uTrue;
    }
    if (onKey) {
        Entry* e;
        if (state == IterBefore) {
            e = parent->first[bucket];
            if (e == nullptr) {
                entry = nullptr;
                state = IterAfter;
                return uFalse;
            }
            state = IterDuring;
        } else {
            e = entry ? entry->chain : nullptr;
        }
        while (e && !K::sEqual(e->key, key))
            e = e->chain;
        entry = e;
        if (e == nullptr) {
            state = IterAfter;
            return uFalse;
        }
        return uTrue;
    }
    state = IterDuring;
    if (entry && entry->chain) {
        entry = entry->chain;
        return uTrue;
    }
    return sNextBucket(bucket + 1);
}

template <class K, class V>
void GenHashIterState<K, V>::avoid(Entry* entryArg)
{
    if (state != IterDuring || entry != entryArg)
        return;
    if (parent->numEntries == 0) {
        state = IterAfter;
    } else if (onKey) {
        Entry* e = entryArg->chain;
        while (e && !K::sEqual(e->key, key))
            e = e->chain;
        entry = e;
        if (e == nullptr)
            state = IterAfter;
    } else if (entryArg->chain) {
        entry = entryArg->chain;
    } else {
        sNextBucket(bucket + 1);
    }
    thereAlready = uTrue;
}

// ---------------------------------------------------------------------------
// Pointer tables: entries hold the caller's X*.

template <class X, class K>
class GenPHash : public GenHashTable<K, X*> {
    typedef GenHashTable<K, X*> Base;

public:
    typedef typename Base::Entry   Entry;
    typedef typename Base::KeyArg  KeyArg;
    typedef Boolean (*CompFn)(X**, X**);

    using Base::Base;

    // Releases every entry and every non-null object.
    ~GenPHash() { freePtr(); }

    Boolean insert(KeyArg key, X** base, Boolean compVal)
    {
        return this->sInsert(key, *base, compVal);
    }

    // Without compFunc an entry matches only when it holds the very pointer.
    Boolean deletePtr(KeyArg key, X** base, Boolean compVal, CompFn compFunc)
    {
        Entry* e = sUnlinkMatch(key, base, compVal, compFunc);
        if (e == nullptr)
            return uFalse;
        if (e->obj)
            genHashObjRelease(e->obj);
        K::sFreeEntry(e);
        return uTrue;
    }

    Boolean deletePtrOnly(KeyArg key, X** base, Boolean compVal, CompFn compFunc)
    {
        Entry* e = sUnlinkMatch(key, base, compVal, compFunc);
        if (e == nullptr)
            return uFalse;
        K::sFreeEntry(e);
        return uTrue;
    }

    void freePtr()
    {
        this->sFreeAll([](Entry* e) {
            if (e->obj)
                genHashObjRelease(e->obj);
        });
    }

    void freePtrOnly()
    {
        this->sFreeAll([](Entry*) {});
    }

private:
    Entry* sUnlinkMatch(KeyArg key, X** base, Boolean compVal, CompFn compFunc)
    {
        return this->sUnlink(key, [&](Entry* e) -> bool {
            if (compVal == uFalse)
                return true;
            if (compFunc)
                return compFunc(base, &e->obj) == uTrue;
            return *base == e->obj;
        });
    }
};

// ---------------------------------------------------------------------------
// Object tables: entries hold a copy of X.

template <class X, class K>
class GenOHash : public GenHashTable<K, X> {
    typedef GenHashTable<K, X> Base;

public:
    typedef typename Base::Entry  Entry;
    typedef typename Base::KeyArg KeyArg;
    typedef Boolean (*CompFn)(X*, X*);

    using Base::Base;

    ~GenOHash() { freeMember(); }

    Boolean insert(KeyArg key, X* base, Boolean compVal)
    {
        return this->sInsert(key, *base, compVal);
    }

    // Without compFunc the whole value is compared byte for byte.
    Boolean deleteObj(KeyArg key, X* base, Boolean compVal, CompFn compFunc)
    {
        Entry* e = this->sUnlink(key, [&](Entry* en) -> bool {
            if (compVal == uFalse)
                return true;
            if (compFunc)
                return compFunc(base, &en->obj) == uTrue;
            return memcmp((const void*)base, (const void*)&en->obj, sizeof(X)) == 0;
        });
        if (e == nullptr) {
            genErrEnd(genErrPut(0, "No Data exist for the key"));
            return uFalse;
        }
        K::sFreeEntry(e);
        return uTrue;
    }

    void freeMember()
    {
        this->sFreeAll([](Entry*) {});
    }
};

// ---------------------------------------------------------------------------
// Instances of the base library.

using GenUIntUPHash          = GenPHash<GenUInt, GenHashUIntKey>;
using GenUIntUPHashEntry     = GenUIntUPHash::Entry;
using GenUIntUPHashIterState = GenUIntUPHash::IterState;
using GenUIntUOHash          = GenOHash<GenUInt, GenHashUIntKey>;
using GenUIntUOHashEntry     = GenUIntUOHash::Entry;
using GenUIntUOHashIterState = GenUIntUOHash::IterState;
using GenStringUPHash          = GenPHash<GenString, GenHashUIntKey>;
using GenStringUPHashEntry     = GenStringUPHash::Entry;
using GenStringUPHashIterState = GenStringUPHash::IterState;
using GenStrUOHash          = GenOHash<GenStr, GenHashUIntKey>;
using GenStrUOHashEntry     = GenStrUOHash::Entry;
using GenStrUOHashIterState = GenStrUOHash::IterState;

using GenUIntSPHash          = GenPHash<GenUInt, GenHashStrKey>;
using GenUIntSPHashEntry     = GenUIntSPHash::Entry;
using GenUIntSPHashIterState = GenUIntSPHash::IterState;
using GenUIntSOHash          = GenOHash<GenUInt, GenHashStrKey>;
using GenUIntSOHashEntry     = GenUIntSOHash::Entry;
using GenUIntSOHashIterState = GenUIntSOHash::IterState;
using GenStringSPHash          = GenPHash<GenString, GenHashStrKey>;
using GenStringSPHashEntry     = GenStringSPHash::Entry;
using GenStringSPHashIterState = GenStringSPHash::IterState;
using GenStrSOHash          = GenOHash<GenStr, GenHashStrKey>;
using GenStrSOHashEntry     = GenStrSOHash::Entry;
using GenStrSOHashIterState = GenStrSOHash::IterState;
