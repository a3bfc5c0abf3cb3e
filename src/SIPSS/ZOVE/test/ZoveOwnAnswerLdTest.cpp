// Every answer the node makes itself, through ld-sim into the node, read
// whole against RFC 3261 8.2.6: its status line and reason, the request's
// Via list (its top value with the address it came from, 18.2.1), From,
// To with one tag (the early dialog's or the dialog's where there is one,
// 9.2 and 12.1.1; else one of the node's own; none on a 100), Call-ID,
// CSeq, a Content-Length, and what the node puts in besides. The caller's
// messages go over UDP or over a TCP connection of their own. CONTRIBUTING
// keeps the table (the I-CSCF's test seams), which row stands for which.
#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "BcmCfgTestUtil.h"
#include "FS/SIP/SipCom/SipTrsEntity.h"
#include "MSG/CscfMsgId.h"
#include "MSG/MSG_FORMAT_PDHSS.h"
#include "ZoveDialogLdFixture.h"

namespace {

using namespace dlgtest;

constexpr key_t kDlgKey = 0x1C5C0FE1;
constexpr key_t kCallKey = 0x1C5C0FE2;

// The answers of the table. The INVITE's first, then those in an answered
// call.
enum Kind {
    kTrying,             // 100 to the INVITE
    kCancelOk,           // 200 to the caller's CANCEL of its INVITE
    kCancelled,          // 487 to that INVITE
    kCancelOfNothing,    // 481 to a CANCEL of no INVITE
    kCancelBadRoute,     // a CANCEL of the INVITE whose second Route value does not read
    kCancelLongRoute,    // one with more Route values than a dialog key holds
    kInviteBadRoute,     // an INVITE whose top Route does not read
    kInviteLongRoute,    // one with more Route values than a dialog key holds
    kInviteTooLarge,     // an INVITE within the stack's bound whose forwarded copy is not
    kInviteTooManyHops,  // an INVITE with Max-Forwards 0
    kMessageTooManyHops, // a MESSAGE with Max-Forwards 0, its Via naming a host
    kByeOfNothing,       // a BYE of no dialog
    kEarlyInfo,          // an INFO in the early dialog
    kNoRoom,             // a MESSAGE when the transaction table cannot grow
    kRefusedPast,        // the callee's 486 past the relay's bound: 502 in its place
    kReCancelOk,         // 200 to the caller's CANCEL of its re-INVITE
    kReCancelOfNothing,  // 481 to a CANCEL in the call of no re-INVITE
    kReCancelAnswered,   // a CANCEL of a re-INVITE answered 486, before its ACK
    kReInviteTimedOut,   // a re-INVITE unanswered past timer B
    kInfoTimedOut,       // an INFO unanswered past timer F
    kInFlight,           // an INFO in flight when the call ends
    kByeUnanswered,      // a BYE never answered
    kInfoTooLarge,       // an INFO past the relay's bound
    kByeBadRoute,        // a BYE whose second Route value does not read
    kByeLongRoute,       // one with more Route values than a dialog key holds
    kAnswerPast,         // an INFO whose 200 is past the relay's bound: 502
};

// The To tag an answer carries: none (a 100), one of the node's own (no
// dialog yet), the early dialog's the caller saw, or the dialog's the
// request names.
enum class Tag { none, own, early, dialog };

// A row: what it drives, the answer's start line, its To tag and the
// headers the node puts in besides the request's, each with its value's
// pattern.
struct Row {
    Kind                                             kind;
    const char*                                      what;
    const char*                                      status;
    Tag                                              tag;
    std::vector<std::pair<std::string, std::string>> besides;
};

// What a row drove: the request as its sender sent it, the node's answer,
// and the To tag of the early dialog (the one the INVITE's answers carry).
struct Got {
    std::string req, ans, earlyTag;
};

std::vector<std::string> values(const std::string& m, const char* name) { return sipnode::headers(m, name); }

// The names of a message's header lines, in order.
std::vector<std::string> names(const std::string& m)
{
    std::vector<std::string> out;
    const size_t             end = m.find("\r\n\r\n");
    for (size_t at = m.find("\r\n"); at != std::string::npos && at < end; at = m.find("\r\n", at + 2)) {
        const size_t colon = m.find(':', at + 2);
        std::string  n = m.substr(at + 2, colon - at - 2);
        n.erase(n.find_last_not_of(' ') + 1);
        out.push_back(n);
    }
    return out;
}

// A From or To value in its name-addr form: an addr-spec without angle
// brackets takes what follows a semicolon as the header's parameters
// (RFC 3261 20.10), so "sip:b@h;tag=x" is "<sip:b@h>;tag=x".
std::string addrForm(const std::string& v)
{
    if (v.find('<') != std::string::npos)
        return v;
    const size_t semi = v.find(';');
    return "<" + v.substr(0, semi) + ">" + (semi == std::string::npos ? "" : v.substr(semi));
}

std::string tagOf(const std::string& to)
{
    const size_t at = to.find(";tag=");
    return at == std::string::npos ? "" : to.substr(at + 5, to.find(';', at + 5) - at - 5);
}

// The request with its Route values after the first one's: a second that
// does not read, or 33 more (34, past the 33 a dialog key holds).
const std::string kBadRoute = ", <sip:p2.home.test;lr";
std::string       manyRoutes()
{
    std::string many;
    for (int i = 0; i < 33; i++)
        many += ", <sip:p" + std::to_string(i) + ".home.test;lr>";
    return many;
}
std::string routed(std::string req, const std::string& more)
{
    const size_t at = req.find("\r\nRoute: ");
    return at == std::string::npos ? "" : req.insert(req.find("\r\n", at + 2), more);
}

// text with a body of n bytes in place of its empty one.
std::string withBody(std::string text, size_t n)
{
    const size_t at = text.find("Content-Length: 0\r\n\r\n");
    return text.replace(at, std::string::npos,
                        "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" +
                            std::string(n, 'v'));
}

// The sent-by's transport of a request's top Via.
std::string viaTransport(const std::string& m)
{
    const std::string via = trtest::header(m, "Via");
    return via.compare(0, 8, "SIP/2.0/") == 0 ? via.substr(8, 3) : via;
}

class NodeAnswerLd : public StreamDialogLdTest, public ::testing::WithParamInterface<bool> {
protected:
    NodeAnswerLd() : StreamDialogLdTest(kDlgKey, kCallKey, false) { mCallerTcp = GetParam(); }

