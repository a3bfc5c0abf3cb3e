// Calls through ld-sim into the node, the caller and the S-CSCF this
// process's own sockets on loopback: what the dialog layer and the call
// manager make of a peer's odd but harmless requests and answers (the line
// they write, the answer they give), and dialogs whose names run to the
// stack's bounds.
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "BcmCallKit.h"
#include "BcmIpcKit.h"
#include "BcmLdKit.h"
#include "FS/SIP/SipCallMgr/SipCallDataMgr.h"
#include "FS/SIP/SipCallMgr/SipCallShm.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "FS/SIP/SipDlg/SipDlgShm.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_CDRM.h"
#include "SIPSS/ZOVE/ZoveCall.h"
#include "UTestSupport.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C0F61;
constexpr key_t kCallKey = 0x1C5C0F62;

class DialogLd : public DialogLdTest {
protected:
    DialogLd() : DialogLdTest(kDlgKey, kCallKey) {}
};

// A peer's requests and answers that are its own business, each where a
// call meets it: a CANCEL of nothing, credentials this node never asked
// for, a PRACK and an INFO while the call rings, ACKs repeated once the
// call is up, a CANCEL crossing the 200. Each gets its answer; none makes
// the node write a line at WARN or above.
TEST_F(DialogLd, APeersOwnOutcomesDrawNoLineAtWarnOrAbove)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);

    // A CANCEL of an INVITE that never came: 481.
    size_t callerMark = caller.got().size();
    ASSERT_TRUE(caller.send("CANCEL sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                            std::to_string(kCallerPort) +
                            ";branch=z9hG4bKnoinvite\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\nFrom: "
                            "<sip:alice@home.test>;tag=ue1\r\nCall-ID: nothing1\r\nCSeq: 1 CANCEL\r\n"
                            "Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(trtest::startLine(await(caller, callerMark, "SIP/2.0 ")), "SIP/2.0 481 Call/Transaction Does Not Exist");
    EXPECT_EQ(joined(warnLines(log.text())), "") << "a CANCEL of nothing";

    // Credentials for hops further on: a nonce of nobody's, one that is
    // no Base64 and one that decodes to nothing of this node's.
    log.clear();
    Call c;
    ASSERT_NO_FATAL_FAILURE(ringing(
        &c, "creds1", "183 Session Progress", "sc1", kReliable,
        "Supported: 100rel\r\n"
        "Authorization: Digest username=\"alice\", realm=\"home.test\", nonce=\"bm90IGlzc3VlZCBoZXJl\", "
        "uri=\"sip:bob@home.test\", response=\"00000000000000000000000000000000\", algorithm=MD5\r\n"
        "Proxy-Authorization: Digest username=\"alice\", realm=\"visited.test\", nonce=\"%%not-base64%%\", "
        "uri=\"sip:bob@home.test\", response=\"00000000000000000000000000000000\", algorithm=AKAv1-MD5\r\n"));
    EXPECT_NE(c.fwd.find("Authorization: Digest username=\"alice\""), std::string::npos) << c.fwd;
    EXPECT_EQ(joined(warnLines(log.text())), "") << "credentials of a further hop";

    // While it rings: the PRACK of the reliable 183 goes on, an INFO is
    // refused as the early dialog refuses it.
    log.clear();
    size_t scMark = scscf.got().size();
    callerMark = caller.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "PRACK", 2, "RAck: 1 1 INVITE\r\n")));
    const std::string prack = await(scscf, scMark, "PRACK ");
    ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
    ASSERT_TRUE(scscf.send(answerTo(prack, "200 OK")));
    EXPECT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "PRACK's 200 not relayed";
    callerMark = caller.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "INFO", 3)));
    EXPECT_EQ(trtest::startLine(await(caller, callerMark, "SIP/2.0 ")).substr(0, 12), "SIP/2.0 400 ");
    EXPECT_EQ(joined(warnLines(log.text())), "") << "PRACK and INFO in an early dialog";

    // Up: its ACK repeated.
    ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
    log.clear();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(caller.send(inDialog(c, "ACK", 1)));
    // The BYE behind them on the same link: they were read before it.
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 4));
    EXPECT_EQ(joined(warnLines(log.text())), "") << "ACKs repeated";
    ASSERT_NO_FATAL_FAILURE(settle());

    // The caller's CANCEL crosses the callee's 200 (RFC 3261 9.1): the
    // caller gets its 487, the callee an ACK and a BYE.
    log.clear();
    Call g;
    ASSERT_NO_FATAL_FAILURE(ringing(&g, "glare1", "180 Ringing", "sc1", ""));
    callerMark = caller.got().size();
    const std::string fwdCancel = cancelOf(invite(g.cid));
    ASSERT_FALSE(fwdCancel.empty()) << "CANCEL not forwarded";
    scMark = scscf.got().size();
    ASSERT_TRUE(scscf.send(answerTo(g.fwd, "200 OK", "sc1",
                                    valuesLines("Record-Route", g.fwd) + "Contact: <sip:bob@127.0.0.1:" +
                                        std::to_string(trtest::kLdScscfPort) + ">\r\n")));
    ASSERT_TRUE(scscf.send(answerTo(fwdCancel, "200 OK")));
    std::string ack, bye;
    ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
    ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
    const std::string terminated = await(caller, callerMark, "SIP/2.0 487");
    ASSERT_FALSE(terminated.empty()) << "no 487 for the caller";
    ASSERT_TRUE(caller.send(ackOf(g, terminated)));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(joined(warnLines(log.text())), "") << "a CANCEL crossing the 200";
}

// Requests whose Route values a dialog's key cannot take, the first value
// read: one after it that does not read gets 400 naming the header; more
// values than a key holds, or longer ones, 500 naming the bound, as the
// stack's own bounds on Via and Record-Route answer. Each at once, whether
// it opens a dialog or names one, which goes on; an ACK so is dropped. No
// line at WARN or above but the count, nothing held after.
TEST_F(DialogLd, RouteValuesNoDialogKeyTakesAreRefusedWithoutALine)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    std::string many, longer;
    for (int i = 0; i < 33; i++)
        many += ", <sip:p" + std::to_string(i) + ".home.test;lr>";
    for (int i = 0; i < 9; i++)
        longer += ", <sip:" + std::string(150, 'p') + std::to_string(i) + ".home.test;lr>";
    const struct Row {
        const char* name;
        std::string more; // after the first Route value
        const char* status;
    } rows[] = {
        {"a second Route value that does not read", ", <sip:p2.home.test;lr", "SIP/2.0 400 Bad Route Header"},
        {"34 Route values", many, "SIP/2.0 500 More Than 33 Route Values"},
        {"Route values longer than a key holds", longer, "SIP/2.0 500 Route Values Longer Than 1280 Bytes"},
    };
    int n = 0;
    // Twice: the first pass grows the node's tables to what a row takes,
    // the second is read for lines.
    for (int pass = 0; pass < 2; pass++) {
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        for (const Row& r : rows) {
            for (const bool inCall : {false, true}) {
                SCOPED_TRACE(std::string(r.name) + (inCall ? ", a BYE in a call" : ", an INVITE"));
                Call         c;
                const size_t scMark = scscf.got().size();
                if (inCall) {
                    ASSERT_NO_FATAL_FAILURE(up(&c, "badroutebye" + std::to_string(++n)));
                } else {
                    c.cid = "badrouteinv" + std::to_string(++n);
                }
                // The request with the row's values after its first Route value.
                auto routed = [&](std::string req) {
                    const size_t at = req.find("\r\nRoute: ");
                    return at == std::string::npos ? "" : req.insert(req.find("\r\n", at + 2), r.more);
                };
                const size_t callerMark = caller.got().size();
                ASSERT_TRUE(caller.send(routed(inCall ? inDialog(c, "BYE", 2)
                                                      : invite(c.cid, "Route: <sip:127.0.0.1:5060;lr>\r\n"))));
                const std::string refusal = awaitFinal(caller, callerMark);
                EXPECT_EQ(trtest::startLine(refusal), r.status) << refusal;
                if (inCall) {
                    // An ACK so takes no answer; the BYE behind it on the
                    // same link shows it was read.
                    ASSERT_TRUE(caller.send(routed(inDialog(c, "ACK", 1))));
                    ASSERT_NO_FATAL_FAILURE(hangUp(c, 3));
                } else {
                    ASSERT_TRUE(caller.send(ackOf(c, refusal)));
                    EXPECT_TRUE(scscf.since(scMark, "INVITE ").empty()) << "forwarded";
                }
                ASSERT_NO_FATAL_FAILURE(settle());
            }
        }
        if (pass == 1) {
            EXPECT_EQ(joined(warnLines(log.text())), "");
        }
    }
}

// An answer whose To tag is longer than the stack reads (RFC 3261 bounds
// none): dropped and counted, while the INVITE's transaction waits for the
// next answer, which reaches the caller; the call goes on to its end.
TEST_F(DialogLd, AnAnswerWithATagPastTheStacksBoundIsDroppedAndTheCallGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call c;
    ASSERT_NO_FATAL_FAILURE(forwarded(&c, "longtag1"));
    const std::string rr = valuesLines("Record-Route", c.fwd);
    const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n";
    const size_t      callerMark = caller.got().size();
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(scscf.send(answerTo(c.fwd, "183 Session Progress", std::string(100, 't'), rr + contact)));
    ASSERT_TRUE(scscf.send(answerTo(c.fwd, "180 Ringing", "sc1", rr + contact)));
    const std::string ringing = await(caller, callerMark, "SIP/2.0 180");
    EXPECT_FALSE(ringing.empty()) << "the next answer did not reach the caller";
    EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 183").empty());
    EXPECT_EQ(joined(warnLines(log.text())), "");
    ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
    ASSERT_NO_FATAL_FAILURE(settle());
}

// A PRACK that acknowledges nothing is answered at once, while the call
// rings (RFC 3262): 400 naming the missing RAck, 481 for a RAck that names
// no reliable answer of the call; the right one still goes on.
TEST_F(DialogLd, APrackThatAcknowledgesNothingIsAnsweredAtOnce)
{
    Call c;
    ASSERT_NO_FATAL_FAILURE(ringing(&c, "prack1", "183 Session Progress", "sc1", kReliable, "Supported: 100rel\r\n"));
    struct Case {
        const char* rack;
        const char* answer;
    } cases[] = {
        {"", "SIP/2.0 400 Missing RAck Header"},
        {"RAck: 7 1 INVITE\r\n", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"RAck: 1 9 INVITE\r\n", "SIP/2.0 481 Call/Transaction Does Not Exist"},
    };
    int cseq = 2;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rack);
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(inDialog(c, "PRACK", cseq++, k.rack)));
        const std::string got = await(caller, callerMark, "SIP/2.0 ");
        EXPECT_EQ(trtest::startLine(got), k.answer);
        EXPECT_EQ(header(got, "CSeq"), std::to_string(cseq - 1) + " PRACK");
    }
    EXPECT_TRUE(scscf.since(0, "PRACK ").empty()) << "a refused PRACK was relayed";
    const size_t scMark = scscf.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "PRACK", cseq++, "RAck: 1 1 INVITE\r\n")));
    const std::string prack = await(scscf, scMark, "PRACK ");
    ASSERT_FALSE(prack.empty()) << "the PRACK that acknowledges the 183 not relayed";
    ASSERT_TRUE(scscf.send(answerTo(prack, "200 OK")));
    ASSERT_NO_FATAL_FAILURE(refused(c));
    ASSERT_NO_FATAL_FAILURE(settle());
}

// Two calls whose Call-IDs are as long as the stack reads and differ only
// in their last character, with the same tags: each dialog is its own, so
// each call's BYE ends that call and leaves the other up.
TEST_F(DialogLd, CallIdsAsLongAsTheStackReadsKeepTheirDialogsApart)
{
    const std::string stem(127, 'c');
    Call a, b;
    ASSERT_NO_FATAL_FAILURE(ringing(&a, stem + "a", "180 Ringing", "sc1", ""));
    ASSERT_NO_FATAL_FAILURE(answered(&a, "sc1"));
    ASSERT_NO_FATAL_FAILURE(ringing(&b, stem + "b", "180 Ringing", "sc1", ""));
    ASSERT_NO_FATAL_FAILURE(answered(&b, "sc1"));
    ASSERT_NO_FATAL_FAILURE(hangUp(b, 2));
    ASSERT_NO_FATAL_FAILURE(hangUp(a, 2));
    ASSERT_NO_FATAL_FAILURE(settle());
}

// A request the stack answers itself whose To is long (here past 1 KB, no
// tag): answered all the same, its To whole with the stack's tag.
TEST_F(DialogLd, TheStacksOwnAnswerCarriesALongToWhole)
{
    for (size_t n : {1100u, 6000u}) {
        SCOPED_TRACE(n);
        const std::string to = "<sip:" + std::string(n, 'b') + "@home.test>";
        std::string       t = invite("longto" + std::to_string(n));
        t.replace(t.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
        t.replace(t.find("To: <sip:bob@home.test>"), 23, "To: " + to);
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(t));
        const std::string got = await(caller, callerMark, "SIP/2.0 ");
        EXPECT_EQ(trtest::startLine(got), "SIP/2.0 483 Too Many Hops");
        EXPECT_EQ(header(got, "To").compare(0, to.size() + 5, to + ";tag="), 0) << header(got, "To").substr(0, 80);
    }
    EXPECT_TRUE(scscf.got().empty());
}

// --- The node's own requests carry the URIs they were given, whole --------------------

