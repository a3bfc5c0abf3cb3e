// The validation layer: the switchable request checks in their order, the
// stateless answers sent back over the request's transport, the start-line
// guard and the API of switches, lists and default reasons.
#include "SipTrsTestUtil.h"

#include "FS/SIP/SipCom/SipMsgValCheck.h"

#include <set>

using namespace siptest;

namespace {

// What one validation came to. validate() fills it while a message is being pushed, and check()
// hands the newest one to the test.
struct Checked {
    bool    reached = false;   // passed every check that is on
    SipRtn  rtn = sipRtn_OK;
    // Set when a check refused the request. It does not prove that an answer left: a refused ACK
    // sets it too.
    Boolean sendResp = uFalse;
    std::string body;   // as stored
};
// Grows through a whole test and is emptied only in SetUp, so tests compare its size before and
// after a push to see whether the validation ran.
std::vector<Checked> gChecked;

// Stands where the transaction layer runs the validation on a received
// request, after the transport's own read step.
void validate(SipEntity* pEntity, SipMsgId msgId, SipTpInfo info, xc8* pMsg, xui32 len)
{
    Checked c;
    c.rtn = pEntity->mMsgValEntity->mMsgValCheck(msgId, info, &c.sendResp, pMsg, len);
    // A return of OK is not enough, because a refused and answered request also returns OK; only
    // sendResp tells the two apart.
    c.reached = c.rtn == sipRtn_OK && !c.sendResp;
    // Starts out null so that a message without a body leaves `body` empty.
    SipMsgBody b{nullptr, 0};
    if (sipMsgGetBody(msgId, &b) == sipRtn_OK && b.mValue != nullptr)
        c.body.assign(b.mValue, b.mLength);
    gChecked.push_back(c);
    // This hook takes the place of the layer that would go on with the message, so it has to
    // delete it. The body is copied out before that.
    sipMsgDelete(msgId);
}

// A traced message with its own copy of the text, so a test can compare it after the callback has
// returned.
struct Unusual {
    bool        isSend;
    std::string text;
    SipTpInfo   info;
};
std::vector<Unusual> gUnusual;

// Installed by SetUp as the trace callback. The entries keep the order of the calls, which the
// tests use to tell the request from its answer.
void unusual(SipEntity*, SipTraceInfo t)
{
    gUnusual.push_back({t.mIsSend != uFalse, std::string(t.mEncMsg, t.mEncMsgLen), t.mTpInfo});
}

std::string req(const std::string& method, const std::string& extra = "",
                const std::string& uri = "sip:bob@example.com", const std::string& body = "",
                const std::string& contentLength = "auto")
{
    std::string cl = contentLength == "auto" ? std::to_string(body.size()) : contentLength;
    return method + " " + uri +
           " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKtop\r\n"
           "Via: SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bKbelow\r\n"
           "From: <sip:a@example.com>;tag=1\r\n"
           "To: <sip:bob@example.com>\r\n"
           "Call-ID: c1@example.com\r\n"
           "CSeq: 7 " + method + "\r\n" + extra +
           (cl.empty() ? "" : "Content-Length: " + cl + "\r\n") + "\r\n" + body;
}

std::string statusLine(const std::string& text)
{
    // A text without a line end comes back whole, since find() then gives npos.
    return text.substr(0, text.find("\r\n"));
}

// Every value of a header in an encoded message, in text order.
std::vector<std::string> values(const std::string& text, const std::string& name)
{
    std::vector<std::string> out;
    size_t                   at = 0;
    // The line end before the name and the colon after it make the match exact: "Accept" does not
    // find "Accept-Language". Case matters, and the first line of the text cannot match.
    while ((at = text.find("\r\n" + name + ":", at)) != std::string::npos) {
        // Steps over the line end, the name and the colon: 2 + 2 + 1 = 5 for "To". The search goes
        // on from there, so the line end closing this header can still open the next one.
        at += 2 + name.size() + 1;
        size_t      end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        size_t      from = 0;
        // `<=` lets an empty header value give one empty entry rather than none.
        while (from <= line.size()) {
            // Every comma splits, also one inside quotes or angle brackets, so the helper suits
            // only values that have no comma of their own.
            size_t      comma = line.find(',', from);
            std::string v = line.substr(from, comma == std::string::npos ? std::string::npos
                                                                        : comma - from);
            v.erase(0, v.find_first_not_of(' '));
            v.erase(v.find_last_not_of(' ') + 1);
            out.push_back(v);
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    }
    return out;
}

// One To value: the given one with a tag of the stack's own added.
bool stackTagged(const std::vector<std::string>& to, const std::string& value)
{
    const std::string pre = value + ";tag=";
    // Exactly one To, beginning with the given value, and a tag of at least eight characters.
    if (to.size() != 1 || to[0].compare(0, pre.size(), pre) != 0 || to[0].size() < pre.size() + 8)
        return false;
    // The rest may hold only letters, digits, "-" and "_". A further parameter after the tag would
    // bring in a ";" and fail.
    return to[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
                                   pre.size()) == std::string::npos;
}

// Runs the validation on pushed requests without a transaction layer behind it. A test turns
// switches on, calls check() with a request, and then reads answer() for what was sent back.
class ValTest : public TrsTest {
protected:
    SipMsgValEntity* val = nullptr;
    SipTpInfo        from = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.1.2.3", 5070);

    void SetUp() override
    {
        TrsTest::SetUp();
        gChecked.clear();
        gUnusual.clear();
        start();
        // Has to come after start(), which provides the entity. From here on a received message
        // ends in validate(), so no transaction is made and a repeated request is validated anew.
        ent->mTpEntity->mTpRecvFn = validate;
        val = ent->mMsgValEntity;
        ASSERT_EQ(sipSetUnusualTraceFn(ent, unusual), sipRtn_OK);
    }

    // Pushes one request; the result of its validation.
    Checked check(const std::string& text)
    {
        // Sent and traced messages are dropped before each push, so the results describe this
        // request alone. gChecked is kept and measured by its growth instead.
        gSent.clear();
        gUnusual.clear();
        size_t before = gChecked.size();
        EXPECT_EQ(push(text, from), sipRtn_OK) << text;
        // A message refused before the validation adds no entry. The failure is recorded here, and
        // the empty result keeps the caller from reading an older one.
        if (gChecked.size() != before + 1) {
            ADD_FAILURE() << "not validated: " << text;
            return Checked{};
        }
        return gChecked.back();
    }

    // The one answer the last request got.
    std::string answer()
    {
        // Both none and more than one count as a failure. Call it only after a request that should
        // have been answered.
        if (gSent.size() != 1) {
            ADD_FAILURE() << gSent.size() << " answers";
            return "";
        }
        return gSent[0].text;
    }
};

} // namespace

TEST_F(ValTest, OnlyTheSwitchesTheCallModelTurnsOnAct)
{
    // With no switch on, even spent hops and a scheme the check would refuse go through.
    EXPECT_TRUE(check(req("INVITE", "Max-Forwards: 0\r\n")).reached);
    EXPECT_TRUE(check(req("INVITE", "", "mailto:bob@example.com")).reached);
    EXPECT_TRUE(gSent.empty());

    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipCheckURIScheme(ent, uTrue), sipRtn_OK);
    // A lone zero is refused, also with text after it ("0 x"), but "00" passes, as does a missing
    // header. OPTIONS passes with 0. The mailto row has hops left, so its 416 can come only from
    // the scheme check, which takes tel.
    struct Case {
        std::string method, maxForwards, uri;
        const char* status;   // null: passes
    } cases[] = {
        {"INVITE", "0", "sip:bob@example.com", "SIP/2.0 483 Too Many Hops"},
        {"INVITE", "0 x", "sip:bob@example.com", "SIP/2.0 483 Too Many Hops"},
        {"INVITE", "00", "sip:bob@example.com", nullptr},
        {"INVITE", "1", "sip:bob@example.com", nullptr},
        {"INVITE", "", "sip:bob@example.com", nullptr},
        {"OPTIONS", "0", "sip:bob@example.com", nullptr},
        {"REGISTER", "70", "mailto:bob@example.com", "SIP/2.0 416 Unsupported URI Scheme"},
        {"MESSAGE", "70", "tel:+4930123", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.maxForwards + " " + c.uri);
        std::string extra = c.maxForwards.empty() ? "" : "Max-Forwards: " + c.maxForwards + "\r\n";
        Checked     r = check(req(c.method, extra, c.uri));
        // The same for both outcomes: a refusal that was answered is not an error to the caller.
        EXPECT_EQ(r.rtn, sipRtn_OK);
        if (c.status == nullptr) {
            EXPECT_TRUE(r.reached);
            EXPECT_TRUE(gSent.empty());
            continue;
        }
        EXPECT_TRUE(r.sendResp);
        EXPECT_EQ(statusLine(answer()), c.status);
    }
}

