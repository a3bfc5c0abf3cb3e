// The Cx answers through the I-CSCF's message table: checked before use,
// matched to the asking context by the whole id, and handed to the engine
// of its BCSM as a Cx event pointing at the received body.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmIpcKit.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveApp.h"
#include "SIPSS/ZOVE/ZoveCx.h"
#include "ZoveTrFixture.h"

namespace {

using bcmtest::IpcKit;

// What one dispatch showed the engine, copied out by value so the checks can run after the event
// and its body are gone.
struct Seen {
    B_bcsmType  type;
    void*       ctx;
    xui64       evtId;
    xui32       chosen;
    CscfCallID  callId; // read through the event's pointer during the dispatch
    xui32       result;
};
// Global because the engines call plain functions that know nothing of the fixture. SetUp and the
// cases clear it before they count.
std::vector<Seen> gSeen;

// One instance per BCSM type, so the recorded type tells which engine was called and not what the
// event claims. An event without info leaves the last four fields at 0, which the checks for valid
// answers would reject.
template <B_bcsmType T>
void record(BcsmEvent* e)
{
    Seen s{T, e->mCTXp, e->mEvtId, 0, 0, 0};
    if (e->mEvtInfo != nullptr) {
        s.chosen = e->mEvtInfo->mChosen;
        // Both answer kinds are read through the location layout. That works for the registration
        // answer because the call id and the result lie at the same offsets in both, the ones
        // answer() writes to.
        const auto* body = static_cast<const CSCF_rsCxUserLocationStruct*>(e->mEvtInfo->u.mCx.mMsg);
        s.callId = body->mCallID;
        s.result = (xui32)body->mResult;
    }
    gSeen.push_back(s);
}

template <B_bcsmType T>
struct Table {
    // Every point in call gets the same recorder, so a dispatch is seen whatever state the context
    // is in.
    BcsmPicFunc f[BCSM_PIC_max];
    Table()
    {
        for (auto& p : f)
            p = record<T>;
    }
};
const Table<BCSM_TYPE_reg>  kReg;
const Table<BCSM_TYPE_tr>   kTr;
const Table<BCSM_TYPE_call> kCall;

class ZoveCxAnswerTest : public trtest::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        setNode(bcmtest::IpStack::v4);
        gSeen.clear();
        kit = std::make_unique<IpcKit>();
        // The handlers come from the I-CSCF's own table, so the tests go through the same
        // id-to-handler mapping as the program does.
        IpcMsgHandler tbl[ZOVE_IPC_ROWS];
        zoveFillIpcTable(tbl);
        ASSERT_TRUE(kit->registerTable(tbl));
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_reg, kReg.f), uTrue);
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_tr, kTr.f), uTrue);
        ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_call, kCall.f), uTrue);

        SipMsgId  reg = loadText(bcmtest::readFile(bcmtest::dataPath("cx/register.sip")));
        SipTpInfo tp = peerTp("127.0.0.2", 5060);
        regCtx = zoveTrAssignNew(BCSM_TYPE_reg, 7, reg, &tp);
        trCtx = zoveTrAssignNew(BCSM_TYPE_tr, 8, reg, &tp);
        ASSERT_NE(regCtx, nullptr);
        ASSERT_NE(trCtx, nullptr);
        xi32 uid = 0;
        ASSERT_TRUE(store->mCallMgr->mPreSet(bcmtest::kClustId, &uid, &callCtx));
        // The order matters: the slot is cleared first, then the id is built from the uid mPreSet
        // returned, then the BCSM state is set up. Clearing later would wipe the id by which
        // answers find this context.
        memset(callCtx, 0, sizeof(*callCtx));
        callCtx->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, bcmtest::kClustId, bcmtest::kInstId, uid);
        bcmBcsmInitCtx(callCtx, BCSM_DIR_originate, BCSM_PIC_O_SelectRoute);
    }
    void TearDown() override
    {
        // The engines made by mInitBcsm are deleted and their pointers cleared, so that nothing
        // finds a freed engine through bcm afterwards.
        for (B_bcsmType t : {BCSM_TYPE_reg, BCSM_TYPE_tr, BCSM_TYPE_call}) {
            delete bcm->mBcsm[t];
            bcm->mBcsm[t] = nullptr;
        }
        // The kit is held by pointer so that it can be made after the store is set up and removed
        // before the store is torn down.
        kit.reset();
        StoreTest::TearDown();
    }

    // An answer as DIFM sends it: the asking id, a result, the layout's
    // length unless told otherwise.
    static std::vector<char> answer(xui32 id, CscfCallID callId, xui32 len = 0)
    {
        // A len of 0 means the proper length for the id. The rest of the body is zero, so bit_mask
        // marks no optional part as present until a test sets it.
        std::vector<char> b(len != 0 ? len : bcmUtilGetCxMsgLen(id), '\0');
        memcpy(b.data(), &callId, sizeof(callId));
        const Boolean ok = uTrue;
        // The result follows the 8-byte call id.
        memcpy(b.data() + 8, &ok, sizeof(ok));
        return b;
    }
    template <class T>
    static T& as(std::vector<char>& b)
    {
        // A view into the vector's own bytes: writes through it change the answer, and it is valid
        // only while the vector keeps its storage.
        return *reinterpret_cast<T*>(b.data());
    }
    bool inject(xui32 id, const std::vector<char>& b) { return kit->inject(id, b.data(), (xui32)b.size()); }

    static int minLines(const std::string& text)
    {
        // Stepping on by one after each hit keeps find from returning the same place forever.
        int n = 0;
        for (size_t at = 0; (at = text.find(") MIN ", at)) != std::string::npos; at++)
            n++;
        return n;
    }

    std::unique_ptr<IpcKit> kit;
    BcmITrCTX*              regCtx = nullptr;
    BcmITrCTX*              trCtx = nullptr;
    BcmICallCTX*            callCtx = nullptr;
};

