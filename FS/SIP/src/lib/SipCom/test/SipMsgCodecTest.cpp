// Whole messages: decode, encode, raw header access, body and packed records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FS/SIP/SipCom/SipMsg.h"
#include "FS/SIP/SipCom/SipMsgParser.h"
#include "UAllocCount.h"
#include "UTestSupport.h"
#include "ULogTallyClock.h"

namespace {

// The text with nothing after it, so that ASan sees a read past its end.
struct Exact {
    // Copies the text into a heap block of its exact size with no NUL after it: "abc" gets 3
    // bytes. An empty text still gets one byte, so get() is a real pointer while len() is 0, which
    // keeps the empty case apart from the null pointer case.
    explicit Exact(const std::string& s) : n(s.size()), p(new xc8[s.empty() ? 1 : s.size()])
    {
        memcpy(p.get(), s.data(), s.size());
    }
    xc8*                   get() { return p.get(); }
    xui32                  len() const { return (xui32)n; }
    size_t                 n;
    // Unique ownership makes an Exact movable but not copyable. A move hands over the same heap
    // block, so message bodies that point into it stay valid when a vector of these relocates its
    // elements.
    std::unique_ptr<xc8[]> p;
};

// Counts the messages the current store holds. The start value of 99 makes a call that fails to
// write its result show up as a wrong count rather than as an empty store. The null second
// argument leaves out the total of slots.
xui32 held()
{
    xui32 h = 99;
    EXPECT_EQ(sipMsgGetHoldNum(&h, nullptr), sipRtn_OK);
    return h;
}

// Takes the text by reference because a decoded body keeps pointing into it: the Exact must
// outlive each use of the body through the returned id. The tests therefore keep a separate Exact
// for each message that is alive.
SipRtn decode(Exact& t, SipMsgId* id) { return sipMsgDecode(id, t.get(), t.len()); }

// Encodes into a scratch buffer and returns a copy of the text, or an empty string on failure, so
// a comparison with "" is a check for success. The code itself goes out through r when the caller
// asks for it.
std::string encode(SipMsgId id, SipRtn* r = nullptr)
{
    // More than the 65535 octets of the largest text the tests decode, so a failure seen through
    // this helper does not come from a short buffer. EncodeBufferEdges calls sipMsgEncode itself
    // to test the short ones.
    std::vector<xc8> buf(70000);
    xui32            n = 0;
    SipRtn           rr = sipMsgEncode(id, buf.data(), (xui32)buf.size(), &n);
    if (r != nullptr)
        *r = rr;
    return rr == sipRtn_OK ? std::string(buf.data(), n) : std::string();
}

std::string get(SipMsgId id, const char* name, xui32 idx = 0, SipRtn* r = nullptr)
{
    SipMsgHdrValue v{};
    // The interface takes a pointer to non-const characters, so the name is passed from a local
    // copy instead of casting the caller's constant.
    std::string    n(name);
    SipRtn         rr = sipMsgGetHdrValue(id, n.data(), &v, idx);
    if (r != nullptr)
        *r = rr;
    return rr == sipRtn_OK ? std::string(v.mValue, v.mLength) : std::string("<none>");
}

// Reaches behind the id interface to the store's own object, for checks on slots, blocks and cache
// bits. The pointer belongs to the store, which may reuse the object for another message once this
// one is deleted.
SipMsg* msgOf(SipMsgId id)
{
    SipMsg* m = nullptr;
    EXPECT_EQ(SipMsgFactory::sGetInstance()->mFindMsg(id, &m), sipRtn_OK);
    return m;
}

// fn(index, slot) for each slot in use, in first-insertion order.
template <typename F>
void forEachSlot(SipMsg* m, F fn)
{
    // mUsedHeader lists registry indexes in the order the slots were first filled, and mFindHeader
    // turns each into its slot. A header whose values were all deleted can still be listed, so fn
    // has to cope with a null mHead.
    for (xui32 i = 0; i < m->mUsedHeaderNum; i++)
        if (SipMsgHeader* h = m->mFindHeader(m->mUsedHeader[i]))
            fn(m->mUsedHeader[i], h);
}

// Everything the message holds, in its order: named headers by first
// insertion, unregistered headers, body.
std::string contents(SipMsgId id)
{
    // Builds one string that two messages can be compared by. It holds texts and order but no
    // indexes, ids or addresses, so a message and its decoded encoding can match. slots() adds the
    // store's own numbers where those must match as well.
    SipMsg*     m = msgOf(id);
    std::string s;
    forEachSlot(m, [&](xui32, SipMsgHeader* h) {
        for (SipMsgHdrValueCons* c = h->mHead; c != nullptr; c = c->mNext)
            s += std::string(h->mHeader) + "=" + std::string(c->mValue.mValue, c->mValue.mLength) + "\n";
    });
    // Unregistered headers have no slot; they hang on an untyped list pointer, hence the cast. The
    // "ext " prefix keeps such a header from comparing equal to a registered one with the same
    // name and value.
    for (auto* e = static_cast<FS_ExtHdrList_*>(m->mExtHdrList); e != nullptr; e = e->next)
        s += std::string("ext ") + e->value.mHdrName + "=" +
             std::string(e->value.mHdrValue.value, e->value.mHdrValue.length) + "\n";
    // A null body and an empty one both give "body=". A test that must tell the two apart looks at
    // the pointer from sipMsgGetBody.
    s += "body=" + (m->mBody.mValue ? std::string(m->mBody.mValue, m->mBody.mLength) : std::string()) + "\n";
    return s;
}

// Each test starts on a store of its own; the old one stays reachable.
class SipMsgCodec : public ::testing::Test {
protected:
    // Clearing sFactory makes sGetInstance build a fresh store, so registry additions, pool steps
    // and counters changed by one test do not reach the next. The old stores are kept in a vector
    // that is itself never freed, so a leak checker still finds them reachable.
    void SetUp() override
    {
        static auto* retired = new std::vector<SipMsgFactory*>;
        if (SipMsgFactory::sFactory != nullptr)
            retired->push_back(SipMsgFactory::sFactory);
        SipMsgFactory::sFactory = nullptr;
        ASSERT_NE(SipMsgFactory::sGetInstance(), nullptr);
    }
    // Each test has to delete every message it made. An ASSERT that leaves a test early can skip
    // those deletes, so a failure here next to another one is often just its consequence.
    void TearDown() override { EXPECT_EQ(held(), 0u); }
};

// --- Decode and encode ---------------------------------------------------------------

TEST_F(SipMsgCodec, RoundTripPutsHeadersInTheStoreOrder)
{
    // The headers come in an order unlike the store's, with compact names (i, v), odd letter case,
    // a repeated single-value header and lists spread over several lines, so that each of these
    // has to be undone or kept by the decode and encode below.
    Exact in(
        "INVITE sip:bob@b.example SIP/2.0\r\n"
        "X-Foo: z\r\n"
        "Supported: 100rel,timer\r\n"
        "max-forwards: 5\r\n"
        "Max-Forwards: 70\r\n"
        "EVENT: x\r\n"
        "event: y\r\n"
        "Content-Type: application/sdp\r\n"
        "Record-Route: <sip:p1;lr>\r\n"
        "Route: <sip:r1;lr>\r\n"
        "Contact: <sip:a@h>\r\n"
        "i: call1\r\n"
        "CSeq: 1 INVITE\r\n"
        "v: SIP/2.0/UDP h1;branch=z9hG4bKa\r\n"
        "Via: SIP/2.0/UDP h2;branch=z9hG4bKb\r\n"
        "From: <sip:a@a.example>;tag=1\r\n"
        "To: <sip:bob@b.example>\r\n"
        "Expires: 60\r\n"
        "Reason: SIP;cause=200\r\n"
        "Reason: Q.850;cause=16\r\n"
        "Content-Length: 4\r\n"
        "\r\n"
        "abcd");
    SipMsgId id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    // What changes: i and v come back as Call-ID and Via, the two Via lines and the two Reason
    // lines are joined, the second Max-Forwards is dropped, and the unregistered X-Foo goes last
    // although it came first. EVENT becomes Event, while "event" matches a name of its own and
    // keeps a separate line.
    EXPECT_EQ(encode(id), "INVITE sip:bob@b.example SIP/2.0\r\n"
                          "To: <sip:bob@b.example>\r\n"
                          "From: <sip:a@a.example>;tag=1\r\n"
                          "CSeq: 1 INVITE\r\n"
                          "Call-ID: call1\r\n"
                          "Via: SIP/2.0/UDP h1;branch=z9hG4bKa, SIP/2.0/UDP h2;branch=z9hG4bKb\r\n"
                          "Contact: <sip:a@h>\r\n"
                          "Route: <sip:r1;lr>\r\n"
                          "Record-Route: <sip:p1;lr>\r\n"
                          "Reason: SIP;cause=200,Q.850;cause=16\r\n"
                          "Expires: 60\r\n"
                          "Content-Type: application/sdp\r\n"
                          "Content-Length: 4\r\n"
                          "Supported: 100rel,timer\r\n"
                          "Max-Forwards: 5\r\n"
                          "Event: x\r\n"
                          "event: y\r\n"
                          "X-Foo: z\r\n"
                          "\r\n"
                          "abcd");
    // Names from code stay exact; received ones were folded when filed.
    EXPECT_EQ(get(id, "Max-Forwards"), "5");
    // Starts at 9 so that the 1 must have been written by the call. One value remains of the two
    // Max-Forwards lines: the first one filed, 5.
    xui32 n = 9;
    EXPECT_EQ(sipMsgGetHdrValueCount(id, const_cast<xc8*>("Max-Forwards"), &n), sipRtn_OK);
    EXPECT_EQ(n, 1u);
    SipRtn r;
    get(id, "max-forwards", 0, &r);
    // A lookup through the interface does not fold case, so "max-forwards" gets the same answer as
    // the unregistered X-Foo: BadArg, not NotExist.
    EXPECT_EQ(r, sipRtn_BadArg);
    get(id, "X-Foo", 0, &r);
    EXPECT_EQ(r, sipRtn_BadArg);
    EXPECT_EQ(get(id, "Event"), "x");
    EXPECT_EQ(get(id, "event"), "y");
    // The start line is filed like a header value under the name StartLine, so the raw calls can
    // read, change and delete it too.
    EXPECT_EQ(get(id, "StartLine"), "INVITE sip:bob@b.example SIP/2.0");
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
}

// Encoding reorders headers and tidies lists, so the output cannot be compared with the input
// text. Instead the output is decoded again and the two messages are compared, and a second
// encoding must equal the first: one pass reaches a fixed point.
TEST_F(SipMsgCodec, ImsRegisterRoundTripsAndDecodesToTheSameValues)
{
    Exact in(
        "REGISTER sip:ims.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP [2001:db8::1]:5060;branch=z9hG4bKnashds7\r\n"
        "Max-Forwards: 70\r\n"
        "P-Access-Network-Info: 3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=001010001\r\n"
        "P-Visited-Network-ID: \"Visited\"\r\n"
        "Path: <sip:term@pcscf.example.com;lr>\r\n"
        "Require: path\r\n"
        "Supported: path, gruu\r\n"
        "From: <sip:user@ims.example.com>;tag=4fa3\r\n"
        "To: <sip:user@ims.example.com>\r\n"
        "Call-ID: apb03a0s09dkjdfglkj49111\r\n"
        "Authorization: Digest username=\"user@ims.example.com\", realm=\"ims.example.com\", "
        "nonce=\"A34Cm+Fva37UYWpGNB34JP\", algorithm=AKAv1-MD5, uri=\"sip:ims.example.com\", "
        "response=\"6629fae49393a05397450978507c4ef1\"\r\n"
        "CSeq: 2 REGISTER\r\n"
        "Contact: <sip:[2001:db8::1]:5060>;expires=600000\r\n"
        "Expires: 600000\r\n"
        "Content-Length: 0\r\n"
        "\r\n");
    SipMsgId id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    std::string enc = encode(id);
    ASSERT_NE(enc, "");
    // The second message needs its own exact copy of the encoded text, because its body pointer
    // refers to this buffer and not to the string enc.
    Exact again(enc);
    SipMsgId id2 = 0;
    ASSERT_EQ(decode(again, &id2), sipRtn_OK);
    EXPECT_EQ(contents(id2), contents(id));
    EXPECT_EQ(encode(id2), enc);
    EXPECT_NE(enc.find("Supported: path,gruu\r\n"), std::string::npos) << enc;
    EXPECT_NE(enc.find("P-Visited-Network-ID: \"Visited\"\r\n"), std::string::npos);
    sipMsgDelete(id);
    sipMsgDelete(id2);
}

TEST_F(SipMsgCodec, BodyPointsIntoTheCallersText)
{
    const std::string head = "MESSAGE sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\n"
                             "Call-ID: m1\r\nCSeq: 1 MESSAGE\r\n\r\n";
    Exact in(head + "hello");
    SipMsgId id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    SipMsgBody b{};
    ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);
    // Comparing addresses and not texts shows that decoding does not copy the body: it starts
    // right after the blank line in the caller's buffer. The caller must keep that buffer as long
    // as the message's body is used.
    EXPECT_EQ(b.mValue, in.get() + head.size());
    EXPECT_EQ(b.mLength, 5u);
    sipMsgDelete(id);

