// The visited-network and charging header helpers on stored messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../BcmSipMsgInt.h"
#include "Bcm/BcmSipMsg.h"
#include "SipMsgOpsTestUtil.h"
#include "UAllocCount.h"
#include "UAllocFail.h"
#include "UAllocFailHooks.h"
#include "UTestSupport.h"

namespace {

// Checks the helpers that read and write three charging and visited-network headers on stored SIP
// messages. A test builds INVITE text, decodes it into the message store, then calls getters,
// setters or readers on the returned id and compares return code, output buffers, raw header text
// and log lines. Outputs are often prefilled, because a helper may keep, clear or fill them and
// the difference matters. Later tests send written headers through encode and decode, or through
// tshark. The getters share a decode frame that outlives a call, so the tests that count
// allocations or force failures must warm it up or reset it first.
const unsigned kLevels = ULogCapture::kAllLevels;

// The extra text lands between Contact and Content-Length, so it must be empty or whole header
// lines, each ending in CRLF. Without that ending, Content-Length would run into the last extra
// header.
std::string invite(const std::string& extra)
{
    return "INVITE sip:bob@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK776asdhds\r\n"
           "Max-Forwards: 70\r\n"
           "To: <sip:bob@example.com>\r\n"
           "From: <sip:alice@example.com>;tag=1928301774\r\n"
           "Call-ID: a84b4c76e66710@10.0.0.1\r\n"
           "CSeq: 314159 INVITE\r\n"
           "Contact: <sip:alice@10.0.0.1>\r\n" +
           extra + "Content-Length: 0\r\n\r\n";
}

// Each call to msg decodes a new INVITE, so setting a header on one id does not touch another test
// message.
struct Helpers : public opst::OpsTest {
    SipMsgId msg(const std::string& extra) { return decodeText(invite(extra)); }
};

// The five outputs of the charging vector getter in one place, filled with a known text beforehand
// so that a kept value can be told from a cleared one.
struct Vector {
    CscfICID    icid;
    CscfName    addr;
    CscfIOI     orig;
    CscfIOI     term;
    CscfChaParm cha;
    Vector(const char* fill = "")
    {
        // The arrays decay to pointers here, so sizeof(p) would give the pointer size. The size of
        // CscfIOI is used for all four, which requires that none of these types is smaller than
        // it.
        for (xc8* p : {icid, addr, orig, term})
            snprintf(p, sizeof(CscfIOI), "%s", fill);
        // Filled apart from the others because cha has its own type and length; here sizeof still
        // sees the whole array.
        snprintf(cha, sizeof(cha), "%s", fill);
    }
    Boolean get(SipMsgId id) { return bcmSipMsgGetPChrgVector(id, &icid, &addr, &orig, &term, &cha); }
};

}  // namespace

// ---------------------------------------------------------------------------
// P-Visited-Network-ID.

TEST_F(Helpers, VisitedNetworkGetter)
{
    // A missing header is a success that leaves the output alone, while a header that fails to
    // decode or fit returns uFalse and clears it. The limit is 127 characters: 127 v's come back
    // whole, 128 give an empty string.
    struct Case {
        std::string header;   // "" for none
        Boolean     rc;
        std::string out;
    } cases[] = {
        {"\"Visited network number 1\",net1", uTrue, "Visited network number 1"},
        {"net1;ptype=x", uTrue, "net1"},
        {"net1;", uFalse, ""},
        // Past the field: not kept, and said so; never cut.
        {"\"" + std::string(128, 'v') + "\"", uFalse, ""},
        {"\"" + std::string(127, 'v') + "\"", uTrue, std::string(127, 'v')},
        {"", uTrue, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        SipMsgId id = msg(c.header.empty() ? "" : "P-Visited-Network-ID: " + c.header + "\r\n");
        // Set again for each case, since an empty result proves clearing only if the buffer held
        // something before the call.
        CscfVNID out = "kept";
        EXPECT_EQ(bcmSipMsgGetPVisitNetID(id, &out), c.rc);
        EXPECT_EQ(std::string(out), c.out);
    }
    CscfVNID out = "kept";
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(0, &out), uFalse);
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(msg(""), nullptr), uFalse);
}