TEST_F(ValTest, AnAnswerLeavesOverTheRequestsTransportCountedAndTraced)
{
    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    // Clears what was counted before, so the figures below are absolute.
    ASSERT_EQ(sipClrMsgStat(ent), sipRtn_OK);
    std::string text = req("INVITE", "Max-Forwards: 0\r\n");
    check(text);
    ASSERT_EQ(gSent.size(), 1u);
    // A reference into gSent, which the next check() empties. It must not be used after the second
    // push.
    const Sent& s = gSent[0];
    EXPECT_STREQ(s.info.mRemoteAddr.mHost.mValue, "10.1.2.3");
    EXPECT_EQ(s.info.mRemoteAddr.mPort, 5070);
    EXPECT_EQ(s.info.mProtocol, sipProtocol_udp);

    SipStatValue stat;
    ASSERT_EQ(sipGetMsgStat(ent, &stat, uFalse), sipRtn_OK);
    // Both indexes start at zero, so the 4xx class of a 483 is at 3.
    EXPECT_EQ(stat.mClsSent[sipMethod_INVITE - 1][3], 1u);
    EXPECT_EQ(stat.mGeneral.mSent, 1u);
    EXPECT_EQ(stat.mGeneral.mRetransS, 0u);

    // The request is traced first and its answer second, each with its full text.
    ASSERT_EQ(gUnusual.size(), 2u);
    EXPECT_FALSE(gUnusual[0].isSend);
    EXPECT_EQ(gUnusual[0].text, text);
    EXPECT_STREQ(gUnusual[0].info.mRemoteAddr.mHost.mValue, "10.1.2.3");
    EXPECT_TRUE(gUnusual[1].isSend);
    EXPECT_EQ(gUnusual[1].text, s.text);

    // Nothing is remembered: the retransmission is answered again.
    check(text);
    EXPECT_EQ(gSent.size(), 1u);
    ASSERT_EQ(sipGetMsgStat(ent, &stat, uFalse), sipRtn_OK);
    // Two, because the earlier read with uFalse left the count standing.
    EXPECT_EQ(stat.mClsSent[sipMethod_INVITE - 1][3], 2u);
}

