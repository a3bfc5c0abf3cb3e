// Every message the node passes on, on either relay, at the stack's bound
// and one byte past it, through ld-sim into the node: the caller, the
// S-CSCF and the stand-alone requests' sender are this process's sockets
// on loopback, each sending over UDP or over a TCP connection of its own,
// and taking the node's requests the stack moves to TCP. CONTRIBUTING
// keeps the table (the I-CSCF's test seams), which row stands for which.
#include <functional>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipTrs.h"
#include "MSG/CscfMsgId.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C0F71;
constexpr key_t kCallKey = 0x1C5C0F72;

// A header that makes a message bytes long beside the others: its size
// without a body.
std::string pad(size_t bytes) { return "X-Pad: " + std::string(bytes, 'p') + "\r\n"; }

// What is one byte past the bound in a row of a call.
enum Past { kRequest, kProvisional, kFinal, kAck };
// What becomes of the call once it is.
enum Then { kGoesOn, kEndsBothWays, kEnded };

struct Row {
    const char* method;
    const char* extra;  // the request's own headers
    const char* answer; // its final answer
    Past        past;
    bool        body;   // the element past the bound has a body (else a header pads it)
    Then        then;
};

// Whose message of a row, how it travels: the sender's over TCP or UDP;
// the call set up with the caller's INVITE over TCP or UDP; the stack
// moving requests over 1,300 bytes to TCP or not.
struct Ways {
    bool senderTcp;
    bool callerTcp;
    bool moved;
    std::string text() const
    {
        return std::string(senderTcp ? "sent over TCP" : "sent over UDP") +
               (callerTcp ? ", the caller's dialog over TCP" : ", the caller's dialog over UDP") +
               (moved ? ", large requests moved to TCP" : "");
    }
};

// Runs exchange (len, past, the size relayed) once with the probe to learn
// what the relay adds beside what the sender's text holds (head, which the
// probe sets), then with the element at the bound and one byte past it.
template <typename Exchange>
void boundAndPast(const Exchange& exchange, const long& head)
{
    size_t got = 0;
    ASSERT_NO_FATAL_FAILURE(exchange(kProbe, false, &got));
    const long   delta = (long)got - (long)kProbe - head;
    const size_t fit = (size_t)((long)kBound - delta - head);
    {
        SCOPED_TRACE("at the bound");
        ASSERT_NO_FATAL_FAILURE(exchange(fit, false, &got));
        EXPECT_EQ(got, kBound) << "not relayed whole";
    }
    SCOPED_TRACE("one byte past the bound");
    ASSERT_NO_FATAL_FAILURE(exchange(fit + 1, true, &got));
}

class RelayBoundLd : public StreamDialogLdTest {
protected:
    // The calls of the row in hand.
    std::vector<Call> mCalls;

    explicit RelayBoundLd(key_t dlgKey = kDlgKey, key_t callKey = kCallKey) : StreamDialogLdTest(dlgKey, callKey, true)
    {
    }
    // The stack moves a request over 1,300 bytes to TCP, as a node
    // configured so does, or never.
    void moveLarge(bool on)
    {
        ASSERT_EQ(sipTrsSetUDPMaxMsgLen(ent, 1300), sipRtn_OK);
        ASSERT_EQ(sipTrsSetChgProtocol(ent, on ? uTrue : uFalse), sipRtn_OK);
    }
    // Where each party's messages of the row in hand begin.
    size_t mCallerFrom = 0, mCalleeFrom = 0;
    // The call's end after a row: each request either party got read
    // against the route set toward it; nothing held within 40 s of the
    // node's clock (more if not, so that the next row starts clean), no
    // line at WARN or above but a tally's.
    void rowEnd(ULogCapture& log, bool callerTcp)
    {
        routesWhole(mCallerFrom, mCalleeFrom);
        auto settled = [&](int s) {
            return advance(s, [&] {
                answerQueries(&done);
                return heldAll() == 0;
            });
        };
        bool clean = settled(40);
        // A row that went wrong may leave its calls up: the caller ends
        // each, so that the next row starts clean.
        if (!clean) {
            const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
            size_t       answered = 0, sent = 0;
            for (const Call& c : mCalls)
                sent += sends(caller, callerTcp, inDialog(c, "BYE", 9999)) ? 1 : 0;
            // Until each BYE is answered, relayed or by the node itself:
            // what the answers leave held goes by the node's clock.
            loopUntil([&] {
                const std::vector<std::string> byes = scscf.since(scMark, "BYE ");
                for (; answered < byes.size(); answered++)
                    answers(scscf, byes[answered], answerTo(byes[answered], "200 OK"));
                size_t ended = 0;
                for (const std::string& a : caller.since(callerMark, "SIP/2.0 "))
                    ended += a.compare(0, 9, "SIP/2.0 1") != 0 && header(a, "CSeq") == "9999 BYE" ? 1 : 0;
                return ended >= sent;
            });
            clean = settled(64);
        }
        EXPECT_TRUE(clean) << heldText();
        mCalls.clear();
        EXPECT_EQ(joined(faultLines(log.text())), "");
        log.clear();
        mCallerFrom = caller.got().size();
        mCalleeFrom = scscf.got().size();
    }

