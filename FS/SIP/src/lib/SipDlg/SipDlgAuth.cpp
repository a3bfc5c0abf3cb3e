// In-dialog digest (RFC 2617) and Digest AKA (RFC 3310): storing the
// subscriber's data, the challenge of a 401 or 407, and the check of the
// repeated request's Authorization. Secrets never reach a log line.
#include <cstring>

#include "BASE/Sec/SecDigest.h"
#include "BASE/Sec/SecMD5.h"
#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"
#include "BASE/Util/UStr.h"
#include "FS/SIP/SipDlg/SipDlgCtx.h"

namespace {

const char kSrc[] = "SipDlgAuth.cpp";

#define AUTH_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)

// The nonce makers take the dialog id through one process-wide buffer.
xc8 gIdKey[sizeof(SipDlgId)];

// A raw nonce whose Base64 text and terminator fit the 128-character mNonce.
constexpr xui16 kMaxRawNonce = 93;

// Zeroes n bytes by hand for buffers that held secrets, before they are filled again or go out of
// scope. A length of zero writes nothing.
void wipe(void* p, xsize_t n)
{
    // The stores go through a volatile pointer because a plain memset on memory that is not read
    // again may be dropped by the compiler.
    volatile xuc8* b = static_cast<volatile xuc8*>(p);
    while (n-- != 0)
        *b++ = 0;
}

// Length of a text read within its field.
xui32 textLen(const xc8* s, xui32 field) { return (xui32)strnlen(s, field); }

// Field limits come from outside: a length above its field is refused
// before anything is stored.
SipRtn checkLengths(const char* fn, const SipAuthInfo* a)
{
    // The algorithm decides which member of the union a->u holds the data, so no other member is
    // read here. An algorithm without limits of its own passes and is left to the switch in
    // mSetAuthInfo.
    switch (a->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
        // The password is stored as text in mXres and needs room for its terminator, hence >=: a
        // length equal to sizeof(mXres) is already refused. The log prints the longest length that
        // passes.
        if (a->u.digestMD5.mChosen == 0 &&
            textLen(a->u.digestMD5.u.mPasswd, sizeof(a->u.digestMD5.u.mPasswd)) >= sizeof(SipDlgAuthInfo::mXres)) {
            AUTH_MIN("<%s> : passwd longer than %u", fn, (unsigned)sizeof(SipDlgAuthInfo::mXres) - 1);
            return sipRtn_InvalParam;
        }
        return sipRtn_OK;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
        const auto& k = a->u.digestAKA;
        // AKA values are raw bytes stored with a length and no terminator, hence >: a value that
        // fills its field exactly is accepted. mSetAuthInfo hands these lengths straight to
        // memcpy, so this test is what bounds those copies.
        if (k.mXresLen > sizeof(SipDlgAuthInfo::mXres) || k.mAuthInfoLen > sizeof(SipDlgAuthInfo::mAuthInfo) ||
            k.mIkLen > sizeof(SipDlgAuthInfo::mIk) || k.mCkLen > sizeof(SipDlgAuthInfo::mCk)) {
            AUTH_MIN("<%s> : AKA length over its field. xres(%u) authInfo(%u) ik(%u) ck(%u)", fn, k.mXresLen,
                     k.mAuthInfoLen, k.mIkLen, k.mCkLen);
            return sipRtn_InvalParam;
        }
        return sipRtn_OK;
    }
    case sipDigestAlg_MD5_ZQ:
        // Base64 turns 3 bytes into 4 characters. 93 bytes make 31 groups, 124 characters and a
        // terminator, 125 in total; 94 bytes need a 32nd group, 128 characters, and the terminator
        // no longer fits.
        if (a->u.digestMD5ZQ.mNonceLen > kMaxRawNonce) {
            AUTH_MIN("<%s> : mNonceLen(%u) > %u", fn, a->u.digestMD5ZQ.mNonceLen, kMaxRawNonce);
            return sipRtn_InvalParam;
        }
        return sipRtn_OK;
    default:
        return sipRtn_OK;
    }
}