TEST_F(Helpers, VisitedNetworkSetter)
{
    // The message already has a value, which shows that the setter adds in front instead of
    // replacing: the new value is at index 0 and the old one moves to index 1.
    SipMsgId id = msg("P-Visited-Network-ID: other\r\n");
    char net1[] = "net1";
    EXPECT_EQ(bcmSipMsgSetPVisitNetID(id, net1), uTrue);
    EXPECT_EQ(opst::raw(id, "P-Visited-Network-ID", 0), "\"net1\"");
    EXPECT_EQ(opst::raw(id, "P-Visited-Network-ID", 1), "other");

    // The longest id that fits the buffer with its quotes, and one more.
    ULogCapture log("bcm-pvni", kLevels, MOD_APP);
    SipMsgId fresh = msg("");
    // With two quotes, 1021 becomes 1023 characters and 1022 becomes 1024, so the limit lies
    // between them. The log reports the length without quotes.
    std::string fits(1021, 'n'), over(1022, 'n');
    // The refused id goes first on a message without the header; after the accepted one, the check
    // that nothing was added would no longer work.
    EXPECT_EQ(bcmSipMsgSetPVisitNetID(fresh, over.data()), uFalse);
    EXPECT_EQ(opst::raw(fresh, "P-Visited-Network-ID"), "<none>");
    EXPECT_TRUE(log.has("1022 characters")) << log.text();
    EXPECT_EQ(bcmSipMsgSetPVisitNetID(fresh, fits.data()), uTrue);
    EXPECT_EQ(opst::raw(fresh, "P-Visited-Network-ID"), "\"" + fits + "\"");
}

// ---------------------------------------------------------------------------
// P-Charging-Vector.

