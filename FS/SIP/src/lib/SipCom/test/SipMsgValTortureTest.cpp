// The RFC 4475 torture messages through the whole receive path of a relay
// entity, over UDP, with the Max-Forwards, URI-scheme and Content-Length
// checks on and the stray non-2xx ACK of the call model: how each one ends.
#include "SipTrsTestUtil.h"

#include "FS/SIP/SipCom/SipMsgValCheck.h"
#include "UDnsName.h"
#include "ULogTallyClock.h"

#include <cstring>
#include <fstream>
#include <iterator>

using namespace siptest;

namespace {

enum class End {
    Delivered,   // the SIP user gets it; nothing is sent
    Answered,    // the stack answers it by itself; the user sees nothing
    Refused,     // the decoder refuses it: decode-failure handler, counter
    ViaDrop,     // decoded, dropped for its top Via
    Dropped,     // decoded, then dropped with a log line: a response nobody
                 // waits for
    Oversize,    // too large for the store: decode-failure handler, counter,
                 // and the stack's 513
    Malformed,   // the decoder refuses it: decode-failure handler, counter,
                 // and the stack's 400 naming what its lines show wrong
};

struct Case {
    const char* file;
    End         end;
    int         code;                // the answer's status
    const char* logged = nullptr;    // the MIN line of the tally that counts it
    const char* reason = nullptr;    // the answer's reason phrase
    bool        bound = false;       // counted as refused at a bound
};

// RFC sections: 3.1.1 valid, 3.1.2 invalid, 3.2 transaction, 3.3
// application layer, 3.4 backward compatibility.
const Case kCases[] = {
    // 3.1.1
    {"wsinv", End::Delivered, 0},
    {"intmeth", End::Answered, 501, "requests answered 501, a method longer than kept"},
    {"esc01", End::Delivered, 0},
    {"escnull", End::Delivered, 0},
    {"esc02", End::Delivered, 0},
    {"lwsdisp", End::Delivered, 0},
    // 34 Via values (32 at most), a 142-character Call-ID (128) and a
    // 156-character From tag (64).
    {"longreq", End::Answered, 500, "requests answered 500, more Via or Record-Route values", "More Than 32 Via Values",
     true},
    {"dblreq", End::Delivered, 0},   // the second request is past the body
    {"semiuri", End::Delivered, 0},
    {"transports", End::Delivered, 0},
    {"multibody01", End::Delivered, 0},
    {"unreason", End::Delivered, 0},  // a 2xx to INVITE goes up without a transaction
    {"noreason", End::Dropped, 0},    // a 100 nobody waits for
    // 3.1.2
    {"badinv01", End::ViaDrop, 0},
    {"clerr", End::Answered, 400},
    {"ncl", End::Answered, 400, nullptr, "Bad Content-Length"},
    {"scalar02", End::Answered, 400, "a value their transaction record cannot keep"},   // CSeq number past 32 bits
    {"scalarlg", End::Dropped, 0},   // a response, CSeq number past 32 bits
    {"quotbal", End::Answered, 400, "a value their transaction record cannot keep"},    // To does not parse
    {"ltgtruri", End::Answered, 400},
    {"lwsruri", End::Answered, 400},
    {"lwsstart", End::Answered, 400},
    {"trws", End::Answered, 400},
    {"escruri", End::Delivered, 0},
    {"baddate", End::Delivered, 0},
    {"regbadct", End::Delivered, 0},
    {"badaddr", End::Answered, 400, "a value their transaction record cannot keep"},    // To does not parse
    {"baddn", End::Malformed, 400, nullptr, "Bad Display Name in From"},
    {"badvers", End::Answered, 505},
    {"mismatch01", End::Answered, 400, nullptr, "CSeq Method Does Not Match"},
    {"mismatch02", End::Answered, 400, nullptr, "CSeq Method Does Not Match"},
    {"bigcode", End::Dropped, 0},    // a status code of ten digits
    // 3.2
    {"badbranch", End::Delivered, 0},
    // 3.3
    {"insuf", End::Malformed, 400, nullptr, "Missing Call-ID, From, To"},
    {"unkscm", End::Answered, 416},
    {"novelsc", End::Answered, 416},
    {"unksm2", End::Answered, 400, "a value their transaction record cannot keep"},     // To of scheme http
    {"bext01", End::Delivered, 0},
    {"invut", End::Delivered, 0},
    {"regaut01", End::Delivered, 0},
    {"multi01", End::Malformed, 400, nullptr, "Multiple Call-ID Values"},
    {"mcl01", End::Malformed, 400, nullptr, "Multiple Content-Length Values"},
    {"bcast", End::Delivered, 0},
    {"zeromf", End::Delivered, 0},   // OPTIONS passes with Max-Forwards 0
    {"cparam01", End::Delivered, 0},
    {"cparam02", End::Delivered, 0},
    {"regescrt", End::Delivered, 0},
    {"sdp01", End::Delivered, 0},
    // 3.4
    {"inv2543", End::Delivered, 0},
};

// Requests at the limits of the store and the transaction records, made
// here: n Via values, n extension headers beside Max-Forwards, one header
// value of n characters. What the store holds depends on all the headers.
std::string madeRequest(const std::string& extraVias, const std::string& extra)
{
    return "MESSAGE sip:bob@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.1.2.3:5070;branch=z9hG4bKmade\r\n" + extraVias +
           "From: <sip:a@example.com>;tag=1\r\nTo: <sip:bob@example.com>\r\nCall-ID: made@example.com\r\n"
           "CSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContact: <sip:a@10.1.2.3:5070>\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

std::string withNul(const std::string& before, const std::string& after)
{
    return before + '\0' + after;
}

std::string vias(int n)
{
    std::string v;
    for (int i = 1; i < n; i++)
        v += "Via: SIP/2.0/UDP 10.9.9." + std::to_string(i) + ";branch=z9hG4bKv" + std::to_string(i) + "\r\n";
    return madeRequest(v, "");
}

// n Record-Route values of about len characters each.
std::string recordRoutes(int n, size_t len)
{
    std::string r;
    for (int i = 0; i < n; i++) {
        std::string host = "p" + std::to_string(i) + ".example.net";
        r += "Record-Route: <sip:" + std::string(len > host.size() + 12 ? len - host.size() - 12 : 1, 'u') +
             "@" + host + ";lr>\r\n";
    }
    return madeRequest("", r);
}

std::string extHeaders(int n)
{
    std::string e;
    for (int i = 0; i < n; i++)
        e += "X-E" + std::to_string(i) + ": v\r\n";
    return madeRequest("", e);
}

std::string longValue(int n)
{
    return madeRequest("", "Subject: " + std::string(n, 's') + "\r\n");
}

// Without the cookie the key holds Call-ID and tags, in their records.
std::string oldStyle(size_t tagLen, size_t callIdLen)
{
    std::string t = madeRequest("", "");
    t.replace(t.find("z9hG4bKmade"), 11, "old1");
    t.replace(t.find("tag=1"), 5, "tag=" + std::string(tagLen, 't'));
    t.replace(t.find("made@example.com"), 16, std::string(callIdLen, 'c'));
    return t;
}

struct Made {
    std::string name, text;
    Case        c;
};

std::vector<Made> made()
{
    return {
        {"From tag of 64", oldStyle(64, 16), {"", End::Delivered, 0}},
        {"From tag of 65", oldStyle(65, 16), {"", End::Answered, 400, "requests answered 400 for a malformed value"}},
        {"Call-ID of 129", oldStyle(1, 129), {"", End::Answered, 400, "requests answered 400 for a malformed value"}},
        {"32 Via", vias(32), {"", End::Delivered, 0}},
        {"33 Via", vias(33),
         {"", End::Answered, 500, "requests answered 500, more Via or Record-Route values", "More Than 32 Via Values",
          true}},
        {"32 Record-Route", recordRoutes(32, 30), {"", End::Delivered, 0}},
        {"33 Record-Route", recordRoutes(33, 30),
         {"", End::Answered, 500, "requests answered 500, more Via or Record-Route values",
          "More Than 32 Record-Route Values", true}},
        {"a Record-Route of 14000", recordRoutes(1, 14000), {"", End::Delivered, 0}},
        // Held whatever their number, up to a header section the node could
        // send again.
        {"167 extension headers", extHeaders(167), {"", End::Delivered, 0}},
        {"1,400 extension headers", extHeaders(1400), {"", End::Delivered, 0}},
        {"a value of 16000", longValue(16000), {"", End::Delivered, 0}},
        {"a value of 18500", longValue(18500),
         {"", End::Oversize, 513, "requests larger than a message arena, answered 513: 1 ("}},
    };
}

std::string torture(const std::string& file)
{
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/sip-torture/" + file + ".dat",
                    std::ios::binary);
    EXPECT_TRUE(f.good()) << file;
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string statusLine(const std::string& text)
{
    return text.substr(0, text.find("\r\n"));
}

xui32 held()
{
    xui32 h = 99;
    EXPECT_EQ(sipMsgGetHoldNum(&h, nullptr), sipRtn_OK);
    return h;
}

class Torture : public TrsTest {
protected:
    SipTpInfo from = tpInfo(sipProtocol_udp, "10.0.0.1", 5060, "10.1.2.3", 5070);
    // The request checks as the call model sets them, or all off.
    Boolean   checks = uTrue;

    void SetUp() override
    {
        TrsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(fresh());
    }

    // An entity of its own for each message: several of them share a branch
    // and would match one another's transaction.
    void fresh()
    {
        if (ent != nullptr)
            sipTerm(ent);
        ent = nullptr;
        gSent.clear();
        gCalls.clear();
        gDecodeFails.clear();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(sipTpRegCbForDF(ent, onDecodeFail), sipRtn_OK);
        ASSERT_EQ(sipCheckMaxForwards(ent, checks), sipRtn_OK);
        ASSERT_EQ(sipCheckURIScheme(ent, checks), sipRtn_OK);
        ASSERT_EQ(sipCheckContentLength(ent, checks), sipRtn_OK);
        ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(ent, uTrue), sipRtn_OK);
    }

    // How one message ends, against its row.
    void expectEnd(const std::string& text, const Case& c)
    {
        ASSERT_NO_FATAL_FAILURE(fresh());
        ASSERT_FALSE(text.empty());
        // Exactly as long as the text: a read past it is a sanitizer report.
        std::vector<xc8> buf(text.begin(), text.end());
        ULogCapture      log("torture", LOG_MIN, MOD_LIBPS);
        ULogTallyClock   clock;
        SipStatGenValue  before{}, after{};
        ASSERT_EQ(sipGetMsgStatGen(ent, &before, uFalse), sipRtn_OK);
        SipRtn r = sipTpPushMsg(ent, from, buf.data(), (xui32)buf.size());
        ASSERT_EQ(sipGetMsgStatGen(ent, &after, uFalse), sipRtn_OK);
        EXPECT_EQ(std::string(buf.begin(), buf.end()), text);   // input untouched
        EXPECT_EQ(held(), 0u);

        std::vector<UserCall> got = calls('r');
        bool refused = c.end == End::Refused || c.end == End::Oversize || c.end == End::Malformed;
        bool answered = c.end == End::Answered || c.end == End::Oversize || c.end == End::Malformed;
        EXPECT_EQ(gDecodeFails.size(), refused ? 1u : 0u);
        EXPECT_EQ(after.mDecodingFail - before.mDecodingFail, refused ? 1u : 0u);
        EXPECT_EQ(got.size(), c.end == End::Delivered ? 1u : 0u);
        EXPECT_EQ(gSent.size(), answered ? 1u : 0u);
        EXPECT_EQ(ent->mMsgValEntity->mBoundRefused, c.bound ? 1u : 0u);
        if (c.reason != nullptr && gSent.size() == 1) {
            EXPECT_EQ(statusLine(gSent[0].text), "SIP/2.0 " + std::to_string(c.code) + " " + c.reason);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        }
        switch (c.end) {
        case End::Delivered:
            EXPECT_EQ(r, sipRtn_OK);
            if (got.size() == 1) {
                EXPECT_EQ(got[0].text, text);
            }
            break;
        case End::Answered:
        case End::Oversize:
        case End::Malformed:
            EXPECT_EQ(r, sipRtn_OK);
            if (gSent.size() == 1) {
                const std::string& a = gSent[0].text;
                EXPECT_EQ(statusLine(a).substr(0, 12), "SIP/2.0 " + std::to_string(c.code) + " ");
                EXPECT_STREQ(gSent[0].info.mRemoteAddr.mHost.mValue, "10.1.2.3");
                EXPECT_EQ(gSent[0].info.mRemoteAddr.mPort, 5070);
                // A UAS tags every answer but 100.
                size_t to = a.find("\r\nTo: ");
                ASSERT_NE(to, std::string::npos) << a;
                EXPECT_NE(a.substr(to, a.find("\r\n", to + 2) - to).find(";tag="), std::string::npos) << a;
            }
            break;
        case End::Refused:
            EXPECT_EQ(r, sipRtn_DecodeErr);
            if (gDecodeFails.size() == 1) {
                EXPECT_EQ(gDecodeFails[0].text, text);
            }
            break;
        case End::ViaDrop:
            EXPECT_EQ(r, sipRtn_DecodeErr);
            EXPECT_TRUE(log.has("messages without a top Via that reads")) << log.text();
            break;
        case End::Dropped:
            EXPECT_FALSE(log.has("messages without a top Via that reads")) << log.text();
            break;
        }
    }
};

TEST_F(Torture, EachMessageEndsAsItsRowSays)
{
    ASSERT_EQ(std::size(kCases), 49u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(expectEnd(torture(c.file), c));
    }
    for (const Made& m : made()) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(expectEnd(m.text, m.c));
    }
}

