// SIPp callers through the distributor stand-in into the dialog layer of
// sip-test-app --dialog: calls, refusals, reliable provisional responses,
// and every message of a call read by an independent SIP dissector. SIPp as
// the callee of a call sip-test-app --call places through its call manager,
// and as the caller of calls it receives there (challenged, canceled, a
// reliable 180 never acknowledged).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SipAppNode.h"
#include "UTestSupport.h"

namespace {

using sipnode::Node;

// Each test starts the app node with the options it needs, runs one SIPp scenario against it, and
// then judges the call from three sides: SIPp's exit status, the lines the app printed, and the
// messages SIPp logged. The app's output is one growing list, so a test takes a mark before it
// triggers something and searches from there; a mark taken afterwards could miss a line that had
// already come.
class SipAppDialog : public sipnode::SippTest<> {
protected:
    // SIPp as the caller of one call over UDP, its messages logged.
    bool startCaller(simproc::Proc& s, const char* sc)
    {
        // One call and then exit (-m 1). With -timeout_error a scenario that stalls for 30 s ends
        // with an error status instead of success, and that is sooner than the 40 s that finish
        // waits, so SIPp reports the stall itself.
        return s.start({sipp, "127.0.0.1:" + std::to_string(sipnode::kSipPort), "-sf",
                        std::string(SIPP_SCENARIO_DIR) + "/" + sc, "-t", "u1", "-m", "1", "-i", "127.0.0.1",
                        "-nostdin", "-timeout", "30s", "-timeout_error", "-trace_err", "-error_file",
                        node.dir + "/sipp-errors.log", "-trace_msg", "-message_file", messages()});
    }
    // Its exit status once it ended (0: the call went as the scenario says).
    int finish(simproc::Proc& s)
    {
        // A negative result means there is no exit status to judge, so the process is killed
        // rather than left holding its port for the next test.
        int rc = s.wait(40000);
        if (rc < 0)
            s.stop(SIGKILL);
        // A failed scenario would otherwise show only as a number, so SIPp's own output and its
        // error file go into the test log. An error file that was never written adds nothing.
        if (rc != 0) {
            std::string all;
            for (auto& l : s.lines)
                all += l + "\n";
            std::ifstream f(node.dir + "/sipp-errors.log");
            all += std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            printf("sipp %d:\n%s", rc, all.c_str());
        }
        return rc;
    }
    // SIPp as the callee of one call over UDP on kCalleePort, its messages logged.
    bool startCallee(simproc::Proc& s, const char* sc)
    {
        // No remote address is given, since SIPp waits here for the call to come in. The port is
        // fixed because placeCall has to name it. The limit of 60 s runs from the start of SIPp,
        // before the app has placed its call.
        return s.start({sipp, "-sf", std::string(SIPP_SCENARIO_DIR) + "/" + sc, "-t", "u1", "-p",
                        std::to_string(kCalleePort), "-m", "1", "-i", "127.0.0.1", "-nostdin", "-timeout", "60s",
                        "-timeout_error", "-trace_err", "-error_file", node.dir + "/sipp-errors.log", "-trace_msg",
                        "-message_file", messages()});
    }
    static constexpr xui16 kCalleePort = 5070;
    static constexpr int   kCallWaitMs = 60000;

