// The part of the message API the stack's tests still take from a stand-in
// (the message type), over the real store's raw values.
#pragma once

#include "FS/SIP/SipCom/SipMsgApi.h"

namespace sipstub {
// Makes sipMsgGetHoldNum fail while on: the store loses its message table.
void failHoldNum(bool on);
// Releases every message still held.
void reset();
} // namespace sipstub