    // One row of a call set up for it: the element of the row with a body
    // (or padding) of kProbe bytes, to learn what the relay adds to it, then
    // at the bound and one past.
    void inDialogRow(const Row& r, bool fromCaller, const Ways& w, const std::string& cid);
    // An answer of the callee to the INVITE of c whose relayed copy is past
    // bytes beyond the bound; the relay adds delta to an answer of it.
    std::string inviteAnswerPast(const Call& c, long delta, const std::string& status, const std::string& extra,
                                 long past)
    {
        const std::string all = recordRoute(c.fwd) + calleeContact + extra;
        const long        head = (long)unlengthed(answerSized(c.fwd, status, "sc1", all, kProbe)).size() - (long)kProbe;
        return answerSized(c.fwd, status, "sc1", all, (size_t)((long)kBound - delta - head + past));
    }
    // A call forwarded (its INVITE's extra headers) and rung by a 180 of
    // kProbe bytes of body: what the relay adds to an answer of its INVITE.
    long rungWay(Call* c, const std::string& cid, const std::string& extra = "")
    {
        forwarded(c, cid, extra, mCallerTcp);
        mCalls.push_back(*c);
        const size_t      callerMark = caller.got().size();
        const std::string probe =
            answerSized(c->fwd, "180 Ringing", "sc1", recordRoute(c->fwd) + calleeContact, kProbe);
        EXPECT_TRUE(answers(scscf, c->fwd, probe));
        const std::string got = await(caller, callerMark, "SIP/2.0 180");
        EXPECT_FALSE(got.empty()) << "180 not relayed";
        c->calleeTo = header(got, "To");
        mCalls.back() = *c;
        return (long)got.size() - (long)unlengthed(probe).size();
    }
    // The answers of the initial INVITE and its ACK.
    void inviteRow(int kind, const std::string& cid);
    // A request and its answer in the call's early dialog (a reliable 183),
    // the caller's or (an UPDATE) the callee's.
    void earlyRow(const std::string& method, const std::string& cid, bool byCallee = false);
    // A stand-alone request (its method, own headers) and its answer.
    void aloneRow(const std::string& method, const std::string& extra, const std::string& status, bool provisional,
                  bool tcp, const std::string& cid);
};

// What of the initial INVITE's exchange is at the bound and one past.
enum InviteKind { k180, kReliable183, k486, k200, kAckBody, kAckBare };

