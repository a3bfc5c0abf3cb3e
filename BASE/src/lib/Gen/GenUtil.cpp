// Prime bucket counts, the hex dump for log lines and the GenUInt helpers.

#include "BASE/Gen/GenUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Shared by genUtilGetHexDump and genUtilPayloadDump, so a returned text holds only until the next
// call of either one; copy it before asking for a second dump.
xc8 s_hexDumpBuf[2048];

// Trial division up to the square root: for 91 the divisors 2 to 6 leave a remainder, 7 * 7 = 49
// is still within 91, and 91 % 7 == 0 ends it with false.
bool isPrime(xui64 n)
{
    if (n < 2)
        return false;
    // The caller passes at most 0xFFFFFFFF, so d stops near 65536 and the 64-bit square cannot
    // wrap.
    for (xui64 d = 2; d * d <= n; d++) {
        if (n % d == 0)
            return false;
    }
    return true;
}

} // namespace

// Owns a copy of the text with its NUL. val stays null for a null argument and also when the
// allocation fails, so a reader of val has to check it.
GenString::GenString(const char* valArg) : val(nullptr)
{
    if (valArg == nullptr)
        return;
    size_t n = strlen(valArg) + 1;
    val = new (std::nothrow) xc8[n];
    if (val)
        memcpy(val, valArg, n);
}

// Returns the smallest prime not below in, found by testing one number after another: 14 tries 14,
// 15 and 16 and gives 17. 0 and 1 give 2.
xui32 genUtilGetPrimNum(xui32 in)
{
    if (in < 2)
        return 2;
    // Bounded in 64 bits: a 32-bit bound wraps near 2^32 and would give up
    // at once.
    xui64 stop = (xui64)in + 100000000ull;
    // The second bound keeps the cast to xui32 lossless.
    for (xui64 c = in; c < stop && c <= 0xFFFFFFFFull; c++) {
        if (isPrime(c))
            return (xui32)c;
    }
    // Reached above 4294967291, the largest prime that fits 32 bits: the input comes back as it
    // is, prime or not.
    return in;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Both digits of each byte value with no NUL between them, so that one two-byte copy writes a
// byte: d[0x4f] holds '4' and 'f'.
struct HexPairs {
    char d[256][2];
};
constexpr HexPairs makeHexPairs()
{
    HexPairs h{};
    for (int b = 0; b < 256; b++) {
        h.d[b][0] = kHex[b >> 4];
        h.d[b][1] = kHex[b & 0xF];
    }
    return h;
}
constexpr HexPairs kHexPairs = makeHexPairs();

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define GEN_HEX_WIDE 1
// n (1..15) bytes of p in the low lanes, zeros above, reading p[0..n-1]
// only: a small key gets no stack copy to load back.
inline __m128i loadUpTo16(const xuc8* p, xui32 n)
{
    xui64 lo = 0, hi = 0;
    // For 9 to 15 bytes the second load ends at the last byte and overlaps the first. With n = 11
    // it reads p[3..10], and the shift by 40 bits drops the five bytes lo already has, leaving
    // p[8..10]. n = 8 must skip this, since a shift by 64 is undefined.
    if (n >= 8) {
        memcpy(&lo, p, 8);
        if (n > 8) {
            memcpy(&hi, p + n - 8, 8);
            hi >>= 8 * (16 - n);
        }
    } else if (n >= 4) {
        // The same overlap with 4-byte loads: n = 6 reads p[2..5] into y and shifts out 16 bits,
        // leaving p[4..5] above x. y is widened first because n = 4 shifts by 32, which a 32-bit
        // value does not allow.
        xui32 x, y;
        memcpy(&x, p, 4);
        memcpy(&y, p + n - 4, 4);
        lo = x | (((xui64)y >> (8 * (8 - n))) << 32);
    } else {
        lo = p[0] | (n > 1 ? (xui32)p[1] << 8 : 0u) | (n > 2 ? (xui32)p[2] << 16 : 0u);
    }
    return _mm_set_epi64x((long long)hi, (long long)lo);
}

// The 32 hex digits of 16 bytes, in byte order: bytes 0-7 in lo, 8-15 in hi.
inline void hexDigits16(__m128i v, __m128i* lo, __m128i* hi)
{
    // af is 39, the gap between '9' + 1 and 'a'. A nibble of 12 becomes 12 + 48 = 60, and being
    // above nine gets 39 more: 99, which is 'c'.
    const __m128i low = _mm_set1_epi8(0x0F), nine = _mm_set1_epi8(9), zero = _mm_set1_epi8('0'),
                  af = _mm_set1_epi8('a' - '0' - 10);
    // SSE2 has no shift on single bytes, so the 16-bit shift pulls in bits of the neighbouring
    // byte; the mask removes them.
    __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), low), l = _mm_and_si128(v, low);
    // Interleaving with the high nibble first gives the digits in reading order: 0x4f becomes 4,
    // 15.
    __m128i a = _mm_unpacklo_epi8(h, l), b = _mm_unpackhi_epi8(h, l);
    *lo = _mm_add_epi8(_mm_add_epi8(a, zero), _mm_and_si128(_mm_cmpgt_epi8(a, nine), af));
    *hi = _mm_add_epi8(_mm_add_epi8(b, zero), _mm_and_si128(_mm_cmpgt_epi8(b, nine), af));
}
#endif

