// Growth of the timer pool comes with load.
#include "BASE/Util/ULog.h"

void BkTTmFreeList::mGrow(unsigned int n) { uLogGen(LOG_MIN, "BkTTm", __LINE__, "grow %u", n); }  // bad
