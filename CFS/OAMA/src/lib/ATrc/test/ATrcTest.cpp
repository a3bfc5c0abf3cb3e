// The call-trace agent in one process: messages it sends are caught by the
// send seam, the 5-second retry is driven by the world's clock seam.
#include <gtest/gtest.h>
#include <sys/select.h>

#include <cstring>
#include <string>
#include <vector>

#include "BASE/Bk/BkWorld.h"
#include "BASE/Util/ULogTally.h"
#include "CFS/IPC/Ipc/IpcUtil.h"
#include "CFS/OAMA/ATrc/ATrc.h"
#include "IpcTestUtil.h"
#include "platform/ntrace/ntraceRec.h"

namespace {

// A copy taken at send time, because the sender builds the next message in the same buffer.
struct Sent {
    IpcMsgHead  head;
    std::string body;
};
std::vector<Sent> gSent;
// What catchSend returns; a failing value still records the message, so tests can count attempts.
IpcRtn            gSendRtn = ipcRtn_SUCCESS;

IpcRtn catchSend(IpcMsg* m, xi32* rdm)
{
    // The length comes from the head, so bodies with NUL bytes are kept whole.
    gSent.push_back({m->mHead, std::string(m->mBody, m->mHead.mBodyLen)});
    *rdm = 0;
    return gSendRtn;
}

// Copies a body into a T cleared to zero: a shorter body leaves the rest zero, and what lies
// beyond sizeof(T), such as detail text, is ignored.
template <class T>
T bodyAs(const Sent& s)
{
    T t;
    memset(&t, 0, sizeof(t));
    memcpy(&t, s.body.data(), std::min(sizeof(t), s.body.size()));
    return t;
}

xi64     gNowUs = 0;
BkWorld* gWorld = nullptr;
void     fakeClock(timeval* t)
{
    t->tv_sec = gNowUs / 1000000;
    t->tv_usec = gNowUs % 1000000;
}
int onePass(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval*)
{
    // A zero timeout replaces the one asked for, so a pass never sleeps. Clearing running makes
    // bkWorldRun return after this pass.
    timeval zero{0, 0};
    int     rc = select(nfds, rd, wr, ex, &zero);
    if (gWorld != nullptr)
        gWorld->running = uFalse;
    return rc;
}

// Earlier unknown-message hook of the endpoint.
struct Prev {
    int        calls = 0;
    IpcEntity* entity = nullptr;
    IpcConn*   conn = nullptr;
    IpcMsg*    msg = nullptr;
    void*      user = nullptr;
};
Prev gPrev;
void prevHook(IpcEntity* e, IpcConn* c, IpcMsg* m, void* u)
{
    gPrev.calls++;
    // The whole struct is replaced, so the count raised above has to be carried over.
    gPrev = {gPrev.calls, e, c, m, u};
}

// Addresses for the tests: the agent's own block, the trace manager's, and a third whose trace
// messages must not be obeyed.
constexpr xBlockID kBlkZove = 0x1A;
constexpr xBlockID kBlkTrcb = 0x30;
constexpr xBlockID kBlkOther = 0x31;
constexpr xHostID  kHost = 1;

// Each test gets a fresh world with a fake clock, a caught send and a recording trace library, and
// an agent that is not yet started; a test calls start() itself, or checks the behaviour before
// it. Replies are fed by calling trcUnknownMsgHandlerFn directly, and results are read from gSent,
// gPrev, mLog and g_aTrcEntity.
class ATrcTest : public ::testing::Test {
protected:
    // The agent touches only the hook field of the endpoint; a zeroed
    // stand-in object spares the test a messaging set-up.
    alignas(IpcEntity) unsigned char mEntityMem[sizeof(IpcEntity)];
    IpcEntity*       mEntity = reinterpret_cast<IpcEntity*>(mEntityMem);
    IpcPhysicalID    mMy = ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, 15, kHost, kBlkZove, 0));
    IpcPhysicalID    mTrcb = ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, 15, kHost, kBlkTrcb, 0));
    TrcBlkInfo       mBlk{kBlkZove, kHost};
    AS_TRC_INTEREST  mObj{};
    ipctest::LogCapture mLog;

    void SetUp() override
    {
        memset(mEntityMem, 0, sizeof(mEntityMem));
        // Set before any start, because start puts its own handler here and passes foreign
        // messages on to this one.
        mEntity->mUnknownMsgHandleFn = prevHook;
        gPrev = Prev();
        gSent.clear();
        gSendRtn = ipcRtn_SUCCESS;
        trcSetSendFn(catchSend);
        ntraceRecReset();
        // The clock starts at 1000000 s and is installed before bkWorldInit, so the world runs on
        // fake time from the beginning.
        gNowUs = 1000000LL * 1000000;
        bkWorldSetClockFn(fakeClock);
        bkWorldSetSelectFn(onePass);
        BkWorldOpt opt;
        bkWorldOptSetDefault(bkWorld_Select, &opt);
        opt.mIsUseSignalHandler = uFalse;
        char  a0[] = "atrctest";
        char* argv[] = {a0, nullptr};
        g_World = nullptr;
        ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld), bkRtn_SUCCESS);
        mObj.trcKeyFlag = uTrue;
        mObj.trcType = AS_TRC_SIP;
        strcpy(mObj.dtype[0], "SIP");
    }
    void TearDown() override
    {
        // The agent goes while its world still exists. Pointer and flag are reset by hand, since
        // they are globals that the next test, and calls made before start-up, look at.
        delete g_aTrcEntity;
        g_aTrcEntity = nullptr;
        g_trcIsSetup = uFalse;
        delete gWorld;
        gWorld = nullptr;
        g_World = nullptr;
        bkWorldSetClockFn(nullptr);
        bkWorldSetSelectFn(nullptr);
        trcSetSendFn(nullptr);
    }
    Boolean start(int maxJob = 80000)
    {
        // May be called more than once in a test; a further call finds the agent already there and
        // registers again.
        return trcInit2(&mBlk, gWorld, mEntity, &mMy, &mTrcb, &mObj, maxJob);
    }
    // Fake time forward in 100 ms passes.
    void advance(long ms)
    {
        // advance(4900) makes 49 passes. The clock moves before each pass, so a timer due within
        // the step fires in it; a time that is no multiple of 100 is rounded up.
        for (long t = 0; t < ms; t += 100) {
            gNowUs += 100000;
            bkWorldRun(gWorld);
        }
    }
    int countSent(xui32 id) const
    {
        int n = 0;
        for (const Sent& s : gSent)
            n += s.head.mMsgID == id;
        return n;
    }
    // A message as the trace manager (or another block) sends it.
    IpcMsg* msgFrom(xBlockID blk, xui32 id, const void* body, xui32 len, xui32 userParm = 0)
    {
        // One static buffer for all calls: a returned message is valid until the next call. Only
        // the head is cleared, so bytes past len may come from an earlier message.
        static IpcMsg m;
        memset(&m.mHead, 0, sizeof(m.mHead));
        m.mHead.mMsgID = id;
        m.mHead.mSrcID.value = ipcAddrValue(0, 3, kHost, blk, 0);
        m.mHead.mDestID.value = mMy.value;
        m.mHead.mUserParm = userParm;
        m.mHead.mBodyLen = len;
        memcpy(m.mBody, body, len);
        return &m;
    }
    void answerReg(Boolean ok, xi32 index)
    {
        MA_rsRegElemStruct rs{ok, index};
        trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, MA_rsRegElem, &rs, sizeof(rs)), nullptr);
    }
    // Sets a job; returns the answer.
    MA_rsSetTrcStruct setJob(xui32 jobId, const char* ptt, xi32 proto = PROTO_SIP, xi32 jobIdx = -1,
                             xui32 userParm = 7)
    {
        // jobIdx is the value a matching call gets as id.mask. Left at -1 it becomes the jobId;
        // the tests that need to tell jobs apart give their own.
        MA_rqSetTrcStruct rq;
        memset(&rq, 0, sizeof(rq));
        rq.jobId = jobId;
        rq.trcCond.jobIdx = jobIdx < 0 ? (xi32)jobId : jobIdx;
        rq.trcCond.protocol = proto;
        // A full field keeps no NUL.
        memcpy(rq.trcCond.pttId, ptt, strnlen(ptt, sizeof(rq.trcCond.pttId)));
        gSent.clear();
        trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, MA_rqSetTrc, &rq, sizeof(rq), userParm), nullptr);
        EXPECT_EQ(gSent.size(), 1u);
        // EXPECT does not stop the test, and back() on an empty vector is undefined, hence the
        // empty answer.
        return gSent.empty() ? MA_rsSetTrcStruct{} : bodyAs<MA_rsSetTrcStruct>(gSent.back());
    }
    // Takes the same way as setJob. Job id 0 is not one job: it clears them all.
    MA_rsResetTrcStruct resetJob(xui32 jobId, xui32 userParm = 9)
    {
        MA_rqResetTrcStruct rq;
        memset(&rq, 0, sizeof(rq));
        rq.jobId = jobId;
        gSent.clear();
        trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, MA_rqResetTrc, &rq, sizeof(rq), userParm),
                               nullptr);
        EXPECT_EQ(gSent.size(), 1u);
        return gSent.empty() ? MA_rsResetTrcStruct{} : bodyAs<MA_rsResetTrcStruct>(gSent.back());
    }
    Boolean match(const char* ptt, AS_TRC_CALL_ID* id, xi32 proto = PROTO_SIP, xui64 cid = 1)
    {
        AS_TRC_COND c;
        memset(&c, 0, sizeof(c));
        // The field was zeroed, and one byte is left out of the copy, so the name ends with a NUL.
        strncpy(c.pttId, ptt, sizeof(c.pttId) - 1);
        c.protocol = proto;
        return trcCond(&c, cid, id);
    }
};

