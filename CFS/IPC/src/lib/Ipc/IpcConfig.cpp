// The factory of the messaging configuration source and the process's one
// source.
#include <cstdlib>

#include "BASE/Util/ULog.h"
#include "CFS/IPC/Ipc/IpcConfig.h"

// Picks the configuration source once per process: the environment if X_CLUST_L is set, even to
// nothing, else Scfg, with a dummy when Scfg gives none.
static const char* const kSrc = "IpcConfig.cpp";

IpcConfigBase* IpcConfigFactory::makeIpcConfigBase()
{
    if (getenv("X_CLUST_L") != nullptr) {
        ULOG(LOG_CRIT, MOD_APP, kSrc, "IpcConfigFactory::makeIpcConfigBase from env");
        return IpcConfigFromEnv::create();
    }
    ULOG(LOG_CRIT, MOD_APP, kSrc, "IpcConfigFactory : makeIpcConfigBase from Scfg");
    IpcConfigBase* c = IpcConfigFromScfg::create();
    if (c != nullptr)
        return c;
    return new IpcConfigFromDummy();
}

IpcConfigBase* ipcUtilConfig()
{
    // Made at the first call; changing X_CLUST_L later has no effect.
    static IpcConfigBase* config = IpcConfigFactory::makeIpcConfigBase();
    return config;
}
