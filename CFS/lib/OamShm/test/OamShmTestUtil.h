// Helpers of the OAM table tests: a temporary JQ_HOME with the OAM
// configuration and data folders, the common semaphore, tables laid out in
// a System V segment, and a captured process log.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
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
#include "BASE/Util/USysV.h"
#include "CFS/lib/OamShm/OamShmCommon.h"
#include "CFS/lib/OamShm/OamShmUtil.h"

#include "UTestSupport.h"

namespace oamshmtest {

inline std::string slurp(const std::string& path)
{
    std::ifstream     f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::trunc);
    f << text;
}

class LogCapture : public ULogCapture {
public:
    LogCapture() : ULogCapture("oamshmtest", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT | LOG_DEB1 | LOG_DEB3, MOD_LIBOAMA | MOD_APP) {}
};

// $JQ_HOME with COMMON/config and COMMON/data, removed with its contents.
class TempHome {
public:
    TempHome()
    {
        char        tmpl[] = "/tmp/oamshm-home-XXXXXX";
        const char* d = mkdtemp(tmpl);
        mDir = d != nullptr ? d : "";
        mkdir((mDir + "/COMMON").c_str(), 0755);
        mkdir((mDir + "/COMMON/config").c_str(), 0755);
        mkdir((mDir + "/COMMON/data").c_str(), 0755);
        setenv("JQ_HOME", mDir.c_str(), 1);
    }
    ~TempHome()
    {
        unsetenv("JQ_HOME");
        if (!mDir.empty())
            if (system(("rm -rf '" + mDir + "'").c_str()) != 0) {
            }
    }
    std::string data(const std::string& file) const { return mDir + "/COMMON/data/" + file; }
    void        writeCfg(const std::string& text) const { spit(mDir + "/COMMON/config/OAM_CFG.ini", text); }
    const std::string& dir() const { return mDir; }

private:
    std::string mDir;
};

// Value of semaphore 0 of the common set: 1 when nobody holds it.
inline int semValue()
{
    return semctl(semId, 0, GETVAL);
}

// Whether another process can take the common semaphore without waiting.
inline bool childTakesSemNow()
{
    pid_t pid = fork();
    if (pid == 0) {
        struct sembuf op = {0, -1, IPC_NOWAIT | SEM_UNDO};
        _exit(semop(semId, &op, 1) == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// One System V segment holding the tables a test lays out, and the common
// semaphore; both removed at the end.
class TableTest : public ::testing::Test {
protected:
    static constexpr key_t kSemKey = 0x0A5E0001;
    static constexpr key_t kShmKey = 0x0A5E0002;
    static constexpr xsize_t kShmSize = 2 * 1024 * 1024;

    void SetUp() override
    {
        semId = uSemCreate(kSemKey, 1);
        ASSERT_GE(semId, 0);
        mShmId = uShmOpen(kShmKey, kShmSize, &mShm);
        ASSERT_GE(mShmId, 0);
        lineSeparator = ';';
        fieldSeparator[0] = '#';
        memset(mShm, 0, kShmSize);
    }
    void TearDown() override
    {
        oamShmWriteFileHook = nullptr;
        if (mShm != nullptr)
            uShmClose(mShm);
        shmctl(mShmId, IPC_RMID, nullptr);
        semctl(semId, 0, IPC_RMID);
        semId = -1;
    }
    // A table laid out at byte `at` of the segment, as the segment build does.
    template <class T>
    T* layout(xsize_t at, xui32 rows)
    {
        T*      t = reinterpret_cast<T*>(static_cast<xc8*>(mShm) + at);
        xsize_t used = 0;
        EXPECT_TRUE(t->mInit(T::mGetRequiredSize(rows), 0, rows, 0, &used)) << errorData.string;
        EXPECT_EQ(used, T::mGetRequiredSize(rows));
        return t;
    }

    TempHome home;
    void*    mShm = nullptr;
    xi32     mShmId = -1;
};

} // namespace oamshmtest