    Exact bare(head);
    ASSERT_EQ(decode(bare, &id), sipRtn_OK);
    ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);
    // With nothing after the blank line the body is a non-null pointer to the end of the text with
    // length 0. It must not be read through; a test for "no body" has to use the length.
    EXPECT_EQ(b.mValue, bare.get() + head.size());
    EXPECT_EQ(b.mLength, 0u);
    // A decoded message without Content-Length is written back without one. This differs from a
    // message built by insertions, where the encoder adds "Content-Length: 0", as
    // BuiltMessageGrowsIntoASecondBlock shows.
    EXPECT_EQ(encode(id), "MESSAGE sip:b@x SIP/2.0\r\nTo: <sip:b@x>\r\nFrom: <sip:a@x>;tag=1\r\nCSeq: 1 MESSAGE\r\n"
                          "Call-ID: m1\r\n\r\n");
    sipMsgDelete(id);
}

// Each refusal must give its own code and leave nothing in the store, so a stream of bad texts
// cannot use up slots. DecodeErr stands for a text that cannot be read as a message, NotAlloc for
// one whose headers do not fit.
TEST_F(SipMsgCodec, RefusedTextsLeaveNoMessage)
{
    const std::string head = "OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\n"
                             "Call-ID: o1\r\nCSeq: 1 OPTIONS\r\n";
    // The grammar's result and the filed copies share the arena: a head of
    // 20 KB parses, but its copies do not fit.
    auto big = [](int n) {
        // Each line is about 1011 bytes: name and colon, 1000 letters and the line end. Twenty of
        // them make some 20 KB and are refused; the ten used after the loop make about 10 KB and
        // decode.
        std::string s;
        for (int i = 0; i < n; i++)
            s += "X-Big-" + std::to_string(i) + ": " + std::string(1000, 'a' + i % 26) + "\r\n";
        return s;
    };
    // Cut to exactly 65536 bytes, one more than the 65535 that TextsNearTheLimitsDecodeAndEncode
    // shows being accepted.
    std::string huge = head + "X-Pad: " + std::string(65536, 'p');
    huge.resize(65536);

    struct Case {
        const char* what;
        std::string text;
        bool        nullText;
        SipRtn      rtn;
    } cases[] = {
        {"not SIP", "this is not SIP\r\n\r\n", false, sipRtn_DecodeErr},
        {"no To", "OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>\r\nCall-ID: o\r\nCSeq: 1 OPTIONS\r\n\r\n", false,
         sipRtn_DecodeErr},
        {"null", "x", true, sipRtn_DecodeErr},
        {"empty", "", false, sipRtn_DecodeErr},
        {"65536 bytes", huge, false, sipRtn_DecodeErr},
        {"filing overflows the arena", head + big(20) + "\r\n", false, sipRtn_NotAlloc},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact    t(c.text);
        SipMsgId id = 0;
        // Calls sipMsgDecode directly because the helper cannot pass a null text. The null case
        // still gives a length of 1, so it is the pointer that is refused and not an empty length.
        EXPECT_EQ(sipMsgDecode(&id, c.nullText ? nullptr : t.get(), t.len()), c.rtn);
        EXPECT_EQ(held(), 0u);
    }
    // The same head with room to spare decodes.
    Exact ok(head + big(10) + "\r\n");
    SipMsgId id = 0;
    ASSERT_EQ(decode(ok, &id), sipRtn_OK);
    sipMsgDelete(id);
}

// The head is already in the store's order, so encoding must give it back byte for byte and the
// needed buffer size is known exactly. The rule checked: a message without a body needs one byte
// more than its text, for a NUL; one with a body does not.
TEST_F(SipMsgCodec, EncodeBufferEdges)
{
    const std::string head = "MESSAGE sip:b@x SIP/2.0\r\nTo: <sip:b@x>\r\nFrom: <sip:a@x>;tag=1\r\n"
                             "CSeq: 1 MESSAGE\r\nCall-ID: m1\r\n\r\n";
    // The head is 95 bytes. Without a body a buffer of 96 is enough and 95 overflows, though the
    // text itself would fit. With the ten byte body the text is 105 bytes: 105 is enough and 104
    // overflows.
    for (const std::string& body : {std::string(), std::string("0123456789")}) {
        SCOPED_TRACE(body.size());
        Exact    in(head + body);
        SipMsgId id = 0;
        ASSERT_EQ(decode(in, &id), sipRtn_OK);
        struct Case {
            size_t len;
            SipRtn rtn;
        } cases[] = {
            {head.size() + body.size() + 1, sipRtn_OK},
            {head.size() + body.size(), body.empty() ? sipRtn_BuffOverflow : sipRtn_OK},
            {head.size() + body.size() - 1, sipRtn_BuffOverflow},
            {head.size(), sipRtn_BuffOverflow},
            {10, sipRtn_BuffOverflow},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.len);
            // One byte more than the encoder is told about, filled with '#'. That last byte must
            // survive success and failure alike, which catches a NUL written just behind the given
            // length.
            std::vector<xc8> buf(c.len + 1, '#');
            xui32            n = 12345;
            EXPECT_EQ(sipMsgEncode(id, buf.data(), (xui32)c.len, &n), c.rtn);
            EXPECT_EQ(buf[c.len], '#');   // nothing past the given length
            if (c.rtn != sipRtn_OK) {
                // On overflow the length output is left as it was, so a caller must look at the
                // return code before using it.
                EXPECT_EQ(n, 12345u);
                continue;
            }
            EXPECT_EQ(std::string(buf.data(), n), head + body);
            if (body.empty()) {
                EXPECT_EQ(buf[n], '\0');
            }
        }
        sipMsgDelete(id);
    }
    xc8   b[8];
    xui32 n = 0;
    // Two kinds of bad id: 0 is refused as a parameter, while a number that no message holds is
    // looked up and not found.
    EXPECT_EQ(sipMsgEncode(0, b, 8, &n), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgEncode(77, b, 8, &n), sipRtn_BadArg);
}

// An empty list value ("Supported:") holds no value to file; it is no
// failure either.
TEST_F(SipMsgCodec, EmptyValuesAndHeadersAddedLater)
{
    // Three headers without a value take three ways: the unregistered X-Empty is kept as a bare
    // name, Subject is filed with an empty value and written with a space after the colon, and
    // Supported, a list, files nothing and so is missing from the output.
    Exact in("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
             "CSeq: 1 OPTIONS\r\nX-Empty:\r\nSubject:\r\nSupported:\r\n\r\n");
    SipMsgId    id = 0;
    // The capture spans the decode and takes warnings and worse. An empty text shows that values
    // left out this way are not reported as trouble.
    ULogCapture live("sipmsg-empty", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, 0xFFFFFFFFu);
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    EXPECT_EQ(live.text(), "");
    SipMsgHdrValue v{const_cast<xc8*>("70"), 2};
    // A header added after decoding goes behind the registered ones already filed but ahead of the
    // unregistered ones, so Max-Forwards is written between Subject and X-Empty.
    ASSERT_EQ(sipMsgAddHdrValue(id, const_cast<xc8*>("Max-Forwards"), v, uTrue), sipRtn_OK);
    EXPECT_EQ(encode(id), "OPTIONS sip:b@x SIP/2.0\r\nTo: <sip:b@x>\r\nFrom: <sip:a@x>;tag=1\r\n"
                          "CSeq: 1 OPTIONS\r\nCall-ID: o1\r\nSubject: \r\nMax-Forwards: 70\r\nX-Empty:\r\n\r\n");
    sipMsgDelete(id);
}

// --- Raw access ------------------------------------------------------------------------

