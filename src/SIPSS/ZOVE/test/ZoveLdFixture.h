// A node across real sockets: ld-sim in front, the I-CSCF's BCSM of one
// kind in this process with the routing block's and the HSS's answers
// injected, and SIPp scenarios as the peers on either side.
#pragma once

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
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "../ZoveUtilInt.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "FS/SIP/SipCom/SipTrs.h"
#include "FS/SIPLD3/Sldc/SldcApp.h"
#include "Bcm/BcmIpc.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "ULogTallyClock.h"
#include "ZoveRouteAnswer.h"
#include "ZoveTrFixture.h"

namespace trtest {

constexpr xui16 kLdScscfPort = 5090;

inline sockaddr_in loopback(xui16 port, in_addr_t host = INADDR_LOOPBACK)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

// A SIP peer on loopback: a UDP socket on its own port, or a TCP connection
// to ld-sim's SIP port. Everything received is kept, in order and with its
// sender; reads never block. A UDP peer may take streams too (openStreams).
class LoopbackPeer {
public:
    struct Got {
        std::string text;
        sockaddr_in from;
        int         stream = -1; // the stream it came on, if one of openStreams'
    };

    LoopbackPeer() = default;
    ~LoopbackPeer()
    {
        if (mFd >= 0)
            close(mFd);
        if (mListen >= 0)
            close(mListen);
        for (const Stream& s : mStreams)
            close(s.fd);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // A UDP peer binds host (another of 127/8 than 127.0.0.1 if asked). A
    // TCP peer connects to ld-sim's SIP port with its first send, as a user
    // agent does: ld-sim closes a connection silent for its wait.
    bool open(xui16 port, bool tcp = false, in_addr_t host = INADDR_LOOPBACK)
    {
        mTcp = tcp;
        mFd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        if (mFd < 0)
            return false;
        sockaddr_in a = loopback(port, host);
        mAt = a;
        if (!tcp)
            return bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && fcntl(mFd, F_SETFL, O_NONBLOCK) == 0;
        return true;
    }
    // To ld-sim's SIP port, whole.
    bool send(const std::string& text) { return sendTo(loopback(sipnode::kSipPort), text); }
    bool sendTo(const sockaddr_in& to, const std::string& text)
    {
        if (mTcp) {
            if (!mConnected && !(mConnected = connectLd(mFd)))
                return false;
            return writeAll(mFd, text);
        }
        for (;;) {
            const ssize_t n =
                sendto(mFd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            if (n < 0 && errno == EAGAIN && writable(mFd))
                continue;
            return n >= 0 && (size_t)n == text.size();
        }
    }
    // Back to the sender of the last datagram read.
    bool reply(const std::string& text) { return sendTo(mFrom, text); }
    // A UDP peer's streams beside its socket: a TCP listener on its own
    // address, where a request the node's stack moves to TCP arrives, and a
    // connection of its own to ld-sim's SIP port (sendStream). What comes on
    // them is cut into messages by their Content-Length.
    bool openStreams()
    {
        const int on = 1;
        mListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        return mListen >= 0 && setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
               bind(mListen, reinterpret_cast<const sockaddr*>(&mAt), sizeof(mAt)) == 0 && listen(mListen, 8) == 0;
    }
    // Over the peer's own connection to ld-sim, whole. As a user agent's,
    // the connection is opened when there is something to send, and anew
    // once ld-sim closed it: ld-sim closes one silent for its wait, and a
    // connection opened long before its first request would be. A send
    // that cannot go fails at once.
    bool sendStream(const std::string& text)
    {
        got(); // notes a close of ld-sim's
        // Closed between the look and the write (even a new one, by a
        // sweep of ld-sim's while this process waited for a core): anew.
        for (int tries = 0; tries < 3; tries++) {
            if (mOwnStream < 0 && !connectOwn())
                return false;
            if (writeAll(mOwnStream, text))
                return true;
            if (errno != EPIPE && errno != ECONNRESET)
                return false;
            ended(mOwnStream);
        }
        return false;
    }
    // An answer to msg (a message received), the way msg came: on its
    // stream, else to ld-sim's SIP port.
    bool replyTo(const std::string& msg, const std::string& text)
    {
        const std::vector<Got>& g = got();
        for (size_t i = g.size(); i-- > 0;)
            if (g[i].text == msg)
                return g[i].stream >= 0 ? writeAll(g[i].stream, text) : send(text);
        return false;
    }
    // Whether msg (a message received) came on a stream.
    bool cameOnStream(const std::string& msg)
    {
        for (const Got& m : got())
            if (m.text == msg)
                return m.stream >= 0;
        return false;
    }
    // Everything received so far: datagrams, or the stream's pieces.
    const std::vector<Got>& got()
    {
        char        buf[65536];
        sockaddr_in f{};
        socklen_t   len = sizeof(f);
        ssize_t     n;
        while ((n = recvfrom(mFd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&f), &len)) > 0) {
            mGot.push_back({std::string(buf, (size_t)n), f});
            mIn.append(buf, (size_t)n);
            mFrom = f;
            len = sizeof(f);
        }
        if (mListen >= 0) {
            int fd;
            while ((fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0)
                mStreams.push_back({fd, "", false});
        }
        for (Stream& s : mStreams) {
            if (s.closed)
                continue;
            while ((n = recv(s.fd, buf, sizeof(buf), 0)) > 0)
                s.in.append(buf, (size_t)n);
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                ended(s.fd);
            for (size_t whole; (whole = messageLen(s.in)) != 0; s.in.erase(0, whole)) {
                mGot.push_back({s.in.substr(0, whole), loopback(sipnode::kSipPort), s.fd});
                mIn += mGot.back().text;
            }
        }
        return mGot;
    }
    // Everything received so far, a message each: a datagram, or a
    // message cut from the TCP connection's stream by its Content-Length.
    std::vector<std::string> messages()
    {
        std::vector<std::string> v;
        if (!mTcp) {
            for (const Got& g : got())
                v.push_back(g.text);
            return v;
        }
        std::string_view s = in();
        for (size_t whole; (whole = messageLen(s)) != 0; s.remove_prefix(whole))
            v.emplace_back(s.substr(0, whole));
        return v;
    }
    // The same, as one text.
    const std::string& in()
    {
        got();
        return mIn;
    }
    // The next datagram not yet taken whose start line begins with start,
    // those before it passed over; "" if none yet.
    std::string next(const std::string& start)
    {
        const std::vector<Got>& g = got();
        for (; mTaken < g.size(); mTaken++)
            if (g[mTaken].text.compare(0, start.size(), start) == 0) {
                mFrom = g[mTaken].from;
                return g[mTaken++].text;
            }
        return "";
    }
    // Passes over all received so far.
    void drain() { mTaken = got().size(); }
    // The datagrams from index from on whose start line begins with start.
    std::vector<std::string> since(size_t from, const std::string& start)
    {
        std::vector<std::string> v;
        const std::vector<Got>&  g = got();
        for (size_t i = from; i < g.size(); i++)
            if (g[i].text.compare(0, start.size(), start) == 0)
                v.push_back(g[i].text);
        return v;
    }

protected:
    size_t mTaken = 0;

private:
    struct Stream {
        int         fd;
        std::string in;             // read, not yet a whole message
        bool        closed = false; // by the other end; the descriptor is
                                    // kept so that its number is not reused
    };
    // A new connection of the peer's own to ld-sim's SIP port.
    bool connectOwn()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        mStreams.push_back({fd, "", false});
        if (!connectLd(fd)) {
            mStreams.back().closed = true;
            return false;
        }
        mOwnStream = fd;
        return true;
    }
    // fd connected to ld-sim's SIP port, then read without blocking.
    static bool connectLd(int fd)
    {
        const sockaddr_in ld = loopback(sipnode::kSipPort);
        return connect(fd, reinterpret_cast<const sockaddr*>(&ld), sizeof(ld)) == 0 && fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    }
    // The stream on fd is closed; a send of the peer's own opens a new one.
    void ended(int fd)
    {
        for (Stream& s : mStreams)
            if (s.fd == fd)
                s.closed = true;
        if (fd == mOwnStream)
            mOwnStream = -1;
    }
    // The length of the whole message at the start of in, by its
    // Content-Length (none: no body); 0 while it is not all there.
    static size_t messageLen(std::string_view in)
    {
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string_view::npos)
            return 0;
        size_t body = 0;
        for (std::string_view name : {"\r\nContent-Length:", "\r\nl:"}) {
            const size_t at = in.find(name);
            if (at != std::string_view::npos && at < end)
                body = (size_t)strtoul(std::string(in.substr(at + name.size(), 12)).c_str(), nullptr, 10);
        }
        return in.size() >= end + 4 + body ? end + 4 + body : 0;
    }
    // Whether fd takes more within 30 s: the node reads its sockets only
    // while the test turns its loop, so a full buffer may wait a while.
    static bool writable(int fd)
    {
        pollfd p{fd, POLLOUT, 0};
        return poll(&p, 1, 30000) == 1;
    }
    static bool writeAll(int fd, const std::string& text)
    {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EAGAIN && writable(fd))
                continue;
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }

