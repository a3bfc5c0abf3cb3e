// The handshake against raw peers: refusals on both sides, the deadline,
// and where an accepted peer may speak from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "CFS/IPC/Ipc/IpcRoute.h"
#include "IpcLinkTestUtil.h"
#include "UTestUser.h"

using namespace ipclt;

namespace {

// Passes on a still clock: they cost no fake time, so a loaded machine may
// take many.
constexpr int kStillPasses = 20000;

class AuthTest : public ::testing::Test {
protected:
    void TearDown() override { dumpLogOnFailure(log); }
    ipctest::LogCapture log;
};

// fd (a socket of anyone's) bound to localIp and connected to the node's
// port; -1 when it cannot.
int connectWith(int fd, const char* localIp, int port)
{
    sockaddr_in l{};
    l.sin_family = AF_INET;
    inet_pton(AF_INET, localIp, &l.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (fd < 0 || bind(fd, (sockaddr*)&l, sizeof(l)) != 0 || connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return rawPeer(fd);
}

int connectFrom(const char* localIp, int port)
{
    return connectWith(socket(AF_INET, SOCK_STREAM, 0), localIp, port);
}

// A TCP socket of user uid, or of the test itself for uid 0.
int socketOf(uid_t uid)
{
    if (uid == 0)
        return socket(AF_INET, SOCK_STREAM, 0);
    return utFdOfUser(uid, [] { return socket(AF_INET, SOCK_STREAM, 0); });
}

// A raw client from localIp that sends a valid ReqAuth as src; -1 when it
// cannot connect.
int linkFrom(const char* localIp, int port, xui32 src, xui32 dst, xui32 outBuf = 0)
{
    int fd = connectFrom(localIp, port);
    if (fd >= 0 && !writeAll(fd, reqAuth(src, dst, ipcConnAccessValue(src, dst), 7777, outBuf))) {
        close(fd);
        return -1;
    }
    return fd;
}

// Accepted side: what a raw client sends first and whether it is let in.
struct ServerCase {
    const char* name;
    const char* from;   // local address of the raw client
    xui8        host;   // claimed host of its source address
    int         cut;    // bytes cut off the ReqAuth
    bool        badAccess;
    bool        appFirst;
    bool        silent;
    bool        accepted;
    xBlockID    blk = kBlkApp; // claimed block
};

TEST_F(AuthTest, AcceptedSideRefusesWithoutEvent)
{
    const ServerCase cases[] = {
        {"good same-host app", "127.0.0.1", 1, 0, false, false, false, true},
        {"good, host 253", "127.0.0.1", 253, 0, false, false, false, true},
        {"good remote host from its address", "127.0.0.5", 2, 0, false, false, false, true},
        {"39 bytes", "127.0.0.1", 1, 1, false, false, false, false},
        {"wrong access value", "127.0.0.1", 1, 0, true, false, false, false},
        {"application message first", "127.0.0.1", 1, 0, false, true, false, false},
        {"other host's block over loopback", "127.0.0.1", 2, 0, false, false, false, false},
        {"own host from another loopback address", "127.0.0.5", 1, 0, false, false, false, true},
        {"unknown host", "127.0.0.1", 9, 0, false, false, false, false},
        {"silent until the deadline", "127.0.0.1", 1, 0, false, false, true, false},
        {"claims the manager", "127.0.0.1", 1, 0, false, false, false, false, 6},
    };
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        Rec& rec = bed.rec;
        IpcEntity* app = bed.ent;
        L.until([] { return false; }, 20);
        xui32 held = app->mConnArray->mHoldNum;
        for (const ServerCase& c : cases) {
            SCOPED_TRACE(c.name);
            rec.evs.clear();
            int fd = connectFrom(c.from, cfg.appPort());
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(L.until([&] { return app->mConnArray->mHoldNum == held + 1; }));
            xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, c.host, c.blk, c.blk == kBlkApp ? 1 : 0);
            xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 0);
            std::string f = reqAuth(src, dst, ipcConnAccessValue(src, dst) ^ (c.badAccess ? 1u : 0u), 7777);
            if (c.cut != 0) {
                f.resize(f.size() - (size_t)c.cut);
                xui32 bl = htonl((xui32)(f.size() - 24));
                memcpy(&f[20], &bl, 4);
            }
            if (c.appFirst)
                f = frame(0x01000001, src, dst, std::string(16, 'x'));
            xi64 t0 = gNowNs;
            if (!c.silent) {
                ASSERT_TRUE(writeAll(fd, f));
            }
            if (c.accepted) {
                std::string res;
                ASSERT_TRUE(readFrame(L, fd, &res));
                EXPECT_EQ(res.size(), 36u);
                EXPECT_EQ(get32(res, 0), IPC_MSG_ID_RES_AUTH);
                EXPECT_EQ(get32(res, 24), 1u);
                EXPECT_EQ(get32(res, 4), dst);
                EXPECT_EQ(get32(res, 8), src);
                ASSERT_EQ(rec.evs.size(), 1u);
                EXPECT_EQ(rec.evs[0].state, IpcConnState_CONNECTED);
                EXPECT_EQ(rec.evs[0].with, IpcConnWith_App);
                EXPECT_EQ(app->mAppDConnOkNum, 1);
                close(fd);
                ASSERT_TRUE(L.until([&] { return app->mConnArray->mHoldNum == held; }));
                EXPECT_EQ(rec.evs.back().state, IpcConnState_CLOSE);
                EXPECT_EQ(app->mAppDConnOkNum, 0);
                EXPECT_EQ(app->mAppConnArray->mHoldNum, 0u);
            } else {
                EXPECT_LE(peek(L, fd, 3000), 0);
                if (c.silent) {
                    EXPECT_GE(gNowNs - t0, 5000LL * 1000000);
                    EXPECT_LE(gNowNs - t0, 5200LL * 1000000);
                }
                ASSERT_TRUE(L.until([&] { return app->mConnArray->mHoldNum == held; }));
                EXPECT_TRUE(rec.evs.empty());
                EXPECT_EQ(app->mSmConn, nullptr);
                close(fd);
            }
        }
    });
    EXPECT_TRUE(log.has("Too small read Len for IpcConn::mCheckAuthReq(39/40)"));
    EXPECT_TRUE(log.has("<IpcConn::mCheckAuthReq> access check fail."));
    EXPECT_TRUE(log.has("Invalid MsgID for IpcConn::mCheckAuthReq (0x1000001)/(0xfffffffe)"));
    EXPECT_TRUE(log.has("<IpcConn::mCheckAuthReq> peer address refused."));
    EXPECT_TRUE(log.has("<IpcConn::mCheckAuthReq> accepted link claims the manager"));
}

