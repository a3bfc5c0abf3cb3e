// Calls through ld-sim into the node, the caller and the S-CSCF this
// process's own UDP sockets on loopback: the fixture of the dialog tests,
// a call's steps from either side and the node's answers checked as any
// own answer is.
#pragma once

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "UTestSupport.h"
#include "ZoveCallLdFixture.h"

namespace dlgtest {

using trtest::valuesLines;

using bcmtest::IpcSent;
using trtest::header;

constexpr xui16 kCallerPort = 5074;

// The Record-Route values of the proxies of an IMS network on either side
// of the node, for calls run through them (DialogLdTest::mProxied): a
// P-CSCF's before the caller, an S-CSCF's before the callee. Each addresses
// the test's socket behind it, so that what the node sends along a route
// set still reaches the test, and carries URI parameters the stack's typed
// URI has no field for, where proxies keep their state.
inline const std::string kPcscfRoute = "<sip:127.0.0.1:" + std::to_string(kCallerPort) + ";lr;dlg=7f3a;dir=up>";
inline const std::string kScscfRoute =
    "<sip:127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ";lr;dlg=7f3a;dir=down;px=sc>";

class Sock : public trtest::LoopbackPeer {
public:
    explicit Sock(xui16 port) : mPort(port) {}
    bool open() { return LoopbackPeer::open(mPort); }

private:
    xui16 mPort;
};

// The answer to a request, its Vias and dialog headers as they came; with
// a tag, the To gets it.
inline std::string answerTo(const std::string& req, const std::string& status, const std::string& tag = "",
                            const std::string& extra = "")
{
    return "SIP/2.0 " + status + "\r\n" + valuesLines("Via", req) + "To: " + header(req, "To") +
           (tag.empty() ? "" : ";tag=" + tag) + "\r\nFrom: " + header(req, "From") + "\r\nCall-ID: " +
           header(req, "Call-ID") + "\r\nCSeq: " + header(req, "CSeq") + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

// The same with a body of bodyLen bytes; without a Content-Length when cl
// is false (a datagram's body is the rest of it).
inline std::string answerSized(const std::string& req, const std::string& status, const std::string& tag,
                               const std::string& extra, size_t bodyLen, bool cl = true)
{
    return "SIP/2.0 " + status + "\r\n" + valuesLines("Via", req) + "To: " + header(req, "To") +
           (tag.empty() ? "" : ";tag=" + tag) + "\r\nFrom: " + header(req, "From") + "\r\nCall-ID: " +
           header(req, "Call-ID") + "\r\nCSeq: " + header(req, "CSeq") + "\r\n" + extra +
           "Content-Type: application/octet-stream\r\n" +
           (cl ? "Content-Length: " + std::to_string(bodyLen) + "\r\n" : std::string()) + "\r\n" +
           std::string(bodyLen, 'x');
}

// The lines at WARN or above in a log's text, but a tally's: it counts. A
// site's count of lines held back ("and N more like this") is a line.
inline std::vector<std::string> warnLines(const std::string& text)
{
    static const std::regex  site("^\\S+ -?\\d+ (\\([^)]*\\)) ");
    std::vector<std::string> out;
    std::string              noDomain;
    utEachLine(text, [&](const std::string& l) {
        std::smatch       m;
        const std::string where = std::regex_search(l, m, site) ? m[1].str() : "";
        // The test's node has no home domain row: its INVITEs are told so,
        // and the lines of that site held back counted.
        if (l.find("cscfDHGetDefDomain() is NULL") != std::string::npos) {
            noDomain = where;
            return;
        }
        if (!l.empty() && !utIsTallyLine(l) && (noDomain.empty() || where != noDomain))
            out.push_back(l);
    });
    return out;
}

// The node's own notices of a table grown to what a test holds at once (as
// any load grows it): facts of the node, not of the peers' messages.
inline const std::regex& growthNotice()
{
    static const std::regex r("MIN mGrow: curAlloc=\\d+ growCount=\\d+$|CRI @+ SIZE\\(\\d+\\)$|"
                              "MIN sipTrsUIDGrowNotiFn\\] \\d+ --> \\d+$|"
                              "MIN SipTrsKeyStore::mTake\\] cells of \\d+ bytes: \\d+ --> \\d+$");
    return r;
}

// warnLines without the growth notices and the counts of such notices a
// site held back.
inline std::vector<std::string> faultLines(const std::string& text)
{
    static const std::regex  site("^\\S+ -?\\d+ (\\([^)]*\\)) ");
    std::vector<std::string> lines, grown;
    for (const std::string& l : warnLines(text)) {
        std::smatch       m;
        const std::string where = std::regex_search(l, m, site) ? m[1].str() : "";
        if (std::regex_search(l, growthNotice()))
            grown.push_back(where);
        else if (std::find(grown.begin(), grown.end(), where) == grown.end() ||
                 l.find(" more like this in ") == std::string::npos)
            lines.push_back(l);
    }
    return lines;
}

// The request over TCP: the same text, its top Via naming TCP.
inline std::string overTcp(std::string text)
{
    const size_t at = text.find("Via: SIP/2.0/UDP");
    if (at != std::string::npos)
        text.replace(at, 16, "Via: SIP/2.0/TCP");
    return text;
}

// The entries of a log's text above INFO, for warnLines or faultLines: a
// capture from INFO on also reads the tallies a test counts on.
inline std::string aboveInfo(const std::string& text)
{
    std::string above;
    for (const std::string& e : trtest::logEntries(text))
        if (e.find(") INF ") == std::string::npos)
            above += e + "\n";
    return above;
}

// The same text without its Content-Length, as a datagram may come.
inline std::string unlengthed(std::string text)
{
    const size_t at = text.find("\r\nContent-Length: ");
    if (at != std::string::npos)
        text.erase(at + 2, text.find("\r\n", at + 2) - at);
    return text;
}

inline std::string joined(const std::vector<std::string>& v)
{
    std::string t;
    for (const std::string& s : v)
        t += s + "\n";
    return t;
}

inline const std::string kReliable = "Require: 100rel\r\nRSeq: 1\r\n";

// The CANCEL of req, a request the node sent, as RFC 3261 9.1 builds it:
// req's Request-URI, Call-ID, To and From, its top Via alone, its CSeq
// number with the method CANCEL, its Route; no body.
inline void cancelsRequest(const std::string& cancel, const std::string& req)
{
    ASSERT_FALSE(cancel.empty()) << "no CANCEL";
    const std::string line = trtest::startLine(req);
    EXPECT_EQ(trtest::startLine(cancel), "CANCEL" + line.substr(line.find(' ')));
    for (const char* name : {"Call-ID", "To", "From"})
        EXPECT_EQ(header(cancel, name), header(req, name)) << name;
    const std::string via = header(req, "Via");
    EXPECT_EQ(valuesLines("Via", cancel), "Via: " + via.substr(0, via.find(',')) + "\r\n") << cancel;
    const std::string cseq = header(req, "CSeq");
    EXPECT_EQ(header(cancel, "CSeq"), cseq.substr(0, cseq.find(' ')) + " CANCEL");
    EXPECT_EQ(valuesLines("Route", cancel), valuesLines("Route", req));
    EXPECT_FALSE(header(cancel, "Max-Forwards").empty()) << cancel;
    EXPECT_EQ(header(cancel, "Content-Length"), "0") << cancel;
}

// The CANCEL of inv, a caller's INVITE, as the caller sends it: inv's text
// but for the method and without the Record-Route a proxy put on inv.
inline std::string cancelText(std::string inv)
{
    inv.replace(0, 6, "CANCEL");
    inv.replace(inv.find("CSeq: 1 INVITE"), 14, "CSeq: 1 CANCEL");
    for (size_t at; (at = inv.find("\r\nRecord-Route:")) != std::string::npos;)
        inv.erase(at + 2, inv.find("\r\n", at + 2) - at);
    return inv;
}

// The branch of a message's top Via.
inline std::string viaBranch(const std::string& m)
{
    const std::string via = header(m, "Via");
    const size_t      at = via.find(";branch=");
    return at == std::string::npos ? "" : via.substr(at + 8, via.find_first_of(";,", at + 8) - at - 8);
}

// A body long enough to show what the node adds to a message it relays,
// five digits long as the bodies near the bound are; and that bound.
constexpr size_t kProbe = 10000;
constexpr size_t kBound = SIP_TRS_ENC_BUFF_LEN;

// The end of a Call-ID, where the calls of a test differ: their branches
// take it.
inline std::string tail(const std::string& cid) { return cid.size() > 40 ? cid.substr(cid.size() - 40) : cid; }

// heldAll(): I-CSCF contexts, calls, dialogs and transactions.
class DialogLdTest : public trtest::WholeNodeLdTest {
protected:
    Sock   caller{kCallerPort};
    Sock   scscf{trtest::kLdScscfPort};
    size_t done = 0;

    DialogLdTest(key_t dlgKey, key_t callKey) : WholeNodeLdTest(dlgKey, callKey, trtest::kHeldOfCalls) {}

    void SetUp() override
    {
        LdNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(caller.open());
        ASSERT_TRUE(scscf.open());
    }
    // The first datagram at s from index from on that starts with start,
    // the node's queries answered meanwhile; "" if none came.
    std::string await(Sock& s, size_t from, const std::string& start)
    {
        std::vector<std::string> v;
        loopUntil([&] {
            answerQueries(&done);
            return !(v = s.since(from, start)).empty();
        });
        return v.empty() ? "" : v[0];
    }

    // One call: its Call-ID, the INVITE as the S-CSCF got it, the node's
    // Record-Route and the To the caller sees.
    struct Call {
        std::string cid, fwd, route, calleeTo;
    };
    // The To of the caller's INVITEs.
    std::string inviteTo = "<sip:bob@home.test>";
    // Whether calls run through a record-routing proxy on either side (a
    // P-CSCF before the caller, an S-CSCF before the callee), their route
    // sets of IMS shape; else the node's is the only Record-Route.
    bool mProxied = false;
    // The Record-Route of the caller's INVITE as it reaches the node: the
    // P-CSCF's, through the proxies.
    std::string callerRecordRoute() const { return mProxied ? "Record-Route: " + kPcscfRoute + "\r\n" : ""; }
    // The Record-Route of the callee's side's answers to fwd (the INVITE as
    // the S-CSCF got it): fwd's, below the S-CSCF's own through the proxies.
    std::string recordRoute(const std::string& fwd) const
    {
        return (mProxied ? "Record-Route: " + kScscfRoute + "\r\n" : std::string()) + valuesLines("Record-Route", fwd);
    }
    // Through the proxies, an answer of the callee's side to the INVITE
    // reaches the caller with the Record-Route it was sent with (rr, its
    // lines), each value whole.
    void relayedWhole(const std::string& got, const std::string& rr) const
    {
        if (mProxied) {
            EXPECT_EQ(sipnode::headers(got, "Record-Route"), sipnode::headers("\r\n" + rr, "Record-Route")) << got;
        }
    }
    // The Route of a party's request in c as it reaches the node: a user
    // agent's whole route set but for its own proxy's value, which that
    // proxy took off.
    std::string routeOf(const Call& c, bool fromCaller) const
    {
        return mProxied ? c.route + ", " + (fromCaller ? kScscfRoute : kPcscfRoute) : c.route;
    }
    // The route set of the node's dialog toward a party: its proxy's value,
    // none without proxies.
    std::vector<std::string> routeSetTo(bool toCaller) const
    {
        if (!mProxied)
            return {};
        return {toCaller ? kPcscfRoute : kScscfRoute};
    }
    // Each side's Contact line, as its target refreshes name it.
    const std::string callerContact = "Contact: <sip:alice@127.0.0.1:" + std::to_string(kCallerPort) + ">\r\n";
    const std::string calleeContact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort) + ">\r\n";
    std::string invite(const std::string& cid, const std::string& extra = "")
    {
        const std::string at = "127.0.0.1:" + std::to_string(kCallerPort);
        return "INVITE sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP " + at + ";branch=z9hG4bK" +
               tail(cid) + "inv\r\nMax-Forwards: 70\r\nTo: " + inviteTo + "\r\nFrom: "
               "<sip:alice@home.test>;tag=ue1\r\nCall-ID: " +
               cid + "\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@" + at + ">\r\n" + callerRecordRoute() +
               extra + "Content-Length: 0\r\n\r\n";
    }
    // The caller's CANCEL of its INVITE of cid (with the INVITE's extra
    // headers).
    std::string inviteCancel(const std::string& cid, const std::string& extra = "")
    {
        return cancelText(invite(cid, extra));
    }
    // The caller's request in the call, along its route set.
    std::string inDialog(const Call& c, const std::string& method, int cseq, const std::string& extra = "",
                         const std::string& branch = "")
    {
        return method + " sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
               std::to_string(kCallerPort) + ";branch=z9hG4bK" + (branch.empty() ? method : branch) +
               std::to_string(cseq) + tail(c.cid) + "\r\nMax-Forwards: 70\r\nRoute: " + routeOf(c, true) +
               "\r\nTo: " + c.calleeTo + "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + c.cid +
               "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }
    // Whether the caller's dialog goes over TCP, for a fixture that sends
    // so (sends).
    bool mCallerTcp = false;
    // A peer's message, over TCP when tcp for a fixture that sends so; this
    // one sends every message over UDP as it is.
    virtual bool sends(Sock& s, bool tcp, const std::string& text)
    {
        (void)tcp;
        return s.send(text);
    }
    // A peer's message: the caller's over its own way, the callee's over UDP.
    bool peerSends(Sock& s, const std::string& text) { return sends(s, &s == &caller && mCallerTcp, text); }
    // s's answer to req (a message it got), the way req came; here over UDP.
    virtual bool answers(Sock& s, const std::string& req, const std::string& text)
    {
        (void)req;
        return s.send(text);
    }
    // The caller's INVITE (with extra headers, over TCP when tcp) forwarded
    // to the S-CSCF, not answered yet.
    void forwarded(Call* c, const std::string& cid, const std::string& extra = "", bool tcp = false)
    {
        c->cid = cid;
        const size_t scMark = scscf.got().size();
        ASSERT_TRUE(sends(caller, tcp, invite(cid, extra)));
        c->fwd = await(scscf, scMark, "INVITE ");
        ASSERT_FALSE(c->fwd.empty()) << "INVITE not forwarded";
        c->route = header(c->fwd, "Record-Route");
        c->route = c->route.substr(0, c->route.find(','));
    }
    // The caller's INVITE forwarded; the S-CSCF's first answer (status, its
    // To tag, extra headers) relayed to the caller.
    void ringing(Call* c, const std::string& cid, const std::string& status, const std::string& tag,
                 const std::string& extra, const std::string& inviteExtra = "")
    {
        const size_t callerMark = caller.got().size();
        ASSERT_NO_FATAL_FAILURE(forwarded(c, cid, inviteExtra));
        ASSERT_FALSE(valuesLines("Record-Route", c->fwd).empty()) << c->fwd;
        const std::string rr = recordRoute(c->fwd);
        ASSERT_TRUE(scscf.send(answerTo(c->fwd, status, tag, rr + calleeContact + extra)));
        const std::string got = await(caller, callerMark, "SIP/2.0 " + status.substr(0, 3));
        ASSERT_FALSE(got.empty()) << status << " not relayed";
        relayedWhole(got, rr);
        c->calleeTo = header(got, "To");
    }
    // The S-CSCF's 200 relayed and acknowledged across the node.
    void answered(Call* c, const std::string& tag)
    {
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(scscf.send(answerTo(c->fwd, "200 OK", tag, recordRoute(c->fwd) + calleeContact)));
        // Not the 200 of a PRACK still on its way.
        const std::string ok = awaitCSeq(caller, callerMark, "SIP/2.0 200", "1 INVITE");
        ASSERT_FALSE(ok.empty()) << "200 not relayed";
        relayedWhole(ok, recordRoute(c->fwd));
        c->calleeTo = header(ok, "To");
        const size_t scMark = scscf.got().size();
        ASSERT_TRUE(caller.send(inDialog(*c, "ACK", 1)));
        ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
    }
    // A call rung and answered across the node.
    void up(Call* c, const std::string& cid)
    {
        ASSERT_NO_FATAL_FAILURE(ringing(c, cid, "180 Ringing", "sc1", ""));
        ASSERT_NO_FATAL_FAILURE(answered(c, "sc1"));
    }
    // The caller's BYE (over TCP when tcp) relayed and answered: the call
    // is over.
    void hangUp(const Call& c, int cseq, bool tcp = false)
    {
        const size_t scMark = scscf.got().size(), callerMark = caller.got().size();
        ASSERT_TRUE(sends(caller, tcp, inDialog(c, "BYE", cseq)));
        const std::string bye = await(scscf, scMark, "BYE ");
        ASSERT_FALSE(bye.empty()) << "BYE not relayed";
        EXPECT_EQ(header(bye, "Call-ID"), c.cid);
        ASSERT_TRUE(answers(scscf, bye, answerTo(bye, "200 OK")));
        ASSERT_FALSE(await(caller, callerMark, "SIP/2.0 200").empty()) << "BYE's 200 not relayed";
    }
    // The S-CSCF refuses the INVITE; the refusal reaches the caller.
    void refused(const Call& c)
    {
        const size_t callerMark = caller.got().size();
        ASSERT_TRUE(scscf.send(answerTo(c.fwd, "486 Busy Here", "sc1")));
        const std::string busy = await(caller, callerMark, "SIP/2.0 486");
        ASSERT_FALSE(busy.empty()) << "486 not relayed";
        ASSERT_TRUE(caller.send(ackOf(c, busy)));
    }
    // The node's 502 in the callee's place, as any answer of its own: the
    // INVITE's To whole with the tag of the early dialog the caller saw
    // (callerTag), else one of the node's own; why, as a Q.850 cause; the
    // call's charging vector. Acknowledged by the caller.
    void ownRefusal(const Call& c, size_t callerMark, const std::string& callerTag, xui32* pReceived = nullptr)
    {
        const std::string refusal = await(caller, callerMark, "SIP/2.0 5");
        EXPECT_EQ(trtest::startLine(refusal), "SIP/2.0 502 Bad Gateway");
        if (refusal.empty())
            return;
        const std::string to = header(refusal, "To");
        EXPECT_EQ(to.rfind(inviteTo + ";tag=", 0), 0u) << to;
        const std::string tag = to.substr(std::min(to.size(), inviteTo.size() + 5));
        if (!callerTag.empty()) {
            EXPECT_EQ(tag, callerTag);
        } else {
            EXPECT_FALSE(tag.empty()) << "no To tag";
        }
        EXPECT_NE(header(refusal, "Reason").find("Q.850;cause=111"), std::string::npos) << refusal;
        EXPECT_FALSE(header(refusal, "P-Charging-Vector").empty()) << refusal;
        // The path of the caller's INVITE, each value whole.
        if (mProxied) {
            EXPECT_EQ(sipnode::headers(refusal, "Record-Route"), routeSetTo(true)) << refusal;
        }
        EXPECT_EQ(header(refusal, "CSeq"), "1 INVITE");
        if (pReceived != nullptr)
            *pReceived = ent->mStatValue.mGeneral.mReceived;
        ASSERT_TRUE(sends(caller, mCallerTcp, ackOf(c, refusal)));
    }
    // The caller's INVITE refused 502, and that acknowledged; the callee's
    // 200 acknowledged and ended: the ACK and BYE the S-CSCF got.
    void refusedAndEnded(const Call& c, size_t callerMark, size_t scMark, std::string* ack, std::string* bye,
                         const std::string& callerTag = "")
    {
        ASSERT_NO_FATAL_FAILURE(ownRefusal(c, callerMark, callerTag));
        ASSERT_NO_FATAL_FAILURE(ackedAndEnded(scscf, scMark, ack, bye));
    }
    // The caller's CANCEL of its INVITE; the CANCEL the node forwards.
    std::string cancelOf(const std::string& inv)
    {
        const std::string c = cancelText(inv);
        const size_t      scMark = scscf.got().size();
        EXPECT_TRUE(caller.send(c));
        return await(scscf, scMark, "CANCEL ");
    }
    // The caller's ACK of a refusal of its INVITE.
    std::string ackOf(const Call& c, const std::string& refusal)
    {
        return "ACK sip:bob@home.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(kCallerPort) +
               ";branch=z9hG4bK" + tail(c.cid) + "inv\r\nMax-Forwards: 70\r\nTo: " + header(refusal, "To") +
               "\r\nFrom: <sip:alice@home.test>;tag=ue1\r\nCall-ID: " + c.cid +
               "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
    }
    // One call rung reliably, answered and ended: the node's tables and
    // timers grown to what a call takes, as a node that has served calls
    // has them.
    void warmUp()
    {
        Call w;
        ASSERT_NO_FATAL_FAILURE(ringing(&w, "warmup1", "183 Session Progress", "sc1", kReliable,
                                        "Supported: 100rel\r\n"));
        const size_t scMark = scscf.got().size();
        ASSERT_TRUE(caller.send(inDialog(w, "PRACK", 2, "RAck: 1 1 INVITE\r\n")));
        const std::string prack = await(scscf, scMark, "PRACK ");
        ASSERT_FALSE(prack.empty()) << "PRACK not relayed";
        ASSERT_TRUE(scscf.send(answerTo(prack, "200 OK")));
        ASSERT_NO_FATAL_FAILURE(answered(&w, "sc1"));
        ASSERT_NO_FATAL_FAILURE(hangUp(w, 3));
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    // A request of the answered call c from the caller (fromCaller) or the
    // callee, with a body of bodyLen bytes; branch names its transaction.
    std::string sized(const Call& c, bool fromCaller, const std::string& method, int cseq, size_t bodyLen,
                      const std::string& extra, const std::string& branch)
    {
        const std::string callerSide = "<sip:alice@home.test>;tag=ue1";
        return method + (fromCaller ? " sip:bob@home.test" : " sip:alice@127.0.0.1:" + std::to_string(kCallerPort)) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
               std::to_string(fromCaller ? kCallerPort : trtest::kLdScscfPort) + ";branch=z9hG4bK" + branch +
               "\r\nMax-Forwards: 70\r\nRoute: " + routeOf(c, fromCaller) + "\r\nTo: " +
               (fromCaller ? c.calleeTo : callerSide) +
               "\r\nFrom: " + (fromCaller ? callerSide : c.calleeTo) + "\r\nCall-ID: " + c.cid +
               "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n" + extra +
               "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bodyLen) + "\r\n\r\n" +
               std::string(bodyLen, 'x');
    }
    // The node's BYE to each side of the call, each answered 200 the way it
    // came.
    void endedBothWays(Sock& a, size_t aMark, Sock& b, size_t bMark)
    {
        const std::string byeA = await(a, aMark, "BYE ");
        const std::string byeB = await(b, bMark, "BYE ");
        EXPECT_FALSE(byeA.empty()) << "one side not ended";
        EXPECT_FALSE(byeB.empty()) << "the other side not ended";
        if (!byeA.empty()) {
            EXPECT_TRUE(answers(a, byeA, answerTo(byeA, "200 OK")));
        }
        if (!byeB.empty()) {
            EXPECT_TRUE(answers(b, byeB, answerTo(byeB, "200 OK")));
        }
    }
    // A small INFO of CSeq cseq from one side (over TCP when tcp) relayed
    // and answered: the call is up, and whatever that side sent before it
    // has been read.
    void stillUp(const Call& c, bool fromCaller, int cseq, bool tcp = false)
    {
        Sock&        from = fromCaller ? caller : scscf;
        Sock&        to = fromCaller ? scscf : caller;
        const size_t toMark = to.got().size(), fromMark = from.got().size();
        EXPECT_TRUE(sends(from, tcp,
                          sized(c, fromCaller, "INFO", cseq, 10, "", "later" + std::to_string(cseq) + tail(c.cid))));
        const std::string relayed = await(to, toMark, "INFO ");
        ASSERT_FALSE(relayed.empty()) << "a later INFO not relayed";
        EXPECT_TRUE(answers(to, relayed, answerTo(relayed, "200 OK")));
        EXPECT_FALSE(await(from, fromMark, "SIP/2.0 200").empty()) << "a later INFO not answered";
    }
    // The two sides of an in-dialog request of an answered call: who sends
    // it (the caller when fromCaller), who answers, the To tag of the
    // dialog's answers and each side's address.
    struct Sides {
        Sock&       sender;
        Sock&       answerer;
        std::string ownTag, senderAt, answererAt;
    };
    Sides sidesOf(bool fromCaller)
    {
        const std::string callerAt = "alice@127.0.0.1:" + std::to_string(kCallerPort);
        const std::string calleeAt = "bob@127.0.0.1:" + std::to_string(trtest::kLdScscfPort);
        return fromCaller ? Sides{caller, scscf, "sc1", callerAt, calleeAt}
                          : Sides{scscf, caller, "ue1", calleeAt, callerAt};
    }
    // The re-INVITE of CSeq cseq from one side of c (extra headers beside
    // its Contact; branch, else one of the call's), the caller's its own
    // way, as the other got it; "" if it was not relayed.
    std::string reInvite(const Call& c, bool fromCaller, int cseq = 2, const std::string& extra = "",
                         const std::string& branch = "")
    {
        const Sides  s = sidesOf(fromCaller);
        const size_t mark = s.answerer.got().size();
        EXPECT_TRUE(peerSends(s.sender, sized(c, fromCaller, "INVITE", cseq, 0,
                                              "Contact: <sip:" + s.senderAt + ">\r\n" + extra,
                                              branch.empty() ? "reinv" + c.cid : branch)));
        return awaitCSeq(s.answerer, mark, "INVITE ", std::to_string(cseq) + " INVITE");
    }
    // A branch of the re-INVITE of CSeq cseq of c.
    std::string branchOf(const Call& c, int cseq) { return "reinv" + std::to_string(cseq) + tail(c.cid); }
    // The sender's ACK of a failure answer to its re-INVITE of CSeq cseq:
    // the INVITE's branch, taken by its transaction.
    std::string failureAck(const Call& c, bool fromCaller, int cseq)
    {
        return sized(c, fromCaller, "ACK", cseq, 0, "", branchOf(c, cseq));
    }
    // The first final answer at s from index from on; "" if none came.
    std::string finalSince(Sock& s, size_t from)
    {
        for (const std::string& t : s.since(from, "SIP/2.0 "))
            if (t.compare(0, 9, "SIP/2.0 1") != 0)
                return t;
        return "";
    }
    // The final answers at s from index from on whose CSeq is cseq, each
    // once however often it was sent.
    std::vector<std::string> finalsOf(Sock& s, size_t from, const std::string& cseq)
    {
        std::vector<std::string> out;
        for (const std::string& t : s.since(from, "SIP/2.0 "))
            if (t.compare(0, 9, "SIP/2.0 1") != 0 && header(t, "CSeq") == cseq &&
                std::find(out.begin(), out.end(), t) == out.end())
                out.push_back(t);
        return out;
    }
    // The caller's final answer to its INVITE from index from on,
    // acknowledged.
    void callerAcks(const Call& c, size_t from)
    {
        std::vector<std::string> finals;
        loopUntil([&] {
            answerQueries(&done);
            return !(finals = finalsOf(caller, from, "1 INVITE")).empty();
        });
        ASSERT_FALSE(finals.empty()) << "the caller has no final answer";
        ASSERT_TRUE(peerSends(caller, ackOf(c, finals[0])));
    }
    std::string awaitFinal(Sock& s, size_t from)
    {
        std::string f;
        loopUntil([&] {
            answerQueries(&done);
            return !(f = finalSince(s, from)).empty();
        });
        return f;
    }
    // A request the node answers itself (483), sent by a peer from port:
    // whatever the node sent that peer before has come.
    void drain(Sock& peer, xui16 port, const std::string& cid)
    {
        const size_t      mark = peer.got().size();
        const std::string m = trtest::peerRequest("MESSAGE", port, "drain" + tail(cid), false);
        const size_t      at = m.find("Max-Forwards: 70");
        ASSERT_TRUE(peer.send(m.substr(0, at) + "Max-Forwards: 0" + m.substr(at + 16)));
        ASSERT_FALSE(await(peer, mark, "SIP/2.0 483").empty());
    }
    // The first message at s from index from on whose start line begins
    // with start and whose CSeq is cseq; "" if none came.
    std::string awaitCSeq(Sock& s, size_t from, const std::string& start, const std::string& cseq)
    {
        std::string got;
        loopUntil([&] {
            answerQueries(&done);
            for (const std::string& t : s.since(from, start))
                if (header(t, "CSeq") == cseq)
                    return !(got = t).empty();
            return false;
        });
        return got;
    }
    // After a row: nothing held within 40 s of the node's clock, no line at
    // WARN or above but a tally's (and the operator's order, when it gave
    // one); the tally told, when one is named, and untold not. What the
    // node sent meanwhile (a request never answered is sent again until its
    // transaction ends) has come before the next row marks where its
    // messages begin.
    void rowEnd(ULogCapture& log, const std::string& cid, const std::string& told = "",
                const std::string& untold = "")
    {
        EXPECT_TRUE(advance(40, [&] {
            answerQueries(&done);
            return heldAll() == 0;
        })) << heldText();
        ASSERT_NO_FATAL_FAILURE(drain(caller, kCallerPort, cid));
        ASSERT_NO_FATAL_FAILURE(drain(scscf, trtest::kLdScscfPort, cid));
        uLogTallyFlush();
        const std::string text = log.text();
        if (!told.empty()) {
            EXPECT_NE(text.find(told), std::string::npos) << "not counted: " << told;
        }
        if (!untold.empty()) {
            EXPECT_EQ(text.find(untold), std::string::npos) << "counted: " << untold;
        }
        std::vector<std::string> faults = faultLines(aboveInfo(text));
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [](const std::string& l) { return l.find(" Release Call... ") != std::string::npos; }),
                     faults.end());
        EXPECT_EQ(joined(faults), "");
        log.clear();
    }
    // Every request each party got from its mark on in a call whose INVITE
    // the callee got from calleeFrom on, its Route read whole: the route set
    // of the node's dialog toward that party (RFC 3261 12.2.1.1), but the
    // INVITE's own on the INVITE's CANCEL and on the ACK of its failure, the
    // INVITE's branch (9.1, 17.1.1.3).
    void routesWhole(size_t callerFrom, size_t calleeFrom)
    {
        std::map<std::string, std::string> invites; // by Call-ID
        for (const std::string& m : scscf.since(calleeFrom, "INVITE "))
            if (header(m, "CSeq") == "1 INVITE")
                invites.emplace(header(m, "Call-ID"), m);
        for (const bool toCaller : {true, false}) {
            Sock&                          to = toCaller ? caller : scscf;
            const std::vector<std::string> set = routeSetTo(toCaller);
            for (const std::string& m : to.since(toCaller ? callerFrom : calleeFrom, "")) {
                const auto inv = invites.find(header(m, "Call-ID"));
                if (m.compare(0, 8, "SIP/2.0 ") == 0 || inv == invites.end() || m == inv->second)
                    continue;
                const std::string cseq = header(m, "CSeq");
                const bool        ofInvite =
                    !toCaller && (cseq == "1 CANCEL" || (cseq == "1 ACK" && viaBranch(m) == viaBranch(inv->second)));
                EXPECT_EQ(joined(sipnode::headers(m, "Route")),
                          joined(ofInvite ? sipnode::headers(inv->second, "Route") : set))
                    << "the Route of a request to the " << (toCaller ? "caller" : "callee") << ":\n"
                    << m;
            }
        }
    }
    // Turns the node's clock until everything is gone, 40 s at most.
    void settle()
    {
        ASSERT_TRUE(advance(40, [&] {
            answerQueries(&done);
            return heldAll() == 0;
        })) << heldText();
    }
};

// The dialog tests whose peers send over a TCP connection of their own
// when asked (sendStream, the top Via naming TCP) and answer the way a
// request came; over UDP without a Content-Length when lengthless (a
// datagram's body is the rest of it), else as the text is.
class StreamDialogLdTest : public DialogLdTest {
protected:
    // A table's rows hold a few calls at once (a BYE's row, the calls of
    // its three exchanges).
    StreamDialogLdTest(key_t dlgKey, key_t callKey, bool lengthless)
        : DialogLdTest(dlgKey, callKey), mLengthless(lengthless)
    {
        storeCalls = 8;
        callMgrCalls = 32;
    }
    // Both sides take what the stack moves to TCP, and send over
    // connections of their own.
    void SetUp() override
    {
        DialogLdTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(caller.openStreams());
        ASSERT_TRUE(scscf.openStreams());
    }
    // The callee's answer to the INVITE with its dialog headers, relayed.
    std::string calleeAnswers(Call* c, const std::string& status, const std::string& extra)
    {
        const size_t callerMark = caller.got().size();
        EXPECT_TRUE(answers(scscf, c->fwd,
                              answerTo(c->fwd, status, "sc1", recordRoute(c->fwd) + calleeContact + extra)));
        const std::string got = await(caller, callerMark, "SIP/2.0 " + status.substr(0, 3));
        if (!got.empty()) {
            c->calleeTo = header(got, "To");
            relayedWhole(got, recordRoute(c->fwd));
        }
        return got;
    }
    // A call rung and answered, its caller's dialog the way asked.
    void upWay(Call* c, const std::string& cid, bool tcp)
    {
        ASSERT_NO_FATAL_FAILURE(forwarded(c, cid, "", tcp));
        ASSERT_FALSE(calleeAnswers(c, "180 Ringing", "").empty()) << "180 not relayed";
        ASSERT_FALSE(calleeAnswers(c, "200 OK", "").empty()) << "200 not relayed";
        const size_t scMark = scscf.got().size();
        ASSERT_TRUE(sends(caller, tcp, inDialog(*c, "ACK", 1)));
        ASSERT_FALSE(await(scscf, scMark, "ACK ").empty()) << "ACK not relayed";
    }
    // text as a datagram of the test's carries it.
    std::string datagram(const std::string& text) const { return mLengthless ? unlengthed(text) : text; }
    bool        sends(Sock& s, bool tcp, const std::string& text) override
    {
        return tcp ? s.sendStream(overTcp(text)) : s.send(datagram(text));
    }
    bool answers(Sock& s, const std::string& req, const std::string& text) override
    {
        return s.replyTo(req, s.cameOnStream(req) ? text : datagram(text));
    }

private:
    bool mLengthless;
};

} // namespace dlgtest
