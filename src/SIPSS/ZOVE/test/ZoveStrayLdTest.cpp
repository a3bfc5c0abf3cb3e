// Final answers to INVITEs that reach the I-CSCF with no transaction to
// meet, across ld-sim: the late copy of an answer to a request the node
// forwarded gets its ACK, and answers to requests it never sent get
// nothing, whoever seems to send them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CscfMsgId.h"
#include "BASE/Util/ULogTally.h"
#include "MSG/CxMsg.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "ULogTallyClock.h"
#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"

namespace {

using bcmtest::IpcSent;

constexpr key_t kDlgKey = 0x1C5C0C41;
constexpr key_t kCallKey = 0x1C5C0C42;
constexpr xui16 kUePort = 5071;

class Udp : public trtest::LoopbackPeer {
public:
    // Everything read so far, all of it taken.
    const std::string& all()
    {
        drain();
        return in();
    }
};

using trtest::header;

// heldAll(): I-CSCF contexts, calls, dialogs and transactions.
class StrayLd : public trtest::CallLdNodeTest {
protected:
    StrayLd() : CallLdNodeTest(kDlgKey, kCallKey, trtest::kHeldOfCalls) {}

    void startKits() override
    {
        ASSERT_NO_FATAL_FAILURE(startCalls());
        // As the program's start-up sets it.
        ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    }
    void answer(const IpcSent& s) override { answerRouted(s); }

