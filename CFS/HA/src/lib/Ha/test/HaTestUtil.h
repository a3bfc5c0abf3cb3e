// Helpers of the HA client tests: the X_* test configuration, a log capture
// and a clean process state around each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"
#include "CFS/HA/Ha/Ha.h"

#include "UTestSupport.h"

namespace hatest {

inline std::string myHost()
{
    char b[HA_NAME_LEN + 1] = {};
    gethostname(b, HA_NAME_LEN);
    return b;
}

// Sets variables for the life of the object; every X_* list and item
// variable the tests use is cleared first and at the end.
class Env {
public:
    explicit Env(const std::map<std::string, std::string>& vars)
    {
        clearAll();
        for (auto& kv : vars) {
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
            mSet.push_back(kv.first);
        }
    }
    ~Env()
    {
        for (auto& n : mSet)
            unsetenv(n.c_str());
        clearAll();
    }
    static void clearAll()
    {
        for (const char* n : {"X_CLUST_L", "X_SERVER_L", "X_HOST_L", "X_VIP_L", "X_LINKSET_L", "X_BLOCK_L"})
            unsetenv(n);
    }

private:
    std::vector<std::string> mSet;
};

// The node of most tests: host 1 (this machine, blocks ZOVE 7 and OTHR 8)
// and host 2 "peer"; cluster 1 "c1" of type ACT with servers 1 (here) and 2
// (peer), cluster 2 "c2" of type OAMS with server 3 (here); VIPs 5 and 6
// of cluster 1.
inline std::map<std::string, std::string> nodeVars()
{
    std::string h = myHost();
    return {
        {"X_CLUST_L", "c1 c2"},
        {"C_c1", "1 ACT 2 1 2"},
        {"C_c2", "2 OAMS 1 3"},
        {"X_SERVER_L", "s1 s2 s3"},
        {"S_s1", "1 1 1 7"},
        {"S_s2", "2 2 1 7"},
        {"S_s3", "3 1 2 7 8"},
        {"X_HOST_L", h + " peer"},
        {"H_" + h, "1 2 7 8"},
        {"H_peer", "2 1 7"},
        {"X_VIP_L", "v5 v6"},
        {"V_v5", "5 10.0.0.5 255.255.255.0 1 1 7"},
        {"V_v6", "6 10.0.0.6 255.255.255.0 1 2 7 8"},
        {"X_LINKSET_L", "ls7"},
        {"LS_ls7", "7 I 1 10.0.0.1 255.255.255.0 2 eth0 eth1"},
        {"X_BLOCK_L", "ZOVE OTHR"},
        {"B_ZOVE", "7 0"},
        {"B_OTHR", "8 0"},
    };
}

// The lines of LIBHA and APP at every level, into a file of the test's own.
class Log : public ULogCapture {
public:
    Log() : ULogCapture("hatest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB0 | LOG_DEB1 | LOG_DEB3, MOD_LIBHA | MOD_APP | MOD_LIBNCFG) {}
};

// Forgets the API and the configuration source around each test.
class HaClean : public ::testing::Test {
protected:
    void SetUp() override
    {
        haClose();
        haUtilConfigReset();
    }
    void TearDown() override
    {
        haClose();
        haUtilConfigReset();
        Env::clearAll();
    }
};

} // namespace hatest