TEST_F(Helpers, ChargingVectorGetter)
{
    // The old text shows that a parameter missing from a present header is cleared: this header
    // has no icid-generated-at, so addr must end up empty.
    Vector v("old");
    SipMsgId id = msg("P-Charging-Vector: icid-value=\"abc\";orig-ioi=home1.net;term-ioi=\"visited\";cha=x1\r\n");
    EXPECT_EQ(v.get(id), uTrue);
    EXPECT_STREQ(v.icid, "abc");
    EXPECT_STREQ(v.addr, "");
    EXPECT_STREQ(v.orig, "home1.net");
    EXPECT_STREQ(v.term, "visited");
    EXPECT_STREQ(v.cha, "x1");

    // Kept in a named string because the case table stores only its c_str pointer, which must stay
    // valid through the loop.
    const std::string longIcid = "icid-value=" + std::string(128, 'i') + ";orig-ioi=o";
    // The icid-value must come first, or nothing is returned. A value too long for its field gives
    // uFalse and clears that field only: with a 128-character ICID, orig is still "o". A repeated
    // orig-ioi takes the last value, while a second icid-value after the first does not replace
    // it. An unquoted value containing = is refused, and brackets around an IPv6 address are
    // dropped.
    struct Case {
        const char* header;
        Boolean     rc;
        const char* icid;
        const char* orig;
        const char* cha;
    } cases[] = {
        {"orig-ioi=home1.net;icid-value=\"abc\"", uFalse, "", "", ""},
        {"icid-value=abc;cha=12345678901234567890", uFalse, "abc", "", ""},
        {"icid-value=abc;cha=123456789012345", uTrue, "abc", "", "123456789012345"},
        {longIcid.c_str(), uFalse, "", "o", ""},
        {"icid-value=abc;orig-ioi=first;orig-ioi=second", uTrue, "abc", "second", ""},
        {"icid-value=abc;charge=1;icid-value=def", uTrue, "abc", "", ""},
        {"icid-value=AyretyU0dm+6O2IrT5tAFrbHLso=", uFalse, "", "", ""},
        {"icid-value=abc ", uTrue, "abc", "", ""},
        {"icid-value=[2001:db8::7];icid-generated-at=[::1]", uTrue, "2001:db8::7", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Vector w("old");
        EXPECT_EQ(w.get(msg(std::string("P-Charging-Vector: ") + c.header + "\r\n")), c.rc);
        EXPECT_STREQ(w.icid, c.icid);
        EXPECT_STREQ(w.orig, c.orig);
        EXPECT_STREQ(w.cha, c.cha);
    }

    // No header: outputs kept; null outputs are skipped.
    Vector none("kept");
    EXPECT_EQ(none.get(msg("")), uTrue);
    EXPECT_STREQ(none.icid, "kept");
    EXPECT_STREQ(none.cha, "kept");
    CscfIOI term = "";
    // Reads the first message again, asking for one output out of five; the null ones must not
    // stop term from being filled.
    EXPECT_EQ(bcmSipMsgGetPChrgVector(id, nullptr, nullptr, nullptr, &term, nullptr), uTrue);
    EXPECT_STREQ(term, "visited");
}

// The readers give the values as decoded, which is what every length
// check measures: a parameter behind a quoted decoy, an escaped quote kept
// as written; and tell a quoted value past what the decoder holds from a
// header that does not decode.
TEST_F(Helpers, ReadersGiveTheDecodedValuesOrWhyNone)
{
    // The decoder holds 128 characters in a quoted value, one more than the getters' fields. So
    // 128 reads fine here although the getter refuses it, and 129 is the first length reported as
    // TooLong.
    const std::string q128(128, 'q'), q129(129, 'q');
    // One overlong value makes the whole header TooLong, even when it is not the one asked for: a
    // 129-character ICID leaves the orig-ioi empty as well. An absent header has its own result,
    // apart from Bad.
    struct Case {
        std::string header; // "" for none
        BcmRead     read;
        std::string value;  // the orig-ioi, or the network id
    } pcv[] = {
        {"", BcmRead::Absent, ""},
        {"icid-value=abc;x=\"orig-ioi=1\";orig-ioi=" + std::string(70, 'o'), BcmRead::Read, std::string(70, 'o')},
        {"icid-value=abc;orig-ioi=\"" + q128 + "\"", BcmRead::Read, q128},
        {"icid-value=abc;orig-ioi=\"" + q129 + "\"", BcmRead::TooLong, ""},
        {"icid-value=\"" + q129 + "\";orig-ioi=o", BcmRead::TooLong, ""},
        {";;=;\"", BcmRead::Bad, ""},
    }, pvni[] = {
        {"", BcmRead::Absent, ""},
        {"\"a\\\"b\";x=1", BcmRead::Read, "a\\\"b"},
        {"\"" + q128 + "\"", BcmRead::Read, q128},
        {"\"" + q129 + "\"", BcmRead::TooLong, ""},
        {"net1;", BcmRead::Bad, ""},
    };
    for (const Case& c : pcv) {
        SCOPED_TRACE("P-Charging-Vector: " + c.header);
        BcmPChrgVectorText t;
        EXPECT_EQ(bcmSipMsgReadPChrgVector(msg(c.header.empty() ? "" : "P-Charging-Vector: " + c.header + "\r\n"), &t),
                  c.read);
        EXPECT_EQ(t.mOrigIOI, c.value);
    }
    for (const Case& c : pvni) {
        SCOPED_TRACE("P-Visited-Network-ID: " + c.header);
        std::string_view id;
        EXPECT_EQ(bcmSipMsgReadPVisitNetID(msg(c.header.empty() ? "" : "P-Visited-Network-ID: " + c.header + "\r\n"),
                                           &id),
                  c.read);
        EXPECT_EQ(id, c.value);
    }
}

TEST_F(Helpers, ChargingVectorSetter)
{
    SipMsgId id = msg("");
    // The empty term is there to show that an empty optional value is left out of the header
    // instead of being written as an empty parameter.
    char icid[] = "abc", at[] = "10.0.0.9", orig[] = "o.net", term[] = "", cha[] = "c1";
    EXPECT_EQ(bcmSipMsgSetPChrgVector(id, icid, at, orig, term, cha), uTrue);
    // The values are written in quotes except icid-generated-at, which goes out bare.
    EXPECT_EQ(opst::raw(id, "P-Charging-Vector"), "icid-value=\"abc\";icid-generated-at=10.0.0.9;orig-ioi=\"o.net\";cha=\"c1\"");
    // One value only.
    EXPECT_EQ(bcmSipMsgSetPChrgVector(id, icid, nullptr, nullptr, nullptr, nullptr), uFalse);

    SipMsgId empty = msg("");
    char none[] = "";
    // An empty ICID is still written, as a pair of quotes, whereas a null ICID is refused: the
    // parameter is required, its content is not.
    EXPECT_EQ(bcmSipMsgSetPChrgVector(empty, none, nullptr, nullptr, nullptr, nullptr), uTrue);
    EXPECT_EQ(opst::raw(empty, "P-Charging-Vector"), "icid-value=\"\"");
    EXPECT_EQ(bcmSipMsgSetPChrgVector(empty, nullptr, nullptr, nullptr, nullptr, nullptr), uFalse);

    Vector v;
    EXPECT_EQ(v.get(id), uTrue);
    EXPECT_STREQ(v.icid, "abc");
    EXPECT_STREQ(v.addr, "10.0.0.9");
    EXPECT_STREQ(v.orig, "o.net");
    EXPECT_STREQ(v.cha, "c1");
}

// ---------------------------------------------------------------------------
// P-Charging-Function-Addresses.

TEST_F(Helpers, ChargingFunctionAddressesGetter)
{
    ULogCapture log("bcm-pcfa", kLevels, MOD_APP);
    CscfChrgAddr a{};
    // There are two places for each kind of address. The third ccf is dropped with a log line, and
    // the call still succeeds.
    SipMsgId id = msg("P-Charging-Function-Addresses: ccf=a.example;ccf=b.example;ccf=c.example;ecf=x\r\n");
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(id, &a), uTrue);
    EXPECT_STREQ(a.mPriChrgCollFnc, "a.example");
    EXPECT_STREQ(a.mSecChrgCollFnc, "b.example");
    EXPECT_STREQ(a.mPriEvtChrgFnc, "x");
    EXPECT_STREQ(a.mSecEvtChrgFnc, "");
    EXPECT_TRUE(log.has("<bcmSipMsgGetPChrgFnAddr> : CCF is ignored")) << log.text();

    CscfChrgAddr b{};
    // An empty ccf does not use up a place, so b.example becomes the primary address and not the
    // secondary.
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(msg("P-Charging-Function-Addresses: ccf=\"\";ccf=b.example\r\n"), &b), uTrue);
    EXPECT_STREQ(b.mPriChrgCollFnc, "b.example");
    EXPECT_STREQ(b.mSecChrgCollFnc, "");

    // A received comma list: the first element, its blank trimmed.
    CscfChrgAddr c{};
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(msg("P-Charging-Function-Addresses: ccf=a.example , ecf=x\r\n"), &c), uTrue);
    EXPECT_STREQ(c.mPriChrgCollFnc, "a.example");
    EXPECT_STREQ(c.mPriEvtChrgFnc, "");

    // Unlike the other two getters, this one returns uFalse when the header is missing, though it
    // also leaves the output as it was.
    CscfChrgAddr kept{};
    strcpy(kept.mPriChrgCollFnc, "kept");
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(msg(""), &kept), uFalse);
    EXPECT_STREQ(kept.mPriChrgCollFnc, "kept");
    EXPECT_TRUE(log.has("Get Hdr(P-Charging-Function-Addresses) NotExist"));

    // A message the store does not hold.
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(id + 77, &kept), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgGetPChrgFnAddr>:  MsgId(")) << log.text();
    EXPECT_STREQ(kept.mPriChrgCollFnc, "kept");

    // A header that is present but does not decode clears the output, so the prefilled text must
    // be gone, in contrast to the missing header and the unknown message id above.
    CscfChrgAddr bad{};
    strcpy(bad.mPriChrgCollFnc, "kept");
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(msg("P-Charging-Function-Addresses: ccf=a.b+c\r\n"), &bad), uFalse);
    EXPECT_STREQ(bad.mPriChrgCollFnc, "");
    EXPECT_TRUE(log.has("<bcmSipMsgGetPChrgFnAddr> : P-Charging-Function-Addresses(ccf=a.b+c) decode fail. err(36:"))
        << log.text();
}

