// Incremental and one-shot MD5 (RFC 1321). The compression itself is the
// base library's genMD5block, so there is one MD5 in the process.
#pragma once

#include "BASE/Com/ComType.h"

// Named like the common crypto library's record on purpose: callers ported
// from it keep compiling. Plain data owned by the caller.
struct MD5state_st {
    xui32 A, B, C, D;   // chaining values
    xui32 Nl, Nh;       // message length in bits, low and high word
    xui32 data[16];     // pending partial block, little-endian words
    xi32  num;          // bytes pending in data (0 to 63)
};
typedef MD5state_st MD5_CTX;

constexpr xui32 SEC_MD5_DIGEST_LEN = 16;

void secMD5Init(MD5_CTX* c);
// One call takes at most 2^32 - 1 bytes; any split gives the same digest.
void secMD5Update(MD5_CTX* c, const void* data_, xui32 len);
// Writes the 16-byte digest; the context must be initialised again before
// it is reused.
void secMD5Final(xuc8* md, MD5_CTX* c);
// Digest of one buffer into md, or into a static buffer of the library
// when md is null (overwritten by the next such call).
xuc8* secMD5(const xuc8* data, xui32 data_len, xuc8* md);
