// The check of a REGISTER's digest answer (RFC 2617, RFC 3310) against the
// binding's last challenge and its current authentication item. Passwords,
// HA1 values and responses (expected or received) never reach a log line.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BASE/Sec/SecDigest.h"
#include "BASE/Sec/SecMD5.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "SipRegHdlr.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegDigest.cpp";
const char kHidden[] = "****";
xc8        kMethod[] = "REGISTER";

// Brings the item's algorithm into the request's enumeration so that checkAnswer can compare the
// two. Whatever is not listed counts as MD5, which covers sipDigestAlg_MD5_ZQ: an answer for such
// an item must say MD5 or leave the algorithm out.
DigestAlg itemAlg(SipDigestAlg alg)
{
    switch (alg) {
    case sipDigestAlg_MD5_sess:       return digestAlg_MD5_sess;
    case sipDigestAlg_AKAv1_MD5:      return digestAlg_AKAv1_MD5;
    case sipDigestAlg_AKAv1_MD5_sess: return digestAlg_AKAv1_MD5_sess;
    default:                          return digestAlg_MD5;
    }
}

// An unlisted value is hashed as plain MD5, so a new algorithm needs a case here as well as in
// itemAlg.
SecDigestAlgo secAlgo(DigestAlg alg)
{
    switch (alg) {
    case digestAlg_MD5_sess:       return secDigestAlgo_MD5_SESS;
    case digestAlg_AKAv1_MD5:      return secDigestAlgo_AKAv1_MD5;
    case digestAlg_AKAv1_MD5_sess: return secDigestAlgo_AKAv1_MD5_SESS;
    default:                       return secDigestAlgo_MD5;
    }
}

SecDigestQoP secQop(const SipAuthorizationValue& dc)
{
    // mQoP is read only when its presence bit is set. An absent or unlisted qop leads to the
    // computation without qop.
    if (!(dc.bit_mask & SipDigestCredential_qop_present))
        return secDigestQoP_none;
    switch (dc.mQoP) {
    case digestQop_auth:     return secDigestQoP_auth;
    case digestQop_auth_int: return secDigestQoP_auth_int;
    default:                 return secDigestQoP_none;
    }
}

// The grammar gives nc as 8 lower-case hexadecimal digits.
unsigned long hex8(const xc8* nc)
{
    unsigned long v = 0;
    // Each digit moves the value up four bits and adds its own: "0000001f" gives 1, then 1 * 16 +
    // 15 = 31. The 0x20 folds upper-case letters to lower case. The loop ends after 8 digits or at
    // a NUL, so the field needs no terminator.
    for (int i = 0; i < 8 && nc[i] != '\0'; i++)
        v = v << 4 | (unsigned long)(nc[i] <= '9' ? nc[i] - '0' : (nc[i] | 0x20) - 'a' + 10);
    return v;
}

// Lengths of the request's texts, taken once.
struct ReqLens {
    xui32 user, realm, nonce, uri, cnonce, response;
};

// A field of the row (maybe without its NUL) equals a request's text of n
// bytes (none of them NUL): the field's text ends exactly there.
bool sameText(const xc8* stored, size_t cap, const xc8* text, size_t n)
{
    // The length test comes first to keep memcmp inside the field, and stored[n] is read only when
    // n is below cap. With "alice" stored, the text "ali" fails because stored[3] is 'c' and not
    // NUL.
    return n <= cap && memcmp(stored, text, n) == 0 && (n == cap || stored[n] == '\0');
}

xui32 textLen(const xc8* text) { return (xui32)strlen(text); }

// mPrid may fill its array without a NUL, so the log lines print it with this length and %.*s.
int pridLen(const SipAuthInfo* pAuth) { return (int)strnlen(pAuth->mPrid, sizeof(pAuth->mPrid)); }

void failed(const char* what, unsigned long id, const SipAuthInfo* pAuth)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL %s(bindId:0x%lx prid:%.*s)", what, id, pridLen(pAuth), pAuth->mPrid);
}

// Returns uFalse after logging, so that checkAnswer can report and refuse in one statement. Only
// the stored value is bounded by a capacity; reqVal has to end in a NUL.
Boolean differs(SipRegBindId id, const char* what, const char* reqName, const xc8* reqVal, const char* ownName,
                const xc8* ownVal, size_t ownCap)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) %s different(%s:%s VS %s:%.*s)", (unsigned long)id, what, reqName,
         reqVal, ownName, (int)strnlen(ownVal, ownCap), ownVal);
    return uFalse;
}

