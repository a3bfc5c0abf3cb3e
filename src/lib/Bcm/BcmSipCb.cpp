// The call model's callbacks of the SIP stack and the SIP managers: OPTIONS
// traffic to the OPTIONS BCSM, announcement legs to the announcement BCSM,
// the Max-Forwards rule with its automatic 483, the 500 of a request nobody
// takes, the replication commit after each call event, and everything else
// to the application's callbacks.
#include <cstring>

#include "BASE/Util/ULog.h"
#include "BASE/Util/USipMask.h"
#include "Bcm/BcmCb.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmOpt.h"
#include "Bcm/BcmPa.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmSipSend.h"
#include "Bcm/BcmUtil.h"
#include "BcmCbInt.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "FS/SIP/SipCallMgr/SipCallApi.h"
#include "FS/SIP/SipCom/SipEntity.h"
#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipTp.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipSubsMgr/SipSubsApi.h"

namespace {

const char kSrc[] = "BcmSipCb";

constexpr xui32 kStatusTooManyHops = 483;
constexpr xui32 kStatusServerError = 500;
// The trace manager's party id holds 63 characters; a brief 126.
constexpr xui32 kBriefMax = 126;

// The masked text of a trace report.
xc8 sTrcText[SIP_TP_BUFF_LEN + 1];

// The result goes with the count in pShown, and callers print it with "%.*s". They must use that
// count and not the message's own length.
const xc8* logText(const xc8* pMsg, xui32 len, xui32* pShown)
{
    return bcmCbLogText(pMsg, len, pShown);
}

// The start line of a text, escaped, into the process's brief buffer.
const xc8* briefOf(const xc8* pMsg, xui32 len)
{
    // The text lands in one buffer of the process, which the next call and optTrcReport overwrite,
    // so the result has to be used before either runs. Without a BcmMain there is no such buffer
    // and a static empty text stands in.
    BcmMain* m = BcmMain::sInstance;
    static xc8 sNoMain[1];
    if (m == nullptr)
        return sNoMain;
    // The line ends at the first CR or LF, or at len when there is none. A null message gives a
    // length of 0.
    xui32 n = 0;
    while (pMsg != nullptr && n < len && pMsg[n] != '\r' && pMsg[n] != '\n')
        n++;
    sipMsgUtilLogText(pMsg, n, m->mBriefBuff, sizeof(m->mBriefBuff));
    return m->mBriefBuff;
}

const xc8* sendRecv(const SipTraceInfo& t) { return t.mIsSend ? "SEND" : "RECV"; }
const xc8* retrans(const SipTraceInfo& t) { return t.mIsRetrans ? "RETRANSMIT" : ""; }

// Does not return null: without a BcmMain it hands out a static value-initialised list. Callers
// can therefore test the single handler they need and fall back to their own default.
const BcmCBList* callbacks()
{
    static const BcmCBList sNone{};
    return BcmMain::sInstance != nullptr ? &BcmMain::sInstance->mCBList : &sNone;
}

void noCb(const char* fn)
{
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : NO CB", fn);
}

// Loads the event into the type's engine and runs it.
void dispatch(const char* fn, B_bcsmType type, void* pCTX, xui64 evtId, BcmEvtInfo* pInfo)
{
    // The engine is picked by type. Without one the event is logged and lost; the context and the
    // transaction or call stay as they are.
    BcmBcsm* e = BcmMain::sInstance != nullptr ? BcmMain::sInstance->mBcsm[type] : nullptr;
    if (e == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : no %s engine. event(%s) dropped", fn, STR_B_bcsmType(type),
             STR_BcmEvtId(evtId));
        return;
    }
    // The engine runs only if it accepted the event. pInfo points into the caller's stack frame,
    // so no pointer to it may be kept once this returns.
    if (e->mSetEvent(pCTX, evtId, pInfo) == uTrue)
        e->mProcPic();
}

// --- Call trace of OPTIONS ---------------------------------------------------------------

