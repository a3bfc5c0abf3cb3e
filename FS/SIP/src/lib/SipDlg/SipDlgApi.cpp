// The public dialog operations: checks, lookup by id, the work of the
// context or the data manager, and the failure lines.
#include <cstdint>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgApi.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"
#include "FS/SIP/SipDlg/SipDlgTCtx.h"

namespace {

// Puts a checked public surface over the dialog contexts. A typical call tests its arguments,
// turns the id into a SipDlgCTX through the data manager, runs one method of that context and
// returns its code unchanged, with a log line on failure. Sending goes through SipDlgEntity
// instead, which also supplies the SIP entity for calls into the transaction layer. Questions
// about a dialog's transactions go through mOwnTCTX, which can give null for a dialog that exists,
// so those functions treat a missing transaction context as a case of its own.
const char kSrc[] = "SipDlgApi.cpp";

// Failures are logged under the application's module, while the begin, end and success lines use
// the library's, so the two can be switched separately.
#define API_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)

// Tested before the lookup, so a usage outside these two gives BadArg even when the dialog id is
// unknown as well.
bool isUsage(SipDlgUsage u) { return u == sipDlgUsage_Call || u == sipDlgUsage_Subscription; }

// "begin" and "end" lines of one operation.
class Span {
public:
    explicit Span(const char* fn) : mFn(fn) { ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<%s> begin ", mFn); }
    ~Span() { ULOG(LOG_DEB1, MOD_LIBPS, kSrc, "<%s> end ", mFn); }
    // A copy would write a second end line for the same operation.
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* mFn;
};

SipRtn nullArg(const char* fn, const char* what)
{
    API_MIN("<%s> %s is null", fn, what);
    return sipRtn_BadArg;
}

SipRtn badUsage(const char* fn, SipDlgUsage usage)
{
    API_MIN("<%s> check usage %s", fn, STR_SipDlgUsage(usage));
    return sipRtn_BadArg;
}

// The dialog of an id; the lookup's code unchanged on failure.
SipRtn find(const char* fn, SipDlgId dlgId, SipDlgCTX** ppCTX)
{
    // The failure is logged here, so callers return the code without a line of their own.
    SipRtn rtn = SipDlgDataMgr::sGetInstance()->mFindDlg(dlgId, ppCTX);
    if (rtn != sipRtn_OK)
        API_MIN("<%s> : found dialog(%lu) fail. err(%u,%s)", fn, (unsigned long)dlgId, (unsigned)rtn,
                STR_SipRtn(rtn));
    return rtn;
}

// The record of the dialog's transaction of method and CSeq number cseq
// (isClient: one it sent), with its context; NotExist when it holds none.
SipRtn heldTrs(const char* fn, SipDlgId dlgId, SipMethod method, xui32 cseq, Boolean isClient, SipDlgTCtx** ppT,
               SipDlgTrs** ppTrs)
{
    // On a failed lookup neither output is written, so callers start both at null. NotExist covers
    // two cases, no transaction context here and no matching record, and neither is logged. When a
    // context is there but the record is not, *ppT is still set.
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    *ppT = SipDlgDataMgr::sGetInstance()->mOwnTCTX(c);
    *ppTrs = *ppT != nullptr ? (*ppT)->mFindTrs(method, cseq, isClient) : nullptr;
    return *ppTrs != nullptr ? sipRtn_OK : sipRtn_NotExist;
}

// Bind and rebind differ only in whether a bound usage is refused.
SipRtn bindUsage(const char* fn, const char* what, SipDlgId dlgId, SipDlgUsage usage, SipDlgUsageVal val, Boolean check)
{
    Span span(fn);
    if (!isUsage(usage))
        return badUsage(fn, usage);
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    // The && keeps a failed lookup from being logged twice: find has written its line already, and
    // rtn carries its code to the return. The functions below repeat this pattern, so a step added
    // between the two must leave rtn intact.
    if (rtn == sipRtn_OK && (rtn = c->mBindUsage(usage, val, check)) != sipRtn_OK)
        API_MIN("<%s> dialog(%lu) %s usage(%s) fail. err(%u:%s)", fn, (unsigned long)dlgId, what,
                STR_SipDlgUsage(usage), (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

// The transport setters differ only in the change flag.
SipRtn nextHop(const char* fn, SipDlgId dlgId, SipTpInfo tpInfo, Boolean chgFlag)
{
    Span       span(fn);
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK && (rtn = c->mChgNextHop(tpInfo, chgFlag)) != sipRtn_OK)
        API_MIN("<%s> : change TP(%s) in dialog(%lu). err(%u:%s)", fn, STR_SipTpInfo(&tpInfo), (unsigned long)dlgId,
                (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

// The record that keeps the ACKs again of the dialog's 2xx: its context's
// in this process; null when it has none here.
SipTrsReAck* reAckOf(const char* fn, SipDlgId dlgId, SipDlgCTX** ppCTX = nullptr)
{
    SipDlgCTX*  c = nullptr;
    SipDlgTCtx* t = find(fn, dlgId, &c) == sipRtn_OK ? SipDlgDataMgr::sGetInstance()->mOwnTCTX(c) : nullptr;
    if (ppCTX != nullptr)
        *ppCTX = c;
    // The address lies inside the transaction context, so it is good only as long as that context
    // lives and must not be kept between calls.
    return t != nullptr ? &t->mReAck : nullptr;
}

} // namespace

SipRtn sipDlgCreate(SipDlgId* dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal, SipTpInfo tpInfo,
                    SipDlgCreateInfo* createInfo)
{
    const char* fn = "sipDlgCreate";
    Span        span(fn);
    if (dlgId == nullptr)
        return nullArg(fn, "dlgId");
    if (!isUsage(usage))
        return badUsage(fn, usage);
    // The data manager holds the new dialog and the caller receives only its id, which sipDlgTerm
    // later takes to delete it. The id is written after success alone, so a failed creation leaves
    // the caller's variable as it was.
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = SipDlgDataMgr::sGetInstance()->mCreateDlg(usage, usageVal, &tpInfo, createInfo, &c);
    if (rtn != sipRtn_OK) {
        // Asked first so that the texts of the transport and the creation data are not built for a
        // line that would not be written.
        if (ULOG_ON(LOG_MIN, MOD_APP))
            ULOG(LOG_MIN, MOD_APP, kSrc, "<%s> create dialog %s (%p) %s %s fail. err(%u:%s)", fn,
                    STR_SipDlgUsage(usage), (void*)(uintptr_t)usageVal, STR_SipTpInfo(&tpInfo),
                    STR_SipDlgCreateInfo(createInfo, nullptr, 0), (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    *dlgId = c->mDlgId;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> create dialog(%lu) OK", fn, (unsigned long)c->mDlgId);
    return sipRtn_OK;
}

SipRtn sipDlgCopy(SipDlgId dlgId, SipDlgId* copyId, xc8* tag)
{
    const char* fn = "sipDlgCopy";
    Span        span(fn);
    if (copyId == nullptr)
        return nullArg(fn, "copyId");
    if (tag == nullptr)
        return nullArg(fn, "tag");
    SipDlgDataMgr* mgr = SipDlgDataMgr::sGetInstance();
    SipDlgCTX*     c = nullptr;
    // Goes to the manager directly and not through find, so the line below is the only one this
    // function writes for an unknown dialog.
    SipRtn         rtn = mgr->mFindDlg(dlgId, &c);
    if (rtn != sipRtn_OK) {
        API_MIN("<%s> find dialog(%lu) fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    SipDlgCTX* copy = nullptr;
    if ((rtn = mgr->mCopyDlg(c, &copy, tag, uTrue)) != sipRtn_OK) {
        API_MIN("<%s> copy dialog with (%lu). err(%u:%s)", fn, (unsigned long)dlgId, (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    *copyId = copy->mDlgId;
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "<%s> copy dialog(%lu) OK", fn, (unsigned long)copy->mDlgId);
    return sipRtn_OK;
}

SipRtn sipDlgTerm(SipDlgId dlgId)
{
    const char* fn = "sipDlgTerm";
    Span        span(fn);
    SipRtn      rtn = SipDlgDataMgr::sGetInstance()->mDeleteDlg(dlgId);
    if (rtn != sipRtn_OK)
        API_MIN("<%s> delete dialog(%lu) fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgBindUsage(SipDlgId dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal)
{
    return bindUsage("sipDlgBindUsage", "bind", dlgId, usage, usageVal, uTrue);
}

SipRtn sipDlgRebindUsage(SipDlgId dlgId, SipDlgUsage usage, SipDlgUsageVal usageVal)
{
    return bindUsage("sipDlgRebindUsage", "rebind", dlgId, usage, usageVal, uFalse);
}

SipRtn sipDlgUnbindUsage(SipDlgId dlgId, SipDlgUsage usage)
{
    const char* fn = "sipDlgUnbindUsage";
    Span        span(fn);
    if (!isUsage(usage))
        return badUsage(fn, usage);
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK && (rtn = c->mUnbindUsage(usage)) != sipRtn_OK)
        API_MIN("<%s> dialog(%lu) unbind usage(%s) fail. err(%u:%s)", fn, (unsigned long)dlgId,
                STR_SipDlgUsage(usage), (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgSend(SipDlgId dlgId, SipMsgId msgId)
{
    const char* fn = "sipDlgSend";
    Span        span(fn);
    SipRtn      rtn = SipDlgEntity::sGetInstance()->mProcSendMsg(dlgId, msgId);
    if (rtn != sipRtn_OK)
        API_MIN("<%s> : dialog(%lu) send msgId(%lu) fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned long)msgId,
                (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgSendForkBye(SipDlgId dlgId, SipMsgId msgId)
{
    const char*   fn = "sipDlgSendForkBye";
    Span          span(fn);
    SipDlgEntity* e = SipDlgEntity::sGetInstance();
    SipTrsId      trsId = 0;
    // The extra argument brings back the transaction the BYE went out on, which the step after the
    // send needs in order to mark it.
    SipRtn        rtn = e->mProcSendMsg(dlgId, msgId, &trsId);
    if (rtn != sipRtn_OK) {
        API_MIN("<%s> : dialog(%lu) send msgId(%lu) fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned long)msgId,
                (unsigned)rtn, STR_SipRtn(rtn));
        return rtn;
    }
    // Sent already: a failure leaves it an ordinary BYE.
    if ((rtn = sipTrsEndsFork(e->mSipEntity, trsId)) != sipRtn_OK)
        API_MIN("<%s> : dialog(%lu) BYE on trs(%u) not bounded. err(%u:%s)", fn, (unsigned long)dlgId,
                (unsigned)trsId, (unsigned)rtn, STR_SipRtn(rtn));
    // The result speaks for the send alone. Returning the marking error would make a caller
    // believe the BYE had not gone out and send it again, so that failure shows only in the log.
    return sipRtn_OK;
}

SipRtn sipDlgForkAcked(SipDlgId dlgId, SipMsgId rsp)
{
    const char*  fn = "sipDlgForkAcked";
    Span         span(fn);
    SipDlgCTX*   c = nullptr;
    SipTrsReAck* r = reAckOf(fn, dlgId, &c);
    xui32        cseq = 0;
    // The record is tested first because c is used for the key below and is sure to be set only
    // when r is not null. An unknown dialog, one without a transaction context and a response
    // whose CSeq cannot be read all end as NotExist, so the caller cannot tell them apart by the
    // code.
    if (r == nullptr || sipDlgMsgGetCSeq(rsp, &cseq) != sipRtn_OK)
        return sipRtn_NotExist;
    // The 2xx answers this side's INVITE: its From tag is the local one.
    return sipTrsAckSent(SipDlgEntity::sGetInstance()->mSipEntity, r,
                         sipTrsReAckKey(c->mCallID, c->mLocalTag, c->mRemoteTag, cseq), uTrue);
}

// Unlike sipDlgForkAcked, this passes the record on even when it is null, so sipTrsReAckDue
// decides the result for a dialog that has none.
SipRtn sipDlgReAckDue(SipDlgId dlgId, SipMsgId rsp, Boolean endedFork)
{
    const char* fn = "sipDlgReAckDue";
    Span        span(fn);
    return sipTrsReAckDue(SipDlgEntity::sGetInstance()->mSipEntity, reAckOf(fn, dlgId), rsp, endedFork);
}

SipRtn sipDlgMakeReq(SipDlgId dlgId, SipMethod method, SipMsgId* pMsgId, xui32 cseq)
{
    const char* fn = "sipDlgMakeReq";
    Span        span(fn);
    if (pMsgId == nullptr)
        return nullArg(fn, "pMsgId");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK && (rtn = c->mMakeReq(method, pMsgId, cseq)) != sipRtn_OK)
        API_MIN("<%s> : make request %s message fail. err(%u:%s)", fn, STR_SipMethod(method, uTrue), (unsigned)rtn,
                STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgMakeResp(SipDlgId dlgId, SipMethod method, xui16 respCode, SipMsgId* pMsgId, xui32 cseq, xc8* reason)
{
    const char* fn = "sipDlgMakeResp";
    Span        span(fn);
    if (pMsgId == nullptr)
        return nullArg(fn, "pMsgId");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK && (rtn = c->mMakeResp(method, respCode, pMsgId, cseq, reason)) != sipRtn_OK)
        API_MIN("<%s>: make response %s cseq(%u) message fail. err(%u:%s)", fn, STR_SipMethod(method, uTrue), cseq,
                (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgGetInfo(SipDlgId dlgId, SipDlgInfo* info)
{
    const char* fn = "sipDlgGetInfo";
    Span        span(fn);
    if (info == nullptr)
        return nullArg(fn, "info");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK && (rtn = c->mGetInfo(info)) != sipRtn_OK)
        API_MIN("<%s> : get dialog(%lu) information fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned)rtn,
                STR_SipRtn(rtn));
    return rtn;
}

// Leaves *pUnheld as the caller set it when the dialog is not found. Like the queries that follow,
// up to sipDlgRspTpInfo, it opens no Span, so a successful call adds no begin and end lines to the
// log.
SipRtn sipDlgIsRouteSetUnheld(SipDlgId dlgId, Boolean* pUnheld)
{
    const char* fn = "sipDlgIsRouteSetUnheld";
    if (pUnheld == nullptr)
        return nullArg(fn, "pUnheld");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK)
        *pUnheld = (c->bit_mask & SipDlgCTX_routeSetUnheld) ? uTrue : uFalse;
    return rtn;
}

// Asks about an INVITE this side sent. No transaction context and no matching record both give OK
// with uFalse; an error code means the dialog itself was not found. sipDlgInviteAnswer, in
// contrast, reports a missing record as NotExist.
SipRtn sipDlgHasInvite(SipDlgId dlgId, xui32 cseq, Boolean* pHas)
{
    const char* fn = "sipDlgHasInvite";
    if (pHas == nullptr)
        return nullArg(fn, "pHas");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    SipDlgTCtx* t = SipDlgDataMgr::sGetInstance()->mOwnTCTX(c);
    *pHas = t != nullptr && t->mFindTrs(sipMethod_INVITE, cseq, uTrue) != nullptr ? uTrue : uFalse;
    return sipRtn_OK;
}

// An INVITE that is held but not yet answered gives OK with sipRspCls_none, so callers must look
// at the class and not only at the return code.
SipRtn sipDlgInviteAnswer(SipDlgId dlgId, xui32 cseq, Boolean isClient, SipRspCls* pCls)
{
    const char* fn = "sipDlgInviteAnswer";
    if (pCls == nullptr)
        return nullArg(fn, "pCls");
    SipDlgTCtx* t = nullptr;
    SipDlgTrs*  trs = nullptr;
    SipRtn      rtn = heldTrs(fn, dlgId, sipMethod_INVITE, cseq, isClient, &t, &trs);
    if (rtn == sipRtn_OK)
        *pCls = trs->mRspCls;
    return rtn;
}

SipRtn sipDlgAckOwed(SipDlgId dlgId, xui32* pCSeq)
{
    const char* fn = "sipDlgAckOwed";
    if (pCSeq == nullptr)
        return nullArg(fn, "pCSeq");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    if (rtn != sipRtn_OK)
        return rtn;
    // With no transaction context the loop below starts at null and the result is NotExist, the
    // same as for a context that owes nothing.
    SipDlgTCtx* t = SipDlgDataMgr::sGetInstance()->mOwnTCTX(c);
    // An INVITE's record goes with its ACK: one still held with a 2xx has none.
    for (SipDlgTrs* trs = t != nullptr ? t->mTrsList.mHead : nullptr; trs != nullptr;
         trs = SipDlgTrsList::sNext(t, trs))
        if (trs->mIsClient && trs->mMethod == sipMethod_INVITE && trs->mRspCls == sipRspCls_2xx) {
            *pCSeq = trs->mCSeq;
            // The first match in list order ends the walk. With sent INVITEs 101 in class none and
            // 102 in class 2xx, *pCSeq becomes 102; if two were owed, the second would be reported
            // only after the record of the first is gone.
            return sipRtn_OK;
        }
    return sipRtn_NotExist;
}

// First half of a pair with sipDlgTakeCancel. SIP does not let a CANCEL go out before the INVITE
// has had a provisional response, so while no response class is recorded the wish is noted in
// mCancelWaits and *pHeld is uTrue. Once a class is recorded *pHeld is uFalse and nothing is
// noted, as there is nothing left to wait for.
SipRtn sipDlgHoldCancel(SipDlgId dlgId, xui32 cseq, Boolean* pHeld)
{
    const char* fn = "sipDlgHoldCancel";
    if (pHeld == nullptr)
        return nullArg(fn, "pHeld");
    SipDlgTCtx* t = nullptr;
    SipDlgTrs*  trs = nullptr;
    SipRtn      rtn = heldTrs(fn, dlgId, sipMethod_INVITE, cseq, uTrue, &t, &trs);
    if (rtn != sipRtn_OK)
        return rtn;
    *pHeld = trs->mRspCls == sipRspCls_none ? uTrue : uFalse;
    if (*pHeld)
        trs->mCancelWaits = 1;
    return sipRtn_OK;
}

// Second half of the pair: tells whether a CANCEL was put on hold for this INVITE. It does not
// look at the response class, so calling it at the right time is up to the caller.
SipRtn sipDlgTakeCancel(SipDlgId dlgId, xui32 cseq, Boolean* pWaited)
{
    const char* fn = "sipDlgTakeCancel";
    if (pWaited == nullptr)
        return nullArg(fn, "pWaited");
    SipDlgTCtx* t = nullptr;
    SipDlgTrs*  trs = nullptr;
    SipRtn      rtn = heldTrs(fn, dlgId, sipMethod_INVITE, cseq, uTrue, &t, &trs);
    if (rtn != sipRtn_OK)
        return rtn;
    *pWaited = trs->mCancelWaits != 0 ? uTrue : uFalse;
    // Reading clears the mark, so one hold is reported once: the first call after it gives uTrue
    // and the next gives uFalse, which keeps the same CANCEL from being sent twice.
    trs->mCancelWaits = 0;
    return sipRtn_OK;
}

SipRtn sipDlgRspTpInfo(SipDlgId dlgId, SipMethod method, xui32 cseq, SipTpInfo* pTpInfo)
{
    const char* fn = "sipDlgRspTpInfo";
    if (pTpInfo == nullptr)
        return nullArg(fn, "pTpInfo");
    SipDlgTCtx* t = nullptr;
    SipDlgTrs*  trs = nullptr;
    // uFalse selects a request this side received, so the record's transaction is the one that
    // carries the response.
    SipRtn      rtn = heldTrs(fn, dlgId, method, cseq, uFalse, &t, &trs);
    if (rtn != sipRtn_OK)
        return rtn;
    // As mSendMsg hands the answer to its transaction.
    if (t->mTpChgFlag) {
        *pTpInfo = t->mTpInfo;
        return sipRtn_OK;
    }
    // Without a changed transport the address is the transaction's own. This choice has to stay in
    // step with the one mSendMsg makes, or the caller is told an address the response does not
    // use.
    return sipTrsGetTpInfo(SipDlgEntity::sGetInstance()->mSipEntity, trs->mTrsId, pTpInfo);
}

SipRtn sipDlgChgNextHop(SipDlgId dlgId, SipTpInfo tpInfo)
{
    return nextHop("sipDlgChgNextHop", dlgId, tpInfo, uFalse);
}

SipRtn sipDlgSetTpInfo(SipDlgId dlgId, SipTpInfo tpInfo)
{
    return nextHop("sipDlgSetTpInfo", dlgId, tpInfo, uTrue);
}

SipRtn sipDlgSetLocalTargetURI(SipDlgId dlgId, xc8* targetURI)
{
    const char* fn = "sipDlgSetLocalTargetURI";
    Span        span(fn);
    if (targetURI == nullptr)
        return nullArg(fn, "targetURI");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    // The precision limits only the logged text to 127 characters; the context receives the URI in
    // full.
    if (rtn == sipRtn_OK && (rtn = c->mSetLocalTargetURI(targetURI)) != sipRtn_OK)
        API_MIN("<%s> : set localtarget(%.127s) in dialog(%lu). err(%u:%s)", fn, targetURI, (unsigned long)dlgId,
                (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgSetLocalTag(SipDlgId dlgId, xc8* tag)
{
    const char* fn = "sipDlgSetLocalTag";
    Span        span(fn);
    if (tag == nullptr)
        return nullArg(fn, "tag");
    SipDlgCTX* c = nullptr;
    SipRtn     rtn = find(fn, dlgId, &c);
    // The log line shows at most 63 characters of the tag, so two long tags with the same start
    // look alike there although the context was given the whole text.
    if (rtn == sipRtn_OK && (rtn = c->mSetLocalTag(tag)) != sipRtn_OK)
        API_MIN("<%s> : set localtag(%.63s) in dialog(%lu). err(%u:%s)", fn, tag, (unsigned long)dlgId, (unsigned)rtn,
                STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgSetLocalSeq(SipDlgId dlgId, xui32 cseq)
{
    const char* fn = "sipDlgSetLocalSeq";
    Span        span(fn);
    SipDlgCTX*  c = nullptr;
    SipRtn      rtn = find(fn, dlgId, &c);
    if (rtn == sipRtn_OK && (rtn = c->mSetLocalSeq(cseq)) != sipRtn_OK)
        API_MIN("<%s> : set localseq(%u) in dialog(%lu). err(%u:%s)", fn, cseq, (unsigned long)dlgId, (unsigned)rtn,
                STR_SipRtn(rtn));
    return rtn;
}

SipRtn sipDlgSetAuthInfo(SipDlgId dlgId, SipAuthInfo authInfo)
{
    const char* fn = "sipDlgSetAuthInfo";
    Span        span(fn);
    SipDlgCTX*  c = nullptr;
    SipRtn      rtn = find(fn, dlgId, &c);
    // The digest data holds secrets: the line names the dialog and the code only.
    if (rtn == sipRtn_OK && (rtn = c->mSetAuthInfo(&authInfo)) != sipRtn_OK)
        API_MIN("<%s> : set authentication information in dialog(%lu). err(%u:%s)", fn, (unsigned long)dlgId,
                (unsigned)rtn, STR_SipRtn(rtn));
    // Writing through a volatile pointer keeps the compiler from dropping the loop as stores to an
    // object that is about to go. Failed calls reach this point as well, so an early return added
    // above would leave the secrets on the stack. Only this copy is wiped; the caller still has to
    // clear its own structure.
    volatile xc8* p = reinterpret_cast<volatile xc8*>(&authInfo);
    for (size_t i = 0; i < sizeof(authInfo); i++)
        p[i] = 0; // the by-value copy holds the password or keys
    return rtn;
}

SipRtn sipDlgCheckAuth(SipDlgId dlgId, SipMsgId msgId)
{
    const char* fn = "sipDlgCheckAuth";
    Span        span(fn);
    SipDlgCTX*  c = nullptr;
    SipRtn      rtn = find(fn, dlgId, &c);
    // A refused check and an unknown dialog both come back as something other than OK, so a caller
    // that wants to treat them differently has to compare the code itself.
    if (rtn == sipRtn_OK && (rtn = c->mCheckAuth(msgId)) != sipRtn_OK)
        API_MIN("<%s> : check authentication with msgId(%lu) fail.err(%u:%s)", fn, (unsigned long)msgId,
                (unsigned)rtn, STR_SipRtn(rtn));
    return rtn;
}
