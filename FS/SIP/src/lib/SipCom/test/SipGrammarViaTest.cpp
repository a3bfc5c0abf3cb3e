// Via values, the header lines that split Via, Contact, Route and
// Record-Route into raw elements, and the error trails of the address and
// Via encoders and tracers.
#include <gtest/gtest.h>

#include <functional>

#include "SipGrammarTestUtil.h"

using namespace sipMsgParser;
using namespace sipGramTest;

namespace {

// Runs tables of texts through the SIP grammar rules. RuleRun decodes, encodes and traces a whole
// value, while InnerState puts a text in front of the parsers that split header lines and reports
// how much they consumed. The decoder builds its parameters and raw elements as linked lists,
// which two small helpers walk so that a row can name an entry by position or compare a list as
// text. One helper object serves all rows of a loop, so a row that fails to parse must leave it
// usable for the next one.
const FS_ViaPrms& prm(const FS_ViaValue& v, int i)
{
    const FS_ViaPrmsList_* n = v.mViaPrmsList;
    // The index counts nodes to skip, so prm(v, 1) takes one step and returns the second
    // parameter. There is no null test: the value must hold more than i parameters.
    while (i-- > 0)
        n = n->next;
    return n->value;
}

TEST(SipGrammarVia, DecodeEncode)
{
    // With a nonzero errNo the row ends after the error check, so encoded and check matter only
    // for inputs that decode.
    struct Case {
        std::string                             in;
        xui16                                   errNo;
        std::string                             encoded;   // "=": the input
        std::function<void(const FS_ViaValue&)> check;
    };
    // The rows fix what encoding normalises: a listed transport comes out in capitals ("udp" gives
    // "UDP"), known parameter names in lower case and blanks around separators go, but protocol
    // name and host keep their spelling. A value without a sent-by part gives apErr_NOMATCH. One
    // whose valid start is followed by text the rule cannot take, such as "a.example:", gives
    // apErr_LEFTOVER. Port 99999 decodes, so code reading mPort must not assume a limit of 65535.
    const Case cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK74bf9;rport", 0, "=",
         [](const FS_ViaValue& v) {
             EXPECT_STREQ(v.mSentProtocol.mProtocolName, "SIP");
             EXPECT_STREQ(v.mSentProtocol.mProtocolVersion, "2.0");
             // A transport the grammar lists is stored as a number here. Others, such as WS or
             // TLS-SCTP, are kept as text in mOtherTrsp, and UDPX must not be cut down to UDP.
             EXPECT_EQ(v.mSentProtocol.mViaTrsp.u.mViaBasicTrsp, FS_ViaBasicTrsp_UDP);
             EXPECT_EQ(v.mSentBy.mHost.choice, FS_Host_mIpv4_chosen);
             EXPECT_EQ(v.mSentBy.mPort, 5060u);
             EXPECT_STREQ(prm(v, 0).u.mViaBranch, "z9hG4bK74bf9");
             EXPECT_EQ(prm(v, 1).choice, FS_ViaPrms_mViaRport_chosen);
             // A zero mask marks rport without a value. With "rport=5060" the number is found in
             // mPort.
             EXPECT_EQ(prm(v, 1).u.mViaRport.bit_mask, 0);
         }},
        {"SIP / 2.0 / udp  a.example ; BRANCH = z9hG4bK1 ; TTL = 16", 0,
         "SIP/2.0/UDP a.example;branch=z9hG4bK1;ttl=16", nullptr},
        {"sip/2.0/tcp Host.Example.COM", 0, "sip/2.0/TCP Host.Example.COM", nullptr},
        {"SIP/2.0/WS a.example", 0, "=",
         [](const FS_ViaValue& v) { EXPECT_STREQ(v.mSentProtocol.mViaTrsp.u.mOtherTrsp, "WS"); }},
        {"SIP/2.0/TLS-SCTP a.example", 0, "=",
         [](const FS_ViaValue& v) { EXPECT_STREQ(v.mSentProtocol.mViaTrsp.u.mOtherTrsp, "TLS-SCTP"); }},
        {"SIP/2.0/UDPX a.example", 0, "=", nullptr},
        {"SIP/2.0/UDP [2001:db8::1]:5070", 0, "=",
         [](const FS_ViaValue& v) { EXPECT_STREQ(v.mSentBy.mHost.u.mIpv6literal, "2001:db8::1"); }},
        {"SIP/2.0/UDPa.example", apErr_NOMATCH, "", nullptr},
        {"SIP/2.0/UDP", apErr_NOMATCH, "", nullptr},
        {"SIP/2.0/UDP a.example:", apErr_LEFTOVER, "", nullptr},
        {"SIP/2.0/UDP a.example:99999", 0, "=", nullptr},
        {"SIP/2.0/UDP a.example : 5060", 0, "SIP/2.0/UDP a.example:5060", nullptr},
        {"SIP/2.0/UDP a.example:12345678901", apErr_LEFTOVER, "", nullptr},
        {"SIP/2.0/UDP h;rport=5060", 0, "=", [](const FS_ViaValue& v) { EXPECT_EQ(prm(v, 0).u.mViaRport.mPort, 5060u); }},
        {"SIP/2.0/UDP h;rportx=1", 0, "=",
         [](const FS_ViaValue& v) { EXPECT_EQ(prm(v, 0).choice, FS_ViaPrms_mViaExt_chosen); }},
        {"SIP/2.0/UDP h;received=192.0.2.1;received=2001:db8::9;received=::ffff:192.0.2.1;received=abc", 0, "=",
         [](const FS_ViaValue& v) {
             EXPECT_EQ(prm(v, 0).u.mViaReceived.choice, FS_ViaReceived_mIpv4_chosen);
             for (int i = 1; i < 4; ++i)
                 EXPECT_EQ(prm(v, i).u.mViaReceived.choice, FS_ViaReceived_mIpv6_chosen) << i;
             EXPECT_STREQ(prm(v, 2).u.mViaReceived.u.mIpv6, "::ffff:192.0.2.1");
         }},
        {"SIP/2.0/UDP h;received=[::1];received=host.example", 0, "=",
         [](const FS_ViaValue& v) {
             // A bracketed address or a host name fits neither form of received, so the parameter
             // falls back to a generic extension that keeps its name. Code looking for received
             // must test the choice and not just the name.
             EXPECT_EQ(prm(v, 0).choice, FS_ViaPrms_mViaExt_chosen);
             EXPECT_STREQ(prm(v, 0).u.mViaExt.mPrmName, "received");
             EXPECT_EQ(prm(v, 1).choice, FS_ViaPrms_mViaExt_chosen);
         }},
        {"SIP/2.0/UDP h;ttl=255", 0, "=", [](const FS_ViaValue& v) { EXPECT_EQ(prm(v, 0).u.mViaTtl, 255u); }},
        {"SIP/2.0/UDP h;ttl=1234", apErr_LEFTOVER, "", nullptr},
        {"SIP/2.0/UDP h;ttl=abc", 0, "=", [](const FS_ViaValue& v) { EXPECT_EQ(prm(v, 0).choice, 6); }},
        {"SIP/2.0/UDP h;maddr=239.255.255.1;maddr=mcast.example", 0, "=",
         [](const FS_ViaValue& v) {
             EXPECT_EQ(prm(v, 0).u.mViaMaddr.choice, FS_Host_mIpv4_chosen);
             EXPECT_EQ(prm(v, 1).u.mViaMaddr.choice, FS_Host_mHostName_chosen);
         }},
        {"SIP/2.0/UDP h;branch", 0, "=",
         [](const FS_ViaValue& v) {
             // Without a value, branch is also stored as an extension, and the zero mask below
             // says that no value follows. "branch=" with nothing after it is an error instead.
             EXPECT_EQ(prm(v, 0).choice, FS_ViaPrms_mViaExt_chosen);
             EXPECT_EQ(prm(v, 0).u.mViaExt.bit_mask, 0);
         }},
        {"SIP/2.0/UDP h;branch=", apErr_LEFTOVER, "", nullptr},
        {"SIP/2.0/UDP h;branch=1;branch=2", 0, "=", nullptr},
        {"SIP/2.0/UDP h;qel_extension=v01i00", 0, "=",
         [](const FS_ViaValue& v) {
             EXPECT_STREQ(prm(v, 0).u.mViaExt.mPrmName, "qel_extension");
             EXPECT_STREQ(prm(v, 0).u.mViaExt.mPrmValue.u.mToken, "v01i00");
         }},
        {"SIP/2.0/UDP h;x=\"a b\"", 0, "=",
         [](const FS_ViaValue& v) { EXPECT_EQ(prm(v, 0).u.mViaExt.mPrmValue.choice, FS_GenVal_mQStr_chosen); }},
        {"SIP/2.0/UDP h\r\n ;x", 0, "SIP/2.0/UDP h;x", nullptr},
    };
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE("«" + c.in + "»");
        const auto* v = r.decode<FS_ViaValue>(FS_ViaValue_PDU, c.in);
        // After a failed decode there is no value to look at, so the row stops before v is
        // dereferenced.
        if (c.errNo != 0) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.g->mErrNo, c.errNo);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.g->mErrNo;
        if (c.check)
            c.check(*v);
        std::string enc;
        // The helper hands back the encoded text through enc, which is then compared with the
        // input itself where the row says "=".
        EXPECT_EQ(r.roundTripAllocs(FS_ViaValue_PDU, c.in, &enc), 0);
        EXPECT_EQ(enc, c.encoded == "=" ? c.in : c.encoded);
    }
}