// Client side: the manager link against a raw manager.
struct ClientCase {
    const char* name;
    int         answer;   // 0 refused ResAuth, 1 application message, 2 silence
    const char* timeout;  // IPC_AUTH_TIMEOUT
    long        deadlineMs;
};

TEST_F(AuthTest, ClientRefusalsReconnectAfterTheTimer)
{
    const ClientCase cases[] = {
        {"ResAuth refused", 0, "", 0},
        {"application message first", 1, "", 0},
        {"silent manager", 2, "", 5000},
        {"silent manager, own deadline", 2, "2000", 2000},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        IPC_IN_NODE([&] {
            NodeCfg cfg;
            cfg.authTimeout = c.timeout;
            placeNode(cfg);
            int lsm = listenOn(cfg.smPort());
            ASSERT_GE(lsm, 0);
            EntityBed bed;
            ASSERT_TRUE(bed.start());
            Loop& L = bed.L;
            Rec& rec = bed.rec;
            IpcEntity* app = bed.ent;
            // The clock stands while the link comes up and the request
            // travels, however long that takes: t0 is when the deadline
            // started.
            int sm = acceptOn(L, lsm, kStillPasses, 0);
            ASSERT_GE(sm, 0);
            std::string req;
            ASSERT_TRUE(readFrame(L, sm, &req, kStillPasses, 0));
            EXPECT_EQ(req.size(), 40u);
            EXPECT_EQ(get32(req, 24), ipcConnAccessValue(get32(req, 4), get32(req, 8)));
            xi64 t0 = gNowNs;
            if (c.answer == 0)
                writeAll(sm, resAuth(get32(req, 8), get32(req, 4), 0));
            else if (c.answer == 1)
                writeAll(sm, frame(0x01000001, get32(req, 8), get32(req, 4), ""));
            ASSERT_TRUE(L.until([&] { return rec.count(IpcConnState_AUTH_FAIL, IpcConnWith_IPCSM) == 1; }, 1000, 100));
            if (c.deadlineMs != 0) {
                EXPECT_GE(gNowNs - t0, c.deadlineMs * 1000000);
                EXPECT_LE(gNowNs - t0, (c.deadlineMs + 200) * 1000000);
            }
            xi64 failedAt = gNowNs;
            EXPECT_EQ(app->mSmConn, nullptr);
            EXPECT_EQ(app->mMyBState, IpcBlkState_NULL);
            // The link is dropped, and tried again 5000 ms later.
            EXPECT_LE(peek(L, sm), 0);
            close(sm);
            int  again = acceptOn(L, lsm, 100, 100);
            ASSERT_GE(again, 0);
            EXPECT_GE(gNowNs - failedAt, 4900LL * 1000000);
            std::string req2;
            ASSERT_TRUE(readFrame(L, again, &req2));
            EXPECT_EQ(req2.size(), 40u);
            writeAll(again, resAuth(get32(req2, 8), get32(req2, 4), 1));
            ASSERT_TRUE(L.until([&] { return app->mSmConn != nullptr; }));
            EXPECT_EQ(rec.count(IpcConnState_CONNECTED, IpcConnWith_IPCSM), 1);
            close(again);
            close(lsm);
        });
    }
    EXPECT_TRUE(log.has("<IpcConn::mCheckAuthRes> Authentication Fail."));
}