// Stores a text secret in mXres with the tag that tells mCheckAuth how to use it: 1 is a password,
// 2 a ready HA1, 4 a ready response. The AKA branch of mSetAuthInfo sets the remaining tag, 0,
// itself.
void setText(SipDlgAuthInfo* d, xui8 chosen, const xc8* text, xui32 field)
{
    // The whole field is cleared first, so a shorter secret leaves no tail of a longer one behind
    // it.
    wipe(d->mXres, sizeof(d->mXres));
    sipDlgCopyText(d->mXres, sizeof(d->mXres), text, field);
    d->mXresChosen = chosen;
    d->mXresLen = (xui16)strlen(d->mXres);
}

// Reads a nonce count as a hexadecimal number: "1f" gives 1, then 1 * 16 + 15 = 31. On a bad digit
// or too many digits it returns false and leaves *value as the caller set it.
bool isHex(const xc8* s, xui32* value)
{
    xui32 v = 0;
    xui32 n = 0;
    for (; s[n] != '\0'; n++) {
        int d = uHexDigit((unsigned char)s[n]);
        // n == 8 here means a ninth digit is being read. Eight digits of 4 bits fill the 32-bit
        // value, and one more would push the first out.
        if (d < 0 || n == 8)
            return false;
        v = (v << 4) | (xui32)d;
    }
    *value = v;
    // An empty text has no bad digit, so it is refused here by its length.
    return n != 0;
}

// Maps the stored algorithm to the one named in the header. The challenge and mCheckAuth both use
// it, so what is announced and what is expected back cannot drift apart.
DigestAlg expectedAlg(SipDigestAlg a)
{
    switch (a) {
    case sipDigestAlg_MD5_sess: return digestAlg_MD5_sess;
    case sipDigestAlg_AKAv1_MD5: return digestAlg_AKAv1_MD5;
    case sipDigestAlg_AKAv1_MD5_sess: return digestAlg_AKAv1_MD5_sess;
    // sipDigestAlg_MD5_ZQ lands here too: in the header it counts as plain MD5.
    default: return digestAlg_MD5;
    }
}

// Maps the header's algorithm to the digest library's. mCheckAuth calls it after the credential's
// algorithm has matched expectedAlg, so the default stands for MD5 there.
SecDigestAlgo secAlgo(DigestAlg a)
{
    switch (a) {
    case digestAlg_MD5_sess: return secDigestAlgo_MD5_SESS;
    case digestAlg_AKAv1_MD5: return secDigestAlgo_AKAv1_MD5;
    case digestAlg_AKAv1_MD5_sess: return secDigestAlgo_AKAv1_MD5_SESS;
    default: return secDigestAlgo_MD5;
    }
}

} // namespace

namespace {
// One flag for the whole process, not for a dialog: it holds the value last given to
// sipDlgNoteChallenger and is false until the first call.
bool gMayChallenge = false;
} // namespace

void sipDlgNoteChallenger(bool may) { gMayChallenge = may; }
bool sipDlgMayHaveChallenged() { return gMayChallenge; }

