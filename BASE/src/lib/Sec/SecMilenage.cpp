/*
 * Implements the Milenage functions f1 to f5* on AES-128 and uses them to check a
 * digest-authentication nonce that carries RAND and AUTN. OP is set for the whole process; each
 * function then expands K into the shared Ekey, derives OPc from OP and builds its outputs from
 * TEMP. secDigestAuthNonce runs f2345 to get AK, uncovers SQN with it, and then runs f1 to compare
 * the MACs. Because Ekey and OP are file-wide, calls must not overlap.
 */
#include <cstring>

#include "BASE/Gen/GenUtil.h"
#include "BASE/Sec/SecAES.h"
#include "BASE/Sec/SecMilenage.h"
#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"
#include "SecInternal.h"

// Working values (OPc, TEMP, OUT, AK, SQN, RES, the computed MAC) are never
// traced: each one gives away K-derived material.

namespace {

// Holds the schedule of the last K expanded. RijndaelEncrypt uses whatever is here, so
// RijndaelKeySchedule must come first.
AesKS Ekey;
xuc8  s_op[16];
bool  s_opSet = false;

// 44 characters are 11 groups of 4 and decode to at most 33 bytes; one padding character brings
// that to the 32 bytes needed.
constexpr xui32 NONCE_CHARS = 44;   // Base64 of RAND | AUTN
constexpr xui32 NONCE_BYTES = 32;
constexpr char  HIDDEN[] = "****";

bool opReady(const char* fn)
{
    if (!s_opSet)
        ULOG(LOG_MIN, MOD_APP, "SecMilenage", "%s : OP is not set", fn);
    return s_opSet;
}

// Expands K and gives OPc and TEMP = E(RAND xor OPc).
void milenageStart(const xuc8* k, const xuc8* rand, xuc8* opc, xuc8* temp)
{
    // The order matters: ComputeOPc encrypts OP under the schedule set here.
    RijndaelKeySchedule(k);
    ComputeOPc(opc);
    xuc8 in[16];
    for (int i = 0; i < 16; i++)
        in[i] = static_cast<xuc8>(rand[i] ^ opc[i]);
    RijndaelEncrypt(in, temp);
    secWipe(in, sizeof(in));
}

// OUT = E(rot(TEMP xor OPc, r) xor c) xor OPc, c XORed into the last byte.
void milenageOut(const xuc8* temp, const xuc8* opc, int rBytes, xuc8 c, xuc8* out)
{
    xuc8 in[16];
    for (int i = 0; i < 16; i++) {
        // Rotates left by whole bytes: with rBytes 4, in[0] takes byte 4 and in[12] takes byte 0.
        int j = (i + rBytes) % 16;
        in[i] = static_cast<xuc8>(temp[j] ^ opc[j]);
    }
    in[15] ^= c;
    RijndaelEncrypt(in, out);
    for (int i = 0; i < 16; i++)
        out[i] ^= opc[i];
    secWipe(in, sizeof(in));
}

// OUT1 of f1 and f1*.
void milenageOut1(const xuc8* k, const xuc8* rand, const xuc8* sqn, const xuc8* amf, xuc8* out1)
{
    xuc8 opc[16], temp[16], in1[16], rijndaelInput[16];
    milenageStart(k, rand, opc, temp);
    // IN1 is SQN | AMF | SQN | AMF: SQN fills bytes 0 to 5 and 8 to 13, AMF bytes 6 to 7 and 14 to
    // 15.
    for (int i = 0; i < 6; i++) {
        in1[i] = sqn[i];
        in1[i + 8] = sqn[i];
    }
    for (int i = 0; i < 2; i++) {
        in1[i + 6] = amf[i];
        in1[i + 14] = amf[i];
    }
    // r1 = 64 bits, c1 = 0.
    for (int i = 0; i < 16; i++)
        rijndaelInput[(i + 8) % 16] = static_cast<xuc8>(in1[i] ^ opc[i]);
    // TEMP is mixed in after the rotation and is not rotated itself, unlike in milenageOut.
    for (int i = 0; i < 16; i++)
        rijndaelInput[i] ^= temp[i];
    RijndaelEncrypt(rijndaelInput, out1);
    for (int i = 0; i < 16; i++)
        out1[i] ^= opc[i];
    secWipe(opc, sizeof(opc));
    secWipe(temp, sizeof(temp));
    secWipe(in1, sizeof(in1));
    secWipe(rijndaelInput, sizeof(rijndaelInput));
}

} // namespace