struct AddrCase {
    xui8        host;
    int         family;
    const char* addr;
    bool        ok;
};

TEST_F(AuthTest, PeerAddressRule)
{
    const AddrCase cases[] = {
        {1, AF_INET, "127.0.0.1", true},       {1, AF_INET, "127.9.9.9", true},
        {253, AF_INET, "127.0.0.1", true},     {1, AF_INET6, "::1", true},
        {1, AF_INET6, "::ffff:127.0.0.1", true}, {1, AF_INET, "10.0.0.1", false},
        {253, AF_INET6, "::ffff:10.0.0.1", false}, {1, AF_INET6, "::2", false},
        {2, AF_INET, "127.0.0.5", true},       {2, AF_INET6, "::ffff:127.0.0.5", true},
        {2, AF_INET, "127.0.0.1", false},      {2, AF_INET6, "::1", false},
        {9, AF_INET, "127.0.0.1", false},
    };
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        IpcEntity* app = bed.ent;
        for (const AddrCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.host) + " " + c.addr);
            BkAddr a;
            memset(&a, 0, sizeof(a));
            if (c.family == AF_INET) {
                a.mIn4.sin_family = AF_INET;
                inet_pton(AF_INET, c.addr, &a.mIn4.sin_addr);
            } else {
                a.mIn6.sin6_family = AF_INET6;
                inet_pton(AF_INET6, c.addr, &a.mIn6.sin6_addr);
            }
            EXPECT_EQ(ipcConnIsPeerAddrOK(app, c.host, &a), c.ok ? uTrue : uFalse);
        }
    });
}