TEST_F(ATrcTest, RegistrationRetriesEveryFiveSecondsUntilAnswered)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(mEntity->mUnknownMsgHandleFn, trcUnknownMsgHandlerFn);
    // The first registration goes out during the start, without a clock tick.
    ASSERT_EQ(gSent.size(), 1u);
    const Sent& r = gSent[0];
    EXPECT_EQ(r.head.mMsgID, MA_rqRegElem);
    EXPECT_EQ(r.head.mSrcID.value, mMy.value);
    EXPECT_EQ(r.head.mDestID.value, mTrcb.value);
    EXPECT_EQ(r.head.mSeqNum, 0u);
    EXPECT_EQ(r.head.mUserParm, 0u);
    ASSERT_EQ(r.head.mBodyLen, 192u);
    auto rq = bodyAs<MA_rqRegElemStruct>(r);
    EXPECT_EQ(rq.entId, mMy.value);
    EXPECT_EQ(rq.sysId, 0u);
    EXPECT_STREQ(rq.sysName, "");
    EXPECT_EQ(rq.trcInter.trcKeyFlag, uTrue);
    EXPECT_EQ(rq.trcInter.trcType, AS_TRC_SIP);
    EXPECT_STREQ(rq.trcInter.dtype[0], "SIP");
    EXPECT_EQ(ntraceRecInitCount(), 1);
    EXPECT_EQ(ntraceRecInitArg(0), 8750);
    EXPECT_EQ(ntraceRecInitArg(1), 0);

    // A job set between two retries is gone after the next one.
    EXPECT_TRUE(setJob(3000042, "sip:a").result);
    gSent.clear();
    // 4900 ms stay short of the period; 200 more pass 5 s, and the 5000 after that pass 10 s,
    // which makes two retries in all.
    advance(4900);
    EXPECT_EQ(gSent.size(), 0u);
    advance(200);
    EXPECT_EQ(countSent(MA_rqRegElem), 1);
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
    advance(5000);
    EXPECT_EQ(countSent(MA_rqRegElem), 2);

    answerReg(uTrue, 3);
    EXPECT_TRUE(g_aTrcEntity->mRegStatus);
    EXPECT_EQ(g_aTrcEntity->mTrcIndex, 3);
    gSent.clear();
    advance(15000);
    EXPECT_EQ(gSent.size(), 0u) << "the next tick ends the timer";

    // A negative answer changes nothing, registered or not.
    answerReg(uFalse, 5);
    EXPECT_TRUE(g_aTrcEntity->mRegStatus);
    EXPECT_EQ(g_aTrcEntity->mTrcIndex, 3);
    EXPECT_EQ(ntraceRecInitCount(), 1);
}