// A request whose Via can be read is answered 400 naming its fault, whether
// the decoder refuses it or a check after it does; a well-formed twin goes
// to its user.
TEST_F(Torture, AMalformedRequestIsAnsweredNamingItsFault)
{
    auto edit = [](const std::string& from, const std::string& to) {
        std::string t = madeRequest("", "");
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const Made cases[] = {
        {"CSeq of another method", edit("CSeq: 1 MESSAGE", "CSeq: 1 INVITE"),
         {"", End::Answered, 400, nullptr, "CSeq Method Does Not Match"}},
        {"CSeq method in other letter case", edit("CSeq: 1 MESSAGE", "CSeq: 1 message"),
         {"", End::Answered, 400, nullptr, "CSeq Method Does Not Match"}},
        {"negative Content-Length", edit("Content-Length: 0", "Content-Length: -1"),
         {"", End::Answered, 400, nullptr, "Bad Content-Length"}},
        {"Content-Length not a number", edit("Content-Length: 0", "Content-Length: zero"),
         {"", End::Answered, 400, nullptr, "Bad Content-Length"}},
        {"Contact not readable", edit("<sip:a@10.1.2.3:5070>", "<sip:a@2001:db8::1>"),
         {"", End::Answered, 400, nullptr, "Invalid Contact"}},
        {"Contact of an IPv6 reference", edit("<sip:a@10.1.2.3:5070>", "<sip:a@[2001:db8::1]:5070>"),
         {"", End::Delivered, 0}},
        {"two Content-Length", edit("Content-Length: 0", "Content-Length: 0\r\nl: 0"),
         {"", End::Malformed, 400, nullptr, "Multiple Content-Length Values"}},
        {"two To", edit("To: <sip:bob@example.com>", "To: <sip:bob@example.com>\r\nt: <sip:eve@example.com>"),
         {"", End::Malformed, 400, nullptr, "Multiple To Values"}},
        {"no CSeq", edit("CSeq: 1 MESSAGE\r\n", ""), {"", End::Malformed, 400, nullptr, "Missing CSeq"}},
        {"display name not quoted", edit("To: <sip:bob", "To: Bob, Jr. <sip:bob"),
         {"", End::Answered, 400, nullptr, "Bad Display Name in To"}},
        {"From not readable", edit("From: <sip:a@example.com>", "From: <sip:a@exa mple.com>"),
         {"", End::Answered, 400, nullptr, "Bad From Header"}},
        {"quoted display name", edit("To: <sip:bob", "To: \"Bob, Jr.\" <sip:bob"), {"", End::Delivered, 0}},
        // A NUL byte in a header would be cut by whoever reads it as a C
        // string, so another node would read another value; a body may
        // carry one.
        {"NUL in Call-ID", edit("Call-ID: made", withNul("Call-ID: ma", "de")),
         {"", End::Answered, 400, nullptr, "NUL Byte in Header"}},
        {"NUL in Subject", edit("Max-Forwards: 70", withNul("Max-Forwards: 70\r\nSubject: a", "b")),
         {"", End::Answered, 400, nullptr, "NUL Byte in Header"}},
        {"NUL in the body", edit("Content-Length: 0\r\n\r\n", withNul("Content-Length: 3\r\n\r\na", "b")),
         {"", End::Delivered, 0}},
    };
    for (const Made& m : cases) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(expectEnd(m.text, m.c));
    }
    // A host one past DNS's 253 characters fits no record: the request is
    // refused naming where it stands, the answer going where the request
    // came from when it is the Via's.
    const struct {
        const char* where;
        const char* from;
        const char* to;   // HOST stands for the name
        const char* reason;
        int         code;
    } hosts[] = {
        {"Request-URI", " sip:bob@example.com ", " sip:bob@HOST ", "Request-URI Too Long", 414},
        {"Via", "UDP 10.1.2.3:5070", "UDP HOST:5070", "Bad Via Header", 400},
        {"From", "From: <sip:a@example.com>", "From: <sip:a@HOST>", "Bad From Header", 400},
        {"To", "To: <sip:bob@example.com>", "To: <sip:bob@HOST>", "Bad To Header", 400},
        {"Contact", "<sip:a@10.1.2.3:5070>", "<sip:a@HOST:5070>", "Invalid Contact", 400},
        {"a later Contact", "<sip:a@10.1.2.3:5070>", "<sip:a@10.1.2.3:5070>, <sip:b@HOST>", "Invalid Contact", 400},
    };
    // Without the request checks, the transaction's key or record is the
    // first to read the name.
    for (Boolean on : {uTrue, uFalse}) {
        checks = on;
        for (const char* method : {"MESSAGE", "INVITE", "REGISTER"}) {
            for (const auto& h : hosts) {
                for (size_t len : {253u, 254u}) {
                    std::string to = h.to;
                    to.replace(to.find("HOST"), 4, utDnsName(len));
                    std::string text = edit(h.from, to);
                    for (size_t at = 0; (at = text.find("MESSAGE", at)) != std::string::npos; at += strlen(method))
                        text.replace(at, 7, method);
                    SCOPED_TRACE(std::string(method) + ": a host of " + std::to_string(len) + " in " + h.where +
                                 (on ? "" : ", no checks"));
                    Case c = len == 253 ? Case{"", End::Delivered, 0}
                                        : Case{"", End::Answered, h.code, nullptr, h.reason};
                    ASSERT_NO_FATAL_FAILURE(expectEnd(text, c));
                }
            }
        }
    }
    checks = uTrue;
    // No Via: nowhere to send an answer.
    ASSERT_NO_FATAL_FAILURE(fresh());
    std::string noVia = edit("Via: SIP/2.0/UDP 10.1.2.3:5070;branch=z9hG4bKmade\r\n", "");
    noVia.replace(noVia.find("CSeq: 1 MESSAGE\r\n"), 17, "");
    EXPECT_EQ(push(noVia, from), sipRtn_DecodeErr);
    EXPECT_TRUE(gSent.empty());
}