// URI parameters no field of the URI record holds: a GRUU, the outbound
// flag, an extension.
const std::string kGruu = ";gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6;ob;x-ext=1";
// A parameter that takes a URI past 127 characters.
const std::string kLong = ";x-long=" + std::string(150, 'l');

// The Request-URI of a request.
std::string requestUriOf(const std::string& req)
{
    const std::string line = trtest::startLine(req);
    const size_t      at = line.find(' ') + 1;
    return line.substr(at, line.rfind(' ') - at);
}

// The URI of an address: inside its angle brackets, else up to the
// header's own parameters.
std::string uriOf(const std::string& addr)
{
    const size_t at = addr.find('<');
    return at == std::string::npos ? addr.substr(0, addr.find(';')) : addr.substr(at + 1, addr.find('>', at) - at - 1);
}

// An INVITE of the caller's with the given Request-URI, From, To and Contact.
std::string inviteWith(const std::string& text, const std::string& ruri, const std::string& from,
                       const std::string& to, const std::string& contact)
{
    std::string t = text;
    auto        swap = [&t](const std::string& a, const std::string& b) {
        const size_t at = t.find(a);
        if (at != std::string::npos)
            t.replace(at, a.size(), b);
    };
    swap("INVITE sip:bob@home.test SIP/2.0", "INVITE " + ruri + " SIP/2.0");
    swap("From: <sip:alice@home.test>;tag=ue1", "From: " + from);
    swap("To: <sip:bob@home.test>", "To: " + to);
    swap("Contact: <sip:alice@127.0.0.1:" + std::to_string(kCallerPort) + ">", "Contact: " + contact);
    return t;
}

// The S-CSCF refuses the caller's INVITE with 486, or the caller cancels it
// while it rings and the S-CSCF ends it with 487; Request-URI, From and To
// carry parameters of every kind, and the addresses display names and
// parameters of their own. The node's CANCEL and its ACK of the refusal
// carry the relayed INVITE's Request-URI, From, To, Call-ID and CSeq number
// as it had them, the ACK's To as the refusal has it (RFC 3261 9.1,
// 17.1.1.3).
TEST_F(DialogLd, TheCancelAndTheAckOfARefusalCarryTheInvitesUrisAndAddressesWhole)
{
    const std::string ruri = "sip:bob@home.test;x-r=1" + kGruu;
    const std::string from = "\"Alice A\" <sip:alice@home.test;x-f=1" + kGruu + ">;tag=ue1;x-fh=2";
    const std::string to = "\"Bob\" <sip:bob@home.test;user=phone;x-t=1>;x-th=3";
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "refused");
        const std::string cid = cancel ? "uricancel1" : "uribusy1";
        const std::string inv = inviteWith(invite(cid), ruri, from, to,
                                           "<sip:alice@127.0.0.1:" + std::to_string(kCallerPort) + ">");
        size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(inv));
        const std::string fwd = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(fwd.empty()) << "INVITE not forwarded";
        EXPECT_EQ(trtest::startLine(fwd), "INVITE " + ruri + " SIP/2.0");
        EXPECT_EQ(header(fwd, "From"), from);
        EXPECT_EQ(header(fwd, "To"), to);
        // What the node sends of the INVITE's own transaction.
        auto asInvite = [&](const std::string& req, const std::string& method, const std::string& reqTo) {
            EXPECT_EQ(trtest::startLine(req), method + trtest::startLine(fwd).substr(6)) << req;
            EXPECT_EQ(header(req, "From"), header(fwd, "From")) << req;
            EXPECT_EQ(header(req, "To"), reqTo) << req;
            EXPECT_EQ(header(req, "Call-ID"), header(fwd, "Call-ID")) << req;
            EXPECT_EQ(header(req, "CSeq"), "1 " + method) << req;
        };
        std::string refusal = answerTo(fwd, "486 Busy Here", "sc1");
        if (cancel) {
            ASSERT_TRUE(scscf.send(answerTo(fwd, "180 Ringing", "sc1", valuesLines("Record-Route", fwd))));
            ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 180").empty()) << "180 not relayed";
            callerMark = caller.got().size();
            const std::string fwdCancel = cancelOf(inv);
            ASSERT_FALSE(fwdCancel.empty()) << "no CANCEL";
            asInvite(fwdCancel, "CANCEL", header(fwd, "To"));
            ASSERT_TRUE(scscf.send(answerTo(fwdCancel, "200 OK")));
            refusal = answerTo(fwd, "487 Request Terminated", "sc1");
        }
        scMark = scscf.got().size();
        ASSERT_TRUE(scscf.send(refusal));
        const std::string ack = await(scscf, scMark, "ACK ");
        ASSERT_FALSE(ack.empty()) << "refusal not acknowledged";
        asInvite(ack, "ACK", header(refusal, "To"));
        const std::string got = await(caller, callerMark, cancel ? "SIP/2.0 487" : "SIP/2.0 486");
        ASSERT_FALSE(got.empty()) << "refusal not relayed";
        std::string a = inv;
        a.replace(0, 6, "ACK");
        a.replace(a.find("CSeq: 1 INVITE"), 14, "CSeq: 1 ACK");
        a.replace(a.find("To: " + to), 4 + to.size(), "To: " + header(got, "To"));
        ASSERT_TRUE(caller.send(a));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

// A call answered whose caller never acknowledges the 200: the node ends
// it with a BYE each way (sent again until timer F, no one answering),
// each to its peer's Contact with every parameter it came with and URIs
// past 127 characters whole; From and To carry the dialog's URIs as the
// INVITE gave them.
TEST_F(DialogLd, ACallNeverAcknowledgedIsEndedBothWaysToItsTargetsWhole)
{
    const std::string callerAt = "127.0.0.1:" + std::to_string(kCallerPort);
    const std::string calleeAt = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    struct Case {
        const char* name;
        std::string from, to, callerContact, calleeContact;
    } cases[] = {
        {"GRUUs", "<sip:alice@home.test>;tag=ue1", "<sip:bob@home.test>", "<sip:alice@" + callerAt + kGruu + ">",
         "<sip:bob@" + calleeAt + kGruu + ";transport=udp>"},
        {"past 127 characters", "\"Alice\" <sip:alice@home.test" + kLong + ">;tag=ue1",
         "<sip:bob@home.test;user=phone" + kLong + ">", "<sip:alice@" + callerAt + kLong + kGruu + ">",
         "<sip:bob@" + calleeAt + kGruu + kLong + ">"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string cid = "urinoack" + std::to_string(++n);
        size_t            scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(inviteWith(invite(cid), "sip:bob@home.test", k.from, k.to, k.callerContact)));
        const std::string fwd = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(fwd.empty()) << "INVITE not forwarded";
        ASSERT_TRUE(scscf.send(answerTo(fwd, "200 OK", "sc1",
                                        valuesLines("Record-Route", fwd) + "Contact: " + k.calleeContact + "\r\n")));
        ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "200 not relayed";
        scMark = scscf.got().size();
        callerMark = caller.got().size();
        // Past 64*T1 without the ACK, and past timer F of BYEs no one answers.
        advance(70);
        std::vector<std::string> toCaller, toCallee;
        EXPECT_TRUE(loopUntil([&] {
            toCaller = caller.since(callerMark, "BYE ");
            toCallee = scscf.since(scMark, "BYE ");
            return !toCaller.empty() && !toCallee.empty();
        }, true)) << "no BYE both ways";
        ASSERT_FALSE(toCaller.empty());
        ASSERT_FALSE(toCallee.empty());
        // One BYE each way, sent again until answered.
        for (const std::vector<std::string>* v : {&toCaller, &toCallee})
            for (const std::string& t : *v)
                EXPECT_EQ(t, v->front());
        const std::string& up = toCaller[0];
        const std::string& down = toCallee[0];
        EXPECT_EQ(trtest::startLine(up), "BYE " + uriOf(k.callerContact) + " SIP/2.0");
        EXPECT_EQ(uriOf(header(up, "To")), uriOf(k.from)) << up;
        EXPECT_NE(header(up, "To").find(";tag=ue1"), std::string::npos) << up;
        EXPECT_EQ(uriOf(header(up, "From")), uriOf(k.to)) << up;
        EXPECT_EQ(trtest::startLine(down), "BYE " + uriOf(k.calleeContact) + " SIP/2.0");
        EXPECT_EQ(uriOf(header(down, "From")), uriOf(k.from)) << down;
        EXPECT_EQ(uriOf(header(down, "To")), uriOf(k.to)) << down;
        EXPECT_NE(header(down, "To").find(";tag=sc1"), std::string::npos) << down;
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

// A call answered and acknowledged; a second device's 200 to the same
// INVITE, whose Contact is its GRUU with the outbound flag and an
// extension, or a URI past 127 characters: the fork is acknowledged and
// ended with its BYE, both to that Contact whole, whether the call is still
// up (the call manager ends the fork) or already over (the stack does).
// Without a Contact, both go to the INVITE's Request-URI, never to the
// first device's Contact.
TEST_F(DialogLd, AnEndedForksAckAndByeGoToItsContactWhole)
{
    const std::string calleeAt = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    struct Case {
        const char* name;
        bool        callUp;
        std::string contact;
    } cases[] = {
        {"GRUU, call up", true, "sip:dev2@" + calleeAt + kGruu},
        {"GRUU, call over", false, "sip:dev2@" + calleeAt + kGruu},
        {"past 127 characters, call up", true, "sip:dev2@" + calleeAt + kLong + kGruu},
        {"no Contact, call up", true, ""},
        {"no Contact, call over", false, ""},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Call c;
        ASSERT_NO_FATAL_FAILURE(ringing(&c, "urifork" + std::to_string(++n), "180 Ringing", "sc1", ""));
        ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
        if (!k.callUp) {
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
            advance(1);
        }
        const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        const std::string contact = k.contact.empty() ? "" : "Contact: <" + k.contact + ">\r\n";
        const std::string target = k.contact.empty() ? requestUriOf(c.fwd) : k.contact;
        ASSERT_TRUE(scscf.send(answerTo(c.fwd, "200 OK", "sc2", valuesLines("Record-Route", c.fwd) + contact)));
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
        for (const std::string* t : {&ack, &bye}) {
            EXPECT_EQ(trtest::startLine(*t).substr(4), target + " SIP/2.0") << *t;
            EXPECT_NE(header(*t, "To").find(";tag=sc2"), std::string::npos) << *t;
        }
        ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
        if (k.callUp) {
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
        }
        EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                                 std::to_string(kCallerPort) + ";branch=z9hG4bK" + tail(c.cid) +
                                                 "inv")
                        .empty())
            << "the fork's 200 reached the caller";
        ASSERT_NO_FATAL_FAILURE(settle());
    }
}

// A URI past what a dialog holds whole (511 characters) is refused, never
// cut: a request that would open a dialog with it is answered naming it;
// an answer that would set the remote target to it is dropped, and the
// call goes on with the next answer.
TEST_F(DialogLd, AUriPastWhatADialogHoldsIsRefusedNotCut)
{
    const std::string past = ";x-long=" + std::string(510, 'p');
    const std::string callerAt = "<sip:alice@127.0.0.1:" + std::to_string(kCallerPort) + ">";
    struct Case {
        const char* name;
        std::string ruri, from, to, contact, answer;
    } cases[] = {
        {"Request-URI", "sip:bob@home.test" + past, "<sip:alice@home.test>;tag=ue1", "<sip:bob@home.test>",
         callerAt, "SIP/2.0 414 Request-URI Too Long"},
        {"From", "sip:bob@home.test", "<sip:alice@home.test" + past + ">;tag=ue1", "<sip:bob@home.test>",
         callerAt, "SIP/2.0 500 From URI Longer Than 511 Characters"},
        {"To", "sip:bob@home.test", "<sip:alice@home.test>;tag=ue1", "<sip:bob@home.test" + past + ">",
         callerAt, "SIP/2.0 500 To URI Longer Than 511 Characters"},
        {"Contact", "sip:bob@home.test", "<sip:alice@home.test>;tag=ue1", "<sip:bob@home.test>",
         "<sip:alice@127.0.0.1:" + std::to_string(kCallerPort) + past + ">",
         "SIP/2.0 500 Contact URI Longer Than 511 Characters"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(inviteWith(invite("uripast" + std::to_string(++n)), k.ruri, k.from, k.to, k.contact)));
        EXPECT_EQ(trtest::startLine(await(caller, callerMark, "SIP/2.0 ")), k.answer);
    }
    EXPECT_TRUE(scscf.since(0, "INVITE ").empty());

    Call c;
    ASSERT_NO_FATAL_FAILURE(ringing(&c, "uripast9", "180 Ringing", "sc1", ""));
    const size_t callerMark = caller.got().size();
    ASSERT_TRUE(scscf.send(answerTo(c.fwd, "183 Session Progress", "sc1",
                                    valuesLines("Record-Route", c.fwd) + "Contact: <sip:bob@127.0.0.1:" +
                                        std::to_string(trtest::kLdScscfPort) + past + ">\r\n")));
    ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
    EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 183").empty());
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
    ASSERT_NO_FATAL_FAILURE(settle());
}

