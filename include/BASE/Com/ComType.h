// Scalar aliases, Boolean and the container error record shared by every
// library of the node.
#pragma once

#include <cstddef>
#include <cstdint>

typedef char               xc8;
typedef unsigned char      xuc8;
typedef int8_t             xi8;
typedef uint8_t            xui8;
typedef int16_t            xi16;
typedef uint16_t           xui16;
typedef int32_t            xi32;
typedef uint32_t           xui32;
typedef int64_t            xi64;
typedef uint64_t           xui64;
typedef long               xlong;
typedef unsigned long      xulong;
typedef float              xf32;
typedef double             xf64;
typedef size_t             xsize_t;
typedef ptrdiff_t          xptrdiff_t;

// Four bytes in every shared-memory layout; distinct from int and bool so
// that overloads (the log stream) can tell them apart.
enum Boolean : int32_t { uFalse = 0, uTrue = 1 };
static_assert(sizeof(Boolean) == 4, "Boolean is 4 bytes in shared layouts");

// Text of the last failure inside the containers and shared-memory
// primitives. code and index are never written.
struct GenErrorData {
    xi32 code;
    xi32 index;
    xc8  string[1024];
};

extern GenErrorData errorData;

// The one way to write errorData: bounded printf-style formatting that
// replaces the previous text, cut at 1023 characters.
void genErrSet(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same texts written piece by piece, for failures on lookup paths where
// a format pass would cost more than the lookup: each piece goes at
// position at of errorData.string and gives the position after it, cut at
// 1023 characters as genErrSet cuts; genErrEnd closes the text.
xui32       genErrPutInt(xui32 at, xi64 value);
inline xui32 genErrPut(xui32 at, const char* text)
{
    constexpr xui32 kLast = sizeof(errorData.string) - 1;
    xui32           n = (xui32)__builtin_strlen(text);
    if (at >= kLast)
        return kLast;
    if (n > kLast - at)
        n = kLast - at;
    __builtin_memcpy(errorData.string + at, text, n);
    return at + n;
}
inline void genErrEnd(xui32 at)
{
    errorData.string[at < sizeof(errorData.string) ? at : sizeof(errorData.string) - 1] = 0;
}
// pre, a decimal number, post: "ele(%d) is Not Used" and its kind.
inline void genErrSetNum(const char* pre, xi64 num, const char* post)
{
    genErrEnd(genErrPut(genErrPutInt(genErrPut(0, pre), num), post));
}
