// The check of a REGISTER's digest answer (RFC 2617, RFC 3310).
#include "SipRegHdlr.h"

Boolean checkDigestRsp(SipRegBindCtx*, SipMsgId)
{
    return uFalse;
}
