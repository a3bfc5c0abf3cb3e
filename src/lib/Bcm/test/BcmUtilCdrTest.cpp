// The SIP part of a charging record, filled from stored messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MSG/MSG_FORMAT_CDRM.h"
#include "SipMsgOpsTestUtil.h"
#include "UTestSupport.h"

namespace {

typedef std::map<std::string, std::string> Fields;

std::string readCdrData(const std::string& name)
{
    std::ifstream f(std::string(ZOVE_TEST_DATA_DIR) + "/data/cdr/" + name, std::ios::binary);
    EXPECT_TRUE(f.good()) << name;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

template <size_t N>
std::string text(const xc8 (&f)[N])
{
    size_t n = strnlen(f, N);
    return n < N ? std::string(f, n) : std::string("<unterminated>");
}

// The SIP part as field=value; a text without its terminator shows as such.
Fields sipPart(const CSCF_ChargingInfo_NF& r)
{
    Fields f = {
        {"mSIPMethod", text(r.mSIPMethod)},
        {"mSIPResponse", std::to_string(r.mSIPResponse)},
        {"mEvent", text(r.mEvent)},
        {"mExpires", std::to_string(r.mExpires)},
        {"mContentType", text(r.mContentType)},
        {"mContentLength", std::to_string(r.mContentLength)},
        {"mContentDisposition", text(r.mContentDisposition)},
        {"mReqUri", text(r.mReqUri)},
        {"mUserSessionID", text(r.mUserSessionID)},
        {"mFrom", text(r.mFrom)},
        {"mTo", text(r.mTo)},
        {"mContact", text(r.mContact)},
        {"mPZQUEIP", text(r.mPZQUEIP)},
        {"mCallingPAssertedIDNum", std::to_string(r.mCallingPAssertedIDNum)},
        {"mCallingPAssertedID[0]", text(r.mCallingPAssertedID[0])},
        {"mCallingPAssertedID[1]", text(r.mCallingPAssertedID[1])},
        {"mCalledPAssertedIDNum", std::to_string(r.mCalledPAssertedIDNum)},
        {"mCalledPAssertedID[0]", text(r.mCalledPAssertedID[0])},
        {"mCalledPAssertedID[1]", text(r.mCalledPAssertedID[1])},
        {"mPAssociatedURINum", std::to_string(r.mPAssociatedURINum)},
        {"mPAssociatedURI[0]", text(r.mPAssociatedURI[0])},
        {"mPAssociatedURI[1]", text(r.mPAssociatedURI[1])},
        {"mPAssociatedURI[2]", text(r.mPAssociatedURI[2])},
        {"mPAccessNetworkInfo", text(r.mPAccessNetworkInfo)},
        {"mAcceptContact", text(r.mAcceptContact)},
        {"mSdpMediaType", std::to_string((int)r.mSdpMediaType)},
        {"mSdp", text(r.mSdp)},
    };
    return f;
}

// The fields a case names have its values; all others are empty or 0.
void expectSipPart(const CSCF_ChargingInfo_NF& r, const Fields& want)
{
    Fields got = sipPart(r);
    for (auto& [name, value] : got) {
        auto w = want.find(name);
        bool number = name.find("Num") != std::string::npos && name.back() != ']';
        number = number || name == "mSIPResponse" || name == "mExpires" || name == "mContentLength" ||
                 name == "mSdpMediaType";
        std::string expected = w != want.end() ? w->second : number ? "0" : "";
        EXPECT_EQ(value, expected) << name;
    }
    for (auto& [name, value] : want)
        EXPECT_TRUE(got.count(name) == 1) << "no field " << name;
}

// A record whose every byte is set: what the fill clears shows, and so
// does anything it writes outside the SIP part.
struct Record {
    std::unique_ptr<CSCF_ChargingInfo_NF> r{new CSCF_ChargingInfo_NF};
    Record() { memset(r.get(), 0x5a, sizeof(*r)); }
    // Bytes before mSIPMethod and after mSdp still as they were.
    void expectOutsideUntouched() const
    {
        const xui8* b = (const xui8*)r.get();
        size_t      head = offsetof(CSCF_ChargingInfo_NF, mSIPMethod);
        size_t      tail = offsetof(CSCF_ChargingInfo_NF, mCvInfo);
        for (size_t i = 0; i < head; ++i)
            ASSERT_EQ(b[i], 0x5a) << "byte " << i;
        for (size_t i = tail; i < sizeof(*r); ++i)
            ASSERT_EQ(b[i], 0x5a) << "byte " << i;
    }
};

struct CdrFill : public opst::OpsTest {
    SipMsgId file(const std::string& name) { return decodeText(readCdrData(name)); }
    // As received over UDP: the body ends where its Content-Length says.
    SipMsgId datagram(const std::string& text)
    {
        mTexts.push_back(std::make_unique<std::vector<xc8>>(text.begin(), text.end()));
        SipMsgId id = 0;
        EXPECT_EQ(sipMsgDecodeDatagram(&id, mTexts.back()->data(), (xui32)text.size(), nullptr), sipRtn_OK);
        return keep(id);
    }
};

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                         "m=audio 49170 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                         "m=video 51372 RTP/AVP 31\r\na=rtpmap:31 H261/90000\r\n";

// An SDP of total bytes whose media lines begin at mediaAt or just after:
// session attributes before them, candidate lines after, as a video offer
// with many ICE candidates has.
std::string sdpOf(const std::string& media, size_t mediaAt, size_t total)
{
    const std::string cand = "a=candidate:1 1 UDP 2130706431 192.0.2.10 49170 typ host\r\n";
    std::string s = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n";
    while (s.size() < mediaAt)
        s += "a=group:BUNDLE 0 1 2 3 4 5 6 7 8 9\r\n";
    s += media;
    while (s.size() + cand.size() + 8 < total)
        s += cand;
    if (s.size() + 6 <= total) {
        s += "a=x:";
        s.append(total - s.size() - 2, 'p');
        s += "\r\n";
    }
    EXPECT_EQ(s.size(), total);
    return s;
}

// The callee's 200 with a body of a Content-Type; past: bytes after the
// body, beyond its Content-Length.
std::string okWith(const std::string& type, const std::string& body, const std::string& past = "")
{
    return "SIP/2.0 200 OK\r\n"
           "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK7\r\n"
           "To: <sip:bob@home.net>;tag=b\r\n"
           "From: <sip:alice@home.net>;tag=a\r\n"
           "Call-ID: big-sdp\r\n"
           "CSeq: 1 INVITE\r\n"
           "Content-Type: " + type + "\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + past;
}

}  // namespace

TEST_F(CdrFill, MessagesOfEachKind)
{
    const Fields invite = {
        {"mSIPMethod", "INVITE"},
        {"mContentType", "application/sdp"},
        {"mContentLength", std::to_string(kSdp.size())},
        {"mContentDisposition", "session"},
        {"mReqUri", "sip:bob@home.net;user=phone"},
        {"mUserSessionID", "invite-pai-1@10.0.0.1"},
        {"mFrom", "sip:alice@home.net"},
        {"mTo", "sip:bob@home.net"},
        {"mContact", "sip:alice@10.0.0.1:5070"},
        {"mPZQUEIP", "10.0.0.1"},
        {"mAcceptContact", "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""},
        {"mSdpMediaType", std::to_string((int)MediaType_Video)},
        {"mSdp", kSdp},
    };
    auto with = [](Fields f, const Fields& more) {
        for (auto& [k, v] : more)
            f[k] = v;
        return f;
    };
    struct Case {
        const char*      file;
        B_CallTicketType kind;
        Fields           want;
    } cases[] = {
        {"register_star.sip", CallTicketType_EVENT,
         {{"mSIPMethod", "REGISTER"},
          {"mReqUri", "sip:home.net"},
          {"mUserSessionID", "reg-star-1@10.0.0.1"},
          {"mFrom", "sip:alice@home.net"},
          {"mTo", "sip:alice@home.net"},
          {"mContact", "*"},
          {"mPAccessNetworkInfo", "3GPP-E-UTRAN-FDD; utran-cell-id-3gpp=001010001"}}},
        // Three asserted identities: the count as in the message, two kept,
        // on the side the record kind names.
        {"invite_pai.sip", CallTicketType_ATTEMPT,
         with(invite, {{"mCallingPAssertedIDNum", "3"},
                       {"mCallingPAssertedID[0]", "\"Alice\" <sip:alice@home.net>"},
                       {"mCallingPAssertedID[1]", "<tel:+15551234>"}})},
        {"invite_pai.sip", CallTicketType_START,
         with(invite, {{"mCalledPAssertedIDNum", "3"},
                       {"mCalledPAssertedID[0]", "\"Alice\" <sip:alice@home.net>"},
                       {"mCalledPAssertedID[1]", "<tel:+15551234>"}})},
        {"invite_pai.sip", CallTicketType_STOP, invite},
        {"ok_pau.sip", CallTicketType_EVENT,
         {{"mSIPMethod", "REGISTER"},
          {"mSIPResponse", "200"},
          {"mUserSessionID", "ok-pau-1@10.0.0.1"},
          {"mFrom", "sip:alice@home.net"},
          {"mTo", "sip:alice@home.net"},
          {"mContact", "sip:alice@10.9.9.9"},
          {"mPZQUEIP", "10.9.9.9"},
          {"mPAssociatedURINum", "5"},
          {"mPAssociatedURI[0]", "<sip:a1@home.net>"},
          {"mPAssociatedURI[1]", "<sip:a2@home.net>"},
          {"mPAssociatedURI[2]", "<sip:a3@home.net>"}}},
        {"subscribe_event.sip", CallTicketType_EVENT,
         {{"mSIPMethod", "SUBSCRIBE"},
          // Past the field: left empty, never cut.
          {"mEvent", ""},
          {"mExpires", "3600"},
          {"mReqUri", "sip:alice@home.net"},
          {"mUserSessionID", "subscribe-1@10.0.0.1"},
          {"mFrom", "sip:watcher@home.net"},
          {"mTo", "sip:alice@home.net"},
          {"mContact", "sip:watcher@10.0.0.4"},
          {"mPZQUEIP", "192.0.2.77"}}},
    };
    // One record through all cases: each fill clears what the one before
    // wrote.
    Record rec;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " kind " + std::to_string((int)c.kind));
        bcmUtilFillCDRSipInfo(rec.r.get(), c.kind, file(c.file));
        expectSipPart(*rec.r, c.want);
        rec.expectOutsideUntouched();
    }
}

