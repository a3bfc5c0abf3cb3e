// Handlers of the binding state machine, shared by the state table and the
// engine.
#pragma once

#include "FS/SIP/SipRegCore/SipRegBsm.h"

// The last entry of every row: an event the state does not take.
void procOthers(SipRegEvt* evt, SipRegBindCtx* pBinding);

// Builds the answer with rspCode to the binding's pending REGISTER (not
// sent); on success its id is in *pRspMsgId, on failure no message is left.
// A 423 that cannot carry its Min-Expires comes back as a bare 500.
Boolean sipRegMakeResponse(SipRegBindCtx* pBinding, xui16 rspCode, SipMsgId* pRspMsgId);
// Checks the REGISTER's Authorization answer against the binding's last
// challenge and current authentication item; uTrue raises nonceCnt by one.
Boolean checkDigestRsp(SipRegBindCtx* pBinding, SipMsgId msgId);
// The current authentication item, or null (one MIN line) when its index is
// outside the row's items or not below the count announced.
const SipAuthInfo* sipRegCurrAuthItem(const SipRegBindCtx* pBinding);
// Argument checks with their log lines, written for the calling file: a
// null binding (DEB2), a binding without an id (MIN), a message id of 0 (MIN).
bool sipRegNoBinding(const SipRegBindCtx* pBinding, const char* src);
bool sipRegNoBindingOrMsg(const SipRegBindCtx* pBinding, SipMsgId msgId, const char* src);
