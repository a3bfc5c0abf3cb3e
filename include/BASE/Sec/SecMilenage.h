// Milenage (3GPP f1, f1*, f2-f5, f5*) on AES-128 and the subscriber-side
// check of an AKA challenge carried in a Digest nonce (RFC 3310).
//
// The expanded key Ekey and the operator variant OP are process-wide: these
// functions are not reentrant and run on the process's one thread. Byte
// arrays: K 16, RAND 16, SQN 6, AMF 2, MAC 8, RES 8, CK 16, IK 16, AK 6.
#pragma once

#include "BASE/Com/ComType.h"

// Sets the 16-byte OP of the network's authentication centre; null unsets
// it. While unset the functions below write nothing and log one MIN line,
// and secDigestAuthNonce refuses.
void secMilenageSetOP(const xuc8* op);

void f1(const xuc8* k, const xuc8* rand, const xuc8* sqn, const xuc8* amf, xuc8* mac_a);
void f1star(const xuc8* k, const xuc8* rand, const xuc8* sqn, const xuc8* amf, xuc8* mac_s);
void f2345(const xuc8* k, const xuc8* rand, xuc8* res, xuc8* ck, xuc8* ik, xuc8* ak);
void f5star(const xuc8* k, const xuc8* rand, xuc8* ak);
// OPc = E(OP) xor OP under the key currently in Ekey (expand K first).
void ComputeOPc(xuc8* op_c);

// AES-128 key expansion into Ekey and one block under it.
void RijndaelKeySchedule(const xuc8* key);
void RijndaelEncrypt(const xuc8* in, xuc8* out);

// nonce: Base64 of RAND | AUTN (44 characters; more may follow and are
// ignored). passwd points to the 16 bytes of K, res to 8 bytes. uTrue when
// the MAC of AUTN is right; RES is written whenever the challenge decodes,
// before the MAC is checked.
Boolean secDigestAuthNonce(char* nonce, xui32 nonceLen, char* passwd, char* res);
