// A header's macro could take ULOG_NODE anywhere it is included.
#pragma once
#include "BASE/Util/ULog.h"

#define Y_NODE(...) ULOG_NODE(LOG_MIN, MOD_APP, "Y", __VA_ARGS__)  // bad
#define Y_NAME ULOG_NODE  // bad
#define Y_PASTED ULOG_NO##DE  // bad
