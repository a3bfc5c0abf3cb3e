// Replication daemon stand-in (block RIDU): receives the replication
// client's stream on RIDU_PORT, checks and prints every message, keeps
// copies of the described tables and writes them to mate segments.
//
//   ridu_daemon [--mate <key>=<mateKey>]... [--raw <file>] [--rcvbuf <bytes>]
//
// One client at a time; others wait in the listen queue. Lines on stdout:
//   LISTEN <port> | ACCEPT | CLOSED <why>
//   MSG <kind> size(<n>) cnt(<n>) seq(<n>) : <record> | <record> ...
//   VIOLATION <what>       COPY ... / CHG FAIL ...      SYNC ... / SYNC done
//   OK <command>
// Commands on stdin: sync, sync noflag (no rebuild mark on the mate's
// parts), stop-reading, resume, drop, quit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "CFS/GSFS/Gss/Gss.h"
#include "CFS/GSFS/Gss/GssMsg.h"
#include "CFS/SCDM/Scfg/Scfg.h"
#include "RiduTbl.h"

namespace {

// State of the one client link. A fresh Conn means no link (fd is -1); closeConn assigns one, so
// the sequence and first-table checks start anew with each client.
struct Conn {
    int     fd = -1;
    xui32   have = 0;       // bytes of the current message read
    bool    seenTbl = false;
    bool    seenSeq = false;
    xui32   lastSeq = 0;
};

// Everything the process keeps between rounds of the poll loop. The tables stay when a client
// goes, because closeConn resets only conn.
struct Daemon {
    std::map<key_t, key_t> mates;
    FILE*                  raw = nullptr;
    int                    rcvBuf = 0;
    int                    lfd = -1;
    Conn                   conn;
    // Cleared by stop-reading. While it is false, main polls neither the link nor the listening
    // socket, so unread data and new clients both wait in the kernel.
    bool                   reading = true;
    RiduTables             tables;
    GssMsg                 msg; // receive buffer, walked with the message code
};

// Flushes each time, so that a process reading stdout through a pipe sees a line at once and not
// when the buffer fills.
void say(const std::string& s)
{
    fputs(s.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Without a link this prints nothing, so each CLOSED line stands for one link that was really
// open.
void closeConn(Daemon& d, const char* why)
{
    if (d.conn.fd < 0)
        return;
    close(d.conn.fd);
    d.conn = Conn();
    say(std::string("CLOSED ") + why);
}

// Takes only the address family from the configuration: the bind is to loopback in either family,
// so clients must run on this host. False on any failed socket, bind or listen.
bool listenOn(Daemon& d, BkIPvMode mode, xui16 port)
{
    int fam = mode == bkIPvModeV6 ? AF_INET6 : AF_INET;
    d.lfd = socket(fam, SOCK_STREAM, 0);
    if (d.lfd < 0)
        return false;
    int one = 1;
    // Lets a restarted daemon bind the port while links of the previous run are still in
    // TIME_WAIT.
    setsockopt(d.lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Must come before listen: accepted sockets inherit the size from the listening one, and the
    // TCP window scale is settled during the handshake.
    if (d.rcvBuf > 0)
        setsockopt(d.lfd, SOL_SOCKET, SO_RCVBUF, &d.rcvBuf, sizeof(d.rcvBuf));
    int rc;
    if (fam == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        rc = bind(d.lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        rc = bind(d.lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    return rc == 0 && listen(d.lfd, 16) == 0;
}

// One whole message in d.msg: check, print, apply. false: close the link.
bool handleMsg(Daemon& d)
{
    GssMsgHead& h = d.msg.u.mHead;
    // Written ahead of the checks, so the raw file also holds messages refused below. Those with a
    // bad size in the head never get here.
    if (d.raw != nullptr) {
        fwrite(d.msg.u.value, 1, h.mSize, d.raw);
        fflush(d.raw);
    }
    // Record size for the kind; it stays 0 for kinds that a client does not send.
    xui32 slot = 0;
    if (h.mMsgId == GSS_MSG_TBL_INFO)
        slot = sizeof(GssMsgTblInfo);
    else if (h.mMsgId == GSS_MSG_CHG_INFO)
        slot = sizeof(GssMsgChgInfo);
    if (slot == 0) {
        say(std::string("VIOLATION kind not sent by a client: ") + gssMsgHead2Str(&h));
        return false;
    }
    // The size must be exactly the head plus the counted records. The product is taken in 64 bits,
    // since a huge count could wrap in 32 bits and match by chance.
    if ((xui64)h.mInfoCnt * slot + GSS_MSG_HEAD_LEN != h.mSize) {
        say(std::string("VIOLATION count does not match size: ") + gssMsgHead2Str(&h));
        return false;
    }
    // Reported, but the link goes on. The lower number becomes the new mark: after 9, 5, 6 only
    // the 5 is a violation. Gaps are not reported.
    if (d.conn.seenSeq && h.mSeq <= d.conn.lastSeq) {
        char b[96];
        snprintf(b, sizeof(b), "VIOLATION sequence %u after %u", h.mSeq, d.conn.lastSeq);
        say(b);
    }
    d.conn.seenSeq = true;
    d.conn.lastSeq = h.mSeq;
    if (h.mMsgId == GSS_MSG_CHG_INFO && !d.conn.seenTbl)
        say("VIOLATION CHG_INFO before the first TBL_INFO");
    if (h.mMsgId == GSS_MSG_TBL_INFO)
        d.conn.seenTbl = true;
    // A table laid out since its description is copied before its changes.
    if (h.mMsgId == GSS_MSG_CHG_INFO) {
        std::string late = d.tables.mCompletePending();
        if (!late.empty()) {
            // The last character goes because say ends the line itself.
            late.pop_back();
            say(late);
        }
    }

    char line[128];
    snprintf(line, sizeof(line), "MSG %s size(%u) cnt(%u) seq(%u) :", gssMsgID2Str(h.mMsgId), h.mSize, h.mInfoCnt,
             h.mSeq);
    std::string out = line;
    std::string notes;
    xui32       failed = 0;
    void*       info = nullptr;
    for (xui32 i = 0; i < h.mInfoCnt && d.msg.mGetNextInfo(&info); i++) {
        out += i == 0 ? " " : " | ";
        out += gssMsgInfo2Str(h.mMsgId, info);
        std::string r;
        if (h.mMsgId == GSS_MSG_TBL_INFO) {
            GssMsgTblInfo t;
            // Copied into a local so that the fields are read properly aligned, wherever the
            // record lies in the byte buffer.
            memcpy(&t, info, sizeof(t));
            r = d.tables.mTakeCopy(t);
        } else {
            GssMsgChgInfo c;
            memcpy(&c, info, sizeof(c));
            r = d.tables.mApplyChange(c);
        }
        // One line per copy; of failed changes only the first and a count.
        if (r.empty())
            continue;
        // The short circuit keeps failed at 0 for table records, so all their results are printed.
        // With three failed changes, the first is printed in full and then "CHG FAIL 2 more".
        if (h.mMsgId == GSS_MSG_TBL_INFO || failed++ == 0)
            notes += r + "\n";
    }
    say(out);
    if (failed > 1)
        notes += "CHG FAIL " + std::to_string(failed - 1) + " more\n";
    if (!notes.empty()) {
        notes.pop_back();
        say(notes);
    }
    return true;
}

// Reads what is there; false when the link is to be closed.
bool readConn(Daemon& d)
{
    for (;;) {
        GssMsgHead& h = d.msg.u.mHead;
        // mSize means something only once the whole head is in. Asking for no more than the
        // current message leaves the next one in the socket: for a size of 100 and a 24-byte head,
        // the reads ask for 24 and then 76.
        xui32 want = d.conn.have < GSS_MSG_HEAD_LEN ? GSS_MSG_HEAD_LEN : h.mSize;
        ssize_t n = read(d.conn.fd, d.msg.u.value + d.conn.have, want - d.conn.have);
        if (n == 0) {
            closeConn(d, d.conn.have ? "in the middle of a message" : "by the client");
            return true;
        }
        if (n < 0) {
            // Nothing more for now. The count in have survives the return, so a partly read
            // message is continued on the next poll.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            closeConn(d, strerror(errno));
            return true;
        }
        d.conn.have += (xui32)n;
        if (d.conn.have == GSS_MSG_HEAD_LEN && want == GSS_MSG_HEAD_LEN) {
            // Checked before mSize serves as a read length: a larger one would run past the
            // longest message, and one below the head would make the unsigned want - have wrap.
            if (h.mSize < GSS_MSG_HEAD_LEN || h.mSize > GSS_MSG_MAX_LEN) {
                say(std::string("VIOLATION size outside 24..64512: ") + gssMsgHead2Str(&h));
                return false;
            }
            // A message of just the head is already complete and falls through to handleMsg.
            if (h.mSize > GSS_MSG_HEAD_LEN)
                continue;
        } else if (d.conn.have < want) {
            continue;
        }
        d.conn.have = 0;
        if (!handleMsg(d))
            return false;
    }
}

// Commands must match exactly, and an empty line is ignored. Drop answers OK even when no client
// is linked.
void command(Daemon& d, const std::string& c)
{
    if (c == "sync") {
        say(d.tables.mSync(d.mates));
    } else if (c == "sync noflag") {
        say(d.tables.mSync(d.mates, false));
    } else if (c == "stop-reading") {
        d.reading = false;
        say("OK stop-reading");
    } else if (c == "resume") {
        d.reading = true;
        say("OK resume");
    } else if (c == "drop") {
        closeConn(d, "by drop");
        say("OK drop");
    } else if (c == "quit") {
        say("OK quit");
        exit(0);
    } else if (!c.empty()) {
        say("UNKNOWN " + c);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Daemon d;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--mate" && i + 1 < argc) {
            char* eq = strchr(argv[++i], '=');
            if (eq == nullptr) {
                fprintf(stderr, "bad --mate %s\n", argv[i]);
                return 2;
            }
            // Base 0 accepts hex and decimal, and the first strtol stops at the equals sign:
            // 0x10=0x20 maps 16 to 32. A repeated key replaces its earlier mate.
            d.mates[(key_t)strtol(argv[i], nullptr, 0)] = (key_t)strtol(eq + 1, nullptr, 0);
        } else if (a == "--raw" && i + 1 < argc) {
            d.raw = fopen(argv[++i], "wb");
        } else if (a == "--rcvbuf" && i + 1 < argc) {
            d.rcvBuf = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: %s [--mate key=mateKey]... [--raw file] [--rcvbuf bytes]\n", argv[0]);
            return 2;
        }
    }
    if (scfgOpen() != scfgRtnSucc) {
        say("LISTEN FAIL no configuration store");
        return 1;
    }
    xui16     port = 0;
    BkIPvMode mode = bkIPvModeV4;
    xc8       host[64];
    gssUtilGetPort(&port);
    if (!gssUtilGetIP(&mode, host, sizeof(host)) || !listenOn(d, mode, port)) {
        say("LISTEN FAIL " + std::to_string(port));
        return 1;
    }
    say("LISTEN " + std::to_string(port));

    std::string in;
    for (;;) {
        pollfd p[2];
        int    n = 0;
        p[n++] = {0, POLLIN, 0};
        // The listening socket is polled only without a link, which keeps it to one client at a
        // time.
        if (d.reading)
            p[n++] = {d.conn.fd >= 0 ? d.conn.fd : d.lfd, POLLIN, 0};
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (p[0].revents) {
            char    b[256];
            ssize_t r = read(0, b, sizeof(b));
            // The end of stdin ends the daemon, so it does not outlive a parent that held the
            // pipe.
            if (r <= 0)
                return 0;
            in.append(b, (size_t)r);
            // One read may bring several commands or part of one; the unfinished rest stays in the
            // string for the next round.
            for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
                std::string c = in.substr(0, nl);
                in.erase(0, nl + 1);
                command(d, c);
            }
        }
        // Reading is tested again because a command just handled may have stopped it. After a
        // resume there is no second poll entry yet, so the socket waits for the next round.
        if (n < 2 || !p[1].revents || !d.reading)
            continue;
        if (d.conn.fd < 0) {
            int fd = accept(d.lfd, nullptr, nullptr);
            if (fd >= 0) {
                // readConn loops until read reports EAGAIN; on a blocking socket it would hang
                // there and stdin commands would go unanswered.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
                d.conn.fd = fd;
                say("ACCEPT");
            }
        } else if (!readConn(d)) {
            closeConn(d, "after a violation");
        }
    }
}