// Each start's registration is told whole; the retry every 5 s is limited
// while it ends as the one before, and told whole when that changes.
TEST_F(ATrcTest, StartsToldWholeRetriesOnlyWhenTheyChange)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(start());
    EXPECT_EQ(mLog.count("<trcClean> Clean ATrcDataUId"), 2) << mLog.text();

    const char fail[] = "<trc_rqRegElem> Msg Sending Fail";
    gSendRtn = ipcRtn_BADVAL;
    for (int i = 0; i < 4; i++)
        advance(5000);
    uLogTallyFlush();
    // Four failures leave one or two whole lines; the others are summed up in the "more like this"
    // line.
    const int failed = mLog.count(fail);
    EXPECT_GE(failed, 1) << mLog.text();
    EXPECT_LE(failed, 2) << mLog.text();
    EXPECT_LE(mLog.count("<trcClean> Clean ATrcDataUId"), 3) << mLog.text();
    EXPECT_TRUE(mLog.has("more like this")) << mLog.text();

    // One good retry between failures is a change, so the next failure is told whole again:
    // exactly one line more.
    gSendRtn = ipcRtn_SUCCESS;
    advance(5000);
    gSendRtn = ipcRtn_BADVAL;
    advance(5000);
    EXPECT_EQ(mLog.count(fail), failed + 1) << mLog.text();
}

TEST_F(ATrcTest, SecondStartKeepsStateTakesNewAddresses)
{
    ASSERT_TRUE(start(100));
    answerReg(uTrue, 1);
    EXPECT_TRUE(setJob(1000001, "sip:x").result);
    AS_TRC_INTEREST other{};
    other.trcType = AS_TRC_DIAM;
    IpcPhysicalID my2 = ipcAddrOf<IpcPhysicalID>(ipcAddrValue(0, 15, kHost, kBlkZove, 1));
    gSent.clear();
    ASSERT_TRUE(trcInit2(&mBlk, gWorld, mEntity, &my2, &mTrcb, &other, 5));
    // The restart drops jobs and registration and takes the new address, yet the agent stays on
    // the first interest: trcType remains AS_TRC_SIP although AS_TRC_DIAM was given.
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
    EXPECT_FALSE(g_aTrcEntity->mRegStatus);
    EXPECT_EQ(g_aTrcEntity->mMyIpcID.value, my2.value);
    EXPECT_EQ(g_aTrcEntity->mObj.trcType, AS_TRC_SIP);
    ASSERT_EQ(countSent(MA_rqRegElem), 1);
    EXPECT_EQ(bodyAs<MA_rqRegElemStruct>(gSent[0]).entId, my2.value);
    EXPECT_EQ(ntraceRecInitCount(), 2);
}

