// The collector stand-in's test and trace-job requests: each arrives as
// one request whose information the agent's decoder reads back whole.
#include <memory>

#include "CFS/OAMA/Al/Al/AlMsg.h"
#include "OaIfTestUtil.h"

using namespace oaiftest;

namespace {

// Runs the real oamc-sim program as a child process and connects an agent to it over TCP in this
// process. A test writes a command to the program and then looks at what reaches the agent, or at
// the program's CMD lines. SetUp returns only when the link is up and registered, so tests can
// send at once.
class OamcSimReq : public acomtest::StoreTest {
protected:
    ipclt::Loop loop;
    Agent       agent;
    Proc        sim;
    // The collector's address, passed to the program with --addr and expected back as the source
    // block of its messages.
    xui32       coll = 0;

    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(loop.start());
        int          port = ipclt::pickPorts(1);
        OaIfConnInfo c{};
        snprintf(c.mBlkInfo.mName, sizeof(c.mBlkInfo.mName), "OAMC");
        snprintf(c.mHostInfo.mName, sizeof(c.mHostInfo.mName), "127.0.0.1");
        c.mHostInfo.mPort = (xui16)port;
        c.mSysId = 255;
        OaBlkPhy a{};
        ASSERT_EQ(oaUtilBlkInfo2BlkPhy(&c.mBlkInfo, &a, 255, 0), oaRtnSuccess);
        coll = a.mValue;
        char addr[16];
        snprintf(addr, sizeof(addr), "0x%08x", coll);
        ASSERT_TRUE(sim.start({OAMC_SIM_PATH, "--listen", std::to_string(port), "--addr", addr}));
        // The port must be listening before the agent is initialised and tries to connect.
        ASSERT_TRUE(waitCount(sim, "READY n=1", 1));
        OaIfInitOpt opt{};
        opt.mBk = loop.w;
        opt.mCbInfo = agent.cb();
        snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "ZOVE");
        opt.mConnList = OaIfConnList{1, &c, nullptr};
        opt.mIfType = oaIfTypeTcp;
        ASSERT_EQ(oaIfInit(&opt, &agent.oaIf), oaRtnSuccess);
        // Both ends are awaited. The program learns the agent's address from the register frame,
        // so a request sent before its REG line would not carry that address.
        ASSERT_TRUE(until(loop, [&] { return agent.count(coll, oaIfEventConnected) == 1; }));
        ASSERT_TRUE(waitCount(sim, "REG t=", 1));
    }
    void TearDown() override
    {
        // SetUp may have stopped before the program was started. An exit code of 0 also shows that
        // it went through its normal end.
        if (sim.pid > 0) {
            EXPECT_EQ(sim.stop(SIGINT), 0);
        }
        // The interface was set up on the loop's world, so it is ended while the loop still
        // exists.
        if (agent.oaIf != nullptr)
            oaIfTerm(agent.oaIf);
        loop.stop();
        StoreTest::TearDown();
    }
    // The one message of the next bundle: its header and information.
    bool next(OaMsgHeader* h, std::string* info)
    {
        // Waits for a bundle beyond those already received, so each call needs a command of its
        // own sent before it.
        size_t n = agent.recvs.size();
        if (!until(loop, [&] { return agent.recvs.size() > n; }))
            return false;
        const std::string& b = agent.recvs.back().bundle;
        OaMsgPackWalker    w;
        const xuc8*        m = nullptr;
        xui32              len = 0;
        if (!w.mInit(b.data(), b.size()) || !w.mNext(&m, &len))
            return false;
        oaMsgGetHeader(m, h);
        const xuc8* body = m + OA_MSG_HEADER_SIZE;
        xui32       l = oaMsgGetU32(body, offsetof(OaMsgBdAmReq, mRptFmt.mLen));
        // The information must fill the rest of the body exactly; spare bytes after it fail here.
        if (h->mBodySize != sizeof(OaMsgBdAmReq) + l)
            return false;
        *info = std::string((const char*)body + sizeof(OaMsgBdAmReq), l);
        // The first word is the request id. Zero counts as failure, so the commands in these tests
        // use other ids.
        return oaMsgGetU32(body, 0) != 0;
    }
};

