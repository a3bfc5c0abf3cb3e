/*
 * Turns a PEM text into its binary content, decrypting it when it carries the traditional
 * encryption headers. searchPemInfo locates the parts as pointers into the caller's text and
 * pemDecodeBody undoes the Base64. Plain bodies are decoded straight into the caller's buffer;
 * encrypted ones go to cipherBuf, and pemDecrypt then fills the caller's buffer using a key made
 * from the callback's pass phrase and the IV. The pass phrase and cipher buffers are file-wide, so
 * decodes must not overlap.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "BASE/Gen/GenUtil.h"
#include "BASE/Sec/SecDES.h"
#include "BASE/Sec/SecMD5.h"
#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "SecInternal.h"

namespace {

// One row per supported cipher: the name as it stands in DEK-Info, and the number pemDecrypt tests
// before it uses 3DES.
struct AlgoInfo {
    const xuc8* bin;
    xui32       binLen;
    xui8        algo;     // 1: DES-EDE3
    xui8        keyLen;
    xui8        ivLen;
};

const AlgoInfo algoTable[] = {
    {reinterpret_cast<const xuc8*>("DES-EDE3-CBC"), 12, 1, 24, 8},
};

// The pointers refer to the input text, which must stay alive while they are used, and the parts
// are not terminated. algo and iv stay null when the text has no header section.
struct PemInfo {
    const xuc8* start;
    const xuc8* label;
    const xuc8* header;
    const xuc8* body;
    xui32       labelLen;
    xui32       headerLen;
    xui32       bodyLen;
    const xuc8* algo;
    xui32       algoLen;
    const xuc8* iv;
    Boolean     cipher;
};

constexpr char PEM_BEGIN[]   = "-----BEGIN ";
constexpr char PEM_BAR[]     = "-----";
constexpr char PEM_END[]     = "-----END ";
constexpr char PEM_BLANK[]   = "\n\n";
constexpr char PEM_PROC[]    = "Proc-Type: 4,ENCRYPTED";
constexpr char PEM_DEK[]     = "DEK-Info: ";
constexpr char PEM_COMMA[]   = ",";
// 16 hex digits make the 8-byte IV of a DES block.
constexpr xui32 PEM_IV_DIGITS = 16;
constexpr xui32 PEM_LINE_MAX  = 64;

xuc8 cipherBuf[SEC_PEM_CIPHER_MAX];
xuc8 password[SEC_PEM_PASS_MAX];
// The callback reports failure with -1; a length of 0 is accepted as an empty pass phrase.
xi32 passwordLen = -1;

// First occurrence of a marker inside [from, to), or null.
template <xsize_t N>
const xuc8* findMark(const xuc8* from, const xuc8* to, const char (&mark)[N])
{
    // Leaves out the literal's terminating zero, which is not part of the marker.
    constexpr xsize_t len = N - 1;
    if (from == nullptr || to < from || static_cast<xsize_t>(to - from) < len)
        return nullptr;
    const xuc8* hit = std::search(from, to, mark, mark + len);
    return hit == to ? nullptr : hit;
}

// Finds the parts from front to back, each search bounded by marks already found, so a marker in
// the wrong place does not count. Returns uFalse at the first missing part, with info only partly
// filled.
Boolean searchPemInfo(const xuc8* in, xui32 inLen, PemInfo* info)
{
    const xuc8* end = in + inLen;
    std::memset(info, 0, sizeof(*info));

    const xuc8* begin = findMark(in, end, PEM_BEGIN);
    if (begin == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : begin(-----BEGIN) search fail");
        return uFalse;
    }
    info->start = begin;
    info->label = begin + sizeof(PEM_BEGIN) - 1;
    const xuc8* startBar = findMark(info->label, end, PEM_BAR);
    if (startBar == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : start bar(-----) search fail");
        return uFalse;
    }
    // The label ends at the first bar behind it: "RSA PRIVATE KEY" gives a length of 15.
    info->labelLen = static_cast<xui32>(startBar - info->label);
    const xuc8* afterBegin = startBar + sizeof(PEM_BAR) - 1;
    const xuc8* endMark = findMark(afterBegin, end, PEM_END);
    if (endMark == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : end(-----END) search fiail");
        return uFalse;
    }
    // Refuses a text that was cut off within its END line.
    if (findMark(endMark + sizeof(PEM_END) - 1, end, PEM_BAR) == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : end bar(-----) search fail");
        return uFalse;
    }

    // A blank line before the END mark separates headers from body. If there is one, the
    // encryption headers become mandatory; if there is none, everything behind the start bar is
    // taken as Base64.
    const xuc8* blank = findMark(afterBegin, endMark, PEM_BLANK);
    const xuc8* body;
    if (blank == nullptr) {
        ULOG(LOG_DEB3, MOD_APP, "SecUtil", "searchPemInfo : Need Only Base64 Decoding");
        body = afterBegin;
    } else {
        info->header = afterBegin;
        info->headerLen = static_cast<xui32>(blank - afterBegin);
        const xuc8* proc = findMark(afterBegin, blank, PEM_PROC);
        if (proc == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : (Proc-Type: ) search fail");
            return uFalse;
        }
        const xuc8* p = proc + sizeof(PEM_PROC) - 1;
        while (p < blank && (*p == ' ' || *p == '\n'))
            p++;
        const xuc8* dek = findMark(p, blank, PEM_DEK);
        if (dek == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : (DEK-Info: ) search fail");
            return uFalse;
        }
        info->algo = dek + sizeof(PEM_DEK) - 1;
        const xuc8* comma = findMark(info->algo, blank, PEM_COMMA);
        if (comma == nullptr) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : Algo(,)IV search fail");
            return uFalse;
        }
        info->algoLen = static_cast<xui32>(comma - info->algo);
        info->iv = comma + 1;
        xui32 avail = static_cast<xui32>(blank - info->iv);
        // With too few characters left before the blank line ivOk starts out false and the loop
        // reads nothing, so it cannot run past the header.
        bool ivOk = avail >= PEM_IV_DIGITS;
        for (xui32 i = 0; ivOk && i < PEM_IV_DIGITS; i++)
            ivOk = uHexDigit(info->iv[i]) >= 0;
        if (!ivOk) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "searchPemInfo : invalid IV(%.*s)",
                 static_cast<int>(std::min(avail, PEM_IV_DIGITS)), info->iv);
            return uFalse;
        }
        info->cipher = uTrue;
        ULOG(LOG_DEB3, MOD_APP, "SecUtil", "searchPemInfo : Need Encryption Operation");
        body = blank + sizeof(PEM_BLANK) - 1;
    }
    // Skips the line break behind the bar or the headers, because pemDecodeBody counts its
    // 64-character runs from this point.
    while (body < endMark && (*body == '\n' || *body == ' ' || *body == '\r'))
        body++;
    info->body = body;
    info->bodyLen = static_cast<xui32>(endMark - body);
    return uTrue;
}

// Decodes the body line by line into out, never past cap bytes. Each line
// goes through a line buffer first: Base64 writes 3 bytes for every group,
// a padded last group included, which could pass the end of out.
Boolean pemDecodeBody(const PemInfo& info, xuc8* out, xui32 cap, xui32* outLen)
{
    // 64 characters are 16 groups of 3 bytes, hence 48 bytes.
    xuc8 line[PEM_LINE_MAX / 4 * 3];
    xui32 pos = 0;
    // Stays at or below cap, so cap - total cannot wrap. With cap 100 and total 96, a line of 4
    // bytes is still taken and one of 5 is refused.
    xui32 total = 0;
    Boolean ok = uTrue;
    while (ok && pos < info.bodyLen) {
        xui32 run = std::min(info.bodyLen - pos, PEM_LINE_MAX);
        xui32 n = 0;
        if (!secUtilBase64Decode(info.body + pos, run, line, &n)) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : base64 Decode fail");
            ok = uFalse;
        } else if (n > cap - total) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : decoded data over %u bytes", cap);
            ok = uFalse;
        } else {
            std::memcpy(out + total, line, n);
            total += n;
            pos += run;
            // Steps over the line break so that the next run starts on the next line's first
            // character.
            while (pos < info.bodyLen && (info.body[pos] == '\n' || info.body[pos] == '\r'))
                pos++;
        }
    }
    secWipe(line, sizeof(line));
    // After a failure outLen is not written, though out may already hold the lines decoded before
    // it.
    if (ok)
        *outLen = total;
    return ok;
}

// One MD5 digest gives 16 bytes and three DES keys need 24, so a second digest chained on the
// first supplies the rest. iv is the 8 binary bytes, not their hex digits.
void pemDeriveKey(const xuc8* pass, xui32 passLen, const DesBlock iv, xuc8* key)
{
    // The legacy derivation of the common crypto library's traditional PEM
    // files: X = MD5(pass | iv), Y = MD5(X | pass | iv), key = X | Y[0..8).
    xuc8 x[SEC_MD5_DIGEST_LEN];
    xuc8 y[SEC_MD5_DIGEST_LEN];
    MD5_CTX c;
    secMD5Init(&c);
    secMD5Update(&c, pass, passLen);
    secMD5Update(&c, iv, 8);
    secMD5Final(x, &c);
    // secMD5Final leaves the words of the finished digest in the context, so it has to be started
    // again.
    secMD5Init(&c);
    secMD5Update(&c, x, sizeof(x));
    secMD5Update(&c, pass, passLen);
    secMD5Update(&c, iv, 8);
    secMD5Final(y, &c);
    std::memcpy(key, x, 16);
    std::memcpy(key + 16, y, 8);
    secWipe(&c, sizeof(c));
    secWipe(x, sizeof(x));
    secWipe(y, sizeof(y));
}

// Decrypts the first cipherLen bytes of cipherBuf, which is not passed in, and works out the
// length without padding. *readLen is written only on success.
Boolean pemDecrypt(const AlgoInfo* algo, const xuc8* key, const DesBlock iv, xui32 cipherLen, xuc8* buf,
                   xui32 bufLen, xui32* readLen)
{
    if (readLen == nullptr) {
        ULOG(LOG_MIN, MOD_APP, "SecUtil", "pemDecrypt : null input");
        return uFalse;
    }
    if (algo->algo != 1) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "pemDecrypt : unknown algorithm");
        return uFalse;
    }
    // CBC works on whole 8-byte blocks, and the padding is taken off only after decryption, so buf
    // must have room for it: 24 bytes of cipher text need 24 bytes even if 19 remain.
    if (cipherLen == 0 || cipherLen % 8 != 0 || cipherLen > bufLen) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "pemDecrypt : invalid cipher length(%u)", cipherLen);
        return uFalse;
    }
    DesBlock k[3];
    DesKS ks[3];
    static const char* const setFail[3] = {
        "pemDecrypt  : k1 des key set fail",
        "pemDecrypt : k2 des key set fail",
        "pemDecrypt : k3 des key set fail",
    };
    Boolean ok = uTrue;
    for (int i = 0; i < 3 && ok; i++) {
        std::memcpy(k[i], key + 8 * i, 8);
        // The key bytes come from a digest and carry no DES parity, so it is set before the
        // schedule is built.
        secDESetParity(&k[i]);
        if (secDESetKey(&k[i], &ks[i], uFalse) != 0) {
            ULOG(LOG_CRIT, MOD_APP, "SecUtil", "%s", setFail[i]);
            ok = uFalse;
        }
    }
    // sec3DES takes a pointer to a writable IV; the copy keeps the caller's iv as it was.
    DesBlock chain;
    std::memcpy(chain, iv, sizeof(chain));
    if (ok && sec3DES(cipherBuf, static_cast<xi32>(cipherLen), ks[0], ks[1], ks[2], 0, &chain, buf,
                      DES_EDE_CBC) == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "pemDecrypt : sec3DES decrypt fail");
        ok = uFalse;
    }
    secWipe(k, sizeof(k));
    secWipe(ks, sizeof(ks));
    if (!ok)
        return uFalse;
    // The last byte tells how many bytes of padding were added, 1 to 8. With 24 bytes decrypted
    // and a last byte of 5, 19 are reported.
    xui32 pad = buf[cipherLen - 1];
    if (pad == 0 || pad > 8 || pad > cipherLen) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "pemDecrypt : invalid padding(%u) len(%u)", pad,
             cipherLen);
        // Most likely a wrong pass phrase; never hand out what it gave.
        secWipe(buf, cipherLen);
        return uFalse;
    }
    *readLen = cipherLen - pad;
    return uTrue;
}

// Clears the pass phrase and the key however the decoder leaves.
struct PemSecrets {
    xuc8 key[24] = {};
    ~PemSecrets()
    {
        secWipe(password, sizeof(password));
        secWipe(key, sizeof(key));
    }
};

} // namespace

// Returns uTrue with the content in buf and its length in *readLen; on failure *readLen is not
// written, but buf may have been changed. The callback is needed only for encrypted text.
Boolean secUtilPemDecode(const xc8* in, xui32 inLen, xuc8* buf, xui32 bufLen, xui32* readLen,
                         PemCallBack callback, void* cbUserPtr)
{
    if (in == nullptr || buf == nullptr || readLen == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : null input");
        return uFalse;
    }
    PemInfo info;
    if (!searchPemInfo(reinterpret_cast<const xuc8*>(in), inLen, &info)) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : searchPemInfo fail");
        return uFalse;
    }
    // The estimate counts line breaks and padding as data, so it can exceed the real size: four
    // full lines with their breaks are 260 characters, giving 195 against 192 decoded bytes.
    // Callers should allow for that when sizing buf.
    xui64 estimate = static_cast<xui64>(info.bodyLen / 4) * 3;
    if (estimate > bufLen) {
        ULOG(LOG_MIN, MOD_APP, "SecUtil", "secUtilPemDecode : buffer short ( %d > %d)",
             static_cast<int>(estimate), static_cast<int>(bufLen));
        return uFalse;
    }
    xui32 decoded = 0;
    if (!info.cipher) {
        if (!pemDecodeBody(info, buf, bufLen, &decoded))
            return uFalse;
        *readLen = decoded;
        return uTrue;
    }
    // Decoding comes before the callback, so a damaged or oversized body fails without a pass
    // phrase being asked for.
    if (!pemDecodeBody(info, cipherBuf, sizeof(cipherBuf), &decoded))
        return uFalse;

    // Must exist before the callback runs, so that each return from here on clears the pass
    // phrase.
    PemSecrets secrets;
    if (callback == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : need callback fn");
        return uFalse;
    }
    callback(password, &passwordLen, cbUserPtr);
    if (passwordLen == -1) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : callback fail");
        return uFalse;
    }
    // The full SEC_PEM_PASS_MAX is allowed, because the length travels with the pass phrase and no
    // terminator is needed.
    if (passwordLen < 0 || passwordLen > static_cast<xi32>(SEC_PEM_PASS_MAX)) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : callback length(%d) over max(%u)",
             passwordLen, SEC_PEM_PASS_MAX);
        return uFalse;
    }
    const AlgoInfo* algo = nullptr;
    for (const auto& a : algoTable)
        if (info.algoLen >= a.binLen && std::memcmp(info.algo, a.bin, a.binLen) == 0)
            algo = &a;
    if (algo == nullptr) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : algorithm search fail");
        ULOG(LOG_DEB3, MOD_APP, "SecUtil", "algo : %s",
             genUtilGetHexDump(info.algo, info.algoLen, uTrue));
        return uFalse;
    }
    DesBlock iv;
    // Two digits make one byte: 'A' and '3' give 10 << 4 | 3 = 0xA3. searchPemInfo has already
    // checked all 16, so uHexDigit cannot give a negative value here.
    for (xui32 i = 0; i < 8; i++)
        iv[i] = static_cast<xuc8>(uHexDigit(info.iv[2 * i]) << 4 | uHexDigit(info.iv[2 * i + 1]));
    pemDeriveKey(password, static_cast<xui32>(passwordLen), iv, secrets.key);
    // The key is all that is needed from here on, so the pass phrase is cleared before decryption
    // and does not wait for the destructor.
    secWipe(password, sizeof(password));

    if (!pemDecrypt(algo, secrets.key, iv, decoded, buf, bufLen, readLen)) {
        ULOG(LOG_CRIT, MOD_APP, "SecUtil", "secUtilPemDecode : decrypt fail");
        ULOG(LOG_DEB2, MOD_APP, "SecUtil", "decrypt Info : in 0x%d, len %d",
             static_cast<int>(reinterpret_cast<std::uintptr_t>(cipherBuf)), static_cast<int>(decoded));
        ULOG(LOG_DEB3, MOD_APP, "SecUtil", "iv : %s", genUtilGetHexDump(iv, sizeof(iv), uTrue));
        ULOG(LOG_DEB3, MOD_APP, "SecUtil", "algoInfo : binadd, binLen, algo, key, iv");
        ULOG(LOG_DEB3, MOD_APP, "SecUtil", "%s", genUtilGetHexDump(algo, sizeof(*algo), uTrue));
        return uFalse;
    }
    return uTrue;
}