TEST_F(ATrcTest, StartWithBlockDescriptorSkipsLibraryInit)
{
    BlkEntity blk{};
    blk.mBkWorld = gWorld;
    blk.mIpcEntity = mEntity;
    blk.mBlkId = kBlkZove;
    blk.mHostId = kHost;
    // The count of 1 further down shows that this refused call sent nothing.
    EXPECT_FALSE(trcInit(nullptr, &mMy, &mTrcb, &mObj, 10));
    EXPECT_TRUE(mLog.has("<trcInit> param is NULL"));
    ASSERT_TRUE(trcInit(&blk, &mMy, &mTrcb, &mObj, 10));
    EXPECT_EQ(countSent(MA_rqRegElem), 1);
    // trcInit leaves the trace library alone; trcInit2 is the start that sets it up.
    EXPECT_EQ(ntraceRecInitCount(), 0);
}

TEST_F(ATrcTest, SetAndResetJobs)
{
    ASSERT_TRUE(start());
    struct {
        xui32       jobId;
        Boolean     ok;
        const char* reason;
    } sets[] = {
        {3000042, uTrue, ""},
        {1080000, uTrue, ""},
        {42, uTrue, ""}, // below one million: index 0
        {0, uTrue, ""},  // logged as invalid, index 0
        {1080001, uFalse, "JobId(1080001) is out of range"},
    };
    for (auto& c : sets) {
        MA_rsSetTrcStruct rs = setJob(c.jobId, "sip:a", PROTO_SIP, -1, 1234);
        EXPECT_EQ(rs.jobId, c.jobId);
        EXPECT_EQ(rs.result, c.ok) << c.jobId;
        EXPECT_STREQ(rs.reason, c.reason);
        ASSERT_FALSE(gSent.empty());
        EXPECT_EQ(gSent[0].head.mMsgID, MA_rsSetTrc);
        EXPECT_EQ(gSent[0].head.mBodyLen, 136u);
        EXPECT_EQ(gSent[0].head.mUserParm, 1234u);
        EXPECT_EQ(gSent[0].head.mDestID.value, mTrcb.value);
    }
    EXPECT_EQ(g_aTrcEntity->mJobID[42] != 0, true);
    // The four accepted ids are all held, though 42 and 0 both count as index 0.
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 4u);

    // 777 is a valid index, but no such job is held, so the refusal differs from the range message
    // below.
    MA_rsResetTrcStruct rs = resetJob(5000777, 55);
    EXPECT_FALSE(rs.result);
    EXPECT_STREQ(rs.reason, "Invalid Trace JobID");
    EXPECT_EQ(gSent[0].head.mUserParm, 55u);
    EXPECT_EQ(gSent[0].head.mBodyLen, 140u);
    EXPECT_EQ(rs.regSys, 0u);
    rs = resetJob(2080001);
    EXPECT_FALSE(rs.result);
    EXPECT_STREQ(rs.reason, "JobId(2080001) is out of range");
    rs = resetJob(3000042);
    EXPECT_TRUE(rs.result);
    EXPECT_STREQ(rs.reason, "");
    EXPECT_EQ(g_aTrcEntity->mJobID[42], 0u);
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 3u);
    // Id 0 resets every job, not only the one set under 0: three are held before it and none
    // after.
    rs = resetJob(0);
    EXPECT_TRUE(rs.result);
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
}

TEST_F(ATrcTest, JobIdsOfOneIndexStayApart)
{
    ASSERT_TRUE(start());
    AS_TRC_CALL_ID id{};
    // 1000042 and 2000042 share index 42; each reset removes its own job.
    EXPECT_TRUE(setJob(1000042, "sip:one", PROTO_SIP, 1).result);
    EXPECT_TRUE(setJob(2000042, "sip:two", PROTO_SIP, 2).result);
    EXPECT_TRUE(resetJob(1000042).result);
    EXPECT_FALSE(match("sip:one", &id));
    EXPECT_TRUE(match("sip:two", &id));
    EXPECT_TRUE(setJob(1000042, "sip:one", PROTO_SIP, 1).result);
    EXPECT_TRUE(resetJob(2000042).result);
    EXPECT_TRUE(match("sip:one", &id));
    EXPECT_FALSE(match("sip:two", &id));

    // An id set twice is held once, with the newer record, and one reset clears it.
    EXPECT_TRUE(setJob(1000042, "sip:new", PROTO_SIP, 3).result);
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 1u);
    EXPECT_TRUE(match("sip:new", &id));
    EXPECT_EQ(id.mask, 3u);
    EXPECT_TRUE(resetJob(1000042).result);
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
    // Nothing is left under this id, so a second reset is refused.
    EXPECT_FALSE(resetJob(1000042).result);
}

