// Route user info, URIs, SDP bodies, the UE address and the other header
// helpers on stored messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "SipMsgOpsTestUtil.h"
#include "UTestSupport.h"

namespace {

// The tests that look for a particular log line capture at this full mask. The two about quiet
// operation build their own mask from WARN upwards instead.
const unsigned kLevels = ULogCapture::kAllLevels;

// Builds a complete message text around the given start line. Extra goes in directly before
// Content-Length, so it must be empty or consist of whole header lines that each end in CRLF.
// Content-Length is computed from body, so a test can pass a body of any size and the text stays
// consistent. CSeq stays INVITE whatever start line is passed.
std::string request(const std::string& extra, const std::string& body = "",
                    const std::string& start = "INVITE sip:bob@example.com;user=phone SIP/2.0")
{
    return start + "\r\n"
                   "Via: SIP/2.0/UDP pcscf.example.net:5070;branch=z9hG4bK776asdhds\r\n"
                   "Max-Forwards: 70\r\n"
                   "To: \"Bob\" <sip:bob@example.com:5060;user=phone>\r\n"
                   "From: <sip:alice@example.com>;tag=1928301774\r\n"
                   "Call-ID: a84b4c76e66710@10.0.0.1\r\n"
                   "CSeq: 314159 INVITE\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Helper : public opst::OpsTest {
    // Decodes the standard INVITE with the test's extra headers and body, and returns the id of
    // the stored message. A test that needs another start line calls decodeText on request()
    // itself.
    SipMsgId msg(const std::string& extra, const std::string& body = "") { return decodeText(request(extra, body)); }
};

// A BCSM id of cluster 1, slot 5.
constexpr BcmBcsmId kId = (1ull << 49) + 5;

}  // namespace

// ---------------------------------------------------------------------------
// Route user info.

TEST(UserInfo, MakeAndAnalyze)
{
    // With kId the text is 28 characters: v01 is cluster 1, i03 is instance 3, then come four
    // letters for direction and service leg, the id as 16 hex digits (0002000000000005) and two
    // digits of service leg id (00). The service leg flag changes the letters from ORIG or TERM to
    // svco or svct.
    struct Case {
        B_bcsmDir   dir;
        Boolean     svc;
        const char* text;
    } cases[] = {
        {BCSM_DIR_originate, uFalse, "v01i03ORIG000200000000000500"},
        {BCSM_DIR_terminate, uFalse, "v01i03TERM000200000000000500"},
        {BCSM_DIR_originate, uTrue, "v01i03svco000200000000000500"},
        {BCSM_DIR_terminate, uTrue, "v01i03svct000200000000000500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BcmUserInfo in{kId, c.dir, 3, c.svc, 0};
        // 28 characters plus the terminator: the smallest buffer that is accepted. The Refusals
        // test passes one byte less.
        char buf[29];
        ASSERT_EQ(bcmSipMsgMakeUserInfo(&in, buf, sizeof(buf)), uTrue);
        EXPECT_STREQ(buf, c.text);
        // Each field starts with a value that differs from the expected one, so the comparisons
        // below pass only if the analyzer wrote that field.
        BcmUserInfo out{0, BCSM_DIR_max, 0, (Boolean)7, 9};
        ASSERT_EQ(bcmSipMsgAnalyzeUserInfo(buf, &out), uTrue);
        EXPECT_EQ(out.mBcsmId, kId);
        EXPECT_EQ(out.mDir, c.dir);
        EXPECT_EQ(out.mInstId, 3);
        EXPECT_EQ(out.mSvcLeg, c.svc);
        EXPECT_EQ(out.mSvcLegId, 0);
    }
}

TEST(UserInfo, Refusals)
{
    ULogCapture log("bcm-user", kLevels, MOD_APP);
    BcmUserInfo in{kId, BCSM_DIR_originate, 3, uFalse, 0};
    // One byte short, as the text needs 28 characters and a terminator. The fill of x shows that a
    // refused call writes nothing, not even a shortened text.
    char buf[28];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&in, buf, sizeof(buf)), uFalse);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(28, 'x'));
    EXPECT_TRUE(log.has("need more buffer(28). input(28)"));
    // A value that is neither originate nor terminate has no four-letter form, so the helper
    // refuses and logs the number it was given.
    in.mDir = (B_bcsmDir)2;
    char big[64];
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&in, big, sizeof(big)), uFalse);
    EXPECT_TRUE(log.has("unknown direction(2)"));
    EXPECT_EQ(bcmSipMsgMakeUserInfo(&in, big, 0), uFalse);

    // The form is checked in steps, and each step has its own log line. Texts of 27 and 29
    // characters fail on length, and so does a plain phone number. Small-letter orig has the right
    // length but an unknown type. The g inside the id ends the hex scan early, so four of the five
    // fields match.
    struct Case {
        const char* text;
        Boolean     rc;
        const char* line;
    } cases[] = {
        {"v01i03ORIG00020000000000050", uFalse, "is unknown form"},
        {"v01i03ORIG0002000000000005000", uFalse, "is unknown form"},
        {"+14085551234", uFalse, "is unknown form"},
        {"v01i03orig000200000000000500", uFalse, "is unknown type(orig)"},
        {"v01i03ORIG00020000000g000500", uFalse, "is not full matched. (4) != (5)"},
        {"v7fi03TERM000200000000000500", uTrue, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Originate with the service leg set is a pair that no row would produce, so the checks
        // below can tell an untouched result from a written one. A refused text must leave both
        // fields as they were.
        BcmUserInfo out{0, BCSM_DIR_originate, 0, uTrue, 0};
        std::string t = c.text;
        EXPECT_EQ(bcmSipMsgAnalyzeUserInfo(t.data(), &out), c.rc);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
            EXPECT_EQ(out.mDir, BCSM_DIR_originate);
            EXPECT_EQ(out.mSvcLeg, uTrue);
        } else {
            // The cluster field disagrees with the id's own: taken all the same.
            EXPECT_EQ(out.mBcsmId, kId);
            EXPECT_EQ(out.mDir, BCSM_DIR_terminate);
        }
    }
}

