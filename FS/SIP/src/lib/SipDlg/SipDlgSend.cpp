// The send path of the dialog layer, the transaction events of its
// transactions and the traces of what the stack sends on them.
#include <cstdint>
#include <cstring>

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIP/SipDlg/SipDlgDataMgr.h"
#include "FS/SIP/SipDlg/SipDlgEntity.h"

namespace {

const char kSrc[] = "SipDlgSend.cpp";

#define SEND_MIN(...) ULOG(LOG_MIN, MOD_APP, kSrc, __VA_ARGS__)
#define SEND_INFO(...) ULOG(LOG_INFO, MOD_LIBPS, kSrc, __VA_ARGS__)
#define SEND_DEB0(...) ULOG(LOG_DEB0, MOD_LIBPS, kSrc, __VA_ARGS__)

SipDlgDataMgr* mgr() { return SipDlgDataMgr::sGetInstance(); }

// A plain range test, so the enumerators from 2xx to 6xx must stay contiguous; a transaction that
// has only had a provisional response gives false.
bool isFinal(SipRspCls c) { return c >= sipRspCls_2xx && c <= sipRspCls_6xx; }

// Events whose record waits for the usage: it may still answer the request.
bool endsAfterUsage(SipTrsEvent e) { return e == sipTrsEventServerTimeOut || e == sipTrsEventProvRetransTimeOut; }

// The dialog and its own transaction context; null context when either is missing.
SipDlgTCtx* dialogOf(const char* fn, SipDlgId id, SipDlgCTX** ppCTX, unsigned level, unsigned mod)
{
    SipRtn rtn = mgr()->mFindDlg(id, ppCTX);
    if (rtn != sipRtn_OK) {
        // Level and module come from the caller: mProcTrsEvent looks the dialog up loudly before
        // its callback and quietly after it, when a dialog that has gone is a normal outcome.
        ULOG(level, mod, kSrc, "<%s> : find dialog(%lu) context fail. err(%u:%s)", fn, (unsigned long)id,
             (unsigned)rtn, STR_SipRtn(rtn));
        return nullptr;
    }
    // From here on *ppCTX is set, so a caller that started with a null context can tell a dialog
    // without its own transaction context from a dialog that was not found.
    SipDlgTCtx* t = mgr()->mOwnTCTX(*ppCTX);
    if (t == nullptr)
        ULOG(level, mod, kSrc, "<%s> : find transaction context(%u) fail. err(%u:%s)", fn, (*ppCTX)->mTDlgId,
             (unsigned)sipRtn_NotExist, STR_SipRtn(sipRtn_NotExist));
    return t;
}

} // namespace

// --- Send path ------------------------------------------------------------------------------------

