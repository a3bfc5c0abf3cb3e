// Generated into a build tree: not read.
#include "BASE/Util/ULog.h"

void gen(const char* text) { uLogGen(LOG_MIN, "Gen", 1, "%s", text); }
