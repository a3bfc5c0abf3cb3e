// Dispatch and the control messages an application handles, driven
// through the entity's own loop connection.
#include <gtest/gtest.h>

#include <memory>

#include "CFS/IPC/Ipc/IpcUtil.h"
#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// Sends an application entity chosen message ids and bodies and checks which handler, host-state
// hook or log line each one ends at. LoopApp builds the entity on a fake clock and injects
// messages either through its loop connection or as raw bytes written at the manager's end of a
// TCP link, then runs a few passes so that they are dispatched. The callbacks record through the
// global gSeen into the running LoopApp, so start comes before any message and one LoopApp is live
// at a time. Tests that need a node run in a child process, which keeps changed globals such as
// g_logLev away from the other tests.
constexpr xui32 kAppReq = 0x01000001;
constexpr xui32 kNullFn = 0x01000002;
constexpr xui32 kUnknown = 0x03000009;

struct Seen {
    std::vector<xui32>      ids;
    std::vector<void*>      users;
    std::vector<std::string> bodies;
    std::vector<IpcMsgHead> heads;
    std::vector<std::pair<int, IpcHostState>> hosts;
};
Seen* gSeen = nullptr;

// Serves both as table handler and as unknown-message handler; the recorded user pointer tells the
// two apart. gSeen is used unchecked, so it must be set whenever a message can be dispatched.
void seenFn(IpcEntity*, IpcConn*, IpcMsg* m, void* up)
{
    gSeen->ids.push_back(m->mHead.mMsgID);
    gSeen->users.push_back(up);
    gSeen->heads.push_back(m->mHead);
    // Built from the length in the head, not as a C string, since bodies may hold NUL bytes.
    gSeen->bodies.emplace_back(m->mBody, m->mHead.mBodyLen);
}
void hostFn(IpcEntity*, xui8 host, IpcHostState st)
{
    gSeen->hosts.push_back({host, st});
}

// Only the addresses matter: gTableUser marks a call through a table row, gInitUser one that got
// the pointer given to the entity's constructor.
int gTableUser = 5;
int gInitUser = 9;

// The control ids have rows here too, so a control message that the library should keep to itself
// would show up in Seen if it were passed on. The row with the null name ends the table.
IpcMsgHandler gTable[] = {
    {"AppReq", kAppReq, seenFn, &gTableUser},
    {"NullFn", kNullFn, nullptr, nullptr},
    {"Trace", IPC_MSG_ID_TRACE_RTE, seenFn, &gTableUser},
    {"SetLog", IPC_MSG_ID_REQ_SET_LOG, seenFn, &gTableUser},
    {"SetLogRes", IPC_MSG_ID_RES_SET_LOG, seenFn, &gTableUser},
    {"HostState", IPC_MSG_ID_HOST_STATE, seenFn, &gTableUser},
    {nullptr, 0, nullptr, nullptr},
};

// An application on a node without relays: its loop connection and, when
// asked for, a raw manager link carry everything.
struct LoopApp {
    Loop       L;
    IpcEntity* app = nullptr;
    Seen       seen;
    // -1 means not open; stop closes only descriptors from 0 up, so a start without manager needs
    // no special case.
    int        lsm = -1, sm = -1;
    std::unique_ptr<IpcMsg> msg{new IpcMsg};