    // The app's answer to "calls": the pool's count of held rows.
    std::string heldCalls()
    {
        // The mark comes before the command, so the line found is the answer to this request and
        // not to an earlier one. The whole line is returned and compared as text. A timeout gives
        // "", so tests first assert that the baseline is not empty; otherwise two timeouts would
        // compare as equal.
        size_t m = node.app.mark();
        node.app.send("calls");
        return node.app.waitFor("calls held=", kCallWaitMs, m) ? node.app.find("calls held=", m) : "";
    }
    // A call to the SIPp callee (more words after the transport); its id,
    // or "" when the app did not place it in Trying.
    std::string placeCall(const std::string& more = "")
    {
        // The address goes in twice, in the callee's URI and as the place to send to. The extra
        // words are appended as they are, so they must begin with a space: " 100rel" makes the
        // command end in "udp 100rel".
        const std::string callee = "127.0.0.1:" + std::to_string(kCalleePort);
        size_t            m = node.app.mark();
        node.app.send("call sip:bob@" + callee + " " + callee + " udp" + more);
        if (!node.app.waitFor("ok call=", kCallWaitMs, m))
            return "";
        std::string l = node.app.find("ok call=", m);
        EXPECT_NE(l.find(" state=Trying"), std::string::npos) << l;
        // Cuts the id out of the answer: "ok call=7 state=Trying" becomes "7 state=Trying" after
        // the five characters of "call=", and then "7" at the first space.
        std::string id = l.substr(l.find("call=") + 5);
        return id.substr(0, id.find(' '));
    }
    // The lines of the call from the mark on: every event, and the trace of
    // every provisional response received (before the call handles it, so
    // with the state it found).
    std::vector<std::string> callLines(const std::string& id, size_t from)
    {
        std::vector<std::string> seen;
        // The space after the id keeps call 1 from matching the lines of call 10.
        const std::string        ev = "event call=" + id + " ", rx = "trace call=" + id + " RECV";
        node.app.pump();
        for (size_t i = from; i < node.app.lines.size(); i++) {
            const std::string& x = node.app.lines[i];
            size_t             at = x.find(ev);
            // A trace line counts only when it holds a 1xx status line, so the trace of a 200 is
            // left out and that response shows through its event alone.
            if (at == std::string::npos && x.find("SIP/2.0 1") != std::string::npos)
                at = x.find(rx);
            // Whatever stands before the match is cut off, so tests can compare whole lines for
            // equality.
            if (at != std::string::npos)
                seen.push_back(x.substr(at));
        }
        return seen;
    }

    int caller(const char* sc)
    {
        simproc::Proc s;
        // A SIPp that cannot be started gives -1, which fails the same check for 0 as a failed
        // scenario.
        return startCaller(s, sc) ? finish(s) : -1;
    }
    std::string messages() const { return node.dir + "/sipp-messages.log"; }

    // The texts SIPp logged, sent and received, in order.
    std::vector<std::string> logged() { return sipnode::sippLogged(messages()); }

    static std::string header(const std::string& m, const std::string& name) { return sipnode::header(m, name); }
    static std::string tagOf(const std::string& value)
    {
        size_t t = value.find(";tag=");
        // With no further parameter the second find gives npos, and the huge length that results
        // is clamped by substr to the end of the value. In "<sip:a@b>;tag=xy;x=1" the tag
        // parameter starts at 9 and the next semicolon is at 16, so the length is 16 - 9 - 5 = 2
        // and the result is "xy".
        return t == std::string::npos ? "" : value.substr(t + 5, value.find(';', t + 5) - t - 5);
    }
    static std::string toTag(const std::string& m) { return tagOf(header(m, "To")); }
    static std::vector<std::string> headers(const std::string& m, const std::string& name)
    {
        return sipnode::headers(m, name);
    }
};

TEST_F(SipAppDialog, ACallIsAnsweredInItsDialogAndEveryMessageDissects)
{
    ASSERT_TRUE(node.start({"--dialog"}));
    ASSERT_EQ(caller("dlg_call.xml"), 0);
    std::vector<std::string> all = logged();
    std::string              ringing, ok;
    for (const std::string& m : all) {
        if (m.rfind("SIP/2.0 180", 0) == 0)
            ringing = m;
        // The CSeq method is checked because a 200 to any other request of the call starts with
        // the same status line.
        if (m.rfind("SIP/2.0 200", 0) == 0 && header(m, "CSeq").find("INVITE") != std::string::npos)
            ok = m;
    }
    ASSERT_FALSE(ringing.empty());
    ASSERT_FALSE(ok.empty());
    EXPECT_NE(toTag(ringing), "");
    // The 180 creates the early dialog and the 200 confirms it, so both must carry the same To
    // tag; a different one would mean a second dialog to the caller.
    EXPECT_EQ(toTag(ok), toTag(ringing));
    EXPECT_NE(header(ok, "Contact"), "");
    EXPECT_TRUE(node.app.waitFor("dlg call msg id=", sipnode::kWaitMs));

    // The skip stands after the dialog checks, so a host without the tools still runs those and
    // misses only the dissection.
    if (!sipnode::haveDissector())
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/deps.sh installs tshark)";
    ASSERT_GE(all.size(), 6u);
    sipnode::expectDissected(node.dir, all);
}

TEST_F(SipAppDialog, AByeOfNoDialogGets481AndASubscribe501)
{
    ASSERT_TRUE(node.start({"--dialog"}));
    EXPECT_EQ(caller("dlg_refused.xml"), 0);
}