// A callee's 200 to the INVITE without a Contact the node can keep as the
// dialog's target (none, one that does not read, "*") is the callee's
// error: the caller gets 502, and the 200 is acknowledged and its dialog
// ended with a BYE, both to the INVITE's Request-URI (even when a
// provisional answer named a Contact) along the 200's Record-Route. So is a
// 200 whose Record-Route the dialog cannot hold (does not read, more values
// or bytes than a route set takes): its ACK and BYE go to its Contact with
// no Route. The 200 sent again gets its ACK again and no second BYE. No
// line at WARN or above; nothing held once the BYE is answered.
TEST_F(DialogLd, ATwoHundredWithoutAUsableContactIsRefusedAndEnded)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    const std::string scscfAt = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    const std::string ringAt = "sip:bob@" + scscfAt + ";x-dev=ring";
    const std::string okAt = "sip:bob@" + scscfAt + ";x-dev=ok";
    const std::string okContact = "Contact: <" + okAt + ">\r\n";
    std::string many, long15;
    for (int i = 0; i < 40; i++)
        many += "Record-Route: <sip:hop" + std::to_string(i) + ".home.test;lr>\r\n";
    // Few enough values, more bytes than a route set takes.
    for (int i = 0; i < 15; i++)
        long15 += "Record-Route: <sip:hop" + std::to_string(i) + std::string(90, 'p') + ".home.test;lr>\r\n";
    struct Case {
        const char* name;
        std::string contact; // the 200's Contact lines
        bool        rings;   // a 180 with a Contact comes first
        std::string routes;  // the 200's Record-Route lines, else the S-CSCF's and the node's
    } cases[] = {
        {"no Contact", "", false, ""},
        {"no Contact after a 180", "", true, ""},
        {"a Contact that does not read", "Contact: <garbage<<>\r\n", false, ""},
        {"Contact *", "Contact: *\r\n", false, ""},
        {"a Record-Route that does not read", okContact, false, "Record-Route: <sip:@@;;lr\r\n"},
        {"a Record-Route that does not read after a 180", okContact, true, "Record-Route: <sip:@@;;lr\r\n"},
        {"40 Record-Route values", okContact, false, many},
        {"Record-Route values past a route set's bytes", okContact, false, long15},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        c.cid = "nocontact" + std::to_string(++n);
        size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(invite(c.cid)));
        c.fwd = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(c.fwd.empty()) << "INVITE not forwarded";
        // The S-CSCF records its route too: the BYE follows it.
        const std::string rr = "Record-Route: <sip:" + scscfAt + ";lr>\r\n" + valuesLines("Record-Route", c.fwd);
        if (k.rings) {
            ASSERT_TRUE(scscf.send(answerTo(c.fwd, "180 Ringing", "sc1", rr + "Contact: <" + ringAt + ">\r\n")));
            ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 180").empty()) << "180 not relayed";
        }
        scMark = scscf.got().size();
        const std::string ok = answerTo(c.fwd, "200 OK", "sc1", (k.routes.empty() ? rr : k.routes) + k.contact);
        ASSERT_TRUE(scscf.send(ok));
        // The caller's ACK and the BYE's answer are both read before the
        // clock turns.
        xui32 received = 0;
        ASSERT_NO_FATAL_FAILURE(ownRefusal(c, callerMark, k.rings ? "sc1" : "", &received));
        EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 200").empty()) << "the 200 reached the caller";
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
        const bool        unheld = !k.routes.empty();
        const std::string target = unheld ? okAt : requestUriOf(c.fwd);
        for (const std::string* t : {&ack, &bye}) {
            EXPECT_EQ(trtest::startLine(*t), t->substr(0, 4) + target + " SIP/2.0") << *t;
            EXPECT_EQ(header(*t, "Route"), unheld ? "" : "<sip:" + scscfAt + ";lr>") << *t;
            EXPECT_NE(header(*t, "To").find(";tag=sc1"), std::string::npos) << *t;
        }
        EXPECT_EQ(header(ack, "CSeq"), "1 ACK");
        EXPECT_EQ(header(bye, "CSeq"), "2 BYE");
        // The BYE answered, then the 200 again as its callee would resend it.
        ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
        EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= received + 2; }, true));
        advance(1);
        ASSERT_TRUE(scscf.send(ok));
        EXPECT_TRUE(loopUntil([&] { return scscf.since(scMark, "ACK ").size() == 2; }, true)) << "no ACK again";
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(scscf.since(scMark, "BYE ").size(), 1u);
        EXPECT_EQ(scscf.since(scMark, "ACK ").size(), 2u);
        EXPECT_EQ(joined(warnLines(log.text())), "");
    }

    // A re-INVITE's 200 without a Contact: the dialog keeps its targets and
    // the 200 reaches the caller as the callee sent it; the call goes on.
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call        c;
    ASSERT_NO_FATAL_FAILURE(ringing(&c, "nocontactre1", "180 Ringing", "sc1", ""));
    ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
    size_t scMark = scscf.got().size(), callerMark = caller.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "INVITE", 2, "Contact: <sip:alice@127.0.0.1:" +
                                                         std::to_string(kCallerPort) + ">\r\n")));
    const std::string reinvite = await(scscf, scMark, "INVITE ");
    ASSERT_FALSE(reinvite.empty()) << "re-INVITE not relayed";
    ASSERT_TRUE(scscf.send(answerTo(reinvite, "200 OK")));
    const std::string ok = await(caller, callerMark, "SIP/2.0 200");
    ASSERT_FALSE(ok.empty()) << "the re-INVITE's 200 not relayed";
    EXPECT_EQ(header(ok, "CSeq"), "2 INVITE");
    scMark = scscf.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "ACK", 2)));
    const std::string ack = await(scscf, scMark, "ACK ");
    EXPECT_EQ(trtest::startLine(ack), trtest::startLine(reinvite).replace(0, 6, "ACK")) << "the target changed";
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 3));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(joined(warnLines(log.text())), "") << "a re-INVITE's 200 without a Contact";
}

// Answers one past a bound the dialog layer puts on what a peer names as
// its dialog's (a Contact of 512 characters; 33 Record-Route values of the
// callee's, or its values in 1153 bytes: the node's own value goes on top
// when the answer is relayed; a To tag of 65 characters), on the call's own
// dialog and on another fork's. The call's own 200 is the callee's error:
// the caller gets 502, the callee an ACK and a BYE (the stack's, to its
// Contact, when no dialog can name its tag). Another fork's 200 once the
// call is up: the stack's ACK and BYE, to its Contact whole; but one whose
// To the grammar cannot read is dropped and counted, since a request of the
// node's never carries such a text. A 180 is
// dropped and the call goes on; another fork's makes no dialog. At the
// bound itself the 200 is the call's answer. No line at WARN or above, no
// row made for an answer dropped, nothing held after, the mate's copy
// included.
TEST_F(DialogLd, AnAnswerPastWhatADialogHoldsEndsCleanlyOnEveryFork)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    // The caller's To has a parameter of its own: the node's 502 keeps it.
    inviteTo = "<sip:bob@home.test>;x=1";
    const std::string scscfAt = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    const std::string okAt = "sip:bob@" + scscfAt + ";x-dev=ok";
    // An IMS GRUU padded to n characters.
    auto gruuOf = [&](size_t n) {
        const std::string u = "sip:bob@" + scscfAt + ";gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6;x-pad=";
        return u + std::string(n - u.size(), 'p');
    };
    // n values of the callee's, above the node's own, each naming the
    // S-CSCF; each takes len bytes with its NUL but the last, which takes
    // lastLen.
    auto routesOf = [&](int n, size_t len, size_t lastLen) {
        std::string lines;
        for (int i = 0; i < n; i++) {
            const std::string host = "@" + scscfAt + ";lr";
            // Kept as written, its angle brackets too.
            lines += "Record-Route: <sip:" + std::string((i + 1 < n ? len : lastLen) - 7 - host.size(), 'u') +
                     host + ">\r\n";
        }
        return lines;
    };
    struct Bound {
        const char* name;
        std::string contact; // the answer's Contact URI
        std::string routes;  // its Record-Route lines above the node's own
        bool        held;    // at the bound: a dialog holds it
        size_t      tagLen;  // its To tag's length, 0: a short one
        bool        unread = false; // its To past what the grammar reads
    } bounds[] = {
        {"a Contact of 511 characters", gruuOf(511), "", true, 0},
        {"a Contact of 512 characters", gruuOf(512), "", false, 0},
        {"32 Record-Route values", okAt, routesOf(32, 30, 30), true, 0},
        {"33 Record-Route values", okAt, routesOf(33, 30, 30), false, 0},
        {"Record-Route values of 1152 bytes", okAt, routesOf(9, 128, 128), true, 0},
        {"Record-Route values of 1153 bytes", okAt, routesOf(9, 128, 129), false, 0},
        {"a To tag of 64 characters", okAt, "", true, 64},
        {"a To tag of 65 characters", okAt, "", false, 65},
        {"a To tag of 10,000 characters", okAt, "", false, 10000, true},
    };
    enum Kind { kCalls200, kForks200, kCalls180, kForks180 };
    const char* const kKinds[] = {"the call's 200", "another fork's 200 once the call is up", "the call's 180",
                                  "another fork's 180"};
    auto dialogsAndRows = [&] {
        const std::vector<xui32> h = held();
        return std::make_pair(h[2], h[4]);
    };
    int n = 0;
    for (const Bound& b : bounds) {
        for (Kind kind : {kCalls200, kForks200, kCalls180, kForks180}) {
            // At the bound, the call's 200 shows it held.
            if (b.held && kind != kCalls200)
                continue;
            SCOPED_TRACE(std::string(b.name) + ", " + kKinds[kind]);
            ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
            Call        c;
            const std::string cid = "pastbound" + std::to_string(++n);
            const bool        fork = kind == kForks200 || kind == kForks180;
            const std::string tag = b.tagLen != 0 ? std::string(b.tagLen, fork ? 'f' : 't') : fork ? "sc2" : "sc1";
            auto answerOf = [&](const std::string& status) {
                return answerTo(c.fwd, status, tag,
                                b.routes + valuesLines("Record-Route", c.fwd) + "Contact: <" + b.contact + ">\r\n");
            };
            if (kind == kCalls200 || kind == kCalls180) {
                ASSERT_NO_FATAL_FAILURE(forwarded(&c, cid));
            } else {
                ASSERT_NO_FATAL_FAILURE(ringing(&c, cid, "180 Ringing", "sc1", ""));
                if (kind == kForks200) {
                    ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
                }
            }
            const auto   before = dialogsAndRows();
            const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
            const xui32  received = ent->mStatValue.mGeneral.mReceived;
            if (kind == kCalls200 && b.held) {
                ASSERT_TRUE(scscf.send(answerOf("200 OK")));
                const std::string ok = await(caller, callerMark, "SIP/2.0 200");
                ASSERT_FALSE(ok.empty()) << "200 not relayed";
                c.calleeTo = header(ok, "To");
                // The caller's route set: the 200's Record-Route reversed.
                c.route.clear();
                const std::string rr = header(ok, "Record-Route");
                for (size_t end = rr.size(), at; end != std::string::npos && end > 0; end = at) {
                    at = rr.rfind(',', end - 1);
                    const size_t from = at == std::string::npos ? 0 : at + 1;
                    c.route += (c.route.empty() ? "" : ", ") + rr.substr(from + (rr[from] == ' '), end - from -
                                                                         (rr[from] == ' '));
                }
                ASSERT_TRUE(caller.send(inDialog(c, "ACK", 1)));
                ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
                ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
            } else if (kind == kCalls200) {
                const std::string ok = answerOf("200 OK");
                const xui64       reAckDropped = ent->mTrsEntity->mReAckDropped;
                ASSERT_TRUE(scscf.send(ok));
                std::string ack, bye;
                ASSERT_NO_FATAL_FAILURE(refusedAndEnded(c, callerMark, scMark, &ack, &bye));
                // Its Contact held by no dialog: the target the dialog had.
                // No dialog at all for a tag it cannot name: the stack's,
                // to the Contact.
                const std::string target = b.routes.empty() && b.tagLen == 0 ? requestUriOf(c.fwd) : b.contact;
                for (const std::string* t : {&ack, &bye}) {
                    EXPECT_EQ(trtest::startLine(*t), t->substr(0, 4) + target + " SIP/2.0") << *t;
                    EXPECT_NE(header(*t, "To").find(";tag=" + tag), std::string::npos) << *t;
                }
                // The BYE answered, then the 200 again as its callee would
                // resend it: its ACK again, nothing more.
                const xui32 got = ent->mStatValue.mGeneral.mReceived;
                ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
                EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > got; }, true));
                advance(1);
                ASSERT_TRUE(scscf.send(ok));
                EXPECT_TRUE(loopUntil([&] { return scscf.since(scMark, "ACK ").size() == 2; }, true))
                    << "no ACK again";
                EXPECT_EQ(ent->mTrsEntity->mReAckDropped, reAckDropped) << "a copy refused its ACK again";
            } else if (kind == kForks200 && b.unread) {
                const xui64 dropped = ent->mTrsEntity->mStray2xxDropped;
                ASSERT_TRUE(scscf.send(answerOf("200 OK")));
                EXPECT_TRUE(loopUntil([&] { return ent->mTrsEntity->mStray2xxDropped > dropped; }, true));
                EXPECT_TRUE(scscf.since(scMark, "ACK ").empty()) << "acknowledged";
                EXPECT_TRUE(scscf.since(scMark, "BYE ").empty()) << "ended";
                EXPECT_EQ(dialogsAndRows(), before) << "a dialog made for a fork dropped";
                ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
            } else if (kind == kForks200) {
                ASSERT_TRUE(scscf.send(answerOf("200 OK")));
                std::string ack, bye;
                ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, &ack, &bye));
                for (const std::string* t : {&ack, &bye}) {
                    EXPECT_EQ(trtest::startLine(*t), t->substr(0, 4) + b.contact + " SIP/2.0") << *t;
                    EXPECT_NE(header(*t, "To").find(";tag=" + tag), std::string::npos) << *t;
                }
                EXPECT_EQ(dialogsAndRows(), before) << "a dialog made for a fork ended by the stack";
                ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
                ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
            } else {
                ASSERT_TRUE(scscf.send(answerOf("180 Ringing")));
                EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
                if (kind == kForks180) {
                    EXPECT_EQ(dialogsAndRows(), before) << "a dialog made for a 180 dropped";
                }
                ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
                EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 180").empty()) << "the 180 reached the caller";
                ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
            }
            if (kind != kCalls200 || b.held) {
                EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 5").empty()) << "the call failed";
            }
            ASSERT_NO_FATAL_FAILURE(settle());
            EXPECT_EQ(joined(warnLines(log.text())), "");
        }
    }
    // The call's 200 refused after another device's 180 reached the caller:
    // the 502 names the early dialog the caller saw.
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call        c;
    ASSERT_NO_FATAL_FAILURE(ringing(&c, "pastbound-early", "180 Ringing", "ear180", ""));
    const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
    ASSERT_TRUE(scscf.send(answerTo(c.fwd, "200 OK", std::string(65, 't'),
                                    valuesLines("Record-Route", c.fwd) + "Contact: <" + okAt + ">\r\n")));
    std::string ack, bye;
    ASSERT_NO_FATAL_FAILURE(refusedAndEnded(c, callerMark, scMark, &ack, &bye, "ear180"));
    ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// The call's own 200 refused for what its dialog cannot hold (the caller
