// The initial fill of a binding row from the REGISTER that creates it.
#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipRegHdlr.h"
#include "SipRegSpan.h"

namespace {

// Fills a new binding row from the REGISTER that creates it, then enters the row in the AOR index.
// Control runs in three stages: check the arguments and the running entity, read the message,
// write the row, with the Path list and the index entry last. The mandatory headers are read
// before the first write, so a missing one leaves the row untouched, while a Path or index failure
// comes after the fields are set. The Contact is changed in the message for a moment to get its
// text without the expires parameter, and is put back before the other headers are read.
const char kSrc[] = "SipRegInitBind.cpp";

// A header value as text: values are not terminated in the message.
template <size_t N> void valueText(xc8 (&dst)[N], const SipMsgHdrValue& v)
{
    // The cut keeps a byte for the NUL: with N = 8, a value of 10 bytes gives n = 7 and the NUL
    // goes to dst[7], while a value of 3 bytes is copied whole.
    size_t n = v.mLength < N - 1 ? v.mLength : N - 1;
    memcpy(dst, v.mValue, n);
    dst[n] = '\0';
}

bool hdrText(SipMsgId msgId, const char* name, SipMsgHdrValue* v)
{
    // Index 0 asks for the first value of that header. One found without a value pointer counts as
    // missing, so callers may read mValue after true.
    return sipMsgGetHdrValue(msgId, const_cast<xc8*>(name), v, 0) == sipRtn_OK && v->mValue != nullptr;
}

template <size_t N> void copyText(xc8 (&dst)[N], const xc8* src)
{
    // Cuts src to N - 1 characters and terminates it; a null src gives an empty text.
    snprintf(dst, N, "%s", src == nullptr ? "" : src);
}

const char* boolText(bool b) { return b ? "uTrue" : "uFalse"; }

// The Path values joined by ", " into the row's list; a join longer than
// the list is refused.
bool fillPath(SipRegBindCtx* b, SipMsgId msgId)
{
    xui32 cnt = 0;
    // No Path, or a count that cannot be read, is not a failure: the row's list is left as it was.
    if (sipMsgGetHdrValueCount(msgId, const_cast<xc8*>("Path"), &cnt) != sipRtn_OK || cnt == 0)
        return true;
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) pathCnt:%d", (unsigned long)b->bindId, (int)cnt);
    xc8    list[SIP_REG_PATH_LIST_LEN];
    size_t len = 0;
    for (xui32 i = 0; i < cnt; i++) {
        SipMsgHdrValue v{};
        if (sipMsgGetHdrValue(msgId, const_cast<xc8*>("Path"), &v, i) != sipRtn_OK || v.mValue == nullptr)
            continue;
        size_t sep = len == 0 ? 0 : 2;
        // The separator is counted for each value after the first one taken, and the limit keeps a
        // byte for the NUL. Two values of 7 bytes: len becomes 7, then 7 + 2 + 7 = 16 is checked
        // and becomes the new len.
        if (len + sep + v.mLength > SIP_REG_PATH_LIST_LEN - 1) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) path list size(%d) is more than buffer size(%d)",
                 (unsigned long)b->bindId, (int)(len + sep + v.mLength), (int)SIP_REG_PATH_LIST_LEN);
            return false;
        }
        memcpy(list + len, ", ", sep);
        memcpy(list + len + sep, v.mValue, v.mLength);
        len += sep + v.mLength;
    }
    list[len] = '\0';
    // Joined in a local buffer and copied only when complete, so a refused list leaves no part of
    // itself in the row.
    memcpy(b->pathList, list, len + 1);
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "bindId:0x%lx) path list (%s)", (unsigned long)b->bindId,
             LogText(b->pathList).mBuf);
    return true;
}

} // namespace

