// SIP load-distributor stand-in: the distributor's side of the links to the
// processes (hub and instances on 127.0.0.1), and a bridge that turns real
// SIP on loopback into incoming-SIP messages on every hub and the processes'
// outgoing-SIP messages back into real SIP.
//
//   ld-sim [--hub-port P] [--inst-port B] [--inst N] [--src VC/INST]
//          [--sip-port P] [--term-port P] [--serve-vc VC] [--sip-wait-ms MS]
//          [--log FILE] [--verbose]
//
// Several processes (the hosts of a cluster) may hold links at once; each
// link is known by the host id of the process-information frame it
// carried, and a new link of a role from the same host replaces the old.
// Every incoming message goes to every hub: a standby process drops it.
// SIP is taken on --sip-port and, when given, --term-port (UDP and TCP);
// the incoming message's mDest names the port it came in on, and an
// outgoing datagram whose mSrc names the terminating port leaves from it
// (any other from the SIP port).
//
// Commands on stdin, one per line (a role names the links of every host):
//   mute hub|inst I|all, unmute hub|inst I|all   watchdogs on a connection
//   answer off|on                                answers to announcements
//   drop hub|inst I                              closes the connections
//   raw hub|inst I HEX                           sends bytes as given
//   inject FILE [udp|tcp] [ADDR:PORT]            a file as one incoming message
//   verbose on|off                               a line per message and frame
// Every output line starts with the milliseconds since start; a line of a
// link or message then names its host ("host=H", "?" before the link's
// announcement; "hosts=H,..." for the hubs an incoming message went to).
// A line per message or frame is printed only when verbose (--verbose),
// a SIP message's ending with "cid=<Call-ID> cseq=<number> <method>";
// otherwise a "stats" line of counters once a second while SIP flows. Drops
// are always printed. SIP leaves only for 127.0.0.0/8 and ::1. A SIP TCP
// peer has --sip-wait-ms (10000) to send its first message and to complete
// each one it starts; out of descriptors the SIP port rests as the
// product's listeners do. Ends with 0 on INT, HUP or TERM.
#include <arpa/inet.h>
#include <strings.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Bk/BkCTCP.h"
#include "BASE/Bk/BkUDP.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "SimLoop.h"

namespace {

constexpr int   kHub = 0;  // role 0 is the hub, 1 + i instance i
constexpr int   kMaxInst = 16;
constexpr int   kRoles = 1 + kMaxInst;
// The most SIP text one frame of the link carries.
constexpr xui32 kMaxSipText = BK_CTCP_MAX_MSG_LEN - SLD_MSG_HEAD_LEN - SLD_IN_SIP_HEAD_LEN;
constexpr char  kHost[] = "127.0.0.1";

struct Opt {
    xui16 hubPort = 30009;
    xui16 instPort = 30010;
    int   inst = 2;
    int   srcVC = 1, srcInst = 0;
    xui16 sipPort = 15060;
    xui16 termPort = 0;  // 0: none
    int   serveVC = 1;
    long  sipWaitMs = 10000;
    std::string log = "ld-sim.log";
    bool  verbose = false;
} gOpt;

// SIP through the bridge, counted always; shown once a second while it moves.
struct Counts {
    unsigned long sipIn = 0;   // messages handed to the process
    unsigned long sipOut = 0;  // messages the process sent
    unsigned long drops = 0;
    bool operator==(const Counts&) const = default;
} gCount, gShown;

BkCTCPEntity* gLink = nullptr;     // the links to the processes
BkCTCPEntity* gSipTcp = nullptr;   // the bridge's SIP over TCP
BkUDP*        gSipUdp = nullptr;   // on the SIP port
BkUDP*        gTermUdp = nullptr;  // on the terminating port, when given

// A link to a process; its host is known once it carried the
// process-information frame.
constexpr int kNoHost = -1;
struct Link {
    BkCTCPConn* conn;
    int         role;
    int         host = kNoHost;
};
// A few per process: a scan costs less than any index.
std::vector<Link> gLinks;
bool              gMuted[kRoles] = {};
bool              gAnswer = true;
// The bridge's TCP connections: what is read and not yet a message, what
// waits for a connection to come up, and since when a message is owed
// (0: none; an accepted peer owes its first one at once).
struct SipConn {
    BkCTCPConn* conn;
    std::string in;
    std::string pending;
    long        owedSince = 0;
};
std::map<BkCTCPMagicKey, SipConn> gSipConns;
std::unique_ptr<SldMsg>           gOut(new SldMsg);

using simloop::say;

long nowMs()
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           1; // never 0
}

std::string roleName(int role)
{
    return role == kHub ? "hub" : "inst " + std::to_string(role - 1);
}

