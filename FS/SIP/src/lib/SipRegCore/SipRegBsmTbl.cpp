// The binding state machine's table and the handler of events a state does
// not take.
#include "BASE/Util/ULog.h"
#include "SipRegHdlr.h"
#include "SipRegSpan.h"

namespace {
const char kSrc[] = "SipRegBsmTbl.cpp";
} // namespace

// The rows follow the order of the state labels, and each ends with the wildcard that leads to
// procOthers. A REGISTER is taken in Null, Challenging and Registered; in the other three states
// the user's decision or the end of the binding is due, so it falls through to the wildcard. A new
// command has to be added to each state that should accept it.
const SipRegBsmTbl g_RegBindStateTbl = {
    /* sipRegBindState_Null */
    {{sipEvt_REGISTER, procInitialRegi}, {SIP_REG_BSM_WILDCARD, procOthers}},
    /* sipRegBindState_Registering */
    {{sipRegCmdEvt_AcceptBinding, procAcceptBinding},
     {sipRegCmdEvt_ReqAuth, procAuthRegi},
     {sipRegCmdEvt_RejectBinding, procRejectBinding},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {SIP_REG_BSM_WILDCARD, procOthers}},
    /* sipRegBindState_Challenging */
    {{sipEvt_REGISTER, procAuthRspRegi},
     {sipRegCmdEvt_RejectBinding, procRejectBinding},
     {sipRegTimerEvt_Reg_await_expired, procRegAwaitExpired},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {sipRegCmdEvt_ReqAuth, procAuthRegi},
     {SIP_REG_BSM_WILDCARD, procOthers}},
    /* sipRegBindState_Authenticated */
    {{sipRegCmdEvt_AcceptBinding, procAcceptBinding},
     {sipRegCmdEvt_RejectBinding, procRejectBinding},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {SIP_REG_BSM_WILDCARD, procOthers}},
    /* sipRegBindState_Registered */
    {{sipEvt_REGISTER, procReDeRegi},
     {sipRegTimerEvt_Refresh_await_expired, procRefreshAwaitExpired},
     {sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {sipRegCmdEvt_AcceptBinding, procAcceptBinding},
     {SIP_REG_BSM_WILDCARD, procOthers}},
    /* sipRegBindState_Deregistered */
    {{sipRegCmdEvt_Respond, procRespond},
     {sipEvt_TrsServerTimeOut, procSrvTrTimeout},
     {SIP_REG_BSM_WILDCARD, procOthers}},
};

// Leaves the binding untouched: no state change, no response and no timer. The sender learns of
// the refusal only through the event.
void procOthers(SipRegEvt* evt, SipRegBindCtx* pBinding)
{
    SipRegSpan span(kSrc, "procOthers", __LINE__);
    if (pBinding == nullptr || evt == nullptr) {
        ULOG(LOG_DEB2, MOD_LIBPS, kSrc, "%s is NULL", pBinding == nullptr ? "pBinding" : "evt");
        return;
    }
    ULOG(LOG_DEB0, MOD_LIBPS, kSrc, "unexpected case (bindId:0x%lx event:%s state:%s)",
         (unsigned long)pBinding->bindId, STR_SipRegEvt(evt->evtId), STR_SipRegBindState(pBinding->bindState));
    // A REGISTER is reported to the user as InvalidReg and a command gets its result, for example
    // ReqAuth in Authenticated returns sipRtn_Unexpected. A late timer is only logged.
    if (evt->evtId == sipEvt_REGISTER)
        evt->bindEvt = sipRegBindEvt_InvalidReg;
    else if ((evt->evtId & SIP_REG_EVT_KIND_MASK) == SIP_REG_EVT_KIND_CMD)
        evt->rslt = sipRtn_Unexpected;
}