// Gives the first Contact's text without its expires parameter by letting the message library
// encode the value again. The contact buffer must hold SIP_REG_CONTACT_LEN bytes, as its size is
// not passed; a longer text is cut. The text may be filled in even when the result is uFalse,
// since putting the message back can still fail after it.
Boolean sipRegContactWithoutExpires(SipMsgId msgId, SipContactValue* pCv, xc8* contact)
{
    SipMsgHdrValue hv{};
    if (!hdrText(msgId, "Contact", &hv)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(Contact)");
        return uFalse;
    }
    xc8    orig[SIP_REG_CONTACT_LEN * 4];
    size_t origLen = hv.mLength;
    // hv only points at the text, so a copy is taken before the header changes. A text that does
    // not fit is not copied; origLen keeps its length and later selects the other way of
    // restoring.
    if (origLen < sizeof(orig))
        memcpy(orig, hv.mValue, origLen);
    // The parameter dropped, the value read back, then restored so the
    // message goes on as it came.
    SipContactValue& cv = *pCv;
    if (sipMsgGetValue(msgId, sipMsgPDU_Contact, &cv, sizeof(cv), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(sipMsgPDU_Contact)");
        return uFalse;
    }
    bool hadExpires = (cv.bit_mask & SipContactValue_expires_present) != 0;
    if (hadExpires) {
        // The mask tells the encoder which parameters to write, so clearing this bit is what drops
        // expires.
        cv.bit_mask &= (xui16)~SipContactValue_expires_present;
        if (sipMsgChgValue(msgId, sipMsgPDU_Contact, &cv, sizeof(cv), 0) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgChgValue(sipMsgPDU_Contact)");
            return uFalse;
        }
    }
    // Also done when there was no expires; contact then holds the text as received.
    bool readBack = hdrText(msgId, "Contact", &hv);
    if (readBack) {
        size_t n = hv.mLength < SIP_REG_CONTACT_LEN - 1 ? hv.mLength : SIP_REG_CONTACT_LEN - 1;
        memcpy(contact, hv.mValue, n);
        contact[n] = '\0';
        if (ULOG_ON(LOG_INFO, MOD_LIBPS))
            ULOG(LOG_INFO, MOD_LIBPS, kSrc, "changed Contact(%s/%d)", LogText(contact).mBuf, (int)hv.mLength);
    }
    // Restoring comes before the check of readBack, so that a failed read does not leave the
    // message without its expires.
    if (hadExpires) {
        // The text as received goes back; re-encoding would move the
        // parameter.
        bool restored;
        if (origLen < sizeof(orig)) {
            restored = sipMsgChgHdrValue(msgId, const_cast<xc8*>("Contact"), SipMsgHdrValue{orig, (xui32)origLen}, 0) ==
                       sipRtn_OK;
        } else {
            cv.bit_mask |= SipContactValue_expires_present;
            restored = sipMsgChgValue(msgId, sipMsgPDU_Contact, &cv, sizeof(cv), 0) == sipRtn_OK;
        }
        if (!restored) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgChgValue(sipMsgPDU_Contact)");
            return uFalse;
        }
    }
    if (!readBack) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(Contact)");
        return uFalse;
    }
    return uTrue;
}

