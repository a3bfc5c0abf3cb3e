// A connected replication client for benchmarks: a loopback listener in
// place of the daemon, whose peers a thread reads to the end, and the client
// on a world of its own over a configuration store on a key of the caller's
// own (removed at the end). Include in one file of a program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkWorld.h"
#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/SCDM/Scfg/CfgSHMMng.h"

// A loopback listener whose accepted peers are read to the end by a thread.
class GssBenchDrain {
public:
    GssBenchDrain()
    {
        mListen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(mListen, 8);
        getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        mThread = std::thread([this] {
            for (;;) {
                int fd = accept(mListen, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::thread([fd] {
                    static thread_local char buf[1 << 16];
                    while (read(fd, buf, sizeof(buf)) > 0) {
                    }
                    close(fd);
                }).detach();
            }
        });
    }
    ~GssBenchDrain()
    {
        shutdown(mListen, SHUT_RDWR);
        close(mListen);
        mThread.join();
    }
    // A connected client socket of the kind the client uses.
    int connectOne() const
    {
        int         fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        return fd;
    }
    xui16 port = 0;

private:
    int         mListen = -1;
    std::thread mThread;
};

// The client, connected to the drain; ok tells whether it can send. Commits
// come from the benchmark alone.
class GssBenchClient {
public:
    explicit GssBenchClient(key_t cfgKey)
    {
        char b[32];
        snprintf(b, sizeof(b), "0x%x", (unsigned)cfgKey);
        setenv(SCFG_SHMKEY_ENV, b, 1);
        if (!mng.mOpenSHM(CFGDA_ZURE_MODE))
            return;
        HostInfo h{};
        h.mID = 1;
        gethostname(h.mName, sizeof(h.mName) - 1);
        mng.mSetHostInfo(h, uFalse);
        LinkSet ls{};
        ls.mID = 3;
        ls.mType = SCFG_LINKSET_TYPE_IPC;
        ls.mHostID = 1;
        ls.mIPvMode = bkIPvModeV4;
        snprintf(ls.mHostIP, sizeof(ls.mHostIP), "127.0.0.1");
        mng.mSetLinkSet(ls, uFalse);
        SysParam p{};
        snprintf(p.mName, sizeof(p.mName), "%s", GSS_RIDU_PORT_PARAM);
        snprintf(p.mValue, sizeof(p.mValue), "%u", (unsigned)drain.port);
        mng.mSetSysParam(p, uFalse);

        bkWorldSetSelectFn(onePass);
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        char  a0[] = "GssBenchClient";
        char* argv[] = {a0, nullptr};
        bkWorldInit(bkWorld_Select, 1, argv, opt, &sWorld);
        if (sWorld == nullptr || !gssAppInit(sWorld, &gss))
            return;
        for (int i = 0; i < 2000 && !gss->mCanSend(); i++) {
            pass();
            usleep(1000);
        }
        ok = gss->mCanSend() == uTrue;
        gssAppChgMaxSyncJob(gss, 0xFFFFFFFF);
    }
    ~GssBenchClient()
    {
        if (gss)
            gssAppTerm(gss);
        mng.mCloseSHM();
    }
    static void pass() { bkWorldRun(sWorld); }
    // Passes until the link's queue is written out (bounded): a commit then
    // always meets an empty queue, and the queue keeps its size.
    void flush()
    {
        Boolean writing = uTrue;
        for (int i = 0; i < 100000 && writing == uTrue; i++) {
            pass();
            if (bkCTCPConnIsWriting(gss->mConn2RIDU, &writing) != bkRtn_SUCCESS)
                break;
        }
    }
    // Sends what was queued and writes it out.
    void commit()
    {
        gssAppCommit(gss);
        flush();
    }
    // Bytes of the link's queue; it grows only when the drain falls behind.
    xui32 queueSize()
    {
        GenPool* q = nullptr;
        bkCTCPConnGetOutgoingQ(gss->mConn2RIDU, &q);
        return q != nullptr ? q->mQueueSize : 0;
    }

    GssBenchDrain drain;
    CfgSHMMng     mng;
    GssEntity*    gss = nullptr;
    bool          ok = false;

private:
    static inline BkWorld* sWorld = nullptr;

    // One pass of the world, without waiting.
    static int onePass(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
    {
        timeval t{0, 0};
        int     rc = select(nfds, rd, wr, ex, &t);
        sWorld->running = uFalse;
        return rc;
    }
};
