// A small in-memory message store behind the message API, for the stack's
// tests: start line, header lines, Via records and the body.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"

namespace sipstub {
// Makes sipMsgGetHoldNum fail while set.
extern bool gFailHoldNum;
// Decodes started, whatever their outcome.
extern int  gDecodeCalls;
void reset();
} // namespace sipstub