// The hex text of len bytes of str into out from at: bytes in groups of
// four, twenty to a line. No byte starts at or after stop, and nothing goes
// at or after cap; the position after the text.
inline __attribute__((always_inline)) xui32 putHexDump(xc8* out, xui32 at, xui32 stop, xui32 cap, const void* str, xui32 len, Boolean dispLen)
{
    // The longest header, with an eleven-character number, takes 22 characters and the NUL, so
    // snprintf is not cut and its result is the true length.
    char        head[32];
    const char* pre = "NULL Input";
    int         preLen = 10;
    if (str != nullptr) {
        preLen = dispLen ? snprintf(head, sizeof(head), "Hex Len (%d)\n", (int)len) : 0;
        pre = head;
    }
    // The header obeys cap only; stop applies to the bytes of the dump.
    for (int i = 0; i < preLen && at < cap; i++)
        out[at++] = pre[i];
    if (str == nullptr)
        return at;
    const xuc8* p = (const xuc8*)str;
#if defined(GEN_HEX_WIDE)
    // Room for all of it and a whole last group: sixteen bytes' digits at
    // once, each group of eight stored straight from its register, no
    // bound checks.
    xui32 need = len == 0 ? 0 : 2 * len + (len - 1) / 4 + (len - 1) / 20;
    // need is the exact text length: 21 bytes give 42 digits, 5 spaces and 1 line break, 48 in
    // all. The extra 8 absorb the full-width store of a short last group and its separator. The
    // test against stop admits only input that the loop below would also print whole, so both ways
    // give the same text.
    if (len != 0 && len <= cap && at + need + 8 <= cap && at + 4 * len <= stop) {
        // Each group is followed by its separator, a space and every fifth
        // time a line break; the one after the last group is not counted.
        xui32 toLine = 5, last = 0;
        // Stores all eight digits even when fewer count, and both separator characters even when
        // only the space does. at moves past the valid part alone, so the next group overwrites
        // the rest.
        auto  put = [&](__m128i d, bool high, xui32 digits) {
            if (high)
                _mm_storeh_pi(reinterpret_cast<__m64*>(out + at), _mm_castsi128_ps(d));
            else
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), d);
            at += digits;
            memcpy(out + at, " \n", 2);
            // On the fifth group toLine reaches 0, nl is 1, the counter goes back to 5 and the
            // separator counts two characters. Other groups add 0 and count one.
            xui32 nl = --toLine == 0;
            toLine += 5 * nl;
            last = 1 + nl;
            at += last;
        };
        __m128i lo, hi;
        xui32   i = 0;
        for (; i + 16 <= len; i += 16) {
            hexDigits16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), &lo, &hi);
            put(lo, false, 8);
            put(lo, true, 8);
            put(hi, false, 8);
            put(hi, true, 8);
        }
        // The 1 to 15 bytes left over. Each put gets the digits of its own four bytes: n = 6
        // writes 8 digits, then 2 * (6 - 4) = 4. The zero padding of the register never counts as
        // text.
        if (i < len) {
            xui32 n = len - i;
            hexDigits16(loadUpTo16(p + i, n), &lo, &hi);
            put(lo, false, n >= 4 ? 8 : 2 * n);
            if (n > 4)
                put(lo, true, n >= 8 ? 8 : 2 * (n - 4));
            if (n > 8)
                put(hi, false, n >= 12 ? 8 : 2 * (n - 8));
            if (n > 12)
                put(hi, true, 2 * (n - 12));
        }
        // Takes back the separator after the last group, two characters if that group filled a
        // line, as with 20 bytes.
        return at - last;
    }
