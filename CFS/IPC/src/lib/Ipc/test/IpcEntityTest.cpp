// Entity start-up in its roles, the handler table and the loop connection.
// Each case runs in a child: the configuration source is made once per
// process.
#include <gtest/gtest.h>

#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// Starts entities in child processes and checks what they hold after start-up, how a message id
// finds its handler, and how a message to oneself comes back through the loop connection. Each
// test starts a node, builds an entity on the loop's worker and deletes it before the loop stops.
// Callbacks record into globals such as gRec and gLoop, which a test prepares before the event it
// looks for. The fixture holds the log in the parent, so lines written by a child are checked
// after that child has ended.
class EntityTest : public ::testing::Test {
protected:
    void TearDown() override { dumpLogOnFailure(log); }
    ipctest::LogCapture log;
};

// One start-up attempt: the block name and relay count to start with, whether the entity must come
// out valid, and log lines that must all appear.
struct StartCase {
    const char* name;
    const char* blk;
    int         rdmNum;
    bool        valid;
    std::vector<std::string> lines;
};

TEST_F(EntityTest, StartUpTable)
{
    // The failing cases stop at different stages. 16 relays is one more than the limit of 15,
    // while zero relays passes the count check and fails later, when the first server connection
    // is to be stored in mConnArray.
    const StartCase cases[] = {
        {"null block", nullptr, 2, false, {"Invalid NULL blkName for IpcEntity::IpcEntity()"}},
        {"16 relays", "ZOVE", 16, false, {"<ipcEntityReadMaxRDMNum> Too big RDM maxNum(16)/(15)", "ipcEntityReadMaxRDMNum() Fail"}},
        {"no relay", "ZOVE", 0, false,
         {"<mInitLocalSvConn> mConnArray->mSet fail", "mInitLocalSvConn() Fail", "<IpcEntity::IpcEntity> mInitAfterShm() Fail"}},
        {"unknown block", "NOPE", 2, false, {"<IpcEntity::IpcEntity> xCO_GetMyIpcID(NOPE,0) Fail"}},
        {"environment only", "ZOVE", 2, true, {"<ipcEntityReadMaxRDMNum> mRdmConnMaxNum: 2"}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        IPC_IN_NODE([&] {
            NodeCfg cfg;
            cfg.rdmNum = c.rdmNum;
            Loop    L;
            ASSERT_TRUE(startNode(cfg, L));
            IpcEntity* e = newEntity(L.w, c.blk, 0, IpcEntityChoice_App);
            // A failed start still yields an object: the failure shows in mIsValid, and the entity
            // is deleted in both cases.
            EXPECT_EQ(e->mIsValid, c.valid ? uTrue : uFalse);
            if (c.valid) {
                // Servers on both names, the loop, and links requested to the
                // manager and each relay: nothing waits for them.
                EXPECT_NE(e->mLocalSvConn, nullptr);
                EXPECT_NE(e->mRemoteSvConn, nullptr);
                EXPECT_NE(e->mLoopConn, nullptr);
                EXPECT_EQ(e->mRdmConnArray->mHoldNum, 2u);
                EXPECT_EQ(e->mMyBState, IpcBlkState_INIT);
                EXPECT_EQ(e->mMyPort, (xui16)cfg.appPort());
                EXPECT_EQ(e->mAuthTimeoutMs, 5000u);
            }
            delete e;
            L.stop();
        });
        for (const std::string& l : c.lines)
            EXPECT_TRUE(log.has(l)) << l;
    }
}

TEST_F(EntityTest, RelayLinksOnlyToHigherChannels)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        cfg.rdmNum = 4;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        // Channels run from 0 to 3, so instance 2 has one higher channel and instance 3 has none.
        // The first entity is deleted before the second is built.
        for (int inst : {2, 3}) {
            SCOPED_TRACE(inst);
            IpcEntity* e = newEntity(L.w, "ICRD", (xInstID)inst, IpcEntityChoice_IPCRDM);
            ASSERT_TRUE(e->mIsValid);
            // Two servers and the manager link, plus one link per higher channel.
            EXPECT_EQ(e->mConnArray->mHoldNum, inst == 2 ? 4u : 3u);
            IpcConn* c = nullptr;
            EXPECT_EQ(e->mAppConnArray->mHoldNum, inst == 2 ? 1u : 0u);
            if (inst == 2) {
                // The slot number is block number times 256 plus instance, so the link to channel
                // 3 has a fixed place. The assertion guards the read of mObj on the next line.
                ASSERT_TRUE(e->mAppConnArray->mArray[kBlkRdm * 256 + 3]->mIsUsed);
                c = e->mAppConnArray->mArray[kBlkRdm * 256 + 3]->mObj;
                EXPECT_EQ(c->mPort, (xui16)cfg.rdmPort(3));
                EXPECT_EQ(c->mArrayID, kBlkRdm * 256 + 3);
                EXPECT_EQ(c->mGetWith(), IpcConnWith_IPCRDM);
            }
            EXPECT_EQ(e->mLoopConn, nullptr);
            delete e;
        }
        L.stop();
    });
}