Link* linkOf(BkCTCPConn* c)
{
    for (Link& l : gLinks)
        if (l.conn == c)
            return &l;
    return nullptr;
}

std::string hostName(int host)
{
    return host == kNoHost ? "?" : std::to_string(host);
}

bool anyLink(int role)
{
    for (const Link& l : gLinks)
        if (l.role == role)
            return true;
    return false;
}

// The start line, printable characters only.
std::string startLine(const xc8* text, xui32 len)
{
    std::string s;
    for (xui32 i = 0; i < len && i < 200 && text[i] != '\r' && text[i] != '\n'; i++)
        s += isprint((unsigned char)text[i]) ? text[i] : '?';
    return s;
}

// " cid=<Call-ID> cseq=<number> <method>" of a message ("-" for what it
// lacks), so a line pairs with the line of the message it causes (the load
// run's added time).
std::string dialogKeys(const xc8* text, xui32 len)
{
    std::string cid = "-", cseq = "- -";
    const xc8*  end = text + len;
    auto        trimmed = [](const xc8* b, const xc8* e) {
        while (b < e && (*b == ' ' || *b == '\t'))
            b++;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
            e--;
        std::string v;
        for (; b < e && v.size() < 128; b++)
            v += isprint((unsigned char)*b) ? *b : '?';
        return v;
    };
    const xc8* line = static_cast<const xc8*>(memchr(text, '\n', len));
    while (line != nullptr && ++line < end) {
        const xc8* eol = line;
        while (eol < end && *eol != '\r' && *eol != '\n')
            eol++;
        if (eol == line)
            break; // the blank line before the body
        const xc8* colon = static_cast<const xc8*>(memchr(line, ':', (size_t)(eol - line)));
        if (colon != nullptr) {
            std::string name = trimmed(line, colon);
            if (strcasecmp(name.c_str(), "Call-ID") == 0 || strcasecmp(name.c_str(), "i") == 0)
                cid = trimmed(colon + 1, eol);
            else if (strcasecmp(name.c_str(), "CSeq") == 0)
                cseq = trimmed(colon + 1, eol);
        }
        line = static_cast<const xc8*>(memchr(eol, '\n', (size_t)(end - eol)));
    }
    return " cid=" + cid + " cseq=" + cseq;
}

std::string tpAddr(const SldTpAddr& a)
{
    xc8 ip[SLD_IP_ADDR_LEN + 1] = {};
    memcpy(ip, a.mIPAddr, SLD_IP_ADDR_LEN);
    std::string s = ip;
    if (s.find(':') != std::string::npos)
        s = "[" + s + "]";
    return s + ":" + std::to_string(a.mPort);
}

void setTpAddr(SldTpAddr* a, BkAddr* from)
{
    memset(a, 0, sizeof(*a));
    from->mGetAddrStr(a->mIPAddr, sizeof(a->mIPAddr));
    a->mPort = from->mGetPort();
}

