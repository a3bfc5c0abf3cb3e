// A benchmark drives the log's descriptors itself: not read.
#include <cstdio>

#include "BASE/Util/ULog.h"

int main()
{
    m_destFd = -1;
    printf("lines per second: %d\n", 0);
    return 0;
}
