// Messages between the CSCF data handlers and the call processes.
#pragma once

#include <cstddef>

#include "BASE/Com/ComType.h"
#include "ENUM/CscfComENUM.h"

// A table of the system-parameter segment changed; readers reload what
// depends on it.
constexpr xui32 CSCF_nfShmInfo = 0x03950e3e;

struct CSCF_nfShmInfoType {
    B_sysParaType mSysParaType;
};
static_assert(sizeof(CSCF_nfShmInfoType) == 4 && offsetof(CSCF_nfShmInfoType, mSysParaType) == 0,
              "CSCF_nfShmInfoType is a message format");
