// SipHash-2-4, the keyed hash of the generic library: 64 bits a peer cannot
// compute without the key, for values this side hands out and must know
// again without keeping them.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"

// Fed piece by piece like GenFnv1a; mEnd gives the hash once, after which
// the object is spent.
class GenSipHash24 {
public:
    explicit GenSipHash24(const xuc8 (&key)[16])
    {
        const xui64 k0 = sLoad(key), k1 = sLoad(key + 8);
        mV0 = k0 ^ 0x736f6d6570736575ull;
        mV1 = k1 ^ 0x646f72616e646f6dull;
        mV2 = k0 ^ 0x6c7967656e657261ull;
        mV3 = k1 ^ 0x7465646279746573ull;
    }

    void mAdd(const void* p, size_t n)
    {
        const xuc8* b = static_cast<const xuc8*>(p);
        mLen += n;
        while (n > 0 && mTailLen != 0) {
            sPutTail(*b++);
            n--;
        }
        for (; n >= 8; b += 8, n -= 8)
            sWord(sLoad(b));
        while (n-- > 0)
            sPutTail(*b++);
    }

    xui64 mEnd()
    {
        sWord(mTail | (xui64)(mLen & 0xff) << 56);
        mV2 ^= 0xff;
        for (int i = 0; i < 4; i++)
            sRound();
        return mV0 ^ mV1 ^ mV2 ^ mV3;
    }

private:
    static xui64 sRotl(xui64 x, int b) { return (x << b) | (x >> (64 - b)); }

    static xui64 sLoad(const xuc8* p)
    {
        xui64 v = 0;
        for (int i = 7; i >= 0; i--)
            v = v << 8 | p[i];
        return v;
    }

    void sRound()
    {
        mV0 += mV1;
        mV1 = sRotl(mV1, 13) ^ mV0;
        mV0 = sRotl(mV0, 32);
        mV2 += mV3;
        mV3 = sRotl(mV3, 16) ^ mV2;
        mV0 += mV3;
        mV3 = sRotl(mV3, 21) ^ mV0;
        mV2 += mV1;
        mV1 = sRotl(mV1, 17) ^ mV2;
        mV2 = sRotl(mV2, 32);
    }

    void sWord(xui64 m)
    {
        mV3 ^= m;
        sRound();
        sRound();
        mV0 ^= m;
    }

    void sPutTail(xuc8 c)
    {
        mTail |= (xui64)c << (8 * mTailLen);
        if (++mTailLen == 8) {
            sWord(mTail);
            mTail = 0;
            mTailLen = 0;
        }
    }

    xui64    mV0, mV1, mV2, mV3;
    xui64    mTail = 0;
    unsigned mTailLen = 0;
    xui64    mLen = 0;
};

inline xui64 genSipHash24(const xuc8 (&key)[16], const void* p, size_t n)
{
    GenSipHash24 h(key);
    h.mAdd(p, n);
    return h.mEnd();
}