// A process that is linked already cannot be claimed by a second link; once
// its own link is gone, it may link again.
TEST_F(AuthTest, OneAcceptedLinkPerIdentity)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        Rec& rec = bed.rec;
        IpcEntity* app = bed.ent;
        xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 1);
        xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 0);
        auto  link = [&](xui32 from) { return linkFrom("127.0.0.1", cfg.appPort(), from, dst); };
        auto answered = [&](int fd) {
            std::string res;
            return readFrame(L, fd, &res) && get32(res, 0) == IPC_MSG_ID_RES_AUTH && get32(res, 24) == 1u;
        };
        L.until([] { return false; }, 20);
        rec.evs.clear();
        int real = link(src);
        ASSERT_TRUE(answered(real));
        ASSERT_EQ(app->mAppDConnOkNum, 1);
        // The same process, and the same again over another relay channel.
        IpcAddrID other;
        other.value = src;
        other.mSetRdmID(0);
        for (xui32 claim : {src, other.value}) {
            // Each refusal's line is its own: a new interval.
            uLogSiteRestart();
            int fake = link(claim);
            EXPECT_LE(peek(L, fake, 3000), 0);
            close(fake);
        }
        EXPECT_EQ(log.count("is linked already"), 2);
        int appEvents = 0;
        for (const Ev& e : rec.evs)
            appEvents += e.with == IpcConnWith_App;
        EXPECT_EQ(appEvents, 1);
        EXPECT_EQ(app->mAppDConnOkNum, 1);
        // Its own link still carries traffic.
        writeAll(real, frame(0x01000001, src, dst, std::string(16, 'x')));
        ASSERT_TRUE(L.until([&] { return !rec.unknownIds.empty(); }, 1000));

        close(real);
        ASSERT_TRUE(L.until([&] { return app->mAppDConnOkNum == 0; }));
        int again = link(src);
        EXPECT_TRUE(answered(again));
        close(again);
    });
}

// A relay files application links of its own host only, and decides it
// before it answers: another host's process is refused with no answer, also
// when a local process has the same block and instance, and the local one
// keeps its place.
TEST_F(AuthTest, RelayRefusesWhatItCannotFileBeforeAnswering)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start("ICRD", IpcEntityChoice_IPCRDM));
        Loop& L = bed.L;
        IpcEntity* rdm = bed.ent;
        const xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, 7, 0);
        auto link = [&](const char* from, xui8 host, xui8 inst) {
            xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, host, kBlkApp, inst);
            return linkFrom(from, cfg.rdmPort(0), src, dst);
        };
        int local = link("127.0.0.1", 1, 0);
        ASSERT_GE(local, 0);
        std::string res;
        ASSERT_TRUE(readFrame(L, local, &res));
        EXPECT_EQ(get32(res, 24), 1u);
        IpcConn* filed = ipcRouteSlot(rdm->mAppConnArray, (xui32)kBlkApp * 256);
        ASSERT_NE(filed, nullptr);

        struct {
            const char* name;
            xui8        inst;
        } cases[] = {{"twin of the local process", 0}, {"no local twin", 1}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Each refusal's line is its own: a new interval.
            uLogSiteRestart();
            int fd = link(cfg.otherHost.c_str(), 2, c.inst);
            ASSERT_GE(fd, 0);
            // Closed without a frame, so nothing it sends is relayed.
            EXPECT_LE(peek(L, fd, 3000), 0);
            close(fd);
        }
        EXPECT_EQ(log.count("link cannot be filed, refused"), 2);
        EXPECT_EQ(ipcRouteSlot(rdm->mAppConnArray, (xui32)kBlkApp * 256), filed);
        EXPECT_EQ(ipcRouteSlot(rdm->mAppConnArray, (xui32)kBlkApp * 256 + 1), nullptr);
        close(local);
    });
}

