// Answers to a binding's pending REGISTER: 200, 401 and 423 with their
// headers. Every value goes in front of those already present, so lists come
// out in the reverse of the order they are added.
#include <cstdio>
#include <cstring>

#include "BASE/Sec/SecUtil.h"
#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipRegHdlr.h"
#include "SipRegSpan.h"

namespace {

const char kSrc[] = "SipRegRsp.cpp";
// appendGruu looks for this text in the stored contact to tell whether the parameters are already
// there. It has to match the start of the public GRUU parameter, or each refresh would append the
// parameters again.
const char kPubGruuTag[] = "pub-gruu=";

// A URI of the row with its brackets and the NUL.
constexpr xui32 kBracketedUriLen = SIP_REG_URI_LEN + 2;
// Contact text, ";expires=" and a 32-bit number.
constexpr xui32 kContactValueLen = SIP_REG_CONTACT_LEN + 24;

// The result code goes out through pRtn so that the caller can log it, and the caller decides what
// a failure costs. Contact, P-Associated-URI, Path and Service-Route failures are only logged,
// while a failed Min-Expires turns the 423 into a 500.
bool addHdr(SipMsgId msgId, const char* name, const xc8* text, xui32 len, SipRtn* pRtn)
{
    // The value only points at the caller's text, and its length comes from len, not from a NUL.
    // The casts are there because the message API takes non-const pointers.
    SipMsgHdrValue v{const_cast<xc8*>(text), len};
    *pRtn = sipMsgAddHdrValue(msgId, const_cast<xc8*>(name), v, uFalse);
    return *pRtn == sipRtn_OK;
}

// pBinding is the binding whose contact is written and logId the one being answered. The two
// differ when addOtherContacts lists a sibling, so a failure is logged under the binding whose
// REGISTER is pending.
void addContact(SipMsgId msgId, const SipRegBindCtx* pBinding, SipRegBindId logId)
{
    xc8 buf[kContactValueLen];
    // The precision cuts the contact at SIP_REG_CONTACT_LEN - 1 characters. With 9 for
    // ";expires=", at most 11 for a signed 32-bit number and the NUL, that makes
    // SIP_REG_CONTACT_LEN + 20 bytes, within the 24 spare ones. So n is the true length and can
    // serve as the header length; a longer suffix needs a larger kContactValueLen.
    int n = snprintf(buf, sizeof(buf), "%.*s;expires=%d", (int)SIP_REG_CONTACT_LEN - 1, pBinding->contact,
                     (int)pBinding->expires);
    SipRtn rtn = sipRtn_OK;
    if (!addHdr(msgId, "Contact", buf, (xui32)n, &rtn))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc,
             "bindId:0x%lx) FAIL sipMsgAddHdrValue(rtn:%s Contact sipHdrVal.mValue:%s sipHdrVal.mLength:%d)",
             (unsigned long)logId, STR_SipRtn(rtn), LogText(buf).mBuf, n);
}

// contact ";" p [";" t] into the row's contact field when the whole fits
// with its NUL; otherwise nothing is written.
bool joinParams(xc8* out, const xc8* contact, const xc8* p, const xc8* t)
{
    size_t cLen = strlen(contact), pLen = strlen(p), tLen = t != nullptr ? strlen(t) : 0;
    // The >= keeps one byte for the NUL. With a contact of 100, p of 50 and t of 60 characters the
    // sum is 100 + 1 + 50 + 1 + 60 = 212, which needs a field of at least 213 bytes.
    if (cLen + 1 + pLen + (t != nullptr ? 1 + tLen : 0) >= SIP_REG_CONTACT_LEN)
        return false;
    // out and contact must be different buffers, since memcpy does not allow overlap. appendGruu
    // therefore passes its own copy as contact and the row's field as out.
    xc8* w = out;
    memcpy(w, contact, cLen);
    w += cLen;
    *w++ = ';';
    memcpy(w, p, pLen);
    w += pLen;
    if (t != nullptr) {
        *w++ = ';';
        memcpy(w, t, tLen);
        w += tLen;
    }
    *w = '\0';
    return true;
}

