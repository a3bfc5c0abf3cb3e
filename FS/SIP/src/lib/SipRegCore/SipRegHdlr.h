// Handlers of the binding state machine, shared by the state table and the
// engine.
#pragma once

#include <cstring>

#include "BASE/Util/USipMask.h"
#include "FS/SIP/SipRegCore/SipRegBsm.h"

// Received text for a log line: masked and escaped. Build it only inside a
// line's arguments, which are evaluated only when the line is written.
struct LogText {
    xc8 mBuf[SIP_REG_CONTACT_LEN * 2];
    LogText(const xc8* text, size_t len) { sipMsgUtilLogText(text, (xui32)len, mBuf, sizeof(mBuf)); }
    explicit LogText(const xc8* text) : LogText(text, text != nullptr ? strlen(text) : 0) {}
};

// Handlers of the rows, by the event they take.
void procInitialRegi(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procAcceptBinding(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procRejectBinding(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procAuthRegi(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procAuthRspRegi(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procRegAwaitExpired(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procRefreshAwaitExpired(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procReDeRegi(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procRespond(SipRegEvt* evt, SipRegBindCtx* pBinding);
void procSrvTrTimeout(SipRegEvt* evt, SipRegBindCtx* pBinding);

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
// A null pointer (DEB2), a null or empty text (DEB2), a binding id of 0
// (MIN): true with its line, written for the calling file.
bool sipRegNullArg(const void* p, const char* name, const char* src);
bool sipRegEmptyArg(const xc8* s, const char* name, const char* src);
bool sipRegZeroId(SipRegBindId bindId, const char* src);
bool sipRegNoBindingOrMsg(const SipRegBindCtx* pBinding, SipMsgId msgId, const char* src);