// Plain connects that exhaust the descriptors do not cost the listener:
// accepting rests and resumes, a few descriptors stay free, and once the
// flood is gone a process links as before.
TEST_F(AuthTest, ListenerSurvivesDescriptorExhaustion)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        L.until([] { return false; }, 20);
        // The flood connects before the limit drops: its own ends do not
        // count against what the listener may take.
        std::vector<int> flood;
        int              top = 0;
        for (int i = 0; i < 40; i++) {
            int fd = connectFrom("127.0.0.1", cfg.appPort());
            ASSERT_GE(fd, 0);
            flood.push_back(fd);
            top = std::max(top, fd);
        }
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        low.rlim_cur = (rlim_t)top + 1 + BK_CTCP_FD_RESERVE + 4;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        L.until([] { return false; }, 100);
        // The last descriptors are still there for the process.
        std::vector<int> spare;
        for (int i = 0; i < BK_CTCP_FD_RESERVE; i++) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            EXPECT_GE(fd, 0) << i;
            if (fd >= 0)
                spare.push_back(fd);
        }
        for (int fd : spare)
            close(fd);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        EXPECT_GE(log.count("accepting paused"), 1);
        EXPECT_EQ(log.count("listener kept"), log.count("accepting paused"));
        for (int fd : flood)
            close(fd);

        xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 1);
        xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 0);
        L.advance(300);
        int fd = linkFrom("127.0.0.1", cfg.appPort(), src, dst);
        ASSERT_GE(fd, 0) << "listener gone";
        std::string res;
        ASSERT_TRUE(readFrame(L, fd, &res));
        EXPECT_EQ(get32(res, 24), 1u);
        close(fd);
    });
}

// Links that never finish their handshake are capped per source address:
// past the cap new ones are closed with one line, others still link, and
// room comes back as the pending ones go.
TEST_F(AuthTest, LinksInHandshakeAreCappedPerAddress)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        setenv("X_PARAM_L", "IPC_AUTH_ING_PER_ADDR", 1);
        setenv("P_IPC_AUTH_ING_PER_ADDR", "3", 1);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        IpcEntity* app = bed.ent;
        ASSERT_EQ(app->mAuthIngPerAddr, 3u);
        L.until([] { return false; }, 20);
        std::vector<int> idle;
        for (int i = 0; i < 5; i++) {
            int fd = connectFrom("127.0.0.1", cfg.appPort());
            ASSERT_GE(fd, 0);
            idle.push_back(fd);
            L.until([] { return false; }, 5);
        }
        int open = 0;
        for (int fd : idle)
            open += peek(L, fd, 50) == -EAGAIN;
        EXPECT_EQ(open, 3);
        EXPECT_EQ(log.count("links in handshake"), 1);

        xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 0);
        auto  handshake = [&](const char* from, xui8 inst) {
            xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, inst);
            int   fd = linkFrom(from, cfg.appPort(), src, dst);
            if (fd < 0)
                return false;
            std::string res;
            bool        ok = readFrame(L, fd, &res) && get32(res, 24) == 1u;
            close(fd);
            return ok;
        };
        EXPECT_TRUE(handshake("127.0.0.2", 1));
        for (int fd : idle)
            close(fd);
        L.until([] { return false; }, 50);
        EXPECT_TRUE(handshake("127.0.0.1", 2));
    });
}