TEST_F(Helpers, ChargingFunctionAddressesSetter)
{
    // Event addresses are written before collection addresses, primary before secondary, and empty
    // ones are skipped. The header does not mark which is which: a lone secondary S goes out as
    // ecf=S, which the getter would put in the primary place.
    struct Case {
        const char* pe;
        const char* se;
        const char* pc;
        const char* sc;
        const char* text;   // null: refused, nothing added
    } cases[] = {
        {"P", "S", "P", "S", "ecf=P;ecf=S;ccf=P;ccf=S"},
        {"", "", "P", "", "ccf=P"},
        {"", "S", "", "S2", "ecf=S;ccf=S2"},
        {"", "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        // The existing ccf=old is the marker for a refused set: if it is still what raw returns,
        // nothing was put ahead of it.
        SipMsgId id = msg("P-Charging-Function-Addresses: ccf=old\r\n");
        CscfChrgAddr a{};
        strcpy(a.mPriEvtChrgFnc, c.pe);
        strcpy(a.mSecEvtChrgFnc, c.se);
        strcpy(a.mPriChrgCollFnc, c.pc);
        strcpy(a.mSecChrgCollFnc, c.sc);
        EXPECT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), c.text ? uTrue : uFalse);
        EXPECT_EQ(opst::raw(id, "P-Charging-Function-Addresses"), c.text ? c.text : "ccf=old");
    }
    EXPECT_EQ(bcmSipMsgSetPChrgFnAddr(msg(""), nullptr), uFalse);
}

