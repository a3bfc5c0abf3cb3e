// SIP load-distributor stand-in: the distributor's side of the links to the
// process (hub and instances on 127.0.0.1), and a bridge that turns real SIP
// on loopback into incoming-SIP messages on the hub and the process's
// outgoing-SIP messages back into real SIP.
//
//   ld-sim [--hub-port P] [--inst-port B] [--inst N] [--src VC/INST]
//          [--sip-port P] [--serve-vc VC] [--sip-wait-ms MS] [--log FILE]
//          [--verbose]
//
// Commands on stdin, one per line:
//   mute hub|inst I|all, unmute hub|inst I|all   watchdogs on a connection
//   answer off|on                                answers to announcements
//   drop hub|inst I                              closes a connection
//   raw hub|inst I HEX                           sends bytes as given
//   inject FILE [udp|tcp] [ADDR:PORT]            a file as one incoming message
//   verbose on|off                               a line per message and frame
// Every output line starts with the milliseconds since start. A line per
// message or frame is printed only when verbose (--verbose); otherwise a
// "stats" line of counters once a second while SIP flows. Drops are always
// printed. SIP leaves
// only for 127.0.0.0/8 and ::1. A SIP TCP peer has --sip-wait-ms (10000) to
// send its first message and to complete each one it starts; out of
// descriptors the SIP port rests as the product's listeners do. Ends with
// 0 on INT, HUP or TERM.
#include <arpa/inet.h>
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

BkCTCPEntity* gLink = nullptr;     // the links to the process
BkCTCPEntity* gSipTcp = nullptr;   // the bridge's SIP over TCP
BkUDP*        gSipUdp = nullptr;
BkCTCPConn*   gRole[kRoles] = {};
bool          gMuted[kRoles] = {};
bool          gAnswer = true;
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

int roleOf(BkCTCPConn* c)
{
    for (int r = 0; r < kRoles; r++)
        if (gRole[r] == c)
            return r;
    return -1;
}

