// The timer wheel runs per message: only ULOG there.
#include "BASE/Util/ULog.h"

void BkTTmEntity::mInit(unsigned int tick)
{
    ULOG_NODE(LOG_CRIT, MOD_APP, "BkTTm", "wheel built: tick=%u", tick);
}

unsigned int BkTTmEntity::mInsert(unsigned int offset)
{
    uLogGen(LOG_MIN, "BkTTm", __LINE__, "offset=%u", offset);  // bad
    return offset;
}

void BkTTmEntity::mPrint(unsigned int lev, const char* pFile, int line)
{
    uLogGen(lev, pFile, line, "a dump at the caller's level");  // bad
}