TEST_F(SipAppDialog, ASubscribeIsAnsweredByTheSubscriptionUsage)
{
    // The --subs option is what makes the difference to the test before, where a SUBSCRIBE is
    // refused with 501.
    ASSERT_TRUE(node.start({"--dialog", "--subs"}));
    EXPECT_EQ(caller("dlg_subscribe.xml"), 0);
    EXPECT_TRUE(node.app.waitFor("dlg subs msg id=", sipnode::kWaitMs));
}

TEST_F(SipAppDialog, AReliable180ComesAgainUntilItsPrack)
{
    ASSERT_TRUE(node.start({"--dialog", "--100rel"}));
    size_t ll = node.ld.mark();
    ASSERT_EQ(caller("dlg_100rel.xml"), 0);
    std::vector<long> at;
    long              invite = -1; // ld-sim took the INVITE in before any 180 was made
    node.ld.pump();
    for (size_t i = ll; i < node.ld.lines.size(); i++) {
        // Lines of ld-sim begin with a time in milliseconds, which atol reads up to the first
        // character that is no digit. Only the first INVITE is kept, as the start of the clock.
        if (invite < 0 && node.ld.lines[i].find(" INVITE sip:bob@ims.test") != std::string::npos)
            invite = atol(node.ld.lines[i].c_str());
        if (node.ld.lines[i].find("line=SIP/2.0 180") != std::string::npos)
            at.push_back(atol(node.ld.lines[i].c_str()));
    }
    // The first and three copies before the PRACK at 4 s; none after it.
    ASSERT_EQ(at.size(), 4u);
    ASSERT_GE(invite, 0);
    // The gaps between copies double from 500 ms: 500, then 500 + 1000 = 1500, then 1500 + 2000 =
    // 3500. The next would be due at 7500, well after the PRACK at 4 s, which is why four 180s are
    // expected in all.
    const long want[] = {500, 1500, 3500};
    for (size_t i = 1; i < at.size(); i++) {
        // A loaded host holds a copy back; the wheel never sends one early.
        EXPECT_GE(at[i] - invite, want[i - 1] - 100) << "copy " << i;
    }
}

TEST_F(SipAppDialog, ACallerThatNeverAcknowledgesTheReliable180Gets500)
{
    ASSERT_TRUE(node.start({"--dialog", "--100rel"}));
    // The new timer values must be confirmed before SIPp starts, or the INVITE could arrive while
    // the former ones still apply.
    node.app.send("timers 500 4000 500 32000 32000 2000");
    ASSERT_TRUE(node.app.waitFor("ok timers", sipnode::kWaitMs));
    ASSERT_EQ(caller("dlg_noprack.xml"), 0);
    EXPECT_TRUE(node.app.waitFor("dlg call trs-event id=", sipnode::kWaitMs));
    EXPECT_NE(node.app.find("dlg call trs-event id=", 0).find("ProvRetransTimeOut INVITE"), std::string::npos);
}

TEST_F(SipAppDialog, TheAppsCommandsShowAndEndACallItAnswered)
{
    ASSERT_TRUE(node.start({"--dialog"}));
    simproc::Proc s;
    size_t        m = node.app.mark();
    // SIPp is started without waiting for its end, because the commands below must reach the app
    // while the call is up.
    ASSERT_TRUE(startCaller(s, "dlg_bye_in.xml"));
    // The ACK shows that the call is fully set up, and its line is also where the test learns the
    // dialog id.
    ASSERT_TRUE(node.app.waitFor(" ACK 0 cseq=1 ", sipnode::kWaitMs, m));
    std::string l = node.app.find(" ACK 0 cseq=1 ", m);
    std::string id = l.substr(l.find("id=") + 3);
    id = id.substr(0, id.find(' '));
    m = node.app.mark();
    node.app.send("dlg " + id);
    ASSERT_TRUE(node.app.waitFor("dlg Dialog : dlgId(" + id + ")", sipnode::kWaitMs, m));
    node.app.send("bye " + id);
    ASSERT_TRUE(node.app.waitFor("ok bye " + id, sipnode::kWaitMs, m));
    // The order matters here: only after the 200 to the BYE is the dialog gone, and a term sent
    // earlier could still find it and succeed.
    EXPECT_EQ(finish(s), 0);
    // The answer to the BYE ended the dialog.
    ASSERT_TRUE(node.app.waitFor(" BYE 200 cseq=", sipnode::kWaitMs, m));
    node.app.send("term " + id);
    EXPECT_TRUE(node.app.waitFor("fail: term " + id, sipnode::kWaitMs, m));
}

