// A private network namespace whose only interface is its loopback, for
// what would otherwise reach beyond 127.0.0.1 and ::1 (wildcard binds, the
// resolver, fixed ports other tests use). Children started inside share it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// Gives the descriptor to return with, or -1 when the process may not
// enter one.
inline int bkTestNetNsEnter()
{
    int saved = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved < 0)
        return -1;
    if (unshare(CLONE_NEWNET) != 0) {
        close(saved);
        return -1;
    }
    int   s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r;
    memset(&r, 0, sizeof(r));
    strcpy(r.ifr_name, "lo");
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &r) == 0;
    if (up) {
        r.ifr_flags |= IFF_UP;
        up = ioctl(s, SIOCSIFFLAGS, &r) == 0;
    }
    if (s >= 0)
        close(s);
    if (!up) {
        setns(saved, CLONE_NEWNET);
        close(saved);
        return -1;
    }
    return saved;
}

inline void bkTestNetNsLeave(int saved)
{
    if (saved < 0)
        return;
    EXPECT_EQ(setns(saved, CLONE_NEWNET), 0);
    close(saved);
}
