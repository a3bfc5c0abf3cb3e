// ha_daemon: stand-in of the node's HA daemon on one box.
//
// At start it opens the process's HA configuration source (the store, or
// the X_* variables), creates the HA shared memory on the store's HA_SHMKEY
// (0x3001 without a store) and loads it, then listens on HA_PORT (default
// 11244) on 127.0.0.1 and ::1 and prints "READY". Each
// frame received is printed as one line with its fields and its bytes; a
// frame that is not exactly 724 bytes closes its client.
//
// Commands, one per line on stdin (each answered by "DONE <command>"):
//   status <vsid> <UNKNOWN|ACTIVE|STANDBY|ACT_ALONE|SBY_ALONE>
//   switch <vcid>
//   mode <1|2|3>
//   drop               close every client
//   raw <hex>          send these bytes as one TPKT payload (65531 at most)
//   quit
// The segment is removed on exit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CFS/HA/Ha/Ha.h"

namespace {

// Plays the daemon from a single thread: the poll loop in main takes stdin commands, new links and
// client frames, in that order on each pass. Commands and client requests end in the same few
// functions, which write the shared segment first and then send notices to the clients. The client
// list, the listeners and the segment are plain globals without locks; the signal handlers only
// set a flag that the loop tests. The segment has to be made and loaded before the first command
// or link is served. Closing a client erases its entry, so an index into g_clients is good only
// until the next close.
struct Client {
    int         fd;
    // Bytes received but not yet handled; a frame may arrive in pieces, so its start waits here
    // for the rest.
    std::string in;
    IpcID       id{};
    bool        registered = false;
    // Set from the client's latest REGISTER; decides whether it also gets the MONITOR notices.
    bool        monitor = false;
};

std::vector<int>    g_listen;
std::vector<Client> g_clients;
HaShm*              g_shm = nullptr;
volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

std::string hex(const xuc8* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string       s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The TPKT length is 16 bits and counts its own 4 bytes.
constexpr size_t kMaxPayload = 0xFFFF - 4;

// Puts the 4-byte TPKT header before the payload: version 3, a zero byte, then the total length
// with the high byte first. A total of 724 is 0x02d4, so the header reads 03 00 02 d4. False means
// the payload was too long or the link failed, perhaps after part of the frame went out.
bool sendFrame(int fd, const void* payload, size_t n)
{
    if (n > kMaxPayload)
        return false;
    std::vector<xuc8> f(n + 4);
    f[0] = 3;
    f[1] = 0;
    f[2] = (xuc8)((n + 4) >> 8);
    f[3] = (xuc8)((n + 4) & 0xFF);
    memcpy(f.data() + 4, payload, n);
    size_t off = 0;
    while (off < f.size()) {
        // send may take only part of the frame, so off moves on by what was taken. MSG_NOSIGNAL
        // turns a vanished peer into an error return instead of a SIGPIPE.
        ssize_t w = send(fd, f.data() + off, f.size() - off, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += (size_t)w;
    }
    return true;
}

void closeClient(size_t i, const char* why)
{
    printf("CLOSE fd=%d %s\n", g_clients[i].fd, why);
    close(g_clients[i].fd);
    // Later clients move down one index, so a loop that closes client i must look at i again
    // instead of advancing.
    g_clients.erase(g_clients.begin() + (long)i);
}

// A failure here is not fatal: the address is just missing from g_listen, and main gives up only
// when neither family could listen.
void listenOn(int family, const char* addr, xui16 port)
{
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, addr, &a.sin_addr);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        // Keeps this socket to IPv6, as IPv4 has its own listener on the same port.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, addr, &a.sin6_addr);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    if (rc != 0 || listen(fd, 16) != 0) {
        fprintf(stderr, "ha_daemon: listen %s:%u: %s\n", addr, port, strerror(errno));
        close(fd);
        return;
    }
    g_listen.push_back(fd);
}

// One NOTIFY per changed server: old and new status, its cluster and up to
// four of the cluster's VIPs.
HaMsg notifyOf(HaEventType type, const HaVServer& vs, HaStatus oldSt)
{
    HaMsg msg;
    // Clears the whole union: the VIP count below starts from 0, and a server whose cluster is not
    // found goes out with empty cluster names and no VIPs.
    memset(&msg, 0, sizeof(msg));
    msg.mMsgID = haMsgID_NOTIFY;
    HaEvent& ev = msg.u.mNotify;
    ev.mType = type;
    HaEventStatus& s = ev.u.mStatus;
    s.mVServerID = vs.mID;
    haStrCopy(s.mVServerName, sizeof(s.mVServerName), vs.mName, sizeof(vs.mName));
    s.mCurStatus = vs.mStatus;
    s.mOldStatus = oldSt;
    s.mVClustID = vs.mVClustID;
    HaVClust vc;
    if (g_shm->mGetVClust(vs.mVClustID, &vc) != nullptr) {
        haStrCopy(s.mVClustName, sizeof(s.mVClustName), vc.mName, sizeof(vc.mName));
        haStrCopy(s.mVClustType, sizeof(s.mVClustType), vc.mType, sizeof(vc.mType));
        // Two limits apply: i walks the cluster's VIP list, while mVClustIpNum counts the slots
        // filled. A VIP that cannot be found is skipped without using a slot, so the filled ones
        // stay contiguous.
        for (xui32 i = 0; i < vc.mVIPNum && s.mVClustIpNum < HA_MAX_VIP_PER_VCLUST; i++) {
            HaVIP vip;
            if (g_shm->mGetVIP(vc.mVIPID[i], &vip) == nullptr)
                continue;
            HaVClustIp& o = s.mVClustIp[s.mVClustIpNum++];
            o.mID = vip.mID;
            o.mIPvMode = vip.mIPvMode;
            haStrCopy(o.mIP, sizeof(o.mIP), vip.mIP, sizeof(vip.mIP));
            haStrCopy(o.mName, sizeof(o.mName), vip.mName, sizeof(vip.mName));
        }
    }
    return msg;
}

// With monitorOnly false the message goes to every connected client, whether or not it has
// registered. A client that cannot be sent to is closed, and the others are still served.
void toAll(const HaMsg& msg, bool monitorOnly)
{
    for (size_t i = 0; i < g_clients.size();) {
        if (monitorOnly && !g_clients[i].monitor) {
            i++;
            continue;
        }
        if (!sendFrame(g_clients[i].fd, &msg, sizeof(msg))) {
            closeClient(i, "send failed");
            continue;
        }
        i++;
    }
}

// Reads the server before and after the write, so that the notice can carry both statuses. The
// notice goes out even if the status stays the same; with monitor set, monitoring clients get a
// second one of type MONITOR. An unknown id changes nothing and returns false.
bool setStatus(xVServerID id, HaStatus st, bool monitor)
{
    HaVServer before;
    if (g_shm->mGetVServer(id, &before) == nullptr)
        return false;
    g_shm->mSetHaStatus(id, st);
    HaVServer after;
    g_shm->mGetVServer(id, &after);
    toAll(notifyOf(haEventType_HA_STATUS_CHANGED, after, before.mStatus), false);
    if (monitor)
        toAll(notifyOf(haEventType_MONITOR, after, before.mStatus), true);
    return true;
}

// Swaps ACTIVE and STANDBY of the cluster's two members; forced makes the
// first member that is not active the active one whatever the statuses.
bool switchCluster(xVClustID vcid, bool forced)
{
    HaVClust vc;
    if (g_shm->mGetVClust(vcid, &vc) == nullptr || vc.mVServerNum < 2)
        return false;
    HaVServer a, b;
    if (g_shm->mGetVServer(vc.mVServerID[0], &a) == nullptr || g_shm->mGetVServer(vc.mVServerID[1], &b) == nullptr)
        return false;
    HaStatus na, nb;
    if (a.mStatus == haStatus_ACTIVE && b.mStatus == haStatus_STANDBY) {
        na = haStatus_STANDBY;
        nb = haStatus_ACTIVE;
    } else if (a.mStatus == haStatus_STANDBY && b.mStatus == haStatus_ACTIVE) {
        na = haStatus_ACTIVE;
        nb = haStatus_STANDBY;
    } else if (forced) {
        // Only the first member is tested. With both STANDBY it becomes ACTIVE and the second
        // stays STANDBY, so a single notice follows.
        bool aAct = haStatusIsAct(a.mStatus);
        na = aAct ? haStatus_STANDBY : haStatus_ACTIVE;
        nb = aAct ? haStatus_ACTIVE : haStatus_STANDBY;
    } else {
        return false;
    }
    // The segment first, then the notices.
    g_shm->mSetHaStatus(a.mID, na);
    // Both writes come before any notice, so a client that asks for the active server on the first
    // notice already gets the new one. With server 1 ACTIVE and 2 STANDBY, the first notice is
    // about 1 and the lookup gives 2.
    g_shm->mSetHaStatus(b.mID, nb);
    HaVServer na2, nb2;
    g_shm->mGetVServer(a.mID, &na2);
    g_shm->mGetVServer(b.mID, &nb2);
    if (na != a.mStatus)
        toAll(notifyOf(haEventType_HA_STATUS_CHANGED, na2, a.mStatus), false);
    if (nb != b.mStatus)
        toAll(notifyOf(haEventType_HA_STATUS_CHANGED, nb2, b.mStatus), false);
    return true;
}

// The old mode has to be read before the write, as the notice carries both.
void setMode(HaMode next)
{
    HaMode old = haMode_Running;
    g_shm->mGetHaMode(&old);
    g_shm->mSetHaMode(next);
    HaMsg msg;
    memset(&msg, 0, sizeof(msg));
    msg.mMsgID = haMsgID_NOTIFY;
    msg.u.mNotify.mType = haEventType_MODE_CHANGED;
    msg.u.mNotify.u.mMode.mOldMode = old;
    msg.u.mNotify.u.mMode.mCurrMode = next;
    toAll(msg, false);
}

// Needs a complete frame of HA_PKT_LEN bytes, which onClientData has checked. The output line is
// built up piece by piece and ended by the hex dump, so each case adds its fields without a
// newline.
void onMessage(Client& c, const xuc8* frame)
{
    HaMsg msg;
    // Copied out because the message inside the receive buffer need not be aligned for HaMsg.
    memcpy(&msg, frame + 4, sizeof(msg));
    printf("RECV fd=%d len=%u id=%u %s", c.fd, HA_PKT_LEN, (unsigned)msg.mMsgID, haMsg2Str(&msg));
    switch (msg.mMsgID) {
    case haMsgID_REGISTER:
        // A client may register again on the same link; the later id and monitor flag replace the
        // earlier ones.
        c.id = msg.u.mReg.mID;
        c.monitor = msg.u.mReg.mMonitor != uFalse;
        c.registered = true;
        printf(" ipcid=0x%08x monitor=%d", c.id.ipcid_i, (int)msg.u.mReg.mMonitor);
        break;
    case haMsgID_SWITCHOVER:
    case haMsgID_SWITCHOVER_FORCE: {
        bool forced = msg.mMsgID == haMsgID_SWITCHOVER_FORCE;
        printf(" isall=%d vcid=%u vsid=%u", (int)msg.u.mSwitch.mIsAll, msg.u.mSwitch.mVClustID,
               msg.u.mSwitch.mVServerID);
        if (msg.u.mSwitch.mIsAll) {
            // Tries every id slot; switchCluster returns false for ids without a cluster, and the
            // loop goes on.
            for (xui32 id = 0; id < HA_MAX_ID_SLOT; id++)
                switchCluster((xVClustID)id, forced);
        } else {
            switchCluster(msg.u.mSwitch.mVClustID, forced);
        }
        break;
    }
    case haMsgID_CHANGE_MODE: {
        HaMode cur = haMode_Running, next;
        g_shm->mGetHaMode(&cur);
        printf(" cmd=%u", (unsigned)msg.u.mModeCmd);
        // next is set from the current mode and the command, and is used only on success; a
        // command that does not apply leaves the mode alone and sends no notice.
        if (haIsUsefulCmd(cur, msg.u.mModeCmd, &next) == haRtn_SUCCESS)
            setMode(next);
        break;
    }
    default:
        break;
    }
    printf(" hex=%s\n", hex(frame, HA_PKT_LEN).c_str());
}

void onClientData(size_t i)
{
    Client& c = g_clients[i];
    xuc8    buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
    // End of stream and a receive error are handled alike. The entry is gone after closeClient, so
    // c must not be used past this point.
    if (n <= 0) {
        closeClient(i, "peer closed");
        return;
    }
    c.in.append(reinterpret_cast<char*>(buf), (size_t)n);
    // One read may hold several frames or only part of one. p is taken anew on each round because
    // erase moves the remaining bytes to the front.
    while (c.in.size() >= 4) {
        const xuc8* p = reinterpret_cast<const xuc8*>(c.in.data());
        xui32       len = ((xui32)p[2] << 8) | p[3];
        // Judged on the header alone, before the body arrives. Insisting on the one valid length
        // also keeps the loop moving: a length of 0 would erase nothing and repeat forever.
        if (p[0] != 3 || len != HA_PKT_LEN) {
            closeClient(i, "bad frame");
            return;
        }
        if (c.in.size() < len)
            return;
        onMessage(c, p);
        c.in.erase(0, len);
    }
}

// Names must match exactly, including case; on false, *st is left unset, so the caller must not
// use it.
bool parseStatus(const char* s, HaStatus* st)
{
    static const struct {
        const char* n;
        HaStatus    v;
    } t[] = {{"UNKNOWN", haStatus_UNKNOWN},
             {"ACTIVE", haStatus_ACTIVE},
             {"STANDBY", haStatus_STANDBY},
             {"ACT_ALONE", haStatus_ACT_ALONE},
             {"SBY_ALONE", haStatus_SBY_ALONE}};
    for (auto& e : t) {
        if (strcmp(s, e.n) == 0) {
            *st = e.v;
            return true;
        }
    }
    return false;
}

// false ends the daemon.
bool onCommand(const std::string& line)
{
    char cmd[32] = {0};
    char a[64] = {0}, b[64] = {0};
    // The widths leave room for the terminating zero in each buffer. A blank line gives n below 1
    // and gets no answer.
    int  n = sscanf(line.c_str(), "%31s %63s %63s", cmd, a, b);
    if (n < 1)
        return true;
    bool ok = true;
    if (strcmp(cmd, "quit") == 0) {
        printf("DONE quit\n");
        return false;
    } else if (strcmp(cmd, "status") == 0 && n == 3) {
        HaStatus st;
        ok = parseStatus(b, &st) && setStatus((xVServerID)atoi(a), st, true);
    } else if (strcmp(cmd, "switch") == 0 && n == 2) {
        // Always forced, so the command also works on pairs that are not ACTIVE and STANDBY.
        ok = switchCluster((xVClustID)atoi(a), true);
    } else if (strcmp(cmd, "mode") == 0 && n == 2) {
        int m = atoi(a);
        // Checked before the cast, since atoi yields 0 for text that is not a number.
        ok = m >= 1 && m <= 3;
        if (ok)
            setMode((HaMode)m);
    } else if (strcmp(cmd, "drop") == 0) {
        while (!g_clients.empty())
            closeClient(0, "drop");
    } else if (strcmp(cmd, "raw") == 0 && n >= 2) {
        std::vector<xuc8> bytes;
        size_t            len = strlen(a);
        // The payload comes from the line itself, as a holds at most 63 characters. Anything that
        // is not a hex digit is skipped, so the bytes may be spaced out.
        std::string       h = line.substr(line.find("raw") + 3);
        std::string       digits;
        for (char ch : h) {
            if (isxdigit((unsigned char)ch))
                digits += ch;
        }
        (void)len;
        // Two digits make a byte and an odd last digit is dropped: "02000000" becomes 4 bytes and
        // goes out as an 8-byte frame.
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back((xuc8)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
        // Too long a payload is sent to no one: 65532 bytes plus the header make 65536, which
        // would wrap to 0 in the 16-bit length. DONE therefore speaks for the size, not for
        // delivery.
        ok = bytes.size() <= kMaxPayload;
        for (size_t i = 0; ok && i < g_clients.size();) {
            if (!sendFrame(g_clients[i].fd, bytes.data(), bytes.size())) {
                closeClient(i, "send failed");
                continue;
            }
            i++;
        }
    } else {
        ok = false;
    }
    printf("%s %s\n", ok ? "DONE" : "FAIL", cmd);
    return true;
}

} // namespace

int main()
{
    // Line buffering lets a reader on a pipe see READY and each later line at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);

    // The configuration source opens the store, whose key table holds the
    // own host's key: taken before, it would always be the default.
    haUtilConfig();
    key_t key = HA_SHM_KEY_DEFAULT;
    haUtilGetShmKey(&key);
    g_shm = new HaShm(uTrue, key);
    if (!g_shm->mIsValid || !g_shm->mInitLoading()) {
        fprintf(stderr, "ha_daemon: HA shared memory 0x%x cannot be made or loaded\n", (unsigned)key);
        delete g_shm;
        return 1;
    }
    g_shm->mSetHaMode(haMode_Running);
    xui16 port = HA_PORT_DEFAULT;
    // Starts from the default, which stays in place when no port is configured.
    haUtilGetConnInfo(nullptr, nullptr, &port, nullptr);
    listenOn(AF_INET, "127.0.0.1", port);
    listenOn(AF_INET6, "::1", port);
    if (g_listen.empty()) {
        delete g_shm;
        return 1;
    }
    printf("READY port=%u key=0x%x size=%lu\n", port, (unsigned)key, (unsigned long)g_shm->mShmSize);

    std::string cmdBuf;
    bool        run = true;
    // Out of descriptors the listeners stay readable: leave them out of the
    // poll for a while instead of spinning on them.
    int         acceptPause = 0;
    while (run && !g_stop) {
        std::vector<pollfd> fds;
        // The order is relied on below: stdin at 0, then the listeners from 1, then the clients. A
        // paused listener keeps its slot with no events asked for, so the indexes do not shift.
        fds.push_back({0, POLLIN, 0});
        for (int l : g_listen)
            fds.push_back({l, (short)(acceptPause > 0 ? 0 : POLLIN), 0});
        if (acceptPause > 0)
            acceptPause--;
        for (auto& c : g_clients)
            fds.push_back({c.fd, POLLIN, 0});
        // A signal ends the wait with EINTR and the loop condition then sees g_stop. The 200 ms
        // limit covers a signal that lands just before poll, and lets acceptPause run down when
        // nothing happens.
        if (poll(fds.data(), fds.size(), 200) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char    b[4096];
            ssize_t n = read(0, b, sizeof(b));
            // End of input on stdin stops the daemon just as quit does.
            if (n <= 0) {
                run = false;
            } else {
                cmdBuf.append(b, (size_t)n);
                size_t nl;
                // Runs each complete line and keeps an unfinished one for the next read; lines
                // after quit are not run.
                while (run && (nl = cmdBuf.find('\n')) != std::string::npos) {
                    std::string line = cmdBuf.substr(0, nl);
                    cmdBuf.erase(0, nl + 1);
                    run = onCommand(line);
                }
            }
        }
        for (size_t k = 0; k < g_listen.size(); k++) {
            if (fds[1 + k].revents & POLLIN) {
                int fd = accept(g_listen[k], nullptr, nullptr);
                if (fd >= 0) {
                    Client c;
                    c.fd = fd;
                    // The new client has no entry in fds yet, so it is first polled on the next
                    // pass.
                    g_clients.push_back(c);
                    printf("ACCEPT fd=%d\n", fd);
                } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // When both listeners fail in the same pass, the second finds the pause
                    // already set and prints nothing.
                    if (acceptPause == 0)
                        printf("ACCEPT paused: %s\n", strerror(errno));
                    acceptPause = 5; // passes of at most 200 ms
                }
            }
        }
        // Clients by descriptor: the list may shrink while it is served.
        size_t base = 1 + g_listen.size();
        for (size_t k = base; k < fds.size(); k++) {
            // Hang-ups and errors go the same way as data: recv then reports them and the client
            // is closed.
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            for (size_t i = 0; i < g_clients.size(); i++) {
                if (g_clients[i].fd == fds[k].fd) {
                    onClientData(i);
                    break;
                }
            }
        }
    }
    while (!g_clients.empty())
        closeClient(0, "exit");
    for (int l : g_listen)
        close(l);
    // Last, after the clients and listeners are closed, as no handler can need the segment any
    // more.
    delete g_shm;
    return 0;
}