// gets 502, the callee ACK and BYE), the callee never answering that BYE
// and sending its 200 again at once and a second later, each time beside
// the 200s of four other forks, the first before the refusal is through: the refused 200 draws its ACK again, each
// fork its ACK and BYE, all where the INVITE went; the caller hears
// nothing more. Nothing is written at WARN or above; nothing is held after.
TEST_F(DialogLd, ARefusedTwoHundredSentAgainBesideForksTwoHundredsWritesNoFaultLine)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    const std::string scscfAt = "127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
    std::string       routes;
    for (int i = 0; i < 33; i++)
        routes += "Record-Route: <sip:r" + std::to_string(i) + "@" + scscfAt + ";lr>\r\n";
    const std::string longContact = "sip:bob@" + scscfAt + ";x-pad=" + std::string(512 - 15 - scscfAt.size(), 'p');
    ASSERT_EQ(longContact.size(), 512u);
    struct Case {
        const char* name;
        std::string contact, routes;
    } cases[] = {
        {"a Contact of 512 characters", longContact, ""},
        {"33 Record-Route values", "sip:bob@" + scscfAt, routes},
    };
    int n = 0;
    // The first run unwatched: the node's timers grown to what such a run
    // takes, as a node that has served calls has them.
    for (const Case& k : {cases[0], cases[0], cases[1]}) {
        SCOPED_TRACE(k.name);
        const bool  watched = n++ != 0;
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(forwarded(&c, "refusedagain" + std::to_string(n)));
        const std::string rr = valuesLines("Record-Route", c.fwd);
        const std::string own = answerTo(c.fwd, "200 OK", "sc1", k.routes + rr + "Contact: <" + k.contact + ">\r\n");
        const size_t      scMark = scscf.got().size(), callerMark = caller.got().size();
        auto              again = [&] {
            const xui32 received = ent->mStatValue.mGeneral.mReceived;
            ASSERT_TRUE(scscf.send(own));
            for (int f = 0; f < 4; f++)
                ASSERT_TRUE(scscf.send(answerTo(c.fwd, "200 OK", "fork" + std::to_string(f),
                                                rr + "Contact: <sip:bob" + std::to_string(f) + "@" + scscfAt + ">\r\n")));
            EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= received + 5; }, true));
        };
        const xui32 base = ent->mStatValue.mGeneral.mReceived;
        ASSERT_TRUE(scscf.send(own));
        ASSERT_NO_FATAL_FAILURE(again());
        const std::string refusal = await(caller, callerMark, "SIP/2.0 5");
        EXPECT_EQ(trtest::startLine(refusal), "SIP/2.0 502 Bad Gateway");
        if (!refusal.empty()) {
            // Its ACK taken before the clock turns: the 502 is not resent.
            ASSERT_TRUE(caller.send(ackOf(c, refusal)));
            EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= base + 7; }, true));
        }
        const size_t afterRefusal = caller.got().size();
        advance(1);
        ASSERT_NO_FATAL_FAILURE(again());
        ASSERT_NO_FATAL_FAILURE(settle());
        size_t ownAcks = 0, ownByes = 0;
        for (const std::string& t : scscf.since(scMark, ""))
            if (header(t, "To").find(";tag=sc1") != std::string::npos) {
                ownAcks += t.compare(0, 4, "ACK ") == 0;
                ownByes += t.compare(0, 4, "BYE ") == 0;
            }
        EXPECT_GE(ownAcks, 2u) << "the refused 200 again drew no ACK";
        EXPECT_GE(ownByes, 1u) << "the refused 200 not ended";
        for (int f = 0; f < 4; f++) {
            size_t acks = 0, byes = 0;
            for (const std::string& t : scscf.since(scMark, ""))
                if (header(t, "To").find(";tag=fork" + std::to_string(f)) != std::string::npos) {
                    acks += t.compare(0, 4, "ACK ") == 0;
                    byes += t.compare(0, 4, "BYE ") == 0;
                }
            EXPECT_GE(acks, 1u) << "fork " << f;
            EXPECT_GE(byes, 1u) << "fork " << f;
        }
        EXPECT_TRUE(caller.since(afterRefusal, "").empty()) << caller.since(afterRefusal, "")[0];
        if (watched) {
            EXPECT_EQ(joined(warnLines(log.text())), "");
        }
    }
}

// A 200 whose Call-ID is past what the stack reads (129 characters) is
// none of the node's INVITE's, which the node named: once the call is up,
// it is dropped and counted with nothing sent for it and the call goes on
// to its end; before the call's own 200, that 200 still reaches the
// caller. No line at WARN or above, nothing held.
TEST_F(DialogLd, ATwoHundredWithACallIdPastTheStacksBoundIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    struct Case {
        const char* name;
        std::string tag;
        bool        first; // sent before the call's own 200
    } cases[] = {
        {"once the call is up", "sc2", false},
        {"before the call's 200", "sc1", true},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        if (k.first) {
            ASSERT_NO_FATAL_FAILURE(forwarded(&c, "pastnames" + std::to_string(++n)));
        } else {
            ASSERT_NO_FATAL_FAILURE(ringing(&c, "pastnames" + std::to_string(++n), "180 Ringing", "sc1", ""));
            ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
        }
        std::string ok = answerTo(c.fwd, "200 OK", k.tag,
                                  valuesLines("Record-Route", c.fwd) + "Contact: <sip:dev2@127.0.0.1:" +
                                      std::to_string(trtest::kLdScscfPort) + ">\r\n");
        const std::string at = "Call-ID: " + c.cid;
        ok.replace(ok.find(at), at.size(), at + std::string(129 - c.cid.size(), 'c'));
        const size_t scMark = scscf.got().size();
        const xui32  received = ent->mStatValue.mGeneral.mReceived;
        ASSERT_TRUE(scscf.send(ok));
        EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
        if (k.first) {
            ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
        }
        ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
        EXPECT_EQ(scscf.since(scMark, "ACK ").size(), k.first ? 1u : 0u) << "an ACK besides the call's";
        EXPECT_EQ(scscf.since(scMark, "BYE ").size(), 1u) << "a BYE besides the call's";
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(joined(warnLines(log.text())), "");
    }
}

// The callee rings on five devices, the first and the four forks one
// INVITE may open; a sixth device's 180 makes no dialog and is dropped and
// counted, while the INVITE's transaction goes on. The call's 200 from the
// first device then reaches the caller; a 200 from the sixth is the
// callee's error: the caller gets 502, the sixth device the stack's ACK and
// BYE. No line at WARN or above, nothing held after, the mate's copy
// included.
TEST_F(DialogLd, AnAnswerPastTheForksOfOneInviteLeavesTheCallItsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n";
    for (const char* answering : {"dev1", "dev6"}) {
        SCOPED_TRACE(std::string("the 200 of ") + answering);
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(forwarded(&c, std::string("sixfork") + answering));
        const std::string rr = valuesLines("Record-Route", c.fwd);
        size_t            callerMark = caller.got().size();
        for (int d = 1; d <= 5; d++)
            ASSERT_TRUE(scscf.send(answerTo(c.fwd, "180 Ringing", "dev" + std::to_string(d), rr + contact)));
        EXPECT_TRUE(loopUntil([&] { return caller.since(callerMark, "SIP/2.0 180").size() == 5; }, true))
            << "a fork's 180 not relayed";
        const xui32 received = ent->mStatValue.mGeneral.mReceived;
        ASSERT_TRUE(scscf.send(answerTo(c.fwd, "180 Ringing", "dev6", rr + contact)));
        EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
        advance(1);
        EXPECT_EQ(caller.since(callerMark, "SIP/2.0 180").size(), 5u) << "the sixth device's 180 relayed";
        const size_t scMark = scscf.got().size();
        callerMark = caller.got().size();
        const std::string ok = answerTo(c.fwd, "200 OK", answering, rr + contact);
        ASSERT_TRUE(scscf.send(ok));
        if (std::string(answering) == "dev1") {
            const std::string got = await(caller, callerMark, "SIP/2.0 200");
            ASSERT_FALSE(got.empty()) << "the call's 200 not relayed";
            c.calleeTo = header(got, "To");
            ASSERT_TRUE(caller.send(inDialog(c, "ACK", 1)));
            ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
        } else {
            std::string ack, bye;
            ASSERT_NO_FATAL_FAILURE(refusedAndEnded(c, callerMark, scMark, &ack, &bye));
            for (const std::string* t : {&ack, &bye})
                EXPECT_NE(header(*t, "To").find(";tag=dev6"), std::string::npos) << *t;
            ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
        }
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(joined(warnLines(log.text())), "");
    }
}

// A re-INVITE either way answered first by a 2xx of another To tag (a
// device the call never had), then by its own: the other tag's 2xx gets
// the stack's ACK and BYE, naming that tag, where the re-INVITE went; the
// own 2xx is relayed and so is its ACK; the own 2xx sent again draws its
// ACK again and nothing else, no BYE of the call's dialog. The call goes on
// to its end; nothing is written at WARN or above.
TEST_F(DialogLd, AReInvitesTwoHundredOfAnotherTagIsEndedAndTheCallGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    // Each direction on its own: one failing leaves the other run.
    auto way = [&](bool fromCaller) {
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(up(&c, fromCaller ? "reinvtag1" : "reinvtag2"));
        Sock&             sender = fromCaller ? caller : scscf;
        Sock&             answerer = fromCaller ? scscf : caller;
        const std::string ownTag = fromCaller ? "sc1" : "ue1";
        const std::string senderAt =
            (fromCaller ? "alice@127.0.0.1:" + std::to_string(kCallerPort)
                        : "bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort));
        const std::string answererAt =
            (fromCaller ? "bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort)
                        : "alice@127.0.0.1:" + std::to_string(kCallerPort));
        size_t ansMark = answerer.got().size();
        ASSERT_TRUE(sender.send(sized(c, fromCaller, "INVITE", 2, 0, "Contact: <sip:" + senderAt + ">\r\n",
                                      "reinv" + c.cid)));
        const std::string reinv = await(answerer, ansMark, "INVITE ");
        ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
        const std::string own = answerTo(reinv, "200 OK", "", "Contact: <sip:" + answererAt + ">\r\n");
        std::string       other = own;
        other.replace(other.find(";tag=" + ownTag), 5 + ownTag.size(), ";tag=dev2");
        other.replace(other.find("Contact: <sip:"), 14, "Contact: <sip:dev2");
        const size_t senderMark = sender.got().size();
        ASSERT_TRUE(answerer.send(other));
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(ackedAndEnded(answerer, ansMark, &ack, &bye));
        for (const std::string* t : {&ack, &bye}) {
            EXPECT_NE(header(*t, "To").find(";tag=dev2"), std::string::npos) << *t;
            EXPECT_EQ(t->find(" sip:dev2" + answererAt + " SIP/2.0\r\n"), t->find(' ')) << *t;
        }
        ASSERT_TRUE(answerer.send(answerTo(bye, "200 OK")));
        ASSERT_TRUE(answerer.send(own));
        const std::string relayed = await(sender, senderMark, "SIP/2.0 200");
        ASSERT_FALSE(relayed.empty()) << "the re-INVITE's own 200 not relayed";
        EXPECT_EQ(header(relayed, "CSeq"), "2 INVITE");
        EXPECT_NE(header(relayed, "To").find(";tag=" + ownTag), std::string::npos) << relayed;
        ansMark = answerer.got().size();
        auto ownAcks = [&] {
            size_t n = 0;
            for (const std::string& a : answerer.since(ansMark, "ACK "))
                n += header(a, "To").find(";tag=" + ownTag) != std::string::npos;
            return n;
        };
        ASSERT_TRUE(sender.send(sized(c, fromCaller, "ACK", 2, 0, "", "reack" + c.cid)));
        EXPECT_TRUE(loopUntil([&] { return ownAcks() == 1; }, true)) << "the re-INVITE's ACK not relayed";
        advance(1);
        ASSERT_TRUE(answerer.send(own));
        EXPECT_TRUE(loopUntil([&] { return ownAcks() == 2; }, true)) << "the own 200 again drew no ACK";
        // The node's answer to a request sent after it leaves on the same
        // link: whatever the 200 drew went out before it.
        const size_t      optMark = answerer.got().size();
        const std::string opt = trtest::peerRequest("MESSAGE", fromCaller ? trtest::kLdScscfPort : kCallerPort,
                                                    "after" + c.cid, false);
        ASSERT_TRUE(answerer.send(opt.substr(0, opt.find("Max-Forwards: 70")) + "Max-Forwards: 0" +
                                  opt.substr(opt.find("Max-Forwards: 70") + 16)));
        EXPECT_FALSE(await(answerer, optMark, "SIP/2.0 483").empty());
        EXPECT_EQ(ownAcks(), 2u);
        for (const std::string& b : answerer.since(ansMark, "BYE "))
            ADD_FAILURE() << "the call's dialog ended: " << b;
        ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? 3 : 2));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(joined(warnLines(log.text())), "");
    };
    for (bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "the caller's re-INVITE" : "the callee's re-INVITE");
        way(fromCaller);
    }
}

