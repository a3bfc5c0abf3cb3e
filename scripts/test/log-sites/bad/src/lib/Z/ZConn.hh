// A header of another extension.
#pragma once
#include "BASE/Util/ULog.h"

class ZConn {
public:
    void onData(const char* text) { uLogGen(LOG_MAJ, "ZConn", __LINE__, "%s", text); }  // bad
};
