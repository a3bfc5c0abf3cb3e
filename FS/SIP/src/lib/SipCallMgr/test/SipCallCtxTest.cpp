// Call context operations on a pool of the test's own: ids of reused slots,
// state and release cause, times, the dialog table with counts written by
// others, and a removal racing another instance for the freed slot.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>

#include "SipCallTestUtil.h"
#include "UTestSupport.h"

namespace {

using namespace calltest;

// The tests take call contexts from a shared memory pool, run the sipCall functions on them and
// read the fields straight back. The clock the library sees is gNow, so ids and recorded times are
// exact and move only when a test moves them. A test opens its Pool before it calls take(),
// because contexts live in that pool. The last test forks a child that uses the same segment, with
// two pipes fixing the order of steps.
timeval gNow{1700000000, 0};
int     fakeClock(timeval* tv)
{
    *tv = gNow;
    return 0;
}

class SipCallCtxOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removal comes before the test rather than after it, so a run that died midway leaves no
        // used slots for the next one.
        removeSeg(kKey);
        // Tests advance gNow, and the id expected in the first test is worked out from exactly
        // this second.
        gNow = timeval{1700000000, 0};
        sipUtilSetTimeOfDayFn(fakeClock);
    }
    void TearDown() override { sipUtilSetTimeOfDayFn(nullptr); }

    // Instance 4 is fixed here and shows up again in instId and in the second byte of the expected
    // id. A failed take is recorded without ending the test.
    SipCallCtx* take(xui8 clust = 1)
    {
        SipCallCtx* c = nullptr;
        EXPECT_TRUE(sipCallGetCtx(clust, 4, &c));
        return c;
    }
};

TEST_F(SipCallCtxOps, NewCallsCarryTheirSlotAndAReusedSlotForgetsTheOldId)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(1, {5}), uTrue));
    SipCallCtx* a = take(5);
    ASSERT_NE(a, nullptr);
    SipCallId old = a->callId;
    // Cluster 5 fills the top byte, instance 4 the next, then come the low 16 bits of the second
    // and 1 in the low half. 1700000000 is 0x6553F100, so the id is 0x0504F10000000001.
    EXPECT_EQ(old, (5ull << 56) | (4ull << 48) | ((1700000000ull & 0xFFFF) << 32) | 1u);
    EXPECT_EQ(a->clustId, 5);
    EXPECT_EQ(a->instId, 4);
    ASSERT_TRUE(sipCallRemoveCtx(a, uTrue));
    EXPECT_EQ(a->callId, 0u);
    // The time part goes from 0xF100 to 0xF101, so the new id differs from the old one although
    // cluster, instance and slot are the same.
    gNow.tv_sec++;
    SipCallCtx* b = take(5);
    ASSERT_EQ(b, a) << "the one slot again";
    SipCallCtx* found = nullptr;
    EXPECT_FALSE(sipCallFindCtx(old, &found));
    EXPECT_TRUE(sipCallFindCtx(b->callId, &found));
    EXPECT_EQ(found, b);
    // A stale id must not remove the call now in its slot. The refused take below confirms that b
    // still holds it.
    EXPECT_FALSE(sipCallRemoveCtx(old, uTrue));
    SipCallCtx* full = nullptr;
    EXPECT_FALSE(sipCallGetCtx(5, 4, &full)) << "the one slot is taken";
}