// A job matching the context's Request-URI, else its calling URI.
Boolean optTrcMatch(BcmOptCTX* c, AS_TRC_CALL_ID* pOut)
{
    AS_TRC_COND cond;
    // The Request-URI is tried first and its match wins, so the calling URI counts only when the
    // first finds no job. The casts give both entries one type, which the braced list needs.
    for (const xc8* uri : {static_cast<const xc8*>(c->mOrgReqURI), static_cast<const xc8*>(c->mCallingURI)}) {
        // Cleared on each turn, since a shorter second URI would otherwise keep the tail of the
        // first. The zeros also terminate the copy, which is cut at one less than the field's
        // size.
        memset(&cond, 0, sizeof(cond));
        size_t n = strnlen(uri, sizeof(cond.pttId) - 1);
        memcpy(cond.pttId, uri, n);
        cond.protocol = 1;
        if (trcCond(&cond, c->mBcsm.mCtxId, pOut) == uTrue)
            return uTrue;
    }
    return uFalse;
}

// Reports one message of a traced OPTIONS exchange, its secrets masked.
void optTrcReport(BcmOptCTX* c, xui64 id, AS_TRC_CALL_ID* pTrcId, const xc8* pMsg, xui32 len,
                  const SipAddress& first, const SipAddress& second)
{
    BcmMain* m = BcmMain::sInstance;
    xui32    n = 0;
    // Takes the start line up to its CR or LF, at most 126 characters; a start line of 200 is cut
    // to 126. Both callers have passed hasCrlf first, so pMsg is not null here.
    while (n < len && n < kBriefMax && pMsg[n] != '\r' && pMsg[n] != '\n')
        n++;
    memcpy(m->mBriefBuff, pMsg, n);
    m->mBriefBuff[n] = '\0';
    // The masked copy goes into a static buffer shared by all reports, so only one report can be
    // under way at a time. The message itself is left unchanged.
    sipMsgUtilMaskSecrets(pMsg, len, sTrcText, sizeof(sTrcText));
    // The context is marked as traced only after a report was accepted; a failed one is logged and
    // the exchange goes on without it.
    if (sipTrcReport(id, pTrcId, 1, 1, first.mHost.mValue, first.mPort, second.mHost.mValue, second.mPort,
                     m->mBriefBuff, sTrcText) == uTrue)
        c->mFlags.bits.mIsTrc = 1;
    else
        ULOG(LOG_MIN, MOD_APP, kSrc, "ERROR SEND TRACE DATA");
}

// Gate for trace reports: null, a text under two octets or one without a line break is not
// reported.
bool hasCrlf(const xc8* pMsg, xui32 len)
{
    return pMsg != nullptr && len > 1 && memmem(pMsg, len, "\r\n", 2) != nullptr;
}

// --- Transactions -------------------------------------------------------------------------

// A request refused before anyone else sees it; the transaction is ended
// by force when the answer cannot leave.
void answerAndEnd(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, xui16 status)
{
    // The last argument of sipTermTrs tells the two ends apart: uFalse after the answer was sent,
    // uTrue when it could not be. Either way the transaction is finished, so callers return at
    // once.
    if (bcmSndSipFinalRsp(pEntity, trsId, status, nullptr) == uTrue) {
        sipTermTrs(pEntity, trsId, uFalse);
        return;
    }
    ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL bcmSndSipFinalRsp(trsId:0x%lx msgId:0x%lx)", (unsigned long)trsId,
         (unsigned long)msgId);
    sipTermTrs(pEntity, trsId, uTrue);
}