TEST_F(SipMsgCodec, RawAccessByName)
{
    Exact in("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
             "CSeq: 1 OPTIONS\r\nSubject: hi\r\nAccept: a/b\r\n\r\n");
    SipMsgId id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    auto hv = [](const char* s) { return SipMsgHdrValue{const_cast<xc8*>(s), (xui32)strlen(s)}; };
    auto nm = [](const char* s) { return const_cast<xc8*>(s); };
    SipMsgHdrValue v{};
    xui32          n = 0;

    // The calls run while this table is being initialised, one after the other from top to bottom;
    // the loop below just compares codes. A row that changes the message would therefore be seen
    // by the rows after it. BadArg means a name, index or id that cannot be resolved, NotExist a
    // registered header this message does not have.
    struct Case {
        const char* what;
        SipRtn      got;
        SipRtn      want;
    } cases[] = {
        {"unregistered name", sipMsgGetHdrValue(id, nm("X-None"), &v, 0), sipRtn_BadArg},
        {"other letter case", sipMsgGetHdrValue(id, nm("subject"), &v, 0), sipRtn_BadArg},
        {"registered, absent", sipMsgGetHdrValue(id, nm("Require"), &v, 0), sipRtn_NotExist},
        {"index past the count", sipMsgGetHdrValue(id, nm("Subject"), &v, 1), sipRtn_BadArg},
        {"change absent", sipMsgChgHdrValue(id, nm("Require"), hv("x"), 0), sipRtn_NotExist},
        {"delete past the count", sipMsgDelHdrValue(id, nm("Subject"), 1), sipRtn_BadArg},
        {"second Call-ID", sipMsgAddHdrValue(id, nm("Call-ID"), hv("c2"), uTrue), sipRtn_NotAlloc},
        {"unregistered add", sipMsgAddHdrValue(id, nm("X-None"), hv("c2"), uTrue), sipRtn_NotAlloc},
        {"empty add", sipMsgAddHdrValue(id, nm("Subject"), hv(""), uTrue), sipRtn_InvalParam},
        {"id 0", sipMsgGetHdrValue(0, nm("Subject"), &v, 0), sipRtn_InvalParam},
        {"unknown id", sipMsgGetHdrValueCount(id + 1, nm("Subject"), &n), sipRtn_BadArg},
        {"count of absent", sipMsgGetHdrValueCount(id, nm("Require"), &n), sipRtn_OK},
        {"body null, 0", sipMsgSetBody(id, SipMsgBody{nullptr, 0}), sipRtn_OK},
        {"body null, 5", sipMsgSetBody(id, SipMsgBody{nullptr, 5}), sipRtn_BadArg},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(n, 0u);
    // Filled with a false pointer and length first, so the null and 0 checked next must have been
    // written by the call.
    SipMsgBody b{const_cast<xc8*>("x"), 9};
    ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);
    EXPECT_EQ(b.mValue, nullptr);
    EXPECT_EQ(b.mLength, 0u);

    // A deleted header keeps its place: a new value comes back there.
    ASSERT_EQ(sipMsgDelHdrValue(id, nm("Subject"), 0), sipRtn_OK);
    ASSERT_EQ(sipMsgGetHdrValueCount(id, nm("Subject"), &n), sipRtn_OK);
    EXPECT_EQ(n, 0u);
    // After its last value is deleted the slot is still there with a count of 0, so index 0 is
    // past the count: BadArg. A header that was never filed, like Require above, gives NotExist
    // instead.
    EXPECT_EQ(sipMsgGetHdrValue(id, nm("Subject"), &v, 0), sipRtn_BadArg);
    ASSERT_EQ(sipMsgAddHdrValue(id, nm("Subject"), hv("again"), uTrue), sipRtn_OK);
    // Values first and last, and a change that keeps the old text valid.
    ASSERT_EQ(sipMsgAddHdrValue(id, nm("Accept"), hv("c/d"), uTrue), sipRtn_OK);
    // Accept step by step: a/b, then c/d added at the end (uTrue), then e/f put in front (uFalse),
    // giving e/f, a/b, c/d. Index 1 is changed from a/b to g/h and index 2 deleted, which leaves
    // e/f, g/h.
    ASSERT_EQ(sipMsgAddHdrValue(id, nm("Accept"), hv("e/f"), uFalse), sipRtn_OK);
    SipMsgHdrValue old{};
    ASSERT_EQ(sipMsgGetHdrValue(id, nm("Accept"), &old, 1), sipRtn_OK);
    ASSERT_EQ(sipMsgChgHdrValue(id, nm("Accept"), hv("g/h"), 1), sipRtn_OK);
    // A change stores the new text elsewhere and does not overwrite the old, so a value fetched
    // before the change can still be read while the message lives.
    EXPECT_EQ(std::string(old.mValue, old.mLength), "a/b");
    ASSERT_EQ(sipMsgDelHdrValue(id, nm("Accept"), 2), sipRtn_OK);
    const char body[] = "v=0";
    ASSERT_EQ(sipMsgSetBody(id, SipMsgBody{const_cast<xc8*>(body), 3}), sipRtn_OK);
    EXPECT_EQ(encode(id), "OPTIONS sip:b@x SIP/2.0\r\nTo: <sip:b@x>\r\nFrom: <sip:a@x>;tag=1\r\nCSeq: 1 OPTIONS\r\n"
                          "Call-ID: o1\r\nSubject: again\r\nAccept: e/f,g/h\r\n\r\nv=0");
    ASSERT_EQ(sipMsgGetBody(id, &b), sipRtn_OK);
    // A body set through the interface is copied into the message, unlike the body of a decoded
    // text, which stays in the caller's buffer. The caller may drop its own array after the call.
    EXPECT_NE(b.mValue, body);   // a copy
    sipMsgDelete(id);
}

// A comma inside a comment, a quoted string or a bracketed URI never splits
// a list: stored values, the public split and the typed values agree.
TEST_F(SipMsgCodec, ListsSplitOnlyAtCommasOutsideCommentsQuotesAndBrackets)
{
    // Each value is split in two places that must agree: when the message is filed and by the
    // public sipMsgDecodeMValue. Users who split a raw value themselves would otherwise see other
    // items than the store holds.
    struct Case {
        const char*              header;
        std::string              value;
        std::vector<std::string> want;   // empty: the header is left out
    } cases[] = {
        {"User-Agent", "Foo/1.0 (bar, baz)", {"Foo/1.0 (bar, baz)"}},
        {"Server", "Foo/1.0 (a (b, c) d), Bar/2", {"Foo/1.0 (a (b, c) d)", "Bar/2"}},
        // Quoted pairs: an escaped parenthesis, then an escaped backslash.
        {"User-Agent", "Foo (a\\), b), Bar", {"Foo (a\\), b)", "Bar"}},
        {"User-Agent", "Foo (a\\\\), Bar", {"Foo (a\\\\)", "Bar"}},
        {"User-Agent", "\"x, (y\" Foo, Bar", {"\"x, (y\" Foo", "Bar"}},
        // Inside a comment a quote is text.
        {"User-Agent", "Foo (say \"hi, there), Bar", {"Foo (say \"hi, there)", "Bar"}},
        {"Server", "Foo (bar,\r\n baz), Qux", {"Foo (bar,\r\n baz)", "Qux"}},
        {"Supported", "100rel, timer", {"100rel", "timer"}},
        // Unbalanced: an open comment takes the rest, a stray ")" is text,
        // an open quote fails the split as before.
        {"User-Agent", "Foo (bar, baz", {"Foo (bar, baz"}},
        {"User-Agent", "Foo), Bar", {"Foo)", "Bar"}},
        {"User-Agent", "\"x, y", {}},
        // Lists the message grammar splits itself; URIs may hold "(" and ",".
        {"Contact", "\"A, (B\" <sip:a@h>;q=0.5, <sip:+1-(201@h>", {"\"A, (B\" <sip:a@h>;q=0.5", "<sip:+1-(201@h>"}},
        {"Route", "<sip:p1@h;lr>, <sip:x(y,z@h;lr>", {"<sip:p1@h;lr>", "<sip:x(y,z@h;lr>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + ": " + c.value);
        Exact in(std::string("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
                             "CSeq: 1 OPTIONS\r\n") +
                 c.header + ": " + c.value + "\r\n\r\n");
        SipMsgId id = 0;
        // Decoding must succeed even where the header cannot be split: the message is kept and
        // that header left out. The count call then still returns OK, with 0.
        ASSERT_EQ(decode(in, &id), sipRtn_OK);
        xui32 n = 99;
        ASSERT_EQ(sipMsgGetHdrValueCount(id, const_cast<xc8*>(c.header), &n), sipRtn_OK);
        std::vector<std::string> got;
        for (xui32 i = 0; i < n; i++)
            got.push_back(get(id, c.header, i));
        EXPECT_EQ(got, c.want);

        // The splitter takes a non-const pointer, so it works on a copy. It gets room for 8 items,
        // more than any row yields.
        std::string              text = c.value;
        SipMsgMValue             items[8];
        xui32                    cnt = 0;
        SipRtn                   r = sipMsgDecodeMValue(text.data(), (xui32)text.size(), items, &cnt, 8);
        std::vector<std::string> split;
        // A failed split adds nothing, so it compares equal to the empty list the table expects
        // for a value with an open quote.
        for (xui32 i = 0; r == sipRtn_OK && i < cnt; i++)
            split.push_back(std::string(reinterpret_cast<const char*>(items[i].mValue), items[i].mLength));
        EXPECT_EQ(split, c.want);

        // The typed decoder has its own parsing, so it is checked too: the display name loses its
        // quotes but keeps the comma and parenthesis, and the "(" in the user part is not taken
        // for the start of a comment.
        if (strcmp(c.header, "Contact") == 0) {
            ASSERT_EQ(sipMsgGetValueCount(id, sipMsgPDU_Contact, &n), sipRtn_OK);
            ASSERT_EQ(n, 2u);
            SipContactValue v{};
            ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Contact, &v, sizeof(v), 0), sipRtn_OK);
            EXPECT_STREQ(v.mUri.mDisplayName, "A, (B");
            ASSERT_EQ(sipMsgGetValue(id, sipMsgPDU_Contact, &v, sizeof(v), 1), sipRtn_OK);
            EXPECT_STREQ(v.mUri.mUserInfo, "+1-(201");
        }
        sipMsgDelete(id);
    }
}

// The lists written on one line keep their values through a relay: a value
// the splitter would run past its end (an open "<", "(" or quote) is
// written on a line of its own.
TEST_F(SipMsgCodec, ListValuesLeftOpenKeepTheirCountThroughEncode)
{
    // Take Record-Route with "<sip:b;lr" before "<sip:c;lr>". Joined by a comma they would read as
    // one value, since the comma falls inside the open bracket, and four values would become
    // three. The encoder has to end the line after an open value, so the count survives another
    // decode.
    struct Case {
        const char*              header;
        std::vector<std::string> lines;   // one header line each
        std::vector<std::string> want;    // values after the first decode
    } cases[] = {
        {"Route", {"<sip:p1.example.com;lr", "<sip:p2.example.com;lr>"},
         {"<sip:p1.example.com;lr", "<sip:p2.example.com;lr>"}},
        {"Record-Route", {"<sip:a;lr>, <sip:b;lr", "<sip:c;lr>, <sip:d;lr>"},
         {"<sip:a;lr>", "<sip:b;lr", "<sip:c;lr>", "<sip:d;lr>"}},
        {"Route", {"<sip:a;lr>", "<sip:b;lr"}, {"<sip:a;lr>", "<sip:b;lr"}},
        {"Via", {"SIP/2.0/UDP h1;branch=z9hG4bKa (open, comment", "SIP/2.0/UDP h2;branch=z9hG4bKb"},
         {"SIP/2.0/UDP h1;branch=z9hG4bKa (open, comment", "SIP/2.0/UDP h2;branch=z9hG4bKb"}},
        {"Via", {"SIP/2.0/UDP h1 (a (b) c", "SIP/2.0/UDP h2"}, {"SIP/2.0/UDP h1 (a (b) c", "SIP/2.0/UDP h2"}},
        // Closed ones, and brackets inside quotes or URIs, share the line.
        {"Contact", {"\"a <b, (c\" <sip:a@h>", "<sip:b(@h>;q=0.5", "(note <x) <sip:c@h>"},
         {"\"a <b, (c\" <sip:a@h>", "<sip:b(@h>;q=0.5", "(note <x) <sip:c@h>"}},
        {"Route", {"<sip:a;lr>", "<sip:b;lr>"}, {"<sip:a;lr>", "<sip:b;lr>"}},
    };
    for (const Case& c : cases) {
        std::string head = std::string("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\n"
                                       "Call-ID: o1\r\nCSeq: 1 OPTIONS\r\n");
        // Each entry becomes a header line of its own; the line end is what stops an open value
        // here, before any encoder has been involved.
        for (const std::string& l : c.lines)
            head += std::string(c.header) + ": " + l + "\r\n";
        SCOPED_TRACE(head);
        Exact    in(head + "\r\n");
        SipMsgId id = 0;
        ASSERT_EQ(decode(in, &id), sipRtn_OK);
        std::vector<std::string> got;
        xui32                    n = 0;
        ASSERT_EQ(sipMsgGetHdrValueCount(id, const_cast<xc8*>(c.header), &n), sipRtn_OK);
        for (xui32 i = 0; i < n; i++)
            got.push_back(get(id, c.header, i));
        EXPECT_EQ(got, c.want);
        std::string enc = encode(id);
        Exact       again(enc);
        SipMsgId    id2 = 0;
        ASSERT_EQ(decode(again, &id2), sipRtn_OK) << enc;
        // Compares the decoded messages and not the texts, as values that came on separate lines
        // may leave joined on one.
        EXPECT_EQ(contents(id2), contents(id)) << enc;
        EXPECT_EQ(encode(id2), enc);
        sipMsgDelete(id);
        sipMsgDelete(id2);
    }

    // A quote left open fails its line at the next hop (RFC 4475's quotbal
    // in a Contact); the values beside it must not go with it.
    Exact    in("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
                "CSeq: 1 OPTIONS\r\nContact: <sip:a@h>\r\n\r\n");
    SipMsgId id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    // Two of the three values have an open quote. They are added through the interface, which
    // files them without splitting. With <sip:a@h> the message holds four Contact values.
    for (const char* v : {"\"Mr. J. User <sip:j.user@example.com>", "<sip:b@h>;x=\"q, r", "<sip:c@h>"}) {
        SipMsgHdrValue hv{const_cast<xc8*>(v), (xui32)strlen(v)};
        ASSERT_EQ(sipMsgAddHdrValue(id, const_cast<xc8*>("Contact"), hv, uTrue), sipRtn_OK);
    }
    std::string enc = encode(id);
    Exact       again(enc);
    SipMsgId    id2 = 0;
    ASSERT_EQ(decode(again, &id2), sipRtn_OK) << enc;
    xui32 n = 0;
    ASSERT_EQ(sipMsgGetHdrValueCount(id2, const_cast<xc8*>("Contact"), &n), sipRtn_OK) << enc;
    // The two lines with an open quote are dropped by the second decode, which leaves the two good
    // values. Had all four shared one line, the failed split would have taken the good ones as
    // well.
    EXPECT_EQ(n, 2u) << enc;
    EXPECT_EQ(get(id2, "Contact", 0), "<sip:a@h>");
    EXPECT_EQ(get(id2, "Contact", 1), "<sip:c@h>");
    sipMsgDelete(id);
    sipMsgDelete(id2);

    // Nor does an open quote take the next header lines into its value,
    // where a relay would hide them and write them out again.
    Exact smuggled("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
                   "CSeq: 1 OPTIONS\r\nContact: <sip:a@h>;x=\"q\r\nP-Asserted-Identity: <sip:boss@x>\r\n"
                   "Authorization: Digest username=\"u\r\nP-Served-User: <sip:v@x>;y=\"\r\n"
                   "Route: \"r <sip:r@x>\r\nX-Y: \"z\"\r\n\r\n");
    ASSERT_EQ(decode(smuggled, &id), sipRtn_OK);
    // In this scope the name hides the helper held(). The string lists the whole message, so a
    // header swallowed by the value before it would be missing as an entry of its own.
    std::string held = contents(id);
    EXPECT_EQ(get(id, "P-Asserted-Identity"), "<sip:boss@x>");
    EXPECT_NE(held.find("ext P-Served-User=<sip:v@x>;y=\"\n"), std::string::npos) << held;
    EXPECT_NE(held.find("ext X-Y=\"z\"\n"), std::string::npos) << held;
    // No value in the text is folded, so a carriage return in the listing could come only from a
    // value that ran on over its line end.
    EXPECT_EQ(held.find('\r'), std::string::npos) << held;
    sipMsgDelete(id);
}

