// Settings of the CSCF libraries from the configuration store.
#include "CscfCom/CcCfgApp.h"

#include "CFS/SCDM/Scfg/Scfg.h"

xui32 ccGetShmFromSysParam(const xc8* shmKey, xui32 DefaultVal)
{
    xui32 key = 0;
    if (scfgGetShmKey(shmKey, &key) != scfgRtnSucc)
        return DefaultVal;
    return key;
}
