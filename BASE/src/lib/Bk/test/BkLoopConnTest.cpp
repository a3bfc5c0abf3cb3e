// Loopback connections on a select world driven by the fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BASE/Bk/BkLoopConn.h"
#include "BASE/Bk/BkPTm.h"
#include "BkTestUtil.h"

namespace {

// The vectors fall into two parallel groups: msgs with msgPass, and events with eventPass and
// userAtEvent. Entry i of each vector in a group describes the same callback, so a test can
// compare the passes in which two things happened. onEvent is an optional hook that lets a test
// act from inside the event callback.
struct Rec {
    std::vector<std::string>     msgs;
    std::vector<int>             msgPass;
    std::vector<BkLoopConnState> events;
    std::vector<int>             eventPass;
    std::vector<void*>           userAtEvent;
    std::function<void(BkLoopConn*, BkLoopConnState)> onEvent;
};
// The callbacks are plain functions, so they reach the recorder of the running test through this
// pointer. It is valid only between SetUp and TearDown.
Rec* gRec = nullptr;

void onRead(BkLoopConn*, void* msg, xui32 len)
{
    // Building the string from pointer and length copies the bytes, so the record doesn't depend
    // on the queue's memory after the callback returns, and the message needs no terminator.
    gRec->msgs.emplace_back(static_cast<const char*>(msg), len);
    gRec->msgPass.push_back(bkt::gPasses);
}

// Records first and runs the hook last. The hook may destroy the connection, which raises a nested
// event and clears the user pointer. Recording beforehand keeps the events in order and the
// pointer as it was on entry.
void onEvent(BkLoopConn* conn, BkLoopConnState ev)
{
    gRec->events.push_back(ev);
    gRec->eventPass.push_back(bkt::gPasses);
    void* user = nullptr;
    bkLoopConnGetUserPtr(conn, &user);
    gRec->userAtEvent.push_back(user);
    if (gRec->onEvent)
        gRec->onEvent(conn, ev);
}

// Each test gets a new fixture, hence an empty recorder and no connection. A test that releases
// the connection itself must set c back to null, because TearDown deletes whatever c still points
// to.
class LoopTest : public bkt::WorldTest {
protected:
    Rec         rec;
    BkLoopConn* c = nullptr;

    void SetUp() override
    {
        bkt::WorldTest::SetUp();
        gRec = &rec;
    }
    void TearDown() override
    {
        // The connection goes before the world whose timer array it uses, and before gRec is
        // cleared, so a callback during deletion would still find the recorder. A connection ended
        // by bkLoopConnDestroy also gets here, since that call keeps the record.
        if (c != nullptr)
            delete c;
        gRec = nullptr;
        bkt::WorldTest::TearDown();
    }

    // Growth is off by default, so the queue length is a hard limit unless a test asks otherwise.
    // The fixture serves as user pointer, giving the tests a known address to compare with.
    BkLoopOpt opts(xui32 queueLen = 4096, xui32 grow = 0, const char* name = nullptr)
    {
        BkLoopOpt o;
        EXPECT_EQ(bkLoopSetDefault(&o), bkRtn_SUCCESS);
        o.mQueueLen = queueLen;
        o.mGrow = grow;
        o.mName = name;
        o.userPtr = this;
        return o;
    }
    // Uses up one pass, so on return CONNECTED is already the first recorded event and the next
    // pass can deliver. A failed ASSERT here leaves only this helper; the calling test goes on.
    void connect(BkLoopOpt o, BkLoopConnHandleRead rd = onRead)
    {
        ASSERT_EQ(bkLoopConnRequestConnection(w, rd, onEvent, &c, &o), bkRtn_SUCCESS);
        ASSERT_NE(c, nullptr);
        runPasses(1);
        ASSERT_EQ(c->mState, bkLoopConnState_CONNECTED);
    }
    BkRtn send(const std::string& s) { return bkLoopConnSend(c, s.data(), (xui32)s.size()); }
    // Number of timers held in the world. Tests compare it with an earlier value to see whether a
    // connection took or returned its timer.
    xui32 timers() const { return w->sTimerArray->mHoldNum; }
};

// ---------------------------------------------------------------------------
// Establishment and delivery

TEST_F(LoopTest, ConnectedComesOnALaterPass)
{
    xui32 before = timers();
    BkLoopOpt o = opts();
    ASSERT_EQ(bkLoopConnRequestConnection(w, onRead, onEvent, &c, &o), bkRtn_SUCCESS);
    EXPECT_EQ(c->mState, bkLoopConnState_INIT);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(timers(), before + 1);
    long t0 = bkt::tvMs(bkt::gNow);
    // One pass moves the fake clock by 10 ms, which is enough for the establishment timer to fall
    // due.
    runPasses(1);
    EXPECT_EQ(bkt::tvMs(bkt::gNow), t0 + 10);
    EXPECT_EQ(rec.events, (std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED}));
    EXPECT_EQ(c->mState, bkLoopConnState_CONNECTED);
    // The count stays at one more than before because the timer that drove the establishment is
    // kept for delivery. It is merely disabled while nothing waits.
    EXPECT_EQ(timers(), before + 1);
    EXPECT_EQ(c->mSensorTimer->mEnabled, 0);
    runPasses(3);
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_TRUE(rec.msgs.empty());
}