TEST_F(SipCallCtxOps, InitFillsTheFirstDialogAndTheManagersParameters)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(2, {1}), uTrue));
    SipCallParm parm{};
    sipCallGetDefaultParm(&parm);
    parm.mMinSE = 1800;
    g_sipCallCtxEnv.mCcParm = &parm;
    SipCallCtx* c = take();
    // Dialog id 0 is refused, and the same context can still be initialised afterwards.
    EXPECT_FALSE(sipCallInitCtx(c, sipCallType_Term, 0, sipCallState_Null, "to", "from"));
    ASSERT_TRUE(sipCallInitCtx(c, sipCallType_Term, 0x77, sipCallState_Null, "to", "from"));
    EXPECT_EQ(c->callType, sipCallType_Term);
    EXPECT_EQ(c->dlgInfo.mDlgCnt, 1);
    EXPECT_EQ(c->dlgInfo.dlgList[0].mDlgId, 0x77u);
    EXPECT_STREQ(c->dlgInfo.dlgList[0].mTag, "to");
    EXPECT_STREQ(c->dlgInfo.dlgList[0].mServeTag, "from");
    EXPECT_EQ(c->callTime.time[sipCallTimeId_Attempt].tv_sec, gNow.tv_sec);
    EXPECT_EQ(c->ccParm.mMinSE, 1800u);
    EXPECT_EQ(c->flags, 0u);
    // parm lives on this test's stack, so the global pointer must not outlast it.
    g_sipCallCtxEnv.mCcParm = nullptr;
}

TEST_F(SipCallCtxOps, StateReleaseCauseAndTimes)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(8, {1}), uTrue));
    SipCallCtx* c = take();
    {
        // The capture takes all levels and modules, so empty text means that setting Null on a
        // fresh call logs nothing.
        ULogCapture log("callctx", ULogCapture::kAllLevels, ~0u);
        sipCallSetState(c, sipCallState_Null);
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(c->flags, 0u);
    }
    struct {
        SipCallState s;
        bool         terminating;
    } states[] = {{sipCallState_Trying, false},   {sipCallState_Confirmed, false},
                  {sipCallState_Rejected, true},  {sipCallState_Canceled, true},
                  {sipCallState_Released, true},  {sipCallState_Challenging, false}};
    for (auto& s : states) {
        // State and flags are reset for each row. Otherwise Challenging, which follows Released,
        // would start with the terminating flag already set.
        c->callState = sipCallState_Null;
        c->flags = 0;
        sipCallSetState(c, s.s);
        EXPECT_EQ(c->callState, s.s);
        EXPECT_EQ(sipCallFlagIsSet(c->flags, sipCallFlag_isTerminating), s.terminating ? uTrue : uFalse)
            << STR_SipCallState(s.s);
    }

    // An Unknown cause records its location but does not block a later one. Local/Cancel replaces
    // it, and then Remote/Bye changes nothing: the first known cause stays.
    sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Unknown);
    EXPECT_EQ(c->relLoc, sipCallRelLoc_Remote);
    sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Cancel);
    sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Bye);
    EXPECT_EQ(c->relLoc, sipCallRelLoc_Local);
    EXPECT_EQ(c->relCause, sipCallRelCause_Cancel);

    // With uFalse a time already set is kept: Alert stays at 1700000000 although the clock has
    // moved on 7 seconds. With uTrue it becomes 1700000007.
    sipCallSetTime(c, sipCallTimeId_Alert, uFalse);
    gNow.tv_sec += 7;
    sipCallSetTime(c, sipCallTimeId_Alert, uFalse);
    EXPECT_EQ(c->callTime.time[sipCallTimeId_Alert].tv_sec, gNow.tv_sec - 7);
    sipCallSetTime(c, sipCallTimeId_Alert, uTrue);
    EXPECT_EQ(c->callTime.time[sipCallTimeId_Alert].tv_sec, gNow.tv_sec);
    SipCallTime before = c->callTime;
    // The end marker is not a time of its own, so even a forced write must leave the whole
    // structure unchanged.
    sipCallSetTime(c, sipCallTimeId_Max, uTrue);
    EXPECT_EQ(memcmp(&before, &c->callTime, sizeof(before)), 0);
}

