// A configuration store of a test laid out by the process-manager stand-in,
// holding the DB_* parameters, and a log capture with every level and
// module on.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "BASE/Util/ULog.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"
#include "CFS/SCDM/Scfg/Scfg.h"

#include "UTestSupport.h"

namespace xditest {

inline std::string hexKey(unsigned k)
{
    char b[32];
    snprintf(b, sizeof(b), "0x%x", k);
    return b;
}

// params: name → value; an empty value leaves the parameter out.
class Store {
public:
    Store(key_t key, const std::map<std::string, std::string>& params, const std::string& extra = "") : mKey(key)
    {
        snprintf(mPath, sizeof(mPath), "/tmp/xditest-%d-%x.cfg", (int)getpid(), (unsigned)key);
        std::ofstream f(mPath);
        f << "host id=1 name=@self\n" << extra;
        for (auto& p : params)
            if (!p.second.empty())
                f << "param name=" << p.first << " value=\"" << p.second << "\"\n";
        f << "loading complete=yes signature=1\n";
        f.close();
        setenv(SCFG_SHMKEY_ENV, hexKey((unsigned)key).c_str(), 1);
        std::string cmd = std::string(ZURE_SIM_PATH) + " --key " + hexKey((unsigned)key) + " up " + mPath + " 2>&1";
        mUp = utRunCmd(cmd, &mOut) == 0;
        // Read once: gone at once, it stays behind from no test that dies.
        unlink(mPath);
    }
    ~Store()
    {
        while (scfgIsOpen())
            scfgClose();
        int id = shmget(mKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        unsetenv(SCFG_SHMKEY_ENV);
    }
    bool        ok() const { return mUp; }
    std::string out() const { return mOut; }

private:
    key_t       mKey;
    char        mPath[96];
    bool        mUp = false;
    std::string mOut;
};

inline std::map<std::string, std::string> dbParams()
{
    return {{"DB_IP_VERSION", "IPv4"},  {"DB_USER_ID", "zove"},      {"DB_USER_PASSWD", "userSecret1"},
            {"DB_SYS_ID", "sysuser"},   {"DB_SYS_PASSWD", "sysSecret2"}, {"DB_HOST1", "127.0.0.1"},
            {"DB_HOST2", "localhost"},  {"DB_PORT", "5000"}};
}

struct AllLog : ULogCapture {
    AllLog() : ULogCapture("xditest", 0xFFFFFFFF & ~(LOG_FILE | LOG_NET | LOG_TTY | LOG_ONCEOPEN), 0xFFFFFFFF) {}
};

} // namespace xditest