TEST_F(LoopTest, MessagesOfOnePassArriveInOrderOnePerPass)
{
    connect(opts());
    ASSERT_EQ(send("one"), bkRtn_SUCCESS);
    ASSERT_EQ(send("two"), bkRtn_SUCCESS);
    ASSERT_EQ(send("three"), bkRtn_SUCCESS);
    EXPECT_EQ(c->mSensorTimer->mEnabled, 1);
    runPasses(2);
    EXPECT_EQ(rec.msgs, (std::vector<std::string>{"one", "two"}));
    // Two of three messages are out, so the timer must still be enabled. The third pass empties
    // the queue and disables it.
    EXPECT_EQ(c->mSensorTimer->mEnabled, 1);
    runPasses(1);
    ASSERT_EQ(rec.msgs, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(rec.msgPass[1], rec.msgPass[0] + 1);
    EXPECT_EQ(rec.msgPass[2], rec.msgPass[1] + 1);
    EXPECT_EQ(c->mSensorTimer->mEnabled, 0);
    runPasses(2);
    EXPECT_EQ(rec.msgs.size(), 3u);

    // Sending into a drained queue has to enable the resting timer again, otherwise the message
    // would never leave.
    ASSERT_EQ(send("four"), bkRtn_SUCCESS);
    EXPECT_EQ(c->mSensorTimer->mEnabled, 1);
    runPasses(1);
    EXPECT_EQ(rec.msgs.back(), "four");
}

TEST_F(LoopTest, WithoutReadHandlerMessagesAreDroppedOnePerPass)
{
    connect(opts(), nullptr);
    ASSERT_EQ(send("a"), bkRtn_SUCCESS);
    ASSERT_EQ(send("b"), bkRtn_SUCCESS);
    runPasses(1);
    // Without a handler the queue still drains at the normal pace: the count goes from 2 to 1 to
    // 0, and the connection stays up.
    EXPECT_EQ(c->mGenPool->mCurPCount, 1u);
    runPasses(1);
    EXPECT_EQ(c->mGenPool->mCurPCount, 0u);
    EXPECT_EQ(c->mState, bkLoopConnState_CONNECTED);
}

TEST_F(LoopTest, MessageSentBeforeConnectedIsDeliveredRightAfter)
{
    BkLoopOpt o = opts();
    ASSERT_EQ(bkLoopConnRequestConnection(w, onRead, onEvent, &c, &o), bkRtn_SUCCESS);
    // The due time is kept to show that a send before establishment doesn't reschedule the timer.
    timeval due = c->mSensorTimer->mNextTo;
    ASSERT_EQ(send("early"), bkRtn_SUCCESS);
    // The establishment keeps its pace.
    EXPECT_EQ(bkt::tvUs(c->mSensorTimer->mNextTo), bkt::tvUs(due));
    // The first pass is spent on the CONNECTED event alone. The waiting message follows in the
    // second, hence the difference of one pass checked below.
    runPasses(1);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_TRUE(rec.msgs.empty());
    runPasses(1);
    ASSERT_EQ(rec.msgs, (std::vector<std::string>{"early"}));
    EXPECT_EQ(rec.msgPass[0], rec.eventPass[0] + 1);
}

TEST_F(LoopTest, LongestMessageAndOneByteMore)
{
    // 70000 bytes leave room for the message and its queue head, so the length limit is tested and
    // not the queue space. The distinct first and last bytes would expose a cut or shifted copy.
    connect(opts(70000, 0));
    std::string big(65535, 'x');
    big[0] = 'a';
    big[65534] = 'z';
    ASSERT_EQ(send(big), bkRtn_SUCCESS);
    runPasses(1);
    ASSERT_EQ(rec.msgs.size(), 1u);
    EXPECT_EQ(rec.msgs[0], big);

    bkt::LogCapture log;
    // A message of 65536 bytes is refused as a bad argument before it reaches the queue: nothing
    // is stored and no OVERFLOW event is raised.
    EXPECT_EQ(send(std::string(65536, 'y')), bkRtn_BADARG);
    EXPECT_TRUE(log.has("Msg Send Fail(1)"));
    EXPECT_EQ(c->mGenPool->mCurPCount, 0u);
    EXPECT_TRUE(rec.events.size() == 1u);
}

// ---------------------------------------------------------------------------
// The queue

TEST_F(LoopTest, DefaultQueueGrowsForEveryMessage)
{
    bkt::LogCapture log;
    BkLoopOpt o;
    ASSERT_EQ(bkLoopSetDefault(&o), bkRtn_SUCCESS);
    EXPECT_EQ(o.mQueueLen, 1u);
    EXPECT_EQ(o.mGrow, 1u);
    EXPECT_EQ(o.mName, nullptr);
    EXPECT_EQ(o.userPtr, nullptr);
    connect(o);
    // A 16-byte message takes 56 bytes with its queue head.
    ASSERT_EQ(send(std::string(16, 'm')), bkRtn_SUCCESS);
    // The queue starts at 1 byte and grows by 1 byte at a time, so reaching 56 takes 55 steps. The
    // second message needs 112 bytes in total, another 56 steps, which makes 111.
    EXPECT_EQ(log.count("bkLoopConn[GenPool_bkLoopC] Grow ("), 55);
    EXPECT_TRUE(log.has("Grow (55) => (56)"));
    ASSERT_EQ(send(std::string(16, 'n')), bkRtn_SUCCESS);
    EXPECT_EQ(log.count("] Grow ("), 111);
    runPasses(2);
    EXPECT_EQ(rec.msgs.size(), 2u);
}

TEST_F(LoopTest, FullQueueWithoutGrowthOverflowsAndRecovers)
{
    // Room for exactly two 16-byte messages at 56 bytes each. Each refused send raises its own
    // OVERFLOW event, but the state stays CONNECTED.
    connect(opts(2 * 56, 0));
    ASSERT_EQ(send(std::string(16, '1')), bkRtn_SUCCESS);
    ASSERT_EQ(send(std::string(16, '2')), bkRtn_SUCCESS);
    bkt::LogCapture log;
    EXPECT_EQ(send(std::string(16, '3')), bkRtn_NOTALLOC);
    EXPECT_EQ(send(std::string(16, '4')), bkRtn_NOTALLOC);
    EXPECT_TRUE(log.has("mSend : mGenPool->mSetPayload(16) fail[Grow Flag is uFalse]"));
    EXPECT_EQ(rec.events, (std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED,
                                                         bkLoopConnState_OVERFLOW,
                                                         bkLoopConnState_OVERFLOW}));
    EXPECT_EQ(c->mState, bkLoopConnState_CONNECTED);
    // One pass delivers the first message and frees its 56 bytes, so the next send fits. The
    // refused messages "3" and "4" aren't kept for later and don't show up among the reads.
    runPasses(1);
    EXPECT_EQ(send(std::string(16, '5')), bkRtn_SUCCESS);
    runPasses(2);
    EXPECT_EQ(rec.msgs, (std::vector<std::string>{std::string(16, '1'), std::string(16, '2'),
                                                  std::string(16, '5')}));
}

