// The registration core as transaction user: the receive, event and trace
// callbacks of REGISTER transactions and the two send helpers.
#include "FS/SIP/SipRegCore/SipRegTrs.h"

#include <cstdio>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "FS/SIP/SipRegCore/SipRegBindOp.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"
#include "FS/SIP/SipRegCore/SipRegEntity.h"
#include "FS/SIP/SipRegCore/SipRegUtil.h"
#include "SipRegHdlr.h"

namespace {

const char kSrc[] = "SipRegTrs.cpp";

// Log copy of a whole message: secrets masked.
xc8 gLogText[16384];

// Gives null while no core instance exists. The receive and event callbacks therefore call
// endedWithoutCore first, and only then reach the helpers that fetch the entity through here.
SipEntity* sipEntity()
{
    SipRegEntity* ent = SipRegEntity::sInstance;
    return ent != nullptr ? ent->mSipEntity : nullptr;
}

SipTraceInfo receivedTrace(xc8* pEncMsg, xui32 encMsgLen, const SipTpInfo& tpInfo, void* userPtr)
{
    return sipTraceOfReceived(pEncMsg, encMsgLen, tpInfo, userPtr);
}

void unusualTrace(const SipTraceInfo& trc) { sipUnusualTrace(sipEntity(), trc); }

// Hands a trace to the handler registered with the core, with the given user pointer put in place
// of the one the trace carried. The trace comes by value, so the caller's copy keeps its own
// pointer. Without a core or a handler the trace is dropped.
void regTrace(SipRegBindId bindId, SipTraceInfo trc, void* userPtr)
{
    SipRegEntity* ent = SipRegEntity::sInstance;
    if (ent == nullptr || ent->mRegTrcHandler == nullptr)
        return;
    trc.mUserPtr = userPtr;
    ent->mRegTrcHandler(bindId, trc);
}

// Ends a transaction in up to two tries: when the first termination fails, a second one follows
// with the last argument set, and its result is not looked at. The entity is a parameter because
// endedWithoutCore has to work at a time when sipEntity() gives null.
void endTrsOf(SipEntity* ent, SipTrsId trsId)
{
    if (sipTermTrs(ent, trsId, uFalse) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipTrsTerm (trsId:0x%lx)", (unsigned long)trsId);
        sipTermTrs(ent, trsId, uTrue);
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "OK sipTrsTerm (trsId:0x%lx)", (unsigned long)trsId);
}

void endTrs(SipTrsId trsId) { endTrsOf(sipEntity(), trsId); }

// The callbacks stay registered once the core has ended: a transaction
// still handed to them is only ended.
bool endedWithoutCore(SipEntity* pEntity, SipTrsId trsId)
{
    // True tells the callback to stop at once. The entity used below is the one the stack passed
    // in, since sipEntity() has nothing to give without a core.
    if (SipRegEntity::sInstance != nullptr)
        return false;
    ULOG(LOG_MIN, MOD_LIBPS, kSrc, "registration core not running: trsId(0x%lx) ended", (unsigned long)trsId);
    if (pEntity != nullptr)
        endTrsOf(pEntity, trsId);
    return true;
}

void setUserPtr(SipTrsId trsId, SipRegBindId bindId)
{
    // The pointer slot carries the binding's id itself, not an address. The event and trace
    // callbacks look the id up again, so a binding removed meanwhile shows as a failed lookup and
    // not as a dangling pointer. An id of 0 reads as no binding.
    sipTrsSetTrUserPtr(sipEntity(), trsId, (void*)(uintptr_t)bindId);
}

// One received REGISTER on its way through the receive callback.
struct RecvReq {
    // sipRegTrsRecvFn clears the whole struct with memset, so it must not gain members that need a
    // constructor. pTpInfo and pEncMsg are borrowed from the callback's arguments and are good
    // only while that callback runs.
    SipTrsId        trsId;
    SipMsgId        msgId;
    const SipTpInfo* pTpInfo;
    xc8*            pEncMsg;
    xui32           encMsgLen;
    xui8            clustId;
    xc8             aor[SIP_REG_URI_LEN];
    // Stays empty for a "*" Contact, which has no URI; findBinding then leaves out the lookup by
    // contact.
    xc8             canContact[SIP_REG_URI_LEN];
    xc8             callId[SIP_REG_URI_LEN];
    // The user name from Authorization, filled only together with usePrid.
    xc8             prid[SIP_REG_URI_LEN];
    SipContactValue contact;
    SipRegAsked     asked; // the expiry it asks for
    xui32           cseq;
    bool            usePrid;
    bool            isStar;
    bool            isDereg;

