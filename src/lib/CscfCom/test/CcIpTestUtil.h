// The IP version state of the process, put back to its start for each test,
// and a hosts file of the test's own (tests never reach DNS).
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CscfCom/CcUtil.h"

namespace cctest {

inline void resetIPState()
{
    g_DefaultIPVer = ipVer_v4;
    g_DefaultIPvMode = bkIPvModeV4;
    g_LoadComplete = uFalse;
    g_IPvDualMode = uFalse;
    g_Load_IPMode_Complete = uFalse;
    g_IPVerTold = ccReadTold_None;
    g_IPModeTold = ccReadTold_None;
}

// As if EXTERNAL_IP_VERSION had been read.
inline void setIPVer(B_ipVer ver)
{
    g_DefaultIPVer = ver;
    g_DefaultIPvMode = ver == ipVer_v6 ? bkIPvModeV6 : bkIPvModeV4;
    g_LoadComplete = uTrue;
}

constexpr int kNoPrivateHosts = 100;
constexpr const char* kBothFamilies = "127.0.0.1 localhost\n::1 localhost\n";

// Runs check in a child process that sees hostsText as /etc/hosts (a mount
// namespace of its own) and returns check's result; kNoPrivateHosts when
// the machine does not allow the namespace.
template <class Check>
int withHosts(const char* hostsText, Check check)
{
    char path[64];
    snprintf(path, sizeof(path), "/tmp/cctest-hosts-%d", (int)getpid());
    FILE* f = fopen(path, "w");
    if (f == nullptr)
        return kNoPrivateHosts;
    fputs(hostsText, f);
    fclose(f);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            _exit(kNoPrivateHosts);
        _exit(check());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    unlink(path);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace cctest
