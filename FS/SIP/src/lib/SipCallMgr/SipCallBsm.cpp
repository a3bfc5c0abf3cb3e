// The call state machine's dispatch and the names of its events.
#include "FS/SIP/SipCallMgr/SipCallBsm.h"

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCallMgr/SipCallCtx.h"
#include "FS/SIP/SipCallMgr/SipCallDlgCb.h"
#include "FS/SIP/SipCallMgr/SipCallEntity.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "SipCallHdlr.h"
#include "SipCallSync.h"

namespace {

const char kSrc[] = "SipCallBsm.cpp";

constexpr xui16 kRequestTerminated = 487;

const xc8* const kSipEvtNames[] = {
    "sipEvt_Unknown",   "sipEvt_REGISTER", "sipEvt_INVITE",  "sipEvt_ACK",
    "sipEvt_BYE",       "sipEvt_CANCEL",   "sipEvt_OPTIONS", "sipEvt_SUBSCRIBE",
    "sipEvt_NOTIFY",    "sipEvt_REFER",    "sipEvt_MESSAGE", "sipEvt_INFO",
    "sipEvt_UPDATE",    "sipEvt_PUBLISH",  "sipEvt_PING",    "sipEvt_PRACK",
    "sipEvt_Trying",    "sipEvt_Ringing",  "sipEvt_Ok",      "sipEvt_Release",
    "sipEvt_TrsTimeOut", "sipEvt_TrsNoAck", "sipEvt_TrsTrptErr", "sipEvt_TrsProvRetransTimeOut",
    "sipEvt_TrsServerTimeOut",
};
static_assert(sizeof(kSipEvtNames) / sizeof(kSipEvtNames[0]) == sipEvt_Max);

const xc8* const kCmdEvtNames[] = {
    "sipCallCmdEvt_Unknown", "sipCallCmdEvt_Initiate", "sipCallCmdEvt_Accept", "sipCallCmdEvt_Answer",
    "sipCallCmdEvt_Ack",     "sipCallCmdEvt_Reject",   "sipCallCmdEvt_Cancel", "sipCallCmdEvt_Release",
    "sipCallCmdEvt_SubReq",  "sipCallCmdEvt_SubRsp",   "sipCallCmdEvt_ReqAuth",
};

const xc8* const kTimerEvtNames[] = {
    "sipCallTimerEvt_Unknown",
    "sipCallTimerEvt_Respond_await_expired",
    "sipCallTimerEvt_Answer_await_expired",
    "sipCallTimerEvt_Call_auth_await_expired",
    "sipCallTimerEvt_Call_complete_await_expired",
    "sipCallTimerEvt_Sess_refresh_await_expired",
    "sipCallTimerEvt_Sess_expiration_await_expired",
};

constexpr xui32 kKindMask = SIP_CALL_EVT_KIND_MASK;
constexpr xui32 kCmdKind = SIP_CALL_EVT_KIND_CMD;
constexpr xui32 kTimerKind = SIP_CALL_EVT_KIND_TMR;

template <size_t N>
const xc8* nameIn(const xc8* const (&names)[N], xui32 idx, const xc8* unknown)
{
    return idx < N ? names[idx] : unknown;
}

void report(SipCallId callId, const SipCallEvt& callEvt, const SipCallBsmEvt* evt)
{
    SipCallEntity* ent = SipCallEntity::sInstance;
    if (ent == nullptr || ent->mCallEvtHandler == nullptr)
        return;
    xui32 kind = evt != nullptr ? evt->evtId & kKindMask : kCmdKind;
    if (kind == kCmdKind || kind == kTimerKind)
        ent->mCallEvtHandler(callId, callEvt, 0, nullptr, nullptr, 0);
    else
        ent->mCallEvtHandler(callId, callEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg, evt->encMsgLen);
}

// The lines of a dispatch, out of line: the dispatch keeps only the level
// test.
__attribute__((noinline, cold)) void logEvent(SipCallId callId, SipCallType type, xui32 evtId, SipCallState state)
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "callId:0x%lx) %s event(%s) state(%s)", (unsigned long)callId,
         STR_SipCallType(type), STR_SipCallBsmEvt(evtId), STR_SipCallState(state));
}
__attribute__((noinline, cold)) void logMove(SipCallId callId, SipCallState oldState, SipCallState newState)
{
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "callId:0x%lx) call state(%s ---> %s)", (unsigned long)callId,
         STR_SipCallState(oldState), STR_SipCallState(newState));
}

// The end of a dispatch whose call is terminating or whose handler left a
// user event. Termination is decided before the user hears that event, so a
// command issued from inside the callback does not decide it again.
__attribute__((noinline)) void finish(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, SipCallId callId)
{
    bool               terminate = false;
    const SipCallFlags flags = pCallCtx->flags;
    if (sipCallFlagIsSet(flags, sipCallFlag_isTerminating) && !sipCallFlagIsSet(flags, sipCallFlag_waitMask) &&
        !sipCallFlagIsSet(flags, sipCallFlag_mustBeTerminated)) {
        sipCallFlagSet(&pCallCtx->flags, sipCallFlag_mustBeTerminated);
        terminate = true;
    }
    if (evt->callEvt.evtId != sipCallEvtId_Unknown)
        report(pCallCtx->callId, evt->callEvt, evt);

    // The callback may have removed the call, or its slot may hold another.
    if (!terminate || pCallCtx->callId != callId)
        return;
    sipCallSetTime(pCallCtx, sipCallTimeId_Release, uFalse);
    // Its session ended by BYE: a 2xx it relayed and nobody acknowledged
    // gets its ACK now, while the dialog can still build it.
    if (pCallCtx->callState == sipCallState_Released)
        procAckOwedAtEnd(pCallCtx);
    sipCallSetState(pCallCtx, sipCallState_Terminated);
    SipCallEvt term{};
    term.evtId = sipCallEvtId_Terminated;
    report(callId, term, nullptr);
    if (pCallCtx->callId != callId)
        return;
    // A request still in flight in the ended call's dialogs is answered 487
    // (RFC 3261 15.1.2): the session ended under it, no fault of anyone's.
    SipEntity* ent = sipCallSipEntity();
    xui16      before = 0;
    const bool set = ent != nullptr && sipTrsEndAnswer(ent, kRequestTerminated, &before) == sipRtn_OK;
    sipCallRemoveCtx(pCallCtx, uTrue);
    if (set)
        sipTrsEndAnswer(ent, before, nullptr);
}

} // namespace

