/*
 * Computes the three hex strings of Digest authentication with MD5: HA1 from the credentials, HA2
 * from the request, and the response that joins both with the nonce. The response function reads
 * the other two results from its input struct, so they have to exist first. Each calculation
 * checks its input, feeds colon-separated fields to an MD5 context and lets finalHex turn the
 * digest into text. The result is copied to out only on success.
 */
#include <cstdio>

#include "BASE/Sec/SecDigest.h"
#include "BASE/Sec/SecMD5.h"
#include "BASE/Util/ULog.h"
#include "SecInternal.h"

namespace {

constexpr xui32 AKA_RES_LEN = 8;
constexpr xui32 HEX_LEN     = 32;
// HA1 is a password equivalent: its traces never show it.
constexpr char HIDDEN[] = "****";

// A null pointer with length 0 counts as an empty field; only null with a nonzero length is
// refused.
inline bool badField(const void* p, xui32 len)
{
    return p == nullptr && len != 0;
}

// Needed because the opening traces run before the field checks: a null pointer prints as an empty
// string.
inline const char* text(const xc8* p)
{
    return p != nullptr ? p : "";
}

// Skips empty fields, so a null pointer that badField accepts does not reach secMD5Update. The
// colons are still fed: user u with an empty realm and password p hashes as u::p.
void md5Part(MD5_CTX* c, const void* p, xui32 len)
{
    if (len != 0)
        secMD5Update(c, p, len);
}

void md5Colon(MD5_CTX* c)
{
    secMD5Update(c, ":", 1);
}

// Writes 32 characters and a closing zero to hex. The context is wiped as well, so it needs
// secMD5Init before it can be used again.
void finalHex(MD5_CTX* c, char* hex)
{
    xuc8 md[SEC_MD5_DIGEST_LEN];
    secMD5Final(md, c);
    secDigestCvtHex(reinterpret_cast<char*>(md), hex, uFalse);
    secWipe(md, sizeof(md));
    secWipe(c, sizeof(*c));
}

} // namespace

// hex needs 33 bytes and must not overlap hash, since two characters are written for each byte
// read.
void secDigestCvtHex(char* hash, char* hex, Boolean toCapital)
{
    const char* digits = toCapital ? "0123456789ABCDEF" : "0123456789abcdef";
    for (xui32 i = 0; i < SEC_MD5_DIGEST_LEN; i++) {
        // char may be signed; without the cast a byte such as 0xF1 would shift to a negative
        // index.
        xuc8 b = static_cast<xuc8>(hash[i]);
        hex[2 * i] = digits[b >> 4];
        hex[2 * i + 1] = digits[b & 0xf];
    }
    hex[HEX_LEN] = 0;
}

// Known values return string literals, which must not be written to despite the return type. Other
// values share one static buffer that the next unknown value overwrites, so use such a result
// before calling again.
xc8* secDigestAlgo2Str(SecDigestAlgo algo)
{
    static xc8 unknown[32];
    switch (algo) {
    case secDigestAlgo_MD5:            return const_cast<xc8*>("MD5");
    case secDigestAlgo_MD5_SESS:       return const_cast<xc8*>("MD5-sess");
    case secDigestAlgo_AKAv1_MD5:      return const_cast<xc8*>("AKAv1-MD5");
    case secDigestAlgo_AKAv1_MD5_SESS: return const_cast<xc8*>("AKAv1-MD5-sess");
    }
    std::snprintf(unknown, sizeof(unknown), "unknown[%08x]", static_cast<unsigned>(algo));
    return unknown;
}

// The text is not only for traces: secDigestCal hashes it for auth and auth-int, so a change of
// spelling there would change the response. The static buffer is separate from that of
// secDigestAlgo2Str, so one trace can print an unknown algorithm and an unknown qop together.
xc8* secDigestQoP2Str(SecDigestQoP qop)
{
    static xc8 unknown[32];
    switch (qop) {
    case secDigestQoP_none:     return const_cast<xc8*>("none");
    case secDigestQoP_auth:     return const_cast<xc8*>("auth");
    case secDigestQoP_auth_int: return const_cast<xc8*>("auth-int");
    }
    std::snprintf(unknown, sizeof(unknown), "unknown[%08x]", static_cast<unsigned>(qop));
    return unknown;
}