TEST_F(ValTest, TheFirstFailingCheckDecidesAndAnAckIsNeverAnswered)
{
    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    char tags[] = "100rel";
    ASSERT_EQ(sipCheckRequire(ent, tags, uTrue), sipRtn_OK);
    // Both checks would refuse this one. Max-Forwards comes first, so the answer is the 483 and
    // carries no Unsupported header from the Require check.
    check(req("INVITE", "Max-Forwards: 0\r\nRequire: foo\r\n"));
    EXPECT_EQ(statusLine(answer()), "SIP/2.0 483 Too Many Hops");
    EXPECT_TRUE(values(answer(), "Unsupported").empty());

    // SIP has no response to an ACK. The check still refuses it and sets sendResp, but nothing is
    // sent and only the request is traced.
    Checked r = check(req("ACK", "Max-Forwards: 0\r\n"));
    EXPECT_EQ(r.rtn, sipRtn_OK);
    EXPECT_TRUE(r.sendResp);
    EXPECT_TRUE(gSent.empty());
    ASSERT_EQ(gUnusual.size(), 1u);   // the request only
    EXPECT_FALSE(gUnusual[0].isSend);
}

TEST_F(ValTest, AnswersCopyTheRequestsDialogFieldsAndListWhatFailed)
{
    ASSERT_EQ(sipCheckContentLength(ent, uTrue), sipRtn_OK);
    char tags[] = "100rel,timer";
    ASSERT_EQ(sipCheckRequire(ent, tags, uTrue), sipRtn_OK);

    // 100rel is configured and drops out; foo and bar are left. The answer lists them in reverse,
    // bar before foo.
    check(req("INVITE", "Require: 100rel, foo, bar\r\n"));
    std::string a = answer();
    EXPECT_EQ(statusLine(a), "SIP/2.0 420 Bad Extension");
    EXPECT_EQ(values(a, "Unsupported"), (std::vector<std::string>{"bar", "foo"}));
    EXPECT_TRUE(stackTagged(values(a, "To"), "<sip:bob@example.com>")) << a;
    EXPECT_EQ(values(a, "From"), (std::vector<std::string>{"<sip:a@example.com>;tag=1"}));
    EXPECT_EQ(values(a, "Call-ID"), (std::vector<std::string>{"c1@example.com"}));
    EXPECT_EQ(values(a, "CSeq"), (std::vector<std::string>{"7 INVITE"}));
    EXPECT_EQ(values(a, "Via"),
              (std::vector<std::string>{"SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKtop;received=10.1.2.3",
                                        "SIP/2.0/UDP 10.9.9.9:5060;branch=z9hG4bKbelow"}));
    EXPECT_EQ(a.find("Content-Type"), std::string::npos);

    // Read with the Content-Length check on. The body of five bytes announced as 4 still passes:
    // it was cut to four before the check compared the two. "00" is refused although the body is
    // empty, while a missing header passes.
    struct Case {
        std::string body, contentLength;
        const char* status;
        std::string stored;
    } lengths[] = {
        {"", "0", nullptr, ""},
        {"", "", nullptr, ""},
        {"v=0\r\n", "5", nullptr, "v=0\r\n"},
        // Over UDP the body ends where its Content-Length says.
        {"v=0\r\n", "4", nullptr, "v=0\r"},
        {"", "00", "SIP/2.0 400 Bad Request", ""},
    };
    for (const Case& c : lengths) {
        SCOPED_TRACE("Content-Length " + c.contentLength);
        // A Content-Type goes along only where there is a body to describe.
        std::string extra = c.body.empty() ? "" : "Content-Type: application/sdp\r\n";
        Checked     r = check(req("MESSAGE", extra, "sip:bob@example.com", c.body, c.contentLength));
        if (c.status == nullptr) {
            EXPECT_TRUE(r.reached);
            EXPECT_EQ(r.body, c.stored);
            EXPECT_TRUE(gSent.empty());
        } else {
            EXPECT_EQ(statusLine(answer()), c.status);
        }
    }
}