TEST_F(ATrcTest, TableGrowsPastItsSize)
{
    // The size given at the start is only a starting size: with 2, five jobs are still accepted.
    ASSERT_TRUE(start(2));
    for (xui32 i = 1; i <= 5; i++)
        EXPECT_TRUE(setJob(1000000 + i, "sip:a").result);
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 5u);
}

TEST_F(ATrcTest, MatchingCalls)
{
    // Marker values for mask, callKey and callTime that show what a failed match touches. Before
    // the start it changes nothing and mask stays 7; after it, a miss sets mask to 0 and leaves
    // the other two.
    AS_TRC_CALL_ID id{7, 8, 9};
    g_logLev |= LOG_DEB1;
    EXPECT_FALSE(match("sip:alice", &id)) << "before start-up";
    EXPECT_EQ(id.mask, 7u);
    EXPECT_TRUE(mLog.has("<trccond> g_trcIsSetup(0)"));
    EXPECT_FALSE(trcCond(nullptr, 1, &id));

    ASSERT_TRUE(start());
    EXPECT_TRUE(setJob(1000005, "sip:bob", PROTO_SIP, 55).result);
    // protocol is a set of bits: a job for SIP and HTTP also takes a SIP call.
    EXPECT_TRUE(setJob(1000006, "sip:alice", PROTO_SIP | PROTO_HTTP, 66).result);
    EXPECT_TRUE(setJob(1000007, "sip:ali", PROTO_SIP, 77).result);
    EXPECT_TRUE(setJob(1000008, "sip:carol", PROTO_DIAMETER, 88).result);
    struct {
        const char* ptt;
        Boolean     hit;
        xui32       mask;
    } cases[] = {
        {"SIP:Alice1", uTrue, 66},  // case ignored, prefix; the lower id wins over "sip:ali"
        {"sip:alic", uTrue, 77},    // shorter than "sip:alice": only the shorter job
        {"sip:carol", uFalse, 0},   // diameter job
        {"sip:dave", uFalse, 0},
    };
    for (auto& c : cases) {
        AS_TRC_CALL_ID t{5, 6, 7};
        EXPECT_EQ(match(c.ptt, &t), c.hit) << c.ptt;
        EXPECT_EQ(t.mask, c.mask) << c.ptt;
        if (!c.hit) {
            EXPECT_EQ(t.callKey, 6u);
            EXPECT_EQ(t.callTime, 7u);
        }
    }
    EXPECT_TRUE(setJob(1000009, "sip:alice12", PROTO_SIP, 99).result);
    EXPECT_TRUE(resetJob(1000006).result);
    EXPECT_TRUE(resetJob(1000007).result);
    // Left are "sip:bob", the diameter job and "sip:alice12". The last is longer than
    // "SIP:Alice1", and a job name has to be a prefix of the party id, so nothing matches.
    EXPECT_FALSE(match("SIP:Alice1", &id));

    // A 64-byte party id without terminator is read within its field.
    MA_rqSetTrcStruct rq;
    memset(&rq, 0, sizeof(rq));
    rq.jobId = 1000010;
    rq.trcCond.jobIdx = 10;
    rq.trcCond.protocol = PROTO_SIP;
    // Every byte is filled, so a read that looked for a NUL would run past the field.
    memset(rq.trcCond.pttId, 'x', sizeof(rq.trcCond.pttId));
    trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, MA_rqSetTrc, &rq, sizeof(rq)), nullptr);
    AS_TRC_COND c;
    memset(c.pttId, 'x', sizeof(c.pttId));
    c.protocol = PROTO_SIP;
    EXPECT_TRUE(trcCond(&c, 1, &id));
    EXPECT_EQ(id.mask, 10u);
}

TEST_F(ATrcTest, CallKeyIsTheUnmaskedFormula)
{
    // Has to be set before start, which hands mBlk to the agent.
    mBlk = {0x12, 0xAB};
    ASSERT_TRUE(start());
    // Index -1 is stored as it comes and puts ones in all four top bits of the key.
    answerReg(uTrue, -1);
    // An empty job name is a prefix of any party id.
    EXPECT_TRUE(setJob(1000001, "", PROTO_SIP, 1).result);
    AS_TRC_CALL_ID id{};
    ASSERT_TRUE(match("anyone", &id, PROTO_SIP, 0x12345678));
    // The parts are joined with OR and none is masked first, so they overlap: 0x12345678 with
    // 0xF0000000 gives 0xF2345678, with 0xAB000000 0xFB345678, and with 0x00120000 0xFB365678.
    xui32 want = 0x12345678u | (0xFFFFFFFFu << 28) | (0xABu << 24) | (0x12u << 16);
    EXPECT_EQ(id.callKey, want);
    EXPECT_GT(id.callTime, 0u);
}

