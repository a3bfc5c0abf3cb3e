// Entry and exit lines of one call manager function, at DEB1.
#pragma once

#include "FS/SIP/SipCom/SipFnSpan.h"

using SipCallSpan = SipFnSpan;