void fillHead(SldMsgHeader* h, SldMsgType type, xui32 len, int destVC, int destInst)
{
    memcpy(h->mMsgVer.mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
    h->mMsgVer.mVerNum = SLD_MSG_VER;
    h->mMsgVer.mPatch = SLD_MSG_PATCH;
    h->mMsgType = type;
    h->mLen = len;
    h->mUserIdx = 0;
    h->mSrc.mVC = (xVClustID)gOpt.srcVC;
    h->mSrc.mInst = (xInstID)gOpt.srcInst;
    h->mDest.mVC = (xVClustID)destVC;
    h->mDest.mInst = (xInstID)destInst;
}

// --- Incoming SIP: to the process on the hub ----------------------------------------------

void toProcess(SldTpProt prot, BkAddr* from, BkAddr* to, const xc8* text, xui32 len)
{
    if (len > kMaxSipText) {
        gCount.drops++;
        say("drop in %s from %s:%u: %u bytes, more than %u", STR_SldTpProt(prot), from->mGetAddrStr(nullptr, 0),
            (unsigned)from->mGetPort(), len, kMaxSipText);
        return;
    }
    if (!anyLink(kHub)) {
        gCount.drops++;
        say("drop in %s: no hub", STR_SldTpProt(prot));
        return;
    }
    SldMsg* m = gOut.get();
    fillHead(&m->mHead, sldMsgTypeInSIPMsg, SLD_IN_SIP_HEAD_LEN + len, gOpt.serveVC, 0);
    SldInSIPMsg* b = &m->mInMsg;
    memset(b, 0, SLD_IN_SIP_HEAD_LEN);
    b->mProt = prot;
    b->mIPver = from->mIsIPv6() ? bkIPvModeV6 : bkIPvModeV4;
    setTpAddr(&b->mSrc, from);
    setTpAddr(&b->mDest, to);
    b->mSIPMsgLen = len;
    memcpy(b->mSIPMsg, text, len);
    // One frame for every hub. A send may end a link and change the list:
    // the hubs are taken first, into room kept from message to message.
    static std::vector<Link> hubs;
    hubs.clear();
    for (const Link& l : gLinks)
        if (l.role == kHub)
            hubs.push_back(l);
    bool        sent = false, failed = false;
    std::string hosts;
    for (const Link& hub : hubs) {
        if (linkOf(hub.conn) == nullptr)
            continue;
        int   host = hub.host;
        BkRtn rtn = bkCTCPConnSend(hub.conn, reinterpret_cast<xc8*>(m), SLD_MSG_HEAD_LEN + m->mHead.mLen, uTrue);
        sent = sent || rtn == bkRtn_SUCCESS;
        failed = failed || rtn != bkRtn_SUCCESS;
        if (gOpt.verbose || rtn != bkRtn_SUCCESS) {
            hosts += hosts.empty() ? "" : ",";
            hosts += hostName(host);
            hosts += rtn == bkRtn_SUCCESS ? "" : ":failed";
        }
    }
    if (sent)
        gCount.sipIn++;
    else
        gCount.drops++;
    if (gOpt.verbose || failed)
        say("hosts=%s in %s %s -> %s len=%u %s%s%s", hosts.c_str(), STR_SldTpProt(prot), tpAddr(b->mSrc).c_str(),
            tpAddr(b->mDest).c_str(), len, startLine(text, len).c_str(), failed ? " (send failed)" : "",
            gOpt.verbose ? dialogKeys(text, len).c_str() : "");
}

void onUdp(BkUDP* udp, BkUDPRecvInfo* info)
{
    BkAddr to;
    memset(&to, 0, sizeof(to));
    to.mSetAddr(bkIPvModeV4, const_cast<xc8*>(kHost), udp->mLocPort);
    toProcess(sldTpProtUDP, &info->mReadRemAddr, &to, info->mReadBuff, (xui32)info->mReadLen);
}

// Length of the first whole message in buf by its Content-Length (none
// counts as 0); 0 while incomplete, -1 when it can never fit a frame.
long sipMsgLen(const std::string& buf)
{
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos)
        return buf.size() > kMaxSipText ? -1 : 0;
    long        body = 0;
    std::string head = buf.substr(0, end + 2);
    for (size_t at = 0; at < head.size();) {
        size_t      nl = head.find("\r\n", at);
        std::string line = head.substr(at, nl - at);
        at = nl + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        for (char& c : name)
            c = (char)tolower((unsigned char)c);
        if (name == "content-length" || name == "l") {
            char*         e = nullptr;
            unsigned long v = strtoul(line.c_str() + colon + 1, &e, 10);
            body = v > kMaxSipText ? (long)kMaxSipText + 1 : (long)v;
        }
    }
    long total = (long)end + 4 + body;
    if (total > (long)kMaxSipText)
        return -1;
    return (size_t)total <= buf.size() ? total : 0;
}

void sipTcpRead(BkCTCPEntity* ent, BkCTCPConn* conn, xc8* buf, xui32 len)
{
    BkCTCPMagicKey key = 0;
    bkCTCPConnGetMagicKey(conn, &key);
    auto it = gSipConns.find(key);
    if (it == gSipConns.end())
        return;
    it->second.in.append(buf, len);
    for (;;) {
        long n = sipMsgLen(it->second.in);
        if (n < 0) {
            say("close tcp %s:%u: message over %u bytes", conn->mPeerAddr.mBkAddr.mGetAddrStr(nullptr, 0),
                (unsigned)conn->mPeerAddr.mBkAddr.mGetPort(), kMaxSipText);
            bkCTCPRequestDisConn(ent, conn);
            gSipConns.erase(it);
            return;
        }
        if (n == 0) {
            if (it->second.in.empty())
                it->second.owedSince = 0;
            else if (it->second.owedSince == 0)
                it->second.owedSince = nowMs();
            return;
        }
        toProcess(sldTpProtTCP, &conn->mPeerAddr.mBkAddr, &conn->mLocAddr.mBkAddr, it->second.in.data(), (xui32)n);
        it->second.in.erase(0, (size_t)n);
        // What follows a whole message starts the next one's time.
        it->second.owedSince = 0;
    }
}

