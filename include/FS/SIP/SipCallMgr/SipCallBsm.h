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

// Dispatches one event on the two constant tables; evt->rslt carries a
// command's verdict, pCallCtx->callId is 0 when the call was removed.
void sipCallBSM(SipCallBsmEvt* evt, SipCallCtx* pCallCtx);
// The same walk over a given pair of tables.
void sipCallBsmRun(SipCallBsmEvt* evt, SipCallCtx* pCallCtx, const SipCallBsmTbl& origTbl,
                   const SipCallBsmTbl& termTbl);

// Enumerator name of a SIP, command or timer event id.
const xc8* STR_SipCallBsmEvt(xui32 evt);
