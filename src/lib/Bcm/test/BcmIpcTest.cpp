// The call model's own messaging handlers on the call-model kit: bodies
// handed to the registered handlers, the statistics answer captured, the
// announcement and OPTIONS engines recording their events, the
// announcement table in a segment of the test's own; the three monitors.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BASE/Util/ULogTally.h"
#include "BcmIpcKit.h"
#include "BcmTestKit.h"
#include "Bcm/BcmIpc.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmOpt.h"
#include "Bcm/BcmPa.h"
#include "CFS/DBM/Dbm/Dbm.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_NRCM.h"
#include "MSG/MSG_FORMAT_PDHSS.h"

#include "../BcmPaInt.h"

using namespace bcmtest;

namespace {

// SetUp and TearDown both remove the segment under this key, so a table left behind by an aborted
// run is not taken over by the next one.
constexpr key_t kPaKey = 0x5B0A0611;
// Slots 3 and 4, which the tests name, both lie within 8 rows, so slot 4 fails for having no
// context and not for being out of range.
constexpr xui32 kRows = 8;

// What an engine's handler was given.
struct EngineEvt {
    B_bcsmType type;
    xui64      evtId;
    // 0 when the event came without an mEvtInfo.
    xui32      chosen;
    // The pointer the event carried, not a copy. The tests read through it right after inject()
    // returns, so the body must still stand then.
    void*      msg;
    void*      ctx;
};
// A global, because the handlers in a BcsmPicFunc table are given the event alone and cannot reach
// the fixture. SetUp clears it, and the loops below clear it again before they inject a message.
std::vector<EngineEvt> gEngine;

// The engine type is a template argument because the handler's signature has no place for it. The
// tables are filled with different instantiations, so the recorded type tells through which table
// an event came.
template <B_bcsmType T>
void record(BcsmEvent* e)
{
    // The message pointer is read through u.mNrc for OPTIONS events as well, although their
    // message is u.mOpt.mMsg. The tests thus count on both members keeping it at the same place.
    gEngine.push_back({T, e->mEvtId, e->mEvtInfo != nullptr ? e->mEvtInfo->mChosen : 0u,
                       e->mEvtInfo != nullptr ? e->mEvtInfo->u.mNrc.mMsg : nullptr, e->mCTXp});
}

// As the OPTIONS engine's first handler does: the request kept in its context.
void recordOpt(BcsmEvent* e)
{
    record<BCSM_TYPE_opt>(e);
    // The copy is made for the request alone, since an answer event has a CSCF_TcpDomSts_RS behind
    // its pointer, a different struct. With the request kept, the context holds the mTR_IDX that a
    // repeated request can be matched against.
    if (e->mEvtId == bcmOptEvtId_rqDomSts)
        memcpy(&static_cast<BcmOptCTX*>(e->mCTXp)->mRQ, e->mEvtInfo->u.mOpt.mMsg, sizeof(CSCF_TcpDomSts_RQ));
}

// What the application's routing callback was given. The body is the bare pointer again, so it is
// read in the same loop pass that injected the message.
struct NrcRecv {
    xui32 id;
    void* body;
};
std::vector<NrcRecv> gNrc;

// Installed as mCBList.mNrcRecvFn by SetUp. The first test takes it out again at its end to see
// what becomes of an answer nobody wants.
void nrcRecv(xui32 id, void* body)
{
    gNrc.push_back({id, body});
}

// The fixture drives the handlers through IpcKit: inject() hands a message to the table registered
// in SetUp, the handlers work on bcm, and the outcome is read from gEngine, gNrc, the log or the
// messages the kit caught. TearDown also runs when SetUp stopped halfway, so it has to cope with
// members that were not made yet.
class BcmIpc : public CallModelTest {
protected:
    std::unique_ptr<IpcKit> ipc;
    BcsmPicFunc             paTbl[BCSM_PIC_max]{};