    bool start(bool manager = false)
    {
        NodeCfg cfg;
        cfg.base = pickPorts(30);
        setNodeEnv(cfg);
        // The manager port must be listening before the entity exists, so that its connection
        // attempt finds a peer.
        if (manager && (lsm = listenOn(cfg.smPort())) < 0)
            return false;
        if (!L.start())
            return false;
        gSeen = &seen;
        app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App, gTable, &gInitUser);
        // Replaces recUnknown, which newEntity installs and which records into gRec, not into
        // Seen.
        app->mUnknownMsgHandleFn = seenFn;
        if (!app->mIsValid || app->mLoopConn == nullptr)
            return false;
        // rawHandshake returns once its answer is written; the entity still needs passes to read
        // it, hence the wait until mSmConn is set.
        if (manager && ((sm = rawHandshake(L, lsm)) < 0 || !L.until([&] { return app->mSmConn != nullptr; })))
            return false;
        return true;
    }
    void stop()
    {
        gSeen = nullptr;
        // The entity goes before the loop, because L.stop deletes the world the entity was built
        // on.
        delete app;
        L.stop();
        for (int fd : {sm, lsm})
            if (fd >= 0)
                close(fd);
    }
    // Sends id with body to the own process and runs until it was handled.
    void loop(xui32 id, const void* body, xui32 len, xui32 seq = 0, xui32 uparm = 0)
    {
        // The same message object serves every call, so the head is cleared of the previous one
        // first.
        memset(&msg->mHead, 0, sizeof(msg->mHead));
        msg->mHead.mMsgID = id;
        msg->mHead.mSrcID.value = app->mMyPhID.value;
        msg->mHead.mDestID.value = app->mMyPhID.value;
        msg->mHead.mSeqNum = seq;
        msg->mHead.mUserParm = uparm;
        msg->mHead.mBodyLen = len;
        if (len > 0)
            memcpy(msg->mBody, body, len);
        ASSERT_GE(app->mSend(msg.get(), app->mLoopConn), 0);
        // The condition is never true, so this runs exactly 5 passes of 10 ms, 50 ms of fake time.
        L.until([] { return false; }, 5);
    }
    // The same from the manager's end of its link; body as on the wire.
    void fromManager(xui32 id, const std::string& body, xui32 seq = 0, xui32 uparm = 0)
    {
        std::string f;
        // The six head words in wire order, 24 bytes in all: id, source, destination, sequence,
        // user parameter, body length. The source is the manager's id, instance 0 of block 6 on
        // host 1.
        for (xui32 w : {id, phId(1, 6, 0).value, app->mMyPhID.value, seq, uparm, (xui32)body.size()})
            put32(f, w);
        ASSERT_TRUE(writeAll(sm, f + body));
        L.until([] { return false; }, 5);
    }
};

// Builds the 8-byte wire body: the host number in byte 0, three zero bytes, then the state in
// network order. Host 7 gives 07 00 00 00 followed by the state word.
std::string hostNotice(xui8 host, IpcHostState st)
{
    std::string b(4, '\0');
    b[0] = (char)host;
    put32(b, (xui32)st);
    return b;
}

} // namespace

TEST(InternalTest, DispatchOrderAsOneTable)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        LoopApp a;
        ASSERT_TRUE(a.start(true));
        IpcInternalReqTraceRteType endTrace;
        memset(&endTrace, 0, sizeof(endTrace));
        const std::string host = hostNotice(7, IpcHostState_DISCONN);

        struct Case {
            const char* name;
            xui32       id;
            const void* body;
            xui32       len;
            bool        monitor;
            xui32       wantId;   // 0: nothing reaches a handler
            void*       wantUser;
            const char* line;
            // Set only for set-log and host notices, which are dropped on any other link before
            // the step under test is reached.
            bool        fromManager = false;
        } cases[] = {
            {"table entry", kAppReq, "x", 1, true, kAppReq, &gTableUser, "CB("},
            {"unknown, monitor", kUnknown, "x", 1, true, kUnknown, &gInitUser, "recv unknown msg"},
            {"unknown, no monitor", kUnknown, "x", 1, false, 0, nullptr, "mEntity->mMsgHandlerHash->lookup(0x03000009) Fail"},
            {"null function", kNullFn, "x", 1, true, 0, nullptr, "msghandler = NULL"},
            {"trace at its end", IPC_MSG_ID_TRACE_RTE, &endTrace, sizeof(endTrace), true, IPC_MSG_ID_TRACE_RTE,
             &gTableUser, "<ipcInternalHandleTraceRoute> user callback"},
            {"empty set-log", IPC_MSG_ID_REQ_SET_LOG, nullptr, 0, true, IPC_MSG_ID_REQ_SET_LOG, &gTableUser,
             "ipcInternalSetLog: invalid bodylen=0", true},
            {"host notice", IPC_MSG_ID_HOST_STATE, host.data(), 8, true, 0, nullptr, "but cbFn is NULL", true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            log.clear();
            a.seen = Seen{};
            // With no monitor an unknown id ends in the failed-lookup line instead of a callback.
            a.app->mUnknownMsgHandleFn = c.monitor ? seenFn : nullptr;
            if (c.fromManager)
                a.fromManager(c.id, c.len > 0 ? std::string(static_cast<const char*>(c.body), c.len) : std::string());
            else
                a.loop(c.id, c.body, c.len);
            if (c.wantId == 0) {
                EXPECT_TRUE(a.seen.ids.empty());
            } else {
                ASSERT_EQ(a.seen.ids.size(), 1u);
                EXPECT_EQ(a.seen.ids[0], c.wantId);
                EXPECT_EQ(a.seen.users[0], c.wantUser);
            }
            // The log is cleared for each case, so exactly one line must come from this message.
            EXPECT_EQ(log.count(c.line), 1) << c.line;
        }
        dumpLogOnFailure(log);
        a.stop();
    });
}