// Silent peers and messages left half-sent would hold their descriptors
// for ever: past the wait they are closed, with one line per sweep.
void onSipWaitTick(BkWorld*, BkSensorTimer*)
{
    long        now = nowMs();
    int         n = 0;
    std::string first;
    for (auto it = gSipConns.begin(); it != gSipConns.end();) {
        SipConn& sc = it->second;
        // Bytes still in the socket are ours to read, not the peer's delay.
        int unread = 0;
        if (sc.owedSince == 0 || now - sc.owedSince < gOpt.sipWaitMs ||
            (ioctl(sc.conn->mFd, FIONREAD, &unread) == 0 && unread > 0)) {
            ++it;
            continue;
        }
        if (n++ == 0)
            first = std::string(sc.conn->mPeerAddr.mBkAddr.mGetAddrStr(nullptr, 0)) + ":" +
                    std::to_string(sc.conn->mPeerAddr.mBkAddr.mGetPort());
        bkCTCPRequestDisConn(gSipTcp, sc.conn);
        it = gSipConns.erase(it);
    }
    if (n != 0)
        say("close tcp %s%s: no whole message within %ld ms", first.c_str(),
            n > 1 ? (" and " + std::to_string(n - 1) + " more").c_str() : "", gOpt.sipWaitMs);
}

void sipTcpEvent(BkCTCPEntity*, BkCTCPConn* conn, BkCTCPState state)
{
    BkCTCPMagicKey key = 0;
    bkCTCPConnGetMagicKey(conn, &key);
    if (state == bkCTCPStateCONNECTED) {
        auto it = gSipConns.find(key);
        if (it == gSipConns.end()) {
            gSipConns[key] = SipConn{conn, "", "", nowMs()};
            return;
        }
        if (!it->second.pending.empty()) {
            bkCTCPConnSend(conn, it->second.pending.data(), (xui32)it->second.pending.size(), uTrue);
            it->second.pending.clear();
        }
    } else if (state == bkCTCPStateCLOSE || state == bkCTCPStateABORT || state == bkCTCPStateCANCEL) {
        gSipConns.erase(key);
    }
}

// --- Outgoing SIP: from the process to its destination -------------------------------------