    void SetUp() override
    {
        CallModelTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the rest would go on with a node that was not set up.
        if (HasFatalFailure())
            return;
        gEngine.clear();
        gNrc.clear();
        ipc = std::make_unique<IpcKit>();
        ASSERT_TRUE(ipc->registerTable(defaultIpcMsgHandler));
        ASSERT_NO_FATAL_FAILURE(startNode(IpStack::v4));
        bcm->mCBList.mNrcRecvFn = nrcRecv;
        // The whole table points at the recorder, so an event is noted whatever point in call the
        // engine picks for it.
        for (BcsmPicFunc& f : paTbl)
            f = record<BCSM_TYPE_pa>;
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_pa, paTbl), uTrue);
        utShmRemove(kPaKey);
        // The table is opened with the instance id at 0 and the node's own id is put back right
        // after. Contexts assigned later must carry that id: the first test expects paOf(3), which
        // is built with kInstId.
        const xui8 inst = bcm->mInstID;
        bcm->mInstID = 0;
        ASSERT_TRUE(bcmPaOpenTbl("test", kPaKey, 1, kRows));
        bcm->mInstID = inst;
    }
    void TearDown() override
    {
        bcmPaCloseTbl();
        utShmRemove(kPaKey);
        bcmOptDropMgr();
        // Null when SetUp ended before there was a process object.
        if (bcm != nullptr) {
            // Taken by reference so that the slot itself is cleared; a later delete of the same
            // slot then does nothing.
            for (BcmBcsm*& b : bcm->mBcsm) {
                delete b;
                b = nullptr;
            }
        }
        ipc.reset();
        CallModelTest::TearDown();
    }

    // callOf(3) and paOf(3) share cluster, instance and slot and differ in the type alone, so a
    // routing answer can be told apart by nothing but that type.
    static BcmBcsmId callOf(xi32 slot) { return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClustId, kInstId, slot); }
    static BcmBcsmId paOf(xi32 slot) { return bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, kClustId, kInstId, slot); }
};

}  // namespace

