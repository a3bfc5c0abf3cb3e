// Test helpers of the System V wrappers: routes the process log into a file
// of the test's own and reads it back; finds a key in /proc/sysvipc.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BASE/Util/ULog.h"

#include "UTestSupport.h"

// Every level to a file that forked children (also unprivileged ones) append
// to; restored on destruction.
class LogCapture : public ULogCapture {
public:
    explicit LogCapture(const std::string& name) : ULogCapture(("usysv_" + name).c_str(), kAllLevels) {}
};

// The perms column (octal) of a key's line in /proc/sysvipc/shm or /sem;
// -1 when the key has no object.
inline int sysvipcPerms(const char* file, int key)
{
    std::ifstream in(file);
    std::string   line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        long               k, id;
        std::string        perms;
        if ((ls >> k >> id >> perms) && k == key)
            return static_cast<int>(std::stol(perms, nullptr, 8));
    }
    return -1;
}
