// Another file of the log's folder is no part of the log's writer.
#include "BASE/Util/ULog.h"

void other() { uLogGen(LOG_MIN, "UOther", 1, "not the log's own line"); }  // bad