// Raw elements as a list of texts.
template <typename Node>
std::vector<std::string> texts(const Node* n)
{
    // The text is copied by pointer and length, so it does not depend on a terminator after the
    // element.
    std::vector<std::string> out;
    for (; n != nullptr; n = n->next)
        out.emplace_back(n->value.value, n->value.length);
    return out;
}

using Strings = std::vector<std::string>;

TEST(SipGrammarVia, HeaderLines)
{
    InnerState s;
    {
        // The long and the short header name feed one list. The Contact line takes 41 bytes and
        // "m: *" with its line end 6, which makes the 47 checked below; parsing stops in front of
        // "To:".
        auto* head = s.begin<FS_ContactList_*>("Contact: <sip:10.0.0.1>, <sip:10.0.0.2>\r\nm: *\r\nTo: x\r\n");
        *head = nullptr;
        ASSERT_EQ(_xdSipMsgParser_FS_ContactList(s.g, nullptr, head), 0);
        EXPECT_EQ(texts(*head), (Strings{"<sip:10.0.0.1>", "<sip:10.0.0.2>", "*"}));
        EXPECT_EQ(s.used(), 47u);
    }
    {
        // This covers CRLF, a bare LF and a bare CR as line ends. The comma inside the quotes does
        // not split, and the folded line break stays in the raw element "x". "via: z" is left
        // unread, so the input pointer still stands on its "v".
        auto* head = s.begin<FS_ViaList_*>("Via: SIP/2.0/UDP a;branch=1, SIP/2.0/TCP b;branch=2\r\nv:SIP/2.0/UDP c\n"
                                           "VIA : x ;p=\"1,2\"\r\n\t, y\rvia: z");
        *head = nullptr;
        ASSERT_EQ(_xdSipMsgParser_FS_ViaList(s.g, nullptr, head), 0);
        EXPECT_EQ(texts(*head), (Strings{"SIP/2.0/UDP a;branch=1", "SIP/2.0/TCP b;branch=2", "SIP/2.0/UDP c",
                                         "x ;p=\"1,2\"\r\n\t", "y"}));
        // the last line has no line end
        EXPECT_EQ(s.g->mInPtr[0], 'v');
        // a second call appends after what is there
        FS_ViaList_* first = *head;
        s.g->mInPtr = reinterpret_cast<xuc8*>(const_cast<char*>("v: w\r\n"));
        // The new text is six bytes long: four characters and the line end. Both pointers are
        // moved by hand so that the list built above stays in place for the append.
        s.g->mEndPtr = s.g->mInPtr + 6;
        ASSERT_EQ(_xdSipMsgParser_FS_ViaList(s.g, first, head), 0);
        EXPECT_EQ(texts(*head).back(), "w");
    }
    // An empty element, a trailing comma, an empty body, two names that merely begin like Via and
    // an open quote must all be refused.
    for (const char* bad : {"Via: a, , b\r\n", "Via: a,\r\n", "Via:\r\n", "Vias: a\r\n", "vx: a\r\n",
                            "Via: \"a\r\n"}) {
        auto* head = s.begin<FS_ViaList_*>(bad);
        *head = nullptr;
        EXPECT_EQ(_xdSipMsgParser_FS_ViaList(s.g, nullptr, head), 1) << bad;
        // A refused line leaves no trace: the list stays empty and no input is consumed, even
        // where a good element came before the bad one, as in "Via: a,".
        EXPECT_EQ(*head, nullptr) << bad;
        EXPECT_EQ(s.used(), 0u) << bad;
    }
    {
        // Blanks in front of the line end belong to the raw element and are not trimmed.
        auto* head = s.begin<FS_ViaList_*>("Via: SIP/2.0/UDP a \r\n");
        *head = nullptr;
        ASSERT_EQ(_xdSipMsgParser_FS_ViaList(s.g, nullptr, head), 0);
        EXPECT_EQ(texts(*head), (Strings{"SIP/2.0/UDP a "}));
    }
    struct {
        const char* in;
        bool        route;   // else Record-Route
        bool        ok;
    } lines[] = {
        {"Route : <sip:x>\r\n", true, true},
        {"route:<sip:x>,<sip:y>\r\n", true, true},
        {"Record-route: <sip:y>\r\n", false, true},
        {"Record_Route: <sip:y>\r\n", false, false},
        {"Route: <sip:x>\r\nRoute: <sip:y>\r\n", true, true},
    };
    for (const auto& l : lines) {
        auto* head = s.begin<FS_RouteList_*>(l.in);
        *head = nullptr;
        // Both parsers are driven through one head pointer, hence the cast for Record-Route. The
        // loop looks at the return code alone and does not read the list.
        xui16 rc = l.route ? _xdSipMsgParser_FS_RouteList_P_1(s.g, nullptr, head)
                           : _xdSipMsgParser_FS_RecRouteList_P_1(s.g, nullptr,
                                                                 reinterpret_cast<FS_RecRouteList_**>(head));
        EXPECT_EQ(rc == 0, l.ok) << l.in;
    }
    // Route reads one line per call.
    auto* head = s.begin<FS_RouteList_*>("Route: <sip:x>\r\nRoute: <sip:y>\r\n");
    *head = nullptr;
    ASSERT_EQ(_xdSipMsgParser_FS_RouteList_P_1(s.g, nullptr, head), 0);
    // The first line takes 16 bytes: 7 for "Route: ", 7 for the address and 2 for the line end. A
    // caller has to call again for the second line, unlike with Via and Contact above.
    EXPECT_EQ(s.used(), 16u);
}