TEST_F(CdrFill, NoMessageOnlyClears)
{
    Record rec;
    rec.r->mSdpMediaType = MediaType_Image;
    bcmUtilFillCDRSipInfo(rec.r.get(), CallTicketType_EVENT, 0);
    expectSipPart(*rec.r, {{"mSdpMediaType", std::to_string((int)MediaType_Image)}});
    rec.expectOutsideUntouched();

    // A message id the store does not hold: cleared, the failure logged.
    ULogCapture log("BcmUtilCdr", ULogCapture::kAllLevels, MOD_APP);
    bcmUtilFillCDRSipInfo(rec.r.get(), CallTicketType_EVENT, 0x7fffffff);
    expectSipPart(*rec.r, {{"mSdpMediaType", std::to_string((int)MediaType_Image)}});
    EXPECT_TRUE(log.has("FAIL sipMsgGetType() rtn(")) << log.text();

    bcmUtilFillCDRSipInfo(nullptr, CallTicketType_EVENT, file("register_star.sip"));
    EXPECT_TRUE(log.has("pCharInfo is NULL")) << log.text();
}

// Values longer than their fields leave them empty, never cut (a prefix
// would be another value); an SDP body that does not fit
// leaves mSdp empty, its media type read all the same, and nothing past
// it is written.
TEST_F(CdrFill, LongValuesStayInsideTheirFields)
{
    std::string big(300, 'x');
    std::string user(120, 'u'); // a URI user the typed records hold, too long for the fields
    std::string sdp = "v=0\r\nm=audio 4000 RTP/AVP 0\r\n" + std::string(4100, 'a') + "\r\n";
    std::string msg = "INVITE sip:" + user + "@home.net SIP/2.0\r\n"
                      "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK9\r\n"
                      "Max-Forwards: 70\r\n"
                      "To: <sip:" + user + "@home.net>\r\n"
                      "From: <sip:" + user + "@home.net>;tag=x\r\n"
                      "Call-ID: " + big + "\r\n"
                      "CSeq: 1 INVITE\r\n"
                      "Contact: <sip:" + user + "@10.0.0.1:5070>\r\n"
                      "Event: " + big + "\r\n"
                      "P-ZQ-UE-IP: " + big + "\r\n"
                      "P-Asserted-Identity: <sip:" + big + "@home.net>, <sip:" + big + "@home.net>\r\n"
                      "P-Associated-URI: <sip:" + big + "@home.net>\r\n"
                      "P-Access-Network-Info: " + big + "\r\n"
                      "Accept-Contact: *;" + big + "\r\n"
                      "Content-Disposition: " + big + "\r\n"
                      "Content-Type: application/sdp\r\n"
                      "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    Record rec;
    bcmUtilFillCDRSipInfo(rec.r.get(), CallTicketType_ATTEMPT, decodeText(msg));
    rec.expectOutsideUntouched();
    Fields got = sipPart(*rec.r);
    for (auto& [name, value] : got)
        EXPECT_NE(value, "<unterminated>") << name;
    EXPECT_EQ(got["mSdp"], "");
    EXPECT_EQ(got["mSdpMediaType"], std::to_string((int)MediaType_Audio));
    for (const char* f : {"mEvent", "mUserSessionID", "mPZQUEIP", "mCallingPAssertedID[0]", "mCallingPAssertedID[1]",
                          "mPAssociatedURI[0]", "mPAccessNetworkInfo", "mAcceptContact", "mContentDisposition"})
        EXPECT_EQ(got[f], "") << f;
    EXPECT_EQ(got["mCallingPAssertedIDNum"], "2");

    // Exactly one byte short of the field: the body fits with its
    // terminator.
    std::string fits = "v=0\r\nm=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 31\r\n";
    fits += std::string(4095 - fits.size(), 'b');
    std::string msg2 = "INVITE sip:bob@home.net SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK8\r\n"
                       "To: <sip:bob@home.net>\r\n"
                       "From: <sip:alice@home.net>;tag=y\r\n"
                       "Call-ID: fits\r\n"
                       "CSeq: 1 INVITE\r\n"
                       "Content-Type: application/sdp\r\n"
                       "Content-Length: " + std::to_string(fits.size()) + "\r\n\r\n" + fits;
    bcmUtilFillCDRSipInfo(rec.r.get(), CallTicketType_ATTEMPT, decodeText(msg2));
    rec.expectOutsideUntouched();
    EXPECT_EQ(text(rec.r->mSdp), fits);
    EXPECT_EQ(rec.r->mSdpMediaType, MediaType_Video);
}

