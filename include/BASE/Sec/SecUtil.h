// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) and the reader of
// PEM text blocks, plain or encrypted with DES-EDE3-CBC under a pass phrase.
#pragma once

#include "BASE/Com/ComType.h"

// Writes 4 x ceil(inLen / 3) characters and a NUL to buf; enLen gets the
// count without the NUL.
Boolean secUtilBase64Encode(const xuc8* in, xui32 inLen, xuc8* buf, xui32* enLen);

// Lenient decoding: leading blanks and trailing blanks, CR, LF and "-" are
// dropped, a byte is read by its low seven bits and "=" counts 0 wherever it
// stands. buf receives 3 bytes per group of four characters, the last group
// included (callers give that room); deLen the decoded length. An empty text
// is refused.
Boolean secUtilBase64Decode(const xuc8* in, xui32 inLen, xuc8* buf, xui32* deLen);

// Hands over the pass phrase: writes it to buf (256 bytes) and its length to
// *len, or -1 when it has none.
typedef void (*PemCallBack)(xuc8* buf, xi32* len, void* userPtr);

constexpr xui32 SEC_PEM_PASS_MAX   = 256;
constexpr xui32 SEC_PEM_CIPHER_MAX = 4096;

// Decodes the first PEM block of in (inLen bytes, no NUL needed) into buf;
// readLen gets the number of bytes produced. callback and cbUserPtr serve an
// encrypted block only (at most 4096 bytes of cipher text). Body lines are
// at most 64 characters, each ended by LF or CR LF. Uses static work storage:
// one thread at a time.
Boolean secUtilPemDecode(const xc8* in, xui32 inLen, xuc8* buf, xui32 bufLen, xui32* readLen,
                         PemCallBack callback, void* cbUserPtr);