void RelayBoundLd::inviteRow(int kind, const std::string& cid)
{
    Call         c;
    const bool   reliable = kind == kReliable183;
    const long   delta = rungWay(&c, cid + "a", reliable ? "Supported: 100rel\r\n" : "");
    ASSERT_FALSE(c.calleeTo.empty());
    const size_t callerMark = caller.got().size(), scMark = scscf.got().size();
    switch (kind) {
    case k180: {
        ASSERT_TRUE(answers(scscf, c.fwd, inviteAnswerPast(c, delta, "180 Ringing", "", 0)));
        EXPECT_EQ(await(caller, callerMark, "SIP/2.0 180").size(), kBound) << "not relayed whole";
        const size_t pastMark = caller.got().size();
        ASSERT_TRUE(answers(scscf, c.fwd, inviteAnswerPast(c, delta, "180 Ringing", "", 1)));
        // Dropped: the call goes on to its 200.
        ASSERT_FALSE(calleeAnswers(&c, "200 OK", "").empty()) << "200 not relayed";
        EXPECT_TRUE(caller.since(pastMark, "SIP/2.0 180").empty()) << "a 180 past the bound relayed";
        ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, "ACK", 1)));
        ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
        ASSERT_NO_FATAL_FAILURE(hangUp(c, 2, mCallerTcp));
        return;
    }
    case kReliable183: {
        const std::string rel = "Require: 100rel\r\nRSeq: 1\r\n";
        ASSERT_TRUE(answers(scscf, c.fwd, inviteAnswerPast(c, delta, "183 Session Progress", rel, 0)));
        EXPECT_EQ(await(caller, callerMark, "SIP/2.0 183").size(), kBound) << "not relayed whole";
        ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, "PRACK", 2, "RAck: 1 1 INVITE\r\n")));
        const std::string prack = await(scscf, scMark, "PRACK ");
        ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
        ASSERT_TRUE(answers(scscf, prack, answerTo(prack, "200 OK")));
        ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "PRACK's 200 not relayed";
        // Past the bound: a failure of the callee's.
        const size_t pastMark = caller.got().size(), scPast = scscf.got().size();
        ASSERT_TRUE(answers(scscf, c.fwd,
                              inviteAnswerPast(c, delta, "183 Session Progress", "Require: 100rel\r\nRSeq: 2\r\n", 1)));
        ASSERT_NO_FATAL_FAILURE(ownRefusal(c, pastMark, "sc1"));
        EXPECT_TRUE(caller.since(pastMark, "SIP/2.0 183").empty()) << "a 183 past the bound relayed";
        const std::string cancel = await(scscf, scPast, "CANCEL ");
        ASSERT_FALSE(cancel.empty()) << "the callee not cancelled";
        ASSERT_TRUE(answers(scscf, cancel, answerTo(cancel, "200 OK")));
        ASSERT_TRUE(answers(scscf, c.fwd, answerTo(c.fwd, "487 Request Terminated", "sc1")));
        EXPECT_FALSE(await(scscf, scPast, "ACK ").empty()) << "the 487 not acknowledged";
        return;
    }
    case k486: {
        for (const long past : {0L, 1L}) {
            Call d;
            const long dd = past == 0 ? delta : rungWay(&d, cid + "b");
            const Call& e = past == 0 ? c : d;
            const size_t cm = caller.got().size(), sm = scscf.got().size();
            ASSERT_TRUE(answers(scscf, e.fwd, inviteAnswerPast(e, dd, "486 Busy Here", "", past)));
            if (past == 0) {
                const std::string busy = await(caller, cm, "SIP/2.0 486");
                EXPECT_EQ(busy.size(), kBound) << "not relayed whole";
                ASSERT_TRUE(sends(caller, mCallerTcp, ackOf(e, busy)));
                continue;
            }
            ASSERT_NO_FATAL_FAILURE(ownRefusal(e, cm, "sc1"));
            EXPECT_TRUE(caller.since(cm, "SIP/2.0 486").empty()) << "a 486 past the bound relayed";
            EXPECT_FALSE(await(scscf, sm, "ACK ").empty()) << "the 486 not acknowledged";
        }
        return;
    }
    case k200: {
        ASSERT_TRUE(answers(scscf, c.fwd, inviteAnswerPast(c, delta, "200 OK", "", 0)));
        EXPECT_EQ(await(caller, callerMark, "SIP/2.0 200").size(), kBound) << "not relayed whole";
        ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, "ACK", 1)));
        ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
        ASSERT_NO_FATAL_FAILURE(hangUp(c, 2, mCallerTcp));
        Call d;
        const long   dd = rungWay(&d, cid + "b");
        const size_t cm = caller.got().size(), sm = scscf.got().size();
        ASSERT_TRUE(answers(scscf, d.fwd, inviteAnswerPast(d, dd, "200 OK", "", 1)));
        std::string ack, bye;
        ASSERT_NO_FATAL_FAILURE(refusedAndEnded(d, cm, sm, &ack, &bye, "sc1"));
        EXPECT_TRUE(caller.since(cm, "SIP/2.0 200").empty()) << "a 200 past the bound relayed";
        ASSERT_TRUE(answers(scscf, bye, answerTo(bye, "200 OK")));
        return;
    }
    default: {
        // The 200 at the bound; its ACK of kProbe bytes, then at the bound
        // and one past, each on a call of its own.
        const bool body = kind == kAckBody;
        auto       ackOf200 = [&](const Call& e, size_t len) {
            return sized(e, true, "ACK", 1, body ? len : 0, body ? "" : pad(len), "bigack" + tail(e.cid));
        };
        Call*  e = &c;
        long   ackDelta = 0, ackHead = 0, dd = delta;
        Call   more[2];
        for (int step = 0; step < 3; step++) {
            if (step > 0)
                dd = rungWay(e = &more[step - 1], cid + std::to_string(step));
            const size_t cm = caller.got().size(), sm = scscf.got().size();
            ASSERT_TRUE(answers(scscf, e->fwd, inviteAnswerPast(*e, dd, "200 OK", "", 0)));
            ASSERT_FALSE(await(caller, cm, "SIP/2.0 200").empty()) << "200 not relayed";
            const size_t bound = body ? kBound : kBound - 1;
            const size_t len = step == 0 ? kProbe : (size_t)((long)bound - ackDelta - ackHead + (step == 2 ? 1 : 0));
            const std::string a = ackOf200(*e, len);
            ASSERT_TRUE(sends(caller, mCallerTcp, a));
            const std::string got = await(scscf, sm, "ACK ");
            ASSERT_FALSE(got.empty()) << "the callee's 200 not acknowledged";
            EXPECT_EQ(header(got, "CSeq"), "1 ACK");
            if (step == 0) {
                const size_t sent = (mCallerTcp ? overTcp(a) : unlengthed(a)).size();
                ackDelta = (long)got.size() - (long)sent;
                ackHead = (long)sent - (long)kProbe;
            } else if (step == 1) {
                EXPECT_EQ(got.size(), bound) << "not relayed whole";
            } else {
                EXPECT_LT(got.size(), (size_t)2000) << "not the node's own ACK";
            }
            if (step < 2 || !body) {
                ASSERT_NO_FATAL_FAILURE(hangUp(*e, 2, mCallerTcp));
            } else {
                // Caller and callee no longer agree on the session.
                ASSERT_NO_FATAL_FAILURE(endedBothWays(scscf, sm, caller, cm));
            }
        }
        return;
    }
    }
}