TEST_F(OamcSimReq, TestRequestImages)
{
    const struct {
        const char*   cmd;
        OalTestChoice choice;
        const char*   called;
        const char*   calling;
    } cases[] = {
        {"req test 7 call 5551234 5550000", OalTestChoice_Call, "5551234", "5550000"},
        {"req test 8 callpath 0101 0202", OalTestChoice_CallPath, "0101", "0202"},
        {"req test 9 entity 10.1.2.3", OalTestChoice_Entity, "10.1.2.3", ""},
    };
    // The ids in the commands rise by one from 7 in table order; a new case has to continue the
    // row.
    xui32 id = 7;
    for (const auto& c : cases) {
        sim.send(c.cmd);
        OaMsgHeader h{};
        std::string info;
        ASSERT_TRUE(next(&h, &info)) << c.cmd;
        EXPECT_EQ(h.mType, oaMsgTypeRequest);
        EXPECT_EQ(h.mDstId.mMod, oaModIdAlTst);
        EXPECT_EQ(h.mSrcId.mMod, oaModIdAmTst);
        EXPECT_EQ(h.mSrcId.mBlk.mValue, coll);
        // One field holding the whole record.
        ASSERT_EQ(info.size(), 4 + sizeof(OalTestReqInfo)) << c.cmd;
        // A fresh zeroed record for each case, so nothing left by the previous one can satisfy a
        // check.
        std::unique_ptr<OalTestReqInfo> t(new OalTestReqInfo{});
        ASSERT_EQ(alMsgDecode(reinterpret_cast<xuc8*>(info.data()), (xui32)info.size(), t.get()), oaRtnSuccess);
        EXPECT_EQ(t->mTestChoice, c.choice) << c.cmd;
        if (c.choice == OalTestChoice_Call) {
            EXPECT_STREQ(t->u.mCall.mCalledDialNum, c.called);
            EXPECT_STREQ(t->u.mCall.mCallingDialNum, c.calling);
        } else if (c.choice == OalTestChoice_CallPath) {
            EXPECT_STREQ(t->u.mCallPath.mCalledDialNum, c.called);
            EXPECT_STREQ(t->u.mCallPath.mCallingDialNum, c.calling);
            // The command has no word for this member, so it shows that the rest of the image is
            // zero.
            EXPECT_EQ(t->u.mCallPath.mOutRte, 0u);
        } else {
            EXPECT_STREQ(t->u.mEntity.mIpAddr, c.called);
        }
        // The id is the first word of the body, straight after the two headers.
        EXPECT_EQ(oaMsgGetU32(agent.recvs.back().bundle.data(), OA_MSG_PACK_HEADER_SIZE + OA_MSG_HEADER_SIZE), id++);
    }
}

TEST_F(OamcSimReq, TraceRequestImages)
{
    // Names three of the eight fields, leaving the others to arrive as empty texts; mPuId below
    // stands for those.
    sim.send("req trace 21 reg 42 cgDn=5551234 destIP=10.0.0.9 cdSvc=voice");
    OaMsgHeader h{};
    std::string info;
    ASSERT_TRUE(next(&h, &info));
    EXPECT_EQ(h.mDstId.mMod, oaModIdAlTrc);
    EXPECT_EQ(h.mSrcId.mMod, oaModIdAmTrc);
    ASSERT_EQ(info.size(), 4 + sizeof(OalTraceReqInfo));
    std::unique_ptr<OalTraceReqInfo> t(new OalTraceReqInfo{});
    ASSERT_EQ(alMsgDecode(reinterpret_cast<xuc8*>(info.data()), (xui32)info.size(), t.get()), oaRtnSuccess);
    EXPECT_EQ(t->mTraceChoice, OalTraceReqChoice_Reg);
    EXPECT_EQ(t->u.mRqReg.mJobId, 42u);
    EXPECT_STREQ(t->u.mRqReg.mItem.mCgDn, "5551234");
    EXPECT_STREQ(t->u.mRqReg.mItem.mDestIP, "10.0.0.9");
    EXPECT_STREQ(t->u.mRqReg.mItem.mCdSvc, "voice");
    EXPECT_STREQ(t->u.mRqReg.mItem.mPuId, "");

    // The same job in the other arm of the union. The record is replaced first, so the values
    // checked come from this second message.
    sim.send("req trace 22 unreg 42");
    ASSERT_TRUE(next(&h, &info));
    t.reset(new OalTraceReqInfo{});
    ASSERT_EQ(alMsgDecode(reinterpret_cast<xuc8*>(info.data()), (xui32)info.size(), t.get()), oaRtnSuccess);
    EXPECT_EQ(t->mTraceChoice, OalTraceReqChoice_Unreg);
    EXPECT_EQ(t->u.mRqUnReg.mJobId, 42u);
}

// Refused commands send nothing.
TEST_F(OamcSimReq, BadRequestsAreRefused)
{
    // Each line is refused for its own reason: an unknown choice, no called number, a 33-digit
    // number, a second word for an entity, no job id, a choice that is neither reg nor unreg, a
    // field without "=", an unknown field, a field after unreg, and a value too long for its
    // field.
    const char* bad[] = {
        "req test 7 dial 1 2",
        "req test 7 call",
        "req test 7 call 123456789012345678901234567890123 1",
        "req test 7 entity 10.0.0.1 extra",
        "req trace 8 reg",
        "req trace 8 both 1",
        "req trace 8 reg 1 cgDn",
        "req trace 8 reg 1 color=red",
        "req trace 8 unreg 1 cgDn=1",
        "req trace 8 reg 1 cgSvc=0123456789012345678901234567890123456789012345678901234567890123",
    };
    int fails = 0;
    for (const char* cmd : bad) {
        sim.send(cmd);
        // The count is cumulative, so each command must add a failure line before the next one is
        // sent.
        ASSERT_TRUE(waitCount(sim, "CMD fail req", ++fails)) << cmd;
    }
    // Keeps the loop turning for a while, so a bundle sent by mistake has time to arrive. Without
    // this the list could be empty merely because nothing had been read yet.
    for (int i = 0; i < 30; i++)
        loop.pass(10);
    EXPECT_TRUE(agent.recvs.empty());
    EXPECT_EQ(sim.count("CMD ok"), 0);
}

} // namespace
