// The I-CSCF's header edits and helpers on stored requests, with this node
// on each IP stack of the call-model test kit.
#include "SIPSS/ZOVE/ZoveUtil.h"

#include <cstring>
#include <string>
#include <string_view>

#include "BcmTestKit.h"
#include "UDnsName.h"
#include "Bcm/BcmMain.h"
#include "Bcm/BcmSipMsg.h"
#include "Bcm/BcmUtil.h"
#include "MSG/CxMsg.h"
#include "../ZoveUtilInt.h"

namespace {

using bcmtest::dataPath;
using bcmtest::IpStack;

// Drives the zoveMsg* and zoveUtil* functions against real stored SIP messages and compares the
// header text left behind. The fixture builds an INVITE from a file plus extra header lines, and
// its readers return a header's raw value or its number of values. Most tests walk a table: set
// the node's IP stack where it matters, store a fresh message, make one edit, then check both the
// top value and the count, so that a lost or doubled header shows up. Later tests cover the size
// bound on edits, charging texts, event getters and Digest user names. The last one copies a
// server name from a bare heap field and needs no node.
constexpr BcmBcsmId kCtx = 0x1234000000000042ULL;
#define LONG_40 "Alice Alice Alice Alice Alice Alice Ali"
// Each LONG_40 is 39 characters plus its terminator, so the display name is 3 * 39 = 117. With two
// quotes, a space and the 17-character URI part the value is 137 characters.
constexpr const char* kLongName = "\"" LONG_40 LONG_40 LONG_40 "\" <sip:a@home.test>";

// Tests take the node as v4 unless they call setNode themselves. Every edit works on a stored
// message named by its SipMsgId, so a row that needs a clean start asks invite() for a new one.
class ZoveHdrTest : public bcmtest::CallModelTest {
protected:
    void SetUp() override
    {
        CallModelTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the result is
        // checked here before the node is configured on top of it.
        if (!HasFatalFailure())
            setNode(IpStack::v4);
    }
    // The stored INVITE with these header lines added.
    SipMsgId invite(const std::string& lines = "")
    {
        return loadText(bcmtest::withHeaders(bcmtest::readFile(dataPath("hdr/invite.sip")), lines));
    }
    static std::string raw(SipMsgId id, const char* name, xui32 idx = 0)
    {
        SipMsgHdrValue v{nullptr, 0};
        // The getter takes a writable name, so the literal is copied first.
        std::string    n(name);
        return sipMsgGetHdrValue(id, n.data(), &v, idx) == sipRtn_OK ? std::string(v.mValue, v.mLength) : "<none>";
    }
    // The status is not looked at: n starts at 0, so a lookup that leaves it alone counts as no
    // header.
    static xui32 count(SipMsgId id, const char* name)
    {
        xui32       n = 0;
        std::string h(name);
        sipMsgGetHdrValueCount(id, h.data(), &n);
        return n;
    }
};

// The node's own top Route goes: own host (IP, IPv6 address with or
// without brackets, domain) with no port or one of the node's two ports.
TEST_F(ZoveHdrTest, OwnTopRouteIsRemoved)
{
    // Rows pair a stack with a top Route. On v4, port 5099 is neither 5060 nor 5070, so that Route
    // stays although the host matches. [::1] is foreign to a v4 node but its own on v6 and dual,
    // and a dual node also owns 127.0.0.1.
    struct Case {
        IpStack     stack;
        const char* route;
        bool        removed;
    } cases[] = {
        {IpStack::v4, "<sip:127.0.0.1;lr>", true},
        {IpStack::v4, "<sip:127.0.0.1:5060;lr>", true},
        {IpStack::v4, "<sip:127.0.0.1:5070;lr>", true},
        {IpStack::v4, "<sip:127.0.0.1:5099;lr>", false},
        {IpStack::v4, "<sip:127.0.0.9;lr>", false},
        {IpStack::v4, "<sip:icscf.home.test;lr>", true},
        {IpStack::v4, "<sip:icscf.home.test:5099;lr>", false},
        {IpStack::v4, "<sip:ICSCF.home.test;lr>", false},
        {IpStack::v4, "<sip:[::1];lr>", false},
        {IpStack::v6, "<sip:[::1]:5070;lr>", true},
        {IpStack::dual, "<sip:[::1]:5070;lr>", true},
        {IpStack::dual, "<sip:[::1];lr;orig>", true},
        {IpStack::dual, "<sip:127.0.0.1;lr>", true},
        {IpStack::dual, "<sip:[::2];lr>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        setNode(c.stack);
        // The second Route marks the outcome: once the first is removed it becomes the top value
        // and the count drops from 2 to 1. It must survive in both cases.
        SipMsgId m = invite(std::string("Route: ") + c.route + "\r\nRoute: <sip:scscf1.home.test;lr>\r\n");
        zoveMsgChkTopRoute(m);
        EXPECT_EQ(raw(m, "Route"), c.removed ? "<sip:scscf1.home.test;lr>" : c.route);
        EXPECT_EQ(count(m, "Route"), c.removed ? 1u : 2u);
    }
    // No Route: nothing to do.
    SipMsgId m = invite();
    zoveMsgChkTopRoute(m);
    EXPECT_EQ(count(m, "Route"), 0u);
}

// The direction hangs on the "orig" parameter of the top Route alone. The host plays no part, as
// the scscf9.other.test row shows, and an "orig" on the second Route is not seen. No Route at all
// means terminating.
TEST_F(ZoveHdrTest, DirectionFromTheTopRoute)
{
    struct Case {
        const char* routes;
        B_bcsmDir   dir;
    } cases[] = {
        {"", BCSM_DIR_terminate},
        {"Route: <sip:127.0.0.1;lr>\r\n", BCSM_DIR_terminate},
        {"Route: <sip:scscf9.other.test;lr;orig>\r\n", BCSM_DIR_originate},
        {"Route: <sip:127.0.0.1;lr;orig>\r\n", BCSM_DIR_originate},
        {"Route: <sip:127.0.0.1;lr>\r\nRoute: <sip:scscf1.home.test;lr;orig>\r\n", BCSM_DIR_terminate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routes);
        SipMsgId  m = invite(c.routes);
        // Starts from a value no row expects, so a call that returns true without writing the
        // direction fails the comparison.
        B_bcsmDir dir = BCSM_DIR_max;
        EXPECT_TRUE(zoveUtilCheckDir(m, &dir));
        EXPECT_EQ(dir, c.dir);
    }
    B_bcsmDir dir = BCSM_DIR_max;
    // A message id of 0 and a null output are both refused with false.
    EXPECT_FALSE(zoveUtilCheckDir(0, &dir));
    EXPECT_FALSE(zoveUtilCheckDir(invite(), nullptr));
}

// The next hop is pushed above the Routes already there. From the given name only scheme, host and
// port are kept, then "lr" is added, and "orig" when isOrig is set.
TEST_F(ZoveHdrTest, RouteToTheNextHop)
{
    // The second sip: row loses its user part, transport and user=phone but keeps port 5080; the
    // sips: row keeps its scheme and loses the display name and maddr. A bare IPv6 address gains
    // brackets, while one already in brackets is not wrapped twice.
    struct Case {
        const char* domain;
        Boolean     isOrig;
        const char* top;   // null: refused
    } cases[] = {
        {"scscf1.home.test", uTrue, "<sip:scscf1.home.test;lr;orig>"},
        {"scscf1.home.test", uFalse, "<sip:scscf1.home.test;lr>"},
        {"sip:user@scscf2.home.test:5080;transport=tcp;user=phone", uFalse, "<sip:scscf2.home.test:5080;lr>"},
        {"\"Named\" <sips:scscf3.home.test;maddr=10.0.0.1>", uTrue, "<sips:scscf3.home.test;lr;orig>"},
        {"10.0.0.7", uFalse, "<sip:10.0.0.7;lr>"},
        {"2001:db8::5", uFalse, "<sip:[2001:db8::5];lr>"},
        {"[2001:db8::6]", uTrue, "<sip:[2001:db8::6];lr;orig>"},
        {"", uFalse, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain);
        // The Route already present tells success from refusal: it moves to second place when the
        // hop is added, and stays the single top value when the call returns false.
        SipMsgId m = invite("Route: <sip:scscf9.home.test;lr>\r\n");
        EXPECT_EQ(zoveMsgAddRoute(m, c.domain, c.isOrig), c.top != nullptr);
        EXPECT_EQ(raw(m, "Route"), c.top != nullptr ? c.top : "<sip:scscf9.home.test;lr>");
        EXPECT_EQ(count(m, "Route"), c.top != nullptr ? 2u : 1u);
    }
    // A null domain is refused in the same way as the empty one in the table.
    EXPECT_FALSE(zoveMsgAddRoute(invite(), nullptr, uFalse));
    // S-CSCF names run long: a bare name as long as the 128-byte name fields
    // hold goes on whole; one past DNS's bound does not.
    for (size_t len : {65, 127, 253, 254}) {
        SCOPED_TRACE(len);
        const std::string name = utDnsName(len);
        SipMsgId          m = invite("Route: <sip:scscf9.home.test;lr>\r\n");
        // 253 characters still go on uncut; at 254 the call returns false and the earlier Route
        // stays on top, so no shortened name is ever written here.
        EXPECT_EQ(zoveMsgAddRoute(m, name.c_str(), uFalse), len <= 253);
        EXPECT_EQ(raw(m, "Route"), len <= 253 ? "<sip:" + name + ";lr>" : "<sip:scscf9.home.test;lr>");
    }
}

// The own Record-Route: the context's user part, the own address of the
// peer's family, the port of the context's direction, "lr" only.
TEST_F(ZoveHdrTest, OwnRecordRouteTowardEachPeerFamily)
{
    struct Case {
        IpStack     stack;
        const char* peer;
        B_bcsmDir   dir;
        const char* host;
        SipHostType type;
        xui16       port;
        const char* text;
    } cases[] = {
        {IpStack::v4, "10.0.0.5", BCSM_DIR_terminate, "127.0.0.1", sipHostType_IPv4, 5070, "127.0.0.1:5070"},
        {IpStack::v4, "10.0.0.5", BCSM_DIR_originate, "127.0.0.1", sipHostType_IPv4, 5060, "127.0.0.1:5060"},
        {IpStack::dual, "2001:db8::5", BCSM_DIR_terminate, "::1", sipHostType_IPv6, 5070, "[::1]:5070"},
        {IpStack::dual, "10.0.0.5", BCSM_DIR_terminate, "127.0.0.1", sipHostType_IPv4, 5070, "127.0.0.1:5070"},
        {IpStack::v6, "2001:db8::5", BCSM_DIR_originate, "::1", sipHostType_IPv6, 5060, "[::1]:5060"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.stack << " " << c.peer);
        setNode(c.stack);
        SipMsgId m = invite("Record-Route: <sip:pcscf.visited.test;lr>\r\n");
        BcsmCtx  ctx{};
        ctx.mCtxId = kCtx;
        ctx.mBcsmDir = c.dir;
        // The transport info carries 5070 in every row, yet the originating rows expect 5060, so
        // the written port must come from the context and not from here.
        ASSERT_TRUE(zoveMsgAddRecRoute_V6(m, &ctx, siptest::tpInfo(sipProtocol_udp, bcm->mMyIP, 5070, c.peer, 5060)));
        // The value is added beside the P-CSCF's one, and the read at index 0 below shows that it
        // goes on top.
        EXPECT_EQ(count(m, "Record-Route"), 2u);
        SipRecRouteValue rr;
        ASSERT_EQ(sipMsgGetValue(m, sipMsgPDU_RecRoute, &rr, sizeof(rr), 0), sipRtn_OK);
        // The parsed host holds an IPv6 address without brackets; they appear only in the header
        // text compared further down.
        EXPECT_STREQ(rr.mAddress.mHost.mValue, c.host);
        EXPECT_EQ(rr.mAddress.mHost.mType, c.type);
        EXPECT_EQ(rr.mAddress.mPort, c.port);
        // Compared for equality, not tested as one bit, so any further URI parameter would fail
        // here.
        EXPECT_EQ(rr.bit_mask, SipUri_lr_present);
        std::string text = raw(m, "Record-Route");
        EXPECT_EQ(text, std::string("<sip:") + rr.mUserInfo + "@" + c.text + ";lr>");

        // The user part must lead back to the call: its 28 characters decode to the context id,
        // direction and instance id that went in. The service-leg mark is off for a Record-Route
        // made this way.
        BcmUserInfo info{};
        ASSERT_EQ(strlen(rr.mUserInfo), 28u);
        ASSERT_TRUE(bcmSipMsgAnalyzeUserInfo(rr.mUserInfo, &info));
        EXPECT_EQ(info.mBcsmId, kCtx);
        EXPECT_EQ(info.mDir, c.dir);
        EXPECT_EQ(info.mInstId, bcmtest::kInstId);
        EXPECT_FALSE(info.mSvcLeg);
    }
}

// Without transport info there is no peer family to follow, so the node's main address is used and
// the host type goes with its IP version.
TEST_F(ZoveHdrTest, OwnRecordRouteAndURIOnTheNodesOwnVersion)
{
    BcsmCtx ctx{};
    ctx.mCtxId = kCtx;
    ctx.mBcsmDir = BCSM_DIR_terminate;
    for (IpStack s : {IpStack::v4, IpStack::v6}) {
        setNode(s);
        SipMsgId m = invite();
        ASSERT_TRUE(zoveMsgAddRecRoute(m, &ctx));
        SipRecRouteValue rr;
        ASSERT_EQ(sipMsgGetValue(m, sipMsgPDU_RecRoute, &rr, sizeof(rr), 0), sipRtn_OK);
        EXPECT_STREQ(rr.mAddress.mHost.mValue, bcm->mMyIP);
        EXPECT_EQ(rr.mAddress.mHost.mType, s == IpStack::v6 ? sipHostType_IPv6 : sipHostType_IPv4);
        // The context is terminating, which is why the terminating port is expected on both
        // stacks.
        EXPECT_EQ(rr.mAddress.mPort, bcmtest::kTermPort);
    }

    setNode(IpStack::v4);
    // The second argument sets the service-leg mark in the user part, which is read back below as
    // mSvcLeg.
    std::string uri = zoveUtilMakeMyURI(&ctx, uTrue);
    ASSERT_EQ(uri.size(), 5u + 28u + 19u) << uri;
    EXPECT_EQ(uri.substr(0, 5), "<sip:");
    EXPECT_EQ(uri.substr(33), "@127.0.0.1:5070;lr>");
    std::string user = uri.substr(5, 28);
    BcmUserInfo info{};
    ASSERT_TRUE(bcmSipMsgAnalyzeUserInfo(user.data(), &info));
    EXPECT_TRUE(info.mSvcLeg);
    EXPECT_EQ(info.mBcsmId, kCtx);
    // With a null context the URI is an empty string rather than a null pointer, and the header
    // edit returns false.
    EXPECT_STREQ(zoveUtilMakeMyURI(nullptr, uFalse), "");
    EXPECT_FALSE(zoveMsgAddRecRoute(invite(), nullptr));
}

// Two edits of the same header: replacing the number in the first identity, and removing a header
// with all its values.
TEST_F(ZoveHdrTest, PAssertedIdentityNumberAndHeaderRemoval)
{
    T_addrInfo to{};
    snprintf(to.mUserInfo, sizeof(to.mUserInfo), "+8210555");
    // The domain is filled in only to show that it is not used: each changed value keeps its own
    // host, or has none when it is a tel URI.
    snprintf(to.mDomain, sizeof(to.mDomain), "ignored.test");
    // A tel URI gets the new number and loses its angle brackets. A SIP URI changes only in its
    // user part, so display name, port 5062 and user=phone stay. Text that does not read as a URI
    // is left as it was.
    struct Case {
        const char* pai;
        const char* want;   // first value afterwards
    } cases[] = {
        {"<tel:+15551234>", "tel:+8210555"},
        {"\"Alice\" <sip:alice@home.test;user=phone>", "\"Alice\"<sip:+8210555@home.test;user=phone>"},
        {"sip:alice@home.test:5062", "sip:+8210555@home.test:5062"},
        {"not a uri at all", "not a uri at all"},
        // Over 128 characters once changed: the old value stays.
        {kLongName, kLongName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pai);
        // A second identity follows the tested one, since the edit may touch only the first value.
        SipMsgId m = invite(std::string("P-Asserted-Identity: ") + c.pai + "\r\nP-Asserted-Identity: <sip:b@h.test>\r\n");
        zoveMsgChgPAsstURI(m, to);
        EXPECT_EQ(raw(m, "P-Asserted-Identity"), c.want);
        EXPECT_EQ(raw(m, "P-Asserted-Identity", 1), "<sip:b@h.test>");
        EXPECT_EQ(count(m, "P-Asserted-Identity"), 2u);
    }
    // Without the header nothing changes.
    SipMsgId none = invite();
    zoveMsgChgPAsstURI(none, to);
    EXPECT_EQ(count(none, "P-Asserted-Identity"), 0u);

    // This stored request has three identities and two Routes, so one call must clear several
    // values without disturbing another header.
    SipMsgId m = loadFile(dataPath("hdr/invite_route_pai.sip"));
    ASSERT_EQ(count(m, "P-Asserted-Identity"), 3u);
    zoveMsgRemoveHdr(m, "P-Asserted-Identity");
    EXPECT_EQ(count(m, "P-Asserted-Identity"), 0u);
    EXPECT_EQ(count(m, "Route"), 2u);
    // Removing a different header, or passing a null name, leaves the Routes alone.
    zoveMsgRemoveHdr(m, "P-Access-Network-Info");
    zoveMsgRemoveHdr(m, nullptr);
    EXPECT_EQ(count(m, "Route"), 2u);

    // The header gets a fixed text that does not depend on the message.
    zoveMsgAddZQAuth(m);
    EXPECT_EQ(raw(m, "P-ZQ-Auth"), "initial registration");
}

// What a Cx or routing answer brings to a request, each value at its
// field's bound, is within what the entry counts for the answers of the
// request's method: the wildcard user's P-Profile-Key (an INVITE's or a
// REGISTER's), and the Request-URI, the To and the P-Asserted-Identity's
// number the routing block gives.
TEST_F(ZoveHdrTest, EntryBoundCoversWhatTheAnswersAdd)
{
    // The HSS's field whole, with no NUL of its own.
    std::string key = "sip:@home.test";
    // The w's go in after "sip:". The 14 characters there already plus the filler make exactly the
    // size of the field, so the last character sits in its last byte.
    key.insert(4, sizeof(CscfWildIMPU) - key.size(), 'w');
    ASSERT_EQ(key.size(), sizeof(CscfWildIMPU));
    // The routing block's number and domain, as long as the URI made of
    // them still reads.
    T_addrInfo addr{};
    // Fills all but the last byte, which stays zero from the initialiser and ends the string.
    memset(addr.mUserInfo, '1', sizeof(addr.mUserInfo) - 1);
    CscfURI uri{}, to{};
    bool    made = false;
    // Tries domains from the longest down and stops at the first length for which both URIs can be
    // made, one for the Request-URI and one for the To. The field is zeroed each round so that a
    // shorter domain is still terminated.
    for (size_t n = sizeof(addr.mDomain) - 1; n > 0 && !made; n--) {
        memset(addr.mDomain, 0, sizeof(addr.mDomain));
        memset(addr.mDomain, 'd', n);
        made = bcmUtilAddr2Uri(&addr, &uri, uTrue) == uTrue && bcmUtilAddr2Uri(&addr, &to, uFalse) == uTrue;
    }
    ASSERT_TRUE(made);
    // Guards the test itself: had the loop settled on a short URI, the growth measured below would
    // say little about the bound.
    ASSERT_GE(strlen(uri), 120u) << uri;

    // The Request-URI, To and identity start out very short, so that nearly the whole length of
    // each replacement counts as growth.
    auto request = [](const std::string& method) {
        return method + " sip:b@h.test SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKzove1\r\n"
                        "Max-Forwards: 70\r\nFrom: <sip:a@h.test>;tag=a1\r\nTo: sip:b@h.test\r\n"
                        "Call-ID: zove-edits\r\nCSeq: 1 " +
               method +
               "\r\nP-Asserted-Identity: <tel:1>\r\nContact: <sip:a@10.0.0.5:5060>\r\nContent-Length: 0\r\n\r\n";
    };
    // Each row names the edits its method can meet: an INVITE all of them, a REGISTER only the
    // profile key, a MESSAGE a new Request-URI and identity but no new To.
    struct Case {
        SipMethod   method;
        const char* name;
        bool        profileKey, routed, routedTo;
    } cases[] = {
        {sipMethod_INVITE, "INVITE", true, true, true},
        {sipMethod_REGISTER, "REGISTER", true, false, false},
        {sipMethod_MESSAGE, "MESSAGE", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SipMsgId m = loadText(request(c.name));
        xui32          before = 0, after = 0;
        ASSERT_EQ(sipMsgEncodedLen(m, &before), sipRtn_OK);
        if (c.profileKey) {
            ASSERT_EQ(bcmSipMsgSetPProfileKey(m, key.data()), uTrue);
        }
        if (c.routed) {
            ASSERT_EQ(bcmSipMsgChgReqURI(m, uri), uTrue);
            zoveMsgChgPAsstURI(m, addr);
            // zoveMsgChgPAsstURI keeps the old value when it cannot make the change, and such a
            // row would pass the bound without testing it.
            EXPECT_NE(raw(m, "P-Asserted-Identity"), "<tel:1>");
        }
        if (c.routedTo) {
            ASSERT_EQ(bcmSipMsgChgFromToURI(m, to, uTrue), uTrue);
        }
        ASSERT_EQ(sipMsgEncodedLen(m, &after), sipRtn_OK);
        // Checked before the subtraction because both lengths are unsigned: a shrunken message
        // would wrap to a huge difference.
        ASSERT_GT(after, before);
        EXPECT_LE(after - before, zoveUtil::answerEditsMax(c.method));
    }
}

// The text builders leave out a null part but write an empty one, so "" gives term-ioi="". Without
// an icid the whole text is empty.
TEST_F(ZoveHdrTest, ChargingTextsAndHostOfAURI)
{
    EXPECT_STREQ(zoveUtilMakePCV("abc", nullptr, "t"), "icid-value=abc; term-ioi=\"t\"");
    EXPECT_STREQ(zoveUtilMakePCV("abc", "o", ""), "icid-value=abc; orig-ioi=\"o\"; term-ioi=\"\"");
    EXPECT_STREQ(zoveUtilMakePCV("abc", nullptr, nullptr), "icid-value=abc");
    EXPECT_STREQ(zoveUtilMakePCV(nullptr, "o", "t"), "");
    // Fields at their full size are never cut; a longer text is refused.
    std::string f(127, 'x');
    std::string full = zoveUtilMakePCV(f.c_str(), f.c_str(), f.c_str());
    EXPECT_EQ(full, "icid-value=" + f + "; orig-ioi=\"" + f + "\"; term-ioi=\"" + f + "\"");
    std::string longer(600, 'y');
    EXPECT_STREQ(zoveUtilMakePCV(longer.c_str(), nullptr, nullptr), "");

    // Empty fields are skipped. The event function is written before the collection functions, and
    // the primary one of these before the secondary.
    CscfChrgAddr a{};
    EXPECT_STREQ(zoveUtilMakePCFA(&a), "");
    snprintf(a.mSecChrgCollFnc, sizeof(a.mSecChrgCollFnc), "ccf2.home.test");
    EXPECT_STREQ(zoveUtilMakePCFA(&a), "ccf=ccf2.home.test");
    snprintf(a.mPriEvtChrgFnc, sizeof(a.mPriEvtChrgFnc), "ecf1.home.test");
    memset(a.mPriChrgCollFnc, 'c', sizeof(a.mPriChrgCollFnc));   // no terminator
    // The unterminated field is read by its size, so exactly sizeof(CscfURI) letters appear and
    // the text goes on with the next function.
    EXPECT_EQ(std::string(zoveUtilMakePCFA(&a)),
              "ecf=ecf1.home.test; ccf=" + std::string(sizeof(CscfURI), 'c') + "; ccf=ccf2.home.test");
    EXPECT_STREQ(zoveUtilMakePCFA(nullptr), "");

    EXPECT_STREQ(zoveUtilGetDomain("sip:bob@scscf1.home.test:5060;lr"), "scscf1.home.test");
    const char* bare = "scscf1.home.test";
    // Compares pointers, not text: a bare name comes back as the caller's own string, so the
    // result lives only as long as the argument.
    EXPECT_EQ(zoveUtilGetDomain(bare), bare);

    // Port 5060 and the "lr" flag are set on purpose, since the text made from this URI holds only
    // scheme, user and host.
    SipUri u{};
    u.mScheme = sipUriScheme_sip;
    snprintf(u.mUserInfo, sizeof(u.mUserInfo), "bob");
    u.mAddress.mHost.mType = sipHostType_Domain;
    snprintf(u.mAddress.mHost.mValue, sizeof(u.mAddress.mHost.mValue), "home.test");
    u.mAddress.mPort = 5060;
    u.bit_mask = SipUri_lr_present;
    xc8 buf[64];
    ASSERT_TRUE(zoveUtilGetURI(&u, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "sip:bob@home.test");
    EXPECT_FALSE(zoveUtilGetURI(&u, buf, 5));
    EXPECT_FALSE(zoveUtilGetURI(&u, buf, 0));
    EXPECT_FALSE(zoveUtilGetURI(nullptr, buf, sizeof(buf)));

    EXPECT_EQ(zoveUtilGetSipDigestAlg(digestAlg_AKAv1_MD5), sipDigestAlg_AKAv1_MD5);
    EXPECT_EQ(zoveUtilGetSipDigestAlg(digestAlg_MD5_sess), sipDigestAlg_MD5_sess);
    // A value outside the mapping gives the Unknown algorithm instead of being passed through as a
    // number.
    EXPECT_EQ(zoveUtilGetSipDigestAlg((DigestAlg)9), sipDigestAlg_Unknown);
}

// An own answer's P-Charging-Vector writes each value as it was read: a
// token bare, anything else as a quoted string; empty values are left out.
TEST_F(ZoveHdrTest, OwnChargingVectorAddsNoQuotes)
{
    // The trailing "=" is no token character, so the second icid is quoted; within quotes a quote
    // or backslash gets a backslash before it. The icid differs from the other values: an empty
    // one is still written as "", and a null one refuses the header.
    struct Case {
        const char* icid;
        const char* orig;
        const char* term;
        const char* cha;
        const char* want; // null: refused, no header
    } cases[] = {
        {"pcscf-icid-1", "visited.ioi", "home.ioi", "c1",
         "icid-value=pcscf-icid-1;orig-ioi=visited.ioi;term-ioi=home.ioi;cha=c1"},
        {"AyretyU0dm+6O2IrT5tAFrbHLso=", "", nullptr, "", "icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=\""},
        {"icid 1", "a\"b", "c\\d", nullptr, "icid-value=\"icid 1\";orig-ioi=\"a\\\"b\";term-ioi=\"c\\\\d\""},
        {"", nullptr, "t", nullptr, "icid-value=\"\";term-ioi=t"},
        {nullptr, "o", "t", "c", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want != nullptr ? c.want : "refused");
        SipMsgId m = invite();
        EXPECT_EQ(zoveMsgSetOwnPCV(m, c.icid, c.orig, c.term, c.cha), c.want != nullptr ? uTrue : uFalse);
        // After a refusal the INVITE must have no such header at all, not an empty one.
        EXPECT_EQ(raw(m, "P-Charging-Vector"), c.want != nullptr ? c.want : "<none>");
    }
}

// The call and transaction getters go by the event's class, the message getter by which member of
// the info union is chosen. On a mismatch each logs and returns 0.
TEST_F(ZoveHdrTest, EventAccessors)
{
    ULogCapture log("zoveevt", LOG_MIN, MOD_APP);
    BcmEvtInfo  info{};
    BcsmEvent   ev{};
    ev.mEvtInfo = &info;

    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mCallId = 17;
    info.u.mSipCall.mMsgId = 23;
    // The class sits in the upper 32 bits of the event id and the code in the lower, here code 1
    // of the call class.
    ev.mEvtId = (xui64)bcmEvtClass_call << 32 | 1;
    EXPECT_EQ(zoveUtilGetCallId(&ev), 17u);
    EXPECT_EQ(zoveUtilGetMsgId(&ev), 23u);
    EXPECT_EQ(zoveUtilGetTrsId(&ev), 0u);
    EXPECT_TRUE(log.has("is not TR_EVT")) << log.text();

    info.mChosen = bcmEvtInfo_SipTr_Chosen;
    info.u.mSipTr.mTrsId = 31;
    ev.mEvtId = (xui64)bcmEvtClass_tr << 32 | 1;
    EXPECT_EQ(zoveUtilGetTrsId(&ev), 31u);
    uLogSiteRestart(); // the getters share their check's line
    EXPECT_EQ(zoveUtilGetCallId(&ev), 0u);
    EXPECT_TRUE(log.has("is not CALL_EVT")) << log.text();

    ev.mEvtId = (xui64)bcmEvtClass_tr << 32 | 1;
    // The class still says transaction, but the chosen member is neither SIP one, so there is no
    // message id to read.
    info.mChosen = bcmEvtInfo_Nrc_Chosen;
    uLogSiteRestart();
    EXPECT_EQ(zoveUtilGetMsgId(&ev), 0u);
    EXPECT_TRUE(log.has("!=SipType_chosen")) << log.text();
    EXPECT_EQ(zoveUtilGetMsgId(nullptr), 0u);
}

// A REGISTER's Digest user name names someone only as strict UTF-8 (no
// overlong form, surrogate, code point past U+10FFFF or cut sequence), of
// no control and no character that only formats how it reads, and not of
// spaces alone; any other is refused 400 naming the Authorization header.
// Letters of any script, joiners and spaces within a name are names.
TEST_F(ZoveHdrTest, ADigestUserNameIsAnIdentityOnlyAsStrictUtf8)
{
    // The rows force decoding instead of a byte search. C2 85 is (2 << 6) + 5 = U+0085, a control,
    // and refused; C4 85 ends in the same byte but is (4 << 6) + 5 = U+0105, a letter, and
    // accepted. E0 82 85 also comes to U+0085, in three bytes where two would do, so it fails as
    // overlong.
    struct Case {
        const char* what;
        std::string user; // between the quotes, as written
        bool        named;
    } cases[] = {
        {"ASCII", "alice@home.test", true},
        {"U+00E9, two bytes", "jos\xC3\xA9@home.test", true},
        {"U+0105, whose second byte is that of U+0085", "\xC4\x85@home.test", true},
        {"U+0800 and U+20AC, three bytes", "\xE0\xA0\x80\xE2\x82\xAC@home.test", true},
        {"U+D7FF and U+E000 beside the surrogates", "\xED\x9F\xBF\xEE\x80\x80@home.test", true},
        {"U+1F600, four bytes", "\xF0\x9F\x98\x80@home.test", true},
        {"U+10000 and U+10FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF@home.test", true},
        {"U+200D, a joiner", "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D@home.test", true},
        {"spaces around and within", " al\xC2\xA0ice @home.test ", true},
        {"overlong NUL", "al\xC0\x80ice@home.test", false},
        {"overlong LF", "al\xC0\x8Aice@home.test", false},
        {"overlong U+0085", "al\xE0\x82\x85ice@home.test", false},
        {"overlong U+07FF", "al\xE0\x9F\xBFice@home.test", false},
        {"overlong slash of four bytes", "al\xF0\x80\x80\xAFice@home.test", false},
        {"overlong U+FFFF of four bytes", "al\xF0\x8F\xBF\xBFice@home.test", false},
        {"surrogate U+D800", "al\xED\xA0\x80ice@home.test", false},
        {"surrogate U+DFFF", "al\xED\xBF\xBFice@home.test", false},
        {"U+110000", "al\xF4\x90\x80\x80ice@home.test", false},
        {"lead byte F5", "al\xF5\x80\x80\x80ice@home.test", false},
        {"a lone continuation byte", "al\x80ice@home.test", false},
        {"FE", "al\xFEice@home.test", false},
        {"FF", "al\xFFice@home.test", false},
        {"a trailing C2", "alice@home.test\xC2", false},
        {"a three-byte sequence cut", "alice@home.test\xE2\x82", false},
        {"a four-byte sequence cut by a letter", "al\xF0\x9F\x98ice@home.test", false},
        {"a lead byte before a letter", "al\xC3ice@home.test", false},
        {"C1 U+0085", "al\xC2\x85ice@home.test", false},
        {"C1 U+009F", "al\xC2\x9Fice@home.test", false},
        {"a quoted pair of DEL", "al\\\x7Fice@home.test", false},
        {"U+202E, a bidirectional override", "al\xE2\x80\xAEice@home.test", false},
        {"U+200F, a bidirectional mark", "alice\xE2\x80\x8F@home.test", false},
        {"U+2067, a bidirectional isolate", "al\xE2\x81\xA7ice@home.test", false},
        {"U+2028, a line separator", "alice\xE2\x80\xA8@home.test", false},
        {"U+2029, a paragraph separator", "alice\xE2\x80\xA9@home.test", false},
        {"a leading U+FEFF", "\xEF\xBB\xBF" "alice@home.test", false},
        {"U+FEFF within", "alice\xEF\xBB\xBF@home.test", false},
        {"a single space", " ", false},
        {"U+00A0, U+2003 and U+3000 alone", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SipMsgId m = loadText("REGISTER sip:home.test SIP/2.0\r\n"
                                    "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKreg1\r\n"
                                    "Max-Forwards: 70\r\n"
                                    "From: <sip:alice@home.test>;tag=a1\r\n"
                                    "To: <sip:alice@home.test>\r\n"
                                    "Call-ID: zove-user@home.test\r\n"
                                    "CSeq: 1 REGISTER\r\n"
                                    "Contact: <sip:alice@10.0.0.5:5060>\r\n"
                                    "Authorization: Digest username=\"" +
                                    c.user +
                                    "\", realm=\"home.test\", nonce=\"n1\", uri=\"sip:home.test\", "
                                    "response=\"0123456789abcdef0123456789abcdef\"\r\n"
                                    "Content-Length: 0\r\n\r\n");
        // The message is stored even when the name holds malformed bytes, so the refusal below
        // comes from the name check and not from the parser.
        ASSERT_NE(m, 0u);
        std::string_view user;
        const xc8*       reason = nullptr;
        if (c.named) {
            // Quoted pairs aside, the name goes on as written.
            EXPECT_EQ(zoveUtil::digestUser(m, &user), zoveUtil::DigestUser::Named);
            // Compared byte for byte: the spaces around a name are kept, not trimmed.
            EXPECT_EQ(std::string(user), c.user);
            EXPECT_EQ(zoveUtil::unfitName(m, &reason), 0u);
        } else {
            EXPECT_EQ(zoveUtil::digestUser(m, &user), zoveUtil::DigestUser::Unread);
            // A refused name leaves the view empty, so no part of the bad text reaches the caller.
            EXPECT_TRUE(user.empty());
            // unfitName returns the status to answer with, or 0 when there is nothing to refuse,
            // and sets the reason phrase for a refusal.
            EXPECT_EQ(zoveUtil::unfitName(m, &reason), 400u);
            EXPECT_STREQ(reason, "Bad Authorization Header");
        }
    }
}

} // namespace

// An answer's S-CSCF name may fill its field with no terminator: the copy
// keeps what fits and reads nothing beyond the field.
TEST(ZoveServerName, NameFillingItsFieldIsCopiedWithinIt)
{
    struct Field {
        CscfName mName;
    };
    auto* f = new Field; // alone on the heap, so a read past it is caught
    memset(f->mName, 's', sizeof(f->mName));
    CscfURI to;
    // Filled with another letter, so that a missing terminator or an unwritten byte shows in the
    // comparison.
    memset(to, 'x', sizeof(to));
    zoveUtil::setServerName(to, f->mName);
    // One byte of the target is kept for the terminator, hence sizeof(CscfURI) - 1 letters.
    EXPECT_EQ(std::string(to), std::string(sizeof(CscfURI) - 1, 's'));
    // 20 characters and the terminator. The bytes after them are still 's', so the copy has to
    // stop at the NUL.
    memcpy(f->mName, "sip:scscf1.home.test", 21);
    zoveUtil::setServerName(to, f->mName);
    EXPECT_STREQ(to, "sip:scscf1.home.test");
    delete f;
}
