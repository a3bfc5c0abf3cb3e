// The Cx queries to DIFM and the handler of their answers.
#include "SIPSS/ZOVE/ZoveCx.h"

#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/UStrCopy.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CscfCom/CcIpc.h"
#include "FS/SIP/SipCom/SipMsgApi.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "SIPSS/ZOVE/ZoveTr.h"
#include "ZoveUtilInt.h"

using zoveUtil::isNull;

namespace {

// Builds the two Cx requests, sends them to DIFM over IPC, and turns the answers into events for
// the call model. Each query makes a message, fills its body and passes it to zoveSendToDIFM,
// which writes the header and sends it without waiting for the answer. The asking context's id
// goes out in mCallID and comes back at the head of the answer. ipcCxMsgHandler uses it to find
// the context again, then sets the event and runs that context's engine. The only state kept here
// is the sequence counter.
const char* const kSrc = "ZoveCx";

// Shared by every Cx request of the process.
xui32 gCxSeqNum = 0;

// Into a query's field whole or not at all: the entry refused what the
// field cannot hold, so an empty field here is this node's own fault.
template <size_t N>
bool whole(xc8 (&dst)[N], const xc8* src, size_t n)
{
    // N comes from the destination array, so the limit follows the field: a 64-byte field takes at
    // most 63 characters plus the terminator. The result matters to privateId, which fails on
    // false; the queries' other fields go out empty.
    if (uStrCopyWhole(dst, src, n))
        return true;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<whole> : a text of %zu characters past the query's %zu: left empty", n, N - 1);
    return false;
}
template <size_t N>
bool whole(xc8 (&dst)[N], const xc8* src)
{
    // The scan stops at sizeof(CscfURI). A text with no terminator by then gets that full length,
    // one more than a CscfURI field can hold, so such a field refuses it rather than cutting it.
    return whole(dst, src, strnlen(src, sizeof(CscfURI)));
}

// The registration lifetime a REGISTER asks for: uTrue with *pHas when it
// names one (Expires, else the first Contact's expires parameter); a header
// that is absent names none. uFalse, logged, when a present one cannot be
// read.
Boolean regLifetime(const char* fn, BcmBcsmId ctxId, SipMsgId msgId, Boolean* pHas, xui32* pLife)
{
    *pHas = uFalse;
    SipExpiresValue expires = 0;
    // Only sipRtn_NotExist moves on to the Contact. An Expires that is present settles the
    // lifetime, zero included.
    SipRtn          r = sipMsgGetValue(msgId, sipMsgPDU_Expires, &expires, sizeof(expires), 0);
    if (r == sipRtn_OK) {
        *pHas = uTrue;
        *pLife = expires;
        return uTrue;
    }
    // A header that is present but unreadable must not pass for an absent one: the caller takes
    // "no lifetime" as a registration, so a request to deregister could go out as its opposite.
    if (r != sipRtn_NotExist) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) sipMsgGetValue(%u) Expires header fail", fn,
             (unsigned long)ctxId, (unsigned)r);
        return uFalse;
    }
    SipContactValue contact;
    // Index 0 reads the first Contact only. When there is none, uTrue is returned with *pHas still
    // uFalse: a valid request that names no lifetime.
    r = sipMsgGetValue(msgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0);
    if (r == sipRtn_NotExist)
        return uTrue;
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) sipMsgGetValue(%u) Contact header fail", fn,
             (unsigned long)ctxId, (unsigned)r);
        return uFalse;
    }
    // mExpires counts only when its presence bit is set. A Contact without the parameter leaves
    // *pHas uFalse, so its lifetime is not mistaken for zero.
    if ((contact.bit_mask & SipContactValue_expires_present) != 0) {
        *pHas = uTrue;
        *pLife = contact.mExpires;
    }
    return uTrue;
}

// The private identity: the Authorization's user name, else the public
// identity after its scheme.
Boolean privateId(const char* fn, BcmBcsmId ctxId, SipMsgId msgId, const xc8* pPUID, CscfURI& out)
{
    std::string_view user;
    switch (zoveUtil::digestUser(msgId, &user)) {
    // The user name is a string_view, which need not end in a null, so its length is passed along
    // instead of being searched for.
    case zoveUtil::DigestUser::Named: return whole(out, user.data(), user.size()) ? uTrue : uFalse;
    case zoveUtil::DigestUser::None: return whole(out, bcmUtilGetUserName(pPUID)) ? uTrue : uFalse;
    case zoveUtil::DigestUser::Unread: break;
    }
    // The entry refuses such a REGISTER: only a copy made otherwise gets here.
    ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ctxId(%lx) sipMsgGetValue(%u) Authorization header fail", fn,
         (unsigned long)ctxId, (unsigned)sipRtn_DecodeErr);
    return uFalse;
}