TEST_F(EntityTest, StorageTableGrowsOnceWithFourRelays)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        cfg.rdmNum = 4;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        IpcEntity* e = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        ASSERT_TRUE(e->mIsValid);
        EXPECT_EQ(e->mConnArray->mMaxEleNum, 8u);
        // Two servers, the loop, the manager link and four relay links make 8, which fills the
        // grown table exactly.
        EXPECT_EQ(e->mConnArray->mHoldNum, 8u);
        delete e;
        L.stop();
    });
    EXPECT_EQ(log.count("mConnArray grow ("), 1);
    EXPECT_TRUE(log.has("mConnArray grow (4)->(8)"));
}

// --- Handler table ----------------------------------------------------------

int gHits[4];
// The user pointer carries a small number, not an address: it is the index into gHits and must
// stay below 4.
void hA(IpcEntity*, IpcConn*, IpcMsg*, void* up) { gHits[(intptr_t)up]++; }

TEST_F(EntityTest, HandlerTableOrderAndGrowth)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        // The same id twice: both stored, the first one answers.
        static IpcMsgHandler table[] = {
            {"first", 0x01000010, hA, (void*)1},
            {"second", 0x01000010, hA, (void*)2},
            {"", 0x01000011, nullptr, nullptr},
            {nullptr, 0, nullptr, nullptr},
        };
        IpcEntity* e = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App, table, (void*)0x5151);
        ASSERT_TRUE(e->mIsValid);
        IpcMsgHandlerArray* a = e->mMsgHandlerArray;
        // Three entries from the table plus the built-in one. The entry with an empty name counts,
        // since a null name, not an empty one, ends the table.
        ASSERT_EQ(a->mHoldNum, 4u);
        EXPECT_STREQ(a->mArray[0]->mObj.mMsgName, "first");
        EXPECT_STREQ(a->mArray[1]->mObj.mMsgName, "second");
        // The built-in answer comes after the caller's table.
        EXPECT_EQ(a->mArray[3]->mObj.mMsgID, IPC_MSG_ID_RES_RDM_CHN);
        IpcMsgHandler* h = nullptr;
        ASSERT_TRUE(e->mFindMsgHandleFnFromHandleArray(0x01000010, &h));
        EXPECT_EQ(h, &a->mArray[0]->mObj);

        // 100 slots at first; the 101st entry grows the table to 200.
        std::vector<IpcMsgHandler> more(98);
        // The ids run from 0x02000000 to 0x02000061, apart from those stored earlier, so each
        // lookup below has one possible match.
        for (size_t i = 0; i < more.size(); i++)
            more[i] = {"m", (xui32)(0x02000000 + i), hA, (void*)3};
        more.push_back({nullptr, 0, nullptr, nullptr});
        for (IpcMsgHandler* m = more.data(); m->mMsgName != nullptr; m++)
            ASSERT_NE(a->mSet(m), nullptr);
        // 4 entries were there and 98 are added; 102 no longer fit in 100 slots, hence the 200
        // below.
        EXPECT_EQ(a->mHoldNum, 102u);
        EXPECT_EQ(a->mMaxEleNum, 200u);
        // Looks up every added id after the growth, which shows that entries stored before and
        // after it are both found.
        for (size_t i = 0; i < 98; i++) {
            ASSERT_TRUE(e->mFindMsgHandleFnFromHandleArray((xui32)(0x02000000 + i), &h));
            EXPECT_EQ(h->mMsgID, (xui32)(0x02000000 + i));
        }
        EXPECT_TRUE(e->mFindMsgHandleFnFromHandleArray(IPC_MSG_ID_RES_RDM_CHN, &h));
        EXPECT_FALSE(e->mFindMsgHandleFnFromHandleArray(0x03000000, &h));

        // Dispatch: the first entry, a null function dropped, the unknown
        // monitor with the entity's user pointer.
        Rec rec;
        // The monitors write to the record gRec points to, so it is set before the first dispatch.
        // It is cleared again before the entity is deleted, as rec is local to this block.
        gRec = &rec;
        memset(gHits, 0, sizeof(gHits));
        IpcMsg* m = (IpcMsg*)calloc(1, sizeof(IpcMsg));
        IpcConn* any = e->mLoopConn;
        m->mHead.mMsgID = 0x01000010;
        m->mMsgHandle(e, any);
        // This id is in the table but has no function. It is logged and dropped, and does not
        // count as unknown: the monitor below has seen one id, 0x03000001.
        m->mHead.mMsgID = 0x01000011;
        m->mMsgHandle(e, any);
        m->mHead.mMsgID = 0x03000001;
        m->mMsgHandle(e, any);
        EXPECT_EQ(gHits[1], 1);
        EXPECT_EQ(gHits[2], 0);
        ASSERT_EQ(rec.unknownIds.size(), 1u);
        EXPECT_EQ(rec.unknownIds[0], 0x03000001u);
        EXPECT_EQ(rec.unknownUser[0], (void*)0x5151);
        free(m);
        gRec = nullptr;
        delete e;
        L.stop();
    });
    EXPECT_TRUE(log.has("msghandler = NULL"));
}