TEST(InternalTest, SetLogIsAnsweredAndBadTextsAreDropped)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        LoopApp a;
        ASSERT_TRUE(a.start(true));
        // Without INFO set beforehand, finding it cleared below would prove nothing.
        ASSERT_TRUE(g_logLev & LOG_INFO);
        // The answer goes back on the manager link.
        a.fromManager(IPC_MSG_ID_REQ_SET_LOG, std::string("-INFO", 6), 77, 88);
        EXPECT_FALSE(g_logLev & LOG_INFO);
        g_logLev |= LOG_INFO;
        // Past the relay-channel requests of the handshake.
        std::string res;
        // Skips other frames. On a timeout readFrame returns false and res is left without a full
        // answer, which the size check below catches.
        while (readFrame(a.L, a.sm, &res, 50) && get32(res, 0) != IPC_MSG_ID_RES_SET_LOG) {
        }
        // 24 bytes of head plus one result word, read at offset 24 below.
        ASSERT_EQ(res.size(), 28u);
        EXPECT_EQ(get32(res, 0), IPC_MSG_ID_RES_SET_LOG);
        EXPECT_EQ(get32(res, 8), phId(1, 6, 0).value);
        EXPECT_EQ(get32(res, 12), 77u);
        EXPECT_EQ(get32(res, 16), 88u);
        EXPECT_EQ(get32(res, 24), 1u);
        EXPECT_TRUE(a.seen.ids.empty());

        // Without a NUL inside the body, and 512 characters before it.
        std::string noNul(40, 'A');
        // The NUL lands at index 512 of a 513-byte body, so this text is terminated and is refused
        // for its length alone.
        std::string tooLong(512, 'A');
        tooLong.push_back('\0');
        for (const std::string* b : {&noNul, &tooLong}) {
            a.seen = Seen{};
            // Each dropped text writes its own line: a new interval.
            uLogSiteRestart();
            a.fromManager(IPC_MSG_ID_REQ_SET_LOG, *b);
            EXPECT_TRUE(a.seen.ids.empty());
        }
        EXPECT_EQ(log.count("<ipcInternalSetLog> bad text body"), 2);
        dumpLogOnFailure(log);
        a.stop();
    });
}