void RelayBoundLd::earlyRow(const std::string& method, const std::string& cid, bool byCallee)
{
    // Rung by a reliable 183, its PRACK answered.
    Call c;
    rungWay(&c, cid, "Supported: 100rel\r\n");
    ASSERT_FALSE(c.calleeTo.empty());
    int  rseq = 0, cseq = 2;
    auto reliably = [&] {
        const size_t cm = caller.got().size();
        EXPECT_TRUE(answers(scscf, c.fwd,
                              answerTo(c.fwd, "183 Session Progress", "sc1",
                                       recordRoute(c.fwd) + calleeContact +
                                           "Require: 100rel\r\nRSeq: " + std::to_string(++rseq) + "\r\n")));
        EXPECT_FALSE(await(caller, cm, "SIP/2.0 183").empty()) << "183 not relayed";
    };
    // The request (the caller's PRACK of a reliable 183, or either side's
    // UPDATE) and its 200 with a body of len bytes; whether past the bound.
    Sock& from = byCallee ? scscf : caller;
    Sock& to = byCallee ? caller : scscf;
    long  head = 0;
    auto  exchange = [&](size_t len, bool past, size_t* pGot) {
        if (method == "PRACK" || rseq == 0)
            reliably();
        // An UPDATE comes once the reliable 183 is acknowledged.
        if (method == "UPDATE" && cseq == 2) {
            const size_t sm = scscf.got().size(), cm = caller.got().size();
            ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, "PRACK", cseq++, "RAck: 1 1 INVITE\r\n")));
            const std::string prack = await(scscf, sm, "PRACK ");
            ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
            ASSERT_TRUE(answers(scscf, prack, answerTo(prack, "200 OK")));
            ASSERT_FALSE(await(caller, cm, "SIP/2.0 200").empty()) << "PRACK's 200 not relayed";
        }
        const int         m = cseq++;
        const std::string id = std::to_string(m) + " " + method;
        const size_t      cm = caller.got().size(), sm = scscf.got().size();
        const size_t      fromMark = byCallee ? sm : cm, toMark = byCallee ? cm : sm;
        if (byCallee) {
            const std::string branch = "e" + method + std::to_string(m) + tail(c.cid);
            ASSERT_TRUE(sends(scscf, false, sized(c, false, method, m, 0, calleeContact, branch)));
        } else {
            const std::string extra =
                method == "PRACK" ? "RAck: " + std::to_string(rseq) + " 1 INVITE\r\n" : callerContact;
            ASSERT_TRUE(sends(caller, mCallerTcp, inDialog(c, method, m, extra, method + std::to_string(m))));
        }
        const std::string relayed = await(to, toMark, method + " ");
        ASSERT_FALSE(relayed.empty()) << "not relayed";
        const std::string contact = byCallee ? callerContact : method == "UPDATE" ? calleeContact : "";
        const std::string ok = answerSized(relayed, "200 OK", "", contact, len);
        ASSERT_TRUE(answers(to, relayed, ok));
        if (!past) {
            const std::string got = await(from, fromMark, "SIP/2.0 200");
            ASSERT_FALSE(got.empty()) << "the 200 not relayed";
            *pGot = got.size();
            head = (long)(to.cameOnStream(relayed) ? ok : unlengthed(ok)).size() - (long)len;
            return;
        }
        // The session cannot be agreed any more: the attempt ends as the
        // callee's failure.
        // The request's own 502, and the INVITE's.
        std::string refused, ended;
        loopUntil([&] {
            for (const std::string& a : from.since(fromMark, "SIP/2.0 5"))
                if (header(a, "CSeq") == id)
                    refused = a;
            for (const std::string& a : caller.since(cm, "SIP/2.0 5"))
                if (header(a, "CSeq") == "1 INVITE")
                    ended = a;
            return !refused.empty() && !ended.empty();
        });
        EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 502 Bad Gateway");
        EXPECT_EQ(header(refused, "CSeq"), id);
        for (const std::string& a : from.since(fromMark, "SIP/2.0 200")) {
            EXPECT_NE(header(a, "CSeq"), id) << "relayed past the bound";
        }
        EXPECT_EQ(trtest::startLine(ended), "SIP/2.0 502 Bad Gateway") << "the INVITE";
        EXPECT_EQ(header(ended, "To"), c.calleeTo) << "not the early dialog's";
        if (!ended.empty()) {
            ASSERT_TRUE(sends(caller, mCallerTcp, ackOf(c, ended)));
        }
        const std::string cancel = await(scscf, sm, "CANCEL ");
        ASSERT_FALSE(cancel.empty()) << "the callee not cancelled";
        ASSERT_TRUE(answers(scscf, cancel, answerTo(cancel, "200 OK")));
        ASSERT_TRUE(answers(scscf, c.fwd, answerTo(c.fwd, "487 Request Terminated", "sc1")));
    };
    boundAndPast(exchange, head);
}