// The start line, printable characters only.
std::string startLine(const xc8* text, xui32 len)
{
    std::string s;
    for (xui32 i = 0; i < len && i < 200 && text[i] != '\r' && text[i] != '\n'; i++)
        s += isprint((unsigned char)text[i]) ? text[i] : '?';
    return s;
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
    if (gRole[kHub] == nullptr) {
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
    BkRtn rtn = bkCTCPConnSend(gRole[kHub], reinterpret_cast<xc8*>(m), SLD_MSG_HEAD_LEN + m->mHead.mLen, uTrue);
    if (rtn == bkRtn_SUCCESS)
        gCount.sipIn++;
    else
        gCount.drops++;
    if (gOpt.verbose || rtn != bkRtn_SUCCESS)
        say("in %s %s -> %s len=%u %s%s", STR_SldTpProt(prot), tpAddr(b->mSrc).c_str(), tpAddr(b->mDest).c_str(),
            len, startLine(text, len).c_str(), rtn == bkRtn_SUCCESS ? "" : " (send failed)");
}

void onUdp(BkUDP* udp, BkUDPRecvInfo* info)
{
    BkAddr to;
    memset(&to, 0, sizeof(to));
    to.mSetAddr(bkIPvModeV4, const_cast<xc8*>(kHost), gOpt.sipPort);
    (void)udp;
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
        xi32 n = 0;
        if (gSipUdp == nullptr || bkUDPSend(gSipUdp, b->mSIPMsg, b->mSIPMsgLen, &dest, &n) != bkRtn_SUCCESS) {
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
void showFrame(int role, const SldMsg* m, const xc8* buf, xui32 len)
{
    const SldMsgHeader* h = &m->mHead;
    std::string         line = "rx " + (role < 0 ? std::string("?") : roleName(role)) + " type=" +
                       std::to_string(h->mMsgType) + " len=" + std::to_string(h->mLen) +
                       " src=" + std::to_string(h->mSrc.mVC) + "/" + std::to_string(h->mSrc.mInst) +
                       " dst=" + std::to_string(h->mDest.mVC) + "/" + std::to_string(h->mDest.mInst);
    if (h->mMsgType == sldMsgTypeOutSIPMsg && sldChkOutSIPMsg(m)) {
        const SldOutSIPMsg* b = &m->mOutMsg;
        char stamp[32];
        snprintf(stamp, sizeof(stamp), " ipver=%d dscp=0x%02x", (int)b->mIPver, (unsigned)b->mDSCP);
        line += std::string(stamp) + " prot=" + STR_SldTpProt(b->mProt) + " from=" + tpAddr(b->mSrc) + " to=" +
                tpAddr(b->mDest) + " line=" + startLine(b->mSIPMsg, b->mSIPMsgLen);
    } else if (len <= 128) {
        line += " hex=" + hex(buf, len);
    }
    say("%s", line.c_str());
}

void linkRead(BkCTCPEntity*, BkCTCPConn* conn, xc8* buf, xui32 len)
{
    int     role = roleOf(conn);
    SldMsg* m = reinterpret_cast<SldMsg*>(buf);
    if (!sldMsgChkLen(m, len)) {
        say("rx %s short frame of %u bytes", role < 0 ? "?" : roleName(role).c_str(), len);
        return;
    }
    SldMsgHeader* h = &m->mHead;
    if (gOpt.verbose)
        showFrame(role, m, buf, len);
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
        if (role >= 0 && role < kRoles) {
            // The process renews before the old end is seen to close.
            if (gRole[role] != nullptr) {
                bkCTCPRequestDisConn(gLink, gRole[role]);
                say("down %s replaced", roleName(role).c_str());
            }
            gRole[role] = conn;
            say("up %s", roleName(role).c_str());
        }
        return;
    }
    if (state == bkCTCPStateCLOSE || state == bkCTCPStateABORT || state == bkCTCPStateCANCEL) {
        int r = roleOf(conn);
        if (r >= 0) {
            gRole[r] = nullptr;
            say("down %s %s", roleName(r).c_str(), bkCTCPState2Str(state, nullptr));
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
    for (int r = 0; r < kRoles; r++) {
        if (gRole[r] == nullptr || gMuted[r])
            continue;
        fillHead(&h, sldMsgTypeWatchdog, 0, 0, 0);
        bkCTCPConnSend(gRole[r], reinterpret_cast<xc8*>(&h), sizeof(h), uTrue);
    }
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
        if (r < 0 || gRole[r] == nullptr) {
            say("bad: %s", l.c_str());
            return;
        }
        bkCTCPRequestDisConn(gLink, gRole[r]);
        gRole[r] = nullptr;
        say("ok %s", l.c_str());
    } else if (w[0] == "raw") {
        int r = parseRole(w, &i);
        if (r < 0 || gRole[r] == nullptr || i >= w.size() || w[i].size() % 2 != 0) {
            say("bad: %s", l.c_str());
            return;
        }
        std::string bytes;
        for (size_t k = 0; k < w[i].size(); k += 2)
            bytes += (char)strtoul(w[i].substr(k, 2).c_str(), nullptr, 16);
        BkRtn rtn = bkCTCPConnSend(gRole[r], bytes.data(), (xui32)bytes.size(), uTrue);
        say("%s %s", rtn == bkRtn_SUCCESS ? "ok" : "failed", l.c_str());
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
           gOpt.sipWaitMs > 0;
}

} // namespace

int main(int argc, char** argv)
{
    simloop::gStamp = true;
    if (!parseArgs(argc, argv)) {
        fprintf(stderr,
                "usage: ld-sim [--hub-port P] [--inst-port B] [--inst N] [--src VC/INST] [--sip-port P] "
                "[--serve-vc VC] [--sip-wait-ms MS] [--log FILE] [--verbose]\n");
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
    say("ready hub=%u inst=%d base=%u sip=%u", (unsigned)gOpt.hubPort, gOpt.inst, (unsigned)gOpt.instPort,
        (unsigned)gOpt.sipPort);
    // Frames for the process made in one pass leave in one write at its end.
    bkCTCPEntityHoldWrites(gLink, uTrue);
    simloop::run(onLine, [] { bkCTCPEntityFlushWrites(gLink); });
    bkUDPClose(gSipUdp);
    bkCTCPDestroy(gSipTcp);
    bkCTCPDestroy(gLink);
    say("end");
    return 0;
}
