// Only the crash handler's copy of the stack trace is written whole.
#include "BASE/Util/ULog.h"

void BkStackTrace::dumpLogFromLogFile(const char* line)
{
    uLogGen(LOG_CRIT, "BkWorld", __LINE__, "%s", line);
}

void BkStackTrace::chmodFile(const char* file)
{
    uLogGen(LOG_CRIT, "BkWorld", __LINE__, "chmod %s", file);  // bad
}
