// AES (FIPS-197) with 128-, 192- and 256-bit keys, single blocks and CBC
// over buffers (NIST SP 800-38A chaining).
#pragma once

#include "BASE/Com/ComType.h"

enum AesKeyLength : xi32 {
    AES_KEY128 = 0,
    AES_KEY192 = 1,
    AES_KEY256 = 2,
};

enum AesMode : xi32 {
    AES_CBC               = 0,   // the IV becomes the last cipher-text block
    AES_CBC_NOT_UPDATE_IV = 1,   // every call starts from the same IV
};

typedef xuc8 AesBlock[16];

// Round keys as words taking four bytes most significant first; only the
// first 4 x (mRounds + 1) words are used. Plain data, passed by value.
struct AESKeySchedule {
    xui32 ks[60];
    xui32 mRounds;   // 10, 12 or 14
};
typedef AESKeySchedule AesKS;

// Expands the 16-, 24- or 32-byte key into encryption round keys; an
// unknown keyLen leaves the schedule untouched.
Boolean secAESetKey(const xuc8* key, AesKS* schedule, AesKeyLength keyLen);
// Turns an encryption schedule into the equivalent-inverse-cipher one that
// secAESBlockDecrypt and decryption by secAES need.
Boolean secAESInvKey(AesKS* schedule);
// One 16-byte block; in and out may be the same. uFalse, nothing written,
// for a null pointer or a schedule whose mRounds is not 10, 12 or 14.
Boolean secAESBlockEncrypt(const xuc8* in, AesKS schedule, xuc8* out);
Boolean secAESBlockDecrypt(const xuc8* in, AesKS schedule, xuc8* out);

// CBC encryption (enc non-zero) or decryption (enc 0) of inLen bytes into
// out, or into a buffer of ceil(inLen / 16) x 16 bytes allocated with malloc
// when out is null (the caller frees it). Encryption pads a last partial
// block with zero bytes; decryption takes whole blocks only. Returns the
// output buffer, or null on failure.
xuc8* secAES(const xuc8* in, xi32 inLen, AesKS schedule, xi32 enc, AesBlock* ivec, xuc8* out,
             AesMode mode);
