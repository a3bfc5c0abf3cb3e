// The OPTIONS BCSM: an originating exchange sends NRSH's status to a peer
// and reports the peer's final answer; a terminating one reports a peer's
// status to NRSH and answers the peer as NRSH says.
#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmOpt.h"
#include "BcmOptInt.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTrs.h"

namespace {

const char kSrc[] = "BcmOpt";

const xc8* ctxName(const BcmOptCTX* c)
{
    return STR_BcmBcsmId(c->mBcsm.mCtxId);
}

// Entry and exit lines of a PIC handler; ctx null when the event has none.
struct Pic {
    const char* fn;
    BcmOptCTX*  ctx;
    // The cast is unchecked, so an event handled by this table must carry a BcmOptCTX or null in
    // mCTXp.
    Pic(const char* f, BcsmEvent* e) : fn(f), ctx(e != nullptr ? static_cast<BcmOptCTX*>(e->mCTXp) : nullptr)
    {
        ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> begin", fn);
        if (ctx == nullptr)
            ULOG(LOG_DEB2, MOD_APP, kSrc, "%s is NULL", "pCTX");
    }
    // Runs on every way out of a handler, also after bcmOptTermCTX has given the context back, so
    // it uses fn and leaves ctx alone.
    ~Pic() { ULOG(LOG_DEB1, MOD_APP, kSrc, "<%s> end", fn); }
};

// Only logs: the context stays in its PIC and goes on waiting for an event it knows.
void notImplemented(const Pic& p, const BcsmEvent* e)
{
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : Not Implemented event(0x%08x:%s)", p.fn, (unsigned)bcmEvtCodeOf(e->mEvtId),
         STR_BcmEvtId(e->mEvtId));
}

// The transaction information of a SIP event; null for any other.
const BcmSipTrEvtInfo* trInfo(const BcsmEvent* e)
{
    // mChosen tells which member of the union is filled, so it is tested before u is read.
    if (e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_SipTr_Chosen)
        return nullptr;
    return &e->mEvtInfo->u.mSipTr;
}

// The body of a domain-status event; null for any other.
const void* optBody(const BcsmEvent* e)
{
    // The body comes back untyped. The caller picks the type by event id: CSCF_DomSts_RQ for
    // bcmOptEvtId_rqDomSts and CSCF_DomSts_RS for bcmOptEvtId_rsDomSts.
    if (e->mEvtInfo == nullptr || e->mEvtInfo->mChosen != bcmEvtInfo_Opt_Chosen)
        return nullptr;
    return e->mEvtInfo->u.mOpt.mMsg;
}

void logStatus(const char* fn, const CSCF_DomSts_RQ& rq)
{
    // NORM is left out of the log, so only a block or unblock, or an unknown status, leaves a
    // line.
    if (rq.mSts != chgDomStsType_NORM)
        ULOG(LOG_INFO, MOD_APP, kSrc, "<%s> : IP(%.*s) %s", fn, (int)strnlen(rq.mIP, sizeof(rq.mIP)), rq.mIP,
             STR_B_chgDomStsType(rq.mSts));
}

// The OPTIONS of an originating exchange on a new client transaction.
void sendOptions(const Pic& p)
{
    // Each failure below undoes what exists by then and ends the context, so the caller must not
    // use it after this function returns.
    BcmOptCTX* c = p.ctx;
    SipEntity* ent = BcmMain::sInstance->mSipEntity;
    SipMsgId   msgId = 0;
    if (!bcmOptMakeOPTIONS(c, &msgId)) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>  : bcmOptMakeOPTIONS() fail", p.fn);
        bcmOptTermCTX(c);
        return;
    }
    SipTpInfo tp{};
    bcmOptSetTpInfo(c, &tp);
    bcmOptReqUri(c, c->mOrgReqURI, sizeof(c->mOrgReqURI));
    bcmOptCallingUri(c, c->mCallingURI, sizeof(c->mCallingURI));
    // Both the mask and the key must be non-zero for the exchange to be marked.
    if (c->mTrcJobs.mask != 0 && c->mTrcJobs.callKey != 0) {
        c->mFlags.bits.mIsTrc = 1;
        ULOG(LOG_DEB3, MOD_APP, kSrc, "OptionCtxId:0x%lx) ### TRACE SET ###", (unsigned long)c->mBcsm.mCtxId);
    }
    SipTrsId trsId = 0;
    // The context id, never an address: the answer finds its context by it.
    void*  ctxPtr = reinterpret_cast<void*>((uintptr_t)c->mBcsm.mCtxId);
    SipRtn r = sipCreateTrs(ent, tp, ctxPtr, &trsId, sipUserType_App);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCreateTrs(%s) fail. err(%u:%s)", p.fn, STR_SipTpInfo(&tp), (unsigned)r,
             STR_SipRtn(r));
        sipMsgDelete(msgId);
        bcmOptTermCTX(c);
        return;
    }
    r = sipTrsSend(ent, trsId, msgId, nullptr, nullptr, nullptr);
    // mTrsId is not set yet, so bcmOptTermCTX would not know of this transaction. It is ended by
    // force here, before the message and the context go.
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSend(%lx,%lx) fail", p.fn, (unsigned long)trsId,
             (unsigned long)msgId);
        sipTermTrs(ent, trsId, uTrue);
        sipMsgDelete(msgId);
        bcmOptTermCTX(c);
        return;
    }
    // Stored once the send has worked; from here on, ending the context also ends the transaction.
    c->mTrsId = trsId;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Send OPTIONS OK. %s trsId(%lx) %s", p.fn, ctxName(c), (unsigned long)trsId,
         STR_SipTpInfo(&tp));
}

} // namespace

