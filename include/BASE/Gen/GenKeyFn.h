// Key functions that turn a key into a bucket index, the prime bucket count
// rule and the MD5 and SHA-1 digests.
//
// The key functions are a contract with the sibling processes and the mate:
// shared tables put a row in the bucket computed here, so none of them may
// change its result for any key.
#pragma once

#include "BASE/Com/ComType.h"

// Seed of the lookup2 and MurmurHash key functions.
constexpr xui32 GEN_KEY_SEED = 0x12345678;

// Key bytes, key length, bucket count (never 0) -> bucket index below it.
typedef xui32 (*GenKeyMethodFn)(const void* key, xui32 keyLen, xui32 maxENum);

// A key function stored as a number (shared table heads).
enum GenKeyMethodChoice {
    genKeyMethodChoiceUnDetermined   = 0,
    genKeyMethodChoiceLightKey       = 1,
    genKeyMethodChoiceDefBelow16Byte = 2,
    genKeyMethodChoiceDefOver16Byte  = 3,
};

xui32 genKeyFnLight(const void* key, xui32 keyLen, xui32 maxENum);
xui32 genKeyFnDefBelow16Byte(const void* key, xui32 keyLen, xui32 maxENum);
xui32 genKeyFnDefOver16Byte(const void* key, xui32 keyLen, xui32 maxENum);
// Leaves the digest in the module's static SHA-1 buffer.
xui32 genKeyFnSHA1(const void* key, xui32 keyLen, xui32 maxENum);
xui32 genKeyFnDefaultOld(const void* key, xui32 keyLen, xui32 maxENum);
xui32 genUtilLightKeyFn(const void* key, xui32 keyLen, xui32 maxENum);
xui32 genUtilDefaultKeyFn(const void* key, xui32 keyLen, xui32 maxENum);

// 1 -> light, 3 -> MurmurHash, anything else -> lookup2.
inline GenKeyMethodFn genKeyMethodChoice2Fn(xui32 choice)
{
    switch (choice) {
    case genKeyMethodChoiceLightKey: return genKeyFnLight;
    case genKeyMethodChoiceDefOver16Byte: return genKeyFnDefOver16Byte;
    default: return genKeyFnDefBelow16Byte;
    }
}

xui64 MurmurHash64A(const void* key, xi32 len, xui32 seed);
xui64 MurmurHash64B(const void* key, xi32 len, xui32 seed);
// 128 bits of a key: the MurmurHash3 x64 128 mix, both lanes started at
// fixed values. Where a digest must tell keys apart (the transaction
// index holds it instead of the key), not for buckets.
void genKeyHash128(const void* key, xui32 len, xui64 out[2]);
// Jenkins lookup2.
xui32 genEvaHash(const void* key, xui32 len, xui32 initial);

inline void genLookup2Mix(xui32& a, xui32& b, xui32& c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// genEvaHash of a 4-byte key, inline: integer keys, the common short key,
// need neither the block loop nor the tail switch.
inline xui32 genEvaHash4(const void* key, xui32 initial)
{
    const xuc8* k = static_cast<const xuc8*>(key);
    xui32       a = 0x9e3779b9u + ((xui32)k[0] | (xui32)k[1] << 8 | (xui32)k[2] << 16 | (xui32)k[3] << 24);
    xui32       b = 0x9e3779b9u;
    xui32       c = initial + 4;
    genLookup2Mix(a, b, c);
    return c;
}

// The shift-and-XOR hash behind genKeyFnLight, before its modulo.
xui32 genKeyLightHash(const void* key, xui32 keyLen);

// a % d for a divisor fixed per table, by multiplication: the same result
// as the division for every 32-bit a and every d but 0.
struct GenFastMod {
    xui64 mMul = 0;
    xui32 mDiv = 0;

    void  mSet(xui32 d)
    {
        mDiv = d;
        mMul = d != 0 ? ~(xui64)0 / d + 1 : 0;
    }
    xui32 mOf(xui32 a) const { return (xui32)(((unsigned __int128)(mMul * a) * mDiv) >> 64); }
};

// A table's bucket of a key: its key function with the modulo of its
// bucket count taken by GenFastMod when the function is one of the three
// of a GenKeyMethodChoice (the same index, one division fewer per look-up),
// otherwise the function itself. Set again whenever function or count
// change.
struct GenBucketOf {
    GenKeyMethodFn mFn = nullptr;
    xui32          mKind = genKeyMethodChoiceUnDetermined; // the function's number; 0: another one
    GenFastMod     mMod;

    void mSet(GenKeyMethodFn fn, xui32 numBuckets)
    {
        mFn = fn;
        mMod.mSet(numBuckets);
        mKind = fn == genKeyFnLight            ? genKeyMethodChoiceLightKey
                : fn == genKeyFnDefBelow16Byte ? genKeyMethodChoiceDefBelow16Byte
                : fn == genKeyFnDefOver16Byte  ? genKeyMethodChoiceDefOver16Byte
                                               : genKeyMethodChoiceUnDetermined;
    }
    bool  mIsFor(GenKeyMethodFn fn, xui32 numBuckets) const { return fn == mFn && numBuckets == mMod.mDiv; }
    xui32 mOf(const void* key, xui32 keyLen) const
    {
        switch (mKind) {
        case genKeyMethodChoiceLightKey:
            return mMod.mOf(genKeyLightHash(key, keyLen));
        case genKeyMethodChoiceDefBelow16Byte:
            return mMod.mOf(keyLen == 4 ? genEvaHash4(key, GEN_KEY_SEED) : genEvaHash(key, keyLen, GEN_KEY_SEED));
        case genKeyMethodChoiceDefOver16Byte:
            return mMod.mOf((xui32)MurmurHash64A(key, (xi32)keyLen, GEN_KEY_SEED));
        default:
            return mFn(key, keyLen, mMod.mDiv);
        }
    }
};

// Digests into md, or into the module's static buffer when md is null (not
// reentrant then); the result is the digest's address.
xuc8* genMD5(const void* data, xui32 data_len, xuc8* md);
xuc8* genSHA1(const void* data, xui32 data_len, xuc8* md);

// MD5 compression of num whole 64-byte blocks into the chaining values
// A, B, C, D; shared with the security library's incremental MD5.
void genMD5block(xui32 abcd[4], const void* blocks, xui32 num);