    SipTraceInfo trace(void* userPtr) const { return receivedTrace(pEncMsg, encMsgLen, *pTpInfo, userPtr); }
};

// The trace before the answer: the unusual one while no binding is known.
void refuse(const RecvReq& r, xui16 rspCode, const SipRegBindCtx* pBinding)
{
    if (pBinding != nullptr)
        regTrace(pBinding->bindId, r.trace(nullptr), pBinding->userPtr);
    else
        unusualTrace(r.trace(nullptr));
    // A final code that went out has already ended the transaction inside sipRegTrsSend, so only a
    // failed send needs endTrs here. Either way the REGISTER is finished, and callers simply
    // return.
    if (!sipRegTrsSendResponse(r.trsId, rspCode))
        endTrs(r.trsId);
}

// A refusal whose phrase names the header at fault.
void refuseNaming(const RecvReq& r, xui16 rspCode, const xc8* hdr)
{
    // No binding has been looked up yet at this point, so the trace goes out as unusual. The
    // phrase becomes "Invalid Expires" or "Invalid Contact", both well within the 32 bytes.
    unusualTrace(r.trace(nullptr));
    xc8 reason[32];
    snprintf(reason, sizeof(reason), "Invalid %s", hdr);
    if (!sipRegTrsSendBare(r.trsId, rspCode, reason))
        endTrs(r.trsId);
}

// For messages that get no answer: one whose type cannot be read, and a response arriving where a
// request is expected.
void endUnanswered(const RecvReq& r)
{
    endTrs(r.trsId);
    unusualTrace(r.trace(nullptr));
}

const xc8* rtnText(SipRtn rtn) { return STR_SipRtn(rtn); }

// The message's texts into the request; false once it was refused.
bool readRequest(RecvReq& r)
{
    // The To header supplies the address-of-record under which findBinding makes each of its
    // lookups, so nothing can go on without it.
    SipToValue to{};
    SipRtn     rtn = sipMsgGetValue(r.msgId, sipMsgPDU_To, &to, sizeof(to), 0);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(sipMsgPDU_To)");
        refuse(r, 400, nullptr);
        return false;
    }
    xui32 len = 0;
    rtn = sipMsgEncodeSipUri2Canonical(&to.mUri, r.aor, sizeof(r.aor), &len, uFalse);
    // An empty text counts as a failure even when the encoder reports success. A header that
    // cannot be read is answered with 400, one that was read but yields no canonical text with
    // 500.
    if (rtn != sipRtn_OK || r.aor[0] == '\0') {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s) or aor is null string", rtnText(rtn));
        refuse(r, 500, nullptr);
        return false;
    }
    // An expiry that is not a number would read as 0 and de-register.
    const xc8* badHdr = nullptr;
    // A false return with badHdr still null means the Contact text could not be fetched. That case
    // is left to the Contact read below, which answers 400 when it fails too; r.asked then stays
    // zeroed, meaning no expiry was asked for.
    if (!sipRegRequestedExpires(r.msgId, &r.asked, &badHdr) && badHdr != nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "invalid request(%s is not delta-seconds)", badHdr);
        refuseNaming(r, 400, badHdr);
        return false;
    }
    rtn = sipMsgGetValue(r.msgId, sipMsgPDU_Contact, &r.contact, sizeof(r.contact), 0);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(sipMsgPDU_Contact rtn:%s)", rtnText(rtn));
        refuse(r, 400, nullptr);
        return false;
    }
    r.isStar = r.contact.mSTAR != uFalse;
    if (!r.isStar) {
        rtn = sipMsgEncodeSipUri2Canonical(&r.contact.mUri, r.canContact, sizeof(r.canContact), &len, uTrue);
        if (rtn != sipRtn_OK || r.canContact[0] == '\0') {
            ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipMsgEncodeSipUri2Canonical(rtn:%s) or canContact is null string)",
                 rtnText(rtn));
            refuse(r, 500, nullptr);
            return false;
        }
    }
    SipCSeqValue cseq{};
    rtn = sipMsgGetValue(r.msgId, sipMsgPDU_CSeq, &cseq, sizeof(cseq), 0);
    if (rtn != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetValue(sipMsgPDU_CSeq rtn:%s)", rtnText(rtn));
        refuse(r, 400, nullptr);
        return false;
    }
    r.cseq = cseq.mCount;
    // The Call-ID comes as a pointer and a length, so it is copied by length and terminated here.
    // An empty one is refused because dispatch compares Call-IDs to tell a refresh from a UE that
    // has started anew.
    SipMsgHdrValue v{nullptr, 0};
    rtn = sipMsgGetHdrValue(r.msgId, const_cast<xc8*>("Call-ID"), &v, 0);
    if (rtn != sipRtn_OK || v.mValue == nullptr || v.mLength == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetHdrValue(Call-ID rtn:%s)", rtnText(rtn));
        refuse(r, 400, nullptr);
        return false;
    }
    // Cut as the binding stores it, so that the two compare.
    size_t cut = v.mLength < sizeof(r.callId) - 1 ? v.mLength : sizeof(r.callId) - 1;
    memcpy(r.callId, v.mValue, cut);
    r.callId[cut] = '\0';

    SipAuthorizationValue auth{};
    rtn = sipMsgGetValue(r.msgId, sipMsgPDU_Authorization, &auth, sizeof(auth), 0);
    // Authorization is optional: without it, or with an empty user name, the request goes on with
    // usePrid false and findBinding makes no lookup by prid.
    if (rtn == sipRtn_OK && auth.mUserName[0] != '\0') {
        size_t n = strnlen(auth.mUserName, sizeof(r.prid) - 1);
        memcpy(r.prid, auth.mUserName, n);
        r.prid[n] = '\0';
        r.usePrid = true;
        // Only credentials that carry a response must name the algorithm and the nonce, so a first
        // REGISTER with nothing but a user name passes. Whether the response is correct is not
        // checked here.
        if ((auth.bit_mask & SipDigestCredential_response_present) != 0 && auth.mResponse[0] != '\0') {
            if ((auth.bit_mask & SipDigestCredential_algorithm_present) == 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "no algorithm parameter");
                refuse(r, 400, nullptr);
                return false;
            }
            if ((auth.bit_mask & SipDigestCredential_nonce_present) == 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "no nonce parameter");
                refuse(r, 400, nullptr);
                return false;
            }
        }
    } else {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc,
             "FAIL sipMsgGetValue(sipMsgPDU_Authorization rtn:%s) or authVal.mUserName is null string", rtnText(rtn));
    }
    // The credentials are not kept beyond this point; a plain memset of a
    // dead local may be dropped by the compiler.
    explicit_bzero(&auth, sizeof(auth));
    return true;
}