// Brings the caller's data, whose form depends on the algorithm, into the dialog's one form: a
// secret in mXres, its length, and mXresChosen for its kind. The presence bit is set after the
// switch has succeeded, so a first call that fails still leaves the dialog without data in the
// eyes of mAddAuthHeader and mCheckAuth.
SipRtn SipDlgCTX::mSetAuthInfo(SipAuthInfo* authInfo)
{
    const char* fn = "SipDlgCTX::mSetAuthInfo";
    if (authInfo == nullptr)
        return sipRtn_BadArg;
    // This must come before the copies: the memcpy and Base64 calls below do not test their
    // lengths again.
    SipRtn rtn = checkLengths(fn, authInfo);
    if (rtn != sipRtn_OK)
        return rtn;
    SipDlgAuthInfo* d = &mAuthInfo;
    sipDlgCopyText(d->mPrid, sizeof(d->mPrid), authInfo->mPrid, sizeof(authInfo->mPrid));
    sipDlgCopyText(d->mRealm, sizeof(d->mRealm), authInfo->mRealm, sizeof(authInfo->mRealm));
    d->mAlg = authInfo->mAlg;
    // The count is stored as given, while two values are copied; sipMakeDigestChallenge caps the
    // count at 2 before it walks them.
    d->mQopCnt = authInfo->mQopCnt;
    d->mQop[0] = authInfo->mQop[0];
    d->mQop[1] = authInfo->mQop[1];

    switch (authInfo->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess: {
        const auto& m = authInfo->u.digestMD5;
        // The caller's 0 and 1 are stored as 1 and 2, because a stored 0 marks an AKA vector.
        if (m.mChosen == 0) {
            if (m.u.mPasswd[0] == '\0') {
                AUTH_MIN("<%s> : passwd is null", fn);
                return sipRtn_InvalParam;
            }
            setText(d, 1, m.u.mPasswd, sizeof(m.u.mPasswd));
        } else if (m.mChosen == 1) {
            if (m.u.mHA1[0] == '\0') {
                AUTH_MIN("<%s> : HA1 is null", fn);
                return sipRtn_InvalParam;
            }
            setText(d, 2, m.u.mHA1, sizeof(m.u.mHA1));
        } else {
            AUTH_MIN("<%s> : invalid chosen(%u)", fn, (unsigned)m.mChosen);
            return sipRtn_InvalParam;
        }
        break;
    }
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
        const auto& k = authInfo->u.digestAKA;
        // Both are needed later: mAuthInfo is what the challenge's nonce is made from, and mXres
        // takes the place of the password in the check.
        if (k.mAuthInfoLen == 0 || k.mXresLen == 0) {
            AUTH_MIN("<%s> : authInfoLen(%u) or xresLen(%u) is zero", fn, k.mAuthInfoLen, k.mXresLen);
            return sipRtn_InvalParam;
        }
        // A new vector may be shorter than the one before, so the old key bytes are cleared before
        // the copies.
        wipe(d->mXres, sizeof(d->mXres));
        wipe(d->mIk, sizeof(d->mIk));
        wipe(d->mCk, sizeof(d->mCk));
        d->mXresChosen = 0;
        // The expected result is binary and may contain zero bytes, so it is copied by length, and
        // mXresLen rather than strlen gives its size from here on.
        memcpy(d->mXres, k.mXres, k.mXresLen);
        d->mXresLen = k.mXresLen;
        // Another length is logged but not refused: the vector is stored and used with the length
        // it came with.
        if (k.mAuthInfoLen != 32)
            AUTH_MIN("<%s> : invalid mAuthInfoLen(%u/%u)", fn, k.mAuthInfoLen, 32u);
        memcpy(d->mAuthInfo, k.mAuthInfo, k.mAuthInfoLen);
        d->mAuthInfoLen = k.mAuthInfoLen;
        memcpy(d->mIk, k.mIk, k.mIkLen);
        d->mIkLen = k.mIkLen;
        memcpy(d->mCk, k.mCk, k.mCkLen);
        d->mCkLen = k.mCkLen;
        break;
    }
    case sipDigestAlg_MD5_ZQ: {
        const auto& z = authInfo->u.digestMD5ZQ;
        if (z.mResponse[0] == '\0') {
            AUTH_MIN("<%s> : mResponse is null", fn);
            return sipRtn_InvalParam;
        }
        xui32 enLen = 0;
        // Here the nonce comes from the caller, not from a nonce maker. The encoder is given no
        // size for mNonce; the limit in checkLengths is what keeps its output inside the field.
        if (!secUtilBase64Encode(reinterpret_cast<const xuc8*>(z.mNonce), z.mNonceLen,
                                 reinterpret_cast<xuc8*>(d->mNonce), &enLen)) {
            AUTH_MIN("<%s> : secUtilBase64Encode fail. (mNonceLen:%d)", fn, (int)z.mNonceLen);
            return sipRtn_InvalParam;
        }
        // Tag 4 makes mCheckAuth compare this text with the received response directly, without
        // calculating a digest.
        setText(d, 4, z.mResponse, sizeof(z.mResponse));
        break;
    }
    default:
        AUTH_MIN("<%s> : %s not support", fn, STR_SipDigestAlg(authInfo->mAlg));
        return sipRtn_NotSupport;
    }
    bit_mask |= SipDlgCTX_authInfo_present;
    // The first request that uses a nonce carries nc=00000001, so the expected count starts at 1.
    d->mNonceCnt = 1;
    mSync();
    sipDlgNoteChallenger();
    return sipRtn_OK;
}

