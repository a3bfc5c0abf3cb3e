// Route tracing: the routing step, the records and the printed forms, and
// whole traces through the loop connection of one application.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "BASE/Util/ULogStream.h"
#include "IpcLinkTestUtil.h"

using namespace ipclt;

namespace {

// Tests route tracing at three levels: the record's bounded lists and printed text, the single
// routing decision in getNextDest, and whole traces sent over an application's loop connection. In
// the last, send() builds a message from a record and runs the loop, and traceFn stores what comes
// back in the Got that gGot points to. A test therefore sets gGot before it sends, and resets the
// Got between cases. Traces that come home and progress reports are kept apart, so their numbers
// can be checked separately.
struct Got {
    std::vector<xui32>                           ids;
    std::vector<xui32>                           lens;
    std::vector<IpcInternalReqTraceRteType>      traces;
    std::vector<IpcInternalReqTraceRteResultType> progress;
};
Got* gGot = nullptr;

// Copies a whole record whatever mBodyLen says, and keeps the length in lens to be checked on its
// own. An id other than IPC_MSG_ID_TRACE_RTE is taken as a progress report, which holds because
// gTable registers just these two.
void traceFn(IpcEntity*, IpcConn*, IpcMsg* m, void*)
{
    gGot->ids.push_back(m->mHead.mMsgID);
    gGot->lens.push_back(m->mHead.mBodyLen);
    if (m->mHead.mMsgID == IPC_MSG_ID_TRACE_RTE) {
        IpcInternalReqTraceRteType t;
        memcpy(&t, m->mBody, sizeof(t));
        gGot->traces.push_back(t);
    } else {
        IpcInternalReqTraceRteResultType r;
        memcpy(&r, m->mBody, sizeof(r));
        gGot->progress.push_back(r);
    }
}

IpcMsgHandler gTable[] = {
    {"Trace", IPC_MSG_ID_TRACE_RTE, traceFn, nullptr},
    {"Progress", IPC_MSG_ID_TRACE_RESULT, traceFn, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// Zeroes the counts as well as the lists; addDest and addHistory append at those counts, so a
// record that skips this would be filled from an arbitrary index.
IpcInternalReqTraceRteType blank()
{
    IpcInternalReqTraceRteType t;
    memset(&t, 0, sizeof(t));
    return t;
}

} // namespace

TEST(TraceTest, AddDestTakesSixteen)
{
    IpcInternalReqTraceRteType t = blank();
    for (xui32 i = 0; i < IPC_TRACE_DEST_MAX; i++)
        EXPECT_TRUE(t.addDest(0x100 + i));
    // A full list refuses the entry and leaves mMaxDest at 16. The last one stored is 0x100 + 15 =
    // 0x10F, at index 15.
    EXPECT_FALSE(t.addDest(0x200));
    EXPECT_EQ(t.mMaxDest, 16);
    EXPECT_EQ(t.mDestList[15].mBlockID.value, 0x10Fu);
    IpcInternalReqTraceHistoryType h{};
    // Starts one short of full, so that the first add fills index 63 and the second is refused
    // without 63 adds before it.
    t.mNextHistory = 63;
    EXPECT_TRUE(t.addHistory(h));
    EXPECT_FALSE(t.addHistory(h));
    EXPECT_EQ(t.mNextHistory, 64);
}

TEST(TraceTest, PrintedForms)
{
    IpcInternalReqTraceRteType t = blank();
    t.mSrcID.value = 0x0F011A00;
    t.mFinalSendResultCode = -1;
    t.mFinalHistory = 1;
    t.mFinalDest = 1;
    t.mNeedProgressReport = 1;
    t.mCurDest = 1;
    // Above the largest signed 32-bit value, so printing it as signed would show a negative
    // number.
    t.mUserData = 4000000000u;
    t.addDest(0x0F011A00);
    t.addDest(0x0F011B00);
    IpcInternalReqTraceHistoryType h{};
    h.mBlockID.value = 0x0F011A00;
    // Seconds and microseconds are printed as two plain numbers with a dot between, so 12 s and 5
    // us read as 12.5 in the text below.
    h.mTimeStamp.tv_sec = 12;
    h.mTimeStamp.tv_usec = 5;
    h.mDest.value = 0x0F011B00;
    t.addHistory(h);
    IpcInternalReqTraceRteResultType r{};
    r.mRecord = h;
    r.mSendResultCode = 1;

    LogStream ls(8192);
    ls << t;
    EXPECT_STREQ(ls.cstr(), "finalRpt=-1 finalHist=1 finalDest=1 srcID=0xf011a00 progress=1\n"
                            "curDest=1 maxDest=2 nextHist=1 userData=4000000000\n"
                            "===== destination list =====\n"
                            "dest[0]: blkID=0xf011a00\n"
                            "dest[1]: blkID=0xf011b00\n"
                            "===== trace history list =====\n"
                            "hist[0]: blkID=0xf011a00 time=12.5 destID=0xf011b00\n");
    LogStream lr(1024);
    lr << r;
    EXPECT_STREQ(lr.cstr(), "resultcode=1 hist(blkID=0xf011a00 time=12.5 destID=0xf011b00)");
}

TEST(TraceTest, RoutingStepAsOneTable)
{
    IPC_IN_NODE([&] {
        NodeCfg cfg;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App);
        IpcEntity* rdm = newEntity(L.w, "ICRD", 0, IpcEntityChoice_IPCRDM);
        ASSERT_TRUE(app->mIsValid && rdm->mIsValid);
        const xui32 req = 0x0F011A05, d0 = 0x0F011A00, d1 = 0x0F011A01;
        // One row is one call of getNextDest. In "forward", cur goes from 0 to 1 and the message
        // is readdressed to d1. In "back to requester", cur reaches max = 2, so the destination
        // becomes the old source and the application puts its own id in as source. At cur == max
        // on entry the trace is over and nothing changes. The relay rows return true with the head
        // untouched, even for a failed trace, while the application stops a failed one.
        struct Case {
            const char* name;
            IpcEntity*  who;
            xui32       src;
            xui8        cur, max;
            xi32        final;
            bool        go;
            xui32       wantDest, wantSrc;
            xui8        wantCur;
            xi32        wantRdm;
        } cases[] = {
            {"forward", app, req, 0, 2, 0, true, d1, req, 1, 7},
            {"back to requester", app, req, 1, 2, 0, true, req, app->mMyPhID.value, 2, -1},
            {"end", app, req, 2, 2, 0, false, d0, req, 2, 7},
            {"no destinations", app, req, 0, 0, 0, false, d0, req, 0, 7},
            {"relay passes", rdm, req, 0, 2, 0, true, d0, req, 0, 7},
            {"failed trace home", app, req, 0, 2, -1, false, d0, req, 0, 7},
            {"failed trace via relay", rdm, req, 0, 2, -1, true, d0, req, 0, 7},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            IpcInternalReqTraceRteType t = blank();
            t.addDest(d0);
            t.addDest(d1);
            // Overrides the count of 2 that addDest left, so the "no destinations" row has filled
            // entries that must not be used.
            t.mMaxDest = c.max;
            t.mCurDest = c.cur;
            t.mFinalSendResultCode = c.final;
            IpcMsgHead h{};
            h.mSrcID.value = c.src;
            h.mDestID.value = d0;
            // An arbitrary start value: a row that wants 7 shows that the call left r alone, and
            // just the way back to the requester sets it to -1.
            xi32 r = 7;
            EXPECT_EQ((bool)t.getNextDest(h, c.who, r), c.go);
            EXPECT_EQ(h.mDestID.value, c.wantDest);
            EXPECT_EQ(h.mSrcID.value, c.wantSrc);
            EXPECT_EQ(t.mCurDest, c.wantCur);
            EXPECT_EQ(r, c.wantRdm);
        }
        delete rdm;
        delete app;
        L.stop();
    });
}

TEST(TraceTest, TracesThroughTheLoop)
{
    IPC_IN_NODE([&] {
        ipctest::LogCapture log;
        NodeCfg cfg;
        Loop    L;
        ASSERT_TRUE(startNode(cfg, L));
        Got got;
        gGot = &got;
        IpcEntity* app = newEntity(L.w, "ZOVE", 0, IpcEntityChoice_App, gTable);
        ASSERT_TRUE(app->mIsValid);
        std::unique_ptr<IpcMsg> m(new IpcMsg);
        const xui32 me = app->mMyPhID.value;
        // Block 6 instance 0 of the own host: no relay carries it.
        const xui32 unreachable = ipcAddrValue(0, IPC_RDM_NOTSPEC, app->mMyPhID.mGetHostID(), 6, 0);
        // Addresses the message to the record's first destination. The body is filled with 0x5a
        // before the record is copied over it, so a len above the record's size leaves marked
        // bytes behind it, and a smaller one cuts the record short. The predicate never holds, so
        // the loop runs for its full limit and also gives unwanted messages time to arrive.
        auto send = [&](const IpcInternalReqTraceRteType& t, xui32 len = sizeof(IpcInternalReqTraceRteType)) {
            memset(&m->mHead, 0, sizeof(m->mHead));
            m->mHead.mMsgID = IPC_MSG_ID_TRACE_RTE;
            m->mHead.mSrcID.value = me;
            m->mHead.mDestID = t.mDestList[0].mBlockID;
            m->mHead.mBodyLen = len;
            memset(m->mBody, 0x5a, len);
            memcpy(m->mBody, &t, std::min<xui32>(len, sizeof(t)));
            ASSERT_GE(app->mSend(m.get(), app->mLoopConn), 0);
            L.until([] { return false; }, 10);
        };

        // To itself with progress: its hop going out and its hop coming home.
        IpcInternalReqTraceRteType t = blank();
        t.mSrcID.value = me;
        t.mNeedProgressReport = 1;
        t.addDest(me);
        send(t);
        ASSERT_EQ(got.traces.size(), 1u);
        // With one destination, the first hop takes entry 0, and the hop back to the requester,
        // which is the same entity, takes entry 1.
        EXPECT_EQ(got.traces[0].mNextHistory, 2);
        EXPECT_EQ(got.traces[0].mHistory[0].mBlockID.value, me);
        EXPECT_EQ(got.traces[0].mHistory[0].mDest.value, me);
        EXPECT_GE(got.traces[0].mFinalSendResultCode, 0);
        EXPECT_EQ(got.lens[0], sizeof(IpcInternalReqTraceRteType));
        ASSERT_EQ(got.progress.size(), 1u);
        EXPECT_EQ(got.progress[0].mRecord.mBlockID.value, me);
        EXPECT_EQ(got.progress[0].mSendResultCode, 1); // the loop reports channel 1 for NotSpec

        // The second destination cannot be reached: the failure comes home.
        got = Got{};
        // A fresh record is needed, since addDest would append to the old one; it also leaves
        // progress reports off.
        t = blank();
        t.mSrcID.value = me;
        t.addDest(me);
        t.addDest(unreachable);
        send(t);
        ASSERT_EQ(got.traces.size(), 1u);
        EXPECT_EQ(got.traces[0].mFinalSendResultCode, -1);
        // Index 1 in the destination list is the unreachable block.
        EXPECT_EQ(got.traces[0].mFinalDest, 1);
        EXPECT_EQ(got.traces[0].mFinalHistory, 0);
        EXPECT_EQ(got.traces[0].mNextHistory, 2);

        // Counts beyond the lists and a short body: dropped, one line each.
        got = Got{};
        log.clear();
        t = blank();
        t.addDest(me);
        // One above the sixteen that the list holds. The next case puts it back to 1, so that the
        // history count of 64 is the one thing wrong there.
        t.mMaxDest = 17;
        send(t);
        t.mMaxDest = 1;
        t.mNextHistory = 64;
        // Each drop writes its own line: a new interval.
        uLogSiteRestart();
        send(t);
        // Back in range, so that the length alone causes the drop. The logged 2135 is one less
        // than the record's 2136 bytes.
        t.mNextHistory = 0;
        send(t, sizeof(t) - 1);
        // A body longer than the record announces bytes the record has not.
        send(t, 20000);
        // No handler ran for any of the four sends, so the log lines are the one trace of them:
        // two for the counts, one for each wrong length.
        EXPECT_TRUE(got.ids.empty());
        EXPECT_EQ(log.count("<ipcInternalHandleTraceRoute> bad counts"), 2);
        EXPECT_EQ(log.count("<ipcInternalHandleTraceRoute> short body(2135)"), 1);
        EXPECT_EQ(log.count("<ipcInternalHandleTraceRoute> long body(20000)"), 1);
        dumpLogOnFailure(log);
        gGot = nullptr;
        delete app;
        L.stop();
    });
}