TEST_F(ValTest, MethodAndBodyAnswersListTheConfiguredValues)
{
    char methods[] = "INVITE, ACK, BYE";
    ASSERT_EQ(sipCheckAllowMethod(ent, methods, uTrue), sipRtn_OK);
    check(req("MESSAGE"));
    EXPECT_EQ(statusLine(answer()), "SIP/2.0 405 Method Not Allowed");
    // The configured methods, again in reverse order.
    EXPECT_EQ(values(answer(), "Allow"), (std::vector<std::string>{"BYE", "ACK", "INVITE"}));
    EXPECT_TRUE(check(req("BYE")).reached);
    EXPECT_TRUE(gSent.empty());
    char two[] = "INVITE,BYE";
    // A new list takes the place of the old one instead of adding to it: ACK is gone from the next
    // Allow.
    ASSERT_EQ(sipCheckAllowMethod(ent, two, uTrue), sipRtn_OK);
    check(req("MESSAGE"));
    EXPECT_EQ(values(answer(), "Allow"), (std::vector<std::string>{"BYE", "INVITE"}));
    // Turned off so that the MESSAGE requests below reach the body checks and do not end in a 405.
    // Turning a check off needs no list.
    ASSERT_EQ(sipCheckAllowMethod(ent, nullptr, uFalse), sipRtn_OK);

    char langs[] = "en, de";
    ASSERT_EQ(sipCheckContentLanguage(ent, langs, uTrue), sipRtn_OK);
    // A request that names no language has nothing to refuse.
    EXPECT_TRUE(check(req("MESSAGE")).reached);
    EXPECT_TRUE(check(req("MESSAGE", "Content-Language: de\r\n")).reached);
    // One language outside the list is enough, even with a configured one beside it.
    check(req("MESSAGE", "Content-Language: de, fr\r\n"));
    EXPECT_EQ(statusLine(answer()), "SIP/2.0 415 Unsupported Media Type");
    EXPECT_EQ(values(answer(), "Accept-Language"), (std::vector<std::string>{"de", "en"}));
    EXPECT_TRUE(values(answer(), "Accept").empty());

    SipContTypeValue types[2] = {{"application", "sdp"}, {"text", "plain"}};
    ASSERT_EQ(sipCheckContentType(ent, types, 2, uTrue), sipRtn_OK);
    // Type and language are both outside their lists. The type is looked at first, so the answer
    // names the accepted types and says nothing about languages.
    check(req("MESSAGE", "Content-Type: application/pidf+xml\r\nContent-Language: fr\r\n",
              "sip:bob@example.com", "x"));
    EXPECT_EQ(statusLine(answer()), "SIP/2.0 415 Unsupported Media Type");
    EXPECT_EQ(values(answer(), "Accept"), (std::vector<std::string>{"text/plain", "application/sdp"}));
    EXPECT_TRUE(values(answer(), "Accept-Language").empty());
    char encs[] = "gzip";
    ASSERT_EQ(sipCheckContentEncoding(ent, encs, uTrue), sipRtn_OK);
    // text/plain is in the type list and there is no Content-Language, so the encoding is the only
    // thing left to fail.
    check(req("MESSAGE", "Content-Type: text/plain\r\nContent-Encoding: br\r\n",
              "sip:bob@example.com", "x"));
    EXPECT_EQ(values(answer(), "Accept-Encoding"), (std::vector<std::string>{"gzip"}));
}

