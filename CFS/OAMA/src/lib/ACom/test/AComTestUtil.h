// Helpers of the OAM link tests: a captured process log, a temporary
// JQ_HOME and a configuration store written by the process-manager
// stand-in.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"
#include "CFS/OAMA/ACom/OaUtil.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"

#include "UTestSupport.h"

namespace acomtest {

class LogCapture : public ULogCapture {
public:
    explicit LogCapture(unsigned int mask = MOD_LIBOAMA | MOD_LIBCFG)
        : ULogCapture("acomtest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB1 | LOG_DEB2, mask)
    {
    }
};

inline int runCmd(const std::string& cmd, std::string* out = nullptr)
{
    return utRunCmd(cmd + " 2>&1", out);
}

// A fresh $JQ_HOME with COMMON/config, removed with everything in it.
class TempHome {
public:
    TempHome()
    {
        char tmpl[] = "/tmp/acom-home-XXXXXX";
        const char* d = mkdtemp(tmpl);
        mDir = d != nullptr ? d : "";
        mkdir((mDir + "/COMMON").c_str(), 0755);
        mkdir((mDir + "/COMMON/config").c_str(), 0755);
        const char* old = getenv("JQ_HOME");
        mHadOld = old != nullptr;
        if (mHadOld)
            mOld = old;
        setenv("JQ_HOME", mDir.c_str(), 1);
    }
    ~TempHome()
    {
        if (mHadOld)
            setenv("JQ_HOME", mOld.c_str(), 1);
        else
            unsetenv("JQ_HOME");
        if (!mDir.empty())
            runCmd("rm -rf '" + mDir + "'");
    }
    const std::string& dir() const { return mDir; }
    void writeCfg(const std::string& text) const
    {
        std::ofstream f(mDir + "/COMMON/config/OAM_CFG.ini", std::ios::trunc);
        f << text;
    }

private:
    std::string mDir;
    std::string mOld;
    bool        mHadOld = false;
};

// Writes a store from a description beside the tests and opens it; the
// kept ids are forgotten on both ends so every test reads its own store.
class StoreTest : public ::testing::Test {
protected:
    void upStore(const char* cfg)
    {
        while (scfgIsOpen())
            scfgClose();
        oaUtilClearIdCache();
        runCmd(std::string(ZURE_SIM_PATH) + " down");
        std::string out;
        int rc = runCmd(std::string(ZURE_SIM_PATH) + " up " + ZOVE_TEST_DATA_DIR "/" + cfg, &out);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    }
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        char b[32];
        // Outside a private IPC namespace the key keeps this store apart.
        snprintf(b, sizeof(b), "0x%x", 0x5ACE0000u + ((unsigned)getpid() & 0xFFFF));
        setenv(SCFG_SHMKEY_ENV, b, 1);
        upStore("oam_store.cfg");
    }
    void TearDown() override
    {
        while (scfgIsOpen())
            scfgClose();
        runCmd(std::string(ZURE_SIM_PATH) + " down");
        unsetenv(SCFG_SHMKEY_ENV);
        oaUtilClearIdCache();
    }
};

} // namespace acomtest