// Bodies are checked before they are read; a routing answer reaches the
// announcement engine or the application's routing callback.
TEST_F(BcmIpc, MessagesByIdAndLength)
{
    BcmPaCTX* pa = bcmPaAssignCTX(callOf(3));
    ASSERT_NE(pa, nullptr);
    // The announcement takes the slot of the call it was assigned for: callOf(3) gives a context
    // with the id paOf(3).
    ASSERT_EQ(pa->mBcsm.mCtxId, paOf(3));
    // paLive becomes paOf(3), the context assigned above; paGone becomes paOf(4), for which no
    // context was assigned. With none the body stays zero.
    enum To { none, call, paLive, paGone };
    // Lengths one below and one above the defined size show that the check asks for equality and
    // not for a minimum: 2175 and 2177 are refused, 2176 passes. CSCF_rsDomainTran is defined with
    // 0 bytes, so a single byte is already too many.
    struct Case {
        const char* what;
        xui32       id;
        xui32       len;
        To          to;       // the routing answer's mCallID
        B_todoNrc   todo;
        const char* log;      // a line that must be written, or null
        int         nrc;      // calls of the application's routing callback
        int         engine;   // events of the announcement engine
    } cases[] = {
        {"short routing answer", CSCF_rsTran, 2175, call, TodoNrc_routeTo,
         "<bcmNrcMsgHandler> : Invalid Nrc message(2175) != defined(2176)", 0, 0},
        {"long routing answer", CSCF_rsTran, 2177, call, TodoNrc_routeTo, "Invalid Nrc message(2177) != defined(2176)",
         0, 0},
        {"routing answer of a call", CSCF_rsTran, 2176, call, TodoNrc_routeTo, nullptr, 1, 0},
        {"empty domain routing answer", CSCF_rsDomainTran, 0, none, TodoNrc_routeTo, nullptr, 1, 0},
        {"domain routing answer with a byte", CSCF_rsDomainTran, 1, none, TodoNrc_routeTo,
         "Invalid Nrc message(1) != defined(0)", 0, 0},
        {"routing answer of an announcement", CSCF_rsTran, 2176, paLive, TodoNrc_routeTo, nullptr, 0, 1},
        {"failed routing of an announcement", CSCF_rsTran, 2176, paLive, TodoNrc_fail,
         "\\n ERROR -------- TodoNrc_fail REPORT\\n", 0, 1},
        {"routing answer of a gone announcement", CSCF_rsTran, 2176, paGone, TodoNrc_routeTo,
         "<bcmNrcMsgHandler> : ignore NRC event(2950e2e)", 0, 0},
        {"short domain-status request", CSCF_rqDomSts, 87, none, TodoNrc_routeTo,
         "<bcmDefaultMsgHandler> : Invalid CSCF_rqDomSts length(87) != defined(88)", 0, 0},
        {"long domain-status answer", CSCF_rsDomSts, 97, none, TodoNrc_routeTo,
         "Invalid CSCF_rsDomSts length(97) != defined(96)", 0, 0},
        {"short table notice", CSCF_nfShmInfo, 3, none, TodoNrc_routeTo,
         "Invalid CSCF_nfShmInfo length(3) != defined(4)", 0, 0},
        {"operation complete", CSCF_nfOperComplete, 0, none, TodoNrc_routeTo,
         "<bcmDefaultMsgHandler> : NOT IMPLEMENTED msgId(0x03950e29)", 0, 0},
        {"session established", CSCF_nfSessEstablished, 8, none, TodoNrc_routeTo,
         "NOT IMPLEMENTED msgId(0x03950e28)", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gEngine.clear();
        gNrc.clear();
        // The 8 spare bytes keep data() pointing at real storage when the length is 0, as in the
        // empty domain routing answer.
        std::vector<char> body(c.len + 8, '\0');
        // A body too short for the struct stays zero, so the 2175-byte case is refused for its
        // length without a call id in it. The 2177-byte case does carry a good answer, followed by
        // one zero byte.
        if (c.to != none && c.len >= sizeof(CSCF_Tran_RS)) {
            CSCF_Tran_RS rs{};
            rs.mCallID = c.to == call ? callOf(3) : c.to == paLive ? paOf(3) : paOf(4);
            rs.mTodoNrc = c.todo;
            memcpy(body.data(), &rs, sizeof(rs));
        }
        // Made anew for each case, so a line written for an earlier one cannot satisfy this one's
        // check.
        ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
        ASSERT_TRUE(ipc->inject(c.id, body.data(), c.len));
        if (c.log != nullptr) {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        }
        // Fatal on purpose, because gNrc[0] is read next.
        ASSERT_EQ((int)gNrc.size(), c.nrc);
        if (c.nrc > 0) {
            EXPECT_EQ(gNrc[0].id, c.id);
            // Stays zero for the empty answer, whose body is not read; that is why its mCallID is
            // compared with 0 below.
            CSCF_Tran_RS got{};
            if (c.len > 0)
                memcpy(&got, gNrc[0].body, sizeof(got));
            EXPECT_EQ(got.mCallID, c.len > 0 ? callOf(3) : 0u);
        }
        ASSERT_EQ((int)gEngine.size(), c.engine);
        if (c.engine > 0) {
            EXPECT_EQ(gEngine[0].type, BCSM_TYPE_pa);
            EXPECT_EQ(gEngine[0].evtId, (xui64)bcmNrcEvtId_rsTran);
            EXPECT_EQ(gEngine[0].chosen, (xui32)bcmEvtInfo_Nrc_Chosen);
            EXPECT_EQ(gEngine[0].ctx, pa);
            ASSERT_NE(gEngine[0].msg, nullptr);
            EXPECT_EQ(static_cast<CSCF_Tran_RS*>(gEngine[0].msg)->mCallID, paOf(3));
        }
    }
    // Without the application's callback an answer is dropped quietly.
    bcm->mCBList.mNrcRecvFn = nullptr;
    CSCF_Tran_RS rs{};
    rs.mCallID = callOf(3);
    ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
    ASSERT_TRUE(ipc->inject(CSCF_rsTran, rs));
    EXPECT_EQ(gNrc.size(), 0u);
    // Quiet means no line of the handler at all, unlike a wrong length or a gone announcement,
    // which are both logged under this name.
    EXPECT_EQ(log.count("<bcmNrcMsgHandler>"), 0) << log.text();
}

// A domain-status request opens an originating context of its own (one
// running for the same mTR_IDX ends first); an answer goes to the context
// its mTR_IDX names.
TEST_F(BcmIpc, DomainStatusMessagesReachTheOptionsEngine)
{
    BcsmPicFunc optTbl[BCSM_PIC_max];
    for (BcsmPicFunc& f : optTbl)
        f = recordOpt;
    // The handler table goes in first and the context pool follows with mInitOpt() below, so that
    // the step between them can show a request arriving with no pool.
    ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_opt, optTbl), uTrue);
    ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
    CSCF_TcpDomSts_RQ rq{};
    rq.mTR_IDX = 0x1234;
    rq.mSts = (B_chgDomStsType)1;

    // Without the pool nothing can be opened.
    ASSERT_TRUE(ipc->inject(CSCF_rqDomSts, rq));
    EXPECT_TRUE(log.has("<bcmDefaultMsgHandler> : bcmOptAssignNewCTX() fail")) << log.text();
    EXPECT_TRUE(gEngine.empty());

    ASSERT_EQ(bcm->mInitOpt(), uTrue);
    // The second 0x1234 replaces the context of the first, so the number held stays 1; 0x5678 is
    // new and makes it 2.
    struct Step {
        xui64 trIdx;
        xui32 held; // contexts afterwards
    } steps[] = {{0x1234, 1}, {0x1234, 1}, {0x5678, 2}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.trIdx);
        gEngine.clear();
        rq.mTR_IDX = st.trIdx;
        ASSERT_TRUE(ipc->inject(CSCF_rqDomSts, rq));
        // One event even for the repeated 0x1234: the end of the older context does not show up at
        // the recorder.
        ASSERT_EQ(gEngine.size(), 1u);
        EXPECT_EQ(gEngine[0].type, BCSM_TYPE_opt);
        EXPECT_EQ(gEngine[0].evtId, (xui64)bcmOptEvtId_rqDomSts);
        EXPECT_EQ(gEngine[0].chosen, (xui32)bcmEvtInfo_Opt_Chosen);
        ASSERT_NE(gEngine[0].msg, nullptr);
        EXPECT_EQ(static_cast<CSCF_TcpDomSts_RQ*>(gEngine[0].msg)->mTR_IDX, st.trIdx);
        const BcmOptCTX* ctx = static_cast<BcmOptCTX*>(gEngine[0].ctx);
        EXPECT_EQ(bcmUtilGetBcsmType(ctx->mBcsm.mCtxId), BCSM_TYPE_opt);
        EXPECT_EQ(bcmUtilGetClustId(ctx->mBcsm.mCtxId), kClustId);
        EXPECT_EQ(ctx->mBcsm.mBcsmDir, BCSM_DIR_originate);
        EXPECT_EQ(bcm->mOptMgr->mHoldNum, st.held);
    }

    // The answer of NRSH names the context by its id.
    BcmOptCTX* ctx = static_cast<BcmOptCTX*>(gEngine[0].ctx);
    CSCF_TcpDomSts_RS rs{};
    // The answer carries the context's own id here, not the 0x5678 of the request that opened it.
    rs.mTR_IDX = ctx->mBcsm.mCtxId;
    rs.mResult = uTrue;
    // Cleared after ctx was taken from the last step's record, not before.
    gEngine.clear();
    ASSERT_TRUE(ipc->inject(CSCF_rsDomSts, rs));
    ASSERT_EQ(gEngine.size(), 1u);
    EXPECT_EQ(gEngine[0].evtId, (xui64)bcmOptEvtId_rsDomSts);
    EXPECT_EQ(gEngine[0].chosen, (xui32)bcmEvtInfo_Opt_Chosen);
    EXPECT_EQ(gEngine[0].ctx, ctx);
    EXPECT_EQ(static_cast<CSCF_TcpDomSts_RS*>(gEngine[0].msg)->mResult, uTrue);

    // Two contexts are open at this point and neither has slot 9, so the lookup fails and the
    // engine hears nothing.
    rs.mTR_IDX = bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, kClustId, kInstId, 9);
    gEngine.clear();
    ASSERT_TRUE(ipc->inject(CSCF_rsDomSts, rs));
    EXPECT_TRUE(gEngine.empty());
    char line[96];
    snprintf(line, sizeof(line), "<bcmDefaultMsgHandler> : bcmOptFindCTX(%lx) fail", (unsigned long)rs.mTR_IDX);
    EXPECT_TRUE(log.has(line)) << log.text();
}

