// Registration of the relay channels and of host-state notices with a raw
// manager peer, on the fake clock.
#include <gtest/gtest.h>

#include "IpcLinkTestUtil.h"
#include "BASE/Util/ULogTally.h"

using namespace ipclt;

namespace {

void noteHost(IpcEntity*, xui8, IpcHostState) {}

// Frames the raw manager end has received so far, by id.
struct Inbox {
    std::vector<std::string> frames;
    void drain(Loop& L, int fd)
    {
        for (std::string f; readFrame(L, fd, &f, 15);)
            frames.push_back(f);
    }
    int count(xui32 id) const
    {
        int n = 0;
        for (const std::string& f : frames)
            n += get32(f, 0) == id;
        return n;
    }
    std::vector<std::string> of(xui32 id) const
    {
        std::vector<std::string> v;
        for (const std::string& f : frames)
            if (get32(f, 0) == id)
                v.push_back(f);
        return v;
    }
};

xui16 chOf(const std::string& f)
{
    xui16 v;
    memcpy(&v, f.data() + 28, 2);
    return ntohs(v);
}

} // namespace

TEST(InternalRegTest, RelayChannelRequestsResendAndAnswers)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        struct Dump {
            ipctest::LogCapture& l;
            ~Dump() { dumpLogOnFailure(l); }
        } dump{log};
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        // The manager's answer waits past the resend period.
        cfg.authTimeout = "60000";
        setNodeEnv(cfg);
        int lsm = listenOn(cfg.smPort()), lr0 = listenOn(cfg.rdmPort(0)), lr1 = listenOn(cfg.rdmPort(1));
        ASSERT_TRUE(lsm >= 0 && lr0 >= 0 && lr1 >= 0);
        Loop L;
        ASSERT_TRUE(L.start());
        Rec rec;
        gRec = &rec;
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid);
        app->mNotifyHostStateFn = noteHost;
        // The relays first: the manager link is not up, nothing is sent and
        // no resend is armed.
        int r0 = rawHandshake(L, lr0), r1 = rawHandshake(L, lr1);
        ASSERT_TRUE(r0 >= 0 && r1 >= 0);
        ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 2; }));
        // Both relays are told by one site: the second is counted.
        EXPECT_EQ(log.count("<ipcInternalSendIpcInternalReqRdmChn> mSmConn is NULL"), 1);
        uLogTallyFlush();
        EXPECT_TRUE(log.has("and 1 more like this")) << log.text();
        // Host-state registration while the manager is away: retried.
        EXPECT_TRUE(ipcInternalSendCtlRegHostStatNotify(app));
        L.advance(5100);
        EXPECT_EQ(log.count("<ipcInternalSendCtlRegHostStatNotify> skPTmSet(5000) OK"), 2);

        std::string req;
        int         sm = rawHandshake(L, lsm, &req);
        ASSERT_GE(sm, 0);
        Inbox in;
        in.drain(L, sm);
        // One request per relay and one host-state registration.
        auto reqs = in.of(IPC_MSG_ID_REQ_RDM_CHN);
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(in.count(IPC_MSG_ID_CTL_HOST_STATE_NTFY), 1);
        xui32 tmr[2] = {0, 0};
        for (const std::string& f : reqs) {
            ASSERT_EQ(f.size(), 40u);
            xui16 ch = chOf(f);
            ASSERT_LT(ch, 2);
            EXPECT_EQ(get32(f, 24), app->mMyPhID.value);
            // State CONNECTED, 16 bits big-endian, then two zero bytes.
            EXPECT_EQ(f.substr(32, 4), std::string("\x00\x01\x00\x00", 4));
            tmr[ch] = get32(f, 36);
            EXPECT_NE(tmr[ch], 0u);
        }
        // Unanswered: both again after 5000 ms, each with its own timer.
        in.frames.clear();
        L.advance(5100);
        in.drain(L, sm);
        ASSERT_EQ(in.count(IPC_MSG_ID_REQ_RDM_CHN), 2);
        for (const std::string& f : in.of(IPC_MSG_ID_REQ_RDM_CHN))
            EXPECT_EQ(get32(f, 36), tmr[chOf(f)]);
        EXPECT_EQ(in.count(IPC_MSG_ID_CTL_HOST_STATE_NTFY), 0);

        xui32 me = get32(req, 4), smId = get32(req, 8);
        writeAll(sm, resRdmChn(smId, me, 1, 0, tmr[0]));
        ASSERT_TRUE(L.until([&] { return app->mRegRdmInfoOK[0] != uFalse; }, 1000));
        // A channel outside the node: logged, nothing changes.
        log.clear();
        writeAll(sm, resRdmChn(smId, me, 1, 2, 777));
        ASSERT_TRUE(L.until([&] { return log.has("Invalid rdm ch_id (2)"); }, 1000));
        EXPECT_EQ(rec.complete, 0);
        in.frames.clear();
        L.advance(5100);
        in.drain(L, sm);
        reqs = in.of(IPC_MSG_ID_REQ_RDM_CHN);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(chOf(reqs[0]), 1);
        // A timer id that is none of ours still registers the channel.
        writeAll(sm, resRdmChn(smId, me, 1, 1, 0x7777));
        ASSERT_TRUE(L.until([&] { return rec.complete == 1; }, 1000));
        EXPECT_TRUE(app->mIsComplete);
        EXPECT_EQ(app->mRdmConnOkNum, 2);
        gRec = nullptr;
        delete app;
        L.stop();
        for (int fd : {sm, r0, r1, lsm, lr0, lr1})
            close(fd);
    });
}