void RelayBoundLd::aloneRow(const std::string& method, const std::string& extra, const std::string& status,
                            bool provisional, bool tcp, const std::string& cid)
{
    const bool        reg = method == "REGISTER";
    int               n = 0;
    // The request and the S-CSCF's answer (with a provisional answer first,
    // if asked) with a body of len bytes; whether past the bound.
    long              head = 0;
    auto exchange = [&](size_t len, bool past, size_t* pGot) {
        const std::string id = cid + "r" + std::to_string(++n);
        const std::string req =
            method + (reg ? " sip:home.test" : " sip:bob@home.test") + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
            std::to_string(kCallerPort) + ";branch=z9hG4bK" + id + "\r\nMax-Forwards: 70\r\nTo: <sip:bob@home.test>\r\n"
            "From: <sip:" + (reg ? "bob" : "alice") + "@home.test>;tag=ue1\r\nCall-ID: " + id + "\r\nCSeq: 1 " + method +
            "\r\n" + extra + "Content-Length: 0\r\n\r\n";
        const size_t cm = caller.got().size(), sm = scscf.got().size();
        ASSERT_TRUE(sends(caller, tcp, req));
        const std::string fwd = await(scscf, sm, method + " ");
        ASSERT_FALSE(fwd.empty()) << "not forwarded";
        const std::string big = answerSized(fwd, provisional ? "183 Session Progress" : status, "sc1", "", len);
        ASSERT_TRUE(answers(scscf, fwd, big));
        if (provisional) {
            ASSERT_TRUE(answers(scscf, fwd, answerTo(fwd, status, "sc1")));
        }
        const std::string first = provisional ? "SIP/2.0 183" : "SIP/2.0 " + status.substr(0, 3);
        if (!past) {
            const std::string got = await(caller, cm, first);
            ASSERT_FALSE(got.empty()) << "the answer not relayed";
            *pGot = got.size();
            head = (long)unlengthed(big).size() - (long)len;
            EXPECT_FALSE(await(caller, cm, "SIP/2.0 " + status.substr(0, 3)).empty()) << "the final answer not relayed";
            return;
        }
        if (provisional) {
            EXPECT_FALSE(await(caller, cm, "SIP/2.0 " + status.substr(0, 3)).empty()) << "the final answer not relayed";
            EXPECT_TRUE(caller.since(cm, "SIP/2.0 183").empty()) << "a 183 past the bound relayed";
            return;
        }
        const std::string refused = await(caller, cm, "SIP/2.0 5");
        EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 502 Bad Gateway");
        EXPECT_EQ(header(refused, "CSeq"), "1 " + method);
        EXPECT_TRUE(caller.since(cm, "SIP/2.0 " + status.substr(0, 3)).empty()) << "relayed past the bound";
    };
    boundAndPast(exchange, head);
}