    // The caller's text as it leaves its way.
    std::string sentAs(const std::string& text) { return mCallerTcp ? overTcp(text) : datagram(text); }
    // The caller's message its own way, as sent.
    std::string callerSends(const std::string& text)
    {
        EXPECT_TRUE(peerSends(caller, text));
        return sentAs(text);
    }
    // The caller's CANCEL of its INVITE of call cid (with extra headers,
    // as the INVITE had them).
    std::string cancelOfInvite(const std::string& cid, const std::string& extra = "")
    {
        std::string t = invite(cid, extra);
        t.replace(0, 6, "CANCEL");
        t.replace(t.find("CSeq: 1 INVITE"), 14, "CSeq: 1 CANCEL");
        return t;
    }
    // The caller's final answer of CSeq cseq from index from on.
    std::string finalTo(size_t from, const std::string& cseq)
    {
        std::vector<std::string> finals;
        loopUntil([&] {
            answerQueries(&done);
            return !(finals = finalsOf(caller, from, cseq)).empty();
        });
        return finals.empty() ? "" : finals[0];
    }
    // The INVITE of call c rung by the callee (180, its tag sc1): the
    // early dialog's tag as the caller saw it.
    std::string rung(Call* c, const std::string& cid, const std::string& extra = "")
    {
        forwarded(c, cid, extra, mCallerTcp);
        if (c->fwd.empty())
            return "";
        EXPECT_FALSE(calleeAnswers(c, "180 Ringing", "").empty()) << "180 not relayed";
        return tagOf(c->calleeTo);
    }
    // The callee refuses the INVITE of c; the caller acknowledges.
    void calleeRefuses(const Call& c, size_t from)
    {
        ASSERT_TRUE(answers(scscf, c.fwd, answerTo(c.fwd, "486 Busy Here", "sc1")));
        ASSERT_NO_FATAL_FAILURE(callerAcks(c, from));
    }

