// The binding state machine: the event record, the command and timer event
// ids, the state table and the engine that runs one event on one binding.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

// The top byte tells the class of an event id: 0x00 SipEvt, 0x11 command,
// 0x12 timer.
constexpr xui32 SIP_REG_EVT_KIND_MASK  = 0xFF000000u;
constexpr xui32 SIP_REG_EVT_KIND_CMD   = 0x11000000u;
constexpr xui32 SIP_REG_EVT_KIND_TMR   = 0x12000000u;
// Ends every row of the state table: matches any event.
constexpr xui32 SIP_REG_BSM_WILDCARD   = 0x12340000u;
constexpr xui32 SIP_REG_BSM_ROW_LEN    = 10;

enum SipRegCmdEvt : xui32 {
    sipRegCmdEvt_Unknown       = 0x11000000,
    sipRegCmdEvt_AcceptBinding = 0x11000001,
    sipRegCmdEvt_RejectBinding = 0x11000002,
    sipRegCmdEvt_ReqAuth       = 0x11000003,
    sipRegCmdEvt_Respond       = 0x11000004,
    sipRegCmdEvt_Max           = 0x11000005,
};

enum SipRegTimerEvt : xui32 {
    sipRegTimerEvt_Unknown               = 0x12000000,
    sipRegTimerEvt_Reg_await_expired     = 0x12000001,
    sipRegTimerEvt_Refresh_await_expired = 0x12000002,
    sipRegTimerEvt_Max                   = 0x12000003,
};

// Built and zeroed by the caller; the handler sets the last four fields.
struct SipRegEvt {
    xui32         evtId;   // SipEvt, SipRegCmdEvt or SipRegTimerEvt
    SipMsgId      msgId;   // the REGISTER, or a command's response (0: built here)
    SipTrsId      trsId;
    SipTpInfo*    pTpInfo; // null unless a message was received
    xui16         rspCode; // a command without a message
    xc8*          pEncMsg;
    xui32         encMsgLen;
    SipRegBindEvt bindEvt; // the user event to report, 0 for none
    Boolean       removeBind;
    SipRtn        rslt;    // read back by a command
    SipRegBindId  replaceBindId;
};

typedef void (*SipRegEvtHandler)(SipRegEvt* evt, SipRegBindCtx* pBinding);

struct BindStateTblType {
    xui32            evtId; // 0 with no handler: an unused entry
    SipRegEvtHandler hdlr;
};

typedef BindStateTblType SipRegBsmTbl[sipRegBindState_Max][SIP_REG_BSM_ROW_LEN];

// One row per SipRegBindState, entries in search order; read-only.
extern const SipRegBsmTbl g_RegBindStateTbl;

// Runs one event on one binding: the handler of the current state, the user
// event, the removal it asked for, the replaced binding's deregistration;
// a binding that still exists afterwards is reported to the mate.
void sipRegBindBSM(SipRegEvt* evt, SipRegBindCtx* pBinding);
// The same over another table (tests).
void sipRegBindBsmRun(SipRegEvt* evt, SipRegBindCtx* pBinding, const SipRegBsmTbl& tbl);

// Reports the binding's row to the replication client as changed.
Boolean sipRegSyncBindCtx(SipRegBindCtx* pBinding);

// Name of a SipEvt, SipRegCmdEvt or SipRegTimerEvt.
const xc8* STR_SipRegEvt(xui32 evt);
