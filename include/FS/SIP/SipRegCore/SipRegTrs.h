// The registration core as the transaction layer's user of REGISTER
// transactions: the receive, event and trace callbacks and the two send
// helpers of the core and its state machine.
//
// A REGISTER transaction's user pointer holds the id of its binding (0:
// none yet).
#pragma once

#include "FS/SIP/SipCom/SipTrs.h"

// Validates and classifies a new REGISTER, matches or creates its binding
// and answers by itself where no binding decision is needed; otherwise the
// binding's state machine runs it.
void sipRegTrsRecvFn(SipEntity* pEntity, SipTrsId trsId, SipMsgId msgId, SipTpInfo tpInfo, xc8* pEncMsg,
                     xui32 encMsgLen, void* userPtr);
// A transaction event reaches the binding's machine; the transaction ends.
void sipRegTrsEventFn(SipEntity* pEntity, SipTrsId trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                      SipTrsState trsState, void* userPtr);
// Sent and retransmitted copies to the registration trace (received ones
// are traced by the receive callback).
void sipRegTrsTraceFn(SipEntity* pEntity, SipTrsId trsId, SipTraceInfo trcInfo, SipMsgId msgId);

// Builds and sends a bare response; a response it could not send is
// deleted.
Boolean sipRegTrsSendResponse(SipTrsId trsId, xui16 rspCode);
// The same with a reason phrase of its own (null: the default one).
Boolean sipRegTrsSendBare(SipTrsId trsId, xui16 rspCode, const xc8* reason);
// Sends a built response; a final one ends the server transaction. On
// uFalse the message stays with the caller.
Boolean sipRegTrsSend(SipTrsId trsId, SipMsgId msgId);