// The GRUU parameters go on the stored contact once; a refresh that keeps
// the stored contact finds them there.
void appendGruu(SipRegBindCtx* pBinding)
{
    const SipRegParm& parm = SipRegEntity::sInstance->mRcParm;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) aor[%s] : Set GRUU", (unsigned long)pBinding->bindId,
         pBinding->aor);
    // Without this test a refresh would append a second set of parameters to the same contact, and
    // the field would grow until nothing more fits.
    if (strstr(pBinding->contact, kPubGruuTag) != nullptr)
        return;
    // The copy is the source for joinParams while the row's own field is overwritten. Each early
    // return below leaves the row's contact as it was, so the 200 then goes out with the contact
    // but no GRUU.
    xc8 copy[SIP_REG_CONTACT_LEN];
    snprintf(copy, sizeof(copy), "%s", pBinding->contact);
    xc8 inst[SIP_REG_INSTANCE_LEN];
    if (!sipRegUtilGetSipInsValue(copy, inst))
        return;
    xc8 pGruu[SIP_REG_GRUU_LEN];
    if (!sipRegUtilSetPGruuValue(pBinding->aor, inst, pGruu))
        return;
    if (!parm.mUseTempGruu) {
        if (!joinParams(pBinding->contact, copy, pGruu, nullptr))
            return;
        ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "SET GRUU : contact(%s) Pgruu(%s) tContact(%s) contactSize[%d]",
             LogText(copy).mBuf, LogText(pGruu).mBuf, LogText(pBinding->contact).mBuf, (int)strlen(pBinding->contact));
        return;
    }
    xc8 tGruu[SIP_REG_GRUU_LEN];
    // With temporary GRUUs in use the two parameters are stored together or not at all. If this
    // one cannot be made, the public one is not stored either, so the next 200 finds no tag in the
    // contact and tries both again.
    if (!sipRegUtilSetTGruuValue(pBinding->aor, inst, tGruu))
        return;
    if (!joinParams(pBinding->contact, copy, pGruu, tGruu))
        return;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "SET GRUU : contact(%s) Pgruu(%s) Tgruu(%s) tContact(%s) contactSize[%d]",
         LogText(copy).mBuf, LogText(pGruu).mBuf, tGruu, LogText(pBinding->contact).mBuf, (int)strlen(pBinding->contact));
}

// The other bindings of the AOR; ids whose binding is gone leave the index.
void addOtherContacts(SipMsgId msgId, SipRegBindCtx* pBinding, const SipRegAor2Bind* pAor2Bind)
{
    // A copy: taking an id out changes the entry (or frees it).
    SipRegBindId ids[SIP_REG_MAX_BIND_PER_KEY];
    // The whole array is taken, used slots or not, so mBindList must have room for at least
    // SIP_REG_MAX_BIND_PER_KEY ids. After this line pAor2Bind is not read again, because the loop
    // may change or free the entry.
    memcpy(ids, pAor2Bind->mBindList, sizeof(ids));
    for (SipRegBindId id : ids) {
        // Zero marks an empty slot. The answered binding is handled by make200Response itself, and
        // the one it replaces must not be reported as a contact of its own beside its successor.
        if (id == 0 || id == pBinding->bindId || id == pBinding->replaceBindId)
            continue;
        SipRegBindCtx* other = nullptr;
        if (!sipRegFindBindCtx(id, &other)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegFindBindCtx(bindId:0x%lx)", (unsigned long)id);
            // Building the answer also tidies the index: an id without a binding is removed here
            // and the loop goes on, so a stale entry costs one Contact and not the response.
            sipRegDeleteAorHash(id, pBinding->aor, pBinding->clustId);
            continue;
        }
        // Siblings still registering or authenticating are left out. The answered binding is
        // listed by make200Response in those states too.
        if (other->bindState == sipRegBindState_Registered)
            addContact(msgId, other, pBinding->bindId);
    }
}

