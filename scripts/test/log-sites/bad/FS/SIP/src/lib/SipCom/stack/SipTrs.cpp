// A whole line on the path of every received message: not listed.
#include "BASE/Util/ULog.h"

void sipTrsRecv(const char* text)
{
    ULOG_NODE(LOG_MIN, MOD_APP, "SipTrs", "received %s", text);  // bad
    ULOG_NODE_IF(text[0] == 'I', LOG_MIN, MOD_APP, "SipTrs", "received %s", text);  // bad
}