TEST_F(ATrcTest, HookChecksSenderAndBodies)
{
    ASSERT_TRUE(start());
    // Trace messages from another block: no job, no answer, earlier hook.
    MA_rqSetTrcStruct set{};
    set.jobId = 1000001;
    MA_rqResetTrcStruct rst{};
    MA_rsRegElemStruct reg{uTrue, 4};
    struct {
        xui32       id;
        const void* body;
        xui32       len;
    } trace[] = {{MA_rqSetTrc, &set, sizeof(set)}, {MA_rqResetTrc, &rst, sizeof(rst)}, {MA_rsRegElem, &reg, sizeof(reg)}};
    gSent.clear();
    for (auto& t : trace) {
        IpcMsg* m = msgFrom(kBlkOther, t.id, t.body, t.len);
        int     before = gPrev.calls;
        // 0x10 and 0x20 are markers, not real objects; they only have to reach the earlier hook
        // unchanged.
        trcUnknownMsgHandlerFn(mEntity, (IpcConn*)0x10, m, (void*)0x20);
        EXPECT_EQ(gPrev.calls, before + 1);
        EXPECT_EQ(gPrev.msg, m);
        EXPECT_EQ(gPrev.conn, (IpcConn*)0x10);
        EXPECT_EQ(gPrev.user, (void*)0x20);
    }
    // No answer, no job and no registration: the sender was checked before the body was acted on.
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
    EXPECT_FALSE(g_aTrcEntity->mRegStatus);

    // Other ids reach the earlier hook with the same four arguments.
    IpcMsg* m = msgFrom(kBlkTrcb, 0x01000001, "x", 1);
    trcUnknownMsgHandlerFn(mEntity, (IpcConn*)0x30, m, (void*)0x40);
    EXPECT_EQ(gPrev.entity, mEntity);
    EXPECT_EQ(gPrev.conn, (IpcConn*)0x30);
    EXPECT_EQ(gPrev.user, (void*)0x40);

    // Short bodies are dropped unanswered, one line each.
    mLog.clear();
    struct {
        xui32 id;
        xui32 len;
    } shortOnes[] = {{MA_rsRegElem, 7}, {MA_rqSetTrc, 195}, {MA_rqResetTrc, 259}};
    char zero[300] = {};
    for (auto& s : shortOnes)
        trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, s.id, zero, s.len), nullptr);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(mLog.count("short body"), 3);
    EXPECT_FALSE(g_aTrcEntity->mRegStatus);
}

TEST_F(ATrcTest, WithoutEarlierHookOthersAreDropped)
{
    // Set before start, so the agent finds no earlier hook to pass messages on to.
    mEntity->mUnknownMsgHandleFn = nullptr;
    ASSERT_TRUE(start());
    gSent.clear();
    MA_rqSetTrcStruct set{};
    set.jobId = 1000001;
    mLog.clear();
    trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkOther, MA_rqSetTrc, &set, sizeof(set)), nullptr);
    trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, 0x01000001, "x", 1), nullptr);
    // Both kinds are logged and dropped: a trace message from the wrong block and an id that is
    // not a trace message.
    EXPECT_EQ(mLog.count("dropped"), 2);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ATrcTest, FailedRetryStartNeverChainsToItself)
{
    ASSERT_TRUE(start());
    // A timer service that is closing takes no timer: step 10 fails.
    g_aTrcEntity->mPTmEntity->mClosePending = uTrue;
    // The agent's handler is already in the endpoint from the first start. Further starts meet it
    // there and must not store it as the earlier hook, or a foreign message would make the handler
    // call itself without end.
    EXPECT_FALSE(start());
    g_aTrcEntity->mPTmEntity->mClosePending = uFalse;
    EXPECT_TRUE(mLog.has("TRACE REGISTRATION FAIL !!!"));
    start();
    start();
    EXPECT_EQ(mEntity->mUnknownMsgHandleFn, trcUnknownMsgHandlerFn);
    gPrev = Prev();
    trcUnknownMsgHandlerFn(mEntity, nullptr, msgFrom(kBlkTrcb, 0x01000002, "y", 1), nullptr);
    // The foreign message reached prevHook once, so the chain still ends there.
    EXPECT_EQ(gPrev.calls, 1);
}