TEST_F(LoopTest, ReplacingTheQueue)
{
    connect(opts());
    ASSERT_EQ(send("a"), bkRtn_SUCCESS);
    ASSERT_EQ(send("b"), bkRtn_SUCCESS);
    ASSERT_EQ(send("c"), bkRtn_SUCCESS);
    runPasses(1);

    // The resize of its owner: a larger clone with what waits.
    GenPool* old = nullptr;
    ASSERT_EQ(bkLoopConnGetOutgoingQ(c, &old), bkRtn_SUCCESS);
    GenPool* clone = nullptr;
    // "a" has been delivered, so the clone carries only "b" and "c". The old queue is deleted by
    // the caller, and only after the clone is in place, so the connection never points to a freed
    // queue.
    ASSERT_EQ(old->mClone(&clone, 8192), uTrue);
    ASSERT_EQ(bkLoopConnSetOutgoingQ(c, clone), bkRtn_SUCCESS);
    delete old;
    runPasses(2);
    EXPECT_EQ(rec.msgs, (std::vector<std::string>{"a", "b", "c"}));

    // An empty queue while delivery is enabled ends nothing.
    ASSERT_EQ(send("d"), bkRtn_SUCCESS);
    GenPool* empty = new GenPool(1024, 0, 0, 0, -1, 0, "empty", 0, nullptr, 0);
    ASSERT_EQ(bkLoopConnSetOutgoingQ(c, empty), bkRtn_SUCCESS);
    // "d" was waiting in the clone and is lost with it, which is why it is absent from the list of
    // reads further down.
    delete clone;
    runPasses(2);
    EXPECT_EQ(c->mState, bkLoopConnState_CONNECTED);
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(c->mSensorTimer->mEnabled, 0);

    // A queue that holds messages while delivery rests.
    GenPool* full = new GenPool(1024, 0, 0, 0, -1, 0, "full", 0, nullptr, 0);
    ASSERT_EQ(full->mSetPayload("x", 1, nullptr, nullptr, 0), uTrue);
    ASSERT_EQ(full->mSetPayload("y", 1, nullptr, nullptr, 0), uTrue);
    // The timer is disabled at this point, so setting a queue that already holds messages must
    // enable it. Two passes then deliver "x" and "y" without any send.
    ASSERT_EQ(bkLoopConnSetOutgoingQ(c, full), bkRtn_SUCCESS);
    delete empty;
    runPasses(2);
    EXPECT_EQ(rec.msgs, (std::vector<std::string>{"a", "b", "c", "x", "y"}));
    ASSERT_EQ(send("e"), bkRtn_SUCCESS);
    runPasses(1);
    EXPECT_EQ(rec.msgs.back(), "e");
}

