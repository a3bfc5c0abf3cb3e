// A header of another extension is read: its listed function is found.
#pragma once
#include "BASE/Util/ULog.h"

class ZConn {
public:
    void onUp() { ULOG_NODE(LOG_MIN, MOD_APP, "Z", "link up"); }
};
