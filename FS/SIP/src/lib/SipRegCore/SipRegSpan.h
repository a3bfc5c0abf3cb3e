// Entry and exit lines of one registration core function, at DEB1.
#pragma once

#include "FS/SIP/SipCom/SipFnSpan.h"

using SipRegSpan = SipFnSpan;