// ---------------------------------------------------------------------------
// Ending

TEST_F(LoopTest, DestroyRaisesAbortOnceAndKeepsTheRecord)
{
    xui32 before = timers();
    int nested = -1;
    // Destroys the connection again from inside its own ABORT event. The nested call must succeed
    // without raising a second ABORT.
    rec.onEvent = [&](BkLoopConn* conn, BkLoopConnState ev) {
        if (ev == bkLoopConnState_ABORT)
            nested = bkLoopConnDestroy(conn);
    };
    connect(opts());
    ASSERT_EQ(send("pending"), bkRtn_SUCCESS);
    bkt::LogCapture log;
    EXPECT_EQ(bkLoopConnDestroy(c), bkRtn_SUCCESS);
    EXPECT_EQ(nested, bkRtn_SUCCESS);
    EXPECT_EQ(bkLoopConnDestroy(c), bkRtn_SUCCESS);
    EXPECT_EQ(rec.events, (std::vector<BkLoopConnState>{bkLoopConnState_CONNECTED,
                                                         bkLoopConnState_ABORT}));
    // The owner still finds its pointer while it learns of the end.
    ASSERT_EQ(rec.userAtEvent.size(), 2u);
    EXPECT_EQ(rec.userAtEvent.back(), (void*)this);
    EXPECT_FALSE(log.has("Destory Fail"));
    // The record itself outlives the destroy, so its fields can still be read, while the queue,
    // the user pointer and the timer are gone.
    EXPECT_EQ(c->mIsValid, uFalse);
    EXPECT_EQ(c->mUserPtr, nullptr);
    EXPECT_EQ(c->mGenPool, nullptr);
    EXPECT_EQ(timers(), before);

    EXPECT_EQ(send("late"), bkRtn_BADSTATE);
    EXPECT_TRUE(log.has("request send for invalid connection"));
    // Terminating a destroyed connection is refused and doesn't release the record, so c stays set
    // and TearDown deletes it.
    EXPECT_EQ(bkLoopConnTerm(c), bkRtn_BADSTATE);
    EXPECT_TRUE(log.has("request termination for invalid connection"));
    EXPECT_TRUE(log.has("BkLoop Connection Terminate Fail(4)"));
    runPasses(3);
    EXPECT_TRUE(rec.msgs.empty());
    EXPECT_EQ(rec.events.size(), 2u);
}

