// Public and temporary GRUUs. A temporary GRUU is the AES-128-CBC cipher of
// "stamp|AOR" in Base64; every buffer here is bounded and a text that does
// not fit is refused rather than cut. Key and vector never reach a line.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegGruu.cpp";
const char kIvParam[] = "CSCF_REG_TGRUU_IVKEY";
const char kKeyParam[] = "CSCF_REG_TGRUU_KEY";
const char kTag[] = "tgruu.";

constexpr xui32 kBufLen = 128;
// The longest cipher whose Base64 text (4 per 3 bytes) stays within 127.
constexpr xui32 kMaxCipher = 80;
// One byte of the buffer is kept for the NUL. 80 cipher bytes make 27 groups, or 108 characters;
// the next whole block, 96 bytes, would make 128 and no longer fit.
constexpr xui32 kMaxB64 = kBufLen - 1;

// Two static buffers are used in turn, so one log statement can show two texts. A third call
// overwrites the first result, so the pointer must be used straight away and not kept.
const xc8* logText(const xc8* s, size_t n)
{
    static xc8 out[2][256];
    static int which = 0;
    which ^= 1;
    sipMsgUtilLogText(s, (xui32)n, out[which], sizeof(out[which]));
    return out[which];
}

bool badArgs(const xc8* aor, const xc8* uuid, const xc8* out, const char* outName)
{
    // Names the first argument that is null or empty, aor before uuid, and is null when both hold
    // text. The output pointer is tested only after that.
    const char* empty = aor == nullptr || aor[0] == '\0' ? "aor" : uuid == nullptr || uuid[0] == '\0' ? "uuid" : nullptr;
    if (empty != nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", empty);
        return true;
    }
    if (out == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", outName);
        return true;
    }
    return false;
}

// The core's key schedule and vector; null when no core exists.
SipRegEntity* core()
{
    SipRegEntity* ent = SipRegEntity::sInstance;
    if (ent == nullptr)
        ULOG(LOG_MIN, MOD_APP, kSrc, "no registration core");
    return ent;
}

// Gives 0 to 15 for a digit in either case and -1 for anything else, so callers have to test the
// sign before combining digits.
int hexVal(xc8 c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (xc8)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

// Any fixed value serves: the vector only has to be the same on both sides.
const AesBlock SIP_REG_DEFAULT_GRUU_IV = {0x5a, 0x6f, 0x76, 0x65, 0x47, 0x72, 0x75, 0x75,
                                          0x49, 0x56, 0x21, 0x3c, 0x9e, 0x41, 0xd2, 0x07};

Boolean sipRegUtilReadGruuKey(xc8 (&key)[SIP_REG_GRUU_KEY_LEN])
{
    // Holds the built-in key, with its terminator, to the size of the field, so the fallback copy
    // below cannot overrun it.
    static_assert(sizeof(SIP_REG_DEFAULT_GRUU_KEY) <= sizeof(key));
    memset(key, 0, sizeof(key));
    bool taken = false;
    if (scfgIsOpen()) {
        xc8 value[SCFG_NAME_LEN + 1] = {};
        if (scfgGetSysParamValue(kKeyParam, value, sizeof(value)) == scfgRtnSucc) {
            size_t n = strnlen(value, sizeof(value));
            // The value must leave room for the NUL. An empty or too long one is refused whole, as
            // a shortened key would quietly produce GRUUs that a holder of the full key cannot
            // read.
            taken = n >= 1 && n < sizeof(key);
            if (taken)
                memcpy(key, value, n);
            else
                ULOG(LOG_MIN, MOD_APP, kSrc, "%s refused: %d characters (1 to %d); the built-in key is used",
                     kKeyParam, (int)n, (int)sizeof(key) - 1);
        }
        // The local copy of the key is wiped whether it was taken or not.
        explicit_bzero(value, sizeof(value));
    }
    if (!taken)
        memcpy(key, SIP_REG_DEFAULT_GRUU_KEY, sizeof(SIP_REG_DEFAULT_GRUU_KEY));
    return taken ? uTrue : uFalse;
}

Boolean sipRegUtilReadGruuIv(AesBlock* pIv)
{
    if (pIv == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pIv");
        return uFalse;
    }
    // The built-in vector goes in first, so the caller has a complete vector whatever the lookup
    // below yields. uTrue is returned only when the configured one replaced it.
    memcpy(*pIv, SIP_REG_DEFAULT_GRUU_IV, sizeof(AesBlock));
    xc8  value[SCFG_NAME_LEN + 1] = {};
    bool found = scfgIsOpen() && scfgGetSysParamValue(kIvParam, value, sizeof(value)) == scfgRtnSucc;
    // Two digits per byte: a 16-byte block needs exactly 32 characters.
    bool ok = found && strnlen(value, sizeof(value)) == 2 * sizeof(AesBlock);
    AesBlock iv{};
    // Digits are collected in a local block and the loop ends at the first bad one, so a half-read
    // vector never reaches pIv. The pair "5a" gives 5 << 4 | 10 = 0x5a.
    for (xui32 i = 0; ok && i < sizeof(AesBlock); i++) {
        int hi = hexVal(value[2 * i]), lo = hexVal(value[2 * i + 1]);
        if (hi < 0 || lo < 0)
            ok = false;
        else
            iv[i] = (xuc8)(hi << 4 | lo);
    }
    if (ok)
        memcpy(*pIv, iv, sizeof(AesBlock));
    else if (found)
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s refused: 32 hexadecimal digits expected; the built-in vector is used",
             kIvParam);
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "%s not set; the built-in vector is used", kIvParam);
    explicit_bzero(value, sizeof(value));
    explicit_bzero(iv, sizeof(iv));
    return ok ? uTrue : uFalse;
}

