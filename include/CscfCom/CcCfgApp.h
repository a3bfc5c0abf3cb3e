// Settings of the CSCF libraries read from the configuration store, each
// with a default of the caller's.
#pragma once

#include "BASE/Com/ComType.h"

// The shared-memory key the store holds under name, else defaultVal (also
// while the store is not open). Callers convert it to key_t.
xui32 ccGetShmFromSysParam(const xc8* shmKey, xui32 DefaultVal);