TEST(InternalTest, HostNoticeReachesTheMonitorAndShortBodiesAreDropped)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        LoopApp a;
        ASSERT_TRUE(a.start(true));
        // With this hook unset, the same notice only logs that cbFn is NULL, as the dispatch table
        // test expects.
        a.app->mNotifyHostStateFn = hostFn;
        a.fromManager(IPC_MSG_ID_HOST_STATE, hostNotice(7, IpcHostState_DISCONN));
        ASSERT_EQ(a.seen.hosts.size(), 1u);
        EXPECT_EQ(a.seen.hosts[0].first, 7);
        EXPECT_EQ(a.seen.hosts[0].second, IpcHostState_DISCONN);
        EXPECT_TRUE(a.seen.ids.empty());
        // Short bodies stop here.
        a.fromManager(IPC_MSG_ID_HOST_STATE, std::string(7, '\0'));
        IpcInternalNtfHostStateChangeType n{};
        // n merely supplies 7 readable bytes here; a full body of this message has 8, as resRdmChn
        // builds it.
        a.loop(IPC_MSG_ID_RES_RDM_CHN, &n, 7);
        // Still the one notice from before: the 7-byte one did not reach the hook.
        EXPECT_EQ(a.seen.hosts.size(), 1u);
        EXPECT_TRUE(log.has("<ipcInternalNtfHostStateChange> short body(7)"));
        EXPECT_TRUE(log.has("<ipcInternalHandleIpcInternalResRdmChn> short body(7)"));
        dumpLogOnFailure(log);
        a.stop();
    });
}

// Log settings and host states change only on the manager's word: the same
// requests over any other link are dropped.
TEST(InternalTest, SetLogAndHostNoticesOnlyFromTheManager)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        LoopApp a;
        ASSERT_TRUE(a.start(true));
        a.app->mNotifyHostStateFn = hostFn;
        const xui32 lev = g_logLev;
        IpcInternalNtfHostStateChangeType n{};
        n.mHostID = 2;
        n.mHostState = IpcHostState_UNAVAIL;
        // The text is well formed, NUL included, so the link it came over is the only reason to
        // drop it.
        a.loop(IPC_MSG_ID_REQ_SET_LOG, "-FILE", 6);
        // Both are dropped through one writer: a new interval.
        uLogSiteRestart();
        a.loop(IPC_MSG_ID_HOST_STATE, &n, sizeof(n));
        EXPECT_EQ(g_logLev, lev);
        EXPECT_TRUE(a.seen.hosts.empty());
        EXPECT_TRUE(a.seen.ids.empty());
        EXPECT_EQ(log.count("<ipcInternalSetLog> not from the manager link, dropped"), 1);
        EXPECT_EQ(log.count("<ipcInternalNtfHostStateChange> not from the manager link, dropped"), 1);

        // The same host and state over the manager link do arrive, which shows that the link
        // decides and not the content.
        a.fromManager(IPC_MSG_ID_HOST_STATE, hostNotice(2, IpcHostState_UNAVAIL));
        ASSERT_EQ(a.seen.hosts.size(), 1u);
        EXPECT_EQ(a.seen.hosts[0].second, IpcHostState_UNAVAIL);
        dumpLogOnFailure(log);
        a.stop();
    });
}

TEST(InternalTest, StatisticsTimerEvery60s)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        LoopApp a;
        ASSERT_TRUE(a.start());
        log.clear();
        // 590 passes of 100 ms stop at 59 s, just before the first report is due.
        a.L.advance(59000);
        EXPECT_EQ(log.count("<ipcInternalStatisticsReportCb> begin"), 0);
        // Brings the total to 120.5 s, past the marks at 60 s and 120 s, hence two reports.
        a.L.advance(61500);
        EXPECT_EQ(log.count("<ipcInternalStatisticsReportCb> begin"), 2);
        a.stop();
    });
}

// Calls the timer callback directly, with no world or entity: a null user pointer and a null timer
// must both return false without being followed.
TEST(InternalTest, StatisticsTimerStopsWithoutEntity)
{
    BkTTm t{};
    t.mUserPtr = nullptr;
    EXPECT_FALSE(ipcInternalStatisticsReportCb(&t));
    EXPECT_FALSE(ipcInternalStatisticsReportCb(nullptr));
}