Boolean sipRegUtilSetPGruuValue(const xc8* aor, const xc8* uuid, xc8* pGruu)
{
    SipRegSpan span(kSrc, "sipRegUtilSetPGruuValue", __LINE__);
    if (badArgs(aor, uuid, pGruu, "pGruu"))
        return uFalse;
    // The doubled percent signs print as one, so the colons of urn:uuid: appear escaped as %3A.
    // pGruu must have room for SIP_REG_GRUU_LEN bytes.
    int n = snprintf(pGruu, SIP_REG_GRUU_LEN, "pub-gruu=\"%s;gr=urn%%3Auuid%%3A%s\"", aor, uuid);
    // snprintf returns the length the full text would have had, so a value at or above the buffer
    // size means the text was cut. The output is then emptied so that no partial GRUU is left
    // behind.
    if (n < 0 || (xui32)n >= SIP_REG_GRUU_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "public GRUU of %d characters refused (at most %d)", n,
             (int)SIP_REG_GRUU_LEN - 1);
        pGruu[0] = '\0';
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "Public GRUU(%s) ", logText(pGruu, (size_t)n));
    return uTrue;
}

Boolean sipRegUtilSetTGruuValue(const xc8* aor, const xc8* uuid, xc8* tGruu)
{
    SipRegSpan span(kSrc, "sipRegUtilSetTGruuValue", __LINE__);
    if (badArgs(aor, uuid, tGruu, "tGruu"))
        return uFalse;
    // Emptied before the first refusal below, so the caller finds an empty string after each later
    // failure.
    tGruu[0] = '\0';
    SipRegEntity* ent = core();
    if (ent == nullptr)
        return uFalse;
    // A tel URI has no host part to put after the cipher.
    const xc8* host = strchr(aor, '@');
    if (host == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "no temporary GRUU for an AOR without a host (%s)", logText(aor, strlen(aor)));
        return uFalse;
    }
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    xc8 plain[kBufLen] = {};
    int n = snprintf(plain, sizeof(plain), "%d|%s", (int)(now.tv_sec % 10000), aor);
    // The terminating zero is enciphered too, so the reader always finds the
    // end of the AOR, also when the text fills whole blocks.
    if (n < 0 || (xui32)n + 1 > kMaxCipher) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "temporary GRUU refused: AOR of %d characters too long", (int)strlen(aor));
        return uFalse;
    }
    AesBlock iv;
    // secAES gets the vector by address. Working on a copy keeps mAesIv the same for the next
    // call, whatever happens to the vector during the cipher.
    memcpy(iv, ent->mAesIv, sizeof(iv));
    xuc8 cipher[kMaxCipher];
    xi32 plainLen = n + 1;
    // Rounds up to whole blocks: 14 characters and the NUL are 15 bytes and give 16, while 16
    // characters and the NUL give 32. The limit of 80 tested above is itself a multiple of 16, so
    // the result never exceeds the cipher buffer.
    xi32 cipherLen = (plainLen + 15) / 16 * 16;
    if (secAES(reinterpret_cast<const xuc8*>(plain), plainLen, ent->mAesKS, 1, &iv, cipher, AES_CBC) == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! secAES Encryption for Temp GRUU");
        return uFalse;
    }
    xuc8  b64[kBufLen] = {};
    xui32 b64Len = 0;
    if (!secUtilBase64Encode(cipher, (xui32)cipherLen, b64, &b64Len)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! secUtilBase64Encode for Temp GRUU");
        return uFalse;
    }
    // host still begins with '@', so the cipher text becomes the user part in front of the AOR's
    // own host. The zero-filled b64 buffer supplies the NUL that %s needs.
    int m = snprintf(tGruu, SIP_REG_GRUU_LEN, "temp-gruu=\"sip:tgruu.%s%s;gr\"", reinterpret_cast<xc8*>(b64), host);
    if (m < 0 || (xui32)m >= SIP_REG_GRUU_LEN) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "temporary GRUU of %d characters refused (at most %d)", m,
             (int)SIP_REG_GRUU_LEN - 1);
        tGruu[0] = '\0';
        return uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "Temp GRUU(%s) From (%s)", logText(tGruu, (size_t)m), logText(plain, (size_t)n));
    return uTrue;
}