// Each answer covers the traffic since the one before; its number counts
// every message the handler took.
TEST_F(BcmIpc, StatisticsAnswerCoversTheTrafficSinceTheLastRequest)
{
    const std::string msg = readFile(dataPath("send/message_in.sip"));
    // The n-th request of its own transaction.
    auto nth = [&](int n) {
        // The marks are 9 and 7 characters long, so nth(2) turns them into send-in-2 and sendin2,
        // while nth(1) leaves the text as it is. The first occurrence of each is changed; if a
        // mark were missing from the file, replace() would throw.
        std::string t = msg;
        t.replace(t.find("send-in-1"), 9, "send-in-" + std::to_string(n));
        t.replace(t.find("sendin1"), 7, "sendin" + std::to_string(n));
        return t;
    };
    IpcMsgHead rq;
    memset(&rq, 0, sizeof(rq));
    rq.mMsgID = CSCF_rqSipStat;
    // Source and destination differ so that the answer's swapped addresses can be checked.
    rq.mSrcID.value = ipcAddrValue(0, 15, 2, 44, 1);
    rq.mDestID.value = ipcAddrValue(0, 15, 1, 30, kInstId);
    rq.mUserParm = 0x5a5a0001;
    rq.mBodyLen = 5; // not read
    const char junk[8] = "xxxxxxx";

    ASSERT_EQ(pushText(nth(1), "127.0.0.2", 5060), sipRtn_OK);
    ASSERT_TRUE(ipc->inject(rq, junk));
    ASSERT_EQ(IpcKit::of(CSCF_rsSipStat).size(), 1u);

    // Between the two: a table notice and two more requests.
    ASSERT_TRUE(ipc->inject(CSCF_nfShmInfo, CSCF_nfShmInfoType{sysParaType_none}));
    ASSERT_EQ(pushText(nth(2), "127.0.0.2", 5060), sipRtn_OK);
    ASSERT_EQ(pushText(nth(3), "127.0.0.2", 5060), sipRtn_OK);
    rq.mUserParm = 0x5a5a0002;
    rq.mBodyLen = 0;
    ASSERT_TRUE(ipc->inject(rq, junk));
    auto all = IpcKit::of(CSCF_rsSipStat);
    ASSERT_EQ(all.size(), 2u);

    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const IpcMsgHead& h = all[i].head;
        EXPECT_EQ(h.mBodyLen, 8664u);
        EXPECT_EQ(all[i].body.size(), 8664u);
        EXPECT_EQ(h.mSrcID.value, rq.mDestID.value);
        EXPECT_EQ(h.mDestID.value, rq.mSrcID.value);
        EXPECT_EQ(h.mUserParm, i == 0 ? 0x5a5a0001u : 0x5a5a0002u);
    }
    // Two more messages reached the handler after the first answer, the table notice and the
    // second request. The SIP requests came in through the stack and do not count.
    EXPECT_EQ(all[1].head.mSeqNum, all[0].head.mSeqNum + 2);
    const auto& s1 = all[0].as<CSCF_SipStat_RS>().mSipStat;
    const auto& s2 = all[1].as<CSCF_SipStat_RS>().mSipStat;
    EXPECT_EQ(s1.mGeneral.mReceived, 1u);
    // 2 and not 3: the first answer already covered the first request, and counting began again
    // after it.
    EXPECT_EQ(s2.mGeneral.mReceived, 2u);
    // The method index is the method's value less one.
    EXPECT_EQ(s2.mReceived[sipMethod_MESSAGE - 1][0], 2u);
}