SipRtn SipDlgEntity::mProcSendMsg(SipDlgId dlgId, SipMsgId msgId, SipTrsId* pTrsId)
{
    const char* fn = "SipDlgEntity::mProcSendMsg";
    if (!mIsValid) {
        SEND_MIN("<%s> SipDlgEntity is not allocated", fn);
        return sipRtn_NotAlloc;
    }
    SipDlgCTX* ctx = nullptr;
    SipRtn     rtn = mgr()->mFindDlg(dlgId, &ctx);
    if (rtn != sipRtn_OK) {
        SEND_MIN("<%s> : find dialog(%lu) context fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        return rtn;
    }
    SipDlgTCtx* tctx = mgr()->mOwnTCTX(ctx);
    if (tctx == nullptr) {
        SEND_MIN("<%s> : invalid dialog context", fn);
        return sipRtn_InternalErr;
    }
    // One event carries the send through all steps: it is filled from the message, given a usage,
    // applied to the dialog and only then handed to the transaction context. Each failure returns
    // at once, so a message the dialog update refuses is not handed on for sending.
    SipDlgEvt evt;
    if ((rtn = sipDlgMakeEvent(&evt, msgId, uTrue, 0, &tctx->mTpInfo, nullptr, 0)) != sipRtn_OK)
        return rtn;
    // Runs only when the event came out without a usage, and before the dialog update, so that
    // whatever it settles is in place for mUpdateDlgCtx and mHandleForSend.
    if (evt.mUsage == sipDlgUsage_None)
        mUpdateForREFER(&evt, ctx);
    if ((rtn = ctx->mUpdateDlgCtx(&evt, uTrue)) != sipRtn_OK)
        return rtn;
    // An ACK's key names its 2xx whole, Call-ID included: that 2xx's ACKs
    // again are kept by it.
    if (evt.mMethod == sipMethod_ACK)
        memcpy(evt.mDlgKey.mCallID, ctx->mCallID, sizeof(evt.mDlgKey.mCallID));
    // The transaction id is read from the event after the send has succeeded. On failure the
    // caller's *pTrsId keeps its old value, and a caller with no need of the id passes null.
    if ((rtn = tctx->mHandleForSend(&evt)) == sipRtn_OK && pTrsId != nullptr)
        *pTrsId = evt.mTrsId;
    return rtn;
}

// --- Transaction events ----------------------------------------------------------------------------

void SipDlgEntity::mProcTrsEvent(SipTrsId trsId, SipTrsEvent event, SipTrsState state, SipTpInfo tpInfo)
{
    const char* fn = "SipDlgEntity::mProcTrsEvent";
    SEND_INFO("<%s> : trsID(%lu) event(%s) state(%s) ", fn, (unsigned long)trsId, STR_SipTrsEvent(event),
              STR_SipTrsState(state));
    SipDlgTrs*     rec = sipDlgTrsOf(mSipEntity, trsId, nullptr);
    const SipDlgId dlgId = rec != nullptr ? rec->mGetDlgId(0) : 0;
    // Dialog id 0 covers both a transaction without a record and a record without a dialog. There
    // is no transaction context to end it through in either case, so the stack's transaction is
    // terminated directly and no usage is told.
    if (dlgId == 0) {
        SEND_MIN("<%s> : sipTermTrs(%u)", fn, (unsigned)trsId);
        sipTermTrs(mSipEntity, trsId, uTrue);
        return;
    }
    SipDlgCTX*  ctx = nullptr;
    SipDlgTCtx* tctx = dialogOf(fn, dlgId, &ctx, LOG_MIN, MOD_APP);
    if (tctx == nullptr) {
        SEND_MIN("<%s> : invalid dialog context.", fn);
        return;
    }
    // Copied now because mTermTrs below may release the record, while the callback and the later
    // mFindTrs still need these values.
    const SipDlgUsage usage = rec->mUsage;
    const SipMethod   method = rec->mMethod;
    const xui32       cseq = rec->mCSeq;
    const bool        later = endsAfterUsage(event);
    // A re-INVITE told timed out waits for a late answer: its record stays
    // to take it; at the wait's end the usage, told already, hears nothing.
    SipTrsLateWait late = sipTrsLateWait_None;
    // Only a timed-out INVITE asks for its wait. A failed query is set back to None, so that
    // INVITE then ends like any other transaction.
    if (event == sipTrsEventTimeOut && method == sipMethod_INVITE &&
        sipTrsGetLateWait(mSipEntity, trsId, &late) != sipRtn_OK)
        late = sipTrsLateWait_None;
    if (late == sipTrsLateWait_Over) {
        SEND_DEB0("<%s> : INVITE(%u) no late answer came", fn, (unsigned)cseq);
        tctx->mTermTrs(rec, uTrue);
        return;
    }
    // Three courses follow. A server timeout keeps the record through the callback and ends it
    // afterwards; an INVITE timeout in state Waits keeps it and returns after the callback with
    // the record still there; every other event ends the record first and then tells the usage.
    const bool keep = later || late == sipTrsLateWait_Waits;
    if (!keep)
        tctx->mTermTrs(rec, uTrue);
    SipDlgUsageInfo* u = mUsageOf(usage);
    // With no usage to answer, a kept record has nothing to wait for and is ended here. If it was
    // not kept, mTermTrs has already run on it, so only the stack's transaction is terminated.
    if (u == nullptr) {
        SEND_MIN("<%s> : %s event(%s). but no callback", fn, STR_SipDlgUsage(usage), STR_SipTrsEvent(event));
        SEND_MIN("<%s> : sipTermTrs(%u)", fn, (unsigned)trsId);
        if (keep)
            tctx->mTermTrs(rec, uTrue);
        else
            sipTermTrs(mSipEntity, trsId, uTrue);
        return;
    }
    // Preset, so the usage is handed 0 if the lookup stores nothing; its return value is not
    // looked at.
    SipDlgUsageVal val = 0;
    sipDlgGetUsageInfo(ctx, usage, nullptr, &val);
    if (ULOG_ON(LOG_INFO, MOD_LIBPS))
        uLogGen(LOG_INFO, kSrc, __LINE__, "<%s> : Callback to %s Dialog(%lu) event(%s) %s usageInfo(%p)", fn,
                STR_SipDlgUsage(usage), (unsigned long)dlgId, STR_SipTrsEvent(event), STR_SipTpInfo(&tpInfo),
                (void*)(uintptr_t)val);
    // A usage may be registered without this function; the cleanup below still runs for it.
    if (u->mTrsEventFn != nullptr)
        u->mTrsEventFn(mSipEntity, dlgId, SipDlgTrsEvent{event, method, cseq}, val);
    if (!later)
        return;
    // The usage may have answered, ended the transaction or deleted the dialog.
    ctx = nullptr;
    // Looked up again from the id, since the pointers held before the callback may no longer
    // belong to this dialog.
    if ((tctx = dialogOf(fn, dlgId, &ctx, LOG_DEB0, MOD_LIBPS)) == nullptr) {
        if (ctx != nullptr)
            SEND_MIN("<%s> : invalid dialog context.", fn);
        return;
    }
    // Searched by method and CSeq instead of going through rec, which may have been released
    // during the callback. Null means nothing is left to end.
    SipDlgTrs* t = tctx->mFindTrs(method, cseq, uFalse);
    if (t == nullptr)
        return;
    // A request the usage answered waits for its ACK as usual.
    if (event == sipTrsEventProvRetransTimeOut && isFinal(t->mRspCls))
        return;
    // The exception above is for sipTrsEventProvRetransTimeOut alone: a record with a 4xx stays
    // after that event but is ended here after sipTrsEventServerTimeOut.
    tctx->mTermTrs(t, uTrue);
}

// --- Traces -------------------------------------------------------------------------------------------

void sipDlgTraceFn(SipEntity*, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId)
{
    SEND_DEB0("[TRACE] : trsID(%u)", (unsigned)trsId);
    // The entity argument is not used: the trace goes to the single dialog entity, which works
    // with its own mSipEntity.
    SipDlgEntity::sGetInstance()->mProcTrcMsg(trsId, trcInfo, msgId);
}

namespace {

// The usage of a message traced through its dialog's context, as the send
// path decided it; None when neither the message nor a binding tells.
SipDlgUsage usageOfTrace(SipMsgId msgId, SipDlgCTX* ctx)
{
    SipMethod method = (SipMethod)0;
    // A readable message decides first, by itself or together with the dialog, and its answer
    // stands even if it is None. Only without a readable message do the bindings decide, the call
    // first: a dialog bound to both a call and a subscription gives sipDlgUsage_Call.
    if (msgId != 0 && sipMsgGetType(msgId, &method, nullptr, nullptr) == sipRtn_OK) {
        SipDlgUsage u = sipDlgGetUsage(method, msgId);
        return u != sipDlgUsage_None ? u : sipDlgUsageInDialog(method, ctx);
    }
    return ctx->mCallBind ? sipDlgUsage_Call : ctx->mSubsBind ? sipDlgUsage_Subscription : sipDlgUsage_None;
}

// A context slot serves another dialog once its own dialog has gone: the
// message's Call-ID must be the dialog's.
bool sameCall(SipMsgId msgId, const SipDlgCTX* ctx)
{
    SipCallIdValue id;
    // With no message or no readable Call-ID there is nothing to compare, so the dialog is
    // accepted; only a Call-ID that was read and differs refuses it.
    if (msgId == 0 || sipMsgGetValue(msgId, sipMsgPDU_CallId, id, sizeof(id), 0) != sipRtn_OK)
        return true;
    return strncmp(id, ctx->mCallID, SIP_DLG_CALLID_LEN) == 0;
}

} // namespace

// Places a trace with a usage by one of two routes: through the transaction's record when the
// trace carries the same user pointer as the transaction, else through the transaction context the
// trace carries itself. A trace that passes the first checks but cannot be placed goes to
// sipDlgUnusualTrace.
void SipDlgEntity::mProcTrcMsg(SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId)
{
    const char* fn = "SipDlgEntity::mProcTrcMsg";
    if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0) {
        SEND_MIN("<%s> : invalid trace info.", fn);
        return;
    }
    if (!trcInfo.mIsSend && !trcInfo.mIsRetrans)
        return; // the receive path traces a first reception itself
    void*  userPtr = nullptr;
    SipRtn rtn = sipTrsGetTrUserPtr(mSipEntity, trsId, &userPtr);
    if (rtn != sipRtn_OK) {
        SEND_MIN("<%s>: get trans user pointer fail. trsId(%u)", fn, (unsigned)trsId);
        sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
        return;
    }
    // The record, unless released (the marker, or reused for another transaction).
    SipDlgTrs* rec = static_cast<SipDlgTrs*>(userPtr);
    if (rec == &SipDlgTrs::sGone || (rec != nullptr && rec->mTrsId != trsId))
        rec = nullptr;
    SipDlgTCtx* viaCtx = nullptr;
    SipDlgId    dlgId = 0;
    // Compares the raw pointer, not rec, which may have just been set to null. A trace carrying a
    // released record thus still takes this branch and ends as having no user information, instead
    // of being cast to a SipDlgTCtx below.
    if (userPtr == trcInfo.mUserPtr) {
        if (rec == nullptr) {
            SEND_INFO("<%s> : no user information. trsID(%lu)", fn, (unsigned long)trsId);
            sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
            return;
        }
        dlgId = rec->mGetDlgId(0);
    } else {
        if (trcInfo.mUserPtr == nullptr) {
            SEND_INFO("<%s> : no user information. trsID(%lu)", fn, (unsigned long)trsId);
            sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
            return;
        }
        // Any user pointer other than the transaction's own must be a SipDlgTCtx, as this cast
        // relies on it. A non-null viaCtx also marks this route for the usage choice further down.
        viaCtx = static_cast<SipDlgTCtx*>(trcInfo.mUserPtr);
        dlgId = viaCtx->mDlgId;
    }
    if (dlgId == 0) {
        SEND_DEB0("<%s> : invalid dlgId", fn);
        sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
        return;
    }
    SipDlgCTX* ctx = nullptr;
    if ((rtn = mgr()->mFindDlg(dlgId, &ctx)) != sipRtn_OK) {
        SEND_MIN("<%s> : find dialog(%lu) context fail. err(%u:%s)", fn, (unsigned long)dlgId, (unsigned)rtn,
                 STR_SipRtn(rtn));
        sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
        return;
    }
    SipDlgUsage usage;
    // A record already holds its usage. A context must first prove itself: the dialog found must
    // own this very context, the Call-ID must match and a usage must be told. The usage is
    // assigned in the last operand, so it is set whenever the error branch is not taken.
    if (viaCtx == nullptr) {
        usage = rec->mUsage;
    } else if (mgr()->mOwnTCTX(ctx) != viaCtx || !sameCall(msgId, ctx) ||
               (usage = usageOfTrace(msgId, ctx)) == sipDlgUsage_None) {
        SEND_MIN("<%s> : invalid dialog context.", fn);
        sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
        return;
    }
    SipDlgUsageInfo* u = mUsageOf(usage);
    if (u == nullptr) {
        SEND_MIN("<%s> : usage is '%s'  but no callback", fn, STR_SipDlgUsage(usage));
        sipDlgUnusualTrace(mSipEntity, trcInfo, nullptr);
        return;
    }
    // The trace was placed, but this usage takes none: it is dropped quietly and does not count as
    // unusual.
    if (u->mTraceFn == nullptr)
        return;
    SipDlgUsageVal val = 0;
    sipDlgGetUsageInfo(ctx, usage, nullptr, &val);
    SEND_INFO("<%s> : Callback to %s Dialog(%lu) usageInfo(%p)", fn, STR_SipDlgUsage(usage), (unsigned long)dlgId,
              (void*)(uintptr_t)val);
    u->mTraceFn(mSipEntity, dlgId, trcInfo, val, msgId);
}