TEST(SipGrammarVia, ErrorTrails)
{
    // spoil damages the decoded value before it is written out again, which reaches error paths
    // that no input text could. A null spoil leaves the value intact and relies on a small room
    // instead.
    struct Case {
        xui16                       rule;
        std::string                 in;
        std::function<void(void*)>  spoil;
        xui16                       room;   // encoder area (0: ample)
        bool                        trace;
        const char*                 err;
        xui16                       errNo;
    };
    // A trail starts with the cause in brackets and then names the rules from the innermost
    // outwards, with a blank after each. Example: "SIP/2.0/UDP " fills 12 of 20 bytes, the 12 of
    // "host.example" no longer fit, and so the trail begins at Host. A bad choice number reports
    // apErr_NOSPACE just as a full area does, so only the message tells them apart.
    const Case cases[] = {
        {FS_Uri_PDU, "Bob <sip:b@h>",
         [](void* v) { static_cast<FS_Uri*>(v)->u.mNameAddr.mDisplayName.choice = 3; }, 0, false,
         "[DisplayName choice] DisplayName NameAddr Uri ", apErr_NOSPACE},
        {FS_Uri_PDU, "Bob <sip:b@h>",
         [](void* v) { static_cast<FS_Uri*>(v)->u.mNameAddr.mDisplayName.choice = 3; }, 0, true,
         "[DisplayName choice] DisplayName NameAddr Uri ", apErr_NOSPACE},
        {FS_Uri_PDU, "<abc://h1/seg>", nullptr, 12, false,
         "[Buffer Space too small] AbsPath NetPath HierPart AbsUri AddrSpec NameAddr Uri ", apErr_NOSPACE},
        {FS_ViaValue_PDU, "SIP/2.0/UDP host.example", nullptr, 20, false,
         "[Buffer Space too small] Host SentBy ViaValue ", apErr_NOSPACE},
        {FS_RouteValue_PDU, "<sip:x>;p=\"quoted value\"", nullptr, 16, false,
         "[Buffer Space too small] GenVal GenPrm GenPrmList RouteValue ", apErr_NOSPACE},
        {FS_ViaValue_PDU, "SIP/2.0/UDP h;x",
         [](void* v) { static_cast<FS_ViaValue*>(v)->mViaPrmsList = nullptr; }, 0, false,
         "[viaPrmsList NULL] ViaPrmsList ViaValue ", apErr_NOMATCH},
        {FS_ViaValue_PDU, "SIP/2.0/UDP h;x",
         [](void* v) { static_cast<FS_ViaValue*>(v)->mViaPrmsList = nullptr; }, 0, true,
         "[viaPrmsList NULL] ViaPrmsList ViaValue ", apErr_NOMATCH},
        {FS_FromTo_PDU, "<sip:a@h>;tag=1",
         [](void* v) { static_cast<FS_FromTo*>(v)->mFromToPrmList->value.choice = 9; }, 0, false,
         "[FromToPrm choice] FromToPrm FromToPrmList FromTo ", apErr_NOSPACE},
        {FS_ContactValue_PDU, "<sip:a@h>;q=1",
         [](void* v) { static_cast<FS_ContactValue*>(v)->u.mContactAddr.mPrmsList = nullptr; }, 0, false,
         "[contactPrmsList NULL] ContactPrmsList ContactAddr ContactValue ", apErr_NOMATCH},
    };
    RuleRun r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        void* v = r.decode(c.rule, c.in);
        ASSERT_TRUE(r.ok);
        if (c.spoil)
            c.spoil(v);
        // On failure both helpers return an empty text, so no partial output reaches the caller.
        if (c.trace)
            EXPECT_EQ(r.trace(c.rule, v), "");
        else
            EXPECT_EQ(r.encode(c.rule, v, c.room ? c.room : 4096), "");
        EXPECT_STREQ(r.g->mErrMsg, c.err);
        EXPECT_EQ(r.g->mErrNo, c.errNo);
    }

    // A trace area that ends inside the tag line.
    void* v = r.decode(FS_FromTo_PDU, "<sip:a@h>;tag=1");
    ASSERT_TRUE(r.ok);
    std::string full = r.trace(FS_FromTo_PDU, v);
    size_t tagLine = full.find("      mTag 1\n");
    ASSERT_NE(tagLine, std::string::npos);
    // Five bytes past the start of the tag line the area ends within its indentation, so the
    // failure must be reported from FromToPrm.
    r.trace(FS_FromTo_PDU, v, (xui16)(tagLine + 5));
    EXPECT_STREQ(r.g->mErrMsg, "[Trace Space too small] FromToPrm FromToPrmList FromTo ");
    // Every shorter area fails cleanly.
    for (xui16 room = 1; room < full.size() + 1; ++room) {
        EXPECT_EQ(r.trace(FS_FromTo_PDU, v, room), "") << room;
        EXPECT_EQ(r.g->mErrNo, apErr_NOSPACE);
    }
}

}  // namespace