void RelayBoundLd::inDialogRow(const Row& r, bool fromCaller, const Ways& w, const std::string& cid)
{
    // A BYE ends its call: each of its exchanges has a call of its own.
    const bool bye = std::string(r.method) == "BYE";
    Call       c;
    auto       newCall = [&] {
        c = Call();
        upWay(&c, cid + "n" + std::to_string(mCalls.size() + 1), w.callerTcp);
        mCalls.push_back(c);
    };
    if (!bye) {
        ASSERT_NO_FATAL_FAILURE(newCall());
    }
    Sock&             from = fromCaller ? caller : scscf;
    Sock&             to = fromCaller ? scscf : caller;
    const std::string method = r.method;
    const bool        invite = method == "INVITE";
    const bool        refresh = invite || method == "UPDATE";
    const bool        ok = r.answer[0] == '2';
    const std::string reqExtra = r.extra + (refresh ? (fromCaller ? callerContact : calleeContact) : "");
    const std::string ansExtra = refresh ? (fromCaller ? calleeContact : callerContact) : "";
    // The caller's requests go its dialog's way unless the row sends them
    // otherwise; the callee's dialog is over UDP.
    const bool        way = w.senderTcp;
    int               cseq = fromCaller ? 10 : 1000;
    auto branch = [&](int m) { return method + (fromCaller ? "c" : "e") + std::to_string(m) + tail(c.cid); };
    // The element sized: a body of len bytes, or a header as long.
    auto request = [&](int m, size_t len) {
        const bool big = r.past == kRequest;
        return sized(c, fromCaller, method, m, big && r.body ? len : 0, reqExtra + (big && !r.body ? pad(len) : ""),
                     branch(m));
    };
    auto answer = [&](const std::string& req, const std::string& status, size_t len, bool big) {
        return answerSized(req, status, "", ansExtra + (big && !r.body ? pad(len) : ""), big && r.body ? len : 0);
    };
    auto ack = [&](int m, size_t len) {
        const bool big = r.past == kAck;
        return sized(c, fromCaller, "ACK", m, big && r.body ? len : 0, big && !r.body ? pad(len) : "",
                     branch(m) + "ack");
    };
    const std::string provisional = "183 Session Progress";
    // One exchange with the element len bytes long; past: whether it is
    // one past the bound (else the sizes relayed are told by *pGot).
    long delta = 0, head = 0;
    auto exchange = [&](size_t len, bool past, size_t* pGot, size_t* pSent) {
        if (bye) {
            ASSERT_NO_FATAL_FAILURE(newCall());
        }
        const int    m = cseq++;
        const size_t toMark = to.got().size(), fromMark = from.got().size();
        const std::string req = request(m, len);
        ASSERT_TRUE(sends(from, way, req));
        if (r.past == kRequest && past) {
            const std::string refused = await(from, fromMark, "SIP/2.0 5");
            EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 513 Message Too Large");
            EXPECT_EQ(header(refused, "CSeq"), std::to_string(m) + " " + method);
            for (const std::string& copy : to.since(toMark, method + " ")) {
                EXPECT_LT(copy.size(), (size_t)2000) << "relayed past the bound";
            }
            if (invite) {
                ASSERT_TRUE(sends(from, way, sized(c, fromCaller, "ACK", m, 0, "", branch(m))));
            }
            if (r.then == kEnded) {
                const std::string own = await(to, toMark, "BYE ");
                ASSERT_FALSE(own.empty()) << "the other side not ended";
                EXPECT_LT(own.size(), (size_t)2000);
                ASSERT_TRUE(answers(to, own, answerTo(own, "200 OK")));
            }
            return;
        }
        const std::string relayed = await(to, toMark, method + " ");
        ASSERT_FALSE(relayed.empty()) << "not relayed";
        if (r.past == kRequest) {
            *pGot = relayed.size();
            *pSent = (way ? req : unlengthed(req)).size();
        }
        if (r.past == kProvisional) {
            const std::string one = answer(relayed, provisional, len, true);
            ASSERT_TRUE(answers(to, relayed, one));
            if (!past) {
                const std::string got = await(from, fromMark, "SIP/2.0 183");
                ASSERT_FALSE(got.empty()) << "the 183 not relayed";
                *pGot = got.size();
                *pSent = (to.cameOnStream(relayed) ? one : unlengthed(one)).size();
            }
        }
        const bool        finalBig = r.past == kFinal;
        const std::string fin = answer(relayed, r.answer, finalBig ? len : 0, finalBig);
        ASSERT_TRUE(answers(to, relayed, fin));
        if (finalBig && past) {
            const std::string refused = await(from, fromMark, "SIP/2.0 5");
            EXPECT_EQ(trtest::startLine(refused), "SIP/2.0 502 Bad Gateway");
            EXPECT_EQ(header(refused, "CSeq"), std::to_string(m) + " " + method);
            EXPECT_TRUE(from.since(fromMark, std::string("SIP/2.0 ") + r.answer).empty()) << "relayed past the bound";
            if (invite) {
                ASSERT_TRUE(sends(from, way, sized(c, fromCaller, "ACK", m, 0, "", branch(m))));
            }
            if (invite) {
                // A 2xx's ACK is the node's own, a failure's the stack's.
                const std::string own = await(to, toMark, "ACK ");
                EXPECT_FALSE(own.empty()) << (ok ? "the 2xx not acknowledged" : "the failure not acknowledged");
                EXPECT_EQ(header(own, "CSeq"), std::to_string(m) + " ACK");
                EXPECT_LT(own.size(), (size_t)2000);
            }
        } else {
            const std::string got = await(from, fromMark, std::string("SIP/2.0 ") + r.answer);
            ASSERT_FALSE(got.empty()) << "the answer not relayed";
            if (r.past == kProvisional && past) {
                EXPECT_TRUE(from.since(fromMark, "SIP/2.0 183").empty()) << "a 183 past the bound relayed";
            }
            if (finalBig) {
                *pGot = got.size();
                *pSent = (to.cameOnStream(relayed) ? fin : unlengthed(fin)).size();
            }
            if (invite && !ok) {
                const std::string acked = await(to, toMark, "ACK ");
                EXPECT_FALSE(acked.empty()) << "the failure not acknowledged";
                EXPECT_EQ(header(acked, "CSeq"), std::to_string(m) + " ACK");
            }
            if (invite) {
                const std::string a = ok ? ack(m, len) : sized(c, fromCaller, "ACK", m, 0, "", branch(m));
                ASSERT_TRUE(sends(from, way, a));
                if (ok) {
                    const std::string acked = await(to, toMark, "ACK ");
                    ASSERT_FALSE(acked.empty()) << "the 2xx not acknowledged";
                    EXPECT_EQ(header(acked, "CSeq"), std::to_string(m) + " ACK");
                    if (r.past == kAck && past) {
                        EXPECT_LT(acked.size(), (size_t)2000) << "not the node's own ACK";
                    } else if (r.past == kAck) {
                        *pGot = acked.size();
                        *pSent = (way ? overTcp(a) : unlengthed(a)).size();
                    }
                }
            }
        }
        if (past && r.then == kEndsBothWays) {
            ASSERT_NO_FATAL_FAILURE(endedBothWays(to, toMark, from, fromMark));
        }
    };
    size_t got = 0, sent = 0;
    ASSERT_NO_FATAL_FAILURE(exchange(kProbe, false, &got, &sent));
    ASSERT_NE(got, 0u);
    delta = (long)got - (long)sent;
    head = (long)sent - (long)kProbe;
    // A message without a body takes one byte less: the stack's text is
    // then terminated within its buffer.
    const size_t bound = r.body ? kBound : kBound - 1;
    const size_t fit = (size_t)((long)bound - delta - head);
    {
        SCOPED_TRACE("at the bound");
        got = 0;
        ASSERT_NO_FATAL_FAILURE(exchange(fit, false, &got, &sent));
        EXPECT_EQ(got, bound) << "not relayed whole";
    }
    {
        SCOPED_TRACE("one byte past the bound");
        ASSERT_NO_FATAL_FAILURE(exchange(fit + 1, true, &got, &sent));
    }
    if (r.then == kGoesOn) {
        ASSERT_NO_FATAL_FAILURE(stillUp(c, fromCaller, cseq++, way));
        ASSERT_NO_FATAL_FAILURE(hangUp(c, fromCaller ? cseq++ : 50, w.callerTcp));
    }
}

} // namespace

