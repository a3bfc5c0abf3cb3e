// The messaging API over real entities: creation and end, header filling
// of the send functions, handler registration and the refusals. Each case
// runs in a child with its own configuration source.
#include <gtest/gtest.h>

#include "CFS/IPC/Ipc/Ipc.h"
#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// Holds the log capture that the cases search for expected lines and that is dumped when a case
// fails. Received messages take another path: onMsg, registered through gTable, writes them to the
// Got that gGot points to.
class ApiTest : public ::testing::Test {
protected:
    void TearDown() override { dumpLogOnFailure(log); }
    ipctest::LogCapture log;
};

// What the handler saw: the number of messages, their sequence numbers in order of arrival, and
// the entity that delivered the last one.
struct Got {
    int                 n = 0;
    std::vector<xui32>  seq;
    IpcEntity*          entity = nullptr;
};
// Points to a local of the running case, so the case sets it before messages can arrive and clears
// it before that local goes away. While it is null, onMsg ignores messages.
Got* gGot = nullptr;

void onMsg(IpcEntity* e, IpcConn*, IpcMsg* m, void*)
{
    if (gGot != nullptr) {
        gGot->n++;
        gGot->seq.push_back(m->mHead.mSeqNum);
        gGot->entity = e;
    }
}

// ipcInit gets no count, so the entry with the null name marks the end of the table.
IpcMsgHandler gTable[] = {{"ApiTest", 0x100, onMsg, nullptr}, {nullptr, 0, nullptr, nullptr}};

// Hides the configuration from the cases. appInst is raised to 2 by the case that creates
// instances 0 and 1.
bool startNode(Loop& L, int appInst = 1)
{
    NodeCfg cfg;
    cfg.appInst = appInst;
    return ipclt::startNode(cfg, L);
}

