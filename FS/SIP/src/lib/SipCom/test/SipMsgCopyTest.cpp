// Copies, snapshots and messages rebuilt from snapshots.
#include "SipMsgOpsTestUtil.h"
#include "ULogTallyClock.h"

namespace {

using opst::OpsTest;

// The smallest message the decoder takes.
#define SIP_MIN_HEAD "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCSeq: 1 OPTIONS\r\n"

// The body is exactly 12 bytes ("v=0" and CRLF make 5, "o=- 1" and CRLF make 7), so it must change
// together with Content-Length. The rest is chosen to stress copying: two Via values on one line,
// a header the library has no entry for, and one with an empty value.
const char kTwoVias[] =
    "INVITE sip:bob@b.example SIP/2.0\r\n"
    "Via: SIP/2.0/UDP p1.example;branch=z9hG4bK1, SIP/2.0/UDP p2.example;branch=z9hG4bK2\r\n"
    "X-Unregistered: kept as is\r\n"
    "X-Empty:\r\n"
    "From: <sip:alice@a.example>;tag=1\r\n"
    "To: <sip:bob@b.example>\r\n"
    "Call-ID: copy@a.example\r\n"
    "CSeq: 1 INVITE\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 12\r\n"
    "\r\n"
    "v=0\r\no=- 1\r\n";

// Nothing resets this between tests, and one test moves it forward, so compare start times by
// difference and not against the literal.
timeval gClock{1700000000, 0};
int     fakeClock(timeval* tv)
{
    *tv = gClock;
    return 0;
}

class SipMsgCopy : public OpsTest {
protected:
    void SetUp() override
    {
        OpsTest::SetUp();
        sipMsgGetTimeOfDayFn = fakeClock;
    }
    void TearDown() override
    {
        sipMsgGetTimeOfDayFn = mSavedClock;
        OpsTest::TearDown();
    }
    // Initialised when the fixture is constructed, which is before SetUp installs the fake, so it
    // holds the hook that TearDown must put back.
    SipMsgClockFn mSavedClock = sipMsgGetTimeOfDayFn;