// A handler's position ties it to its PIC, so the null entries must stay: slots 0, 5 and 9 are the
// originating Null, SendTr and Disconnect, and slots 10, 15 and 19 the terminating ones.
const BcsmPicFunc optPICFunc[BCM_OPT_PIC_NUM] = {
    bcmOrigOpt_Null, nullptr, nullptr, nullptr, nullptr, bcmOrigOpt_SendTr, nullptr, nullptr, nullptr,
    bcmOrigOpt_Disconnect, bcmTermOpt_Null, nullptr, nullptr, nullptr, nullptr, bcmTermOpt_SendTr, nullptr,
    nullptr, nullptr, bcmTermOpt_Disconnect,
};

// --- Originating --------------------------------------------------------------------------

void bcmOrigOpt_Null(BcsmEvent* event)
{
    Pic p("bcmOrigOpt_Null", event);
    if (p.ctx == nullptr)
        return;
    const void* body = optBody(event);
    // The body is checked along with the event id, because optBody returns null when the event
    // carries another kind of information.
    if (event->mEvtId != bcmOptEvtId_rqDomSts || body == nullptr) {
        notImplemented(p, event);
        return;
    }
    // Copied into the context because the request is needed long after this event: for the OPTIONS
    // and again for the answer to NRSH.
    memcpy(&p.ctx->mRQ, body, sizeof(p.ctx->mRQ));
    logStatus(p.fn, p.ctx->mRQ);
    // Passes the same event on; bcmOrigOpt_SendTr sees it as a basic transition and sends the
    // OPTIONS.
    BcmBcsm::mProcNext(event, BCSM_PIC_O_SendCall);
}

void bcmOrigOpt_SendTr(BcsmEvent* event)
{
    Pic p("bcmOrigOpt_SendTr", event);
    if (p.ctx == nullptr)
        return;
    // A basic transition is the entry from the PIC before. Any other event arrives while the
    // exchange waits for the peer's answer.
    if (BcmBcsm::mIsBasicTransition(event)) {
        sendOptions(p);
        return;
    }
    switch (event->mEvtId) {
    // A provisional response is only logged, and the wait for the final one goes on.
    case bcmTrEvtId_RecvProvRsp: {
        const BcmSipTrEvtInfo* ti = trInfo(event);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : Recv %u response..", p.fn, ti != nullptr ? (unsigned)ti->mRspCode : 0u);
        break;
    }
    // All four ways the wait can end take one path. The event goes along, so bcmOrigOpt_Disconnect
    // can still tell them apart by its id.
    case bcmTrEvtId_RecvSuccRsp:
    case bcmTrEvtId_RecvFailRsp:
    case bcmTrEvtId_TimeOut:
    case bcmTrEvtId_TransportErr: BcmBcsm::mProcNext(event, BCSM_PIC_O_Disconnect); break;
    default: notImplemented(p, event); break;
    }
}

void bcmOrigOpt_Disconnect(BcsmEvent* event)
{
    Pic p("bcmOrigOpt_Disconnect", event);
    if (p.ctx == nullptr)
        return;
    if (!BcmBcsm::mIsBasicTransition(event)) {
        notImplemented(p, event);
        return;
    }
    BcmOptCTX* c = p.ctx;
    // Only a final response is reported to NRSH, uTrue for success and uFalse for failure. After a
    // time-out or transport error the context just ends.
    if (event->mEvtId == bcmTrEvtId_RecvSuccRsp || event->mEvtId == bcmTrEvtId_RecvFailRsp) {
        bcmOptSendDomRsp(c, event->mEvtId == bcmTrEvtId_RecvSuccRsp ? uTrue : uFalse);
        // Tries the unforced end first. If it fails, mTrsId stays set and bcmOptTermCTX below ends
        // the transaction by force.
        if (c->mTrsId != 0 && sipTermTrs(BcmMain::sInstance->mSipEntity, c->mTrsId, uFalse) == sipRtn_OK) {
            ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s context.. TermTrs(%lx)", p.fn, ctxName(c),
                 (unsigned long)c->mTrsId);
            c->mTrsId = 0;
        }
    } else {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : %s.. no action", p.fn, STR_BcmEvtId(event->mEvtId));
    }
    bcmOptTermCTX(c);
}

