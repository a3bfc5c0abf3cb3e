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

namespace altest {

class LogCapture {
public:
    explicit LogCapture(unsigned int lev = LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB1 |
                                           LOG_DEB2)
    {
        snprintf(mPath, sizeof(mPath), "/tmp/altest-%d.log", (int)getpid());
        unlink(mPath);
        mLev = g_logLev;
        mMask = g_procMask;
        memcpy(mFile, g_destFile, sizeof(mFile));
        snprintf(g_destFile, sizeof(g_destFile), "%s", mPath);
        g_logLev = LOG_FILE | lev;
        g_procMask = MOD_LIBOAMA;
    }
    ~LogCapture()
    {
        g_logLev = mLev;
        g_procMask = mMask;
        memcpy(g_destFile, mFile, sizeof(mFile));
        unlink(mPath);
    }
    std::string text() const
    {
        std::ifstream     f(mPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    int  count(const std::string& piece) const
    {
        std::string t = text();
        int         n = 0;
        for (size_t p = t.find(piece); p != std::string::npos; p = t.find(piece, p + piece.size()))
            n++;
        return n;
    }
    void clear() const { unlink(mPath); }

private:
    char         mPath[64];
    unsigned int mLev, mMask;
    char         mFile[sizeof(g_destFile)];
};

inline int runCmd(const std::string& cmd, std::string* out = nullptr)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        if (out != nullptr)
            *out += buf;
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace altest