    // Packs the message into a roomy buffer and trims it to the length reported. Callers rely on
    // size() being that exact length, since they cut the snapshot, walk it and make it one byte
    // too small. EXPECT is used because ASSERT cannot return from a function with a result.
    std::vector<xc8> snapshot(SipMsgId id)
    {
        std::vector<xc8> b(16384);
        xui32            used = 0;
        EXPECT_EQ(sipMsgCopy2Buff(id, b.data(), (xui32)b.size(), &used), sipRtn_OK);
        b.resize(used);
        return b;
    }
};

TEST_F(SipMsgCopy, CopyEncodesToTheSameText)
{
    SipMsgId src = decodeText(kTwoVias);
    // A deleted value and a header emptied altogether keep their order.
    ASSERT_EQ(sipMsgDelHdrValue(src, const_cast<xc8*>("Max-Forwards"), 0), sipRtn_OK);
    SipMsg* s = msgOf(src);
    // Set by hand so that the zero expected in the copy shows that the cache bits are not carried
    // over.
    s->mGetTypeCache = SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD | SIP_MSG_CACHE_STARTLINE;
    const std::string text = opst::encode(src);

    // Moving the clock between decode and copy tells a fresh start time from an inherited one: the
    // copy must read 30 seconds later than its source.
    gClock.tv_sec += 30;
    SipMsgId cp = 0;
    ASSERT_EQ(sipMsgCopy(src, &cp), sipRtn_OK);
    keep(cp);
    EXPECT_NE(cp, src);
    EXPECT_EQ(opst::encode(cp), text);
    EXPECT_EQ(opst::encode(src), text);

    SipMsg* c = msgOf(cp);
    EXPECT_EQ(c->mGetTypeCache, 0u);
    EXPECT_EQ(c->mSipMessage, nullptr);
    EXPECT_EQ(c->mStartTime.tv_sec, msgOf(src)->mStartTime.tv_sec + 30);
    // The body is the copy's own, with a NUL after it.
    ASSERT_EQ(c->mBody.mLength, 12u);
    EXPECT_NE(c->mBody.mValue, msgOf(src)->mBody.mValue);
    // Index 12 is one past the body's length. This extra byte is what makes a copy need more room
    // than its source, which FailedCopyLeavesNoMessage depends on.
    EXPECT_EQ(c->mBody.mValue[12], '\0');
    // Slots keep the name they were first filled under.
    EXPECT_EQ(opst::raw(cp, "Via", 1), "SIP/2.0/UDP p2.example;branch=z9hG4bK2");

    // Changing the copy leaves the source alone.
    SipMsgHdrValue v{const_cast<xc8*>("<sip:carol@c.example>"), 21};
    ASSERT_EQ(sipMsgChgHdrValue(cp, const_cast<xc8*>("To"), v, 0), sipRtn_OK);
    EXPECT_EQ(opst::raw(src, "To"), "<sip:bob@b.example>");

    SipMsgId none = 0;
    EXPECT_EQ(sipMsgCopy(0, &none), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgCopy(src, nullptr), sipRtn_InvalParam);
    // A non-zero id that names no message gives BadArg, while id 0 or a null output pointer gives
    // InvalParam.
    EXPECT_EQ(sipMsgCopy(src + 1000, &none), sipRtn_BadArg);
    EXPECT_EQ(none, 0u);
}

TEST_F(SipMsgCopy, FailedCopyLeavesNoMessage)
{
    // A message whose arena its body fills to the last aligned block: the
    // copy's extra NUL does not fit.
    SipMsgId src = 0;
    xui32    n = SIP_MSG_SLIST_LEN;
    // Tries bodies from the largest size downwards in steps of 8 and stops at the first one
    // accepted. That leaves less than one step of room, so the same body plus a NUL cannot fit.
    for (; n > 0; n -= 8) {
        SipMsgId id = 0;
        ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
        SipMsgHdrValue sl{const_cast<xc8*>("OPTIONS sip:h SIP/2.0"), 21};
        ASSERT_EQ(sipMsgAddHdrValue(id, const_cast<xc8*>("StartLine"), sl, uTrue), sipRtn_OK);
        std::string body(n, 'b');
        if (sipMsgSetBody(id, SipMsgBody{body.data(), n}) == sipRtn_OK) {
            src = keep(id);
            break;
        }
        // Each refused attempt is deleted before the next, so only the message that worked stays
        // alive.
        sipMsgDelete(id);
    }
    ASSERT_NE(src, 0u);
    // Read after the source is kept, so the later comparison counts only what failed copies might
    // leave behind.
    const xui32 before = opst::held();
    ULogCapture    log("copyfail", LOG_MIN, opst::kAllMod);
    ULogTallyClock clock;
    // An arbitrary non-zero mark: a failed copy must not write the output id, not even to clear
    // it.
    SipMsgId       cp = 777;
    // A peer's large bodies meet it at any rate: counted.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(sipMsgCopy(src, &cp), sipRtn_NotAlloc);
        EXPECT_EQ(cp, 777u);
    }
    EXPECT_EQ(opst::held(), before);
    // Three refusals, one matching line: repeats must not each write to the log.
    EXPECT_EQ(log.count("<mCopy> : copies refused"), 1) << log.text();
}

