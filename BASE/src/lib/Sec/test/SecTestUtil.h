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

#include "UTestSupport.h"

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
class SecLogFile : public ULogCapture {
public:
    SecLogFile() : ULogCapture("secTest", 0xFFFFFF00u, 0xFFFFFFFFu) {}
};