// The last line of the comparison shows the outcome, never the values.
bool compareRsp(const xc8* expected, size_t cap, const xc8* received, size_t receivedLen)
{
    bool match = sameText(expected, cap, received, receivedLen);
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "expected RES:%s VS response:%s %s", kHidden, kHidden,
         match ? "match" : "no match");
    return match;
}

// Runs only after the response matched. The increment is what moves nonceCnt on for an answer
// without a checked count; in strict mode checkAnswer then overwrites it with the received count
// plus one.
Boolean accept(SipRegBindCtx* pBinding, const SipAuthInfo* pAuth)
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "OK digest authentication (bindId:0x%lx prid:%.*s)",
         (unsigned long)pBinding->bindId, pridLen(pAuth), pAuth->mPrid);
    pBinding->nonceCnt++;
    return uTrue;
}

Boolean reject(SipRegBindCtx* pBinding, const SipAuthInfo* pAuth)
{
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL digest authentication (bindId:0x%lx prid:%.*s)",
         (unsigned long)pBinding->bindId, pridLen(pAuth), pAuth->mPrid);
    return uFalse;
}

// RFC 2617 3.2.2.2: the session HA1 of a given HA1.
void sessionHa1(const xc8* ha1, const SipAuthorizationValue& dc, const ReqLens& len, xc8* out)
{
    // The input is HA1:nonce:cnonce, with exactly 32 characters read from ha1, so the caller must
    // have checked that length. Without a cnonce the text simply ends after the second colon.
    MD5_CTX c;
    secMD5Init(&c);
    secMD5Update(&c, ha1, 32);
    secMD5Update(&c, ":", 1);
    secMD5Update(&c, dc.mNonce, len.nonce);
    secMD5Update(&c, ":", 1);
    if (dc.bit_mask & SipDigestCredential_cnonce_present)
        secMD5Update(&c, dc.mCnonce, len.cnonce);
    xuc8 md[SEC_MD5_DIGEST_LEN];
    secMD5Final(md, &c);
    secDigestCvtHex((char*)md, out, uFalse);
    // The digest and the MD5 state both derive from HA1. explicit_bzero is used because a plain
    // memset on variables about to go out of scope may be optimised away.
    explicit_bzero(md, sizeof(md));
    explicit_bzero(&c, sizeof(c));
}

