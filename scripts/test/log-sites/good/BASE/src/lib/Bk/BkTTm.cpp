// The wheel's set-up is listed; its dump goes through the limited log.
#include "BASE/Util/ULog.h"

void BkTTmEntity::mInit(unsigned int tick)
{
    ULOG_NODE(LOG_CRIT, MOD_APP, "BkTTm", "wheel built: tick=%u", tick);
}

void BkTTmEntity::mPrint(unsigned int lev, const char* pFile, int line)
{
    ULOG_AT(lev, MOD_APP, pFile, line, "a dump at the caller's level");
    uLogGen(LOG_DEB0, pFile, line, "below WARN");
}