    bool                mTcp = false;
    bool                mConnected = false; // a TCP peer's, once it sent
    int                 mFd = -1;
    sockaddr_in         mAt{};
    int                 mListen = -1;
    int                 mOwnStream = -1;
    std::vector<Stream> mStreams;
    sockaddr_in         mFrom{};
    std::vector<Got>    mGot;
    std::string         mIn;
};

// Every value line of a header in a message's text, as it came, each
// ending in CR LF.
inline std::string valuesLines(const std::string& name, const std::string& msg)
{
    std::string t, key = "\r\n" + name + ":";
    for (size_t at = msg.find(key); at != std::string::npos; at = msg.find(key, at + 2)) {
        size_t from = at + key.size();
        t += name + ":" + msg.substr(from, msg.find("\r\n", from) - from) + "\r\n";
    }
    return t;
}

// A request from alice to bob as a UDP peer on port sends it, on branch
// z9hG4bK<callId>: extra, then the Contact if asked, before Content-Length.
inline std::string peerRequest(const std::string& method, xui16 port, const std::string& callId, bool contact,
                               const std::string& extra = "", const std::string& body = "")
{
    const std::string at = "127.0.0.1:" + std::to_string(port);
    std::string       t = method + " sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP " + at + ";branch=z9hG4bK" + callId +
                    "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\n"
                    "Call-ID: " +
                    callId + "\r\nCSeq: 1 " + method + "\r\n" + extra;
    if (contact)
        t += "Contact: <sip:alice@" + at + ">\r\n";
    return t + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A captured log's entries: a line with its prefix, and any lines a
// newline inside it made.
inline std::vector<std::string> logEntries(const std::string& text)
{
    static const std::regex  start("^\\d\\d:\\d\\d:\\d\\d\\.\\S+ -?\\d+ \\(");
    std::vector<std::string> out;
    utEachLine(text, [&](const std::string& l) {
        if (out.empty() || std::regex_search(l, start))
            out.push_back(l);
        else
            out.back() += "\n" + l;
    });
    return out;
}

class LdNodeTest : public bcmtest::LdLinkTest {
protected:
    using IpcKit = bcmtest::IpcKit;
    using IpcSent = bcmtest::IpcSent;

    LdNodeTest(B_bcsmType type, const BcsmPicFunc* pic, xui32 picCount, const char* scenarioDir)
        : bcsmType(type), picTbl(pic), picNum(picCount), dataDir(scenarioDir)
    {
    }

    std::unique_ptr<IpcKit> ipc;
    std::string             sipp;
    BcmIcscfCtxMgr*         store = nullptr;
    // Calls the store holds at once; a test that keeps many set it first.
    xui32                   storeCalls = 2;
    // The store's call table replicated through gss under this id, when set.
    xi32                    storeTblId = -1;
    GssEntity*              storeGss = nullptr;
    ZoveVar                 var{};
    ZoveVar*                savedVar = nullptr;
    IpcMsgHandler           tbl[ZOVE_IPC_ROWS]{};
    // The log's tallies and call sites count on a clock of the test's own:
    // what earlier tests of the process held is told before this one
    // starts, every tally and site begins afresh, and none tells an
    // interval's count because the machine ran slowly. A test moves it
    // with tallyClock.advance.
    ULogTallyClock          tallyClock;

    void SetUp() override
    {
        LdLinkTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        sipp = sipnode::onPath("sipp");
        if (sipp.empty())
            GTEST_SKIP() << "sipp is not installed (scripts/deps.sh installs sip-tester)";
        ipc = std::make_unique<IpcKit>();
        zoveFillIpcTable(tbl);
        ASSERT_TRUE(ipc->registerOver(tbl, defaultIpcMsgHandler));
        sizeStack(capa);
        ASSERT_NO_FATAL_FAILURE(startLd(bcmSipTrsRecvMsgFn, bcmSipTrsEventFn));
        zoveFillCBList(&bcm->mCBList, tbl);
        // Messaging up, as once start-up completed it. What an earlier
        // test's node refused while its links were down is the process's
        // count, told by the next check: here, not in this test's log.
        bcm->mNrcService = uTrue;
        zoveUtil::queryLinksUp("LdNodeTest");
        store = makeStore(storeCalls, storeTblId, storeGss);
        ASSERT_TRUE(store->mIsValid);
        savedVar = g_ZoveVar;
        var.mDIFM = 0x21;
        var.mCDRM = 41;
        var.mMyIpcAddr.value = 0x0f011e01;
        g_ZoveVar = &var;
        ASSERT_NO_FATAL_FAILURE(startKits());
        ASSERT_TRUE(bcm->mInitBcsm(bcsmType, picTbl, picNum));
    }
    void TearDown() override
    {
        if (bcm != nullptr) {
            delete bcm->mBcsm[bcsmType];
            bcm->mBcsm[bcsmType] = nullptr;
        }
        stopKits();
        g_ZoveVar = savedVar;
        delete store;
        store = nullptr;
        utShmRemove(kStoreKey);
        ipc.reset();
        LdLinkTest::TearDown();
    }
    // The stack's sizes before it starts; a test may size it as the node is.
    virtual void sizeStack(SipCapaInfo&) {}
    // Kits the BCSM needs beyond the store, started before it and stopped after.
    virtual void startKits() {}
    virtual void stopKits() {}
    // The answer to one query sent by the node, if the test gives one.
    virtual void answer(const IpcSent& s) = 0;

    bool start(simproc::Proc& p, const std::vector<std::string>& extra, const char* scenario)
    {
        std::vector<std::string> a = {sipp};
        a.insert(a.end(), extra.begin(), extra.end());
        for (const std::string& s :
             {std::string("-sf"), std::string(ZOVE_TEST_DATA_DIR) + "/data/" + dataDir + "/" + scenario,
              std::string("-t"), std::string("u1"), std::string("-m"), std::string("1"), std::string("-i"),
              std::string("127.0.0.1"), std::string("-nostdin"), std::string("-timeout"), std::string("20s"),
              std::string("-timeout_error")})
            a.push_back(s);
        return p.start(a);
    }
    // s seconds on the node's clock at once, the wheel turned a slot at a
    // time; with until, no further than the slot where it holds (whether it
    // held is returned). The distributor's watchdogs come each second of real
    // time: each second of the node's counts the link as heard, as the real
    // clock would.
    bool advance(int s, const std::function<bool()>& until = nullptr)
    {
        for (int i = 0; i < s; i++) {
            if (sldc->mMsgCnt == 0)
                sldc->mMsgCnt = 1;
            for (xui32 k = 0; k < SLDC_MAX_LP_NUM; k++)
                if (sldc->mLpConnected[k] && sldc->mLpMsgCnt[k] == 0)
                    sldc->mLpMsgCnt[k] = 1;
            for (int slot = 0; slot < 10; slot++) {
                tick();
                if (until && until())
                    return true;
            }
        }
        return !until;
    }
    // The queries answered so far.
    size_t answered = 0;
    // The answers of the routing block and the HSS to each new query.
    void answerQueries(size_t* done)
    {
        for (; *done < IpcKit::sSent.size(); (*done)++)
            answer(IpcKit::sSent[*done]);
    }
    // The routing block's answer: route to the S-CSCF scenario on loopback.
    static CSCF_Tran_RS tranAnswer(const CSCF_Tran_RQ& rq) { return routeAnswer(rq, "127.0.0.1", kLdScscfPort); }
    // The HSS's answer naming that S-CSCF, to a query of type Rq.
    template <typename Rq, typename Rs>
    void injectServerName(const IpcSent& s, int answerId, decltype(Rs::bit_mask) namePresent)
    {
        Rs a;
        memset(&a, 0, sizeof(a));
        a.mCallID = s.as<Rq>().mCallID;
        a.mResult = uTrue;
        a.bit_mask = namePresent;
        snprintf(a.mServerName, sizeof(a.mServerName), "%s", "sip:scscf1.home.test");
        ipc->inject(answerId, a);
    }
    // The routing block routes to the S-CSCF on loopback and trusts the
    // sender; the HSS names that S-CSCF to a location or registration query.
    void answerRouted(const IpcSent& s)
    {
        if (s.id == CSCF_rqTran) {
            CSCF_Tran_RS rs = tranAnswer(s.as<CSCF_Tran_RQ>());
            rs.mIncAddr.mIsTrust = uTrue;
            ipc->inject(CSCF_rsTran, rs);
        } else if (s.id == CSCF_rqCxUserLocation) {
            injectServerName<CSCF_rqCxUserLocationStruct, CSCF_rsCxUserLocationStruct>(
                s, CSCF_rsCxUserLocation, CSCF_rsCxUserLocation_ServerName_present);
        } else if (s.id == CSCF_rqCxUserRegStatus) {
            injectServerName<CSCF_rqCxUserRegStatusStruct, CSCF_rsCxUserRegStatusStruct>(
                s, CSCF_rsCxUserRegStatus, CSCF_rsCxUserRegStatus_ServerName_present);
        }
    }
    // The stack's transactions held.
    xui32 heldTrs()
    {
        xui32 max = 0, held = 0, keys = 0;
        sipTrsGetTrsNum(ent, &max, &held, &keys);
        return held;
    }
    // Runs the peer's and the S-CSCF's scenarios to their ends (and settled()
    // true), answering the node's queries meanwhile; both must pass, their
    // lines shown if not.
    void runBoth(simproc::Proc& peer, const char* peerName, simproc::Proc& scscf, const std::function<bool()>& settled)
    {
        runAll({{peerName, &peer}, {"scscf", &scscf}}, settled);
    }
    // The same for any number of SIPp peers, each named.
    void runAll(const std::vector<std::pair<const char*, simproc::Proc*>>& peers, const std::function<bool()>& settled)
    {
        std::vector<int> rc(peers.size(), -1);
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&answered);
            bool ended = true;
            for (size_t i = 0; i < peers.size(); i++) {
                if (rc[i] < 0)
                    rc[i] = peers[i].second->wait(0);
                ended = ended && rc[i] >= 0;
            }
            return ended && settled();
        }));
        bool failed = false;
        for (size_t i = 0; i < peers.size(); i++) {
            if (rc[i] < 0)
                peers[i].second->stop(SIGKILL);
            EXPECT_EQ(rc[i], 0) << peers[i].first;
            failed = failed || rc[i] != 0;
        }
        if (failed)
            for (const auto& [name, p] : peers)
                for (const std::string& l : p->lines)
                    printf("%s: %s\n", name, l.c_str());
    }

private:
    B_bcsmType         bcsmType;
    const BcsmPicFunc* picTbl;
    xui32              picNum;
    const char*        dataDir;
};

} // namespace trtest