// A new OPTIONS request: a terminating context of its own runs it.
void optRecvReq(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo* pTp, xc8* pMsg, xui32 msgLen)
{
    static const char fn[] = "bcmSipTrsRecvMsgFn";
    // The context is taken before anything is bound to the transaction, so a failure here needs no
    // cleanup beyond the 500.
    BcmOptCTX*        c = bcmOptAssignNewCTX(BCSM_DIR_terminate, pTp->mClusterId);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmOptAssignNewCTX() fail", fn);
        answerAndEnd(pEntity, trsId, msgId, kStatusServerError);
        return;
    }
    // The transaction stores the context's id, not its address. Later events look the id up again,
    // so a context that has gone is noticed as missing and not reached through a stale pointer.
    const BcmBcsmId ctxId = c->mBcsm.mCtxId;
    SipRtn          r = sipTrsSetTrUserPtr(pEntity, trsId, reinterpret_cast<void*>(static_cast<uintptr_t>(ctxId)));
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsSetTrUserPtr(%lx) fail. err(%u:%s)", fn, (unsigned long)trsId,
             (unsigned)r, STR_SipRtn(r));
        // Nothing will run the context: it goes with the refusal.
        bcmOptTermCTX(c);
        answerAndEnd(pEntity, trsId, msgId, kStatusServerError);
        return;
    }
    // Both URIs must be in the context before the trace match below, which compares exactly these
    // two fields with the trace jobs.
    bcmSipMsgGetReqURI(msgId, c->mOrgReqURI, sizeof(c->mOrgReqURI), uFalse);
    bcmSipMsgGetFromURI(msgId, c->mCallingURI, sizeof(c->mCallingURI), uFalse);
    // The request is reported before the engine runs, so it comes ahead of whatever the engine
    // sends in reply. The remote address is given first because the message came from there.
    if (hasCrlf(pMsg, msgLen)) {
        ULOG(LOG_DEB3, MOD_APP, kSrc, "trCtxId:0x%lx) ### TRACE SET ###", (unsigned long)ctxId);
        if (optTrcMatch(c, &c->mTrcJobs) == uTrue)
            optTrcReport(c, trsId, &c->mTrcJobs, pMsg, msgLen, pTp->mRemoteAddr, pTp->mLocalAddr);
    }
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_SipTr_Chosen;
    // Code 0 and class none mark the event as a request; optRecvRsp fills the same fields from the
    // response.
    info.u.mSipTr = {trsId, msgId, pTp, sipMethod_OPTIONS, 0, sipRspCls_none};
    dispatch(fn, BCSM_TYPE_opt, c, bcmTrEvtId_RecvReq, &info);
}

// The OPTIONS context named by a transaction's user pointer; the
// transaction is ended by force without one.
BcmOptCTX* optOfTrs(const char* fn, SipEntity* pEntity, SipTrsId trsId)
{
    // On null the transaction has already been ended, so the caller has nothing left to do but
    // return.
    void*  p = nullptr;
    SipRtn r = sipTrsGetTrUserPtr(pEntity, trsId, &p);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsGetTrUserPtr(%lx) fail. err(%u:%s)", fn, (unsigned long)trsId,
             (unsigned)r, STR_SipRtn(r));
        sipTermTrs(pEntity, trsId, uTrue);
        return nullptr;
    }
    const BcmBcsmId id = static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(p));
    BcmOptCTX*      c = bcmOptFindCTX(id);
    if (c == nullptr) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s>: bcmOptFindCTX(%lx) fail", fn, (unsigned long)id);
        sipTermTrs(pEntity, trsId, uTrue);
    }
    return c;
}

// A response to an OPTIONS the OPTIONS BCSM sent.
void optRecvRsp(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo* pTp, SipRspCls cls, xui16 code)
{
    static const char fn[] = "bcmSipTrsRecvMsgFn";
    BcmOptCTX*        c = optOfTrs(fn, pEntity, trsId);
    if (c == nullptr)
        return;
    // An event id of 0 means the response has nothing to tell the engine. A 1xx is then an
    // expected case, logged at debug level; any other class is logged as invalid. Both leave the
    // context and its transaction running.
    xui64 evt = bcmTrRspEvtId(cls, code);
    if (evt == 0) {
        if (cls == sipRspCls_1xx)
            ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : 100 trying.. ignored", fn);
        else
            ULOG(LOG_MIN, MOD_APP, kSrc, "invalid SIP message(trsId:0x%lx)", (unsigned long)trsId);
        return;
    }
    BcmEvtInfo info;
    info.mChosen = bcmEvtInfo_SipTr_Chosen;
    info.u.mSipTr = {trsId, msgId, pTp, sipMethod_OPTIONS, code, cls};
    dispatch(fn, BCSM_TYPE_opt, c, evt, &info);
}

} // namespace

