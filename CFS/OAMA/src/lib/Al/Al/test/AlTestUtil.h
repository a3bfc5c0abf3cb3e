// Helpers of the agent tests: a captured process log and a shell command.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"

#include "UTestSupport.h"

namespace altest {

class LogCapture : public ULogCapture {
public:
    explicit LogCapture(unsigned int lev = LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB1 | LOG_DEB2)
        : ULogCapture("altest", lev, MOD_LIBOAMA)
    {
    }
};

} // namespace altest