// A peer that stops reading does not keep its queue: once the out-queue has
// overflowed and is still full at the deadline, the link is closed; one
// that reads it by then keeps its link.
TEST_F(AuthTest, LinkWhoseOutQueueStaysFullIsClosed)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        IpcEntity* app = bed.ent;
        L.until([] { return false; }, 20);
        xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 1);
        xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 0);
        int   fd = connectFrom("127.0.0.1", cfg.appPort());
        ASSERT_GE(fd, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        ASSERT_TRUE(writeAll(fd, reqAuth(src, dst, ipcConnAccessValue(src, dst), 7777)));
        std::string res;
        ASSERT_TRUE(readFrame(L, fd, &res));
        IpcConn* link = nullptr;
        for (xui32 i = 0; i < app->mConnArray->mScanBound(); i++) {
            IpcConn* x = nullptr;
            if (app->mConnArray->mFind(i, &x) && x != nullptr && x->mEntity == app && x->mPhID.value == src)
                link = x;
        }
        ASSERT_NE(link, nullptr);
        // As the process sends it: the header in host order.
        std::string f(IPC_MSG_HEAD_LEN + 16000, 'q');
        IpcMsgHead  h;
        memset(&h, 0, sizeof(h));
        h.mMsgID = 0x01000001;
        h.mSrcID.value = dst;
        h.mDestID.value = src;
        h.mBodyLen = 16000;
        memcpy(f.data(), &h, IPC_MSG_HEAD_LEN);
        auto fill = [&] {
            int sent = 0;
            while (sent < 5000 && link->mSend(f.data(), (xui32)f.size()))
                sent++;
            return sent;
        };
        int sent = fill();
        ASSERT_GT(sent, 0);
        ASSERT_LT(sent, 5000) << "the queue never filled";
        // The queue becoming full is told whole once; the sends it refuses
        // add no line of their own.
        const char full[] = "<ipcConnTCPHandleEvent> out-queue full. conn(";
        for (int i = 0; i < 3; i++)
            EXPECT_FALSE(link->mSend(f.data(), (xui32)f.size()));
        EXPECT_EQ(log.count(full), 1) << log.text();
        // Read by the deadline: the link stays and says so.
        std::string frame;
        int         read = 0;
        while (readFrame(L, fd, &frame, 200, 0))
            read++;
        EXPECT_GE(read, sent);
        L.advance(IPC_OUTQ_FULL_TIMEOUT_MS + 1000);
        EXPECT_EQ(log.count("out-queue free again"), 1) << log.text();
        EXPECT_EQ(link->mGetState(), IpcConnState_CONNECTED);
        // Full again within the log's interval: told whole again.
        sent = fill();
        ASSERT_LT(sent, 5000) << "the queue never filled";
        EXPECT_EQ(log.count(full), 2) << log.text();
        // A little before the deadline the link still stands.
        L.advance(IPC_OUTQ_FULL_TIMEOUT_MS - 1000);
        EXPECT_EQ(link->mGetState(), IpcConnState_CONNECTED);
        L.advance(2000);
        EXPECT_EQ(log.count("out-queue still full"), 1);
        EXPECT_NE(link->mGetState(), IpcConnState_CONNECTED);
        close(fd);
    });
}

// A peer cannot make a relay queue for it without bound: what it asks in
// the handshake is cut to the process's maximum.
TEST_F(AuthTest, AskedOutputBufferIsCapped)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        EntityBed bed;
        ASSERT_TRUE(bed.start("ICRD", IpcEntityChoice_IPCRDM));
        Loop& L = bed.L;
        IpcEntity* rdm = bed.ent;
        ASSERT_EQ(rdm->mOutBuffMax, 16u * IPC_DEF_CONN_QLEN);
        const xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, 7, 0);
        struct {
            xui32 ask, want;
        } cases[] = {{0x100000, 0x100000}, {0x40000000, 16 * IPC_DEF_CONN_QLEN}};
        xui8 inst = 1;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.ask);
            xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, inst++);
            int   fd = linkFrom("127.0.0.1", cfg.rdmPort(0), src, dst, c.ask);
            ASSERT_GE(fd, 0);
            std::string res;
            ASSERT_TRUE(readFrame(L, fd, &res));
            EXPECT_EQ(get32(res, 24), 1u);
            IpcConn* link = nullptr;
            for (xui32 i = 0; i < rdm->mConnArray->mScanBound(); i++) {
                IpcConn* x = nullptr;
                if (rdm->mConnArray->mFind(i, &x) && x != nullptr && x->mEntity == rdm && x->mPhID.value == src)
                    link = x;
            }
            ASSERT_NE(link, nullptr);
            GenPool* q = nullptr;
            bkCTCPConnGetOutgoingQ(link->uc.mTCP, &q);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->mQueueSize, c.want);
            close(fd);
        }
        EXPECT_EQ(log.count("output buffer 1073741824 asked, cut to 10485760"), 1);
    });
}