// The whole table, each row at the bound (relayed whole: the copy takes
// the stack's whole text) and one byte past it, either way and over each
// transport: nothing held after each row, no line at WARN or above.
TEST_F(RelayBoundLd, EveryMessageEitherRelayPassesOnReachesEachPartyAtTheBoundAndOnePast)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("bound-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    // In a confirmed call, either way: every method's request past the
    // bound (one in-dialog relay of requests), a provisional answer (INFO's
    // stands for every non-INVITE), each kind of final answer (INFO's 200
    // and 415 stand for the answers that leave the session as it was, a
    // REFER's and a NOTIFY's among them), the 2xx that carry the session,
    // the re-INVITE's ACK. A PRACK's 2xx without a body cannot reach the
    // relay's bound: a bodiless answer past it as it comes, the node's Via
    // still on it, is dropped at receipt.
    const Row inDialog[] = {
        {"INFO", "", "200 OK", kRequest, true, kGoesOn},
        {"INVITE", "", "200 OK", kRequest, true, kGoesOn},
        {"UPDATE", "", "200 OK", kRequest, true, kGoesOn},
        {"PRACK", "RAck: 1 1 INVITE\r\n", "200 OK", kRequest, true, kGoesOn},
        {"REFER", "Refer-To: <sip:carol@home.test>\r\n", "202 Accepted", kRequest, true, kGoesOn},
        {"NOTIFY", "Event: telephone-event\r\nSubscription-State: active\r\n", "200 OK", kRequest, true, kGoesOn},
        {"BYE", "", "200 OK", kRequest, true, kEnded},
        {"INFO", "", "200 OK", kProvisional, true, kGoesOn},
        {"INVITE", "", "200 OK", kProvisional, true, kGoesOn},
        {"INFO", "", "200 OK", kFinal, true, kGoesOn},
        {"INFO", "", "415 Unsupported Media Type", kFinal, true, kGoesOn},
        {"INVITE", "", "488 Not Acceptable Here", kFinal, true, kGoesOn},
        {"INVITE", "", "200 OK", kFinal, true, kEndsBothWays},
        {"INVITE", "", "200 OK", kAck, false, kGoesOn},
        {"INVITE", "", "200 OK", kAck, true, kEndsBothWays},
        {"UPDATE", "", "200 OK", kFinal, true, kEndsBothWays},
        {"PRACK", "RAck: 1 1 INVITE\r\n", "200 OK", kFinal, true, kEndsBothWays},
        {"REFER", "Refer-To: <sip:carol@home.test>\r\n", "202 Accepted", kFinal, true, kGoesOn},
        {"NOTIFY", "Event: telephone-event\r\nSubscription-State: active\r\n", "200 OK", kFinal, true, kGoesOn},
        {"BYE", "", "200 OK", kFinal, true, kEnded},
    };
    static const char* const kPast[] = {"the request", "a 183", "the final answer", "the ACK"};
    int  n = 0;
    // The calls through record-routing proxies on either side, when they are.
    auto proxies = [&] { return std::string(mProxied ? ", through the proxies" : ""); };
    auto callRow = [&](const Row& r, bool fromCaller, const Ways& w) {
        SCOPED_TRACE(std::string(r.method) + " " + r.answer + ", " + kPast[r.past] + " past" +
                     (r.body ? "" : " (no body)") + (fromCaller ? ", from the caller, " : ", from the callee, ") +
                     w.text() + proxies());
        inDialogRow(r, fromCaller, w, "bound" + std::to_string(++n));
        rowEnd(log, w.callerTcp);
    };
    for (const bool callerTcp : {false, true})
        for (const bool moved : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(moveLarge(moved));
            for (const bool senderTcp : {false, true})
                for (const bool fromCaller : {true, false})
                    for (const Row& r : inDialog)
                        callRow(r, fromCaller, Ways{senderTcp, callerTcp, moved});
        }
    ASSERT_NO_FATAL_FAILURE(moveLarge(false));
    // The initial INVITE's answers and ACK, and the early dialog's requests,
    // with the caller's dialog over UDP or TCP (the callee's is over UDP).
    static const char* const kInvite[] = {"a 180",   "a reliable 183",           "a 486",
                                          "a 200",   "the 200's ACK with a body", "the 200's ACK without a body"};
    auto inviteRows = [&](bool tcp) {
        mCallerTcp = tcp;
        const std::string way = std::string(tcp ? ", the caller over TCP" : ", the caller over UDP") + proxies();
        for (int kind = k180; kind <= kAckBare; kind++) {
            const std::string name = std::string(kInvite[kind]) + " to the INVITE past" + way;
            SCOPED_TRACE(name);
            inviteRow(kind, "inv" + std::to_string(++n));
            rowEnd(log, tcp);
        }
        for (const char* method : {"UPDATE", "PRACK"}) {
            const std::string name = std::string("an early ") + method + "'s 200 past" + way;
            SCOPED_TRACE(name);
            earlyRow(method, "early" + std::to_string(++n));
            rowEnd(log, tcp);
        }
        {
            SCOPED_TRACE("the callee's early UPDATE's 200 past" + way);
            earlyRow("UPDATE", "early" + std::to_string(++n), true);
            rowEnd(log, tcp);
        }
        mCallerTcp = false;
    };
    for (const bool tcp : {false, true})
        inviteRows(tcp);
    // The stand-alone relay.
    struct Alone {
        const char* method;
        const char* extra;
        const char* status;
        bool        provisional;
    } alone[] = {
        {"REGISTER", "Contact: <sip:bob@127.0.0.1:5074>\r\nExpires: 600\r\n", "200 OK", false},
        {"MESSAGE", "Content-Type: text/plain\r\n", "200 OK", false},
        {"MESSAGE", "Content-Type: text/plain\r\n", "403 Forbidden", false},
        {"MESSAGE", "Content-Type: text/plain\r\n", "200 OK", true},
        {"SUBSCRIBE", "Event: presence\r\nExpires: 600\r\nContact: <sip:alice@127.0.0.1:5074>\r\n", "200 OK", false},
        {"PUBLISH", "Event: presence\r\nExpires: 600\r\n", "200 OK", false},
        {"NOTIFY", "Event: reg\r\nSubscription-State: active\r\nContact: <sip:alice@127.0.0.1:5074>\r\n", "200 OK",
         false},
    };
    for (const bool tcp : {false, true})
        for (const Alone& a : alone) {
            const std::string name = std::string(a.method) + " " + a.status + (a.provisional ? ", a 183 past" : " past") +
                                     (tcp ? ", sent over TCP" : ", sent over UDP");
            SCOPED_TRACE(name);
            aloneRow(a.method, a.extra, a.status, a.provisional, tcp, "alone" + std::to_string(++n));
            rowEnd(log, false);
        }
    // Through record-routing proxies on either side: every row of a call,
    // either way, each party's messages over its dialog's way (the
    // caller's dialog over UDP, then over TCP), large requests not moved
    // (the other ways stand for these: a route set is the same whatever
    // carries the request); then the INVITE's and the early dialog's rows.
    // The stand-alone rows have no route set.
    mProxied = true;
    for (const bool tcp : {false, true}) {
        for (const bool fromCaller : {true, false})
            for (const Row& r : inDialog)
                callRow(r, fromCaller, Ways{tcp, tcp, false});
        inviteRows(tcp);
    }
    mProxied = false;
}