#endif
    for (xui32 i = 0; i < len && at < stop; i++) {
        char step[4];
        int  k = 0;
        // The separator goes in front of a byte that opens a group, so none trails the text. Byte
        // 4 gets a space, byte 20 a space and a line break.
        if (i != 0 && i % 4 == 0) {
            step[k++] = ' ';
            if (i % 20 == 0)
                step[k++] = '\n';
        }
        memcpy(step + k, kHexPairs.d[p[i]], 2);
        k += 2;
        // With room for four characters the copy has a fixed size, and at advances only by the k
        // that count. Close to cap the loop below writes single characters and may stop between
        // the two digits of a byte.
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
    // n is at most 2047, the last index of the buffer.
    s_hexDumpBuf[n] = 0;
    return s_hexDumpBuf;
}

namespace {
int s_payloadDump = -1; // -1: setting not read yet
} // namespace

// Once this has run the setting is no longer negative, so genUtilPayloadDump does not look at the
// environment.
void genUtilPayloadDumpSet(Boolean on)
{
    s_payloadDump = on ? 1 : 0;
}

// Gives the hex text only when payload logging is on, otherwise just the length, as in "<12
// bytes>", so that contents stay out of the log by default.
const xc8* genUtilPayloadDump(const void* str, xui32 len, Boolean dispLen)
{
    if (s_payloadDump < 0) {
        const char* v = getenv("JQ_LOG_PAYLOAD");
        // Only the exact value "1" turns it on; an unset variable or "yes" means off. The answer
        // is kept, so later changes of the environment have no effect.
        s_payloadDump = v != nullptr && strcmp(v, "1") == 0 ? 1 : 0;
    }
    if (s_payloadDump == 1)
        return genUtilGetHexDump(str, len, dispLen);
    snprintf(s_hexDumpBuf, sizeof(s_hexDumpBuf), "<%u bytes>", len);
    return s_hexDumpBuf;
}

// Appends at position at of the error text and returns the new end. It writes no NUL. With at no
// higher than kLast, the returned index still lies inside the string and has room for one.
xui32 genErrPutHexDump(xui32 at, const void* str, xui32 len, Boolean dispLen)
{
    constexpr xui32 kLast = sizeof(errorData.string) - 1;
    return putHexDump(errorData.string, at, kLast, kLast, str, len, dispLen);
}

Boolean genUtilUIntComp(GenUInt* a, GenUInt* b)
{
    return a->mVal == b->mVal ? uTrue : uFalse;
}

// Strictly less, so equal values give uFalse both ways round, as a sort needs.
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