// The datagram holds two requests: only the first is the message, with the
// empty body its Content-Length announces.
TEST_F(Torture, TheSecondRequestOfADatagramIsNoBody)
{
    ASSERT_EQ(push(torture("dblreq"), from), sipRtn_OK);
    std::vector<UserCall> got = calls('r');
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusLine(got[0].text), "REGISTER sip:example.com SIP/2.0");
    EXPECT_EQ(got[0].body, "");
}

// The top Via's transport may be any token: the request reaches its user
// with the token as it came and the received parameter added.
TEST_F(Torture, ATopViaOfAnyTransportIsDelivered)
{
    for (const char* t : {"WS", "WSS", "TLS-SCTP", "x-new.1"}) {
        SCOPED_TRACE(t);
        ASSERT_NO_FATAL_FAILURE(fresh());
        std::string via = std::string("SIP/2.0/") + t + " client.example.com:8443;branch=z9hG4bKws";
        EXPECT_EQ(push(request("MESSAGE", via), from), sipRtn_OK);
        std::vector<UserCall> got = calls('r');
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].topVia, via + ";received=10.1.2.3");
        EXPECT_TRUE(gSent.empty());
    }
}

// The reason phrases of the answers that are not the validation's usual ones.
TEST_F(Torture, AnotherVersionAndABadRequestLineAreNamedForWhatTheyAre)
{
    struct {
        const char* file;
        const char* status;
    } cases[] = {
        {"badvers", "SIP/2.0 505 Version Not Supported"},
        {"lwsstart", "SIP/2.0 400 Bad Request Line"},
        {"novelsc", "SIP/2.0 416 Unsupported URI Scheme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(fresh());
        std::string text = torture(c.file);
        ASSERT_EQ(push(text, from), sipRtn_OK);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(statusLine(gSent[0].text), c.status);
        EXPECT_NE(gSent[0].text.find("\r\nCall-ID: " + std::string(c.file)), std::string::npos)
            << gSent[0].text;
    }
}

// A start line the grammar refuses shows only after the decode, which keeps
// it raw; ACKs and anything that opens like a status line stay unanswered.
TEST_F(Torture, ARefusedStartLineIsAnsweredOnlyForARequest)
{
    const std::string via = "SIP/2.0/UDP 10.1.2.3:5070;branch=z9hG4bKsl";
    // Only Method SP Request-URI SP SIP-Version reads as a request line: any
    // other blank leaves where its parts end a guess.
    struct {
        std::string startLine;
        bool        answered;
    } cases[] = {
        {"MESSAGE  sip:bob@example.com SIP/2.0", true},
        {" MESSAGE sip:bob@example.com SIP/2.0", true},
        {"\tMESSAGE sip:bob@example.com SIP/2.0", true},
        {"MESSAGE\tsip:bob@example.com\tSIP/2.0", true},
        {"MESSAGE sip:bob@example.com\tSIP/2.0", true},
        {"MESSAGE sip:bob@example.com SIP/2.0 ", true},
        {"ACK  sip:bob@example.com SIP/2.0", false},
        {" ACK sip:bob@example.com SIP/2.0", false},
        {"sip/2.0 2000 OK", false},
        {"SIP/2.0x 200 OK", false},
        {" SIP/2.0 200 OK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startLine);
        ASSERT_NO_FATAL_FAILURE(fresh());
        std::string text = request("MESSAGE", via);
        text.replace(0, text.find("\r\n"), c.startLine);
        EXPECT_EQ(push(text, from), c.answered ? sipRtn_OK : sipRtn_DecodeErr);
        EXPECT_TRUE(gCalls.empty());
        // The decoder refuses a line that opens with a blank.
        EXPECT_EQ(gDecodeFails.size(), c.startLine[0] == ' ' || c.startLine[0] == '\t' ? 1u : 0u);
        ASSERT_EQ(gSent.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(statusLine(gSent[0].text), "SIP/2.0 400 Bad Request Line");
            EXPECT_NE(gSent[0].text.find("\r\nVia: " + via + "\r\n"), std::string::npos);
        }
    }
}

} // namespace