// A configured media type takes a body's type written in any case, and is
// configured in any case itself (RFC 2045 5.1); another type is 415.
TEST_F(ValTest, AConfiguredMediaTypeIsReadInAnyCase)
{
    // Both halves have to match as whole words: SDPX does not pass as sdp, and text/SDP fails on
    // its first half. A parameter such as Boundary=b1 plays no part.
    const struct {
        SipContTypeValue configured;
        const char*      written;
        bool             taken;
    } cases[] = {
        {{"application", "sdp"}, "application/sdp", true},
        {{"application", "sdp"}, "Application/SDP", true},
        {{"application", "sdp"}, "APPLICATION/sdp", true},
        {{"Application", "SDP"}, "application/sdp", true},
        {{"multipart", "mixed"}, "Multipart/Mixed;Boundary=b1", true},
        {{"application", "sdp"}, "Application/SDPX", false},
        {{"application", "sdp"}, "text/SDP", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // Each round configures a single type, replacing the one from the round before.
        SipContTypeValue types[1] = {c.configured};
        ASSERT_EQ(sipCheckContentType(ent, types, 1, uTrue), sipRtn_OK);
        gSent.clear();
        const Checked r =
            check(req("MESSAGE", std::string("Content-Type: ") + c.written + "\r\n", "sip:bob@example.com", "v=0\r\n"));
        EXPECT_EQ(r.reached, c.taken);
        if (c.taken) {
            EXPECT_TRUE(gSent.empty());
        } else {
            EXPECT_EQ(statusLine(answer()), "SIP/2.0 415 Unsupported Media Type");
        }
    }
}

TEST_F(ValTest, HostileRequestsStayWithinTheAnswersBounds)
{
    char tags[] = "100rel";
    ASSERT_EQ(sipCheckRequire(ent, tags, uTrue), sipRtn_OK);
    // Twenty tags, x0 to x19, none of them configured.
    std::string many;
    for (int i = 0; i < 20; i++)
        many += (i ? ", x" : "x") + std::to_string(i);
    check(req("INVITE", "Require: " + many + "\r\n"));
    std::vector<std::string> listed = values(answer(), "Unsupported");
    // The answer stops at sixteen. The first sixteen of the request are kept and listed in
    // reverse, x15 down to x0; x16 to x19 are left out.
    ASSERT_EQ(listed.size(), 16u);
    EXPECT_EQ(listed.front(), "x15");
    EXPECT_EQ(listed.back(), "x0");

    // A To of any length is answered, whole and tagged.
    for (size_t n : {1100u, 8000u}) {
        SCOPED_TRACE(n);
        const std::string to = "<sip:" + std::string(n, 'b') + "@example.com>";
        std::string       longTo = req("INVITE", "Require: foo\r\n");
        longTo.replace(longTo.find("To: <sip:bob@example.com>"), 25, "To: " + to);
        gSent.clear();
        Checked r = check(longTo);
        EXPECT_EQ(r.rtn, sipRtn_OK);
        EXPECT_TRUE(r.sendResp);
        ASSERT_FALSE(gSent.empty());
        EXPECT_EQ(statusLine(answer()), "SIP/2.0 420 Bad Extension");
        const std::vector<std::string> tos = values(answer(), "To");
        ASSERT_EQ(tos.size(), 1u);
        // The extra 5 is the length of ";tag=". The comparison covers the entire long address and
        // the start of the tag, so a shortened To fails.
        EXPECT_EQ(tos[0].compare(0, to.size() + 5, to + ";tag="), 0) << tos[0].substr(0, 80);
    }
}

// The start line the store cannot give: the received text decides. A store
// message without any header stands for it, which also shows the fields an
// answer makes up.
TEST_F(ValTest, AStartLineTheStoreCannotGiveIsAnsweredOnlyForARequest)
{
    // Only a complete request line gets an answer. A status line, an ACK and a line without the
    // SIP version are errors, and nothing is sent for them.
    struct Case {
        std::string text;
        SipRtn      rtn;
        bool        answered;
    } cases[] = {
        {"INVITE sip:b@example.com SIP/2.0\r\n", sipRtn_OK, true},
        {"SIP/2.0 200 OK\r\n", sipRtn_DecodeErr, false},
        {"ACK sip:b@example.com SIP/2.0\r\n", sipRtn_DecodeErr, false},
        {"INVITE x", sipRtn_DecodeErr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        gSent.clear();
        SipMsgId empty = 0;
        ASSERT_EQ(sipMsgCreate(&empty), sipRtn_OK);
        msgs.push_back(empty);
        // Starts as true, so the unanswered cases show that the call clears it.
        Boolean sendResp = uTrue;
        std::string text = c.text;
        // Called directly, not through push(): the message is empty and the start line exists only
        // in the text given beside it.
        EXPECT_EQ(val->mMsgViaCheck(empty, from, text.data(), (xui32)text.size(), &sendResp), c.rtn);
        EXPECT_EQ(sendResp != uFalse, c.answered);
        ASSERT_EQ(gSent.size(), c.answered ? 1u : 0u);
        if (!c.answered)
            continue;
        const std::string& a = gSent[0].text;
        EXPECT_EQ(statusLine(a), "SIP/2.0 400 Bad Request Line");
        EXPECT_EQ(values(a, "From"), (std::vector<std::string>{"<sip:anonymous@anonymous.invalid>"}));
        EXPECT_TRUE(stackTagged(values(a, "To"), "<sip:anonymous@anonymous.invalid>")) << a;
        EXPECT_EQ(values(a, "Call-ID"), (std::vector<std::string>{"invalidcallID"}));
        // Made up like the rest: the method is not taken from the text, although that says INVITE.
        EXPECT_EQ(values(a, "CSeq"), (std::vector<std::string>{"1 UnknownMethod"}));
        EXPECT_TRUE(values(a, "Via").empty());
    }

    // A message without Via is dropped, unanswered.
    gSent.clear();
    // Complete but for the Via, so the missing Via alone decides.
    std::string noVia = "INVITE sip:b@example.com SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\n"
                        "To: <sip:b@x>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n";
    EXPECT_EQ(push(noVia, from), sipRtn_DecodeErr);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(ValTest, ListsSwitchesAndDefaultReasons)
{
    // Too many or too long: refused with the switch and the count unchanged.
    std::string methods33;
    for (int i = 0; i < 33; i++)
        methods33 += (i ? ",M" : "M") + std::to_string(i);
    EXPECT_EQ(sipCheckAllowMethod(ent, methods33.data(), uTrue), sipRtn_InvalidMsgSize);
    // The switch was asked for with uTrue and is still off: a refused list turns nothing on.
    EXPECT_FALSE(val->mMethodChecking);
    EXPECT_EQ(val->mMethodCount, 0u);
    char tags[] = "100rel";
    ASSERT_EQ(sipCheckRequire(ent, tags, uTrue), sipRtn_OK);
    char longTag[] = "timer,abcdefghijklmnop";   // 16 characters
    EXPECT_EQ(sipCheckRequire(ent, longTag, uTrue), sipRtn_InvalidMsgSize);
    EXPECT_TRUE(val->mRequireChecking);
    // The earlier list survives. "timer" was a good entry, but the list is refused as a whole and
    // nothing of it is added.
    EXPECT_EQ(val->mRequireCount, 1u);
    // Fifteen characters are still taken, which puts the bound between this tag and the one
    // before.
    char tag15[] = "abcdefghijklmno";
    EXPECT_EQ(sipCheckProxyRequire(ent, tag15, uTrue), sipRtn_OK);
    // Turning a check on needs a list; a null one is accepted only together with uFalse.
    EXPECT_EQ(sipCheckRequire(ent, nullptr, uTrue), sipRtn_BadArg);

    SipContTypeValue types[11] = {};
    for (SipContTypeValue& t : types) {
        strcpy(t.mType, "text");
        strcpy(t.mSubType, "plain");
    }
    EXPECT_EQ(sipCheckContentType(ent, types, 11, uTrue), sipRtn_InvalidMsgSize);
    EXPECT_FALSE(val->mBodyChecking);
    EXPECT_EQ(val->mContentTypeCount, 0u);
    // "application/" and 20 more: 32 characters, one over an Accept value.
    strcpy(types[1].mType, "application");
    strcpy(types[1].mSubType, "vnd.example.abcdefgh");
    // The first type is valid, yet the count stays 0, as one bad entry refuses the whole list.
    EXPECT_EQ(sipCheckContentType(ent, types, 2, uTrue), sipRtn_InvalidMsgSize);
    EXPECT_EQ(val->mContentTypeCount, 0u);
    // Cuts the last character: 12 + 19 = 31, which fits.
    types[1].mSubType[19] = '\0';
    EXPECT_EQ(sipCheckContentType(ent, types, 2, uTrue), sipRtn_OK);

    // Emptying one body list keeps the check for the others.
    char langs[] = "en";
    ASSERT_EQ(sipCheckContentLanguage(ent, langs, uTrue), sipRtn_OK);
    ASSERT_EQ(sipCheckContentType(ent, nullptr, 0, uFalse), sipRtn_OK);
    // One switch serves the body lists together. The type list is empty now, but the language list
    // still holds "en"; once that goes too, the switch turns off.
    EXPECT_TRUE(val->mBodyChecking);
    ASSERT_EQ(sipCheckContentLanguage(ent, nullptr, uFalse), sipRtn_OK);
    EXPECT_FALSE(val->mBodyChecking);
    // Asked for with uTrue, but a count of 0 is an empty list, so the switch stays off.
    ASSERT_EQ(sipCheckContentType(ent, types, 0, uTrue), sipRtn_OK);
    EXPECT_FALSE(val->mBodyChecking);

    // The calls run while the array is being filled; the loop below only compares what they
    // returned.
    struct {
        SipRtn got;
    } nullEntity[] = {
        {sipCheckURIScheme(nullptr, uTrue)},
        {sipCheckMaxForwards(nullptr, uTrue)},
        {sipCheckContentLength(nullptr, uTrue)},
        {sipCheckAllowMethod(nullptr, tags, uTrue)},
        {sipCheckRequire(nullptr, tags, uTrue)},
        {sipCheckProxyRequire(nullptr, tags, uTrue)},
        {sipCheckContentType(nullptr, types, 1, uTrue)},
        {sipCheckContentLanguage(nullptr, langs, uTrue)},
        {sipCheckContentEncoding(nullptr, langs, uTrue)},
    };
    for (auto& c : nullEntity)
        EXPECT_EQ(c.got, sipRtn_InternalErr);

    std::string r64(64, 'r'), r65(65, 'r');
    // 99 and 700 lie just outside the SIP status codes, and the phrase is one of valid length. The
    // next line turns this round: a valid code with a phrase of 65 characters, one more than is
    // taken.
    EXPECT_EQ(sipSetDftRspReason(ent, 99, r64.data()), sipRtn_InvalParam);
    EXPECT_EQ(sipSetDftRspReason(ent, 700, r64.data()), sipRtn_InvalParam);
    EXPECT_EQ(sipSetDftRspReason(ent, 483, r65.data()), sipRtn_InvalParam);
    // Code 0 gets the same answer as a missing phrase, unlike 99 or 700.
    EXPECT_EQ(sipSetDftRspReason(ent, 0, r64.data()), sipRtn_BadArg);
    EXPECT_EQ(sipSetDftRspReason(ent, 483, nullptr), sipRtn_BadArg);
    ASSERT_EQ(sipSetDftRspReason(ent, 483, r64.data()), sipRtn_OK);
    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    check(req("INVITE", "Max-Forwards: 0\r\n"));
    EXPECT_EQ(statusLine(answer()), "SIP/2.0 483 " + r64);
}

// Through the transaction layer's own receive path: what the checks refuse
// never reaches a SIP user, what they pass does.
TEST_F(TrsTest, ReceivedRequestsPassTheChecksBeforeAnyTransaction)
{
    // The receive function is left as start() sets it, so requests run through the real path and
    // not through validate().
    start();
    SipTpInfo   from = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.1.2.3", 5070);
    std::string spent = req("INVITE", "Max-Forwards: 0\r\n");
    ASSERT_EQ(push(spent, from), sipRtn_OK);
    ASSERT_EQ(calls('r').size(), 1u);   // no check is on yet
    EXPECT_TRUE(gSent.empty());

    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    ASSERT_EQ(sipCheckURIScheme(ent, uTrue), sipRtn_OK);
    gCalls.clear();
    // A new branch makes this a new request. With the old one it would count as a retransmission
    // of the first INVITE, whose transaction still exists.
    std::string again = spent;
    again.replace(again.find("z9hG4bKtop"), 10, "z9hG4bKtwo");
    ASSERT_EQ(push(again, from), sipRtn_OK);
    EXPECT_TRUE(calls('r').empty());
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(statusLine(gSent[0].text), "SIP/2.0 483 Too Many Hops");
    EXPECT_STREQ(gSent[0].info.mRemoteAddr.mHost.mValue, "10.1.2.3");
    xui32 maxTrs = 0, holdTrs = 0, holdKeys = 0;
    ASSERT_EQ(sipTrsGetTrsNum(ent, &maxTrs, &holdTrs, &holdKeys), sipRtn_OK);
    // The refused INVITE was answered without a transaction being made for it.
    EXPECT_EQ(holdTrs, 1u);   // the first INVITE's only

    // A phrase set for a code serves the transaction layer's answers too.
    std::string r64(64, 'r');
    ASSERT_EQ(sipSetDftRspReason(ent, 486, r64.data()), sipRtn_OK);
    gCalls.clear();
    // Max-Forwards is still being checked, but an OPTIONS with 0 passes. It shares the first
    // INVITE's branch, yet its other method gives it a transaction of its own, which the 486 below
    // is made for.
    ASSERT_EQ(push(req("OPTIONS", "Max-Forwards: 0\r\n"), from), sipRtn_OK);
    std::vector<UserCall> got = calls('r');
    ASSERT_EQ(got.size(), 1u);
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(ent, 486, got[0].trsId, &rsp, nullptr), sipRtn_OK);
    msgs.push_back(rsp);
    SipMsgHdrValue sl{nullptr, 0};
    char           name[] = "StartLine";
    ASSERT_EQ(sipMsgGetHdrValue(rsp, name, &sl, 0), sipRtn_OK);
    EXPECT_EQ(std::string(sl.mValue, sl.mLength), "SIP/2.0 486 " + r64);
}

// A datagram holds one message: its body ends where its Content-Length says,
// with the Content-Length check on or off; a stream comes framed already.
TEST_F(ValTest, DatagramBodiesEndWhereTheirContentLengthSays)
{
    // The same addresses as `from` with another protocol, so only datagram against stream makes
    // the difference.
    const SipTpInfo tcp = tpInfo(sipProtocol_tcp, "10.0.0.1", 5060, "10.1.2.3", 5070);
    // A body longer than its length is cut, a shorter one is refused. The length of twenty nines
    // is more than 64 bits hold and must count as too long, not wrap round to a small number. The
    // tcp rows keep their body whole, whatever the header says.
    struct Case {
        const SipTpInfo* over;
        std::string      start, body, contentLength;
        bool             refused;   // a request answered 400, anything else dropped
        std::string      stored;    // the body a passed message keeps
    } cases[] = {
        {&from, "MESSAGE", "v=0\r\nINVITE sip:x SIP/2.0\r\n\r\n", "5", false, "v=0\r\n"},
        {&from, "MESSAGE", "", "0", false, ""},
        {&from, "MESSAGE", "abcd", "10", true, ""},
        {&from, "MESSAGE", "abcd", "99999999999999999999", true, ""},
        {&from, "ACK", "abcd", "10", true, ""},
        // Without a Content-Length the rest of the datagram is the body.
        {&from, "MESSAGE", "abcd", "", false, "abcd"},
        {&tcp, "MESSAGE", "v=0\r\nmore", "5", false, "v=0\r\nmore"},
        {&tcp, "MESSAGE", "abcd", "10", false, "abcd"},
    };
    // Two rounds with the same expectations for UDP: the cut and the refusal do not depend on the
    // switch.
    for (Boolean clCheck : {uFalse, uTrue}) {
        ASSERT_EQ(sipCheckContentLength(ent, clCheck), sipRtn_OK);
        for (const Case& c : cases) {
            // The check itself still refuses what a stream brings unmatched.
            if (clCheck && c.over == &tcp)
                continue;
            SCOPED_TRACE(c.start + " Content-Length " + c.contentLength + (c.over == &tcp ? " tcp" : " udp") +
                         (clCheck ? " checked" : ""));
            gSent.clear();
            size_t      before = gChecked.size();
            std::string extra = c.body.empty() ? "" : "Content-Type: text/plain\r\n";
            // push() reports an error only for the refused ACK. A refused request that got its 400
            // counts as dealt with and returns OK.
            SipRtn      want = c.refused && c.start == "ACK" ? sipRtn_DecodeErr : sipRtn_OK;
            EXPECT_EQ(push(req(c.start, extra, "sip:bob@example.com", c.body, c.contentLength), *c.over), want);
            // The refusal comes before the validation hook, so a refused message adds no entry.
            ASSERT_EQ(gChecked.size(), before + (c.refused ? 0 : 1));
            if (!c.refused) {
                EXPECT_TRUE(gChecked.back().reached);
                EXPECT_EQ(gChecked.back().body, c.stored);
                EXPECT_TRUE(gSent.empty());
            } else if (c.start == "ACK") {
                EXPECT_TRUE(gSent.empty());
            } else {
                EXPECT_EQ(statusLine(answer()), "SIP/2.0 400 Bad Request");
                // The 400 is built from the request's own headers, not from made-up ones.
                EXPECT_EQ(values(answer(), "Call-ID"), (std::vector<std::string>{"c1@example.com"}));
            }
        }
    }
    // A response whose body falls short is lost, never answered.
    gSent.clear();
    size_t      before = gChecked.size();
    std::string rsp = response(200, "MESSAGE", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKr");
    // 17 is the length of "Content-Length: 0". The response now announces ten bytes, and four
    // follow.
    rsp.replace(rsp.find("Content-Length: 0"), 17, "Content-Length: 10");
    EXPECT_EQ(push(rsp + "abcd", from), sipRtn_DecodeErr);
    EXPECT_EQ(gChecked.size(), before);
    EXPECT_TRUE(gSent.empty());
}

// Every automatic answer carries a To tag: the request's own, or one the
// stack makes, a new one each time.
TEST_F(ValTest, EveryAutomaticAnswerTagsAnUntaggedTo)
{
    ASSERT_EQ(sipCheckMaxForwards(ent, uTrue), sipRtn_OK);
    // `tagged` tells whether the To header itself has a tag. One inside the angle brackets belongs
    // to the URI, one in the quoted name is only text, and "ttag" is another parameter, so these
    // three still get a tag from the stack.
    struct Case {
        std::string to;
        bool        tagged;
    } cases[] = {
        {"<sip:bob@example.com>", false},
        {"<sip:bob@example.com>;tag=9", true},
        {"<sip:bob@example.com> ; TAG = 9", true},
        // Without angle brackets every parameter is the header's.
        {"sip:bob@example.com;tag=9", true},
        {"<sip:bob@example.com>;ttag=9", false},
        {"<sip:bob@example.com;tag=9>", false},
        {"\"x;tag=9\" <sip:bob@example.com>", false},
    };
    std::set<std::string> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = req("MESSAGE", "Max-Forwards: 0\r\n");
        text.replace(text.find("To: <sip:bob@example.com>"), 25, "To: " + c.to);
        check(text);
        std::string a = answer();
        EXPECT_EQ(statusLine(a), "SIP/2.0 483 Too Many Hops");
        std::vector<std::string> to = values(a, "To");
        if (c.tagged) {
            // A tagged To comes back character for character, with the spaces and capitals of " ;
            // TAG = 9".
            EXPECT_EQ(to, (std::vector<std::string>{c.to}));
        } else {
            EXPECT_TRUE(stackTagged(to, c.to)) << a;
            // Takes the last ";tag=", because the quoted name and the URI in the cases above hold
            // one as well.
            made.insert(to.empty() ? "" : to[0].substr(to[0].rfind(";tag=")));
        }
    }
    // Four of the cases have no tag of their own. A set drops duplicates, so a size of 4 means
    // that no made tag was used twice.
    EXPECT_EQ(made.size(), 4u);
}