// ---------------------------------------------------------------------------
// URIs.

TEST_F(Helper, UriTexts)
{
    SipMsgId id = msg("");
    char buf[128];
    // The last argument picks the short form: uTrue drops the port and the URI parameters, uFalse
    // keeps them. The display name and the angle brackets are left out in both forms.
    ASSERT_EQ(bcmSipMsgGetToURI(id, buf, sizeof(buf), uTrue), uTrue);
    EXPECT_STREQ(buf, "sip:bob@example.com");
    ASSERT_EQ(bcmSipMsgGetToURI(id, buf, sizeof(buf), uFalse), uTrue);
    EXPECT_STREQ(buf, "sip:bob@example.com:5060;user=phone");
    ASSERT_EQ(bcmSipMsgGetReqURI(id, buf, sizeof(buf), uTrue), uTrue);
    EXPECT_STREQ(buf, "sip:bob@example.com");
    // The tag stands outside the angle brackets, so it belongs to the header and not to the URI,
    // and does not appear even in the full form.
    ASSERT_EQ(bcmSipMsgGetFromURI(id, buf, sizeof(buf), uFalse), uTrue);
    EXPECT_STREQ(buf, "sip:alice@example.com");
    // The URI has 21 characters and cannot fit in 5 bytes. The call is refused and does not hand
    // back a prefix as success.
    EXPECT_EQ(bcmSipMsgGetFromURI(id, buf, 5, uFalse), uFalse);

    ULogCapture log("bcm-uri", kLevels, MOD_APP);
    // A response has a status line and so no Request-URI. That getter must refuse and log it,
    // while the To getter works on requests and responses alike.
    SipMsgId rsp = decodeText(request("", "", "SIP/2.0 200 OK"));
    EXPECT_EQ(bcmSipMsgGetReqURI(rsp, buf, sizeof(buf), uTrue), uFalse);
    EXPECT_TRUE(log.has("is not request(2)")) << log.text();
    EXPECT_EQ(bcmSipMsgGetToURI(rsp, buf, sizeof(buf), uTrue), uTrue);
}

TEST_F(Helper, ChangeUris)
{
    SipMsgId id = msg("");
    // The bad URI is tried first, so the comparison with the saved start line shows that a failed
    // change leaves the message as it was. The good one then replaces the URI alone, and the
    // method and version stay.
    char good[] = "sip:carol@other.example;user=phone", bad[] = "sip:@@bad uri";
    std::string before = opst::raw(id, "StartLine");
    EXPECT_EQ(bcmSipMsgChgReqURI(id, bad), uFalse);
    EXPECT_EQ(opst::raw(id, "StartLine"), before);
    EXPECT_EQ(bcmSipMsgChgReqURI(id, good), uTrue);
    EXPECT_EQ(opst::raw(id, "StartLine"), "INVITE sip:carol@other.example;user=phone SIP/2.0");

    char from[] = "sip:dave@example.org";
    // With uFalse the From header is changed, with uTrue the To header. The tag has to survive the
    // change, because SIP identifies a dialog by the Call-ID and the two tags.
    EXPECT_EQ(bcmSipMsgChgFromToURI(id, from, uFalse), uTrue);
    EXPECT_NE(opst::raw(id, "From").find("tag=1928301774"), std::string::npos) << opst::raw(id, "From");
    char buf[128];
    ASSERT_EQ(bcmSipMsgGetFromURI(id, buf, sizeof(buf), uTrue), uTrue);
    EXPECT_STREQ(buf, "sip:dave@example.org");
    EXPECT_EQ(bcmSipMsgChgFromToURI(id, bad, uTrue), uFalse);
    // Message id 0 names no message, so the call must return uFalse even though the URI itself is
    // good.
    EXPECT_EQ(bcmSipMsgChgFromToURI(0, from, uTrue), uFalse);

    // The re-encoded message decodes.
    EXPECT_NE(decodeText(opst::encode(id)), 0u);
}