// Decides who gets a transaction's message. OPTIONS goes to its engine and returns early, before
// the Max-Forwards step. Other requests pass that step, then everything left goes to the
// application's handler. tpInfo is a copy of this call, so the pointer to it handed to the engine
// ends with the call.
void bcmSipTrsRecvMsgFn(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pMsg,
                        xui32 msgLen, void* pUserPtr)
{
    static const char fn[] = "bcmSipTrsRecvMsgFn";
    ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : trsId(%lx:%lu) msgId(%lx:%lu) Tp(%s) msgLen(%u)", fn, (unsigned long)trsId,
         (unsigned long)trsId, (unsigned long)msgId, (unsigned long)msgId, STR_SipTpInfo(&tpInfo), (unsigned)msgLen);
    // The level is tested before the text is prepared, so the message is not processed when the
    // line would not be logged.
    if (ULOG_ON(LOG_DEB3, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(pMsg, msgLen, &n);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : message length(%u)\n%.*s", fn, (unsigned)msgLen, (int)n, t);
    }
    SipMethod method = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    xui16     code = 0;
    SipRtn    r = sipMsgGetType(msgId, &method, &cls, &code);
    // Without the type it is unknown whether this is a request that could be answered, so the
    // transaction is ended by force with no response.
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetType(%lx) fail. err(%u:%s)", fn, (unsigned long)msgId,
             (unsigned)r, STR_SipRtn(r));
        sipTermTrs(pEntity, trsId, uTrue);
        return;
    }
    if (method == sipMethod_OPTIONS) {
        if (cls == sipRspCls_none)
            optRecvReq(pEntity, trsId, msgId, &tpInfo, pMsg, msgLen);
        else
            optRecvRsp(pEntity, trsId, msgId, &tpInfo, cls, code);
        return;
    }
    if (cls == sipRspCls_none && msgId != 0) {
        // Both results count: the helper has to succeed and report zero. A request for which it
        // does not return uTrue is passed on, not refused.
        Boolean isZero = uFalse;
        if (bcmUtilChkNDecMaxForwards(msgId, &isZero) == uTrue && isZero == uTrue) {
            answerAndEnd(pEntity, trsId, msgId, kStatusTooManyHops);
            return;
        }
    }
    const BcmCBList* cb = callbacks();
    // Once the application has a handler, the outcome of the transaction is its business: nothing
    // is answered or ended here afterwards.
    if (cb->mTrsRecvHandler != nullptr) {
        cb->mTrsRecvHandler(pEntity, trsId, msgId, tpInfo, pMsg, msgLen, pUserPtr);
        return;
    }
    noCb(fn);
    // With no handler a response can only be dropped, so its transaction is ended by force. A
    // request still has a sender waiting and gets the 500 below.
    if (cls != sipRspCls_none) {
        sipTermTrs(pEntity, trsId, uTrue);
        return;
    }
    answerAndEnd(pEntity, trsId, msgId, kStatusServerError);
}

void bcmSipTrsEventFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent event, SipTrsState state,
                      void* pUserPtr)
{
    static const char fn[] = "bcmSipTrsEventFn";
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : TrsId(%u) Event(%s) State(%s) Tp(%s)", fn, (unsigned)trsId,
         STR_SipTrsEvent(event), STR_SipTrsState(state), STR_SipTpInfo(&tpInfo));
    SipMethod method = sipMethod_EXTENSION;
    SipRtn    r = sipTrsGetMethod(pEntity, trsId, &method);
    // A failed lookup is logged but not fatal: the event then counts as not OPTIONS and goes to
    // the application.
    if (r != sipRtn_OK)
        ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipTrsGetMethod(%lx) fail. err(%u:%s)", fn, (unsigned long)trsId,
             (unsigned)r, STR_SipRtn(r));
    if (r == sipRtn_OK && method == sipMethod_OPTIONS) {
        BcmOptCTX* c = optOfTrs(fn, pEntity, trsId);
        if (c == nullptr)
            return;
        BcmEvtInfo info;
        info.mChosen = bcmEvtInfo_SipTr_Chosen;
        // A transaction event brings no message, so message id, code and class are all 0. The
        // engine has to go by the event id.
        info.u.mSipTr = {trsId, 0, &tpInfo, sipMethod_OPTIONS, 0, (SipRspCls)0};
        // The id joins the transaction class with the stack's own event number, which keeps it
        // apart from call events of the same number.
        dispatch(fn, BCSM_TYPE_opt, c, bcmEvtId(bcmEvtClass_tr, (xui32)event), &info);
        return;
    }
    const BcmCBList* cb = callbacks();
    if (cb->mTrsEventFn != nullptr) {
        cb->mTrsEventFn(pEntity, trsId, tpInfo, event, state, pUserPtr);
        return;
    }
    noCb(fn);
    // Nobody is there to react to the event, so the transaction is ended by force and not left
    // behind.
    sipTermTrs(pEntity, trsId, uTrue);
}

void bcmSipTrsTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId)
{
    static const char fn[] = "bcmSipTrsTraceFn";
    void*             p = nullptr;
    // Ownership is read from the type held in the id, not from the method. Transactions of the
    // application pass this test too, so their user pointers must not give the OPTIONS type. A
    // null pointer skips it and goes to the application.
    if (sipTrsGetTrUserPtr(pEntity, trsId, &p) == sipRtn_OK && p != nullptr &&
        bcmUtilGetBcsmType(static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(p))) == BCSM_TYPE_opt) {
        bcmUtilTrcLog(&trcInfo, "TRS");
        const BcmBcsmId id = static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(p));
        BcmOptCTX*      c = bcmOptFindCTX(id);
        // The context may be gone while its transaction still traces messages. Only the report is
        // skipped; unlike in optOfTrs, the transaction is not ended.
        if (c == nullptr) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : bcmOptFindCTX(%lx) fail", fn, (unsigned long)id);
            return;
        }
        AS_TRC_CALL_ID matched{};
        if (hasCrlf(trcInfo.mEncMsg, trcInfo.mEncMsgLen) && optTrcMatch(c, &matched) == uTrue)
            optTrcReport(c, trsId, &c->mTrcJobs, trcInfo.mEncMsg, trcInfo.mEncMsgLen, trcInfo.mTpInfo.mRemoteAddr,
                         trcInfo.mTpInfo.mLocalAddr);
        return;
    }
    const BcmCBList* cb = callbacks();
    if (cb->mTrsTraceFn != nullptr) {
        cb->mTrsTraceFn(pEntity, trsId, trcInfo, msgId);
        return;
    }
    noCb(fn);
    // Without a callback the message goes to the log instead, with direction and retransmission
    // mark.
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &n);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Trs(%lx) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
             (unsigned long)trsId, STR_SipTpInfo(&trcInfo.mTpInfo), (unsigned)trcInfo.mEncMsgLen, sendRecv(trcInfo),
             retrans(trcInfo), (int)n, t);
    }
}

void bcmUnusalTraceFn(SipEntity* pEntity, SipTraceInfo trcInfo)
{
    static const char fn[] = "bcmUnusalTraceFn";
    const BcmCBList*  cb = callbacks();
    // These messages come with no transaction or call id, so no context is looked up: the callback
    // gets them as they are, or the log does.
    if (cb->mUnusalTraceFn != nullptr) {
        cb->mUnusalTraceFn(pEntity, trcInfo);
        return;
    }
    noCb(fn);
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &n);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Unusagel message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
             STR_SipTpInfo(&trcInfo.mTpInfo), (unsigned)trcInfo.mEncMsgLen, sendRecv(trcInfo), retrans(trcInfo),
             (int)n, t);
    }
}

// --- Registrations -------------------------------------------------------------------------

void bcmRegEventHandler(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                        xui32 encMsgLen)
{
    static const char fn[] = "bcmRegEventHandler";
    // briefOf fills the shared buffer while the arguments are built, so the guard also keeps that
    // buffer untouched when the level is off.
    if (ULOG_ON(LOG_DEB0, MOD_APP))
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : bindId(%lx:%lu) %s msgId(%lx:%lu) %s msgLen(%u)", fn,
             (unsigned long)bindId, (unsigned long)bindId, STR_SipRegBindEvt(evt), (unsigned long)msgId,
             (unsigned long)msgId, briefOf(pEncMsg, encMsgLen), (unsigned)encMsgLen);
    if (ULOG_ON(LOG_DEB3, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(pEncMsg, encMsgLen, &n);
        ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : message length(%u)\n%.*s", fn, (unsigned)encMsgLen, (int)n, t);
    }
    // Registrations go straight to the application. Unlike calls and subscriptions, there is no
    // Max-Forwards step here, and without a callback the event is only logged.
    const BcmCBList* cb = callbacks();
    if (cb->mRegEvtRecvFn != nullptr)
        cb->mRegEvtRecvFn(bindId, evt, msgId, pTpInfo, pEncMsg, encMsgLen);
    else
        noCb(fn);
}