// The answer's hashes from the chosen secret; the comparison last.
Boolean computeAndCompare(SipRegBindCtx* pBinding, const SipAuthInfo* pAuth, SipAuthorizationValue& dc,
                          const ReqLens& len, SipMsgId msgId)
{
    const unsigned long id = (unsigned long)pBinding->bindId;
    // A missing algorithm is computed as MD5, the same default checkAnswer applied when it
    // compared the request with the item.
    const SecDigestAlgo algo =
        secAlgo((dc.bit_mask & SipDigestCredential_algorithm_present) ? dc.mAlgorithm : digestAlg_MD5);
    const SecDigestQoP qop = secQop(dc);
    const bool         hasCnonce = (dc.bit_mask & SipDigestCredential_cnonce_present) != 0;
    xc8*               cnonce = hasCnonce ? dc.mCnonce : nullptr;
    const xui32        cnonceLen = hasCnonce ? len.cnonce : 0;

    // Each field the computations read is set on its way; the record is
    // not cleared whole.
    SecDigestCal_IN cal;
    cal.algo = algo;
    cal.qop = qop;
    bool given = false;
    // The item's algorithm decides where the secret comes from. MD5 items hold either an HA1
    // (mChosen is 1) or a password, and AKA items hold XRES. An MD5_ZQ item already carries the
    // expected response, so it is compared directly and nothing is hashed.
    switch (pAuth->mAlg) {
    case sipDigestAlg_MD5:
    case sipDigestAlg_MD5_sess:
        given = pAuth->u.digestMD5.mChosen == 1;
        break;
    case sipDigestAlg_AKAv1_MD5:
    case sipDigestAlg_AKAv1_MD5_sess:
        break;
    case sipDigestAlg_MD5_ZQ:
        return compareRsp(pAuth->u.digestMD5ZQ.mResponse, sizeof(pAuth->u.digestMD5ZQ.mResponse) - 1, dc.mResponse,
                          len.response)
                   ? accept(pBinding, pAuth)
                   : reject(pBinding, pAuth);
    // itemAlg turns an unlisted algorithm into MD5, so such an item can get this far; it is
    // refused here because no secret is known for it.
    default:
        return uFalse;
    }

    // From here on a failure clears ok instead of returning, so that each path passes the wipe of
    // cal.ha1 further down.
    Boolean ok = uTrue;
    if (given) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "useHa1 Chosen");
        const xc8* ha1 = pAuth->u.digestMD5.u.mHA1;
        size_t     n = strnlen(ha1, 32);
        // The stored HA1 is independent of the nonce, so a session algorithm still has to mix in
        // this request's nonce and cnonce. That needs all 32 characters; any other case copies
        // what is there and fills the rest of cal.ha1 with zeros.
        if (algo == secDigestAlgo_MD5_SESS && n == 32) {
            sessionHa1(ha1, dc, len, cal.ha1);
        } else {
            memcpy(cal.ha1, ha1, n);
            memset(cal.ha1 + n, 0, sizeof(cal.ha1) - n);
        }
    } else {
        xc8*  passwd = nullptr;
        xui32 passwdLen = 0;
        if (pAuth->mAlg == sipDigestAlg_AKAv1_MD5 || pAuth->mAlg == sipDigestAlg_AKAv1_MD5_sess) {
            // RFC 3310: the 8-byte XRES is the password; another length never passes.
            const auto& aka = pAuth->u.digestAKA;
            passwd = const_cast<xc8*>(aka.mXres);
            // The stored length is used only if it fits the array. A larger one becomes 0, which
            // the test for 8 bytes below turns into a refusal.
            passwdLen = aka.mXresLen <= sizeof(aka.mXres) ? aka.mXresLen : 0;
        } else {
            passwd = const_cast<xc8*>(pAuth->u.digestMD5.u.mPasswd);
            passwdLen = (xui32)strnlen(passwd, sizeof(pAuth->u.digestMD5.u.mPasswd));
        }
        SecDigestCalHA1_IN h1{algo,
                              dc.mUserName,
                              len.user,
                              dc.mRealm,
                              len.realm,
                              passwd,
                              passwdLen,
                              dc.mNonce,
                              len.nonce,
                              cnonce,
                              cnonceLen};
        ULOG(LOG_INFO, MOD_LIBPS, kSrc,
             "HA1 algo(%d) userName(%s/%d) realm(%s/%d) passwd(%s/%d) nonce(%s/%d) cnonce(%s/%d)", (int)algo,
             dc.mUserName, (int)h1.userNameLen, dc.mRealm, (int)h1.realmLen, kHidden, (int)passwdLen, dc.mNonce,
             (int)h1.nonceLen, hasCnonce ? dc.mCnonce : "", (int)cnonceLen);
        // An XRES of the wrong length never gets to secDigestCalHA1. It takes the same failure
        // path as a failed computation, so it is logged by failed() and ends in uFalse.
        if ((pAuth->mAlg == sipDigestAlg_AKAv1_MD5 || pAuth->mAlg == sipDigestAlg_AKAv1_MD5_sess) &&
            passwdLen != 8) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) XRES of %u bytes (8 expected)", id,
                 (unsigned)pAuth->u.digestAKA.mXresLen);
            ok = uFalse;
        } else if (!secDigestCalHA1(&h1, cal.ha1)) {
            ok = uFalse;
        }
        if (!ok)
            failed("secDigestCalHA1", id, pAuth);
    }
    if (ok) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "IN HA1(%s)", kHidden);
        // Only auth-int hashes the body; the line below shows it too.
        SipMsgBody body{nullptr, 0};
        // A body that cannot be read is treated as empty rather than as an error. Pointer and
        // length are reset together, so no length is left standing beside a null pointer.
        if ((qop == secDigestQoP_auth_int || ULOG_ON(LOG_INFO, MOD_LIBPS)) &&
            (sipMsgGetBody(msgId, &body) != sipRtn_OK || body.mValue == nullptr))
            body = {nullptr, 0};
        SecDigestCalHA2_IN h2{algo, qop, kMethod, 8, dc.mDigestUri, len.uri,
                              body.mLength != 0 ? body.mValue : nullptr, body.mLength};
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "HA2 algo(%d) qop(%d) method(%s/%d) uri(%s/%d) body(0x%lx) bodyLen(%d)",
             (int)algo, (int)qop, kMethod, 8, dc.mDigestUri, (int)h2.uriLen, (unsigned long)(uintptr_t)h2.body,
             (int)h2.bodyLen);
        if (!secDigestCalHA2(&h2, cal.ha2)) {
            failed("secDigestCalHA2", id, pAuth);
            ok = uFalse;
        }
    }
    SecDigestHashHex expected; // read only once written
    if (ok) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "IN HA1(%s) HA2(%s)", kHidden, cal.ha2);
        cal.nonce = dc.mNonce;
        cal.nonceLen = len.nonce;
        // Clearing the whole field and copying one byte less than its size guarantees the
        // terminating NUL. The hash takes the count as the text the client sent, not the number
        // hex8 makes of it.
        memset(cal.nonceCnt, 0, sizeof(cal.nonceCnt));
        if (dc.bit_mask & SipDigestCredential_noncecount_present)
            memcpy(cal.nonceCnt, dc.mNonceCount, sizeof(cal.nonceCnt) - 1);
        cal.cnonce = cnonce;
        cal.cnonceLen = cnonceLen;
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "IN algo(%d) qop(%d) nonce(%s/%d) nonceCnt(%s) cnonce(%s/%d)", (int)algo,
             (int)qop, dc.mNonce, (int)cal.nonceLen, cal.nonceCnt, hasCnonce ? dc.mCnonce : "", (int)cnonceLen);
        if (!secDigestCal(&cal, expected)) {
            failed("secDigestCal", id, pAuth);
            ok = uFalse;
        }
    }
    // Runs on success and failure alike, before ok is looked at, so HA1 does not outlive the
    // computation.
    explicit_bzero(cal.ha1, sizeof(cal.ha1));
    if (!ok)
        return uFalse;
    // The capacity leaves out the terminator, so a received response longer than the hash cannot
    // match.
    bool match = compareRsp(expected, sizeof(expected) - 1, dc.mResponse, len.response);
    explicit_bzero(expected, sizeof(expected));
    return match ? accept(pBinding, pAuth) : reject(pBinding, pAuth);
}

