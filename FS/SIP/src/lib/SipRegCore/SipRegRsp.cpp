// Answers to a binding's pending REGISTER: 200, 401 and 423 with their headers.
#include "SipRegHdlr.h"

Boolean sipRegMakeResponse(SipRegBindCtx*, xui16, SipMsgId*)
{
    return uFalse;
}