// The default URI ends up first: it is added last.
void addAssocUris(SipMsgId msgId, const SipRegBindCtx* pBinding)
{
    const SipRegAssocUriList& l = pBinding->assocUriList;
    // The count is held to the size of the list, so a row with a larger number cannot lead the
    // loop past the array.
    xui32 cnt = l.mAssocUriCnt < SIP_REG_MAX_ASSOC_URI ? l.mAssocUriCnt : SIP_REG_MAX_ASSOC_URI;
    xui32 dft = l.mDefaultAorIdx; // not below cnt: no default entry
    auto add = [&](xui32 i) {
        const xc8* uri = l.mAssocUriList[i];
        // Reading stops at the field size even if the entry has no NUL. An empty entry is passed
        // over without a header.
        int        len = (int)strnlen(uri, SIP_REG_URI_LEN);
        if (len == 0)
            return;
        xc8 buf[kBracketedUriLen];
        // An entry that already starts with a bracket is taken as it stands, so it does not get a
        // second pair: "<sip:a>" stays the same and "sip:a" becomes "<sip:a>".
        int n = uri[0] == '<' ? snprintf(buf, sizeof(buf), "%.*s", len, uri)
                              : snprintf(buf, sizeof(buf), "<%.*s>", len, uri);
        SipRtn rtn = sipRtn_OK;
        if (addHdr(msgId, "P-Associated-URI", buf, (xui32)n, &rtn))
            ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "sipMsgAddHdrValue P-Associated-URI sipHdrVal.mValue:%s)", buf);
        else
            ULOG(LOG_MIN, MOD_LIBPS, kSrc,
                 "FAIL sipMsgAddHdrValue(bindId:0x%lx rtn:%s P-Associated-URI sipHdrVal.mValue:%s "
                 "sipHdrVal.mLength:%d)",
                 (unsigned long)pBinding->bindId, STR_SipRtn(rtn), buf, n);
    };
    // With three URIs and default index 1 the order of adding is 0, 2, 1, and the message reads 1,
    // 2, 0. If the index is not below cnt, the loop adds all the entries and the step after it
    // adds nothing.
    for (xui32 i = 0; i < cnt; i++)
        if (i != dft)
            add(i);
    if (dft < cnt)
        add(dft);
}

void addText(SipMsgId msgId, const SipRegBindCtx* pBinding, const char* name, const xc8* text, xui32 cap)
{
    // cap is the size of the field the text lives in, so the length is bounded without relying on
    // a NUL. An empty field gives no header instead of an empty one.
    xui32 len = (xui32)strnlen(text, cap);
    if (len == 0)
        return;
    SipRtn rtn = sipRtn_OK;
    if (!addHdr(msgId, name, text, len, &rtn))
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgAddHdrValue(bindId:0x%lx rtn:%s %s sipHdrVal.mValue:%.*s sipHdrVal.mLength:%d)",
             (unsigned long)pBinding->bindId, STR_SipRtn(rtn), name, (int)len, text, (int)len);
}

// uFalse makes sipRegMakeResponse delete the message. Only a missing binding or message, or a
// missing AOR index entry, leads there; headers that cannot be added are logged and the 200 still
// goes out.
Boolean make200Response(SipRegBindCtx* pBinding, SipMsgId msgId)
{
    SipRegSpan span(kSrc, "make200Response", __LINE__);
    if (sipRegNoBindingOrMsg(pBinding, msgId, kSrc))
        return uFalse;
    const SipRegParm& parm = SipRegEntity::sInstance->mRcParm;
    const bool        dereg = pBinding->flags.isDeregistering != 0;
    SipRegAor2Bind*   pAor2Bind = nullptr;
    if (!sipRegGetAor2Bind(pBinding->aor, pBinding->clustId, &pAor2Bind)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL sipRegGetAor2Bind(aor:%s clustId:%d)",
             (unsigned long)pBinding->bindId, pBinding->aor, (int)pBinding->clustId);
        // A deregistration may find the index entry already gone and is still answered with a
        // plain 200. For a registration the missing entry means the contact list cannot be built,
        // so the response fails.
        return dereg ? uTrue : uFalse;
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) aor[%s] bindCnt(%d)", (unsigned long)pBinding->bindId,
         pBinding->aor, (int)pAor2Bind->mBindCnt);

    SipRegBindState st = pBinding->bindState;
    // In other states the binding's own contact is not reported. Since values go in front, this
    // contact, added first, ends up behind those of the other bindings.
    if (st == sipRegBindState_Registering || st == sipRegBindState_Authenticated ||
        st == sipRegBindState_Registered) {
        // The GRUU is added only if the contact came with an instance id, the UE supports GRUU and
        // the configuration turns it on. It has to come before addContact, which prints the stored
        // contact with whatever parameters it has by then.
        if ((pBinding->contactInfoFlag & SIP_REG_CONTACT_SIP_INST) && pBinding->flags.isGruuSupport &&
            parm.mUseGruu)
            appendGruu(pBinding);
        if (pBinding->contact[0] != '\0')
            addContact(msgId, pBinding, pBinding->bindId);
    }
    if (!dereg)
        addOtherContacts(msgId, pBinding, pAor2Bind);
    if (parm.mSupportAssocUri && pBinding->assocUriList.mAssocUriCnt != 0)
        addAssocUris(msgId, pBinding);
    // The answer to a deregistration ends here: it carries neither the other bindings' contacts
    // nor Path and Service-Route, though it may carry the associated URIs.
    if (dereg)
        return uTrue;
    if (parm.mSupportPath)
        addText(msgId, pBinding, "Path", pBinding->pathList, SIP_REG_PATH_LIST_LEN);
    if (parm.mSupportServiceRoute)
        addText(msgId, pBinding, "Service-Route", parm.mServiceRte, SIP_REG_SERVICE_RTE_LEN);
    return uTrue;
}

