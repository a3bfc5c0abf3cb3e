// Segment keys registered in the configuration store.
#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/SCDM/Scfg/Scfg.h"

// Fetches a segment key by name from the configuration store and gives 0 for a null name or a
// failed lookup, so callers must take 0 as "no key".
static const char* const kSrc = "IpcUtilShmKey.cpp";

xui32 ipcUtilReadShmKey(const xc8* keyName)
{
    if (keyName == nullptr) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilReadShmKey> Invalid NULL input");
        return 0;
    }
    xui32 key = 0;
    if (scfgGetShmKey(keyName, &key) != scfgRtnSucc) {
        ULOG(LOG_MIN, MOD_LIBIPCA, kSrc, "<ipcUtilReadShmKey> scfgGetShmKey(%s) Fail", keyName);
        return 0;
    }
    return key;
}