// ---------------------------------------------------------------------------
// Round trip through SIP text.

TEST_F(Helpers, SettersSurviveEncodeAndDecode)
{
    SipMsgId id = msg("");
    // This ICID contains + and =, which the getter refuses unquoted, so it survives only because
    // the setter adds quotes.
    char vnid[] = "Visited network number 1", icid[] = "AyretyU0dm+6O2IrT5tAFrbHLso=", at[] = "192.0.2.1";
    char orig[] = "home1.net", term[] = "visited.net", cha[] = "x1";
    CscfChrgAddr a{};
    strcpy(a.mPriEvtChrgFnc, "ecf1.example");
    strcpy(a.mPriChrgCollFnc, "[2001:db8::1]");
    strcpy(a.mSecChrgCollFnc, "ccf2.example");
    ASSERT_EQ(bcmSipMsgSetPVisitNetID(id, vnid), uTrue);
    ASSERT_EQ(bcmSipMsgSetPChrgVector(id, icid, at, orig, term, cha), uTrue);
    ASSERT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uTrue);

    std::string text = opst::encode(id);
    ASSERT_FALSE(text.empty());
    // Decoding into a new message makes the checks below depend on the text alone and not on what
    // the setters left in the first message.
    SipMsgId back = decodeText(text);
    CscfVNID v = "";
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(back, &v), uTrue);
    EXPECT_STREQ(v, vnid);
    Vector w;
    EXPECT_EQ(w.get(back), uTrue);
    EXPECT_STREQ(w.icid, icid);
    EXPECT_STREQ(w.addr, at);
    EXPECT_STREQ(w.orig, orig);
    EXPECT_STREQ(w.term, term);
    EXPECT_STREQ(w.cha, cha);
    CscfChrgAddr b{};
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(back, &b), uTrue);
    EXPECT_STREQ(b.mPriEvtChrgFnc, "ecf1.example");
    // The brackets needed around an IPv6 address in the header are dropped on reading, so the
    // value differs from the one that was set.
    EXPECT_STREQ(b.mPriChrgCollFnc, "2001:db8::1");
    EXPECT_STREQ(b.mSecChrgCollFnc, "ccf2.example");
}