// The manager's end resets while a re-send is due: the send fails inside
// the re-send timer, the close sequence runs in the middle of it, and the
// re-sends bound for the manager go with its link and come back with it.
TEST(InternalRegTest, ManagerResetDuringAResend)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        struct Dump {
            ipctest::LogCapture& l;
            ~Dump() { dumpLogOnFailure(l); }
        } dump{log};
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        cfg.authTimeout = "60000";
        setNodeEnv(cfg);
        int lsm = listenOn(cfg.smPort()), lr0 = listenOn(cfg.rdmPort(0)), lr1 = listenOn(cfg.rdmPort(1));
        ASSERT_TRUE(lsm >= 0 && lr0 >= 0 && lr1 >= 0);
        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid);
        int r0 = rawHandshake(L, lr0), r1 = rawHandshake(L, lr1);
        ASSERT_TRUE(r0 >= 0 && r1 >= 0);
        ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 2; }));
        int sm = rawHandshake(L, lsm);
        ASSERT_GE(sm, 0);
        Inbox in;
        in.drain(L, sm);
        ASSERT_EQ(in.count(IPC_MSG_ID_REQ_RDM_CHN), 2);
        EXPECT_EQ(ipcInternalArmedRdmChnNum(app), 2u);
        // Asked again for the same channel: still one re-send each.
        ASSERT_TRUE(ipcInternalSendMyRdmChnInfo(app));
        EXPECT_EQ(ipcInternalArmedRdmChnNum(app), 2u);

        L.advance(4800);
        linger lg{1, 0};
        setsockopt(sm, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        int ours = app->mSmConn->uc.mTCP->mFd;
        close(sm);
        // The reset has reached the app's socket before the re-send is due.
        auto reset = [ours] {
            tcp_info  ti{};
            socklen_t len = sizeof(ti);
            return getsockopt(ours, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_state == TCP_CLOSE;
        };
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStillWaitMs);
        while (!reset() && std::chrono::steady_clock::now() < end)
            usleep(1000);
        ASSERT_TRUE(reset());
        L.pass(400);
        L.until([&] { return app->mSmConn == nullptr; }, 50);
        EXPECT_EQ(app->mSmConn, nullptr);
        EXPECT_EQ(ipcInternalArmedRdmChnNum(app), 0u);

        // The manager is back: its handshake sends one request per relay.
        sm = rawHandshake(L, lsm);
        ASSERT_GE(sm, 0);
        in.frames.clear();
        in.drain(L, sm);
        EXPECT_EQ(in.count(IPC_MSG_ID_REQ_RDM_CHN), 2);
        EXPECT_EQ(ipcInternalArmedRdmChnNum(app), 2u);
        delete app;
        L.stop();
        for (int fd : {sm, r0, r1, lsm, lr0, lr1})
            close(fd);
    });
}