// --- Terminating --------------------------------------------------------------------------

void bcmTermOpt_Null(BcsmEvent* event)
{
    Pic p("bcmTermOpt_Null", event);
    if (p.ctx == nullptr)
        return;
    const BcmSipTrEvtInfo* ti = trInfo(event);
    if (event->mEvtId != bcmTrEvtId_RecvReq || ti == nullptr) {
        notImplemented(p, event);
        return;
    }
    BcmOptCTX*      c = p.ctx;
    CSCF_DomSts_RQ& rq = c->mRQ;
    // A SIP peer supplies no index, so the request to NRSH goes under this context's own id.
    rq.mTR_IDX = c->mBcsm.mCtxId;
    // Without transport information the address fields keep the zeros from bcmOptAssignNewCTX.
    if (ti->mTpInfo != nullptr) {
        const SipAddress& ra = ti->mTpInfo->mRemoteAddr;
        // One byte is kept back for the terminator, so a longer address is cut and mIP is
        // terminated here.
        const size_t      n = strnlen(ra.mHost.mValue, sizeof(rq.mIP) - 1);
        memcpy(rq.mIP, ra.mHost.mValue, n);
        rq.mIP[n] = '\0';
        rq.mIPVer = ra.mHost.mType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4;
        rq.mPort = ra.mPort;
    }
    // The result is not tested: a body that cannot be read goes on as NORM, and the OPTIONS is not
    // refused for it.
    bcmOptGetDomSts(ti->mMsgId, &rq.mSts);
    logStatus(p.fn, rq);
    // Must be set before mProcNext, since the next PIC may have to answer the peer at once with a
    // 500.
    c->mTrsId = ti->mTrsId;
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : %s have trsId(%lx)", p.fn, ctxName(c), (unsigned long)c->mTrsId);
    BcmBcsm::mProcNext(event, BCSM_PIC_T_SendCall);
}

void bcmTermOpt_SendTr(BcsmEvent* event)
{
    Pic p("bcmTermOpt_SendTr", event);
    if (p.ctx == nullptr)
        return;
    BcmOptCTX* c = p.ctx;
    if (BcmBcsm::mIsBasicTransition(event)) {
        // After a successful send the context stays in this PIC and waits for NRSH. If the send
        // fails no answer will come, so the peer gets its 500 now.
        if (!bcmOptSendDomReq(c)) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> bcmOptSendDomReq() fail", p.fn);
            bcmOptSendSipRsp(c, 500);
            BcmBcsm::mProcNext(event, BCSM_PIC_T_Disconnect);
        }
        return;
    }
    switch (event->mEvtId) {
    case bcmOptEvtId_rsDomSts: {
        const CSCF_DomSts_RS* rs = static_cast<const CSCF_DomSts_RS*>(optBody(event));
        if (rs == nullptr) {
            notImplemented(p, event);
            break;
        }
        // Only a result equal to uTrue gives 200; any other value gives 503.
        bcmOptSendSipRsp(c, rs->mResult == uTrue ? 200 : 503);
        BcmBcsm::mProcNext(event, BCSM_PIC_T_Disconnect);
        break;
    }
    // NRSH has not answered in time, but the transaction can still carry a response, so the peer
    // gets a 500.
    case bcmTrEvtId_ServerTimeOut:
        bcmOptSendSipRsp(c, 500);
        BcmBcsm::mProcNext(event, BCSM_PIC_T_Disconnect);
        break;
    // Here no response is attempted; the exchange goes straight to its end.
    case bcmTrEvtId_TimeOut:
    case bcmTrEvtId_TransportErr: BcmBcsm::mProcNext(event, BCSM_PIC_T_Disconnect); break;
    default: notImplemented(p, event); break;
    }
}

void bcmTermOpt_Disconnect(BcsmEvent* event)
{
    Pic p("bcmTermOpt_Disconnect", event);
    if (p.ctx == nullptr)
        return;
    if (!BcmBcsm::mIsBasicTransition(event)) {
        notImplemented(p, event);
        return;
    }
    // If a response went out and its transaction ended, mTrsId is already 0 and only the context
    // is given back. Otherwise bcmOptTermCTX ends the transaction by force.
    bcmOptTermCTX(p.ctx);
}