// A quoted ICID holding a fold, read and written back into a new message.
TEST_F(Helpers, FoldedIcidWrittenBack)
{
    Vector v;
    ASSERT_EQ(v.get(msg("P-Charging-Vector: icid-value=\"ab\r\n cd\";orig-ioi=o\r\n")), uTrue);
    EXPECT_STREQ(v.icid, "ab\r\n cd");

    SipMsgId out = msg("");
    // The value holds a CRLF followed by a blank, and the setter must write it unchanged inside
    // the quotes.
    ASSERT_EQ(bcmSipMsgSetPChrgVector(out, v.icid, nullptr, v.orig, nullptr, nullptr), uTrue);
    std::string text = opst::encode(out);
    SipMsgId back = decodeText(text);
    xui32 n = 0;
    char pcv[] = "P-Charging-Vector", callId[] = "Call-ID", cl[] = "Content-Length";
    // The line break inside the value must not end the header. One P-Charging-Vector, an intact
    // Call-ID and a Content-Length of 0 show that no header was split or swallowed.
    EXPECT_EQ(sipMsgGetHdrValueCount(back, pcv, &n), sipRtn_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(opst::raw(back, pcv), "icid-value=\"ab\r\n cd\";orig-ioi=\"o\"");
    EXPECT_EQ(opst::raw(back, callId), "a84b4c76e66710@10.0.0.1");
    EXPECT_EQ(opst::raw(back, cl), "0");
    Vector w;
    EXPECT_EQ(w.get(back), uTrue);
    EXPECT_STREQ(w.icid, "ab\r\n cd");
    EXPECT_STREQ(w.orig, "o");
}

// ---------------------------------------------------------------------------
// The decode frame.

TEST_F(Helpers, GettersTakeNoHeapAfterFirstCall)
{
    SipMsgId pcv = msg("P-Charging-Vector: icid-value=\"abc\";orig-ioi=home1.net;cha=x1\r\n"
                       "P-Visited-Network-ID: \"Visited network number 1\";p=1\r\n"
                       "P-Charging-Function-Addresses: ccf=a.example;ecf=b.example\r\n");
    Vector v;
    CscfVNID vn;
    CscfChrgAddr a;
    // Joined with &&, so one failing getter makes the whole round false and the allocation count
    // is not taken over skipped calls.
    auto all = [&] {
        return v.get(pcv) && bcmSipMsgGetPVisitNetID(pcv, &vn) && bcmSipMsgGetPChrgFnAddr(pcv, &a);
    };
    // The first round may allocate the shared frame, so it has to run before the count is taken.
    ASSERT_TRUE(all());
    long before = uTestAllocs();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(all());
    EXPECT_EQ(uTestAllocs() - before, 0);
}

TEST_F(Helpers, FrameIsRetriedAfterAFailure)
{
    ULogCapture log("bcm-frame", kLevels, MOD_APP);
    SipMsgId id = msg("P-Visited-Network-ID: net1\r\n");
    CscfVNID out = "";

    // Earlier calls may have left a working frame, and then the failing init function below would
    // not be called.
    bcmSipMsgFrameReset();
    g_bcmApGlbInitFn = [](void*) -> ApGlb* { return nullptr; };
    // EXPECT and not ASSERT, because a return here would leave the failing function in the global
    // hook for later tests.
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(id, &out), uFalse);
    g_bcmApGlbInitFn = apGlbInit;
    EXPECT_TRUE(log.has("<getApGlb> : apGblInit(BcmSipAbnf) fail")) << log.text();
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(id, &out), uTrue);
    EXPECT_STREQ(out, "net1");
    EXPECT_TRUE(log.has("<getApGlb> : apGblInit(BcmSipAbnf) OK"));

    // The arena's allocation refused once.
    bcmSipMsgFrameReset();
    // The buffer still holds net1 from the successful read above, which would hide a retry that
    // wrote nothing.
    out[0] = '\0';
    // Zero lets no allocation through first, so the next nothrow new is the one that fails. The
    // getter must report this and build the frame on its next call.
    uTestFailNothrowNewAfter(0);
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(id, &out), uFalse);
    EXPECT_FALSE(uTestDisarmNothrowNew());
    EXPECT_TRUE(log.has("<getSList> : malloc(32768) fail. err(")) << log.text();
    EXPECT_EQ(bcmSipMsgGetPVisitNetID(id, &out), uTrue);
    EXPECT_STREQ(out, "net1");
}