TEST_F(ApiTest, SendFunctionsFillTheHeader)
{
    IPC_IN_NODE([&] {
        Loop L;
        ASSERT_TRUE(startNode(L));
        Got got;
        gGot = &got;
        xi32 rdm = 0;
        // Nothing exists before ipcInit.
        EXPECT_EQ(ipcSend2Phy(0x100, 0, phId(1, kBlkApp, 0), &rdm), ipcRtn_BADVAL);
        EXPECT_TRUE(log.has("ipcSend2Phy : have no IpcEntity object["));
        IpcEntity* e = nullptr;
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, gTable, nullptr, IpcEntityChoice_App, &e), ipcRtn_SUCCESS);
        ASSERT_EQ(e, g_IpcEntity);
        ASSERT_NE(g_IpcMsg, nullptr);

        // To itself through the loop: seqNo 0 twice, then a given one.
        IpcPhysicalID self = e->mMyPhID;
        // Without a message argument the send fills the shared g_IpcMsg, which is why the header
        // can be checked there afterwards.
        EXPECT_EQ(ipcSend2Phy(0x100, 4, self, &rdm), ipcRtn_SUCCESS);
        EXPECT_EQ(rdm, 1);
        EXPECT_EQ(ipcSend2Phy(0x100, 4, self, &rdm), ipcRtn_SUCCESS);
        EXPECT_EQ(ipcSend2Phy(0x100, 4, self, &rdm, nullptr, 7), ipcRtn_SUCCESS);
        EXPECT_EQ(g_IpcMsg->mHead.mSrcID.value, self.value);
        // A seqNo of 0 takes the next number from the counter: the first two sends got 0 and 1 and
        // left it at 2. The given 7 did not touch it.
        EXPECT_EQ(g_IpcSeqNum, 2u);
        // A successful send only queues; the handler runs when the loop does.
        ASSERT_TRUE(L.until([&] { return got.n == 3; }));
        EXPECT_EQ(got.seq, (std::vector<xui32>{0, 1, 7}));
        EXPECT_TRUE(log.has("ipcSend : send message("));

        // A virtual destination keeps the given source even when no route
        // exists.
        IpcVirServerID vd = ipcAddrOf<IpcVirServerID>(ipcAddrValue(IpcAddrChoice_VirServer, 15, 9, kBlkApp, 0));
        IpcVirServerID vs = ipcAddrOf<IpcVirServerID>(ipcAddrValue(IpcAddrChoice_VirServer, 15, 8, kBlkApp, 1));
        EXPECT_EQ(ipcSend2VS(0x100, 4, vd, vs, &rdm), ipcRtn_BADVAL);
        EXPECT_LT(rdm, 0);
        // The header is filled before the route is looked up, so both addresses are in place
        // although the send failed.
        EXPECT_EQ(g_IpcMsg->mHead.mSrcID.value, vs.value);
        EXPECT_EQ(g_IpcMsg->mHead.mDestID.value, vd.value);
        EXPECT_TRUE(log.has("ipcSend : send message(") && log.has(") Fail"));

        // A direct send leaves both addresses as they are.
        IpcMsg* m = new IpcMsg;
        m->mHead.mSrcID.value = 0x0F010203;
        m->mHead.mDestID.value = self.value;
        EXPECT_EQ(ipcDirectSend(0x100, 8, e->mLoopConn, m, 9), ipcRtn_SUCCESS);
        EXPECT_EQ(m->mHead.mSrcID.value, 0x0F010203u);
        EXPECT_EQ(m->mHead.mDestID.value, self.value);
        EXPECT_EQ(m->mHead.mSeqNum, 9u);

        // The stream carries at most 64976 body bytes.
        xui32 seqBefore = g_IpcSeqNum;
        // One byte above the limit, on each of the three ways to send.
        EXPECT_EQ(ipcSend2Phy(0x100, 64977, self, &rdm, m), ipcRtn_BADVAL);
        EXPECT_EQ(ipcDirectSend(0x100, 65535, e->mLoopConn, m), ipcRtn_BADVAL);
        // ipcSend has no length argument and takes it from the header, so the oversize is set
        // there.
        m->mHead.mBodyLen = 64977;
        EXPECT_EQ(ipcSend(m, &rdm), ipcRtn_BADVAL);
        EXPECT_EQ(g_IpcSeqNum, seqBefore);
        delete m;

        EXPECT_EQ(ipcSend(nullptr, &rdm), ipcRtn_BADVAL);
        EXPECT_EQ(ipcSend2Phy(0x100, 0, self, nullptr), ipcRtn_BADVAL);
        EXPECT_EQ(ipcDirectSend(0x100, 0, nullptr), ipcRtn_BADVAL);
        // Ends the default entity and clears g_IpcEntity, so the second call has nothing to end
        // and is refused.
        EXPECT_EQ(ipcTerm(), ipcRtn_SUCCESS);
        EXPECT_EQ(g_IpcEntity, nullptr);
        EXPECT_EQ(ipcTerm(), ipcRtn_BADVAL);
        gGot = nullptr;
        L.stop();
    });
}

