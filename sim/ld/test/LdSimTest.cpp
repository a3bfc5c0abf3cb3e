// The distributor stand-in driven from outside: the test is the process on
// the hub (plain sockets) and the SIP peers on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BASE/Bk/BkCTCP.h"
#include "FS/SIPLD3/Sldc/SldMsg.h"
#include "SimProc.h"
#include "UTestSupport.h"

namespace {

// Bounds every wait for the stand-in: only a failure waits this long, and
// a loaded host may take seconds to schedule it.
constexpr int kWaitMs = 20000;

sockaddr_in loop(xui16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Exactly n bytes, or fewer when the stand-in stops sending.
std::string readN(int fd, size_t n)
{
    std::string out;
    char        b[65536];
    while (out.size() < n && readable(fd, kWaitMs)) {
        ssize_t r = read(fd, b, std::min(sizeof(b), n - out.size()));
        if (r <= 0)
            break;
        out.append(b, (size_t)r);
    }
    return out;
}

void writeAll(int fd, const std::string& s)
{
    ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
}

int tcpTo(xui16 port)
{
    int         s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loop(port);
    if (s >= 0 && connect(s, (sockaddr*)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int udpOn(xui16* port)
{
    int         s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loop(0);
    socklen_t   len = sizeof(a);
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof(a)) != 0 || getsockname(s, (sockaddr*)&a, &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

int listenOn(xui16* port)
{
    int         s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loop(0);
    socklen_t   len = sizeof(a);
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof(a)) != 0 || listen(s, 4) != 0 ||
        getsockname(s, (sockaddr*)&a, &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

std::string tp(const SldTpAddr& a)
{
    return std::string(a.mIPAddr, strnlen(a.mIPAddr, SLD_IP_ADDR_LEN)) + ":" + std::to_string(a.mPort);
}

class LdSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        log = dir.file("ld-sim.log");
        // Ports found free may be taken by another process before ld-sim
        // binds them: then it starts again on others.
        bool up = false;
        for (int attempt = 0; attempt < 5 && !up; attempt++) {
            xui16 base = simproc::freePorts(4);
            ASSERT_NE(base, 0);
            hubPort = base;
            sipPort = (xui16)(base + 2);
            termPort = (xui16)(base + 3);
            std::vector<std::string> args = {LD_SIM_PATH, "--hub-port", std::to_string(hubPort), "--inst-port",
                                             std::to_string(base + 1), "--inst", "1", "--sip-port",
                                             std::to_string(sipPort), "--term-port", std::to_string(termPort),
                                             "--src", "3/1", "--serve-vc", "5", "--log", log};
            if (sipWaitMs != 0) {
                args.push_back("--sip-wait-ms");
                args.push_back(std::to_string(sipWaitMs));
            }
            if (verbose)
                args.push_back("--verbose");
            rlim_t fds = fdLimit;
            bool   us = usStamps;
            size_t from = ld.mark();
            ASSERT_TRUE(ld.start(args, [fds, us] {
                rlimit rl{fds, fds};
                if (fds != 0)
                    setrlimit(RLIMIT_NOFILE, &rl);
                if (us)
                    setenv("SIM_STAMP", "us", 1);
            }));
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            while (ld.count(" ready ", from) == 0 && ld.count("fail: ", from) == 0 &&
                   std::chrono::steady_clock::now() < end)
                ld.waitFor(" ready ", 50, from);
            ASSERT_TRUE(ld.count(" ready ", from) > 0 || ld.count("fail: ", from) > 0);
            up = ld.count("busy: ", from) == 0 && ld.count("fail: ", from) == 0;
            if (!up)
                ld.stop(SIGKILL);
        }
        ASSERT_TRUE(up) << "no free ports for ld-sim";
        ld.send("mute all");
        ASSERT_TRUE(waitLine("ok mute all"));
        // The process's side of the hub: announced and answered.
        ASSERT_NO_FATAL_FAILURE(hub = announce(0));
    }
    // A hub link of a process of that host, announced and answered.
    int announce(xHostID host)
    {
        int fd = tcpTo(hubPort);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return fd;
        SldMsg* m = msg.get();
        memset(m, 0, SLD_MSG_HEAD_LEN + sizeof(SldPrcInfo));
        memcpy(m->mHead.mMsgVer.mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
        m->mHead.mMsgVer.mVerNum = SLD_MSG_VER;
        m->mHead.mMsgVer.mPatch = SLD_MSG_PATCH;
        m->mHead.mMsgType = sldMsgTypePrcInfo;
        m->mHead.mLen = SLD_PRC_INFO_LEN;
        m->mHead.mSrc = {0, 2};
        m->mPrcInfo.mPrcType = sldPrcTypeSIPFS;
        m->mPrcInfo.mHostID = host;
        snprintf(m->mPrcInfo.mBlkName, SLD_BLK_NAME_LEN, "ZOVE");
        writeAll(fd, std::string((char*)m, SLD_MSG_HEAD_LEN + SLD_PRC_INFO_LEN));
        EXPECT_TRUE(frame(fd));
        EXPECT_EQ(in()->mHead.mMsgType, sldMsgTypePrcInfoRes);
        EXPECT_EQ(in()->mHead.mLen, SLD_PRC_INFO_LEN);
        EXPECT_EQ(in()->mHead.mSrc.mVC, 3);
        EXPECT_EQ(in()->mHead.mSrc.mInst, 1);
        EXPECT_EQ(in()->mHead.mDest.mInst, 2);
        return fd;
    }
    void TearDown() override
    {
        if (HasFailure()) {
            ld.pump();
            for (auto& l : ld.lines)
                printf("ld-sim: %s\n", l.c_str());
            std::ifstream f(log);
            for (std::string l; std::getline(f, l);)
                printf("ld-sim log: %s\n", l.c_str());
        }
        if (hub >= 0)
            close(hub);
        // A clean end, sanitizers included.
        EXPECT_EQ(ld.stop(), 0);
    }

    bool waitLine(const std::string& piece, size_t from = 0) { return ld.waitFor(piece, kWaitMs, from); }
    // The next frame on the hub (or another link) into frameBuf.
    bool frame(int fd = -1)
    {
        if (fd < 0)
            fd = hub;
        frameBuf = readN(fd, SLD_MSG_HEAD_LEN);
        if (frameBuf.size() != SLD_MSG_HEAD_LEN)
            return false;
        xui32 len = sldMsgHeadBodyLen(frameBuf.data());
        if (len > BK_CTCP_MAX_MSG_LEN)
            return false;
        frameBuf += readN(fd, len);
        return frameBuf.size() == SLD_MSG_HEAD_LEN + len;
    }
    SldMsg* in()
    {
        memset(inBuf.get(), 0, sizeof(SldMsg));
        memcpy(inBuf.get(), frameBuf.data(), frameBuf.size());
        return inBuf.get();
    }
    // An outgoing SIP message from the process, from the local port srcPort.
    void out(SldTpProt prot, const std::string& ip, xui16 port, const std::string& text, xui32 lenFix = 0,
             xui16 srcPort = 0, int fd = -1)
    {
        SldMsg* m = msg.get();
        memset(m, 0, SLD_MSG_HEAD_LEN + SLD_OUT_SIP_HEAD_LEN);
        memcpy(m->mHead.mMsgVer.mMark, SLD_MSG_MARK, SLD_MSG_MARK_LEN);
        m->mHead.mMsgVer.mVerNum = SLD_MSG_VER;
        m->mHead.mMsgVer.mPatch = SLD_MSG_PATCH;
        m->mHead.mMsgType = sldMsgTypeOutSIPMsg;
        m->mOutMsg.mProt = prot;
        m->mOutMsg.mIPver = ip.find(':') != std::string::npos ? bkIPvModeV6 : bkIPvModeV4;
        m->mOutMsg.mDSCP = 0xb8;
        snprintf(m->mOutMsg.mDest.mIPAddr, SLD_IP_ADDR_LEN, "%s", ip.c_str());
        m->mOutMsg.mDest.mPort = port;
        snprintf(m->mOutMsg.mSrc.mIPAddr, SLD_IP_ADDR_LEN, "127.0.0.1");
        m->mOutMsg.mSrc.mPort = srcPort;
        m->mOutMsg.mSIPMsgLen = (xui32)text.size() + lenFix;
        memcpy(m->mOutMsg.mSIPMsg, text.data(), text.size());
        m->mHead.mLen = SLD_OUT_SIP_HEAD_LEN + (xui32)text.size();
        writeAll(fd < 0 ? hub : fd, std::string((char*)m, SLD_MSG_HEAD_LEN + m->mHead.mLen));
    }

    long                    sipWaitMs = 0; // set by a test's own fixture
    bool                    verbose = true; // a line per message and frame
    bool                    usStamps = false; // SIM_STAMP=us
    rlim_t                  fdLimit = 0;
    UTestDir                dir{"ld-sim-test"};
    simproc::Proc           ld;
    std::string             log;
    xui16                   hubPort = 0, sipPort = 0, termPort = 0;
    int                     hub = -1;
    std::string             frameBuf;
    std::unique_ptr<SldMsg> msg{new SldMsg};
    std::unique_ptr<SldMsg> inBuf{new SldMsg};
};

const std::string kReq = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

} // namespace

TEST_F(LdSim, DatagramsReachTheProcessAsIncomingSip)
{
    xui16 port = 0;
    int   u = udpOn(&port);
    ASSERT_GE(u, 0);
    sockaddr_in to = loop(sipPort);
    ASSERT_EQ(sendto(u, kReq.data(), kReq.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)kReq.size());
    ASSERT_TRUE(frame());
    SldMsg* m = in();
    ASSERT_TRUE(sldChkInSIPMsg(m));
    EXPECT_EQ(m->mHead.mMsgType, sldMsgTypeInSIPMsg);
    EXPECT_EQ(m->mHead.mLen, SLD_IN_SIP_HEAD_LEN + kReq.size());
    EXPECT_EQ(m->mHead.mSrc.mVC, 3);
    EXPECT_EQ(m->mHead.mDest.mVC, 5);
    EXPECT_EQ(m->mHead.mDest.mInst, 0);
    EXPECT_EQ(m->mInMsg.mProt, sldTpProtUDP);
    EXPECT_EQ(m->mInMsg.mIPver, bkIPvModeV4);
    EXPECT_EQ(tp(m->mInMsg.mSrc), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(tp(m->mInMsg.mDest), "127.0.0.1:" + std::to_string(sipPort));
    EXPECT_EQ(std::string(m->mInMsg.mSIPMsg, m->mInMsg.mSIPMsgLen), kReq);

    // The answer leaves as one datagram from the bridge's socket.
    std::string rsp = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    out(sldTpProtUDP, "127.0.0.1", port, rsp);
    ASSERT_TRUE(readable(u, kWaitMs));
    char        b[2048];
    sockaddr_in from{};
    socklen_t   fl = sizeof(from);
    ssize_t     n = recvfrom(u, b, sizeof(b), 0, (sockaddr*)&from, &fl);
    EXPECT_EQ(std::string(b, n > 0 ? (size_t)n : 0), rsp);
    EXPECT_EQ(ntohs(from.sin_port), sipPort);
    EXPECT_TRUE(waitLine("rx hub type=20 len=" + std::to_string(116 + rsp.size()) + " src=0/0 dst=0/0 ipver=2 dscp=0xb8 prot=UDP"));
    close(u);
}

// Datagrams waiting together are read in one pass and their frames leave
// together, more than one batch of them: each arrives whole and in order.
TEST_F(LdSim, DatagramBurstReachesTheProcessWholeAndInOrder)
{
    xui16 port = 0;
    int   u = udpOn(&port);
    ASSERT_GE(u, 0);
    sockaddr_in to = loop(sipPort);
    int         n = 0;
    for (int group = 0; group < 3; group++) {
        std::vector<std::string> sent;
        for (int i = 0; i < 50; i++, n++) {
            std::string text = "OPTIONS sip:" + std::to_string(n) + "@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n";
            text.insert(text.size() - 4, "\r\nX: " + std::string(1400 - text.size(), 'x'));
            sent.push_back(text);
            ASSERT_EQ(sendto(u, text.data(), text.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)text.size());
        }
        for (const std::string& text : sent) {
            ASSERT_TRUE(frame());
            ASSERT_TRUE(sldChkInSIPMsg(in()));
            ASSERT_EQ(std::string(in()->mInMsg.mSIPMsg, in()->mInMsg.mSIPMsgLen), text);
        }
    }
    close(u);
}

// Messages on a TCP connection are cut by their Content-Length, whatever
// the writes; the answers go back on the same connection.
TEST_F(LdSim, StreamMessagesAreFramedByContentLength)
{
    int c = tcpTo(sipPort);
    ASSERT_GE(c, 0);
    std::string withBody = "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\ncontent-length : 5\r\n\r\nhello";
    std::string compact = "INFO sip:a@127.0.0.1 SIP/2.0\r\nl: 2\r\n\r\nhi";
    std::string noLength = "BYE sip:a@127.0.0.1 SIP/2.0\r\nCall-ID: x\r\n\r\n";
    std::string all = withBody + compact + noLength;
    writeAll(c, all.substr(0, 20));
    usleep(50000);
    writeAll(c, all.substr(20));
    for (const std::string& want : {withBody, compact, noLength}) {
        ASSERT_TRUE(frame());
        SldMsg* m = in();
        ASSERT_TRUE(sldChkInSIPMsg(m));
        EXPECT_EQ(m->mInMsg.mProt, sldTpProtTCP);
        EXPECT_EQ(std::string(m->mInMsg.mSIPMsg, m->mInMsg.mSIPMsgLen), want);
    }
    sockaddr_in me{};
    socklen_t   ml = sizeof(me);
    getsockname(c, (sockaddr*)&me, &ml);
    std::string rsp = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    out(sldTpProtTCP, "127.0.0.1", ntohs(me.sin_port), rsp);
    EXPECT_EQ(readN(c, rsp.size()), rsp);

    // A message that no frame of the link can carry ends the connection.
    size_t mark = ld.mark();
    writeAll(c, "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nContent-Length: 70000\r\n\r\n");
    EXPECT_TRUE(waitLine("close tcp 127.0.0.1:", mark));
    EXPECT_TRUE(readable(c, kWaitMs));
    char b;
    EXPECT_LE(read(c, &b, 1), 0);
    close(c);
}

// To a TCP destination without a connection one is opened; what comes back
// on it reaches the process.
TEST_F(LdSim, NewStreamForAnUnknownPeer)
{
    xui16 port = 0;
    int   l = listenOn(&port);
    ASSERT_GE(l, 0);
    out(sldTpProtTCP, "127.0.0.1", port, kReq);
    ASSERT_TRUE(readable(l, kWaitMs));
    int peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(readN(peer, kReq.size()), kReq);
    std::string rsp = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    writeAll(peer, rsp);
    ASSERT_TRUE(frame());
    SldMsg* m = in();
    EXPECT_EQ(m->mInMsg.mProt, sldTpProtTCP);
    EXPECT_EQ(tp(m->mInMsg.mSrc), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(std::string(m->mInMsg.mSIPMsg, m->mInMsg.mSIPMsgLen), rsp);
    close(peer);
    close(l);
}

// Outgoing SIP that must not leave: off loopback, over TLS, or a text that
// runs past its frame. Each is one line; the secret never shows.
TEST_F(LdSim, WhatIsDroppedAndWhatIsPrinted)
{
    std::string secret = "REGISTER sip:a@127.0.0.1 SIP/2.0\r\nAuthorization: Digest response=\"s3cr3t\"\r\n\r\n";
    struct Case {
        SldTpProt   prot;
        std::string ip;
        xui32       lenFix;
        std::string line;
    } cases[] = {
        {sldTpProtUDP, "10.0.0.1", 0, "drop out to 10.0.0.1:5060: not a loopback address"},
        {sldTpProtTCP, "192.168.1.1", 0, "drop out to 192.168.1.1:5060: not a loopback address"},
        {sldTpProtUDP, "2001:db8::1", 0, "drop out to [2001:db8::1]:5060: not a loopback address"},
        {sldTpProtTLS, "127.0.0.1", 0, "drop out TLS to 127.0.0.1:5060"},
        {sldTpProtUDP, "127.0.0.1", 1, "drop out: SIP text of "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        size_t mark = ld.mark();
        out(c.prot, c.ip, 5060, secret, c.lenFix);
        EXPECT_TRUE(waitLine(c.line, mark));
    }
    EXPECT_EQ(ld.count("s3cr3t"), 0);
    EXPECT_EQ(ld.count("line=REGISTER sip:a@127.0.0.1 SIP/2.0"), 4);
}

TEST_F(LdSim, InjectedFileComesFromTheNamedAddress)
{
    std::string path = dir.file("inject.sip");
    {
        std::ofstream f(path, std::ios::binary);
        f << kReq;
    }
    ld.send("inject " + path + " tcp 127.0.0.5:5070");
    ASSERT_TRUE(frame());
    SldMsg* m = in();
    ASSERT_TRUE(sldChkInSIPMsg(m));
    EXPECT_EQ(m->mInMsg.mProt, sldTpProtTCP);
    EXPECT_EQ(tp(m->mInMsg.mSrc), "127.0.0.5:5070");
    EXPECT_EQ(std::string(m->mInMsg.mSIPMsg, m->mInMsg.mSIPMsgLen), kReq);
    ld.send("inject /nonexistent/file udp");
    EXPECT_TRUE(waitLine("bad: inject /nonexistent/file udp"));
}

// The link commands: watchdogs once unmuted, bytes as given, a dropped
// connection.
TEST_F(LdSim, LinkCommands)
{
    ld.send("unmute hub");
    ASSERT_TRUE(frame());
    EXPECT_EQ(frameBuf.size(), SLD_MSG_HEAD_LEN);
    SldMsg* m = in();
    EXPECT_EQ(m->mHead.mMsgType, sldMsgTypeWatchdog);
    EXPECT_EQ(m->mHead.mSrc.mVC, 3);
    EXPECT_EQ(m->mHead.mSrc.mInst, 1);
    ld.send("mute hub");
    ASSERT_TRUE(waitLine("ok mute hub"));
    // A watchdog already on its way may still come; then nothing.
    while (readable(hub, 1500) && frame()) {
    }
    EXPECT_FALSE(readable(hub, 1200));

    ld.send("raw hub 00ff10");
    EXPECT_EQ(readN(hub, 3), std::string("\x00\xff\x10", 3));
    ld.send("raw inst 0 00");
    EXPECT_TRUE(waitLine("bad: raw inst 0 00"));
    ld.send("drop hub");
    ASSERT_TRUE(readable(hub, kWaitMs));
    char b;
    EXPECT_LE(read(hub, &b, 1), 0);
    EXPECT_TRUE(waitLine("ok drop hub"));
}

// The processes of a cluster's hosts each hold a hub: every incoming message
// reaches each of them and its line names their hosts; a hub renewed by one
// host replaces that host's old one alone, and what a process sends is
// named by its host.
TEST_F(LdSim, EveryHostsHubGetsEachIncomingMessage)
{
    int h1 = -1, h2 = -1, h1New = -1;
    ASSERT_NO_FATAL_FAILURE(h1 = announce(1));
    ASSERT_NO_FATAL_FAILURE(h2 = announce(2));
    xui16 port = 0;
    int   u = udpOn(&port);
    ASSERT_GE(u, 0);
    sockaddr_in to = loop(sipPort);
    auto        reaches = [&](std::vector<int> fds, const std::string& hosts) {
        size_t mark = ld.mark();
        ASSERT_EQ(sendto(u, kReq.data(), kReq.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)kReq.size());
        for (int fd : fds) {
            ASSERT_TRUE(frame(fd)) << fd;
            ASSERT_TRUE(sldChkInSIPMsg(in()));
            EXPECT_EQ(std::string(in()->mInMsg.mSIPMsg, in()->mInMsg.mSIPMsgLen), kReq);
        }
        EXPECT_TRUE(waitLine("hosts=" + hosts + " in UDP 127.0.0.1:" + std::to_string(port), mark));
    };
    ASSERT_NO_FATAL_FAILURE(reaches({hub, h1, h2}, "0,1,2"));

    size_t mark = ld.mark();
    ASSERT_NO_FATAL_FAILURE(h1New = announce(1));
    EXPECT_TRUE(waitLine("host=1 down hub replaced", mark));
    ASSERT_TRUE(readable(h1, kWaitMs));
    char b;
    EXPECT_LE(read(h1, &b, 1), 0);
    EXPECT_EQ(ld.count("down hub replaced", mark), 1);
    ASSERT_NO_FATAL_FAILURE(reaches({hub, h2, h1New}, "0,2,1"));

    mark = ld.mark();
    out(sldTpProtUDP, "127.0.0.1", port, "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0, h2);
    ASSERT_TRUE(readable(u, kWaitMs));
    EXPECT_TRUE(waitLine("host=2 rx hub type=20 ", mark));
    for (int fd : {u, h1, h2, h1New})
        close(fd);
}

// SIP comes in on the SIP port and the terminating port, over UDP and TCP:
// the incoming message names the port it came in on. An outgoing datagram
// leaves from the terminating port when its source names it, else from the
// SIP port.
TEST_F(LdSim, TerminatingPortIsNamedBothWays)
{
    struct In {
        bool  tcp;
        xui16 port;
    } ins[] = {{false, sipPort}, {false, termPort}, {true, sipPort}, {true, termPort}};
    for (const In& c : ins) {
        SCOPED_TRACE(std::string(c.tcp ? "TCP to " : "UDP to ") + std::to_string(c.port));
        xui16       port = 0;
        int         s = c.tcp ? tcpTo(c.port) : udpOn(&port);
        sockaddr_in to = loop(c.port);
        ASSERT_GE(s, 0);
        if (c.tcp)
            writeAll(s, kReq);
        else
            ASSERT_EQ(sendto(s, kReq.data(), kReq.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)kReq.size());
        ASSERT_TRUE(frame());
        ASSERT_TRUE(sldChkInSIPMsg(in()));
        EXPECT_EQ(in()->mInMsg.mProt, c.tcp ? sldTpProtTCP : sldTpProtUDP);
        EXPECT_EQ(tp(in()->mInMsg.mDest), "127.0.0.1:" + std::to_string(c.port));
        close(s);
    }

    struct Out {
        xui16 src;
        xui16 leavesFrom;
    } outs[] = {{termPort, termPort}, {sipPort, sipPort}, {0, sipPort}, {(xui16)(termPort + 1), sipPort}};
    xui16 port = 0;
    int   u = udpOn(&port);
    ASSERT_GE(u, 0);
    std::string rsp = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    for (const Out& c : outs) {
        SCOPED_TRACE("mSrc port " + std::to_string(c.src));
        out(sldTpProtUDP, "127.0.0.1", port, rsp, 0, c.src);
        ASSERT_TRUE(readable(u, kWaitMs));
        char        b[2048];
        sockaddr_in from{};
        socklen_t   fl = sizeof(from);
        ssize_t     n = recvfrom(u, b, sizeof(b), 0, (sockaddr*)&from, &fl);
        EXPECT_EQ(std::string(b, n > 0 ? (size_t)n : 0), rsp);
        EXPECT_EQ(ntohs(from.sin_port), c.leavesFrom);
    }
    close(u);
}

namespace {

// The stand-in as it runs by default: no line per message.
class LdSimQuiet : public LdSim {
protected:
    LdSimQuiet() { verbose = false; }
};

// Stamped by the monotonic clock in microseconds, as the load run has it.
class LdSimUs : public LdSim {
protected:
    LdSimUs() { usStamps = true; }
};

} // namespace

// A message's lines end with its Call-ID and CSeq, compact header names
// and odd spacing included, so a message pairs with the one it causes; the
// stamp is the clock every process of the machine reads.
TEST_F(LdSimUs, MessageLinesCarryDialogKeysAndAClockStamp)
{
    using namespace std::chrono;
    auto  usNow = [] { return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count(); };
    xui16 port = 0;
    int   u = udpOn(&port);
    ASSERT_GE(u, 0);
    sockaddr_in       to = loop(sipPort);
    const std::string req = "INVITE sip:b@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1\r\ni :  ab-1@h\r\n"
                            "cseq: 7 INVITE\r\nContent-Length: 4\r\n\r\nCSeq";
    const long long   before = usNow();
    size_t            mark = ld.mark();
    ASSERT_EQ(sendto(u, req.data(), req.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)req.size());
    ASSERT_TRUE(frame());
    ASSERT_TRUE(waitLine(" INVITE sip:b@127.0.0.1 SIP/2.0 cid=ab-1@h cseq=7 INVITE", mark));
    std::string line;
    for (size_t i = mark; i < ld.lines.size(); i++)
        if (ld.lines[i].find(" in UDP ") != std::string::npos)
            line = ld.lines[i];
    const long long stamp = atoll(line.c_str());
    EXPECT_GE(stamp, before) << line;
    EXPECT_LE(stamp, usNow()) << line;

    mark = ld.mark();
    out(sldTpProtUDP, "127.0.0.1", port, "SIP/2.0 180 Ringing\r\nCall-ID: ab-1@h\r\nCSeq: 7 INVITE\r\n\r\n");
    EXPECT_TRUE(waitLine("line=SIP/2.0 180 Ringing cid=ab-1@h cseq=7 INVITE", mark));
    mark = ld.mark();
    out(sldTpProtUDP, "127.0.0.1", port, "SIP/2.0 100 Trying\r\n\r\n");
    EXPECT_TRUE(waitLine("line=SIP/2.0 100 Trying cid=- cseq=- -", mark));
    close(u);
}

// Quiet, SIP both ways is counted once a second instead of a line per
// message or frame; "verbose on" brings the lines back.
TEST_F(LdSimQuiet, CountsOnceASecondInsteadOfALinePerMessage)
{
    xui16 port = 0;
    int   u = udpOn(&port);
    ASSERT_GE(u, 0);
    sockaddr_in to = loop(sipPort);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(sendto(u, kReq.data(), kReq.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)kReq.size());
        ASSERT_TRUE(frame());
    }
    out(sldTpProtUDP, "127.0.0.1", port, "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(readable(u, 20000));
    EXPECT_TRUE(ld.waitFor("stats sip-in=3 sip-out=1 drop=0", 20000));
    EXPECT_EQ(ld.count("in UDP"), 0);
    EXPECT_EQ(ld.count("rx hub"), 0);

    ld.send("verbose on");
    ASSERT_TRUE(ld.waitFor("ok verbose on", 20000));
    ASSERT_EQ(sendto(u, kReq.data(), kReq.size(), 0, (sockaddr*)&to, sizeof(to)), (ssize_t)kReq.size());
    ASSERT_TRUE(frame());
    EXPECT_TRUE(ld.waitFor("in UDP 127.0.0.1:" + std::to_string(port), 20000));
    close(u);
}

namespace {

// The stand-in with a short SIP wait, and few descriptors.
class LdSimWait : public LdSim {
protected:
    LdSimWait()
    {
        sipWaitMs = 500;
        fdLimit = 64;
    }
};

} // namespace

// A TCP peer that says nothing, or starts a message and stops, is closed
// once the wait is over, not before, with one line per sweep; one that sent
// a whole message is kept, since answers may come much later.
TEST_F(LdSimWait, SilentAndHalfSentPeersAreClosedAfterTheWait)
{
    auto t0 = std::chrono::steady_clock::now();
    int  silent = tcpTo(sipPort);
    int  half = tcpTo(sipPort);
    int  body = tcpTo(sipPort);
    int  whole = tcpTo(sipPort);
    ASSERT_TRUE(silent >= 0 && half >= 0 && body >= 0 && whole >= 0);
    writeAll(half, "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1\r\n");
    writeAll(body, "MESSAGE sip:a@127.0.0.1 SIP/2.0\r\nContent-Length: 10\r\n\r\nabc");
    writeAll(whole, kReq);
    ASSERT_TRUE(frame());
    EXPECT_EQ(std::string(in()->mInMsg.mSIPMsg, in()->mInMsg.mSIPMsgLen), kReq);
    for (int fd : {silent, half, body}) {
        ASSERT_TRUE(readable(fd, kWaitMs));
        char b;
        EXPECT_LE(read(fd, &b, 1), 0);
        // Never before the wait: a lower bound holds on any machine.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    }
    // The line may come after the closes were seen.
    EXPECT_TRUE(waitLine("no whole message within 500 ms"));
    EXPECT_LE(ld.count("no whole message within 500 ms"), 3);
    EXPECT_EQ(ld.count("close tcp 127.0.0.1:") - ld.count("no whole message within 500 ms"), 0);
    // The peer with a whole message is still served, after the wait too.
    EXPECT_FALSE(readable(whole, 300));
    sockaddr_in me{};
    socklen_t   ml = sizeof(me);
    getsockname(whole, (sockaddr*)&me, &ml);
    std::string rsp = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    out(sldTpProtTCP, "127.0.0.1", ntohs(me.sin_port), rsp);
    EXPECT_EQ(readN(whole, rsp.size()), rsp);
    for (int fd : {silent, half, body, whole})
        close(fd);
}

// More silent peers than descriptors: the SIP port rests while they hold
// them, they are closed after the wait, and a REGISTER queued behind them
// still reaches the process.
TEST_F(LdSimWait, DescriptorFloodDoesNotStopTheSipPort)
{
    std::vector<int> flood;
    for (int i = 0; i < 2 * (int)fdLimit; i++) {
        int fd = tcpTo(sipPort);
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
    }
    int reg = tcpTo(sipPort);
    ASSERT_GE(reg, 0);
    std::string text = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    writeAll(reg, text);
    // Each round of the flood waits 500 ms: a few seconds in all. Links
    // beyond the listen backlog are finished by the kernel's handshake
    // retries, which back off up to a minute, and the kernel may give up a
    // link whose handshake never found room: a REGISTER not through within
    // 15 s is sent again on a new link, as a client would.
    bool got = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto resend = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!got && std::chrono::steady_clock::now() < end) {
        got = readable(hub, 1000) && frame();
        if (!got && std::chrono::steady_clock::now() > resend) {
            close(reg);
            reg = tcpTo(sipPort);
            if (reg >= 0)
                writeAll(reg, text);
            resend = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(in()->mInMsg.mSIPMsg, in()->mInMsg.mSIPMsgLen), text);
    std::ifstream     f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("accepting paused"), std::string::npos);
    for (int fd : flood)
        close(fd);
    if (reg >= 0)
        close(reg);
}