// A re-INVITE either way that no answer of its own reaches: only a 200 of
// another To tag (a B2BUA that changed its tag, a forger on the path),
// which gets the stack's ACK and BYE; or none at all. Once its transaction
// has waited out its own answer (64*T1 after that 200, or after the
// request), its sender gets 408 at once, not after its own transaction's
// minutes. The call's dialogs are untouched and the call goes on, both
// ways, to its end. Nothing is written at WARN or above, then or when the
// call ends; nothing is held after.
TEST_F(DialogLd, AReInviteWithoutAnAnswerOfItsOwnGets408WhenItsTransactionRunsOut)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    struct Case {
        const char* name;
        bool        fromCaller, otherTag;
    } cases[] = {
        {"the caller's, another tag's 200 only", true, true},
        {"the callee's, another tag's 200 only", false, true},
        {"the caller's, no answer", true, false},
        {"the callee's, no answer", false, false},
    };
    int n = 0;
    // The first run unwatched: the node's timers grown to what such a run
    // takes, as a node that has served calls has them.
    for (const Case& k : {cases[0], cases[0], cases[1], cases[2], cases[3]}) {
        SCOPED_TRACE(k.name);
        const bool  watched = n != 0;
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(up(&c, "noown" + std::to_string(++n)));
        const Sides       s = sidesOf(k.fromCaller);
        const size_t      ansMark = s.answerer.got().size(), senderMark = s.sender.got().size();
        const std::string reinv = reInvite(c, k.fromCaller);
        ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
        std::string bye;
        if (k.otherTag) {
            std::string other = answerTo(reinv, "200 OK", "", "Contact: <sip:dev2" + s.answererAt + ">\r\n");
            other.replace(other.find(";tag=" + s.ownTag), 5 + s.ownTag.size(), ";tag=dev2");
            ASSERT_TRUE(s.answerer.send(other));
            std::string ack;
            ASSERT_NO_FATAL_FAILURE(ackedAndEnded(s.answerer, ansMark, &ack, &bye));
            for (const std::string* t : {&ack, &bye})
                EXPECT_NE(header(*t, "To").find(";tag=dev2"), std::string::npos) << *t;
            const xui32 received = ent->mStatValue.mGeneral.mReceived;
            ASSERT_TRUE(s.answerer.send(answerTo(bye, "200 OK")));
            EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
        }
        advance(30);
        EXPECT_EQ(finalSince(s.sender, senderMark), "") << "answered before its transaction ran out";
        advance(10);
        const std::string timedOut = awaitFinal(s.sender, senderMark);
        EXPECT_EQ(trtest::startLine(timedOut), "SIP/2.0 408 Request Timeout");
        EXPECT_EQ(header(timedOut, "CSeq"), "2 INVITE");
        EXPECT_NE(header(timedOut, "To").find(";tag=" + s.ownTag), std::string::npos) << timedOut;
        ASSERT_TRUE(s.sender.send(sized(c, k.fromCaller, "ACK", 2, 0, "", "reinv" + c.cid)));
        for (const std::string& b : s.answerer.since(ansMark, "BYE "))
            if (b != bye)
                ADD_FAILURE() << "the call's dialog ended: " << b;
        ASSERT_NO_FATAL_FAILURE(stillUp(c, k.fromCaller, 3));
        ASSERT_NO_FATAL_FAILURE(stillUp(c, !k.fromCaller, 2));
        ASSERT_NO_FATAL_FAILURE(hangUp(c, k.fromCaller ? 4 : 3));
        ASSERT_NO_FATAL_FAILURE(settle());
        if (watched) {
            EXPECT_EQ(joined(warnLines(log.text())), "");
        }
    }
}

// A 200 whose To the grammar cannot read (a parameter of 10,000
// characters) though it holds the dialog's own tag, to a re-INVITE either
// way or to the INVITE of a call already answered: the node can neither
// take it nor write a request of its own with that To, whose reader would
// find the call's dialog in it. It is dropped and counted, nothing sent
// for it; the re-INVITE's own 200 then reaches its sender, and the call
// goes on both ways to its end. Nothing at WARN or above; nothing held.
TEST_F(DialogLd, ATwoHundredWhoseToDoesNotReadIsDroppedOnceItsInviteIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    const std::string pad = ";pad=" + std::string(10000, 'p');
    struct Case {
        const char* name;
        bool        reInvite;
        bool        fromCaller;
    } cases[] = {
        {"the caller's re-INVITE", true, true},
        {"the callee's re-INVITE", true, false},
        {"the answered call's INVITE", false, true},
    };
    int n = 0;
    // The first run unwatched, as above.
    for (const Case& k : {cases[0], cases[0], cases[1], cases[2]}) {
        SCOPED_TRACE(k.name);
        const bool  watched = n != 0;
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(up(&c, "unreadto" + std::to_string(++n)));
        const Sides       s = sidesOf(k.fromCaller);
        const size_t      senderMark = s.sender.got().size();
        const std::string reinv = k.reInvite ? reInvite(c, k.fromCaller) : c.fwd;
        ASSERT_FALSE(reinv.empty()) << "re-INVITE not relayed";
        const size_t ansMark = s.answerer.got().size();
        const std::string own = answerTo(reinv, "200 OK", k.reInvite ? "" : "sc1",
                                         (k.reInvite ? "" : valuesLines("Record-Route", reinv)) + "Contact: <sip:" +
                                             s.answererAt + ">\r\n");
        std::string unread = own;
        unread.insert(unread.find(";tag=" + s.ownTag) + 5 + s.ownTag.size(), pad);
        const xui64 dropped = ent->mTrsEntity->mStray2xxDropped;
        const xui32 received = ent->mStatValue.mGeneral.mReceived;
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(s.answerer.send(unread));
        }
        EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived >= received + 2; }, true));
        ASSERT_NO_FATAL_FAILURE(drain(s.answerer, k.fromCaller ? trtest::kLdScscfPort : kCallerPort, c.cid));
        EXPECT_EQ(ent->mTrsEntity->mStray2xxDropped, dropped + 2);
        for (const std::string& t : s.answerer.since(ansMark, ""))
            if (t.compare(0, 8, "SIP/2.0 ") != 0)
                ADD_FAILURE() << "sent for a 200 whose To does not read: " << t.substr(0, 300);
        EXPECT_EQ(finalSince(s.sender, senderMark), "") << "an answer reached the sender";
        if (k.reInvite) {
            ASSERT_TRUE(s.answerer.send(own));
            const std::string relayed = awaitFinal(s.sender, senderMark);
            EXPECT_EQ(trtest::startLine(relayed), "SIP/2.0 200 OK");
            EXPECT_EQ(header(relayed, "CSeq"), "2 INVITE");
            const size_t ackMark = s.answerer.got().size();
            ASSERT_TRUE(s.sender.send(sized(c, k.fromCaller, "ACK", 2, 0, "", "reack" + c.cid)));
            const std::string ack = await(s.answerer, ackMark, "ACK ");
            EXPECT_NE(header(ack, "To").find(";tag=" + s.ownTag), std::string::npos) << ack;
        }
        const bool callerSent = k.reInvite && k.fromCaller, calleeSent = k.reInvite && !k.fromCaller;
        ASSERT_NO_FATAL_FAILURE(stillUp(c, true, callerSent ? 3 : 2));
        ASSERT_NO_FATAL_FAILURE(stillUp(c, false, calleeSent ? 3 : 2));
        ASSERT_NO_FATAL_FAILURE(hangUp(c, callerSent ? 4 : 3));
        ASSERT_NO_FATAL_FAILURE(settle());
        for (const std::string& t : s.answerer.since(ansMark, ""))
            EXPECT_EQ(t.find(pad), std::string::npos) << "a request of the node's with that To";
        if (watched) {
            EXPECT_EQ(joined(warnLines(log.text())), "");
        }
    }
}

// A Record-Route the dialog cannot hold on an answer that does not confirm
// the dialog: a 180's is dropped and the call goes on to its 200; a
// re-INVITE's 200 reaches the caller and the dialog keeps its route set.
// No line at WARN or above; nothing held after.
TEST_F(DialogLd, AnUnheldRecordRouteOfA180OrAReInvitesTwoHundredLeavesTheCallUp)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    const std::string lines = "Record-Route: <sip:@@;;lr\r\nContact: <sip:bob@127.0.0.1:" +
                              std::to_string(trtest::kLdScscfPort) + ">\r\n";
    {
        SCOPED_TRACE("180");
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        c.cid = "unheldrr180";
        const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(invite(c.cid)));
        c.fwd = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(c.fwd.empty()) << "INVITE not forwarded";
        c.route = header(c.fwd, "Record-Route");
        c.route = c.route.substr(0, c.route.find(','));
        const xui32 received = ent->mStatValue.mGeneral.mReceived;
        ASSERT_TRUE(scscf.send(answerTo(c.fwd, "180 Ringing", "sc1", lines)));
        EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
        ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
        EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 180").empty()) << "the 180 reached the caller";
        ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(joined(warnLines(log.text())), "");
    }
    {
        SCOPED_TRACE("re-INVITE's 200");
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call        c;
        ASSERT_NO_FATAL_FAILURE(ringing(&c, "unheldrrre", "180 Ringing", "sc1", ""));
        ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
        size_t scMark = scscf.got().size();
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(inDialog(c, "INVITE", 2, "Contact: <sip:alice@127.0.0.1:" +
                                                             std::to_string(kCallerPort) + ">\r\n")));
        const std::string reinvite = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(reinvite.empty()) << "re-INVITE not relayed";
        ASSERT_TRUE(scscf.send(answerTo(reinvite, "200 OK", "", lines)));
        EXPECT_EQ(trtest::startLine(await(caller, callerMark, "SIP/2.0 ")), "SIP/2.0 200 OK");
        scMark = scscf.got().size();
        ASSERT_TRUE(caller.send(inDialog(c, "ACK", 2)));
        const std::string ack = await(scscf, scMark, "ACK ");
        EXPECT_EQ(trtest::startLine(ack), trtest::startLine(reinvite).replace(0, 6, "ACK"));
        EXPECT_EQ(header(ack, "Route"), header(reinvite, "Route")) << "the route set changed";
        ASSERT_NO_FATAL_FAILURE(hangUp(c, 3));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(joined(warnLines(log.text())), "");
    }
}

// A callee that echoes no Record-Route in its 200: the call still runs
// through the node to its end, and nothing is written at WARN or above.
TEST_F(DialogLd, ACalleeThatEchoesNoRecordRouteStillHasItsCallEnded)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call        c;
    c.cid = "norr1";
    size_t scMark = scscf.got().size(), callerMark = caller.got().size();
    ASSERT_TRUE(caller.send(invite(c.cid)));
    c.fwd = await(scscf, scMark, "INVITE ");
    ASSERT_FALSE(c.fwd.empty()) << "INVITE not forwarded";
    c.route = header(c.fwd, "Record-Route");
    c.route = c.route.substr(0, c.route.find(','));
    ASSERT_TRUE(scscf.send(answerTo(c.fwd, "200 OK", "sc1",
                                    "Contact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n")));
    const std::string ok = await(caller, callerMark, "SIP/2.0 200");
    ASSERT_FALSE(ok.empty()) << "200 not relayed";
    c.calleeTo = header(ok, "To");
    scMark = scscf.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "ACK", 1)));
    EXPECT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// In-dialog requests of every method either way across an answered call,
