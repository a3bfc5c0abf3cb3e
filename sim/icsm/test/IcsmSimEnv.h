// The node the end-to-end messaging tests run: the manager, two relays and
// the test applications TA, TB and TZ of one host, with the stand-ins' logs
// in a folder of the test's own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "IpcEnvUtil.h"

namespace icsmsim {

// Removed with everything in it at the end.
struct LogDir {
    std::string path;
    LogDir()
    {
        char t[] = "/tmp/icsmsimXXXXXX";
        if (mkdtemp(t) != nullptr)
            path = t;
    }
    ~LogDir()
    {
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

inline void setSimEnv(int base, const std::string& logDir)
{
    ipctest::clearCfgEnv();
    std::string h = ipctest::hostName();
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", h.c_str(), 1);
    setenv(("H_" + h).c_str(), "1 5 6 7 40 41 42", 1);
    setenv("X_BLOCK_L", "ICSM ICRD TA TB TZ", 1);
    setenv("B_ICSM", ("6 " + std::to_string(base) + " 1").c_str(), 1);
    setenv("B_ICRD", ("7 " + std::to_string(base + 10) + " 2").c_str(), 1);
    setenv("B_TA", ("40 " + std::to_string(base + 20) + " 1").c_str(), 1);
    setenv("B_TB", ("41 " + std::to_string(base + 21) + " 1").c_str(), 1);
    setenv("B_TZ", ("42 " + std::to_string(base + 22) + " 1").c_str(), 1);
    setenv("ICRD_SIM_LOG_DIR", logDir.c_str(), 1);
    setenv("ICSM_SIM_LOG", (logDir + "/icsm-sim.log").c_str(), 1);
}

} // namespace icsmsim
