// SIPp through the distributor stand-in to the subscription manager of
// sip-test-app --reg --subs and its scripted user. A registered UE
// subscribes to "reg" over UDP and over TCP: Event presence gets 489 with
// Allow-Events, Expires 30 gets 423 with Min-Expires; Expires 600 gets 200
// with Expires and Allow-Events, then an active NOTIFY with the UE's
// reginfo; a refresh gets 200 and a NOTIFY; Expires 0 gets 200 and a
// terminating NOTIFY, after which the subscription is gone. As notifier,
// SIPp answers the program's own SUBSCRIBE and notifies it active, then
// terminated, which ends the subscription. Every message dissects as SIP.
#include <algorithm>
#include <string>
#include <vector>

#include "SipAppNode.h"
#include "SipAppRegUtil.h"

namespace {

constexpr char  kUe[] = "ue1";
constexpr xui16 kNotifierPort = 5090;

// The messages of a SIPp log the node sent: SIPp as subscriber receives
// NOTIFYs and the answers to its other requests; as notifier the SUBSCRIBE
// and the answers to its NOTIFYs.
std::vector<std::string> fromNode(const std::vector<std::string>& all, bool sippSubscribes)
{
    std::vector<std::string> out;
    for (const std::string& m : all) {
        const bool toNotify = sipnode::header(m, "CSeq").find(" NOTIFY") != std::string::npos;
        if (m.rfind("SIP/2.0 ", 0) == 0 ? toNotify != sippSubscribes
                                        : m.rfind(sippSubscribes ? "NOTIFY " : "SUBSCRIBE ", 0) == 0)
            out.push_back(m);
    }
    return out;
}

std::string startLineOf(const std::string& m) { return m.substr(0, m.find("\r\n")); }

template <class Base>
class SubsNode : public sipnode::SippTest<Base> {
protected:
    bool startNode()
    {
        return this->node.start({"--reg", "--bindings", "16", "--create", "--no-auth", "--subs", "16"});
    }
    // The id of the subscription a console line of the app names.
    static std::string idIn(const std::string& line) { return simproc::field(" " + line, "id"); }
    // The app's events of one subscription, as "NAME state=STATE ...".
    std::vector<std::string> events(const std::string& id)
    {
        simproc::Proc& app = this->node.app;
        app.pump();
        std::vector<std::string> out;
        const std::string        head = "subs event id=" + id + " ";
        for (const std::string& l : app.lines) {
            size_t at = l.find(head);
            if (at != std::string::npos) {
                std::string e = l.substr(at + head.size());
                out.push_back(e.substr(0, e.find(" msg=")));
            }
        }
        return out;
    }
    // subs-info of an id: its line, or the failure.
    std::string info(const std::string& id)
    {
        simproc::Proc& app = this->node.app;
        size_t         m = app.mark();
        app.send("subs-info " + id);
        if (!app.waitFor("subs-info", sipnode::kWaitMs, m))
            return "";
        return app.find("subs-info", m);
    }
};

class SipAppSubs : public SubsNode<::testing::TestWithParam<const char*>> {};
class SipAppSubsNotifier : public SubsNode<::testing::Test> {};

TEST_P(SipAppSubs, AUeSubscribesToItsRegistrationRefreshesAndEnds)
{
    ASSERT_TRUE(startNode());
    simproc::Proc s;
    ASSERT_TRUE(s.start(regnode::sippArgs(sipp, node.dir, "subs_reg.xml", GetParam(), kUe, "unused")));
    ASSERT_EQ(regnode::finish(s, node.dir), 0);
    const std::vector<std::string> all = sipnode::sippLogged(regnode::runFile(node.dir, "subs_reg.xml", kUe, ".msg"));
    const std::vector<std::string> got = fromNode(all, true);

    // Answers in order, and NOTIFYs in order: an answer and the NOTIFY
    // after it may pass each other on the distributor's links.
    std::vector<std::string> rsps, notifies, codes, states;
    for (const std::string& m : got)
        (m.rfind("SIP/2.0 ", 0) == 0 ? rsps : notifies).push_back(m);
    for (const std::string& m : rsps)
        codes.push_back(startLineOf(m).substr(8, 3) + sipnode::header(m, "CSeq"));
    // An active NOTIFY tells the time left, whole seconds of the 600.
    for (const std::string& m : notifies) {
        std::string       l = sipnode::header(m, "Subscription-State");
        const std::string left = ";expires=";
        if (size_t e = l.find(left); l.rfind(" active", 0) == 0 && e != std::string::npos) {
            const int secs = atoi(l.c_str() + e + left.size());
            EXPECT_TRUE(secs > 500 && secs <= 600) << l;
            l = l.substr(0, e);
        }
        states.push_back(l);
    }
    ASSERT_EQ(codes, (std::vector<std::string>{"200 1 REGISTER", "489 1 SUBSCRIBE", "423 1 SUBSCRIBE",
                                               "200 1 SUBSCRIBE", "200 2 SUBSCRIBE", "200 3 SUBSCRIBE"}));
    ASSERT_EQ(states, (std::vector<std::string>{" active", " active", " terminated;reason=timeout"}));
    EXPECT_EQ(sipnode::header(rsps[1], "Allow-Events"), " reg") << rsps[1];
    EXPECT_EQ(sipnode::header(rsps[2], "Min-Expires"), " 90") << rsps[2];
    for (size_t i : {3, 4}) {
        EXPECT_EQ(sipnode::header(rsps[i], "Expires"), " 600") << rsps[i];
        EXPECT_EQ(sipnode::header(rsps[i], "Allow-Events"), " reg") << rsps[i];
    }
    // The notifier's dialog carries this side's tag from its first answer on.
    const std::string to = sipnode::header(rsps[3], "To");
    ASSERT_NE(to.find(";tag="), std::string::npos) << rsps[3];
    const std::string tag = to.substr(to.find(";tag="));
    for (const std::string& n : notifies) {
        EXPECT_EQ(sipnode::header(n, "Event"), " reg") << n;
        EXPECT_EQ(sipnode::header(n, "Content-Type"), " application/reginfo+xml") << n;
        EXPECT_NE(n.find("aor=\"sip:ue1@ims.test\""), std::string::npos) << n;
        const std::string from = sipnode::header(n, "From");
        EXPECT_EQ(from.substr(from.find(";tag=")), tag) << n;
    }

    // The user heard the subscription through; it is gone after its end.
    const std::string first = node.app.find(" Subscribing state=");
    ASSERT_FALSE(first.empty());
    const std::string id = idIn(first);
    ASSERT_TRUE(node.app.waitFor("subs event id=" + id + " Terminated ", sipnode::kWaitMs));
    const std::vector<std::string> evs = events(id);
    const std::vector<std::string> names = {"Subscribing", "Subscribed",    "NotifyAccepted", "Refreshed",
                                            "Subscribed",  "NotifyAccepted", "Unsubscribing", "NotifyAccepted",
                                            "Terminated"};
    ASSERT_EQ(evs.size(), names.size()) << ::testing::PrintToString(evs);
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(evs[i].substr(0, evs[i].find(' ')), names[i]) << i;
    EXPECT_EQ(evs.back(), "Terminated state=Terminated rsn=Subscriber");
    EXPECT_EQ(info(id), "fail: subs-info " + id + " (NOT EXIST)");

    if (!sipnode::haveDissector())
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/deps.sh installs tshark)";
    sipnode::expectDissected(node.dir, all);
}