TEST_F(SipCallCtxOps, DialogSlotsAndForksSharingATag)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(8, {1}), uTrue));
    SipCallCtx* c = take();
    ASSERT_TRUE(sipCallInitCtx(c, sipCallType_Orig, 0x10, sipCallState_Null, nullptr, nullptr));
    ASSERT_TRUE(sipCallSetDlgInfo(c, 1, 0x11, "same", "f1"));
    c->dlgInfo.mDlgCnt = 2;
    xui8 idx = 9;
    // Id 0 asks for a free slot. With slots 0 and 1 filled it yields 2 and raises the count from 2
    // to 3; a nonzero id looks up the slot that holds it.
    ASSERT_TRUE(sipCallGetDlgIdx(c, &idx, 0));
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(c->dlgInfo.mDlgCnt, 3);
    ASSERT_TRUE(sipCallSetDlgInfo(c, 2, 0x12, "same", "f2"));
    ASSERT_TRUE(sipCallGetDlgIdx(c, &idx, 0x12));
    EXPECT_EQ(idx, 2);

    SipDlgId id = 0;
    EXPECT_TRUE(sipCallGetDlgId(c, "same", "f2", &id));
    EXPECT_EQ(id, 0x12u);
    EXPECT_TRUE(sipCallGetDlgId(c, "same", nullptr, &id));
    EXPECT_EQ(id, 0x11u) << "without the From tag, the first";
    // A From tag that matches no fork falls back to the first dialog with that To tag, as if none
    // were given.
    EXPECT_TRUE(sipCallGetDlgId(c, "same", "f9", &id));
    EXPECT_EQ(id, 0x11u);
    EXPECT_FALSE(sipCallGetDlgId(c, "SAME", nullptr, &id));
    xc8* tag = nullptr;
    ASSERT_TRUE(sipCalllGetDlgTag(c, 0x12, &tag));
    EXPECT_STREQ(tag, "same");

    // A tag as long as the stack reads is held whole; a longer one is
    // refused, never cut into one another fork could share.
    std::string longTag(65, 'x');
    EXPECT_FALSE(sipCallSetDlgInfo(c, 3, 0x13, longTag.c_str(), nullptr));
    EXPECT_FALSE(sipCallSetDlgInfo(c, 3, 0x13, "t3", longTag.c_str()));
    // A refusal for either tag leaves the slot unused, with no id written.
    EXPECT_EQ(c->dlgInfo.dlgList[3].mDlgId, 0u);
    // 64 characters is the longest tag accepted.
    longTag.pop_back();
    ASSERT_TRUE(sipCallSetDlgInfo(c, 3, 0x13, longTag.c_str(), longTag.c_str()));
    EXPECT_EQ(c->dlgInfo.dlgList[3].mTag, longTag);
    EXPECT_EQ(c->dlgInfo.dlgList[3].mServeTag, longTag);
    ASSERT_TRUE(sipCallSetDlgInfo(c, 4, 0x14, "t4", nullptr));
    EXPECT_FALSE(sipCallSetDlgInfo(c, 5, 0x15, "t5", nullptr));
    EXPECT_FALSE(sipCallGetDlgIdx(c, &idx, 0)) << "five used";

    ASSERT_TRUE(sipCallClrDlgInfo(c, 3));
    EXPECT_EQ(c->dlgInfo.dlgList[3].mDlgId, 0u);
    c->dlgInfo.mDlgCnt = 5;
    // Slot 2 is kept and the other ids are zeroed. Slot 3 was already cleared above, so the loop
    // checks only 0, 1 and 4.
    ASSERT_TRUE(sipCallDetermineDlg(c, 2));
    EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 2);
    for (int i : {0, 1, 4}) {
        EXPECT_EQ(c->dlgInfo.dlgList[i].mDlgId, 0u) << i;
    }
    EXPECT_EQ(c->dlgInfo.dlgList[2].mDlgId, 0x12u);
    EXPECT_STREQ(c->dlgInfo.dlgList[1].mTag, "same") << "tags stay";
}