// A URI that does not decode: the decoder cannot know whose text it has
// and writes nothing at WARN or above. A peer's text (a call's URI, read
// for its charging record) is told below WARN; the node's own (the
// Request-URI it forwards with) keeps its caller's MIN line, one.
TEST_F(Helper, AnUndecodableUriIsToldByItsCallerAtTheLevelItsTextCallsFor)
{
    // The mask leaves out the levels below WARN. An empty capture therefore means that nothing was
    // written at WARN or above, not that nothing was logged.
    ULogCapture live("bcm-undecodable", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    char        bad[] = "sip:@@bad uri";
    xc8         num[32];
    EXPECT_EQ(bcmUtilGetE164Num(bad, num, sizeof(num)), uFalse);
    EXPECT_EQ(live.text(), "");
    SipMsgId id = msg("");
    EXPECT_EQ(bcmSipMsgChgReqURI(id, bad), uFalse);
    // Exactly one MIN line is expected. A second one would mean that another layer had also
    // reported the same failure.
    EXPECT_EQ(live.count(" MIN "), 1) << live.text();
    EXPECT_TRUE(live.has("Request-URI(sip:@@bad uri) decode fail")) << live.text();
}

TEST_F(Helper, ViaDomain)
{
    // The host of the Via goes to one of two fields: a name to the domain, an IPv4 or IPv6 literal
    // to the IP, the latter without its brackets. The field that does not apply keeps its old
    // content. A Via without a port gives port 0. The longest accepted name here has 63
    // characters, and the refused one has 64.
    struct Case {
        const char* via;
        const char* domain;
        const char* ip;
        xui16       port;
        Boolean     taken = uTrue;
    } cases[] = {
        {"pcscf.example.net:5070", "pcscf.example.net", "kept", 5070},
        {"[2001:db8::1]:5060", "kept", "2001:db8::1", 5060},
        {"192.0.2.4", "kept", "192.0.2.4", 0},
        {"d123456789d123456789d123456789d123456789d123456789d1234567.host",
         "d123456789d123456789d123456789d123456789d123456789d1234567.host", "kept", 0},
        // One character past the domain field is refused, never cut into
        // another peer's name.
        {"d123456789d123456789d123456789d123456789d123456789d12345678.host", "kept", "kept", 0, uFalse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.via);
        SipMsgId id = decodeText("OPTIONS sip:x@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + std::string(c.via) +
                                 ";branch=z9hG4bK1\r\nTo: <sip:x@example.com>\r\nFrom: <sip:y@example.com>;tag=1\r\n"
                                 "Call-ID: 1@h\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
        T_domainAddr a{};
        strcpy(a.mDomain, "kept");
        strcpy(a.mIP, "kept");
        // The Via says UDP while the structure is preset to TCP. The check at the end of the loop
        // shows that the helper leaves the protocol to its caller.
        a.mProto = domProtoType_TCP;
        ASSERT_EQ(bcmSipMsgGetViaDomain(id, &a), c.taken);
        EXPECT_STREQ(a.mDomain, c.domain);
        EXPECT_STREQ(a.mIP, c.ip);
        EXPECT_EQ(a.mPort, c.port);
        EXPECT_EQ(a.mProto, domProtoType_TCP);
    }
}

// ---------------------------------------------------------------------------
// SDP bodies.

TEST_F(Helper, SdpBodies)
{
    std::string sdp300(300, 's');
    SipMsgId id = msg("Content-Type: application/sdp\r\n", sdp300);
    // Filled with x, so the text comparison below holds only if the helper ends the body with a
    // terminator of its own.
    std::string buf(4096, 'x');
    xui32 real = 0;
    ASSERT_EQ(bcmSipMsgGetSdpBody(id, buf.data(), 4096, &real), uTrue);
    EXPECT_EQ(real, 300u);
    EXPECT_EQ(std::string(buf.c_str()), sdp300);
    // The body has 300 bytes and needs one more for the terminator: a size of 300 is refused and
    // 301 is accepted. The length pointer is optional and may be null.
    EXPECT_EQ(bcmSipMsgGetSdpBody(id, buf.data(), 300, &real), uFalse);
    EXPECT_EQ(bcmSipMsgGetSdpBody(id, buf.data(), 301, nullptr), uTrue);
    EXPECT_EQ(bcmSipMsgIsSdpBody(id), uTrue);

    // A mission-critical body is handed out by the same getter, yet bcmSipMsgIsSdpBody says no to
    // it. Success of the getter therefore does not prove that the body is SDP.
    SipMsgId mcptt = msg("Content-Type: application/vnd.3gpp.mcptt-info+xml\r\n", "<x/>");
    EXPECT_EQ(bcmSipMsgGetSdpBody(mcptt, buf.data(), 4096, nullptr), uTrue);
    EXPECT_STREQ(buf.c_str(), "<x/>");
    EXPECT_EQ(bcmSipMsgIsSdpBody(mcptt), uFalse);

    // For a multipart message the whole body is returned, delimiters and part headers included,
    // and the SDP part is not cut out. The boundary comes back without its quotes, so the caller
    // can split the body with it.
    std::string mixed = "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n--b1--\r\n";
    SipMsgId mx = msg("Content-Type: multipart/mixed;boundary=\"b1\"\r\n", mixed);
    // MIME allows a boundary of up to 70 characters, so 71 bytes hold the longest one and its
    // terminator.
    char bound[71];
    ASSERT_EQ(bcmSipMsgGetSdpBody_VESKA(mx, buf.data(), 4096, bound, &real), uTrue);
    EXPECT_STREQ(bound, "b1");
    EXPECT_EQ(std::string(buf.c_str()), mixed);
    EXPECT_EQ(bcmSipMsgIsSdpBody(mx), uTrue);

    // Without a boundary parameter the parts cannot be found, so both getters refuse the message
    // although a body is present.
    SipMsgId noBound = msg("Content-Type: multipart/mixed\r\n", mixed);
    EXPECT_EQ(bcmSipMsgGetSdpBody(noBound, buf.data(), 4096, nullptr), uFalse);
    EXPECT_EQ(bcmSipMsgGetSdpBody_VESKA(noBound, buf.data(), 4096, bound, nullptr), uFalse);

    // One character more than the buffer can hold with its terminator. The call must fail without
    // touching bound, since a shortened boundary would not match the delimiters in the body.
    std::string b71(71, 'b');
    SipMsgId longBound = msg("Content-Type: multipart/mixed;boundary=" + b71 + "\r\n", mixed);
    memset(bound, 'k', sizeof(bound));
    EXPECT_EQ(bcmSipMsgGetSdpBody_VESKA(longBound, buf.data(), 4096, bound, nullptr), uFalse);
    EXPECT_EQ(bound[0], 'k');
}

// A media type's type, subtype and parameter names are read in any case
// (RFC 2045 5.1, RFC 3261 20.15): every reader of a body takes an SDP, a
// multipart or a mission-critical body written in capitals as it takes one
// in small letters, and no other type for them.
TEST_F(Helper, MediaTypesAreReadInAnyCase)
{
    const std::string sdp = "v=0\r\nm=audio 4000 RTP/AVP 0\r\n";
    const std::string mixed = "--b1\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "--b1--\r\n";
    // The kinds differ in what the readers owe them: Sdp, Mixed and Mcptt are read, only Mixed
    // yields a boundary, and only Sdp and Mixed count as an SDP body. None is refused by each
    // reader.
    enum Kind { None, Sdp, Mixed, Mcptt };
    // The None rows come close to an accepted type: application/sdpx would pass a prefix
    // comparison, text/SDP has the right subtype under the wrong type, and Multipart/Alternative
    // carries a boundary but is not mixed.
    struct Case {
        const char* type;
        Kind        kind;
    } cases[] = {
        {"application/sdp", Sdp},
        {"Application/SDP", Sdp},
        {"APPLICATION/sdp", Sdp},
        {"application/Sdp", Sdp},
        {"multipart/mixed;boundary=b1", Mixed},
        {"Multipart/Mixed; Boundary=b1", Mixed},
        {"MULTIPART/MIXED;BOUNDARY=\"b1\"", Mixed},
        {"multipart/mixed;bOuNdArY=b1", Mixed},
        {"Application/VND.3GPP.MCPTT-INFO+XML", Mcptt},
        {"application/sdpx", None},
        {"text/SDP", None},
        {"Multipart/Alternative;Boundary=b1", None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Mcptt and None rows carry the plain SDP text as well, so the outcome there can depend on
        // the Content-Type alone and not on what the body looks like.
        const std::string& body = c.kind == Mixed ? mixed : sdp;
        const SipMsgId     id = msg(std::string("Content-Type: ") + c.type + "\r\n", body);
        const bool         read = c.kind != None;
        std::string        buf(4096, 'x');
        xui32              real = 0;
        EXPECT_EQ(bcmSipMsgGetSdpBody(id, buf.data(), 4096, &real), read ? uTrue : uFalse);
        if (read) {
            EXPECT_EQ(std::string(buf.c_str()), body);
        }
        // The preset k has to survive unless the type is multipart: a plain SDP or
        // mission-critical body is read successfully but has no boundary to report.
        char bound[71] = "k";
        EXPECT_EQ(bcmSipMsgGetSdpBody_VESKA(id, buf.data(), 4096, bound, &real), read ? uTrue : uFalse);
        EXPECT_STREQ(bound, c.kind == Mixed ? "b1" : "k");
        // The reference variant reports the body's length without a copy into the caller's buffer.
        // On refusal the zeroed structure must still show length 0.
        SipMsgBody ref{};
        EXPECT_EQ(bcmSipMsgGetSdpBodyRef(id, &ref), read ? uTrue : uFalse);
        EXPECT_EQ(ref.mLength, read ? body.size() : 0u);
        EXPECT_EQ(bcmSipMsgIsSdpBody(id), c.kind == Sdp || c.kind == Mixed ? uTrue : uFalse);
    }
}

TEST_F(Helper, SdpBodySetAndChange)
{
    char sdp[] = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\n";
    SipMsgId id = decodeText(request(""));
    // The request's own Content-Length goes; the helper adds its own.
    char cl[] = "Content-Length";
    ASSERT_EQ(sipMsgDelHdrValue(id, cl, 0), sipRtn_OK);
    ASSERT_EQ(bcmSipMsgSetSdpBody(id, sdp), uTrue);
    EXPECT_EQ(opst::raw(id, "Content-Type"), "application/sdp");
    EXPECT_EQ(opst::raw(id, "Content-Length"), std::to_string(strlen(sdp)));
    // Encoding and decoding again proves that the new headers and the body agree on the wire, not
    // just in the stored header values.
    SipMsgId back = decodeText(opst::encode(id));
    char buf[256];
    ASSERT_EQ(bcmSipMsgGetSdpBody(back, buf, sizeof(buf), nullptr), uTrue);
    EXPECT_STREQ(buf, sdp);

    char other[] = "v=0\r\n";
    // Starts from a message that already has a body of another type. The change must replace the
    // old Content-Type as well as the text, otherwise the SDP would be sent as text/plain.
    SipMsgId chg = msg("Content-Type: text/plain\r\n", "hello");
    ASSERT_EQ(bcmSipMsgChgSdpBody(chg, other), uTrue);
    EXPECT_EQ(opst::raw(chg, "Content-Type"), "application/sdp");
    EXPECT_EQ(opst::raw(chg, "Content-Length"), "5");
    EXPECT_NE(decodeText(opst::encode(chg)), 0u);
}

TEST(MediaType, Classifier)
{
    std::string longTok(300, 'z');
    // The first media line that counts gives Audio, even when it says video. A later video line
    // raises that to Video if its port is not 0, and an image line gives Image even with a video
    // line after it. A dynamic format such as 97 counts only with an rtpmap for the same number:
    // 97 with rtpmap:96 gives NONE. Static formats such as 0 and 31 need none. A line without a
    // format, or with numbers out of range, does not count.
    struct Case {
        std::string sdp;
        B_MediaType type;
    } cases[] = {
        {"v=0\nm=audio 49170 RTP/AVP 0\nm=video 51372 RTP/AVP 31\n", MediaType_Video},
        {"m=audio 49170 RTP/AVP 0\r\nm=video 0 RTP/AVP 31\r\n", MediaType_Audio},
        {"m=audio 49170 RTP/AVP 0\n", MediaType_Audio},
        {"m=video 51372 RTP/AVP 31\n", MediaType_Audio},
        {"m=audio 49170 RTP/AVP 97\na=rtpmap:97 AMR/8000\nm=video 51372 RTP/AVP 98\na=rtpmap:98 H264/90000\n",
         MediaType_Video},
        {"m=audio 49170 RTP/AVP 97\na=rtpmap:97 AMR/8000\nm=video 51372 RTP/AVP 98\n", MediaType_Audio},
        {"m=audio 49170 RTP/AVP 97\na=rtpmap:96 AMR/8000\n", MediaType_NONE},
        {"m=audio 49170 RTP/AVP 0\nm=image 5000 udptl t38\nm=video 1 RTP/AVP 31\n", MediaType_Image},
        {"m=audio 1 RTP/AVP 0\nm=text 2 RTP/AVP 0\nm=video 3 RTP/AVP 31\n", MediaType_Video},
        {"m=audio 1 RTP/AVP\n", MediaType_NONE},
        {"", MediaType_NONE},
        {"m=" + longTok + " 1 " + longTok + " 0\n", MediaType_NONE},
        {"m=audio 49170 " + longTok + " 0\nm=video 5 RTP/AVP 31", MediaType_Video},
        {"m=audio 4294967296 RTP/AVP 99999999999\n", MediaType_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sdp);
        // An exact-size copy: a read past the text is an ASan report.
        std::unique_ptr<char[]> t(new char[c.sdp.size() + 1]);
        memcpy(t.get(), c.sdp.c_str(), c.sdp.size() + 1);
        EXPECT_EQ(bcmSipMsgGetMediaType(t.get(), (xui32)c.sdp.size()), c.type);
    }
    // A body in the message store has no terminator of its own: only the
    // length bounds the scan, and text after it is not the body's.
    struct Bounded {
        // Several lengths cut the text in the middle of a line. Length 20 ends right after the
        // audio line and 22 leaves just m= of the next, so both stay Audio. In the rtpmap rows, 28
        // stops inside the word rtpmap and gives NONE, while 33 reaches the space after 97, which
        // is enough to match. A lone 9 must not match format 97.
        std::string text;
        size_t      len;
        B_MediaType type;
    } bounded[] = {
        {"m=audio 1 RTP/AVP 0\nm=video 3 RTP/AVP 31\n", 20, MediaType_Audio},
        {"m=audio 1 RTP/AVP 0\nm=video 3 RTP/AVP 31", 41, MediaType_Video},
        {"m=audio 1 RTP/AVP 0\nm=video 3 RTP/AVP 31\n", 22, MediaType_Audio},
        {"m=audio 1 RTP/AVP 0\nm=image 5 udptl t38\n", 25, MediaType_Audio},
        {"m=audio 1 RTP/AVP 97\na=rtpmap:97 AMR/8000\n", 28, MediaType_NONE},
        {"m=audio 1 RTP/AVP 97\na=rtpmap:97 AMR/8000\n", 33, MediaType_Audio},
        {"m=audio 1 RTP/AVP 97\na=rtpmap:9", 31, MediaType_NONE},
        {"m=audio 1 RTP/AVP 0\n", 0, MediaType_NONE},
    };
    for (const Bounded& c : bounded) {
        SCOPED_TRACE(c.text.substr(0, c.len));
        // The copy has exactly len bytes, so a scan that looks for a terminator runs off the
        // allocation, where a memory checker can see it. With length 0 there is no byte that may
        // be read.
        std::unique_ptr<char[]> t(new char[c.len]);
        memcpy(t.get(), c.text.data(), c.len);
        EXPECT_EQ(bcmSipMsgGetMediaType(t.get(), (xui32)c.len), c.type);
    }
    char line[] = "a\nb";
    // The result points just past the next newline. When no newline is left it points at the
    // terminator, here line + 3, so a loop can stop on the empty text. A null pointer is passed
    // through.
    EXPECT_EQ(fn_getNextLine(line), line + 2);
    EXPECT_EQ(fn_getNextLine(line + 2), line + 3);
    EXPECT_EQ(fn_getNextLine(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// UE address.

TEST_F(Helper, UeAddressFromFlowInfo)
{
    SipMsgHeaderOpt opt{uFalse, uTrue, uTrue, uFalse};
    char name[] = "P-UE-Flow-Info";
    // The header has to be registered before the messages are decoded.
    // UnregisteredFlowInfoIsNotRead shows the same getter refusing when this step is left out.
    ASSERT_EQ(sipMsgRegHeader(name, &opt), sipRtn_OK);
    struct Case {
        const char* value;
        Boolean     rc;
        const char* aip;
        const char* aport;
        const char* vip;
        const char* vport;
    } cases[] = {
        {"audio;src=\"10.1.1.1:4000\", video;src=\"[2001:db8::5]:4002\"", uTrue, "10.1.1.1", "4000", "2001:db8::5",
         "4002"},
        {"audio;src=10.1.1.1", uTrue, "10.1.1.1", "k", "k", "k"},
        {"AUDIO;SRC=10.1.1.1", uTrue, "10.1.1.1", "k", "k", "k"},
        {"sig;src=10.1.1.1", uTrue, "k", "k", "k", "k"},
        {"audio;src=1.1.1.1,audio;src=2.2.2.2", uTrue, "2.2.2.2", "k", "k", "k"},
        {"audio;src=10.1.1.1;", uFalse, "k", "k", "k", "k"},
        {"audiox;src=10.1.1.1", uFalse, "k", "k", "k", "k"},
        {"video;src=\"[2001:db8::5:4002\"", uTrue, "k", "k", "k", "k"},
        {"audio;src=\"1.2.3.4:5060:7\"", uTrue, "1.2.3.4", "5060", "k", "k"},
        {"audio;src=\":5060\"", uTrue, "5060", "k", "k", "k"},
        {"video;src=[2001:db8::5]", uTrue, "k", "k", "2001:db8::5", "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SipMsgId id = msg(std::string("P-UE-Flow-Info: ") + c.value + "\r\n");
        // The preset k marks an output the helper did not write. In these rows the signalling
        // address and port keep it throughout, even for the sig entry.
        char aip[128] = "k", vip[128] = "k", sip[128] = "k";
        CscfURI aport = "k", vport = "k", sport = "k";
        EXPECT_EQ(bcmSipMsgGetLOUEIP(id, aip, vip, sip, &aport, &vport, &sport, 0), c.rc);
        EXPECT_STREQ(aip, c.aip);
        EXPECT_STREQ(aport, c.aport);
        EXPECT_STREQ(vip, c.vip);
        EXPECT_STREQ(vport, c.vport);
        EXPECT_STREQ(sip, "k");
        EXPECT_STREQ(sport, "k");
    }
}

TEST_F(Helper, UeAddressHeaders)
{
    char buf[64];
    // Both sources are present, and the P-ZQ-UE-IP value wins over the Contact host. The space
    // after the address is trimmed.
    SipMsgId zq = msg("P-ZQ-UE-IP: 10.9.9.9 \r\nContact: <sip:alice@192.0.2.7:5060>\r\n");
    EXPECT_EQ(bcmSipMsgGetUEIP(zq, buf, sizeof(buf)), uTrue);
    EXPECT_STREQ(buf, "10.9.9.9");
    // An address past the buffer is not kept, and said so: a prefix would
    // be another UE's.
    EXPECT_EQ(bcmSipMsgGetZQUEIP(zq, buf, 8), uFalse);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(bcmSipMsgGetUEIP(zq, buf, 8), uFalse);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(bcmSipMsgGetZQUEIP(zq, buf, 9), uTrue);
    EXPECT_STREQ(buf, "10.9.9.9");

    // Without the P-ZQ-UE-IP header the general getter falls back to the host of the Contact,
    // without its port. The specific getter has no such fallback: it returns uFalse and empties
    // the buffer.
    SipMsgId contact = msg("Contact: <sip:alice@192.0.2.7:5060>\r\n");
    EXPECT_EQ(bcmSipMsgGetUEIP(contact, buf, sizeof(buf)), uTrue);
    EXPECT_STREQ(buf, "192.0.2.7");
    strcpy(buf, "k");
    EXPECT_EQ(bcmSipMsgGetZQUEIP(contact, buf, sizeof(buf)), uFalse);
    EXPECT_STREQ(buf, "");

    SipMsgId none = msg("");
    strcpy(buf, "k");
    // With neither header the general getter still returns uTrue and gives an empty text. A caller
    // has to test the text, not just the return code, before using the address.
    EXPECT_EQ(bcmSipMsgGetUEIP(none, buf, sizeof(buf)), uTrue);
    EXPECT_STREQ(buf, "");
}

// ---------------------------------------------------------------------------
// Other headers.

TEST_F(Helper, ReasonHeaders)
{
    // Only a Q.850 reason with a cause gives a result. A SIP reason is not converted: 487 is a SIP
    // status, not a Q.850 cause. In the refused rows the output keeps its preset of -1.
    struct Case {
        const char* reason;
        Boolean     rc;
        int         cause;
    } cases[] = {
        {"Q.850;cause=16", uTrue, 16},
        {"SIP;cause=487", uFalse, -1},
        {"Q.850;text=\"x\"", uFalse, -1},
        {"", uFalse, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // An empty reason stands for a message with no Reason header at all, not for a header with
        // an empty value.
        SipMsgId id = msg(c.reason[0] ? std::string("Reason: ") + c.reason + "\r\n" : std::string());
        B_q850Cause cause = (B_q850Cause)-1;
        EXPECT_EQ(bcmSipMsgGetQ850Cause(id, &cause), c.rc);
        EXPECT_EQ((int)cause, c.cause);
    }

    SipMsgId id = msg("Reason: SIP;cause=200\r\n");
    // The type of the cause selects the protocol written: B_q850Cause gives Q.850 and, further
    // down, B_sipStatusCode gives SIP. The casts therefore matter. The message already had a SIP
    // reason, and reading it back must give the new one.
    ASSERT_EQ(bcmSipMsgSetReason(id, (B_q850Cause)17, nullptr), uTrue);
    SipReasonValue v{};
    ASSERT_EQ(bcmSipMsgGetReason(id, &v), uTrue);
    // Bit 0x1 marks the cause as present. A null text leaves the text bit clear, and with a text
    // the mask becomes 0x3, as checked below.
    EXPECT_EQ(v.bit_mask, 0x1u);
    EXPECT_EQ(v.mProtocolCause, 17u);
    EXPECT_EQ(v.mReasonProtocol.u.mBasicProtocol, sipReasonBasicProt_Q850);

    std::string text(200, 't');
    SipMsgId cut = msg("");
    ASSERT_EQ(bcmSipMsgSetReason(cut, (B_sipStatusCode)486, text.data()), uTrue);
    ASSERT_EQ(bcmSipMsgGetReason(cut, &v), uTrue);
    EXPECT_EQ(v.bit_mask, 0x3u);
    EXPECT_EQ(v.mReasonProtocol.u.mBasicProtocol, sipReasonBasicProt_SIP);
    // The 200-character text is cut to 127 characters and the call still succeeds, so a long
    // explanation is shortened and does not cost the cause.
    EXPECT_EQ(std::string(v.mReasonText), text.substr(0, 127));
}

TEST_F(Helper, RouteTowardsAnApplicationServer)
{
    // Parameters of the configured address are dropped, so transport=tcp vanishes while host and
    // port stay. Then lr is added, and orig or term after the direction. A bare host name gets the
    // sip: scheme. A service name becomes the user part, and both null and an empty name leave
    // that part out.
    struct Case {
        B_bcsmDir   dir;
        const char* as;
        const char* svc;
        const char* route;
    } cases[] = {
        {BCSM_DIR_originate, "sip:as1:5070;transport=tcp", nullptr, "<sip:as1:5070;lr;orig>"},
        {BCSM_DIR_originate, "sip:as1:5070;transport=tcp", "svc1", "<sip:svc1@as1:5070;lr;orig>"},
        {BCSM_DIR_terminate, "sip:as1:5070", "", "<sip:as1:5070;lr;term>"},
        {BCSM_DIR_originate, "as.example.net", nullptr, "<sip:as.example.net;lr;orig>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as);
        SipMsgId id = msg("Route: <sip:old.example>\r\n");
        BcsmCtx ctx{kId, c.dir, BCSM_PIC_O_Null, 0};
        // The helper takes writable char pointers, so each row works on its own string copies and
        // the literals of the table are never passed in.
        std::string as = c.as, svc = c.svc ? c.svc : "";
        ASSERT_EQ(bcmSipMsgSetRoute4AS(id, &ctx, as.data(), c.svc ? svc.data() : nullptr), uTrue);
        // The new route must be first, because a SIP request is sent to its topmost Route. The one
        // already there moves to second place and is kept.
        EXPECT_EQ(opst::raw(id, "Route", 0), c.route);
        EXPECT_EQ(opst::raw(id, "Route", 1), "<sip:old.example>");
    }
    // A direction that is neither originate nor terminate has no matching orig or term parameter,
    // so no route can be made.
    BcsmCtx bad{kId, (B_bcsmDir)5, BCSM_PIC_O_Null, 0};
    char as[] = "sip:as1";
    EXPECT_EQ(bcmSipMsgSetRoute4AS(msg(""), &bad, as, nullptr), uFalse);
}

// A request that simply lacks the optional headers and parameters is no
// event: nothing at the levels a live node runs with.
TEST_F(Helper, AbsentOptionalPartsWriteNothingAtTheLiveLevels)
{
    // This start line has no URI parameters, so the search for rn finds nothing. The message is
    // decoded before the capture opens, so the check concerns the helpers and not the decoder.
    SipMsgId id = decodeText(request("", "", "INVITE sip:bob@example.com SIP/2.0"));
    ULogCapture log("bcm-absent", LOG_WARN | LOG_MIN | LOG_MAJ | LOG_CRIT, MOD_APP);
    char pas[16] = "kept";
    EXPECT_EQ(bcmSipMsgGetPAssertedService(id, sizeof(pas), pas), uFalse);
    char rn[16] = "kept", rnName[] = "rn";
    EXPECT_EQ(bcmSipMsgStartLineGetEXT(id, rnName, sizeof(rn), rn), uFalse);
    char ip[64] = "kept";
    // On a missing header this getter empties the buffer, so the preset text must be gone
    // afterwards.
    EXPECT_EQ(bcmSipMsgGetZQUEIP(id, ip, sizeof(ip)), uFalse);
    EXPECT_STREQ(ip, "");
    CscfURI uri = "sip:alice@home.test";
    char local[128] = "kept";
    EXPECT_EQ(bcmSipMsgLocalNum(&uri, local, sizeof(local)), uFalse);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Helper, RawValuesAndParameters)
{
    // Longer than a CscfURI holds. The getter copies the raw header value, display name and
    // brackets included, cuts it at 127 characters and still returns uTrue.
    std::string longPai = "\"Alice Example\" <sip:" + std::string(150, 'a') + "@example.com>";
    SipMsgId id = decodeText(request("P-Asserted-Identity: " + longPai + "\r\nUser-Agent: UA/1.0 \r\n"
                                     "P-Asserted-Service: urn:urn-7:3gpp-service.ims.icsi.mmtel\r\n"
                                     "",
                                     "", "INVITE sip:+14085551234@example.com;user=phone;rn=+14085550000 SIP/2.0"));
    CscfURI pai;
    ASSERT_EQ(bcmSipMsgGetAsstURI(id, &pai), uTrue);
    EXPECT_EQ(std::string(pai), longPai.substr(0, 127));
    char ua[64] = "k";
    ASSERT_EQ(bcmSipMsgGetUAInfo(id, ua, sizeof(ua)), uTrue);
    EXPECT_STREQ(ua, "UA/1.0");
    char key[16] = "k";
    // A missing profile key is reported as success with an empty text, unlike a missing
    // P-Asserted-Service, which returns uFalse.
    ASSERT_EQ(bcmSipMsgGetPProfileKey(id, key, sizeof(key)), uTrue);
    EXPECT_STREQ(key, "");

    // Sixteen bytes keep 15 characters and the terminator, so the service name is cut after 3gpp-
    // and the call succeeds. The size comes before the buffer in this call.
    char pas[16] = {};
    ASSERT_EQ(bcmSipMsgGetPAssertedService(id, sizeof(pas), pas), uTrue);
    EXPECT_STREQ(pas, "urn:urn-7:3gpp-");
    char rn[32] = {}, rnName[] = "rn", other[] = "npdi";
    ASSERT_EQ(bcmSipMsgStartLineGetEXT(id, rnName, sizeof(rn), rn), uTrue);
    EXPECT_STREQ(rn, "+14085550000");
    char kept[8] = "kept";
    // The URI has parameters but no npdi. The call returns uFalse and must leave the caller's
    // buffer alone.
    EXPECT_EQ(bcmSipMsgStartLineGetEXT(id, other, sizeof(kept), kept), uFalse);
    EXPECT_STREQ(kept, "kept");

    ASSERT_EQ(bcmSipMsgSetRetryAfter(id, 120), uTrue);
    EXPECT_EQ(opst::raw(id, "Retry-After"), "120");
    char pk[] = "<sip:key@example.com>", asst[] = "<tel:+1234>";
    ASSERT_EQ(bcmSipMsgSetPProfileKey(id, pk), uTrue);
    ASSERT_EQ(bcmSipMsgGetPProfileKey(id, key, sizeof(key)), uTrue);
    // The stored key is longer than the 16-byte buffer, so reading gives its first 15 characters.
    // What was set in the message is not shortened by this.
    EXPECT_STREQ(key, "<sip:key@exampl");
    ASSERT_EQ(bcmSipMsgSetAsstURI(id, asst), uTrue);
    // Setting the asserted identity adds a value and does not replace the first: the new one is
    // found at index 1, behind the long identity the request came with.
    EXPECT_EQ(opst::raw(id, "P-Asserted-Identity", 1), "<tel:+1234>");
    EXPECT_NE(decodeText(opst::encode(id)), 0u);
}

// The counterpart of UeAddressFromFlowInfo: the header text is valid, but without sipMsgRegHeader
// the getter does not find it, returns uFalse and leaves the outputs alone.
TEST_F(Helper, UnregisteredFlowInfoIsNotRead)
{
    SipMsgId id = msg("P-UE-Flow-Info: audio;src=10.1.1.1\r\n");
    char aip[128] = "k", vip[128] = "k", sip[128] = "k";
    CscfURI aport = "k", vport = "k", sport = "k";
    EXPECT_EQ(bcmSipMsgGetLOUEIP(id, aip, vip, sip, &aport, &vport, &sport, 0), uFalse);
    EXPECT_STREQ(aip, "k");
}

// A change the store refuses keeps the old start line.
TEST_F(Helper, RefusedRequestUriChangeKeepsTheStartLine)
{
    SipMsgId id = msg("");
    std::string fill(1000, 'f');
    char pai[] = "P-Asserted-Identity";
    int added = 0;
    // Fills the message's storage with 1000-byte values until the store refuses one. The limit of
    // 10000 ends the loop if no refusal ever comes, and the assertion after it makes that case a
    // failure.
    while (added < 10000 && sipMsgAddHdrValue(id, pai, SipMsgHdrValue{fill.data(), (xui32)fill.size()}, uTrue) == sipRtn_OK)
        ++added;
    ASSERT_LT(added, 10000);
    // Room for a short text may be left: take it too.
    std::string small(8, 's');
    while (sipMsgAddHdrValue(id, pai, SipMsgHdrValue{small.data(), (xui32)small.size()}, uTrue) == sipRtn_OK) {
    }
    std::string before = opst::raw(id, "StartLine");
    // At 116 characters this URI is far longer than the 8-byte values the store has just refused,
    // so the change fails for lack of room although the URI itself is well formed.
    std::string uri = "sip:" + std::string(100, 'u') + "@example.com";
    EXPECT_EQ(bcmSipMsgChgReqURI(id, uri.data()), uFalse);
    EXPECT_EQ(opst::raw(id, "StartLine"), before);
}