    void inviteRow(Kind kind, const std::string& cid, Got* g);
    void callRow(Kind kind, const std::string& cid, Got* g);
    void noRoomRow(const std::string& cid, Got* g);
    void readWhole(const Row& r, const Got& g);
};

// RFC 3261 8.2.6.2: the answer copies the request's From, Call-ID, CSeq
// and Via values (the top one with received, 18.2.1), and its To, adding
// the tag of the dialog being made when the request names none. Nothing
// else but its Content-Length and what the row names.
void NodeAnswerLd::readWhole(const Row& r, const Got& g)
{
    SCOPED_TRACE("the answer:\n" + g.ans + "\nto:\n" + g.req);
    ASSERT_FALSE(g.req.empty()) << "no request";
    ASSERT_FALSE(g.ans.empty()) << "no answer";
    EXPECT_EQ(trtest::startLine(g.ans), std::string("SIP/2.0 ") + r.status);
    std::vector<std::string> vias = values(g.req, "Via");
    ASSERT_FALSE(vias.empty());
    vias[0] += ";received=127.0.0.1";
    EXPECT_EQ(values(g.ans, "Via"), vias);
    EXPECT_EQ(header(g.ans, "From"), header(g.req, "From"));
    // The To as the request wrote it, with one tag; in either form.
    const std::string reqTo = addrForm(header(g.req, "To")), to = addrForm(header(g.ans, "To"));
    switch (r.tag) {
    case Tag::none:
    case Tag::dialog:
        EXPECT_EQ(to, reqTo);
        EXPECT_EQ(tagOf(reqTo).empty(), r.tag == Tag::none) << reqTo;
        break;
    case Tag::own:
        EXPECT_FALSE(tagOf(to).empty()) << to;
        EXPECT_EQ(to, reqTo + ";tag=" + tagOf(to)) << "one tag, nothing after it";
        break;
    case Tag::early:
        ASSERT_FALSE(g.earlyTag.empty()) << "no early dialog";
        EXPECT_EQ(to, reqTo + ";tag=" + g.earlyTag);
        break;
    }
    EXPECT_EQ(header(g.ans, "Call-ID"), header(g.req, "Call-ID"));
    EXPECT_EQ(header(g.ans, "CSeq"), header(g.req, "CSeq"));
    EXPECT_EQ(header(g.ans, "Content-Length"), "0");
    std::vector<std::string> want(vias.size(), "Via"), got = names(g.ans);
    for (const char* n : {"From", "To", "Call-ID", "CSeq", "Content-Length"})
        want.push_back(n);
    for (const auto& [name, pattern] : r.besides) {
        want.push_back(name);
        EXPECT_TRUE(std::regex_match(header(g.ans, name), std::regex(pattern)))
            << name << ": " << header(g.ans, name) << " against " << pattern;
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(joined(got), joined(want)) << "the answer's headers";
}

void NodeAnswerLd::inviteRow(Kind kind, const std::string& cid, Got* g)
{
    Call         c;
    const size_t callerMark = caller.got().size();
    switch (kind) {
    case kTrying: {
        ASSERT_NO_FATAL_FAILURE(forwarded(&c, cid, "", mCallerTcp));
        g->req = sentAs(invite(cid));
        g->ans = await(caller, callerMark, "SIP/2.0 100");
        ASSERT_NO_FATAL_FAILURE(calleeRefuses(c, callerMark));
        break;
    }
    case kCancelOk:
    case kCancelled: {
        g->earlyTag = rung(&c, cid);
        ASSERT_FALSE(c.fwd.empty());
        const size_t scMark = scscf.got().size();
        const std::string cancel = callerSends(cancelOfInvite(cid));
        const std::string ok = finalTo(callerMark, "1 CANCEL");
        const std::string relayed = await(scscf, scMark, "CANCEL ");
        ASSERT_FALSE(relayed.empty()) << "CANCEL not passed on";
        ASSERT_TRUE(answers(scscf, relayed, answerTo(relayed, "200 OK")));
        ASSERT_TRUE(answers(scscf, c.fwd, answerTo(c.fwd, "487 Request Terminated", "sc1")));
        const std::string ended = finalTo(callerMark, "1 INVITE");
        *g = kind == kCancelOk ? Got{cancel, ok, g->earlyTag} : Got{sentAs(invite(cid)), ended, g->earlyTag};
        ASSERT_NO_FATAL_FAILURE(callerAcks(c, callerMark));
        break;
    }
    case kCancelOfNothing:
        g->req = callerSends(cancelOfInvite(cid));
        g->ans = finalTo(callerMark, "1 CANCEL");
        break;
    case kCancelBadRoute:
    case kCancelLongRoute: {
        // The INVITE and its CANCEL both routed to the node; the CANCEL's
        // further values do not read, or are too many to key.
        const std::string route = "Route: <sip:127.0.0.1:5060;lr>\r\n";
        g->earlyTag = rung(&c, cid, route);
        ASSERT_FALSE(c.fwd.empty());
        g->req = callerSends(routed(cancelOfInvite(cid, route), kind == kCancelBadRoute ? kBadRoute : manyRoutes()));
        g->ans = finalTo(callerMark, "1 CANCEL");
        ASSERT_NO_FATAL_FAILURE(calleeRefuses(c, callerMark));
        break;
    }
    case kInviteBadRoute:
    case kInviteLongRoute: {
        c.cid = cid;
        const std::string text = kind == kInviteBadRoute
                                     ? invite(cid, "Route: <sip:127.0.0.1:5060;lr\r\n")
                                     : routed(invite(cid, "Route: <sip:127.0.0.1:5060;lr>\r\n"), manyRoutes());
        g->req = callerSends(text);
        g->ans = finalTo(callerMark, "1 INVITE");
        ASSERT_NO_FATAL_FAILURE(callerAcks(c, callerMark));
        break;
    }
    case kInviteTooLarge: {
        // Within the stack's bound as it comes; the node's own headers
        // would take its copy past it.
        c.cid = cid;
        const size_t head = withBody(invite(cid), kProbe).size() - kProbe;
        g->req = callerSends(withBody(invite(cid), kBound - 10 - head));
        g->ans = finalTo(callerMark, "1 INVITE");
        ASSERT_NO_FATAL_FAILURE(callerAcks(c, callerMark));
        break;
    }
    case kInviteTooManyHops: {
        c.cid = cid;
        std::string text = invite(cid);
        text.replace(text.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
        g->req = callerSends(text);
        g->ans = finalTo(callerMark, "1 INVITE");
        ASSERT_NO_FATAL_FAILURE(callerAcks(c, callerMark));
        break;
    }
    case kMessageTooManyHops: {
        // Its sent-by a name: the answer's Via says where it came from,
        // and it goes there (RFC 3261 18.2.1, 18.2.2).
        std::string text = trtest::peerRequest("MESSAGE", kCallerPort, cid, false);
        text.replace(text.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
        text.replace(text.find("127.0.0.1:"), 9, "ue.home.test");
        g->req = callerSends(text);
        g->ans = finalTo(callerMark, "1 MESSAGE");
        break;
    }
    case kByeOfNothing: {
        std::string text = trtest::peerRequest("BYE", kCallerPort, cid, false);
        text.replace(text.find("To: <sip:bob@home.test>"), 23, "To: <sip:bob@home.test>;tag=gone");
        g->req = callerSends(text);
        g->ans = finalTo(callerMark, "1 BYE");
        break;
    }
    case kEarlyInfo:
        g->earlyTag = rung(&c, cid);
        ASSERT_FALSE(c.fwd.empty());
        g->req = callerSends(inDialog(c, "INFO", 2));
        g->ans = finalTo(callerMark, "2 INFO");
        ASSERT_NO_FATAL_FAILURE(calleeRefuses(c, callerMark));
        break;
    case kRefusedPast: {
        g->earlyTag = rung(&c, cid);
        ASSERT_FALSE(c.fwd.empty());
        g->req = sentAs(invite(cid));
        ASSERT_TRUE(answers(scscf, c.fwd, answerSized(c.fwd, "486 Busy Here", "sc1", "", kBound)));
        // Its Reason, charging vector and To as the node's other 502s have
        // them; acknowledged.
        ASSERT_NO_FATAL_FAILURE(ownRefusal(c, callerMark, g->earlyTag));
        g->ans = finalTo(callerMark, "1 INVITE");
        break;
    }
    default:
        FAIL() << "not an INVITE's row";
    }
}

// The MESSAGE the node has no transaction for: the table full and kept
// from growing, the room taken by transactions of the test's own, given
// back after.
void NodeAnswerLd::noRoomRow(const std::string& cid, Got* g)
{
    SipTrsUID*            uid = ent->mTrsEntity->mTrsUID;
    const xui32           grow = uid->mGrowNum;
    std::vector<SipTrsId> taken;
    uid->mChangeGrowNum(0);
    SipTpInfo tp{};
    tp.mProtocol = sipProtocol_udp;
    for (SipTrsId id = 0; sipCreateTrs(ent, tp, nullptr, &id, sipUserType_App) == sipRtn_OK; id = 0)
        taken.push_back(id);
    const size_t callerMark = caller.got().size();
    g->req = callerSends(trtest::peerRequest("MESSAGE", kCallerPort, cid, false));
    g->ans = finalTo(callerMark, "1 MESSAGE");
    for (SipTrsId id : taken)
        EXPECT_EQ(sipTermTrs(ent, id, uTrue), sipRtn_OK);
    uid->mChangeGrowNum(grow);
    EXPECT_FALSE(taken.empty());
}

void NodeAnswerLd::callRow(Kind kind, const std::string& cid, Got* g)
{
    Call c;
    ASSERT_NO_FATAL_FAILURE(upWay(&c, cid, mCallerTcp));
    size_t callerMark = caller.got().size(), scMark = scscf.got().size();
    int    next = 2; // the caller's next CSeq
    switch (kind) {
    case kReCancelOk: {
        const std::string relayed = reInvite(c, true, 2, "", branchOf(c, 2));
        ASSERT_FALSE(relayed.empty()) << "re-INVITE not relayed";
        ASSERT_TRUE(answers(scscf, relayed, answerTo(relayed, "180 Ringing", "", calleeContact)));
        ASSERT_FALSE(awaitCSeq(caller, callerMark, "SIP/2.0 180", "2 INVITE").empty()) << "180 not relayed";
        g->req = callerSends(sized(c, true, "CANCEL", 2, 0, "", branchOf(c, 2)));
        g->ans = finalTo(callerMark, "2 CANCEL");
        const std::string cancel = await(scscf, scMark, "CANCEL ");
        ASSERT_FALSE(cancel.empty()) << "CANCEL not passed on";
        ASSERT_TRUE(answers(scscf, cancel, answerTo(cancel, "200 OK")));
        ASSERT_TRUE(answers(scscf, relayed, answerTo(relayed, "487 Request Terminated")));
        ASSERT_FALSE(finalTo(callerMark, "2 INVITE").empty()) << "487 not relayed";
        ASSERT_TRUE(peerSends(caller, failureAck(c, true, 2)));
        next = 3;
        break;
    }
    case kReCancelAnswered: {
        const std::string relayed = reInvite(c, true, 2, "", branchOf(c, 2));
        ASSERT_FALSE(relayed.empty()) << "re-INVITE not relayed";
        ASSERT_TRUE(answers(scscf, relayed, answerTo(relayed, "486 Busy Here")));
        ASSERT_FALSE(finalTo(callerMark, "2 INVITE").empty()) << "486 not relayed";
        g->req = callerSends(sized(c, true, "CANCEL", 2, 0, "", branchOf(c, 2)));
        g->ans = finalTo(callerMark, "2 CANCEL");
        ASSERT_TRUE(peerSends(caller, failureAck(c, true, 2)));
        next = 3;
        break;
    }
    case kReCancelOfNothing:
        g->req = callerSends(sized(c, true, "CANCEL", 2, 0, "", branchOf(c, 2)));
        g->ans = finalTo(callerMark, "2 CANCEL");
        break;
    case kReInviteTimedOut:
        ASSERT_FALSE(reInvite(c, true, 2, "", branchOf(c, 2)).empty()) << "re-INVITE not relayed";
        g->req = sentAs(sized(c, true, "INVITE", 2, 0, "Contact: <sip:" + sidesOf(true).senderAt + ">\r\n",
                              branchOf(c, 2)));
        advance(40, [&] { return !finalsOf(caller, callerMark, "2 INVITE").empty(); });
        g->ans = finalTo(callerMark, "2 INVITE");
        ASSERT_TRUE(peerSends(caller, failureAck(c, true, 2)));
        next = 3;
        break;
    case kInfoTimedOut:
    case kInFlight: {
        g->req = callerSends(sized(c, true, "INFO", 2, 0, "", "info" + tail(c.cid)));
        ASSERT_FALSE(await(scscf, scMark, "INFO ").empty()) << "INFO not relayed";
        if (kind == kInFlight) {
            // The caller's BYE ends the call; the INFO is never answered.
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 3, mCallerTcp));
            next = 0;
        } else {
            advance(40, [&] { return !finalsOf(caller, callerMark, "2 INFO").empty(); });
            next = 3;
        }
        g->ans = finalTo(callerMark, "2 INFO");
        break;
    }
    case kByeUnanswered:
        g->req = callerSends(sized(c, true, "BYE", 2, 0, "", "bye" + tail(c.cid)));
        ASSERT_FALSE(await(scscf, scMark, "BYE ").empty()) << "BYE not relayed";
        advance(40, [&] { return !finalsOf(caller, callerMark, "2 BYE").empty(); });
        g->ans = finalTo(callerMark, "2 BYE");
        next = 0;
        break;
    case kInfoTooLarge: {
        // Within the stack's bound as it comes, past it with the node's
        // own Via.
        const size_t head = sized(c, true, "INFO", 2, kProbe, "", "big" + tail(c.cid)).size() - kProbe;
        g->req = callerSends(sized(c, true, "INFO", 2, kBound - 10 - head, "", "big" + tail(c.cid)));
        g->ans = finalTo(callerMark, "2 INFO");
        next = 3;
        break;
    }
    case kByeBadRoute:
    case kByeLongRoute:
        g->req = callerSends(routed(sized(c, true, "BYE", 2, 0, "", "bye" + tail(c.cid)),
                                    kind == kByeBadRoute ? kBadRoute : manyRoutes()));
        g->ans = finalTo(callerMark, "2 BYE");
        next = 3;
        break;
    case kAnswerPast: {
        g->req = callerSends(sized(c, true, "INFO", 2, 0, "", "info" + tail(c.cid)));
        const std::string relayed = await(scscf, scMark, "INFO ");
        ASSERT_FALSE(relayed.empty()) << "INFO not relayed";
        ASSERT_TRUE(answers(scscf, relayed, answerSized(relayed, "200 OK", "", "", kBound)));
        g->ans = finalTo(callerMark, "2 INFO");
        next = 3;
        break;
    }
    default:
        FAIL() << "not a call's row";
    }
    if (next != 0) {
        ASSERT_NO_FATAL_FAILURE(hangUp(c, next, mCallerTcp));
    }
}

} // namespace

// The table: each row's answer read whole, nothing held after each row, no
// line at WARN or above but a tally's.
TEST_P(NodeAnswerLd, EveryAnswerTheNodeMakesItselfIsReadWhole)
{
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture       log("own-answer-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    // The node's 502s say why, as a Q.850 cause; the INVITE's carries the
    // call's charging vector.
    const std::string q850 = "Q\\.850;cause=111";
    const std::string pcv = "icid-value=\"[^\"]+\"";
    const Row rows[] = {
        {kTrying, "100 to the INVITE", "100 Trying", Tag::none, {}},
        {kCancelOk, "the caller's CANCEL of its INVITE", "200 OK", Tag::early, {}},
        {kCancelled, "the INVITE cancelled", "487 Request Terminated", Tag::early, {}},
        {kCancelOfNothing, "a CANCEL of no INVITE", "481 Call/Transaction Does Not Exist", Tag::own, {}},
        {kCancelBadRoute, "a CANCEL whose Route does not read", "400 Bad Route Header", Tag::early, {}},
        {kCancelLongRoute, "a CANCEL of 34 Route values", "500 More Than 33 Route Values", Tag::early, {}},
        {kInviteBadRoute, "an INVITE whose top Route does not read", "400 Bad Route Header", Tag::own, {}},
        {kInviteLongRoute, "an INVITE of 34 Route values", "500 More Than 33 Route Values", Tag::own, {}},
        {kInviteTooLarge, "an INVITE too large to forward", "513 Message Too Large", Tag::own, {}},
        {kInviteTooManyHops, "an INVITE with Max-Forwards 0", "483 Too Many Hops", Tag::own, {}},
        {kMessageTooManyHops, "a MESSAGE with Max-Forwards 0", "483 Too Many Hops", Tag::own, {}},
        {kByeOfNothing, "a BYE of no dialog", "481 Call/Transaction Does Not Exist", Tag::dialog, {}},
        {kEarlyInfo, "an INFO in the early dialog", "400 Bad Request", Tag::dialog, {}},
        {kNoRoom, "a MESSAGE the transaction table has no room for", "503 Service Unavailable", Tag::own,
         {{"Retry-After", "[0-9]+"}}},
        {kRefusedPast, "the callee's 486 past the bound", "502 Bad Gateway", Tag::early,
         {{"Reason", q850}, {"P-Charging-Vector", pcv}}},
        {kReCancelOk, "the caller's CANCEL of its re-INVITE", "200 OK", Tag::dialog, {}},
        {kReCancelOfNothing, "a CANCEL in the call of no re-INVITE", "481 Call/Transaction Does Not Exist",
         Tag::dialog, {}},
        {kReCancelAnswered, "a CANCEL of a re-INVITE answered, before its ACK", "481 Call/Transaction Does Not Exist",
         Tag::dialog, {}},
        {kReInviteTimedOut, "a re-INVITE past timer B", "408 Request Timeout", Tag::dialog, {}},
        {kInfoTimedOut, "an INFO past timer F", "408 Request Timeout", Tag::dialog, {}},
        {kInFlight, "an INFO in flight when the call ends", "487 Request Terminated", Tag::dialog, {}},
        {kByeUnanswered, "a BYE never answered", "408 Request Timeout", Tag::dialog, {}},
        {kInfoTooLarge, "an INFO past the bound", "513 Message Too Large", Tag::dialog, {}},
        {kByeBadRoute, "a BYE whose Route does not read", "400 Bad Route Header", Tag::dialog, {}},
        {kByeLongRoute, "a BYE of 34 Route values", "500 More Than 33 Route Values", Tag::dialog, {}},
        {kAnswerPast, "an INFO's 200 past the bound", "502 Bad Gateway", Tag::dialog, {{"Reason", q850}}},
    };
    int k = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string cid = "ownans" + std::to_string(++k);
        Got               g;
        if (r.kind == kNoRoom) {
            ASSERT_NO_FATAL_FAILURE(noRoomRow(cid, &g));
        } else if (r.kind < kReCancelOk) {
            ASSERT_NO_FATAL_FAILURE(inviteRow(r.kind, cid, &g));
        } else {
            ASSERT_NO_FATAL_FAILURE(callRow(r.kind, cid, &g));
        }
        ASSERT_NO_FATAL_FAILURE(readWhole(r, g));
        ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid));
    }
}