// Algorithms without a case of their own are announced as MD5. That includes sipDigestAlg_MD5_ZQ,
// which differs only in where its nonce comes from, so fillNonce has to look at the row's
// algorithm before the announced one.
DigestAlg challengeAlg(SipDigestAlg alg)
{
    switch (alg) {
    case sipDigestAlg_MD5_sess:       return digestAlg_MD5_sess;
    case sipDigestAlg_AKAv1_MD5:      return digestAlg_AKAv1_MD5;
    case sipDigestAlg_AKAv1_MD5_sess: return digestAlg_AKAv1_MD5_sess;
    default:                          return digestAlg_MD5;
    }
}

DigestQop challengeQop(SipDigestQop qop)
{
    switch (qop) {
    case sipDigestQop_Auth:     return digestQop_auth;
    case sipDigestQop_Auth_int: return digestQop_auth_int;
    default:                    return static_cast<DigestQop>(0);
    }
}

// The nonce of the challenge into the binding and the challenge.
Boolean fillNonce(SipRegBindCtx* pBinding, const SipAuthInfo* pAuth, const xc8* server, SipDigestChallenge* pDc)
{
    const unsigned long id = (unsigned long)pBinding->bindId;
    // This test comes first because challengeAlg has already turned this algorithm into
    // digestAlg_MD5. Were the next branch tested first, it would catch the case and make up a
    // nonce instead of using the one given in the row.
    if (pAuth->mAlg == sipDigestAlg_MD5_ZQ) {
        const auto& zq = pAuth->u.digestMD5ZQ;
        // Four characters per three bytes of the given nonce, and the NUL.
        xuc8  b64[(sizeof(zq.mNonce) + 2) / 3 * 4 + 1];
        xui32 n = 0;
        // The order matters: the length is checked before the encoder reads mNonce, and n is
        // checked only once it is set. The last test keeps a byte for the NUL, because n + 1 bytes
        // are copied into the row.
        if (zq.mNonceLen > sizeof(zq.mNonce) ||
            !secUtilBase64Encode((const xuc8*)zq.mNonce, zq.mNonceLen, b64, &n) || n >= SIP_REG_NONCE_LEN) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL secUtilBase64Encode(bindId:0x%lx mNonceLen(%d))", id,
                 (int)zq.mNonceLen);
            return uFalse;
        }
        memcpy(pBinding->nonce, b64, n + 1);
    } else if (pDc->mAlgorithm == digestAlg_MD5 || pDc->mAlgorithm == digestAlg_MD5_sess) {
        // server holds the two binding ids laid out by fillSipDigestChallenge, 16 bytes in all.
        // authCnt goes in as well, and the result is written straight into the row.
        if (sipUtilMake2617NonceExt(server, 16, pBinding->authCnt, pBinding->nonce, SIP_REG_NONCE_LEN) !=
            sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegUtilMake2617Nonce(bindId:0x%lx authCnt:%d)", id,
                 (int)pBinding->authCnt);
            return uFalse;
        }
        pDc->bit_mask |= SipDigestChallenge_stale_present;
        pDc->mIsStale = uFalse;
    } else if (pDc->mAlgorithm == digestAlg_AKAv1_MD5 || pDc->mAlgorithm == digestAlg_AKAv1_MD5_sess) {
        const auto& aka = pAuth->u.digestAKA;
        // An unexpected length is only logged here. What refuses the row is the check against the
        // array sizes that follows.
        if (aka.mAuthInfoLen != 32)
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) invalid mAuthInfoLen(%u/%u)", id, (unsigned)aka.mAuthInfoLen,
                 32u);
        // Lengths are bounded by their arrays: the row is written by others.
        if (aka.mAuthInfoLen > sizeof(aka.mAuthInfo) || aka.mIkLen > sizeof(aka.mIk) || aka.mCkLen > sizeof(aka.mCk)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) AKA lengths out of range(%u %u %u)", id,
                 (unsigned)aka.mAuthInfoLen, (unsigned)aka.mIkLen, (unsigned)aka.mCkLen);
            return uFalse;
        }
        if (sipUtilMake3310NonceExt(server, 16, aka.mAuthInfo, aka.mAuthInfoLen, pBinding->authCnt, pBinding->nonce,
                                    SIP_REG_NONCE_LEN) != sipRtn_OK)
            return uFalse;
        // A zero length leaves the presence bit clear, so the key is not marked as part of the
        // challenge. The steps that can fail are all above this point, which make401Response
        // depends on.
        if (aka.mIkLen != 0) {
            sipUtilHash2Hex(aka.mIk, aka.mIkLen, pDc->mIK);
            pDc->bit_mask |= SipDigestChallenge_ik_present;
        }
        if (aka.mCkLen != 0) {
            sipUtilHash2Hex(aka.mCk, aka.mCkLen, pDc->mCK);
            pDc->bit_mask |= SipDigestChallenge_ck_present;
        }
    } else {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid algorithm(%d)", (int)pDc->mAlgorithm);
        return uFalse;
    }
    // Each branch has written its nonce into the row, and the challenge takes its text from there,
    // so the UE is sent the nonce that the binding keeps for checking the answer.
    snprintf(pDc->mNonce, sizeof(pDc->mNonce), "%s", pBinding->nonce);
    // A new nonce: no answer taken on it, no wrong one counted.
    pBinding->nonceCnt = 1;
    // The counters are reset only after the nonce has been made. A failed attempt returns earlier
    // and leaves them alone.
    pBinding->authFailCnt = 0;
    return uTrue;
}