TEST_F(SipAppDialog, ACallPlacedByTheCallManagerRunsToItsEndAndLeavesThePoolAsItWas)
{
    ASSERT_TRUE(node.start({"--call"}));
    const std::string heldBefore = heldCalls();
    ASSERT_NE(heldBefore, "");
    simproc::Proc s;
    // The callee must be listening before the call is placed, and the baseline of held rows must
    // be taken before either.
    ASSERT_TRUE(startCallee(s, "call_callee.xml"));
    size_t            m = node.app.mark();
    const std::string id = placeCall();
    ASSERT_NE(id, "");
    const std::string ev = "event call=" + id + " ";
    ASSERT_TRUE(node.app.waitFor(ev + "Answered", kCallWaitMs, m));
    size_t a = node.app.mark();
    EXPECT_NE(heldCalls(), heldBefore);
    // This looks without waiting, so it relies on the row of the call being printed no later than
    // the "calls held=" line that heldCalls has just waited for.
    EXPECT_NE(node.app.find("call=" + id + " state=Confirmed", a), "");
    node.app.send("show " + id);
    ASSERT_TRUE(node.app.waitFor("show call=" + id, kCallWaitMs, a));
    const std::string shown = node.app.find("show call=" + id, a);
    // Both proxies of the route set carry the callee's own address, so requests that follow the
    // routes still arrive at SIPp.
    auto proxy = [](const char* n) {
        return "<sip:" + std::string(n) + "@127.0.0.1:" + std::to_string(kCalleePort) + ";lr>";
    };
    for (const std::string& piece : {std::string(" type=Orig "), std::string(" state=Confirmed "),
                                     std::string(" local-seq=1 "), std::string(" invite-seq=1 "),
                                     " routes=[" + proxy("p2") + " " + proxy("p1") + "]"})
        EXPECT_NE(shown.find(piece), std::string::npos) << piece << " in " << shown;
    node.app.send("bye " + id);
    ASSERT_TRUE(node.app.waitFor(ev + "Terminated", kCallWaitMs, m));
    EXPECT_EQ(finish(s), 0);
    // The count must be back at the baseline once the call has terminated; a row that was not
    // given back would show here.
    EXPECT_EQ(heldCalls(), heldBefore);

    const std::vector<std::string> want = {
        "trace call=" + id + " RECV state=Trying SIP/2.0 100 Trying",
        "trace call=" + id + " RECV state=Proceeding SIP/2.0 180 Ringing",
        ev + "Accepted state=Early msg=INVITE/180",
        ev + "Answered state=Confirmed msg=INVITE/200",
        ev + "SubSuccRsp state=Released msg=BYE/200",
        ev + "Terminated state=Terminated msg=none",
    };
    // The lists are compared whole, so an extra, missing or reordered event fails as well. The 100
    // has a trace but no event, yet the 180 after it already finds the call in Proceeding.
    EXPECT_EQ(callLines(id, m), want);

    // The ACK and the BYE in the dialog: its tags, the INVITE's CSeq and the
    // next, and the route set of the 200's Record-Route in reverse order.
    std::string invite, ok, ack, bye;
    for (const std::string& x : logged()) {
        if (x.rfind("INVITE ", 0) == 0)
            invite = x;
        else if (x.rfind("SIP/2.0 200", 0) == 0 && header(x, "CSeq").find("INVITE") != std::string::npos)
            ok = x;
        else if (x.rfind("ACK ", 0) == 0)
            ack = x;
        else if (x.rfind("BYE ", 0) == 0)
            bye = x;
    }
    ASSERT_FALSE(invite.empty());
    ASSERT_FALSE(ok.empty());
    std::vector<std::string> rr = headers(ok, "Record-Route");
    ASSERT_EQ(rr.size(), 2u);
    // The caller uses the Record-Route entries from last to first, so the second one becomes the
    // first Route.
    const std::vector<std::string> route = {rr[1], rr[0]};
    const std::string fromTag = tagOf(header(invite, "From"));
    EXPECT_NE(fromTag, "");
    EXPECT_NE(toTag(ok), "");
    // The value is compared with the space that follows the colon of the header.
    EXPECT_EQ(header(invite, "CSeq"), " 1 INVITE");
    const struct {
        const std::string& msg;
        // The ACK of a 200 repeats the number of the INVITE, 1, while the BYE is a new request in
        // the dialog and takes 2.
        const char*        cseq;
    } inDialog[] = {{ack, " 1 ACK"}, {bye, " 2 BYE"}};
    for (const auto& k : inDialog) {
        ASSERT_FALSE(k.msg.empty()) << k.cseq;
        EXPECT_EQ(tagOf(header(k.msg, "From")), fromTag) << k.msg;
        EXPECT_EQ(toTag(k.msg), toTag(ok)) << k.msg;
        EXPECT_EQ(header(k.msg, "Call-ID"), header(invite, "Call-ID")) << k.msg;
        EXPECT_EQ(header(k.msg, "CSeq"), k.cseq) << k.msg;
        EXPECT_EQ(header(k.msg, "Max-Forwards"), " 70") << k.msg;
        EXPECT_EQ(headers(k.msg, "Route"), route) << k.msg;
    }
}