SipRegBindCtx* findBinding(const RecvReq& r)
{
    // Tries the closest key first. The Call-ID finds the binding of the same boot cycle; a UE that
    // restarted at the same address misses there but is found by its contact; the prid is the last
    // resort and counts only if the binding has usePrid set too. The order matters, since the
    // first hit wins.
    SipRegBindCtx* b = nullptr;
    if (sipRegFindBindCtx(r.clustId, r.aor, r.callId, SIP_REG_KEY_CALL_ID, &b) && b != nullptr)
        return b;
    if (!r.isStar && sipRegFindBindCtx(r.clustId, r.aor, r.canContact, SIP_REG_KEY_CONTACT, &b) && b != nullptr)
        return b;
    if (r.usePrid && sipRegFindBindCtx(r.clustId, r.aor, r.prid, SIP_REG_KEY_PRID, &b) && b != nullptr &&
        b->flags.usePrid)
        return b;
    return nullptr;
}

void banner(const char* middle)
{
    static const char kHashes[] = "##################################################################";
    // Catches a change in the width of the hash line. The middle text is not measured, so a caller
    // has to pad its own to fit.
    static_assert(sizeof(kHashes) - 1 == 66);
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s", kHashes);
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s", middle);
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "%s", kHashes);
}

// A binding for the REGISTER; old is the binding of the same UE it will
// replace (null for none). Null once the REGISTER was refused.
SipRegBindCtx* newBinding(const RecvReq& r, SipRegBindCtx* old)
{
    SipRegEntity* ent = SipRegEntity::sInstance;
    SipRegBindCtx* b = nullptr;
    // The id is noted before any call is made, because old points at a row that may come to hold
    // another binding. It is compared again further down.
    const SipRegBindId replaceId = old != nullptr ? old->bindId : 0;
    // A Contact with expires=0 asks for a removal, and without a binding there is nothing to
    // remove. asked.value already reflects the parameter here, because sipRegRequestedExpires lets
    // it overrule the Expires header.
    if ((r.contact.bit_mask & SipContactValue_expires_present) != 0 && r.asked.given && r.asked.value == 0) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "invalid de-registration request(no binding)");
        if (old != nullptr)
            old->flags.isSameUERegistering = 0;
        refuse(r, 400, old);
        return nullptr;
    }
    if (!sipRegGetBindCtx(r.clustId, ent->mInstId, &b) || b == nullptr) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipRegGetBindCtx(aor[%s] canContact[%s])", LogText(r.aor).mBuf, LogText(r.canContact).mBuf);
        // Takes back the mark that dispatch set on the old binding. Left set, it would make
        // dispatch answer 491 to the UE's next attempt with a new Call-ID.
        if (old != nullptr)
            old->flags.isSameUERegistering = 0;
        refuse(r, 500, nullptr);
        return nullptr;
    }
    // The request is const here, while the initialiser takes a pointer to a writable Contact.
    SipContactValue cv = r.contact;
    if (!sipRegInitBindCtx(b, r.aor, &cv, r.canContact, r.prid, r.msgId, r.trsId, r.usePrid ? uTrue : uFalse)) {
        ULOG(LOG_MAJ, MOD_APP, kSrc, "FAIL sipRegInitBindCtx(aor[%s] canContact[%s])", LogText(r.aor).mBuf, LogText(r.canContact).mBuf);
        sipRegRemoveBindCtx(b, uFalse);
        // The mark is cleared only if the row still holds the binding noted above; another one
        // that has moved in must keep its own flags.
        if (old != nullptr && old->bindId == replaceId)
            old->flags.isSameUERegistering = 0;
        refuse(r, 500, nullptr);
        return nullptr;
    }
    // Only the id of the binding to be replaced is kept, with 0 for none; the old binding is not
    // removed here.
    b->replaceBindId = replaceId;
    banner("#                    INITIAL REGISTRATION                        #");
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc,
         "bindId:0x%lx) aor[%s] canContact[%s] prid[%s] msgId(0x%lx) trsId(0x%lx) replaceBindId(0x%lx)",
         (unsigned long)b->bindId, LogText(b->aor).mBuf, LogText(b->canContact).mBuf, LogText(b->prid).mBuf, (unsigned long)r.msgId, (unsigned long)r.trsId,
         (unsigned long)b->replaceBindId);
    // From here on the event and trace callbacks find the new binding through the transaction.
    // This overwrites the old binding's id, which dispatch stored before it knew that a
    // replacement was needed.
    setUserPtr(r.trsId, b->bindId);
    return b;
}