Boolean fillSipDigestChallenge(SipRegBindCtx* pBinding, SipDigestChallenge* pDc)
{
    SipRegSpan span(kSrc, "fillSipDigestChallenge", __LINE__);
    if (pBinding->bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipRegBindId is invalid");
        return uFalse;
    }
    // The item comes from a list in the binding, and the index is checked in sipRegCurrAuthItem.
    // The pointer leads into the row and is good only as long as the row is.
    const SipAuthInfo* pAuth = sipRegCurrAuthItem(pBinding);
    if (pAuth == nullptr)
        return uFalse;
    const unsigned long id = (unsigned long)pBinding->bindId;
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "bindId:0x%lx) authNum[%d/%d]", id, (int)pBinding->multiAuthInfo.mCurrAuthItem + 1,
         (int)pBinding->multiAuthInfo.mAuthItemNum);
    // Clearing the record first means that a parameter counts as present only if its bit is set
    // below. It also leaves no stack contents in the unused fields, as the whole record is handed
    // over by size.
    memset(pDc, 0, sizeof(*pDc));
    pDc->mAlgorithm = challengeAlg(pAuth->mAlg);
    pDc->bit_mask |= SipDigestChallenge_algorithm_present;
    if (pAuth->mQopCnt != 0) {
        // At most two qop values are taken: a row that counts three still gives mNum = 2.
        xui32 n = pAuth->mQopCnt < 2 ? pAuth->mQopCnt : 2;
        for (xui32 i = 0; i < n; i++)
            pDc->mQops.mQop[i] = challengeQop(pAuth->mQop[i]);
        pDc->mQops.mNum = (xui16)n;
        pDc->bit_mask |= SipDigestChallenge_qops_present;
    }
    // The precision bounds the read as well as the write, so a realm without a NUL in the row is
    // cut at the size of the target.
    snprintf(pDc->mRealm, sizeof(pDc->mRealm), "%.*s", (int)(sizeof(pDc->mRealm) - 1), pAuth->mRealm);

    xc8 server[16];
    // The first half is the binding's own id, the second the id of the binding it replaces. The
    // fixed sizes count on 8-byte ids; the opaque value and the generated nonces both start from
    // these 16 bytes.
    memcpy(server, &pBinding->bindId, 8);
    memcpy(server + 8, &pBinding->replaceBindId, 8);
    if (SipRegEntity::sInstance->mRcParm.mUseOpaque) {
        // 16 bytes encode to (16 + 2) / 3 * 4 = 24 characters, 25 with the NUL, so 32 is enough.
        // If the encoding fails, the challenge goes out without an opaque value.
        xuc8  b64[32];
        xui32 n = 0;
        if (secUtilBase64Encode((const xuc8*)server, sizeof(server), b64, &n)) {
            memcpy(pBinding->opaque, b64, n + 1);
            memcpy(pDc->mOpaque, b64, n + 1);
            pDc->bit_mask |= SipDigestChallenge_opaque_present;
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "bindId:0x%lx) opaque(%s)", id, pBinding->opaque);
        }
    }
    if (!fillNonce(pBinding, pAuth, server, pDc))
        return uFalse;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) nonce(%s)", id, pBinding->nonce);
    return uTrue;
}

