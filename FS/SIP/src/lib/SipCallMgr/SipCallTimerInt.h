// Inside the call manager: the ownership check of a stored timer id.
#pragma once

#include "FS/SIP/SipCallMgr/SipCallType.h"

namespace sipcall {
// uTrue when timer tmVal still carries call callId's timer id: the event
// world reuses ids once a timer has ended.
Boolean isValidTimerId(SipCallId callId, SipCallTimerId id, xui32 tmVal);
} // namespace sipcall