namespace {

constexpr key_t kStreamDlgKey = 0x1C5C0F73;
constexpr key_t kStreamCallKey = 0x1C5C0F74;

// ld-sim closes a connection whose first message is not whole within its
// wait; a short one here, so that a silence outlasts it soon.
class OwnStreamLd : public RelayBoundLd {
protected:
    OwnStreamLd() : RelayBoundLd(kStreamDlgKey, kStreamCallKey) { node.ldArgs = {"--sip-wait-ms", "1000"}; }

    // A call answered over UDP, then each side's requests over TCP through
    // gap(side) before each; the call is ended and nothing is held.
    void eachSideAfter(const std::function<void(Sock&)>& gap)
    {
        Call c;
        ASSERT_NO_FATAL_FAILURE(upWay(&c, "stream1", false));
        int cseq = 10;
        for (const bool fromCaller : {true, false}) {
            SCOPED_TRACE(fromCaller ? "the caller's" : "the callee's");
            Sock& side = fromCaller ? caller : scscf;
            for (int round = 0; round < 2; round++) {
                ASSERT_NO_FATAL_FAILURE(gap(side));
                ASSERT_NO_FATAL_FAILURE(stillUp(c, fromCaller, cseq++, true));
            }
        }
        ASSERT_NO_FATAL_FAILURE(hangUp(c, cseq, false));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
};

} // namespace

// A side silent for longer than ld-sim waits for a connection's first
// message (a connection of the test's own that never speaks is closed
// meanwhile) still sends each request over TCP: its connection is opened
// for what it sends.
TEST_F(OwnStreamLd, ASideSilentLongerThanLdSimWaitsSendsOverTcp)
{
    eachSideAfter([&](Sock&) {
        const size_t      mark = node.ld.mark();
        const int         silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in ld = trtest::loopback(sipnode::kSipPort);
        ASSERT_GE(silent, 0);
        EXPECT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&ld), sizeof(ld)), 0);
        EXPECT_TRUE(ldSaid("no whole message within", mark));
        close(silent);
    });
}

// A side whose connection ld-sim closed (a Content-Length past what one
// frame carries closes it at once) sends its next request over a new one.
TEST_F(OwnStreamLd, ASideWhoseConnectionLdSimClosedSendsItsNextRequestOverANewOne)
{
    eachSideAfter([&](Sock& side) {
        const size_t mark = node.ld.mark();
        ASSERT_TRUE(side.sendStream("INFO sip:bob@home.test SIP/2.0\r\nContent-Length: 99999\r\n\r\n"));
        ASSERT_TRUE(ldSaid("message over", mark));
    });
}