Boolean make401Response(SipRegBindCtx* pBinding, SipMsgId msgId)
{
    SipRegSpan         span(kSrc, "make401Response", __LINE__);
    SipDigestChallenge dc;
    // This early return skips the wipe at the end. That holds only while fillNonce has no failing
    // return after it has written ik and ck; one added there would need the wipe here too.
    if (!fillSipDigestChallenge(pBinding, &dc)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL fillSipDigestChallenge(bindId:0x%lx prid:%s)",
             (unsigned long)pBinding->bindId, pBinding->prid);
        return uFalse;
    }
    bool ok = sipMsgAddValue(msgId, sipMsgPDU_WwwAuthenticate, &dc, sizeof(dc), uFalse) == sipRtn_OK;
    if (!ok)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgAddValue(bindID:0x%lx prid:%s sipMsgPDU_WwwAuthenticate)",
             (unsigned long)pBinding->bindId, pBinding->prid);
    // The record held ik and ck.
    explicit_bzero(&dc, sizeof(dc));
    // ok was saved before the wipe so that the record is cleared whether or not the header was
    // added. A plain memset on a local about to go out of scope could be optimised away.
    return ok ? uTrue : uFalse;
}

} // namespace

// The sense is inverted: true means there is no usable binding and the caller should give up. src
// is the caller's file name, so the log line points there and not to this file.
bool sipRegNoBinding(const SipRegBindCtx* pBinding, const char* src)
{
    if (pBinding == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, src, "%s is NULL", "pBinding");
        return true;
    }
    if (pBinding->bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipRegBindId is invalid");
        return true;
    }
    return false;
}

// Unlike sipRegNoBinding this does not look at bindId, only at the pointer and the message id.
bool sipRegNoBindingOrMsg(const SipRegBindCtx* pBinding, SipMsgId msgId, const char* src)
{
    if (pBinding == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, src, "%s is NULL", "pBinding");
        return true;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, src, "SipMsgId is invalid");
        return true;
    }
    return false;
}

const SipAuthInfo* sipRegCurrAuthItem(const SipRegBindCtx* pBinding)
{
    const SipMultiAuthInfo& m = pBinding->multiAuthInfo;
    // The index is signed and counts from 0, so it is checked below zero, against the array and
    // against the number of items filled in. With two items, index 2 is refused even if the array
    // is larger.
    if (m.mCurrAuthItem < 0 || m.mCurrAuthItem >= (xi8)SIP_MAX_AUTH_ITEM || m.mCurrAuthItem >= m.mAuthItemNum) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) no authentication item %d of %d",
             (unsigned long)pBinding->bindId, (int)m.mCurrAuthItem, (int)m.mAuthItemNum);
        return nullptr;
    }
    return &m.mAuthInfo[m.mCurrAuthItem];
}

