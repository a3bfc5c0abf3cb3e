// The subscription state machines' engine: the event record, the command and
// timer event ids, the table layout and the dispatch of one event on one
// context with its post-processing (replication, termination, user events).
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"
#include "FS/SIP/SipDlg/SipDlgType.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"

struct SipSubsCtx;

// The top byte of an event id tells its class: 0x00 SipEvt (message and
// transaction events), 0x31 commands, 0x32 timer events.
constexpr xui32 SIP_SUBS_EVT_KIND_MASK = 0xFF000000;
constexpr xui32 SIP_SUBS_EVT_KIND_CMD  = 0x31000000;
constexpr xui32 SIP_SUBS_EVT_KIND_TMR  = 0x32000000;

enum SipSubsCmdEvt : xui32 {
    sipSubsCmdEvt_Unknown      = 0x31000000,
    sipSubsCmdEvt_Subscribe    = 0x31000001,
    sipSubsCmdEvt_Unsubscribe  = 0x31000002,
    sipSubsCmdEvt_AcceptNotify = 0x31000003,
    sipSubsCmdEvt_RejectNotify = 0x31000004,
    sipSubsCmdEvt_Accept       = 0x31000005,
    sipSubsCmdEvt_Reject       = 0x31000006,
    sipSubsCmdEvt_Notify       = 0x31000007,
    sipSubsCmdEvt_ReqAuth      = 0x31000008,
    sipSubsCmdEvt_Max          = 0x31000009,
};

// Timer event = Subs_refresh + the timer's slot.
enum SipSubsTimerEvt : xui32 {
    sipSubsTimerEvt_Unknown               = 0x32000000,
    sipSubsTimerEvt_Subs_refresh          = 0x32000001,
    sipSubsTimerEvt_Refresh_await_expired = 0x32000002,
    sipSubsTimerEvt_Term_await_expired    = 0x32000003,
    sipSubsTimerEvt_Auth_await_expired    = 0x32000004,
    sipSubsTimerEvt_Notify_await          = 0x32000005,
    sipSubsTimerEvt_Max                   = 0x32000006,
};

// Built on the caller's stack, zeroed before use. subsEvt.evtId 0 reports
// nothing; rslt is written by a handler only on failure.
struct SipSubsBsmEvt {
    xui32      evtId; // SipEvt, SipSubsCmdEvt or SipSubsTimerEvt
    SipMsgId   msgId;
    SipDlgId   dlgId;
    SipTpInfo* pTpInfo;
    SipMethod  method;
    SipRspCls  rspCls;
    xui16      rspCode;
    xc8*       pEncMsg;
    xui32      encMsgLen;
    SipSubsEvt subsEvt;
    SipRtn     rslt;
};

typedef void (*SipSubsBsmEvtHandler)(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);

// Closes every row: the state's default handler.
constexpr xui32 SIP_SUBS_BSM_WILDCARD = 0x12340000;
constexpr xui32 SIP_SUBS_BSM_ROW_LEN  = 15;
// One row per SipSubsState, Null to Terminated.
constexpr xui32 SIP_SUBS_BSM_ROW_NUM = 7;

struct SubsStateTblType {
    xui32                evtId;
    SipSubsBsmEvtHandler hdlr;
};
typedef SubsStateTblType SipSubsBsmTbl[SIP_SUBS_BSM_ROW_NUM][SIP_SUBS_BSM_ROW_LEN];

extern const SipSubsBsmTbl g_NotifierBsmStateTbl;
extern const SipSubsBsmTbl g_SubscriberBsmStateTbl;

// Runs one event on a context found or created by the caller; a command
// reads evt->rslt afterwards.
void sipSubsBSM(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
// The same over tables of the caller's (tests).
void sipSubsBsmRun(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx, const SipSubsBsmTbl& subscriberTbl,
                   const SipSubsBsmTbl& notifierTbl);