// With SIP over TCP set (README's two system-information rows), the
// caller's INVITE past 1,300 bytes reaches the S-CSCF over TCP. The ACK of
// its 200 is a request of its own, small, sent where the dialog sends:
// over UDP, its Via naming UDP (RFC 3261 18.1.1, 18.2.1); so is the node's
// own ACK of a 200 that crossed the caller's CANCEL, and each BYE. Every
// request the S-CSCF gets names in its Via the transport it came on.
TEST_P(NodeAnswerLd, WithSipOverTcpSetEachRequestToTheScscfNamesTheTransportItCameOn)
{
    bcmtest::CfgNode::sysInfo(systemInfoType_sipOverTcp, "yes");
    bcmtest::CfgNode::sysInfo(systemInfoType_udpMaxSize, "1300");
    ASSERT_TRUE(ipc->inject(CSCF_nfShmInfo, CSCF_nfShmInfoType{sysParaType_systemInfo}));
    ASSERT_NO_FATAL_FAILURE(warmUp());
    ULogCapture log("own-answer-ld", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    for (const bool crossed : {false, true}) {
        SCOPED_TRACE(crossed ? "the callee's 200 crosses the caller's CANCEL" : "the caller's ACK of the 200");
        const std::string cid = crossed ? "tcpcrossed" : "tcpacked";
        const size_t      scMark = scscf.got().size(), callerMark = caller.got().size();
        Call              c;
        c.cid = cid;
        ASSERT_TRUE(sends(caller, mCallerTcp, withBody(invite(cid), 1400)));
        c.fwd = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(c.fwd.empty()) << "INVITE not forwarded";
        EXPECT_TRUE(scscf.cameOnStream(c.fwd)) << "the INVITE not over TCP";
        c.route = header(c.fwd, "Record-Route");
        c.route = c.route.substr(0, c.route.find(','));
        if (!crossed) {
            ASSERT_FALSE(calleeAnswers(&c, "200 OK", "").empty()) << "200 not relayed";
            ASSERT_TRUE(peerSends(caller, inDialog(c, "ACK", 1)));
            ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
            ASSERT_NO_FATAL_FAILURE(hangUp(c, 2, mCallerTcp));
        } else {
            ASSERT_FALSE(calleeAnswers(&c, "180 Ringing", "").empty()) << "180 not relayed";
            ASSERT_TRUE(peerSends(caller, cancelOfInvite(cid)));
            const std::string cancel = await(scscf, scMark, "CANCEL ");
            ASSERT_FALSE(cancel.empty()) << "CANCEL not passed on";
            ASSERT_TRUE(answers(scscf, cancel, answerTo(cancel, "200 OK")));
            ASSERT_TRUE(answers(scscf, c.fwd,
                                answerTo(c.fwd, "200 OK", "sc1", valuesLines("Record-Route", c.fwd) + calleeContact)));
            EXPECT_FALSE(await(scscf, scMark, "ACK ").empty()) << "the 200 not acknowledged";
            const std::string bye = await(scscf, scMark, "BYE ");
            ASSERT_FALSE(bye.empty()) << "the callee not ended";
            ASSERT_TRUE(answers(scscf, bye, answerTo(bye, "200 OK")));
            ASSERT_NO_FATAL_FAILURE(callerAcks(c, callerMark));
        }
        const std::vector<trtest::LoopbackPeer::Got>& got = scscf.got();
        for (size_t i = scMark; i < got.size(); i++)
            if (got[i].text.compare(0, 8, "SIP/2.0 ") != 0 && header(got[i].text, "Call-ID") == cid) {
                EXPECT_EQ(viaTransport(got[i].text), got[i].stream >= 0 ? "TCP" : "UDP") << got[i].text;
            }
        ASSERT_NO_FATAL_FAILURE(rowEnd(log, cid));
    }
}

INSTANTIATE_TEST_SUITE_P(CallerWay, NodeAnswerLd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "OverTcp" : "OverUdp"; });
