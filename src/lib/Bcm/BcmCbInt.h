// Shared by the call model's callbacks (BcmSipCb.cpp, BcmSldCb.cpp).
#pragma once

#include "BASE/Com/ComType.h"

// A received or sent SIP text as a log line shows it (secrets masked,
// control bytes escaped), in one static buffer the next call overwrites;
// *pShown is its length. len bytes are read, no terminator needed.
const xc8* bcmCbLogText(const xc8* pMsg, xui32 len, xui32* pShown);