void bcmRegCtxRemoveFn(SipRegBindId bindId)
{
    static const char fn[] = "bcmRegCtxRemoveFn";
    ULOG(LOG_DEB3, MOD_APP, kSrc, "<%s> : reg(%lx:%lu) remove message....", fn, (unsigned long)bindId,
         (unsigned long)bindId);
    const BcmCBList* cb = callbacks();
    // Only the binding's id is passed on, so the application has to find its own data for the
    // registration by that id.
    if (cb->mRegCtxRemoveFn != nullptr)
        cb->mRegCtxRemoveFn(bindId);
    else
        noCb(fn);
}

void bcmRegTraceFn(SipRegBindId bindId, SipTraceInfo trcInfo)
{
    static const char fn[] = "bcmRegTraceFn";
    const BcmCBList*  cb = callbacks();
    // A callback takes over the trace completely: the log line below is written only when there is
    // none.
    if (cb->mRegTraceFn != nullptr) {
        cb->mRegTraceFn(bindId, trcInfo);
        return;
    }
    noCb(fn);
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &n);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Reg(%lx:%lu) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
             (unsigned long)bindId, (unsigned long)bindId, STR_SipTpInfo(&trcInfo.mTpInfo),
             (unsigned)trcInfo.mEncMsgLen, sendRecv(trcInfo), retrans(trcInfo), (int)n, t);
    }
}

// --- Calls -----------------------------------------------------------------------------------

Boolean bcmCallEvtInfo(const xc8* fn, SipCallId callId, const SipCallEvt& evt, SipMsgId msgId, SipTpInfo* pTp,
                       BcmSipCallEvtInfo* pOut)
{
    *pOut = BcmSipCallEvtInfo{};
    // These fields are set before the event is looked at, so they hold for every event. The
    // response class stays 0 unless the message is read further down.
    pOut->mCallId = callId;
    pOut->mMsgId = msgId;
    pOut->mTpInfo = pTp;
    pOut->mRspCls = (SipRspCls)0;
    // The timeout and session cases carry their method in the event itself, so the message is not
    // needed. A request timeout of a BYE with CSeq 2 gives method BYE and CSeq 2, with no response
    // code.
    switch (evt.evtId) {
    case sipCallEvtId_ReqTimeout:
        pOut->mMethod = evt.evtInfo.reqTimeout.method;
        pOut->mCSeq = evt.evtInfo.reqTimeout.cseq;
        return uTrue;
    case sipCallEvtId_ServerTrsTimeout:
        pOut->mMethod = evt.evtInfo.srvTrsTimeout.method;
        pOut->mCSeq = evt.evtInfo.srvTrsTimeout.cseq;
        return uTrue;
    case sipCallEvtId_SessExpired: pOut->mMethod = evt.evtInfo.sessExpired.method; return uTrue;
    case sipCallEvtId_Terminated:
    case sipCallEvtId_No2xxAck:
    case sipCallEvtId_NoRespond:
    case sipCallEvtId_NoAnswer:
    // These five outcomes name no method and are all reported as INVITE; their CSeq stays as
    // initialised.
    case sipCallEvtId_NoPrack: pOut->mMethod = sipMethod_INVITE; return uTrue;
    default: break;
    }
    // Every other event must have a readable message, which supplies method, class and code. If it
    // has none the caller gets uFalse and must not use the record.
    SipRtn r = sipMsgGetType(msgId, &pOut->mMethod, &pOut->mRspCls, &pOut->mRspCode);
    if (r == sipRtn_OK)
        return uTrue;
    ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipMsgGetType(%lx) fail. err(%u:%s). evtIdx(%u)", fn, (unsigned long)msgId,
         (unsigned)r, STR_SipRtn(r), (unsigned)evt.evtId);
    return uFalse;
}