// A REGISTER on a binding it already has: the pending transaction, and a
// Challenging binding follows a contact that changed.
void takeExisting(const RecvReq& r, SipRegBindCtx* b)
{
    banner("#           RE-REGISTRATION  or  DE-REGISTRATION                 #");
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "bindId:0x%lx) aor[%s] canContact[%s] prid[%s] msgId(0x%lx) trsId(0x%lx)",
         (unsigned long)b->bindId, LogText(b->aor).mBuf, LogText(r.canContact).mBuf, LogText(r.prid).mBuf, (unsigned long)r.msgId, (unsigned long)r.trsId);
    // These two fields drive the checks in dispatch for the next REGISTER with the same Call-ID.
    // With 7 stored here, a CSeq of 7 or less gets 500, and 8 gets 491 for as long as reqTrsId is
    // not zero.
    b->cseq = r.cseq;
    b->reqTrsId = r.trsId;
    // A "*" is left out because its canContact is empty and would wipe the stored one.
    if (b->bindState == sipRegBindState_Challenging && !r.isStar && strcmp(r.canContact, b->canContact) != 0) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "bindId:0x%lx) contact changed(2nd:%s VS 1th:%s)", (unsigned long)b->bindId,
             LogText(r.canContact).mBuf, LogText(b->canContact).mBuf);
        snprintf(b->canContact, sizeof(b->canContact), "%s", r.canContact);
        SipContactValue cv{};
        xc8             contact[SIP_REG_CONTACT_LEN];
        // The new text is built in a local buffer, so a failure leaves b->contact as it was.
        if (sipRegContactWithoutExpires(r.msgId, &cv, contact)) {
            memcpy(b->contact, contact, sizeof(b->contact));
            if (ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
                sipMsgUtilLogText(b->contact, (xui32)strlen(b->contact), gLogText, sizeof(gLogText));
                uLogGen(LOG_DEB0, kSrc, __LINE__, "bindId:0x%lx) contact updated(canContact:%s contact:%s)",
                        (unsigned long)b->bindId, LogText(b->canContact).mBuf, gLogText);
            }
        }
    }
    ULOG(LOG_DEB3, MOD_LIBPS, kSrc, "bindId:0x%lx) trsId(0x%lx) userPtr(0x%lx)", (unsigned long)b->bindId,
         (unsigned long)r.trsId, (unsigned long)(uintptr_t)b->userPtr);
}

