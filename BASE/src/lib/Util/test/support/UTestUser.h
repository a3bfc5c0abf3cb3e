// Descriptors that belong to another user: made in a child that runs as
// that user and handed back over a Unix socket, so the test keeps its own
// rights while the socket (or file) stays the other user's. Needs root.
#pragma once

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

// The descriptor make() gives in a child running as uid (group nogroup), or
// -1. waitFor, when given, is called until the descriptor has come (a test
// loop that must go on meanwhile); else the call waits up to 10 s.
inline int utFdOfUser(uid_t uid, const std::function<int()>& make,
                      const std::function<void(const std::function<bool()>&)>& waitFor = nullptr)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        int fd = -1;
        if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(uid, uid, uid) == 0)
            fd = make();
        char          one = fd >= 0 ? 1 : 0;
        iovec         io{&one, 1};
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
        msghdr        m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        if (fd >= 0) {
            m.msg_control = ctl;
            m.msg_controllen = sizeof(ctl);
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(c), &fd, sizeof(int));
        }
        _exit(sendmsg(sv[1], &m, 0) == 1 ? 0 : 1);
    }
    close(sv[1]);
    auto ready = [&] {
        pollfd p{sv[0], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    if (waitFor) {
        waitFor(ready);
    } else {
        pollfd p{sv[0], POLLIN, 0};
        poll(&p, 1, 10000);
    }
    int  fd = -1;
    char one = 0;
    iovec io{&one, 1};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof(ctl);
    if (ready() && recvmsg(sv[0], &m, MSG_CMSG_CLOEXEC) == 1 && one == 1) {
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        if (c != nullptr && c->cmsg_type == SCM_RIGHTS)
            memcpy(&fd, CMSG_DATA(c), sizeof(int));
    }
    close(sv[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return fd;
}