void sipCallTell(const SipCallCtx* pCallCtx, SipCallEvtId evtId)
{
    SipCallEvt e{};
    e.evtId = evtId;
    report(pCallCtx->callId, e, nullptr);
}

const xc8* STR_SipCallBsmEvt(xui32 evt)
{
    switch (evt & kKindMask) {
    case kCmdKind:
        return nameIn(kCmdEvtNames, evt & ~kKindMask, "unknown_SipCallCmdEvt");
    case kTimerKind:
        return nameIn(kTimerEvtNames, evt & ~kKindMask, "unknown_SipCallTimerEvt");
    default:
        return nameIn(kSipEvtNames, evt, "unknown_SipEvt");
    }
}

SipCallBsmIdx::SipCallBsmIdx(const SipCallBsmTbl& origTbl, const SipCallBsmTbl& termTbl)
{
    mLayOut(sipCallType_Orig, origTbl);
    mLayOut(sipCallType_Term, termTbl);
}

SipCallBsmEvtHandler SipCallBsmIdx::sWalk(const CallStateTblType (&row)[SIP_CALL_BSM_ROW_LEN], xui32 evtId)
{
    for (const CallStateTblType& e : row)
        if (e.evtId == SIP_CALL_BSM_WILDCARD || e.evtId == evtId)
            return e.hdlr;
    return nullptr;
}

void SipCallBsmIdx::mLayOut(xui32 type, const SipCallBsmTbl& tbl)
{
    mTbl[type] = &tbl;
    for (xui32 s = 0; s < (xui32)sipCallState_Max; s++) {
        SipCallBsmEvtHandler* slots = mHdlr[type][s];
        SipCallBsmEvtHandler  wild = nullptr; // a row without the wildcard runs nothing
        bool                  taken[kSlots] = {};
        for (const CallStateTblType& e : tbl[s]) {
            if (e.evtId == SIP_CALL_BSM_WILDCARD) {
                wild = e.hdlr;
                break;
            }
            // The first entry of an id wins, as in the walk.
            xui32 i = sSlot(e.evtId);
            if (i < kSlots && !taken[i]) {
                slots[i] = e.hdlr;
                taken[i] = true;
            }
        }
        for (xui32 i = 0; i < kSlots; i++)
            if (!taken[i])
                slots[i] = wild;
    }
}

void sipCallBSM(SipCallBsmEvt* evt, SipCallCtx* pCallCtx)
{
    static const SipCallBsmIdx idx(g_OrigCallBsmStateTbl, g_TermCallBsmStateTbl);
    sipCallBsmRun(evt, pCallCtx, idx);
}

void sipCallBsmRun(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, const SipCallBsmTbl& origTbl,
                   const SipCallBsmTbl& termTbl)
{
    const SipCallBsmIdx idx(origTbl, termTbl);
    sipCallBsmRun(evt, pCallCtx, idx);
}

void sipCallBsmRun(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, const SipCallBsmIdx& idx)
{
    if (evt == nullptr || pCallCtx == nullptr)
        return;
    const SipCallId    callId = pCallCtx->callId;
    const SipCallType  type = pCallCtx->callType;
    const SipCallState oldState = pCallCtx->callState;
    if (ULOG_ON(LOG_DEB0, MOD_LIBPS))
        logEvent(callId, type, evt->evtId, oldState);

    if (__builtin_expect(type != sipCallType_Orig && type != sipCallType_Term, 0)) {
        ULOG(LOG_MIN, MOD_LIBPS, kSrc, "callId:0x%lx) invalid call type(%d)", (unsigned long)callId, (int)type);
        return;
    }
    SipCallBsmEvtHandler hdlr = idx.mFind(type, oldState, evt->evtId);
    if (hdlr != nullptr)
        hdlr(evt, pCallCtx);

    if (__builtin_expect(pCallCtx->callId == 0, 0)) {
        ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "callId:0x%lx) call context removed", (unsigned long)callId);
        return;
    }
    const SipCallState newState = pCallCtx->callState;
    if (newState != oldState && ULOG_ON(LOG_DEB0, MOD_LIBPS))
        logMove(callId, oldState, newState);
    // The context names a call here: its row is reported without the
    // public entry's checks.
    if (oldState == sipCallState_Confirmed || newState == sipCallState_Confirmed)
        sipCallSyncLive(pCallCtx->callId);

    // Most events end here: the call goes on and the handler left the user
    // nothing to hear.
    if (!sipCallFlagIsSet(pCallCtx->flags, sipCallFlag_isTerminating) &&
        evt->callEvt.evtId == sipCallEvtId_Unknown)
        return;
    finish(evt, pCallCtx, callId);
}
