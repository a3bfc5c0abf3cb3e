// The registration machine of one library over its whole transition table,
// with the timer wheel driven tick by tick.
#include <gtest/gtest.h>

#include <string>

#include "AlTestUtil.h"
#include "AlTrsTestUtil.h"
#include "CFS/OAMA/Al/Al/AlMgReg.h"

namespace {

class AlReg : public altest::TrsTest {
protected:
    AlMgLib* holder = nullptr;
    AlMgReg* reg = nullptr;

    void SetUp() override
    {
        altest::TrsTest::SetUp();
        AlMgTrsEntity* e = make({dm(0x2A, alMsgBdlTypeNone)});
        ASSERT_NE(e, nullptr);
        OaRtn r = oaRtnFail;
        holder = new AlMgLib(&mg, oalLib_Trace, e, &r);
        ASSERT_EQ(r, oaRtnSuccess);
        // A test that deletes holder itself has to clear this slot as well, or it would keep a
        // dangling pointer.
        mg.mLibMnt[oalLib_Trace] = holder;
        reg = holder->mRegMnt;
    }
    void TearDown() override
    {
        // Destroyed before the base fixture, whose manager and entity it was built on. After a
        // test that deleted it the pointer is null and this does nothing.
        delete holder;
        altest::TrsTest::TearDown();
    }
    // An answer or service message from the collector.
    OaMsgFmt* answer(OaMsgType type, xui32 code, xui32 bodySize = 4)
    {
        OaMsgFmt* a = m(0, 0);
        a->mHeader.mType = type;
        a->mHeader.mDstId.mMod = oaModIdAlTrc;
        a->mHeader.mBodySize = bodySize;
        // All four bytes of the code are written even when bodySize says 2. A short answer is thus
        // told by its size alone; its bytes would have read as success.
        memcpy(a->mBody.mBuff, &code, 4);
        return a;
    }
};

enum Act { Conn, Reg, Unreg, Svc, Other, Tick };

// One input and the full state expected after it. The pack count and the note are what this step
// adds, not totals.
struct Step {
    const char* what;
    Act         act;
    int         arg;      // link state, answer code, or ticks
    xui32       bodySize; // of an answer
    OaRtn       rtn;
    AlRegProcSt proc;
    AlRegSt     regSt;
    AlSvcSt     svc;
    int         packs;    // packs sent by the step
    int         note;     // the one notification's value, -1 none
    int         noteType; // alNtfyRegSt or alNtfySvcSt
};

TEST_F(AlReg, TransitionTable)
{
    altest::LogCapture log(LOG_WARN | LOG_MIN);
    const AlRegProcSt I = alRegProcStIdle, RR = alRegProcStReqReg, RU = alRegProcStReqUnreg;
    const AlRegSt     Id = alRegStIdle, Rd = alRegStRegisterd, Ud = alRegStUnregisterd;
    const AlSvcSt     O = alSvcStOut, In = alSvcStIn;
    const int         R = alNtfyRegSt, S = alNtfySvcSt;
    // The rows run in order on a single machine, each from the state the one before left, so a row
    // cannot be moved alone. The first link up sends a registration and waits, a second is refused
    // meanwhile, and code 0 ends the wait as registered with one notification. A tick is 100 ms:
    // 95 ticks leave the wait running, 8 more pass its 10 s limit. The time-out notifies but keeps
    // the waiting state, so a late success is still accepted.
    const Step        steps[] = {
        {"link up", Conn, alConnStConnected, 0, oaRtnSuccess, RR, Id, O, 1, -1, 0},
        {"second link up", Conn, alConnStConnected, 0, oaRtnInvalidState, RR, Id, O, 0, -1, 0},
        {"success", Reg, 0, 4, oaRtnSuccess, I, Rd, O, 0, Rd, R},
        {"service in", Svc, 1, 4, oaRtnSuccess, I, Rd, In, 0, In, S},
        {"service in again", Svc, 1, 4, oaRtnSuccess, I, Rd, In, 0, In, S},
        {"service code 2", Svc, 2, 4, oaRtnSuccess, I, Rd, In, 0, -1, 0},
        {"service short body", Svc, 0, 2, oaRtnSuccess, I, Rd, In, 0, -1, 0},
        {"service out", Svc, 0, 4, oaRtnSuccess, I, Rd, O, 0, O, S},
        {"link down", Conn, alConnStDisconnected, 0, oaRtnSuccess, I, Id, O, 0, -1, 0},
        {"service while idle", Svc, 1, 4, oaRtnInvalidState, I, Id, O, 0, -1, 0},
        {"answer while idle", Reg, 0, 4, oaRtnInvalidState, I, Id, O, 0, -1, 0},
        {"link up", Conn, alConnStConnected, 0, oaRtnSuccess, RR, Id, O, 1, -1, 0},
        {"code 1", Reg, 1, 4, oaRtnSuccess, I, Id, O, 0, Id, R},
        {"link up", Conn, alConnStConnected, 0, oaRtnSuccess, RR, Id, O, 1, -1, 0},
        {"code 7", Reg, 7, 4, oaRtnSuccess, I, Id, O, 0, Id, R},
        {"link up", Conn, alConnStConnected, 0, oaRtnSuccess, RR, Id, O, 1, -1, 0},
        {"2-byte answer", Reg, 0, 2, oaRtnSuccess, I, Id, O, 0, Id, R},
        {"link up", Conn, alConnStConnected, 0, oaRtnSuccess, RR, Id, O, 1, -1, 0},
        {"9.5 s", Tick, 95, 0, oaRtnSuccess, RR, Id, O, 0, -1, 0},
        {"time-out", Tick, 8, 0, oaRtnSuccess, RR, Id, O, 0, Id, R},
        {"link up after time-out", Conn, alConnStConnected, 0, oaRtnInvalidState, RR, Id, O, 0, -1, 0},
        {"late success", Reg, 0, 4, oaRtnSuccess, I, Rd, O, 0, Rd, R},
        {"deregistration answer while idle", Unreg, 0, 4, oaRtnInvalidState, I, Rd, O, 0, -1, 0},
        {"link going down", Conn, alConnStDisconnecting, 0, oaRtnSuccess, RU, Rd, O, 1, -1, 0},
        {"registration answer during dereg", Reg, 0, 4, oaRtnInvalidState, RU, Rd, O, 0, -1, 0},
        {"dereg success", Unreg, 0, 4, oaRtnSuccess, I, Ud, O, 0, Ud, R},
        {"link up", Conn, alConnStConnected, 0, oaRtnSuccess, RR, Ud, O, 1, -1, 0},
        {"link down while waiting", Conn, alConnStDisconnected, 0, oaRtnSuccess, I, Id, O, 0, -1, 0},
        {"late answer", Reg, 0, 4, oaRtnInvalidState, I, Id, O, 0, -1, 0},
        {"no time-out after link down", Tick, 120, 0, oaRtnSuccess, I, Id, O, 0, -1, 0},
        {"unknown link state", Conn, 9, 0, oaRtnInvalidParm, I, Id, O, 0, -1, 0},
        {"unknown message type", Other, 0, 4, oaRtnInvalidParm, I, Id, O, 0, -1, 0},
    };
    // The state alone cannot tell whether the timer runs: a time-out leaves alRegProcStReqReg in
    // place with the timer off.
    bool spent = false; // the running procedure's timer has expired
    for (const Step& s : steps) {
        // Each step's lines are its own: a new interval.
        uLogSiteRestart();
        size_t packs = link.packs.size(), notes = link.notes.size();
        OaRtn  r = oaRtnSuccess;
        switch (s.act) {
        case Conn: r = reg->mRecvConnSt((AlConnSt)s.arg); break;
        case Reg: r = reg->mRecvMsg(answer(oaMsgTypeAlRegister, s.arg, s.bodySize)); break;
        case Unreg: r = reg->mRecvMsg(answer(oaMsgTypeAlUnregister, s.arg, s.bodySize)); break;
        case Svc: r = reg->mRecvMsg(answer(oaMsgTypeAlService, s.arg, s.bodySize)); break;
        case Other: r = reg->mRecvMsg(answer(oaMsgTypeNotify, 0, s.bodySize)); break;
        case Tick: tick(s.arg); break;
        }
        EXPECT_EQ(r, s.rtn) << s.what;
        EXPECT_EQ(reg->mProcSt, s.proc) << s.what;
        EXPECT_EQ(reg->mRegSt, s.regSt) << s.what;
        EXPECT_EQ(reg->mSvcSt, s.svc) << s.what;
        // A pack means a new procedure with a fresh timer; a tick that notifies means the expiry.
        if (s.packs == 1)
            spent = false;
        if (s.act == Tick && s.note >= 0)
            spent = true;
        EXPECT_EQ(reg->mTimer.mEnabled, s.proc != I && !spent ? uTrue : uFalse) << s.what;
        ASSERT_EQ(link.packs.size() - packs, (size_t)s.packs) << s.what;
        if (s.packs == 1) {
            const altest::Pack& p = link.packs.back();
            OaMsgHeader         h;
            memcpy(&h, p.bytes.data(), sizeof(h));
            // The expected type follows from the state after the step, since a step that sends
            // leaves its procedure waiting.
            EXPECT_EQ(h.mType, s.proc == RU ? oaMsgTypeAlUnregister : oaMsgTypeAlRegister) << s.what;
            EXPECT_EQ(h.mBodySize, 0u);
            EXPECT_EQ(h.mDstId.mMod, oaModIdAmApp);
            EXPECT_EQ(h.mDstId.mBlk.mValue, 0x2Au);
            EXPECT_EQ(h.mSrcId.mMod, oaModIdAlTrc);
            EXPECT_EQ(h.mSrcId.mBlk.mValue, 0x01020304u);
        }
        if (s.note < 0) {
            EXPECT_EQ(link.notes.size(), notes) << s.what;
        } else {
            ASSERT_EQ(link.notes.size(), notes + 1) << s.what;
            EXPECT_EQ(link.notes.back().lib, oalLib_Trace);
            EXPECT_EQ(link.notes.back().ntfy, s.noteType) << s.what;
            EXPECT_EQ(link.notes.back().val, s.note) << s.what;
        }
    }
    // One time-out in the whole run: the 120 ticks after the link went down must add none, because
    // leaving the wait stops the timer.
    EXPECT_EQ(log.count("time out(mProcSt:alRegProcStReqReg)"), 1);
    EXPECT_TRUE(log.has("lib(oalLib_Trace): invalid service-code(2)"));
    // The short service message is logged with code -1 though its buffer holds 0: the code is not
    // taken from a body that small.
    EXPECT_TRUE(log.has("lib(oalLib_Trace): invalid service-code(-1)"));
    EXPECT_TRUE(log.has("lib(oalLib_Trace): fail reg."));
}

TEST_F(AlReg, RefusedSendLeavesTheMachineIdle)
{
    link.failNext = 1;
    // A refused send hands back the failure and leaves neither a waiting state nor a timer. Had
    // the machine stayed in alRegProcStReqReg, the next link up would get oaRtnInvalidState and
    // registration could not be tried again.
    EXPECT_EQ(reg->mRecvConnSt(alConnStConnected), oaRtnFail);
    EXPECT_EQ(reg->mProcSt, alRegProcStIdle);
    EXPECT_EQ(reg->mTimer.mEnabled, uFalse);
    EXPECT_EQ(reg->mRecvConnSt(alConnStConnected), oaRtnSuccess);
    ASSERT_EQ(link.packs.size(), 1u);
    // The refused attempt used up no sequence number, so the first pack that goes out carries 1.
    EXPECT_EQ(link.packs[0].head.mSeqId.mFsn, 1u);
}

TEST_F(AlReg, DestroyingAWaitingMachineStopsItsTimer)
{
    ASSERT_EQ(reg->mRecvConnSt(alConnStConnected), oaRtnSuccess);
    ASSERT_EQ(reg->mTimer.mEnabled, uTrue);
    delete holder;
    holder = nullptr;
    mg.mLibMnt[oalLib_Trace] = nullptr;
    // 15 s, well past the 10 s limit. A timer still on the wheel would call into the deleted
    // machine.
    tick(150);
    EXPECT_TRUE(link.notes.empty());

    OaRtn   r = oaRtnSuccess;
    // r starts as success, so the refusal must be written by the constructor.
    AlMgReg bad(nullptr, &r);
    EXPECT_EQ(r, oaRtnInvalidParm);
    EXPECT_EQ(bad.mIsValid, uFalse);
}

} // namespace