// Fills the challenge and also writes its nonce and opaque into the dialog, where mCheckAuth finds
// them to compare. The caller must pass a zeroed pDC, since presence bits are only added, must
// have checked that the dialog holds authentication data, and must call mSync afterwards.
SipRtn sipMakeDigestChallenge(SipDigestChallenge* pDC, SipDlgCTX* pCTX)
{
    const char* fn = "sipMakeDigestChallenge";
    if (pDC == nullptr || pCTX == nullptr) {
        AUTH_MIN("<%s> %s is null", fn, pDC == nullptr ? "pDC" : "pCTX");
        return sipRtn_BadArg;
    }
    SipDlgAuthInfo* a = &pCTX->mAuthInfo;
    pDC->mAlgorithm = expectedAlg(a->mAlg);
    pDC->bit_mask |= SipDigestChallenge_algorithm_present;
    // mQop has two entries, so a stored count of 7 is walked as 2. A count of zero leaves the qop
    // parameter out of the challenge.
    const xui8 qopCnt = a->mQopCnt > 2 ? 2 : a->mQopCnt; // others wrote the row
    if (qopCnt != 0) {
        pDC->mQops.mNum = qopCnt;
        // A stored value that is neither of the two known ones becomes 0 in the challenge.
        for (xui8 i = 0; i < qopCnt; i++)
            pDC->mQops.mQop[i] = a->mQop[i] == sipDigestQop_Auth       ? digestQop_auth
                                 : a->mQop[i] == sipDigestQop_Auth_int ? digestQop_auth_int
                                                                       : (DigestQop)0;
        pDC->bit_mask |= SipDigestChallenge_qops_present;
    }
    sipDlgCopyText(pDC->mRealm, sizeof(pDC->mRealm), a->mRealm, sizeof(a->mRealm));

    // The id's raw bytes are the key for the nonce makers and, in Base64, the opaque. Repeated
    // challenges of one dialog therefore carry the same opaque.
    memcpy(gIdKey, &pCTX->mDlgId, sizeof(gIdKey));
    xui32 enLen = 0;
    secUtilBase64Encode(reinterpret_cast<const xuc8*>(gIdKey), sizeof(gIdKey),
                        reinterpret_cast<xuc8*>(a->mOpaque), &enLen);
    sipDlgCopyText(pDC->mOpaque, sizeof(pDC->mOpaque), a->mOpaque, sizeof(a->mOpaque));
    pDC->bit_mask |= SipDigestChallenge_opaque_present;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> dialog(%lu) opaque(%s)", fn, (unsigned long)pCTX->mDlgId, a->mOpaque);

    SipRtn rtn;
    switch (a->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
        if ((rtn = sipUtilMake2617NonceExt(gIdKey, sizeof(gIdKey), 0, a->mNonce, sizeof(a->mNonce))) != sipRtn_OK) {
            AUTH_MIN("<%s> make 2617 nonce fail. dialog(%lu)", fn, (unsigned long)pCTX->mDlgId);
            return sipRtn_InternalErr;
        }
        // The MD5 challenge states stale explicitly, as false; the AKA branch leaves the parameter
        // out.
        pDC->mIsStale = uFalse;
        pDC->bit_mask |= SipDigestChallenge_stale_present;
        break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess: {
        // The lengths are tested again because they are read back from the stored record. One
        // above its field becomes 0 and fails in the next test together with an empty one, before
        // the nonce maker can read past mAuthInfo.
        const xui16 infoLen = a->mAuthInfoLen > sizeof(a->mAuthInfo) ? 0 : a->mAuthInfoLen;
        if (infoLen == 0 || a->mIkLen > sizeof(a->mIk) || a->mCkLen > sizeof(a->mCk) ||
            (rtn = sipUtilMake3310NonceExt(gIdKey, sizeof(gIdKey), a->mAuthInfo, infoLen, 0, a->mNonce,
                                           sizeof(a->mNonce))) != sipRtn_OK) {
            AUTH_MIN("<%s> make 3310 nonce fail. dialog(%lu)", fn, (unsigned long)pCTX->mDlgId);
            return sipRtn_InternalErr;
        }
        // The keys go out as hexadecimal text. A key of length zero leaves both its parameter and
        // its presence bit out.
        if (a->mIkLen != 0) {
            sipUtilHash2Hex(a->mIk, a->mIkLen, pDC->mIK);
            pDC->bit_mask |= SipDigestChallenge_ik_present;
        }
        if (a->mCkLen != 0) {
            sipUtilHash2Hex(a->mCk, a->mCkLen, pDC->mCK);
            pDC->bit_mask |= SipDigestChallenge_ck_present;
        }
        break;
    }
    default:
        AUTH_MIN("<%s> invalid algorithm(%d) dialog(%lu)", fn, (int)a->mAlg, (unsigned long)pCTX->mDlgId);
        return sipRtn_InvalParam;
    }
    sipDlgCopyText(pDC->mNonce, sizeof(pDC->mNonce), a->mNonce, sizeof(a->mNonce));
    return sipRtn_OK;
}

