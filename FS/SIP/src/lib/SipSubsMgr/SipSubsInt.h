// Inside the subscription manager: the parts of an id; the function entry and
// exit lines come from SipFnSpan.
#pragma once

#include "BASE/Util/ULog.h"
#include "FS/SIP/SipCom/SipFnSpan.h"
#include "FS/SIP/SipSubsMgr/SipSubsType.h"

namespace sipsubs {
inline xui8 instOf(SipSubsId id) { return (xui8)(id >> 48); }
inline xi32 uidOf(SipSubsId id) { return (xi32)(xui32)id; }
} // namespace sipsubs