    // The caller's INVITE of cid, as the S-CSCF gets it forwarded.
    bool forwarded(Udp& ue, Udp& scscf, const std::string& cid, std::string* fwd)
    {
        return ue.send(trtest::peerRequest("INVITE", kUePort, cid, true)) && loopUntil([&] {
                   answerQueries(&answered);
                   return !(*fwd = scscf.next("INVITE ")).empty();
               });
    }
};

// A 486 through the given Vias, of the INVITE of Call-ID cid.
std::string busy(const std::string& vias, const std::string& cid)
{
    return "SIP/2.0 486 Busy Here\r\n" + vias + "To: <sip:bob@home.test>;tag=sc1\r\n"
           "From: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid + "\r\nCSeq: 1 INVITE\r\n"
           "Content-Length: 0\r\n\r\n";
}

// The S-CSCF answers a forwarded INVITE 486 and, its ACK lost, sends the
// answer again after the node's transaction has ended: the node
// acknowledges the late copy, to the S-CSCF. 486s to INVITEs the node never
// forwarded, sent from the caller's address with a branch of the node's
// form that it never issued or with the real branch altered, get nothing
// back and no line each; nothing of any of them stays.
TEST_F(StrayLd, LateAnswerOfAForwardedInviteIsAckedAndForgedOnesDrawNothing)
{
    ULogCapture log("strayld", LOG_MIN | LOG_MAJ | LOG_CRIT);
    // The tally's clock stands still: one interval, one line.
    ULogTallyClock still;
    Udp ue, scscf;
    ASSERT_TRUE(ue.open(kUePort));
    ASSERT_TRUE(scscf.open(trtest::kLdScscfPort));
    SipTrsEntity* te = ent->mTrsEntity;

    std::string fwd;
    ASSERT_TRUE(forwarded(ue, scscf, "late1", &fwd)) << "INVITE not forwarded";
    const std::string vias = trtest::valuesLines("Via", fwd);
    std::string top = header(fwd, "Via");
    top = top.substr(0, top.find(','));
    const size_t      b = top.find(";branch=");
    ASSERT_NE(b, std::string::npos) << top;
    const std::string branch = top.substr(b + 8, top.find(';', b + 8) - b - 8);
    const std::string sentBy = top.substr(0, b);

    const std::string answer = busy(vias, "late1");
    ASSERT_TRUE(scscf.reply(answer));
    ASSERT_TRUE(loopUntil([&] { return !ue.next("SIP/2.0 486").empty(); })) << ue.all();
    ASSERT_TRUE(loopUntil([&] { return !scscf.next("ACK ").empty(); })) << "486 not acknowledged";
    // The caller's ACK, then the node's timers run out: nothing is kept.
    ASSERT_TRUE(ue.send("ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kUePort) +
                        ";branch=z9hG4bKlate1\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>;tag=sc1\r\n"
                        "From: <sip:alice@home.test>;tag=ue1\r\nCall-ID: late1\r\nCSeq: 1 ACK\r\n"
                        "Content-Length: 0\r\n\r\n"));
    advance(40, [&] { return heldAll() == 0; });
    ASSERT_EQ(heldAll(), 0u);

    ASSERT_TRUE(scscf.reply(answer));
    std::string ack;
    ASSERT_TRUE(loopUntil([&] { return !(ack = scscf.next("ACK ")).empty(); })) << "late 486 not acknowledged; top Via " << top;
    EXPECT_EQ(header(ack, "Via"), sentBy + ";branch=" + branch) << ack;
    EXPECT_EQ(te->mStrayNon2xxAcked, 1u);

    std::string altered = branch;
    altered[altered.size() - 20] = altered[altered.size() - 20] == 'A' ? 'B' : 'A';
    const std::string forged[] = {
        "Via: " + sentBy + ";branch=" + branch.substr(0, branch.size() - 32) + std::string(32, 'Q') + "\r\n",
        "Via: " + sentBy + ";branch=" + altered + "\r\n",
        "Via: " + sentBy + ";branch=z9hG4bKinvented\r\n",
    };
    constexpr int kRounds = 5;
    const xui32   before = ent->mStatValue.mGeneral.mReceived;
    for (int r = 0; r < kRounds; r++)
        for (const std::string& v : forged)
            ASSERT_TRUE(ue.send(busy(v, "forged" + std::to_string(r))));
    const xui32 sent = kRounds * (xui32)(sizeof(forged) / sizeof(forged[0]));
    ASSERT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= before + sent; }));
    // A request after them leaves on the same link: what they drew has come.
    ASSERT_TRUE(ue.send("OPTIONS sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                        std::to_string(kUePort) + ";branch=z9hG4bKopt1\r\nMax-Forwards: 0\r\n"
                        "To: <sip:bob@home.test>\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: opt1\r\n"
                        "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_TRUE(loopUntil([&] { return ue.all().find("CSeq: 1 OPTIONS") != std::string::npos; })) << ue.all();
    EXPECT_EQ(ue.all().find("ACK "), std::string::npos) << ue.all();
    EXPECT_TRUE(scscf.next("ACK ").empty());
    EXPECT_EQ(te->mStrayNon2xxDropped, (xui64)sent);
    EXPECT_EQ(te->mStrayNon2xxAcked, 1u);
    for (int r = 0; r < kRounds; r++)
        EXPECT_EQ(log.count("forged" + std::to_string(r)), 0) << log.text();
    EXPECT_LE(log.count("dropped with nothing sent"), 1) << log.text();
    advance(40, [&] { return heldAll() == 0; });
    EXPECT_EQ(heldAll(), 0u);
}

// The stack's clock, the real one moved on by gAhead seconds.
long gAhead = 0;
int  aheadClock(timeval* tv)
{
    const int r = gettimeofday(tv, nullptr);
    tv->tv_sec += gAhead;
    return r;
}
struct AheadClock {
    AheadClock() { sipUtilSetTimeOfDayFn(aheadClock); }
    ~AheadClock()
    {
        sipUtilSetTimeOfDayFn(nullptr);
        gAhead = 0;
    }
};

// A genuine 486 of a forwarded INVITE, replayed 50 times from another
// address once the transaction has ended, draws no more ACKs than the
// S-CSCF would have sent copies of it (to that address, where the answers
// came from); replayed again once the branch is older than an INVITE client
// transaction lives, it draws none. No line each; nothing of them stays.
TEST_F(StrayLd, AGenuineAnswerReplayedIsAckedAsOftenAsItsCalleeSendsAndNotOnceOld)
{
    ULogCapture log("strayreplay", LOG_MIN | LOG_MAJ | LOG_CRIT);
    AheadClock  clock;
    Udp         ue, scscf, replayer;
    ASSERT_TRUE(ue.open(kUePort));
    ASSERT_TRUE(scscf.open(trtest::kLdScscfPort));
    ASSERT_TRUE(replayer.open(trtest::kLdScscfPort, false, INADDR_LOOPBACK + 1));
    SipTrsEntity* te = ent->mTrsEntity;

    std::string fwd;
    ASSERT_TRUE(forwarded(ue, scscf, "replay1", &fwd)) << "INVITE not forwarded";
    const std::string vias = trtest::valuesLines("Via", fwd);
    const std::string answer = busy(vias, "replay1");
    ASSERT_TRUE(scscf.reply(answer));
    ASSERT_TRUE(loopUntil([&] { return !ue.next("SIP/2.0 486").empty(); })) << ue.all();
    ASSERT_TRUE(loopUntil([&] { return !scscf.next("ACK ").empty(); })) << "486 not acknowledged";
    ASSERT_TRUE(ue.send("ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kUePort) +
                        ";branch=z9hG4bKreplay1\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>;tag=sc1\r\n"
                        "From: <sip:alice@home.test>;tag=ue1\r\nCall-ID: replay1\r\nCSeq: 1 ACK\r\n"
                        "Content-Length: 0\r\n\r\n"));
    advance(40, [&] { return heldAll() == 0; });
    ASSERT_EQ(heldAll(), 0u);

    // Copies, then a request whose answer leaves after all they drew.
    constexpr int kCopies = 50;
    int           round = 0;
    auto          replay = [&] {
        const xui32 before = ent->mStatValue.mGeneral.mReceived;
        for (int i = 0; i < kCopies; i++)
            EXPECT_TRUE(replayer.send(answer));
        EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= before + kCopies; }));
        const std::string cid = "sync" + std::to_string(++round);
        EXPECT_TRUE(replayer.send("OPTIONS sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" +
                                  std::to_string(trtest::kLdScscfPort) + ";branch=z9hG4bK" + cid +
                                  "\r\nMax-Forwards: 0\r\nTo: <sip:bob@home.test>\r\n"
                                  "From: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + cid +
                                  "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_TRUE(loopUntil([&] { return replayer.all().find("Call-ID: " + cid) != std::string::npos; }))
            << replayer.all();
        return replayer.since(0, "ACK ").size();
    };
    // A callee sends a final answer 11 times at most (RFC 3261's timer G
    // up to timer H).
    constexpr size_t kCalleeCopies = 11;
    const size_t     acks = replay();
    EXPECT_GE(acks, 1u);
    EXPECT_LE(acks, kCalleeCopies);
    EXPECT_EQ(te->mStrayNon2xxAcked, acks);

    // Past timer C (three minutes, the node sets none) and 64xT1 since the
    // branch was issued.
    gAhead = 180 + 32 + 1;
    EXPECT_EQ(replay(), acks) << "ACKed, though older than an INVITE client transaction lives";
    EXPECT_EQ(te->mStrayNon2xxAcked, acks);
    EXPECT_EQ(te->mStrayNon2xxDropped, 0u);
    EXPECT_TRUE(scscf.next("ACK ").empty());
    EXPECT_EQ(log.count("mAckStrayNon2xx"), 0) << log.text();
    advance(40, [&] { return heldAll() == 0; });
    EXPECT_EQ(heldAll(), 0u);
}

} // namespace