// Null clears OP, after which the functions refuse to work until a new one is set. Otherwise 16
// bytes are copied, so the caller need not keep its own.
void secMilenageSetOP(const xuc8* op)
{
    if (op == nullptr) {
        secWipe(s_op, sizeof(s_op));
        s_opSet = false;
        return;
    }
    std::memcpy(s_op, op, sizeof(s_op));
    s_opSet = true;
}

void RijndaelKeySchedule(const xuc8* key)
{
    secAESetKey(key, &Ekey, AES_KEY128);
}

void RijndaelEncrypt(const xuc8* in, xuc8* out)
{
    secAESBlockEncrypt(in, Ekey, out);
}

// OPc = E(OP) xor OP, under the K already expanded into Ekey. Without OP the output is left as it
// was, so the f functions test opReady themselves before they rely on it.
void ComputeOPc(xuc8* op_c)
{
    if (!opReady("ComputeOPc"))
        return;
    RijndaelEncrypt(s_op, op_c);
    for (int i = 0; i < 16; i++)
        op_c[i] ^= s_op[i];
}

void f1(const xuc8* k, const xuc8* rand, const xuc8* sqn, const xuc8* amf, xuc8* mac_a)
{
    if (!opReady("f1"))
        return;
    xuc8 out1[16];
    milenageOut1(k, rand, sqn, amf, out1);
    // MAC-A is the first half of OUT1; f1star takes the second half of the same value as MAC-S.
    std::memcpy(mac_a, out1, 8);
    secWipe(out1, sizeof(out1));
}

void f1star(const xuc8* k, const xuc8* rand, const xuc8* sqn, const xuc8* amf, xuc8* mac_s)
{
    if (!opReady("f1star"))
        return;
    xuc8 out1[16];
    milenageOut1(k, rand, sqn, amf, out1);
    std::memcpy(mac_s, out1 + 8, 8);
    secWipe(out1, sizeof(out1));
}

void f2345(const xuc8* k, const xuc8* rand, xuc8* res, xuc8* ck, xuc8* ik, xuc8* ak)
{
    if (!opReady("f2345"))
        return;
    xuc8 opc[16], temp[16], out[16];
    milenageStart(k, rand, opc, temp);
    milenageOut(temp, opc, 0, 1, out);    // r2 = 0, c2 = 1
    // OUT2 serves two results: RES is its bytes 8 to 15 and AK its bytes 0 to 5.
    std::memcpy(res, out + 8, 8);
    std::memcpy(ak, out, 6);
    milenageOut(temp, opc, 4, 2, out);    // r3 = 32, c3 = 2
    std::memcpy(ck, out, 16);
    milenageOut(temp, opc, 8, 4, out);    // r4 = 64, c4 = 4
    std::memcpy(ik, out, 16);
    secWipe(opc, sizeof(opc));
    secWipe(temp, sizeof(temp));
    secWipe(out, sizeof(out));
}

void f5star(const xuc8* k, const xuc8* rand, xuc8* ak)
{
    if (!opReady("f5star"))
        return;
    xuc8 opc[16], temp[16], out[16];
    milenageStart(k, rand, opc, temp);
    milenageOut(temp, opc, 12, 8, out);   // r5 = 96, c5 = 8
    std::memcpy(ak, out, 6);
    secWipe(opc, sizeof(opc));
    secWipe(temp, sizeof(temp));
    secWipe(out, sizeof(out));
}