TEST_F(SipCallCtxOps, CountsWrittenByOthersAreBounded)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(8, {1}), uTrue));
    SipCallCtx* c = take();
    ASSERT_TRUE(sipCallInitCtx(c, sipCallType_Orig, 0x10, sipCallState_Null, "t0", nullptr));
    // Where a sixth entry would lie: its tag over origReqUri, its id inside
    // fromCanUri. ASan does not watch inside a shared row, so only the result
    // shows a walk past five.
    xc8*     row = reinterpret_cast<xc8*>(c);
    size_t   sixth = offsetof(SipCallCtx, dlgInfo) + offsetof(SipCallDlgInfo, dlgList) + 5 * sizeof(SipCallDlgEntry);
    SipDlgId planted = 0x66;
    strcpy(row + sixth, "t6");
    memcpy(row + sixth + offsetof(SipCallDlgEntry, mDlgId), &planted, sizeof(planted));
    // Both values lie past the five slots. Read through the helpers, the count 9 becomes 5 and the
    // index 7 becomes 0.
    c->dlgInfo.mDlgCnt = 9;
    c->dlgInfo.mDetDlgIdx = 7;
    SipDlgId id = 0;
    xc8*     tag = nullptr;
    xui8     idx = 0;
    EXPECT_FALSE(sipCallGetDlgId(c, "t6", nullptr, &id));
    EXPECT_FALSE(sipCalllGetDlgTag(c, planted, &tag));
    EXPECT_FALSE(sipCallGetDlgIdx(c, &idx, planted));
    EXPECT_TRUE(sipCallGetDlgId(c, "t0", nullptr, &id));
    EXPECT_EQ(sipCallDlgCnt(c), 5);
    EXPECT_EQ(sipCallDetIdx(c), 0);
    ASSERT_TRUE(sipCallGetDlgIdx(c, &idx, 0));
    EXPECT_EQ(c->dlgInfo.mDlgCnt, 9) << "not raised further";
    EXPECT_TRUE(sipCallDetermineDlg(c, 0));
    // Clearing the other dialogs by the raw count of 9 would have zeroed the planted id.
    EXPECT_EQ(memcmp(row + sixth + offsetof(SipCallDlgEntry, mDlgId), &planted, sizeof(planted)), 0);
}

// Another instance takes the freed slot right after it is freed; the
// removal must not write into it afterwards.
SipCallId gNewId = 0;
Pipe*     gGo = nullptr;
Pipe*     gBack = nullptr;
// Runs inside the removal, once the slot is free. It wakes the child and blocks until the child
// reports its new id, so the overlap happens every time rather than by luck.
void      letOtherTake(SipCallId)
{
    gGo->putU64(1);
    gBack->getU64(&gNewId);
}

TEST_F(SipCallCtxOps, RemovalLeavesTheNextCallsIdInAFreedSlot)
{
    Pool p;
    ASSERT_TRUE(p.open(capa(1, {1}), uTrue));
    SipCallCtx* c = take();
    ASSERT_TRUE(sipCallInitCtx(c, sipCallType_Orig, 0x10, sipCallState_Null, nullptr, nullptr));
    Pipe  go, back;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The inherited attachment is this instance's own view of the segment.
        xui64 v = 0;
        if (!go.getU64(&v))
            _exit(1);
        // After the fork this changes only the child's copy of the clock. The new id gets a later
        // time part than the removed call's.
        gNow.tv_sec += 3;
        SipCallCtx* n = nullptr;
        if (!sipCallGetCtx(1, 9, &n))
            _exit(2);
        back.putU64(n->callId);
        // _exit skips the destructors and exit handlers inherited from the parent, so the child
        // does not tear down the parent's pool or test run.
        _exit(0);
    }
    gGo = &go;
    gBack = &back;
    g_sipCallCtxEnv.mOnFreed = letOtherTake;
    EXPECT_TRUE(sipCallRemoveCtx(c, uFalse));
    g_sipCallCtxEnv.mOnFreed = nullptr;
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    ASSERT_NE(gNewId, 0u);
    // A removal that cleared the id after freeing the slot would leave 0 here instead of the
    // child's id.
    EXPECT_EQ(c->callId, gNewId) << "the other instance's call kept its id";
    SipCallCtx* f = nullptr;
    EXPECT_TRUE(sipCallFindCtx(gNewId, &f));
}

} // namespace