bool isLoopback(const std::string& ip)
{
    in_addr  a4;
    in6_addr a6;
    if (inet_pton(AF_INET, ip.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, ip.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

void fromProcess(SldMsg* m)
{
    gCount.sipOut++;
    if (!sldChkOutSIPMsg(m)) {
        gCount.drops++;
        say("drop out: SIP text of %u bytes does not fit the body of %u", m->mHead.mLen >= SLD_OUT_SIP_HEAD_LEN
                                                                              ? m->mOutMsg.mSIPMsgLen
                                                                              : 0,
            m->mHead.mLen);
        return;
    }
    SldOutSIPMsg* b = &m->mOutMsg;
    xc8           ipText[SLD_IP_ADDR_LEN + 1] = {};
    memcpy(ipText, b->mDest.mIPAddr, SLD_IP_ADDR_LEN);
    std::string ip = ipText;
    if (b->mProt == sldTpProtTLS) {
        gCount.drops++;
        say("drop out TLS to %s: no TLS here", tpAddr(b->mDest).c_str());
        return;
    }
    if (!isLoopback(ip)) {
        gCount.drops++;
        say("drop out to %s: not a loopback address", tpAddr(b->mDest).c_str());
        return;
    }
    BkAddr dest;
    memset(&dest, 0, sizeof(dest));
    if (dest.mSetAddr(ip.find(':') != std::string::npos ? bkIPvModeV6 : bkIPvModeV4, ipText, b->mDest.mPort) !=
        bkRtn_SUCCESS) {
        gCount.drops++;
        say("drop out to %s: bad address", tpAddr(b->mDest).c_str());
        return;
    }
    if (b->mProt == sldTpProtUDP) {
        xi32   n = 0;
        BkUDP* from = gTermUdp != nullptr && b->mSrc.mPort == gOpt.termPort ? gTermUdp : gSipUdp;
        if (from == nullptr || bkUDPSend(from, b->mSIPMsg, b->mSIPMsgLen, &dest, &n) != bkRtn_SUCCESS) {
            gCount.drops++;
            say("drop out UDP to %s: send failed", tpAddr(b->mDest).c_str());
        }
        return;
    }
    if (b->mProt != sldTpProtTCP) {
        gCount.drops++;
        say("drop out to %s: protocol %d", tpAddr(b->mDest).c_str(), (int)b->mProt);
        return;
    }
    for (auto& [key, sc] : gSipConns) {
        BkAddr* peer = &sc.conn->mPeerAddr.mBkAddr;
        if (sc.conn->mState == bkCTCPStateCONNECTED && peer->mGetPort() == dest.mGetPort() &&
            peer->mGetFamily() == dest.mGetFamily() &&
            memcmp(peer->mGetAddrBin(), dest.mGetAddrBin(), dest.mIsIPv4() ? 4 : 16) == 0) {
            if (bkCTCPConnSend(sc.conn, b->mSIPMsg, b->mSIPMsgLen, uTrue) != bkRtn_SUCCESS) {
                gCount.drops++;
                say("drop out TCP to %s: send failed", tpAddr(b->mDest).c_str());
            }
            return;
        }
    }
    BkCTCPReqConnOpt o;
    bkCTCPReqConnOptSetDefault(&o);
    o.mRetryNum = 3;
    BkCTCPConn* c = nullptr;
    if (bkCTCPRequestConnection(gSipTcp, dest.mIsIPv4() ? bkIPvModeV4 : bkIPvModeV6, ipText, b->mDest.mPort, nullptr,
                                0, nullptr, &o, &c) != bkRtn_SUCCESS) {
        gCount.drops++;
        say("drop out TCP to %s: no connection", tpAddr(b->mDest).c_str());
        return;
    }
    BkCTCPMagicKey key = 0;
    bkCTCPConnGetMagicKey(c, &key);
    gSipConns[key] = SipConn{c, "", std::string(b->mSIPMsg, b->mSIPMsgLen)};
}

// --- The links to the process -------------------------------------------------------------------

std::string hex(const xc8* p, xui32 n)
{
    static const char d[] = "0123456789abcdef";
    std::string       s;
    for (xui32 i = 0; i < n; i++) {
        s += d[(unsigned char)p[i] >> 4];
        s += d[(unsigned char)p[i] & 15];
    }
    return s;
}

// One line per frame from the process, when verbose.
void showFrame(const Link* l, const SldMsg* m, const xc8* buf, xui32 len)
{
    const SldMsgHeader* h = &m->mHead;
    std::string         line = "host=" + hostName(l == nullptr ? kNoHost : l->host) + " rx " +
                       (l == nullptr ? std::string("?") : roleName(l->role)) + " type=" +
                       std::to_string(h->mMsgType) + " len=" + std::to_string(h->mLen) +
                       " src=" + std::to_string(h->mSrc.mVC) + "/" + std::to_string(h->mSrc.mInst) +
                       " dst=" + std::to_string(h->mDest.mVC) + "/" + std::to_string(h->mDest.mInst);
    if (h->mMsgType == sldMsgTypeOutSIPMsg && sldChkOutSIPMsg(m)) {
        const SldOutSIPMsg* b = &m->mOutMsg;
        char stamp[32];
        snprintf(stamp, sizeof(stamp), " ipver=%d dscp=0x%02x", (int)b->mIPver, (unsigned)b->mDSCP);
        line += std::string(stamp) + " prot=" + STR_SldTpProt(b->mProt) + " from=" + tpAddr(b->mSrc) + " to=" +
                tpAddr(b->mDest) + " line=" + startLine(b->mSIPMsg, b->mSIPMsgLen) +
                dialogKeys(b->mSIPMsg, b->mSIPMsgLen);
    } else if (len <= 128) {
        line += " hex=" + hex(buf, len);
    }
    say("%s", line.c_str());
}

// The link is the process's of that host from now on: an older link of the
// same role from there is left behind by a renewal and goes.
void nameLink(BkCTCPConn* conn, int host)
{
    Link* l = linkOf(conn);
    if (l == nullptr || l->host == host)
        return;
    l->host = host;
    int role = l->role;
    say("host=%d named %s", host, roleName(role).c_str());
    for (size_t i = 0; i < gLinks.size();) {
        if (gLinks[i].conn == conn || gLinks[i].role != role || gLinks[i].host != host) {
            i++;
            continue;
        }
        BkCTCPConn* old = gLinks[i].conn;
        gLinks.erase(gLinks.begin() + (long)i);
        bkCTCPRequestDisConn(gLink, old);
        say("host=%d down %s replaced", host, roleName(role).c_str());
        i = 0; // the request may have changed the list
    }
}

void linkRead(BkCTCPEntity*, BkCTCPConn* conn, xc8* buf, xui32 len)
{
    SldMsg* m = reinterpret_cast<SldMsg*>(buf);
    if (!sldMsgChkLen(m, len)) {
        Link* l = linkOf(conn);
        say("host=%s rx %s short frame of %u bytes", hostName(l == nullptr ? kNoHost : l->host).c_str(),
            l == nullptr ? "?" : roleName(l->role).c_str(), len);
        return;
    }
    SldMsgHeader* h = &m->mHead;
    if (h->mMsgType == sldMsgTypePrcInfo && h->mLen >= SLD_PRC_INFO_LEN)
        nameLink(conn, (int)m->mPrcInfo.mHostID);
    if (gOpt.verbose)
        showFrame(linkOf(conn), m, buf, len);
    if (h->mMsgType == sldMsgTypePrcInfo && gAnswer && h->mLen >= SLD_PRC_INFO_LEN) {
        SldMsg* r = gOut.get();
        fillHead(&r->mHead, sldMsgTypePrcInfoRes, SLD_PRC_INFO_LEN, h->mSrc.mVC, h->mSrc.mInst);
        r->mPrcInfoRes = m->mPrcInfo;
        r->mPrcInfoRes.mPrcType = sldPrcTypeSIPLD;
        bkCTCPConnSend(conn, reinterpret_cast<xc8*>(r), SLD_MSG_HEAD_LEN + SLD_PRC_INFO_LEN, uTrue);
    } else if (h->mMsgType == sldMsgTypeOutSIPMsg) {
        fromProcess(m);
    }
}

void linkEvent(BkCTCPEntity*, BkCTCPConn* conn, BkCTCPState state)
{
    int role = (int)(intptr_t)conn->mUserPtr;
    if (state == bkCTCPStateLISTEN) {
        say("listen %s", roleName(role).c_str());
        return;
    }
    if (state == bkCTCPStateCONNECTED) {
        // Whose it is, and so which older link it replaces, its
        // process-information frame tells.
        if (role >= 0 && role < kRoles && linkOf(conn) == nullptr) {
            gLinks.push_back(Link{conn, role});
            say("up %s", roleName(role).c_str());
        }
        return;
    }
    if (state == bkCTCPStateCLOSE || state == bkCTCPStateABORT || state == bkCTCPStateCANCEL) {
        Link* l = linkOf(conn);
        if (l != nullptr) {
            Link gone = *l;
            gLinks.erase(gLinks.begin() + (l - gLinks.data()));
            say("host=%s down %s %s", hostName(gone.host).c_str(), roleName(gone.role).c_str(),
                bkCTCPState2Str(state, nullptr));
        }
    }
}

void onStatsTick(BkWorld*, BkSensorTimer*)
{
    if (gCount == gShown)
        return;
    gShown = gCount;
    say("stats sip-in=%lu sip-out=%lu drop=%lu", gCount.sipIn, gCount.sipOut, gCount.drops);
}

void onWatchdogTick(BkWorld*, BkSensorTimer*)
{
    SldMsgHeader h;
    fillHead(&h, sldMsgTypeWatchdog, 0, 0, 0);
    // A failed send may end a link and change the list: walk a copy.
    std::vector<BkCTCPConn*> to;
    for (const Link& l : gLinks)
        if (!gMuted[l.role])
            to.push_back(l.conn);
    for (BkCTCPConn* c : to)
        if (linkOf(c) != nullptr)
            bkCTCPConnSend(c, reinterpret_cast<xc8*>(&h), sizeof(h), uTrue);
}

// --- Commands --------------------------------------------------------------------------------------

// "hub", "inst I" or "all" from the words at i; -2 for all, -1 when bad.
int parseRole(const std::vector<std::string>& w, size_t* i)
{
    if (*i >= w.size())
        return -1;
    if (w[*i] == "hub") {
        ++*i;
        return kHub;
    }
    if (w[*i] == "all") {
        ++*i;
        return -2;
    }
    if (w[*i] == "inst" && *i + 1 < w.size()) {
        int n = atoi(w[*i + 1].c_str());
        *i += 2;
        return n >= 0 && n < kMaxInst ? 1 + n : -1;
    }
    return -1;
}

bool parseAddr(const std::string& s, BkAddr* a)
{
    std::string host = s, port;
    if (!s.empty() && s[0] == '[') {
        size_t e = s.find(']');
        if (e == std::string::npos || e + 1 >= s.size() || s[e + 1] != ':')
            return false;
        host = s.substr(1, e - 1);
        port = s.substr(e + 2);
    } else {
        size_t c = s.rfind(':');
        if (c == std::string::npos)
            return false;
        host = s.substr(0, c);
        port = s.substr(c + 1);
    }
    int p = atoi(port.c_str());
    memset(a, 0, sizeof(*a));
    return p > 0 && p < 65536 &&
           a->mSetAddr(host.find(':') != std::string::npos ? bkIPvModeV6 : bkIPvModeV4, host.data(), (xui16)p) ==
               bkRtn_SUCCESS;
}

void onLine(const std::string& l)
{
    std::vector<std::string> w = simloop::words(l);
    if (w.empty())
        return;
    size_t i = 1;
    if (w[0] == "mute" || w[0] == "unmute") {
        int r = parseRole(w, &i);
        if (r == -1) {
            say("bad: %s", l.c_str());
            return;
        }
        for (int k = 0; k < kRoles; k++)
            if (r == -2 || r == k)
                gMuted[k] = w[0] == "mute";
        say("ok %s", l.c_str());
    } else if (w[0] == "answer" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        gAnswer = w[1] == "on";
        say("ok %s", l.c_str());
    } else if (w[0] == "verbose" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        gOpt.verbose = w[1] == "on";
        say("ok %s", l.c_str());
    } else if (w[0] == "drop") {
        int r = parseRole(w, &i);
        if (r < 0 || !anyLink(r)) {
            say("bad: %s", l.c_str());
            return;
        }
        std::vector<BkCTCPConn*> gone;
        for (size_t k = 0; k < gLinks.size();) {
            if (gLinks[k].role == r) {
                gone.push_back(gLinks[k].conn);
                gLinks.erase(gLinks.begin() + (long)k);
            } else {
                k++;
            }
        }
        for (BkCTCPConn* c : gone)
            bkCTCPRequestDisConn(gLink, c);
        say("ok %s", l.c_str());
    } else if (w[0] == "raw") {
        int r = parseRole(w, &i);
        if (r < 0 || !anyLink(r) || i >= w.size() || w[i].size() % 2 != 0) {
            say("bad: %s", l.c_str());
            return;
        }
        std::string bytes;
        for (size_t k = 0; k < w[i].size(); k += 2)
            bytes += (char)strtoul(w[i].substr(k, 2).c_str(), nullptr, 16);
        std::vector<BkCTCPConn*> to;
        for (const Link& k : gLinks)
            if (k.role == r)
                to.push_back(k.conn);
        bool ok = true;
        for (BkCTCPConn* c : to)
            ok = linkOf(c) != nullptr && bkCTCPConnSend(c, bytes.data(), (xui32)bytes.size(), uTrue) == bkRtn_SUCCESS &&
                 ok;
        say("%s %s", ok ? "ok" : "failed", l.c_str());
    } else if (w[0] == "inject" && w.size() >= 2) {
        std::ifstream f(w[1], std::ios::binary);
        std::string   text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        SldTpProt     prot = w.size() >= 3 && w[2] == "tcp" ? sldTpProtTCP : sldTpProtUDP;
        BkAddr        from, to;
        memset(&to, 0, sizeof(to));
        to.mSetAddr(bkIPvModeV4, const_cast<xc8*>(kHost), gOpt.sipPort);
        if (!f || !parseAddr(w.size() >= 4 ? w[3] : "127.0.0.1:5060", &from)) {
            say("bad: %s", l.c_str());
            return;
        }
        toProcess(prot, &from, &to, text.data(), (xui32)text.size());
    } else {
        say("bad: %s", l.c_str());
    }
}

bool parseArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--verbose") {
            gOpt.verbose = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        std::string v = argv[++i];
        if (a == "--hub-port")
            gOpt.hubPort = (xui16)atoi(v.c_str());
        else if (a == "--inst-port")
            gOpt.instPort = (xui16)atoi(v.c_str());
        else if (a == "--inst")
            gOpt.inst = atoi(v.c_str());
        else if (a == "--src") {
            if (sscanf(v.c_str(), "%d/%d", &gOpt.srcVC, &gOpt.srcInst) != 2)
                return false;
        } else if (a == "--sip-port")
            gOpt.sipPort = (xui16)atoi(v.c_str());
        else if (a == "--term-port")
            gOpt.termPort = (xui16)atoi(v.c_str());
        else if (a == "--serve-vc")
            gOpt.serveVC = atoi(v.c_str());
        else if (a == "--sip-wait-ms")
            gOpt.sipWaitMs = atol(v.c_str());
        else if (a == "--log")
            gOpt.log = v;
        else
            return false;
    }
    return gOpt.inst >= 0 && gOpt.inst <= kMaxInst && gOpt.hubPort != 0 && gOpt.instPort != 0 && gOpt.sipPort != 0 &&
           gOpt.termPort != gOpt.sipPort && gOpt.sipWaitMs > 0;
}

} // namespace

