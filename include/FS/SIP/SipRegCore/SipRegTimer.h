// The two timers of a binding (reg-await after a challenge, refresh-await
// of a registration) on the event world's timing wheel.
#pragma once

#include "BASE/Bk/BkTTm.h"
#include "FS/SIP/SipRegCore/SipRegBindCtx.h"

enum SipRegTimerId : xi32 {
    sipRegTimerId_unknown       = 0,
    sipRegTimerId_reg_await     = 1, // id in reg_await_timer
    sipRegTimerId_refresh_await = 2, // id in refresh_await_timer
    sipRegTimerId_all           = 3, // cancelling only
    sipRegTimerId_max           = 4,
};

// The argument every binding timer carries, copied by the wheel.
struct SipRegTimerArg {
    SipRegBindId  bindId;
    SipRegTimerId timerId;
    xui8          pad[4];
};
static_assert(sizeof(SipRegTimerArg) == 16);

constexpr xui32 SIP_REG_AWAIT_SEC = 5; // reg-await after a 401

const xc8* STR_SipRegTimerId(SipRegTimerId id);

// Arms the timer for expires seconds, replacing a running one of its kind.
Boolean sipRegSetTimer(SipRegBindCtx* pBinding, SipRegTimerId id, xui32 expires);
// Cancels one kind, or both; a stored id that is no longer this binding's
// timer is left alone.
void    sipRegCancelTimer(SipRegBindCtx* pBinding, SipRegTimerId id);
// The wheel's handler: the expiry as a timer event of the binding.
Boolean sipRegHandleTimer(BkTTm* pTTm);