// Typed reads keep their results and mark them by bits in mGetTypeCache. A raw change that left a
// bit set would let a later typed read return the old value; one that cleared too much would cost
// a new parse.
TEST_F(SipMsgCodec, RawChangesDropTheCachedValuesTheyAffect)
{
    Exact in("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
             "CSeq: 1 OPTIONS\r\n\r\n");
    SipMsgId id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    SipMsg* m = msgOf(id);
    // Every bit is set by hand without filling the values behind them, so the test may look at the
    // bits but must not read typed values while they are set.
    const xui32 all = SIP_MSG_CACHE_MSGTYPE | SIP_MSG_CACHE_METHOD | SIP_MSG_CACHE_STARTLINE | SIP_MSG_CACHE_FROM |
                      SIP_MSG_CACHE_TO;
    // The column left holds the bits that must survive. The message type and the method depend on
    // both the start line and CSeq, so changing either drops them; the start line's own bit goes
    // with the start line alone. Call-ID has no cached value here and clears nothing.
    struct Case {
        const char* name;
        const char* value;
        xui32       left;
    } cases[] = {
        {"StartLine", "INFO sip:b@x SIP/2.0", SIP_MSG_CACHE_FROM | SIP_MSG_CACHE_TO},
        {"To", "<sip:c@x>", all & ~SIP_MSG_CACHE_TO},
        {"From", "<sip:d@x>;tag=2", all & ~SIP_MSG_CACHE_FROM},
        {"CSeq", "2 INFO", SIP_MSG_CACHE_STARTLINE | SIP_MSG_CACHE_FROM | SIP_MSG_CACHE_TO},
        {"Call-ID", "o2", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m->mGetTypeCache = all;
        SipMsgHdrValue v{const_cast<xc8*>(c.value), (xui32)strlen(c.value)};
        ASSERT_EQ(sipMsgChgHdrValue(id, const_cast<xc8*>(c.name), v, 0), sipRtn_OK);
        EXPECT_EQ(m->mGetTypeCache, c.left);
        EXPECT_EQ(get(id, c.name), c.value);
        // The change has just cleared bits, so they are set again: deleting has to clear the same
        // ones by itself.
        m->mGetTypeCache = all;
        ASSERT_EQ(sipMsgDelHdrValue(id, const_cast<xc8*>(c.name), 0), sipRtn_OK);
        EXPECT_EQ(m->mGetTypeCache, c.left);
    }
    sipMsgDelete(id);
}

// Call-ID and Content-Length are turned into text without the grammar. Via is refused with
// InternalErr by the same function, so a new header type handed to it needs a branch of its own.
TEST_F(SipMsgCodec, TypedValueTextsWithoutGrammarRule)
{
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    SipMsgHdrValue v{};
    SipCallIdValue cid;
    memset(cid, 'c', sizeof(cid));
    // 129 bytes without NUL must not be read past.
    EXPECT_EQ(f->mMakeHdrValue(sipMsgPDU_CallId, cid, sizeof(cid), &v), sipRtn_BuffOverflow);
    // With the NUL in the last of the 129 bytes the longest Call-ID is 128 characters. The result
    // points at the caller's array and is no copy, so the array must outlive the use of v.
    cid[128] = '\0';
    ASSERT_EQ(f->mMakeHdrValue(sipMsgPDU_CallId, cid, sizeof(cid), &v), sipRtn_OK);
    EXPECT_EQ(v.mValue, cid);
    EXPECT_EQ(v.mLength, 128u);
    // The largest 32 bit number, ten digits long, checks both the room for the digits and that the
    // value is treated as unsigned.
    xui32 num = 4294967295u;
    ASSERT_EQ(f->mMakeHdrValue(sipMsgPDU_ContLength, &num, sizeof(num), &v), sipRtn_OK);
    EXPECT_EQ(std::string(v.mValue, v.mLength), "4294967295");
    EXPECT_EQ(f->mMakeHdrValue(sipMsgPDU_Via, &num, sizeof(num), &v), sipRtn_InternalErr);
}

// --- Packed records ---------------------------------------------------------------------

TEST(SipMsgPack, RecordsPackAndUnpackWithinTheirBounds)
{
    // A record is two 32 bit lengths, then the name with its NUL, then the value without one. The
    // empty name and "abc" take 8 + 1 + 3 = 12 bytes.
    xc8   buf[64];
    xui32 used = 0;
    ASSERT_EQ(sipMsgUtilPackData(buf, sizeof(buf), &used, const_cast<xc8*>(""), const_cast<xc8*>("abc"), 3),
              sipRtn_OK);
    EXPECT_EQ(used, 12u);
    // The first number counts the name's NUL, so an empty name gives 1 and not 0. The lengths
    // appear with their low byte first.
    const xc8 want[12] = {1, 0, 0, 0, 3, 0, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(memcmp(buf, want, 12), 0);
    // One byte too few is refused as a lack of room, while unpacking reports a record that does
    // not fit its data as a bad parameter.
    EXPECT_EQ(sipMsgUtilPackData(buf, 11, &used, const_cast<xc8*>(""), const_cast<xc8*>("abc"), 3),
              sipRtn_ResourceLimit);

    xc8*  name = nullptr;
    xc8*  value = nullptr;
    xui32 len = 0;
    ASSERT_EQ(sipMsgUtilUnpackData(buf, 12, &used, &name, &value, &len), sipRtn_OK);
    // Unpacking copies nothing: name and value point into the buffer, so they end with it. The
    // name can be used as a C string, but the value needs its length.
    EXPECT_EQ(name, buf + 8);
    EXPECT_EQ(value, buf + 9);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(used, 12u);
    ASSERT_EQ(sipMsgUtilPackData(buf, sizeof(buf), &used, const_cast<xc8*>("Via"), const_cast<xc8*>("v1"), 2),
              sipRtn_OK);
    ASSERT_EQ(sipMsgUtilUnpackData(buf, used, &used, &name, &value, &len), sipRtn_OK);
    EXPECT_STREQ(name, "Via");
    EXPECT_EQ(std::string(value, len), "v1");

    // Records that are cut or malformed, each in a heap buffer of exactly
    // its length.
    auto rec = [](xui32 n, xui32 v, const std::string& rest) {
        // Builds the two lengths by hand, free of the text that follows, so a record can claim
        // more or less than it holds.
        std::string s(8, '\0');
        memcpy(&s[0], &n, 4);
        memcpy(&s[4], &v, 4);
        return s + rest;
    };
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"11 of 12 bytes", std::string(want, 11)},
        {"shorter than 8", std::string(want, 7)},
        {"empty", std::string()},
        {"n = 0", rec(0, 1, "a")},
        {"name without NUL", rec(3, 0, "Via")},
        {"n near 2^32", rec(0xFFFFFFF9u, 0, "Via")},
        {"v near 2^32", rec(4, 0xFFFFFFFCu, std::string("Via\0", 4))},
        {"both wrap to 9", rec(0x80000000u, 0x80000001u, std::string("Via\0", 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact t(c.data);
        EXPECT_EQ(sipMsgUtilUnpackData(t.get(), t.len(), &used, &name, &value, &len), sipRtn_InvalParam);
    }
}

// --- RFC 4475 ---------------------------------------------------------------------------

std::string torture(const char* file)
{
    // Read as binary so that line ends and octets reach the decoder as stored. A file that cannot
    // be opened is recorded as a failure and gives an empty text, which the decoder then refuses.
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/sip-torture/" + file + ".dat", std::ios::binary);
    EXPECT_TRUE(f.good()) << file;
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Message level means that most of the RFC's invalid texts are still held: values are kept raw and
// judged when they are read by type. Four are refused here: baddn, insuf, multi01 and mcl01.
TEST_F(SipMsgCodec, TortureMessagesAtMessageLevel)
{
    struct Case {
        const char* file;
        SipRtn      rtn;
    } cases[] = {
        // valid
        {"wsinv", sipRtn_OK}, {"intmeth", sipRtn_OK}, {"esc01", sipRtn_OK}, {"escnull", sipRtn_OK},
        {"esc02", sipRtn_OK}, {"lwsdisp", sipRtn_OK}, {"longreq", sipRtn_OK}, {"dblreq", sipRtn_OK},
        {"semiuri", sipRtn_OK}, {"transports", sipRtn_OK}, {"multibody01", sipRtn_OK}, {"unreason", sipRtn_OK},
        {"noreason", sipRtn_OK},
        // invalid
        {"badinv01", sipRtn_OK}, {"clerr", sipRtn_OK}, {"ncl", sipRtn_OK}, {"scalar02", sipRtn_OK},
        {"scalarlg", sipRtn_OK}, {"quotbal", sipRtn_OK}, {"ltgtruri", sipRtn_OK}, {"lwsruri", sipRtn_OK},
        {"lwsstart", sipRtn_OK}, {"trws", sipRtn_OK}, {"escruri", sipRtn_OK}, {"baddate", sipRtn_OK},
        {"regbadct", sipRtn_OK}, {"badaddr", sipRtn_OK}, {"baddn", sipRtn_DecodeErr}, {"badvers", sipRtn_OK},
        {"mismatch01", sipRtn_OK}, {"mismatch02", sipRtn_OK}, {"bigcode", sipRtn_OK},
        // transaction, application layer, backward compatibility
        {"badbranch", sipRtn_OK}, {"insuf", sipRtn_DecodeErr}, {"unkscm", sipRtn_OK}, {"novelsc", sipRtn_OK},
        {"unksm2", sipRtn_OK}, {"bext01", sipRtn_OK}, {"invut", sipRtn_OK}, {"regaut01", sipRtn_OK},
        {"multi01", sipRtn_DecodeErr}, {"mcl01", sipRtn_DecodeErr}, {"bcast", sipRtn_OK}, {"zeromf", sipRtn_OK},
        {"cparam01", sipRtn_OK}, {"cparam02", sipRtn_OK}, {"regescrt", sipRtn_OK}, {"sdp01", sipRtn_OK},
        {"inv2543", sipRtn_OK},
    };
    // A guard on the table itself: the RFC's 49 messages must each have a row, so one removed by
    // accident is noticed.
    EXPECT_EQ(std::size(cases), 49u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = torture(c.file);
        Exact       in(text);
        SipMsgId    id = 0;
        ASSERT_EQ(decode(in, &id), c.rtn);
        // Decoding must not write into the caller's buffer, not even to end a string with a NUL,
        // because the body and the caller go on using it.
        EXPECT_EQ(std::string(in.get(), in.len()), text);   // input untouched
        if (c.rtn != sipRtn_OK) {
            EXPECT_EQ(held(), 0u);
            continue;
        }
        std::string enc = encode(id);
        ASSERT_NE(enc, "");
        Exact    again(enc);
        SipMsgId id2 = 0;
        ASSERT_EQ(decode(again, &id2), sipRtn_OK) << enc;
        EXPECT_EQ(contents(id2), contents(id));
        EXPECT_EQ(encode(id2), enc);
        sipMsgDelete(id);
        sipMsgDelete(id2);
    }
}

// Each slot as the store holds it: index, name, trie id, count, values;
// then the unregistered headers and the body.
std::string slots(SipMsgId id)
{
    // A stricter picture than contents(): it adds the registry index, the trie id and the value
    // count, so two messages match only if they were filed in the same places, not merely with the
    // same texts.
    std::string s;
    forEachSlot(msgOf(id), [&](xui32 index, SipMsgHeader* h) {
        s += std::to_string(index) + " " + h->mHeader + " #" + std::to_string(h->mTrieID) + " x" +
             std::to_string(h->mCount) + "\n";
        for (SipMsgHdrValueCons* c = h->mHead; c != nullptr; c = c->mNext)
            s += "  " + std::string(c->mValue.mValue, c->mValue.mLength) + "\n";
    });
    return s + contents(id);
}

// The 45 files that TortureMessagesAtMessageLevel expects to decode. A row there that changes
// between OK and DecodeErr needs the same change here, since the test below asserts that each of
// these decodes.
const char* const kDecodable[] = {
    "wsinv",    "intmeth",   "esc01",      "escnull",  "esc02",    "lwsdisp",  "longreq",  "dblreq",
    "semiuri",  "transports", "multibody01", "unreason", "noreason", "badinv01", "clerr",    "ncl",
    "scalar02", "scalarlg",  "quotbal",    "ltgtruri", "lwsruri",  "lwsstart", "trws",     "escruri",
    "baddate",  "regbadct",  "badaddr",    "badvers",  "mismatch01", "mismatch02", "bigcode", "badbranch",
    "unkscm",   "novelsc",   "unksm2",     "bext01",   "invut",    "regaut01", "bcast",    "zeromf",
    "cparam01", "cparam02",  "regescrt",   "sdp01",    "inv2543"};

// Mixes compact and long names of the same header, lists on one line and over several, two Event
// values and unregistered names. X-Zq-Late is registered halfway through the test, so it is first
// filed as an unregistered header and then in a slot.
const char kCompact[] = "INVITE sip:b@h SIP/2.0\r\n"
                        "v: SIP/2.0/UDP p1;branch=z9hG4bK1\r\n"
                        "Via: SIP/2.0/UDP p2;branch=z9hG4bK2, SIP/2.0/UDP p3;branch=z9hG4bK3\r\n"
                        "f: <sip:a@h>;tag=1\r\nt: <sip:b@h>\r\ni: c1@h\r\nCSeq: 1 INVITE\r\n"
                        "m: <sip:a@p1>\r\nRoute: <sip:r1;lr>, <sip:r2;lr>\r\nRoute: <sip:r3;lr>\r\n"
                        "Record-Route: <sip:rr;lr>\r\nSupported: 100rel, timer\r\nk: path\r\n"
                        "o: dialog\r\nEvent: presence\r\nP-Asserted-Identity: <sip:a@h>\r\n"
                        "X-Zq-Late: one\r\nX-Unknown: kept\r\nMax-Forwards: 70\r\nExpires: 30\r\n"
                        "c: application/sdp\r\nl: 4\r\n\r\nv=0\n";

// The filing of a received message is the same whether the store's debug
// lines are on (each name looked up as it is filed) or off, before and
// after the registry changes; a copy holds the same slots and text, and
// either of the two can change without the other changing.
TEST_F(SipMsgCodec, DecodedAndCopiedMessagesHoldTheSameSlots)
{
    std::vector<std::string> texts;
    for (const char* file : kDecodable)
        texts.push_back(torture(file));
    texts.push_back(kCompact);
    unsigned int lev = g_logLev;
    // Decodes with logging off or with all levels captured. The expected lookup line proves that
    // the debug run really took the way that looks each name up; without it the comparison could
    // pass while both runs did the same thing.
    auto         decodeAt = [&](Exact& in, bool debug, SipMsgId* id) {
        if (!debug) {
            g_logLev = 0;
            return decode(in, id);
        }
        ULogCapture log("filing", ULogCapture::kAllLevels, MOD_APP | MOD_LIBPS | MOD_LIBPSM);
        SipRtn      r = decode(in, id);
        EXPECT_TRUE(log.has("header(StartLine) to key(")) << "the lookup's lines are kept while debugging";
        return r;
    };
    // The second round registers a further name and repeats every text on the same store, so
    // anything remembered from the first round about where a name is filed has to follow the
    // registry.
    for (int registered = 0; registered < 2; registered++) {
        if (registered == 1) {
            g_logLev = 0;
            // An array and not a literal, as the interface takes a non-const name.
            xc8 late[] = "X-Zq-Late";
            ASSERT_EQ(sipMsgRegHeader(late), sipRtn_OK);
        }
        for (const std::string& text : texts) {
            SCOPED_TRACE(text.substr(0, 40));
            // A decoded message's body points into its text.
            Exact    in1(text), in2(text);
            SipMsgId quiet = 0, loud = 0;
            ASSERT_EQ(decodeAt(in1, false, &quiet), sipRtn_OK);
            ASSERT_EQ(decodeAt(in2, true, &loud), sipRtn_OK);
            g_logLev = 0;
            const std::string held = slots(quiet);
            const std::string enc = encode(quiet);
            EXPECT_EQ(slots(loud), held);
            EXPECT_EQ(encode(loud), enc);
            sipMsgDelete(loud);

            SipMsgId cp = 0, cp2 = 0;
            ASSERT_EQ(sipMsgCopy(quiet, &cp), sipRtn_OK);
            // A copy of the copy checks that a copied message is a full source itself and does not
            // lean on the original, which is changed and deleted further down.
            ASSERT_EQ(sipMsgCopy(cp, &cp2), sipRtn_OK);
            EXPECT_EQ(slots(cp), held);
            EXPECT_EQ(slots(cp2), held);
            EXPECT_EQ(encode(cp), enc);

            // A change of the source leaves the copy alone, and the other way.
            SipMsgHdrValue via{const_cast<xc8*>("SIP/2.0/UDP new;branch=z9hG4bKn"), 31};
            SipMsgHdrValue route{const_cast<xc8*>("<sip:added;lr>"), 14};
            xc8            viaName[] = "Via", routeName[] = "Route", toName[] = "To";
            ASSERT_EQ(sipMsgAddHdrValue(quiet, viaName, via, uFalse), sipRtn_OK);
            // The return code is left unchecked; what counts is the next line, where the copy's
            // text must be the same whatever happened to the source.
            sipMsgDelHdrValue(quiet, toName, 0);
            EXPECT_EQ(encode(cp), enc);
            // Taken after both changes to the source, as the new reference: from here on it is the
            // copies that change and the source that must not.
            const std::string changed = encode(quiet);
            ASSERT_EQ(sipMsgAddHdrValue(cp, routeName, route, uTrue), sipRtn_OK);
            ASSERT_EQ(sipMsgAddHdrValue(cp2, viaName, via, uTrue), sipRtn_OK);
            EXPECT_EQ(encode(quiet), changed);
            EXPECT_NE(encode(cp), enc);
            // The new Via went into cp2 alone. Finding it in cp would mean that a copy shares its
            // value lists with the message it was made from.
            EXPECT_EQ(slots(cp2).find("new;branch") != std::string::npos, true);
            EXPECT_EQ(slots(cp).find("new;branch"), std::string::npos);
            sipMsgDelete(quiet);
            sipMsgDelete(cp);
            sipMsgDelete(cp2);
        }
    }
    // A name the grammar's headers are filed under, gone from the registry,
    // is looked for again, not taken from what was found before.
    g_logLev = 0;
    Exact    in(kCompact);
    SipMsgId id = 0;
    // Removes the name from the registry by its 14 characters. Decoding kCompact, whose "l: 4" is
    // filed as Content-Length, must then fail with BadArg; a key kept from the earlier decodes
    // would let it pass.
    ASSERT_TRUE(SipMsgFactory::sGetInstance()->mHeaderTable->mReset("Content-Length", 14));
    EXPECT_EQ(decode(in, &id), sipRtn_BadArg);
    g_logLev = lev;
}

// --- Secrets in the log -----------------------------------------------------------------

TEST_F(SipMsgCodec, NoSecretReachesTheLog)
{
    const std::string ik = "0123456789abcdeffedcba9876543210";
    const std::string ck = "a1a2a3a4a5a6a7a8b1b2b3b4b5b6b7b8";
    const std::string resp = "6629fae49393a05397450978507c4ef1";
    const std::string head = "From: <sip:u@x>;tag=1\r\nTo: <sip:u@x>\r\nCall-ID: r1\r\nCSeq: 1 REGISTER\r\n"
                             "Security-Server: ipsec-3gpp;alg=hmac-sha-1-96;ck=" + ck + ";ik=" + ik + "\r\n";
    const std::string chal = "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\", algorithm=AKAv1-MD5, ik=\"" + ik +
                             "\", ck=\"" + ck + "\"\r\n";
    const std::string cred = "Authorization: Digest username=\"u@x\", realm=\"x\", nonce=\"n\", uri=\"sip:x\", "
                             "response=\"" + resp + "\"\r\n";
    // One challenge and one registration, each once well formed and once with a second To. The
    // failing pair matters because the decoder writes other log lines on its way out, and those
    // must leave the values out too.
    const std::string texts[] = {
        "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n" + head + chal + "\r\n",
        "REGISTER sip:x SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n" + head + cred + "\r\n",
        // malformed: a second To fails the decode
        "SIP/2.0 401 Unauthorized\r\n" + head + chal + "To: <sip:v@x>\r\n\r\n",
        "REGISTER sip:x SIP/2.0\r\n" + head + cred + "To: <sip:v@x>\r\n\r\n",
    };
    ULogCapture log("sipmsg-secrets", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    for (const std::string& t : texts) {
        Exact    in(t);
        SipMsgId id = 0;
        // For the malformed texts the failed decode is all that is needed: its lines are already
        // in the capture.
        if (decode(in, &id) != sipRtn_OK)
            continue;
        SipMsgHdrValue v{};
        // Each message has one of these two headers, so one of the reads finds nothing. Both run
        // for the lines they write, which is why their codes are not checked.
        sipMsgGetHdrValue(id, const_cast<xc8*>("Authorization"), &v, 0);
        sipMsgGetHdrValue(id, const_cast<xc8*>("WWW-Authenticate"), &v, 0);
        EXPECT_NE(encode(id), "");
        msgOf(id)->mDebug();
        sipMsgDelete(id);
    }
    std::string l = log.text();
    // Checked before the absence of the values: an empty capture would pass the loop below without
    // showing anything.
    EXPECT_NE(l.find("mInsertValue"), std::string::npos);   // the lines were written
    EXPECT_NE(l.find("###Trace"), std::string::npos);
    // The word "username" is searched for as well, so not just the values but the credential text
    // as a whole has to stay out of the log.
    for (const std::string& secret : {ik, ck, resp, std::string("username")})
        EXPECT_EQ(l.find(secret), std::string::npos) << secret;
}

// Folded values and the body keep their line ends escaped in the traces and
// dumps: no log line starts with what the peer put after a line end.
TEST_F(SipMsgCodec, ReceivedLineEndsStayInsideTheirLogLines)
{
    Exact in("OPTIONS sip:b@x SIP/2.0\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: o1\r\n"
             "CSeq: 1 OPTIONS\r\nSubject: hi\r\n FORGED-1\r\nX-Note: a\r\n\tFORGED-2\r\n\r\nbody\r\nFORGED-3");
    ULogCapture log("sipmsg-escapes", ULogCapture::kAllLevels, 0xFFFFFFFFu);
    SipMsgId    id = 0;
    ASSERT_EQ(decode(in, &id), sipRtn_OK);
    // The stored value keeps its line end and the blank after it unchanged. Escaping is done for
    // the log alone, so encoding still sends what was received.
    EXPECT_EQ(get(id, "Subject"), "hi\r\n FORGED-1");
    msgOf(id)->mDebug();
    sipMsgDelete(id);
    std::string t = log.text();
    for (const char* shown : {"hi\\r\\n FORGED-1", "'a\\r\\n\\tFORGED-2'", "body\\r\\nFORGED-3", "###Trace"})
        EXPECT_NE(t.find(shown), std::string::npos) << shown;
    std::istringstream lines(t);
    for (std::string l; std::getline(lines, l);) {
        size_t f = l.find("FORGED");
        // A log line may contain FORGED but not begin with it, leading blanks aside. Written raw,
        // the folded Subject would start a new line with " FORGED-1", whose first visible
        // character is the F, and fail here.
        EXPECT_TRUE(f == std::string::npos || f != l.find_first_not_of(" \t")) << l;
    }
}

// --- Speed guard ------------------------------------------------------------------------

TEST_F(SipMsgCodec, DecodeAndEncodeTakeNothingFromTheHeap)
{
    // The text passes through slots, a list, an unregistered header and a body, so the count below
    // covers each of these ways of filing.
    Exact in("INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nMax-Forwards: 70\r\n"
             "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: i1\r\nCSeq: 1 INVITE\r\n"
             "Supported: 100rel, timer\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc");
    std::vector<xc8> buf(4096);
    unsigned int     lev = g_logLev;
    g_logLev = 0;
    SipMsgId id = 0;
    // The first decode may allocate what the store sets up on first use, so it runs before the
    // counter is read. The output buffer is likewise made beforehand, and the log level of 0 keeps
    // the cost of log lines out of the count.
    ASSERT_EQ(decode(in, &id), sipRtn_OK);   // warm-up
    sipMsgDelete(id);
    long before = uTestAllocs();
    for (int i = 0; i < 50; i++) {
        xui32 n = 0;
        ASSERT_EQ(decode(in, &id), sipRtn_OK);
        ASSERT_EQ(sipMsgEncode(id, buf.data(), (xui32)buf.size(), &n), sipRtn_OK);
        ASSERT_EQ(sipMsgDelete(id), sipRtn_OK);
    }
    EXPECT_EQ(uTestAllocs() - before, 0);
    g_logLev = lev;
}

// --- Arena blocks ----------------------------------------------------------------------

// Every block of the pool is free again.
void expectAllBlocksFree(const char* after)
{
    // Compares with the pool's present size and not a fixed number, because the pool may have
    // grown during the test. It holds only when no message is alive, so callers delete theirs
    // first.
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    EXPECT_EQ(f->mBlocks.mFreeNum(), f->mBlocks.mCount()) << after;
    EXPECT_EQ(f->mBlocks.mStale, 0u) << after;
}

// A head of n unregistered lines of 1000 octets each.
std::string bigLines(int n)
{
    // A line is 1011 bytes up to index 9 and 1012 from there on, so 14 of them take 14158 bytes.
    // That outgrows a small block and stays within the bound on header sections.
    std::string s;
    for (int i = 0; i < n; i++)
        s += "X-Big-" + std::to_string(i) + ": " + std::string(1000, 'a' + i % 26) + "\r\n";
    return s;
}

// In the order the store files and encodes them.
const std::string kHead = "OPTIONS sip:b@x SIP/2.0\r\nTo: <sip:b@x>\r\nFrom: <sip:a@x>;tag=1\r\n"
                          "CSeq: 1 OPTIONS\r\nCall-ID: o1\r\n";

// The largest text the codec reads, most of it body, and a head that needs
// more than a small block: each decodes (the head's values filed on into a
// large block, without a line about the small one they outgrew) and
// encodes back unchanged.
TEST_F(SipMsgCodec, TextsNearTheLimitsDecodeAndEncode)
{
    std::string head = kHead + bigLines(14);
    std::string withBody = kHead + "Content-Length: 50000\r\n" + bigLines(14) + "\r\n";
    // Fills up to exactly 65535 octets. Head and blank line take 14276, which leaves 51259 of
    // body, more than the 50000 its header states; the body is everything up to the end of the
    // text, and the header is written back as it came.
    withBody += std::string(65535 - withBody.size(), 'b');
    struct Case {
        const char* what;
        std::string text;
        xui32       more; // large blocks beyond the first, small one
    } cases[] = {
        {"small INVITE head", kHead + "Content-Length: 0\r\n\r\n", 0},
        {"head of 14 KB", head + "\r\n", 1},
        {"65535 octets", withBody, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exact       in(c.text);
        SipMsgId    id = 0;
        ULogCapture log("bigmsg", LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP | MOD_LIBPS);
        ASSERT_EQ(decode(in, &id), sipRtn_OK);
        EXPECT_EQ(log.text(), "");
        SipMsg* m = msgOf(id);
        // Every message starts in a small block, whatever its size. Larger ones keep that block
        // and add large ones in mMore; they do not move.
        EXPECT_EQ(SipMsgFactory::sFactory->mBlocks.mRoom(m->mBlock), SIP_MSG_SMALL_LEN);
        ASSERT_EQ(m->mMoreNum, c.more);
        for (xui32 i = 0; i < m->mMoreNum; i++)
            EXPECT_EQ(SipMsgFactory::sFactory->mBlocks.mRoom(m->mMore[i]), SIP_MSG_SLIST_LEN);
        EXPECT_EQ(encode(id), c.text);
        sipMsgDelete(id);
        expectAllBlocksFree(c.what);
    }
}

// A header section up to the bound is held whatever its number of lines or
// values: the grammar's records stay in the store's work arena, the values
// filed go on into further blocks. Lists go on as one line, never longer
// than they came. A longer header section is the peer's: refused with no
// line above DEB0 (its caller answers 513).
TEST_F(SipMsgCodec, AHeaderSectionWithinTheBoundIsHeldWhateverItsLinesOrValues)
{
    const std::string head = "MESSAGE sip:b@x SIP/2.0\r\nTo: <sip:b@x>\r\nFrom: <sip:a@x>;tag=1\r\n"
                             "CSeq: 1 MESSAGE\r\nCall-ID: m1\r\n";
    const auto lines = utHeaderLines;
    const auto list = utHeaderList;
    // Up to the bound with lines or values of the cheapest kind.
    auto fill = [&](const std::string& unit, const std::string& start) {
        // The 4 spare bytes are for what is appended afterwards: the line end of the list and the
        // blank line. Without them the finished text could pass the bound and be refused rightly.
        std::string s = head + start;
        while (s.size() + unit.size() + 4 <= SIP_MSG_HEAD_MAX)
            s += unit;
        return s;
    };
    std::string bareLines = fill("a:\r\n", "");
    std::string tightList = fill(",a", "Supported: a");
    tightList += "\r\n";
    struct Case {
        const char* what;
        std::string text;
        const char* counted; // a header whose values are counted
        // A count of the values expected, so that a list cut short is noticed even though the
        // message decodes.
        xui32       count;
    } cases[] = {
        {"100 extension headers of 100 bytes", head + lines(100, 100, "") + "\r\n", nullptr, 0},
        {"16 headers of 900 bytes", head + lines(16, 900, "Path") + "\r\n", "Path", 16},
        {"a list of 1,500 values", head + list("Supported", 1500, "t") + "\r\n", "Supported", 1500},
        {"400 values of a longer name", head + list("Request-Disposition", 400, "no-fork") + "\r\n",
         "Request-Disposition", 400},
        {"bare lines up to the bound", bareLines + "\r\n", nullptr, 0},
        {"a list of one letter values up to the bound", tightList + "\r\n", "Supported",
         (xui32)(tightList.size() - head.size() - 11) / 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.text.size(), SIP_MSG_HEAD_MAX);
        Exact       in(c.text);
        SipMsgId    id = 0;
        ULogCapture log("bound", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        const SipRtn r = decode(in, &id);
        EXPECT_EQ(log.text(), "");
        if (r != sipRtn_OK) {
            // Records the failure and goes on with the next case, so one run shows every kind of
            // header section that is not held.
            ADD_FAILURE() << "not held: " << STR_SipRtn(r);
            continue;
        }
        if (c.counted != nullptr) {
            xui32 n = 0;
            EXPECT_EQ(sipMsgGetHdrValueCount(id, const_cast<xc8*>(c.counted), &n), sipRtn_OK);
            EXPECT_EQ(n, c.count);
        }
        const std::string out = encode(id);
        // The output may not be longer than the input. Otherwise a text at the bound could be held
        // here and refused by the next node, as the second decode would show.
        EXPECT_LE(out.size(), c.text.size());
        Exact    again(out);
        SipMsgId id2 = 0;
        ASSERT_EQ(decode(again, &id2), sipRtn_OK);
        EXPECT_EQ(contents(id2), contents(id));
        // A user's copy holds it too.
        SipMsgId cp = 0;
        EXPECT_EQ(sipMsgCopy(id, &cp), sipRtn_OK);
        EXPECT_EQ(encode(cp), out);
        sipMsgDelete(cp);
        sipMsgDelete(id);
        sipMsgDelete(id2);
        expectAllBlocksFree(c.what);
    }
    // One byte over, in a text the grammar takes: the peer's.
    std::string over = head + "X-Pad: " + std::string(SIP_MSG_HEAD_MAX - head.size() - 9 - 1, 'p') + "\r\n\r\n";
    ASSERT_EQ(over.size(), SIP_MSG_HEAD_MAX + 1);
    Exact       in(over);
    SipMsgId    id = 0;
    ULogCapture log("over", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
    EXPECT_EQ(decode(in, &id), sipRtn_NotAlloc);
    EXPECT_EQ(log.text(), "");
    expectAllBlocksFree("over");
}

// A message built by insertions takes a further block, the smallest that
// holds what is added, when its own is full, then large ones, and holds
// more than a small and a large arena hold.
TEST_F(SipMsgCodec, BuiltMessageGrowsIntoASecondBlock)
{
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
    std::string sl = "OPTIONS sip:b@x SIP/2.0";
    ASSERT_EQ(sipMsgAddHdrValue(id, const_cast<xc8*>("StartLine"), SipMsgHdrValue{sl.data(), (xui32)sl.size()},
                                uTrue),
              sipRtn_OK);
    std::string want = sl + "\r\nAccept: ";
    for (int i = 0; i < 25; i++) {
        // The string dies at the end of each round while the message is encoded after the loop, so
        // the values must be copied when added. The letter differs per value, so a mixed-up order
        // would show.
        std::string v(1000, 'a' + i);
        ASSERT_EQ(sipMsgAddHdrValue(id, const_cast<xc8*>("Accept"), SipMsgHdrValue{v.data(), (xui32)v.size()},
                                    uTrue),
                  sipRtn_OK)
            << i;
        want += (i == 0 ? "" : ",") + v;
    }
    want += "\r\n";
    SipMsg*       m = msgOf(id);
    GenBlockPool& pool = SipMsgFactory::sFactory->mBlocks;
    ASSERT_GT(m->mMoreNum, 1u);
    EXPECT_EQ(pool.mRoom(m->mBlock), SIP_MSG_SMALL_LEN);
    // The first further block is a small one, since one value of 1000 bytes fits it; the later
    // ones are large. Decoding differs: UsedSlotBitsFollowEveryChangeOfTheSlots finds a large
    // block there at once.
    EXPECT_EQ(pool.mRoom(m->mMore[0]), SIP_MSG_SMALL_LEN);
    for (xui32 i = 1; i < m->mMoreNum; i++)
        EXPECT_EQ(pool.mRoom(m->mMore[i]), SIP_MSG_SLIST_LEN) << i;
    // Built here: the text tells its end.
    want += "Content-Length: 0\r\n";
    EXPECT_EQ(encode(id), want + "\r\n");
    SipMsgId cp = 0;
    ASSERT_EQ(sipMsgCopy(id, &cp), sipRtn_OK);
    EXPECT_EQ(encode(cp), want + "\r\n");
    // Past what the values of the longest header section take: refused as a
    // full arena is, with a line: only this node adds values.
    ULogCapture log("full", LOG_MIN, MOD_APP);
    std::string v(8000, 'z');
    SipRtn      r = sipRtn_OK;
    xui32       added = 0;
    // The limit of 1000 rounds only ends the loop if nothing is ever refused. The counter also
    // moves on after the refused call, so added counts that attempt too.
    for (; added < 1000 && r == sipRtn_OK; added++)
        r = sipMsgAddHdrValue(id, const_cast<xc8*>("Accept"), SipMsgHdrValue{v.data(), (xui32)v.size()}, uTrue);
    EXPECT_EQ(r, sipRtn_NotAlloc);
    EXPECT_GT(added * v.size(), SIP_MSG_SMALL_LEN + SIP_MSG_SLIST_LEN);
    EXPECT_TRUE(log.has("mInsertValue : assign memory(")) << log.text();
    sipMsgDelete(id);
    sipMsgDelete(cp);
    expectAllBlocksFree("built");
}

// Every slot of a store holds a message that needs a large block: a head of
// 40 long Record-Route values (3 KB) or of 16 KB. One more than the store
// has slots for is refused and counted, not taken for a decoding failure.
TEST_F(SipMsgCodec, EverySlotHoldsAMessageThatNeedsALargeBlock)
{
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    // After both calls the store has 170 slots, asserted below. The loops use the reported number,
    // so the store is filled exactly.
    ASSERT_EQ(sipMsgGrow(160), sipRtn_OK);
    ASSERT_EQ(sipMsgGrow(0), sipRtn_OK);
    xui32 slots = 0, hold = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&hold, &slots), sipRtn_OK);
    ASSERT_EQ(slots, 170u);
    // Numbers from 10 to 49 keep each line at 77 bytes; 40 of them are 3080, which brings the
    // whole text over the 3000 asserted below.
    std::string routes;
    for (int i = 0; i < 40; i++)
        routes += "Record-Route: <sip:edge-proxy-" + std::to_string(10 + i) +
                  ".visited.example.net:5060;transport=tcp;lr>\r\n";
    std::string routed = kHead + routes + "Content-Length: 0\r\n\r\n";
    std::string big = kHead + "Content-Length: 2000\r\n" + bigLines(14) + "\r\n" + std::string(2000, 'b');
    ASSERT_GE(routed.size(), 3000u);
    ASSERT_GE(big.size(), 16000u);
    struct Case {
        const char* what;
        std::string text;
        bool        routes;
    } cases[] = {{"40 Record-Route values", routed, true}, {"16 KB", big, false}};
    unsigned int lev = g_logLev;
    g_logLev = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Exact>    texts;
        std::vector<SipMsgId> ids;
        // One text more than there are slots, the last one for the decode that must be refused.
        // Each message gets its own text because its body points into it.
        for (xui32 i = 0; i <= slots; i++)
            texts.emplace_back(c.text);
        const xui64 refusedBefore = f->mNoRoom;
        for (xui32 i = 0; i < slots; i++) {
            SipMsgId id = 0;
            ASSERT_EQ(decode(texts[i], &id), sipRtn_OK) << i;
            ids.push_back(id);
        }
        // Each held whole; only values that outgrow the small block take a
        // large one, the grammar's records never.
        for (SipMsgId id : ids) {
            // The 40 routes fit the small block beside the other values, so no further block is
            // taken, whereas the 16 KB head takes one. The routed text is checked by its count,
            // since encoding joins its lines into a list.
            EXPECT_EQ(msgOf(id)->mMoreNum, c.routes ? 0u : 1u);
            if (c.routes) {
                xui32 n = 0;
                EXPECT_EQ(sipMsgGetHdrValueCount(id, const_cast<xc8*>("Record-Route"), &n), sipRtn_OK);
                EXPECT_EQ(n, 40u);
            } else {
                EXPECT_EQ(encode(id), c.text);
            }
        }
        SipMsgId one = 0;
        // A full store answers ResourceLimit and raises mNoRoom by one, which lets a caller tell a
        // busy node from a bad text.
        EXPECT_EQ(decode(texts[slots], &one), sipRtn_ResourceLimit);
        EXPECT_EQ(f->mNoRoom, refusedBefore + 1);
        for (SipMsgId id : ids)
            sipMsgDelete(id);
        expectAllBlocksFree(c.what);
    }
    g_logLev = lev;
}

// Blocks go back to the pool whichever way a message ends.
TEST_F(SipMsgCodec, BlocksReturnOnEveryPath)
{
    SipMsgFactory* f = SipMsgFactory::sGetInstance();
    Exact          small(kHead + "Content-Length: 5\r\n\r\nhello");
    Exact          big(kHead + bigLines(14) + "\r\n");
    Exact          bad("this is not SIP\r\n\r\n");
    Exact          tooBig(kHead + bigLines(40) + "\r\n");
    // Each run ends with no message alive, and the loop then checks the slots and the pool. An
    // ASSERT inside a run leaves that lambda alone, so the checks after it still happen.
    struct Case {
        const char*              what;
        std::function<void()> run;
    } cases[] = {
        {"create, delete",
         [] {
             SipMsgId id = 0;
             ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
             sipMsgDelete(id);
             // The id has already ended; a second delete must not give its blocks back twice,
             // which the pool check would reveal.
             sipMsgDelete(id);
         }},
        {"decode, delete",
         [&] {
             SipMsgId id = 0;
             ASSERT_EQ(decode(small, &id), sipRtn_OK);
             sipMsgDelete(id);
         }},
        {"decode in a large block, delete",
         [&] {
             SipMsgId id = 0;
             ASSERT_EQ(decode(big, &id), sipRtn_OK);
             sipMsgDelete(id);
         }},
        {"decode failure", [&] { SipMsgId id = 0; EXPECT_EQ(decode(bad, &id), sipRtn_DecodeErr); }},
        {"too large for any block", [&] { SipMsgId id = 0; EXPECT_EQ(decode(tooBig, &id), sipRtn_NotAlloc); }},
        {"copy, snapshot, rebuild",
         [&] {
             SipMsgId id = 0, cp = 0, re = 0;
             ASSERT_EQ(decode(big, &id), sipRtn_OK);
             ASSERT_EQ(sipMsgCopy(id, &cp), sipRtn_OK);
             std::vector<xc8> buf(40000);
             xui32            used = 0;
             ASSERT_EQ(sipMsgCopy2Buff(id, buf.data(), (xui32)buf.size(), &used), sipRtn_OK);
             ASSERT_EQ(sipMsgRecover2Msg(&re, buf.data(), used), sipRtn_OK);
             // A snapshot cut in a record.
             SipMsgId cut = 0;
             // Three bytes less cut the last record short. The rebuild has by then made a message
             // and filed records into it, all of which must be undone; cut is not deleted because
             // nothing may be left.
             EXPECT_EQ(sipMsgRecover2Msg(&cut, buf.data(), used - 3), sipRtn_InvalParam);
             for (SipMsgId x : {id, cp, re})
                 sipMsgDelete(x);
         }},
        {"failed copy",
         [&] {
             SipMsgId id = 0, cp = 0;
             ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
             std::string sl = "OPTIONS sip:h SIP/2.0";
             ASSERT_EQ(sipMsgAddHdrValue(id, const_cast<xc8*>("StartLine"),
                                         SipMsgHdrValue{sl.data(), (xui32)sl.size()}, uTrue),
                       sipRtn_OK);
             // Fills the large second block to its end: the copy's NUL after
             // the body does not fit.
             std::string body(SIP_MSG_SLIST_LEN - SIP_MSG_LARGE_HEAD, 'b');
             ASSERT_EQ(sipMsgSetBody(id, SipMsgBody{body.data(), (xui32)body.size()}), sipRtn_OK);
             EXPECT_EQ(sipMsgCopy(id, &cp), sipRtn_NotAlloc);
             sipMsgDelete(id);
         }},
        {"garbage collection",
         [&] {
             SipMsgId a = 0, b = 0;
             ASSERT_EQ(decode(small, &a), sipRtn_OK);
             ASSERT_EQ(decode(big, &b), sipRtn_OK);
             // These settings let a single call collect both messages: an age of 0 counts as
             // expired, and the search count covers the whole table. The messages are left
             // undeleted on purpose, as freeing them is the collector's part here.
             f->mDoGC = uTrue;
             f->mTTL4GC = 0;
             f->mRestCnt = 1;
             f->mSearchCnt = f->mMsgUId->mMaxBucketNum;
             ASSERT_EQ(f->mDoGarbageCollect(), sipRtn_OK);
             f->mDoGC = uFalse;
         }},
    };
    unsigned int lev = g_logLev;
    g_logLev = 0;
    for (Case& c : cases) {
        c.run();
        EXPECT_EQ(held(), 0u) << c.what;
        expectAllBlocksFree(c.what);
    }
    g_logLev = lev;
    // Shows that large blocks were really in use during the cases; without this, "all free" could
    // hold just because none had been taken.
    EXPECT_GT(f->mBlocks.mHighUsed(sipMsgBlock_Large), 0u);
}

// With no block free, creation and decoding are refused with a line and
// leave no message; the pool serves again once blocks come back.
TEST_F(SipMsgCodec, AnEmptyPoolRefusesCleanly)
{
    SipMsgFactory*          f = SipMsgFactory::sGetInstance();
    std::vector<GenBlockId> taken;
    // Blocks that cannot grow, as when the memory is out.
    f->mBlocks.mSetStep(sipMsgBlock_Small, 0);
    f->mBlocks.mSetStep(sipMsgBlock_Large, 0);
    // The pool hands out 0 when it has nothing left and may not grow, which ends the loop. The ids
    // are kept in order to give the blocks back later.
    while (GenBlockId b = f->mTakeBlockOf(sipMsgBlock_Large))
        taken.push_back(b);
    Exact big(kHead + bigLines(14) + "\r\n");
    Exact small(kHead + "\r\n");
    {
        // Only small blocks left: a text that needs a large one.
        ULogCapture    log("nolarge", LOG_MIN, MOD_APP);
        ULogTallyClock clock;
        SipMsgId       id = 0;
        // The head starts in a small block and fails when it needs a large one. The answer is
        // ResourceLimit, a lack that may pass, and not the NotAlloc of a text that can never fit;
        // the small block must go back as well.
        EXPECT_EQ(decode(big, &id), sipRtn_ResourceLimit);
        EXPECT_TRUE(log.has("mDecode : texts refused for want of a free large message block: 1 (")) << log.text();
        EXPECT_EQ(held(), 0u);
        // A small text still decodes.
        ASSERT_EQ(decode(small, &id), sipRtn_OK);
        sipMsgDelete(id);
    }
    while (GenBlockId b = f->mTakeBlockOf(sipMsgBlock_Small))
        taken.push_back(b);
    {
        ULogCapture    log("noblock", LOG_MIN, MOD_APP);
        ULogTallyClock clock;
        SipMsgId       id = 0;
        EXPECT_EQ(sipMsgCreate(&id), sipRtn_ResourceLimit);
        EXPECT_EQ(decode(small, &id), sipRtn_ResourceLimit);
        // One line at the first, the second counted for the next.
        EXPECT_EQ(log.count("mCreate : messages refused for want of a free slot or block"), 1) << log.text();
        // Moves the tally's clock on, which brings out the line for the refusal held back: 1 in
        // that interval.
        clock.nextInterval();
        EXPECT_EQ(log.count("mCreate : messages refused for want of a free slot or block: 1 in 10 s ("), 1)
            << log.text();
        EXPECT_EQ(held(), 0u);
    }
    for (GenBlockId b : taken)
        f->mBlocks.mGive(b);
    // The steps go back to their normal size together with the blocks, so the decode below runs
    // against a pool in its usual state.
    f->mBlocks.mSetStep(sipMsgBlock_Small, SIP_MSG_BLOCK_STEP);
    f->mBlocks.mSetStep(sipMsgBlock_Large, SIP_MSG_BLOCK_STEP);
    SipMsgId id = 0;
    ASSERT_EQ(decode(big, &id), sipRtn_OK);
    sipMsgDelete(id);
    expectAllBlocksFree("refill");
}

// Decoding, copying and deleting the messages of a call through the pool
// reach no heap.
TEST_F(SipMsgCodec, PoolTakesNoHeapPerMessage)
{
    Exact          in(kHead + "Via: SIP/2.0/UDP h;branch=z9hG4bK1,SIP/2.0/UDP g;branch=z9hG4bK2\r\n"
                              "Content-Length: 5\r\n\r\nhello");
    Exact          big(kHead + bigLines(14) + "\r\n");
    unsigned int   lev = g_logLev;
    g_logLev = 0;
    auto round = [&] {
        SipMsgId a = 0, b = 0, c = 0;
        ASSERT_EQ(decode(in, &a), sipRtn_OK);
        ASSERT_EQ(sipMsgCopy(a, &b), sipRtn_OK);
        ASSERT_EQ(decode(big, &c), sipRtn_OK);
        for (SipMsgId x : {a, b, c})
            sipMsgDelete(x);
    };
    // One round before counting lets the pool and the grammar take what they keep for later. The
    // rounds after it must then get by with that.
    round();
    long before = uTestAllocs();
    for (int i = 0; i < 50; i++)
        round();
    EXPECT_EQ(uTestAllocs() - before, 0);
    g_logLev = lev;
}

// --- The bitmap of used slots ---------------------------------------------------------

// Every registry index of the message, 0 and one past the table's end
// included, read through the bitmap and straight from the slot table: both
// give the same slot, a bit is set exactly for a slot in use (a lost one
// hides a header the message carries), and each slot in use is listed once.
void expectBitsMatchSlots(SipMsgId id)
{
    SipMsg* m = msgOf(id);
    ASSERT_NE(m, nullptr);
    // The larger of the table's last index and the number of bits, plus one, so the loop runs over
    // the end of both the table and the bitmap.
    xi32 top = std::max(m->mHeaderUId->mMaxBucketIndex, (xi32)SIP_MSG_USED_BITS) + 1;
    xui32 used = 0;
    for (xi32 i = 0; i <= top; i++) {
        SipMsgHeader* slow = nullptr;
        bool          inUse = m->mHeaderUId->mFind(i, &slow);
        used += inUse ? 1 : 0;
        // The lookup through the bitmap has to agree with the table on the slot's address and not
        // just on whether there is one. Indexes past the last bit must be found as well, though
        // they have no bit.
        EXPECT_EQ(m->mFindHeader((xui32)i), inUse ? slow : nullptr) << "index " << i;
        if (i < (xi32)SIP_MSG_USED_BITS) {
            // Index i is bit i % 64 of word i / 64: index 70 is bit 6 of word 1. This is why the
            // test also fills an index at the edge of a word.
            bool bit = ((m->mUsedBits[i / 64] >> (i % 64)) & 1) != 0;
            EXPECT_EQ(bit, inUse) << "index " << i;
        }
    }
    EXPECT_EQ(used, m->mUsedHeaderNum);
}

// Asks the registry which slot index a name has. An unregistered name gives 0, so callers register
// the name first.
xui32 indexOf(const std::string& name)
{
    SipMsgHeaderKey* key = nullptr;
    std::string      n(name);
    if (sipMsgUtilHeaderToKey(SipMsgFactory::sGetInstance()->mHeaderTable, n.data(), &key) != sipRtn_OK)
        return 0;
    return key->mIndex;
}

SipRtn add(SipMsgId id, const std::string& name, const std::string& value)
{
    std::string n(name);
    return sipMsgAddHdrValue(id, n.data(), SipMsgHdrValue{const_cast<xc8*>(value.data()), (xui32)value.size()},
                             uTrue);
}

// Each way a slot of a message is filled, emptied or rebuilt, one after the
// other on the same store, the slot table checked against the bitmap after
// each; registered names reach past the bitmap's last index.
TEST_F(SipMsgCodec, UsedSlotBitsFollowEveryChangeOfTheSlots)
{
    unsigned int lev = g_logLev;
    g_logLev = 0;
    std::map<xui32, std::string> byIndex;
    // Registers names until one gets an index past the last bit. The empty check comes first
    // because an empty map has no last element to look at.
    for (int i = 0; byIndex.empty() || byIndex.rbegin()->first <= SIP_MSG_USED_BITS; i++) {
        std::string n = "X-Idx-" + std::to_string(i);
        ASSERT_EQ(sipMsgRegHeader(n.data()), sipRtn_OK);
        byIndex[indexOf(n)] = n;
    }
    const std::string at255 = byIndex.at(SIP_MSG_USED_BITS - 1), at256 = byIndex.at(SIP_MSG_USED_BITS),
                      last = byIndex.rbegin()->second;
    // Index 64 may already belong to one of the store's own headers; then the lowest index newly
    // registered stands in for it.
    const std::string at64 = byIndex.count(64) ? byIndex.at(64) : byIndex.begin()->second;
    Exact             invite("INVITE sip:bob@b.example SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP a.example;branch=z9hG4bK1\r\n"
                             "Via: SIP/2.0/UDP b.example;branch=z9hG4bK2\r\n"
                             "To: <sip:bob@b.example>\r\nFrom: <sip:al@a.example>;tag=1\r\n"
                             "Call-ID: c1\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
                             "Supported: 100rel,timer\r\nevent: x\r\nX-Unknown: u\r\n"
                             "Content-Length: 0\r\n\r\n");
    Exact             small(kHead + "Content-Length: 0\r\n\r\n");
    std::string       accept;
    for (int i = 0; i < 14; i++)
        accept += "Accept: " + std::string(1000, 'a' + i) + "\r\n";
    Exact                 longText(kHead + accept + "\r\n");
    // Shared by the steps, which therefore depend on their order: the first fills a, the next ones
    // change, copy and at last delete it, and large is made by one step and added to by a later
    // one.
    SipMsgId              a = 0, large = 0, empty = 0;
    std::vector<SipMsgId> ids;
    struct Step {
        const char*               what;
        std::function<SipMsgId()> run;
    } steps[] = {
        {"decoded",
         [&] {
             EXPECT_EQ(decode(invite, &a), sipRtn_OK);
             return a;
         }},
        {"added after decode at 255, 256, the last index and a word's edge",
         [&] {
             for (const std::string* n : {&at255, &at256, &last, &at64})
                 EXPECT_EQ(add(a, *n, "v"), sipRtn_OK) << *n;
             EXPECT_EQ(get(a, at255.c_str()), "v");
             EXPECT_EQ(get(a, last.c_str()), "v");
             return a;
         }},
        {"values deleted down to none",
         [&] {
             EXPECT_EQ(sipMsgDelHdrValue(a, const_cast<xc8*>(at255.c_str()), 0), sipRtn_OK);
             // The higher index goes first: after deleting value 0 the other Via would have moved
             // down, and index 1 would be past the count.
             EXPECT_EQ(sipMsgDelHdrValue(a, const_cast<xc8*>("Via"), 1), sipRtn_OK);
             EXPECT_EQ(sipMsgDelHdrValue(a, const_cast<xc8*>("Via"), 0), sipRtn_OK);
             return a;
         }},
        {"copied",
         [&] {
             SipMsgId cp = 0;
             EXPECT_EQ(sipMsgCopy(a, &cp), sipRtn_OK);
             EXPECT_EQ(get(cp, at256.c_str()), "v");
             return cp;
         }},
        {"rebuilt from a snapshot",
         [&] {
             std::vector<xc8> buf(8000);
             xui32            used = 0;
             SipMsgId         re = 0;
             EXPECT_EQ(sipMsgCopy2Buff(a, buf.data(), (xui32)buf.size(), &used), sipRtn_OK);
             EXPECT_EQ(sipMsgRecover2Msg(&re, buf.data(), used), sipRtn_OK);
             EXPECT_EQ(get(re, last.c_str()), "v");
             return re;
         }},
        {"slot cleared and reused by a message with fewer headers",
         [&] {
             // Remembers the object and not the id, then decodes small messages until the store
             // hands out that same object again. The extra messages go into ids to be deleted at
             // the end.
             SipMsg* old = msgOf(a);
             sipMsgDelete(a);
             SipMsgId b = 0;
             for (int i = 0; i < 20; i++) {
                 EXPECT_EQ(decode(small, &b), sipRtn_OK);
                 if (msgOf(b) == old)
                     break;
                 ids.push_back(b);
             }
             EXPECT_EQ(msgOf(b), old);
             xui32 n = 99;
             // The earlier message had a value at this index past the bitmap. Counting 0 in the
             // new one shows that clearing reaches those slots too and not just the ones with a
             // bit.
             EXPECT_EQ(sipMsgGetHdrValueCount(b, const_cast<xc8*>(at256.c_str()), &n), sipRtn_OK);
             EXPECT_EQ(n, 0u);
             return b;
         }},
        {"long text filed on into a large block",
         [&] {
             EXPECT_EQ(decode(longText, &large), sipRtn_OK);
             EXPECT_GT(msgOf(large)->mMoreNum, 0u);
             EXPECT_EQ(GenBlockPool::sClass(msgOf(large)->mMore[0]), (xui32)sipMsgBlock_Large);
             return large;
         }},
        {"added to the message decoded again",
         [&] {
             EXPECT_EQ(add(large, at256, "w"), sipRtn_OK);
             EXPECT_EQ(add(large, "Route", "<sip:r;lr>"), sipRtn_OK);
             return large;
         }},
        {"created empty",
         [&] {
             EXPECT_EQ(sipMsgCreate(&empty), sipRtn_OK);
             return empty;
         }},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        SipMsgId id = s.run();
        ASSERT_NE(id, 0u);
        ids.push_back(id);
        // Checked after each step and not once at the end, so a failure names the kind of change
        // that left the bitmap and the table apart.
        expectBitsMatchSlots(id);
    }
    // Several steps return the same message, so the ids are made unique before deleting. One of
    // them, a, has already ended in the reuse step; deleting an ended id again is tolerated, as
    // BlocksReturnOnEveryPath checks.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (SipMsgId id : ids)
        sipMsgDelete(id);
    g_logLev = lev;
}

} // namespace