TEST_F(BcmIpc, AStatisticsRequestThatCannotBeServedIsOnlyLogged)
{
    ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
    // Makes the kit refuse the send, so this request gets as far as ipcSend() and fails there.
    IpcKit::sRefuse = 1;
    ASSERT_TRUE(ipc->inject(CSCF_rqSipStat, nullptr, 0));
    EXPECT_TRUE(log.has("<bcmDefaultMsgHandler> : ipcSend(")) << log.text();
    // Without a stack entity the next request already fails at sipGetMsgStat().
    bcm->mSipEntity = nullptr;
    ASSERT_TRUE(ipc->inject(CSCF_rqSipStat, nullptr, 0));
    EXPECT_TRUE(log.has("<bcmDefaultMsgHandler> : sipGetMsgStat() fail. err(")) << log.text();
    // Put back before TearDown, which works on the same process object.
    bcm->mSipEntity = ent;
    EXPECT_TRUE(IpcKit::of(CSCF_rsSipStat).empty());
}

namespace {

std::vector<std::pair<IpcEntity*, xui32>> gReconnects;
// A global, since the callback that counts here is a lambda without a capture.
int                                       gShadowInits = 0;

// Takes the place of BcmIpcCalls::sConnectShadow during the test and notes the entity and address
// asked for, without opening a link.
XdiRtn reconnect(IpcEntity* e, IpcPhysicalID id)
{
    gReconnects.push_back({e, id.value});
    return xdiRtn_SUCCESS;
}

} // namespace