// Compares user, realm, nonce, algorithm and opaque first and hashes only when they agree.
// nonceCnt moves only after the response has matched, so a wrong answer with a high nc cannot push
// the count forward and shut out the real client.
Boolean checkAnswer(SipRegBindCtx* pBinding, SipMsgId msgId)
{
    const SipRegBindId    id = pBinding->bindId;
    SipAuthorizationValue dc;
    if (sipMsgGetValue(msgId, sipMsgPDU_Authorization, &dc, sizeof(dc), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(msgId:0x%lx SipAuthorizationValue)", (unsigned long)msgId);
        return uFalse;
    }
    const SipAuthInfo* pAuth = sipRegCurrAuthItem(pBinding);
    if (pAuth == nullptr)
        return uFalse;
    const ReqLens len{textLen(dc.mUserName),  textLen(dc.mRealm),  textLen(dc.mNonce),
                      textLen(dc.mDigestUri), textLen(dc.mCnonce), textLen(dc.mResponse)};
    if (!sameText(pAuth->mPrid, sizeof(pAuth->mPrid), dc.mUserName, len.user)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) PRID not matching(%.*s VS %s)", (unsigned long)id,
             pridLen(pAuth), pAuth->mPrid, dc.mUserName);
        return uFalse;
    }
    ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "dc.bit_mask(0x%lx) qop(%d)", (unsigned long)dc.bit_mask, (int)dc.mQoP);
    if (!(dc.bit_mask & SipDigestCredential_response_present) || dc.mResponse[0] == '\0') {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) auth response is null", (unsigned long)id);
        return uFalse;
    }
    const bool hasAlg = (dc.bit_mask & SipDigestCredential_algorithm_present) != 0;
    if (!hasAlg)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) algorithm not defined", (unsigned long)id);
    const bool hasQop = (dc.bit_mask & SipDigestCredential_qop_present) != 0;
    const bool hasNc = (dc.bit_mask & SipDigestCredential_noncecount_present) != 0;
    // With qop the nc text is part of the hashed input, so an answer that names qop but gives no
    // count cannot be verified.
    if (hasQop && !hasNc) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) noncecount is omitted", (unsigned long)id);
        return uFalse;
    }
    if (!sameText(pAuth->mRealm, sizeof(pAuth->mRealm), dc.mRealm, len.realm))
        return differs(id, "realm", "dc.mRealm", dc.mRealm, "pAuth->mRealm", pAuth->mRealm, sizeof(pAuth->mRealm));
    if (!(dc.bit_mask & SipDigestCredential_nonce_present) || dc.mNonce[0] == '\0') {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) no nonce parameter", (unsigned long)id);
        return uFalse;
    }
    // The nonce must be the one stored in the binding, so an answer to a challenge that has since
    // been replaced fails here, before any hashing.
    if (!sameText(pBinding->nonce, sizeof(pBinding->nonce), dc.mNonce, len.nonce))
        return differs(id, "nonce", "dc.mNonce", dc.mNonce, "pBinding->nonce", pBinding->nonce,
                       sizeof(pBinding->nonce));
    // RFC 2617 takes a missing algorithm as MD5. An item with a session or AKA algorithm therefore
    // refuses an answer that leaves the parameter out.
    const DigestAlg reqAlg = hasAlg ? dc.mAlgorithm : digestAlg_MD5;
    const DigestAlg ownAlg = itemAlg(pAuth->mAlg);
    if (reqAlg != ownAlg) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) %s different(%s:%d VS %s:%d)", (unsigned long)id, "algorithm",
             "dc.mAlgorithm", (int)reqAlg, "sipUtilGetDigestAlg(pAuth->mAlg)", (int)ownAlg);
        return uFalse;
    }
    // An answer without opaque passes even when the challenge had one.
    if ((dc.bit_mask & SipDigestCredential_opaque_present) &&
        !sameText(pBinding->opaque, sizeof(pBinding->opaque), dc.mOpaque, textLen(dc.mOpaque)))
        return differs(id, "opaque", "dc.mOpaque", dc.mOpaque, "pBinding->opaque", pBinding->opaque,
                       sizeof(pBinding->opaque));
    // A captured answer sent again carries a count already taken: only a
    // count above the last one taken on this nonce passes.
    const bool strict = SipRegEntity::sInstance->mRcParm.mCheckNonceCount != uFalse;
    // Without qop the count test below is skipped, so leaving qop out would be a way round it.
    // Strict mode closes that whenever the item has a qop to offer.
    if (strict && pAuth->mQopCnt != 0 && !hasQop) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) qop omitted (the challenge offered it)", (unsigned long)id);
        return uFalse;
    }
    unsigned long nc = 0;
    if (hasQop && hasNc) {
        nc = hex8(dc.mNonceCount);
        // Gaps are allowed: with nonceCnt at 2, counts 2 and 5 pass and 1 is refused. 0 is no
        // valid count. 0xFFFFFFFF is refused because nc + 1 would wrap to 0 in 32 bits and make
        // old counts acceptable again.
        const bool taken = nc == 0 || nc < pBinding->nonceCnt || nc == 0xFFFFFFFFul;
        // Outside strict mode the count is expected to equal nonceCnt exactly, but a difference is
        // only logged and the answer is still checked.
        if (strict ? taken : nc != pBinding->nonceCnt) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) invalid nonceCount(0x%lx vs 0x%lx)", (unsigned long)id, nc,
                 (unsigned long)pBinding->nonceCnt);
            if (strict)
                return uFalse;
        }
    }
    ULOG(LOG_DEB0, MOD_APP, kSrc, "[checkDigestRsp] authInfo(%s)",
         STR_SipAuthInfo(const_cast<SipAuthInfo*>(pAuth), nullptr, 0));
    if (!computeAndCompare(pBinding, pAuth, dc, len, msgId))
        return uFalse;
    // Replaces the increment made by accept. After count 5 is taken nonceCnt becomes 6, so the
    // same answer sent again fails the test nc < nonceCnt.
    if (strict && hasQop && hasNc)
        pBinding->nonceCnt = (xui32)nc + 1;
    return uTrue;
}

} // namespace

