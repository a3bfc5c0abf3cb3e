// A small in-memory message text store behind the message API, for the
// stack's tests: start line, header lines, Via records and the body, under
// ids of the real message store.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"

namespace sipstub {
// Makes sipMsgGetHoldNum fail while on: the store loses its message table.
void failHoldNum(bool on);
// Decodes started, whatever their outcome.
extern int  gDecodeCalls;
void reset();
} // namespace sipstub
