// A file of the log's folder that is not the log's writer writes its lines
// through ULOG.
#include "BASE/Util/ULog.h"

void other() { ULOG(LOG_MIN, MOD_APP, "UOther", "through the limit"); }