// Each refusal by checkAnswer counts, not just a wrong response: a foreign user name or a missing
// nonce adds one too. With a limit of 3, three refusals are counted and the fourth call returns
// before the answer is read. A success leaves authFailCnt as it is, and nothing here resets it.
Boolean checkDigestRsp(SipRegBindCtx* pBinding, SipMsgId msgId)
{
    SipRegSpan span(kSrc, "checkDigestRsp", __LINE__);
    if (sipRegNoBindingOrMsg(pBinding, msgId, kSrc))
        return uFalse;
    if (SipRegEntity::sInstance == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "no registration core");
        return uFalse;
    }
    // Wrong answers are counted per nonce: past the limit the nonce takes
    // no answer at all, so guesses end even when the user never challenges
    // anew.
    const xui8 limit = SipRegEntity::sInstance->mRcParm.mMaxAuthCnt;
    if (pBinding->authFailCnt >= limit) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) nonce used up (%u wrong answers)", (unsigned long)pBinding->bindId,
             (unsigned)pBinding->authFailCnt);
        return uFalse;
    }
    if (checkAnswer(pBinding, msgId))
        return uTrue;
    // The counter stops at 255 instead of wrapping to 0, which would open the nonce again. As the
    // limit is 8 bits wide too, a counter at 255 meets any limit.
    if (pBinding->authFailCnt < 0xFF)
        pBinding->authFailCnt++;
    return uFalse;
}