// --- Loop ---------------------------------------------------------------------

struct LoopSeen {
    int         n = 0;
    std::string body;
    xui32       seq = 0;
    IpcConn*    conn = nullptr;
};
LoopSeen gLoop;
void onLoopMsg(IpcEntity*, IpcConn* c, IpcMsg* m, void*)
{
    gLoop.n++;
    // The length comes from the header, so zero bytes in the body would be kept. The copy lets the
    // test compare the body after the handler has returned.
    gLoop.body.assign(m->mBody, m->mHead.mBodyLen);
    gLoop.seq = m->mHead.mSeqNum;
    gLoop.conn = c;
}

TEST_F(EntityTest, MessageToSelfTakesTheLoop)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        static IpcMsgHandler table[] = {{"self", 0x03000042, onLoopMsg, nullptr}, {nullptr, 0, nullptr, nullptr}};
        IpcEntity* e = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App, table);
        ASSERT_TRUE(e->mIsValid);
        ASSERT_NE(e->mLoopConn, nullptr);
        // The name is built from host 1, block 0x001A in four hex digits and instance 0.
        EXPECT_STREQ(bkLoopGetConnName(e->mLoopConn->uc.mLoop), "1_001A_0.loop");
        Rec rec;
        gRec = &rec;
        // The loop connection has to report CONNECTED before anything is sent over it.
        ASSERT_TRUE(L.until([&] { return rec.count(IpcConnState_CONNECTED, IpcConnWith_App) == 1; }, 50));
        gLoop = LoopSeen();

        IpcMsg* m = (IpcMsg*)calloc(1, sizeof(IpcMsg));
        // The local-host value and the node's own number 1 must both lead to the loop. The header
        // is filled in again on each pass.
        for (xui8 host : {(xui8)IPC_HOST_LOCAL, (xui8)1}) {
            SCOPED_TRACE((int)host);
            gLoop.n = 0;
            m->mHead.mMsgID = 0x03000042;
            m->mHead.mSrcID.value = e->mMyPhID.value;
            m->mHead.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, host, kBlkApp, 0);
            m->mHead.mSeqNum = 0x01020304;
            m->mHead.mBodyLen = 5;
            memcpy(m->mBody, "\x01\x02\x03\x04\x05", 5);
            // With no channel specified the send returns 1; the message waits until the loop runs
            // in L.until below.
            EXPECT_EQ(e->mSend(m, nullptr), 1);
            // Nothing is delivered inside the send.
            EXPECT_EQ(gLoop.n, 0);
            ASSERT_TRUE(L.until([] { return gLoop.n == 1; }, 20));
            EXPECT_EQ(gLoop.body, std::string("\x01\x02\x03\x04\x05", 5));
            EXPECT_EQ(gLoop.seq, 0x01020304u);
            EXPECT_EQ(gLoop.conn, e->mLoopConn);
        }
        // A destination channel is reported as given; another instance does
        // not loop back and finds no route.
        m->mHead.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, 4, 1, kBlkApp, 0);
        // Channel 4 comes back as the result. The delivery of this message is not waited for.
        EXPECT_EQ(e->mSend(m, nullptr), 4);
        m->mHead.mDestID.value = ipcAddrValue(IpcAddrChoice_Physical, IPC_RDM_NOTSPEC, 1, kBlkApp, 1);
        // Instance 1 differs from the sender's instance 0, so this is not a message to self. The
        // failed route lookup leaves the log line checked after the child ends.
        EXPECT_EQ(e->mSend(m, nullptr), -1);
        free(m);
        gRec = nullptr;
        delete e;
        L.stop();
    });
    EXPECT_TRUE(log.has("<IpcEntity::mSend> IpcConn::sGetConnByMsgHead() Fail."));
}

} // namespace