// Processes of this host link only as the process's own user, root or a
// user of IPC_PEER_UIDS; another user's links are closed as they come, with
// one line per burst, and hold no place among the links in handshake.
TEST_F(AuthTest, LocalPeersOfOtherUsersAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make sockets of other users";
    const struct {
        const char* name;
        uid_t       uid;
        bool        accepted;
    } cases[] = {
        {"root", 0, true},
        {"another user", 65534, false},
        {"the process's own user", 65533, true},
        {"another user after a good link", 65530, false},
        {"a listed user", 65532, true},
    };
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        placeNode(cfg);
        setenv("X_PARAM_L", "IPC_PEER_UIDS IPC_AUTH_ING_PER_ADDR", 1);
        setenv("P_IPC_PEER_UIDS", "65531,65532", 1);
        setenv("P_IPC_AUTH_ING_PER_ADDR", "2", 1);
        // Every socket is made while the test is still root.
        std::vector<int> flood;
        for (int i = 0; i < 4; i++)
            flood.push_back(socketOf(65534));
        std::vector<int> fds;
        for (const auto& c : cases)
            fds.push_back(socketOf(c.uid));
        int legit = socket(AF_INET, SOCK_STREAM, 0);
        // From here the process runs as 65533, and writes its log as such.
        ASSERT_EQ(chown(log.path(), 65533, (gid_t)-1), 0);
        ASSERT_EQ(setresuid((uid_t)-1, 65533, (uid_t)-1), 0);
        EntityBed bed;
        ASSERT_TRUE(bed.start());
        Loop& L = bed.L;
        Rec& rec = bed.rec;
        IpcEntity* app = bed.ent;
        EXPECT_EQ(app->mPeerUidNum, 2u);
        L.until([] { return false; }, 20);
        xui32 held = app->mConnArray->mHoldNum;
        const xui32 dst = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 0);

        // A flood that connects and says nothing: each closed at once.
        for (int& fd : flood) {
            fd = connectWith(fd, "127.0.0.1", cfg.appPort());
            ASSERT_GE(fd, 0);
        }
        for (int fd : flood)
            EXPECT_LE(peek(L, fd, 3000), 0);
        EXPECT_EQ(log.count("runs as uid 65534, not a user of this node: refused"), 1);
        EXPECT_EQ(app->mConnArray->mHoldNum, held);
        // No place in handshake was taken: a good link from the same address.
        xui32 src0 = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 9);
        legit = connectWith(legit, "127.0.0.1", cfg.appPort());
        ASSERT_GE(legit, 0);
        ASSERT_TRUE(writeAll(legit, reqAuth(src0, dst, ipcConnAccessValue(src0, dst), 7777)));
        std::string res;
        ASSERT_TRUE(readFrame(L, legit, &res));
        EXPECT_EQ(get32(res, 24), 1u);
        close(legit);
        ASSERT_TRUE(L.until([&] { return app->mAppDConnOkNum == 0; }));

        for (size_t i = 0; i < fds.size(); i++) {
            SCOPED_TRACE(cases[i].name);
            rec.evs.clear();
            // A burst's line is read, not the site's interval: a new one.
            uLogSiteRestart();
            int fd = connectWith(fds[i], "127.0.0.1", cfg.appPort());
            ASSERT_GE(fd, 0);
            xui32 src = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, (xui8)(i + 1));
            writeAll(fd, reqAuth(src, dst, ipcConnAccessValue(src, dst), 7777));
            if (cases[i].accepted) {
                ASSERT_TRUE(readFrame(L, fd, &res));
                EXPECT_EQ(get32(res, 24), 1u);
                ASSERT_EQ(rec.count(IpcConnState_CONNECTED, IpcConnWith_App), 1);
                close(fd);
                ASSERT_TRUE(L.until([&] { return app->mAppDConnOkNum == 0; }));
            } else {
                // Closed before the ReqAuth was read: nothing filed, no event.
                EXPECT_LE(peek(L, fd, 3000), 0);
                EXPECT_TRUE(rec.evs.empty());
                EXPECT_EQ(app->mAppConnArray->mHoldNum, 0u);
                close(fd);
            }
        }
        // The good links between them opened a new burst each.
        EXPECT_EQ(log.count("not a user of this node: refused"), 3);
        EXPECT_TRUE(log.has("runs as uid 65530"));
        for (int fd : flood)
            close(fd);
        ASSERT_EQ(setresuid((uid_t)-1, 0, (uid_t)-1), 0);
        (void)!chown(log.path(), 0, (gid_t)-1);
        // A change of user made the process undumpable: the leak check
        // must be able to stop it.
        prctl(PR_SET_DUMPABLE, 1);
    });
}

