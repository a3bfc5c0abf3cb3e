// An inline member is named with its class.
#pragma once
#include "BASE/Util/ULog.h"

class YConn {
public:
    void onUp() { ULOG_NODE(LOG_MIN, MOD_APP, "Y", "link up"); }
    void onData(const char* text) { ULOG(LOG_MIN, MOD_APP, "Y", "%s", text); }
};
