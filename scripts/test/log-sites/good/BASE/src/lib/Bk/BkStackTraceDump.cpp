// The crash handler copies the debugger's stack trace whole, once per crash.
#include "BASE/Util/ULog.h"

void BkStackTrace::dumpLogFromLogFile(const char* line)
{
    uLogGen(LOG_CRIT, "BkWorld", __LINE__, "%s", line);
}
