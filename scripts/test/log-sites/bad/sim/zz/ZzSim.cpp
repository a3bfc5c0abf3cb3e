// A stand-in's console is its own; the log's rules are the product's.
#include <cstdio>

#include "BASE/Util/ULog.h"

int main(int argc, char** argv)
{
    fprintf(stderr, "usage: %s\n", argc > 0 ? argv[0] : "zz-sim");
    printf("ready\n");
    uLogSiteRestart();  // bad
    return 0;
}