TEST_F(LoopTest, TermRaisesNoEventAndReleasesTheRecord)
{
    xui32 before = timers();
    BkLoopOpt o = opts();
    ASSERT_EQ(bkLoopConnRequestConnection(w, onRead, onEvent, &c, &o), bkRtn_SUCCESS);
    ASSERT_EQ(send("never"), bkRtn_SUCCESS);
    EXPECT_EQ(bkLoopConnTerm(c), bkRtn_SUCCESS);
    // A successful termination has released the record, so c must be cleared or TearDown would
    // delete it a second time.
    c = nullptr;
    EXPECT_EQ(timers(), before);
    runPasses(3);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(rec.msgs.empty());
}

TEST_F(LoopTest, RefusedEstablishmentEndsTheRequest)
{
    BkWorldOpt wo;
    bkWorldOptSetDefault(bkWorld_Select, &wo);
    wo.mIsUseSignalHandler = uFalse;
    // The small world has one timer slot and may not grow. The filler timer takes that slot, so
    // the connection can't get its own.
    wo.mMaxEleNum0 = 1;
    wo.mGrowNum0 = 0;
    BkWorld* small = makeWorld(&wo);
    ASSERT_NE(small, nullptr);
    BkSensorTimerOpt to;
    bkSensorTimerOptSetDefault(&to);
    BkSensorTimer* filler = nullptr;
    ASSERT_EQ(bkWorldRegister(small, &to, &filler), bkRtn_SUCCESS);

    BkLoopConn* seen = nullptr;
    // The non-null start value shows that the request writes to out itself. The hook sets seen
    // only if out already holds the connection during ABORT, and after the failure out must be
    // null again.
    BkLoopConn* out = reinterpret_cast<BkLoopConn*>(0x1);
    rec.onEvent = [&](BkLoopConn* conn, BkLoopConnState) { seen = out == conn ? conn : nullptr; };
    BkLoopOpt o = opts();
    bkt::LogCapture log;
    EXPECT_EQ(bkLoopConnRequestConnection(small, onRead, onEvent, &out, &o), bkRtn_NOTALLOC);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rec.events, (std::vector<BkLoopConnState>{bkLoopConnState_ABORT}));
    EXPECT_NE(seen, nullptr);
    EXPECT_TRUE(log.has("conn->mEstablish fail"));
    EXPECT_TRUE(log.has("Request BkLoop Connection Fail(7)"));

    // The tick-unit service refuses to open there too.
    EXPECT_EQ(bkPTmOpen(small, BkPTmUnitSEC, 0, 0, 0, -1, -1, 0), nullptr);
    EXPECT_TRUE(log.has("new BkPTmEntity() Fail"));
    delete small;
}