// The link to the database replication block is known by its peer's
// address whatever relay channel carried it.
TEST_F(BcmIpc, TheLinkToTheReplicationBlock)
{
    const xui32 dbrm = ipcAddrValue(0, 3, 1, 40, 0);
    // The entity is built from empty arguments; the test sets just the address of the block in it.
    DbmEntity   dbm(nullptr, nullptr, nullptr, 0, IpcID{}, uFalse);
    dbm.mDbrmDstId.value = dbrm;
    DbmEntity* savedDbm = g_DbmEntity;
    g_DbmEntity = &dbm;
    auto savedConnect = BcmIpcCalls::sConnectShadow;
    BcmIpcCalls::sConnectShadow = reconnect;
    gReconnects.clear();
    gShadowInits = 0;
    bcm->mCBList.mInitShadowFn = [] { gShadowInits++; };

    // The rows run in order on one link, so counts and the remembered link carry over from row to
    // row. CONNECTED on channel 7 remembers the link and calls the shadow callback once. The
    // virtual address and the other instance change nothing, ABORT asks for one reconnect but
    // keeps the link, and CLOSE on channel 15 at last forgets it.
    struct Case {
        const char*  what;
        xui32        peer;
        IpcConnState state;
        int          inits;      // shadow callbacks so far
        size_t       reconnects; // so far
        bool         remembered; // the link afterwards
        // Null means the link must not be taken for the block's, so the log may not mention DBRM.
        const char*  log;
    } cases[] = {
        {"other relay channel, connected", ipcAddrValue(0, 7, 1, 40, 0), IpcConnState_CONNECTED, 1, 0, true,
         "IpcConnState_CONNECTED with DBRM"},
        {"virtual address of the same block", ipcAddrValue(2, 3, 1, 40, 0), IpcConnState_CLOSE, 1, 0, true,
         nullptr},
        {"other instance", ipcAddrValue(0, 3, 1, 40, 1), IpcConnState_CONNECTED, 1, 0, true, nullptr},
        {"aborted", dbrm, IpcConnState_ABORT, 1, 1, true, "with DBRM ABORT"},
        {"listening", dbrm, IpcConnState_LISTEN, 1, 1, true, "<bcmIpcEventHandler> : unknown "},
        {"closed", ipcAddrValue(0, 15, 1, 40, 0), IpcConnState_CLOSE, 1, 1, false, "with DBRM"},
    };
    IpcConn conn;
    memset(static_cast<void*>(&conn), 0, sizeof(conn));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        conn.mPhID.value = c.peer;
        ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
        bcmIpcEventHandler(ipc->entity(), &conn, c.state);
        EXPECT_TRUE(log.has("<bcmIpcEventHandler> : ")) << log.text();
        if (c.log != nullptr) {
            EXPECT_TRUE(log.has(c.log)) << log.text();
        } else {
            EXPECT_FALSE(log.has("DBRM")) << log.text();
        }
        EXPECT_EQ(gShadowInits, c.inits);
        ASSERT_EQ(gReconnects.size(), c.reconnects);
        if (c.reconnects > 0) {
            EXPECT_EQ(gReconnects.back().first, ipc->entity());
            EXPECT_EQ(gReconnects.back().second, dbrm);
        }
        EXPECT_EQ(bcmIpcGetDbrmConn(), c.remembered ? &conn : nullptr);
    }
    // Without the application's callback a link is only remembered.
    bcm->mCBList.mInitShadowFn = nullptr;
    conn.mPhID.value = dbrm;
    bcmIpcEventHandler(ipc->entity(), &conn, IpcConnState_CONNECTED);
    EXPECT_EQ(bcmIpcGetDbrmConn(), &conn);
    bcmIpcEventHandler(ipc->entity(), &conn, IpcConnState_CLOSE);
    // Still the one call from the table's first row.
    EXPECT_EQ(gShadowInits, 1);

    // Both globals go back before the function returns, because dbm is a local and g_DbmEntity
    // would otherwise point at a dead object.
    BcmIpcCalls::sConnectShadow = savedConnect;
    g_DbmEntity = savedDbm;
}