// each as large as the stack sends once the node's own Via is on: the copy
// that just fits is relayed whole, the one a byte past it is answered 513
// at once and never relayed. The call goes on (a BYE then ends it), nothing
// is written at WARN or above and nothing is held after.
TEST_F(DialogLd, AnInDialogRequestTooLargeToRelayIsAnswered513AtOnceAndTheCallGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call        c;
    ASSERT_NO_FATAL_FAILURE(up(&c, "big1"));
    struct Row {
        const char* method;
        const char* extra;
        const char* answer;
    } rows[] = {
        {"INFO", "", "200 OK"},
        {"UPDATE", "", "200 OK"},
        {"INVITE", "", "200 OK"},
        {"NOTIFY", "Event: telephone-event\r\nSubscription-State: active\r\n", "200 OK"},
        {"REFER", "Refer-To: <sip:carol@home.test>\r\n", "603 Decline"},
        {"PRACK", "RAck: 1 1 INVITE\r\n", "200 OK"},
    };
    int              cseqOf[2] = {10, 1000};
    // Twice, each row's transactions over before the next: the first pass
    // grows the node's tables to what a row takes, the second is read for
    // lines.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1)
            log.clear();
        for (const bool fromCaller : {true, false}) {
            Sock&             from = fromCaller ? caller : scscf;
            Sock&             to = fromCaller ? scscf : caller;
            const std::string own = fromCaller ? callerContact : calleeContact;
            const std::string peer = fromCaller ? calleeContact : callerContact;
            for (const Row& r : rows) {
                const std::string method = r.method;
                SCOPED_TRACE(method + (fromCaller ? " from the caller" : " from the callee"));
                const bool        refresh = method == "INVITE" || method == "UPDATE";
                const std::string extra = r.extra + (refresh ? own : "");
                int&              cseq = cseqOf[fromCaller ? 0 : 1];
                auto branch = [&](int n) { return method + (fromCaller ? "c" : "e") + std::to_string(n) + tail(c.cid); };
                // Relayed and answered across; a re-INVITE's 200 acknowledged.
                auto across = [&](int n, size_t toMark, size_t fromMark) {
                    const std::string relayed = await(to, toMark, method + " ");
                    EXPECT_FALSE(relayed.empty()) << "not relayed";
                    if (relayed.empty())
                        return relayed;
                    EXPECT_TRUE(to.send(answerTo(relayed, r.answer, "", refresh ? peer : "")));
                    EXPECT_FALSE(await(from, fromMark, std::string("SIP/2.0 ") + r.answer).empty()) << "answer not relayed";
                    if (method == "INVITE") {
                        const size_t ackMark = to.got().size();
                        EXPECT_TRUE(from.send(sized(c, fromCaller, "ACK", n, 0, "", branch(n) + "ack")));
                        EXPECT_FALSE(await(to, ackMark, "ACK ").empty()) << "ACK not relayed";
                    }
                    return relayed;
                };
                // The node's edits, measured on a request of the same shape.
                int               n = cseq++;
                const std::string probe = sized(c, fromCaller, method, n, kProbe, extra, branch(n));
                size_t            toMark = to.got().size(), fromMark = from.got().size();
                ASSERT_TRUE(from.send(probe));
                const std::string relayedProbe = across(n, toMark, fromMark);
                ASSERT_FALSE(relayedProbe.empty());
                const long   delta = (long)relayedProbe.size() - (long)probe.size();
                const size_t fit = (size_t)((long)SIP_TRS_ENC_BUFF_LEN - delta - (long)(probe.size() - kProbe));
                for (const size_t body : {fit, fit + 1}) {
                    n = cseq++;
                    const std::string req = sized(c, fromCaller, method, n, body, extra, branch(n));
                    toMark = to.got().size();
                    fromMark = from.got().size();
                    ASSERT_TRUE(from.send(req));
                    if (body == fit) {
                        EXPECT_EQ(across(n, toMark, fromMark).size(), (size_t)SIP_TRS_ENC_BUFF_LEN);
                        continue;
                    }
                    const std::string refused = await(from, fromMark, "SIP/2.0 513");
                    ASSERT_FALSE(refused.empty()) << "no 513";
                    EXPECT_EQ(header(refused, "CSeq"), std::to_string(n) + " " + method);
                    EXPECT_TRUE(to.since(toMark, method + " ").empty()) << "relayed past the bound";
                    if (method == "INVITE") {
                        ASSERT_TRUE(from.send(sized(c, fromCaller, "ACK", n, 0, "", branch(n))));
                    }
                }
                stillUp(c, fromCaller, cseqOf[fromCaller ? 0 : 1]++);
                advance(40);
            }
        }
    }
    // The caller's BYE ends it.
    ASSERT_NO_FATAL_FAILURE(hangUp(c, cseqOf[0]++));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// A BYE either way too large to relay is answered 513 at once; its sender
// has ended its session all the same, so the other side gets the node's
// own BYE and the call is over, nothing held and nothing at WARN or above.
TEST_F(DialogLd, AByeTooLargeToRelayIsAnswered513AndTheCallEndsBothWays)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    int k = 0;
    for (const bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "from the caller" : "from the callee");
        Call c;
        ASSERT_NO_FATAL_FAILURE(up(&c, "bigbye" + std::to_string(++k)));
        Sock&             from = fromCaller ? caller : scscf;
        Sock&             to = fromCaller ? scscf : caller;
        const size_t      toMark = to.got().size(), fromMark = from.got().size();
        // Within the bound as it comes, past it with the node's own Via.
        const size_t      head = sized(c, fromCaller, "BYE", 500, 10000, "", "bigbye" + tail(c.cid)).size() - 10000;
        const std::string bye =
            sized(c, fromCaller, "BYE", 500, SIP_TRS_ENC_BUFF_LEN - 10 - head, "", "bigbye" + tail(c.cid));
        ASSERT_TRUE(from.send(bye));
        const std::string refused = await(from, fromMark, "SIP/2.0 513");
        ASSERT_FALSE(refused.empty()) << "no 513";
        EXPECT_EQ(header(refused, "CSeq"), "500 BYE");
        const std::string own = await(to, toMark, "BYE ");
        ASSERT_FALSE(own.empty()) << "the other side not ended";
        EXPECT_LT(own.size(), (size_t)1000);
        ASSERT_TRUE(to.send(answerTo(own, "200 OK")));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// A request relayed in the call that its next hop never answers: when its
// transaction runs out, the node answers that request (by its CSeq, while
// another of the same method was answered meanwhile) with 408, not the
// stack's 500, and writes nothing at WARN or above; the call goes on.
TEST_F(DialogLd, ARelayedRequestNeverAnsweredGets408WhenItsTransactionRunsOut)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    Call        c;
    ASSERT_NO_FATAL_FAILURE(up(&c, "noanswer1"));
    // The INFO of CSeq cseq as the S-CSCF got it.
    auto relayedInfo = [&](size_t from, int cseq) {
        std::string got;
        loopUntil([&] {
            for (const std::string& t : scscf.since(from, "INFO "))
                if (header(t, "CSeq") == std::to_string(cseq) + " INFO")
                    got = t;
            return !got.empty();
        });
        return got;
    };
    const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "INFO", 2)));
    ASSERT_FALSE(relayedInfo(scMark, 2).empty()) << "INFO 2 not relayed";
    ASSERT_TRUE(caller.send(inDialog(c, "INFO", 3)));
    const std::string third = relayedInfo(scMark, 3);
    ASSERT_FALSE(third.empty()) << "INFO 3 not relayed";
    ASSERT_TRUE(scscf.send(answerTo(third, "200 OK")));
    ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "INFO 3's 200 not relayed";
    // Past the transaction's 32 s; its answer then comes through ld-sim.
    advance(40);
    EXPECT_FALSE(await(caller, callerMark, "SIP/2.0 4").empty()) << "INFO 2 not answered";
    const std::vector<std::string> finals = caller.since(callerMark, "SIP/2.0 ");
    std::vector<std::string>       lines;
    for (const std::string& f : finals)
        lines.push_back(trtest::startLine(f) + " " + header(f, "CSeq"));
    EXPECT_EQ(joined(lines), "SIP/2.0 200 OK 3 INFO\nSIP/2.0 408 Request Timeout 2 INFO\n");
    // The call is still up.
    const size_t later = scscf.got().size(), laterCaller = caller.got().size();
    ASSERT_TRUE(caller.send(inDialog(c, "INFO", 4)));
    const std::string fourth = relayedInfo(later, 4);
    ASSERT_FALSE(fourth.empty()) << "a later INFO not relayed";
    ASSERT_TRUE(scscf.send(answerTo(fourth, "200 OK")));
    EXPECT_FALSE(await(caller, laterCaller, "SIP/2.0 200").empty());
    ASSERT_NO_FATAL_FAILURE(hangUp(c, 5));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// The INVITE's answers and the ACK of its 200, each at the relay's bound
