// Helpers shared by the security tests: hex conversion and a log file that a
// test can read back.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Com/ComType.h"
#include "BASE/Util/ULog.h"

inline std::vector<xuc8> hexBytes(const std::string& hex)
{
    std::vector<xuc8> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<xuc8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex(const void* p, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    const xuc8* b = static_cast<const xuc8*>(p);
    std::string s;
    for (size_t i = 0; i < len; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 0xf];
    }
    return s;
}

inline std::string toHex(const std::vector<xuc8>& v)
{
    return toHex(v.data(), v.size());
}

inline std::vector<xuc8> bytesOf(const std::string& s)
{
    return std::vector<xuc8>(s.begin(), s.end());
}

// Points the process log at a private file with every level and module on,
// and restores the previous settings afterwards.
class SecLogFile {
public:
    SecLogFile()
    {
        static int seq = 0;
        std::snprintf(mPath, sizeof(mPath), "/tmp/secTest.%d.%d.log", static_cast<int>(getpid()),
                      ++seq);
        std::memcpy(mOldDest, g_destFile, sizeof(mOldDest));
        mOldLev = g_logLev;
        mOldMask = g_procMask;
        unlink(mPath);
        std::snprintf(g_destFile, sizeof(g_destFile), "%s", mPath);
        g_logLev = LOG_FILE | 0xFFFFFF00u;
        g_procMask = 0xFFFFFFFFu;
    }
    ~SecLogFile()
    {
        g_logLev = mOldLev;
        g_procMask = mOldMask;
        std::memcpy(g_destFile, mOldDest, sizeof(mOldDest));
        unlink(mPath);
    }
    SecLogFile(const SecLogFile&) = delete;
    SecLogFile& operator=(const SecLogFile&) = delete;

    std::string text() const
    {
        std::ifstream f(mPath);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
    size_t count(const std::string& s) const
    {
        std::string t = text();
        size_t n = 0;
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1))
            n++;
        return n;
    }
    void clear() const { unlink(mPath); }

private:
    char         mPath[128];
    char         mOldDest[128];
    unsigned int mOldLev;
    unsigned int mOldMask;
};