// The media type is read from the whole body in the store, however long,
// and from nothing past it; a body past the field leaves the field empty (a
// prefix would be another, broken, SDP). Neither that nor a body with no
// media to read writes a line at WARN or above.
TEST_F(CdrFill, MediaTypeOfAnSdpPastTheField)
{
    const std::string av = "m=audio 49170 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                           "m=video 51372 RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n";
    const std::string amr = "m=audio 49170 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n";
    const size_t      field = sizeof(CSCF_ChargingInfo_NF::mSdp);
    const size_t      past = field + 100;
    std::string xml = "<?xml version=\"1.0\"?>\r\n<resource-lists>";
    xml.append(6000, 'r');
    xml += "</resource-lists>\r\n";
    // A boundary that takes the Content-Type past its own field.
    const std::string b = "--unique-boundary-1";
    const std::string mixed = b + "\r\nContent-Type: application/resource-lists+xml\r\n\r\n" + xml + b +
                              "\r\nContent-Type: application/sdp\r\n\r\n" + sdpOf(av, 100, 11000) + b + "--\r\n";
    struct Case {
        const char* name;
        std::string type;
        std::string body;
        B_MediaType media;
        std::string past = ""; // bytes after the body, past its Content-Length
        bool        read = true; // a body the reader takes
    } cases[] = {
        {"audio and video", "application/sdp", sdpOf(av, past, 17587), MediaType_Video},
        {"audio, dynamic payload", "application/sdp", sdpOf(amr, past, 17587), MediaType_Audio},
        {"image", "application/sdp", sdpOf("m=image 5000 udptl t38\r\n", past, 9000), MediaType_Image},
        {"no media the record names", "application/sdp", sdpOf("m=message 7394 TCP/MSRP *\r\n", past, 9000),
         MediaType_NONE},
        {"one byte past the field", "application/sdp", sdpOf(av, field - 200, field), MediaType_Video},
        {"the field full", "application/sdp", sdpOf(av, field - 200, field - 1), MediaType_Video},
        {"multipart", "multipart/mixed;boundary=unique-boundary-1", mixed, MediaType_Video},
        {"multipart that fits", "multipart/mixed;boundary=\"unique-boundary-1\"",
         b + "\r\nContent-Type: application/sdp\r\n\r\nv=0\r\nm=audio 4000 RTP/AVP 0\r\n" + b + "--\r\n",
         MediaType_Audio},
        // Bodies it has no media of, none of them a fault of the node.
        {"Content-Type that does not decode", "application", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n", MediaType_NONE,
         "", false},
        {"multipart without a boundary", "multipart/mixed", "--b1\r\n\r\nv=0\r\nm=audio 4000 RTP/AVP 0\r\n--b1--\r\n",
         MediaType_NONE, "", false},
        {"no SDP", "application/vnd.3gpp.mcptt-info+xml", "<mcptt-info/>", MediaType_NONE},
        {"text past the length", "application/sdp", "v=0\r\nm=audio 4000 RTP/AVP 0\r\n", MediaType_Audio,
         "m=video 5000 RTP/AVP 31\r\n"},
    };
    Record rec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SipMsgId id = datagram(okWith(c.type, c.body, c.past));
        ULogCapture live("bcm-cdr-sdp", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        bcmUtilFillCDRSipInfo(rec.r.get(), CallTicketType_START, id);
        EXPECT_EQ(rec.r->mSdpMediaType, c.media);
        EXPECT_EQ(text(rec.r->mSdp), c.read && c.body.size() < field ? c.body : "");
        EXPECT_EQ(rec.r->mContentLength, c.body.size());
        EXPECT_EQ(live.text(), "");
        rec.expectOutsideUntouched();
    }
}