// (relayed whole: the copy takes the stack's whole text) and one byte past
// it: a 180 is dropped and the call goes on; a 486 reaches the caller as
// the node's 502 in the callee's place; the call's 200 is the callee's
// error, 502 to the caller, ACK and BYE to the callee; an ACK is replaced
// by the node's own, and one that carried the session's answer ends the
// call both ways. Nothing held after, nothing at WARN or above.
TEST_F(DialogLd, TheInvitesAnswersAndAckPastTheRelaysBoundReachEveryParty)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture       log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n";
    int               n = 0;
    // A call forwarded and rung by a 180 of kProbe bytes of body: what the
    // relay adds to an answer of its INVITE (*pDelta).
    auto rung = [&](Call* c, long* pDelta) {
        ASSERT_NO_FATAL_FAILURE(forwarded(c, "bigans" + std::to_string(++n)));
        const size_t      callerMark = caller.got().size();
        const std::string probe =
            answerSized(c->fwd, "180 Ringing", "sc1", valuesLines("Record-Route", c->fwd) + contact, kProbe);
        ASSERT_TRUE(scscf.send(probe));
        const std::string got = await(caller, callerMark, "SIP/2.0 180");
        ASSERT_FALSE(got.empty()) << "180 not relayed";
        c->calleeTo = header(got, "To");
        *pDelta = (long)got.size() - (long)probe.size();
    };
    // The callee's answer whose relayed copy is past bytes beyond the bound.
    auto answerPast = [&](const Call& c, long delta, const std::string& status, long past) {
        const std::string extra = valuesLines("Record-Route", c.fwd) + contact;
        const long head = (long)answerSized(c.fwd, status, "sc1", extra, kProbe).size() - (long)kProbe;
        return answerSized(c.fwd, status, "sc1", extra, (size_t)((long)kBound - delta - head + past));
    };
    // The caller's ACK of the 200 whose relayed copy is past bytes beyond
    // the bound, with a body or, without, padded in its header.
    auto ackPast = [&](const Call& c, long delta, long past, bool body) {
        const std::string branch = "bigack" + tail(c.cid);
        const long head = (long)sized(c, true, "ACK", 1, kProbe, "", branch).size() - (long)kProbe;
        const size_t len = (size_t)((long)kBound - delta - head + past);
        if (body)
            return sized(c, true, "ACK", 1, len, "", branch);
        return sized(c, true, "ACK", 1, 0, "X-Pad: " + std::string(len, 'p') + "\r\n", branch);
    };
    auto answeredAt = [&](Call* c, long delta) {
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(scscf.send(answerPast(*c, delta, "200 OK", 0)));
        const std::string ok = await(caller, callerMark, "SIP/2.0 200");
        ASSERT_FALSE(ok.empty()) << "200 not relayed";
        EXPECT_EQ(ok.size(), kBound);
    };

    {
        SCOPED_TRACE("a 180 at the bound and past it, then a 486 past it");
        Call c;
        long delta = 0;
        ASSERT_NO_FATAL_FAILURE(rung(&c, &delta));
        for (long past : {0L, 1L}) {
            const size_t callerMark = caller.got().size();
            ASSERT_TRUE(scscf.send(answerPast(c, delta, "180 Ringing", past)));
            if (past == 0) {
                EXPECT_EQ(await(caller, callerMark, "SIP/2.0 180").size(), kBound);
                continue;
            }
            const size_t scMark = scscf.got().size();
            ASSERT_TRUE(scscf.send(answerPast(c, delta, "486 Busy Here", 1)));
            ASSERT_NO_FATAL_FAILURE(ownRefusal(c, callerMark, "sc1"));
            EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 180").empty()) << "a 180 past the bound relayed";
            EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 486").empty()) << "a 486 past the bound relayed";
            // The callee's 486 is acknowledged as any is.
            EXPECT_FALSE(await(scscf, scMark, "ACK ").empty()) << "the 486 not acknowledged";
        }
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    {
        SCOPED_TRACE("the 487 of a cancelled call past the bound");
        Call c;
        long delta = 0;
        ASSERT_NO_FATAL_FAILURE(rung(&c, &delta));
        const size_t      callerMark = caller.got().size();
        const std::string cancel = cancelOf(invite(c.cid));
        ASSERT_FALSE(cancel.empty()) << "CANCEL not forwarded";
        ASSERT_TRUE(scscf.send(answerTo(cancel, "200 OK")));
        ASSERT_TRUE(scscf.send(answerPast(c, delta, "487 Request Terminated", 1)));
        const std::string ended = await(caller, callerMark, "SIP/2.0 487");
        ASSERT_FALSE(ended.empty()) << "the caller's INVITE not ended";
        EXPECT_LT(ended.size(), (size_t)2000) << "not the node's own 487";
        ASSERT_TRUE(caller.send(ackOf(c, ended)));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    {
        SCOPED_TRACE("a 486 at the bound");
        Call c;
        long delta = 0;
        ASSERT_NO_FATAL_FAILURE(rung(&c, &delta));
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(scscf.send(answerPast(c, delta, "486 Busy Here", 0)));
        const std::string busy = await(caller, callerMark, "SIP/2.0 486");
        EXPECT_EQ(busy.size(), kBound);
        ASSERT_TRUE(caller.send(ackOf(c, busy)));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    {
        SCOPED_TRACE("the call's 200 past the bound");
        Call c;
        long delta = 0;
        ASSERT_NO_FATAL_FAILURE(rung(&c, &delta));
        const size_t callerMark = caller.got().size(), scMark = scscf.got().size();
        ASSERT_TRUE(scscf.send(answerPast(c, delta, "200 OK", 1)));
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(refusedAndEnded(c, callerMark, scMark, &ack, &bye, "sc1"));
        EXPECT_TRUE(caller.since(callerMark, "SIP/2.0 200").empty()) << "a 200 past the bound relayed";
        ASSERT_TRUE(scscf.send(answerTo(bye, "200 OK")));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    // The ACK's own edits, from an ACK of kProbe bytes of body.
    long ackDelta = 0;
    {
        SCOPED_TRACE("the call's 200 at the bound, its ACK measured");
        Call c;
        long delta = 0;
        ASSERT_NO_FATAL_FAILURE(rung(&c, &delta));
        ASSERT_NO_FATAL_FAILURE(answeredAt(&c, delta));
        const size_t      scMark = scscf.got().size();
        const std::string probe = sized(c, true, "ACK", 1, kProbe, "", "bigack" + tail(c.cid));
        ASSERT_TRUE(caller.send(probe));
        const std::string ack = await(scscf, scMark, "ACK ");
        ASSERT_FALSE(ack.empty()) << "ACK not relayed";
        ackDelta = (long)ack.size() - (long)probe.size();
        ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    struct AckRow {
        const char* what;
        long        past;
        bool        body;
    } ackRows[] = {{"an ACK at the bound", 0, true},
                   {"an ACK with a body past the bound", 1, true},
                   {"an ACK without a body past the bound", 1, false}};
    for (const AckRow& r : ackRows) {
        SCOPED_TRACE(r.what);
        Call c;
        long delta = 0;
        ASSERT_NO_FATAL_FAILURE(rung(&c, &delta));
        ASSERT_NO_FATAL_FAILURE(answeredAt(&c, delta));
        const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(caller.send(ackPast(c, ackDelta, r.past, r.body)));
        const std::string ack = await(scscf, scMark, "ACK ");
        ASSERT_FALSE(ack.empty()) << "the callee's 200 not acknowledged";
        EXPECT_EQ(header(ack, "CSeq"), "1 ACK");
        if (r.past == 0) {
            EXPECT_EQ(ack.size(), kBound);
        } else {
            EXPECT_LT(ack.size(), (size_t)2000) << "not the node's own ACK";
        }
        if (r.past == 0 || !r.body) {
            // The call goes on.
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 2));
        } else {
            // Caller and callee no longer agree on the session: both ended.
            ASSERT_NO_FATAL_FAILURE(endedBothWays(scscf, scMark, caller, callerMark));
        }
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// A reliable provisional answer (RFC 3262) holds the callee until the
// caller acknowledges it, and the caller can acknowledge only what reached
// it: at the relay's bound it is relayed whole and the call goes on through
// its PRACK; one byte past it is a final failure of the callee's. The
// caller gets the node's 502 at once (the To tag of the early dialog it
// saw, else the node's own), the callee a CANCEL; the callee's copies of
// its answer, sent until acknowledged, and its 487 draw nothing more. An
// early UPDATE's 2xx past the bound, either way, ends the attempt alike.
// Nothing held after, nothing at WARN or above.
TEST_F(DialogLd, AReliableProvisionalAnswerPastTheRelaysBoundEndsTheAttemptAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    {
        // The transaction table grown to what an early UPDATE's case holds
        // at once (three UPDATEs beside the INVITE and its CANCEL): a call
        // with INFOs, each kept a while once answered.
        Call w;
        ASSERT_NO_FATAL_FAILURE(up(&w, "relwarm1"));
        for (int cseq = 2; cseq < 6; cseq++)
            ASSERT_NO_FATAL_FAILURE(stillUp(w, true, cseq));
        ASSERT_NO_FATAL_FAILURE(hangUp(w, 6));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    int         n = 0;
    // The kinds of the charging records sent from index from on.
    auto records = [](size_t from) {
        const std::vector<IpcSent> sent = bcmtest::IpcKit::of(CSCF_nfChargingInfo);
        std::vector<xui32>         kinds;
        for (size_t k = from; k < sent.size(); k++)
            kinds.push_back((xui32)sent[k].as<CSCF_ChargingInfo_NF>().mCallTicketType);
        return kinds;
    };
    const std::vector<xui32> refusedKinds{CallTicketType_ATTEMPT, CallTicketType_CANCEL};
    // What the relay adds to an answer of the INVITE, from a 180 of kProbe
    // bytes of body (the caller then has the early dialog sc1). The calls'
    // Call-IDs are of one length, so one probe tells it for all.
    long delta = 0;
    auto rung = [&](Call* c) {
        const size_t      callerMark = caller.got().size();
        const std::string probe =
            answerSized(c->fwd, "180 Ringing", "sc1", valuesLines("Record-Route", c->fwd) + calleeContact, kProbe);
        ASSERT_TRUE(scscf.send(probe));
        const std::string got = await(caller, callerMark, "SIP/2.0 180");
        ASSERT_FALSE(got.empty()) << "180 not relayed";
        c->calleeTo = header(got, "To");
        delta = (long)got.size() - (long)probe.size();
    };
    // The callee's INVITE cancelled; it answers, sending again (when given)
    // what it sends until acknowledged, before its 487 and after it.
    auto cancelled = [&](const Call& c, size_t scMark, const std::string& again) {
        const std::string cancel = await(scscf, scMark, "CANCEL ");
        ASSERT_FALSE(cancel.empty()) << "the callee's INVITE not cancelled";
        if (!again.empty()) {
            ASSERT_TRUE(scscf.send(again));
        }
        ASSERT_TRUE(scscf.send(answerTo(cancel, "200 OK")));
        ASSERT_TRUE(scscf.send(answerTo(c.fwd, "487 Request Terminated", "sc1")));
        EXPECT_FALSE(await(scscf, scMark, "ACK ").empty()) << "the 487 not acknowledged";
        if (!again.empty()) {
            const xui32 received = ent->mStatValue.mGeneral.mReceived;
            ASSERT_TRUE(scscf.send(again));
            EXPECT_TRUE(loopUntil([&] { return ent->mStatValue.mGeneral.mReceived > received; }, true));
        }
    };

    struct Row {
        const char* what;
        bool        rung; // a 180 relayed before
        long        past;
    } rows[] = {
        {"a reliable 183 at the bound", true, 0},
        {"a reliable 183 past the bound, the callee's first answer", false, 1},
        {"a reliable 183 past the bound after a 180", true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const size_t recMark = bcmtest::IpcKit::of(CSCF_nfChargingInfo).size();
        Call         c;
        ASSERT_NO_FATAL_FAILURE(forwarded(&c, "relprov" + std::to_string(++n), "Supported: 100rel\r\n"));
        if (r.rung) {
            ASSERT_NO_FATAL_FAILURE(rung(&c));
        }
        const std::string extra = valuesLines("Record-Route", c.fwd) + calleeContact + kReliable;
        const long head = (long)answerSized(c.fwd, "183 Session Progress", "sc1", extra, kProbe).size() - (long)kProbe;
        const std::string reliable =
            answerSized(c.fwd, "183 Session Progress", "sc1", extra, (size_t)((long)kBound - delta - head + r.past));
        const size_t callerMark = caller.got().size(), scMark = scscf.got().size();
        ASSERT_TRUE(scscf.send(reliable));
        if (r.past == 0) {
            const std::string got = await(caller, callerMark, "SIP/2.0 183");
            EXPECT_EQ(got.size(), kBound) << "the 183 not relayed whole";
            ASSERT_TRUE(caller.send(inDialog(c, "PRACK", 2, "RAck: 1 1 INVITE\r\n")));
            const std::string prack = await(scscf, scMark, "PRACK ");
            ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
            ASSERT_TRUE(scscf.send(answerTo(prack, "200 OK")));
            EXPECT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "PRACK's 200 not relayed";
            ASSERT_NO_FATAL_FAILURE(answered(&c, "sc1"));
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 3));
            ASSERT_NO_FATAL_FAILURE(settle());
            EXPECT_EQ(records(recMark),
                      (std::vector<xui32>{CallTicketType_ATTEMPT, CallTicketType_START, CallTicketType_STOP}));
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(ownRefusal(c, callerMark, r.rung ? "sc1" : ""));
        ASSERT_NO_FATAL_FAILURE(cancelled(c, scMark, reliable));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(caller.since(callerMark, "SIP/2.0 ").size(), 1u) << "the caller got more than the 502";
        EXPECT_EQ(records(recMark), refusedKinds);
    }

    // An UPDATE in the early dialog, from either side, whose 2xx is at the
    // bound (relayed whole), then one byte past it: the UPDATE's sender gets
    // the node's 502, and the attempt ends as above. A reliable 183 the
    // caller has not acknowledged yet is sent again until the INVITE's
    // final answer, never after it (RFC 3262 3).
    const struct {
        const char* what;
        bool        fromCaller;
        bool        reliable; // the callee's early answer a reliable 183
    } updates[] = {
        {"an early UPDATE from the caller", true, false},
        {"an early UPDATE from the callee", false, false},
        {"an early UPDATE from the caller, its reliable 183 not acknowledged", true, true},
    };
    for (const auto& u : updates) {
        SCOPED_TRACE(u.what);
        const bool        fromCaller = u.fromCaller;
        Sock&             from = fromCaller ? caller : scscf;
        Sock&             to = fromCaller ? scscf : caller;
        const std::string own = fromCaller ? callerContact : calleeContact;
        const std::string peer = fromCaller ? calleeContact : callerContact;
        const size_t      recMark = bcmtest::IpcKit::of(CSCF_nfChargingInfo).size();
        Call              c;
        ASSERT_NO_FATAL_FAILURE(ringing(&c, "relprov" + std::to_string(++n),
                                        u.reliable ? "183 Session Progress" : "180 Ringing", "sc1",
                                        u.reliable ? kReliable : "", u.reliable ? "Supported: 100rel\r\n" : ""));
        int  cseq = fromCaller ? 2 : 1000;
        auto update = [&](int m, std::string* relayed) {
            const size_t toMark = to.got().size();
            ASSERT_TRUE(from.send(sized(c, fromCaller, "UPDATE", m, 0, own, "UPDATE" + std::to_string(m) + tail(c.cid))));
            *relayed = await(to, toMark, "UPDATE ");
            ASSERT_FALSE(relayed->empty()) << "UPDATE not relayed";
        };
        // The probe: what the relay adds to the UPDATE's 2xx.
        std::string relayed;
        ASSERT_NO_FATAL_FAILURE(update(cseq++, &relayed));
        size_t            fromMark = from.got().size();
        const std::string probe = answerSized(relayed, "200 OK", "", peer, kProbe);
        ASSERT_TRUE(to.send(probe));
        const std::string probeGot = await(from, fromMark, "SIP/2.0 200");
        ASSERT_FALSE(probeGot.empty()) << "the UPDATE's 200 not relayed";
        const long updDelta = (long)probeGot.size() - (long)probe.size();
        const long head = (long)probe.size() - (long)kProbe;
        for (const long past : {0L, 1L}) {
            SCOPED_TRACE(past);
            const int m = cseq++;
            ASSERT_NO_FATAL_FAILURE(update(m, &relayed));
            const size_t callerMark = caller.got().size(), scMark = scscf.got().size();
            fromMark = from.got().size();
            ASSERT_TRUE(to.send(answerSized(relayed, "200 OK", "", peer, (size_t)((long)kBound - updDelta - head + past))));
            if (past == 0) {
                EXPECT_EQ(await(from, fromMark, "SIP/2.0 200").size(), kBound) << "the UPDATE's 200 not relayed whole";
                continue;
            }
            const std::string refused = await(from, fromMark, "SIP/2.0 5");
            EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 502 Bad Gateway");
            EXPECT_EQ(header(refused, "CSeq"), std::to_string(m) + " UPDATE");
            EXPECT_TRUE(from.since(fromMark, "SIP/2.0 200").empty()) << "relayed past the bound";
            // The caller's INVITE is answered after the UPDATE's 502, on
            // the same link.
            size_t after = callerMark;
            for (size_t k = callerMark; fromCaller && k < caller.got().size(); k++)
                if (caller.got()[k].text == refused)
                    after = k + 1;
            if (u.reliable) {
                // The caller's ACK late, as when the first 502 is lost: the
                // 183's resend times pass meanwhile.
                EXPECT_FALSE(await(caller, after, "SIP/2.0 5").empty());
                advance(4);
            }
            ASSERT_NO_FATAL_FAILURE(ownRefusal(c, after, "sc1"));
            ASSERT_NO_FATAL_FAILURE(cancelled(c, scMark, ""));
            ASSERT_NO_FATAL_FAILURE(settle());
            size_t answered = after;
            while (answered < caller.got().size() && header(caller.got()[answered].text, "CSeq") != "1 INVITE")
                answered++;
            EXPECT_EQ(caller.since(answered, "SIP/2.0 1").size(), 0u) << "a 1xx sent after the INVITE's 502";
        }
        EXPECT_EQ(records(recMark), refusedKinds);
    }
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// In a confirmed call, either way: an answer to an in-dialog request at the
// relay's bound is relayed whole; one byte past it the request's sender
// gets the node's 502 at once. A 2xx to a re-INVITE is acknowledged by the
// node; one to a re-INVITE or UPDATE, or a re-INVITE's ACK with a body not
// relayed, leaves the legs disagreeing on the session: the call ends both
// ways with the node's BYE. An INFO's 200, a re-INVITE's 488 or its 183
// (dropped) leave the call up. Nothing held after, nothing at WARN or
// above.
TEST_F(DialogLd, AnInDialogAnswerPastTheRelaysBoundReachesEveryParty)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture       log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    enum Past { kAnswer, kProvisional, kAck };
    struct Row {
        const char* method;
        const char* answer;
        Past        past; // what is past the bound
        bool        ends; // the call ends then
    } rows[] = {
        {"INFO", "200 OK", kAnswer, false},
        {"INVITE", "488 Not Acceptable Here", kAnswer, false},
        {"INVITE", "200 OK", kProvisional, false},
        {"INVITE", "200 OK", kAnswer, true},
        {"UPDATE", "200 OK", kAnswer, true},
        {"INVITE", "200 OK", kAck, true},
    };
    int k = 0;
    // Twice: the first pass grows the node's tables to what a row takes,
    // the second is read for lines.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1)
            log.clear();
        for (const bool fromCaller : {true, false}) {
            Sock&             from = fromCaller ? caller : scscf;
            Sock&             to = fromCaller ? scscf : caller;
            const std::string own = fromCaller ? callerContact : calleeContact;
            const std::string peer = fromCaller ? calleeContact : callerContact;
            for (const Row& r : rows) {
                const std::string method = r.method;
                SCOPED_TRACE(method + " " + r.answer + (r.past == kAck ? ", its ACK" : "") +
                             (r.past == kProvisional ? ", a 183" : "") + (fromCaller ? " from the caller" : " from the callee"));
                const bool  refresh = method == "INVITE" || method == "UPDATE";
                const bool  invite = method == "INVITE";
                const bool  ok = r.answer[0] == '2';
                Call        c;
                ASSERT_NO_FATAL_FAILURE(up(&c, "bigsub" + std::to_string(++k)));
                int  cseq = fromCaller ? 10 : 1000;
                auto branch = [&](int m) { return method + std::to_string(m) + tail(c.cid); };
                // The request relayed; the answer's extra headers.
                auto request = [&](int m, std::string* relayed) {
                    const size_t toMark = to.got().size();
                    ASSERT_TRUE(from.send(sized(c, fromCaller, method, m, 0, refresh ? own : "", branch(m))));
                    *relayed = await(to, toMark, method + " ");
                    ASSERT_FALSE(relayed->empty()) << "not relayed";
                };
                const std::string extra = refresh && (ok || r.past == kProvisional) ? peer : "";
                auto ackOf2xx = [&](int m, size_t bodyLen) { return sized(c, fromCaller, "ACK", m, bodyLen, "", branch(m) + "ack"); };
                // The probe: the answer with kProbe bytes of body, and for a
                // 2xx to INVITE its ACK with as many: what the relay adds.
                int         m = cseq++;
                std::string relayed;
                ASSERT_NO_FATAL_FAILURE(request(m, &relayed));
                size_t            fromMark = from.got().size(), toMark = to.got().size();
                const std::string probe = answerSized(relayed, r.answer, "", extra, kProbe);
                ASSERT_TRUE(to.send(probe));
                const std::string probeGot = await(from, fromMark, std::string("SIP/2.0 ") + r.answer);
                ASSERT_FALSE(probeGot.empty()) << "answer not relayed";
                const long delta = (long)probeGot.size() - (long)probe.size();
                const long head = (long)probe.size() - (long)kProbe;
                long       ackDelta = 0, ackHead = 0;
                if (invite) {
                    const std::string ack = ok ? ackOf2xx(m, kProbe) : sized(c, fromCaller, "ACK", m, 0, "", branch(m));
                    ASSERT_TRUE(from.send(ack));
                    if (ok) {
                        const std::string ackGot = await(to, toMark, "ACK ");
                        ASSERT_FALSE(ackGot.empty()) << "ACK not relayed";
                        ackDelta = (long)ackGot.size() - (long)ack.size();
                        ackHead = (long)ack.size() - (long)kProbe;
                    }
                }
                // At the bound, then one byte past it.
                for (const long past : {0L, 1L}) {
                    SCOPED_TRACE(past);
                    m = cseq++;
                    ASSERT_NO_FATAL_FAILURE(request(m, &relayed));
                    fromMark = from.got().size();
                    toMark = to.got().size();
                    const size_t answerBody = (size_t)((long)kBound - delta - head + (r.past == kAnswer ? past : 0));
                    if (r.past == kProvisional && past == 1) {
                        // A 183 past the bound, then the 200 within it.
                        ASSERT_TRUE(to.send(answerSized(relayed, "183 Session Progress", "", extra, kBound)));
                    }
                    ASSERT_TRUE(to.send(answerSized(relayed, r.answer, "", extra, answerBody)));
                    if (r.past != kAnswer || past == 0) {
                        const std::string got = await(from, fromMark, std::string("SIP/2.0 ") + r.answer);
                        EXPECT_EQ(got.size(), kBound) << "the answer not relayed whole";
                        EXPECT_TRUE(from.since(fromMark, "SIP/2.0 183").empty()) << "a 183 past the bound relayed";
                        if (invite) {
                            const long ackPast = r.past == kAck ? past : 0;
                            const size_t ackBody = (size_t)((long)kBound - ackDelta - ackHead + ackPast);
                            ASSERT_TRUE(from.send(ok ? ackOf2xx(m, ackBody) : sized(c, fromCaller, "ACK", m, 0, "", branch(m))));
                            if (ok) {
                                const std::string ack = await(to, toMark, "ACK ");
                                ASSERT_FALSE(ack.empty()) << "the 2xx not acknowledged";
                                EXPECT_EQ(header(ack, "CSeq"), std::to_string(m) + " ACK");
                                if (ackPast == 0) {
                                    EXPECT_EQ(ack.size(), kBound);
                                } else {
                                    EXPECT_LT(ack.size(), (size_t)2000) << "not the node's own ACK";
                                }
                            }
                        }
                        if (r.past != kAck || past == 0)
                            continue;
                    } else {
                        const std::string refused = await(from, fromMark, "SIP/2.0 5");
                        EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 502 Bad Gateway");
                        EXPECT_EQ(header(refused, "CSeq"), std::to_string(m) + " " + method);
                        EXPECT_TRUE(from.since(fromMark, std::string("SIP/2.0 ") + r.answer).empty()) << "relayed past the bound";
                        if (invite) {
                            ASSERT_TRUE(from.send(sized(c, fromCaller, "ACK", m, 0, "", branch(m))));
                        }
                        if (invite && ok) {
                            const std::string ack = await(to, toMark, "ACK ");
                            ASSERT_FALSE(ack.empty()) << "the 2xx not acknowledged";
                            EXPECT_EQ(header(ack, "CSeq"), std::to_string(m) + " ACK");
                        }
                    }
                    if (r.ends) {
                        ASSERT_NO_FATAL_FAILURE(endedBothWays(to, toMark, from, fromMark));
                    }
                }
                if (!r.ends) {
                    // Still up, then the caller's BYE ends it.
                    ASSERT_NO_FATAL_FAILURE(stillUp(c, fromCaller, cseq++));
                    ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? cseq++ : 50));
                }
                ASSERT_NO_FATAL_FAILURE(settle());
            }
        }
    }
    EXPECT_EQ(joined(warnLines(log.text())), "");
}

// Both parties hang up at once (each BYE sent before the other's came, the
// caller's first or the callee's), or one sends an INFO or a re-INVITE
// across the other's BYE and then the ACK of that re-INVITE's 481, as a
// genuine peer does. Each request gets 481 at once and the ACK nothing;
// the BYE is answered, both sides end, nothing is held and no line is
// written at WARN or above.
TEST_F(DialogLd, ARequestCrossingTheOtherPartysByeIsAnswered481WithNoLine)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    struct Row {
        const char* method; // of the request that crosses the BYE
        bool        callerEnds;
    } rows[] = {
        {"BYE", true}, {"BYE", false}, {"INFO", true}, {"INFO", false}, {"INVITE", true}, {"INVITE", false},
    };
    int k = 0;
    for (const Row& r : rows) {
        const std::string method = r.method;
        SCOPED_TRACE(method + (r.callerEnds ? " from the callee across the caller's BYE"
                                            : " from the caller across the callee's BYE"));
        // Each row's sites start afresh: a line its first row wrote is not
        // held back from the next.
        ULogCapture log("dlg-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Call c;
        ASSERT_NO_FATAL_FAILURE(up(&c, "crossed" + std::to_string(++k)));
        Sock&        ender = r.callerEnds ? caller : scscf;
        Sock&        other = r.callerEnds ? scscf : caller;
        const bool   otherIsCaller = !r.callerEnds;
        const size_t enderMark = ender.got().size(), otherMark = other.got().size();
        ASSERT_TRUE(ender.send(sized(c, r.callerEnds, "BYE", r.callerEnds ? 2 : 1000, 0, "", "end" + tail(c.cid))));
        const std::string bye = await(other, otherMark, "BYE ");
        ASSERT_FALSE(bye.empty()) << "BYE not relayed";
        // Sent before that BYE came.
        const int         cseq = otherIsCaller ? 2 : 1000;
        const std::string branch = "cross" + tail(c.cid);
        ASSERT_TRUE(other.send(sized(c, otherIsCaller, method, cseq, 0,
                                     method == "INVITE" ? (otherIsCaller ? callerContact : calleeContact) : "", branch)));
        const std::string refused = await(other, otherMark, "SIP/2.0 4");
        EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 481 Call/Transaction Does Not Exist");
        EXPECT_EQ(header(refused, "CSeq"), std::to_string(cseq) + " " + method);
        if (method == "INVITE") {
            std::string ack = sized(c, otherIsCaller, "ACK", cseq, 0, "", branch);
            ack.replace(ack.find("\r\nTo: ") + 6, header(ack, "To").size(), header(refused, "To"));
            ASSERT_TRUE(other.send(ack));
        }
        // The BYE answered after them: once the ender hears its 200, the
        // node has read all the other side sent.
        ASSERT_TRUE(other.send(answerTo(bye, "200 OK")));
        EXPECT_EQ(trtest::startLine(await(ender, enderMark, "SIP/2.0 ")), "SIP/2.0 200 OK");
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(other.since(otherMark, "SIP/2.0 ").size(), 1u) << "one answer to the crossing request";
        EXPECT_EQ(ender.since(enderMark, "SIP/2.0 ").size(), 1u);
        EXPECT_TRUE(ender.since(enderMark, "BYE ").empty());
        EXPECT_EQ(other.since(otherMark, "BYE ").size(), 1u);
        EXPECT_EQ(joined(warnLines(log.text())), "");
    }
}

// The node refuses a 200 to a re-INVITE past its bound: 502 to the
// re-INVITE's sender, ACK and BYE to the callee, BYE to the sender. The
// sender ACKs the 502 at once, as user agents met through the node write
// it: no Route, the other side's Contact as Request-URI. The 502's transaction
// takes that ACK; nothing reaches the ended call and no line is written.
TEST_F(DialogLd, TheAckOfTheNodes502ToAReInviteIsTakenByItsTransaction)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    int k = 0;
    for (const bool fromCaller : {true, false}) {
        SCOPED_TRACE(fromCaller ? "the caller's re-INVITE" : "the callee's re-INVITE");
        // From INFO on: the call manager's tally of requests that met an
        // ended call tells whether the ACK reached it.
        ULogCapture       log("dlg-ld", LOG_INFO | LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        Sock&             from = fromCaller ? caller : scscf;
        Sock&             to = fromCaller ? scscf : caller;
        Call              c;
        ASSERT_NO_FATAL_FAILURE(up(&c, "ackof502" + std::to_string(++k)));
        const int         cseq = fromCaller ? 2 : 1000;
        const std::string branch = "reinv" + tail(c.cid);
        size_t            fromMark = from.got().size(), toMark = to.got().size();
        ASSERT_TRUE(from.send(sized(c, fromCaller, "INVITE", cseq, 0, fromCaller ? callerContact : calleeContact, branch)));
        const std::string relayed = await(to, toMark, "INVITE ");
        ASSERT_FALSE(relayed.empty()) << "re-INVITE not relayed";
        ASSERT_TRUE(to.send(answerSized(relayed, "200 OK", "", fromCaller ? calleeContact : callerContact, kBound)));
        const std::string refused = await(from, fromMark, "SIP/2.0 5");
        ASSERT_EQ(trtest::startLine(refused), "SIP/2.0 502 Bad Gateway");
        const std::string target = fromCaller ? "sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort)
                                              : "sip:alice@127.0.0.1:" + std::to_string(kCallerPort);
        ASSERT_TRUE(from.send("ACK " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                              std::to_string(fromCaller ? kCallerPort : trtest::kLdScscfPort) + ";branch=z9hG4bK" +
                              branch + "\r\nMax-Forwards: 70\r\nTo: " + header(refused, "To") +
                              "\r\nFrom: " + header(refused, "From") + "\r\nCall-ID: " + c.cid + "\r\nCSeq: " +
                              std::to_string(cseq) + " ACK\r\nContent-Length: 0\r\n\r\n"));
        // Both sides answer their BYEs after that ACK: once the calls and
        // dialogs are gone, the node has read it.
        ASSERT_NO_FATAL_FAILURE(endedBothWays(to, toMark, from, fromMark));
        EXPECT_TRUE(loopUntil([&] {
            answerQueries(&done);
            return held()[1] == 0 && held()[2] == 0;
        })) << heldText();
        ASSERT_NO_FATAL_FAILURE(settle());
        const std::string text = log.text();
        EXPECT_EQ(text.find("met a call already ended"), std::string::npos) << "the ACK reached the ended call";
        EXPECT_EQ(joined(warnLines(aboveInfo(text))), "");
    }
}

} // namespace
