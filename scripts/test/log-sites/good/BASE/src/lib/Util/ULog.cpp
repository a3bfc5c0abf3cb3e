// The log's own file: its descriptors, its restart, its terminal lines.
#include <cstdio>
#include <unistd.h>

#include "BASE/Util/ULog.h"

void uLogSiteRestart() { ULogSite::mRestartAll(0); }

void uLogOwnLine(const char* path, const char* line, size_t n)
{
    fprintf(stderr, "[uLog] \"%s\" refused\n", path);
    (void)write(m_destFd, line, n);
}
