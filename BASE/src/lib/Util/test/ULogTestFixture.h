// Fixture of the log tests: a private directory for the log files, a fixed
// clock and the log state reset before and after every test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BASE/Util/ULog.h"
#include "BASE/Util/ULogNet.h"
#include "BASE/Util/ULogTally.h"

// 2024-03-05 09:41:07.503100 local time.
inline void ulogFixedClock(struct tm* pLocal, long* pUsec)
{
    memset(pLocal, 0, sizeof(*pLocal));
    pLocal->tm_year = 2024 - 1900;
    pLocal->tm_mon = 2;
    pLocal->tm_mday = 5;
    pLocal->tm_hour = 9;
    pLocal->tm_min = 41;
    pLocal->tm_sec = 7;
    *pUsec = 503100;
}

inline void ulogCloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

class ULogFixture : public ::testing::Test {
protected:
    std::string mDir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/ulogtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        mDir = tmpl;
        sReset();
        snprintf(g_destFile, sizeof(g_destFile), "%s/t.log", mDir.c_str());
        snprintf(m_msgFile, sizeof(m_msgFile), "%s/t.msg", mDir.c_str());
        g_logTimeFn = ulogFixedClock;
    }

    void TearDown() override
    {
        sReset();
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }

    static void sReset()
    {
        uLogBatch(uFalse);
        g_logWriteFn = nullptr;
        ulogCloseFd(m_destFd);
        ulogCloseFd(m_msgFd);
        ulogCloseFd(m_netFd);
        g_logLev = 0;
        g_procMask = 0xFFFFFFFF;
        g_logSize = 4000000;
        m_bkupNo = 1;
        m_seqNo = 0;
        m_tag[0] = '\0';
        m_defTag[0] = '\0';
        bLogNetFlag = uFalse;
        snprintf(g_blkName, sizeof(g_blkName), "ZOVE");
        g_instId = 0;
        snprintf(g_destAddr, sizeof(g_destAddr), "localhost");
        m_portNum = 0;
        g_logTimeFn = nullptr;
    }

    std::string mPath(const std::string& name) const { return mDir + "/" + name; }

    static bool sExists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    static std::string sRead(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static void sWrite(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
};

// The second the tallies and the limited call sites read, moved by the test.
inline xi64 gULogNow = 1000;
inline xi64 ulogTestClock() { return gULogNow; }

// The log fixture on the test's own clock for the tallies and the limited
// call sites, every level from INFO up on; what is held is told at the end.
class ULogClockFixture : public ULogFixture {
protected:
    void SetUp() override
    {
        ULogFixture::SetUp();
        g_logLev = LOG_FILE | LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT;
        gULogNow = 1000;
        g_logTallyClockFn = ulogTestClock;
    }
    void TearDown() override
    {
        uLogTallyFlush();
        g_logTallyClockFn = nullptr;
        ULogFixture::TearDown();
    }
    // The text of each line, after its level tag.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::stringstream        in(sRead(g_destFile));
        for (std::string l; std::getline(in, l);) {
            size_t at = l.find(") ");
            out.push_back(at == std::string::npos ? l : l.substr(at + 6));
        }
        return out;
    }
};

// Redirects descriptor 1 into a file while alive; text() gives what was
// written so far.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string& path) : mPath(path)
    {
        fflush(stdout);
        mSaved = dup(1);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { mRestore(); }
    std::string text()
    {
        mRestore();
        std::ifstream in(mPath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void mRestore()
    {
        if (mSaved < 0)
            return;
        fflush(stdout);
        dup2(mSaved, 1);
        close(mSaved);
        mSaved = -1;
    }
    std::string mPath;
    int         mSaved = -1;
};

// A log collector on 127.0.0.1.
class UdpListener {
public:
    UdpListener()
    {
        mFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
    }
    ~UdpListener() { close(mFd); }
    int port() const { return mPort; }
    // One datagram, or an empty string when none arrives within waitMs.
    std::string recv(int waitMs = 1000)
    {
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            return std::string();
        static char buf[70000];
        ssize_t     n = ::recv(mFd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int mFd = -1;
    int mPort = 0;
};