TEST_F(SipMsgCopy, SnapshotRecords)
{
    const std::string text = "OPTIONS sip:h SIP/2.0\r\nCall-ID: s1\r\n" SIP_MIN_HEAD "X-A: 1\r\n\r\n";
    SipMsgId          id = decodeText(text);
    std::vector<xc8>  snap = snapshot(id);
    // The body record first: name length 1, value length 0, the empty name.
    const xc8 head[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_GE(snap.size(), 9u);
    EXPECT_EQ(memcmp(snap.data(), head, 9), 0);

    // Then one record per value in first-insertion order, then X-A.
    std::vector<std::string> recs;
    // The step is the size each unpack reports, so the walk ends only if the records fill the
    // snapshot exactly. The ASSERT also stops the loop from spinning when an unpack fails and
    // nothing is consumed.
    for (xui32 at = 0; at < snap.size();) {
        xc8*  name = nullptr;
        xc8*  value = nullptr;
        xui32 len = 0;
        xui32 used = 0;
        ASSERT_EQ(sipMsgUtilUnpackData(snap.data() + at, (xui32)snap.size() - at, &used, &name, &value, &len),
                  sipRtn_OK);
        recs.push_back(std::string(name) + "=" + std::string(value, len));
        at += used;
    }
    // This is not the order of the text, which has Call-ID, From, To, CSeq. Anything relying on
    // record order must use the order listed here.
    EXPECT_EQ(recs, (std::vector<std::string>{"=", "StartLine=OPTIONS sip:h SIP/2.0", "To=<sip:b@h>",
                                              "From=<sip:a@h>;tag=1", "CSeq=1 OPTIONS", "Call-ID=s1", "X-A=1"}));

    // Too small: 12, the length untouched.
    std::vector<xc8> small(snap.size() - 1);
    xui32            used = 4242;
    EXPECT_EQ(sipMsgCopy2Buff(id, small.data(), (xui32)small.size(), &used), sipRtn_ResourceLimit);
    EXPECT_EQ(used, 4242u);
    EXPECT_EQ(sipMsgCopy2Buff(0, small.data(), 10, &used), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgCopy2Buff(id, nullptr, 10, &used), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgCopy2Buff(id, small.data(), 10, nullptr), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgCopy2Buff(id + 50, small.data(), 10, &used), sipRtn_BadArg);
}

TEST_F(SipMsgCopy, RebuiltMessageEncodesToTheSameText)
{
    SipMsgId id = decodeText(kTwoVias);
    ASSERT_EQ(sipMsgDelHdrValue(id, const_cast<xc8*>("Max-Forwards"), 0), sipRtn_OK);
    const std::string text = opst::encode(id);
    std::vector<xc8>  snap = snapshot(id);

    SipMsgId back = 0;
    ASSERT_EQ(sipMsgRecover2Msg(&back, snap.data(), (xui32)snap.size()), sipRtn_OK);
    keep(back);
    EXPECT_EQ(opst::encode(back), text);
    // The body stays in the snapshot.
    SipMsg* m = msgOf(back);
    // The rebuilt body points into the snapshot instead of being copied, so the snapshot must
    // outlive every use of that body, including encoding.
    EXPECT_GE(m->mBody.mValue, snap.data());
    EXPECT_LT(m->mBody.mValue, snap.data() + snap.size());
    EXPECT_EQ(m->mGetTypeCache, 0u);

    // Without a body.
    const std::string bare = "OPTIONS sip:h SIP/2.0\r\nCall-ID: s1\r\n" SIP_MIN_HEAD "\r\n";
    SipMsgId          noBody = decodeText(bare);
    const std::string bareText = opst::encode(noBody);
    std::vector<xc8> s2 = snapshot(noBody);
    SipMsgId         back2 = 0;
    ASSERT_EQ(sipMsgRecover2Msg(&back2, s2.data(), (xui32)s2.size()), sipRtn_OK);
    keep(back2);
    EXPECT_EQ(msgOf(back2)->mBody.mLength, 0u);
    // An empty body record must give a null pointer, not one into the snapshot with length 0.
    EXPECT_EQ(msgOf(back2)->mBody.mValue, nullptr);
    EXPECT_EQ(opst::encode(back2), bareText);
}

TEST_F(SipMsgCopy, DamagedSnapshotsLeaveNoMessage)
{
    SipMsgId         id = decodeText(kTwoVias);
    std::vector<xc8> snap = snapshot(id);
    const xui32      before = opst::held();
    SipMsgId         back = 99;
    // Cut at every length: inside the body record, inside a later record.
    for (xui32 cut : {0u, 5u, 20u, 40u, (xui32)snap.size() - 1}) {
        SCOPED_TRACE(cut);
        // A buffer of exactly the cut (one byte for none), so a read past it is caught.
        std::unique_ptr<xc8[]> part(new xc8[cut > 0 ? cut : 1]);
        memcpy(part.get(), snap.data(), cut);
        EXPECT_EQ(sipMsgRecover2Msg(&back, part.get(), cut), sipRtn_InvalParam);
        EXPECT_EQ(opst::held(), before);
    }
    // A name without its NUL.
    std::vector<xc8> bad = snap;
    // Byte 8 is the whole of the first record's name, its NUL.
    bad[8] = 'x';
    EXPECT_EQ(sipMsgRecover2Msg(&back, bad.data(), (xui32)bad.size()), sipRtn_InvalParam);
    // Still the starting value, so none of the failed rebuilds above wrote the id.
    EXPECT_EQ(back, 99u);
    EXPECT_EQ(sipMsgRecover2Msg(nullptr, snap.data(), (xui32)snap.size()), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgRecover2Msg(&back, nullptr, 10), sipRtn_InvalParam);
    EXPECT_EQ(opst::held(), before);
}

TEST_F(SipMsgCopy, RefusedRecordDoesNotStopTheRebuild)
{
    std::vector<xc8> b(512);
    xui32            at = 0;
    // Appends one record at the running offset. An ASSERT in here leaves only the lambda, so a
    // failed pack does not end the test by itself.
    auto             put = [&](const char* name, const char* value) {
        xui32 used = 0;
        ASSERT_EQ(sipMsgUtilPackData(b.data() + at, (xui32)b.size() - at, &used, const_cast<xc8*>(name),
                                     const_cast<xc8*>(value), (xui32)strlen(value)),
                  sipRtn_OK);
        at += used;
    };
    // The empty name marks the body record, which a snapshot carries first even when there is no
    // body.
    put("", "");
    put("StartLine", "OPTIONS sip:h SIP/2.0");
    put("Call-ID", "one");
    put("Call-ID", "two");   // a second value of an only-one header
    put("X-Z", "");
    put("Via", "SIP/2.0/UDP h");
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgRecover2Msg(&id, b.data(), at), sipRtn_OK);
    keep(id);
    // The second Call-ID is dropped, yet the records after it are still taken in. X-Z was packed
    // before Via but is encoded after it.
    EXPECT_EQ(opst::encode(id), "OPTIONS sip:h SIP/2.0\r\nCall-ID: one\r\nVia: SIP/2.0/UDP h\r\nX-Z:\r\n\r\n");
}

} // namespace

