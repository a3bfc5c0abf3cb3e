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

xui32 genErrPutInt(xui32 at, xi64 value)
{
    xc8  digits[24];
    int  n = 0;
    xui64 v = value < 0 ? (xui64)0 - (xui64)value : (xui64)value;
    do {
        digits[n++] = (xc8)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        digits[n++] = '-';
    constexpr xui32 kLast = sizeof(errorData.string) - 1;
    while (n > 0 && at < kLast)
        errorData.string[at++] = digits[--n];
    return at;
}