// Hashes userName:realm:passwd, and for the session variants hashes that result again with both
// nonces. out needs room for a SecDigestHashHex. The password is traced only by length and
// address.
Boolean secDigestCalHA1(SecDigestCalHA1_IN* in, char* out)
{
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA1 : input is null");
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, "SecDigest",
         "secDigestCalHA1 : Algo(%s) UserName(%.*s) Realm(%.*s) Passwd(%u:%p)",
         secDigestAlgo2Str(in->algo), static_cast<int>(in->userNameLen), text(in->userName),
         static_cast<int>(in->realmLen), text(in->realm), in->passwdLen,
         static_cast<void*>(in->passwd));
    if (badField(in->userName, in->userNameLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA1 : invalid in->userName(%p,%u)",
             static_cast<void*>(in->userName), in->userNameLen);
        return uFalse;
    }
    if (badField(in->realm, in->realmLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA1 : invalid in->realm(%p,%u)",
             static_cast<void*>(in->realm), in->realmLen);
        return uFalse;
    }
    if (badField(in->passwd, in->passwdLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA1 : invalid in->passwd(%p,%u)",
             static_cast<void*>(in->passwd), in->passwdLen);
        return uFalse;
    }
    bool aka = in->algo == secDigestAlgo_AKAv1_MD5 || in->algo == secDigestAlgo_AKAv1_MD5_SESS;
    bool sess = in->algo == secDigestAlgo_MD5_SESS || in->algo == secDigestAlgo_AKAv1_MD5_SESS;
    // The AKA variants take exactly 8 bytes here. They are counted by length and not as a string,
    // so zero bytes among them are hashed too.
    if (aka && in->passwdLen != AKA_RES_LEN) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestAuthNonce : invalid AKAv1 Len(%u) !=(%u)",
             in->passwdLen, AKA_RES_LEN);
        return uFalse;
    }
    // nonce and cnonce enter this hash only in the session variants, so the other variants may
    // leave them unset.
    if (sess && badField(in->nonce, in->nonceLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA1 : invalid in->nonce(%p,%u)",
             static_cast<void*>(in->nonce), in->nonceLen);
        return uFalse;
    }
    if (sess && badField(in->cnonce, in->cnonceLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA1 : invalid in->cnonce(%p,%u)",
             static_cast<void*>(in->cnonce), in->cnonceLen);
        return uFalse;
    }

    SecDigestHashHex ha1;
    MD5_CTX c;
    secMD5Init(&c);
    md5Part(&c, in->userName, in->userNameLen);
    md5Colon(&c);
    md5Part(&c, in->realm, in->realmLen);
    md5Colon(&c);
    md5Part(&c, in->passwd, in->passwdLen);
    finalHex(&c, ha1);
    if (sess) {
        ULOG(LOG_DEB3, MOD_APP, "SecDigest", "secDigestCalHA1 : nonce(%.*s) cnonce(%.*s)",
             static_cast<int>(in->nonceLen), text(in->nonce), static_cast<int>(in->cnonceLen),
             text(in->cnonce));
        secMD5Init(&c);
        // The second pass takes the 32 hex characters of the first result, not its 16 raw bytes.
        // They are already hashed when finalHex overwrites ha1.
        md5Part(&c, ha1, HEX_LEN);
        md5Colon(&c);
        md5Part(&c, in->nonce, in->nonceLen);
        md5Colon(&c);
        md5Part(&c, in->cnonce, in->cnonceLen);
        finalHex(&c, ha1);
    }
    ULOG(LOG_DEB3, MOD_APP, "SecDigest", "HA1 :%s", HIDDEN);
    std::memcpy(out, ha1, sizeof(ha1));
    secWipe(ha1, sizeof(ha1));
    return uTrue;
}