// Returns uTrue only if the MAC in the nonce matches the one computed from K. passwd is read as
// the 16 raw bytes of K, and res receives 8 raw bytes without a terminator. res is filled before
// the MACs are compared, so the return value decides whether it may be used.
Boolean secDigestAuthNonce(char* nonce, xui32 nonceLen, char* passwd, char* res)
{
    if (!opReady("secDigestAuthNonce"))
        return uFalse;
    if (nonceLen < NONCE_CHARS) {
        ULOG(LOG_MIN, MOD_APP, "SecMilenage", "secDigestAuthNonce : too short nonceLen(%u) < min(%u)",
             nonceLen, NONCE_CHARS);
        return uFalse;
    }
    // Room for the 3 bytes per group the decoder always writes.
    xuc8 plain[NONCE_CHARS / 4 * 3];
    xui32 plainLen = 0;
    if (!secUtilBase64Decode(reinterpret_cast<const xuc8*>(nonce), NONCE_CHARS, plain, &plainLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecMilenage", "secUtilBase64Decode : nonce Fail %s",
             genUtilGetHexDump(nonce, nonceLen, uTrue));
        return uFalse;
    }
    if (plainLen < NONCE_BYTES) {
        ULOG(LOG_MIN, MOD_APP, "SecMilenage",
             "secDigestAuthNonce : too short decoded nonce(%u) < min(%u)", plainLen, NONCE_BYTES);
        return uFalse;
    }
    const xuc8* rand = plain;
    const xuc8* autn = plain + 16;
    // AUTN is laid out as SQN xor AK (6 bytes), AMF (2 bytes) and MAC (8 bytes).
    const xuc8* amf = autn + 6;
    const xuc8* macA = autn + 8;
    ULOG(LOG_DEB3, MOD_APP, "SecMilenage", "rand : %s", genUtilGetHexDump(rand, 16, uTrue));
    ULOG(LOG_DEB3, MOD_APP, "SecMilenage", "autn : %s", genUtilGetHexDump(autn, 16, uTrue));

    const xuc8* k = reinterpret_cast<const xuc8*>(passwd);
    xuc8 ck[16], ik[16], ak[6], sqn[6], xmac[8];
    f2345(k, rand, reinterpret_cast<xuc8*>(res), ck, ik, ak);
    ULOG(LOG_DEB3, MOD_APP, "SecMilenage", "ak : %s", HIDDEN);
    // A second XOR with AK uncovers SQN. f1 needs the clear SQN, so f2345 has to run before it.
    for (int i = 0; i < 6; i++)
        sqn[i] = static_cast<xuc8>(autn[i] ^ ak[i]);
    ULOG(LOG_DEB3, MOD_APP, "SecMilenage", "sqn : %s", HIDDEN);
    f1(k, rand, sqn, amf, xmac);
    ULOG(LOG_DEB3, MOD_APP, "SecMilenage", "mac : %s", HIDDEN);

    Boolean ok = std::memcmp(xmac, macA, sizeof(xmac)) == 0 ? uTrue : uFalse;
    if (ok) {
        ULOG(LOG_DEB3, MOD_APP, "SecMilenage", "RES : %s", HIDDEN);
    } else {
        ULOG(LOG_MIN, MOD_APP, "SecMilenage", "secDigestAuthNonce : authentication Fail");
        ULOG(LOG_MIN, MOD_APP, "SecMilenage", "RECV : %s", genUtilGetHexDump(macA, 8, uTrue));
        ULOG(LOG_MIN, MOD_APP, "SecMilenage", "CALC : %s", HIDDEN);
    }
    secWipe(ck, sizeof(ck));
    secWipe(ik, sizeof(ik));
    secWipe(ak, sizeof(ak));
    secWipe(sqn, sizeof(sqn));
    secWipe(xmac, sizeof(xmac));
    return ok;
}
