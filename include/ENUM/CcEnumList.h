// Helpers over the X(name, value) lists of the CSCF enumerations: each
// list makes both the enumeration and its printer, so a name and its text
// cannot drift apart.
#pragma once

#include "BASE/Com/ComType.h"

#define CC_ENUM_ITEM(name, value) name = value,
#define CC_ENUM_NAME_CASE(name, value) \
    case name:                          \
        return #name;
#define CC_ENUM_COUNT(name, value) +1