// The record reads the media type of an SDP, alone or in a multipart,
// whatever the case its Content-Type is written in (RFC 2045 5.1, RFC 3261
// 20.15), the boundary parameter's name too; the SDP field keeps the body.
TEST_F(CdrFill, MediaTypesAreReadInAnyCase)
{
    const std::string av = "v=0\r\nm=audio 49170 RTP/AVP 0\r\nm=video 51372 RTP/AVP 31\r\n";
    const std::string b = "--unique-boundary-1";
    const std::string mixed = b + "\r\nContent-Type: Application/SDP\r\n\r\n" + av + b + "--\r\n";
    const struct {
        const char* type;
        std::string body;
        B_MediaType media;
    } cases[] = {
        {"Application/SDP", av, MediaType_Video},
        {"APPLICATION/sdp", av, MediaType_Video},
        {"application/SDP;Charset=UTF-8", av, MediaType_Video},
        {"Multipart/Mixed; Boundary=unique-boundary-1", mixed, MediaType_Video},
        {"MULTIPART/MIXED;BOUNDARY=\"unique-boundary-1\"", mixed, MediaType_Video},
        {"Application/SDP-X", av, MediaType_NONE},
    };
    Record rec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ULogCapture live("bcm-cdr-case", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, ~0u);
        bcmUtilFillCDRSipInfo(rec.r.get(), CallTicketType_START, datagram(okWith(c.type, c.body)));
        EXPECT_EQ(rec.r->mSdpMediaType, c.media);
        EXPECT_EQ(text(rec.r->mSdp), c.media != MediaType_NONE ? c.body : "");
        // The type as written, whole where it fits.
        EXPECT_EQ(text(rec.r->mContentType), strlen(c.type) < sizeof(rec.r->mContentType) ? c.type : "");
        EXPECT_EQ(live.text(), "");
        rec.expectOutsideUntouched();
    }
}
