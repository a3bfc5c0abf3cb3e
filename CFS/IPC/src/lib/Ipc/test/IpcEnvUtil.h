// Loads and clears the test environment of the messaging configuration.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace ipctest {

inline std::string hostName()
{
    char b[65] = {};
    gethostname(b, 64);
    return b;
}

// Removes every list and item variable of the configuration.
inline void clearCfgEnv()
{
    static const char* const kPrefix[] = {"X_", "C_", "S_", "H_", "V_", "LS_", "B_", "P_"};
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; e++) {
        std::string kv = *e;
        for (const char* p : kPrefix)
            if (kv.rfind(p, 0) == 0)
                names.push_back(kv.substr(0, kv.find('=')));
    }
    for (const std::string& n : names)
        unsetenv(n.c_str());
}

// VAR=VALUE lines of a file beside the tests; @HOST@ is the host name.
inline bool loadCfgEnv(const char* file)
{
    std::ifstream in(std::string(ZOVE_TEST_DATA_DIR) + "/" + file);
    std::string   line;
    if (!in)
        return false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        for (size_t p; (p = line.find("@HOST@")) != std::string::npos;)
            line.replace(p, 6, hostName());
        size_t eq = line.find('=');
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    return true;
}

} // namespace ipctest
