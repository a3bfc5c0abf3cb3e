// The call-trace agent against the trace manager stand-in across processes:
// this test is the block ZOVE; the messaging manager, a relay and two
// trace managers (TRCB and an impostor OTHR) run as stand-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CFS/IPC/Ipc/Ipc.h"
#include "CFS/IPC/Ipc/IpcConfig.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "IpcLinkTestUtil.h"
#include "SimProc.h"

using namespace ipclt;
using simproc::Proc;
using simproc::field;

namespace {

struct LogDir {
    std::string path;
    LogDir()
    {
        char t[] = "/tmp/trcbsimXXXXXX";
        if (mkdtemp(t) != nullptr)
            path = t;
    }
    ~LogDir()
    {
        if (!path.empty()) {
            // With an error code, remove_all reports file errors through ec instead of throwing
            // out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

// These must equal the first number in the B_ZOVE and B_TRCB entries that setEnv writes.
constexpr xBlockID kZove = 26, kTrcb = 48;

void setEnv(int base, const std::string& logDir)
{
    ipctest::clearCfgEnv();
    std::string h = ipctest::hostName();
    setenv("X_CLUST_L", "", 1);
    setenv("X_HOST_L", h.c_str(), 1);
    setenv(("H_" + h).c_str(), "1 5 6 7 26 48 49", 1);
    setenv("X_BLOCK_L", "ICSM ICRD ZOVE TRCB OTHR", 1);
    setenv("B_ICSM", ("6 " + std::to_string(base) + " 1").c_str(), 1);
    setenv("B_ICRD", ("7 " + std::to_string(base + 10) + " 1").c_str(), 1);
    setenv("B_ZOVE", ("26 " + std::to_string(base + 20) + " 1").c_str(), 1);
    setenv("B_TRCB", ("48 " + std::to_string(base + 21) + " 1").c_str(), 1);
    setenv("B_OTHR", ("49 " + std::to_string(base + 22) + " 1").c_str(), 1);
    setenv("ICRD_SIM_LOG_DIR", logDir.c_str(), 1);
    setenv("ICSM_SIM_LOG", (logDir + "/icsm-sim.log").c_str(), 1);
}

// Counts messages that reach the monitor installed ahead of the agent. A rise tells the test that
// the impostor's request has arrived.
int gPrevCalls = 0;
void prevHook(IpcEntity*, IpcConn*, IpcMsg*, void*)
{
    gPrevCalls++;
}

// Used for the first registration and for the repeated one, so both ask for the same thing. The
// test checks these values in the REG line.
AS_TRC_INTEREST interest()
{
    AS_TRC_INTEREST o{};
    o.trcKeyFlag = uTrue;
    o.trcType = AS_TRC_SIP;
    strcpy(o.dtype[0], "SIP");
    return o;
}

// The application's handler for a re-registration asked by the manager.
void onReReg(IpcEntity*, IpcConn*, IpcMsg*, void*)
{
    AS_TRC_INTEREST o = interest();
    trc_rqRegElem(&o);
}

// Set requests have no row here, so they arrive as unknown messages; the impostor's request is
// counted by prevHook for that reason.
IpcMsgHandler gTable[] = {
    {"MA_rqRegElem", MA_rqRegElem, onReReg, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

} // namespace

TEST(TrcbSimTest, AgentAndTraceManager)
{
    IPC_IN_NODE([&] {
        LogDir logs;
        ASSERT_FALSE(logs.path.empty());
        ipctest::LogCapture log;
        setEnv(pickPorts(30), logs.path);
        // Declared after logs, so these are destroyed first and the log directory is removed last.
        Proc sm, rd, tb, ot;
        // Polls every 10 ms, up to 2000 times, so about 20 seconds. It merely sleeps, which is
        // enough while this process has no messaging of its own; once the loop exists, waitFor is
        // needed, since it keeps the loop turning.
        auto waitLine = [](Proc& p, const char* piece) {
            for (int i = 0; i < 2000 && p.count(piece) == 0; i++)
                usleep(10000);
            return p.count(piece) > 0;
        };
        ASSERT_TRUE(sm.start({ICSM_SIM_PATH}));
        ASSERT_TRUE(waitLine(sm, "READY"));
        ASSERT_TRUE(rd.start({ICRD_SIM_PATH, "-i", "0"}));
        ASSERT_TRUE(waitLine(rd, "READY"));
        ASSERT_TRUE(tb.start({TRCB_SIM_PATH}));
        ASSERT_TRUE(ot.start({TRCB_SIM_PATH, "--block", "OTHR"}));
        ASSERT_TRUE(waitLine(tb, "COMPLETE") && waitLine(ot, "COMPLETE"));

        Loop L;
        ASSERT_TRUE(L.start());
        IpcEntity* ent = nullptr;
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, gTable, nullptr, IpcEntityChoice_App, &ent), ipcRtn_SUCCESS);
        // Installed before trcInit2, so that the test can show that a message the agent does not
        // take still reaches a monitor set earlier.
        ipcSetUnknownMsgMon(prevHook, ent);
        // Passing a mark as from counts only lines printed after it; otherwise an older line of
        // the same kind would end the wait at once.
        auto waitFor = [&](Proc& p, const std::string& piece, size_t from = 0) {
            return L.until([&] { return p.count(piece, from) > 0; }, 4000);
        };
        ASSERT_TRUE(L.until([&] { return ent->mIsComplete == uTrue; }, 4000));

        TrcBlkInfo    blk{kZove, ent->mMyPhID.mGetHostID()};
        IpcPhysicalID my = ent->mMyPhID;
        // The agent is told that block 48 is its manager. OTHR runs the same program on the same
        // host but as block 49, which is what sets the impostor apart.
        IpcPhysicalID trcb =
            ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, IPC_RDM_NOTSPEC, ent->mMyPhID.mGetHostID(), kTrcb, 0));
        AS_TRC_INTEREST o = interest();
        ASSERT_TRUE(trcInit2(&blk, L.w, ent, &my, &trcb, &o, 80000));
        // The space after REG keeps REGMODE lines from matching.
        ASSERT_TRUE(waitFor(tb, "REG "));
        std::string reg = tb.find("REG ");
        EXPECT_EQ(field(reg, "trcKeyFlag"), "1") << reg;
        EXPECT_EQ(field(reg, "trcType"), "2") << reg;
        EXPECT_EQ(field(reg, "dtype0"), "SIP") << reg;
        EXPECT_EQ(field(reg, "mBodyLen"), "192") << reg;
        ASSERT_TRUE(L.until([] { return g_aTrcEntity->mRegStatus == uTrue; }, 4000));
        EXPECT_EQ(g_aTrcEntity->mTrcIndex, 1);

        // A job set by the manager; its answer reaches the manager.
        size_t m = tb.mark();
        tb.send("set ZOVE 0 1000005 sip:alice SIP");
        ASSERT_TRUE(waitFor(tb, "SETANS", m));
        std::string ans = tb.find("SETANS", m);
        EXPECT_EQ(field(ans, "jobId"), "1000005") << ans;
        EXPECT_EQ(field(ans, "result"), "1") << ans;
        EXPECT_EQ(field(ans, "userParm"), field(tb.find("SENT", m), "userParm")) << ans;
        EXPECT_EQ(g_aTrcEntity->mHoldNum(), 1u);

        // The impostor's request sets nothing and draws no answer.
        int prev = gPrevCalls;
        ot.send("set ZOVE 0 1000006 sip:bob SIP");
        // Waiting for the arrival gives the next checks their meaning: without it they would also
        // pass while the request was still on its way.
        ASSERT_TRUE(L.until([&] { return gPrevCalls > prev; }, 4000));
        EXPECT_EQ(g_aTrcEntity->mHoldNum(), 1u);
        EXPECT_EQ(ot.count("SETANS"), 0);

        // Records: pieces, one call, cut texts.
        AS_TRC_CALL_ID id{1000005, 0x00010001, 0};
        AS_TRC_HEAD    head;
        sipTrcSetHead(&head, 1, "h", "ZOVE");
        m = tb.mark();
        // Three calls build one record: the two TRC_BWT pieces join to the brief "ab" and the
        // TRC_DET piece gives the detail "c". The record keeps event type 1 of the first piece, as
        // checked below.
        ASSERT_TRUE(trcLog(&id, 1, TRC_BWT, &head, "%s", "a"));
        ASSERT_TRUE(trcLog(&id, 2, TRC_BWT, &head, "%s", "b"));
        ASSERT_TRUE(trcLog(&id, 3, TRC_DET, &head, "%s", "c"));
        EXPECT_FALSE(trcLog(&id, 4, &head, "never", "sent"));
        // The brief holds conversion characters on purpose. It must come out literally, which
        // shows that this form does not treat it as a format.
        ASSERT_TRUE(trcLog(&id, 1, &head, "%s%n", "d"));
        std::string brief(600, 'B'), detail(70000, 'D');
        ASSERT_TRUE(trcLog(&id, 1, &head, brief.c_str(), detail.c_str()));
        AS_TRC_CALL_ID bad{2080001, 0, 0};
        EXPECT_FALSE(trcLog(&bad, 1, &head, "x", "y"));
        // Three records are due: the joined pieces, the "%s%n" text and the cut one. The two
        // refused calls must add none, so the loop runs on afterwards to let a surplus record show
        // up.
        ASSERT_TRUE(L.until([&] { return tb.count("DATA", m) >= 3; }, 4000));
        L.advance(300);
        EXPECT_EQ(tb.count("DATA", m), 3);
        std::string d1 = tb.find("DATA", m);
        EXPECT_EQ(field(d1, "brief"), "ab") << d1;
        EXPECT_EQ(field(d1, "msgDetailLen"), "1") << d1;
        // One byte of detail gives 937, so the fixed part takes 936.
        EXPECT_EQ(field(d1, "mBodyLen"), "937") << d1;
        EXPECT_EQ(field(d1, "eventType"), "1") << d1;
        EXPECT_EQ(field(d1, "jobId"), "1000005") << d1;
        EXPECT_EQ(tb.count("brief=%s%n ", m), 1);
        // Found by its detail length rather than its position. The brief is cut from 600 to 512
        // characters and the detail from 70000 to 64040, so the body is 936 + 64040 = 64976.
        std::string d3 = tb.find("msgDetailLen=64040", m);
        EXPECT_EQ(field(d3, "brief"), std::string(512, 'B'));
        EXPECT_EQ(field(d3, "mBodyLen"), "64976") << d3.substr(0, 100);

        // Re-registration asked by the manager: table emptied, one
        // registration, state and timer left alone.
        BkPTmEntity* tm = g_aTrcEntity->mPTmEntity;
        m = tb.mark();
        // Reaches onReReg through gTable, which registers again with trc_rqRegElem; the manager
        // then prints a new REG line.
        tb.send("rereg ZOVE 0");
        ASSERT_TRUE(waitFor(tb, "REG ", m));
        EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
        EXPECT_TRUE(g_aTrcEntity->mRegStatus);
        EXPECT_EQ(g_aTrcEntity->mPTmEntity, tm);
        // Runs the loop well past the registration, so that an unwanted repeat would raise the
        // count above 1.
        L.advance(6000);
        EXPECT_EQ(tb.count("REG ", m), 1);

        dumpLogOnFailure(log);
        // The agent was set up on ent, so it goes before ipcTerm, and the globals are reset by
        // hand.
        delete g_aTrcEntity;
        g_aTrcEntity = nullptr;
        g_trcIsSetup = uFalse;
        ipcTerm(ent);
        L.stop();
        // Stopped in the reverse order of their start, the messaging manager last; each must exit
        // with status 0.
        EXPECT_EQ(ot.stop(), 0);
        EXPECT_EQ(tb.stop(), 0);
        EXPECT_EQ(rd.stop(), 0);
        EXPECT_EQ(sm.stop(), 0);
    });
}