TEST_F(SipAppDialog, AReliable180IsAcknowledgedAndACallNeverAnsweredIsCanceled)
{
    ASSERT_TRUE(node.start({"--call", "--no-answer", "1"}));
    const std::string heldBefore = heldCalls();
    ASSERT_NE(heldBefore, "");
    simproc::Proc s;
    ASSERT_TRUE(startCallee(s, "call_noanswer.xml"));
    size_t            m = node.app.mark();
    const std::string id = placeCall(" 100rel");
    ASSERT_NE(id, "");
    const std::string ev = "event call=" + id + " ";
    ASSERT_TRUE(node.app.waitFor(ev + "Terminated", kCallWaitMs, m));
    // The callee checked the PRACK's RAck.
    EXPECT_EQ(finish(s), 0);
    EXPECT_EQ(heldCalls(), heldBefore);
    // No 100 comes in this scenario, so the 180 finds the call still in Trying. The PRACK is
    // answered before the app gives up waiting. The 200 to the CANCEL does not end the call; that
    // takes the 487 to the INVITE itself.
    const std::vector<std::string> want = {
        "trace call=" + id + " RECV state=Trying SIP/2.0 180 Ringing",
        ev + "Accepted state=Early msg=INVITE/180",
        ev + "SubSuccRsp state=Early msg=PRACK/200",
        ev + "NoAnswer state=Early msg=none",
        ev + "SubSuccRsp state=Canceled msg=CANCEL/200",
        ev + "Rejected state=Canceled msg=INVITE/487",
        ev + "Terminated state=Terminated msg=none",
    };
    EXPECT_EQ(callLines(id, m), want);
    std::string cancel;
    for (const std::string& x : logged())
        if (x.rfind("CANCEL ", 0) == 0)
            cancel = x;
    // A CANCEL carries the number of the INVITE it cancels, even though the PRACK sent in between
    // has moved the dialog's own count on.
    EXPECT_EQ(header(cancel, "CSeq"), " 1 CANCEL") << cancel;
}

} // namespace

namespace {

// A received call's lines of the app from the mark on: its events and its
// end, without the call id.
std::vector<std::string> termLines(sipnode::Node& node, size_t from)
{
    // Lines are taken from every call after the mark, not from one id, so this suits tests with a
    // single call.
    std::vector<std::string> seen;
    node.app.pump();
    for (size_t i = from; i < node.app.lines.size(); i++) {
        const std::string& x = node.app.lines[i];
        for (const char* k : {"event call=", "end call="}) {
            size_t at = x.find(k);
            if (at == std::string::npos)
                continue;
            std::string l = x.substr(at);
            // The id is chosen by the app and not known to the test, so it is cut out: in "event
            // call=7 Ack state=Confirmed" the equals sign is at 10 and the next space at 12, which
            // leaves "event call= Ack state=Confirmed".
            size_t      eq = l.find('='), sp = l.find(' ', eq);
            seen.push_back(l.substr(0, eq + 1) + (sp == std::string::npos ? "" : l.substr(sp)));
        }
    }
    return seen;
}

} // namespace

