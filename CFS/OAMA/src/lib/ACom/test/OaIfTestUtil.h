// Helpers of the OAM link tests: a recording agent, bundles built by hand,
// stand-in processes on pipes and plain loopback sockets. The event loop
// runs on the fake clock of the messaging link tests.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "AComTestUtil.h"
#include "CFS/OAMA/ACom/OaIf.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"

namespace oaiftest {

// --- The agent ---------------------------------------------------------------------

struct Event {
    xui32     addr;
    OaIfEvent event;
};
struct Recv {
    xui32       addr;
    xui32       msgId;
    std::string bundle;
};

struct Agent {
    std::vector<Event> events;
    std::vector<Recv>  recvs;
    OaIf*              oaIf = nullptr;
    // Called from the event callback, for tests that send from there.
    std::function<void(xui32, OaIfEvent)> onEvent;

    int count(xui32 addr, OaIfEvent ev) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.addr == addr && e.event == ev;
        return n;
    }
    OaIfCbInfo cb() { return OaIfCbInfo{sEvent, sRecv, this}; }

    static OaRtn sEvent(OaConnId* pSrcId, OaIfEvent event, void* up)
    {
        Agent* a = static_cast<Agent*>(up);
        a->events.push_back({pSrcId->mValue, event});
        if (a->onEvent)
            a->onEvent(pSrcId->mValue, event);
        return oaRtnSuccess;
    }
    static OaRtn sRecv(OaConnId* pSrcId, xui32 msgId, xuc8* pBuff, xui32 buffLen, void* up)
    {
        static_cast<Agent*>(up)->recvs.push_back({pSrcId->mValue, msgId, std::string((const char*)pBuff, buffLen)});
        return oaRtnSuccess;
    }
};

// --- Bundles -------------------------------------------------------------------------

// One message of bodyLen bytes (pattern filled) in a bundle.
inline std::string bundle(OaMsgType type, xui32 dst, xui32 dstMod, xui32 src, xui32 srcMod, const std::string& body,
                          xui32 fsn = 1)
{
    std::string     b(OA_MSG_PACK_HEADER_SIZE + OA_MSG_HEADER_SIZE, '\0');
    OaMsgPackHeader p{1, (xui32)(OA_MSG_HEADER_SIZE + body.size()), {fsn, 0}};
    OaMsgHeader     h{};
    h.mType = type;
    h.mDstId.mBlk.mValue = dst;
    h.mDstId.mMod = (OaModId)dstMod;
    h.mSrcId.mBlk.mValue = src;
    h.mSrcId.mMod = (OaModId)srcMod;
    h.mBodySize = (xui32)body.size();
    memcpy(b.data(), &p, sizeof(p));
    memcpy(b.data() + sizeof(p), &h, sizeof(h));
    return b + body;
}

inline std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7 + 3) & 0xFF);
    return s;
}

inline std::string u32s(std::initializer_list<xui32> words)
{
    std::string s;
    for (xui32 w : words)
        s.append((const char*)&w, 4);
    return s;
}

inline std::string hexOf(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string        o;
    for (unsigned char c : s) {
        o += d[c >> 4];
        o += d[c & 15];
    }
    return o;
}

// --- Processes -------------------------------------------------------------------------

using simproc::Proc;

// Waits in real time only: the program runs outside the test's loop.
inline bool waitCount(Proc& p, const std::string& piece, int n, int ms = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p.count(piece) < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pollfd q{p.out, POLLIN, 0};
        poll(&q, 1, 20);
    }
    return true;
}

// The last line holding piece, or "".
inline std::string lastLine(Proc& p, const std::string& piece)
{
    p.pump();
    for (size_t i = p.lines.size(); i-- > 0;)
        if (p.lines[i].find(piece) != std::string::npos)
            return p.lines[i];
    return "";
}

// Fake time and real I/O of other processes: each pass also gives them a
// little real time.
inline bool until(ipclt::Loop& loop, const std::function<bool()>& done, int maxPasses = 2000, long stepMs = 10)
{
    for (int i = 0; i < maxPasses; i++) {
        if (done())
            return true;
        loop.pass(stepMs);
        usleep(500);
    }
    return done();
}

// --- Plain sockets --------------------------------------------------------------------

inline int tcpConnect(int port)
{
    int         fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool sendTpkt(int fd, const std::string& body)
{
    std::string f(4, '\0');
    f[0] = 3;
    f[2] = (char)(((body.size() + 4) >> 8) & 0xFF);
    f[3] = (char)((body.size() + 4) & 0xFF);
    f += body;
    return send(fd, f.data(), f.size(), MSG_NOSIGNAL) == (ssize_t)f.size();
}

// 1: the peer closed; 0: nothing to read; -1 data or error.
inline int peerClosed(int fd)
{
    char    b[256];
    ssize_t n = recv(fd, b, sizeof(b), MSG_DONTWAIT);
    if (n == 0)
        return 1;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

// The listener of a link retries from its timer: it opens on a later pass.
inline bool listening(ipclt::Loop& loop, OaIf* oaIf)
{
    return until(loop, [&] {
        BkCTCPConnInfo info{};
        return oaIf->mTcp->mTcpServer != nullptr && bkCTCPConnGetInfo(oaIf->mTcp->mTcpServer, &info) == 0 &&
               info.mState == bkCTCPStateLISTEN;
    }, 400, 100);
}

inline int openFds()
{
    int  n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

} // namespace oaiftest
