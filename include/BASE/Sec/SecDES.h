// DES (FIPS 46-3) and three-key triple DES (encrypt-decrypt-encrypt) with
// cipher-block chaining over byte buffers, and the DES key utilities.
#pragma once

#include "BASE/Com/ComType.h"

typedef xuc8 DesBlock[8];

// The sixteen round keys of one key, in the arrangement the round function
// reads. Opaque: made by secDESetKey, read by the block functions.
struct DesKeySchedule {
    union {
        DesBlock mBlock[16];
        xui32    mBlockInt[32];
    } ks;
};
typedef DesKeySchedule DesKS;

enum DesMode : xi32 {
    DES_ECB                   = 0,   // not provided
    DES_CBC                   = 1,
    DES_CFB                   = 2,   // not provided
    DES_OFB                   = 3,   // not provided
    DES_CBC_NOT_UPDATE_IV     = 4,
    DES_EDE_CBC               = 5,   // sec3DES only
    DES_EDE_CBC_NOT_UPDATE_IV = 6,   // sec3DES only
};

// Gives every byte odd parity (least significant bit adjusted).
void secDESetParity(DesBlock* key);
Boolean secDESCheckParity(DesBlock* key);
// uTrue for the odd-parity form of a weak or semi-weak key only.
Boolean secDESIsWeakKey(DesBlock* key);
// 0 with the schedule filled. With CheckParity: -1 for a key without odd
// parity, then -2 for a weak or semi-weak key; the schedule is not written.
xi32 secDESetKey(const xuc8 (*key)[8], DesKS* schedule, Boolean CheckParity);

// Block functions on two words: bytes 0-3 and 4-7, each word with its first
// byte least significant. enc non-zero encrypts.
void secDESBlock1(xui32* data, DesKS ks, int enc);
// The sixteen rounds without the initial and final permutations.
void secDESBlock2(xui32* data, DesKS ks, int enc);
// Triple DES: E(ks1) D(ks2) E(ks3) to encrypt, the reverse to decrypt.
void secDESBlock3(xui32* data, DesKS ks1, DesKS ks2, DesKS ks3, int enc);

// CBC over inLen bytes into output, or into a buffer of inLen rounded up to
// 8 bytes allocated with malloc when output is null (the caller frees it).
// Encryption pads a last partial block with zero bytes; decryption takes
// whole blocks only. Returns the output buffer, or null on failure.
xuc8* secDES(const xuc8* in, xi32 inLen, DesKS schedule, xi32 enc, DesBlock* ivec, xuc8* output,
             DesMode mode);
xuc8* sec3DES(const xuc8* in, xi32 inLen, DesKS ks1, DesKS ks2, DesKS ks3, xi32 enc,
              DesBlock* ivec, xuc8* output, DesMode mode);
