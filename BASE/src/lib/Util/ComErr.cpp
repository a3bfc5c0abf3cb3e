#include <cstdarg>
#include <cstdio>

#include "BASE/Com/ComType.h"

GenErrorData errorData;

void genErrSet(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errorData.string, sizeof(errorData.string), fmt, ap);
    va_end(ap);
}