// ---------------------------------------------------------------------------
// An independent dissector reads the headers the setters wrote.

TEST_F(Helpers, DissectorReadsTheHeaders)
{
    // The shell returns non-zero when either tool is missing, and the test is then skipped instead
    // of failing.
    if (utRunCmd("command -v tshark >/dev/null && command -v text2pcap >/dev/null") != 0)
        GTEST_SKIP() << "tshark or text2pcap is not installed (scripts/deps.sh installs tshark)";
    SipMsgId id = msg("");
    char vnid[] = "Visited network number 1", icid[] = "AyretyU0dm+6O2IrT5tAFrbHLso=", orig[] = "home1.net";
    CscfChrgAddr a{};
    strcpy(a.mPriEvtChrgFnc, "ecf1.example");
    strcpy(a.mPriChrgCollFnc, "192.0.2.5");
    ASSERT_EQ(bcmSipMsgSetPVisitNetID(id, vnid), uTrue);
    ASSERT_EQ(bcmSipMsgSetPChrgVector(id, icid, nullptr, orig, nullptr, nullptr), uTrue);
    ASSERT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uTrue);
    std::string text = opst::encode(id);
    ASSERT_FALSE(text.empty());

    UTestDir dir("bcm-dissect");
    ASSERT_TRUE(dir.ok());
    // The hex dump text2pcap reads: an offset, then up to 16 bytes a line.
    FILE* f = fopen(dir.file("invite.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 16 == 0)
            fprintf(f, "%s%06zx", i ? "\n" : "", i);
        // Without the cast, a byte above 7f could be sign-extended where char is signed and print
        // as eight digits instead of two.
        fprintf(f, " %02x", (unsigned char)text[i]);
    }
    fprintf(f, "\n");
    // Closing flushes the dump, which must be complete on disk before text2pcap opens it.
    fclose(f);
    // The message is bare SIP text, so text2pcap adds IPv4 and UDP headers. Port 5060 on both
    // sides is what lets tshark recognise the payload as SIP.
    ASSERT_EQ(utRunCmd("text2pcap -q -F pcap -4 127.0.0.1,127.0.0.2 -u 5060,5060 " + dir.file("invite.txt") + " " +
                       dir.file("invite.pcap") + " 2>&1"),
              0);
    std::string out;
    // The -V option prints the full packet details, where the header lines can be searched, and -n
    // turns off name lookups.
    ASSERT_EQ(utRunCmd("tshark -n -r " + dir.file("invite.pcap") + " -V 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("Session Initiation Protocol (INVITE)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
    // The expected text is the setters' exact output, with quotes and parameter order. The ICID
    // has no icid-generated-at after it because null was passed for that value.
    for (const char* h : {"P-Visited-Network-ID: \"Visited network number 1\"",
                          "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=\";orig-ioi=\"home1.net\"",
                          "P-Charging-Function-Addresses: ecf=ecf1.example;ccf=192.0.2.5"})
        EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
}