// ---------------------------------------------------------------------------
// Names, texts and arguments

TEST_F(LoopTest, NamesAndStateTexts)
{
    // Names keep up to 31 characters: 31 pass unchanged, 32 lose the last one, and a null name
    // falls back to "bkLoopConn".
    std::string n31(31, 'n');
    struct Case {
        const char* name;
        std::string kept;
        bool        cut;
    } cases[] = {
        {n31.c_str(), n31, false},
        {"n31nnnnnnnnnnnnnnnnnnnnnnnnnnnnX", "n31nnnnnnnnnnnnnnnnnnnnnnnnnnnn", true},
        {nullptr, "bkLoopConn", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kept);
        bkt::LogCapture log;
        BkLoopOpt o = opts(64, 0, k.name);
        BkLoopConn* conn = nullptr;
        ASSERT_EQ(bkLoopConnRequestConnection(w, onRead, onEvent, &conn, &o), bkRtn_SUCCESS);
        EXPECT_EQ(std::string(bkLoopGetConnName(conn)), k.kept);
        // Comparing with the flag checks both directions: the warning must appear for the cut name
        // and must be absent for the others.
        EXPECT_EQ(log.has("name is too long(32). so cut[" + k.kept + "]"), k.cut);
        EXPECT_EQ(bkLoopConnTerm(conn), bkRtn_SUCCESS);
    }

    // The table order follows the numeric state values 0 to 3. A value outside them is printed
    // with its number.
    const char* texts[] = {"INIT", "CONNECTED", "ABORT", "OVERFLOW"};
    for (xui32 s = 0; s < 4; s++)
        EXPECT_STREQ(bkLoopConnPrintf((BkLoopConnState)s), texts[s]);
    EXPECT_STREQ(bkLoopConnPrintf((BkLoopConnState)7), "UNKNOWN[7]");
}

TEST_F(LoopTest, NullArgumentsAndPrint)
{
    bkt::LogCapture log;
    void*    user = nullptr;
    GenPool* q = nullptr;
    EXPECT_EQ(bkLoopSetDefault(nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkLoopConnGetUserPtr(nullptr, &user), bkRtn_BADARG);
    EXPECT_EQ(bkLoopConnGetOutgoingQ(nullptr, &q), bkRtn_BADARG);
    EXPECT_EQ(bkLoopConnSetOutgoingQ(nullptr, nullptr), bkRtn_BADARG);
    EXPECT_EQ(bkLoopGetConnName(nullptr), nullptr);
    BkLoopOpt o = opts();
    // A null world is refused with c left null, so the same member can be used for the real
    // connection below.
    EXPECT_EQ(bkLoopConnRequestConnection(nullptr, onRead, onEvent, &c, &o), bkRtn_BADARG);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(log.has("bkLoopConnGetUserPtr : invalid arguments("));
    EXPECT_TRUE(log.has("bkLoopConnGetOutgoingQ : null input["));
    EXPECT_TRUE(log.has("bkLoopConnSetOutgoingQ : null input["));
    EXPECT_TRUE(log.has("bkLoopGetConnName] Invalid Arguments"));

    connect(opts(4096, 0, "printme"));
    ASSERT_EQ(bkLoopConnGetUserPtr(c, &user), bkRtn_SUCCESS);
    EXPECT_EQ(user, (void*)this);
    ASSERT_EQ(send("12345"), bkRtn_SUCCESS);
    std::string text = c->mPrintf();
    EXPECT_EQ(text.find("LoopConn[printme] State[CONNECTED] mSensorTimer[0x"), 0u);
    // No pass runs after the send, so the message is still queued. The two sizes differ by 48
    // bytes, the room taken by the 5-byte message with its queue head.
    EXPECT_NE(text.find("\nQS(4096) RS(4048) "), std::string::npos);
    EXPECT_NE(text.find(" PC(1) CPS(5)"), std::string::npos);
}

} // namespace