TEST_F(ATrcTest, ReportsReachTheLibrary)
{
    AS_TRC_CALL_ID id{0, 0, 0};
    std::string    longIp(300, '1');
    struct {
        BkIPvMode   ip;
        xi32        mode;
        const char* local;
        const char* remote;
        trace_dir   dir;
        const char* wantLocal;
        const char* wantRemote;
    } cases[] = {
        {bkIPvModeAll, 1, "10.0.0.1", "10.0.0.2", DIR_RECV, "10.0.0.1:5060", "10.0.0.2:5070"},
        {bkIPvModeV4, 2, "10.0.0.1", "10.0.0.2", DIR_SEND, "10.0.0.1:5060", "10.0.0.2:5070"},
        {bkIPvModeV6, 0, "::1", "::2", DIR_UNKNOWN, "[::1]:5060", "[::2]:5070"},
        {bkIPvModeAll, 3, nullptr, "h", DIR_UNKNOWN, "", "h:5070"},
    };
    // Modes 1 and 2 give the two directions, 0 and 3 DIR_UNKNOWN. The last case has no local
    // address, so its port 5060 is missing too.
    for (auto& c : cases) {
        ntraceRecReset();
        EXPECT_TRUE(sipTrcReport(c.ip, 1, &id, c.mode, 1, c.local, 5060, c.remote, 5070, "INVITE sip:b SIP/2.0",
                                 "INVITE sip:b SIP/2.0\r\n\r\n"));
        ASSERT_EQ(ntraceRecCount(), 1u);
        const NtraceRec* r = ntraceRecGet(0);
        EXPECT_EQ(r->dir, c.dir);
        EXPECT_EQ(r->proto, PROTO_SIP);
        EXPECT_EQ(r->mask, 0u);
        EXPECT_STREQ(r->local, c.wantLocal);
        EXPECT_STREQ(r->remote, c.wantRemote);
        // The 20 characters of the request line; the detail adds two line ends and has 24.
        EXPECT_EQ(r->briefLen, 20u);
        EXPECT_EQ(r->detailLen, 24u);
    }
    ntraceRecReset();
    EXPECT_TRUE(sipTrcReport(1, &id, 1, 1, longIp.c_str(), 1, "h", 2, "b", "d"));
    ASSERT_EQ(ntraceRecCount(), 1u);
    // 300 digits fill the buffer, so the text is cut at 127 and the port no longer shows.
    EXPECT_EQ(strlen(ntraceRecGet(0)->local), 127u);

    ntraceRecReset();
    EXPECT_FALSE(sipTrcReport(1, nullptr, 1, 1, "a", 1, "b", 2, "x", "y"));
    EXPECT_FALSE(diamTrcReport(1, &id, 1, 1, "a", 1, "", 2, "x", "y"));
    EXPECT_FALSE(dnsTrcReport(1, &id, 1, 1, "a", 1, "b", 2, "e", "", nullptr, "s", "x", "y"));
    EXPECT_FALSE(diamTrcReport(1, &id, 1, 1, "a", "b", "e", "x", "y"));
    EXPECT_EQ(ntraceRecCount(), 0u);
    // One non-empty value of the two is enough, and the local address may be null.
    EXPECT_TRUE(dnsTrcReport(1, &id, 2, 1, nullptr, 1, "b", 53, "e", "", "cd", "s", "x", "y"));
    EXPECT_TRUE(diamTrcReport(bkIPvModeV6, 1, &id, 1, 1, "a", 1, "b", 3868, "x", "y"));
    ASSERT_EQ(ntraceRecCount(), 2u);
    EXPECT_EQ(ntraceRecGet(0)->proto, PROTO_UNKNOWN);
    EXPECT_EQ(ntraceRecGet(1)->proto, PROTO_DIAMETER);
    EXPECT_STREQ(ntraceRecGet(1)->remote, "[b]:3868");
    EXPECT_TRUE(vupaTrcReport(PROTO_HTTP, DIR_SEND, &id, "l", "r", "x", "y"));
    EXPECT_STREQ(ntraceRecGet(2)->local, "l");
    EXPECT_TRUE(sipTrcSetID(1, nullptr, nullptr, nullptr));
}

