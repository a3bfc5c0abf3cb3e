// The five one-shot timers of a subscription context on the timing wheel.
// An expiry clears its slot and runs the timer event through the engine.
#pragma once

#include "FS/SIP/SipSubsMgr/SipSubsBsm.h"
#include "FS/SIP/SipSubsMgr/SipSubsCtx.h"

// Arms timer id after expires seconds (100 ms resolution), cancelling the
// slot's running timer first. The two refresh timers of a context marked
// dontRefresh are not armed (uTrue). 0 seconds or an id of 5 or more fail.
Boolean sipSubsSetTimer(SipSubsCtx* pSubsCtx, SipSubsTimerId id, xui32 expires);
// The same in milliseconds at 10 ms resolution.
Boolean sipSubsSetTimer_MSec(SipSubsCtx* pSubsCtx, SipSubsTimerId id, xui32 expires);
// Cancels timer id, or all five for sipSubsTimerId_Max. A slot whose id the
// wheel has meanwhile given to another timer keeps it and cancels nothing.
Boolean sipSubsCancelTimer(SipSubsCtx* pSubsCtx, SipSubsTimerId id);
// Whether slot id holds a running timer this process armed for the context
// (a number the mate's process gave does not); logs nothing.
Boolean sipSubsTimerIsOwn(const SipSubsCtx* pSubsCtx, SipSubsTimerId id);

// The engine an expiry runs (sipSubsBSM); tests replace it.
inline void (*g_sipSubsTimerBsm)(SipSubsBsmEvt* evt, SipSubsCtx* pSubsCtx) = sipSubsBSM;