Boolean sipRegUtilGetTGruuValue(const xc8* tGruu, xc8* aor)
{
    SipRegSpan span(kSrc, "sipRegUtilGetTGruuValue", __LINE__);
    if (tGruu == nullptr || tGruu[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "tGruu");
        return uFalse;
    }
    if (aor == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "aor");
        return uFalse;
    }
    SipRegEntity* ent = core();
    if (ent == nullptr)
        return uFalse;
    // Text before the tag is ignored, so both the whole temp-gruu parameter and a bare URI are
    // accepted. The cipher text runs from behind the tag, past any leading '@', up to the next '@'
    // or the end of the string.
    const xc8* tag = strstr(tGruu, kTag);
    const xc8* b64 = tag != nullptr ? tag + sizeof(kTag) - 1 : nullptr;
    if (b64 != nullptr)
        b64 += strspn(b64, "@");
    size_t b64Len = b64 != nullptr ? strcspn(b64, "@") : 0;
    if (b64Len == 0 || b64Len > kMaxB64) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! Get STEP1. Base64 String  From Temp GRUU");
        return uFalse;
    }
    // 3 bytes per group of 4 characters: 127 characters give at most 96.
    xuc8  cipher[kBufLen];
    xui32 cipherLen = 0;
    if (!secUtilBase64Decode(reinterpret_cast<const xuc8*>(b64), (xui32)b64Len, cipher, &cipherLen)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! secUtilBase64Decode From Temp GRUU");
        return uFalse;
    }
    // The writer produces whole blocks only, so any other length is no GRUU of this kind. The
    // upper limit also keeps the output within plain, since 96 decoded bytes would fit cipher but
    // not plain.
    if (cipherLen == 0 || cipherLen % 16 != 0 || cipherLen > kMaxCipher) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! secUtilBase64Decode From Temp GRUU: cipher of %u bytes",
             (unsigned)cipherLen);
        return uFalse;
    }
    // secAESInvKey alters the schedule it is given. The copy leaves the core's schedule fit for
    // enciphering, and it is wiped as soon as the text is deciphered.
    AesKS inv = ent->mAesKS;
    secAESInvKey(&inv);
    AesBlock iv;
    memcpy(iv, ent->mAesIv, sizeof(iv));
    xuc8 plain[kMaxCipher];
    bool ok = secAES(cipher, (xi32)cipherLen, inv, 0, &iv, plain, AES_CBC) != nullptr;
    explicit_bzero(&inv, sizeof(inv));
    if (!ok) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! secAES Decryption From Temp GRUU");
        return uFalse;
    }
    const xc8* txt = reinterpret_cast<const xc8*>(plain);
    // Deciphering with another key gives arbitrary bytes, so neither the NUL nor the bar can be
    // taken for granted. Both searches are bounded, and the bar is looked for only in front of the
    // NUL.
    const xc8* end = static_cast<const xc8*>(memchr(txt, '\0', cipherLen));
    const xc8* bar = static_cast<const xc8*>(memchr(txt, '|', end != nullptr ? (size_t)(end - txt) : cipherLen));
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "decryptTxt(%s)",
         logText(txt, end != nullptr ? (size_t)(end - txt) : (size_t)cipherLen));
    if (bar == nullptr || end == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! GET AOR From Decrypted TempGruu");
        return uFalse;
    }
    size_t n = (size_t)(end - (bar + 1));
    // aor must have room for SIP_REG_URI_LEN bytes, terminator included. It is written only after
    // this last test, so a failed call leaves it untouched.
    if (n >= SIP_REG_URI_LEN) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL! GET AOR From Decrypted TempGruu");
        return uFalse;
    }
    memcpy(aor, bar + 1, n);
    aor[n] = '\0';
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "aor(%s) from tGruu(%s)", logText(aor, n), logText(tGruu, strlen(tGruu)));
    return uTrue;
}