// A process opening a link on this host checks who answered it: a
// listener of another user (here in the manager's place) is refused after
// its answer, before anything is filed, unless IPC_PEER_UIDS names it.
TEST_F(AuthTest, ListenerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make sockets of other users";
    for (const char* listed : {"", "65534"}) {
        SCOPED_TRACE(listed);
        IPC_IN_NODE([&] {
            log.clear();
            NodeCfg cfg;
            placeNode(cfg);
            if (*listed != '\0') {
                setenv("X_PARAM_L", "IPC_PEER_UIDS", 1);
                setenv("P_IPC_PEER_UIDS", listed, 1);
            }
            int lsm = listenOn(cfg.smPort());
            ASSERT_GE(lsm, 0);
            EntityBed bed;
            ASSERT_TRUE(bed.start());
            Loop& L = bed.L;
            Rec& rec = bed.rec;
            IpcEntity* app = bed.ent;
            // The manager's end taken by a process of user 65534.
            int sm = utFdOfUser(
                65534,
                [lsm] {
                    pollfd p{lsm, POLLIN, 0};
                    return poll(&p, 1, 10000) == 1 ? accept(lsm, nullptr, nullptr) : -1;
                },
                [&](const std::function<bool()>& ready) { L.until(ready); });
            ASSERT_GE(sm, 0);
            rawPeer(sm);
            std::string req;
            ASSERT_TRUE(readFrame(L, sm, &req));
            writeAll(sm, resAuth(get32(req, 8), get32(req, 4), 1));
            if (*listed != '\0') {
                ASSERT_TRUE(L.until([&] { return app->mSmConn != nullptr; }));
                EXPECT_EQ(rec.count(IpcConnState_CONNECTED, IpcConnWith_IPCSM), 1);
                EXPECT_FALSE(log.has("not a user of this node"));
            } else {
                ASSERT_TRUE(L.until([&] { return rec.count(IpcConnState_AUTH_FAIL, IpcConnWith_IPCSM) == 1; }));
                EXPECT_EQ(rec.count(IpcConnState_CONNECTED, IpcConnWith_IPCSM), 0);
                EXPECT_EQ(app->mSmConn, nullptr);
                EXPECT_EQ(app->mMyBState, IpcBlkState_NULL);
                EXPECT_LE(peek(L, sm), 0);
                EXPECT_EQ(log.count("<IpcConn::mCheckAuthRes> peer 127.0.0.1:" + std::to_string(cfg.smPort()) +
                                    " runs as uid 65534, not a user of this node: refused"),
                          1);
            }
            close(sm);
            close(lsm);
        });
    }
}

} // namespace
