// The SIP part of a charging record, filled from stored messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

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
};

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                         "m=audio 49170 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                         "m=video 51372 RTP/AVP 31\r\na=rtpmap:31 H261/90000\r\n";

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
// leaves mSdp empty and nothing past it is written.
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
    EXPECT_EQ(got["mSdpMediaType"], std::to_string((int)MediaType_NONE));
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