TEST_F(SipAppDialog, AChallengedCallerIsAnsweredOnceItsCredentialsPass)
{
    // The 200 a while after the 180: the two relays may swap texts sent together.
    ASSERT_TRUE(node.start({"--call", "--answer", "auto", "--answer-after", "500", "--challenge", "alice", "s3cret"}));
    size_t m = node.app.mark();
    ASSERT_EQ(caller("call_auth.xml"), 0);
    ASSERT_TRUE(node.app.waitFor("end call=", kCallWaitMs, m));
    const std::vector<std::string> want = {
        "event call= Initiated state=Proceeding msg=INVITE/0",
        "event call= Authenticated state=Challenging msg=INVITE/0",
        "event call= Ack state=Confirmed msg=ACK/0",
        "event call= Released state=Released msg=BYE/0",
        "event call= Terminated state=Terminated msg=none",
        "end call= cause=Bye loc=Remote",
    };
    EXPECT_EQ(termLines(node, m), want);
    // The manager's 100 answers the INVITE with credentials.
    std::vector<std::string> rsp;
    // Takes the three digits after "SIP/2.0 " and appends the CSeq value with its leading space,
    // as in "401" + " 1 INVITE".
    for (const std::string& x : logged())
        if (x.rfind("SIP/2.0 ", 0) == 0)
            rsp.push_back(x.substr(8, 3) + header(x, "CSeq"));
    // Sorting makes the check independent of the order of arrival, while a repeated or missing
    // response still fails it.
    std::sort(rsp.begin(), rsp.end());
    const std::vector<std::string> wantRsp = {"100 1 INVITE", "100 2 INVITE", "180 2 INVITE",
                                              "200 2 INVITE", "200 3 BYE",    "401 1 INVITE"};
    EXPECT_EQ(rsp, wantRsp);
}

TEST_F(SipAppDialog, ACallerWhoseCredentialsAlwaysFailIsRefused403AfterTheFourthChallenge)
{
    ASSERT_TRUE(node.start({"--call", "--answer", "auto", "--challenge", "alice", "s3cret"}));
    size_t m = node.app.mark();
    ASSERT_EQ(caller("call_auth_bad.xml"), 0);
    ASSERT_TRUE(node.app.waitFor("end call=", kCallWaitMs, m));
    const std::string failed = "event call= AuthFailed state=Challenging msg=INVITE/0";
    // Three failures are reported before the end, and no Authenticated event among them. The end
    // is Local because the app gives up the call, whereas a BYE or CANCEL from the caller ends it
    // as Remote.
    const std::vector<std::string> want = {
        "event call= Initiated state=Proceeding msg=INVITE/0", failed, failed, failed,
        "event call= Terminated state=Terminated msg=none", "end call= cause=MaxAuthCntReached loc=Local",
    };
    EXPECT_EQ(termLines(node, m), want);
}

TEST_F(SipAppDialog, ACanceledCallGetsTheUsers200And487AndEndsAtTheAck)
{
    // The call has to be still unanswered when the CANCEL comes, so this test uses "ring" where
    // the others use "auto".
    ASSERT_TRUE(node.start({"--call", "--answer", "ring", "--cancel-200", "user"}));
    size_t m = node.app.mark();
    ASSERT_EQ(caller("call_cancel.xml"), 0);
    ASSERT_TRUE(node.app.waitFor("end call=", kCallWaitMs, m));
    const std::vector<std::string> want = {
        "event call= Initiated state=Proceeding msg=INVITE/0",
        "event call= Canceled state=Canceled msg=CANCEL/0",
        "event call= Terminated state=Terminated msg=none",
        "end call= cause=Cancel loc=Remote",
    };
    EXPECT_EQ(termLines(node, m), want);
}

TEST_F(SipAppDialog, ACallerThatNeverPracksGets500FromTheCallManager)
{
    // Runs the same SIPp scenario as the dialog layer's test without a PRACK, so the caller must
    // see the same outcome when the call manager handles the call.
    ASSERT_TRUE(node.start({"--call", "--100rel", "--answer", "auto"}));
    node.app.send("timers 500 4000 500 32000 32000 2000");
    ASSERT_TRUE(node.app.waitFor("ok timers", sipnode::kWaitMs));
    size_t m = node.app.mark();
    ASSERT_EQ(caller("dlg_noprack.xml"), 0);
    ASSERT_TRUE(node.app.waitFor("end call=", kCallWaitMs, m));
    // Told first, the app leaves the INVITE to the call manager's 500.
    const std::vector<std::string> want = {
        "event call= Initiated state=Proceeding msg=INVITE/0",
        "event call= NoPrack state=Early msg=none",
        "event call= Terminated state=Terminated msg=none",
        "end call= cause=No_prack loc=Local",
    };
    EXPECT_EQ(termLines(node, m), want);
}