// The cluster comes from the asking context's id, so a query stays within that context's virtual
// cluster. The RDM and the instance are left unspecified. g_ZoveVar->mDIFM must be set before the
// first query.
IpcAddrID difmAddr(BcmBcsmId ctxId)
{
    return ipcAddrOf<IpcAddrID>(ipcAddrValue(IpcAddrChoice_VirClustAct, IPC_RDM_NOTSPEC, bcmUtilGetClustId(ctxId),
                                             g_ZoveVar->mDIFM, IPC_INST_NOTSPEC));
}

// The counts of a capability set the peer filled: each within its array.
bool capaFits(const T_capaInfo& c)
{
    // These are counts, not indexes, so a count equal to its maximum is a full array and passes;
    // one more would lead a reader past the end.
    return c.mManCapaCnt <= CSCF_CAPA_MAX && c.mOptCapaCnt <= CSCF_CAPA_MAX &&
           c.mServerNameCnt <= CSCF_SERVER_NAME_MAX;
}

// The answer's capability set when its presence bit is set, else null.
const T_capaInfo* presentCapa(xui32 msgId, const xc8* body)
{
    // An id other than CSCF_rsCxUserRegStatus is read as a location answer, so the caller must
    // have narrowed msgId to the two answers and checked the body length first.
    if (msgId == CSCF_rsCxUserRegStatus) {
        const auto* rs = reinterpret_cast<const CSCF_rsCxUserRegStatusStruct*>(body);
        return (rs->bit_mask & CSCF_rsCxUserRegStatus_ServerCapa_present) != 0 ? &rs->mServerCapa : nullptr;
    }
    const auto* rs = reinterpret_cast<const CSCF_rsCxUserLocationStruct*>(body);
    return (rs->bit_mask & CSCF_rsCxUserLocation_ServerCapa_present) != 0 ? &rs->mServerCapa : nullptr;
}

} // namespace

// Asks about the user of a REGISTER, reading the private identity and the lifetime from msgId and
// the rest from the arguments. zoveQueryRtn_Fail means nothing was sent: an argument was null, or
// the identity or lifetime could not be had. zoveQueryRtn_Refused means the request was complete
// but the send failed.
ZoveQueryRtn zoveCxQueryUser(BcmITrCTX* pCTX, SipMsgId msgId, const xc8* pPUID, const xc8* pVNID, const xc8* pUEIP,
                             const AS_TRC_CALL_ID* pTrcJobs, Boolean forced)
{
    static const char fn[] = "zoveCxQueryUser";
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, pPUID, "pPUID") || isNull(fn, pVNID, "pVNID") ||
        isNull(fn, pUEIP, "pUEIP") || isNull(fn, pTrcJobs, "pTrcJobs"))
        return zoveQueryRtn_Fail;
    const BcmBcsmId ctxId = pCTX->mBcsm.mCtxId;

    IpcMsg* msg = BcmMain::sInstance->mMakeIpcMsg(CSCF_rqCxUserRegStatus, sizeof(CSCF_rqCxUserRegStatusStruct),
                                                   difmAddr(ctxId));
    auto*   rq = reinterpret_cast<CSCF_rqCxUserRegStatusStruct*>(msg->mBody);
    // The answer is matched to its context by this id, not by the sequence number.
    rq->mCallID = ctxId;
    rq->mDomainID = bcmUtilGetDefDomainID();
    whole(rq->mPUID, pPUID);
    whole(rq->mVNID, pVNID);
    whole(rq->mUEIP, pUEIP);
    // The UE's address is always there, empty or not.
    rq->bit_mask = CSCF_rqCxUserRegStatus_UEIP_present;

    if (!privateId(fn, ctxId, msgId, pPUID, rq->mPRID))
        return zoveQueryRtn_Fail;
    // life means something only when has is set. Without has, the zero that life starts with would
    // read as a deregistration.
    Boolean has = uFalse;
    xui32   life = 0;
    if (!regLifetime(fn, ctxId, msgId, &has, &life))
        return zoveQueryRtn_Fail;
    // Without a lifetime the registrar picks one: a registration.
    if (has && life == 0) {
        // Zero is tested before forced, so a deregistration stays one even when forced is set.
        // With a lifetime of 3600 or none at all, forced gives RegCapa, otherwise Reg.
        rq->mAuthorType = cscfAuthorType_Dereg;
    } else if (forced) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : User-Authorization Type is forced S-CSCF Registration Capabiltiy", fn);
        rq->mAuthorType = cscfAuthorType_RegCapa;
    } else {
        rq->mAuthorType = cscfAuthorType_Reg;
    }
    rq->mTrcJob = *pTrcJobs;

    if (const ZoveQueryRtn r = zoveSendToDIFM(&pCTX->mBcsm, CSCF_rqCxUserRegStatus, msg); r != zoveQueryRtn_Sent) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) zoveSendToDIFM() CSCF_rqCxUserRegStatus fail", fn,
             (unsigned long)ctxId);
        return r;
    }
    return zoveQueryRtn_Sent;
}