TEST_F(ApiTest, HandlersMonitorsAndRefusals)
{
    IPC_IN_NODE([&] {
        Loop L;
        ASSERT_TRUE(startNode(L));
        // A role out of range makes nothing.
        EXPECT_EQ(ipcInit(L.w, "ZOVE", 0, gTable, nullptr, (IpcEntityChoice)3), ipcRtn_BADVAL);
        EXPECT_EQ(g_IpcEntity, nullptr);
        EXPECT_TRUE(log.has("ipcInit : invalid choice [3]"));
        EXPECT_EQ(ipcInit(L.w, nullptr, 0, gTable, nullptr, IpcEntityChoice_App), ipcRtn_BADVAL);
        // Handlers and monitors belong to an entity, so both calls are refused until one exists.
        EXPECT_EQ(ipcRegMsgHandler(gTable), ipcRtn_BADVAL);
        EXPECT_EQ(ipcSetEventMon(nullptr), ipcRtn_BADVAL);

        IpcInitOpt opt;
        ASSERT_EQ(ipcInitOptSetDefault(&opt), ipcRtn_SUCCESS);
        EXPECT_EQ(opt.mIntraConnNum, 4u);
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, gTable, nullptr, &opt, IpcEntityChoice_App), ipcRtn_SUCCESS);
        IpcEntity* e = g_IpcEntity;

        // The count is compared with this start value, since the case does not rely on how many
        // handlers an entity holds after ipcInit.
        xui32         held = e->mMsgHandlerArray->mHoldNum;
        IpcMsgHandler dup = {"Dup", 0x100, onMsg, nullptr};
        // The message ID decides, not the name: "Dup" is refused because 0x100 is taken, and the
        // log names the holder, ApiTest.
        EXPECT_EQ(ipcRegMsgHandler(&dup), ipcRtn_ALREADY);
        EXPECT_EQ(e->mMsgHandlerArray->mHoldNum, held);
        EXPECT_TRUE(log.has("ipcRegMsgHandler : already registered ApiTest"));
        // A second refusal is told whole too, no count behind the first.
        EXPECT_EQ(ipcRegMsgHandler(&dup), ipcRtn_ALREADY);
        EXPECT_EQ(log.count("ipcRegMsgHandler : already registered ApiTest"), 2) << log.text();
        // An unused ID is added to the running entity and can be found at once.
        IpcMsgHandler more = {"More", 0x101, onMsg, nullptr};
        EXPECT_EQ(ipcRegMsgHandler(&more), ipcRtn_SUCCESS);
        EXPECT_EQ(e->mMsgHandlerArray->mHoldNum, held + 1);
        IpcMsgHandler* found = nullptr;
        EXPECT_TRUE(e->mFindMsgHandleFnFromHandleArray(0x101, &found));

        // Null is a valid argument once an entity exists and removes the monitor; the same call
        // was refused above for want of an entity.
        EXPECT_EQ(ipcSetEventMon(recEvent), ipcRtn_SUCCESS);
        EXPECT_EQ(e->mEventHandlerFn, recEvent);
        EXPECT_EQ(ipcSetEventMon(nullptr), ipcRtn_SUCCESS); // removes it
        EXPECT_EQ(e->mEventHandlerFn, nullptr);
        EXPECT_EQ(ipcSetUnknownMsgMon(recUnknown), ipcRtn_SUCCESS);
        EXPECT_EQ(ipcSetHostStateMon(nullptr), ipcRtn_SUCCESS);
        EXPECT_EQ(ipcSetInitCompleteMon(recComplete), ipcRtn_SUCCESS);
        EXPECT_EQ(e->mNotifyInitCompleteFn, recComplete);

        // Finding and dropping by name or address are refused.
        IpcConn* c = reinterpret_cast<IpcConn*>(0x1);
        EXPECT_EQ(ipcFindConn(1, "ZOVE", 0, &c), ipcRtn_BADVAL);
        EXPECT_EQ(ipcFindConn(ipcAddrOf<IpcAddrID>(e->mMyPhID.value), &c), ipcRtn_BADVAL);
        EXPECT_EQ(c, reinterpret_cast<IpcConn*>(0x1));
        EXPECT_EQ(ipcReqDisConn(1, "ZOVE", 0), ipcRtn_BADVAL);
        EXPECT_EQ(ipcReqDisConn(ipcAddrOf<IpcAddrID>(e->mMyPhID.value)), ipcRtn_BADVAL);
        EXPECT_TRUE(log.has("ipcReqDisConn : invalid adddress["));
        EXPECT_EQ(ipcReqDisConn(nullptr), ipcRtn_BADVAL);

        BkIPvMode mode = bkIPvModeMax;
        EXPECT_EQ(ipcGetIPvMode(&mode), ipcRtn_SUCCESS);
        EXPECT_EQ(mode, e->mIpMode);
        // Preset to something other than null, so the null found afterwards must have been written
        // by the call.
        void* up = &mode;
        EXPECT_EQ(ipcGetUserPtr(&up), ipcRtn_SUCCESS);
        EXPECT_EQ(up, nullptr);
        EXPECT_EQ(ipcResizeOutBuff(nullptr, 10, uTrue), ipcRtn_BADVAL);

        // The further server: once.
        IpcConn* sv = nullptr;
        // The entity keeps this connection in mEtcSvConn, and while it is held a second server is
        // refused.
        EXPECT_EQ(ipcInitServer(bkIPvModeV4, "127.0.0.1", &sv, (xui16)(pickPorts(1))), ipcRtn_SUCCESS);
        EXPECT_EQ(sv, e->mEtcSvConn);
        EXPECT_EQ(ipcInitServer(bkIPvModeV4, "127.0.0.1", &sv, 0), ipcRtn_BADVAL);
        EXPECT_TRUE(log.has("ipcInitServer : make server(127.0.0.1:"));
        // A null host with port 0 drops the further server and succeeds even when there is none,
        // whereas a named host and port must exist.
        EXPECT_EQ(ipcReqDisAllAppConn(nullptr, 0), ipcRtn_SUCCESS);
        EXPECT_EQ(e->mEtcSvConn, nullptr);
        EXPECT_EQ(ipcReqDisAllAppConn(nullptr, 0), ipcRtn_SUCCESS); // also with none
        EXPECT_EQ(ipcReqDisAllAppConn("127.0.0.1", 1), ipcRtn_BADVAL);
        EXPECT_TRUE(log.has("ipcAppReqDisAllConn host(127.0.0.1) port(1) is not existed"));

        EXPECT_EQ(ipcTerm(), ipcRtn_SUCCESS);
        L.stop();
    });
}

