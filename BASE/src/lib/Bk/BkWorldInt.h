// Helpers shared by the world's sources.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "BASE/Bk/BkWorld.h"

namespace bkw {

constexpr xi32 kSelectMaxFd = 1023;       // fd_set holds 1024 descriptors
constexpr xui32 kFd2RdIdxNum = 2048;

inline timeval msToTv(xui32 ms)
{
    timeval t;
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return t;
}

inline bool tvLess(const timeval& a, const timeval& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

inline bool fdInSelectRange(xi32 fd)
{
    return fd >= 0 && fd <= kSelectMaxFd;
}

// Pointers go into the log lines as 32-bit hex numbers.
inline unsigned int hx(const void* p)
{
    return (unsigned int)(uintptr_t)p;
}

// The world's clock, through the seam.
void clockNow(timeval* now);

} // namespace bkw