// Expects a row whose bindId and clustId are already set; they are used here but not assigned.
// prid may be null, and usePrid is taken as given without comparing it with prid. On uFalse the
// caller still has the row to deal with: nothing is released here.
Boolean sipRegInitBindCtx(SipRegBindCtx* pBindCtx, const xc8* aor, SipContactValue* pContactVal,
                          const xc8* canContact, const xc8* prid, SipMsgId msgId, SipTrsId trsId, Boolean usePrid)
{
    SipRegSpan span(kSrc, "sipRegInitBindCtx", __LINE__);
    if (pBindCtx == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pBindCtx");
        return uFalse;
    }
    if (pBindCtx->bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipRegBindId is invalid");
        return uFalse;
    }
    if (aor == nullptr || aor[0] == '\0') {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL or null value", "aor");
        return uFalse;
    }
    if (pContactVal == nullptr || canContact == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", pContactVal == nullptr ? "pContactVal" : "canContact");
        return uFalse;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return uFalse;
    }
    SipRegEntity* ent = SipRegEntity::sInstance;
    if (ent == nullptr || ent->mRegDataMgr == nullptr) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "registration core not running");
        return uFalse;
    }
    SipRegBindCtx* b = pBindCtx;

    // The Contact text as received gives the text bits.
    SipMsgHdrValue hv{};
    if (!hdrText(msgId, "Contact", &hv)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(Contact)");
        return uFalse;
    }
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "orig Contact(%s/%d)", LogText(hv.mValue, hv.mLength).mBuf, (int)hv.mLength);
    xc8 contact[SIP_REG_CONTACT_LEN];
    // strstr needs a terminated text, which hv does not give. The searches must also precede
    // sipRegContactWithoutExpires, which overwrites this buffer with the encoded form.
    valueText(contact, hv);
    xui32 info = 0;
    // Plain, case-sensitive searches over the whole text, URI and header parameters alike:
    // "<sip:u@h;comp=sigcomp>;reg-id=1" sets both the SIGCOMP and the REG_ID bit.
    if (strstr(contact, "comp=sigcomp"))
        info |= SIP_REG_CONTACT_SIGCOMP;
    if (strstr(contact, "reg-id"))
        info |= SIP_REG_CONTACT_REG_ID;
    if (strstr(contact, "sip.instance"))
        info |= SIP_REG_CONTACT_SIP_INST;
    if (strstr(contact, "deviceID"))
        info |= SIP_REG_CONTACT_DEVICE_ID;

    SipContactValue cv{};
    if (!sipRegContactWithoutExpires(msgId, &cv, contact))
        return uFalse;
    // Taken from the decoded value, not from a text search, as a bare "q" could match anywhere.
    if (cv.bit_mask & SipContactValue_q_present)
        info |= SIP_REG_CONTACT_HAS_Q;

    // These hold pointers, not copies, until the row is written further down; keep changes to the
    // message out of that stretch.
    SipMsgHdrValue from{}, callId{}, ua{};
    if (!hdrText(msgId, "From", &from)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(From)");
        return uFalse;
    }
    if (!hdrText(msgId, "Call-ID", &callId)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(Call-ID)");
        return uFalse;
    }
    SipCSeqValue cseq{};
    if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(CSeq)");
        return uFalse;
    }
    // The one header read here that may be missing: its absence is logged and the registration
    // goes on.
    bool hasUa = hdrText(msgId, "User-Agent", &ua);
    if (!hasUa)
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "no sipMsgGetHdrValue(User-Agent)");
    bool gruu = sipRegCheckPrmFromHeader(msgId, "Supported", "gruu");

    // First write to the row; each failure above returns with its fields unchanged.
    copyText(b->aor, aor);
    copyText(b->canContact, canContact);
    // Copies the size of the row's field, not the length of the text, so the local buffer must not
    // be smaller than that field.
    memcpy(b->contact, contact, sizeof(b->contact));
    b->contactInfoFlag = info;
    b->qval = pContactVal->mQ;
    valueText(b->fromUri, from);
    valueText(b->sipCallId, callId);
    b->cseq = cseq.mCount;
    if (hasUa)
        valueText(b->uaInfo, ua);
    // prid, uaInfo and the two flags are written only when present and are not cleared otherwise,
    // so the row must come in with them blank.
    if (prid != nullptr)
        copyText(b->prid, prid);
    if (usePrid)
        b->flags.usePrid = 1;
    if (gruu)
        b->flags.isGruuSupport = 1;
    timeval now{};
    sipUtilGetTimeOfDay(&now);
    // After a take-over, keepLaterOfSameContact compares the seconds of this time to choose which
    // of two bindings with one contact stays.
    b->timeInfo.initRegiTime = now;
    b->reqTrsId = trsId;
    b->bindState = sipRegBindState_Null;
    // The row keeps its own copy of the limits; a later change of the entity's parameters does not
    // reach it through this code.
    b->defaultRegiExpires = ent->mRcParm.mDefaultRegiExpires;
    b->minRegiExpires = ent->mRcParm.mMinRegiExpires;
    b->maxRegiExpires = ent->mRcParm.mMaxRegiExpires;

    if (ULOG_ON(LOG_INFO, MOD_LIBPS)) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "================ binding init data ===================");
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-bindId(0x%lx)", (unsigned long)b->bindId);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-clustId(%d)", (int)b->clustId);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-instId(%d)", (int)b->instId);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-aor(%s)", LogText(b->aor).mBuf);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-canContact(%s)", LogText(b->canContact).mBuf);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-contact(%s)", LogText(b->contact).mBuf);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-contactInfo(0x%x)", b->contactInfoFlag);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-qval(%3.2f)", (double)b->qval);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-from(%s)", LogText(b->fromUri).mBuf);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-callId(%s)", LogText(b->sipCallId).mBuf);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-cseq(%d)", (int)b->cseq);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-uaInfo(%s)", hasUa ? LogText(b->uaInfo).mBuf : "null");
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-prid(%s)", prid != nullptr ? LogText(b->prid).mBuf : "null");
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-usePrid(%s)", boolText(usePrid));
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-trsId(%d)", (int)trsId);
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "-gruuSupport(%s)", boolText(gruu));
    }

    // Checked before the index entry is made, so a row refused for its Path list is not entered
    // under its AOR.
    if (ent->mRcParm.mSupportPath && !fillPath(b, msgId))
        return uFalse;

    // Last, because the entry makes the row reachable by its AOR and the fields should be set by
    // then. The key is the row's own copy of the AOR, the same text that later lookups pass.
    if (!sipRegInsertAorHash(b->bindId, b->aor, b->clustId)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "bindId:0x%lx) FAIL sipRegInsertAorHash(aor[%s])", (unsigned long)b->bindId,
             b->aor);
        return uFalse;
    }
    return uTrue;
}