namespace {

// A new INVITE whose Max-Forwards is spent: refused with 483.
void rejectCall(SipCallId callId)
{
    SipMsgId rsp = 0;
    SipRtn   r = sipCallMakeRsp(callId, sipMethod_INVITE, kStatusTooManyHops, &rsp);
    if (r != sipRtn_OK) {
        ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipCallMakeRsp(callId:0x%lx) rtn(%s)", (unsigned long)callId,
             STR_SipRtn(r));
        // A call nobody answers would wait for its timers: it ends now.
        sipCallTerm(callId);
        return;
    }
    // After a successful reject the response is not touched again here. If the reject fails it is
    // still ours, so it is deleted before the call is ended.
    r = sipCallReject(callId, rsp);
    if (r == sipRtn_OK)
        return;
    ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipCallReject(callId:0x%lx) rtn(%s)", (unsigned long)callId, STR_SipRtn(r));
    sipMsgDelete(rsp);
    sipCallTerm(callId);
}

} // namespace

void bcmCallEventHandler(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                         xui16 encMsgLen)
{
    static const char fn[] = "bcmCallEventHandler";
    if (ULOG_ON(LOG_DEB0, MOD_APP))
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : callId(%lx:%lu) %s msgId(%lx:%lu) %s msgLen(%u)", fn,
             (unsigned long)callId, (unsigned long)callId, STR_SipCallEvtId(evt.evtId), (unsigned long)msgId,
             (unsigned long)msgId, briefOf(pEncMsg, encMsgLen), (unsigned)encMsgLen);
    // Every request passing through a call is decremented; only a new
    // INVITE with none left is refused.
    if (msgId != 0) {
        Boolean isZero = uFalse;
        if (bcmUtilChkNDecMaxForwards(msgId, &isZero) == uTrue && isZero == uTrue &&
            evt.evtId == sipCallEvtId_Initiated) {
            rejectCall(callId);
            return;
        }
    }
    // A new call skips the owner lookup and goes to the application. For later events the call's
    // user pointer decides between the announcement engine and the application.
    if (evt.evtId != sipCallEvtId_Initiated) {
        void*  p = nullptr;
        SipRtn r = sipCallGetUserPtr(callId, &p);
        // Without the user pointer the owner is unknown and the event cannot be delivered, so the
        // call is ended.
        if (r != sipRtn_OK) {
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : sipCallGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn,
                 (unsigned long)callId, (unsigned long)callId, (unsigned)r, STR_SipRtn(r));
            sipCallTerm(callId);
            return;
        }
        // The user pointer holds a context id. An id of 0 means no owner is recorded, and such
        // calls go to the application like those of any other type.
        const BcmBcsmId owner = static_cast<BcmBcsmId>(reinterpret_cast<uintptr_t>(p));
        if (owner != 0 && bcmUtilGetBcsmType(owner) == BCSM_TYPE_pa) {
            BcmPaCTX* c = bcmPaFindCTX(owner);
            // The announcement is already over, so a late event for its leg is dropped. The call
            // is not ended here, and the application does not see the event.
            if (c == nullptr) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> : ignore NRC event(%x)", fn, (unsigned)evt.evtId);
                return;
            }
            BcmEvtInfo info;
            info.mChosen = bcmEvtInfo_SipCall_Chosen;
            // An event whose message cannot be read would leave the engine without method or code,
            // so the leg is ended in place of running it.
            if (bcmCallEvtInfo(fn, callId, evt, msgId, pTpInfo, &info.u.mSipCall) != uTrue) {
                sipCallTerm(callId);
                return;
            }
            dispatch(fn, BCSM_TYPE_pa, c, bcmEvtId(bcmEvtClass_call, (xui32)evt.evtId), &info);
            return;
        }
    }
    const BcmCBList* cb = callbacks();
    // The user pointer is not passed on, so a handler that needs its own context has to fetch it
    // by the call id.
    if (cb->mCallEvtRecvFn != nullptr)
        cb->mCallEvtRecvFn(callId, evt, msgId, pTpInfo, pEncMsg, encMsgLen);
    else
        noCb(fn);
    // Closes the batch of shared-table changes the event made.
    BcmMain* m = BcmMain::sInstance;
    // This has to come after the callback, so that the changes made in it belong to the batch. It
    // also runs when there was no callback, and is skipped while there is no main object or no
    // table entity.
    if (m != nullptr && m->mGssEntity != nullptr)
        BcmCbCalls::sGssCommit(m->mGssEntity);
}