// Hashes method:uri, and for auth-int appends the hex MD5 of the body as a third field. The
// algorithm serves only the trace.
Boolean secDigestCalHA2(SecDigestCalHA2_IN* in, char* out)
{
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA2 : input is null");
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, "SecDigest", "algo(%s) qop(%s) method(%.*s) uri(%.*s)",
         secDigestAlgo2Str(in->algo), secDigestQoP2Str(in->qop), static_cast<int>(in->methodLen),
         text(in->method), static_cast<int>(in->uriLen), text(in->uri));
    if (badField(in->method, in->methodLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA2 : invalid method(%p,%u)",
             static_cast<void*>(in->method), in->methodLen);
        return uFalse;
    }
    if (badField(in->uri, in->uriLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA2 : invalid uri(%p,%u)",
             static_cast<void*>(in->uri), in->uriLen);
        return uFalse;
    }
    SecDigestHashHex ha2;
    MD5_CTX c;
    switch (in->qop) {
    case secDigestQoP_none:
    case secDigestQoP_auth:
        secMD5Init(&c);
        md5Part(&c, in->method, in->methodLen);
        md5Colon(&c);
        md5Part(&c, in->uri, in->uriLen);
        finalHex(&c, ha2);
        break;
    case secDigestQoP_auth_int: {
        // An empty body is accepted, even as a null pointer, and contributes the MD5 of no data.
        if (badField(in->body, in->bodyLen)) {
            ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA2 : auth-int must exist body(%p,%u)",
                 static_cast<void*>(in->body), in->bodyLen);
            return uFalse;
        }
        SecDigestHashHex hbody;
        secMD5Init(&c);
        md5Part(&c, in->body, in->bodyLen);
        finalHex(&c, hbody);
        // finalHex has wiped the context, so the outer hash has to start from a new one.
        secMD5Init(&c);
        md5Part(&c, in->method, in->methodLen);
        md5Colon(&c);
        md5Part(&c, in->uri, in->uriLen);
        md5Colon(&c);
        md5Part(&c, hbody, HEX_LEN);
        finalHex(&c, ha2);
        break;
    }
    default:
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCalHA2 : Unknown qop(%u)",
             static_cast<unsigned>(in->qop));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, "SecDigest", "HA2 : %s", ha2);
    std::memcpy(out, ha2, sizeof(ha2));
    return uTrue;
}

// ha1 and ha2 must each supply 32 hex characters; no closing zero is needed. Without a qop the
// hash covers ha1:nonce:ha2, otherwise ha1:nonce:nonceCnt:cnonce:qop:ha2. Both ends must use the
// same order to get the same value.
Boolean secDigestCal(SecDigestCal_IN* in, char* out)
{
    if (in == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCal : input is null");
        return uFalse;
    }
    ULOG(LOG_DEB0, MOD_APP, "SecDigest", "secDigestCal : ha1(%s) ha2(%.32s) algo(%s) qop(%s) nonce(%.*s)",
         HIDDEN, in->ha2, secDigestAlgo2Str(in->algo), secDigestQoP2Str(in->qop),
         static_cast<int>(in->nonceLen), text(in->nonce));
    if (badField(in->nonce, in->nonceLen)) {
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCal : invalid nonce(%p,%u)",
             static_cast<void*>(in->nonce), in->nonceLen);
        return uFalse;
    }
    // Stays null when there is no qop, which later leaves out the whole middle part; the word none
    // is never hashed.
    const char* qopText = nullptr;
    switch (in->qop) {
    case secDigestQoP_none:
        break;
    case secDigestQoP_auth:
    case secDigestQoP_auth_int:
        qopText = secDigestQoP2Str(in->qop);
        if (badField(in->cnonce, in->cnonceLen)) {
            ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCal : invalid cnonce(%p,%u)",
                 static_cast<void*>(in->cnonce), in->cnonceLen);
            return uFalse;
        }
        break;
    default:
        ULOG(LOG_MIN, MOD_APP, "SecDigest", "secDigestCal : unknown qop[%u]",
             static_cast<unsigned>(in->qop));
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_APP, "SecDigest", "qop = %d/%s", static_cast<int>(in->qop),
         secDigestQoP2Str(in->qop));

    SecDigestHashHex resp;
    MD5_CTX c;
    secMD5Init(&c);
    md5Part(&c, in->ha1, HEX_LEN);
    md5Colon(&c);
    md5Part(&c, in->nonce, in->nonceLen);
    md5Colon(&c);
    if (qopText != nullptr) {
        ULOG(LOG_DEB3, MOD_APP, "SecDigest", "secDigestCal : nonceCnt(%.*s), cnonce(%.*s)", 8,
             in->nonceCnt, static_cast<int>(in->cnonceLen), text(in->cnonce));
        // nonceCnt is read as exactly 8 characters, so a count of 1 has to arrive as 00000001.
        md5Part(&c, in->nonceCnt, 8);
        md5Colon(&c);
        md5Part(&c, in->cnonce, in->cnonceLen);
        md5Colon(&c);
        md5Part(&c, qopText, static_cast<xui32>(std::strlen(qopText)));
        md5Colon(&c);
    }
    md5Part(&c, in->ha2, HEX_LEN);
    finalHex(&c, resp);
    std::memcpy(out, resp, sizeof(resp));
    return uTrue;
}
