// Steps the handlers of both subscription machines share, the shared
// handlers (transaction timeouts, timers) and the default handler of every
// state; the state tables name them. Internal to the manager.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"
#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

namespace sipsubs {

inline unsigned long sid(const SipSubsCtx* c) { return (unsigned long)c->subsId; }
inline bool isCmd(const SipSubsBsmEvt* evt) { return (evt->evtId & SIP_SUBS_EVT_KIND_MASK) == SIP_SUBS_EVT_KIND_CMD; }
inline bool isTimer(const SipSubsBsmEvt* evt) { return (evt->evtId & SIP_SUBS_EVT_KIND_MASK) == SIP_SUBS_EVT_KIND_TMR; }
// A received request: the SIP events below the response events (a
// transaction event carries no message).
inline bool isReq(const SipSubsBsmEvt* evt) { return evt->evtId != 0 && evt->evtId < sipEvt_Trying; }
inline bool isRsp(const SipSubsBsmEvt* evt) { return evt->evtId >= sipEvt_Trying && evt->evtId <= sipEvt_Release; }

// Every handler's prologue: a null event or context, or a removed context,
// is logged and gives false.
bool valid(const SipSubsBsmEvt* evt, const SipSubsCtx* pSubsCtx, const char* src);
// valid, then the received message's dialog and id.
bool validMsg(const SipSubsBsmEvt* evt, const SipSubsCtx* pSubsCtx, const char* src);
// Sends the message the user built for a command on the context's dialog.
// On failure rslt says why (InvalidMsg: no message, InternalErr: no dialog,
// TransportFail: the send failed and the message is deleted) and the caller
// changes nothing.
bool sendCmdMsg(SipSubsBsmEvt* evt, const SipSubsCtx* pSubsCtx, const char* src);
// Answers the received request with a response the manager builds, on the
// event's dialog; best effort (a failed send is only logged).
bool answer(const SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx, xui16 rspCode, const char* src);
// The user event of this run, in a zeroed record; its information is set by
// the caller afterwards.
inline SipSubsEvt& raise(SipSubsBsmEvt* evt, SipSubsEvtId id)
{
    evt->subsEvt = SipSubsEvt{};
    evt->subsEvt.evtId = id;
    return evt->subsEvt;
}
// The first reason wins.
void setUnsubsRsn(SipSubsCtx* pSubsCtx, SipSubsUnsubsRsn rsn, const char* src);
// The first Expires header as a decimal number; -1 without a message or one.
xi64 getExpires(SipMsgId msgId);

// The seven exchanges a subscription waits for before it may end.
bool waitingFor(const SipSubsFlags& f);
void clearWaitFlags(SipSubsFlags& f);
// The seven as "T"/"F" in the termination wait's line.
void logWaitFlags(const SipSubsCtx* pSubsCtx, const char* src);

// Shared handlers.
void procTrsTimeout(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procServerTrsTimeout(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procSubsTimerEvt(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);

// The default handler of each state: a command gets BadState, a request
// 400, a timer event and a response are dropped (some logged).
void procEvtNull_N(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtSubscribing_N(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtSubscribed_N(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtUnsubscribing_N(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtRejected_N(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtChallenging_N(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtNull_S(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtSubscribing_S(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtSubscribed_S(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtUnsubscribing_S(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtRejected_S(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtChallenging_S(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);
void procEvtTerminated(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx);

} // namespace sipsubs