// Each answer reaches the engine of its context's BCSM, at the context's
// point in call, as the Cx event of its id with the body behind it.
TEST_F(ZoveCxAnswerTest, ValidAnswersReachTheAskingContext)
{
    // The low 32 bits of the event id are the message id, 0x02950bc9 or 0x02950bcd. The last two
    // rows share one id and differ only in the context, so the engine has to be chosen by the BCSM
    // type within the context id.
    const struct {
        xui32      id;
        void*      ctx;
        BcmBcsmId  ctxId;
        B_bcsmType engine;
        xui64      evtId;
    } cases[] = {
        {CSCF_rsCxUserRegStatus, regCtx, regCtx->mBcsm.mCtxId, BCSM_TYPE_reg, 0x0000004002950bc9ULL},
        {CSCF_rsCxUserLocation, trCtx, trCtx->mBcsm.mCtxId, BCSM_TYPE_tr, 0x0000004002950bcdULL},
        {CSCF_rsCxUserLocation, callCtx, callCtx->mBcsm.mCtxId, BCSM_TYPE_call, 0x0000004002950bcdULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(STR_BcmBcsmId(c.ctxId));
        gSeen.clear();
        ASSERT_TRUE(inject(c.id, answer(c.id, c.ctxId)));
        ASSERT_EQ(gSeen.size(), 1u);
        EXPECT_EQ(gSeen[0].type, c.engine);
        EXPECT_EQ(gSeen[0].ctx, c.ctx);
        EXPECT_EQ(gSeen[0].evtId, c.evtId);
        EXPECT_EQ(gSeen[0].chosen, (xui32)bcmEvtInfo_Cx_Chosen);
        EXPECT_EQ(gSeen[0].callId, c.ctxId);
        EXPECT_EQ(gSeen[0].result, (xui32)uTrue);
    }
    // Counts at their arrays' sizes are kept.
    gSeen.clear();
    auto b = answer(CSCF_rsCxUserRegStatus, regCtx->mBcsm.mCtxId);
    auto& rs = as<CSCF_rsCxUserRegStatusStruct>(b);
    // The presence bit is needed for this to prove anything: without it the counts would not be
    // looked at, and 8, 8 and 10 would pass unchecked.
    rs.bit_mask = CSCF_rsCxUserRegStatus_ServerCapa_present;
    rs.mServerCapa.mManCapaCnt = 8;
    rs.mServerCapa.mOptCapaCnt = 8;
    rs.mServerCapa.mServerNameCnt = 10;
    ASSERT_TRUE(inject(CSCF_rsCxUserRegStatus, b));
    EXPECT_EQ(gSeen.size(), 1u);
}

// What cannot be used or has nobody to go to is dropped with one MIN line
// and reaches no engine.
TEST_F(ZoveCxAnswerTest, UnusableAnswersAreDroppedWithOneLine)
{
    const BcmBcsmId regId = regCtx->mBcsm.mCtxId;
    const BcmBcsmId trId = trCtx->mBcsm.mCtxId;
    const BcmBcsmId callId = callCtx->mBcsm.mCtxId;
    // Ids of contexts that are gone: another second's id of the same slot.
    const BcmBcsmId goneTr = trId ^ (1ULL << 32);
    // Flipping bit 32 leaves the low 32 bits as they were, so a lookup that compared only those
    // would wrongly find the live context.
    const BcmBcsmId goneCall = callId ^ (1ULL << 32);
    char goneTrLine[64], goneCallLine[64], regTypeLine[96], type7Line[96];
    // The log prints only the low 32 bits of the id, hence the cast. Registration and stand-alone
    // contexts share this lookup and this line.
    snprintf(goneTrLine, sizeof(goneTrLine), "<ipcCxMsgHandler> : zoveRegFindCTX(%x) fail", (unsigned)(xui32)goneTr);
    snprintf(goneCallLine, sizeof(goneCallLine), "<ipcCxMsgHandler> : zoveCallFindCTX(%x) fail",
             (unsigned)(xui32)goneCall);
    snprintf(regTypeLine, sizeof(regTypeLine), "<ipcCxMsgHandler> : invalid BCSM_TYPE_reg.. bcsmId(%lx)",
             (unsigned long)regId);
    // Clears the three bits from bit 60 up and sets them all, which gives type 7 and keeps the
    // rest of a live context's id.
    const BcmBcsmId type7 = (trId & ~(7ULL << 60)) | (7ULL << 60);
    snprintf(type7Line, sizeof(type7Line), "<ipcCxMsgHandler> : invalid unknown B_bcsmType.. bcsmId(%lx)",
             (unsigned long)type7);

    // Builds an answer with the given counts in either layout. With present false it marks the
    // server name instead of the capabilities, so the counts are in the body but declared absent.
    auto capa = [](xui32 id, BcmBcsmId ctx, xui32 man, xui32 opt, xui32 names, bool present) {
        auto        b = answer(id, ctx);
        T_capaInfo* c;
        if (id == CSCF_rsCxUserRegStatus) {
            auto& rs = as<CSCF_rsCxUserRegStatusStruct>(b);
            rs.bit_mask =
                present ? CSCF_rsCxUserRegStatus_ServerCapa_present : CSCF_rsCxUserRegStatus_ServerName_present;
            c = &rs.mServerCapa;
        } else {
            auto& rs = as<CSCF_rsCxUserLocationStruct>(b);
            rs.bit_mask = present ? CSCF_rsCxUserLocation_ServerCapa_present : CSCF_rsCxUserLocation_ServerName_present;
            c = &rs.mServerCapa;
        }
        c->mManCapaCnt = man;
        c->mOptCapaCnt = opt;
        c->mServerNameCnt = names;
        return b;
    };

    // Each row has one thing wrong: a length off by one (1775 for 1776, 1929 for 1928), a count
    // one past its limit (9 for 8, 11 for 10), or an id that leads to no usable context. The line
    // may be just a part of the logged text.
    const struct {
        const char*       name;
        xui32             id;
        std::vector<char> body;
        std::string       line;
    } cases[] = {
        {"UAA one byte short", CSCF_rsCxUserRegStatus, answer(CSCF_rsCxUserRegStatus, regId, 1775),
         "<ipcCxMsgHandler> : msgId(2950bc9) body length(1775) is not 1776, dropped"},
        {"LIA one byte long", CSCF_rsCxUserLocation, answer(CSCF_rsCxUserLocation, trId, 1929),
         "<ipcCxMsgHandler> : msgId(2950bcd) body length(1929) is not 1928, dropped"},
        {"UAA nine mandatory", CSCF_rsCxUserRegStatus, capa(CSCF_rsCxUserRegStatus, regId, 9, 0, 0, true),
         "<ipcCxMsgHandler> : msgId(2950bc9) capability counts man(9) opt(0) name(0) pass (8,8,10), dropped"},
        {"LIA nine optional", CSCF_rsCxUserLocation, capa(CSCF_rsCxUserLocation, trId, 0, 9, 0, true),
         "capability counts man(0) opt(9) name(0)"},
        {"LIA eleven names", CSCF_rsCxUserLocation, capa(CSCF_rsCxUserLocation, callId, 0, 0, 11, true),
         "capability counts man(0) opt(0) name(11)"},
        {"UAA for a gone context", CSCF_rsCxUserRegStatus, answer(CSCF_rsCxUserRegStatus, goneTr), goneTrLine},
        {"LIA for a gone context", CSCF_rsCxUserLocation, answer(CSCF_rsCxUserLocation, goneTr), goneTrLine},
        {"LIA for a gone call", CSCF_rsCxUserLocation, answer(CSCF_rsCxUserLocation, goneCall), goneCallLine},
        {"LIA for a registration", CSCF_rsCxUserLocation, answer(CSCF_rsCxUserLocation, regId), regTypeLine},
        {"LIA of type 7", CSCF_rsCxUserLocation, answer(CSCF_rsCxUserLocation, type7), type7Line},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ULogCapture log("zove-cx-drop", LOG_MIN, MOD_APP);
        gSeen.clear();
        // Delivery succeeds even for a bad answer, because dropping it happens inside the handler.
        // Only the empty gSeen and the log show the difference.
        ASSERT_TRUE(inject(c.id, c.body));
        EXPECT_TRUE(gSeen.empty());
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_EQ(minLines(log.text()), 1) << log.text();
    }

    // Counts of a set the answer does not carry are not looked at.
    gSeen.clear();
    // All three counts are far past their limits, yet the answer must reach the engine.
    ASSERT_TRUE(inject(CSCF_rsCxUserLocation, capa(CSCF_rsCxUserLocation, trId, 99, 99, 99, false)));
    EXPECT_EQ(gSeen.size(), 1u);

    // Another id handed to the handler by mistake.
    ULogCapture log("zove-cx-unknown", LOG_MIN, MOD_APP);
    // The handler is called directly, past the table that would not route this id to it. Only the
    // header is prepared, so the id has to be rejected before the body is read.
    auto        m = std::make_unique<IpcMsg>();
    memset(&m->mHead, 0, sizeof(m->mHead));
    m->mHead.mMsgID = CSCF_rsCxRegNotify;
    ipcCxMsgHandler(nullptr, nullptr, m.get(), nullptr);
    EXPECT_TRUE(log.has("<ipcCxMsgHandler> : unknown msgId(2950bca)")) << log.text();
    // Still the one entry from the answer injected before, since gSeen was not cleared in between.
    EXPECT_EQ(gSeen.size(), 1u);
}

} // namespace
