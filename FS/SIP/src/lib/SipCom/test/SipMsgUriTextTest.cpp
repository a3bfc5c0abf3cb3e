// URI records as text in their three forms, and URI text parsed.
#include "SipMsgOpsTestUtil.h"

namespace {

using opst::OpsTest;

// The record is zeroed and then given only a scheme, user, host and port, so a test adds just the
// part it is about. An empty user or a port of 0 stands for "not there": the text then has no "@"
// and no ":0". The host starts as a domain name; a caller with an IPv6 address or a tel number
// overrides the type or the scheme afterwards.
SipUri sipUri(const char* user, const char* host, xui16 port)
{
    SipUri u;
    memset(&u, 0, sizeof(u));
    u.mScheme = sipUriScheme_sip;
    snprintf(u.mUserInfo, sizeof(u.mUserInfo), "%s", user);
    u.mAddress.mHost.mType = sipHostType_Domain;
    snprintf(u.mAddress.mHost.mValue, sizeof(u.mAddress.mHost.mValue), "%s", host);
    u.mAddress.mPort = port;
    return u;
}

// kCanonPort is no encoder of its own: it is the canonical call with its last flag on, and
// encodeAs reaches it through the default branch.
enum Form { kFull, kReqUri, kCanon, kCanonPort };

// Encodes with one of the forms and gives back either the text or, on failure, the return code in
// angle brackets, so a plain string comparison covers both and a mismatch prints the code. The
// encoder is told `room` bytes; `rtn` is for callers that want the raw code as well.
std::string encodeAs(Form form, SipUri* u, xui32 room = 512, SipRtn* rtn = nullptr)
{
    // One byte more than the encoder is told about. That last '#' is the guard that shows a write
    // past the end.
    std::vector<xc8> buf(room + 1, '#');
    // A start value no text here has as its length, so an encoder that succeeds without setting
    // the length fails the strlen comparison below.
    xui32            n = 0xFFFF;
    SipRtn           r;
    switch (form) {
    case kFull: r = sipMsgEncodeSipUri(u, buf.data(), room, &n); break;
    case kReqUri: r = sipMsgEncodeSipUri2ReqUri(u, buf.data(), room, &n); break;
    case kCanon: r = sipMsgEncodeSipUri2Canonical(u, buf.data(), room, &n, uFalse); break;
    default: r = sipMsgEncodeSipUri2Canonical(u, buf.data(), room, &n, uTrue); break;
    }
    if (rtn != nullptr)
        *rtn = r;
    // Nothing is written past the buffer.
    EXPECT_EQ(buf[room], '#');
    // A failure must leave before the strlen: the buffer was filled with '#' and need not hold a
    // NUL.
    if (r != sipRtn_OK) {
        const std::string code = std::to_string(r); // named: "<" + a temporary draws a false -Wrestrict from g++ 12
        return "<" + code + ">";
    }
    // The reported length leaves out the terminating NUL, although the room must include it.
    EXPECT_EQ(strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

class SipMsgUriText : public OpsTest {};

TEST_F(SipMsgUriText, ThreeForms)
{
    SipUri plain = sipUri("user", "host", 5060);
    SipUri lr = plain;
    // lr has no value, so its bit alone puts it into the text. transport and user below need the
    // bit and the field.
    lr.bit_mask = SipUri_lr_present;
    SipUri named = plain;
    snprintf(named.mDisplayName, sizeof(named.mDisplayName), "Bob B");
    SipUri params = plain;
    params.bit_mask = SipUri_transport_present | SipUri_user_present | SipUri_lr_present;
    params.mTransport = sipProtocol_tcp;
    snprintf(params.mUser, sizeof(params.mUser), "phone");
    // The value carries no square brackets. They appear in all forms of the text because the host
    // type is set to IPv6 on the next line.
    SipUri v6 = sipUri("", "2001:db8::1", 0);
    v6.mAddress.mHost.mType = sipHostType_IPv6;
    // A tel number sits in the host value with the user left empty, which is why the text has no
    // "@".
    SipUri tel = sipUri("", "+15550100", 0);
    tel.mScheme = sipUriScheme_tel;

    // One record against its four texts. A display name or a parameter puts the full form into
    // angle brackets, since a bare parameter after a URI would read as the header's. The
    // Request-URI form drops name and brackets but keeps the parameters; the canonical form drops
    // the parameters too, and the port unless it is asked for.
    struct Case {
        SipUri*     uri;
        const char* full;
        const char* reqUri;
        const char* canon;
        const char* canonPort;
    } cases[] = {
        {&plain, "sip:user@host:5060", "sip:user@host:5060", "sip:user@host", "sip:user@host:5060"},
        {&lr, "<sip:user@host:5060;lr>", "sip:user@host:5060;lr", "sip:user@host", "sip:user@host:5060"},
        {&named, "\"Bob B\"<sip:user@host:5060>", "sip:user@host:5060", "sip:user@host", "sip:user@host:5060"},
        {&params, "<sip:user@host:5060;transport=tcp;user=phone;lr>", "sip:user@host:5060;transport=tcp;user=phone;lr",
         "sip:user@host", "sip:user@host:5060"},
        {&v6, "sip:[2001:db8::1]", "sip:[2001:db8::1]", "sip:[2001:db8::1]", "sip:[2001:db8::1]"},
        {&tel, "tel:+15550100", "tel:+15550100", "tel:+15550100", "tel:+15550100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(encodeAs(kFull, c.uri), c.full);
        EXPECT_EQ(encodeAs(kReqUri, c.uri), c.reqUri);
        EXPECT_EQ(encodeAs(kCanon, c.uri), c.canon);
        EXPECT_EQ(encodeAs(kCanonPort, c.uri), c.canonPort);
    }
    // The canonical form works on a copy.
    EXPECT_EQ(lr.bit_mask, SipUri_lr_present);
    EXPECT_EQ(std::string(named.mDisplayName), "Bob B");
}

TEST_F(SipMsgUriText, BufferMustHoldTheTextAndItsNul)
{
    SipUri u = sipUri("user", "host", 5060);
    // 18 characters. A room of 18 is refused because the NUL has no place, and 19 is enough; the
    // "<20>" below is encodeAs's rendering of the failing return code.
    const std::string text = "sip:user@host:5060";
    SipRtn r;
    EXPECT_EQ(encodeAs(kFull, &u, (xui32)text.size(), &r), "<20>");
    EXPECT_EQ(encodeAs(kReqUri, &u, (xui32)text.size(), &r), "<20>");
    EXPECT_EQ(encodeAs(kFull, &u, (xui32)text.size() + 1), text);
    EXPECT_EQ(encodeAs(kReqUri, &u, (xui32)text.size() + 1), text);

    xc8   buf[64];
    xui32 n = 0;
    EXPECT_EQ(sipMsgEncodeSipUri(nullptr, buf, sizeof(buf), &n), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgEncodeSipUri(&u, nullptr, sizeof(buf), &n), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgEncodeSipUri(&u, buf, 0, &n), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgEncodeSipUri(&u, buf, sizeof(buf), nullptr), sipRtn_InvalParam);
    // The casts choose between the overload taking a record and the one taking text, and the two
    // answer a null with different codes.
    EXPECT_EQ(sipMsgEncodeSipUri2Canonical((SipUri*)nullptr, buf, sizeof(buf), &n, uFalse), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgEncodeSipUri2Canonical((xc8*)nullptr, buf, sizeof(buf), &n, uFalse), sipRtn_BadArg);
    // A record the conversion refuses.
    u.mScheme = (SipUriScheme)0;
    u.mAddress.mHost.mType = (SipHostType)0;
    EXPECT_NE(sipMsgEncodeSipUri(&u, buf, sizeof(buf), &n), sipRtn_OK);
}

TEST_F(SipMsgUriText, ParsesOneUriAndNothingElse)
{
    // The decoder wants the whole text to be a single URI or name-addr: a second address after a
    // comma, a trailing space and an empty text are all decode errors. An unknown scheme and a
    // repeated parameter have codes of their own.
    struct Case {
        const char* text;
        SipRtn      rtn;
    } cases[] = {
        {"sip:a@h", sipRtn_OK},
        {"\"Al\" <sips:a@h.example:5061;transport=tls;lr;x=1>", sipRtn_OK},
        {"tel:+1555;phone-context=+1", sipRtn_OK},
        {"sip:a@h, sip:b@h", sipRtn_DecodeErr},
        {"sip:a@h ", sipRtn_DecodeErr},
        {"", sipRtn_DecodeErr},
        {"http://h.example/a", sipRtn_NotSupport},
        {"sip:h;transport=tcp;transport=udp", sipRtn_Already},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string t(c.text);
        SipUri      u;
        // Junk instead of zeros, so that no result here rests on the caller having cleared the
        // record.
        memset(&u, 0x5A, sizeof(u));
        EXPECT_EQ(sipMsgDecode2SipUri(t.data(), (xui32)t.size(), &u), c.rtn);
    }

    std::string t = "\"Al\" <sips:a@h.example:5061;transport=tls;lr;x=1>";
    SipUri      u;
    ASSERT_EQ(sipMsgDecode2SipUri(t.data(), (xui32)t.size(), &u), sipRtn_OK);
    EXPECT_EQ(u.mScheme, sipUriScheme_sips);
    EXPECT_STREQ(u.mDisplayName, "Al");
    EXPECT_STREQ(u.mUserInfo, "a");
    EXPECT_STREQ(u.mAddress.mHost.mValue, "h.example");
    EXPECT_EQ(u.mAddress.mPort, 5061);
    // Compared as a whole, so a stray bit would fail. The x=1 parameter has no bit, and the
    // re-encoded URI below therefore lacks it.
    EXPECT_EQ(u.bit_mask, SipUri_transport_present | SipUri_lr_present);
    EXPECT_EQ(encodeAs(kReqUri, &u), "sips:a@h.example:5061;transport=tls;lr");

    // The text form of the canonical encode parses first.
    std::string in = "<sip:bob@b.example:5070;lr>";
    xc8         buf[64];
    xui32       n = 0;
    EXPECT_EQ(sipMsgEncodeSipUri2Canonical(in.data(), buf, sizeof(buf), &n, uFalse), sipRtn_OK);
    EXPECT_EQ(std::string(buf, n), "sip:bob@b.example");
    EXPECT_EQ(sipMsgEncodeSipUri2Canonical(in.data(), buf, sizeof(buf), &n, uTrue), sipRtn_OK);
    EXPECT_EQ(std::string(buf, n), "sip:bob@b.example:5070");
    std::string bad = "http://x";
    // The parser's own code comes through: the same one the http case gives above.
    EXPECT_EQ(sipMsgEncodeSipUri2Canonical(bad.data(), buf, sizeof(buf), &n, uFalse), sipRtn_NotSupport);

    xc8 text[] = "sip:a@h";
    // 7 is the true length of the text, which leaves the null pointer as the only thing wrong.
    EXPECT_EQ(sipMsgDecode2SipUri(nullptr, 7, &u), sipRtn_InvalParam);
    EXPECT_EQ(sipMsgDecode2SipUri(text, 7, nullptr), sipRtn_InvalParam);
}

// The URIs a message carries, read from its text: every parameter the
// record has no field for kept, as the Request-URI of a request to that
// address takes it (bare, no headers) and as the address the header gives
// (a route set's value: in angle brackets, the URI alone).
TEST_F(SipMsgUriText, AMessagesUrisAreReadWithEveryParameter)
{
    const std::string gruu = "sip:dev2@10.0.0.2:5062;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6;ob;x-ext=1";
    const std::string longUser = "sip:" + std::string(120, 'u') + "@home.test;user=phone;x-a=b";
    // Parameters stand both inside and outside the brackets, so a mix-up shows: tag, x-h, expires
    // and x-rr belong to the headers and must not turn up in a URI. "Contact: *" takes index 1 but
    // has no URI, and the one Record-Route line holds two values, indexes 0 and 1.
    const std::string msg = "INVITE sip:bob@home.test;x-r=1;transport=tcp SIP/2.0\r\n"
                            "Via: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
                            "From: \"Al\" <" + longUser + ">;tag=f1;x-h=2\r\n"
                            "To: sip:bob@home.test\r\n"
                            "Call-ID: c1\r\nCSeq: 1 INVITE\r\n"
                            "Contact: <" + gruu + "?Subject=hi>;expires=60;+sip.instance=\"<urn:x>\"\r\n"
                            "Contact: *\r\n"
                            "Route: <sip:p.home.test;lr;x-p=3>\r\n"
                            "Record-Route: \"P 2\" <sip:p2.home.test;lr;x-q=4>;x-rr=1, sip:p3.home.test\r\n"
                            "Content-Length: 0\r\n\r\n";
    const SipMsgId id = decodeText(msg);
    ASSERT_NE(id, 0u);
    // `text` counts only where the call succeeds. The bare Contact loses "?Subject=hi" while its
    // address form keeps it; From keeps its display name, Record-Route loses it. The "*" Contact
    // gives another code than an index past the last Contact or a Via, which has no URI to read.
    struct Case {
        SipMsgPDU   pdu;
        xui32       idx;
        bool        reqUri;
        std::string text;
        SipRtn      rtn;
    } cases[] = {
        {sipMsgPDU_StartLine, 0, true, "sip:bob@home.test;x-r=1;transport=tcp", sipRtn_OK},
        {sipMsgPDU_StartLine, 0, false, "sip:bob@home.test;x-r=1;transport=tcp", sipRtn_OK},
        {sipMsgPDU_Contact, 0, true, gruu, sipRtn_OK},
        {sipMsgPDU_Contact, 0, false, "<" + gruu + "?Subject=hi>", sipRtn_OK},
        {sipMsgPDU_Contact, 1, true, "", sipRtn_InvalidMsg},
        {sipMsgPDU_Contact, 2, true, "", sipRtn_BadArg},
        {sipMsgPDU_From, 0, true, longUser, sipRtn_OK},
        {sipMsgPDU_From, 0, false, "\"Al\"<" + longUser + ">", sipRtn_OK},
        {sipMsgPDU_To, 0, true, "sip:bob@home.test", sipRtn_OK},
        {sipMsgPDU_To, 0, false, "sip:bob@home.test", sipRtn_OK},
        {sipMsgPDU_Route, 0, true, "sip:p.home.test;lr;x-p=3", sipRtn_OK},
        // A route set's value: the URI alone in angle brackets, a valid
        // name-addr without a display name or the header's parameters.
        {sipMsgPDU_Route, 0, false, "<sip:p.home.test;lr;x-p=3>", sipRtn_OK},
        {sipMsgPDU_RecRoute, 0, true, "sip:p2.home.test;lr;x-q=4", sipRtn_OK},
        {sipMsgPDU_RecRoute, 0, false, "<sip:p2.home.test;lr;x-q=4>", sipRtn_OK},
        {sipMsgPDU_RecRoute, 1, false, "<sip:p3.home.test>", sipRtn_OK},
        {sipMsgPDU_Via, 0, true, "", sipRtn_BadArg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(STR_SipMsgPDU(c.pdu)) + (c.reqUri ? " bare " : " address ") + std::to_string(c.idx));
        std::vector<xc8> buf(512, '#');
        xui32            n = 0;
        EXPECT_EQ(sipMsgGetUriText(id, c.pdu, c.idx, c.reqUri ? uTrue : uFalse, buf.data(), (xui32)buf.size(), &n),
                  c.rtn);
        if (c.rtn == sipRtn_OK) {
            EXPECT_EQ(std::string(buf.data(), n), c.text);
            EXPECT_EQ(buf[n], '\0');
        }
    }
    // The buffer holds the text and its NUL, or nothing is written.
    std::vector<xc8> buf(gruu.size() + 1, '#');
    xui32            n = 0;
    // The vector is one byte longer than the text, but the call is told the text's length only, so
    // the NUL does not fit. The same buffer at its full size succeeds below.
    EXPECT_EQ(sipMsgGetUriText(id, sipMsgPDU_Contact, 0, uTrue, buf.data(), (xui32)gruu.size(), &n),
              sipRtn_BuffOverflow);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(sipMsgGetUriText(id, sipMsgPDU_Contact, 0, uTrue, buf.data(), (xui32)buf.size(), &n), sipRtn_OK);
    EXPECT_EQ(std::string(buf.data(), n), gruu);
    EXPECT_EQ(sipMsgGetUriText(id, sipMsgPDU_Contact, 0, uTrue, nullptr, 8, &n), sipRtn_InvalParam);
}

} // namespace
