// The call state machine: one table per call type, rows by call state,
// entries searched in order up to the wildcard that closes every row.
//
// A dispatch runs the matched handler, then replicates a context that was or
// is Confirmed, decides termination, reports the handler's user event and
// ends the call when its release exchange is over. A null handler runs
// nothing and the shared steps still apply.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

constexpr xui32 SIP_CALL_BSM_WILDCARD = 0x12340000;
constexpr xui32 SIP_CALL_BSM_ROW_LEN  = 15;

typedef void (*SipCallBsmEvtHandler)(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);

struct CallStateTblType {
    xui32                evtId;
    SipCallBsmEvtHandler hdlr;
};

typedef CallStateTblType SipCallBsmTbl[sipCallState_Max][SIP_CALL_BSM_ROW_LEN];

extern const SipCallBsmTbl g_OrigCallBsmStateTbl;
extern const SipCallBsmTbl g_TermCallBsmStateTbl;

// The handlers of a pair of tables by call type, state and event, laid out
// once from the rows: a dispatch reads one slot instead of walking a row.
// Each slot holds what the row's first matching entry (its own id or the
// wildcard) names, null for no entry or a null handler. Ids outside the
// known SIP, command and timer ranges walk the row.
class SipCallBsmIdx {
public:
    SipCallBsmIdx(const SipCallBsmTbl& origTbl, const SipCallBsmTbl& termTbl);

    // type must be Orig or Term.
    SipCallBsmEvtHandler mFind(SipCallType type, SipCallState state, xui32 evtId) const
    {
        if ((xui32)state >= (xui32)sipCallState_Max)
            return nullptr;
        xui32 slot = sSlot(evtId);
        if (__builtin_expect(slot < kSlots, 1))
            return mHdlr[type][state][slot];
        return sWalk((*mTbl[type])[state], evtId);
    }

private:
    static constexpr xui32 kCmdBase = sipEvt_Max;
    static constexpr xui32 kCmdCnt = sipCallCmdEvt_ReqAuth - sipCallCmdEvt_Unknown + 1;
    static constexpr xui32 kTmrBase = kCmdBase + kCmdCnt;
    static constexpr xui32 kTmrCnt = sipCallTimerEvt_Sess_expiration_await_expired - sipCallTimerEvt_Unknown + 1;
    static constexpr xui32 kSlots = kTmrBase + kTmrCnt;

    // The slot of an event id, kSlots when it has none.
    static xui32 sSlot(xui32 evtId)
    {
        xui32 low = evtId & ~SIP_CALL_EVT_KIND_MASK;
        switch (evtId & SIP_CALL_EVT_KIND_MASK) {
        case 0:
            return low < (xui32)sipEvt_Max ? low : kSlots;
        case SIP_CALL_EVT_KIND_CMD:
            return low < kCmdCnt ? kCmdBase + low : kSlots;
        case SIP_CALL_EVT_KIND_TMR:
            return low < kTmrCnt ? kTmrBase + low : kSlots;
        default:
            return kSlots;
        }
    }
    // Out of line: unknown ids are rare and the walk would crowd the dispatch.
    __attribute__((noinline)) static SipCallBsmEvtHandler
    sWalk(const CallStateTblType (&row)[SIP_CALL_BSM_ROW_LEN], xui32 evtId);
    void                        mLayOut(xui32 type, const SipCallBsmTbl& tbl);

    const SipCallBsmTbl* mTbl[sipCallType_Max];
    SipCallBsmEvtHandler mHdlr[sipCallType_Max][sipCallState_Max][kSlots];
};

// Dispatches one event on the two constant tables; evt->rslt carries a
// command's verdict, pCallCtx->callId is 0 when the call was removed.
void sipCallBSM(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
// The same dispatch on the handlers of another pair of tables.
void sipCallBsmRun(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, const SipCallBsmIdx& idx);
// The same on a pair of tables laid out for this one dispatch (tests).
void sipCallBsmRun(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, const SipCallBsmTbl& origTbl,
                   const SipCallBsmTbl& termTbl);

// Tells the user an event of the call at once, from inside a handler (no
// message, no event information): what the user's callback commands runs
// before the handler goes on.
void sipCallTell(const SipCallCtx* pCallCtx, SipCallEvtId evtId);

// Enumerator name of a SIP, command or timer event id.
const xc8* STR_SipCallBsmEvt(xui32 evt);