void bcmCallTraceFn(SipCallId callId, SipTraceInfo trcInfo, SipMsgId msgId)
{
    static const char fn[] = "bcmCallTraceFn";
    const BcmCBList*  cb = callbacks();
    // Trace messages of all calls, announcement legs included, take this way: no owner is looked
    // up, unlike in the event handler.
    if (cb->mCallTraceFn != nullptr) {
        cb->mCallTraceFn(callId, trcInfo, msgId);
        return;
    }
    noCb(fn);
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &n);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Call(%lx:%lu) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
             (unsigned long)callId, (unsigned long)callId, STR_SipTpInfo(&trcInfo.mTpInfo),
             (unsigned)trcInfo.mEncMsgLen, sendRecv(trcInfo), retrans(trcInfo), (int)n, t);
    }
}

// --- Subscriptions -------------------------------------------------------------------------

void bcmSubsEventHandler(SipSubsId subsId, SipSubsEvt evt, SipMsgId msgId, SipTpInfo* pTpInfo, xc8* pEncMsg,
                         xui16 encMsgLen)
{
    static const char fn[] = "bcmSubsEventHandler";
    if (ULOG_ON(LOG_DEB0, MOD_APP))
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : subsId(%lx:%lu) %s msgId(%lx:%lu) %s msgLen(%u)", fn,
             (unsigned long)subsId, (unsigned long)subsId, STR_SipSubsEvtId(evt.evtId), (unsigned long)msgId,
             (unsigned long)msgId, briefOf(pEncMsg, encMsgLen), (unsigned)encMsgLen);
    // The helper runs for every event that brings a message, so later requests of a subscription
    // are decremented too. Zero leads to a refusal only for a new subscription; later ones are
    // passed on regardless.
    if (msgId != 0) {
        Boolean isZero = uFalse;
        if (bcmUtilChkNDecMaxForwards(msgId, &isZero) == uTrue && isZero == uTrue &&
            evt.evtId == sipSubsEvtId_Subscribing) {
            // The reject takes the status itself, so there is no response message to delete as in
            // rejectCall. If it fails the subscription is ended, and in both cases the application
            // never hears of it.
            SipRtn r = sipSubsReject(subsId, kStatusTooManyHops, 0);
            if (r != sipRtn_OK) {
                ULOG(LOG_MIN, MOD_APP, kSrc, "FAIL sipSubsReject(subsId:0x%lx) rtn(%s)", (unsigned long)subsId,
                     STR_SipRtn(r));
                sipSubsTerm(subsId);
            }
            return;
        }
    }
    const BcmCBList* cb = callbacks();
    // Subscriptions have no engine in this dispatcher, so every event that was not refused belongs
    // to the application. Without a callback the event is logged and the subscription stays as it
    // is.
    if (cb->mSubsEvtRecvFn != nullptr)
        cb->mSubsEvtRecvFn(subsId, evt, msgId, pTpInfo, pEncMsg, encMsgLen);
    else
        noCb(fn);
}

void bcmSubsTraceFn(SipSubsId subsId, SipTraceInfo trcInfo)
{
    static const char fn[] = "bcmSubsTraceFn";
    const BcmCBList*  cb = callbacks();
    // As with calls, the callback replaces the log line; the message is prepared for logging only
    // when nobody took it and the level is on.
    if (cb->mSubsTraceFn != nullptr) {
        cb->mSubsTraceFn(subsId, trcInfo);
        return;
    }
    noCb(fn);
    if (ULOG_ON(LOG_DEB0, MOD_APP)) {
        xui32      n = 0;
        const xc8* t = logText(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &n);
        ULOG(LOG_DEB0, MOD_APP, kSrc, "<%s> : Subscription(%lx:%lu) message...Tp(%s).msgLen(%u). %s %s\n%.*s", fn,
             (unsigned long)subsId, (unsigned long)subsId, STR_SipTpInfo(&trcInfo.mTpInfo),
             (unsigned)trcInfo.mEncMsgLen, sendRecv(trcInfo), retrans(trcInfo), (int)n, t);
    }
}
