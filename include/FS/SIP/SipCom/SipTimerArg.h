// The argument a SIP layer stored with a wheel timer, read back.
#pragma once

#include <cstring>

#include "BASE/Bk/BkTTm.h"

// Copies the timer's argument into *out, zero-padded: another component's
// argument may be shorter. False when the timer carries none.
template <class Arg> bool sipTimerArgOf(const BkTTm& t, Arg* out)
{
    if (t.mArg == nullptr || t.mArgSize == 0)
        return false;
    *out = Arg{};
    memcpy(out, t.mArg, t.mArgSize < sizeof(Arg) ? t.mArgSize : sizeof(Arg));
    return true;
}