// Each change of a link is told whole, two within an interval too; a
// queue that stays full is told per send and so limited.
TEST_F(BcmIpc, LinkChangesWholeOverflowLimited)
{
    IpcConn conn;
    memset(static_cast<void*>(&conn), 0, sizeof(conn));
    conn.mPhID.value = ipcAddrValue(0, 7, 1, 41, 0);
    ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
    // Two full rounds give two lines per state; a limited line would show up once with a count.
    for (int i = 0; i < 2; i++) {
        bcmIpcEventHandler(ipc->entity(), &conn, IpcConnState_CONNECTED);
        bcmIpcEventHandler(ipc->entity(), &conn, IpcConnState_CLOSE);
    }
    EXPECT_EQ(log.count(" State(CONN)"), 2) << log.text();
    EXPECT_EQ(log.count(" State(CLSE)"), 2) << log.text();

    log.clear();
    for (int i = 0; i < 10; i++)
        bcmIpcEventHandler(ipc->entity(), &conn, IpcConnState_OVERFLOW);
    // Writes out the held count now instead of at the end of the interval: of ten overflows one is
    // told at once and nine are in the count.
    uLogTallyFlush();
    EXPECT_EQ(log.count(" State(OVFL)"), 1) << log.text();
    EXPECT_TRUE(log.has("and 9 more like this in")) << log.text();
}

TEST_F(BcmIpc, InitCompleteAndUnknownMessages)
{
    ULogCapture log("bcm-ipc", ULogCapture::kAllLevels, MOD_APP);
    EXPECT_EQ(bcm->mNrcService, uFalse);
    bcmIpcInitCompleteFn(ipc->entity());
    // Lets the banner be written a second time at once. The change of mNrcService is still logged
    // once, as the second call finds it already uTrue.
    uLogSiteRestart();
    bcmIpcInitCompleteFn(ipc->entity());
    EXPECT_EQ(bcm->mNrcService, uTrue);
    EXPECT_EQ(log.count("<bcmIpcInitCompleteFn> : IPC Init Complete"), 2) << log.text();
    EXPECT_EQ(log.count("mNrcService FALSE -> TRUE"), 1) << log.text();
    EXPECT_TRUE(log.has("<bcmIpcInitCompleteFn> : BCM_INSTANCE->mNrcService =  1")) << log.text();

    auto msg = std::make_unique<IpcMsg>();
    memset(&msg->mHead, 0, sizeof(msg->mHead));
    msg->mHead.mMsgID = 0x01990001;
    // Called directly and not through the kit; the head alone is filled in, and the two other
    // pointers are null.
    bcmUnknownMsgHandler(ipc->entity(), nullptr, msg.get(), nullptr);
    EXPECT_TRUE(log.has("<bcmUnknownMsgHandler> : Unknown message(")) << log.text();
}
