// A folder of the product that no one named to the check.
#include <cstdio>

#include "BASE/Util/ULog.h"

void extra(const char* text)
{
    uLogGen(LOG_MIN, "Extra", __LINE__, "%s", text);  // bad
    fprintf(stderr, "%s\n", text);  // bad
}