TEST_F(ATrcTest, TraceRecords)
{
    // In the order mask, callKey, callTime; the mask is the jobId of the record.
    AS_TRC_CALL_ID id{1000042, 0x0AB10001, 5};
    AS_TRC_HEAD    head;
    ASSERT_TRUE(sipTrcSetHead(&head, 1, "host1", "ent"));
    EXPECT_FALSE(trcLog(&id, 1, &head, "b", "d")) << "before start-up";
    ASSERT_TRUE(start());
    gSent.clear();

    // Pieces: time and event of the first.
    ASSERT_TRUE(trcLog(&id, 2, TRC_BWT, &head, "%s", "a"));
    // Read while the record is still being built, because a successful send clears it.
    timeval first = g_aTrcEntity->mTrcData->msgTime;
    gNowUs += 3000000;
    ASSERT_TRUE(trcLog(&id, 3, TRC_BWT, &head, "%s", "b"));
    ASSERT_TRUE(trcLog(&id, 3, TRC_DET, &head, "%s", "c"));
    ASSERT_EQ(gSent.size(), 1u);
    const Sent& s = gSent[0];
    EXPECT_EQ(s.head.mMsgID, MA_nfTrcData);
    EXPECT_EQ(s.head.mBodyLen, 937u);
    auto d = bodyAs<MA_nfTrcDataType>(s);
    EXPECT_STREQ(d.msgBrief, "ab");
    EXPECT_EQ(d.msgDetailLen, 1);
    EXPECT_EQ(s.body[MA_TRC_DATA_DETAIL_OFF], 'c');
    EXPECT_EQ(d.eventType, 2u);
    EXPECT_EQ(d.msgTime.tv_sec, first.tv_sec);
    EXPECT_EQ(d.jobId, 1000042u);
    EXPECT_EQ(d.trcType, AS_TRC_SIP);
    EXPECT_STREQ(d.msgHead.prot, "SIP");
    EXPECT_STREQ(d.msgHead.hostname, "host1");
    EXPECT_EQ(g_aTrcEntity->mBrfOffset, 0u);
    EXPECT_EQ(g_aTrcEntity->mDetOffset, 0u);

    // One call: an invalid event sends nothing; percent signs travel as they are.
    gSent.clear();
    EXPECT_FALSE(trcLog(&id, 4, &head, "b", "d"));
    EXPECT_TRUE(gSent.empty());
    // This overload copies its texts. Taken as a format, "%s%n" would read arguments that are not
    // there.
    ASSERT_TRUE(trcLog(&id, 1, &head, "%s%n", "det"));
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_STREQ(bodyAs<MA_nfTrcDataType>(gSent[0]).msgBrief, "%s%n");

    // Long texts are cut to what a message body holds.
    gSent.clear();
    std::string brief(600, 'B'), detail(70000, 'D');
    ASSERT_TRUE(trcLog(&id, 1, &head, brief.c_str(), detail.c_str()));
    ASSERT_TRUE(trcLog(&id, 1, TRC_BWT, &head, "%s", brief.c_str()));
    ASSERT_TRUE(trcLog(&id, 1, TRC_DWT, &head, "%s", detail.c_str()));
    // The detail area is already full, so this call adds nothing and only sends.
    ASSERT_TRUE(trcLog(&id, 1, TRC_DET, &head, "%s", detail.c_str()));
    ASSERT_EQ(gSent.size(), 2u);
    for (const Sent& x : gSent) {
        auto r = bodyAs<MA_nfTrcDataType>(x);
        EXPECT_EQ(strlen(r.msgBrief), 512u);
        EXPECT_EQ(r.msgDetailLen, ATRC_DETAIL_MAX);
        // The fixed part and a full detail fill a message body exactly, so ATRC_DETAIL_MAX cannot
        // grow on its own.
        EXPECT_EQ(x.head.mBodyLen, IPC_CONN_BODY_MAX);
    }

    // Refused: an index above 80000, no job, bad type.
    AS_TRC_CALL_ID bad{2080001, 0, 0};
    AS_TRC_CALL_ID none{0, 0, 0};
    gSent.clear();
    EXPECT_FALSE(trcLog(&bad, 1, &head, "b", "d"));
    EXPECT_FALSE(trcLog(&none, 1, &head, "b", "d"));
    EXPECT_FALSE(trcLog(&id, 1, (TrcLogType)9, &head, "%s", "x"));
    EXPECT_TRUE(gSent.empty());
    AS_TRC_CALL_ID small{42, 0, 0};
    EXPECT_TRUE(trcLog(&small, 1, &head, "b", "d"));

    // A failed send keeps the pending text.
    gSendRtn = ipcRtn_BADVAL;
    EXPECT_FALSE(trcLog(&id, 1, TRC_BRF, &head, "%s", "p"));
    gSendRtn = ipcRtn_SUCCESS;
    gSent.clear();
    EXPECT_TRUE(trcLog(&id, 1, TRC_BRF, &head, "%s", "q"));
    EXPECT_STREQ(bodyAs<MA_nfTrcDataType>(gSent.back()).msgBrief, "pq");
}

TEST_F(ATrcTest, HeadsAndPartyIds)
{
    AS_TRC_HEAD h;
    EXPECT_FALSE(diamTrcSetHead(nullptr, 1, "h", "e"));
    EXPECT_FALSE(dnsTrcSetHead(&h, 1, "h", nullptr));
    std::string longEnt(50, 'e');
    ASSERT_TRUE(diamTrcSetHead(&h, 2, "", longEnt.c_str()));
    EXPECT_STREQ(h.prot, "DIA");
    // 50 characters are cut to the field's 31 and a NUL.
    EXPECT_EQ(strlen(h.ent), 31u);
    EXPECT_STREQ(h.hostname, "");

    // Lengths on both sides of the 32-byte result buffer: a user part is cut to 31, a number of 31
    // digits just fits and one of 32 gives nothing.
    std::string at40 = "sip:" + std::string(40, 'u') + "@host";
    std::string tel31 = "tel:" + std::string(31, '1');
    std::string tel32 = "tel:" + std::string(32, '1');
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"sip:alice@host", "alice"},
        {"tel:12345", "12345"},
        {"SIP:alice@host", "SIP:alice"},
        {at40, std::string(31, 'u')},
        {tel31, std::string(31, '1')},
        {tel32, ""},
        {"tel:1@x", "1@x"},
    };
    // The text is copied into a std::string at once, since parseDn returns the same buffer each
    // time.
    for (auto& c : cases)
        EXPECT_EQ(std::string(parseDn(c.in.c_str())), c.out) << c.in;
}

} // namespace
