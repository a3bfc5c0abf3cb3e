// A stand-in is a program of its own: its console and its log file are
// its own.
#include <cstdio>

#include "BASE/Util/ULog.h"

int main(int argc, char** argv)
{
    snprintf(g_destFile, sizeof(g_destFile), "%s", argc > 1 ? argv[1] : "zz.log");
    fprintf(stderr, "usage: %s <log>\n", argc > 0 ? argv[0] : "zz-sim");
    printf("ready\n");
    ULOG(LOG_MIN, MOD_APP, "ZzSim", "ready");
    return 0;
}