// Takes the plain BcsmCtx, so a transaction or a call can ask; the handler tells them apart by the
// type held in the id. No SIP message is read here, and the authorization type is Reg or RegCapa,
// never Dereg.
ZoveQueryRtn zoveCxQueryLocation(BcsmCtx* pCTX, const xc8* pPUID, const AS_TRC_CALL_ID* pTrcJobs, Boolean forced)
{
    static const char fn[] = "zoveCxQueryLocation";
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, pPUID, "pPUID") || isNull(fn, pTrcJobs, "pTrcJobs"))
        return zoveQueryRtn_Fail;
    const BcmBcsmId ctxId = pCTX->mCtxId;

    IpcMsg* msg = BcmMain::sInstance->mMakeIpcMsg(CSCF_rqCxUserLocation, sizeof(CSCF_rqCxUserLocationStruct),
                                                   difmAddr(ctxId));
    auto*   rq = reinterpret_cast<CSCF_rqCxUserLocationStruct*>(msg->mBody);
    rq->mCallID = ctxId;
    rq->mDomainID = bcmUtilGetDefDomainID();
    whole(rq->mPUID, pPUID);
    // The conversion works in place, with mPUID as both source and destination, so the full
    // identity has to be copied in first.
    if (bcmSipMsgLocalNum(&rq->mPUID, rq->mPUID, sizeof(rq->mPUID))) {
        // A shorter local form leaves the global number's tail behind it.
        const size_t n = strnlen(rq->mPUID, sizeof(rq->mPUID));
        // When 12 characters shrink to 10, the terminator lands at index 10 and the old character
        // at index 11 stays. Clearing from index 10 on keeps it out of the fixed-length body that
        // is sent.
        memset(rq->mPUID + n, 0, sizeof(rq->mPUID) - n);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : mLocalNum = %s", fn, rq->mPUID);
    }
    rq->mIsOriginating = pCTX->mBcsmDir == BCSM_DIR_originate ? uTrue : uFalse;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : pRQ->mIsOriginating = %d", fn, (int)rq->mIsOriginating);
    rq->mTrcJob = *pTrcJobs;
    if (forced) {
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : User-Authorization Type is forced S-CSCF Registration Capabiltiy", fn);
        rq->mAuthorType = cscfAuthorType_RegCapa;
    } else {
        rq->mAuthorType = cscfAuthorType_Reg;
    }

    if (const ZoveQueryRtn r = zoveSendToDIFM(pCTX, CSCF_rqCxUserLocation, msg); r != zoveQueryRtn_Sent) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) zoveSendToDIFM() CSCF_rqCxUserLocation fail", fn,
             (unsigned long)ctxId);
        return r;
    }
    return zoveQueryRtn_Sent;
}

// Writes the whole header, so callers only fill the body, and must do so before this call. The
// destination is worked out again from the context, and the body length from the message id.
ZoveQueryRtn zoveSendToDIFM(BcsmCtx* pCTX, xui32 msgId, IpcMsg* pMsg)
{
    static const char fn[] = "zoveSendToDIFM";
    if (isNull(fn, pCTX, "pCTX") || isNull(fn, pMsg, "pMsg"))
        return zoveQueryRtn_Fail;
    IpcMsgHead& h = pMsg->mHead;
    h.mMsgID = msgId;
    h.mSrcID = g_ZoveVar->mMyIpcAddr;
    h.mDestID = difmAddr(pCTX->mCtxId);
    // The first request carries 0. The number is used up even when the send then fails, so a gap
    // in the sequence does not show a lost message.
    h.mSeqNum = gCxSeqNum++;
    h.mUserParm = 0;
    h.mBodyLen = bcmUtilGetCxMsgLen(msgId);

    xi32   rdm = 0;
    IpcRtn r = CcIpcSend::sSend(pMsg, &rdm, nullptr, nullptr);
    if (r != ipcRtn_SUCCESS) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ctxId(%lx) msgID(%u) send to DIFM(%s) fail.\n%s", fn,
             (unsigned long)pCTX->mCtxId, (unsigned)msgId, ipcUtilAddrID2Str(h.mDestID),
             STR_CxMsg(msgId, pMsg->mBody));
        // Kept apart from zoveQueryRtn_Fail so that the caller can tell a failed send from a
        // request that could not be made.
        return zoveQueryRtn_Refused;
    }
    ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : ctxId(%lx) CxMsg(%lu) send to DIFM(%s) OK. rdmID(%u)\n%s", fn,
         (unsigned long)pCTX->mCtxId, (unsigned long)msgId, ipcUtilAddrID2Str(h.mDestID), (unsigned)rdm,
         STR_CxMsg(msgId, pMsg->mBody));
    return zoveQueryRtn_Sent;
}