int main(int argc, char** argv)
{
    simloop::gStamp = true;
    if (!parseArgs(argc, argv)) {
        fprintf(stderr,
                "usage: ld-sim [--hub-port P] [--inst-port B] [--inst N] [--src VC/INST] [--sip-port P] "
                "[--term-port P] [--serve-vc VC] [--sip-wait-ms MS] [--log FILE] [--verbose]\n");
        return 2;
    }
    BkWorld* world = simloop::start("ld-sim", gOpt.log.c_str());
    if (world == nullptr)
        return 1;

    BkCTCPInitOpt o;
    bkCTCPInitOptSetDefault(&o);
    o.mHeadLen = SLD_MSG_HEAD_LEN;
    o.mHandleHead = sldMsgHeadBodyLen;
    o.mQueueLen = 1048576;
    BkCTCPInitOpt so;
    bkCTCPInitOptSetDefault(&so);
    if (bkCTCPInit(world, bkCTCPEntityHead, linkRead, linkEvent, nullptr, &o, &gLink) != bkRtn_SUCCESS ||
        bkCTCPInit(world, bkCTCPEntityNoHead, sipTcpRead, sipTcpEvent, nullptr, &so, &gSipTcp) != bkRtn_SUCCESS) {
        say("fail: stream entities");
        return 1;
    }
    BkCTCPInitServerOpt lo;
    bkCTCPInitServerOptSetDefault(&lo);
    lo.mIsRetry = uFalse;
    xc8 host[] = "127.0.0.1";
    for (int r = 0; r <= gOpt.inst; r++) {
        xui16       port = r == kHub ? gOpt.hubPort : (xui16)(gOpt.instPort + r - 1);
        BkCTCPConn* srv = nullptr;
        if (bkCTCPInitializeServer(gLink, bkIPvModeV4, host, port, (void*)(intptr_t)r, &lo, &srv) == bkRtn_SUCCESS)
            continue;
        // A busy port is tried again until it is free.
        say("busy: %s port %u", roleName(r).c_str(), (unsigned)port);
        BkCTCPInitServerOpt ro = lo;
        ro.mIsRetry = uTrue;
        if (bkCTCPInitializeServer(gLink, bkIPvModeV4, host, port, (void*)(intptr_t)r, &ro, &srv) != bkRtn_SUCCESS)
            say("fail: listen %s on %u", roleName(r).c_str(), (unsigned)port);
    }
    BkCTCPConn* sipSrv = nullptr;
    BkUDPOpt    uo;
    bkUDPOptSetDefault(&uo);
    uo.mIpMode = bkIPvModeV4;
    uo.mHostName = host;
    uo.mReadBuffLen = 65535;
    uo.mIsRetry = uFalse;
    // Every datagram waiting, up to a cap, in one pass: a busy process must
    // not make the socket drop.
    uo.mReceiveNum = 256;
    if (bkCTCPInitializeServer(gSipTcp, bkIPvModeV4, host, gOpt.sipPort, nullptr, &lo, &sipSrv) != bkRtn_SUCCESS ||
        bkUDPEstablish(world, gOpt.sipPort, onUdp, &uo, &gSipUdp) != bkRtn_SUCCESS) {
        say("fail: SIP port %u", (unsigned)gOpt.sipPort);
        return 1;
    }
    BkCTCPConn* termSrv = nullptr;
    if (gOpt.termPort != 0 &&
        (bkCTCPInitializeServer(gSipTcp, bkIPvModeV4, host, gOpt.termPort, nullptr, &lo, &termSrv) != bkRtn_SUCCESS ||
         bkUDPEstablish(world, gOpt.termPort, onUdp, &uo, &gTermUdp) != bkRtn_SUCCESS)) {
        say("fail: SIP port %u", (unsigned)gOpt.termPort);
        return 1;
    }
    if (!simloop::every(1000, onWatchdogTick)) {
        say("fail: watchdog timer");
        return 1;
    }
    // A tenth of the wait between sweeps: a peer is closed at most 10 %
    // late.
    if (!simloop::every((xui32)std::min(1000L, std::max(10L, gOpt.sipWaitMs / 10)), onSipWaitTick)) {
        say("fail: SIP wait timer");
        return 1;
    }
    if (!simloop::every(1000, onStatsTick)) {
        say("fail: stats timer");
        return 1;
    }
    say("ready hub=%u inst=%d base=%u sip=%u term=%u", (unsigned)gOpt.hubPort, gOpt.inst, (unsigned)gOpt.instPort,
        (unsigned)gOpt.sipPort, (unsigned)gOpt.termPort);
    // Frames for the process made in one pass leave in one write at its end.
    bkCTCPEntityHoldWrites(gLink, uTrue);
    simloop::run(onLine, [] { bkCTCPEntityFlushWrites(gLink); });
    bkUDPClose(gTermUdp);
    bkUDPClose(gSipUdp);
    bkCTCPDestroy(gSipTcp);
    bkCTCPDestroy(gLink);
    say("end");
    return 0;
}
