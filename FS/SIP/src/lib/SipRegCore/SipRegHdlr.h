// Handlers of the binding state machine, shared by the state table and the
// engine.
#pragma once

#include "FS/SIP/SipRegCore/SipRegBsm.h"

// The last entry of every row: an event the state does not take.
void procOthers(SipRegEvt* evt, SipRegBindCtx* pBinding);