// Checks an answer in steps, each relying on the one before: known id, exact length, ended texts,
// counts within their arrays, then a living context and an engine. A failed step logs and drops
// the answer, and no event is set.
void ipcCxMsgHandler(IpcEntity*, IpcConn*, IpcMsg* msg, void*)
{
    static const char fn[] = "ipcCxMsgHandler";
    const xui32       msgId = msg->mHead.mMsgID;
    if (msgId != CSCF_rsCxUserRegStatus && msgId != CSCF_rsCxUserLocation) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : unknown msgId(%x)", fn, (unsigned)msgId);
        return;
    }
    // The peer's body is read only once its length is that of its layout.
    const xui32 len = bcmUtilGetCxMsgLen(msgId);
    // The length must match exactly; a longer body is dropped as well as a shorter one.
    if (msg->mHead.mBodyLen != len) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : msgId(%x) body length(%u) is not %u, dropped", fn, (unsigned)msgId,
             (unsigned)msg->mHead.mBodyLen, (unsigned)len);
        return;
    }
    // The text fields are ended before the trace below prints the body.
    if (msgId == CSCF_rsCxUserRegStatus)
        bcmUtilEndCxTexts(reinterpret_cast<CSCF_rsCxUserRegStatusStruct*>(msg->mBody));
    else
        bcmUtilEndCxTexts(reinterpret_cast<CSCF_rsCxUserLocationStruct*>(msg->mBody));
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : message(%s) receive\n%s", fn, ipcUtilMsgHead2Str(&msg->mHead),
         STR_CxMsg(msgId, msg->mBody));
    // Checked before any context is looked up, so the engines receive only counts that fit. An
    // answer without the set has nothing to check and goes on.
    const T_capaInfo* capa = presentCapa(msgId, msg->mBody);
    if (capa != nullptr && !capaFits(*capa)) {
        ULOG(LOG_MIN, MOD_APP, kSrc,
             "<%s> : msgId(%x) capability counts man(%u) opt(%u) name(%u) pass (%u,%u,%u), dropped", fn,
             (unsigned)msgId, (unsigned)capa->mManCapaCnt, (unsigned)capa->mOptCapaCnt, (unsigned)capa->mServerNameCnt,
             (unsigned)CSCF_CAPA_MAX, (unsigned)CSCF_CAPA_MAX, (unsigned)CSCF_SERVER_NAME_MAX);
        return;
    }

    // Both answers begin with the asking context's id.
    BcmBcsmId  id;
    // Copying the bytes avoids choosing one of the two layouts and asks nothing of the body's
    // alignment.
    memcpy(&id, msg->mBody, sizeof(id));
    const B_bcsmType idType = bcmUtilGetBcsmType(id);
    B_bcsmType       type = BCSM_TYPE_reg;
    void*            ctx = nullptr;
    // A registration answer goes to the reg engine whatever type its id holds, yet its context is
    // looked up among the transactions. A location answer follows the id: tr or call, and any
    // other type is dropped.
    if (msgId == CSCF_rsCxUserRegStatus || idType == BCSM_TYPE_tr) {
        type = msgId == CSCF_rsCxUserRegStatus ? BCSM_TYPE_reg : BCSM_TYPE_tr;
        ctx = zoveTrFindCTX(id);
        // The context may have ended while the query was out; its late answer is dropped here.
        if (ctx == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : zoveRegFindCTX(%x) fail", fn, (unsigned)(xui32)id);
            return;
        }
    } else if (idType == BCSM_TYPE_call) {
        type = BCSM_TYPE_call;
        ctx = zoveCallFindCTX(id);
        if (ctx == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : zoveCallFindCTX(%x) fail", fn, (unsigned)(xui32)id);
            return;
        }
    } else {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : invalid %s.. bcsmId(%lx)", fn, STR_B_bcsmType(idType),
             (unsigned long)id);
        return;
    }

    BcmBcsm* bcsm = BcmMain::sInstance->mBcsm[type];
    if (bcsm == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no %s engine, bcsmId(%lx) dropped", fn, STR_B_bcsmType(type),
             (unsigned long)id);
        return;
    }
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_Cx_Chosen;
    // This points into the received message and is not a copy, so mProcPic runs before the handler
    // returns, while msg is still at hand.
    info.u.mCx.mMsg = msg->mBody;
    bcsm->mSetEvent(ctx, bcmEvtId(bcmEvtClass_cx, msgId), &info);
    bcsm->mProcPic();
}
