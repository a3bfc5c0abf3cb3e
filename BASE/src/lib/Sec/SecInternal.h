// Helpers shared by the security sources; not part of the public headers.
#pragma once

#include <cstring>

#include "BASE/Com/ComType.h"

// Wipes key material in a way the optimiser may not drop.
inline void secWipe(void* p, xsize_t len)
{
    if (p != nullptr && len != 0)
        explicit_bzero(p, len);
}
