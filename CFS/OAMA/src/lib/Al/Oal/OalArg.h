// Argument checks shared by the agent entry's functions.
#pragma once

#include <initializer_list>
#include <utility>

#include "BASE/Util/ULog.h"

// Logs "invalid parameter(<name>=null)" for the first missing argument and
// tells whether there was one.
inline bool oalNullArg(const char* src, std::initializer_list<std::pair<const void*, const char*>> args)
{
    for (const auto& a : args) {
        if (a.first == nullptr) {
            ULOG(LOG_MIN, MOD_LIBOAMA, src, "invalid parameter(%s=null)", a.second);
            return true;
        }
    }
    return false;
}