// Sets up an empty table without freeing an earlier one, so a table in use must go through mFree
// first.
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
    // Without a method of the caller's, the key length and the starting bucket count decide:
    // 20-byte keys take the first default, 8-byte keys the second, 4-byte keys the light one below
    // 256 buckets and the second from there on. sGrow keeps the choice.
    if (methodFn)
        mMethodFn = methodFn;
    else if (keyLen > 16)
        mMethodFn = genKeyFnDefOver16Byte;
    else if (keyLen > 4 || mNumBuckets >= 256)
        mMethodFn = genKeyFnDefBelow16Byte;
    else
        mMethodFn = genKeyFnLight;
    // The trailing () sets every chain head to null. If the allocation fails, mFirst stays null,
    // and the other methods take that as their sign to refuse.
    mFirst = new (std::nothrow) GenUIntHashEntry*[mNumBuckets]();
    if (mFirst == nullptr)
        mNumBuckets = 0;
}

// Can be called twice, as mFirst is null after the first time. Inserts are then refused until
// mInit builds a new table.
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

// Relinks the existing entries into a larger head array instead of copying them, so pointers
// handed out by mLookup stay valid.
void GenUIntHash::sGrow()
{
    // Added in 64 bits so that a sum beyond 32 bits is seen and refused rather than wrapped to a
    // small count.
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
            // Linking at the head turns round the order of entries that share a chain, so chain
            // order carries no meaning.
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
    // Growth goes by the average load: with 10 buckets of 3, the 31st entry triggers it. It has to
    // come before the bucket is computed, because the result depends on mNumBuckets.
    if ((xui64)mNumHoldData + 1 > (xui64)mNumBuckets * mMaxEntPerBucket)
        sGrow();
    xui32 b = mMethodFn(key, keyLen, mNumBuckets);
    // Without isCompVal equal keys may coexist, and the newest one sits in front of its chain.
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
    // One byte more than the key, for a NUL that lets a text key be read as a string; it is not
    // part of mKeyLen.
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
    // Shorter keys are allowed, and the length belongs to the key: the same first bytes stored
    // with another length are another entry.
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

// Hands out the address of the stored object, not a copy: writing through it changes the table,
// and it ends with the entry. A null base gives uFalse even if the key is there.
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

// Removes the first match only, so duplicates need one call each.
Boolean GenUIntHash::sDelete(const void* key, xui32 keyLen)
{
    if (mFirst != nullptr && (key != nullptr || keyLen == 0)) {
        xui32 b = mMethodFn(key, keyLen, mNumBuckets);
        // pp is the address of the link that leads to the entry, so the head of a chain and its
        // middle are unlinked the same way.
        for (GenUIntHashEntry** pp = &mFirst[b]; *pp; pp = &(*pp)->mCdr) {
            GenUIntHashEntry* e = *pp;
            if (e->mKeyLen == keyLen && memcmp(e->mKey, key, keyLen) == 0) {
                *pp = e->mCdr;
                // If the entry is the one mNext would hand out next, the walk moves on before the
                // memory goes.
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

// Starts a walk for mNext. With a key it covers that key's whole bucket, where other keys may
// share the chain, so the caller has to compare. The key is hashed at the full mKeyLen.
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
    // In an empty table this ends with mPosOfBucket equal to mNumBuckets, which mNext takes as the
    // end.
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
        // A walk on a key stays in its bucket. The last test also catches a position equal to
        // mNumBuckets where adding 1 would wrap to 0.
        if (mIsOnKey || mFirst == nullptr || mPosOfBucket + 1 >= mNumBuckets ||
            mPosOfBucket >= mNumBuckets) {
            *entry = nullptr;
            return uFalse;
        }
        mPosOfBucket++;
        mIterEntry = mFirst[mPosOfBucket];
    }
    *entry = mIterEntry;
    // Stepping on before returning lets the caller delete the entry it was just given.
    mIterEntry = mIterEntry->mCdr;
    return uTrue;
}