// Makes the challenge for a 401 or 407 and adds it to the response. mMakeResp calls it last and
// deletes the message when it fails.
SipRtn SipDlgCTX::mAddAuthHeader(SipMsgId msgId, xui16 respCode)
{
    const char* fn = "SipDlgCTX::mAddAuthHeader";
    // A dialog without authentication data is no error: the response goes out without a challenge.
    if (!(bit_mask & SipDlgCTX_authInfo_present)) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "<%s> dialog(%lu) have no authentication vector", fn, (unsigned long)mDlgId);
        return sipRtn_OK;
    }
    SipMsgPDU pdu;
    if (respCode == 401)
        pdu = sipMsgPDU_WwwAuthenticate;
    else if (respCode == 407)
        pdu = sipMsgPDU_ProxyAuthenticate;
    else {
        AUTH_MIN("<%s> : invalid authenticate response code(%u)", fn, (unsigned)respCode);
        return sipRtn_InternalErr;
    }
    SipDigestChallenge dc;
    // sipMakeDigestChallenge only adds presence bits, so leftover stack bytes would announce
    // parameters that were not filled in.
    memset(&dc, 0, sizeof(dc));
    SipRtn rtn = sipMakeDigestChallenge(&dc, this);
    if (rtn != sipRtn_OK) {
        AUTH_MIN("<%s> : make challenge fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    if ((rtn = sipMsgAddValue(msgId, pdu, &dc, sizeof(dc), uFalse)) != sipRtn_OK) {
        AUTH_MIN("<%s> : add %s fail. err(%u:%s)", fn, respCode == 401 ? "WWW-Authenticate" : "Proxy-Authenticate",
                 (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    // The challenge changed the nonce and opaque in the dialog, which the next request is compared
    // with, so the record is synchronised here.
    mSync();
    return sipRtn_OK;
}

// Checks the repeated request against the data and the challenge kept in the dialog. Presence and
// plain comparisons come first, then the digest. A wrong user name, nonce count or response gives
// sipRtn_AuthErr; a missing or differing parameter gives sipRtn_InvalidMsg. A failure leaves the
// expected nonce count as it was.
SipRtn SipDlgCTX::mCheckAuth(SipMsgId msgId)
{
    const char*     fn = "SipDlgCTX::mCheckAuth";
    const unsigned long id = (unsigned long)mDlgId;
    SipDlgAuthInfo* a = &mAuthInfo;
    if (!(bit_mask & SipDlgCTX_authInfo_present)) {
        AUTH_MIN("<%s> : dialog(%lu) have no authinfo. first call sipDlgSetAuthIno()", fn, id);
        return sipRtn_BadState;
    }
    SipDigestCredential cr;
    SipRtn              rtn = sipMsgGetValue(msgId, sipMsgPDU_Authorization, &cr, sizeof(cr), 0);
    if (rtn != sipRtn_OK) {
        AUTH_MIN("<%s> : get Authorization value fail. err(%u:%s)", fn, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    // The comparison, like the %.127s in the log, is bounded by the stored field, so a stored text
    // without a terminator is not read past its end.
    if (strncmp(cr.mUserName, a->mPrid, sizeof(a->mPrid)) != 0) {
        AUTH_MIN("<%s> dialog(%lu) PRID not matching(%s VS %.127s)", fn, id, cr.mUserName, a->mPrid);
        return sipRtn_AuthErr;
    }
    const xui16 bits = cr.bit_mask;
    if (!(bits & SipDigestCredential_nonce_present) || cr.mNonce[0] == '\0') {
        AUTH_MIN("<%s> dialog(%lu) msgId(%lu) auth nonce is null", fn, id, (unsigned long)msgId);
        return sipRtn_InvalidMsg;
    }
    if (!(bits & SipDigestCredential_response_present) || cr.mResponse[0] == '\0') {
        AUTH_MIN("<%s> dialog(%lu) msgId(%lu) auth response is null", fn, id, (unsigned long)msgId);
        return sipRtn_InvalidMsg;
    }
    const bool hasQop = (bits & SipDigestCredential_qop_present) != 0;
    const bool hasNc = (bits & SipDigestCredential_noncecount_present) != 0;
    // RFC 2617 requires a nonce count with qop. Without qop the old form of the digest applies,
    // and a count that is sent anyway is not compared.
    if (hasQop && !hasNc) {
        AUTH_MIN("<%s> dialog(%lu) msgId(%lu) noncecount is omitted", fn, id, (unsigned long)msgId);
        return sipRtn_InvalidMsg;
    }
    if (strncmp(cr.mRealm, a->mRealm, sizeof(a->mRealm)) != 0) {
        AUTH_MIN("<%s> dialog(%lu) %s different(%s:%s VS %s:%.127s)", fn, id, "realm", "msg", cr.mRealm, "dialog",
                 a->mRealm);
        return sipRtn_InvalidMsg;
    }
    if (strncmp(cr.mNonce, a->mNonce, sizeof(a->mNonce)) != 0) {
        AUTH_MIN("<%s> dialog(%lu) %s different(%s:%s VS %s:%.127s)", fn, id, "nonce", "msg", cr.mNonce, "dialog",
                 a->mNonce);
        return sipRtn_InvalidMsg;
    }
    // Credentials without an algorithm are MD5, the RFC 2617 default.
    const DigestAlg alg = (bits & SipDigestCredential_algorithm_present) ? cr.mAlgorithm : digestAlg_MD5;
    const DigestAlg want = expectedAlg(a->mAlg);
    if (alg != want) {
        AUTH_MIN("<%s> dialog(%lu) %s different(%s:%s VS %s:%s)", fn, id, "algorithm", "msg", STR_DigestAlg(alg),
                 "dialog", STR_DigestAlg(want));
        return sipRtn_InvalidMsg;
    }
    // A missing opaque is accepted; one that is sent must be the challenge's.
    if ((bits & SipDigestCredential_opaque_present) && strncmp(cr.mOpaque, a->mOpaque, sizeof(a->mOpaque)) != 0) {
        AUTH_MIN("<%s> dialog(%lu) %s different(%s:%s VS %s:%.127s)", fn, id, "opaque", "msg", cr.mOpaque, "dialog",
                 a->mOpaque);
        return sipRtn_InvalidMsg;
    }
    if (hasQop && hasNc) {
        xui32 nc = 0;
        // The count must be exactly the expected one, compared as a number. After one success the
        // dialog expects 2, so the same request sent again with 00000001 is refused, and so is a
        // jump to 00000003.
        if (!isHex(cr.mNonceCount, &nc) || nc != a->mNonceCnt) {
            AUTH_MIN("<%s> dialog(%lu) invalid nonceCount(0x%x vs 0x%x)", fn, id, nc, a->mNonceCnt);
            return sipRtn_AuthErr;
        }
    }
    SipMethod method = (SipMethod)0;
    if ((rtn = sipMsgGetType(msgId, &method, nullptr, nullptr)) != sipRtn_OK) {
        AUTH_MIN("<%s> : get message(%lu) type fail. err(%u:%s)", fn, (unsigned long)msgId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        return rtn;
    }
    if (method < sipMethod_REGISTER || method > sipMethod_EXTENSION) {
        AUTH_MIN("<%s> dialog(%lu) invalid %s", fn, id, STR_SipMethod(method, uTrue));
        return sipRtn_NotSupport;
    }

    bool ok;
    // The stored text is already the final response, so method, URI, body and nonce count do not
    // enter into this comparison.
    if (a->mXresChosen == 4) {
        ok = strncmp(cr.mResponse, a->mXres, sizeof(a->mXres)) == 0;
    } else {
        const SecDigestAlgo algo = secAlgo(alg);
        // A qop other than auth-int counts as auth; without qop the response is calculated without
        // nonce count and cnonce, as RFC 2617 defines it.
        const SecDigestQoP  qop = !hasQop                          ? secDigestQoP_none
                                  : cr.mQoP == digestQop_auth_int ? secDigestQoP_auth_int
                                                                   : secDigestQoP_auth;
        xc8* cnonce = (bits & SipDigestCredential_cnonce_present) ? cr.mCnonce : nullptr;
        const xui32 cnonceLen = cnonce != nullptr ? (xui32)strlen(cnonce) : 0;
        const xui32 nonceLen = (xui32)strlen(cr.mNonce);
        SecDigestCal_IN rin;
        memset(&rin, 0, sizeof(rin));
        if (a->mXresChosen == 2) {
            // A stored HA1 is 32 hexadecimal characters; the terminator is set by hand because the
            // copy takes just these.
            memcpy(rin.ha1, a->mXres, 32);
            rin.ha1[32] = '\0';
            if (algo == secDigestAlgo_MD5_SESS) {
                // A stored HA1 is MD5(user:realm:password); the session
                // form still takes this request's nonce and cnonce.
                MD5_CTX c;
                xuc8    md[SEC_MD5_DIGEST_LEN];
                secMD5Init(&c);
                secMD5Update(&c, rin.ha1, 32);
                secMD5Update(&c, ":", 1);
                secMD5Update(&c, cr.mNonce, nonceLen);
                secMD5Update(&c, ":", 1);
                secMD5Update(&c, cnonce, cnonceLen);
                secMD5Final(md, &c);
                // The session HA1 replaces the plain one in rin.ha1, again as hexadecimal text, so
                // the steps below need not know which form was used.
                secDigestCvtHex(reinterpret_cast<char*>(md), rin.ha1, uFalse);
                wipe(md, sizeof(md));
                wipe(&c, sizeof(c));
            }
        } else {
            // Serves both a password and an AKA vector: Digest AKA puts the expected result where
            // MD5 has the password. User name and realm may come from the request, since both have
            // been matched with the stored ones.
            SecDigestCalHA1_IN in{};
            in.algo = algo;
            in.userName = cr.mUserName;
            in.userNameLen = (xui32)strlen(cr.mUserName);
            in.realm = cr.mRealm;
            in.realmLen = (xui32)strlen(cr.mRealm);
            in.passwd = a->mXres;
            // A stored length above its field becomes 0 and is refused below, so the hash cannot
            // read past mXres.
            in.passwdLen = a->mXresLen > sizeof(a->mXres) ? 0 : a->mXresLen;
            in.nonce = cr.mNonce;
            in.nonceLen = nonceLen;
            in.cnonce = cnonce;
            in.cnonceLen = cnonceLen;
            if (in.passwdLen == 0 || !secDigestCalHA1(&in, rin.ha1)) {
                AUTH_MIN("<%s> dialog(%lu) cal HA1 fail. PRID(%s)", fn, id, cr.mUserName);
                return sipRtn_InternalErr;
            }
        }
        SecDigestCalHA2_IN h2{};
        h2.algo = algo;
        h2.qop = qop;
        h2.method = const_cast<xc8*>(STR_SipMethod(method, uTrue));
        h2.methodLen = (xui32)strlen(h2.method);
        h2.uri = (bits & SipDigestCredential_digestUri_present) ? cr.mDigestUri : nullptr;
        h2.uriLen = h2.uri != nullptr ? (xui32)strlen(h2.uri) : 0;
        SipMsgBody body{nullptr, 0};
        // A request without a body leaves body and length at null and 0. The body matters for
        // auth-int, where its hash is part of HA2.
        if (sipMsgGetBody(msgId, &body) == sipRtn_OK && body.mValue != nullptr) {
            h2.body = body.mValue;
            h2.bodyLen = body.mLength;
        }
        if (!secDigestCalHA2(&h2, rin.ha2)) {
            wipe(&rin, sizeof(rin));
            AUTH_MIN("<%s> dialog(%lu) calculate HA2 fai. PRID(%s)", fn, id, cr.mUserName);
            return sipRtn_InternalErr;
        }
        rin.algo = algo;
        rin.qop = qop;
        rin.nonce = cr.mNonce;
        rin.nonceLen = nonceLen;
        // The count goes into the digest as the characters received, not as the number: 00000001
        // and 1 hash differently.
        if (hasNc)
            sipDlgCopyText(rin.nonceCnt, sizeof(rin.nonceCnt), cr.mNonceCount, sizeof(cr.mNonceCount));
        rin.cnonce = cnonce;
        rin.cnonceLen = cnonceLen;
        SecDigestHashHex resp;
        if (!secDigestCal(&rin, resp)) {
            wipe(&rin, sizeof(rin));
            AUTH_MIN("<%s>  dialog(%lu) calculate response fail. PRID(%s)", fn, id, cr.mUserName);
            return sipRtn_InternalErr;
        }
        // The comparison covers the terminator, so a longer response that merely begins with the
        // right text fails. Letter case counts.
        ok = strncmp(resp, cr.mResponse, sizeof(resp)) == 0;
        // HA1 can stand in for the password in later calculations, so it is cleared as soon as the
        // result is known.
        wipe(&rin, sizeof(rin));
        wipe(resp, sizeof(resp));
    }
    if (!ok) {
        AUTH_MIN("<%s> dialog(%lu) PRID(%s) digest authentication FAIL", fn, id, cr.mUserName);
        return sipRtn_AuthErr;
    }
    // The count moves on after a success alone, so a failed attempt does not use up the number the
    // genuine subscriber will send next. mSync below puts the new count into effect for the
    // record.
    a->mNonceCnt++;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> dialog(%lu) PRID(%s) digest authentication OK. nonceCnt(%u)", fn, id,
         cr.mUserName, a->mNonceCnt);
    mSync();
    return sipRtn_OK;
}