#include "UAllocCountHooks.h"

namespace {

// Every whole-message service, once to warm up and again counted.
TEST_F(SipMsgCopy, NoHeapAllocationAfterWarmUp)
{
    SipMsgId id = decodeFile("params.sip");
    // This buffer and the string below are built outside the round, so their own heap use is not
    // counted.
    std::vector<xc8> snap(16384);
    std::string      text = "<sip:bob@b.example:5070;lr>";
    auto             round = [&]() {
        xc8*  v = nullptr;
        xui32 len = 0;
        xc8   name[] = "gen";
        EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_From, name, &v, &len, 0), sipRtn_OK);
        xc8 foo[] = "foo";
        EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_StartLine, foo, &v, &len, 0), sipRtn_OK);
        EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Via, name, foo, 3, 1, uTrue), sipRtn_OK);
        SipUri u;
        EXPECT_EQ(sipMsgDecode2SipUri(text.data(), (xui32)text.size(), &u), sipRtn_OK);
        xc8   out[128];
        xui32 n = 0;
        EXPECT_EQ(sipMsgEncodeSipUri(&u, out, sizeof(out), &n), sipRtn_OK);
        EXPECT_EQ(sipMsgEncodeSipUri2ReqUri(&u, out, sizeof(out), &n), sipRtn_OK);
        EXPECT_EQ(sipMsgEncodeSipUri2Canonical(&u, out, sizeof(out), &n, uFalse), sipRtn_OK);
        // The first type query decodes again.
        SipMsgHdrValue cseq{const_cast<xc8*>("1 INVITE"), 8};
        // Changing CSeq in every round makes the first type query decode in the counted round too.
        // The second query then runs with nothing changed in between.
        EXPECT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>("CSeq"), cseq, 0), sipRtn_OK);
        SipMethod m;
        EXPECT_EQ(sipMsgGetType(id, &m, nullptr, nullptr), sipRtn_OK);
        EXPECT_EQ(sipMsgGetType(id, &m, nullptr, nullptr), sipRtn_OK);
        xc8 uri[64];
        // A refused call is part of the round as well, so the failure path must not allocate
        // either.
        EXPECT_EQ(sipMsgGetReqLine(id, &m, uri, sizeof(uri), nullptr), sipRtn_BadArg);   // over 64
        SipMsgId cp = 0;
        EXPECT_EQ(sipMsgCopy(id, &cp), sipRtn_OK);
        xui32 used = 0;
        EXPECT_EQ(sipMsgCopy2Buff(cp, snap.data(), (xui32)snap.size(), &used), sipRtn_OK);
        SipMsgId back = 0;
        EXPECT_EQ(sipMsgRecover2Msg(&back, snap.data(), used), sipRtn_OK);
        // Deleting both messages here lets the counted round start with as many live messages as
        // the first.
        sipMsgDelete(back);
        sipMsgDelete(cp);
    };
    round();
    // Read after the first round, so one-time allocations are already included and the second
    // round must add none.
    long before = uTestAllocs();
    round();
    EXPECT_EQ(uTestAllocs(), before);
}

} // namespace
