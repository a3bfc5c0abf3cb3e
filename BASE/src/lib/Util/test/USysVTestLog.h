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

// Every level to a file that forked children (also unprivileged ones) append
// to; restored on destruction.
class LogCapture {
public:
    explicit LogCapture(const std::string& name)
    {
        mPath = testing::TempDir() + "usysv_" + name + "_" + std::to_string(getpid()) + ".log";
        unlink(mPath.c_str());
        int fd = open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
            close(fd);
        }
        mOldLev = g_logLev;
        snprintf(mOldDest, sizeof(mOldDest), "%s", g_destFile);
        snprintf(g_destFile, sizeof(g_destFile), "%s", mPath.c_str());
        g_logLev = LOG_FILE | LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 |
                   LOG_DEB1 | LOG_DEB2 | LOG_DEB3;
    }
    ~LogCapture()
    {
        g_logLev = mOldLev;
        snprintf(g_destFile, sizeof(g_destFile), "%s", mOldDest);
        unlink(mPath.c_str());
    }
    std::string text() const
    {
        std::ifstream     in(mPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
    int count(const std::string& s) const
    {
        std::string t = text();
        int         n = 0;
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + s.size()))
            ++n;
        return n;
    }
    void clear() const { truncate(mPath.c_str(), 0); }

private:
    std::string  mPath;
    unsigned int mOldLev;
    char         mOldDest[128];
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
