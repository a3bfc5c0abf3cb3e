// Handlers of the binding state machine, shared by the state table and the
// engine.
#pragma once

#include "FS/SIP/SipRegCore/SipRegBsm.h"

// The last entry of every row: an event the state does not take.
void procOthers(SipRegEvt* evt, SipRegBindCtx* pBinding);

// Builds the answer with rspCode to the binding's pending REGISTER (not
// sent); on success its id is in *pRspMsgId, on failure no message is left.
Boolean sipRegMakeResponse(SipRegBindCtx* pBinding, xui16 rspCode, SipMsgId* pRspMsgId);
// Checks the REGISTER's Authorization answer against the binding's last
// challenge and current authentication item; uTrue raises nonceCnt by one.
Boolean checkDigestRsp(SipRegBindCtx* pBinding, SipMsgId msgId);