// The program subscribes over UDP.
TEST_F(SipAppSubsNotifier, SippNotifiesTheProgramsSubscriptionAndEndsIt)
{
    ASSERT_TRUE(startNode());
    const std::string port = std::to_string(kNotifierPort), msgs = node.dir + "/subs_notifier.msg";
    simproc::Proc     n;
    ASSERT_TRUE(n.start({sipp, "-sf", std::string(SIPP_SCENARIO_DIR) + "/subs_notifier.xml", "-t", "u1", "-p", port,
                         "-m", "1", "-i", "127.0.0.1", "-nostdin", "-timeout", "60s", "-timeout_error", "-trace_err",
                         "-error_file", node.dir + "/subs_notifier.err", "-trace_msg", "-message_file", msgs}));
    size_t m = node.app.mark();
    node.app.send("subscribe sip:ue1@ims.test sip:ue1@127.0.0.1:" + port + " 127.0.0.1:" + port + " 600");
    ASSERT_TRUE(node.app.waitFor("ok subscribe id=", sipnode::kWaitMs, m));
    const std::string id = idIn(node.app.find("ok subscribe id=", m));
    ASSERT_EQ(regnode::finish(n, node.dir), 0);
    ASSERT_TRUE(node.app.waitFor("subs event id=" + id + " Terminated ", sipnode::kWaitMs));

    const std::vector<std::string> all = sipnode::sippLogged(msgs);
    const std::vector<std::string> got = fromNode(all, false);
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
    EXPECT_EQ(startLineOf(got[0]), "SUBSCRIBE sip:ue1@127.0.0.1:" + port + " SIP/2.0");
    EXPECT_EQ(sipnode::header(got[0], "Event"), " reg") << got[0];
    EXPECT_EQ(sipnode::header(got[0], "Expires"), " 600") << got[0];
    EXPECT_EQ(sipnode::header(got[0], "To"), " <sip:ue1@ims.test>") << got[0];
    EXPECT_EQ(sipnode::header(got[1], "CSeq"), " 1 NOTIFY") << got[1];
    EXPECT_EQ(sipnode::header(got[2], "CSeq"), " 2 NOTIFY") << got[2];
    for (size_t i : {1, 2})
        EXPECT_EQ(startLineOf(got[i]), "SIP/2.0 200 OK") << got[i];

    // The 200 and the first NOTIFY may pass each other on the distributor's
    // links; the terminating NOTIFY comes after the first one's answer.
    std::vector<std::string> evs;
    for (const std::string& e : events(id)) {
        size_t st = e.find(" state="), end = e.find(' ', st + 1);
        evs.push_back(e.substr(0, st) + (end == std::string::npos ? "" : e.substr(end)));
    }
    ASSERT_EQ(evs.size(), 4u) << ::testing::PrintToString(evs);
    const std::vector<std::string> first = {"SubsAccepted expires=600", "Notified substate=Active"};
    EXPECT_TRUE(std::is_permutation(evs.begin(), evs.begin() + 2, first.begin())) << ::testing::PrintToString(evs);
    EXPECT_EQ(evs[2], "Notified substate=Terminated");
    EXPECT_EQ(evs[3], "Terminated rsn=Notifier");
    EXPECT_EQ(info(id), "fail: subs-info " + id + " (NOT EXIST)");

    if (!sipnode::haveDissector())
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/deps.sh installs tshark)";
    sipnode::expectDissected(node.dir, all);
}

INSTANTIATE_TEST_SUITE_P(Transport, SipAppSubs, ::testing::Values("u1", "t1"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == "u1" ? std::string("Udp") : std::string("Tcp");
                         });

} // namespace