TEST_F(ApiTest, SecondInitMakesAnotherDefault)
{
    IPC_IN_NODE([&] {
        Loop L;
        ASSERT_TRUE(startNode(L, 2));
        Got got;
        gGot = &got;
        IpcEntity *e1 = nullptr, *e2 = nullptr;
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 0, gTable, nullptr, IpcEntityChoice_App, &e1), ipcRtn_SUCCESS);
        ASSERT_EQ(ipcInit(L.w, "ZOVE", 1, gTable, nullptr, IpcEntityChoice_App, &e2), ipcRtn_SUCCESS);
        EXPECT_NE(e1, e2);
        // The latest successful ipcInit sets the default entity; e1 lives on but must be named
        // from now on.
        EXPECT_EQ(g_IpcEntity, e2);
        EXPECT_EQ(ipcTerm(nullptr), ipcRtn_SUCCESS); // ends e2 only
        // Ending the default does not make e1 the default again.
        EXPECT_EQ(g_IpcEntity, nullptr);

        // The same instance again: its port is held by e1.
        IpcEntity* e3 = nullptr;
        // The failed creation must leave both the output pointer and the default null.
        EXPECT_EQ(ipcInit(L.w, "ZOVE", 0, gTable, nullptr, IpcEntityChoice_App, &e3), ipcRtn_BADVAL);
        EXPECT_EQ(e3, nullptr);
        EXPECT_EQ(g_IpcEntity, nullptr);
        EXPECT_TRUE(log.has("entity = new IpcEntity(IpcEntityChoice_App,ZOVE_0) Fail"));

        // e1 keeps serving.
        xi32 rdm = 0;
        // Names e1 as the last argument because there is no default to fall back on.
        EXPECT_EQ(ipcSend2Phy(0x100, 4, e1->mMyPhID, &rdm, nullptr, 0, e1), ipcRtn_SUCCESS);
        ASSERT_TRUE(L.until([&] { return got.n == 1; }));
        EXPECT_EQ(got.entity, e1);
        // A plain connect shows that e1 still listens after e3 failed to take the same port.
        int fd = connectTo(e1->mMyPort);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(ipcTerm(e1), ipcRtn_SUCCESS);
        gGot = nullptr;
        L.stop();
    });
}

} // namespace