// Steps after the request was read: the binding it concerns, the answers
// given here, and the hand-over to the binding's machine.
void dispatch(RecvReq& r)
{
    SipRegEntity* ent = SipRegEntity::sInstance;
    // Runs before the lookup, so that findBinding works on the table as this call leaves it and b
    // is not fetched too early. A failure is logged and the request goes on.
    if (!sipClearAuthRegBindCtx(r.clustId, r.aor, r.callId, r.canContact, r.prid))
        ULOG(LOG_MIN, MOD_APP, kSrc, "sipClearAuthRegBindCtx Fail");
    SipRegBindCtx* b = findBinding(r);

    if (r.isStar) {
        if (b == nullptr) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "can't fetch any binding context. (aor[%s] prid[%s] contact[*])", LogText(r.aor).mBuf,
                 LogText(r.prid).mBuf);
            // Nothing is bound, which is the very state a "*" asks for, so the answer is a
            // success.
            refuse(r, 200, nullptr);
            return;
        }
        if (b->bindState != sipRegBindState_Registered) {
            // The id goes into the transaction before the refusal, because sipRegTrsTraceFn reads
            // it back to trace the outgoing answer under this binding.
            setUserPtr(r.trsId, b->bindId);
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "invalid binding state (aor[%s] prid[%s] contact[*] bindState[%s])", LogText(r.aor).mBuf,
                 LogText(r.prid).mBuf, STR_SipRegBindState(b->bindState));
            refuse(r, 400, b);
            return;
        }
    }
    // Both halves are needed: a request that asks for no expiry also has the value 0, but it is
    // not a de-registration.
    r.isDereg = r.asked.given && r.asked.value == 0;

    SipRegBindCtx* old = nullptr;
    if (b != nullptr) {
        setUserPtr(r.trsId, b->bindId);
        if (b->instId != ent->mInstId) {
            ULOG(LOG_MAJ, MOD_APP, kSrc, "@@@ INVALID INSTANCE ID(%d)(aor[%s] prid[%s] bindState[%s]) myInstId(%d)",
                 (int)b->instId, LogText(r.aor).mBuf, LogText(r.prid).mBuf, STR_SipRegBindState(b->bindState), (int)ent->mInstId);
            refuse(r, 500, b);
            return;
        }
        if (strcmp(b->sipCallId, r.callId) == 0) {
            // Within one Call-ID the CSeq has to rise. With 5 stored, a request with 5 or 4 is
            // refused, and one with 6 goes on to the check for a pending transaction.
            if (r.cseq <= b->cseq) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) detect out-of-request(msg's cseq:%u VS bind's cseq:%u)",
                     (unsigned long)b->bindId, r.cseq, b->cseq);
                refuse(r, 500, b);
                return;
            }
            if (b->reqTrsId != 0) {
                ULOG(LOG_MIN, MOD_APP, kSrc,
                     "bindId:0x%lx) any transaction is already in progress. (aor[%s] canContact[%s]) ==> 491 response",
                     (unsigned long)b->bindId, LogText(r.aor).mBuf, LogText(r.canContact).mBuf);
                refuse(r, 491, b);
                return;
            }
        } else {
            ULOG(LOG_MIN, MOD_APP, kSrc,
                 "bindId:%lu) detect UE's another boot cycle(msg's call-id:%s VS bind's call-id:%s) aor(%s) prid(%s) "
                 "bindState(%s)",
                 (unsigned long)b->bindId, LogText(r.callId).mBuf, LogText(b->sipCallId).mBuf, LogText(r.aor).mBuf, LogText(r.prid).mBuf, STR_SipRegBindState(b->bindState));
            // Relies on the order of the state values: those below Registered belong to a
            // registration not yet complete, which a second Call-ID may not disturb.
            if (b->bindState < sipRegBindState_Registered) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:%lu) RECEIVED a new REGISTER request with another Call-ID (aor:%s at '%s'",
                     (unsigned long)b->bindId, LogText(r.aor).mBuf, STR_SipRegBindState(b->bindState));
                refuse(r, 403, b);
                return;
            }
            // A replacement for this binding is already under way, so a further new Call-ID has to
            // wait and try again.
            if (b->flags.isSameUERegistering) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) same UE registering (aor:%s)", (unsigned long)b->bindId,
                     LogText(r.aor).mBuf);
                refuse(r, 491, b);
                return;
            }
            // Clearing b sends the request to newBinding below, with old as the binding to
            // replace. A de-registration keeps b instead and goes to takeExisting, so it acts on
            // the binding that was found and creates none.
            if (!r.isDereg) {
                // The same UE after a new start: a new binding replaces this one.
                b->flags.isSameUERegistering = 1;
                old = b;
                b = nullptr;
            }
        }
    }
    if (b == nullptr) {
        b = newBinding(r, old);
        if (b == nullptr)
            return;
    } else {
        takeExisting(r, b);
    }

    // Copied out before the trace handler runs, since the comparison below needs the id the row
    // had at this point.
    const SipRegBindId bindId = b->bindId;
    regTrace(bindId, r.trace(nullptr), b->userPtr);
    // Sent after the trace, so that the request is recorded before its first answer. The result
    // can be ignored: a 100 leaves the transaction open for the final answer.
    if (ent->mRcParm.mSend100Trying)
        sipRegTrsSendResponse(r.trsId, 100);
    // The trace callback may have removed the binding.
    if (b->bindId != bindId)
        return;
    // The event lives in this stack frame and borrows the callback's transport info and message
    // text, so its pointers do not outlast the callback.
    SipRegEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = sipEvt_REGISTER;
    evt.msgId = r.msgId;
    evt.trsId = r.trsId;
    evt.pTpInfo = const_cast<SipTpInfo*>(r.pTpInfo);
    evt.pEncMsg = r.pEncMsg;
    evt.encMsgLen = r.encMsgLen;
    sipRegBindBSM(&evt, b);
}

} // namespace