// On uTrue the caller gets the message in *pRspMsgId and has to deal with it. On uFalse *pRspMsgId
// is not written, so the caller must not read it. Codes other than 200, 401 and 423 get no extra
// headers here.
Boolean sipRegMakeResponse(SipRegBindCtx* pBinding, xui16 rspCode, SipMsgId* pRspMsgId)
{
    SipRegSpan span(kSrc, "sipRegMakeResponse", __LINE__);
    if (sipRegNoBinding(pBinding, kSrc))
        return uFalse;
    if (pBinding->reqTrsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return uFalse;
    }
    if (pRspMsgId == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pRspMsgId");
        return uFalse;
    }
    // The helpers below use sInstance without a check of their own, so this test has to stay ahead
    // of them.
    if (SipRegEntity::sInstance == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "no registration core");
        return uFalse;
    }
    SipMsgId msgId = 0;
    SipRtn   rtn = sipTrsMakeResponse(SipRegEntity::sInstance->mSipEntity, rspCode, pBinding->reqTrsId, &msgId, nullptr);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipTrsMakeResponse(bindId:0x%lx rtn:%s rspCode:%d trsId:0x%lx)",
             (unsigned long)pBinding->bindId, STR_SipRtn(rtn), (int)rspCode, (unsigned long)pBinding->reqTrsId);
        return uFalse;
    }
    if (msgId == 0)
        return uFalse;
    Boolean ok = uTrue;
    if (rspCode == 200) {
        ok = make200Response(pBinding, msgId);
        if (!ok)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL make200Response(bindId:0x%lx)", (unsigned long)pBinding->bindId);
    } else if (rspCode == 401) {
        ok = make401Response(pBinding, msgId);
        if (!ok)
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL make401Response(bindId:0x%lx)", (unsigned long)pBinding->bindId);
    } else if (rspCode == 423) {
        // A 32-bit unsigned number has at most 10 digits, 11 bytes with the NUL.
        xc8 buf[16];
        int n = snprintf(buf, sizeof(buf), "%u", (unsigned)pBinding->minRegiExpires);
        // A 423 without Min-Expires tells the UE nothing it can act on.
        if (!addHdr(msgId, "Min-Expires", buf, (xui32)n, &rtn)) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) FAIL Min-Expires(rtn:%s): 500 instead of 423",
                 (unsigned long)pBinding->bindId, STR_SipRtn(rtn));
            sipMsgDelete(msgId);
            // Reset so that the test after the second call sees that call's result and not the id
            // of the deleted message.
            msgId = 0;
            // A 500 made here goes on through the common end and is returned with uTrue. The
            // caller cannot tell from the return value that the code is not the one it asked for.
            rtn = sipTrsMakeResponse(SipRegEntity::sInstance->mSipEntity, 500, pBinding->reqTrsId, &msgId, nullptr);
            if (rtn != sipRtn_OK || msgId == 0) {
                ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipTrsMakeResponse(bindId:0x%lx rtn:%s rspCode:%d trsId:0x%lx)",
                     (unsigned long)pBinding->bindId, STR_SipRtn(rtn), 500, (unsigned long)pBinding->reqTrsId);
                return uFalse;
            }
        }
    }
    // Up to this point the message belongs to this function, so a half-built response is deleted
    // here before the failure is reported.
    if (!ok) {
        sipMsgDelete(msgId);
        return uFalse;
    }
    // The registrar answers as the UAS: its To gets a tag of the stack's own.
    if ((rtn = sipTagAnswerTo(SipRegEntity::sInstance->mSipEntity, msgId)) != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "bindId:0x%lx) To tag not added(rtn:%s)", (unsigned long)pBinding->bindId,
             STR_SipRtn(rtn));
    *pRspMsgId = msgId;
    // A To tag that could not be added is only logged, and the response is still handed over.
    return uTrue;
}
