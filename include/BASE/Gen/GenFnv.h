// FNV-1a, the key hash of the generic library for a digest built from
// pieces.
#pragma once

#include "BASE/Com/ComType.h"

// FNV-1a of 32 or 64 bits, fed piece by piece: a small digest of several
// texts, or a hash another process must compute the same way.
template <typename T, T Basis, T Prime>
struct GenFnv1a {
    T mH = Basis;

    void mAdd(const void* p, xui32 n)
    {
        const xuc8* b = static_cast<const xuc8*>(p);
        for (xui32 i = 0; i < n; i++)
            mH = (mH ^ b[i]) * Prime;
    }
};
using GenFnv1a32 = GenFnv1a<xui32, 2166136261u, 16777619u>;
using GenFnv1a64 = GenFnv1a<xui64, 14695981039346656037ull, 1099511628211ull>;