// Sorts out what cannot be handled before anything is read: a zero transaction id is dropped, a
// missing core ends the transaction, and an unreadable type or a response ends it unanswered. What
// remains is filled into one RecvReq by readRequest and passed on to dispatch, which runs only if
// nothing was refused.
void sipRegTrsRecvFn(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                     xui32 encMsgLen, void*)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return;
    }
    if (endedWithoutCore(pEntity, trsId))
        return;
    RecvReq r;
    memset(&r, 0, sizeof(r));
    r.trsId = trsId;
    r.msgId = msgId;
    r.pTpInfo = &tpInfo;
    r.pEncMsg = pEncMsg;
    r.encMsgLen = encMsgLen;
    r.clustId = tpInfo.mClusterId;

    SipMethod method = sipMethod_EXTENSION;
    SipRspCls rspCls = sipRspCls_none;
    xui16     rspCode = 0;
    if (sipMsgGetType(msgId, &method, &rspCls, &rspCode) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipMsgGetType(msgId:0x%lx)", (unsigned long)msgId);
        endUnanswered(r);
        return;
    }
    sipTrsLogReceived(kSrc, __LINE__, method, rspCls, rspCode, tpInfo, pEncMsg, encMsgLen);
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "object info :: trsId(0x%lx) msgId(0x%lx) clustId(%d)", (unsigned long)trsId,
         (unsigned long)msgId, (int)tpInfo.mClusterId);
    if (rspCls != sipRspCls_none) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "invalid SIP message received(%s/%s/%d)", STR_SipMethod(method, uTrue),
             STR_SipRspCls(rspCls), (int)rspCode);
        endUnanswered(r);
        return;
    }
    if (!readRequest(r))
        return;
    dispatch(r);
}

void sipRegTrsEventFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo, SipTrsEvent trsEvent, SipTrsState trsState,
                      void*)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return;
    }
    if (endedWithoutCore(pEntity, trsId))
        return;
    void* ptr = nullptr;
    // The result is not checked because ptr starts as null: a failed read gives the id 0 and takes
    // the path for a missing binding.
    sipTrsGetTrUserPtr(sipEntity(), trsId, &ptr);
    const SipRegBindId bindId = (SipRegBindId)(uintptr_t)ptr;
    if (bindId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "no bindId");
        endTrs(trsId);
        return;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "bindId:0x%lx) SIP transaction event(%s) received (trsState:%s)",
         (unsigned long)bindId, STR_SipTrsEvent(trsEvent), STR_SipTrsState(trsState));
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "bindId:0x%lx) object info :: trsId(0x%lx)", (unsigned long)bindId,
         (unsigned long)trsId);
    SipRegBindCtx* b = nullptr;
    if (!sipRegFindBindCtx(bindId, &b) || b == nullptr) {
        ULOG(LOG_INFO, MOD_LIBPS, kSrc, "no binding context");
        endTrs(trsId);
        return;
    }
    SipRegEvt evt;
    memset(&evt, 0, sizeof(evt));
    // An event not listed here still reaches the machine, with evtId 0.
    switch (trsEvent) {
    case sipTrsEventTimeOut: evt.evtId = sipEvt_TrsTimeOut; break;
    case sipTrsEventNoACK: evt.evtId = sipEvt_TrsNoAck; break;
    case sipTrsEventTransportErr: evt.evtId = sipEvt_TrsTrptErr; break;
    case sipTrsEventProvRetransTimeOut: evt.evtId = sipEvt_TrsProvRetransTimeOut; break;
    case sipTrsEventServerTimeOut: evt.evtId = sipEvt_TrsServerTimeOut; break;
    default: evt.evtId = 0; break;
    }
    evt.trsId = trsId;
    sipRegBindBSM(&evt, b);
    // Ended only after the machine has run, so the transaction still exists while the machine
    // handles the event. Clearing reqTrsId below lets the binding take its next REGISTER, which
    // dispatch would otherwise answer with 491; if the machine has stored another transaction
    // there, the comparison leaves it alone.
    endTrs(trsId);
    // The machine may have removed the binding, or its row may hold another.
    if (b->bindId == bindId && b->reqTrsId == trsId)
        b->reqTrsId = 0;
}

// Traces what is sent, and retransmissions in either direction. The id kept in the transaction
// decides the route: a binding that still exists gets the trace with its own user pointer,
// anything else goes out as unusual.
void sipRegTrsTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId)
{
    if (pEntity == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", "pEntity");
        return;
    }
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return;
    }
    if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0 || SipRegEntity::sInstance == nullptr)
        return;
    // Received requests are traced by the receive callback.
    if (!trcInfo.mIsSend && !trcInfo.mIsRetrans)
        return;
    void* ptr = nullptr;
    sipTrsGetTrUserPtr(pEntity, trsId, &ptr);
    const SipRegBindId bindId = (SipRegBindId)(uintptr_t)ptr;
    SipRegBindCtx*     b = nullptr;
    if (bindId != 0 && sipRegFindBindCtx(bindId, &b) && b != nullptr) {
        regTrace(bindId, trcInfo, b->userPtr);
        return;
    }
    ULOG(LOG_INFO, MOD_LIBPS, kSrc, "bindId:0x%lx) no binding context", (unsigned long)bindId);
    sipUnusualTrace(pEntity, trcInfo);
}

Boolean sipRegTrsSendResponse(SipTrsId trsId, xui16 rspCode) { return sipRegTrsSendBare(trsId, rspCode, nullptr); }

