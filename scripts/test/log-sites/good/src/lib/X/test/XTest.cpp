// Tests drive the log as they need: not read.
#include <cstdio>

#include "BASE/Util/ULog.h"

void xTest(const char* text)
{
    uLogSiteRestart();
    fprintf(stderr, "%s\n", text);
    uLogGen(LOG_MIN, "XTest", 1, "%s", text);
    m_destFd = -1;
}