// What the manager is told about a relay channel is the state the channel
// has now: a re-send of an older report (a close, while the manager did not
// answer) never follows the report of the link that came back, with or
// without a manager restart in between.
TEST(InternalRegTest, NoStaleChannelReportAfterTheLinkCameBack)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        struct Dump {
            ipctest::LogCapture& l;
            ~Dump() { dumpLogOnFailure(l); }
        } dump{log};
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        cfg.authTimeout = "60000";
        setNodeEnv(cfg);
        int lsm = listenOn(cfg.smPort()), lr0 = listenOn(cfg.rdmPort(0)), lr1 = listenOn(cfg.rdmPort(1));
        ASSERT_TRUE(lsm >= 0 && lr0 >= 0 && lr1 >= 0);
        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid);
        int r0 = rawHandshake(L, lr0), r1 = rawHandshake(L, lr1);
        ASSERT_TRUE(r0 >= 0 && r1 >= 0);
        ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 2; }));
        int sm = rawHandshake(L, lsm);
        ASSERT_GE(sm, 0);
        // The manager never answers: every report keeps being re-sent.
        Inbox in;
        auto  stateOf = [](const std::string& f) { return (xui32)ntohs(*(const xui16*)(f.data() + 32)); };
        for (bool managerRestart : {false, true}) {
            SCOPED_TRACE(managerRestart ? "manager restarted meanwhile" : "manager stays");
            close(r0);
            ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 1; }));
            if (managerRestart) {
                close(sm);
                ASSERT_TRUE(L.until([&] { return app->mSmConn == nullptr; }));
                sm = rawHandshake(L, lsm);
                ASSERT_GE(sm, 0);
            }
            in.drain(L, sm);
            r0 = rawHandshake(L, lr0);
            ASSERT_GE(r0, 0);
            ASSERT_TRUE(L.until([&] { return app->mRdmConnOkNum == 2; }));
            in.frames.clear();
            in.drain(L, sm);
            // The channel's report since it came back, then three re-send periods.
            for (int i = 0; i < 3; i++) {
                L.advance(5100);
                in.drain(L, sm);
            }
            // A close re-sent before the link came back may still be on
            // the way; after the first "connected" only "connected" follows.
            int  after = 0;
            bool up = false;
            for (const std::string& f : in.of(IPC_MSG_ID_REQ_RDM_CHN)) {
                if (chOf(f) != 0)
                    continue;
                up = up || stateOf(f) == (xui32)IpcConnState_CONNECTED;
                if (!up)
                    continue;
                after++;
                EXPECT_EQ(stateOf(f), (xui32)IpcConnState_CONNECTED) << "report " << after << " since it came back";
            }
            EXPECT_GE(after, 3);
            EXPECT_EQ(ipcInternalArmedRdmChnNum(app), 2u);
        }
        delete app;
        L.stop();
        for (int fd : {sm, r0, r1, lsm, lr0, lr1})
            close(fd);
    });
}

TEST(InternalRegTest, HostStateRegistrationOnlyWithMonitor)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        setNodeEnv(cfg);
        int lsm = listenOn(cfg.smPort());
        ASSERT_GE(lsm, 0);
        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(app->mIsValid);
        int sm = rawHandshake(L, lsm);
        ASSERT_GE(sm, 0);
        Inbox in;
        in.drain(L, sm);
        EXPECT_EQ(in.count(IPC_MSG_ID_CTL_HOST_STATE_NTFY), 0);
        EXPECT_EQ(in.count(IPC_MSG_ID_REQ_RDM_CHN), 2);
        delete app;
        L.stop();
        close(sm);
        close(lsm);
    });
}