// Builds the response, tags and completes it, and sends it. On uFalse the transaction has not been
// ended, and the caller has to do that, as refuse does; on uTrue a final code has ended it
// already.
Boolean sipRegTrsSendBare(SipTrsId trsId, xui16 rspCode, const xc8* reason)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return uFalse;
    }
    if (rspCode == 0) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is zero", "rspCode");
        return uFalse;
    }
    SipMsgId rsp = 0;
    if (sipTrsMakeResponse(sipEntity(), rspCode, trsId, &rsp, const_cast<xc8*>(reason)) != sipRtn_OK || rsp == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipTrsMakeResponse(trsId:0x%lx rspCode:%d)", (unsigned long)trsId,
             (int)rspCode);
        return uFalse;
    }
    // A missing tag is only logged, and the response is still sent.
    SipRtn tagged = sipTagAnswerTo(sipEntity(), rsp);
    if (tagged != sipRtn_OK)
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "To tag not added(trsId:0x%lx rtn:%s)", (unsigned long)trsId, STR_SipRtn(tagged));
    // A 423 must tell the UE the shortest expiry it may ask for. The largest 32-bit value,
    // 4294967295, has ten digits and fits the buffer with its terminator.
    if (rspCode == 423) {
        xc8 num[16];
        int n = snprintf(num, sizeof(num), "%u", SipRegEntity::sInstance->mRcParm.mMinRegiExpires);
        sipMsgAddHdrValue(rsp, const_cast<xc8*>("Min-Expires"), SipMsgHdrValue{num, (xui32)n}, uFalse);
    }
    if (!sipRegTrsSend(trsId, rsp)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipRegTrsSend(trsId:0x%lx rspMsgId:0x%lx)", (unsigned long)trsId,
             (unsigned long)rsp);
        // A failed send leaves the response with this function, so it is deleted here; after a
        // successful send it is not deleted.
        sipMsgDelete(rsp);
        return uFalse;
    }
    ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "OK sipRegTrsSend(trsId:0x%lx rspMsgId:0x%lx)", (unsigned long)trsId,
         (unsigned long)rsp);
    return uTrue;
}

Boolean sipRegTrsSend(SipTrsId trsId, SipMsgId msgId)
{
    if (trsId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipTrsId is invalid");
        return uFalse;
    }
    if (msgId == 0) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "SipMsgId is invalid");
        return uFalse;
    }
    SipEntity* ent = sipEntity();
    SipRspCls  rspCls = sipRspCls_none;
    // The class is read before the send, so that the decision to end the transaction does not
    // depend on the message still being readable afterwards.
    sipMsgGetType(msgId, nullptr, &rspCls, nullptr);
    xc8*  text = nullptr;
    xui32 len = 0;
    if (sipTrsSend(ent, trsId, msgId, &text, &len, nullptr) != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipTrsSend (trsId:0x%lx msgId:0x%lx)", (unsigned long)trsId,
             (unsigned long)msgId);
        return uFalse;
    }
    // Each message whole: a debug level, never one a live node runs with.
    if (text != nullptr && ULOG_ON(LOG_DEB0, MOD_LIBPS)) {
        // The masked copy is printed by the length returned. takeExisting fills the same buffer
        // for its own log line, so the text is good only until the next fill.
        xui32 n = sipMsgUtilMaskSecrets(text, len, gLogText, sizeof(gLogText));
        uLogGen(LOG_DEB0, kSrc, __LINE__, "<<< SIP MESSAGE SENT >>> \n%.*s", (int)n, gLogText);
    }
    // Relies on the classes being numbered in order. A provisional answer such as 100 falls
    // outside the range and keeps the transaction open, so a final one can follow on the same
    // trsId.
    if (rspCls >= sipRspCls_2xx && rspCls <= sipRspCls_6xx) {
        if (sipTermTrs(ent, trsId, uFalse) != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_LIBPS, kSrc, "FAIL sipTrsTerm (trsId:0x%lx msgId:0x%lx)", (unsigned long)trsId,
                 (unsigned long)msgId);
            sipTermTrs(ent, trsId, uTrue);
        }
        ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "OK sipTrsTerm (trsId:0x%lx msgId:0x%lx)", (unsigned long)trsId,
             (unsigned long)msgId);
    }
    // True means that the message went out, even if the first attempt to end the transaction
    // failed.
    return uTrue;
}
